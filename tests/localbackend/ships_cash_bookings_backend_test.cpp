// The writes of the booking flows on the shared stand-in: an expense with its split stored in one request or
// not at all, a split replaced in one transaction by any crew member of a plain expense and by nobody else, and
// receipts that reach the crew of the cash they were booked for and nobody else.
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "ships_cash/ships_cash_data.h"
#include "ships_cash/ships_cash_exceptions.h"
#include "ships_cash/ships_cash_movement_dialog.h"
#include "ships_cash/ships_cash_settlement.h"

#include <gtest/gtest.h>

namespace velmar
{
namespace bookings_backend_test
{

using namespace cruise_fixture;

// At namespace scope, so that the coroutines in upload and fetch can use it without a capture.
const QString kReceipts = QStringLiteral("shipsCashDocuments");

// Fixture with three members of one cruise and an outsider who has his own. upsertAll goes through
// the app's data access as the user last named by actAs, whereas replaceLines, upload and fetch
// use the client of the account passed in, whoever is signed in. The helpers hand failures back as
// values, so a test can check the refusal and then look at what is stored.
class ShipsCashBookingsBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
        ana = signUp("bookings-skipper", QStringLiteral("Ana"));
        bo = signUp("bookings-crew", QStringLiteral("Bo"));
        cy = signUp("bookings-crew", QStringLiteral("Cy"));
        outsider = signUp("bookings-outsider", QStringLiteral("Dan"));
        cruise = cruiseOf(ana, QStringLiteral("Bookings cruise"), {&bo, &cy});
        save(ana, cruise);
        // Dan sails on a cruise of his own, so that he is a crew member elsewhere.
        otherCruise = cruiseOf(outsider, QStringLiteral("Other cruise"));
        save(outsider, otherCruise);
        cashId = cruise.shipsCash.id;
    }

    // The cash is a parameter because one test books into the outsider's cash. Nothing is stored
    // here.
    [[nodiscard]] ShipsCashMovement expenseOf(const Account &payer, double amount, const QString &cash) const
    {
        const QString party = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
        return ShipsCashMovement::share(QStringLiteral("Diesel"),
                                        {},
                                        {},
                                        payer.id,
                                        payer.name,
                                        amount,
                                        party,
                                        party,
                                        cash,
                                        QDateTime::currentDateTime());
    }

    // Equal parts without rounding, the payer's own included: 30.0 gives 10 each, 12.5 gives
    // 4.1666... each.
    [[nodiscard]] QList<ShareSpec> threeWays(double amount) const
    {
        return {{ana.id, ana.name, amount / 3}, {bo.id, bo.name, amount / 3}, {cy.id, cy.name, amount / 3}};
    }

    // Stores the bookings as the signed-in user in one request; the failure, if any.
    static std::exception_ptr upsertAll(const QList<ShipsCashMovement> &movements, const QString &cash)
    {
        // Stays null when the request succeeds, so EXPECT_FALSE(upsertAll(...)) reads as "was
        // stored".
        std::exception_ptr failure;
        test::runTask([](QList<ShipsCashMovement> movements, QString cash, std::exception_ptr *out) -> QCoro::Task<> {
            // Caught inside the coroutine and kept as an exception_ptr, which preserves the type
            // for the tests that rethrow it.
            try {
                auto call = DatabaseBackendSupabase::instance().shipsCashMovementsUpsert(movements, cash);
                co_await std::move(call);
            } catch (...) {
                *out = std::current_exception();
            }
        }(movements, cash, &failure));
        return failure;
    }

    // Replaces the share lines through the procedure as `caller`; the refusal's code, empty when stored.
    [[nodiscard]] QString
    replaceLines(const Account &caller, const QString &bookingId, const QList<ShipsCashMovement> &lines) const
    {
        // Each line is written with the fixture's cash, whichever booking it belongs to.
        QJsonArray rows;
        for (const ShipsCashMovement &line : lines)
            rows.append(line.toJson(cashId));
        // Calls the procedure directly, past the app's data access, so the test sees the
        // database's own error code and not an exception translated from it.
        const Reply reply = rpc(caller,
                                QStringLiteral("replace_ships_cash_share_lines"),
                                {{QStringLiteral("p_booking_id"), bookingId}, {QStringLiteral("p_lines"), rows}});
        return reply.code;
    }

    // Share lines carry the id of their expense in compensationBookingCounterId. A counter booking
    // carries its own id there, so the second condition keeps a booking from counting as its own
    // line. The one arg call fills both %1 places.
    [[nodiscard]] static QStringList storedLinesOf(const QString &bookingId)
    {
        QStringList ids = idsOf(stored(QStringLiteral("shipsCashMovement"),
                                       QStringLiteral("compensationBookingCounterId=eq.%1&id=neq.%1").arg(bookingId)));
        ids.sort();
        return ids;
    }

    // Sorted like storedLinesOf, so the two compare equal whatever order the rows come in.
    static QStringList sortedIds(const QList<ShipsCashMovement> &movements)
    {
        QStringList ids;
        for (const ShipsCashMovement &movement : movements)
            ids << movement.id;
        ids.sort();
        return ids;
    }

    // False stands for any exception from the storage call, so a test has to set things up so that
    // only the reason it means can apply.
    static bool upload(const Account &caller, const QString &path)
    {
        bool storedFile = false;
        test::runTask([](SupabaseClient *client, QString path, bool *out) -> QCoro::Task<> {
            StorageFileOptions options;
            options.contentType = QStringLiteral("application/pdf");
            try {
                // The content must not be empty, because fetch reports a refused download as empty
                // bytes.
                co_await client->storage().from(kReceipts).upload(path, QByteArray("%PDF-1.4 receipt"), options);
                *out = true;
            } catch (const std::exception &) {
            }
        }(caller.client.get(), path, &storedFile));
        return storedFile;
    }

    // Empty when the download throws; the readers below are told apart by that alone.
    static QByteArray fetch(const Account &caller, const QString &path)
    {
        QByteArray bytes;
        test::runTask([](SupabaseClient *client, QString path, QByteArray *out) -> QCoro::Task<> {
            try {
                *out = co_await client->storage().from(kReceipts).download(path);
            } catch (const std::exception &) {
            }
        }(caller.client.get(), path, &bytes));
        return bytes;
    }

    Account ana;
    Account bo;
    Account cy;
    Account outsider;
    CruisesData cruise;
    CruisesData otherCruise;
    QString cashId;
};

TEST_F(ShipsCashBookingsBackend, AnExpenseWithItsSplitIsStoredWholeOrNotAtAll)
{
    actAs(bo);
    // "12,50" as typed is 12.5, booked into the cash.
    const std::optional<double> amount = parseCashAmount(QStringLiteral("12,50"));
    ASSERT_TRUE(amount.has_value());
    const ShipsCashMovement expense = expenseOf(bo, *amount, cashId);
    QList<ShipsCashMovement> rows{expense};
    // The expense and its three share lines travel in one list, four rows in all, which is what
    // makes "whole or not at all" testable.
    rows.append(ShipsCashSettlement::shareLinesFromSpecs(expense, threeWays(12.5), cashId));
    ASSERT_EQ(rows.size(), 4);
    EXPECT_FALSE(upsertAll(rows, cashId));
    const QJsonObject storedExpense =
        stored(QStringLiteral("shipsCashMovement"), QStringLiteral("id=eq.") + expense.id).first().toObject();
    EXPECT_DOUBLE_EQ(storedExpense[QStringLiteral("amount")].toDouble(), 12.5);
    // The party is spelled out here and not taken from the constant, so a changed constant would
    // not pass unnoticed.
    EXPECT_EQ(storedExpense[QStringLiteral("toUserId")].toString(), QStringLiteral("shipsCash"));
    EXPECT_EQ(storedExpense[QStringLiteral("toUserName")].toString(), QStringLiteral("shipsCash"));
    // Three and not four: the expense itself is not one of its lines.
    EXPECT_EQ(storedLinesOf(expense.id).size(), 3);

    // The skipper closes the cash meanwhile: a three-way split leaves none of its four rows.
    superuserExec(QStringLiteral("UPDATE public.\"shipsCashData\" SET \"shipsCashClosed\" = true WHERE id = $1"),
                  {cashId});
    // Built like the first expense, so the closed cash is what sets this request apart.
    const ShipsCashMovement late = expenseOf(bo, 30.0, cashId);
    QList<ShipsCashMovement> lateRows{late};
    lateRows.append(ShipsCashSettlement::shareLinesFromSpecs(late, threeWays(30.0), cashId));
    const std::exception_ptr refused = upsertAll(lateRows, cashId);
    // Must be fatal: rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_TRUE(refused);
    // The type matters, since any other failure would also leave no rows.
    EXPECT_THROW(std::rethrow_exception(refused), ShipsCashClosedException);
    // Looks for the expense and for its lines separately, as a partial write could leave either
    // behind.
    EXPECT_TRUE(stored(QStringLiteral("shipsCashMovement"), QStringLiteral("id=eq.") + late.id).isEmpty());
    EXPECT_TRUE(storedLinesOf(late.id).isEmpty());
}

TEST_F(ShipsCashBookingsBackend, AnyCrewMemberReplacesTheSplitOfAPlainExpenseInOneTransaction)
{
    actAs(ana);
    const ShipsCashMovement expense = expenseOf(ana, 90.0, cashId);
    const QList<ShipsCashMovement> first = ShipsCashSettlement::shareLinesFromSpecs(expense, threeWays(90.0), cashId);
    QList<ShipsCashMovement> rows{expense};
    rows.append(first);
    ASSERT_FALSE(upsertAll(rows, cashId));

    // Bo re-splits Ana's expense: the old lines go, the new ones carry Ana as payer.
    const QList<ShipsCashMovement> second =
        ShipsCashSettlement::shareLinesFromSpecs(expense, {{bo.id, bo.name, 60.0}, {cy.id, cy.name, 30.0}}, cashId);
    // An empty code means stored. Bo is the caller although Ana is still signed in on the app's
    // backend. The split goes from three lines of 30 to two of 60 and 30, and comparing the ids
    // also shows that the three old ones are gone.
    EXPECT_EQ(replaceLines(bo, expense.id, second), QString());
    EXPECT_EQ(storedLinesOf(expense.id), sortedIds(second));
    for (const QJsonValue &line :
         stored(QStringLiteral("shipsCashMovement"), QStringLiteral("compensationBookingCounterId=eq.") + expense.id)) {
        // This query does not exclude the expense's own id as storedLinesOf does, so the check is
        // limited to the lines here.
        if (line[QStringLiteral("id")].toString() != expense.id)
            EXPECT_EQ(line[QStringLiteral("fromUserId")].toString(), ana.id);
    }

    // A failure inside the procedure (the second line has no id) leaves the lines stored before.
    QList<ShipsCashMovement> broken =
        ShipsCashSettlement::shareLinesFromSpecs(expense, {{bo.id, bo.name, 45.0}, {cy.id, cy.name, 45.0}}, cashId);
    // The first line stays valid on purpose. Were the steps not one transaction, the old lines
    // could be gone or the first new one stored by the time the second fails.
    broken[1].id.clear();
    // Any error code will do; what counts is that the 60 and 30 lines are still there afterwards.
    EXPECT_FALSE(replaceLines(cy, expense.id, broken).isEmpty());
    EXPECT_EQ(storedLinesOf(expense.id), sortedIds(second));

    // An empty list removes exactly the share lines; the expense stays.
    EXPECT_EQ(replaceLines(cy, expense.id, {}), QString());
    EXPECT_TRUE(storedLinesOf(expense.id).isEmpty());
    EXPECT_FALSE(stored(QStringLiteral("shipsCashMovement"), QStringLiteral("id=eq.") + expense.id).isEmpty());
}

TEST_F(ShipsCashBookingsBackend, TheSplitOfWhatIsNotAPlainOpenExpenseOfTheCallersCashIsRefused)
{
    actAs(ana);
    const ShipsCashMovement expense = expenseOf(ana, 60.0, cashId);
    // Starts as a plain expense like the one above; the lock is added in the table once it is
    // stored.
    const ShipsCashMovement locked = expenseOf(ana, 20.0, cashId);
    // A counter booking from Ana to Bo: negative amount, flagged, and naming itself by its own id.
    ShipsCashMovement counter = expenseOf(ana, -10.0, cashId);
    counter.toUserId = bo.id;
    counter.toUserName = bo.name;
    counter.compensationBooking = true;
    counter.compensationBookingCounterId = counter.id;
    ASSERT_FALSE(upsertAll({expense, locked}, cashId));
    // The lock time is set directly in the table as superuser, without going through a settlement.
    superuserExec(
        QStringLiteral("UPDATE public.\"shipsCashMovement\" SET \"compensationLockedAt\" = now() WHERE id = $1"),
        {locked.id});
    ASSERT_FALSE(upsertAll({counter}, cashId));

    // One line that gives Bo the whole amount (60, 20 or -10), so the split always adds up and a
    // wrong sum cannot be the reason for a refusal.
    const auto linesOf = [this](const ShipsCashMovement &booking) {
        return ShipsCashSettlement::shareLinesFromSpecs(booking, {{bo.id, bo.name, booking.amount}}, cashId);
    };

    // The codes tell the reasons apart: 42501 is PostgreSQL's insufficient_privilege, P0001 its
    // code for an exception raised in a procedure. The outsider tries the plain open expense, so
    // only his not belonging to the crew stands against him; Bo belongs to it and is stopped by
    // the kind or state of the booking.
    const struct {
        const char *name;
        const Account *caller;
        const ShipsCashMovement *booking;
        const char *code;
    } cases[] = {
        {"an outsider", &outsider, &expense, "42501"},
        {"a crew member, on a counter booking", &bo, &counter, "42501"},
        {"a crew member, on a locked booking", &bo, &locked, "P0001"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replaceLines(*c.caller, c.booking->id, linesOf(*c.booking)), QString::fromLatin1(c.code));
        // The refusal must also leave nothing written.
        EXPECT_TRUE(storedLinesOf(c.booking->id).isEmpty());
    }

    // A closed cash takes no split, through the data access as the closed refusal.
    superuserExec(QStringLiteral("UPDATE public.\"shipsCashData\" SET \"shipsCashClosed\" = true WHERE id = $1"),
                  {cashId});
    // The data access acts for the signed-in user, unlike replaceLines, so Bo has to be signed in
    // first. He may split this plain expense while the cash is open, which leaves the closing as
    // the reason.
    actAs(bo);
    std::exception_ptr failure;
    test::runTask(
        [](QString id, QList<ShipsCashMovement> lines, QString cash, std::exception_ptr *out) -> QCoro::Task<> {
            try {
                auto call = DatabaseBackendSupabase::instance().shipsCashShareLinesReplace(id, lines, cash);
                co_await std::move(call);
            } catch (...) {
                *out = std::current_exception();
            }
        }(expense.id, linesOf(expense), cashId, &failure));
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), ShipsCashClosedException);
    EXPECT_TRUE(storedLinesOf(expense.id).isEmpty());
}

TEST_F(ShipsCashBookingsBackend, AReceiptReachesTheCrewOfTheCashItWasBookedForAndNobodyElse)
{
    // A fresh id keeps the name free, so the first upload cannot collide with an existing file.
    const QString path = QStringLiteral("public/%1.pdf").arg(newId());
    // The file is uploaded before a booking names it; the booking stored next records the path and
    // so ties the receipt to this cash.
    ASSERT_TRUE(upload(bo, path));
    actAs(bo);
    ShipsCashMovement expense = expenseOf(bo, 15.0, cashId);
    expense.documentPath = path;
    expense.documentName = QStringLiteral("fuel.pdf");
    ASSERT_FALSE(upsertAll({expense}, cashId));

    // Dan books the same name into the cash of his own cruise: that grants him nothing.
    actAs(outsider);
    // Booked into Dan's own cash, where he is entitled to book, so the row is stored. The point is
    // that naming a path in a booking elsewhere must not open the file to him.
    ShipsCashMovement planted = expenseOf(outsider, 1.0, otherCruise.shipsCash.id);
    planted.documentPath = path;
    EXPECT_FALSE(upsertAll({planted}, otherCruise.shipsCash.id));

    const struct {
        const char *name;
        const Account *reader;
        bool reads;
    } readers[] = {
        {"the uploader", &bo, true},
        {"a crew mate", &ana, true},
        {"another crew mate", &cy, true},
        {"a member of another cruise naming it", &outsider, false},
    };

    // Dan is still signed in on the app's backend, which does not matter here because fetch uses
    // each reader's own client.
    for (const auto &r : readers) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(!fetch(*r.reader, path).isEmpty(), r.reads);
    }

    // Nobody takes a recorded name, and a user sailing on no open cash uploads no receipt.
    EXPECT_FALSE(upload(ana, path));
    // Eve is signed up only here and put on no cruise. Her upload uses a new name, so a name
    // already taken cannot be what refuses it.
    const Account stranger = signUp("bookings-stranger", QStringLiteral("Eve"));
    EXPECT_FALSE(upload(stranger, QStringLiteral("public/%1.pdf").arg(newId())));
    EXPECT_TRUE(fetch(stranger, path).isEmpty());
}

} // namespace bookings_backend_test
} // namespace velmar
