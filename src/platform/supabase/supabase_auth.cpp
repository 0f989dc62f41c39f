/*
 * Talks to the /auth/v1 endpoints to sign users up, in and out, change their data and renew
 * tokens, and holds the current session in memory. The coroutines build a JSON body and pass it to
 * call, which sends it through the client and turns a refusal into an AuthException with secrets
 * masked. A new session goes through saveSession, which stores it, restarts the renewal timer and
 * then informs listeners. Callers that refresh at the same time share one request through
 * m_refresh. In the PKCE flow, startPkce has to store a verifier before exchangeCodeForSession can
 * redeem a code.
 */
#include "platform/async/async.h"
#include "platform/supabase/supabase_client.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace velmar
{

namespace
{

// Stored behind the verifier by resetPasswordForEmail and compared again in
// exchangeCodeForSession, so both sides have to use the same text.
constexpr auto kRecoverySuffix = "passwordRecovery";

// Encoded here because send appends the query to the URL as it is. An empty target gives an empty
// query, so the parameter is left out altogether.
QByteArray redirectQuery(const QString &redirectTo)
{
    if (redirectTo.isEmpty()) {
        return QByteArray();
    }
    return "redirect_to=" + QUrl::toPercentEncoding(redirectTo);
}

// 56 random bytes from the system's cryptographic source, as 112 hex digits.
QString newCodeVerifier()
{
    QByteArray bytes(56, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

// The S256 challenge of PKCE: the hash covers the verifier's hex text, not the bytes behind it.
// Its 32 bytes give 43 URL-safe characters once the padding is dropped.
QString codeChallenge(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Status 0 means that no HTTP answer came. So 0 and 503 leave the session in place for another
// try, while a 400 is final and makes doRefresh end the session.
bool isRetryable(const AuthException &error)
{
    return error.status() == 0 || (error.status() >= 500 && error.status() <= 599);
}

} // namespace

// Shared by the caller that runs a refresh and those that wait for it. Either session or error is
// set before the waiters are completed, so a woken waiter reads one of the two.
struct SupabaseAuth::RefreshState {
    std::vector<std::shared_ptr<Completion<bool>>> waiters;
    std::optional<AuthSession> session;
    std::exception_ptr error;
};

SupabaseAuth::SupabaseAuth(SupabaseClient *client)
    : QObject(client)
    , m_client(client)
{
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        startDetached(autoRefresh());
    });
    // Deferred to the event loop, so that code which connects right after construction still
    // receives the initial event. It reports whatever session exists by then.
    QTimer::singleShot(0, this, [this] {
        Q_EMIT authStateChanged(AuthChangeEvent::initialSession, m_session);
    });
}

SupabaseAuth::~SupabaseAuth() = default;

std::optional<AuthUser> SupabaseAuth::currentUser() const
{
    if (!m_session) {
        return std::nullopt;
    }
    return m_session->user;
}

// For example, 300 seconds give a lead of 30000 ms, and from 600 seconds on the lead stays at
// 60000 ms. A negative lifetime gives 0.
std::chrono::milliseconds SupabaseAuth::refreshLead(qint64 lifetimeSeconds)
{
    // A tenth of the lifetime, at most a minute: long-lived tokens are renewed a minute ahead, and a
    // very short-lived token is not renewed again the moment it arrives.
    return std::chrono::milliseconds(std::clamp<qint64>(lifetimeSeconds * 100, 0, 60000));
}

QCoro::Task<SupabaseAuth::PkcePair> SupabaseAuth::startPkce(QString suffix)
{
    PkcePair pair;
    // Outside the PKCE flow both strings stay empty and nothing is stored; callers take an empty
    // challenge as "no PKCE".
    if (m_client->options().flowType != AuthFlowType::pkce) {
        co_return pair;
    }
    pair.verifier = newCodeVerifier();
    pair.challenge = codeChallenge(pair.verifier);
    // The verifier consists of hex digits, so the first '/' reliably separates it from the suffix.
    // There is one storage key, so a newly started flow replaces the verifier of an earlier one.
    const QString stored = suffix.isEmpty() ? pair.verifier : pair.verifier + QLatin1Char('/') + suffix;
    co_await m_client->signInStorage().setItem(codeVerifierKey, stored);
    co_return pair;
}

// Sends one request and returns the JSON object of a 2xx answer. The path is given unencoded and
// relative to /auth/v1, the query already encoded. Strings in secrets are masked in error texts,
// so callers list the passwords, codes and tokens they send.
QCoro::Task<QJsonObject> SupabaseAuth::call(
    QByteArray method, QString path, QByteArray query, QJsonObject body, bool withUserToken, QStringList secrets)
{
    SupabaseHttpRequest request;
    request.method = method;
    request.path = QStringLiteral("/auth/v1") + path;
    request.query = query;
    request.headers.append({QByteArrayLiteral("X-Supabase-Api-Version"), QByteArrayLiteral("2024-01-01")});
    request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    // Other methods send a body even when the object is empty: the logout request carries "{}".
    if (method != "GET") {
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    if (withUserToken) {
        // Refused locally with 401 and without a request. signOut treats this status like a
        // session that the service no longer knows.
        if (!m_session) {
            throw AuthException(401, QStringLiteral("session_missing"), QStringLiteral("Auth session missing"));
        }
        request.bearer = m_session->accessToken;
        secrets << m_session->accessToken;
    }
    // Taken before the wait, because afterwards m_client itself may no longer be read until this
    // pointer has shown that the client still exists.
    const QPointer<SupabaseClient> open(m_client);
    const SupabaseHttpReply reply = co_await m_client->send(std::move(request));
    // The auth part lives inside the client: when that is gone, so is this object.
    requireClientOpen(open);
    if (reply.status == 0) {
        throw AuthException(0, QStringLiteral("network_error"), m_client->redact(reply.errorText, secrets));
    }
    // A body that is not a JSON object gives an empty object here, so an error answer in plain
    // text falls through to the raw body text below.
    const QJsonObject json = QJsonDocument::fromJson(reply.body).object();
    // Redirects count as refusals too, since send does not follow them.
    if (reply.status < 200 || reply.status > 299) {
        QString message;
        // The first field with a non-empty text wins, in this order.
        static constexpr std::array<const char *, 4> messageFields = {"msg", "message", "error_description", "error"};
        for (const char *field : messageFields) {
            message = json.value(QLatin1String(field)).toString();
            if (!message.isEmpty()) {
                break;
            }
        }
        if (message.isEmpty()) {
            message = QString::fromUtf8(reply.body.left(200));
        }
        // A numeric "code" yields an empty string and the next field is tried:
        // {"code":400,"error_code":"invalid_credentials"} gives "invalid_credentials".
        QString code = json.value(QLatin1String("code")).toString();
        if (code.isEmpty()) {
            code = json.value(QLatin1String("error_code")).toString();
        }
        if (code.isEmpty()) {
            code = json.value(QLatin1String("error")).toString();
        }
        throw AuthException(reply.status, code, m_client->redact(message, secrets));
    }
    co_return json;
}

// The session is in place and the timer restarted before the signal goes out, so a listener that
// asks for the current session gets the new one. Resetting the delay makes the next failed renewal
// start again at the shortest pause.
void SupabaseAuth::saveSession(const AuthSession &session, AuthChangeEvent event)
{
    m_session = session;
    m_retryDelayMs = 0;
    scheduleRefresh();
    Q_EMIT authStateChanged(event, m_session);
}

// Emits nothing: the callers send signedOut themselves, signOut only after it has also cleared the
// stored verifier.
void SupabaseAuth::removeSession()
{
    m_refreshTimer.stop();
    m_session.reset();
}

void SupabaseAuth::scheduleRefresh()
{
    m_refreshTimer.stop();
    if (!m_session || !m_client->options().autoRefreshToken || m_session->refreshToken.isEmpty()) {
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Without expires_in, the time still left until expiresAt stands in for the lifetime.
    const qint64 lifetime = m_session->expiresIn > 0 ? m_session->expiresIn : m_session->expiresAt - now / 1000;
    // A token that arrives with 3600 seconds to live has a lead of 60000 ms and is renewed after
    // 3540000 ms, 59 minutes. With 30 seconds the lead is 3000 ms and the renewal comes after 27.
    const qint64 due = m_session->expiresAt * 1000 - refreshLead(lifetime).count() - now;
    // An overdue token gives 0 and is renewed on the next turn of the event loop; the upper bound
    // keeps a distant expiry within the range of int.
    m_refreshTimer.start(std::chrono::milliseconds(std::clamp<qint64>(due, 0, std::numeric_limits<int>::max())));
}

QCoro::Task<AuthResponse>
SupabaseAuth::signUp(QString email, QString password, QJsonObject data, QString emailRedirectTo)
{
    const PkcePair pkce = co_await startPkce(QString());
    QJsonObject body{
        {QStringLiteral("email"), email},
        {QStringLiteral("password"), password},
        {QStringLiteral("data"), data},
        {QStringLiteral("gotrue_meta_security"), QJsonObject{{QStringLiteral("captcha_token"), QJsonValue()}}}};
    // Without PKCE both fields are still sent, as explicit nulls.
    body.insert(QStringLiteral("code_challenge"), pkce.challenge.isEmpty() ? QJsonValue() : QJsonValue(pkce.challenge));
    body.insert(QStringLiteral("code_challenge_method"),
                pkce.challenge.isEmpty() ? QJsonValue() : QJsonValue(QStringLiteral("s256")));
    QStringList secrets{password, pkce.verifier};
    const QJsonObject json =
        co_await call("POST", QStringLiteral("/signup"), redirectQuery(emailRedirectTo), body, false, secrets);
    AuthResponse response;
    // An answer with a token is a complete session and signs the user in. Otherwise the answer is
    // read as the user itself, response.session stays unset and no event is emitted.
    if (json.contains(QLatin1String("access_token"))) {
        const AuthSession session = AuthSession::fromJson(json);
        response.session = session;
        response.user = session.user;
        saveSession(session, AuthChangeEvent::signedIn);
    } else {
        response.user = AuthUser::fromJson(json);
    }
    co_return response;
}

QCoro::Task<AuthResponse> SupabaseAuth::signInWithPassword(QString email, QString password)
{
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    QStringList secrets{password};
    const QJsonObject json =
        co_await call("POST", QStringLiteral("/token"), "grant_type=password", body, false, secrets);
    const AuthSession session = AuthSession::fromJson(json);
    saveSession(session, AuthChangeEvent::signedIn);
    AuthResponse response;
    response.session = session;
    response.user = session.user;
    co_return response;
}

// Redeems the code with the verifier that startPkce stored. This works only against the same
// sign-in storage, and without a stored verifier no request is made.
QCoro::Task<AuthSession> SupabaseAuth::exchangeCodeForSession(QString authCode)
{
    const std::optional<QString> stored = co_await m_client->signInStorage().getItem(codeVerifierKey);
    if (!stored || stored->isEmpty()) {
        throw AuthException(0,
                            QStringLiteral("pkce_code_verifier_not_found"),
                            QStringLiteral("No code verifier is stored for this sign-in flow"));
    }
    const QString verifier = stored->section(QLatin1Char('/'), 0, 0);
    // Everything after the first '/': "ab12/passwordRecovery" gives "passwordRecovery", while a
    // plain "ab12" gives an empty suffix and so a signedIn event.
    const QString suffix = stored->section(QLatin1Char('/'), 1);
    const QJsonObject body{{QStringLiteral("auth_code"), authCode}, {QStringLiteral("code_verifier"), verifier}};
    QStringList secrets{verifier, authCode};
    const QJsonObject json = co_await call("POST", QStringLiteral("/token"), "grant_type=pkce", body, false, secrets);
    // Reached only after a successful exchange; if call throws, the verifier stays stored.
    co_await m_client->signInStorage().removeItem(codeVerifierKey);
    const AuthSession session = AuthSession::fromJson(json);
    saveSession(session,
                suffix == QLatin1String(kRecoverySuffix) ? AuthChangeEvent::passwordRecovery
                                                         : AuthChangeEvent::signedIn);
    co_return session;
}

// The first caller runs the request; those that arrive meanwhile wait for its outcome and get the
// same session or the same exception. This keeps one refresh token from being sent twice in
// parallel.
QCoro::Task<AuthSession> SupabaseAuth::refreshSession()
{
    // Held as a local copy because m_refresh is already cleared when the waiters are woken.
    const std::shared_ptr<RefreshState> running = m_refresh;
    if (running) {
        const auto waiter = std::make_shared<Completion<bool>>();
        running->waiters.push_back(waiter);
        co_await waiter->wait();
        if (running->error) {
            std::rethrow_exception(running->error);
        }
        const AuthSession shared = *running->session;
        co_return shared;
    }
    if (!m_session) {
        throw AuthException(0, QStringLiteral("session_missing"), QStringLiteral("Auth session missing"));
    }
    auto state = std::make_shared<RefreshState>();
    m_refresh = state;
    try {
        state->session = co_await doRefresh(m_session->refreshToken);
    } catch (...) {
        // Kept instead of thrown at once, so that the waiters are released on failure as well;
        // otherwise they would wait forever.
        state->error = std::current_exception();
    }
    // Cleared before the waiters wake, so that one which calls refreshSession again starts a new
    // request instead of joining the finished one.
    m_refresh.reset();
    for (const auto &waiter : state->waiters) {
        waiter->complete(true);
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    // A copy: the state is shared with the waiting callers, and g++ 12 moves from the operand of co_return.
    const AuthSession result = *state->session;
    co_return result;
}

QCoro::Task<AuthSession> SupabaseAuth::doRefresh(QString refreshToken)
{
    const QJsonObject body{{QStringLiteral("refresh_token"), refreshToken}};
    QStringList secrets{refreshToken};
    try {
        const QJsonObject json =
            co_await call("POST", QStringLiteral("/token"), "grant_type=refresh_token", body, false, secrets);
        const AuthSession session = AuthSession::fromJson(json);
        saveSession(session, AuthChangeEvent::tokenRefreshed);
        co_return session;
    } catch (const AuthException &error) {
        // The token is compared because another sign-in may have replaced the session during the
        // request; a refusal of the old token must not end the new session.
        if (!isRetryable(error) && m_session && m_session->refreshToken == refreshToken) {
            // The refresh token is spent or revoked: the session cannot come back.
            removeSession();
            Q_EMIT authStateChanged(AuthChangeEvent::signedOut, std::nullopt);
        }
        throw;
    }
}

// Started by the timer with nobody to receive an error, so AuthException ends here. A final
// refusal needs no work, as doRefresh has already signed the user out.
QCoro::Task<> SupabaseAuth::autoRefresh()
{
    if (!m_session) {
        co_return;
    }
    try {
        co_await refreshSession();
    } catch (const AuthException &error) {
        if (isRetryable(error) && m_session) {
            // The pauses run 200, 400, 800 and so on up to 25600 ms, then stay at 30000 ms until
            // saveSession resets them.
            m_retryDelayMs = m_retryDelayMs == 0 ? 200 : std::min(m_retryDelayMs * 2, 30000);
            m_refreshTimer.start(m_retryDelayMs);
        }
    }
}

// Returns the token to send, renewed first if it is inside its lead time, or an empty string
// without a session. It also covers a timer that did not fire in time.
QCoro::Task<QString> SupabaseAuth::accessTokenForRequest()
{
    if (!m_session) {
        co_return QString();
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 left = m_session->expiresAt * 1000 - now;
    if (m_client->options().autoRefreshToken && left < refreshLead(m_session->expiresIn).count()
        && !m_session->refreshToken.isEmpty()) {
        try {
            const AuthSession session = co_await refreshSession();
            co_return session.accessToken;
        } catch (const AuthException &) {
            // Send with what there is; the service answers for an expired token itself.
        }
    }
    // Read again after the attempt, since a refused refresh may have removed the session.
    const QString token = m_session ? m_session->accessToken : QString();
    co_return token;
}

// Only the attributes that are set go into the body. A new e-mail address also starts a PKCE flow,
// whose challenge is sent along.
QCoro::Task<AuthUser> SupabaseAuth::updateUser(UserAttributes attributes, QString emailRedirectTo)
{
    QJsonObject body;
    QStringList secrets;
    if (attributes.email) {
        body.insert(QStringLiteral("email"), *attributes.email);
        const PkcePair pkce = co_await startPkce(QString());
        if (!pkce.challenge.isEmpty()) {
            body.insert(QStringLiteral("code_challenge"), pkce.challenge);
            body.insert(QStringLiteral("code_challenge_method"), QStringLiteral("s256"));
            secrets << pkce.verifier;
        }
    }
    if (attributes.password) {
        body.insert(QStringLiteral("password"), *attributes.password);
        secrets << *attributes.password;
    }
    if (attributes.data) {
        body.insert(QStringLiteral("data"), *attributes.data);
    }
    // call takes the token from m_session as it stands, so a token close to expiry is renewed here
    // first. The returned value is not needed.
    co_await accessTokenForRequest();
    const QJsonObject json =
        co_await call("PUT", QStringLiteral("/user"), redirectQuery(emailRedirectTo), body, true, secrets);
    const AuthUser user = AuthUser::fromJson(json);
    // The session may have ended while the request ran; then the user is returned without an
    // event.
    if (m_session) {
        m_session->user = user;
        Q_EMIT authStateChanged(AuthChangeEvent::userUpdated, m_session);
    }
    co_return user;
}

QCoro::Task<> SupabaseAuth::signOut()
{
    return signOut(QStringLiteral("global"));
}

// Ends the local session even if the service could not be reached; that error is kept and thrown
// only after the cleanup. Without a session no request is made, but the cleanup and the event
// still happen.
QCoro::Task<> SupabaseAuth::signOut(QString scope)
{
    std::exception_ptr failure;
    if (m_session) {
        try {
            QStringList secrets;
            co_await call("POST",
                          QStringLiteral("/logout"),
                          "scope=" + QUrl::toPercentEncoding(scope),
                          QJsonObject(),
                          true,
                          secrets);
        } catch (const AuthException &error) {
            // A session the service no longer knows is gone there already.
            if (error.status() != 401 && error.status() != 403 && error.status() != 404) {
                failure = std::current_exception();
            }
        }
    }
    // The scope "others" leaves this session signed in, so nothing local is touched.
    if (scope != QLatin1String("others")) {
        removeSession();
        co_await m_client->signInStorage().removeItem(codeVerifierKey);
        Q_EMIT authStateChanged(AuthChangeEvent::signedOut, std::nullopt);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> SupabaseAuth::resetPasswordForEmail(QString email, QString redirectTo)
{
    // The suffix travels with the verifier, so that the later code exchange reports
    // passwordRecovery instead of signedIn.
    const PkcePair pkce = co_await startPkce(QString::fromLatin1(kRecoverySuffix));
    QJsonObject body{{QStringLiteral("email"), email}};
    body.insert(QStringLiteral("code_challenge"), pkce.challenge.isEmpty() ? QJsonValue() : QJsonValue(pkce.challenge));
    body.insert(QStringLiteral("code_challenge_method"),
                pkce.challenge.isEmpty() ? QJsonValue() : QJsonValue(QStringLiteral("s256")));
    QStringList secrets{pkce.verifier};
    co_await call("POST", QStringLiteral("/recover"), redirectQuery(redirectTo), body, false, secrets);
}

} // namespace velmar
