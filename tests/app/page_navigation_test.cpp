/*
 * Checks how app bar actions are laid out for a given window width, and how pages come and go on
 * the navigator. The layout tests hand a list of actions to fitAppBarActions and look at the
 * widgets that come back: tool buttons for the actions that fit, an overflow button whose menu
 * holds the rest, then the trailing widgets. The navigation tests put pages on a MainApp's
 * navigator and close them by pop or by the back button, then let the event loop run before they
 * read the outcome.
 */
#include "app/page_navigation.h"

#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QHBoxLayout>
#include <QMenu>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

class PageNavigation : public test::AppFixture
{
};

// The last action gets no callback and the one at `invisibleAt` is hidden; the default -1 matches
// no index, so all stay visible. actions(3, 1) gives "action 0" with a callback, a hidden "action
// 1" and "action 2" without a callback.
QList<AppBarAction> actions(int count, int invisibleAt = -1)
{
    QList<AppBarAction> list;
    for (int i = 0; i < count; ++i) {
        AppBarAction action;
        action.icon = QStringLiteral("refresh");
        action.label = QStringLiteral("action %1").arg(i);
        action.onPressed = i == count - 1 ? std::function<void()>() : [] {};
        action.visible = i != invisibleAt;
        list << action;
    }
    return list;
}

TEST_F(PageNavigation, AppBarActionsFitTheWindow)
{
    // The overflow button takes a slot of its own. At 390 px there are 6 slots: six actions fill
    // them without a menu, but eight leave 5 buttons and 3 menu entries. One trailing widget
    // leaves 5 slots, so six actions become 4 buttons and 2 entries.
    const struct {
        int width;
        int count;
        int trailing;
        int reserved;
        int buttons;
        int menuEntries; // -1: no overflow menu
    } cases[] = {
        {390, 8, 0, 0, 5, 3},
        {390, 6, 0, 0, 6, -1},
        {390, 5, 0, 0, 5, -1},
        {100, 4, 0, 0, 0, 4},
        {100, 0, 0, 0, 0, -1},
        {390, 6, 1, 0, 4, 2},
        {390, 6, 0, 100, 3, 3},
        {1280, 8, 0, 210, 8, -1},
    };

    for (const auto &c : cases) {
        QWidget window;
        window.resize(c.width, 600);
        QList<QWidget *> trailing;
        for (int i = 0; i < c.trailing; ++i) {
            trailing << new QWidget();
        }
        const QList<QWidget *> widgets = fitAppBarActions(actions(c.count), &window, trailing, {c.reserved});
        int buttons = 0;
        int menuEntries = -1;
        for (QWidget *w : widgets) {
            // The overflow button is a QToolButton as well, so its name has to be tested first or
            // it would be counted as an action. The trailing widgets are plain QWidgets and count
            // as neither.
            if (w->objectName() == QLatin1String("appBarOverflow")) {
                menuEntries = static_cast<int>(qobject_cast<QToolButton *>(w)->menu()->actions().size());
            } else if (qobject_cast<QToolButton *>(w) != nullptr) {
                ++buttons;
            }
        }
        EXPECT_EQ(buttons, c.buttons) << c.width << " px, " << c.count << " actions";
        EXPECT_EQ(menuEntries, c.menuEntries) << c.width << " px, " << c.count << " actions";
        EXPECT_EQ(widgets.mid(widgets.size() - c.trailing), trailing);
        // The trailing widgets are in this list too. Deleting a child widget also takes it off its
        // parent, so the window does not delete it again.
        qDeleteAll(widgets);
    }
    EXPECT_EQ(appBarActionSlots(390, 0, 0), 6);
}

TEST_F(PageNavigation, TheOverflowMenuOpensInsideTheWindow)
{
    // A narrow window whose overflow button stands at its right edge: the menu opened below the button
    // would cross that edge; it stays inside the window.
    QWidget window;
    window.setGeometry(200, 150, 240, 400);
    auto *row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    const QList<QWidget *> widgets = fitAppBarActions(actions(6), &window, {});
    for (QWidget *w : widgets) {
        // The layout makes the window the parent, which lets findChild reach the overflow button
        // and leaves the deletion to the window.
        row->addWidget(w);
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *overflow = window.findChild<QToolButton *>(QStringLiteral("appBarOverflow"));
    ASSERT_NE(overflow, nullptr);
    QMenu *menu = overflow->menu();

    // Worked out after the window is exposed, because mapToGlobal depends on where the window
    // really stands.
    const struct {
        const char *where;
        QPoint at;
    } cases[] = {
        {"below the button", overflow->mapToGlobal(QPoint(0, overflow->height()))},
        {"at the bottom right corner", window.mapToGlobal(QPoint(window.width() - 2, window.height() - 2))},
        {"left of and above the window", window.mapToGlobal(QPoint(-50, -50))},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        menu->popup(c.at);
        ASSERT_TRUE(QTest::qWaitFor(
            [menu] {
                return menu->isVisible();
            },
            test::scaledMs()));
        EXPECT_TRUE(window.geometry().contains(menu->geometry()))
            << menu->geometry().x() << "," << menu->geometry().y() << " " << menu->width() << "x" << menu->height();
        menu->hide();
    }
}

TEST_F(PageNavigation, InvisibleActionsNeverAppearAndActionsWithoutCallbackAreDisabled)
{
    QWidget window;
    window.resize(100, 600);
    const QList<QWidget *> widgets = fitAppBarActions(actions(3, 1), &window, {});
    ASSERT_EQ(widgets.size(), 1);
    const QList<QAction *> entries = qobject_cast<QToolButton *>(widgets.first())->menu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.at(0)->text(), QStringLiteral("action 0"));
    EXPECT_TRUE(entries.at(0)->isEnabled());
    EXPECT_EQ(entries.at(1)->text(), QStringLiteral("action 2"));
    EXPECT_FALSE(entries.at(1)->isEnabled());
    qDeleteAll(widgets);
}

TEST_F(PageNavigation, APushedPageHandsBackTheValueItIsClosedWith)
{
    MainApp root;
    root.show();
    auto *page = new QWidget();
    QVariant result;
    bool finished = false;
    QCoro::connect(pushPage(root.navigator(), page), &root, [&](QVariant value) {
        result = value;
        finished = true;
    });
    EXPECT_EQ(root.navigator()->top(), page);
    EXPECT_EQ(root.navigator()->depth(), 2);
    root.navigator()->pop(QStringLiteral("saved"));
    // The event loop runs during the sleep, so the coroutine that waits for the page can resume
    // and reach the callback above.
    test::runTask([]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }());
    EXPECT_TRUE(finished);
    EXPECT_EQ(result.toString(), QStringLiteral("saved"));
    EXPECT_EQ(root.navigator()->depth(), 1);
}

TEST_F(PageNavigation, TheBackButtonClosesThePageAndTheFirstPageHasNone)
{
    MainApp root;
    root.show();
    auto *page = new QWidget();
    auto *bar = new AppBar(page);
    bar->setTitle(QStringLiteral("Crew"));
    root.navigator()->push(page);
    QTest::qWait(1);
    EXPECT_TRUE(bar->backButton()->isVisible());
    // Closing may delete the page together with its bar, so after the click only the navigator is
    // asked.
    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    test::runTask([]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }());
    EXPECT_EQ(root.navigator()->depth(), 1);

    auto *first = new QWidget();
    auto *firstBar = new AppBar(first);
    root.navigator()->replaceAll(first);
    QTest::qWait(1);
    EXPECT_FALSE(firstBar->backButton()->isVisible());
}

} // namespace
} // namespace velmar
