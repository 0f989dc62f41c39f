/*
 * Turns backend rows into notification records and back, words the records for display, and keeps
 * the in-memory list in step with the backend. Loading replaces the whole list, while deleting and
 * marking wait for the backend first and change the list only when it reports success. Because the
 * list may be replaced during such a wait, entries are looked up again by id afterwards instead of
 * through a kept index or reference. Title and text are derived from the class on request, so the
 * stored fields stay as they were received.
 */
#include "messaging/notification_data.h"

#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/async/errors.h"
#include "utils/time_utils.h"

#include <QUuid>

#include <algorithm>
#include <array>

namespace velmar
{
namespace
{

// The position of a name is the numeric value of its NotificationClass, as both lookups below cast
// between the two. Entries must therefore keep the order of the enum. The names are also what rows
// store: after renaming one, rows with the old name read as unknown.
constexpr std::array<const char *, 13> kClassNames{
    "unknown",
    "audioMessage",
    "textMessage",
    "pictureMessage",
    "recipeChange",
    "chatMessage",
    "shoppingListChange",
    "shipsCashPaymentConfirm",
    "supportBroadcast",
    "supportAccessRequest",
    "supportAccessResponse",
    "crewAdded",
    "crewInvitationAccepted",
};

// A column without a value reads as empty text, so the record's text fields need no separate null
// state.
QString notificationText(const QJsonObject &row, const QString &column)
{
    return rows::textOrNull(row, column).value_or(QString());
}

bool flagOf(const QJsonObject &row, const QString &column)
{
    return rows::flagOrNull(row, column).value_or(false);
}

// Shared by toInsertRow() and fromRow(), so both directions must change together. The pattern
// holds no time zone and nothing finer than seconds, so milliseconds are lost when a record is
// stored and read back.
const QString kDatePattern = QStringLiteral("dd.MM.yyyy HH:mm:ss");

// Every occurrence of each placeholder.
QString filled(QString text, std::initializer_list<std::pair<const char *, QString>> values)
{
    // Works on its own copy of the text, so the template in AppTexts keeps its placeholders for
    // the next notification. The pairs are applied in the order given.
    for (const auto &[placeholder, value] : values) {
        text.replace(QLatin1String(placeholder), value);
    }
    return text;
}

// The expiry of a granted access: the ISO-8601 text after the last "|" in local time, "dd.MM.yyyy HH:mm";
// empty when there is none or it does not read.
QString grantedUntil(const QString &messageText)
{
    const qsizetype bar = messageText.lastIndexOf(QLatin1Char('|'));
    // A plain "granted" has no bar and gives an empty expiry, which displayText() then puts in
    // place of {until}.
    if (bar < 0) {
        return {};
    }
    // In "granted|" followed by a time, the bar is at index 7 and the time is read from index 8;
    // spaces around it are trimmed.
    const std::optional<PreciseDateTime> until = parseIsoDateTime(messageText.mid(bar + 1).trimmed());
    return until ? until->dateTime.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")) : QString();
}

} // namespace

QString notificationClassName(NotificationClass value)
{
    // at() checks the range, so a value beyond the table throws std::out_of_range instead of
    // reading past its end.
    return QString::fromLatin1(kClassNames.at(static_cast<std::size_t>(value)));
}

NotificationClass notificationClassFromName(const QString &name)
{
    // The comparison is exact and case-sensitive: "chatMessage" is found at index 5, while
    // "ChatMessage" falls through to unknown. An unlisted class thus still gives a usable record,
    // shown with its own title and text.
    for (std::size_t index = 0; index < kClassNames.size(); ++index) {
        if (name == QLatin1String(kClassNames.at(index))) {
            return static_cast<NotificationClass>(index);
        }
    }
    return NotificationClass::unknown;
}

NotificationData NotificationData::create(NotificationClass notificationClass,
                                          const QDateTime &notificationDateTime,
                                          const QString &sharedUserId,
                                          const QString &sharedUserName,
                                          const QString &userId,
                                          const QString &sharedUserImageUint8ListString,
                                          const QString &sharedDataId,
                                          const QString &messageText,
                                          const QString &messageTitle)
{
    NotificationData record;
    // The id is made here and not by the backend, so the caller knows it before the record is
    // saved.
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.userId = userId;
    record.notificationClass = notificationClass;
    record.messageTitle = messageTitle;
    record.messageText = messageText;
    record.sharedUserId = sharedUserId;
    record.sharedUserName = sharedUserName;
    record.sharedUserImageUint8ListString = sharedUserImageUint8ListString;
    record.sharedDataId = sharedDataId;
    // An invalid date is not copied; the record then keeps the default its type gives it.
    if (notificationDateTime.isValid()) {
        record.notificationDateTime = notificationDateTime;
    }
    return record;
}

// Fills everything but notificationDateTime, which keeps its default; fromRow() adds it. The user
// id comes from the caller and not from the row.
NotificationData NotificationData::fromRealtimeRow(const QJsonObject &row, const QString &userId)
{
    NotificationData record;
    record.id = notificationText(row, QStringLiteral("id"));
    record.userId = userId;
    record.notificationClass = notificationClassFromName(notificationText(row, QStringLiteral("notificationClass")));
    record.messageTitle = notificationText(row, QStringLiteral("messageTitle"));
    record.messageText = notificationText(row, QStringLiteral("messageText"));
    record.messageAudio = notificationText(row, QStringLiteral("messageAudio"));
    record.sharedUserId = notificationText(row, QStringLiteral("sharedUserId"));
    record.sharedUserName = notificationText(row, QStringLiteral("sharedUserName"));
    record.sharedUserImageUint8ListString = notificationText(row, QStringLiteral("sharedUserImageUint8ListString"));
    record.sharedDataId = notificationText(row, QStringLiteral("sharedDataId"));
    record.read = flagOf(row, QStringLiteral("read"));
    record.notificationPlatformSend = flagOf(row, QStringLiteral("notificationPlatformSend"));
    return record;
}

NotificationData NotificationData::fromRow(const QJsonObject &row, const QString &userId)
{
    NotificationData record = fromRealtimeRow(row, userId);
    for (const char *column : {"carDescriptionShared", "placeDescriptionShared", "routeDescriptionShared"}) {
        (void)rows::textOrNull(row, QLatin1String(column));
    }
    // A row without a date still loads: the substitute text fits kDatePattern and gives a date
    // older than any real notification.
    const QString date =
        rows::textOrNull(row, QStringLiteral("notificationDateTime")).value_or(QStringLiteral("01.01.1900 00:00:00"));
    // Translates the parser's error into an AppError that names the column. One unreadable date
    // makes the whole call throw; no half-filled record is returned.
    try {
        record.notificationDateTime = parseDateText(kDatePattern, date);
    } catch (const DateFormatError &) {
        throw AppError(QStringLiteral("column notificationDateTime is not a date of the form dd.MM.yyyy HH:mm:ss"));
    }
    return record;
}

// Writes the columns under the names fromRealtimeRow() and fromRow() read, with the class as its
// name and the date as text. A renamed column has to be changed on both sides.
QJsonObject NotificationData::toInsertRow() const
{
    QJsonObject row;
    row.insert(QStringLiteral("id"), id);
    row.insert(QStringLiteral("userId"), userId);
    row.insert(QStringLiteral("sharedUserId"), sharedUserId);
    row.insert(QStringLiteral("sharedUserName"), sharedUserName);
    row.insert(QStringLiteral("sharedUserImageUint8ListString"), sharedUserImageUint8ListString);
    row.insert(QStringLiteral("sharedDataId"), sharedDataId);
    row.insert(QStringLiteral("notificationClass"), notificationClassName(notificationClass));
    row.insert(QStringLiteral("messageTitle"), messageTitle);
    row.insert(QStringLiteral("messageText"), messageText);
    row.insert(QStringLiteral("messageAudio"), messageAudio);
    row.insert(QStringLiteral("read"), read);
    row.insert(QStringLiteral("notificationPlatformSend"), notificationPlatformSend);
    row.insert(QStringLiteral("notificationDateTime"), notificationDateTime.toString(kDatePattern));
    return row;
}

QString NotificationData::displayTitle() const
{
    const AppTexts &texts = AppState::instance().texts;
    // All classes are listed and there is no default branch, so a compiler that checks enum
    // switches can point out a newly added class here. Those that only break use the stored title.
    switch (notificationClass) {
    case NotificationClass::recipeChange:
        return texts.recipeChanged;
    case NotificationClass::chatMessage:
        // The prefix of sharedDataId tells the two kinds of chat apart: "group:12" is titled as
        // crew chat, and any other id with the sender's name.
        return sharedDataId.startsWith(QLatin1String("group:")) ? texts.crewChat : sharedUserName;
    case NotificationClass::shoppingListChange:
        return texts.shoppingListChanged;
    case NotificationClass::shipsCashPaymentConfirm:
        return texts.shipsCashConfirmPaymentTitle;
    case NotificationClass::supportAccessRequest:
        return texts.supportAccessRequested;
    case NotificationClass::supportAccessResponse:
        return texts.supportAccess;
    case NotificationClass::crewAdded:
        return texts.newCruise;
    case NotificationClass::crewInvitationAccepted:
        return texts.invitationAccepted;
    case NotificationClass::unknown:
    case NotificationClass::audioMessage:
    case NotificationClass::textMessage:
    case NotificationClass::pictureMessage:
    case NotificationClass::supportBroadcast:
        break;
    }
    return messageTitle;
}

// What messageText and messageTitle hold depends on the class: messageText is the recipe, the
// list, the amount or the reason, and messageTitle is the cruise for the access and crew classes.
// Whoever creates a notification must fill them to match the placeholders used here.
QString NotificationData::displayText() const
{
    const AppTexts &texts = AppState::instance().texts;
    switch (notificationClass) {
    case NotificationClass::recipeChange:
        return filled(texts.cookChangedRecipe, {{"{cook}", sharedUserName}, {"{recipe}", messageText}});
    case NotificationClass::chatMessage:
        // A group chat is titled with the chat, so the sender is put before the text; in a direct
        // chat the title already names the sender.
        return sharedDataId.startsWith(QLatin1String("group:")) ? sharedUserName + QStringLiteral(": ") + messageText
                                                                : messageText;
    case NotificationClass::shoppingListChange:
        return filled(texts.userAddedItemsShoppingList, {{"{user}", sharedUserName}, {"{list}", messageText}});
    case NotificationClass::shipsCashPaymentConfirm:
        return filled(texts.userEnteredCompensationPaymentAmount,
                      {{"{user}", sharedUserName}, {"{amount}", messageText}});
    case NotificationClass::supportAccessRequest:
        return filled(texts.userWouldLikeViewCruise,
                      {{"{user}", sharedUserName}, {"{cruise}", messageTitle}, {"{reason}", messageText}});
    case NotificationClass::supportAccessResponse:
        // Only the beginning is compared, because the expiry may follow after a bar. Every other
        // text, an empty one included, is worded as denied.
        if (messageText.startsWith(QLatin1String("granted"))) {
            return filled(texts.accessGrantedUntil,
                          {{"{cruise}", messageTitle}, {"{until}", grantedUntil(messageText)}});
        }
        return filled(texts.accessToCruiseDenied, {{"{cruise}", messageTitle}});
    case NotificationClass::crewAdded:
        return filled(texts.userAddedYouToCrew, {{"{user}", sharedUserName}, {"{cruise}", messageTitle}});
    case NotificationClass::crewInvitationAccepted:
        return filled(texts.userRegisteredNowPartCrew, {{"{user}", sharedUserName}, {"{cruise}", messageTitle}});
    case NotificationClass::unknown:
    case NotificationClass::audioMessage:
    case NotificationClass::textMessage:
    case NotificationClass::pictureMessage:
    case NotificationClass::supportBroadcast:
        break;
    }
    return messageText;
}

QCoro::Task<> NotificationData::notificationGetAllForUser(QPointer<QWidget> context, bool showLoader)
{
    // Hands back the other overload's task directly; this function is no coroutine itself.
    return notificationGetAllForUser(DataAccessCall{std::move(context), showLoader});
}

QCoro::Task<> NotificationData::notificationGetAllForUser(DataAccessCall call)
{
    auto load = DatabaseBackendSupabase::instance().notificationGetAllForUser(call);
    std::optional<QList<NotificationData>> loaded = co_await std::move(load);
    // No value leaves the current list alone, whereas an empty list is a valid result and clears
    // it. The assignment replaces all entries, so indexes and element references taken before it
    // no longer hold.
    if (loaded) {
        notificationList() = std::move(*loaded);
    }
}

// Returns the backend's answer and leaves notificationList() untouched; a saved notification
// appears there only once something else adds or loads it.
QCoro::Task<bool> NotificationData::notificationSave(QPointer<QWidget> context, NotificationData notification)
{
    const DataAccessCall call{std::move(context), true};
    auto save = DatabaseBackendSupabase::instance().notificationSave(call, std::move(notification));
    co_return co_await std::move(save);
}

QCoro::Task<> NotificationData::deleteWithId(QPointer<QWidget> context, QString notificationId)
{
    // Captures the id by reference, which stays valid across the waits because the parameter is
    // held by value in the coroutine's frame. The search gives -1 when no entry has the id.
    const auto lastWithId = [&notificationId]() -> qsizetype {
        const QList<NotificationData> &list = notificationList();
        for (qsizetype i = list.size() - 1; i >= 0; --i) {
            if (list.at(i).id == notificationId) {
                return i;
            }
        }
        return -1;
    };
    // Bounded by the entries there are now: the list may be read anew while a deletion is under way.
    const auto entries = std::count_if(
        notificationList().cbegin(), notificationList().cend(), [&notificationId](const NotificationData &entry) {
            return entry.id == notificationId;
        });
    // One backend call per entry counted at the start, so an id that is not in the list causes no
    // call. With two entries of the same id, round 0 removes the later one and round 1 the other.
    // The loop ends early once no entry is left, for example after a reload without it.
    for (qsizetype round = 0; round < entries && lastWithId() >= 0; ++round) {
        const DataAccessCall call{context, true};
        auto remove = DatabaseBackendSupabase::instance().notificationDelete(call, notificationId);
        // When the backend reports failure the entry stays in the list; a further round, if there
        // is one, tries again.
        const bool deleted = co_await std::move(remove);
        // Found again by its id after the wait.
        if (const qsizetype at = lastWithId(); deleted && at >= 0) {
            notificationList().removeAt(at);
        }
    }
}

QCoro::Task<> NotificationData::setReadWithId(QPointer<QWidget> context, QString notificationId, bool read)
{
    // The last entry with that id that does not show the flag yet.
    const auto lastToChange = [&notificationId, read]() -> qsizetype {
        const QList<NotificationData> &list = notificationList();
        for (qsizetype i = list.size() - 1; i >= 0; --i) {
            if (list.at(i).id == notificationId && list.at(i).read != read) {
                return i;
            }
        }
        return -1;
    };
    // Counts every entry with the id, whatever its flag, and fixes the number of rounds before the
    // first wait.
    const auto entries = std::count_if(
        notificationList().cbegin(), notificationList().cend(), [&notificationId](const NotificationData &entry) {
            return entry.id == notificationId;
        });
    // Unlike deletion, this does not stop when no entry needs changing: a caller may already have
    // set the flag in the list, and the backend must still be told. For entries a, b, a, all
    // unread, marking a as read takes two rounds, changing index 2 and then index 0.
    for (qsizetype round = 0; round < entries; ++round) {
        const DataAccessCall call{context, true};
        auto mark = DatabaseBackendSupabase::instance().notificationSetAsRead(call, notificationId, read);
        const bool stored = co_await std::move(mark);
        // Found again by its id after the wait: the list may have been read anew meanwhile.
        if (const qsizetype at = lastToChange(); stored && at >= 0) {
            // Reached only after the backend has stored the flag, so a failed call leaves the
            // entry as it was.
            notificationList()[at].read = read;
        }
    }
}

// Looks only at the list in memory, so the answer is as current as the last load or change; an
// empty list has nothing unread.
bool NotificationData::hasUnread()
{
    const QList<NotificationData> &list = notificationList();
    return std::any_of(list.cbegin(), list.cend(), [](const NotificationData &notification) {
        return !notification.read;
    });
}

QList<NotificationData> &notificationList()
{
    // Created on first use and alive until the program ends. Callers get the list itself, so a
    // change through the reference is seen everywhere; take it anew after a wait before using
    // positions in it.
    static QList<NotificationData> list;
    return list;
}

} // namespace velmar
