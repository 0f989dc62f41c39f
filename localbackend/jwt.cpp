/*
 * Builds and checks HS256 tokens of the form header.payload.signature. Both directions compute the
 * HMAC over the encoded first two parts, so verifyJwt needs the same secret that signJwt used. It
 * reports the outcome in JwtCheck, where only the presence of claims means success.
 */
#include "localbackend/jwt.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>

namespace velmar::localbackend
{

namespace
{

bool signaturesEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // Differences are collected with OR and the loop has no early exit, so its duration does not
    // tell where the first mismatch is.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

} // namespace

QByteArray base64Url(const QByteArray &data)
{
    // Without padding a 32-byte signature takes 43 characters instead of 44.
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray signJwt(const QJsonObject &claims, const QByteArray &secret)
{
    const QByteArray header = base64Url(QByteArrayLiteral(R"({"alg":"HS256","typ":"JWT"})"));
    const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray signingInput = header + '.' + payload;
    const QByteArray signature = QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256);
    return signingInput + '.' + base64Url(signature);
}

JwtCheck verifyJwt(const QByteArray &token, const QByteArray &secret, qint64 nowSeconds)
{
    // The failure starts as Malformed and keeps that value even on success, so callers must test
    // claims first.
    JwtCheck check;
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return check;
    const auto decode = [](const QByteArray &part) {
        return QByteArray::fromBase64Encoding(part,
                                              QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    };
    const auto header = decode(parts[0]);
    const auto payload = decode(parts[1]);
    const auto signature = decode(parts[2]);
    if (!header || !payload || !signature)
        return check;
    const QJsonObject headerObject = QJsonDocument::fromJson(*header).object();
    if (headerObject.value(QStringLiteral("alg")).toString() != QStringLiteral("HS256"))
        return check;
    const QJsonDocument claims = QJsonDocument::fromJson(*payload);
    if (!claims.isObject())
        return check;
    // Uses the encoded parts as received; re-serialized JSON could differ in bytes and break the
    // signature.
    const QByteArray expected =
        QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], secret, QCryptographicHash::Sha256);
    if (!signaturesEqual(expected, *signature)) {
        check.failure = JwtFailure::BadSignature;
        return check;
    }
    const QJsonValue exp = claims.object().value(QStringLiteral("exp"));
    // The limit is exclusive: with exp 1000 the token is valid at 999 and expired at 1000.
    if (exp.isDouble() && static_cast<qint64>(exp.toDouble()) <= nowSeconds) {
        check.failure = JwtFailure::Expired;
        return check;
    }
    check.claims = claims.object();
    return check;
}

} // namespace velmar::localbackend
