// Settling a cash on the shared stand-in through the application's own writes: the settlement pair in one
// request, stored whole or not at all; a pending payment with its notice, confirmed by its receiver only and
// withdrawn by its payer only, while a plain crew member and an outsider can do neither.
#include "cruise_fixture.h"
#include "messaging/notification_data.h"
#include "ships_cash/ships_cash_exceptions.h"
#include "ships_cash/ships_cash_settlement_flows.h"

#include <gtest/gtest.h>

namespace velmar::settlement_backend_test
{
namespace
{

using namespace cruise_fixture;

// What a write ended with: nothing, or the kind of its failure.
enum class Outcome { done, pendingExists, pendingGone, refused };

// Used for the text of a failed expectation. The switch has no default, so a compiler can warn
// when a new outcome is left out; the return behind it serves a value outside the enum.
const char *outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::done:
        return "done";
    case Outcome::pendingExists:
        return "pending exists";
    case Outcome::pendingGone:
        return "pending gone";
    case Outcome::refused:
        return "refused";
    }
    return "";
}

// Runs a write to its end and sorts its failure. Every exception other than the two named ones
// becomes refused, so refused alone does not tell a refusal of the backend from, say, a failed
// request; the tests therefore look at the stored rows too.
Outcome outcomeOf(QCoro::Task<> write)
{
    std::exception_ptr failure;
    // The exception is caught inside the coroutine and carried out through the pointer, so runTask
    // sees a task that ends normally. The task is a parameter and so lives in the coroutine frame
    // for as long as it is awaited.
    test::runTask([](QCoro::Task<> write, std::exception_ptr *out) -> QCoro::Task<> {
        try {
            co_await std::move(write);
        } catch (...) {
            *out = std::current_exception();
        }
    }(std::move(write), &failure));
    if (!failure) {
        return Outcome::done;
    }
    try {
        // Thrown again only to let the catch clauses tell its type; the empty last one falls
        // through to refused.
        std::rethrow_exception(failure);
    } catch (const ShipsCashPendingExistsException &) {
        return Outcome::pendingExists;
    } catch (const ShipsCashPendingGoneException &) {
        return Outcome::pendingGone;
    } catch (...) {
    }
    return Outcome::refused;
}

// A cruise with Ana as skipper, Bo and Cy as crew, and one shared expense in its cash. The writes
// go out as the account named last by actAs, so each change of caller in a test needs its own
// actAs before the write is made.
class ShipsCashSettlementBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
        // The services are one modifiable object shared by all callers; setting the defaults makes
        // the tests go through the application's own writes, whatever was put there before.
        shipsCashSettlementServices() = ShipsCashSettlementServices::defaults();
        // The list is global and the second test counts its entries, so it is emptied before and
        // after each test.
        notificationList().clear();
        ana = signUp("settle-skipper", QStringLiteral("Ana"));
        bo = signUp("settle-crew", QStringLiteral("Bo"));
        cy = signUp("settle-crew", QStringLiteral("Cy"));
        // Dan gets an account but no place in the cruise below, which makes him the outsider.
        dan = signUp("settle-outsider", QStringLiteral("Dan"));
        cruise = cruiseOf(ana, QStringLiteral("Settlement cruise"), {&bo, &cy});
        save(ana, cruise);
        cashId = cruise.shipsCash.id;
        // Ana paid 37.50 for the three of them.
        const QString party = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
        // Shared by three, each bears 37.50 / 3 = 12.50. Bo has paid nothing and so owes Ana
        // 12.50, the amount he settles in the tests.
        const ShipsCashMovement diesel = ShipsCashMovement::share(QStringLiteral("Diesel"),
                                                                  {},
                                                                  {},
                                                                  ana.id,
                                                                  ana.name,
                                                                  37.5,
                                                                  party,
                                                                  party,
                                                                  cashId,
                                                                  QDateTime::currentDateTime());
        // The upsert takes no account, so its caller is chosen here. Ana stays the acting one when
        // SetUp ends, and setSettlement builds on that.
        actAs(ana);
        test::runTask([](ShipsCashMovement movement, QString cashId) -> QCoro::Task<> {
            co_await ShipsCashMovement::shipsCashMovementUpsert(std::move(movement), std::move(cashId));
        }(diesel, cashId));
    }

    void TearDown() override
    {
        notificationList().clear();
        SingletonBackend::TearDown();
    }

    // Opens the settlement and chooses its way: without confirmation the debtor books the pair
    // himself, with it he has to ask first. To be called while the skipper acts, as at the start
    // of each test. Only a copy of the cash is changed; cruise.shipsCash keeps its old switches.
    void setSettlement(bool confirmation)
    {
        ShipsCashData cash = cruise.shipsCash;
        cash.shipsCashCompensationOpen = true;
        cash.shipsCashPaymentConfirmation = confirmation;
        const Outcome outcome = outcomeOf([](ShipsCashData cash, QString cruiseId) -> QCoro::Task<> {
            co_await ShipsCashData::shipsCashSaveAndChange(nullptr, std::move(cruiseId), std::move(cash), false);
        }(cash, cruise.id));
        ASSERT_EQ(outcome, Outcome::done);
    }

    // Bo's payment to Ana and its counter booking, as the settlement flow makes them.
    [[nodiscard]] QList<ShipsCashMovement> pairOfBoToAna(double amount) const
    {
        // One time for both halves, so they do not differ by the moment between two calls.
        const QDateTime now = QDateTime::currentDateTime();
        // Made first, because the payment needs its id. For 12.50 the payment runs from Bo to Ana
        // with 12.50, and the counter booking from Ana to Bo with -12.50.
        ShipsCashMovement counter =
            ShipsCashMovement::share(QString::fromLatin1(ShipsCashMovement::counterBookingDescription),
                                     {},
                                     {},
                                     ana.id,
                                     ana.name,
                                     -amount,
                                     bo.name,
                                     bo.id,
                                     cashId,
                                     now);
        counter.compensationBooking = true;
        // The counter booking points to itself and the payment points to it, so both halves carry
        // the same id. The flag above is set on the counter booking only and tells the two apart.
        counter.compensationBookingCounterId = counter.id;
        const ShipsCashMovement payment = ShipsCashMovement::share(QStringLiteral("to Ana"),
                                                                   {},
                                                                   {},
                                                                   bo.id,
                                                                   bo.name,
                                                                   amount,
                                                                   ana.name,
                                                                   ana.id,
                                                                   cashId,
                                                                   now,
                                                                   false,
                                                                   0.0,
                                                                   counter.id);
        // The order matters: payment first, counter booking second. The first test shows that the
        // backend refuses them the other way round.
        return {payment, counter};
    }

    // An empty object stands for a booking that is not stored, so callers ask isEmpty().
    static QJsonObject storedBooking(const QString &id)
    {
        const QJsonArray rows = stored(QStringLiteral("shipsCashMovement"), QStringLiteral("id=eq.") + id);
        return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    }

    // Does not depend on who is acting: in the second test it finds the request while Dan acts,
    // although his own load brings none.
    [[nodiscard]] QStringList storedPending() const
    {
        return idsOf(stored(QStringLiteral("shipsCashPendingPayment"), QStringLiteral("shipsCashId=eq.") + cashId));
    }

    // Counts the bookings with a counter id that is not empty: a whole pair gives 2, an expense
    // gives 0, and a pair stored by half would give 1.
    [[nodiscard]] int settlementBookings() const
    {
        return int(stored(QStringLiteral("shipsCashMovement"),
                          QStringLiteral("compensationBookingCounterId=neq.&shipsCashId=eq.") + cashId)
                       .size());
    }

    Account ana;
    Account bo;
    Account cy;
    Account dan;
    CruisesData cruise;
    QString cashId;
};

TEST_F(ShipsCashSettlementBackend, ThePairIsStoredWholeInOneRequestOrNotAtAll)
{
    // Without confirmation, so that a refusal below comes from the form of the pair and not from a
    // missing consent.
    setSettlement(false);
    actAs(bo);

    const struct {
        const char *what;
        // A function rather than a list, so the bookings of a case are made when its turn comes.
        std::function<QList<ShipsCashMovement>()> rows;
        bool stored;
    } cases[] = {
        {"a counter booking that does not mirror its payment",
         [this] {
             QList<ShipsCashMovement> pair = pairOfBoToAna(12.5);
             // The payment stays at 12.50, so the two amounts no longer cancel out.
             pair[1].amount = -125.0;
             return pair;
         },
         false},
        {"the counter booking ahead of its payment",
         [this] {
             const QList<ShipsCashMovement> pair = pairOfBoToAna(12.5);
             return QList<ShipsCashMovement>{pair.at(1), pair.at(0)};
         },
         false},
        {"the pair as the debtor books it",
         [this] {
             return pairOfBoToAna(12.5);
         },
         true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QList<ShipsCashMovement> rows = c.rows();
        QList<ShipsCashMovement> answered;
        const Outcome outcome = outcomeOf(
            [](QList<ShipsCashMovement> rows, QString cashId, QList<ShipsCashMovement> *out) -> QCoro::Task<> {
                auto store = shipsCashSettlementServices().storeMovements(std::move(rows), std::move(cashId));
                *out = co_await std::move(store);
            }(rows, cashId, &answered));
        EXPECT_EQ(outcome, c.stored ? Outcome::done : Outcome::refused) << outcomeName(outcome);
        for (const ShipsCashMovement &row : rows) {
            // Each row is looked up by itself: if one half of a refused pair were stored, its own
            // check would fail and name it.
            EXPECT_EQ(storedBooking(row.id).isEmpty(), !c.stored) << row.description.toStdString();
        }
        if (c.stored) {
            // Each answered with the stamp it was stored with, for the next checked comparison.
            ASSERT_EQ(answered.size(), 2);
            for (const ShipsCashMovement &row : answered) {
                // The stamp in the answer must equal the stored one, or a later checked change of
                // the booking would be taken for a conflict.
                EXPECT_EQ(row.expectedUpdatedAt(), storedBooking(row.id)[QStringLiteral("updated_at")].toString());
            }
        }
    }
    // Counted over all cases: the two rows of the last pair, and nothing from the two refused
    // ones.
    EXPECT_EQ(settlementBookings(), 2);
}

TEST_F(ShipsCashSettlementBackend, APendingPaymentIsConfirmedByItsReceiverAndWithdrawnByItsPayerOnly)
{
    setSettlement(true);
    // One request serves the whole test, with the same id throughout; it is sent again at the end.
    const ShipsCashPendingPayment asked =
        ShipsCashPendingPayment::create(cashId, bo.id, bo.name, ana.id, ana.name, 12.5);
    const auto request = [](ShipsCashPendingPayment payment) {
        return shipsCashSettlementServices().insertPendingPayment(std::move(payment));
    };
    // Confirms as whoever acts when it is called, so actAs has to come before the call, not merely
    // before outcomeOf awaits the task. The same holds for request and withdraw.
    const auto confirm = [&asked] {
        return shipsCashSettlementServices().confirmPendingPayment(asked);
    };
    const auto withdraw = [&asked] {
        return shipsCashSettlementServices().deletePendingPayment(asked.id);
    };

    // Bo books at once no longer: he asks, and tells Ana.
    actAs(bo);
    // The same pair that is stored in the first test is refused here, since the confirmation is
    // now switched on.
    EXPECT_EQ(outcomeOf([](QList<ShipsCashMovement> pair, QString cashId) -> QCoro::Task<> {
                  co_await shipsCashSettlementServices().storeMovements(std::move(pair), std::move(cashId));
              }(pairOfBoToAna(12.5), cashId)),
              Outcome::refused);
    ASSERT_EQ(outcomeOf(request(asked)), Outcome::done);
    // Another id and another amount, but again from Bo to Ana while his first request is open.
    EXPECT_EQ(outcomeOf(request(ShipsCashPendingPayment::create(cashId, bo.id, bo.name, ana.id, ana.name, 10.0))),
              Outcome::pendingExists);
    // Carries the id of the request as its shared data, which is how the notice is matched to the
    // payment when Ana loads it.
    NotificationData notice = NotificationData::create(NotificationClass::shipsCashPaymentConfirm,
                                                       QDateTime::currentDateTime(),
                                                       bo.id,
                                                       bo.name,
                                                       ana.id,
                                                       {},
                                                       asked.id,
                                                       QStringLiteral("€ 12.50"));
    bool noticeStored = false;
    test::runTask([](NotificationData notice, bool *out) -> QCoro::Task<> {
        *out = co_await shipsCashSettlementServices().saveNotification(nullptr, std::move(notice));
    }(notice, &noticeStored));
    ASSERT_TRUE(noticeStored);

    // Neither a crew mate, nor an outsider, nor the payer himself confirms; only the payer and the receiver
    // (or a skipper) withdraw.
    const struct {
        const char *who;
        const Account *caller;
        // Cy and Bo are refused, while Dan is told that there is no such request, which fits the
        // empty read he gets below.
        Outcome confirmed;
    } others[] = {
        {"a plain crew member", &cy, Outcome::refused},
        {"an outsider", &dan, Outcome::pendingGone},
        {"the payer", &bo, Outcome::refused},
    };

    for (const auto &c : others) {
        SCOPED_TRACE(c.who);
        actAs(*c.caller);
        EXPECT_EQ(outcomeOf(confirm()), c.confirmed);
        // Bo is left out because his withdrawal would succeed and remove the request that Ana
        // confirms later. For the others the outcome is not checked, only that the request still
        // stands.
        if (c.caller != &bo) {
            (void)outcomeOf(withdraw());
        }
        EXPECT_EQ(storedPending(), QStringList{asked.id});
        // The expense of SetUp has no counter id and is not counted, so any booking made by a
        // rejected confirmation would show here.
        EXPECT_EQ(settlementBookings(), 0);
    }
    actAs(dan);
    test::runTask([](QString cashId) -> QCoro::Task<> {
        const auto read = co_await ShipsCashPendingPayment::shipsCashPendingPaymentsLoad(cashId);
        // The plain ASSERT macros leave with a return statement, which a coroutine does not allow;
        // hence the CO_ variants. The load must answer, but with an empty list.
        CO_ASSERT_TRUE(read.has_value());
        CO_ASSERT_TRUE(read->isEmpty());
    }(cashId));

    // Ana confirms: the backend books the pair in Bo's name and the request goes; her notice of it goes.
    actAs(ana);
    // Fills the global list for the acting account, so it has to run after the change to Ana.
    test::runTask([]() -> QCoro::Task<> {
        co_await NotificationData::notificationGetAllForUser(nullptr, false);
    }());
    ASSERT_EQ(notificationList().size(), 1);
    EXPECT_EQ(notificationList().first().sharedDataId, asked.id);
    ASSERT_EQ(outcomeOf(confirm()), Outcome::done);
    EXPECT_TRUE(storedPending().isEmpty());
    // Picks the payment half alone: the expense has no counter id, and the counter booking has its
    // flag set.
    const QJsonArray booked = stored(
        QStringLiteral("shipsCashMovement"),
        QStringLiteral("compensationBooking=is.false&compensationBookingCounterId=neq.&shipsCashId=eq.") + cashId);
    ASSERT_EQ(booked.size(), 1);
    // Bo is the payer although the write was started by Ana.
    EXPECT_EQ(booked.first()[QStringLiteral("fromUserId")].toString(), bo.id);
    EXPECT_EQ(booked.first()[QStringLiteral("description")].toString(), QStringLiteral("to Ana"));
    EXPECT_EQ(settlementBookings(), 2);
    // The notice is removed by a call of its own, after the confirmation; it has to leave both the
    // list in memory and the stored table.
    test::runTask([](QString id) -> QCoro::Task<> {
        co_await shipsCashSettlementServices().deleteNotification(nullptr, std::move(id));
    }(notice.id));
    EXPECT_TRUE(notificationList().isEmpty());
    EXPECT_TRUE(stored(QStringLiteral("notifications"), QStringLiteral("id=eq.") + notice.id).isEmpty());
    EXPECT_EQ(outcomeOf(confirm()), Outcome::pendingGone) << "confirmed already";

    // A second request of Bo is his to withdraw; Ana confirming it afterwards finds it gone.
    actAs(bo);
    // The id used before is accepted again, because the confirmed request is no longer there.
    ASSERT_EQ(outcomeOf(request(asked)), Outcome::done);
    EXPECT_EQ(outcomeOf(withdraw()), Outcome::done);
    EXPECT_TRUE(storedPending().isEmpty());
    actAs(ana);
    EXPECT_EQ(outcomeOf(confirm()), Outcome::pendingGone);
    // Still the two of the one confirmation: neither the repeated confirmation nor the withdrawn
    // request has booked anything.
    EXPECT_EQ(settlementBookings(), 2);
}

} // namespace
} // namespace velmar::settlement_backend_test
