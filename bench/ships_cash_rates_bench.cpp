// Converting a busy ship's cash: the factor of each of 2,000 bookings, spread over two years, against 10,000
// stored daily rates of the six foreign currencies. Each repetition indexes the rates (per currency, days in
// order) and asks once per booking, as a conversion does; the report's p50 and p99 lines are the figures.
#include "ships_cash/currency_exchange_rate.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <random>
#include <vector>

namespace
{

using velmar::CashCurrency;
using velmar::CurrencyExchangeRate;
using velmar::ExchangeRateIndex;

// Measures how long it takes to index the stored rates and look up one factor per booking.
// storedRates() and bookingDates() each build their list once, before the timed loop, and later
// repetitions reuse them. Both count back from the current day, so the bookings stay inside the
// span of the rates whenever the benchmark runs. The lookups that find no factor are counted and
// reported beside the times.
constexpr int kRates = 10000;
constexpr int kBookings = 2000;

const QList<CurrencyExchangeRate> &storedRates()
{
    static const QList<CurrencyExchangeRate> rates = [] {
        const QStringList codes{QStringLiteral("USD"),
                                QStringLiteral("CAD"),
                                QStringLiteral("GBP"),
                                QStringLiteral("DKK"),
                                QStringLiteral("SEK"),
                                QStringLiteral("NOK")};
        QList<CurrencyExchangeRate> list;
        const QDate today = QDate::currentDate();
        // Six consecutive values of i give one day for all six currencies, then the day moves back
        // by one. For example, i = 13 is CAD two days ago with the rate 1.13. The last one, i =
        // 9999, is DKK 1,666 days ago, so SEK and NOK have one day less than the others.
        for (int i = 0; list.size() < kRates; ++i) {
            const QString &code = codes.at(i % codes.size());
            const QDate day = today.addDays(-(i / codes.size()));
            list.append(CurrencyExchangeRate{code, QDateTime(day, QTime(0, 0)), 1.0 + (i % 97) / 100.0});
        }
        // As the application holds them: by currency descending, newest day first.
        std::sort(list.begin(), list.end(), [](const CurrencyExchangeRate &a, const CurrencyExchangeRate &b) {
            return a.currency != b.currency ? a.currency > b.currency : a.rateDate > b.rateDate;
        });
        return list;
    }();
    return rates;
}

const std::vector<QDateTime> &bookingDates()
{
    static const std::vector<QDateTime> dates = [] {
        std::mt19937 random(11);
        // 720 days back lies well within the 1,666 days that the rates cover.
        std::uniform_int_distribution<int> daysBack(0, 720);
        std::uniform_int_distribution<int> minute(0, 24 * 60 - 1);
        std::vector<QDateTime> list;
        for (int i = 0; i < kBookings; ++i) {
            list.emplace_back(QDate::currentDate().addDays(-daysBack(random)),
                              QTime(0, 0).addSecs(minute(random) * 60));
        }
        return list;
    }();
    return dates;
}

double percentile(std::vector<double> values, double p)
{
    // Sorts its own copy, since the parameter is taken by value and the caller's times keep their
    // order.
    std::sort(values.begin(), values.end());
    // With 100 repetitions, p = 0.50 picks index 50 and p = 0.99 picks 98.01 + 0.5, cut to 98, the
    // second largest time.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void FactorsOfAllBookings(benchmark::State &state)
{
    const QList<CurrencyExchangeRate> &rates = storedRates();
    const std::vector<QDateTime> &dates = bookingDates();
    // Read once, so that all lookups are asked against the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    int missing = 0;
    for (auto _ : state) {
        // Built inside the loop on purpose of the figure: the indexing belongs to the measured
        // time.
        const ExchangeRateIndex index(rates);
        // Starts again with each pass, so the counter tells the misses of one pass and not their
        // sum.
        missing = 0;
        for (const QDateTime &date : dates) {
            const std::optional<double> factor =
                index.factor(CashCurrency::dollar, date, CashCurrency::swedishKrona, now);
            missing += factor ? 0 : 1;
            benchmark::DoNotOptimize(factor);
        }
    }
    state.counters["bookings"] = static_cast<double>(dates.size());
    state.counters["rates"] = static_cast<double>(rates.size());
    state.counters["missing"] = missing;
}

BENCHMARK(FactorsOfAllBookings)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(100)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p50",
                        [](const std::vector<double> &v) {
                            return percentile(v, 0.50);
                        })
    ->ComputeStatistics("p99", [](const std::vector<double> &v) {
        return percentile(v, 0.99);
    });

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
