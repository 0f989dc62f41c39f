#include "platform/images/exif_tags.h"

#include "platform/images/heif_container.h"
#include "platform/images/image_decoding.h"

// exiv2 0.27 declares std::auto_ptr in its interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/jpgimage.hpp>
#include <exiv2/pngimage.hpp>
#include <exiv2/webpimage.hpp>
#pragma GCC diagnostic pop

#include <cstring>
#include <mutex>

namespace velmar
{
namespace
{

// exiv2's global settings, made once before the first file is read: its console output is muted (damaged
// files are expected input here), and the XMP toolkit, which reading a file with XMP data would otherwise
// initialise on demand in a way that races between threads, is initialised here with a lock for its later
// namespace registrations.
void prepareExiv2Once()
{
    static std::mutex xmpMutex;
    static const bool prepared = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(
            [](void *data, bool lock) {
                auto *mutex = static_cast<std::mutex *>(data);
                if (lock)
                    mutex->lock();
                else
                    mutex->unlock();
            },
            &xmpMutex);
        return true;
    }();
    Q_UNUSED(prepared);
}

// Our names of exiv2's EXIF groups; the others (maker-note groups, "Image2", …) keep exiv2's name.
QString groupKey(const std::string &group)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("Image"), QStringLiteral("Image")},
        {QStringLiteral("Photo"), QStringLiteral("EXIF")},
        {QStringLiteral("GPSInfo"), QStringLiteral("GPS")},
        {QStringLiteral("Thumbnail"), QStringLiteral("Thumbnail")},
        {QStringLiteral("Iop"), QStringLiteral("Interoperability")},
    };
    const QString name = QString::fromStdString(group);
    return names.value(name, name);
}

template <typename Rationals>
QList<ExifValue> rationalValues(const Exiv2::Value &value)
{
    QList<ExifValue> values;
    if (const auto *typed = dynamic_cast<const Rationals *>(&value)) {
        values.reserve(qsizetype(typed->value_.size()));
        for (const auto &[numerator, denominator] : typed->value_)
            values.append(ExifValue{qint64(numerator), qint64(denominator), true});
    }
    return values;
}

QList<ExifValue> integerValues(const Exiv2::Value &value)
{
    QList<ExifValue> values;
    const long count = value.count();
    values.reserve(count);
    for (long i = 0; i < count; ++i)
        values.append(ExifValue{qint64(value.toLong(i)), 1, false});
    return values;
}

QList<ExifValue> numericValues(const Exiv2::Value &value)
{
    switch (value.typeId()) {
    case Exiv2::unsignedRational:
        return rationalValues<Exiv2::URationalValue>(value);
    case Exiv2::signedRational:
        return rationalValues<Exiv2::RationalValue>(value);
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::tiffIfd:
        return integerValues(value);
    default:
        return {};
    }
}

// The first occurrence of a key wins: the main directory comes before any repeated one in damaged files.
ExifTags toTags(const Exiv2::ExifData &exifData)
{
    ExifTags tags;
    for (const Exiv2::Exifdatum &datum : exifData) {
        const QString key = groupKey(datum.groupName()) + QLatin1Char(' ') + QString::fromStdString(datum.tagName());
        if (tags.contains(key))
            continue;
        const Exiv2::Value &value = datum.value();
        tags.insert(key, ExifTag{QString::fromStdString(value.toString()), numericValues(value)});
    }
    return tags;
}

ExifTags readHeifExifTags(const QByteArray &bytes)
{
    const QByteArray tiff = HeifContainer(bytes).exifTiffData();
    if (tiff.isEmpty())
        return {};
    Exiv2::ExifData exifData;
    Exiv2::ExifParser::decode(exifData, reinterpret_cast<const Exiv2::byte *>(tiff.constData()), uint32_t(tiff.size()));
    return toTags(exifData);
}

using Exiv2Reader = Exiv2::Image::AutoPtr (*)(Exiv2::BasicIo::AutoPtr, bool);

// The reader of exiv2 for exactly one file type: its detection of other types (movies and other ISO media
// files among them) is never asked.
ExifTags readExiv2Tags(const QByteArray &bytes, Exiv2Reader newReader)
{
    Exiv2::BasicIo::AutoPtr io(
        new Exiv2::MemIo(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size())));
    Exiv2::Image::AutoPtr image = newReader(io, false);
    if (!image.get())
        return {};
    image->readMetadata();
    return toTags(image->exifData());
}

bool startsWith(const QByteArray &bytes, qsizetype offset, const char *signature, qsizetype length)
{
    return bytes.size() >= offset + length && std::memcmp(bytes.constData() + offset, signature, size_t(length)) == 0;
}

} // namespace

double ExifValue::toDouble() const
{
    if (!rational)
        return double(numerator);
    return denominator == 0 ? 0.0 : double(numerator) / double(denominator);
}

ExifTags readExifTags(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    try {
        prepareExiv2Once();
        // Only the kinds of pictures the app takes carry tags for it; GIF and BMP have no EXIF data.
        if (startsWith(bytes, 0, "\xff\xd8\xff", 3))
            return readExiv2Tags(bytes, &Exiv2::newJpegInstance);
        if (startsWith(bytes, 0, "\x89PNG\r\n\x1a\n", 8))
            return readExiv2Tags(bytes, &Exiv2::newPngInstance);
        if (startsWith(bytes, 0, "RIFF", 4) && startsWith(bytes, 8, "WEBP", 4))
            return readExiv2Tags(bytes, &Exiv2::newWebPInstance);
        if (isHeifImage(bytes))
            return readHeifExifTags(bytes);
        return {};
    } catch (...) {
        // exiv2 reports damaged and unknown data by throwing; such bytes simply have no tags.
        return {};
    }
}

} // namespace velmar
