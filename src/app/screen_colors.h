#pragma once

#include <QColor>

namespace velmar
{

// The colour set's text and page colours as screens paint them; while the set is not filled yet (before
// start-up applied the brand), the light theme's black text on its pale blue-grey page.
[[nodiscard]] QColor themeTextColor();
[[nodiscard]] QColor themeBackgroundColor();

} // namespace velmar
