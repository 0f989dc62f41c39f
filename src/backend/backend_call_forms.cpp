/*
 * Turns caught errors and JSON values into the texts that data-access methods log or send.
 * `backendErrorOf` sorts a failure first, and its result decides both the log level and which
 * error text is written. JSON values go through `jsonValueText`, which `orderedObjectText` uses
 * for keys as well as values. The user id and brand key are read from the app state at each call.
 */
#include "backend/backend_call_forms.h"

#include "app/app_brand.h"
#include "app/app_state.h"
#include "platform/log/logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace velmar
{
namespace
{

// A null text becomes the word null while an empty one stays empty, so the log tells the two
// apart.
QString fieldOrNull(const QString &field)
{
    return field.isNull() ? QStringLiteral("null") : field;
}

} // namespace

std::optional<PostgrestException> backendErrorOf(const std::exception_ptr &error)
{
    // Rethrowing is how the type behind the pointer is reached. `error` must not be null, since
    // rethrowing a null pointer is undefined behaviour.
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &refusal) {
        if (refusal.status() != 0) {
            return refusal;
        }
    } catch (...) {
    }
    return std::nullopt;
}

namespace
{

// Takes the refusal already unpacked, so the logging can reuse it for both the level and the text.
bool isAccessRefusal(const std::optional<PostgrestException> &refusal)
{
    return refusal && (refusal->status() == 401 || refusal->status() == 403);
}

} // namespace

bool isAccessRefusal(const std::exception_ptr &error)
{
    return isAccessRefusal(backendErrorOf(error));
}

QString backendErrorText(const PostgrestException &error)
{
    return QStringLiteral("PostgrestException code=") + fieldOrNull(error.code()) + QStringLiteral(" message=")
           + fieldOrNull(error.message()) + QStringLiteral(" details=") + fieldOrNull(error.details())
           + QStringLiteral(" hint=") + fieldOrNull(error.hint());
}

void logCruiseCallFailure(const QString &method, const std::exception_ptr &error, FailureLog log)
{
    Logger &logger = AppState::instance().logger();
    const QString prefix = QStringLiteral("DatabaseBackendSupabase - ") + method + QStringLiteral(": ");
    const std::optional<PostgrestException> refusal = backendErrorOf(error);
    const LogLevel level = isAccessRefusal(refusal) ? LogLevel::Warning : LogLevel::Error;
    logger.log(level, prefix + (refusal ? backendErrorText(*refusal) : errorText(error)));
    if (log == FailureLog::errorLine) {
        return;
    }
    const QString stack = errorStackTrace(error);
    logger.log(level, prefix + (stack.isEmpty() ? QStringLiteral("(no stack trace)") : stack));
}

QByteArray jsonValueText(const QJsonValue &value)
{
    if (value.isObject()) {
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    }
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    }
    // An undefined value is written as null too, so an object built from these texts stays valid
    // JSON.
    if (value.isNull() || value.isUndefined()) {
        return QByteArrayLiteral("null");
    }
    // A scalar travels inside a one-element array; the brackets are cut off again.
    QJsonArray wrapper;
    wrapper.append(value);
    const QByteArray text = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    // The number 42 is written as [42], four bytes, and the middle two are kept. This relies on
    // the compact form, which puts no white space around the value.
    return text.mid(1, text.size() - 2);
}

QString textOrJsonText(const QJsonValue &value)
{
    if (value.isString()) {
        return value.toString();
    }
    return QString::fromUtf8(jsonValueText(value));
}

QString signedInUserId()
{
    const QString id = AppState::instance().user.id;
    if (id.isEmpty()) {
        throw AppError(QStringLiteral("no user is signed in"));
    }
    return id;
}

QString brandKey()
{
    const AppState &state = AppState::instance();
    // A folder set in the app state wins over the brand's own; with neither a folder nor a brand
    // set, the velmar configuration gives the name.
    if (state.brandAssetFolder) {
        return state.brandAssetFolder->name;
    }
    return brandConfig(state.brand.value_or(AppBrand::velmar)).assetFolderName;
}

QByteArray orderedObjectText(const JsonFields &fields)
{
    QByteArray text(1, '{');
    for (const auto &[key, value] : fields) {
        // Longer than the opening brace means a field is already there. Fields a = 1 and b = null
        // give {"a":1,"b":null}, and no fields give {}.
        if (text.size() > 1) {
            text += ',';
        }
        // The key through the value form, which escapes whatever it holds.
        text += jsonValueText(QJsonValue(key));
        text += ':';
        text += jsonValueText(value);
    }
    text += '}';
    return text;
}

} // namespace velmar
