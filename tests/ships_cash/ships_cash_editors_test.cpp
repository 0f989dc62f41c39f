/*
 * Drives the split editor and the booking editor through real key presses and button clicks and
 * checks what they show and what they hand back. Each dialog is opened by a detached coroutine, so
 * its answer arrives later in shared state such as SplitOutcome, an ended flag or the fixture's
 * `saved`, and the tests wait on that state before reading it. The fixture supplies the window,
 * the English texts, the colours and the signed-in user that the expected strings and colours rest
 * on, and closes leftover dialogs before the window goes. Tests that run several cases in one body
 * close or finish each dialog before opening the next, because dialogs are found by title.
 */
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/menu_dropdown.h"
#include "platform/async/async.h"
#include "ships_cash/ships_cash_dialogs.h"
#include "ships_cash/ships_cash_movement_dialog.h"
#include "ships_cash/ships_cash_split_dialog.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <optional>
#include <stdexcept>

// Its own namespace: the unity build puts this file next to the other ship's-cash tests.
namespace velmar::cash_editors_test
{
namespace
{

// Ids are plain ASCII, while the name is read as UTF-8. `excluded` marks someone who is left out
// of the equal split until ticked by hand.
CrewData member(const char *id, const char *userId, const char *name, bool excluded = false)
{
    CrewData crew;
    crew.id = QString::fromLatin1(id);
    crew.userId = QString::fromLatin1(userId);
    crew.name = QString::fromUtf8(name);
    crew.shipsCashExclude = excluded;
    return crew;
}

// The user id, not the crew id, ties a member to a share, to a payer and to the signed-in user:
// Ann's "a" is the id that SetUp signs in with.
const CrewData ann = member("crew-a", "a", "Ann");
const CrewData bob = member("crew-b", "b", "Bob");
const CrewData cid = member("crew-c", "c", "Cid");
const CrewData dan = member("crew-d", "d", "Dan");

// The texts exactly as displayed, in row order, so a comparison also covers formatting such as
// "20,00" against a typed "120".
QStringList fieldTexts(const ShipsCashSplitDialog *dialog)
{
    QStringList texts;
    for (const ShipsCashSplitDialog::MemberRow &row : dialog->rows()) {
        texts.append(row.field->text());
    }
    return texts;
}

QList<bool> ticks(const ShipsCashSplitDialog *dialog)
{
    QList<bool> ticked;
    for (const ShipsCashSplitDialog::MemberRow &row : dialog->rows()) {
        ticked.append(row.tick->isChecked());
    }
    return ticked;
}

// Which rows offer their lock to be pressed.
QList<bool> locks(const ShipsCashSplitDialog *dialog)
{
    QList<bool> locked;
    for (const ShipsCashSplitDialog::MemberRow &row : dialog->rows()) {
        locked.append(row.lock->isEnabled());
    }
    return locked;
}

// Reduces a split to its names, which shows who was given a share at all, since members with
// nothing are left out of the result.
QStringList names(const QList<ShareSpec> &specs)
{
    QStringList shown;
    for (const ShareSpec &spec : specs) {
        shown.append(spec.name);
    }
    return shown;
}

// The colour a label writes in, style sheets included.
QColor textColour(QLabel *label)
{
    // A style sheet colour reaches the palette when the widget is polished. Without this call a
    // label that has not been polished yet could still report its default colour.
    label->ensurePolished();
    return label->palette().color(label->foregroundRole());
}

// Replaces the text of a line edit by typing, as the user does after selecting everything.
void retype(QLineEdit *edit, const QString &text)
{
    // Key events pass through the field's validator and raise the signals of a user edit, which
    // setText() would bypass. The dialog therefore sees each step on the way, "6", "60", "60," and
    // so on, and the expectations describe the state after the last key.
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// `ended` tells a dialog that is still open from one that was cancelled: in both cases `split` is
// empty.
struct SplitOutcome {
    bool ended = false;
    std::optional<QList<ShareSpec>> split;
};

// The outcome is held by shared pointer in the coroutine frame, because the dialog may be closed
// as late as TearDown, after the locals of the test are gone.
QCoro::Task<> keepSplit(QCoro::Task<std::optional<QList<ShareSpec>>> task, std::shared_ptr<SplitOutcome> outcome)
{
    outcome->split = co_await std::move(task);
    // Set last, so that whoever waits for `ended` finds `split` already filled in.
    outcome->ended = true;
}

// The counterpart of keepSplit() for a task without a result. The shared flag may likewise outlive
// the test body.
QCoro::Task<> markEnded(QCoro::Task<> task, std::shared_ptr<bool> ended)
{
    co_await std::move(task);
    *ended = true;
}

// A booking with a document name and path, so the editor has a receipt to show, and with the given
// member as payer. An invalid `date`, the default, stands for the current moment.
ShipsCashMovement booking(double amount, const CrewData &payer, const QDateTime &date = {})
{
    ShipsCashMovement movement = ShipsCashMovement::share(QStringLiteral("Fuel"),
                                                          QStringLiteral("fuel.pdf"),
                                                          QStringLiteral("public/fuel.pdf"),
                                                          payer.userId,
                                                          payer.name,
                                                          amount,
                                                          QString::fromLatin1(ShipsCashMovement::shipsCashParty),
                                                          QString::fromLatin1(ShipsCashMovement::shipsCashParty),
                                                          QStringLiteral("cash"),
                                                          date.isValid() ? date : QDateTime::currentDateTime());
    return movement;
}

// What the handlers of the booking editor were given.
struct Saved {
    // Filled by the handlers that openEditor() passes in. `booking` is set by the edit handler
    // alone and stays empty when a new booking is added.
    int adds = 0;
    int edits = 0;
    std::optional<ShipsCashMovement> booking;
    ShipsCashMovementValues values;
};

// Both editors need a shown parent window and the global AppState, so each test starts from the
// same user, language and colours. GoogleTest builds a new fixture object for each test, but cases
// looped inside one test share its members.
class ShipsCashEditors : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar, Brightness::light);
        // Dialogs are looked up by their English titles, so the language has to be fixed before
        // one opens.
        AppState::instance().texts.fill(AppLanguages::en);
        AppState::instance().user.id = QStringLiteral("a");
        AppState::instance().user.name = QStringLiteral("Ann");
        window = std::make_unique<QWidget>();
        window->resize(900, 800);
        window->show();
        // The tests type and check the keyboard focus, which needs a window that is really on
        // screen. A fatal failure here skips the test body, while TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        // A prompter set by a test refers to locals of that test, which no longer exist at this
        // point, so it is removed before events are processed again.
        setDatePickPrompter({});
        // A test can leave more than one dialog open, for instance a notice above an editor, so
        // they are closed one after another until none is shown.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        // The window is the parent handed to the dialogs, so it goes after them. The short wait
        // then lets pending events and deferred deletions run before the base fixture is taken
        // down.
        window.reset();
        QTest::qWait(1);
        test::AppFixture::TearDown();
    }

    // Opens the split editor as its callers do; the dialog shown, and where its answer arrives.
    ShipsCashSplitDialog *openSplit(QList<CrewData> crew,
                                    double amount,
                                    QList<ShareSpec> initial = {},
                                    std::shared_ptr<SplitOutcome> outcome = std::make_shared<SplitOutcome>())
    {
        // With `initial` empty the editor starts from an equal split, otherwise from the given
        // shares. The returned pointer is null when no such dialog appears, so callers check it
        // first.
        startDetached(keepSplit(
            openShipsCashSplitDialog(window.get(), std::move(crew), QStringLiteral("€"), std::move(initial), amount),
            outcome));
        return qobject_cast<ShipsCashSplitDialog *>(test::waitForDialogTitled(QStringLiteral("Split amount")));
    }

    // The crew order sets the row order in the split editor, and `skipperRights` decides whether
    // the booking editor has a payer chooser. The cruise id and the cash id differ, which lets a
    // test tell which of them was passed on.
    CruisesData cruise(bool skipperRights, QList<ShipsCashMovement> movements = {})
    {
        CruisesData data;
        data.id = QStringLiteral("cruise");
        data.hasSkipperRights = skipperRights;
        data.crew = {ann, bob, cid};
        data.shipsCash.id = QStringLiteral("cash");
        data.shipsCash.shipsCashCurrency = CashCurrency::euro;
        data.shipsCash.movements = std::move(movements);
        return data;
    }

    // Opens the booking editor; the handlers write into `saved`.
    ShipsCashMovementDialog *openEditor(CruisesData data,
                                        std::optional<ShipsCashMovement> edited = std::nullopt,
                                        std::shared_ptr<bool> ended = std::make_shared<bool>(false))
    {
        // The title depends on whether a booking is edited and has to be worked out here, before
        // `edited` is moved into the call below.
        const QString title = edited ? QStringLiteral("Edit booking") : QStringLiteral("Cash movement");
        // Both handlers capture the fixture, which stays alive through TearDown, where remaining
        // dialogs are closed. They finish without suspending, so a save completes without further
        // delay from the handler.
        auto onAdd = [this](ShipsCashMovementValues values) -> QCoro::Task<> {
            ++saved.adds;
            saved.values = values;
            co_return;
        };
        auto onEdit = [this](ShipsCashMovement movement, ShipsCashMovementValues values) -> QCoro::Task<> {
            ++saved.edits;
            saved.booking = movement;
            saved.values = values;
            co_return;
        };
        startDetached(markEnded(
            openShipsCashMovementDialog(window.get(), std::move(data), std::move(edited), onAdd, onEdit), ended));
        return qobject_cast<ShipsCashMovementDialog *>(test::waitForDialogTitled(title));
    }

    std::unique_ptr<QWidget> window;
    Saved saved;
};

// ------------------------------------------------------------------------------------------ split editor

TEST_F(ShipsCashEditors, TheRestIsSpreadToTheCentOverTheMembersNotFixed)
{
    // The split works in whole cents and the leftover cent goes to the first row: 10000 cents
    // among three is 3333 each with 1 over, so Ann gets 33,34. For -1000 cents it is -333 each
    // with -1 over, giving -3,34. A single cent goes to Ann and leaves nothing for the others.
    const struct {
        const char *name;
        double amount;
        QStringList fields;
        QStringList returned;
    } cases[] = {
        {"100.00 among three", 100.0, {"33,34", "33,33", "33,33"}, {"Ann", "Bob", "Cid"}},
        {"a negative amount", -10.0, {"-3,34", "-3,33", "-3,33"}, {"Ann", "Bob", "Cid"}},
        {"a single cent", 0.01, {"0,01", "0,00", "0,00"}, {"Ann"}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh outcome, because an `ended` left over from the case before would
        // end the wait at once.
        auto outcome = std::make_shared<SplitOutcome>();
        ShipsCashSplitDialog *dialog = openSplit({ann, bob, cid}, c.amount, {}, outcome);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(fieldTexts(dialog), c.fields);
        // The rest is written with a point while the fields use a comma. It is shown in the
        // success colour when nothing is left.
        EXPECT_EQ(dialog->restLabel()->text(), "Left to distribute: 0.00 €");
        EXPECT_EQ(textColour(dialog->restLabel()), AppState::instance().colors.success);

        dialog->confirmButton()->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return outcome->ended;
            },
            test::scaledMs()));
        ASSERT_TRUE(outcome->split.has_value());
        // Members whose share is zero are dropped from the answer, so the single cent comes back
        // as one share for Ann.
        EXPECT_EQ(names(*outcome->split), c.returned);
        double sum = 0.0;
        for (const ShareSpec &spec : *outcome->split) {
            sum += spec.amount;
        }
        // The shares are doubles, and a sum such as 33.34 + 33.33 + 33.33 need not be exactly 100,
        // hence the small tolerance.
        EXPECT_NEAR(sum, c.amount, 1e-9);
    }
}

// A typed share becomes fixed and the other ticked members divide what remains. Pressing its lock
// gives the share back to the common pool.
TEST_F(ShipsCashEditors, ATypedShareIsLockedAndItsLockSpreadsItAgain)
{
    ShipsCashSplitDialog *dialog = openSplit({ann, bob, cid}, 100.0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(locks(dialog), (QList<bool>{false, false, false}));

    retype(dialog->rows().at(0).field->lineEdit(), QStringLiteral("60,00"));
    // With 60 fixed for Ann, the remaining 40 is divided by the two others, 20 each. Just Ann's
    // lock can be pressed now, as the others have nothing to release.
    EXPECT_EQ(fieldTexts(dialog), (QStringList{"60,00", "20,00", "20,00"}));
    EXPECT_EQ(locks(dialog), (QList<bool>{true, false, false}));
    EXPECT_TRUE(dialog->fixed(0));

    dialog->rows().at(0).lock->click();
    EXPECT_EQ(fieldTexts(dialog), (QStringList{"33,34", "33,33", "33,33"}));
    EXPECT_EQ(locks(dialog), (QList<bool>{false, false, false}));

    // Fixed shares beyond the amount leave the others at nothing and show the overshoot in red.
    retype(dialog->rows().at(1).field->lineEdit(), QStringLiteral("120"));
    // The typed "120" is kept as entered instead of being rewritten to two decimals. 100 - 120
    // leaves -20, which is reported as the rest and not passed on to the others as negative
    // shares.
    EXPECT_EQ(fieldTexts(dialog), (QStringList{"0,00", "120", "0,00"}));
    EXPECT_EQ(dialog->restLabel()->text(), "Left to distribute: -20.00 €");
    EXPECT_EQ(textColour(dialog->restLabel()), AppState::instance().colors.error);

    // A lone sign counts as nothing.
    retype(dialog->rows().at(1).field->lineEdit(), QStringLiteral("-"));
    // Bob stays fixed, now at zero, so Ann and Cid divide the full 100 and the split adds up again
    // although his field holds no number.
    EXPECT_EQ(fieldTexts(dialog), (QStringList{"50,00", "-", "50,00"}));
    EXPECT_TRUE(dialog->addsUp());
}

// A split made earlier must come back exactly as it was stored, so each of its shares opens as
// fixed and members without a share open unticked.
TEST_F(ShipsCashEditors, AStoredSplitOpensTickedAndLockedWithoutSpreading)
{
    // The shares name members by user id, "b" and "d", and not by crew id.
    ShipsCashSplitDialog *dialog = openSplit({ann, bob, cid, dan}, 100.0, {{"b", "Bob", 70.0}, {"d", "Dan", 30.0}});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ticks(dialog), (QList<bool>{false, true, false, true}));
    EXPECT_EQ(locks(dialog), (QList<bool>{false, true, false, true}));
    EXPECT_EQ(fieldTexts(dialog), (QStringList{"", "70,00", "", "30,00"}));
    // An unticked member has no amount to enter, so the field is empty and cannot be typed into.
    EXPECT_FALSE(dialog->rows().at(0).field->isEnabled());
    EXPECT_EQ(dialog->restLabel()->text(), "Left to distribute: 0.00 €");
    EXPECT_EQ(textColour(dialog->restLabel()), AppState::instance().colors.success);
    EXPECT_EQ(dialog->split(), (QList<ShareSpec>{{"b", "Bob", 70.0}, {"d", "Dan", 30.0}}));

    // "Reset" goes back to the equal split of everyone not excluded.
    dialog->resetButton()->click();
    // The reset discards the stored 70 and 30: all four members are ticked and 100 / 4 gives 25
    // each.
    EXPECT_EQ(ticks(dialog), (QList<bool>{true, true, true, true}));
    EXPECT_EQ(fieldTexts(dialog), (QStringList{"25,00", "25,00", "25,00", "25,00"}));
}

// The exclusion is just a starting state. Gus is left out of 90 / 2 = 45, and once ticked he takes
// part like the others, 90 / 3 = 30.
TEST_F(ShipsCashEditors, AnExcludedMemberStartsUntickedAndJoinsWhenTicked)
{
    const CrewData guest = member("crew-g", "g", "Gus", true);
    ShipsCashSplitDialog *dialog = openSplit({ann, bob, guest}, 90.0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ticks(dialog), (QList<bool>{true, true, false}));
    EXPECT_EQ(fieldTexts(dialog), (QStringList{"45,00", "45,00", ""}));

    dialog->rows().at(2).tick->click();
    EXPECT_EQ(fieldTexts(dialog), (QStringList{"30,00", "30,00", "30,00"}));
}

TEST_F(ShipsCashEditors, ASplitThatDoesNotAddUpIsNotConfirmed)
{
    auto outcome = std::make_shared<SplitOutcome>();
    // The QPointer turns null if the dialog is deleted, so the check after the notice can tell a
    // surviving editor from a destroyed one.
    QPointer<ShipsCashSplitDialog> dialog = openSplit({ann, bob, cid}, 100.0, {}, outcome);
    ASSERT_NE(dialog, nullptr);
    for (const ShipsCashSplitDialog::MemberRow &row : dialog->rows()) {
        row.tick->click();
    }
    // A row unticked by a click shows "0,00", whereas one that opened unticked is empty. With no
    // one left to carry it, the whole 100 remains to be distributed.
    EXPECT_EQ(fieldTexts(dialog), (QStringList{"0,00", "0,00", "0,00"}));
    EXPECT_EQ(dialog->restLabel()->text(), "Left to distribute: 100.00 €");
    EXPECT_EQ(textColour(dialog->restLabel()), AppState::instance().colors.error);

    dialog->confirmButton()->click();
    AppDialog *notice = test::waitForDialogTitled(QStringLiteral("Split does not add up"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(test::dialogTexts(notice).message,
              "The shares must add up to the receipt amount. Please adjust the amounts or reset the split.");
    test::pressClose(notice);
    // The refusal must leave the editor open and its caller still waiting, so that the user can
    // correct the shares.
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(outcome->ended);

    // Closing the editor ends the task with an empty optional, which is how the caller recognises
    // a cancelled split.
    test::pressClose(dialog);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return outcome->ended;
        },
        test::scaledMs()));
    EXPECT_FALSE(outcome->split.has_value());
}

TEST_F(ShipsCashEditors, AmountFieldsRefuseWhatIsNoAmount)
{
    // Refusal works key by key, not on the text as a whole: in "1.2,3" the comma is dropped but
    // the 3 after it is accepted, giving "1.23". A lone sign has to be allowed, because it is the
    // first step towards a negative amount.
    const struct {
        const char *name;
        const char *typed;
        const char *kept;
    } cases[] = {
        {"a third decimal", "12,345", "12,34"},
        {"a letter", "12a", "12"},
        {"a second separator", "1.2,3", "1.23"},
        {"a sign after digits", "5-", "5"},
        {"a lone sign", "-", "-"},
    };

    ShipsCashSplitDialog *split = openSplit({ann, bob}, 50.0);
    ASSERT_NE(split, nullptr);
    QLineEdit *shareEdit = split->rows().at(0).field->lineEdit();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        retype(shareEdit, QString::fromLatin1(c.typed));
        EXPECT_EQ(shareEdit->text(), c.kept);
    }
    test::pressClose(split);

    // The same table runs against the booking editor, so the amount fields of both dialogs have to
    // follow the same input rules.
    ShipsCashMovementDialog *editor = openEditor(cruise(false));
    ASSERT_NE(editor, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        retype(editor->amountField()->lineEdit(), QString::fromLatin1(c.typed));
        EXPECT_EQ(editor->amountField()->text(), c.kept);
    }
}

// ---------------------------------------------------------------------------------------- booking editor

TEST_F(ShipsCashEditors, EditingShowsTheBookingsAmountInItsShortestForm)
{
    // The stored amount appears with a decimal point and without trailing zeros, so 20.0 becomes
    // "20". The split editor writes its shares differently, with a comma and two decimals.
    const struct {
        double amount;
        const char *shown;
    } cases[] = {{12.5, "12.5"}, {20.0, "20"}, {-3.75, "-3.75"}, {0.1, "0.1"}};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        QPointer<ShipsCashMovementDialog> editor = openEditor(cruise(false), booking(c.amount, ann));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->amountField()->text(), c.shown);
        EXPECT_EQ(editor->descriptionField()->text(), "Fuel");
        EXPECT_EQ(editor->saveButton()->text(), "Edit booking");
        EXPECT_FALSE(editor->receiptButton()->isHidden());
        test::pressClose(editor);
        // The next case opens a dialog with the same title. Waiting until this one is gone keeps
        // the lookup from finding the old editor.
        EXPECT_TRUE(test::waitForNoDialog());
    }
}

// A lone sign or separator passes the field's input rules but is no number, so saving has to catch
// it. A mark consists of a star after the label and the error colour.
TEST_F(ShipsCashEditors, SavingChecksAmountAndDescriptionBeforeCallingTheHandler)
{
    const struct {
        const char *name;
        const char *amount;
        const char *description;
        bool amountMarked;
        bool descriptionMarked;
    } cases[] = {
        {"both empty: the amount gets the focus", "", "", true, true},
        {"a blank description", "12", "  ", false, true},
        {"an empty amount", "", "Lunch", true, false},
        {"a lone minus", "-", "Lunch", true, false},
        {"a lone plus", "+", "Lunch", true, false},
        {"a lone point", ".", "Lunch", true, false},
        {"a lone comma", ",", "Lunch", true, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<ShipsCashMovementDialog> editor = openEditor(cruise(false));
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor->amountField()->lineEdit(), QString::fromLatin1(c.amount));
        QTest::keyClicks(editor->descriptionField()->plainTextEdit(), QString::fromLatin1(c.description));

        editor->saveButton()->click();
        // There is no event to wait for when a save is refused. The short wait gives a wrongly
        // started handler time to run before the count is checked.
        QTest::qWait(20);
        EXPECT_EQ(saved.adds, 0);
        ASSERT_FALSE(editor.isNull());
        EXPECT_FALSE(editor->saving());
        QLabel *amountLabel = editor->amountField()->field()->labelWidget();
        QLabel *descriptionLabel = editor->descriptionField()->labelWidget();
        EXPECT_EQ(amountLabel->text(), c.amountMarked ? "Amount *" : "Amount");
        EXPECT_EQ(descriptionLabel->text(), c.descriptionMarked ? "Description *" : "Description");
        EXPECT_EQ(textColour(amountLabel) == AppState::instance().colors.error, c.amountMarked);
        EXPECT_EQ(textColour(descriptionLabel) == AppState::instance().colors.error, c.descriptionMarked);
        // The focus goes to the first field that needs correcting, so the amount wins when both
        // are marked.
        QWidget *focused = QApplication::focusWidget();
        if (c.amountMarked) {
            EXPECT_EQ(focused, editor->amountField()->lineEdit());
        } else {
            EXPECT_EQ(focused, editor->descriptionField()->plainTextEdit());
        }

        // Typing takes the mark away again.
        QTest::keyClicks(editor->amountField()->lineEdit(), QStringLiteral("5"));
        QTest::keyClicks(editor->descriptionField()->plainTextEdit(), QStringLiteral("x"));
        EXPECT_EQ(amountLabel->text(), "Amount");
        EXPECT_EQ(descriptionLabel->text(), "Description");
        EXPECT_NE(textColour(amountLabel), AppState::instance().colors.error);
        test::pressClose(editor);
        EXPECT_TRUE(test::waitForNoDialog());
    }
}

// The dialog passes the amount on as typed text and leaves the blanks around the description in
// place. A blank description is refused on saving, but " Lunch " is not trimmed.
TEST_F(ShipsCashEditors, SavingHandsTheTypedValuesToTheHandlerAndCloses)
{
    auto ended = std::make_shared<bool>(false);
    QPointer<ShipsCashMovementDialog> editor = openEditor(cruise(false), std::nullopt, ended);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->payerDropdown(), nullptr);
    EXPECT_TRUE(editor->receiptButton()->isHidden());
    QTest::keyClicks(editor->amountField()->lineEdit(), QStringLiteral("12,50"));
    QTest::keyClicks(editor->descriptionField()->plainTextEdit(), QStringLiteral(" Lunch "));
    // One second of slack allows for a movement date that was taken shortly before this line.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    editor->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return *ended;
        },
        test::scaledMs()));
    EXPECT_EQ(saved.adds, 1);
    EXPECT_EQ(saved.values.amountText, "12,50");
    EXPECT_EQ(saved.values.description, " Lunch ");
    EXPECT_FALSE(saved.values.payer.has_value());
    EXPECT_FALSE(saved.values.split.has_value());
    EXPECT_TRUE(saved.values.documentPath.isEmpty());
    EXPECT_GE(saved.values.movementDate, before);
}

// Without skipper rights there is no chooser and no payer is passed. With them, an edited booking
// passes its payer along even when left unchanged, while a new one left at the skipper himself
// passes none.
TEST_F(ShipsCashEditors, OnlyASkipperChoosesThePayer)
{
    // Cid is neither the stored payer nor the one chosen later, so a chooser that wrongly fell
    // back to the signed-in user would show up as "Cid".
    AppState::instance().user.id = QStringLiteral("c");

    const struct {
        const char *name;
        bool skipperRights;
        std::optional<ShipsCashMovement> edited;
        std::optional<QString> choose;
        QString shown; // the payer the chooser starts at
        std::optional<QString> passedPayer;
    } cases[] = {
        {"a crew member books as himself", false, booking(20.0, bob), std::nullopt, {}, std::nullopt},
        {"a skipper keeps the member who paid", true, booking(20.0, bob), std::nullopt, "Bob", QString("b")},
        {"a skipper chooses another payer", true, booking(20.0, bob), QString("Ann"), "Bob", QString("a")},
        {"a new booking starts at the skipper himself", true, std::nullopt, std::nullopt, "Cid", std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's `saved`, and a payer or booking from the case before could
        // otherwise satisfy the checks below.
        saved = {};
        auto ended = std::make_shared<bool>(false);
        QPointer<ShipsCashMovementDialog> editor = openEditor(cruise(c.skipperRights), c.edited, ended);
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(editor->payerDropdown() != nullptr, c.skipperRights);
        if (c.skipperRights) {
            EXPECT_EQ(editor->payerDropdown()->box()->label(), c.shown);
            if (c.choose) {
                MenuDropdown *box = editor->payerDropdown()->box();
                box->setFocus(Qt::TabFocusReason);
                QTest::keyClick(box, Qt::Key_Space);
                QMenu *menu = box->openMenu();
                ASSERT_NE(menu, nullptr);
                for (QAction *action : menu->actions()) {
                    if (action->text() == *c.choose) {
                        action->trigger();
                    }
                }
                // trigger() runs the action without closing the menu as a mouse click would, so
                // the menu is closed by hand before saving.
                menu->close();
            }
        }
        // An edited booking already carries an amount and a description. A new one would be
        // refused on saving without them.
        if (!c.edited) {
            QTest::keyClicks(editor->amountField()->lineEdit(), QStringLiteral("7"));
            QTest::keyClicks(editor->descriptionField()->plainTextEdit(), QStringLiteral("Ice"));
        }
        editor->saveButton()->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return *ended;
            },
            test::scaledMs()));
        EXPECT_EQ(saved.values.payer.has_value(), c.passedPayer.has_value());
        // The check above does not stop the test, so both optionals are tested again before they
        // are read.
        if (c.passedPayer && saved.values.payer) {
            EXPECT_EQ(saved.values.payer->userId, *c.passedPayer);
        }
        if (c.edited) {
            ASSERT_TRUE(saved.booking.has_value());
            EXPECT_EQ(saved.booking->id, c.edited->id);
        }
    }
}

TEST_F(ShipsCashEditors, TheDatePickerSetsTheDayAndCancellingKeepsTheDateBefore)
{
    // The time of 18:45 makes the outcomes distinguishable: a picked day is set to midnight, while
    // cancelling has to keep the stored time as well as the day.
    const QDateTime stored(QDate::currentDate().addDays(-3), QTime(18, 45));
    const QDate picked = QDate::currentDate().addDays(-10);

    const struct {
        const char *name;
        std::optional<QDate> answer;
        QDateTime expected;
    } cases[] = {
        {"a picked day at midnight", picked, QDateTime(picked, QTime(0, 0))},
        {"cancelled", std::nullopt, stored},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<DatePickRequest> asked;
        // Stands in for the real date picker and records the range it was asked for. It refers to
        // locals of this loop pass and is replaced in the next one.
        setDatePickPrompter([&](QWidget *, DatePickRequest request) -> QCoro::Task<std::optional<QDate>> {
            asked = request;
            co_return c.answer;
        });
        QPointer<ShipsCashMovementDialog> editor = openEditor(cruise(false), booking(20.0, ann, stored));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->dateButton()->text(), stored.toString("dd.MM.yyyy"));

        editor->dateButton()->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return asked.has_value();
            },
            test::scaledMs()));
        // `asked` is set before the answer gets back to the editor, so a further moment is needed
        // before its date is read.
        QTest::qWait(10);
        // The range runs from 1 January of last year to 1 January of next year. A day ten days
        // back therefore lies inside it even in early January.
        const int year = QDate::currentDate().year();
        EXPECT_EQ(asked->first, QDate(year - 1, 1, 1));
        EXPECT_EQ(asked->last, QDate(year + 1, 1, 1));
        EXPECT_EQ(editor->movementDate(), c.expected);
        EXPECT_EQ(editor->dateButton()->text(), c.expected.toString("dd.MM.yyyy"));
        test::pressClose(editor);
        EXPECT_TRUE(test::waitForNoDialog());
    }
}

// A split belongs to the amount it was made for. Once that amount changes its shares no longer add
// up, so the editor drops them.
TEST_F(ShipsCashEditors, ASplitIsChosenForAUsableAmountAndDroppedWhenTheAmountChanges)
{
    QPointer<ShipsCashMovementDialog> editor = openEditor(cruise(false));
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->splitLabel()->isHidden());

    // Without a usable amount the split editor does not open.
    for (const char *amount : {"", "0", "-", "0,00"}) {
        SCOPED_TRACE(amount);
        retype(editor->amountField()->lineEdit(), QString::fromLatin1(amount));
        editor->splitButton()->click();
        QTest::qWait(20);
        // The editor still being the dialog on show proves that no split editor opened above it.
        EXPECT_EQ(test::shownDialog(), editor.data());
        EXPECT_EQ(editor->amountField()->field()->labelWidget()->text(), "Amount *");
        EXPECT_EQ(QApplication::focusWidget(), editor->amountField()->lineEdit());
    }

    retype(editor->amountField()->lineEdit(), QStringLiteral("90"));
    editor->splitButton()->click();
    auto *split = qobject_cast<ShipsCashSplitDialog *>(test::waitForDialogTitled(QStringLiteral("Split amount")));
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(fieldTexts(split), (QStringList{"30,00", "30,00", "30,00"}));
    // Unticking Cid leaves 90 to two members, 45 each, and his zero share does not appear in the
    // split handed to the booking editor.
    split->rows().at(2).tick->click();
    split->confirmButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return editor->split().has_value();
        },
        test::scaledMs()));
    EXPECT_EQ(*editor->split(), (QList<ShareSpec>{{"a", "Ann", 45.0}, {"b", "Bob", 45.0}}));
    EXPECT_FALSE(editor->splitLabel()->isHidden());
    EXPECT_EQ(editor->splitLabel()->text(), "Split between people: 2");

    // The key is appended to the "90" already there, making it 900, while the chosen shares still
    // sum to 90.
    QTest::keyClicks(editor->amountField()->lineEdit(), QStringLiteral("0"));
    EXPECT_FALSE(editor->split().has_value());
    EXPECT_TRUE(editor->splitLabel()->isHidden());
}

// The handler is held back by `release`, so the test can look at the editor in the middle of a
// save, and then fails or succeeds depending on `fail`.
TEST_F(ShipsCashEditors, ASecondPressWhileSavingDoesNothingAndAFailureLeavesTheEditorOpen)
{
    int calls = 0;
    bool release = false;
    bool fail = true;
    auto onAdd = [&](ShipsCashMovementValues) -> QCoro::Task<> {
        ++calls;
        while (!release) {
            // Sleeping in a coroutine keeps the save pending without blocking the event loop,
            // which the test needs in order to go on.
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        if (fail) {
            throw std::runtime_error("refused");
        }
    };
    int reported = 0;
    // The save started by the button has no caller that could catch its exception, so the failure
    // is observed here.
    setUnhandledErrorHandler([&](std::exception_ptr) {
        ++reported;
    });
    startDetached(openShipsCashMovementDialog(window.get(), cruise(false), std::nullopt, onAdd, {}));
    QPointer<ShipsCashMovementDialog> editor =
        qobject_cast<ShipsCashMovementDialog *>(test::waitForDialogTitled(QStringLiteral("Cash movement")));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor->amountField()->lineEdit(), QStringLiteral("5"));
    QTest::keyClicks(editor->descriptionField()->plainTextEdit(), QStringLiteral("Bread"));

    editor->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return calls == 1;
        },
        test::scaledMs()));
    EXPECT_TRUE(editor->saving());
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    // A disabled button ignores clicks, so save() is called directly to show that it turns away a
    // second run by itself.
    startDetached(editor->save());
    QTest::qWait(20);
    EXPECT_EQ(calls, 1);

    release = true;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return reported == 1;
        },
        test::scaledMs()));
    ASSERT_FALSE(editor.isNull());
    // After a failure the saving state has to be undone, or the user could not try again with the
    // values still in the fields.
    EXPECT_FALSE(editor->saving());
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    EXPECT_EQ(editor->saveButton()->text(), "Add");

    // `release` is still true, so the second call does not wait and this time completes, which
    // closes the editor.
    fail = false;
    editor->saveButton()->click();
    EXPECT_TRUE(test::waitForNoDialog());
    EXPECT_EQ(calls, 2);
    // The handler refers to a local of this test and must not outlive it.
    setUnhandledErrorHandler({});
}

// The picker is replaced by a function that returns `answer`, so the same editor can first be
// given nothing and then a document.
TEST_F(ShipsCashEditors, APickedReceiptIsShownAndRenamed)
{
    QString askedBucket;
    QString askedCruise;
    PicturesData answer = PicturesData::empty();
    auto picker = [&](QPointer<QWidget>, QString storageId, QString bucket) -> QCoro::Task<PicturesData> {
        askedCruise = storageId;
        askedBucket = bucket;
        // An explicit copy is returned, so `answer` stays intact and can be changed between two
        // presses of the attach button.
        co_return PicturesData(answer);
    };
    // The dialog is built directly here because the picker is passed to its constructor, and it is
    // then opened with openDialog().
    auto *editor = new ShipsCashMovementDialog(window.get(), cruise(false), std::nullopt, {}, {}, picker);
    QPointer<ShipsCashMovementDialog> guard(editor);
    // The lambda captures nothing and takes the dialog as a parameter, which is copied into the
    // coroutine frame. A captured pointer would be lost with the temporary lambda once this
    // statement ends.
    startDetached([](AppDialog *dialog) -> QCoro::Task<> {
        co_await openDialog(dialog);
    }(editor));
    ASSERT_NE(test::waitForDialogTitled(QStringLiteral("Cash movement")), nullptr);

    // Nothing picked leaves the receipt as it was.
    editor->attachButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !askedBucket.isEmpty();
        },
        test::scaledMs()));
    EXPECT_EQ(askedBucket, "shipsCashDocuments");
    // Receipts are filed under the id of the cruise, not under that of its cash box.
    EXPECT_EQ(askedCruise, "cruise");
    EXPECT_TRUE(editor->receiptButton()->isHidden());

    // `nameUuid` becomes the path of the document and `name` the name displayed for it.
    answer.nameUuid = QStringLiteral("public/0b1c.pdf");
    answer.name = QStringLiteral("harbour.pdf");
    editor->attachButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !editor->documentPath().isEmpty();
        },
        test::scaledMs()));
    EXPECT_EQ(editor->documentName(), "harbour.pdf");
    EXPECT_FALSE(editor->receiptButton()->isHidden());

    // The second case builds on the first: a name of blanks is ignored, so the "Harbour fee" set
    // just before remains. Blanks around a real name are cut off, and the old ".pdf" ending is not
    // added back.
    const struct {
        const char *typed;
        const char *name;
    } renames[] = {{"  Harbour fee  ", "Harbour fee"}, {"   ", "Harbour fee"}};

    for (const auto &rename : renames) {
        SCOPED_TRACE(rename.typed);
        editor->receiptButton()->click();
        AppDialog *ask = test::waitForDialogTitled(QStringLiteral("Rename document"));
        ASSERT_NE(ask, nullptr);
        auto *input = ask->findChild<QLineEdit *>();
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->text(), editor->documentName());
        input->setText(QString::fromLatin1(rename.typed));
        QTest::keyClick(input, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return test::shownDialog() == guard.data();
            },
            test::scaledMs()));
        // The rename dialog can be gone before the editor has taken over its answer, hence the
        // extra wait.
        QTest::qWait(10);
        EXPECT_EQ(editor->documentName(), rename.name);
        // Renaming changes the displayed name alone. The path has to stay, as it identifies the
        // stored document.
        EXPECT_EQ(editor->documentPath(), "public/0b1c.pdf");
    }
}

} // namespace
} // namespace velmar::cash_editors_test
