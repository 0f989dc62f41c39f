#pragma once

#include "localbackend/http_types.h"
#include "localbackend/jwt.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace velmar::localbackend
{

class PgConnection;

// A mail the stand-in would have sent; kept in the outbox for tests and for the developer.
struct OutboxMail {
    QString to;
    QString subject;
    QString text;
    QStringList links;
};

// What the router learned about the caller's Authorization header.
struct AuthCaller {
    RequestContext context;
    bool hasBearerJwt = false;               // a JWT (not an API key) was presented
    bool knownApiKey = false;                // the apikey named one of the project's keys
    std::optional<JwtFailure> bearerFailure; // set when that JWT did not verify
};

struct AuthOptions {
    bool confirmEmail = false;
    qint64 accessTokenLifetime = 3600;
    qint64 flowStateLifetime = 300;
    qint64 linkLifetime = 86400;
    QString siteUrl = QStringLiteral("http://localhost:3000");
    // Further redirect targets (glob patterns such as "velmar://auth/*"); others fall back to the site URL.
    QStringList redirectAllowList;
};

// The auth routes under /auth/v1 (sign-up, token grants, user, logout, recover, verify) over the auth schema.
// Thread-safe: requests take turns on the one database connection; the outbox has its own lock.
class AuthService
{
public:
    AuthService(PgConnection &db, QByteArray jwtSecret, AuthOptions options);

    // externalBase is e.g. "http://127.0.0.1:54321"; links and the `iss` claim are built from it.
    void setExternalBase(const QString &externalBase);

    // subPath is the part after /auth/v1, e.g. "/signup".
    HttpResponse handle(const AuthCaller &caller, const HttpRequest &req, const QString &subPath);

    // A copy of the mails sent so far.
    [[nodiscard]] QList<OutboxMail> outbox() const;

    // For the other services that send mail (the crew invitation).
    void appendToOutbox(OutboxMail mail);

private:
    HttpResponse signup(const HttpRequest &req);
    HttpResponse token(const HttpRequest &req);
    HttpResponse passwordGrant(const HttpRequest &req, const QJsonObject &body);
    HttpResponse refreshGrant(const HttpRequest &req, const QJsonObject &body);
    HttpResponse pkceGrant(const HttpRequest &req, const QJsonObject &body);
    HttpResponse getUser(const AuthCaller &caller, const HttpRequest &req);
    HttpResponse updateUser(const AuthCaller &caller, const HttpRequest &req);
    HttpResponse logout(const AuthCaller &caller, const HttpRequest &req);
    HttpResponse recover(const HttpRequest &req);
    HttpResponse verify(const HttpRequest &req);

    // Checks the Bearer token of a protected route; returns an error response or nothing.
    std::optional<HttpResponse> requireUser(const AuthCaller &caller, const HttpRequest &req);

    QJsonObject userJson(const QString &userId);
    QJsonObject issueSession(const QString &userId, const QString &amrMethod);
    QJsonObject sessionJson(const QString &userId,
                            const QString &sessionId,
                            const QString &refreshToken,
                            const QString &amrMethod,
                            qint64 amrTime);
    QString newRefreshToken(const QString &userId, const QString &sessionId, const QString &parent);
    // Creates a confirmation token (prefixed pkce_ with a flow state when a challenge is given).
    QString makeLinkToken(const QString &email,
                          const QString &userId,
                          const QString &challenge,
                          const QString &method,
                          const QString &authMethod);
    void sendMail(const QString &to, const QString &subject, const QString &intro, const QString &link);
    QString verifyLink(const QString &token, const QString &type, const QString &redirectTo) const;
    QString redirectTarget(const HttpRequest &req) const;

    HttpResponse error(const HttpRequest &req, int status, const QString &code, const QString &message) const;

    std::mutex m_dbMutex; // held for the whole of one request; guards m_db and m_base
    PgConnection &m_db;
    const QByteArray m_secret;
    const AuthOptions m_options;
    QString m_base = QStringLiteral("http://127.0.0.1:54321");
    mutable std::mutex m_outboxMutex;
    QList<OutboxMail> m_outbox;
};

} // namespace velmar::localbackend
