// The crew's cash screen with scripted reads and change streams: the folding of change notices into one
// reload, which notices count, the balance table, the row menus by rights and cash state, share lines,
// pending payments, the busy flag, the receipt button, failed reads and a closed screen.
#include "ships_cash/ships_cash_screen.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/global_cruise_list.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

// Drives a real ShipsCashScreen in a root window against services backed by one Script: a test
// writes the answers, opens the screen, then clicks widgets or pushes notices through the script's
// controllers. What the screen did is read back from the script's counters and recorded arguments,
// from `started` for joined flows, and from the screen's own accessors. The services keep a raw
// pointer to the script, so it has to stay alive as long as a screen or a read can use it. Joins
// and the cruise list are global, so the fixture resets them around each test. Reads and reloads
// are asynchronous: positive checks wait for a condition, negative ones wait past the debounce
// time.
const QString kCashId = QStringLiteral("cash-1");
// A notice carrying these ids concerns the screen under test. Ids such as "cash-2" or "cruise-2"
// in the case tables stand for foreign records that must not cause a read.
const QString kCruiseId = QStringLiteral("cruise-1");

// What the screen reads and hears, as the test scripts it. Outlives every screen of a test.
struct Script {
    // Started in SetUp. Load times are milliseconds on this clock, so a test can compare them with
    // a moment it took itself, as the debounce test does with `last`.
    QElapsedTimer clock;
    // Gets its entry when a read starts, before any hold. The size therefore counts reads begun,
    // not reads finished or applied to the screen.
    QList<qint64> cashLoadTimes;
    // Runs parallel to cashLoadTimes: entry i tells whether read i asked for the loader overlay.
    // The reload button asks for it; change notices and the receipt button do not.
    QList<bool> cashLoadOverlays;
    // While true, a started read stays unanswered, which lets a test look at the screen or close
    // it in the middle of a read.
    bool holdCash = false;
    // Empty stands for a failed read, and that is the default. A test that expects a reload to
    // change or keep a definite state sets the answer before triggering it.
    std::optional<ShipsCashData> cashAnswer;
    int crewLoads = 0;
    std::optional<QList<CrewData>> crewAnswer;
    // Starts as an engaged optional with an empty list, meaning a successful read without
    // payments. nullopt means the read failed, and then the rows already shown must stay.
    std::optional<QList<ShipsCashPendingPayment>> pending = QList<ShipsCashPendingPayment>();
    // The tests push notices in here, and the screen listens through the streams made by streamOf.
    // The listener counts of both controllers show whether a closed screen has let go of them.
    BroadcastController<CruisesChange> cruises;
    BroadcastController<ShipsCashChange> cashChanges;
    // This list and the next two grow together, one entry per opened overview, so the same index
    // describes one call.
    QList<ShipsCashData> overviewCashes;
    QList<std::optional<CrewData>> overviewMembers;
    QList<bool> overviewSkipperRights;
};

// Logs the call before it can wait, then answers with whatever cashAnswer holds when the hold
// ends. An answer changed during the hold is therefore the one delivered.
QCoro::Task<std::optional<ShipsCashData>> scriptedCashLoad(Script *script, bool showLoader)
{
    script->cashLoadTimes.append(script->clock.elapsed());
    script->cashLoadOverlays.append(showLoader);
    while (script->holdCash) {
        // Suspending hands control back to the event loop, where the test's own wait is running. A
        // blocking loop here would keep the test from ever clearing holdCash.
        co_await QCoro::sleepFor(5ms);
    }
    // Copies: a returned lvalue would be moved from, and the next read would answer an emptied record.
    co_return std::optional<ShipsCashData>(script->cashAnswer);
}

QCoro::Task<std::optional<QList<ShipsCashPendingPayment>>> scriptedPending(Script *script)
{
    co_return std::optional<QList<ShipsCashPendingPayment>>(script->pending);
}

QCoro::Task<std::optional<QList<CrewData>>> scriptedCrew(Script *script)
{
    ++script->crewLoads;
    co_return std::optional<QList<CrewData>>(script->crewAnswer);
}

// Wraps the stream in a coroutine because the service hands it over as a task. The stream refers
// to the script's controller by pointer, so the controller has to outlive it.
template <typename T>
QCoro::Task<BroadcastStream<T>> streamOf(BroadcastController<T> *controller)
{
    co_return BroadcastStream<T>(controller);
}

QCoro::Task<> scriptedOverview(Script *script, ShipsCashData cash, std::optional<CrewData> member, bool skipperRights)
{
    script->overviewCashes.append(cash);
    script->overviewMembers.append(member);
    script->overviewSkipperRights.append(skipperRights);
    co_return;
}

// The lambdas are plain functions that pass the pointer on to free coroutines. A coroutine copies
// its parameters into its own frame, so it does not depend on the lambda's capture after the first
// suspension.
ShipsCashScreenServices servicesOf(Script *script)
{
    ShipsCashScreenServices services;
    services.loadCash = [script](QPointer<QWidget>, QString, bool showLoader) {
        return scriptedCashLoad(script, showLoader);
    };
    services.loadPendingPayments = [script](QString) {
        return scriptedPending(script);
    };
    services.loadCrew = [script](QPointer<QWidget>, QString) {
        return scriptedCrew(script);
    };
    services.cruisesStream = [script] {
        return streamOf(&script->cruises);
    };
    services.shipsCashStream = [script] {
        return streamOf(&script->cashChanges);
    };
    // Drops the widget, the crew and the text argument, and reorders the rest: the service passes
    // the skipper flag before the cash, scriptedOverview takes it last.
    services.showSettlementOverview =
        [script](
            QWidget *, QList<CrewData>, bool skipper, ShipsCashData cash, QString, std::optional<CrewData> member) {
            return scriptedOverview(script, std::move(cash), std::move(member), skipper);
        };
    return services;
}

// Starts from filled user data and replaces the id, so crew members differ in id and name. The
// creator flag sets both the board role and the last argument, which keeps the two in agreement.
CrewData member(const char *userId, const char *name, bool creator = false)
{
    UserData user = UserData::filled();
    user.id = QString::fromLatin1(userId);
    return CrewData::create(
        user, QString::fromLatin1(name), creator ? CruisesBoardRole::cruisesCreator : CruisesBoardRole::guest, creator);
}

// A booking `minutesAgo` minutes old, paid by `payer` into the cash.
ShipsCashMovement booking(const char *id, const CrewData &payer, double amount, int minutesAgo)
{
    ShipsCashMovement movement;
    movement.id = QString::fromLatin1(id);
    movement.shipsCashId = kCashId;
    // A larger minutesAgo means an older booking. The screen lists the newest first, so bookings
    // made with 1, 2, 3 appear in that order whatever their order in the movements.
    movement.movementDate = {QDateTime::currentDateTime().addSecs(-60 * qint64(minutesAgo)), 0};
    movement.amount = amount;
    movement.fromUserId = payer.userId;
    movement.fromUserName = payer.name;
    // The cash itself as receiver is what makes this a plain booking. settlement() overwrites the
    // receiver with a crew member, and shareLine() with the person who bears the share.
    movement.toUserId = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
    movement.toUserName = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
    movement.description = QStringLiteral("Diesel");
    return movement;
}

// Builds one line of a split booking as a copy of it, so payer, date and description match. The
// amount is zero and the share is held in shareAmount. A share of 0.0 on all lines stands for
// equal parts: three such lines under a booking of 30.00 are shown as 10.00 each.
ShipsCashMovement shareLine(const char *id, const ShipsCashMovement &of, const CrewData &person, double share)
{
    ShipsCashMovement line = of;
    line.id = QString::fromLatin1(id);
    line.amount = 0.0;
    line.toUserId = person.userId;
    line.toUserName = person.name;
    line.isManualSpec = true;
    line.shareAmount = share;
    // The link to the split booking. The expanded share lines are found under the booking with
    // this id, so it must be the id of a booking in the same list.
    line.compensationBookingCounterId = of.id;
    // The copy would otherwise carry the receipt of the booking along with it.
    line.documentPath.clear();
    return line;
}

// A settlement payment of `debtor` to `creditor` with its counter booking, an hour old.
QList<ShipsCashMovement> settlement(const char *id, const CrewData &debtor, const CrewData &creditor, double amount)
{
    // The counter booking runs the other way with the negative amount. settlement("pay", bo, ana,
    // 5.0) gives "pay-counter" with -5.00 from Ana to Bo and "pay" with 5.00 from Bo to Ana; of
    // the two, the list shows just "pay" as a row.
    ShipsCashMovement counter = booking("", creditor, -amount, 60);
    counter.id = QString::fromLatin1(id) + QStringLiteral("-counter");
    counter.toUserId = debtor.userId;
    counter.toUserName = debtor.name;
    counter.compensationBooking = true;
    // The counter booking refers to itself and the payment below refers to it as well, so both
    // halves share one counter id. The id therefore has to be set before this line.
    counter.compensationBookingCounterId = counter.id;
    ShipsCashMovement payment = booking(id, debtor, amount, 60);
    payment.toUserId = creditor.userId;
    payment.toUserName = creditor.name;
    payment.compensationBookingCounterId = counter.id;
    return {counter, payment};
}

// Writes entries such as "split:plain", so one comparison checks both which flow ran and which row
// it was given. It finishes at once, so to the screen the flow ends right after it began.
QCoro::Task<> recordRow(QStringList *log, QString what, ShipsCashMovement movement)
{
    log->append(what + QLatin1Char(':') + movement.id);
    co_return;
}

QCoro::Task<> recordScreen(QStringList *log, QString what)
{
    log->append(what);
    co_return;
}

QCoro::Task<> recordPending(QStringList *log, QString what, ShipsCashPendingPayment payment)
{
    log->append(what + QLatin1Char(':') + payment.id);
    co_return;
}

// Fixture with a signed-in user who is Bo, an ordinary crew member; Ana is the creator of the
// cruise. Expectations about own and other people's bookings rest on this.
class CashScreen : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // A process-wide switch, turned back on in TearDown. Without animations, replacing a
        // screen does not leave the old one on show for the length of a transition.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        // The tests compare labels and dialog texts literally in English, so the texts must be
        // filled before a screen is built.
        state.texts.fill(AppLanguages::en);
        state.user = UserData::filled();
        // The same id as `bo`. It decides who may edit a booking, who confirms or withdraws a
        // pending payment and whose settlement is opened.
        state.user.id = QStringLiteral("user-bo");
        resetGlobalCruiseStateForTests();
        // No flow is joined at the start, so a test that expects flow buttons or menu entries
        // calls joinAllFlows() before it opens the screen.
        shipsCashScreenJoins() = ShipsCashScreenJoins();
        script = std::make_unique<Script>();
        script->clock.start();
        root = test::showRoot(QSize(900, 1100));
    }

    void TearDown() override
    {
        // Comes first because a closing screen writes its cash back into the global cruise list.
        // Resetting the list before that would let the screen touch it again after the reset.
        test::closeRoot(root);
        shipsCashScreenJoins() = ShipsCashScreenJoins();
        resetGlobalCruiseStateForTests();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Every later flow joined, each recording what it was started for.
    void joinAllFlows()
    {
        ShipsCashScreenJoins &joins = shipsCashScreenJoins();
        // The joins are global but write into this fixture's list, so they must not stay in place
        // after the test. TearDown replaces them with empty ones.
        QStringList *log = &started;
        const auto row = [log](const char *what) {
            // The name is copied into a QString held by the inner lambda, and the log pointer is
            // captured by value, so the returned function needs nothing from the `row` helper once
            // it has returned.
            return [log, what = QString::fromLatin1(what)](ShipsCashScreen *, ShipsCashMovement movement) {
                return recordRow(log, what, std::move(movement));
            };
        };
        joins.openDocument = row("document");
        joins.editBooking = row("edit");
        joins.attachDocument = row("documentAttach");
        joins.deleteBooking = row("delete");
        joins.removeCompensation = row("removeCompensation");
        joins.split = row("split");
        joins.addBooking = [log](ShipsCashScreen *) {
            return recordScreen(log, QStringLiteral("add"));
        };
        joins.compensationOverview = [log](ShipsCashScreen *) {
            return recordScreen(log, QStringLiteral("compensation"));
        };
        joins.confirmPendingPayment = [log](ShipsCashScreen *, ShipsCashPendingPayment payment) {
            return recordPending(log, QStringLiteral("confirm"), std::move(payment));
        };
        joins.withdrawPendingPayment = [log](ShipsCashScreen *, ShipsCashPendingPayment payment) {
            return recordPending(log, QStringLiteral("withdraw"), std::move(payment));
        };
    }

    // Builds a cruise without skipper rights on an open cash. Tests that need rights, a closed
    // cash or another currency change the returned value before opening the screen.
    static CruisesData cruiseWith(const QList<CrewData> &crew, const QList<ShipsCashMovement> &movements)
    {
        CruisesData cruise = CruisesData::newDefault();
        cruise.id = kCruiseId;
        cruise.crew = crew;
        cruise.hasSkipperRights = false;
        cruise.shipsCash.id = kCashId;
        cruise.shipsCash.movements = movements;
        // Follows the assignment of the movements, because the stored totals have to match the
        // movements the screen is given.
        cruise.shipsCash.recomputeSaldo();
        return cruise;
    }

    // Shows the screen in place of whatever the root shows.
    ShipsCashScreen *open(const CruisesData &cruise)
    {
        auto *screen = new ShipsCashScreen(cruise, servicesOf(script.get()));
        // Replacing the root's content destroys the screen that was there, so a pointer from an
        // earlier open() must not be used after the next one. Loops over cases fetch a new pointer
        // each time.
        root->navigator()->replaceAll(new LoaderOverlayHost(screen));
        // EXPECT instead of ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns a pointer.
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->isVisible();
            },
            test::scaledMs()));
        // One more turn of the event loop, so that work queued while the screen was starting can
        // run before the test acts on it.
        QTest::qWait(1);
        return screen;
    }

    // Returns as soon as the wanted number of reads has begun. A test that needs the result on
    // screen waits further, for example until reloading() is false. Callers take the size
    // beforehand and ask for one more, so earlier reads do not count.
    bool waitForCashLoads(qsizetype count) const
    {
        return QTest::qWaitFor(
            [this, count] {
                return script->cashLoadTimes.size() >= count;
            },
            test::scaledMs(3s));
    }

    // Keeps the order of the model. Share lines are given by their visible sentence, bookings by
    // their id, which is easier to compare than their formatted cells.
    static QStringList shownRowTexts(const ShipsCashScreen *screen, ShipsCashMovementModel::Kind kind)
    {
        QStringList texts;
        for (const ShipsCashMovementModel::Row &row : screen->movementModel()->rows()) {
            if (row.kind == kind) {
                texts << (kind == ShipsCashMovementModel::Kind::shareLine ? row.shareText : row.movementId);
            }
        }
        return texts;
    }

    // Joins the three cells of a row with a bar, as in "Bo|€ 20.00|€ -20.00", so one list
    // comparison covers name, share, balance and the order of the crew.
    static QStringList balanceTexts(const ShipsCashScreen *screen)
    {
        QStringList texts;
        for (const ShipsCashScreen::BalanceCells &cells : screen->balanceCells()) {
            texts << cells.name->text() + QLatin1Char('|') + cells.share->text() + QLatin1Char('|')
                         + cells.balance->text();
        }
        return texts;
    }

    const CrewData ana = member("user-ana", "Ana", true);
    const CrewData bo = member("user-bo", "Bo");
    const CrewData cy = member("user-cy", "Cy");
    // Declared before root, so it is destroyed after it: members go in reverse order, and a screen
    // still held by the root never outlives the script it points into.
    std::unique_ptr<Script> script;
    QStringList started;
    std::unique_ptr<MainApp> root;
};

TEST_F(CashScreen, ChangeNoticesOfThisCashAreFoldedIntoOneReloadHalfASecondAfterTheLast)
{
    ShipsCashScreen *screen = open(cruiseWith({ana, bo}, {booking("m1", ana, 30.0, 10)}));
    // The reload answers with the cash as shown, so "m1" stays in the list. The later deletion
    // case needs it there to be recognised.
    script->cashAnswer = screen->cruise().shipsCash;

    // A burst: three notices within 200 ms make one reload, 500 ms after the last.
    script->cashChanges.add({ShipsCashChangeEvent::insert, kCashId, QString()});
    // Not scaled, unlike the other waits: the gaps have to stay below the debounce time, or the
    // burst would fall apart into several reloads.
    QTest::qWait(100);
    script->cashChanges.add({ShipsCashChangeEvent::update, kCashId, QString()});
    QTest::qWait(100);
    // Taken before the last notice goes out, so the measured gap can be a little longer than the
    // real delay but not shorter, and the lower bound below holds.
    const qint64 last = script->clock.elapsed();
    // A deletion notice carries no cash id, just the id of the booking. The screen can tell that
    // it is concerned only because "m1" is among its bookings.
    script->cashChanges.add({ShipsCashChangeEvent::delete_, QString(), QStringLiteral("m1")});
    ASSERT_TRUE(waitForCashLoads(1));
    EXPECT_GE(script->cashLoadTimes.first() - last, ShipsCashScreen::kReloadDebounceMs);
    EXPECT_FALSE(script->cashLoadOverlays.first());
    // Longer than the debounce time, so a second reload left over from the first two notices would
    // have started by now.
    QTest::qWait(int(test::scaled(700ms).count()));
    EXPECT_EQ(script->cashLoadTimes.size(), 1);

    const struct {
        const char *what;
        ShipsCashChange change;
        bool reloads;
    } cases[] = {
        {"a booking of this cash added", {ShipsCashChangeEvent::insert, kCashId, QString()}, true},
        {"a booking of this cash changed", {ShipsCashChangeEvent::update, kCashId, QString()}, true},
        {"a shown booking deleted", {ShipsCashChangeEvent::delete_, QString(), QStringLiteral("m1")}, true},
        {"a booking of another cash added", {ShipsCashChangeEvent::insert, QStringLiteral("cash-2"), QString()}, false},
        {"a booking of another cash deleted",
         {ShipsCashChangeEvent::delete_, QString(), QStringLiteral("elsewhere")},
         false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype before = script->cashLoadTimes.size();
        script->cashChanges.add(c.change);
        if (c.reloads) {
            EXPECT_TRUE(waitForCashLoads(before + 1));
        } else {
            // Nothing can be waited for when no reload is expected. The pause exceeds the debounce
            // time, so a wrongly accepted notice would show up as a further read.
            QTest::qWait(int(test::scaled(900ms).count()));
            EXPECT_EQ(script->cashLoadTimes.size(), before);
        }
    }
}

TEST_F(CashScreen, OnlyAnUpdateOfItsOwnCruiseReloadsTheCrewAndOnlyOnACrewMembersDevice)
{
    const CrewData dan = member("user-dan", "Dan");

    const struct {
        const char *what;
        CruisesChangeEvent event;
        const char *cruiseId;
        // Expressed through the global cruise list: the listed copy of the cruise has skipper
        // rights while the one given to the screen has none. On such a device the notice must lead
        // to no read of crew or cash.
        bool skipperDevice;
        bool crewReads;
        QStringList shownCrew;
    } cases[] = {
        {"an update of this cruise", CruisesChangeEvent::update, "cruise-1", false, true, {"Ana", "Bo", "Dan"}},
        {"an update of another cruise", CruisesChangeEvent::update, "cruise-2", false, false, {"Ana", "Bo"}},
        {"a new cruise row", CruisesChangeEvent::insert, "cruise-1", false, false, {"Ana", "Bo"}},
        {"on a skipper's device", CruisesChangeEvent::update, "cruise-1", true, false, {"Ana", "Bo"}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CruisesData cruise = cruiseWith({ana, bo}, {booking("m1", ana, 30.0, 10)});
        resetGlobalCruiseStateForTests();
        if (c.skipperDevice) {
            CruisesData listed = cruise;
            listed.hasSkipperRights = true;
            globalCruiseList().append(listed);
        }
        ShipsCashScreen *screen = open(cruise);
        // Dan is in the answer but neither in the opened cruise nor in the notice, so his name in
        // the table can come only from the crew read.
        script->crewAnswer = QList<CrewData>{ana, bo, dan};
        script->cashAnswer = screen->cruise().shipsCash;
        const int crewBefore = script->crewLoads;
        const qsizetype loadsBefore = script->cashLoadTimes.size();
        script->cruises.add(
            {c.event, QString::fromLatin1(c.cruiseId), QStringLiteral("user-ana,user-bo"), QStringLiteral("user-ana")});
        if (c.crewReads) {
            // An accepted cruise notice reads the crew and then the cash, so the start of the cash
            // read also shows that the crew read has been made.
            ASSERT_TRUE(waitForCashLoads(loadsBefore + 1));
        } else {
            QTest::qWait(int(test::scaled(900ms).count()));
            EXPECT_EQ(script->cashLoadTimes.size(), loadsBefore);
        }
        EXPECT_EQ(script->crewLoads - crewBefore, c.crewReads ? 1 : 0);
        QStringList names;
        for (const QString &line : balanceTexts(screen)) {
            names << line.section(QLatin1Char('|'), 0, 0);
        }
        EXPECT_EQ(names, c.shownCrew);
    }
}

TEST_F(CashScreen, AFailedReadOfTheCashOrTheCrewChangesNothingOnScreen)
{
    const QList<ShipsCashMovement> movements{booking("m1", ana, 30.0, 10), booking("m2", bo, 12.0, 20)};
    ShipsCashData otherCash = ShipsCashData::newDefault();
    otherCash.movements = {booking("x1", bo, 99.0, 1)};
    ShipsCashData updated;
    // The id decides whether an answer is accepted. This record carries the id of the shown cash,
    // while otherCash keeps the one from newDefault() and must be ignored even though it was read
    // successfully.
    updated.id = kCashId;
    updated.movements = {booking("m1", ana, 30.0, 10)};

    const struct {
        const char *what;
        std::optional<ShipsCashData> answer;
        QStringList rows;
    } cases[] = {
        {"the read failed", std::nullopt, {"m1", "m2"}},
        {"a record of another cash", otherCash, {"m1", "m2"}},
        {"the cash as stored", updated, {"m1"}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ShipsCashScreen *screen = open(cruiseWith({ana, bo}, movements));
        const QStringList balances = balanceTexts(screen);
        script->cashAnswer = c.answer;
        const qsizetype before = script->cashLoadTimes.size();
        screen->reloadButton()->click();
        ASSERT_TRUE(waitForCashLoads(before + 1));
        EXPECT_TRUE(script->cashLoadOverlays.last());
        // The wait above sees just the start of the read. The rows may be compared once the screen
        // has dealt with the answer.
        ASSERT_TRUE(QTest::qWaitFor(
            [screen] {
                return !screen->reloading();
            },
            test::scaledMs()));
        EXPECT_EQ(shownRowTexts(screen, ShipsCashMovementModel::Kind::booking), c.rows);
        // Where the rows stay, the balances must stay too. In the last case Bo's booking of 12.00
        // disappears, so the half shares fall from 21.00 to 15.00 and the old texts no longer
        // apply.
        if (c.rows.size() == movements.size()) {
            EXPECT_EQ(balanceTexts(screen), balances);
        }
    }

    // A crew that could not be read leaves the crew shown; the cash is still read again.
    ShipsCashScreen *screen = open(cruiseWith({ana, bo}, movements));
    script->crewAnswer = std::nullopt;
    script->cashAnswer = std::nullopt;
    const qsizetype before = script->cashLoadTimes.size();
    script->cruises.add(
        {CruisesChangeEvent::update, kCruiseId, QStringLiteral("user-ana,user-bo"), QStringLiteral("user-ana")});
    ASSERT_TRUE(waitForCashLoads(before + 1));
    EXPECT_EQ(balanceTexts(screen).size(), 2);
    EXPECT_EQ(screen->cruise().crew.size(), 2);
}

TEST_F(CashScreen, BalancesShowWholeCentsAndTheirSignInColour)
{
    // Expected colours come from the theme where it has a valid one and from the fixed fallback
    // otherwise, so the test does not depend on a loaded theme.
    const QColor normal =
        AppState::instance().colors.text.isValid() ? AppState::instance().colors.text : QColor(Qt::black);
    const QColor green =
        AppState::instance().colors.success.isValid() ? AppState::instance().colors.success : QColor(0xFF4CAF50);
    const QColor red =
        AppState::instance().colors.error.isValid() ? AppState::instance().colors.error : QColor(0xFFF44336);

    // Ana pays for both; each bears half.
    const struct {
        // The colour follows the rounded balance, not the raw one. Of 0.008 each bears 0.004 and
        // the balances of plus and minus 0.004 round to 0.00, so both are neutral and Bo's has no
        // minus sign. Of 0.012 each bears 0.006, which rounds to one cent: green for Ana, red for
        // Bo.
        double paid;
        QStringList texts;
        QColor anaColour;
        QColor boColour;
    } cases[] = {
        {0.008, {"Ana|€ 0.00|€ 0.00", "Bo|€ 0.00|€ 0.00"}, normal, normal},
        {0.012, {"Ana|€ 0.01|€ 0.01", "Bo|€ 0.01|€ -0.01"}, green, red},
        {40.0, {"Ana|€ 20.00|€ 20.00", "Bo|€ 20.00|€ -20.00"}, green, red},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.paid);
        ShipsCashScreen *screen = open(cruiseWith({ana, bo}, {booking("m1", ana, c.paid, 5)}));
        EXPECT_EQ(balanceTexts(screen), c.texts);
        ASSERT_EQ(screen->balanceCells().size(), 2);
        EXPECT_EQ(screen->balanceCells().at(0).balance->property("textColor").value<QColor>(), c.anaColour);
        EXPECT_EQ(screen->balanceCells().at(1).balance->property("textColor").value<QColor>(), c.boColour);
    }

    // No crew, no rows.
    ShipsCashScreen *empty = open(cruiseWith({}, {}));
    EXPECT_TRUE(empty->balanceCells().isEmpty());
    EXPECT_FALSE(empty->movementList()->isVisible());
}

TEST_F(CashScreen, RowMenusOfferWhatTheUserMayDoAndNothingWithoutAFlow)
{
    // The ages of 1 to 5 minutes, and 60 for the settlement, fix the order of rows expected below.
    // The bookings cover a plain, a split and a locked one of Ana's and a plain and a split one of
    // Bo's.
    ShipsCashMovement anaPlain = booking("ana-plain", ana, 30.0, 1);
    anaPlain.documentPath = QStringLiteral("cash-1/receipt.jpg");
    ShipsCashMovement anaSplit = booking("ana-split", ana, 20.0, 2);
    anaSplit.documentPath = QStringLiteral("cash-1/split.jpg");
    ShipsCashMovement anaLocked = booking("ana-locked", ana, 15.0, 3);
    anaLocked.compensationLockedAt = PreciseDateTime{QDateTime::currentDateTime(), 0};
    const ShipsCashMovement boPlain = booking("bo-plain", bo, 8.0, 4);
    const ShipsCashMovement boSplit = booking("bo-split", bo, 9.0, 5);
    QList<ShipsCashMovement> movements{anaPlain,
                                       anaSplit,
                                       shareLine("ana-split-1", anaSplit, bo, 20.0),
                                       anaLocked,
                                       boPlain,
                                       boSplit,
                                       shareLine("bo-split-1", boSplit, ana, 9.0)};
    movements << settlement("pay", bo, ana, 5.0);

    const struct {
        const char *what;
        bool closed;
        bool skipper;
        bool joined;
        // Lists the complete menu of a row in its order; an empty list means the row offers
        // nothing. Rows left out of a case are not checked there. Bo as a member changes his own
        // bookings, a skipper also Ana's, and a closed cash leaves just viewing a document or the
        // assignment. Showing the assignment is the one entry that needs no joined flow.
        QList<std::pair<const char *, QStringList>> menus;
    } cases[] = {
        {"a crew member on an open cash",
         false,
         false,
         true,
         {{"ana-plain", {"Document"}},
          {"ana-split", {"Document", "Show assignment"}},
          {"ana-locked", {}},
          {"bo-plain", {"Edit booking", "Delete booking"}},
          {"bo-split", {"Add receipt", "Remove assignment", "Show assignment"}},
          {"pay", {"Delete booking"}}}},
        {"a skipper on an open cash",
         false,
         true,
         true,
         {{"ana-plain", {"Document", "Edit booking", "Delete booking"}},
          {"ana-split", {"Document", "Replace receipt", "Remove assignment", "Show assignment"}},
          {"ana-locked", {"Add receipt"}},
          {"pay", {"Delete booking"}}}},
        {"a skipper on a closed cash",
         true,
         true,
         true,
         {{"ana-plain", {"Document"}},
          {"ana-split", {"Document", "Show assignment"}},
          {"ana-locked", {}},
          {"bo-plain", {}},
          {"bo-split", {"Show assignment"}},
          {"pay", {}}}},
        {"no flows joined yet",
         false,
         true,
         false,
         {{"ana-plain", {}}, {"ana-split", {"Show assignment"}}, {"bo-plain", {}}, {"pay", {}}}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, because the last one needs a screen without flows and would
        // otherwise inherit those of the case before it. This has to happen before the screen is
        // opened, whose buttons depend on the joins.
        shipsCashScreenJoins() = ShipsCashScreenJoins();
        if (c.joined) {
            joinAllFlows();
        }
        CruisesData cruise = cruiseWith({ana, bo}, movements);
        cruise.hasSkipperRights = c.skipper;
        cruise.shipsCash.shipsCashClosed = c.closed;
        ShipsCashScreen *screen = open(cruise);
        // Neither the share lines nor the counter booking of the settlement count as bookings of
        // their own, so nine of the given movements yield six rows.
        EXPECT_EQ(shownRowTexts(screen, ShipsCashMovementModel::Kind::booking),
                  (QStringList{"ana-plain", "ana-split", "ana-locked", "bo-plain", "bo-split", "pay"}));
        for (const auto &[id, texts] : c.menus) {
            EXPECT_EQ(screen->rowMenuTexts(QString::fromLatin1(id)), texts) << id;
        }
        EXPECT_EQ(screen->closedLabel()->isVisible(), c.closed);
        if (c.closed) {
            EXPECT_EQ(screen->closedLabel()->text(), QStringLiteral("Ships cash closed"));
        }
        // Adding and settling both need a joined flow and an open cash. The overview and reload
        // buttons below stay visible even when there is neither.
        EXPECT_EQ(screen->addButton()->isVisible(), c.joined && !c.closed);
        EXPECT_EQ(screen->settlementButton()->isVisible(), c.joined && !c.closed);
        EXPECT_TRUE(screen->overviewButton()->isVisible());
        EXPECT_TRUE(screen->reloadButton()->isVisible());
    }
}

TEST_F(CashScreen, AMenuEntryStartsItsFlowForItsRowAndTheAddButtonTheEditor)
{
    joinAllFlows();
    ShipsCashMovement boPlain = booking("bo-plain", bo, 8.0, 4);
    boPlain.documentPath = QStringLiteral("cash-1/r.jpg");
    ShipsCashScreen *screen = open(cruiseWith({ana, bo}, {booking("ana-plain", ana, 30.0, 1), boPlain}));
    script->cashAnswer = screen->cruise().shipsCash;

    const struct {
        const char *text;
        const char *started;
    } entries[] = {
        {"Document", "document:bo-plain"}, {"Edit booking", "edit:bo-plain"}, {"Delete booking", "delete:bo-plain"}};

    for (const auto &entry : entries) {
        SCOPED_TRACE(entry.text);
        started.clear();
        // Opened anew for each entry, since the menu is closed after an entry has been chosen.
        QMenu *menu = screen->openRowMenu(QStringLiteral("bo-plain"));
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [menu] {
                return menu->isVisible();
            },
            test::scaledMs()));
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text() == QString::fromLatin1(entry.text)) {
                chosen = action;
            }
        }
        ASSERT_NE(chosen, nullptr);
        // Triggering an action from code starts its flow but leaves the popup open, hence the
        // explicit close that follows.
        chosen->trigger();
        menu->close();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return !started.isEmpty();
            },
            test::scaledMs()));
        EXPECT_EQ(started, QStringList{QString::fromLatin1(entry.started)});
    }
    // The editor's end reads the cash again, under the overlay.
    ASSERT_TRUE(waitForCashLoads(1));
    EXPECT_TRUE(script->cashLoadOverlays.first());

    started.clear();
    screen->addButton()->click();
    screen->settlementButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return started.size() == 2;
        },
        test::scaledMs()));
    EXPECT_EQ(started, (QStringList{"add", "compensation"}));
}

TEST_F(CashScreen, AnyMemberSplitsAnOpenPlainBookingAndIsToldWhenItCannotBeSplit)
{
    // The user is Bo and the bookings are Ana's. Splitting is open to any member, unlike editing,
    // so the first case succeeds without skipper rights.
    joinAllFlows();
    ShipsCashMovement locked = booking("locked", ana, 15.0, 3);
    locked.compensationLockedAt = PreciseDateTime{QDateTime::currentDateTime(), 0};
    QList<ShipsCashMovement> movements{booking("plain", ana, 30.0, 1), locked};
    movements << settlement("pay", bo, ana, 5.0);

    const struct {
        const char *what;
        const char *row;
        bool closed;
        bool splits;
    } cases[] = {
        {"somebody else's plain booking", "plain", false, true},
        {"a locked booking", "locked", false, false},
        {"a settlement payment", "pay", false, false},
        {"a plain booking of a closed cash", "plain", true, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CruisesData cruise = cruiseWith({ana, bo}, movements);
        cruise.shipsCash.shipsCashClosed = c.closed;
        ShipsCashScreen *screen = open(cruise);
        started.clear();
        // As the user does it: a click on the amount line of the row.
        QListView *list = screen->movementList();
        const int row = screen->movementModel()->bookingRow(QString::fromLatin1(c.row));
        // A booking that is not in the list would give a negative row, and the click would then
        // land on no item at all.
        ASSERT_GE(row, 0);
        const QRect rect = list->visualRect(screen->movementModel()->index(row));
        // visualRect() is in viewport coordinates, so the click is sent to the viewport and not to
        // the list widget itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(rect.center().x(), rect.top() + 44));
        if (c.splits) {
            ASSERT_TRUE(QTest::qWaitFor(
                [this] {
                    return !started.isEmpty();
                },
                test::scaledMs()));
            EXPECT_EQ(started, QStringList{QStringLiteral("split:") + QString::fromLatin1(c.row)});
        } else {
            AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("No manual compensation"));
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(test::dialogTexts(dialog).message.startsWith(
                QStringLiteral("Unfortunately, manual reconciliation is not possible")));
            // The dialog has to be gone before the next case, or the search by title could find
            // this one again and pass without a new dialog.
            test::pressClose(dialog);
            ASSERT_TRUE(test::waitForNoDialog());
            EXPECT_TRUE(started.isEmpty());
        }
    }
}

TEST_F(CashScreen, ExpandedShareLinesShowWhoPaysWhomTheirShareOrAnEqualPart)
{
    // Three lines with a zero share divide Ana's 30.00 equally into 10.00 each, including a line
    // for Ana herself. The second booking carries explicit shares, 20.00 and 5.00 of Bo's 25.00,
    // which must be shown as given.
    const ShipsCashMovement equal = booking("equal", ana, 30.0, 1);
    const ShipsCashMovement shares = booking("shares", bo, 25.0, 2);
    ShipsCashScreen *screen = open(cruiseWith({ana, bo, cy},
                                              {equal,
                                               shareLine("equal-1", equal, ana, 0.0),
                                               shareLine("equal-2", equal, bo, 0.0),
                                               shareLine("equal-3", equal, cy, 0.0),
                                               shares,
                                               shareLine("shares-1", shares, ana, 20.0),
                                               shareLine("shares-2", shares, cy, 5.0)}));
    // Share lines start folded away, so they take up no rows until the assignment of their booking
    // is shown.
    EXPECT_TRUE(shownRowTexts(screen, ShipsCashMovementModel::Kind::shareLine).isEmpty());

    for (const char *id : {"equal", "shares"}) {
        QMenu *menu = screen->openRowMenu(QString::fromLatin1(id));
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().last()->text(), QStringLiteral("Show assignment"));
        menu->actions().last()->trigger();
        menu->close();
    }
    EXPECT_EQ(shownRowTexts(screen, ShipsCashMovementModel::Kind::shareLine),
              (QStringList{"Ana has to pay € 10.00 to Ana",
                           "Bo has to pay € 10.00 to Ana",
                           "Cy has to pay € 10.00 to Ana",
                           "Ana has to pay € 20.00 to Bo",
                           "Cy has to pay € 5.00 to Bo"}));
    // The same last entry now offers the opposite action. Choosing it below must fold just this
    // booking and leave the lines of "shares" open, so the state is kept per booking.
    EXPECT_EQ(screen->rowMenuTexts(QStringLiteral("equal")).last(), QStringLiteral("Hide assignment"));

    QMenu *menu = screen->openRowMenu(QStringLiteral("equal"));
    ASSERT_NE(menu, nullptr);
    menu->actions().last()->trigger();
    menu->close();
    EXPECT_EQ(shownRowTexts(screen, ShipsCashMovementModel::Kind::shareLine),
              (QStringList{"Ana has to pay € 20.00 to Bo", "Cy has to pay € 5.00 to Bo"}));
}

TEST_F(CashScreen, PendingPaymentsOfferConfirmationToTheReceiverAndWithdrawalToThePayer)
{
    joinAllFlows();
    const auto pending = [](const char *id, const CrewData &from, const CrewData &to, double amount) {
        ShipsCashPendingPayment payment =
            ShipsCashPendingPayment::create(kCashId, from.userId, from.name, to.userId, to.name, amount);
        // Replaces the id from create() by a known one, which the recorded flows are compared
        // with.
        payment.id = QString::fromLatin1(id);
        return payment;
    };
    // Set before the screen is opened, because the payments are read while it starts. Seen by Bo,
    // the first is owed to him, the second is his own debt and the third concerns neither side of
    // him.
    script->pending = QList<ShipsCashPendingPayment>{
        pending("p1", ana, bo, 12.5), pending("p2", bo, cy, 3.0), pending("p3", ana, cy, 7.0)};
    ShipsCashScreen *screen = open(cruiseWith({ana, bo, cy}, {booking("m1", ana, 30.0, 1)}));
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->pendingRows().size() == 3;
        },
        test::scaledMs()));

    const struct {
        const char *text;
        bool confirm;
        bool withdraw;
    } rows[] = {
        {"Ana has to pay € 12.50 to Bo", true, false},
        {"Bo has to pay € 3.00 to Cy", false, true},
        {"Ana has to pay € 7.00 to Cy", false, false},
    };

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].text);
        const ShipsCashScreen::PendingRow &row = screen->pendingRows().at(i);
        // The euro sign takes several bytes in the literal, so it is decoded as UTF-8; fromLatin1
        // would turn it into separate wrong characters.
        EXPECT_EQ(row.text->text(), QString::fromUtf8(rows[i].text));
        // A button the user has no right to is not created, so its pointer is null. The clicks
        // further down use just the two buttons shown here to exist.
        EXPECT_EQ(row.confirm != nullptr, rows[i].confirm);
        EXPECT_EQ(row.withdraw != nullptr, rows[i].withdraw);
    }
    EXPECT_EQ(screen->pendingRows().at(0).confirm->toolTip(), QStringLiteral("Confirm payment"));
    EXPECT_EQ(screen->pendingRows().at(1).withdraw->toolTip(), QStringLiteral("Delete entry"));
    screen->pendingRows().at(0).confirm->click();
    screen->pendingRows().at(1).withdraw->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return started.size() == 2;
        },
        test::scaledMs()));
    EXPECT_EQ(started, (QStringList{"confirm:p1", "withdraw:p2"}));

    // A reload whose read of the pending payments fails keeps the rows shown.
    script->pending = std::nullopt;
    const qsizetype before = script->cashLoadTimes.size();
    screen->reloadButton()->click();
    ASSERT_TRUE(waitForCashLoads(before + 1));
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return !screen->reloading();
        },
        test::scaledMs()));
    EXPECT_EQ(screen->pendingRows().size(), 3);

    // Without payments the section is gone.
    screen->setPendingPayments({});
    EXPECT_TRUE(screen->pendingRows().isEmpty());
}

TEST_F(CashScreen, TheReloadButtonPressedWhileAFlowIsBusyReloadsOnceWhenItEnds)
{
    ShipsCashScreen *screen = open(cruiseWith({ana, bo}, {booking("m1", ana, 30.0, 1)}));
    script->cashAnswer = screen->cruise().shipsCash;
    // Stands for a running flow. The two clicks and the notice that follow must start no read but
    // leave one remembered reload behind.
    screen->setBusy(true);
    screen->reloadButton()->click();
    screen->reloadButton()->click();
    script->cashChanges.add({ShipsCashChangeEvent::insert, kCashId, QString()});
    // Longer than the debounce time, so the notice has also run its course while the screen was
    // busy, and not just the clicks.
    QTest::qWait(int(test::scaled(800ms).count()));
    EXPECT_TRUE(script->cashLoadTimes.isEmpty());
    EXPECT_TRUE(screen->reloadPending());

    screen->finishBusy();
    ASSERT_TRUE(waitForCashLoads(1));
    // The three requests collapse into a single read. This further wait would reveal a second one
    // started by the other click or by the notice.
    QTest::qWait(int(test::scaled(700ms).count()));
    EXPECT_EQ(script->cashLoadTimes.size(), 1);
    EXPECT_FALSE(screen->reloadPending());
}

TEST_F(CashScreen, TheReceiptButtonShowsTheSettlementOverviewOfTheCashAsReadAgain)
{
    ShipsCashScreen *screen = open(cruiseWith({ana, bo}, {booking("m1", ana, 30.0, 1)}));
    EXPECT_EQ(screen->overviewButton()->toolTip(), QStringLiteral("My final settlement"));
    ShipsCashData stored = screen->cruise().shipsCash;
    // A booking the screen has not read yet. The overview must receive two movements, which shows
    // that it works on the fresh answer and not on the one movement on display.
    stored.movements.prepend(booking("m2", bo, 6.0, 0));
    script->cashAnswer = stored;
    // Keeps the read open so that the test can see that the overview is not shown early from the
    // old data.
    script->holdCash = true;
    screen->overviewButton()->click();
    ASSERT_TRUE(waitForCashLoads(1));
    EXPECT_FALSE(script->cashLoadOverlays.first());
    QTest::qWait(100);
    EXPECT_TRUE(script->overviewCashes.isEmpty());

    script->holdCash = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !script->overviewCashes.isEmpty();
        },
        test::scaledMs()));
    EXPECT_EQ(script->overviewCashes.first().movements.size(), 2);
    // The overview is opened for the signed-in user, found in the crew as Bo, and with the skipper
    // flag of the shown cruise, which is false here.
    ASSERT_TRUE(script->overviewMembers.first().has_value());
    EXPECT_EQ(script->overviewMembers.first()->userId, bo.userId);
    EXPECT_FALSE(script->overviewSkipperRights.first());
}

TEST_F(CashScreen, TheMovementListIsOneViewHoweverManyBookingsItShows)
{
    const auto cruiseOf = [this](int bookings) {
        QList<ShipsCashMovement> movements;
        for (int i = 0; i < bookings; ++i) {
            // The temporary byte array lives until the end of this statement, and booking() copies
            // the id into a QString, so the raw pointer is not used after it dies.
            movements << booking(QStringLiteral("m%1").arg(i).toLatin1().constData(), i % 2 ? ana : bo, 5.0 + i, i);
        }
        return cruiseWith({ana, bo}, movements);
    };
    // The screen is used within this statement alone, since the next open() destroys it. Its
    // widget count with 3 bookings is the measure for 300: an equal number proves that rows do not
    // get widgets of their own.
    const qsizetype few = open(cruiseOf(3))->findChildren<QWidget *>().size();
    ShipsCashScreen *screen = open(cruiseOf(300));
    EXPECT_EQ(screen->movementModel()->rowCount(), 300);
    EXPECT_EQ(screen->findChildren<QWidget *>().size(), few);

    // A reload fills the same list.
    QListView *list = screen->movementList();
    ShipsCashData stored = screen->cruise().shipsCash;
    stored.movements.removeLast();
    script->cashAnswer = stored;
    screen->reloadButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->movementModel()->rowCount() == 299;
        },
        test::scaledMs()));
    // The reload must change the model behind the view. A rebuilt list would give another pointer
    // and would lose things such as the scroll position.
    EXPECT_EQ(screen->movementList(), list);
    EXPECT_EQ(screen->findChildren<QWidget *>().size(), few);
}

TEST_F(CashScreen, TheRowMenuOpensFromTheKeyboard)
{
    joinAllFlows();
    ShipsCashScreen *screen = open(cruiseWith({ana, bo}, {booking("bo-plain", bo, 8.0, 1)}));
    QListView *list = screen->movementList();
    // Tab leads from the buttons at the top to the list.
    const QList<QWidget *> chain{
        screen->settlementButton(), screen->overviewButton(), screen->reloadButton(), screen->addButton(), list};
    // Keyboard focus belongs to the active window, so without this QApplication::focusWidget()
    // could be null in the loop below.
    root->activateWindow();
    chain.first()->setFocus(Qt::TabFocusReason);
    for (qsizetype i = 1; i < chain.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), chain.at(i)) << i;
    }
    list->setFocus(Qt::TabFocusReason);
    // The menu key acts on the current row, so one has to be current before the key is sent.
    list->setCurrentIndex(screen->movementModel()->index(0));
    QTest::keyClick(list, Qt::Key_Menu);
    ASSERT_NE(screen->shownRowMenu(), nullptr);
    QStringList texts;
    for (QAction *action : screen->shownRowMenu()->actions()) {
        texts << action->text();
    }
    // Bo's own booking without a receipt has no entry for a document, so the keyboard menu is the
    // same short one that the pointer would open.
    EXPECT_EQ(texts, (QStringList{"Edit booking", "Delete booking"}));
    screen->shownRowMenu()->close();

    // Enter on the row is a tap on its amount line.
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !started.isEmpty();
        },
        test::scaledMs()));
    EXPECT_EQ(started, QStringList{QStringLiteral("split:bo-plain")});
}

TEST_F(CashScreen, AfterTheScreenClosedALateReadOrNoticeDoesNothing)
{
    ShipsCashScreen *screen = open(cruiseWith({ana, bo}, {booking("m1", ana, 30.0, 1)}));
    // One listener per stream after opening and none after closing, checked below, shows that the
    // screen gives up both subscriptions.
    EXPECT_EQ(script->cashChanges.listenerCount(), 1);
    EXPECT_EQ(script->cruises.listenerCount(), 1);
    ShipsCashData stored = screen->cruise().shipsCash;
    // An answer that would visibly empty the list if a late read were still applied.
    stored.movements.clear();
    script->cashAnswer = stored;
    // Leaves a read unfinished when the screen goes, so that its answer arrives with nobody left
    // to take it.
    script->holdCash = true;
    screen->reloadButton()->click();
    ASSERT_TRUE(waitForCashLoads(1));
    // A notice that starts the debounce, and the screen goes.
    script->cashChanges.add({ShipsCashChangeEvent::insert, kCashId, QString()});
    QTest::qWait(50);
    ASSERT_TRUE(screen->reloadScheduled());
    // Turns null when the screen is destroyed, which lets the test wait for the real destruction
    // instead of just the change of page.
    QPointer<ShipsCashScreen> watched(screen);
    root->navigator()->replaceAll(new QWidget());
    ASSERT_TRUE(QTest::qWaitFor(
        [&watched] {
            return watched.isNull();
        },
        test::scaledMs()));
    EXPECT_EQ(script->cashChanges.listenerCount(), 0);
    EXPECT_EQ(script->cruises.listenerCount(), 0);

    // Lets a read that is still polling come to its end. Together with the notices after it, this
    // covers a late answer, a pending debounce and new events after closing.
    script->holdCash = false;
    script->cashChanges.add({ShipsCashChangeEvent::insert, kCashId, QString()});
    script->cruises.add(
        {CruisesChangeEvent::update, kCruiseId, QStringLiteral("user-ana,user-bo"), QStringLiteral("user-ana")});
    QTest::qWait(int(test::scaled(900ms).count()));
    // The one read is the one begun before the screen closed; neither the scheduled reload nor the
    // later notices may add another.
    EXPECT_EQ(script->cashLoadTimes.size(), 1);
    EXPECT_EQ(script->crewLoads, 0);
}

TEST_F(CashScreen, WhenItClosesTheCruiseListHoldsTheCashAsTheScreenLeftIt)
{
    CruisesData cruise = cruiseWith({ana, bo}, {booking("m1", ana, 30.0, 10)});
    // Holds its own copy of the cruise under the same id, which is where the closing screen writes
    // its cash back.
    globalCruiseList().append(cruise);
    ShipsCashScreen *screen = open(cruise);
    ShipsCashData stored = screen->cruise().shipsCash;
    stored.movements.prepend(booking("m2", bo, 4.0, 1));
    script->cashAnswer = stored;
    screen->reloadButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->movementModel()->rowCount() == 2;
        },
        test::scaledMs()));
    // Meanwhile the list was read again with a crew member more: the screen never read the crew.
    globalCruiseList().first().crew.append(cy);
    QPointer<ShipsCashScreen> watched(screen);
    root->navigator()->replaceAll(new QWidget());
    ASSERT_TRUE(QTest::qWaitFor(
        [&watched] {
            return watched.isNull();
        },
        test::scaledMs()));
    QStringList ids;
    for (const ShipsCashMovement &movement : globalCruiseList().first().shipsCash.movements) {
        ids << movement.id;
    }
    // The order is that of the reloaded cash, and "m2" was never in the listed copy, so the
    // movements must come from the screen.
    EXPECT_EQ(ids, (QStringList{"m2", "m1"}));
    // Just the cash is written back. Storing the whole cruise would overwrite the crew with the
    // screen's older two members and lose Cy.
    EXPECT_EQ(globalCruiseList().first().crew.size(), 3);
}

TEST_F(CashScreen, StartingSetsTheCurrencyOfTheCashAndSortsNewestFirst)
{
    // Given oldest first, so the expected order can come only from sorting by date.
    CruisesData cruise = cruiseWith({ana, bo}, {booking("old", ana, 1.0, 60), booking("new", bo, 2.0, 1)});
    // The symbol checked below is global state in AppState, set from the cash when the screen
    // starts; the amounts in the rows are formatted with it.
    cruise.shipsCash.shipsCashCurrency = CashCurrency::britishPound;
    ShipsCashScreen *screen = open(cruise);
    EXPECT_EQ(AppState::instance().currencySymbol, QStringLiteral("£"));
    EXPECT_EQ(shownRowTexts(screen, ShipsCashMovementModel::Kind::booking), (QStringList{"new", "old"}));
    EXPECT_EQ(screen->movementModel()->row(0).amountText, QStringLiteral("£ 2.00"));
}

} // namespace
} // namespace velmar
