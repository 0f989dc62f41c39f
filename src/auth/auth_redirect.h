#pragma once

#include "platform/async/value_notifier.h"

#include <QCoroTask>

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace velmar
{

enum class AuthRedirectResult { registrationOk, passwordResetOk, registrationFailed, passwordResetFailed, ignored };

// "AuthRedirectResult." followed by the value's name.
[[nodiscard]] QString authRedirectResultText(AuthRedirectResult result);

// Shared between the local redirect server and the sign-in pages; live for the whole run.
struct AuthRedirectNotifiers {
    ValueNotifier<bool> registrationConfirmed{false};
    ValueNotifier<QString> resetCode{QString()};
    ValueNotifier<bool> resetLinkInvalid{false};
    ValueNotifier<bool> passwordResetMode{false};
    ValueNotifier<bool> emailChangePending{false};
};

AuthRedirectNotifiers &authRedirectNotifiers();

// "#" and the colour's red, green and blue as six lower-case hexadecimal digits (alpha dropped).
[[nodiscard]] QString colorToCssHex(const QColor &color);

namespace CallbackHandler
{
// Classifies an address that an e-mailed link led to and sets the notifiers it concerns. Parameters come
// from the query and from the fragment (a fragment parameter wins); a browser never sends the fragment to
// the server, so over HTTP only the query counts. Log lines never carry parameter values other than the
// error text.
AuthRedirectResult handleAuthRedirect(const QUrl &address);
} // namespace CallbackHandler

// The small HTTP server on 127.0.0.1:3000 that answers the e-mailed links of registration and password
// reset. It listens on the IPv4 loopback address only, answers GET on the paths callback and reset-callback
// and 404 with an empty body to everything else. A link only raises a flag or hands over a code: signing
// in still needs the user's credentials (registration) or the PKCE verifier of this machine (reset).
// State is process-wide; everything runs on the GUI thread.
class LocalHttpServer
{
public:
    struct Request {
        QByteArray method;
        QByteArray target;                     // as in the request line: path and query
        QHash<QByteArray, QByteArray> headers; // names in lower case
    };

    struct Response {
        int status = 404;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    // Binds 127.0.0.1:3000 (the test port when one is set). A failure to bind is logged and changes nothing;
    // a success replaces (and closes) a server stored by an earlier start.
    static QCoro::Task<> startLocalRedirectServer();
    // Stops listening; requests already accepted are still answered. The server stays stored.
    static QCoro::Task<> stopLocalRedirectServer();
    [[nodiscard]] static bool isRunning();

    // The answer to one request (any method); sets the notifiers before the page is built.
    static QCoro::Task<Response> handleRequest(Request request);
    // The result page for `result` in the current language, built afresh on each call.
    static QCoro::Task<QString> _buildResultPage(AuthRedirectResult result);

    // Tests only: the port to bind instead of 3000 (0 picks a free one), and the port bound.
    static void setPortForTests(quint16 port);
    [[nodiscard]] static quint16 boundPort();
    // Tests only: closes and drops the server, forgets the test port and puts the notifiers back to their
    // initial values.
    static void resetForTests();
};

} // namespace velmar
