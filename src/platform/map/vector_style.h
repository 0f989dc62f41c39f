#pragma once

#include "platform/map/vector_tile.h"

#include <QByteArrayView>
#include <QColor>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmar
{

// A map style for vector tiles, read from the JSON subset described in assets/charts/README.md: vector
// sources, and layers of type background, fill, line, symbol (text) and circle with their source layer,
// zoom range, filter and paint and layout values. Immutable once read; shared by renderers and worker
// threads.

// A property filter: comparisons of one feature property with constants, presence tests and their
// combinations.
class VectorFilter
{
public:
    enum class Op { All, Any, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, In, NotIn, Has, NotHas };

    // Reads one filter array; nullopt when it is not one of the supported forms.
    [[nodiscard]] static std::optional<VectorFilter> fromJson(const QJsonValue &json);

    [[nodiscard]] bool matches(const VectorLayer &layer, const VectorFeature &feature) const;

private:
    Op m_op = Op::All;
    QString m_key;
    std::vector<VectorValue> m_values;
    std::vector<VectorFilter> m_children;
};

// A value that may change with the zoom: one constant, or "stops" interpolated between (exponentially
// with `base`, linearly for base 1); before the first and after the last stop the end values hold.
template <typename T>
struct VectorZoomValue {
    std::vector<std::pair<double, T>> stops;
    double base = 1.0;

    VectorZoomValue() = default;

    VectorZoomValue(T constant) // NOLINT(google-explicit-constructor): a constant is a value of one stop
        : stops{{0.0, std::move(constant)}}
    {
    }

    [[nodiscard]] T at(double zoom) const;
};

using VectorZoomNumber = VectorZoomValue<double>;
using VectorZoomColor = VectorZoomValue<QColor>;

struct VectorStyleLayer {
    enum class Type { Background, Fill, Line, Symbol, Circle };

    QString id;
    Type type = Type::Fill;
    QString source;
    QString sourceLayer;
    double minZoom = 0.0;
    double maxZoom = 24.0;
    std::optional<VectorFilter> filter;

    // background-color, fill-color, line-color, text-color or circle-color, and the matching opacity.
    VectorZoomColor color{QColor(Qt::black)};
    VectorZoomNumber opacity{1.0};
    // line-width
    VectorZoomNumber width{1.0};
    // line-dasharray, in line widths; empty for a solid line.
    QVector<qreal> dashes;
    // text-field: text with "{property}" placeholders.
    QString textField;
    VectorZoomNumber textSize{16.0};
    VectorZoomColor haloColor{QColor(Qt::transparent)};
    VectorZoomNumber haloWidth{0.0};
    VectorZoomNumber circleRadius{5.0};
    VectorZoomColor strokeColor{QColor(Qt::black)};
    VectorZoomNumber strokeWidth{0.0};

    // Drawn at `zoom`: minzoom <= zoom < maxzoom.
    [[nodiscard]] bool isVisibleAt(double zoom) const { return zoom >= minZoom && zoom < maxZoom; }

    [[nodiscard]] bool matches(const VectorLayer &layer, const VectorFeature &feature) const
    {
        return !filter || filter->matches(layer, feature);
    }

    // textField with the feature's properties filled in; a missing property gives "".
    [[nodiscard]] QString textFor(const VectorLayer &layer, const VectorFeature &feature) const;
};

class VectorStyle;

struct VectorStyleReadResult {
    std::shared_ptr<const VectorStyle> style;
    // Why the text is no usable style; empty on success.
    QString error;
    // The parts that were skipped (each also named in the one warning logged).
    QStringList ignored;
};

class VectorStyle
{
public:
    // Reads a style from JSON text; a text that is no JSON object is an error.
    [[nodiscard]] static VectorStyleReadResult fromJson(QByteArrayView json);
    // Reads a style from a JSON object. Unknown parts are skipped with one warning in the log.
    [[nodiscard]] static VectorStyleReadResult fromObject(const QJsonObject &object);

    // Identifies the style's content (the same JSON gives the same key): part of image cache keys.
    [[nodiscard]] const QString &cacheKey() const { return m_cacheKey; }

    // The names of the vector sources.
    [[nodiscard]] const QStringList &sources() const { return m_sources; }

    [[nodiscard]] const std::vector<VectorStyleLayer> &layers() const { return m_layers; }

private:
    QString m_cacheKey;
    QStringList m_sources;
    std::vector<VectorStyleLayer> m_layers;
};

// Reads a colour as styles write it: "#rgb", "#rrggbb", "#rrggbbaa", "rgb(…)", "rgba(…)", "hsl(…)",
// "hsla(…)" or a colour name. An invalid colour when it is none of them.
[[nodiscard]] QColor vectorStyleColor(const QString &text);

} // namespace velmar
