#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace velmar
{

// The most a gzip stream may inflate to: a stored tile that would grow beyond it is an error, not an
// allocation of gigabytes.
inline constexpr qsizetype kGzipInflateLimit = 16 * 1024 * 1024;

// Whether `bytes` start like a gzip stream (0x1F 0x8B).
[[nodiscard]] bool isGzip(QByteArrayView bytes);

struct GzipInflateResult {
    std::optional<QByteArray> bytes;
    // Why inflating failed; empty on success.
    QString error;
};

// Inflates one gzip stream, failing once the output would exceed `limit` bytes, on a damaged or cut-off
// stream and on a bad checksum.
[[nodiscard]] GzipInflateResult gzipInflate(QByteArrayView bytes, qsizetype limit = kGzipInflateLimit);

} // namespace velmar
