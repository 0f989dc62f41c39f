#pragma once

#include "platform/map/gzip_inflate.h"

#include <QByteArrayView>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace velmar
{

// A decoded vector tile: layers of features whose geometry lies in tile coordinates (0..extent on both
// axes, y growing south; features may reach a little beyond the edges). Decoding never trusts the bytes:
// every length and count is checked against what is left, so a broken or hostile tile gives an error and
// never a crash or an allocation larger than the tile itself warrants. A feature whose geometry is broken is
// left out and the rest of the tile kept.

enum class VectorGeometryType : std::uint8_t { Unknown = 0, Point = 1, LineString = 2, Polygon = 3 };

// One property value: text, number (integers stay integers) or boolean; monostate for an empty value.
using VectorValue = std::variant<std::monostate, QString, double, std::int64_t, std::uint64_t, bool>;

// The value as a number when it is one (booleans are not).
[[nodiscard]] std::optional<double> vectorValueNumber(const VectorValue &value);
// The value as display text: integers and whole numbers without decimals, text as it is.
[[nodiscard]] QString vectorValueText(const VectorValue &value);

// A run of points: a point set, a line or a polygon ring. `closed` marks a ring ended by ClosePath (its
// first point is not repeated at the end).
struct VectorGeometryPart {
    std::uint32_t firstPoint = 0;
    std::uint32_t pointCount = 0;
    bool closed = false;
};

struct VectorFeature {
    std::optional<std::uint64_t> id;
    VectorGeometryType type = VectorGeometryType::Unknown;
    // Ranges in the layer's tag and part arrays.
    std::uint32_t firstTag = 0;
    std::uint32_t tagCount = 0;
    std::uint32_t firstPart = 0;
    std::uint32_t partCount = 0;
};

// A key index and a value index, both checked against the layer's tables.
struct VectorTag {
    std::uint32_t key = 0;
    std::uint32_t value = 0;
};

struct VectorLayer {
    QString name;
    std::uint32_t extent = 4096;
    QStringList keys;
    std::vector<VectorValue> values;
    std::vector<VectorFeature> features;
    // Flat storage shared by the features.
    std::vector<VectorTag> tags;
    std::vector<VectorGeometryPart> parts;
    std::vector<QPointF> points;

    [[nodiscard]] std::span<const VectorTag> tagsOf(const VectorFeature &feature) const;
    [[nodiscard]] std::span<const VectorGeometryPart> partsOf(const VectorFeature &feature) const;
    [[nodiscard]] std::span<const QPointF> pointsOf(const VectorGeometryPart &part) const;
    // The value of property `key` of `feature`, or nullptr when the feature has none.
    [[nodiscard]] const VectorValue *property(const VectorFeature &feature, const QString &key) const;
    // The index of `key` in the key table, or -1.
    [[nodiscard]] int keyIndex(const QString &key) const;
    [[nodiscard]] const VectorValue *propertyAt(const VectorFeature &feature, int keyIndex) const;
};

struct VectorTile {
    std::vector<VectorLayer> layers;

    [[nodiscard]] const VectorLayer *layer(const QString &name) const;
};

struct VectorTileDecodeResult {
    std::optional<VectorTile> tile;
    // Why decoding failed; empty on success.
    QString error;
    // Features left out of the tile for their broken geometry, and what was wrong with the first of them.
    std::size_t skippedFeatures = 0;
    QString skipReason;
};

// Decodes the (uncompressed) protocol-buffer bytes of one tile. Bytes beyond kVectorTileMaxBytes, and a
// tile holding more than one of the counts below allows, are refused.
[[nodiscard]] VectorTileDecodeResult decodeVectorTile(QByteArrayView bytes);

// The largest extent a layer may declare.
inline constexpr std::uint32_t kVectorTileMaxExtent = 65536;

// A tile stored without gzip may be as large as a stored one may inflate to, and no larger.
inline constexpr qsizetype kVectorTileMaxBytes = kGzipInflateLimit;

// What one tile may hold, all layers together. An empty layer, feature, key or value takes two bytes, a
// property or a point hardly more, so the bytes alone would let 16 MiB decode into gigabytes. No tile of the
// test chart holds more than 48 KB, 7 layers, 2,165 features, 13 keys, 79 values, 4,331 properties or 4,031
// points; the limits lie a hundred times and more above that, and keep what a decoded tile holds besides
// its texts below about 50 MB.
inline constexpr std::size_t kVectorTileMaxLayers = 1000;
inline constexpr std::size_t kVectorTileMaxFeatures = 100000;
inline constexpr std::size_t kVectorTileMaxKeys = 10000;
inline constexpr std::size_t kVectorTileMaxValues = 50000;
inline constexpr std::size_t kVectorTileMaxProperties = 500000;
inline constexpr std::size_t kVectorTileMaxPoints = 500000;
// Features of broken geometry are left out and the rest kept, up to this many (each costs microseconds).
inline constexpr std::size_t kVectorTileMaxSkippedFeatures = 1000;

} // namespace velmar
