/*
 * Turns the JSON of a map style into an immutable style object and answers what a renderer asks of
 * it: values at a zoom, filter matches, colours and label texts. Text is parsed into an object
 * first, then the sources are gathered, then the layers are read against those sources. One reader
 * object lives for a single read and gathers the names of what it skips, so a bad part costs a
 * property or a layer and the rest of the style survives. Filters are compiled once while reading
 * and evaluated later per feature without touching JSON again.
 */
#include "platform/map/vector_style.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcVectorStyle, "velmar.vectorstyle")

namespace velmar
{

namespace
{

// Limits filter constants to booleans, numbers and texts. Null, arrays and objects give nullopt,
// which makes the filter holding them unreadable.
std::optional<VectorValue> vectorStyleConstant(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return VectorValue(json.toBool());
    case QJsonValue::Double:
        return VectorValue(json.toDouble());
    case QJsonValue::String:
        return VectorValue(json.toString());
    default:
        return std::nullopt;
    }
}

// -1, 0, 1 for ordered values of one kind (numbers with numbers, texts with texts, booleans with
// booleans); nullopt when they cannot be compared.
std::optional<int> vectorStyleCompare(const VectorValue &left, const VectorValue &right)
{
    // Numbers are tried first, through vectorValueNumber, so a numeric property can be compared
    // with a constant, which is stored as a double when it comes from a JSON number.
    const std::optional<double> leftNumber = vectorValueNumber(left);
    const std::optional<double> rightNumber = vectorValueNumber(right);
    if (leftNumber && rightNumber) {
        // NaN has no order. Without this test both comparisons below would be false and NaN would
        // count as equal to every number.
        if (std::isnan(*leftNumber) || std::isnan(*rightNumber)) {
            return std::nullopt;
        }
        return *leftNumber < *rightNumber ? -1 : (*leftNumber > *rightNumber ? 1 : 0);
    }
    const auto *leftText = std::get_if<QString>(&left);
    const auto *rightText = std::get_if<QString>(&right);
    if (leftText && rightText) {
        // This is the plain case-sensitive QString comparison, not a locale-aware one, so "B"
        // sorts before "a".
        const int order = leftText->compare(*rightText);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    const auto *leftFlag = std::get_if<bool>(&left);
    const auto *rightFlag = std::get_if<bool>(&right);
    if (leftFlag && rightFlag) {
        // False sorts before true.
        return *leftFlag == *rightFlag ? 0 : (*leftFlag ? 1 : -1);
    }
    // Values of different kinds end here, such as the text "5" against the number 5; no conversion
    // between kinds is attempted.
    return std::nullopt;
}

// Gives the share of the way from one stop to the next, 0 at the first and 1 at the second. For
// zoom 11 between 10 and 12, base 1 gives 1/2, while base 2 gives (2 - 1) / (4 - 1) = 1/3, so a
// larger base keeps the value near the first stop for longer.
double vectorStyleInterpolation(double zoom, double from, double to, double base)
{
    const double span = to - from;
    // Guards the divisions below against a zero span.
    if (span <= 0.0) {
        return 0.0;
    }
    const double progress = zoom - from;
    // At base 1 the exponential form is 0 / 0, and very near 1 it loses precision, so such bases
    // take the linear form, which is its limit.
    if (std::abs(base - 1.0) < 1e-9) {
        return progress / span;
    }
    return (std::pow(base, progress) - 1.0) / (std::pow(base, span) - 1.0);
}

double vectorStyleMix(double from, double to, double t)
{
    return from + (to - from) * t;
}

// Mixes the four channels separately, alpha included, without premultiplying. With t between 0 and
// 1 the results stay within the range that fromRgbF accepts.
QColor vectorStyleMix(const QColor &from, const QColor &to, double t)
{
    return QColor::fromRgbF(static_cast<float>(vectorStyleMix(from.redF(), to.redF(), t)),
                            static_cast<float>(vectorStyleMix(from.greenF(), to.greenF(), t)),
                            static_cast<float>(vectorStyleMix(from.blueF(), to.blueF(), t)),
                            static_cast<float>(vectorStyleMix(from.alphaF(), to.alphaF(), t)));
}

// Reads the parts of one style, collecting what it skips.
class VectorStyleReader
{
public:
    // Grows in the order parts are met and is not cleared between layers. Entries added for a
    // layer that is dropped later on stay in the list.
    QStringList ignored;

    // Used for plain numbers that cannot vary with the zoom. On nullopt the caller keeps its
    // default through value_or.
    std::optional<double> number(const QJsonValue &json, const QString &where)
    {
        if (json.isDouble() && std::isfinite(json.toDouble())) {
            return json.toDouble();
        }
        ignored.append(where);
        return std::nullopt;
    }

    // Accepts either a bare constant or an object with "stops" and an optional "base"; readOne
    // converts a single JSON value to T or refuses it. The result is all or nothing: one bad stop
    // rejects the whole value, since interpolating across the gap would give a different curve.
    template <typename T, typename ReadOne>
    std::optional<VectorZoomValue<T>> zoomValue(const QJsonValue &json, const QString &where, ReadOne readOne)
    {
        if (!json.isObject()) {
            std::optional<T> constant = readOne(json);
            if (!constant) {
                ignored.append(where);
                return std::nullopt;
            }
            return VectorZoomValue<T>(*constant);
        }
        const QJsonObject object = json.toObject();
        VectorZoomValue<T> value;
        value.stops.clear();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // A base that is not a number above zero falls through to the next branch, is reported
            // as ignored, and leaves base at 1. Zero or negative bases would break the powers
            // taken in vectorStyleInterpolation.
            if (it.key() == QLatin1String("base") && it.value().isDouble() && it.value().toDouble() > 0.0) {
                value.base = it.value().toDouble();
            } else if (it.key() != QLatin1String("stops")) {
                ignored.append(where + QLatin1Char('.') + it.key());
            }
        }
        // A missing "stops", or one that is no array, reads as an empty array and is caught by the
        // empty test after the loop.
        const QJsonArray stops = object.value(QLatin1String("stops")).toArray();
        for (const QJsonValue &stop : stops) {
            const QJsonArray pair = stop.toArray();
            std::optional<T> stopValue = pair.size() == 2 ? readOne(pair.at(1)) : std::nullopt;
            if (pair.size() != 2 || !pair.at(0).isDouble() || !stopValue) {
                ignored.append(where + QStringLiteral(".stops"));
                return std::nullopt;
            }
            value.stops.emplace_back(pair.at(0).toDouble(), std::move(*stopValue));
        }
        if (value.stops.empty()) {
            ignored.append(where);
            return std::nullopt;
        }
        // VectorZoomValue::at needs ascending zooms. The stable sort keeps stops with the same
        // zoom in written order, which lets two of them form a sudden step.
        std::stable_sort(value.stops.begin(), value.stops.end(), [](const auto &a, const auto &b) {
            return a.first < b.first;
        });
        return value;
    }

    // The target is assigned only when the whole value was read, so on bad input the layer keeps
    // the default set in VectorStyleLayer.
    void readNumber(VectorZoomNumber &target, const QJsonValue &json, const QString &where)
    {
        auto value = zoomValue<double>(json, where, [](const QJsonValue &one) -> std::optional<double> {
            if (one.isDouble() && std::isfinite(one.toDouble())) {
                return one.toDouble();
            }
            return std::nullopt;
        });
        if (value) {
            target = std::move(*value);
        }
    }

    void readColor(VectorZoomColor &target, const QJsonValue &json, const QString &where)
    {
        auto value = zoomValue<QColor>(json, where, [](const QJsonValue &one) -> std::optional<QColor> {
            // For JSON that is no string, toString gives an empty text here; the isString test
            // below then refuses it.
            const QColor color = vectorStyleColor(one.toString());
            if (one.isString() && color.isValid()) {
                return color;
            }
            return std::nullopt;
        });
        if (value) {
            target = std::move(*value);
        }
    }

    // Applies one "paint" or "layout" object to the layer. Both go through this same list, so a
    // property is accepted in either. The layer's type must already be set, because names are
    // matched per type: "fill-color" on a line layer is ignored. The five colour names share one
    // field, as do the five opacity names, so adding a layer type means extending both conditions.
    void readProperties(VectorStyleLayer &layer, const QJsonObject &properties, const QString &where)
    {
        using Type = VectorStyleLayer::Type;
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            const QString &name = it.key();
            const QJsonValue &value = it.value();
            const QString path = where + QLatin1Char('.') + name;
            const bool isBackground = layer.type == Type::Background;
            const bool isFill = layer.type == Type::Fill;
            const bool isLine = layer.type == Type::Line;
            const bool isSymbol = layer.type == Type::Symbol;
            const bool isCircle = layer.type == Type::Circle;
            if ((isBackground && name == QLatin1String("background-color"))
                || (isFill && name == QLatin1String("fill-color")) || (isLine && name == QLatin1String("line-color"))
                || (isSymbol && name == QLatin1String("text-color"))
                || (isCircle && name == QLatin1String("circle-color"))) {
                readColor(layer.color, value, path);
            } else if ((isBackground && name == QLatin1String("background-opacity"))
                       || (isFill && name == QLatin1String("fill-opacity"))
                       || (isLine && name == QLatin1String("line-opacity"))
                       || (isSymbol && name == QLatin1String("text-opacity"))
                       || (isCircle && name == QLatin1String("circle-opacity"))) {
                readNumber(layer.opacity, value, path);
            } else if (isLine && name == QLatin1String("line-width")) {
                readNumber(layer.width, value, path);
            } else if (isLine && name == QLatin1String("line-dasharray")) {
                readDashes(layer, value, path);
            } else if (isSymbol && name == QLatin1String("text-field")) {
                if (value.isString()) {
                    layer.textField = value.toString();
                } else {
                    ignored.append(path);
                }
            } else if (isSymbol && name == QLatin1String("text-size")) {
                readNumber(layer.textSize, value, path);
            } else if (isSymbol && name == QLatin1String("text-halo-color")) {
                readColor(layer.haloColor, value, path);
            } else if (isSymbol && name == QLatin1String("text-halo-width")) {
                readNumber(layer.haloWidth, value, path);
            } else if (isCircle && name == QLatin1String("circle-radius")) {
                readNumber(layer.circleRadius, value, path);
            } else if (isCircle && name == QLatin1String("circle-stroke-color")) {
                readColor(layer.strokeColor, value, path);
            } else if (isCircle && name == QLatin1String("circle-stroke-width")) {
                readNumber(layer.strokeWidth, value, path);
            } else {
                ignored.append(path);
            }
        }
    }

    // Takes a constant array of finite, non-negative lengths; a zoom-dependent object is no array
    // and is ignored. The layer is changed only in the last step, so a rejected pattern leaves the
    // line solid.
    void readDashes(VectorStyleLayer &layer, const QJsonValue &value, const QString &where)
    {
        const QJsonArray array = value.toArray();
        QVector<qreal> dashes;
        for (const QJsonValue &item : array) {
            if (!item.isDouble() || item.toDouble() < 0.0 || !std::isfinite(item.toDouble())) {
                ignored.append(where);
                return;
            }
            dashes.append(item.toDouble());
        }
        // A dash pattern needs pairs of dash and gap, and some length.
        if (dashes.size() % 2 != 0) {
            // An odd list is repeated once, so that dashes and gaps alternate across the seam: 1,
            // 2, 3 becomes 1, 2, 3, 1, 2, 3.
            dashes += dashes;
        }
        // A pattern of zeros alone would never advance along the line, so at least one length must
        // be above zero.
        const bool hasLength = std::any_of(dashes.begin(), dashes.end(), [](qreal length) {
            return length > 0.0;
        });
        if (!value.isArray() || dashes.isEmpty() || !hasLength) {
            ignored.append(where);
            return;
        }
        layer.dashes = dashes;
    }

    // Builds one layer, or returns nullopt when its type, filter or source is unusable. `sources`
    // must already hold the names of the style's vector sources, because the layer's source is
    // checked against it. Unreadable zoom limits and properties do not drop the layer, they leave
    // the defaults.
    std::optional<VectorStyleLayer> readLayer(const QJsonValue &json, int index, const QStringList &sources)
    {
        const QJsonObject object = json.toObject();
        // The position stands in for an id that is missing or no string, so the fourth layer
        // becomes "#3" both in the messages and in layer.id.
        const QString id = object.value(QLatin1String("id")).toString(QStringLiteral("#%1").arg(index));
        const QString where = QStringLiteral("layer \"%1\"").arg(id);
        if (!json.isObject()) {
            ignored.append(QStringLiteral("layers[%1]").arg(index));
            return std::nullopt;
        }
        VectorStyleLayer layer;
        layer.id = id;
        const QString type = object.value(QLatin1String("type")).toString();
        static const std::pair<const char *, VectorStyleLayer::Type> types[] = {
            {"background", VectorStyleLayer::Type::Background},
            {"fill", VectorStyleLayer::Type::Fill},
            {"line", VectorStyleLayer::Type::Line},
            {"symbol", VectorStyleLayer::Type::Symbol},
            {"circle", VectorStyleLayer::Type::Circle},
        };
        const auto known = std::find_if(std::begin(types), std::end(types), [&](const auto &entry) {
            return type == QLatin1String(entry.first);
        });
        if (known == std::end(types)) {
            ignored.append(QStringLiteral("%1 of type \"%2\"").arg(where, type));
            return std::nullopt;
        }
        // Set before the keys are walked, as readProperties depends on it and the order of the
        // keys says nothing about when "type" would come up.
        layer.type = known->second;
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString &key = it.key();
            const QJsonValue &value = it.value();
            if (key == QLatin1String("id") || key == QLatin1String("type")) {
                continue;
            }
            if (key == QLatin1String("source")) {
                layer.source = value.toString();
            } else if (key == QLatin1String("source-layer")) {
                layer.sourceLayer = value.toString();
            } else if (key == QLatin1String("minzoom")) {
                layer.minZoom = number(value, where + QStringLiteral(".minzoom")).value_or(layer.minZoom);
            } else if (key == QLatin1String("maxzoom")) {
                layer.maxZoom = number(value, where + QStringLiteral(".maxzoom")).value_or(layer.maxZoom);
            } else if (key == QLatin1String("filter")) {
                layer.filter = VectorFilter::fromJson(value);
                if (!layer.filter) {
                    // Drawing every feature in place of a filter that cannot be read would mislead.
                    ignored.append(QStringLiteral("%1 with its filter").arg(where));
                    return std::nullopt;
                }
            } else if (key == QLatin1String("paint") || key == QLatin1String("layout")) {
                readProperties(layer, value.toObject(), where + QLatin1Char('.') + key);
            } else {
                ignored.append(where + QLatin1Char('.') + key);
            }
        }
        // Checked after the loop, once both "source" and "source-layer" have had their turn. A
        // background needs neither because it draws no features.
        if (layer.type != VectorStyleLayer::Type::Background) {
            if (!sources.contains(layer.source) || layer.sourceLayer.isEmpty()) {
                ignored.append(QStringLiteral("%1 without a vector source and source layer").arg(where));
                return std::nullopt;
            }
        }
        return layer;
    }
};

// Reads one rgb channel as a plain number or a percentage of `scale`, rounded and clamped to
// 0..scale. With scale 255, "50%" is 127.5 and becomes 128, and "300" becomes 255. Nullopt means
// the text is no number.
std::optional<int> vectorStyleChannel(const QString &text, int scale)
{
    bool ok = false;
    const QString trimmed = text.trimmed();
    if (trimmed.endsWith(QLatin1Char('%'))) {
        const double percent = trimmed.chopped(1).toDouble(&ok);
        return ok ? std::optional<int>(std::clamp(static_cast<int>(std::lround(percent / 100.0 * scale)), 0, scale))
                  : std::nullopt;
    }
    const double value = trimmed.toDouble(&ok);
    return ok ? std::optional<int>(std::clamp(static_cast<int>(std::lround(value)), 0, scale)) : std::nullopt;
}

} // namespace

// Finds the two stops around the zoom and mixes their values. With stops 10: 1 and 14: 5 at base
// 1, zoom 11 is a quarter of the way and gives 2. A value without stops gives T(), which is 0 for
// numbers and an invalid colour for colours.
template <typename T>
T VectorZoomValue<T>::at(double zoom) const
{
    if (stops.empty()) {
        return T();
    }
    if (zoom <= stops.front().first) {
        return stops.front().second;
    }
    if (zoom >= stops.back().first) {
        return stops.back().second;
    }
    for (std::size_t i = 1; i < stops.size(); ++i) {
        // The first stop beyond the zoom ends the segment, so its start is at or below the zoom
        // and the span is above zero. Of several inner stops at the same zoom, the last one
        // therefore counts from that zoom on.
        if (zoom < stops[i].first) {
            const auto &[fromZoom, fromValue] = stops[i - 1];
            const auto &[toZoom, toValue] = stops[i];
            return vectorStyleMix(fromValue, toValue, vectorStyleInterpolation(zoom, fromZoom, toZoom, base));
        }
    }
    return stops.back().second;
}

// The body of at() is visible only in this source file, so each T used elsewhere needs an
// instantiation here, along with a vectorStyleMix overload for it; otherwise linking fails.
template struct VectorZoomValue<double>;
template struct VectorZoomValue<QColor>;

QColor vectorStyleColor(const QString &text)
{
    const QString value = text.trimmed();
    // Nine characters must be handled before QColor::fromString, which reads eight hex digits with
    // the alpha first. Here "#ff000080" is red with alpha 128.
    if (value.startsWith(QLatin1Char('#')) && value.size() == 9) {
        // CSS order: the alpha comes last.
        bool ok = false;
        const uint rgba = value.mid(1).toUInt(&ok, 16);
        if (!ok) {
            return {};
        }
        return QColor(static_cast<int>((rgba >> 24) & 0xFF),
                      static_cast<int>((rgba >> 16) & 0xFF),
                      static_cast<int>((rgba >> 8) & 0xFF),
                      static_cast<int>(rgba & 0xFF));
    }
    // Matches the comma-separated forms with lower-case function names. The fourth argument is
    // optional in the pattern, and whether it fits the function name is decided below.
    static const QRegularExpression function(QStringLiteral(
        R"(^(rgba?|hsla?)\(\s*([^,\s]+)\s*,\s*([^,\s]+)\s*,\s*([^,\s\)]+)\s*(?:,\s*([^,\s\)]+)\s*)?\)$)"));
    const QRegularExpressionMatch match = function.match(value);
    if (match.hasMatch()) {
        const QString kind = match.captured(1);
        const bool hasAlpha = kind.endsWith(QLatin1Char('a'));
        // True when the name and the argument count disagree: "rgba" without an alpha or "rgb"
        // with one. Both are invalid colours.
        if (hasAlpha == match.captured(5).isEmpty()) {
            return {};
        }
        double alpha = 1.0;
        if (hasAlpha) {
            bool ok = false;
            // The alpha is a plain number clamped to 0..1; a percentage such as "50%" does not
            // parse and makes the colour invalid.
            alpha = match.captured(5).toDouble(&ok);
            if (!ok) {
                return {};
            }
            alpha = std::clamp(alpha, 0.0, 1.0);
        }
        if (kind.startsWith(QLatin1String("rgb"))) {
            const auto red = vectorStyleChannel(match.captured(2), 255);
            const auto green = vectorStyleChannel(match.captured(3), 255);
            const auto blue = vectorStyleChannel(match.captured(4), 255);
            if (!red || !green || !blue) {
                return {};
            }
            QColor color(*red, *green, *blue);
            color.setAlphaF(static_cast<float>(alpha));
            return color;
        }
        // Reads "40%" as 0.4. The last character is cut off before it is known to be a percent
        // sign, which does no harm because the test below refuses a text without one.
        const auto percent = [](const QString &text) -> std::optional<double> {
            bool ok = false;
            const double number = text.trimmed().chopped(1).toDouble(&ok);
            if (!text.trimmed().endsWith(QLatin1Char('%')) || !ok) {
                return std::nullopt;
            }
            return std::clamp(number / 100.0, 0.0, 1.0);
        };
        bool ok = false;
        const double hue = match.captured(2).toDouble(&ok);
        const std::optional<double> saturation = percent(match.captured(3));
        const std::optional<double> lightness = percent(match.captured(4));
        if (!ok || !std::isfinite(hue) || !saturation || !lightness) {
            return {};
        }
        // Wraps the hue into one turn, as fmod keeps the sign of its argument: -30 becomes 330 and
        // then about 0.917, and 480 becomes 120 and then 1/3.
        const double turns = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0) / 360.0;
        QColor color = QColor::fromHslF(
            static_cast<float>(turns), static_cast<float>(*saturation), static_cast<float>(*lightness));
        color.setAlphaF(static_cast<float>(alpha));
        return color;
    }
    // QColor::fromString would also take hex forms with other digit counts, such as "#rrrgggbbb".
    // Only "#rgb" and "#rrggbb" may pass on to it from here.
    if (value.startsWith(QLatin1Char('#')) && value.size() != 4 && value.size() != 7) {
        return {};
    }
    return QColor::fromString(value);
}

// Checks the shape fully while reading, so that matches() can rely on it. An unreadable part at
// any depth makes the whole filter nullopt, since leaving out one child would change what the
// filter selects.
std::optional<VectorFilter> VectorFilter::fromJson(const QJsonValue &json)
{
    const QJsonArray array = json.toArray();
    if (!json.isArray() || array.isEmpty() || !array.at(0).isString()) {
        return std::nullopt;
    }
    static const std::pair<const char *, Op> ops[] = {
        {"all", Op::All},
        {"any", Op::Any},
        {"==", Op::Equal},
        {"!=", Op::NotEqual},
        {"<", Op::Less},
        {"<=", Op::LessEqual},
        {">", Op::Greater},
        {">=", Op::GreaterEqual},
        {"in", Op::In},
        {"!in", Op::NotIn},
        {"has", Op::Has},
        {"!has", Op::NotHas},
    };
    const QString name = array.at(0).toString();
    const auto known = std::find_if(std::begin(ops), std::end(ops), [&](const auto &entry) {
        return name == QLatin1String(entry.first);
    });
    if (known == std::end(ops)) {
        return std::nullopt;
    }
    VectorFilter filter;
    filter.m_op = known->second;
    switch (filter.m_op) {
    case Op::All:
    case Op::Any:
        // No children are required. An empty "all" then matches every feature and an empty "any"
        // matches none.
        for (qsizetype i = 1; i < array.size(); ++i) {
            std::optional<VectorFilter> child = fromJson(array.at(i));
            if (!child) {
                return std::nullopt;
            }
            filter.m_children.push_back(std::move(*child));
        }
        return filter;
    case Op::Has:
    case Op::NotHas:
        if (array.size() != 2 || !array.at(1).isString()) {
            return std::nullopt;
        }
        filter.m_key = array.at(1).toString();
        return filter;
    case Op::In:
    case Op::NotIn:
        // A key without constants is accepted: "in" then matches nothing and "!in" matches
        // everything.
        if (array.size() < 2) {
            return std::nullopt;
        }
        break;
    default:
        // The remaining operators take exactly a key and one constant. This is what guarantees
        // that m_values.front() exists in matches().
        if (array.size() != 3) {
            return std::nullopt;
        }
        break;
    }
    if (!array.at(1).isString()) {
        return std::nullopt;
    }
    filter.m_key = array.at(1).toString();
    for (qsizetype i = 2; i < array.size(); ++i) {
        std::optional<VectorValue> constant = vectorStyleConstant(array.at(i));
        if (!constant) {
            return std::nullopt;
        }
        filter.m_values.push_back(std::move(*constant));
    }
    return filter;
}

// Combinations recurse into their children and stop at the first that decides; the other operators
// look up one property. A missing property or one of another kind is unequal to the constant, so
// "!=" and "!in" match it, while "==", "in" and the ordering operators do not.
bool VectorFilter::matches(const VectorLayer &layer, const VectorFeature &feature) const
{
    switch (m_op) {
    case Op::All:
        return std::all_of(m_children.begin(), m_children.end(), [&](const VectorFilter &child) {
            return child.matches(layer, feature);
        });
    case Op::Any:
        return std::any_of(m_children.begin(), m_children.end(), [&](const VectorFilter &child) {
            return child.matches(layer, feature);
        });
    default:
        break;
    }
    const VectorValue *value = layer.property(feature, m_key);
    const auto equalsConstant = [&](const VectorValue &constant) {
        // An incomparable pair gives nullopt, which is not equal to 0, so it counts as different.
        return value != nullptr && vectorStyleCompare(*value, constant) == 0;
    };
    switch (m_op) {
    case Op::Has:
        return value != nullptr;
    case Op::NotHas:
        return value == nullptr;
    case Op::In:
        return std::any_of(m_values.begin(), m_values.end(), equalsConstant);
    case Op::NotIn:
        return std::none_of(m_values.begin(), m_values.end(), equalsConstant);
    case Op::Equal:
        return equalsConstant(m_values.front());
    case Op::NotEqual:
        return !equalsConstant(m_values.front());
    default:
        break;
    }
    // From here on only the four ordering operators are left, and they need a value that can be
    // ordered.
    if (value == nullptr) {
        return false;
    }
    const std::optional<int> order = vectorStyleCompare(*value, m_values.front());
    if (!order) {
        return false;
    }
    switch (m_op) {
    case Op::Less:
        return *order < 0;
    case Op::LessEqual:
        return *order <= 0;
    case Op::Greater:
        return *order > 0;
    case Op::GreaterEqual:
        return *order >= 0;
    default:
        return false;
    }
}

// Copies the text between placeholders and replaces each "{key}" by the feature's value. For
// "{name} ({ref})" with name "Oslo" and no ref, the result is "Oslo ()", as the surrounding text
// stays.
QString VectorStyleLayer::textFor(const VectorLayer &layer, const VectorFeature &feature) const
{
    QString text;
    qsizetype position = 0;
    while (position < textField.size()) {
        const qsizetype open = textField.indexOf(QLatin1Char('{'), position);
        const qsizetype close = open < 0 ? -1 : textField.indexOf(QLatin1Char('}'), open + 1);
        // Without a complete pair of braces ahead, the rest is taken literally, including an
        // unclosed "{".
        if (open < 0 || close < 0) {
            text += QStringView(textField).mid(position);
            break;
        }
        text += QStringView(textField).mid(position, open - position);
        const VectorValue *value = layer.property(feature, textField.mid(open + 1, close - open - 1));
        if (value != nullptr) {
            text += vectorValueText(*value);
        }
        position = close + 1;
    }
    return text;
}

VectorStyleReadResult VectorStyle::fromJson(QByteArrayView json)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return {nullptr, QStringLiteral("the style is no JSON: %1").arg(parseError.errorString()), {}};
    }
    if (!document.isObject()) {
        return {nullptr, QStringLiteral("the style is no JSON object"), {}};
    }
    return fromObject(document.object());
}

// Returns a style even when every part was skipped; an empty object gives one without sources and
// layers, and the error stays empty. Callers that care must look at `ignored` or at the layers.
VectorStyleReadResult VectorStyle::fromObject(const QJsonObject &object)
{
    VectorStyleReader reader;
    auto style = std::make_shared<VectorStyle>();
    // Hashing the compact form of the parsed object leaves white space and key order out of the
    // key, as QJsonObject keeps its keys sorted. The whole object counts, so changing just the
    // name or an ignored part gives a new key. It is cut to 16 hex digits, 64 bits of the hash.
    const QByteArray canonical = QJsonDocument(object).toJson(QJsonDocument::Compact);
    style->m_cacheKey =
        QString::fromLatin1(QCryptographicHash::hash(canonical, QCryptographicHash::Sha1).toHex().left(16));

    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString &key = it.key();
        if (key == QLatin1String("version") || key == QLatin1String("name") || key == QLatin1String("layers")) {
            continue;
        }
        if (key != QLatin1String("sources")) {
            reader.ignored.append(QStringLiteral("\"%1\"").arg(key));
            continue;
        }
        const QJsonObject sources = it.value().toObject();
        for (auto source = sources.begin(); source != sources.end(); ++source) {
            const QJsonObject description = source.value().toObject();
            if (description.value(QLatin1String("type")).toString() == QLatin1String("vector")) {
                // Only the name is kept, for readLayer to check against. Other members of the
                // source's description are reported and have no effect.
                style->m_sources.append(source.key());
                for (auto part = description.begin(); part != description.end(); ++part) {
                    if (part.key() != QLatin1String("type")) {
                        reader.ignored.append(QStringLiteral("source \"%1\".%2").arg(source.key(), part.key()));
                    }
                }
            } else {
                reader.ignored.append(QStringLiteral("source \"%1\"").arg(source.key()));
            }
        }
    }
    // Read after the loop above, when the list of sources is complete; reading them inside it
    // could reject layers whose source had not been seen yet. Usable layers keep their order from
    // the array.
    const QJsonArray layers = object.value(QLatin1String("layers")).toArray();
    for (qsizetype i = 0; i < layers.size(); ++i) {
        if (std::optional<VectorStyleLayer> layer =
                reader.readLayer(layers.at(i), static_cast<int>(i), style->m_sources)) {
            style->m_layers.push_back(std::move(*layer));
        }
    }
    // Logged once per read, after the last layer, so a style with many unknown parts gives one
    // line and not one for each part.
    if (!reader.ignored.isEmpty()) {
        qCWarning(lcVectorStyle).noquote()
            << QStringLiteral("VectorStyle: ignored %1").arg(reader.ignored.join(QStringLiteral(", ")));
    }
    return {std::move(style), {}, reader.ignored};
}

} // namespace velmar
