// Gallery pictures of the sailing career: the certificate list empty and filled, and the certificate editor.
#include "app/app_state.h"
#include "gallery.h"
#include "logbook/sailing_career_screen.h"
#include "logbook/sailing_certificate_edit_screen.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace velmar::gallery
{
namespace
{

// A document photo as Base64 JPEG: a pale card with a coloured band and a few lines of "text".
QString careerGalleryPhoto(QColor band, QSize size)
{
    // A new QImage holds undefined pixels, so fill() has to come before the drawing. RGB32 has no
    // transparency, which suits JPEG, a format that stores none.
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0xF4, 0xF1, 0xE8));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRect(0, 0, size.width(), size.height() / 5), band);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xB0, 0xB8, 0xC4));
    // Positions are fractions of the size, so one drawing serves both landscape and upright cards.
    // At 640x420 this box starts at x 38.4, y 134.4 and measures 166.4 by 210.
    painter.drawRoundedRect(
        QRectF(size.width() * 0.06, size.height() * 0.32, size.width() * 0.26, size.height() * 0.5), 6, 6);
    painter.setBrush(QColor(0x60, 0x68, 0x74));
    // Bars start at 0.36, 0.48, 0.60 and 0.72 of the height. The last ends at 0.77, still above
    // the lower edge of the grey box at 0.82.
    for (int line = 0; line < 4; ++line) {
        painter.drawRoundedRect(QRectF(size.width() * 0.38,
                                       size.height() * (0.36 + line * 0.12),
                                       size.width() * (line % 2 == 0 ? 0.5 : 0.36),
                                       size.height() * 0.05),
                                3,
                                3);
    }
    painter.end();
    QByteArray bytes;
    // QBuffer writes straight into `bytes`, which must therefore outlive it. A device has no file
    // suffix, so save() needs the format by name.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return QString::fromLatin1(bytes.toBase64());
}

QDateTime careerGalleryDay(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime);
}

// The gallery entries rely on this order: the editor entry takes index 1 for its two dates. Photos
// are drawn and encoded anew on each call.
QList<SailingCertificate> careerGalleryCertificates()
{
    SailingCertificate coastal = SailingCertificate::empty(QStringLiteral("gallery-user"), 0);
    coastal.name = QStringLiteral("Coastal skipper licence");
    coastal.number = QStringLiteral("CS-2021-10427");
    coastal.issuingAuthority = QStringLiteral("Harbour master's office Split");
    coastal.issueDate = careerGalleryDay(2021, 5, 3);
    coastal.documentImages = {careerGalleryPhoto(QColor(0x1E, 0x5A, 0x9C), QSize(640, 420))};
    SailingCertificate radio = SailingCertificate::empty(QStringLiteral("gallery-user"), 1);
    radio.name = QStringLiteral("Short range radio certificate");
    radio.number = QStringLiteral("SRC 88-311");
    radio.issueDate = careerGalleryDay(2019, 4, 2);
    radio.expiryDate = careerGalleryDay(2029, 4, 1);
    radio.documentImages = {careerGalleryPhoto(QColor(0xC2, 0x4B, 0x2A), QSize(420, 600))};
    SailingCertificate unnamed = SailingCertificate::empty(QStringLiteral("gallery-user"), 2);
    // Only the expiry date is set here, so the list also shows a row whose other fields are as
    // empty() left them.
    unnamed.expiryDate = careerGalleryDay(2026, 1, 9);
    return {coastal, radio, unnamed};
}

QWidget *showCareer(QWidget *root, QList<SailingCertificate> certificates)
{
    SailingCareerOptions options;
    // QCoro tasks start at once and this body never suspends, so the captured list is read while
    // the closure is alive. A co_await added before co_return would change that: captures live in
    // the closure, not in the coroutine frame.
    options.loadCertificates = [certificates](QPointer<QWidget>, QString) -> QCoro::Task<QList<SailingCertificate>> {
        co_return certificates;
    };
    return showPage(root, new SailingCareerScreen(options));
}

VELMAR_GALLERY_ENTRY("sailing-career-list", [](QWidget *root) -> QWidget * {
    return showCareer(root, careerGalleryCertificates());
});

VELMAR_GALLERY_ENTRY("sailing-career-empty", [](QWidget *root) -> QWidget * {
    return showCareer(root, {});
});

// A certificate with both dates and two document photos, one of them upright.
VELMAR_GALLERY_ENTRY("sailing-certificate-editor", [](QWidget *root) -> QWidget * {
    // The screen receives a pointer to this object, so it must outlive the lambda; a plain local
    // would dangle as soon as the page is returned.
    static SailingCertificate certificate;
    // Assigning afresh on each run matters because the object is static. Otherwise the photo
    // appended below would pile up, two on the first run and three on the second.
    certificate = careerGalleryCertificates().at(1);
    certificate.issuingAuthority = QStringLiteral("Maritime radio office");
    certificate.documentImages << careerGalleryPhoto(QColor(0x2E, 0x7D, 0x32), QSize(640, 420));
    return showPage(root, new SailingCertificateEditScreen(&certificate));
});

} // namespace
} // namespace velmar::gallery
