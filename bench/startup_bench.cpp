// Process start to the first shown frame of the root window, offscreen, with the IP-geolocation service
// answered by a local server. Each iteration starts a fresh process on a fresh data folder.
#include "support/scripted_http_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

namespace
{

QString probePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/velmar_startup_probe");
}

// `firstStart`: every process meets an empty data folder (the database and settings files are created);
// otherwise all processes share one folder, as on every later start.
void runStartups(benchmark::State &state, bool firstStart)
{
    // The geolocation server answers from its own thread while this one waits for the child.
    QThread serverThread;
    serverThread.start();
    QObject serverContext;
    serverContext.moveToThread(&serverThread);
    velmar::test::ScriptedHttpServer *server = nullptr;
    QMetaObject::invokeMethod(
        &serverContext,
        [&server] {
            server = new velmar::test::ScriptedHttpServer([](const velmar::test::ScriptedHttpServer::Request &) {
                return velmar::test::ScriptedHttpServer::Answer{200, R"({"lat":43.508,"lon":16.440})", {}, 0};
            });
        },
        Qt::BlockingQueuedConnection);
    const QString geoUrl = server->baseUrl().toString();

    QTemporaryDir sharedHome;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir freshHome;
        QTemporaryDir &home = firstStart ? freshHome : sharedHome;
        const QString dataDir = home.filePath(QStringLiteral("data/velmar"));
        QDir().mkpath(dataDir);
        QFile settings(dataDir + QStringLiteral("/settings.json"));
        settings.open(QIODevice::WriteOnly);
        settings.write(QJsonDocument(QJsonObject{{QStringLiteral("geolocation.url"), geoUrl}}).toJson());
        settings.close();
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(env);
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        probe.start(probePath(), {});
        bool seen = false;
        while (!seen && probe.waitForReadyRead(10000)) {
            seen = probe.readAllStandardOutput().contains("first-frame");
        }
        const double seconds = clock.nsecsElapsed() / 1e9;

        state.PauseTiming();
        probe.waitForFinished(5000);
        if (!seen) {
            state.SkipWithError("the probe showed no frame");
            break;
        }
        state.SetIterationTime(seconds);
        state.ResumeTiming();
    }
    QMetaObject::invokeMethod(
        server,
        [server] {
            delete server;
        },
        Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
}

void FirstStartToFirstFrame(benchmark::State &state)
{
    runStartups(state, true);
}

void StartToFirstFrame(benchmark::State &state)
{
    runStartups(state, false);
}

// One process start per repetition; the report's median line is the figure.
BENCHMARK(FirstStartToFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(StartToFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
