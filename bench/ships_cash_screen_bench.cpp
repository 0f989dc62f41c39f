// The crew's cash screen of a busy cruise: 12 crew members and 2,000 bookings, 500 of them split by share
// lines. Two figures: the first frame of the screen (built, laid out and painted offscreen), and one reload
// that merges the cash as read again (one booking changed) and rebuilds the balances and the list. Run at a
// desktop and at a small window size.
#include "app/app_state.h"
#include "app/assets.h"
#include "platform/async/async.h"
#include "ships_cash/ships_cash_screen.h"

#include <benchmark/benchmark.h>

#include <QCoroTask>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QUuid>

#include <memory>
#include <random>

namespace
{

using velmar::CrewData;
using velmar::CruisesData;
using velmar::ShipsCashData;
using velmar::ShipsCashMovement;

// Measures the cash screen offscreen, once from construction to its first picture and once for a
// reload of a screen already shown. busyCruise() supplies the generated cruise, and Quiet with
// quietServices() stands in for the storage and the change streams, so the screen is answered from
// memory. Both benchmarks take the time with their own clock and hand it over through
// SetIterationTime, which UseManualTime makes the reported figure. The Quiet object must outlive
// the screens built on it, because their services hold plain pointers to its controllers.
constexpr int kMembers = 12;
constexpr int kBookings = 2000;
// Must divide kBookings: the generator splits every (2000 / 500) = 4th booking, which gives
// exactly 500.
constexpr int kSplitBookings = 500;

const CruisesData &busyCruise()
{
    static const CruisesData cruise = [] {
        CruisesData c = CruisesData::newDefault(QDateTime(QDate(2025, 7, 1), QTime(9, 0)));
        c.id = QStringLiteral("bench-cruise");
        for (int i = 0; i < kMembers; ++i) {
            velmar::UserData user = velmar::UserData::filled();
            user.id = QStringLiteral("member-%1").arg(i);
            c.crew.append(
                CrewData::create(user,
                                 QStringLiteral("Member %1").arg(i),
                                 i == 0 ? velmar::CruisesBoardRole::cruisesCreator : velmar::CruisesBoardRole::guest,
                                 i == 0));
        }
        // A side effect on the global state, run just once with the first call: member 3 becomes
        // the signed-in user. newScreen evaluates busyCruise() before it constructs the screen, so
        // the user is set by then.
        velmar::AppState::instance().user.id = c.crew.at(3).userId;
        std::mt19937 random(11);
        std::uniform_int_distribution<int> who(0, kMembers - 1);
        std::uniform_int_distribution<int> cents(100, 40000);
        std::uniform_int_distribution<int> lines(2, 6);
        const QDateTime start(QDate(2025, 7, 1), QTime(9, 0));
        const QString cashParty = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
        // Bookings lie five minutes apart: the last, i = 1999, comes 599,700 seconds after the
        // start, on 8 July at 07:35.
        for (int i = 0; i < kBookings; ++i) {
            const CrewData &payer = c.crew.at(who(random));
            ShipsCashMovement booking =
                ShipsCashMovement::share(QStringLiteral("Expense %1").arg(i),
                                         QString(),
                                         i % 7 == 0 ? QStringLiteral("r/%1.jpg").arg(i) : QString(),
                                         payer.userId,
                                         payer.name,
                                         cents(random) / 100.0,
                                         cashParty,
                                         cashParty,
                                         c.shipsCash.id,
                                         start.addSecs(qint64(i) * 300));
            c.shipsCash.movements.append(booking);
            if (i % (kBookings / kSplitBookings) == 0) {
                // Two to six lines per split booking, so the whole list holds between 3,000 and
                // 5,000 movements.
                const int count = lines(random);
                for (int line = 0; line < count; ++line) {
                    // A new person is drawn for each line, so one member can appear more than once
                    // in the same split.
                    const CrewData &person = c.crew.at((who(random) + line) % kMembers);
                    // A line has the amount 0.0 and carries an equal, unrounded part of the
                    // booking instead: 100.00 over three lines gives 33.33... each. It shares the
                    // booking's date and refers to it by id.
                    c.shipsCash.movements.append(ShipsCashMovement::share(QStringLiteral("Compensation"),
                                                                          QString(),
                                                                          QString(),
                                                                          payer.userId,
                                                                          payer.name,
                                                                          0.0,
                                                                          person.name,
                                                                          person.userId,
                                                                          c.shipsCash.id,
                                                                          booking.movementDate.dateTime,
                                                                          true,
                                                                          booking.amount / count,
                                                                          booking.id));
                }
            }
        }
        // The movements were appended directly to the list, so the order and the saldo are brought
        // up to date here, before the cruise is handed out.
        c.shipsCash.sortMovements();
        c.shipsCash.recomputeSaldo();
        return c;
    }();
    return cruise;
}

// A copy: a returned lvalue would be moved from.
QCoro::Task<std::optional<ShipsCashData>> answerCash(std::shared_ptr<ShipsCashData> stored)
{
    co_return std::optional<ShipsCashData>(*stored);
}

QCoro::Task<std::optional<QList<velmar::ShipsCashPendingPayment>>> noPending()
{
    // An empty list inside the optional, which is a different answer from no value at all.
    co_return QList<velmar::ShipsCashPendingPayment>();
}

template <typename T>
QCoro::Task<velmar::BroadcastStream<T>> streamOf(velmar::BroadcastController<T> *controller)
{
    // The stream is built on a plain pointer, so the controller has to live as long as the stream
    // is used.
    co_return velmar::BroadcastStream<T>(controller);
}

struct Quiet {
    velmar::BroadcastController<velmar::CruisesChange> cruises;
    velmar::BroadcastController<velmar::ShipsCashChange> cash;
    std::shared_ptr<ShipsCashData> stored = std::make_shared<ShipsCashData>();
};

velmar::ShipsCashScreenServices quietServices(Quiet *quiet)
{
    velmar::ShipsCashScreenServices services;
    // Captures the shared pointer, not the cash: a change made to *quiet->stored later is seen by
    // the next load, whereas putting another pointer into quiet->stored would not reach this
    // service.
    services.loadCash = [stored = quiet->stored](QPointer<QWidget>, QString, bool) {
        return answerCash(stored);
    };
    services.loadPendingPayments = [](QString) {
        return noPending();
    };
    services.cruisesStream = [quiet] {
        return streamOf(&quiet->cruises);
    };
    services.shipsCashStream = [quiet] {
        return streamOf(&quiet->cash);
    };
    return services;
}

std::unique_ptr<velmar::ShipsCashScreen> newScreen(Quiet *quiet, QSize size)
{
    auto screen = std::make_unique<velmar::ShipsCashScreen>(busyCruise(), quietServices(quiet));
    screen->resize(size);
    screen->show();
    return screen;
}

// From the cruise handed to the screen to its first frame: sorting, grouping, balances, the list's rows laid
// out and the visible ones painted.
void BM_CashScreenFirstFrame(benchmark::State &state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    // Builds the static cruise before the clock runs; otherwise the first iteration would include
    // generating the bookings.
    busyCruise();
    Quiet quiet;
    for (auto _ : state) {
        state.PauseTiming();
        // Handles events left over from the screen of the previous iteration before the clock
        // starts.
        QApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<velmar::ShipsCashScreen> screen = newScreen(&quiet, size);
        // grab() lays out and paints the widget at once, without waiting for the event loop to
        // deliver a paint event.
        const QPixmap frame = screen->grab();
        // Taken before reset(), so destroying the screen is not part of the figure.
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(frame);
        screen.reset();
        state.ResumeTiming();
    }
    // Counts share lines as well as bookings, so it is higher than kBookings.
    state.counters["rows"] = double(busyCruise().shipsCash.movements.size());
}

// One reload: the cash as read again (one booking's amount changed) merged into the screen's, the balances
// and the list rebuilt.
void BM_CashScreenReloadMerge(benchmark::State &state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    Quiet quiet;
    *quiet.stored = busyCruise().shipsCash;
    // One screen serves all iterations. It is painted once before the loop, so that the first
    // reload does not pay for the first layout.
    std::unique_ptr<velmar::ShipsCashScreen> screen = newScreen(&quiet, size);
    (void)screen->grab();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration changes another booking, by 1.0, so that every reload has a difference to
        // merge. The 40 iterations touch the indexes 0 to 39; the remainder keeps the index below
        // 50 if more are configured.
        ShipsCashMovement &changed = quiet.stored->movements[round % 50];
        changed.amount += 1.0;
        ++round;
        QApplication::processEvents();
        bool rebuilt = false;
        // Connected before the reload starts, so a signal sent early is not missed. The lambda
        // refers to a local of this iteration, which is why the connection is cut again before the
        // iteration ends.
        const QMetaObject::Connection connection =
            QObject::connect(screen.get(), &velmar::ShipsCashScreen::rebuilt, [&rebuilt] {
                rebuilt = true;
            });
        QElapsedTimer clock;
        clock.start();
        velmar::startDetached(screen->_reload(false));
        const QDeadlineTimer deadline(10000);
        // The detached reload goes on while events are processed, so the loop keeps running them,
        // at most about 5 ms at a time, until the signal arrives or ten seconds have passed.
        while (!rebuilt && !deadline.hasExpired()) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        QObject::disconnect(connection);
        if (!rebuilt) {
            state.SkipWithError("the reload did not finish");
            // SkipWithError does not leave a range-based loop by itself.
            break;
        }
        state.ResumeTiming();
    }
}

// The arguments are width and height in pixels, first the desktop size and then the small window.
BENCHMARK(BM_CashScreenFirstFrame)
    ->Args({1280, 900})
    ->Args({420, 760})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);
BENCHMARK(BM_CashScreenReloadMerge)
    ->Args({1280, 900})
    ->Args({420, 760})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(40);

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform plugin when constructed. A value
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Sends QStandardPaths to its test locations, so the run stays away from the user's own data
    // and settings.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Assets and texts must be ready before the benchmarks build a screen.
    velmar::initAssets();
    velmar::AppState::instance().texts.fill(velmar::AppLanguages::en);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
