// The booking flows of the cash screen driven end to end on the shared stand-in by two crew members: an edit
// written over a booking another member changed meanwhile is refused and undone, and deleting a settlement
// payment takes its counter booking with it in one request.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "cruise_fixture.h"
#include "platform/async/async.h"
#include "ships_cash/ships_cash_booking_flows.h"
#include "ships_cash/ships_cash_screen.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

namespace velmar
{
namespace booking_flows_backend_test
{

using namespace cruise_fixture;
using namespace std::chrono_literals;

// Fixture with two devices in one process: the app's backend singleton speaks for whoever actAs
// named last, while an Account's own client always speaks for that account. The tests store
// bookings, open the screen as Bo, start a flow detached and then play the user against the
// dialogs it shows.
class ShipsCashBookingFlowsBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        // The switch is static and outlasts the test, which is why TearDown turns it on again.
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        ana = signUp("booking-flows-skipper", QStringLiteral("Ana"));
        bo = signUp("booking-flows-crew", QStringLiteral("Bo"));
        cruise = cruiseOf(ana, QStringLiteral("Booking flows cruise"), {&bo});
        save(ana, cruise);
        cashId = cruise.shipsCash.id;
        // A copy taken before a test swaps an entry. shipsCashBookingServices() hands out the
        // shared object itself, so this copy is what TearDown puts back.
        savedServices = shipsCashBookingServices();
        root = test::showRoot(QSize(900, 1100));
    }

    void TearDown() override
    {
        // The window closes first, while the services and streams its screen works with are still
        // in place.
        test::closeRoot(root);
        shipsCashBookingServices() = savedServices;
        // The backend singleton outlives the test, so the stream opened in openScreen would
        // otherwise stay open into the next one.
        DatabaseBackendSupabase::instance().dataShipsCashReloadStreamClose();
        DatabaseBackendSupabase::instance().dataCruisesReloadStreamClose();
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // Only builds the value; upsertAll stores it. Without a receiver the booking goes into the
    // cash, and the party constant then stands for both the receiver's name and id. With a
    // receiver it runs from member to member.
    [[nodiscard]] ShipsCashMovement bookingOf(const Account &payer,
                                              double amount,
                                              const QString &description,
                                              const Account *receiver = nullptr,
                                              const QString &counterId = {}) const
    {
        const QString party = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
        return ShipsCashMovement::share(description,
                                        {},
                                        {},
                                        payer.id,
                                        payer.name,
                                        amount,
                                        receiver != nullptr ? receiver->name : party,
                                        receiver != nullptr ? receiver->id : party,
                                        cashId,
                                        QDateTime::currentDateTime(),
                                        false,
                                        0.0,
                                        counterId);
    }

    // Stores the bookings as the signed-in user in one request.
    void upsertAll(const QList<ShipsCashMovement> &movements) const
    {
        bool storedAll = false;
        // The coroutine captures nothing and takes its data as parameters, because parameters are
        // copied into its frame while captures would live in the temporary lambda. `out` points at
        // the local above, so the task has to end before this function returns.
        test::runTask([](QList<ShipsCashMovement> movements, QString cash, bool *out) -> QCoro::Task<> {
            auto call = DatabaseBackendSupabase::instance().shipsCashMovementsUpsert(movements, cash);
            co_await std::move(call);
            *out = true;
        }(movements, cashId, &storedAll));
        // A fatal assertion leaves only this helper, not the test that called it. The tests
        // therefore check HasFailure() before they go on.
        ASSERT_TRUE(storedAll);
    }

    // The signed-in user's device: the cash screen open on her copy of the cruise, showing `bookingId`.
    ShipsCashScreen *openScreen(const QString &bookingId)
    {
        // The right is cleared on a copy, so the fixture's cruise keeps what Ana saved.
        CruisesData mine = cruise;
        mine.hasSkipperRights = false;
        test::runTask([]() -> QCoro::Task<> {
            auto open = DatabaseBackendSupabase::instance().dataShipsCashReloadStream();
            co_await std::move(open);
        }());
        auto *screen = new ShipsCashScreen(mine);
        // The navigator's page holds the screen; the returned pointer is for use only until
        // TearDown closes the root.
        root->navigator()->replaceAll(new LoaderOverlayHost(screen));
        // EXPECT instead of ASSERT, since gtest's fatal assertions need a function returning void.
        // The screen is returned even after a timeout, so callers must check HasFailure().
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->isVisible();
            },
            test::scaledMs(5s)));
        // The reload button's read brings the bookings stored before.
        test::runTask(screen->_refresh());
        EXPECT_TRUE(QTest::qWaitFor(
            [screen, &bookingId] {
                return screen->movementModel()->bookingRow(bookingId) >= 0;
            },
            test::scaledMs(5s)));
        return screen;
    }

    // An empty object means the server has no such row, which the deletion test relies on.
    static QJsonObject storedBooking(const QString &id)
    {
        const QJsonArray rows = stored(QStringLiteral("shipsCashMovement"), QStringLiteral("id=eq.") + id);
        return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    }

    // Returns a copy out of the screen's own data, so the value stays as the user saw it even when
    // the screen reloads later.
    static std::optional<ShipsCashMovement> shownBooking(ShipsCashScreen *screen, const QString &id)
    {
        for (const ShipsCashMovement &movement : std::as_const(screen->cash().movements)) {
            if (movement.id == id) {
                return movement;
            }
        }
        return std::nullopt;
    }

    // The flag must come by reference: the detached flow sets it while qWaitFor runs the event
    // loop. A timeout gives false and leaves the failing to the caller.
    static bool waitFor(const bool &done)
    {
        return QTest::qWaitFor(
            [&done] {
                return done;
            },
            test::scaledMs(10s));
    }

    Account ana;
    Account bo;
    CruisesData cruise;
    QString cashId;
    ShipsCashBookingServices savedServices;
    std::unique_ptr<MainApp> root;
};

TEST_F(ShipsCashBookingFlowsBackend, AnEditOverAnotherMembersChangeIsRefusedAndTheOldValuesComeBack)
{
    actAs(bo);
    const ShipsCashMovement booking = bookingOf(bo, 30.0, QStringLiteral("Diesel"));
    upsertAll({booking});
    ShipsCashScreen *screen = openScreen(booking.id);
    ASSERT_FALSE(HasFailure());
    // Read before Ana's change, so this copy keeps the older update time that the edit hands in
    // below.
    const std::optional<ShipsCashMovement> seen = shownBooking(screen, booking.id);
    ASSERT_TRUE(seen.has_value());
    // Clears any notice left from opening the screen, so that the check at the end concerns the
    // edit alone.
    SnackBar::hideCurrent(screen);

    // Ana, the skipper, corrects the description from her device while Bo's editor is open.
    ShipsCashMovement corrected = *seen;
    corrected.description = QStringLiteral("Diesel and oil");
    // Goes through Ana's own client, so Bo stays signed in on the app's backend. The upsert
    // matches on id and so overwrites the existing row; it carries 30.0 as before and only the
    // description differs.
    test::runTask([](SupabaseClient *client, QJsonObject row) -> QCoro::Task<> {
        const PostgrestResponse response =
            co_await client->from(QStringLiteral("shipsCashMovement")).upsert(row, QStringLiteral("id")).execute();
        Q_UNUSED(response);
    }(ana.client.get(), corrected.toJson(cashId)));
    // The response is ignored above, so this read proves that the conflicting change is stored
    // before Bo saves.
    ASSERT_EQ(storedBooking(booking.id)[QStringLiteral("description")].toString(), corrected.description);

    // Bo saves his edit of the booking as he saw it.
    ShipsCashMovementValues input;
    input.movementDate = QDateTime::currentDateTime();
    // Amount and description both differ from the stored row (45 against 30, "refilled" against
    // "and oil"), so either one slipping through would show.
    input.amountText = QStringLiteral("45");
    input.description = QStringLiteral("Diesel, refilled");
    bool done = false;
    // Detached, because the flow stops at a dialog that this same function has to close. The flow
    // writes to the local `done`, so the test waits for it before going on.
    startDetached([](ShipsCashScreen *screen, ShipsCashMovement seen, ShipsCashMovementValues input, bool *done)
                      -> QCoro::Task<> {
        auto flow = shipsCashMovementEdit(screen, seen, seen.expectedUpdatedAt(), std::move(input));
        co_await std::move(flow);
        *done = true;
    }(screen, *seen, input, &done));
    AppDialog *refusal = test::waitForDialogTitled(QStringLiteral("Entry was modified"), test::scaled(10s));
    ASSERT_NE(refusal, nullptr);
    // The flow finishes only after the dialog is closed, so waiting for `done` has to come after
    // this.
    test::pressClose(refusal);
    ASSERT_TRUE(waitFor(done));

    // Nothing of Bo's edit was written over Ana's change ...
    const QJsonObject kept = storedBooking(booking.id);
    EXPECT_DOUBLE_EQ(kept[QStringLiteral("amount")].toDouble(), 30.0);
    EXPECT_EQ(kept[QStringLiteral("description")].toString(), corrected.description);
    // ... and his screen shows the booking as it is stored: the old amount, Ana's description.
    const int row = screen->movementModel()->bookingRow(booking.id);
    // A negative row means not shown; stop here, as the lines below use it as an index.
    ASSERT_GE(row, 0);
    EXPECT_EQ(screen->movementModel()->row(row).amountText, QStringLiteral("€ 30.00"));
    EXPECT_EQ(screen->movementModel()->row(row).description, corrected.description);
    // There may be no notice or a different one; only the success text is ruled out.
    const SnackBar *notice = SnackBar::current(screen);
    EXPECT_FALSE(notice != nullptr && notice->text() == QStringLiteral("Entry updated"));
    // The refused path must release the screen just as a successful one does.
    EXPECT_FALSE(screen->busy());
}

TEST_F(ShipsCashBookingFlowsBackend, DeletingASettlementPaymentDeletesItsCounterBookingInTheSameRequest)
{
    // A booking that stays, then Ana opens the settlement, without confirmation of payments.
    actAs(bo);
    // The control row: it shows that the deletion takes no more than the pair.
    const ShipsCashMovement other = bookingOf(bo, 12.0, QStringLiteral("Bread"));
    upsertAll({other});
    actAs(ana);
    ShipsCashData cash = cruise.shipsCash;
    cash.shipsCashCompensationOpen = true;
    cash.shipsCashPaymentConfirmation = false;
    // Saved while Ana is signed in, hence before the switch back to Bo.
    test::runTask([](ShipsCashData cash, QString cruiseId) -> QCoro::Task<> {
        co_await ShipsCashData::shipsCashSaveAndChange(nullptr, std::move(cruiseId), std::move(cash), false);
    }(cash, cruise.id));
    actAs(bo);
    // Bo's payment to Ana and its counter booking, as settling makes them.
    ShipsCashMovement counter =
        bookingOf(ana, -20.0, QString::fromLatin1(ShipsCashMovement::counterBookingDescription), &bo);
    counter.compensationBooking = true;
    // The counter booking names itself and the payment is given the same id, which links the two.
    // The payment is +20 from Bo to Ana, the counter -20 from Ana to Bo.
    counter.compensationBookingCounterId = counter.id;
    const ShipsCashMovement payment = bookingOf(bo, 20.0, QStringLiteral("to Ana"), &ana, counter.id);
    upsertAll({payment, counter});
    ShipsCashScreen *screen = openScreen(payment.id);
    ASSERT_FALSE(HasFailure());

    QList<QStringList> requests;
    const auto deleteByIds = savedServices.deleteByIds;
    // Records the ids and passes the call on to the real service, so the rows really are deleted.
    // It refers to the local `requests`, one more reason why TearDown must restore the saved
    // services.
    shipsCashBookingServices().deleteByIds =
        [&requests, deleteByIds](QPointer<QWidget> context, QStringList ids, bool showLoader) {
            requests.append(ids);
            return deleteByIds(std::move(context), std::move(ids), showLoader);
        };

    bool done = false;
    // Detached again, as the flow waits for the confirmation clicked below.
    startDetached([](ShipsCashScreen *screen, ShipsCashMovement payment, bool *done) -> QCoro::Task<> {
        auto flow = shipsCashMovementDelete(screen, payment);
        co_await std::move(flow);
        *done = true;
    }(screen, payment, &done));
    AppDialog *question = test::waitForDialogTitled(QStringLiteral("Delete entry"), test::scaled(10s));
    ASSERT_NE(question, nullptr);
    auto *confirm = question->findChild<QPushButton *>(QStringLiteral("confirmButton"));
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    ASSERT_TRUE(waitFor(done));

    // One recorded call is the proof of a single request; two calls with one id each would end
    // with the same rows gone. Both lists are sorted because the order of the ids does not matter.
    ASSERT_EQ(requests.size(), 1);
    QStringList sent = requests.first();
    sent.sort();
    QStringList pair{payment.id, counter.id};
    pair.sort();
    EXPECT_EQ(sent, pair);
    // Both rows are gone on the server, the other booking stays, and the screen shows the same.
    EXPECT_TRUE(storedBooking(payment.id).isEmpty());
    EXPECT_TRUE(storedBooking(counter.id).isEmpty());
    EXPECT_FALSE(storedBooking(other.id).isEmpty());
    // bookingRow is negative for a booking the model does not hold.
    EXPECT_LT(screen->movementModel()->bookingRow(payment.id), 0);
    EXPECT_GE(screen->movementModel()->bookingRow(other.id), 0);
    EXPECT_FALSE(screen->busy());
}

} // namespace booking_flows_backend_test
} // namespace velmar
