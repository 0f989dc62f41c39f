// Splitting the receiver's byte stream into lines: the three line ends in any chunking, the UTF-8 check and the
// limit on line length.
#include "map/ais_line_reader.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

namespace velmar
{
namespace
{

// Feeds byte chunks to an AisLineReader and compares what it reports. lineReaderFeed records
// finished lines and notices of dropped ones in one list, so their relative order is checked too,
// and keeps the success flag and the error text beside it. The tests vary where the stream is cut,
// which bytes it holds and how long its lines are.
struct LineReaderRun {
    QStringList events; // "line" for lines, "overlong:<bytes>" for dropped ones
    bool ok = true;
    QString error;
};

// Runs a new reader over the chunks and returns what it reported. With finish set to false the
// stream stays open, so a last line without its line end is not reported.
LineReaderRun lineReaderFeed(const QList<QByteArray> &chunks, bool finish = true)
{
    LineReaderRun run;
    AisLineReader reader(
        [&run](QByteArrayView line) {
            // Copies the bytes into a QString, so the record does not depend on how long the view
            // stays valid.
            run.events.append(QString::fromUtf8(line));
        },
        [&run](QByteArrayView start) {
            run.events.append(QStringLiteral("overlong:%1").arg(start.size()));
        });
    for (const QByteArray &chunk : chunks) {
        // feed() stands left of the && so that later chunks are still fed after a failure; the
        // other way round they would be skipped, and lines reported after the failure would go
        // unnoticed.
        run.ok = reader.feed(chunk) && run.ok;
    }
    if (finish && run.ok) {
        run.ok = reader.finish();
    }
    run.error = reader.error();
    return run;
}

TEST(AisLineReader, SplitsAtEveryLineEndInAnyChunking)
{
    // "four\n\n" holds an empty line. In "six\r\r\n" the first carriage return ends "six", and the
    // second one with its line feed ends an empty line, not two. "last" has no line end and comes
    // from finish().
    const QByteArray stream("one\ntwo\r\nthree\rfour\n\nsix\r\r\nlast");
    const QStringList expected{QStringLiteral("one"),
                               QStringLiteral("two"),
                               QStringLiteral("three"),
                               QStringLiteral("four"),
                               QString(),
                               QStringLiteral("six"),
                               QString(),
                               QStringLiteral("last")};
    // Whole, byte by byte, and cut at every place (a carriage return and its line feed in different chunks).
    EXPECT_EQ(lineReaderFeed({stream}).events, expected);
    QList<QByteArray> bytes;
    for (const char c : stream) {
        bytes.append(QByteArray(1, c));
    }
    EXPECT_EQ(lineReaderFeed(bytes).events, expected);
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        EXPECT_EQ(lineReaderFeed({stream.left(cut), stream.mid(cut)}).events, expected) << cut;
    }
    // Without the end of the stream, the unfinished line waits.
    EXPECT_EQ(lineReaderFeed({stream}, false).events, expected.mid(0, 7));
}

TEST(AisLineReader, MalformedUtf8EndsTheStream)
{
    struct Case {
        const char *what;
        QList<QByteArray> chunks;
        QStringList lines;
        bool ok;
    };

    // In the first case the three chunk borders all fall inside a character, so the check must
    // carry its state across chunks. In the malformed cases the lines ended before the bad byte
    // are still delivered, but not the line that holds it. "ends inside a character" can fail in
    // finish() alone, as more bytes could have completed it.
    const Case cases[] = {
        {"characters of two to four bytes, cut between chunks",
         {QByteArray("a\xc3"), QByteArray("\xa9\xe2\x82"), QByteArray("\xac\xf0\x9f\x9a"), QByteArray("\xa2\n")},
         {QStringLiteral("a\u00e9\u20ac\U0001F6A2")},
         true},
        {"lone continuation byte", {QByteArray("ok\nbad\x80\nnever\n")}, {QStringLiteral("ok")}, false},
        {"overlong form", {QByteArray("ok\n\xc0\x80\n")}, {QStringLiteral("ok")}, false},
        {"overlong three-byte form", {QByteArray("\xe0\x80\xaf\n")}, {}, false},
        {"surrogate", {QByteArray("\xed\xa0\x80\n")}, {}, false},
        {"past U+10FFFF", {QByteArray("\xf4\x90\x80\x80\n")}, {}, false},
        {"byte 0xff", {QByteArray("ok\r\n"), QByteArray("\xff")}, {QStringLiteral("ok")}, false},
        {"ends inside a character", {QByteArray("ok\n\xe2\x82")}, {QStringLiteral("ok")}, false},
        {"new character before the last one ended", {QByteArray("\xc3\xc3\xa9\n")}, {}, false},
    };
    for (const Case &c : cases) {
        const LineReaderRun run = lineReaderFeed(c.chunks);
        EXPECT_EQ(run.events, c.lines) << c.what;
        EXPECT_EQ(run.ok, c.ok) << c.what;
        EXPECT_EQ(run.error.isEmpty(), c.ok) << c.what;
    }
    // Nothing is read after the failure.
    LineReaderRun run;
    // Uses the reader directly, because lineReaderFeed does not call finish() after a failed
    // feed().
    AisLineReader reader(
        [&run](QByteArrayView line) {
            run.events.append(QString::fromUtf8(line));
        },
        [](QByteArrayView) {});
    EXPECT_FALSE(reader.feed(QByteArray("\x80")));
    EXPECT_FALSE(reader.feed(QByteArray("fine\n")));
    EXPECT_FALSE(reader.finish());
    EXPECT_TRUE(run.events.isEmpty());
    // Still the first failure's message: the later calls did not replace it.
    EXPECT_EQ(reader.error(), QStringLiteral("malformed UTF-8 (byte 0x80 at offset 0)"));
}

TEST(AisLineReader, OverlongLinesAreDroppedToTheirLineEndWithOneNotice)
{
    // The limit counts the bytes of a line without its line end: this length passes with "\n" or
    // "\r\n" behind it, one byte more does not.
    const QByteArray longest(AisLineReader::kMaxLineBytes, 'x');
    const QByteArray tooLong(AisLineReader::kMaxLineBytes + 1, 'y');
    const QString kept = QString::fromLatin1(longest);
    // The notice receives the first kMaxLineBytes bytes of the dropped line, however long the line
    // gets.
    const QString notice = QStringLiteral("overlong:%1").arg(AisLineReader::kMaxLineBytes);

    struct Case {
        const char *what;
        QList<QByteArray> chunks;
        QStringList events;
    };

    // Dropping lasts until the next line end, across chunks: the two megabyte chunks give one
    // notice, and "next" after the "\r" is a line again. An overlong line still open at the end of
    // the stream adds nothing in finish().
    const Case cases[] = {
        {"the longest line in one chunk", {longest + "\nnext\n"}, {kept, QStringLiteral("next")}},
        {"the longest line over chunks", {longest.left(10), longest.mid(10) + "\r\n"}, {kept}},
        {"one byte more in one chunk",
         {"a\n" + tooLong + "\nnext\n"},
         {QStringLiteral("a"), notice, QStringLiteral("next")}},
        {"one byte more over chunks",
         {tooLong.left(4000), tooLong.mid(4000), "\nnext\n"},
         {notice, QStringLiteral("next")}},
        {"a megabyte without line end",
         {QByteArray(1 << 20, 'z'), QByteArray(1 << 20, 'z'), "\rnext"},
         {notice, QStringLiteral("next")}},
        {"unfinished at the end of the stream", {"a\n" + tooLong}, {QStringLiteral("a"), notice}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lineReaderFeed(c.chunks).events, c.events) << c.what;
    }
}

} // namespace
} // namespace velmar
