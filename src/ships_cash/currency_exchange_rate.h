#pragma once

#include <QCoroTask>

#include <QDate>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace velmar
{

// One exchange rate of the ship's cash: the rate of `currency` (an ISO code) on `rateDate`.
struct CurrencyExchangeRate {
    QString currency;
    QDate rateDate;
    double rate = 0.0;

    // Replaces the process-wide list of exchange rates; overlay over `context` while `showLoader` is set;
    // reports no failure.
    static QCoro::Task<> currencyExchangeRatesLoad(QPointer<QWidget> context, bool showLoader = true);

    bool operator==(const CurrencyExchangeRate &) const = default;
};

// The exchange rates held for the whole run, as the last load left them (empty before the first one).
[[nodiscard]] QList<CurrencyExchangeRate> &exchangeRates();

// The newest rate of each currency, ordered by currency code; rates without a currency are left out.
[[nodiscard]] QList<CurrencyExchangeRate> newestExchangeRates(const QList<CurrencyExchangeRate> &rates);

} // namespace velmar
