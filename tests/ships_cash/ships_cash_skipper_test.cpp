// The skipper's cash page with scripted reads and writes: closing only a settled cash, the switches and a save
// that fails, the conversion into another currency (rates per booking day, a missing rate, the backend's
// refusals, a read that answers nothing) and the rate window; the hub's tile opens the page.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/menu_dropdown.h"
#include "app/widgets/toggle_switch.h"
#include "cruises/cruise_hub_joins.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/async.h"
#include "ships_cash/ships_cash_exceptions.h"
#include "ships_cash/ships_cash_skipper_screen.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace velmar::skipper_cash_test
{
namespace
{

using namespace std::chrono_literals;

// Shared by `expense` and `cruiseWith`, so each booking built here names the same cash as the
// cruise it is put into.
const QString kCashId = QStringLiteral("cash-1");
const QString kCruiseId = QStringLiteral("cruise-1");

// What the card reads and writes, as the test scripts it.
struct Script {
    // Left empty, the reload answers nothing. A test that expects a reload to work must fill this
    // before the click that starts it.
    std::optional<ShipsCashData> cashAnswer;
    int cashLoads = 0;
    // Becomes the whole global rate list on a fetch. When a test leaves it empty, a fetch
    // therefore empties that list.
    QList<CurrencyExchangeRate> ratesAfterFetch;
    QList<std::pair<QDateTime, QDateTime>> fetches; // last day, first day
    // Holds successful saves only: `scriptedSave` throws before it appends, so a failed save
    // leaves no entry.
    QList<ShipsCashData> saves;
    bool saveFails = false;
    // Holds attempts, refused ones included, because `scriptedConvert` appends before it throws.
    QList<std::pair<CashCurrency, QList<ShipsCashMovement>>> conversions;
    // Null means the conversion succeeds; otherwise this exception is thrown again on each
    // attempt.
    std::exception_ptr convertFailure;
    int rateDialogs = 0;
};

QCoro::Task<std::optional<ShipsCashData>> scriptedLoad(Script *script)
{
    // Counted even when the answer is empty, so a test can tell "not asked" from "asked and got
    // nothing".
    ++script->cashLoads;
    co_return std::optional<ShipsCashData>(script->cashAnswer);
}

QCoro::Task<> scriptedFetch(Script *script, QDateTime lastDay, QDateTime firstDay)
{
    script->fetches.append({lastDay, firstDay});
    // The rates reach the card through the global list, not through a return value, so they have
    // to be in place before the task ends.
    exchangeRates() = script->ratesAfterFetch;
    co_return;
}

QCoro::Task<> scriptedSave(Script *script, ShipsCashData cash)
{
    if (script->saveFails) {
        // Thrown inside a coroutine, so the exception reaches the caller when it awaits the task.
        throw AppError(QStringLiteral("no connection"));
    }
    script->saves.append(cash);
    co_return;
}

QCoro::Task<QList<ShipsCashMovement>>
scriptedConvert(Script *script, CashCurrency currency, QList<ShipsCashMovement> movements)
{
    // Recorded before the failure is thrown and before the stamps are set, so the list shows the
    // amounts exactly as the card sent them, even for a refused conversion.
    script->conversions.append({currency, movements});
    if (script->convertFailure) {
        std::rethrow_exception(script->convertFailure);
    }
    // Only the stamp changes. The amounts go back as they came, so a converted amount seen later
    // on the page was computed by the card and not by this script.
    for (ShipsCashMovement &movement : movements) {
        movement.updatedAtText = QStringLiteral("2030-01-01T00:00:00.000001+00:00");
    }
    co_return QList<ShipsCashMovement>(movements);
}

QCoro::Task<> scriptedRates(Script *script)
{
    ++script->rateDialogs;
    co_return;
}

ShipsCashSkipperServices servicesOf(Script *script)
{
    // The lambdas keep the raw `Script` pointer. The script must outlive every task started
    // through them, so a test replaces it only once the card's work has ended.
    ShipsCashSkipperServices services;
    services.loadCash = [script](QPointer<QWidget>, QString) {
        return scriptedLoad(script);
    };
    // Both days have the same type, so swapping them would compile. The order is last day, then
    // first day, here and in `Script::fetches`.
    services.fetchRates = [script](QPointer<QWidget>, QDateTime lastDay, QDateTime firstDay) {
        return scriptedFetch(script, std::move(lastDay), std::move(firstDay));
    };
    services.saveCash = [script](QPointer<QWidget>, QString, ShipsCashData cash) {
        return scriptedSave(script, std::move(cash));
    };
    services.convert = [script](QPointer<QWidget>, QString, CashCurrency currency, QList<ShipsCashMovement> movements) {
        return scriptedConvert(script, currency, std::move(movements));
    };
    services.showRates = [script](QWidget *, QList<CurrencyExchangeRate>, QString, QString) {
        return scriptedRates(script);
    };
    return services;
}

CrewData member(const char *userId, const char *name, bool creator = false)
{
    // The filled user is the same each time, so the id is set here; without it two members could
    // not be told apart in the settlement.
    UserData user = UserData::filled();
    user.id = QString::fromLatin1(userId);
    return CrewData::create(
        user, QString::fromLatin1(name), creator ? CruisesBoardRole::cruisesCreator : CruisesBoardRole::guest, creator);
}

QDateTime daysAgo(int days, int hour = 12)
{
    // Counts calendar days, not spans of 24 hours: `daysAgo(1)` is yesterday at noon whatever the
    // time is now, and `daysAgo(0, 9)` is today at nine.
    return QDateTime(QDate::currentDate().addDays(-days), QTime(hour, 0), Qt::LocalTime);
}

ShipsCashMovement expense(const char *id, const CrewData &payer, double amount, const QDateTime &when)
{
    ShipsCashMovement movement;
    movement.id = QString::fromLatin1(id);
    movement.shipsCashId = kCashId;
    movement.movementDate = {when, 0};
    movement.amount = amount;
    movement.fromUserId = payer.userId;
    movement.fromUserName = payer.name;
    // The receiver is the cash party and not a crew member, which makes this an expense.
    // `settlementPair` overwrites the receiver to turn the same booking into a payment between two
    // members.
    movement.toUserId = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
    movement.toUserName = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
    movement.description = QStringLiteral("Diesel");
    return movement;
}

// The settlement pair of `debtor` paying `creditor`.
QList<ShipsCashMovement> settlementPair(const CrewData &debtor, const CrewData &creditor, double amount)
{
    // The counter booking runs from creditor to debtor with the negative amount.
    // `settlementPair(bo, ana, 15.0)` gives Ana to Bo -15.00 and Bo to Ana +15.00, so the two add
    // up to zero.
    ShipsCashMovement counter = expense("pair-counter", creditor, -amount, daysAgo(0, 1));
    counter.toUserId = debtor.userId;
    counter.toUserName = debtor.name;
    counter.compensationBooking = true;
    // The counter booking points at its own id and the payment below points at the same id. That
    // shared id ties the pair together.
    counter.compensationBookingCounterId = counter.id;
    ShipsCashMovement payment = expense("pair-payment", debtor, amount, daysAgo(0, 1));
    payment.toUserId = creditor.userId;
    payment.toUserName = creditor.name;
    payment.compensationBookingCounterId = counter.id;
    return {counter, payment};
}

// A dollar rate for every one of the last 30 days but today, each day's its own: 1.10 + day / 1000.
QList<CurrencyExchangeRate> dollarRates()
{
    QList<CurrencyExchangeRate> rates;
    // Both ends of the range matter. Starting at 1 leaves today without a rate, so a booking of
    // today needs yesterday's; ending at 30 leaves the booking of 45 days ago without any.
    for (int days = 1; days <= 30; ++days) {
        rates.append(CurrencyExchangeRate{
            QStringLiteral("USD"), QDateTime(QDate::currentDate().addDays(-days), QTime(0, 0)), 1.10 + days / 1000.0});
    }
    return rates;
}

double dollarRateDaysAgo(int days)
{
    // Must stay the same formula as in `dollarRates`, since the expected amounts are computed from
    // it: 1.101 for yesterday, 1.110 for ten days ago.
    return 1.10 + days / 1000.0;
}

// Gives each test fresh global state, a fresh script and a shown root. A test builds a cruise with
// `cruiseWith`, scripts the answers, calls `open`, acts on the card, and then compares the
// script's records with the cruise the screen holds.
class SkipperCash : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // This is a process-wide setting, so `TearDown` turns it on again for the tests that
        // follow.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        // The tests look up menu entries by their English labels, such as "Dollar" and "British
        // Pound", so the language has to be fixed.
        state.texts.fill(AppLanguages::en);
        state.user = UserData::filled();
        // The same id as `ana`, so the signed-in user is the crew member who created the cruise.
        state.user.id = QStringLiteral("user-ana");
        resetGlobalCruiseStateForTests();
        // The rate list outlives a test. It is cleared here and in `TearDown` so that rates from
        // one test cannot make a missing rate look present in another.
        exchangeRates().clear();
        script = std::make_unique<Script>();
        root = test::showRoot(QSize(900, 1000));
    }

    void TearDown() override
    {
        // The root is closed before the cruise list and the rates are reset, so the pages go
        // before the shared data they were opened with.
        test::closeRoot(root);
        resetGlobalCruiseStateForTests();
        exchangeRates().clear();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    CruisesData cruiseWith(const QList<CrewData> &crew, const QList<ShipsCashMovement> &movements) const
    {
        CruisesData cruise = CruisesData::newDefault(daysAgo(2));
        cruise.id = kCruiseId;
        cruise.crew = crew;
        cruise.hasSkipperRights = true;
        cruise.shipsCash.id = kCashId;
        cruise.shipsCash.movements = movements;
        // The saldo is derived from the bookings, so it has to be recomputed after they are
        // assigned.
        cruise.shipsCash.recomputeSaldo();
        return cruise;
    }

    CruisesSkipperShipsCashWidget *open(const CruisesData &cruise)
    {
        // Each call replaces the page and redirects `screen`. Use only the card returned last, and
        // change the cruise before calling, since the page is built from it.
        screen = new ShipsCashSkipperScreen(cruise, servicesOf(script.get()));
        root->navigator()->replaceAll(new LoaderOverlayHost(screen));
        // `ASSERT_TRUE` returns without a value and so cannot be used in a function that returns a
        // pointer; a time-out is recorded as a failure and the test goes on.
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                return screen->isVisible();
            },
            test::scaledMs()));
        // Runs the event loop once more, so that work queued while the page was being shown is
        // done before the test acts.
        QTest::qWait(1);
        return screen->card();
    }

    // Chooses `label` in the currency menu, as the user does.
    static void choose(CruisesSkipperShipsCashWidget *card, const QString &label)
    {
        QTest::keyClick(card->currencyMenu(), Qt::Key_Down);
        QMenu *menu = card->currencyMenu()->openMenu();
        // A fatal failure leaves only this function, not the test. Callers therefore wrap the call
        // in `ASSERT_NO_FATAL_FAILURE`.
        ASSERT_NE(menu, nullptr);
        for (QAction *action : menu->actions()) {
            if (action->text() == label) {
                // Triggering an action from code does not close its menu, so the menu is closed by
                // hand afterwards.
                action->trigger();
                menu->close();
                return;
            }
        }
        menu->close();
        FAIL() << "no menu entry " << label.toStdString();
    }

    static bool settles(CruisesSkipperShipsCashWidget *card)
    {
        // Also true for a card that has not started yet, so the conversion tests wait for a
        // recorded call first. A time-out only returns false, and the caller has to assert it.
        return QTest::qWaitFor(
            [card] {
                return !card->busy();
            },
            test::scaledMs());
    }

    // Waits for the dialog titled `title` showing `message`, and closes it.
    static ::testing::AssertionResult dialogShown(const QString &title, const QString &message)
    {
        AppDialog *dialog = test::waitForDialogShowing({title, message}, test::scaled(5s));
        if (dialog == nullptr) {
            // When the expected dialog does not come, the title of the one that is open goes into
            // the failure text, which shows which branch the card took instead.
            AppDialog *other = test::shownDialog();
            return ::testing::AssertionFailure()
                   << "no dialog \"" << title.toStdString() << "\""
                   << (other ? " but \"" + test::dialogTexts(other).title.toStdString() + "\"" : std::string());
        }
        // The dialog is closed here, so callers check `settles` after this and not before.
        test::pressClose(dialog);
        return ::testing::AssertionSuccess();
    }

    static QList<double> amountsOf(const QList<ShipsCashMovement> &movements)
    {
        QList<double> amounts;
        for (const ShipsCashMovement &movement : movements) {
            amounts << movement.amount;
        }
        return amounts;
    }

    const CrewData ana = member("user-ana", "Ana", true);
    const CrewData bo = member("user-bo", "Bo");
    // Declared before `root` and so destroyed after it; the page's services point into this
    // object.
    std::unique_ptr<Script> script;
    // A guarded pointer: it turns null when the page is deleted instead of dangling.
    QPointer<ShipsCashSkipperScreen> screen;
    std::unique_ptr<MainApp> root;
};

// `shown` and `read` differ in two cases, which proves that the reloaded bookings are counted: an
// unsettled page closes when the reload is settled, and a page without debts stays open when the
// reload brings one.
TEST_F(SkipperCash, TheCashClosesOnlyWhenTheSettlementNeedsNoPaymentCountedOverTheBookingsReadAgain)
{
    const AppTexts &texts = AppState::instance().texts;
    const ShipsCashMovement diesel = expense("m1", ana, 30.0, daysAgo(1));
    // Ana paid 30.00 for a crew of two, so each bears 15.00 and Bo owes Ana 15.00. The pair of
    // 15.00 brings that debt to zero.
    QList<ShipsCashMovement> settled{diesel};
    settled << settlementPair(bo, ana, 15.0);

    const struct {
        const char *what;
        QList<CrewData> crew;
        QList<ShipsCashMovement> shown;               // what the page holds
        std::optional<QList<ShipsCashMovement>> read; // what the reload answers; none: nothing
        bool closes;
        QString title;
    } cases[] = {
        {"Bo still owes 15.00", {ana, bo}, {diesel}, QList<ShipsCashMovement>{diesel}, false, texts.shipsCashError},
        {"the payment was booked meanwhile on another device", {ana, bo}, {diesel}, settled, true, QString()},
        {"the page showed a settled cash, a booking came meanwhile",
         {ana, bo},
         {},
         QList<ShipsCashMovement>{diesel},
         false,
         texts.shipsCashError},
        {"no bookings", {ana, bo}, {}, QList<ShipsCashMovement>{}, true, QString()},
        {"no crew", {}, {diesel}, QList<ShipsCashMovement>{diesel}, true, QString()},
        {"the reload answers nothing", {ana, bo}, {}, std::nullopt, false, texts.saveFailed},
    };

    // Two cases are easy to misread. Without a crew nobody can owe anything, so the cash closes
    // although 30.00 is booked. When the reload answers nothing the cash stays open, although the
    // page itself shows no debt.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script = std::make_unique<Script>();
        CruisesData cruise = cruiseWith(c.crew, c.shown);
        if (c.read) {
            // Starts from the cash the page holds, so that the reload differs from it in the
            // bookings alone.
            ShipsCashData stored = cruise.shipsCash;
            stored.movements = *c.read;
            script->cashAnswer = stored;
        }
        CruisesSkipperShipsCashWidget *card = open(cruise);
        ASSERT_TRUE(card->openSwitch()->isChecked());

        card->openSwitch()->click();
        if (c.closes) {
            // The save is awaited first, since a card that is not yet busy would pass `settles` at
            // once.
            ASSERT_TRUE(QTest::qWaitFor(
                [this] {
                    return !script->saves.isEmpty();
                },
                test::scaledMs()));
            EXPECT_TRUE(script->saves.constLast().shipsCashClosed);
            ASSERT_TRUE(settles(card));
            EXPECT_FALSE(card->openSwitch()->isChecked());
            EXPECT_TRUE(screen->cruise().shipsCash.shipsCashClosed);
            // Waits a moment instead of checking once, so that a dialog that comes late is noticed
            // too.
            EXPECT_TRUE(test::waitForNoDialog(test::scaled(200ms)));
        } else {
            EXPECT_TRUE(dialogShown(c.title,
                                    c.title == texts.saveFailed ? texts.dataCouldNotSavedCheck
                                                                : texts.shipsCashAccountCannotClosed));
            ASSERT_TRUE(settles(card));
            EXPECT_TRUE(card->openSwitch()->isChecked());
            EXPECT_FALSE(screen->cruise().shipsCash.shipsCashClosed);
            EXPECT_TRUE(script->saves.isEmpty());
        }
        // One reload per attempt, whether the cash closes or not.
        EXPECT_EQ(script->cashLoads, 1);
    }

    // Reopening needs no check.
    script = std::make_unique<Script>();
    // Bo still owes 15.00 here and the script has no answer for a reload. Reopening can only
    // succeed if it neither counts the debts nor reads the cash.
    CruisesData closed = cruiseWith({ana, bo}, {diesel});
    closed.shipsCash.shipsCashClosed = true;
    CruisesSkipperShipsCashWidget *card = open(closed);
    EXPECT_FALSE(card->openSwitch()->isChecked());
    card->openSwitch()->click();
    ASSERT_TRUE(settles(card));
    ASSERT_EQ(script->saves.size(), 1);
    EXPECT_FALSE(script->saves.first().shipsCashClosed);
    EXPECT_EQ(script->cashLoads, 0);
}

// The table pairs each switch with the flag it writes through member pointers, so one body checks
// them all. Closing the cash is not among the cases, because it needs a scripted reload before it
// saves.
TEST_F(SkipperCash, ASwitchWhoseSaveFailsGetsItsFlagBackAndSaysSo)
{
    const AppTexts &texts = AppState::instance().texts;

    const struct {
        const char *what;
        ToggleSwitch *(CruisesSkipperShipsCashWidget::*toggle)() const;
        bool ShipsCashData::*flag;
        bool before;
    } cases[] = {
        {"compensation opened",
         &CruisesSkipperShipsCashWidget::compensationSwitch,
         &ShipsCashData::shipsCashCompensationOpen,
         false},
        {"compensation closed",
         &CruisesSkipperShipsCashWidget::compensationSwitch,
         &ShipsCashData::shipsCashCompensationOpen,
         true},
        {"confirmation on",
         &CruisesSkipperShipsCashWidget::paymentConfirmationSwitch,
         &ShipsCashData::shipsCashPaymentConfirmation,
         false},
        {"cash reopened", &CruisesSkipperShipsCashWidget::openSwitch, &ShipsCashData::shipsCashClosed, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(fails ? "the save fails" : "the save succeeds");
            script = std::make_unique<Script>();
            script->saveFails = fails;
            CruisesData cruise = cruiseWith({ana, bo}, {});
            // Set before the page opens, so that the switch starts from this value.
            cruise.shipsCash.*c.flag = c.before;
            CruisesSkipperShipsCashWidget *card = open(cruise);
            ToggleSwitch *toggle = (card->*c.toggle)();
            // Read from the switch and not taken from `c.before`, because the open switch shows
            // the opposite of its flag: `shipsCashClosed` true is an unchecked switch.
            const bool shownBefore = toggle->isChecked();

            toggle->click();
            if (fails) {
                EXPECT_TRUE(dialogShown(texts.saveFailed, texts.dataCouldNotSavedCheck));
            }
            ASSERT_TRUE(settles(card));
            // The flag and the switch are checked separately, since a failed save has to undo
            // both; otherwise the page would show something that was not stored.
            EXPECT_EQ(screen->cruise().shipsCash.*c.flag, fails ? c.before : !c.before);
            EXPECT_EQ(toggle->isChecked(), fails ? shownBefore : !shownBefore);
            if (!fails) {
                ASSERT_EQ(script->saves.size(), 1);
                EXPECT_EQ(script->saves.first().*c.flag, !c.before);
            }
        }
    }
}

// In numbers: 100.00 of ten days ago times 1.110 is 111.00, and 40.00 of today times yesterday's
// 1.101 is 44.04, so the saldo goes from 140.00 to 155.04.
TEST_F(SkipperCash, EuroToDollarMultipliesEachBookingByTheRateOfItsDayAndTodaysByYesterdays)
{
    const ShipsCashMovement old = expense("m1", ana, 100.0, daysAgo(10));
    const ShipsCashMovement today = expense("m2", bo, 40.0, daysAgo(0, 9));
    // A manual share carries its value in `shareAmount` and has an amount of zero, so it adds
    // nothing to the expenses; it points at the diesel booking it divides.
    ShipsCashMovement share = expense("m3", ana, 0.0, daysAgo(10));
    share.isManualSpec = true;
    share.shareAmount = 60.0;
    share.toUserId = bo.userId;
    share.compensationBookingCounterId = old.id;
    CruisesData cruise = cruiseWith({ana, bo}, {today, old, share});
    script->cashAnswer = cruise.shipsCash;
    script->ratesAfterFetch = dollarRates();
    CruisesSkipperShipsCashWidget *card = open(cruise);
    EXPECT_EQ(card->expensesLabel()->text(), QStringLiteral("€ 140.00"));

    ASSERT_NO_FATAL_FAILURE(choose(card, QStringLiteral("Dollar")));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !script->conversions.isEmpty();
        },
        test::scaledMs()));
    ASSERT_TRUE(settles(card));
    // One fetch covers all bookings, although their days differ.
    ASSERT_EQ(script->fetches.size(), 1);

    const auto &[currency, sent] = script->conversions.first();
    EXPECT_EQ(currency, CashCurrency::dollar);
    // Same order as the bookings in the cruise, which is not by date: the conversion has to keep
    // the order for the comparison by index to hold.
    const QList<double> expected{40.0 * dollarRateDaysAgo(1), 100.0 * dollarRateDaysAgo(10), 0.0};
    ASSERT_EQ(sent.size(), 3);
    for (qsizetype i = 0; i < sent.size(); ++i) {
        EXPECT_NEAR(sent.at(i).amount, expected.at(i), 1e-9) << sent.at(i).id.toStdString();
    }
    // Compared exactly, because the share must pass through unmultiplied: 60.0 stays 60.0 while
    // the amounts change.
    EXPECT_EQ(sent.at(2).shareAmount, 60.0);

    const ShipsCashData &cash = screen->cruise().shipsCash;
    EXPECT_EQ(cash.shipsCashCurrency, CashCurrency::dollar);
    EXPECT_NEAR(cash.saldo, expected.at(0) + expected.at(1), 1e-9);
    EXPECT_EQ(card->expensesLabel()->text(), formatMoney(QStringLiteral("$"), expected.at(0) + expected.at(1)));
    EXPECT_TRUE(card->expensesLabel()->text().startsWith(QStringLiteral("$ ")));
    EXPECT_EQ(card->currencyMenu()->label(), QStringLiteral("Dollar"));
    // The next checked write of a booking expects the stamp the conversion left.
    EXPECT_EQ(cash.movements.first().updatedAtText, QStringLiteral("2030-01-01T00:00:00.000001+00:00"));
}

TEST_F(SkipperCash, FromUnknownTheAmountsStayAndOnlyTheCurrencyIsSet)
{
    // No rates are scripted and one booking is 400 days old, so this passes only if leaving the
    // unknown currency needs no rate.
    CruisesData cruise =
        cruiseWith({ana, bo}, {expense("m1", ana, 12.5, daysAgo(400)), expense("m2", bo, 7.0, daysAgo(3))});
    cruise.shipsCash.shipsCashCurrency = CashCurrency::unknown;
    script->cashAnswer = cruise.shipsCash;
    CruisesSkipperShipsCashWidget *card = open(cruise);
    // Unknown is offered while it is the currency, and only then.
    EXPECT_EQ(card->currencyMenu()->items().size(), 8);

    ASSERT_NO_FATAL_FAILURE(choose(card, QStringLiteral("British Pound")));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !script->conversions.isEmpty();
        },
        test::scaledMs()));
    ASSERT_TRUE(settles(card));
    // The bookings still go through the convert service, with unchanged amounts; 12.50 and 7.00
    // add up to the £ 19.50 checked below.
    EXPECT_EQ(amountsOf(script->conversions.first().second), (QList<double>{12.5, 7.0}));
    EXPECT_EQ(screen->cruise().shipsCash.shipsCashCurrency, CashCurrency::britishPound);
    EXPECT_EQ(card->expensesLabel()->text(), QStringLiteral("£ 19.50"));
    EXPECT_EQ(card->currencyMenu()->items().size(), 7);
}

TEST_F(SkipperCash, AConversionThatCannotGoOnConvertsNothingAndSaysWhy)
{
    const AppTexts &texts = AppState::instance().texts;
    const ShipsCashMovement recent = expense("m1", ana, 50.0, daysAgo(5));
    // Older than the 30 days that `dollarRates` covers, while `recent` has a rate. One booking
    // without a rate must stop the whole conversion.
    const ShipsCashMovement beforeRates = expense("m2", bo, 20.0, daysAgo(45));
    const ShipsCashMovement added = expense("m3", bo, 9.0, daysAgo(2));

    // Tells whether the card gave up by itself or the convert service turned it down; the number
    // of recorded conversions is checked against it.
    enum class Stop { beforeConverting, refused };

    const struct {
        const char *what;
        QList<ShipsCashMovement> stored; // what the reload answers
        bool readFails;
        std::exception_ptr refusal;
        Stop stop;
        QString title;
        QString message;
    } cases[] = {
        {"one booking older than every rate",
         {recent, beforeRates},
         false,
         nullptr,
         Stop::beforeConverting,
         texts.exchangeRateMissing,
         texts.noExchangeRateAvailableLeast},
        {"the reload answers nothing",
         {recent},
         true,
         nullptr,
         Stop::beforeConverting,
         texts.saveFailed,
         texts.dataCouldNotSavedCheck},
        {"a booking was added meanwhile",
         {recent, added},
         false,
         std::make_exception_ptr(ShipsCashConflictException(QStringLiteral("m3"))),
         Stop::refused,
         texts.saveFailed,
         texts.dataCouldNotSavedCheck},
        {"the cash was closed meanwhile",
         {recent},
         false,
         std::make_exception_ptr(ShipsCashClosedException()),
         Stop::refused,
         texts.shipsCashClosedTitle,
         texts.shipsCashClosedMeantimeEntry},
        {"a settlement pair stands",
         {recent},
         false,
         std::make_exception_ptr(ShipsCashCompensatedException()),
         Stop::refused,
         texts.entryAlreadyCompensated,
         texts.bookingAlreadyPartCompensationShips},
        {"payments wait for confirmation",
         {recent},
         false,
         std::make_exception_ptr(ShipsCashPendingOpenException()),
         Stop::refused,
         texts.pendingPayments,
         texts.confirmOrWithdrawPendingPaymentsBeforeCurrency},
        {"the connection failed",
         {recent},
         false,
         std::make_exception_ptr(AppError(QStringLiteral("offline"))),
         Stop::refused,
         texts.saveFailed,
         texts.dataCouldNotSavedCheck},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script = std::make_unique<Script>();
        // The page starts with `recent` alone in every case, so any other booking seen at the end
        // came from the reload.
        CruisesData cruise = cruiseWith({ana, bo}, {recent});
        if (!c.readFails) {
            ShipsCashData stored = cruise.shipsCash;
            stored.movements = c.stored;
            // The bookings were replaced, so the saldo copied from the page no longer fits them.
            stored.recomputeSaldo();
            script->cashAnswer = stored;
        }
        script->ratesAfterFetch = dollarRates();
        script->convertFailure = c.refusal;
        CruisesSkipperShipsCashWidget *card = open(cruise);

        ASSERT_NO_FATAL_FAILURE(choose(card, QStringLiteral("Dollar")));
        EXPECT_TRUE(dialogShown(c.title, c.message));
        ASSERT_TRUE(settles(card));
        // A refused conversion counts as one, because the script records the call before it
        // throws.
        EXPECT_EQ(script->conversions.size(), c.stop == Stop::refused ? 1 : 0);
        // What is shown is what is stored: euro, the amounts as they were.
        const ShipsCashData &cash = screen->cruise().shipsCash;
        EXPECT_EQ(cash.shipsCashCurrency, CashCurrency::euro);
        // The reloaded bookings stay on the page even though the conversion failed: with `added`
        // stored, the amounts are 50.0 and 9.0. Only when the reload answers nothing does the page
        // keep its own 50.0.
        EXPECT_EQ(amountsOf(cash.movements), c.readFails ? QList<double>{50.0} : amountsOf(c.stored));
        EXPECT_EQ(card->currencyMenu()->label(), QStringLiteral("Euro"));
        EXPECT_TRUE(card->expensesLabel()->text().startsWith(QStringLiteral("€ ")));
    }
}

TEST_F(SkipperCash, TheSameCurrencyDoesNothingAndAClosedCashIsNotConverted)
{
    const AppTexts &texts = AppState::instance().texts;
    CruisesData cruise = cruiseWith({ana, bo}, {expense("m1", ana, 50.0, daysAgo(5))});
    script->cashAnswer = cruise.shipsCash;
    CruisesSkipperShipsCashWidget *card = open(cruise);
    ASSERT_NO_FATAL_FAILURE(choose(card, QStringLiteral("Euro")));
    // Nothing is expected to happen, so there is no event to wait for; a short wait without a
    // dialog stands in for it.
    EXPECT_TRUE(test::waitForNoDialog(test::scaled(200ms)));
    EXPECT_EQ(script->cashLoads, 0);

    // Only the page's cash is closed; the scripted answer was copied earlier and is still open.
    // With no reload counted, the refusal must come from what the page holds.
    cruise.shipsCash.shipsCashClosed = true;
    card = open(cruise);
    ASSERT_NO_FATAL_FAILURE(choose(card, QStringLiteral("Dollar")));
    EXPECT_TRUE(dialogShown(texts.shipsCashClosedTitle, texts.shipsCashClosedMeantimeEntry));
    // The script is the same for both pages of this test, so the zero covers both attempts.
    EXPECT_EQ(script->cashLoads, 0);
    EXPECT_TRUE(script->fetches.isEmpty());
    EXPECT_EQ(card->currencyMenu()->label(), QStringLiteral("Euro"));
}

// The window starts seven days before the earliest of now, the cruise's start and the oldest
// booking. A start three days ago gives ten days ago, and a booking on 1 January gives 25
// December, with the time of day kept.
TEST_F(SkipperCash, TheRateWindowReachesAWeekBeforeTheCruiseOrItsOldestBooking)
{
    // Taken once and handed to `rateWindowStart`, so the result can be compared exactly.
    const QDateTime now = QDateTime::currentDateTime();

    const struct {
        const char *what;
        QDateTime start;
        QList<ShipsCashMovement> movements;
        QDateTime firstDay;
    } cases[] = {
        {"a cruise that starts next month", now.addDays(30), {}, now.addDays(-7)},
        {"a running cruise", daysAgo(3), {}, daysAgo(10)},
        {"a booking dated in January of the year before",
         daysAgo(3),
         {expense("m1", ana, 5.0, QDateTime(QDate(now.date().year() - 1, 1, 1), QTime(10, 0)))},
         QDateTime(QDate(now.date().year() - 2, 12, 25), QTime(10, 0))},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script = std::make_unique<Script>();
        CruisesData cruise = cruiseWith({ana, bo}, c.movements);
        // Replaces the start of two days ago that `cruiseWith` sets.
        cruise.cruisesStartDateTime = c.start;
        CruisesSkipperShipsCashWidget *card = open(cruise);
        EXPECT_EQ(card->rateWindowStart(now), c.firstDay);

        // The rate button fetches that window up to now, then shows the list.
        card->ratesButton()->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return script->rateDialogs == 1;
            },
            test::scaledMs()));
        ASSERT_EQ(script->fetches.size(), 1);
        const auto &[lastDay, firstDay] = script->fetches.first();
        // The button takes its own current time, later than `now`, so the fetched days are
        // compared with a tolerance of 60 seconds.
        EXPECT_LE(std::abs(lastDay.secsTo(QDateTime::currentDateTime())), 60);
        EXPECT_LE(std::abs(firstDay.secsTo(c.firstDay)), 60);
    }
}

TEST_F(SkipperCash, TheHubsTileOpensThePageAndTheHubSeesTheConvertedCash)
{
    CruisesData cruise = cruiseWith({ana, bo}, {expense("m1", ana, 10.0, daysAgo(2))});
    // The cruise has to be in the global list before the conversion, as that entry is what the
    // checks below read.
    globalCruiseList().append(cruise);
    script->cashAnswer = cruise.shipsCash;
    script->ratesAfterFetch = dollarRates();
    CruisesSkipperShipsCashWidget *card = open(cruise);
    ASSERT_NO_FATAL_FAILURE(choose(card, QStringLiteral("Dollar")));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !script->conversions.isEmpty();
        },
        test::scaledMs()));
    ASSERT_TRUE(settles(card));
    // The hub takes the cruise from the list when the page has closed.
    EXPECT_EQ(globalCruiseList().first().shipsCash.shipsCashCurrency, CashCurrency::dollar);
    // Ten euros booked two days ago at 1.102 make 11.02.
    EXPECT_NEAR(globalCruiseList().first().shipsCash.saldo, 10.0 * dollarRateDaysAgo(2), 1e-9);

    // The tile "Manage ship's cash" is joined to this page.
    const CruiseHubJoins::OpenScreen join = CruiseHubJoins::defaults().openSkipperShipsCash;
    ASSERT_TRUE(join);
    // Not awaited: the test watches for the page itself and does not depend on when the task ends.
    startDetached(join(screen, cruise, [] {}));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            const QList<ShipsCashSkipperScreen *> pages = root->findChildren<ShipsCashSkipperScreen *>();
            return std::any_of(pages.begin(), pages.end(), [this](ShipsCashSkipperScreen *page) {
                // The page opened earlier in this test can still be found under the root, so it is
                // left out; otherwise it could pass for the new one.
                return page != screen && page->isVisible();
            });
        },
        test::scaledMs()));
}

} // namespace
} // namespace velmar::skipper_cash_test
