// The day map of a logbook entry: the overlays built from the day's routes and the card that draws them.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/screen_colors.h"
#include "l10n/app_languages.h"
#include "logbook/day_map_card.h"
#include "logbook/logbook_editor_joins.h"
#include "logbook/logbook_route_overlays.h"
#include "support/app_fixture.h"
#include "support/zone_guard.h"
#include "utils/color_utils.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>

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
// without time (which gets no cloud) and once on a point with time but no weather (none either).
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
                    {dayMapPoint(43.74, 15.72), dayMapPoint(43.76, 15.80)}),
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

    // The last point of the morning route carries weather: its cloud lies over the route's end card.
    const TrackPoint endWithCloud = routes[0].points[3];
    const QPoint endPoint = at(*card, endWithCloud.position);
    // Half-way between the second and third points of the morning route, far from its cards; the third
    // point has weather but no time, so no cloud.
    const GeoPosition onTheLine{43.715, 15.66};

    const struct {
        const char *name;
        QPoint point;
        int taps;
        QList<TrackPoint> weather;
    } cases[] = {
        {"the empty map", QPoint(3, 3), 1, {}},
        {"a route line", at(*card, onTheLine), 1, {}},
        {"the end card beside its cloud", endPoint + QPoint(-60, 20), 1, {}},
        {"the cloud on the end card", endPoint, 0, {endWithCloud}},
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
