#pragma once

#include "routes/route_polyline.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QWidget;

namespace velmar
{

// Reading GPX files. The files come from outside: a document type declaration (and with it any entity) is
// refused, malformed content raises an AppError, and a file beyond the limits below raises a GpxLimitError;
// nothing of such a file is imported. The limits lie far above what real files hold: tracks and routes are
// nested five levels deep (seven or eight with extensions), a point takes two to ten elements, and a
// track recorded every second for a week holds some 600,000 points.

inline constexpr qint64 kGpxMaxBytes = 50LL * 1024 * 1024;
inline constexpr int kGpxMaxDepth = 64;
inline constexpr qint64 kGpxMaxElements = 5'000'000;
// Track and route points together.
inline constexpr qint64 kGpxMaxPoints = 1'000'000;

// The limits a file is read under (tests read with smaller ones).
struct GpxLimits {
    int maxDepth = kGpxMaxDepth;
    qint64 maxElements = kGpxMaxElements;
    qint64 maxPoints = kGpxMaxPoints;
};

// A file larger, deeper or with more elements or points than its limits.
class GpxLimitError : public AppError
{
public:
    using AppError::AppError;
};

// The first track of a file: its points, segment after segment, with their times, and the time span.
struct GpxTrack {
    RouteDateTime start;
    QList<TrackPoint> points;
    RouteDateTime end;
};

// One waypoint of a GPX route, and one route.
struct GpxRoutePoint {
    QString name;
    QString note;
    GeoPosition position;

    friend bool operator==(const GpxRoutePoint &, const GpxRoutePoint &) = default;
};

struct GpxRoute {
    QString name;
    QList<GpxRoutePoint> waypoints;

    friend bool operator==(const GpxRoute &, const GpxRoute &) = default;
};

// The first `trk` of `data`, or none when the file has no track or the track no point. A point without
// `time` keeps none; a start or end without time is `now`. Raises an AppError for malformed content.
[[nodiscard]] std::optional<GpxTrack>
readGpxTrack(const QByteArray &data, const RouteDateTime &now, const GpxLimits &limits = {});

// Every `rte` of `data` in file order that has at least one `rtept`: each point's `name`, its `desc` (else
// its `cmt`) as note, and its position; a route without `name` is named `fallbackName`. Raises an AppError
// for malformed content.
[[nodiscard]] QList<GpxRoute>
readGpxRoutes(const QByteArray &data, const QString &fallbackName, const GpxLimits &limits = {});

// The contents of a chosen GPX file; raises a GpxLimitError when it is larger than kGpxMaxBytes, an
// AppError when it is unreadable.
[[nodiscard]] QByteArray readGpxFile(const QString &path);

// The name a route without its own takes: the file's name without a trailing ".gpx" (only in lower case).
[[nodiscard]] QString gpxFallbackName(const QString &path);

// Lets the user pick a GPX file and gives its first track, or none (nothing picked, no track, or an error,
// which is logged). The file is read on a worker thread while the loading overlay of `context` shows; a file
// beyond the limits is also refused with a message over `context`.
QCoro::Task<std::optional<GpxTrack>> gpxTrackImport(QWidget *context);

struct PolylineUtils {
    // Lets the user pick a GPX file and gives its routes, or none (nothing picked, or an error, which is
    // logged). An empty list: the file holds no usable route. Read as gpxTrackImport reads.
    static QCoro::Task<std::optional<QList<GpxRoute>>> importGpxRoutes(QWidget *context);
};

} // namespace velmar
