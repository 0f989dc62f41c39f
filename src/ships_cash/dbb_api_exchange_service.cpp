/*
 * Asks the statistics service for daily rates and flattens its SDMX-JSON answer into a plain list.
 * fetchRates normalises the codes, puts them into one request, checks the answer step by step and
 * hands its data object to parseSdmxJson. That format stores values by position: the keys of
 * series and observations are indexes into the dimension lists, so parse reads those lists first.
 * Structural errors raise an AppError, which parseSdmxJson turns into an empty list, whereas
 * single unusable observations are skipped.
 */
#include "ships_cash/dbb_api_exchange_service.h"

#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "platform/async/errors.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QMap>
#include <QUrl>

namespace velmar
{
namespace
{

// The closing slash is needed, since fetchRates appends the series key directly.
const QString kDataFlowPath = QStringLiteral("/rest/data/BBEX3/");
const QString kDayPattern = QStringLiteral("yyyy-MM-dd");

Logger &logger()
{
    return AppState::instance().logger();
}

// Walks a chain of object members; raises when one is missing or of another type.
QJsonValue member(const QJsonValue &value, const QString &key)
{
    if (!value.isObject()) {
        throw AppError(QStringLiteral("'%1' is not inside an object").arg(key));
    }
    // An absent key does not raise here but gives Undefined; the next member() or arrayOf() on
    // that value raises. parse relies on this to tell a missing 'series' from a malformed one.
    return value.toObject().value(key);
}

// An absent member arrives as Undefined and raises as well; `what` serves only the message.
QJsonArray arrayOf(const QJsonValue &value, const QString &what)
{
    if (!value.isArray()) {
        throw AppError(QStringLiteral("%1 is not a list").arg(what));
    }
    return value.toArray();
}

// The `id` of every entry of a dimension's `values`, by position.
QStringList dimensionIds(const QJsonValue &dimension, const QString &what)
{
    QStringList ids;
    for (const QJsonValue &entry : arrayOf(member(dimension, QStringLiteral("values")), what)) {
        // An id that is not a text is added as an empty string instead of being skipped, so the
        // entries after it keep their positions.
        ids.append(member(entry, QStringLiteral("id")).toString());
    }
    return ids;
}

// The text an observation value stands for: a text as it is, a number in its shortest form.
QString observationText(const QJsonValue &value)
{
    if (value.isDouble()) {
        // The shortest form that reads back to the same double, so turning a number into text and
        // parsing it again loses nothing.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    if (value.isString()) {
        return value.toString();
    }
    // QJsonDocument accepts only an object or an array at the top, hence the wrapping: true
    // becomes "[true]", which then fails as a number and shows up in the log.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// Collects the rates in one table per requested code and writes them out code by code at the end,
// so the order of the series in the answer does not matter.
QList<CurrencyExchangeRate> parse(const QJsonObject &data, const QStringList &codes)
{
    const QJsonValue dataSets = data.value(QStringLiteral("dataSets"));
    // A period without data is an ordinary outcome, so it gives an empty list instead of raising.
    if (!dataSets.isArray() || dataSets.toArray().isEmpty()) {
        logger().debug(QStringLiteral("DbbApiExchangeService - _parseSdmxJson: No ‘dataSets’ found in the "
                                      "response.There may be no data available for this period/currency."));
        return {};
    }
    // Only the first data set is read.
    const QJsonValue series = member(dataSets.toArray().first(), QStringLiteral("series"));
    if (series.isUndefined()) {
        logger().debug(QStringLiteral("DbbApiExchangeService - _parseSdmxJson: 'dataSet' contains no 'series'."));
        return {};
    }
    if (!series.isObject()) {
        throw AppError(QStringLiteral("'series' is not an object"));
    }

    const QJsonValue dimensions = member(data.value(QStringLiteral("structure")), QStringLiteral("dimensions"));
    const QJsonArray seriesDimensions = arrayOf(member(dimensions, QStringLiteral("series")), QStringLiteral("series"));
    // The currency is the second dimension, as in the requested key, where it follows the leading
    // "D".
    if (seriesDimensions.size() < 2) {
        throw AppError(QStringLiteral("the series have no currency dimension"));
    }
    const QStringList currencyAt = dimensionIds(seriesDimensions.at(1), QStringLiteral("currency values"));
    const QJsonArray observationDimensions =
        arrayOf(member(dimensions, QStringLiteral("observation")), QStringLiteral("observation"));
    if (observationDimensions.isEmpty()) {
        throw AppError(QStringLiteral("the observations have no time dimension"));
    }
    const QStringList dayIds = dimensionIds(observationDimensions.first(), QStringLiteral("time values"));
    QList<QDate> dayAt;
    dayAt.reserve(dayIds.size());
    for (const QString &id : dayIds) {
        // Unreadable days stay in the list as invalid dates; dropping them would shift the
        // positions of the days behind them. The observation loop skips them.
        dayAt.append(QDate::fromString(id.left(10), Qt::ISODate));
    }

    // One day-to-rate table per requested code; days keep the answer's order through their position.
    QList<QMap<int, double>> ratesByCode(codes.size());
    const QJsonObject seriesObject = series.toObject();
    for (auto it = seriesObject.constBegin(); it != seriesObject.constEnd(); ++it) {
        // In a key such as "0:1:0:0:0:0" the second part is the currency's position: with the
        // currencies CAD and USD, 1 means USD.
        const QStringList keyParts = it.key().split(QLatin1Char(':'));
        bool ok = false;
        // A key without a colon leaves `ok` false and is skipped by the check below.
        const int currencyPosition = keyParts.size() > 1 ? keyParts.at(1).toInt(&ok) : -1;
        if (!ok || currencyPosition < 0 || currencyPosition >= currencyAt.size()) {
            continue;
        }
        const QString code = currencyAt.at(currencyPosition);
        // The match is exact, so codes must arrive in the answer's spelling. If a code is listed
        // twice, its rates go to the first place alone and are not doubled.
        const qsizetype codeIndex = codes.indexOf(code);
        if (codeIndex < 0) {
            continue;
        }
        // A series that is not an object raises and discards the whole answer, while one without
        // observations is merely passed over.
        const QJsonValue observations = member(it.value(), QStringLiteral("observations"));
        if (!observations.isObject()) {
            continue;
        }
        const QJsonObject observationObject = observations.toObject();
        for (auto obs = observationObject.constBegin(); obs != observationObject.constEnd(); ++obs) {
            bool positionOk = false;
            // The observation's key is the position of its day in dayAt, so it is checked against
            // that list before use.
            const int dayPosition = obs.key().toInt(&positionOk);
            if (!positionOk || dayPosition < 0 || dayPosition >= dayAt.size() || !dayAt.at(dayPosition).isValid()) {
                continue;
            }
            const QJsonValue values = obs.value();
            if (!values.isArray() || values.toArray().isEmpty()) {
                continue;
            }
            // The rate is the first entry of the observation's array; later entries are ignored.
            // Null means that the day has no rate.
            const QJsonValue first = values.toArray().first();
            if (first.isNull() || first.isUndefined()) {
                continue;
            }
            const QString text = observationText(first);
            bool rateOk = false;
            const double rate = text.trimmed().toDouble(&rateOk);
            if (!rateOk) {
                logger().debug(QStringLiteral("Warning - rate parsing not possible: %1 für %2 am %3")
                                   .arg(text, code, dayAt.at(dayPosition).toString(kDayPattern)));
                continue;
            }
            // JSON keys are visited in text order, with "10" before "2"; the integer key of the
            // map restores the order of the days.
            ratesByCode[codeIndex].insert(dayPosition, rate);
        }
    }

    QList<CurrencyExchangeRate> result;
    for (qsizetype i = 0; i < codes.size(); ++i) {
        for (auto it = ratesByCode.at(i).constBegin(); it != ratesByCode.at(i).constEnd(); ++it) {
            CurrencyExchangeRate rate;
            rate.currency = codes.at(i);
            // Local midnight, as in CurrencyExchangeRate::fromJson, so fetched and stored rates of
            // one day carry the same date.
            rate.rateDate = QDateTime(dayAt.at(it.key()), QTime(0, 0), Qt::LocalTime);
            rate.rate = it.value();
            result.append(rate);
        }
    }
    return result;
}

} // namespace

DbbApiExchangeService::DbbApiExchangeService(QString baseAddress)
    : m_baseAddress(std::move(baseAddress))
{
}

QString DbbApiExchangeService::defaultBaseAddress()
{
    QString service = deployment::value(deployment::exchangeRatesUrl);
    // Strips repeated slashes too, so the address and the path, which begins with one, meet in a
    // single slash.
    while (service.endsWith(QLatin1Char('/'))) {
        service.chop(1);
    }
    return service + kDataFlowPath;
}

QCoro::Task<QList<CurrencyExchangeRate>>
DbbApiExchangeService::fetchRates(QStringList codes, QDateTime lastDay, QDateTime firstDay)
{
    QStringList requested;
    for (const QString &code : codes) {
        // The cleaned codes go into the address and later into the parser, so both work with the
        // same spelling.
        const QString normalised = code.trimmed().toUpper();
        if (!normalised.isEmpty() && normalised != u"EUR") {
            requested.append(normalised);
        }
    }
    // Ends before any request: in an SDMX key an empty position stands for every value, so a key
    // without codes would ask for all currencies.
    if (requested.isEmpty()) {
        logger().debug(QStringLiteral("DbbApiExchangeService: Keine gültigen Währungen für die Abfrage übrig."));
        co_return QList<CurrencyExchangeRate>();
    }
    // The day is taken in each value's own time zone, without conversion to local time.
    const QString start = firstDay.date().toString(kDayPattern);
    const QString end = lastDay.date().toString(kDayPattern);
    // One request covers the whole selection, with the codes joined by plus signs: USD and GBP
    // give "D.USD+GBP.EUR.BB.AC.000".
    const QUrl url(m_baseAddress + QStringLiteral("D.") + requested.join(QLatin1Char('+'))
                   + QStringLiteral(".EUR.BB.AC.000?startPeriod=") + start + QStringLiteral("&endPeriod=") + end);
    HttpHeaders headers;
    headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/vnd.sdmx.data+json")});
    auto request = httpGet(url, kRequestTimeout, headers);
    const HttpResponse response = co_await std::move(request);
    // Checked before the status, which says something only once an answer has arrived.
    if (!response.answered()) {
        logger().error(QStringLiteral("Failed to load data from Bundesbank: ") + response.errorText);
        co_return QList<CurrencyExchangeRate>();
    }
    if (response.status != 200) {
        logger().error(QStringLiteral("Failed to load data from Bundesbank: %1 %2")
                           .arg(response.status)
                           .arg(QString::fromUtf8(response.body)));
        co_return QList<CurrencyExchangeRate>();
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    // Valid JSON can still be an array at the top. The parser reports no error then, so the reason
    // needs its own wording.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        const QString reason = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                            : QStringLiteral("not a JSON object");
        logger().error(QStringLiteral("DbbApiExchangeService: could not decode response: ") + reason);
        co_return QList<CurrencyExchangeRate>();
    }
    const QJsonValue data = document.object().value(QStringLiteral("data"));
    if (!data.isObject()) {
        logger().error(QStringLiteral("DbbApiExchangeService: response contains no data object: ")
                       + QString::fromUtf8(response.body));
        co_return QList<CurrencyExchangeRate>();
    }
    // Passes the cleaned codes, not the caller's: " usd" would never match the "USD" of the
    // answer.
    co_return parseSdmxJson(data.toObject(), requested);
}

QList<CurrencyExchangeRate> DbbApiExchangeService::parseSdmxJson(const QJsonObject &data, const QStringList &codes)
{
    // An AppError anywhere in parse discards the rates collected up to then, so callers get the
    // complete result or an empty list. Other exceptions pass through.
    try {
        return parse(data, codes);
    } catch (const AppError &error) {
        logger().debug(QStringLiteral("Error: ") + error.text() + QStringLiteral(" Stacktrace: ") + error.stackTrace());
        return {};
    }
}

} // namespace velmar
