/*
 * Turns a cruise and its logbook entries into an A4 portrait PDF. The build coroutine loads the
 * assets, sorts the entries, starts the requests for the overview map and the entry maps, and
 * passes what came back to logbookPdfWrite, which runs paint on a device. There a PdfDocument and
 * LogbookPdfLayout draw from top to bottom, moving one shared cursor that decides the page breaks.
 * The static content methods supply the texts and rows and draw nothing themselves. Entry maps are
 * matched to entries by position alone, so both lists must follow the order of _sortedEntries.
 */
#include "logbook/logbook_pdf.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "backend/api_key.h"
#include "logbook/encoded_polyline.h"
#include "logbook/logbook_entry_editor_logic.h"
#include "logbook/static_route_maps.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_table.h"
#include "utils/decimal_text.h"
#include "utils/time_utils.h"

#include <QImage>
#include <QPainter>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmar
{
namespace
{

// ---- Page and styles (points) ----

constexpr qreal kLogbookPdfMarginPt = 56.69; // 2 cm
// The heading's title is set at twice this size, 24 points.
constexpr qreal kLogbookPdfDefaultTextPt = 12.0;
constexpr qreal kLogbookPdfLogoHeightPt = 50.0;
constexpr qreal kLogbookPdfHeadingGapPt = 12.0; // below the heading
constexpr qreal kLogbookPdfColumnGapPt = 16.0;  // between texts that share a row
// The number of a day's routes that entryMap looks at for one picture.
constexpr int kLogbookPdfMaxMapRoutes = 35;

const QColor kLogbookPdfLabelGrey(0x61, 0x61, 0x61);

// The looks of one document, taken from the colour set when the document is drawn.
struct LogbookPdfStyles {
    // This style and the next have no default because their text colour comes from the theme;
    // current() fills them.
    PdfTextStyle titleBar;
    PdfTextStyle tableHeader;
    PdfTextStyle body{8.0, false, Qt::black};
    PdfTextStyle tableTitle{8.0, true, Qt::black};
    PdfTextStyle detailLabel{7.0, false, kLogbookPdfLabelGrey};
    QColor accent;

    // Copies the theme colours once. The layout keeps the result, so a document has one look from
    // its first page to its last.
    static LogbookPdfStyles current()
    {
        LogbookPdfStyles styles;
        styles.titleBar = {9.0, true, themeTextColor()};
        styles.tableHeader = {7.0, true, themeTextColor()};
        styles.accent = themeSurfaceColor();
        // Forces full opacity, whatever alpha the surface colour carries, so that boxes and lines
        // print solid.
        styles.accent.setAlpha(255);
        return styles;
    }
};

// Converts to local time before formatting, so a UTC value prints as the clock of this computer
// showed it. An invalid date-time gives an empty text.
QString logbookPdfLocalText(const QDateTime &value, const char *pattern)
{
    return value.toLocalTime().toString(QString::fromLatin1(pattern));
}

// The table look of the route, event and radio-message tables: titles on the accent box, rows with a line
// in the accent colour below them, text at the top left of its cell.
PdfTable logbookPdfTable(const LogbookPdfStyles &styles, QList<PdfTable::Column> columns, qreal indent)
{
    PdfTable table;
    table.columns = std::move(columns);
    table.indent = indent;
    table.headerStyle.text = styles.tableHeader;
    table.headerStyle.minHeight = 18.0;
    table.headerStyle.background = styles.accent;
    table.headerStyle.cornerRadius = 2.0;
    table.rowStyle.text = styles.body;
    table.rowStyle.minHeight = 22.0;
    table.rowStyle.bottomLineColor = styles.accent;
    table.rowStyle.bottomLineWidth = 0.5;
    table.cellPadding = QMarginsF(5.0, 5.0, 5.0, 5.0);
    table.cellAlignment = Qt::AlignLeft | Qt::AlignTop;
    // Descriptions and messages may be longer than a page; they continue on the next one.
    table.splitTallRows = true;
    return table;
}

// A box of `size` scaled down to `width` when it is wider, keeping its proportions: the maps are wider than
// the text column of the page.
QSizeF logbookPdfFitWidth(QSizeF size, qreal width)
{
    // Both sides shrink by the same factor and a narrower size comes back unchanged. An A4 page
    // with these margins leaves a text column of about 481.9 points, so a 530 x 265 box becomes
    // about 481.9 x 240.9.
    if (size.width() > width && size.width() > 0.0) {
        size *= width / size.width();
    }
    return size;
}

// The map pictures of a document, decoded: null images for maps that are absent or cannot be decoded.
struct LogbookPdfPictures {
    QImage overview;
    QList<QImage> entryMaps; // in the order of the maps' entries
};

// Decodes the pictures side by side on the worker threads (a long cruise has a hundred of them); a picture
// that cannot be decoded is left out with a warning.
LogbookPdfPictures logbookPdfDecodeMaps(const LogbookPdfMaps &maps)
{
    // The overview goes in first: slot 0 is the overview and slot i the map of entry i - 1. The
    // loop below takes the results apart by the same rule.
    std::vector<std::optional<QByteArray>> encoded{maps.overview.image};
    encoded.insert(encoded.end(), maps.entryMaps.cbegin(), maps.entryMaps.cend());
    // The results keep the order of the input, and the call returns when the last picture is done,
    // so the calling thread waits here.
    const QList<std::optional<QImage>> decoded =
        QtConcurrent::blockingMapped<QList<std::optional<QImage>>>(encoded, [](const std::optional<QByteArray> &bytes) {
            std::optional<QImage> image;
            if (bytes) {
                // An empty image is made to load into, and a failed load removes it again. Bytes
                // without an image therefore mean a failed decode, while no bytes mean that there
                // was no map.
                image.emplace();
                if (!image->loadFromData(*bytes)) {
                    image.reset();
                }
            }
            return image;
        });
    LogbookPdfPictures pictures;
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        // Maps that were never obtained pass without a warning here. Logging waits until the
        // workers have ended, so it runs on the calling thread.
        if (encoded.at(std::size_t(i)) && !decoded.at(i)) {
            AppState::instance().logger().warning(
                QStringLiteral("LogbookPdf - build: a map picture could not be decoded and is left out"));
        }
        // A null image is stored for a missing map too; leaving it out would shift the later maps
        // to the wrong entries.
        const QImage image = decoded.at(i).value_or(QImage());
        if (i == 0) {
            pictures.overview = image;
        } else {
            pictures.entryMaps.append(image);
        }
    }
    return pictures;
}

// ---- Layout ----

// Draws the document: the heading, the overview section and one block per entry.
class LogbookPdfLayout
{
public:
    // Holds references to the document, the content, the maps and the logo, so all of them must
    // outlive the layout. The pictures are decoded here, before anything is drawn.
    LogbookPdfLayout(PdfDocument &document, const LogbookPdf &pdf, const LogbookPdfMaps &maps, const QImage &logo)
        : m_document(document)
        , m_pdf(pdf)
        , m_maps(maps)
        , m_pictures(logbookPdfDecodeMaps(maps))
        , m_logo(logo)
        , m_texts(AppState::instance().texts)
        , m_styles(LogbookPdfStyles::current())
        , m_content(document.contentRect())
    {
    }

    void draw()
    {
        // Sorting entries that are sorted already changes nothing, so this order is the one in
        // which build asked for the maps.
        const QList<LogbookData> entries = LogbookPdf::_sortedEntries(m_pdf.entries);
        drawHeading();
        drawCruiseLine();
        drawTotals(entries);
        drawOverview(entries);
        for (qsizetype i = 0; i < entries.size(); ++i) {
            m_document.advance(10.0);
            // value(i) yields a null image past the end of the list, so an entry without a map is
            // drawn without one.
            drawEntryBlock(entries.at(i), m_pictures.entryMaps.value(i));
        }
    }

private:
    // The height of `text` wrapped to `width`.
    qreal textHeight(const QString &text, const PdfTextStyle &style, qreal width) const
    {
        // At least 1 point wide, because callers subtract gaps and neighbouring columns and could
        // arrive at zero or less.
        return m_document.textSize(text, style, std::max(width, 1.0)).height();
    }

    // Starts one new page at most. A part higher than a whole page is not split here; grid rows
    // and tables continue over pages by their own means.
    void ensureRoom(qreal height)
    {
        if (m_document.remainingHeight() < height) {
            m_document.newPage();
        }
    }

    void fillAccentBox(const QRectF &box)
    {
        // A document that is not drawing has no box painted. The bar's height was planned
        // beforehand, so skipping the box moves nothing below it.
        if (!m_document.drawing()) {
            return;
        }
        QPainter &painter = m_document.painter();
        // Saving and restoring keeps this pen and brush from reaching whatever is painted next.
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_styles.accent);
        painter.drawRoundedRect(box, 2.0, 2.0);
        painter.restore();
    }

    // "Logbook" and the ship at the left, the logo at the right.
    void drawHeading()
    {
        // The width follows from the picture's proportions: 400 x 200 pixels become 100 x 50
        // points. A logo without height takes no room, which also avoids a division by zero.
        const QSizeF logoSize = m_logo.height() > 0 ? QSizeF(kLogbookPdfLogoHeightPt * m_logo.width() / m_logo.height(),
                                                             kLogbookPdfLogoHeightPt)
                                                    : QSizeF(0.0, 0.0);
        const qreal textWidth = std::max(m_content.width() - logoSize.width() - kLogbookPdfColumnGapPt, 1.0);
        const PdfTextStyle titleStyle{2.0 * kLogbookPdfDefaultTextPt, false, Qt::black};
        const PdfTextStyle shipStyle{12.0, false, Qt::black};
        const QString title = m_texts.logbook;
        // A cruise without a ship, or with an unnamed one, gets no ship line, and the title stands
        // alone.
        const QString shipName = m_pdf.cruise.ship ? m_pdf.cruise.ship->name : QString();
        const QString shipLine = shipName.isEmpty() ? QString() : m_texts.shipLogbook + QStringLiteral(": ") + shipName;

        const qreal titleHeight = textHeight(title, titleStyle, textWidth);
        const qreal shipHeight = shipLine.isEmpty() ? 0.0 : textHeight(shipLine, shipStyle, textWidth);
        const qreal textBlock = titleHeight + (shipLine.isEmpty() ? 0.0 : 4.0 + shipHeight);
        const qreal rowHeight = std::max(textBlock, logoSize.height());
        const qreal top = m_document.cursorY();
        // Text and logo share a centre line. A text block of 40 points beside a logo of 50 starts
        // 5 points down, and a block higher than the logo starts at the top.
        const qreal textTop = top + (rowHeight - textBlock) / 2.0;
        m_document.drawText(
            QRectF(m_content.left(), textTop, textWidth, titleHeight), title, titleStyle, Qt::AlignLeft);
        if (!shipLine.isEmpty()) {
            m_document.drawText(QRectF(m_content.left(), textTop + titleHeight + 4.0, textWidth, shipHeight),
                                shipLine,
                                shipStyle,
                                Qt::AlignLeft);
        }
        m_document.drawImage(
            QRectF(QPointF(m_content.right() - logoSize.width(), top + (rowHeight - logoSize.height()) / 2.0),
                   logoSize),
            m_logo);
        m_document.advance(rowHeight + kLogbookPdfHeadingGapPt);
    }

    // The cruise's name at the left, its period at the right.
    void drawCruiseLine()
    {
        const PdfTextStyle nameStyle{12.0, true, Qt::black};
        const PdfTextStyle periodStyle{10.0, false, Qt::black};
        const QString period = LogbookPdf::_periodText(m_pdf.cruise);
        // Capped at half the column, so that a long period cannot squeeze out the cruise's name;
        // beyond that it wraps.
        const qreal periodWidth = period.isEmpty()
                                      ? 0.0
                                      : std::min(m_document.textSize(period, periodStyle, m_content.width()).width(),
                                                 m_content.width() / 2.0);
        const qreal nameWidth = m_content.width() - periodWidth - (period.isEmpty() ? 0.0 : kLogbookPdfColumnGapPt);
        // An empty name counts as no height, and the period alone then sets the height of the row.
        const qreal nameHeight =
            m_pdf.cruise.name.isEmpty() ? 0.0 : textHeight(m_pdf.cruise.name, nameStyle, nameWidth);
        const qreal periodHeight = period.isEmpty() ? 0.0 : textHeight(period, periodStyle, periodWidth);
        const qreal rowHeight = std::max(nameHeight, periodHeight);
        const qreal top = m_document.cursorY();
        m_document.drawText(QRectF(m_content.left(), top, nameWidth, rowHeight),
                            m_pdf.cruise.name,
                            nameStyle,
                            Qt::AlignLeft | Qt::AlignVCenter);
        if (!period.isEmpty()) {
            // A hair wider than measured, so that rounding never wraps the last character.
            m_document.drawText(QRectF(m_content.right() - periodWidth - 1.0, top, periodWidth + 1.0, rowHeight),
                                period,
                                periodStyle,
                                Qt::AlignRight | Qt::AlignVCenter);
        }
        m_document.advance(rowHeight + 10.0);
    }

    // Total distance and, when above 0, the average speed.
    void drawTotals(const QList<LogbookData> &entries)
    {
        const PdfTextStyle style{10.0, true, Qt::black};
        const QString distance = m_texts.totalDistance + QStringLiteral(": ")
                                 + roundedDecimalText(LogbookPdf::_totalDistance(entries), 2) + QStringLiteral(" sm");
        // The average is 0 when no entry has a speed above 0; the speed text then stays empty and
        // is not drawn.
        const double average = LogbookPdf::_averageSpeed(entries);
        const QString speed = average > 0.0 ? m_texts.avgSpeed + QStringLiteral(": ") + roundedDecimalText(average, 2)
                                                  + QStringLiteral(" kn")
                                            : QString();
        // One point more than measured, so that rounding does not wrap the text; never wider than
        // the column.
        const qreal distanceWidth =
            std::min(m_document.textSize(distance, style, m_content.width()).width() + 1.0, m_content.width());
        qreal rowHeight = textHeight(distance, style, distanceWidth);
        const qreal top = m_document.cursorY();
        m_document.drawText(QRectF(m_content.left(), top, distanceWidth, rowHeight), distance, style, Qt::AlignLeft);
        if (!speed.isEmpty()) {
            const qreal left = m_content.left() + distanceWidth + 30.0;
            const qreal width = std::max(m_content.right() - left, 1.0);
            const qreal speedHeight = textHeight(speed, style, width);
            // The speed may wrap in what is left of the row, so the cursor has to move by the
            // higher of the two texts.
            rowHeight = std::max(rowHeight, speedHeight);
            m_document.drawText(QRectF(left, top, width, speedHeight), speed, style, Qt::AlignLeft);
        }
        m_document.advance(rowHeight + 10.0);
    }

    // The overview map and the route table, only when the map was obtained.
    void drawOverview(const QList<LogbookData> &entries)
    {
        const QImage &map = m_pictures.overview;
        // Null stands for a map that was not fetched as well as one that could not be decoded. The
        // table goes with it because its route labels refer to the markers on the map.
        if (map.isNull()) {
            return;
        }
        // The box has the 2:1 shape of the 640 x 320 picture that overviewMap asks for, so the map
        // is not distorted. Changing one size means changing the other.
        const QSizeF size = logbookPdfFitWidth(QSizeF(530.0, 265.0), m_content.width());
        // The map is moved to the next page whole, as a picture cannot continue there.
        ensureRoom(size.height());
        m_document.drawImage(
            QRectF(QPointF(m_content.left() + (m_content.width() - size.width()) / 2.0, m_document.cursorY()), size),
            map);
        m_document.advance(size.height() + 5.0);

        const PdfTable table = logbookPdfTable(m_styles,
                                               {{m_texts.route, 1.0, 40.0},
                                                {m_texts.date, 1.0, 64.0},
                                                {m_texts.logbookName, 2.0},
                                                {m_texts.descriptionLogbook, 3.0}},
                                               0.0);
        QList<QStringList> rows;
        for (const LogbookData &entry : entries) {
            rows.append(LogbookPdf::_overviewRow(m_pdf.cruise, entry, m_maps.overview.routes));
        }
        table.draw(m_document, rows);
        m_document.advance(6.0);
    }

    // ---- The block of one entry ----

    struct TitledTable {
        QString title;
        PdfTable table;
        QList<QStringList> rows;
    };

    // The content of one entry, collected before anything is drawn, so that measuring and drawing
    // work on the same texts and rows.
    struct EntryBlock {
        QString period;
        QString name;
        QImage map;
        QList<QList<LogbookDetail>> gridRows;
        QList<TitledTable> tables;
    };

    // Parts without content stay empty, and drawEntryBlock and blockHeight both pass over them, so
    // an entry with just a time span becomes a bare title bar.
    EntryBlock blockOf(const LogbookData &entry, const QImage &map) const
    {
        EntryBlock block;
        block.period = entryTimeSpanText(entry, m_pdf.cruise, QStringLiteral("dd.MM.yyyy HH:mm"));
        block.name = entry.name;
        block.map = map;
        block.gridRows = LogbookPdf::_keyValueGridRows(LogbookPdf::_details(entry));
        if (!entry.specialEvents.isEmpty()) {
            QList<LogbookSpecialEventsData> events = entry.specialEvents;
            // Sorts a copy, as the entry is read-only here. Events of the same time keep the order
            // in which the entry lists them.
            std::stable_sort(events.begin(), events.end(), [](const auto &a, const auto &b) {
                return a.eventDateTime.dateTime < b.eventDateTime.dateTime;
            });
            // The rows come from _eventRow, whose values must stay in the order of these columns.
            // The indent of 24 points lines the table up with its title and with the map.
            TitledTable eventsTable{m_texts.specialEvents,
                                    logbookPdfTable(m_styles,
                                                    {{m_texts.general, 1.0, 48.0},
                                                     {m_texts.category, 1.0},
                                                     {m_texts.position, 1.0, 80.0},
                                                     {m_texts.logbookName, 3.0}},
                                                    24.0),
                                    {}};
            for (const LogbookSpecialEventsData &event : events) {
                eventsTable.rows.append(LogbookPdf::_eventRow(event));
            }
            block.tables.append(eventsTable);
        }
        if (!entry.radioMessages.isEmpty()) {
            QList<RadioMessage> messages = entry.radioMessages;
            // Compared as points in time, so the order does not depend on the local clock that
            // _radioMessageRow prints.
            std::stable_sort(messages.begin(), messages.end(), [](const auto &a, const auto &b) {
                return a.messageTimeUtc.dateTime < b.messageTimeUtc.dateTime;
            });
            // Six columns, filled by position from _radioMessageRow; a column added or moved here
            // needs the same change there.
            TitledTable radioTable{m_texts.radioMessage,
                                   logbookPdfTable(m_styles,
                                                   {{m_texts.general, 1.0, 48.0},
                                                    {m_texts.category, 1.0},
                                                    {m_texts.type, 1.0},
                                                    {m_texts.direction, 1.0},
                                                    {m_texts.position, 1.0, 80.0},
                                                    {m_texts.logbookName, 3.0}},
                                                   24.0),
                                   {}};
            for (const RadioMessage &message : messages) {
                radioTable.rows.append(LogbookPdf::_radioMessageRow(message));
            }
            block.tables.append(radioTable);
        }
        return block;
    }

    // The title bar: the accent box holding the period and, after 12 points, the name.
    struct TitleBarPlan {
        qreal periodWidth;
        qreal nameWidth;
        qreal height;
    };

    // Takes 6 points off each side, gives the period what it needs and the name the rest. In a
    // column of 481.9 points a period measured at 150 gets 151, and the name gets 469.9 - 151 - 12
    // = 306.9. The extra 8 points of height are 4 above and 4 below the text.
    TitleBarPlan planTitleBar(const EntryBlock &block) const
    {
        const qreal inner = m_content.width() - 12.0;
        const qreal periodWidth =
            std::min(m_document.textSize(block.period, m_styles.titleBar, inner).width() + 1.0, inner);
        const qreal nameWidth = std::max(inner - periodWidth - 12.0, 1.0);
        const qreal height =
            std::max(textHeight(block.period, m_styles.titleBar, periodWidth),
                     block.name.isEmpty() ? 0.0 : textHeight(block.name, m_styles.titleBar, nameWidth));
        return {periodWidth, nameWidth, height + 8.0};
    }

    // Leaves room for the indent of 24 points: 504 x 189 shrinks to about 457.9 x 171.7. The shape
    // is that of the 640 x 240 picture entryMap asks for.
    QSizeF mapSize() const { return logbookPdfFitWidth(QSizeF(504.0, 189.0), m_content.width() - 24.0); }

    // Three equal cells after an indent of 6 points, about 158.6 points each in a column of 481.9.
    // The 3 is the row length that _keyValueGridRows produces.
    qreal gridCellWidth() const { return (m_content.width() - 6.0) / 3.0; }

    qreal gridRowHeight(const QList<LogbookDetail> &row) const
    {
        // The 8 points taken off keep a text apart from the next cell; drawGridRow must wrap at
        // the same width or the heights no longer match.
        const qreal textWidth = std::max(gridCellWidth() - 8.0, 1.0);
        qreal height = 0.0;
        for (const LogbookDetail &cell : row) {
            // Skips the blank cells that fill up the last row; even an empty text might measure a
            // line high.
            if (cell.label.isEmpty() && cell.value.isEmpty()) {
                continue;
            }
            // The highest cell sets the row: 2 points above the label, label and value, and 2
            // points below.
            height = std::max(height,
                              2.0 + textHeight(cell.label, m_styles.detailLabel, textWidth)
                                  + textHeight(cell.value, m_styles.body, textWidth) + 2.0);
        }
        return height;
    }

    // Adds up the gaps that drawTitledTable puts around the title, 4 points above it and 2 below,
    // so the two must be changed together.
    qreal titledTableHeight(const TitledTable &titled) const
    {
        return 4.0 + textHeight(titled.title, m_styles.tableTitle, m_content.width() - 24.0) + 2.0
               + titled.table.height(m_document, titled.rows);
    }

    // Repeats the steps of drawEntryBlock without drawing. A title bar of 20 points, a map of
    // 171.7 and two grid rows of 24 give 20 + 175.7 + 3 + 48 = 246.7. A gap changed in the drawing
    // but not here would make the page decision wrong.
    qreal blockHeight(const EntryBlock &block) const
    {
        qreal height = planTitleBar(block).height;
        if (!block.map.isNull()) {
            height += 4.0 + mapSize().height();
        }
        if (!block.gridRows.isEmpty()) {
            height += 3.0;
            for (const QList<LogbookDetail> &row : block.gridRows) {
                height += gridRowHeight(row);
            }
        }
        for (const TitledTable &titled : block.tables) {
            height += titledTableHeight(titled);
        }
        return height;
    }

    void drawEntryBlock(const LogbookData &entry, const QImage &map)
    {
        const EntryBlock block = blockOf(entry, map);
        // A block that fits on a page is not split: it starts a new page when the rest of this one is too
        // short. A taller one flows over pages part by part.
        try {
            const qreal height = blockHeight(block);
            // A text column on A4 is about 728.5 points high. With 200 points left, a block of 300
            // moves to a new page, while one of 900 starts where it is because no page could hold
            // it.
            if (height <= m_content.height() && height > m_document.remainingHeight()) {
                m_document.newPage();
            }
        } catch (...) {
            // The measure decides nothing but the page to start on, so a failure is logged and the
            // block is drawn from the current position.
            AppState::instance().logger().warning(QStringLiteral("LogbookPdf - block measure: ")
                                                  + errorText(std::current_exception()));
        }

        const TitleBarPlan bar = planTitleBar(block);
        // Still needed after the decision above, since a block higher than a page, or one that
        // could not be measured, may start near the bottom.
        ensureRoom(bar.height);
        // Read after ensureRoom, which may have moved the cursor to a new page.
        const qreal top = m_document.cursorY();
        // The box goes first, as text drawn before it would be covered.
        fillAccentBox(QRectF(m_content.left(), top, m_content.width(), bar.height));
        const qreal textTop = top + 4.0;
        const qreal lineHeight = bar.height - 8.0;
        m_document.drawText(QRectF(m_content.left() + 6.0, textTop, bar.periodWidth, lineHeight),
                            block.period,
                            m_styles.titleBar,
                            Qt::AlignLeft | Qt::AlignTop);
        m_document.drawText(QRectF(m_content.left() + 6.0 + bar.periodWidth + 12.0, textTop, bar.nameWidth, lineHeight),
                            block.name,
                            m_styles.titleBar,
                            Qt::AlignLeft | Qt::AlignTop);
        m_document.advance(bar.height);

        if (!block.map.isNull()) {
            const QSizeF size = mapSize();
            // The gap of 4 points is counted with the map, so that picture and gap stay on one
            // page.
            ensureRoom(4.0 + size.height());
            m_document.drawImage(QRectF(QPointF(m_content.left() + 24.0, m_document.cursorY() + 4.0), size), block.map);
            m_document.advance(4.0 + size.height());
        }

        if (!block.gridRows.isEmpty()) {
            m_document.advance(3.0);
            for (const QList<LogbookDetail> &row : block.gridRows) {
                drawGridRow(row);
            }
        }

        for (const TitledTable &titled : block.tables) {
            drawTitledTable(titled);
        }
    }

    // Draws the cells side by side and page by page. Each cell remembers how much of its value is
    // printed, and the row ends when no cell has anything left. The usual row needs a single pass.
    void drawGridRow(const QList<LogbookDetail> &row)
    {
        const qreal cellWidth = gridCellWidth();
        const qreal textWidth = std::max(cellWidth - 8.0, 1.0);
        QList<qreal> labelHeights;
        QList<qreal> valueHeights;
        qreal firstLine = 0.0;
        for (const LogbookDetail &cell : row) {
            labelHeights.append(textHeight(cell.label, m_styles.detailLabel, textWidth));
            valueHeights.append(textHeight(cell.value, m_styles.body, textWidth));
            // The highest label together with one line of body text, for which a single letter is
            // measured; the least that is worth starting on a page.
            firstLine =
                std::max(firstLine, labelHeights.last() + textHeight(QStringLiteral("X"), m_styles.body, textWidth));
        }
        const qreal height = gridRowHeight(row);
        // A row higher than a page starts where its labels and a line of each value fit, and its values
        // continue on the next pages.
        ensureRoom(height <= m_content.height() ? height : 4.0 + firstLine);
        // Per cell, the points of its value that are printed already, measured from the top of the
        // wrapped text.
        QList<qreal> done(row.size(), 0.0);
        for (bool first = true;; first = false) {
            const qreal top = m_document.cursorY();
            qreal used = 0.0;
            bool finished = true;
            for (qsizetype i = 0; i < row.size(); ++i) {
                const LogbookDetail &cell = row.at(i);
                const qreal left = m_content.left() + 6.0 + i * cellWidth;
                // Labels are printed on the first page of the row; on later pages the values start
                // at the top.
                const qreal labelHeight = first ? labelHeights.at(i) : 0.0;
                if (first) {
                    m_document.drawText(QRectF(left, top + 2.0, textWidth, labelHeight),
                                        cell.label,
                                        m_styles.detailLabel,
                                        Qt::AlignLeft);
                }
                qreal next = done.at(i);
                // A cell whose value is complete draws nothing more while a longer neighbour
                // continues.
                if (done.at(i) < valueHeights.at(i)) {
                    // What the page has left, less the padding of 4 points and the label: 100
                    // points with a label of 9 leave 87. The floor of 1 keeps the box from getting
                    // a negative height.
                    const qreal room = std::max(m_document.remainingHeight() - 4.0 - labelHeight, 1.0);
                    // Continues the value at the offset done and takes the result as the offset
                    // reached. If 80 points of a value 200 high go into a room of 87, the next
                    // page continues at 80.
                    next = m_document.drawTextLines(QRectF(left, top + 2.0 + labelHeight, textWidth, room),
                                                    cell.value,
                                                    m_styles.body,
                                                    Qt::AlignLeft,
                                                    done.at(i));
                }
                // Counts what this page received, not the whole value, so that the cursor ends
                // just below the longest cell.
                used = std::max(used, labelHeight + next - done.at(i));
                // One unfinished cell is enough to send the row to another page.
                finished = finished && next >= valueHeights.at(i);
                done[i] = next;
            }
            if (finished) {
                // Only the last page needs the cursor moved; the others are left through newPage.
                // The 4 points are the padding that gridRowHeight counts.
                m_document.advance(used + 4.0);
                return;
            }
            m_document.newPage();
        }
    }

    void drawTitledTable(const TitledTable &titled)
    {
        const qreal width = m_content.width() - 24.0;
        const qreal titleHeight = textHeight(titled.title, m_styles.tableTitle, width);
        // The title goes with the column titles and the first row.
        ensureRoom(4.0 + titleHeight + 2.0 + titled.table.startHeight(m_document, titled.rows));
        // Spent after the room was checked, so the gap, the title and the start of the table stay
        // together.
        m_document.advance(4.0);
        m_document.drawText(QRectF(m_content.left() + 24.0, m_document.cursorY(), width, titleHeight),
                            titled.title,
                            m_styles.tableTitle,
                            Qt::AlignLeft);
        m_document.advance(titleHeight + 2.0);
        // The table brings its own indent and may run over several pages, as logbookPdfTable lets
        // tall rows split.
        titled.table.draw(m_document, titled.rows);
    }

    PdfDocument &m_document;
    const LogbookPdf &m_pdf;
    const LogbookPdfMaps &m_maps;
    // Decoded once and kept. Copies of a QImage share their pixels, so passing a map on to a block
    // is cheap.
    const LogbookPdfPictures m_pictures;
    const QImage &m_logo;
    const AppTexts &m_texts;
    const LogbookPdfStyles m_styles;
    // Read once, so each page is laid out in the same text column; heights come from the cursor
    // instead.
    const QRectF m_content;
};

// Exactly 0/0 counts as no position. A point on the equator or on the zero meridian alone is still
// a position, since both values must be 0.
bool logbookPdfIsOrigin(double latitude, double longitude)
{
    return latitude == 0.0 && longitude == 0.0;
}

// The last step of both ways to a document: buildNow is given its maps, build fetches them.
QByteArray logbookPdfWrite(const LogbookPdf &pdf, const LogbookPdfMaps &maps, const CrewListPdfAssets &assets)
{
    return writePdf(
        PdfOrientation::portrait,
        [&](QPaintDevice &device) {
            LogbookPdf::paint(device, pdf, maps, assets);
        },
        AppState::instance().texts.logbook);
}

} // namespace

// ---- Maps ----

QString LogbookPdf::_staticMapUrl(const StaticMapRequest &request, int limit)
{
    // Puts together size, marker groups, one path per route and the key. Each route must have a
    // point, as first() and last() are read unchecked; _fetchStaticMapBytes drops the empty ones.
    // `limit` affects the paths alone, so a smaller one shortens the address without losing a
    // marker. With scale=2 a size of 640 x 320 returns 1280 x 640 pixels.
    QString address = request.endpoint + QStringLiteral("?size=640x") + QString::number(request.height)
                      + QStringLiteral("&scale=2&maptype=terrain");
    const auto joined = [](const QList<GeoPosition> &positions) {
        QStringList texts;
        texts.reserve(positions.size());
        for (const GeoPosition &position : positions) {
            texts.append(staticMapPositionText(position));
        }
        return texts.join(QLatin1Char('|'));
    };
    // A label belongs to a whole marker group, so each labelled route needs a group of its own for
    // its start and another for its end.
    if (request.labelled) {
        for (const StaticMapRoute &route : request.routes) {
            address += QStringLiteral("&markers=size:mid|color:0x66BB6A|label:") + route.label + QLatin1Char('|')
                       + staticMapPositionText(route.points.first());
        }
        for (const StaticMapRoute &route : request.routes) {
            address += QStringLiteral("&markers=size:mid|color:0x5C6BC0|label:") + route.label + QLatin1Char('|')
                       + staticMapPositionText(route.points.last());
        }
    } else if (!request.routes.isEmpty()) {
        // Without labels the starts share one look and so do the ends, so two groups serve all the
        // routes and the address stays shorter.
        QList<GeoPosition> starts;
        QList<GeoPosition> ends;
        for (const StaticMapRoute &route : request.routes) {
            starts.append(route.points.first());
            ends.append(route.points.last());
        }
        address += QStringLiteral("&markers=size:tiny|color:0x66BB6A|") + joined(starts);
        address += QStringLiteral("&markers=size:tiny|color:0x5C6BC0|") + joined(ends);
    }
    // A group without positions is left out altogether; the same goes for the radio messages
    // below.
    if (!request.eventPositions.isEmpty()) {
        address += QStringLiteral("&markers=size:tiny|color:0xFFB74D|") + joined(request.eventPositions);
    }
    if (!request.radioPositions.isEmpty()) {
        address += QStringLiteral("&markers=size:tiny|color:0xEF5350|") + joined(request.radioPositions);
    }
    QByteArray paths;
    for (const StaticMapRoute &route : request.routes) {
        // The last two digits of the colour are its opacity, CC or 80 percent, so the map stays
        // visible under the line.
        paths += "&path=color:0x0000FFCC|weight:3|enc:";
        // The thinned points go into the path alone; the markers above were taken from the full
        // route.
        appendEncodedPolyline(paths, downsamplePoints(route.points, limit));
    }
    // An encoded polyline consists of ASCII characters, so reading the bytes as Latin-1 loses
    // nothing.
    return address + QString::fromLatin1(paths) + QStringLiteral("&key=") + request.key;
}

// The arguments are taken by value because a coroutine outlives the call that starts it: they live
// in its frame while the reply is awaited. The result is none without a key or without anything to
// show.
QCoro::Task<std::optional<QByteArray>> LogbookPdf::_fetchStaticMapBytes(QList<GeoPosition> orangeMarkers,
                                                                        int height,
                                                                        QList<GeoPosition> redMarkers,
                                                                        QList<StaticMapRoute> paths,
                                                                        bool labelled,
                                                                        std::chrono::milliseconds timeout)
{
    const QString prefix = QStringLiteral("LogbookPdf - _fetchStaticMapBytes: ");
    const QString key = apiKeyFor(Interfaces::google);
    // Without a key the document is still made, just without maps, which is why this is a warning
    // and not an error.
    if (key.isEmpty()) {
        AppState::instance().logger().warning(prefix + QStringLiteral("Google API key is empty"));
        co_return std::nullopt;
    }
    StaticMapRequest request;
    request.endpoint = staticMapEndpoint();
    request.height = height;
    // Moves the points out of the coroutine's own copy, so the caller's lists stay as they are.
    // Dropping routes without points here is what _staticMapUrl relies on.
    for (StaticMapRoute &path : paths) {
        if (!path.points.isEmpty()) {
            request.routes.append(std::move(path));
        }
    }
    if (request.routes.isEmpty() && orangeMarkers.isEmpty() && redMarkers.isEmpty()) {
        co_return std::nullopt;
    }
    request.eventPositions = std::move(orangeMarkers);
    request.radioPositions = std::move(redMarkers);
    request.labelled = labelled;
    request.key = key;
    // The helper picks the limit of points and has the address composed for it. The callback reads
    // `request` without changing it, so it can be run again with another limit.
    const QString address = staticMapAddressWithinLength([&request](int limit) {
        return _staticMapUrl(request, limit);
    });
    StaticMapFetchOptions options;
    options.logPrefix = prefix;
    options.timeout = timeout;
    options.bodyInWarning = true;
    co_return co_await fetchStaticMapImage(address, options);
}

// Gives the routes their labels in order of their start, one character of kRouteLabels each, and
// returns the labels with the picture so that the table can refer to them. Routes beyond the last
// label appear neither on the map nor in the table.
QCoro::Task<LogbookOverviewMap> LogbookPdf::overviewMap(CruisesData cruise, std::chrono::milliseconds timeout)
{
    QList<RoutePolyline> routes;
    if (cruise.polylineRoutes) {
        for (const RoutePolyline &route : *cruise.polylineRoutes) {
            // Routes without points are dropped before the labels are given out, so none of them
            // uses one up.
            if (!route.points.isEmpty()) {
                routes.append(route);
            }
        }
    }
    // Compares points in time, so start times kept in different time zones sort correctly; routes
    // with the same start keep their order.
    std::stable_sort(routes.begin(), routes.end(), [](const RoutePolyline &a, const RoutePolyline &b) {
        return a.start.toMSecsSinceEpoch() < b.start.toMSecsSinceEpoch();
    });
    LogbookOverviewMap result;
    QList<StaticMapRoute> paths;
    for (qsizetype i = 0; i < routes.size() && i < kRouteLabels.size(); ++i) {
        const RoutePolyline &route = routes.at(i);
        const QString label = kRouteLabels.mid(i, 1);
        paths.append(StaticMapRoute{label, route.positions()});
        // Recorded before the picture is asked for. If no picture comes back, drawOverview leaves
        // the table out despite these routes.
        result.routes.append(LogbookOverviewRoute{route.start, route.end, route.polylineId, label});
    }
    if (!paths.isEmpty()) {
        const QList<GeoPosition> noMarkers;
        result.image = co_await _fetchStaticMapBytes(noMarkers, 320, noMarkers, std::move(paths), true, timeout);
    }
    co_return result;
}

QCoro::Task<std::optional<QByteArray>>
LogbookPdf::entryMap(CruisesData cruise, LogbookData entry, std::chrono::milliseconds timeout)
{
    QList<StaticMapRoute> paths;
    const QList<RoutePolyline> dayRoutes = CruisesData::routesOfDay(cruise, entry.logbookDateTime.dateTime);
    // The index counts routes without points too, so each takes one of the 35 places. Of 40 routes
    // the last 5 are not looked at.
    for (qsizetype i = 0; i < dayRoutes.size() && i < kLogbookPdfMaxMapRoutes; ++i) {
        if (!dayRoutes.at(i).points.isEmpty()) {
            paths.append(StaticMapRoute{QString(), dayRoutes.at(i).positions()});
        }
    }
    QList<GeoPosition> orange;
    for (const LogbookSpecialEventsData &event : entry.specialEvents) {
        // An event without a position would put a marker at 0/0 and widen the map until it shows
        // that point as well.
        if (!logbookPdfIsOrigin(event.latitude, event.longitude)) {
            orange.append(GeoPosition{event.latitude, event.longitude});
        }
    }
    QList<GeoPosition> red;
    for (const RadioMessage &message : entry.radioMessages) {
        if (!logbookPdfIsOrigin(message.latitude, message.longitude)) {
            red.append(GeoPosition{message.latitude, message.longitude});
        }
    }
    // _fetchStaticMapBytes makes the same test, but after it has warned about a missing key.
    // Testing here spares that warning for entries that have nothing to show.
    if (paths.isEmpty() && orange.isEmpty() && red.isEmpty()) {
        co_return std::nullopt;
    }
    co_return co_await _fetchStaticMapBytes(std::move(orange), 240, std::move(red), std::move(paths), false, timeout);
}

// ---- Content ----

QList<LogbookData> LogbookPdf::_sortedEntries(QList<LogbookData> entries)
{
    // QDateTime stops at milliseconds, so the separate microseconds decide between equal times:
    // 250 comes before 700. Entries equal in both keep their order, which makes a second sort
    // harmless.
    std::stable_sort(entries.begin(), entries.end(), [](const LogbookData &a, const LogbookData &b) {
        const QDateTime &left = a.logbookDateTime.dateTime;
        const QDateTime &right = b.logbookDateTime.dateTime;
        return left < right || (left == right && a.logbookDateTime.microseconds < b.logbookDateTime.microseconds);
    });
    return entries;
}

double LogbookPdf::_totalDistance(const QList<LogbookData> &entries)
{
    // An empty list gives 0, which drawTotals prints, unlike an average speed of 0.
    double total = 0.0;
    for (const LogbookData &entry : entries) {
        total += entry.distanceTravelled;
    }
    return total;
}

double LogbookPdf::_averageSpeed(const QList<LogbookData> &entries)
{
    double sum = 0.0;
    int count = 0;
    for (const LogbookData &entry : entries) {
        // Each entry with a speed counts once, whatever its distance or duration: 4, 0 and 6 knots
        // average 5, not 3.33. Not-a-number fails the comparison and is left out as well.
        if (entry.speed > 0.0) {
            sum += entry.speed;
            ++count;
        }
    }
    return count > 0 ? sum / count : 0.0;
}

QString LogbookPdf::_periodText(const CruisesData &cruise)
{
    // An invalid date-time and one in the local year 1900 both count as not set and give an empty
    // text.
    const auto dateText = [](const QDateTime &value) {
        const QDateTime local = value.toLocalTime();
        return !local.isValid() || local.date().year() == 1900 ? QString()
                                                               : local.toString(QStringLiteral("dd.MM.yyyy"));
    };
    QString text = dateText(cruise.cruisesStartDateTime);
    const QString end = dateText(cruise.cruisesEndDateTime);
    // The dash belongs to the end date, so a cruise without an end shows its start alone.
    if (!end.isEmpty()) {
        text += QStringLiteral(" - ") + end;
    }
    return text;
}

QString LogbookPdf::_positionText(double latitude, double longitude)
{
    // The empty text makes _keyValueGridRows drop the position from the grid and leaves the table
    // cell blank.
    if (logbookPdfIsOrigin(latitude, longitude)) {
        return {};
    }
    return roundedDecimalText(latitude, 4) + QStringLiteral("  ") + roundedDecimalText(longitude, 4);
}

QString LogbookPdf::_routeLabelsOfEntry(const CruisesData &cruise,
                                        const LogbookData &entry,
                                        const QList<LogbookOverviewRoute> &overviewRoutes)
{
    // Matches the day's routes to the labelled ones by their id. The labels come out in the order
    // of the overview, so a day with the routes A and C gives "A C"; a route that got no label
    // adds nothing.
    QSet<QString> ids;
    for (const RoutePolyline &route : CruisesData::routesOfDay(cruise, entry.logbookDateTime.dateTime)) {
        ids.insert(route.polylineId);
    }
    QStringList labels;
    for (const LogbookOverviewRoute &route : overviewRoutes) {
        if (ids.contains(route.polylineId)) {
            labels.append(route.label);
        }
    }
    return labels.join(QLatin1Char(' '));
}

QStringList LogbookPdf::_overviewRow(const CruisesData &cruise,
                                     const LogbookData &entry,
                                     const QList<LogbookOverviewRoute> &overviewRoutes)
{
    // Matched by position to the columns in drawOverview: route, date, name, description.
    return {_routeLabelsOfEntry(cruise, entry, overviewRoutes),
            logbookPdfLocalText(entry.logbookDateTime.dateTime, "dd.MM.yyyy"),
            entry.name,
            entry.description};
}

QStringList LogbookPdf::_eventRow(const LogbookSpecialEventsData &event)
{
    QString name = event.title;
    // The description goes below the title in the same cell; without one there is no blank line.
    if (!event.description.isEmpty()) {
        name += QLatin1Char('\n') + event.description;
    }
    // The time stands without its date, which the entry's title bar already shows.
    return {logbookPdfLocalText(event.eventDateTime.dateTime, "HH:mm"),
            LogbookSpecialEventsData::typeLabel(event.eventType, event.customTypeName),
            _positionText(event.latitude, event.longitude),
            name};
}

QStringList LogbookPdf::_radioMessageRow(const RadioMessage &message)
{
    // The three name functions turn the stored values into texts, and a position of 0/0 leaves its
    // cell blank.
    return {logbookPdfLocalText(message.messageTimeUtc.dateTime, "HH:mm"),
            radioMessageCategoryName(message.radioMessageCategory),
            radioMessageTypeName(message.radioMessageType),
            radioMessageDirectionName(message.radioMessageDirection),
            _positionText(message.latitude, message.longitude),
            message.radioMessage};
}

QList<LogbookDetail> LogbookPdf::_details(const LogbookData &entry)
{
    const AppTexts &texts = AppState::instance().texts;
    // A number prints with its unit unless it is exactly 0; not-a-number prints as "NaN".
    const auto number = [](double value, int decimals, const QString &unit) {
        // Tests the value before rounding, so a tiny value that rounds to 0 still prints. 4.256
        // with 2 decimals and " kn" becomes "4.26 kn".
        return value == 0.0 ? QString() : roundedDecimalText(value, decimals) + unit;
    };
    QString runningTime;
    // Not-a-number is unequal to 0 and therefore comes in here; it gets its own text instead of
    // going through formatDecimalHours.
    if (entry.machineRunningTime != 0.0) {
        runningTime = (std::isnan(entry.machineRunningTime) ? QStringLiteral("NaN")
                                                            : formatDecimalHours(entry.machineRunningTime))
                      + QStringLiteral(" h");
    }
    // The order here is the reading order of the grid. Details that are not set stay in the list
    // with an empty value, and _keyValueGridRows removes them.
    return {
        {texts.position, _positionText(entry.latitude, entry.longitude)},
        {texts.courseDeg, number(entry.nauticalCourse, 1, QStringLiteral("°"))},
        {texts.speedKn, number(entry.speed, 2, QStringLiteral(" kn"))},
        {texts.distanceTravelledNm, number(entry.distanceTravelled, 2, QStringLiteral(" sm"))},
        {texts.engineRunningTimeHhMm, runningTime},
        {texts.sailConfiguration, entry.sailConfiguration},
        {texts.fuelPercent, number(entry.fuelInPercent, 0, QStringLiteral("%"))},
        {texts.batterySocPercent, number(entry.batterySoC, 0, QStringLiteral("%"))},
        {texts.engineHoursH, number(entry.engineHours, 1, QStringLiteral(" h"))},
        {texts.generatorHoursH, number(entry.generatorHours, 1, QStringLiteral(" h"))},
        {texts.checks, entry.checks},
        {texts.maintenance, entry.maintenance},
        {texts.watchRhythm, entry.guardRythm},
        {texts.safetyBriefings, entry.securityBriefings},
        {texts.descriptionLogbook, entry.description},
        {texts.remarks, entry.remarks},
    };
}

QList<QList<LogbookDetail>> LogbookPdf::_keyValueGridRows(const QList<LogbookDetail> &details)
{
    QList<QList<LogbookDetail>> rows;
    for (const LogbookDetail &detail : details) {
        // A value of nothing but spaces counts as empty, so it takes no cell and the later details
        // move up.
        if (detail.value.trimmed().isEmpty()) {
            continue;
        }
        // A row is opened when a detail needs it, so no empty row can arise; without any values
        // the grid has no rows at all.
        if (rows.isEmpty() || rows.last().size() == 3) {
            rows.append(QList<LogbookDetail>());
        }
        rows.last().append(detail);
    }
    if (!rows.isEmpty()) {
        // Fills the last row to three cells. With all 16 details set there are 6 rows, the last
        // holding one detail and two blanks.
        while (rows.last().size() < 3) {
            rows.last().append(LogbookDetail());
        }
    }
    return rows;
}

// ---- The document ----

int LogbookPdf::paint(QPaintDevice &device,
                      const LogbookPdf &pdf,
                      const LogbookPdfMaps &maps,
                      const CrewListPdfAssets &assets)
{
    PdfDocument document(device,
                         a4PageSizePt(PdfOrientation::portrait),
                         QMarginsF(kLogbookPdfMarginPt, kLogbookPdfMarginPt, kLogbookPdfMarginPt, kLogbookPdfMarginPt),
                         assets.fontBytes);
    // The layout is a temporary that lives until the end of this statement, and so do the
    // references it holds.
    LogbookPdfLayout(document, pdf, maps, assets.logo).draw();
    // Comes after the last drawing; the page count is then read from the finished document.
    document.finish();
    return document.pageCount();
}

QByteArray LogbookPdf::buildNow(const LogbookPdf &pdf, const LogbookPdfMaps &maps)
{
    // Needs no network, as the caller supplies the maps. Their entryMaps must be in the order of
    // _sortedEntries(pdf.entries); a list that is too short leaves the last entries without a map.
    return logbookPdfWrite(pdf, maps, CrewListPdfAssets::load());
}

QCoro::Task<QByteArray> LogbookPdf::build(LogbookPdf pdf)
{
    // The assets first: without them there is no document, and no map needs to be asked for.
    const CrewListPdfAssets assets = CrewListPdfAssets::load();
    // Fixes the order in which the maps are asked for and collected, which is the order the layout
    // draws in.
    const QList<LogbookData> entries = _sortedEntries(pdf.entries);

    // Every request starts here; the tasks run on the event loop together and are collected in order.
    QCoro::Task<LogbookOverviewMap> overview = overviewMap(pdf.cruise, pdf.mapTimeout);
    std::vector<QCoro::Task<std::optional<QByteArray>>> dayMaps;
    dayMaps.reserve(entries.size());
    for (const LogbookData &entry : entries) {
        dayMaps.push_back(entryMap(pdf.cruise, entry, pdf.mapTimeout));
    }
    LogbookPdfMaps maps;
    for (const auto &dayMap : dayMaps) {
        // Awaited in the order of the entries, so each map lands in its entry's place whichever
        // reply arrives first. A none is appended too, as a gap would shift the maps after it. The
        // requests run together, so the wait is about that of the slowest one.
        maps.entryMaps.append(co_await dayMap);
    }
    // Running since before the entry maps, so collecting it last costs no extra time.
    maps.overview = co_await overview;
    // Decoding and drawing begin when the last request has ended and run through without
    // suspending.
    co_return logbookPdfWrite(pdf, maps, assets);
}

} // namespace velmar
