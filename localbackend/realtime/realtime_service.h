#pragma once

#include "localbackend/cluster.h"
#include "localbackend/http_types.h"

#include <QList>
#include <QObject>

#include <memory>
#include <optional>

class QTcpSocket;

namespace velmar::localbackend
{
class Server;
}

namespace velmar::localbackend::realtime
{

class ChangeFeed;
struct Change;
class RealtimeClient;

struct RealtimeOptions {
    int idleTimeoutSeconds = 60; // a socket that sends no frame for this long is dropped
};

// The realtime websocket at /realtime/v1/websocket on the stand-in's port: Phoenix channels (JSON frames of
// protocol version 1.0.0) with postgres_changes subscriptions. Changes of tables in the publication
// `supabase_realtime` reach a subscriber when the subscription's table, event and filter match and the
// subscriber's role may read the row under its own claims.
class RealtimeService : public QObject
{
public:
    static constexpr qint64 kMaxMessageBytes = 1024 * 1024;
    static constexpr int kMaxChannelsPerSocket = 100;

    // `adminConnectionInfo` is the cluster's superuser, `apiConnectionInfo` the `authenticator` role.
    RealtimeService(LocalConfig config,
                    const QString &adminConnectionInfo,
                    const QString &apiConnectionInfo,
                    RealtimeOptions options = {},
                    QObject *parent = nullptr);
    ~RealtimeService() override;

    // Takes the requests under /realtime/v1/ of `server`.
    void attach(Server &server);

    // Upgrades the socket of a websocket request, or returns the refusal to send instead.
    std::optional<HttpResponse> upgrade(QTcpSocket *socket, const HttpRequest &req, const QByteArray &pending);

private:
    void dispatchQueued();
    void deliver(const Change &change);
    void forget(RealtimeClient *client);

    LocalConfig m_config;
    RealtimeOptions m_options;
    std::unique_ptr<ChangeFeed> m_feed;
    QList<RealtimeClient *> m_clients;
    bool m_dispatching = false;
};

} // namespace velmar::localbackend::realtime
