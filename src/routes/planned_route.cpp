/*
 * Builds planned routes and their waypoints, converts them to and from backend rows, and keeps
 * waypoint order and leg distances consistent while a list is edited. Rows come in through the
 * fromRow functions, which sort the waypoints; edits then work on that sorted list in memory and
 * recompute its legs. Nothing is stored by an edit: the caller passes the changed waypoints to the
 * upsert and delete functions, which hand them to the backend. A route and its waypoints are
 * separate rows, so saving the route alone does not save its waypoints.
 */
#include "routes/planned_route.h"

#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/async/errors.h"
#include "utils/time_utils.h"

#include <QJsonArray>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

// The key under which a loaded route row embeds its waypoints; it is read in fromRow and not
// written by toRow.
const QString kPointsColumn = QStringLiteral("plannedRoutePoint");
constexpr double kMetresPerNauticalMile = 1852.0;

QString plannedRouteNewId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Folds a missing or null column into an empty text, so callers cannot tell the two from a stored
// empty text.
QString textColumn(const QJsonObject &row, const QString &column)
{
    return rows::textOrNull(row, column).value_or(QString());
}

// A missing number reads as 0 and looks the same as a stored 0.
double numberColumn(const QJsonObject &row, const QString &column)
{
    return rows::numberOrNull(row, column).value_or(0.0);
}

// A missing date gets the placeholder, while a text that is present but unreadable raises. The
// result is in local time; toRow turns it back into UTC.
QDateTime creationTimeOf(const QJsonObject &row)
{
    const std::optional<QString> text = rows::textOrNull(row, QStringLiteral("creationDateTime"));
    if (!text) {
        return rows::missingDate();
    }
    const std::optional<PreciseDateTime> parsed = parseIsoDateTime(*text);
    if (!parsed) {
        throw AppError(QStringLiteral("column creationDateTime holds no date-time"));
    }
    return parsed->dateTime.toLocalTime();
}

// Writes the "lat" and "lng" keys that latLngListFromJson reads, so the two must change together.
// No markers give an empty list, not null.
QJsonArray markersToJson(const QList<GeoPosition> &markers)
{
    QJsonArray list;
    for (const GeoPosition &marker : markers) {
        list.append(QJsonObject{{QStringLiteral("lat"), marker.latitude}, {QStringLiteral("lng"), marker.longitude}});
    }
    return list;
}

} // namespace

double legDistanceNm(const GeoPosition &a, const GeoPosition &b)
{
    // For example, 2778.4 m becomes 2778 m and so 1.5 nautical miles. Rounding leaves NaN and
    // infinity as they are, so the test below still catches them.
    const double metres = std::round(vincentyDistanceMeters(a, b));
    if (!std::isfinite(metres)) {
        return 0.0;
    }
    return metres / kMetresPerNauticalMile;
}

// Neighbours are taken by list position, not by sequenceIndex, so the list must already be in
// route order. With legs 0, 3 and 4, removing the first waypoint gives 0 and 4: the new first one
// loses its leg and the other keeps its own.
void recomputeLegDistances(QList<PlannedRoutePoint> &points)
{
    for (qsizetype i = 0; i < points.size(); ++i) {
        points[i].distanceNmFromPrevious =
            i == 0 ? 0.0 : legDistanceNm(points.at(i - 1).position, points.at(i).position);
    }
}

int appendedSequenceIndex(const QList<PlannedRoutePoint> &points)
{
    // Relies on the ascending order, as the last value is taken for the highest. Values 0, 1 and 5
    // give 6; the count, 3, would sort the new waypoint before the last one.
    return points.isEmpty() ? 0 : points.last().sequenceIndex + 1;
}

// With values 0, 1, 5 and anchor index 1, inserting after gives the new waypoint 2 at position 2
// and raises 5 to 6. Inserting before gives it 1 at position 1 and raises 1 to 2 and 5 to 6.
// Either way the values stay unique and rising.
PlannedRouteInsertion
insertPlannedRoutePoint(QList<PlannedRoutePoint> &points, int anchorIndex, bool before, PlannedRoutePoint point)
{
    PlannedRouteInsertion insertion;
    const int anchorValue = points.at(anchorIndex).sequenceIndex;
    point.sequenceIndex = before ? anchorValue : anchorValue + 1;
    insertion.position = before ? anchorIndex : anchorIndex + 1;
    insertion.pointId = point.id;
    // The former value is recorded before it is raised, and the new waypoint joins the list after
    // the loop; otherwise it would be raised as well.
    for (qsizetype i = insertion.position; i < points.size(); ++i) {
        insertion.shifted.append({points.at(i).id, points.at(i).sequenceIndex});
        points[i].sequenceIndex += 1;
    }
    points.insert(insertion.position, std::move(point));
    recomputeLegDistances(points);
    return insertion;
}

void undoPlannedRouteInsertion(QList<PlannedRoutePoint> &points, const PlannedRouteInsertion &insertion)
{
    // Matching by id instead of the recorded position keeps this correct when the list was changed
    // since the insertion.
    points.removeIf([&insertion](const PlannedRoutePoint &point) {
        return point.id == insertion.pointId;
    });
    for (PlannedRoutePoint &point : points) {
        for (const auto &[id, sequenceIndex] : insertion.shifted) {
            if (point.id == id) {
                // The recorded value is put back rather than 1 subtracted. A shifted waypoint that
                // has since left the list is simply not found.
                point.sequenceIndex = sequenceIndex;
            }
        }
    }
    recomputeLegDistances(points);
}

std::optional<int> removePlannedRoutePoint(QList<PlannedRoutePoint> &points, const QString &id)
{
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (points.at(i).id == id) {
            points.removeAt(i);
            recomputeLegDistances(points);
            // Returning at once means the loop does not go on over the shortened list. Removing
            // the last of three gives 2, which is then the list's size: no waypoint stands there.
            return int(i);
        }
    }
    return std::nullopt;
}

QList<GeoPosition> latLngListFromJson(const QJsonValue &value, const QString &key)
{
    QList<GeoPosition> positions;
    // A value that is no object becomes a null value here, so it fails the same list test as a
    // missing key.
    const QJsonValue list = value.isObject() ? value.toObject().value(key) : QJsonValue();
    if (!list.isArray()) {
        return positions;
    }
    for (const QJsonValue &element : list.toArray()) {
        const QJsonValue lat = element.toObject().value(QStringLiteral("lat"));
        const QJsonValue lng = element.toObject().value(QStringLiteral("lng"));
        // toObject() gives an empty object for an element of another type, so the lines above are
        // harmless and the element is dropped here. A coordinate stored as text, such as "54.3",
        // is dropped too.
        if (element.isObject() && lat.isDouble() && lng.isDouble()) {
            positions.append(GeoPosition{lat.toDouble(), lng.toDouble()});
        }
    }
    return positions;
}

// The leg distance stays 0, because the waypoint before it is not known here; the caller sets it
// or recomputes the list.
PlannedRoutePoint PlannedRoutePoint::create(const QString &plannedRouteId,
                                            const GeoPosition &position,
                                            int sequenceIndex,
                                            const QString &maritimeLocationId,
                                            const QString &name,
                                            const QString &note)
{
    PlannedRoutePoint point;
    point.id = plannedRouteNewId();
    point.plannedRouteId = plannedRouteId;
    point.sequenceIndex = sequenceIndex;
    point.position = position;
    point.maritimeLocationId = maritimeLocationId;
    point.name = name;
    point.note = note;
    return point;
}

PlannedRoutePoint PlannedRoutePoint::fromRow(const QJsonObject &row)
{
    PlannedRoutePoint point;
    point.id = textColumn(row, QStringLiteral("id"));
    point.plannedRouteId = textColumn(row, QStringLiteral("plannedRouteId"));
    const double sequence = numberColumn(row, QStringLiteral("sequenceIndex"));
    // Checked before the cast, since converting NaN or an out-of-range double to int is undefined
    // behaviour in C++. The bound is the largest 32-bit int.
    if (!std::isfinite(sequence) || std::fabs(sequence) > 2147483647.0) {
        throw AppError(QStringLiteral("column sequenceIndex holds no waypoint index"));
    }
    point.sequenceIndex = int(std::trunc(sequence));
    point.position.latitude = numberColumn(row, QStringLiteral("latitude"));
    point.position.longitude = numberColumn(row, QStringLiteral("longitude"));
    point.distanceNmFromPrevious = numberColumn(row, QStringLiteral("distanceNmFromPrevious"));
    point.maritimeLocationId = textColumn(row, QStringLiteral("maritimeLocationId"));
    point.name = textColumn(row, QStringLiteral("name"));
    point.note = textColumn(row, QStringLiteral("note"));
    return point;
}

JsonFields PlannedRoutePoint::toRow() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("plannedRouteId"), plannedRouteId},
        {QStringLiteral("sequenceIndex"), sequenceIndex},
        {QStringLiteral("latitude"), position.latitude},
        {QStringLiteral("longitude"), position.longitude},
        {QStringLiteral("distanceNmFromPrevious"), distanceNmFromPrevious},
        {QStringLiteral("maritimeLocationId"),
         maritimeLocationId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(maritimeLocationId)},
        {QStringLiteral("name"), name},
        {QStringLiteral("note"), note},
    };
}

PlannedRoute PlannedRoute::create(const QString &cruisesId, const QString &name)
{
    PlannedRoute route;
    route.id = plannedRouteNewId();
    route.cruisesId = cruisesId;
    route.name = name;
    route.creationDateTime = QDateTime::currentDateTime();
    return route;
}

// Adds the stored legs without measuring again, so the sum is right only once the legs have been
// recomputed after a change.
double PlannedRoute::totalDistanceNm() const
{
    double total = 0.0;
    for (const PlannedRoutePoint &point : points) {
        total += point.distanceNmFromPrevious;
    }
    return total;
}

QJsonObject PlannedRoute::queryMarkersToJson() const
{
    return QJsonObject{{QStringLiteral("weather"), markersToJson(weatherMarkers)},
                       {QStringLiteral("tide"), markersToJson(tideMarkers)}};
}

PlannedRoute PlannedRoute::fromRow(const QJsonObject &row)
{
    PlannedRoute route;
    const QJsonValue embedded = row.value(kPointsColumn);
    if (embedded.isArray()) {
        // One unreadable waypoint makes the whole route raise, whereas an unreadable query marker
        // is just left out.
        for (const QJsonValue &element : embedded.toArray()) {
            if (!element.isObject()) {
                throw AppError(QStringLiteral("a waypoint is not an object"));
            }
            route.points.append(PlannedRoutePoint::fromRow(element.toObject()));
        }
        // Sorted here because the edit functions and the leg distances rely on list order,
        // whatever order the rows arrive in.
        std::stable_sort(route.points.begin(), route.points.end(), [](const auto &a, const auto &b) {
            return a.sequenceIndex < b.sequenceIndex;
        });
    }
    route.id = textColumn(row, QStringLiteral("id"));
    route.cruisesId = textColumn(row, QStringLiteral("cruisesId"));
    route.name = textColumn(row, QStringLiteral("name"));
    route.creationDateTime = creationTimeOf(row);
    const QJsonValue markers = row.value(QStringLiteral("queryMarkers"));
    route.weatherMarkers = latLngListFromJson(markers, QStringLiteral("weather"));
    route.tideMarkers = latLngListFromJson(markers, QStringLiteral("tide"));
    return route;
}

// The waypoints are not part of this row; they are written through PlannedRoutePoint's own
// upserts.
JsonFields PlannedRoute::toRow() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("cruisesId"), cruisesId},
        {QStringLiteral("name"), name},
        {QStringLiteral("creationDateTime"), rows::dateText(creationDateTime)},
        {QStringLiteral("queryMarkers"), queryMarkersToJson()},
    };
}

// Not a coroutine itself: it passes its arguments on and returns the backend's task for the caller
// to await, as the functions below do.
QCoro::Task<QList<PlannedRoute>>
PlannedRoute::plannedRouteLoadByCruisesId(QPointer<QWidget> context, QString cruisesId, bool showLoader)
{
    DataAccessCall call{context, showLoader};
    return DatabaseBackendSupabase::instance().plannedRouteLoadByCruisesId(std::move(call), std::move(cruisesId));
}

QCoro::Task<> PlannedRoute::plannedRouteUpsert(PlannedRoute route)
{
    return DatabaseBackendSupabase::instance().plannedRouteUpsert(std::move(route));
}

QCoro::Task<> PlannedRoute::plannedRouteDeleteById(QString id)
{
    return DatabaseBackendSupabase::instance().plannedRouteDeleteById(std::move(id));
}

QCoro::Task<> PlannedRoutePoint::routePointUpsert(PlannedRoutePoint point)
{
    return DatabaseBackendSupabase::instance().routePointUpsert(std::move(point));
}

QCoro::Task<> PlannedRoutePoint::routePointsUpsert(QList<PlannedRoutePoint> points)
{
    return DatabaseBackendSupabase::instance().routePointsUpsert(std::move(points));
}

QCoro::Task<> PlannedRoutePoint::routePointDeleteById(QString id)
{
    return DatabaseBackendSupabase::instance().routePointDeleteById(std::move(id));
}

} // namespace velmar
