#include "platform/images/image_decoding.h"

#include "platform/images/heif_container.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cstring>

namespace velmar
{
namespace
{

// The size a picture of `upright` size is shown at for `targetWidth` (0: as it is): narrower pictures keep
// their size, wider ones shrink to the width with the proportion kept.
QSize shownSize(const QSize &upright, int targetWidth)
{
    if (targetWidth <= 0 || upright.width() <= targetWidth)
        return upright;
    const int height = qRound(double(upright.height()) * targetWidth / upright.width());
    return {targetWidth, qMax(1, height)};
}

QImage scaledToShownSize(const QImage &image, int targetWidth)
{
    if (image.isNull())
        return image;
    const QSize shown = shownSize(image.size(), targetWidth);
    if (shown == image.size())
        return image;
    return image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool swapsSides(QImageIOHandler::Transformations transformation)
{
    // Rotate270 is Rotate90 | Rotate180, so one bit tells both quarter turns.
    return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

QImage decodeWithQt(const QByteArray &bytes, int targetWidth)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);

    // The scaled size is given in the stored orientation, before the reader turns the picture upright.
    const QSize stored = reader.size();
    if (targetWidth > 0 && stored.isValid()) {
        const bool swapped = swapsSides(reader.transformation());
        const QSize upright = swapped ? stored.transposed() : stored;
        const QSize shown = shownSize(upright, targetWidth);
        if (shown != upright)
            reader.setScaledSize(swapped ? shown.transposed() : shown);
    }
    // Readers may round a scaled size to what their format decodes cheaply; the result is exact either way.
    return scaledToShownSize(reader.read(), targetWidth);
}

} // namespace

bool isHeifImage(const QByteArray &bytes)
{
    static constexpr std::array<const char *, 9> brands = {
        "heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif"};
    if (bytes.size() < 12 || std::memcmp(bytes.constData() + 4, "ftyp", 4) != 0)
        return false;
    const char *majorBrand = bytes.constData() + 8;
    return std::any_of(brands.begin(), brands.end(), [majorBrand](const char *brand) {
        return std::memcmp(majorBrand, brand, 4) == 0;
    });
}

QSize decodedImageSize(const QByteArray &bytes)
{
    if (isHeifImage(bytes))
        return HeifContainer(bytes).size();

    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize stored = reader.size();
    if (stored.isValid())
        return swapsSides(reader.transformation()) ? stored.transposed() : stored;
    // Formats whose readers do not tell the size up front are decoded.
    const QImage image = decodeWithQt(bytes, 0);
    return image.isNull() ? QSize() : image.size();
}

QImage decodeImage(const QByteArray &bytes, int targetWidth)
{
    if (bytes.isEmpty())
        return {};
    if (isHeifImage(bytes))
        return scaledToShownSize(HeifContainer(bytes).decode(), targetWidth);
    return decodeWithQt(bytes, targetWidth);
}

} // namespace velmar
