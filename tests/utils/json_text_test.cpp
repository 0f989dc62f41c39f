/*
 * Checks the JSON text writer and reader against fixed expectations and, for compact numbers,
 * against QJsonDocument itself. The tables pin down the exact text of chosen values, while the
 * random sweep only asks that both writers agree. Text that the reader must refuse, and numbers
 * that JSON cannot express, have to raise AppError.
 */
#include "platform/async/errors.h"
#include "support/qt_printers.h"
#include "utils/json_text_reader.h"
#include "utils/json_text_writer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace velmar
{
namespace
{

TEST(JsonTextWriter, KeepsDoublesAndOrder)
{
    // The plain form keeps a whole value recognizable as a double by its ".0", and 0.1 + 0.2 needs
    // all 17 digits to read back as the same double.
    const struct {
        double value;
        const char *text;
    } numbers[] = {
        {54.0, "54.0"},
        {-3.0, "-3.0"},
        {0.0, "0.0"},
        {10.25, "10.25"},
        {1234567.0, "1234567.0"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {0.1 + 0.2, "0.30000000000000004"},
    };

    for (const auto &n : numbers) {
        EXPECT_EQ(jsonDoubleText(n.value), QByteArray(n.text)) << n.text;
    }
    EXPECT_THROW((void)jsonDoubleText(std::nan("")), AppError);
    EXPECT_THROW((void)jsonDoubleText(std::numeric_limits<double>::infinity()), AppError);

    JsonTextWriter writer;
    writer.beginObject();
    writer.key(QLatin1StringView("z"));
    writer.integer(54);
    writer.key(QLatin1StringView("a"));
    writer.beginArray();
    writer.string(u"q\"\\\n\t\x01é");
    writer.boolean(true);
    writer.null();
    writer.beginObject();
    writer.endObject();
    // Ready-made JSON goes in unchanged but still counts as an array element, so the writer must
    // put the comma before it.
    writer.raw("{\"r\":1}");
    writer.endArray();
    writer.key(QLatin1StringView("d"));
    writer.number(2.0);
    writer.endObject();
    // The key "z" stays before "a", as written; a QJsonObject would have sorted them.
    EXPECT_EQ(writer.toByteArray(), QByteArray(R"({"z":54,"a":["q\"\\\n\t\u0001é",true,null,{},{"r":1}],"d":2.0})"));
}

// What QJsonDocument writes for `value` as a member of an object.
QByteArray qtJsonNumber(double value)
{
    const QByteArray object = QJsonDocument(QJsonObject{{QStringLiteral("v"), value}}).toJson(QJsonDocument::Compact);
    // Strips the five characters {"v": in front and the closing brace: {"v":54} has 8 characters,
    // so 2 are taken from position 5, giving 54.
    return object.mid(5, object.size() - 6);
}

TEST(JsonTextWriter, CompactNumbersAreWrittenAsQtWritesThem)
{
    const struct {
        double value;
        const char *text;
    } numbers[] = {
        {54.0, "54"},
        {-0.0, "0"},
        {100000.0, "100000"},       // whole: never the shorter "1e+05"
        {9e15, "9000000000000000"}, // whole up to 2^53
        {9.1e15, "9.1e+15"},        // beyond it the shorter form
        {1e16, "1e+16"},
        {18014398509481984.0, "18014398509481984"},
        {0.0001, "1e-04"},    // shorter than 0.0001
        {0.00012, "0.00012"}, // as long as 1.2e-04: decimal
        {1.5e-5, "1.5e-05"},
        {1.0 / 600000.0, "1.6666666666666667e-06"},
        {50.1, "50.1"},
        {-1.25, "-1.25"},
        {30000000.5, "30000000.5"},
        {1e-300, "1e-300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };

    for (const auto &n : numbers) {
        // The same table is held against both writers, so a change in Qt's own number format shows
        // up here as well.
        EXPECT_EQ(jsonCompactDoubleText(n.value), QByteArray(n.text)) << n.text;
        EXPECT_EQ(qtJsonNumber(n.value), QByteArray(n.text)) << n.text;
    }
    EXPECT_THROW((void)jsonCompactDoubleText(std::nan("")), AppError);

    // Doubles of every magnitude, and the values an AIS report holds (degrees in 1/600000, tenths).
    std::mt19937_64 random(7);
    std::vector<double> values;
    for (int i = 0; i < 20000; ++i) {
        // Random bits taken as a double reach very large and very small exponents alike; patterns
        // that are NaN or infinite are left out, as JSON has no text for them.
        const quint64 bits = random();
        double value = 0.0;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value)) {
            values.push_back(value);
        }
        // The remainder runs from 0 to 216000000, so the value covers -180 to 180 degrees in steps
        // of 1/600000.
        values.push_back(double(qint64(random() % 216000001) - 108000000) / 600000.0);
        values.push_back(double(random() % 4096) / 10.0);
    }
    int differing = 0;
    for (const double value : values) {
        // Every difference is counted, but only the first five are printed, so a broken format
        // does not flood the output.
        if (jsonCompactDoubleText(value) != qtJsonNumber(value) && ++differing <= 5) {
            ADD_FAILURE() << qtJsonNumber(value).constData() << " written as "
                          << jsonCompactDoubleText(value).constData();
        }
    }
    EXPECT_EQ(differing, 0);

    JsonTextWriter writer;
    writer.beginArray();
    writer.compactNumber(2.0);
    writer.compactNumber(0.5);
    writer.endArray();
    // A whole compact number has no ".0", unlike the 2.0 that number() writes in the test above.
    EXPECT_EQ(writer.toByteArray(), QByteArray("[2,0.5]"));
}

TEST(JsonTextReader, ReadsWhatQtReads)
{
    const QByteArray text =
        R"( {"n":-12.5e1, "i":54, "s":"a\"b\\c\/\u00e9\ud83d\ude00\ud800x", "t":true, "f":false, "z":null, "o":{"a":[1,[],{}]}} )";
    JsonTextReader reader(text);
    const QJsonValue value = reader.readValue();
    // readValue() reads one value; finish() then checks that nothing but blanks follows, such as
    // the space at the end of this text.
    reader.finish();
    const QJsonObject object = value.toObject();
    EXPECT_EQ(object.value(QStringLiteral("n")).toDouble(), -125.0);
    EXPECT_EQ(object.value(QStringLiteral("i")).toDouble(), 54.0);
    EXPECT_EQ(object.value(QStringLiteral("s")).toString(), QStringLiteral("a\"b\\c/é😀\uFFFDx"));
    EXPECT_TRUE(object.value(QStringLiteral("t")).toBool());
    EXPECT_TRUE(object.value(QStringLiteral("z")).isNull());
    EXPECT_EQ(object.value(QStringLiteral("o")).toObject().value(QStringLiteral("a")).toArray().size(), 3);

    JsonTextReader skipping(text);
    // Skipping hands back the value's own source text, without the blanks around it.
    EXPECT_EQ(skipping.skipValue(), text.trimmed());
}

TEST(JsonTextReader, RefusesMalformedText)
{
    // Correctly paired brackets, so what must be refused here is the nesting of 300 levels.
    const QByteArray deep = QByteArray(300, '[') + QByteArray(300, ']');
    // Some cases fail on more than grammar: 1e999 is well formed but too large for a double, and
    // "[1] 2" is a whole value with something after it, which is why the loop calls finish() too.
    const QByteArray cases[] = {
        "",    "[1,]",    "[,1]",    "{\"a\" 1}", "{\"a\":1,}", "{a:1}",  "[01]",  "[1.]",  "[.5]",  "[1e]",
        "[-]", "[1e999]", "\"\\x\"", "\"\\u12\"", "\"a\nb\"",   "\"open", "[true", "[nul]", "[1] 2", deep,
    };
    for (const QByteArray &text : cases) {
        EXPECT_THROW(
            {
                JsonTextReader reader(text);
                (void)reader.readValue();
                reader.finish();
            },
            AppError)
            << text.left(40).constData();
    }
}

} // namespace
} // namespace velmar
