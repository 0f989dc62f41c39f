// Gallery pictures of the day map card of a logbook entry: a sailing day with two routes and weather along
// the first, and two days at anchor.
#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/page_background.h"
#include "gallery.h"
#include "logbook/day_map_card.h"
#include "logbook/logbook_route_overlays.h"
#include "map/base_map_layers.h"

#include <QDateTime>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace velmar::gallery
{
namespace
{

constexpr QByteArrayView kDayMapSampleWeather = R"({"hourly":{"time":["2025-06-14T10:00"],"temperature_2m":[24.1]}})";

// A route through `waypoints`, `perLeg` points on each leg with a gentle sideways swing, timed evenly from
// `start` over `hours`; every `weatherEvery`-th point (0: none) carries weather.
RoutePolyline dayMapSampleRoute(const QString &id,
                                const QList<GeoPosition> &waypoints,
                                const QDateTime &start,
                                double hours,
                                int perLeg,
                                int weatherEvery,
                                RouteType type = RouteType::sailing)
{
    RoutePolyline route;
    route.polylineId = id;
    route.routeType = type;
    QList<GeoPosition> positions;
    for (int leg = 0; leg + 1 < waypoints.size(); ++leg) {
        const GeoPosition from = waypoints[leg];
        const GeoPosition to = waypoints[leg + 1];
        for (int i = 0; i < perLeg; ++i) {
            const double t = double(i) / perLeg;
            const double swing = 0.0015 * std::sin(t * std::numbers::pi * 3.0);
            positions.append({from.latitude + (to.latitude - from.latitude) * t + swing,
                              from.longitude + (to.longitude - from.longitude) * t - swing});
        }
    }
    positions.append(waypoints.last());
    const qint64 span = qint64(hours * 3600.0 * 1000.0);
    for (int i = 0; i < positions.size(); ++i) {
        TrackPoint point;
        point.position = positions[i];
        const QDateTime time = start.addMSecs(span * i / (positions.size() - 1));
        point.time = RouteDateTime::fromDateTime(time.toUTC());
        if (weatherEvery > 0 && i % weatherEvery == 0 && i != 0 && i + 1 != positions.size()) {
            point.weather = kDayMapSampleWeather.toByteArray();
        }
        route.points.append(point);
    }
    route.start = *route.points.first().time;
    route.end = *route.points.last().time;
    return route;
}

// Circles of an anchored boat swinging round its anchor with the wind, about 35 m out; `veer` turns the wind
// (radians, clockwise) and with it where the night starts and ends.
RoutePolyline
dayMapSampleSwing(const QString &id, const GeoPosition &anchor, const QDateTime &start, double hours, double veer = 0.0)
{
    RoutePolyline route;
    route.polylineId = id;
    route.routeType = RouteType::anchorSwing;
    constexpr int count = 240;
    const double metresPerDegreeLatitude = 111'320.0;
    const double metresPerDegreeLongitude =
        metresPerDegreeLatitude * std::cos(anchor.latitude * std::numbers::pi / 180);
    for (int i = 0; i < count; ++i) {
        const double angle = 2.3 + veer + 1.4 * std::sin(i * 0.09) + 0.4 * std::sin(i * 0.53);
        const double radius = 30.0 + 6.0 * std::sin(i * 0.31);
        TrackPoint point;
        point.position = {anchor.latitude + radius * std::cos(angle) / metresPerDegreeLatitude,
                          anchor.longitude + radius * std::sin(angle) / metresPerDegreeLongitude};
        point.time = RouteDateTime::fromDateTime(start.addSecs(qint64(hours * 3600 * i / (count - 1))).toUTC());
        route.points.append(point);
    }
    route.start = *route.points.first().time;
    route.end = *route.points.last().time;
    return route;
}

QWidget *dayMapSamplePage(const QList<RoutePolyline> &routes)
{
    auto *page = new PageBackground();
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new AppBar(page);
    bar->setTitle(AppState::instance().texts.logbook);
    layout->addWidget(bar);

    auto *frame = new QWidget(page);
    frame->setObjectName(QStringLiteral("dayMapSampleFrame"));
    frame->setStyleSheet(QStringLiteral("QWidget#dayMapSampleFrame { background: %1; border-radius: 10px; }")
                             .arg(themeSurfaceColor().name()));
    auto *inside = new QVBoxLayout(frame);
    inside->setContentsMargins(12, 12, 12, 12);
    // The charts under the routes come from generated tiles, as the gallery asks no tile service.
    setBaseMapLayersFactory(&galleryChartLayers);
    auto *card = new DayMapCard(frame);
    setBaseMapLayersFactory({});
    card->setOverlays(buildRouteOverlays(routes, themeSurfaceColor()));
    inside->addWidget(card);

    auto *body = new QVBoxLayout();
    body->setContentsMargins(8, 8, 8, 8);
    body->addWidget(frame);
    body->addStretch(1);
    layout->addLayout(body, 1);
    return page;
}

// Vodice to Žut by the morning, on to Kornat in the afternoon; weather was fetched for the morning route.
VELMAR_GALLERY_ENTRY("day-map-sailing", [](QWidget *root) -> QWidget * {
    const QDate day(2025, 6, 14);
    const QList<RoutePolyline> routes{
        dayMapSampleRoute(QStringLiteral("gallery-morning"),
                          {{43.7585, 15.7745}, {43.7350, 15.7600}, {43.7010, 15.6930}, {43.6530, 15.6550}},
                          QDateTime(day, QTime(9, 10)),
                          3.2,
                          40,
                          24),
        dayMapSampleRoute(QStringLiteral("gallery-afternoon"),
                          {{43.6530, 15.6550}, {43.6380, 15.6900}, {43.6050, 15.7520}, {43.5900, 15.8010}},
                          QDateTime(day, QTime(14, 5)),
                          2.6,
                          40,
                          0),
    };
    return settleMaps(showPage(root, dayMapSamplePage(routes)));
});

// A day at anchor in a bay: only the boat's swing round its anchor.
VELMAR_GALLERY_ENTRY("day-map-anchor-swing", [](QWidget *root) -> QWidget * {
    const QDate day(2025, 6, 15);
    const QList<RoutePolyline> routes{
        dayMapSampleSwing(QStringLiteral("gallery-swing"), {43.6195, 15.7140}, QDateTime(day, QTime(0, 30)), 9.5),
    };
    return settleMaps(showPage(root, dayMapSamplePage(routes)));
});

// Another night at anchor, the wind having turned so that it ends north of where it started: the start card
// hangs below its point and the end card stands above.
VELMAR_GALLERY_ENTRY("day-map-anchor-swing-north", [](QWidget *root) -> QWidget * {
    const QDate day(2025, 6, 16);
    const QList<RoutePolyline> routes{
        dayMapSampleSwing(
            QStringLiteral("gallery-swing-north"), {43.6195, 15.7140}, QDateTime(day, QTime(0, 30)), 9.5, 1.6),
    };
    return settleMaps(showPage(root, dayMapSamplePage(routes)));
});

} // namespace
} // namespace velmar::gallery
