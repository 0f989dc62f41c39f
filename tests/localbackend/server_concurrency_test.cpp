// The stand-in's HTTP front under load and abuse: requests served side by side while one is slow, the
// statement time-out, nesting limits answered at once, and the cap and idle time-out of client connections.
#include "backend_fixture.h"
#include "localbackend/pg.h"
#include "localbackend/rest/query.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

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

constexpr int kStatementTimeoutMs = 3000;
constexpr int kIdleTimeoutMs = 1000;
constexpr int kMaxConnections = 64;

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
CREATE FUNCTION public.lift_limit() RETURNS text LANGUAGE sql AS $$SELECT set_config('statement_timeout', '0', false)$$;
GRANT EXECUTE ON FUNCTION public.slow_sleep(float8), public.lift_limit() TO anon;
)sql";

class ServerConcurrency : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_private = std::make_unique<test::PrivateBackend>(QStringLiteral("9999_concurrency.sql"),
                                                           kSchema,
                                                           QStringList{QStringLiteral("--statement-timeout-ms"),
                                                                       QString::number(kStatementTimeoutMs),
                                                                       QStringLiteral("--idle-timeout-ms"),
                                                                       QString::number(kIdleTimeoutMs),
                                                                       QStringLiteral("--max-connections"),
                                                                       QString::number(kMaxConnections)});
        s_backend = s_private->backend();
        s_startError = s_private->startError();
    }

    static void TearDownTestSuite()
    {
        s_backend = nullptr;
        s_private.reset();
    }

    void SetUp() override
    {
        if (!s_backend)
            GTEST_FAIL() << "the stand-in did not start: " << s_startError.toStdString();
    }

    static quint16 port() { return static_cast<quint16>(QUrl(s_backend->baseUrl()).port()); }

    static BackendReply get(const QString &pathAndQuery)
    {
        return s_backend->request("GET", pathAndQuery, {{"apikey", s_backend->publishableKey()}});
    }

    static BackendReply rpc(const QString &name, const QByteArray &body)
    {
        return s_backend->request("POST",
                                  QStringLiteral("/rest/v1/rpc/") + name,
                                  {{"apikey", s_backend->publishableKey()}, {"Content-Type", "application/json"}},
                                  body);
    }

    // A connected socket that has sent nothing.
    static std::unique_ptr<QTcpSocket> idleSocket()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port());
        socket->waitForConnected(5000);
        return socket;
    }

    // One keep-alive request on `socket`; the status, or 0 when no whole answer came.
    static int keepAliveGet(QTcpSocket &socket, const QByteArray &target)
    {
        socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + s_backend->publishableKey()
                     + "\r\n\r\n");
        QByteArray in;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            const qsizetype headEnd = in.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                const QByteArray head = in.left(headEnd).toLower();
                const qsizetype at = head.indexOf("content-length:");
                const qint64 length = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                if (in.size() >= headEnd + 4 + length)
                    return in.mid(9, 3).toInt();
            }
            if (!socket.waitForReadyRead(200) && socket.state() != QAbstractSocket::ConnectedState)
                return 0;
            in += socket.readAll();
        }
        return 0;
    }

    static inline std::unique_ptr<test::PrivateBackend> s_private;
    static inline LocalBackend *s_backend = nullptr;
    static inline QString s_startError;
};

// ping?select=id,pong!pongId(id,ping!pingId(id,…)) with `levels` embeds.
QString embedChain(int levels)
{
    QString select = QStringLiteral("id");
    for (int level = levels; level > 0; --level) {
        const QString embed = level % 2 ? QStringLiteral("pong!pongId") : QStringLiteral("ping!pingId");
        select = QStringLiteral("id,%1(%2)").arg(embed, select);
    }
    return QStringLiteral("/rest/v1/ping?select=") + select;
}

TEST_F(ServerConcurrency, ASlowRequestHoldsUpNoOneAndEndsAtTheStatementTimeOut)
{
    // Sequential calls reuse the most recently returned pooled connection, so the slow call below runs on the
    // connection whose session limit this call lifted: the per-transaction limit must still hold.
    ASSERT_EQ(rpc(QStringLiteral("lift_limit"), "{}").status, 200);

    std::atomic<bool> slowDone = false;
    BackendReply slow;
    qint64 slowMs = 0;
    std::thread slowThread([&] {
        QElapsedTimer timer;
        timer.start();
        slow = rpc(QStringLiteral("slow_sleep"), R"({"seconds":60})");
        slowMs = timer.elapsed();
        slowDone = true;
    });

    // Wait until the slow statement runs in the database.
    localbackend::PgConnection admin(s_backend->databaseConnectionInfo());
    QElapsedTimer waiting;
    waiting.start();
    while (admin.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' "
                                     "AND query LIKE '%slow_sleep%' AND pid <> pg_backend_pid()"))
                   .value(0, 0)
               == QStringLiteral("0")
           && waiting.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    constexpr int kClients = 50;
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
    const bool othersDoneFirst = !slowDone;
    slowThread.join();

    EXPECT_TRUE(othersDoneFirst) << "the small requests waited for the slow one";
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(replies[i].status, 200);
        EXPECT_LT(elapsed[i], kStatementTimeoutMs / 2);
    }
    EXPECT_EQ(slow.status, 500);
    EXPECT_EQ(slow.json().object().value(u"code").toString(), QStringLiteral("57014"));
    EXPECT_TRUE(slow.json().object().value(u"message").toString().contains(QStringLiteral("statement timeout")));
    EXPECT_GE(slowMs, kStatementTimeoutMs - 100);
    EXPECT_LT(slowMs, 3 * kStatementTimeoutMs);
}

TEST_F(ServerConcurrency, NestingBeyondTheLimitsIsRefusedAtOnce)
{
    const auto repeat = [](const char *text, int times) {
        return QString::fromLatin1(text).repeated(times);
    };

    struct Case {
        const char *name;
        QString target;
    };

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
    EXPECT_TRUE(deepest.body.contains(R"("pong":{"id":1,"ping")")) << deepest.body.constData();
}

TEST_F(ServerConcurrency, IdleConnectionsAreCappedAndClosed)
{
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
    while (timer.elapsed() < 2 * kIdleTimeoutMs) {
        ASSERT_EQ(keepAliveGet(active, "/rest/v1/ping?select=id"), 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleTimeoutMs / 4));
    }
    int closed = 0;
    for (const auto &socket : idle) {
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
    while (!head.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
        head += socket.readAll();
    ASSERT_TRUE(head.startsWith("HTTP/1.1 101")) << head.constData();
    EXPECT_FALSE(socket.waitForDisconnected(3 * kIdleTimeoutMs));
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
}

} // namespace
} // namespace velmar
