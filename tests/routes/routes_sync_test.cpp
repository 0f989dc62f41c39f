// Recorded sessions on the device become routes of the cruise: the session rules, the day's logbook entry,
// and the screen with the backend scripted.
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "backend/local_database.h"
#include "backend/scripted_backend.h"
#include "cruises/global_cruise_list.h"
#include "logbook/logbook_data.h"
#include "platform/async/async.h"
#include "routes/routes_synchronization_screen.h"
#include "support/shown_dialogs.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <memory>

namespace velmar
{
namespace
{

// Cruise under test; the tests seed rows for a second cruise, "c2", to show that reading, listing
// and deleting keep to one cruise.
const QString kSyncCruise = QStringLiteral("c1");

// One row of `recording_points`; a null `lat` leaves the column out.
void seedPoint(const QString &cruiseId,
               const QVariant &sessionId,
               const QVariant &lat,
               const QVariant &lng,
               const QString &createdAt)
{
    // The values go in as plain variants, so a test can store text in `lat` and see how the sync
    // treats a row that does not read.
    QVariantMap row{{QStringLiteral("cruisesId"), cruiseId},
                    {QStringLiteral("lat"), lat},
                    {QStringLiteral("lng"), lng},
                    {QStringLiteral("created_at"), createdAt}};
    row.insert(QStringLiteral("session_id"), sessionId);
    LocalDatabase::instance().database().insert(QStringLiteral("recording_points"), row);
}

// The session ids of the rows still on the device, one per row, in row order.
QStringList syncRowsLeft(const QString &cruiseId = kSyncCruise)
{
    QStringList ids;
    // Ordering by `id` gives insertion order, whatever the time in `created_at`, so expected lists
    // follow the order of the seedPoint calls.
    for (const sqlite::Row &row : LocalDatabase::instance().database().query(QStringLiteral("recording_points"),
                                                                             {},
                                                                             QStringLiteral("cruisesId = ?"),
                                                                             {cruiseId},
                                                                             QStringLiteral("id"))) {
        // A row without a session id comes out as an empty string, and a null QString compares
        // equal to an empty one, so expectations can write QString() for it.
        ids << row.value(QStringLiteral("session_id")).toString();
    }
    return ids;
}

// Builds a session in memory, without the database, so the variants reach routeOfSession with
// exactly the type the test gave them. The rows stay in the order passed in.
RecordingSession syncSessionOf(const QString &id, const QList<std::tuple<QVariant, QVariant, QVariant>> &points)
{
    RecordingSession session{id, {}};
    for (const auto &[lat, lng, createdAt] : points) {
        session.rows.append(QVariantMap{{QStringLiteral("session_id"), id},
                                        {QStringLiteral("lat"), lat},
                                        {QStringLiteral("lng"), lng},
                                        {QStringLiteral("created_at"), createdAt}});
    }
    return session;
}

// Reads the logger's whole history, not just what the last action wrote. A test that runs several
// cases on one fixture has to clear the history between them before it counts warnings.
QStringList syncWarnings()
{
    QStringList lines;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.level == LogLevel::Warning) {
            lines << entry.message;
        }
    }
    return lines;
}

// ------------------------------------------------------------------------------------------- session rules

TEST(RoutesSyncSessions, ASessionBecomesARouteWhoseIdAndKindFollowItsId)
{
    // Two rows in time order: the first gives the route's start, the last its end.
    const QList<std::tuple<QVariant, QVariant, QVariant>> points{
        {54.05, 10.05, QStringLiteral("2025-06-01T09:15:00")},
        {54.06, 10.07, QStringLiteral("2025-06-01T17:40:00")},
    };

    // Two rules are told apart here. The prefix "anchor:" with its colon makes an anchor swing, so
    // plain "anchor" stays a sailing route. A prefixed or empty id gets a derived route id, and
    // other ids are taken over as they are, even "anchor", which is no UUID.
    const struct {
        const char *sessionId;
        bool derived;
        RouteType type;
    } cases[] = {
        {"anchor:1", true, RouteType::anchorSwing},
        {"", true, RouteType::sailing},
        {"0b8f4b2e-2d3c-4f1a-9b0e-5c7d6e8f9a01", false, RouteType::sailing},
        {"anchor", false, RouteType::sailing},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.sessionId);
        const RecordingSession session = syncSessionOf(QString::fromLatin1(c.sessionId), points);
        const RoutePolyline route = RoutesSynchronizationScreen::routeOfSession(kSyncCruise, session);
        EXPECT_EQ(route.routeType, c.type);
        // A route fresh from a session is not the product of a merge, so the optional has to be
        // unset rather than an empty list.
        EXPECT_FALSE(route.mergedFrom.has_value());
        EXPECT_EQ(route.start, *RouteDateTime::parse("2025-06-01T09:15:00"));
        EXPECT_EQ(route.end, *RouteDateTime::parse("2025-06-01T17:40:00"));
        ASSERT_EQ(route.points.size(), 2);
        EXPECT_EQ(route.points.at(1).position, (GeoPosition{54.06, 10.07}));
        EXPECT_EQ(route.points.at(1).time, RouteDateTime::parse("2025-06-01T17:40:00"));
        EXPECT_FALSE(route.points.at(1).weather.has_value());
        if (!c.derived) {
            // The recording's own id serves as the route id, so sending the session again
            // addresses the same route. The checks below concern derived ids only.
            EXPECT_EQ(route.polylineId, session.id);
            continue;
        }
        // The same session gives the same id, another cruise, session or first time another one.
        const QUuid id(route.polylineId);
        // A SHA-1 UUID is computed from its input and not drawn at random. Sending a session twice
        // therefore names the same route, which the backend replaces instead of adding a second
        // one.
        EXPECT_EQ(id.version(), QUuid::Sha1);
        EXPECT_EQ(RoutesSynchronizationScreen::routeOfSession(kSyncCruise, session).polylineId, route.polylineId);
        EXPECT_NE(RoutesSynchronizationScreen::routeOfSession(QStringLiteral("c2"), session).polylineId,
                  route.polylineId);
        // Only the first row's time moves, by one minute. Sessions without an id all share the
        // empty one, so within a cruise the first time is what keeps two of them apart.
        RecordingSession later = session;
        later.rows.first()[QStringLiteral("created_at")] = QStringLiteral("2025-06-01T09:16:00");
        EXPECT_NE(RoutesSynchronizationScreen::routeOfSession(kSyncCruise, later).polylineId, route.polylineId);
    }
    // Same cruise, same points and same first time: only the session id differs, so it must be
    // part of what the route id is derived from.
    EXPECT_NE(
        RoutesSynchronizationScreen::routeOfSession(kSyncCruise, syncSessionOf(QStringLiteral("anchor:1"), points))
            .polylineId,
        RoutesSynchronizationScreen::routeOfSession(kSyncCruise, syncSessionOf(QStringLiteral("anchor:2"), points))
            .polylineId);
}

// One unreadable value fails the whole session with an AppError instead of dropping the row. The
// sync relies on this to leave such a session on the device rather than send a route with gaps.
TEST(RoutesSyncSessions, RowsThatDoNotReadFailTheSession)
{
    const QString time = QStringLiteral("2025-06-01T09:15:00");

    // Text "54.05" and the integer 54 would both convert to a double without trouble. They are
    // refused all the same, so the check is on the stored type and not on whether the value can be
    // converted.
    const struct {
        const char *name;
        QVariant lat;
        QVariant lng;
        QVariant createdAt;
    } cases[] = {
        {"lat as text", QStringLiteral("54.05"), 10.05, time},
        {"lng missing", 54.05, QVariant(), time},
        {"lat as an integer", qint64(54), 10.05, time},
        {"created_at no date-time", 54.05, 10.05, QStringLiteral("yesterday")},
        {"created_at missing", 54.05, 10.05, QVariant()},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingSession session = syncSessionOf(QStringLiteral("s1"), {{c.lat, c.lng, c.createdAt}});
        // Only the throw matters, hence the cast that discards the route.
        EXPECT_THROW((void)RoutesSynchronizationScreen::routeOfSession(kSyncCruise, session), AppError);
    }
    // A session without rows has no first or last time to build a route from, so it throws as
    // well.
    EXPECT_THROW((void)RoutesSynchronizationScreen::routeOfSession(kSyncCruise, RecordingSession{}), AppError);
}

// Adds nothing to AppFixture: these tests need the local database but no scripted backend, because
// they call the screen's static functions directly.
class RoutesSyncLocal : public test::AppFixture
{
};

TEST_F(RoutesSyncLocal, SessionsAreListedByTheirOldestRowAndDeletedByTheirId)
{
    // "late" is seeded with its 12:00 row first and its 09:00 row further down. Its oldest row
    // decides, so it leads the list, ahead of 10:30, 11:00 and 13:00, although its name and its
    // first insert suggest otherwise.
    seedPoint(kSyncCruise, QStringLiteral("late"), 54.1, 10.1, QStringLiteral("2025-06-01T12:00:00"));
    seedPoint(kSyncCruise, QString(), 54.1, 10.1, QStringLiteral("2025-06-01T10:30:00"));
    seedPoint(kSyncCruise, QStringLiteral("early"), 54.1, 10.1, QStringLiteral("2025-06-01T11:00:00"));
    seedPoint(kSyncCruise, QStringLiteral("late"), 54.1, 10.1, QStringLiteral("2025-06-01T09:00:00"));
    seedPoint(kSyncCruise, QStringLiteral("anchor:1"), 54.1, 10.1, QStringLiteral("2025-06-01T13:00:00"));
    // Both rows of the other cruise are older than all the rest, so they would head the list if
    // the cruise were not filtered. One has no session id and the other shares "early", which
    // tests the deletes below.
    seedPoint(QStringLiteral("c2"), QString(), 54.1, 10.1, QStringLiteral("2025-06-01T08:00:00"));
    seedPoint(QStringLiteral("c2"), QStringLiteral("early"), 54.1, 10.1, QStringLiteral("2025-06-01T08:00:00"));

    EXPECT_EQ(RoutesSynchronizationScreen::loadSessions(kSyncCruise),
              (QStringList{QStringLiteral("late"), QString(), QStringLiteral("early"), QStringLiteral("anchor:1")}));
    // The rows come back by `created_at`, so the 09:00 row is first although it was inserted after
    // the 12:00 one.
    const sqlite::Rows late = RoutesSynchronizationScreen::loadSessionRows(kSyncCruise, QStringLiteral("late"));
    ASSERT_EQ(late.size(), 2);
    EXPECT_EQ(late.at(0).value(QStringLiteral("created_at")).toString(), QStringLiteral("2025-06-01T09:00:00"));

    // The session without an id goes by the empty id, and only this cruise's rows go.
    RoutesSynchronizationScreen::deleteSessionRows(kSyncCruise, QString());
    // "early" exists in both cruises; the delete must match cruise and session id together or it
    // would take the row of "c2" too.
    RoutesSynchronizationScreen::deleteSessionRows(kSyncCruise, QStringLiteral("early"));
    RoutesSynchronizationScreen::deleteSessionRows(kSyncCruise, QStringLiteral("anchor:1"));
    EXPECT_EQ(syncRowsLeft(), (QStringList{QStringLiteral("late"), QStringLiteral("late")}));
    EXPECT_EQ(syncRowsLeft(QStringLiteral("c2")), (QStringList{QString(), QStringLiteral("early")}));
}

// ---------------------------------------------------------------------------------------- the day's entry

RoutePolyline syncDayRoute(RouteType type, const char *start, const char *end, const QList<GeoPosition> &points)
{
    RoutePolyline route;
    // The start time doubles as the id, which is unique as long as no two routes of a test start
    // at the same moment.
    route.polylineId = QString::fromLatin1(start);
    route.start = *RouteDateTime::parse(start);
    route.end = *RouteDateTime::parse(end);
    route.routeType = type;
    for (const GeoPosition &point : points) {
        // The points carry positions only. Durations can therefore come from nothing but the
        // route's own start and end.
        route.points.append(TrackPoint{point, std::nullopt, std::nullopt});
    }
    return route;
}

TEST(RoutesSyncEntry, TheEntryIsRefilledFromTheDaysSailingRoutes)
{
    // The two sailing routes meet at 54.1° N 10.1° E but have an hour's pause between them. The
    // pause must not count as sailing time: 9.9643 nm in 1.5 h is 6.64 kn, while over the 2.5 h
    // from 09:00 to 11:30 it would be about 3.99 kn.
    const RoutePolyline first =
        syncDayRoute(RouteType::sailing, "2025-06-01T09:00:00", "2025-06-01T10:00:00", {{54.0, 10.0}, {54.1, 10.1}});
    const RoutePolyline second =
        syncDayRoute(RouteType::sailing, "2025-06-01T11:00:00", "2025-06-01T11:30:00", {{54.1, 10.1}, {54.15, 10.1}});
    // The swing lasts six hours and covers half a degree of latitude, some 30 nm, far from the
    // other routes. If it leaked into the sums, course, speed and distance would all be plainly
    // off.
    const RoutePolyline swing = syncDayRoute(
        RouteType::anchorSwing, "2025-06-01T12:00:00", "2025-06-01T18:00:00", {{55.0, 11.0}, {55.5, 11.0}});

    const struct {
        const char *name;
        QList<RoutePolyline> routes;
        bool distanceManual;
        double course;
        double speed;
        double distance;
    } cases[] = {
        // 18.454 km in 1.5 h from 54° N 10° E to 54.15° N 10.1° E: 9.9643 nm, 6.6429 kn, 21.32°.
        {"sailing routes; the swing does not count", {first, swing, second}, false, 21.3, 6.64, 9.96},
        {"distance typed by hand", {first, swing, second}, true, 21.3, 6.64, 7.5},
        {"only an anchor swing", {swing}, false, 0.0, 0.0, 0.0},
        {"only an anchor swing, distance typed by hand", {swing}, true, 0.0, 0.0, 7.5},
        {"no routes", {}, false, 0.0, 0.0, 0.0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogbookData entry = LogbookData::newEntry(kSyncCruise, QDateTime(QDate(2025, 6, 1), QTime(8, 0)), 90.0, 3.0);
        // The entry starts with a distance that no case computes. It survives only when
        // `distanceManual` is set; otherwise it is overwritten, with zero if the day has no
        // sailing route.
        entry.distanceTravelled = 7.5;
        entry.distanceManual = c.distanceManual;
        entry.remarks = QStringLiteral("kept");
        RoutesSynchronizationScreen::refillFromRoutes(entry, c.routes);
        // The refilled values are rounded, the course to one decimal and speed and distance to
        // two: 21.32 becomes 21.3, 6.6429 becomes 6.64 and 9.9643 becomes 9.96.
        EXPECT_DOUBLE_EQ(entry.nauticalCourse, c.course);
        // Speed comes from the routes even when the distance was typed: 7.5 nm in 1.5 h would give
        // 5 kn, but 6.64 is expected.
        EXPECT_DOUBLE_EQ(entry.speed, c.speed);
        EXPECT_DOUBLE_EQ(entry.distanceTravelled, c.distance);
        EXPECT_EQ(entry.remarks, QStringLiteral("kept"));
        // The routes are only read for their figures; the refill puts no copy of them into the
        // entry.
        EXPECT_TRUE(entry.routePolylinesJson.isEmpty());
    }
}

// ----------------------------------------------------------------------------------------------- the screen

// The route procedure and the logbook table of one cruise, kept in memory: an upsert replaces the route with
// its id or adds it and answers the whole list; routes named in `refusals` are refused with that status and
// code. Logbook saves replace the row with their id.
class RoutesSyncScreenTest : public test::ScriptedBackend
{
protected:
    // The base set-up runs first because the handler is installed on the `server` it provides.
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        // Dialogs, labels and the name of an automatic entry are compared word for word, so the
        // language is fixed to English.
        AppState::instance().texts.fill(AppLanguages::en);
        server->setHandler([this](const Request &request) {
            return handle(request);
        });
        // Parent of the screen: destroying the window destroys the screen with it.
        window = std::make_unique<QWidget>();
        window->resize(480, 720);
    }

    // The order matters: dialogs are closed first, the window then takes the screen down, and the
    // backend goes last, so that no screen outlives the server it talks to. `screen` is cleared
    // because the window owns the object behind it.
    void TearDown() override
    {
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        screen = nullptr;
        window.reset();
        test::ScriptedBackend::TearDown();
    }

    Answer handle(const Request &request)
    {
        // The answer for requests that match none of the branches below: a 404, so a call the
        // tests do not expect comes back as a failure and not as an empty success.
        Answer answer{404, "{}", {{"Content-Type", "application/json"}}, 0};
        const QByteArray path = request.path();
        if (request.method == "POST" && path == "/rest/v1/rpc/upsert_cruise_route") {
            const QJsonObject route = request.json().value(QStringLiteral("p_route")).toObject();
            const QString id = route.value(QStringLiteral("polylineId")).toString();
            // Recorded before the refusal check, so `upserts` lists attempts, refused ones
            // included, while `routes` holds only what was accepted.
            upserts << id;
            if (refusals.contains(id)) {
                answer.status = refusals.value(id).first;
                answer.body = R"({"code":")" + refusals.value(id).second + R"(","message":"refused","details":null})";
                return answer;
            }
            // A route with a known id is overwritten in place and keeps its position. A repeated
            // sync thus changes neither the number nor the order of the routes.
            const auto same = std::find_if(routes.begin(), routes.end(), [&id](const QJsonValue &stored) {
                return stored.toObject().value(QStringLiteral("polylineId")).toString() == id;
            });
            if (same != routes.end()) {
                *same = route;
            } else {
                routes.append(route);
            }
            answer.status = 200;
            // The answer is the cruise's whole list, not just the route sent. Routes from earlier
            // calls therefore reach the caller again with each later one.
            answer.body = QJsonDocument(routes).toJson(QJsonDocument::Compact);
        } else if (request.method == "GET" && path == "/rest/v1/logbookData") {
            // Counts down one failure per load and then answers normally, so a test can choose
            // whether only the refresh fails or the sync's own load too.
            if (unreadableLoads > 0) {
                --unreadableLoads;
                answer.status = 503;
                answer.body = R"({"code":"XX000","message":"logbook unreachable","details":null})";
                return answer;
            }
            answer.status = 200;
            answer.body = QJsonDocument(entries).toJson(QJsonDocument::Compact);
        } else if (request.method == "GET" && path == "/rest/v1/picturesData") {
            answer.status = 200;
            answer.body = "[]";
        } else if (request.method == "POST" && path == "/rest/v1/logbookData") {
            // The row is accepted bare or as the first element of an array; further elements of an
            // array are ignored.
            const QJsonDocument body = QJsonDocument::fromJson(request.body);
            const QJsonObject row = body.isArray() ? body.array().first().toObject() : body.object();
            // `saved` keeps each save in order, while `entries` holds the table as it stands after
            // them. Comparing the two shows whether an entry was updated or a second one was
            // added.
            saved << row;
            const QString id = row.value(QStringLiteral("id")).toString();
            bool replaced = false;
            // QJsonValueRef is a proxy into the array, so assigning to the loop variable changes
            // `entries` itself, even though it is taken by value.
            for (QJsonValueRef stored : entries) {
                if (stored.toObject().value(QStringLiteral("id")).toString() == id) {
                    stored = row;
                    replaced = true;
                }
            }
            if (!replaced) {
                entries.append(row);
            }
            answer.status = 201;
            answer.body = "";
        }
        return answer;
    }

    // The screen for the cruise (routes loaded, none yet; also in the global list), after its first refresh.
    void open()
    {
        CruisesData cruise;
        cruise.id = kSyncCruise;
        // An engaged but empty list means the routes are loaded and there are none, which differs
        // from an unset optional.
        cruise.polylineRoutes = QList<RoutePolyline>();
        // Replaces the global list, so each call starts with this one cruise and no routes left
        // over from an earlier call.
        globalCruiseList() = {cruise};
        bool refreshed = false;
        screen = new RoutesSynchronizationScreen(cruise, {}, window.get());
        // The listener goes with this call: later refreshes must not write to its finished frame.
        QObject listenerScope;
        // Connected right after construction and before the event loop runs again, so the signal
        // that ends the first refresh is not missed.
        QObject::connect(screen, &RoutesSynchronizationScreen::sessionsChanged, &listenerScope, [&refreshed] {
            refreshed = true;
        });
        screen->resize(window->size());
        window->show();
        // The wait runs the event loop, which the refresh needs to finish. ASSERT works only in
        // functions returning void, which is why the screen is handed over through the member and
        // not as a return value.
        ASSERT_TRUE(QTest::qWaitFor([&refreshed] {
            return refreshed;
        }));
    }

    // Runs an action to its end; the dialogs it shows are closed and their texts handed back.
    static QList<test::DialogTexts> run(QCoro::Task<> task)
    {
        // Starts the task and keeps a shared flag that turns true when it ends; the wait below
        // polls that flag.
        const std::shared_ptr<const bool> done = test::startTracked(std::move(task));
        QList<test::DialogTexts> shown;
        // Dialogs are handled inside the poll because an action that waits for its dialog to be
        // closed could not end otherwise. Two failures in one sync give two dialogs, collected in
        // the order shown.
        const bool ended = QTest::qWaitFor(
            [&done, &shown] {
                if (AppDialog *dialog = test::shownDialog()) {
                    // The texts are read before the dialog is closed, while it still exists.
                    shown << test::dialogTexts(dialog);
                    test::pressClose(dialog);
                }
                return *done;
            },
            int(test::scaled(std::chrono::seconds(20)).count()));
        // A timeout is reported without leaving the function: the ASSERT form cannot be used here,
        // since a list has to be returned.
        EXPECT_TRUE(ended);
        return shown;
    }

    // Route ids as the backend holds them, in stored order; localRouteIds gives the same view of a
    // cruise in memory, so the two can be compared.
    QStringList routeIds() const
    {
        QStringList ids;
        for (const QJsonValue &route : routes) {
            ids << route.toObject().value(QStringLiteral("polylineId")).toString();
        }
        return ids;
    }

    // An unset route list reads as no routes, so callers need not tell the two apart.
    static QStringList localRouteIds(const CruisesData &cruise)
    {
        QStringList ids;
        for (const RoutePolyline &route : cruise.polylineRoutes.value_or(QList<RoutePolyline>())) {
            ids << route.polylineId;
        }
        return ids;
    }

    QJsonArray routes;
    QJsonArray entries;
    QList<QJsonObject> saved;
    QStringList upserts;
    // Route id to HTTP status and error code. The lookup uses the id that is sent, so tests key it
    // with session ids that are taken over unchanged.
    QHash<QString, QPair<int, QByteArray>> refusals;
    int unreadableLoads = 0; // the next loads of the logbook that fail
    std::unique_ptr<QWidget> window;
    // Owned by `window`; a test that deletes it earlier has to reset the pointer.
    RoutesSynchronizationScreen *screen = nullptr;
};

TEST_F(RoutesSyncScreenTest, WithoutSessionsTheCardSaysSoAndThereIsNoSyncButton)
{
    // A pending session of another cruise: the device is not empty, yet this screen must say that
    // nothing is pending.
    seedPoint(QStringLiteral("c2"), QStringLiteral("s1"), 54.05, 10.05, QStringLiteral("2025-06-01T09:15:00"));
    open();
    EXPECT_TRUE(screen->sessions().isEmpty());
    ASSERT_NE(screen->emptyLabel(), nullptr);
    EXPECT_EQ(screen->emptyLabel()->text(), QStringLiteral("No pending entries"));
    EXPECT_EQ(screen->syncAllButton(), nullptr);
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Logbook"));
    // Nothing to send: no request.
    const qsizetype before = requests().size();
    run(screen->syncAll());
    // Running the sync with an empty list must end without touching the network, not even to load
    // the logbook.
    EXPECT_EQ(requests().size(), before);
}

TEST_F(RoutesSyncScreenTest, ARowShowsTheSessionsSpanAndPointCount)
{
    const QDateTime start(QDate(2025, 6, 1), QTime(9, 15));
    // One row a minute from 09:15; the last, with i = 210, falls at 12:45. The extra row at 17:40
    // brings the count to 212 and sets the end of the span shown.
    for (int i = 0; i < 211; ++i) {
        seedPoint(kSyncCruise, QStringLiteral("s1"), 54.05, 10.05, start.addSecs(i * 60).toString(Qt::ISODate));
    }
    seedPoint(kSyncCruise, QStringLiteral("s1"), 54.05, 10.05, QStringLiteral("2025-06-01T17:40:00"));
    // Seeded last but dated the evening before, so it takes the first row. With a single point,
    // start and end are the same time.
    seedPoint(kSyncCruise, QStringLiteral("anchor:1"), 54.05, 10.05, QStringLiteral("2025-05-31T22:05:00"));
    open();
    EXPECT_EQ(screen->rowTexts(),
              (QStringList{QStringLiteral("31.05.2025 22:05 — 22:05  ·  1 points"),
                           QStringLiteral("01.06.2025 09:15 — 17:40  ·  212 points")}));
    EXPECT_NE(screen->syncAllButton(), nullptr);
    EXPECT_EQ(screen->emptyLabel(), nullptr);

    // The delete button discards the session at once.
    ASSERT_NE(screen->deleteButton(0), nullptr);
    // Index 0 is the anchor session, the older of the two.
    screen->deleteButton(0)->click();
    // The list is refreshed only after the click has been handled, so the test waits for the
    // shorter list before it looks at the database.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return screen->sessions().size() == 1;
    }));
    EXPECT_EQ(syncRowsLeft().size(), 212);
    EXPECT_FALSE(syncRowsLeft().contains(QStringLiteral("anchor:1")));
    // Discarding a session is local: nothing may have been sent as a route.
    EXPECT_TRUE(upserts.isEmpty());
}

TEST_F(RoutesSyncScreenTest, SyncAllMakesEachSessionARouteAndOneEntryForTheDay)
{
    const QString sailingId = QStringLiteral("0b8f4b2e-2d3c-4f1a-9b0e-5c7d6e8f9a01");
    seedPoint(kSyncCruise, QString(), 54.0, 10.0, QStringLiteral("2025-06-01T09:00:00"));
    seedPoint(kSyncCruise, QString(), 54.1, 10.1, QStringLiteral("2025-06-01T10:00:00"));
    seedPoint(kSyncCruise, QStringLiteral("anchor:1"), 55.0, 11.0, QStringLiteral("2025-06-01T12:00:00"));
    seedPoint(kSyncCruise, QStringLiteral("anchor:1"), 55.5, 11.0, QStringLiteral("2025-06-01T18:00:00"));
    // Seeded with the later point first. The route has to follow `created_at`, from 54.1° to
    // 54.15° N; in insertion order the day would end at 54.1° N 10.1° E and the course would be
    // 30.4° instead of 21.3°.
    seedPoint(kSyncCruise, sailingId, 54.15, 10.1, QStringLiteral("2025-06-01T11:30:00"));
    seedPoint(kSyncCruise, sailingId, 54.1, 10.1, QStringLiteral("2025-06-01T11:00:00"));
    seedPoint(QStringLiteral("c2"), QString(), 54.0, 10.0, QStringLiteral("2025-06-01T08:00:00"));
    open();
    ASSERT_EQ(screen->sessions().size(), 3);
    // The route ids are worked out before the sync, because the session list is empty afterwards.
    // Ordered by oldest row, index 0 is the session without id (09:00), 1 the sailing one (11:00)
    // and 2 the anchor swing (12:00).
    const QString legacyId =
        RoutesSynchronizationScreen::routeOfSession(kSyncCruise, screen->sessions().at(0)).polylineId;
    const QString anchorId =
        RoutesSynchronizationScreen::routeOfSession(kSyncCruise, screen->sessions().at(2)).polylineId;

    // No dialog at all: a sync that succeeds does not interrupt the user.
    EXPECT_TRUE(run(screen->syncAll()).isEmpty());

    // Oldest first; every session's rows are gone, the other cruise's stay.
    EXPECT_EQ(upserts, (QStringList{legacyId, sailingId, anchorId}));
    EXPECT_EQ(routeIds(), (QStringList{legacyId, sailingId, anchorId}));
    EXPECT_EQ(routes.at(2).toObject().value(QStringLiteral("routeType")).toString(), QStringLiteral("anchorSwing"));
    EXPECT_EQ(routes.at(0).toObject().value(QStringLiteral("routeType")).toString(), QStringLiteral("sailing"));
    EXPECT_TRUE(syncRowsLeft().isEmpty());
    EXPECT_EQ(syncRowsLeft(QStringLiteral("c2")).size(), 1);
    EXPECT_EQ(localRouteIds(screen->cruise()), (QStringList{legacyId, sailingId, anchorId}));
    // The screen's cruise and the one in the global list are separate copies, so both have to be
    // checked for the new routes.
    EXPECT_EQ(localRouteIds(globalCruiseList().first()), (QStringList{legacyId, sailingId, anchorId}));

    // The day had no entry: the first session makes it at its first point, the later ones refill it.
    ASSERT_EQ(entries.size(), 1);
    // One save per session, the anchor swing included, all to the same row; hence three saves but
    // a single entry.
    EXPECT_EQ(saved.size(), 3);
    const LogbookData entry = LogbookData::fromJson(entries.first().toObject());
    EXPECT_EQ(entry.name, QStringLiteral("Automatic logbook entry"));
    EXPECT_EQ(entry.cruisesId, kSyncCruise);
    EXPECT_EQ(entry.logbookDateTime.dateTime, QDateTime(QDate(2025, 6, 1), QTime(9, 0)));
    EXPECT_DOUBLE_EQ(entry.latitude, 54.0);
    EXPECT_DOUBLE_EQ(entry.longitude, 10.0);
    // The same positions and times as in the refill test above, so the same three figures; the
    // swing leaves them unchanged.
    EXPECT_DOUBLE_EQ(entry.nauticalCourse, 21.3);
    EXPECT_DOUBLE_EQ(entry.speed, 6.64);
    EXPECT_DOUBLE_EQ(entry.distanceTravelled, 9.96);

    // The list is empty again.
    EXPECT_TRUE(screen->sessions().isEmpty());
    EXPECT_NE(screen->emptyLabel(), nullptr);
    EXPECT_EQ(screen->syncAllButton(), nullptr);
}

TEST_F(RoutesSyncScreenTest, ADayWithAnEntryKeepsItsTypedDistance)
{
    // The entry is at 07:00 and the session starts at 09:00: they belong together by calendar day,
    // not by time.
    LogbookData listed = LogbookData::newEntry(kSyncCruise, QDateTime(QDate(2025, 6, 1), QTime(7, 0)), 90.0, 3.0);
    listed.name = QStringLiteral("Morning");
    listed.distanceManual = true;
    listed.distanceTravelled = 12.5;
    // An entry of the same cruise on the day before, which must be neither chosen nor saved.
    LogbookData otherDay = LogbookData::newEntry(kSyncCruise, QDateTime(QDate(2025, 5, 31), QTime(7, 0)), 0.0, 0.0);
    otherDay.name = QStringLiteral("Day before");
    entries = {listed.toJsonObject(), otherDay.toJsonObject()};
    seedPoint(kSyncCruise, QStringLiteral("s1"), 54.0, 10.0, QStringLiteral("2025-06-01T09:00:00"));
    seedPoint(kSyncCruise, QStringLiteral("s1"), 54.1, 10.1, QStringLiteral("2025-06-01T10:00:00"));
    open();
    run(screen->syncAll());

    ASSERT_EQ(saved.size(), 1);
    const LogbookData entry = LogbookData::fromJson(saved.first());
    EXPECT_EQ(entry.id, listed.id);
    EXPECT_EQ(entry.name, QStringLiteral("Morning"));
    EXPECT_DOUBLE_EQ(entry.distanceTravelled, 12.5);
    // 12.894 km in one hour, 30.38° true.
    EXPECT_DOUBLE_EQ(entry.nauticalCourse, 30.4);
    // 12.894 km is 6.96 nm, sailed in one hour. The typed 12.5 nm has no part in the speed.
    EXPECT_DOUBLE_EQ(entry.speed, 6.96);
    // Refilling an existing entry leaves its own time alone; only an entry made by the sync takes
    // the time of the session's first point.
    EXPECT_EQ(entry.logbookDateTime.dateTime, QDateTime(QDate(2025, 6, 1), QTime(7, 0)));
}

TEST_F(RoutesSyncScreenTest, ALogbookThatCouldNotBeReadIsAskedAgainAndNeverTakenForADayWithoutEntry)
{
    const struct {
        const char *name;
        // The refresh in open() uses up the first failure. With 1 the sync's own load succeeds;
        // with 3 two failures remain, so the load at the sync fails as well.
        int unreadable; // failing loads of the logbook, the refresh's first
        bool synced;    // the session became a route with the day's entry refilled
    } cases[] = {
        {"read at the sync", 1, true},
        {"unreadable at the sync too", 3, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogbookData listed = LogbookData::newEntry(kSyncCruise, QDateTime(QDate(2025, 6, 1), QTime(7, 0)), 0.0, 0.0);
        listed.name = QStringLiteral("Morning");
        // Both cases share one fixture, so the backend's tables and the list of saves are put back
        // by hand.
        entries = {listed.toJsonObject()};
        routes = {};
        saved.clear();
        seedPoint(kSyncCruise, QStringLiteral("s1"), 54.0, 10.0, QStringLiteral("2025-06-01T09:00:00"));
        seedPoint(kSyncCruise, QStringLiteral("s1"), 54.1, 10.1, QStringLiteral("2025-06-01T10:00:00"));
        unreadableLoads = c.unreadable;
        // Otherwise warnings from an earlier case would be counted in the check for exactly one
        // failure below.
        AppState::instance().logger().clearHistory();
        open();
        ASSERT_EQ(screen->sessions().size(), 1);

        // Neither case shows a dialog; a logbook that cannot be read only leaves a warning in the
        // log.
        EXPECT_TRUE(run(screen->syncAll()).isEmpty());
        // The day keeps its one entry: refilled, or not touched at all.
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(LogbookData::fromJson(entries.first().toObject()).name, QStringLiteral("Morning"));
        if (c.synced) {
            ASSERT_EQ(saved.size(), 1);
            EXPECT_EQ(LogbookData::fromJson(saved.first()).id, listed.id);
            EXPECT_DOUBLE_EQ(LogbookData::fromJson(saved.first()).nauticalCourse, 30.4);
            EXPECT_TRUE(syncRowsLeft().isEmpty());
            EXPECT_EQ(localRouteIds(screen->cruise()), QStringList{QStringLiteral("s1")});
        } else {
            // Taking the failed load for an empty day would have created a second entry here.
            // Instead nothing is saved and the rows stay on the device for the next sync.
            EXPECT_TRUE(saved.isEmpty());
            EXPECT_EQ(syncRowsLeft(), (QStringList{QStringLiteral("s1"), QStringLiteral("s1")}));
            EXPECT_TRUE(localRouteIds(screen->cruise()).isEmpty());
            EXPECT_EQ(screen->sessions().size(), 1);
            const QStringList failed =
                syncWarnings().filter(QStringLiteral("RoutesSynchronizationScreen: sync failed for session s1 — "));
            ASSERT_EQ(failed.size(), 1);
            EXPECT_TRUE(failed.first().contains(QStringLiteral("logbook unreachable"))) << failed.first().toStdString();
        }
        // Removes the rows a failed sync keeps, so that a following case would find only its own
        // two.
        RoutesSynchronizationScreen::deleteSessionRows(kSyncCruise, QStringLiteral("s1"));
        // open() overwrites the pointer without destroying the old screen, which would live on
        // under the window and keep working on the same data. Deleting it here also detaches it
        // from its parent.
        delete screen;
        screen = nullptr;
    }
}

TEST_F(RoutesSyncScreenTest, ARefusedRouteStaysOnTheDeviceAndTheNextSessionGoesOn)
{
    seedPoint(kSyncCruise, QStringLiteral("expired"), 54.05, 10.05, QStringLiteral("2025-06-01T09:00:00"));
    seedPoint(kSyncCruise, QStringLiteral("broken"), 54.05, 10.05, QStringLiteral("2025-06-01T10:00:00"));
    seedPoint(kSyncCruise, QStringLiteral("fine"), 54.05, 10.05, QStringLiteral("2025-06-01T11:00:00"));
    // Two different refusals, because the screen answers them differently: the first leads to the
    // login dialog, the second to the general message about a failed save.
    refusals.insert(QStringLiteral("expired"), {403, "42501"});
    refusals.insert(QStringLiteral("broken"), {500, "XX000"});
    open();

    const QList<test::DialogTexts> shown = run(screen->syncAll());
    // One dialog for each refused route and none for the session that went through.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(0).title, QStringLiteral("Login expired"));
    EXPECT_EQ(
        shown.at(0).message,
        QStringLiteral("The route could not be saved because there is no valid login. Please log in again and retry."));
    EXPECT_EQ(shown.at(1).title, QStringLiteral("Save failed"));
    EXPECT_EQ(shown.at(1).message,
              QStringLiteral("The data could not be saved. Please check your internet connection and try again."));

    // All three were attempted in time order, so a refusal does not stop the sessions after it.
    EXPECT_EQ(upserts, (QStringList{QStringLiteral("expired"), QStringLiteral("broken"), QStringLiteral("fine")}));
    EXPECT_EQ(syncRowsLeft(), (QStringList{QStringLiteral("expired"), QStringLiteral("broken")}));
    // The local inserts of the refused routes are taken back, in the screen and in the global list.
    EXPECT_EQ(localRouteIds(screen->cruise()), QStringList{QStringLiteral("fine")});
    EXPECT_EQ(localRouteIds(globalCruiseList().first()), QStringList{QStringLiteral("fine")});
    EXPECT_EQ(screen->sessions().size(), 2);
    // Refused routes are reported as errors with the session's id, whereas sessions that fail at
    // other steps are logged as warnings.
    const QStringList reported = errorLines().filter(QStringLiteral("RoutesSyncScreen - routeAppend"));
    ASSERT_EQ(reported.size(), 2);
    EXPECT_TRUE(reported.at(0).startsWith(QStringLiteral("RoutesSyncScreen - routeAppend (session expired): ")));
    EXPECT_TRUE(reported.at(1).startsWith(QStringLiteral("RoutesSyncScreen - routeAppend (session broken): ")));
}

TEST_F(RoutesSyncScreenTest, ARowThatDoesNotReadKeepsItsSession)
{
    // The first row is valid and only the second carries text as latitude. The session must stay
    // whole: a route made from the good row alone would let the sync delete both.
    seedPoint(kSyncCruise, QStringLiteral("bad"), 54.05, 10.05, QStringLiteral("2025-06-01T09:00:00"));
    seedPoint(
        kSyncCruise, QStringLiteral("bad"), QStringLiteral("north"), 10.05, QStringLiteral("2025-06-01T09:05:00"));
    seedPoint(kSyncCruise, QStringLiteral("good"), 54.05, 10.05, QStringLiteral("2025-06-01T10:00:00"));
    open();
    EXPECT_TRUE(run(screen->syncAll()).isEmpty());

    // The bad session fails while its route is being built, so no request is made for it, and the
    // good one still follows.
    EXPECT_EQ(upserts, QStringList{QStringLiteral("good")});
    EXPECT_EQ(syncRowsLeft(), (QStringList{QStringLiteral("bad"), QStringLiteral("bad")}));
    const QStringList warnings = syncWarnings();
    EXPECT_TRUE(std::any_of(warnings.cbegin(), warnings.cend(), [](const QString &line) {
        return line.startsWith(QStringLiteral("RoutesSynchronizationScreen: sync failed for session bad — "));
    })) << warnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(RoutesSyncScreenTest, AFailureAfterTheAppendIsRepairedByTheNextSync)
{
    // Both sessions need a derived route id, one for its empty id and one for its prefix. The
    // repeat below works only if those ids come out the same the second time.
    seedPoint(kSyncCruise, QString(), 54.05, 10.05, QStringLiteral("2025-06-01T09:00:00"));
    seedPoint(kSyncCruise, QStringLiteral("anchor:1"), 54.05, 10.05, QStringLiteral("2025-06-01T10:00:00"));
    open();
    // Offline the entry goes to the local cache, which is not there: the logbook step fails.
    AppState::instance().offlineMode = true;
    // Renaming the table makes only the logbook step fail. The routes still reach the backend in
    // this mode, which leaves each session half done: stored there, but with its rows still on the
    // device.
    LocalDatabase::instance().database().exec(QStringLiteral("ALTER TABLE logbook_cache RENAME TO logbook_cache_away"));
    run(screen->syncAll());
    EXPECT_EQ(routeIds().size(), 2);
    EXPECT_EQ(syncRowsLeft(), (QStringList{QString(), QStringLiteral("anchor:1")}));
    // Each route is taken back from the local list; the list the backend answered for the second still
    // names the first.
    const QStringList stored = routeIds();
    // Traced: the first upsert answers [1], and the failure takes 1 back; the second answers [1,
    // 2], and the failure takes back only 2. That leaves the first route in the local list.
    EXPECT_EQ(localRouteIds(screen->cruise()), QStringList{stored.first()});
    EXPECT_EQ(localRouteIds(globalCruiseList().first()), QStringList{stored.first()});
    EXPECT_EQ(syncWarnings().filter(QStringLiteral("RoutesSynchronizationScreen: sync failed for session ")).size(), 2);

    // Both changes are undone before the second run, so it differs from the first only in that the
    // logbook step can succeed.
    LocalDatabase::instance().database().exec(QStringLiteral("ALTER TABLE logbook_cache_away RENAME TO logbook_cache"));
    AppState::instance().offlineMode = false;
    run(screen->syncAll());
    // The same two routes, replaced: none added twice.
    EXPECT_EQ(upserts.size(), 4);
    EXPECT_EQ(routeIds().size(), 2);
    // The second run sends the same ids in the same order as the first, which is what lets the
    // backend replace the routes.
    EXPECT_EQ(upserts.mid(2), upserts.mid(0, 2));
    EXPECT_TRUE(syncRowsLeft().isEmpty());
    // Only now do device and backend agree: no rows are pending, and the local list holds both
    // routes in the backend's order.
    EXPECT_EQ(localRouteIds(screen->cruise()), routeIds());
}

} // namespace
} // namespace velmar
