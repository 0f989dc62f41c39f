#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velmar::test
{

// Reads PDF bytes back with the poppler tools. Each writes the bytes to a temporary file and gives the
// tool's standard output, or an empty text (with a test failure) when the tool could not be run.

// `pdftotext -layout`: the text of every page in its printed arrangement, pages ended by a form feed.
[[nodiscard]] QString pdfLayoutText(const QByteArray &pdf);
// `pdfinfo`: "Pages:", "Page size:" and the other properties, one per line.
[[nodiscard]] QString pdfInfo(const QByteArray &pdf);
// The value of one `pdfinfo` property ("Pages" gives "2"), trimmed; empty when it is not there.
[[nodiscard]] QString pdfInfoValue(const QByteArray &pdf, const QString &property);
// `pdffonts`: the table of fonts with their type, encoding and whether they are embedded.
[[nodiscard]] QString pdfFonts(const QByteArray &pdf);

// The number of pictures `pdfimages -list` finds on the pages (a picture's transparency mask counts apart).
[[nodiscard]] int pdfImageCount(const QByteArray &pdf);

// The lines of `text` with their runs of blanks collapsed to one, trimmed, empty lines left out.
[[nodiscard]] QStringList simplifiedLines(const QString &text);

} // namespace velmar::test
