/*
 * Reads the colours from the shared application state on each call, so a caller that stores one
 * must ask again after the colour set changes.
 */
#include "app/screen_colors.h"

#include "app/app_state.h"
#include "utils/color_utils.h"

namespace velmar
{

QColor themeTextColor()
{
    return colorOr(AppState::instance().colors.text, QColor(Qt::black));
}

QColor themeBackgroundColor()
{
    return colorOr(AppState::instance().colors.background, QColor(0xFFDCE0E8));
}

QColor themeSurfaceColor()
{
    return colorOr(AppState::instance().colors.surface, QColor(0xFFEAF0F7));
}

QColor themeAccentColor()
{
    return colorOr(AppState::instance().colors.accent, QColor(0xFF1A2E52));
}

} // namespace velmar
