// Round trips through our backend client and the local stand-in on loopback: a one-row select and a
// one-row upsert. Each repetition is one request; the report's p50 and p99 lines are the figures.
#include "platform/supabase/postgrest_query_builder.h"
#include "platform/supabase/supabase_client.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace
{

// A stand-in with one extra table that anonymous callers may read and write, started once per run.
struct StandIn {
    QTemporaryDir dir;
    QProcess process;
    QString url;
    QString key;

    StandIn()
    {
        QFile::setPermissions(
            dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        const QString migrations = dir.filePath(QStringLiteral("migrations"));
        QDir().mkpath(migrations);
        QFile table(migrations + QStringLiteral("/0001_bench.sql"));
        table.open(QIODevice::WriteOnly);
        table.write("CREATE TABLE public.bench_rows (id text PRIMARY KEY, value text);\n"
                    "ALTER TABLE public.bench_rows ENABLE ROW LEVEL SECURITY;\n"
                    "CREATE POLICY bench_all ON public.bench_rows FOR ALL TO anon USING (true) WITH CHECK (true);\n"
                    "GRANT SELECT, INSERT, UPDATE ON public.bench_rows TO anon;\n"
                    "INSERT INTO public.bench_rows VALUES ('r1', 'first');\n");
        table.close();
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/velmar-localbackend"),
                      {QStringLiteral("--data"),
                       dir.filePath(QStringLiteral("data")),
                       QStringLiteral("--port"),
                       QStringLiteral("0"),
                       QStringLiteral("--migrations"),
                       migrations});
        QByteArray out;
        while (!out.contains('\n') && process.waitForReadyRead(60000)) {
            out += process.readAllStandardOutput();
        }
        url = QString::fromUtf8(out.trimmed()).section(u' ', 1);
        QFile config(dir.filePath(QStringLiteral("data/config.json")));
        config.open(QIODevice::ReadOnly);
        key = QJsonDocument::fromJson(config.readAll()).object().value(QStringLiteral("publishable_key")).toString();
    }

    ~StandIn()
    {
        process.terminate();
        process.waitForFinished(20000);
    }
};

StandIn &standIn()
{
    static StandIn instance;
    return instance;
}

velmar::SupabaseClient &client()
{
    static velmar::SupabaseClient c(
        QUrl(standIn().url), standIn().key, std::make_shared<velmar::MemorySignInStorage>());
    return c;
}

double percentile(const std::vector<double> &values, double p)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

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
