/*
 * Turns stored signature text into an image and draws the heading row of a PDF. The two functions
 * share no state. Decoding failures end in a logged warning and a null image, so a caller needs no
 * error handling of its own. The title row measures its texts first and draws afterwards, because
 * the row height decides where each piece is placed.
 */
#include "logbook/signed_pdf_parts.h"

#include "app/app_state.h"
#include "platform/log/logger.h"

#include <QByteArray>

#include <algorithm>

namespace velmar
{

QImage decodeSignatureImage(const QString &base64, const QString &logPrefix)
{
    if (base64.isEmpty()) {
        return {};
    }
    // Without the abort option Qt skips characters outside the Base64 alphabet and would decode
    // damaged text into wrong bytes without an error.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QString reason;
    QImage image;
    if (!decoded) {
        reason = QStringLiteral("the text is not Base64");
    } else if (!image.loadFromData(*decoded)) {
        reason = QStringLiteral("the data is no picture");
    }
    if (!reason.isEmpty()) {
        // Only the reason is logged, not the signature text itself.
        AppState::instance().logger().warning(logPrefix + reason);
        return {};
    }
    return image;
}

void drawPdfTitleRow(PdfDocument &document, const QString &title, const QString &subline, const QImage &logo)
{
    constexpr qreal kLogoHeightPt = 50.0;
    constexpr qreal kColumnGapPt = 16.0;
    constexpr qreal kSublineGapPt = 4.0;
    const QRectF content = document.contentRect();
    // The width follows the logo's aspect ratio: 300 × 200 pixels become 75 × 50 points. The
    // height test keeps a null logo from dividing by zero.
    const QSizeF logoSize =
        logo.height() > 0 ? QSizeF(kLogoHeightPt * logo.width() / logo.height(), kLogoHeightPt) : QSizeF(0.0, 0.0);
    // The lower bound of 1 point keeps the wrapping width positive when a wide logo fills the row.
    const qreal textWidth = std::max(content.width() - logoSize.width() - kColumnGapPt, 1.0);
    const PdfTextStyle titleStyle{24.0, false, Qt::black};
    const PdfTextStyle sublineStyle{12.0, false, Qt::black};
    const qreal titleHeight = document.textSize(title, titleStyle, textWidth).height();
    const qreal sublineHeight = subline.isEmpty() ? 0.0 : document.textSize(subline, sublineStyle, textWidth).height();
    const qreal textHeight = titleHeight + (subline.isEmpty() ? 0.0 : kSublineGapPt + sublineHeight);
    // The taller side sets the row: with a 46-point text block beside the 50-point logo, the text
    // starts 2 points lower.
    const qreal rowHeight = std::max(textHeight, logoSize.height());
    const qreal top = document.cursorY();
    const qreal textTop = top + (rowHeight - textHeight) / 2.0;
    document.drawText(QRectF(content.left(), textTop, textWidth, titleHeight), title, titleStyle, Qt::AlignLeft);
    if (!subline.isEmpty()) {
        document.drawText(QRectF(content.left(), textTop + titleHeight + kSublineGapPt, textWidth, sublineHeight),
                          subline,
                          sublineStyle,
                          Qt::AlignLeft);
    }
    document.drawImage(
        QRectF(QPointF(content.right() - logoSize.width(), top + (rowHeight - logoSize.height()) / 2.0), logoSize),
        logo);
    document.advance(rowHeight);
}

} // namespace velmar
