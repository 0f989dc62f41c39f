/*
 * Holds the colour tables of the brands and copies one of them into an AppColors.
 * applyBrandColors() picks a row by table and brightness, turns its numbers into QColor values and
 * adds the colours that come from swatches. Where a colour comes from a swatch, the AppColors also
 * gets a pointer to that swatch, so the swatches must outlive it; they are function-local statics
 * for that reason.
 */
#include "app/app_colors.h"

namespace velmar
{
namespace swatches
{

// Built on the first call and then shared; the returned reference keeps the same address until the
// program ends. The main colour repeats shade 500. This swatch also has the in-between shades 350
// and 850, which the others lack.
const MaterialSwatch &grey()
{
    static const MaterialSwatch s{QColor(0xFF9E9E9E),
                                  {{50, QColor(0xFFFAFAFA)},
                                   {100, QColor(0xFFF5F5F5)},
                                   {200, QColor(0xFFEEEEEE)},
                                   {300, QColor(0xFFE0E0E0)},
                                   {350, QColor(0xFFD6D6D6)},
                                   {400, QColor(0xFFBDBDBD)},
                                   {500, QColor(0xFF9E9E9E)},
                                   {600, QColor(0xFF757575)},
                                   {700, QColor(0xFF616161)},
                                   {800, QColor(0xFF424242)},
                                   {850, QColor(0xFF303030)},
                                   {900, QColor(0xFF212121)}}};
    return s;
}

const MaterialSwatch &amber()
{
    static const MaterialSwatch s{QColor(0xFFFFC107),
                                  {{50, QColor(0xFFFFF8E1)},
                                   {100, QColor(0xFFFFECB3)},
                                   {200, QColor(0xFFFFE082)},
                                   {300, QColor(0xFFFFD54F)},
                                   {400, QColor(0xFFFFCA28)},
                                   {500, QColor(0xFFFFC107)},
                                   {600, QColor(0xFFFFB300)},
                                   {700, QColor(0xFFFFA000)},
                                   {800, QColor(0xFFFF8F00)},
                                   {900, QColor(0xFFFF6F00)}}};
    return s;
}

const MaterialSwatch &red()
{
    static const MaterialSwatch s{QColor(0xFFF44336),
                                  {{50, QColor(0xFFFFEBEE)},
                                   {100, QColor(0xFFFFCDD2)},
                                   {200, QColor(0xFFEF9A9A)},
                                   {300, QColor(0xFFE57373)},
                                   {400, QColor(0xFFEF5350)},
                                   {500, QColor(0xFFF44336)},
                                   {600, QColor(0xFFE53935)},
                                   {700, QColor(0xFFD32F2F)},
                                   {800, QColor(0xFFC62828)},
                                   {900, QColor(0xFFB71C1C)}}};
    return s;
}

// The accent swatches have only four shades, and their main colour is shade 200; there is no 500
// to look up.
const MaterialSwatch &redAccent()
{
    static const MaterialSwatch s{
        QColor(0xFFFF5252),
        {{100, QColor(0xFFFF8A80)}, {200, QColor(0xFFFF5252)}, {400, QColor(0xFFFF1744)}, {700, QColor(0xFFD50000)}}};
    return s;
}

const MaterialSwatch &greenAccent()
{
    static const MaterialSwatch s{
        QColor(0xFF69F0AE),
        {{100, QColor(0xFFB9F6CA)}, {200, QColor(0xFF69F0AE)}, {400, QColor(0xFF00E676)}, {700, QColor(0xFF00C853)}}};
    return s;
}

const MaterialSwatch &green()
{
    static const MaterialSwatch s{QColor(0xFF4CAF50),
                                  {{50, QColor(0xFFE8F5E9)},
                                   {100, QColor(0xFFC8E6C9)},
                                   {200, QColor(0xFFA5D6A7)},
                                   {300, QColor(0xFF81C784)},
                                   {400, QColor(0xFF66BB6A)},
                                   {500, QColor(0xFF4CAF50)},
                                   {600, QColor(0xFF43A047)},
                                   {700, QColor(0xFF388E3C)},
                                   {800, QColor(0xFF2E7D32)},
                                   {900, QColor(0xFF1B5E20)}}};
    return s;
}

} // namespace swatches

namespace
{

// One row set of a colour table. A zero colour value marks a slot that takes a swatch instead.
struct TableRow {
    // The rows below are filled by position, so a new or moved field has to be changed in all four
    // of them at the same place.
    QRgb primary, primaryTranslucent, background, backgroundTranslucent, surface, textOnPrimary, text;
    QRgb border; // 0: grey swatch
    // Selects the red accent swatch for errors instead of the plain red one.
    bool darkError;
    QRgb accent;
};

// The translucent values repeat the opaque colour with alpha 0xC8, 200 of 255, so both must be
// changed together. In the light rows the accent equals the primary colour, in the dark rows it
// equals the text colour.
constexpr TableRow kVelmarLight{
    0xFF1A2E52, 0xC81A2E52, 0xFFDCE0E8, 0xC8DCE0E8, 0xFFEAF0F7, 0xFFFFFFFF, 0xFF000000, 0, false, 0xFF1A2E52};
constexpr TableRow kVelmarDark{
    0xFF0F1A2E, 0xC80F1A2E, 0xFF24272E, 0xC824272E, 0xFF232E45, 0xFFE6EAF2, 0xFFE6EAF2, 0xFF9CA3B2, true, 0xFFE6EAF2};
constexpr TableRow kTidewrightLight{
    0xFF548CC5, 0xC8548CC5, 0xFFDCE4EC, 0xC8DCE4EC, 0xFFEAF0F7, 0xFFFFFFFF, 0xFF000000, 0, false, 0xFF548CC5};
constexpr TableRow kTidewrightDark{
    0xFF14304C, 0xC814304C, 0xFF1E2A38, 0xC81E2A38, 0xFF243349, 0xFFE6EAF2, 0xFFE6EAF2, 0xFF9CA3B2, true, 0xFFE6EAF2};

// fromRgba() keeps the alpha byte, while the QColor constructor taking a QRgb ignores it:
// 0xC81A2E52 would come out fully opaque.
QColor argb(QRgb value)
{
    return QColor::fromRgba(value);
}

} // namespace

QString themeColorsText(ThemeColors table)
{
    return table == ThemeColors::velmar ? QStringLiteral("ThemeColors.velmar")
                                        : QStringLiteral("ThemeColors.tidewright");
}

// Overwrites the given object in place and can be run again on the same one when the brand or
// brightness changes.
void applyBrandColors(AppColors &colors, ThemeColors table, Brightness brightness)
{
    colors.brightness = brightness;
    const bool dark = brightness == Brightness::dark;
    // Each table other than velmar uses the tidewright rows.
    const TableRow &row = table == ThemeColors::velmar ? (dark ? kVelmarDark : kVelmarLight)
                                                       : (dark ? kTidewrightDark : kTidewrightLight);
    colors.primary = argb(row.primary);
    colors.primaryTranslucent = argb(row.primaryTranslucent);
    colors.background = argb(row.background);
    colors.backgroundTranslucent = argb(row.backgroundTranslucent);
    colors.surface = argb(row.surface);
    colors.textOnPrimary = argb(row.textOnPrimary);
    colors.text = argb(row.text);
    // Zero can serve as the mark because an opaque colour has the alpha byte 0xFF. The light rows
    // use it; the dark rows bring their own border colour.
    if (row.border == 0) {
        colors.borderSwatch = &swatches::grey();
        colors.border = swatches::grey().primary;
    } else {
        // Has to be cleared: after a change from light to dark the pointer would still name the
        // grey swatch, although the border no longer comes from it.
        colors.borderSwatch = nullptr;
        colors.border = argb(row.border);
    }
    // Highlight and success are the same for both brands and both brightnesses.
    colors.highlightSwatch = &swatches::amber();
    colors.highlight = swatches::amber().primary;
    colors.errorSwatch = row.darkError ? &swatches::redAccent() : &swatches::red();
    // Read through the pointer just chosen, so colour and swatch agree: 0xFFFF5252 for a dark row,
    // 0xFFF44336 for a light one.
    colors.error = colors.errorSwatch->primary;
    colors.successSwatch = &swatches::green();
    colors.success = swatches::green().primary;
    colors.appBarForeground = argb(0xFFFFFFFF);
    colors.accent = argb(row.accent);
    colors.iconOnPrimary = argb(0xFFFFFFFF);
}

} // namespace velmar
