#pragma once

#include "weather/tide_data.h"

#include <QCoroTask>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace velmar
{

// How long one tide request may take as a whole.
inline constexpr std::chrono::seconds kTideRequestTimeout{15};

// Hourly sea-level heights of the free marine model: a week ahead and the day before, at the position.
// `now` is the fetch time the curve carries.
class TideSourceOpenMeteo
{
public:
    // None for a refused or failed request, a status other than 200 (silently) or an unusable answer; never
    // throws. Failures other than a status are logged as warnings.
    static QCoro::Task<std::optional<TideData>> fetchTide(GeoPosition position,
                                                          QDateTime now = QDateTime::currentDateTime());

    // The curve of an answer body: hours without a height are left out. None with `error` set for a body
    // that cannot be read, none with `error` empty for one that holds no usable curve.
    [[nodiscard]] static std::optional<TideData>
    parseAnswer(const QByteArray &body, GeoPosition position, const QDateTime &now, QString *error);
};

// Station-based predictions of the tide service, with the central key of the backend's key table. The key
// travels in the query; it never reaches a log line (it shows as "key=***").
class TideSourceWorldTides
{
public:
    // None without a central key (no request is made), for a failed request, a status other than 200
    // (silently) or an answer that reports an error or holds no usable curve; never throws. Heights whose time
    // is no number within the dates a tide time may name (kTideTimeLimitMs) are left out.
    static QCoro::Task<std::optional<TideData>> fetchTide(GeoPosition position,
                                                          QDateTime now = QDateTime::currentDateTime());

    // The query of a request: "?heights&date=<UTC day before now>&days=7&datum=MSL&lat=…&lon=…&key=…".
    [[nodiscard]] static QString query(GeoPosition position, const QDateTime &now, const QString &key);
};

} // namespace velmar
