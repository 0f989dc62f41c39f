// The active cruise and the copies of a cruise in the global list: which cruise is active at a given moment,
// how hand-made choices hold, and how route changes reach every copy exactly once.
#include "cruises/global_cruise_list.h"

#include "app/app_state.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace velmar
{
namespace
{

// The fixture adds nothing of its own. HandMadeChoicesHoldThroughReselection reads the hand-made
// choices without clearing them first, so it needs every test to start without leftovers from the
// one before.
class GlobalCruiseList : public test::AppFixture
{
};

// A fixed local midnight. Every moment below is an offset from it, so the results don't depend on
// the day the tests run: kToday.addSecs(24 * 3600 - 1) is 10 June 23:59:59.
const QDateTime kToday = QDateTime(QDate(2024, 6, 10), QTime(0, 0), Qt::LocalTime);

// The id doubles as the name. Skipper rights are on by default because a cruise without them
// cannot become active, so only the crew cases pass false.
CruisesData cruise(const char *id, const QDateTime &start, const QDateTime &end, bool skipper = true)
{
    CruisesData c;
    c.id = QString::fromLatin1(id);
    c.name = c.id;
    c.cruisesStartDateTime = start;
    c.cruisesEndDateTime = end;
    c.hasSkipperRights = skipper;
    return c;
}

// Goes through the JSON reader, so the route has the shape of a stored one. value(0) gives a
// default route instead of crashing if the text yields none. Only the latitude varies, which tells
// two routes with the same id apart.
RoutePolyline globalRoute(const char *id, double lat = 54.0)
{
    const QByteArray text = QByteArray(R"([{"polylineId":")") + id
                            + R"(","start":"2024-06-01T10:00:00.000Z","end":"2024-06-01T12:00:00.000Z",)"
                            + R"("polyline":{"points":[{"lat":)" + QByteArray::number(lat) + R"(,"lng":10.5}]}}])";
    return routesFromJsonUtf8(text).value(0);
}

// Routes that were never loaded give the marker "<not loaded>", while a loaded but empty list
// gives no ids at all. Comparing the results therefore keeps the two states apart.
QStringList globalRouteIds(const std::optional<QList<RoutePolyline>> &routes)
{
    QStringList ids;
    if (!routes) {
        return {QStringLiteral("<not loaded>")};
    }
    for (const RoutePolyline &r : *routes) {
        ids << r.polylineId;
    }
    return ids;
}

QString activeId()
{
    return activeCruise() ? activeCruise()->id : QStringLiteral("<none>");
}

TEST_F(GlobalCruiseList, TheActiveCruiseIsTheLastRunningSkipperCruiseUntilADayAfterItsEnd)
{
    const QDateTime weekAgo = kToday.addDays(-7);
    // Ends today 00:00: active through today, not from tomorrow 00:00.
    const CruisesData endsToday = cruise("ends-today", weekAgo, kToday);
    // The next two cruises both run at every moment tested with them and end together, differing
    // only in their start. Swapping them in the list shows that position decides: {running, later}
    // gives later, {later, running} gives running.
    const CruisesData running = cruise("running", weekAgo, kToday.addDays(3));
    const CruisesData later = cruise("later", kToday.addDays(-1), kToday.addDays(3));
    // This cruise and the crew-only one stand after running in their row, so either would win by
    // list order if its flag or its missing rights were ignored.
    CruisesData excluded = cruise("excluded", weekAgo, kToday.addDays(3));
    excluded.excludeFromActive = true;
    const CruisesData crewOnly = cruise("crew-only", weekAgo, kToday.addDays(3), false);
    // Starts on 11 June 00:00. Selection at exactly that moment takes it, while noon on 10 June is
    // still too early, so the start itself counts as running.
    const CruisesData future = cruise("future", kToday.addDays(1), kToday.addDays(5));

    const struct {
        const char *name;
        QList<CruisesData> list;
        QDateTime now;
        std::optional<QString> deactivated;
        const char *expected;
    } cases[] = {
        {"end date today 00:00, late today", {endsToday}, kToday.addSecs(24 * 3600 - 1), {}, "ends-today"},
        {"end date today 00:00, tomorrow 00:00", {endsToday}, kToday.addDays(1), {}, "<none>"},
        {"start is the very moment", {future}, kToday.addDays(1), {}, "future"},
        {"not started yet", {future}, kToday.addSecs(12 * 3600), {}, "<none>"},
        {"two running: the later in list order", {running, later}, kToday.addSecs(3600), {}, "later"},
        {"list order wins over start", {later, running}, kToday.addSecs(3600), {}, "running"},
        {"excluded and crew-only are never chosen", {running, excluded, crewOnly}, kToday, {}, "running"},
        {"deactivated by hand", {running, later}, kToday, QStringLiteral("later"), "running"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        globalCruiseList() = c.list;
        // Assigned for every row, so an empty value also wipes the deactivation left by the row
        // before.
        deactivatedCruiseId() = c.deactivated;
        CruisesData::selectActiveCruise(c.now);
        EXPECT_EQ(activeId(), QString::fromLatin1(c.expected));
    }
}

TEST_F(GlobalCruiseList, HandMadeChoicesHoldThroughReselection)
{
    const CruisesData running = cruise("running", kToday.addDays(-2), kToday.addDays(3));
    // Ended twenty days before the tested moment, so selection by dates cannot pick it. Wherever
    // it is active below, the choice made by hand is the reason.
    const CruisesData finished = cruise("finished", kToday.addDays(-30), kToday.addDays(-20));
    const CruisesData crewOnly = cruise("crew-only", kToday.addDays(-2), kToday.addDays(3), false);
    globalCruiseList() = {running, finished, crewOnly};
    const QDateTime now = kToday.addSecs(3600);
    CruisesData::selectActiveCruise(now);
    ASSERT_EQ(activeId(), QStringLiteral("running"));

    activateCruise(crewOnly);
    EXPECT_EQ(activeId(), QStringLiteral("running")) << "a crew member cannot activate a cruise";
    EXPECT_FALSE(activatedCruiseId());

    activateCruise(finished);
    EXPECT_EQ(activeId(), QStringLiteral("finished"));
    CruisesData::selectActiveCruise(now);
    EXPECT_EQ(activeId(), QStringLiteral("finished")) << "activated by hand, whatever its dates";

    // Takes back the activation and empties the active cruise at once. Filling the gap is left to
    // the next selectActiveCruise, which finds running by its dates.
    deactivateCruise(finished);
    EXPECT_FALSE(activatedCruiseId());
    EXPECT_EQ(activeId(), QStringLiteral("<none>")) << "no other cruise is chosen until the next selection";
    CruisesData::selectActiveCruise(now);
    EXPECT_EQ(activeId(), QStringLiteral("running"));

    // With running deactivated nothing qualifies: finished is long over and crew-only lacks the
    // rights. Even a new selection therefore leaves no active cruise.
    deactivateCruise(running);
    CruisesData::selectActiveCruise(now);
    EXPECT_EQ(activeId(), QStringLiteral("<none>"));
    activateCruise(running);
    EXPECT_FALSE(deactivatedCruiseId()) << "activating clears the deactivation";
    EXPECT_EQ(activeId(), QStringLiteral("running"));

    // The deleted cruise takes its hand-made choice with it.
    removeCruiseFromGlobalList(QStringLiteral("running"));
    EXPECT_FALSE(activatedCruiseId());
    EXPECT_FALSE(cruiseListContains(QStringLiteral("running")));
    EXPECT_EQ(activeId(), QStringLiteral("<none>"));
}

TEST_F(GlobalCruiseList, ARouteReachesEveryCopyOnce)
{
    // Two list entries share the id x, one with r1 loaded and one whose routes were never loaded.
    // The cruise y is there to show that a different id stays untouched.
    CruisesData loaded = cruise("x", kToday, kToday.addDays(7));
    loaded.polylineRoutes = QList<RoutePolyline>{globalRoute("r1")};
    CruisesData unloaded = cruise("x", kToday, kToday.addDays(7));
    const CruisesData other = cruise("y", kToday, kToday.addDays(7));
    globalCruiseList() = {loaded, unloaded, other};
    activeCruise() = loaded;
    // Connected after the list is set up, so it counts only what the calls below send: one signal
    // for each of the three calls, however many copies each one changes.
    QSignalSpy changes(&CruiseListNotifier::instance(), &CruiseListNotifier::globalCruiseListChanged);

    // A screen's own copy, an element of the list itself and the active cruise itself as the argument.
    CruisesData screenCopy = loaded;
    CruisesData::updateCopies(screenCopy, globalRoute("r2"));
    // Here the argument is itself one of the copies to be updated, as is the active cruise in the
    // next call. Neither may end up with the same route twice.
    CruisesData::updateCopies(globalCruiseList()[0], globalRoute("r3"));
    CruisesData::updateCopies(*activeCruise(), globalRoute("r1", 55.0));

    // The first copy starts with r1, gains r2 and r3, and then has r1 replaced where it stands.
    // The second starts empty and gains r2 and r3, so r1 is new to it and goes to the end: r2, r3,
    // r1.
    const QStringList all{QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3")};
    EXPECT_EQ(globalRouteIds(globalCruiseList().at(0).polylineRoutes), all);
    EXPECT_EQ(globalRouteIds(globalCruiseList().at(1).polylineRoutes), (QStringList{"r2", "r3", "r1"}))
        << "a copy without loaded routes starts from an empty list";
    EXPECT_EQ(globalRouteIds(activeCruise()->polylineRoutes), all);
    // The screen's copy is outside the list and was passed only to the first call, so it has r2
    // but neither r3 nor the new r1.
    EXPECT_EQ(globalRouteIds(screenCopy.polylineRoutes), (QStringList{"r1", "r2"}));
    EXPECT_EQ(activeCruise()->polylineRoutes->first().points.first().position.latitude, 55.0)
        << "a route with a known id is replaced in place";
    EXPECT_EQ(globalRouteIds(globalCruiseList().at(2).polylineRoutes), QStringList{"<not loaded>"});
    EXPECT_EQ(changes.size(), 3);

    const QList<RoutePolyline> answer{globalRoute("only")};
    // Replaces the whole route list instead of merging: r1, r2 and r3 vanish from every copy of x,
    // including the one passed in, and only the new route remains.
    CruisesData::setRoutes(screenCopy, answer);
    for (const CruisesData &copy : {globalCruiseList().at(0), globalCruiseList().at(1), *activeCruise(), screenCopy}) {
        EXPECT_EQ(globalRouteIds(copy.polylineRoutes), QStringList{"only"});
    }
    EXPECT_EQ(globalRouteIds(globalCruiseList().at(2).polylineRoutes), QStringList{"<not loaded>"});
}

} // namespace
} // namespace velmar
