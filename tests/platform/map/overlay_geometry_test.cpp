// The geometry under the map's overlays: ground metres per pixel, dash patterns along lines, and the
// simplification of long lines.
#include "platform/map/overlay_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velmar
{
namespace
{

// The lengths of the drawn dashes and of the gaps between them along a straight line from x = 0.
struct GeometryDashRun {
    QList<double> dashes;
    QList<double> gaps;
};

GeometryDashRun geometryDashRun(const QList<QPolygonF> &pieces)
{
    GeometryDashRun run;
    double lastEnd = 0.0;
    for (const QPolygonF &piece : pieces) {
        if (!run.dashes.isEmpty()) {
            run.gaps.append(piece.first().x() - lastEnd);
        }
        run.dashes.append(mapPolylineLength(piece));
        lastEnd = piece.last().x();
    }
    return run;
}

TEST(OverlayGeometry, DashesAlongALineStretchedToWholePairsOrCutAtTheEnd)
{
    const QPolygonF straight{QPointF(0, 0), QPointF(40, 0), QPointF(105, 0)};

    const struct {
        const char *name;
        bool stretched;
        QList<double> dashes;
        QList<double> gaps;
    } cases[] = {
        {"stretched: five whole pairs of 12.6 and 8.4", true, {12.6, 12.6, 12.6, 12.6, 12.6}, {8.4, 8.4, 8.4, 8.4}},
        {"as given: the last dash cut at the end", false, {12, 12, 12, 12, 12, 5}, {8, 8, 8, 8, 8}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MapDashPattern pattern{12, 8};
        if (c.stretched) {
            pattern = mapStretchedDashes(pattern, mapPolylineLength(straight));
        }
        QList<QPolygonF> pieces;
        mapAppendDashes(straight, 0.0, pattern, pieces);
        const GeometryDashRun run = geometryDashRun(pieces);
        ASSERT_EQ(run.dashes.size(), c.dashes.size());
        for (int i = 0; i < run.dashes.size(); ++i) {
            EXPECT_NEAR(run.dashes[i], c.dashes[i], 1e-9) << i;
        }
        ASSERT_EQ(run.gaps.size(), c.gaps.size());
        for (int i = 0; i < run.gaps.size(); ++i) {
            EXPECT_NEAR(run.gaps[i], c.gaps[i], 1e-9) << i;
        }
    }
}

TEST(OverlayGeometry, DashesGoRoundCornersAndContinueWhereARunStartsFurtherAlong)
{
    // A dash that starts 6 px before a corner carries on 6 px past it.
    QList<QPolygonF> pieces;
    mapAppendDashes(QPolygonF{QPointF(0, 0), QPointF(26, 0), QPointF(26, 30)}, 0.0, {12, 8}, pieces);
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces[1], (QPolygonF{QPointF(20, 0), QPointF(26, 0), QPointF(26, 6)}));

    // A run that starts 15 px along the line starts in a gap, 5 px before the next dash.
    pieces.clear();
    mapAppendDashes(QPolygonF{QPointF(0, 0), QPointF(30, 0)}, 15.0, {12, 8}, pieces);
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_EQ(pieces[0], (QPolygonF{QPointF(5, 0), QPointF(17, 0)}));
    EXPECT_EQ(pieces[1], (QPolygonF{QPointF(25, 0), QPointF(30, 0)}));

    // A run that starts a hair before its dash ends, or ends a hair after one begins, draws no dot there.
    pieces.clear();
    mapAppendDashes(QPolygonF{QPointF(0, 0), QPointF(8.0000002, 0)}, 12.0 - 1e-7, {12, 8}, pieces);
    ASSERT_EQ(pieces.size(), 0);

    // A line much shorter than one pair still gets a whole dash and gap stretched onto it.
    EXPECT_EQ(mapStretchedDashes({12, 8}, 5.0), (MapDashPattern{3.0, 2.0}));
}

TEST(OverlayGeometry, AStretchedPatternEndsOnAWholePairWithoutAStrayDash)
{
    // Lines of awkward lengths, each made of many short segments: rounding along the way must not open a
    // dash of next to no length at the end (drawn with round caps it shows as a dot).
    for (const double length : {105.0, 100.3, 333.7, 1000.1, 77.77, 12345.678}) {
        for (const int segments : {1, 7, 97}) {
            QPolygonF line;
            for (int i = 0; i <= segments; ++i) {
                const double along = length * i / segments;
                line.append(QPointF(along * 0.6, along * 0.8));
            }
            const MapDashPattern stretched = mapStretchedDashes({12, 8}, length);
            const int pairs = int(std::lround(length / (stretched.dash + stretched.gap)));
            QList<QPolygonF> pieces;
            mapAppendDashes(line, 0.0, stretched, pieces);
            ASSERT_EQ(pieces.size(), pairs) << length << " px in " << segments << " segments";
            for (const QPolygonF &piece : std::as_const(pieces)) {
                EXPECT_NEAR(mapPolylineLength(piece), stretched.dash, 1e-6) << length << " / " << segments;
            }
        }
    }
}

TEST(OverlayGeometry, GroundMetresPerPixelFollowZoomAndLatitude)
{
    // 30 m at 54.32° N: 5.38 px at zoom 14, four times that at zoom 16.
    EXPECT_NEAR(30.0 / mapMetresPerPixel(54.32, 14), 5.38, 0.05);
    EXPECT_NEAR(30.0 / mapMetresPerPixel(54.32, 16), 21.5, 0.05);
    // At the equator a zoom-0 pixel spans the world's circumference over 256.
    EXPECT_NEAR(mapMetresPerPixel(0.0, 0), 2.0 * std::numbers::pi * kMapEarthRadius / 256.0, 1e-6);
}

TEST(OverlayGeometry, SimplifiedLineKeepsItsEndsAndCornersAndDropsWhatCannotBeSeen)
{
    // A straight run of a thousand points with a corner in the middle and a wobble of a tenth of the tolerance.
    QList<QPointF> points;
    for (int i = 0; i <= 1000; ++i) {
        const double wobble = (i % 2 == 0 ? 0.05 : -0.05);
        points.append(i <= 500 ? QPointF(i, wobble) : QPointF(500 + wobble, i - 500));
    }
    const QList<int> kept = mapSimplifiedIndices(points, 0.5);
    EXPECT_EQ(kept, (QList<int>{0, 500, 1000}));

    // No point of the original lies farther from the simplified line than the tolerance.
    QList<QPointF> zigzag;
    for (int i = 0; i < 2000; ++i) {
        zigzag.append(QPointF(i * 0.3, 20.0 * std::sin(i * 0.05)));
    }
    const QList<int> zigzagKept = mapSimplifiedIndices(zigzag, 1.0);
    EXPECT_LT(zigzagKept.size(), 400);
    EXPECT_EQ(zigzagKept.first(), 0);
    EXPECT_EQ(zigzagKept.last(), 1999);
    for (int k = 1; k < zigzagKept.size(); ++k) {
        const QPointF a = zigzag[zigzagKept[k - 1]];
        const QPointF b = zigzag[zigzagKept[k]];
        for (int i = zigzagKept[k - 1]; i <= zigzagKept[k]; ++i) {
            const QPointF p = zigzag[i];
            const double cross = std::abs((b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x()));
            // The radial pass may leave a dropped point up to twice the tolerance from the chord's line.
            EXPECT_LE(cross / QLineF(a, b).length(), 2.0 + 1e-9) << i;
        }
    }

    EXPECT_EQ(mapSimplifiedIndices({}, 1.0), QList<int>{});
    EXPECT_EQ(mapSimplifiedIndices({QPointF(1, 1)}, 1.0), QList<int>{0});
}

} // namespace
} // namespace velmar
