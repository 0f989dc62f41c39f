/*
 * Fetches tide curves from two web services and turns their answers into the same list of samples,
 * which makeTideData() makes into a curve. Each fetchTide() builds an address from the deployment
 * settings, awaits the request, and then checks transport, HTTP status, JSON and sample count in
 * that order, giving none at the first check that fails. Open-Meteo hands the body to
 * parseAnswer(), which reports problems through a text, while WorldTides parses in place.
 * WorldTides also needs a key, which is part of the address, so its warnings after that point go
 * through a redacting helper.
 */
#include "weather/tide_sources.h"

#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "backend/api_key.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>
#include <optional>

namespace velmar
{
namespace
{

QString tideCoordinate(double degrees)
{
    // Fixed notation keeps tiny values out of exponent form: 0.00001 is written "0.0000" and 54.32
    // is written "54.3200".
    return QString::number(degrees, 'f', 4);
}

// The service's address from the deployment settings with `path` appended.
QString tideEndpoint(const deployment::Setting &setting, const QString &path)
{
    QString base = deployment::value(setting);
    // The paths passed in start with a slash, so one or more slashes at the end of the base would
    // otherwise be doubled.
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    return base + path;
}

void tideWarning(const QString &message)
{
    AppState::instance().logger().warning(message);
}

// A JSON value as a log line shows it: texts as they are, anything else in its JSON form.
QString tideJsonText(const QJsonValue &value)
{
    if (value.isString()) {
        return value.toString();
    }
    if (value.isUndefined()) {
        return QStringLiteral("null");
    }
    // QJsonDocument takes only an array or an object at its top level, so the value is wrapped in
    // an array and the two brackets are cut off again: 5 becomes "[5]" and then "5".
    const QJsonArray wrapped{value};
    const QByteArray text = QJsonDocument(wrapped).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

// Seconds since the epoch as a UTC date-time (the fraction dropped); none for a value that is not finite or
// lies beyond the dates a tide time may name, which a conversion to whole seconds could not always hold.
std::optional<QDateTime> tideSecondsTime(double seconds)
{
    // Has to come before the cast, because converting a double that does not fit into qint64 is
    // undefined behaviour. The limit is in milliseconds, hence the factor of 1000.
    if (!std::isfinite(seconds) || std::abs(seconds) * 1000.0 > kTideTimeLimitMs) {
        return std::nullopt;
    }
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::trunc(seconds)), Qt::UTC);
}

} // namespace

// Position and time are taken by value, so the coroutine holds its own copies while it waits for
// the answer.
QCoro::Task<std::optional<TideData>> TideSourceOpenMeteo::fetchTide(GeoPosition position, QDateTime now)
{
    const QString prefix = QStringLiteral("TideSourceOpenMeteo fetchTide error: ");
    QUrl url(tideEndpoint(deployment::weatherMarineUrl, QStringLiteral("/v1/marine")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("latitude"), tideCoordinate(position.latitude));
    query.addQueryItem(QStringLiteral("longitude"), tideCoordinate(position.longitude));
    query.addQueryItem(QStringLiteral("hourly"), QStringLiteral("sea_level_height_msl"));
    query.addQueryItem(QStringLiteral("past_days"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("forecast_days"), QStringLiteral("7"));
    url.setQuery(query);
    const HttpResponse response = co_await httpGet(url, kTideRequestTimeout);
    if (!response.answered()) {
        tideWarning(prefix + response.errorText);
        co_return std::nullopt;
    }
    if (response.status != 200) {
        co_return std::nullopt;
    }
    // Stays empty when the answer was readable but held no usable curve; that case returns none
    // without a warning.
    QString error;
    std::optional<TideData> tide = parseAnswer(response.body, position, now, &error);
    if (!error.isEmpty()) {
        tideWarning(prefix + error);
    }
    co_return tide;
}

// Times and heights are parallel lists matched by index. A missing or mistyped list reads as an
// empty one and ends at the sample count check, without an error text.
std::optional<TideData>
TideSourceOpenMeteo::parseAnswer(const QByteArray &body, GeoPosition position, const QDateTime &now, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonValue hourly = document.object().value(QStringLiteral("hourly"));
    if (!hourly.isObject()) {
        return std::nullopt;
    }
    const QJsonArray times = hourly.toObject().value(QStringLiteral("time")).toArray();
    const QJsonArray heights = hourly.toObject().value(QStringLiteral("sea_level_height_msl")).toArray();
    QList<TideSample> samples;
    // The shorter list sets the end, so surplus entries of the longer one are ignored.
    for (qsizetype j = 0; j < std::min(times.size(), heights.size()); ++j) {
        const QJsonValue height = heights.at(j);
        // Tested before the time is read, so an unreadable time does no harm in an hour that has
        // no height.
        if (!height.isDouble()) {
            continue; // an hour the model has no height for
        }
        // The hours come without a zone, in UTC.
        const QString text = times.at(j).toString();
        // The text ends at the minutes, so seconds and the UTC mark are added: "T13:00" becomes
        // "T13:00:00Z". Without the mark Qt would read it as local time.
        const QDateTime time = QDateTime::fromString(text + QStringLiteral(":00Z"), Qt::ISODate);
        // Unlike a missing height, a bad time next to a valid height rejects the whole answer.
        if (!times.at(j).isString() || !time.isValid()) {
            *error = QStringLiteral("unreadable time \"%1\"").arg(tideJsonText(times.at(j)));
            return std::nullopt;
        }
        samples.append({time.toUTC(), height.toDouble()});
    }
    if (samples.size() < 3) {
        return std::nullopt;
    }
    return makeTideData(position, now, std::move(samples), QString::fromLatin1(kTideSourceOpenMeteo));
}

QString TideSourceWorldTides::query(GeoPosition position, const QDateTime &now, const QString &key)
{
    // Converted to UTC before the day is taken off. At 01:00 on the 10th in a zone two hours
    // ahead, UTC is still on the 9th, so the request starts at the 8th.
    const QString date = now.toUTC().addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
    // The key is percent-encoded so that a character such as "&" in it cannot end the parameter
    // early.
    return QStringLiteral("?heights&date=") + date + QStringLiteral("&days=7&datum=MSL&lat=")
           + tideCoordinate(position.latitude) + QStringLiteral("&lon=") + tideCoordinate(position.longitude)
           + QStringLiteral("&key=") + QString::fromLatin1(QUrl::toPercentEncoding(key));
}

QCoro::Task<std::optional<TideData>> TideSourceWorldTides::fetchTide(GeoPosition position, QDateTime now)
{
    const QString key = apiKeyFor(Interfaces::worldtides);
    if (key.isEmpty()) {
        tideWarning(QStringLiteral("TideSourceWorldTides: no central API key configured (Interfaces.worldtides)"));
        co_return std::nullopt;
    }
    // Strict mode takes the text as already encoded; the tolerant mode would try to repair it.
    const QUrl url(tideEndpoint(deployment::tidesWorldTidesUrl, QStringLiteral("/api/v3")) + query(position, now, key),
                   QUrl::StrictMode);
    // Every line that could quote the address or an echo of the key shows the key as "***".
    const auto warn = [&url](const QString &message) {
        tideWarning(redactedText(message, url));
    };
    const QString errorPrefix = QStringLiteral("TideSourceWorldTides fetchTide error: ");
    const HttpResponse response = co_await httpGet(url, kTideRequestTimeout);
    if (!response.answered()) {
        warn(errorPrefix + response.errorText);
        co_return std::nullopt;
    }
    if (response.status != 200) {
        co_return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        warn(errorPrefix + parseError.errorString());
        co_return std::nullopt;
    }
    if (!document.isObject()) {
        co_return std::nullopt;
    }
    const QJsonObject answer = document.object();
    const QJsonValue status = answer.value(QStringLiteral("status"));
    // The body carries a status of its own beside the HTTP one, so a reply with HTTP status 200
    // can still report an error here.
    if (!status.isDouble() || status.toDouble() != 200.0) {
        const QJsonValue reason = answer.value(QStringLiteral("error"));
        // The service's own reason is preferred. Without one the status is shown, and a missing
        // status reads "status null".
        warn(QStringLiteral("TideSourceWorldTides fetchTide: ")
             + (reason.isUndefined() ? QStringLiteral("status ") + tideJsonText(status) : tideJsonText(reason)));
        co_return std::nullopt;
    }
    QList<TideSample> samples;
    for (const QJsonValue &entry : answer.value(QStringLiteral("heights")).toArray()) {
        const QJsonValue dt = entry.toObject().value(QStringLiteral("dt"));
        const QJsonValue height = entry.toObject().value(QStringLiteral("height"));
        // Entries of the wrong shape are skipped one by one and do not reject the answer. The
        // reads above work on a non-object too, since toObject() then gives an empty object.
        if (!entry.isObject() || !dt.isDouble() || !height.isDouble()) {
            continue;
        }
        const std::optional<QDateTime> time = tideSecondsTime(dt.toDouble());
        if (!time) {
            continue; // no instant a date-time can hold
        }
        samples.append({*time, height.toDouble()});
    }
    if (samples.size() < 3) {
        co_return std::nullopt;
    }
    co_return makeTideData(position, now, std::move(samples), QString::fromLatin1(kTideSourceWorldTides));
}

} // namespace velmar
