#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace velmar
{

// Whether the bytes are a HEIF container (HEIC, HEIF, AVIF brands), which Qt's readers do not decode.
[[nodiscard]] bool isHeifImage(const QByteArray &bytes);

// The size of the picture as shown (after its orientation is applied); invalid when the bytes do not decode.
[[nodiscard]] QSize decodedImageSize(const QByteArray &bytes);

// Decodes the picture upright: the EXIF orientation (or the HEIF container's rotation and mirroring) is
// applied. With `targetWidth` > 0 and a wider picture, the result is `targetWidth` pixels wide (the height
// keeps the proportion) and the decoder works at that size where the format allows it (JPEG), rather than
// decoding the whole picture and scaling afterwards; a narrower picture keeps its size. A null image when
// the bytes do not decode. Safe to call from any thread.
[[nodiscard]] QImage decodeImage(const QByteArray &bytes, int targetWidth = 0);

} // namespace velmar
