#pragma once

#include "utils/geo_utils.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace velmar
{

// The encoded polyline text of the map services: each coordinate rounded to five decimals and written as
// the difference to the previous point's, five bits per printable character (codes 63 to 126).

// One coordinate against the previous one (0 for the first point). Both are rounded to whole 1e-5 degrees
// with halves going up, also below zero (-0.000025 becomes -2, not -3), so that rounding never
// accumulates along a route. A value that is not finite counts as 0.
[[nodiscard]] QString encodeSignedValue(double value, double previous = 0.0);

// The text of a route: the first point's latitude and longitude against 0, then every further point
// against the point before it. No points give the empty text.
[[nodiscard]] QString encodePolyline(const QList<GeoPosition> &points);

// The same text appended to `out` as Latin-1 bytes (all characters are ASCII); the form for long routes.
void appendEncodedPolyline(QByteArray &out, const QList<GeoPosition> &points);

// At most about `limit` points of a route for a map address: the whole list when it has no more than
// `limit` points, otherwise every step-th point from the first (step = count / limit rounded up) and then
// the last point, even when the stride already took it. A limit below 1 counts as 1.
[[nodiscard]] QList<GeoPosition> downsamplePoints(const QList<GeoPosition> &points, int limit);

} // namespace velmar
