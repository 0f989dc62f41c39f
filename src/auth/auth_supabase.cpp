#include "auth/auth_supabase.h"

#include "app/app_state.h"
#include "auth/biometrics_auth.h"
#include "auth/secret_store_handle.h"
#include "auth/session_end.h"
#include "backend/database_backend_supabase.h"
#include "platform/log/logger.h"
#include "platform/secrets/secret_store.h"
#include "platform/supabase/supabase_client.h"

namespace velmar
{
namespace
{

// A refusal of the request itself (4xx) is about the credentials; no answer, a time-out, throttling or a
// server error is not.
bool isRefusal(const AuthException &error)
{
    const int status = error.status();
    return status >= 400 && status < 500 && status != 408 && status != 429;
}

void logFailure(const QString &text, LogLevel level = LogLevel::Error)
{
    AppState::instance().logger().log(level, QStringLiteral("AuthSupabase - signIn: ") + text);
}

// What the sign-in page tells the user in its own words (refused credentials, a confirmation not given, no
// answer from the service) is no fault of the program: a warning, which raises no error alert.
void logExplainedFailure(const QString &text)
{
    logFailure(text, LogLevel::Warning);
}

} // namespace

bool parseBoolText(const QString &text)
{
    if (text == QLatin1String("true")) {
        return true;
    }
    if (text == QLatin1String("false")) {
        return false;
    }
    throw AppError(QStringLiteral("Invalid boolean"));
}

QCoro::Task<SignInResult>
AuthSupabase::signIn(bool useBiometrics, QPointer<QWidget> context, QString email, QString password)
{
    SignInResult result;
    if (useBiometrics && !co_await BiometricsAuth::authenticateWithBiometrics()) {
        logExplainedFailure(QStringLiteral("biometric confirmation not given"));
        co_return result;
    }
    std::optional<AuthUser> user;
    // Every awaited call stands in its own statement: g++ 12 mishandles temporaries inside a co_await
    // expression.
    try {
        auto request = DatabaseBackendSupabase::instance().client().auth().signInWithPassword(email, password);
        const AuthResponse answer = co_await std::move(request);
        user = answer.user;
    } catch (const AuthException &error) {
        logExplainedFailure(error.text());
        result.failure = isRefusal(error) ? SignInFailure::rejected : SignInFailure::unreachable;
        co_return result;
    } catch (...) {
        logFailure(errorText(std::current_exception()));
        result.failure = SignInFailure::unreachable;
        co_return result;
    }
    if (!user || user->id.isEmpty()) {
        logFailure(QStringLiteral("the answer carries no user"));
        co_return result;
    }
    if (!useBiometrics) {
        auto keep = secretStore().write(secretKeys::storedPassword, password);
        if (!co_await std::move(keep)) {
            logFailure(QStringLiteral("the password could not be kept in the secret store"));
        }
    }
    const DataAccessCall call{context};
    auto load = DatabaseBackendSupabase::instance().userLogInStrict(call, email);
    const std::optional<UserData> loaded = co_await std::move(load);
    if (loaded && !loaded->id.isEmpty()) {
        result.user = *loaded;
        result.failure = SignInFailure::none;
        co_return result;
    }
    // The credentials were right, but nobody can work without the record: the session the auth service
    // opened ends here, so that nothing runs signed in behind the sign-in page.
    result.failure = loaded ? SignInFailure::noUserRecord : SignInFailure::unreachable;
    auto signOut = endBackendSessionHere(QStringLiteral("AuthSupabase - signIn"));
    co_await std::move(signOut);
    co_return result;
}

} // namespace velmar
