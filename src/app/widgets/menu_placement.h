#pragma once

#include <QRect>

class QMenu;

namespace velmar
{

// `menu` (a rectangle in global coordinates) moved as little as needed to lie inside `window`; a menu larger
// than the window keeps to its top left corner.
[[nodiscard]] QRect menuGeometryInside(const QRect &menu, const QRect &window);

// Keeps `menu` inside the window of the widget it belongs to (its parent widget): however it is opened, it
// is moved as it is shown so that it does not cross the window's edges. Qt itself only keeps it on the screen.
void keepMenuInsideWindow(QMenu *menu);

} // namespace velmar
