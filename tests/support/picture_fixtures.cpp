#include "support/picture_fixtures.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <stdexcept>

// The metadata library's headers still use a deprecated smart pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace velmar::test
{

QByteArray jpegWithExif(QSize size, const QList<QPair<QString, QString>> &tags)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.fillRect(0, 0, 8, 8, Qt::red);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    if (tags.isEmpty()) {
        return jpeg;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Exiv2::Image::AutoPtr file =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(jpeg.constData()), long(jpeg.size()));
    Exiv2::ExifData exif;
    for (const auto &[key, value] : tags) {
        exif[key.toStdString()] = value.toStdString();
    }
    file->setExifData(exif);
    file->writeMetadata();
    Exiv2::BasicIo &io = file->io();
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf written = io.read(long(io.size()));
#pragma GCC diagnostic pop
    return QByteArray(reinterpret_cast<const char *>(written.pData_), int(written.size_));
}

QColor pixelOf(const QByteArray &bytes, int x, int y)
{
    const QImage image = QImage::fromData(bytes);
    return image.isNull() ? QColor() : image.pixelColor(x, y);
}

} // namespace velmar::test
