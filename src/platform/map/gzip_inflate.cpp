#include "platform/map/gzip_inflate.h"

#include <zlib.h>

#include <algorithm>

namespace velmar
{

bool isGzip(QByteArrayView bytes)
{
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F
           && static_cast<unsigned char>(bytes[1]) == 0x8B;
}

GzipInflateResult gzipInflate(QByteArrayView bytes, qsizetype limit)
{
    GzipInflateResult result;
    if (!isGzip(bytes)) {
        result.error = QStringLiteral("not a gzip stream");
        return result;
    }
    z_stream stream{};
    // 16 + window bits: a gzip header and trailer, nothing else.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        result.error = QStringLiteral("cannot start inflating");
        return result;
    }
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());

    QByteArray output;
    // Tiles inflate to a few times their size; start there and grow by doubling up to the limit (plus one
    // byte, so that a stream of exactly `limit` bytes is told from a longer one).
    qsizetype capacity = std::min<qsizetype>(limit + 1, std::max<qsizetype>(4096, bytes.size() * 4));
    output.resize(capacity);
    int status = Z_OK;
    while (true) {
        stream.next_out = reinterpret_cast<Bytef *>(output.data() + stream.total_out);
        stream.avail_out = static_cast<uInt>(capacity - static_cast<qsizetype>(stream.total_out));
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            result.error = QStringLiteral("damaged gzip data: %1")
                               .arg(QString::fromUtf8(stream.msg != nullptr ? stream.msg : "inflate failed"));
            inflateEnd(&stream);
            return result;
        }
        if (stream.avail_out == 0) {
            if (static_cast<qsizetype>(stream.total_out) > limit) {
                break;
            }
            capacity = std::min<qsizetype>(limit + 1, capacity * 2);
            output.resize(capacity);
            continue;
        }
        // Output space is left but no progress: the input ended before the stream did.
        result.error = QStringLiteral("gzip data ends early");
        inflateEnd(&stream);
        return result;
    }
    const auto produced = static_cast<qsizetype>(stream.total_out);
    inflateEnd(&stream);
    if (produced > limit) {
        result.error = QStringLiteral("gzip data inflates beyond %1 bytes").arg(limit);
        return result;
    }
    output.resize(produced);
    result.bytes = std::move(output);
    return result;
}

} // namespace velmar
