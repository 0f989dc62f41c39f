/*
 * Exercises the realtime client over a real WebSocket, against a small scripted server that runs
 * in the test itself. Each test builds a fixture that owns the server and a client pointed at it,
 * then runs a coroutine that subscribes channels, pushes or withholds server messages, and polls a
 * condition until it holds. Two records carry the evidence: the server's list of received frames,
 * with their connection and arrival time, and the log of statuses a channel reported. The timings
 * are shortened, so the back-off steps can be measured as gaps between frames. The last tests
 * check how the backend client derives the socket address and hands session tokens on.
 */
#include "platform/supabase/realtime_client.h"

#include "platform/supabase/supabase_client.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <functional>
#include <vector>

using namespace std::chrono_literals;

namespace velmar
{
namespace
{

const QString kRealtimeKey = QStringLiteral("sb_publishable_TESTKEYtestkey0123456789abcdefghij");

// Malformed text gives an empty object, not an error, so a typo in an expected literal shows up as
// a failed comparison.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Polls until the condition holds or the limit, stretched by test::scaled, has passed. The
// condition is tested before the clock on every turn, so one that becomes true during the last
// sleep still counts. A timeout is returned as false and not reported here, which is why callers
// wrap the call in CO_ASSERT_TRUE.
QCoro::Task<bool> waitUntil(std::function<bool()> condition, std::chrono::milliseconds limit = 3s)
{
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(limit);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            co_return false;
        }
        // Suspending hands control back to the event loop. The server's sockets deliver their
        // frames through that loop, so a blocking sleep here would keep the awaited condition from
        // ever coming true.
        co_await QCoro::sleepFor(5ms);
    }
    co_return true;
}

// A small Phoenix server on 127.0.0.1: records every frame it receives and answers as scripted. Joins are
// answered ok by default, echoing the listeners with ids firstId, firstId + 1, ...
class FakePhoenixServer : public QObject
{
public:
    // How a join is answered. `error` replies with errorReason, `none` sends nothing so that the
    // join runs into its timeout, and `mismatch` replies ok but echoes the first listener with
    // another table. With no listeners in the join, `mismatch` is the same as `ok`.
    enum class JoinAnswer { ok, error, none, mismatch };

    struct Frame {
        int connection = 0; // index of the connection it arrived on
        // Milliseconds on the server's own clock, the one now() and refusedAt read too, so these
        // values can be subtracted from each other.
        qint64 atMs = 0;
        QJsonObject json;

        [[nodiscard]] QString event() const { return json.value(QStringLiteral("event")).toString(); }

        [[nodiscard]] QString topic() const { return json.value(QStringLiteral("topic")).toString(); }

        [[nodiscard]] QString ref() const { return json.value(QStringLiteral("ref")).toString(); }

        [[nodiscard]] QString joinRef() const { return json.value(QStringLiteral("join_ref")).toString(); }

        [[nodiscard]] QJsonObject payload() const { return json.value(QStringLiteral("payload")).toObject(); }
    };

    FakePhoenixServer()
    {
        m_clock.start();
        // Port 0 lets the system pick a free port, so servers of different tests don't collide.
        // endpoint() reads the chosen port back, which is why it can be called only after this.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QWebSocketServer::newConnection, this, &FakePhoenixServer::onConnection);
        connect(&m_server,
                &QWebSocketServer::originAuthenticationRequired,
                this,
                [this](QWebSocketCorsAuthenticator *authenticator) {
                    // The refusal comes before the handshake completes, so a refused attempt does
                    // not reach onConnection and is not counted by connections(). Its time goes
                    // into refusedAt instead, which is how a test can measure the waits between
                    // failed attempts.
                    if (refuseHandshakes) {
                        refusedAt.append(m_clock.elapsed());
                        authenticator->setAllowed(false);
                    }
                });
    }

    [[nodiscard]] QUrl endpoint() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1").arg(m_server.serverPort()));
    }

    [[nodiscard]] qint64 now() const { return m_clock.elapsed(); }

    // Counts every connection accepted so far, ended ones included, because requestUrls only
    // grows. A value of 2 therefore means that the client connected anew once.
    [[nodiscard]] int connections() const { return static_cast<int>(requestUrls.size()); }

    // An empty topic matches every topic. The result is a copy in order of arrival, so it does not
    // change when more frames come in; a test that waits has to call this again.
    [[nodiscard]] QList<Frame> framesOf(const QString &event, const QString &topic = QString()) const
    {
        QList<Frame> result;
        for (const Frame &frame : frames) {
            if (frame.event() == event && (topic.isEmpty() || frame.topic() == topic)) {
                result.append(frame);
            }
        }
        return result;
    }

    void send(int connection, const QJsonObject &message)
    {
        // value() gives a null pointer for an index out of range, and the QPointer is null once
        // the socket has been deleted. In both cases the message is dropped silently.
        if (QWebSocket *socket = m_sockets.value(connection)) {
            socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        }
    }

    // A server push on the newest connection.
    void push(const QString &topic, const QString &event, const QJsonObject &payload, const QJsonValue &ref = {})
    {
        const QJsonObject message{{QStringLiteral("topic"), topic},
                                  {QStringLiteral("event"), event},
                                  {QStringLiteral("payload"), payload},
                                  {QStringLiteral("ref"), ref}};
        // m_sockets keeps an entry for ended connections, so its last index is the newest
        // connection. Between a drop and the next connect that entry is a dead one, and a push
        // then reaches nobody.
        send(static_cast<int>(m_sockets.size()) - 1, message);
    }

    // Answers on the connection the frame came in on, not on the newest one, and repeats its topic
    // and ref so that the client can match the reply to its request.
    void reply(const Frame &to, const QString &status, const QJsonObject &response)
    {
        const QJsonObject payload{{QStringLiteral("status"), status}, {QStringLiteral("response"), response}};
        send(to.connection,
             QJsonObject{{QStringLiteral("topic"), to.topic()},
                         {QStringLiteral("event"), QStringLiteral("phx_reply")},
                         {QStringLiteral("payload"), payload},
                         {QStringLiteral("ref"), to.ref()}});
    }

    void answerJoin(const Frame &join, JoinAnswer answer)
    {
        // The join stays recorded in `frames`, so a test can hold it back and answer it later by
        // passing that frame in again with `ok`, as the token test does.
        if (answer == JoinAnswer::none) {
            return;
        }
        if (answer == JoinAnswer::error) {
            reply(join, QStringLiteral("error"), QJsonObject{{QStringLiteral("reason"), errorReason}});
            return;
        }
        QJsonArray entries = join.payload()
                                 .value(QStringLiteral("config"))
                                 .toObject()
                                 .value(QStringLiteral("postgres_changes"))
                                 .toArray();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QJsonObject entry = entries[i].toObject();
            // Ids follow the order in which the listeners were added. With firstId 106243155 and
            // three listeners they are 106243155, 106243156 and 106243157.
            entry.insert(QStringLiteral("id"), firstId + i);
            // The reply still has the status ok, so the client can notice the difference only by
            // comparing the echoed listeners with its own.
            if (answer == JoinAnswer::mismatch && i == 0) {
                entry.insert(QStringLiteral("table"), QStringLiteral("someOtherTable"));
            }
            entries[i] = entry;
        }
        reply(join, QStringLiteral("ok"), QJsonObject{{QStringLiteral("postgres_changes"), entries}});
    }

    // Ends the newest connection without a closing handshake.
    void drop()
    {
        // With no connection yet the index is -1, value() gives null and nothing happens. abort()
        // ends the socket at once, so the client sees a lost connection and not an orderly close.
        if (QWebSocket *socket = m_sockets.value(m_sockets.size() - 1)) {
            socket->abort();
        }
    }

    QHash<QString, QList<JoinAnswer>> joinScript; // per topic, in order; ok when none is left
    QString errorReason = QStringLiteral("InvalidJWTToken: Token has expired 12 seconds ago");
    qint64 firstId = 100;
    bool answerHeartbeats = true;
    bool answerLeaves = true;
    bool refuseHandshakes = false;

    QList<Frame> frames;
    QList<QUrl> requestUrls;
    QList<qint64> refusedAt;
    int disconnects = 0;

private:
    void onConnection()
    {
        // One signal may stand for several waiting connections, so the queue is emptied. The index
        // is taken before the append and therefore equals the socket's place in m_sockets.
        while (QWebSocket *socket = m_server.nextPendingConnection()) {
            const int index = static_cast<int>(m_sockets.size());
            m_sockets.append(socket);
            requestUrls.append(socket->requestUrl());
            connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString &text) {
                onFrame(index, text);
            });
            connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                ++disconnects;
                // The socket is still emitting its signal here, so its deletion is left to the
                // event loop. Its slot in m_sockets remains as a null pointer, which keeps the
                // indices of later connections right.
                socket->deleteLater();
            });
        }
    }

    void onFrame(int connection, const QString &text)
    {
        Frame frame;
        frame.connection = connection;
        frame.atMs = m_clock.elapsed();
        frame.json = QJsonDocument::fromJson(text.toUtf8()).object();
        // Recorded before any answer is chosen, so frames that the script leaves unanswered can be
        // checked as well.
        frames.append(frame);
        const QString event = frame.event();
        if (event == QLatin1String("heartbeat")) {
            if (answerHeartbeats) {
                reply(frame, QStringLiteral("ok"), QJsonObject());
            }
        } else if (event == QLatin1String("phx_join")) {
            // The reference lets takeFirst() consume the script itself. A topic without a script
            // gets an empty list from the lookup and so the answer ok.
            QList<JoinAnswer> &answers = joinScript[frame.topic()];
            answerJoin(frame, answers.isEmpty() ? JoinAnswer::ok : answers.takeFirst());
        } else if (event == QLatin1String("phx_leave") && answerLeaves) {
            // A leave is answered twice: first a reply under the ref of the leave, then a
            // phx_close under the ref of the join it ends. The client can thus tell which join the
            // closing belongs to.
            reply(frame, QStringLiteral("ok"), QJsonObject());
            send(connection,
                 QJsonObject{{QStringLiteral("topic"), frame.topic()},
                             {QStringLiteral("event"), QStringLiteral("phx_close")},
                             {QStringLiteral("payload"), QJsonObject()},
                             {QStringLiteral("ref"), frame.joinRef()}});
        }
    }

    QWebSocketServer m_server{QStringLiteral("fake realtime"), QWebSocketServer::NonSecureMode};
    // Indexed by connection number. Entries are appended and not removed, since Frame::connection
    // and the lambdas in onConnection hold these indices.
    QList<QPointer<QWebSocket>> m_sockets;
    QElapsedTimer m_clock;
};

using JoinAnswer = FakePhoenixServer::JoinAnswer;

// Short timings; the heartbeat is far off unless a test needs it.
RealtimeTimings fastTimings()
{
    // The tests build on these numbers. Waiting steps of 50, 100 and 200 ms go on at 200 once the
    // last is reached, so four failures in a row are followed by waits of 50, 100, 200 and 200 ms.
    // A test that checks that nothing more happens sleeps longer than 200 ms, so changing a step
    // means checking those sleeps and the expected gaps.
    RealtimeTimings timings;
    timings.heartbeatInterval = 10s;
    timings.reconnectSteps = {50ms, 100ms, 200ms};
    timings.rejoinSteps = {50ms, 100ms, 200ms};
    timings.leaveTimeout = 250ms;
    timings.connectTimeout = 1s;
    return timings;
}

// The statuses a channel reported, as "name" or "name: error".
struct StatusLog {
    QStringList seen;

    RealtimeChannel::StatusCallback callback()
    {
        // The callback writes into this very log and not into a copy, so the log a test passes in
        // is the one it can read afterwards.
        return [this](RealtimeSubscribeStatus status, const std::optional<QString> &error) {
            seen << (error ? realtimeSubscribeStatusName(status) + QStringLiteral(": ") + *error
                           : realtimeSubscribeStatusName(status));
        };
    }

    [[nodiscard]] QStringList names() const
    {
        QStringList result;
        for (const QString &entry : seen) {
            // Cuts at the first colon: "channelError: connection lost" becomes "channelError", and
            // an entry without an error stays whole. Colons inside the error text do no harm, as
            // they come later.
            result << entry.section(QLatin1Char(':'), 0, 0);
        }
        return result;
    }

    [[nodiscard]] int count(const QString &name) const { return static_cast<int>(names().count(name)); }
};

struct Fixture {
    FakePhoenixServer server;
    // Declared after the server because its initialiser needs the server's port. Members are
    // destroyed in reverse order, so the client goes first, while its server still exists.
    RealtimeClient client{server.endpoint(), kRealtimeKey};

    explicit Fixture(RealtimeTimings timings = fastTimings()) { client.setTimings(std::move(timings)); }

    // A channel listening to all changes of one table, subscribed with `log`.
    RealtimeChannel *subscribed(const QString &name, StatusLog &log, std::chrono::milliseconds timeout = 300ms)
    {
        RealtimeChannel *channel = client.channel(name);
        channel->onPostgresChanges(PostgresChangeEvent::all, QStringLiteral("public"), name, QString(), {});
        channel->subscribe(log.callback(), timeout);
        return channel;
    }
};

// ---- connection and join -------------------------------------------------------------------------------

TEST(RealtimeClient, ConnectsOnTheFirstSubscribeAndSendsTheJoin)
{
    Fixture f;
    // The body gets the fixture as a parameter and not through a capture. A coroutine copies its
    // parameters into its own frame, while captures stay in the lambda object and depend on how
    // long that lives.
    test::runTask([](Fixture *f) -> QCoro::Task<> {
        RealtimeChannel *channel = f->client.channel(QStringLiteral("todos-u1"));
        channel
            ->onPostgresChanges(
                PostgresChangeEvent::insert, QStringLiteral("public"), QStringLiteral("todos"), "owner_id=eq.u1", {})
            .onPostgresChanges(PostgresChangeEvent::all, QStringLiteral("public"), QString(), QString(), {});
        EXPECT_EQ(channel->topic(), QStringLiteral("realtime:todos-u1"));
        // Leaves time for a connection that should not come. Making a channel and adding listeners
        // must not open the socket; the first subscribe does.
        co_await QCoro::sleepFor(100ms);
        EXPECT_EQ(f->server.connections(), 0);
        EXPECT_FALSE(f->client.isConnected());

        StatusLog log;
        channel->subscribe(log.callback());
        EXPECT_EQ(channel->state(), RealtimeChannel::State::joining);
        // A plain ASSERT_TRUE leaves the function with `return`, which a coroutine may not
        // contain, so the CO_ variants are used in all these bodies.
        CO_ASSERT_TRUE(co_await waitUntil([&log] {
            return log.count(QStringLiteral("subscribed")) == 1;
        }));
        EXPECT_EQ(channel->state(), RealtimeChannel::State::joined);
        EXPECT_TRUE(f->client.isConnected());

        CO_ASSERT_EQ(f->server.connections(), 1);
        const QUrl url = f->server.requestUrls.first();
        EXPECT_EQ(url.path(), QStringLiteral("/realtime/v1/websocket"));
        const QUrlQuery query(url);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("apikey")), kRealtimeKey);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("vsn")), QStringLiteral("1.0.0"));

        const QList<FakePhoenixServer::Frame> joins = f->server.framesOf(QStringLiteral("phx_join"));
        CO_ASSERT_EQ(joins.size(), 1);
        const FakePhoenixServer::Frame &join = joins.first();
        EXPECT_EQ(join.topic(), QStringLiteral("realtime:todos-u1"));
        EXPECT_FALSE(join.ref().isEmpty());
        EXPECT_EQ(join.joinRef(), join.ref());
        // The whole payload is compared, so an extra key fails the test as surely as a missing
        // one. The second listener was given an empty table and an empty filter: the table becomes
        // "*", while the filter is left out altogether.
        QJsonObject expected = parse(R"({"config":{"broadcast":{"ack":false,"self":false},
                                                   "presence":{"enabled":false,"key":""},
                                                   "postgres_changes":[
                                                     {"event":"INSERT","schema":"public","table":"todos",
                                                      "filter":"owner_id=eq.u1"},
                                                     {"event":"*","schema":"public","table":"*"}],
                                                   "private":false}})");
        // No user token has been set yet, so the join carries the client's key in its place.
        expected.insert(QStringLiteral("access_token"), kRealtimeKey);
        EXPECT_EQ(join.payload(), expected);

        // With a user token the next join carries it, under a later ref.
        co_await f->client.setAuth(QStringLiteral("user-AT-1"));
        StatusLog second;
        f->subscribed(QStringLiteral("notes"), second);
        CO_ASSERT_TRUE(co_await waitUntil([&second] {
            return second.count(QStringLiteral("subscribed")) == 1;
        }));
        const FakePhoenixServer::Frame next = f->server.framesOf(QStringLiteral("phx_join")).last();
        EXPECT_EQ(next.payload().value(QStringLiteral("access_token")).toString(), QStringLiteral("user-AT-1"));
        // Refs are strings on the wire. They are compared as numbers because as text "10" would
        // sort before "9".
        EXPECT_GT(next.ref().toInt(), join.ref().toInt());
        // The second channel shares the socket that the first one opened.
        EXPECT_EQ(f->server.connections(), 1);
    }(&f));
}

struct DispatchCase {
    const char *name;
    QList<qint64> ids;
    const char *type;
    QString receivers; // labels of the listeners that must get it
};

TEST(RealtimeClient, DispatchesChangesByServerIdAndEventType)
{
    Fixture f;
    // Sets the id of the first listener added. The constants a, b and c below rely on the server
    // numbering the listeners in the order A, B, C.
    f.server.firstId = 106243155;
    // A: inserts of todos with a filter, B: everything on todos, C: deletes of notes.
    QHash<QChar, QList<PostgresChangePayload>> received;
    auto listener = [&received](QChar label) {
        return [&received, label](const PostgresChangePayload &change) {
            received[label].append(change);
        };
    };
    RealtimeChannel *channel = f.client.channel(QStringLiteral("changes"));
    channel
        ->onPostgresChanges(
            PostgresChangeEvent::insert, "public", "todos", "owner_id=eq.u1", listener(QLatin1Char('A')))
        .onPostgresChanges(PostgresChangeEvent::all, "public", "todos", QString(), listener(QLatin1Char('B')))
        .onPostgresChanges(PostgresChangeEvent::delete_, "public", "notes", QString(), listener(QLatin1Char('C')));
    const qint64 a = 106243155;
    const qint64 b = a + 1;
    const qint64 c = a + 2;
    // A listener gets a change only if its id is listed and its event type fits. An UPDATE sent
    // under {a, b} names A as well, but A listens to inserts, so B alone gets it; under {a} nobody
    // does. The place of a case in this list is also its row id, which the checks further down use
    // as fixed numbers.
    const std::vector<DispatchCase> cases = {
        {"insert matching both todo listeners", {a, b}, "INSERT", "AB"},
        {"update reaches only the listener for every event", {a, b}, "UPDATE", "B"},
        {"update under the insert listener's id alone reaches nobody", {a}, "UPDATE", ""},
        {"an id the channel does not know", {999}, "INSERT", ""},
        {"delete for the notes listener", {c}, "DELETE", "C"},
        {"delete under the todo ids reaches the listener for every event", {a, b}, "DELETE", "B"},
    };

    test::runTask([](Fixture *f,
                     RealtimeChannel *channel,
                     const std::vector<DispatchCase> *cases,
                     QHash<QChar, QList<PostgresChangePayload>> *received) -> QCoro::Task<> {
        StatusLog log;
        channel->subscribe(log.callback());
        CO_ASSERT_TRUE(co_await waitUntil([&log] {
            return log.count(QStringLiteral("subscribed")) == 1;
        }));
        // Each case carries its index as the row id; a last change for B marks the end.
        for (std::size_t i = 0; i < cases->size() + 1; ++i) {
            // The extra round sends an INSERT under B's id with row id 6, the number of cases.
            // Messages on one connection arrive in order, so once B has it, all earlier ones have
            // been handled. Cases that should reach nobody can then be checked without a blind
            // wait.
            const bool marker = i == cases->size();
            const QJsonObject row{{QStringLiteral("id"), static_cast<qint64>(i)}};
            QJsonArray ids;
            for (qint64 id : marker ? QList<qint64>{106243156} : (*cases)[i].ids) {
                ids.append(id);
            }
            const QString type = QString::fromLatin1(marker ? "INSERT" : (*cases)[i].type);
            QJsonObject data{{QStringLiteral("schema"), QStringLiteral("public")},
                             {QStringLiteral("table"), QStringLiteral("todos")},
                             {QStringLiteral("commit_timestamp"), QStringLiteral("2025-01-01T10:00:00.123Z")},
                             {QStringLiteral("type"), type},
                             {QStringLiteral("columns"), QJsonArray()},
                             {QStringLiteral("errors"), QJsonValue()}};
            // A deleted row travels in old_record with a null record, an inserted one the other
            // way round, and an update fills both.
            if (type == QLatin1String("DELETE")) {
                data.insert(QStringLiteral("record"), QJsonValue());
                data.insert(QStringLiteral("old_record"), row);
            } else {
                data.insert(QStringLiteral("record"), row);
                data.insert(QStringLiteral("old_record"),
                            type == QLatin1String("UPDATE") ? QJsonValue(row) : QJsonValue());
            }
            f->server.push(channel->topic(),
                           QStringLiteral("postgres_changes"),
                           QJsonObject{{QStringLiteral("ids"), ids}, {QStringLiteral("data"), data}});
        }
        CO_ASSERT_TRUE(co_await waitUntil([received, cases] {
            const auto &b = (*received)[QLatin1Char('B')];
            return !b.isEmpty() && b.last().newRecord.value(QStringLiteral("id")).toInt() == int(cases->size());
        }));
        (*received)[QLatin1Char('B')].removeLast();

        for (std::size_t i = 0; i < cases->size(); ++i) {
            const DispatchCase &c = (*cases)[i];
            QString got;
            // The labels are gathered in alphabetical order, the order in which `receivers` is
            // written. A listener that got a change twice would add its label twice, so "BB" would
            // fail against "B".
            for (const QChar label : {QLatin1Char('A'), QLatin1Char('B'), QLatin1Char('C')}) {
                for (const PostgresChangePayload &change : (*received)[label]) {
                    // Deletes have no new record, so the row id is taken from the old one.
                    const QJsonObject record = change.newRecord.isEmpty() ? change.oldRecord : change.newRecord;
                    if (record.value(QStringLiteral("id")).toInt() == int(i)) {
                        got += label;
                    }
                }
            }
            EXPECT_EQ(got, c.receivers) << c.name;
        }

        // value(0) gives a default payload when C received nothing, so the checks below fail
        // cleanly and do not read past the end of an empty list.
        const PostgresChangePayload deleted = (*received)[QLatin1Char('C')].value(0);
        EXPECT_EQ(deleted.eventType, PostgresChangeEvent::delete_);
        EXPECT_TRUE(deleted.newRecord.isEmpty());
        // Row id 4 is the place of the case "delete for the notes listener", counted from 0.
        EXPECT_EQ(deleted.oldRecord, (QJsonObject{{QStringLiteral("id"), 4}}));
        EXPECT_EQ(deleted.schema, QStringLiteral("public"));
        EXPECT_EQ(deleted.table, QStringLiteral("todos"));
        EXPECT_EQ(deleted.commitTimestamp, QStringLiteral("2025-01-01T10:00:00.123Z"));
        EXPECT_TRUE(deleted.errors.isNull());
        EXPECT_EQ(deleted.toString(),
                  QStringLiteral(R"(DELETE public.todos at 2025-01-01T10:00:00.123Z old={"id":4})"));

        // B receives cases 0, 1 and 5, so its second entry is the update with row id 1. The marker
        // has already been taken off the end.
        const PostgresChangePayload updated = (*received)[QLatin1Char('B')].value(1);
        EXPECT_EQ(updated.eventType, PostgresChangeEvent::update);
        EXPECT_EQ(updated.newRecord, (QJsonObject{{QStringLiteral("id"), 1}}));
        EXPECT_EQ(updated.oldRecord, (QJsonObject{{QStringLiteral("id"), 1}}));
        const PostgresChangePayload inserted = (*received)[QLatin1Char('A')].value(0);
        EXPECT_EQ(inserted.eventType, PostgresChangeEvent::insert);
        EXPECT_TRUE(inserted.oldRecord.isEmpty());
    }(&f, channel, &cases, &received));
}

struct JoinFailureCase {
    const char *name;
    QList<JoinAnswer> answers;  // for the first joins; later ones are answered ok
    QStringList statuses;       // names as reported
    QString firstError;         // text of the first report
    int joins;                  // joins the server sees in all
    std::vector<int> minGapsMs; // least time between consecutive joins
};

TEST(RealtimeClient, FailedJoinsAreReportedAndRetriedWithBackOff)
{
    const QString mismatch = QStringLiteral("mismatch between server and client bindings for postgres changes");
    const QString reason = QStringLiteral("InvalidJWTToken: Token has expired 12 seconds ago");
    // In "no reply" the gap is the join timeout of 300 ms plus the first waiting step of 50 ms. In
    // "refused again and again" four refusals lead to a fifth join, and the fourth wait repeats
    // the last step of 200 ms. A mismatch has no gaps, because no second join may follow.
    const std::vector<JoinFailureCase> cases = {
        {"error reply", {JoinAnswer::error}, {"channelError", "subscribed"}, reason, 2, {50}},
        {"no reply", {JoinAnswer::none}, {"timedOut", "subscribed"}, QString(), 2, {300 + 50}},
        {"refused again and again",
         {JoinAnswer::error, JoinAnswer::error, JoinAnswer::error, JoinAnswer::error},
         {"channelError", "channelError", "channelError", "channelError", "subscribed"},
         reason,
         5,
         {50, 100, 200, 200}},
        {"listeners not echoed", {JoinAnswer::mismatch}, {"channelError"}, mismatch, 1, {}},
    };
    for (const JoinFailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.server.joinScript.insert(QStringLiteral("realtime:todos"), c.answers);
        test::runTask([](Fixture *f, const JoinFailureCase *c) -> QCoro::Task<> {
            StatusLog log;
            RealtimeChannel *channel = f->subscribed(QStringLiteral("todos"), log, 300ms);
            CO_ASSERT_TRUE(co_await waitUntil([&log, c] {
                // Waits for at least the expected number of reports; the exact comparison below
                // then catches wrong or surplus ones.
                return log.seen.size() >= c->statuses.size();
            }));
            if (c->statuses.last() != QLatin1String("subscribed")) {
                // Longer than any rejoin step: no rejoin may come.
                co_await QCoro::sleepFor(test::scaled(300ms));
            }
            EXPECT_EQ(log.names(), c->statuses);
            // An empty text means that this case expects no particular error, as with the timeout,
            // and the check is skipped.
            if (!c->firstError.isEmpty()) {
                EXPECT_EQ(log.seen.first(), c->statuses.first() + QStringLiteral(": ") + c->firstError);
            }
            const QList<FakePhoenixServer::Frame> joins = f->server.framesOf(QStringLiteral("phx_join"));
            CO_ASSERT_EQ(joins.size(), c->joins);
            for (std::size_t i = 0; i < c->minGapsMs.size(); ++i) {
                const qint64 gap = joins[qsizetype(i) + 1].atMs - joins[qsizetype(i)].atMs;
                // The server notes when a join arrives, not when it was sent, so a tenth is
                // allowed for jitter. In whole numbers 50 becomes 45 and 350 becomes 315. There is
                // no upper bound, since a busy machine may take longer.
                EXPECT_GE(gap, c->minGapsMs[i] * 9 / 10) << "before join " << i + 2;
            }
            if (c->statuses.last() == QLatin1String("subscribed")) {
                EXPECT_EQ(channel->state(), RealtimeChannel::State::joined);
            } else {
                // A mismatch is not retried; the server's half of the channel is left.
                EXPECT_EQ(channel->state(), RealtimeChannel::State::errored);
                EXPECT_EQ(f->server.framesOf(QStringLiteral("phx_leave")).size(), 1);
            }
        }(&f, &c));
    }
}

struct ServerEndCase {
    const char *event;
    QString status;
};

TEST(RealtimeClient, ChannelEndedByTheServerIsReportedAndRejoined)
{
    const std::vector<ServerEndCase> cases = {
        {"phx_close", QStringLiteral("closed")},
        {"phx_error", QStringLiteral("channelError")},
    };
    for (const ServerEndCase &c : cases) {
        SCOPED_TRACE(c.event);
        Fixture f;
        test::runTask([](Fixture *f, const ServerEndCase *c) -> QCoro::Task<> {
            StatusLog log;
            RealtimeChannel *channel = f->subscribed(QStringLiteral("todos"), log);
            CO_ASSERT_TRUE(co_await waitUntil([&log] {
                return log.count(QStringLiteral("subscribed")) == 1;
            }));
            const FakePhoenixServer::Frame firstJoin = f->server.framesOf(QStringLiteral("phx_join")).first();
            const qint64 endedAt = f->server.now();
            // The ref of the join ties the message to that join. The same ref is sent again below,
            // when a newer join has replaced it, and must then have no effect.
            f->server.push(channel->topic(), QString::fromLatin1(c->event), QJsonObject(), firstJoin.ref());
            CO_ASSERT_TRUE(co_await waitUntil([&log] {
                return log.count(QStringLiteral("subscribed")) == 2;
            }));
            EXPECT_EQ(log.names(), (QStringList{"subscribed", c->status, "subscribed"}));
            const QList<FakePhoenixServer::Frame> joins = f->server.framesOf(QStringLiteral("phx_join"));
            CO_ASSERT_EQ(joins.size(), 2);
            // The first waiting step of 50 ms less a tenth. endedAt was read before the push, so
            // the time the message travels can only lengthen the gap.
            EXPECT_GE(joins[1].atMs - endedAt, 45);
            // The rejoin uses the connection that is already open, since the server ended the
            // channel and not the socket.
            EXPECT_EQ(joins[1].connection, 0);

            // A late message about the first join does not touch the new one.
            f->server.push(channel->topic(), QString::fromLatin1(c->event), QJsonObject(), firstJoin.ref());
            co_await QCoro::sleepFor(test::scaled(200ms));
            // Still the three reports from before. A reaction to the outdated message would have
            // added a status, and a rejoin after 50 ms would have fallen within the sleep.
            EXPECT_EQ(log.seen.size(), 3);
            EXPECT_EQ(channel->state(), RealtimeChannel::State::joined);
        }(&f, &c));
    }
}

TEST(RealtimeClient, UnsubscribeStopsRejoining)
{
    Fixture f;
    test::runTask([](Fixture *f) -> QCoro::Task<> {
        StatusLog log;
        RealtimeChannel *channel = f->subscribed(QStringLiteral("todos"), log);
        CO_ASSERT_TRUE(co_await waitUntil([&log] {
            return log.count(QStringLiteral("subscribed")) == 1;
        }));
        // Sent without a ref, so it is not tied to a particular join; the channel is still
        // expected to take it as its own failure.
        f->server.push(channel->topic(), QStringLiteral("phx_error"), QJsonObject());
        CO_ASSERT_TRUE(co_await waitUntil([&log] {
            return log.count(QStringLiteral("channelError")) == 1;
        }));
        // The channel is now in its 50 ms wait before rejoining. Unsubscribing has to cancel that
        // wait, and the sleep below outlasts even the longest step to show that no second join
        // goes out.
        co_await channel->unsubscribe();
        co_await QCoro::sleepFor(test::scaled(300ms));
        EXPECT_EQ(f->server.framesOf(QStringLiteral("phx_join")).size(), 1);
        EXPECT_EQ(log.names(), (QStringList{"subscribed", "channelError", "closed"}));
        EXPECT_EQ(channel->state(), RealtimeChannel::State::closed);
    }(&f));
}

// ---- connection keeping --------------------------------------------------------------------------------

TEST(RealtimeClient, HeartbeatsKeepTheConnectionAndAMissingAnswerForcesAReconnect)
{
    RealtimeTimings timings = fastTimings();
    // Short enough for three beats to pass quickly. The other tests keep the 10 s of
    // fastTimings(), so no heartbeats mix into their frames.
    timings.heartbeatInterval = 80ms;
    Fixture f(timings);
    test::runTask([](Fixture *f) -> QCoro::Task<> {
        StatusLog log;
        RealtimeChannel *channel = f->subscribed(QStringLiteral("todos"), log);
        CO_ASSERT_TRUE(co_await waitUntil([f] {
            return f->server.framesOf(QStringLiteral("heartbeat")).size() >= 3;
        }));
        const QList<FakePhoenixServer::Frame> beats = f->server.framesOf(QStringLiteral("heartbeat"));
        QSet<QString> refs;
        for (const FakePhoenixServer::Frame &beat : beats) {
            EXPECT_EQ(beat.topic(), QStringLiteral("phoenix"));
            EXPECT_EQ(beat.payload(), QJsonObject());
            refs.insert(beat.ref());
        }
        // Every beat needs its own ref, or an answer to an old beat could pass for the answer to
        // the latest one.
        EXPECT_EQ(refs.size(), beats.size());
        EXPECT_GE(beats[1].atMs - beats[0].atMs, 70);
        EXPECT_EQ(f->server.connections(), 1);

        // The socket itself stays open and the server merely falls silent, so the missing answer
        // is the only sign the client has of a dead connection.
        f->server.answerHeartbeats = false;
        CO_ASSERT_TRUE(co_await waitUntil([&log] {
            return log.count(QStringLiteral("subscribed")) == 2;
        }));
        EXPECT_EQ(f->server.connections(), 2);
        EXPECT_EQ(log.names(), (QStringList{"subscribed", "channelError", "subscribed"}));
        EXPECT_EQ(log.seen[1], QStringLiteral("channelError: connection lost"));
        EXPECT_EQ(f->server.framesOf(QStringLiteral("phx_join")).last().connection, 1);
        EXPECT_EQ(channel->state(), RealtimeChannel::State::joined);
    }(&f));
}

TEST(RealtimeClient, LostConnectionIsReopenedWithBackOffAndTheChannelsRejoin)
{
    Fixture f;
    test::runTask([](Fixture *f) -> QCoro::Task<> {
        StatusLog joinedLog;
        StatusLog joiningLog;
        StatusLog idleLog;
        RealtimeChannel *joined = f->subscribed(QStringLiteral("todos"), joinedLog);
        CO_ASSERT_TRUE(co_await waitUntil([&joinedLog] {
            return joinedLog.count(QStringLiteral("subscribed")) == 1;
        }));
        // One channel still waiting for its answer and one never subscribed.
        f->server.joinScript.insert(QStringLiteral("realtime:notes"), {JoinAnswer::none});
        // The long timeout keeps this join from timing out during the outage. The channel is meant
        // to be still joining when the connection goes, a case that must not be reported: its log
        // ends up with a single "subscribed".
        RealtimeChannel *joining = f->subscribed(QStringLiteral("notes"), joiningLog, 5s);
        RealtimeChannel *idle = f->client.channel(QStringLiteral("idle"));
        CO_ASSERT_TRUE(co_await waitUntil([f] {
            return f->server.framesOf(QStringLiteral("phx_join")).size() == 2;
        }));

        // Set before the drop, so that the very first attempt to reconnect is already refused.
        f->server.refuseHandshakes = true;
        const qint64 droppedAt = f->server.now();
        f->server.drop();
        CO_ASSERT_TRUE(co_await waitUntil([f] {
            return f->server.refusedAt.size() == 4;
        }));
        EXPECT_FALSE(f->client.isConnected());
        const QList<qint64> &at = f->server.refusedAt;
        const std::vector<qint64> steps = {50, 100, 200, 200};
        // The first wait counts from the drop, the later ones from the refusal before. The fourth
        // repeats the last step of 200 ms.
        EXPECT_GE(at[0] - droppedAt, steps[0] * 9 / 10);
        for (int i = 1; i < 4; ++i) {
            EXPECT_GE(at[i] - at[i - 1], steps[std::size_t(i)] * 9 / 10) << "before attempt " << i + 1;
        }

        f->server.refuseHandshakes = false;
        CO_ASSERT_TRUE(co_await waitUntil([&joinedLog, &joiningLog] {
            return joinedLog.count(QStringLiteral("subscribed")) == 2
                   && joiningLog.count(QStringLiteral("subscribed")) == 1;
        }));
        EXPECT_EQ(joinedLog.names(), (QStringList{"subscribed", "channelError", "subscribed"}));
        EXPECT_EQ(joiningLog.names(), QStringList{"subscribed"});
        const QList<FakePhoenixServer::Frame> joins = f->server.framesOf(QStringLiteral("phx_join"));
        // Two joins from before the drop and one for each of the two subscribed channels after it.
        // The idle channel adds none, and refused attempts never got as far as a join.
        CO_ASSERT_EQ(joins.size(), 4);
        QStringList rejoined;
        for (const FakePhoenixServer::Frame &join : joins.mid(2)) {
            // Refused handshakes get no index, so the first connection accepted after the outage
            // is number 1.
            EXPECT_EQ(join.connection, 1);
            // Refs go on counting across connections, so an answer to a join from the old
            // connection cannot be mistaken for one to a new join.
            EXPECT_GT(join.ref().toInt(), joins[1].ref().toInt());
            rejoined << join.topic();
        }
        rejoined.sort();
        EXPECT_EQ(rejoined, (QStringList{"realtime:notes", "realtime:todos"}));
        EXPECT_EQ(joins[2].payload().value(QStringLiteral("config")),
                  joins[0].payload().value(QStringLiteral("config")));
        EXPECT_EQ(joined->state(), RealtimeChannel::State::joined);
        EXPECT_EQ(joining->state(), RealtimeChannel::State::joined);
        EXPECT_EQ(idle->state(), RealtimeChannel::State::closed);
    }(&f));
}

// Changes made while a channel was not joined are never delivered: each join after the first of a
// subscription tells the listeners to reload, whatever ended the earlier one.
TEST(RealtimeClient, EveryJoinButTheFirstOfASubscriptionAsksForAReload)
{
    Fixture f;
    test::runTask([](Fixture *f) -> QCoro::Task<> {
        StatusLog log;
        // The refused channel's first successful join is its second attempt. Changes may have been
        // missed in between, so one reload is expected although the channel was not joined before.
        f->server.joinScript.insert(QStringLiteral("realtime:refused"), {JoinAnswer::error});
        StatusLog refusedLog;
        RealtimeChannel *refused = f->subscribed(QStringLiteral("refused"), refusedLog);
        int refusedReloads = 0;
        QObject::connect(refused, &RealtimeChannel::rejoined, refused, [&refusedReloads] {
            ++refusedReloads;
        });
        RealtimeChannel *channel = f->client.channel(QStringLiteral("todos"));
        channel->onPostgresChanges(PostgresChangeEvent::all, QStringLiteral("public"), QStringLiteral("todos"), {}, {});
        int reloads = 0;
        QObject::connect(channel, &RealtimeChannel::rejoined, channel, [&reloads] {
            ++reloads;
        });
        // Returns a condition for waitUntil. `times` is captured by value because the inner lambda
        // outlives this call. The log counts across all subscriptions, so the targets go on from 1
        // to 4 and do not start again after the unsubscribe.
        const auto joinedTimes = [&log](int times) {
            return [&log, times] {
                return log.count(QStringLiteral("subscribed")) == times;
            };
        };

        channel->subscribe(log.callback(), 300ms);
        CO_ASSERT_TRUE(co_await waitUntil(joinedTimes(1)));
        EXPECT_EQ(reloads, 0) << "first join";
        CO_ASSERT_TRUE(co_await waitUntil([&refusedLog] {
            return refusedLog.count(QStringLiteral("subscribed")) == 1;
        }));
        EXPECT_EQ(refusedReloads, 1) << "joined after a refused first join";

        f->server.drop();
        CO_ASSERT_TRUE(co_await waitUntil(joinedTimes(2)));
        EXPECT_EQ(reloads, 1) << "after a lost connection";

        // The channel has joined twice by now, so the ref must be that of its latest join. The
        // topic filter is needed because the other channel's joins are in the same list.
        f->server.push(channel->topic(),
                       QStringLiteral("phx_error"),
                       QJsonObject(),
                       f->server.framesOf(QStringLiteral("phx_join"), channel->topic()).last().ref());
        CO_ASSERT_TRUE(co_await waitUntil(joinedTimes(3)));
        EXPECT_EQ(reloads, 2) << "after the server failed the channel";

        co_await channel->unsubscribe();
        channel->subscribe(log.callback(), 300ms);
        CO_ASSERT_TRUE(co_await waitUntil(joinedTimes(4)));
        // Gives a signal that follows the status report time to arrive, since the check is that
        // none does.
        co_await QCoro::sleepFor(test::scaled(100ms));
        EXPECT_EQ(reloads, 2) << "first join of a new subscription";
    }(&f));
}

// ---- token and leaving ---------------------------------------------------------------------------------

TEST(RealtimeClient, SetAuthSendsTheTokenToJoinedChannelsOnce)
{
    Fixture f;
    test::runTask([](Fixture *f) -> QCoro::Task<> {
        StatusLog todosLog;
        StatusLog notesLog;
        f->subscribed(QStringLiteral("todos"), todosLog);
        CO_ASSERT_TRUE(co_await waitUntil([&todosLog] {
            return todosLog.count(QStringLiteral("subscribed")) == 1;
        }));
        // Holds back the answer to "notes", so that a token can be set while one channel is
        // joined, one is joining and one is idle.
        f->server.joinScript.insert(QStringLiteral("realtime:notes"), {JoinAnswer::none});
        f->subscribed(QStringLiteral("notes"), notesLog, 5s);
        f->client.channel(QStringLiteral("idle"));
        CO_ASSERT_TRUE(co_await waitUntil([f] {
            return f->server.framesOf(QStringLiteral("phx_join")).size() == 2;
        }));

        auto sent = [f] {
            QStringList result;
            for (const FakePhoenixServer::Frame &frame : f->server.framesOf(QStringLiteral("access_token"))) {
                result << frame.topic().mid(9) + QLatin1Char('=')
                              + frame.payload().value(QStringLiteral("access_token")).toString();
            }
            return result;
        };
        auto settle = []() -> QCoro::Task<> {
            co_await QCoro::sleepFor(test::scaled(100ms));
        };

        co_await f->client.setAuth(QStringLiteral("AT-1"));
        // The same token again must send nothing, so just one message is expected. "notes" is not
        // joined yet and "idle" never subscribed, so neither gets one.
        co_await f->client.setAuth(QStringLiteral("AT-1"));
        co_await settle();
        EXPECT_EQ(sent(), QStringList{"todos=AT-1"});
        const FakePhoenixServer::Frame first = f->server.framesOf(QStringLiteral("access_token")).first();
        EXPECT_FALSE(first.ref().isEmpty());
        EXPECT_EQ(first.payload(), (QJsonObject{{QStringLiteral("access_token"), QStringLiteral("AT-1")}}));

        // The held join is answered now; it went out with the key, so the channel gets the token after it.
        f->server.answerJoin(f->server.framesOf(QStringLiteral("phx_join")).last(), JoinAnswer::ok);
        CO_ASSERT_TRUE(co_await waitUntil([&notesLog] {
            return notesLog.count(QStringLiteral("subscribed")) == 1;
        }));
        co_await settle();
        EXPECT_EQ(sent(), (QStringList{"todos=AT-1", "notes=AT-1"}));

        co_await f->client.setAuth(QStringLiteral("AT-2"));
        // Signed out: the channels fall back to the key.
        co_await f->client.setAuth(QString());
        co_await f->client.setAuth(QString());
        co_await settle();
        EXPECT_EQ(sent(),
                  (QStringList{"todos=AT-1",
                               "notes=AT-1",
                               "todos=AT-2",
                               "notes=AT-2",
                               QStringLiteral("todos=") + kRealtimeKey,
                               QStringLiteral("notes=") + kRealtimeKey}));
    }(&f));
}

struct RemoveCase {
    const char *name;
    bool serverAnswersLeave;
    bool removeRestAtOnce;
};

TEST(RealtimeClient, RemoveChannelLeavesDeletesAndClosesTheSocketWithTheLast)
{
    const std::vector<RemoveCase> cases = {
        {"answered leave, one by one", true, false},
        {"unanswered leave, the rest at once", false, true},
    };
    for (const RemoveCase &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // With the answers turned off, a leave can end only through the client's leaveTimeout of
        // 250 ms.
        f.server.answerLeaves = c.serverAnswersLeave;
        test::runTask([](Fixture *f, const RemoveCase *c) -> QCoro::Task<> {
            StatusLog todosLog;
            StatusLog notesLog;
            StatusLog tripsLog;
            // removeChannel deletes the channel, so a plain pointer could not be checked
            // afterwards. QPointer turns null instead.
            QPointer<RealtimeChannel> todos = f->subscribed(QStringLiteral("todos"), todosLog);
            QPointer<RealtimeChannel> notes = f->subscribed(QStringLiteral("notes"), notesLog);
            QPointer<RealtimeChannel> trips = f->subscribed(QStringLiteral("trips"), tripsLog);
            CO_ASSERT_TRUE(co_await waitUntil([&] {
                return todosLog.count(QStringLiteral("subscribed")) == 1
                       && notesLog.count(QStringLiteral("subscribed")) == 1
                       && tripsLog.count(QStringLiteral("subscribed")) == 1;
            }));
            const QString todosJoinRef = f->server.framesOf(QStringLiteral("phx_join"), todos->topic()).first().ref();

            QElapsedTimer clock;
            clock.start();
            co_await f->client.removeChannel(todos);
            const qint64 took = clock.elapsed();
            if (c->serverAnswersLeave) {
                // Less than the leaveTimeout of 250 ms, which shows that the answer and not the
                // timeout ended the wait. The other branch asks for 225 ms, the timeout less a
                // tenth.
                EXPECT_LT(took, 200);
            } else {
                EXPECT_GE(took, 225);
            }
            const QList<FakePhoenixServer::Frame> leaves = f->server.framesOf(QStringLiteral("phx_leave"));
            CO_ASSERT_EQ(leaves.size(), 1);
            EXPECT_EQ(leaves[0].topic(), QStringLiteral("realtime:todos"));
            // The leave names the join it ends through join_ref and has a later ref of its own.
            EXPECT_EQ(leaves[0].joinRef(), todosJoinRef);
            EXPECT_GT(leaves[0].ref().toInt(), todosJoinRef.toInt());
            EXPECT_EQ(todosLog.names().last(), QStringLiteral("closed"));
            // The deletion may be left to the event loop, so the loop gets a turn before the
            // pointer is checked.
            co_await QCoro::sleepFor(10ms);
            EXPECT_TRUE(todos.isNull());
            EXPECT_EQ(f->client.channels(), (QList<RealtimeChannel *>{notes.data(), trips.data()}));
            EXPECT_TRUE(f->client.isConnected());
            // Two channels remain, so the socket has to stay open. It closes when the last one is
            // removed, whether one by one or all together.
            EXPECT_EQ(f->server.disconnects, 0);

            if (c->removeRestAtOnce) {
                co_await f->client.removeAllChannels();
            } else {
                co_await f->client.removeChannel(notes);
                EXPECT_TRUE(f->client.isConnected());
                co_await f->client.removeChannel(trips);
            }
            EXPECT_EQ(f->server.framesOf(QStringLiteral("phx_leave")).size(), 3);
            EXPECT_TRUE(f->client.channels().isEmpty());
            EXPECT_FALSE(f->client.isConnected());
            // The client counts as disconnected at once, but the server learns of it only when the
            // closing arrives, hence the wait.
            CO_ASSERT_TRUE(co_await waitUntil([f] {
                return f->server.disconnects == 1;
            }));
            // Longer than any reconnect step: the client stays away.
            co_await QCoro::sleepFor(test::scaled(250ms));
            EXPECT_EQ(f->server.connections(), 1);
            EXPECT_TRUE(notes.isNull());
            EXPECT_TRUE(trips.isNull());
        }(&f, &c));
    }
}

// ---- backend client ------------------------------------------------------------------------------------

TEST(SupabaseClientRealtime, DerivesTheSocketEndpointFromTheProjectUrl)
{
    // http turns into ws and https into wss, while the port is kept. A slash at the end must not
    // lead to a double one, and a path in front, as for a project behind a gateway, stays in
    // place.
    const std::vector<std::pair<QString, QString>> cases = {
        {"http://127.0.0.1:54321", "ws://127.0.0.1:54321/realtime/v1"},
        {"https://abcdefgh.example.co", "wss://abcdefgh.example.co/realtime/v1"},
        {"https://abcdefgh.example.co/", "wss://abcdefgh.example.co/realtime/v1"},
        {"https://gateway.example.org/project-a", "wss://gateway.example.org/project-a/realtime/v1"},
    };
    for (const auto &[project, endpoint] : cases) {
        SupabaseClient client(QUrl(project), kRealtimeKey, nullptr);
        EXPECT_EQ(client.realtime().endpoint(), QUrl(endpoint)) << project.toStdString();
        // Each call has to return the same client; otherwise channels and tokens would be spread
        // over several.
        EXPECT_EQ(&client.realtime(), &client.realtime());
    }
}

TEST(SupabaseClientRealtime, ChannelsComeFromTheRealtimeClientAndFollowTheSession)
{
    int issued = 0;
    test::ScriptedHttpServer server([&issued](const test::ScriptedHttpServer::Request &request) {
        test::ScriptedHttpServer::Answer answer;
        // A sign-out is answered without counting. Every other request, be it a sign-in or a
        // refresh, gets a new session, so `issued` numbers the tokens AT1-jwt, AT2-jwt and so on.
        if (request.path() == "/auth/v1/logout") {
            answer.status = 204;
            return answer;
        }
        ++issued;
        // The first session lasts one second, so the auth client has to refresh it by itself
        // during the test. The second lasts an hour, so AT2-jwt stays the current token until the
        // sign-out.
        const qint64 lifetime = issued == 1 ? 1 : 3600;
        const QJsonObject user{{QStringLiteral("id"), QStringLiteral("6f1c0c1e-0000-4000-8000-000000000001")}};
        const QJsonObject session{{QStringLiteral("access_token"), QStringLiteral("AT%1-jwt").arg(issued)},
                                  {QStringLiteral("token_type"), QStringLiteral("bearer")},
                                  {QStringLiteral("expires_in"), lifetime},
                                  {QStringLiteral("expires_at"), QDateTime::currentSecsSinceEpoch() + lifetime},
                                  {QStringLiteral("refresh_token"), QStringLiteral("RT%1").arg(issued)},
                                  {QStringLiteral("user"), user}};
        answer.body = QJsonDocument(session).toJson(QJsonDocument::Compact);
        return answer;
    });
    SupabaseClient client(server.baseUrl(), kRealtimeKey, nullptr);
    test::runTask([](SupabaseClient *client) -> QCoro::Task<> {
        RealtimeChannel *channel = client->channel(QStringLiteral("todos"));
        EXPECT_EQ(client->realtime().channels(), QList<RealtimeChannel *>{channel});
        EXPECT_TRUE(client->realtime().accessToken().isEmpty());

        co_await client->auth().signInWithPassword(QStringLiteral("skipper@example.org"), QStringLiteral("pw-123456"));
        EXPECT_EQ(client->realtime().accessToken(), QStringLiteral("AT1-jwt"));
        // Nothing in the test asks for the refresh. The new token has to travel from the auth
        // client to the realtime client unprompted, and the limit of 4 s leaves room for the
        // one-second lifetime.
        CO_ASSERT_TRUE(co_await waitUntil(
            [client] {
                return client->realtime().accessToken() == QLatin1String("AT2-jwt");
            },
            4s));

        co_await client->auth().signOut();
        // With no session the token is empty again, the state in which the channels use the key.
        EXPECT_TRUE(client->realtime().accessToken().isEmpty());

        co_await client->removeChannel(channel);
        EXPECT_TRUE(client->realtime().channels().isEmpty());
    }(&client));
}

TEST(SupabaseClientRealtime, CreatedAfterSignInStartsWithTheSessionToken)
{
    test::ScriptedHttpServer server([](const test::ScriptedHttpServer::Request &) {
        test::ScriptedHttpServer::Answer answer;
        answer.body = R"({"access_token":"AT-early","token_type":"bearer","expires_in":3600,
                          "refresh_token":"RT-early","user":{"id":"u-1"}})";
        return answer;
    });
    SupabaseClient client(server.baseUrl(), kRealtimeKey, nullptr);
    test::runTask([](SupabaseClient *client) -> QCoro::Task<> {
        // The order is the point here: realtime() is first called after the sign-in, so the token
        // cannot have come from a change it heard about. It must have been taken from the session
        // that already existed.
        co_await client->auth().signInWithPassword(QStringLiteral("skipper@example.org"), QStringLiteral("pw-123456"));
        EXPECT_EQ(client->realtime().accessToken(), QStringLiteral("AT-early"));
    }(&client));
}

} // namespace
} // namespace velmar
