#pragma once

#include "app/app_brand.h"
#include "cruises/cruises_data.h"
#include "logbook/diary_entries_data.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;

namespace velmar
{

// The brand's name on a shared post: "Velmar", or "Tide & Wright" for the second brand.
[[nodiscard]] QString diaryBrandLabel(AppBrand brand);

// The brand's hashtag word: its label in lower case with everything but a–z and 0–9 left out ("velmar",
// "tidewright").
[[nodiscard]] QString diaryBrandTag(AppBrand brand);

// The caption that goes with a shared diary entry, lines joined by "\n":
// the title; after an empty line the text; after an empty line the facts ("📍 place · date", "📍 place" or
// "📅 date", then "🌬 weather" and "⚓ miles" joined by "  ·  "); after an empty line the hashtags, which end
// every caption. Parts that are empty are left out together with their empty line.
[[nodiscard]] QString diaryShareCaption(const DiaryEntriesData &entry, AppBrand brand);

// The cells of the first min(count, 4) pictures in `area`, `gap` apart: one fills the area; two side by side;
// three as a large cell on the left, twice as wide as the column on the right that holds the other two one
// above the other; four in two rows of two. Empty for no picture.
[[nodiscard]] QList<QRectF> diaryPictureMosaic(int count, const QRectF &area, qreal gap);

// The name of the card's file for an entry: "diary_" + id + ".png", only for an id of UUID form
// (8-4-4-4-12 hexadecimal digits), so that an id can never lead the file out of its folder.
[[nodiscard]] std::optional<QString> diaryShareFileName(const QString &entryId);

// What the share card shows of an entry.
struct DiaryShareCardContent {
    QList<QImage> images; // decoded pictures, at most four are shown
    QString heading;      // the title, else the place name, else "(untitled)"
    QString placeLine;    // place name and date joined by " · "; empty: no place line
    QString weatherLine;  // empty: no weather
    QString milesText;    // one decimal and " sm"; empty for no miles
    QString text;         // the diary text, shown whole
    QString badgeName;    // the ship's name, else the cruise's name
    QString brandLabel;

    // The content for `entry` of `cruise`, with the texts of the app state's language and its brand.
    [[nodiscard]] static DiaryShareCardContent
    of(const CruisesData &cruise, const DiaryEntriesData &entry, QList<QImage> images);
};

// The card of a shared diary entry, laid out once at 360 logical pixels wide (its height follows the
// content) and painted by one routine for the on-screen preview and for the picture file: white, the picture
// mosaic (360 × 250) on top, then heading, place line, weather and miles, the text, and a badge with the ship
// and the brand. The badge takes the colour set's card and text colours when it is painted.
class DiaryShareCard
{
public:
    static constexpr qreal kWidth = 360.0;
    static constexpr qreal kPictureHeight = 250.0;
    static constexpr qreal kPictureGap = 2.0;
    // The pixel ratio of the shared picture: 1080 pixels wide.
    static constexpr qreal kSharePixelRatio = 3.0;

    explicit DiaryShareCard(DiaryShareCardContent content);

    [[nodiscard]] const DiaryShareCardContent &content() const { return m_content; }

    [[nodiscard]] qreal height() const { return m_height; }

    // The picture cells, in the card's coordinates; empty without pictures.
    [[nodiscard]] const QList<QRectF> &pictureCells() const { return m_cells; }

    // The lines of the heading and of the place line as laid out (the last one elided when cut).
    [[nodiscard]] QStringList headingLines() const;
    [[nodiscard]] QStringList placeLines() const;
    [[nodiscard]] QStringList badgeNameLines() const;

    // Paints the card with its top-left corner at the painter's origin, in logical pixels.
    void paint(QPainter &painter) const;

    // The card as an image at `pixelRatio`: ceil(360 × ratio) pixels wide and ceil(height × ratio) high.
    [[nodiscard]] QImage render(qreal pixelRatio) const;

private:
    // Where a colour comes from: fixed, or the colour set's text colour (as is, or darkened by 0.05) read
    // when painted, so that the badge follows a theme switch.
    enum class Ink { fixed, text, textDarker };

    struct TextBlock {
        QFont font;
        QColor color;
        Ink ink = Ink::fixed;
        QStringList lines;
        QRectF rect;
        qreal lineHeight = 0.0;
    };

    struct Glyph {
        QString icon; // Material icon name
        QRectF rect;
        QColor color;
        Ink ink = Ink::fixed;
    };

    void layOut();
    static QColor inkColor(Ink ink, const QColor &fixed);
    static void paintText(QPainter &painter, const TextBlock &block);
    static void paintGlyph(QPainter &painter, const Glyph &glyph);

    DiaryShareCardContent m_content;
    qreal m_height = 0.0;
    QList<QRectF> m_cells;
    QList<TextBlock> m_texts;
    QList<Glyph> m_glyphs;
    QRectF m_badge;
    int m_headingBlock = -1;
    int m_placeBlock = -1;
    int m_badgeNameBlock = -1;
};

} // namespace velmar
