/*
 * Converts routes between their in-memory form and JSON text. Reading goes through a streaming
 * reader in which every value must be consumed, by a typed read or by skipping, before the next
 * key or element is asked for. Faults are raised as AppError and contained at two levels: a bad
 * merge segment list is dropped from its owner, and a bad route is left out of the route list.
 * Writing mirrors the same keys and omits optional ones that are unset. The QJsonObject
 * conversions pass through text, so both entry points share one set of rules.
 */
#include "routes/route_polyline.h"

#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "utils/json_text_reader.h"
#include "utils/json_text_writer.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmar
{
namespace
{

// Being noreturn, it lets the callers go on after a failed check without a return. The exception
// is caught in readSegmentList or routesFromJsonUtf8; a direct caller of RoutePolyline::read or
// fromJson receives it.
[[noreturn]] void malformed(const QString &what)
{
    throw AppError(what);
}

// Bytes per stored point, to size the written text up front.
constexpr qsizetype kBytesPerPoint = 72;

RouteDateTime readDate(JsonTextReader &reader, const char *key)
{
    // The kind is checked before the read so that the message can name the key at fault.
    if (reader.peek() != JsonTextReader::Kind::string) {
        malformed(QStringLiteral("%1 is not a text").arg(QLatin1StringView(key)));
    }
    const std::optional<RouteDateTime> value = RouteDateTime::parse(reader.readStringBytes());
    if (!value) {
        malformed(QStringLiteral("%1 is not an ISO-8601 date-time").arg(QLatin1StringView(key)));
    }
    return *value;
}

// The text form of any value: a text as it is, a number as its shortest form ("5", "5.5"), true and false;
// null is the empty text, objects and arrays their JSON text.
QString readTextForm(JsonTextReader &reader)
{
    switch (reader.peek()) {
    case JsonTextReader::Kind::string:
        return reader.readString();
    case JsonTextReader::Kind::number: {
        const double number = reader.readNumber();
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    case JsonTextReader::Kind::boolean:
        return reader.readBool() ? QStringLiteral("true") : QStringLiteral("false");
    case JsonTextReader::Kind::null:
        reader.readNull();
        return {};
    case JsonTextReader::Kind::object:
    case JsonTextReader::Kind::array:
        return QString::fromUtf8(reader.skipValue());
    }
    // Each case above returns. A new Kind needs its own case, because reaching this point is
    // undefined behaviour.
    Q_UNREACHABLE();
}

int readTruncatedInt(JsonTextReader &reader, const char *key)
{
    if (reader.peek() != JsonTextReader::Kind::number) {
        malformed(QStringLiteral("%1 is not a number").arg(QLatin1StringView(key)));
    }
    // Cut towards zero before the range check: 5.9 gives 5, -5.9 gives -5, and 2147483647.5 still
    // passes. The check has to precede the cast, since converting an out-of-range double to int is
    // undefined behaviour.
    const double value = std::trunc(reader.readNumber());
    if (value < double(std::numeric_limits<int>::min()) || value > double(std::numeric_limits<int>::max())) {
        malformed(QStringLiteral("%1 is out of range").arg(QLatin1StringView(key)));
    }
    return int(value);
}

double readCoordinate(JsonTextReader &reader, const char *key)
{
    if (reader.peek() != JsonTextReader::Kind::number) {
        malformed(QStringLiteral("point %1 is not a number").arg(QLatin1StringView(key)));
    }
    return reader.readNumber();
}

TrackPoint readPoint(JsonTextReader &reader)
{
    if (reader.peek() != JsonTextReader::Kind::object) {
        malformed(QStringLiteral("a point is not an object"));
    }
    TrackPoint point;
    // Record that a key was present, because a missing coordinate could not be told from a real
    // one by its value.
    bool hasLat = false;
    bool hasLng = false;
    reader.beginObject();
    QByteArrayView key;
    while (reader.nextKey(key)) {
        if (isKey(key, "lat")) {
            point.position.latitude = readCoordinate(reader, "lat");
            hasLat = true;
        } else if (isKey(key, "lng")) {
            point.position.longitude = readCoordinate(reader, "lng");
            hasLng = true;
        } else if (isKey(key, "time")) {
            // An explicit null means the same as a missing key. The reset also lets a later null
            // override an earlier time should the key be repeated.
            if (reader.peek() == JsonTextReader::Kind::null) {
                reader.readNull();
                point.time.reset();
            } else {
                point.time = readDate(reader, "point time");
            }
        } else if (isKey(key, "weather")) {
            const JsonTextReader::Kind kind = reader.peek();
            if (kind == JsonTextReader::Kind::null) {
                reader.readNull();
                point.weather.reset();
            } else if (kind == JsonTextReader::Kind::object) {
                // Kept as the raw JSON bytes, which RoutePolyline::write puts back unparsed. The
                // copy is needed because skipValue returns only a view of the reader's text.
                point.weather = reader.skipValue().toByteArray();
            } else {
                malformed(QStringLiteral("point weather is not an object"));
            }
        } else {
            reader.skipValue();
        }
    }
    if (!hasLat || !hasLng) {
        malformed(QStringLiteral("a point lacks lat or lng"));
    }
    return point;
}

// An empty `points` array is accepted; only a missing key or another kind of value is a fault.
void readPolyline(JsonTextReader &reader, QList<TrackPoint> &points)
{
    if (reader.peek() != JsonTextReader::Kind::object) {
        malformed(QStringLiteral("polyline is not an object"));
    }
    bool hasPoints = false;
    reader.beginObject();
    QByteArrayView key;
    while (reader.nextKey(key)) {
        if (!isKey(key, "points")) {
            reader.skipValue();
            continue;
        }
        if (reader.peek() != JsonTextReader::Kind::array) {
            malformed(QStringLiteral("polyline points is not an array"));
        }
        // If the key occurs twice, the last array replaces the earlier one instead of being
        // appended to it.
        points.clear();
        reader.beginArray();
        while (reader.nextElement()) {
            points.append(readPoint(reader));
        }
        hasPoints = true;
    }
    if (!hasPoints) {
        malformed(QStringLiteral("polyline has no points"));
    }
}

// Declared ahead because segments and segment lists read each other recursively.
RouteSegmentRef readSegment(JsonTextReader &reader);

// The segment list rule: anything but a non-empty array of readable segments gives none.
std::optional<QList<RouteSegmentRef>> readSegmentList(JsonTextReader &reader)
{
    if (reader.peek() != JsonTextReader::Kind::array) {
        reader.skipValue();
        return std::nullopt;
    }
    // Checked as a whole first, so that a faulty element leaves the outer reader in step.
    const QByteArrayView text = reader.skipValue();
    QList<RouteSegmentRef> segments;
    // Only the contents are guarded. Text that skipValue itself cannot get past raises its error
    // outside this block and fails the surrounding route. One unreadable segment drops the whole
    // list, including those already read.
    try {
        JsonTextReader inner(text);
        inner.beginArray();
        while (inner.nextElement()) {
            segments.append(readSegment(inner));
        }
    } catch (const AppError &error) {
        AppState::instance().logger().warning(QStringLiteral("RouteSegmentRef - listFromJson: merge segments dropped: ")
                                              + error.text());
        return std::nullopt;
    }
    if (segments.isEmpty()) {
        return std::nullopt;
    }
    return segments;
}

RouteSegmentRef readSegment(JsonTextReader &reader)
{
    if (reader.peek() != JsonTextReader::Kind::object) {
        malformed(QStringLiteral("a merge segment is not an object"));
    }
    RouteSegmentRef segment;
    bool hasStart = false;
    bool hasEnd = false;
    bool hasIndex = false;
    bool hasCount = false;
    reader.beginObject();
    QByteArrayView key;
    while (reader.nextKey(key)) {
        if (isKey(key, "polylineId")) {
            // A numeric id is taken as text, so 5 becomes "5" and is written back as a string.
            segment.polylineId = readTextForm(reader);
        } else if (isKey(key, "start")) {
            segment.start = readDate(reader, "segment start");
            hasStart = true;
        } else if (isKey(key, "end")) {
            segment.end = readDate(reader, "segment end");
            hasEnd = true;
        } else if (isKey(key, "startIndex")) {
            segment.startIndex = readTruncatedInt(reader, "startIndex");
            hasIndex = true;
        } else if (isKey(key, "pointCount")) {
            segment.pointCount = readTruncatedInt(reader, "pointCount");
            hasCount = true;
        } else if (isKey(key, "mergedFrom")) {
            // A fault inside the nested list is handled by that call. This segment then survives
            // without its own sources, and the list around it stays intact.
            segment.mergedFrom = readSegmentList(reader);
        } else {
            reader.skipValue();
        }
    }
    // Index, count and both dates are required, while a missing `polylineId` just leaves the
    // default.
    if (!hasStart || !hasEnd) {
        malformed(QStringLiteral("a merge segment lacks start or end"));
    }
    if (!hasIndex || !hasCount) {
        malformed(QStringLiteral("a merge segment lacks startIndex or pointCount"));
    }
    return segment;
}

// Formats into a stack buffer of the type's stated capacity; toChars returns the length used, so
// no terminator is needed.
void writeDate(JsonTextWriter &writer, const RouteDateTime &value)
{
    char buffer[RouteDateTime::kTextCapacity];
    writer.asciiString(QByteArrayView(buffer, value.toChars(buffer)));
}

void writeSegments(JsonTextWriter &writer, const QList<RouteSegmentRef> &segments)
{
    writer.beginArray();
    for (const RouteSegmentRef &segment : segments) {
        writer.beginObject();
        writer.key(QLatin1StringView("polylineId"));
        writer.string(segment.polylineId);
        writer.key(QLatin1StringView("start"));
        writeDate(writer, segment.start);
        writer.key(QLatin1StringView("end"));
        writeDate(writer, segment.end);
        writer.key(QLatin1StringView("startIndex"));
        writer.integer(segment.startIndex);
        writer.key(QLatin1StringView("pointCount"));
        writer.integer(segment.pointCount);
        // Left out when unset, which reads back as none. A list that is set but empty is written
        // as [] and also reads back as none.
        if (segment.mergedFrom) {
            writer.key(QLatin1StringView("mergedFrom"));
            writeSegments(writer, *segment.mergedFrom);
        }
        writer.endObject();
    }
    writer.endArray();
}

// QJsonDocument can hold only an object or an array as its root, so any other kind of value gives
// empty bytes.
QByteArray compactText(const QJsonValue &value)
{
    if (value.isObject()) {
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    }
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    }
    return {};
}

} // namespace

QString routeTypeName(RouteType type)
{
    // Any value other than anchorSwing is named "sailing", matching the fallback in
    // routeTypeParse.
    return type == RouteType::anchorSwing ? QStringLiteral("anchorSwing") : QStringLiteral("sailing");
}

QString routeTypeText(RouteType type)
{
    return QStringLiteral("RouteType.") + routeTypeName(type);
}

RouteType routeTypeParse(const QJsonValue &value)
{
    // Only the bare name is recognised. The prefixed form from routeTypeText, like any unknown
    // text or non-text value, gives sailing.
    return value.isString() && value.toString() == QLatin1StringView("anchorSwing") ? RouteType::anchorSwing
                                                                                    : RouteType::sailing;
}

bool operator==(const RouteSegmentRef &a, const RouteSegmentRef &b)
{
    // The has_value comparison must come before the return below, which dereferences b's list
    // after testing only a's.
    if (a.polylineId != b.polylineId || a.start != b.start || a.end != b.end || a.startIndex != b.startIndex
        || a.pointCount != b.pointCount || a.mergedFrom.has_value() != b.mergedFrom.has_value()) {
        return false;
    }
    // Compares the nested lists through this same operator, to any depth. The four-iterator form
    // of std::equal also finds lists of different length unequal.
    return !a.mergedFrom
           || std::equal(a.mergedFrom->cbegin(), a.mergedFrom->cend(), b.mergedFrom->cbegin(), b.mergedFrom->cend());
}

// Takes over the route's own `mergedFrom` as well, so a route that was itself joined keeps its
// sources one level further down. `startIndex` comes from the caller, while the count is the
// route's present number of points.
RouteSegmentRef RouteSegmentRef::fromRoute(const RoutePolyline &route, int startIndex)
{
    RouteSegmentRef segment;
    segment.polylineId = route.polylineId;
    segment.start = route.start;
    segment.end = route.end;
    segment.startIndex = startIndex;
    segment.pointCount = int(route.points.size());
    segment.mergedFrom = route.mergedFrom;
    return segment;
}

// Goes through text to reach readSegmentList, so a faulty element gives none and a log line here
// too, not an exception.
std::optional<QList<RouteSegmentRef>> RouteSegmentRef::listFromJson(const QJsonValue &value)
{
    if (!value.isArray()) {
        return std::nullopt;
    }
    const QByteArray text = compactText(value);
    JsonTextReader reader(text);
    return readSegmentList(reader);
}

// Keeps order and count, so an index into the result is also an index into `points`.
QList<GeoPosition> RoutePolyline::positions() const
{
    QList<GeoPosition> result;
    result.reserve(points.size());
    for (const TrackPoint &point : points) {
        result.append(point.position);
    }
    return result;
}

// Consumes exactly one value when it succeeds. After an exception the reader is left somewhere
// inside the route, and the caller has to rewind before using it further. Start, end and polyline
// are required; the other keys are optional and unknown ones are passed over.
RoutePolyline RoutePolyline::read(JsonTextReader &reader)
{
    if (reader.peek() != JsonTextReader::Kind::object) {
        malformed(QStringLiteral("a route is not an object"));
    }
    RoutePolyline route;
    bool hasStart = false;
    bool hasEnd = false;
    bool hasPolyline = false;
    reader.beginObject();
    QByteArrayView key;
    while (reader.nextKey(key)) {
        if (isKey(key, "polylineId")) {
            route.polylineId = readTextForm(reader);
        } else if (isKey(key, "start")) {
            route.start = readDate(reader, "start");
            hasStart = true;
        } else if (isKey(key, "end")) {
            route.end = readDate(reader, "end");
            hasEnd = true;
        } else if (isKey(key, "polyline")) {
            readPolyline(reader, route.points);
            hasPolyline = true;
        } else if (isKey(key, "routeType")) {
            // Set again for each occurrence, so that an unknown name or a value that is not a text
            // falls back to sailing rather than failing the route.
            route.routeType = RouteType::sailing;
            if (reader.peek() == JsonTextReader::Kind::string) {
                if (reader.readStringBytes() == "anchorSwing") {
                    route.routeType = RouteType::anchorSwing;
                }
            } else {
                // The unwanted value still has to be consumed, or the next nextKey call would
                // start in front of it.
                reader.skipValue();
            }
        } else if (isKey(key, "mergedFrom")) {
            // Assigned without a check, because a faulty list costs the route only its sources.
            route.mergedFrom = readSegmentList(reader);
        } else {
            reader.skipValue();
        }
    }
    if (!hasStart || !hasEnd) {
        malformed(QStringLiteral("route lacks start or end"));
    }
    if (!hasPolyline) {
        malformed(QStringLiteral("route lacks its polyline"));
    }
    return route;
}

void RoutePolyline::write(JsonTextWriter &writer) const
{
    writer.beginObject();
    writer.key(QLatin1StringView("polylineId"));
    writer.string(polylineId);
    writer.key(QLatin1StringView("start"));
    writeDate(writer, start);
    writer.key(QLatin1StringView("end"));
    writeDate(writer, end);
    writer.key(QLatin1StringView("polyline"));
    writer.beginObject();
    writer.key(QLatin1StringView("points"));
    writer.beginArray();
    for (const TrackPoint &point : points) {
        writer.beginObject();
        writer.key(QLatin1StringView("lat"));
        writer.number(point.position.latitude);
        writer.key(QLatin1StringView("lng"));
        writer.number(point.position.longitude);
        // Absent values are left out rather than written as null, which also keeps long routes
        // short.
        if (point.time) {
            writer.key(QLatin1StringView("time"));
            writeDate(writer, *point.time);
        }
        if (point.weather) {
            writer.key(QLatin1StringView("weather"));
            // Inserted without escaping or checking, so `weather` must hold one complete JSON
            // value; readPoint stores only objects there.
            writer.raw(*point.weather);
        }
        writer.endObject();
    }
    writer.endArray();
    writer.endObject();
    writer.key(QLatin1StringView("routeType"));
    writer.asciiString(routeType == RouteType::anchorSwing ? QByteArrayView("anchorSwing") : QByteArrayView("sailing"));
    if (mergedFrom) {
        writer.key(QLatin1StringView("mergedFrom"));
        writeSegments(writer, *mergedFrom);
    }
    writer.endObject();
}

// Serialises first so that the same reader and checks apply as for stored text; throws AppError
// when the route is malformed.
RoutePolyline RoutePolyline::fromJson(const QJsonObject &json)
{
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    JsonTextReader reader(text);
    return read(reader);
}

QJsonObject RoutePolyline::toJson() const
{
    JsonTextWriter writer;
    // An estimate for the buffer only: 256 bytes for the fixed part plus 72 per point, so 100
    // points reserve 7456.
    writer.reserve(256 + points.size() * kBytesPerPoint);
    write(writer);
    return QJsonDocument::fromJson(writer.toByteArray()).object();
}

QList<RoutePolyline> routesFromJsonUtf8(QByteArrayView text)
{
    QList<RoutePolyline> routes;
    // Empty or blank text counts as no routes, not as a fault. Other text that is not an array
    // throws.
    if (text.trimmed().isEmpty()) {
        return routes;
    }
    JsonTextReader reader(text);
    if (reader.peek() != JsonTextReader::Kind::array) {
        throw AppError(QStringLiteral("the route list is not a JSON array"));
    }
    reader.beginArray();
    int index = 0;
    while (reader.nextElement()) {
        // Taken before the read, because a failure can stop at any depth within the element.
        const JsonTextReader::Bookmark element = reader.bookmark();
        try {
            routes.append(RoutePolyline::read(reader));
        } catch (const AppError &error) {
            // Passed over as plain JSON, so that one unreadable route leaves the others readable; when even
            // that fails, the text is no JSON list and the whole list is unreadable.
            reader.rewind(element);
            // Steps over the whole element, so the loop goes on with the next one. An error thrown
            // here leaves the function, since the try block has already ended.
            reader.skipValue();
            AppState::instance().logger().error(
                QStringLiteral("CruisesData - routesFromJson: route %1 left out: ").arg(index) + error.text());
        }
        // Counts left-out routes as well, so the logged number is the position in the text: with
        // the second of three unreadable, two routes are returned and "route 1" is logged.
        ++index;
    }
    reader.finish();
    return routes;
}

QList<RoutePolyline> routesFromJson(QStringView text)
{
    // The temporary UTF-8 bytes last until the full expression ends, which covers the whole call.
    return routesFromJsonUtf8(text.toUtf8());
}

QByteArray routesToJsonUtf8(const std::optional<QList<RoutePolyline>> &routes)
{
    // No list gives empty bytes, whereas an empty list gives "[]". Both read back as an empty
    // list, so the difference exists only in the stored text.
    if (!routes) {
        return {};
    }
    qsizetype pointCount = 0;
    for (const RoutePolyline &route : *routes) {
        pointCount += route.points.size();
    }
    JsonTextWriter writer;
    // Two bytes for the brackets, 256 per route and 72 per point: two routes with 100 points in
    // total reserve 7714 bytes.
    writer.reserve(2 + routes->size() * 256 + pointCount * kBytesPerPoint);
    writer.beginArray();
    for (const RoutePolyline &route : *routes) {
        route.write(writer);
    }
    writer.endArray();
    return writer.toByteArray();
}

QString routesToJson(const std::optional<QList<RoutePolyline>> &routes)
{
    return QString::fromUtf8(routesToJsonUtf8(routes));
}

} // namespace velmar
