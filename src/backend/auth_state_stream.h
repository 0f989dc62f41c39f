#pragma once

#include "platform/supabase/supabase_client.h"

#include <QObject>
#include <QString>

namespace velmar
{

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
