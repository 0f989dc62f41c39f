/*
 * Dispatches edge function calls to a table of named std::function objects. A request passes the
 * method check, the token check through verifyJwt and the name lookup, and then reaches the
 * function with its claims, role and database connection; a stage that refuses it answers through
 * platformError. The table is shared between threads under one lock, and lookUp hands out a copy
 * so that the function runs without that lock. An exception from the function leads to a rollback
 * and a 500.
 */
#include "localbackend/functions/functions.h"

#include "localbackend/functions/crew_invite.h"
#include "localbackend/jwt.h"
#include "localbackend/pg.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

#include <optional>
#include <shared_mutex>

namespace velmar::localbackend
{

namespace
{

const QString kPrefix = QStringLiteral("/functions/v1/");

// The registry is read by the server's worker threads and changed by tests while the server runs.
std::shared_mutex g_registryMutex;

// Takes no lock itself, so callers must hold g_registryMutex for as long as they use the
// reference.
QHash<QString, EdgeFunction> &registry()
{
    static QHash<QString, EdgeFunction> functions;
    return functions;
}

std::optional<EdgeFunction> lookUp(const QString &name)
{
    std::shared_lock lock(g_registryMutex);
    const auto it = registry().constFind(name);
    if (it == registry().constEnd())
        return std::nullopt;
    // The copy is made while the lock is held, so replacing or removing the entry later does not
    // disturb a running call.
    return *it;
}

bool isValidName(const QString &name)
{
    // 128 characters pass, 129 do not. The ranges below are plain ASCII, so a slash, a dot or an
    // accented letter fails.
    if (name.isEmpty() || name.size() > 128)
        return false;
    for (const QChar c : name) {
        const bool ok =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
        if (!ok)
            return false;
    }
    return true;
}

// A platform answer: the JSON body and the sb-error-code header.
HttpResponse platformError(int status, const QJsonValue &code, const QString &message, const QByteArray &errorCode)
{
    // The code is a QJsonValue because the 401 answers carry a number and the 404, 405 and 500
    // answers a string.
    const QJsonObject body{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    HttpResponse response = HttpResponse::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
    response.headers.append({QByteArrayLiteral("sb-error-code"), errorCode});
    return response;
}

bool isKnownRole(const QString &role)
{
    return role == u"anon" || role == u"authenticated" || role == u"service_role";
}

} // namespace

void registerFunction(const QString &name, EdgeFunction function)
{
    if (!isValidName(name))
        throw std::invalid_argument("invalid function name");
    std::unique_lock lock(g_registryMutex);
    registry().insert(name, std::move(function));
}

void unregisterFunction(const QString &name)
{
    std::unique_lock lock(g_registryMutex);
    registry().remove(name);
}

void registerBuiltInFunctions()
{
    registerFunction(QStringLiteral("crew-invite"), crewInvite);
}

HttpResponse
handleFunctionRequest(PgConnection &db, const QByteArray &jwtSecret, const HttpRequest &req, const MailSink &sendMail)
{
    // HEAD is not in the list and gets 405; OPTIONS goes on to the token check like the others.
    static const QList<QByteArray> methods{"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
    if (!methods.contains(req.method)) {
        HttpResponse response = platformError(
            405, QStringLiteral("METHOD_NOT_ALLOWED"), QStringLiteral("Method not allowed"), "METHOD_NOT_ALLOWED");
        response.headers.append(
            {QByteArrayLiteral("Allow"), QByteArrayLiteral("GET, POST, PUT, PATCH, DELETE, OPTIONS")});
        return response;
    }

    // The gate: a valid project JWT, whatever the function.
    const QByteArray authorization = req.header("authorization").trimmed();
    if (authorization.isEmpty())
        return platformError(
            401, 401, QStringLiteral("Missing authorization header"), QByteArrayLiteral("UNAUTHORIZED_NO_AUTH_HEADER"));
    // The scheme is matched in any letter case and needs at least one character after its 7.
    // Otherwise the token stays empty and fails the dot count below.
    const bool bearer = authorization.size() > 7 && authorization.left(7).toLower() == "bearer ";
    const QByteArray token = bearer ? authorization.mid(7).trimmed() : QByteArray();
    if (token.count('.') != 2)
        return platformError(401,
                             401,
                             QStringLiteral("Invalid Token or Protected Header formatting"),
                             QByteArrayLiteral("UNAUTHORIZED_INVALID_JWT_FORMAT"));
    const JwtCheck check = verifyJwt(token, jwtSecret, QDateTime::currentSecsSinceEpoch());
    // Without valid claims the role is empty, which isKnownRole refuses as it does any role
    // outside its three.
    const QString role = check.claims ? check.claims->value(u"role").toString() : QString();
    if (!check.claims || !isKnownRole(role))
        return platformError(401, 401, QStringLiteral("Invalid JWT"), QByteArrayLiteral("UNAUTHORIZED_INVALID_JWT"));

    // The caller must have routed by prefix, since it is cut off unchecked:
    // "/functions/v1/crew-invite/x" loses 14 characters, and the part before the next slash is
    // "crew-invite".
    const QString rest = req.path.mid(kPrefix.size());
    const QString name = rest.section(u'/', 0, 0);
    const std::optional<EdgeFunction> function = isValidName(name) ? lookUp(name) : std::nullopt;
    if (!function)
        return platformError(404,
                             QStringLiteral("NOT_FOUND"),
                             QStringLiteral("Requested function was not found"),
                             QByteArrayLiteral("NOT_FOUND"));

    // FunctionCall refers to this local object and to the token, so a function must not keep those
    // references after it returns.
    RequestContext caller;
    caller.role = role;
    caller.claims = *check.claims;
    try {
        return (*function)(FunctionCall{caller, token, db, req, name, sendMail});
    } catch (const std::exception &error) {
        qWarning().noquote() << "function" << name << "failed:" << error.what();
    } catch (...) {
        qWarning().noquote() << "function" << name << "failed";
    }
    // The rollback can throw too, for instance on a lost connection; swallowing that lets the
    // client still get the 500.
    try {
        // whatever the function left open is rolled back (outside a transaction this only warns)
        db.rollback();
    } catch (...) {
    }
    return platformError(500,
                         QStringLiteral("EDGE_FUNCTION_ERROR"),
                         QStringLiteral("The function failed"),
                         QByteArrayLiteral("EDGE_FUNCTION_ERROR"));
}

} // namespace velmar::localbackend
