// The cruise map's route weather and the weather of a tapped position, with the weather service and the
// backend scripted: what "Fetch weather data" asks, replaces, saves and logs, what stops it, and how the
// lookup of a tapped position ends when it answers, runs late or loses its marker meanwhile.
#include "weather/routes/cruise_map_route_weather.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/global_parameter.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "backend/scripted_backend.h"
#include "map/base_map_layers.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "routes/full_screen_map_screen.h"
#include "routes/route_action_menu.h"
#include "support/shown_dialogs.h"
#include "weather/routes/route_weather_enricher.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

#include <functional>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

const QString kCmwCruise = QStringLiteral("cmw-cruise");

// Tracks and scripted weather hours share this one fixed day in UTC, so a track time finds its
// hour in the answer whatever zone the machine is in.
QDateTime cmwUtc(int hour, int minute)
{
    return {QDate(2025, 6, 1), QTime(hour, minute), QTimeZone::utc()};
}

// Every hour of the day; temperatures and wave heights are the hour numbers. With `current`, the answer of a
// forecast (a current hour too).
QByteArray cmwHourly(bool marine, bool current = false)
{
    // The two arrays run in parallel: the value at an index belongs to the time at the same index.
    // With the hour number as the value, hour 10 carries 10.0.
    QJsonArray times;
    QJsonArray values;
    for (int hour = 0; hour < 24; ++hour) {
        times.append(cmwUtc(hour, 0).toString(QStringLiteral("yyyy-MM-ddTHH:mm")));
        values.append(double(hour));
    }
    // One builder serves both kinds of answer; the column name is what tells sea from air.
    const QString column = marine ? QStringLiteral("wave_height") : QStringLiteral("temperature_2m");
    QJsonObject answer{{QStringLiteral("hourly"), QJsonObject{{QStringLiteral("time"), times}, {column, values}}}};
    if (current) {
        // 7.5 is no whole hour number, so a test that finds it knows that it came from the current
        // block and not from the hourly list.
        answer.insert(QStringLiteral("current"),
                      QJsonObject{{QStringLiteral("time"), QStringLiteral("2025-06-01T10:15")}, {column, 7.5}});
    }
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

// Builds a track with a timed point at each step from `from` up to and including `to`, none of
// them with weather. 10:00 to 12:30 in steps of 10 minutes gives 16 points. The latitude grows by
// 0.001 per point, so no two points share a position.
RoutePolyline cmwRoute(const QString &id, const QDateTime &from, const QDateTime &to, int stepMinutes, double lat)
{
    RoutePolyline route;
    route.polylineId = id;
    route.start = RouteDateTime::fromDateTime(from);
    route.end = RouteDateTime::fromDateTime(to);
    for (QDateTime t = from; t <= to; t = t.addSecs(60LL * stepMinutes)) {
        route.points.append(TrackPoint{{lat, 15.7}, RouteDateTime::fromDateTime(t), std::nullopt});
        lat += 0.001;
    }
    return route;
}

// A route whose first point already carries weather.
RoutePolyline cmwRouteWithWeather()
{
    RoutePolyline route = cmwRoute(QStringLiteral("a"), cmwUtc(6, 0), cmwUtc(7, 0), 30, 43.0);
    WeatherData record = WeatherData::emptyAt(route.points.first().position);
    // The record is marked filled and holds the hour of the point itself, 06:00, before it is
    // stored as JSON. The other two points stay bare: one point with weather is enough for a run
    // to leave the whole route out.
    record.state = ModelState::filled;
    record.hourlyForecast.append(WeatherHour{cmwUtc(6, 0)});
    route.points.first().weather = record.toJson();
    return route;
}

// Counts the points that have a weather value at all; its content is not parsed.
int cmwWeatherPoints(const RoutePolyline &route)
{
    int count = 0;
    for (const TrackPoint &point : route.points) {
        count += point.weather ? 1 : 0;
    }
    return count;
}

// Runs the real button handler and map screen against a local scripted server. The base class
// records the requests, and the helpers below turn that record and the application log into short
// lists to compare. Much of what SetUp changes is global to the process, so a setting added there
// needs its counterpart in TearDown.
class CruiseMapRouteWeather : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        // Comes first because the scripted server it provides is used further down for the base
        // URL and the answers.
        test::ScriptedBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        // A map without base layers has no tiles to fetch, which keeps such requests out of the
        // recorded ones.
        setBaseMapLayersFactory([] {
            return QList<MapLayer *>();
        });
        // The URL comes in as a parameter, which is copied into the coroutine frame. A capture
        // would belong to the lambda object instead and depend on that object outliving each
        // suspension.
        test::runTask([](QString url) -> QCoro::Task<> {
            for (const char *key : {"weather.forecastUrl", "weather.marineUrl", "weather.archiveUrl"}) {
                co_await AppState::instance().preferences().setString(QString::fromLatin1(key), url);
            }
        }(server->baseUrl().toString()));
        // The services answer without delay by default; tests about slow answers call this again
        // with a delay of their own.
        answerWeather(0);
        answer("POST /rest/v1/rpc/replace_cruise_routes", 200, "[]");
        answer("POST /rest/v1/rpc/upsert_cruise_route", 200, "[]");
        // The joins are emptied before the route weather registers itself; the other way round the
        // reset would throw that registration away.
        cruiseMapJoins() = CruiseMapJoins();
        joinCruiseMapRouteWeather(cruiseMapJoins());
        // Stands in for showing the weather of a tapped position: the points are collected, so a
        // test can count the calls and no window opens.
        cruiseMapJoins().showTapWeather = [this](FullScreenMapScreen *, const TapWeatherPoint &point) {
            shownWeather.append(point);
        };
        cruiseMapJoins().tapWeatherMarker = [](FullScreenMapScreen *, const TapWeatherPoint &, int index) {
            MapMarker marker;
            marker.key = QStringLiteral("tapWeather_%1").arg(index);
            return marker;
        };
        cruise.id = kCmwCruise;
        cruise.hasSkipperRights = true;
        // Done last, so that lines logged during the setup do not show up in what logLines
        // returns.
        state.logger().clearHistory();
    }

    void TearDown() override
    {
        // The joins, the layer factory, the request limit, the global parameters and the
        // transition switch outlive a test. Without this a limit of 150 ms or an interval of 0
        // would carry over into the next one. The base class is torn down last, mirroring SetUp.
        cruiseMapJoins() = CruiseMapJoins();
        setBaseMapLayersFactory({});
        RouteWeatherEnricher::setRequestLimitForTests(30s);
        resetGlobalParametersForTests();
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // The weather service answers every hour of the day, `delayMs` late.
    void answerWeather(int delayMs)
    {
        // The archive answer has hours alone, while the marine and forecast answers also carry a
        // current block.
        answer("GET /v1/archive", 200, cmwHourly(false), {}, delayMs);
        answer("GET /v1/marine", 200, cmwHourly(true, true), {}, delayMs);
        answer("GET /v1/forecast", 200, cmwHourly(false, true), {}, delayMs);
    }

    // Stores the routes in the fixture's cruise and hands out parameters with that cruise. A later
    // call in the same test replaces the routes there, so each screen should get its parameters
    // from a call of its own.
    CruiseMapParameters withRoutes(QList<RoutePolyline> routes)
    {
        cruise.polylineRoutes = std::move(routes);
        CruiseMapParameters parameters;
        parameters.cruise = cruise;
        return parameters;
    }

    // A request line here is method and path without the query, as in "GET /v1/archive", so
    // lookups for different positions count together.
    [[nodiscard]] int asked(const QByteArray &line) const { return int(requestLines().count(line)); }

    // The ids of the routes each route save sent, in order.
    [[nodiscard]] QList<QStringList> savedRouteIds() const
    {
        QList<QStringList> saves;
        for (const Request &request : requests()) {
            // Each RPC adds one entry, whatever it does. A call that sends neither `p_routes` nor
            // `p_route` adds an empty list, so the size of the result counts RPCs and not just
            // saves with routes.
            if (!request.path().startsWith("/rest/v1/rpc/")) {
                continue;
            }
            const QJsonObject arguments = request.json();
            QJsonArray routes = arguments.value(QStringLiteral("p_routes")).toArray();
            // A save of several routes sends the array `p_routes`, a save of one route the object
            // `p_route`. Both end up in the same list, so the tests need not care which call was
            // chosen.
            if (arguments.contains(QStringLiteral("p_route"))) {
                routes.append(arguments.value(QStringLiteral("p_route")));
            }
            QStringList ids;
            for (const QJsonValue &route : routes) {
                ids << route.toObject().value(QStringLiteral("polylineId")).toString();
            }
            saves << ids;
        }
        return saves;
    }

    static QStringList logLines(LogLevel level, const QString &prefix)
    {
        // Reads the logger shared by the whole application, so the lines of earlier steps in the
        // same test are included until clearHistory is called.
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level && entry.message.startsWith(prefix)) {
                lines << entry.message;
            }
        }
        return lines;
    }

    static void press(FullScreenMapScreen &screen)
    {
        // Drives the handler to its end, with fetching and saving included. Tests that have to act
        // in the middle of a run start it with startDetached instead.
        test::runTask(onRouteWeatherButtonPressed(QPointer<FullScreenMapScreen>(&screen)));
    }

    CruisesData cruise;
    QList<TapWeatherPoint> shownWeather;
};

// ---- "Fetch weather data" ----

TEST_F(CruiseMapRouteWeather, TheButtonEnrichesTheRoutesWithoutWeatherAndSavesOnlyThem)
{
    // Route a has weather already and must be passed over. Route b covers 10:00 to 12:30 and route
    // c 08:00 to 11:00; with one weather point per hour that makes 3 (10, 11, 12) and 4 (8, 9, 10,
    // 11), the 7 in the log line.
    const QList<RoutePolyline> routes{cmwRouteWithWeather(),
                                      cmwRoute(QStringLiteral("b"), cmwUtc(10, 0), cmwUtc(12, 30), 10, 43.5),
                                      cmwRoute(QStringLiteral("c"), cmwUtc(8, 0), cmwUtc(11, 0), 15, 44.0)};
    FullScreenMapScreen screen(withRoutes(routes));
    screen.state().showRoutes = true;
    press(screen);

    // One archive request per route without weather; a third would mean that route a was asked for
    // too.
    EXPECT_EQ(asked("GET /v1/archive"), 2);
    EXPECT_EQ(
        logLines(LogLevel::Info, QStringLiteral("FullScreenMapScreen._onRouteWeatherButtonPressed")),
        QStringList{QStringLiteral(
            "FullScreenMapScreen._onRouteWeatherButtonPressed: enriched 2 route(s), 7 point(s) now carry weather")});
    // Both routes go out in a single save, and route a is not sent along.
    EXPECT_EQ(savedRouteIds(), (QList<QStringList>{{QStringLiteral("b"), QStringLiteral("c")}}));
    const QList<RoutePolyline> &shown = *screen.cruise().polylineRoutes;
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown.at(0), routes.at(0));
    EXPECT_EQ(cmwWeatherPoints(shown.at(1)), 3);
    EXPECT_EQ(cmwWeatherPoints(shown.at(2)), 4);
    EXPECT_TRUE(screen.state().showRouteWeather);
    EXPECT_FALSE(screen.state().routeWeatherBusy);
    // The marker that route a had from the start plus the 7 new ones.
    EXPECT_EQ(screen.state().routeWeatherMarkers.size(), 1 + 7);

    // Again: off. And once more: every route carries weather now, so it only comes back on.
    const qsizetype requestCount = requests().size();
    // From here the button is a plain switch. The request count taken before must not move, which
    // shows that neither a fetch nor a save happens once no route lacks weather.
    press(screen);
    EXPECT_FALSE(screen.state().showRouteWeather);
    press(screen);
    EXPECT_TRUE(screen.state().showRouteWeather);
    EXPECT_EQ(requests().size(), requestCount);
}

TEST_F(CruiseMapRouteWeather, TheExplicitRoutesOfTheDayMapAreReplacedToo)
{
    // The same route is given twice, in the cruise and in the explicit list that the screen
    // displays.
    const RoutePolyline day = cmwRoute(QStringLiteral("b"), cmwUtc(10, 0), cmwUtc(12, 30), 10, 43.5);
    CruiseMapParameters parameters = withRoutes({cmwRouteWithWeather(), day});
    parameters.routes = QList<RoutePolyline>{day};
    FullScreenMapScreen screen(parameters);
    press(screen);
    EXPECT_EQ(cmwWeatherPoints(screen.parameters().routes->first()), 3);
    // Both copies have to end up equal; if one were left behind, the day map and the cruise would
    // disagree about the same route.
    EXPECT_EQ(screen.parameters().cruise.polylineRoutes->at(1), screen.parameters().routes->first());
    EXPECT_EQ(savedRouteIds(), (QList<QStringList>{{QStringLiteral("b")}}));
}

TEST_F(CruiseMapRouteWeather, APressWhileARunIsBusyIsIgnored)
{
    answerWeather(300);
    FullScreenMapScreen screen(withRoutes({cmwRoute(QStringLiteral("b"), cmwUtc(10, 0), cmwUtc(12, 30), 10, 43.5)}));
    startDetached(onRouteWeatherButtonPressed(QPointer<FullScreenMapScreen>(&screen)));
    // 30 ms gives the first run time to start and stays well inside the 300 ms the service takes,
    // so the second press falls into the wait.
    QTest::qWait(30);
    ASSERT_TRUE(screen.state().routeWeatherBusy);
    press(screen);
    // The ignored press must not clear the busy flag on its way out, since the flag belongs to the
    // run still waiting.
    EXPECT_TRUE(screen.state().routeWeatherBusy);
    ASSERT_TRUE(QTest::qWaitFor([&screen] {
        return !screen.state().routeWeatherBusy;
    }));
    EXPECT_EQ(asked("GET /v1/archive"), 1);
    EXPECT_EQ(savedRouteIds().size(), 1);
    // Had the second press counted as a toggle, the weather would be off now.
    EXPECT_TRUE(screen.state().showRouteWeather);
}

TEST_F(CruiseMapRouteWeather, FailuresKeepTheRouteWeatherOff)
{
    RoutePolyline single;
    single.polylineId = QStringLiteral("s");
    single.start = RouteDateTime::fromDateTime(cmwUtc(8, 0));
    single.end = RouteDateTime::fromDateTime(cmwUtc(9, 0));
    // The route has a start and an end, but its one point has no time.
    single.points = {TrackPoint{{43.2, 15.7}, std::nullopt, std::nullopt}};
    const QList<RoutePolyline> routes{single, cmwRoute(QStringLiteral("b"), cmwUtc(10, 0), cmwUtc(12, 30), 10, 43.5)};
    const QString prefix = QStringLiteral("FullScreenMapScreen - _onRouteWeatherButtonPressed: ");

    // Interval 0: the timed route fails the whole run once its weather is there; no route changes.
    globalParameters().weatherFetchInterval = 0;
    {
        FullScreenMapScreen screen(withRoutes(routes));
        press(screen);
        // One request for two routes: it belongs to b, whose points are timed.
        EXPECT_EQ(asked("GET /v1/archive"), 1);
        // A run is all or nothing here: after the failure the routes equal the ones put in, and
        // nothing has been saved.
        EXPECT_EQ(*screen.cruise().polylineRoutes, routes);
        EXPECT_FALSE(screen.state().showRouteWeather);
        EXPECT_FALSE(screen.state().routeWeatherBusy);
        EXPECT_TRUE(savedRouteIds().isEmpty());
        const QStringList errors = logLines(LogLevel::Error, prefix);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.first().contains(QStringLiteral("weatherFetchInterval"))) << errors.first().toStdString();
    }

    // The save is refused: the map keeps the enriched routes but does not switch their weather on.
    globalParameters().weatherFetchInterval = 60;
    answer("POST /rest/v1/rpc/replace_cruise_routes", 500, R"({"code":"XX000","message":"disk full"})");
    // The error from the first block has the same prefix and would otherwise be counted again
    // below.
    AppState::instance().logger().clearHistory();
    {
        FullScreenMapScreen screen(withRoutes(routes));
        press(screen);
        EXPECT_EQ(logLines(LogLevel::Error, prefix).size(), 1);
        // The routes were replaced on the map before the save was tried, so the three points of b
        // stay although the backend refused them. The busy flag still has to be cleared, or the
        // button would ignore later presses.
        EXPECT_EQ(cmwWeatherPoints(screen.cruise().polylineRoutes->at(1)), 3);
        EXPECT_FALSE(screen.state().showRouteWeather);
        EXPECT_FALSE(screen.state().routeWeatherBusy);
    }
}

TEST_F(CruiseMapRouteWeather, AnAnswerAfterTheLimitNeverReachesTheRoutes)
{
    // The limit of 150 ms lies well below the 600 ms of the answer, so the run gives up first.
    RouteWeatherEnricher::setRequestLimitForTests(150ms);
    answerWeather(600);
    const RoutePolyline route = cmwRoute(QStringLiteral("b"), cmwUtc(10, 0), cmwUtc(12, 30), 10, 43.5);
    FullScreenMapScreen screen(withRoutes({route}));
    press(screen);
    EXPECT_EQ(logLines(LogLevel::Warning, QStringLiteral("RouteWeatherEnricher")),
              (QStringList{QStringLiteral("RouteWeatherEnricher: weather request timed out for route b"),
                           QStringLiteral("RouteWeatherEnricher: no usable weather for route b")}));
    // A timed out route does not fail the run: it still counts as enriched, with 0 points, and is
    // part of the one save checked below.
    EXPECT_EQ(
        logLines(LogLevel::Info, QStringLiteral("FullScreenMapScreen._onRouteWeatherButtonPressed")),
        QStringList{QStringLiteral(
            "FullScreenMapScreen._onRouteWeatherButtonPressed: enriched 1 route(s), 0 point(s) now carry weather")});
    // The late answer arrives and is dropped.
    QTest::qWait(800);
    // Equal to the route put in, after a wait longer than the service's delay: the answer has come
    // in by now and changed nothing.
    EXPECT_EQ(screen.cruise().polylineRoutes->first(), route);
    EXPECT_EQ(savedRouteIds().size(), 1);
}

// The route ids of a list, a route this test did not make named "new".
QStringList cmwIds(const QList<RoutePolyline> &routes, bool onlyWithWeather = false)
{
    // Joining or splitting creates a route whose id the test cannot predict, so an id outside this
    // list is shown as "new".
    const QStringList seeded{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    QStringList ids;
    for (const RoutePolyline &route : routes) {
        if (!onlyWithWeather || cmwWeatherPoints(route) > 0) {
            ids << (seeded.contains(route.polylineId) ? route.polylineId : QStringLiteral("new"));
        }
    }
    return ids;
}

// Opens the route action menu of a route end and taps the entry with `result`; `done` tells when the choice
// has taken effect.
void cmwChoose(FullScreenMapScreen &screen,
               int routeIndex,
               bool atStart,
               const QString &result,
               const std::function<bool(const FullScreenMapState &)> &done)
{
    screen.onRouteEndTap(routeIndex, atStart);
    AppDialog *menu = test::waitForDialog(test::scaled(5s));
    // An ASSERT in a helper leaves the helper and not the test that called it, so the caller runs
    // on after a failure here and may report further ones.
    ASSERT_NE(qobject_cast<RouteActionMenu *>(menu), nullptr);
    auto *row = menu->findChild<QWidget *>(QStringLiteral("routeAction_") + result);
    ASSERT_NE(row, nullptr) << result.toStdString();
    QTest::mouseClick(row, Qt::LeftButton);
    // The choice takes effect through the event loop after the click. The caller passes the sign
    // to wait for, such as the mode the map enters or the next dialog.
    ASSERT_TRUE(QTest::qWaitFor(
        [&screen, &done] {
            return done(screen.state());
        },
        int(test::scaled(5s).count())));
}

// Waits for the shared dialog titled `title` and confirms it.
void cmwConfirm(const QString &title)
{
    AppDialog *dialog = nullptr;
    // The predicate stores the dialog it looked at, so after success `dialog` is the one with the
    // wanted title. Comparing titles matters because another dialog, such as the menu just closed,
    // may still be found first.
    ASSERT_TRUE(QTest::qWaitFor(
        [&dialog, &title] {
            dialog = test::shownDialog();
            return dialog != nullptr && test::dialogTexts(dialog).title == title;
        },
        int(test::scaled(5s).count())))
        << title.toStdString();
    auto *yes = dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"));
    ASSERT_NE(yes, nullptr);
    yes->click();
}

TEST_F(CruiseMapRouteWeather, RoutesEditedWhileTheArchiveAnswersKeepTheirEdit)
{
    // Four routes of 7 points each and none with weather, so all of them belong to the run that
    // each case interrupts.
    const QList<RoutePolyline> routes{cmwRoute(QStringLiteral("a"), cmwUtc(6, 0), cmwUtc(7, 0), 10, 43.0),
                                      cmwRoute(QStringLiteral("b"), cmwUtc(8, 0), cmwUtc(9, 0), 10, 43.5),
                                      cmwRoute(QStringLiteral("c"), cmwUtc(10, 0), cmwUtc(11, 0), 10, 44.0),
                                      cmwRoute(QStringLiteral("d"), cmwUtc(12, 0), cmwUtc(13, 0), 10, 44.5)};
    answer("GET /rest/v1/logbookData", 200, "[]");
    answer("POST /rest/v1/rpc/delete_cruise_route", 200, "[]");
    // The edits have to reach the backend, because the loop below waits for their RPC.
    AppState::instance().offlineMode = false;
    cruiseMapJoins() = CruiseMapJoins::defaults();

    const struct {
        const char *name;
        // Carried out while the archive request is held, so it changes routes that the waiting run
        // has already picked up.
        std::function<void(FullScreenMapScreen &)> edit;
        QStringList routes;      // the map's routes afterwards
        QStringList withWeather; // those that carry weather
        QStringList weatherSave; // the routes the weather answer wrote
    } cases[] = {
        {"b deleted",
         [](FullScreenMapScreen &screen) {
             // Deleting enters no mode; it asks for confirmation, so the open dialog is the sign
             // that the choice took effect.
             cmwChoose(screen, 1, true, RouteActionResult::remove, [](const FullScreenMapState &) {
                 return test::shownDialog() != nullptr;
             });
             cmwConfirm(QStringLiteral("Delete entry"));
         },
         {"a", "c", "d"},
         {"a", "c", "d"},
         {"a", "c", "d"}},
        {"a and c joined",
         [](FullScreenMapScreen &screen) {
             // A pointer to a bool member can serve as the condition: std::function calls it with
             // the state and yields the value of mergeMode. The tap on the start of c then names
             // the partner. Neither a nor c exists afterwards, so b and d are left to receive
             // weather.
             cmwChoose(screen, 0, false, RouteActionResult::merge, &FullScreenMapState::mergeMode);
             screen.onRouteEndTap(2, true);
         },
         {"b", "d", "new"},
         {"b", "d"},
         {"b", "d"}},
        {"d cut in two",
         [](FullScreenMapScreen &screen) {
             cmwChoose(screen, 3, true, RouteActionResult::split, &FullScreenMapState::splitMode);
             // Index 3 is the middle of the 7 points. One part keeps the id d and the other gets a
             // new one, and neither takes weather that was fetched for the uncut route.
             screen.onMapTap(screen.cruise().polylineRoutes->at(3).points.at(3).position);
             screen.splitConfirmButton()->click();
             cmwConfirm(QStringLiteral("Split route"));
         },
         {"a", "b", "c", "d", "new"},
         {"a", "b", "c"},
         {"a", "b", "c"}},
        {"b extended",
         [](FullScreenMapScreen &screen) {
             // The route keeps its id but gains a position, so a matching id alone is not enough
             // to accept the answer; b must stay without weather and keep its extension.
             cmwChoose(screen, 1, false, RouteActionResult::extendEnd, &FullScreenMapState::extensionMode);
             screen.onMapTap({43.6, 15.8});
             screen.extendConfirmButton()->click();
             cmwConfirm(QStringLiteral("Extend route"));
         },
         {"a", "b", "c", "d"},
         {"a", "c", "d"},
         {"a", "c", "d"}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the answer at the server until releaseHeld, so the edit falls inside the run
        // without relying on delays.
        holdUntilRelease("GET /v1/archive");
        FullScreenMapScreen screen(withRoutes(routes));
        screen.resize(900, 700);
        screen.show();
        ASSERT_TRUE(QTest::qWaitFor(
            [&screen] {
                return screen.setUpDone();
            },
            int(test::scaled(5s).count())));
        screen.state().showRoutes = true;
        screen.rebuildRouteLayers();

        startDetached(onRouteWeatherButtonPressed(QPointer<FullScreenMapScreen>(&screen)));
        // Waiting for the held request makes sure that the run has started and taken its routes
        // before the edit changes them.
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return server->heldCount() == 1;
            },
            int(test::scaled(5s).count())));
        // The request record spans all cases of this test, so each case counts from its own
        // baseline.
        const qsizetype savesBefore = savedRouteIds().size();
        c.edit(screen);
        // The edit is saved while the weather is still on its way.
        ASSERT_TRUE(QTest::qWaitFor(
            [this, savesBefore] {
                return savedRouteIds().size() > savesBefore;
            },
            int(test::scaled(5s).count())));
        // Guards the point of the case: if the run had ended already, the edit would not have
        // overlapped with it.
        ASSERT_TRUE(screen.state().routeWeatherBusy);

        releaseHeld();
        ASSERT_TRUE(QTest::qWaitFor(
            [&screen] {
                return !screen.state().routeWeatherBusy;
            },
            int(test::scaled(10s).count())));
        const QList<RoutePolyline> &shown = *screen.cruise().polylineRoutes;
        EXPECT_EQ(cmwIds(shown), c.routes);
        EXPECT_EQ(cmwIds(shown, true), c.withWeather);
        // Two RPCs since the baseline, one from the edit and one from the weather run. The latter
        // comes last and must leave out the edited routes, or it would overwrite the edit in the
        // backend.
        EXPECT_EQ(savedRouteIds().size(), savesBefore + 2);
        EXPECT_EQ(savedRouteIds().last(), c.weatherSave);
        EXPECT_TRUE(screen.state().showRouteWeather);
    }
}

// ---- The weather of a tapped position ----

TEST_F(CruiseMapRouteWeather, ATappedPositionGetsItsSevenDayForecast)
{
    FullScreenMapScreen screen(withRoutes({}));
    screen.state().weatherTapMode = true;
    screen.onMapTap({43.8, 15.8});
    screen.onMapTap({43.9, 15.9}); // ignored while the first runs
    ASSERT_TRUE(QTest::qWaitFor([&screen] {
        return !screen.state().weatherTapBusy;
    }));
    EXPECT_EQ(asked("GET /v1/forecast"), 1);
    const Request *forecast = nullptr;
    for (const Request &request : requests()) {
        if (request.path() == "/v1/forecast") {
            forecast = &request;
        }
    }
    ASSERT_NE(forecast, nullptr);
    // The target holds path and query; it is parsed so that single values can be compared
    // regardless of their order.
    const QUrlQuery query(QUrl(QString::fromLatin1(forecast->target)));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("forecast_days")), QStringLiteral("7"));
    // 43.8 is the latitude of the first tap, so the second one at 43.9 did not replace it.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("latitude")), QStringLiteral("43.8"));

    ASSERT_EQ(screen.state().tapWeatherPoints.size(), 1);
    const TapWeatherPoint &point = screen.state().tapWeatherPoints.first();
    ASSERT_TRUE(point.weather.has_value());
    // The point keeps its weather as JSON text, so reading it back also shows that the stored text
    // is complete.
    const WeatherData weather = WeatherData::fromJsonText(*point.weather);
    EXPECT_EQ(weather.hourlyForecast.size(), 24);
    ASSERT_TRUE(weather.currentWeather.has_value());
    EXPECT_EQ(weather.currentWeather->temperature2m, 7.5);
    ASSERT_EQ(shownWeather.size(), 1);
    // The point handed on for display must already carry the same weather as the one on the map.
    EXPECT_EQ(shownWeather.first().weather, point.weather);
}

TEST_F(CruiseMapRouteWeather, AnAnswerFindsItsOwnMarkerAfterAnEarlierOneWasRemoved)
{
    answerWeather(200);
    FullScreenMapScreen screen(withRoutes({}));
    screen.state().weatherTapMode = true;
    // Puts an earlier point at index 0, so the tapped one gets index 1 and moves to 0 when the
    // earlier one is removed. An index remembered from the time of the tap would then miss its
    // marker.
    screen.state().tapWeatherPoints.append(TapWeatherPoint{{43.0, 15.0}, QByteArrayLiteral("{}")});
    screen.onMapTap({43.8, 15.8});
    // A long press takes the earlier point away while the lookup waits.
    screen.state().tapWeatherPoints.removeFirst();
    ASSERT_TRUE(QTest::qWaitFor([&screen] {
        return !screen.state().weatherTapBusy;
    }));
    ASSERT_EQ(screen.state().tapWeatherPoints.size(), 1);
    EXPECT_EQ(screen.state().tapWeatherPoints.first().position, (GeoPosition{43.8, 15.8}));
    EXPECT_TRUE(screen.state().tapWeatherPoints.first().weather.has_value());
}

TEST_F(CruiseMapRouteWeather, ALateLookupDropsItsMarkerOnceAndOnlyItsOwn)
{
    answerWeather(600);
    FullScreenMapScreen screen(withRoutes({}));
    // The lookup gives up after 150 ms, while the service needs 600 ms.
    screen.setTapWeatherBoundForTests(150ms);
    screen.state().weatherTapMode = true;
    screen.state().tapWeatherPoints.append(TapWeatherPoint{{43.0, 15.0}, QByteArrayLiteral("{}")});
    const QString prefix = QStringLiteral("CruiseMap - weather fetch: ");

    // The limit passes: the waiting marker goes, the earlier point stays.
    screen.onMapTap({43.8, 15.8});
    // The marker is on the map as soon as the tap is handled, before there is any weather for it.
    EXPECT_EQ(screen.state().tapWeatherPoints.size(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&screen] {
        return !screen.state().weatherTapBusy;
    }));
    ASSERT_EQ(screen.state().tapWeatherPoints.size(), 1);
    EXPECT_EQ(screen.state().tapWeatherPoints.first().position, (GeoPosition{43.0, 15.0}));
    EXPECT_EQ(logLines(LogLevel::Error, prefix).size(), 1);

    // The user clears the points while the lookup waits: its failure removes nothing else.
    screen.onMapTap({43.9, 15.9});
    screen.state().tapWeatherPoints.clear();
    // This point has no weather either, so it looks like a waiting marker. Removing the last
    // point, or the first one without weather, would take the wrong one.
    screen.state().tapWeatherPoints.append(TapWeatherPoint{{42.0, 16.0}, std::nullopt});
    ASSERT_TRUE(QTest::qWaitFor([&screen] {
        return !screen.state().weatherTapBusy;
    }));
    ASSERT_EQ(screen.state().tapWeatherPoints.size(), 1);
    EXPECT_EQ(screen.state().tapWeatherPoints.first().position, (GeoPosition{42.0, 16.0}));
    // The history was not cleared in between, so this counts both failures: each lookup logs its
    // error once, even when its marker is already gone.
    EXPECT_EQ(logLines(LogLevel::Error, prefix).size(), 2);
    EXPECT_TRUE(shownWeather.isEmpty());
    // The late answers land nowhere.
    QTest::qWait(700);
    // By now both answers have had time to arrive. They must neither bring a marker back nor open
    // the display for a lookup that has ended.
    EXPECT_EQ(screen.state().tapWeatherPoints.size(), 1);
    EXPECT_TRUE(shownWeather.isEmpty());
}

TEST_F(CruiseMapRouteWeather, TheCruiseMapOffersBothWeatherEntriesByDefault)
{
    // The fixture's joins are replaced, because what the defaults offer is the subject here.
    cruiseMapJoins() = CruiseMapJoins::defaults();
    FullScreenMapScreen screen(withRoutes({cmwRoute(QStringLiteral("b"), cmwUtc(10, 0), cmwUtc(12, 30), 10, 43.5)}));
    screen.rebuild();
    QStringList labels;
    for (const AppBarAction &entry : screen.toolEntries()) {
        // Hidden entries are left out, so an entry that exists but is not offered fails the checks
        // below. The labels are the English texts loaded in SetUp.
        if (entry.visible) {
            labels << entry.label;
        }
    }
    EXPECT_TRUE(labels.contains(QStringLiteral("Fetch weather data")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Toggle weather")));
}

} // namespace
} // namespace velmar
