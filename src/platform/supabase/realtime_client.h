#pragma once

#include "platform/async/async.h"

#include <QCoroTask>

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace velmar
{

enum class RealtimeSubscribeStatus { subscribed, channelError, closed, timedOut };

// "subscribed", "channelError", "closed", "timedOut".
[[nodiscard]] QString realtimeSubscribeStatusName(RealtimeSubscribeStatus status);

// The kinds of row change a channel listens to; on the wire "*", "INSERT", "UPDATE", "DELETE".
enum class PostgresChangeEvent { all, insert, update, delete_ };

// One row change as the server delivered it. `eventType` is insert, update or delete; `newRecord` is set
// for inserts and updates, `oldRecord` for updates and deletes (only the primary key unless the table keeps
// full old rows), each empty otherwise. `errors` is null or an array of texts.
struct PostgresChangePayload {
    QString schema;
    QString table;
    QString commitTimestamp;
    PostgresChangeEvent eventType = PostgresChangeEvent::insert;
    QJsonObject newRecord;
    QJsonObject oldRecord;
    QJsonValue errors;

    // A compact one-line text for console and log lines.
    [[nodiscard]] QString toString() const;
};

// The client's timings. The defaults suit a live service; tests shorten them.
struct RealtimeTimings {
    std::chrono::milliseconds heartbeatInterval{25000};
    // Waits before each reconnect after a lost connection; the last one repeats.
    std::vector<std::chrono::milliseconds> reconnectSteps{
        std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(10)};
    // Waits before each rejoin of a channel the server refused, closed or failed; the last one repeats.
    std::vector<std::chrono::milliseconds> rejoinSteps{
        std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(10)};
    // How long leaving a channel waits for the server's answer.
    std::chrono::milliseconds leaveTimeout{2000};
    // How long opening the socket may take before it counts as failed.
    std::chrono::milliseconds connectTimeout{10000};
};

class RealtimeClient;

// One channel of the realtime client: a topic with the row changes it listens to. Owned by the client;
// RealtimeClient::removeChannel leaves and deletes it.
class RealtimeChannel : public QObject
{
    Q_OBJECT

public:
    enum class State { closed, joining, joined, leaving, errored };

    using StatusCallback = std::function<void(RealtimeSubscribeStatus, const std::optional<QString> &error)>;
    using ChangeCallback = std::function<void(const PostgresChangePayload &)>;

    ~RealtimeChannel() override;

    [[nodiscard]] QString name() const { return m_name; }

    // "realtime:" followed by the name.
    [[nodiscard]] QString topic() const;

    // Registers a listener; takes effect with the next join, so register before subscribe(). `table` empty
    // or "*" means every table of the schema; `filter` like "userId=eq.<uuid>" or empty.
    RealtimeChannel &onPostgresChanges(PostgresChangeEvent event,
                                       const QString &schema,
                                       const QString &table,
                                       const QString &filter,
                                       ChangeCallback callback);

    // Starts the join (connecting the client first when needed). The callback gets every status change,
    // with an error text for channelError and timedOut. A join that fails, times out, or that the server
    // later closes or fails is retried with back-off until unsubscribe(); a mismatch between the listeners
    // and the server's answer is not retried. A second call while subscribed does nothing.
    void subscribe(StatusCallback callback = {}, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Leaves the channel (waiting for the server's answer at most RealtimeTimings::leaveTimeout) and stops
    // rejoining. The channel may be subscribed again afterwards.
    QCoro::Task<> unsubscribe();

    [[nodiscard]] State state() const { return m_state; }

Q_SIGNALS:
    // After each successful join that follows an earlier join attempt of the same subscribe() (the
    // connection was lost, or the server refused, closed, failed or did not answer a join): changes made
    // meanwhile were never delivered, so the listeners read again what they show. Not after the first join.
    void rejoined();

private:
    friend class RealtimeClient;

    struct Binding {
        PostgresChangeEvent event = PostgresChangeEvent::all;
        QString schema;
        QString table;
        QString filter;
        ChangeCallback callback;
        std::optional<qint64> serverId;
    };

    RealtimeChannel(RealtimeClient *client, QString name);

    void startJoin();
    void sendJoin();
    void sendAccessToken(const QString &token);
    void handleMessage(const QString &event, const QJsonObject &payload, const QJsonValue &ref);
    void handleJoinReply(const QJsonObject &payload);
    void handleServerEnd(bool closed);
    void dispatchChange(const QJsonObject &payload);
    void onJoinTimeout();
    void onSocketOpen();
    void onSocketLost();
    void scheduleRejoin();
    void report(RealtimeSubscribeStatus status, const std::optional<QString> &error);

    RealtimeClient *m_client;
    QString m_name;
    std::vector<Binding> m_bindings;
    StatusCallback m_statusCallback;
    std::chrono::milliseconds m_joinTimeout{10000};
    State m_state = State::closed;
    bool m_wanted = false;     // subscribed and not unsubscribed: keep (re)joining
    QString m_joinRef;         // ref of the latest join sent
    QString m_pendingJoinRef;  // ref of the join whose answer is awaited
    QString m_pendingLeaveRef; // ref of the leave whose answer is awaited
    QString m_joinToken;       // the token the server has for this channel
    std::shared_ptr<Completion<bool>> m_leaveDone;
    QTimer m_joinTimer;
    QTimer m_rejoinTimer;
    std::size_t m_rejoinAttempt = 0;
    std::size_t m_joinsSent = 0; // since the last subscribe()
};

// The realtime part of the backend client: one websocket (Phoenix protocol, JSON object frames) carrying
// any number of channels. Connects on the first subscribe, keeps the connection alive with heartbeats,
// reconnects with back-off after a loss and then rejoins the channels.
class RealtimeClient : public QObject
{
    Q_OBJECT

public:
    // `endpoint` is ws(s)://host/realtime/v1; `apiKey` the project's publishable key.
    RealtimeClient(QUrl endpoint, QString apiKey, QObject *parent = nullptr);
    ~RealtimeClient() override;

    // A new channel on each call; joining a topic that another channel joined replaces it on the server.
    RealtimeChannel *channel(const QString &name);
    // Leaves the channel and deletes it; closes the socket when no channel remains.
    QCoro::Task<> removeChannel(RealtimeChannel *channel);
    QCoro::Task<> removeAllChannels();
    // The user's access token for joins (empty: none, joins use the key). When the token in effect changes,
    // it is sent to every joined channel.
    QCoro::Task<> setAuth(const QString &accessToken);

    [[nodiscard]] QList<RealtimeChannel *> channels() const { return m_channels; }

    [[nodiscard]] bool isConnected() const { return m_open; }

    [[nodiscard]] QUrl endpoint() const { return m_endpoint; }

    // The stored user token; empty when none is set.
    [[nodiscard]] QString accessToken() const { return m_accessToken; }

    void setTimings(RealtimeTimings timings);

    [[nodiscard]] const RealtimeTimings &timings() const { return m_timings; }

private:
    friend class RealtimeChannel;

    [[nodiscard]] QString makeRef();
    [[nodiscard]] QString tokenForJoin() const;
    [[nodiscard]] QUrl socketUrl() const;
    [[nodiscard]] bool anyChannelWanted() const;
    [[nodiscard]] QString redact(QString text) const;
    bool push(const QJsonObject &frame);
    void ensureConnected();
    void openSocket();
    void onConnected();
    void onTextMessage(const QString &text);
    void onLost(const QString &reason);
    void onHeartbeat();
    void scheduleReconnect();
    void closeSocket();

    QUrl m_endpoint;
    QString m_apiKey;
    QString m_accessToken;
    RealtimeTimings m_timings;
    QList<RealtimeChannel *> m_channels;
    QWebSocket *m_socket = nullptr;
    bool m_open = false;
    quint64 m_ref = 0;
    QString m_pendingHeartbeatRef;
    QTimer m_heartbeatTimer;
    QTimer m_reconnectTimer;
    QTimer m_connectTimer;
    std::size_t m_reconnectAttempt = 0;
};

} // namespace velmar
