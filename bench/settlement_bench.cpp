// The settlement of a busy ship's cash: 50 crew members and 10,000 bookings (expenses, most of them split
// by share lines, and booked settlement payments with their counter bookings). Each repetition computes
// the payments once from scratch, as the screen does on every change; the report's p50 and p99 lines are
// the figures.
#include "ships_cash/ships_cash_settlement.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>
#include <random>
#include <vector>

namespace
{

using velmar::CashCrewMember;
using velmar::ShipsCashMovement;
using velmar::ShipsCashSettlement;

// Times three calculations over one generated cash: the compensation payments, the crew balances
// and one member's personal settlement. cash() builds the data on its first call and keeps it for
// the whole process, so the benchmarks and their repetitions all read the same bookings. Each
// benchmark fetches it before its loop, which keeps the building out of the measured time.
// configure runs one calculation per repetition and reduces the 200 times to percentiles.
constexpr int kMembers = 50;
constexpr int kBookings = 10000;

struct Cash {
    QList<CashCrewMember> crew;
    QList<ShipsCashMovement> movements;
};

ShipsCashMovement booking(const CashCrewMember &from, const CashCrewMember &to, double amount)
{
    ShipsCashMovement movement;
    movement.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    movement.shipsCashId = QStringLiteral("cash");
    movement.fromUserId = from.userId;
    movement.fromUserName = from.name;
    movement.toUserId = to.userId;
    movement.toUserName = to.name;
    movement.amount = amount;
    return movement;
}

const Cash &cash()
{
    static const Cash instance = [] {
        Cash c;
        for (int i = 0; i < kMembers; ++i) {
            // The last field is true for members 9, 19, 29, 39 and 49, so for five of the 50.
            c.crew.append(CashCrewMember{
                QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("Member %1").arg(i), i % 10 == 9});
        }
        const CashCrewMember shipsCash{QStringLiteral("shipsCash"), QStringLiteral("shipsCash"), false};
        // The fixed seed repeats the same amounts and pairings in every run with the same standard
        // library. The ids still differ from run to run, because QUuid does not draw from this
        // generator.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> member(0, kMembers - 1);
        std::uniform_int_distribution<int> cents(100, 50000);
        std::uniform_int_distribution<int> lineCount(0, 5);
        while (c.movements.size() < kBookings) {
            const CashCrewMember &payer = c.crew.at(member(random));
            // About one round in twenty books a payment pair; the others add an expense with zero
            // to five lines.
            if (random() % 20 == 0) {
                // a booked settlement payment and its counter booking
                const CashCrewMember &creditor = c.crew.at(member(random));
                ShipsCashMovement payment = booking(payer, creditor, cents(random) / 100.0);
                ShipsCashMovement counter = booking(creditor, payer, -payment.amount);
                counter.compensationBooking = true;
                counter.compensationBookingCounterId = counter.id;
                payment.compensationBookingCounterId = counter.id;
                c.movements << payment << counter;
                continue;
            }
            // Held as a local copy because the lines below need its id: a reference into the list
            // could dangle once an append reallocates it.
            const ShipsCashMovement expense = booking(payer, shipsCash, cents(random) / 100.0);
            c.movements.append(expense);
            const int lines = lineCount(random);
            for (int l = 0; l < lines && c.movements.size() < kBookings; ++l) {
                // The money of a line stands in shareAmount while its amount stays 0.0;
                // compensationBookingCounterId ties it to its expense.
                ShipsCashMovement line = booking(payer, c.crew.at(member(random)), 0.0);
                line.isManualSpec = true;
                line.shareAmount = cents(random) / 100.0;
                line.compensationBookingCounterId = expense.id;
                c.movements.append(line);
            }
        }
        // Newest first, as the cash keeps them: the lines do not follow their expense.
        std::shuffle(c.movements.begin(), c.movements.end(), random);
        return c;
    }();
    return instance;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // Rounds to the nearest rank. With 200 values, p = 0.50 gives 99.5 + 0.5 = 100, and p = 0.99
    // gives 197.01 + 0.5, cut to 197, the third largest. At least one value is required.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void CompensationPayments(benchmark::State &state)
{
    const Cash &c = cash();
    for (auto _ : state) {
        auto payments = ShipsCashSettlement::compensationPayments(c.crew, c.movements);
        benchmark::DoNotOptimize(payments);
    }
    // Reports the real size, not kBookings: a payment pair added at 9,999 bookings brings the list
    // to 10,001.
    state.counters["bookings"] = static_cast<double>(c.movements.size());
}

void CrewBalances(benchmark::State &state)
{
    const Cash &c = cash();
    for (auto _ : state) {
        auto balances = ShipsCashSettlement::crewBalances(c.crew, c.movements);
        benchmark::DoNotOptimize(balances);
    }
}

void PersonalSettlement(benchmark::State &state)
{
    const Cash &c = cash();
    for (auto _ : state) {
        auto settlement = ShipsCashSettlement::personalSettlement(c.crew, c.movements, c.crew.at(3).userId);
        benchmark::DoNotOptimize(settlement);
    }
}

void configure(benchmark::internal::Benchmark *b)
{
    // With a single iteration, a repetition's time is that of one call, so p99 shows slow calls
    // that an average over many iterations would hide.
    b->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(200)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("p50",
                            [](const std::vector<double> &v) {
                                return percentile(v, 0.50);
                            })
        ->ComputeStatistics("p99", [](const std::vector<double> &v) {
            return percentile(v, 0.99);
        });
}

BENCHMARK(CompensationPayments)->Apply(configure);
BENCHMARK(CrewBalances)->Apply(configure);
BENCHMARK(PersonalSettlement)->Apply(configure);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
