/*
 * Runs an HTTP/1.x gateway on the loopback address that checks keys and tokens and passes requests
 * to the auth, REST, storage or function handlers. The event loop owns the sockets, m_clients and
 * m_callers. onReadyRead() buffers bytes, processBuffer() cuts out one whole request, dispatch()
 * gives it to a worker pool or queues it under its caller, and handle() runs on the worker. The
 * answer comes back through a queued call, where releaseSlot() starts waiting requests and
 * finish() writes. A connection has one request in progress at a time, so answers keep the order
 * of the requests.
 */
#include "localbackend/server.h"

#include "localbackend/caller_transaction.h"
#include "localbackend/functions/functions.h"
#include "localbackend/jwt.h"
#include "localbackend/pg.h"
#include "localbackend/pg_pool.h"

#if __has_include("localbackend/rest/rest_service.h")
#include "localbackend/rest/rest_service.h"
// Set only when the REST header is part of the build; installRestService() tests it.
#define VELMAR_HAVE_REST_SERVICE 1
#endif

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace velmar::localbackend
{

namespace
{

// What a connection's socket buffers while its request is served; beyond it the kernel holds the sender back.
constexpr qint64 kSocketReadBufferBytes = 1024 * 1024;
// How long the health check waits for a pooled connection before it reports the pool as stuck.
constexpr std::chrono::milliseconds kHealthLeaseWait{5000};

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
    case 503:
        return "Service Unavailable";
    // A status without an entry still gives a well-formed status line, since clients go by the
    // number.
    default:
        return "Status";
    }
}

// The gateway's own errors carry just a message and a hint, without the code and details of REST
// errors.
HttpResponse gatewayError(int status, const QString &message, const QString &hint)
{
    const QJsonObject body{{QStringLiteral("message"), message}, {QStringLiteral("hint"), hint}};
    return HttpResponse::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// An expired token has its own code, which tells it apart from a broken one. Failures other than
// expiry and a bad signature are reported as an undecodable token; that includes a verified token
// whose role isKnownRole() rejects.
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

// The roles that route() accepts from a token; another role makes it treat the token as malformed.
bool isKnownRole(const QString &role)
{
    return role == QStringLiteral("anon") || role == QStringLiteral("authenticated")
           || role == QStringLiteral("service_role");
}

// Parses the head of a request (request line and headers). Returns false when it is malformed.
bool parseHead(const QByteArray &head, HttpRequest &req)
{
    // Lines are split at LF, and trimming each one takes off the CR.
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return false;
    // Exactly three parts are required, so a target with an unescaped space is refused.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return false;
    req.method = requestLine[0];
    const QByteArray target = requestLine[1];
    // The query is cut off before the path is decoded, so an encoded question mark stays in the
    // path: `/a%3Fb?x=1` gives the path `/a?b` and the query `x=1`.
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
        // Refuses a line with no colon or with nothing before it. Names are stored in lower case
        // below, because the lookups use lower-case names.
        if (colon <= 0)
            return false;
        req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return true;
}

} // namespace

// m_auth and m_maxRequestsPerCaller are initialised from members, because `config` and `pool` have
// been moved from by then. C++ initialises members in declaration order, so m_config, m_pool and
// m_options must be declared before them. Without a set limit, a caller gets a quarter of the pool
// but at least one slot: 10 connections give 2, and 3 connections give 1.
Server::Server(LocalConfig config,
               PgConnection &authDb,
               std::shared_ptr<PgPool> pool,
               AuthOptions options,
               ServerOptions serverOptions,
               QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_pool(std::move(pool))
    , m_auth(authDb, m_config.jwtSecret.toUtf8(), std::move(options))
    , m_options(serverOptions)
    , m_maxRequestsPerCaller(m_options.maxRequestsPerCaller > 0 ? m_options.maxRequestsPerCaller
                                                                : std::max(1, m_pool->size() / 4))
{
    // A negative value counts as no queue: a request over the running limit is then refused at
    // once.
    m_options.maxQueuedPerCaller = std::max(0, m_options.maxQueuedPerCaller);
    m_clock.start();
    // There are as many workers as pooled connections; with one lease per request, more threads
    // could not run more database work at once.
    m_workers.setMaxThreadCount(m_pool->size());
    // The auth service works on the single connection authDb, so its requests run one after
    // another.
    m_authWorker.setMaxThreadCount(1);
    // A burst of new connections (a caller's queue fills with one request per connection) is taken in whole
    // rather than left to the clients' connection retries.
    m_server.setListenBacklogSize(std::max(m_options.maxClientConnections, 50));
    connect(&m_server, &QTcpServer::newConnection, this, &Server::onNewConnection);
    // Sweeps about four times per timeout, within bounds: 1200 ms gives 300 ms, and 60000 ms gives
    // the upper bound of 1000 ms. A connection can therefore outlive its timeout by about one
    // interval.
    m_idleSweep.setInterval(std::clamp(m_options.idleTimeoutMs / 4, 50, 1000));
    connect(&m_idleSweep, &QTimer::timeout, this, &Server::closeIdleClients);
}

Server::Server(LocalConfig config, PgConnection &authDb, PgConnection &restDb, AuthOptions options, QObject *parent)
    : Server(std::move(config), authDb, std::make_shared<PgPool>(restDb), std::move(options), {}, parent)
{
}

Server::~Server()
{
    // The order matters: stop new connections, drop queued work, cancel what runs, and only then
    // wait. Waiting before cancelling would last as long as the slowest query.
    m_server.close();
    // Requests not started yet (on a worker or in their caller's queue) are dropped and the running ones
    // cancelled; their answers die with this object.
    m_workers.clear();
    m_authWorker.clear();
    m_pool->cancelRunning();
    // A running task still uses this object's members, so both pools must be idle before the
    // members are destroyed.
    m_workers.waitForDone();
    m_authWorker.waitForDone();
    // The listening server deletes its connections after our members are gone; their `disconnected`
    // handlers must not reach this half-destroyed object then.
    const QList<QTcpSocket *> sockets = m_server.findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets) {
        QObject::disconnect(socket, nullptr, this, nullptr);
    }
}

// With port 0 the system picks a free port, so the external base is set only after listening has
// succeeded, from the port really in use. On failure neither the base nor the timer is touched.
bool Server::listen(quint16 port)
{
    if (!m_server.listen(QHostAddress::LocalHost, port))
        return false;
    m_auth.setExternalBase(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
    m_idleSweep.start();
    return true;
}

quint16 Server::port() const
{
    return m_server.serverPort();
}

void Server::onNewConnection()
{
    // One signal can stand for several pending connections, so the loop takes them until none is
    // left.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // At the limit an idle connection is closed to make room, and the newcomer is refused only
        // when there is none. A refused socket is not entered in m_clients, so it gets its own
        // deletion handler, connected before send() starts to close it.
        if (m_clients.size() >= m_options.maxClientConnections && !evictIdleClient()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            send(socket,
                 gatewayError(503, QStringLiteral("Too many connections"), QStringLiteral("Try again later.")),
                 false);
            continue;
        }
        socket->setReadBufferSize(kSocketReadBufferBytes);
        m_clients.insert(socket, Client{{}, false, false, m_clock.elapsed(), {}});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            onReadyRead(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            forgetClient(socket);
            socket->deleteLater();
        });
    }
}

// Picks the connection that has been quiet longest. A client whose request waits in a queue is
// busy too, since dispatch() sets the flag before queueing, so it is not chosen.
bool Server::evictIdleClient()
{
    QTcpSocket *oldest = nullptr;
    qint64 oldestActivity = 0;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        if (!it->busy && (!oldest || it->lastActivity < oldestActivity)) {
            oldest = it.key();
            oldestActivity = it->lastActivity;
        }
    }
    if (!oldest)
        return false;
    closeClient(oldest);
    return true;
}

void Server::closeIdleClients()
{
    // Each read refreshes lastActivity, so a slow upload is kept as long as some bytes arrive
    // within the timeout.
    const qint64 now = m_clock.elapsed();
    // Collected first, because closeClient() erases from m_clients, which would invalidate the
    // iterator of the loop below.
    QList<QTcpSocket *> idle;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        if (!it->busy && now - it->lastActivity >= m_options.idleTimeoutMs)
            idle << it.key();
    }
    for (QTcpSocket *socket : std::as_const(idle))
        closeClient(socket);
}

void Server::closeClient(QTcpSocket *socket)
{
    forgetClient(socket);
    // Our handlers are removed first, so closing does not call back into this object; a handler on
    // the socket itself then takes care of its deletion.
    disconnect(socket, nullptr, this, nullptr);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    // A socket that was already unconnected emits no `disconnected` signal, so its deletion is
    // asked for here.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

// Queues head and body in one write. With keepAlive false the client's entry in m_clients is gone
// on return, so callers must not use references into it afterwards.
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
    if (!keepAlive) {
        // Nothing more is read from it; the `disconnected` handler deletes it.
        forgetClient(socket);
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        // disconnectFromHost() waits for pending output before it closes, so the answer written
        // above is not cut off.
        socket->disconnectFromHost();
    }
}

void Server::onReadyRead(QTcpSocket *socket)
{
    const auto it = m_clients.find(socket);
    // While a request is being served, new bytes stay in the socket, and finish() comes back for
    // them.
    if (it == m_clients.end() || it->busy)
        return;
    it->buffer += socket->readAll();
    it->lastActivity = m_clock.elapsed();
    processBuffer(socket);
}

// Takes at most one request out of the buffer. Nothing is consumed until the body is complete, so
// the head is found and parsed afresh on each call until then. `client` and `buffer` refer into
// m_clients, and send() without keep-alive erases that entry, so each error path returns right
// away.
void Server::processBuffer(QTcpSocket *socket)
{
    Client &client = m_clients[socket];
    QByteArray &buffer = client.buffer;
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // Bounds what a connection can pile up without ending its head.
        if (buffer.size() > kMaxHeaderBytes)
            send(socket, gatewayError(431, QStringLiteral("Request header too large"), {}), false);
        return;
    }
    HttpRequest req;
    if (!parseHead(buffer.left(headEnd), req)) {
        send(socket, gatewayError(400, QStringLiteral("Malformed request"), {}), false);
        return;
    }
    // Bodies are framed by Content-Length alone; the chunks of a transfer encoding would be taken
    // for the next request.
    if (!req.header("transfer-encoding").isEmpty()) {
        send(socket, gatewayError(411, QStringLiteral("Content-Length required"), {}), false);
        return;
    }
    bool lengthOk = true;
    const QByteArray lengthHeader = req.header("content-length");
    // A request without the header has no body. toLongLong() clears lengthOk for text that is not
    // a number or does not fit.
    const qint64 length = lengthHeader.isEmpty() ? 0 : lengthHeader.toLongLong(&lengthOk);
    if (!lengthOk || length < 0) {
        send(socket, gatewayError(400, QStringLiteral("Invalid Content-Length"), {}), false);
        return;
    }
    // Decided from the header alone, so an oversized body is refused without first being
    // collected.
    if (length > kMaxBodyBytes) {
        send(socket,
             gatewayError(413,
                          QStringLiteral("Request body too large"),
                          QStringLiteral("The limit is %1 bytes").arg(kMaxBodyBytes)),
             false);
        return;
    }
    // The 4 is the length of the CRLFCRLF after the head. With headEnd 100 and length 20, 124
    // bytes are needed and the body starts at 104; whatever follows belongs to the next request.
    if (buffer.size() < headEnd + 4 + length) {
        if (req.header("expect").toLower() == "100-continue" && !client.continued) {
            // Remembered so that the interim answer goes out once, however many reads the body
            // takes. It is cleared when the request is complete, ready for the next one on the
            // connection.
            client.continued = true;
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        return;
    }
    client.continued = false;
    req.body = buffer.mid(headEnd + 4, length);
    buffer.remove(0, headEnd + 4 + length);
    if (m_upgrade && req.path.startsWith(QStringLiteral("/realtime/v1/"))) {
        // The realtime websocket leaves the HTTP parser with the socket (and no longer counts as ours).
        const QByteArray pending = buffer;
        // `pending` is copied before this call because `buffer` lives in the entry erased here. It
        // holds the bytes that arrived right behind the upgrade request.
        forgetClient(socket);
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        // An empty result leaves the socket with the upgrade handler; a response is sent and the
        // connection closed.
        if (const std::optional<HttpResponse> refusal = m_upgrade(socket, req, pending))
            send(socket, *refusal, false);
        return;
    }
    dispatch(socket, std::move(req));
}

void Server::dispatch(QTcpSocket *socket, HttpRequest req)
{
    if (m_beforeDispatch)
        m_beforeDispatch(req);
    // Looked up after the hook has run; a client that is no longer in the map gets no answer.
    const auto client = m_clients.find(socket);
    if (client == m_clients.end())
        return;
    // From here until finish() the connection is not read, swept or evicted.
    client->busy = true;
    const bool keepAlive = req.header("connection").toLower() != "close";
    // Becomes null if the socket is deleted while the request waits or runs; finish() and
    // releaseSlot() check for that.
    const QPointer<QTcpSocket> target(socket);
    if (req.path.startsWith(QStringLiteral("/auth/v1/"))) {
        start(m_authWorker, target, std::move(req), keepAlive, {});
        return;
    }
    const QString caller = callerOf(req);
    if (caller.isEmpty()) {
        start(m_workers, target, std::move(req), keepAlive, {});
        return;
    }
    // The limit is at least 1, so a request waits only behind a running one, whose releaseSlot()
    // will start it. With a limit of 2 and a queue of 3, the sixth request a caller has open at
    // once is refused.
    CallerLoad &load = m_callers[caller];
    if (load.running < m_maxRequestsPerCaller) {
        ++load.running;
        start(m_workers, target, std::move(req), keepAlive, caller);
        return;
    }
    if (static_cast<qsizetype>(load.waiting.size()) >= m_options.maxQueuedPerCaller) {
        HttpResponse refusal = gatewayError(429,
                                            QStringLiteral("Too many requests from this caller"),
                                            QStringLiteral("Wait until your earlier requests have been answered."));
        if (req.method == "HEAD")
            refusal.body.clear();
        // Answered from the event loop like any other, so that a pipelined burst does not recurse.
        QMetaObject::invokeMethod(
            this,
            [this, target, refusal = std::move(refusal), keepAlive] {
                finish(target, refusal, keepAlive);
            },
            Qt::QueuedConnection);
        return;
    }
    // Tells forgetClient() which queue to take this request from if the connection closes first.
    client->waitingAs = caller;
    load.waiting.push_back(Waiting{target, std::move(req), keepAlive});
}

// Names the account that a request counts against; empty means no limit, as for the health check.
// Each signed-in user has an account of their own, while other callers share `anon` or
// `service_role`. A token that fails verification is not refused here: it just names no user, and
// the handling of the request deals with it later.
QString Server::callerOf(const HttpRequest &req) const
{
    const bool limited = req.path.startsWith(QStringLiteral("/rest/v1/")) || req.path == QStringLiteral("/rest/v1")
                         || req.path.startsWith(QStringLiteral("/storage/v1/"))
                         || req.path.startsWith(QStringLiteral("/functions/v1/"));
    if (!limited)
        return {};
    const QByteArray authorization = req.header("authorization").trimmed();
    QString tokenRole;
    if (authorization.size() > 7 && authorization.left(7).toLower() == "bearer ") {
        const JwtCheck check =
            verifyJwt(authorization.mid(7).trimmed(), m_config.jwtSecret.toUtf8(), QDateTime::currentSecsSinceEpoch());
        if (check.claims) {
            tokenRole = check.claims->value(u"role").toString();
            const QString sub = check.claims->value(u"sub").toString();
            if (tokenRole == u"authenticated" && !sub.isEmpty())
                return QStringLiteral("sub:") + sub;
        }
    }
    QByteArray apikey = req.header("apikey");
    if (apikey.isEmpty())
        apikey = req.query.queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded).toUtf8();
    // A token for a signed-in user has returned above, so such a request counts against the user
    // even when it carries the secret key.
    if (tokenRole == u"service_role" || apikey == m_config.secretKey.toUtf8())
        return QStringLiteral("service_role");
    return QStringLiteral("anon");
}

// Runs handle() on a worker and posts the answer to this object's thread. The worker only carries
// the QPointer along and leaves the socket and the maps alone. An empty `caller` means that no
// slot was taken, so none is given back; otherwise `running` must have been raised before this
// call, as dispatch() and releaseSlot() do.
void Server::start(
    QThreadPool &workers, const QPointer<QTcpSocket> &socket, HttpRequest req, bool keepAlive, const QString &caller)
{
    workers.start([this, socket, req = std::move(req), keepAlive, caller] {
        HttpResponse response = handle(req);
        // An answer to HEAD has no body; the headers stay as the handler set them.
        if (req.method == "HEAD")
            response.body.clear();
        QMetaObject::invokeMethod(
            this,
            [this, socket, response = std::move(response), keepAlive, caller] {
                // The slot comes back even when the connection has gone meanwhile.
                if (!caller.isEmpty())
                    releaseSlot(caller);
                finish(socket, response, keepAlive);
            },
            Qt::QueuedConnection);
    });
}

// Gives back one slot and fills the free ones from the queue, oldest first. With a limit of 2, two
// running and three waiting, `running` drops to 1, one request starts and two go on waiting.
void Server::releaseSlot(const QString &caller)
{
    const auto load = m_callers.find(caller);
    if (load == m_callers.end())
        return;
    --load->running;
    while (load->running < m_maxRequestsPerCaller && !load->waiting.empty()) {
        Waiting next = std::move(load->waiting.front());
        load->waiting.pop_front();
        // forgetClient() takes out the requests of closed connections; this is a second guard.
        const auto client = next.socket ? m_clients.find(next.socket.data()) : m_clients.end();
        // A request whose connection has gone takes no slot, so the loop tries the next one.
        if (client == m_clients.end())
            continue;
        client->waitingAs.clear();
        ++load->running;
        start(m_workers, next.socket, std::move(next.request), next.keepAlive, caller);
    }
    // Callers without work are removed, so the map does not grow with each user seen.
    if (load->running == 0 && load->waiting.empty())
        m_callers.erase(load);
}

// Does nothing for a socket that is not in the map, so several closing paths can call it one after
// another.
void Server::forgetClient(QTcpSocket *socket)
{
    const auto client = m_clients.find(socket);
    if (client == m_clients.end())
        return;
    // Copied before erase() destroys the entry that holds it.
    const QString caller = client->waitingAs;
    m_clients.erase(client);
    if (caller.isEmpty())
        return;
    const auto load = m_callers.find(caller);
    if (load == m_callers.end())
        return;
    // This has to happen before the socket is deleted: its QPointer would be null by then and
    // match nothing.
    std::erase_if(load->waiting, [socket](const Waiting &waiting) {
        return waiting.socket == socket;
    });
    if (load->running == 0 && load->waiting.empty())
        m_callers.erase(load);
}

void Server::finish(const QPointer<QTcpSocket> &socket, const HttpResponse &response, bool keepAlive)
{
    // A deleted socket is null here, and one that is still closing is missing from m_clients; in
    // both cases the answer is dropped.
    if (!socket)
        return;
    const auto it = m_clients.find(socket.data());
    if (it == m_clients.end())
        return;
    // Cleared before onReadyRead() is called below, which returns at once for a busy client. Bytes
    // that have already arrived may bring no further signal, so that call is needed to pick them
    // up.
    it->busy = false;
    it->lastActivity = m_clock.elapsed();
    send(socket, response, keepAlive);
    // A pipelined request may be waiting in the buffer or in the socket.
    if (keepAlive)
        onReadyRead(socket);
}

HttpResponse Server::handle(const HttpRequest &req)
{
    // An exception that left the worker's task would keep start() from posting an answer; the
    // connection would stay busy and the caller's slot taken.
    try {
        return route(req);
    } catch (const std::exception &error) {
        return gatewayError(500, QStringLiteral("Internal error"), QString::fromUtf8(error.what()));
    }
}

// Takes the path of a real request, with a pooled connection, a transaction and the switch to the
// anon role, so a failure in one of these shows. The reported `ms` includes the wait for the
// connection.
HttpResponse Server::health()
{
    QElapsedTimer timer;
    timer.start();
    const auto failed = [&timer](const QString &message, const QString &code) {
        const QJsonObject body{{QStringLiteral("status"), QStringLiteral("error")},
                               {QStringLiteral("message"), message},
                               {QStringLiteral("code"), code.isEmpty() ? QJsonValue() : QJsonValue(code)},
                               {QStringLiteral("ms"), timer.elapsed()}};
        return HttpResponse::json(503, QJsonDocument(body).toJson(QJsonDocument::Compact));
    };
    try {
        const std::optional<PgPool::Lease> db = m_pool->acquire(kHealthLeaseWait);
        if (!db)
            return failed(QStringLiteral("No database connection came free within %1 ms").arg(kHealthLeaseWait.count()),
                          {});
        RequestContext anon;
        anon.role = QStringLiteral("anon");
        inTransaction(**db, [&] {
            actAsCaller(**db, anon, "GET", QStringLiteral("/__local/health"));
            (*db)->exec(QStringLiteral("SELECT 1"));
        });
    } catch (const PgError &error) {
        // Keeps the SQLSTATE; the other failures are reported with a null code unless they have
        // one.
        return failed(error.message(), error.sqlState());
    } catch (const std::exception &error) {
        return failed(QString::fromUtf8(error.what()), {});
    }
    const QJsonObject body{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("ms"), timer.elapsed()}};
    return HttpResponse::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Runs on a worker thread, and the order of the checks is part of the rules: health needs no key,
// functions are handled before the key check, then come unknown paths, the API key and last the
// bearer token. A branch that needs the database leases a connection and holds it until it
// returns.
HttpResponse Server::route(const HttpRequest &req)
{
    if (req.path == QStringLiteral("/__local/health")) {
        if (req.method != "GET" && req.method != "HEAD")
            return gatewayError(405, QStringLiteral("Method not allowed"), QStringLiteral("Use GET."));
        return health();
    }
    const bool isAuth = req.path.startsWith(QStringLiteral("/auth/v1/"));
    const bool isRest = req.path.startsWith(QStringLiteral("/rest/v1/")) || req.path == QStringLiteral("/rest/v1");
    const bool isOutbox = req.path == QStringLiteral("/__local/outbox");
    // storage and functions are not key-checked at the gateway
    const bool isStorage = req.path.startsWith(QStringLiteral("/storage/v1/"));
    if (req.path.startsWith(QStringLiteral("/functions/v1/"))) {
        const PgPool::Lease db = m_pool->acquire();
        return handleFunctionRequest(*db, m_config.jwtSecret.toUtf8(), req, [this](const OutboxMail &mail) {
            m_auth.appendToOutbox(mail);
        });
    }
    if (!isAuth && !isRest && !isOutbox && !isStorage)
        return gatewayError(404, QStringLiteral("no Route matched with those values"), {});

    // Keeps the slash: `/auth/v1/verify` gives `/verify`.
    const QString authPath = isAuth ? req.path.mid(QStringLiteral("/auth/v1").size()) : QString();
    // The key of an exempt request is still read and can set its role; a missing or unknown one is
    // just not an error.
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
    // Recorded before the default fills in an empty role. Afterwards a request without a valid key
    // would look like one with the publishable key.
    const bool knownApiKey = !keyRole.isEmpty();
    if (keyRole.isEmpty())
        keyRole = QStringLiteral("anon");

    if (isOutbox) {
        // The role of the key decides here; a bearer token has not been read yet.
        if (keyRole != QStringLiteral("service_role"))
            return gatewayError(
                401, QStringLiteral("Invalid API key"), QStringLiteral("The outbox needs the secret key."));
        QJsonArray mails;
        const QList<OutboxMail> outbox = m_auth.outbox();
        for (const OutboxMail &mail : outbox) {
            mails.append(QJsonObject{{QStringLiteral("to"), mail.to},
                                     {QStringLiteral("subject"), mail.subject},
                                     {QStringLiteral("text"), mail.text},
                                     {QStringLiteral("links"), QJsonArray::fromStringList(mail.links)}});
        }
        return HttpResponse::json(200, QJsonDocument(mails).toJson(QJsonDocument::Compact));
    }

    // Starts from the key's role, and a verified token then replaces both role and claims. With
    // the publishable key and a token for `authenticated`, the handler sees `authenticated` and
    // the token's claims.
    AuthCaller caller;
    caller.knownApiKey = knownApiKey;
    caller.context.role = keyRole;
    caller.context.claims = {{QStringLiteral("role"), keyRole}};
    const QByteArray authorization = req.header("authorization");
    if (authorization.startsWith("Bearer ") || authorization.startsWith("bearer ")) {
        const QByteArray token = authorization.mid(7).trimmed();
        // A value with this prefix is an API key sent as a bearer token, not a JWT. It is passed
        // over, and the role from `apikey` stands.
        if (!token.startsWith("sb_")) {
            caller.hasBearerJwt = true;
            const JwtCheck check = verifyJwt(token, m_config.jwtSecret.toUtf8(), QDateTime::currentSecsSinceEpoch());
            if (!check.claims) {
                // The failure is only noted, and the context keeps the key's role. The auth and
                // storage handlers get the whole AuthCaller and must look at bearerFailure; the
                // REST handler gets just the context, so its requests are refused below.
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
        // Another scheme, such as Basic, counts as a malformed token.
        caller.hasBearerJwt = true;
        caller.bearerFailure = JwtFailure::Malformed;
    }

    if (isAuth)
        return m_auth.handle(caller, req, authPath);
    if (isStorage && m_storage) {
        const PgPool::Lease db = m_pool->acquire();
        return m_storage(*db, caller, req);
    }
    if (isStorage)
        return gatewayError(404, QStringLiteral("The storage service is not available"), {});

    if (caller.bearerFailure)
        return restJwtError(*caller.bearerFailure);
    // No handler is set unless installRestService() or another caller of setRestHandler() has run.
    if (!m_rest) {
        const QJsonObject body{{QStringLiteral("code"), QStringLiteral("PGRST205")},
                               {QStringLiteral("message"), QStringLiteral("The REST service is not available")},
                               {QStringLiteral("details"), QJsonValue::Null},
                               {QStringLiteral("hint"), QJsonValue::Null}};
        return HttpResponse::json(404, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    // Leased after the refusals above, so a rejected REST request does not occupy a connection.
    const PgPool::Lease db = m_pool->acquire();
    return m_rest(*db, caller.context, req);
}

void installRestService(Server &server)
{
#ifdef VELMAR_HAVE_REST_SERVICE
    // Loaded before the handler is set, so the first request finds the cache filled. The temporary
    // lease lasts for this one statement.
    rest::reloadSchema(*server.pool().acquire());
    server.setRestHandler([](PgConnection &db, const RequestContext &ctx, const HttpRequest &req) {
        return handleRest(db, ctx, req);
    });
#else
    // Without the REST header no handler is set, and route() answers REST requests with 404.
    Q_UNUSED(server);
#endif
}

} // namespace velmar::localbackend
