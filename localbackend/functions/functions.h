#pragma once

#include "localbackend/auth_service.h"
#include "localbackend/http_types.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace velmar::localbackend
{

class PgConnection;

// Puts a mail into the stand-in's outbox.
using MailSink = std::function<void(const OutboxMail &mail)>;

// What a function built into the stand-in gets for one call: the caller (verified claims and the role they
// name), the caller's access token, a database connection, the request (path still starting with
// /functions/v1/<name>) and the outbox for the mails it sends (may be empty). The connection logs in as the
// `authenticator` role: wrap the work in inTransaction() and actAsCaller() to act under the caller's row
// rules, or switch to the service role.
struct FunctionCall {
    const RequestContext &caller;
    const QByteArray &accessToken;
    PgConnection &db;
    const HttpRequest &request;
    QString name;
    const MailSink &sendMail;
};

using EdgeFunction = std::function<HttpResponse(const FunctionCall &call)>;

// The registry of built-in functions, by name ([A-Za-z0-9_-], at most 128 characters). Registering a name
// again replaces the function.
void registerFunction(const QString &name, EdgeFunction function);
void unregisterFunction(const QString &name);

// Registers the functions the application calls (crew-invite).
void registerBuiltInFunctions();

// Serves /functions/v1/<name>[/...]: the method check, the platform's JWT gate (a valid project JWT as
// Bearer; API keys are refused), then the function. A function that throws gives 500 with
// `sb-error-code: EDGE_FUNCTION_ERROR`; an unknown name 404 NOT_FOUND.
HttpResponse handleFunctionRequest(PgConnection &db,
                                   const QByteArray &jwtSecret,
                                   const HttpRequest &req,
                                   const MailSink &sendMail = MailSink());

} // namespace velmar::localbackend
