#include "localbackend/server.h"

#include "localbackend/functions/functions.h"
#include "localbackend/jwt.h"
#include "localbackend/pg.h"

#if __has_include("localbackend/rest/rest_service.h")
#include "localbackend/rest/rest_service.h"
#define VELMAR_HAVE_REST_SERVICE 1
#endif

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>

namespace velmar::localbackend
{

namespace
{

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 300:
        return "Multiple Choices";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    default:
        return "Status";
    }
}

HttpResponse gatewayError(int status, const QString &message, const QString &hint)
{
    const QJsonObject body{{QStringLiteral("message"), message}, {QStringLiteral("hint"), hint}};
    return HttpResponse::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

HttpResponse restJwtError(JwtFailure failure)
{
    QJsonObject body;
    if (failure == JwtFailure::Expired)
        body = {{QStringLiteral("code"), QStringLiteral("PGRST303")},
                {QStringLiteral("message"), QStringLiteral("JWT expired")},
                {QStringLiteral("details"), QJsonValue::Null},
                {QStringLiteral("hint"), QJsonValue::Null}};
    else
        body = {{QStringLiteral("code"), QStringLiteral("PGRST301")},
                {QStringLiteral("message"),
                 failure == JwtFailure::BadSignature
                     ? QStringLiteral("JWSError JWSInvalidSignature")
                     : QStringLiteral("JWSError (CompactDecodeError Invalid number of parts)")},
                {QStringLiteral("details"), QJsonValue::Null},
                {QStringLiteral("hint"), QJsonValue::Null}};
    HttpResponse response = HttpResponse::json(401, QJsonDocument(body).toJson(QJsonDocument::Compact));
    response.headers.append(
        {QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer error=\"invalid_token\"")});
    return response;
}

bool isKnownRole(const QString &role)
{
    return role == QStringLiteral("anon") || role == QStringLiteral("authenticated")
           || role == QStringLiteral("service_role");
}

// Parses the head of a request (request line and headers). Returns false when it is malformed.
bool parseHead(const QByteArray &head, HttpRequest &req)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return false;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return false;
    req.method = requestLine[0];
    const QByteArray target = requestLine[1];
    const qsizetype question = target.indexOf('?');
    const QByteArray rawPath = question >= 0 ? target.left(question) : target;
    req.rawQuery = question >= 0 ? target.mid(question + 1) : QByteArray();
    req.path = QUrl::fromPercentEncoding(rawPath);
    req.query = QUrlQuery(QString::fromUtf8(req.rawQuery));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return true;
}

} // namespace

Server::Server(LocalConfig config, PgConnection &authDb, PgConnection &restDb, AuthOptions options, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_restDb(restDb)
    , m_auth(authDb, m_config.jwtSecret.toUtf8(), std::move(options))
{
    connect(&m_server, &QTcpServer::newConnection, this, &Server::onNewConnection);
}

Server::~Server()
{
    // The listening server deletes its connections after our members are gone; their `disconnected`
    // handlers must not reach this half-destroyed object then.
    const QList<QTcpSocket *> sockets = m_server.findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets) {
        QObject::disconnect(socket, nullptr, this, nullptr);
    }
}

bool Server::listen(quint16 port)
{
    if (!m_server.listen(QHostAddress::LocalHost, port))
        return false;
    m_auth.setExternalBase(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
    return true;
}

quint16 Server::port() const
{
    return m_server.serverPort();
}

void Server::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            onReadyRead(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            m_continued.remove(socket);
            socket->deleteLater();
        });
    }
}

void Server::send(QTcpSocket *socket, const HttpResponse &response, bool keepAlive)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // A service states the length itself only for HEAD, whose answer leaves the body out.
    const bool lengthGiven = std::any_of(response.headers.cbegin(), response.headers.cend(), [](const auto &header) {
        return header.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
    });
    if (!lengthGiven)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    out += response.body;
    socket->write(out);
    if (!keepAlive)
        socket->disconnectFromHost();
}

void Server::onReadyRead(QTcpSocket *socket)
{
    if (!m_buffers.contains(socket))
        return;
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    while (true) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (buffer.size() > kMaxHeaderBytes) {
                send(socket, gatewayError(431, QStringLiteral("Request header too large"), {}), false);
                buffer.clear();
            }
            return;
        }
        HttpRequest req;
        if (!parseHead(buffer.left(headEnd), req)) {
            send(socket, gatewayError(400, QStringLiteral("Malformed request"), {}), false);
            buffer.clear();
            return;
        }
        if (!req.header("transfer-encoding").isEmpty()) {
            send(socket, gatewayError(411, QStringLiteral("Content-Length required"), {}), false);
            buffer.clear();
            return;
        }
        bool lengthOk = true;
        const QByteArray lengthHeader = req.header("content-length");
        const qint64 length = lengthHeader.isEmpty() ? 0 : lengthHeader.toLongLong(&lengthOk);
        if (!lengthOk || length < 0) {
            send(socket, gatewayError(400, QStringLiteral("Invalid Content-Length"), {}), false);
            buffer.clear();
            return;
        }
        if (length > kMaxBodyBytes) {
            send(socket,
                 gatewayError(413,
                              QStringLiteral("Request body too large"),
                              QStringLiteral("The limit is %1 bytes").arg(kMaxBodyBytes)),
                 false);
            buffer.clear();
            return;
        }
        if (buffer.size() < headEnd + 4 + length) {
            if (req.header("expect").toLower() == "100-continue" && !m_continued.contains(socket)) {
                m_continued.insert(socket);
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            return;
        }
        m_continued.remove(socket);
        req.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        if (m_upgrade && req.path.startsWith(QStringLiteral("/realtime/v1/"))) {
            // The realtime websocket leaves the HTTP parser with the socket.
            const QByteArray pending = buffer;
            m_buffers.remove(socket);
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            if (const std::optional<HttpResponse> refusal = m_upgrade(socket, req, pending))
                send(socket, *refusal, false);
            return;
        }
        const bool keepAlive = req.header("connection").toLower() != "close";
        HttpResponse response = handle(req);
        if (req.method == "HEAD")
            response.body.clear();
        send(socket, response, keepAlive);
        if (!keepAlive)
            return;
    }
}

HttpResponse Server::handle(const HttpRequest &req)
{
    try {
        return route(req);
    } catch (const std::exception &error) {
        return gatewayError(500, QStringLiteral("Internal error"), QString::fromUtf8(error.what()));
    }
}

HttpResponse Server::route(const HttpRequest &req)
{
    const bool isAuth = req.path.startsWith(QStringLiteral("/auth/v1/"));
    const bool isRest = req.path.startsWith(QStringLiteral("/rest/v1/")) || req.path == QStringLiteral("/rest/v1");
    const bool isOutbox = req.path == QStringLiteral("/__local/outbox");
    // storage and functions are not key-checked at the gateway
    const bool isStorage = req.path.startsWith(QStringLiteral("/storage/v1/"));
    if (req.path.startsWith(QStringLiteral("/functions/v1/")))
        return handleFunctionRequest(m_restDb, m_config.jwtSecret.toUtf8(), req, [this](const OutboxMail &mail) {
            m_auth.appendToOutbox(mail);
        });
    if (!isAuth && !isRest && !isOutbox && !isStorage)
        return gatewayError(404, QStringLiteral("no Route matched with those values"), {});

    const QString authPath = isAuth ? req.path.mid(QStringLiteral("/auth/v1").size()) : QString();
    const bool keyExempt = (isAuth && authPath == QStringLiteral("/verify") && req.method == "GET") || isStorage;

    QByteArray apikey = req.header("apikey");
    if (apikey.isEmpty())
        apikey = req.query.queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded).toUtf8();
    QString keyRole;
    if (apikey == m_config.publishableKey.toUtf8())
        keyRole = QStringLiteral("anon");
    else if (apikey == m_config.secretKey.toUtf8())
        keyRole = QStringLiteral("service_role");
    if (!keyExempt) {
        if (apikey.isEmpty())
            return gatewayError(401,
                                QStringLiteral("No API key found in request"),
                                QStringLiteral("No `apikey` request header or url param was found."));
        if (keyRole.isEmpty())
            return gatewayError(401,
                                QStringLiteral("Invalid API key"),
                                QStringLiteral("Double check your Supabase `anon` or `service_role` API key."));
    }
    const bool knownApiKey = !keyRole.isEmpty();
    if (keyRole.isEmpty())
        keyRole = QStringLiteral("anon");

    if (isOutbox) {
        if (keyRole != QStringLiteral("service_role"))
            return gatewayError(
                401, QStringLiteral("Invalid API key"), QStringLiteral("The outbox needs the secret key."));
        QJsonArray mails;
        for (const OutboxMail &mail : m_auth.outbox()) {
            mails.append(QJsonObject{{QStringLiteral("to"), mail.to},
                                     {QStringLiteral("subject"), mail.subject},
                                     {QStringLiteral("text"), mail.text},
                                     {QStringLiteral("links"), QJsonArray::fromStringList(mail.links)}});
        }
        return HttpResponse::json(200, QJsonDocument(mails).toJson(QJsonDocument::Compact));
    }

    AuthCaller caller;
    caller.knownApiKey = knownApiKey;
    caller.context.role = keyRole;
    caller.context.claims = {{QStringLiteral("role"), keyRole}};
    const QByteArray authorization = req.header("authorization");
    if (authorization.startsWith("Bearer ") || authorization.startsWith("bearer ")) {
        const QByteArray token = authorization.mid(7).trimmed();
        if (!token.startsWith("sb_")) {
            caller.hasBearerJwt = true;
            const JwtCheck check = verifyJwt(token, m_config.jwtSecret.toUtf8(), QDateTime::currentSecsSinceEpoch());
            if (!check.claims) {
                caller.bearerFailure = check.failure;
            } else {
                const QString role = check.claims->value(QStringLiteral("role")).toString();
                if (!isKnownRole(role)) {
                    caller.bearerFailure = JwtFailure::Malformed;
                } else {
                    caller.context.role = role;
                    caller.context.claims = *check.claims;
                }
            }
        }
    } else if (!authorization.isEmpty()) {
        caller.hasBearerJwt = true;
        caller.bearerFailure = JwtFailure::Malformed;
    }

    if (isAuth)
        return m_auth.handle(caller, req, authPath);
    if (isStorage && m_storage)
        return m_storage(caller, req);
    if (isStorage)
        return gatewayError(404, QStringLiteral("The storage service is not available"), {});

    if (caller.bearerFailure)
        return restJwtError(*caller.bearerFailure);
    if (!m_rest) {
        const QJsonObject body{{QStringLiteral("code"), QStringLiteral("PGRST205")},
                               {QStringLiteral("message"), QStringLiteral("The REST service is not available")},
                               {QStringLiteral("details"), QJsonValue::Null},
                               {QStringLiteral("hint"), QJsonValue::Null}};
        return HttpResponse::json(404, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    return m_rest(m_restDb, caller.context, req);
}

void installRestService(Server &server, PgConnection &restDb)
{
#ifdef VELMAR_HAVE_REST_SERVICE
    rest::reloadSchema(restDb);
    server.setRestHandler([](PgConnection &db, const RequestContext &ctx, const HttpRequest &req) {
        return handleRest(db, ctx, req);
    });
#else
    Q_UNUSED(server);
    Q_UNUSED(restDb);
#endif
}

} // namespace velmar::localbackend
