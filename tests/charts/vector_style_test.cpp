/*
 * Checks how a map style is read from JSON and applied: filters, values that change with the zoom,
 * colour texts, whole styles and the zoom range of a layer. Features to test against are encoded
 * as vector tile bytes and sent through decodeVectorTile(), so filters and labels see them as they
 * see real tiles. styleTestRead() collects the reader's warnings in one shared list that each read
 * clears, so they must be checked before the next read.
 */
#include "platform/map/vector_style.h"

#include "platform/map/vector_tile_renderer.h"
#include "support/chart_fixtures.h"

#include <gtest/gtest.h>
#include <protozero/pbf_writer.hpp>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

namespace velmar
{
namespace
{

// A layer "L" with one point feature carrying `properties` (numbers or texts).
VectorLayer styleTestLayer(const std::vector<std::pair<std::string, VectorValue>> &properties)
{
    // The messages are built from the inside out: the feature and each value get their own bytes
    // first, which then go into the layer, and the layer goes into the tile.
    std::string layerBytes;
    {
        protozero::pbf_writer layer(layerBytes);
        layer.add_string(1, "L");
        std::vector<std::uint32_t> tags;
        // Tags are pairs of a key index and a value index. Property i uses key i and value i, so
        // two properties give 0, 0, 1, 1. This holds only because both loops below write in the
        // order of `properties`.
        for (std::size_t i = 0; i < properties.size(); ++i) {
            tags.push_back(static_cast<std::uint32_t>(i));
            tags.push_back(static_cast<std::uint32_t>(i));
        }
        std::string feature;
        {
            protozero::pbf_writer writer(feature);
            writer.add_packed_uint32(2, tags.begin(), tags.end());
            // Type 1 is a point in the vector tile format.
            writer.add_enum(3, 1);
            // 9 is one "move to" command (1 plus a count of 1 shifted by 3), and the two 2s are
            // zigzag codes for +1, so the point lies at (1, 1).
            const std::uint32_t geometry[] = {9, 2, 2};
            writer.add_packed_uint32(4, std::begin(geometry), std::end(geometry));
        }
        layer.add_message(2, feature);
        for (const auto &[key, value] : properties) {
            layer.add_string(3, key);
        }
        for (const auto &[key, value] : properties) {
            std::string valueBytes;
            protozero::pbf_writer writer(valueBytes);
            if (const auto *text = std::get_if<QString>(&value)) {
                writer.add_string(1, text->toStdString());
            } else if (const auto *integer = std::get_if<std::int64_t>(&value)) {
                // The field number tells the value's type: 1 is a text, 3 a double, 4 an integer.
                // A property holding anything else would make std::get below throw.
                writer.add_int64(4, *integer);
            } else {
                writer.add_double(3, std::get<double>(value));
            }
            layer.add_message(4, valueBytes);
        }
    }
    std::string tileBytes;
    protozero::pbf_writer(tileBytes).add_message(3, layerBytes);
    VectorTileDecodeResult decoded = decodeVectorTile(QByteArray::fromStdString(tileBytes));
    EXPECT_TRUE(decoded.tile) << decoded.error.toStdString();
    return decoded.tile ? decoded.tile->layers.at(0) : VectorLayer();
}

// A filter that cannot be read fails the test and also returns false. A case that expects false
// can therefore not pass on a broken filter.
bool styleTestMatches(const char *filterJson, const VectorLayer &layer)
{
    const QJsonArray array = QJsonDocument::fromJson(filterJson).array();
    const std::optional<VectorFilter> filter = VectorFilter::fromJson(array);
    EXPECT_TRUE(filter.has_value()) << filterJson;
    return filter && filter->matches(layer, layer.features.at(0));
}

TEST(VectorStyleFilter, MatchesTheTableOfCases)
{
    const VectorLayer depth5 = styleTestLayer({{"DRVAL1", 5.0}, {"COLOUR", QStringLiteral("3")}});
    // The depth is stored as an integer here and as a double in the other two layers, while the
    // filters carry JSON numbers. Comparing with 10 must work across both. This is also the one
    // layer without COLOUR.
    const VectorLayer depth10 = styleTestLayer({{"DRVAL1", std::int64_t{10}}});
    const VectorLayer depth20 = styleTestLayer({{"DRVAL1", 20.0}, {"COLOUR", QStringLiteral("4")}});

    struct Case {
        const char *filter;
        const VectorLayer &layer;
        bool expected;
    };

    // A missing property makes the negated forms true: on depth10 both != and !in hold for COLOUR,
    // although >= does not. An empty "all" is true and an empty "any" is false.
    const Case cases[] = {
        {R"([">=", "DRVAL1", 10])", depth5, false},
        {R"([">=", "DRVAL1", 10])", depth10, true},
        {R"([">=", "DRVAL1", 10])", depth20, true},
        {R"([">", "DRVAL1", 10])", depth10, false},
        {R"(["<", "DRVAL1", 10])", depth5, true},
        {R"(["<=", "DRVAL1", 10])", depth10, true},
        {R"(["<=", "DRVAL1", 10])", depth20, false},
        {R"(["==", "DRVAL1", 10])", depth10, true},
        {R"(["==", "DRVAL1", 10])", depth20, false},
        {R"(["!=", "DRVAL1", 10])", depth20, true},
        {R"(["==", "COLOUR", "3"])", depth5, true},
        // A text never equals a number, and a missing property never compares.
        {R"(["==", "COLOUR", 3])", depth5, false},
        {R"(["<", "COLOUR", 5])", depth5, false},
        {R"([">=", "COLOUR", 0])", depth10, false},
        {R"(["!=", "COLOUR", "3"])", depth10, true},
        {R"(["in", "COLOUR", "3", "4"])", depth5, true},
        {R"(["in", "COLOUR", "3", "4"])", depth20, true},
        {R"(["in", "COLOUR", "3", "4"])", depth10, false},
        {R"(["in", "DRVAL1", 5, 20])", depth10, false},
        {R"(["!in", "COLOUR", "3"])", depth5, false},
        {R"(["!in", "COLOUR", "3"])", depth20, true},
        {R"(["!in", "COLOUR", "3"])", depth10, true},
        {R"(["has", "COLOUR"])", depth5, true},
        {R"(["has", "COLOUR"])", depth10, false},
        {R"(["!has", "COLOUR"])", depth10, true},
        {R"(["!has", "COLOUR"])", depth20, false},
        {R"(["all", [">=", "DRVAL1", 5], ["<", "DRVAL1", 20]])", depth5, true},
        {R"(["all", [">=", "DRVAL1", 5], ["<", "DRVAL1", 20]])", depth20, false},
        {R"(["all"])", depth20, true},
        {R"(["any", ["==", "DRVAL1", 5], ["has", "COLOUR"]])", depth20, true},
        {R"(["any", ["==", "DRVAL1", 5], ["has", "COLOUR"]])", depth10, false},
        {R"(["any"])", depth20, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(styleTestMatches(c.filter, c.layer), c.expected) << c.filter;
    }
}

// Covers unknown operators, wrong operand counts, a property name that is no text and an operand
// that is an array. One bad part inside "all" rejects the whole filter.
TEST(VectorStyleFilter, RejectsFormsOutsideTheSubset)
{
    const char *cases[] = {
        R"(["get", "DRVAL1"])",
        R"(["==", "DRVAL1"])",
        R"(["==", "DRVAL1", 1, 2])",
        R"(["has"])",
        R"(["in"])",
        R"(["==", 3, 3])",
        R"(["==", "DRVAL1", [1]])",
        R"(["all", ["nonsense"]])",
        R"([])",
        R"([3])",
    };
    for (const char *filter : cases) {
        EXPECT_FALSE(VectorFilter::fromJson(QJsonDocument::fromJson(filter).array()).has_value()) << filter;
    }
    // A plain text is no filter even when it spells an operator; it must be an array.
    EXPECT_FALSE(VectorFilter::fromJson(QJsonValue(QStringLiteral("=="))).has_value());
}

TEST(VectorStyleValues, StopsInterpolateByZoom)
{
    VectorZoomNumber width;
    width.stops = {{12, 1}, {16, 3}};
    // Outside the stops the nearest one holds, so zoom 10 gives 1 and zoom 18 gives 3. Between
    // them, zoom 13 is a quarter of the way: 1 + 2 / 4 = 1.5.
    const std::pair<double, double> linear[] = {{10, 1}, {12, 1}, {13, 1.5}, {14, 2}, {16, 3}, {18, 3}};
    for (const auto &[zoom, expected] : linear) {
        EXPECT_DOUBLE_EQ(width.at(zoom), expected) << zoom;
    }
    width.base = 2.0;
    // Exponential: (2^(14−12) − 1) / (2^4 − 1) = 3/15 of the way.
    EXPECT_DOUBLE_EQ(width.at(14), 1.0 + 2.0 * 3.0 / 15.0);

    VectorZoomColor color;
    color.stops = {{10, QColor(0, 0, 0, 0)}, {12, QColor(200, 100, 50, 255)}};
    // Zoom 11 is halfway, and each channel is mixed on its own, alpha included. Weighting by alpha
    // would leave red at 200, since the first stop is fully transparent. The tolerance of 1 allows
    // for rounding.
    const QColor middle = color.at(11);
    EXPECT_NEAR(middle.red(), 100, 1);
    EXPECT_NEAR(middle.green(), 50, 1);
    EXPECT_NEAR(middle.alpha(), 128, 1);
    // A value made from one number has no stops to mix and is the same at any zoom.
    EXPECT_EQ(VectorZoomNumber(4.0).at(3), 4.0);
}

TEST(VectorStyleValues, ReadsColours)
{
    // In eight-digit colours the alpha comes last, as in CSS, whereas Qt's own names put it first.
    // Fractions are rounded: 0.5 of 255 is 127.5 and gives 128, both for the alpha and for 50%.
    const std::pair<const char *, QColor> cases[] = {
        {"#abc", QColor(0xaa, 0xbb, 0xcc)},
        {"#12ab34", QColor(0x12, 0xab, 0x34)},
        {"#12ab3480", QColor(0x12, 0xab, 0x34, 0x80)},
        {"rgb(10, 20, 30)", QColor(10, 20, 30)},
        {"rgba(10,20,30,0.5)", QColor(10, 20, 30, 128)},
        {"rgb(100%, 0%, 50%)", QColor(255, 0, 128)},
        {"hsl(120, 100%, 50%)", QColor(0, 255, 0)},
        {"hsla(0, 100%, 50%, 1)", QColor(255, 0, 0)},
        {"red", QColor(255, 0, 0)},
        {"  white ", QColor(255, 255, 255)},
    };
    for (const auto &[text, expected] : cases) {
        const QColor color = vectorStyleColor(QString::fromLatin1(text));
        ASSERT_TRUE(color.isValid()) << text;
        // Compares the packed 8-bit values, because QColor's own comparison also looks at the
        // colour model and finer channel values, which may differ for a colour made from hsl().
        EXPECT_EQ(color.rgba(), expected.rgba()) << text;
    }
    // The number of arguments must fit the function name: rgb() with four or rgba() with three is
    // refused, and so is hsl() without percent signs.
    for (const char *text :
         {"", "#12", "#12345", "rgb(1,2)", "rgba(1,2,3)", "rgb(1,2,3,0.5)", "hsl(1,2,3)", "nocolour"}) {
        EXPECT_FALSE(vectorStyleColor(QString::fromLatin1(text)).isValid()) << text;
    }
}

// Collects the warnings of the style reader.
QStringList styleTestWarnings;

// Qt takes a plain function pointer as handler, which cannot carry a list along, so the warnings
// go to the global one. Messages of other kinds or categories are dropped while it is installed.
void styleTestMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Wrapping the category in a QByteArray compares the text; two char pointers would be compared
    // by address.
    if (type == QtWarningMsg && QByteArray(context.category) == "velmar.vectorstyle") {
        styleTestWarnings.append(message);
    }
}

VectorStyleReadResult styleTestRead(const QByteArray &json)
{
    styleTestWarnings.clear();
    // The handler holds for the whole process, so it is installed for this one read only and the
    // previous one is put back before returning.
    const QtMessageHandler previous = qInstallMessageHandler(styleTestMessageHandler);
    VectorStyleReadResult result = VectorStyle::fromJson(json);
    qInstallMessageHandler(previous);
    return result;
}

TEST(VectorStyleReader, ReadsLayersAndWarnsOnceAboutWhatItSkips)
{
    // Nine layers go in and five come out. Two fall out by their type, "odd" by its filter and
    // "elsewhere" because its source is not a vector one. "land" stays and loses only its pattern.
    const VectorStyleReadResult result = styleTestRead(R"({
        "version": 8,
        "sprite": "somewhere",
        "sources": {"enc": {"type": "vector"}, "photo": {"type": "raster"}},
        "layers": [
            {"id": "bg", "type": "background", "paint": {"background-color": "#010203"}},
            {"id": "heat", "type": "heatmap", "source": "enc", "source-layer": "X"},
            {"id": "hill", "type": "hillshade", "source": "enc", "source-layer": "X"},
            {"id": "land", "type": "fill", "source": "enc", "source-layer": "LNDARE", "minzoom": 12, "maxzoom": 15,
             "paint": {"fill-color": "#d8c79b", "fill-opacity": 0.5, "fill-pattern": "dots"}},
            {"id": "coast", "type": "line", "source": "enc", "source-layer": "COALNE",
             "paint": {"line-color": "#4b4637", "line-width": {"stops": [[12, 1], [16, 3]]},
                       "line-dasharray": [2, 1]}},
            {"id": "depths", "type": "symbol", "source": "enc", "source-layer": "SOUNDG",
             "layout": {"text-field": "{DEPTH} m", "text-size": 11},
             "paint": {"text-color": "#333", "text-halo-color": "white", "text-halo-width": 1.5}},
            {"id": "buoys", "type": "circle", "source": "enc", "source-layer": "BOYLAT", "filter": ["==", "COLOUR", "3"],
             "paint": {"circle-radius": 4, "circle-color": "red", "circle-stroke-width": 1}},
            {"id": "odd", "type": "fill", "source": "enc", "source-layer": "X", "filter": ["within", 1]},
            {"id": "elsewhere", "type": "fill", "source": "photo", "source-layer": "X"}
        ]})");
    ASSERT_TRUE(result.style) << result.error.toStdString();
    const VectorStyle &style = *result.style;
    EXPECT_EQ(style.sources(), QStringList{QStringLiteral("enc")});
    QStringList ids;
    for (const VectorStyleLayer &layer : style.layers()) {
        ids.append(layer.id);
    }
    // The remaining layers keep the order of the text; the index lookups below depend on it.
    EXPECT_EQ(ids, (QStringList{"bg", "land", "coast", "depths", "buoys"}));

    const VectorStyleLayer &land = style.layers()[1];
    EXPECT_EQ(land.type, VectorStyleLayer::Type::Fill);
    EXPECT_EQ(land.sourceLayer, QStringLiteral("LNDARE"));
    // The lower zoom bound belongs to the range and the upper one does not: 12 and 14.9 are
    // visible, 15 is not.
    EXPECT_TRUE(land.isVisibleAt(12));
    EXPECT_TRUE(land.isVisibleAt(14.9));
    EXPECT_FALSE(land.isVisibleAt(11));
    EXPECT_FALSE(land.isVisibleAt(15));
    EXPECT_EQ(land.opacity.at(13), 0.5);
    const VectorStyleLayer &coast = style.layers()[2];
    // Halfway between the stops at 12 and 16, so the width is halfway between 1 and 3.
    EXPECT_DOUBLE_EQ(coast.width.at(14), 2.0);
    EXPECT_EQ(coast.dashes, (QVector<qreal>{2, 1}));
    const VectorStyleLayer &depths = style.layers()[3];
    EXPECT_EQ(depths.textSize.at(14), 11.0);
    EXPECT_EQ(depths.haloWidth.at(14), 1.5);
    EXPECT_EQ(depths.color.at(14), QColor(0x33, 0x33, 0x33));
    const VectorLayer sounding = styleTestLayer({{"DEPTH", 7.0}});
    // The {DEPTH} in the text is replaced by the property. A double without a fraction is printed
    // as "7", not "7.0", while 12.5 keeps its decimal.
    EXPECT_EQ(depths.textFor(sounding, sounding.features[0]), QStringLiteral("7 m"));
    const VectorLayer deeper = styleTestLayer({{"DEPTH", 12.5}});
    EXPECT_EQ(depths.textFor(deeper, deeper.features[0]), QStringLiteral("12.5 m"));
    EXPECT_EQ(style.layers()[4].circleRadius.at(3), 4.0);

    // Everything skipped is named in one warning.
    ASSERT_EQ(styleTestWarnings.size(), 1);
    for (const char *part : {"sprite", "photo", "heatmap", "hillshade", "fill-pattern", "odd", "elsewhere"}) {
        EXPECT_TRUE(styleTestWarnings[0].contains(QLatin1String(part))) << part;
    }
    // One entry for each of the seven things looked for above.
    EXPECT_EQ(result.ignored.size(), 7);
}

TEST(VectorStyleReader, ATextThatIsNoJsonObjectIsAnError)
{
    // Covers an empty text, valid JSON of the wrong kind, an object cut off in the middle and no
    // JSON at all. Each must give a null style together with an error text.
    for (const char *text : {"", "[]", "42", "\"style\"", "{\"layers\": [", "not json"}) {
        const VectorStyleReadResult result = styleTestRead(text);
        EXPECT_EQ(result.style, nullptr) << text;
        EXPECT_FALSE(result.error.isEmpty()) << text;
    }
    // An empty object is a valid style without layers, so it is neither an error nor worth a
    // warning.
    const VectorStyleReadResult empty = styleTestRead("{}");
    ASSERT_NE(empty.style, nullptr);
    EXPECT_TRUE(empty.style->layers().empty());
    EXPECT_TRUE(styleTestWarnings.isEmpty());
}

TEST(VectorStyleReader, TheChartStyleReadsWithoutWarnings)
{
    const VectorStyleReadResult result = styleTestRead(test::chartStyleJson());
    ASSERT_TRUE(result.style) << result.error.toStdString();
    EXPECT_TRUE(styleTestWarnings.isEmpty()) << styleTestWarnings.join(u'\n').toStdString();
    EXPECT_EQ(result.style->sources(), QStringList{QStringLiteral("enc")});
    // Only a lower bound, so layers can be added to the chart style without touching this test.
    EXPECT_GE(result.style->layers().size(), 10u);
    // The same text gives the same cache key, another text another one.
    EXPECT_EQ(VectorStyle::fromJson(test::chartStyleJson()).style->cacheKey(), result.style->cacheKey());
    EXPECT_NE(styleTestRead("{}").style->cacheKey(), result.style->cacheKey());
}

// A style of one fill layer drawn between `minzoom` and `maxzoom`.
std::shared_ptr<const VectorStyle> styleTestZoomedFill(double minZoom, double maxZoom)
{
    QJsonObject layer{{"id", "land"},
                      {"type", "fill"},
                      {"source", "enc"},
                      {"source-layer", "LNDARE"},
                      {"minzoom", minZoom},
                      {"maxzoom", maxZoom},
                      {"paint", QJsonObject{{"fill-color", "#ff0000"}}}};
    // The source must be declared as a vector one, or the reader would skip the layer and nothing
    // would be drawn at any zoom.
    QJsonObject style{{"sources", QJsonObject{{"enc", QJsonObject{{"type", "vector"}}}}},
                      {"layers", QJsonArray{layer}}};
    // Hands on the style alone and drops the error text; the pointer is dereferenced by the caller
    // without a check.
    return VectorStyle::fromObject(style).style;
}

TEST(VectorStyleReader, ALayerOutsideItsZoomRangeIsNotDrawn)
{
    const TileId tile = test::densestTestChartTile();
    VectorTileDecodeResult decoded = decodeVectorTile(test::testChartTile(tile));
    ASSERT_TRUE(decoded.tile);
    std::vector<VectorTileSourceData> sources(1);
    // Must be the same name as the layer's source in the style, which is how the renderer finds
    // the tile for it.
    sources[0].source = QStringLiteral("enc");
    // Moves the tile out of the decode result, which is not used again after this.
    sources[0].tile = std::move(*decoded.tile);

    struct Case {
        double minZoom;
        double maxZoom;
        bool drawn;
    };

    const double z = tile.z;
    // All four ranges are set around the tile's own zoom z. A range starting at z draws it, one
    // starting at z + 1 comes too late, and one ending at z just misses it because the upper bound
    // is excluded.
    const Case cases[] = {{0, 24, true}, {z, z + 1, true}, {z + 1, 24, false}, {0, z, false}};
    for (const Case &c : cases) {
        const QImage image = renderVectorTile(*styleTestZoomedFill(c.minZoom, c.maxZoom), sources, tile.z, 1.0).image;
        // An image that is null is the sign that no layer drew anything.
        EXPECT_EQ(!image.isNull(), c.drawn) << c.minZoom << " " << c.maxZoom;
    }
}

} // namespace
} // namespace velmar
