/*
 * Translates a user's parameters between a JSON row and a record, and keeps one such record for
 * the whole process beside a flag telling whether it was loaded. A load replaces record and flag
 * together once the backend has answered; a save looks at the flag first and then sends a copy of
 * the record. Forgetting sets both back, so a new load has to succeed before the next save goes
 * out.
 */
#include "app/global_parameter.h"

#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/log/logger.h"

#include <limits>
#include <optional>

namespace velmar
{
namespace
{

struct Holder {
    GlobalParameter parameters;
    bool loaded = false;
};

Holder &holder()
{
    static Holder instance;
    return instance;
}

// A missing or null column gives `fallback`. A whole number outside the range of int raises
// instead of being cut down: 3000000000 is above 2147483647, so the AppError names the column.
int intOf(const QJsonObject &row, const QString &column, int fallback)
{
    const std::optional<qint64> value = rows::integerOrNull(row, column);
    if (!value) {
        return fallback;
    }
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        throw AppError(QStringLiteral("column %1 is out of range").arg(column));
    }
    return static_cast<int>(*value);
}

} // namespace

GlobalParameter GlobalParameter::fromRow(const QJsonObject &row)
{
    // Starts with the defaults, so each value_or reads the default of the very field it fills. A
    // column that raises abandons this local record and leaves the shared one untouched.
    GlobalParameter p;
    p.durationSaveTrip =
        rows::numberOrNumericTextOrNull(row, QStringLiteral("durationSaveTrip")).value_or(p.durationSaveTrip);
    p.routeRecordingTime =
        rows::numberOrNumericTextOrNull(row, QStringLiteral("routeRecordingTime")).value_or(p.routeRecordingTime);
    p.debugMode = rows::flagOrNull(row, QStringLiteral("debugMode")).value_or(p.debugMode);
    p.countDigits = intOf(row, QStringLiteral("countDigits"), p.countDigits);
    p.backupAndExportPath =
        rows::textOrNull(row, QStringLiteral("backupAndExportPath")).value_or(p.backupAndExportPath);
    p.exportGPX = rows::flagOrNull(row, QStringLiteral("exportGPX")).value_or(p.exportGPX);
    p.darkMode = rows::flagOrNull(row, QStringLiteral("darkMode")).value_or(p.darkMode);
    p.actualPositionRefreshTime = intOf(row, QStringLiteral("actualPositionRefreshTime"), p.actualPositionRefreshTime);
    p.weatherFetchInterval = intOf(row, QStringLiteral("weatherFetchInterval"), p.weatherFetchInterval);
    p.anchorWatchAlarmDelay = intOf(row, QStringLiteral("anchorWatchAlarmDelay"), p.anchorWatchAlarmDelay);
    p.autoRouteRecordingStartDistance =
        intOf(row, QStringLiteral("autoRouteRecordingStartDistance"), p.autoRouteRecordingStartDistance);
    return p;
}

QJsonObject GlobalParameter::insertRow(const QString &userId) const
{
    // Built on updateRow(), so a column added there also reaches the first insert.
    QJsonObject row = updateRow();
    row.remove(QStringLiteral("debugMode"));
    row.insert(QStringLiteral("userId"), userId);
    return row;
}

QJsonObject GlobalParameter::updateRow() const
{
    // The keys have to be spelled as in fromRow(), which takes a key it does not find for a
    // missing column and silently uses the default.
    return QJsonObject{{QStringLiteral("durationSaveTrip"), durationSaveTrip},
                       {QStringLiteral("routeRecordingTime"), routeRecordingTime},
                       {QStringLiteral("debugMode"), debugMode},
                       {QStringLiteral("countDigits"), countDigits},
                       {QStringLiteral("backupAndExportPath"), backupAndExportPath},
                       {QStringLiteral("exportGPX"), exportGPX},
                       {QStringLiteral("darkMode"), darkMode},
                       {QStringLiteral("actualPositionRefreshTime"), actualPositionRefreshTime},
                       {QStringLiteral("weatherFetchInterval"), weatherFetchInterval},
                       {QStringLiteral("anchorWatchAlarmDelay"), anchorWatchAlarmDelay},
                       {QStringLiteral("autoRouteRecordingStartDistance"), autoRouteRecordingStartDistance}};
}

QCoro::Task<bool> GlobalParameter::globalParametersLoad(QPointer<QWidget> context)
{
    const DataAccessCall call{context, true};
    // While this waits, the holder still has the earlier values and flag.
    const std::optional<GlobalParameter> loaded =
        co_await DatabaseBackendSupabase::instance().globalParametersLoad(call);
    // A failure must not leave the previous user's values in place.
    holder().parameters = loaded.value_or(GlobalParameter());
    holder().loaded = loaded.has_value();
    co_return loaded.has_value();
}

QCoro::Task<bool> GlobalParameter::globalParametersSave(QPointer<QWidget> context)
{
    if (!holder().loaded) {
        AppState::instance().logger().error(
            QStringLiteral("GlobalParameter - globalParametersSave: the stored parameters were not loaded; not saved"));
        co_return false;
    }
    const DataAccessCall call{context, true};
    // The copy belongs to this coroutine, so edits to the shared record during the wait do not
    // change it.
    const GlobalParameter parameters = holder().parameters;
    const bool saved = co_await DatabaseBackendSupabase::instance().globalParametersSave(call, parameters);
    co_return saved;
}

GlobalParameter &globalParameters()
{
    // The reference stays valid through loads and forgetting, since both assign into the same
    // object; only the values behind it change.
    return holder().parameters;
}

bool globalParametersLoaded()
{
    return holder().loaded;
}

void forgetGlobalParameters()
{
    holder() = Holder();
}

void resetGlobalParametersForTests()
{
    forgetGlobalParameters();
}

} // namespace velmar
