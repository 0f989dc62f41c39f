/*
 * Checks how gzip data is recognised and inflated, and how bad or oversized streams are turned
 * down. gzipTestCompress() makes the streams with zlib while the test runs; the tests then use
 * them whole, cut or damaged. A result holds either the bytes or an error text, and both sides are
 * checked.
 */
#include "platform/map/gzip_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QByteArray>

namespace velmar
{
namespace
{

// Compresses in a single deflate() call, so the output buffer must hold the whole stream from the
// start. deflateBound() gives that size, and total_out cuts it down to what was written.
QByteArray gzipTestCompress(const QByteArray &input)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    QByteArray output(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(input.size())) + 32), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    deflate(&stream, Z_FINISH);
    output.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return output;
}

TEST(GzipInflate, TellsGzipByItsFirstTwoBytes)
{
    const std::pair<QByteArray, bool> cases[] = {
        {QByteArrayLiteral("\x1F\x8B"), true},
        {QByteArrayLiteral("\x1F\x8B\x08\x00"), true},
        {QByteArrayLiteral("\x1F"), false},
        {QByteArrayLiteral("\x8B\x1F"), false},
        {QByteArrayLiteral("\x1A\x8B"), false},
        {QByteArray(), false},
    };
    for (const auto &[bytes, expected] : cases) {
        EXPECT_EQ(isGzip(bytes), expected) << bytes.toHex().toStdString();
    }
}

TEST(GzipInflate, InflatesWhatDeflateMade)
{
    // Gives "0,919,838," and so on, less uniform than a run of one byte. The empty input matters
    // too: its result must be set but empty, not an error.
    QByteArray text;
    for (int i = 0; i < 5000; ++i) {
        text += QByteArray::number(i * 7919 % 1000) + ',';
    }
    for (const QByteArray &input : {QByteArray(), QByteArray("x"), text}) {
        const GzipInflateResult result = gzipInflate(gzipTestCompress(input));
        ASSERT_TRUE(result.bytes) << result.error.toStdString();
        EXPECT_EQ(*result.bytes, input);
    }
}

TEST(GzipInflate, BadStreamsAreErrors)
{
    const QByteArray stream = gzipTestCompress(QByteArray(20000, 'a') + QByteArray("tail"));
    QByteArray badChecksum = stream;
    // The trailer is eight bytes, four of checksum and then four of length. The sixth byte from
    // the end lies in the checksum, so the data and the length stay right.
    badChecksum[badChecksum.size() - 6] = static_cast<char>(badChecksum[badChecksum.size() - 6] ^ 0x55);
    QByteArray badData = stream;
    // The header made here takes ten bytes, so index 12 is the third byte of the compressed data.
    badData[12] = static_cast<char>(0xFF);

    struct Case {
        const char *name;
        QByteArray bytes;
    };

    const Case cases[] = {
        {"no gzip", QByteArrayLiteral("\x1A\x02\x0A\x00")},
        {"header only", stream.left(10)},
        {"cut in the data", stream.left(stream.size() / 2)},
        {"cut in the trailer", stream.left(stream.size() - 2)},
        {"bad checksum", badChecksum},
        {"damaged data", badData},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GzipInflateResult result = gzipInflate(c.bytes);
        EXPECT_FALSE(result.bytes.has_value());
        EXPECT_FALSE(result.error.isEmpty());
    }
}

TEST(GzipInflate, StopsAtTheCap)
{
    // 17 MiB of zeros squeeze into a few kilobytes: a crafted tile could be any of these.
    const QByteArray bomb = gzipTestCompress(QByteArray(17 * 1024 * 1024, '\0'));
    ASSERT_LT(bomb.size(), 64 * 1024);
    const GzipInflateResult capped = gzipInflate(bomb);
    EXPECT_FALSE(capped.bytes.has_value());
    EXPECT_TRUE(capped.error.contains(QStringLiteral("beyond")));

    // Up to the cap is fine, one byte past it is not.
    const QByteArray exact = gzipTestCompress(QByteArray(kGzipInflateLimit, 'z'));
    const GzipInflateResult atCap = gzipInflate(exact);
    ASSERT_TRUE(atCap.bytes) << atCap.error.toStdString();
    EXPECT_EQ(atCap.bytes->size(), kGzipInflateLimit);
    EXPECT_FALSE(gzipInflate(gzipTestCompress(QByteArray(kGzipInflateLimit + 1, 'z'))).bytes.has_value());

    const QByteArray small = gzipTestCompress(QByteArray(1000, 'q'));
    // The limit can be passed in and is inclusive: 1000 bytes pass at 1000 and fail at 999.
    EXPECT_TRUE(gzipInflate(small, 1000).bytes.has_value());
    EXPECT_FALSE(gzipInflate(small, 999).bytes.has_value());
}

} // namespace
} // namespace velmar
