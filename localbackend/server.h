#pragma once

#include "localbackend/auth_service.h"
#include "localbackend/cluster.h"
#include "localbackend/http_types.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace velmar::localbackend
{

class PgConnection;

using RestHandler = std::function<HttpResponse(PgConnection &, const RequestContext &, const HttpRequest &)>;
// Takes over the socket of a request under /realtime/v1/ (with the bytes that followed it), or returns the
// refusal to send instead.
using UpgradeHandler =
    std::function<std::optional<HttpResponse>(QTcpSocket *, const HttpRequest &, const QByteArray &pending)>;
using StorageHandler = std::function<HttpResponse(const AuthCaller &, const HttpRequest &)>;

// The stand-in's HTTP/1.1 front: keys, JWT verification and routing to the auth, REST and storage services
// and the built-in edge functions.
// Listens on 127.0.0.1 only; one request at a time on the event loop.
class Server : public QObject
{
public:
    static constexpr qint64 kMaxBodyBytes = 8 * 1024 * 1024;
    static constexpr qint64 kMaxHeaderBytes = 64 * 1024;

    // authDb runs as the cluster's superuser, restDb as the `authenticator` role.
    Server(
        LocalConfig config, PgConnection &authDb, PgConnection &restDb, AuthOptions options, QObject *parent = nullptr);
    ~Server() override;

    bool listen(quint16 port);
    [[nodiscard]] quint16 port() const;

    // The whole routing of one parsed request (public so that tests can call it without a socket).
    HttpResponse handle(const HttpRequest &req);

    void setRestHandler(RestHandler handler) { m_rest = std::move(handler); }

    void setUpgradeHandler(UpgradeHandler handler) { m_upgrade = std::move(handler); }

    void setStorageHandler(StorageHandler handler) { m_storage = std::move(handler); }

    [[nodiscard]] AuthService &auth() { return m_auth; }

private:
    HttpResponse route(const HttpRequest &req);
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void send(QTcpSocket *socket, const HttpResponse &response, bool keepAlive);

    LocalConfig m_config;
    PgConnection &m_restDb;
    AuthService m_auth;
    RestHandler m_rest;
    UpgradeHandler m_upgrade;
    StorageHandler m_storage;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QSet<QTcpSocket *> m_continued; // sockets that were told "100 Continue" for the pending request
};

// Installs the REST service when it is part of the build.
void installRestService(Server &server, PgConnection &restDb);

} // namespace velmar::localbackend
