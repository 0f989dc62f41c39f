#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

struct heif_context;
struct heif_image_handle;

namespace velmar
{

// A HEIF container read from memory, and its primary image. Construction reads the boxes only; pixels are
// decoded by decode() alone. The object shares the caller's bytes (no deep copy) and belongs to one thread at
// a time; separate objects may be used on separate threads at once.
class HeifContainer
{
public:
    explicit HeifContainer(const QByteArray &bytes);
    ~HeifContainer();
    HeifContainer(const HeifContainer &) = delete;
    HeifContainer &operator=(const HeifContainer &) = delete;

    // Whether the container was read and has a primary image; the other members give nothing otherwise.
    [[nodiscard]] bool isValid() const { return m_handle != nullptr; }

    // The primary image's size after the container's rotation and mirroring.
    [[nodiscard]] QSize size() const;

    // The primary image's EXIF data from its TIFF header on (the block's leading offset field and the bytes
    // it skips removed); empty when there is none or the block is damaged.
    [[nodiscard]] QByteArray exifTiffData() const;

    // The primary image decoded upright, as Format_RGBA8888. Null when decoding fails or when the picture
    // would exceed QImageReader's allocation limit, which guards Qt's own decoders the same way.
    [[nodiscard]] QImage decode() const;

private:
    QByteArray m_bytes;
    heif_context *m_context = nullptr;
    heif_image_handle *m_handle = nullptr;
};

} // namespace velmar
