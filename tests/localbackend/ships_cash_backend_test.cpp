// The ship's cash on the shared stand-in through the application's own data access: bookings written by two
// crew members at once, the refusals of a closed cash and of settled bookings, pending payments confirmed
// only by their receiver, the booking-list procedure, and who may do what.
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "ships_cash/ships_cash_data.h"
#include "ships_cash/ships_cash_exceptions.h"

#include <gtest/gtest.h>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Runs the cash operations as different crew members and turns whatever comes back into one
// outcome word that the tests compare. A write goes through `as`, which signs the account in, runs
// the coroutine to its end, catches its exception and sorts it by type. A successful write puts
// the returned booking, with its new time stamp, back into the caller's object, and that stamp is
// what the next checked change must present. Since an outcome tells only how the call ended, many
// tests also read the row itself, past the access rules.
enum class Outcome { stored, conflict, closed, compensated, pendingGone, pendingExists, refused };

// Gives text so that a failed ASSERT_STREQ prints words such as "closed" instead of enum numbers.
const char *outcomeName(Outcome outcome)
{
    // There is no default branch, so a compiler can warn when a new outcome is added but not named
    // here.
    switch (outcome) {
    case Outcome::stored:
        return "stored";
    case Outcome::conflict:
        return "conflict";
    case Outcome::closed:
        return "closed";
    case Outcome::compensated:
        return "compensated";
    case Outcome::pendingGone:
        return "pending gone";
    case Outcome::pendingExists:
        return "pending exists";
    case Outcome::refused:
        return "refused";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

// Sorts an exception by rethrowing it, since an exception_ptr does not reveal its type in any
// other standard way.
Outcome outcomeOf(const std::exception_ptr &error)
{
    // No exception means that the call went through. It does not prove that a row changed, as the
    // crew member's delete in the payer-or-skipper test shows.
    if (!error) {
        return Outcome::stored;
    }
    try {
        std::rethrow_exception(error);
    } catch (const ShipsCashConflictException &) {
        return Outcome::conflict;
    } catch (const ShipsCashClosedException &) {
        return Outcome::closed;
    } catch (const ShipsCashCompensatedException &) {
        return Outcome::compensated;
    } catch (const ShipsCashPendingGoneException &) {
        return Outcome::pendingGone;
    } catch (const ShipsCashPendingExistsException &) {
        return Outcome::pendingExists;
    } catch (...) {
        // Takes in anything that is not one of the five cash exceptions, so "refused" also covers
        // errors that have nothing to do with access rules.
        return Outcome::refused;
    }
}

// Each crew member works through the application's singleton, signed in as themselves in turn.
class ShipsCashBackend : public SingletonBackend
{
protected:
    // Ana is the skipper, Bo and Cy are her crew, and Dan is signed up but not on the cruise. The
    // cruise is saved here because the bookings need its stored cash.
    void SetUp() override
    {
        SingletonBackend::SetUp();
        skipper = signUp("cash-skipper", QStringLiteral("Ana"));
        crew = signUp("cash-crew", QStringLiteral("Bo"));
        other = signUp("cash-crew", QStringLiteral("Cy"));
        outsider = signUp("cash-outsider", QStringLiteral("Dan"));
        cruise = cruiseOf(skipper, QStringLiteral("Cash cruise"), {&crew, &other});
        save(skipper, cruise);
    }

    [[nodiscard]] ShipsCashMovement expenseOf(const Account &payer, double amount) const
    {
        // Builds an expense in the payer's name with the ship's cash as the other party. Nothing
        // is stored until it is passed to `upsert`, so a test can offer a booking that must be
        // turned down.
        return ShipsCashMovement::share(QStringLiteral("Diesel"),
                                        QString(),
                                        QString(),
                                        payer.id,
                                        payer.name,
                                        amount,
                                        QString::fromLatin1(ShipsCashMovement::shipsCashParty),
                                        QString::fromLatin1(ShipsCashMovement::shipsCashParty),
                                        cruise.shipsCash.id,
                                        QDateTime::currentDateTime());
    }

    // Runs one write as `account`; what came of it.
    template <typename Write>
    Outcome as(const Account &account, Write write)
    {
        // The account stays signed in after the call, so code that uses the singleton directly has
        // to call `actAs` for itself.
        actAs(account);
        std::exception_ptr failure;
        // The write is passed by value and so lives in the coroutine frame. Its captures therefore
        // stay valid while the inner coroutine is suspended.
        test::runTask([](Write write, std::exception_ptr *failure) -> QCoro::Task<> {
            try {
                co_await write();
            } catch (...) {
                *failure = std::current_exception();
            }
        }(write, &failure));
        return outcomeOf(failure);
    }

    Outcome upsert(const Account &account, ShipsCashMovement *movement)
    {
        const QString cashId = cruise.shipsCash.id;
        // The assignment happens after the await, so a refused write leaves the caller's booking
        // as it was and a stored one gives it the new stamp.
        return as(account, [movement, cashId]() -> QCoro::Task<> {
            *movement = co_await ShipsCashMovement::shipsCashMovementUpsert(*movement, cashId);
        });
    }

    // Writes only if the row still carries the `expected` stamp. The stamp is a separate argument,
    // so a test can present an old one together with new values.
    Outcome updateChecked(const Account &account, const QString &expected, ShipsCashMovement *movement)
    {
        const QString cashId = cruise.shipsCash.id;
        return as(account, [expected, movement, cashId]() -> QCoro::Task<> {
            *movement = co_await ShipsCashMovement::shipsCashMovementUpdateChecked(expected, *movement, cashId);
        });
    }

    // "stored" here means that the delete call raised nothing. Whether the row is gone has to be
    // read with `storedBooking`.
    Outcome remove(const Account &account, const QString &id)
    {
        return as(account, [id]() -> QCoro::Task<> {
            const QStringList ids{id};
            co_await ShipsCashMovement::shipsCashMovementDeleteByIds(nullptr, ids, false);
        });
    }

    Outcome setClosed(const Account &account, bool closed)
    {
        // Changes a copy, so the fixture's cash keeps its own closed flag. Other flags set on the
        // fixture's cash beforehand are saved along with it.
        ShipsCashData cash = cruise.shipsCash;
        cash.shipsCashClosed = closed;
        const QString cruiseId = cruise.id;
        return as(account, [cash, cruiseId]() -> QCoro::Task<> {
            co_await ShipsCashData::shipsCashSaveAndChange(nullptr, cruiseId, cash, false);
        });
    }

    // The stored booking, past every row rule.
    static QJsonObject storedBooking(const QString &id)
    {
        // An empty object stands for a booking that does not exist.
        const QJsonArray rows = stored(QStringLiteral("shipsCashMovement"), QStringLiteral("id=eq.") + id);
        return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    }

    Account skipper;
    Account crew;
    Account other;
    Account outsider;
    CruisesData cruise;
};

// Both members start from the stamp of one stored booking. Bo's change to 42 gives the row a new
// stamp, so the skipper's change to 99 with the old stamp must fail.
TEST_F(ShipsCashBackend, TwoCrewMembersEditingOneBookingGiveTheSecondAConflict)
{
    ShipsCashMovement booking = expenseOf(crew, 40.0);
    ASSERT_STREQ(outcomeName(upsert(crew, &booking)), "stored");
    const QString readByBoth = booking.expectedUpdatedAt();
    ASSERT_FALSE(booking.updatedAtText.isEmpty());

    ShipsCashMovement first = booking;
    first.amount = 42.0;
    ASSERT_STREQ(outcomeName(updateChecked(crew, readByBoth, &first)), "stored");
    // If the stamp did not move, the second writer's old one would still match and 42 would be
    // lost.
    EXPECT_NE(first.expectedUpdatedAt(), readByBoth);
    // Right after its own write the writer holds the new stamp and may write again.
    first.description = QStringLiteral("Diesel and oil");
    EXPECT_STREQ(outcomeName(updateChecked(crew, first.expectedUpdatedAt(), &first)), "stored");

    ShipsCashMovement second = booking;
    second.amount = 99.0;
    // Done by hand because `as` keeps only the kind of outcome, and here the text of the exception
    // is checked as well.
    std::exception_ptr conflict;
    actAs(skipper);
    test::runTask(
        [](QString expected, ShipsCashMovement movement, QString cashId, std::exception_ptr *out) -> QCoro::Task<> {
            try {
                co_await ShipsCashMovement::shipsCashMovementUpdateChecked(expected, movement, cashId);
            } catch (...) {
                *out = std::current_exception();
            }
        }(readByBoth, second, cruise.shipsCash.id, &conflict));
    ASSERT_TRUE(conflict);
    try {
        std::rethrow_exception(conflict);
    } catch (const ShipsCashConflictException &error) {
        // The text carries the booking's id, so a reader can tell which booking was in conflict.
        EXPECT_EQ(error.text(), QStringLiteral("ShipsCashConflictException(movementId: ") + booking.id + u')');
    } catch (...) {
        ADD_FAILURE() << "not a conflict";
    }
    EXPECT_EQ(storedBooking(booking.id)[QStringLiteral("amount")].toDouble(), 42.0);

    // A booking deleted meanwhile is a conflict too, not a failure of another kind.
    ASSERT_STREQ(outcomeName(remove(crew, booking.id)), "stored");
    // The stamp is the latest one Bo received, so it is the missing row that causes the conflict
    // here and not an old stamp.
    EXPECT_STREQ(outcomeName(updateChecked(skipper, first.expectedUpdatedAt(), &first)), "conflict");
}

// Tries an insert, a change and a delete on a closed cash, then opens it again to show that
// nothing else stood in the way.
TEST_F(ShipsCashBackend, AClosedCashRefusesEveryBookingWithoutALogLine)
{
    ShipsCashMovement booking = expenseOf(crew, 12.0);
    ASSERT_STREQ(outcomeName(upsert(crew, &booking)), "stored");
    EXPECT_STREQ(outcomeName(setClosed(crew, true)), "refused") << "only a skipper closes the cash";
    ASSERT_STREQ(outcomeName(setClosed(skipper, true)), "stored");
    // Cleared after the setup, so the loop below judges just the three refusals and not the crew
    // member's refused closing.
    AppState::instance().logger().clearHistory();

    ShipsCashMovement another = expenseOf(crew, 5.0);
    EXPECT_STREQ(outcomeName(upsert(crew, &another)), "closed");
    ShipsCashMovement changed = booking;
    changed.amount = 13.0;
    EXPECT_STREQ(outcomeName(updateChecked(crew, booking.expectedUpdatedAt(), &changed)), "closed");
    // The skipper may close and open the cash, but cannot delete from it while it is closed.
    EXPECT_STREQ(outcomeName(remove(skipper, booking.id)), "closed");
    // A closed cash is an expected answer, so it must not be logged as an error.
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        EXPECT_NE(entry.level, LogLevel::Error) << entry.message.toStdString();
    }

    ASSERT_STREQ(outcomeName(setClosed(skipper, false)), "stored");
    // The same booking that was turned down before is now accepted unchanged.
    EXPECT_STREQ(outcomeName(upsert(crew, &another)), "stored");
}

// Stores a 60 expense, books a settlement pair, checks that the expense can no longer be changed,
// deleted or joined by a new one, and then deletes the pair to release it.
TEST_F(ShipsCashBackend, ASettlementPairLocksTheExpensesUntilItIsDeleted)
{
    ShipsCashMovement diesel = expenseOf(crew, 60.0);
    ASSERT_STREQ(outcomeName(upsert(crew, &diesel)), "stored");
    EXPECT_TRUE(storedBooking(diesel.id)[QStringLiteral("compensationLockedAt")].isNull());

    // Cy owes Bo 20: the pair as the debtor books it.
    ShipsCashMovement counter =
        ShipsCashMovement::share(QString::fromLatin1(ShipsCashMovement::counterBookingDescription),
                                 QString(),
                                 QString(),
                                 crew.id,
                                 crew.name,
                                 -20.0,
                                 other.name,
                                 other.id,
                                 cruise.shipsCash.id,
                                 QDateTime::currentDateTime());
    // Marks this half of the pair as the counter booking. It holds -20 in Bo's name, while the
    // payment below holds +20 in Cy's name, so the pair adds up to 0.
    counter.compensationBooking = true;
    // The counter booking carries its own id, and the payment is given the same id as its last
    // argument. This shared value ties the two together.
    counter.compensationBookingCounterId = counter.id;
    ShipsCashMovement payment = ShipsCashMovement::share(QStringLiteral("to Bo"),
                                                         QString(),
                                                         QString(),
                                                         other.id,
                                                         other.name,
                                                         20.0,
                                                         crew.name,
                                                         crew.id,
                                                         cruise.shipsCash.id,
                                                         QDateTime::currentDateTime(),
                                                         false,
                                                         0.0,
                                                         counter.id);
    // The skipper has opened the settlement; the debtor books the payment, then the counter booking.
    cruise.shipsCash.shipsCashCompensationOpen = true;
    // Used here to store the open settlement: the flag set on the fixture's cash goes along in the
    // copy, and closed stays false.
    ASSERT_STREQ(outcomeName(setClosed(skipper, false)), "stored");
    ASSERT_STREQ(outcomeName(upsert(other, &payment)), "stored");
    ASSERT_STREQ(outcomeName(upsert(other, &counter)), "stored");
    const QJsonObject locked = storedBooking(diesel.id);
    EXPECT_FALSE(locked[QStringLiteral("compensationLockedAt")].isNull());
    // The lock falls on the expense and not on the settlement's own payment.
    EXPECT_TRUE(storedBooking(payment.id)[QStringLiteral("compensationLockedAt")].isNull());

    ShipsCashMovement changed = diesel;
    changed.amount = 61.0;
    // The stamp is read from the row after the lock. With the older stamp from `diesel` a changed
    // row could answer "conflict" and hide the refusal tested here.
    EXPECT_STREQ(outcomeName(updateChecked(crew, locked[QStringLiteral("updated_at")].toString(), &changed)),
                 "compensated");
    EXPECT_STREQ(outcomeName(remove(skipper, diesel.id)), "compensated");
    ShipsCashMovement late = expenseOf(crew, 3.0);
    EXPECT_STREQ(outcomeName(upsert(crew, &late)), "compensated") << "no new expense while a pair stands";

    // Undoing the settlement, the pair in one request, unlocks the expenses again.
    ASSERT_STREQ(outcomeName(as(other,
                                [payment, counter]() -> QCoro::Task<> {
                                    // Both ids go in one call, so the pair is never left half
                                    // deleted between two requests.
                                    const QStringList ids{payment.id, counter.id};
                                    co_await ShipsCashMovement::shipsCashMovementDeleteByIds(nullptr, ids, false);
                                })),
                 "stored");
    EXPECT_TRUE(storedBooking(diesel.id)[QStringLiteral("compensationLockedAt")].isNull());
    // The delete that was turned down as "compensated" above now passes.
    EXPECT_STREQ(outcomeName(remove(crew, diesel.id)), "stored");
}

// Checks who may enter a booking, then who may change or delete it, using Bo's own booking as the
// target.
TEST_F(ShipsCashBackend, BookingsAreEnteredAndChangedOnlyByPayerOrSkipper)
{
    ShipsCashMovement own = expenseOf(crew, 10.0);
    ShipsCashMovement forSomeoneElse = expenseOf(other, 10.0);
    ShipsCashMovement bySkipper = expenseOf(other, 11.0);
    ShipsCashMovement byOutsider = expenseOf(outsider, 1.0);
    EXPECT_STREQ(outcomeName(upsert(crew, &own)), "stored");
    // Bo is on the cruise but names Cy as the payer, so it is the payer and not the membership
    // that fails.
    EXPECT_STREQ(outcomeName(upsert(crew, &forSomeoneElse)), "refused");
    EXPECT_STREQ(outcomeName(upsert(skipper, &bySkipper)), "stored");
    EXPECT_STREQ(outcomeName(upsert(outsider, &byOutsider)), "refused");

    ShipsCashMovement changed = own;
    changed.amount = 1000.0;
    // The stamp is right, yet the outcome is "conflict": a row hidden by the rules and a row with
    // another stamp both end in no row being changed.
    EXPECT_STREQ(outcomeName(updateChecked(other, own.expectedUpdatedAt(), &changed)), "conflict")
        << "another crew member's change reaches no row";
    EXPECT_STREQ(outcomeName(remove(other, own.id)), "stored");
    EXPECT_FALSE(storedBooking(own.id).isEmpty()) << "a delete under the rules removed nothing";
    // The stamp from the first save still fits, which shows that Cy's two attempts left the row
    // alone.
    EXPECT_STREQ(outcomeName(updateChecked(skipper, own.expectedUpdatedAt(), &changed)), "stored");

    // An outsider reads nothing of the cash.
    EXPECT_TRUE(
        readAs(outsider, QStringLiteral("shipsCashMovement"), QStringLiteral("shipsCashId"), cruise.shipsCash.id)
            .isEmpty());
    EXPECT_TRUE(readAs(outsider, QStringLiteral("shipsCashData"), QStringLiteral("id"), cruise.shipsCash.id).isEmpty());
}

// Cy announces a payment of 15.5 to Bo. The test tries each person in turn, then checks the pair
// that the confirmation books.
TEST_F(ShipsCashBackend, APendingPaymentIsConfirmedOnlyByItsReceiver)
{
    // The payer comes first and the receiver second: Cy pays, Bo confirms.
    ShipsCashPendingPayment pending =
        ShipsCashPendingPayment::create(cruise.shipsCash.id, other.id, other.name, crew.id, crew.name, 15.5);
    const auto insert = [this](const Account &account, ShipsCashPendingPayment payment) {
        return as(account, [payment]() -> QCoro::Task<> {
            co_await ShipsCashPendingPayment::shipsCashPendingPaymentInsert(payment);
        });
    };
    const auto confirm = [this](const Account &account, ShipsCashPendingPayment payment) {
        return as(account, [payment]() -> QCoro::Task<> {
            co_await ShipsCashPendingPayment::shipsCashPendingPaymentConfirm(payment);
        });
    };
    EXPECT_STREQ(outcomeName(insert(crew, pending)), "refused") << "only the payer enters it";
    ASSERT_STREQ(outcomeName(insert(other, pending)), "stored");
    // It has its own id and another amount but the same payer and receiver, so it is the pair of
    // people that may have just one open request.
    ShipsCashPendingPayment again =
        ShipsCashPendingPayment::create(cruise.shipsCash.id, other.id, other.name, crew.id, crew.name, 3.0);
    AppState::instance().logger().clearHistory();
    EXPECT_STREQ(outcomeName(insert(other, again)), "pending exists");

    EXPECT_STREQ(outcomeName(confirm(other, pending)), "refused") << "the payer cannot confirm";
    EXPECT_STREQ(outcomeName(confirm(skipper, pending)), "refused") << "nor can a skipper";
    ASSERT_STREQ(outcomeName(confirm(crew, pending)), "stored");

    // The pair is booked in the payer's name and the request is gone.
    const QJsonArray bookings =
        stored(QStringLiteral("shipsCashMovement"), QStringLiteral("shipsCashId=eq.") + cruise.shipsCash.id);
    double sum = 0;
    int pairs = 0;
    for (const QJsonValue &row : bookings) {
        sum += row[QStringLiteral("amount")].toDouble();
        // Counts the rows flagged as counter booking. One of the two must be flagged, or the pair
        // could not be told apart from two plain bookings.
        pairs += row[QStringLiteral("compensationBooking")].toBool() ? 1 : 0;
    }
    EXPECT_EQ(bookings.size(), 2);
    EXPECT_EQ(pairs, 1);
    // The amounts are +15.5 and -15.5, which cancel exactly in a double, so no tolerance is
    // needed.
    EXPECT_EQ(sum, 0.0);
    EXPECT_TRUE(stored(QStringLiteral("shipsCashPendingPayment"), QStringLiteral("id=eq.") + pending.id).isEmpty());

    // Confirming it a second time, or a withdrawn one, tells that it is gone.
    EXPECT_STREQ(outcomeName(confirm(crew, pending)), "pending gone");
    // A request from the skipper to Bo does not collide with Cy's, because the payer is another
    // person.
    ShipsCashPendingPayment withdrawn =
        ShipsCashPendingPayment::create(cruise.shipsCash.id, skipper.id, skipper.name, crew.id, crew.name, 4.0);
    ASSERT_STREQ(outcomeName(insert(skipper, withdrawn)), "stored");
    ASSERT_STREQ(outcomeName(as(skipper,
                                [withdrawn]() -> QCoro::Task<> {
                                    co_await ShipsCashPendingPayment::shipsCashPendingPaymentDelete(withdrawn.id);
                                })),
                 "stored");
    EXPECT_STREQ(outcomeName(confirm(crew, withdrawn)), "pending gone");
}

// Saves whole lists in one call. The trace uses a factor of 1.1: 30 becomes 33, 4 becomes 4.4, and
// after Bo's edit 31 becomes 34.1.
TEST_F(ShipsCashBackend, TheBookingListNeverOverwritesAStaleCopyAndNeverDeletes)
{
    ShipsCashMovement diesel = expenseOf(crew, 30.0);
    ShipsCashMovement ice = expenseOf(skipper, 4.0);
    ASSERT_STREQ(outcomeName(upsert(crew, &diesel)), "stored");
    ASSERT_STREQ(outcomeName(upsert(skipper, &ice)), "stored");

    // Calls the backend directly, since the list goes in as one request and no booking comes back
    // with a new stamp.
    const auto saveList = [this](const Account &account, QList<ShipsCashMovement> movements) {
        const QString cashId = cruise.shipsCash.id;
        return as(account, [cashId, movements]() -> QCoro::Task<> {
            co_await DatabaseBackendSupabase::instance().shipsCashMovementsSave(cashId, movements);
        });
    };

    // The skipper converts every booking (as a currency change does).
    ShipsCashMovement dieselConverted = diesel;
    dieselConverted.amount = 33.0;
    ShipsCashMovement iceConverted = ice;
    iceConverted.amount = 4.4;
    // Keeps the first stamp of the diesel booking, for the last check of the test.
    ShipsCashMovement stale = diesel;
    stale.amount = 7.0;
    // Meanwhile the crew member changes the diesel booking: the skipper's copy is stale now.
    ShipsCashMovement edited = diesel;
    edited.amount = 31.0;
    ASSERT_STREQ(outcomeName(updateChecked(crew, diesel.expectedUpdatedAt(), &edited)), "stored");
    // One old stamp is enough to turn the whole list down: the ice booking in it was current and
    // still stays at 4.
    EXPECT_STREQ(outcomeName(saveList(skipper, {dieselConverted, iceConverted})), "refused");
    EXPECT_EQ(storedBooking(diesel.id)[QStringLiteral("amount")].toDouble(), 31.0);
    EXPECT_EQ(storedBooking(ice.id)[QStringLiteral("amount")].toDouble(), 4.0)
        << "nothing of a refused list is written";

    // Starts again from the edited booking, which carries the stamp of Bo's change. The ice
    // booking can be sent as it was, because the refused list did not touch its row.
    dieselConverted = edited;
    dieselConverted.amount = 34.1;
    EXPECT_STREQ(outcomeName(saveList(skipper, {dieselConverted, iceConverted})), "stored");
    EXPECT_EQ(storedBooking(diesel.id)[QStringLiteral("amount")].toDouble(), 34.1);
    EXPECT_EQ(storedBooking(ice.id)[QStringLiteral("amount")].toDouble(), 4.4);

    // A list without a booking keeps it; an empty list changes nothing; a crew member cannot rewrite others'.
    EXPECT_STREQ(outcomeName(saveList(skipper, {})), "refused");
    ShipsCashMovement fresh = expenseOf(crew, 2.0);
    // The list holds one new booking and leaves out the others. It is added, and the ice booking
    // checked next is still there.
    EXPECT_STREQ(outcomeName(saveList(crew, {fresh})), "stored");
    EXPECT_FALSE(storedBooking(ice.id).isEmpty());
    ShipsCashMovement icy = ice;
    // Takes the present stamp from the row, so the refusal below comes from Bo not being the payer
    // and not from an old copy.
    icy.updatedAtText = storedBooking(ice.id)[QStringLiteral("updated_at")].toString();
    icy.amount = 0.5;
    EXPECT_STREQ(outcomeName(saveList(crew, {icy})), "refused");
    // The reverse case: Bo is the payer of the diesel booking, but the copy is from before two
    // later changes.
    EXPECT_STREQ(outcomeName(saveList(crew, {stale})), "refused");
}

} // namespace
} // namespace velmar
