/*
 * Builds small sets of bookings and checks what the ship's-cash dialogs make of them: who owes
 * whom, which controls are offered, and what a dialog answers when it closes. Ledger produces the
 * cash, a dialog or drop-down is built on it, and the helpers turn labels, rows and cards into
 * plain values that the tests compare. Signed-in user, currency symbol, texts and colours are read
 * from the shared AppState, so each test sets what it depends on before it creates a dialog. Most
 * dialogs are constructed directly and inspected at once, while the tests for keyboard use and
 * answers open them as tasks and need the event loop.
 */
#include "ships_cash/ships_cash_dialogs.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/widgets/focus_ring.h"
#include "app/widgets/menu_dropdown.h"
#include "app/widgets/snack_bar.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>

// Its own namespace: the unity build puts this file next to the other ship's-cash tests.
namespace velmar::cash_dialogs_test
{
namespace
{

// Fills only the three fields the tests rely on. The id of the crew row and the user id are
// separate, so a member can have a row without an account by passing an empty user id.
CrewData member(const char *id, const char *userId, const char *name)
{
    CrewData crew;
    crew.id = QString::fromLatin1(id);
    crew.userId = QString::fromLatin1(userId);
    crew.name = QString::fromUtf8(name);
    return crew;
}

const CrewData ann = member("crew-a", "a", "Ann");
const CrewData bob = member("crew-b", "b", "Bob");
const CrewData cid = member("crew-c", "c", "Cid");
// Left out of the crew lists below, to play the member who is no longer in the list.
const CrewData dan = member("crew-d", "d", "Dan");

// Bookings as the change flows write them.
class Ledger
{
public:
    ShipsCashData cash;

    // The ship's cash is the receiving side, with the same constant as id and name. No share lines
    // are written, so the amount falls on the crew in equal parts.
    void expense(const CrewData &payer, double amount)
    {
        ShipsCashMovement movement = base(payer, amount);
        movement.toUserId = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
        movement.toUserName = movement.toUserId;
        cash.movements.append(movement);
    }

    // A booked settlement payment with its counter booking.
    void settlementPayment(const CrewData &debtor, const CrewData &creditor, double amount)
    {
        // The payment is created before the counter booking and so gets the lower id. For Bob
        // paying Ann 10 as the second entry of a ledger, m2 runs from Bob to Ann with 10, and m3
        // from Ann to Bob with -10.
        ShipsCashMovement payment = base(debtor, amount);
        payment.toUserId = creditor.userId;
        payment.toUserName = creditor.name;
        ShipsCashMovement counter = base(creditor, -amount);
        counter.toUserId = debtor.userId;
        counter.toUserName = debtor.name;
        counter.compensationBooking = true;
        // Both rows point to the counter booking, which means it points to itself. Only the
        // counter booking has the compensationBooking flag set, and that tells the two apart.
        counter.compensationBookingCounterId = counter.id;
        payment.compensationBookingCounterId = counter.id;
        cash.movements.append(payment);
        cash.movements.append(counter);
    }

private:
    ShipsCashMovement base(const CrewData &from, double amount)
    {
        ShipsCashMovement movement;
        // Counting up before use gives m1, m2 and so on, unique within one ledger, which the link
        // between payment and counter booking depends on.
        movement.id = QStringLiteral("m%1").arg(++m_next);
        movement.shipsCashId = QStringLiteral("cash");
        movement.fromUserId = from.userId;
        movement.fromUserName = from.name;
        movement.amount = amount;
        return movement;
    }

    int m_next = 0;
};

// Ann paid 90 for the three of them and Bob has already paid her 10 of his 30: Bob still owes 20, Cid 30.
ShipsCashData partlySettledCash()
{
    Ledger ledger;
    // 90 over three members is 30 each. Ann's own 30 is no debt, which leaves Bob and Cid with 30
    // each before the payment below.
    ledger.expense(ann, 90.0);
    ledger.settlementPayment(bob, ann, 10.0);
    return ledger.cash;
}

// Ann paid 90 for the three of them: Bob and Cid owe her 30 each.
ShipsCashData unsettledCash(const QList<CrewData> &crew = {ann, bob, cid})
{
    Ledger ledger;
    // The amount grows with the crew so that each debt stays at 30: three members give 90, five
    // give 150. The first member pays, so the list must not be empty, and the dialog has to be
    // given the same crew for the shares to come out this way.
    ledger.expense(crew.first(), 30.0 * static_cast<double>(crew.size()));
    return ledger.cash;
}

// A card as the user reads it, the amount's fixed blank read as a blank.
QString cardText(const CompensationPaymentsDialog::PaymentCard &card)
{
    QString text = card.title->text() + QLatin1String(" / ") + card.subtitle->text();
    // The amount is written with a no-break space, which would not compare equal to the ordinary
    // blank in the expected texts.
    return text.replace(QChar::Nbsp, QLatin1Char(' '));
}

QStringList cardTexts(const CompensationPaymentsDialog *dialog)
{
    QStringList texts;
    for (const CompensationPaymentsDialog::PaymentCard &card : dialog->cards()) {
        texts.append(cardText(card));
    }
    return texts;
}

// A dialog that was closed without a choice answers with no value, which looks the same as an
// answer that never came. The flag keeps the two apart.
struct Outcome {
    bool ended = false;
    std::optional<CompensationChoice> choice;
};

// Waits for the dialog's answer and stores it. The outcome is held through a shared pointer in the
// coroutine's frame, so writing to it stays valid even if the test has already returned after a
// failed assertion.
QCoro::Task<> keepOutcome(QCoro::Task<std::optional<CompensationChoice>> task, std::shared_ptr<Outcome> outcome)
{
    outcome->choice = co_await std::move(task);
    outcome->ended = true;
}

// The colour a label writes in, style sheets included.
QColor textColour(QLabel *label)
{
    // A style sheet reaches the palette only when the widget is polished, which otherwise may not
    // happen before the label is shown.
    label->ensurePolished();
    return label->palette().color(label->foregroundRole());
}

struct ShownRow {
    QString name;
    QString open;
    QString done;

    // Lets EXPECT_EQ compare whole lists of rows at once.
    friend bool operator==(const ShownRow &, const ShownRow &) = default;

    // GoogleTest finds this by argument-dependent lookup and prints the row's three texts when a
    // comparison fails, instead of its raw bytes.
    friend void PrintTo(const ShownRow &row, std::ostream *os)
    {
        *os << '{' << row.name.toStdString() << ", " << row.open.toStdString() << ", " << row.done.toStdString() << '}';
    }
};

ShownRow shown(const SettlementSection::RowLabels &labels)
{
    return {labels.name->text(), labels.open->text(), labels.done->text()};
}

QList<ShownRow> shownRows(const SettlementSection *section)
{
    QList<ShownRow> rows;
    for (const SettlementSection::RowLabels &labels : section->rows()) {
        rows.append(shown(labels));
    }
    return rows;
}

// Chooses `name` in the drop-down's menu, as the user does.
void choose(CrewMemberDropdown *dropdown, const QString &name)
{
    // The menu is opened through focus and the space key, so the keyboard path is exercised each
    // time a test makes a choice.
    dropdown->box()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dropdown->box(), Qt::Key_Space);
    QMenu *menu = dropdown->box()->openMenu();
    // In a helper, ASSERT leaves only the helper. The failure is recorded, but the calling test
    // carries on.
    ASSERT_NE(menu, nullptr);
    for (QAction *action : menu->actions()) {
        if (action->text() == name) {
            // Triggering an action from code does not close its menu, so that is done by hand
            // right after.
            action->trigger();
            menu->close();
            return;
        }
    }
    // Reached when no entry has the wanted name. Without it a misspelt name would leave the old
    // selection in place and show up only in later comparisons.
    ADD_FAILURE() << "no entry " << name.toStdString();
}

// Tab from where the focus is, `steps` times; the controls it reached, each checked for a visible ring.
QList<QWidget *> tabThrough(int steps)
{
    QList<QWidget *> reached;
    for (int i = 0; i < steps; ++i) {
        // The key goes to whichever widget has the focus at that moment, so a control must already
        // be focused when the helper is called. The focus is asked for again after the key, as it
        // has moved by then.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        reached.append(focused);
        const FocusRing *ring = FocusRing::current();
        // It is not enough that a ring is visible; it has to surround the control just reached and
        // not the one before. EXPECT lets the remaining steps run and names the step that failed.
        EXPECT_TRUE(ring != nullptr && ring->isVisible() && ring->target() == focused) << "step " << i;
    }
    return reached;
}

class ShipsCashDialogs : public test::AppFixture
{
protected:
    // Texts and colours are fixed before any widget exists, because the tests compare against
    // English labels and against the colours held in AppState.
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        FocusRing::install();
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar, Brightness::light);
        AppState::instance().texts.fill(AppLanguages::en);
        window = std::make_unique<QWidget>();
        window->resize(900, 800);
        window->show();
        // The tests send key presses and look at focus, so the window has to be on screen first. A
        // failure here keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        // The window goes before the base fixture is torn down, taking its child widgets with it.
        // The short wait then lets the event loop deal with deletions that were only posted.
        window.reset();
        QTest::qWait(1);
        test::AppFixture::TearDown();
    }

    std::unique_ptr<QWidget> window;
};

// The drop-down takes the entry from its own list and not the object handed in. A member passed as
// "Cidney" with the row id crew-c therefore comes out as "Cid", and one that is not found gives
// way to the first entry.
TEST_F(ShipsCashDialogs, TheCrewDropDownSelectsTheGivenMemberOrFallsBack)
{
    const struct {
        const char *name;
        QList<CrewData> crew;
        std::optional<CrewData> initial;
        std::optional<CrewData> expected;
    } cases[] = {
        {"a member of the list", {ann, bob, cid}, bob, bob},
        {"a member no longer in the list", {ann, bob, cid}, dan, ann},
        {"no member", {ann, bob, cid}, std::nullopt, ann},
        {"the same crew row under a new name", {ann, bob, cid}, member("crew-c", "c", "Cidney"), cid},
        {"an empty list", {}, ann, std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CrewMemberDropdown dropdown(window.get());
        // Attached before the inputs are set, so a signal sent by the preselection itself would be
        // counted. The test expects none.
        QSignalSpy chosen(&dropdown, &CrewMemberDropdown::chosen);
        dropdown.setInputs(c.crew, c.initial);
        ASSERT_EQ(dropdown.selected().has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(dropdown.selected()->name, c.expected->name);
            EXPECT_EQ(dropdown.box()->label(), c.expected->name);
        } else {
            EXPECT_EQ(dropdown.box()->label(), QString());
        }
        EXPECT_EQ(chosen.count(), 0);
    }
}

// Follows one drop-down through opening, choosing and being given new inputs. The call counter
// shows that only the choice in the menu is reported.
TEST_F(ShipsCashDialogs, TheCrewDropDownListsTheMembersAndReportsAChoice)
{
    CrewMemberDropdown dropdown(window.get());
    dropdown.show();
    CrewData seen;
    int calls = 0;
    QObject::connect(&dropdown, &CrewMemberDropdown::chosen, [&](const CrewData &chosen) {
        seen = chosen;
        ++calls;
    });
    dropdown.setInputs({ann, bob, cid}, bob);

    dropdown.box()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dropdown.box(), Qt::Key_Space);
    QMenu *menu = dropdown.box()->openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->width(), CrewMemberDropdown::kMenuWidth);
    QStringList labels;
    for (const QAction *action : menu->actions()) {
        labels.append(action->text());
    }
    EXPECT_EQ(labels, (QStringList{"Ann", "Bob", "Cid"}));
    // The menu opens with the current member highlighted, so the arrow keys start from the
    // selection and not from the top.
    ASSERT_NE(menu->activeAction(), nullptr);
    EXPECT_EQ(menu->activeAction()->text(), "Bob");

    // Index 2 is Cid in a list kept in the order it was given. The report, the selection and the
    // label in the box all have to follow.
    menu->actions().at(2)->trigger();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.id, cid.id);
    ASSERT_TRUE(dropdown.selected().has_value());
    EXPECT_EQ(dropdown.selected()->id, cid.id);
    EXPECT_EQ(dropdown.box()->label(), "Cid");

    // New inputs take their own initial member again, without a report.
    dropdown.setInputs({ann, bob}, bob);
    // Cid was selected and is missing from the new list, so the selection has to come from the new
    // inputs and not be carried over.
    EXPECT_EQ(dropdown.selected()->id, bob.id);
    EXPECT_EQ(calls, 1);
}

// The colour is compared with the one in AppState, so the check holds for whatever theme SetUp()
// applied.
TEST_F(ShipsCashDialogs, AnErrorSnackBarIsRedForFourSeconds)
{
    showErrorSnackBar(window.get(), QStringLiteral("Something failed"));
    const SnackBar *bar = SnackBar::current(window.get());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), "Something failed");
    EXPECT_EQ(bar->duration(), std::chrono::seconds(4));
    EXPECT_EQ(bar->background(), AppState::instance().colors.error);
}

// With skipper rights the title is neutral and the person can be changed; without them the person
// is fixed. In the second case Ann comes up because she is first in the list, and as the creditor
// she has nothing to pay.
TEST_F(ShipsCashDialogs, TheSettlementOverviewIsTitledAndChoosesItsPersonByRights)
{
    const struct {
        const char *name;
        bool skipperRights;
        std::optional<CrewData> currentMember;
        const char *signedIn;
        const char *title;
        const char *person;
        QList<ShownRow> toPay;
    } cases[] = {
        {"a skipper, preset to himself", true, bob, "b", "Final settlement", "Bob", {{"Ann", "€ 20.00", "€ 10.00"}}},
        {"a skipper outside the crew sees the first member", true, std::nullopt, "x", "Final settlement", "Ann", {}},
        {"a crew member", false, cid, "c", "My final settlement", "Cid", {{"Ann", "€ 30.00", "€ 0.00"}}},
        {"a signed-in user the caller found no entry for",
         false,
         std::nullopt,
         "b",
         "My final settlement",
         "Bob",
         {{"Ann", "€ 20.00", "€ 10.00"}}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The last case passes no current member, yet Bob's figures are expected, so the signed-in
        // user's id has to be enough to find his debts.
        AppState::instance().user.id = QString::fromLatin1(c.signedIn);
        AppState::instance().user.name = QString::fromUtf8(c.person);
        SettlementOverviewDialog dialog(
            window.get(), {ann, bob, cid}, c.skipperRights, partlySettledCash(), QStringLiteral("€"), c.currentMember);
        EXPECT_EQ(test::dialogTexts(&dialog).title, c.title);
        // Exactly one of the two controls exists, the drop-down or the plain label, and the
        // accessor of the other returns null.
        if (c.skipperRights) {
            ASSERT_NE(dialog.dropdown(), nullptr);
            EXPECT_EQ(dialog.personLabel(), nullptr);
            EXPECT_EQ(dialog.dropdown()->box()->label(), c.person);
        } else {
            EXPECT_EQ(dialog.dropdown(), nullptr);
            ASSERT_NE(dialog.personLabel(), nullptr);
            EXPECT_EQ(dialog.personLabel()->text(), c.person);
        }
        EXPECT_EQ(shownRows(dialog.toPaySection()), c.toPay);
    }
}

// The same cash is looked at first from the debtor's side and then from the creditor's. A side
// without entries shows a dash and has neither rows nor a sum.
TEST_F(ShipsCashDialogs, TheSettlementOverviewShowsBothSidesOfThePersonChosen)
{
    SettlementOverviewDialog dialog(window.get(), {ann, bob, cid}, true, partlySettledCash(), QStringLiteral("€"), bob);
    SettlementSection *toPay = dialog.toPaySection();
    SettlementSection *toReceive = dialog.toReceiveSection();
    EXPECT_EQ(toPay->heading()->text(), "To pay");
    EXPECT_EQ(toReceive->heading()->text(), "To receive");

    // Bob owes: a debt with what he already paid, and nothing to receive.
    EXPECT_EQ(shownRows(toPay), (QList<ShownRow>{{"Ann", "€ 20.00", "€ 10.00"}}));
    ASSERT_TRUE(toPay->sum().has_value());
    // Bob's share is 30 and 10 of it is paid, which leaves 20 open. With a single creditor the sum
    // equals the row above it.
    EXPECT_EQ(shown(*toPay->sum()), (ShownRow{"Sum", "€ 20.00", "€ 10.00"}));
    EXPECT_EQ(textColour(toPay->sum()->open), AppState::instance().colors.error);
    ASSERT_NE(toPay->findChild<QLabel *>(), nullptr);
    QStringList payHeaders;
    for (const QLabel *label : toPay->findChildren<QLabel *>()) {
        payHeaders.append(label->text());
    }
    EXPECT_TRUE(payHeaders.contains("Still open"));
    EXPECT_TRUE(payHeaders.contains("Already paid"));
    EXPECT_EQ(toPay->emptyMark(), nullptr);
    ASSERT_NE(toReceive->emptyMark(), nullptr);
    EXPECT_EQ(toReceive->emptyMark()->text(), "–");
    EXPECT_TRUE(toReceive->rows().isEmpty());
    EXPECT_FALSE(toReceive->sum().has_value());

    // Ann, chosen in the drop-down, has everything to receive.
    choose(dialog.dropdown(), "Ann");
    // Both sections were fetched before the choice and are read again here. They have to refill
    // themselves in place; creating new ones on a change of person would leave these pointers
    // dangling.
    ASSERT_NE(toPay->emptyMark(), nullptr);
    EXPECT_EQ(toPay->emptyMark()->text(), "–");
    EXPECT_FALSE(toPay->sum().has_value());
    EXPECT_EQ(shownRows(toReceive), (QList<ShownRow>{{"Bob", "€ 20.00", "€ 10.00"}, {"Cid", "€ 30.00", "€ 0.00"}}));
    ASSERT_TRUE(toReceive->sum().has_value());
    // Open amounts add up to 20 + 30 = 50. Only Bob has paid anything, so the received side stays
    // at 10.
    EXPECT_EQ(shown(*toReceive->sum()), (ShownRow{"Sum", "€ 50.00", "€ 10.00"}));
    EXPECT_EQ(textColour(toReceive->sum()->open), AppState::instance().colors.success);
    QStringList receiveHeaders;
    for (const QLabel *label : toReceive->findChildren<QLabel *>()) {
        receiveHeaders.append(label->text());
    }
    EXPECT_TRUE(receiveHeaders.contains("Already received"));
}

// Opens the dialog as a task, since Escape has to end the waiting coroutine and not merely hide a
// widget.
TEST_F(ShipsCashDialogs, TheSettlementOverviewIsWorkedByKeyboard)
{
    // Clears what an earlier test may have left in the ring, which is shared between tests.
    FocusRing::reset();
    auto closed = test::startTracked(openSettlementOverviewDialog(
        window.get(), {ann, bob, cid}, true, partlySettledCash(), QStringLiteral("€"), bob));
    auto *dialog = qobject_cast<SettlementOverviewDialog *>(test::waitForDialogTitled("Final settlement"));
    ASSERT_NE(dialog, nullptr);
    // Two steps for the two controls expected here, the close button and the drop-down. Membership
    // is checked and not order, so the starting focus does not matter. Another focusable control
    // would need another step.
    const QList<QWidget *> reached = tabThrough(2);
    EXPECT_TRUE(reached.contains(dialog->closeButton()));
    EXPECT_TRUE(reached.contains(dialog->dropdown()->box()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return *closed;
        },
        test::scaledMs()));
}

// A cash without bookings produces no payments, so the label takes the place of the cards.
TEST_F(ShipsCashDialogs, TheCompensationPaymentsSayAllPaidWithoutPayments)
{
    AppState::instance().user.id = QStringLiteral("b");
    CompensationPaymentsDialog dialog(
        window.get(), {ann, bob, cid}, true, true, QStringLiteral("b"), ShipsCashData{}, QStringLiteral("Payments"));
    EXPECT_EQ(test::dialogTexts(&dialog).title, "Payments");
    EXPECT_TRUE(dialog.cards().isEmpty());
    ASSERT_NE(dialog.allPaidLabel(), nullptr);
    EXPECT_EQ(dialog.allPaidLabel()->text(), "All paid.");
}

// Without skipper rights a user sees only the payments he takes part in, and gets buttons only
// where he is the one who pays. Ann sees both payments to her but cannot book them, and the
// outsider sees none at all.
TEST_F(ShipsCashDialogs, ThePaymentButtonsAreOfferedToSkippersAndToThePayer)
{
    const struct {
        const char *name;
        const char *signedIn;
        bool skipperRights;
        QStringList cards;
        QList<bool> buttons;
    } cases[] = {
        {"a skipper on every payment, also between others",
         "a",
         true,
         {"Bob has to pay € 30.00 / to Ann", "Cid has to pay € 30.00 / to Ann"},
         {true, true}},
        {"the payer on his own", "b", false, {"Bob has to pay € 30.00 / to Ann"}, {true}},
        {"not the receiver",
         "a",
         false,
         {"Bob has to pay € 30.00 / to Ann", "Cid has to pay € 30.00 / to Ann"},
         {false, false}},
        {"nobody outside the payments", "x", false, {}, {}},
    };

    // Unlike the settlement overview, this dialog is not passed a currency symbol, so the one in
    // AppState has to be set before the cards are built.
    AppState::instance().currencySymbol = QStringLiteral("€");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState::instance().user.id = QString::fromLatin1(c.signedIn);
        CompensationPaymentsDialog dialog(window.get(),
                                          {ann, bob, cid},
                                          c.skipperRights,
                                          c.skipperRights,
                                          QString::fromLatin1(c.signedIn),
                                          unsettledCash(),
                                          QStringLiteral("Compensation payments"));
        EXPECT_EQ(cardTexts(&dialog), c.cards);
        QList<bool> buttons;
        for (const CompensationPaymentsDialog::PaymentCard &card : dialog.cards()) {
            // The two buttons come as a pair. Checking this first makes it enough to test one of
            // them for null below.
            EXPECT_EQ(card.providerButton != nullptr, card.cashButton != nullptr);
            buttons.append(card.cashButton != nullptr);
            if (card.providerButton != nullptr) {
                EXPECT_EQ(card.providerButton->toolTip(), "Pay via payment provider");
                EXPECT_EQ(card.providerButton->accessibleName(), "Pay via payment provider");
                EXPECT_EQ(card.cashButton->toolTip(), "Book payment");
            }
        }
        EXPECT_EQ(buttons, c.buttons);
        // The label and the cards exclude each other, so the outsider with no cards is told that
        // all is paid.
        EXPECT_EQ(dialog.allPaidLabel() != nullptr, c.cards.isEmpty());
    }
}

// The steps run one after another on the same dialog, so each choice also has to clear the filter
// of the one before.
TEST_F(ShipsCashDialogs, TheDropDownFiltersThePaymentsByPerson)
{
    // Two members without an account, told apart by name.
    const CrewData eve = member("crew-e", "", "Eve");
    // Eve and Fay share the empty user id. Filtering by that id alone would show both cards for
    // Eve, where only hers is expected.
    const CrewData fay = member("crew-f", "", "Fay");
    AppState::instance().currencySymbol = QStringLiteral("€");
    AppState::instance().user.id = QStringLiteral("c");
    // An empty user id stands for the signed-in user.
    CompensationPaymentsDialog dialog(window.get(),
                                      {ann, bob, cid, eve, fay},
                                      true,
                                      true,
                                      QString(),
                                      unsettledCash({ann, bob, cid, eve, fay}),
                                      QStringLiteral("Compensation payments"));
    ASSERT_NE(dialog.dropdown(), nullptr);
    // The signed-in user has the id "c", so the drop-down starts on Cid although no user id was
    // passed.
    EXPECT_EQ(dialog.dropdown()->box()->label(), "Cid");

    const struct {
        const char *person;
        QStringList cards;
    } steps[] = {
        {"Cid", {"Cid has to pay € 30.00 / to Ann"}},
        {"Bob", {"Bob has to pay € 30.00 / to Ann"}},
        {"Eve", {"Eve has to pay € 30.00 / to Ann"}},
        {"Ann",
         {"Bob has to pay € 30.00 / to Ann",
          "Cid has to pay € 30.00 / to Ann",
          "Eve has to pay € 30.00 / to Ann",
          "Fay has to pay € 30.00 / to Ann"}},
    };

    // A person is matched on either side of a payment: Bob, Cid and Eve bring up the one they owe,
    // while Ann, who receives them all, brings up four.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.person);
        choose(dialog.dropdown(), QString::fromLatin1(step.person));
        EXPECT_EQ(cardTexts(&dialog), step.cards);
    }
}

// Each way of leaving the dialog is tried on a newly opened one. The flag in the choice is true
// for the payment provider and false for cash, and closing without a button gives no value.
TEST_F(ShipsCashDialogs, TheCompensationPaymentsAnswerWithThePaymentChosen)
{
    // The payment as the dialog has to return it, with the debtor's id and name first, then the
    // creditor's, then the amount.
    const CompensationPayment bobPays{
        QStringLiteral("b"), QStringLiteral("Bob"), QStringLiteral("a"), QStringLiteral("Ann"), 30.0};

    const struct {
        const char *name;
        std::function<void(CompensationPaymentsDialog *)> act;
        std::optional<CompensationChoice> expected;
    } cases[] = {
        {"the payment provider's button",
         [](CompensationPaymentsDialog *dialog) {
             dialog->cards().first().providerButton->click();
         },
         CompensationChoice{bobPays, true}},
        {"the cash button",
         [](CompensationPaymentsDialog *dialog) {
             dialog->cards().first().cashButton->click();
         },
         CompensationChoice{bobPays, false}},
        {"the cash button by keyboard",
         [](CompensationPaymentsDialog *dialog) {
             dialog->cards().first().cashButton->setFocus(Qt::TabFocusReason);
             QTest::keyClick(dialog->cards().first().cashButton, Qt::Key_Space);
         },
         CompensationChoice{bobPays, false}},
        {"the close button",
         [](CompensationPaymentsDialog *dialog) {
             dialog->closeButton()->click();
         },
         std::nullopt},
        {"Escape",
         [](CompensationPaymentsDialog *) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
         },
         std::nullopt},
    };

    // Bob has no skipper rights here and owes one payment, so there is one card and first() in the
    // actions above is certain to mean his.
    AppState::instance().user.id = QStringLiteral("b");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = std::make_shared<Outcome>();
        auto ended = test::startTracked(keepOutcome(
            openCompensationPaymentsDialog(
                window.get(), {ann, bob, cid}, false, false, QString(), unsettledCash(), QStringLiteral("Pay")),
            outcome));
        auto *dialog = qobject_cast<CompensationPaymentsDialog *>(test::waitForDialogTitled("Pay"));
        // Null both when no dialog appeared in time and when the one with this title has another
        // type.
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->cards().size(), 1);
        c.act(dialog);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return *ended;
            },
            test::scaledMs()));
        // Checked before the choice is compared, because the untouched default also has no value
        // and would pass for a cancelled dialog.
        ASSERT_TRUE(outcome->ended);
        EXPECT_EQ(outcome->choice, c.expected);
        // The next case opens a dialog with the same title. Waiting until this one is gone keeps
        // the search by title from finding the old dialog.
        ASSERT_TRUE(test::waitForNoDialog());
    }
}

// A skipper sees two cards, so the focus has more controls to pass than in the settlement
// overview.
TEST_F(ShipsCashDialogs, TheCompensationPaymentsAreWorkedByKeyboard)
{
    FocusRing::reset();
    AppState::instance().user.id = QStringLiteral("a");
    CompensationPaymentsDialog *dialog = nullptr;
    auto ended = test::startTracked(keepOutcome(
        openCompensationPaymentsDialog(
            window.get(), {ann, bob, cid}, true, true, QStringLiteral("a"), unsettledCash(), QStringLiteral("Pay")),
        std::make_shared<Outcome>()));
    dialog = qobject_cast<CompensationPaymentsDialog *>(test::waitForDialogTitled("Pay"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->cards().size(), 2);

    // Two cards with two buttons each, the close button and the drop-down make six controls, so
    // six steps reach each of them once if the focus visits nothing else. The number has to grow
    // with the controls or the cards.
    const QList<QWidget *> reached = tabThrough(6);
    for (const CompensationPaymentsDialog::PaymentCard &card : dialog->cards()) {
        EXPECT_TRUE(reached.contains(card.providerButton));
        EXPECT_TRUE(reached.contains(card.cashButton));
    }
    EXPECT_TRUE(reached.contains(dialog->closeButton()));
    EXPECT_TRUE(reached.contains(dialog->dropdown()->box()));

    // Sent to the control that has the focus after the last step, so Escape has to work from
    // inside the dialog's content as well.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return *ended;
        },
        test::scaledMs()));
}

} // namespace
} // namespace velmar::cash_dialogs_test
