#pragma once

#include "utils/geo_utils.h"
#include "utils/json_fields.h"

#include <QCoroTask>

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace velmar
{

// One waypoint of a planned route (a row of `plannedRoutePoint`).
struct PlannedRoutePoint {
    QString id;
    QString plannedRouteId;
    // Orders the waypoints of a route; only the order of the values counts, gaps are allowed.
    int sequenceIndex = 0;
    GeoPosition position;
    double distanceNmFromPrevious = 0.0; // 0 for the first waypoint
    QString maritimeLocationId;          // the harbour or anchorage it was made from; empty when none
    QString name;
    QString note;

    friend bool operator==(const PlannedRoutePoint &, const PlannedRoutePoint &) = default;

    // Reads a row: missing and null columns give empty texts and 0; `sequenceIndex` is cut to a whole
    // number (2.7 reads as 2). Raises an AppError for a column of the wrong JSON type. `updated_at` is
    // not kept.
    [[nodiscard]] static PlannedRoutePoint fromRow(const QJsonObject &row);

    // The row the upsert writes, its nine keys in order; an empty `maritimeLocationId` is null.
    [[nodiscard]] JsonFields toRow() const;

    // Upserts the waypoint's row by id. Logs and raises on failure.
    static QCoro::Task<> routePointUpsert(PlannedRoutePoint point);
    // Deletes the waypoint's row. Logs and raises on failure.
    static QCoro::Task<> routePointDeleteById(QString id);
};

// A named route a crew plans for a cruise, with its waypoints and the map points where the crew asked for
// weather and tides along it (a row of `plannedRoute` with its `plannedRoutePoint` rows).
struct PlannedRoute {
    QString id;
    QString cruisesId;
    QString name;
    QDateTime creationDateTime;      // local time; orders the routes of a cruise
    QList<PlannedRoutePoint> points; // ascending by sequenceIndex
    QList<GeoPosition> weatherMarkers;
    QList<GeoPosition> tideMarkers;

    friend bool operator==(const PlannedRoute &, const PlannedRoute &) = default;

    // The route's length: the sum of its waypoints' stored leg distances, in nautical miles.
    [[nodiscard]] double totalDistanceNm() const;

    // {"weather": [{"lat", "lng"}, …], "tide": [{"lat", "lng"}, …]} in the order of the marker lists.
    [[nodiscard]] QJsonObject queryMarkersToJson() const;

    // Reads a route row with its embedded `plannedRoutePoint` list (no list: no waypoints), the waypoints
    // sorted by sequenceIndex (equal values keep their order). A missing `creationDateTime` is
    // 1 January 1900, 00:00 local time; the query markers are read leniently (latLngListFromJson). Raises an
    // AppError for a column of the wrong JSON type, an unreadable date text and a waypoint that does not read.
    [[nodiscard]] static PlannedRoute fromRow(const QJsonObject &row);

    // The row the upsert writes, its five keys in order: `creationDateTime` in UTC ending in "Z",
    // `queryMarkers` as an object.
    [[nodiscard]] JsonFields toRow() const;

    // The cruise's routes with their waypoints, oldest first (DatabaseBackendSupabase::plannedRouteLoadByCruisesId).
    static QCoro::Task<QList<PlannedRoute>>
    plannedRouteLoadByCruisesId(QPointer<QWidget> context, QString cruisesId, bool showLoader = true);
    // Upserts the route's row by id (its waypoints are rows of their own). Logs and raises on failure.
    static QCoro::Task<> plannedRouteUpsert(PlannedRoute route);
    // Deletes the route's row; the backend deletes its waypoints with it. Logs and raises on failure.
    static QCoro::Task<> plannedRouteDeleteById(QString id);
};

// The positions listed under `key` of `value`: empty unless `value` is an object whose `key` holds a list;
// of that list every object with numeric "lat" and "lng" is taken, anything else is skipped.
[[nodiscard]] QList<GeoPosition> latLngListFromJson(const QJsonValue &value, const QString &key);

} // namespace velmar
