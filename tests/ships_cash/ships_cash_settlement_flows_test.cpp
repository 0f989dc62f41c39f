// Settling the cash from its screen with scripted reads and writes: booking a chosen payment as a pair in one
// request (and what a failure or refusal leaves), the provider's page after it, the pending payment when the
// receiver has to confirm, a cash changed while the payments were shown, the receiver's confirmation with its
// notifications, and the payer's withdrawal.
#include "ships_cash/ships_cash_settlement_flows.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/menu_dropdown.h"
#include "app/widgets/snack_bar.h"
#include "cruises/global_cruise_list.h"
#include "platform/settings/settings_store.h"
#include "ships_cash/ships_cash_dialogs.h"
#include "ships_cash/ships_cash_exceptions.h"
#include "ships_cash/ships_cash_screen.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar::settlement_flows_test
{
namespace
{

using namespace std::chrono_literals;

// Cash, movements, pending payments and the change event all carry this one id, so what the script
// writes and announces belongs to the cash on the screen.
const QString kCashId = QStringLiteral("cash-1");

// What the screen reads and the flows write, as the test scripts it. Outlives every screen of a test.
struct Script {
    // Runs up over the whole test and is not reset between the cases of a loop, so tests compare
    // it with a value taken after the screen was opened.
    int cashLoads = 0;
    // Empty until open() fills it. Each read answers with its value at that moment, so a test that
    // replaces it changes later reads only.
    std::optional<ShipsCashData> cashAnswer;
    // Answer to a read of the pending payments. A successful insert appends to it, while
    // confirming and withdrawing leave it alone, so tests adjust it themselves.
    QList<ShipsCashPendingPayment> pending;
    int pendingLoads = 0;
    // The streams handed to a screen are built on the address of these controllers, which is why
    // the script has to outlive the screens.
    BroadcastController<CruisesChange> cruises;
    BroadcastController<ShipsCashChange> cashChanges;

    QStringList events; // "store", "open:<address>" in the order they happened
    // One entry for each request with the movements it carried, so the outer size counts requests
    // and the inner size counts bookings.
    QList<QList<ShipsCashMovement>> stores;
    // Null means that the write succeeds. The same holds for the other failure fields.
    std::exception_ptr storeFailure;
    QList<ShipsCashPendingPayment> inserted;
    std::exception_ptr insertFailure;
    std::optional<ShipsCashPendingPayment> storedByOtherDevice; // what the refused insert finds stored
    QList<NotificationData> notifications;
    // False makes the save answer false without throwing, which is a different path from the
    // exceptions above.
    bool notificationStored = true;
    QStringList confirmed;
    std::exception_ptr confirmFailure;
    QStringList withdrawn;
    std::exception_ptr withdrawFailure;
    QStringList deletedNotifications;
};

// Counts the read before answering, so a test sees that a read took place whatever the answer
// holds.
QCoro::Task<std::optional<ShipsCashData>> scriptedCash(Script *script)
{
    ++script->cashLoads;
    co_return std::optional<ShipsCashData>(script->cashAnswer);
}

QCoro::Task<std::optional<QList<ShipsCashPendingPayment>>> scriptedPending(Script *script)
{
    ++script->pendingLoads;
    co_return std::optional<QList<ShipsCashPendingPayment>>(script->pending);
}

// Each call makes a new stream on the same controller, so an event added to the controller reaches
// the screen through the stream it asked for.
template <typename T>
QCoro::Task<BroadcastStream<T>> streamOf(BroadcastController<T> *controller)
{
    co_return BroadcastStream<T>(controller);
}

// Takes the movements by value: the request is recorded as it was sent, and the stamp below goes
// only into the copy that is returned.
QCoro::Task<QList<ShipsCashMovement>> scriptedStore(Script *script, QList<ShipsCashMovement> movements)
{
    // Shares one list with the opened addresses, which lets a test check that the page comes after
    // the request.
    script->events.append(QStringLiteral("store"));
    script->stores.append(movements);
    // Thrown only after recording, so a refused request still counts as an attempt.
    if (script->storeFailure) {
        std::rethrow_exception(script->storeFailure);
    }
    // Answers with a change stamp set on the movements, different from the one that expense()
    // gives.
    for (ShipsCashMovement &movement : movements) {
        movement.updatedAtText = QStringLiteral("2025-06-01T10:00:00.123456+00:00");
    }
    co_return QList<ShipsCashMovement>(movements);
}

// Plays a race between two devices. The attempt is recorded first, then the other device's payment
// appears, and only then is the insert refused, so a read after the refusal already finds that
// payment.
QCoro::Task<> scriptedInsert(Script *script, ShipsCashPendingPayment payment)
{
    script->inserted.append(payment);
    if (script->storedByOtherDevice) {
        script->pending.append(*script->storedByOtherDevice);
    }
    if (script->insertFailure) {
        std::rethrow_exception(script->insertFailure);
    }
    // Reached only without a failure, so a refused payment never shows up in a later read.
    script->pending.append(payment);
    co_return;
}

QCoro::Task<bool> scriptedNotification(Script *script, NotificationData notification)
{
    script->notifications.append(notification);
    co_return script->notificationStored;
}

// Records the id and leaves the pending list and the cash as they are, so the tests judge the flow
// by its calls and messages and not by a changed backend.
QCoro::Task<> scriptedConfirm(Script *script, ShipsCashPendingPayment payment)
{
    script->confirmed.append(payment.id);
    if (script->confirmFailure) {
        std::rethrow_exception(script->confirmFailure);
    }
    co_return;
}

// Does not remove the payment from the pending list. A test that expects it gone has to clear the
// list before the next read.
QCoro::Task<> scriptedWithdraw(Script *script, QString id)
{
    script->withdrawn.append(id);
    if (script->withdrawFailure) {
        std::rethrow_exception(script->withdrawFailure);
    }
    co_return;
}

// Also takes the record out of the app's notification list, so whatever looks at that list
// afterwards finds only the remaining ones.
QCoro::Task<> scriptedNotificationDelete(Script *script, QString id)
{
    script->deletedNotifications.append(id);
    // The predicate runs before removeIf returns, so capturing the coroutine's own parameter by
    // reference is enough.
    notificationList().removeIf([&id](const NotificationData &notification) {
        return notification.id == id;
    });
    co_return;
}

// The capturing lambdas are plain functions that pass the script on as an argument. If they were
// coroutines themselves, their captures would live in the lambda object and not in the coroutine
// frame, and could be gone after a suspension.
ShipsCashScreenServices screenServicesOf(Script *script)
{
    ShipsCashScreenServices services;
    services.loadCash = [script](QPointer<QWidget>, QString, bool) {
        return scriptedCash(script);
    };
    services.loadPendingPayments = [script](QString) {
        return scriptedPending(script);
    };
    // Answers with no crew list; the tests give the crew inside the cruise. It captures nothing,
    // so it may be a coroutine itself.
    services.loadCrew = [](QPointer<QWidget>, QString) -> QCoro::Task<std::optional<QList<CrewData>>> {
        co_return std::nullopt;
    };
    services.cruisesStream = [script] {
        return streamOf(&script->cruises);
    };
    services.shipsCashStream = [script] {
        return streamOf(&script->cashChanges);
    };
    return services;
}

// Same pattern as the services of the screen. The second argument of storeMovements and the widget
// contexts are dropped, so no test here can tell what the flows pass there.
ShipsCashSettlementServices settlementServicesOf(Script *script)
{
    ShipsCashSettlementServices services;
    services.storeMovements = [script](QList<ShipsCashMovement> movements, QString) {
        return scriptedStore(script, std::move(movements));
    };
    services.insertPendingPayment = [script](ShipsCashPendingPayment payment) {
        return scriptedInsert(script, std::move(payment));
    };
    services.saveNotification = [script](QPointer<QWidget>, NotificationData notification) {
        return scriptedNotification(script, std::move(notification));
    };
    services.confirmPendingPayment = [script](ShipsCashPendingPayment payment) {
        return scriptedConfirm(script, std::move(payment));
    };
    services.deletePendingPayment = [script](QString id) {
        return scriptedWithdraw(script, std::move(id));
    };
    services.deleteNotification = [script](QPointer<QWidget>, QString id) {
        return scriptedNotificationDelete(script, std::move(id));
    };
    return services;
}

// Starts from a filled user and replaces the id. The role and the creator flag are both set from
// the same argument, so they cannot disagree.
CrewData member(const char *userId, const char *name, bool creator = false)
{
    UserData user = UserData::filled();
    user.id = QString::fromLatin1(userId);
    return CrewData::create(
        user, QString::fromLatin1(name), creator ? CruisesBoardRole::cruisesCreator : CruisesBoardRole::guest, creator);
}

// Builds an expense paid into the cash, with the cash itself as receiver. The id and the change
// stamp are fixed, so a test can recognise the booking and alter its stamp on purpose.
ShipsCashMovement expense(const char *id, const CrewData &payer, double amount)
{
    ShipsCashMovement movement;
    movement.id = QString::fromLatin1(id);
    movement.shipsCashId = kCashId;
    // An hour back, which dates the expense before anything a test books while it runs.
    movement.movementDate = {QDateTime::currentDateTime().addSecs(-3600), 0};
    movement.amount = amount;
    movement.fromUserId = payer.userId;
    movement.fromUserName = payer.name;
    movement.toUserId = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
    movement.toUserName = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
    movement.description = QStringLiteral("Diesel");
    movement.updatedAtText = QStringLiteral("2025-05-01T08:00:00.000001+00:00");
    return movement;
}

// Filled by position, so the order must follow the fields of the struct: id, cash, payer's id and
// name, receiver's id and name, amount.
ShipsCashPendingPayment pendingPayment(const char *id, const CrewData &payer, const CrewData &receiver, double amount)
{
    return ShipsCashPendingPayment{
        QString::fromLatin1(id), kCashId, payer.userId, payer.name, receiver.userId, receiver.name, amount};
}

// Always uses Bo and Ana. The ids are spelled out because a free function cannot reach the
// fixture's members, and they have to match them.
NotificationData notification(const char *id, NotificationClass kind, const char *sharedDataId, bool read)
{
    NotificationData record = NotificationData::create(kind,
                                                       QDateTime::currentDateTime(),
                                                       QStringLiteral("user-bo"),
                                                       QStringLiteral("Bo"),
                                                       QStringLiteral("user-ana"));
    record.id = QString::fromLatin1(id);
    record.sharedDataId = QString::fromLatin1(sharedDataId);
    record.read = read;
    return record;
}

// Puts the real screen in a shown window and replaces only what lies behind it: backend calls,
// change streams and the opening of external pages. Each test starts signed in as Bo, who owes Ana
// in the default cruise, and signs in as someone else before opening a screen if it needs to.
class SettlementFlows : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        // Has to come before signInAs, which sets only the id and the name and relies on the other
        // fields being filled.
        state.user = UserData::filled();
        signInAs(bo);
        resetGlobalCruiseStateForTests();
        notificationList().clear();
        script = std::make_unique<Script>();
        // Cleared first so that the flows join an empty set and nothing from an earlier test
        // remains.
        shipsCashScreenJoins() = ShipsCashScreenJoins();
        joinShipsCashSettlementFlows();
        // The services keep a plain pointer to this test's script, so TearDown has to replace them
        // before the script goes.
        shipsCashSettlementServices() = settlementServicesOf(script.get());
        // Reads the opens flag when a page is opened and not now, so a test can still change it
        // after SetUp.
        setExternalUrlOpener([this](const QUrl &url) {
            script->events.append(QStringLiteral("open:") + url.toString());
            return opens;
        });
        root = test::showRoot(QSize(900, 1100));
    }

    void TearDown() override
    {
        // First of all, so that the screens are closed while the services, streams and script they
        // use still exist.
        test::closeRoot(root);
        // The opener captures this fixture. Left in place, it would refer to a destroyed object in
        // the next test.
        setExternalUrlOpener({});
        shipsCashSettlementServices() = ShipsCashSettlementServices::defaults();
        shipsCashScreenJoins() = ShipsCashScreenJoins();
        notificationList().clear();
        resetGlobalCruiseStateForTests();
        // The switch is not part of the fixture, so it has to be set back for later tests.
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    static void signInAs(const CrewData &person)
    {
        AppState::instance().user.id = person.userId;
        AppState::instance().user.name = person.name;
    }

    // Ana paid 25.00 for both of them: Bo owes her 12.50.
    CruisesData owingCruise(bool confirmation, QList<CrewData> crew = {}) const
    {
        CruisesData cruise = CruisesData::newDefault();
        cruise.id = QStringLiteral("cruise-1");
        // With the default crew of two, each bears 25.00 / 2 = 12.50, which is the amount the
        // tests expect. A longer crew changes the shares, so the caller then has to adjust the
        // movements.
        cruise.crew = crew.isEmpty() ? QList<CrewData>{ana, bo} : crew;
        cruise.shipsCash.id = kCashId;
        // The tests press the settlement button, and closing the settlement is one of the changes
        // that stop a payment further down.
        cruise.shipsCash.shipsCashCompensationOpen = true;
        cruise.shipsCash.shipsCashPaymentConfirmation = confirmation;
        cruise.shipsCash.movements = {expense("m1", ana, 25.0)};
        // Must follow the change of the movements, since the saldo is derived from them.
        cruise.shipsCash.recomputeSaldo();
        return cruise;
    }

    // Shows the cruise in a new screen, replacing the one of the previous case, and scripts the
    // cash read to agree with it. A test that wants the stored cash to differ has to change
    // cashAnswer after this call.
    ShipsCashScreen *open(const CruisesData &cruise)
    {
        script->cashAnswer = cruise.shipsCash;
        auto *screen = new ShipsCashScreen(cruise, screenServicesOf(script.get()));
        // The host around the screen supplies the loader overlay that the confirmation test looks
        // up from the screen.
        root->navigator()->replaceAll(new LoaderOverlayHost(screen));
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->isVisible();
            },
            test::scaledMs()));
        // The wait above returns at once if the screen is already visible. This turn of the event
        // loop lets what was queued on showing run.
        QTest::qWait(1);
        return screen;
    }

    // Opens the compensation payments and presses the cash or the provider's button of the payment from
    // `payer` to `receiver`.
    static void choosePayment(ShipsCashScreen *screen, const CrewData &payer, const CrewData &receiver, bool provider)
    {
        // A failed assertion leaves only this helper and not the calling test, which then goes on
        // and fails at its own checks.
        ASSERT_TRUE(screen->settlementButton()->isVisible());
        screen->settlementButton()->click();
        auto *dialog = qobject_cast<CompensationPaymentsDialog *>(
            test::waitForDialogTitled(QStringLiteral("Compensation payments")));
        ASSERT_NE(dialog, nullptr);
        for (const CompensationPaymentsDialog::PaymentCard &card : dialog->cards()) {
            if (card.payment.fromUserId == payer.userId && card.payment.toUserId == receiver.userId) {
                ASSERT_NE(card.cashButton, nullptr);
                (provider ? card.providerButton : card.cashButton)->click();
                // Leaves right after the click and does not touch the cards again, as the click
                // ends the dialog's work.
                return;
            }
        }
        // Reached when no card matches, so a wrong list of payments fails here by name and not in
        // a later wait.
        FAIL() << "no payment from " << payer.name.toStdString() << " to " << receiver.name.toStdString();
    }

    // Reads the title, closes the dialog and waits until none is left, so the flow can go on and
    // the next wait cannot pick up the same dialog. Without a dialog it returns an empty string,
    // which fails the caller's comparison.
    static QString waitForInfoTitle()
    {
        AppDialog *dialog = test::waitForDialog(test::scaled(5s));
        if (dialog == nullptr) {
            return QString();
        }
        const QString title = test::dialogTexts(dialog).title;
        test::pressClose(dialog);
        EXPECT_TRUE(test::waitForNoDialog(test::scaled(5s)));
        return title;
    }

    // Keeps the event loop running while it waits, so the coroutines of the flows can proceed. It
    // returns false on a timeout.
    static bool waitUntil(const std::function<bool()> &condition)
    {
        return QTest::qWaitFor(condition, test::scaledMs(5s));
    }

    // Reads the screen's own cruise and not the script, so it shows what the screen took over.
    static QStringList movementIds(const ShipsCashScreen *screen)
    {
        QStringList ids;
        for (const ShipsCashMovement &movement : screen->cruise().shipsCash.movements) {
            ids << movement.id;
        }
        return ids;
    }

    const CrewData ana = member("user-ana", "Ana", true);
    const CrewData bo = member("user-bo", "Bo");
    const CrewData cy = member("user-cy", "Cy");
    // Declared before root, so even without TearDown the window would be destroyed first and the
    // script after it.
    std::unique_ptr<Script> script;
    // What the opener reports back: false stands for a page that could not be opened.
    bool opens = true;
    std::unique_ptr<MainApp> root;
};

// Runs one choice through success and three failures. On success the pair is added and the page
// opens after the request; on failure the movements stay as they were and no page opens, even if
// the provider's button was pressed.
TEST_F(SettlementFlows, AChosenPaymentIsBookedAsOnePairInOneRequestAndTheProviderPageOpensOnlyAfterIt)
{
    const struct {
        const char *what;
        bool provider;
        std::exception_ptr failure;
        QString shownTitle; // empty: nothing shown
    } cases[] = {
        {"the cash button", false, nullptr, QString()},
        {"the provider's button", true, nullptr, QString()},
        {"a failed request", true, std::make_exception_ptr(AppError(QStringLiteral("network down"))), "Save failed"},
        {"a closed cash", false, std::make_exception_ptr(ShipsCashClosedException()), "Ships cash closed"},
        {"a settled cash", true, std::make_exception_ptr(ShipsCashCompensatedException()), "Entry already compensated"},
    };

    // The deployment's provider, given with a closing slash.
    test::runTask([]() -> QCoro::Task<> {
        co_await AppState::instance().preferences().setString(QStringLiteral("shipsCash.paymentProviderUrl"),
                                                              QStringLiteral("https://pay.example.org/"));
    }());

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // One script serves all the cases, so leftovers of the previous case would be counted as
        // requests of this one.
        script->events.clear();
        script->stores.clear();
        script->storeFailure = c.failure;
        ShipsCashScreen *screen = open(owingCruise(false));
        // Taken before the choice, as the reference for the unchanged saldo below.
        const double saldo = screen->cash().saldo;
        const int loadsBefore = script->cashLoads;

        choosePayment(screen, bo, ana, c.provider);
        if (!c.shownTitle.isEmpty()) {
            EXPECT_EQ(waitForInfoTitle(), c.shownTitle);
        }
        // Both conditions are needed: the request is recorded before it is answered, so a recorded
        // request alone does not mean that the flow has ended.
        ASSERT_TRUE(waitUntil([&] {
            return !script->stores.isEmpty() && !screen->busy();
        }));
        // Leaves time for a second request or a late read to appear, which the counts below would
        // then reveal.
        QTest::qWait(int(test::scaled(100ms).count()));

        // One request: the payment ahead of its counter booking, which mirrors it.
        ASSERT_EQ(script->stores.size(), 1);
        const QList<ShipsCashMovement> &request = script->stores.first();
        ASSERT_EQ(request.size(), 2);
        // The payment refers to the counter booking, and the counter booking refers to itself. The
        // two therefore share one counter id, and the flag tells which of them is the counter.
        const ShipsCashMovement &payment = request.at(0);
        const ShipsCashMovement &counter = request.at(1);
        EXPECT_EQ(payment.amount, 12.5);
        EXPECT_EQ(payment.fromUserId, bo.userId);
        EXPECT_EQ(payment.toUserId, ana.userId);
        EXPECT_EQ(payment.description, QStringLiteral("to Ana"));
        EXPECT_FALSE(payment.compensationBooking);
        EXPECT_EQ(payment.compensationBookingCounterId, counter.id);
        EXPECT_EQ(counter.amount, -12.5);
        EXPECT_EQ(counter.fromUserId, ana.userId);
        EXPECT_EQ(counter.toUserId, bo.userId);
        EXPECT_EQ(counter.description, QStringLiteral("compensation counter booking"));
        EXPECT_TRUE(counter.compensationBooking);
        EXPECT_EQ(counter.compensationBookingCounterId, counter.id);
        EXPECT_EQ(payment.shipsCashId, kCashId);
        EXPECT_EQ(counter.shipsCashId, kCashId);

        // Holds in every case: after a success 12.50 and -12.50 cancel out, and after a failure
        // nothing was added.
        EXPECT_DOUBLE_EQ(screen->cash().saldo, saldo);
        if (!c.failure) {
            // The expense m1 and the two bookings of the pair.
            EXPECT_EQ(movementIds(screen).size(), 3);
            EXPECT_TRUE(movementIds(screen).contains(payment.id));
            EXPECT_TRUE(movementIds(screen).contains(counter.id));
            // The provider was set with a closing slash, yet the address has a single slash before
            // the path, so the two are joined without doubling it.
            const QStringList expected =
                c.provider ? QStringList{"store", "open:https://pay.example.org/myaccount/transfer/send"}
                           : QStringList{"store"};
            EXPECT_EQ(script->events, expected);
        } else {
            // As before the choice; a refusal is followed by a read of what is stored.
            EXPECT_EQ(movementIds(screen), QStringList{"m1"});
            EXPECT_EQ(script->events, QStringList{"store"});
        }
        // The read after the payments were closed, and one more after a refusal.
        const int refusalReads = c.failure && c.shownTitle != QStringLiteral("Save failed") ? 1 : 0;
        // Gives 1 for the successes and for "Save failed", and 2 for the closed and the settled
        // cash.
        EXPECT_EQ(script->cashLoads - loadsBefore, 1 + refusalReads);
    }
}

// The page is opened only after the booking, so a failure to open it leaves the stored pair in
// place and is merely told in a snack bar.
TEST_F(SettlementFlows, ThePaymentPageThatCannotBeOpenedIsReported)
{
    opens = false;
    ShipsCashScreen *screen = open(owingCruise(false));
    choosePayment(screen, bo, ana, true);
    ASSERT_TRUE(waitUntil([&] {
        return SnackBar::current(screen) != nullptr;
    }));
    EXPECT_EQ(SnackBar::current(screen)->text(), QStringLiteral("The payment page could not be opened."));
    EXPECT_EQ(script->stores.size(), 1);
}

// Here the choice books nothing. It inserts a pending payment, notifies the receiver, tells the
// payer and, as the provider's button was pressed, opens the page.
TEST_F(SettlementFlows, WithConfirmationRequiredThePayerEntersAPendingPaymentAndTheReceiverIsNotified)
{
    ShipsCashScreen *screen = open(owingCruise(true));
    choosePayment(screen, bo, ana, true);
    EXPECT_EQ(waitForInfoTitle(), QStringLiteral("Payment entered"));

    ASSERT_EQ(script->inserted.size(), 1);
    const ShipsCashPendingPayment &pending = script->inserted.first();
    EXPECT_EQ(pending.shipsCashId, kCashId);
    EXPECT_EQ(pending.fromUserId, bo.userId);
    EXPECT_EQ(pending.toUserId, ana.userId);
    EXPECT_EQ(pending.amount, 12.5);
    // The notice goes to the receiver and names the payer as the other user, so Ana reads that Bo
    // has paid.
    ASSERT_EQ(script->notifications.size(), 1);
    const NotificationData &notice = script->notifications.first();
    EXPECT_EQ(notice.notificationClass, NotificationClass::shipsCashPaymentConfirm);
    EXPECT_EQ(notice.userId, ana.userId);
    EXPECT_EQ(notice.sharedUserId, bo.userId);
    EXPECT_EQ(notice.sharedUserName, bo.name);
    EXPECT_EQ(notice.messageText, QStringLiteral("€ 12.50"));
    // The link between the notice and the payment. The confirmation later finds the notice to
    // delete by this id.
    EXPECT_EQ(notice.sharedDataId, pending.id);
    // Nothing booked; the provider's page after the notice; the pending payment shown.
    EXPECT_TRUE(script->stores.isEmpty());
    EXPECT_EQ(movementIds(screen), QStringList{"m1"});
    // The page opens after the information dialog was closed, so it may not have been recorded
    // yet.
    ASSERT_TRUE(waitUntil([&] {
        return script->events.size() == 1;
    }));
    // No provider is set in this test, so the address is taken from the same function and only its
    // path is checked literally.
    EXPECT_EQ(script->events.first(), QStringLiteral("open:") + paymentProviderPageUrl());
    EXPECT_TRUE(paymentProviderPageUrl().endsWith(QStringLiteral("/myaccount/transfer/send")));
    EXPECT_EQ(screen->pendingPayments().size(), 1);

    // The same two again: told at once, without asking the backend.
    choosePayment(screen, bo, ana, false);
    EXPECT_EQ(waitForInfoTitle(), QStringLiteral("Payment already pending"));
    // The scripted insert records refused attempts too, so an unchanged count shows that no second
    // request was made.
    EXPECT_EQ(script->inserted.size(), 1);
}

// Tells apart three outcomes of the insert. If a payment between the two exists already, the
// screen reads again and shows it; any other failure shows none; and a notice that was not stored
// does not undo the payment.
TEST_F(SettlementFlows, ARequestTheBackendRefusesOrWhoseNoticeFailsIsToldApart)
{
    const struct {
        const char *what;
        std::exception_ptr failure;
        bool storedElsewhere;
        bool notificationStored;
        QString title;
        int notifications;
        int pendingShown;
    } cases[] = {
        {"one between the two is stored already",
         std::make_exception_ptr(ShipsCashPendingExistsException()),
         true,
         true,
         "Payment already pending",
         0,
         1},
        {"the request fails",
         std::make_exception_ptr(AppError(QStringLiteral("offline"))),
         false,
         true,
         "Save failed",
         0,
         0},
        {"the notice is not stored", nullptr, false, false, "Payment entered", 1, 1},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The pending list has to be empty before the screen opens, or the choice would be stopped
        // on the screen and never reach the insert.
        script->inserted.clear();
        script->notifications.clear();
        script->pending.clear();
        script->insertFailure = c.failure;
        script->notificationStored = c.notificationStored;
        ShipsCashScreen *screen = open(owingCruise(true));
        if (c.storedElsewhere) {
            // Entered on another device, not yet shown here.
            script->storedByOtherDevice = pendingPayment("p-elsewhere", bo, ana, 12.5);
        } else {
            script->storedByOtherDevice.reset();
        }
        choosePayment(screen, bo, ana, false);
        EXPECT_EQ(waitForInfoTitle(), c.title);
        // Each case gets as far as the backend, including the refused one. This differs from the
        // repeated choice in the test above, which is stopped before.
        EXPECT_EQ(script->inserted.size(), 1);
        EXPECT_EQ(script->notifications.size(), c.notifications);
        // In the first case the one shown is the other device's payment, found by the read after
        // the refusal.
        EXPECT_EQ(screen->pendingPayments().size(), c.pendingShown);
        EXPECT_TRUE(script->stores.isEmpty());
    }
}

// The confirmation is asked for when the payer enters the payment. Cy is neither payer nor
// receiver and has skipper rights, so the pair is booked directly although the cash requires
// confirmation.
TEST_F(SettlementFlows, ASkipperSettlingBetweenTwoOthersBooksAtOnceEvenWithConfirmation)
{
    signInAs(cy);
    CruisesData cruise = owingCruise(true, {ana, bo, cy});
    cruise.hasSkipperRights = true;
    // Cy paid as much as each of them bears: only Bo owes Ana.
    cruise.shipsCash.movements = {expense("m1", ana, 25.0), expense("m2", cy, 12.5)};
    // Together 37.50, so each of the three bears 12.50: Ana is 12.50 ahead, Cy is even and Bo is
    // 12.50 short.
    cruise.shipsCash.recomputeSaldo();
    ShipsCashScreen *screen = open(cruise);

    // Done by hand instead of through choosePayment, because Bo's payments first have to be
    // selected in the drop-down.
    screen->settlementButton()->click();
    auto *dialog =
        qobject_cast<CompensationPaymentsDialog *>(test::waitForDialogTitled(QStringLiteral("Compensation payments")));
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->dropdown(), nullptr);
    // Bo, chosen in the drop-down.
    dialog->dropdown()->box()->setFocus(Qt::TabFocusReason);
    // Opens the menu by keyboard, for which the box needs the focus.
    QTest::keyClick(dialog->dropdown()->box(), Qt::Key_Space);
    QMenu *menu = dialog->dropdown()->box()->openMenu();
    ASSERT_NE(menu, nullptr);
    for (QAction *action : menu->actions()) {
        if (action->text() == bo.name) {
            action->trigger();
            menu->close();
            // Stops at the match, as the menu has just been closed and its actions are no longer
            // needed.
            break;
        }
    }
    // The cards follow the selection. Pressing before the first one belongs to Bo could book a
    // different payment or hit an empty list.
    ASSERT_TRUE(waitUntil([&] {
        return !dialog->cards().isEmpty() && dialog->cards().first().payment.fromUserId == bo.userId;
    }));
    dialog->cards().first().cashButton->click();

    ASSERT_TRUE(waitUntil([&] {
        return !script->stores.isEmpty() && !screen->busy();
    }));
    // The cash was set to require confirmation, so this is what shows that the pending path was
    // skipped.
    EXPECT_TRUE(script->inserted.isEmpty());
    EXPECT_EQ(script->stores.first().first().fromUserId, bo.userId);
    EXPECT_EQ(script->stores.first().first().toUserId, ana.userId);
}

// The payments on display were computed from an older cash. Pressing one therefore compares with a
// fresh read first, and nothing is stored if bookings were added or altered or if the settlement
// is no longer possible.
TEST_F(SettlementFlows, NothingIsWrittenWhenTheCashChangedOrItsSettlementWasClosedMeanwhile)
{
    const struct {
        const char *what;
        std::function<void(ShipsCashData &)> meanwhile;
        QString title;
    } cases[] = {
        {"another member booked an expense",
         [this](ShipsCashData &cash) {
             cash.movements.prepend(expense("m-new", ana, 4.0));
         },
         "Data has changed"},
        {"another member's booking was changed",
         [](ShipsCashData &cash) {
             // Only the stamp changes; id, amount and number of movements stay the same. Comparing
             // those alone would miss this edit.
             cash.movements.first().updatedAtText = QStringLiteral("2025-05-02T08:00:00.000002+00:00");
         },
         "Data has changed"},
        {"the skipper closed the settlement",
         [](ShipsCashData &cash) {
             cash.shipsCashCompensationOpen = false;
         },
         "Cash register balancing deactivated"},
        {"the skipper closed the cash",
         [](ShipsCashData &cash) {
             cash.shipsCashClosed = true;
         },
         "Cash register balancing deactivated"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script->stores.clear();
        ShipsCashScreen *screen = open(owingCruise(false));
        // Opened without choosePayment, since the dialog has to stay open while the cash changes.
        screen->settlementButton()->click();
        auto *dialog = qobject_cast<CompensationPaymentsDialog *>(
            test::waitForDialogTitled(QStringLiteral("Compensation payments")));
        ASSERT_NE(dialog, nullptr);
        // The notice of the change arrives while the payments are shown: only noted.
        ShipsCashData changed = *script->cashAnswer;
        // Works on a copy of the stored cash, which then becomes the new answer. The screen keeps
        // the state it was opened with.
        c.meanwhile(changed);
        script->cashAnswer = changed;
        const int loadsBefore = script->cashLoads;
        // The same event serves all four cases. What differs is the stored cash, which the screen
        // sees only when it reads again.
        script->cashChanges.add({ShipsCashChangeEvent::insert, kCashId, QString()});
        // Long enough for a read started by the event to be counted. That none is shows that the
        // event is held back while the payments are shown.
        QTest::qWait(int(test::scaled(800ms).count()));
        EXPECT_EQ(script->cashLoads, loadsBefore);
        // The screen counts as busy for as long as the dialog is open.
        EXPECT_TRUE(screen->busy());

        dialog->cards().first().cashButton->click();
        EXPECT_EQ(waitForInfoTitle(), c.title);
        EXPECT_TRUE(script->stores.isEmpty());
        // Giving up has to release the screen as well, or it would stay blocked after the message.
        EXPECT_FALSE(screen->busy());
    }
}

// Deletes the matching notice only after a successful confirmation. After a failure it stays,
// still unread, and the cash is read again in all cases.
TEST_F(SettlementFlows, TheReceiversConfirmationTakesOnlyThatPaymentsRequestsAway)
{
    signInAs(ana);

    // A settled cash shows the general "Save failed" here, while booking a payment directly names
    // the reason.
    const struct {
        const char *what;
        std::exception_ptr failure;
        QString title; // empty: nothing shown
        QStringList deleted;
        bool unreadAfter;
    } cases[] = {
        {"confirmed", nullptr, QString(), {"n-this"}, false},
        {"withdrawn meanwhile",
         std::make_exception_ptr(ShipsCashPendingGoneException()),
         "Payment no longer available",
         {},
         true},
        {"the cash was closed", std::make_exception_ptr(ShipsCashClosedException()), "Ships cash closed", {}, true},
        {"a settled cash", std::make_exception_ptr(ShipsCashCompensatedException()), "Save failed", {}, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script->confirmed.clear();
        script->deletedNotifications.clear();
        script->confirmFailure = c.failure;
        // Each of the other two shares one trait with the first: n-other has its class, n-chat its
        // payment id. Only a match on both leaves them alone.
        notificationList() = {notification("n-this", NotificationClass::shipsCashPaymentConfirm, "p1", false),
                              notification("n-other", NotificationClass::shipsCashPaymentConfirm, "p2", true),
                              notification("n-chat", NotificationClass::chatMessage, "p1", true)};
        // Set by hand to agree with n-this, the only unread record. Once that is deleted the flag
        // has to turn false.
        AppState::instance().hasUnreadNotifications = true;
        script->pending = {pendingPayment("p1", bo, ana, 12.5)};
        ShipsCashScreen *screen = open(owingCruise(true));
        // The rows come from a read that may still be running when open() returns.
        ASSERT_TRUE(waitUntil([&] {
            return screen->pendingRows().size() == 1;
        }));
        QToolButton *confirm = screen->pendingRows().first().confirm;
        ASSERT_NE(confirm, nullptr);
        // The receiver can confirm but not withdraw; the payer's test below checks the reverse.
        EXPECT_EQ(screen->pendingRows().first().withdraw, nullptr);
        const int loadsBefore = script->cashLoads;
        confirm->click();
        if (!c.title.isEmpty()) {
            EXPECT_EQ(waitForInfoTitle(), c.title);
        }
        // Waits for the read after the attempt, which failures trigger too, and for the flow to
        // release the screen.
        ASSERT_TRUE(waitUntil([&] {
            return script->cashLoads > loadsBefore && !screen->busy();
        }));
        EXPECT_EQ(script->confirmed, QStringList{"p1"});
        EXPECT_EQ(script->deletedNotifications, c.deleted);
        EXPECT_EQ(AppState::instance().hasUnreadNotifications, c.unreadAfter);
        // The overlay must be hidden on the failure paths as well, or it would keep covering the
        // screen.
        EXPECT_FALSE(SafeLoaderOverlay::forContext(screen).overlayState()->visible);
    }
}

// Bo is signed in from SetUp and is the payer. Cancelling sends nothing and reads nothing;
// confirming sends one withdrawal and then reads the pending payments again, whether it succeeded
// or not.
TEST_F(SettlementFlows, ThePayerWithdrawsAPendingPaymentOnlyWhenSure)
{
    const struct {
        const char *what;
        const char *button;
        std::exception_ptr failure;
        QStringList withdrawn;
        bool reread;
    } cases[] = {
        {"cancelled", "cancelButton", nullptr, {}, false},
        {"confirmed", "confirmButton", nullptr, {"p1"}, true},
        {"confirmed but failed",
         "confirmButton",
         std::make_exception_ptr(AppError(QStringLiteral("offline"))),
         {"p1"},
         true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script->withdrawn.clear();
        script->withdrawFailure = c.failure;
        script->pending = {pendingPayment("p1", bo, ana, 12.5)};
        ShipsCashScreen *screen = open(owingCruise(true));
        ASSERT_TRUE(waitUntil([&] {
            return screen->pendingRows().size() == 1;
        }));
        QToolButton *withdraw = screen->pendingRows().first().withdraw;
        ASSERT_NE(withdraw, nullptr);
        EXPECT_EQ(screen->pendingRows().first().confirm, nullptr);
        const int readsBefore = script->pendingLoads;
        withdraw->click();
        AppDialog *ask = test::waitForDialogTitled(QStringLiteral("Delete entry"), test::scaled(5s));
        ASSERT_NE(ask, nullptr);
        EXPECT_EQ(test::dialogTexts(ask).message, QStringLiteral("Do you want to delete this Entry?"));
        // The scripted withdrawal does not change the list, so the backend's new state is prepared
        // here, before the button is pressed. For the failure the payment stays in it.
        if (!c.failure && c.reread) {
            script->pending.clear();
        }
        // The buttons are found by object name, so renaming them in the dialog breaks this test.
        ask->findChild<QPushButton *>(QString::fromLatin1(c.button))->click();
        if (c.reread) {
            ASSERT_TRUE(waitUntil([&] {
                return script->pendingLoads > readsBefore;
            }));
        } else {
            // Nothing will happen to wait for after a cancel, so a fixed time passes before
            // checking that no read was made.
            QTest::qWait(int(test::scaled(200ms).count()));
            EXPECT_EQ(script->pendingLoads, readsBefore);
        }
        EXPECT_EQ(script->withdrawn, c.withdrawn);
        // The condition groups as (failure or no reread), which gives 1 after a cancel, 0 after a
        // withdrawal and 1 after a failed one.
        EXPECT_EQ(screen->pendingPayments().size(), c.failure || !c.reread ? 1 : 0);
        EXPECT_TRUE(script->stores.isEmpty());
    }
}

} // namespace
} // namespace velmar::settlement_flows_test
