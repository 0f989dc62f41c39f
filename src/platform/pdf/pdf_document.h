#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QMarginsF>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>

class QPaintDevice;

namespace velmar
{

enum class PdfOrientation { portrait, landscape };

// The A4 page in points: 595.2756 × 841.8898 upright, the other way round in landscape.
[[nodiscard]] QSizeF a4PageSizePt(PdfOrientation orientation);

// The family of the TrueType or OpenType font in `fontBytes`, registered with the application's font database
// on first use (once per distinct byte array). Raises an AppError when the bytes hold no usable font. GUI
// thread only.
[[nodiscard]] QString pdfFontFamily(const QByteArray &fontBytes);

// Writes one A4 PDF document into memory: the writer has 72 dpi (one device unit is one point) and no margins
// of its own, so that `paint` lays out the whole page in points (see PdfDocument); the file states the exact
// A4 size as its page box. Returns the finished file.
// What `paint` raises passes through, and no document is given.
[[nodiscard]] QByteArray writePdf(PdfOrientation orientation,
                                  const std::function<void(QPaintDevice &)> &paint,
                                  const QString &title = QString());

// The look of a text: size in points, weight and colour.
struct PdfTextStyle {
    qreal sizePt = 12.0;
    bool bold = false;
    QColor color = Qt::black;
};

// A paged layout drawn on any paint device: a PDF writer, whose pages it turns, or an image, which shows the
// first page only (later pages are laid out but not drawn). Coordinates are points on the page, with the
// origin at its top-left corner; the layout fills the content box (the page less the margins) from the top,
// and `cursorY` is where the next block goes. All text is set in one font, given as its file's bytes.
class PdfDocument
{
public:
    // Starts drawing on `device`, scaled so that the page of `pageSizePt` fills it (a PDF writer of 72 dpi
    // gets one point per unit). Raises an AppError when the font bytes are not a font or the device cannot
    // be painted on.
    PdfDocument(QPaintDevice &device, QSizeF pageSizePt, QMarginsF marginsPt, const QByteArray &fontBytes);
    ~PdfDocument();

    PdfDocument(const PdfDocument &) = delete;
    PdfDocument &operator=(const PdfDocument &) = delete;

    // Ends the painting; further drawing is ignored. Also done by the destructor.
    void finish();

    [[nodiscard]] QPainter &painter() { return m_painter; }

    [[nodiscard]] QSizeF pageSize() const { return m_pageSize; }

    [[nodiscard]] QRectF contentRect() const;

    [[nodiscard]] qreal cursorY() const { return m_cursorY; }

    // The height left between the cursor and the bottom of the content box.
    [[nodiscard]] qreal remainingHeight() const;

    // Moves the cursor down by `height` points.
    void advance(qreal height) { m_cursorY += height; }

    // Starts the next page with the cursor at the top of its content box.
    void newPage();

    // The pages laid out so far (at least 1).
    [[nodiscard]] int pageCount() const { return m_pageCount; }

    // Whether drawing reaches the device: false after finish() and on the later pages of an image.
    [[nodiscard]] bool drawing() const { return m_painter.isActive() && !m_discarding; }

    // The document's font in `style`, sized in points of the page.
    [[nodiscard]] QFont font(const PdfTextStyle &style) const;

    // The size of `text` wrapped to `width` points (at word boundaries, a word longer than the width broken
    // inside); the width is that of the longest line.
    [[nodiscard]] QSizeF textSize(const QString &text, const PdfTextStyle &style, qreal width) const;
    // Draws `text` wrapped to the width of `box`, aligned in it by `alignment` (horizontal and vertical).
    // Text that does not fit is clipped to the box.
    void drawText(const QRectF &box, const QString &text, const PdfTextStyle &style, Qt::Alignment alignment);
    // Draws the part of `text`, wrapped to the width of `box`, that continues at `skip` points below the top
    // of the whole text: the lines from there on that fit into the box, the first at the box's top, aligned
    // horizontally by `alignment`. Gives where the text continues: the top of the first line not drawn, or
    // the height of the whole text when the rest was drawn. At least one line is taken (clipped to the box
    // when it is higher), so that a caller going from page to page always comes to the end.
    qreal drawTextLines(
        const QRectF &box, const QString &text, const PdfTextStyle &style, Qt::Alignment alignment, qreal skip);
    // Where drawTextLines would stop for a box of `width` × `height`, without drawing.
    [[nodiscard]] qreal
    textLinesEnd(const QString &text, const PdfTextStyle &style, qreal width, qreal height, qreal skip) const;
    // Draws `image` as large as fits into `box` keeping its aspect ratio, centred.
    void drawImage(const QRectF &box, const QImage &image);

private:
    QPaintDevice &m_device;
    QPainter m_painter;
    QSizeF m_pageSize;
    QMarginsF m_margins;
    QString m_fontFamily;
    qreal m_fontScale = 1.0; // point size asked of QFont for one point of the page
    qreal m_cursorY = 0.0;
    int m_pageCount = 1;
    bool m_discarding = false;
};

} // namespace velmar
