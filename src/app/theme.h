#pragma once

#include "app/app_colors.h"
#include "platform/ui/material_color_scheme.h"

#include <QColor>
#include <QPalette>
#include <QString>

#include <optional>

namespace velmar
{

// The seed colour of the toolkit theme.
inline constexpr QRgb kThemeSeedColor = 0xFF213E6A;

// Dark for theme mode dark, light for light, otherwise the platform's current brightness.
[[nodiscard]] Brightness effectiveBrightness();

// The accent-derived scheme for `brightness`, or nothing when not following the system colours or no
// accent colour is known.
[[nodiscard]] std::optional<MaterialColorScheme> systemAccentColorFor(Brightness brightness);

// Overwrites the accent-dependent slots of `colors` from `scheme`.
void applySystemAccentColors(AppColors &colors, const MaterialColorScheme &scheme);

// Refills the app state's colour set: the velmar table for the effective brightness, then the accent slots
// when following the system colours.
void rebuildThemeColors();

// The toolkit theme for one brightness: palette, style sheet and typography for Qt's own widgets.
struct AppTheme {
    Brightness brightness = Brightness::light;
    MaterialColorScheme scheme;
    QColor selection; // cursor and selection colour
    QPalette palette;
    QString styleSheet;
    QString fontFamily;
};

[[nodiscard]] AppTheme buildAppTheme(Brightness brightness);

// Installs `theme` on the application: palette, style sheet and default font.
void applyAppTheme(const AppTheme &theme);

} // namespace velmar
