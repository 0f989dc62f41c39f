/*
 * Turns a cruise's crew into a landscape PDF: title, ship line and logo on top, then a table with
 * one row per member. buildNow loads the logo and font first, then gives writePdf a callback that
 * runs paint; build is the same work behind a coroutine. paint chooses the texts by the crew-list
 * language, draws the heading, which moves the cursor down, and then the table. The labels come
 * from one constant table indexed by language and position, so its order must agree with both the
 * enum and the struct fields.
 */
#include "cruises/crew_list_pdf.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "platform/async/errors.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_table.h"

#include <QFile>

#include <array>

namespace velmar
{
namespace
{

// Must equal the number of fields in CrewListPdfTexts. A row with more entries does not compile,
// but one with fewer does: its tail becomes null pointers, which turn into empty labels.
constexpr int kTextCount = 20;

// One language's texts in the order of CrewListPdfTexts' fields.
using TextRow = std::array<const char *, kTextCount>;

// The rows in the order of AppLanguages: de, hr, it, es, fr, en.
constexpr std::array<TextRow, 6> kTexts{{
    {"Mannschaftsliste",
     "Name",
     "Rolle",
     "Adresse",
     "Stadt",
     "PLZ",
     "Passnummer",
     "Pass gültig bis",
     "Pass Ausstellungsort",
     "Pass Nationalität",
     "Schiff",
     "Skipper",
     "Steuermann",
     "Vorschoter",
     "Gast",
     "Bootsmann",
     "Trainee",
     "Unbekannt",
     "Ersteller",
     "Co-Skipper"},
    {"Popis posade",
     "Ime",
     "Uloga",
     "Adresa",
     "Grad",
     "Poštanski broj",
     "Broj putovnice",
     "Putovnica važi do",
     "Mjesto izdavanja putovnice",
     "Državljanstvo iz putovnice",
     "Brod",
     "Skiper",
     "Kormilar",
     "Bowman",
     "Gost",
     "Bosan",
     "Pripravnik",
     "Nepoznato",
     "Kreator",
     "Ko-skiper"},
    {"Lista equipaggio",
     "Nome",
     "Ruolo",
     "Indirizzo",
     "Città",
     "CAP",
     "Numero passaporto",
     "Passaporto valido fino al",
     "Luogo di emissione passaporto",
     "Nazionalità passaporto",
     "Imbarcazione",
     "Skipper",
     "Timoniere",
     "Prodiere",
     "Ospite",
     "Nocchiere",
     "Tirocinante",
     "Sconosciuto",
     "Creatore",
     "Co-skipper"},
    {"Lista de tripulación",
     "Nombre",
     "Rol",
     "Dirección",
     "Ciudad",
     "Código postal",
     "Número de pasaporte",
     "Pasaporte válido hasta",
     "Lugar de expedición del pasaporte",
     "Nacionalidad del pasaporte",
     "Barco",
     "Capitán",
     "Timonel",
     "Proel",
     "Invitado",
     "Contramaestre",
     "Aprendiz",
     "Desconocido",
     "Creador",
     "Co-patrón"},
    {"Liste d'équipage",
     "Nom",
     "Rôle",
     "Adresse",
     "Ville",
     "Code postal",
     "N° de passeport",
     "Passeport valide jusqu'au",
     "Lieu d'émission du passeport",
     "Nationalité du passeport",
     "Bateau",
     "Skipper",
     "Barreur",
     "Homme d'avant",
     "Invité",
     "Bosco",
     "Stagiaire",
     "Inconnu",
     "Créateur",
     "Co-skipper"},
    {"Crewlist",
     "Name",
     "Role",
     "Address",
     "City",
     "Postcode",
     "Passport No.",
     "Passport valid until",
     "Passport exhibition venue",
     "Passport nationality",
     "Ship",
     "Skipper",
     "Helmsman",
     "Bowman",
     "Guest",
     "Boatswain",
     "Trainee",
     "Unknown",
     "Creator",
     "Co-skipper"},
}};

constexpr qreal kMarginPt = 32.0;
constexpr qreal kDefaultTextPt = 12.0;
// The logo is scaled to this height; its width follows from the image's proportions.
constexpr qreal kLogoHeightPt = 50.0;
constexpr qreal kShipLineGapPt = 4.0;
constexpr qreal kHeadingGapPt = 12.0; // between the heading and the table
constexpr qreal kHeadingColumnGapPt = 16.0;

// The heading: title and ship line at the left, the logo at the right, both centred on the row's height.
void drawHeading(PdfDocument &document, const CrewListPdfTexts &texts, const QString &shipLine, const QImage &logo)
{
    const QRectF content = document.contentRect();
    // An image of 200 x 100 pixels becomes 100 x 50 pt. The height test avoids a division by zero
    // for a null image, which then takes no room.
    const QSizeF logoSize =
        logo.height() > 0 ? QSizeF(kLogoHeightPt * logo.width() / logo.height(), kLogoHeightPt) : QSizeF(0.0, 0.0);
    // The text gets what the logo and the gap leave: 778 pt of content beside a 100 pt logo gives
    // 662 pt. The floor of 1 keeps the width positive when a very wide logo uses up the line.
    const qreal textWidth = std::max(content.width() - logoSize.width() - kHeadingColumnGapPt, 1.0);

    const PdfTextStyle titleStyle{2.0 * kDefaultTextPt, false, Qt::black};
    const PdfTextStyle shipStyle{12.0, false, Qt::black};
    // Measured with the same style and width as in the drawText calls below, so each rectangle has
    // the height its text was measured at.
    const qreal titleHeight = document.textSize(texts.title, titleStyle, textWidth).height();
    const qreal shipHeight = shipLine.isEmpty() ? 0.0 : document.textSize(shipLine, shipStyle, textWidth).height();
    // The gap counts only when there is a ship line. With a title of 28 pt and a ship line of 14
    // pt the block is 28 + 4 + 14 = 46 pt high; beside the 50 pt logo the row is 50 pt and the
    // text starts 2 pt below its top.
    const qreal textHeight = titleHeight + (shipLine.isEmpty() ? 0.0 : kShipLineGapPt + shipHeight);
    const qreal rowHeight = std::max(textHeight, logoSize.height());

    const qreal top = document.cursorY();
    const qreal textTop = top + (rowHeight - textHeight) / 2.0;
    document.drawText(QRectF(content.left(), textTop, textWidth, titleHeight), texts.title, titleStyle, Qt::AlignLeft);
    if (!shipLine.isEmpty()) {
        document.drawText(QRectF(content.left(), textTop + titleHeight + kShipLineGapPt, textWidth, shipHeight),
                          shipLine,
                          shipStyle,
                          Qt::AlignLeft);
    }
    document.drawImage(
        QRectF(QPointF(content.right() - logoSize.width(), top + (rowHeight - logoSize.height()) / 2.0), logoSize),
        logo);
    // Advances by the taller of text and logo, so the table clears both.
    document.advance(rowHeight + kHeadingGapPt);
}

// The columns must stand in the same order as the cells of rowOf, because only the position links
// a heading to its value. The shares add up to 9.0, so the role's 1.3 is about 14 percent of the
// width.
PdfTable crewTable(const CrewListPdfTexts &texts)
{
    // The theme's surface colour may be translucent; alpha 255 makes it opaque for the header
    // background and the lines under the rows.
    QColor card = themeSurfaceColor();
    card.setAlpha(255);

    // Shares of the width: the role takes the co-skipper mark on one line, the postcode is short.
    const QList<PdfTable::Column> columns{{texts.name, 1.1},
                                          {texts.role, 1.3},
                                          {texts.address, 1.3},
                                          {texts.postcode, 0.8},
                                          {texts.city, 0.9},
                                          {texts.passportNumber, 0.9},
                                          {texts.passportValidUntil, 0.9},
                                          {texts.passportNationality, 0.9},
                                          {texts.placeOfIssue, 0.9}};
    PdfTable table;
    table.columns = columns;
    // The header text uses the theme's text colour because it stands on the theme's surface
    // colour; the rows get no background here and are black.
    table.headerStyle.text = {9.0, true, themeTextColor()};
    table.headerStyle.minHeight = 25.0;
    table.headerStyle.background = card;
    table.headerStyle.cornerRadius = 2.0;
    table.rowStyle.text = {8.0, false, Qt::black};
    table.rowStyle.minHeight = 40.0;
    table.rowStyle.bottomLineColor = card;
    table.rowStyle.bottomLineWidth = 0.5;
    table.cellPadding = QMarginsF(5.0, 5.0, 5.0, 5.0);
    table.cellAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    return table;
}

} // namespace

CrewListPdfTexts CrewListPdfTexts::of(AppLanguages language)
{
    // The enum's value is the row index, so a language added to AppLanguages needs a row at the
    // same position; at() throws std::out_of_range for a value past the last row.
    const TextRow &row = kTexts.at(static_cast<std::size_t>(language));
    const auto text = [&row](int index) {
        return QString::fromUtf8(row.at(static_cast<std::size_t>(index)));
    };
    // Fills the fields by position in declaration order, for example 4 for the city and 5 for the
    // postcode. All are strings, so the compiler does not notice two swapped entries.
    return {text(0),  text(1),  text(2),  text(3),  text(4),  text(5),  text(6),  text(7),  text(8),  text(9),
            text(10), text(11), text(12), text(13), text(14), text(15), text(16), text(17), text(18), text(19)};
}

QString CrewListPdfTexts::roleLabel(CruisesBoardRole role) const
{
    switch (role) {
    case CruisesBoardRole::skipper:
        return roleSkipper;
    case CruisesBoardRole::helmsman:
        return roleHelmsman;
    case CruisesBoardRole::bowman:
        return roleBowman;
    case CruisesBoardRole::guest:
        return roleGuest;
    case CruisesBoardRole::boatswain:
        return roleBoatswain;
    case CruisesBoardRole::trainee:
        return roleTrainee;
    case CruisesBoardRole::cruisesCreator:
        return roleCruisesCreator;
    case CruisesBoardRole::unknown:
        // Leaves the switch to share the final return with values that match no enumerator.
        break;
    }
    return roleUnknown;
}

CrewListPdfAssets CrewListPdfAssets::load()
{
    const AppState &state = AppState::instance();
    // The folder set in the app state wins; otherwise it comes from the brand's configuration,
    // with velmar standing in when no brand is set. value_or evaluates its argument in either
    // case.
    const BrandAssetFolder folder = state.brandAssetFolder.value_or(
        BrandAssetFolder{brandConfig(state.brand.value_or(AppBrand::velmar)).assetFolderName});
    const QString logoPath = folder.assetPath(QStringLiteral("/icons/logo.png"));
    QFile file(QStringLiteral(":/") + logoPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("Unable to load asset: \"%1\".").arg(logoPath));
    }
    CrewListPdfAssets assets;
    if (!assets.logo.loadFromData(file.readAll())) {
        throw AppError(QStringLiteral("The image \"%1\" could not be decoded.").arg(logoPath));
    }
    // An unset font and an empty one both count as not loaded.
    if (!state.pdfFontBytes || state.pdfFontBytes->isEmpty()) {
        throw AppError(QStringLiteral("The PDF font is not loaded."));
    }
    assets.fontBytes = *state.pdfFontBytes;
    return assets;
}

CrewListPdf CrewListPdf::ofCruise(const CruisesData &cruise)
{
    return {cruise.crew, cruise.crewListLanguage, cruise};
}

// Empty user fields stay empty cells, so the row has nine entries for each member.
QStringList CrewListPdf::rowOf(const CrewData &member, const CrewListPdfTexts &texts)
{
    QString role = texts.roleLabel(member.role);
    // A helmsman who is also co-skipper reads "Steuermann (Co-Skipper)" in German.
    if (member.coSkipper) {
        role += QStringLiteral(" (") + texts.coSkipperMark + QStringLiteral(")");
    }
    const UserData &user = member.user;
    QString validUntil;
    // The cell stays empty for a missing or invalid date and for years up to 1900: 1900-12-31
    // gives no text, 1901-01-01 is printed. The format is the same in all languages.
    if (user.passPortValidUntil && user.passPortValidUntil->dateTime.isValid()
        && user.passPortValidUntil->dateTime.date().year() > 1900) {
        validUntil = user.passPortValidUntil->dateTime.toString(QStringLiteral("yyyy-MM-dd"));
    }
    // Postcode comes before city and nationality before place of issue, as in crewTable but unlike
    // the field order of CrewListPdfTexts.
    return {member.name,
            role,
            user.address,
            user.postcode,
            user.city,
            user.passPortNumber,
            validUntil,
            user.passPortNationality,
            user.passPortExhibitionVenue};
}

QString CrewListPdf::shipLine(const CruisesData &cruise, const CrewListPdfTexts &texts)
{
    if (!cruise.ship || cruise.ship->name.isEmpty()) {
        return {};
    }
    return texts.shipLabel + QStringLiteral(": ") + cruise.ship->name;
}

int CrewListPdf::paint(QPaintDevice &device, const CrewListPdf &input, const CrewListPdfAssets &assets)
{
    const CrewListPdfTexts texts = CrewListPdfTexts::of(input.crewListLanguage);
    PdfDocument document(device,
                         a4PageSizePt(PdfOrientation::landscape),
                         QMarginsF(kMarginPt, kMarginPt, kMarginPt, kMarginPt),
                         assets.fontBytes);
    drawHeading(document, texts, shipLine(input.cruise, texts), assets.logo);

    QList<QStringList> rows;
    rows.reserve(input.crew.size());
    for (const CrewData &member : input.crew) {
        rows.append(rowOf(member, texts));
    }
    crewTable(texts).draw(document, rows);
    document.finish();
    return document.pageCount();
}

QByteArray CrewListPdf::buildNow(const CrewListPdf &input)
{
    // Loaded before writePdf starts, so a missing logo or font throws before any output is begun.
    const CrewListPdfAssets assets = CrewListPdfAssets::load();
    const CrewListPdfTexts texts = CrewListPdfTexts::of(input.crewListLanguage);
    // The orientation must match the page size that paint gives its PdfDocument.
    return writePdf(
        PdfOrientation::landscape,
        [&](QPaintDevice &device) {
            paint(device, input, assets);
        },
        texts.title);
}

// Contains no co_await, and a QCoro task starts at once, so the whole document is built before the
// call returns. An exception is kept in the task and rethrown where it is awaited.
QCoro::Task<QByteArray> CrewListPdf::build(CrewListPdf input)
{
    co_return buildNow(input);
}

} // namespace velmar
