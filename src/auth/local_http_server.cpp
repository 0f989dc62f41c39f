/*
 * Answers the links a browser opens on the loopback address after a registration or a password
 * reset. The listening server hands accepted sockets to a per-connection reader, which collects a
 * request head, parses it and passes it to the request handler. That handler refuses what is no
 * followed link, lets the redirect handler interpret the address and renders a result page. The
 * redirect handler publishes outcomes through shared notifiers, which other parts of the app can
 * watch. One process-wide record holds the server, its port and the connection count; it has no
 * lock, so the code belongs on the application object's thread.
 */
#include "app/app_brand.h"
#include "app/app_colors.h"
#include "app/app_state.h"
#include "auth/auth_redirect.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "utils/color_utils.h"

#include <QCoroTask>

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>

namespace velmar
{
namespace
{

constexpr quint16 kDefaultPort = 3000;
// A request head larger than this is no browser following a link.
constexpr qsizetype kMaxRequestHead = 16 * 1024;
// Connections that do not deliver a complete request head in this time are dropped.
constexpr int kRequestTimeoutMs = 10'000;
// More simultaneous connections than a browser opens for one link are refused.
constexpr int kMaxOpenConnections = 16;
// Error texts from a link land in the log; they are cut to this length.
constexpr qsizetype kMaxLoggedErrorText = 300;

// Binding to the loopback address means that connections from other machines do not reach the
// server.
const QString kHost = QStringLiteral("127.0.0.1");

// Process-wide server state. The server is a child of the application object, so it is gone before the
// application is; the pointer then reads null.
struct ServerState {
    QPointer<QTcpServer> server;
    // A flag of its own, set by a successful start and cleared by a stop; it is not derived from
    // the socket's listening state.
    bool running = false;
    // The port read back after listening. It differs from the requested one when 0 was requested,
    // because the system then picks a free port.
    quint16 boundPort = 0;
    // Empty selects kDefaultPort. A stored 0 counts as set and lets the system choose the port.
    std::optional<quint16> testPort;
    // Counts socket objects, not live connections: it goes down when a socket is destroyed, which
    // is a little later than its disconnect.
    int openConnections = 0;
};

ServerState &state()
{
    // Built on first use, so it does not depend on the initialisation order of other static
    // objects.
    static ServerState s;
    return s;
}

quint16 configuredPort()
{
    return state().testPort.value_or(kDefaultPort);
}

QString decodeComponent(QString text)
{
    // Plus signs must be replaced before percent decoding. "a%2Bb+c" first becomes "a%2Bb c" and
    // then "a+b c"; the other order would turn the encoded plus into a space too.
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// Pairs separated by "&", name and value by the first "="; "+" reads as a space; a later name wins.
void addParameters(const QString &encoded, QHash<QString, QString> &into)
{
    // Splitting happens on the still encoded text, so "%26" or "%3D" inside a value does not
    // separate anything.
    const QStringList pairs = encoded.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString name = decodeComponent(eq < 0 ? pair : pair.left(eq));
        // Only the first "=" separates, so "code=a=b" gives the name "code" and the value "a=b". A
        // pair without "=" is stored with a null value.
        const QString value = eq < 0 ? QString() : decodeComponent(pair.mid(eq + 1));
        into.insert(name, value);
    }
}

// The parameter names of a query or fragment with every value replaced by "***".
QString redactedParameters(const QString &encoded)
{
    QStringList out;
    const QStringList pairs = encoded.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // "code=abc&state" becomes "code=***&state": the conditional covers the whole expression,
        // so the mask is added only where there was an "=".
        out << (eq < 0 ? pair : pair.left(eq) + QStringLiteral("=***"));
    }
    return out.join(QLatin1Char('&'));
}

// The address for a log line: scheme, host, port and path as they are, parameter values hidden.
QString redactedAddress(const QUrl &address)
{
    // The user info part is dropped as well, since it could carry a name and a password.
    QUrl base = address.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    QString text = base.toString(QUrl::FullyEncoded);
    if (address.hasQuery()) {
        // The encoded form keeps an escaped "&" within a value escaped. Decoded, the text after it
        // would be taken for a parameter name and would appear in the log.
        text += QLatin1Char('?') + redactedParameters(address.query(QUrl::FullyEncoded));
    }
    if (address.hasFragment()) {
        text += QLatin1Char('#') + redactedParameters(address.fragment(QUrl::FullyEncoded));
    }
    return text;
}

// Text from outside made fit for one log line: control characters become spaces, long texts are cut.
QString loggable(QString text)
{
    for (QChar &c : text) {
        // Line feeds and carriage returns are control characters, but the Unicode line and
        // paragraph separators have categories of their own and need their own tests.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    // A cut text is 301 characters long: the first 300 and the ellipsis.
    if (text.size() > kMaxLoggedErrorText) {
        text = text.left(kMaxLoggedErrorText) + QStringLiteral("…");
    }
    return text;
}

// Builds the result in one pass over the source, so an "&" that belongs to an inserted entity is
// not escaped again: "a<b & c" becomes "a&lt;b &amp; c". Surrogate halves fall through to the
// default branch and stay in order.
QString htmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        case '"':
            out += QStringLiteral("&quot;");
            break;
        case '\'':
            out += QStringLiteral("&#39;");
            break;
        case '/':
            out += QStringLiteral("&#47;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    default:
        return "Error";
    }
}

// The one answer for refused and unrecognised requests alike: an empty body, so the client does
// not learn which check turned it down.
LocalHttpServer::Response notFound()
{
    return LocalHttpServer::Response{404, QByteArray(), {}};
}

// Sends the whole answer and ends the connection. The length and connection headers are added
// here, so the response's own header list should not contain them.
void writeResponse(QTcpSocket *socket, const LocalHttpServer::Response &response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
    }
    // The size is that of the encoded bytes, which is what the header must state; a count of
    // characters would be too small as soon as the page contains an umlaut.
    head += "content-length: " + QByteArray::number(response.body.size()) + "\r\nconnection: close\r\n\r\n";
    socket->write(head + response.body);
    // This waits for the queued bytes to be written before it disconnects, unlike abort(), which
    // would discard them. The resulting disconnected signal then schedules the socket's deletion.
    socket->disconnectFromHost();
}

// Parses a request head (request line and header lines, without the blank line). Only the origin form
// ("/path?query") of HTTP/1.x is accepted.
std::optional<LocalHttpServer::Request> parseRequestHead(const QByteArray &head)
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines) {
        // Lines ending in a bare line feed are accepted as well as those ending in carriage return
        // and line feed.
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    // Empty parts are kept on purpose: a doubled space yields more than three parts and the
    // request is refused.
    const QList<QByteArray> parts = lines.value(0).split(' ');
    if (parts.size() != 3 || parts.at(0).isEmpty() || !parts.at(1).startsWith('/')
        || !parts.at(2).startsWith("HTTP/1.")) {
        return std::nullopt;
    }
    // Methods made of anything but the letters A to Z are refused; whether a method is supported
    // is decided later in handleRequest().
    for (const char c : parts.at(0)) {
        if (c < 'A' || c > 'Z') {
            return std::nullopt;
        }
    }
    LocalHttpServer::Request request;
    request.method = parts.at(0);
    request.target = parts.at(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon, one with an empty name, and one starting with a blank or
        // tab, which would be the folded continuation of the previous header.
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t')) {
            return std::nullopt;
        }
        // Names are stored in lower case because looksLikeFollowedLink() looks them up that way.
        // Only the first colon separates, so "Host: localhost:3000" keeps "localhost:3000" as its
        // value.
        request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return request;
}

// Serves one accepted connection: one request, one answer, then the connection is closed.
void serveConnection(QTcpSocket *socket)
{
    ServerState &s = state();
    // A pending socket starts out as a child of the server. Under the application object it
    // survives the deletion of a replaced server, and an answer in progress can still be finished.
    socket->setParent(QCoreApplication::instance());
    // The limit is tested before the counter and its destroyed handler are set up, so a refused
    // socket neither raises nor lowers the count.
    if (s.openConnections >= kMaxOpenConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++s.openConnections;
    // Destruction happens once per socket, however the connection ended, so this is the one place
    // where the count can go down without counting twice.
    QObject::connect(socket, &QObject::destroyed, [] {
        --state().openConnections;
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Also runs when the browser closes the connection first. The abort may trigger the
    // disconnected handler, but repeated deleteLater() calls still delete the object only once.
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    // The timer is not cancelled by a complete request, so it bounds the whole life of the
    // connection. With the socket as its context it lapses when the socket is destroyed earlier.
    QTimer::singleShot(kRequestTimeoutMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });

    // Both values are shared with the readyRead handler, which runs once per arriving chunk, and
    // are released together with the socket's connections.
    auto buffer = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, answered] {
        // Bytes that follow the first request head are read and thrown away, so that a second
        // request on the same connection gets no second answer.
        if (*answered) {
            socket->readAll();
            return;
        }
        buffer->append(socket->readAll());
        // The whole buffer is searched after each chunk, because the blank line can be split
        // between two reads.
        qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) {
            end = buffer->indexOf("\n\n");
        }
        if (end < 0) {
            // The limit applies while the blank line is still missing; up to 16384 bytes the
            // handler simply waits for more.
            if (buffer->size() > kMaxRequestHead) {
                *answered = true;
                writeResponse(socket, LocalHttpServer::Response{400, QByteArray(), {}});
            }
            return;
        }
        *answered = true;
        const std::optional<LocalHttpServer::Request> request = parseRequestHead(buffer->left(end));
        buffer->clear();
        if (!request) {
            writeResponse(socket, LocalHttpServer::Response{400, QByteArray(), {}});
            return;
        }
        // The socket is the context of this connection: if it is destroyed before the handler's
        // task finishes, the response is dropped instead of being written to a dangling pointer.
        QCoro::connect(LocalHttpServer::handleRequest(*request), socket, [socket](LocalHttpServer::Response response) {
            writeResponse(socket, response);
        });
    });
}

// A browser following a link sends Host localhost or 127.0.0.1 and, when it sends fetch metadata at all,
// the mode "navigate". Anything else (another site's page loading our address as an image or script, a
// rebound host name) is not a followed link.
bool looksLikeFollowedLink(const LocalHttpServer::Request &request)
{
    // A request without a Host header passes this test, and one without fetch metadata passes the
    // next; a header is only judged when it was sent.
    if (request.headers.contains("host")) {
        QByteArray host = request.headers.value("host").toLower();
        // Removes the port, so "localhost:3000" is compared as "localhost".
        const qsizetype colon = host.lastIndexOf(':');
        if (colon >= 0) {
            host.truncate(colon);
        }
        if (host != "localhost" && host != "127.0.0.1") {
            return false;
        }
    }
    if (request.headers.contains("sec-fetch-mode") && request.headers.value("sec-fetch-mode") != "navigate") {
        return false;
    }
    return true;
}

AppColors fallbackColors()
{
    // Colours of the velmar brand, used by the result page as the second choice next to the
    // colours currently set in the app.
    AppColors colors;
    applyBrandColors(colors, brandConfig(AppBrand::velmar).colorTable);
    return colors;
}

} // namespace

// Gives each result a stable text. The switch has no default label, so a compiler can warn about a
// new enumerator; "ignored" and unknown values share the last return.
QString authRedirectResultText(AuthRedirectResult result)
{
    switch (result) {
    case AuthRedirectResult::registrationOk:
        return QStringLiteral("AuthRedirectResult.registrationOk");
    case AuthRedirectResult::passwordResetOk:
        return QStringLiteral("AuthRedirectResult.passwordResetOk");
    case AuthRedirectResult::registrationFailed:
        return QStringLiteral("AuthRedirectResult.registrationFailed");
    case AuthRedirectResult::passwordResetFailed:
        return QStringLiteral("AuthRedirectResult.passwordResetFailed");
    case AuthRedirectResult::ignored:
        break;
    }
    return QStringLiteral("AuthRedirectResult.ignored");
}

QString colorToCssHex(const QColor &color)
{
    // QColor::rgb() carries the alpha value in its top byte, which the mask removes. The padding
    // keeps leading zeros: 0xff0a0b0c becomes "#0a0b0c".
    return QStringLiteral("#%1").arg(color.rgb() & 0xffffffu, 6, 16, QLatin1Char('0'));
}

// Interprets a redirect address and publishes the outcome. Exceptions are logged here and end as
// "ignored", so the caller has just the result to look at.
AuthRedirectResult CallbackHandler::handleAuthRedirect(const QUrl &address)
{
    Logger &logger = AppState::instance().logger();
    try {
        if (!address.isValid()) {
            throw AppError(QStringLiteral("the address cannot be read: ") + address.errorString());
        }
        QString kind = address.host().toLower();
        if (kind != QLatin1String("callback") && kind != QLatin1String("reset-callback")) {
            kind = address.path().remove(QLatin1Char('/')).toLower();
        }
        if (kind != QLatin1String("callback") && kind != QLatin1String("reset-callback")) {
            return AuthRedirectResult::ignored;
        }
        const bool isReset = kind == QLatin1String("reset-callback");

        QHash<QString, QString> parameters;
        addParameters(address.query(QUrl::FullyEncoded), parameters);
        const QString fragment = address.fragment(QUrl::FullyEncoded);
        if (!fragment.isEmpty()) {
            // Added after the query, so a name that occurs in both takes its value from the
            // fragment.
            addParameters(fragment, parameters);
        }

        QString error;
        // The most descriptive name comes first: with
        // "error=denied&error_description=Link+expired" the log shows "Link expired".
        for (const char *name : {"error_description", "error_code", "error"}) {
            const auto found = parameters.constFind(QString::fromLatin1(name));
            if (found != parameters.constEnd()) {
                error = found.value();
                break;
            }
        }
        AuthRedirectNotifiers &notifiers = authRedirectNotifiers();
        // Errors are examined before the code, so an address that carries both counts as failed.
        if (!error.isEmpty()) {
            logger.error(QStringLiteral("CallbackHandler - handleAuthRedirect: ") + kind
                         + QStringLiteral(" failed with ") + loggable(error));
            // Only a failed reset is announced through a notifier; a failed registration is
            // visible in the return value alone.
            if (isReset) {
                notifiers.resetLinkInvalid.setValue(true);
                return AuthRedirectResult::passwordResetFailed;
            }
            return AuthRedirectResult::registrationFailed;
        }

        const QString code = parameters.value(QStringLiteral("code"));
        if (!code.isEmpty()) {
            if (isReset) {
                // Clearing the value first makes the next assignment a change even when the same
                // code arrives twice, so that watchers of the notifier react again.
                notifiers.resetCode.setValue(QString());
                notifiers.resetCode.setValue(code);
                return AuthRedirectResult::passwordResetOk;
            }
            // For a registration the code only proves that the link was accepted; its value is not
            // passed on.
            notifiers.registrationConfirmed.setValue(true);
            return AuthRedirectResult::registrationOk;
        }

        logger.error(QStringLiteral("CallbackHandler - handleAuthRedirect: no code in ") + redactedAddress(address));
        if (isReset) {
            notifiers.resetLinkInvalid.setValue(true);
            return AuthRedirectResult::passwordResetFailed;
        }
        return AuthRedirectResult::registrationFailed;
    } catch (...) {
        logger.error(QStringLiteral("CallbackHandler - handleAuthRedirect failed: ")
                     + errorText(std::current_exception()) + QStringLiteral("  (uri: ") + redactedAddress(address)
                     + QLatin1Char(')'));
    }
    return AuthRedirectResult::ignored;
}

// Never suspends, and QCoro tasks start running when called, so isRunning() is already up to date
// when the call returns. A failure is logged, not thrown.
QCoro::Task<> LocalHttpServer::startLocalRedirectServer()
{
    ServerState &s = state();
    Logger &logger = AppState::instance().logger();
    // The unique pointer owns the server until it listens. After a failure the new object is
    // deleted and the recorded state, including an older server, stays as it was.
    auto server = std::make_unique<QTcpServer>(QCoreApplication::instance());
    if (!server->listen(QHostAddress(kHost), configuredPort())) {
        logger.info(
            QStringLiteral("LocalHttpServer - startLocalRedirectServer: ❌ Error on start the local redirect server: ")
            + server->errorString());
        co_return;
    }
    QTcpServer *raw = server.release();
    QObject::connect(raw, &QTcpServer::newConnection, raw, [raw] {
        // One signal can stand for several waiting connections, hence the loop until none is left.
        while (QTcpSocket *socket = raw->nextPendingConnection()) {
            serveConnection(socket);
        }
    });
    // An earlier server is retired only once its successor listens.
    if (s.server) {
        s.server->close();
        s.server->deleteLater();
    }
    s.server = raw;
    s.boundPort = raw->serverPort();
    s.running = true;
    logger.info(QStringLiteral("LocalHttpServer - startLocalRedirectServer: 🚀 Local redirect server runs on http://")
                + kHost + QLatin1Char(':') + QString::number(s.boundPort));
    co_return;
}

QCoro::Task<> LocalHttpServer::stopLocalRedirectServer()
{
    ServerState &s = state();
    Logger &logger = AppState::instance().logger();
    try {
        if (s.server) {
            // Closing ends the listening only. Connections already accepted belong to the
            // application object and run to their end.
            s.server->close();
        }
        s.running = false;
        logger.info(QStringLiteral("LocalHttpServer - stopLocalRedirectServer: Local server on http://") + kHost
                    + QLatin1Char(':') + QString::number(s.server ? s.boundPort : configuredPort())
                    + QStringLiteral(" would be stopped "));
    } catch (...) {
        logger.error(QStringLiteral("LocalHttpServer - stopLocalRedirectServer: ")
                     + errorText(std::current_exception()));
    }
    co_return;
}

bool LocalHttpServer::isRunning()
{
    return state().running;
}

// Maps a parsed request to a response without touching a socket. The tests for method and origin
// come first, so a refused request cannot set a notifier.
QCoro::Task<LocalHttpServer::Response> LocalHttpServer::handleRequest(Request request)
{
    if (request.method != "GET" || !looksLikeFollowedLink(request) || !request.target.startsWith('/')) {
        co_return notFound();
    }
    const QUrl address(QStringLiteral("http://localhost:%1").arg(state().boundPort)
                       + QString::fromUtf8(request.target));
    // Browsers ask for this icon on their own next to the page; it is answered before the redirect
    // handler sees it.
    if (address.path().mid(1) == QLatin1String("favicon.ico")) {
        co_return notFound();
    }
    const AuthRedirectResult result = CallbackHandler::handleAuthRedirect(address);
    if (result == AuthRedirectResult::ignored) {
        co_return notFound();
    }
    const QString page = co_await _buildResultPage(result);
    Response response;
    // Failed links get status 200 as well, because the page itself explains the failure.
    response.status = 200;
    response.body = page.toUtf8();
    // The content policy allows just what the page uses, inline styles and embedded images. A
    // script or an external file added to the page would be blocked until the policy is changed
    // too.
    response.headers = {
        {"content-type", "text/html; charset=utf-8"},
        {"cache-control", "no-store"},
        {"content-security-policy",
         "default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'"},
        {"referrer-policy", "no-referrer"},
        {"x-content-type-options", "nosniff"},
    };
    co_return response;
}

// Chooses the texts by result, then assembles the page from a styled head and appended, escaped
// parts.
QCoro::Task<QString> LocalHttpServer::_buildResultPage(AuthRedirectResult result)
{
    AppState &app = AppState::instance();
    const AppTexts &texts = app.texts;
    bool success = false;
    QString heading;
    QString message;
    switch (result) {
    case AuthRedirectResult::registrationOk:
        success = true;
        heading = texts.registrationConfirmed;
        message = texts.nowSwitchBackApp;
        break;
    case AuthRedirectResult::passwordResetOk:
        success = true;
        heading = texts.passwordChange;
        message = texts.nowSwitchBackAppSet;
        break;
    case AuthRedirectResult::registrationFailed:
        heading = texts.linkInvalid;
        message = texts.confirmationLinkExpiredAlreadyUsed;
        break;
    case AuthRedirectResult::passwordResetFailed:
        heading = texts.linkInvalid;
        message = texts.passwordLinkExpiredAlreadyUsed;
        break;
    case AuthRedirectResult::ignored:
        break;
    }

    const QString folder =
        app.brandAssetFolder ? app.brandAssetFolder->name : brandConfig(AppBrand::velmar).assetFolderName;
    QString logoTag;
    // The logo is embedded as base64 because the server delivers no files and the content policy
    // permits only data images. If it cannot be opened, the page is built without it.
    QFile logo(BrandAssetFolder{folder}.resourcePath(QStringLiteral("/icons/logo.png")));
    if (logo.open(QIODevice::ReadOnly)) {
        logoTag = QStringLiteral(R"(<img class="logo" src="data:image/png;base64,%1" alt="">)")
                      .arg(QString::fromLatin1(logo.readAll().toBase64()));
    } else {
        app.logger().warning(QStringLiteral("LocalHttpServer - _buildResultPage: logo not loaded: ")
                             + logo.errorString());
    }

    const AppColors fallback = fallbackColors();
    const QString brand = colorToCssHex(colorOr(app.colors.primary, fallback.primary));
    const QString accent = success ? colorToCssHex(colorOr(app.colors.success, fallback.success))
                                   : colorToCssHex(colorOr(app.colors.error, fallback.error));
    // These are finished HTML entities and must not go through htmlEscape(), which would show them
    // as literal text.
    const QString mark = success ? QStringLiteral("&#10003;") : QStringLiteral("&#33;");
    const QString title = htmlEscape(texts.appTitle);

    // The four markers are filled by one arg() call, so a "%3" inside the title is not replaced in
    // turn. Style rules added here must not contain a percent sign directly followed by a digit.
    QString page = QStringLiteral(R"(<!DOCTYPE html>
<html lang="%1">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%2</title>
<style>
:root { --brand: %3; --accent: %4; }
* { box-sizing: border-box; }
html, body { height: 100%; margin: 0; }
body { min-height: 100vh; display: flex; align-items: center; justify-content: center; padding: 24px;
  font-family: "Open Sans", "Segoe UI", Roboto, Arial, sans-serif;
  background: linear-gradient(160deg, var(--brand), #0f2740); }
.card { width: 100%; max-width: 460px; background: #ffffff; border-radius: 16px; padding: 32px 28px;
  box-shadow: 0 12px 40px rgba(0, 0, 0, 0.35); text-align: center; }
.logo { width: 96px; height: 96px; object-fit: contain; }
.app { margin: 8px 0 20px; font-size: 13px; font-variant: small-caps; letter-spacing: 0.14em; color: #6b7280; }
.mark { width: 56px; height: 56px; margin: 0 auto 16px; border-radius: 50%; background: var(--accent);
  color: #ffffff; font-size: 30px; font-weight: 700; line-height: 56px; }
h1 { margin: 0 0 12px; font-size: 22px; color: var(--brand); }
.message { margin: 0 0 20px; font-size: 15px; line-height: 1.5; color: #1f2937; }
.hint { margin: 0; font-size: 12px; color: #9ca3af; }
</style>
</head>
<body>
<main class="card">
)")
                       .arg(appLanguageCode(app.user.language), title, brand, accent);
    if (!logoTag.isEmpty()) {
        page += logoTag + QLatin1Char('\n');
    }
    page += QStringLiteral("<div class=\"app\">") + title + QStringLiteral("</div>\n");
    page += QStringLiteral("<div class=\"mark\">") + mark + QStringLiteral("</div>\n");
    page += QStringLiteral("<h1>") + htmlEscape(heading) + QStringLiteral("</h1>\n");
    page += QStringLiteral("<p class=\"message\">") + htmlEscape(message) + QStringLiteral("</p>\n");
    page += QStringLiteral("<p class=\"hint\">") + htmlEscape(texts.windowClosed) + QStringLiteral("</p>\n");
    page += QStringLiteral("</main>\n</body>\n</html>\n");
    co_return page;
}

void LocalHttpServer::setPortForTests(quint16 port)
{
    // Takes effect at the next start; a server that already listens keeps its port.
    state().testPort = port;
}

quint16 LocalHttpServer::boundPort()
{
    // Zero before the first successful start; a stop leaves the last port in place.
    return state().boundPort;
}

void LocalHttpServer::resetForTests()
{
    ServerState &s = state();
    // Deleted at once rather than through the event loop, so the port is released before the next
    // test starts. The connection count is left alone, because sockets still alive lower it when
    // they are destroyed.
    delete s.server.data();
    s.server = nullptr;
    s.running = false;
    s.boundPort = 0;
    s.testPort.reset();
    AuthRedirectNotifiers &notifiers = authRedirectNotifiers();
    // The notifiers are process-wide as well and would otherwise carry one test's outcome into the
    // next.
    notifiers.registrationConfirmed.setValue(false);
    notifiers.resetCode.setValue(QString());
    notifiers.resetLinkInvalid.setValue(false);
    notifiers.passwordResetMode.setValue(false);
    notifiers.emailChangePending.setValue(false);
}

} // namespace velmar
