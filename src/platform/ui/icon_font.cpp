/*
 * Turns icon names into code points and draws those code points as icons or pixmaps from a font.
 * Two compile-time tables of names and code points are searched by lookup; glyphIcon joins the
 * code point found there with a registered font family and wraps both in a GlyphIconEngine, which
 * paints the glyph whenever the icon is drawn. The family names live in one shared FontFamilies
 * object and start empty, so a family has to be set before icons can be made from its table, while
 * code point and name queries work without one.
 */
#include "platform/ui/icon_font.h"

#include <QColor>
#include <QDebug>
#include <QFont>
#include <QIconEngine>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmar
{
namespace
{

#include "platform/ui/icon_table_material.inc"
#include "platform/ui/icon_table_mdi.inc"

// Longest name a lookup accepts; the static_asserts below keep it above every name in the tables.
constexpr std::size_t kMaxNameLength = 64;

// The generated tables hold one blob of names, each followed by a space. These offsets (one per name plus
// the end) give random access for the binary search; they are computed by the compiler from the blob.
template <int Count, std::size_t Size>
constexpr std::array<std::uint32_t, Count + 1> nameOffsets(const char (&names)[Size])
{
    // Each entry is the start of a name. The blob "ab cde " with two names gives 0, 3 and 7; the
    // last entry is the end, so a name's length can be taken from two neighbours.
    std::array<std::uint32_t, Count + 1> offsets{};
    std::size_t at = 0;
    for (int i = 0; i < Count; ++i) {
        offsets[i] = static_cast<std::uint32_t>(at);
        // Size counts the terminating NUL, so the scan stops one short of it.
        while (at < Size - 1 && names[at] != ' ') {
            ++at;
        }
        ++at;
    }
    offsets[Count] = static_cast<std::uint32_t>(at);
    return offsets;
}

template <std::size_t N>
constexpr std::size_t longestName(const std::array<std::uint32_t, N> &offsets)
{
    std::size_t longest = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        longest = std::max<std::size_t>(longest, offsets[i + 1] - offsets[i] - 1);
    }
    return longest;
}

constexpr auto kMdiOffsets = nameOffsets<kMdiIconCount>(kMdiIconNames);
constexpr auto kMaterialOffsets = nameOffsets<kMaterialIconCount>(kMaterialIconNames);
// The blob ends exactly after the last name: as many names as code points.
static_assert(kMdiOffsets.back() == sizeof(kMdiIconNames) - 1);
static_assert(kMaterialOffsets.back() == sizeof(kMaterialIconNames) - 1);
static_assert(longestName(kMdiOffsets) <= kMaxNameLength);
static_assert(longestName(kMaterialOffsets) <= kMaxNameLength);

// Read-only view of one generated table. offsets has count + 1 entries, and the names must be in
// ascending byte order or the binary search in lookup misses some of them.
struct IconTable {
    const char *names;
    const std::uint32_t *offsets;
    const char32_t *codePoints;
    int count;

    [[nodiscard]] std::string_view name(int index) const
    {
        return {names + offsets[index], offsets[index + 1] - offsets[index] - 1};
    }
};

constexpr IconTable kMdiTable{kMdiIconNames, kMdiOffsets.data(), kMdiIconCodePoints, kMdiIconCount};
constexpr IconTable kMaterialTable{
    kMaterialIconNames, kMaterialOffsets.data(), kMaterialIconCodePoints, kMaterialIconCount};

// Copies the name into a stack buffer as plain bytes, then searches for the first table name not
// less than it and accepts that one only if it is equal. The match is case-sensitive.
std::optional<char32_t> lookup(const IconTable &table, QStringView name)
{
    // Table names are printable ASCII without spaces; anything else cannot match.
    if (name.isEmpty() || static_cast<std::size_t>(name.size()) > kMaxNameLength) {
        return std::nullopt;
    }
    std::array<char, kMaxNameLength> buffer{};
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        // Checked before the narrowing cast, which would otherwise fold U+0161 to 0x61 and let it
        // pass for the letter a.
        if (c <= u' ' || c >= 0x7f) {
            return std::nullopt;
        }
        buffer[static_cast<std::size_t>(i)] = static_cast<char>(c);
    }
    const std::string_view key(buffer.data(), static_cast<std::size_t>(name.size()));

    int low = 0;
    int high = table.count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (table.name(middle) < key) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    // low equals count when the key sorts after every name; testing that first keeps name() from
    // reading past the offsets.
    if (low < table.count && table.name(low) == key) {
        return table.codePoints[low];
    }
    return std::nullopt;
}

QStringList allNames(const IconTable &table)
{
    QStringList names;
    names.reserve(table.count);
    for (int i = 0; i < table.count; ++i) {
        const std::string_view name = table.name(i);
        names.append(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    }
    return names;
}

struct FontFamilies {
    QString mdi;
    QString material;
};

FontFamilies &fontFamilies()
{
    static FontFamilies families;
    return families;
}

// Opacity of disabled content in Material Design.
constexpr float kDisabledOpacity = 0.38f;

// Draws one glyph of an icon font, centred, at the size of the requested rectangle, so the icon stays
// sharp at every size and device pixel ratio.
class GlyphIconEngine final : public QIconEngine
{
public:
    // The family is copied into the engine, so setting another family later changes new icons and
    // leaves existing ones as they are.
    GlyphIconEngine(QString family, char32_t codePoint, QColor color, int naturalSize)
        : m_family(std::move(family))
        , m_codePoint(codePoint)
        , m_color(color)
        , m_naturalSize(naturalSize)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // A rectangle of 40 by 24 gives a 24-pixel glyph, centred in the wider direction.
        const int side = std::min(rect.width(), rect.height());
        if (side <= 0) {
            return;
        }
        QFont font(m_family);
        font.setPixelSize(side);
        // A glyph missing from the icon font must not be drawn from some other font.
        font.setStyleStrategy(QFont::NoFontMerging);
        QColor color = m_color;
        if (mode == QIcon::Disabled) {
            // Scales the colour's own alpha, so a half-transparent icon goes from 0.5 to 0.19.
            color.setAlphaF(color.alphaF() * kDisabledOpacity);
        }
        painter->save();
        painter->setFont(font);
        painter->setPen(color);
        // fromUcs4 yields a surrogate pair for code points above U+FFFF, which a single QChar
        // could not hold.
        painter->drawText(rect, Qt::AlignCenter, QString::fromUcs4(&m_codePoint, 1));
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        if (size.isEmpty()) {
            return {};
        }
        QPixmap pixmap(size);
        // A new pixmap has undefined contents, so it is cleared before the glyph is laid over it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(m_naturalSize, m_naturalSize)}; }

    QIconEngine *clone() const override { return new GlyphIconEngine(*this); }

    QString key() const override { return QStringLiteral("velmar.glyph"); }

private:
    QString m_family;
    char32_t m_codePoint;
    QColor m_color;
    int m_naturalSize;
};

// Reports an unknown name before a missing font, and answers both with a warning and a null icon.
// function is the public caller's name for the log.
QIcon glyphIcon(const IconTable &table,
                const QString &family,
                QStringView name,
                const QColor &color,
                int size,
                const char *function)
{
    const std::optional<char32_t> codePoint = lookup(table, name);
    if (!codePoint) {
        qWarning().noquote() << QStringLiteral("IconFont - %1: unknown icon name \"%2\"")
                                    .arg(QLatin1StringView(function), name.toString());
        return {};
    }
    if (family.isEmpty()) {
        qWarning().noquote() << QStringLiteral("IconFont - %1: the icon font is not registered, cannot draw \"%2\"")
                                    .arg(QLatin1StringView(function), name.toString());
        return {};
    }
    // QIcon takes ownership of the engine. A size of zero or less becomes a natural size of 1.
    return QIcon(new GlyphIconEngine(family, *codePoint, color, std::max(size, 1)));
}

QPixmap glyphPixmap(const QIcon &icon, int size)
{
    if (icon.isNull() || size <= 0) {
        return {};
    }
    return icon.pixmap(QSize(size, size));
}

} // namespace

std::optional<char32_t> mdiCodePoint(QStringView name)
{
    return lookup(kMdiTable, name);
}

std::optional<char32_t> materialIconCodePoint(QStringView name)
{
    return lookup(kMaterialTable, name);
}

QStringList mdiIconNames()
{
    return allNames(kMdiTable);
}

QStringList materialIconNames()
{
    return allNames(kMaterialTable);
}

void setMdiFontFamily(const QString &family)
{
    fontFamilies().mdi = family;
}

void setMaterialIconFontFamily(const QString &family)
{
    fontFamilies().material = family;
}

QString mdiFontFamily()
{
    return fontFamilies().mdi;
}

QString materialIconFontFamily()
{
    return fontFamilies().material;
}

QIcon mdiIcon(QStringView name, const QColor &color, int size)
{
    return glyphIcon(kMdiTable, fontFamilies().mdi, name, color, size, "mdiIcon");
}

QIcon materialIcon(QStringView name, const QColor &color, int size)
{
    return glyphIcon(kMaterialTable, fontFamilies().material, name, color, size, "materialIcon");
}

QPixmap mdiPixmap(QStringView name, const QColor &color, int size)
{
    // The icon is built before the size is checked, so an unknown name is logged even when size is
    // 0 and the result is a null pixmap.
    return glyphPixmap(glyphIcon(kMdiTable, fontFamilies().mdi, name, color, size, "mdiPixmap"), size);
}

QPixmap materialIconPixmap(QStringView name, const QColor &color, int size)
{
    return glyphPixmap(glyphIcon(kMaterialTable, fontFamilies().material, name, color, size, "materialIconPixmap"),
                       size);
}

} // namespace velmar
