/*
 * Checks decodeVectorTile against tiles put together with protozero, so that a test controls the
 * bytes down to the single command integer. tileTestTile writes a one-layer tile from
 * TileTestFeature records, and tileTestShape decodes one such feature back into lists of points
 * for the geometry tests. The decoder tests keep two kinds of failure apart: a malformed message,
 * tag index or extent gives an error and no tile, while a feature of broken geometry is dropped
 * and counted and its neighbours stay. The limit tests exceed one count or size at a time, and the
 * last test decodes the whole test chart.
 */
#include "platform/map/vector_tile.h"

#include "platform/map/gzip_inflate.h"
#include "support/chart_fixtures.h"

#include <gtest/gtest.h>
#include <protozero/pbf_writer.hpp>

#include <QByteArray>

#include <string>
#include <vector>

namespace velmar
{
namespace
{

// The fields of one feature as the tile format writes them; `rawGeometry`, when set, is written as the
// geometry's bytes instead of `geometry`.
struct TileTestFeature {
    // Pairs of indices into the layer's keys and values: {0, 0, 1, 1} gives "a" the value "x" and
    // "b" the value 10.0. tileTestTile writes two keys and two values, so an index of 2 is already
    // out of range.
    std::vector<std::uint32_t> tags;
    // 1 is a point, 2 a line and 3 a polygon. The type decides which commands are valid: the same
    // ring integers decode under 3 and count as broken under 2, where ClosePath is not allowed.
    std::uint32_t type = 3;
    // Command integers, each followed by its zigzag parameters. A command holds its id in the low
    // three bits and its repeat count above them: 18 is 2 | 2 << 3, a LineTo of two points, so
    // four parameters follow.
    std::vector<std::uint32_t> geometry;
    // Carries varints that a vector of 32-bit integers cannot express, such as a parameter of 33
    // bits or one running past ten bytes.
    std::string rawGeometry{};
};

// A tile of one layer "test" with the keys "a", "b" and the values "x", 10.0.
QByteArray tileTestTile(const std::vector<TileTestFeature> &features, std::uint32_t extent = 4096)
{
    std::string layerBytes;
    {
        protozero::pbf_writer layer(layerBytes);
        layer.add_uint32(15, 2);
        layer.add_string(1, "test");
        for (const TileTestFeature &feature : features) {
            // A message field has its length in front of its bytes, so the feature is finished in
            // a buffer of its own before the layer takes it in; the values and the layer itself
            // are nested the same way.
            std::string featureBytes;
            protozero::pbf_writer writer(featureBytes);
            writer.add_uint64(1, 7);
            // protozero writes nothing for an empty range, so a feature without tags has no field
            // 2 at all instead of an empty one.
            writer.add_packed_uint32(2, feature.tags.begin(), feature.tags.end());
            writer.add_enum(3, static_cast<std::int32_t>(feature.type));
            if (feature.rawGeometry.empty()) {
                writer.add_packed_uint32(4, feature.geometry.begin(), feature.geometry.end());
            } else {
                writer.add_bytes(4, feature.rawGeometry);
            }
            layer.add_message(2, featureBytes);
        }
        // The keys and values come after the features that point at them, so their number is not
        // yet known when a decoder going through the layer in order meets the tag indices.
        layer.add_string(3, "a");
        layer.add_string(3, "b");
        {
            std::string value;
            protozero::pbf_writer(value).add_string(1, "x");
            layer.add_message(4, value);
        }
        {
            std::string value;
            protozero::pbf_writer(value).add_double(3, 10.0);
            layer.add_message(4, value);
        }
        layer.add_uint32(5, extent);
    }
    std::string tileBytes;
    protozero::pbf_writer(tileBytes).add_message(3, layerBytes);
    return QByteArray::fromStdString(tileBytes);
}

// The points of every part of the first feature, and whether each part is closed.
struct TileTestShape {
    std::vector<std::vector<QPointF>> parts;
    std::vector<bool> closed;
};

// Decodes a tile holding just this feature. A failed decode is reported with EXPECT, as the ASSERT
// macros need a function returning void; the shape then comes back empty and the caller's
// comparison fails too instead of reading a missing tile.
TileTestShape tileTestShape(const TileTestFeature &feature)
{
    const VectorTileDecodeResult result = decodeVectorTile(tileTestTile({feature}));
    EXPECT_TRUE(result.tile.has_value()) << result.error.toStdString();
    TileTestShape shape;
    if (!result.tile) {
        return shape;
    }
    // The feature must have survived decoding: one of broken geometry is left out of the layer, so
    // this helper suits valid geometry only.
    const VectorLayer &layer = result.tile->layers.at(0);
    for (const VectorGeometryPart &part : layer.partsOf(layer.features.at(0))) {
        const auto points = layer.pointsOf(part);
        shape.parts.emplace_back(points.begin(), points.end());
        shape.closed.push_back(part.closed);
    }
    return shape;
}

// Even parameters decode to half their value and odd ones to −(n + 1) / 2, so 20 is +10 and 19 is
// −10. In the polygon case the outer ring ends at (0, 10), and the hole's MoveTo of 8, 7 adds (4,
// −4) to reach (4, 6). Points of one MoveTo share a part, whereas a further MoveTo starts a new
// one. A closed ring does not repeat its first point; the flag alone says that it is closed.
TEST(VectorTileGeometry, DecodesCommandsAndZigzagParameters)
{
    struct Case {
        const char *name;
        TileTestFeature feature;
        std::vector<std::vector<QPointF>> parts;
        std::vector<bool> closed;
    };

    const Case cases[] = {
        // Command 9: MoveTo with one point; 50 → 25, 34 → 17.
        {"point", {{}, 1, {9, 50, 34}}, {{{25, 17}}}, {false}},
        // One MoveTo of two points; the second is relative to the first: 3 → −2.
        {"multi point", {{}, 1, {17, 50, 34, 3, 3}}, {{{25, 17}, {23, 15}}}, {false}},
        {"line", {{}, 2, {9, 4, 4, 18, 4, 0, 0, 4}}, {{{2, 2}, {4, 2}, {4, 4}}}, {false}},
        // MoveTo, LineTo × 2, ClosePath: a closed ring of three points.
        {"ring", {{}, 3, {9, 6, 6, 18, 10, 0, 0, 10, 15}}, {{{3, 3}, {8, 3}, {8, 8}}}, {true}},
        // The cursor runs on from the first line into the second one's MoveTo.
        {"two lines",
         {{}, 2, {9, 4, 4, 10, 4, 0, 9, 0, 4, 10, 2, 2}},
         {{{2, 2}, {4, 2}}, {{4, 4}, {5, 5}}},
         {false, false}},
        // Outer ring and hole: the hole's MoveTo starts from the outer ring's last point.
        {"polygon with hole",
         {{}, 3, {9, 0, 0, 26, 20, 0, 0, 20, 19, 0, 15, 9, 8, 7, 26, 0, 4, 3, 0, 0, 3, 15}},
         {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{4, 6}, {4, 8}, {2, 8}, {2, 6}}},
         {true, true}},
        // Coordinates beyond the extent and below zero are kept.
        {"far outside", {{}, 1, {9, 8000, 1}}, {{{4000, -1}}}, {false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TileTestShape shape = tileTestShape(c.feature);
        EXPECT_EQ(shape.parts, c.parts);
        EXPECT_EQ(shape.closed, c.closed);
    }
}

TEST(VectorTileGeometry, CoordinatesAddUpBeyondThirtyTwoBits)
{
    // Two moves of +2^31 − 1 each: the sum needs more than 32 bits and must not wrap around.
    const std::uint32_t big = 0xFFFFFFFEU; // zigzag of 2^31 − 1
    // 17 is a MoveTo of two points, and each x parameter adds 2147483647. The second x is
    // therefore 4294967294, above what a signed 32-bit cursor can hold.
    const TileTestShape shape = tileTestShape({{}, 1, {17, big, 0, big, 0}});
    ASSERT_EQ(shape.parts.size(), 1u);
    // Compared exactly on purpose of the sum's exactness: a double represents whole numbers of
    // this size without rounding.
    EXPECT_EQ(shape.parts[0].at(1).x(), 2.0 * 2147483647.0);
}

TEST(VectorTileDecoder, ReadsLayersPropertiesAndIds)
{
    // The extent of 512 differs from the helper's default of 4096, so it can only come from the
    // tile's own field. The id 7 is the one tileTestTile gives each feature.
    const VectorTileDecodeResult result = decodeVectorTile(tileTestTile({{{0, 0, 1, 1}, 1, {9, 2, 2}}}, 512));
    ASSERT_TRUE(result.tile) << result.error.toStdString();
    const VectorLayer *layer = result.tile->layer(QStringLiteral("test"));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->extent, 512u);
    ASSERT_EQ(layer->features.size(), 1u);
    const VectorFeature &feature = layer->features[0];
    EXPECT_EQ(feature.id, 7u);
    EXPECT_EQ(feature.type, VectorGeometryType::Point);
    ASSERT_NE(layer->property(feature, QStringLiteral("a")), nullptr);
    EXPECT_EQ(vectorValueText(*layer->property(feature, QStringLiteral("a"))), QStringLiteral("x"));
    EXPECT_EQ(vectorValueNumber(*layer->property(feature, QStringLiteral("b"))), 10.0);
    // A key that the layer does not have and a layer that the tile does not have are both answered
    // with a null pointer, not with an error.
    EXPECT_EQ(layer->property(feature, QStringLiteral("c")), nullptr);
    EXPECT_EQ(result.tile->layer(QStringLiteral("other")), nullptr);
}

TEST(VectorTileDecoder, SkipsUnknownFieldsAndAcceptsAnEmptyTile)
{
    std::string bytes;
    {
        // The four unknown fields cover the four wire types in use: length-delimited, varint,
        // 32-bit and 64-bit. Each is skipped by a different rule, and a wrong step would lose the
        // layer that follows.
        protozero::pbf_writer tile(bytes);
        tile.add_string(9, "unknown");
        tile.add_uint64(10, 12345);
        tile.add_fixed32(11, 1);
        tile.add_fixed64(12, 1);
    }
    // Serialized protobuf messages may be joined end to end and read as one, so the layer simply
    // becomes the tile's fifth field.
    QByteArray withUnknown = QByteArray::fromStdString(bytes) + tileTestTile({{{}, 1, {9, 2, 2}}});
    const VectorTileDecodeResult result = decodeVectorTile(withUnknown);
    ASSERT_TRUE(result.tile) << result.error.toStdString();
    EXPECT_EQ(result.tile->layers.size(), 1u);

    // Zero bytes are a valid message without fields: the result is a tile with no layers, to be
    // told apart from a failed decode, which has no tile.
    const VectorTileDecodeResult empty = decodeVectorTile(QByteArray());
    ASSERT_TRUE(empty.tile);
    EXPECT_TRUE(empty.tile->layers.empty());
}

TEST(VectorTileDecoder, MalformedTilesAreErrors)
{
    // Lets the caller write a layer's fields freely, then wraps the bytes as the tile's field 3.
    // The outer message stays well-formed, so a failure must come from what the caller wrote.
    const auto layerWith = [](auto write) {
        std::string layerBytes;
        {
            protozero::pbf_writer layer(layerBytes);
            write(layer);
        }
        std::string tileBytes;
        protozero::pbf_writer(tileBytes).add_message(3, layerBytes);
        return QByteArray::fromStdString(tileBytes);
    };
    // Takes 64 bits so that an extent of 2^32 can be written. Cut down to 32 bits it would read as
    // 0, while the decoder has to refuse the full value.
    const auto withExtent = [&](std::uint64_t extent) {
        return layerWith([extent](protozero::pbf_writer &layer) {
            layer.add_string(1, "test");
            layer.add_uint64(5, extent);
        });
    };
    const QByteArray good = tileTestTile({{{}, 3, {9, 6, 6, 18, 10, 0, 0, 10, 15}}});

    struct Case {
        const char *name;
        QByteArray bytes;
    };

    // A tag byte is the field number times 8 plus the wire type: 0x1A is field 3 with a length,
    // 0x18 field 3 as a varint, 0x1B field 3 with wire type 3, and 0x02 field 0. A varint byte
    // with its top bit set demands another one, so 0x80 or 0xFF at the end is truncated. The bytes
    // 80 C2 D7 2F spell a length of 100,000,000 with two bytes behind it. QByteArrayLiteral takes
    // the size from the literal and so keeps the zero bytes that end some cases.
    const Case cases[] = {
        {"truncated varint", QByteArrayLiteral("\x1A\x80")},
        {"truncated varint at the end of a layer", good + QByteArrayLiteral("\x28\xFF")},
        {"varint longer than ten bytes", QByteArrayLiteral("\x28\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01")},
        {"length past the end", QByteArrayLiteral("\x1A\x05\x0A")},
        {"cut tile", good.left(good.size() - 3)},
        {"declared length of 100 MB", QByteArrayLiteral("\x1A\x80\xC2\xD7\x2F\x0A\x01")},
        {"key index out of range", tileTestTile({{{2, 0}, 1, {9, 2, 2}}})},
        {"value index out of range", tileTestTile({{{0, 2}, 1, {9, 2, 2}}})},
        {"odd number of tag indices", tileTestTile({{{0, 0, 1}, 1, {9, 2, 2}}})},
        {"extent 0", withExtent(0)},
        {"extent beyond 65536", withExtent(65537)},
        {"extent beyond 32 bits", withExtent(0x100000000ULL)},
        {"wrong wire type of the layer", QByteArrayLiteral("\x18\x01")},
        {"wrong wire type of the layer name", layerWith([](protozero::pbf_writer &layer) {
             layer.add_uint32(1, 5);
         })},
        {"wrong wire type of the geometry", layerWith([](protozero::pbf_writer &layer) {
             std::string feature;
             // The geometry is a packed field, so it needs the length-delimited wire type. A plain
             // varint here makes the whole tile an error, unlike wrong commands inside a proper
             // packed field, which cost only the feature.
             protozero::pbf_writer(feature).add_uint32(4, 9);
             layer.add_message(2, feature);
         })},
        {"unknown wire type", QByteArrayLiteral("\x1B\x00")},
        {"field number zero", QByteArrayLiteral("\x02\x00")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const VectorTileDecodeResult result = decodeVectorTile(c.bytes);
        EXPECT_FALSE(result.tile.has_value());
        EXPECT_FALSE(result.error.isEmpty());
    }
    // The uncut tile decodes, so the cases derived from it fail through their changes alone. The
    // other two pin the accepted range of the extent at both ends, 1 and 65536, next to the
    // refused 0 and 65537.
    EXPECT_TRUE(decodeVectorTile(good).tile.has_value());
    EXPECT_TRUE(decodeVectorTile(withExtent(65536)).tile.has_value());
    EXPECT_TRUE(decodeVectorTile(withExtent(1)).tile.has_value());
}

TEST(VectorTileDecoder, AFeatureOfBrokenGeometryIsLeftOutAndTheRestKept)
{
    struct Case {
        const char *name;
        TileTestFeature broken;
    };

    // The commands break down as id and count: 82 is a LineTo of 10 points with one present, 23 a
    // ClosePath counted twice, 12 the unknown id 4, and 1 a MoveTo of zero points. 0xFFFFFFFA is a
    // LineTo of 2^29 − 1 points, a count that must not be trusted for reserving memory. In the raw
    // bytes, FF FF FF FF 1F is a varint of 33 one bits, too large for a parameter.
    const Case cases[] = {
        // A MoveTo announcing 2^29 − 1 points with one present.
        {"gigantic MoveTo", {{1, 1}, 1, {0xFFFFFFF9U, 2, 2}}},
        {"MoveTo count beyond the data", {{1, 1}, 1, {9, 2}}},
        {"LineTo count beyond the data", {{1, 1}, 2, {9, 2, 2, 82, 2, 2}}},
        {"huge command count", {{1, 1}, 2, {9, 2, 2, 0xFFFFFFFAU, 2, 2}}},
        {"ClosePath with parameters", {{1, 1}, 3, {9, 6, 6, 18, 10, 0, 0, 10, 15, 4, 4}}},
        {"ClosePath with a count of two", {{1, 1}, 3, {9, 6, 6, 18, 10, 0, 0, 10, 23}}},
        {"ClosePath in a line", {{1, 1}, 2, {9, 6, 6, 18, 10, 0, 0, 10, 15}}},
        {"LineTo before MoveTo", {{1, 1}, 2, {18, 10, 0, 0, 10}}},
        {"MoveTo of two points in a line", {{1, 1}, 2, {17, 2, 2, 4, 4}}},
        {"unknown command", {{1, 1}, 2, {12, 2, 2}}},
        {"command count of zero", {{1, 1}, 2, {1}}},
        {"parameter beyond 32 bits", {{1, 1}, 1, {}, std::string("\x09\xFF\xFF\xFF\xFF\x1F\x02", 7)}},
        {"varint longer than ten bytes", {{1, 1}, 1, {}, "\x09" + std::string(10, '\xFF') + "\x01\x02"}},
    };
    // The neighbours have different properties, and the broken features carry the tags {1, 1}. A
    // leftover tag or point would then show up in the ring or in the layer's totals.
    const TileTestFeature before{{0, 0}, 1, {9, 2, 2}};
    const TileTestFeature after{{1, 1}, 3, {9, 6, 6, 18, 10, 0, 0, 10, 15}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const VectorTileDecodeResult result = decodeVectorTile(tileTestTile({before, c.broken, after}));
        ASSERT_TRUE(result.tile) << result.error.toStdString();
        EXPECT_EQ(result.skippedFeatures, 1u);
        EXPECT_FALSE(result.skipReason.isEmpty());
        const VectorLayer &layer = result.tile->layers.at(0);
        ASSERT_EQ(layer.features.size(), 2u);
        // Nothing of the broken feature stays behind: the next one has its own properties and points.
        const VectorFeature &point = layer.features[0];
        const VectorFeature &ring = layer.features[1];
        EXPECT_EQ(vectorValueText(*layer.property(point, QStringLiteral("a"))), QStringLiteral("x"));
        EXPECT_EQ(layer.property(ring, QStringLiteral("a")), nullptr);
        EXPECT_EQ(vectorValueNumber(*layer.property(ring, QStringLiteral("b"))), 10.0);
        ASSERT_EQ(layer.partsOf(ring).size(), 1u);
        const auto ringPoints = layer.pointsOf(layer.partsOf(ring)[0]);
        EXPECT_EQ(std::vector<QPointF>(ringPoints.begin(), ringPoints.end()),
                  (std::vector<QPointF>{{3, 3}, {8, 3}, {8, 8}}));
        // The layer keeps the points and tags of its features in shared lists: one point plus
        // three of the ring make 4, and one key and value pair from each feature makes 2. Whatever
        // was appended for the broken feature must have been taken back.
        EXPECT_EQ(layer.points.size(), 4u);
        EXPECT_EQ(layer.tags.size(), 2u);
    }
}

// `count` empty fields of the one-byte tag `tag`: as a tile's bytes, layers (0x1A); inside a layer,
// features (0x12), keys (0x1A) or values (0x22).
std::string tileTestEmptyFields(char tag, std::size_t count)
{
    // A field is its tag byte and a length of zero, two bytes in all, which makes it the cheapest
    // way to reach a high count.
    std::string fields;
    fields.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        fields += tag;
        fields += '\0';
    }
    return fields;
}

// A tile of one layer with the given bytes.
QByteArray tileTestLayer(const std::string &layer)
{
    std::string tile;
    protozero::pbf_writer(tile).add_message(3, layer);
    return QByteArray::fromStdString(tile);
}

TEST(VectorTileLimits, ATileHoldingMoreThanATileMayIsRefused)
{
    // One MoveTo announces a point more than allowed, and the parameters really are there: each 2
    // is a step of +1. The geometry is otherwise valid, so the limit is what refuses it, not the
    // check for missing data.
    std::vector<std::uint32_t> manyPoints{static_cast<std::uint32_t>((kVectorTileMaxPoints + 1) << 3U | 1U)};
    manyPoints.resize(1 + 2 * (kVectorTileMaxPoints + 1), 2);
    // An unknown field that fills a plain tile to `size` bytes (of 16 MiB: a byte of tag, four of length).
    const auto plainTile = [](qsizetype size) {
        std::string tile;
        protozero::pbf_writer(tile).add_bytes(9, std::string(static_cast<std::size_t>(size) - 5, 'x'));
        // Guards the 5 bytes of overhead assumed above. The length takes four bytes only from 2^21
        // to 2^28 − 1, so a limit moved out of that range would shift the tested boundary.
        EXPECT_EQ(static_cast<qsizetype>(tile.size()), size);
        return QByteArray::fromStdString(tile);
    };
    // At two bytes a layer this fills the inflate limit without passing it. gzipInflate must
    // accept the result, which leaves it to the decoder's count of layers to stop the tile.
    const QByteArray emptyLayers = QByteArray::fromStdString(tileTestEmptyFields('\x1A', kGzipInflateLimit / 2));
    const QByteArray storedEmptyLayers = test::gzipCompressed(emptyLayers);
    ASSERT_LT(storedEmptyLayers.size(), 32 * 1024);
    const GzipInflateResult inflated = gzipInflate(storedEmptyLayers);
    ASSERT_TRUE(inflated.bytes) << inflated.error.toStdString();

    struct Case {
        const char *name;
        QByteArray bytes;
        const char *error;
    };

    // The last column is a word the error must contain, which proves that the intended limit was
    // hit and not another one. The single features of broken geometry would each be skipped; only
    // one more than kVectorTileMaxSkippedFeatures turns them into an error for the whole tile.
    const Case cases[] = {
        {"16 KB inflating into 8 million empty layers", *inflated.bytes, "layers"},
        {"4 million empty features", tileTestLayer(tileTestEmptyFields('\x12', 4'000'000)), "features"},
        {"4 million empty keys", tileTestLayer(tileTestEmptyFields('\x1A', 4'000'000)), "keys"},
        {"4 million empty values", tileTestLayer(tileTestEmptyFields('\x22', 4'000'000)), "values"},
        {"too many properties",
         tileTestTile({{std::vector<std::uint32_t>(2 * (kVectorTileMaxProperties + 1), 0), 1, {9, 2, 2}}}),
         "properties"},
        {"too many points", tileTestTile({{{}, 1, manyPoints}}), "points"},
        {"too many features of broken geometry",
         tileTestTile(std::vector<TileTestFeature>(kVectorTileMaxSkippedFeatures + 1, {{}, 1, {9}})),
         "broken geometry"},
        {"a plain tile one byte beyond what a stored one may inflate to", plainTile(kGzipInflateLimit + 1), "bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const VectorTileDecodeResult result = decodeVectorTile(c.bytes);
        EXPECT_FALSE(result.tile.has_value());
        EXPECT_TRUE(result.error.contains(QLatin1String(c.error))) << result.error.toStdString();
    }
    // A plain tile as large as an inflated one may be is read.
    EXPECT_TRUE(decodeVectorTile(plainTile(kGzipInflateLimit)).tile.has_value());
}

TEST(VectorTileDecoder, DecodesEveryTileOfTheTestChart)
{
    const QStringList expected{QStringLiteral("LNDARE"),
                               QStringLiteral("DEPARE"),
                               QStringLiteral("COALNE"),
                               QStringLiteral("DEPCNT"),
                               QStringLiteral("SOUNDG"),
                               QStringLiteral("BOYLAT"),
                               QStringLiteral("LIGHTS")};
    // Layer names are gathered over all tiles, since a single tile need not hold every expected
    // layer.
    QSet<QString> seen;
    int tiles = 0;
    for (auto it = test::testChartTiles().cbegin(); it != test::testChartTiles().cend(); ++it) {
        SCOPED_TRACE(it.key().path().toStdString());
        ASSERT_GE(it.key().z, 12);
        ASSERT_LE(it.key().z, 16);
        const VectorTileDecodeResult result = decodeVectorTile(test::testChartTile(it.key()));
        ASSERT_TRUE(result.tile) << result.error.toStdString();
        for (const VectorLayer &layer : result.tile->layers) {
            seen.insert(layer.name);
            EXPECT_EQ(layer.extent, 4096u);
        }
        ++tiles;
    }
    // An empty or nearly empty chart would let the loop pass without testing much.
    EXPECT_GT(tiles, 100);
    for (const QString &name : expected) {
        EXPECT_TRUE(seen.contains(name)) << name.toStdString();
    }
}

} // namespace
} // namespace velmar
