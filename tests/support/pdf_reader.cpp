/*
 * Lets tests inspect PDF bytes by running command-line tools on a temporary copy. Every reader
 * goes through runOnPdf, which reports trouble as a test failure and returns empty text, so the
 * parsing functions need only cope with empty input.
 */
#include "support/pdf_reader.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>

namespace velmar::test
{
namespace
{

QString runOnPdf(const QString &program, QStringList arguments, const QByteArray &pdf)
{
    QTemporaryFile file(QStringLiteral("velmar-pdf-XXXXXX.pdf"));
    // Flushed because another process reads the file by name; it is removed when `file` goes out
    // of scope, after the tool has ended.
    if (!file.open() || file.write(pdf) != pdf.size() || !file.flush()) {
        ADD_FAILURE() << "cannot write the PDF to a temporary file";
        return {};
    }
    arguments.append(file.fileName());
    // Without "-" as the output name, after the input, pdftotext writes a text file instead of
    // standard output.
    if (program == QStringLiteral("pdftotext")) {
        arguments.append(QStringLiteral("-"));
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

QString pdfLayoutText(const QByteArray &pdf)
{
    return runOnPdf(
        QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8")}, pdf);
}

QString pdfInfo(const QByteArray &pdf)
{
    return runOnPdf(QStringLiteral("pdfinfo"), {}, pdf);
}

QString pdfInfoValue(const QByteArray &pdf, const QString &property)
{
    const QString prefix = property + QLatin1Char(':');
    // The colon in the prefix keeps "Page" from matching the line "Pages:".
    for (const QString &line : pdfInfo(pdf).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed();
        }
    }
    return {};
}

QString pdfFonts(const QByteArray &pdf)
{
    return runOnPdf(QStringLiteral("pdffonts"), {}, pdf);
}

int pdfImageCount(const QByteArray &pdf)
{
    // Two lines of column titles, then one line per picture.
    const QStringList lines = runOnPdf(QStringLiteral("pdfimages"), {QStringLiteral("-list")}, pdf)
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Five lines mean three pictures; empty output after a failure would give -2, hence the floor
    // of zero.
    return std::max(int(lines.size()) - 2, 0);
}

QStringList simplifiedLines(const QString &text)
{
    QStringList lines;
    // Splitting at form feeds too keeps a page's last line apart from the next page's first, since
    // simplified() would turn the form feed into a space.
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\\n\\f]")))) {
        const QString simplified = line.simplified();
        if (!simplified.isEmpty()) {
            lines.append(simplified);
        }
    }
    return lines;
}

} // namespace velmar::test
