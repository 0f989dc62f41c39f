#include "ships_cash/currency_exchange_rate.h"

namespace velmar
{

QCoro::Task<> CurrencyExchangeRate::currencyExchangeRatesLoad(QPointer<QWidget>, bool)
{
    // The exchange rates and their data access come with the ship's cash; until then there is nothing to load.
    co_return;
}

} // namespace velmar
