/*
 * Reads GPX files into a track or a list of routes, from the file prompt to the parsed result. An
 * import call lets the user pick a file, then opens and parses it on a worker thread while the
 * loading overlay shows, and gives back an optional value. One streaming parser, gpxParse, serves
 * both kinds of import: it collects the first track and the routes in a single pass, and
 * readGpxTrack and readGpxRoutes take what they need from it. Below the import calls, failures
 * travel as exceptions; the worker turns them into a GpxReading, and the import calls log the
 * error and return an empty optional.
 */
#include "routes/gpx_import.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "platform/async/errors.h"
#include "platform/files/file_prompts.h"
#include "platform/log/logger.h"

#include <QCoroFuture>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>
#include <QXmlStreamReader>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <functional>

namespace velmar
{
namespace
{

const QString kGpxExtension = QStringLiteral(".gpx");

// The name stays empty when the file gives none; readGpxRoutes puts the fallback in later, because
// the parser does not know the file's name.
struct GpxRawRoute {
    QString name;
    QList<GpxRoutePoint> waypoints;
};

// What one pass over a file finds: the points of its first track and its routes.
struct GpxDocument {
    bool hasTrack = false;
    QList<TrackPoint> trackPoints;
    QList<GpxRawRoute> routes;
};

// For content that does not read as GPX. The line is where the reader stands when the fault is
// noticed, which can lie past the element that caused it.
[[noreturn]] void gpxFail(const QXmlStreamReader &reader, const QString &what)
{
    throw AppError(QStringLiteral("GPX line %1: %2").arg(reader.lineNumber()).arg(what));
}

// Throws its own type so that gpxReadBehindLoader can tell an oversized file from a malformed one;
// only the oversized one is reported to the user in a dialog.
[[noreturn]] void gpxBeyondLimit(const QXmlStreamReader &reader, const QString &what)
{
    throw GpxLimitError(QStringLiteral("GPX line %1: %2").arg(reader.lineNumber()).arg(what));
}

[[noreturn]] void gpxTooLarge()
{
    throw GpxLimitError(QStringLiteral("the GPX file is larger than 50 MB"));
}

// Reads one coordinate in degrees and throws unless it is a finite number within plus or minus the
// limit, both ends included: for "lat", 90 passes and 90.5 does not. A missing attribute arrives
// as empty text and fails the conversion. The finite check is needed beside the range check, since
// a NaN compares false with the limit and would slip through.
double gpxCoordinate(const QXmlStreamReader &reader, const char *attribute, double limit)
{
    const QStringView text = reader.attributes().value(QLatin1String(attribute));
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || std::fabs(value) > limit) {
        gpxFail(reader, QStringLiteral("the point has no valid %1").arg(QLatin1String(attribute)));
    }
    return value;
}

GeoPosition gpxPosition(const QXmlStreamReader &reader)
{
    GeoPosition position;
    position.latitude = gpxCoordinate(reader, "lat", 90.0);
    position.longitude = gpxCoordinate(reader, "lon", 180.0);
    return position;
}

// The text of the element the reader stands on; an element inside it is malformed.
QString gpxText(QXmlStreamReader &reader)
{
    const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (reader.hasError()) {
        gpxFail(reader, reader.errorString());
    }
    return text;
}

// Walks the tokens once, keeping the open element names as a stack so that an element counts only
// under the expected parent. Names are compared without their namespace prefix. Any fault throws,
// so a file that breaks off halfway yields nothing rather than a partial result. The size check is
// repeated here because the bytes need not come from readGpxFile.
GpxDocument gpxParse(const QByteArray &data, const GpxLimits &limits)
{
    if (data.size() > kGpxMaxBytes) {
        gpxTooLarge();
    }
    QXmlStreamReader reader(data);
    GpxDocument document;
    QStringList open; // the element names from the root down to the current one
    qint64 elements = 0;
    qint64 points = 0;
    int tracks = 0;
    bool inFirstTrack = false;
    // Indices of the open track point, route and route point; -1 when none is open.
    qsizetype trackPoint = -1;
    qsizetype route = -1;
    qsizetype routePoint = -1;
    QString routePointDesc;
    QString routePointCmt;

    // Picks the note once the route point closes, because desc and cmt may come in either order. A
    // non-empty desc wins: desc "Lock" with cmt "VHF 10" gives "Lock", and with an empty or absent
    // desc the note is "VHF 10".
    auto finishRoutePoint = [&] {
        if (route >= 0 && routePoint >= 0) {
            document.routes[route].waypoints[routePoint].note =
                !routePointDesc.isEmpty() ? routePointDesc : routePointCmt;
        }
        routePoint = -1;
        routePointDesc.clear();
        routePointCmt.clear();
    };

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        switch (token) {
        // A document type can declare entities that expand to far more text than the file's bytes,
        // which the size limit would not catch. This case and the next need no break, as gpxFail
        // does not return.
        case QXmlStreamReader::DTD:
            gpxFail(reader, QStringLiteral("document type declarations are not accepted"));
        case QXmlStreamReader::EntityReference:
            gpxFail(reader, QStringLiteral("unknown entity reference"));
        case QXmlStreamReader::StartElement: {
            // Checked before the reader goes deeper: a file of nothing but nested elements would otherwise
            // keep millions of open elements here and in the reader.
            if (open.size() >= limits.maxDepth) {
                gpxBeyondLimit(reader,
                               QStringLiteral("elements are nested deeper than %1 levels").arg(limits.maxDepth));
            }
            // Counts start tags that reach this loop, known or not; a count equal to the limit
            // still passes.
            if (++elements > limits.maxElements) {
                gpxBeyondLimit(reader, QStringLiteral("the file holds more than %1 elements").arg(limits.maxElements));
            }
            const QString name = reader.name().toString();
            const QString parent = open.isEmpty() ? QString() : open.last();
            if (open.isEmpty() && name != QStringLiteral("gpx")) {
                gpxFail(reader, QStringLiteral("the root element is not gpx"));
            }
            if (name == QStringLiteral("trk") && parent == QStringLiteral("gpx")) {
                ++tracks;
                document.hasTrack = true;
                // Only the first track is collected. Points of later tracks fail the inFirstTrack
                // test below and are passed over like unknown elements, even when the first track
                // is empty.
                inFirstTrack = tracks == 1;
            } else if (name == QStringLiteral("trkpt") && parent == QStringLiteral("trkseg") && inFirstTrack) {
                // Track points and route points share this counter, so the limit holds for the
                // file as a whole: with a limit of 5, three track points and two route points pass
                // and the next point of either kind throws.
                if (++points > limits.maxPoints) {
                    gpxBeyondLimit(reader, QStringLiteral("the file holds more than %1 points").arg(limits.maxPoints));
                }
                TrackPoint point;
                point.position = gpxPosition(reader);
                document.trackPoints.append(point);
                // Kept as an index, not a pointer or reference, because a later append may move
                // the list's elements.
                trackPoint = document.trackPoints.size() - 1;
            } else if (name == QStringLiteral("time") && parent == QStringLiteral("trkpt") && trackPoint >= 0) {
                const QString text = gpxText(reader);
                const std::optional<RouteDateTime> time = RouteDateTime::parse(text.trimmed().toUtf8());
                // A time that is present but unreadable rejects the whole file, whereas an absent
                // time leaves the point without one.
                if (!time) {
                    gpxFail(reader, QStringLiteral("the point's time does not read"));
                }
                document.trackPoints[trackPoint].time = time;
                continue; // readElementText consumed the end element
            } else if (name == QStringLiteral("rte") && parent == QStringLiteral("gpx")) {
                document.routes.append(GpxRawRoute{});
                route = document.routes.size() - 1;
            } else if (name == QStringLiteral("name") && parent == QStringLiteral("rte") && route >= 0) {
                // The parent test keeps the names of route points out of the route's name. If a
                // route has several name elements, the last one stands.
                document.routes[route].name = gpxText(reader);
                continue;
            } else if (name == QStringLiteral("rtept") && parent == QStringLiteral("rte") && route >= 0) {
                if (++points > limits.maxPoints) {
                    gpxBeyondLimit(reader, QStringLiteral("the file holds more than %1 points").arg(limits.maxPoints));
                }
                GpxRoutePoint point;
                point.position = gpxPosition(reader);
                document.routes[route].waypoints.append(point);
                routePoint = document.routes[route].waypoints.size() - 1;
                routePointDesc.clear();
                routePointCmt.clear();
            } else if (parent == QStringLiteral("rtept") && route >= 0 && routePoint >= 0
                       && (name == QStringLiteral("name") || name == QStringLiteral("desc")
                           || name == QStringLiteral("cmt"))) {
                const QString text = gpxText(reader);
                if (name == QStringLiteral("name")) {
                    document.routes[route].waypoints[routePoint].name = text;
                } else if (name == QStringLiteral("desc")) {
                    routePointDesc = text;
                } else {
                    routePointCmt = text;
                }
                // As with time and the route's name, the text read has already consumed the end
                // tag. Going on to the append below would leave a name on the stack that no end
                // tag removes, and the parent of what follows would be wrong.
                continue;
            }
            // Unknown elements are pushed too, so their children see them as parent: a name inside
            // an extensions element is not taken for the route's or the point's name.
            open.append(name);
            break;
        }
        case QXmlStreamReader::EndElement: {
            if (open.isEmpty()) {
                break;
            }
            const QString name = open.takeLast();
            if (name == QStringLiteral("trk")) {
                inFirstTrack = false;
            } else if (name == QStringLiteral("trkpt")) {
                trackPoint = -1;
            } else if (name == QStringLiteral("rtept")) {
                finishRoutePoint();
            } else if (name == QStringLiteral("rte")) {
                route = -1;
            }
            break;
        }
        default:
            break;
        }
    }
    // The loop also ends when the reader meets an error, so malformed or cut-off XML, and empty
    // input as well, shows up only here.
    if (reader.hasError()) {
        gpxFail(reader, reader.errorString());
    }
    return document;
}

Logger &gpxLog()
{
    return AppState::instance().logger();
}

// The chosen file's path, or none when nothing was chosen or the choice is no local file.
QCoro::Task<std::optional<QString>> gpxPick(QWidget *context)
{
    FilePickRequest request;
    request.extensions = {QStringLiteral("gpx")};
    const QStringList picked = co_await pickFiles(context, request);
    if (picked.isEmpty() || picked.first().isEmpty() || !QFileInfo(picked.first()).isFile()) {
        co_return std::nullopt;
    }
    co_return picked.first();
}

// What reading a file on a worker thread gives back: the reading, or the text of the failure and whether
// the file lay beyond the limits.
template <typename T>
struct GpxReading {
    T value{};
    QString error; // empty on success
    bool beyondLimits = false;
};

// Runs `read` on a worker thread while the loading overlay of `context` shows. Its failure comes back in
// the reading: exceptions other than QException do not cross a QFuture.
template <typename T>
QCoro::Task<GpxReading<T>> gpxReadBehindLoader(QPointer<QWidget> context, std::function<T()> read)
{
    // The pointer is tested again after the wait, because the widget may be destroyed while the
    // worker runs.
    if (context) {
        SafeLoaderOverlay::forContext(context.data()).show();
    }
    // The lambda holds its own copy of the read function, so the worker does not depend on this
    // coroutine's frame.
    QFuture<GpxReading<T>> future = QtConcurrent::run([read] {
        GpxReading<T> reading;
        try {
            reading.value = read();
        } catch (const GpxLimitError &error) {
            reading.error = error.text();
            reading.beyondLimits = true;
        } catch (...) {
            reading.error = errorText(std::current_exception());
        }
        return reading;
    });
    GpxReading<T> reading = co_await future;
    if (context) {
        SafeLoaderOverlay::forContext(context.data()).hide();
    }
    co_return reading;
}

// Tells the user that the file lies beyond the limits (other bad files end quietly, their error logged).
QCoro::Task<> gpxRefuseBeyondLimits(QPointer<QWidget> context)
{
    if (context && context->isVisible()) {
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(context.data(), texts.gpxFileTooLargeToImport, texts.gpxImport);
    }
}

} // namespace

// Gives none when the file has no track or its first track has no points. Start and end come from
// the first and last point, with now standing in for a missing time: a first point at 08:00, a
// last one without time and now at 12:00 give 08:00 to 12:00. The points themselves keep their
// missing times.
std::optional<GpxTrack> readGpxTrack(const QByteArray &data, const RouteDateTime &now, const GpxLimits &limits)
{
    const GpxDocument document = gpxParse(data, limits);
    if (!document.hasTrack || document.trackPoints.isEmpty()) {
        return std::nullopt;
    }
    GpxTrack track;
    track.points = document.trackPoints;
    track.start = track.points.first().time.value_or(now);
    track.end = track.points.last().time.value_or(now);
    return track;
}

// Routes without points are dropped, so the list can be empty for a file that reads well. Several
// unnamed routes in one file all get the same fallback name.
QList<GpxRoute> readGpxRoutes(const QByteArray &data, const QString &fallbackName, const GpxLimits &limits)
{
    const GpxDocument document = gpxParse(data, limits);
    QList<GpxRoute> routes;
    for (const GpxRawRoute &raw : document.routes) {
        if (raw.waypoints.isEmpty()) {
            continue;
        }
        routes.append(GpxRoute{raw.name.isEmpty() ? fallbackName : raw.name, raw.waypoints});
    }
    return routes;
}

// Runs on the worker thread in both imports and reports failure by throwing. A file of exactly
// kGpxMaxBytes is accepted.
QByteArray readGpxFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("the file could not be opened: ") + file.errorString());
    }
    if (file.size() > kGpxMaxBytes) {
        gpxTooLarge();
    }
    // Read one byte more than allowed, in case the file grew after its size was asked.
    QByteArray data = file.read(kGpxMaxBytes + 1);
    if (data.size() > kGpxMaxBytes) {
        gpxTooLarge();
    }
    return data;
}

// Strips the ending only in lower case and only once: "coast.tour.gpx" becomes "coast.tour", while
// "Trip.GPX" stays whole.
QString gpxFallbackName(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    if (name.endsWith(kGpxExtension, Qt::CaseSensitive)) {
        name.chop(kGpxExtension.size());
    }
    return name;
}

// An empty result means that nothing was picked, that the file holds no usable track, or that
// reading failed; only the failure is logged.
QCoro::Task<std::optional<GpxTrack>> gpxTrackImport(QWidget *context)
{
    const QPointer<QWidget> screen(context);
    GpxReading<std::optional<GpxTrack>> reading;
    try {
        auto picking = gpxPick(context);
        const std::optional<QString> path = co_await std::move(picking);
        if (path) {
            // Taken once, after the picker has closed, so a track whose first and last points both
            // lack a time starts and ends at the same moment.
            const RouteDateTime now = RouteDateTime::fromDateTime(QDateTime::currentDateTime());
            auto parsing = gpxReadBehindLoader<std::optional<GpxTrack>>(screen, [path = *path, now] {
                return readGpxTrack(readGpxFile(path), now);
            });
            reading = co_await std::move(parsing);
        }
    } catch (...) {
        // The failure is carried out of the handler as text because C++ does not allow co_await
        // inside a catch block, and the dialog below has to be awaited.
        reading.error = errorText(std::current_exception());
    }
    if (reading.error.isEmpty()) {
        co_return reading.value;
    }
    gpxLog().error(QStringLiteral("Error importing GPX with timestamps: ") + reading.error);
    if (reading.beyondLimits) {
        co_await gpxRefuseBeyondLimits(screen);
    }
    co_return std::nullopt;
}

// An empty optional means no file was picked or reading failed; an optional holding an empty list
// means the file was read but had no route with points. Callers can tell the two apart.
QCoro::Task<std::optional<QList<GpxRoute>>> PolylineUtils::importGpxRoutes(QWidget *context)
{
    const QPointer<QWidget> screen(context);
    GpxReading<std::optional<QList<GpxRoute>>> reading;
    try {
        auto picking = gpxPick(context);
        const std::optional<QString> path = co_await std::move(picking);
        if (path) {
            auto parsing = gpxReadBehindLoader<std::optional<QList<GpxRoute>>>(screen, [path = *path] {
                // The fallback name is derived from the path on the worker too, so nothing from
                // this coroutine's frame is used there except the copied path.
                return std::optional<QList<GpxRoute>>(readGpxRoutes(readGpxFile(path), gpxFallbackName(path)));
            });
            reading = co_await std::move(parsing);
        }
    } catch (...) {
        reading.error = errorText(std::current_exception());
    }
    if (reading.error.isEmpty()) {
        co_return reading.value;
    }
    gpxLog().error(QStringLiteral("PolylineUtils - importGpxRoutes: ") + reading.error);
    if (reading.beyondLimits) {
        co_await gpxRefuseBeyondLimits(screen);
    }
    co_return std::nullopt;
}

} // namespace velmar
