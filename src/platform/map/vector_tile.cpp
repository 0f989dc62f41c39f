/*
 * Turns the protocol-buffer bytes of one tile into layers, features, tags and points, and answers
 * lookups on the result. Control goes down from decodeVectorTile to the layer reader, the feature
 * reader and the geometry decoder, and one tally passes through them so that limits hold for the
 * tile as a whole. Features store only start and count into arrays shared by their layer. Failures
 * travel as exceptions: a format or protozero error while geometry is decoded drops that feature,
 * while other caught errors end the decode and become the result's error text. The lookups rely on
 * indices checked while a layer was read.
 */
#include "platform/map/vector_tile.h"

#include <protozero/exception.hpp>
#include <protozero/pbf_reader.hpp>
#include <protozero/varint.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace velmar
{

namespace
{

// Field numbers of the tile format.
constexpr protozero::pbf_tag_type kTileLayers = 3;
// Field numbers are unique only within their own message, so 1 is the name in a layer but the id
// in a feature.
constexpr protozero::pbf_tag_type kLayerName = 1;
constexpr protozero::pbf_tag_type kLayerFeatures = 2;
constexpr protozero::pbf_tag_type kLayerKeys = 3;
constexpr protozero::pbf_tag_type kLayerValues = 4;
constexpr protozero::pbf_tag_type kLayerExtent = 5;
constexpr protozero::pbf_tag_type kFeatureId = 1;
constexpr protozero::pbf_tag_type kFeatureTags = 2;
constexpr protozero::pbf_tag_type kFeatureType = 3;
constexpr protozero::pbf_tag_type kFeatureGeometry = 4;

// A command integer holds the command in its low three bits and a repeat count above them: 26 is 2
// + (3 << 3), a LineTo with three points.
constexpr std::uint32_t kCommandMoveTo = 1;
constexpr std::uint32_t kCommandLineTo = 2;
constexpr std::uint32_t kCommandClosePath = 7;

// A malformed tile (or, raised while its geometry is read, a malformed feature); the message says what was
// wrong.
class VectorTileFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A tile that holds more than a tile may; never caught by a feature.
class VectorTileLimitError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What the throw costs depends on where it is raised: one feature inside the geometry decoder, the
// whole tile anywhere else.
[[noreturn]] void vectorTileFail(const char *message)
{
    throw VectorTileFormatError(message);
}

// What the tile read so far holds, checked against the limits before anything is stored.
struct VectorTileCounts {
    std::size_t layers = 0;
    std::size_t features = 0;
    std::size_t keys = 0;
    std::size_t values = 0;
    std::size_t properties = 0;
    std::size_t points = 0;
};

// The skip fields stay outside `counts` because dropping a feature restores `counts` from a
// snapshot, while the number of skipped features must keep growing.
struct VectorTileTally {
    VectorTileCounts counts;
    std::size_t skippedFeatures = 0;
    QString skipReason;
};

void vectorTileCount(std::size_t &count, std::size_t more, std::size_t limit, const char *what)
{
    // Subtracting from the limit avoids an overflow that `count + more` could have. This needs
    // `count` never to exceed `limit`, which holds because counts start at 0 and rise only here.
    // With a limit of 1000 and a count of 999, one more passes and two throw.
    if (more > limit - count) {
        throw VectorTileLimitError("more than " + std::to_string(limit) + " " + what + " in the tile");
    }
    count += more;
}

// Has to run before the matching getter, since protozero's getters take the right wire type as a
// precondition and do not report a mismatch as an exception.
void vectorTileExpect(const protozero::pbf_reader &reader, protozero::pbf_wire_type wireType, const char *field)
{
    if (reader.wire_type() != wireType) {
        throw VectorTileFormatError(std::string("wrong wire type for ") + field);
    }
}

// A packed run of varints read one by one; the number left is known up front (one byte of every varint
// has its top bit clear), so a declared count can be checked before any of it is read.
class VectorPackedVarints
{
public:
    // `m_left` is computed from `m_data` and `m_end`, so those two must stay declared before it.
    // The bytes 0x96 0x01 0x05 have two with a clear top bit, hence two varints: 150 and 5.
    explicit VectorPackedVarints(protozero::data_view view)
        : m_data(view.data())
        , m_end(view.data() + view.size())
        , m_left(static_cast<std::size_t>(std::count_if(m_data, m_end, [](char c) {
            return (static_cast<unsigned char>(c) & 0x80U) == 0;
        })))
    {
    }

    [[nodiscard]] std::size_t left() const { return m_left; }

    std::uint32_t next()
    {
        if (m_left == 0) {
            vectorTileFail("packed values end early");
        }
        --m_left;
        // Moves `m_data` past the varint it reads. An overlong varint throws a protozero
        // exception, not a VectorTileFormatError, so callers that recover must catch both.
        const std::uint64_t value = protozero::decode_varint(&m_data, m_end);
        // Refused rather than cut down to 32 bits, which could turn a bad index or command into a
        // plausible one.
        if (value > 0xFFFFFFFFULL) {
            vectorTileFail("packed value exceeds 32 bits");
        }
        return static_cast<std::uint32_t>(value);
    }

private:
    const char *m_data;
    const char *m_end;
    std::size_t m_left;
};

// Starts as monostate and is overwritten by each known field, so an empty message stays monostate
// and the last of several fields wins.
VectorValue vectorTileReadValue(protozero::pbf_reader reader)
{
    VectorValue value;
    while (reader.next()) {
        switch (reader.tag()) {
        case 1:
            vectorTileExpect(reader, protozero::pbf_wire_type::length_delimited, "string value");
            {
                const protozero::data_view view = reader.get_view();
                // The view points into the tile's bytes; converting it gives the value text of its
                // own that outlives them.
                value = QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
            }
            break;
        case 2:
            vectorTileExpect(reader, protozero::pbf_wire_type::fixed32, "float value");
            value = static_cast<double>(reader.get_float());
            break;
        case 3:
            vectorTileExpect(reader, protozero::pbf_wire_type::fixed64, "double value");
            value = reader.get_double();
            break;
        case 4:
            vectorTileExpect(reader, protozero::pbf_wire_type::varint, "int value");
            value = static_cast<std::int64_t>(reader.get_int64());
            break;
        case 5:
            vectorTileExpect(reader, protozero::pbf_wire_type::varint, "uint value");
            value = static_cast<std::uint64_t>(reader.get_uint64());
            break;
        case 6:
            vectorTileExpect(reader, protozero::pbf_wire_type::varint, "sint value");
            // get_sint64 already undoes the zigzag coding, so cases 4 and 6 end up as the same
            // kind of value.
            value = static_cast<std::int64_t>(reader.get_sint64());
            break;
        case 7:
            vectorTileExpect(reader, protozero::pbf_wire_type::varint, "bool value");
            value = reader.get_uint64() != 0;
            break;
        default:
            // A field has to be read or skipped before next() is called again.
            reader.skip();
            break;
        }
    }
    return value;
}

std::int64_t vectorTileZigzag(std::uint32_t value)
{
    // The low bit is the sign: 0, 1, 2, 3 become 0, -1, 1, -2. For 3 this is 1 ^ -1 = -2. Working
    // in 64 bits keeps the largest input, which gives -2147483648, in range.
    return static_cast<std::int64_t>(value >> 1U) ^ -static_cast<std::int64_t>(value & 1U);
}

// Appends the feature's geometry to the layer's part and point arrays.
void vectorTileDecodeGeometry(VectorLayer &layer,
                              VectorFeature &feature,
                              protozero::data_view geometry,
                              VectorTileTally &tally)
{
    // Set before the early return so that a feature of unknown type still has a valid, empty
    // range. Its geometry bytes are not read, so they cannot cause a skip either.
    feature.firstPart = static_cast<std::uint32_t>(layer.parts.size());
    if (feature.type == VectorGeometryType::Unknown) {
        return;
    }
    VectorPackedVarints input(geometry);
    // Coordinates are stored as steps from the previous point, and the cursor runs on across parts
    // and is not moved by ClosePath. With at most 500000 points of steps up to 2^31, it stays
    // below 2^53 and converts to double exactly.
    std::int64_t cursorX = 0;
    std::int64_t cursorY = 0;
    bool partOpen = false;
    const auto readPoint = [&] {
        // The x step comes before the y step in the data, so these two reads must keep their
        // order.
        cursorX += vectorTileZigzag(input.next());
        cursorY += vectorTileZigzag(input.next());
        layer.points.emplace_back(static_cast<double>(cursorX), static_cast<double>(cursorY));
    };
    // For a line, the values 9, 4, 6, 10, 3, 0 read as MoveTo one point by (2, 3), then LineTo one
    // point by (-2, 0). That stores one part with the points (2, 3) and (0, 3).
    while (input.left() > 0) {
        const std::uint32_t command = input.next();
        const std::uint32_t id = command & 0x7U;
        const std::uint32_t count = command >> 3U;
        if (id == kCommandMoveTo || id == kCommandLineTo) {
            if (count == 0) {
                vectorTileFail("command with a count of 0");
            }
            // Each point takes two values, so a LineTo of three needs six left. Checking here
            // keeps a huge declared count from being charged to the tally or starting a loop.
            if (static_cast<std::uint64_t>(count) * 2 > input.left()) {
                vectorTileFail("command count beyond the geometry data");
            }
            vectorTileCount(tally.counts.points, count, kVectorTileMaxPoints, "points");
        }
        switch (id) {
        case kCommandMoveTo:
            // All MoveTo commands of a point feature gather in one part, whose count grows with
            // each command; here `partOpen` only tells whether that part exists yet.
            if (feature.type == VectorGeometryType::Point) {
                if (!partOpen) {
                    layer.parts.push_back({static_cast<std::uint32_t>(layer.points.size()), 0, false});
                    partOpen = true;
                }
                for (std::uint32_t i = 0; i < count; ++i) {
                    readPoint();
                }
                layer.parts.back().pointCount += count;
                break;
            }
            if (count != 1) {
                vectorTileFail("MoveTo of a line or polygon with more than one point");
            }
            // The part is added before its point, so the current size of `points` is the index
            // that point is about to get.
            layer.parts.push_back({static_cast<std::uint32_t>(layer.points.size()), 1, false});
            partOpen = true;
            readPoint();
            break;
        case kCommandLineTo:
            if (feature.type == VectorGeometryType::Point) {
                vectorTileFail("LineTo in a point geometry");
            }
            // `partOpen` must be tested first: `parts` is shared by the layer, so back() could be
            // an earlier feature's part, or the array could be empty. After a ClosePath the closed
            // flag demands a new MoveTo.
            if (!partOpen || layer.parts.back().closed) {
                vectorTileFail("LineTo without a MoveTo");
            }
            for (std::uint32_t i = 0; i < count; ++i) {
                readPoint();
            }
            layer.parts.back().pointCount += count;
            break;
        case kCommandClosePath:
            if (count != 1) {
                vectorTileFail("ClosePath with a count other than 1");
            }
            if (feature.type != VectorGeometryType::Polygon) {
                vectorTileFail("ClosePath outside a polygon");
            }
            if (!partOpen || layer.parts.back().closed) {
                vectorTileFail("ClosePath without an open ring");
            }
            layer.parts.back().closed = true;
            break;
        default:
            vectorTileFail("unknown geometry command");
        }
    }
    feature.partCount = static_cast<std::uint32_t>(layer.parts.size()) - feature.firstPart;
}

// Collects the fields in whatever order they come and decodes the geometry only after the loop,
// because the type it depends on may follow it. Errors in the loop lie outside the try block and
// refuse the whole tile.
void vectorTileReadFeature(VectorLayer &layer, protozero::pbf_reader reader, VectorTileTally &tally)
{
    // A feature left out still counts: the limit bounds the work of reading features, too.
    vectorTileCount(tally.counts.features, 1, kVectorTileMaxFeatures, "features");
    // Where the layer and the counts stood before this feature: a broken geometry spoils only its own
    // feature, which is then left out with everything it stored.
    const VectorTileCounts countsBefore = tally.counts;
    const std::size_t partsBefore = layer.parts.size();
    const std::size_t pointsBefore = layer.points.size();
    VectorFeature feature;
    feature.firstTag = static_cast<std::uint32_t>(layer.tags.size());
    protozero::data_view geometry;
    bool tagsSeen = false;
    while (reader.next()) {
        switch (reader.tag()) {
        case kFeatureId:
            vectorTileExpect(reader, protozero::pbf_wire_type::varint, "feature id");
            feature.id = reader.get_uint64();
            break;
        case kFeatureTags: {
            vectorTileExpect(reader, protozero::pbf_wire_type::length_delimited, "feature tags");
            if (tagsSeen) {
                vectorTileFail("feature with two tag lists");
            }
            tagsSeen = true;
            VectorPackedVarints tags(reader.get_view());
            // Indices come as key and value pairs; an even number lets the loop below take two at
            // a time without running out.
            if (tags.left() % 2 != 0) {
                vectorTileFail("odd number of tag indices");
            }
            vectorTileCount(tally.counts.properties, tags.left() / 2, kVectorTileMaxProperties, "properties");
            while (tags.left() > 0) {
                const std::uint32_t key = tags.next();
                const std::uint32_t value = tags.next();
                layer.tags.push_back({key, value});
            }
            break;
        }
        case kFeatureType: {
            vectorTileExpect(reader, protozero::pbf_wire_type::varint, "feature type");
            const std::uint64_t type = reader.get_uint64();
            // Compared before narrowing, since 257 cut to eight bits would pass for a point. A
            // feature of unknown type is kept with its tags but without parts.
            feature.type = type <= 3 ? static_cast<VectorGeometryType>(type) : VectorGeometryType::Unknown;
            break;
        }
        case kFeatureGeometry:
            vectorTileExpect(reader, protozero::pbf_wire_type::length_delimited, "feature geometry");
            // Only a view is kept until the loop ends. Without this field the view stays empty and
            // the feature gets no parts.
            geometry = reader.get_view();
            break;
        default:
            reader.skip();
            break;
        }
    }
    feature.tagCount = static_cast<std::uint32_t>(layer.tags.size()) - feature.firstTag;
    const auto skip = [&](const char *reason) {
        // Takes back what this feature appended, which is at the end of each shared array because
        // features are read one after another.
        layer.tags.resize(feature.firstTag);
        layer.parts.resize(partsBefore);
        layer.points.resize(pointsBefore);
        // The snapshot was taken after the feature itself was counted, so this gives back only its
        // properties and points.
        tally.counts = countsBefore;
        if (tally.skippedFeatures == 0) {
            tally.skipReason = QString::fromUtf8(reason);
        }
        // The 1001st skipped feature throws a limit error out of the handler that called this,
        // which ends the whole decode.
        vectorTileCount(tally.skippedFeatures, 1, kVectorTileMaxSkippedFeatures, "features of broken geometry");
    };
    // A VectorTileLimitError matches neither handler and passes on to decodeVectorTile, so a tile
    // that is too full is refused instead of losing features quietly.
    try {
        vectorTileDecodeGeometry(layer, feature, geometry, tally);
    } catch (const VectorTileFormatError &error) {
        skip(error.what());
        return;
    } catch (const protozero::exception &error) {
        skip(error.what());
        return;
    }
    layer.features.push_back(feature);
}

VectorLayer vectorTileReadLayer(protozero::pbf_reader reader, VectorTileTally &tally)
{
    vectorTileCount(tally.counts.layers, 1, kVectorTileMaxLayers, "layers");
    VectorLayer layer;
    while (reader.next()) {
        switch (reader.tag()) {
        case kLayerName: {
            vectorTileExpect(reader, protozero::pbf_wire_type::length_delimited, "layer name");
            const protozero::data_view view = reader.get_view();
            layer.name = QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
            break;
        }
        case kLayerFeatures:
            vectorTileExpect(reader, protozero::pbf_wire_type::length_delimited, "feature");
            vectorTileReadFeature(layer, reader.get_message(), tally);
            break;
        case kLayerKeys: {
            vectorTileExpect(reader, protozero::pbf_wire_type::length_delimited, "key");
            vectorTileCount(tally.counts.keys, 1, kVectorTileMaxKeys, "keys");
            const protozero::data_view view = reader.get_view();
            // Appended even when empty or a duplicate, because tags refer to keys by position and
            // leaving one out would shift all later ones.
            layer.keys.append(QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())));
            break;
        }
        case kLayerValues:
            vectorTileExpect(reader, protozero::pbf_wire_type::length_delimited, "value");
            vectorTileCount(tally.counts.values, 1, kVectorTileMaxValues, "values");
            layer.values.push_back(vectorTileReadValue(reader.get_message()));
            break;
        case kLayerExtent: {
            vectorTileExpect(reader, protozero::pbf_wire_type::varint, "extent");
            const std::uint64_t extent = reader.get_uint64();
            // An absent extent keeps the default of 4096, but an explicit 0 is refused. The
            // message spells out the limit, so it has to change together with
            // kVectorTileMaxExtent.
            if (extent < 1 || extent > kVectorTileMaxExtent) {
                vectorTileFail("extent outside 1..65536");
            }
            layer.extent = static_cast<std::uint32_t>(extent);
            break;
        }
        default:
            reader.skip();
            break;
        }
    }
    // Keys and values may follow the features, so the tag indices are checked once the layer is read.
    const auto keyCount = static_cast<std::uint32_t>(layer.keys.size());
    const auto valueCount = static_cast<std::uint32_t>(layer.values.size());
    // propertyAt indexes `values` without a check of its own and depends on this loop. With an
    // empty table even index 0 is refused. Tags of skipped features are already gone and cannot
    // fail the tile here.
    for (const VectorTag &tag : layer.tags) {
        if (tag.key >= keyCount) {
            vectorTileFail("key index out of range");
        }
        if (tag.value >= valueCount) {
            vectorTileFail("value index out of range");
        }
    }
    return layer;
}

} // namespace

// Text is not parsed, so "12" gives no number. Integers beyond 2^53 may be rounded:
// 9007199254740993 becomes 9007199254740992.
std::optional<double> vectorValueNumber(const VectorValue &value)
{
    if (const auto *number = std::get_if<double>(&value)) {
        return *number;
    }
    if (const auto *number = std::get_if<std::int64_t>(&value)) {
        return static_cast<double>(*number);
    }
    if (const auto *number = std::get_if<std::uint64_t>(&value)) {
        return static_cast<double>(*number);
    }
    return std::nullopt;
}

QString vectorValueText(const VectorValue &value)
{
    if (const auto *text = std::get_if<QString>(&value)) {
        return *text;
    }
    if (const auto *number = std::get_if<std::int64_t>(&value)) {
        return QString::number(*number);
    }
    if (const auto *number = std::get_if<std::uint64_t>(&value)) {
        return QString::number(*number);
    }
    if (const auto *number = std::get_if<double>(&value)) {
        // Infinity and NaN give the same empty text as a value that holds nothing.
        if (!std::isfinite(*number)) {
            return {};
        }
        // Twelve significant digits without trailing zeros: 5.0 gives "5", and a float 0.1 widened
        // to double gives "0.10000000149". From 1e12 on the text takes an exponent, as in "1e+12".
        return QString::number(*number, 'g', 12);
    }
    if (const auto *flag = std::get_if<bool>(&value)) {
        return *flag ? QStringLiteral("true") : QStringLiteral("false");
    }
    return {};
}

std::span<const VectorTag> VectorLayer::tagsOf(const VectorFeature &feature) const
{
    // No bounds are checked, so the feature must come from this same layer. The span points into
    // the layer's array and ends its life when that array is changed or destroyed; the same goes
    // for the two methods below.
    return {tags.data() + feature.firstTag, feature.tagCount};
}

std::span<const VectorGeometryPart> VectorLayer::partsOf(const VectorFeature &feature) const
{
    return {parts.data() + feature.firstPart, feature.partCount};
}

std::span<const QPointF> VectorLayer::pointsOf(const VectorGeometryPart &part) const
{
    // A part with firstPoint 4 and pointCount 3 covers points 4 to 6.
    return {points.data() + part.firstPoint, part.pointCount};
}

int VectorLayer::keyIndex(const QString &key) const
{
    // A linear search that finds the first of equal keys. To read one property from many features,
    // look the index up once and pass it to propertyAt.
    return static_cast<int>(keys.indexOf(key));
}

const VectorValue *VectorLayer::propertyAt(const VectorFeature &feature, int keyIndex) const
{
    // Lets the -1 of keyIndex pass straight through. Without it the cast below would turn -1 into
    // 4294967295.
    if (keyIndex < 0) {
        return nullptr;
    }
    // The first matching tag wins when a feature repeats a key. The result points into `values`,
    // and may point to a monostate, which is not the same as nullptr.
    for (const VectorTag &tag : tagsOf(feature)) {
        if (tag.key == static_cast<std::uint32_t>(keyIndex)) {
            return &values[tag.value];
        }
    }
    return nullptr;
}

const VectorValue *VectorLayer::property(const VectorFeature &feature, const QString &key) const
{
    return propertyAt(feature, keyIndex(key));
}

const VectorLayer *VectorTile::layer(const QString &name) const
{
    // Of several layers with the same name the first is returned; the pointer is valid only while
    // `layers` stays unchanged.
    for (const VectorLayer &candidate : layers) {
        if (candidate.name == name) {
            return &candidate;
        }
    }
    return nullptr;
}

VectorTileDecodeResult decodeVectorTile(QByteArrayView bytes)
{
    VectorTileDecodeResult result;
    if (bytes.size() > kVectorTileMaxBytes) {
        result.error = QStringLiteral("%1 bytes, more than %2").arg(bytes.size()).arg(kVectorTileMaxBytes);
        return result;
    }
    try {
        // Built in a local and moved into the result only after the last byte is read, so a
        // failure leaves no partial tile and no skip count behind. Empty input succeeds with a
        // tile of no layers.
        VectorTile tile;
        VectorTileTally tally;
        protozero::pbf_reader reader(bytes.data(), static_cast<std::size_t>(bytes.size()));
        while (reader.next()) {
            if (reader.tag() == kTileLayers) {
                vectorTileExpect(reader, protozero::pbf_wire_type::length_delimited, "layer");
                tile.layers.push_back(vectorTileReadLayer(reader.get_message(), tally));
            } else {
                // Other top-level fields are passed over, so they do not make a tile invalid.
                reader.skip();
            }
        }
        result.tile = std::move(tile);
        result.skippedFeatures = tally.skippedFeatures;
        result.skipReason = tally.skipReason;
    } catch (const VectorTileFormatError &error) {
        result.error = QString::fromUtf8(error.what());
    } catch (const VectorTileLimitError &error) {
        result.error = QString::fromUtf8(error.what());
    } catch (const protozero::end_of_buffer_exception &) {
        // The specific protozero exceptions must be caught before their base class below, or its
        // handler would take them first.
        result.error = QStringLiteral("length or value past the end of the data");
    } catch (const protozero::varint_too_long_exception &) {
        result.error = QStringLiteral("varint too long");
    } catch (const protozero::unknown_pbf_wire_type_exception &) {
        result.error = QStringLiteral("unknown wire type");
    } catch (const protozero::exception &error) {
        result.error = QString::fromUtf8(error.what());
    } catch (const std::bad_alloc &) {
        // The half-built tile has been destroyed by the time this runs, and the literal needs no
        // heap memory of its own.
        result.error = QStringLiteral("out of memory");
    }
    return result;
}

} // namespace velmar
