// Seeded mutations of a sample GPX file (flipped bits, cut ends, repeated slices), read as routes and as a
// track: every result is either a reading or an AppError, never a crash, and a reading never holds more
// points than the bytes allow.
#include "platform/async/errors.h"
#include "routes/gpx_import.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <random>

namespace velmar
{
namespace
{

constexpr int kGpxMutationRounds = 20000;

const QByteArray kGpxMutationSample = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="sample" xmlns="http://www.topografix.com/GPX/1/1">
  <metadata><name>Summer</name><time>2025-06-01T07:00:00Z</time></metadata>
  <wpt lat="43.51" lon="16.44"><name>Fuel</name></wpt>
  <rte><name>Islands &amp; bays</name>
    <rtept lat="43.5081" lon="16.4402"><name>Harbour</name><cmt>Fuel dock</cmt><desc>East side</desc></rtept>
    <rtept lat="43.4391" lon="16.5210"><name>Cove</name><desc></desc><cmt>Sand, 6 m</cmt></rtept>
    <rtept lat="43.3802" lon="16.6007"/>
  </rte>
  <rte><rtept lat="-33.86" lon="151.21"><name><![CDATA[Opera <house>]]></name></rtept></rte>
  <trk><name>Day one</name>
    <trkseg>
      <trkpt lat="43.5081" lon="16.4402"><ele>2.0</ele><time>2025-06-01T08:00:00Z</time></trkpt>
      <trkpt lat="43.4900" lon="16.4700"><time>2025-06-01T08:20:00.250+02:00</time></trkpt>
    </trkseg>
    <trkseg><trkpt lat="43.4391" lon="16.5210"/></trkseg>
  </trk>
  <trk><trkseg><trkpt lat="1" lon="2"><time>2025-06-02T08:00:00Z</time></trkpt></trkseg></trk>
</gpx>
)";

QByteArray gpxMutate(QByteArray bytes, std::mt19937 &random)
{
    const int steps = 1 + static_cast<int>(random() % 3);
    for (int step = 0; step < steps && !bytes.isEmpty(); ++step) {
        const auto size = static_cast<std::uint32_t>(bytes.size());
        switch (random() % 4) {
        case 0: {
            const std::uint32_t at = random() % size;
            bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1U << (random() % 8)));
            break;
        }
        case 1:
            bytes.truncate(static_cast<qsizetype>(random() % size));
            break;
        case 2: {
            // A structural character where it may open or close something.
            static const char kGpxMarkup[] = "<>/&\"'=![]";
            bytes[random() % size] = kGpxMarkup[random() % (sizeof(kGpxMarkup) - 1)];
            break;
        }
        default: {
            const std::uint32_t from = random() % size;
            const std::uint32_t length = 1 + random() % std::min<std::uint32_t>(48, size - from);
            const std::uint32_t to = random() % (size + 1);
            bytes.insert(to, bytes.mid(from, length).repeated(1 + static_cast<int>(random() % 4)));
            break;
        }
        }
    }
    return bytes;
}

TEST(GpxMutation, MutatedFilesReadOrAreRefusedButNeverCrash)
{
    const RouteDateTime now = *RouteDateTime::parse("2025-07-01T12:00:00Z");
    ASSERT_EQ(readGpxRoutes(kGpxMutationSample, QStringLiteral("sample")).size(), 2);
    ASSERT_EQ(readGpxTrack(kGpxMutationSample, now)->points.size(), 3);

    std::mt19937 random(20261217);
    int readable = 0;
    int refused = 0;
    for (int round = 0; round < kGpxMutationRounds; ++round) {
        const QByteArray input = gpxMutate(kGpxMutationSample, random);
        // Every point needs at least a tag with two attributes: far fewer points than bytes.
        const qsizetype bound = input.size() / 16 + 1;
        try {
            qsizetype points = 0;
            for (const GpxRoute &route : readGpxRoutes(input, QStringLiteral("sample"))) {
                ASSERT_FALSE(route.name.isEmpty()) << "round " << round;
                ASSERT_FALSE(route.waypoints.isEmpty()) << "round " << round;
                points += route.waypoints.size();
                for (const GpxRoutePoint &point : route.waypoints) {
                    ASSERT_LE(std::abs(point.position.latitude), 90.0) << "round " << round;
                    ASSERT_LE(std::abs(point.position.longitude), 180.0) << "round " << round;
                }
            }
            ASSERT_LE(points, bound) << "round " << round;
            if (const std::optional<GpxTrack> track = readGpxTrack(input, now)) {
                ASSERT_FALSE(track->points.isEmpty()) << "round " << round;
                ASSERT_LE(track->points.size(), bound) << "round " << round;
            }
            ++readable;
        } catch (const AppError &error) {
            ASSERT_FALSE(error.text().isEmpty()) << "round " << round;
            ++refused;
        }
    }
    // Both outcomes occur: some mutations keep the file readable, most break it.
    EXPECT_GT(readable, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace velmar
