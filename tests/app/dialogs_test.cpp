/*
 * Drives the application's dialogs with simulated mouse and keyboard input and checks their
 * answers, layout, focus and lifetime. A dialog function returns a coroutine task; a test starts
 * it through a small wrapper that stores the answer or sets a flag, then picks the open dialog
 * from `openDialogs` and acts on it. The event loop must run until that answer has arrived,
 * because the wrappers write into variables of the running test. The fixture supplies assets,
 * light colours, English texts and a window to cover; tests that close, resize or repaint a window
 * mostly bring their own.
 */
#include "app/widgets/dialogs.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/theme.h"
#include "app/widgets/input_widgets.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTest>
#include <QToolButton>
#include <QUrl>

namespace velmar
{
namespace
{

// Awaits a dialog's task and keeps its answer. The optional stays empty while the dialog is open,
// which lets a test tell "not answered yet" from an answer such as false or an empty text. `out`
// must live until the task has ended.
template <typename T>
QCoro::Task<> storeResult(QCoro::Task<T> task, std::optional<T> *out)
{
    *out = co_await std::move(task);
}

// The counterpart of `storeResult` for dialogs that answer nothing: the flag turns true only after
// the awaited task has finished, and it must outlive that task.
QCoro::Task<> markDone(QCoro::Task<> task, bool *done)
{
    co_await std::move(task);
    *done = true;
}

// The dialog that is open now, if any.
AppDialog *visibleDialog()
{
    // The list runs from the oldest dialog to the newest, so the last one is on top of a stack.
    const QList<AppDialog *> open = openDialogs();
    return open.isEmpty() ? nullptr : open.last();
}

QString labelText(const QWidget *dialog, const char *name)
{
    const auto *label = dialog->findChild<QLabel *>(QLatin1String(name));
    return label != nullptr ? label->text() : QStringLiteral("<none>");
}

// Restores the system's opener when a test that replaced it ends.
struct RecordingOpener {
    QList<QUrl> opened;

    RecordingOpener()
    {
        // The opener keeps a pointer to this object, so the object must stay where it was created
        // until its destructor has removed the opener. It reports success for every address.
        setExternalUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }

    ~RecordingOpener() { setExternalUrlOpener({}); }
};

// Gives each test a shown 1000 by 800 window as the context for its dialogs. The English texts are
// loaded up front because many checks compare literal captions.
class Dialogs : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar, Brightness::light);
        AppState::instance().texts.fill(AppLanguages::en);
        window = std::make_unique<QWidget>();
        window->resize(1000, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        window.reset();
        // Runs the event loop briefly so that dialogs torn down with the window, and coroutines
        // that were waiting for them, can finish before the base fixture removes the state they
        // use.
        QTest::qWait(1);
        test::AppFixture::TearDown();
    }

    std::unique_ptr<QWidget> window;
};

TEST_F(Dialogs, EnumerationsPrintAsTypeDotName)
{
    EXPECT_EQ(addChangeFunctionText(AddChangeFunction::add), QStringLiteral("AddChangeFunction.add"));
    EXPECT_EQ(addChangeFunctionText(AddChangeFunction::change), QStringLiteral("AddChangeFunction.change"));
    EXPECT_EQ(addChangeFunctionText(AddChangeFunction::nothing), QStringLiteral("AddChangeFunction.nothing"));
    EXPECT_EQ(modelStateText(ModelState::filled), QStringLiteral("ModelState.filled"));
    EXPECT_EQ(modelStateText(ModelState::empty), QStringLiteral("ModelState.empty"));
    // The text repeats the enumerator's own spelling, so renaming the enumerator and changing this
    // text belong together.
    EXPECT_EQ(modelStateText(ModelState::unkown), QStringLiteral("ModelState.unkown"));
}

TEST_F(Dialogs, TypedConfirmationWaitsForTheExactText)
{
    std::optional<bool> result;
    storeResult(showConfirmDialog(
                    QStringLiteral("cancel"),
                    QStringLiteral("Delete"),
                    QStringLiteral("Delete the cruise and everything in it?"),
                    window.get(),
                    QStringLiteral("Delete cruise"),
                    TypedConfirmation{QStringLiteral("Baltic 2024"), QStringLiteral("Enter the name to confirm")}),
                &result);
    // The wrapper has already run up to the point where the dialog waits for its user, so the
    // dialog can be fetched without running the event loop.
    auto *dialog = qobject_cast<TypedConfirmationDialog *>(visibleDialog());
    ASSERT_NE(dialog, nullptr);
    QLineEdit *input = dialog->input();
    ASSERT_NE(input, nullptr);
    // The cursor starts in the field, so the user can type at once; the expected text is only a
    // placeholder there and does not count as input.
    EXPECT_EQ(dialog->focusWidget(), input);
    EXPECT_EQ(input->placeholderText(), QStringLiteral("Baltic 2024"));
    QPushButton *confirm = dialog->confirmButton();
    EXPECT_FALSE(confirm->isEnabled());

    // The steps build on each other and their order matters. From "Baltic 2024" one Backspace
    // leaves "Baltic 202" and disables the button; retyping with a trailing blank keeps it
    // disabled, and the next Backspace removes just that blank and enables it. Case and blanks
    // therefore count.
    const struct {
        const char *step;
        bool retype; // select everything first
        QString keys;
        bool enabled;
    } steps[] = {
        {"wrong case", false, QStringLiteral("baltic 2024"), false},
        {"exact text", true, QStringLiteral("Baltic 2024"), true},
        {"one character deleted", false, QStringLiteral("\b"), false},
        {"trailing blank", true, QStringLiteral("Baltic 2024 "), false},
        {"blank deleted again", false, QStringLiteral("\b"), true},
    };

    for (const auto &s : steps) {
        if (s.retype) {
            input->selectAll();
        }
        // "\b" in the table stands for the Backspace key, which is sent as a key press and not as
        // typed text.
        if (s.keys == QStringLiteral("\b")) {
            QTest::keyClick(input, Qt::Key_Backspace);
        } else {
            QTest::keyClicks(input, s.keys);
        }
        // The button and `matches` are compared with the same value after every step, so the
        // visible state cannot drift from the dialog's own judgement.
        EXPECT_EQ(confirm->isEnabled(), s.enabled) << s.step << ": " << input->text().toStdString();
        EXPECT_EQ(dialog->matches(), s.enabled) << s.step;
    }

    // Enter confirms once the text matches.
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return result.has_value();
    }));
    EXPECT_TRUE(*result);
}

TEST_F(Dialogs, TypedConfirmationLineAndInputFollowTheExpectedText)
{
    // The expected text decides whether anything must be typed; the label only goes in front of
    // it. Without a label the line starts with the colon, and with an empty expected text neither
    // line nor input appears, even though a label is given.
    const struct {
        QString expected;
        QString label;
        QString line; // empty: neither line nor input
    } cases[] = {
        {QStringLiteral("Baltic 2024"), QString(), QStringLiteral(": \"Baltic 2024\"")},
        {QStringLiteral("Baltic 2024"),
         QStringLiteral("Enter the name to confirm"),
         QStringLiteral("Enter the name to confirm: \"Baltic 2024\"")},
        {QString(), QStringLiteral("Enter the name to confirm"), QString()},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label.toStdString() + " / " + c.expected.toStdString());
        std::optional<bool> result;
        storeResult(showConfirmDialog(QStringLiteral("cancel"),
                                      QStringLiteral("Delete"),
                                      QStringLiteral("Sure?"),
                                      window.get(),
                                      QStringLiteral("Delete cruise"),
                                      TypedConfirmation{c.expected, c.label}),
                    &result);
        auto *dialog = qobject_cast<TypedConfirmationDialog *>(visibleDialog());
        ASSERT_NE(dialog, nullptr);
        if (c.line.isEmpty()) {
            EXPECT_EQ(dialog->input(), nullptr);
            // Looks for a line edit anywhere in the dialog, in case one exists that `input` does
            // not report.
            EXPECT_EQ(dialog->findChild<QLineEdit *>(), nullptr);
            EXPECT_EQ(labelText(dialog, "expectedTextLine"), QStringLiteral("<none>"));
        } else {
            ASSERT_NE(dialog->input(), nullptr);
            EXPECT_EQ(labelText(dialog, "expectedTextLine"), c.line);
        }
        // Closes this round's dialog before the next one opens; otherwise it would stay in the
        // stack and its coroutine would write to a `result` that is gone.
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return result.has_value();
        }));
        EXPECT_FALSE(*result);
    }
}

// A record without a name (a cruise saved before it got one) asks for nothing to type: its confirm button
// takes a click at once, while Enter, pressed without a look, keeps to the cancel button.
TEST_F(Dialogs, WithNothingToTypeAClickConfirmsButEnterCancels)
{
    const struct {
        const char *name;
        bool click;
        bool expected;
    } cases[] = {
        {"click on the confirm button", true, true},
        {"Enter", false, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<bool> result;
        storeResult(showConfirmDialog(QStringLiteral("cancel"),
                                      QStringLiteral("Delete"),
                                      QStringLiteral("Delete the cruise?"),
                                      window.get(),
                                      QStringLiteral("Delete cruise"),
                                      TypedConfirmation{QString(), QStringLiteral("Enter the name to confirm")}),
                    &result);
        auto *dialog = qobject_cast<TypedConfirmationDialog *>(visibleDialog());
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->confirmButton()->isEnabled());
        EXPECT_TRUE(dialog->matches());
        // The focus is what separates the two cases: Enter goes to the focused cancel button,
        // although the confirm button is enabled from the start.
        EXPECT_EQ(QApplication::focusWidget(), dialog->cancelButton());
        if (c.click) {
            QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return result.has_value();
            },
            test::scaledMs()));
        EXPECT_EQ(*result, c.expected);
    }
}

TEST_F(Dialogs, AConfirmationIsTrueOnlyThroughItsConfirmButton)
{
    // Names each way a dialog can end. The two window cases matter because the caller awaits an
    // answer and would wait forever if the dialog vanished without giving one.
    enum class Way { confirmButton, enter, cancelButton, escape, backdrop, windowClosed, windowDestroyed };

    const struct {
        const char *name;
        Way way;
        bool expected;
    } cases[] = {
        {"confirm button", Way::confirmButton, true},
        {"Enter", Way::enter, true},
        {"cancel button", Way::cancelButton, false},
        {"Escape", Way::escape, false},
        {"click beside the dialog", Way::backdrop, false},
        {"window closed under it", Way::windowClosed, false},
        {"window destroyed under it", Way::windowDestroyed, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a window of its own, since two of them close or destroy it.
        auto host = std::make_unique<QWidget>();
        host->resize(800, 700);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        std::optional<bool> result;
        storeResult(showConfirmDialog(QStringLiteral("cancel"),
                                      QStringLiteral("yes"),
                                      QStringLiteral("Should the data be saved?"),
                                      host.get(),
                                      QStringLiteral("Save data")),
                    &result);
        AppDialog *dialog = visibleDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->parentWidget(), host.get());
        // As a child of the window the dialog is placed in the window's coordinates, so covering
        // it completely means having the same rectangle as `rect()`.
        EXPECT_EQ(dialog->geometry(), host->rect());
        EXPECT_EQ(labelText(dialog, "title"), QStringLiteral("Save data"));
        EXPECT_EQ(labelText(dialog, "message"), QStringLiteral("Should the data be saved?"));

        // A click on the card itself keeps it open.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, dialog->card()->geometry().topLeft() + QPoint(4, 4));
        // Lets the event loop run so that a dialog that wrongly took this click for one on the
        // backdrop would have closed by now.
        QTest::qWait(10);
        ASSERT_FALSE(result.has_value());
        ASSERT_TRUE(dialog->isVisible());

        switch (c.way) {
        case Way::confirmButton:
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
            break;
        case Way::enter:
            // The key goes to the dialog itself, not to a button; in a plain confirmation Enter
            // means yes.
            QTest::keyClick(dialog, Qt::Key_Return);
            break;
        case Way::cancelButton:
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
            break;
        case Way::escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case Way::backdrop:
            // The dialog fills the window, so a point 5 px from its corner lies beside the card.
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
            break;
        case Way::windowClosed:
            host->close();
            break;
        case Way::windowDestroyed:
            // Deleting the window deletes the dialog as its child; the pending task must still
            // finish, with false. `dialog` dangles from here on and may not be used again.
            host.reset();
            break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return result.has_value();
        }));
        EXPECT_EQ(*result, c.expected);
        QTest::qWait(1);
        EXPECT_EQ(visibleDialog(), nullptr);
    }
}

// The dialog is part of the window it covers: the window itself draws the dimmed page (translucent without a
// compositor), and while it is open the keyboard stays in its card and the page's shortcuts wait; closing it
// gives the focus back to the page.
TEST_F(Dialogs, ADialogIsALayerOfItsWindowThatHoldsTheKeyboardUntilItCloses)
{
    QWidget host;
    host.resize(800, 600);
    // A plain white page gives the colour check below a known starting value, whatever palette the
    // system uses.
    QPalette white = host.palette();
    white.setColor(QPalette::Window, Qt::white);
    host.setPalette(white);
    host.setAutoFillBackground(true);
    auto *name = new QLineEdit(&host);
    name->setGeometry(10, 10, 200, 30);
    auto *save = new QPushButton(QStringLiteral("Save"), &host);
    save->setGeometry(10, 50, 200, 30);
    int reloads = 0;
    auto *reload = new QShortcut(QKeySequence(Qt::Key_F5), &host);
    // Counts how often the page's shortcut fires: it must stay at 0 while a dialog is open and
    // reach 1 after the last one has closed.
    QObject::connect(reload, &QShortcut::activated, &host, [&reloads] {
        ++reloads;
    });
    host.show();
    host.activateWindow();
    // Key and focus checks need the active window, so being exposed is not enough here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    name->setFocus(Qt::MouseFocusReason);

    std::optional<bool> result;
    // The context is the line edit, not the window: the dialog must find the window around it,
    // cover that, and later return the focus to this same field.
    storeResult(
        showConfirmDialog(
            QStringLiteral("cancel"), QStringLiteral("yes"), QStringLiteral("Sure?"), name, QStringLiteral("Save")),
        &result);
    AppDialog *dialog = visibleDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isWindow());
    EXPECT_FALSE(QApplication::topLevelWidgets().contains(dialog));
    EXPECT_EQ(dialog->parentWidget(), &host);
    EXPECT_EQ(dialog->geometry(), host.rect());
    // Samples the lower left corner, away from the card and the page's own widgets. Black at 54 %
    // over white leaves 255 * 0.46 = 117.3, and the tolerance of 2 allows for rounding.
    const QColor dimmed = host.grab().toImage().pixelColor(5, host.height() - 5);
    EXPECT_NEAR(dimmed.red(), 117, 2) << "white under black at 54 %";
    EXPECT_EQ(dimmed.red(), dimmed.blue());

    auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"));
    auto *confirm = dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"));
    EXPECT_EQ(QApplication::focusWidget(), confirm);
    // With only two buttons each key must switch to the other one. From confirm, three Tabs lead
    // to cancel, confirm, cancel, and two Backtabs to confirm and back to cancel, so the focus
    // wraps around within the card in both directions.
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab}) {
        QWidget *from = QApplication::focusWidget();
        QTest::keyClick(from, key);
        EXPECT_NE(QApplication::focusWidget(), from) << "Tab moves on";
        EXPECT_TRUE(QApplication::focusWidget() == cancel || QApplication::focusWidget() == confirm)
            << "Tab stays among the card's buttons";
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    EXPECT_EQ(reloads, 0) << "the page's shortcut waits for the dialog";

    // A dialog opened from the dialog stacks on top in the same window and hands the focus back to it.
    bool noticed = false;
    markDone(showInfoDialog(cancel, QStringLiteral("Noted."), QStringLiteral("Notice")), &noticed);
    ASSERT_EQ(openDialogs().size(), 2);
    AppDialog *notice = openDialogs().last();
    EXPECT_EQ(notice->parentWidget(), &host);
    // `childAt` returns the topmost widget at the centre, so this shows that the notice really
    // lies above the first dialog and not just later in the list.
    EXPECT_TRUE(notice->isAncestorOf(host.childAt(host.rect().center())));
    EXPECT_TRUE(notice->isAncestorOf(QApplication::focusWidget()));
    // One Escape may close only the top dialog; the confirmation below must still be unanswered
    // afterwards.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return noticed;
    }));
    EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
    EXPECT_FALSE(result.has_value());

    // The key goes to whatever has the focus, which is now inside the confirmation again, so this
    // also depends on the notice having given it back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return result.has_value();
    }));
    EXPECT_FALSE(*result);
    EXPECT_TRUE(name->hasFocus());
    // Repeats the key press from above with no dialog open. Without this check a shortcut that
    // never worked would pass the earlier one.
    QTest::keyClick(name, Qt::Key_F5);
    EXPECT_EQ(reloads, 1);
}

// Discarding loses the user's input, so only the discard button itself discards: the dialog opens on
// "Stay here", and Enter stays.
TEST_F(Dialogs, ConfirmDiscardAfterSaveFailureAsksWithItsFixedTextsAndEnterStays)
{
    enum class Way { discardButton, stayButton, enter };

    const struct {
        const char *name;
        Way way;
        bool discard;
    } cases[] = {
        {"discard button", Way::discardButton, true},
        {"stay button", Way::stayButton, false},
        {"Enter", Way::enter, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<bool> result;
        storeResult(confirmDiscardAfterSaveFailure(window.get()), &result);
        AppDialog *dialog = visibleDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(labelText(dialog, "title"), QStringLiteral("Save failed"));
        EXPECT_EQ(labelText(dialog, "message"),
                  QStringLiteral("The data could not be saved. Please check your internet connection and try again."
                                 "\n\nDiscard the changes and go back anyway?"));
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"));
        auto *confirm = dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"));
        ASSERT_NE(cancel, nullptr);
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(cancel->text(), QStringLiteral("Stay here"));
        EXPECT_EQ(confirm->text(), QStringLiteral("Discard and go back"));
        // The initial focus is what makes Enter stay. A plain confirmation answers true to Enter,
        // so this dialog has to put the focus on the cancel button.
        EXPECT_EQ(QApplication::focusWidget(), cancel);
        switch (c.way) {
        case Way::discardButton:
            QTest::mouseClick(confirm, Qt::LeftButton);
            break;
        case Way::stayButton:
            QTest::mouseClick(cancel, Qt::LeftButton);
            break;
        case Way::enter:
            // Sent to the focused widget, as a real key press would be, and not straight to a
            // button.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return result.has_value();
        }));
        EXPECT_EQ(*result, c.discard);
    }
}

TEST_F(Dialogs, InfoDialogShowsALinkOnlyWhenAnAddressIsGiven)
{
    // The address alone decides whether a link appears. A label without an address is ignored, and
    // an address without a label is shown as its own text.
    const struct {
        std::optional<QString> link;
        std::optional<QString> linkLabel;
        QString shown; // empty: no link
    } cases[] = {
        {std::nullopt, std::nullopt, QString()},
        {std::nullopt, QStringLiteral("Open the manual"), QString()},
        {QStringLiteral("https://example.org/manual"), std::nullopt, QStringLiteral("https://example.org/manual")},
        {QStringLiteral("https://example.org/manual"),
         QStringLiteral("Open the manual"),
         QStringLiteral("Open the manual")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        bool done = false;
        markDone(showInfoDialog(window.get(),
                                QStringLiteral("The route was saved."),
                                QStringLiteral("Notice"),
                                InfoDialogOptions{c.link, c.linkLabel}),
                 &done);
        AppDialog *dialog = visibleDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(labelText(dialog, "title"), QStringLiteral("Notice"));
        EXPECT_EQ(labelText(dialog, "message"), QStringLiteral("The route was saved."));
        EXPECT_EQ(labelText(dialog, "link"), c.shown.isEmpty() ? QStringLiteral("<none>") : c.shown);
        auto *close = dialog->findChild<QToolButton *>(QStringLiteral("closeButton"));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->toolTip(), QStringLiteral("Close"));
        // The notice has to be closed in each round, since `done` belongs to the round and the
        // next lookup expects its own dialog on top.
        QTest::mouseClick(close, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return done;
        }));
    }
}

TEST_F(Dialogs, OnlyWebAndMailAddressesAreOpened)
{
    const struct {
        const char *link;
        bool opened;
    } cases[] = {
        {"https://example.org/help/", true},
        {"http://example.org", true},
        {"mailto:crew@example.org", true},
        {"  https://example.org  ", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/file", false},
        {"https://", false},
        {"mailto:", false},
        {"not an address", false},
        {"", false},
    };

    // Lives until the end of the test, so its destructor puts the system's opener back even when
    // an ASSERT returns early.
    RecordingOpener opener;
    for (const auto &c : cases) {
        opener.opened.clear();
        EXPECT_EQ(openExternalLink(QString::fromUtf8(c.link)), c.opened) << c.link;
        // Checked apart from the return value: a refused address must not reach the opener at all.
        EXPECT_EQ(opener.opened.size(), c.opened ? 1 : 0) << c.link;
    }

    // In the dialog: a click on the link opens it and leaves the dialog open; a refused address opens nothing.
    for (const char *link : {"https://example.org/manual", "javascript:alert(1)"}) {
        opener.opened.clear();
        bool done = false;
        markDone(showInfoDialog(window.get(),
                                QStringLiteral("See the manual."),
                                QStringLiteral("Help"),
                                InfoDialogOptions{QString::fromUtf8(link), QStringLiteral("Manual")}),
                 &done);
        AppDialog *dialog = visibleDialog();
        ASSERT_NE(dialog, nullptr);
        auto *label = dialog->findChild<QLabel *>(QStringLiteral("link"));
        ASSERT_NE(label, nullptr);
        QTest::mouseClick(label, Qt::LeftButton);
        // The link also answers to the keyboard. Together with the click before it a web address
        // is opened twice, hence the 2 expected below.
        QTest::keyClick(label, Qt::Key_Space);
        QTest::qWait(10);
        const bool web = QByteArray(link).startsWith("https");
        EXPECT_EQ(opener.opened.size(), web ? 2 : 0) << link;
        if (web) {
            EXPECT_EQ(opener.opened.first(), QUrl(QString::fromUtf8(link)));
        }
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(done);
        // Enter anywhere else closes the notice.
        QTest::keyClick(dialog, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return done;
        }));
    }
}

TEST_F(Dialogs, TextInputHandsBackTheTextOnlyWhenConfirmed)
{
    // The first two ways hand back the text, the other three drop it. Typing before Enter shows
    // that the current text is returned and not the one the dialog was opened with.
    enum class Way { check, enterAfterTyping, close, escape, backdrop };

    const struct {
        const char *name;
        Way way;
        // A dropped input comes back as an empty text. Qt treats a null and an empty `QString` as
        // equal, so this table does not tell the two apart.
        QString expected;
    } cases[] = {
        {"check button", Way::check, QStringLiteral("Route A")},
        {"Enter after typing", Way::enterAfterTyping, QStringLiteral("Route A North")},
        {"close button", Way::close, QString()},
        {"Escape", Way::escape, QString()},
        {"click beside the dialog", Way::backdrop, QString()},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QString> result;
        storeResult(showTextInputDialog(window.get(),
                                        QStringLiteral("Name of the new route"),
                                        QStringLiteral("Route"),
                                        QStringLiteral("Route A")),
                    &result);
        AppDialog *dialog = visibleDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(labelText(dialog, "title"), QStringLiteral("Route"));
        EXPECT_EQ(labelText(dialog, "description"), QStringLiteral("Name of the new route"));
        auto *field = dialog->findChild<AppTextFormField *>(QStringLiteral("textInput"));
        ASSERT_NE(field, nullptr);
        ASSERT_NE(field->lineEdit(), nullptr);
        EXPECT_EQ(field->text(), QStringLiteral("Route A"));
        EXPECT_EQ(field->labelWidget()->text(), QStringLiteral("Route"));
        EXPECT_NE(field->iconWidget(), nullptr);
        switch (c.way) {
        case Way::check:
            QTest::mouseClick(dialog->findChild<QToolButton *>(QStringLiteral("checkButton")), Qt::LeftButton);
            break;
        case Way::enterAfterTyping:
            // Moves the cursor behind "Route A" and drops any selection; with the text selected,
            // typing " North" would replace it instead of giving "Route A North".
            field->lineEdit()->end(false);
            QTest::keyClicks(field->lineEdit(), QStringLiteral(" North"));
            QTest::keyClick(field->lineEdit(), Qt::Key_Return);
            break;
        case Way::close:
            QTest::mouseClick(dialog->findChild<QToolButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
            break;
        case Way::escape:
            QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
            break;
        case Way::backdrop:
            // Uses the lower right corner this time, 3 px inside the dialog and thus outside the
            // card.
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(dialog->width() - 3, dialog->height() - 3));
            break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return result.has_value();
        }));
        EXPECT_EQ(*result, c.expected);
    }
}

TEST_F(Dialogs, TheContentBoxKeepsItsSizeButFitsSmallWindows)
{
    // The box is 600 by 500 where there is room. In a 400 px window 40 px stay free on each side
    // of the card and 24 px on each side inside it, which leaves 400 - 80 - 48 = 272. A height of
    // 0 marks the case that is only checked against limits.
    const struct {
        QSize window;
        QSize content;
    } cases[] = {
        {QSize(1200, 900), QSize(600, 500)},
        {QSize(400, 900), QSize(400 - 2 * 40 - 2 * 24, 500)},
        {QSize(1200, 420), QSize(600, 0)}, // height: whatever is left, checked below
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.window.width()) + "x" + std::to_string(c.window.height()));
        auto host = std::make_unique<QWidget>();
        host->resize(c.window);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        bool done = false;
        markDone(showInfoDialog(host.get(), QStringLiteral("A notice."), QStringLiteral("Notice")), &done);
        AppDialog *dialog = visibleDialog();
        ASSERT_NE(dialog, nullptr);
        const QRect card = dialog->card()->geometry();
        EXPECT_EQ(dialog->contentBox()->width(), c.content.width());
        if (c.content.height() > 0) {
            EXPECT_EQ(dialog->contentBox()->height(), c.content.height());
        } else {
            // In a window 420 px high the box has to shrink, but it must keep a usable height; the
            // exact value depends on the title and the margins.
            EXPECT_LT(dialog->contentBox()->height(), 500);
            EXPECT_GT(dialog->contentBox()->height(), 100);
        }
        // The card must leave at least 40 px at the sides and 24 px above and below.
        EXPECT_TRUE(dialog->rect().adjusted(40, 24, -40, -24).contains(card)) << card.width() << "x" << card.height();
        EXPECT_EQ(dialog->contentBox()->focusPolicy(), Qt::NoFocus) << "a box that fits is no stop of Tab";

        // The dialog follows its window.
        host->resize(c.window + QSize(100, 100));
        // The resize reaches the dialog through events, so the loop has to run before the geometry
        // is compared.
        QTest::qWait(1);
        EXPECT_EQ(dialog->geometry(), host->rect());
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return done;
        }));
    }

    // A message longer than the box scrolls, and then Tab stops at the box so that the arrow keys scroll it.
    {
        bool done = false;
        const QString longMessage = QStringLiteral("A line of the notice.\n").repeated(60);
        markDone(showInfoDialog(window.get(), longMessage, QStringLiteral("Notice")), &done);
        AppDialog *dialog = visibleDialog();
        ASSERT_NE(dialog, nullptr);
        // Waits for the focus policy instead of reading it at once, so the box may find out that
        // its content is too long only after it has been laid out.
        EXPECT_TRUE(QTest::qWaitFor([dialog] {
            return dialog->contentBox()->focusPolicy() == Qt::StrongFocus;
        }));
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return done;
        }));
    }

    // Without a context the dialog is a card-sized window of its own that still fits the screen.
    bool done = false;
    markDone(showInfoDialog(nullptr, QStringLiteral("A notice."), QStringLiteral("Notice")), &done);
    AppDialog *alone = visibleDialog();
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->parentWidget(), nullptr);
    // There is no page to dim here, so the card fills the dialog's whole window and no backdrop is
    // left around it.
    EXPECT_EQ(alone->card()->geometry(), alone->rect());
    EXPECT_EQ(alone->contentBox()->width(), 600);
    QTest::keyClick(alone, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return done;
    }));

    // A typed confirmation is 600 px wide and only as high as its content.
    std::optional<bool> result;
    storeResult(showConfirmDialog(QStringLiteral("cancel"),
                                  QStringLiteral("Delete"),
                                  QStringLiteral("Sure?"),
                                  window.get(),
                                  QStringLiteral("Delete cruise"),
                                  TypedConfirmation{QStringLiteral("Baltic 2024"), QString()}),
                &result);
    AppDialog *dialog = visibleDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->contentBox()->width(), 600);
    EXPECT_LT(dialog->contentBox()->height(), 200);
    // The box may be low, but never lower than its content asks for; otherwise the typed line or
    // the input would be cut off.
    EXPECT_GE(dialog->contentBox()->height(), dialog->contentBox()->widget()->sizeHint().height());
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return result.has_value();
    }));
}

// A bottom sheet stands on its window's bottom edge, as wide as the window up to 640 px; a drag on its handle
// of more than a third of its height dismisses it, a shorter one lets it spring back.
TEST_F(Dialogs, ABottomSheetStandsOnTheBottomEdgeAndIsDismissedByALongDragDown)
{
    // The sheet takes the smaller of 640 px and the window's width: 640 in a window of 1000, and
    // all 420 in one of 420.
    const struct {
        int windowWidth;
        int sheetWidth;
    } widths[] = {{1000, 640}, {420, 420}};

    for (const auto &c : widths) {
        SCOPED_TRACE(c.windowWidth);
        window->resize(c.windowWidth, 800);
        QTest::qWait(1);
        // Created with the window as its parent and then configured before `openDialog` shows it
        // and starts waiting for its answer.
        auto *sheet = new AppDialog(window.get());
        sheet->setPlacement(AppDialog::Placement::bottomSheet);
        sheet->setContent(new QLabel(QStringLiteral("Rows of the sheet")), AppDialog::ContentHeight::content);
        // The generic answer is a `QVariant`, so two layers have to be told apart: an empty
        // optional means still open, an invalid variant means closed without a value.
        std::optional<QVariant> result;
        storeResult(openDialog(sheet), &result);
        ASSERT_EQ(visibleDialog(), sheet);
        const QRect card = sheet->card()->geometry();
        EXPECT_EQ(card.width(), c.sheetWidth);
        EXPECT_EQ(card.bottom(), sheet->rect().bottom());
        EXPECT_EQ(card.center().x(), sheet->rect().center().x());
        EXPECT_LT(card.height(), 200) << "as high as its content";

        QWidget *handle = sheet->dragHandle();
        ASSERT_NE(handle, nullptr);
        // A point in the handle's own coordinates, which therefore stays valid when the handle
        // moves along with the card.
        const QPoint grip = handle->rect().center();
        // A quarter of the height lies below the limit of a third, and the half used further down
        // lies above it, so both sides of the limit are covered whatever height the content gives.
        const int shortDrag = card.height() / 4;
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, grip + QPoint(0, shortDrag));
        EXPECT_EQ(sheet->card()->y(), card.y() + shortDrag) << "the sheet follows the finger";
        // The handle has moved with the sheet: the finger, where it stopped, is over its grip again.
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip);
        // Compares the whole rectangle, so the sheet must return to its exact place and size and
        // not just stay open.
        EXPECT_EQ(sheet->card()->geometry(), card) << "a short drag springs back";
        EXPECT_FALSE(result.has_value());

        const int longDrag = card.height() / 2;
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, grip + QPoint(0, longDrag));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return result.has_value();
        }));
        EXPECT_FALSE(result->isValid()) << "dismissed without a value";
    }
    // Without a window there is no edge to stand on: it stays a dialog.
    AppDialog alone(nullptr);
    // The request is turned down because there is no parent window: the placement stays `centre`
    // and no handle is created.
    alone.setPlacement(AppDialog::Placement::bottomSheet);
    EXPECT_EQ(alone.placement(), AppDialog::Placement::centre);
    EXPECT_EQ(alone.dragHandle(), nullptr);
}

// A sheet of a share of the window opens at its first share and follows its handle up to its largest share
// and down to its least; let go below the least, it closes.
TEST_F(Dialogs, ASheetOfAShareOfTheWindowIsDraggedBetweenItsSharesAndClosesBelowTheLeast)
{
    window->resize(600, 800);
    QTest::qWait(1);
    auto *sheet = new AppDialog(window.get());
    sheet->setPlacement(AppDialog::Placement::bottomSheet);
    sheet->setContent(new QLabel(QStringLiteral("Days")), AppDialog::ContentHeight::fixed);
    // The order is first share, least, largest. In a window 800 px high that means it opens at 560
    // px and can be dragged between 320 and 760 px.
    sheet->setSheetHeights(0.7, 0.4, 0.95);
    std::optional<QVariant> result;
    storeResult(openDialog(sheet), &result);
    ASSERT_EQ(visibleDialog(), sheet);
    EXPECT_EQ(sheet->card()->height(), 560);
    EXPECT_EQ(sheet->card()->geometry().bottom(), sheet->rect().bottom());

    // Each drag starts at the handle where it is and moves the finger by `dy`.
    const auto drag = [sheet](int dy) {
        // Fetches the handle and its centre anew for each drag, because the sheet's height has
        // changed since the last one.
        QWidget *handle = sheet->dragHandle();
        const QPoint grip = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, grip + QPoint(0, dy));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip);
    };

    // Each step starts where the last one ended. Up 200 from 560 gives 760, or 0.95; up another
    // 100 would be 860 and is held at 760; down 400 gives 360, or 0.45. The sheet is still above
    // its least share then and stays open.
    const struct {
        int dy;
        double share;
    } steps[] = {{-200, 0.95}, {-100, 0.95}, {400, 0.45}};

    for (const auto &step : steps) {
        SCOPED_TRACE(step.dy);
        drag(step.dy);
        ASSERT_TRUE(sheet->sheetHeight().has_value());
        EXPECT_NEAR(*sheet->sheetHeight(), step.share, 1e-9);
        // The share is kept as a fraction, while the card's height is that share of 800 rounded to
        // whole pixels.
        EXPECT_EQ(sheet->card()->height(), qRound(step.share * 800));
        EXPECT_FALSE(result.has_value());
    }
    // Takes the sheet from 360 to 280 px, a share of 0.35 and thus below the least of 0.4, so
    // letting go closes it.
    drag(80);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return result.has_value();
    }));
    EXPECT_FALSE(result->isValid()) << "dismissed without a value";
}

TEST_F(Dialogs, ContentDialogShowsTheGivenWidgetUntilClosed)
{
    auto *content = new QLabel(QStringLiteral("picture"));
    // Turns null by itself once the label is deleted, which makes the release visible without
    // touching freed memory. The label has no parent when it is handed over, so the dialog has to
    // take ownership of it.
    QPointer<QLabel> guard(content);
    bool done = false;
    markDone(showContentDialog(window.get(), content), &done);
    AppDialog *dialog = visibleDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->contentBox()->widget(), content);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("title")), nullptr);
    QTest::mouseClick(dialog->findChild<QToolButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return done;
    }));
    // The flag can be set before the dialog is deleted, so the event loop runs once more to let
    // the deletion happen.
    QTest::qWait(1);
    EXPECT_TRUE(guard.isNull()) << "the dialog and its content are released after closing";
}

TEST_F(Dialogs, ClearTextFieldEmptiesTheFieldAndResetsTheCursor)
{
    QLineEdit line(QStringLiteral("Hello crew"));
    // Puts the cursor in the middle first, so that a position of 0 afterwards is a real change.
    line.setCursorPosition(5);
    clearTextField(&line);
    EXPECT_EQ(line.text(), QString());
    EXPECT_EQ(line.cursorPosition(), 0);

    QPlainTextEdit text(QStringLiteral("two\nlines"));
    // The same for the multi-line field: the cursor starts behind the last character and must end
    // at 0 with the text gone.
    text.moveCursor(QTextCursor::End);
    clearTextField(&text);
    EXPECT_EQ(text.toPlainText(), QString());
    EXPECT_EQ(text.textCursor().position(), 0);
}

} // namespace
} // namespace velmar
