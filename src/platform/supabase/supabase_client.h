#pragma once

#include "platform/supabase/functions_client.h"
#include "platform/supabase/postgrest_query_builder.h"
#include "platform/supabase/realtime_client.h"
#include "platform/supabase/storage_client.h"
#include "platform/supabase/supabase_errors.h"

#include <QCoroTask>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace velmar
{

// Asynchronous key-value storage of text values in which the auth client keeps the pending state of a
// sign-in flow (the PKCE code verifier). The application supplies a file-backed one.
class SignInStorage
{
public:
    virtual ~SignInStorage() = default;
    virtual QCoro::Task<std::optional<QString>> getItem(QString key) = 0;
    virtual QCoro::Task<> setItem(QString key, QString value) = 0;
    virtual QCoro::Task<> removeItem(QString key) = 0;
};

// A storage that forgets everything when it goes; for tools and tests.
class MemorySignInStorage : public SignInStorage
{
public:
    QCoro::Task<std::optional<QString>> getItem(QString key) override;
    QCoro::Task<> setItem(QString key, QString value) override;
    QCoro::Task<> removeItem(QString key) override;

    [[nodiscard]] const QHash<QString, QString> &values() const { return m_values; }

private:
    QHash<QString, QString> m_values;
};

enum class AuthFlowType { implicit, pkce };

struct SupabaseClientOptions {
    bool autoRefreshToken = true;
    AuthFlowType flowType = AuthFlowType::pkce;
    std::chrono::milliseconds requestTimeout{30000};
};

struct AuthUser {
    QString id;
    QString email;
    QString newEmail; // pending address of an e-mail change
    QJsonObject userMetadata;
    QJsonObject appMetadata;
    QJsonObject json; // the whole user document

    static AuthUser fromJson(const QJsonObject &json);
};

struct AuthSession {
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    qint64 expiresIn = 0; // seconds
    qint64 expiresAt = 0; // unix seconds
    AuthUser user;

    static AuthSession fromJson(const QJsonObject &json);
};

// Result of a sign-up or sign-in: the user and, when the service signed the user in at once, the session.
struct AuthResponse {
    std::optional<AuthUser> user;
    std::optional<AuthSession> session;
};

struct UserAttributes {
    std::optional<QString> email;
    std::optional<QString> password;
    std::optional<QJsonObject> data;
};

enum class AuthChangeEvent { initialSession, signedIn, signedOut, tokenRefreshed, userUpdated, passwordRecovery };

[[nodiscard]] QString authChangeEventName(AuthChangeEvent event);

class SupabaseClient;

// The auth part of the backend client. Keeps the session in memory, refreshes it shortly before it
// expires and reports every change through authStateChanged.
class SupabaseAuth : public QObject
{
    Q_OBJECT

public:
    // The storage key of the PKCE code verifier.
    static inline const QString codeVerifierKey = QStringLiteral("supabase.auth.token-code-verifier");

    explicit SupabaseAuth(SupabaseClient *client);
    ~SupabaseAuth() override;

    // Registers a user. With the PKCE flow a fresh verifier is stored before the request is sent.
    QCoro::Task<AuthResponse>
    signUp(QString email, QString password, QJsonObject data = {}, QString emailRedirectTo = {});
    QCoro::Task<AuthResponse> signInWithPassword(QString email, QString password);
    // Redeems the code of an e-mail link with the stored verifier; fails before any request when none is
    // stored. After success the verifier is removed.
    QCoro::Task<AuthSession> exchangeCodeForSession(QString authCode);
    // One refresh at a time: a call while another runs waits for that one. A refusal other than a network
    // or server failure ends the session (signedOut).
    QCoro::Task<AuthSession> refreshSession();
    QCoro::Task<AuthUser> updateUser(UserAttributes attributes, QString emailRedirectTo = {});
    // Ends the session on the server (scope "global", "local" or "others") and always here.
    QCoro::Task<> signOut(QString scope);
    QCoro::Task<> signOut(); // scope "global"
    QCoro::Task<> resetPasswordForEmail(QString email, QString redirectTo = {});

    [[nodiscard]] std::optional<AuthSession> currentSession() const { return m_session; }

    [[nodiscard]] std::optional<AuthUser> currentUser() const;

    // The access token for a request, refreshed first when it is about to expire; empty without a session.
    QCoro::Task<QString> accessTokenForRequest();

    // How long before expiry the automatic refresh runs, for a token of the given lifetime.
    [[nodiscard]] static std::chrono::milliseconds refreshLead(qint64 lifetimeSeconds);

Q_SIGNALS:
    void authStateChanged(velmar::AuthChangeEvent event, const std::optional<velmar::AuthSession> &session);

private:
    struct PkcePair {
        QString verifier;
        QString challenge;
    };
    struct RefreshState;

    QCoro::Task<PkcePair> startPkce(QString suffix);
    QCoro::Task<QJsonObject>
    call(QByteArray method, QString path, QByteArray query, QJsonObject body, bool withUserToken, QStringList secrets);
    QCoro::Task<AuthSession> doRefresh(QString refreshToken);
    QCoro::Task<> autoRefresh();
    void saveSession(const AuthSession &session, AuthChangeEvent event);
    void removeSession();
    void scheduleRefresh();

    SupabaseClient *m_client;
    std::optional<AuthSession> m_session;
    std::shared_ptr<RefreshState> m_refresh;
    QTimer m_refreshTimer;
    int m_retryDelayMs = 0;
};

struct SupabaseHttpRequest {
    QByteArray method;
    QString path;
    QByteArray query; // percent-encoded, without "?"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString bearer; // empty: the publishable key
};

struct SupabaseHttpReply {
    int status = 0; // 0 when no answer arrived
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QString errorText; // network or time-out failure

    [[nodiscard]] QByteArray header(const QByteArray &name) const;
};

// The client of one backend project: auth, tables, remote procedures, storage and edge functions. It must
// outlive the requests started through it (the application keeps its clients for the whole run).
class SupabaseClient : public QObject
{
    Q_OBJECT

public:
    SupabaseClient(QUrl projectUrl,
                   QString publishableKey,
                   std::shared_ptr<SignInStorage> storage,
                   SupabaseClientOptions options = {},
                   QObject *parent = nullptr);
    ~SupabaseClient() override;

    [[nodiscard]] SupabaseAuth &auth() { return *m_auth; }

    // The realtime client, created on first use at <project>/realtime/v1 (ws or wss). It follows the session:
    // each new access token is passed to it, and after sign-out joins use the key again.
    [[nodiscard]] RealtimeClient &realtime();
    [[nodiscard]] RealtimeChannel *channel(const QString &name);
    QCoro::Task<> removeChannel(RealtimeChannel *channel);

    [[nodiscard]] PostgrestQueryBuilder from(const QString &table);
    // A remote procedure with named arguments; filters and select() apply to set-returning ones.
    [[nodiscard]] PostgrestQueryBuilder rpc(const QString &function, const QJsonObject &args = {});
    // The same with the arguments as ready JSON object text, for callers that send them in their own key
    // order (a QJsonObject sorts its keys). The text is sent as it is.
    [[nodiscard]] PostgrestQueryBuilder rpcWithArgumentText(const QString &function, const QByteArray &argsJson);

    [[nodiscard]] QUrl projectUrl() const { return m_projectUrl; }

    [[nodiscard]] const SupabaseClientOptions &options() const { return m_options; }

    [[nodiscard]] SignInStorage &signInStorage() { return *m_storage; }

    // Files in buckets: storage().from("cruiseDocuments").upload(…).
    [[nodiscard]] StorageClient storage() { return StorageClient(this); }

    [[nodiscard]] FunctionsClient functions() { return FunctionsClient(this); }

    [[nodiscard]] QString publishableKey() const { return m_key; }

    // One request with the key, authorisation and client headers. Never throws.
    QCoro::Task<SupabaseHttpReply> send(SupabaseHttpRequest request);

    // Replaces the key and the session's tokens in a text by "***".
    [[nodiscard]] QString redact(QString text, const QStringList &moreSecrets = {}) const;

    static inline const QByteArray clientInfo = QByteArrayLiteral("velmar-desktop/1");

private:
    QUrl m_projectUrl;
    QString m_key;
    std::shared_ptr<SignInStorage> m_storage;
    SupabaseClientOptions m_options;
    std::unique_ptr<SupabaseAuth> m_auth;
    std::unique_ptr<RealtimeClient> m_realtime;
};

// Raises an AppError when `client` was destroyed while one of its requests was under way (the application
// keeps its client for the whole run; tests replace it between cases). A request resumed after that point
// must not touch the client any more.
void requireClientOpen(const QPointer<SupabaseClient> &client);

} // namespace velmar
