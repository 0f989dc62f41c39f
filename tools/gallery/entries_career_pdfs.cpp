// Gallery pictures of the career documents: the mile book and the mileage certificate, each page drawn by the
// document's own painter onto an image, with sample cruises, a drawn signature and a stand-in route map.
#include "app/app_state.h"
#include "gallery.h"
#include "logbook/mileage_certificate_pdf.h"
#include "logbook/sailing_career_pdf.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPainterPath>

namespace velmar::gallery
{
namespace
{

// Shows a page image as large as fits, centred on a grey desk.
class CareerPdfPageView : public QWidget
{
public:
    // Takes the page by value and moves it into the member. QImage shares its pixels, so the view
    // keeps them alive after the entry's local image has gone out of scope.
    explicit CareerPdfPageView(QImage page)
        : m_page(std::move(page))
    {
    }

protected:
    // Fits the page into the widget less the margin and splits the leftover space evenly. A 1684 ×
    // 1191 page in an 832 × 632 widget has 800 × 600 to fill: width is the tighter limit, so it
    // becomes 800 × 565.8 and starts at (16, 33.1).
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The page is nearly always resampled here, and without this hint small text would be
        // drawn from the nearest pixels and look ragged.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.fillRect(rect(), QColor(0xFF6B7280));
        QSizeF size = m_page.size();
        size.scale(QSizeF(rect().size()) - QSizeF(32, 32), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
        painter.drawImage(target, m_page);
    }

private:
    QImage m_page;
};

// Loads the font into the shared state once. If the resource can't be opened the bytes stay unset,
// so the next call tries again. Both entries call this before they load the assets and paint.
void careerPdfFont()
{
    AppState &state = AppState::instance();
    if (!state.pdfFontBytes) {
        QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
        if (font.open(QIODevice::ReadOnly)) {
            state.pdfFontBytes = font.readAll();
        }
    }
}

// Encodes in memory. PNG is lossless and keeps the alpha channel, which the signature needs for
// its transparent ground.
QByteArray careerPdfPng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A handwritten-looking stroke on a transparent ground, as Base64 PNG.
QString careerPdfSignature(int seed)
{
    QImage image(440, 120, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the ground must be cleared before the stroke is drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x1A, 0x23, 0x7E), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath stroke;
    stroke.moveTo(30, 80);
    // The seed moves one control point here and the end point of the last curve, so each seed
    // gives a slightly different hand. Seed 0 uses y = 10 and y = 40, seed 3 uses y = 25 and y =
    // 52.
    stroke.cubicTo(70, 10 + seed * 5, 110, 110, 150, 60);
    stroke.cubicTo(180, 20, 210, 100, 250, 70);
    stroke.cubicTo(290, 40, 330, 90, 410, 40 + seed * 4);
    painter.drawPath(stroke);
    // Drawing must be finished before the image is encoded; the painter would otherwise still be
    // active on it.
    painter.end();
    return QString::fromLatin1(careerPdfPng(image).toBase64());
}

// Sea, a stretch of coast and a route line, as the map service would give them (640 × 360).
QByteArray careerPdfSampleMap()
{
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(QColor(0xAA, 0xD3, 0xDF));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath land;
    land.moveTo(0, 0);
    land.lineTo(0, 190);
    // The coast runs from y = 190 on the left edge to y = 90 on the right, and the closed path
    // fills everything above it. The route's points all have y of 200 or more, so the line stays
    // on the water.
    land.cubicTo(180, 120, 360, 260, 640, 90);
    land.lineTo(640, 0);
    land.closeSubpath();
    painter.fillPath(land, QColor(0xD8, 0xE2, 0xC4));
    painter.setPen(QPen(QColor(0x00, 0x00, 0xFF, 0xCC), 3));
    painter.drawPolyline(QPolygonF{{90.0, 270.0}, {230.0, 230.0}, {380.0, 290.0}, {540.0, 200.0}});
    // Only the brush changes for the two end markers; the route's pen is still set and gives both
    // a blue outline.
    painter.setBrush(Qt::green);
    painter.drawEllipse(QPointF(90.0, 270.0), 7, 7);
    painter.setBrush(Qt::red);
    painter.drawEllipse(QPointF(540.0, 200.0), 7, 7);
    painter.end();
    return careerPdfPng(image);
}

// Starts from the filled sample user and replaces only the id. The name goes to the crew entry,
// not into the user record.
CrewData careerPdfMember(const QString &id, const QString &name, CruisesBoardRole role, bool creator = false)
{
    UserData user = UserData::filled();
    user.id = id;
    return CrewData::create(user, name, role, creator);
}

// Starts at 10:00 and ends at 17:00, `days` calendar days later: 3 June 2023 with 7 days ends on
// 10 June.
CruisesData careerPdfCruise(const QString &name,
                            const QDate &start,
                            int days,
                            const QString &from,
                            const QString &to,
                            const QString &ship,
                            double miles,
                            QList<CrewData> crew)
{
    CruisesData cruise = CruisesData::newDefault(QDateTime(start, QTime(10, 0)));
    cruise.name = name;
    cruise.cruisesEndDateTime = QDateTime(start.addDays(days), QTime(17, 0));
    cruise.startPlace.name = from;
    cruise.endPlace.name = to;
    // With an empty name the ship stays as newDefault() left it. A caller that goes on to
    // dereference `ship` must therefore pass a name.
    if (!ship.isEmpty()) {
        cruise.ship = ShipData::newDefault();
        cruise.ship->name = ship;
    }
    cruise.totalDistance = miles;
    cruise.crew = std::move(crew);
    return cruise;
}

VELMAR_GALLERY_ENTRY("mile-book-pdf", [](QWidget *root) -> QWidget * {
    careerPdfFont();
    const QString me = QStringLiteral("user-ana");
    // Builds the same person for each cruise with a different role. The shared id ties these crew
    // entries to `pdf.user`.
    const auto ana = [&me](CruisesBoardRole role, bool creator = false) {
        return careerPdfMember(me, QStringLiteral("Ana Kovač"), role, creator);
    };
    SailingCareerPdf pdf;
    pdf.user = UserData::filled();
    pdf.user.id = me;
    pdf.user.name = QStringLiteral("Ana Kovač");
    const CruisesData kornati = careerPdfCruise(
        QStringLiteral("Kornati week"),
        QDate(2023, 6, 3),
        7,
        QStringLiteral("Split"),
        QStringLiteral("Šibenik"),
        QStringLiteral("Lupa"),
        142.37,
        {careerPdfMember(QStringLiteral("u-marta"), QStringLiteral("Marta Horvat"), CruisesBoardRole::skipper, true),
         ana(CruisesBoardRole::helmsman)});
    const CruisesData islands = careerPdfCruise(
        QStringLiteral("Autumn islands"),
        QDate(2023, 9, 16),
        14,
        QStringLiteral("Pula"),
        QStringLiteral("Dubrovnik"),
        QStringLiteral("Seaswift"),
        318.04,
        {careerPdfMember(QStringLiteral("u-ivo"), QStringLiteral("Ivo Babić"), CruisesBoardRole::guest, true),
         careerPdfMember(QStringLiteral("u-jonas"), QStringLiteral("Jonas Becker"), CruisesBoardRole::skipper),
         ana(CruisesBoardRole::bowman)});
    // The sparse case: no destination, no ship name, and the user as creator and sole crew member.
    const CruisesData training = careerPdfCruise(QStringLiteral("Night passage training"),
                                                 QDate(2024, 4, 20),
                                                 2,
                                                 QStringLiteral("Zadar"),
                                                 QString(),
                                                 QString(),
                                                 61.5,
                                                 {ana(CruisesBoardRole::skipper, true)});
    // The cruises are handed over out of date order: April 2024, June 2023, September 2023.
    pdf.cruises = {training, kornati, islands};
    // Signatures are looked up by cruise id. `islands` has no entry, so the page also covers a
    // cruise without one.
    pdf.signatures = {{kornati.id, careerPdfSignature(0)}, {training.id, careerPdfSignature(3)}};

    // A4 landscape at 144 dpi.
    QImage page(1684, 1191, QImage::Format_RGB32);
    page.fill(Qt::white);
    SailingCareerPdf::paint(page, pdf, CrewListPdfAssets::load());
    return showPage(root, new CareerPdfPageView(page));
});

VELMAR_GALLERY_ENTRY("mileage-certificate-pdf", [](QWidget *root) -> QWidget * {
    careerPdfFont();
    MileageCertificatePdf pdf;
    pdf.cruise = careerPdfCruise(
        QStringLiteral("Kornati week"),
        QDate(2023, 6, 3),
        7,
        QStringLiteral("Split"),
        QStringLiteral("Šibenik"),
        QStringLiteral("Lupa"),
        142.37,
        {careerPdfMember(QStringLiteral("u-marta"), QStringLiteral("Marta"), CruisesBoardRole::skipper, true),
         careerPdfMember(QStringLiteral("user-ana"), QStringLiteral("Ana"), CruisesBoardRole::helmsman)});
    // `ship` can be dereferenced because the cruise was built with a ship name.
    pdf.cruise.ship->modelName = QStringLiteral("Cruiser 41");
    pdf.cruise.ship->lengthOverall = 12.35;
    pdf.user = UserData::filled();
    pdf.user.name = QStringLiteral("Ana Kovač");
    pdf.creator = UserData::filled();
    pdf.creator.name = QStringLiteral("Marta Horvat");
    // The signature travels as Base64 text in the creator's user record, unlike the mile book's
    // map of signatures.
    pdf.creator.signatureUint8ListString = careerPdfSignature(1);

    // A4 portrait at 144 dpi.
    QImage page(1191, 1684, QImage::Format_RGB32);
    page.fill(Qt::white);
    // The map goes through PNG bytes and is decoded again, so the painter gets an image made from
    // encoded data.
    MileageCertificatePdf::paint(page, pdf, QImage::fromData(careerPdfSampleMap()), CrewListPdfAssets::load());
    return showPage(root, new CareerPdfPageView(page));
});

} // namespace
} // namespace velmar::gallery
