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

#include <optional>
#include <utility>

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

    // A new waypoint with a fresh UUID (version 4) and no leg distance yet.
    [[nodiscard]] static PlannedRoutePoint create(const QString &plannedRouteId,
                                                  const GeoPosition &position,
                                                  int sequenceIndex,
                                                  const QString &maritimeLocationId = {},
                                                  const QString &name = {},
                                                  const QString &note = {});

    // Reads a row: missing and null columns give empty texts and 0; `sequenceIndex` is cut to a whole
    // number (2.7 reads as 2). Raises an AppError for a column of the wrong JSON type. `updated_at` is
    // not kept.
    [[nodiscard]] static PlannedRoutePoint fromRow(const QJsonObject &row);

    // The row the upsert writes, its nine keys in order; an empty `maritimeLocationId` is null.
    [[nodiscard]] JsonFields toRow() const;

    // Upserts the waypoint's row by id. Logs and raises on failure.
    static QCoro::Task<> routePointUpsert(PlannedRoutePoint point);
    // Upserts the rows of several waypoints in one request: all are written or none. Logs and raises on
    // failure.
    static QCoro::Task<> routePointsUpsert(QList<PlannedRoutePoint> points);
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

    // A new route of the cruise with a fresh UUID (version 4), created now (local time), without waypoints or
    // markers. The name is kept as given, blanks included.
    [[nodiscard]] static PlannedRoute create(const QString &cruisesId, const QString &name);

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

// ---- Waypoint order and leg distances ----
//
// Only the order of the sequenceIndex values counts: they are unique within a route and rise along it, but
// need not be consecutive. Deleting a waypoint leaves a gap; moving or editing one keeps its value.

// The leg from `a` to `b` in nautical miles: the ellipsoid distance (vincentyDistanceMeters) rounded to whole
// metres, halves away from zero, divided by 1852. A distance that is not a finite number counts as 0.
[[nodiscard]] double legDistanceNm(const GeoPosition &a, const GeoPosition &b);

// The first waypoint gets 0, every other one the leg from the waypoint before it in the list.
void recomputeLegDistances(QList<PlannedRoutePoint> &points);

// The sequenceIndex of a waypoint appended after `points`: the last one's value + 1 (not the number of
// waypoints), or 0 for a route without waypoints.
[[nodiscard]] int appendedSequenceIndex(const QList<PlannedRoutePoint> &points);

// What an insertion changed, for taking it back: where the new waypoint went, its id, and the waypoints it
// moved up with their former sequenceIndex, in list order.
struct PlannedRouteInsertion {
    int position = 0;
    QString pointId;
    QList<std::pair<QString, int>> shifted;
};

// Inserts `point` beside the waypoint at `anchorIndex`: before it, `point` takes the anchor's sequenceIndex
// and its place; after it, the anchor's value + 1 and the place behind it. Every waypoint from that place to
// the end (the anchor itself when inserting before it) rises by exactly 1, then the legs are recomputed.
// `anchorIndex` must be a valid index.
PlannedRouteInsertion
insertPlannedRoutePoint(QList<PlannedRoutePoint> &points, int anchorIndex, bool before, PlannedRoutePoint point);

// Takes an insertion back: the new waypoint (found by id) leaves the list, the moved ones get their former
// values again, and the legs are recomputed.
void undoPlannedRouteInsertion(QList<PlannedRoutePoint> &points, const PlannedRouteInsertion &insertion);

// Removes the waypoint with `id` without renumbering the others and recomputes the legs. Returns the list
// position it stood at (the waypoint now there, if any, has a new leg), or none when it was not in the list.
std::optional<int> removePlannedRoutePoint(QList<PlannedRoutePoint> &points, const QString &id);

// The positions listed under `key` of `value`: empty unless `value` is an object whose `key` holds a list;
// of that list every object with numeric "lat" and "lng" is taken, anything else is skipped.
[[nodiscard]] QList<GeoPosition> latLngListFromJson(const QJsonValue &value, const QString &key);

} // namespace velmar
