/*
 * Builds the action row of an app bar and pushes pages whose closing value can be awaited.
 * `fitAppBarActions` drops the invisible actions, turns the window width into a number of 48 px
 * slots and makes a button for each action that fits; the rest share one overflow button with a
 * menu. Both kinds of button take their hover colour from the shared application state when they
 * are built, so a later colour change needs a new row. `pushPage` is independent of this: it finds
 * a navigator, hands the page over and suspends until the page is closed.
 */
#include "app/page_navigation.h"

#include "app/app_state.h"
#include "app/navigator.h"
#include "app/widgets/menu_placement.h"
#include "platform/ui/icon_font.h"

#include <QColor>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QWidgetAction>

#include <cmath>

namespace velmar
{
namespace
{

QIcon actionIcon(const QString &name, const QColor &color, int size)
{
    // `mid(4)` cuts off the four characters of the prefix, so "mdi:anchor" is looked up as
    // "anchor".
    if (name.startsWith(QLatin1String("mdi:"))) {
        return mdiIcon(QStringView(name).mid(4), color, size);
    }
    return materialIcon(name, color, size);
}

QString highlightCss()
{
    // The theme's highlight colour, or amber while none is set. Its own alpha is ignored: the
    // fixed 90 of 255 keeps the hover patch translucent over the bar.
    const QColor h =
        AppState::instance().colors.highlight.isValid() ? AppState::instance().colors.highlight : QColor(0xFFFFC107);
    return QStringLiteral("rgba(%1, %2, %3, 90)").arg(h.red()).arg(h.green()).arg(h.blue());
}

QToolButton *actionButton(const AppBarAction &action)
{
    // The button has no parent here, so it belongs to whoever receives the row.
    auto *button = new QToolButton();
    button->setAutoRaise(true);
    button->setFixedSize(48, 48);
    button->setIconSize(QSize(24, 24));
    button->setToolTip(action.label);
    button->setAccessibleName(action.label);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                                         "QToolButton:hover, QToolButton:pressed { background: %1; }")
                              .arg(highlightCss()));
    // The factory runs once per button, and a null result leaves the button without an icon. The
    // child is made transparent to the mouse because it would otherwise swallow clicks meant for
    // the button. The offset of 12 centres it: (48 - 24) / 2.
    if (action.customIcon) {
        if (QWidget *custom = action.customIcon()) {
            custom->setParent(button);
            custom->setAttribute(Qt::WA_TransparentForMouseEvents);
            custom->setGeometry(12, 12, 24, 24);
        }
    } else {
        button->setIcon(actionIcon(action.icon, action.color.value_or(QColor(Qt::white)), 24));
    }
    if (action.onPressed) {
        // The callback is captured by copy because `action` refers to an element of a list that is
        // gone once the row has been built.
        QObject::connect(button, &QToolButton::clicked, button, [callback = action.onPressed] {
            callback();
        });
    } else {
        button->setEnabled(false);
    }
    return button;
}

QToolButton *overflowButton(const QList<AppBarAction> &overflow)
{
    // One coloured action among the hidden ones is enough to turn the dots from white to the
    // success colour, so its signal is not lost in the closed menu.
    bool anyColoured = false;
    for (const AppBarAction &action : overflow) {
        anyColoured = anyColoured || action.color.has_value();
    }
    const AppColors &colors = AppState::instance().colors;
    const QColor dots =
        anyColoured ? (colors.success.isValid() ? colors.success : QColor(0xFF4CAF50)) : QColor(Qt::white);
    auto *button = new QToolButton();
    button->setObjectName(QStringLiteral("appBarOverflow"));
    button->setAutoRaise(true);
    button->setFixedSize(48, 48);
    button->setIconSize(QSize(24, 24));
    button->setIcon(materialIcon(u"more_vert", dots, 24));
    button->setToolTip(QStringLiteral("…"));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; padding: 8px; }"
                       "QToolButton::menu-indicator { image: none; width: 0; }"
                       "QToolButton:hover, QToolButton:pressed { background: %1; }")
            .arg(highlightCss()));
    // `setMenu` does not take ownership, so the button is made the parent and the menu is deleted
    // with it.
    auto *menu = new QMenu(button);
    const QColor text = colors.text.isValid() ? colors.text : QColor(Qt::black);
    const QColor surface = colors.surface.isValid() ? colors.surface : QColor(Qt::white);
    // `HexArgb` is needed to carry the alpha into the style sheet, as the default colour name
    // drops it. Disabled entries use the text colour at 97 of 255, the selection behind an entry
    // uses it at 25.
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border-radius: 8px; padding: 4px 0; }"
                                       "QMenu::item { color: %2; min-height: 32px; padding: 8px 20px 8px 12px; }"
                                       "QMenu::item:disabled { color: %3; }"
                                       "QMenu::item:selected { background: %4; }"
                                       "QMenu::icon { padding-left: 12px; }")
                            .arg(surface.name(QColor::HexArgb),
                                 text.name(QColor::HexArgb),
                                 QColor(text.red(), text.green(), text.blue(), 97).name(QColor::HexArgb),
                                 QColor(text.red(), text.green(), text.blue(), 25).name(QColor::HexArgb)));
    for (const AppBarAction &action : overflow) {
        QAction *entry = menu->addAction(actionIcon(action.icon, action.color.value_or(text), 24), action.label);
        entry->setEnabled(static_cast<bool>(action.onPressed));
        if (action.onPressed) {
            QObject::connect(entry, &QAction::triggered, menu, [callback = action.onPressed] {
                callback();
            });
        }
    }
    keepMenuInsideWindow(menu);
    button->setMenu(menu);
    return button;
}

} // namespace

// A context outside any navigator falls back to the application-wide one; the page is deleted only
// when that is missing too. Either way the caller gives `page` away and must not delete it.
QCoro::Task<QVariant> pushPage(QWidget *context, QWidget *page)
{
    Navigator *navigator = Navigator::of(context);
    if (navigator == nullptr) {
        navigator = Navigator::current();
    }
    if (navigator == nullptr) {
        delete page;
        co_return QVariant();
    }
    const auto completion = navigator->pushForResult(page, Navigator::Transition::scale);
    co_return co_await completion->wait();
}

int appBarActionSlots(int windowWidth, int trailingCount, int reservedWidth)
{
    // For a 400 px window with one trailing widget and nothing reserved: (400 - 56 - 48) / 48 =
    // 6.17, so 6 slots. The result can be negative in a narrow window, and `floor` rounds it
    // further down, so callers must clamp it.
    return static_cast<int>(std::floor((windowWidth - 56.0 - 48.0 * trailingCount - reservedWidth) / 48.0));
}

QList<QWidget *> fitAppBarActions(const QList<AppBarAction> &actions,
                                  const QWidget *context,
                                  const QList<QWidget *> &trailing,
                                  FitAppBarOptions options)
{
    QList<AppBarAction> visible;
    for (const AppBarAction &action : actions) {
        if (action.visible) {
            visible << action;
        }
    }
    // A widget not yet placed in a window is its own window, so its own width counts until then.
    const int windowWidth = context != nullptr ? context->window()->width() : 0;
    const int slotCount = appBarActionSlots(windowWidth, static_cast<int>(trailing.size()), options.reservedWidth);
    QList<QWidget *> widgets;
    if (slotCount < visible.size()) {
        // The overflow button takes a slot itself, hence one less: with 3 slots and 5 actions, 2
        // stay as buttons and 3 go into the menu. Without room even for that, everything goes into
        // the menu.
        const int kept = std::clamp(slotCount - 1, 0, static_cast<int>(visible.size()));
        for (int i = 0; i < kept; ++i) {
            widgets << actionButton(visible.at(i));
        }
        widgets << overflowButton(visible.mid(kept));
    } else {
        for (const AppBarAction &action : std::as_const(visible)) {
            widgets << actionButton(action);
        }
    }
    widgets << trailing;
    return widgets;
}

} // namespace velmar
