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

// The height of the titles and the first `rowCount` rows.
qreal heightOf(const PdfTable &table, const PdfDocument &document, const QList<QStringList> &rows, qsizetype rowCount)
{
    const QList<QPair<qreal, qreal>> spans = table.columnSpans(tableBox(document, table.indent).width());
    qreal height = planRow(table, document, spans, titlesOf(table), table.headerStyle).height;
    for (qsizetype r = 0; r < rowCount && r < rows.size(); ++r) {
        height += planRow(table, document, spans, rows[r], table.rowStyle).height;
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
    return heightOf(*this, document, rows, 1);
}

void PdfTable::draw(PdfDocument &document, const QList<QStringList> &rows) const
{
    const QRectF content = tableBox(document, indent);
    const QList<QPair<qreal, qreal>> spans = columnSpans(content.width());
    const auto plan = [&](const QStringList &cells, const PdfRowStyle &style) {
        return planRow(*this, document, spans, cells, style);
    };

    const auto drawRow = [&](const RowPlan &row) {
        const QRectF box(content.left(), document.cursorY(), content.width(), row.height);
        const PdfRowStyle &style = *row.style;
        if (document.drawing()) {
            QPainter &painter = document.painter();
            if (style.background.isValid()) {
                painter.save();
                painter.setPen(Qt::NoPen);
                painter.setBrush(style.background);
                painter.drawRoundedRect(box, style.cornerRadius, style.cornerRadius);
                painter.restore();
            }
            if (style.bottomLineWidth > 0.0 && style.bottomLineColor.isValid()) {
                painter.save();
                QPen pen(style.bottomLineColor, style.bottomLineWidth);
                pen.setCapStyle(Qt::FlatCap);
                painter.setPen(pen);
                const qreal y = box.bottom() - style.bottomLineWidth / 2.0;
                painter.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
                painter.restore();
            }
        }
        for (qsizetype i = 0; i < spans.size() && i < row.cells.size(); ++i) {
            const QRectF cell(box.left() + spans[i].first, box.top(), spans[i].second, box.height());
            document.drawText(cell.marginsRemoved(cellPadding), row.cells[i], style.text, cellAlignment);
        }
        document.advance(row.height);
    };

    const RowPlan header = plan(titlesOf(*this), headerStyle);
    const qreal pageHeight = content.height();

    // The titles go with the first row (or alone when there is none); a later row that does not fit starts
    // a page of its own below repeated titles.
    const qreal firstRowHeight = rows.isEmpty() ? 0.0 : plan(rows.first(), rowStyle).height;
    if (document.remainingHeight() < header.height + firstRowHeight) {
        document.newPage();
    }
    drawRow(header);
    for (const QStringList &cells : rows) {
        const RowPlan row = plan(cells, rowStyle);
        if (header.height + row.height > pageHeight) {
            throw AppError(QStringLiteral("A table row of %1 points does not fit on a page.").arg(row.height));
        }
        if (document.remainingHeight() < row.height) {
            document.newPage();
            drawRow(header);
        }
        drawRow(row);
    }
}

} // namespace velmar
