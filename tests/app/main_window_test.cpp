// The main window as a desktop application: its icon, the quit keys (also over a dialog), Escape on the log
// page, and the focus ring that the keyboard focus shows on every kind of control, light and dark.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/screen_colors.h"
#include "app/settings/log_viewer_screen.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/focus_ring.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/menu_dropdown.h"
#include "app/widgets/toggle_switch.h"
#include "platform/log/log_viewer.h"
#include "support/app_fixture.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cmath>

namespace velmar
{
namespace
{

// Awaits the task and stores its result, so that a test which is not a coroutine can poll the
// optional: no value means the dialog is still open. QCoro starts the task at once and lets it run
// on after the returned Task is dropped, so out has to stay valid until the answer has been
// written.
QCoro::Task<> storeAnswer(QCoro::Task<bool> task, std::optional<bool> *out)
{
    *out = co_await std::move(task);
}

// WCAG's contrast ratio of two opaque colours, 1 … 21.
double contrast(const QColor &a, const QColor &b)
{
    // Relative luminance: each sRGB channel is made linear, then weighted. The weights add up to
    // 1, so black gives 0 and white gives 1; with the 0.05 added below, white on black is 1.05 /
    // 0.05 = 21.
    const auto luminance = [](const QColor &color) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    };
    const double first = luminance(a) + 0.05;
    const double second = luminance(b) + 0.05;
    // The lighter colour goes on top, so the order of the arguments does not matter and equal
    // colours give 1.
    return first > second ? first / second : second / first;
}

// Allows a difference of 8 steps in each channel: a red of 100 matches 108 but not 109. Alpha is
// not compared.
bool sameColor(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8
           && std::abs(a.blue() - b.blue()) <= 8;
}

// Gives each test a shown, active window of 900 × 700 with English texts and the light theme, page
// transitions off.
class MainWindow : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        root = test::showRoot(QSize(900, 700));
        root->activateWindow();
        // QApplication::focusWidget() is null while none of the application's windows is active,
        // so the key tests depend on this wait. A fatal failure here skips the test body, while
        // TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    }

    void TearDown() override
    {
        // The window goes first, while transitions are still off and the base fixture still
        // stands.
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    std::unique_ptr<MainApp> root;
};

TEST_F(MainWindow, TheWindowCarriesTheApplicationsIcon)
{
    const QIcon icon = root->windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(512, 512)));
    // Compared premultiplied, as the pixmap stores it.
    const QImage mark =
        QImage(QStringLiteral(":/assets/velmar/icons/logo.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // QImage's comparison also looks at the format, hence the same conversion on both sides. It
    // also requires the logo to be 256 × 256 itself.
    EXPECT_EQ(icon.pixmap(QSize(256, 256)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), mark);
}

TEST_F(MainWindow, CtrlQClosesEveryWindowAlsoWhileADialogIsOpen)
{
    for (const bool dialogOpen : {false, true}) {
        SCOPED_TRACE(dialogOpen ? "dialog open" : "no dialog");
        // A second top-level window without the focus: it shows that the key closes every window
        // and not just the one typed into.
        QWidget other;
        other.resize(200, 100);
        other.show();
        // The first pass uses the window from SetUp; each pass ends by closing it, so the next one
        // may have to open its own.
        if (!root) {
            root = test::showRoot(QSize(900, 700));
        }
        // The other window was shown last and may have become the active one.
        root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
        auto *page = new QWidget();
        auto *field = new QLineEdit(page);
        root->navigator()->replaceAll(page);
        field->setFocus();

        // The coroutine writes through this address, so the pass must not end before the answer is
        // in; the wait further down sees to that.
        std::optional<bool> answer;
        if (dialogOpen) {
            storeAnswer(showConfirmDialog(QStringLiteral("cancel"),
                                          QStringLiteral("yes"),
                                          QStringLiteral("Sure?"),
                                          field,
                                          QStringLiteral("Question")),
                        &answer);
            ASSERT_EQ(openDialogs().size(), 1);
        }
        // The key goes to whatever holds the focus, as from a real keyboard: the line edit in the
        // first pass, in the second the widget that has it once the dialog is open.
        QWidget *typing = QApplication::focusWidget();
        ASSERT_NE(typing, nullptr);
        QTest::keyClick(typing, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return !root->isVisible() && !other.isVisible();
        }));
        if (dialogOpen) {
            // The dialog's coroutine may resume only through the event loop, after the windows
            // have already gone.
            EXPECT_TRUE(QTest::qWaitFor([&] {
                return answer.has_value();
            }));
            EXPECT_EQ(answer, std::optional<bool>(false)) << "a dialog of a closed window is dismissed";
        }
        test::closeRoot(root);
    }
}

TEST_F(MainWindow, EscapeLeavesTheLogPage)
{
    auto *start = new QWidget();
    root->navigator()->replaceAll(start);
    openLogViewer(start);
    // The event loop runs until the log page is on top, so the cast below cannot give null.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return qobject_cast<LogViewerScreen *>(root->navigator()->top()) != nullptr;
    }));
    auto *log = qobject_cast<LogViewerScreen *>(root->navigator()->top());
    QLineEdit *search = log->viewer()->searchField();
    search->setFocus();
    // With the focus in the search field and text in it, Escape has to leave the page all the
    // same, not merely act on the field.
    QTest::keyClicks(search, QStringLiteral("main"));
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([this, start] {
        return root->navigator()->top() == start;
    }));
    // A depth of 1 shows that the log page was taken off, not that the start page was put on top
    // of it once more.
    EXPECT_EQ(root->navigator()->depth(), 1);
}

// Each kind of control the screens use, on one page: Tab reaches every one, and each shows the ring in the
// theme's text colour, which stands out from the page's background; a mouse click takes the ring away.
TEST_F(MainWindow, TheKeyboardFocusShowsARingOnEveryKindOfControlInBothThemes)
{
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
        // The colours are set before the controls are built, so each pass creates its page under
        // its own theme.
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar, brightness);
        auto *page = new QWidget();
        auto *row = new QHBoxLayout(page);
        AppTextFormFieldOptions options;
        options.label = QStringLiteral("Name");
        options.maxLines = 1;
        auto *field = new AppTextFormField(options);
        auto *button = new QPushButton(QStringLiteral("Save"));
        auto *tool = new QToolButton();
        tool->setText(QStringLiteral("i"));
        auto *dropdown = new MenuDropdown();
        auto *toggle = new ToggleSwitch();
        QList<QWidget *> controls;
        controls << field << button << tool << dropdown << toggle;
        for (QWidget *control : std::as_const(controls)) {
            control->setMinimumSize(60, 36);
            row->addWidget(control);
        }
        root->navigator()->replaceAll(page);
        // Lets the event loop run, so that the layout has placed the controls before they are
        // focused and grabbed.
        QTest::qWait(1);
        QList<QWidget *> stops = controls;
        // The form field is a compound widget: the focus lands in its inner editor, so that is the
        // Tab stop.
        stops.first() = field->editor();

        // Focus given with the mouse reason must not show a ring, so the rings seen below come
        // from Tab alone.
        field->editor()->setFocus(Qt::MouseFocusReason);
        EXPECT_TRUE(FocusRing::current() == nullptr || !FocusRing::current()->isVisible());
        for (int step = 1; step <= stops.size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            // With five stops, steps 1 to 4 reach the button, the tool button, the drop-down and
            // the toggle; step 5 gives 5 % 5 = 0, the editor again. The loop thus checks the
            // starting control too, and that Tab wraps round.
            ASSERT_EQ(focused, stops.at(step % stops.size())) << "step " << step;
            FocusRing *ring = FocusRing::current();
            ASSERT_NE(ring, nullptr);
            EXPECT_TRUE(ring->isVisible());
            EXPECT_EQ(ring->target(), focused);
            EXPECT_EQ(ring->geometry(), focused->rect());
            const QImage shot = focused->grab().toImage();
            // The middle of the topmost pixel row lies on the ring and away from the corners.
            EXPECT_TRUE(sameColor(shot.pixelColor(shot.width() / 2, 0), FocusRing::ringColor()))
                << focused->metaObject()->className();
            // 3:1 is WCAG's minimum for parts of the interface that are not text.
            EXPECT_GE(contrast(FocusRing::ringColor(), themeBackgroundColor()), 3.0);
        }

        // The last Tab left the focus in the editor, so this click really moves it: the button
        // gets the focus, yet no ring.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(button->hasFocus());
        EXPECT_FALSE(FocusRing::current()->isVisible());
    }
}

} // namespace
} // namespace velmar
