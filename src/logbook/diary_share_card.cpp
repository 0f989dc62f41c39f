/*
 * Turns a diary entry into what is shared of it: a caption, a file name and a card picture.
 * DiaryShareCardContent::of() gathers the card's texts, and the card's constructor lays them out
 * once into picture cells, icons, text blocks and a total height, all in logical pixels. paint()
 * only draws that stored layout, and render() paints it into an image at a chosen scale. Theme
 * colours are looked up while painting, whereas texts and line breaks stay as they were when the
 * card was made.
 */
#include "logbook/diary_share_card.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "logbook/diary_values.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

#include <cmath>

namespace velmar
{
namespace
{

// Inside the card, in logical pixels.
constexpr qreal kShareSide = 16.0;
constexpr qreal kShareTop = 12.0;
constexpr qreal kShareBottom = 10.0;
constexpr qreal kShareIcon = 14.0;
constexpr qreal kShareIconGap = 3.0;
constexpr qreal kShareBadgeIcon = 16.0;
constexpr qreal kShareBadgeRadius = 8.0;
constexpr qreal kShareBadgePadX = 10.0;
constexpr qreal kShareBadgePadY = 6.0;
constexpr qreal kShareBadgeLabelGap = 8.0;
// A factor of the body font's pixel size, not a length: 13 * 1.3 gives 16.9 logical pixels per
// line.
constexpr qreal kShareBodyLineHeight = 1.3;

const QColor kShareHeadingColor(0x1A, 0x1A, 0x1A);
const QColor kShareMutedColor(0x77, 0x77, 0x77);
const QColor kShareBodyColor(0x33, 0x33, 0x33);

// The size is set in pixels rather than points, so the layout does not depend on the screen's
// resolution.
QFont shareCardFont(int pixelSize, bool bold)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    // The layout is made once and painted at several scales; unhinted glyphs keep their widths at each.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// `text` broken into lines of at most `width`; with `maxLines` > 0 at most that many, the last one elided
// when text is left over. Line breaks of the text are kept.
QStringList shareCardLines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    if (text.isEmpty()) {
        return {};
    }
    QString laid = text;
    // QTextLayout breaks a line at the line separator but not at a newline. One character replaces
    // one, so positions in `laid` still match those in `text`.
    laid.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    const QFontMetricsF metrics(font);
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width must be set before textLength() is read, because this call decides how much
        // text the line takes.
        line.setLineWidth(width);
        // The last permitted line takes all the text that is left, not just its own share, so that
        // the elision shows that something is missing. Remaining breaks become spaces: "A\nB\nC"
        // with two lines gives "A" and "B C", which is elided only if it is too wide.
        if (maxLines > 0 && lines.size() == maxLines - 1) {
            const QString rest = laid.mid(line.textStart()).replace(QChar::LineSeparator, u' ').trimmed();
            lines << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        QString shown = laid.mid(line.textStart(), line.textLength());
        // A laid-out line includes the spaces and the separator at its end. An empty line is kept
        // as an empty string, so blank lines of the text still take up height.
        while (!shown.isEmpty() && (shown.back() == QChar::LineSeparator || shown.back().isSpace())) {
            shown.chop(1);
        }
        lines << shown;
    }
    layout.endLayout();
    return lines;
}

// The icon font's character for `name` as a string, or an empty string for an unknown name, which
// paintGlyph() takes as nothing to draw. Going through UCS-4 also covers code points above U+FFFF,
// which need two QChars.
QString iconText(const QString &name)
{
    const std::optional<char32_t> codePoint = materialIconCodePoint(name);
    if (!codePoint) {
        return {};
    }
    const char32_t point = *codePoint;
    return QString::fromUcs4(&point, 1);
}

} // namespace

QString diaryBrandLabel(AppBrand brand)
{
    switch (brand) {
    case AppBrand::velmar:
        return QStringLiteral("Velmar");
    case AppBrand::tidewright:
        return QStringLiteral("Tide & Wright");
    }
    return QStringLiteral("Velmar");
}

// Drops everything but a-z and 0-9 from the lower-case label, because a space or a sign would end
// the hashtag early.
QString diaryBrandTag(AppBrand brand)
{
    QString tag;
    for (const QChar c : diaryBrandLabel(brand).toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            tag += c;
        }
    }
    return tag;
}

// Collects the caption as lines in the order title, text, facts, hashtags. The hashtags are added
// for every entry, so the caption is not empty even when the entry is.
QString diaryShareCaption(const DiaryEntriesData &entry, AppBrand brand)
{
    QStringList lines;
    // Puts an empty line before a paragraph only when something precedes it, and skips empty
    // paragraphs. A missing title or text therefore leaves neither a leading blank line nor two in
    // a row.
    const auto addParagraph = [&lines](const QStringList &paragraph) {
        if (paragraph.isEmpty()) {
            return;
        }
        if (!lines.isEmpty()) {
            lines << QString();
        }
        lines << paragraph;
    };
    if (!entry.title.isEmpty()) {
        lines << entry.title;
    }
    if (!entry.text.isEmpty()) {
        addParagraph({entry.text});
    }

    // Place and date share one line when both exist; the date gets a sign of its own only when it
    // stands alone. Weather and miles form a second line, and miles of zero or less are left out.
    QStringList facts;
    const QString date = diaryDateText(entry.entryDate);
    if (!entry.placeName.isEmpty() && !date.isEmpty()) {
        facts << QStringLiteral("📍 ") + entry.placeName + QStringLiteral(" · ") + date;
    } else if (!entry.placeName.isEmpty()) {
        facts << QStringLiteral("📍 ") + entry.placeName;
    } else if (!date.isEmpty()) {
        facts << QStringLiteral("📅 ") + date;
    }
    QStringList conditions;
    const QString weather = diaryWeatherLine(entry);
    if (!weather.isEmpty()) {
        conditions << QStringLiteral("🌬 ") + weather;
    }
    if (entry.milesOfDay > 0) {
        conditions << QStringLiteral("⚓ ") + diaryMilesText(entry.milesOfDay, 1);
    }
    if (!conditions.isEmpty()) {
        facts << conditions.join(QStringLiteral("  ·  "));
    }
    addParagraph(facts);

    addParagraph({QStringLiteral("#sailing #segeln #törn #") + diaryBrandTag(brand) + QStringLiteral(" #sailinglife")});
    return lines.join(u'\n').trimmed();
}

// Splits `area` into one cell per picture, for at most four pictures; a count of zero or less
// gives no cells. The cells follow the order of the pictures, which paint() relies on when it
// pairs them by index.
QList<QRectF> diaryPictureMosaic(int count, const QRectF &area, qreal gap)
{
    const qreal x = area.x();
    const qreal y = area.y();
    const qreal w = area.width();
    const qreal h = area.height();
    const qreal halfW = (w - gap) / 2;
    const qreal halfH = (h - gap) / 2;
    switch (std::min(count, 4)) {
    case 1:
        return {area};
    case 2:
        return {QRectF(x, y, halfW, h), QRectF(x + halfW + gap, y, halfW, h)};
    case 3: {
        // The first picture gets two thirds of the width left after the gap. For a width of 400
        // and a gap of 4 that is 264; the right column then starts at 268 and is 132 wide, ending
        // exactly at 400.
        const qreal large = (w - gap) * 2 / 3;
        const qreal rightX = x + large + gap;
        const qreal rightW = w - large - gap;
        return {
            QRectF(x, y, large, h), QRectF(rightX, y, rightW, halfH), QRectF(rightX, y + halfH + gap, rightW, halfH)};
    }
    case 4:
        return {QRectF(x, y, halfW, halfH),
                QRectF(x + halfW + gap, y, halfW, halfH),
                QRectF(x, y + halfH + gap, halfW, halfH),
                QRectF(x + halfW + gap, y + halfH + gap, halfW, halfH)};
    default:
        return {};
    }
}

// The id becomes part of a file name, so it has to look like a UUID. An empty id or one with a
// path separator gives no name, and the caller must handle that case.
std::optional<QString> diaryShareFileName(const QString &entryId)
{
    static const QRegularExpression uuidForm(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!uuidForm.match(entryId).hasMatch()) {
        return std::nullopt;
    }
    return QStringLiteral("diary_") + entryId + QStringLiteral(".png");
}

// Takes the texts in the app's current language and with the current brand; a later change of
// either needs new content. Parts the entry lacks stay empty, and layOut() leaves them out
// together with their spacing.
DiaryShareCardContent
DiaryShareCardContent::of(const CruisesData &cruise, const DiaryEntriesData &entry, QList<QImage> images)
{
    const AppState &state = AppState::instance();
    DiaryShareCardContent content;
    content.images = std::move(images);
    content.heading = diaryHeading(entry, state.texts.untitled);
    QStringList place;
    if (!entry.placeName.isEmpty()) {
        place << entry.placeName;
    }
    if (const QString date = diaryDateText(entry.entryDate); !date.isEmpty()) {
        place << date;
    }
    content.placeLine = place.join(QStringLiteral(" · "));
    content.weatherLine = diaryWeatherLine(entry);
    if (entry.milesOfDay > 0) {
        content.milesText = diaryMilesText(entry.milesOfDay, 1);
    }
    content.text = entry.text;
    // The ship's name comes first; the cruise's name stands in when there is no ship or its name
    // is empty.
    content.badgeName = cruise.ship && !cruise.ship->name.isEmpty() ? cruise.ship->name : cruise.name;
    content.brandLabel = diaryBrandLabel(state.brand.value_or(AppBrand::velmar));
    return content;
}

DiaryShareCard::DiaryShareCard(DiaryShareCardContent content)
    : m_content(std::move(content))
{
    layOut();
}

// Moves `y` down the card section by section and stores where each one goes. It appends to the
// lists of blocks and icons, so it must run only once per card; a second run would double them.
void DiaryShareCard::layOut()
{
    qreal y = 0;
    if (!m_content.images.isEmpty()) {
        // The pictures start at the card's top edge and use its full width, without the side
        // margins. Without pictures the heading moves up to the top margin.
        m_cells = diaryPictureMosaic(int(m_content.images.size()), QRectF(0, 0, kWidth, kPictureHeight), kPictureGap);
        y = kPictureHeight;
    }
    const qreal left = kShareSide;
    const qreal inner = kWidth - 2 * kShareSide;
    y += kShareTop;

    // Returns the block's index, which stays valid while the list grows, unlike a pointer into it.
    // The indices of heading, place and badge name are kept for the accessors below.
    const auto addBlock = [this](TextBlock block) {
        m_texts.append(std::move(block));
        return int(m_texts.size()) - 1;
    };

    {
        TextBlock heading;
        heading.font = shareCardFont(20, true);
        heading.color = kShareHeadingColor;
        heading.lineHeight = QFontMetricsF(heading.font).height();
        heading.lines = shareCardLines(m_content.heading, heading.font, inner, 4);
        heading.rect = QRectF(left, y, inner, heading.lineHeight * heading.lines.size());
        y = heading.rect.bottom();
        m_headingBlock = addBlock(std::move(heading));
    }

    const QFont small = shareCardFont(12, false);
    const QFontMetricsF smallMetrics(small);
    const qreal textLeft = left + kShareIcon + kShareIconGap;
    if (!m_content.placeLine.isEmpty()) {
        y += 4;
        TextBlock place;
        place.font = small;
        place.color = kShareMutedColor;
        place.lineHeight = smallMetrics.height();
        place.lines = shareCardLines(m_content.placeLine, small, left + inner - textLeft, 2);
        // The row is as high as the taller of icon and text, and both are centred in it. Two text
        // lines of 15 make a row of 30, with the icon 8 below its top.
        const qreal rowHeight = std::max(kShareIcon, place.lineHeight * place.lines.size());
        place.rect = QRectF(textLeft,
                            y + (rowHeight - place.lineHeight * place.lines.size()) / 2,
                            left + inner - textLeft,
                            place.lineHeight * place.lines.size());
        m_glyphs.append({QStringLiteral("place"),
                         QRectF(left, y + (rowHeight - kShareIcon) / 2, kShareIcon, kShareIcon),
                         kShareMutedColor,
                         Ink::fixed});
        m_placeBlock = addBlock(std::move(place));
        y += rowHeight;
    }

    if (!m_content.weatherLine.isEmpty() || !m_content.milesText.isEmpty()) {
        y += 3;
        const qreal rowHeight = std::max(kShareIcon, smallMetrics.height());
        const qreal iconTop = y + (rowHeight - kShareIcon) / 2;
        const qreal textTop = y + (rowHeight - smallMetrics.height()) / 2;
        // Measured before the weather is placed, because the miles are not shortened and the
        // weather has to make room for them. A miles text 40 wide needs 14 + 3 + 40 = 57, so the
        // weather gives up 67 with the space between them. Zero means that there are no miles.
        const qreal milesWidth = m_content.milesText.isEmpty()
                                     ? 0.0
                                     : kShareIcon + kShareIconGap + smallMetrics.horizontalAdvance(m_content.milesText);
        qreal x = left;
        if (!m_content.weatherLine.isEmpty()) {
            m_glyphs.append(
                {QStringLiteral("air"), QRectF(x, iconTop, kShareIcon, kShareIcon), kShareMutedColor, Ink::fixed});
            x += kShareIcon + kShareIconGap;
            const qreal room = left + inner - x - (milesWidth > 0 ? milesWidth + 10 : 0.0);
            TextBlock weather;
            weather.font = small;
            weather.color = kShareMutedColor;
            weather.lineHeight = smallMetrics.height();
            weather.lines = QStringList{smallMetrics.elidedText(m_content.weatherLine, Qt::ElideRight, room)};
            // The width of the text after eliding, so the miles follow directly behind the weather
            // instead of standing at the right margin.
            const qreal width = smallMetrics.horizontalAdvance(weather.lines.first());
            weather.rect = QRectF(x, textTop, width, weather.lineHeight);
            addBlock(std::move(weather));
            x += width;
            if (milesWidth > 0) {
                x += 10;
            }
        }
        if (milesWidth > 0) {
            m_glyphs.append({QStringLiteral("straighten"),
                             QRectF(x, iconTop, kShareIcon, kShareIcon),
                             kShareMutedColor,
                             Ink::fixed});
            x += kShareIcon + kShareIconGap;
            TextBlock miles;
            miles.font = small;
            miles.color = kShareMutedColor;
            miles.lineHeight = smallMetrics.height();
            miles.lines = QStringList{m_content.milesText};
            miles.rect = QRectF(x, textTop, left + inner - x, miles.lineHeight);
            addBlock(std::move(miles));
        }
        y += rowHeight;
    }

    if (!m_content.text.isEmpty()) {
        y += 8;
        TextBlock body;
        body.font = shareCardFont(13, false);
        body.color = kShareBodyColor;
        body.lineHeight = 13 * kShareBodyLineHeight;
        // Zero sets no limit on the lines: the whole text is shown and the card grows with it.
        body.lines = shareCardLines(m_content.text, body.font, inner, 0);
        body.rect = QRectF(left, y, inner, body.lineHeight * body.lines.size());
        y = body.rect.bottom();
        addBlock(std::move(body));
    }

    y += 8;
    {
        const QFont nameFont = shareCardFont(12, true);
        const QFont labelFont = shareCardFont(11, false);
        const QFontMetricsF nameMetrics(nameFont);
        const QFontMetricsF labelMetrics(labelFont);
        // The brand label is measured first and stands at the right; the ship or cruise name gets
        // the width that remains, in up to two lines.
        const qreal labelWidth = labelMetrics.horizontalAdvance(m_content.brandLabel);
        const qreal nameLeft = left + kShareBadgePadX + kShareBadgeIcon + 6;
        const qreal labelLeft = left + inner - kShareBadgePadX - labelWidth;
        // Keeps the width positive for the line breaking when a wide label leaves no room.
        const qreal nameWidth = std::max(1.0, labelLeft - kShareBadgeLabelGap - nameLeft);
        TextBlock name;
        name.font = nameFont;
        name.ink = Ink::text;
        name.lineHeight = nameMetrics.height();
        name.lines = shareCardLines(m_content.badgeName, nameFont, nameWidth, 2);
        const qreal nameHeight = name.lineHeight * name.lines.size();
        // The tallest of icon, name and label sets the badge's height. A name of two lines of 15
        // gives 30, and 42 with the padding above and below.
        const qreal rowHeight = std::max({kShareBadgeIcon, nameHeight, labelMetrics.height()});
        const qreal rowTop = y + kShareBadgePadY;
        m_badge = QRectF(left, y, inner, rowHeight + 2 * kShareBadgePadY);
        m_glyphs.append(
            {QStringLiteral("sailing"),
             QRectF(
                 left + kShareBadgePadX, rowTop + (rowHeight - kShareBadgeIcon) / 2, kShareBadgeIcon, kShareBadgeIcon),
             QColor(),
             Ink::text});
        name.rect = QRectF(nameLeft, rowTop + (rowHeight - nameHeight) / 2, nameWidth, nameHeight);
        m_badgeNameBlock = addBlock(std::move(name));
        TextBlock label;
        label.font = labelFont;
        label.lineHeight = labelMetrics.height();
        label.lines = QStringList{m_content.brandLabel};
        label.rect = QRectF(labelLeft, rowTop + (rowHeight - label.lineHeight) / 2, labelWidth, label.lineHeight);
        label.ink = Ink::textDarker;
        addBlock(std::move(label));
        y = m_badge.bottom();
    }
    m_height = y + kShareBottom;
}

QStringList DiaryShareCard::headingLines() const
{
    return m_headingBlock < 0 ? QStringList() : m_texts.at(m_headingBlock).lines;
}

// No lines when the place line was empty, since layOut() then adds no block for it.
QStringList DiaryShareCard::placeLines() const
{
    return m_placeBlock < 0 ? QStringList() : m_texts.at(m_placeBlock).lines;
}

QStringList DiaryShareCard::badgeNameLines() const
{
    return m_badgeNameBlock < 0 ? QStringList() : m_texts.at(m_badgeNameBlock).lines;
}

// Resolved at each painting rather than stored in the layout, so a card drawn again after a theme
// change shows the new colours. `fixed` matters only for Ink::fixed, which is why the badge's
// blocks and icon carry no colour of their own.
QColor DiaryShareCard::inkColor(Ink ink, const QColor &fixed)
{
    switch (ink) {
    case Ink::fixed:
        return fixed;
    case Ink::text:
        return themeTextColor();
    case Ink::textDarker:
        return darkenColor(themeTextColor(), 0.05);
    }
    return fixed;
}

void DiaryShareCard::paintText(QPainter &painter, const TextBlock &block)
{
    painter.setFont(block.font);
    painter.setPen(inkColor(block.ink, block.color));
    const QFontMetricsF metrics(block.font);
    // drawText() with a point expects the baseline. The spare line height is split above and below
    // the text: a line height of 16.9 with a font height of 15 and an ascent of 12 puts the
    // baseline at 0.95 + 12 = 12.95.
    const qreal offset = (block.lineHeight - metrics.height()) / 2 + metrics.ascent();
    for (int i = 0; i < block.lines.size(); ++i) {
        painter.drawText(QPointF(block.rect.left(), block.rect.top() + i * block.lineHeight + offset),
                         block.lines.at(i));
    }
}

// Draws nothing when the icon font or the icon is missing; the space reserved by layOut() stays
// blank and the text beside it does not move.
void DiaryShareCard::paintGlyph(QPainter &painter, const Glyph &glyph)
{
    const QString text = iconText(glyph.icon);
    if (text.isEmpty() || materialIconFontFamily().isEmpty()) {
        return;
    }
    QFont font(materialIconFontFamily());
    font.setPixelSize(int(std::lround(glyph.rect.height())));
    painter.setFont(font);
    painter.setPen(inkColor(glyph.ink, glyph.color));
    painter.drawText(glyph.rect, Qt::AlignCenter, text);
}

// Draws with the card's top left corner at the painter's origin and restores the painter's state
// at the end. The order matters: the badge's surface has to come before the icons and texts that
// lie on it.
void DiaryShareCard::paint(QPainter &painter) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(QRectF(0, 0, kWidth, m_height), Qt::white);

    // Runs over the cells, not the images, because there are at most four cells; further images
    // are not drawn.
    for (int i = 0; i < m_cells.size(); ++i) {
        const QImage &image = m_content.images.at(i);
        const QRectF cell = m_cells.at(i);
        // An image that is null keeps its cell, which stays white, so the others do not change
        // places.
        if (image.isNull()) {
            continue;
        }
        // Cover the cell: scaled to fill it, centred, cut at its edges.
        const QSizeF size = image.deviceIndependentSize().scaled(cell.size(), Qt::KeepAspectRatioByExpanding);
        // An image of 300 x 200 for a cell of 100 x 100 has been scaled to 150 x 100 here; once
        // centred, it loses 25 on the left and on the right.
        QRectF target(QPointF(), size);
        target.moveCenter(cell.center());
        // The clip applies to this picture alone; without the restore it would also cut whatever
        // is drawn next.
        painter.save();
        painter.setClipRect(cell);
        painter.drawImage(target, image);
        painter.restore();
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(themeSurfaceColor());
    painter.drawRoundedRect(m_badge, kShareBadgeRadius, kShareBadgeRadius);

    for (const Glyph &glyph : m_glyphs) {
        paintGlyph(painter, glyph);
    }
    for (const TextBlock &block : m_texts) {
        paintText(painter, block);
    }
    painter.restore();
}

// Rounds the size up so that a fractional height is not cut off: 250.3 at a ratio of 2 gives 501
// pixel rows.
QImage DiaryShareCard::render(qreal pixelRatio) const
{
    QImage image(QSize(int(std::ceil(kWidth * pixelRatio)), int(std::ceil(m_height * pixelRatio))),
                 QImage::Format_RGB32);
    // Lets the painter work in logical pixels, so paint() needs no scaling of its own. It must be
    // set before the painter is opened on the image.
    image.setDevicePixelRatio(pixelRatio);
    // A new QImage holds undefined pixels, and the card's own background may cover the rounded-up
    // last row or column only in part.
    image.fill(Qt::white);
    QPainter painter(&image);
    paint(painter);
    painter.end();
    return image;
}

} // namespace velmar
