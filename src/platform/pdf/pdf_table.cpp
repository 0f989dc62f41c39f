#include "platform/pdf/pdf_table.h"

#include "platform/async/errors.h"

#include <QPainterPath>

#include <algorithm>

namespace velmar
{
namespace
{

struct RowPlan {
    QStringList cells;
    const PdfRowStyle *style;
    qreal height;
};

// The box of a table: its left edge and width on the page.
QRectF tableBox(const PdfDocument &document, qreal indent)
{
    const QRectF content = document.contentRect();
    return content.adjusted(std::clamp(indent, 0.0, content.width()), 0.0, 0.0, 0.0);
}

// A row laid out in the columns of `spans`: as high as its highest cell, at least the style's least height.
RowPlan planRow(const PdfTable &table,
                const PdfDocument &document,
                const QList<QPair<qreal, qreal>> &spans,
                const QStringList &cells,
                const PdfRowStyle &style)
{
    const qreal paddingX = table.cellPadding.left() + table.cellPadding.right();
    const qreal paddingY = table.cellPadding.top() + table.cellPadding.bottom();
    qreal height = style.minHeight;
    for (qsizetype i = 0; i < spans.size() && i < cells.size(); ++i) {
        const qreal textWidth = std::max(spans[i].second - paddingX, 1.0);
        height = std::max(height, document.textSize(cells[i], style.text, textWidth).height() + paddingY);
    }
    return RowPlan{cells, &style, height};
}

QStringList titlesOf(const PdfTable &table)
{
    QStringList titles;
    for (const PdfTable::Column &column : table.columns) {
        titles.append(column.title);
    }
    return titles;
}

// What of `row` must fit below the cursor for it to start there: all of it, or, for a row that is split over
// pages, its least height and a line of text.
qreal startRowHeight(const PdfTable &table, const PdfDocument &document, const RowPlan &row, qreal headerHeight)
{
    if (!table.splitTallRows || headerHeight + row.height <= document.contentRect().height()) {
        return row.height;
    }
    const qreal line = document.textSize(QStringLiteral("X"), row.style->text, 1000.0).height();
    return std::max(row.style->minHeight, line + table.cellPadding.top() + table.cellPadding.bottom());
}

// The height of the titles and the first `rowCount` rows; with `startOnly`, of the titles and what of the
// first row must fit for the table to start.
qreal heightOf(const PdfTable &table,
               const PdfDocument &document,
               const QList<QStringList> &rows,
               qsizetype rowCount,
               bool startOnly = false)
{
    const QList<QPair<qreal, qreal>> spans = table.columnSpans(tableBox(document, table.indent).width());
    const qreal header = planRow(table, document, spans, titlesOf(table), table.headerStyle).height;
    qreal height = header;
    for (qsizetype r = 0; r < rowCount && r < rows.size(); ++r) {
        const RowPlan row = planRow(table, document, spans, rows[r], table.rowStyle);
        height += startOnly ? startRowHeight(table, document, row, header) : row.height;
    }
    return height;
}

} // namespace

QList<QPair<qreal, qreal>> PdfTable::columnSpans(qreal width) const
{
    qreal fixed = 0.0;
    qreal totalFlex = 0.0;
    qsizetype flexible = 0;
    for (const Column &column : columns) {
        if (column.width > 0.0) {
            fixed += column.width;
        } else {
            totalFlex += std::max(column.flex, 0.0);
            ++flexible;
        }
    }
    const qreal shared = std::max(width - fixed, 0.0);
    QList<QPair<qreal, qreal>> spans;
    qreal left = 0.0;
    for (const Column &column : columns) {
        qreal span = column.width;
        if (span <= 0.0) {
            span = shared * (totalFlex > 0.0 ? std::max(column.flex, 0.0) / totalFlex : 1.0 / flexible);
        }
        spans.append({left, span});
        left += span;
    }
    return spans;
}

qreal PdfTable::height(const PdfDocument &document, const QList<QStringList> &rows) const
{
    return heightOf(*this, document, rows, rows.size());
}

qreal PdfTable::startHeight(const PdfDocument &document, const QList<QStringList> &rows) const
{
    return heightOf(*this, document, rows, 1, true);
}

void PdfTable::draw(PdfDocument &document, const QList<QStringList> &rows) const
{
    const QRectF content = tableBox(document, indent);
    const QList<QPair<qreal, qreal>> spans = columnSpans(content.width());
    const auto plan = [&](const QStringList &cells, const PdfRowStyle &style) {
        return planRow(*this, document, spans, cells, style);
    };

    // The row's background and, when it ends in `box`, its bottom line.
    const auto decorate = [&](const QRectF &box, const PdfRowStyle &style, bool withBottomLine) {
        if (!document.drawing()) {
            return;
        }
        QPainter &painter = document.painter();
        if (style.background.isValid()) {
            painter.save();
            painter.setPen(Qt::NoPen);
            painter.setBrush(style.background);
            painter.drawRoundedRect(box, style.cornerRadius, style.cornerRadius);
            painter.restore();
        }
        if (withBottomLine && style.bottomLineWidth > 0.0 && style.bottomLineColor.isValid()) {
            painter.save();
            QPen pen(style.bottomLineColor, style.bottomLineWidth);
            pen.setCapStyle(Qt::FlatCap);
            painter.setPen(pen);
            const qreal y = box.bottom() - style.bottomLineWidth / 2.0;
            painter.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
            painter.restore();
        }
    };

    const auto drawRow = [&](const RowPlan &row) {
        const QRectF box(content.left(), document.cursorY(), content.width(), row.height);
        decorate(box, *row.style, true);
        for (qsizetype i = 0; i < spans.size() && i < row.cells.size(); ++i) {
            const QRectF cell(box.left() + spans[i].first, box.top(), spans[i].second, box.height());
            document.drawText(cell.marginsRemoved(cellPadding), row.cells[i], row.style->text, cellAlignment);
        }
        document.advance(row.height);
    };

    const RowPlan header = plan(titlesOf(*this), headerStyle);

    // A row higher than a page: every page takes the lines of each cell that fit below the cursor, and the
    // next page continues each cell where it stopped.
    const auto drawSplitRow = [&](const RowPlan &row) {
        const qreal paddingX = cellPadding.left() + cellPadding.right();
        const qreal paddingY = cellPadding.top() + cellPadding.bottom();
        const qsizetype count = std::min(spans.size(), row.cells.size());
        QList<qreal> widths;
        QList<qreal> totals;
        for (qsizetype i = 0; i < count; ++i) {
            widths.append(std::max(spans[i].second - paddingX, 1.0));
            totals.append(document.textSize(row.cells[i], rowStyle.text, widths[i]).height());
        }
        QList<qreal> done(count, 0.0);
        for (;;) {
            const qreal room = std::max(document.remainingHeight() - paddingY, 1.0);
            QList<qreal> next = done;
            qreal used = 0.0;
            for (qsizetype i = 0; i < count; ++i) {
                if (done[i] < totals[i]) {
                    next[i] = document.textLinesEnd(row.cells[i], rowStyle.text, widths[i], room, done[i]);
                    used = std::max(used, next[i] - done[i]);
                }
            }
            // A line that does not fit into what is left of the page goes to the next one (unless the page
            // holds nothing but the titles yet, where it is clipped rather than moved on for ever).
            const bool fits = used <= room + 0.5 || document.cursorY() <= content.top() + header.height + 0.5;
            if (!fits) {
                document.newPage();
                drawRow(header);
                continue;
            }
            bool finished = true;
            for (qsizetype i = 0; i < count; ++i) {
                finished = finished && next[i] >= totals[i];
            }
            const qreal height = finished ? std::max(used + paddingY, rowStyle.minHeight) : document.remainingHeight();
            const QRectF box(content.left(), document.cursorY(), content.width(), height);
            decorate(box, rowStyle, finished);
            for (qsizetype i = 0; i < count; ++i) {
                if (done[i] < totals[i]) {
                    const QRectF cell(box.left() + spans[i].first + cellPadding.left(),
                                      box.top() + cellPadding.top(),
                                      widths[i],
                                      room);
                    (void)document.drawTextLines(cell, row.cells[i], rowStyle.text, cellAlignment, done[i]);
                }
            }
            if (finished) {
                document.advance(height);
                return;
            }
            done = next;
            document.newPage();
            drawRow(header);
        }
    };

    // The titles go with the first row (or alone when there is none; with the first page of a split row);
    // a later row that does not fit starts a page of its own below repeated titles.
    const qreal pageHeight = content.height();
    const auto splits = [&](const RowPlan &row) {
        return header.height + row.height > pageHeight;
    };
    const qreal firstRowHeight =
        rows.isEmpty() ? 0.0 : startRowHeight(*this, document, plan(rows.first(), rowStyle), header.height);
    if (document.remainingHeight() < header.height + firstRowHeight) {
        document.newPage();
    }
    drawRow(header);
    for (const QStringList &cells : rows) {
        const RowPlan row = plan(cells, rowStyle);
        if (splits(row) && !splitTallRows) {
            throw AppError(QStringLiteral("A table row of %1 points does not fit on a page.").arg(row.height));
        }
        if (document.remainingHeight() < startRowHeight(*this, document, row, header.height)) {
            document.newPage();
            drawRow(header);
        }
        if (splits(row)) {
            drawSplitRow(row);
        } else {
            drawRow(row);
        }
    }
}

} // namespace velmar
