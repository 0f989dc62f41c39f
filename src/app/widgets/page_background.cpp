/*
 * Fills the widget with two colours read anew at each paint, leaving out the second when it is not
 * valid.
 */
#include "app/widgets/page_background.h"

#include "app/app_state.h"
#include "app/screen_colors.h"

#include <QPainter>

namespace velmar
{

void PageBackground::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), themeBackgroundColor());
    const QColor veil = AppState::instance().colors.backgroundTranslucent;
    if (veil.isValid()) {
        painter.fillRect(rect(), veil);
    }
}

} // namespace velmar
