/*
 * Tests how confirmation and password-reset links are judged and how a small HTTP server on this
 * machine answers them. Raw requests go out through exchange(), which reads until the server
 * closes and splits the reply into status, headers and body. The outcome is then seen in three
 * places: the reply, the redirect notifiers and the log history. Server, notifiers and log are
 * shared by the whole process, so their state carries over from one step to the next unless it is
 * cleared. Tests that let the system pick a port read it after start().
 */
#include "app/app_state.h"
#include "app/assets.h"
#include "auth/auth_redirect.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroAbstractSocket>
#include <QCoroTimer>

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>

namespace velmar
{
namespace
{

// A status of 0 with `connected` true means the server took the connection but sent no complete
// header block; with `connected` false there was nobody to talk to.
struct HttpReply {
    int status = 0;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    bool connected = false;
};

// Connects and reports whether the connection opened; a refusal ends the wait at once.
QCoro::Task<bool> connectTo(QTcpSocket *socket, QHostAddress address, quint16 port)
{
    // connectToHost() leaves the unconnected state at once, so finding that state again in the
    // loop means the attempt failed. Otherwise the wait ends after 500 sleeps of 10 ms.
    socket->connectToHost(address, port);
    for (int waited = 0; waited < 5000 && socket->state() != QAbstractSocket::ConnectedState
                         && socket->state() != QAbstractSocket::UnconnectedState;
         waited += 10) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }
    co_return socket->state() == QAbstractSocket::ConnectedState;
}

// Sends `raw` as it is and reads until the server closes the connection.
HttpReply exchange(const QHostAddress &address, quint16 port, const QByteArray &raw)
{
    QByteArray bytes;
    bool connected = false;
    test::runTask([](QHostAddress a, quint16 p, QByteArray request, QByteArray *out, bool *ok) -> QCoro::Task<> {
        QTcpSocket socket;
        *ok = co_await connectTo(&socket, a, p);
        if (!*ok) {
            co_return;
        }
        socket.write(request);
        while (true) {
            // Reading comes before the state check, so bytes that arrived together with the close
            // are kept.
            out->append(socket.readAll());
            if (socket.state() != QAbstractSocket::ConnectedState) {
                break;
            }
            const bool more = co_await qCoro(socket).waitForReadyRead(std::chrono::seconds(15));
            if (!more) {
                out->append(socket.readAll());
                break;
            }
        }
    }(address, port, raw, &bytes, &connected));

    HttpReply reply;
    reply.connected = connected;
    // An incomplete header block leaves status 0, no headers and no body.
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0) {
        return reply;
    }
    // Splitting at '\n' leaves a '\r' on each line, which trimmed() takes off the headers below.
    // From "HTTP/1.1 200 OK" the second word gives 200; a missing word gives 0 through value().
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    reply.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Names go to lower case so that tests can look them up in one spelling; a repeated name
        // keeps its last value.
        reply.headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    reply.body = bytes.mid(end + 4);
    return reply;
}

// Each line in `extraHeaders` has to bring its own "\r\n", since the blank line that ends the
// headers follows directly.
HttpReply get(quint16 port, const QByteArray &target, const QByteArray &extraHeaders = QByteArray())
{
    return exchange(QHostAddress::LocalHost,
                    port,
                    "GET " + target + " HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) + "\r\n" + extraHeaders
                        + "\r\n");
}

// Port 0 makes the system choose. The probe closes when it goes out of scope, which frees the
// number for the server under test.
quint16 freePort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// Runs the redirect server inside the test process. start() and stop() return once their coroutine
// has ended, and a start that finds its port taken is reported in the log rather than thrown.
class RedirectServer : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        AppState::instance().texts.fill(AppLanguages::en);
        // With port 0 the system hands out a free one, so tests cannot clash over a fixed number;
        // boundPort() tells which it is.
        LocalHttpServer::setPortForTests(0);
    }

    static void start()
    {
        test::runTask([]() -> QCoro::Task<> {
            co_await LocalHttpServer::startLocalRedirectServer();
        }());
    }

    static void stop()
    {
        test::runTask([]() -> QCoro::Task<> {
            co_await LocalHttpServer::stopLocalRedirectServer();
        }());
    }

    static QString page(AuthRedirectResult result)
    {
        QString html;
        test::runTask([](AuthRedirectResult r, QString *out) -> QCoro::Task<> {
            *out = co_await LocalHttpServer::_buildResultPage(r);
        }(result, &html));
        return html;
    }

    // An empty prefix matches each message, so logLines(LogLevel::Error, QString()) returns all
    // errors in the history.
    static QStringList logLines(LogLevel level, const QString &prefix)
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level && entry.message.startsWith(prefix)) {
                lines << entry.message;
            }
        }
        return lines;
    }
};

TEST_F(RedirectServer, ClassifiesLinksAndRaisesTheirFlags)
{
    struct Case {
        const char *address;
        AuthRedirectResult result;
        bool confirmed;
        const char *resetCode;
        bool resetInvalid;
        const char *logLine; // empty: no error line
    };

    // The rows also pin how a path is matched: letter case and extra slashes do not matter, so
    // /Callback/ and //callback count, while /callbacks is ignored even with a code. A reset link
    // that reports an expired code fails although it carries code=z, and both '+' and %20 turn
    // into blanks in its log line.
    const Case cases[] = {
        {"http://localhost:3000/callback?code=c", AuthRedirectResult::registrationOk, true, "", false, ""},
        // A browser never sends the fragment, but an address handed over whole may carry one; it wins.
        {"http://localhost:3000/reset-callback#code=x", AuthRedirectResult::passwordResetOk, false, "x", false, ""},
        {"http://localhost:3000/reset-callback?code=q#code=f",
         AuthRedirectResult::passwordResetOk,
         false,
         "f",
         false,
         ""},
        {"velmar://reset-callback?code=y", AuthRedirectResult::passwordResetOk, false, "y", false, ""},
        {"http://localhost:3000/reset-callback?error=access_denied&error_code=otp_expired"
         "&error_description=Email+link+is+invalid+or+has%20expired&code=z",
         AuthRedirectResult::passwordResetFailed,
         false,
         "",
         true,
         "CallbackHandler - handleAuthRedirect: reset-callback failed with Email link is invalid or has expired"},
        {"http://localhost:3000/callback?error_code=otp_expired",
         AuthRedirectResult::registrationFailed,
         false,
         "",
         false,
         "CallbackHandler - handleAuthRedirect: callback failed with otp_expired"},
        {"http://localhost:3000/callback?error_description=&error=access_denied&code=c",
         AuthRedirectResult::registrationOk,
         true,
         "",
         false,
         ""},
        {"http://localhost:3000/callback",
         AuthRedirectResult::registrationFailed,
         false,
         "",
         false,
         "CallbackHandler - handleAuthRedirect: no code in http://localhost:3000/callback"},
        // Values of a link without a code stay out of the log.
        {"http://localhost:3000/reset-callback?token=abc&type=recovery#access_token=secret&sb",
         AuthRedirectResult::passwordResetFailed,
         false,
         "",
         true,
         "CallbackHandler - handleAuthRedirect: no code in "
         "http://localhost:3000/reset-callback?token=***&type=***#access_token=***&sb"},
        {"http://localhost:3000/Callback/?code=c", AuthRedirectResult::registrationOk, true, "", false, ""},
        {"http://localhost:3000//callback?code=c", AuthRedirectResult::registrationOk, true, "", false, ""},
        {"http://localhost:3000/?code=c", AuthRedirectResult::ignored, false, "", false, ""},
        {"http://localhost:3000/callbacks?code=c", AuthRedirectResult::ignored, false, "", false, ""},
    };
    for (const Case &c : cases) {
        // Rows share notifiers and log, so both start clean; otherwise the first row's confirmed
        // flag could leak into the second, which expects false.
        LocalHttpServer::resetForTests();
        AppState::instance().logger().clearHistory();
        const QUrl address(QString::fromUtf8(c.address));
        EXPECT_EQ(CallbackHandler::handleAuthRedirect(address), c.result) << c.address;
        const AuthRedirectNotifiers &notifiers = authRedirectNotifiers();
        EXPECT_EQ(notifiers.registrationConfirmed.value(), c.confirmed) << c.address;
        EXPECT_EQ(notifiers.resetCode.value(), QString::fromUtf8(c.resetCode)) << c.address;
        EXPECT_EQ(notifiers.resetLinkInvalid.value(), c.resetInvalid) << c.address;
        const QStringList errors = logLines(LogLevel::Error, QString());
        const QStringList expected =
            QString::fromUtf8(c.logLine).isEmpty() ? QStringList() : QStringList{QString::fromUtf8(c.logLine)};
        EXPECT_EQ(errors, expected) << c.address;
    }
}

// Setting a notifier to the value it already has could pass unnoticed, so the delivery of the
// second link is the point here.
TEST_F(RedirectServer, TheSameResetCodeReachesItsListenersAgain)
{
    int deliveries = 0;
    // Empty values are not counted, so emptying the notifier between two links does not add a
    // delivery.
    QObject::connect(&authRedirectNotifiers().resetCode, &ValueNotifierSignals::changed, [&deliveries] {
        deliveries += authRedirectNotifiers().resetCode.value().isEmpty() ? 0 : 1;
    });
    const QUrl link(QStringLiteral("http://localhost:3000/reset-callback?code=same"));
    EXPECT_EQ(CallbackHandler::handleAuthRedirect(link), AuthRedirectResult::passwordResetOk);
    EXPECT_EQ(CallbackHandler::handleAuthRedirect(link), AuthRedirectResult::passwordResetOk);
    EXPECT_EQ(deliveries, 2);
    // The lambda writes to a local variable and has no context object to end the connection, so it
    // has to be cut before `deliveries` goes out of scope.
    QObject::disconnect(&authRedirectNotifiers().resetCode, nullptr, nullptr, nullptr);
}

TEST_F(RedirectServer, AnswersAConfirmationLinkWithTheResultPage)
{
    start();
    ASSERT_TRUE(LocalHttpServer::isRunning());
    const quint16 port = LocalHttpServer::boundPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(logLines(LogLevel::Info, QStringLiteral("LocalHttpServer - startLocalRedirectServer: ")),
              QStringList{QStringLiteral("LocalHttpServer - startLocalRedirectServer: 🚀 Local redirect server runs on "
                                         "http://127.0.0.1:")
                          + QString::number(port)});

    // A browser sends this header when a person follows a link; the next test shows another mode
    // being turned away.
    const HttpReply reply = get(port, "/callback?code=c", "Sec-Fetch-Mode: navigate\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.value("content-type"), QByteArray("text/html; charset=utf-8"));
    EXPECT_EQ(reply.headers.value("cache-control"), QByteArray("no-store"));
    EXPECT_EQ(reply.headers.value("content-length").toInt(), reply.body.size());
    EXPECT_TRUE(reply.body.contains("Registration confirmed"));
    EXPECT_TRUE(reply.body.contains("&#10003;"));
    EXPECT_TRUE(authRedirectNotifiers().registrationConfirmed.value());
    EXPECT_FALSE(reply.body.contains("code=c"));
}

TEST_F(RedirectServer, EverythingButALinkFollowedWithGetIsNotFound)
{
    start();
    const quint16 port = LocalHttpServer::boundPort();
    const QByteArray host = "Host: localhost:" + QByteArray::number(port) + "\r\n";
    // The first six requests carry a matching Host, so each is turned away for its path, its
    // method or its fetch mode alone. Only the last one has a foreign Host.
    const QByteArray requests[] = {
        "GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n",
        "GET / HTTP/1.1\r\n" + host + "\r\n",
        "GET /login?code=c HTTP/1.1\r\n" + host + "\r\n",
        "POST /callback?code=c HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
        "HEAD /callback?code=c HTTP/1.1\r\n" + host + "\r\n",
        // Another page loading our address as an image, and a host name that was rebound to us.
        "GET /callback?code=c HTTP/1.1\r\n" + host + "Sec-Fetch-Mode: no-cors\r\n\r\n",
        "GET /callback?code=c HTTP/1.1\r\nHost: evil.example:3000\r\n\r\n",
    };
    for (const QByteArray &request : requests) {
        const HttpReply reply = exchange(QHostAddress::LocalHost, port, request);
        EXPECT_EQ(reply.status, 404) << request.constData();
        EXPECT_TRUE(reply.body.isEmpty()) << request.constData();
        EXPECT_FALSE(reply.headers.contains("content-type")) << request.constData();
    }
    // Five of the requests carry code=c on a path or in a form that must not count, so a raised
    // flag would mean that one got through.
    EXPECT_FALSE(authRedirectNotifiers().registrationConfirmed.value());
    EXPECT_TRUE(logLines(LogLevel::Error, QString()).isEmpty());
}

TEST_F(RedirectServer, MalformedRequestsAreRefusedAndTheServerGoesOn)
{
    start();
    const quint16 port = LocalHttpServer::boundPort();
    // The binary entry needs its length given, 3 bytes, 6 characters and 4 line-end bytes making
    // 13, because a plain C string would end at its leading zero. The last entry has no blank
    // line, so the refusal has to come without the headers ever ending.
    const QByteArray requests[] = {
        "hello\r\n\r\n",
        "GET http://callback/?code=x HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "GET /callback?code=x\r\n\r\n",
        "GET /callback?code=x HTTP/1.1\r\nno colon here\r\n\r\n",
        "get /callback?code=x HTTP/1.1\r\n\r\n",
        QByteArray("\x00\xff\xfe GET /\r\n\r\n", 13),
        "GET /callback?code=" + QByteArray(20000, 'a'),
    };
    for (const QByteArray &request : requests) {
        const HttpReply reply = exchange(QHostAddress::LocalHost, port, request);
        // Hex of the first 40 bytes keeps binary data and the 20000-byte request readable in a
        // failure message.
        EXPECT_EQ(reply.status, 400) << request.left(40).toHex().constData();
        EXPECT_TRUE(reply.body.isEmpty());
    }
    EXPECT_FALSE(authRedirectNotifiers().registrationConfirmed.value());

    // A client that connects and leaves without a word.
    test::runTask([](quint16 p) -> QCoro::Task<> {
        QTcpSocket socket;
        // The plain ASSERT macros contain a `return`, which a coroutine does not allow.
        CO_ASSERT_TRUE(co_await connectTo(&socket, QHostAddress(QHostAddress::LocalHost), p));
        socket.abort();
    }(port));

    EXPECT_EQ(get(port, "/reset-callback?code=r").status, 200);
    EXPECT_EQ(authRedirectNotifiers().resetCode.value(), QStringLiteral("r"));
}

TEST_F(RedirectServer, ListensOnTheIpv4LoopbackOnly)
{
    start();
    const quint16 port = LocalHttpServer::boundPort();
    EXPECT_TRUE(exchange(QHostAddress::LocalHost, port, "GET / HTTP/1.1\r\n\r\n").connected);
    EXPECT_FALSE(exchange(QHostAddress::LocalHostIPv6, port, "GET / HTTP/1.1\r\n\r\n").connected);
    // Covers the machine's own network addresses; where there is no other IPv4 address, the loop
    // has nothing to check.
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol) {
            continue;
        }
        EXPECT_FALSE(exchange(address, port, "GET / HTTP/1.1\r\n\r\n").connected) << address.toString().toStdString();
    }
}

TEST_F(RedirectServer, StartsStopsAndStartsAgain)
{
    // A fixed number is needed here: with port 0 a second start could simply get another free port
    // instead of a collision.
    const quint16 port = freePort();
    LocalHttpServer::setPortForTests(port);
    EXPECT_FALSE(LocalHttpServer::isRunning());
    start();
    ASSERT_TRUE(LocalHttpServer::isRunning());

    // A second start finds the port taken: it is logged and the running server stays.
    AppState::instance().logger().clearHistory();
    start();
    const QStringList startLines =
        logLines(LogLevel::Info, QStringLiteral("LocalHttpServer - startLocalRedirectServer: "));
    ASSERT_EQ(startLines.size(), 1);
    EXPECT_TRUE(startLines.first().startsWith(
        QStringLiteral("LocalHttpServer - startLocalRedirectServer: ❌ Error on start the local redirect server: ")));
    EXPECT_TRUE(LocalHttpServer::isRunning());
    EXPECT_EQ(get(port, "/callback?code=c").status, 200);

    stop();
    EXPECT_FALSE(LocalHttpServer::isRunning());
    EXPECT_EQ(logLines(LogLevel::Info, QStringLiteral("LocalHttpServer - stopLocalRedirectServer: ")),
              QStringList{QStringLiteral("LocalHttpServer - stopLocalRedirectServer: Local server on http://127.0.0.1:")
                          + QString::number(port) + QStringLiteral(" would be stopped ")});
    EXPECT_FALSE(get(port, "/callback?code=c").connected);
    stop();
    EXPECT_FALSE(LocalHttpServer::isRunning());

    start();
    EXPECT_TRUE(LocalHttpServer::isRunning());
    EXPECT_EQ(get(port, "/reset-callback?code=again").status, 200);
    EXPECT_EQ(authRedirectNotifiers().resetCode.value(), QStringLiteral("again"));
}

TEST_F(RedirectServer, ResultPagesEscapeTheirTextsAndShowTheOutcome)
{
    AppState &state = AppState::instance();
    state.user.language = AppLanguages::de;
    // Has the characters that matter in HTML text and attributes; the expected page turns even '/'
    // into &#47;.
    state.texts.registrationConfirmed = QStringLiteral("<script>alert('x')</script> & \"q\"");
    const QString confirmed = page(AuthRedirectResult::registrationOk);
    EXPECT_TRUE(confirmed.contains(
        QStringLiteral("<h1>&lt;script&gt;alert(&#39;x&#39;)&lt;&#47;script&gt; &amp; &quot;q&quot;</h1>")));
    EXPECT_FALSE(confirmed.contains(QStringLiteral("<script>")));
    EXPECT_TRUE(confirmed.contains(QStringLiteral("<html lang=\"de\">")));
    EXPECT_TRUE(confirmed.contains(QStringLiteral("<title>Cruise - App</title>")));
    EXPECT_TRUE(confirmed.contains(QStringLiteral("--accent: #4caf50;")));
    EXPECT_TRUE(confirmed.contains(QStringLiteral("This window can be closed.")));
    // The logo is inside the page as a data address, since a separate request for it would get a
    // 404 from this server.
    EXPECT_TRUE(confirmed.contains(QStringLiteral("src=\"data:image/png;base64,iVBOR")));

    // A failed result takes its accent from the error colour and the brand from the primary one:
    // 0xd3, 0x2f, 0x2f becomes #d32f2f.
    state.colors.error = QColor(0xd3, 0x2f, 0x2f);
    state.colors.primary = QColor(0x12, 0x34, 0x56);
    const QString failed = page(AuthRedirectResult::passwordResetFailed);
    EXPECT_TRUE(failed.contains(QStringLiteral("--brand: #123456; --accent: #d32f2f;")));
    EXPECT_TRUE(failed.contains(QStringLiteral("&#33;")));
    EXPECT_TRUE(failed.contains(QStringLiteral("<h1>Link invalid</h1>")));
    EXPECT_TRUE(failed.contains(QStringLiteral("belongs to another device.")));
    EXPECT_TRUE(logLines(LogLevel::Warning, QString()).isEmpty());
}

TEST_F(RedirectServer, APageWithoutItsLogoIsStillServed)
{
    // A folder that does not exist makes loading the logo fail, which must cost the page its image
    // and one warning, not the answer itself.
    AppState::instance().brandAssetFolder = BrandAssetFolder{QStringLiteral("no-such-brand")};
    start();
    const HttpReply reply = get(LocalHttpServer::boundPort(), "/reset-callback?code=r");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.contains("Password change"));
    EXPECT_FALSE(reply.body.contains("<img"));
    const QStringList warnings = logLines(LogLevel::Warning, QStringLiteral("LocalHttpServer - _buildResultPage: "));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("LocalHttpServer - _buildResultPage: logo not loaded: ")));
}

TEST(RedirectTexts, ColoursAndResultNames)
{
    EXPECT_EQ(colorToCssHex(QColor(0x4c, 0xaf, 0x50)), QStringLiteral("#4caf50"));
    // The alpha value 4 is dropped and each channel is padded to two digits, so 1 becomes 01.
    EXPECT_EQ(colorToCssHex(QColor(1, 2, 3, 4)), QStringLiteral("#010203"));
    EXPECT_EQ(colorToCssHex(QColor(Qt::black)), QStringLiteral("#000000"));
    EXPECT_EQ(authRedirectResultText(AuthRedirectResult::registrationOk),
              QStringLiteral("AuthRedirectResult.registrationOk"));
    EXPECT_EQ(authRedirectResultText(AuthRedirectResult::passwordResetFailed),
              QStringLiteral("AuthRedirectResult.passwordResetFailed"));
    EXPECT_EQ(authRedirectResultText(AuthRedirectResult::ignored), QStringLiteral("AuthRedirectResult.ignored"));
}

} // namespace
} // namespace velmar
