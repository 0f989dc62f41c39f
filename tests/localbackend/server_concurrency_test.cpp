// The stand-in's HTTP front under load and abuse: requests served side by side while one is slow, the
// statement and lock time-outs, each caller's share of the workers, nesting limits answered at once, and the
// cap and idle time-out of client connections.
#include "backend_fixture.h"
#include "localbackend/jwt.h"
#include "localbackend/pg.h"
#include "localbackend/rest/query.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace velmar
{
namespace
{

using test::BackendReply;
using test::LocalBackend;

// The time-outs must stay in the order lock (2000) < this (3000), because a blocked call has to
// fail on its lock first. The 2.5 s that one test holds a row fits between the two, so the holder
// succeeds while its waiters give up.
constexpr int kStatementTimeoutMs = 3000;
// Short, because the idle tests really sit through two or three times this long.
constexpr int kIdleTimeoutMs = 1000;
// Room for one caller's running and waiting requests and a few more.
constexpr int kMaxConnections = 128;
// The stand-in's defaults, which this stand-in keeps: a quarter of its 16 pooled connections per caller, 64
// waiting requests per caller and a 2 s lock time-out.
constexpr int kPerCaller = 4;
// With kPerCaller this gives 68 places for one caller, so a test that sends more than that must
// see refusals, and all of its connections still fit under kMaxConnections.
constexpr int kQueuedPerCaller = 64;
constexpr int kLockTimeoutMs = 2000;
// An answer that waited for nobody's lock (well below the lock time-out that anyone stuck behind one would see).
constexpr int kPromptMs = kLockTimeoutMs / 2;

// ping and pong point at each other, so that an embed chain can go as deep as a test wants.
const char *const kSchema = R"sql(
CREATE TABLE public.ping (id int PRIMARY KEY);
CREATE TABLE public.pong (id int PRIMARY KEY, "pingId" int REFERENCES public.ping (id));
ALTER TABLE public.ping ADD COLUMN "pongId" int REFERENCES public.pong (id);
INSERT INTO public.ping (id) VALUES (1);
INSERT INTO public.pong VALUES (1, 1);
UPDATE public.ping SET "pongId" = 1;
GRANT SELECT ON public.ping, public.pong TO anon;

CREATE FUNCTION public.slow_sleep(seconds float8) RETURNS int LANGUAGE sql AS 'SELECT 1 FROM pg_sleep(seconds)';
-- what a careless function could do to the pooled connection it runs on
CREATE FUNCTION public.lift_limit() RETURNS text LANGUAGE sql
    AS $$SELECT set_config('statement_timeout', '0', false) || set_config('lock_timeout', '0', false)$$;
GRANT EXECUTE ON FUNCTION public.slow_sleep(float8), public.lift_limit() TO anon;
GRANT SELECT ON public.ping, public.pong TO authenticated;

-- Rows to fight over: hold_berth takes a berth's row lock (counting the call) and keeps it for `seconds`.
CREATE TABLE public.berth (id int PRIMARY KEY, calls int NOT NULL DEFAULT 0);
INSERT INTO public.berth (id) SELECT generate_series(1, 4);
GRANT SELECT, UPDATE ON public.berth TO authenticated;
CREATE FUNCTION public.hold_berth(berth_id int, seconds float8) RETURNS int LANGUAGE plpgsql AS $$
BEGIN
    UPDATE public.berth SET calls = calls + 1 WHERE id = berth_id;
    PERFORM pg_sleep(seconds);
    RETURN berth_id;
END
$$;
-- Notes its caller, then sleeps: calls that never wait for each other.
CREATE TABLE public.tally (sub uuid NOT NULL);
GRANT INSERT ON public.tally TO authenticated;
CREATE FUNCTION public.tally_then_sleep(seconds float8) RETURNS int LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO public.tally (sub) VALUES (auth.uid());
    PERFORM pg_sleep(seconds);
    RETURN 1;
END
$$;
GRANT EXECUTE ON FUNCTION public.hold_berth(int, float8), public.tally_then_sleep(float8) TO authenticated;
)sql";

class ServerConcurrency : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The options are a flat list of name and value pairs, so an entry added or dropped must
        // keep each value right behind its name.
        s_private = std::make_unique<test::PrivateBackend>(QStringLiteral("9999_concurrency.sql"),
                                                           kSchema,
                                                           QStringList{QStringLiteral("--statement-timeout-ms"),
                                                                       QString::number(kStatementTimeoutMs),
                                                                       QStringLiteral("--idle-timeout-ms"),
                                                                       QString::number(kIdleTimeoutMs),
                                                                       QStringLiteral("--max-connections"),
                                                                       QString::number(kMaxConnections)});
        // A failed start leaves this null. The error text is kept beside it because SetUp, not
        // this function, reports it for each test.
        s_backend = s_private->backend();
        s_startError = s_private->startError();
    }

    static void TearDownTestSuite()
    {
        // The plain pointer refers to the backend held by s_private, so it is cleared before its
        // owner goes.
        s_backend = nullptr;
        s_private.reset();
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests and helpers
        // may use s_backend without checking it.
        if (!s_backend)
            GTEST_FAIL() << "the stand-in did not start: " << s_startError.toStdString();
    }

    // For the tests that open sockets themselves; the other requests go through
    // s_backend->request.
    static quint16 port() { return static_cast<quint16>(QUrl(s_backend->baseUrl()).port()); }

    static BackendReply get(const QString &pathAndQuery)
    {
        // Only the publishable key is sent and no bearer token, so such calls depend on what the
        // schema grants to anon.
        return s_backend->request("GET", pathAndQuery, {{"apikey", s_backend->publishableKey()}});
    }

    static BackendReply rpc(const QString &name, const QByteArray &body)
    {
        // Also without a bearer token: slow_sleep and lift_limit are granted to anon, while
        // hold_berth and tally_then_sleep are granted to authenticated and go through callAs or
        // rawRequest.
        return s_backend->request("POST",
                                  QStringLiteral("/rest/v1/rpc/") + name,
                                  {{"apikey", s_backend->publishableKey()}, {"Content-Type", "application/json"}},
                                  body);
    }

    // A token of a signed-in user of its own (a caller of its own).
    static QByteArray newUserToken(QString *sub = nullptr)
    {
        // A random id per call makes each token a separate caller, so one test's running and
        // waiting requests do not count against another's share.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (sub)
            *sub = id;
        // The role claim picks the database role the schema grants to, and sub is what
        // tally_then_sleep records through auth.uid(). The expiry is in seconds since the epoch,
        // one hour ahead, far longer than the suite's waits.
        const QJsonObject claims{{QStringLiteral("sub"), id},
                                 {QStringLiteral("role"), QStringLiteral("authenticated")},
                                 {QStringLiteral("aud"), QStringLiteral("authenticated")},
                                 {QStringLiteral("exp"), QDateTime::currentSecsSinceEpoch() + 3600}};
        return localbackend::signJwt(claims, s_backend->jwtSecret());
    }

    static BackendReply
    callAs(const QByteArray &token, const QByteArray &method, const QString &target, const QByteArray &body = {})
    {
        // The key stays the same for every user; the bearer token is what tells one caller from
        // another.
        return s_backend->request(method,
                                  target,
                                  {{"apikey", s_backend->publishableKey()},
                                   {"Authorization", "Bearer " + token},
                                   {"Content-Type", "application/json"}},
                                  body);
    }

    static QByteArray
    rawRequest(const QByteArray &token, const QByteArray &method, const QByteArray &target, const QByteArray &body = {})
    {
        // Content-Length is written even for an empty body, so requests can be joined back to back
        // on one connection and the server still finds where each ends. Nothing may follow the
        // body, or it would be read as the start of the next request.
        return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + s_backend->publishableKey()
               + "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: application/json\r\nContent-Length: "
               + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    // Statements of the stand-in whose text contains `name` and that wait for a lock (wait_event_type 'Lock') or
    // sleep (wait_event 'PgSleep').
    static int statementsOf(localbackend::PgConnection &admin, const QString &name, const QString &waitingFor)
    {
        // A column name cannot be a bound parameter, so it is put into the text with arg(), and
        // only these two fixed names can get there. The values go in as $1 and $2. Anything but
        // "Lock" is looked up as a wait_event.
        const QString column = waitingFor == u"Lock" ? QStringLiteral("wait_event_type") : QStringLiteral("wait_event");
        return admin
            .exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE %1 = $1 AND query LIKE '%' || $2 || '%' "
                                 "AND pid <> pg_backend_pid()")
                      .arg(column),
                  {waitingFor, name})
            .value(0, 0)
            .value_or(QString())
            .toInt();
    }

    // Polls `condition` until it holds or `timeoutMs` pass.
    template <typename Condition>
    static bool waitUntil(Condition condition, int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        // The condition is tested before the clock, so it runs at least once and gets a last try
        // after the final sleep. Time spent inside the condition counts towards the limit but does
        // not interrupt it.
        while (!condition()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            // The pause keeps the polling from loading the database that the test is measuring.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // A connected socket that has sent nothing.
    static std::unique_ptr<QTcpSocket> idleSocket()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port());
        // Waiting here makes the connections open one after the other, in the order of the calls,
        // and does without an event loop.
        socket->waitForConnected(5000);
        return socket;
    }

    // The statuses of the next `count` answers on `socket`, in order; fewer when no more whole answers came
    // within `timeoutMs`.
    static QList<int> readStatuses(QTcpSocket &socket, int count, int timeoutMs = 5000)
    {
        QList<int> statuses;
        // The buffer lives for one call only: bytes that arrive beyond the last wanted answer are
        // dropped. Ask for all pipelined answers in one call, not one by one.
        QByteArray in;
        QElapsedTimer timer;
        timer.start();
        while (statuses.size() < count && timer.elapsed() < timeoutMs) {
            const qsizetype headEnd = in.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                // Header names are case-insensitive, so the head is lowered before the search.
                const QByteArray head = in.left(headEnd).toLower();
                const qsizetype at = head.indexOf("content-length:");
                // 15 is the length of "content-length:", so the value runs from there to the end
                // of its line.
                const qint64 length = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                if (in.size() >= headEnd + 4 + length) {
                    // "HTTP/1.1 " takes nine characters, so in "HTTP/1.1 200 OK" the three from
                    // index 9 are "200".
                    statuses << in.mid(9, 3).toInt();
                    // Takes off the head, the four bytes of the blank line and the body, so the
                    // next answer starts at index 0. The loop then looks at the buffer again
                    // before it waits, since several answers may have come in one read.
                    in.remove(0, headEnd + 4 + length);
                    continue;
                }
            }
            // Waiting in slices of 200 ms lets the loop check its own deadline. A quiet slice
            // alone does not end it, because a slow call may still answer; a quiet slice on a
            // closed connection does.
            if (!socket.waitForReadyRead(200) && socket.state() != QAbstractSocket::ConnectedState)
                break;
            in += socket.readAll();
        }
        return statuses;
    }

    // One keep-alive request on `socket`; the status, or 0 when no whole answer came.
    static int keepAliveGet(QTcpSocket &socket, const QByteArray &target)
    {
        socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + s_backend->publishableKey()
                     + "\r\n\r\n");
        // The list is empty when the time ran out or the connection closed, and value() then
        // yields 0, which no real status equals.
        return readStatuses(socket, 1).value(0, 0);
    }

    static inline std::unique_ptr<test::PrivateBackend> s_private;
    static inline LocalBackend *s_backend = nullptr;
    static inline QString s_startError;
};

// ping?select=id,pong!pongId(id,ping!pingId(id,…)) with `levels` embeds.
QString embedChain(int levels)
{
    // Built from the innermost embed outwards. For two levels, "id" becomes "id,ping!pingId(id)"
    // at level 2 and "id,pong!pongId(id,ping!pingId(id))" at level 1. Level 1 is odd, so the
    // outermost embed is always pong, which is what the ping table in the path can follow.
    QString select = QStringLiteral("id");
    for (int level = levels; level > 0; --level) {
        const QString embed = level % 2 ? QStringLiteral("pong!pongId") : QStringLiteral("ping!pingId");
        select = QStringLiteral("id,%1(%2)").arg(embed, select);
    }
    return QStringLiteral("/rest/v1/ping?select=") + select;
}

// One call sleeps until the server cuts it off while 50 small reads run beside it. The reads have
// to finish first, and the slow call has to end with the statement time-out's error.
TEST_F(ServerConcurrency, ASlowRequestHoldsUpNoOneAndEndsAtTheStatementTimeOut)
{
    // Sequential calls reuse the most recently returned pooled connection, so the slow call below runs on the
    // connection whose session limit this call lifted: the per-transaction limit must still hold.
    ASSERT_EQ(rpc(QStringLiteral("lift_limit"), "{}").status, 200);

    // Atomic because the main thread reads it while the slow thread runs. The reply and its
    // duration are plain variables and may be read only after the join.
    std::atomic<bool> slowDone = false;
    BackendReply slow;
    qint64 slowMs = 0;
    std::thread slowThread([&] {
        QElapsedTimer timer;
        timer.start();
        // Sixty seconds is far beyond the time-out, so an answer after about three seconds can
        // only come from the limit.
        slow = rpc(QStringLiteral("slow_sleep"), R"({"seconds":60})");
        slowMs = timer.elapsed();
        slowDone = true;
    });

    // Wait until the slow statement runs in the database.
    localbackend::PgConnection admin(s_backend->databaseConnectionInfo());
    QElapsedTimer waiting;
    waiting.start();
    // This query contains the name slow_sleep itself, so without the pid condition it would count
    // itself and the wait would end at once.
    while (admin.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' "
                                     "AND query LIKE '%slow_sleep%' AND pid <> pg_backend_pid()"))
                   .value(0, 0)
               == QStringLiteral("0")
           && waiting.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    constexpr int kClients = 50;
    // Sized before the threads start, so the vectors never reallocate, and each thread writes only
    // the element of its own index; no lock is needed.
    std::vector<BackendReply> replies(kClients);
    std::vector<qint64> elapsed(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            QElapsedTimer timer;
            timer.start();
            replies[i] = get(QStringLiteral("/rest/v1/ping?select=id&id=eq.1"));
            elapsed[i] = timer.elapsed();
        });
    }
    for (std::thread &client : clients)
        client.join();
    // Has to be read before the slow thread is joined, since after that the flag is always set.
    const bool othersDoneFirst = !slowDone;
    slowThread.join();

    EXPECT_TRUE(othersDoneFirst) << "the small requests waited for the slow one";
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(replies[i].status, 200);
        // Half the time-out, 1500 ms: a read that had queued behind the slow call would take about
        // 3000 ms.
        EXPECT_LT(elapsed[i], kStatementTimeoutMs / 2);
    }
    EXPECT_EQ(slow.status, 500);
    // 57014 is PostgreSQL's code for a cancelled query; the message check below tells the time-out
    // from other cancellations.
    EXPECT_EQ(slow.json().object().value(u"code").toString(), QStringLiteral("57014"));
    EXPECT_TRUE(slow.json().object().value(u"message").toString().contains(QStringLiteral("statement timeout")));
    // The 100 ms allow for clocks that differ slightly. The wide upper bound is for slow machines
    // and still lies far below the 60 s asked for.
    EXPECT_GE(slowMs, kStatementTimeoutMs - 100);
    EXPECT_LT(slowMs, 3 * kStatementTimeoutMs);
}

// Over-deep requests must fail in the parser within a second, and a chain of exactly the allowed
// depth must still be answered, which pins the limit from both sides.
TEST_F(ServerConcurrency, NestingBeyondTheLimitsIsRefusedAtOnce)
{
    const auto repeat = [](const char *text, int times) {
        return QString::fromLatin1(text).repeated(times);
    };

    struct Case {
        const char *name;
        QString target;
    };

    // In the first two cases the quoted parentheses are as many as the later opening ones, 15500
    // and 12000. A depth count that ignored the quotes would come out level and let the nesting
    // through. In the last case the outer "and=(" is a level too, so kMaxLogicDepth times "or("
    // makes one level too many, closed by kMaxLogicDepth + 1 parentheses.
    const Case cases[] = {
        {"closing parentheses hidden in a quoted name, then deep embeds",
         QStringLiteral("/rest/v1/ping?select=%22") + repeat(")", 15500) + QStringLiteral("%22") + repeat("a(", 15500)},
        {"a logic tree nested 12,000 levels behind a quoted value",
         QStringLiteral("/rest/v1/ping?or=(id.eq.%22") + repeat(")", 12000) + QStringLiteral("%22,")
             + repeat("or(", 12000) + QStringLiteral("id.eq.1") + repeat(")", 12001)},
        {"embeds one level beyond the limit", embedChain(localbackend::rest::kMaxEmbedDepth + 1)},
        {"a logic tree one level beyond the limit",
         QStringLiteral("/rest/v1/ping?and=(") + repeat("or(", localbackend::rest::kMaxLogicDepth)
             + QStringLiteral("id.eq.1") + repeat(")", localbackend::rest::kMaxLogicDepth + 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        const BackendReply reply = get(c.target);
        EXPECT_LT(timer.elapsed(), 1000);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.json().object().value(u"code").toString(), QStringLiteral("PGRST100"));
    }

    const BackendReply deepest = get(embedChain(localbackend::rest::kMaxEmbedDepth));
    EXPECT_EQ(deepest.status, 200) << deepest.body.constData();
    // Ping 1 and pong 1 refer to each other, so the chain finds a row at every depth. Each embed
    // follows a foreign key to one row and so appears as an object, not an array.
    EXPECT_TRUE(deepest.body.contains(R"("pong":{"id":1,"ping")")) << deepest.body.constData();
}

TEST_F(ServerConcurrency, IdleConnectionsAreCappedAndClosed)
{
    // Ten more than the cap, so the server has to drop idle connections even before the next
    // client comes.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < kMaxConnections + 10; ++i)
        idle.push_back(idleSocket());

    // A new client takes the place of the longest idle connection.
    const BackendReply answered = get(QStringLiteral("/rest/v1/ping?select=id"));
    EXPECT_EQ(answered.status, 200);

    // A connection in use keeps going past the idle time-out; the idle ones are closed.
    QTcpSocket active;
    active.connectToHost(QStringLiteral("127.0.0.1"), port());
    ASSERT_TRUE(active.waitForConnected(5000));
    QElapsedTimer timer;
    timer.start();
    // Requests 250 ms apart stay well inside the idle limit of 1000 ms, while the loop as a whole
    // lasts 2000 ms. The connection survives only if each request starts its idle time afresh.
    while (timer.elapsed() < 2 * kIdleTimeoutMs) {
        ASSERT_EQ(keepAliveGet(active, "/rest/v1/ping?select=id"), 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleTimeoutMs / 4));
    }
    int closed = 0;
    for (const auto &socket : idle) {
        // No event loop runs here, so a socket can still report ConnectedState after the server
        // has closed it. waitForDisconnected lets it notice the close, and is skipped for sockets
        // already known to be closed.
        if (socket->state() != QAbstractSocket::ConnectedState || socket->waitForDisconnected(2 * kIdleTimeoutMs))
            ++closed;
    }
    EXPECT_EQ(closed, static_cast<int>(idle.size()));
    EXPECT_EQ(keepAliveGet(active, "/rest/v1/ping?select=id"), 200);
}

TEST_F(ServerConcurrency, WebsocketsAreNotClosedByTheHttpIdleTimeOut)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("GET /realtime/v1/websocket?vsn=1.0.0&apikey=" + s_backend->publishableKey()
                 + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray head;
    // The answer's head may arrive in pieces, so reading goes on until its blank line or until
    // five seconds bring nothing.
    while (!head.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
        head += socket.readAll();
    // Status 101 shows that the connection has become a websocket; before that the HTTP idle limit
    // could rightly apply to it.
    ASSERT_TRUE(head.startsWith("HTTP/1.1 101")) << head.constData();
    // Here running out of time is the success: nothing is sent for three idle periods and the
    // connection has to stay open.
    EXPECT_FALSE(socket.waitForDisconnected(3 * kIdleTimeoutMs));
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
}

// One user holds a row lock and piles 20 more calls on it, while a second user's read and the
// health check must be answered promptly. Replies are collected first and judged after the threads
// have ended.
TEST_F(ServerConcurrency, OneCallersBurstOnALockedRowHoldsUpNoOtherCaller)
{
    const QByteArray crew = newUserToken();
    const QByteArray other = newUserToken();
    localbackend::PgConnection admin(s_backend->databaseConnectionInfo());

    // The slow call: takes berth 1 and keeps it longer than the lock time-out.
    std::atomic<bool> holderDone = false;
    BackendReply holder;
    std::thread holderThread([&] {
        holder = callAs(crew, "POST", QStringLiteral("/rest/v1/rpc/hold_berth"), R"({"berth_id":1,"seconds":2.5})");
        holderDone = true;
    });
    // hold_berth sleeps only after its update, so a statement seen in PgSleep already has the row
    // lock. Starting the burst earlier could let one of its calls take the row first.
    ASSERT_TRUE(waitUntil([&] {
        return statementsOf(admin, QStringLiteral("hold_berth"), QStringLiteral("PgSleep")) == 1;
    })) << "the slow call did not take the lock";

    // The same caller piles up calls on that row.
    constexpr int kBurst = 20;
    std::vector<BackendReply> burst(kBurst);
    std::vector<qint64> burstMs(kBurst);
    std::vector<std::thread> burstThreads;
    for (int i = 0; i < kBurst; ++i) {
        burstThreads.emplace_back([&, i] {
            QElapsedTimer timer;
            timer.start();
            burst[i] = callAs(crew, "POST", QStringLiteral("/rest/v1/rpc/hold_berth"), R"({"berth_id":1,"seconds":0})");
            burstMs[i] = timer.elapsed();
        });
    }
    const bool waitersSeen = waitUntil([&] {
        // The holder takes one of the caller's four places, so at most three calls of the burst
        // can wait on the lock; the others wait for a place.
        return statementsOf(admin, QStringLiteral("hold_berth"), QStringLiteral("Lock")) >= kPerCaller - 1;
    });

    // Another caller and the health check are served meanwhile, by workers the burst may not take.
    QElapsedTimer timer;
    timer.start();
    const BackendReply read = callAs(other, "GET", QStringLiteral("/rest/v1/ping?select=id"));
    const qint64 readMs = timer.elapsed();
    timer.restart();
    const BackendReply health = s_backend->request("GET", QStringLiteral("/__local/health"));
    const qint64 healthMs = timer.elapsed();
    // Taken right after the two answers and before any join, so it tells whether they came while
    // the row was still locked.
    const bool holderStillHolding = !holderDone;
    const int waitersAfter = statementsOf(admin, QStringLiteral("hold_berth"), QStringLiteral("Lock"));

    for (std::thread &thread : burstThreads)
        thread.join();
    holderThread.join();

    EXPECT_TRUE(waitersSeen) << "the burst's calls never waited on the row";
    EXPECT_LE(waitersAfter, kPerCaller - 1) << "more of one caller's calls ran at once than its share";
    EXPECT_TRUE(holderStillHolding) << "the other caller was answered only after the burst";
    EXPECT_EQ(read.status, 200) << read.body.constData();
    EXPECT_LT(readMs, kPromptMs);
    EXPECT_EQ(health.status, 200) << health.body.constData();
    EXPECT_EQ(health.json().object().value(u"status").toString(), QStringLiteral("ok"));
    EXPECT_TRUE(health.json().object().value(u"ms").isDouble());
    EXPECT_LT(healthMs, kPromptMs);

    EXPECT_EQ(holder.status, 200) << holder.body.constData();
    int lockTimeOuts = 0;
    for (int i = 0; i < kBurst; ++i) {
        SCOPED_TRACE(i);
        const QString code = burst[i].json().object().value(u"code").toString();
        // 55P03 is PostgreSQL's code for a lock that could not be had. The first waiters reach it
        // after about 2 s, before the holder lets go at 2.5 s; calls that get their places can
        // then have the row and return 200.
        const bool lockTimeOut = burst[i].status == 500 && code == QStringLiteral("55P03");
        lockTimeOuts += lockTimeOut ? 1 : 0;
        EXPECT_TRUE(burst[i].status == 200 || burst[i].status == 429 || lockTimeOut)
            << burst[i].status << ' ' << burst[i].body.constData();
        EXPECT_LT(burstMs[i], 2 * kStatementTimeoutMs);
    }
    EXPECT_GE(lockTimeOuts, 1) << "no call gave up waiting for the row";
}

// One caller sends 4 + 64 + 3 = 71 calls against a locked row, so 4 run, 64 wait and exactly 3
// must be refused with a 429.
TEST_F(ServerConcurrency, ACallerBeyondItsQueueIsAnsweredTooManyRequests)
{
    const QByteArray crew = newUserToken();
    localbackend::PgConnection admin(s_backend->databaseConnectionInfo());
    // Berth 2 stays locked while the calls pile up, so that none of them ends before all have arrived.
    admin.begin();
    // The lock lasts until the transaction ends, which is why begin() comes first; outside a
    // transaction it would go with the statement.
    admin.exec(QStringLiteral("SELECT 1 FROM public.berth WHERE id = 2 FOR UPDATE"));

    constexpr int kExtra = 3;
    constexpr int kCalls = kPerCaller + kQueuedPerCaller + kExtra;
    std::vector<BackendReply> replies(kCalls);
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
        threads.emplace_back([&, i] {
            replies[i] =
                callAs(crew, "POST", QStringLiteral("/rest/v1/rpc/hold_berth"), R"({"berth_id":2,"seconds":0})");
            if (replies[i].status == 429)
                ++refused;
        });
    }
    // Counted while the threads still run: refusals come at once, but the other calls cannot
    // finish as long as the row is locked.
    EXPECT_TRUE(waitUntil([&] {
        return refused == kExtra;
    })) << refused;
    const bool capReached = waitUntil([&] {
        return statementsOf(admin, QStringLiteral("hold_berth"), QStringLiteral("Lock")) == kPerCaller;
    });
    const int running = statementsOf(admin, QStringLiteral("hold_berth"), QStringLiteral("Lock"));
    // Releases berth 2. It must come before the joins, so that the calls still waiting can get the
    // row.
    admin.commit();
    for (std::thread &thread : threads)
        thread.join();

    EXPECT_TRUE(capReached);
    EXPECT_EQ(running, kPerCaller) << "one caller's running calls";
    int tooMany = 0;
    for (int i = 0; i < kCalls; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject body = replies[i].json().object();
        if (replies[i].status == 429) {
            ++tooMany;
            EXPECT_TRUE(replies[i].header("content-type").startsWith("application/json"));
            EXPECT_EQ(body.value(u"message").toString(), QStringLiteral("Too many requests from this caller"));
            EXPECT_FALSE(body.value(u"hint").toString().isEmpty());
        } else {
            // Calls that waited on the row for the full 2 s end with the lock error and the later
            // ones succeed, so both count as accepted.
            EXPECT_TRUE(replies[i].status == 200 || body.value(u"code").toString() == QStringLiteral("55P03"))
                << replies[i].status << ' ' << replies[i].body.constData();
        }
    }
    EXPECT_EQ(tooMany, kExtra);
}

// A lock wait must end by itself both inside a function and in a plain update, even on a
// connection whose session limits were switched off.
TEST_F(ServerConcurrency, ALockWaitEndsAtTheLockTimeOut)
{
    struct Case {
        const char *name;
        QByteArray method;
        QString target;
        QByteArray body;
    };

    const Case cases[] = {
        {"a function that updates the row",
         "POST",
         QStringLiteral("/rest/v1/rpc/hold_berth"),
         R"({"berth_id":3,"seconds":0})"},
        {"an update of the row", "PATCH", QStringLiteral("/rest/v1/berth?id=eq.3"), R"({"calls":0})"},
    };
    const QByteArray crew = newUserToken();
    localbackend::PgConnection admin(s_backend->databaseConnectionInfo());
    admin.begin();
    admin.exec(QStringLiteral("SELECT 1 FROM public.berth WHERE id = 3 FOR UPDATE"));
    for (const Case &c : cases) {
        // lift_limit is called again for each case because the limits it clears belong to the
        // session of one connection, and the next call is meant to run on that connection.
        SCOPED_TRACE(c.name);
        // The call runs on the pooled connection that was returned last, whose session limits this lifted.
        ASSERT_EQ(rpc(QStringLiteral("lift_limit"), "{}").status, 200);
        QElapsedTimer timer;
        timer.start();
        const BackendReply reply = callAs(crew, c.method, c.target, c.body);
        const qint64 elapsed = timer.elapsed();
        EXPECT_EQ(reply.status, 500) << reply.body.constData();
        EXPECT_EQ(reply.json().object().value(u"code").toString(), QStringLiteral("55P03"));
        EXPECT_TRUE(reply.json().object().value(u"message").toString().contains(QStringLiteral("lock timeout")));
        EXPECT_GE(elapsed, kLockTimeoutMs - 100);
        // Staying under the statement time-out shows that the lock limit ended the call, not the
        // 3000 ms one.
        EXPECT_LT(elapsed, kStatementTimeoutMs);
    }
    admin.rollback();
}

TEST_F(ServerConcurrency, ClosedConnectionsGiveBackTheirCallersPlaces)
{
    QString sub;
    const QByteArray crew = newUserToken(&sub);
    localbackend::PgConnection admin(s_backend->databaseConnectionInfo());

    // The caller's share of workers sleeps, and two more of its calls wait.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // Six calls for four places. They go over raw sockets because the test has to cut the
    // connections without waiting for the answers, which callAs cannot do.
    for (int i = 0; i < kPerCaller + 2; ++i) {
        sockets.push_back(idleSocket());
        sockets.back()->write(rawRequest(crew, "POST", "/rest/v1/rpc/tally_then_sleep", R"({"seconds":2})"));
        ASSERT_TRUE(sockets.back()->waitForBytesWritten(5000));
    }
    // The calls must be seen sleeping before the reads are sent; otherwise the reads could get
    // places ahead of them.
    ASSERT_TRUE(waitUntil([&] {
        return statementsOf(admin, QStringLiteral("tally_then_sleep"), QStringLiteral("PgSleep")) == kPerCaller;
    }));
    // Three pipelined reads of the same caller queue up behind them.
    const std::unique_ptr<QTcpSocket> pipelined = idleSocket();
    const QByteArray read = rawRequest(crew, "GET", "/rest/v1/ping?select=id");
    pipelined->write(read + read + read);
    ASSERT_TRUE(pipelined->waitForBytesWritten(5000));

    // Every connection of the sleeping and the waiting calls goes away.
    for (const auto &socket : sockets)
        socket->abort();
    // Answered after the stand-in has seen those connections close (they closed before this one opened).
    EXPECT_EQ(s_backend->request("GET", QStringLiteral("/__local/health")).status, 200);

    // When the sleepers end, their places pass to the pipelined reads; the waiting calls are gone.
    EXPECT_EQ(readStatuses(*pipelined, 3, 3 * kStatementTimeoutMs), (QList<int>{200, 200, 200}));
    EXPECT_TRUE(waitUntil([&] {
        return statementsOf(admin, QStringLiteral("tally_then_sleep"), QStringLiteral("PgSleep")) == 0;
    }));
    // Four rows mean that the calls already running finished and were committed although their
    // clients had gone, and that the two waiting ones never started; six would mean that those ran
    // as well. Filtering by sub leaves out other callers' rows.
    EXPECT_EQ(admin.exec(QStringLiteral("SELECT count(*) FROM public.tally WHERE sub = $1::uuid"), {sub}).value(0, 0),
              QString::number(kPerCaller));
    // And the caller has its whole share again.
    std::vector<std::unique_ptr<QTcpSocket>> again;
    for (int i = 0; i < kPerCaller; ++i) {
        again.push_back(idleSocket());
        again.back()->write(rawRequest(crew, "POST", "/rest/v1/rpc/tally_then_sleep", R"({"seconds":0.5})"));
        ASSERT_TRUE(again.back()->waitForBytesWritten(5000));
    }
    // All four must be seen asleep at the same time. If a closed connection had kept its place, at
    // most three could run together and this would time out.
    EXPECT_TRUE(waitUntil([&] {
        return statementsOf(admin, QStringLiteral("tally_then_sleep"), QStringLiteral("PgSleep")) == kPerCaller;
    }));
    for (const auto &socket : again)
        EXPECT_EQ(readStatuses(*socket, 1, 3 * kStatementTimeoutMs), QList<int>{200});
}

} // namespace
} // namespace velmar
