// Data access for single routes of a cruise. The routes live as one JSON text in `cruisesData.polylineRoutes`;
// three procedures change one route on the server and answer with the whole new list. An older backend may
// lack them: the methods then answer none, and the callers save the whole cruise with its routes instead.
#include "app/app_state.h"
#include "backend/backend_call_forms.h"
#include "backend/database_backend_supabase.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"
#include "routes/route_polyline.h"
#include "utils/json_text_writer.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velmar
{
namespace
{

// The procedure is missing (or has another signature) on this backend.
bool isMissingProcedure(const QString &code)
{
    return code == QLatin1String("PGRST202") || code == QLatin1String("42883");
}

// The route list of a procedure answer or a `polylineRoutes` column: its text, or (from a json column) the
// list itself; no value is the empty list.
QList<RoutePolyline> routesOfValue(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined()) {
        return {};
    }
    if (value.isString()) {
        return routesFromJson(value.toString());
    }
    if (value.isArray()) {
        return routesFromJsonUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    throw AppError(QStringLiteral("the answer is not a route list"));
}

// `p_cruise_id` and then `p_route` written as the stored route form (doubles stay doubles).
QByteArray routeArguments(const QString &cruiseId, const RoutePolyline &route)
{
    JsonTextWriter writer;
    writer.beginObject();
    writer.key(QLatin1StringView("p_cruise_id"));
    writer.string(cruiseId);
    writer.key(QLatin1StringView("p_route"));
    route.write(writer);
    writer.endObject();
    return writer.toByteArray();
}

// `p_cruise_id`, `p_routes` (the route objects in the stored form), `p_removed_ids` and, when given, `p_order`.
QByteArray replaceArguments(const QString &cruiseId,
                            const QList<RoutePolyline> &routes,
                            const QStringList &removedIds,
                            const std::optional<QStringList> &order)
{
    JsonTextWriter writer;
    writer.beginObject();
    writer.key(QLatin1StringView("p_cruise_id"));
    writer.string(cruiseId);
    writer.key(QLatin1StringView("p_routes"));
    writer.beginArray();
    for (const RoutePolyline &route : routes) {
        route.write(writer);
    }
    writer.endArray();
    writer.key(QLatin1StringView("p_removed_ids"));
    writer.beginArray();
    for (const QString &routeId : removedIds) {
        writer.string(routeId);
    }
    writer.endArray();
    if (order) {
        writer.key(QLatin1StringView("p_order"));
        writer.beginArray();
        for (const QString &routeId : *order) {
            writer.string(routeId);
        }
        writer.endArray();
    }
    writer.endObject();
    return writer.toByteArray();
}

// Runs one route procedure and reads its answer. `fallbackNote` ends the warning about a missing procedure.
QCoro::Task<std::optional<QList<RoutePolyline>>>
runRouteProcedure(QString method, QString procedure, QByteArray arguments, QString fallbackNote)
{
    std::exception_ptr failure;
    try {
        const PostgrestQueryBuilder query =
            DatabaseBackendSupabase::instance().client().rpcWithArgumentText(procedure, arguments);
        const PostgrestResponse response = co_await query.execute();
        co_return routesOfValue(response.data);
    } catch (...) {
        failure = std::current_exception();
    }
    Logger &logger = AppState::instance().logger();
    const QString prefix = QStringLiteral("DatabaseBackendSupabase - ") + method + QStringLiteral(": ");
    if (const std::optional<PostgrestException> refusal = backendErrorOf(failure)) {
        if (isMissingProcedure(refusal->code())) {
            logger.warning(prefix + QStringLiteral("RPC ") + procedure + QStringLiteral(" missing (") + refusal->code()
                           + QStringLiteral(") — ") + fallbackNote);
            co_return std::nullopt;
        }
        // The caller tells the refusals apart by their code (42501: not the owner of the row).
        logCruiseCallFailure(method, failure, FailureLog::errorLine);
        std::rethrow_exception(failure);
    }
    logCruiseCallFailure(method, failure, FailureLog::withStackTrace);
    std::rethrow_exception(failure);
}

} // namespace

QCoro::Task<std::optional<QList<RoutePolyline>>> DatabaseBackendSupabase::cruisesRouteUpsert(QString cruiseId,
                                                                                             RoutePolyline route)
{
    auto task = runRouteProcedure(QStringLiteral("cruisesRouteUpsert"),
                                  QStringLiteral("upsert_cruise_route"),
                                  routeArguments(cruiseId, route),
                                  QStringLiteral("falling back"));
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QList<RoutePolyline>>> DatabaseBackendSupabase::cruisesRouteAppend(QString cruiseId,
                                                                                             RoutePolyline route)
{
    auto task = runRouteProcedure(QStringLiteral("cruisesRouteAppend"),
                                  QStringLiteral("append_cruise_route"),
                                  routeArguments(cruiseId, route),
                                  QStringLiteral("falling back to full save"));
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QList<RoutePolyline>>> DatabaseBackendSupabase::cruisesRouteDelete(QString cruiseId,
                                                                                             QString routeId)
{
    const JsonFields arguments{
        {QStringLiteral("p_cruise_id"), cruiseId},
        {QStringLiteral("p_route_id"), routeId},
    };
    auto task = runRouteProcedure(QStringLiteral("cruisesRouteDelete"),
                                  QStringLiteral("delete_cruise_route"),
                                  orderedObjectText(arguments),
                                  QStringLiteral("falling back"));
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QList<RoutePolyline>>> DatabaseBackendSupabase::cruisesRoutesReplace(
    QString cruiseId, QList<RoutePolyline> routes, QStringList removedRouteIds, std::optional<QStringList> routeOrder)
{
    auto task = runRouteProcedure(QStringLiteral("cruisesRoutesReplace"),
                                  QStringLiteral("replace_cruise_routes"),
                                  replaceArguments(cruiseId, routes, removedRouteIds, routeOrder),
                                  QStringLiteral("falling back"));
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QList<RoutePolyline>>> DatabaseBackendSupabase::cruisesRoutesLoad(QString cruiseId)
{
    const QString column = QStringLiteral("polylineRoutes");
    const PostgrestQueryBuilder query =
        client().from(QStringLiteral("cruisesData")).select(column).eq(QStringLiteral("id"), cruiseId).maybeSingle();
    const PostgrestResponse response = co_await query.execute();
    if (!response.data.isObject()) {
        co_return std::nullopt;
    }
    co_return routesOfValue(response.data.toObject().value(column));
}

} // namespace velmar
