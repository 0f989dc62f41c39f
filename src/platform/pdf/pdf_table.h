#pragma once

#include "platform/pdf/pdf_document.h"

#include <QColor>
#include <QList>
#include <QMarginsF>
#include <QPair>
#include <QString>
#include <QStringList>

namespace velmar
{

// The look of a table row: its text, the least height, a background (none when invalid; with rounded corners
// when `cornerRadius` is above 0) and a line along its bottom edge (none when its width is 0).
struct PdfRowStyle {
    PdfTextStyle text;
    qreal minHeight = 0.0;
    QColor background;
    qreal cornerRadius = 0.0;
    QColor bottomLineColor;
    qreal bottomLineWidth = 0.0;
};

// A table across the content width (less `indent` at the left) that flows over pages: the row of column
// titles, then the rows in order.
// A row that does not fit below the cursor goes to the next page, where the column titles are repeated
// first; the titles never stand alone at the bottom of a page. Every cell's text wraps within the cell less
// its padding and is aligned by `cellAlignment`; a row is as high as its highest cell, at least its style's
// least height.
struct PdfTable {
    struct Column {
        QString title;
        qreal flex = 1.0;  // share of the width the fixed columns leave, relative to the other flexible columns
        qreal width = 0.0; // a fixed width in points when above 0; the flex is then not used
    };

    QList<Column> columns;
    qreal indent = 0.0; // from the left edge of the content box
    PdfRowStyle headerStyle;
    PdfRowStyle rowStyle;
    QMarginsF cellPadding{5.0, 5.0, 5.0, 5.0};
    Qt::Alignment cellAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    // What becomes of a row that is higher than an empty page below the titles: when set, its cells continue
    // line by line on the next pages (below repeated titles, their text at the top); otherwise drawing
    // raises an AppError.
    bool splitTallRows = false;

    // Draws the table from the document's cursor and leaves the cursor below it. A row with fewer cells than
    // columns leaves the rest empty; extra cells are ignored. A row that is higher than an empty page (with
    // the titles above it) raises an AppError, or is split (see splitTallRows).
    void draw(PdfDocument &document, const QList<QStringList> &rows) const;

    // The height the titles and the rows take on one page, as draw lays them out.
    [[nodiscard]] qreal height(const PdfDocument &document, const QList<QStringList> &rows) const;
    // The height of the titles and the first row (the titles alone when there are no rows): what must fit
    // below the cursor for the table to start on the current page.
    [[nodiscard]] qreal startHeight(const PdfDocument &document, const QList<QStringList> &rows) const;

    // The left edges and widths of the columns across `width`, in column order: the fixed columns get their
    // widths, the flexible ones share what is left (nothing when the fixed ones take it all).
    [[nodiscard]] QList<QPair<qreal, qreal>> columnSpans(qreal width) const;
};

} // namespace velmar
