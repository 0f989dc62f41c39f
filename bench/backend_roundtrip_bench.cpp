// Round trips through our backend client and the local stand-in on loopback: a one-row select and a
// one-row upsert. Each repetition is one request; the report's p50 and p99 lines are the figures.
// ParallelSelect sends the same one-row select from 1 and from 16 clients at once, each on its own thread
// and keep-alive connection, and reports the stand-in's throughput (requests_per_s) and the latencies
// (p50_us, p99_us) over all requests of the run.
#include "bench_stand_in.h"
#include "platform/supabase/postgrest_query_builder.h"
#include "platform/supabase/supabase_client.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>

#include <memory>
#include <thread>
#include <vector>

namespace
{

// Times requests to a local backend process that holds one small table. This function starts the
// process on first use and client() connects to its address with its key; both keep their object
// until exit, so the application object must exist first. The two single-request benchmarks pass a
// coroutine to timeRequest, which waits for it in the event loop. ParallelSelect leaves the client
// out and writes HTTP text from plain threads through RawConnection. An empty address means that
// the process did not start, and is tested before requests are made.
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

// Built within the first timed request, which therefore takes longer. Among 400 sorted repetitions
// that one value can stand last, at index 399, while p99 reads index 396.
velmar::SupabaseClient &client()
{
    static velmar::SupabaseClient c(
        QUrl(standIn().url), standIn().key, std::make_shared<velmar::MemorySignInStorage>());
    return c;
}

using velmar::bench::percentile;

// Takes a function and not a finished task, because a coroutine runs once and each pass needs a
// new one.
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
    // Captures nothing, so the coroutine does not depend on how long the lambda object lives.
    timeRequest(state, []() -> QCoro::Task<> {
        co_await client()
            .from(QStringLiteral("bench_rows"))
            .select()
            .eq(QStringLiteral("id"), QStringLiteral("r1"))
            .maybeSingle()
            .execute();
    });
}

// Writes the same row each time: the first request inserts r2, later ones find it by its primary
// key. The table therefore stays at two rows and does not slow down over the repetitions.
void UpsertOneRow(benchmark::State &state)
{
    timeRequest(state, []() -> QCoro::Task<> {
        const QJsonObject row{{QStringLiteral("id"), QStringLiteral("r2")},
                              {QStringLiteral("value"), QStringLiteral("second")}};
        co_await client().from(QStringLiteral("bench_rows")).upsert(row, QStringLiteral("id")).execute();
    });
}

// One keep-alive HTTP/1.1 connection, used from a single thread with blocking calls (no event loop).
class RawConnection
{
public:
    explicit RawConnection(const QUrl &base)
    {
        // A failed connection is not reported here; the write in the first roundTrip then fails
        // and returns false.
        m_socket.connectToHost(base.host(), static_cast<quint16>(base.port()));
        m_socket.waitForConnected(5000);
    }

    // Sends `request` and reads the whole answer; false when the connection failed.
    bool roundTrip(const QByteArray &request)
    {
        if (m_socket.write(request) != request.size())
            return false;
        QByteArray in;
        qsizetype headEnd = -1;
        // An answer can come in pieces, so reading goes on until the blank line after the head is
        // there. Bytes already buffered are taken first, as waitForReadyRead waits for new ones.
        while ((headEnd = in.indexOf("\r\n\r\n")) < 0) {
            if (!m_socket.bytesAvailable() && !m_socket.waitForReadyRead(30000))
                return false;
            in += m_socket.readAll();
        }
        // Lower case finds the header however the server writes it. The status is tested on the
        // untouched bytes.
        const QByteArray head = in.left(headEnd).toLower();
        const qsizetype lengthAt = head.indexOf("content-length:");
        // 15 is the length of "content-length:". With the name at 20 and the line end at 38, the 3
        // characters " 42" are cut out and give 42. Without the header the body counts as empty.
        const qint64 length =
            lengthAt < 0 ? 0
                         : head.mid(lengthAt + 15, head.indexOf('\r', lengthAt) - lengthAt - 15).trimmed().toLongLong();
        // The 4 is the blank line's "\r\n\r\n": a head of 120 and a body of 42 bytes make 166. The
        // body must be read to its end, or its rest would be taken for the start of the next
        // answer.
        while (in.size() < headEnd + 4 + length) {
            if (!m_socket.bytesAvailable() && !m_socket.waitForReadyRead(30000))
                return false;
            in += m_socket.readAll();
        }
        // An answer with another status counts as failed too.
        return in.startsWith("HTTP/1.1 200");
    }

private:
    QTcpSocket m_socket;
};

void ParallelSelect(benchmark::State &state)
{
    if (standIn().url.isEmpty()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    const int clients = static_cast<int>(state.range(0));
    // Keeps the total at 8000: one client sends 8000, sixteen send 500 each. The number of clients
    // should divide 8000, as a remainder is dropped.
    const int requestsPerClient = 8000 / clients;
    const QUrl base(standIn().url);
    const QByteArray request = "GET /rest/v1/bench_rows?select=*&id=eq.r1 HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                               + standIn().key.toUtf8() + "\r\nAccept: application/json\r\n\r\n";
    for (auto _ : state) {
        // One entry per thread, made before the threads start and not resized while they run, so
        // they need no lock.
        std::vector<std::vector<double>> latencies(clients);
        std::vector<int> failures(clients, 0);
        std::vector<std::thread> threads;
        QElapsedTimer clock;
        clock.start();
        for (int c = 0; c < clients; ++c) {
            // c is copied because the loop goes on changing it; the rest is shared by reference
            // and lives until the joins below.
            threads.emplace_back([&, c] {
                // Made inside the thread, since a socket belongs to the thread that creates it.
                // Connecting counts towards the throughput but not towards the latencies.
                RawConnection connection(base);
                latencies[c].reserve(requestsPerClient);
                for (int i = 0; i < requestsPerClient; ++i) {
                    QElapsedTimer one;
                    one.start();
                    if (!connection.roundTrip(request)) {
                        ++failures[c];
                        return;
                    }
                    latencies[c].push_back(static_cast<double>(one.nsecsElapsed()) / 1e3);
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        std::vector<double> all;
        for (const std::vector<double> &one : latencies)
            all.insert(all.end(), one.begin(), one.end());
        // Tested before the percentiles, which need at least one value.
        if (all.empty() || std::any_of(failures.begin(), failures.end(), [](int f) {
                return f > 0;
            })) {
            state.SkipWithError("a request failed");
            return;
        }
        state.counters["requests_per_s"] = static_cast<double>(all.size()) / seconds;
        state.counters["p50_us"] = percentile(all, 0.50);
        state.counters["p99_us"] = percentile(all, 0.99);
    }
}

// One iteration per repetition makes each value a single request; with more, the statistics would
// see means and hide slow requests. The 400 single lines are left out of the report.
void configure(benchmark::internal::Benchmark *b)
{
    b->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(1)
        ->Repetitions(400)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("p50",
                            [](const std::vector<double> &v) {
                                // Reads index 200 of the 400 sorted values.
                                return percentile(v, 0.50);
                            })
        ->ComputeStatistics("p99", [](const std::vector<double> &v) {
            return percentile(v, 0.99);
        });
}

BENCHMARK(SelectOneRow)->Apply(configure);
BENCHMARK(UpsertOneRow)->Apply(configure);
BENCHMARK(ParallelSelect)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(16)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
