/*
 * Turns a user's cruises into a PDF table with miles, role and signature, and runs the whole
 * action from the button press to the opened document. createMileBook holds the overlay and
 * catches failures. mileBookRun loads the cruises, then the signatures one by one, checking
 * between the waits that the screen is still shown, and hands a filled SailingCareerPdf to share.
 * The layout then runs in one go: paint turns the cruises into rows, and MileBookTable measures a
 * row before drawing it. Table and total line share the document's cursor: they draw at it and
 * then advance it by the height used.
 */
#include "logbook/sailing_career_pdf.h"

#include "app/app_state.h"
#include "app/file_opening.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "backend/database_backend_supabase.h"
#include "cruises/crew_section.h"
#include "logbook/signed_pdf_parts.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_table.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

constexpr qreal kMileBookMarginPt = 56.69; // 2 cm
constexpr qreal kMileBookHeadingGapPt = 12.0;
constexpr qreal kMileBookCellPaddingPt = 4.0;
constexpr qreal kMileBookBorderPt = 0.5;
constexpr qreal kMileBookSignatureHeightPt = 32.0;
constexpr qreal kMileBookSignatureLinePt = 0.8;
constexpr qreal kMileBookSignatureNameGapPt = 2.0;
constexpr qreal kMileBookTotalGapPt = 8.0;
// Both are indexes into the columns that paint lists. The signature column has a title but no text
// cell, so it is 6, one past the six cells 0 to 5. A column added or moved in paint needs these
// two and the seven widths in MileBookTable changed with it.
constexpr int kMileBookSignatureColumn = 6;
constexpr int kMileBookMilesColumn = 4;

const QColor kMileBookBorderColor(0x90, 0xA4, 0xAE);
const QColor kMileBookHeaderColor(0x37, 0x47, 0x4F);

const PdfTextStyle kMileBookHeaderText{9.0, true, Qt::white};
const PdfTextStyle kMileBookBodyText{8.0, false, Qt::black};
const PdfTextStyle kMileBookSkipperText{7.0, true, Qt::black};
const PdfTextStyle kMileBookTotalText{12.0, true, Qt::black};

const QString kMileBookLogPrefix = QStringLiteral("SailingCareerPdf - ");

// One cruise's row: the six text cells, the skipper's name and the signature picture (null: none).
struct MileBookRow {
    QStringList cells;
    QString skipper;
    QImage signature;
};

// The table of the mile book, drawn cell by cell: every cell framed, the titles on the dark band repeated
// at the top of every page, a row that does not fit below the cursor moved to the next page.
class MileBookTable
{
public:
    MileBookTable(PdfDocument &document, QStringList titles)
        : m_document(document)
        , m_titles(std::move(titles))
    {
        // The PdfTable only turns the relative widths into spans over the content width; its
        // titles stay empty because this class draws its own. There must be a width for each
        // title, since the loops look up a span by the title's index. The document is kept by
        // reference and has to outlive the table.
        PdfTable spans;
        for (const qreal flex : {2.2, 2.2, 1.8, 2.6, 1.1, 1.4, 2.8}) {
            spans.columns.append(PdfTable::Column{QString(), flex, 0.0});
        }
        m_spans = spans.columnSpans(document.contentRect().width());
    }

    // Keeps the titles together with the first row, so that no title band stands alone at the foot
    // of a page. With 60 pt left, titles of 19 pt and a first row of 52 pt need 71 pt, so the
    // table starts on a new page. Without rows only the titles have to fit.
    void draw(const QList<MileBookRow> &rows)
    {
        const qreal titlesHeight = headerHeight();
        const qreal firstRow = rows.isEmpty() ? 0.0 : rowHeight(rows.first());
        if (titlesHeight + firstRow > m_document.remainingHeight()) {
            m_document.newPage();
        }
        drawTitles(titlesHeight);
        bool rowOnPage = false;
        for (const MileBookRow &row : rows) {
            const qreal height = rowHeight(row);
            // The first row was measured together with the titles above and is not moved again.
            // Any later row causes at most one page break, so a row taller than a page cannot keep
            // adding pages.
            if (rowOnPage && height > m_document.remainingHeight()) {
                m_document.newPage();
                drawTitles(titlesHeight);
            }
            drawRow(row, height);
            rowOnPage = true;
        }
    }

private:
    // A column of 100 pt leaves 92 pt for text; the floor of 1 pt keeps the width positive in a
    // very narrow column. Measuring has to use the width that drawing uses, or the text wraps
    // differently from the height reserved for it.
    [[nodiscard]] qreal innerWidth(int column) const
    {
        return std::max(m_spans.at(column).second - 2.0 * kMileBookCellPaddingPt, 1.0);
    }

    // A span holds the offset from the content's left edge and the width. The top is passed in
    // rather than read from the cursor, so the cells of a row share one edge.
    [[nodiscard]] QRectF cellBox(int column, qreal top, qreal height) const
    {
        return QRectF(
            m_document.contentRect().left() + m_spans.at(column).first, top, m_spans.at(column).second, height);
    }

    // The tallest wrapped title sets the band: titles of 11 pt and 22 pt give 22 + 2 * 4 = 30 pt.
    [[nodiscard]] qreal headerHeight() const
    {
        qreal height = 0.0;
        for (int column = 0; column < m_titles.size(); ++column) {
            height = std::max(
                height, m_document.textSize(m_titles.at(column), kMileBookHeaderText, innerWidth(column)).height());
        }
        return height + 2.0 * kMileBookCellPaddingPt;
    }

    // Height of the picture area, the line, the gap and the name. A name of 9 pt gives 32 + 0.8 +
    // 2 + 9 = 43.8 pt. The picture area counts even without a picture, leaving room above the
    // line, and an empty name is measured as a blank so that it still takes up one line.
    [[nodiscard]] qreal signatureHeight(const QString &skipper) const
    {
        const qreal name = m_document
                               .textSize(skipper.isEmpty() ? QStringLiteral(" ") : skipper,
                                         kMileBookSkipperText,
                                         innerWidth(kMileBookSignatureColumn))
                               .height();
        return kMileBookSignatureHeightPt + kMileBookSignatureLinePt + kMileBookSignatureNameGapPt + name;
    }

    // The signature block is the least a row can be: with a block of 43.8 pt the row is 51.8 pt
    // high. A cell whose text wraps to 60 pt raises it to 68 pt. drawRow must get this same
    // height, because it centres the block and advances the cursor by it.
    [[nodiscard]] qreal rowHeight(const MileBookRow &row) const
    {
        qreal height = signatureHeight(row.skipper);
        for (int column = 0; column < row.cells.size(); ++column) {
            height = std::max(
                height, m_document.textSize(row.cells.at(column), kMileBookBodyText, innerWidth(column)).height());
        }
        return height + 2.0 * kMileBookCellPaddingPt;
    }

    void frame(const QRectF &box)
    {
        // The painter is touched directly only while the document is drawing; the layout goes on
        // regardless, so the page count stays complete. Save and restore keep the pen and brush
        // from leaking into what is drawn next.
        if (!m_document.drawing()) {
            return;
        }
        QPainter &painter = m_document.painter();
        painter.save();
        painter.setPen(QPen(kMileBookBorderColor, kMileBookBorderPt));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
        painter.restore();
    }

    void drawTitles(qreal height)
    {
        const qreal top = m_document.cursorY();
        const QRectF content = m_document.contentRect();
        if (m_document.drawing()) {
            // The band has to be filled before the titles and frames, which would otherwise be
            // painted over.
            m_document.painter().fillRect(QRectF(content.left(), top, content.width(), height), kMileBookHeaderColor);
        }
        for (int column = 0; column < m_titles.size(); ++column) {
            const QRectF box = cellBox(column, top, height);
            m_document.drawText(box.marginsRemoved(padding()),
                                m_titles.at(column),
                                kMileBookHeaderText,
                                Qt::AlignLeft | Qt::AlignVCenter);
            frame(box);
        }
        m_document.advance(height);
    }

    void drawRow(const MileBookRow &row, qreal height)
    {
        const qreal top = m_document.cursorY();
        for (int column = 0; column < row.cells.size(); ++column) {
            const QRectF box = cellBox(column, top, height);
            const Qt::Alignment horizontal = column == kMileBookMilesColumn ? Qt::AlignRight : Qt::AlignLeft;
            m_document.drawText(
                box.marginsRemoved(padding()), row.cells.at(column), kMileBookBodyText, horizontal | Qt::AlignVCenter);
            frame(box);
        }
        const QRectF box = cellBox(kMileBookSignatureColumn, top, height);
        const QRectF inner = box.marginsRemoved(padding());
        // Centres the signature block in the row. In a row of 80 pt with a 9 pt name, the inner
        // height is 72 pt and the block 43.8 pt, so it starts 14.1 pt below the padding. The line
        // and the name are placed from this top, so they stay put whether or not there is a
        // picture.
        const qreal blockTop = inner.top() + (inner.height() - signatureHeight(row.skipper)) / 2.0;
        if (!row.signature.isNull()) {
            m_document.drawImage(QRectF(inner.left(), blockTop, inner.width(), kMileBookSignatureHeightPt),
                                 row.signature);
        }
        const qreal lineTop = blockTop + kMileBookSignatureHeightPt;
        if (m_document.drawing()) {
            m_document.painter().fillRect(QRectF(inner.left(), lineTop, inner.width(), kMileBookSignatureLinePt),
                                          Qt::black);
        }
        const qreal nameTop = lineTop + kMileBookSignatureLinePt + kMileBookSignatureNameGapPt;
        m_document.drawText(QRectF(inner.left(), nameTop, inner.width(), inner.bottom() - nameTop),
                            row.skipper,
                            kMileBookSkipperText,
                            Qt::AlignHCenter | Qt::AlignTop);
        frame(box);
        // Only now does the cursor move: the boxes above were all built from the same top.
        m_document.advance(height);
    }

    static QMarginsF padding()
    {
        return {kMileBookCellPaddingPt, kMileBookCellPaddingPt, kMileBookCellPaddingPt, kMileBookCellPaddingPt};
    }

    PdfDocument &m_document;
    QStringList m_titles;
    QList<QPair<qreal, qreal>> m_spans;
};

QByteArray mileBookWrite(const SailingCareerPdf &pdf, const CrewListPdfAssets &assets)
{
    // The callback holds the document data and the assets by reference. That works because
    // writePdf hands back the finished bytes, so the painting is over before this function
    // returns.
    return writePdf(
        PdfOrientation::landscape,
        [&](QPaintDevice &device) {
            SailingCareerPdf::paint(device, pdf, assets);
        },
        AppState::instance().texts.mileBook);
}

// False once the widget is destroyed, since the QPointer is then null, and also while it is merely
// hidden.
bool mileBookScreenShown(const QPointer<QWidget> &screen)
{
    return screen && screen->isVisible();
}

// Loads the cruises, the signatures and opens the document; stops quietly when the screen went away.
QCoro::Task<> mileBookRun(QPointer<QWidget> screen)
{
    const AppTexts &texts = AppState::instance().texts;
    // A copy, so the filter, the role column and the title row speak of the same user even if the
    // signed-in user changes during the waits.
    const UserData user = AppState::instance().user;
    const DataAccessCall cruisesCall{screen, false};
    auto load = DatabaseBackendSupabase::instance().cruisesDataLoad(cruisesCall, false);
    const std::optional<QList<CruisesData>> loaded = co_await std::move(load);
    QList<CruisesData> kept;
    for (const CruisesData &cruise : loaded.value_or(QList<CruisesData>())) {
        if (mileBookCruises(cruise, user.id)) {
            kept.append(cruise);
        }
    }
    if (!mileBookScreenShown(screen)) {
        co_return;
    }
    if (kept.isEmpty()) {
        SnackBar::hideCurrent(screen);
        SnackBar::show(screen, texts.noCruisesAvailableCreateMile, 4s);
        co_return;
    }

    QHash<QString, QString> signatureOfUser; // loaded once per user
    QHash<QString, QString> signatures;
    const QHash<QString, QString> signers = SailingCareerPdf::_signerIds(kept);
    for (const CruisesData &cruise : std::as_const(kept)) {
        const QString signer = signers.value(cruise.id);
        if (signer.isEmpty()) {
            continue;
        }
        // Several cruises often share one signer: three cruises of the same creator cause one
        // load. An empty signature is remembered too, so that user is not asked for again.
        if (!signatureOfUser.contains(signer)) {
            if (!mileBookScreenShown(screen)) {
                co_return;
            }
            const DataAccessCall userCall{screen, false};
            auto userLoad = DatabaseBackendSupabase::instance().userDataLoadWithIdStrict(userCall, signer);
            // The outer optional tells whether the read worked, the inner one whether the user has
            // a record.
            const std::optional<std::optional<UserData>> record = co_await std::move(userLoad);
            // A signer without a record signs nothing; one whose record could not be read must not pass for
            // that.
            if (!record) {
                throw AppError(QStringLiteral("the record of the signer %1 could not be read").arg(signer));
            }
            signatureOfUser.insert(signer, *record ? (*record)->signatureUint8ListString : QString());
        }
        const QString signature = signatureOfUser.value(signer);
        if (!signature.isEmpty()) {
            signatures.insert(cruise.id, signature);
        }
    }
    if (!mileBookScreenShown(screen)) {
        co_return;
    }
    SailingCareerPdf pdf;
    pdf.user = user;
    pdf.cruises = kept;
    pdf.signatures = signatures;
    co_await SailingCareerPdf::share(std::move(pdf));
}

} // namespace

// Works on its own copy, so the caller's list keeps its order. A cruise whose start lies in the
// year 1900, meaning not set, sorts ahead of the dated ones.
QList<CruisesData> SailingCareerPdf::_sortedCruises(QList<CruisesData> cruises)
{
    std::stable_sort(cruises.begin(), cruises.end(), [](const CruisesData &a, const CruisesData &b) {
        return a.cruisesStartDateTime < b.cruisesStartDateTime;
    });
    return cruises;
}

QString SailingCareerPdf::_periodText(const CruisesData &cruise)
{
    const auto dateText = [](const QDateTime &value) {
        // The day is that of the local time zone: 31.05.2024 23:30 UTC prints as 01.06.2024 at
        // UTC+2. An invalid date is left out just like one that was never set.
        const QDateTime local = value.toLocalTime();
        return !local.isValid() || local.date().year() == 1900 ? QString()
                                                               : local.toString(QStringLiteral("dd.MM.yyyy"));
    };
    QStringList parts;
    for (const QString &text : {dateText(cruise.cruisesStartDateTime), dateText(cruise.cruisesEndDateTime)}) {
        if (!text.isEmpty()) {
            parts.append(text);
        }
    }
    return parts.join(QStringLiteral(" - "));
}

QString SailingCareerPdf::_routeText(const CruisesData &cruise)
{
    QStringList parts;
    for (const QString &name : {cruise.startPlace.name, cruise.endPlace.name}) {
        if (!name.isEmpty()) {
            parts.append(name);
        }
    }
    return parts.join(QStringLiteral("  ->  "));
}

QString SailingCareerPdf::_skipperName(const CruisesData &cruise)
{
    for (const CrewData &member : cruise.crew) {
        if (member.creator) {
            if (member.role == CruisesBoardRole::skipper) {
                return member.name;
            }
            // Only the first creator is considered. When that creator is not a skipper, the loop
            // below may name another member, while _signerIds gives the cruise no signer: the row
            // then shows a name under an empty line.
            break;
        }
    }
    for (const CrewData &member : cruise.crew) {
        if (member.role == CruisesBoardRole::skipper) {
            return member.name;
        }
    }
    return {};
}

QString SailingCareerPdf::_roleText(const CruisesData &cruise, const QString &userId)
{
    for (const CrewData &member : cruise.crew) {
        if (member.userId == userId) {
            return crewRoleLabel(member.role);
        }
    }
    return {};
}

QString SailingCareerPdf::_milesText(double miles)
{
    // The decimal point is a "." in every language and thousands are not grouped: 1234.56 gives
    // "1234.6 sm".
    return QString::number(miles, 'f', 1) + QStringLiteral(" sm");
}

QHash<QString, QString> SailingCareerPdf::_signerIds(const QList<CruisesData> &cruises)
{
    QHash<QString, QString> signers;
    for (const CruisesData &cruise : cruises) {
        const auto creator = std::find_if(cruise.crew.cbegin(), cruise.crew.cend(), [](const CrewData &member) {
            return member.creator;
        });
        if (creator != cruise.crew.cend() && creator->role == CruisesBoardRole::skipper) {
            signers.insert(cruise.id, creator->userId);
        }
    }
    return signers;
}

QHash<QString, QImage> SailingCareerPdf::_signatureImages(const QHash<QString, QString> &signatures)
{
    QHash<QString, QImage> images;
    for (auto it = signatures.cbegin(); it != signatures.cend(); ++it) {
        const QImage image =
            decodeSignatureImage(it.value(), kMileBookLogPrefix + QStringLiteral("signature decode failed: "));
        // Leaving out null pictures makes an undecodable signature look like a missing one to
        // paint, which gets a null image for both.
        if (!image.isNull()) {
            images.insert(it.key(), image);
        }
    }
    return images;
}

bool mileBookCruises(const CruisesData &cruise, const QString &userId)
{
    return std::any_of(cruise.crew.cbegin(), cruise.crew.cend(), [&userId](const CrewData &member) {
        return member.userId == userId;
    });
}

int SailingCareerPdf::paint(QPaintDevice &device, const SailingCareerPdf &pdf, const CrewListPdfAssets &assets)
{
    const AppTexts &texts = AppState::instance().texts;
    PdfDocument document(device,
                         a4PageSizePt(PdfOrientation::landscape),
                         QMarginsF(kMileBookMarginPt, kMileBookMarginPt, kMileBookMarginPt, kMileBookMarginPt),
                         assets.fontBytes);
    drawPdfTitleRow(document, texts.mileBook, pdf.user.name, assets.logo);
    document.advance(kMileBookHeadingGapPt);

    const QList<CruisesData> cruises = _sortedCruises(pdf.cruises);
    const QHash<QString, QImage> signatures = _signatureImages(pdf.signatures);
    QList<MileBookRow> rows;
    double total = 0.0;
    for (const CruisesData &cruise : cruises) {
        // The total adds the unrounded miles, so it can differ from the sum of the printed rows:
        // two cruises of 10.04 print as 10.0 each, and the total as 20.1.
        total += cruise.totalDistance;
        // The cells must follow the order of the first six titles below, with the miles at index 4
        // for their right alignment. A cruise without a picture gets a null image from the lookup.
        rows.append(MileBookRow{{_periodText(cruise),
                                 cruise.name,
                                 cruise.ship ? cruise.ship->name : QString(),
                                 _routeText(cruise),
                                 _milesText(cruise.totalDistance),
                                 _roleText(cruise, pdf.user.id)},
                                _skipperName(cruise),
                                signatures.value(cruise.id)});
    }
    MileBookTable(document,
                  {texts.mileBookPeriod,
                   texts.mileBookCruise,
                   texts.shipLogbook,
                   texts.route,
                   texts.miles,
                   texts.role,
                   texts.signatureLogbook})
        .draw(rows);

    const QString totalText = texts.totalLogbook + QStringLiteral(": ") + _milesText(total);
    const QRectF content = document.contentRect();
    const qreal totalHeight = document.textSize(totalText, kMileBookTotalText, content.width()).height();
    // The total is kept whole: if the gap and the line do not fit, it goes to the top of a new
    // page, where the gap is not needed.
    if (kMileBookTotalGapPt + totalHeight > document.remainingHeight()) {
        document.newPage();
    } else {
        document.advance(kMileBookTotalGapPt);
    }
    document.drawText(QRectF(content.left(), document.cursorY(), content.width(), totalHeight),
                      totalText,
                      kMileBookTotalText,
                      Qt::AlignRight | Qt::AlignTop);
    document.advance(totalHeight);
    document.finish();
    return document.pageCount();
}

QByteArray SailingCareerPdf::buildNow(const SailingCareerPdf &pdf)
{
    return mileBookWrite(pdf, CrewListPdfAssets::load());
}

QCoro::Task<QByteArray> SailingCareerPdf::build(SailingCareerPdf pdf)
{
    co_return buildNow(pdf);
}

QCoro::Task<> SailingCareerPdf::share(SailingCareerPdf pdf)
{
    // The document is complete before the opening starts, so a failure while building opens
    // nothing.
    const QByteArray bytes = buildNow(pdf);
    co_await PdfOpener::openBytes(bytes, QStringLiteral("Meilenbuch.pdf"));
}

QCoro::Task<> createMileBook(QWidget *screen)
{
    // Tracks the screen across the waits, where the plain pointer could be left dangling.
    QPointer<QWidget> self(screen);
    const SafeLoaderOverlay overlay = SafeLoaderOverlay::forContext(screen);
    overlay.show();
    bool failed = false;
    try {
        auto run = mileBookRun(self);
        co_await std::move(run);
    } catch (...) {
        AppState::instance().logger().error(QStringLiteral("SailingCareerScreen - mile book: ")
                                            + errorText(std::current_exception()));
        // Only noted here, because C++ does not allow co_await inside a catch handler. The dialog
        // follows after the overlay has gone, and only over a screen that is still shown.
        failed = true;
    }
    overlay.hide();
    if (failed && mileBookScreenShown(self)) {
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(self, texts.dataCouldNotSavedCheck, texts.saveFailed);
    }
}

} // namespace velmar
