// Who writes which booking of a ship's cash, tried on the shared stand-in both straight into the table and
// through the booking-list procedure: bookings only in the caller's own name, settlement pairs only by the
// debtor of an opened settlement (or a skipper), the payment before the counter booking that locks the cash,
// stored bookings that keep their kind and payer, pairs removed as a whole, and pending payments that run to
// a crew mate.
#include "cruise_fixture.h"
#include "ships_cash/ships_cash_data.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Checks the row rules of a ship's cash by writing bookings as four signed-in accounts and then
// reading the stored rows back. The fixture builds a cruise with a skipper and two crew members,
// plus an account outside it, and its helpers turn a refusal into a code string that is empty on
// success. The tests combine that code with a look at the stored row, because a delete or update
// of a hidden row can change nothing without raising an error. The tests about bookings and
// settlements repeat their attempts over both write paths, while the last one covers pending
// payments and their confirmation. Within a test the steps build on each other, since the
// settlement switches and stored bookings carry over.
enum class Path { table, procedure };

const char *pathName(Path path)
{
    // The name appears in failure traces and also becomes part of a booking's description in the
    // test of stored bookings, so the two values must differ.
    return path == Path::table ? "table" : "procedure";
}

const Path kPaths[] = {Path::table, Path::procedure};

// Holds the accounts and the cruise that SetUp creates anew for each test. The helpers write as a
// given account's client, so the caller and the person named in a booking can be chosen
// independently.
class CashRules : public CruisesBackend
{
protected:
    void SetUp() override
    {
        // The base class is set up first, because the sign-ups and the saved cruise below build on
        // it.
        CruisesBackend::SetUp();
        skipper = signUp("rules-skipper", QStringLiteral("Ana"));
        crew = signUp("rules-crew", QStringLiteral("Bo"));
        other = signUp("rules-crew", QStringLiteral("Cy"));
        outsider = signUp("rules-outsider", QStringLiteral("Dan"));
        // Bo and Cy join the cruise and Dan is left out, which makes him the outsider whose
        // attempts are refused.
        cruise = cruiseOf(skipper, QStringLiteral("Rules cruise"), {&crew, &other});
        save(skipper, cruise);
        // The id is copied once the cruise is saved; the row builders and query filters below
        // depend on it.
        cashId = cruise.shipsCash.id;
    }

    [[nodiscard]] ShipsCashMovement expenseOf(const Account &payer, double amount) const
    {
        // The cash itself stands as receiver, by the same constant for name and id. This is what
        // sets a plain expense apart from a settlement, whose receiver is a person.
        const QString cash = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
        return ShipsCashMovement::share(
            QStringLiteral("Diesel"), {}, {}, payer.id, payer.name, amount, cash, cash, cashId, now());
    }

    // A share line of `booking` that `person` bears, in the booking's payer's name.
    [[nodiscard]] ShipsCashMovement shareLineOf(const ShipsCashMovement &booking, const Account &person) const
    {
        return ShipsCashMovement::share(QStringLiteral("Compensation ") + person.name,
                                        {},
                                        {},
                                        booking.fromUserId,
                                        booking.fromUserName,
                                        0.0,
                                        person.name,
                                        person.id,
                                        cashId,
                                        now(),
                                        true,
                                        1.0,
                                        booking.id);
    }

    // Both halves of one settlement. They are tied by the counter booking's id, which the payment
    // carries too, so neither half can be rebuilt alone without breaking the link.
    struct Pair {
        ShipsCashMovement payment;
        ShipsCashMovement counter;
    };

    // The debtor's settlement payment to the creditor and its counter booking.
    [[nodiscard]] Pair pairOf(const Account &debtor, const Account &creditor, double amount) const
    {
        Pair pair;
        // The counter booking is built first because the payment needs its id. It runs the
        // opposite way with the opposite sign: for 20.0 from Cy to Bo, the payment is Cy to Bo
        // with 20.0 and the counter booking is Bo to Cy with -20.0.
        pair.counter = ShipsCashMovement::share(QString::fromLatin1(ShipsCashMovement::counterBookingDescription),
                                                {},
                                                {},
                                                creditor.id,
                                                creditor.name,
                                                -amount,
                                                debtor.name,
                                                debtor.id,
                                                cashId,
                                                now());
        pair.counter.compensationBooking = true;
        // A counter booking refers to itself, whereas its payment refers to the counter booking.
        // Together with the flag above, this tells the two halves apart.
        pair.counter.compensationBookingCounterId = pair.counter.id;
        pair.payment = ShipsCashMovement::share(QStringLiteral("to ") + creditor.name,
                                                {},
                                                {},
                                                debtor.id,
                                                debtor.name,
                                                amount,
                                                creditor.name,
                                                creditor.id,
                                                cashId,
                                                now(),
                                                false,
                                                0.0,
                                                pair.counter.id);
        return pair;
    }

    static QDateTime now() { return QDateTime::currentDateTime(); }

    // Writes new bookings as `caller`: one upsert of the list into the table, or the booking-list procedure.
    // The refusal code; empty when stored.
    QString add(const Account &caller, Path path, const QList<ShipsCashMovement> &movements) const
    {
        // The rows keep the order of the list. That matters for a settlement, where callers put
        // the payment before its counter booking.
        QJsonArray rows;
        for (const ShipsCashMovement &movement : movements)
            rows.append(movement.toJson(cashId));
        if (path == Path::procedure)
            return syncRows(caller, rows);
        QString code;
        // The lambda captures nothing and receives everything as parameters, which are kept in the
        // coroutine's frame across each co_await. The result leaves through the pointer and is
        // read right after runTask.
        test::runTask([](SupabaseClient *client, QJsonArray rows, QString *out) -> QCoro::Task<> {
            try {
                // The conflict column is the id, so sending a booking whose id is already stored
                // becomes an update of that row instead of a duplicate key error.
                co_await client->from(QStringLiteral("shipsCashMovement")).upsert(rows, QStringLiteral("id")).execute();
            } catch (const PostgrestException &error) {
                *out = error.code();
            }
        }(caller.client.get(), rows, &code));
        return code;
    }

    // Changes a stored booking to `changed` as `caller`, expecting the stamp it has now: a checked update of the
    // table, or the booking-list procedure. The refusal code; "no row" when the table's rules hid the row.
    QString change(const Account &caller, Path path, const ShipsCashMovement &changed) const
    {
        // The stamp is read immediately before the write, so an attempt fails because of who makes
        // it or what it changes, not because the caller held an outdated copy.
        const QString stamp = storedBooking(changed.id)[QStringLiteral("updated_at")].toString();
        if (path == Path::procedure) {
            QJsonObject row = changed.toJson(cashId);
            // The procedure receives the expected stamp inside the row, while the table path below
            // states it as a filter.
            row.insert(QStringLiteral("updated_at"), stamp);
            return syncRows(caller, QJsonArray{row});
        }
        QString code;
        test::runTask(
            [](SupabaseClient *client, QJsonObject columns, QString id, QString stamp, QString *out) -> QCoro::Task<> {
                try {
                    // An update that matches no row is not an error for the database. Selecting
                    // the id makes the response list the changed rows, so an empty list can be
                    // reported as a refusal.
                    const PostgrestResponse response = co_await client->from(QStringLiteral("shipsCashMovement"))
                                                           .update(columns)
                                                           .eq(QStringLiteral("id"), id)
                                                           .eq(QStringLiteral("updated_at"), stamp)
                                                           .select(QStringLiteral("id"))
                                                           .execute();
                    if (response.data.toArray().isEmpty())
                        *out = QStringLiteral("no row");
                } catch (const PostgrestException &error) {
                    *out = error.code();
                }
            }(caller.client.get(), changed.toUpdateJson(cashId), changed.id, stamp, &code));
        return code;
    }

    // Deletes the bookings in one statement as `caller` and returns the refusal code. Rows the
    // caller may not see or delete are skipped without an error, so an empty code does not prove a
    // removal; check with isStored.
    QString remove(const Account &caller, const QStringList &ids) const
    {
        QString code;
        test::runTask([](SupabaseClient *client, QStringList ids, QString *out) -> QCoro::Task<> {
            // All ids go into one filter, so both halves of a settlement pair are removed by the
            // same request. Two separate deletes would each leave half a pair for a moment.
            QVariantList values;
            for (const QString &id : ids)
                values << id;
            try {
                co_await client->from(QStringLiteral("shipsCashMovement"))
                    .delete_()
                    .in(QStringLiteral("id"), values)
                    .execute();
            } catch (const PostgrestException &error) {
                *out = error.code();
            }
        }(caller.client.get(), ids, &code));
        return code;
    }

    // Sends the rows as `caller` to the booking-list procedure and returns its refusal code, empty
    // on success. Both add and change end here for the procedure path, so they share the same
    // arguments.
    QString syncRows(const Account &caller, const QJsonArray &rows) const
    {
        return rpc(caller,
                   QStringLiteral("sync_ships_cash_movements"),
                   {{QStringLiteral("p_ships_cash_id"), cashId},
                    {QStringLiteral("p_allow_empty"), false},
                    {QStringLiteral("p_movements"), rows}})
            .code;
    }

    // The skipper's switches of the cash.
    void setSettlement(bool open, bool confirmation)
    {
        // Works on a copy, so the fixture's cruise keeps its first values and each call states
        // both switches in full instead of building on the call before.
        ShipsCashData cash = cruise.shipsCash;
        cash.shipsCashCompensationOpen = open;
        cash.shipsCashPaymentConfirmation = confirmation;
        QString code;
        test::runTask([](SupabaseClient *client, QJsonObject row, QString *out) -> QCoro::Task<> {
            try {
                co_await client->from(QStringLiteral("shipsCashData")).upsert(row, QStringLiteral("id")).execute();
            } catch (const PostgrestException &error) {
                *out = error.code();
            }
        }(skipper.client.get(), cash.toTableJson(cruise.id), &code));
        // ASSERT_EQ needs a function returning void, which is why this helper hands back no code.
        // A failure leaves the helper, not the test that called it.
        ASSERT_EQ(code, QString());
    }

    // Reads a booking by id and gives an empty object when there is none, so callers can compare
    // whole rows or look up a column without checking first.
    static QJsonObject storedBooking(const QString &id)
    {
        const QJsonArray rows = stored(QStringLiteral("shipsCashMovement"), QStringLiteral("id=eq.") + id);
        return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    }

    [[nodiscard]] bool isStored(const ShipsCashMovement &movement) const
    {
        return !storedBooking(movement.id).isEmpty();
    }

    // A booking counts as locked once its lock time is set. The tests use this to see the effect a
    // counter booking has on other bookings of the cash.
    [[nodiscard]] bool isLocked(const ShipsCashMovement &movement) const
    {
        return !storedBooking(movement.id)[QStringLiteral("compensationLockedAt")].isNull();
    }

    [[nodiscard]] int counterBookings() const
    {
        return int(stored(QStringLiteral("shipsCashMovement"),
                          QStringLiteral("compensationBooking=is.true&shipsCashId=eq.") + cashId)
                       .size());
    }

    Account skipper;
    Account crew;
    Account other;
    Account outsider;
    // The cruise as it was saved in SetUp; setSettlement takes the cash's other columns from it.
    CruisesData cruise;
    QString cashId;
};

TEST_F(CashRules, ANewBookingIsWrittenOnlyInTheCallersOwnName)
{
    ShipsCashMovement crewsExpense = expenseOf(crew, 30.0);
    ShipsCashMovement othersExpense = expenseOf(other, 40.0);
    // These two expenses must be stored before the cases run, because the share lines below refer
    // to them by id.
    ASSERT_EQ(add(crew, Path::table, {crewsExpense}), QString());
    ASSERT_EQ(add(other, Path::table, {othersExpense}), QString());

    struct Case {
        const char *what;
        const Account *caller;
        // A function instead of a finished row, so that each path gets a newly built booking.
        // Otherwise the second path would re-send the one the first had already stored.
        std::function<ShipsCashMovement()> row;
        bool stored;
    };

    const Case cases[] = {
        {"a crew member's own expense",
         &crew,
         [&] {
             return expenseOf(crew, 12.0);
         },
         true},
        {"the payer's own split",
         &crew,
         [&] {
             return shareLineOf(crewsExpense, other);
         },
         true},
        {"a skipper's booking for a crew member",
         &skipper,
         [&] {
             return expenseOf(other, 7.0);
         },
         true},
        {"another member's expense naming the caller as receiver",
         &crew,
         [&] {
             ShipsCashMovement row = expenseOf(other, 500.0);
             // Being named as the receiver gives the caller no right to write a booking in someone
             // else's name.
             row.toUserId = crew.id;
             return row;
         },
         false},
        {"a crew member splits another member's expense",
         &crew,
         [&] {
             // The line carries the payer's name although Bo writes it. That is accepted because
             // it is a share line with amount 0.0 by a member of the same crew.
             return shareLineOf(othersExpense, crew);
         },
         true},
        {"a share line of another member's expense that carries money",
         &crew,
         [&] {
             ShipsCashMovement row = shareLineOf(othersExpense, crew);
             // The same line as in the accepted case above except for its amount, so the refusal
             // comes from the money it carries.
             row.amount = -40.0;
             return row;
         },
         false},
        {"an outsider splits a crew member's expense",
         &outsider,
         [&] {
             return shareLineOf(othersExpense, outsider);
         },
         false},
        {"a share line of the caller's onto another member's expense",
         &crew,
         [&] {
             ShipsCashMovement row = shareLineOf(othersExpense, other);
             // Here the line names the caller as payer while the expense it belongs to was paid by
             // Cy. A share line has to keep the payer of its booking.
             row.fromUserId = crew.id;
             return row;
         },
         false},
        {"an outsider's expense",
         &outsider,
         [&] {
             return expenseOf(outsider, 1.0);
         },
         false},
    };
    for (const Path path : kPaths) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " through the " + pathName(path));
            const ShipsCashMovement row = c.row();
            const QString code = add(*c.caller, path, {row});
            // The row and the code are checked separately: a write that is dropped without an
            // error fails the second check, and one that is stored despite an error fails the
            // first.
            EXPECT_EQ(isStored(row), c.stored) << code.toStdString();
            EXPECT_EQ(code.isEmpty(), c.stored);
        }
    }
    // Bo's share lines were stored under Cy's expense in both rounds, and the expense itself still
    // goes to the cash.
    EXPECT_EQ(storedBooking(othersExpense.id)[QStringLiteral("toUserId")].toString(),
              QString::fromLatin1(ShipsCashMovement::shipsCashParty));

    // Setting a split replaces the booking's share lines, whoever set them before; the booking itself stays
    // its payer's.
    const ShipsCashMovement line = shareLineOf(othersExpense, other);
    ASSERT_EQ(add(other, Path::table, {line}), QString());
    // The delete reports no error although nothing was removed, so the refusal shows only in the
    // next check.
    EXPECT_EQ(remove(outsider, {line.id}), QString());
    EXPECT_TRUE(isStored(line)) << "an outsider removed a share line";
    EXPECT_EQ(remove(crew, {line.id}), QString());
    EXPECT_FALSE(isStored(line));
    EXPECT_EQ(remove(crew, {othersExpense.id}), QString());
    EXPECT_TRUE(isStored(othersExpense)) << "a crew member removed another member's expense";
}

TEST_F(CashRules, AStoredBookingKeepsItsPayerAndKind)
{
    // Not const, because each round changes it along with the stored row; it stands for what the
    // payer last saved.
    ShipsCashMovement own = expenseOf(crew, 30.0);
    ASSERT_EQ(add(crew, Path::table, {own}), QString());

    for (const Path path : kPaths) {
        SCOPED_TRACE(pathName(path));

        struct Attempt {
            const char *what;
            const Account *caller;
            std::function<void(ShipsCashMovement &)> edit;
        };

        const Attempt refused[] = {
            {"the payer hands it to another member with a new amount",
             &crew,
             [&](ShipsCashMovement &m) {
                 m.fromUserId = other.id;
                 m.fromUserName = other.name;
                 m.amount = 500.0;
             }},
            {"the payer turns it into a counter booking",
             &crew,
             [&](ShipsCashMovement &m) {
                 // These three edits give the booking the shape pairOf gives a counter booking:
                 // flagged and referring to itself. Accepting them would let a plain expense lock
                 // the cash.
                 m.compensationBooking = true;
                 m.compensationBookingCounterId = m.id;
                 m.toUserId = crew.id;
             }},
            {"the payer turns it into a settlement payment",
             &crew,
             [&](ShipsCashMovement &m) {
                 // A counter id without the flag is the mark of a settlement payment. The id
                 // refers to no booking here.
                 m.compensationBookingCounterId = QStringLiteral("elsewhere");
             }},
            {"another member changes it",
             &other,
             [&](ShipsCashMovement &m) {
                 m.amount = 1.0;
             }},
            {"an outsider changes it",
             &outsider,
             [&](ShipsCashMovement &m) {
                 m.amount = 2.0;
             }},
        };
        for (const Attempt &attempt : refused) {
            SCOPED_TRACE(attempt.what);
            const QJsonObject before = storedBooking(own.id);
            ShipsCashMovement changed = own;
            attempt.edit(changed);
            // On the table path the refusal may be an error code or "no row", depending on whether
            // a rule rejects the change or hides the row. Both count.
            EXPECT_NE(change(*attempt.caller, path, changed), QString());
            // Compares the entire row, including its stamp, so even a write that leaves the
            // visible values alone would be noticed.
            EXPECT_EQ(storedBooking(own.id), before);
        }

        // The payer's own change, and the same booking re-sent unchanged; the skipper may name another payer.
        own.amount += 1.0;
        // The path's name makes the text differ between rounds. The amount grows as well, from
        // 30.0 to 31.0 through the table and to 32.0 through the procedure.
        own.description = QStringLiteral("Diesel, ") + QLatin1String(pathName(path));
        EXPECT_EQ(change(crew, path, own), QString());
        // The second call sends the same content but fetches the new stamp first, so it does not
        // fail on the stamp of the call before.
        EXPECT_EQ(change(crew, path, own), QString());
        EXPECT_EQ(storedBooking(own.id)[QStringLiteral("amount")].toDouble(), own.amount);
        ShipsCashMovement handedOver = own;
        handedOver.fromUserId = other.id;
        EXPECT_EQ(change(skipper, path, handedOver), QString());
        // The skipper hands the booking back to Bo, because the next round and the deletion at the
        // end need him as the payer again.
        EXPECT_EQ(change(skipper, path, own), QString());
        EXPECT_EQ(storedBooking(own.id)[QStringLiteral("fromUserId")].toString(), crew.id);
    }
    // The refused attempts to turn the expense into a counter booking must leave neither such a
    // booking nor a lock behind.
    EXPECT_EQ(counterBookings(), 0);
    EXPECT_FALSE(isLocked(own));
    // The codes are ignored here, since a skipped row gives none; what counts is that the booking
    // is still there.
    remove(other, {own.id});
    remove(outsider, {own.id});
    EXPECT_TRUE(isStored(own)) << "only its payer or a skipper deletes it";
    EXPECT_EQ(remove(crew, {own.id}), QString());
    EXPECT_FALSE(isStored(own));
}

TEST_F(CashRules, ASettlementIsBookedByTheDebtorOfAnOpenSettlementPaymentFirst)
{
    ShipsCashMovement diesel = expenseOf(crew, 60.0);
    ASSERT_EQ(add(crew, Path::table, {diesel}), QString());

    // Cy owes Bo; the settlement is not open yet.
    const Pair owed = pairOf(other, crew, 20.0);
    for (const Path path : kPaths) {
        SCOPED_TRACE(pathName(path));
        // 42501 is PostgreSQL's code for insufficient privilege, so the refusal comes from a rule
        // on rights and not from a malformed row.
        EXPECT_EQ(add(other, path, {owed.payment}), QStringLiteral("42501"));
        EXPECT_EQ(add(other, path, {owed.payment, owed.counter}), QStringLiteral("42501"));
    }
    EXPECT_FALSE(isStored(owed.payment));

    setSettlement(true, false);

    struct Case {
        const char *what;
        const Account *caller;
        std::function<QList<ShipsCashMovement>()> rows;
    };

    const Case refused[] = {
        {"the debtor's counter booking before its payment",
         &other,
         [&] {
             return QList{owed.counter};
         }},
        {"the creditor's counter booking",
         &crew,
         [&] {
             return QList{owed.counter};
         }},
        {"a payment in the debtor's name by the creditor",
         &crew,
         [&] {
             return QList{owed.payment};
         }},
        {"a pair between two others booked by a third member",
         &other,
         [&] {
             // Cy is a crew member but neither debtor nor creditor of this pair, so membership
             // alone does not allow the booking.
             const Pair pair = pairOf(skipper, crew, 5.0);
             return QList{pair.payment, pair.counter};
         }},
        {"a payment to someone outside the crew",
         &other,
         [&] {
             const Pair pair = pairOf(other, outsider, 5.0);
             return QList{pair.payment, pair.counter};
         }},
        {"a negative payment",
         &other,
         [&] {
             // With -5.0 pairOf yields a payment of -5.0 and a counter booking of 5.0. The halves
             // still mirror each other, which leaves the sign as the reason for the refusal.
             const Pair pair = pairOf(other, crew, -5.0);
             return QList{pair.payment, pair.counter};
         }},
        {"a counter booking that does not mirror its payment",
         &other,
         [&] {
             Pair pair = pairOf(other, crew, 5.0);
             // A mirrored counter booking would carry -5.0 for this payment of 5.0.
             pair.counter.amount = -50.0;
             return QList{pair.payment, pair.counter};
         }},
        {"an outsider's pair",
         &outsider,
         [&] {
             const Pair pair = pairOf(outsider, crew, 5.0);
             return QList{pair.payment, pair.counter};
         }},
    };
    for (const Path path : kPaths) {
        for (const Case &c : refused) {
            SCOPED_TRACE(std::string(c.what) + " through the " + pathName(path));
            const QList<ShipsCashMovement> rows = c.rows();
            EXPECT_NE(add(*c.caller, path, rows), QString());
            // The last row is the counter booking in the lists that hold a pair, and the sole row
            // in the others.
            EXPECT_FALSE(isStored(rows.last()));
        }
    }
    EXPECT_EQ(counterBookings(), 0);
    EXPECT_FALSE(isLocked(diesel)) << "no refused settlement locks the cash";

    // The debtor books the pair, payment first; the counter booking locks the other bookings.
    ASSERT_EQ(add(other, Path::table, {owed.payment}), QString());
    // The payment alone leaves the cash unlocked; the lock comes with the counter booking added
    // next.
    EXPECT_FALSE(isLocked(diesel));
    ASSERT_EQ(add(other, Path::table, {owed.counter}), QString());
    EXPECT_TRUE(isLocked(diesel));
    const Pair again = pairOf(other, crew, 20.0);
    ShipsCashMovement secondPayment = again.payment;
    // The new payment is redirected to the counter booking that already has one, while the counter
    // booking built with it is never sent.
    secondPayment.compensationBookingCounterId = owed.counter.id;
    EXPECT_EQ(add(other, Path::table, {secondPayment}), QStringLiteral("42501")) << "one payment per counter booking";

    // Its amount and people stay; it goes only as a whole.
    for (const Path path : kPaths) {
        SCOPED_TRACE(pathName(path));
        ShipsCashMovement more = owed.payment;
        more.amount = 200.0;
        EXPECT_NE(change(other, path, more), QString());
    }
    EXPECT_EQ(storedBooking(owed.payment.id)[QStringLiteral("amount")].toDouble(), 20.0);
    // The debtor may not remove half of the pair either. The complete pair goes in a single call
    // further down.
    EXPECT_EQ(remove(other, {owed.payment.id}), QStringLiteral("42501"));
    EXPECT_EQ(remove(crew, {owed.counter.id}), QStringLiteral("42501"));
    EXPECT_TRUE(isStored(owed.payment) && isStored(owed.counter));
    EXPECT_EQ(remove(crew, {owed.payment.id, owed.counter.id}), QStringLiteral("42501"))
        << "the creditor does not undo the debtor's payment";
    EXPECT_EQ(remove(other, {owed.payment.id, owed.counter.id}), QString());
    EXPECT_FALSE(isStored(owed.payment) || isStored(owed.counter));
    // The lock does not outlive the settlement: once the pair is gone, the expense is open again.
    EXPECT_FALSE(isLocked(diesel));

    // The same pair through the procedure, in one list.
    const Pair listed = pairOf(other, crew, 20.0);
    EXPECT_EQ(add(other, Path::procedure, {listed.payment, listed.counter}), QString());
    EXPECT_TRUE(isLocked(diesel));
    // Removing the pair also frees the cash, so that the lock seen in the next part comes from the
    // skipper's booking.
    EXPECT_EQ(remove(other, {listed.payment.id, listed.counter.id}), QString());

    // With confirmation by the receiver, the debtor requests instead; a skipper still books at once.
    setSettlement(true, true);
    const Pair asked = pairOf(other, crew, 20.0);
    for (const Path path : kPaths) {
        SCOPED_TRACE(pathName(path));
        EXPECT_EQ(add(other, path, {asked.payment}), QStringLiteral("42501"));
    }
    // The skipper sends the counter booking before the payment, the order refused to the debtor
    // earlier. The rule about the payment coming first does not bind the skipper.
    EXPECT_EQ(add(skipper, Path::table, {asked.counter}), QString());
    EXPECT_EQ(add(skipper, Path::table, {asked.payment}), QString());
    EXPECT_TRUE(isLocked(diesel));
    EXPECT_EQ(remove(skipper, {asked.counter.id}), QString()) << "a skipper may undo half a pair";
}

TEST_F(CashRules, APendingPaymentRunsToACrewMateAndItsConfirmationBooksThePair)
{
    // Both switches are on: the settlement is open, and payments await the receiver's
    // confirmation, which is the state pending payments are made for.
    setSettlement(true, true);
    // Inserts a pending payment as `caller`, who may differ from the payer named in it, and
    // returns the refusal code. An insert is used here, so an existing id would not be updated.
    const auto request = [this](const Account &caller, const ShipsCashPendingPayment &payment) {
        QString code;
        test::runTask([](SupabaseClient *client, QJsonObject row, QString *out) -> QCoro::Task<> {
            try {
                co_await client->from(QStringLiteral("shipsCashPendingPayment")).insert(row).execute();
            } catch (const PostgrestException &error) {
                *out = error.code();
            }
        }(caller.client.get(), payment.toJson(), &code));
        return code;
    };
    const auto pending = [this](const Account &from, const Account &to, double amount) {
        return ShipsCashPendingPayment::create(cashId, from.id, from.name, to.id, to.name, amount);
    };

    EXPECT_NE(request(other, pending(other, outsider, 5.0)), QString()) << "to someone outside the crew";
    EXPECT_NE(request(other, pending(other, other, 5.0)), QString()) << "to oneself";
    EXPECT_NE(request(other, pending(other, crew, -5.0)), QString()) << "a negative amount";
    EXPECT_NE(request(outsider, pending(outsider, crew, 5.0)), QString()) << "by an outsider";
    EXPECT_NE(request(crew, pending(other, crew, 5.0)), QString()) << "by the receiver in the payer's name";
    // The five refused requests left nothing behind, so the confirmation below concerns the one
    // valid request.
    EXPECT_TRUE(
        stored(QStringLiteral("shipsCashPendingPayment"), QStringLiteral("shipsCashId=eq.") + cashId).isEmpty());

    const ShipsCashPendingPayment asked = pending(other, crew, 12.5);
    ASSERT_EQ(request(other, asked), QString());
    // Bo confirms as the receiver. The call passes the request's id and a description, but neither
    // amount nor people, so those have to come from the stored request.
    const Reply confirmed =
        rpc(crew,
            QStringLiteral("confirm_ships_cash_pending_payment"),
            {{QStringLiteral("p_pending_id"), asked.id}, {QStringLiteral("p_description"), QStringLiteral("to Bo")}});
    ASSERT_EQ(confirmed.code, QString());
    EXPECT_EQ(counterBookings(), 1);
    // Looks for the payment half by its amount, its payer and the missing counter flag. Cy's
    // account was made for this test, so the payer's id keeps other tests' rows out of the count.
    EXPECT_EQ(stored(QStringLiteral("shipsCashMovement"),
                     QStringLiteral("compensationBooking=is.false&amount=eq.12.5&fromUserId=eq.") + other.id)
                  .size(),
              1);
}

} // namespace
} // namespace velmar
