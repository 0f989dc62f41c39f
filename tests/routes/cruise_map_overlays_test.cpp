/*
 * Checks the markers and lines laid over the cruise map for planned routes and for weather along
 * recorded routes. Small builders make the routes, the functions under test turn them into lines
 * and markers, and the results are compared by key, position and order. Taps are run by calling a
 * marker's callback directly, and looks are checked by painting a marker into an image and
 * sampling pixels. No map widget is involved, so the tests need neither a screen nor a backend.
 */
#include "routes/cruise_map_overlays.h"

#include "app/app_colors.h"
#include "utils/color_utils.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cstdlib>

namespace velmar
{
namespace
{

// The id doubles as the name and as the prefix of the waypoint ids.
PlannedRoute overlaysPlannedRoute(const QString &id, const QList<GeoPosition> &waypoints)
{
    PlannedRoute route;
    route.id = id;
    route.name = id;
    for (const GeoPosition &position : waypoints) {
        PlannedRoutePoint point;
        // The size is read before the append, so it is the new waypoint's own index: "north" gets
        // north0, north1 and north2.
        point.id = id + QString::number(route.points.size());
        point.plannedRouteId = id;
        point.sequenceIndex = int(route.points.size());
        point.position = position;
        route.points.append(point);
    }
    return route;
}

// Converts to the map's coordinate type, so that a line's points can be compared as a whole list.
QList<LatLng> overlaysLatLngs(const QList<GeoPosition> &positions)
{
    QList<LatLng> points;
    for (const GeoPosition &position : positions) {
        points.append({position.latitude, position.longitude});
    }
    return points;
}

// Paints the marker alone at its own size on a transparent ground, so every pixel that is not
// transparent comes from the marker itself.
QImage overlaysRender(const MapMarker &marker)
{
    QImage image(marker.size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    marker.paint(painter, marker.size, 0);
    // Painting has to end before the image is returned, as a painter must not outlive its use of
    // the device.
    painter.end();
    return image;
}

// Within a few steps of antialiasing on each channel.
bool overlaysNear(const QColor &a, const QColor &b)
{
    constexpr int kTolerance = 24;
    return std::abs(a.red() - b.red()) <= kTolerance && std::abs(a.green() - b.green()) <= kTolerance
           && std::abs(a.blue() - b.blue()) <= kTolerance && std::abs(a.alpha() - b.alpha()) <= kTolerance;
}

// Three, two and one waypoints: the last lies just below the two that a line needs.
const QList<GeoPosition> kOverlaysNorth{{54.0, 10.0}, {54.2, 10.1}, {54.4, 10.0}};
const QList<GeoPosition> kOverlaysSouth{{53.0, 11.0}, {52.8, 11.2}};
const QList<GeoPosition> kOverlaysSingle{{55.0, 12.0}};

TEST(CruiseMapPlannedOverlays, OnlySwitchedOnRoutesOfTwoOrMoreWaypointsAreDrawnInListOrder)
{
    const QList<PlannedRoute> planned{
        overlaysPlannedRoute(QStringLiteral("north"), kOverlaysNorth),
        overlaysPlannedRoute(QStringLiteral("single"), kOverlaysSingle),
        overlaysPlannedRoute(QStringLiteral("south"), kOverlaysSouth),
    };
    const QColor base(0xFF1565C0);

    // The shown ids are a set and carry no order, so the expected order can only come from the
    // list of planned routes. In the "all" case south is named first, yet north is drawn first.
    const struct {
        const char *name;
        QSet<QString> shown;
        QList<QList<GeoPosition>> lines;
        QStringList flagKeys;
    } cases[] = {
        {"none switched on", {}, {}, {}},
        {"a route of one waypoint: neither line nor flags", {"single"}, {}, {}},
        {"all: in the routes' order, start before end",
         {"south", "single", "north"},
         {kOverlaysNorth, kOverlaysSouth},
         {"plannedStart_north", "plannedEnd_north", "plannedStart_south", "plannedEnd_south"}},
        {"an id of no loaded route", {"gone", "south"}, {kOverlaysSouth}, {"plannedStart_south", "plannedEnd_south"}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MapPolyline> lines = plannedRouteLines(planned, c.shown, base);
        // Stops here on a mismatch, because the loop below reads both lists with the same index.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            const MapPolyline &line = lines.at(i);
            EXPECT_EQ(line.points, overlaysLatLngs(c.lines.at(i)));
            EXPECT_EQ(line.color, colorVariantByIndex(base, 0)) << "the first recorded route's colour";
            EXPECT_EQ(line.width, 4.0);
            EXPECT_EQ(line.dashes, (MapDashPattern{12.0, 8.0}));
            EXPECT_TRUE(line.stretchDashes);
        }
        QStringList keys;
        // The flags are built with an empty tap handler, as only their keys matter here.
        for (const MapMarker &flag : plannedRouteFlags(planned, c.shown, {})) {
            keys << flag.key;
        }
        EXPECT_EQ(keys, c.flagKeys);
    }
}

TEST(CruiseMapPlannedOverlays, FlagsStandOnTheEndsAndOpenTheLinkedPlaceOnly)
{
    PlannedRoute route = overlaysPlannedRoute(QStringLiteral("north"), kOverlaysNorth);
    // Only the last waypoint is linked to a place, so the start flag serves as the unlinked
    // counterpart.
    route.points.last().maritimeLocationId = QStringLiteral("harbour-7");
    QStringList opened;
    const QList<MapMarker> flags =
        plannedRouteFlags({route}, {QStringLiteral("north")}, [&opened](const PlannedRoutePoint &waypoint) {
            opened << waypoint.maritimeLocationId;
        });
    ASSERT_EQ(flags.size(), 2);
    const MapMarker &start = flags.at(0);
    const MapMarker &end = flags.at(1);
    EXPECT_EQ(start.position, (LatLng{54.0, 10.0}));
    EXPECT_EQ(end.position, (LatLng{54.4, 10.0}));
    for (const MapMarker &flag : flags) {
        EXPECT_EQ(flag.size, QSizeF(44.0, 44.0));
        EXPECT_EQ(flag.alignment, MapMarkerAlignment::center);
        // Checked before the call, because an empty callback must not be invoked.
        ASSERT_TRUE(flag.gestures.tap) << "the flag takes its taps, linked or not";
        flag.gestures.tap();
    }
    // Both flags were tapped but one id arrived: the tap on the unlinked start flag is swallowed
    // without reaching the handler.
    EXPECT_EQ(opened, QStringList{QStringLiteral("harbour-7")});

    // Green start and red end; the anchor badge at the top right only on the linked waypoint: where the badge
    // lies the unlinked flag shows its own fill.
    const QImage startImage = overlaysRender(start);
    const QImage endImage = overlaysRender(end);
    const QColor green = swatches::green().shade(900);
    const QColor red = swatches::red().shade(900);
    // In the 44 px box the centre is (22, 22). This pixel lies 13 px left of it, on the coloured
    // fill.
    EXPECT_TRUE(overlaysNear(startImage.pixelColor(9, 22), green)) << startImage.pixelColor(9, 22).name().toStdString();
    EXPECT_TRUE(overlaysNear(endImage.pixelColor(9, 22), red)) << endImage.pixelColor(9, 22).name().toStdString();
    // Pixel (29, 10) is 7 px right of the centre and 12 px above it, about 14 px away. That is
    // still inside the border sampled at 17 px, so without a badge the fill shows there.
    EXPECT_TRUE(overlaysNear(startImage.pixelColor(29, 10), green))
        << startImage.pixelColor(29, 10).name().toStdString();
    EXPECT_TRUE(overlaysNear(endImage.pixelColor(29, 10), Qt::white))
        << endImage.pixelColor(29, 10).name().toStdString();
    EXPECT_TRUE(overlaysNear(startImage.pixelColor(22, 5), Qt::white)) << "the white border";
}

// A time and weather record at a point of the weather tests; `hours` hourly values in the record.
TrackPoint overlaysWeatherPoint(double latitude, bool timed, std::optional<int> hours)
{
    // No value for the hours means no weather record at all, while 0 gives a record whose hourly
    // list is empty. The two cases behave differently on the map.
    TrackPoint point;
    point.position = {latitude, 10.0};
    if (timed) {
        point.time = *RouteDateTime::parse("2025-07-03T10:00:00Z");
    }
    if (hours.has_value()) {
        QByteArray list;
        for (int i = 0; i < *hours; ++i) {
            // The comma goes before every entry but the first, which keeps the list valid JSON for
            // any count, 0 included.
            list += QByteArray(i > 0 ? "," : "") + R"({"time":"2025-07-03T10:00","windSpeed10m":4.2})";
        }
        point.weather = R"({"centerLat":54.0,"centerLng":10.0,"radiusMeters":0,"hourlyForecast":[)" + list + "]}";
    }
    return point;
}

TEST(CruiseMapRouteWeather, SymbolsFollowTheDrawnRoutesAndOpenOnlyHourlyWeather)
{
    // Of these four points only 54.0 and 54.3 have both a time and a weather record, so only they
    // get a symbol.
    RoutePolyline first;
    first.polylineId = QStringLiteral("first");
    first.points = {
        overlaysWeatherPoint(54.0, true, 1),
        overlaysWeatherPoint(54.1, true, std::nullopt), // no weather
        overlaysWeatherPoint(54.2, false, 1),           // no time
        overlaysWeatherPoint(54.3, true, 0),            // a record without hours
    };
    RoutePolyline second;
    second.polylineId = QStringLiteral("second");
    // An anchor swing, to show that symbols do not depend on the kind of route.
    second.routeType = RouteType::anchorSwing;
    second.points = {overlaysWeatherPoint(55.0, true, 2)};
    const QList<RoutePolyline> routes{first, second};

    // A selection pairs the show flag with a set of route indices; an empty set means every route
    // while the flag is on. With {1} only the second route remains, which leaves 55.0.
    const struct {
        const char *name;
        CruiseMapRouteSelection selection;
        QList<double> latitudes;
    } cases[] = {
        {"hidden after \"Hide all\": none", {false, {}}, {}},
        {"all routes, of either kind", {true, {}}, {54.0, 54.3, 55.0}},
        {"a route left out of the selection carries none", {true, {1}}, {55.0}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<double> latitudes;
        for (const MapMarker &marker : routeWeatherMarkers(routes, c.selection, {})) {
            latitudes << marker.position.latitude;
            EXPECT_EQ(marker.size, QSizeF(32.0, 32.0));
        }
        EXPECT_EQ(latitudes, c.latitudes);
    }

    QList<double> opened;
    const QList<MapMarker> markers = routeWeatherMarkers(routes, {true, {}}, [&opened](const TrackPoint &point) {
        opened << point.position.latitude;
    });
    for (const MapMarker &marker : markers) {
        ASSERT_TRUE(marker.gestures.tap);
        marker.gestures.tap();
    }
    // Three symbols were tapped. The one at 54.3 has a record with no hours, so its tap never
    // reaches the handler.
    EXPECT_EQ(opened, (QList<double>{54.0, 55.0})) << "a record without hourly values opens nothing";
    EXPECT_FALSE(trackPointHasHourlyWeather(overlaysWeatherPoint(54.0, true, std::nullopt)));
}

} // namespace
} // namespace velmar
