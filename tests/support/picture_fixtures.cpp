/*
 * Makes pictures whose orientation can be checked after decoding, and wraps them as JPEG, HEIC or
 * other files with EXIF data. markedPicture paints one corner, the encoders carry it into a file,
 * and markedCorner tells where the mark ended up once the code under test has read it. Tags take
 * two routes: exiv2 rewrites a finished file in withExifTags, or exifItem builds the block that
 * heicPicture attaches. Encoding failures come back as empty bytes.
 */
#include "support/picture_fixtures.h"

// exiv2 0.27 declares std::auto_ptr in its interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <cstring>
#include <libheif/heif.h>
#include <memory>

namespace velmar::test
{
namespace
{

constexpr int kMarkSide = 16;

// Compares the sum of the three channel differences. Mark and field are 230 + 180 + 130 = 540
// apart, so with a limit of 90 no pixel can count as near both, while lossy coding has some room.
bool nearColour(QRgb pixel, const QColor &colour)
{
    return std::abs(qRed(pixel) - colour.red()) + std::abs(qGreen(pixel) - colour.green())
               + std::abs(qBlue(pixel) - colour.blue())
           < 90;
}

// The write callback for heicPicture, whose `bytes` arrive as `userdata`. It appends, so output
// handed over in pieces keeps its order.
heif_error appendToByteArray(heif_context *, const void *data, size_t size, void *userdata)
{
    static_cast<QByteArray *>(userdata)->append(static_cast<const char *>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// One overload per libheif type lets a single deleter serve every HeifPtr, each object being
// released by its own function.
struct HeifDeleter {
    void operator()(heif_context *context) const { heif_context_free(context); }

    void operator()(heif_encoder *encoder) const { heif_encoder_release(encoder); }

    void operator()(heif_image *image) const { heif_image_release(image); }

    void operator()(heif_image_handle *handle) const { heif_image_handle_release(handle); }

    void operator()(heif_encoding_options *options) const { heif_encoding_options_free(options); }
};

template <typename T>
using HeifPtr = std::unique_ptr<T, HeifDeleter>;

} // namespace

QImage markedPicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(kPictureField);
    QPainter painter(&image);
    painter.fillRect(0, 0, kMarkSide, kMarkSide, kPictureMark);
    return image;
}

void PrintTo(Corner corner, std::ostream *os)
{
    // Indexed by the enumerator's value, so the order must follow Corner. GoogleTest finds PrintTo
    // by its argument's namespace and uses it in failure messages.
    static const char *const names[] = {"top left", "top right", "bottom left", "bottom right", "none"};
    *os << names[int(corner)];
}

Corner markedCorner(const QImage &image)
{
    if (image.isNull())
        return Corner::None;
    // A tenth of each side in from the corner lies inside the mark at every size the tests decode to.
    const int dx = image.width() / 10;
    // The mark covers 16 pixels of the source, so the sample hits it while the source side is
    // under 160: a side of 100 samples pixel 10, a side of 160 would sample pixel 16, just past
    // the mark.
    const int dy = image.height() / 10;
    const int right = image.width() - 1 - dx;
    const int bottom = image.height() - 1 - dy;
    const std::pair<Corner, QPoint> samples[] = {{Corner::TopLeft, {dx, dy}},
                                                 {Corner::TopRight, {right, dy}},
                                                 {Corner::BottomLeft, {dx, bottom}},
                                                 {Corner::BottomRight, {right, bottom}}};
    Corner found = Corner::None;
    for (const auto &[corner, point] : samples) {
        const QRgb pixel = image.pixel(point);
        // All four corners are looked at even after a match. A second mark, or a corner that is
        // neither mark nor field, gives None, so a damaged picture does not pass for a rotated
        // one.
        if (nearColour(pixel, kPictureMark)) {
            if (found != Corner::None)
                return Corner::None;
            found = corner;
        } else if (!nearColour(pixel, kPictureField)) {
            return Corner::None;
        }
    }
    return found;
}

QByteArray encodedPicture(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(95);
    return writer.write(image) ? bytes : QByteArray();
}

QByteArray markedJpeg(QSize size, const ExifWrites &tags)
{
    const QByteArray jpeg = encodedPicture(markedPicture(size), "JPEG");
    // Without tags the bytes stay exactly as Qt wrote them and exiv2 is not involved.
    return tags.empty() ? jpeg : withExifTags(jpeg, tags);
}

QByteArray withExifTags(const QByteArray &bytes, const ExifWrites &tags)
{
    try {
        // The log level is global to exiv2 and stays muted after this call.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
        // Reading first keeps the metadata the file already has, as the write below stores the
        // whole set again.
        image->readMetadata();
        for (const auto &[key, value] : tags)
            image->exifData()[key] = std::string(value);
        image->writeMetadata();
        // The image was opened from memory, so the result is read back from its own buffer, whose
        // size may differ from the input's.
        Exiv2::BasicIo &io = image->io();
        if (io.open() != 0)
            return {};
        const Exiv2::DataBuf written = io.read(long(io.size()));
        io.close();
        return QByteArray(reinterpret_cast<const char *>(written.pData_), qsizetype(written.size_));
    } catch (const Exiv2::AnyError &) {
        return {};
    }
}

QByteArray exifItem(const ExifWrites &tags)
{
    Exiv2::ExifData exifData;
    for (const auto &[key, value] : tags)
        exifData[key] = std::string(value);
    Exiv2::Blob tiff;
    Exiv2::ExifParser::encode(tiff, Exiv2::littleEndian, exifData);
    // The length is given because the literal contains zero bytes; without it QByteArray would
    // stop after "Exif".
    return QByteArray("Exif\0\0", 6) + QByteArray(reinterpret_cast<const char *>(tiff.data()), qsizetype(tiff.size()));
}

bool canWriteHeic()
{
    return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

QByteArray heicPicture(const QImage &image, int exifOrientation, const QByteArray &exif)
{
    if (!canWriteHeic())
        return {};
    const HeifPtr<heif_context> context(heif_context_alloc());
    heif_encoder *encoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder).code != heif_error_Ok)
        return {};
    // Declared after the context and therefore released before it, as are the other owners below.
    const HeifPtr<heif_encoder> encoderOwner(encoder);
    heif_encoder_set_lossy_quality(encoder, 90);

    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    heif_image *picture = nullptr;
    heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture);
    const HeifPtr<heif_image> pictureOwner(picture);
    heif_image_add_plane(picture, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    // Copied row by row because the two sides pad their rows differently. At a width of 50 a row
    // holds 150 bytes of pixels, while QImage starts a new one every 152 and libheif every
    // `stride`.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);

    const HeifPtr<heif_encoding_options> options(heif_encoding_options_alloc());
    // Only recorded, the pixels are not turned; libheif numbers its orientations as EXIF does, so
    // the value is cast directly.
    options->image_orientation = heif_orientation(exifOrientation);
    heif_image_handle *handle = nullptr;
    if (heif_context_encode_image(context.get(), picture, encoder, options.get(), &handle).code != heif_error_Ok)
        return {};
    const HeifPtr<heif_image_handle> handleOwner(handle);
    // The Exif item hangs on the encoded image's handle, so it can only be added after encoding,
    // and must be in place before the context is written.
    if (!exif.isEmpty()
        && heif_context_add_exif_metadata(context.get(), handle, exif.constData(), int(exif.size())).code
               != heif_error_Ok)
        return {};

    QByteArray bytes;
    heif_writer writer{1, appendToByteArray};
    if (heif_context_write(context.get(), &writer, &bytes).code != heif_error_Ok)
        return {};
    return bytes;
}

const ExifWrites &sampleExifWrites()
{
    // The tags span several EXIF groups and value types, including a negative fraction. The
    // position is 48° 30' 36" N, 4° 29' 30.75" W, which is 48.51 and -4.491875 in decimal degrees.
    static const ExifWrites tags = {
        {"Exif.Image.Make", "Velmar Test Camera"},
        {"Exif.Image.Orientation", "1"},
        {"Exif.Photo.DateTimeOriginal", "2023:07:15 10:20:30"},
        {"Exif.Photo.ExposureBiasValue", "-1/3"},
        {"Exif.Iop.InteroperabilityIndex", "R98"},
        {"Exif.GPSInfo.GPSVersionID", "2 3 0 0"},
        {"Exif.GPSInfo.GPSLatitudeRef", "N"},
        {"Exif.GPSInfo.GPSLatitude", "48/1 30/1 36/1"},
        {"Exif.GPSInfo.GPSLongitudeRef", "W"},
        {"Exif.GPSInfo.GPSLongitude", "4/1 29/1 3075/100"},
        {"Exif.Thumbnail.Compression", "6"},
    };
    return tags;
}

} // namespace velmar::test
