/*
 * Reads a tide curve at one instant and fills the tide cache before it is needed. Height is the
 * base reading: the rising test compares two heights, while the next extreme comes from the
 * curve's own list. These readings use only their arguments; the current time and the prefetch go
 * through the shared TideService, and the prefetch waits for each answer before the next request.
 */
#include "weather/tide_curve.h"

#include "app/app_state.h"
#include "weather/tide_service.h"

#include <QSet>

namespace velmar
{

QDateTime tideNow()
{
    return TideService::instance().now().toUTC();
}

std::optional<double> tideHeightAt(const TideData &tide, const QDateTime &time)
{
    const QList<TideSample> &samples = tide.samples;
    if (samples.size() < 2 || time < samples.constFirst().time || time > samples.constLast().time) {
        return std::nullopt;
    }
    qsizetype k = 1;
    while (k < samples.size() && samples.at(k).time < time) {
        ++k;
    }
    if (k == samples.size()) {
        return samples.constLast().height;
    }
    const TideSample &previous = samples.at(k - 1);
    const TideSample &next = samples.at(k);
    const auto span = static_cast<double>(previous.time.secsTo(next.time));
    // Samples less than a second apart leave nothing to divide by, so the later one's height is
    // taken.
    if (span <= 0.0) {
        return next.height;
    }
    // With 1.0 m at 12:00 and 2.0 m at 13:00, 12:15 gives 900 / 3600 = 0.25 and so 1.25 m.
    const double fraction = static_cast<double>(previous.time.secsTo(time)) / span;
    return previous.height + (next.height - previous.height) * fraction;
}

std::optional<bool> tideRising(const TideData &tide, const QDateTime &time)
{
    // Both probes must lie on the curve, so there is no answer closer than 15 minutes to either
    // end, even though a height exists there.
    const std::optional<double> before = tideHeightAt(tide, time.addSecs(-15 * 60));
    const std::optional<double> after = tideHeightAt(tide, time.addSecs(15 * 60));
    if (!before.has_value() || !after.has_value()) {
        return std::nullopt;
    }
    return *before <= *after;
}

std::optional<TideExtreme> nextTideExtreme(const TideData &tide, const QDateTime &time)
{
    for (const TideExtreme &extreme : tide.extremes) {
        if (extreme.time > time) {
            return extreme;
        }
    }
    return std::nullopt;
}

TideMarkerFinder tideMarkerFinder(GeoPosition position)
{
    return TideMarkerFinder{position};
}

QCoro::Task<> tidesPrefetchForPoints(QList<GeoPosition> positions)
{
    if (TideService::mode() == TideMode::off || AppState::instance().offlineMode) {
        co_return;
    }
    QSet<QString> seen;
    QList<GeoPosition> chosen;
    for (const GeoPosition &position : std::as_const(positions)) {
        // A place without a position is nowhere: its 0, 0 is not asked for.
        if (!knownPosition(position)) {
            continue;
        }
        const QString key = TideService::cacheKey(position);
        if (seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        chosen.append(position);
        // The limit counts distinct cells, as repeats and unknown positions were skipped above
        // without using it up.
        if (chosen.size() == kTidePrefetchCells) {
            break;
        }
    }
    for (const GeoPosition &position : std::as_const(chosen)) {
        (void)co_await TideService::instance().getTide(position);
    }
}

} // namespace velmar
