#pragma once

#include "platform/pdf/pdf_document.h"

#include <QImage>
#include <QString>

namespace velmar
{

// Pieces shared by the signed career documents (the mile book and the mileage certificate).

// The picture of a signature stored as Base64 text; a null image for the empty text. A text that is not
// Base64 or whose bytes are no picture gives a null image and the warning `logPrefix` + the reason.
[[nodiscard]] QImage decodeSignatureImage(const QString &base64, const QString &logPrefix);

// The document's title row at the cursor: `title` at 24 points and, when `subline` is not empty, `subline`
// at 12 points 4 points below it, at the left; the logo 50 points high at the right, both centred on the
// row. Moves the cursor below the row.
void drawPdfTitleRow(PdfDocument &document, const QString &title, const QString &subline, const QImage &logo);

} // namespace velmar
