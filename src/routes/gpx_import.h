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
// refused, files above kGpxMaxBytes are not read, and malformed content raises an AppError; nothing of such
// a file is imported.

inline constexpr qint64 kGpxMaxBytes = 50LL * 1024 * 1024;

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
[[nodiscard]] std::optional<GpxTrack> readGpxTrack(const QByteArray &data, const RouteDateTime &now);

// Every `rte` of `data` in file order that has at least one `rtept`: each point's `name`, its `desc` (else
// its `cmt`) as note, and its position; a route without `name` is named `fallbackName`. Raises an AppError
// for malformed content.
[[nodiscard]] QList<GpxRoute> readGpxRoutes(const QByteArray &data, const QString &fallbackName);

// The contents of a chosen GPX file; raises an AppError when it is larger than kGpxMaxBytes or unreadable.
[[nodiscard]] QByteArray readGpxFile(const QString &path);

// The name a route without its own takes: the file's name without a trailing ".gpx" (only in lower case).
[[nodiscard]] QString gpxFallbackName(const QString &path);

// Lets the user pick a GPX file and gives its first track, or none (nothing picked, no track, or an error,
// which is logged).
QCoro::Task<std::optional<GpxTrack>> gpxTrackImport(QWidget *context);

struct PolylineUtils {
    // Lets the user pick a GPX file and gives its routes, or none (nothing picked, or an error, which is
    // logged). An empty list: the file holds no usable route.
    static QCoro::Task<std::optional<QList<GpxRoute>>> importGpxRoutes(QWidget *context);
};

} // namespace velmar
