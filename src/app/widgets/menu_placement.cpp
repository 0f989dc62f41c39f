/*
 * Corrects a menu's position through an event filter that runs on each Show event, when the menu's
 * geometry is already set, and moves it only if the clamped corner differs.
 */
#include "app/widgets/menu_placement.h"

#include <QEvent>
#include <QMenu>

#include <algorithm>

namespace velmar
{
namespace
{

class MenuInsideWindow : public QObject
{
public:
    explicit MenuInsideWindow(QMenu *menu)
        : QObject(menu)
    {
        setObjectName(kName);
    }

    static constexpr auto kName = "menuInsideWindow";

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            auto *menu = static_cast<QMenu *>(watched);
            const QWidget *owner = menu->parentWidget();
            if (owner != nullptr && owner->window() != nullptr) {
                const QRect inside = menuGeometryInside(menu->geometry(), owner->window()->geometry());
                if (inside.topLeft() != menu->pos()) {
                    menu->move(inside.topLeft());
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QRect menuGeometryInside(const QRect &menu, const QRect &window)
{
    // right() is the last pixel inside, hence the + 1: in a window spanning 0 to 799, a menu 200
    // wide at 700 moves to 600. The outer max lets the left edge win when the menu is too wide.
    const int left = std::max(window.left(), std::min(menu.left(), window.right() + 1 - menu.width()));
    const int top = std::max(window.top(), std::min(menu.top(), window.bottom() + 1 - menu.height()));
    return QRect(QPoint(left, top), menu.size());
}

void keepMenuInsideWindow(QMenu *menu)
{
    // The named child marks a menu that already has its filter, so repeated calls add no second
    // one.
    if (menu == nullptr
        || menu->findChild<QObject *>(QLatin1String(MenuInsideWindow::kName), Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    menu->installEventFilter(new MenuInsideWindow(menu));
}

} // namespace velmar
