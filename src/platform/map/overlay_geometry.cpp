/*
 * Geometry for drawing lines on the map: ground scale, dash patterns cut along a polyline, and
 * thinning of points. The functions keep no state between calls. mapStretchedDashes fits a pattern
 * to a line's length, and mapAppendDashes cuts a run by a pattern, taking an offset so that a line
 * handled in several runs keeps one continuous rhythm. Simplifying returns indices instead of
 * points, so callers can find the originals again.
 */
#include "platform/map/overlay_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace velmar
{

double mapMetresPerPixel(double latitude, double zoom)
{
    // Latitudes beyond the limit get the scale at the limit. The cosine shrinks the equator's
    // value: at 60 degrees a pixel spans half as much ground.
    const double clamped = std::clamp(latitude, -kMapMaxLatitude, kMapMaxLatitude);
    return 2.0 * std::numbers::pi * kMapEarthRadius * std::cos(clamped * std::numbers::pi / 180.0) / mapWorldSize(zoom);
}

bool mapIsFinite(const LatLng &position)
{
    return std::isfinite(position.latitude) && std::isfinite(position.longitude);
}

MapDashPattern mapStretchedDashes(const MapDashPattern &pattern, double length)
{
    const double period = pattern.dash + pattern.gap;
    // Written as negated comparisons so that NaN is caught too.
    if (!(period > 0.0) || !(length > 0.0) || !std::isfinite(length)) {
        return pattern;
    }
    // For dash 6, gap 4 and length 47, 4.7 pairs round to 5 and the scale is 47 / 50 = 0.94. The
    // result, 5.64 and 3.76, repeats every 9.4 pixels, exactly five times. A line shorter than
    // half a period still gets one pair.
    const double pairs = std::max(1.0, std::round(length / period));
    const double scale = length / (pairs * period);
    return {pattern.dash * scale, pattern.gap * scale};
}

double mapPolylineLength(const QPolygonF &line)
{
    double length = 0.0;
    for (qsizetype i = 1; i < line.size(); ++i) {
        length += mapDistance(line[i - 1], line[i]);
    }
    return length;
}

void mapAppendDashes(const QPolygonF &run, double offset, const MapDashPattern &pattern, QList<QPolygonF> &out)
{
    const double period = pattern.dash + pattern.gap;
    if (run.size() < 2) {
        return;
    }
    // Without a gap, or without a dash, the run is passed on whole as a solid line.
    if (!(pattern.dash > 0.0) || !(period > 0.0) || !(pattern.gap > 0.0)) {
        out.append(run);
        return;
    }
    // Where in the pattern the run starts, and whether a dash is open there.
    double phase = std::fmod(offset, period);
    // fmod keeps the sign of the offset: with a period of 6, an offset of -1 gives -1, which
    // becomes 5.
    if (phase < 0.0) {
        phase += period;
    }
    // A dash of next to no length (where rounding or a cut leaves one) would show as a dot under round caps.
    constexpr double kShortestDash = 1e-3;
    const auto finish = [&out](const QPolygonF &dash) {
        if (dash.size() >= 2 && mapPolylineLength(dash) > kShortestDash) {
            out.append(dash);
        }
    };
    QPolygonF piece;
    if (phase < pattern.dash) {
        piece.append(run.first());
    }
    // The phase carries over from segment to segment, so a dash can bend around a corner. With
    // dash 4, gap 2 and offset 5, a straight run of 10 pixels gives dashes from 1 to 5 and from 7
    // to 10.
    for (qsizetype i = 1; i < run.size(); ++i) {
        const QPointF from = run[i - 1];
        const QPointF to = run[i];
        const double segment = mapDistance(from, to);
        double along = 0.0;
        // A repeated point makes a segment of length 0, which skips the loop and so is never
        // divided by.
        while (along < segment) {
            const bool drawing = phase < pattern.dash;
            const double toSwitch = (drawing ? pattern.dash : period) - phase;
            if (along + toSwitch > segment) {
                phase += segment - along;
                along = segment;
                break;
            }
            along += toSwitch;
            const QPointF at = from + (to - from) * (along / segment);
            if (drawing) {
                piece.append(at);
                finish(piece);
                piece.clear();
                // Set to the exact boundary rather than added up, so that rounding cannot leave
                // the phase just short of it.
                phase = pattern.dash;
            } else {
                piece.append(at);
                phase = 0.0;
            }
        }
        // An open dash keeps the corner as a point of its own. The comparison avoids a double
        // point when the dash began exactly here.
        if (!piece.isEmpty() && piece.last() != to) {
            piece.append(to);
        }
    }
    finish(piece);
}

namespace
{

double overlaySegmentDistanceSquared(const QPointF &p, const QPointF &a, const QPointF &b)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double lengthSquared = dx * dx + dy * dy;
    double t = 0.0;
    if (lengthSquared > 0.0) {
        // Clamping keeps the nearest point on the segment. For a = (0, 0), b = (10, 0) and p =
        // (13, 4), t falls from 1.3 to 1 and the result is 9 + 16 = 25. When a and b coincide, t
        // stays 0 and the distance is taken to a.
        t = std::clamp(((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / lengthSquared, 0.0, 1.0);
    }
    const double ex = a.x() + t * dx - p.x();
    const double ey = a.y() + t * dy - p.y();
    return ex * ex + ey * ey;
}

} // namespace

QList<int> mapSimplifiedIndices(const QList<QPointF> &points, double tolerance)
{
    const int count = int(points.size());
    if (count <= 2) {
        QList<int> all;
        for (int i = 0; i < count; ++i) {
            all.append(i);
        }
        return all;
    }
    const double toleranceSquared = tolerance * tolerance;

    // Radial pass: points crowded within the tolerance of the last kept one add nothing.
    QList<int> radial;
    radial.reserve(count);
    radial.append(0);
    for (int i = 1; i < count - 1; ++i) {
        const QPointF step = points[i] - points[radial.last()];
        if (step.x() * step.x() + step.y() * step.y() > toleranceSquared) {
            radial.append(i);
        }
    }
    // The last point is added even when it lies within the tolerance of the one before, so the
    // line keeps its end.
    radial.append(count - 1);

    // Douglas–Peucker over the radial pass, with a stack instead of recursion.
    const int kept = int(radial.size());
    std::vector<char> keep(size_t(kept), 0);
    keep.front() = 1;
    keep.back() = 1;
    std::vector<std::pair<int, int>> stack;
    stack.emplace_back(0, kept - 1);
    while (!stack.empty()) {
        // A copy, not a reference, because the entry is popped next.
        const auto [first, last] = stack.back();
        stack.pop_back();
        double farthest = 0.0;
        int index = -1;
        const QPointF a = points[radial[first]];
        const QPointF b = points[radial[last]];
        for (int i = first + 1; i < last; ++i) {
            const double d = overlaySegmentDistanceSquared(points[radial[i]], a, b);
            if (d > farthest) {
                farthest = d;
                index = i;
            }
        }
        // The split point lies strictly between the two ends, so both halves are shorter and the
        // loop ends. With a tolerance of 2, a point 3 away from the chord is kept, as 9 > 4.
        if (index >= 0 && farthest > toleranceSquared) {
            keep[size_t(index)] = 1;
            stack.emplace_back(first, index);
            stack.emplace_back(index, last);
        }
    }
    QList<int> result;
    for (int i = 0; i < kept; ++i) {
        if (keep[size_t(i)] != 0) {
            // The flags count positions in the radial list, which are turned back into indices of
            // the caller's points, in rising order.
            result.append(radial[i]);
        }
    }
    return result;
}

} // namespace velmar
