// How the ship's-cash writes turn the backend's refusals into the domain exceptions, and what they send:
// answers come from a scripted server, so refusals of every kind can be played.
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/supabase_errors.h"
#include "ships_cash/ships_cash_data.h"
#include "ships_cash/ships_cash_exceptions.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace velmar
{
namespace
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// How one write ended, as the table in the first test states it. `nothing` means it finished
// without throwing, and `other` takes whatever is not one of the five domain exceptions, so a
// refusal that reaches the caller untranslated counts there.
enum class Raised { nothing, conflict, closed, compensated, pendingGone, pendingExists, other };

// Gives the outcome as text so that a mismatch prints, say, "closed" against "conflict" instead of
// two bare numbers.
const char *raisedName(Raised raised)
{
    switch (raised) {
    case Raised::nothing:
        return "nothing";
    case Raised::conflict:
        return "conflict";
    case Raised::closed:
        return "closed";
    case Raised::compensated:
        return "compensated";
    case Raised::pendingGone:
        return "pending gone";
    case Raised::pendingExists:
        return "pending exists";
    case Raised::other:
        return "other";
    }
    // Reached just for a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new enumerator is left without a name.
    return "?";
}

// The type behind an exception_ptr can only be learned by throwing it again, so the pointer is
// rethrown here and sorted by the first catch clause that matches. A new domain exception needs
// its own clause before the final one, otherwise it counts as `other`.
Raised classify(const std::exception_ptr &error)
{
    // Must come before the rethrow: std::rethrow_exception requires a pointer that is not null,
    // and null is how the tests record a write that did not throw.
    if (!error) {
        return Raised::nothing;
    }
    try {
        std::rethrow_exception(error);
    } catch (const ShipsCashConflictException &) {
        return Raised::conflict;
    } catch (const ShipsCashClosedException &) {
        return Raised::closed;
    } catch (const ShipsCashCompensatedException &) {
        return Raised::compensated;
    } catch (const ShipsCashPendingGoneException &) {
        return Raised::pendingGone;
    } catch (const ShipsCashPendingExistsException &) {
        return Raised::pendingExists;
    } catch (...) {
        return Raised::other;
    }
}

// Builds an error body with the four keys of a PostgREST error. The tests vary the code and the
// message; the details and the hint stay JSON null. The HTTP status is not part of it and is given
// to answer().
QByteArray refusal(const char *code, const char *message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("code"), QString::fromLatin1(code)},
                                     {QStringLiteral("message"), QString::fromLatin1(message)},
                                     {QStringLiteral("details"), QJsonValue::Null},
                                     {QStringLiteral("hint"), QJsonValue::Null}})
        .toJson(QJsonDocument::Compact);
}

// The one booking the tests write. It is built anew with the same values on each call, so a test
// may change its copy, as the list test does when it clears the stamp.
ShipsCashMovement booking()
{
    ShipsCashMovement movement = ShipsCashMovement::share(QStringLiteral("Diesel"),
                                                          QString(),
                                                          QString(),
                                                          QStringLiteral("user-a"),
                                                          QStringLiteral("Ana"),
                                                          84.5,
                                                          QString::fromLatin1(ShipsCashMovement::shipsCashParty),
                                                          QString::fromLatin1(ShipsCashMovement::shipsCashParty),
                                                          QStringLiteral("cash-1"),
                                                          QDateTime(QDate(2025, 6, 3), QTime(10, 0)));
    movement.id = QStringLiteral("movement-7");
    // The stamp is kept as text with six decimals. QDateTime holds milliseconds, so a trip through
    // it would shorten .123456 to .123, and the filter expected further down would no longer
    // match.
    movement.updatedAtText = QStringLiteral("2025-06-03T08:00:00.123456+00:00");
    return movement;
}

// Runs the real backend class against a local scripted server. SetUp starts the server and stores
// its address in the preferences; a test then picks the reply with answer(), runs a write, and
// looks at the exception, the log or the recorded requests.
class ShipsCashWrites : public test::AppFixture
{
protected:
    void SetUp() override
    {
        // Has to run first: it resets the application state and the backend, so an address stored
        // earlier could not be relied on afterwards.
        test::AppFixture::SetUp();
        // The handler reads `next` when a request arrives, not when the server is built, so a test
        // can change the reply between two writes.
        server = std::make_unique<test::ScriptedHttpServer>([this](const Request &) {
            return next;
        });
        // The address is passed as a by-value parameter, which the coroutine keeps in its own
        // frame across the awaits. A capture would live in the lambda object instead.
        test::runTask([](QString url) -> QCoro::Task<> {
            SettingsStore &preferences = AppState::instance().preferences();
            co_await preferences.setString(QStringLiteral("backend.url"), url);
            co_await preferences.setString(QStringLiteral("backend.publishableKey"), QStringLiteral("test-key"));
        }(server->baseUrl().toString()));
    }

    void TearDown() override
    {
        // The backend is reset while the server it was pointed at still exists. The server goes
        // next, and the general reset of the application comes last.
        DatabaseBackendSupabase::resetForTests();
        server.reset();
        test::AppFixture::TearDown();
    }

    // Sets the reply for the requests that follow, until the next call. It is not used up: a write
    // that sends two requests gets the same reply twice.
    void answer(int status, const QByteArray &body)
    {
        next = Answer{status, body, {{"Content-Type", "application/json"}}, 0};
    }

    // Collects the messages logged at error level; lower levels are left out, so a write may log
    // those and still count as quiet. The history covers what was logged since it was last
    // cleared.
    static QStringList errorLines()
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Error) {
                lines << entry.message;
            }
        }
        return lines;
    }

    std::unique_ptr<test::ScriptedHttpServer> server;
    Answer next;
};

// Each row scripts one reply, runs one write and checks two things: which exception comes out and
// whether an error line was logged. `logged` is true in exactly the rows that expect
// Raised::other, so a refusal with a domain meaning stays out of the error log while an
// unexplained failure leaves a trace.
TEST_F(ShipsCashWrites, RefusalsBecomeDomainExceptionsWithoutALogLine)
{
    enum class Write { upsert, checked, remove, confirm, insertPending };

    // Some rows fix the order in which markers are tested. In "both markers" the compensated
    // marker stands first in the message, yet closed is expected, so the position in the text does
    // not decide. A confirm prefers pending gone over closed, and a pending insert does not look
    // for closed at all.
    const struct {
        const char *name;
        Write write;
        int status;
        QByteArray body;
        Raised raised;
        bool logged;
    } cases[] = {
        {"closed cash", Write::upsert, 400, refusal("P0001", "ships_cash_closed"), Raised::closed, false},
        {"settled booking",
         Write::checked,
         400,
         refusal("P0001", "ships_cash_compensated"),
         Raised::compensated,
         false},
        {"both markers: closed wins",
         Write::remove,
         400,
         refusal("P0001", "ships_cash_compensated ships_cash_closed"),
         Raised::closed,
         false},
        {"a changed booking", Write::checked, 200, QByteArray("[]"), Raised::conflict, false},
        // An answer that cannot be read says nothing about the stamp: a failure, not a conflict.
        {"no answer to a checked update", Write::checked, 200, QByteArray("null"), Raised::other, true},
        {"a checked update answered by a bare row",
         Write::checked,
         200,
         QByteArray(R"({"updated_at":"2025-06-03T09:00:00.5+00:00"})"),
         Raised::other,
         true},
        {"a checked update answered by a text", Write::checked, 200, QByteArray(R"("ok")"), Raised::other, true},
        {"checked update succeeds",
         Write::checked,
         200,
         QByteArray(R"([{"updated_at":"2025-06-03T09:00:00.5+00:00"}])"),
         Raised::nothing,
         false},
        {"other refusal of a booking", Write::upsert, 400, refusal("42501", "permission denied"), Raised::other, true},
        {"withdrawn payment, tested first",
         Write::confirm,
         400,
         refusal("P0001", "ships_cash_pending_gone ships_cash_closed"),
         Raised::pendingGone,
         false},
        {"confirm into a closed cash",
         Write::confirm,
         400,
         refusal("P0001", "ships_cash_closed"),
         Raised::closed,
         false},
        {"second pending payment",
         Write::insertPending,
         409,
         refusal("23505", "duplicate key"),
         Raised::pendingExists,
         false},
        {"a pending insert is not tested for closed",
         Write::insertPending,
         400,
         refusal("P0001", "ships_cash_closed"),
         Raised::other,
         true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the error line of one row would count against the next: "other refusal of
        // a booking" logs one, and the row after it expects none.
        AppState::instance().logger().clearHistory();
        answer(c.status, c.body);
        // Filled from inside the coroutine. Catching there keeps an expected exception from ending
        // the loop, so the remaining rows still run.
        std::exception_ptr failure;
        test::runTask([](Write write, std::exception_ptr *failure) -> QCoro::Task<> {
            DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
            const QString cashId = QStringLiteral("cash-1");
            const ShipsCashMovement movement = booking();
            const ShipsCashPendingPayment payment = ShipsCashPendingPayment::create(cashId,
                                                                                    QStringLiteral("user-b"),
                                                                                    QStringLiteral("Bo"),
                                                                                    QStringLiteral("user-a"),
                                                                                    QStringLiteral("Ana"),
                                                                                    12.0);
            const QStringList ids{QStringLiteral("m1")};
            try {
                switch (write) {
                case Write::upsert:
                    co_await backend.shipsCashMovementUpsert(movement, cashId);
                    break;
                case Write::checked:
                    // The expected stamp goes along as a condition. A 200 with `[]` means that no
                    // row matched it, which is the conflict case; a list with one row means the
                    // update took place.
                    co_await backend.shipsCashMovementUpdateChecked(movement.expectedUpdatedAt(), movement, cashId);
                    break;
                case Write::remove:
                    co_await backend.shipsCashMovementDeleteByIds(DataAccessCall{}, ids);
                    break;
                case Write::confirm:
                    co_await backend.shipsCashPendingPaymentConfirm(QStringLiteral("to Ana"), QStringLiteral("p1"));
                    break;
                case Write::insertPending:
                    co_await backend.shipsCashPendingPaymentInsert(payment);
                    break;
                }
            } catch (...) {
                *failure = std::current_exception();
            }
        }(c.write, &failure));
        EXPECT_STREQ(raisedName(classify(failure)), raisedName(c.raised));
        // Compares the presence of error lines, not their number, and prints them if the
        // expectation fails.
        EXPECT_EQ(!errorLines().isEmpty(), c.logged) << errorLines().join(u'\n').toStdString();
    }
}

TEST_F(ShipsCashWrites, ACheckedUpdateFiltersOnTheStampAsReadAndTakesTheNewOne)
{
    answer(200, R"([{"updated_at":"2025-06-03T09:15:00.654321+00:00"}])");
    ShipsCashMovement updated;
    test::runTask([](ShipsCashMovement *out) -> QCoro::Task<> {
        const ShipsCashMovement movement = booking();
        *out = co_await ShipsCashMovement::shipsCashMovementUpdateChecked(
            movement.expectedUpdatedAt(), movement, QStringLiteral("cash-1"));
    }(&updated));
    EXPECT_EQ(updated.updatedAtText, QStringLiteral("2025-06-03T09:15:00.654321+00:00"));
    // ASSERT rather than EXPECT, because the next line takes the first element and an empty list
    // has none.
    ASSERT_EQ(server->requests().size(), 1);
    const Request &request = server->requests().first();
    EXPECT_EQ(request.method, QByteArray("PATCH"));
    // Colons and the plus sign of the offset may be escaped in the URL, so the target is decoded
    // before it is compared with the plain stamp.
    const QByteArray target = QByteArray::fromPercentEncoding(request.target);
    EXPECT_TRUE(target.contains("updated_at=eq.2025-06-03T08:00:00.123456+00:00")) << target.constData();
    // The old stamp belongs in the filter alone. The changed fields are sent without the id and
    // without a stamp.
    EXPECT_FALSE(request.json().contains(QStringLiteral("id")));
    EXPECT_FALSE(request.json().contains(QStringLiteral("updated_at")));

    // A conflict names the booking.
    answer(200, "[]");
    // Stays empty if no conflict is thrown, so the comparison below also fails when the update
    // wrongly succeeds.
    QString text;
    test::runTask([](QString *text) -> QCoro::Task<> {
        try {
            const ShipsCashMovement movement = booking();
            co_await ShipsCashMovement::shipsCashMovementUpdateChecked(
                movement.expectedUpdatedAt(), movement, QStringLiteral("cash-1"));
        } catch (const ShipsCashConflictException &conflict) {
            *text = conflict.text();
        }
    }(&text));
    EXPECT_EQ(text, QStringLiteral("ShipsCashConflictException(movementId: movement-7)"));
}

// Saving a cash sends two requests in a fixed order, first the cash row and then the list of its
// bookings to a database function. The test checks that a stored booking brings its stamp and a
// new one brings none.
TEST_F(ShipsCashWrites, TheBookingListCarriesEachBookingsStamp)
{
    answer(200, "null");
    test::runTask([]() -> QCoro::Task<> {
        ShipsCashData cash = ShipsCashData::newDefault();
        cash.id = QStringLiteral("cash-1");
        ShipsCashMovement fresh = booking();
        // An empty stamp stands for a booking that has not been stored yet.
        fresh.updatedAtText.clear();
        cash.movements = {booking(), fresh};
        co_await ShipsCashData::shipsCashSaveAndChange(nullptr, QStringLiteral("cruise-1"), cash);
    }());
    ASSERT_EQ(server->requests().size(), 2);
    EXPECT_EQ(server->requests().at(0).path(), QByteArray("/rest/v1/shipsCashData"));
    const QJsonObject args = server->requests().at(1).json();
    EXPECT_EQ(server->requests().at(1).path(), QByteArray("/rest/v1/rpc/sync_ships_cash_movements"));
    EXPECT_EQ(args.value(QStringLiteral("p_ships_cash_id")).toString(), QStringLiteral("cash-1"));
    // Compared as a QJsonValue so that a missing key fails too: it would be undefined here,
    // whereas toBool() would turn it into false.
    EXPECT_EQ(args.value(QStringLiteral("p_allow_empty")), QJsonValue(false));
    const QJsonArray movements = args.value(QStringLiteral("p_movements")).toArray();
    ASSERT_EQ(movements.size(), 2);
    EXPECT_EQ(movements.at(0).toObject().value(QStringLiteral("updated_at")).toString(),
              QStringLiteral("2025-06-03T08:00:00.123456+00:00"));
    // The key itself must be absent; an empty string under it would not pass.
    EXPECT_FALSE(movements.at(1).toObject().contains(QStringLiteral("updated_at")));
}

// The text alone does not make an error a closed cash. The same words count in a
// PostgrestException and do not count in a plain AppError, and a null pointer is accepted and
// answers false.
TEST_F(ShipsCashWrites, OnlyBackendRefusalsAreClosedOrCompensated)
{
    const std::exception_ptr closed = std::make_exception_ptr(
        PostgrestException(QStringLiteral("P0001"), QStringLiteral("ships_cash_closed"), {}, {}, 400));
    const std::exception_ptr timeout = std::make_exception_ptr(AppError(QStringLiteral("ships_cash_closed")));
    EXPECT_TRUE(isShipsCashClosedError(closed));
    EXPECT_FALSE(isShipsCashCompensatedError(closed));
    EXPECT_FALSE(isShipsCashClosedError(timeout));
    EXPECT_FALSE(isShipsCashClosedError(nullptr));
}

} // namespace
} // namespace velmar
