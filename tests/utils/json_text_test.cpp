#include "platform/async/errors.h"
#include "support/qt_printers.h"
#include "utils/json_text_reader.h"
#include "utils/json_text_writer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace velmar
{
namespace
{

TEST(JsonTextWriter, KeepsDoublesAndOrder)
{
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
    writer.raw("{\"r\":1}");
    writer.endArray();
    writer.key(QLatin1StringView("d"));
    writer.number(2.0);
    writer.endObject();
    EXPECT_EQ(writer.toByteArray(), QByteArray(R"({"z":54,"a":["q\"\\\n\t\u0001é",true,null,{},{"r":1}],"d":2.0})"));
}

TEST(JsonTextReader, ReadsWhatQtReads)
{
    const QByteArray text =
        R"( {"n":-12.5e1, "i":54, "s":"a\"b\\c\/\u00e9\ud83d\ude00\ud800x", "t":true, "f":false, "z":null, "o":{"a":[1,[],{}]}} )";
    JsonTextReader reader(text);
    const QJsonValue value = reader.readValue();
    reader.finish();
    const QJsonObject object = value.toObject();
    EXPECT_EQ(object.value(QStringLiteral("n")).toDouble(), -125.0);
    EXPECT_EQ(object.value(QStringLiteral("i")).toDouble(), 54.0);
    EXPECT_EQ(object.value(QStringLiteral("s")).toString(), QStringLiteral("a\"b\\c/é😀\uFFFDx"));
    EXPECT_TRUE(object.value(QStringLiteral("t")).toBool());
    EXPECT_TRUE(object.value(QStringLiteral("z")).isNull());
    EXPECT_EQ(object.value(QStringLiteral("o")).toObject().value(QStringLiteral("a")).toArray().size(), 3);

    JsonTextReader skipping(text);
    EXPECT_EQ(skipping.skipValue(), text.trimmed());
}

TEST(JsonTextReader, RefusesMalformedText)
{
    const QByteArray deep = QByteArray(300, '[') + QByteArray(300, ']');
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
