/*
 * Turns position fixes into a speed and course that survive short gaps, and computes the frames of
 * the boat marker's glide, without state of its own: the caller hands the last returned motion
 * back in with the next fix.
 */
#include "map/navigation_map_motion.h"

#include "platform/map/slippy_map_widget.h"

#include <algorithm>
#include <cmath>

namespace velmar
{

NavigationMotion filterNavigationFix(const PositionFix &fix, const NavigationMotion &previous, const QDateTime &now)
{
    double speed = fix.speedMps.value_or(0.0);
    if (!std::isfinite(speed) || speed < 0.0) {
        speed = 0.0;
    }
    const bool headingValid = speed >= kNavigationHeadingMinSpeedMs && fix.headingDeg.has_value()
                              && std::isfinite(*fix.headingDeg) && *fix.headingDeg >= 0.0;
    if (headingValid) {
        return {speed, *fix.headingDeg, now};
    }
    // At exactly 15,000 ms the hold is over. The last test catches a previous motion that has a
    // time but no course, such as the one returned here.
    if (!previous.headingAt.has_value() || previous.headingAt->msecsTo(now) >= kNavigationHeadingHoldSeconds * 1000
        || !previous.heading.has_value()) {
        return {speed, std::nullopt, previous.headingAt};
    }
    // headingAt stays that of the last valid course, so repeated slow fixes cannot prolong the
    // hold.
    return previous;
}

double interpolateHeading(double from, double to, double t)
{
    // From 350 to 10 the difference of -340 becomes 20; at t = 0.75 that gives 365, which wraps to
    // 5.
    double delta = to - from;
    if (delta > 180.0) {
        delta -= 360.0;
    } else if (delta < -180.0) {
        delta += 360.0;
    }
    double heading = std::fmod(from + delta * t, 360.0);
    if (heading < 0.0) {
        heading += 360.0;
    }
    return heading;
}

BoatMarkerFrame boatMarkerFrame(const GeoPosition &from,
                                const GeoPosition &to,
                                std::optional<double> headingFrom,
                                std::optional<double> headingTo,
                                double progress)
{
    const double t = mapEaseInOut(std::clamp(progress, 0.0, 1.0));
    BoatMarkerFrame frame;
    frame.position = {from.latitude + (to.latitude - from.latitude) * t,
                      from.longitude + (to.longitude - from.longitude) * t};
    if (headingFrom.has_value() && headingTo.has_value()) {
        frame.heading = interpolateHeading(*headingFrom, *headingTo, t);
    } else if (headingTo.has_value()) {
        // A marker that had no course takes the new one at once; otherwise it would never have one to turn
        // from, and every later change of course would jump.
        frame.heading = headingTo;
    }
    return frame;
}

} // namespace velmar
