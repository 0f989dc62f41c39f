#pragma once

#include <QColor>

namespace velmar
{

// The colour set's text, page, card and accent colours as screens paint them; while the set is not filled
// yet (before start-up applied the brand), the light theme's: black text on its pale blue-grey page, light
// cards and the navy accent.
[[nodiscard]] QColor themeTextColor();
[[nodiscard]] QColor themeBackgroundColor();
[[nodiscard]] QColor themeSurfaceColor();
[[nodiscard]] QColor themeAccentColor();

} // namespace velmar
