// The booking change flows of the cash screen with a scripted backend: adding with a split as one request and
// taking it all back on a refusal, an edit that reports success only when its split is stored too, receipts
// opened under a safe name, a settlement payment deleted with its counter booking, and a split discarded when
// the cash changed while the split editor was open or could not be read again afterwards.
#include "ships_cash/ships_cash_booking_flows.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "ships_cash/ships_cash_exceptions.h"
#include "ships_cash/ships_cash_screen.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

namespace velmar
{
namespace booking_flows_test
{

using namespace std::chrono_literals;

// The id that both the opened cash and the bookings made by expense() carry, so the screen sees
// them as belonging together.
const QString kCashId = QStringLiteral("cash-1");

// What a scripted write request ends in. raise() turns the two refusals into exceptions and lets
// stored pass.
enum class BackendAnswer { stored, closed, failure };

// Called by the scripted writes after their delay. For stored it returns normally and the
// coroutine goes on to its co_return; otherwise the exception leaves through the awaited task,
// where the flow under test meets it.
void raise(BackendAnswer answer)
{
    if (answer == BackendAnswer::closed) {
        throw ShipsCashClosedException();
    }
    if (answer == BackendAnswer::failure) {
        throw AppError(QStringLiteral("connection lost"));
    }
}

// What the backend is asked and answers, as the test scripts it.
struct Script {
    // What the next load returns. Without a value it stands for a cash that cannot be read, so a
    // test can break reading halfway through a flow by resetting it.
    std::optional<ShipsCashData> cashAnswer;
    int cashLoads = 0;
    QList<QList<ShipsCashMovement>> upserts;
    // One entry per upsert: how many movements the screen held when the request arrived, taken
    // before any answer was given.
    QList<int> rowsShownDuringUpsert;
    BackendAnswer upsertAnswer = BackendAnswer::stored;
    QList<ShipsCashMovement> updates;
    QList<QList<ShipsCashMovement>> replacements;
    BackendAnswer replaceAnswer = BackendAnswer::stored;
    QList<QStringList> deletions;
    QStringList openedNames;
    QStringList loadedBuckets;
    // The split editor's answer, and what changes in the stored cash while it is open.
    std::optional<QList<ShareSpec>> splitAnswer;
    std::function<void()> whileSplitOpen;
    // Set by open(). scriptedUpsert() dereferences it, so no booking may be added before a screen
    // was opened for this script.
    ShipsCashScreen *screen = nullptr;
};

// Copies cashAnswer at the time of the call, so a change a test makes to it is seen by the next
// load and not by the screen before that.
QCoro::Task<std::optional<ShipsCashData>> scriptedLoad(Script *script)
{
    ++script->cashLoads;
    co_return std::optional<ShipsCashData>(script->cashAnswer);
}

QCoro::Task<std::optional<QList<ShipsCashPendingPayment>>> noPending()
{
    co_return std::optional<QList<ShipsCashPendingPayment>>(QList<ShipsCashPendingPayment>());
}

template <typename T>
QCoro::Task<BroadcastStream<T>> streamOf(BroadcastController<T> *controller)
{
    co_return BroadcastStream<T>(controller);
}

// Records the request and the screen's rows first and only then suspends, so both are kept even
// when the answer is an exception. The parameters are taken by value because the coroutine still
// needs them after the sleep.
QCoro::Task<QList<ShipsCashMovement>> scriptedUpsert(Script *script, QList<ShipsCashMovement> movements)
{
    script->upserts.append(movements);
    script->rowsShownDuringUpsert.append(int(script->screen->cash().movements.size()));
    // Gives control back to the event loop, so the flow really has to wait for its answer instead
    // of getting it within the call.
    co_await QCoro::sleepFor(5ms);
    raise(script->upsertAnswer);
    co_return QList<ShipsCashMovement>(movements);
}

// Records the movement as it was sent, then returns it with a newer time stamp than the one
// expense() sets. It leaves cashAnswer alone, so a later load still returns the booking as it was
// before the edit.
QCoro::Task<ShipsCashMovement> scriptedUpdate(Script *script, ShipsCashMovement movement)
{
    script->updates.append(movement);
    movement.updatedAtText = QStringLiteral("2030-01-01T00:00:00+00:00");
    co_return ShipsCashMovement(movement);
}

// Works like scriptedUpsert(): the lines are recorded before the wait, so a refused replacement
// still counts as one request.
QCoro::Task<QList<ShipsCashMovement>> scriptedReplace(Script *script, QList<ShipsCashMovement> lines)
{
    script->replacements.append(lines);
    co_await QCoro::sleepFor(5ms);
    raise(script->replaceAnswer);
    co_return QList<ShipsCashMovement>(lines);
}

QCoro::Task<> scriptedDelete(Script *script, QStringList ids)
{
    script->deletions.append(ids);
    co_return;
}

QCoro::Task<QByteArray> scriptedDocument(Script *script, QString bucket)
{
    script->loadedBuckets.append(bucket);
    co_return QByteArray("%PDF-1.4");
}

QCoro::Task<> scriptedOpen(Script *script, QString name)
{
    script->openedNames.append(name);
    co_return;
}

// Plays the split editor. The callback runs before the answer is returned, so whatever it changes
// in the stored cash happens after the flow opened the editor and before the flow goes on.
QCoro::Task<std::optional<QList<ShareSpec>>> scriptedSplit(Script *script)
{
    if (script->whileSplitOpen) {
        script->whileSplitOpen();
    }
    co_return std::optional<QList<ShareSpec>>(script->splitAnswer);
}

// Starts from a filled user so that only the id and the name, which the tests compare, have to be
// given.
CrewData member(const char *userId, const char *name)
{
    UserData user = UserData::filled();
    user.id = QString::fromLatin1(userId);
    return CrewData::create(user, QString::fromLatin1(name), CruisesBoardRole::guest, false);
}

// A booking from the payer to the ship's cash, dated the given number of minutes back. The
// shipsCashParty constant serves as both the id and the name of the receiving side; tests that
// need a payment between two members overwrite both afterwards.
ShipsCashMovement expense(const char *id, const CrewData &payer, double amount, int minutesAgo)
{
    const QString cash = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
    ShipsCashMovement movement = ShipsCashMovement::share(QStringLiteral("Diesel"),
                                                          {},
                                                          {},
                                                          payer.userId,
                                                          payer.name,
                                                          amount,
                                                          cash,
                                                          cash,
                                                          kCashId,
                                                          QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
    movement.id = QString::fromLatin1(id);
    // A fixed stamp, older than the one scriptedUpdate() returns. The edit test hands the
    // booking's expectedUpdatedAt() to the flow.
    movement.updatedAtText = QStringLiteral("2025-05-01T10:00:00+00:00");
    return movement;
}

QStringList idsOf(const QList<ShipsCashMovement> &movements)
{
    QStringList ids;
    for (const ShipsCashMovement &movement : movements) {
        ids << movement.id;
    }
    return ids;
}

class BookingFlows : public test::AppFixture
{
protected:
    // Signs Bo in and replaces each booking service the flows use here with its scripted
    // counterpart. The base fixture has to be set up first, and the services have to be saved
    // before the first one is overwritten.
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.user = UserData::filled();
        // Bo is the signed-in user, which is why an expense added without naming a payer is
        // expected to come from him.
        state.user.id = bo.userId;
        state.user.name = bo.name;
        resetGlobalCruiseStateForTests();
        script = std::make_unique<Script>();
        savedServices = shipsCashBookingServices();
        ShipsCashBookingServices &services = shipsCashBookingServices();
        // The services keep this plain pointer. Tests that loop over cases reset the script by
        // assigning to the object, which keeps its address; replacing the unique_ptr's object
        // instead would leave all the lambdas with a dangling pointer.
        Script *s = script.get();
        services.upsert = [s](QList<ShipsCashMovement> movements, QString) {
            return scriptedUpsert(s, std::move(movements));
        };
        services.updateChecked = [s](QString, ShipsCashMovement movement, QString) {
            return scriptedUpdate(s, std::move(movement));
        };
        services.replaceShareLines = [s](QString, QList<ShipsCashMovement> lines, QString) {
            return scriptedReplace(s, std::move(lines));
        };
        services.deleteByIds = [s](QPointer<QWidget>, QStringList ids, bool) {
            return scriptedDelete(s, std::move(ids));
        };
        services.loadDocument = [s](QPointer<QWidget>, QString, QString bucket) {
            return scriptedDocument(s, std::move(bucket));
        };
        services.openBytes = [s](QByteArray, QString name) {
            return scriptedOpen(s, std::move(name));
        };
        services.openSplitDialog = [s](QWidget *, QList<CrewData>, QString, QList<ShareSpec>, double) {
            return scriptedSplit(s);
        };
        root = test::showRoot(QSize(900, 1100));
    }

    // Undoes SetUp() in an order that matters: the root is closed while the scripted services are
    // still installed, and only then are the saved ones put back, since they are shared by the
    // whole process.
    void TearDown() override
    {
        test::closeRoot(root);
        shipsCashBookingServices() = savedServices;
        resetGlobalCruiseStateForTests();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Shows a screen whose cash holds the given movements and makes the script's stored cash an
    // identical copy. From then on the two change separately: flows change the screen, tests
    // change cashAnswer.
    ShipsCashScreen *open(const QList<ShipsCashMovement> &movements)
    {
        CruisesData cruise = CruisesData::newDefault();
        cruise.crew = {ana, bo, cy};
        cruise.shipsCash.id = kCashId;
        cruise.shipsCash.movements = movements;
        cruise.shipsCash.recomputeSaldo();
        script->cashAnswer = cruise.shipsCash;
        ShipsCashScreenServices services;
        Script *s = script.get();
        services.loadCash = [s](QPointer<QWidget>, QString, bool) {
            return scriptedLoad(s);
        };
        services.loadPendingPayments = [](QString) {
            return noPending();
        };
        // The streams hand out pointers to the fixture's own controllers, so those have to outlive
        // the screen.
        services.cruisesStream = [this] {
            return streamOf(&cruises);
        };
        services.shipsCashStream = [this] {
            return streamOf(&cashChanges);
        };
        auto *screen = new ShipsCashScreen(cruise, services);
        // Replaces the whole stack, so in a test with several cases the screen of the previous
        // case does not stay underneath.
        root->navigator()->replaceAll(new LoaderOverlayHost(screen));
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->isVisible();
            },
            test::scaledMs()));
        script->screen = screen;
        return screen;
    }

    // The input as the booking form would hand it over, with the amount still as text. It names no
    // payer, and without a second argument it has no split.
    static ShipsCashMovementValues values(const QString &amount, std::optional<QList<ShareSpec>> split = {})
    {
        ShipsCashMovementValues input;
        input.movementDate = QDateTime::currentDateTime();
        input.amountText = amount;
        input.description = QStringLiteral("Groceries");
        input.split = std::move(split);
        return input;
    }

    // Equal shares for the three crew members, left unrounded: 90 gives 30 each, while 12.5 gives
    // 4.1666… each.
    QList<ShareSpec> threeWays(double amount) const
    {
        const double third = amount / 3.0;
        return {{ana.userId, ana.name, third}, {bo.userId, bo.name, third}, {cy.userId, cy.name, third}};
    }

    // Waits for the dialog titled `title` and closes it as the user does.
    static bool closeDialogTitled(const QString &title)
    {
        AppDialog *dialog = test::waitForDialogTitled(title, test::scaled(5s));
        // No dialog within the time limit. The false result lets the calling test stop with its
        // own ASSERT_TRUE.
        if (dialog == nullptr) {
            return false;
        }
        test::pressClose(dialog);
        return true;
    }

    const CrewData ana = member("user-ana", "Ana");
    const CrewData bo = member("user-bo", "Bo");
    const CrewData cy = member("user-cy", "Cy");
    std::unique_ptr<Script> script;
    ShipsCashBookingServices savedServices;
    BroadcastController<CruisesChange> cruises;
    BroadcastController<ShipsCashChange> cashChanges;
    // Declared last and so destroyed first, before the controllers and the script that its screen
    // was given pointers to.
    std::unique_ptr<MainApp> root;
};

// Both kinds of refusal have to lead to the same rollback; only the title of the dialog differs.
// The rows are counted at two moments, during the request and after it.
TEST_F(BookingFlows, AnExpenseWithItsSplitIsOneRequestAndARefusalTakesAllOfItBack)
{
    const struct {
        const char *name;
        BackendAnswer answer;
        const char *dialog;
    } cases[] = {
        {"closed meanwhile", BackendAnswer::closed, "Ships cash closed"},
        {"connection lost", BackendAnswer::failure, "Save failed"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        *script = Script();
        ShipsCashScreen *screen = open({expense("old", ana, 30.0, 60)});
        script->upsertAnswer = c.answer;
        bool done = false;
        // The lambda captures nothing and gets all it needs as parameters. Parameters are copied
        // into the coroutine's frame, whereas the lambda object is a temporary that is gone after
        // this statement, so captures would dangle once the flow suspends.
        startDetached([](ShipsCashScreen *screen, ShipsCashMovementValues input, bool *done) -> QCoro::Task<> {
            auto flow = shipsCashMovementAdd(screen, std::move(input));
            co_await std::move(flow);
            *done = true;
        }(screen, values(QStringLiteral("12,50"), threeWays(12.5)), &done));
        ASSERT_TRUE(closeDialogTitled(QString::fromLatin1(c.dialog)));
        // The flag is set after the awaited flow has returned, so the checks below see the final
        // state and not one from the middle of the rollback.
        ASSERT_TRUE(QTest::qWaitFor(
            [&done] {
                return done;
            },
            test::scaledMs(5s)));

        // One request with the expense and its three lines, all four shown while it ran.
        ASSERT_EQ(script->upserts.size(), 1);
        const QList<ShipsCashMovement> &sent = script->upserts.first();
        ASSERT_EQ(sent.size(), 4);
        // The expense leads the list and its lines follow. The typed "12,50" has to arrive as
        // 12.5, so the comma is read as a decimal sign although the texts are English.
        EXPECT_DOUBLE_EQ(sent.first().amount, 12.5);
        EXPECT_EQ(sent.first().toUserId, QStringLiteral("shipsCash"));
        EXPECT_EQ(sent.first().toUserName, QStringLiteral("shipsCash"));
        EXPECT_EQ(sent.first().fromUserId, bo.userId);
        // The stored booking "old" plus the expense and its three lines make five.
        EXPECT_EQ(script->rowsShownDuringUpsert.first(), 5);
        // Afterwards only the stored booking is left, and the cash was read again.
        EXPECT_EQ(idsOf(screen->cash().movements), QStringList{QStringLiteral("old")});
        EXPECT_GE(script->cashLoads, 1);
        EXPECT_FALSE(screen->busy());
    }
}

// The edit goes out in two steps, first the booking and then its split. In the second case the
// first step succeeds and the second fails, which must not be reported as an updated entry.
TEST_F(BookingFlows, AnEditReportsEntryUpdatedOnlyWhenTheChosenSplitIsStoredToo)
{
    const struct {
        const char *name;
        BackendAnswer replaceAnswer;
        bool updated;
    } cases[] = {
        {"split stored", BackendAnswer::stored, true},
        {"split refused by a failure", BackendAnswer::failure, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        *script = Script();
        const ShipsCashMovement booking = expense("b1", bo, 30.0, 60);
        ShipsCashScreen *screen = open({booking});
        // The first case ends with "Entry updated" on show. It is taken away here so that a notice
        // found later can only come from the case being run.
        SnackBar::hideCurrent(screen);
        script->replaceAnswer = c.replaceAnswer;
        bool done = false;
        startDetached([](ShipsCashScreen *screen, ShipsCashMovement booking, ShipsCashMovementValues input, bool *done)
                          -> QCoro::Task<> {
            auto flow = shipsCashMovementEdit(screen, booking, booking.expectedUpdatedAt(), std::move(input));
            co_await std::move(flow);
            *done = true;
        }(screen, booking, values(QStringLiteral("45"), threeWays(45.0)), &done));
        // Only the refused split brings up a dialog; waiting for one in the other case would run
        // into the time limit.
        if (!c.updated) {
            ASSERT_TRUE(closeDialogTitled(QStringLiteral("Save failed")));
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&done] {
                return done;
            },
            test::scaledMs(5s)));

        ASSERT_EQ(script->updates.size(), 1);
        EXPECT_DOUBLE_EQ(script->updates.first().amount, 45.0);
        // The split follows the stored edit, in one request.
        ASSERT_EQ(script->replacements.size(), 1);
        EXPECT_EQ(script->replacements.first().size(), 3);
        const SnackBar *notice = SnackBar::current(screen);
        // No notice at all and a notice with another text both count as not updated, so the null
        // check has to come before the text is read.
        EXPECT_EQ(notice != nullptr && notice->text() == QStringLiteral("Entry updated"), c.updated);
        // A failed split is shown as stored: the lines go, and the cash is read again.
        EXPECT_EQ(screen->cash().movements.size(), c.updated ? 4 : 1);
        // Compares two truth values, so it also demands that a stored split causes no load. That
        // works only because opening the screen does not load the cash by itself. On a failure the
        // reload returns the one original booking, which gives the single row expected above.
        EXPECT_EQ(script->cashLoads >= 1, !c.updated);
    }
}

// Directories and leading ".." steps are dropped from the stored path and the file name is kept
// with its extension. All cases share one screen and one script, hence the look at the last
// recorded name.
TEST_F(BookingFlows, AReceiptOpensUnderTheLastSegmentOfItsPath)
{
    ShipsCashScreen *screen = open({});

    const struct {
        const char *path;
        const char *name;
    } cases[] = {
        {"public/0b7c.pdf", "0b7c.pdf"},
        {"../../run.desktop", "run.desktop"},
        {"public/a/b/receipt.png", "receipt.png"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        ShipsCashMovement booking = expense("r1", bo, 10.0, 5);
        booking.documentPath = QString::fromLatin1(c.path);
        test::runTask(shipsCashMovementDocumentOpen(screen, booking));
        ASSERT_FALSE(script->openedNames.isEmpty());
        EXPECT_EQ(script->openedNames.last(), QString::fromLatin1(c.name));
        EXPECT_EQ(script->loadedBuckets.last(), QStringLiteral("shipsCashDocuments"));
    }
}

// The payment is linked to its counter booking by id, and deleting the payment has to find the
// partner through that link. The third booking is there to show that nothing unrelated is deleted
// along with them.
TEST_F(BookingFlows, DeletingASettlementPaymentTakesItsCounterBookingInTheSameRequest)
{
    ShipsCashMovement counter = expense("pay-counter", ana, -20.0, 30);
    counter.toUserId = bo.userId;
    counter.toUserName = bo.name;
    counter.compensationBooking = true;
    // The counter booking carries its own id in this field and the payment carries the same one,
    // so both rows of the pair share one value.
    counter.compensationBookingCounterId = counter.id;
    ShipsCashMovement payment = expense("pay", bo, 20.0, 30);
    payment.toUserId = ana.userId;
    payment.toUserName = ana.name;
    payment.compensationBookingCounterId = counter.id;
    const ShipsCashMovement other = expense("other", bo, 12.0, 10);
    ShipsCashScreen *screen = open({other, payment, counter});

    bool done = false;
    startDetached([](ShipsCashScreen *screen, ShipsCashMovement payment, bool *done) -> QCoro::Task<> {
        auto flow = shipsCashMovementDelete(screen, payment);
        co_await std::move(flow);
        *done = true;
    }(screen, payment, &done));
    // The flow asks before it deletes, so nothing is sent until the confirm button of this dialog
    // is clicked.
    AppDialog *question = test::waitForDialogTitled(QStringLiteral("Delete entry"));
    ASSERT_NE(question, nullptr);
    auto *confirm = question->findChild<QPushButton *>(QStringLiteral("confirmButton"));
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&done] {
            return done;
        },
        test::scaledMs(5s)));

    ASSERT_EQ(script->deletions.size(), 1);
    QStringList ids = script->deletions.first();
    // The order of the ids within the request does not matter, so they are sorted before the
    // comparison.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("pay"), QStringLiteral("pay-counter")}));
}

// The flow has to read the cash again after the editor closes and compare before it stores the
// split. Each case changes the stored cash in a different way while the editor is open.
TEST_F(BookingFlows, ASplitIsStoredOnlyWhenNoBookingChangedWhileTheEditorWasOpen)
{
    enum class Meanwhile { nothing, otherBooks, readFails };

    const struct {
        const char *name;
        Meanwhile meanwhile;
        const char *dialog;
        // Rows on the screen at the end: the booking with three new lines makes 4, the booking
        // with the other member's makes 2, and after a failed read the booking stays alone.
        qsizetype rowsAfter;
    } cases[] = {
        {"nothing changed", Meanwhile::nothing, nullptr, 4},
        {"another member booked meanwhile", Meanwhile::otherBooks, "Data has changed", 2},
        // The list from before the editor is no proof that nothing changed.
        {"the cash cannot be read afterwards", Meanwhile::readFails, "Save failed", 1},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        *script = Script();
        const ShipsCashMovement booking = expense("b1", ana, 90.0, 60);
        ShipsCashScreen *screen = open({booking});
        script->splitAnswer = threeWays(90.0);
        Script *s = script.get();
        const Meanwhile meanwhile = c.meanwhile;
        // Changes only the script's stored cash, not the screen, so the flow can learn of it
        // solely by loading again. Cy is copied into the callback, which therefore does not depend
        // on the fixture.
        script->whileSplitOpen = [s, meanwhile, late = cy] {
            if (meanwhile == Meanwhile::otherBooks) {
                s->cashAnswer->movements.append(expense("new", late, 5.0, 1));
            } else if (meanwhile == Meanwhile::readFails) {
                s->cashAnswer.reset();
            }
        };
        bool done = false;
        startDetached([](ShipsCashScreen *screen, ShipsCashMovement booking, bool *done) -> QCoro::Task<> {
            auto flow = shipsCashMovementSplit(screen, booking);
            co_await std::move(flow);
            *done = true;
        }(screen, booking, &done));
        if (c.dialog != nullptr) {
            ASSERT_TRUE(closeDialogTitled(QString::fromLatin1(c.dialog)));
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&done] {
                return done;
            },
            test::scaledMs(5s)));

        // In the two cases that end with a dialog no replacement may have been sent at all; a
        // request that is refused later would not be enough.
        EXPECT_EQ(script->replacements.size(), c.meanwhile == Meanwhile::nothing ? 1 : 0);
        EXPECT_EQ(screen->cash().movements.size(), c.rowsAfter);
        EXPECT_GE(script->cashLoads, 1);
        EXPECT_FALSE(screen->busy());
    }
}

} // namespace booking_flows_test
} // namespace velmar
