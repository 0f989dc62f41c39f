#pragma once

#include "platform/async/errors.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace velmar
{

// A refusal or failure of the auth service. `status` is the HTTP status (0 when no answer arrived),
// `code` the service's error code ("invalid_credentials", "refresh_token_not_found", ...; may be empty).
// The text never carries a token, a code verifier or a password.
class AuthException : public AppError
{
public:
    AuthException(int status, QString code, QString message);

    [[nodiscard]] int status() const { return m_status; }

    [[nodiscard]] QString code() const { return m_code; }

    [[nodiscard]] QString message() const { return m_message; }

    [[nodiscard]] bool isNetworkFailure() const override
    {
        return m_status == 0 && m_code == QLatin1String("network_error");
    }

private:
    int m_status;
    QString m_code;
    QString m_message;
};

// A refusal or failure of the table and procedure service, in the shape the service reports it:
// `code` is a service code ("PGRST116") or an SQLSTATE ("23505", "42501", "P0001"); `status` the HTTP
// status, 0 when no answer arrived.
class PostgrestException : public AppError
{
public:
    PostgrestException(QString code, QString message, QString details, QString hint, int status);

    [[nodiscard]] QString code() const { return m_code; }

    [[nodiscard]] QString message() const { return m_message; }

    [[nodiscard]] QString details() const { return m_details; }

    [[nodiscard]] QString hint() const { return m_hint; }

    [[nodiscard]] int status() const { return m_status; }

    // No answer arrived (a refusal always carries a status).
    [[nodiscard]] bool isNetworkFailure() const override { return m_status == 0 && m_code.isEmpty(); }

private:
    QString m_code;
    QString m_message;
    QString m_details;
    QString m_hint;
    int m_status;
};

// A refusal or failure of the storage service. The service answers nearly every refusal with HTTP 400 and
// puts the real status as text in the body: `status` is the HTTP status (0 when no answer arrived or the
// request was refused before it was sent), `statusCode` that text ("404", "409", "403", "413", …), `code`
// the service's code ("NoSuchKey", "ResourceAlreadyExists", "AccessDenied", …) and `error` its short
// label. The text never carries a token.
class StorageException : public AppError
{
public:
    StorageException(int status, QString statusCode, QString code, QString error, QString message);

    [[nodiscard]] int status() const { return m_status; }

    [[nodiscard]] QString statusCode() const { return m_statusCode; }

    [[nodiscard]] QString code() const { return m_code; }

    [[nodiscard]] QString error() const { return m_error; }

    [[nodiscard]] QString message() const { return m_message; }

    // No answer arrived; a request refused before it was sent carries the status code it would have had.
    [[nodiscard]] bool isNetworkFailure() const override { return m_status == 0 && m_statusCode.isEmpty(); }

private:
    int m_status;
    QString m_statusCode;
    QString m_code;
    QString m_error;
    QString m_message;
};

// Base of the failures of an edge-function call.
class FunctionsException : public AppError
{
public:
    using AppError::AppError;
};

// The function (or the platform in front of it) answered with a status outside 2xx. The body is whatever
// the answer carried, kept as it came; the text names only the status.
class FunctionsHttpException : public FunctionsException
{
public:
    FunctionsHttpException(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers);

    [[nodiscard]] int status() const { return m_status; }

    [[nodiscard]] QByteArray body() const { return m_body; }

    [[nodiscard]] QByteArray header(const QByteArray &name) const;

private:
    int m_status;
    QByteArray m_body;
    QList<QPair<QByteArray, QByteArray>> m_headers;
};

// The relay in front of the function failed (the answer carries `x-relay-error: true`).
class FunctionsRelayException : public FunctionsException
{
public:
    FunctionsRelayException(int status, QByteArray body);

    [[nodiscard]] int status() const { return m_status; }

    [[nodiscard]] QByteArray body() const { return m_body; }

private:
    int m_status;
    QByteArray m_body;
};

// No answer arrived (network failure or time-out).
class FunctionsFetchException : public FunctionsException
{
public:
    explicit FunctionsFetchException(const QString &reason);

    [[nodiscard]] bool isNetworkFailure() const override { return true; }
};

} // namespace velmar
