// Latency of a change through the realtime service: 50 subscribers, each on its own websocket, listen to
// inserts into one table; each repetition inserts one row through the table service and stops the clock
// when the last of the 50 has received it. The report's p50 and p99 lines are the figures.
#include "bench_stand_in.h"
#include "platform/supabase/postgrest_query_builder.h"
#include "platform/supabase/realtime_client.h"
#include "platform/supabase/supabase_client.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>

#include <memory>
#include <vector>

namespace
{

constexpr int kSubscribers = 50;

// Created on the first call. The subscribers and writer() both call it while being constructed, so
// it is complete before them and, as statics are destroyed in reverse order, outlives them.
velmar::bench::StandIn &standIn()
{
    // Realtime reports changes only for tables in the supabase_realtime publication. With row
    // level security on, the anon role needs both the grants and the policy to insert rows and to
    // see them.
    static velmar::bench::StandIn instance(
        "CREATE TABLE public.bench_changes (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, value text);\n"
        "ALTER TABLE public.bench_changes ENABLE ROW LEVEL SECURITY;\n"
        "CREATE POLICY bench_all ON public.bench_changes FOR ALL TO anon USING (true) WITH CHECK (true);\n"
        "GRANT SELECT, INSERT ON public.bench_changes TO anon;\n"
        "ALTER PUBLICATION supabase_realtime ADD TABLE public.bench_changes;\n");
    return instance;
}

// The callbacks capture this object's address, so it must not be moved or copied once constructed.
struct Subscribers {
    std::vector<std::unique_ptr<velmar::RealtimeClient>> clients;
    int joined = 0;
    // Set back to 0 before each insert, unlike joined, which only grows.
    int received = 0;

    Subscribers()
    {
        QUrl endpoint(standIn().url + QStringLiteral("/realtime/v1"));
        endpoint.setScheme(QStringLiteral("ws"));
        for (int i = 0; i < kSubscribers; ++i) {
            // A client per subscriber gives each its own websocket; channels of a single client
            // would share one.
            auto client = std::make_unique<velmar::RealtimeClient>(endpoint, standIn().key);
            velmar::RealtimeChannel *channel = client->channel(QStringLiteral("bench-%1").arg(i));
            // Registered before subscribe(), because the join message tells the server which
            // changes are wanted.
            channel->onPostgresChanges(velmar::PostgresChangeEvent::insert,
                                       QStringLiteral("public"),
                                       QStringLiteral("bench_changes"),
                                       QString(),
                                       [this](const velmar::PostgresChangePayload &) {
                                           ++received;
                                       });
            channel->subscribe([this](velmar::RealtimeSubscribeStatus status, const std::optional<QString> &) {
                if (status == velmar::RealtimeSubscribeStatus::subscribed) {
                    ++joined;
                }
            });
            clients.push_back(std::move(client));
        }
        (void)QTest::qWaitFor(
            [this] {
                // The wait keeps the event loop running, which the callbacks need. Its result is
                // dropped, as the benchmark checks joined itself.
                return joined == kSubscribers;
            },
            30000);
    }
};

velmar::SupabaseClient &writer()
{
    static velmar::SupabaseClient c(
        QUrl(standIn().url), standIn().key, std::make_shared<velmar::MemorySignInStorage>());
    return c;
}

void InsertToFiftySubscribers(benchmark::State &state)
{
    // Checked before the subscribers are constructed, which would otherwise wait 30 seconds for
    // joins that cannot come.
    if (standIn().url.isEmpty()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    // Static, so the first repetition pays for connecting, outside the clock, and the others reuse
    // the joined sockets.
    static Subscribers subscribers;
    if (subscribers.joined != kSubscribers) {
        state.SkipWithError("not every subscriber joined");
        return;
    }
    for (auto _ : state) {
        // Must come before the insert: notices can already arrive while waitFor runs the event
        // loop for the HTTP answer.
        subscribers.received = 0;
        QElapsedTimer clock;
        clock.start();
        const QJsonObject row{{QStringLiteral("value"), QStringLiteral("change")}};
        // The reply is not examined; an insert that failed shows up below as a change that did not
        // arrive within 5 seconds.
        QCoro::waitFor(writer().from(QStringLiteral("bench_changes")).insert(row).execute());
        if (!QTest::qWaitFor(
                [] {
                    return subscribers.received >= kSubscribers;
                },
                5000)) {
            state.SkipWithError("a change did not arrive");
            return;
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
}

// One iteration per repetition makes each of the 200 values a single latency. With more iterations
// each value would be a mean, and p99 would hide the slow cases.
BENCHMARK(InsertToFiftySubscribers)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(200)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p50",
                        [](const std::vector<double> &v) {
                            return velmar::bench::percentile(v, 0.50);
                        })
    ->ComputeStatistics("p99", [](const std::vector<double> &v) {
        return velmar::bench::percentile(v, 0.99);
    });

} // namespace

int main(int argc, char **argv)
{
    // Needed before the benchmarks run, since the lazily created clients depend on Qt's event
    // loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
