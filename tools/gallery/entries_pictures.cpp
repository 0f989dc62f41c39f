// Gallery pictures of the picture service: the preview dialog with a stored picture and with one that
// cannot be loaded.
#include "app/widgets/dialogs.h"
#include "cruises/pdf_image_service.h"
#include "cruises/storage_image_view.h"
#include "gallery.h"
#include "platform/async/async.h"
#include "platform/images/image_cache.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

namespace velmar::gallery
{
namespace
{

QByteArray harbourPicture()
{
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 800);
    sky.setColorAt(0, QColor(0xFF8EC5E8));
    sky.setColorAt(0.55, QColor(0xFFF6D9A8));
    sky.setColorAt(1, QColor(0xFF1E4E79));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFF1E4E79));
    painter.drawRect(0, 520, 1200, 280);
    painter.setBrush(QColor(0xFFFFFFFF));
    QPolygonF sail;
    sail << QPointF(560, 200) << QPointF(560, 500) << QPointF(380, 500);
    painter.drawPolygon(sail);
    painter.setBrush(QColor(0xFF5B3A29));
    painter.drawRect(360, 505, 300, 30);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// The preview of `objectPath`: a picture placed in the image cache beforehand shows at once, any other
// path ends with the broken-image mark (the gallery has no backend; an empty path segment fails at once).
QWidget *previewOf(QWidget *root, const QString &objectPath, const QByteArray &cached)
{
    const QString bucket = QStringLiteral("cruisesPictures");
    if (!cached.isEmpty()) {
        ImageCacheManager::instance().put(bucket + QLatin1Char('/') + objectPath, cached);
    }
    StorageImageView *view = PdfImageService::getImageFromStorage(objectPath, bucket);
    startDetached(showPicturePreviewDialog(root, view));
    const QDeadlineTimer deadline(5000);
    while (view->state() == StorageImageView::State::loading && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    QTest::qWait(30);
    const QList<AppDialog *> open = openDialogs();
    return open.isEmpty() ? root : open.last();
}

} // namespace

VELMAR_GALLERY_ENTRY("picture-preview", [](QWidget *root) -> QWidget * {
    return previewOf(root, QStringLiteral("gallery-cruise/harbour.jpg"), harbourPicture());
});

VELMAR_GALLERY_ENTRY("picture-preview-broken", [](QWidget *root) -> QWidget * {
    return previewOf(root, QStringLiteral("gallery-cruise//missing.jpg"), QByteArray());
});

} // namespace velmar::gallery
