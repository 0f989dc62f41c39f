#pragma once

#include "localbackend/auth_service.h"
#include "localbackend/cluster.h"
#include "localbackend/http_types.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace velmar::localbackend
{

class PgConnection;
class PgPool;

using RestHandler = std::function<HttpResponse(PgConnection &, const RequestContext &, const HttpRequest &)>;
// Takes over the socket of a request under /realtime/v1/ (with the bytes that followed it), or returns the
// refusal to send instead.
using UpgradeHandler =
    std::function<std::optional<HttpResponse>(QTcpSocket *, const HttpRequest &, const QByteArray &pending)>;
using StorageHandler = std::function<HttpResponse(PgConnection &, const AuthCaller &, const HttpRequest &)>;

struct ServerOptions {
    // Open HTTP connections at most (upgraded websockets are the realtime service's and not counted). A new
    // connection beyond it takes the place of the longest idle one, or is answered 503 when none is idle.
    int maxClientConnections = 256;
    // A connection that has no request in progress and sends nothing for this long is closed.
    int idleTimeoutMs = 60000;
};

// The stand-in's HTTP/1.1 front: keys, JWT verification and routing to the auth, REST and storage services
// and the built-in edge functions. Listens on 127.0.0.1 only.
//
// Threads: the event loop accepts connections, reads and parses requests, runs websocket upgrades and writes
// answers; the routing and every service's work run on worker threads, one request per connection at a time
// (pipelined requests wait their turn, so answers keep their order). REST, storage and function requests get
// a connection of their own from the pool (as many workers as the pool has connections); auth requests run one
// after the other on their own worker over the auth connection. Handlers are set before listen() and not
// changed while requests run.
class Server : public QObject
{
public:
    static constexpr qint64 kMaxBodyBytes = 8 * 1024 * 1024;
    static constexpr qint64 kMaxHeaderBytes = 64 * 1024;

    // authDb runs as the cluster's superuser, serves the auth service only and must outlive the server; `pool`
    // connects as the `authenticator` role.
    Server(LocalConfig config,
           PgConnection &authDb,
           std::shared_ptr<PgPool> pool,
           AuthOptions options,
           ServerOptions serverOptions = {},
           QObject *parent = nullptr);
    // Over a single request connection that the caller owns (a pool of one).
    Server(
        LocalConfig config, PgConnection &authDb, PgConnection &restDb, AuthOptions options, QObject *parent = nullptr);
    ~Server() override;

    bool listen(quint16 port);
    [[nodiscard]] quint16 port() const;

    // The whole routing of one parsed request, on the calling thread (public so that tests can call it without
    // a socket). Safe to call from several threads at once.
    HttpResponse handle(const HttpRequest &req);

    void setRestHandler(RestHandler handler) { m_rest = std::move(handler); }

    void setUpgradeHandler(UpgradeHandler handler) { m_upgrade = std::move(handler); }

    void setStorageHandler(StorageHandler handler) { m_storage = std::move(handler); }

    // Runs on the event loop before each request is handed to a worker.
    void setBeforeDispatch(std::function<void(const HttpRequest &)> hook) { m_beforeDispatch = std::move(hook); }

    [[nodiscard]] AuthService &auth() { return m_auth; }

    [[nodiscard]] PgPool &pool() { return *m_pool; }

private:
    // One open HTTP connection (event loop thread only).
    struct Client {
        QByteArray buffer;       // received bytes not yet consumed
        bool continued = false;  // told "100 Continue" for the pending request
        bool busy = false;       // a worker serves its request; nothing more is read meanwhile
        qint64 lastActivity = 0; // m_clock milliseconds
    };

    HttpResponse route(const HttpRequest &req);
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void processBuffer(QTcpSocket *socket);
    void dispatch(QTcpSocket *socket, HttpRequest req);
    void finish(const QPointer<QTcpSocket> &socket, const HttpResponse &response, bool keepAlive);
    void send(QTcpSocket *socket, const HttpResponse &response, bool keepAlive);
    // Closes a connection that has no request in progress to make room for a new one; false when every
    // connection is busy.
    bool evictIdleClient();
    void closeIdleClients();
    void closeClient(QTcpSocket *socket);

    LocalConfig m_config;
    std::shared_ptr<PgPool> m_pool;
    AuthService m_auth;
    ServerOptions m_options;
    RestHandler m_rest;
    UpgradeHandler m_upgrade;
    StorageHandler m_storage;
    std::function<void(const HttpRequest &)> m_beforeDispatch;
    QTcpServer m_server;
    QHash<QTcpSocket *, Client> m_clients;
    QElapsedTimer m_clock;
    QTimer m_idleSweep;
    QThreadPool m_workers;
    QThreadPool m_authWorker;
};

// Installs the REST service when it is part of the build (and loads the schema cache).
void installRestService(Server &server);

} // namespace velmar::localbackend
