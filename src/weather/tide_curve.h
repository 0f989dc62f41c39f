#pragma once

#include "weather/query_markers.h"
#include "weather/tide_data.h"

#include <QCoroTask>

#include <QDateTime>
#include <QList>

#include <optional>

namespace velmar
{

// The current time in UTC, the "now" every tide reading is made for.
[[nodiscard]] QDateTime tideNow();

// The height at `time`, straight between the samples around it (the time into the step counted in whole
// seconds); none for fewer than 2 samples or a time outside the curve.
[[nodiscard]] std::optional<double> tideHeightAt(const TideData &tide, const QDateTime &time);

// Whether the water rises at `time`: the height 15 minutes later is at least the height 15 minutes earlier.
// None when either height is missing.
[[nodiscard]] std::optional<bool> tideRising(const TideData &tide, const QDateTime &time);

// The first high or low water strictly after `time`; none when the curve has none.
[[nodiscard]] std::optional<TideExtreme> nextTideExtreme(const TideData &tide, const QDateTime &time);

// A tide query point of a map (`PlannedTideMarker`, weather/query_markers.h): asked for (`loading`) and then
// answered with a curve (`data`) or none.

// Picks the query marker (of tides or of weather: anything with a `position`) whose position equals the one
// asked for exactly, so that an answer finds its entry again.
struct TideMarkerFinder {
    GeoPosition position;

    template <typename Marker>
    [[nodiscard]] bool operator()(const Marker &marker) const
    {
        return marker.position.latitude == position.latitude && marker.position.longitude == position.longitude;
    }
};

[[nodiscard]] TideMarkerFinder tideMarkerFinder(GeoPosition position);

// The most cells one prefetch asks for.
inline constexpr int kTidePrefetchCells = 12;

// Fills the tide cache ahead of need: the first position of each of the first 12 cells among `positions`,
// asked one after another; a position of exactly 0, 0 (a place without one) is left out. Nothing while tides
// are off or the app is offline; the answers are not used.
QCoro::Task<> tidesPrefetchForPoints(QList<GeoPosition> positions);

} // namespace velmar
