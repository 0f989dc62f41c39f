// Gallery pictures of the navigation map's planned routes: the active route with its flags (one linked to a
// harbour), the next waypoint and its weather query points in all three faces and tide query points, two
// switched-on routes as dashed lines with labels, the tide panel; and the route picker.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "gallery.h"
#include "logbook/engine_hours_service.h"
#include "map/base_map_layers.h"
#include "map/full_screen_navigation_map_screen.h"
#include "map/map_weather_joins.h"
#include "platform/async/async.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/position/position_capture.h"
#include "platform/position/position_stream.h"
#include "weather/tide_data.h"
#include "weather/tide_panels.h"

#include <QGeoPositionInfoSource>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <cmath>
#include <numbers>

namespace velmar::gallery
{
namespace
{

// Both entries share one setup, which puts a fixed position source, a chart factory and weather
// joins in place, builds the screen, waits for the position stream to gain a subscriber and then
// writes routes, markers and tide straight into the screen's state. The chart factory, the joins
// and the offline flag outlive the screen, so each entry has to call navPlanDone after
// navPlanScreen, or they would carry over into the next picture. The two constants are the boat's
// place and the origin of the offsets.
constexpr double kNavPlanLat = 43.7050;
constexpr double kNavPlanLng = 15.7300;

// The boat on the first leg of the active route, standing.
class NavPlanSource : public QGeoPositionInfoSource
{
public:
    explicit NavPlanSource(QObject *parent)
        : QGeoPositionInfoSource(parent)
    {
    }

    QGeoPositionInfo lastKnownPosition(bool = false) const override { return fix(); }

    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }

    int minimumUpdateInterval() const override { return 1000; }

    Error error() const override { return NoError; }

    // One start brings one fix. Nothing repeats, which is why stopUpdates has nothing to do.
    void startUpdates() override { deliverSoon(); }

    void stopUpdates() override {}

    void requestUpdate(int = 0) override { deliverSoon(); }

private:
    // Carries no speed or direction attribute, only the place. The time is taken anew on each
    // call, so the fix is never old.
    static QGeoPositionInfo fix()
    {
        return QGeoPositionInfo(QGeoCoordinate(kNavPlanLat, kNavPlanLng), QDateTime::currentDateTimeUtc());
    }

    void deliverSoon()
    {
        // The zero timer puts the signal off until the event loop runs, so the caller has returned
        // from startUpdates or requestUpdate by then. With `this` as context, the shot is dropped
        // if the source is destroyed first.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT positionUpdated(fix());
        });
    }
};

// The offsets are degrees, not metres: 0.01 north is 0.6 nautical miles, while 0.01 east is only
// about 0.43 at this latitude.
GeoPosition navPlanAt(double north, double east)
{
    return {kNavPlanLat + north, kNavPlanLng + east};
}

// Each point stores the leg that leads to it, so the first one gets 0.0 and is never compared with
// a point before it.
PlannedRoute navPlanRoute(const QString &id, const QString &name, const QList<GeoPosition> &points)
{
    PlannedRoute route;
    route.id = id;
    route.name = name;
    for (int i = 0; i < points.size(); ++i) {
        PlannedRoutePoint point = PlannedRoutePoint::create(id, points.at(i), i);
        point.distanceNmFromPrevious = i == 0 ? 0.0 : legDistanceNm(points.at(i - 1), points.at(i));
        route.points.append(point);
    }
    return route;
}

TideData navPlanTide(GeoPosition position)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The series starts on a full UTC hour one day back: at 14:25 the first sample is yesterday's
    // 14:00. Its 192 hourly samples end 167 hours after the current full hour, so the present lies
    // well inside the curve.
    const QDateTime start = QDateTime(now.date(), QTime(now.time().hour(), 0), QTimeZone::utc()).addDays(-1);
    QList<TideSample> samples;
    for (int i = 0; i < 8 * 24; ++i) {
        // A cosine with a period of 12.42 hours that swings between -0.43 and 0.67. Sample 0 is a
        // high at 0.67, and sample 6 is close to the low, at about -0.43.
        samples.append({start.addSecs(qint64(i) * 3600), 0.12 + 0.55 * std::cos(2.0 * std::numbers::pi * i / 12.42)});
    }
    return makeTideData(position, QDateTime::currentDateTime(), samples, QString::fromLatin1(kTideSourceOpenMeteo));
}

// Only wind and temperature differ between calls. The one hour serves both as the current weather
// and as the whole forecast.
WeatherData navPlanWeather(double windMs, double temperature)
{
    WeatherHour hour;
    hour.time = QDateTime::currentDateTimeUtc();
    hour.windSpeed10m = windMs;
    hour.windDirection10m = 240.0;
    hour.temperature2m = temperature;
    hour.waveHeight = 0.6;
    WeatherData data;
    data.state = ModelState::filled;
    data.fetchedAt = hour.time;
    data.currentWeather = hour;
    data.hourlyForecast = {hour};
    return data;
}

FullScreenNavigationMapScreen *navPlanScreen(QWidget *root)
{
    // This and the settings that follow come before the screen is constructed, so they are in
    // place from its first moment.
    setPositionSourceFactory([](QObject *parent) -> QGeoPositionInfoSource * {
        return new NavPlanSource(parent);
    });
    EngineHoursService::instance().resetForTests();
    AppState::instance().offlineMode = true;
    mapWeatherJoins().tideSourceChosen = [] {
        return true;
    };
    mapWeatherJoins().createTidePanel = [](QWidget *parent) -> QWidget * {
        return buildTidePanel(std::nullopt, parent);
    };
    CruisesData cruise;
    cruise.id = QStringLiteral("gallery-navigation-planned");
    cruise.name = QStringLiteral("Kornati week");
    cruise.startPlace.location = {kNavPlanLat, kNavPlanLng};
    setBaseMapLayersFactory(&galleryChartLayers);
    auto *screen = new FullScreenNavigationMapScreen(cruise);
    showPage(root, screen);
    QTest::qWaitFor([] {
        return PositionStream::subscriberCount() > 0;
    });
    // The source sends its fix through a timer, so the event loop has to go on running after the
    // subscription.
    QTest::qWait(300);

    // The boat is at offset 0, 0, about four sevenths along the first leg and just 0.0003° east of
    // it.
    PlannedRoute active = navPlanRoute(
        QStringLiteral("active"),
        QStringLiteral("Kornati loop"),
        {navPlanAt(-0.004, -0.006), navPlanAt(0.003, 0.004), navPlanAt(0.010, 0.006), navPlanAt(0.016, 0.012)});
    // Has to come before the route is copied into the state below, or the copies would lack the
    // harbour.
    active.points.last().maritimeLocationId = QStringLiteral("gallery-harbour");
    const PlannedRoute north =
        navPlanRoute(QStringLiteral("north"),
                     QStringLiteral("North passage"),
                     {navPlanAt(0.006, -0.012), navPlanAt(0.012, -0.006), navPlanAt(0.018, -0.001)});
    const PlannedRoute south =
        navPlanRoute(QString(QStringLiteral("south")), QString(), {navPlanAt(-0.010, 0.002), navPlanAt(-0.006, 0.012)});

    // A reference, so the writes below land in the screen itself. logbookRebuild follows the last
    // of them and so works on the complete set.
    NavigationMapState &state = screen->logbookState();
    state.plannedRoutes = {active, north, south};
    state.plannedRoutesLoaded = true;
    state.activePlannedRoute = active;
    state.visiblePlannedRouteIds = {QStringLiteral("north"), QStringLiteral("south")};
    // Three cases: weather present, the flag set without weather, and neither of the two.
    state.plannedWeatherMarkers = {
        {false, navPlanAt(0.001, 0.010), navPlanWeather(7.5, 19.0)},
        {true, navPlanAt(0.008, 0.013), std::nullopt},
        {false, navPlanAt(0.013, 0.002), std::nullopt},
    };
    state.plannedTideMarkers = {
        {false, navPlanAt(-0.002, 0.004), navPlanTide(navPlanAt(-0.002, 0.004))},
    };
    state.tidesShown = true;
    state.tideData = navPlanTide({kNavPlanLat, kNavPlanLng});
    state.tidePosition = GeoPosition{kNavPlanLat, kNavPlanLng};
    screen->logbookRebuild();
    // Stand back far enough to see the whole route: the user moved the map.
    screen->_onCameraChanged(screen->map()->camera(), true);
    // The routes reach from 0.010 south to 0.018 north of the boat, so the centre is moved north
    // towards their middle.
    screen->map()->jumpTo({kNavPlanLat + 0.005, kNavPlanLng + 0.002}, 13.6);
    return screen;
}

// The maps settle first, while the chart factory and the joins are still in place; only then are
// the defaults put back.
void navPlanDone(QWidget *root)
{
    settleMaps(root);
    setBaseMapLayersFactory({});
    mapWeatherJoins() = MapWeatherJoins::defaults();
    AppState::instance().offlineMode = false;
}

VELMAR_GALLERY_ENTRY("navigation-map-planned-routes", [](QWidget *root) -> QWidget * {
    navPlanScreen(root);
    navPlanDone(root);
    return root;
});

VELMAR_GALLERY_ENTRY("navigation-map-planned-route-picker", [](QWidget *root) -> QWidget * {
    FullScreenNavigationMapScreen *screen = navPlanScreen(root);
    startDetached(screen->plannedRoutePicker());
    QTest::qWaitFor([] {
        return !openDialogs().isEmpty();
    });
    // Runs with the picker still open and before the result is chosen, so the settings are put
    // back even if no dialog came up.
    navPlanDone(root);
    return openDialogs().isEmpty() ? root : openDialogs().last();
});

} // namespace
} // namespace velmar::gallery
