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

} // namespace

QList<QPair<qreal, qreal>> PdfTable::columnSpans(qreal width) const
{
    qreal total = 0.0;
    for (const Column &column : columns) {
        total += std::max(column.flex, 0.0);
    }
    QList<QPair<qreal, qreal>> spans;
    qreal left = 0.0;
    for (const Column &column : columns) {
        const qreal share = total > 0.0 ? std::max(column.flex, 0.0) / total : 1.0 / columns.size();
        spans.append({left, width * share});
        left += width * share;
    }
    return spans;
}

void PdfTable::draw(PdfDocument &document, const QList<QStringList> &rows) const
{
    const QRectF content = document.contentRect();
    const QList<QPair<qreal, qreal>> spans = columnSpans(content.width());
    const qreal paddingX = cellPadding.left() + cellPadding.right();
    const qreal paddingY = cellPadding.top() + cellPadding.bottom();

    const auto plan = [&](const QStringList &cells, const PdfRowStyle &style) {
        qreal height = style.minHeight;
        for (qsizetype i = 0; i < spans.size() && i < cells.size(); ++i) {
            const qreal textWidth = std::max(spans[i].second - paddingX, 1.0);
            height = std::max(height, document.textSize(cells[i], style.text, textWidth).height() + paddingY);
        }
        return RowPlan{cells, &style, height};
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

    QStringList titles;
    for (const Column &column : columns) {
        titles.append(column.title);
    }
    const RowPlan header = plan(titles, headerStyle);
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
