/*
 * Answers sign-up, sign-in, token refresh, user, logout, recovery and link requests from a
 * PostgreSQL auth schema. handle runs one request at a time under m_dbMutex, picks the handler and
 * leaves the connection outside a transaction. Steps that need proof by mail store a token on the
 * user row and put a link into an in-memory outbox. verify uses up that token and redirects with a
 * new session or, for PKCE, with a code that pkceGrant exchanges for one. New sessions come from
 * issueSession, and refreshGrant continues them by replacing the refresh token. The outbox has its
 * own mutex, so it can be read during a request.
 */
#include "localbackend/auth_service.h"

#include "localbackend/pg.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>
#include <QUuid>

namespace velmar::localbackend
{

namespace
{

// Compared with QString::size(), so it counts UTF-16 units and not bytes. The message in
// weakPassword spells out the number and has to change with it.
constexpr int kMinPasswordLength = 6;

// The argument is the number of random bytes; the base64url text is longer. The system generator
// is used because the result serves as a credential, and bounded(256) makes each byte value
// equally likely.
QString randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        raw[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(base64Url(raw));
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// A body that is not JSON, or not an object, becomes an empty object. The handlers then see
// missing fields and answer with their own validation errors.
QJsonObject parseBody(const HttpRequest &req)
{
    return QJsonDocument::fromJson(req.body).object();
}

// A missing key gives an empty string, which the callers treat as not given.
QString queryValue(const HttpRequest &req, const QString &key)
{
    return req.query.queryItemValue(key, QUrl::FullyDecoded);
}

// The length and alphabet PKCE prescribes for a challenge. A SHA-256 hash of 32 bytes is 43
// characters in unpadded base64url, the shortest length accepted.
bool validChallenge(const QString &challenge)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    return pattern.match(challenge).hasMatch();
}

// Collects the differences of all bytes and looks at the sum at the end, so the time does not tell
// where the first difference is. Unequal lengths return at once.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

HttpResponse jsonResponse(int status, const QJsonObject &object)
{
    return HttpResponse::json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// 422 for a password below the minimum length, as the auth service answers it.
HttpResponse weakPassword()
{
    // Does not go through error(): the body has the same shape with or without a version header
    // and carries the list of reasons as well.
    HttpResponse response =
        jsonResponse(422,
                     {{QStringLiteral("code"), QStringLiteral("weak_password")},
                      {QStringLiteral("message"), QStringLiteral("Password should be at least 6 characters.")},
                      {QStringLiteral("weak_password"),
                       QJsonObject{{QStringLiteral("reasons"), QJsonArray{QStringLiteral("length")}}}}});
    response.headers.append({QByteArrayLiteral("x-sb-error-code"), QByteArrayLiteral("weak_password")});
    return response;
}

// Status 303 makes the browser fetch the target with GET.
HttpResponse redirect(const QString &location)
{
    HttpResponse response{303, {{QByteArrayLiteral("Location"), location.toUtf8()}}, {}};
    return response;
}

// "a=1&b=2" with form-style encoding, keys in the given order.
QString encodePairs(const QList<QPair<QString, QString>> &pairs)
{
    // Keys are written as they are and must not need encoding. In values a real plus has already
    // become %2B when the encoded spaces turn into plus signs, so the two stay distinct: "a b+c"
    // becomes "a+b%2Bc".
    QStringList parts;
    for (const auto &[key, value] : pairs) {
        QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(value));
        encoded.replace(QStringLiteral("%20"), QStringLiteral("+"));
        parts.append(key + QLatin1Char('=') + encoded);
    }
    return parts.join(QLatin1Char('&'));
}

// Cuts the fragment first, because a query appended after it would belong to the fragment.
// "/p?a=1#f" with "b=2" gives "/p?a=1&b=2", and "/p" gives "/p?b=2".
QString withQuery(const QString &url, const QString &extra)
{
    const qsizetype hash = url.indexOf(QLatin1Char('#'));
    const QString base = hash >= 0 ? url.left(hash) : url;
    return base + (base.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + extra;
}

QString stripFragment(const QString &url)
{
    const qsizetype hash = url.indexOf(QLatin1Char('#'));
    return hash >= 0 ? url.left(hash) : url;
}

// Joins two objects. The first loses its null entries, so times that are not set and an empty
// pending address are absent from the answer. The second is kept out of jsonb_strip_nulls, which
// works recursively and would also remove nulls inside the metadata. Times are UTC with
// microseconds, and a user without identities gets an empty array instead of null. An id that is
// not a UUID makes the statement fail.
const QString kUserJsonSql = QStringLiteral(R"SQL(
SELECT (jsonb_strip_nulls(jsonb_build_object(
        'email_confirmed_at', to_char(u.email_confirmed_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'confirmed_at', to_char(u.email_confirmed_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'confirmation_sent_at', to_char(u.confirmation_sent_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'recovery_sent_at', to_char(u.recovery_sent_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'new_email', nullif(u.email_change, ''),
        'email_change_sent_at', to_char(u.email_change_sent_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'last_sign_in_at', to_char(u.last_sign_in_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"')))
    || jsonb_build_object(
        'id', u.id, 'aud', u.aud, 'role', u.role, 'email', coalesce(u.email, ''), 'phone', '',
        'app_metadata', u.raw_app_meta_data, 'user_metadata', u.raw_user_meta_data,
        'identities', coalesce((SELECT jsonb_agg(jsonb_build_object(
                'identity_id', i.id, 'id', i.provider_id, 'user_id', i.user_id, 'identity_data', i.identity_data,
                'provider', i.provider, 'email', i.email,
                'last_sign_in_at', to_char(i.last_sign_in_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
                'created_at', to_char(i.created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
                'updated_at', to_char(i.updated_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"')))
            FROM auth.identities i WHERE i.user_id = u.id), '[]'::jsonb),
        'created_at', to_char(u.created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'updated_at', to_char(u.updated_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'is_anonymous', u.is_anonymous))::text
FROM auth.users u WHERE u.id = $1::uuid
)SQL");

} // namespace

AuthService::AuthService(PgConnection &db, QByteArray jwtSecret, AuthOptions options)
    : m_db(db)
    , m_secret(std::move(jwtSecret))
    , m_options(std::move(options))
{
}

// Clients that send an API version get the code as text in "code" and the text in "message", and
// the version is echoed. Others get the HTTP status in "code", the text code in "error_code" and
// the text in "msg". The header x-sb-error-code carries the code in both cases.
HttpResponse AuthService::error(const HttpRequest &req, int status, const QString &code, const QString &message) const
{
    QJsonObject body;
    HttpResponse response;
    const QByteArray version = req.header("x-supabase-api-version");
    if (!version.isEmpty()) {
        body = {{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
        response = jsonResponse(status, body);
        response.headers.append({QByteArrayLiteral("X-Supabase-Api-Version"), version});
    } else {
        body = {
            {QStringLiteral("code"), status}, {QStringLiteral("error_code"), code}, {QStringLiteral("msg"), message}};
        response = jsonResponse(status, body);
    }
    response.headers.append({QByteArrayLiteral("x-sb-error-code"), code.toUtf8()});
    return response;
}

// Takes m_dbMutex because requests read m_base while they hold it. The base goes into mailed links
// and into the issuer claim of access tokens, so a change affects those made afterwards.
void AuthService::setExternalBase(const QString &externalBase)
{
    std::lock_guard lock(m_dbMutex);
    m_base = externalBase;
}

// Returns a copy made under the lock, so the caller can go through it while requests add further
// mails.
QList<OutboxMail> AuthService::outbox() const
{
    std::lock_guard lock(m_outboxMutex);
    return m_outbox;
}

// Called by sendMail during a request, with m_dbMutex already held. The order is therefore
// m_dbMutex first, then m_outboxMutex; code that holds the outbox lock must not wait for the other
// one.
void AuthService::appendToOutbox(OutboxMail mail)
{
    std::lock_guard lock(m_outboxMutex);
    m_outbox.append(std::move(mail));
}

HttpResponse AuthService::handle(const AuthCaller &caller, const HttpRequest &req, const QString &subPath)
{
    // Declared before the scope guard and so released after it: the connection is cleaned up
    // before another request can take it.
    std::lock_guard lock(m_dbMutex);
    // However a request ends, the next one finds the connection outside a transaction.
    const auto leaveClean = qScopeGuard([this] {
        m_db.discardQueued();
        if (m_db.isHealthy() && m_db.inTransaction()) {
            // The guard runs in a destructor, where an escaping exception would end the program,
            // so a failed rollback is swallowed.
            try {
                m_db.rollback();
            } catch (...) {
            }
        }
    });
    try {
        // Path and method must both match. A known path with another method falls through to the
        // 404 like an unknown one.
        const QByteArray &m = req.method;
        if (subPath == QStringLiteral("/signup") && m == "POST")
            return signup(req);
        if (subPath == QStringLiteral("/token") && m == "POST")
            return token(req);
        if (subPath == QStringLiteral("/user") && m == "GET")
            return getUser(caller, req);
        if (subPath == QStringLiteral("/user") && m == "PUT")
            return updateUser(caller, req);
        if (subPath == QStringLiteral("/logout") && m == "POST")
            return logout(caller, req);
        if (subPath == QStringLiteral("/recover") && m == "POST")
            return recover(req);
        if (subPath == QStringLiteral("/verify") && m == "GET")
            return verify(req);
        if (subPath == QStringLiteral("/health") && m == "GET")
            return jsonResponse(200, {{QStringLiteral("name"), QStringLiteral("auth")}});
        return error(req, 404, QStringLiteral("not_found"), QStringLiteral("Not found"));
    } catch (const PgError &e) {
        // Ends a transaction the failed statement may have left open; outside a transaction
        // PostgreSQL only warns about ROLLBACK. If the connection itself is broken this fails too,
        // and the client still gets the 500. Exceptions other than PgError leave handle after the
        // guard has run.
        try {
            m_db.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
        return error(req, 500, QStringLiteral("unexpected_failure"), e.message());
    }
}

// Decides where a link may lead. The header is asked first, then the query parameter, then the
// referer. A target that passes no rule is replaced by the site URL without an error, so callers
// always get something to redirect to.
QString AuthService::redirectTarget(const HttpRequest &req) const
{
    QString target = QString::fromUtf8(req.header("redirect_to"));
    if (target.isEmpty())
        target = queryValue(req, QStringLiteral("redirect_to"));
    if (target.isEmpty())
        target = QString::fromUtf8(req.header("referer"));
    const QUrl url(target);
    // A relative target has no scheme and ends here as well.
    if (target.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return m_options.siteUrl;
    // Same scheme and host as the site URL (the port does not count on loopback), or an allow-list pattern.
    const QUrl site(m_options.siteUrl);
    // Compares whole names; other addresses of the loopback range do not count.
    const auto isLoopback = [](const QString &host) {
        return host == QStringLiteral("localhost") || host == QStringLiteral("127.0.0.1")
               || host == QStringLiteral("::1");
    };
    if (url.scheme() == site.scheme() && url.host() == site.host()
        && (isLoopback(url.host()) || url.port() == site.port()))
        return target;
    if ((url.scheme() == QStringLiteral("http") || url.scheme() == QStringLiteral("https")) && isLoopback(url.host())
        && isLoopback(site.host()))
        return target;
    const QString withoutFragment = url.adjusted(QUrl::RemoveFragment).toString();
    for (const QString &pattern : m_options.redirectAllowList) {
        // The whole pattern is escaped first and then * and ? are turned back into wildcards, so
        // dots and slashes in it stay literal. A star stands for any run of characters, slashes
        // included, and a question mark for one.
        QString expression = QRegularExpression::escape(pattern);
        expression.replace(QStringLiteral("\\*"), QStringLiteral(".*"))
            .replace(QStringLiteral("\\?"), QStringLiteral("."));
        // Anchored, so the pattern has to cover the complete target and not just a part of it.
        const QRegularExpression glob(QRegularExpression::anchoredPattern(expression));
        if (glob.match(withoutFragment).hasMatch() || glob.match(target).hasMatch())
            return target;
    }
    return m_options.siteUrl;
}

// The redirect target travels inside the link and passes redirectTarget again when verify reads
// it. Encoding keeps its own & and # from cutting the link short.
QString AuthService::verifyLink(const QString &token, const QString &type, const QString &redirectTo) const
{
    return m_base + QStringLiteral("/auth/v1/verify?")
           + encodePairs({{QStringLiteral("token"), token},
                          {QStringLiteral("type"), type},
                          {QStringLiteral("redirect_to"), redirectTo}});
}

// Only adds to the outbox. The link stands in the text after an empty line and is also kept
// separately in the last field, so a reader need not search the text for it.
void AuthService::sendMail(const QString &to, const QString &subject, const QString &intro, const QString &link)
{
    appendToOutbox({to, subject, intro + QStringLiteral("\n\n") + link + QLatin1Char('\n'), {link}});
}

// Makes the token for a mailed link; storing it on the user row is left to the caller. With a
// challenge it also prepares the PKCE exchange, and the prefix later tells verify to answer with a
// code instead of a session.
QString AuthService::makeLinkToken(const QString &email,
                                   const QString &userId,
                                   const QString &challenge,
                                   const QString &method,
                                   const QString &authMethod)
{
    // The upper bound is exclusive, so the number always has six digits, 100000 to 999999.
    const QString otp = QString::number(QRandomGenerator::system()->bounded(100000, 1000000));
    // SHA-224 gives 28 bytes, written as 56 hexadecimal digits. The number itself is not stored.
    QString token =
        QString::fromLatin1(QCryptographicHash::hash((email + otp).toUtf8(), QCryptographicHash::Sha224).toHex());
    if (!challenge.isEmpty()) {
        token = QStringLiteral("pkce_") + token;
        // The auth code is created here together with the challenge, but verify hands it out only
        // when the link is opened. The method is stored in lower case because pkceGrant compares
        // it with "plain". verify finds the row by user and authMethod, so those texts must be the
        // same in both places.
        m_db.exec(
            QStringLiteral("INSERT INTO auth.flow_state (user_id, auth_code, code_challenge_method, "
                           "code_challenge, authentication_method) VALUES ($1, $2, $3, $4, $5)"),
            {userId, QUuid::createUuid().toString(QUuid::WithoutBraces), method.toLower(), challenge, authMethod});
    }
    return token;
}

// Reads the row anew on each call, so changes made earlier in the request show up. An unknown id
// gives an empty object.
QJsonObject AuthService::userJson(const QString &userId)
{
    const PgResult result = m_db.exec(kUserJsonSql, {userId});
    if (result.rows.isEmpty())
        return {};
    return QJsonDocument::fromJson(result.value(0, 0).value_or(QString()).toUtf8()).object();
}

// The parent is the token this one replaces, and refreshGrant relies on that link. The first token
// of a session stores NULL there.
QString AuthService::newRefreshToken(const QString &userId, const QString &sessionId, const QString &parent)
{
    const QString token = randomToken(16);
    m_db.exec(
        QStringLiteral("INSERT INTO auth.refresh_tokens (token, user_id, session_id, parent) VALUES ($1, $2, $3, $4)"),
        {token, userId, sessionId, parent.isEmpty() ? QVariant() : QVariant(parent)});
    return token;
}

// Builds the token answer for new and refreshed sessions. amrTime is passed in rather than taken
// from the clock, so a refreshed token still tells when the user signed in.
QJsonObject AuthService::sessionJson(const QString &userId,
                                     const QString &sessionId,
                                     const QString &refreshToken,
                                     const QString &amrMethod,
                                     qint64 amrTime)
{
    const QJsonObject user = userJson(userId);
    const qint64 iat = nowSeconds();
    // With a lifetime of 3600, an iat of 1000 gives an exp of 4600. The same value is returned as
    // expires_at, so client and token agree.
    const qint64 exp = iat + m_options.accessTokenLifetime;
    QJsonObject amrEntry;
    amrEntry.insert(QStringLiteral("method"), amrMethod);
    amrEntry.insert(QStringLiteral("timestamp"), amrTime);
    QJsonArray amr;
    amr.append(amrEntry);
    // Address and metadata come from the row just read, so a refresh picks up profile changes.
    // requireUser later needs sub and session_id; a token without them is refused there.
    const QJsonObject claims{
        {QStringLiteral("iss"), QString(m_base + QStringLiteral("/auth/v1"))},
        {QStringLiteral("sub"), userId},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("exp"), exp},
        {QStringLiteral("iat"), iat},
        {QStringLiteral("email"), user.value(QStringLiteral("email"))},
        {QStringLiteral("phone"), QString()},
        {QStringLiteral("app_metadata"), user.value(QStringLiteral("app_metadata"))},
        {QStringLiteral("user_metadata"), user.value(QStringLiteral("user_metadata"))},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("aal"), QStringLiteral("aal1")},
        {QStringLiteral("amr"), amr},
        {QStringLiteral("session_id"), sessionId},
        {QStringLiteral("is_anonymous"), false},
    };
    return {
        {QStringLiteral("access_token"), QString::fromLatin1(signJwt(claims, m_secret))},
        {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("expires_in"), m_options.accessTokenLifetime},
        {QStringLiteral("expires_at"), exp},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("user"), user},
    };
}

// Starts a session for a user whose identity the caller has already checked. The method and time
// of the sign-in are stored with the session, from where refreshGrant reads them back.
QJsonObject AuthService::issueSession(const QString &userId, const QString &amrMethod)
{
    const qint64 now = nowSeconds();
    QJsonObject amrEntry;
    amrEntry.insert(QStringLiteral("method"), amrMethod);
    amrEntry.insert(QStringLiteral("timestamp"), now);
    const QJsonArray amr{amrEntry};
    // Comes first because the refresh token row needs the id that the database assigns.
    const PgResult session =
        m_db.exec(QStringLiteral("INSERT INTO auth.sessions (user_id, amr) VALUES ($1, $2::jsonb) RETURNING id"),
                  {userId, QString::fromUtf8(QJsonDocument(amr).toJson(QJsonDocument::Compact))});
    const QString sessionId = session.value(0, 0).value_or(QString());
    // Has to run before sessionJson reads the user, or the answer would show the previous sign-in
    // time.
    m_db.exec(QStringLiteral("UPDATE auth.users SET last_sign_in_at = now() WHERE id = $1"), {userId});
    m_db.exec(QStringLiteral("UPDATE auth.identities SET last_sign_in_at = now() WHERE user_id = $1"), {userId});
    return sessionJson(userId, sessionId, newRefreshToken(userId, sessionId, {}), amrMethod, now);
}

HttpResponse AuthService::signup(const HttpRequest &req)
{
    const QJsonObject body = parseBody(req);
    // Addresses are trimmed and put in lower case in every handler that takes one, since the
    // lookups compare for plain equality.
    const QString email = body.value(QStringLiteral("email")).toString().trimmed().toLower();
    const QString password = body.value(QStringLiteral("password")).toString();
    const QString challenge = body.value(QStringLiteral("code_challenge")).toString();
    const QString method = body.value(QStringLiteral("code_challenge_method")).toString();
    if (email.isEmpty() || !email.contains(QLatin1Char('@')))
        return error(req,
                     400,
                     QStringLiteral("validation_failed"),
                     QStringLiteral("Unable to validate email address: invalid format"));
    // A missing password is a 400, while one that is merely too short gets the 422 of weakPassword
    // further down.
    if (password.isEmpty())
        return error(req, 400, QStringLiteral("validation_failed"), QStringLiteral("Signup requires a valid password"));
    // Challenge and method belong together: both or neither. Without them the link later opens a
    // session directly. The method may be written in any case.
    if (challenge.isEmpty() != method.isEmpty() || (!challenge.isEmpty() && !validChallenge(challenge))
        || (!method.isEmpty() && method.toLower() != QStringLiteral("s256")
            && method.toLower() != QStringLiteral("plain")))
        return error(req,
                     400,
                     QStringLiteral("validation_failed"),
                     QStringLiteral("PKCE flow requires code_challenge and code_challenge_method"));
    if (password.size() < kMinPasswordLength)
        return weakPassword();
    const QString redirectTo = redirectTarget(req);
    const QJsonObject data = body.value(QStringLiteral("data")).toObject();

    const PgResult existing = m_db.exec(
        QStringLiteral("SELECT id, email_confirmed_at IS NOT NULL FROM auth.users WHERE email = $1"), {email});
    QString userId;
    // An address that exists but is not confirmed goes on to the mail below and gets a new link.
    // The password and the data of this request are not applied to it.
    if (!existing.rows.isEmpty()) {
        userId = existing.value(0, 0).value_or(QString());
        const bool confirmed = existing.value(0, 1) == QStringLiteral("t");
        if (!m_options.confirmEmail)
            return error(req, 422, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));
        if (confirmed) {
            // An invented user with a random id and no identities. The caller is not told openly
            // that the address is taken, and no mail is sent.
            QJsonObject fake{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                             {QStringLiteral("aud"), QStringLiteral("authenticated")},
                             {QStringLiteral("role"), QString()},
                             {QStringLiteral("email"), email},
                             {QStringLiteral("phone"), QString()},
                             {QStringLiteral("app_metadata"), QJsonObject{}},
                             {QStringLiteral("user_metadata"), QJsonObject{}},
                             {QStringLiteral("identities"), QJsonArray{}},
                             {QStringLiteral("is_anonymous"), false}};
            return jsonResponse(200, fake);
        }
    } else {
        // User and identity are written in one transaction, so a failure in the second insert
        // leaves no user without an identity.
        m_db.begin();
        // The password is hashed in the database with a fresh salt. The CASE marks the address as
        // confirmed at once when confirmation is switched off.
        const PgResult inserted = m_db.exec(
            QStringLiteral("INSERT INTO auth.users (email, encrypted_password, raw_user_meta_data, email_confirmed_at) "
                           "VALUES ($1, extensions.crypt($2, extensions.gen_salt('bf')), $3::jsonb, CASE WHEN $4 THEN "
                           "now() END) RETURNING id"),
            {email,
             password,
             QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)),
             !m_options.confirmEmail});
        userId = inserted.value(0, 0).value_or(QString());
        // For the mail provider the user's own id serves as subject and as provider_id.
        const QJsonObject identityData{{QStringLiteral("sub"), userId},
                                       {QStringLiteral("email"), email},
                                       {QStringLiteral("email_verified"), !m_options.confirmEmail},
                                       {QStringLiteral("phone_verified"), false}};
        m_db.exec(QStringLiteral("INSERT INTO auth.identities (provider_id, user_id, identity_data, provider) VALUES "
                                 "($1, $2::uuid, $3::jsonb, 'email')"),
                  {userId, userId, QString::fromUtf8(QJsonDocument(identityData).toJson(QJsonDocument::Compact))});
        m_db.commit();
    }

    // Without confirmation the sign-up is also the first sign-in, and the answer is a full session
    // instead of the user.
    if (!m_options.confirmEmail)
        return jsonResponse(200, issueSession(userId, QStringLiteral("password")));

    const QString token = makeLinkToken(email, userId, challenge, method, QStringLiteral("email/signup"));
    // Overwrites an earlier token, so of several confirmation links the newest one works.
    m_db.exec(
        QStringLiteral("UPDATE auth.users SET confirmation_token = $2, confirmation_sent_at = now() WHERE id = $1"),
        {userId, token});
    sendMail(email,
             QStringLiteral("Confirm Your Signup"),
             QStringLiteral("Follow this link to confirm your user:"),
             verifyLink(token, QStringLiteral("signup"), redirectTo));
    return jsonResponse(200, userJson(userId));
}

HttpResponse AuthService::token(const HttpRequest &req)
{
    // The grant type comes from the query, the credentials from the body.
    const QString grant = queryValue(req, QStringLiteral("grant_type"));
    const QJsonObject body = parseBody(req);
    if (grant == QStringLiteral("password"))
        return passwordGrant(req, body);
    if (grant == QStringLiteral("refresh_token"))
        return refreshGrant(req, body);
    if (grant == QStringLiteral("pkce"))
        return pkceGrant(req, body);
    return error(req, 400, QStringLiteral("invalid_credentials"), QStringLiteral("unsupported_grant_type"));
}

HttpResponse AuthService::passwordGrant(const HttpRequest &req, const QJsonObject &body)
{
    const QString email = body.value(QStringLiteral("email")).toString().trimmed().toLower();
    const QString password = body.value(QStringLiteral("password")).toString();
    if (email.isEmpty())
        return error(req, 400, QStringLiteral("validation_failed"), QStringLiteral("missing email or phone"));
    // crypt() takes the salt from the stored hash, so the right password reproduces that hash and
    // the row is found. An unknown address, a deleted user and a wrong password all give no row
    // and therefore the same answer.
    const PgResult found = m_db.exec(
        QStringLiteral(
            "SELECT id, email_confirmed_at IS NOT NULL FROM auth.users WHERE email = $1 AND deleted_at IS NULL "
            "AND encrypted_password IS NOT NULL AND encrypted_password = extensions.crypt($2, encrypted_password)"),
        {email, password});
    if (found.rows.isEmpty())
        return error(req, 400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
    // Reached only with the right password, so the state of an account is not told to someone who
    // does not know it.
    if (found.value(0, 1) != QStringLiteral("t"))
        return error(req, 400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
    return jsonResponse(200, issueSession(found.value(0, 0).value_or(QString()), QStringLiteral("password")));
}

// Exchanges a refresh token for a new access token. Each use revokes the presented token and
// creates a child, all in one transaction, and the session goes on with its original sign-in
// method and time.
HttpResponse AuthService::refreshGrant(const HttpRequest &req, const QJsonObject &body)
{
    const QString presented = body.value(QStringLiteral("refresh_token")).toString();
    if (presented.isEmpty())
        return jsonResponse(400,
                            {{QStringLiteral("error"), QStringLiteral("invalid_request")},
                             {QStringLiteral("error_description"), QStringLiteral("refresh_token required")}});
    m_db.begin();
    // The row lock lasts until commit or rollback, so two requests cannot both replace the same
    // token. It names t alone because PostgreSQL does not lock the nullable side of an outer join.
    // The LEFT JOIN keeps tokens whose session is gone, and these get an error of their own below.
    const PgResult found = m_db.exec(
        QStringLiteral(
            "SELECT t.user_id, t.session_id, t.revoked, s.id IS NOT NULL, s.amr::text FROM auth.refresh_tokens t "
            "LEFT JOIN auth.sessions s ON s.id = t.session_id WHERE t.token = $1 FOR UPDATE OF t"),
        {presented});
    if (found.rows.isEmpty()) {
        m_db.rollback();
        return error(req,
                     400,
                     QStringLiteral("refresh_token_not_found"),
                     QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    }
    const QString userId = found.value(0, 0).value_or(QString());
    const QString sessionId = found.value(0, 1).value_or(QString());
    const bool revoked = found.value(0, 2) == QStringLiteral("t");
    if (found.value(0, 3) != QStringLiteral("t")) {
        m_db.rollback();
        return error(
            req, 400, QStringLiteral("session_not_found"), QStringLiteral("Invalid Refresh Token: Session Not Found"));
    }
    const QJsonArray amr = QJsonDocument::fromJson(found.value(0, 4).value_or(QString()).toUtf8()).array();
    const QJsonObject firstAmr = amr.isEmpty() ? QJsonObject{} : amr.first().toObject();
    // Sessions without a stored method count as password sign-ins, with time 0 when that is
    // missing too.
    const QString amrMethod = firstAmr.value(QStringLiteral("method")).toString(QStringLiteral("password"));
    const qint64 amrTime = static_cast<qint64>(firstAmr.value(QStringLiteral("timestamp")).toDouble());

    QString next;
    // Take tokens A, then B made from A, then C made from B, with C active. Presenting B finds C
    // as its unrevoked child and returns C again. Presenting A finds only B, which is revoked, so
    // the session ends.
    if (revoked) {
        // The parent of the active token may be presented again (a lost response); anything older kills the family.
        const PgResult active = m_db.exec(
            QStringLiteral(
                "SELECT token FROM auth.refresh_tokens WHERE session_id = $1 AND parent = $2 AND NOT revoked"),
            {sessionId, presented});
        if (active.rows.isEmpty()) {
            m_db.exec(QStringLiteral(
                          "UPDATE auth.refresh_tokens SET revoked = true, updated_at = now() WHERE session_id = $1"),
                      {sessionId});
            m_db.exec(QStringLiteral("DELETE FROM auth.sessions WHERE id = $1"), {sessionId});
            // Commits although an error is returned: a rollback would undo the revocation and keep
            // the session alive.
            m_db.commit();
            return error(req,
                         400,
                         QStringLiteral("refresh_token_already_used"),
                         QStringLiteral("Invalid Refresh Token: Already Used"));
        }
        next = active.value(0, 0).value_or(QString());
    } else {
        // Revoking the old token and creating its child belong to one transaction; otherwise a
        // failure in between could leave the session with no active token.
        m_db.exec(QStringLiteral("UPDATE auth.refresh_tokens SET revoked = true, updated_at = now() WHERE token = $1"),
                  {presented});
        next = newRefreshToken(userId, sessionId, presented);
    }
    m_db.exec(QStringLiteral("UPDATE auth.sessions SET refreshed_at = now(), updated_at = now() WHERE id = $1"),
              {sessionId});
    m_db.commit();
    return jsonResponse(200, sessionJson(userId, sessionId, next, amrMethod, amrTime));
}

// Second half of the PKCE flow: the client proves with the verifier that it started the flow whose
// challenge makeLinkToken stored.
HttpResponse AuthService::pkceGrant(const HttpRequest &req, const QJsonObject &body)
{
    const QString code = body.value(QStringLiteral("auth_code")).toString();
    const QString verifier = body.value(QStringLiteral("code_verifier")).toString();
    if (code.isEmpty() || verifier.isEmpty())
        return error(req,
                     400,
                     QStringLiteral("validation_failed"),
                     QStringLiteral("invalid request: both auth code and code verifier should be non-empty"));
    // The age is judged with the database clock, the same one that set created_at. Column 5 tells
    // whether the row has outlived flowStateLifetime, which lets an expired flow get a different
    // answer from an unknown code.
    const PgResult found = m_db.exec(
        QStringLiteral("SELECT id, user_id, code_challenge_method, code_challenge, authentication_method, "
                       "created_at < now() - make_interval(secs => $2::int) FROM auth.flow_state WHERE auth_code = $1"),
        {code, m_options.flowStateLifetime});
    if (found.rows.isEmpty())
        return error(req,
                     404,
                     QStringLiteral("flow_state_not_found"),
                     QStringLiteral("invalid flow state, no valid flow state found"));
    if (found.value(0, 5) == QStringLiteral("t"))
        return error(req,
                     422,
                     QStringLiteral("flow_state_expired"),
                     QStringLiteral("invalid flow state, flow state has expired"));
    const QString method = found.value(0, 2).value_or(QString());
    const QByteArray stored = found.value(0, 3).value_or(QString()).toUtf8();
    // With "plain" the challenge is the verifier itself; any other stored method means the
    // base64url form of its SHA-256 hash.
    const QByteArray computed =
        method == QStringLiteral("plain")
            ? verifier.toUtf8()
            : base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
    if (!constantTimeEquals(computed, stored))
        return error(req,
                     400,
                     QStringLiteral("bad_code_verifier"),
                     QStringLiteral("code challenge does not match previously saved code verifier"));
    const QString userId = found.value(0, 1).value_or(QString());
    const QString authMethod = found.value(0, 4).value_or(QString());
    // Removed once the verifier has matched and before the session is made, so a code cannot be
    // exchanged a second time.
    m_db.exec(QStringLiteral("DELETE FROM auth.flow_state WHERE id = $1"), {found.value(0, 0).value_or(QString())});
    // Recovery and address change keep their own names in the session. Other flows, such as the
    // sign-up confirmation, count as "otp".
    QString amr = QStringLiteral("otp");
    if (authMethod == QStringLiteral("recovery"))
        amr = QStringLiteral("recovery");
    else if (authMethod == QStringLiteral("email_change"))
        amr = QStringLiteral("email_change");
    return jsonResponse(200, issueSession(userId, amr));
}

// Gate for the handlers that act for a signed-in user. An empty optional means that the caller may
// go on; otherwise it holds the finished error answer. Afterwards sub and session_id are valid
// UUIDs of existing rows, which the handlers rely on when they read the claims again.
std::optional<HttpResponse> AuthService::requireUser(const AuthCaller &caller, const HttpRequest &req)
{
    if (!caller.hasBearerJwt)
        return error(req,
                     401,
                     QStringLiteral("no_authorization"),
                     QStringLiteral("This endpoint requires a valid Bearer token"));
    // A token that is present but does not hold is a 403, a missing one a 401. Only the end of the
    // message tells an expired token from an unreadable one.
    if (caller.bearerFailure) {
        const QString detail = *caller.bearerFailure == JwtFailure::Expired
                                   ? QStringLiteral("token is expired")
                                   : QStringLiteral("unable to parse or verify signature, signature is invalid");
        return error(req,
                     403,
                     QStringLiteral("bad_jwt"),
                     QStringLiteral("invalid JWT: unable to parse or verify signature, ") + detail);
    }
    const QString sub = caller.context.claims.value(QStringLiteral("sub")).toString();
    const QString sessionId = caller.context.claims.value(QStringLiteral("session_id")).toString();
    // Checked before the SQL cast: a text that is not a UUID would raise a database error and end
    // as a 500.
    if (QUuid::fromString(sub).isNull())
        return error(req, 403, QStringLiteral("bad_jwt"), QStringLiteral("invalid claim: missing sub claim"));
    if (m_db.exec(QStringLiteral("SELECT 1 FROM auth.users WHERE id = $1::uuid"), {sub}).rows.isEmpty())
        return error(
            req, 403, QStringLiteral("user_not_found"), QStringLiteral("User from sub claim in JWT does not exist"));
    // The session must still exist, so an access token stops working here after a logout even
    // though it has not expired yet. The UUID test comes first for the same reason as above.
    if (QUuid::fromString(sessionId).isNull()
        || m_db.exec(QStringLiteral("SELECT 1 FROM auth.sessions WHERE id = $1::uuid"), {sessionId}).rows.isEmpty())
        return error(req,
                     403,
                     QStringLiteral("session_not_found"),
                     QStringLiteral("Session from session_id claim in JWT does not exist"));
    return std::nullopt;
}

HttpResponse AuthService::getUser(const AuthCaller &caller, const HttpRequest &req)
{
    if (auto failure = requireUser(caller, req))
        return *failure;
    return jsonResponse(200, userJson(caller.context.claims.value(QStringLiteral("sub")).toString()));
}

// Handles password, data and email one after the other, each if the body contains it. Each part is
// stored when it is done, so an error in the email part does not undo the parts before it.
HttpResponse AuthService::updateUser(const AuthCaller &caller, const HttpRequest &req)
{
    if (auto failure = requireUser(caller, req))
        return *failure;
    const QString userId = caller.context.claims.value(QStringLiteral("sub")).toString();
    const QString sessionId = caller.context.claims.value(QStringLiteral("session_id")).toString();
    const QJsonObject body = parseBody(req);

    // A password given as null counts as not given.
    if (body.contains(QStringLiteral("password")) && !body.value(QStringLiteral("password")).isNull()) {
        const QString password = body.value(QStringLiteral("password")).toString();
        if (password.size() < kMinPasswordLength)
            return weakPassword();
        // Hashes the new password with the salt of the stored one; equal hashes mean that nothing
        // would change.
        const PgResult same = m_db.exec(
            QStringLiteral(
                "SELECT encrypted_password = extensions.crypt($2, encrypted_password) FROM auth.users WHERE id = $1"),
            {userId, password});
        if (same.value(0, 0) == QStringLiteral("t"))
            return error(req,
                         422,
                         QStringLiteral("same_password"),
                         QStringLiteral("New password should be different from the old password."));
        // The new hash, the removal of pending links and the end of the other sessions take effect
        // together. Links mailed before the change stop working, and the session that made the
        // request is kept.
        m_db.begin();
        m_db.exec(QStringLiteral("UPDATE auth.users SET encrypted_password = extensions.crypt($2, "
                                 "extensions.gen_salt('bf')), updated_at = now(), "
                                 "recovery_token = NULL, confirmation_token = NULL, email_change_token_new = NULL, "
                                 "email_change_token_current = NULL, email_change = NULL WHERE id = $1"),
                  {userId, password});
        m_db.exec(QStringLiteral("DELETE FROM auth.sessions WHERE user_id = $1 AND id <> $2::uuid"),
                  {userId, sessionId});
        m_db.commit();
    }

    if (body.value(QStringLiteral("data")).isObject()) {
        // The operator || merges on the top level: {"a":1,"b":2} with {"b":3} gives {"a":1,"b":3}.
        // Nested objects are replaced as a whole, and a key that is not sent stays.
        m_db.exec(QStringLiteral("UPDATE auth.users SET raw_user_meta_data = raw_user_meta_data || $2::jsonb, "
                                 "updated_at = now() WHERE id = $1"),
                  {userId,
                   QString::fromUtf8(
                       QJsonDocument(body.value(QStringLiteral("data")).toObject()).toJson(QJsonDocument::Compact))});
    }

    const QString newEmail = body.value(QStringLiteral("email")).toString().trimmed().toLower();
    if (!newEmail.isEmpty()) {
        const PgResult current = m_db.exec(QStringLiteral("SELECT email FROM auth.users WHERE id = $1"), {userId});
        const QString oldEmail = current.value(0, 0).value_or(QString());
        // Sending the current address again is not an error and starts no change.
        if (newEmail != oldEmail) {
            if (!newEmail.contains(QLatin1Char('@')))
                return error(req,
                             400,
                             QStringLiteral("validation_failed"),
                             QStringLiteral("Unable to validate email address: invalid format"));
            // verify writes the address later, so a taken one is refused here, before any mail is
            // sent.
            if (!m_db.exec(QStringLiteral("SELECT 1 FROM auth.users WHERE email = $1"), {newEmail}).rows.isEmpty())
                return error(req,
                             422,
                             QStringLiteral("email_exists"),
                             QStringLiteral("A user with this email address has already been registered"));
            const QString challenge = body.value(QStringLiteral("code_challenge")).toString();
            const QString method = body.value(QStringLiteral("code_challenge_method")).toString();
            if (challenge.isEmpty() != method.isEmpty() || (!challenge.isEmpty() && !validChallenge(challenge)))
                return error(req,
                             400,
                             QStringLiteral("validation_failed"),
                             QStringLiteral("PKCE flow requires code_challenge and code_challenge_method"));
            const QString redirectTo = redirectTarget(req);
            // Both addresses have to confirm, each through its own token. The challenge goes with
            // the new address alone, so a change has one flow row.
            const QString tokenNew = makeLinkToken(newEmail, userId, challenge, method, QStringLiteral("email_change"));
            QString tokenCurrent = makeLinkToken(oldEmail, userId, {}, {}, {});
            // The second token was made without a challenge and has no prefix. It gets one here so
            // that verify answers both links in the PKCE way; whichever is opened last finds the
            // single flow row by user and method.
            if (tokenNew.startsWith(QStringLiteral("pkce_")))
                tokenCurrent.prepend(QStringLiteral("pkce_"));
            // The address itself stays as it is. The new one waits in email_change, and status 0
            // means that neither side has confirmed.
            m_db.exec(
                QStringLiteral(
                    "UPDATE auth.users SET email_change = $2, email_change_token_new = $3, email_change_token_current "
                    "= $4, "
                    "email_change_confirm_status = 0, email_change_sent_at = now(), updated_at = now() WHERE id = $1"),
                {userId, newEmail, tokenNew, tokenCurrent});
            sendMail(oldEmail,
                     QStringLiteral("Confirm Email Change"),
                     QStringLiteral("Follow this link to confirm the update of your email from %1 to %2:")
                         .arg(oldEmail, newEmail),
                     verifyLink(tokenCurrent, QStringLiteral("email_change"), redirectTo));
            sendMail(newEmail,
                     QStringLiteral("Confirm Email Change"),
                     QStringLiteral("Follow this link to confirm the update of your email from %1 to %2:")
                         .arg(oldEmail, newEmail),
                     verifyLink(tokenNew, QStringLiteral("email_change"), redirectTo));
        }
    }
    return jsonResponse(200, userJson(userId));
}

HttpResponse AuthService::logout(const AuthCaller &caller, const HttpRequest &req)
{
    // Without a scope all sessions of the user end.
    const QString scope = queryValue(req, QStringLiteral("scope")).isEmpty() ? QStringLiteral("global")
                                                                             : queryValue(req, QStringLiteral("scope"));
    if (scope != QStringLiteral("global") && scope != QStringLiteral("local") && scope != QStringLiteral("others"))
        return error(req,
                     400,
                     QStringLiteral("validation_failed"),
                     QStringLiteral("Unsupported logout scope \"%1\"").arg(scope));
    if (auto failure = requireUser(caller, req))
        return *failure;
    const QString userId = caller.context.claims.value(QStringLiteral("sub")).toString();
    const QString sessionId = caller.context.claims.value(QStringLiteral("session_id")).toString();
    // Removing the session row is what signs out: requireUser then refuses its access tokens, and
    // refreshGrant can no longer continue it. "others" spares the session of the caller, "local"
    // ends just that one.
    if (scope == QStringLiteral("global"))
        m_db.exec(QStringLiteral("DELETE FROM auth.sessions WHERE user_id = $1"), {userId});
    else if (scope == QStringLiteral("local"))
        m_db.exec(QStringLiteral("DELETE FROM auth.sessions WHERE id = $1"), {sessionId});
    else
        m_db.exec(QStringLiteral("DELETE FROM auth.sessions WHERE user_id = $1 AND id <> $2::uuid"),
                  {userId, sessionId});
    return HttpResponse{204, {}, {}};
}

HttpResponse AuthService::recover(const HttpRequest &req)
{
    const QJsonObject body = parseBody(req);
    const QString email = body.value(QStringLiteral("email")).toString().trimmed().toLower();
    if (email.isEmpty())
        return error(
            req, 400, QStringLiteral("validation_failed"), QStringLiteral("Password recovery requires an email"));
    const QString challenge = body.value(QStringLiteral("code_challenge")).toString();
    const QString method = body.value(QStringLiteral("code_challenge_method")).toString();
    if (challenge.isEmpty() != method.isEmpty() || (!challenge.isEmpty() && !validChallenge(challenge)))
        return error(req,
                     400,
                     QStringLiteral("validation_failed"),
                     QStringLiteral("PKCE flow requires code_challenge and code_challenge_method"));
    const PgResult found = m_db.exec(QStringLiteral("SELECT id FROM auth.users WHERE email = $1"), {email});
    // An unknown address gets the same empty 200 as a known one; it merely causes no token and no
    // mail.
    if (!found.rows.isEmpty()) {
        const QString userId = found.value(0, 0).value_or(QString());
        const QString token = makeLinkToken(email, userId, challenge, method, QStringLiteral("recovery"));
        // Replaces an earlier recovery token, so the newest link counts. recovery_sent_at starts
        // the lifetime that verify checks.
        m_db.exec(QStringLiteral("UPDATE auth.users SET recovery_token = $2, recovery_sent_at = now() WHERE id = $1"),
                  {userId, token});
        sendMail(email,
                 QStringLiteral("Reset Your Password"),
                 QStringLiteral("Follow this link to reset the password for your user:"),
                 verifyLink(token, QStringLiteral("recovery"), redirectTarget(req)));
    }
    return jsonResponse(200, {});
}

// Opened from a mailed link in a browser, so every outcome, errors included, is a redirect to the
// checked target. The type selects which token column is searched, and the token is used up in the
// same step.
HttpResponse AuthService::verify(const HttpRequest &req)
{
    const QString token = queryValue(req, QStringLiteral("token"));
    const QString type = queryValue(req, QStringLiteral("type"));
    const QString redirectTo = redirectTarget(req);
    const bool pkce = token.startsWith(QStringLiteral("pkce_"));

    // The parameters always go into the fragment. For a PKCE link they are put into the query as
    // well, where the flow's code would otherwise arrive.
    const auto fail = [&](const QString &oauthError, const QString &code, const QString &description) {
        const QString params = encodePairs({{QStringLiteral("error"), oauthError},
                                            {QStringLiteral("error_code"), code},
                                            {QStringLiteral("error_description"), description}});
        const QString base = pkce ? withQuery(redirectTo, params) : stripFragment(redirectTo);
        return redirect(base + QLatin1Char('#') + params + QStringLiteral("&sb="));
    };
    // Unknown, used and expired links cannot be told apart by the answer.
    const auto expired = [&] {
        return fail(QStringLiteral("access_denied"),
                    QStringLiteral("otp_expired"),
                    QStringLiteral("Email link is invalid or has expired"));
    };
    if (token.isEmpty())
        return expired();

    const QVariant lifetime = m_options.linkLifetime;
    QString userId;
    QString amr = QStringLiteral("otp");
    QString flowMethod;
    if (type == QStringLiteral("signup") || type == QStringLiteral("invite") || type == QStringLiteral("magiclink")) {
        // Checking and using up the token is one statement, so a link opened twice succeeds once:
        // the second time the token is already NULL and no row matches. coalesce keeps the first
        // confirmation time.
        const PgResult found =
            m_db.exec(QStringLiteral("UPDATE auth.users SET email_confirmed_at = coalesce(email_confirmed_at, now()), "
                                     "confirmation_token = NULL, "
                                     "updated_at = now() WHERE confirmation_token = $1 AND confirmation_sent_at > "
                                     "now() - make_interval(secs => $2::int) RETURNING id"),
                      {token, lifetime});
        if (found.rows.isEmpty())
            return expired();
        userId = found.value(0, 0).value_or(QString());
        m_db.exec(QStringLiteral("UPDATE auth.identities SET identity_data = identity_data || "
                                 "'{\"email_verified\":true}' WHERE user_id = $1"),
                  {userId});
        // Must be the same text that signup gave to makeLinkToken, or the flow row is not found
        // below.
        flowMethod = QStringLiteral("email/signup");
    } else if (type == QStringLiteral("recovery")) {
        // Opening a recovery link proves access to the mailbox, so it also confirms an address
        // that was not confirmed yet.
        const PgResult found =
            m_db.exec(QStringLiteral("UPDATE auth.users SET email_confirmed_at = coalesce(email_confirmed_at, now()), "
                                     "recovery_token = NULL, "
                                     "updated_at = now() WHERE recovery_token = $1 AND recovery_sent_at > now() - "
                                     "make_interval(secs => $2::int) RETURNING id"),
                      {token, lifetime});
        if (found.rows.isEmpty())
            return expired();
        userId = found.value(0, 0).value_or(QString());
        amr = QStringLiteral("recovery");
        flowMethod = QStringLiteral("recovery");
    } else if (type == QStringLiteral("email_change")) {
        // Either token may arrive first. Column 1 tells whether it is the one sent to the old
        // address, and column 3 whether the other side has confirmed already.
        const PgResult found = m_db.exec(
            QStringLiteral("SELECT id, email_change_token_current = $1, email_change_token_new = $1, "
                           "email_change_confirm_status, email_change "
                           "FROM auth.users WHERE (email_change_token_current = $1 OR email_change_token_new = $1) "
                           "AND email_change_sent_at > now() - make_interval(secs => $2::int)"),
            {token, lifetime});
        if (found.rows.isEmpty())
            return expired();
        userId = found.value(0, 0).value_or(QString());
        const bool isCurrent = found.value(0, 1) == QStringLiteral("t");
        // First of the two confirmations. Only the used token is cleared, so opening the same link
        // again cannot stand in for the second one. The user is told to open the other link and
        // gets no session yet. The column name put into the statement is one of two fixed texts,
        // not input.
        if (found.value(0, 3) == QStringLiteral("0")) {
            m_db.exec(QStringLiteral("UPDATE auth.users SET email_change_confirm_status = 1, %1 = NULL WHERE id = $1")
                          .arg(isCurrent ? QStringLiteral("email_change_token_current")
                                         : QStringLiteral("email_change_token_new")),
                      {userId});
            const QString message =
                QStringLiteral("Confirmation link accepted. Please proceed to confirm link sent to the other email");
            const QString params = encodePairs({{QStringLiteral("message"), message}});
            const QString base = pkce ? withQuery(redirectTo, params) : stripFragment(redirectTo);
            return redirect(base + QLatin1Char('#') + params + QStringLiteral("&sb="));
        }
        const QString newEmail = found.value(0, 4).value_or(QString());
        // Second confirmation: the waiting address becomes the user's address and all traces of
        // the change are cleared. The identity keeps its own copy of the address, which is updated
        // next.
        m_db.exec(
            QStringLiteral(
                "UPDATE auth.users SET email = $2, email_change = NULL, email_change_token_new = NULL, "
                "email_change_token_current = NULL, email_change_confirm_status = 0, updated_at = now() WHERE id = $1"),
            {userId, newEmail});
        m_db.exec(QStringLiteral("UPDATE auth.identities SET identity_data = identity_data || "
                                 "jsonb_build_object('email', $2::text) WHERE user_id = $1"),
                  {userId, newEmail});
        amr = QStringLiteral("email_change");
        flowMethod = QStringLiteral("email_change");
    } else {
        return fail(QStringLiteral("invalid_request"),
                    QStringLiteral("validation_failed"),
                    QStringLiteral("Verify requires a verification type"));
    }

    if (pkce) {
        // Takes the newest flow of this kind, since a user may have asked several times. The token
        // is already used up here, so the code in this redirect is what the client needs to go on.
        const PgResult flow = m_db.exec(
            QStringLiteral("UPDATE auth.flow_state SET auth_code_issued_at = now(), updated_at = now() WHERE id = "
                           "(SELECT id FROM auth.flow_state WHERE user_id = $1 AND authentication_method = $2 ORDER BY "
                           "created_at DESC LIMIT 1) "
                           "RETURNING auth_code"),
            {userId, flowMethod});
        if (flow.rows.isEmpty())
            return fail(QStringLiteral("invalid_request"),
                        QStringLiteral("flow_state_not_found"),
                        QStringLiteral("invalid flow state, no valid flow state found"));
        // The code goes into the query, where an app or a server can read it; it is worth nothing
        // without the verifier.
        return redirect(
            withQuery(redirectTo, encodePairs({{QStringLiteral("code"), flow.value(0, 0).value_or(QString())}})));
    }
    // Without PKCE the link itself signs in. The tokens go into the fragment, which browsers do
    // not send to the server.
    const QJsonObject session = issueSession(userId, amr);
    const QString fragment = encodePairs({
        {QStringLiteral("access_token"), session.value(QStringLiteral("access_token")).toString()},
        {QStringLiteral("expires_at"), QString::number(session.value(QStringLiteral("expires_at")).toInteger())},
        {QStringLiteral("expires_in"), QString::number(session.value(QStringLiteral("expires_in")).toInteger())},
        {QStringLiteral("refresh_token"), session.value(QStringLiteral("refresh_token")).toString()},
        {QStringLiteral("sb"), QString()},
        {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("type"), type},
    });
    return redirect(stripFragment(redirectTo) + QLatin1Char('#') + fragment);
}

} // namespace velmar::localbackend
