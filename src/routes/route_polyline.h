#pragma once

#include "routes/route_date_time.h"
#include "utils/geo_utils.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace velmar
{

class JsonTextReader;
class JsonTextWriter;
struct RoutePolyline;

// The kind of a recorded route; stored by name.
enum class RouteType { sailing, anchorSwing };

// "sailing" or "anchorSwing".
[[nodiscard]] QString routeTypeName(RouteType type);
// "RouteType." followed by the name.
[[nodiscard]] QString routeTypeText(RouteType type);
// The kind whose name equals the value exactly; any other text, a non-text and a missing value give sailing.
[[nodiscard]] RouteType routeTypeParse(const QJsonValue &value);

// One position of a recorded route, with the time it was taken and the weather there when known. A point
// without time and weather is a plain position and is stored as one (latitude and longitude only).
struct TrackPoint {
    GeoPosition position;
    std::optional<RouteDateTime> time;
    // The weather record at this position as the compact JSON object text its writer produced; carried as
    // it was read and written back unchanged.
    std::optional<QByteArray> weather;

    friend bool operator==(const TrackPoint &, const TrackPoint &) = default;

    [[nodiscard]] bool isPlainPosition() const { return !time.has_value() && !weather.has_value(); }
};

// Where one source route lies inside a merged route's point list.
struct RouteSegmentRef {
    QString polylineId;
    RouteDateTime start;
    RouteDateTime end;
    int startIndex = 0; // of the source route's first point in the merged list
    int pointCount = 0;
    // The source route's own sources when it was itself merged, nested to any depth.
    std::optional<QList<RouteSegmentRef>> mergedFrom;

    // Written out: a defaulted comparison cannot see through the list of its own type.
    friend bool operator==(const RouteSegmentRef &a, const RouteSegmentRef &b);

    // The stored list: none for anything but a non-empty array, and none when any element cannot be read
    // (the whole list goes, with a warning in the log; the route that holds it is still read).
    [[nodiscard]] static std::optional<QList<RouteSegmentRef>> listFromJson(const QJsonValue &value);

    // Where `route` lies when its points start at `startIndex` of a joined list: its id, times, point count
    // and own sources.
    [[nodiscard]] static RouteSegmentRef fromRoute(const RoutePolyline &route, int startIndex);
};

// One recorded route: a polyline of positions with its time span and kind. A value: edits build new routes.
// How a route is drawn (colour, width) is up to whoever draws it and is not part of the record.
struct RoutePolyline {
    QString polylineId; // a UUID for routes this application makes; unique within the cruise
    RouteDateTime start;
    RouteDateTime end;
    QList<TrackPoint> points;
    RouteType routeType = RouteType::sailing;
    // Present only on a route made by merging: its sources, in their order in the point list.
    std::optional<QList<RouteSegmentRef>> mergedFrom;

    friend bool operator==(const RoutePolyline &, const RoutePolyline &) = default;

    [[nodiscard]] QList<GeoPosition> positions() const;

    // One route object. Raises an AppError when the object is not a readable route: `start` or `end`
    // missing, not a text or no ISO-8601 date-time, `polyline` not an object with a `points` array, or a
    // point whose `lat`/`lng` is not a number or whose `time`/`weather` is of the wrong kind. Numbers are read
    // whether written 54 or 54.0.
    [[nodiscard]] static RoutePolyline fromJson(const QJsonObject &json);
    // The route object, e.g. for the `p_route` argument of the route procedures. A QJsonObject writes a whole
    // number as "54"; where the text is stored, routesToJson keeps "54.0".
    [[nodiscard]] QJsonObject toJson() const;

    // Reads one route object from the reader's position; raises an AppError as fromJson does.
    [[nodiscard]] static RoutePolyline read(JsonTextReader &reader);
    // Writes the route object: keys polylineId, start, end, polyline {points}, routeType, then mergedFrom only
    // when present; point coordinates always in floating-point form ("54.0").
    void write(JsonTextWriter &writer) const;
};

// The route-list text of a cruise (column `polylineRoutes`): a JSON array of route objects. Blank text is
// an empty list. A text that is not a JSON array raises an AppError; a single route that cannot be read is
// left out and named in an error line of the log, and the other routes are read.
[[nodiscard]] QList<RoutePolyline> routesFromJson(QStringView text);
[[nodiscard]] QList<RoutePolyline> routesFromJsonUtf8(QByteArrayView text);
// The route-list text of the routes; none (routes not loaded) gives the empty text.
[[nodiscard]] QByteArray routesToJsonUtf8(const std::optional<QList<RoutePolyline>> &routes);
[[nodiscard]] QString routesToJson(const std::optional<QList<RoutePolyline>> &routes);

} // namespace velmar
