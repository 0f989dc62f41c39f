/*
 * Creates and holds the single backend object and gives the data-access methods their shared
 * overlay, logging and row-reading helpers. The first call of instance() runs the constructor,
 * which picks the sign-in storage once and builds the client on it, so the sign-in store has to be
 * open by then. The constructor also connects the client's auth events: each is passed on to
 * AuthStateStream, and a sign-out closes the realtime channels too. The readers in `rows` answer a
 * default for a missing or wrongly typed column instead of raising.
 */
#include "backend/database_backend_supabase.h"

#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "app/widgets/loader_overlay.h"
#include "auth/file_async_storage.h"
#include "backend/auth_state_stream.h"
#include "backend/backend_call_forms.h"
#include "platform/supabase/supabase_client.h"

namespace velmar
{
namespace
{

// Shared by instance() and resetForTests(). The static is set up at the first call, so it does not
// depend on the order in which source files are initialised.
std::unique_ptr<DatabaseBackendSupabase> &slot()
{
    static std::unique_ptr<DatabaseBackendSupabase> instance;
    return instance;
}

} // namespace

DatabaseBackendSupabase &DatabaseBackendSupabase::instance()
{
    auto &instance = slot();
    if (!instance) {
        // The constructor is private, which rules out std::make_unique here.
        instance.reset(new DatabaseBackendSupabase());
    }
    return *instance;
}

void DatabaseBackendSupabase::resetForTests()
{
    // References obtained from instance() earlier are dangling after this.
    slot().reset();
}

DatabaseBackendSupabase::DatabaseBackendSupabase()
{
    std::shared_ptr<SignInStorage> storage;
    if (FileAsyncStorage *store = signInStore()) {
        storage = std::make_shared<FileSignInStorage>(store);
    } else {
        // Only when start-up failed before the sign-in store opened: sign-in links then cannot be redeemed
        // after a restart, but the rest of the backend works.
        storage = std::make_shared<MemorySignInStorage>();
    }
    m_client = std::make_unique<SupabaseClient>(QUrl(deployment::value(deployment::backendUrl)),
                                                deployment::value(deployment::backendPublishableKey),
                                                std::move(storage));
    QObject::connect(&m_client->auth(),
                     &SupabaseAuth::authStateChanged,
                     &AuthStateStream::instance(),
                     [](AuthChangeEvent event, const std::optional<AuthSession> &) {
                         Q_EMIT AuthStateStream::instance().authStateChanged(event);
                     });
    // A sign-out ends every change channel; the next getter call opens a fresh one for the next user.
    QObject::connect(&m_client->auth(),
                     &SupabaseAuth::authStateChanged,
                     &m_client->auth(),
                     [this](AuthChangeEvent event, const std::optional<AuthSession> &) {
                         if (event == AuthChangeEvent::signedOut) {
                             closeAllChannels();
                         }
                     });
}

// Defined here because the header only forward-declares SupabaseClient, and destroying the
// unique_ptr needs the complete type.
DatabaseBackendSupabase::~DatabaseBackendSupabase() = default;

void DatabaseBackendSupabase::showLoader(const DataAccessCall &call)
{
    if (call.showLoader && call.context && call.context->isVisible()) {
        SafeLoaderOverlay::forContext(call.context).show();
    }
}

void DatabaseBackendSupabase::hideLoader(const DataAccessCall &call)
{
    // Visibility is not checked, unlike in showLoader: a screen hidden while the call ran must
    // still lose its overlay.
    if (call.showLoader && call.context) {
        SafeLoaderOverlay::forContext(call.context).hide();
    }
}

void DatabaseBackendSupabase::logFailure(const QString &method,
                                         std::exception_ptr error,
                                         FailureLog log,
                                         bool background)
{
    Logger &logger = AppState::instance().logger();
    // The same network failure is a warning with `background` set and an error without it; an
    // access refusal is a warning in both cases.
    const bool expected = (background && isNetworkFailure(error)) || isAccessRefusal(error);
    const LogLevel level = expected ? LogLevel::Warning : LogLevel::Error;
    const QString prefix = QStringLiteral("DatabaseBackendSupabase - ") + method + QStringLiteral(": ");
    logger.log(level, prefix + errorText(error));
    if (log == FailureLog::errorLine)
        return;
    const QString stack = errorStackTrace(error);
    logger.log(level, prefix + (stack.isEmpty() ? QStringLiteral("(no stack trace)") : stack));
}

namespace rows
{

QString text(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    return value.isString() ? value.toString() : QString();
}

double number(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    return value.isDouble() ? value.toDouble() : 0.0;
}

qint64 integer(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    // Rounds to the nearest whole number: 54.0 gives 54 and 54.6 gives 55. A number stored as text
    // gives 0.
    return value.isDouble() ? qRound64(value.toDouble()) : 0;
}

bool flag(const QJsonObject &row, const QString &column)
{
    return row.value(column).toBool(false);
}

QDateTime missingDate()
{
    return QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
}

QDateTime date(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (!value.isString()) {
        return missingDate();
    }
    // Tries the form with milliseconds first, then the one without, before falling back to
    // missingDate().
    QDateTime parsed = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        parsed = QDateTime::fromString(value.toString(), Qt::ISODate);
    }
    return parsed.isValid() ? parsed.toLocalTime() : missingDate();
}

QString dateText(const QDateTime &value)
{
    // The reverse of date(): 12:00 local time at UTC+2 is written as 10:00:00.000 with "Z".
    return value.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

} // namespace rows

} // namespace velmar
