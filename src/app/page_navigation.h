#pragma once

#include <QCoroTask>

#include <QIcon>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QWidget;
class QColor;

namespace velmar
{

// Pushes `page` onto the navigator of `context` with the shared scale-in transition and completes with the
// value the page is closed with (an invalid QVariant when it is closed without one, or when `context` has
// no navigator — then the page is deleted).
QCoro::Task<QVariant> pushPage(QWidget *context, QWidget *page);

// One action of an app bar: a button while there is room, else an entry of the overflow menu.
struct AppBarAction {
    QString icon;                    // Material icon name ("refresh") or, with the "mdi:" prefix, an MDI name
    QString label;                   // tooltip and menu text
    std::optional<QColor> color;     // icon colour; white when none
    std::function<void()> onPressed; // none: shown disabled
    bool visible = true;             // false: left out entirely
    std::function<QWidget *()> customIcon = {}; // a widget shown in the button instead of the icon
};

struct FitAppBarOptions {
    int reservedWidth = 0;
};

// The widgets of an app bar's action row: as many action buttons as fit the window of `context`
// (48 px each, 56 px kept free for the leading part, 48 px per trailing widget and `reservedWidth`),
// an overflow menu button for the rest, then the trailing widgets. The caller owns the returned widgets.
[[nodiscard]] QList<QWidget *> fitAppBarActions(const QList<AppBarAction> &actions,
                                                const QWidget *context,
                                                const QList<QWidget *> &trailing,
                                                FitAppBarOptions options = {});

// The number of action slots for a window width (exposed for tests and layout checks).
[[nodiscard]] int appBarActionSlots(int windowWidth, int trailingCount, int reservedWidth);

} // namespace velmar
