// The shared table of daily exchange rates: read by everyone signed in, written only through the procedure
// that stores fetched rates.
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"
#include "ships_cash/currency_exchange_rate.h"

#include <QJsonArray>

namespace velmar
{
namespace
{

const QString kExchangeRates = QStringLiteral("currencyExchangeRates");

} // namespace

// An empty list and nullopt mean different things: an empty list says that the table answered with
// no rows, while nullopt is the fallback handed to guarded. Rows are asked for by currency from Z
// to A and, within a currency, with the latest date first, for example USD 3 May, USD 2 May, EUR 3
// May.
QCoro::Task<std::optional<QList<CurrencyExchangeRate>>>
DatabaseBackendSupabase::currencyExchangeRatesLoad(DataAccessCall call)
{
    auto body = [this]() -> QCoro::Task<std::optional<QList<CurrencyExchangeRate>>> {
        PostgrestOrderOptions descending;
        descending.ascending = false;
        // PostgreSQL puts nulls first in a descending sort unless told otherwise; this sends them
        // to the end.
        descending.nullsFirst = false;
        const PostgrestQueryBuilder query = client()
                                                .from(kExchangeRates)
                                                .select()
                                                .order(QStringLiteral("currency"), descending)
                                                .order(QStringLiteral("rateDate"), descending);
        const PostgrestResponse response = co_await query.execute();
        QList<CurrencyExchangeRate> rates;
        for (const QJsonValue &row : rows::rowsOf(response)) {
            // Throwing abandons the rows converted so far, so the body does not return a partial
            // list.
            if (!row.isObject()) {
                throw AppError(QStringLiteral("a row is not an object"));
            }
            rates.append(CurrencyExchangeRate::fromJson(row.toObject()));
        }
        co_return rates;
    };
    const std::optional<QList<CurrencyExchangeRate>> failed;
    auto task = guarded<std::optional<QList<CurrencyExchangeRate>>>(
        QStringLiteral("currencyExchangeRatesLoad"), std::move(call), body, failed, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// An empty list ends the method before a request is made. Otherwise the rates travel as one array
// in a single procedure call. The body's bool just gives guarded a result type; the caller
// receives no result.
QCoro::Task<> DatabaseBackendSupabase::currencyExchangeRatesSave(DataAccessCall call, QList<CurrencyExchangeRate> rates)
{
    if (rates.isEmpty()) {
        co_return;
    }
    auto body = [this, rates]() -> QCoro::Task<bool> {
        // Read once, so that the rows of one save share the same date even if midnight passes
        // during the loop.
        const QDate today = QDate::currentDate();
        QJsonArray rows;
        for (const CurrencyExchangeRate &rate : rates) {
            rows.append(rate.toJson(today));
        }
        QJsonObject args;
        args.insert(QStringLiteral("p_rates"), rows);
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("save_currency_exchange_rates"), args);
        co_await query.execute();
        co_return true;
    };
    auto task =
        guarded<bool>(QStringLiteral("currencyExchangeRatesSave"), std::move(call), body, false, FailureLog::errorLine);
    co_await std::move(task);
}

} // namespace velmar
