// The navigation map's weather and tide queries against scripted weather and tide hosts on the loopback
// interface: the active route's query points and their refresh, the weather of tapped points with their
// panel, and the tide panel that follows the boat.
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/snack_bar.h"
#include "map/base_map_layers.h"
#include "map/full_screen_navigation_map_screen.h"
#include "map/map_weather_joins.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "platform/map/marker_layer.h"
#include "platform/position/position_capture.h"
#include "platform/position/position_stream.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/position_fixtures.h"
#include "support/scripted_http_server.h"
#include "support/shown_root.h"
#include "support/test_env.h"
#include "weather/tide_panels.h"
#include "weather/tide_service.h"
#include "weather/widgets/weather_marker.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

#include <cmath>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;
using NavQRequest = test::ScriptedHttpServer::Request;
using NavQAnswer = test::ScriptedHttpServer::Answer;

// The places lie far enough apart that a request can be matched to its point by latitude alone.
const GeoPosition kNavQStart{54.32, 10.14};
const GeoPosition kNavQWeatherA{54.40, 10.30};
const GeoPosition kNavQWeatherB{54.45, 10.40};
const GeoPosition kNavQTide{54.50, 10.50};
// A tide point that no other test asks for (tides are kept in the settings between tests).
const GeoPosition kNavQTideFresh{54.62, 10.62};

// Told by the requested variable and not by the path, because sea-state requests share the marine
// path with the tides.
bool navQIsTide(const NavQRequest &request)
{
    return request.target.contains("sea_level_height_msl");
}

QUrlQuery navQQuery(const NavQRequest &request)
{
    // Without a question mark the query is empty, so every later look-up of an item finds it
    // absent.
    const qsizetype mark = request.target.indexOf('?');
    return QUrlQuery(QString::fromLatin1(mark < 0 ? QByteArray() : request.target.mid(mark + 1)));
}

// The latitude a request asks for; NaN without one.
double navQLatitude(const NavQRequest &request)
{
    // NaN compares unequal to every number, so a request without a latitude can never match a
    // point in an equality test.
    const QUrlQuery query = navQQuery(request);
    return query.hasQueryItem(QStringLiteral("latitude")) ? query.queryItemValue(QStringLiteral("latitude")).toDouble()
                                                          : std::nan("");
}

// A request for latitude 0 and longitude 0: what a place without a position would ask for.
bool navQAsksForZeroZero(const NavQRequest &request)
{
    const QUrlQuery query = navQQuery(request);
    return query.hasQueryItem(QStringLiteral("latitude"))
           && query.queryItemValue(QStringLiteral("latitude")).toDouble() == 0.0
           && query.queryItemValue(QStringLiteral("longitude")).toDouble() == 0.0;
}

bool navQIsForecast(const NavQRequest &request)
{
    // Both services are set to the same server address, so only the path tells a forecast from a
    // marine request. Anything outside the marine path counts as a forecast.
    return request.path() != "/v1/marine";
}

QString navQHour(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm"));
}

// A forecast of 3 hours from the current hour, with current conditions (wind 6.5 m/s).
QByteArray navQForecastBody()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Cut down to the full hour: at 14:37 UTC the hours are 14:00, 15:00 and 16:00, so the current
    // hour is the first entry.
    const QDateTime first(now.date(), QTime(now.time().hour(), 0), QTimeZone::utc());
    QJsonArray times;
    QJsonArray wind;
    QJsonArray temperature;
    for (int i = 0; i < 3; ++i) {
        times.append(navQHour(first.addSecs(3600LL * i)));
        wind.append(5.0);
        temperature.append(14.0);
    }
    const QJsonObject hourly{{QStringLiteral("time"), times},
                             {QStringLiteral("wind_speed_10m"), wind},
                             {QStringLiteral("temperature_2m"), temperature}};
    // The current wind of 6.5 differs from the hourly 5.0, so the two sources can be told apart in
    // the body.
    const QJsonObject current{{QStringLiteral("time"), navQHour(first)},
                              {QStringLiteral("wind_speed_10m"), 6.5},
                              {QStringLiteral("wind_direction_10m"), 250},
                              {QStringLiteral("temperature_2m"), 15.5}};
    return QJsonDocument(QJsonObject{{QStringLiteral("hourly"), hourly}, {QStringLiteral("current"), current}})
        .toJson(QJsonDocument::Compact);
}

// A tide curve of eight days from a day ago, hourly.
QByteArray navQTideBody()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Starting a day back puts the current hour at index 24 of 192, with 167 more hours after it,
    // so the curve covers both past and future around now.
    const QDateTime first = QDateTime(now.date(), QTime(now.time().hour(), 0), QTimeZone::utc()).addDays(-1);
    QJsonArray times;
    QJsonArray heights;
    for (int i = 0; i < 24 * 8; ++i) {
        times.append(navQHour(first.addSecs(3600LL * i)));
        // Dividing by 2.0 gives a period of 4π, about 12.6 hours, so the curve has roughly two
        // highs and two lows a day. An integer division would turn it into steps.
        heights.append(std::sin(i / 2.0));
    }
    const QJsonObject hourly{{QStringLiteral("time"), times}, {QStringLiteral("sea_level_height_msl"), heights}};
    return QJsonDocument(QJsonObject{{QStringLiteral("hourly"), hourly}}).toJson(QJsonDocument::Compact);
}

PositionFix navQFix(const GeoPosition &position)
{
    // Only the position and the time are set; the other fields keep the defaults of PositionFix.
    PositionFix fix;
    fix.latitude = position.latitude;
    fix.longitude = position.longitude;
    fix.timestamp = QDateTime::currentDateTime();
    return fix;
}

// `from` moved `meters` to the north.
GeoPosition navQNorth(const GeoPosition &from, double meters)
{
    // Walk along the meridian until the ellipsoid distance reaches the wanted one.
    double low = 0.0;
    // A degree of latitude is about 111 km, so this upper end always overshoots: for 10,000 m it
    // is 0.1 degrees, about 11.1 km. The bisection needs that, since the wanted distance must lie
    // between low and high.
    double high = meters / 100'000.0;
    // Sixty halvings shrink a bracket of 0.1 degrees to below what a double can resolve at these
    // latitudes, so no separate stop condition is needed.
    for (int i = 0; i < 60; ++i) {
        const double middle = (low + high) / 2.0;
        const double d = vincentyDistanceMeters(from, {from.latitude + middle, from.longitude});
        (d < meters ? low : high) = middle;
    }
    // The upper end is the one whose distance is not below the wanted one. Returning low instead
    // could leave a 10,000 m move a hair short of a 10 km threshold.
    return {from.latitude + high, from.longitude};
}

// Fixture that opens the real navigation map against one loopback server playing both the forecast
// and the marine service. SetUp points the settings at the server, installs the map's joins and
// shows a root; a test then calls open() and drives the screen through its state, its marker
// gestures and its position entry point. Tests change the server's behaviour with answerAll and
// switch the sources with weatherOn and tidesOn, also while a screen is open.
class NavigationMapQueries : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // With transitions off, tests need not wait for page animations after a push or pop.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        // The texts are fixed to English because tests compare a message word for word.
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        state.offlineMode = false;
        // No base layers, so the map itself adds no background requests to those the tests count.
        setBaseMapLayersFactory([] {
            return QList<MapLayer *>();
        });
        // Each source is created as a child of the given parent, which owns it, and answers a
        // position request with the start place.
        setPositionSourceFactory([](QObject *parent) -> QGeoPositionInfoSource * {
            auto *source = new test::ScriptedPositionSource(parent);
            source->requestAnswer = test::positionInfoAt(kNavQStart.latitude, kNavQStart.longitude);
            return source;
        });
        // Both addresses lead to the same server, which is why the navQIs helpers have to sort the
        // requests.
        for (const char *key : {"weather.forecastUrl", "weather.marineUrl"}) {
            (void)state.preferences().setString(QString::fromLatin1(key), server.baseUrl().toString());
        }
        // Replaces the 404 handler the server starts with, before anything below can send a
        // request.
        answerAll(0);
        TideService::instance().resetForTests();
        test::runTask(TideService::setMode(TideMode::openMeteo));
        // The joins are cleared before joinNavigationMapQueries fills them; clearing afterwards
        // would throw away what it installed. The two source choices are set after it so that the
        // fixture's flags decide.
        mapWeatherJoins() = MapWeatherJoins();
        navigationMapJoins() = NavigationMapJoins();
        joinNavigationMapQueries();
        // The flag is read at each call and not copied, so a test can switch a source in the
        // middle. The captured fixture pointer is the reason TearDown has to reset the joins.
        mapWeatherJoins().weatherSourceChosen = [this] {
            return weatherOn;
        };
        mapWeatherJoins().tideSourceChosen = [this] {
            return tidesOn;
        };
        cruise.id = QStringLiteral("nav-queries-cruise");
        cruise.name = QStringLiteral("Fjord days");
        cruise.startPlace.location = kNavQStart;
        // Messages from the set-up are dropped, so logged() finds only what the test itself
        // caused.
        state.logger().clearHistory();
        root = test::showRoot(QSize(1000, 760));
    }

    void TearDown() override
    {
        // The root goes first, while the joins its screens may still call are in place. Everything
        // after it undoes process-wide state.
        test::closeRoot(root);
        TideService::instance().resetForTests();
        // These hold lambdas that point at this fixture, which is destroyed after the test; left
        // in place they would dangle.
        mapWeatherJoins() = MapWeatherJoins();
        navigationMapJoins() = NavigationMapJoins();
        setBaseMapLayersFactory({});
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Forecasts and tides answered after `delayMs`, sea state with nothing.
    void answerAll(int delayMs, int forecastStatus = 200, int tideStatus = 200)
    {
        // The values are captured by copy and each call replaces the whole handler, so a test can
        // change delays and statuses between steps. The bodies are built per request and so start
        // from the hour of that request. Any status other than 200 comes with an empty body.
        server.setHandler([delayMs, forecastStatus, tideStatus](const NavQRequest &request) {
            if (navQIsTide(request)) {
                return NavQAnswer{tideStatus, tideStatus == 200 ? navQTideBody() : QByteArray(), {}, delayMs};
            }
            if (navQIsForecast(request)) {
                return NavQAnswer{
                    forecastStatus, forecastStatus == 200 ? navQForecastBody() : QByteArray(), {}, delayMs};
            }
            return NavQAnswer{404, QByteArray(), {}, delayMs};
        });
    }

    // Opens the map for the fixture's cruise and returns the screen, or null after recording a
    // failure. The function returns a value, so it cannot use a gtest ASSERT, which needs a void
    // function; each test therefore asserts the result itself.
    FullScreenNavigationMapScreen *open()
    {
        // The task is started without waiting for its end. The screen is read from the navigator
        // straight away, so it must have been pushed by the time startDetached returns.
        startDetached(openNavigationMap(root.get(), cruise));
        auto *screen = qobject_cast<FullScreenNavigationMapScreen *>(root->navigator()->top());
        EXPECT_NE(screen, nullptr);
        if (screen == nullptr) {
            return nullptr;
        }
        // The first frame's steps (and its tide prefetch of the start place) have run.
        EXPECT_TRUE(waitFor([] {
            return PositionStream::subscriberCount() > 0;
        }));
        // A fixed pause for the opening's own requests, so that most of them fall before the
        // baselines the tests take. It does not prove that the start place's tide has arrived.
        QTest::qWait(200);
        return screen;
    }

    static bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 8s)
    {
        // qWaitFor keeps the event loop running while it polls, which the sockets and timers need
        // to make progress. The result is false when the scaled time passes without the condition
        // holding.
        return QTest::qWaitFor(condition, int(test::scaled(timeout).count()));
    }

    static PlannedRoute route(const QList<GeoPosition> &weather, const QList<GeoPosition> &tides)
    {
        // The two route points are fixed; the weather and tide query points are separate lists, so
        // a case can vary them without changing the route's line.
        PlannedRoute route = PlannedRoute::create(QStringLiteral("nav-queries-cruise"), QStringLiteral("Out"));
        route.points.append(PlannedRoutePoint::create(route.id, kNavQStart, 0));
        route.points.append(PlannedRoutePoint::create(route.id, kNavQTide, 1));
        route.weatherMarkers = weather;
        route.tideMarkers = tides;
        return route;
    }

    static MarkerLayer *layerOf(FullScreenNavigationMapScreen *screen, NavigationMapLayerSlot slot)
    {
        const QList<MapLayer *> layers = screen->slotLayers(slot);
        // Null both for an empty slot and for a first layer of another type, so callers check
        // before they use it.
        return layers.isEmpty() ? nullptr : qobject_cast<MarkerLayer *>(layers.first());
    }

    // Calls the marker's tap handler directly, without a mouse event or hit test. A failed
    // assertion here ends only this helper; the calling test goes on.
    static void tap(FullScreenNavigationMapScreen *screen, NavigationMapLayerSlot slot, int index)
    {
        MarkerLayer *layer = layerOf(screen, slot);
        ASSERT_NE(layer, nullptr);
        ASSERT_LT(index, layer->markers().size());
        layer->markers().at(index).gestures.tap();
    }

    static bool logged(const QString &prefix)
    {
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            // Only the start is compared, because the callers' prefixes end where the variable
            // part of the message begins.
            if (entry.message.startsWith(prefix)) {
                return true;
            }
        }
        return false;
    }

    // Counts over everything since the server started, including the opening's requests. Callers
    // take the count before a step and compare the difference.
    int count(const std::function<bool(const NavQRequest &)> &which) const
    {
        return int(std::count_if(server.requests().cbegin(), server.requests().cend(), which));
    }

    // Declared before root, so it is destroyed after it, and the server outlives the screens that
    // send to it.
    test::ScriptedHttpServer server{[](const NavQRequest &) {
        return NavQAnswer{404, QByteArray(), {}, 0};
    }};
    bool weatherOn = true;
    bool tidesOn = true;
    CruisesData cruise;
    std::unique_ptr<MainApp> root;
};

// The route carries the same points in each case, so only the two flags can change the counts. The
// markers are checked right after the call, without running the event loop, so they must be placed
// before any answer arrives.
TEST_F(NavigationMapQueries, ASourceSwitchedOffBringsNoQueryPointsOfItsKind)
{
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);

    const struct {
        const char *what;
        bool weather;
        bool tides;
        qsizetype weatherPoints;
        qsizetype tidePoints;
    } cases[] = {
        {"both on", true, true, 2, 1},
        {"weather off", false, true, 0, 1},
        {"tides off", true, false, 2, 0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        weatherOn = c.weather;
        tidesOn = c.tides;
        screen->setActivePlannedRoute(route({kNavQWeatherA, kNavQWeatherB}, {kNavQTide}));
        EXPECT_EQ(screen->state().plannedWeatherMarkers.size(), c.weatherPoints);
        EXPECT_EQ(screen->state().plannedTideMarkers.size(), c.tidePoints);
        // New points show as loading until the refresh reaches them.
        for (const PlannedWeatherMarker &marker : screen->state().plannedWeatherMarkers) {
            EXPECT_TRUE(marker.loading);
        }
        // Clearing the route between cases keeps points of one case from being counted in the
        // next.
        screen->setActivePlannedRoute(std::nullopt);
        EXPECT_TRUE(screen->state().plannedWeatherMarkers.isEmpty());
        EXPECT_TRUE(screen->state().plannedTideMarkers.isEmpty());
    }
}

TEST_F(NavigationMapQueries, TheRefreshFetchesOnePointAtATimeWeatherFirst)
{
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    answerAll(60);
    // Requests before this index belong to the opening and are left out of the order below.
    const qsizetype before = server.requests().size();
    screen->setActivePlannedRoute(route({kNavQWeatherA, kNavQWeatherB}, {kNavQTideFresh}));
    // The sizes are tested before first() and at(1), which would be out of range on shorter lists.
    // Both the last weather point and the tide must be filled, whichever comes last.
    ASSERT_TRUE(waitFor([screen] {
        const NavigationMapState &state = screen->state();
        return state.plannedTideMarkers.size() == 1 && state.plannedTideMarkers.first().data.has_value()
               && state.plannedWeatherMarkers.size() == 2 && state.plannedWeatherMarkers.at(1).data.has_value();
    }));
    QStringList order;
    for (qsizetype i = before; i < server.requests().size(); ++i) {
        const NavQRequest &request = server.requests().at(i);
        if (navQIsForecast(request)) {
            // The ampersand matters: 54.40 is sent as latitude=54.4, and without the separator the
            // text would also match the 54.45 of the second point.
            order << (request.target.contains("latitude=54.4&") ? QStringLiteral("wA") : QStringLiteral("wB"));
        } else if (navQIsTide(request) && navQLatitude(request) == kNavQTideFresh.latitude) {
            // Only the route's tide point: the boat's own tide may still be on its way from the opening.
            order << QStringLiteral("t");
        }
    }
    EXPECT_EQ(order, (QStringList{"wA", "wB", "t"}));

    for (const PlannedWeatherMarker &marker : screen->state().plannedWeatherMarkers) {
        EXPECT_FALSE(marker.loading);
        ASSERT_TRUE(marker.data.has_value());
        EXPECT_EQ(weatherMarkerFace(marker.data, false), WeatherMarkerFace::conditions);
    }
    // A filled point's tap shows its panel without asking again.
    const qsizetype asked = server.requests().size();
    // Both the bar and the overlay flag are checked at once, since a filled point has nothing to
    // wait for.
    tap(screen, NavigationMapLayerSlot::weatherQueryMarkers, 0);
    EXPECT_NE(SnackBar::current(screen), nullptr);
    EXPECT_TRUE(screen->state().weatherOverlayShown);
    EXPECT_EQ(server.requests().size(), asked);
}

// Two outcomes share the refresh face but differ underneath. A fetch that runs out of time leaves
// no data, so a tap asks again; a failed answer leaves a record without conditions, so a tap shows
// that record.
TEST_F(NavigationMapQueries, ASlowAnswerLeavesAPointToFetchByTapWhileAnEmptyRecordIsShown)
{
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    tidesOn = false;
    // The bound of 300 ms is well below the 1500 ms delay, so the fetch ends by its time limit and
    // not by an answer.
    screen->setWeatherFetchBoundForTests(300ms);
    answerAll(1500);
    screen->setActivePlannedRoute(route({kNavQWeatherA}, {}));
    ASSERT_TRUE(waitFor([screen] {
        const PlannedWeatherMarker &marker = screen->state().plannedWeatherMarkers.first();
        return !marker.loading;
    }));
    const PlannedWeatherMarker slow = screen->state().plannedWeatherMarkers.first();
    EXPECT_FALSE(slow.data.has_value());
    EXPECT_EQ(weatherMarkerFace(slow.data, slow.loading), WeatherMarkerFace::fetchable);
    EXPECT_TRUE(logged(QStringLiteral("NavigationMap - planned weather fetch: ")));

    // A tap fetches it and shows its panel.
    answerAll(0);
    // Any bar still open is removed, so the one found after the tap must come from the tap.
    SnackBar::hideCurrent(screen);
    tap(screen, NavigationMapLayerSlot::weatherQueryMarkers, 0);
    ASSERT_TRUE(waitFor([screen] {
        return screen->state().plannedWeatherMarkers.first().data.has_value();
    }));
    EXPECT_TRUE(waitFor([screen] {
        return SnackBar::current(screen) != nullptr && screen->state().weatherOverlayShown;
    }));

    // The service unreachable: the empty record keeps the refresh box, and a tap shows it without asking.
    answerAll(0, 500);
    // The forecast now fails with status 500 at once, within the 300 ms bound, so this exercises a
    // failed answer and not a timeout. The new route replaces the earlier point.
    screen->setActivePlannedRoute(route({kNavQWeatherB}, {}));
    ASSERT_TRUE(waitFor([screen] {
        const PlannedWeatherMarker &marker = screen->state().plannedWeatherMarkers.first();
        return !marker.loading && marker.data.has_value();
    }));
    const PlannedWeatherMarker empty = screen->state().plannedWeatherMarkers.first();
    EXPECT_EQ(weatherMarkerFace(empty.data, empty.loading), WeatherMarkerFace::fetchable);
    SnackBar::hideCurrent(screen);
    const qsizetype asked = server.requests().size();
    tap(screen, NavigationMapLayerSlot::weatherQueryMarkers, 0);
    EXPECT_NE(SnackBar::current(screen), nullptr);
    EXPECT_EQ(server.requests().size(), asked);
}

// Follows tapped points through their life: one fetch at a time, the marker as a switch for the
// panel, a failed fetch that takes its point away, and removal by long press.
TEST_F(NavigationMapQueries, TappedPointsOneAtATimeTheirPanelToggledAndRemoved)
{
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    // The delay keeps the first fetch running while the second is tried.
    answerAll(400);
    startDetached(screen->weatherFetch(kNavQWeatherA));
    startDetached(screen->weatherFetch(kNavQWeatherB)); // ignored: the first still runs
    // The point appears as soon as the fetch starts, before its answer; the ignored second call
    // must not add one.
    EXPECT_EQ(screen->state().tappedWeatherPoints.size(), 1);
    ASSERT_TRUE(waitFor([screen] {
        return !screen->state().weatherFetchBusy;
    }));
    ASSERT_EQ(screen->state().tappedWeatherPoints.size(), 1);
    EXPECT_TRUE(screen->state().tappedWeatherPoints.first().weather.has_value());
    EXPECT_TRUE(screen->state().weatherOverlayShown);

    // Its marker hides the open panel, then shows it again.
    tap(screen, NavigationMapLayerSlot::tappedWeatherPoints, 0);
    EXPECT_FALSE(screen->state().weatherOverlayShown);
    tap(screen, NavigationMapLayerSlot::tappedWeatherPoints, 0);
    EXPECT_TRUE(screen->state().weatherOverlayShown);
    EXPECT_NE(SnackBar::current(screen), nullptr);

    // A fetch slower than the bound loses its point and is logged.
    screen->setWeatherFetchBoundForTests(200ms);
    answerAll(1500);
    startDetached(screen->weatherFetch(kNavQWeatherB));
    // The new point stands beside the first one while its fetch runs; the count falling back to 1
    // below shows that the timeout removed the new point only.
    EXPECT_EQ(screen->state().tappedWeatherPoints.size(), 2);
    ASSERT_TRUE(waitFor([screen] {
        return !screen->state().weatherFetchBusy;
    }));
    EXPECT_EQ(screen->state().tappedWeatherPoints.size(), 1);
    EXPECT_TRUE(logged(QStringLiteral("NavigationMap - weather fetch: ")));

    // A long press removes the point.
    MarkerLayer *layer = layerOf(screen, NavigationMapLayerSlot::tappedWeatherPoints);
    ASSERT_NE(layer, nullptr);
    // Removing the point also closes the panel that was showing its weather.
    layer->markers().first().gestures.longPressStart(QPointF());
    EXPECT_TRUE(screen->state().tappedWeatherPoints.isEmpty());
    EXPECT_FALSE(screen->state().weatherOverlayShown);
}

// Removing A while B is being fetched moves B from index 1 to index 0. A fetch that remembered the
// index would then write to, or remove, the wrong entry, so both the answer and the timeout have
// to find B again in the changed list.
TEST_F(NavigationMapQueries, ATappedPointsAnswerFindsItsPointAfterAnEarlierOneWasRemoved)
{
    const struct {
        const char *name;
        bool answered; // the forecast comes, else the fetch runs out of time
        // The long bound is scaled so that a slow machine does not time out in the case that
        // expects an answer.
        std::chrono::milliseconds bound;
    } cases[] = {
        {"the forecast comes", true, test::scaled(20s)},
        {"the fetch runs out of time", false, 300ms},
    };

    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    // Forecasts are held back until released; the rest is answered at once.
    server.setHandler([](const NavQRequest &request) {
        if (navQIsTide(request)) {
            return NavQAnswer{200, navQTideBody(), {}, 0};
        }
        if (!navQIsForecast(request)) {
            return NavQAnswer{404, QByteArray(), {}, 0};
        }
        NavQAnswer forecast{200, navQForecastBody(), {}, 0};
        // A held answer stays on the server until releaseHeld, which gives the test full control
        // over when the removal happens relative to the answer.
        forecast.held = true;
        return forecast;
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen->setWeatherFetchBoundForTests(c.bound);
        // Places A without a fetch, so the only forecast on its way is the one for B.
        screen->setTappedWeatherPointsForTests({kNavQWeatherA});
        startDetached(screen->weatherFetch(kNavQWeatherB));
        ASSERT_EQ(screen->state().tappedWeatherPoints.size(), 2);
        // The earlier point goes while the forecast is on its way.
        MarkerLayer *layer = layerOf(screen, NavigationMapLayerSlot::tappedWeatherPoints);
        ASSERT_NE(layer, nullptr);
        layer->markers().first().gestures.longPressStart(QPointF());
        if (c.answered) {
            // Releasing is only useful once the request has reached the server, so the test waits
            // until exactly one answer is held.
            ASSERT_TRUE(waitFor([this] {
                return server.heldCount() == 1;
            }));
            server.releaseHeld();
        }
        ASSERT_TRUE(waitFor([screen] {
            return !screen->state().weatherFetchBusy;
        }));
        const QList<TappedWeatherPoint> &points = screen->state().tappedWeatherPoints;
        if (c.answered) {
            ASSERT_EQ(points.size(), 1);
            EXPECT_EQ(points.first().position, kNavQWeatherB);
            EXPECT_TRUE(points.first().weather.has_value());
            EXPECT_TRUE(screen->state().weatherOverlayShown);
        } else {
            EXPECT_TRUE(points.isEmpty());
        }
        // In the timeout case the forecast may still be held here; letting it go leaves nothing
        // behind for what follows.
        server.releaseHeld();
    }
}

// The tide is tied to the place it was fetched for, and a fix asks for a new one only from 10 km
// away. The two cases sit on either side of that limit: 9,900 m brings no request, 10,000 m brings
// one.
TEST_F(NavigationMapQueries, TheTideFollowsTheBoatAfterTenKilometres)
{
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    screen->_onPosition(navQFix(kNavQStart), false);
    test::runTask(screen->_toggleTides());
    ASSERT_TRUE(screen->state().tideData.has_value());
    ASSERT_EQ(screen->state().tidePosition, kNavQStart);

    const struct {
        const char *what;
        double meters;
        int requests;
    } cases[] = {
        {"9.9 km", 9'900.0, 0},
        {"10 km", 10'000.0, 1},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TideService::instance().resetForTests();
        const int before = count(navQIsTide);
        screen->_onPosition(navQFix(navQNorth(kNavQStart, c.meters)), false);
        // The absence of a request has no event to wait for, so a fixed pause is used for both
        // cases.
        QTest::qWait(300);
        EXPECT_EQ(count(navQIsTide) - before, c.requests);
        // Returning to the start makes the next case measure its distance from there again.
        screen->_onPosition(navQFix(kNavQStart), false);
        QTest::qWait(300);
        // Back at the start: asked again only when the tide had moved with the boat.
    }
}

// Compares the two ways a missing tide is handled. Switching the tides on by the toggle ends with
// a message and the tides off; a fix that arrives while they are on just tries again and leaves
// them on.
TEST_F(NavigationMapQueries, WithoutATideEveryFixAsksAgainOneAtATime)
{
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    // A place the tide prefetch of the opening did not fill.
    answerAll(200, 200, 500);
    screen->_onPosition(navQFix(kNavQTide), false);
    // Not awaited, because the panel has to be seen while the answer is still 200 ms away.
    startDetached(screen->_toggleTides());
    // The panel spins while the tide is asked for, then the tides go off again with the message.
    ASSERT_TRUE(waitFor([screen] {
        return screen->findChild<TidePanel *>() != nullptr;
    }));
    EXPECT_FALSE(screen->findChild<TidePanel *>()->tide().has_value());
    ASSERT_TRUE(waitFor([screen] {
        return !screen->state().tidesShown;
    }));
    const auto *bar = SnackBar::current(screen);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), QStringLiteral("No tide data for this position"));

    // Switched on again without a message path: each fix asks while no tide came, never two at once.
    answerAll(300, 200, 500);
    // Set directly in the state, since the toggle would run into the failing look-up and switch
    // the tides off again.
    screen->logbookState().tidesShown = true;
    const int before = count(navQIsTide);
    screen->_onPosition(navQFix(kNavQTide), false);
    screen->_onPosition(navQFix(kNavQTide), false); // while the first runs: nothing
    ASSERT_TRUE(waitFor([screen] {
        return !screen->state().tideLoading;
    }));
    screen->_onPosition(navQFix(kNavQTide), false);
    ASSERT_TRUE(waitFor([screen] {
        return !screen->state().tideLoading;
    }));
    // Three fixes give two requests: the first asks, the second finds the look-up running and is
    // dropped, and the third asks again because still no tide came.
    EXPECT_EQ(count(navQIsTide) - before, 2);
    EXPECT_TRUE(screen->state().tidesShown);
    EXPECT_FALSE(screen->state().tideData.has_value());
}

// The place is chosen in the order start place, then last read position, then none. Without any,
// the camera stands at 0, 0, but that is only a fallback and must not be taken for a place to ask
// the tide for, even if a tide for it is cached.
TEST_F(NavigationMapQueries, WithoutAPositionTheMapStandsOnTheBestKnownPlaceAndAsksNoTideForZeroZero)
{
    // No fix comes: there is no position source.
    setPositionSourceFactory([](QObject *) -> QGeoPositionInfoSource * {
        return nullptr;
    });

    const struct {
        const char *what;
        bool zeroZeroCached; // a fresh tide of 0, 0 waits in the cache, as an earlier look-up left it
        GeoPosition start;
        GeoPosition lastRead;
        std::optional<GeoPosition> place;
    } cases[] = {
        {"nothing known", false, {}, {}, std::nullopt},
        {"nothing known, a tide of 0, 0 cached", true, {}, {}, std::nullopt},
        {"the position read at start-up", true, {}, kNavQWeatherA, kNavQWeatherA},
        {"the start place first", true, kNavQStart, kNavQWeatherA, kNavQStart},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.zeroZeroCached) {
            std::optional<TideData> cached;
            // The result goes through a pointer parameter and not a capture: a coroutine copies
            // its parameters into its frame, while captures live in the lambda object, which may
            // be gone when the coroutine resumes.
            test::runTask([](std::optional<TideData> *out) -> QCoro::Task<> {
                *out = co_await TideService::instance().getTide(GeoPosition{});
            }(&cached));
            ASSERT_TRUE(cached.has_value());
            TideService::instance().resetForTests();
        }
        // Taken after the cache was filled, so that look-up's own request for 0, 0 is not counted.
        const int asked = count(navQAsksForZeroZero);
        cruise.startPlace.location = c.start;
        AppState::instance().lastPosition = c.lastRead;
        FullScreenNavigationMapScreen *screen = open();
        ASSERT_NE(screen, nullptr);
        // Precondition of every case: a fix would give the map a place of its own and hide the
        // fallback.
        ASSERT_FALSE(screen->state().lastFix.has_value());
        const GeoPosition centre = c.place.value_or(GeoPosition{});
        EXPECT_NEAR(screen->map()->camera().center.latitude, centre.latitude, 1e-9);
        EXPECT_NEAR(screen->map()->camera().center.longitude, centre.longitude, 1e-9);

        test::runTask(screen->_toggleTides());
        // Both sides are optionals, so without a known place this checks that no tide position was
        // set.
        EXPECT_EQ(screen->state().tidePosition, c.place);
        EXPECT_EQ(screen->state().tideData.has_value(), c.place.has_value());
        EXPECT_EQ(screen->state().tidesShown, c.place.has_value());
        if (!c.place) {
            const auto *bar = SnackBar::current(screen);
            // A missing bar becomes an empty text, so the comparison fails with a readable message
            // instead of dereferencing null.
            EXPECT_EQ(bar != nullptr ? bar->text() : QString(), QStringLiteral("No tide data for this position"));
        }
        EXPECT_EQ(count(navQAsksForZeroZero), asked);
        // Each case opens its own screen, so this one is taken off, and the event loop runs once
        // for what the pop has queued.
        root->navigator()->pop();
        QTest::qWait(0);
    }
    // The last position lives in the application-wide state and would otherwise carry over into
    // later tests.
    AppState::instance().lastPosition = {};
}

} // namespace
} // namespace velmar
