#include "platform/images/heif_container.h"

#include <QImageReader>
#include <QtEndian>

#include <cstring>
#include <libheif/heif.h>
#include <memory>

namespace velmar
{
namespace
{

// heif_init registers the built-in codecs and colour conversions; it is not safe to race with decoding on
// other threads, so it runs once, before the first container is read, and is never undone.
void initialiseLibheifOnce()
{
    static const bool initialised = [] {
        heif_init(nullptr);
        return true;
    }();
    Q_UNUSED(initialised);
}

bool failed(const heif_error &error)
{
    return error.code != heif_error_Ok;
}

struct HeifImageRelease {
    void operator()(heif_image *image) const { heif_image_release(image); }
};

} // namespace

HeifContainer::HeifContainer(const QByteArray &bytes)
    : m_bytes(bytes)
{
    if (m_bytes.isEmpty())
        return;
    initialiseLibheifOnce();
    m_context = heif_context_alloc();
    if (!m_context)
        return;
    if (failed(heif_context_read_from_memory_without_copy(m_context, m_bytes.constData(), m_bytes.size(), nullptr)))
        return;
    heif_image_handle *handle = nullptr;
    if (failed(heif_context_get_primary_image_handle(m_context, &handle))) {
        heif_image_handle_release(handle);
        return;
    }
    m_handle = handle;
}

HeifContainer::~HeifContainer()
{
    heif_image_handle_release(m_handle);
    heif_context_free(m_context);
}

QSize HeifContainer::size() const
{
    if (!m_handle)
        return {};
    return {heif_image_handle_get_width(m_handle), heif_image_handle_get_height(m_handle)};
}

QByteArray HeifContainer::exifTiffData() const
{
    if (!m_handle)
        return {};
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(m_handle, "Exif", &id, 1) < 1)
        return {};
    // A block larger than the file can only come from a damaged item location; it is not allocated.
    const size_t size = heif_image_handle_get_metadata_size(m_handle, id);
    if (size < 4 || size > size_t(m_bytes.size()))
        return {};
    QByteArray block(qsizetype(size), Qt::Uninitialized);
    if (failed(heif_image_handle_get_metadata(m_handle, id, block.data())))
        return {};
    // The block starts with the big-endian distance from its fifth byte to the TIFF header.
    const quint32 offset = qFromBigEndian<quint32>(block.constData());
    if (offset > size - 4)
        return {};
    return block.mid(4 + qsizetype(offset));
}

QImage HeifContainer::decode() const
{
    const QSize upright = size();
    if (upright.isEmpty())
        return {};
    const qint64 limitBytes = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (limitBytes > 0 && qint64(upright.width()) * upright.height() * 4 > limitBytes)
        return {};

    heif_image *decoded = nullptr;
    const heif_error error =
        heif_decode_image(m_handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    const std::unique_ptr<heif_image, HeifImageRelease> image(decoded);
    if (failed(error) || !image)
        return {};
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0 || stride < width * 4
        || heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        return {};

    QImage result(width, height, QImage::Format_RGBA8888);
    if (result.isNull())
        return {};
    for (int y = 0; y < height; ++y)
        std::memcpy(result.scanLine(y), plane + qsizetype(y) * stride, size_t(width) * 4);
    return result;
}

} // namespace velmar
