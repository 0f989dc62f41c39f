/*
 * Lays out and paints text and images on pages measured in points, and writes such pages into a
 * PDF in memory. writePdf hands its writer to a callback, which can build a PdfDocument on it.
 * Measuring and drawing wrap text through the same layOut, so a height measured beforehand is the
 * height drawn. The drawing methods take explicit boxes and leave the cursor alone; the caller
 * advances it. When drawing is off they paint nothing, but pages and text positions are still
 * worked out.
 */
#include "platform/pdf/pdf_document.h"

#include "platform/async/errors.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFontDatabase>
#include <QHash>
#include <QPagedPaintDevice>
#include <QPdfWriter>
#include <QTextLayout>

#include <algorithm>

namespace velmar
{
namespace
{

constexpr qreal kA4ShortPt = 210.0 * 72.0 / 25.4;
constexpr qreal kA4LongPt = 297.0 * 72.0 / 25.4;

QTextOption wrappingOption(Qt::Alignment alignment)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The vertical part is left to drawText, which shifts the whole layout instead.
    option.setAlignment(alignment & Qt::AlignHorizontal_Mask);
    // Hinted metrics of a 72 dpi device would round every advance to a whole point.
    option.setUseDesignMetrics(true);
    return option;
}

// Lays `layout` out in lines of `width` and gives the size it takes.
QSizeF layOut(QTextLayout &layout, qreal width, Qt::Alignment alignment)
{
    layout.setTextOption(wrappingOption(alignment));
    layout.beginLayout();
    qreal height = 0.0;
    qreal widest = 0.0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0.0, height));
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return {widest, height};
}

// The lines of a laid-out text from the first one at or below `skip` on, as many as fit into `height`
// (at least one), and where they start and end in the text.
struct LineRange {
    int first = 0;
    int end = 0; // one past the last
    qreal top = 0.0;
    qreal bottom = 0.0;
};

LineRange linesFrom(const QTextLayout &layout, qreal totalHeight, qreal height, qreal skip)
{
    // Half a point of slack: line positions are sums of fractional heights.
    constexpr qreal kSlack = 0.5;
    // This stands when `skip` is at the end of the text: no lines, and the total height as the
    // place to continue. The end and bottom also stand when all remaining lines fit.
    LineRange range{layout.lineCount(), layout.lineCount(), totalHeight, totalHeight};
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (line.y() + kSlack < skip) {
            continue;
        }
        if (range.first == layout.lineCount()) {
            range.first = i;
            range.top = line.y();
        } else if (line.y() + line.height() - range.top > height + kSlack) {
            range.end = i;
            range.bottom = line.y();
            break;
        }
    }
    return range;
}

QString withLineBreaks(QString text)
{
    // QTextLayout breaks a line at a line separator, not at a newline character.
    return text.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

// The writer states the page box in whole points ("/MediaBox [0 0 842.000000 595.000000]" for landscape A4).
// The exact box written with the same six decimals has the same length, so it replaces the rounded one
// without moving any object of the file.
QByteArray withExactMediaBox(QByteArray pdf, QSizeF pageSizePt)
{
    const auto box = [](qreal width, qreal height) -> QByteArray {
        return QByteArray("/MediaBox [0 0 ") + QByteArray::number(width, 'f', 6) + ' '
               + QByteArray::number(height, 'f', 6) + ']';
    };
    const QByteArray rounded = box(qRound(pageSizePt.width()), qRound(pageSizePt.height()));
    const QByteArray exact = box(pageSizePt.width(), pageSizePt.height());
    // 595.275591 takes as many characters as 595.000000. A different length would shift the byte
    // offsets in the file's cross-reference table, so the rounded box would then stay.
    if (rounded.size() == exact.size()) {
        pdf.replace(rounded, exact);
    }
    return pdf;
}

} // namespace

QSizeF a4PageSizePt(PdfOrientation orientation)
{
    return orientation == PdfOrientation::portrait ? QSizeF(kA4ShortPt, kA4LongPt) : QSizeF(kA4LongPt, kA4ShortPt);
}

QString pdfFontFamily(const QByteArray &fontBytes)
{
    static QHash<QByteArray, QString> families;
    const QByteArray key = QCryptographicHash::hash(fontBytes, QCryptographicHash::Sha256);
    if (const auto known = families.constFind(key); known != families.cend()) {
        return *known;
    }
    // The id is -1 on failure. Failures are not remembered, so bad bytes are tried again at each
    // call.
    const int id = QFontDatabase::addApplicationFontFromData(fontBytes);
    const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (names.isEmpty()) {
        throw AppError(QStringLiteral("The PDF font could not be loaded."));
    }
    families.insert(key, names.first());
    return names.first();
}

QByteArray writePdf(PdfOrientation orientation, const std::function<void(QPaintDevice &)> &paint, const QString &title)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The block destroys the writer before the buffer is read, so that nothing of the file is
        // still to be written.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(orientation == PdfOrientation::portrait ? QPageLayout::Portrait
                                                                          : QPageLayout::Landscape);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        writer.setResolution(72);
        writer.setTitle(title);
        paint(writer);
    }
    return withExactMediaBox(buffer.data(), a4PageSizePt(orientation));
}

// The device is kept by reference and must outlive this object. A font that cannot be loaded
// raises before painting has begun.
PdfDocument::PdfDocument(QPaintDevice &device, QSizeF pageSizePt, QMarginsF marginsPt, const QByteArray &fontBytes)
    : m_device(device)
    , m_pageSize(pageSizePt)
    , m_margins(marginsPt)
    , m_fontFamily(pdfFontFamily(fontBytes))
{
    if (!m_painter.begin(&device)) {
        throw AppError(QStringLiteral("The PDF page could not be painted on."));
    }
    const bool paged = dynamic_cast<QPagedPaintDevice *>(&device) != nullptr;
    // The smaller ratio keeps the whole page inside an image: a 595 × 842 page on 1190 × 1000
    // pixels is scaled by 1.19, not 2, and leaves a strip free at the right.
    const qreal scale = paged ? device.logicalDpiX() / 72.0
                              : std::min(device.width() / pageSizePt.width(), device.height() / pageSizePt.height());
    m_painter.scale(scale, scale);
    m_painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // A font of point size p is p × dpi / 72 device units high before the painter's scale; the page's point
    // must be one unit.
    m_fontScale = 72.0 / device.logicalDpiY();
    m_cursorY = m_margins.top();
    if (!paged) {
        // An image keeps whatever pixels it had, so the page area is painted white first.
        m_painter.fillRect(QRectF(QPointF(0, 0), pageSizePt), Qt::white);
    }
}

PdfDocument::~PdfDocument()
{
    finish();
}

void PdfDocument::finish()
{
    // The check lets the destructor call this again after an explicit finish.
    if (m_painter.isActive()) {
        m_painter.end();
    }
}

QRectF PdfDocument::contentRect() const
{
    return QRectF(QPointF(0, 0), m_pageSize).marginsRemoved(m_margins);
}

qreal PdfDocument::remainingHeight() const
{
    return contentRect().bottom() - m_cursorY;
}

void PdfDocument::newPage()
{
    // Count and cursor move on even when nothing is drawn, so the layout has the same pages on an
    // image as in a PDF.
    ++m_pageCount;
    m_cursorY = m_margins.top();
    if (!drawing()) {
        return;
    }
    if (auto *paged = dynamic_cast<QPagedPaintDevice *>(&m_device)) {
        if (!paged->newPage()) {
            throw AppError(QStringLiteral("The PDF document could not start page %1.").arg(m_pageCount));
        }
    } else {
        // This is not reset: an image has no second page, and drawing on would paint over the
        // first.
        m_discarding = true;
    }
}

QFont PdfDocument::font(const PdfTextStyle &style) const
{
    QFont font(m_fontFamily);
    // On a 96 dpi device the factor is 0.75: 12 points are asked for as 9, which come out 12 units
    // high. This holds only for layouts made for m_device, as the text methods do.
    font.setPointSizeF(style.sizePt * m_fontScale);
    font.setBold(style.bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

QSizeF PdfDocument::textSize(const QString &text, const PdfTextStyle &style, qreal width) const
{
    QTextLayout layout(withLineBreaks(text), font(style), &m_device);
    return layOut(layout, width, Qt::AlignLeft);
}

void PdfDocument::drawText(const QRectF &box, const QString &text, const PdfTextStyle &style, Qt::Alignment alignment)
{
    if (!drawing()) {
        return;
    }
    QTextLayout layout(withLineBreaks(text), font(style), &m_device);
    const QSizeF size = layOut(layout, box.width(), alignment);
    qreal top = box.top();
    if (alignment & Qt::AlignBottom) {
        top = box.bottom() - size.height();
    } else if (alignment & Qt::AlignVCenter) {
        top = box.top() + (box.height() - size.height()) / 2.0;
    }
    m_painter.save();
    // Text that is too high would start above the box when centred or bottom-aligned. It is moved
    // to the top, so that its beginning shows and its end is cut off.
    if (size.height() > box.height()) {
        m_painter.setClipRect(box, Qt::IntersectClip);
        top = box.top();
    }
    m_painter.setPen(style.color);
    layout.draw(&m_painter, QPointF(box.left(), top));
    m_painter.restore();
}

qreal PdfDocument::textLinesEnd(
    const QString &text, const PdfTextStyle &style, qreal width, qreal height, qreal skip) const
{
    QTextLayout layout(withLineBreaks(text), font(style), &m_device);
    // Alignment does not change where lines break, so left alignment finds the same end as
    // drawTextLines.
    const qreal total = layOut(layout, width, Qt::AlignLeft).height();
    return linesFrom(layout, total, height, skip).bottom;
}

qreal PdfDocument::drawTextLines(
    const QRectF &box, const QString &text, const PdfTextStyle &style, Qt::Alignment alignment, qreal skip)
{
    QTextLayout layout(withLineBreaks(text), font(style), &m_device);
    const qreal total = layOut(layout, box.width(), alignment).height();
    const LineRange range = linesFrom(layout, total, box.height(), skip);
    // Without drawing, the end is still returned, so callers can go on turning pages.
    if (drawing() && range.first < range.end) {
        m_painter.save();
        m_painter.setClipRect(
            QRectF(box.left(), box.top(), box.width(), std::min(range.bottom - range.top, box.height())),
            Qt::IntersectClip);
        m_painter.setPen(style.color);
        for (int i = range.first; i < range.end; ++i) {
            // Line positions count from the top of the whole text. With range.top 28 and the box
            // at 50, the origin is 22 and the first line lands at 50.
            layout.lineAt(i).draw(&m_painter, QPointF(box.left(), box.top() - range.top));
        }
        m_painter.restore();
    }
    return range.bottom;
}

void PdfDocument::drawImage(const QRectF &box, const QImage &image)
{
    if (!drawing() || image.isNull() || box.isEmpty()) {
        return;
    }
    QSizeF size = image.size();
    // A 400 × 200 image in a 100 × 100 box becomes 100 × 50 and is placed 25 points down.
    size.scale(box.size(), Qt::KeepAspectRatio);
    const QRectF target(box.left() + (box.width() - size.width()) / 2.0,
                        box.top() + (box.height() - size.height()) / 2.0,
                        size.width(),
                        size.height());
    m_painter.drawImage(target, image);
}

} // namespace velmar
