/*
 * Converts tide curves to and from their stored form, maps tide modes to names and back, and finds
 * high and low waters. A curve is written as parallel lists of times and heights without its
 * extremes; reading it back ends in makeTideData, which works the extremes out again from the
 * samples. Reading is all or nothing: one bad entry among the paired values gives no curve rather
 * than a shortened one.
 */
#include "weather/tide_data.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

// A JSON number that is a whole count of milliseconds within the date range; none otherwise.
std::optional<qint64> tideWholeMilliseconds(const QJsonValue &value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    // The limit of 8.64e15 is below 2^53 (about 9.007e15), so a whole number let through is exact
    // as a double and fits the cast. A value such as 1.5 fails the trunc test.
    if (!std::isfinite(number) || std::trunc(number) != number || std::abs(number) > kTideTimeLimitMs) {
        return std::nullopt;
    }
    return static_cast<qint64>(number);
}

} // namespace

QString tideModeName(TideMode mode)
{
    switch (mode) {
    case TideMode::off:
        return QStringLiteral("off");
    case TideMode::openMeteo:
        return QString::fromLatin1(kTideSourceOpenMeteo);
    case TideMode::worldTides:
        return QString::fromLatin1(kTideSourceWorldTides);
    }
    return QStringLiteral("off");
}

QString tideModeText(TideMode mode)
{
    return QStringLiteral("TideMode.") + tideModeName(mode);
}

TideMode tideModeFromName(const QString &name)
{
    // Searching through tideModeName keeps the two directions in step; a new mode has to join this
    // list too, or its name reads back as off.
    for (TideMode mode : {TideMode::off, TideMode::openMeteo, TideMode::worldTides}) {
        if (tideModeName(mode) == name) {
            return mode;
        }
    }
    return TideMode::off;
}

QJsonObject TideData::toJson() const
{
    QJsonArray times;
    QJsonArray heights;
    for (const TideSample &sample : samples) {
        times.append(sample.time.toMSecsSinceEpoch());
        heights.append(sample.height);
    }
    return QJsonObject{
        {QStringLiteral("lat"), position.latitude},
        {QStringLiteral("lng"), position.longitude},
        {QStringLiteral("fetchedAt"), fetchedAt.toMSecsSinceEpoch()},
        {QStringLiteral("times"), times},
        {QStringLiteral("heights"), heights},
        {QStringLiteral("source"), source},
    };
}

std::optional<TideData> TideData::fromJson(const QJsonObject &json)
{
    const QJsonValue times = json.value(QStringLiteral("times"));
    const QJsonValue heights = json.value(QStringLiteral("heights"));
    if (!times.isArray() || !heights.isArray()) {
        return std::nullopt;
    }
    const QJsonArray timeList = times.toArray();
    const QJsonArray heightList = heights.toArray();
    // Surplus entries of the longer list are ignored unread: 5 times and 4 heights give 4 samples.
    const qsizetype count = std::min(timeList.size(), heightList.size());
    QList<TideSample> samples;
    samples.reserve(count);
    for (qsizetype j = 0; j < count; ++j) {
        const std::optional<qint64> ms = tideWholeMilliseconds(timeList.at(j));
        const QJsonValue height = heightList.at(j);
        if (!ms.has_value() || !height.isDouble()) {
            return std::nullopt;
        }
        samples.append({QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC), height.toDouble()});
    }
    if (samples.size() < 3) {
        return std::nullopt;
    }
    const QJsonValue lat = json.value(QStringLiteral("lat"));
    const QJsonValue lng = json.value(QStringLiteral("lng"));
    const std::optional<qint64> fetchedMs = tideWholeMilliseconds(json.value(QStringLiteral("fetchedAt")));
    const QJsonValue source = json.value(QStringLiteral("source"));
    // Only a missing source is tolerated; a null or a number there rejects the curve.
    if (!lat.isDouble() || !lng.isDouble() || !fetchedMs.has_value() || !(source.isString() || source.isUndefined())) {
        return std::nullopt;
    }
    return makeTideData({lat.toDouble(), lng.toDouble()},
                        QDateTime::fromMSecsSinceEpoch(*fetchedMs),
                        std::move(samples),
                        source.isString() ? source.toString() : QString::fromLatin1(kTideSourceOpenMeteo));
}

TideData makeTideData(GeoPosition position, QDateTime fetchedAt, QList<TideSample> samples, const QString &source)
{
    TideData data;
    data.position = position;
    data.fetchedAt = std::move(fetchedAt);
    // Has to run before the samples are moved into the curve, which leaves the parameter without
    // them.
    data.extremes = tideExtremes(samples);
    data.samples = std::move(samples);
    data.source = source;
    return data;
}

QList<TideExtreme> tideExtremes(const QList<TideSample> &samples)
{
    QList<TideExtreme> extremes;
    const qsizetype n = samples.size();
    for (qsizetype j = 1; j + 1 < n; ++j) {
        const double a = samples.at(j - 1).height;
        const double d = samples.at(j).height;
        const double e = samples.at(j + 1).height;
        // One comparison allows equality and the other does not, so a flat top is not reported
        // twice: for 1, 2, 2, 1 the first 2 fails d > e and the second passes.
        const bool high = a <= d && d > e;
        const bool low = a >= d && d < e;
        if (!high && !low) {
            continue;
        }
        // The vertex of the parabola through the three points, in steps from the middle one.
        const double f = a - 2.0 * d + e;
        // A curvature near zero would blow up the division, so the middle sample is then kept as
        // it is. Heights 1.0, 2.0, 1.5 an hour apart give f = -1.5 and an offset of 0.167, which
        // moves the time 600 s later and raises the height to about 2.02 m.
        double offset = std::abs(f) > 1e-9 ? (a - e) * 0.5 / f : 0.0;
        offset = std::clamp(offset, -0.5, 0.5);
        const auto step = static_cast<double>(samples.at(j).time.secsTo(samples.at(j + 1).time));
        const qint64 shift = std::llround(step * offset);
        extremes.append({samples.at(j).time.addSecs(shift), d - (a - e) * 0.25 * offset, high});
    }
    return extremes;
}

} // namespace velmar
