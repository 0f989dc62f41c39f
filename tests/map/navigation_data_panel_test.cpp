// The figures over the navigation map: course and speed over ground, bearing and distance to the active
// waypoint of a planned route, the statistics of a running recording, and the course line ahead of the boat.
#include "map/navigation_data_panel.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>

#include <cmath>
#include <limits>

namespace velmar
{
namespace
{

// Every ordered comparison with this value is false, so a test that uses it shows which way a
// threshold or nearest-leg check falls when its input is no number.
constexpr double kNavDataNaN = std::numeric_limits<double>::quiet_NaN();
// One degree of longitude along the equator on the WGS 84 ellipsoid: 6,378,137 m × π / 180.
constexpr double kNavDataEquatorDegreeMeters = 111319.49079327357;

// Ids follow the list order from wp-0, while sequenceIndex runs 0, 10, 20. The gap keeps the two
// apart: a leg index of 1 expected further down is the place in the points list, not the
// sequenceIndex, which would be 10.
PlannedRoute navDataRoute(std::initializer_list<GeoPosition> positions)
{
    PlannedRoute route;
    route.id = QStringLiteral("route-1");
    int index = 0;
    for (const GeoPosition &position : positions) {
        PlannedRoutePoint point;
        point.id = QStringLiteral("wp-%1").arg(index);
        point.sequenceIndex = index * 10;
        point.position = position;
        point.name = QStringLiteral("WP %1").arg(index);
        route.points.append(point);
        ++index;
    }
    return route;
}

NavigationDataInputs navDataAt(GeoPosition boat, double speedMs = 0.0, std::optional<double> heading = std::nullopt)
{
    NavigationDataInputs inputs;
    inputs.lastFix = boat;
    inputs.displayedPosition = boat;
    inputs.speedMs = speedMs;
    inputs.lastHeading = heading;
    inputs.displayedHeading = heading;
    return inputs;
}

// Joins all fields into one string, so a single comparison covers their order, labels and values
// as well as whether BTW and DTG are present at all. Colours are not part of it.
QString navDataLine(const QList<NavDataField> &fields)
{
    QStringList parts;
    for (const NavDataField &field : fields) {
        parts << field.label + QLatin1Char('=') + field.value;
    }
    return parts.join(QLatin1Char(' '));
}

TEST(NavigationDataPanel, FieldTextsFromCourseSpeedAndRoute)
{
    // A route along the equator and one that turns north at B.
    const PlannedRoute straight = navDataRoute({{0.0, 0.0}, {0.0, 1.0}, {0.0, 2.0}});
    const PlannedRoute turning = navDataRoute({{54.0, 10.0}, {54.0, 10.2}, {54.2, 10.2}});

    // A route without any position keeps BTW and DTG in the line as dashes. Without a route, or
    // with one that has no waypoints, both fields are left out.
    NavigationDataInputs beforeFirstFix;
    beforeFirstFix.activePlannedRoute = straight;

    // With no fix, bearing and distance fall back to the marker's position.
    NavigationDataInputs markerOnly;
    markerOnly.displayedPosition = GeoPosition{0.0, 0.0};
    markerOnly.activePlannedRoute = navDataRoute({{0.0, 1.0}});

    // The fix and its course are what the figures are taken from, not where the gliding marker happens to be.
    NavigationDataInputs fixAndMarker = navDataAt({0.0, 0.0}, 2.0, 45.0);
    // Taken from the marker, the course would read 050° and the bearing to (0, 1) about 135°. The
    // expected 045° and 090° can only come from the fix.
    fixAndMarker.displayedPosition = GeoPosition{0.5, 0.5};
    fixAndMarker.displayedHeading = 50.0;
    fixAndMarker.activePlannedRoute = navDataRoute({{0.0, 1.0}});

    // Takes the inputs by value and returns the changed copy, so a route can be added inside the
    // table's initializer.
    const auto withRoute = [](NavigationDataInputs inputs, const PlannedRoute &route) {
        inputs.activePlannedRoute = route;
        return inputs;
    };

    // Speeds go in as m/s and come out in knots: 0.3 × 3600 / 1852 = 0.583, shown as 0.6. The
    // threshold of 0.3 is inclusive, and below it the course is dashed too, even when a heading is
    // known. A course of 359.6 rounds to 360 and is not wrapped to 000.
    const struct {
        const char *name;
        NavigationDataInputs inputs;
        QString line;
    } cases[] = {
        {"below the speed threshold", navDataAt({54.0, 10.0}, 0.29, 90.0), "COG=---° SOG=--- kn"},
        {"at the speed threshold", navDataAt({54.0, 10.0}, 0.3, 90.0), "COG=090° SOG=0.6 kn"},
        {"leading zeros", navDataAt({54.0, 10.0}, 2.0, 7.4), "COG=007° SOG=3.9 kn"},
        {"rounds up to 360", navDataAt({54.0, 10.0}, 2.0, 359.6), "COG=360° SOG=3.9 kn"},
        {"knots with one decimal", navDataAt({54.0, 10.0}, 5.0, 180.0), "COG=180° SOG=9.7 kn"},
        {"moving without a course", navDataAt({54.0, 10.0}, 5.0), "COG=---° SOG=9.7 kn"},
        {"speed not a number", navDataAt({54.0, 10.0}, kNavDataNaN, 90.0), "COG=---° SOG=--- kn"},
        {"nothing known yet", NavigationDataInputs{}, "COG=---° SOG=--- kn"},
        {"route without waypoints",
         withRoute(navDataAt({54.0, 10.0}, 2.0, 90.0), PlannedRoute{}),
         "COG=090° SOG=3.9 kn"},
        // One degree due east along the equator: 111,319 m = 60.1 nm.
        {"one waypoint",
         withRoute(navDataAt({0.0, 0.0}, 2.0, 80.0), navDataRoute({{0.0, 1.0}})),
         "COG=080° BTW=090° DTG=60.1 nm SOG=3.9 kn"},
        // On leg A–B a quarter of the way: 83,490 m to B, then 111,319 m to C.
        {"on the first leg", withRoute(navDataAt({0.0, 0.25}), straight), "COG=---° BTW=090° DTG=105.2 nm SOG=--- kn"},
        {"past the middle waypoint",
         withRoute(navDataAt({0.0, 1.5}), straight),
         "COG=---° BTW=090° DTG=30.1 nm SOG=--- kn"},
        // Beside the middle of B–C, 0.01° east of it: C lies ahead, a little west of north.
        {"beside the second leg",
         withRoute(navDataAt({54.1, 10.21}), turning),
         "COG=---° BTW=357° DTG=6.0 nm SOG=--- kn"},
        {"before the first fix", beforeFirstFix, "COG=---° BTW=---° DTG=--- nm SOG=--- kn"},
        {"only the marker is known", markerOnly, "COG=---° BTW=090° DTG=60.1 nm SOG=--- kn"},
        {"fix before marker", fixAndMarker, "COG=045° BTW=090° DTG=60.1 nm SOG=3.9 kn"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The inputs go in through the constructor here; the statistics test covers replacing them
        // with setInputs.
        const NavigationDataPanel panel(c.inputs);
        EXPECT_EQ(navDataLine(panel.fields()), c.line);
    }
}

TEST(NavigationDataPanel, RouteFiguresAreAmberAndBoatFiguresWhite)
{
    NavigationDataInputs inputs = navDataAt({0.0, 0.0}, 2.0, 90.0);
    inputs.activePlannedRoute = navDataRoute({{0.0, 1.0}});
    const NavigationDataPanel panel(inputs);

    // Stops the test before at() could reach past the end of the list. The order is COG, BTW, DTG,
    // SOG, so the two route figures sit at 1 and 2.
    ASSERT_EQ(panel.fields().size(), 4);
    EXPECT_EQ(panel.fields().at(0).color, QColor(Qt::white));
    EXPECT_EQ(panel.fields().at(1).color, QColor(0xFFFFC107));
    EXPECT_EQ(panel.fields().at(2).color, QColor(0xFFFFC107));
    EXPECT_EQ(panel.fields().at(3).color, QColor(Qt::white));
}

TEST(NavigationDataPanel, StatisticsLineOnlyWhileARecordingRuns)
{
    NavigationDataInputs inputs = navDataAt({54.0, 10.0}, 3.0, 90.0);
    NavigationDataPanel panel(inputs);
    panel.resize(1000, 400);
    EXPECT_TRUE(panel.statisticsTexts().isEmpty());
    // Baseline for both later comparisons: the statistics line must add to this height, and ending
    // the recording must bring back exactly this size.
    const QSize withoutLine = panel.naturalSize();

    // The values are picked for their rounding: 5.25 goes up to 5.3, 7.96 becomes 8.0 and keeps
    // its decimal, and 2.5 hours turn into 02:30.
    inputs.recordingStatistics = RecordingStatistics{12.345, 5.25, 7.96, 2.5};
    panel.setInputs(inputs);
    EXPECT_EQ(panel.statisticsTexts(),
              (QStringList{QStringLiteral("12.3 nm"),
                           QStringLiteral("Ø 5.3 kn"),
                           QStringLiteral("max 8.0 kn"),
                           QStringLiteral("02:30")}));
    EXPECT_EQ(panel.naturalSize().height(), withoutLine.height() + 26);

    // The panel was built anew: nothing of the recording stays once it has ended.
    inputs.recordingStatistics.reset();
    panel.setInputs(inputs);
    EXPECT_TRUE(panel.statisticsTexts().isEmpty());
    EXPECT_EQ(panel.naturalSize(), withoutLine);
}

TEST(NavigationDataPanel, ScalesDownToANarrowWidthAndLetsTheMapBeDragged)
{
    NavigationDataInputs inputs = navDataAt({0.0, 0.0}, 4.0, 90.0);
    inputs.activePlannedRoute = navDataRoute({{0.0, 1.0}, {0.0, 2.0}});
    NavigationDataPanel panel(inputs);
    const QSize natural = panel.naturalSize();
    // The checks below halve this width and sample a pixel just inside the box, which would mean
    // nothing for an empty or tiny panel.
    ASSERT_GT(natural.width(), 200);

    // Spare width must not enlarge the panel: the scale stops at 1.0 and the height stays natural.
    panel.resize(natural.width() + 300, natural.height());
    EXPECT_DOUBLE_EQ(panel.scale(), 1.0);
    EXPECT_EQ(panel.heightForWidth(natural.width() + 300), natural.height());

    // Integer division drops half a pixel for an odd width, for example 100 / 201 = 0.4975, hence
    // the tolerance on the scale.
    panel.resize(natural.width() / 2, natural.height());
    EXPECT_NEAR(panel.scale(), 0.5, 0.01);
    EXPECT_NEAR(panel.heightForWidth(natural.width() / 2), natural.height() / 2.0, 1.0);

    // Painted centred at the top: outside the box the widget stays clear, inside it is darkened.
    panel.resize(natural.width() + 300, natural.height() + 40);
    QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
    // Starting from alpha 0 means that any other alpha found later was painted by the panel.
    image.fill(Qt::transparent);
    // DrawWindowBackground is left out of the flags on purpose. With it the widget's background
    // would be rendered as well, and the pixels outside the box would no longer be clear.
    panel.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The 300 spare pixels leave 150 on each side of the centred box, so 20 pixels from either
    // edge is outside it. The third sample lies in the 40 spare pixels below, and x = 154 is 4
    // pixels inside the left edge.
    EXPECT_EQ(qAlpha(image.pixel(20, natural.height() / 2)), 0);
    EXPECT_EQ(qAlpha(image.pixel(panel.width() - 20, natural.height() / 2)), 0);
    EXPECT_EQ(qAlpha(image.pixel(panel.width() / 2, natural.height() + 20)), 0);
    EXPECT_GT(qAlpha(image.pixel(150 + 4, natural.height() / 2)), 100);

    // Qt passes mouse events by a widget with this attribute to what lies beneath, so a drag that
    // begins on the panel still reaches the map.
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(ActiveLeg, NearestLegWinsAndTiesKeepTheEarlierOne)
{
    // A(0, 0) → B(0, 1) → C(1, 1): along the equator, then north.
    const PlannedRoute corner = navDataRoute({{0.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}});
    // All distances to these legs are NaN and none can win a comparison, yet the first leg is
    // still expected, not an empty result.
    const PlannedRoute unreadable = navDataRoute({{kNavDataNaN, 0.0}, {kNavDataNaN, 1.0}, {kNavDataNaN, 2.0}});

    // The index is that of the waypoint at the end of the leg: 1 for A–B, 2 for B–C, and 0 for a
    // lone waypoint, which has no leg. In the tie both legs are nearest at their shared point B,
    // so the distances are equal.
    const struct {
        const char *name;
        std::optional<PlannedRoute> route;
        std::optional<GeoPosition> boat;
        std::optional<int> index;
        QString target;
    } cases[] = {
        {"no active route", std::nullopt, GeoPosition{0.0, 0.5}, std::nullopt, {}},
        {"route without waypoints", PlannedRoute{}, GeoPosition{0.0, 0.5}, std::nullopt, {}},
        {"no own position", corner, std::nullopt, std::nullopt, {}},
        {"one waypoint", navDataRoute({{3.0, 3.0}}), GeoPosition{0.0, 0.0}, 0, QStringLiteral("wp-0")},
        {"before the start", corner, GeoPosition{0.0, -0.5}, 1, QStringLiteral("wp-1")},
        {"on the first leg", corner, GeoPosition{0.1, 0.4}, 1, QStringLiteral("wp-1")},
        {"beside the second leg", corner, GeoPosition{0.5, 1.1}, 2, QStringLiteral("wp-2")},
        {"beyond the end", corner, GeoPosition{2.0, 1.0}, 2, QStringLiteral("wp-2")},
        // South-east of B, just as far from A–B as from B–C: B stays the target.
        {"equally far from both legs", corner, GeoPosition{-0.5, 1.5}, 1, QStringLiteral("wp-1")},
        {"no distance is a number", unreadable, GeoPosition{0.0, 0.5}, 1, QStringLiteral("wp-1")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NavigationDataInputs inputs;
        inputs.lastFix = c.boat;
        inputs.activePlannedRoute = c.route;
        EXPECT_EQ(activeLegIndex(inputs), c.index);
        const std::optional<PlannedRoutePoint> target = activeLegTarget(inputs);
        // An empty string stands for no target; it cannot be mistaken for a waypoint, since the
        // ids here start with wp-.
        EXPECT_EQ(target ? target->id : QString(), c.target);
    }
}

TEST(ActiveLeg, CrossTrackDistanceToTheLegNotItsLine)
{
    // This is the flat scale of the cross-track distance, not the ellipsoid's 111,319.49 m used
    // for distance to go. Over half a degree the two differ by about 0.25 m, far more than the
    // tolerance of 1 mm.
    const double metersPerDegree = 111320.0;

    // Behind the start and past the end the boat is on the leg's extended line, where a distance
    // to the line would be 0; the distance to the nearer end is expected. The leg of length zero
    // has no direction and counts as a point: 0.03° and 0.04° give 0.05°.
    const struct {
        const char *name;
        GeoPosition p;
        GeoPosition a;
        GeoPosition b;
        double meters;
    } cases[] = {
        {"abeam the leg", {0.01, 0.5}, {0.0, 0.0}, {0.0, 1.0}, 0.01 * metersPerDegree},
        {"on the leg", {0.0, 0.3}, {0.0, 0.0}, {0.0, 1.0}, 0.0},
        {"behind the start", {0.0, -0.2}, {0.0, 0.0}, {0.0, 1.0}, 0.2 * metersPerDegree},
        {"past the end", {0.0, 1.5}, {0.0, 0.0}, {0.0, 1.0}, 0.5 * metersPerDegree},
        // At 60° N a degree of longitude is half as long as one of latitude.
        {"longitude shrinks with latitude", {60.0, 10.2}, {60.0, 10.0}, {61.0, 10.0}, 0.1 * metersPerDegree},
        {"leg of length zero", {0.03, 0.04}, {0.0, 0.0}, {0.0, 0.0}, 0.05 * metersPerDegree},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(crossTrackDistanceMeters(c.p, c.a, c.b), c.meters, 1e-3);
    }
}

TEST(DistanceToGo, SumsTheRemainingStretchesInWholeMetres)
{
    const PlannedRoute straight = navDataRoute({{0.0, 0.0}, {0.0, 1.0}, {0.0, 2.0}});
    const double degree = std::round(kNavDataEquatorDegreeMeters);

    NavigationDataInputs inputs = navDataAt({0.0, 0.25});
    EXPECT_EQ(distanceToGoNm(inputs), std::nullopt);

    inputs.activePlannedRoute = straight;
    ASSERT_TRUE(distanceToGoNm(inputs));
    // Each stretch is rounded to whole metres before adding: 83,490 + 111,319 = 194,809 m, or
    // 105.19 nm. The unrounded sum is about 0.1 m longer, which the tolerance of 1e-9 nm would not
    // let through.
    EXPECT_NEAR(*distanceToGoNm(inputs), (std::round(0.75 * kNavDataEquatorDegreeMeters) + degree) / 1852.0, 1e-9);

    // Standing on the last waypoint leaves nothing to go.
    inputs.lastFix = GeoPosition{0.0, 2.0};
    EXPECT_NEAR(*distanceToGoNm(inputs), 0.0, 1e-9);

    // A waypoint that is no position adds nothing instead of spoiling the sum.
    inputs.lastFix = GeoPosition{0.0, 0.5};
    // The leg to the NaN waypoint cannot be the nearest, so B remains the target. Only the 55,660
    // m to B count, about 30.05 nm.
    inputs.activePlannedRoute = navDataRoute({{0.0, 0.0}, {0.0, 1.0}, {kNavDataNaN, kNavDataNaN}});
    ASSERT_TRUE(distanceToGoNm(inputs));
    EXPECT_NEAR(*distanceToGoNm(inputs), std::round(0.5 * kNavDataEquatorDegreeMeters) / 1852.0, 1e-9);
}

TEST(CourseLine, EndsFiveKilometresAheadOfTheBoat)
{
    // The ends lie on a sphere of radius 6,371 km, where 5,000 m are 0.044966° of latitude. At 54°
    // N that is divided by cos 54° for the longitude, giving 0.076501°. Heading east, the great
    // circle also drops slightly south of the parallel, to 53.999976°.
    const struct {
        const char *name;
        GeoPosition start;
        double course;
        GeoPosition end;
    } cases[] = {
        {"east", {54.0, 10.0}, 90.0, {53.999976, 10.076501}},
        {"north", {54.0, 10.0}, 0.0, {54.044966, 10.0}},
        // Across the antimeridian the longitude runs on past 180.
        {"across 180°", {0.0, 179.99}, 90.0, {0.0, 180.034966}},
        {"south", {-33.9, 18.4}, 180.0, {-33.944966, 18.4}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const GeoPosition end = destinationPoint(c.start, c.course);
        EXPECT_NEAR(end.latitude, c.end.latitude, 1e-6);
        EXPECT_NEAR(end.longitude, c.end.longitude, 1e-6);
    }
}

TEST(CourseLine, StartsAtTheMarkerAndNeedsACourseAndSpeed)
{
    const GeoPosition fix{54.0, 10.0};
    const GeoPosition marker{54.0, 11.0};

    // Fix and marker are a degree apart and their headings differ, so a line built from the wrong
    // pair ends far from the expected point. The order of preference is the reverse of the
    // figures' one: here the marker comes before the fix.
    NavigationDataInputs moving = navDataAt(fix, 0.3, 0.0);
    moving.displayedPosition = marker;
    moving.displayedHeading = 90.0;

    NavigationDataInputs fixOnly = navDataAt(fix, 3.0, 0.0);
    fixOnly.displayedPosition.reset();
    fixOnly.displayedHeading.reset();

    NavigationDataInputs markerHeadingOnly = navDataAt(fix, 3.0);
    markerHeadingOnly.displayedHeading = 0.0;

    // The case without a position fills the struct in member order, so reordering the members of
    // NavigationDataInputs would change what it tests or stop it compiling.
    const struct {
        const char *name;
        NavigationDataInputs inputs;
        std::optional<GeoPosition> end;
    } cases[] = {
        {"marker and its heading", moving, destinationPoint(marker, 90.0)},
        {"fix and its course", fixOnly, destinationPoint(fix, 0.0)},
        {"heading of the marker, no course", markerHeadingOnly, destinationPoint(fix, 0.0)},
        {"too slow", navDataAt(fix, 0.29, 90.0), std::nullopt},
        {"speed not a number", navDataAt(fix, kNavDataNaN, 90.0), std::nullopt},
        {"no course", navDataAt(fix, 3.0), std::nullopt},
        {"no position", NavigationDataInputs{{}, 3.0, 90.0, {}, 90.0, {}, {}}, std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<GeoPosition> end = cogProjectionEnd(c.inputs);
        // Must end the test on a mismatch, because c.end is dereferenced below whenever the result
        // has a value.
        ASSERT_EQ(end.has_value(), c.end.has_value());
        if (end) {
            // The expected end comes from destinationPoint as well, so this checks which start and
            // course were chosen; the figures in the previous test check the geometry itself.
            EXPECT_NEAR(end->latitude, c.end->latitude, 1e-12);
            EXPECT_NEAR(end->longitude, c.end->longitude, 1e-12);
        }
    }
}

} // namespace
} // namespace velmar
