#pragma once

#include <QObject>
#include <QString>

namespace velmar
{

enum class AuthChangeEvent { initialSession, signedIn, signedOut, tokenRefreshed, userUpdated, passwordRecovery };

// The backend client's authentication-state stream: one broadcast for the whole run. The client emits
// into it; the session watcher and the sign-in screens listen.
class AuthStateStream : public QObject
{
    Q_OBJECT

public:
    static AuthStateStream &instance();

Q_SIGNALS:
    void authStateChanged(velmar::AuthChangeEvent event);
    void streamError(const QString &error);

private:
    AuthStateStream() = default;
};

} // namespace velmar
