// AIS decoding on one core: single-sentence type 1 lines (1,000 distinct lines in a loop, checksum and armour
// included; target at least 1,000,000 lines per second), two-sentence type 5 messages, and the whole way of
// type 1 lines from a loopback receiver through the connection, the decoder and the manager into its published
// state. Each reports its rate as items_per_second.
#include "app/app_state.h"
#include "map/ais_manager.h"
#include "map/ais_nmea_decoder.h"
#include "platform/async/value_notifier.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/ais_fixtures.h"

#include <benchmark/benchmark.h>

#include <QCoroTask>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <random>
#include <vector>

namespace
{

using namespace velmar;

// Feeds prepared AIS sentences to a decoder and to the manager and turns the number handled into a
// rate. The text is built before the timed loops, so making it does not count. Two benchmarks call
// decode on a decoder of their own; the third writes the connection settings, starts the shared
// manager, accepts its connection and counts the change signals of its state. main sets the test
// paths and creates the application first, because the third needs settings and an event loop.
constexpr int kAisBenchDistinct = 1000;

// The fixed seed gives the same lines on each run, so rates stay comparable. Six values are drawn
// per line in this order; a draw added or moved changes the lines after it.
std::vector<QByteArray> aisBenchPositionLines(int count)
{
    std::mt19937 random(42);
    std::vector<QByteArray> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        test::AisTestPosition position;
        position.type = 1 + i % 3;
        position.mmsi = 200000000 + i;
        position.navStatus = static_cast<int>(random() % 16);
        position.sog = static_cast<int>(random() % 300);
        // In units of 1/600000 degree: longitude runs from -90 to just under 90 degrees, latitude
        // from -45 to just under 45. A remainder of 81000000 becomes 27000000, which is 45
        // degrees. The cast comes before the subtraction, as the generator's unsigned result would
        // wrap below zero.
        position.longitude = static_cast<qint64>(random() % 108000000) - 54000000;
        position.latitude = static_cast<qint64>(random() % 54000000) - 27000000;
        position.cog = static_cast<int>(random() % 3600);
        position.heading = static_cast<int>(random() % 360);
        lines.push_back(test::aisTestPositionLine(position).toLatin1());
    }
    return lines;
}

void SingleSentenceType1(benchmark::State &state)
{
    const std::vector<QByteArray> lines = aisBenchPositionLines(kAisBenchDistinct);
    AisNmeaDecoder decoder;
    std::size_t next = 0;
    for (auto _ : state) {
        std::optional<AisVessel> vessel = decoder.decode(QByteArrayView(lines[next]));
        benchmark::DoNotOptimize(vessel);
        next = next + 1 == lines.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void TwoSentenceType5(benchmark::State &state)
{
    std::vector<std::pair<QByteArray, QByteArray>> messages;
    for (int i = 0; i < kAisBenchDistinct; ++i) {
        // The last argument runs from "0" to "9" and starts again, so neighbouring messages differ
        // in it. The fixture has to give two sentences here, as at(0) and at(1) are both read.
        const QStringList lines =
            test::aisTestSentences(test::aisTestStaticVoyage(300000000 + i,
                                                             QStringLiteral("C%1").arg(i),
                                                             QStringLiteral("VESSEL %1").arg(i),
                                                             30 + i % 60,
                                                             QStringLiteral("PORT %1").arg(i % 50)),
                                   QString::number(i % 10));
        messages.emplace_back(lines.at(0).toLatin1(), lines.at(1).toLatin1());
    }
    AisNmeaDecoder decoder;
    std::size_t next = 0;
    for (auto _ : state) {
        (void)decoder.decode(QByteArrayView(messages[next].first));
        // The vessel is expected from the second sentence, so both halves go to the same decoder,
        // in order.
        std::optional<AisVessel> vessel = decoder.decode(QByteArrayView(messages[next].second));
        if (!vessel) {
            state.SkipWithError("a message did not decode");
            break;
        }
        benchmark::DoNotOptimize(vessel);
        next = next + 1 == messages.size() ? 0 : next + 1;
    }
    // An item is a whole message, so the rate in sentences is twice this figure.
    state.SetItemsProcessed(state.iterations());
}

// Lines per second from a loopback receiver into the manager's state: the receiver writes `lines` type 1 lines
// (1,000 vessels, so the manager also evicts) and the clock runs until the manager has published every report.
void LoopbackIntoManagerState(benchmark::State &state)
{
    const int lineCount = static_cast<int>(state.range(0));
    const std::vector<QByteArray> distinct = aisBenchPositionLines(kAisBenchDistinct);
    QByteArray stream;
    for (int i = 0; i < lineCount; ++i) {
        stream += distinct[static_cast<std::size_t>(i) % distinct.size()] + "\r\n";
    }

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        state.SkipWithError("no loopback server");
        return;
    }
    // Written after listen, which picks the free port, and before start, so that the manager
    // connects to this server.
    SettingsStore &settings = AppState::instance().preferences();
    (void)settings.setString(QStringLiteral("ais.mode"), QStringLiteral("nmeaTcp"));
    (void)settings.setString(QStringLiteral("ais.tcp.host"), QStringLiteral("127.0.0.1"));
    (void)settings.setInt(QStringLiteral("ais.tcp.port"), server.serverPort());

    AisManager &manager = AisManager::instance();
    qint64 published = 0;
    // One signal is taken as one report. With the server as context object the connection ends
    // with this function, and the lambda's reference to the local count is not used later.
    QObject::connect(&manager.state(), &ValueNotifierSignals::changed, &server, [&published] {
        ++published;
    });
    for (auto _ : state) {
        state.PauseTiming();
        QCoro::waitFor(manager.start());
        if (!QTest::qWaitFor([&server] {
                return server.hasPendingConnections();
            })) {
            state.SkipWithError("the manager did not connect");
            break;
        }
        QTcpSocket *client = server.nextPendingConnection();
        // Set back once connected, so that state changes during start do not count as reports.
        published = 0;
        state.ResumeTiming();

        // write queues the bytes; the event loop run by qWaitFor sends them.
        client->write(stream);
        const bool complete = QTest::qWaitFor(
            [&published, lineCount] {
                return published >= lineCount;
            },
            120000);

        state.PauseTiming();
        if (!complete) {
            state.SkipWithError("not every report reached the state");
        }
        // The manager stops before its receiver is deleted, so it does not meet a lost connection
        // while running.
        QCoro::waitFor(manager.stop());
        delete client;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * lineCount);
    state.counters["vessels_kept"] = AisManager::kMaxVessels;
}

BENCHMARK(SingleSentenceType1);
BENCHMARK(TwoSentenceType5);
BENCHMARK(LoopbackIntoManagerState)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Comes before AppState is first used, so that paths from QStandardPaths lead to test folders
    // and not to the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    AppState::instance().logger().setConsoleEnabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
