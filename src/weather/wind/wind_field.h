#pragma once

#include "platform/map/web_mercator.h"

#include <QCoroTask>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace velmar
{

// One hourly wind sample of one grid point.
struct WindFieldPoint {
    double speedKn = 0.0;      // at 10 m, knots
    double directionDeg = 0.0; // where the wind comes from, 0 = north, clockwise
    std::optional<double> gustKn;

    friend bool operator==(const WindFieldPoint &, const WindFieldPoint &) = default;
};

// A regular grid of positions over an area: `rows` rows from south to north, each of `columns` points from
// west to east; point index = row × columns + column.
struct WindFieldGrid {
    int columns = 0;
    std::vector<LatLng> points;
    int rows = 0;
};

// The grid of about 96 points (9 columns before thinning) centred in `bounds`; rows lie closer in latitude
// where the meridians converge. Empty when the bounds have no width or no height.
[[nodiscard]] WindFieldGrid windFieldGrid(const LatLngBounds &bounds);

// The hourly wind forecast of a grid of positions. Immutable once made; shared between the controller, the
// layer and the card.
struct WindField {
    LatLngBounds bounds; // the area that was asked for (wider than the view it was asked for)
    double zoom = 0.0;   // the map's zoom when it was asked for
    std::vector<LatLng> points;
    int columns = 0;
    int rows = 0;
    std::vector<QDateTime> times; // UTC, shared by all points
    // One list per point, in the order of `points`; one entry per hour of that point's answer (none: missing).
    std::vector<std::vector<std::optional<WindFieldPoint>>> series;

    [[nodiscard]] double originLatitude() const;
    [[nodiscard]] double originLongitude() const;
    [[nodiscard]] double latitudeSpacing() const;
    [[nodiscard]] double longitudeSpacing() const;

    // Whether `position` lies on the grid (its edges included).
    [[nodiscard]] bool contains(const LatLng &position) const;
    // The sample of point `point` at hour `hour`; none outside the lists or where it is missing.
    [[nodiscard]] std::optional<WindFieldPoint> pointValue(qsizetype point, qsizetype hour) const;
    // The wind at `position` and hour `hour`, interpolated between the four surrounding points as vectors;
    // none off the grid or when a corner has no sample.
    [[nodiscard]] std::optional<WindFieldPoint> sampleAt(const LatLng &position, int hour) const;
    // The index of the time nearest to `instant` (the earlier one of two equally near); 0 without times.
    [[nodiscard]] int nearestHourIndex(const QDateTime &instant) const;
};

// The wind forecast service's answer for a whole grid in one request.
class WindFieldSourceOpenMeteo
{
public:
    static constexpr std::chrono::seconds kTimeout{20};
    // Answers above this size are refused unread (a week for about a hundred points is well under 1 MB).
    static constexpr qsizetype kMaxAnswerBytes = 8 * 1024 * 1024;

    // The forecast of the grid over `bounds`, asked for at map zoom `zoom`; none (and a warning in the log)
    // when the grid is empty, the request fails or the answer cannot be read. Never throws.
    static QCoro::Task<std::shared_ptr<const WindField>> fetchWindField(LatLngBounds bounds, double zoom);

    // The request for `grid` at the forecast service `service` (scheme and host).
    [[nodiscard]] static QUrl requestUrl(const QString &service, const WindFieldGrid &grid);

    // Reads the answer `body` for `grid`; none with the reason in `error` when it cannot be read.
    [[nodiscard]] static std::shared_ptr<const WindField>
    parse(const QByteArray &body, const LatLngBounds &bounds, double zoom, const WindFieldGrid &grid, QString *error);
};

} // namespace velmar
