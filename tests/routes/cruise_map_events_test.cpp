// The logbook's events, radio messages and pictures on the cruise map: the time and place a route offers, how
// markers look and which are drawn, placing an item with the kind chooser and the snap switch, attaching one
// to a route end, moving one (also onto another day's route), filing it into the logbook, and the picture
// markers.
#include "routes/cruise_map_events.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/snack_bar.h"
#include "app/widgets/toggle_switch.h"
#include "backend/scripted_backend.h"
#include "logbook/radio_message_dialog.h"
#include "logbook/special_event_dialog.h"
#include "map/base_map_layers.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/cruise_map_event_actions.h"
#include "routes/full_screen_map_screen.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "utils/color_utils.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cmath>

namespace velmar
{
namespace
{

// The two ends lie on one latitude, so a route between them runs due east. Its middle is at
// longitude 15.75, which the tests tap to get the middle time.
const GeoPosition kEvWest{43.70, 15.73};
const GeoPosition kEvEast{43.70, 15.77};
// Metres north of the route along latitude 43.70, in degrees.
constexpr double kEvMetreNorth = 1.0 / 111'320.0;

// Local time in July 2025, as the routes and the logbook days are compared by local date.
QDateTime evLocal(int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2025, 7, day), QTime(hour, minute));
}

TrackPoint evPoint(const GeoPosition &position, std::optional<QDateTime> time = std::nullopt)
{
    TrackPoint point;
    point.position = position;
    // Without a time the point's field stays unset, which is how a route without recorded times
    // looks.
    if (time) {
        point.time = RouteDateTime::fromDateTime(*time);
    }
    return point;
}

// A sailing route from the western to the eastern point between 09:00 and 10:00 of July `day`, both points
// timed unless `timed` is false.
RoutePolyline
evRoute(const QString &id, int day, bool timed = true, GeoPosition from = kEvWest, GeoPosition to = kEvEast)
{
    RoutePolyline route;
    route.polylineId = id;
    // Start and end are set for untimed routes too; the time spread over such a route is derived
    // from them.
    route.start = RouteDateTime::fromDateTime(evLocal(day, 9));
    route.end = RouteDateTime::fromDateTime(evLocal(day, 10));
    route.points = {evPoint(from, timed ? std::optional(evLocal(day, 9)) : std::nullopt),
                    evPoint(to, timed ? std::optional(evLocal(day, 10)) : std::nullopt)};
    return route;
}

LogbookSpecialEvent evEvent(const QString &id, LogbookSpecialEventType type, GeoPosition at, qint64 pictures = 0)
{
    LogbookSpecialEvent event;
    event.id = id;
    event.eventType = type;
    event.latitude = at.latitude;
    event.longitude = at.longitude;
    event.pictureCount = pictures;
    // The same noon of 1 July for each event, so a time taken over from a route, such as 09:30, is
    // easy to tell from the original.
    event.eventDateTime = PreciseDateTime{evLocal(1, 12)};
    return event;
}

// ---- Route points ----

TEST(CruiseMapRouteTime, FromThePointsOrSpreadOverTheRoute)
{
    RoutePolyline timed = evRoute("t", 1);
    RoutePolyline untimed = evRoute("u", 1, false);
    // The third point makes two legs, and the end moves to 11:00 to give each of them an hour.
    untimed.points.append(evPoint({43.70, 15.81}));
    untimed.end = RouteDateTime::fromDateTime(evLocal(1, 11)); // three points: 09:00, 10:00, 11:00
    RoutePolyline halfTimed = untimed;
    // Only the middle point has a time, 09:05, which fits no even spread. If it were used, the end
    // of leg 0 would be 09:05 instead of 10:00.
    halfTimed.points[1].time = RouteDateTime::fromDateTime(evLocal(1, 9, 5));
    RoutePolyline still = untimed;
    // A route without duration: there is nothing to spread, and any leg and fraction must give the
    // start.
    still.end = still.start;

    const struct {
        const char *name;
        RoutePolyline route;
        int leg;
        double fraction;
        QDateTime expected;
    } cases[] = {
        {"both points timed", timed, 0, 0.25, evLocal(1, 9, 15)},
        {"no times: spread evenly, second leg", untimed, 1, 0.5, evLocal(1, 10, 30)},
        {"one time missing: spread as well", halfTimed, 0, 1.0, evLocal(1, 10)},
        {"start equals end: the start", still, 1, 0.7, evLocal(1, 9)},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QDateTime at = routeTimeAt(c.route, c.leg, c.fraction);
        // Compares instants in milliseconds; the time specification is checked separately because
        // equal instants may still be expressed in different zones.
        EXPECT_EQ(at.toMSecsSinceEpoch(), c.expected.toMSecsSinceEpoch());
        EXPECT_EQ(at.timeSpec(), Qt::LocalTime);
    }
}

TEST(CruiseMapRoutePoint, NearestOfTheDrawnSailingRoutes)
{
    // The tap lies 300 m north of the first route. The southern position serves the one-point
    // route and is therefore 600 m from the tap.
    const GeoPosition north{kEvWest.latitude + 300 * kEvMetreNorth, 15.75};
    const GeoPosition south{kEvWest.latitude - 300 * kEvMetreNorth, 15.75};
    // Day 1, along latitude 43.70, and so 300 m south of the tap.
    const RoutePolyline early = evRoute("early", 1);
    // Mirrored across the tap: the same distance, another day.
    const RoutePolyline late = evRoute("late",
                                       2,
                                       true,
                                       {north.latitude + 300 * kEvMetreNorth, kEvWest.longitude},
                                       {north.latitude + 300 * kEvMetreNorth, kEvEast.longitude});
    // Runs straight through the tap at distance 0, so it would win if anchor swings were
    // considered.
    RoutePolyline swing = evRoute("swing", 3, true, {north.latitude, 15.74}, {north.latitude, 15.76});
    swing.routeType = RouteType::anchorSwing;
    RoutePolyline single = evRoute("single", 4);
    // With a single point there is no leg to project onto, so the distance goes to the point
    // itself.
    single.points = {evPoint({south.latitude, 15.75})};

    const struct {
        const char *name;
        QList<RoutePolyline> routes;
        bool showRoutes;
        // Indexes into the route list of the case. An empty set means that no selection was made
        // and all routes count.
        QSet<int> selected;
        GeoPosition at;
        std::optional<QString> routeOfTime; // none: no point
        double metres;
    } cases[] = {
        {"equal distances: the earlier route", {early, late}, true, {}, north, QStringLiteral("early"), 300},
        {"the later route listed first wins the tie", {late, early}, true, {}, north, QStringLiteral("late"), 300},
        {"an anchor swing is no place for an event", {early, swing}, true, {}, north, QStringLiteral("early"), 300},
        {"a route not selected is not drawn", {early, late}, true, {1}, north, QStringLiteral("late"), 300},
        {"routes hidden", {early}, false, {}, north, std::nullopt, 0},
        {"one point: measured on the ellipsoid, the route's start",
         {single},
         true,
         {},
         north,
         QStringLiteral("single"),
         600},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<NearestTrackPoint> point = nearestRoutePoint(c.routes, c.showRoutes, c.selected, c.at);
        ASSERT_EQ(point.has_value(), c.routeOfTime.has_value());
        // Both are known to be absent here, so there is nothing more to compare.
        if (!point) {
            continue;
        }
        // The tolerance covers the constant of 111,320 m per degree. On the ellipsoid a degree of
        // latitude is about 111,106 m here, so the nominal 600 m measure about 598.8 m.
        EXPECT_NEAR(point->distanceMeters, c.metres, 2.0);
        // Each route was given its own day, so the date of the returned time tells which route was
        // chosen. An id not listed gives day 0, an invalid date that fails the comparison.
        const int day = *c.routeOfTime == QStringLiteral("early")    ? 1
                        : *c.routeOfTime == QStringLiteral("late")   ? 2
                        : *c.routeOfTime == QStringLiteral("single") ? 4
                                                                     : 0;
        ASSERT_TRUE(point->time.has_value());
        EXPECT_EQ(point->time->date(), QDate(2025, 7, day));
    }
    // The tap's projection halfway along a timed leg carries the leg's middle time.
    const std::optional<NearestTrackPoint> middle = nearestRoutePoint(QList{early}, true, {}, north);
    // The position is on the route, not at the tap: latitude 43.70 again, with 09:30 as the middle
    // of 09:00 to 10:00.
    ASSERT_TRUE(middle.has_value());
    EXPECT_NEAR(middle->position.latitude, kEvWest.latitude, 1e-9);
    EXPECT_NEAR(middle->position.longitude, 15.75, 1e-9);
    EXPECT_EQ(*middle->time, evLocal(1, 9, 30));
}

// ---- Marker looks ----

TEST(CruiseMapEventMarkers, ColourIconAndBadgeByKind)
{
    // The route colour handed to the look function. Of the cases below only the kind "other"
    // expects a shade of it; the remaining ones have fixed colours.
    const QColor base(0x15, 0x65, 0xC0);
    LogbookSpecialEvent customPlain = evEvent("c", LogbookSpecialEventType::custom, kEvWest);
    LogbookSpecialEvent customIcon = customPlain;
    customIcon.customIconName = QStringLiteral("fish");

    const struct {
        const char *name;
        LogbookSpecialEvent event;
        bool moving;
        EventMarkerLook expected;
    } cases[] = {
        {"custom without icon", customPlain, false, {QColor(0xE0, 0x40, 0xFB), "alertCircle", false}},
        {"custom with its own icon", customIcon, false, {QColor(0xE0, 0x40, 0xFB), "fish", false}},
        {"other: the route colour darkened",
         evEvent("o", LogbookSpecialEventType::other, kEvWest),
         false,
         {darkenColor(base, 0.1), "alertCircle", false}},
        {"weather",
         evEvent("w", LogbookSpecialEventType::weather, kEvWest),
         false,
         {QColor(0x44, 0x8A, 0xFF), "alertCircle", false}},
        {"two pictures carry the badge",
         evEvent("p", LogbookSpecialEventType::emergency, kEvWest, 2),
         false,
         {QColor(0xFF, 0x52, 0x52), "alertCircle", true}},
        {"moved: amber",
         evEvent("m", LogbookSpecialEventType::equipment, kEvWest),
         true,
         {QColor(0xFF, 0xC1, 0x07), "alertCircle", false}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Compares colour, icon and picture badge together. The moving case shows that amber
        // replaces the kind's own colour, and the events without pictures show that a count of 0
        // gives no badge.
        EXPECT_EQ(eventMarkerLook(c.event, c.moving, base), c.expected);
    }
}

// ---- On the screen ----

// The logbook as a table of entries; loads raise when told to.
struct EvLogbook {
    // The current state of the logbook, one item per entry id.
    QList<LogbookData> entries;
    // Read by the load after its delay, so it applies to loads already under way as well.
    bool loadFails = false;
    // Keeps each saved entry in call order, so a test can check which of two entries was written
    // first even though `entries` holds only the latest state.
    QList<LogbookData> saved;

    std::optional<LogbookData> ofDay(const QDate &day) const
    {
        // The first entry of the day wins. The conversion to local time matters for entries held
        // in UTC, whose date can differ from the local one around midnight.
        for (const LogbookData &entry : entries) {
            if (entry.logbookDateTime.dateTime.toLocalTime().date() == day) {
                return entry;
            }
        }
        return std::nullopt;
    }
};

// Coroutine parameters are copied into its frame, so the day is passed by value and remains valid
// after the delay. The logbook is only pointed to and must outlive the task; the fixture owns it.
QCoro::Task<std::optional<LogbookData>> evLoad(EvLogbook *logbook, QDateTime day)
{
    // The delay makes the result arrive through the event loop, so the caller really suspends and
    // the tests meet the map in its waiting state.
    co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    if (logbook->loadFails) {
        // The exception reaches whoever awaits the load; the tests expect its text in a dialog.
        throw AppError(QStringLiteral("the logbook could not be read"));
    }
    co_return logbook->ofDay(day.toLocalTime().date());
}

QCoro::Task<bool> evSave(EvLogbook *logbook, LogbookData entry)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    // Recorded before the entry is merged by id, so a replaced entry leaves a trace of each
    // version.
    logbook->saved.append(entry);
    for (LogbookData &held : logbook->entries) {
        if (held.id == entry.id) {
            held = entry;
            co_return true;
        }
    }
    // No entry with this id yet: it is new, as when an event falls on a day without one.
    logbook->entries.append(entry);
    co_return true;
}

// Opens the cruise map in a real root window, with the logbook replaced by the table above and the
// backend by scripted answers. A test opens the map, acts on it, answers the dialogs that appear
// and then looks at the saved entries and at the markers in the screen's state.
class CruiseMapEvents : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        // The base comes first, since answer() below needs the scripted backend running.
        test::ScriptedBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.offlineMode = false;
        state.user.customEventTypes.clear();
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        // An empty layer list, so the map doesn't load a background.
        setBaseMapLayersFactory([] {
            return QList<MapLayer *>();
        });
        // Both lists are empty: events and planned routes get onto the map only through the tests
        // themselves.
        answer("GET /rest/v1/logbookData", 200, "[]");
        answer("GET /rest/v1/plannedRoute", 200, "[]");
        cruise.id = QStringLiteral("ev-cruise");
        cruise.startPlace.location = kEvWest;
        cruise.hasSkipperRights = true;
        // Two parallel routes on different days, r1 at latitude 43.70 on 1 July and r2 at 43.75 on
        // 2 July. The day of a snapped item thus tells which route it went to.
        cruise.polylineRoutes =
            QList<RoutePolyline>{evRoute("r1", 1), evRoute("r2", 2, true, {43.75, 15.73}, {43.75, 15.77})};
        cruiseMapJoins() = CruiseMapJoins::defaults();
        CruiseMapLogbookStore store;
        // The cruise id is ignored because the table holds one cruise only. `this` stays valid for
        // the callbacks, as the store is replaced again in TearDown.
        store.loadForDate = [this](QString, QDateTime day) {
            return evLoad(&logbook, std::move(day));
        };
        store.saveAndChange = [this](QPointer<QWidget>, LogbookData entry) {
            return evSave(&logbook, std::move(entry));
        };
        cruiseMapLogbookStore() = store;
        // Shown last, when language, colours and the replaced logbook are in place.
        root = test::showRoot(QSize(1000, 760));
    }

    void TearDown() override
    {
        // The screens are closed first, while the replaced store and the empty layer factory they
        // use are still there.
        test::closeRoot(root);
        // These accessors return references to shared objects, so what a test put there would stay
        // for the tests that follow.
        cruiseMapLogbookStore() = CruiseMapLogbookStore::standard();
        cruiseMapJoins() = CruiseMapJoins::defaults();
        AppState::instance().user.customEventTypes.clear();
        setBaseMapLayersFactory({});
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // Pushes the map and waits for its set-up and its logbook load; the picked position lands in `picked`.
    FullScreenMapScreen *open(CruiseMapParameters parameters, bool showRoutes = true)
    {
        // Results of an earlier map in the same test are cleared; otherwise waiting for `closed`
        // would end at once.
        picked.reset();
        closed = false;
        // The lambda captures nothing and gets all it needs as parameters. It is a temporary that
        // is gone after this statement, so captures would dangle once the coroutine resumes, while
        // parameters live in its frame.
        startDetached([](QWidget *context, CruiseMapParameters parameters, CruiseMapEvents *test) -> QCoro::Task<> {
            test->picked = co_await openCruiseMap(context, std::move(parameters));
            test->closed = true;
        }(root.get(), std::move(parameters), this));
        // Read right after the start, which works because the coroutine runs up to its first
        // suspension within the call and the transitions are off.
        auto *screen = qobject_cast<FullScreenMapScreen *>(root->navigator()->top());
        EXPECT_NE(screen, nullptr);
        if (screen == nullptr) {
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitFor([screen] {
            // A reader without editing rights is not made to wait for the logbook, since for them
            // the flag might not be set.
            return screen->setUpDone() && (!screen->canEditRoutes() || screen->state().logbookLoaded);
        }));
        if (showRoutes) {
            // Hidden routes offer no nearest point, so the tap tests need them drawn. Changing the
            // flag alone isn't enough; the layers are rebuilt from it.
            screen->state().showRoutes = true;
            screen->rebuildRouteLayers();
        }
        return screen;
    }

    CruiseMapParameters hub() const
    {
        CruiseMapParameters parameters;
        // Copies the cruise as it is now: changes to the fixture's cruise, such as the skipper
        // rights, must be made before this call.
        parameters.cruise = cruise;
        return parameters;
    }

    // Puts the entries and their events into the map's index as the logbook load would.
    static void index(FullScreenMapScreen *screen, const QList<LogbookData> &entries)
    {
        // Touches only the map's index, neither the logbook table nor the markers. The caller has
        // to run rebuildEventMarkers() afterwards to see a change.
        FullScreenMapState &state = screen->state();
        for (const LogbookData &entry : entries) {
            for (const LogbookSpecialEvent &event : entry.specialEvents) {
                fileEventInIndex(state.logbookEventPairs, state.anchoredEventsByRouteEnd, entry, event);
            }
        }
    }

    static LogbookData entryOf(int day, QList<LogbookSpecialEvent> events)
    {
        LogbookData entry =
            LogbookData::newEntry(QStringLiteral("ev-cruise"), evLocal(day, 8), 0, 0, 43.7, 15.7, "Day");
        // Set after creation, so the entry's id is fixed first and remains the same in all copies
        // made from it.
        entry.specialEvents = std::move(events);
        return entry;
    }

    // Waits for the kind chooser; tells whether it shows the snap switch and how it stands, sets it to
    // `snap` when given, then taps the row named `row` (empty: cancel).
    struct ChooserSeen {
        // Both flags describe the dialog as it opened, before the switch is changed; without a
        // switch they stay false and the subtitle empty.
        bool hasSwitch = false;
        bool switchOn = false;
        QString subtitle;
    };

    static ChooserSeen choose(const QString &row, std::optional<bool> snap = std::nullopt)
    {
        ChooserSeen seen;
        AppDialog *dialog = test::waitForDialog();
        EXPECT_NE(dialog, nullptr);
        if (dialog == nullptr) {
            // The failed expectation is already recorded, so the defaults are returned instead of
            // using a null dialog.
            return seen;
        }
        EXPECT_EQ(dialog->objectName(), QStringLiteral("cruiseMapKindChooser"));
        if (auto *toggle = dialog->findChild<ToggleSwitch *>(QStringLiteral("cruiseMapSnapSwitch"))) {
            seen.hasSwitch = true;
            seen.switchOn = toggle->isChecked();
            if (auto *tile = dialog->findChild<QWidget *>(QStringLiteral("cruiseMapSnapTile"))) {
                if (auto *line = tile->findChild<QLabel *>(QStringLiteral("eventKindDefaultTitle"))) {
                    seen.subtitle = line->text();
                }
            }
            // click() toggles, so it is sent only if the switch stands differently from what is
            // wanted. Asking for off while it is already off must not turn it on.
            if (snap && *snap != toggle->isChecked()) {
                toggle->click();
            }
        }
        if (row.isEmpty()) {
            dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        } else {
            auto *tapped = dialog->findChild<QWidget *>(row);
            EXPECT_NE(tapped, nullptr) << row.toStdString();
            if (tapped != nullptr) {
                QTest::mouseClick(tapped, Qt::LeftButton);
            }
        }
        // Lets the event loop run, so the coroutine waiting for the chooser can take the answer
        // and go on.
        QTest::qWait(5);
        return seen;
    }

    // Waits for the special event dialog and saves it (false: closes it).
    static SpecialEventDialog *eventDialog()
    {
        SpecialEventDialog *dialog = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&dialog] {
                // The cast gives null for a dialog of another type, so a chooser that is still
                // shown doesn't end the wait.
                dialog = qobject_cast<SpecialEventDialog *>(test::shownDialog());
                return dialog != nullptr;
            },
            test::scaledMs()));
        return dialog;
    }

    static void saveEventDialog()
    {
        SpecialEventDialog *dialog = eventDialog();
        ASSERT_NE(dialog, nullptr);
        // The button is null in a read-only dialog; this helper is for dialogs that can be saved.
        ASSERT_NE(dialog->saveButton(), nullptr);
        dialog->saveButton()->click();
        // Waits only until the dialog has gone. The entry is stored later, after the delays of
        // load and save, so tests follow this with waitForSaves().
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                return qobject_cast<SpecialEventDialog *>(test::shownDialog()) == nullptr;
            },
            test::scaledMs()));
    }

    // Waits for a shared dialog titled `title` and presses the button named `button`.
    static test::DialogTexts answerDialog(const QString &title, const char *button)
    {
        AppDialog *dialog = test::waitForDialogTitled(title);
        // The texts are read before a button is pressed, while the dialog is certain to exist.
        const test::DialogTexts texts = dialog != nullptr ? test::dialogTexts(dialog) : test::DialogTexts{};
        EXPECT_EQ(texts.title, title);
        if (dialog != nullptr) {
            if (auto *pressed = dialog->findChild<QPushButton *>(QLatin1String(button))) {
                pressed->click();
            } else {
                // Without the named button the dialog is closed anyway, so the task behind it
                // doesn't stay suspended.
                test::pressClose(dialog);
            }
        }
        QTest::qWait(5);
        return texts;
    }

    bool waitForSaves(int count) const
    {
        return QTest::qWaitFor([this, count] {
            // At least this many: further saves are not noticed here. Tests that care about the
            // content look at the entries by position.
            return logbook.saved.size() >= count;
        });
    }

    // Keys consist of a kind prefix and the item's id, like event_e1 or radio_heard, so the list
    // shows both what is drawn and in which order.
    static QStringList markerKeys(const QList<MapMarker> &markers)
    {
        QStringList keys;
        for (const MapMarker &marker : markers) {
            keys << marker.key;
        }
        return keys;
    }

    CruisesData cruise;
    EvLogbook logbook;
    std::unique_ptr<MainApp> root;
    // Stays empty when the map is closed without picking a position.
    std::optional<GeoPosition> picked;
    // Set when the coroutine of open() has ended, which is later than the call to closeScreen().
    bool closed = false;
};

TEST_F(CruiseMapEvents, ATapNearARouteOffersItsPointAndTime)
{
    const QDateTime routeMiddle = evLocal(1, 9, 30);

    const struct {
        const char *name;
        double metresNorth;
        bool switchOn;             // as the chooser opens
        std::optional<bool> setTo; // the user's change
        bool onTheRoute;
    } cases[] = {
        {"300 m: on, and kept", 300, true, std::nullopt, true},
        {"300 m: switched off", 300, true, false, false},
        {"800 m: off", 800, false, std::nullopt, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh table per case: a leftover entry for 1 July would take up the new event, and the
        // count of saves would be off.
        logbook = {};
        FullScreenMapScreen *screen = open(hub());
        ASSERT_NE(screen, nullptr);
        // North of the route's middle, so the nearest point is at longitude 15.75 and its time
        // 09:30, whatever the distance.
        const GeoPosition tap{kEvWest.latitude + c.metresNorth * kEvMetreNorth, 15.75};
        // The lower bound for the time of an event that doesn't snap, as it gets the moment of
        // placing.
        const QDateTime before = QDateTime::currentDateTime();
        screen->onMapTap(tap);
        const ChooserSeen seen = choose(QStringLiteral("cruiseMapKindSpecial"), c.setTo);
        EXPECT_TRUE(seen.hasSwitch);
        EXPECT_EQ(seen.switchOn, c.switchOn);
        // Distance and time are offered even at 800 m, where the switch starts off. The distance
        // only decides the initial position of the switch.
        EXPECT_EQ(seen.subtitle, QStringLiteral("%1 m · 01.07. 09:30").arg(c.metresNorth, 0, 'f', 0));
        saveEventDialog();
        ASSERT_TRUE(waitForSaves(1));

        const LogbookData entry = logbook.saved.last();
        ASSERT_EQ(entry.specialEvents.size(), 1);
        const LogbookSpecialEvent event = entry.specialEvents.first();
        // The table held no entry for the day, so one was created under this name.
        EXPECT_EQ(entry.name, QStringLiteral("Automatic logbook entry"));
        if (c.onTheRoute) {
            EXPECT_NEAR(event.latitude, kEvWest.latitude, 1e-9);
            EXPECT_NEAR(event.longitude, 15.75, 1e-9);
            EXPECT_EQ(event.eventDateTime.dateTime, routeMiddle);
            EXPECT_EQ(entry.logbookDateTime.dateTime.date(), QDate(2025, 7, 1));
        } else {
            // Exact equality here: without snapping the tapped position is taken over unchanged.
            // The snapped position is computed, hence the tolerance above.
            EXPECT_EQ(event.latitude, tap.latitude);
            EXPECT_EQ(event.longitude, tap.longitude);
            // One second of slack, in case the stored time has lost its fraction of a second.
            EXPECT_GE(event.eventDateTime.dateTime, before.addSecs(-1));
            EXPECT_LE(event.eventDateTime.dateTime, QDateTime::currentDateTime());
        }
        // The new event is drawn at once.
        EXPECT_TRUE(screen->state().showEvents);
        EXPECT_EQ(markerKeys(screen->state().eventMarkers), QStringList{QStringLiteral("event_") + event.id});
        screen->closeScreen();
        // Waits for the old coroutine to end. If it ended after the next open(), it would set
        // `closed` for the wrong map.
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return closed;
        }));
    }
}

TEST_F(CruiseMapEvents, AnEventMovedOntoAnotherDaysRouteChangesEntries)
{
    const LogbookSpecialEvent event = evEvent("e1", LogbookSpecialEventType::weather, {43.72, 15.74});
    const LogbookSpecialEvent stays = evEvent("e2", LogbookSpecialEventType::other, {43.71, 15.74});
    // Two events in the entry, so the test can see that moving one leaves the other in place.
    const LogbookData dayOne = entryOf(1, {event, stays});
    // Onto the second day's route (43.75), 300 m north of its middle.
    const GeoPosition drop{43.75 + 300 * kEvMetreNorth, 15.75};

    // The failing run comes second and starts from the same unchanged copy of the first day's
    // entry.
    for (const bool loadFails : {false, true}) {
        SCOPED_TRACE(loadFails ? "the new day's load fails" : "stored");
        logbook = {};
        logbook.entries = {dayOne};
        logbook.loadFails = loadFails;
        FullScreenMapScreen *screen = open(hub());
        ASSERT_NE(screen, nullptr);
        // The scripted logbook query returned an empty list, so the index has to be filled by hand
        // from the same entries the store holds.
        index(screen, logbook.entries);
        screen->state().showEvents = true;
        rebuildEventMarkers(screen);

        startMovingEvent(screen, event);
        EXPECT_EQ(SnackBar::current(screen)->text(),
                  QStringLiteral("Move event: drag and release to save the new position"));
        // Sets the position a drag would have left behind; the gestures themselves are covered by
        // the pick mode test.
        screen->state().movingPosition = drop;
        // Started detached because it waits for the question that the next line answers. Waiting
        // for the task here would block the test.
        startDetached(finishEventMove(QPointer<FullScreenMapScreen>(screen), event.id));
        const test::DialogTexts asked = answerDialog(QStringLiteral("Place on the route"), "confirmButton");
        EXPECT_EQ(asked.message,
                  QStringLiteral("Nearest point of the route found. Take over position and time from the "
                                 "route?\n\n300 m · 02.07. 09:30"));

        if (loadFails) {
            const test::DialogTexts failed = answerDialog(QStringLiteral("Special Event"), "closeButton");
            EXPECT_EQ(failed.message, QStringLiteral("the logbook could not be read"));
            // The new day is loaded before anything is written, so a failed load leaves the
            // logbook exactly as it was.
            EXPECT_TRUE(logbook.saved.isEmpty());
            ASSERT_EQ(logbook.entries.size(), 1);
            EXPECT_EQ(logbook.entries.first(), dayOne);
            // On the map it stays where it was put, still filed under its old day.
            EXPECT_EQ(entryOfEvent(screen->state().logbookEventPairs, event.id)->id, dayOne.id);
        } else {
            // The order matters if the second save should fail: the event would then be in two
            // entries, whereas the other way round it could be in none.
            ASSERT_TRUE(waitForSaves(2));
            // The new day's entry first, then the old one without the event.
            const LogbookData dayTwo = logbook.saved.at(0);
            EXPECT_EQ(dayTwo.name, QStringLiteral("Automatic logbook entry"));
            EXPECT_EQ(dayTwo.logbookDateTime.dateTime.date(), QDate(2025, 7, 2));
            ASSERT_EQ(dayTwo.specialEvents.size(), 1);
            // Position and time come from the second route: the middle of 09:00 to 10:00 on 2
            // July.
            EXPECT_EQ(dayTwo.specialEvents.first().eventDateTime.dateTime, evLocal(2, 9, 30));
            EXPECT_NEAR(dayTwo.specialEvents.first().latitude, 43.75, 1e-9);
            EXPECT_EQ(logbook.saved.at(1).id, dayOne.id);
            EXPECT_EQ(logbook.saved.at(1).specialEvents, QList<LogbookSpecialEvent>{stays});
            EXPECT_EQ(entryOfEvent(screen->state().logbookEventPairs, event.id)->id, dayTwo.id);
            // The event left behind is filed under the entry as it is stored now.
            EXPECT_EQ(entryOfEvent(screen->state().logbookEventPairs, stays.id)->specialEvents.size(), 1);
        }
        // The move has ended in both runs, after the error as well as after the save.
        EXPECT_TRUE(screen->state().movingEventId.isEmpty());
        // Both events are still drawn, each once: the moved one must not appear under its old and
        // its new entry.
        ASSERT_EQ(screen->state().eventMarkers.size(), 2);
        for (const MapMarker &marker : screen->state().eventMarkers) {
            if (marker.key == QStringLiteral("event_e1")) {
                EXPECT_NEAR(marker.position.latitude, 43.75, 1e-9);
            }
        }
        screen->closeScreen();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return closed;
        }));
    }
}

TEST_F(CruiseMapEvents, AnEventAttachedToARouteEndIsItsBadgeWhileTheRouteExists)
{
    FullScreenMapScreen *screen = open(hub());
    ASSERT_NE(screen, nullptr);
    screen->state().showEvents = true;
    // No custom types: the dialog comes without a chooser.
    startDetached(attachEventToRoute(QPointer<FullScreenMapScreen>(screen), 1, false));
    // The flag false asks for the end of route index 1, which is r2. This gives its eastern point,
    // 15.77, and 10:00 on 2 July.
    saveEventDialog();
    ASSERT_TRUE(waitForSaves(1));

    const LogbookData entry = logbook.saved.first();
    ASSERT_EQ(entry.specialEvents.size(), 1);
    const LogbookSpecialEvent event = entry.specialEvents.first();
    EXPECT_EQ(entry.logbookDateTime.dateTime.date(), QDate(2025, 7, 2));
    EXPECT_EQ(event.anchorPolylineId, QStringLiteral("r2"));
    EXPECT_EQ(event.anchorEnd, QStringLiteral("end"));
    EXPECT_EQ(event.latitude, 43.75);
    EXPECT_EQ(event.longitude, 15.77);
    EXPECT_EQ(event.eventDateTime.dateTime, evLocal(2, 10));
    // An attached event is shown at the route's end and so gets no marker of its own, although
    // events are switched on.
    EXPECT_TRUE(screen->state().eventMarkers.isEmpty());
    EXPECT_TRUE(screen->attachedEventForRouteEnd(false, QStringLiteral("r2")).has_value());

    // The route goes: the event is a marker of its own again.
    screen->parameters().cruise.polylineRoutes->removeLast();
    rebuildEventMarkers(screen);
    EXPECT_EQ(markerKeys(screen->state().eventMarkers), QStringList{QStringLiteral("event_") + event.id});
}

TEST_F(CruiseMapEvents, ACustomTypeGoneMeanwhileStillGivesACustomEvent)
{
    AppState::instance().user.customEventTypes = {CustomEventType{"Whales", "fish", "Whales seen"}};
    FullScreenMapScreen *screen = open(hub());
    ASSERT_NE(screen, nullptr);
    startDetached(attachEventToRoute(QPointer<FullScreenMapScreen>(screen), 0, true));
    // The chooser lists the type; it is deleted before it is chosen.
    ASSERT_NE(test::waitForDialog(), nullptr);
    AppState::instance().user.customEventTypes.clear();
    const ChooserSeen seen = choose(QStringLiteral("cruiseMapKindCustom_0"));
    // No snap switch, because the place is already given by the route's end.
    EXPECT_FALSE(seen.hasSwitch);
    saveEventDialog();
    ASSERT_TRUE(waitForSaves(1));
    const LogbookSpecialEvent event = logbook.saved.first().specialEvents.first();
    EXPECT_EQ(event.eventType, LogbookSpecialEventType::custom);
    // The name can only come from what the chooser kept, since the user's list is empty by now.
    EXPECT_EQ(event.customTypeName, QStringLiteral("Whales"));
    EXPECT_EQ(event.anchorEnd, QStringLiteral("start"));
}

TEST_F(CruiseMapEvents, WhichEventsAndRadioMessagesGetAMarker)
{
    const LogbookSpecialEvent placed = evEvent("placed", LogbookSpecialEventType::weather, {43.72, 15.74});
    // Latitude and longitude of 0 stand for an event without a position, which gets no marker.
    const LogbookSpecialEvent nowhere = evEvent("nowhere", LogbookSpecialEventType::weather, {0.0, 0.0});
    LogbookSpecialEvent onRoute = evEvent("onRoute", LogbookSpecialEventType::other, kEvEast);
    onRoute.anchorPolylineId = QStringLiteral("r1");
    onRoute.anchorEnd = QStringLiteral("end");
    LogbookSpecialEvent routeGone = onRoute;
    routeGone.id = QStringLiteral("routeGone");
    // Same anchor end but a route that isn't in the cruise, so this event can't be a badge and is
    // drawn by itself.
    routeGone.anchorPolylineId = QStringLiteral("deleted");
    const LogbookData entry = entryOf(1, {placed, nowhere, onRoute, routeGone});

    // The whole cruise: the logbook's events.
    FullScreenMapScreen *screen = open(hub());
    ASSERT_NE(screen, nullptr);
    index(screen, {entry});
    rebuildEventMarkers(screen);
    // Of the four events, "nowhere" has no position and "onRoute" is the badge of r1, which leaves
    // two.
    EXPECT_EQ(markerKeys(screen->state().eventMarkers), QStringList({"event_placed", "event_routeGone"}));
    screen->closeScreen();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return closed;
    }));

    // From the editor with an empty list: none, whatever the logbook holds.
    CruiseMapParameters editor = hub();
    editor.routes = QList<RoutePolyline>{evRoute("r1", 1)};
    // An empty list is not the same as no list: once it is set, it replaces the logbook's events.
    // The index is filled again below to show this.
    editor.specialEvents = QList<LogbookSpecialEvent>();
    RadioMessage heard;
    heard.id = QStringLiteral("heard");
    heard.latitude = 43.71;
    heard.longitude = 15.75;
    RadioMessage unplaced = heard;
    unplaced.id = QStringLiteral("unplaced");
    unplaced.latitude = 0.0;
    unplaced.longitude = 0.0;
    editor.radioMessages = QList<RadioMessage>{heard, unplaced};
    screen = open(editor);
    ASSERT_NE(screen, nullptr);
    index(screen, {entry});
    rebuildEventMarkers(screen);
    EXPECT_TRUE(screen->state().eventMarkers.isEmpty());
    // On without the test's doing, as the map was opened with radio messages.
    EXPECT_TRUE(screen->state().showRadioMessages);
    EXPECT_EQ(markerKeys(screen->state().radioMarkers), QStringList({"radio_heard"}));
}

TEST_F(CruiseMapEvents, ACrewMemberOpensMarkersReadOnlyAndCannotMoveThem)
{
    // Must precede hub(), which copies the cruise into the parameters.
    cruise.hasSkipperRights = false;
    const LogbookSpecialEvent event = evEvent("e1", LogbookSpecialEventType::weather, {43.72, 15.74});
    CruiseMapParameters editor = hub();
    editor.routes = QList<RoutePolyline>{evRoute("r1", 1)};
    editor.specialEvents = QList<LogbookSpecialEvent>{event};
    FullScreenMapScreen *screen = open(editor);
    ASSERT_NE(screen, nullptr);
    // Viewing is unaffected: the opener's event has its marker without skipper rights.
    ASSERT_EQ(screen->state().eventMarkers.size(), 1);
    const MapMarker marker = screen->state().eventMarkers.first();
    // No move: a drag or a long press on it is the map's.
    EXPECT_FALSE(marker.gestures.handlesDrag());
    EXPECT_FALSE(marker.gestures.handlesLongPress());
    // Called directly to show that the function itself refuses, not just that the marker lacks the
    // gesture. No move begins and no hint appears.
    startMovingEvent(screen, event);
    EXPECT_TRUE(screen->state().movingEventId.isEmpty());
    EXPECT_EQ(SnackBar::current(screen), nullptr);

    marker.gestures.tap();
    SpecialEventDialog *dialog = eventDialog();
    ASSERT_NE(dialog, nullptr);
    // The tap still opens the event, but without a button to save it.
    EXPECT_EQ(dialog->saveButton(), nullptr);
    test::pressClose(dialog);
}

TEST_F(CruiseMapEvents, InPickModeALongPressOrAReleasedDragClosesWithThePosition)
{
    const LogbookSpecialEvent event = evEvent("e1", LogbookSpecialEventType::weather, {43.72, 15.74});
    CruiseMapParameters parameters = hub();
    parameters.specialEvents = QList<LogbookSpecialEvent>{event};
    // Centred on the event, so the marker is in view when its screen position is computed below.
    parameters.center = GeoPosition{event.latitude, event.longitude};
    parameters.pickPosition = true;

    FullScreenMapScreen *screen = open(parameters, false);
    ASSERT_NE(screen, nullptr);
    screen->onMapLongPress({43.73, 15.76});
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return closed;
    }));
    // A long press returns its position as it is, with no snapping to a route.
    EXPECT_EQ(picked, (GeoPosition{43.73, 15.76}));

    screen = open(parameters, false);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->state().eventMarkers.size(), 1);
    // A copy of the marker: its gesture callbacks are called directly, in the order start, move,
    // end that a pointer would cause.
    const MapMarker marker = screen->state().eventMarkers.first();
    ASSERT_TRUE(marker.gestures.handlesDrag());
    // The gestures take global screen coordinates, hence the two conversions from map position to
    // widget and from widget to screen.
    const QPointF from = screen->map()->mapToGlobal(screen->map()->toScreen({event.latitude, event.longitude}));
    const QPointF to = from + QPointF(40, 30);
    marker.gestures.dragStart(from);
    marker.gestures.dragMove(to);
    // While it is dragged a long press on the map does nothing.
    screen->onMapLongPress({43.0, 15.0});
    EXPECT_FALSE(closed);
    // Worked out before the release, because dragEnd() closes the map that does the conversion.
    const LatLng expected = screen->map()->globalToMap(to);
    marker.gestures.dragEnd(to);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return closed;
    }));
    ASSERT_TRUE(picked.has_value());
    EXPECT_NEAR(picked->latitude, expected.latitude, 1e-9);
    EXPECT_NEAR(picked->longitude, expected.longitude, 1e-9);
}

TEST_F(CruiseMapEvents, RadioMessagesArePlacedAndMovedInTheOpenersList)
{
    CruiseMapParameters editor = hub();
    // Given routes and lists put the map into the editor's service: changes go into these lists.
    editor.routes = QList<RoutePolyline>{evRoute("r1", 1)};
    editor.specialEvents = QList<LogbookSpecialEvent>();
    editor.radioMessages = QList<RadioMessage>();
    FullScreenMapScreen *screen = open(editor);
    ASSERT_NE(screen, nullptr);

    // Placed onto the route: its point, the time in UTC.
    screen->onMapTap({kEvWest.latitude + 300 * kEvMetreNorth, 15.75});
    // No switch setting is passed, so at 300 m the snap stays on and the message goes to the
    // route's middle.
    choose(QStringLiteral("cruiseMapKindRadio"));
    RadioMessageDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&dialog] {
            dialog = qobject_cast<RadioMessageDialog *>(test::shownDialog());
            return dialog != nullptr;
        },
        test::scaledMs()));
    dialog->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([screen] {
        return screen->parameters().radioMessages->size() == 1;
    }));
    RadioMessage placed = screen->parameters().radioMessages->first();
    EXPECT_NEAR(placed.latitude, kEvWest.latitude, 1e-9);
    EXPECT_EQ(placed.messageTimeUtc.dateTime, evLocal(1, 9, 30).toUTC());
    // Checked separately, since two QDateTime values are equal when they mean the same instant,
    // whether held in UTC or in local time.
    EXPECT_EQ(placed.messageTimeUtc.dateTime.timeSpec(), Qt::UTC);
    EXPECT_TRUE(screen->state().showRadioMessages);
    EXPECT_EQ(markerKeys(screen->state().radioMarkers), QStringList{QStringLiteral("radio_") + placed.id});
    // Nothing of it reaches the logbook: the opener saves its lists.
    EXPECT_TRUE(logbook.saved.isEmpty());

    // Moved away and kept where it was dropped.
    const GeoPosition drop{kEvWest.latitude + 200 * kEvMetreNorth, 15.76};
    startMovingRadioMessage(screen, placed);
    screen->state().movingPosition = drop;
    startDetached(finishRadioMessageMove(QPointer<FullScreenMapScreen>(screen), placed.id));
    // Declining the route point keeps the dropped position; it does not undo the move.
    answerDialog(QStringLiteral("Place on the route"), "cancelButton");
    ASSERT_TRUE(QTest::qWaitFor([screen, drop] {
        return screen->parameters().radioMessages->first().latitude == drop.latitude;
    }));
    // Only the place has changed. The message's time would have been replaced if the route's point
    // had been accepted.
    EXPECT_EQ(screen->parameters().radioMessages->first().messageTimeUtc, placed.messageTimeUtc);
    EXPECT_TRUE(screen->state().movingRadioMessageId.isEmpty());
    EXPECT_TRUE(logbook.saved.isEmpty());
}

QByteArray evPictureRow(const QString &id, const QString &storageId, double latitude, double longitude)
{
    // Placeholder %1 occurs twice, for the id and the file name, and one arg() call fills both.
    // The numbers are written with six significant digits, enough for values such as 43.71.
    return QStringLiteral(R"({"id":"%1","storageId":"%2","name":"p.jpg","nameUuid":"%1.jpg",)"
                          R"("storageName":"cruisesPictures","latitude":%3,"longitude":%4})")
        .arg(id, storageId)
        .arg(latitude)
        .arg(longitude)
        .toUtf8();
}

TEST_F(CruiseMapEvents, PictureMarkersStandWhereAPictureHasALatitude)
{
    // The answers are told apart by the storage id in the query, so each test step gets only the
    // pictures it asked for. Picture a has latitude 0 and is expected to be skipped, while b
    // counts in spite of its longitude 0.
    answer("GET /rest/v1/picturesData",
           200,
           "[" + evPictureRow("a", "ev-cruise", 0.0, 12.0) + "," + evPictureRow("b", "ev-cruise", 54.0, 0.0) + "]",
           "storageId=eq.ev-cruise");
    answer("GET /rest/v1/picturesData",
           200,
           "[" + evPictureRow("c", "entry-7", 43.71, 15.74) + "]",
           "storageId=eq.entry-7");
    // Counts the requests recorded so far, to tell a new load from a reuse of earlier rows.
    auto pictureLoads = [this] {
        int count = 0;
        for (const Request &request : requests()) {
            count += request.path() == "/rest/v1/picturesData" ? 1 : 0;
        }
        return count;
    };

    FullScreenMapScreen *screen = open(hub());
    ASSERT_NE(screen, nullptr);
    test::runTask(togglePictureMarkers(QPointer<FullScreenMapScreen>(screen)));
    ASSERT_EQ(screen->state().pictureMarkers.size(), 1);
    const MapMarker marker = screen->state().pictureMarkers.first();
    EXPECT_EQ(marker.position.latitude, 54.0);
    EXPECT_EQ(marker.position.longitude, 0.0);
    // The bottom edge's middle is on the position, so the 50 by 50 picture stands above the place
    // it belongs to.
    EXPECT_EQ(marker.alignment, MapMarkerAlignment::bottomCenter);
    EXPECT_EQ(marker.size, QSizeF(50, 50));

    test::runTask(togglePictureMarkers(QPointer<FullScreenMapScreen>(screen)));
    EXPECT_FALSE(screen->state().showPictures);
    EXPECT_TRUE(screen->state().pictureMarkers.isEmpty());
    test::runTask(togglePictureMarkers(QPointer<FullScreenMapScreen>(screen)));
    EXPECT_EQ(screen->state().pictureMarkers.size(), 1);
    // On, off and on again made two requests: each switching on loads the pictures anew, switching
    // off loads nothing.
    EXPECT_EQ(pictureLoads(), 2);
    screen->closeScreen();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return closed;
    }));

    // Opened for a logbook entry: that entry's pictures only.
    CruiseMapParameters editor = hub();
    editor.routes = QList<RoutePolyline>{evRoute("r1", 1)};
    // The entry's id takes the place of the cruise's id in the query, so only picture c is
    // returned.
    editor.logbookEntryId = QStringLiteral("entry-7");
    editor.specialEvents = QList<LogbookSpecialEvent>();
    screen = open(editor);
    ASSERT_NE(screen, nullptr);
    test::runTask(togglePictureMarkers(QPointer<FullScreenMapScreen>(screen)));
    ASSERT_EQ(screen->state().pictureMarkers.size(), 1);
    EXPECT_EQ(screen->state().pictureMarkers.first().position.latitude, 43.71);
}

} // namespace
} // namespace velmar
