#pragma once

#include "ships_cash/currency_exchange_rate.h"

#include <QCoroTask>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

namespace velmar
{

// The client of the central bank's statistics service: daily euro reference rates of the data flow BBEX3,
// answered in SDMX-JSON.
class DbbApiExchangeService
{
public:
    // How long one request may take before it counts as failed.
    static constexpr std::chrono::seconds kRequestTimeout{30};

    // `baseAddress` is the data-flow resource, ending in "/rest/data/BBEX3/"; by default the service address
    // of the deployment settings followed by that path.
    explicit DbbApiExchangeService(QString baseAddress = defaultBaseAddress());

    [[nodiscard]] static QString defaultBaseAddress();

    [[nodiscard]] const QString &baseAddress() const { return m_baseAddress; }

    // The daily rates of `codes` (upper-cased and trimmed; empty codes and "EUR" are left out) from
    // `firstDay` to `lastDay`. Every failure — no answer, a status other than 200, an answer that cannot be
    // read — is logged and gives an empty list.
    QCoro::Task<QList<CurrencyExchangeRate>> fetchRates(QStringList codes, QDateTime lastDay, QDateTime firstDay);

    // The rates of the `data` object of an answer for the requested `codes`: for each code in order, one
    // rate per day in the answer's day order. Anything unreadable gives an empty list.
    [[nodiscard]] static QList<CurrencyExchangeRate> parseSdmxJson(const QJsonObject &data, const QStringList &codes);

private:
    QString m_baseAddress;
};

} // namespace velmar
