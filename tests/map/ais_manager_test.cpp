// The AIS manager and its receiver connection: the settings, publishing, merging and expiry, and the TCP source
// against receivers of the test's own on the loopback interface (never the default host).
#include "map/ais_manager.h"

#include "app/app_state.h"
#include "map/ais_source_nmea_tcp.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/ais_fixtures.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <memory>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

// Drives the AIS manager, a singleton, and its TCP source. Some tests hand reports straight to
// onVessel() and move a clock of their own; the others save the address of a ManagerReceiver,
// start the manager or a source, and let the event loop carry bytes from the receiver through the
// source to the published state. Settings must be saved before start(), because a running source
// keeps the address it was made with. Results are read from the state, the change signal and the
// log history.
const QByteArray kManagerType1("!AIVDM,1,1,,A,13`l7@5010OrAjPLbep8Jnb00000,0*68\r\n");
// One message in two sentences: it counts as two lines but one vessel.
const QByteArray kManagerType5("!AIVDM,2,1,7,B,53P80v@00000mQUcT01<D61=18U@D0000000000T00000000000kmiDh0000,0*2B\r\n"
                               "!AIVDM,2,2,7,B,00000000000,2*20\r\n");
const QByteArray kManagerType18("!AIVDM,1,1,,B,B39Lg1h000E57hK9`f3Q3wP00000,0*32\n");
// Fragment 3 of 2, with the same sequence number and channel as the two-part message above. Its
// checksum has to be right, because a line with a wrong one is passed over without the warning the
// test looks for.
const QByteArray kManagerFragment3of2 =
    test::aisTestSentence(QStringLiteral("00000000000"), 2, 2, 3, QStringLiteral("7"), QStringLiteral("B")).toLatin1()
    + "\n";

// A receiver on 127.0.0.1 that records the connections made to it.
class ManagerReceiver
{
public:
    // Port 0 lets the system choose a free port; a given port is used where the source must know
    // it before anything listens.
    explicit ManagerReceiver(quint16 port = 0)
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, port));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *client = server.nextPendingConnection()) {
                clients.append(client);
                times.append(clock.elapsed());
            }
        });
        // Connections are taken in the event loop, which does not run inside this constructor, so
        // the clock has started before it is first read.
        clock.start();
    }

    [[nodiscard]] quint16 port() const { return server.serverPort(); }

    // Counts the connections made so far, closed ones included, as entries are not removed from
    // the list. After a reconnection the count is therefore 2, not 1.
    [[nodiscard]] int accepted() const { return static_cast<int>(clients.size()); }

    // Runs the event loop while it waits. Receiver and source live in the same thread, so without
    // it no connection would be accepted. Gives false on timeout.
    bool waitForClients(int count, std::chrono::milliseconds timeout = 5s)
    {
        return QTest::qWaitFor(
            [this, count] {
                return accepted() >= count;
            },
            static_cast<int>(test::scaled(timeout).count()));
    }

    // Writes to the newest connection. The assertion leaves this method but not the calling test,
    // so callers wait for a client first.
    void send(const QByteArray &bytes)
    {
        ASSERT_FALSE(clients.isEmpty());
        clients.last()->write(bytes);
        clients.last()->flush();
    }

    // Closes after pending bytes are written, so what send() queued before still goes out.
    void closeLast() { clients.last()->disconnectFromHost(); }

    QTcpServer server;
    // The sockets belong to the server, which may delete them; a QPointer then turns null instead
    // of dangling.
    QList<QPointer<QTcpSocket>> clients;
    QList<qint64> times; // when each connection arrived, in ms since the receiver was made
    QElapsedTimer clock;
};

// A port on 127.0.0.1 where nothing listens (as far as the test knows).
quint16 managerFreePort()
{
    // Stops listening when it goes out of scope, after its port was read. The caller can then meet
    // a refusal there or open a receiver on it.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// Returns the whole messages of one level in the order of the history, so a test can compare the
// complete list and notice an extra or repeated entry.
QStringList managerLog(LogLevel level, const QString &prefix)
{
    QStringList lines;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.level == level && entry.message.startsWith(prefix)) {
            lines.append(entry.message);
        }
    }
    return lines;
}

AisVessel managerReport(quint32 mmsi, const QDateTime &seen)
{
    AisVessel vessel;
    vessel.mmsi = mmsi;
    vessel.position = LatLng{50.0, -1.0};
    vessel.lastSeen = seen;
    vessel.sog = 5.0;
    return vessel;
}

class AisManagerTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        // Short timings let a reconnection happen well within the five seconds that waitFor and
        // waitForClients allow by default. They are static and stay in force for sources made
        // later.
        AisSourceNmeaTcp::setTimingsForTests(2s, 300ms);
    }

    void TearDown() override
    {
        // The manager outlives the test, so its state would carry over into the next one. It is
        // reset while the app fixture is still up.
        manager().resetForTests();
        test::AppFixture::TearDown();
    }

    static AisManager &manager() { return AisManager::instance(); }

    // Refers to the notifier's current value. A test that compares with an earlier state copies it
    // first.
    static const AisState &state() { return manager().state().value(); }

    // Changes the settings and nothing else; a running source is not touched. The mode is written
    // as plain text, so that tests can also store values which saveMode() has no AisMode for.
    static void configure(const QString &mode, int port)
    {
        test::runTask(AisManager::saveTcp(QStringLiteral("127.0.0.1"), port));
        (void)AppState::instance().preferences().setString(QStringLiteral("ais.mode"), mode);
    }

    // Returns when the first connection attempt has ended, well or badly, so the connected flag
    // can be checked right after it.
    static void start() { test::runTask(manager().start()); }

    static void stop() { test::runTask(manager().stop()); }

    static bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 5s)
    {
        return QTest::qWaitFor(condition, static_cast<int>(test::scaled(timeout).count()));
    }
};

TEST_F(AisManagerTest, SettingsReadWithTheirDefaults)
{
    SettingsStore &settings = AppState::instance().preferences();
    // Removes host and port so that the defaults are read below and not values stored earlier.
    test::runTask([]() -> QCoro::Task<> {
        SettingsStore &store = AppState::instance().preferences();
        co_await store.remove(QStringLiteral("ais.tcp.host"));
        co_await store.remove(QStringLiteral("ais.tcp.port"));
    }());
    EXPECT_EQ(AisManager::readMode(), AisMode::off);
    EXPECT_EQ(AisManager::readHost(), QStringLiteral("192.168.1.100"));
    EXPECT_EQ(AisManager::readPort(), 2000);

    struct Case {
        QString stored;
        AisMode mode;
    };

    // The stored text must match exactly, case included. "AisMode.nmeaTcp" is what aisModeText()
    // gives, not what saveMode() stores, so it reads as off like other unknown texts.
    const Case cases[] = {
        {QStringLiteral("nmeaTcp"), AisMode::nmeaTcp},
        {QStringLiteral("off"), AisMode::off},
        {QStringLiteral("AisMode.nmeaTcp"), AisMode::off},
        {QStringLiteral("NMEATCP"), AisMode::off},
        {QString(), AisMode::off},
    };
    for (const Case &c : cases) {
        (void)settings.setString(QStringLiteral("ais.mode"), c.stored);
        EXPECT_EQ(AisManager::readMode(), c.mode) << c.stored.toStdString();
    }

    test::runTask(AisManager::saveMode(AisMode::nmeaTcp));
    test::runTask(AisManager::saveTcp(QStringLiteral("receiver.local"), 10110));
    EXPECT_EQ(settings.getString(QStringLiteral("ais.mode")), QStringLiteral("nmeaTcp"));
    EXPECT_EQ(AisManager::readHost(), QStringLiteral("receiver.local"));
    EXPECT_EQ(AisManager::readPort(), 10110);
    EXPECT_EQ(aisModeText(AisMode::nmeaTcp), QStringLiteral("AisMode.nmeaTcp"));
    EXPECT_EQ(aisModeText(AisMode::off), QStringLiteral("AisMode.off"));

    // A source takes the saved host and port when it is made, but does not connect until it is
    // started.
    const std::unique_ptr<AisSourceNmeaTcp> source = AisManager::createSource(AisMode::nmeaTcp);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->host(), QStringLiteral("receiver.local"));
    EXPECT_EQ(source->port(), 10110);
    EXPECT_FALSE(source->running());
    EXPECT_EQ(AisManager::createSource(AisMode::off), nullptr);
}

TEST_F(AisManagerTest, StartWithoutAModeStopsAndPublishesNothingNew)
{
    QSignalSpy published(&manager().state(), &ValueNotifierSignals::changed);
    // An empty, an "off" and an unknown mode are treated alike.
    for (const QString &mode : {QString(), QStringLiteral("off"), QStringLiteral("serial")}) {
        (void)AppState::instance().preferences().setString(QStringLiteral("ais.mode"), mode);
        start();
        EXPECT_EQ(manager().source(), nullptr);
        EXPECT_EQ(state(), AisState());
        EXPECT_FALSE(manager().expiryRunning());
    }
    stop();
    // The state equalled AisState() all along, and neither start() nor stop() published it again.
    EXPECT_EQ(published.count(), 0);
}

TEST_F(AisManagerTest, ReportsMergeAndThePublishedStateFollows)
{
    QSignalSpy published(&manager().state(), &ValueNotifierSignals::changed);
    const QDateTime t0(QDate(2024, 7, 1), QTime(10, 0), Qt::LocalTime);

    manager().onVessel(managerReport(1, t0));
    // A copy, kept to show further down that later reports build a new state and leave this one as
    // it was.
    const AisState first = state();
    EXPECT_EQ(first.vessels.size(), 1);
    EXPECT_EQ(first.lastUpdate, t0);
    EXPECT_EQ(first.mode, AisMode::off);
    EXPECT_FALSE(first.connected);

    // A static report keeps the position and the speed; a report without speed keeps the speed too.
    AisVessel named = managerReport(1, t0.addSecs(10));
    named.position = LatLng{0.0, 0.0};
    named.sog.reset();
    named.name = QStringLiteral("NAME");
    manager().onVessel(named);
    // Has a position, but no speed and no name. The merged vessel takes its position and time from
    // here, its name from the second report and its speed of 5.0 from the first.
    AisVessel moved = managerReport(1, t0.addSecs(20));
    moved.position = LatLng{50.5, -1.5};
    moved.sog.reset();
    manager().onVessel(moved);
    const AisVessel *stored = state().vessels.find(1);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->position, (LatLng{50.5, -1.5}));
    EXPECT_EQ(stored->sog, 5.0);
    EXPECT_EQ(stored->name, QStringLiteral("NAME"));
    EXPECT_EQ(stored->lastSeen, t0.addSecs(20));
    EXPECT_EQ(state().lastUpdate, t0.addSecs(20));
    EXPECT_EQ(published.count(), 3);
    // The state published first was not changed by the later ones.
    EXPECT_EQ(first.vessels.find(1)->lastSeen, t0);

    // The first report into an empty map is logged, until the map is empty again.
    manager().onVessel(managerReport(2, t0.addSecs(30)));
    EXPECT_EQ(managerLog(LogLevel::Info, QStringLiteral("AisManager: first vessel")),
              QStringList{QStringLiteral("AisManager: first vessel mmsi=1 pos=50,-1")});
    // Vessel 2 was last seen at 30 s and is now exactly 600 s old, vessel 1 (last seen at 20 s) is
    // 610 s old: both go and the map is empty.
    QDateTime now = t0.addSecs(30 + 600);
    manager().setClockForTests([&now] {
        return now;
    });
    manager().expire();
    EXPECT_TRUE(state().vessels.isEmpty());
    EXPECT_EQ(state().lastUpdate, t0.addSecs(30)) << "the last update stays";
    manager().onVessel(managerReport(3, now));
    // Two entries for three vessels: vessel 2 came into a map that was not empty and was not
    // logged.
    EXPECT_EQ(managerLog(LogLevel::Info, QStringLiteral("AisManager: first vessel")).size(), 2);
}

TEST_F(AisManagerTest, ExpiryRemovesVesselsSilentForTenMinutesAndOtherwisePublishesNothing)
{
    const QDateTime t0(QDate(2024, 7, 1), QTime(10, 0), Qt::LocalTime);
    QDateTime now = t0;
    // Captures the variable by reference, so assigning to now moves the manager's clock.
    manager().setClockForTests([&now] {
        return now;
    });
    manager().onVessel(managerReport(1, t0));
    // One millisecond younger than vessel 1. At 600 s vessel 1 has been silent for 600000 ms and
    // goes, while vessel 2 has reached 599999 ms and stays.
    manager().onVessel(managerReport(2, t0.addMSecs(1)));
    // Made after the two reports, so that it counts the publishing done by expire() alone.
    QSignalSpy published(&manager().state(), &ValueNotifierSignals::changed);

    now = t0.addSecs(599);
    manager().expire();
    EXPECT_EQ(published.count(), 0);
    now = t0.addSecs(600);
    manager().expire();
    EXPECT_EQ(published.count(), 1);
    EXPECT_FALSE(state().vessels.contains(1));
    EXPECT_TRUE(state().vessels.contains(2));
    manager().expire();
    EXPECT_EQ(published.count(), 1);
}

TEST_F(AisManagerTest, TheManagerKeepsAtMostFiveHundredVessels)
{
    const QDateTime t0(QDate(2024, 7, 1), QTime(10, 0), Qt::LocalTime);
    for (quint32 mmsi = 1; mmsi <= AisManager::kMaxVessels; ++mmsi) {
        // Vessel 7 is five seconds older than the rest, which makes it the first to give way
        // although it was neither the first nor the last reported.
        manager().onVessel(managerReport(mmsi, t0.addSecs(mmsi == 7 ? -5 : 0)));
    }
    manager().onVessel(managerReport(3, t0.addSecs(1))); // known: nothing goes
    EXPECT_EQ(state().vessels.size(), AisManager::kMaxVessels);
    // A new vessel in a full map replaces the one silent longest: 7, last seen at -5 s. The size
    // stays the same.
    manager().onVessel(managerReport(1000, t0.addSecs(2)));
    EXPECT_EQ(state().vessels.size(), AisManager::kMaxVessels);
    EXPECT_FALSE(state().vessels.contains(7));
    // Vessel 3 was renewed and 1000 is newer; the others share t0, and of these vessel 1 was
    // reported first.
    manager().onVessel(managerReport(1001, t0.addSecs(3)));
    EXPECT_FALSE(state().vessels.contains(1)) << "among equal times the first in order";
    EXPECT_TRUE(state().vessels.contains(2));
}

TEST_F(AisManagerTest, LoopbackTrafficReachesTheState)
{
    ManagerReceiver receiver;
    configure(QStringLiteral("nmeaTcp"), receiver.port());
    start();
    EXPECT_EQ(state().mode, AisMode::nmeaTcp);
    EXPECT_TRUE(state().connected);
    EXPECT_TRUE(manager().expiryRunning());
    // The source can be connected before the receiver has taken the connection from its queue;
    // send() needs it taken.
    ASSERT_TRUE(receiver.waitForClients(1));

    // Six lines in one write. The bad fragment comes just before the two-part message with the
    // same sequence number, so it would show if it disturbed the joining of the parts.
    receiver.send("garbage\r\n" + kManagerType1 + kManagerFragment3of2 + kManagerType5 + kManagerType18);
    // The third vessel comes from the last line sent, so once it is there the earlier lines have
    // been handled too and the counts below are final.
    ASSERT_TRUE(waitFor([] {
        return state().vessels.size() == 3 && state().vessels.find(235012345) != nullptr;
    }));
    // The vessels stand in the order of their first report, not by number: 211234567 is the lowest
    // and comes last.
    const std::vector<AisVessel> &vessels = state().vessels.values();
    EXPECT_EQ(vessels[0].mmsi, 244123456U);
    EXPECT_EQ(vessels[0].position, (LatLng{50.1, -1.25}));
    EXPECT_EQ(vessels[1].name, QStringLiteral("SEA SPRITE"));
    EXPECT_EQ(vessels[2].mmsi, 211234567U);

    const QString port = QString::number(receiver.port());
    // Compared as a complete list, so it has to happen before the connection is closed: the
    // reconnection below would add entries.
    EXPECT_EQ(managerLog(LogLevel::Info, QStringLiteral("AisSourceNmeaTcp")),
              (QStringList{QStringLiteral("AisSourceNmeaTcp.start host=127.0.0.1 port=") + port,
                           QStringLiteral("AisSourceNmeaTcp connected to 127.0.0.1:") + port,
                           QStringLiteral("AisSourceNmeaTcp first line: garbage"),
                           QStringLiteral("AisSourceNmeaTcp first vessel mmsi=244123456")}));
    EXPECT_EQ(managerLog(LogLevel::Warning, QStringLiteral("AisSourceNmeaTcp")),
              QStringList{QStringLiteral("AisSourceNmeaTcp decode error on \"")
                          + QString::fromLatin1(kManagerFragment3of2).trimmed()
                          + QStringLiteral("\": fragment 3 is outside 1-2")});
    EXPECT_EQ(managerLog(LogLevel::Info, QStringLiteral("AisManager")),
              QStringList{QStringLiteral("AisManager: first vessel mmsi=244123456 pos=50.1,-1.25")});
    // Garbage and the bad fragment count as lines. Of the six, two make no vessel and two make one
    // together, which leaves three vessels.
    EXPECT_EQ(manager().source()->lineCount(), 6);
    EXPECT_EQ(manager().source()->vesselCount(), 3);

    // A lost connection shows at once, and so does the next one.
    receiver.closeLast();
    ASSERT_TRUE(waitFor([] {
        return !state().connected;
    }));
    EXPECT_EQ(managerLog(LogLevel::Warning, QStringLiteral("AisSourceNmeaTcp socket closed")),
              QStringList{QStringLiteral("AisSourceNmeaTcp socket closed (lines: 6, vessels: 3)")});
    EXPECT_EQ(state().vessels.size(), 3) << "the vessels stay and age out";
    ASSERT_TRUE(receiver.waitForClients(2));
    ASSERT_TRUE(waitFor([] {
        return state().connected;
    }));

    // Unlike a lost connection, a stop also clears the vessels and the mode.
    stop();
    EXPECT_EQ(state(), AisState());
    EXPECT_FALSE(manager().expiryRunning());
}

TEST_F(AisManagerTest, StartsInARowKeepOneSourceAndItsConnection)
{
    ManagerReceiver receiver;
    configure(QStringLiteral("nmeaTcp"), receiver.port());
    start();
    AisSourceNmeaTcp *source = manager().source();
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(receiver.waitForClients(1));

    // A second receiver with its address saved shows that start() on a running source does not
    // read the new settings into it.
    ManagerReceiver other;
    configure(QStringLiteral("nmeaTcp"), other.port());
    start();
    EXPECT_EQ(manager().source(), source);
    EXPECT_EQ(manager().source()->port(), receiver.port());
    // Runs the event loop for a while, so that an unwanted second connection would have been
    // accepted before the counts are checked.
    QTest::qWait(100);
    EXPECT_EQ(receiver.accepted(), 1);
    EXPECT_EQ(other.accepted(), 0);
    // A moved map view changes nothing for this source.
    const AisState before = state();
    test::runTask(manager().onViewChanged());
    EXPECT_EQ(state(), before);
    EXPECT_EQ(receiver.accepted(), 1);

    // A start while the first one still waits for its connection keeps that source too.
    stop();
    configure(QStringLiteral("nmeaTcp"), other.port());
    // A QCoro task runs at once until it first has to wait, so the source already exists when this
    // call returns, while its connection is still open work.
    auto first = manager().start();
    AisSourceNmeaTcp *pending = manager().source();
    test::runTask(manager().start());
    test::runTask(std::move(first));
    EXPECT_EQ(manager().source(), pending);
    EXPECT_EQ(other.accepted(), 1);
    EXPECT_EQ(state().mode, AisMode::nmeaTcp);

    // A stop while a start waits: the start publishes nothing afterwards.
    stop();
    auto interrupted = manager().start();
    // Removes the source while the first start still waits. When that start goes on, it must
    // notice this and not publish its mode.
    stop();
    test::runTask(std::move(interrupted));
    EXPECT_EQ(state(), AisState());
    EXPECT_EQ(manager().source(), nullptr);
}

TEST_F(AisManagerTest, StopEndsAPendingReconnection)
{
    const quint16 port = managerFreePort();
    configure(QStringLiteral("nmeaTcp"), port);
    start();
    // The mode is published even though the connection failed; connected alone tells the
    // difference.
    EXPECT_EQ(state().mode, AisMode::nmeaTcp);
    EXPECT_FALSE(state().connected);
    ASSERT_NE(manager().source(), nullptr);
    EXPECT_TRUE(manager().source()->reconnectPending());
    EXPECT_EQ(managerLog(LogLevel::Warning, QStringLiteral("AisSourceNmeaTcp connect failed")).size(), 1);
    // Compares the beginning only, since the rest is the system's own error text.
    EXPECT_TRUE(managerLog(LogLevel::Warning, QStringLiteral("AisSourceNmeaTcp connect failed"))
                    .first()
                    .startsWith(QStringLiteral("AisSourceNmeaTcp connect failed (127.0.0.1:%1): ").arg(port)));

    QPointer<AisSourceNmeaTcp> source = manager().source();
    stop();
    EXPECT_EQ(state(), AisState());
    // Listens on the very port the source was trying, so a reconnection that survived the stop
    // would show up here as a client.
    ManagerReceiver late(port);
    // Longer than the 300 ms set in SetUp, and scaled for slow machines.
    QTest::qWait(static_cast<int>(test::scaled(700ms).count()));
    EXPECT_EQ(late.accepted(), 0);
    EXPECT_EQ(managerLog(LogLevel::Warning, QStringLiteral("AisSourceNmeaTcp connect failed")).size(), 1);
    EXPECT_TRUE(source.isNull()) << "the stopped source is gone";
}

TEST_F(AisManagerTest, APortOutsideTheRangeIsAFailedConnect)
{
    // The port is kept as an int: cut to 16 bits, 70000 would become 4464, and the source would
    // try a different port without a word.
    configure(QStringLiteral("nmeaTcp"), 70000);
    start();
    EXPECT_EQ(managerLog(LogLevel::Warning, QStringLiteral("AisSourceNmeaTcp connect failed")),
              QStringList{
                  QStringLiteral("AisSourceNmeaTcp connect failed (127.0.0.1:70000): port 70000 is outside 1-65535")});
    EXPECT_EQ(state().mode, AisMode::nmeaTcp);
    EXPECT_FALSE(state().connected);
    // Handled like a refused connection, with a further attempt pending.
    EXPECT_TRUE(manager().source()->reconnectPending());
}

// For tests that make their sources themselves, without the manager. It sets no timings, so each
// test here does so before it starts a source.
class AisSourceTest : public test::AppFixture
{
};

TEST_F(AisSourceTest, ReconnectsFiveSecondsAfterACloseAnErrorOrARefusal)
{
    // The timings are static: without this, short ones from an AisManagerTest earlier in the same
    // process would still hold.
    AisSourceNmeaTcp::setTimingsForTests({}, {}); // the real delays

    struct Case {
        const char *what;
        bool refuse;          // nothing listens at first
        QByteArray lastWords; // sent before the receiver closes; a stream error ends the connection itself
        bool closes;
    };

    const Case cases[] = {
        {"close", false, QByteArray("!AIVDM,partial"), true},
        {"stream error", false, QByteArray("ok\n\xff\xfe\n"), false},
        {"refusal", true, QByteArray(), false},
    };

    // The state of one case. The cases run side by side, so the five seconds are waited for
    // together and not three times.
    struct Run {
        std::unique_ptr<ManagerReceiver> receiver;
        quint16 port = 0;
        std::unique_ptr<AisSourceNmeaTcp> source;
        qint64 endedAt = -1; // ms on the monotonic clock
        qint64 reconnectedAt = -1;
    };

    QElapsedTimer monotonic;
    monotonic.start();
    const auto monotonicNow = [&monotonic] {
        return monotonic.elapsed();
    };
    // Sized once and not changed afterwards, because the signal handlers below keep references to
    // its elements.
    std::vector<Run> runs(std::size(cases));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Run &run = runs[i];
        run.port = managerFreePort();
        if (!cases[i].refuse) {
            run.receiver = std::make_unique<ManagerReceiver>(run.port);
        }
        run.source = std::make_unique<AisSourceNmeaTcp>(QStringLiteral("127.0.0.1"), run.port);
        // One handler notes both times: a connection goes to reconnectedAt, a loss to endedAt.
        QObject::connect(run.source.get(), &AisSourceNmeaTcp::connectedChanged, [&run, monotonicNow](bool connected) {
            (connected ? run.reconnectedAt : run.endedAt) = monotonicNow();
        });
        test::runTask(run.source->start());
        EXPECT_EQ(run.source->connected(), !cases[i].refuse) << cases[i].what;
        // A source that was not connected has no loss to signal, so the end is noted by hand. The
        // receiver opens only now, to refuse the first attempt and accept the second.
        if (cases[i].refuse) {
            // start() returns when the first attempt has failed.
            run.endedAt = monotonicNow();
            run.receiver = std::make_unique<ManagerReceiver>(run.port);
            continue;
        }
        // The first connection was noted here as well; left in place, it would end the wait for
        // the reconnection at once.
        run.reconnectedAt = -1;
        ASSERT_TRUE(run.receiver->waitForClients(1));
        run.receiver->send(cases[i].lastWords);
        if (cases[i].closes) {
            run.receiver->closeLast();
        }
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Run &run = runs[i];
        // In the refusal case the receiver missed the first attempt, so its first client is
        // already the reconnection; elsewhere it is the second.
        const int before = cases[i].refuse ? 0 : 1;
        ASSERT_TRUE(run.receiver->waitForClients(before + 1, 8s)) << cases[i].what;
        // The receiver may accept before the source has signalled its connection, so both sides
        // are waited for.
        ASSERT_TRUE(QTest::qWaitFor([&run] {
            return run.reconnectedAt >= 0;
        })) << cases[i].what;
        ASSERT_GE(run.endedAt, 0) << cases[i].what;
        const qint64 waited = run.reconnectedAt - run.endedAt;
        // Allows 50 ms less than five seconds for inexact timing. The upper limit is scaled for
        // slow machines, the lower one is not.
        EXPECT_GE(waited, 4950) << cases[i].what;
        EXPECT_LT(waited, test::scaled(6000ms).count()) << cases[i].what;
        EXPECT_TRUE(run.source->connected()) << cases[i].what;
    }
    // From the "close" case alone: a stream error is logged as an error, not also as a close. The
    // partial line without a line end counts as one line.
    EXPECT_EQ(managerLog(LogLevel::Warning, QStringLiteral("AisSourceNmeaTcp socket closed")),
              QStringList{QStringLiteral("AisSourceNmeaTcp socket closed (lines: 1, vessels: 0)")});
    // "ok\n" takes bytes 0 to 2, so the offset counts on across line ends.
    EXPECT_EQ(managerLog(LogLevel::Warning, QStringLiteral("AisSourceNmeaTcp socket error")),
              QStringList{QStringLiteral("AisSourceNmeaTcp socket error: malformed UTF-8 (byte 0xff at offset 3)")});
    EXPECT_EQ(managerLog(LogLevel::Warning, QStringLiteral("AisSourceNmeaTcp connect failed")).size(), 1);
    for (Run &run : runs) {
        test::runTask(run.source->stop());
        EXPECT_FALSE(run.source->reconnectPending());
        EXPECT_FALSE(run.source->connected());
    }
}

TEST_F(AisSourceTest, LongLinesAreDroppedAndLoggedLinesCut)
{
    AisSourceNmeaTcp::setTimingsForTests(2s, 300ms);
    ManagerReceiver receiver;
    AisSourceNmeaTcp source(QStringLiteral("127.0.0.1"), receiver.port());
    int reports = 0;
    BroadcastSubscription subscription = source.reports().listen(nullptr, [&reports](const AisVessel &) {
        ++reports;
    });
    test::runTask(source.start());
    ASSERT_TRUE(receiver.waitForClients(1));
    const QByteArray tooLong = "!" + QByteArray(5000, 'x');
    // Fragment 3 of 2 again, which would bring a long warning if the wrong checksum did not stop
    // it first.
    const QByteArray longError = "!AIVDM,2,3,7,B," + QByteArray(300, 'y') + ",0*00";
    receiver.send(QByteArray(300, 'a') + "\n" + tooLong + "\r\n" + kManagerType1 + longError + "\n");
    ASSERT_TRUE(QTest::qWaitFor([&reports] {
        return reports == 1;
    }));
    // The dropped line is not counted: the three are the line of 300 letters, the vessel's line
    // and the one with the wrong checksum.
    EXPECT_EQ(source.lineCount(), 3);
    EXPECT_EQ(managerLog(LogLevel::Info, QStringLiteral("AisSourceNmeaTcp first line: ")),
              QStringList{QStringLiteral("AisSourceNmeaTcp first line: ") + QString(200, QLatin1Char('a'))});
    // The checksum of the long erroneous line is wrong: nothing but the long line's warning.
    EXPECT_EQ(managerLog(LogLevel::Warning, QStringLiteral("AisSourceNmeaTcp")),
              QStringList{QStringLiteral("AisSourceNmeaTcp dropped a line longer than 4096 bytes: \"!")
                          + QString(199, QLatin1Char('x')) + QStringLiteral("\"")});
    subscription.cancel();
    test::runTask(source.stop());
}

} // namespace
} // namespace velmar
