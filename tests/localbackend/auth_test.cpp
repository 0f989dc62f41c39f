/*
 * Speaks plain HTTP to the local backend and checks its sign-in service, its API key gateway and
 * the log table by status codes, JSON bodies, redirects and token claims. Small helpers build the
 * headers and bodies and pick the error code or token out of a reply. Most tests share one running
 * backend, so each makes its own unique addresses and filters the common mail outbox by them. The
 * confirmation test starts a second backend with other options and has to address that one
 * directly. Mail links are followed by hand: the test requests the link and reads the location
 * header of the redirect.
 */
#include "backend_fixture.h"
#include "localbackend/jwt.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

using velmar::test::BackendReply;
using velmar::test::LocalBackend;

namespace
{

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Builds the headers for the shared backend. The publishable key is always sent, and an
// Authorization header is added only for a non-empty bearer, so calling it without an argument
// gives an anonymous request.
Headers withKey(const QByteArray &bearer = {})
{
    Headers headers{{"apikey", LocalBackend::instance().publishableKey()}, {"Content-Type", "application/json"}};
    if (!bearer.isEmpty())
        headers.append({"Authorization", "Bearer " + bearer});
    return headers;
}

QByteArray toJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Accounts stay in the shared backend from one test to the next, so each address gets twelve
// random hex digits after the tag. The tag makes it recognisable in a failure message.
QString uniqueAuthEmail(const char *tag)
{
    return QStringLiteral("%1-%2@example.org")
        .arg(QLatin1String(tag), QUuid::createUuid().toString(QUuid::Id128).left(12));
}

// Goes to the shared instance with that instance's key, so it cannot be used for a backend a test
// starts itself.
BackendReply post(const QString &path, const QJsonObject &body, const QByteArray &bearer = {})
{
    return LocalBackend::instance().request("POST", path, withKey(bearer), toJson(body));
}

// A status other than 200 is recorded but does not stop the caller, which then works with whatever
// body came back. With confirmation off that body is a session with an access token.
QJsonObject signUp(const QString &email, const QString &password)
{
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    const BackendReply reply = post(QStringLiteral("/auth/v1/signup"), body);
    EXPECT_EQ(reply.status, 200) << reply.body.constData();
    return reply.json().object();
}

// Errors come in two shapes: one names the reason in "error_code", the other puts it straight into
// "code". The first is preferred when present, and a body with neither gives an empty string.
QString errorCode(const BackendReply &reply)
{
    const QJsonObject object = reply.json().object();
    return object.contains(QStringLiteral("error_code")) ? object.value(QStringLiteral("error_code")).toString()
                                                         : object.value(QStringLiteral("code")).toString();
}

// Gives an empty array when the object has no access token, which the callers can test for.
QByteArray accessToken(const QJsonObject &session)
{
    return session.value(QStringLiteral("access_token")).toString().toUtf8();
}

// Decodes the middle one of the three dot-separated JWT parts, which is base64url text. The
// signature is not checked here. A token without a second part yields an empty object, so
// comparisons fail instead of crashing.
QJsonObject claimsOf(const QByteArray &jwt)
{
    return QJsonDocument::fromJson(QByteArray::fromBase64(jwt.split('.').value(1), QByteArray::Base64UrlEncoding))
        .object();
}

} // namespace

// Walks one account through the whole life of a session. The order matters: the reuse of an old
// refresh token kills the first session, so logout needs a second sign-in.
TEST(LocalBackendAuthTest, SignUpSignInRefreshUserAndLogout)
{
    const QString email = uniqueAuthEmail("flow");
    const QJsonObject signedUp = signUp(email, QStringLiteral("sail-away-1"));
    ASSERT_FALSE(accessToken(signedUp).isEmpty()) << "confirmation is off by default, so sign-up returns a session";

    const BackendReply signIn =
        post(QStringLiteral("/auth/v1/token?grant_type=password"),
             {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("sail-away-1")}});
    ASSERT_EQ(signIn.status, 200) << signIn.body.constData();
    const QJsonObject session = signIn.json().object();
    EXPECT_EQ(session.value(QStringLiteral("token_type")).toString(), QStringLiteral("bearer"));
    EXPECT_EQ(session.value(QStringLiteral("expires_in")).toInt(), 3600);
    const QJsonObject claims = claimsOf(accessToken(session));
    const QString userId = session.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();
    // The token and the user object in the same reply must name the same account.
    EXPECT_EQ(claims.value(QStringLiteral("sub")).toString(), userId);
    EXPECT_EQ(claims.value(QStringLiteral("role")).toString(), QStringLiteral("authenticated"));
    EXPECT_EQ(claims.value(QStringLiteral("aud")).toString(), QStringLiteral("authenticated"));
    EXPECT_EQ(claims.value(QStringLiteral("email")).toString(), email);
    EXPECT_EQ(claims.value(QStringLiteral("aal")).toString(), QStringLiteral("aal1"));
    // The lifetime written into the token has to agree with the expires_in value of the reply,
    // 3600 seconds.
    EXPECT_EQ(claims.value(QStringLiteral("exp")).toInteger() - claims.value(QStringLiteral("iat")).toInteger(), 3600);
    EXPECT_FALSE(claims.value(QStringLiteral("session_id")).toString().isEmpty());
    EXPECT_EQ(
        claims.value(QStringLiteral("amr")).toArray().first().toObject().value(QStringLiteral("method")).toString(),
        QStringLiteral("password"));

    // Rotation: each refresh hands out a new token; the token before the previous one kills the session.
    const QString rt1 = session.value(QStringLiteral("refresh_token")).toString();
    const BackendReply refresh1 =
        post(QStringLiteral("/auth/v1/token?grant_type=refresh_token"), {{QStringLiteral("refresh_token"), rt1}});
    ASSERT_EQ(refresh1.status, 200) << refresh1.body.constData();
    const QString rt2 = refresh1.json()[QStringLiteral("refresh_token")].toString();
    EXPECT_NE(rt2, rt1);
    // Two refreshes are needed before the reuse check. After the first, rt1 is just the
    // predecessor of the current token; after the second it lies two generations back.
    const BackendReply refresh2 =
        post(QStringLiteral("/auth/v1/token?grant_type=refresh_token"), {{QStringLiteral("refresh_token"), rt2}});
    ASSERT_EQ(refresh2.status, 200) << refresh2.body.constData();
    const QByteArray latestToken = refresh2.json()[QStringLiteral("access_token")].toString().toUtf8();

    // This access token works now and is refused after the reuse below. It has not expired in
    // between, so the difference can come only from the session being revoked.
    const BackendReply me =
        LocalBackend::instance().request("GET", QStringLiteral("/auth/v1/user"), withKey(latestToken));
    ASSERT_EQ(me.status, 200) << me.body.constData();
    EXPECT_EQ(me.json()[QStringLiteral("id")].toString(), userId);
    EXPECT_EQ(me.json()[QStringLiteral("email")].toString(), email);

    const BackendReply reused =
        post(QStringLiteral("/auth/v1/token?grant_type=refresh_token"), {{QStringLiteral("refresh_token"), rt1}});
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(errorCode(reused), QStringLiteral("refresh_token_already_used"));
    const BackendReply afterReuse =
        LocalBackend::instance().request("GET", QStringLiteral("/auth/v1/user"), withKey(latestToken));
    EXPECT_EQ(afterReuse.status, 403) << "reusing an old refresh token revokes the session";

    // A fresh session, then logout ends it.
    const BackendReply again =
        post(QStringLiteral("/auth/v1/token?grant_type=password"),
             {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("sail-away-1")}});
    ASSERT_EQ(again.status, 200);
    const QByteArray token = accessToken(again.json().object());
    const BackendReply logout =
        LocalBackend::instance().request("POST", QStringLiteral("/auth/v1/logout"), withKey(token));
    EXPECT_EQ(logout.status, 204);
    // The token is still correctly signed and within its lifetime, so the 403 shows that the
    // backend looks up the session and does not rely on the token alone.
    EXPECT_EQ(LocalBackend::instance().request("GET", QStringLiteral("/auth/v1/user"), withKey(token)).status, 403);
    // This refresh token has never been used, so it is refused because its session has ended and
    // not because of rotation.
    const BackendReply staleRefresh =
        post(QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
             {{QStringLiteral("refresh_token"), again.json()[QStringLiteral("refresh_token")].toString()}});
    EXPECT_EQ(staleRefresh.status, 400);
}

// Collects refusals of the sign-in service in a table of request, status and error code, then
// repeats one of them with the version header to see the other error shape.
TEST(LocalBackendAuthTest, RefusedRequests)
{
    const QString email = uniqueAuthEmail("refused");
    // The wrong password and the duplicate sign-up below both need this account to exist.
    signUp(email, QStringLiteral("right-pass"));
    auto &backend = LocalBackend::instance();

    struct Case {
        const char *name;
        BackendReply reply;
        int status;
        QString code;
    };

    const QJsonObject wrongPassword{{QStringLiteral("email"), email},
                                    {QStringLiteral("password"), QStringLiteral("wrong-pass")}};
    // An unknown address must get the same status and code as a wrong password, so the answer does
    // not tell whether an account exists.
    const QJsonObject unknownUser{{QStringLiteral("email"), uniqueAuthEmail("nobody")},
                                  {QStringLiteral("password"), QStringLiteral("x-pass")}};
    const QJsonObject duplicate{{QStringLiteral("email"), email},
                                {QStringLiteral("password"), QStringLiteral("other-pass")}};
    const QJsonObject weak{{QStringLiteral("email"), uniqueAuthEmail("weak")},
                           {QStringLiteral("password"), QStringLiteral("123")}};
    const QJsonObject unknownToken{{QStringLiteral("refresh_token"), QStringLiteral("nope")}};
    // The code is a well-formed UUID and the verifier has 50 characters, within the 43 to 128 that
    // PKCE permits. What remains to be refused is that no such code was issued.
    const QJsonObject badCode{{QStringLiteral("auth_code"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                              {QStringLiteral("code_verifier"), QString(50, QLatin1Char('a'))}};
    // The requests are sent while this array is being built, from top to bottom, and the loop
    // afterwards just compares the stored replies.
    const Case cases[] = {
        {"wrong password",
         post(QStringLiteral("/auth/v1/token?grant_type=password"), wrongPassword),
         400,
         QStringLiteral("invalid_credentials")},
        {"unknown user",
         post(QStringLiteral("/auth/v1/token?grant_type=password"), unknownUser),
         400,
         QStringLiteral("invalid_credentials")},
        {"duplicate sign-up",
         post(QStringLiteral("/auth/v1/signup"), duplicate),
         422,
         QStringLiteral("user_already_exists")},
        {"weak password", post(QStringLiteral("/auth/v1/signup"), weak), 422, QStringLiteral("weak_password")},
        {"unknown refresh token",
         post(QStringLiteral("/auth/v1/token?grant_type=refresh_token"), unknownToken),
         400,
         QStringLiteral("refresh_token_not_found")},
        {"unknown auth code",
         post(QStringLiteral("/auth/v1/token?grant_type=pkce"), badCode),
         404,
         QStringLiteral("flow_state_not_found")},
        {"user without token",
         backend.request("GET", QStringLiteral("/auth/v1/user"), withKey()),
         401,
         QStringLiteral("no_authorization")},
        {"user with garbage token",
         backend.request("GET", QStringLiteral("/auth/v1/user"), withKey("a.b.c")),
         403,
         QStringLiteral("bad_jwt")},
    };
    for (const Case &c : cases) {
        // The status check prints the body, since a wrong status is usually explained there. A
        // failed row does not keep the next ones from being checked.
        EXPECT_EQ(c.reply.status, c.status) << c.name << ": " << c.reply.body.constData();
        EXPECT_EQ(errorCode(c.reply), c.code) << c.name;
    }

    // With the API version header the error takes the newer shape.
    Headers versioned = withKey();
    versioned.append(qMakePair(QByteArray("X-Supabase-Api-Version"), QByteArray("2024-01-01")));
    const BackendReply modern =
        backend.request("POST", QStringLiteral("/auth/v1/token?grant_type=password"), versioned, toJson(wrongPassword));
    // The whole object is compared, so a leftover "error_code" or any other extra field would fail
    // the test.
    EXPECT_EQ(modern.json().object(),
              (QJsonObject{{QStringLiteral("code"), QStringLiteral("invalid_credentials")},
                           {QStringLiteral("message"), QStringLiteral("Invalid login credentials")}}));
}

// Sends tokens and keys that are each wrong in one way and checks which layer answers. The same
// bad token gets 401 from the REST path and 403 from the user endpoint.
TEST(LocalBackendAuthTest, ApiKeysAndTokensAtTheGateway)
{
    auto &backend = LocalBackend::instance();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Issued two hours ago and expired one hour ago. It is signed with the backend's real secret,
    // so expiry is the reason left for refusing it.
    QJsonObject claims{{QStringLiteral("sub"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {QStringLiteral("role"), QStringLiteral("authenticated")},
                       {QStringLiteral("iat"), now - 7200},
                       {QStringLiteral("exp"), now - 3600}};
    const QByteArray expired = velmar::localbackend::signJwt(claims, backend.jwtSecret());
    // Now the expiry lies an hour ahead and the signing secret is a different one, so the
    // signature is what must be refused.
    claims.insert(QStringLiteral("exp"), now + 3600);
    const QByteArray forged = velmar::localbackend::signJwt(claims, "not-the-secret-of-this-backend-at-all");

    const BackendReply noKey = backend.request("GET", QStringLiteral("/rest/v1/logDataApp"));
    // A request without a key and one with an unknown key both give 401, so the message text is
    // what tells the two cases apart.
    EXPECT_EQ(noKey.status, 401);
    EXPECT_EQ(noKey.json()[QStringLiteral("message")].toString(), QStringLiteral("No API key found in request"));
    const BackendReply badKey =
        backend.request("GET", QStringLiteral("/auth/v1/user"), {{"apikey", "sb_publishable_wrong"}});
    EXPECT_EQ(badKey.status, 401);
    EXPECT_EQ(badKey.json()[QStringLiteral("message")].toString(), QStringLiteral("Invalid API key"));

    const BackendReply expiredRest = backend.request("GET", QStringLiteral("/rest/v1/logDataApp"), withKey(expired));
    EXPECT_EQ(expiredRest.status, 401);
    EXPECT_EQ(expiredRest.json()[QStringLiteral("code")].toString(), QStringLiteral("PGRST303"));
    const BackendReply forgedRest = backend.request("GET", QStringLiteral("/rest/v1/logDataApp"), withKey(forged));
    EXPECT_EQ(forgedRest.status, 401);
    EXPECT_EQ(backend.request("GET", QStringLiteral("/auth/v1/user"), withKey(expired)).status, 403);
    EXPECT_EQ(backend.request("GET", QStringLiteral("/auth/v1/user"), withKey(forged)).status, 403);

    // The outbox is for the secret key only.
    EXPECT_EQ(backend.request("GET", QStringLiteral("/__local/outbox"), withKey()).status, 401);
    const BackendReply outbox =
        backend.request("GET", QStringLiteral("/__local/outbox"), {{"apikey", backend.secretKey()}});
    EXPECT_EQ(outbox.status, 200);
    EXPECT_TRUE(outbox.json().isArray());

    // An oversized body is refused before it is read.
    Headers big = withKey();
    // The header announces nine million bytes but no such body is passed along. A backend that
    // waited for the body could not answer 413 here.
    big.append(qMakePair(QByteArray("Content-Length"), QByteArray("9000000")));
    EXPECT_EQ(backend.request("POST", QStringLiteral("/rest/v1/logDataApp"), big).status, 413);
}

// Follows a password recovery from the mail to the new password. The code from the link is tried
// with a wrong verifier, then the right one, then once more, and at the end the used link is
// opened again.
TEST(LocalBackendAuthTest, RecoveryWithPkceRefusesAWrongVerifier)
{
    auto &backend = LocalBackend::instance();
    const QString email = uniqueAuthEmail("pkce");
    signUp(email, QStringLiteral("first-pass"));
    // Two UUIDs of 32 hex digits each give 64 characters, which fits the PKCE length limits. The
    // digits are lower case, and the wrong verifier below is made from that.
    const QByteArray verifier =
        QUuid::createUuid().toByteArray(QUuid::Id128) + QUuid::createUuid().toByteArray(QUuid::Id128);
    // The S256 challenge is the SHA-256 of the verifier as base64url without padding: 32 bytes
    // become 43 characters. Ordinary base64 or a trailing "=" would not match what the backend
    // computes.
    const QString challenge =
        QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // The redirect target is itself a URL inside a query value, so it is percent-encoded before it
    // is appended.
    const BackendReply recover =
        post(QStringLiteral("/auth/v1/recover?redirect_to=")
                 + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("http://localhost:3000/reset"))),
             {{QStringLiteral("email"), email},
              {QStringLiteral("code_challenge"), challenge},
              {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}});
    ASSERT_EQ(recover.status, 200) << recover.body.constData();

    QString link;
    const QJsonArray mails =
        backend.request("GET", QStringLiteral("/__local/outbox"), {{"apikey", backend.secretKey()}}).json().array();
    // The outbox also holds mails of other tests on the shared backend. If several went to this
    // address, the last one in the list is used.
    for (const QJsonValue &mail : mails) {
        if (mail[QStringLiteral("to")].toString() == email)
            link = mail[QStringLiteral("links")].toArray().first().toString();
    }
    ASSERT_FALSE(link.isEmpty());
    const QUrl url(link);
    ASSERT_TRUE(QUrlQuery(url).queryItemValue(QStringLiteral("token")).startsWith(QStringLiteral("pkce_")));

    // Only the path and query are taken from the link, as the request helper adds the backend's
    // address itself. FullyEncoded keeps the nested redirect URL escaped, so its own special
    // characters do not break up the outer query.
    const BackendReply verify = backend.request("GET", url.path() + QLatin1Char('?') + url.query(QUrl::FullyEncoded));
    ASSERT_EQ(verify.status, 303);
    const QUrl location(QString::fromUtf8(verify.header("location")));
    EXPECT_EQ(location.path(), QStringLiteral("/reset"));
    const QString code = QUrlQuery(location).queryItemValue(QStringLiteral("code"));
    ASSERT_FALSE(code.isEmpty()) << verify.header("location").constData();

    // Upper-casing keeps the length and changes the hex letters, so the verifier is well formed
    // but hashes to something else. The correct exchange that follows uses the same code, so a
    // failed attempt must not use it up.
    const BackendReply wrong =
        post(QStringLiteral("/auth/v1/token?grant_type=pkce"),
             {{QStringLiteral("auth_code"), code}, {QStringLiteral("code_verifier"), QString(verifier).toUpper()}});
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(errorCode(wrong), QStringLiteral("bad_code_verifier"));
    const BackendReply right =
        post(QStringLiteral("/auth/v1/token?grant_type=pkce"),
             {{QStringLiteral("auth_code"), code}, {QStringLiteral("code_verifier"), QString::fromLatin1(verifier)}});
    ASSERT_EQ(right.status, 200) << right.body.constData();
    // The session records how it was obtained: "recovery" here, where a password sign-in gives
    // "password".
    EXPECT_EQ(claimsOf(accessToken(right.json().object()))[QStringLiteral("amr")]
                  .toArray()
                  .first()[QStringLiteral("method")]
                  .toString(),
              QStringLiteral("recovery"));
    EXPECT_EQ(
        post(QStringLiteral("/auth/v1/token?grant_type=pkce"),
             {{QStringLiteral("auth_code"), code}, {QStringLiteral("code_verifier"), QString::fromLatin1(verifier)}})
            .status,
        404)
        << "an auth code is single use";

    // The recovered session may set a new password; the old one stops working.
    const BackendReply update = backend.request("PUT",
                                                QStringLiteral("/auth/v1/user"),
                                                withKey(accessToken(right.json().object())),
                                                toJson({{QStringLiteral("password"), QStringLiteral("second-pass")}}));
    EXPECT_EQ(update.status, 200) << update.body.constData();
    // Both passwords are tried, because a working new one alone would not show that the old one
    // was replaced.
    EXPECT_EQ(post(QStringLiteral("/auth/v1/token?grant_type=password"),
                   {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("first-pass")}})
                  .status,
              400);
    EXPECT_EQ(post(QStringLiteral("/auth/v1/token?grant_type=password"),
                   {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("second-pass")}})
                  .status,
              200);

    // A used link leads back with the error parameters, in the query too for PKCE links.
    const BackendReply usedAgain =
        backend.request("GET", url.path() + QLatin1Char('?') + url.query(QUrl::FullyEncoded));
    EXPECT_EQ(usedAgain.status, 303);
    const QUrl errorLocation(QString::fromUtf8(usedAgain.header("location")));
    // The error is looked for in both places: the query holds the error code and the fragment
    // holds "access_denied". A client may read either.
    EXPECT_EQ(QUrlQuery(errorLocation).queryItemValue(QStringLiteral("error_code")), QStringLiteral("otp_expired"));
    EXPECT_TRUE(errorLocation.fragment().contains(QStringLiteral("error=access_denied")));
}

// Changes an address in two confirmations, one sent to the old and one to the new mailbox, and
// reads the user after each to see when the change takes effect.
TEST(LocalBackendAuthTest, EmailChangeNeedsBothLinks)
{
    auto &backend = LocalBackend::instance();
    const QString oldEmail = uniqueAuthEmail("old");
    const QString newEmail = uniqueAuthEmail("new");
    const QByteArray token = accessToken(signUp(oldEmail, QStringLiteral("change-pass")));
    const BackendReply update = backend.request(
        "PUT", QStringLiteral("/auth/v1/user"), withKey(token), toJson({{QStringLiteral("email"), newEmail}}));
    ASSERT_EQ(update.status, 200) << update.body.constData();
    // The request alone changes nothing yet: the account keeps its old address and the wanted one
    // is held apart as "new_email".
    EXPECT_EQ(update.json()[QStringLiteral("email")].toString(), oldEmail);
    EXPECT_EQ(update.json()[QStringLiteral("new_email")].toString(), newEmail);

    QStringList links;
    const QJsonArray mails =
        backend.request("GET", QStringLiteral("/__local/outbox"), {{"apikey", backend.secretKey()}}).json().array();
    for (const QJsonValue &mail : mails) {
        const QString to = mail[QStringLiteral("to")].toString();
        // Links to either address are gathered in outbox order. Which one is opened first does not
        // matter to the test, but there must be exactly two.
        if (to == oldEmail || to == newEmail)
            links.append(mail[QStringLiteral("links")].toArray().first().toString());
    }
    ASSERT_EQ(links.size(), 2);
    const QUrl first(links[0]);
    const BackendReply half = backend.request("GET", first.path() + QLatin1Char('?') + first.query(QUrl::FullyEncoded));
    EXPECT_EQ(half.status, 303);
    // The message is form-encoded in the redirect, so its spaces arrive as plus signs.
    EXPECT_TRUE(half.header("location").contains("message=Confirmation+link+accepted"))
        << half.header("location").constData();
    // One accepted link must leave the old address in force.
    EXPECT_EQ(backend.request("GET", QStringLiteral("/auth/v1/user"), withKey(token))
                  .json()[QStringLiteral("email")]
                  .toString(),
              oldEmail);

    const QUrl second(links[1]);
    const BackendReply done =
        backend.request("GET", second.path() + QLatin1Char('?') + second.query(QUrl::FullyEncoded));
    EXPECT_EQ(done.status, 303);
    // The second link completes the change, and its redirect carries a new session.
    EXPECT_TRUE(done.header("location").contains("access_token=")) << done.header("location").constData();
    // The token from the original sign-up still works and now returns the new address, so the
    // reply comes from the stored user and not from the e-mail claim inside the token.
    EXPECT_EQ(backend.request("GET", QStringLiteral("/auth/v1/user"), withKey(token))
                  .json()[QStringLiteral("email")]
                  .toString(),
              newEmail);
}

// Writes a log row and then tries to read the table, first anonymously and then signed in. Both
// may insert and neither may read.
TEST(LocalBackendAuthTest, LogDataAppIsInsertOnly)
{
    auto &backend = LocalBackend::instance();
    const QByteArray row = toJson({{QStringLiteral("created_at"), QStringLiteral("2026-01-01T00:00:00Z")},
                                   {QStringLiteral("logData"), QStringLiteral("main - start")},
                                   {QStringLiteral("platform"), QStringLiteral("linux")}});
    Headers insert = withKey();
    // Asks for no row in the reply. Returning the inserted row would need the read right that this
    // table denies.
    insert.append(qMakePair(QByteArray("Prefer"), QByteArray("return=minimal")));
    const BackendReply created = backend.request("POST", QStringLiteral("/rest/v1/logDataApp"), insert, row);
    EXPECT_EQ(created.status, 201) << created.body.constData();

    const BackendReply read = backend.request("GET", QStringLiteral("/rest/v1/logDataApp?select=*"), withKey());
    // Either status is accepted for the anonymous read, so the firm check is the code: 42501 is
    // PostgreSQL's "insufficient privilege". The signed-in read further down must give 403.
    EXPECT_TRUE(read.status == 401 || read.status == 403) << read.status << " " << read.body.constData();
    EXPECT_EQ(read.json()[QStringLiteral("code")].toString(), QStringLiteral("42501"));

    const QByteArray token = accessToken(signUp(uniqueAuthEmail("log"), QStringLiteral("log-pass")));
    Headers signedIn = withKey(token);
    signedIn.append(qMakePair(QByteArray("Prefer"), QByteArray("return=minimal")));
    EXPECT_EQ(backend.request("POST", QStringLiteral("/rest/v1/logDataApp"), signedIn, row).status, 201);
    EXPECT_EQ(backend.request("GET", QStringLiteral("/rest/v1/logDataApp?select=*"), withKey(token)).status, 403);
}

// Covers sign-up with mail confirmation in both link styles, the choice of the redirect target,
// and a repeated sign-up.
TEST(LocalBackendAuthTest, ConfirmationMailsWhenSwitchedOn)
{
    LocalBackend backend(
        {QStringLiteral("--confirm-email"), QStringLiteral("--allow-redirect"), QStringLiteral("velmar://auth/*")});
    ASSERT_NO_THROW(backend.start());
    // Built by hand because withKey would send the shared backend's publishable key. For the same
    // reason the requests here go through the local backend object and not through post.
    const Headers headers{{"apikey", backend.publishableKey()}, {"Content-Type", "application/json"}};
    const QString redirect =
        QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("http://localhost:3000/welcome")));
    // Returns the link of the last listed mail to the address, or an empty URL if there is none.
    // Taking the last matters in the redirect loop below, where one address receives a mail on
    // each pass.
    const auto mailLinkTo = [&](const QString &email) {
        QString link;
        const QJsonArray mails =
            backend.request("GET", QStringLiteral("/__local/outbox"), {{"apikey", backend.secretKey()}}).json().array();
        for (const QJsonValue &mail : mails) {
            if (mail[QStringLiteral("to")].toString() == email)
                link = mail[QStringLiteral("links")].toArray().first().toString();
        }
        return QUrl(link);
    };
    // Requests the link from this backend and returns where the redirect points. The redirect
    // itself is not followed, so nothing has to listen at the target address.
    const auto open = [&](const QUrl &link) {
        return QUrl(
            QString::fromUtf8(backend.request("GET", link.path() + QLatin1Char('?') + link.query(QUrl::FullyEncoded))
                                  .header("location")));
    };

    // Implicit flow: no session at sign-up, sign-in refused until the link is opened, the link carries a session.
    const QString email = uniqueAuthEmail("confirm");
    const QJsonObject credentials{{QStringLiteral("email"), email},
                                  {QStringLiteral("password"), QStringLiteral("confirm-pass")}};
    const BackendReply signedUp = backend.request(
        "POST", QStringLiteral("/auth/v1/signup?redirect_to=") + redirect, headers, toJson(credentials));
    ASSERT_EQ(signedUp.status, 200) << signedUp.body.constData();
    EXPECT_FALSE(signedUp.json().object().contains(QStringLiteral("access_token")));
    EXPECT_TRUE(signedUp.json().object().contains(QStringLiteral("confirmation_sent_at")));
    // The credentials are the same ones that succeed with 200 after the link is opened, so the
    // missing confirmation is what blocks this attempt.
    const BackendReply early =
        backend.request("POST", QStringLiteral("/auth/v1/token?grant_type=password"), headers, toJson(credentials));
    EXPECT_EQ(errorCode(early), QStringLiteral("email_not_confirmed"));
    const QUrl confirmed = open(mailLinkTo(email));
    EXPECT_EQ(confirmed.path(), QStringLiteral("/welcome"));
    // The implicit flow puts the session behind the "#" of the address. That part has the form of
    // a query string, so QUrlQuery can split it.
    const QUrlQuery fragment(confirmed.fragment());
    EXPECT_FALSE(fragment.queryItemValue(QStringLiteral("access_token")).isEmpty())
        << confirmed.toString().toStdString();
    EXPECT_EQ(fragment.queryItemValue(QStringLiteral("type")), QStringLiteral("signup"));
    EXPECT_EQ(
        backend.request("POST", QStringLiteral("/auth/v1/token?grant_type=password"), headers, toJson(credentials))
            .status,
        200);

    // PKCE flow: the link leads back with a code that the verifier exchanges for a session.
    const QString pkceEmail = uniqueAuthEmail("confirm-pkce");
    // A constant verifier of 64 characters is long enough for PKCE. It need not be unique, because
    // it is checked against the challenge sent with this one sign-up.
    const QByteArray verifier = QByteArray(64, 'v');
    const QString challenge =
        QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const QJsonObject pkceBody{{QStringLiteral("email"), pkceEmail},
                               {QStringLiteral("password"), QStringLiteral("confirm-pass")},
                               {QStringLiteral("code_challenge"), challenge},
                               {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}};
    ASSERT_EQ(
        backend.request("POST", QStringLiteral("/auth/v1/signup?redirect_to=") + redirect, headers, toJson(pkceBody))
            .status,
        200);
    // Opening the link confirms the address and yields the code in one step. It sits in the query
    // here, not in the fragment as in the implicit flow above.
    const QString code = QUrlQuery(open(mailLinkTo(pkceEmail))).queryItemValue(QStringLiteral("code"));
    ASSERT_FALSE(code.isEmpty());
    const QJsonObject exchange{{QStringLiteral("auth_code"), code},
                               {QStringLiteral("code_verifier"), QString::fromLatin1(verifier)}};
    const BackendReply session =
        backend.request("POST", QStringLiteral("/auth/v1/token?grant_type=pkce"), headers, toJson(exchange));
    ASSERT_EQ(session.status, 200) << session.body.constData();
    EXPECT_EQ(session.json()[QStringLiteral("user")][QStringLiteral("email")].toString(), pkceEmail);
    EXPECT_FALSE(session.json()[QStringLiteral("user")][QStringLiteral("email_confirmed_at")].toString().isEmpty());

    // Redirect targets outside the site and the allow-list fall back to the site URL.
    const struct {
        QString requested;
        QString expected;
    } targets[] = {
        {QStringLiteral("http://localhost:3000/welcome"), QStringLiteral("http://localhost:3000/welcome")},
        {QStringLiteral("http://127.0.0.1:8123/cb"), QStringLiteral("http://127.0.0.1:8123/cb")},
        {QStringLiteral("velmar://auth/callback"), QStringLiteral("velmar://auth/callback")},
        {QStringLiteral("velmar://other/callback"), QStringLiteral("http://localhost:3000")},
        {QStringLiteral("https://elsewhere.example/steal"), QStringLiteral("http://localhost:3000")},
    };

    // Recovery is used because it mails a link for an existing account each time, and that link
    // shows which redirect target the backend settled on.
    for (const auto &target : targets) {
        const QString path = QStringLiteral("/auth/v1/recover?redirect_to=")
                             + QString::fromLatin1(QUrl::toPercentEncoding(target.requested));
        ASSERT_EQ(backend.request("POST", path, headers, toJson({{QStringLiteral("email"), email}})).status, 200);
        // The target is decoded fully before the comparison, since it stands percent-encoded
        // inside the link while the table holds plain addresses.
        EXPECT_EQ(QUrlQuery(mailLinkTo(email)).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
                  target.expected)
            << target.requested.toStdString();
    }

    // A second sign-up of a confirmed address returns a stand-in user without identities, and no mail.
    const BackendReply again = backend.request("POST", QStringLiteral("/auth/v1/signup"), headers, toJson(credentials));
    // The status is the same as for a new address, so the empty identities list is the visible
    // difference.
    EXPECT_EQ(again.status, 200);
    EXPECT_TRUE(again.json()[QStringLiteral("identities")].toArray().isEmpty());
    backend.stop();
}

// Sends three requests in one go over a raw socket, which leaves the connection and the timing of
// the writes in the test's hands, and counts the three replies.
TEST(LocalBackendAuthTest, KeepAliveServesPipelinedRequestsOnOneConnection)
{
    auto &backend = LocalBackend::instance();
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(QUrl(backend.baseUrl()).port()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    const QByteArray body = toJson(
        {{QStringLiteral("email"), uniqueAuthEmail("nobody")}, {QStringLiteral("password"), QStringLiteral("x-pass")}});
    // The Content-Length must match the body exactly. On a shared connection it is the only mark
    // of where this request ends and the next begins.
    const QByteArray signIn = "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\napikey: "
                              + backend.publishableKey() + "\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // Has no apikey header and no body, so it ends at the blank line and must be refused with 401
    // between two sign-ins that give 400.
    const QByteArray missingKey = "GET /rest/v1/logDataApp HTTP/1.1\r\nHost: x\r\n\r\n";
    // All three are written before any reply is read, so the backend has to keep the rest of its
    // input while it handles the first.
    socket.write(signIn + missingKey + signIn);
    QByteArray in;
    // Three status lines are not enough to stop, since the last body may still be on its way. The
    // closing brace of the JSON error marks its end. If nothing arrives for ten seconds the loop
    // gives up, and the counts below report what came in.
    while (in.count("HTTP/1.1 ") < 3 || !in.endsWith("}")) {
        if (!socket.waitForReadyRead(10000))
            break;
        in += socket.readAll();
    }
    EXPECT_EQ(in.count("HTTP/1.1 400 "), 2) << in.constData();
    EXPECT_EQ(in.count("HTTP/1.1 401 "), 1) << in.constData();
    // The connection must still be open after three refused requests, so an error reply alone does
    // not close it.
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
}
