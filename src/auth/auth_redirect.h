#pragma once

#include "platform/async/value_notifier.h"

#include <QCoroTask>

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

namespace CallbackHandler
{
// Classifies an address that an e-mailed link led to and sets the notifiers it concerns.
AuthRedirectResult handleAuthRedirect(const QUrl &address);
} // namespace CallbackHandler

// The small HTTP server on localhost:3000 that answers the e-mailed links of registration and password reset.
class LocalHttpServer
{
public:
    static QCoro::Task<> startLocalRedirectServer();
    static QCoro::Task<> stopLocalRedirectServer();
    [[nodiscard]] static bool isRunning();

    // Tests only: the port to bind instead of 3000 (0 picks a free one), and the port bound.
    static void setPortForTests(quint16 port);
    [[nodiscard]] static quint16 boundPort();
    static void resetForTests();
};

} // namespace velmar
