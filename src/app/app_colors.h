#pragma once

#include <QColor>
#include <QMap>
#include <QString>

namespace velmar
{

enum class Brightness { light, dark };

// A Material Design colour swatch: its primary shade plus the named shades (50 … 900, or 100 … 700 for
// accent swatches).
struct MaterialSwatch {
    QColor primary;
    QMap<int, QColor> shades;

    [[nodiscard]] QColor shade(int level) const { return shades.value(level, primary); }
};

namespace swatches
{
const MaterialSwatch &grey();
const MaterialSwatch &amber();
const MaterialSwatch &red();
const MaterialSwatch &redAccent();
const MaterialSwatch &green();
const MaterialSwatch &greenAccent();
} // namespace swatches

// Names a colour table. Printed as "ThemeColors." followed by the name.
enum class ThemeColors { tidewright, velmar };

[[nodiscard]] QString themeColorsText(ThemeColors table);

// The colour set that screens read their colours from. Every slot starts unset (an invalid QColor).
// Slots that may hold a Material swatch keep it beside the colour (null when the slot is a plain colour).
struct AppColors {
    QColor primary;
    QColor primaryTranslucent;
    QColor background;
    QColor backgroundTranslucent;
    QColor surface;
    QColor textOnPrimary;
    QColor text;
    QColor border;
    QColor highlight;
    QColor error;
    QColor success;
    QColor appBarForeground;
    QColor accent;
    QColor iconOnPrimary;
    Brightness brightness = Brightness::light;

    const MaterialSwatch *borderSwatch = nullptr;
    const MaterialSwatch *highlightSwatch = nullptr;
    const MaterialSwatch *errorSwatch = nullptr;
    const MaterialSwatch *successSwatch = nullptr;
};

// Stores the brightness, then fills all fourteen slots from the table of `table` and `brightness`.
void applyBrandColors(AppColors &colors, ThemeColors table, Brightness brightness = Brightness::light);

} // namespace velmar
