// Gallery picture of the crew-list PDF: its first page drawn by the document's own painter onto an image.
#include "app/app_state.h"
#include "cruises/crew_list_pdf.h"
#include "gallery.h"

#include <QFile>
#include <QPainter>

namespace velmar::gallery
{
namespace
{

// Shows a page image as large as fits, centred on a grey desk.
class PageView : public QWidget
{
public:
    // The image is moved into the member, and its shared pixels stay valid after the entry
    // returns.
    explicit PageView(QImage page)
        : m_page(std::move(page))
    {
    }

protected:
    // Scales to the tighter side and centres the rest. In a 1032 × 632 widget, 1000 × 600 is
    // available; a 1684 × 1191 page is limited by height, becomes 848.4 × 600 and starts at (91.8,
    // 16).
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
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

// The city is used twice, as place of residence and as the passport's place of issue. Address and
// nationality are the same for everyone.
CrewData sampleMember(const QString &name,
                      CruisesBoardRole role,
                      const QString &city,
                      const QString &postcode,
                      const QString &passport,
                      const QDate &validUntil)
{
    UserData user = UserData::filled();
    user.address = QStringLiteral("Obala kneza Branimira 12");
    user.city = city;
    user.postcode = postcode;
    user.passPortNumber = passport;
    user.passPortValidUntil = PreciseDateTime{QDateTime(validUntil, QTime(0, 0))};
    user.passPortNationality = QStringLiteral("HRV");
    user.passPortExhibitionVenue = city;
    // The creator flag follows from the role, so only a member with the role cruisesCreator gets
    // it.
    return CrewData::create(user, name, role, role == CruisesBoardRole::cruisesCreator);
}

VELMAR_GALLERY_ENTRY("crew-list-pdf", [](QWidget *root) -> QWidget * {
    AppState &state = AppState::instance();
    // The font bytes are shared and read only once. If the file can't be opened they stay unset,
    // and a later entry can try again.
    if (!state.pdfFontBytes) {
        QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
        if (font.open(QIODevice::ReadOnly)) {
            state.pdfFontBytes = font.readAll();
        }
    }
    CruisesData cruise = CruisesData::newDefault();
    cruise.ship = ShipData::newDefault();
    cruise.ship->name = QStringLiteral("Lupa");
    cruise.crewListLanguage = AppLanguages::de;
    // The rows differ on purpose in what they hold: one has a validity date of 1 January 1900, one
    // an empty passport number, and one a long name with an accent and a hyphen.
    cruise.crew = {
        sampleMember(QStringLiteral("Marta Horvat"),
                     CruisesBoardRole::cruisesCreator,
                     QStringLiteral("Split"),
                     QStringLiteral("21000"),
                     QStringLiteral("C01X00T47"),
                     QDate(2031, 3, 9)),
        sampleMember(QStringLiteral("Jonas Becker"),
                     CruisesBoardRole::skipper,
                     QStringLiteral("Kiel"),
                     QStringLiteral("24103"),
                     QStringLiteral("L4J7K2M9"),
                     QDate(2029, 11, 30)),
        sampleMember(QStringLiteral("Giulia Rossi"),
                     CruisesBoardRole::helmsman,
                     QStringLiteral("Trieste"),
                     QStringLiteral("34121"),
                     QStringLiteral("YA1234567"),
                     QDate(1900, 1, 1)),
        sampleMember(QStringLiteral("Élodie Marchand-Duval"),
                     CruisesBoardRole::bowman,
                     QStringLiteral("Saint-Malo"),
                     QStringLiteral("35400"),
                     QStringLiteral("19AB12345"),
                     QDate(2027, 6, 1)),
        sampleMember(QStringLiteral("Pablo García"),
                     CruisesBoardRole::guest,
                     QStringLiteral("Palma"),
                     QStringLiteral("07001"),
                     QString(),
                     QDate(2030, 1, 15)),
    };
    // Index 1 is Jonas Becker, who is thereby both skipper by role and marked as co-skipper.
    // Reordering the list above would move the mark to someone else.
    cruise.crew[1].coSkipper = true;

    // A4 landscape at 144 dpi.
    QImage page(1684, 1191, QImage::Format_RGB32);
    // The new image's pixels are undefined until filled, so the white ground must come before
    // painting.
    page.fill(Qt::white);
    // The cruise is turned into the document's own data first, so it must be complete by this
    // point.
    CrewListPdf::paint(page, CrewListPdf::ofCruise(cruise), CrewListPdfAssets::load());
    return showPage(root, new PageView(page));
});

} // namespace
} // namespace velmar::gallery
