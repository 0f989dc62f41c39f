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

#include <deque>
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
    // REST, storage and function requests of one caller that run at once; 0 takes a quarter of the pool's
    // connections (at least 1).
    int maxRequestsPerCaller = 0;
    // Requests of one caller that wait for one of its running requests to end; one more is answered 429.
    int maxQueuedPerCaller = 64;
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
//
// Callers share the pool fairly: no one caller's REST, storage and function requests run more than
// ServerOptions::maxRequestsPerCaller at once. A caller is the `sub` of a valid bearer JWT of role
// `authenticated`; any other request counts as its key's role, so all anonymous callers are one caller, and
// so are all service-role callers. A caller's further requests wait, first come first served, until one of its
// running requests ends (their connections stay busy meanwhile); when maxQueuedPerCaller already wait, the
// next is answered 429 at once. A request whose connection closes while it waits is dropped.
//
// GET /__local/health (no key) runs a trivial read as `anon` on a pooled connection, outside every caller's
// limit, and answers 200 {"status":"ok","ms":…} or 503 with the error: whether REST reads are being served.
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
        bool busy = false;       // its request waits or a worker serves it; nothing more is read meanwhile
        qint64 lastActivity = 0; // m_clock milliseconds
        QString waitingAs;       // the caller whose queue holds its request, if it waits there
    };

    // A request held back until its caller may run one more (event loop thread only).
    struct Waiting {
        QPointer<QTcpSocket> socket;
        HttpRequest request;
        bool keepAlive = true;
    };

    struct CallerLoad {
        int running = 0;
        std::deque<Waiting> waiting;
    };

    HttpResponse route(const HttpRequest &req);
    HttpResponse health();
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void processBuffer(QTcpSocket *socket);
    void dispatch(QTcpSocket *socket, HttpRequest req);
    // The caller whose limit a request counts against, or an empty string for requests outside the limits.
    [[nodiscard]] QString callerOf(const HttpRequest &req) const;
    // Hands the request to a worker; `caller` (may be empty) gets its slot back when the answer is ready.
    void start(QThreadPool &workers,
               const QPointer<QTcpSocket> &socket,
               HttpRequest req,
               bool keepAlive,
               const QString &caller);
    // One of the caller's running requests has ended: starts its next waiting one.
    void releaseSlot(const QString &caller);
    void finish(const QPointer<QTcpSocket> &socket, const HttpResponse &response, bool keepAlive);
    // Forgets a connection (and its request, when that still waits).
    void forgetClient(QTcpSocket *socket);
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
    int m_maxRequestsPerCaller = 1;
    RestHandler m_rest;
    UpgradeHandler m_upgrade;
    StorageHandler m_storage;
    std::function<void(const HttpRequest &)> m_beforeDispatch;
    QTcpServer m_server;
    QHash<QTcpSocket *, Client> m_clients;
    QHash<QString, CallerLoad> m_callers; // callers with requests running or waiting
    QElapsedTimer m_clock;
    QTimer m_idleSweep;
    QThreadPool m_workers;
    QThreadPool m_authWorker;
};

// Installs the REST service when it is part of the build (and loads the schema cache).
void installRestService(Server &server);

} // namespace velmar::localbackend
