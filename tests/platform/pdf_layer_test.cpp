/*
 * Lays out tables and text through the PDF classes and checks the result from three sides: the
 * document's own page count and cursor, the finished bytes read back as text and page facts, and
 * pixels painted on an image. The helpers at the top build on one another: the font bytes go into
 * a document, the sample table draws harbour rows on it, and a wrapper turns that drawing into PDF
 * bytes. The style heights set in the sample table are the numbers that later page and cursor sums
 * rest on, so a change there shifts those expectations.
 */
#include "platform/async/errors.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_table.h"
#include "support/pdf_reader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

// The PDF font lives in the application's compiled-in resources; the platform layer is handed its bytes.
static void initPdfLayerResources()
{
    // Qt requires this macro to be used outside a namespace, which is why the function stands
    // above the velmar namespace instead of among the other helpers.
    Q_INIT_RESOURCE(assets);
}

namespace velmar
{
namespace
{

using test::pdfInfoValue;
using test::pdfLayoutText;
using test::simplifiedLines;

QByteArray fontBytes()
{
    // The ":/" path below resolves only after the resources are registered, so this call has to
    // come first.
    initPdfLayerResources();
    QFile file(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
    // An ASSERT needs a function returning void, so a missing font is recorded as a failure here
    // and the read still runs.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

PdfTable sampleTable()
{
    PdfTable table;
    // The numbers are shares of the width, not points: the names get two thirds and the berths one
    // third.
    table.columns = {{QStringLiteral("Harbour"), 2.0}, {QStringLiteral("Berths"), 1.0}};
    table.headerStyle.text = {9.0, true, Qt::darkBlue};
    // This 25 and the row minimum of 40 below are the figures the tests add up, as in 25 + 40 = 65
    // for titles and one short row.
    table.headerStyle.minHeight = 25.0;
    table.headerStyle.background = QColor(200, 210, 230);
    table.headerStyle.cornerRadius = 2.0;
    table.rowStyle.text = {8.0, false, Qt::black};
    table.rowStyle.minHeight = 40.0;
    table.rowStyle.bottomLineColor = QColor(200, 210, 230);
    table.rowStyle.bottomLineWidth = 0.5;
    return table;
}

// Numbering starts at 1, so row 12 reads "Harbour 12" and "120"; the last row can be worked out
// from the count alone, and a count of 0 gives no rows.
QList<QStringList> harbourRows(int count)
{
    QList<QStringList> rows;
    for (int i = 1; i <= count; ++i) {
        rows.append({QStringLiteral("Harbour %1").arg(i), QString::number(10 * i)});
    }
    return rows;
}

// A heading line and the table of `rowCount` harbours; the number of pages laid out.
int paintHarbours(QPaintDevice &device, PdfOrientation orientation, int rowCount)
{
    // Margins of 32 points leave about 595 - 64 = 531 points of height in landscape and about 842
    // - 64 = 778 in portrait.
    PdfDocument document(device, a4PageSizePt(orientation), QMarginsF(32, 32, 32, 32), fontBytes());
    document.drawText(
        QRectF(document.contentRect().topLeft(), QSizeF(300, 30)), QStringLiteral("Harbours"), {24.0}, Qt::AlignLeft);
    // Moves the cursor past the 30-point box of the heading, so that the table starts beneath it.
    document.advance(30);
    sampleTable().draw(document, harbourRows(rowCount));
    return document.pageCount();
}

// The page count is handed out through the optional pointer, because the document that knows it
// lives only while the callback runs; callers that need just the bytes leave it null.
QByteArray harboursPdf(PdfOrientation orientation, int rowCount, int *pages = nullptr)
{
    return writePdf(orientation, [&](QPaintDevice &device) {
        const int laidOut = paintHarbours(device, orientation, rowCount);
        if (pages) {
            *pages = laidOut;
        }
    });
}

TEST(PdfLayer, TableFlowsOverPagesOfTheChosenOrientation)
{
    // Landscape content is 531 points high: 30 for the heading, 25 for the titles, then 40 per row, so 11 rows
    // fill the first page; the second page repeats the titles.
    struct Case {
        PdfOrientation orientation;
        int rows;
        int pages;
        const char *pageSize;
    };

    // Twelve rows need 30 + 25 + 480 = 535 points: 4 too many for landscape's 531, hence the
    // second page, yet well within portrait's 778.
    for (const Case &c : {Case{PdfOrientation::landscape, 11, 1, "841.89 x 595.276 pts (A4)"},
                          Case{PdfOrientation::landscape, 12, 2, "841.89 x 595.276 pts (A4)"},
                          Case{PdfOrientation::portrait, 12, 1, "595.276 x 841.89 pts (A4)"}}) {
        SCOPED_TRACE(c.rows);
        int laidOut = 0;
        const QByteArray pdf = harboursPdf(c.orientation, c.rows, &laidOut);
        EXPECT_EQ(laidOut, c.pages);
        // Compares the pages in the finished bytes as well, since the count above is merely what
        // the document believes it laid out.
        EXPECT_EQ(pdfInfoValue(pdf, QStringLiteral("Pages")), QString::number(c.pages));
        EXPECT_EQ(pdfInfoValue(pdf, QStringLiteral("Page size")), QString::fromLatin1(c.pageSize));

        const QStringList lines = simplifiedLines(pdfLayoutText(pdf));
        EXPECT_EQ(lines.count(QStringLiteral("Harbour Berths")), c.pages)
            << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("Harbour 1 10")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Harbour %1 %2").arg(c.rows).arg(10 * c.rows)));
    }
}

TEST(PdfLayer, EmbedsTheGivenFont)
{
    const QString fonts = test::pdfFonts(harboursPdf(PdfOrientation::portrait, 1));
    // Matches a part of the line because an embedded subset usually carries a prefix before the
    // font's name.
    const QStringList lines = fonts.split(QLatin1Char('\n')).filter(QStringLiteral("OpenSans"));
    ASSERT_FALSE(lines.isEmpty()) << fonts.toStdString();
    for (const QString &line : lines) {
        // Columns: name, type, encoding, emb, sub, uni, object, id.
        const QStringList columns = line.simplified().split(QLatin1Char(' '));
        // With six columns or more the index below is at least 1, so it is in range and cannot hit
        // the name.
        ASSERT_GE(columns.size(), 6);
        // Counted from the end because the type may contain a space, while the object id takes two
        // fields. In "OpenSans CID TrueType Identity-H yes yes yes 12 0" there are nine fields,
        // and index 9 - 5 = 4 is the embedding flag.
        EXPECT_EQ(columns.at(columns.size() - 5), QStringLiteral("yes")) << line.toStdString();
    }
}

TEST(PdfLayer, WrapsCellTextAndBreaksLongWords)
{
    QImage image(100, 100, QImage::Format_ARGB32);
    PdfDocument document(image, a4PageSizePt(PdfOrientation::portrait), QMarginsF(), fontBytes());
    const PdfTextStyle style{8.0};
    // The height of one unwrapped line is the unit for the line counts below, so no font metric is
    // written into the test.
    const qreal oneLine = document.textSize(QStringLiteral("Split"), style, 500).height();

    struct Case {
        const char *text;
        qreal width;
        int lines;
    };

    // At 40 points each of the three words takes its own line, and the single long word has to be
    // broken inside; the last case has ample width, so its second line comes from the line feed
    // alone.
    for (const Case &c : {Case{"Split", 500, 1},
                          Case{"Split harbour office", 40, 3},
                          Case{"Donaudampfschifffahrtsgesellschaftskapitän", 40, 5},
                          Case{"First line\nsecond", 500, 2}}) {
        SCOPED_TRACE(c.text);
        const QSizeF size = document.textSize(QString::fromUtf8(c.text), style, c.width);
        EXPECT_LE(size.width(), c.width);
        // Brackets the height between whole lines: for 3 lines it must reach 3 units, less a
        // little for rounding, and stay below 4.
        EXPECT_GE(size.height(), c.lines * oneLine - 0.01);
        EXPECT_LT(size.height(), (c.lines + 1) * oneLine);
    }
}

TEST(PdfLayer, RowsGrowWithTheirTextAndARowHigherThanAPageRaises)
{
    PdfTable table = sampleTable();
    QImage image(100, 100, QImage::Format_ARGB32);
    PdfDocument document(image, a4PageSizePt(PdfOrientation::landscape), QMarginsF(32, 32, 32, 32), fontBytes());
    const qreal top = document.cursorY();
    table.draw(document,
               {{QStringLiteral("one two three four five six seven eight nine ten eleven twelve"
                                " thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty"
                                " twenty-one twenty-two twenty-three twenty-four twenty-five"
                                " twenty-six twenty-seven twenty-eight twenty-nine thirty thirty-one"
                                " thirty-two thirty-three thirty-four thirty-five thirty-six"),
                 QStringLiteral("1")}});
    // Without growth the cursor would move by exactly 65 points, the two minimum heights; more
    // than that means the long cell stretched its row.
    EXPECT_GT(document.cursorY() - top, 25.0 + 40.0);
    EXPECT_EQ(document.pageCount(), 1);

    // Titles and first row go to the next page together rather than leave the titles alone.
    document.advance(document.remainingHeight() - 50.0);
    // The 50 points left would hold the 25-point titles, but not the 65 that titles and a first
    // row need.
    table.draw(document, {{QStringLiteral("Pula"), QStringLiteral("2")}});
    EXPECT_EQ(document.pageCount(), 2);
    // The cursor is measured from the page's edge, so the top margin of 32 counts: 32 + 25 + 40 =
    // 97.
    EXPECT_DOUBLE_EQ(document.cursorY(), 32.0 + 25.0 + 40.0);

    // One share of 61 in about 778 points leaves less than 13 points, so 200 words stack up far
    // beyond a page. Splitting of tall rows is not switched on here, so drawing has to raise.
    table.columns = {{QStringLiteral("Narrow"), 1.0}, {QStringLiteral("Wide"), 60.0}};
    EXPECT_THROW(table.draw(document, {{QStringLiteral("word ").repeated(200), QString()}}), AppError);
}

TEST(PdfLayer, FixedColumnsKeepTheirWidthAndFlexibleOnesShareTheRest)
{
    using Spans = QList<QPair<qreal, qreal>>;

    struct Case {
        const char *label;
        // A column's third value is a fixed width in points; where it is given, the share before
        // it has no effect.
        QList<PdfTable::Column> columns;
        qreal width;
        Spans spans;
    };

    // Spans are pairs of start and width. In the first case 504 - 40 - 64 = 400 is left for 2 + 3
    // shares of 80, giving 160 and 240. In the second the share of 9 is ignored, and 400 is split
    // 1 : 3. When fixed columns overrun the table, the flexible one gets 0, not a negative width.
    const QList<Case> cases{
        {"fixed, fixed, 2 : 3",
         {{"a", 1, 40}, {"b", 1, 64}, {"c", 2}, {"d", 3}},
         504,
         {{0, 40}, {40, 64}, {104, 160}, {264, 240}}},
        {"fixed between flexible", {{"a", 1}, {"b", 9, 80}, {"c", 3}}, 480, {{0, 100}, {100, 80}, {180, 300}}},
        {"fixed wider than the table", {{"a", 1, 300}, {"b", 1}}, 200, {{0, 300}, {300, 0}}},
        {"flexible only", {{"a", 1}, {"b", 1}}, 100, {{0, 50}, {50, 50}}},
    };
    for (const Case &c : cases) {
        PdfTable table;
        table.columns = c.columns;
        EXPECT_EQ(table.columnSpans(c.width), c.spans) << c.label;
    }
}

TEST(PdfLayer, TableHeightIsWhatDrawingTakesAndTheIndentNarrowsTheTable)
{
    QImage image(100, 100, QImage::Format_ARGB32);
    PdfDocument document(image, a4PageSizePt(PdfOrientation::portrait), QMarginsF(32, 32, 32, 32), fontBytes());
    PdfTable table = sampleTable();
    const QList<QStringList> rows{{QStringLiteral("Pula"), QStringLiteral("2")},
                                  {QStringLiteral("word ").repeated(40), QStringLiteral("3")}};
    // Measured before the indent is set, to have the height at full width for comparison.
    const qreal full = table.height(document, rows);
    // Counts the titles and the first row alone; the long second row does not enter.
    EXPECT_DOUBLE_EQ(table.startHeight(document, rows), 25.0 + 40.0);

    // Takes 300 of the roughly 531 points of content width, so the name column shrinks from about
    // 354 to 154 points.
    table.indent = 300.0;
    const qreal indented = table.height(document, rows);
    EXPECT_GT(indented, full) << "the long cell wraps into more lines in the narrower table";
    const qreal top = document.cursorY();
    table.draw(document, rows);
    // The sum holds because the whole table fits on one page; a page break would move the cursor
    // back to the top.
    EXPECT_DOUBLE_EQ(document.cursorY() - top, indented);
}

TEST(PdfLayer, ARowHigherThanAPageContinuesOnTheNextPagesWhenAskedTo)
{
    // Two cells of numbered words, the second shorter; each word must come out exactly once.
    QStringList left;
    // The right cell runs out after 300 words, so later pages carry on with the left cell alone.
    QStringList right;
    for (int i = 1; i <= 3000; ++i) {
        left.append(QStringLiteral("L%1").arg(i));
        if (i <= 300) {
            right.append(QStringLiteral("R%1").arg(i));
        }
    }
    int pages = 0;
    const QByteArray pdf = writePdf(PdfOrientation::landscape, [&](QPaintDevice &device) {
        PdfDocument document(device, a4PageSizePt(PdfOrientation::landscape), QMarginsF(32, 32, 32, 32), fontBytes());
        PdfTable table = sampleTable();
        table.splitTallRows = true;
        // With the text at the top, both cells begin in the first slice of the row, which the
        // checks for L1 and R1 on the first page rely on.
        table.cellAlignment = Qt::AlignLeft | Qt::AlignTop;
        // Leaves about 131 points: 65 go to the titles and the short row, and the remaining 66 are
        // where the tall row begins.
        document.advance(400.0);
        // The tall row starts on the first page below the short one.
        EXPECT_DOUBLE_EQ(table.startHeight(document, {left, right}), 25.0 + 40.0);
        table.draw(document,
                   {{QStringLiteral("Pula"), QStringLiteral("2")},
                    {left.join(QLatin1Char(' ')), right.join(QLatin1Char(' '))},
                    {QStringLiteral("Zadar"), QStringLiteral("3")}});
        pages = document.pageCount();
    });

    EXPECT_GE(pages, 3);
    const QString text = pdfLayoutText(pdf);
    const QStringList pageTexts = text.split(QLatin1Char('\f'));
    // The trailing space keeps L10 or L100 from passing for L1.
    EXPECT_TRUE(pageTexts.first().contains(QStringLiteral("L1 "))) << "the row starts where there is room";
    EXPECT_TRUE(pageTexts.first().contains(QStringLiteral("R1 ")));
    const QStringList words = text.simplified().split(QLatin1Char(' '));
    for (const QStringList &cell : {left, right}) {
        for (const QString &word : cell) {
            // Whole words are compared, so L1 does not count L10. A count of 0 would mean a word
            // lost at a page break, 2 a word drawn on both sides of it.
            EXPECT_EQ(words.count(word), 1) << word.toStdString();
        }
    }
    // No row contains this word, so it stands for the repeated titles, one set on each page.
    EXPECT_EQ(words.count(QStringLiteral("Harbour")), pages);
    // Indexed by the page count instead of taking the last piece, which may be empty when a form
    // feed also ends the final page.
    EXPECT_TRUE(pageTexts.at(pages - 1).contains(QStringLiteral("Zadar")));
}

TEST(PdfLayer, DrawsTheFirstPageOnAnImage)
{
    QImage image(842, 595, QImage::Format_ARGB32);
    // Starting from transparent makes a spot the page did not paint show up as alpha below 255.
    image.fill(Qt::transparent);
    // Two pages are laid out; the image shows the first.
    EXPECT_EQ(paintHarbours(image, PdfOrientation::landscape, 12), 2);

    int ink = 0;
    int seeThrough = 0;
    for (int y = 0; y < image.height(); ++y) {
        // A4 is 841.89 points wide, a little short of 842 pixels, so the partly covered last
        // column is left out.
        for (int x = 0; x < image.width() - 1; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            seeThrough += pixel.alpha() < 255 ? 1 : 0;
            ink += pixel != QColor(Qt::white) ? 1 : 0;
        }
    }
    EXPECT_EQ(seeThrough, 0) << "the page is painted opaque";
    EXPECT_GT(ink, 2000);
    // Nothing below the content box: the rows of the second page were not drawn over the first.
    for (int x = 0; x < image.width() - 1; x += 7) {
        // Row 585 lies in the bottom margin, as the content ends near 595 - 32 = 563.
        EXPECT_EQ(image.pixelColor(x, image.height() - 10), QColor(Qt::white));
    }
}

TEST(PdfLayer, RegistersEachFontOnceAndRefusesOtherBytes)
{
    const QString family = pdfFontFamily(fontBytes());
    EXPECT_EQ(family, QStringLiteral("Open Sans"));
    // The file is read anew for this call, so equal contents in another buffer must lead to the
    // same family.
    EXPECT_EQ(pdfFontFamily(fontBytes()), family);
    EXPECT_THROW((void)pdfFontFamily(QByteArray("not a font")), AppError);
}

} // namespace
} // namespace velmar
