// Round trips through our backend client and the local stand-in on loopback: a one-row select and a
// one-row upsert. Each repetition is one request; the report's p50 and p99 lines are the figures.
#include "bench_stand_in.h"
#include "platform/supabase/postgrest_query_builder.h"
#include "platform/supabase/supabase_client.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>

#include <memory>

namespace
{

velmar::bench::StandIn &standIn()
{
    static velmar::bench::StandIn instance(
        "CREATE TABLE public.bench_rows (id text PRIMARY KEY, value text);\n"
        "ALTER TABLE public.bench_rows ENABLE ROW LEVEL SECURITY;\n"
        "CREATE POLICY bench_all ON public.bench_rows FOR ALL TO anon USING (true) WITH CHECK (true);\n"
        "GRANT SELECT, INSERT, UPDATE ON public.bench_rows TO anon;\n"
        "INSERT INTO public.bench_rows VALUES ('r1', 'first');\n");
    return instance;
}

velmar::SupabaseClient &client()
{
    static velmar::SupabaseClient c(
        QUrl(standIn().url), standIn().key, std::make_shared<velmar::MemorySignInStorage>());
    return c;
}

using velmar::bench::percentile;

void timeRequest(benchmark::State &state, const std::function<QCoro::Task<>()> &request)
{
    if (standIn().url.isEmpty()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(request());
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
}

void SelectOneRow(benchmark::State &state)
{
    timeRequest(state, []() -> QCoro::Task<> {
        co_await client()
            .from(QStringLiteral("bench_rows"))
            .select()
            .eq(QStringLiteral("id"), QStringLiteral("r1"))
            .maybeSingle()
            .execute();
    });
}

void UpsertOneRow(benchmark::State &state)
{
    timeRequest(state, []() -> QCoro::Task<> {
        const QJsonObject row{{QStringLiteral("id"), QStringLiteral("r2")},
                              {QStringLiteral("value"), QStringLiteral("second")}};
        co_await client().from(QStringLiteral("bench_rows")).upsert(row, QStringLiteral("id")).execute();
    });
}

void configure(benchmark::internal::Benchmark *b)
{
    b->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(1)
        ->Repetitions(400)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("p50",
                            [](const std::vector<double> &v) {
                                return percentile(v, 0.50);
                            })
        ->ComputeStatistics("p99", [](const std::vector<double> &v) {
            return percentile(v, 0.99);
        });
}

BENCHMARK(SelectOneRow)->Apply(configure);
BENCHMARK(UpsertOneRow)->Apply(configure);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
