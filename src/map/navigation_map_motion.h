#pragma once

#include "platform/position/position_capture.h"
#include "utils/geo_utils.h"

#include <QDateTime>

#include <optional>

namespace velmar
{

// The own boat's speed and course as the navigation map keeps them between fixes.
struct NavigationMotion {
    double speedMs = 0.0;               // speed over ground in m/s
    std::optional<double> heading;      // course over ground in degrees (0–360 clockwise from north); none
    std::optional<QDateTime> headingAt; // when a fix last brought a valid course; none

    friend bool operator==(const NavigationMotion &, const NavigationMotion &) = default;
};

// Below this speed (m/s) the platform's course is not trusted.
inline constexpr double kNavigationHeadingMinSpeedMs = 0.3;
// How long the last course and speed are held while fixes bring none, in seconds.
inline constexpr qint64 kNavigationHeadingHoldSeconds = 15;

// The motion after `fix` arrived at `now`, given the motion before it. A speed that is no number or negative
// counts as 0; the fix's course counts only at 0.3 m/s or more and when it is a number not below 0. Without a
// valid course, the last course and speed are held for less than 15 s after the last valid one; after that,
// or when none was ever seen, the fix's speed and no course.
[[nodiscard]] NavigationMotion
filterNavigationFix(const PositionFix &fix, const NavigationMotion &previous, const QDateTime &now);

// The heading at `t` (0…1, already eased) on the way from `from` to `to`, turning the shorter way, in 0…360.
[[nodiscard]] double interpolateHeading(double from, double to, double t);

// One frame of the boat marker's glide: the position interpolated in latitude and longitude at the eased share
// of `progress` (0…1); the heading turned the shorter way when both ends are known, the new one when only it is
// known, else none.
struct BoatMarkerFrame {
    GeoPosition position;
    std::optional<double> heading;
};

[[nodiscard]] BoatMarkerFrame boatMarkerFrame(const GeoPosition &from,
                                              const GeoPosition &to,
                                              std::optional<double> headingFrom,
                                              std::optional<double> headingTo,
                                              double progress);

} // namespace velmar
