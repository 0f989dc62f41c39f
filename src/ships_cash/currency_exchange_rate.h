#pragma once

#include <QCoroTask>

#include <QPointer>
#include <QWidget>

namespace velmar
{

// One exchange rate of the ship's cash.
struct CurrencyExchangeRate {
    // Replaces the process-wide list of exchange rates; overlay over `context` while `showLoader` is set;
    // reports no failure.
    static QCoro::Task<> currencyExchangeRatesLoad(QPointer<QWidget> context, bool showLoader = true);
};

} // namespace velmar
