#include "platform/map/gzip_inflate.h"
#include "platform/map/vector_tile.h"
#include "platform/map/vector_tile_renderer.h"
#include "support/chart_fixtures.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <random>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELMAR_MUTATION_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMAR_MUTATION_UNDER_ASAN 1
#endif
#endif

namespace velmar
{
namespace
{

constexpr int kMutationRounds = 200000;
// Every this many tiles that decode are also drawn.
constexpr int kMutationDrawEvery = 32;

// Flips bits of a byte, cuts the bytes short, or repeats a slice of them somewhere.
QByteArray mutationApply(QByteArray bytes, std::mt19937 &random)
{
    const int steps = 1 + static_cast<int>(random() % 3);
    for (int step = 0; step < steps && !bytes.isEmpty(); ++step) {
        const auto size = static_cast<std::uint32_t>(bytes.size());
        switch (random() % 3) {
        case 0: {
            const std::uint32_t at = random() % size;
            bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1U << (random() % 8)));
            break;
        }
        case 1:
            bytes.truncate(static_cast<qsizetype>(random() % size));
            break;
        default: {
            const std::uint32_t from = random() % size;
            const std::uint32_t length = 1 + random() % std::min<std::uint32_t>(64, size - from);
            const std::uint32_t to = random() % (size + 1);
            bytes.insert(to, bytes.mid(from, length).repeated(1 + static_cast<int>(random() % 4)));
            break;
        }
        }
    }
    return bytes;
}

// The memory a decoded tile holds, in bytes.
std::size_t mutationDecodedSize(const VectorTile &tile)
{
    std::size_t size = 0;
    for (const VectorLayer &layer : tile.layers) {
        size += sizeof(VectorLayer) + layer.features.size() * sizeof(VectorFeature)
                + layer.tags.size() * sizeof(VectorTag) + layer.parts.size() * sizeof(VectorGeometryPart)
                + layer.points.size() * sizeof(QPointF) + layer.values.size() * sizeof(VectorValue)
                + static_cast<std::size_t>(layer.keys.size()) * sizeof(QString);
    }
    return size;
}

long mutationPeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(VectorTileMutation, MutatedTilesAndGzipStreamsNeverCrashAndStayBounded)
{
    // Three generated tiles of different make-up: a small one, a middle one and the densest.
    QList<TileId> tiles = test::testChartTiles().keys();
    std::sort(tiles.begin(), tiles.end(), [](const TileId &a, const TileId &b) {
        return test::testChartTiles().value(a).size() < test::testChartTiles().value(b).size();
    });
    const QByteArray sources[] = {test::testChartTile(tiles[tiles.size() / 4]),
                                  test::testChartTile(tiles[tiles.size() / 2]),
                                  test::testChartTile(tiles[tiles.size() * 9 / 10])};
    const QByteArray streams[] = {test::testChartTiles().value(tiles[tiles.size() / 4]),
                                  test::testChartTiles().value(tiles[tiles.size() / 2])};
    for (const QByteArray &source : sources) {
        ASSERT_TRUE(decodeVectorTile(source).tile.has_value());
    }

    std::mt19937 random(20260521);
    const long peakBefore = mutationPeakKilobytes();
    int decoded = 0;
    int inflated = 0;
    int drawn = 0;
    for (int round = 0; round < kMutationRounds; ++round) {
        QByteArray input;
        if (round % 5 == 4) {
            const QByteArray stream = mutationApply(streams[random() % std::size(streams)], random);
            const GzipInflateResult result = gzipInflate(stream);
            if (!result.bytes) {
                ASSERT_FALSE(result.error.isEmpty());
                continue;
            }
            ASSERT_LE(result.bytes->size(), kGzipInflateLimit);
            ++inflated;
            input = *result.bytes;
        } else {
            input = mutationApply(sources[random() % std::size(sources)], random);
        }
        VectorTileDecodeResult result = decodeVectorTile(input);
        if (!result.tile) {
            ASSERT_FALSE(result.error.isEmpty());
            continue;
        }
        ++decoded;
        // What a tile decodes to grows with its bytes, never with the numbers written in them.
        ASSERT_LE(mutationDecodedSize(*result.tile), 128 * static_cast<std::size_t>(input.size()) + 1024)
            << "round " << round;
        if (decoded % kMutationDrawEvery == 0) {
            // Drawn at zoom 16, where the chart style draws most, or refused; never a crash.
            std::vector<VectorTileSourceData> drawnSources(1);
            drawnSources[0].source = QStringLiteral("enc");
            drawnSources[0].tile = std::move(*result.tile);
            const VectorTileRenderResult rendered = renderVectorTile(*test::chartStyle(), drawnSources, 16, 1.0);
            ASSERT_TRUE(rendered.error.isEmpty() || rendered.image.isNull()) << "round " << round;
            ++drawn;
        }
    }
    // Some mutations leave the data readable; the rest are errors, none a crash.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(inflated, 0);
    EXPECT_GT(drawn, 0);
#ifndef VELMAR_MUTATION_UNDER_ASAN
    // The sanitizer keeps freed memory in quarantine, so the peak is only meaningful without it.
    EXPECT_LT(mutationPeakKilobytes() - peakBefore, 256 * 1024);
#else
    (void)peakBefore;
#endif
}

} // namespace
} // namespace velmar
