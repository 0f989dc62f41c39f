#pragma once

#include "auth/user_data.h"

#include <QCoroTask>

#include <QPointer>
#include <QString>

class QWidget;

namespace velmar
{

// Keys of the encrypted secret store used by the sign-in.
namespace secretKeys
{
// The password of the last successful online sign-in.
inline const QString storedPassword = QStringLiteral("supabase_key");
// "true" or "false"; absent counts as "true".
inline const QString automaticLogin = QStringLiteral("automatic_login");
} // namespace secretKeys

// "true" gives true, "false" gives false; any other text raises an AppError "Invalid boolean".
[[nodiscard]] bool parseBoolText(const QString &text);

// Why an online sign-in ended without a user.
enum class SignInFailure {
    none,
    // The auth service refused the e-mail and password, or the biometric confirmation was not given.
    rejected,
    // No answer, or the service failed (network, time-out, server error): says nothing about the credentials.
    // Also when the auth service accepted the password but loading the user record then failed.
    unreachable,
    // The auth service accepted the password, but the backend holds no user record for the address.
    noUserRecord,
};

struct SignInResult {
    UserData user = UserData::empty();
    SignInFailure failure = SignInFailure::rejected;

    [[nodiscard]] bool succeeded() const { return failure == SignInFailure::none; }
};

// The online sign-in with e-mail and password through the backend client's auth service.
class AuthSupabase
{
public:
    // With `useBiometrics` the biometric confirmation is asked first and nothing is sent when it is not
    // given. After the auth service accepted the password it is written under "supabase_key" (except on
    // the biometric path, where it came from there) and the user's record is loaded and stamped, with the
    // loading overlay over `context`; when that record cannot be had, the session just opened is ended on
    // this device (endBackendSessionHere) and the password stays stored. Failures are logged as
    // "AuthSupabase - signIn: …" and sorted into the kinds of SignInFailure; the password never reaches a
    // log line.
    static QCoro::Task<SignInResult>
    signIn(bool useBiometrics, QPointer<QWidget> context, QString email, QString password);
};

} // namespace velmar
