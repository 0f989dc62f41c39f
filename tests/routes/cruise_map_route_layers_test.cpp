/*
 * Checks how recorded routes become coloured lines and start and end flags, and what a tap on a
 * flag leads to. The inputs point to the route list and carry the selection, the merge mode and
 * the callbacks, and a rebuild fills a layers object that is kept and passed in again. Lines are
 * stored under their route's index, while flags form one flat list with start before end for each
 * drawn route. Some tests read these results directly, and others paint a flag and sample single
 * pixels.
 */
#include "routes/cruise_map_route_layers.h"

#include "app/app_colors.h"
#include "app/assets.h"
#include "utils/color_utils.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace velmar
{
namespace
{

// Base colour from which each route's own line colour is derived by its index.
const QColor kLayersBase(0xFFEAF0F7);

// The times are fixed because the tests here do not depend on them. Points carry neither time nor
// weather.
RoutePolyline layersRoute(const QString &id, QList<GeoPosition> positions, RouteType type = RouteType::sailing)
{
    RoutePolyline route;
    route.polylineId = id;
    route.start = *RouteDateTime::parse("2024-07-05T08:00:00Z");
    route.end = *RouteDateTime::parse("2024-07-05T10:00:00Z");
    route.routeType = type;
    for (const GeoPosition &position : positions) {
        route.points.append(TrackPoint{position, std::nullopt, std::nullopt});
    }
    return route;
}

// The polyline id and the end, "start" or "end", together tie an event to one flag. An empty end
// ties it to none.
LogbookSpecialEvent layersEvent(const QString &id, const QString &polylineId, const QString &end)
{
    LogbookSpecialEvent event;
    event.id = id;
    event.anchorPolylineId = polylineId;
    event.anchorEnd = end;
    return event;
}

// Each route begins where the one before it stops, so neighbouring flags share a position and have
// to be told apart by key.
QList<RoutePolyline> layersThreeSailingRoutes()
{
    return {layersRoute("r0", {{54.0, 10.0}, {54.1, 10.1}}),
            layersRoute("r1", {{54.1, 10.1}, {54.2, 10.2}}),
            layersRoute("r2", {{54.2, 10.2}, {54.3, 10.3}})};
}

QStringList layersMarkerKeys(const CruiseMapRouteLayers &layers)
{
    QStringList keys;
    for (const MapMarker &marker : layers.routeMarkers) {
        keys.append(marker.key);
    }
    return keys;
}

TEST(CruiseMapRouteLayers, DrawsTheSelectedRoutesInTheColoursOfTheirIndices)
{
    const QList<RoutePolyline> routes = layersThreeSailingRoutes();
    CruiseMapRouteLayers layers;
    CruiseMapRouteLayerInputs inputs;
    // The inputs keep only a pointer, so the list must outlive every rebuild that uses it.
    inputs.routes = &routes;
    inputs.routeBaseColor = kLayersBase;

    // The first of three hidden: the others keep the colours of indices 1 and 2.
    inputs.selectedRouteIndices = {1, 2};
    ASSERT_TRUE(rebuildRouteLayers(inputs, layers));
    // Lines are found by the route's index in the full list, not by its place among the drawn
    // ones, so hiding route 0 does not renumber the others.
    EXPECT_EQ(layers.routePolylines.keys(), QList<int>({1, 2}));
    for (const int i : {1, 2}) {
        const MapPolyline &line = layers.routePolylines.value(i);
        EXPECT_EQ(line.color, colorVariantByIndex(kLayersBase, i)) << i;
        EXPECT_EQ(line.width, 6.0);
        EXPECT_FALSE(line.dashes.has_value());
        EXPECT_EQ(line.points.size(), 2);
    }
    // Guards the colour check above, which would also pass if every index gave the same colour.
    EXPECT_NE(layers.routePolylines.value(1).color, layers.routePolylines.value(2).color);
    EXPECT_EQ(layersMarkerKeys(layers), QStringList({"start_r1", "end_r1", "start_r2", "end_r2"}));

    // An empty selection draws every route.
    inputs.selectedRouteIndices.clear();
    ASSERT_TRUE(rebuildRouteLayers(inputs, layers));
    EXPECT_EQ(layers.routePolylines.keys(), QList<int>({0, 1, 2}));
    // Three routes with two flags each.
    EXPECT_EQ(layers.routeMarkers.size(), 6);

    // Without a route list the layers keep what they hold.
    inputs.routes = nullptr;
    EXPECT_FALSE(rebuildRouteLayers(inputs, layers));
    // The refused rebuild left the six flags of the previous one in place instead of clearing
    // them.
    EXPECT_EQ(layers.routeMarkers.size(), 6);
}

TEST(CruiseMapRouteLayers, RouteKindsAndEndsHaveTheirOwnLooks)
{
    const QList<RoutePolyline> routes{
        layersRoute("swing", {{54.0, 10.0}, {54.001, 10.0}, {54.0, 10.001}}, RouteType::anchorSwing)};
    CruiseMapRouteLayers layers;
    CruiseMapRouteLayerInputs inputs;
    inputs.routes = &routes;
    inputs.routeBaseColor = kLayersBase;
    ASSERT_TRUE(rebuildRouteLayers(inputs, layers));
    const MapPolyline &line = layers.routePolylines.value(0);
    EXPECT_EQ(line.width, 3.0);
    // Stops here if there is no pattern, as the next line dereferences it.
    ASSERT_TRUE(line.dashes.has_value());
    EXPECT_EQ(*line.dashes, (MapDashPattern{10.0, 6.0}));
    EXPECT_TRUE(line.stretchDashes);
    EXPECT_EQ(line.color, swatches::amber().shade(800));

    const QColor white(Qt::white);
    const QColor yellow(0xFF, 0xFF, 0x00);

    // A look lists the fill, the icon, the border's colour and width, and the badge icon, which
    // stays empty without an attached event. An anchor swing looks the same at both ends, and
    // merging changes only the border, from 2 wide white to 4 wide yellow.
    const struct {
        const char *name;
        RouteType type;
        bool isStart;
        bool merge;
        RouteEndFlagLook look;
    } cases[] = {
        {"sailing start",
         RouteType::sailing,
         true,
         false,
         {swatches::green().shade(700), "flagVariant", white, 2.0, {}}},
        {"sailing end",
         RouteType::sailing,
         false,
         false,
         {swatches::red().shade(700), "flagCheckered", white, 2.0, {}}},
        {"anchor swing start",
         RouteType::anchorSwing,
         true,
         false,
         {swatches::amber().shade(800), "anchor", white, 2.0, {}}},
        {"anchor swing end",
         RouteType::anchorSwing,
         false,
         false,
         {swatches::amber().shade(800), "anchor", white, 2.0, {}}},
        {"first route of a merge",
         RouteType::sailing,
         false,
         true,
         {swatches::red().shade(700), "flagCheckered", yellow, 4.0, {}}},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(routeEndFlagLook(c.type, c.isStart, c.merge, std::nullopt), c.look) << c.name;
    }
}

TEST(CruiseMapRouteLayers, MergeSourceFlagsAreHighlighted)
{
    // Loaded before any flag is painted, since the flags draw their icons from the assets.
    initAssets();
    const QList<RoutePolyline> routes = layersThreeSailingRoutes();
    CruiseMapRouteLayers layers;
    CruiseMapRouteLayerInputs inputs;
    inputs.routes = &routes;
    inputs.routeBaseColor = kLayersBase;
    // Marks the middle route, so unmarked flags lie on both sides of it in the list.
    inputs.mergeFirstRouteIndex = 1;
    ASSERT_TRUE(rebuildRouteLayers(inputs, layers));
    ASSERT_EQ(layers.routeMarkers.size(), 6);

    // The disc spans 6 … 42 of the 48 box: 3 px in from its left edge lies in a 4-wide border, outside a
    // 2-wide one.
    const auto borderPixel = [](const MapMarker &marker) {
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        marker.paint(painter, marker.size, 0);
        painter.end();
        return image.pixelColor(9, 24);
    };
    // Route i owns flags 2i and 2i + 1, so both ends of route 1 are flags 2 and 3. The other four
    // must show neither yellow nor white at this pixel, which lies beyond their thinner border.
    for (int m = 0; m < layers.routeMarkers.size(); ++m) {
        const QColor pixel = borderPixel(layers.routeMarkers.at(m));
        const bool mergeSource = m == 2 || m == 3;
        if (mergeSource) {
            EXPECT_EQ(pixel, QColor(0xFF, 0xFF, 0x00)) << m;
        } else {
            EXPECT_NE(pixel, QColor(0xFF, 0xFF, 0x00)) << m;
            EXPECT_NE(pixel, QColor(Qt::white)) << m;
        }
    }
}

TEST(CruiseMapRouteLayers, PointlessAndSinglePointRoutes)
{
    // No points: neither a line nor flags (its ends do not exist). One point: both flags on it, the end flag
    // drawn after (above) the start flag.
    const QList<RoutePolyline> routes{layersRoute("empty", {}), layersRoute("one", {{54.5, 10.5}})};
    CruiseMapRouteLayers layers;
    CruiseMapRouteLayerInputs inputs;
    inputs.routes = &routes;
    ASSERT_TRUE(rebuildRouteLayers(inputs, layers));
    // The route without points still takes index 0, so the single-point route keeps key 1.
    EXPECT_EQ(layers.routePolylines.keys(), QList<int>({1}));
    EXPECT_EQ(layersMarkerKeys(layers), QStringList({"start_one", "end_one"}));
    EXPECT_EQ(layers.routeMarkers.at(0).position, (LatLng{54.5, 10.5}));
    EXPECT_EQ(layers.routeMarkers.at(1).position, (LatLng{54.5, 10.5}));
    EXPECT_EQ(layers.routeMarkers.at(0).size, QSizeF(48, 48));
    EXPECT_EQ(layers.routeMarkers.at(0).alignment, MapMarkerAlignment::center);
}

TEST(CruiseMapRouteLayers, FlagsCarryTheEventAttachedToTheirEnd)
{
    const LogbookSpecialEvent atEnd = layersEvent("e1", "r0", "end");
    LogbookSpecialEvent custom = layersEvent("e2", "r0", "end");
    // The custom icon makes this event recognisable on the badge; it also sits before atEnd in the
    // own list below, so it has to be the one found.
    custom.eventType = LogbookSpecialEventType::custom;
    custom.customIconName = QStringLiteral("anchor");
    const QHash<QString, LogbookSpecialEvent> index{{"r0|end", atEnd}, {"r1|start", layersEvent("e3", "r1", "start")}};
    // Stands in for the logbook search. The pointer it returns leads into the hash, so it holds
    // only while the hash is unchanged.
    const auto logbook = [&index](const QString &key) -> const LogbookSpecialEvent * {
        const auto found = index.constFind(key);
        return found == index.constEnd() ? nullptr : &*found;
    };

    const struct {
        const char *name;
        bool isStart;
        QString polylineId;
        // No value lets the search fall back to the logbook, while an empty list is an answer in
        // itself: nothing is attached. That is why r1's start finds nothing although the logbook
        // has e3 there.
        std::optional<QList<LogbookSpecialEvent>> own;
        QString eventId; // empty: none
    } cases[] = {
        {"from the logbook", false, "r0", std::nullopt, "e1"},
        {"the logbook has nothing at that end", true, "r0", std::nullopt, ""},
        {"the screen's own list wins, the logbook is not searched", true, "r1", QList<LogbookSpecialEvent>{}, ""},
        {"the first event of the own list naming that end",
         false,
         "r0",
         QList<LogbookSpecialEvent>{layersEvent("x", "r0", ""), layersEvent("y", "r0", "start"), custom, atEnd},
         "e2"},
    };

    // In the last case x names no end and y names the start, so both are passed over. The custom
    // event comes next and wins over atEnd, which names the same end.
    for (const auto &c : cases) {
        const std::optional<LogbookSpecialEvent> found =
            attachedEventForRouteEnd(c.isStart, c.polylineId, c.own, logbook);
        EXPECT_EQ(found ? found->id : QString(), c.eventId) << c.name;
    }
    EXPECT_EQ(routeEndKey(true, "r0"), QStringLiteral("r0|start"));
    EXPECT_EQ(routeEndKey(false, "r0"), QStringLiteral("r0|end"));

    // The badge shows the event's icon, on the flag of that end only.
    const QList<RoutePolyline> routes = layersThreeSailingRoutes();
    CruiseMapRouteLayers layers;
    CruiseMapRouteLayerInputs inputs;
    inputs.routes = &routes;
    // Asked for each end in turn. The own list holds only the custom event at the end of r0, so no
    // other flag gets a badge.
    inputs.attachedEvent = [&](bool isStart, const QString &polylineId) {
        return attachedEventForRouteEnd(isStart, polylineId, QList<LogbookSpecialEvent>{custom}, logbook);
    };
    ASSERT_TRUE(rebuildRouteLayers(inputs, layers));
    EXPECT_EQ(routeEndFlagLook(RouteType::sailing, false, false, custom).badgeIcon, custom.iconName());

    initAssets();
    // Pixel (44, 4) lies outside the disc, which spans 6 to 42, so it is transparent unless a
    // badge reaches into that corner.
    const auto topRight = [](const MapMarker &marker) {
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        marker.paint(painter, marker.size, 0);
        painter.end();
        return image.pixelColor(44, 4).alpha();
    };
    // Flags 0 and 1 are the start and end of r0.
    EXPECT_GT(topRight(layers.routeMarkers.at(1)), 0) << "end of r0 carries the badge";
    EXPECT_EQ(topRight(layers.routeMarkers.at(0)), 0) << "start of r0 has none";
}

TEST(CruiseMapRouteLayers, FlagTapsReachTheRouteEnd)
{
    const QList<RoutePolyline> routes = layersThreeSailingRoutes();
    QList<std::pair<int, bool>> taps;
    CruiseMapRouteLayers layers;
    CruiseMapRouteLayerInputs inputs;
    inputs.routes = &routes;
    // Leaves a gap at index 1, so a callback that passed the place among drawn routes would report
    // 1 instead of 2.
    inputs.selectedRouteIndices = {0, 2};
    inputs.onRouteEndTap = [&](int index, bool isStart) {
        taps.append({index, isStart});
    };
    ASSERT_TRUE(rebuildRouteLayers(inputs, layers));
    for (const MapMarker &marker : layers.routeMarkers) {
        // Every flag needs a handler, and an empty one must not be invoked.
        ASSERT_TRUE(marker.gestures.tap);
        marker.gestures.tap();
    }
    // Taps report the index in the full list, start before end.
    EXPECT_EQ(taps, (QList<std::pair<int, bool>>{{0, true}, {0, false}, {2, true}, {2, false}}));

    // The merge and extension values are the route index each mode works on. For the extension
    // mode it is 0, which must count as set and not as absent.
    const struct {
        const char *name;
        std::optional<int> merge;
        std::optional<int> extend;
        RouteEndTapAction action;
    } cases[] = {
        {"plain", std::nullopt, std::nullopt, RouteEndTapAction::showRouteActions},
        {"merge mode", 1, std::nullopt, RouteEndTapAction::pickMergeTarget},
        {"extension mode keeps its pending points", std::nullopt, 0, RouteEndTapAction::none},
    };

    for (const auto &c : cases) {
        // An active mode takes over the tap, so the route's actions open only when neither is on.
        EXPECT_EQ(routeEndTapAction(c.merge, c.extend), c.action) << c.name;
    }
}

TEST(CruiseMapRouteLayers, UnchangedRoutesKeepTheirLinePoints)
{
    // A map layer keeps its projection of a line as long as it gets the very same point list again.
    QList<RoutePolyline> routes = layersThreeSailingRoutes();
    CruiseMapRouteLayers layers;
    CruiseMapRouteLayerInputs inputs;
    inputs.routes = &routes;
    ASSERT_TRUE(rebuildRouteLayers(inputs, layers));
    // The copy shares its point lists with the original. It also keeps the old lists alive, so an
    // equal address later cannot be a new list placed in freed memory.
    const CruiseMapRouteLayers first = layers;
    routes[1].points.append(TrackPoint{{54.25, 10.25}, std::nullopt, std::nullopt});
    // Moves a point without changing the count, a change that comparing list lengths would miss.
    routes[2].points[0].position.latitude += 0.001;
    ASSERT_TRUE(rebuildRouteLayers(inputs, layers));
    // Compares addresses, not values: route 0 did not change, so the rebuild must hand over the
    // same list and not an equal copy.
    EXPECT_EQ(layers.routePolylines.value(0).points.constData(), first.routePolylines.value(0).points.constData());
    // Routes 1 and 2 did change, so keeping their old lists would leave outdated lines on the map.
    EXPECT_EQ(layers.routePolylines.value(1).points.size(), 3);
    EXPECT_EQ(layers.routePolylines.value(1).points.last(), (LatLng{54.25, 10.25}));
    EXPECT_EQ(layers.routePolylines.value(2).points.first().latitude, routes[2].points[0].position.latitude);
}

} // namespace
} // namespace velmar
