// The encoded polyline text of map addresses and the thinning of long routes.
#include "logbook/encoded_polyline.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmar
{
namespace
{

// Each coordinate is turned into whole units of 0.00001 degree, latitude before longitude, and
// written as the difference from the point before; the first point is measured from zero.
TEST(EncodedPolyline, EncodesPointsAsRoundedDifferences)
{
    struct Case {
        const char *label;
        QList<GeoPosition> points;
        const char *text;
    };

    const QList<Case> cases{
        {"no points", {}, ""},
        {"one point", {{38.5, -120.2}}, "_p~iF~ps|U"},
        {"two points", {{38.5, -120.2}, {40.7, -120.95}}, "_p~iF~ps|U_ulLnnqC"},
        {"three points", {{38.5, -120.2}, {40.7, -120.95}, {43.252, -126.453}}, "_p~iF~ps|U_ulLnnqC_mqNvxq`@"},
        {"a half step below zero rounds up", {{-0.000025, 0.0}}, "B?"},
        {"a half step above zero rounds up", {{0.000025, 0.0}}, "E?"},
        {"the same point twice is a zero step", {{1.0, 2.0}, {1.0, 2.0}}, "_ibE_seK??"},
        // Differences are taken between rounded values (0, 0, 1 units), not rounded from the raw steps of 0.4
        // units each, which would never reach a whole unit.
        {"differences of rounded values", {{0.0, 0.0}, {0.000004, 0.0}, {0.000008, 0.0}}, "????A?"},
        {"not a number counts as 0", {{std::numeric_limits<double>::quiet_NaN(), 1.0}}, "?_ibE"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(encodePolyline(c.points), QString::fromLatin1(c.text)) << c.label;
    }

    // Appending must leave what the buffer already holds in place, so that an address can be built
    // up in one go.
    QByteArray appended("enc:");
    appendEncodedPolyline(appended, {{38.5, -120.2}});
    EXPECT_EQ(appended, QByteArray("enc:_p~iF~ps|U"));
}

TEST(EncodedPolyline, EncodesOneValueAgainstThePreviousOne)
{
    struct Case {
        double value;
        double previous;
        const char *text;
    };

    // 40.7 after 38.5 is a step of 220000 units, the same "_ulL" as in the two-point route. The
    // last case crosses the date line and is still written as the plain difference of 35999998
    // units, not as the short way round.
    for (const Case &c : {Case{38.5, 0.0, "_p~iF"},
                          Case{40.7, 38.5, "_ulL"},
                          Case{-120.95, -120.2, "nnqC"},
                          Case{-0.000025, 0.0, "B"},
                          Case{0.0, 0.0, "?"},
                          Case{179.99999, -179.99999, "{ngtcA"}}) {
        EXPECT_EQ(encodeSignedValue(c.value, c.previous), QString::fromLatin1(c.text)) << c.value << " " << c.previous;
    }
}

// The latitude of each point is its position in the list, so a thinned list shows which points
// were kept. Values beyond 90 do no harm, as thinning picks points without computing with them.
QList<GeoPosition> polylineNumberedPoints(int count)
{
    QList<GeoPosition> points;
    for (int i = 0; i < count; ++i) {
        points.append({double(i), 0.0});
    }
    return points;
}

// The step is count / limit rounded up, and the last point is added when the step misses it. 1001
// points with limit 500 give step 3: positions 0 to 999 make 334, and 1000 makes 335. With 1000
// points the step is 2, and the added end point brings the result to 501, one above the limit.
TEST(EncodedPolyline, DownsamplingKeepsEveryStepthPointAndTheLast)
{
    struct Case {
        int count;
        int limit;
        qsizetype size;
        QList<int> tail; // the positions of the last points
    };

    for (const Case &c : {Case{1001, 500, 335, {996, 999, 1000}},
                          Case{1000, 500, 501, {996, 998, 999}},
                          Case{500, 500, 500, {497, 498, 499}},
                          Case{3, 1, 2, {0, 2}},
                          Case{4, 0, 2, {0, 3}},
                          Case{1, 1, 1, {0}},
                          Case{0, 500, 0, {}}}) {
        SCOPED_TRACE(testing::Message() << c.count << " points, limit " << c.limit);
        const QList<GeoPosition> thinned = downsamplePoints(polylineNumberedPoints(c.count), c.limit);
        // Must stop here on a wrong size, because the loop below indexes back from the end.
        ASSERT_EQ(thinned.size(), c.size);
        QList<int> tail;
        for (qsizetype i = thinned.size() - c.tail.size(); i < thinned.size(); ++i) {
            tail.append(int(thinned.at(i).latitude));
        }
        EXPECT_EQ(tail, c.tail);
    }
    // Looks at the start and the end of the regular steps, which the tails above do not show in
    // full: position 1 holds point 3 and position 333 holds point 999.
    const QList<GeoPosition> stepped = downsamplePoints(polylineNumberedPoints(1001), 500);
    EXPECT_EQ(stepped.at(1).latitude, 3.0);
    EXPECT_EQ(stepped.at(333).latitude, 999.0);
}

} // namespace
} // namespace velmar
