/*
 * Supplies the icon names for logbook events and finds, checks and draws them. A search runs over
 * the full name table, while an empty search gives a fixed list of suggestions. Both lists are
 * built once, on first use, and handed out by reference afterwards. Drawing first passes the name
 * through the same check that callers can use by themselves, so an unknown name ends in the
 * default icon.
 */
#include "logbook/event_icons.h"

#include "logbook/custom_event_type.h"
#include "platform/ui/icon_font.h"

namespace velmar
{

const QStringList &eventIconTable()
{
    // A static local is initialised once, even with concurrent first calls, and the returned
    // reference stays valid until the program shuts down.
    static const QStringList table = mdiIconNames();
    return table;
}

const QStringList &suggestedEventIconNames()
{
    // The order here is the order in which the suggestions are returned. The names are not checked
    // against the table at this point; a misspelt one would be drawn as the default icon by
    // iconByName().
    static const QStringList names{
        QStringLiteral("alertCircleOutline"),
        QStringLiteral("alert"),
        QStringLiteral("anchor"),
        QStringLiteral("sailBoat"),
        QStringLiteral("sailBoatSink"),
        QStringLiteral("ferry"),
        QStringLiteral("shipWheel"),
        QStringLiteral("compass"),
        QStringLiteral("lighthouse"),
        QStringLiteral("pier"),
        QStringLiteral("bridge"),
        QStringLiteral("waves"),
        QStringLiteral("swim"),
        QStringLiteral("beach"),
        QStringLiteral("island"),
        QStringLiteral("windsock"),
        QStringLiteral("weatherWindy"),
        QStringLiteral("weatherLightning"),
        QStringLiteral("weatherFog"),
        QStringLiteral("weatherPouring"),
        QStringLiteral("weatherSunny"),
        QStringLiteral("engine"),
        QStringLiteral("wrench"),
        QStringLiteral("toolbox"),
        QStringLiteral("gasStation"),
        QStringLiteral("water"),
        QStringLiteral("lifebuoy"),
        QStringLiteral("medicalBag"),
        QStringLiteral("hospital"),
        QStringLiteral("hook"),
        QStringLiteral("binoculars"),
        QStringLiteral("camera"),
        QStringLiteral("radio"),
        QStringLiteral("phone"),
        QStringLiteral("flag"),
        QStringLiteral("star"),
        QStringLiteral("heart"),
        QStringLiteral("fish"),
        QStringLiteral("dolphin"),
        QStringLiteral("turtle"),
        QStringLiteral("bird"),
        QStringLiteral("food"),
        QStringLiteral("silverwareForkKnife"),
        QStringLiteral("glassCocktail"),
        QStringLiteral("bottleWine"),
        QStringLiteral("beer"),
        QStringLiteral("glassMug"),
        QStringLiteral("coffee"),
        QStringLiteral("cake"),
        QStringLiteral("partyPopper"),
        QStringLiteral("music"),
        QStringLiteral("bed"),
        QStringLiteral("sleep"),
        QStringLiteral("tent"),
        QStringLiteral("umbrella"),
        QStringLiteral("accountGroup"),
        QStringLiteral("handshake"),
        QStringLiteral("chat"),
        QStringLiteral("message"),
        QStringLiteral("cash"),
        QStringLiteral("shopping"),
        QStringLiteral("cart"),
        QStringLiteral("key"),
        QStringLiteral("lockOpen"),
    };
    return names;
}

QStringList searchEventIcons(const QString &searchText)
{
    const QString query = searchText.trimmed().toLower();
    // Every text contains the empty text, so without this branch a blank search would return the
    // first 120 names of the table.
    if (query.isEmpty()) {
        return suggestedEventIconNames();
    }
    QStringList found;
    for (const QString &name : eventIconTable()) {
        // Both sides are lower-cased because the names are in camel case: "  Boat " becomes "boat"
        // and matches "sailBoat".
        if (name.toLower().contains(query)) {
            found.append(name);
            // Checked right after appending, so the list stops at exactly 120 names and the rest
            // of the table is not scanned.
            if (found.size() == kMaxIconSearchResults) {
                break;
            }
        }
    }
    return found;
}

QString eventIconName(const QString &name)
{
    // The lookup serves only as a test for existence; the caller gets the name back, not the code
    // point.
    return mdiCodePoint(name) ? name : CustomEventType::defaultIconName;
}

QIcon iconByName(const QString &name, const QColor &color, int size)
{
    return mdiIcon(eventIconName(name), color, size);
}

} // namespace velmar
