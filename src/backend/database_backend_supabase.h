#pragma once

#include "platform/async/errors.h"
#include "platform/log/logger.h"

#include <QCoroTask>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velmar
{

class SupabaseClient;
struct AiModel;
struct ApiKey;
struct AppVersionPolicy;
struct GlobalParameter;

// Options of one data-access call: the calling screen (for the loading overlay) and whether to show it.
struct DataAccessCall {
    QPointer<QWidget> context;
    bool showLoader = true;
};

// The application's one gateway to the backend: owns the backend client and carries one asynchronous method
// per backend operation (added by the data-access parts of each feature). Created on first use, after the
// sign-in store is open; lives for the whole run.
class DatabaseBackendSupabase
{
public:
    static DatabaseBackendSupabase &instance();

    // Tests only: drop the instance (and its client) so the next use builds a fresh one.
    static void resetForTests();

    ~DatabaseBackendSupabase();

    [[nodiscard]] SupabaseClient &client() { return *m_client; }

    // The shape every data-access method shares: shows the overlay over the calling screen while `body`
    // runs (when the screen is still shown and `showLoader` is set), hides it again, and on any failure
    // logs "DatabaseBackendSupabase - <method>: <error>" and the stack trace with the same prefix and returns
    // `fallback`.
    template <typename T>
    QCoro::Task<T> guarded(QString method, DataAccessCall call, std::function<QCoro::Task<T>()> body, T fallback);

    // The same, raising the failure again after logging it (for callers that turn failures into their own errors).
    template <typename T>
    QCoro::Task<T> guardedOrThrow(QString method, DataAccessCall call, std::function<QCoro::Task<T>()> body);

    static void showLoader(const DataAccessCall &call);
    static void hideLoader(const DataAccessCall &call);
    static void logFailure(const QString &method, std::exception_ptr error);

    // Parameters, keys, models and version policy

    // Every row of `apiKeys` in the order the backend returns them. A row that cannot be read is skipped
    // with an error line; a failed request gives an empty list.
    QCoro::Task<QList<ApiKey>> apiKeysLoad(DataAccessCall call);
    // The active rows of `aiModels` by `sortOrder` (nulls last). A row naming no known provider, or one that
    // cannot be read, is skipped with an error line; a failed request gives an empty list.
    QCoro::Task<QList<AiModel>> aiModelsLoad(DataAccessCall call);
    // The signed-in user's `globalParameter` row; the defaults when there is none; nothing when the request
    // or the row failed.
    QCoro::Task<std::optional<GlobalParameter>> globalParametersLoad(DataAccessCall call);
    // Inserts the signed-in user's row (without `debugMode`) or updates the existing one; false when nothing
    // was saved.
    [[nodiscard]] QCoro::Task<bool> globalParametersSave(DataAccessCall call, GlobalParameter parameters);
    // The policy row of `brandKey`; empty texts when there is none or the request failed. No overlay.
    QCoro::Task<AppVersionPolicy> appVersionPolicyLoad(QString brandKey);

private:
    DatabaseBackendSupabase();

    std::unique_ptr<SupabaseClient> m_client;
};

// Reading backend rows into records: a missing text is the empty text, a missing number 0, a missing bool
// false, a missing date 1 January 1900 (local time). Numbers are accepted whether the JSON holds 54 or 54.0.
namespace rows
{
[[nodiscard]] QString text(const QJsonObject &row, const QString &column);
[[nodiscard]] double number(const QJsonObject &row, const QString &column);
[[nodiscard]] qint64 integer(const QJsonObject &row, const QString &column);
[[nodiscard]] bool flag(const QJsonObject &row, const QString &column);
// ISO-8601 text turned into local time; missing or unreadable: 1 January 1900, 00:00 local time.
[[nodiscard]] QDateTime date(const QJsonObject &row, const QString &column);
// A date written to the backend: UTC, ISO-8601 with milliseconds, ending in "Z".
[[nodiscard]] QString dateText(const QDateTime &value);
[[nodiscard]] QDateTime missingDate();
} // namespace rows

template <typename T>
QCoro::Task<T>
DatabaseBackendSupabase::guardedOrThrow(QString method, DataAccessCall call, std::function<QCoro::Task<T>()> body)
{
    showLoader(call);
    std::exception_ptr failure;
    try {
        T result = co_await body();
        hideLoader(call);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    logFailure(method, failure);
    hideLoader(call);
    std::rethrow_exception(failure);
}

template <typename T>
QCoro::Task<T>
DatabaseBackendSupabase::guarded(QString method, DataAccessCall call, std::function<QCoro::Task<T>()> body, T fallback)
{
    // The call stands in its own statement: g++ 12 mishandles temporaries inside a co_await expression.
    auto task = guardedOrThrow<T>(std::move(method), std::move(call), std::move(body));
    try {
        co_return co_await std::move(task);
    } catch (...) {
        co_return fallback;
    }
}

} // namespace velmar
