#pragma once

#include "ships_cash/ships_cash_data.h"
#include "utils/json_fields.h"

#include <QCoroTask>

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace velmar
{

// One daily euro reference rate: `rate` units of `currency` buy one euro. A row of the shared table
// `currencyExchangeRates`, which holds at most one rate per currency and day.
struct CurrencyExchangeRate {
    QString currency; // ISO 4217 code: "USD", "CAD", "GBP", "DKK", "SEK", "NOK"
    QDateTime rateDate = QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime); // local midnight of the day
    double rate = 0.0;

    friend bool operator==(const CurrencyExchangeRate &, const CurrencyExchangeRate &) = default;

    // Replaces the process-wide list `exchangeRates()` with every stored rate; overlay over `context` while
    // `showLoader` is set; reports no failure (a failed load leaves the list as it was).
    static QCoro::Task<> currencyExchangeRatesLoad(QPointer<QWidget> context, bool showLoader = true);

    // A stored row: `currency` (missing ""), `rateDate` as "yyyy-MM-dd" (missing "1900-01-01"), `rate` a
    // number (missing 0). Raises an AppError for a date that is not of that pattern or a value of the wrong
    // type.
    [[nodiscard]] static CurrencyExchangeRate fromJson(const QJsonObject &row);

    // The stored row, keys in order: rate, currency, rateDate ("yyyy-MM-dd"), dateOfSaving (the local day
    // `savedOn` as "yyyy.MM.dd").
    [[nodiscard]] JsonFields payload(const QDate &savedOn = QDate::currentDate()) const;

    [[nodiscard]] QJsonObject toJson(const QDate &savedOn = QDate::currentDate()) const
    {
        return jsonObjectOf(payload(savedOn));
    }
};

// Every stored rate, by currency descending and then newest day first; replaced as a whole by each load.
[[nodiscard]] QList<CurrencyExchangeRate> &exchangeRates();

// The newest rate of each currency, ordered by currency code; rates without a currency are left out.
[[nodiscard]] QList<CurrencyExchangeRate> newestExchangeRates(const QList<CurrencyExchangeRate> &rates);

// The name of a cash currency in the current language ("Euro", "CDN", "Danish Krone", …).
[[nodiscard]] QString cashCurrencyLabel(CashCurrency currency);
// "EUR", "USD", "CAD", "GBP", "DKK", "SEK", "NOK" give their currency, "" unknown, anything else euro.
[[nodiscard]] CashCurrency cashCurrencyFromIsoCode(const QString &code);

// A list of rates prepared for many lookups: per currency, its days in ascending order, searched by day.
// Converting a whole cash builds one and asks it once per booking.
class ExchangeRateIndex
{
public:
    explicit ExchangeRateIndex(const QList<CurrencyExchangeRate> &rates);

    // The newest rate of `currency` on `day` or before it; none when there is none. A stored rate that is
    // not a positive number is no rate and is passed over; of two rates of one day the earlier listed counts.
    [[nodiscard]] std::optional<double> latestRateOnOrBefore(CashCurrency currency, const QDate &day) const;
    // 1 for the euro, otherwise latestRateOnOrBefore.
    [[nodiscard]] std::optional<double> eurRateAt(CashCurrency currency, const QDate &day) const;
    // As exchangeRateFactor below, over these rates.
    [[nodiscard]] std::optional<double> factor(CashCurrency currentCurrency,
                                               const QDateTime &bookingDate,
                                               CashCurrency newCurrency,
                                               const QDateTime &now = QDateTime::currentDateTime()) const;

private:
    struct DayRate {
        qint64 day; // Julian day
        double rate;
    };

    [[nodiscard]] const std::vector<DayRate> *daysOf(CashCurrency currency) const;

    QHash<QString, std::vector<DayRate>> m_byCurrency;
};

// The newest stored rate of `currency` on the local calendar day of `date` or before it; none when there is
// none. A stored rate that is not a positive number is no rate and is passed over.
[[nodiscard]] std::optional<double> latestRateOnOrBefore(CashCurrency currency, const QDateTime &date);
// 1 for the euro, otherwise latestRateOnOrBefore.
[[nodiscard]] std::optional<double> eurRateAt(CashCurrency currency, const QDateTime &date);
// The factor that turns an amount in `currentCurrency`, booked on `bookingDate`, into `newCurrency`: 1 while
// the cash's currency is unknown, otherwise the new currency's rate over the current one's on that day. A
// booking of today (local day of `now`) uses the rates of the day before: today's are not final. None when a
// rate is missing.
[[nodiscard]] std::optional<double> exchangeRateFactor(CashCurrency currentCurrency,
                                                       const QDateTime &bookingDate,
                                                       CashCurrency newCurrency,
                                                       const QDateTime &now = QDateTime::currentDateTime());

// Fetches the rates of every cash currency for the days from `firstDay` to `lastDay` from the central
// bank's service, stores them and reloads `exchangeRates()`. Reports no failure: a failed fetch stores
// nothing, and the stored rates are reloaded all the same; a failed reload leaves `exchangeRates()` as it was.
QCoro::Task<> fetchAndStoreExchangeRates(QPointer<QWidget> context, QDateTime lastDay, QDateTime firstDay);

class AppDialog;

// The modal list of `rates`, one card per rate ("dd.MM.yyyy: Euro to Dollar", then the symbol and the
// rate with four decimals), under `title` and `text`; completes when it is closed.
QCoro::Task<> showExchangeRatesDialog(QWidget *context, QList<CurrencyExchangeRate> rates, QString text, QString title);
// The same dialog, built but not opened.
[[nodiscard]] AppDialog *buildExchangeRatesDialog(QWidget *context,
                                                  const QList<CurrencyExchangeRate> &rates,
                                                  const QString &text,
                                                  const QString &title);

} // namespace velmar
