// The day map of a logbook entry: the overlays built from the day's routes and the card that draws them.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/screen_colors.h"
#include "l10n/app_languages.h"
#include "logbook/day_map_card.h"
#include "logbook/logbook_editor_joins.h"
#include "logbook/logbook_route_overlays.h"
#include "map/base_map_layers.h"
#include "platform/map/function_tile_provider.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/ui/material_color_scheme.h"
#include "support/app_fixture.h"
#include "support/zone_guard.h"
#include "utils/color_utils.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace velmar
{
namespace
{

const QByteArray kDayMapWeather = R"({"hourly":{"time":["2024-06-01T10:00"],"temperature_2m":[21.5]}})";

TrackPoint dayMapPoint(double latitude, double longitude, const char *time = nullptr, bool weather = false)
{
    TrackPoint point;
    point.position = {latitude, longitude};
    if (time != nullptr) {
        point.time = RouteDateTime::parse(time);
    }
    if (weather) {
        point.weather = kDayMapWeather;
    }
    return point;
}

RoutePolyline dayMapRoute(
    const char *id, const char *start, const char *end, QList<TrackPoint> points, RouteType type = RouteType::sailing)
{
    RoutePolyline route;
    route.polylineId = QString::fromLatin1(id);
    route.start = *RouteDateTime::parse(start);
    route.end = *RouteDateTime::parse(end);
    route.points = std::move(points);
    route.routeType = type;
    return route;
}

// A morning and an afternoon route; the morning one carries weather on two of its points, once on a point
// without time (which gets no cloud) and once on a point with time but no weather (none either). The
// afternoon starts a little north of where the morning ended, so that its start card leaves the morning's
// last cloud free.
QList<RoutePolyline> dayMapSailingDay()
{
    return {
        dayMapRoute("morning",
                    "2024-06-01T09:00:00Z",
                    "2024-06-01T11:00:00Z",
                    {dayMapPoint(43.70, 15.60, "2024-06-01T09:00:00Z", true),
                     dayMapPoint(43.71, 15.64, "2024-06-01T09:40:00Z"),
                     dayMapPoint(43.72, 15.68, nullptr, true),
                     dayMapPoint(43.73, 15.72, "2024-06-01T11:00:00Z", true)}),
        dayMapRoute("afternoon",
                    "2024-06-01T14:00:00Z",
                    "2024-06-01T16:00:00Z",
                    {dayMapPoint(43.75, 15.72), dayMapPoint(43.76, 15.80)}),
    };
}

// An anchored boat swinging round its anchor on a circle of 30 m, clockwise from bearing `from` to bearing
// `to` (degrees from north), timed over the night.
RoutePolyline dayMapSwing(const GeoPosition &anchor, double from, double to)
{
    constexpr int count = 60;
    constexpr double radius = 30.0;
    constexpr double degree = std::numbers::pi / 180.0;
    QList<TrackPoint> points;
    for (int i = 0; i < count; ++i) {
        const double bearing = (from + (to - from) * i / (count - 1)) * degree;
        TrackPoint point;
        point.position = {anchor.latitude + radius * std::cos(bearing) / 111'320.0,
                          anchor.longitude
                              + radius * std::sin(bearing) / (111'320.0 * std::cos(anchor.latitude * degree))};
        points.append(point);
    }
    return dayMapRoute("swing", "2024-06-01T20:00:00Z", "2024-06-02T06:00:00Z", points, RouteType::anchorSwing);
}

// The morning route comes south to the harbour the afternoon one leaves from, going north again.
QList<RoutePolyline> dayMapHarbourDay()
{
    return {
        dayMapRoute("morning",
                    "2024-06-01T09:00:00Z",
                    "2024-06-01T11:00:00Z",
                    {dayMapPoint(43.80, 15.68), dayMapPoint(43.70, 15.66), dayMapPoint(43.60, 15.70)}),
        dayMapRoute("afternoon",
                    "2024-06-01T14:00:00Z",
                    "2024-06-01T16:00:00Z",
                    {dayMapPoint(43.60, 15.70), dayMapPoint(43.70, 15.74), dayMapPoint(43.80, 15.72)}),
    };
}

class DayMap : public test::AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        (void)initAssets();
        AppState::instance().texts.fill(AppLanguages::en);
    }

    void TearDown() override
    {
        logbookEditorJoins() = {};
        AppFixture::TearDown();
    }

    // A card of 600 × 400 on the screen, showing the day's routes.
    std::unique_ptr<DayMapCard> shownCard(const QList<RoutePolyline> &routes)
    {
        auto card = std::make_unique<DayMapCard>();
        card->resize(600, DayMapCard::kHeight);
        card->setOverlays(buildRouteOverlays(routes, themeSurfaceColor()));
        card->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(card.get()));
        return card;
    }

    static QPoint at(const DayMapCard &card, const GeoPosition &position)
    {
        return card.screenPoint(position).value_or(QPointF(-1, -1)).toPoint();
    }
};

TEST_F(DayMap, OverlaysHoldALineAndTwoCardsPerRouteAndACloudPerPointWithTimeAndWeather)
{
    const test::ZoneGuard zone("Europe/Zagreb");
    const QColor plain(0xFFEAF0F7);
    QList<RoutePolyline> routes = dayMapSailingDay();
    // A route without points in between draws nothing but keeps the colours of those after it.
    routes.insert(1, dayMapRoute("empty", "2024-06-01T12:00:00Z", "2024-06-01T13:00:00Z", {}));

    const RouteOverlays overlays = buildRouteOverlays(routes, plain);

    ASSERT_EQ(overlays.lines.size(), 2);
    EXPECT_EQ(overlays.lines[0].points, routes[0].positions());
    EXPECT_EQ(overlays.lines[1].points, routes[2].positions());
    EXPECT_EQ(overlays.lines[0].color, colorVariantByIndex(plain, 0));
    EXPECT_EQ(overlays.lines[1].color, colorVariantByIndex(plain, 2));
    EXPECT_NE(overlays.lines[0].color, overlays.lines[1].color);
    for (const RouteLineOverlay &line : overlays.lines) {
        EXPECT_EQ(line.width, 6.0);
    }

    const struct {
        RouteMarkerKind kind;
        int routeIndex;
        int pointIndex;
        const char *time; // local, as the card shows it
    } expected[] = {
        {RouteMarkerKind::start, 0, 0, "01.06.2024 11:00"},
        {RouteMarkerKind::end, 0, 3, "01.06.2024 13:00"},
        {RouteMarkerKind::weather, 0, 0, "01.06.2024 11:00"},
        {RouteMarkerKind::weather, 0, 3, "01.06.2024 13:00"},
        {RouteMarkerKind::start, 2, 0, "01.06.2024 16:00"},
        {RouteMarkerKind::end, 2, 1, "01.06.2024 18:00"},
    };

    ASSERT_EQ(overlays.markers.size(), std::size(expected));
    for (int i = 0; i < overlays.markers.size(); ++i) {
        SCOPED_TRACE(i);
        const RouteMarkerOverlay &marker = overlays.markers[i];
        const TrackPoint &point = routes[expected[i].routeIndex].points[expected[i].pointIndex];
        EXPECT_EQ(marker.kind, expected[i].kind);
        EXPECT_EQ(marker.routeIndex, expected[i].routeIndex);
        EXPECT_EQ(marker.pointIndex, expected[i].pointIndex);
        EXPECT_EQ(marker.position, point.position);
        EXPECT_EQ(marker.trackPoint, point);
        EXPECT_EQ(marker.time.toString(QStringLiteral("dd.MM.yyyy HH:mm")), QLatin1String(expected[i].time));
        if (marker.kind == RouteMarkerKind::weather) {
            EXPECT_EQ(marker.size, QSizeF(32, 32));
            EXPECT_EQ(marker.color, darkenColor(plain, 0.1 * marker.routeIndex));
        } else {
            EXPECT_EQ(marker.size, QSizeF(150, 60));
            EXPECT_EQ(marker.color, overlays.lines[marker.routeIndex == 0 ? 0 : 1].color);
        }
    }

    EXPECT_TRUE(buildRouteOverlays({}, plain).isEmpty());
}

// WCAG contrast ratio of two colours, 1 … 21.
double dayMapContrast(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(DayMap, RoutesStandOutFromTheFillAndTheirCardsTextReadsInEveryTheme)
{
    QList<RoutePolyline> routes;
    for (int i = 0; i < 4; ++i) {
        routes.append(
            dayMapRoute("leg", "2024-06-01T09:00:00Z", "2024-06-01T10:00:00Z", {dayMapPoint(43.70, 15.60 + 0.01 * i)}));
    }

    const struct {
        const char *name;
        QColor plain; // the card colour of a theme; the map's fill is it darkened by 0.3
    } cases[] = {
        {"light", QColor(0xFFEAF0F7)},
        {"dark navy", QColor(0xFF232E45)},
        {"dark slate blue", QColor(0xFF243349)},
        {"dark grey", QColor(0xFF303030)},
        {"dark green from a system accent", QColor(0xFF1E3A32)},
        {"dark yellow from a system accent", QColor(0xFF3A361E)},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QColor fill = darkenColor(c.plain, 0.3);
        const RouteOverlays overlays = buildRouteOverlays(routes, c.plain);
        ASSERT_EQ(overlays.lines.size(), routes.size());
        for (const RouteLineOverlay &line : overlays.lines) {
            SCOPED_TRACE(line.routeIndex);
            EXPECT_GE(dayMapContrast(line.color, fill), 2.5) << line.color.name().toStdString();
            for (const RouteLineOverlay &other : overlays.lines) {
                if (other.routeIndex != line.routeIndex) {
                    EXPECT_NE(line.color, other.color) << other.routeIndex;
                }
            }
        }
        for (const RouteMarkerOverlay &marker : overlays.markers) {
            SCOPED_TRACE(marker.routeIndex);
            EXPECT_GE(dayMapContrast(marker.color, fill), 2.5) << marker.color.name().toStdString();
            EXPECT_GE(dayMapContrast(Qt::white, marker.color), 4.5) << marker.color.name().toStdString();
        }
    }
}

TEST_F(DayMap, CardFitsTheRoutesIntoItselfAndThinsTheLinesToItsPixels)
{
    // 2,001 points along 220 m of water: a few pixels long, its points far less than a pixel apart.
    QList<TrackPoint> crowded;
    for (int i = 0; i <= 2000; ++i) {
        crowded.append(dayMapPoint(43.75 + i * 1e-6, 15.70, nullptr));
    }
    QList<RoutePolyline> routes = dayMapSailingDay();
    routes.append(
        dayMapRoute("swing", "2024-06-01T20:00:00Z", "2024-06-01T22:00:00Z", crowded, RouteType::anchorSwing));
    const std::unique_ptr<DayMapCard> card = shownCard(routes);

    for (const int width : {600, 320}) {
        SCOPED_TRACE(width);
        card->resize(width, DayMapCard::kHeight);
        ASSERT_TRUE(card->camera().has_value());
        EXPECT_LE(card->camera()->zoom, 16.0);
        for (const GeoPosition &point : card->overlays().allPoints()) {
            const QPointF screen = *card->screenPoint(point);
            EXPECT_GE(screen.x(), DayMapCard::kFitInset - 1e-6);
            EXPECT_LE(screen.x(), width - DayMapCard::kFitInset + 1e-6);
            EXPECT_GE(screen.y(), DayMapCard::kFitInset - 1e-6);
            EXPECT_LE(screen.y(), DayMapCard::kHeight - DayMapCard::kFitInset + 1e-6);
        }

        // Every drawn line starts and ends where its route does; no two drawn points lie within a pixel.
        for (int i = 0; i < card->overlays().lines.size(); ++i) {
            const QList<GeoPosition> &points = card->overlays().lines[i].points;
            const QPolygonF drawn = card->drawnLine(i);
            ASSERT_GE(drawn.size(), 2) << i;
            EXPECT_EQ(drawn.first(), *card->screenPoint(points.first())) << i;
            EXPECT_EQ(drawn.last(), *card->screenPoint(points.last())) << i;
            for (int p = 1; p + 1 < drawn.size(); ++p) {
                EXPECT_GE(QLineF(drawn[p - 1], drawn[p]).length(), 1.0) << i << " " << p;
            }
        }
        EXPECT_EQ(card->drawnLine(0).size(), 4);
        EXPECT_LT(card->drawnLine(2).size(), 40);
    }
}

TEST_F(DayMap, CardShowsEveryStartEndCardAndCloudWholeInsideItsMargin)
{
    // A route out west and back east past its start: the outermost points carry clouds, no card.
    const QList<TrackPoint> cloudsOutside{dayMapPoint(43.71, 15.40, "2024-06-01T09:00:00Z"),
                                          dayMapPoint(43.70, 15.00, "2024-06-01T09:30:00Z", true),
                                          dayMapPoint(43.73, 16.00, "2024-06-01T10:00:00Z", true),
                                          dayMapPoint(43.72, 15.50, "2024-06-01T10:30:00Z")};

    const struct {
        const char *name;
        QList<RoutePolyline> routes;
        bool cardsOutermost; // the cards stand on the outermost points, so they reach the margin
    } cases[] = {
        {"two routes with clouds", dayMapSailingDay(), true},
        {"a long way east",
         {dayMapRoute("east",
                      "2024-06-01T09:00:00Z",
                      "2024-06-01T18:00:00Z",
                      {dayMapPoint(43.70, 15.00), dayMapPoint(43.71, 16.50, "2024-06-01T18:00:00Z", true)})},
         true},
        {"a long way north",
         {dayMapRoute("north",
                      "2024-06-01T09:00:00Z",
                      "2024-06-01T18:00:00Z",
                      {dayMapPoint(43.00, 15.60), dayMapPoint(44.50, 15.62)})},
         true},
        {"clouds beyond the cards",
         {dayMapRoute("clouds", "2024-06-01T09:00:00Z", "2024-06-01T10:30:00Z", cloudsOutside)},
         false},
        {"a long way south",
         {dayMapRoute("south",
                      "2024-06-01T09:00:00Z",
                      "2024-06-01T18:00:00Z",
                      {dayMapPoint(44.50, 15.62), dayMapPoint(43.00, 15.60)})},
         true},
        {"a day at anchor", {dayMapSwing({43.62, 15.71}, 0.0, 180.0)}, false},
        {"a day at anchor ending north of where it started, its cards turned round",
         {dayMapSwing({43.62, 15.71}, 180.0, 360.0)},
         false},
        {"a route ending where the next one starts", dayMapHarbourDay(), true},
    };

    for (const auto &c : cases) {
        const std::unique_ptr<DayMapCard> card = shownCard(c.routes);
        for (const int width : {1200, 600, 320}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << width << " wide");
            card->resize(width, DayMapCard::kHeight);
            ASSERT_TRUE(card->camera().has_value());
            const QRectF inside =
                QRectF(card->rect())
                    .adjusted(
                        DayMapCard::kFitInset, DayMapCard::kFitInset, -DayMapCard::kFitInset, -DayMapCard::kFitInset);
            // The top left corner of what is drawn.
            QPointF taken(width, DayMapCard::kHeight);
            const auto take = [&taken](const QPointF &corner) {
                taken = QPointF(std::min(taken.x(), corner.x()), std::min(taken.y(), corner.y()));
            };
            for (const GeoPosition &point : card->overlays().allPoints()) {
                take(*card->screenPoint(point));
            }
            for (int i = 0; i < card->overlays().markers.size(); ++i) {
                SCOPED_TRACE(i);
                const QRectF box = card->markerBox(i).value_or(QRectF());
                EXPECT_EQ(box.size(), card->overlays().markers[i].size);
                EXPECT_GE(box.left(), inside.left() - 1e-6);
                EXPECT_GE(box.top(), inside.top() - 1e-6);
                EXPECT_LE(box.right(), inside.right() + 1e-6);
                EXPECT_LE(box.bottom(), inside.bottom() + 1e-6);
                take(box.topLeft());
            }
            // As large as that allows: the cards, or the ends of a route they stand away from, reach the margin
            // on two opposite sides.
            if (c.cardsOutermost && card->camera()->zoom < 16.0) {
                EXPECT_NEAR(std::min(taken.x() - inside.left(), taken.y() - inside.top()), 0.0, 1e-6);
            }
        }
    }
}

TEST_F(DayMap, StartAndEndCardsStandBesideTheirPointsAndLeaveEachOtherFree)
{
    const struct {
        const char *name;
        QList<RoutePolyline> routes;
        const char *sides; // of the cards in order, start and end route by route: 'A' above the point, 'B' below
    } cases[] = {
        {"a night at anchor ending where it started", {dayMapSwing({43.62, 15.71}, 0.0, 360.0)}, "AB"},
        {"a night at anchor ending south of where it started", {dayMapSwing({43.62, 15.71}, 0.0, 180.0)}, "AB"},
        {"a route ending in the harbour the next one leaves from", dayMapHarbourDay(), "ABAB"},
        {"a round trip back to its harbour",
         {dayMapRoute("round trip",
                      "2024-06-01T09:00:00Z",
                      "2024-06-01T17:00:00Z",
                      {dayMapPoint(43.70, 15.60), dayMapPoint(43.66, 15.72), dayMapPoint(43.70, 15.60)})},
         "AB"},
        // Where a route ends a little north of where it started, its end card below the end would cover its
        // start card above the start: the two turn round and stand away from each other.
        {"a night at anchor ending north of where it started", {dayMapSwing({43.62, 15.71}, 180.0, 360.0)}, "BA"},
        {"a round trip ending a little north of where it left",
         {dayMapRoute("round trip",
                      "2024-06-01T09:00:00Z",
                      "2024-06-01T17:00:00Z",
                      {dayMapPoint(43.70, 15.60), dayMapPoint(43.66, 15.72), dayMapPoint(43.71, 15.60)})},
         "BA"},
    };

    for (const auto &c : cases) {
        const std::unique_ptr<DayMapCard> card = shownCard(c.routes);
        for (const int width : {600, 320}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << width << " wide");
            card->resize(width, DayMapCard::kHeight);
            const QImage picture = card->grab().toImage();
            const QList<RouteMarkerOverlay> &markers = card->overlays().markers;
            QList<QRectF> cards;
            for (int i = 0; i < markers.size(); ++i) {
                if (markers[i].kind == RouteMarkerKind::weather) {
                    continue;
                }
                SCOPED_TRACE(i);
                ASSERT_LT(cards.size(), qsizetype(std::strlen(c.sides)));
                const bool above = c.sides[cards.size()] == 'A';
                const QRectF box = card->markerBox(i).value_or(QRectF());
                const QPointF point = *card->screenPoint(markers[i].position);
                // Centred over or under its point, a few pixels off, its pointer spanning the gap.
                EXPECT_NEAR(box.center().x(), point.x(), 1e-6);
                const double gap = above ? point.y() - box.bottom() : box.top() - point.y();
                EXPECT_GT(gap, 0.0);
                EXPECT_LE(gap, 10.0);
                const QPoint inBody(int(box.left()) + 4, int(box.center().y()));
                const QPoint onPointer(int(point.x()), int(point.y() + (above ? -gap : gap) * 2.0 / 3.0));
                EXPECT_EQ(picture.pixelColor(inBody).rgb(), markers[i].color.rgb());
                EXPECT_EQ(picture.pixelColor(onPointer).rgb(), markers[i].color.rgb());
                for (int other = 0; other < cards.size(); ++other) {
                    EXPECT_FALSE(box.intersects(cards[other])) << "covers card " << other;
                }
                cards.append(box);
            }
            EXPECT_EQ(cards.size(), qsizetype(std::strlen(c.sides)));
        }
    }
}

TEST_F(DayMap, CardWithoutPointsShowsItsPlainFill)
{
    const std::unique_ptr<DayMapCard> card =
        shownCard({dayMapRoute("empty", "2024-06-01T09:00:00Z", "2024-06-01T10:00:00Z", {})});

    EXPECT_FALSE(card->camera().has_value());
    EXPECT_FALSE(card->screenPoint({43.7, 15.6}).has_value());
    const QImage picture = card->grab().toImage();
    EXPECT_EQ(picture.pixelColor(300, 200).rgb(), darkenColor(themeSurfaceColor(), 0.3).rgb());
}

TEST_F(DayMap, ClickOpensTheDayMapAndACloudItsPointsWeather)
{
    QList<TrackPoint> opened;
    logbookEditorJoins().openTrackPointWeather = [&opened](QWidget *, TrackPoint point) -> QCoro::Task<> {
        opened.append(point);
        co_return;
    };
    const QList<RoutePolyline> routes = dayMapSailingDay();
    const std::unique_ptr<DayMapCard> card = shownCard(routes);
    QSignalSpy tapped(card.get(), &DayMapCard::tapped);
    QSignalSpy weather(card.get(), &DayMapCard::weatherMarkerTapped);

    // The first and the last point of the morning route carry weather: their clouds lie under the route's
    // start card, which stands above its point, and its end card, which hangs below it.
    const TrackPoint startWithCloud = routes[0].points[0];
    const QPoint startPoint = at(*card, startWithCloud.position);
    const TrackPoint endWithCloud = routes[0].points[3];
    const QPoint endPoint = at(*card, endWithCloud.position);
    const QColor cardColor = card->overlays().markers[0].color;
    const QImage picture = card->grab().toImage();
    // Half-way between the second and third points of the morning route, far from its cards; the third
    // point has weather but no time, so no cloud.
    const GeoPosition onTheLine{43.715, 15.66};

    const struct {
        const char *name;
        QPoint point;
        int taps;
        QList<TrackPoint> weather;
        QColor shows; // what is seen there; not checked when invalid
    } cases[] = {
        {"the empty map", QPoint(3, 3), 1, {}, {}},
        {"a route line", at(*card, onTheLine), 1, {}, {}},
        {"the end card beside its cloud", endPoint + QPoint(-60, 20), 1, {}, {}},
        {"the cloud on the end card", endPoint, 0, {endWithCloud}, {}},
        {"the end card over the lower part of its cloud", endPoint + QPoint(0, 8), 1, {}, cardColor},
        {"the end card's pointer over its cloud", endPoint + QPoint(0, 4), 1, {}, cardColor},
        {"the upper part of that cloud", endPoint + QPoint(0, -6), 0, {endWithCloud}, Qt::white},
        {"the start card over the upper part of its cloud", startPoint + QPoint(0, -8), 1, {}, cardColor},
        {"the lower part of that cloud", startPoint + QPoint(0, 6), 0, {startWithCloud}, Qt::white},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tapped.clear();
        weather.clear();
        opened.clear();
        QTest::mouseClick(card.get(), Qt::LeftButton, {}, c.point);
        EXPECT_EQ(tapped.size(), c.taps);
        EXPECT_EQ(opened, c.weather);
        ASSERT_EQ(weather.size(), c.weather.size());
        if (!c.weather.isEmpty()) {
            EXPECT_EQ(weather.first().first().value<TrackPoint>(), c.weather.first());
        }
        if (c.shows.isValid()) {
            EXPECT_EQ(picture.pixelColor(c.point).rgb(), c.shows.rgb())
                << picture.pixelColor(c.point).name().toStdString();
        }
    }

    // A press on a cloud let go on the map, or the other way round, is no click on either.
    tapped.clear();
    opened.clear();
    QTest::mousePress(card.get(), Qt::LeftButton, {}, endPoint);
    QTest::mouseRelease(card.get(), Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mousePress(card.get(), Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseRelease(card.get(), Qt::LeftButton, {}, endPoint);
    EXPECT_EQ(tapped.size(), 0);
    EXPECT_TRUE(opened.isEmpty());

    // Without a weather dialog joined, a cloud does nothing but say so.
    logbookEditorJoins().openTrackPointWeather = nullptr;
    tapped.clear();
    weather.clear();
    QTest::mouseClick(card.get(), Qt::LeftButton, {}, endPoint);
    EXPECT_EQ(tapped.size(), 0);
    EXPECT_EQ(weather.size(), 1);
}

TEST_F(DayMap, ChartsLieUnderTheRoutesAndStayPutUnderTheMouse)
{
    const QColor chart(0x5E, 0x8C, 0xB0);
    setBaseMapLayersFactory([chart] {
        RasterTileLayerOptions options;
        options.provider = std::make_shared<FunctionTileProvider>([chart](const TileId &) {
            QImage tile(256, 256, QImage::Format_ARGB32_Premultiplied);
            tile.fill(chart);
            return tile;
        });
        return QList<MapLayer *>{new RasterTileLayer(options)};
    });
    const QList<RoutePolyline> routes = dayMapSailingDay();
    const std::unique_ptr<DayMapCard> card = shownCard(routes);
    setBaseMapLayersFactory({});
    QSignalSpy tapped(card.get(), &DayMapCard::tapped);

    ASSERT_NE(card->map(), nullptr);
    EXPECT_TRUE(card->map()->isVisible());
    EXPECT_EQ(card->map()->layers().size(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&card, &chart] {
        return card->grab().toImage().pixelColor(3, 3).rgb() == chart.rgb();
    }));
    // The cards stay over the chart.
    const QImage picture = card->grab().toImage();
    const QRectF startCard = card->markerBox(0).value_or(QRectF());
    EXPECT_EQ(picture.pixelColor(QPoint(int(startCard.left()) + 4, int(startCard.center().y()))).rgb(),
              card->overlays().markers[0].color.rgb());

    // A drag or the wheel over the card moves nothing; a click still opens the day map.
    const MapCameraState before = card->map()->camera();
    QTest::mousePress(card.get(), Qt::LeftButton, {}, QPoint(20, 300));
    QTest::mouseMove(card.get(), QPoint(200, 200));
    QTest::mouseRelease(card.get(), Qt::LeftButton, {}, QPoint(200, 200));
    QWheelEvent wheel(QPointF(100, 300),
                      card->mapToGlobal(QPointF(100, 300)),
                      QPoint(),
                      QPoint(0, 120),
                      Qt::NoButton,
                      Qt::NoModifier,
                      Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(card.get(), &wheel);
    EXPECT_EQ(card->map()->camera(), before);
    tapped.clear();
    QTest::mouseClick(card.get(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(tapped.size(), 1);
}

TEST_F(DayMap, KeyboardOpensTheDayMap)
{
    const std::unique_ptr<DayMapCard> card = shownCard(dayMapSailingDay());
    QSignalSpy tapped(card.get(), &DayMapCard::tapped);
    EXPECT_EQ(card->focusPolicy(), Qt::StrongFocus);

    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        QTest::keyClick(card.get(), key);
    }
    QTest::keyClick(card.get(), Qt::Key_A);

    EXPECT_EQ(tapped.size(), 3);
}

} // namespace
} // namespace velmar
