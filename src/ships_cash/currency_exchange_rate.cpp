#include "ships_cash/currency_exchange_rate.h"

#include <QMap>

namespace velmar
{

QCoro::Task<> CurrencyExchangeRate::currencyExchangeRatesLoad(QPointer<QWidget>, bool)
{
    // The exchange rates and their data access come with the ship's cash; until then there is nothing to load.
    co_return;
}

QList<CurrencyExchangeRate> &exchangeRates()
{
    static QList<CurrencyExchangeRate> rates;
    return rates;
}

QList<CurrencyExchangeRate> newestExchangeRates(const QList<CurrencyExchangeRate> &rates)
{
    QMap<QString, CurrencyExchangeRate> newest;
    for (const CurrencyExchangeRate &rate : rates) {
        const QString code = rate.currency.trimmed();
        if (code.isEmpty()) {
            continue;
        }
        const auto found = newest.constFind(code);
        if (found == newest.cend() || rate.rateDate > found->rateDate) {
            newest.insert(code, rate);
        }
    }
    return newest.values();
}

} // namespace velmar
