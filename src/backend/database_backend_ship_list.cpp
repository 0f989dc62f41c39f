// Data access for the ship list: every row of `shipData` the row rules let the user read (the user's own
// ships and those of the cruises the user sails on).
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "cruises/ship_data.h"
#include "platform/supabase/supabase_client.h"

#include <QJsonArray>

namespace velmar
{

QCoro::Task<QJsonArray> DatabaseBackendSupabase::shipDataLoadAllRows()
{
    const PostgrestQueryBuilder query = client().from(QStringLiteral("shipData")).select();
    const PostgrestResponse response = co_await query.execute();
    co_return rows::rowsOf(response);
}

QCoro::Task<std::optional<QList<ShipData>>> DatabaseBackendSupabase::shipDataLoad(DataAccessCall call)
{
    auto body = [this]() -> QCoro::Task<std::optional<QList<ShipData>>> {
        auto load = shipDataLoadAllRows();
        const QJsonArray rows = co_await std::move(load);
        co_return ShipData::listFromJson(rows);
    };
    const std::optional<QList<ShipData>> failed;
    auto task = guarded<std::optional<QList<ShipData>>>(
        QStringLiteral("shipDataLoad"), std::move(call), body, failed, FailureLog::errorLine);
    co_return co_await std::move(task);
}

} // namespace velmar
