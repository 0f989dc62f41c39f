#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmar::localbackend
{

// HS256 JSON Web Tokens signed with the stand-in's secret.
QByteArray signJwt(const QJsonObject &claims, const QByteArray &secret);

enum class JwtFailure { Malformed, BadSignature, Expired };

struct JwtCheck {
    std::optional<QJsonObject> claims; // set when the token is valid
    JwtFailure failure = JwtFailure::Malformed;
};

// Verifies the signature (constant-time compare) and `exp` against nowSeconds.
JwtCheck verifyJwt(const QByteArray &token, const QByteArray &secret, qint64 nowSeconds);

QByteArray base64Url(const QByteArray &data);

} // namespace velmar::localbackend
