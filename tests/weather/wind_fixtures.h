#pragma once

#include "platform/map/map_viewport.h"
#include "weather/wind/wind_field.h"
#include "weather/wind/wind_field_controller.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>

namespace velmar::test
{

// The first hour of the made-up forecasts.
inline QDateTime windFixtureStart()
{
    return QDateTime(QDate(2026, 6, 1), QTime(0, 0), Qt::UTC);
}

// A field over `bounds` (grid as the forecast request makes it) with `hours` hourly samples per point from
// `start`; `sample(point, hour)` gives each sample (none: missing).
inline std::shared_ptr<WindField>
windFixtureField(const LatLngBounds &bounds,
                 int hours,
                 const std::function<std::optional<WindFieldPoint>(std::size_t point, int hour)> &sample,
                 QDateTime start = windFixtureStart(),
                 double zoom = 8.0)
{
    const WindFieldGrid grid = windFieldGrid(bounds);
    auto field = std::make_shared<WindField>();
    field->bounds = bounds;
    field->zoom = zoom;
    field->points = grid.points;
    field->columns = grid.columns;
    field->rows = grid.rows;
    for (int h = 0; h < hours; ++h) {
        field->times.push_back(start.addSecs(3600LL * h));
    }
    field->series.resize(grid.points.size());
    for (std::size_t p = 0; p < grid.points.size(); ++p) {
        for (int h = 0; h < hours; ++h) {
            field->series[p].push_back(sample(p, h));
        }
    }
    return field;
}

// The same wind everywhere and at every hour.
inline std::shared_ptr<WindField> windFixtureUniform(const LatLngBounds &bounds, double speedKn, double directionDeg)
{
    return windFixtureField(bounds, 3, [=](std::size_t, int) {
        return std::optional<WindFieldPoint>(WindFieldPoint{speedKn, directionDeg, std::nullopt});
    });
}

// The area a camera shows through a view of `size`, widened as a fetch widens it.
inline LatLngBounds windFixtureAreaOf(const MapCameraState &camera, const QSizeF &size)
{
    return windFieldWidenedBounds(MapViewport(camera, size).visibleBounds());
}

} // namespace velmar::test
