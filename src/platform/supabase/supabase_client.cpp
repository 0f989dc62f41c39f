/*
 * Carries the HTTP traffic of the backend client and gives access to its auth, table, function and
 * realtime parts. Requests pass through send, which adds the key and a bearer token and reports
 * network failures in the reply instead of throwing. The auth part is created with the client, the
 * realtime part on first use, and token changes are forwarded from one to the other. The JSON
 * readers, the error types and an in-memory sign-in storage used by these parts are here as well.
 */
#include "platform/supabase/supabase_client.h"

#include "platform/async/async.h"
#include "platform/http/http_client.h"

#include <QCoroNetworkReply>

#include <QDateTime>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace velmar
{

// The base class is built first, so code and message are still intact when the text is composed
// and are moved only afterwards. Status 401 with code "session_missing" reads
// "AuthException(status 401, session_missing): …"; an empty code drops the comma too.
AuthException::AuthException(int status, QString code, QString message)
    : AppError(QStringLiteral("AuthException(status %1%2): %3")
                   .arg(status)
                   .arg(code.isEmpty() ? QString() : QStringLiteral(", ") + code, message))
    , m_status(status)
    , m_code(std::move(code))
    , m_message(std::move(message))
{
}

PostgrestException::PostgrestException(QString code, QString message, QString details, QString hint, int status)
    : AppError(QStringLiteral("PostgrestException(status %1%2): %3%4%5")
                   .arg(status)
                   .arg(code.isEmpty() ? QString() : QStringLiteral(", ") + code,
                        message,
                        details.isEmpty() ? QString() : QStringLiteral(" — ") + details,
                        hint.isEmpty() ? QString() : QStringLiteral(" (hint: ") + hint + QLatin1Char(')')))
    , m_code(std::move(code))
    , m_message(std::move(message))
    , m_details(std::move(details))
    , m_hint(std::move(hint))
    , m_status(status)
{
}

// A missing key gives nullopt, which differs from a stored empty string. The values live only as
// long as this object.
QCoro::Task<std::optional<QString>> MemorySignInStorage::getItem(QString key)
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) {
        co_return std::nullopt;
    }
    const QString value = *it;
    co_return value;
}

QCoro::Task<> MemorySignInStorage::setItem(QString key, QString value)
{
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySignInStorage::removeItem(QString key)
{
    m_values.remove(key);
    co_return;
}

AuthUser AuthUser::fromJson(const QJsonObject &json)
{
    AuthUser user;
    user.id = json.value(QLatin1String("id")).toString();
    user.email = json.value(QLatin1String("email")).toString();
    user.newEmail = json.value(QLatin1String("new_email")).toString();
    user.userMetadata = json.value(QLatin1String("user_metadata")).toObject();
    user.appMetadata = json.value(QLatin1String("app_metadata")).toObject();
    user.json = json;
    return user;
}

// Missing fields become empty strings or 0 rather than errors.
AuthSession AuthSession::fromJson(const QJsonObject &json)
{
    AuthSession session;
    session.accessToken = json.value(QLatin1String("access_token")).toString();
    session.refreshToken = json.value(QLatin1String("refresh_token")).toString();
    session.tokenType = json.value(QLatin1String("token_type")).toString();
    session.expiresIn = json.value(QLatin1String("expires_in")).toInteger();
    session.expiresAt = json.value(QLatin1String("expires_at")).toInteger();
    // Without expires_at the expiry is counted from the local clock: expires_in 3600 gives now
    // plus 3600 seconds.
    if (session.expiresAt == 0) {
        session.expiresAt = QDateTime::currentSecsSinceEpoch() + session.expiresIn;
    }
    session.user = AuthUser::fromJson(json.value(QLatin1String("user")).toObject());
    return session;
}

QString authChangeEventName(AuthChangeEvent event)
{
    switch (event) {
    case AuthChangeEvent::initialSession:
        return QStringLiteral("initialSession");
    case AuthChangeEvent::signedIn:
        return QStringLiteral("signedIn");
    case AuthChangeEvent::signedOut:
        return QStringLiteral("signedOut");
    case AuthChangeEvent::tokenRefreshed:
        return QStringLiteral("tokenRefreshed");
    case AuthChangeEvent::userUpdated:
        return QStringLiteral("userUpdated");
    case AuthChangeEvent::passwordRecovery:
        return QStringLiteral("passwordRecovery");
    }
    // Reached only for a value outside the enumerators above.
    return QString();
}

// Names compare without regard to case and the first match wins. An absent header and an empty one
// both give an empty array.
QByteArray SupabaseHttpReply::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return QByteArray();
}

SupabaseClient::SupabaseClient(QUrl projectUrl,
                               QString publishableKey,
                               std::shared_ptr<SignInStorage> storage,
                               SupabaseClientOptions options,
                               QObject *parent)
    : QObject(parent)
    , m_projectUrl(std::move(projectUrl))
    , m_key(std::move(publishableKey))
    , m_storage(std::move(storage))
    , m_options(options)
{
    // Without a storage from the caller, a pending PKCE verifier does not outlive the client.
    if (!m_storage) {
        m_storage = std::make_shared<MemorySignInStorage>();
    }
    // Created in the body, once the options and the storage that the auth part reads through the
    // client are set. Its initial event comes from the event loop, so the connection below is made
    // in time for it.
    m_auth = std::make_unique<SupabaseAuth>(this);
    connect(m_auth.get(),
            &SupabaseAuth::authStateChanged,
            this,
            [this](AuthChangeEvent, const std::optional<AuthSession> &session) {
                // Before the first call of realtime there is nothing to inform; realtime fetches
                // the current token itself when it creates the client.
                if (m_realtime) {
                    // setAuth ignores a token it has already.
                    startDetached(m_realtime->setAuth(session ? session->accessToken : QString()));
                }
            });
}

SupabaseClient::~SupabaseClient() = default;

RealtimeClient &SupabaseClient::realtime()
{
    if (!m_realtime) {
        QUrl endpoint = m_projectUrl;
        endpoint.setScheme(m_projectUrl.scheme() == QLatin1String("https") ? QStringLiteral("wss")
                                                                           : QStringLiteral("ws"));
        QString path = endpoint.path();
        while (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        endpoint.setPath(path + QStringLiteral("/realtime/v1"));
        m_realtime = std::make_unique<RealtimeClient>(endpoint, m_key);
        if (const auto session = m_auth->currentSession()) {
            startDetached(m_realtime->setAuth(session->accessToken));
        }
    }
    return *m_realtime;
}

RealtimeChannel *SupabaseClient::channel(const QString &name)
{
    return realtime().channel(name);
}

QCoro::Task<> SupabaseClient::removeChannel(RealtimeChannel *channel)
{
    // Does not create the realtime client just to remove something from it.
    if (m_realtime) {
        co_await m_realtime->removeChannel(channel);
    }
}

PostgrestQueryBuilder SupabaseClient::from(const QString &table)
{
    return PostgrestQueryBuilder(this, QStringLiteral("/rest/v1/") + table);
}

// Only prepares the call: the arguments become the compact JSON body of the returned builder.
PostgrestQueryBuilder SupabaseClient::rpc(const QString &function, const QJsonObject &args)
{
    PostgrestQueryBuilder builder(this, QStringLiteral("/rest/v1/rpc/") + function);
    builder.m_mode = PostgrestQueryBuilder::Mode::rpc;
    builder.m_body = QJsonDocument(args).toJson(QJsonDocument::Compact);
    return builder;
}

// Takes the arguments as finished JSON text and passes it on byte for byte; it is not parsed or
// checked here.
PostgrestQueryBuilder SupabaseClient::rpcWithArgumentText(const QString &function, const QByteArray &argsJson)
{
    PostgrestQueryBuilder builder(this, QStringLiteral("/rest/v1/rpc/") + function);
    builder.m_mode = PostgrestQueryBuilder::Mode::rpc;
    builder.m_body = argsJson;
    return builder;
}

// Masks the key, the tokens of the current session and the given strings, for texts that end up in
// errors. A token that has already been replaced has to be passed in moreSecrets.
QString SupabaseClient::redact(QString text, const QStringList &moreSecrets) const
{
    QStringList secrets = moreSecrets;
    secrets << m_key;
    // m_auth is still null while the auth part is being constructed.
    if (const auto session = m_auth ? m_auth->currentSession() : std::nullopt) {
        secrets << session->accessToken << session->refreshToken;
    }
    for (const QString &secret : std::as_const(secrets)) {
        // Callers may pass empty strings, such as the verifier outside the PKCE flow, and
        // replacing an empty string would put "***" between all characters.
        if (secret.size() >= 4) {
            text.replace(secret, QStringLiteral("***"));
        }
    }
    return text;
}

// Sends one request and returns its outcome. An HTTP error such as 404 is an ordinary reply with
// status and body; errorText is filled only when no HTTP status arrived or the time ran out.
QCoro::Task<SupabaseHttpReply> SupabaseClient::send(SupabaseHttpRequest request)
{
    QByteArray base = m_projectUrl.toEncoded(QUrl::StripTrailingSlash);
    // The path has to come in unencoded: "a b" becomes "a%20b", but an existing "%20" would become
    // "%2520". The '/' is kept, while '?' and '#' are encoded and cannot end the path early.
    QByteArray target = base + QUrl::toPercentEncoding(request.path, "/:@!$&'()*+,;=-._~");
    if (!request.query.isEmpty()) {
        target += '?' + request.query;
    }
    QNetworkRequest networkRequest(QUrl::fromEncoded(target, QUrl::StrictMode));
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setRawHeader("apikey", m_key.toUtf8());
    networkRequest.setRawHeader("Authorization",
                                "Bearer " + (request.bearer.isEmpty() ? m_key : request.bearer).toUtf8());
    networkRequest.setRawHeader("X-Client-Info", clientInfo);
    bool hasContentType = false;
    for (const auto &[name, value] : std::as_const(request.headers)) {
        // Set after the standard headers, so a request header of the same name replaces the
        // standard one.
        networkRequest.setRawHeader(name, value);
        hasContentType = hasContentType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
    }
    if (!request.body.isEmpty() && !hasContentType) {
        networkRequest.setRawHeader("Content-Type", "application/json");
    }

    QNetworkReply *raw = nullptr;
    if (request.body.isEmpty() && request.method == "GET") {
        raw = networkAccessManager().get(networkRequest);
    } else if (request.method == "HEAD") {
        // As a custom verb, the reply would wait for the body that the answer's Content-Length announces.
        raw = networkAccessManager().head(networkRequest);
    } else {
        raw = networkAccessManager().sendCustomRequest(networkRequest, request.method, request.body);
    }
    // The coroutine may resume from within the reply's own finished signal, so the reply is
    // deleted later by the event loop and not on the spot. The holder covers every way out of the
    // function.
    std::unique_ptr<QNetworkReply, decltype([](QNetworkReply *r) {
                        r->deleteLater();
                    })>
        reply(raw);
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QPointer<QNetworkReply> guard(raw);
    QObject::connect(&timer, &QTimer::timeout, [&timedOut, guard] {
        // Set before the abort, because aborting finishes the reply and so resumes the wait below,
        // after which this flag is tested.
        timedOut = true;
        if (guard) {
            guard->abort();
        }
    });
    // Nothing of the client is read after the wait: a test may have replaced it meanwhile.
    const auto timeout = m_options.requestTimeout;
    timer.start(timeout);
    co_await reply.get();
    timer.stop();

    SupabaseHttpReply result;
    // Tested first, so that a timeout is reported as such and not as a cancelled operation. Data
    // that had arrived by then is dropped.
    if (timedOut) {
        result.errorText = QStringLiteral("request timed out after %1 ms").arg(timeout.count());
        co_return result;
    }
    // The attribute is missing when no HTTP answer came, for instance after a failed connection,
    // and then converts to 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    if (result.status == 0) {
        result.errorText = reply->errorString();
    }
    co_return result;
}

// For use after a co_await, with a QPointer taken before it; the pointer turns null when the
// client is destroyed. The AppError is not an AuthException, so handlers for refused sign-ins let
// it pass.
void requireClientOpen(const QPointer<SupabaseClient> &client)
{
    if (client.isNull()) {
        throw AppError(QStringLiteral("the backend client was closed while the request ran"));
    }
}

} // namespace velmar
