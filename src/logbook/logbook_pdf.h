#pragma once

#include "cruises/crew_list_pdf.h"
#include "cruises/cruises_data.h"
#include "logbook/logbook_data.h"
#include "routes/route_date_time.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QPaintDevice;

namespace velmar
{

// One route handed to the map address: its label (one character; empty on unlabelled maps) and its
// positions (at least one).
struct StaticMapRoute {
    QString label;
    QList<GeoPosition> points;
};

// Everything a logbook map address is made of but the point limit per route.
struct StaticMapRequest {
    QString endpoint; // the service's picture endpoint (staticMapEndpoint)
    int height = 0;   // pixels at scale 1; the width is always 640
    QList<StaticMapRoute> routes;
    QList<GeoPosition> eventPositions; // orange markers
    QList<GeoPosition> radioPositions; // red markers
    bool labelled = false;             // mid-size labelled route ends instead of tiny ones
    QString key;
};

// A route of the overview map that carries a label; the route table names the labels of each entry's day.
struct LogbookOverviewRoute {
    RouteDateTime start;
    RouteDateTime end;
    QString polylineId;
    QString label;

    friend bool operator==(const LogbookOverviewRoute &, const LogbookOverviewRoute &) = default;
};

// The overview map: its picture (none when it could not be fetched) and its labelled routes in label order.
struct LogbookOverviewMap {
    std::optional<QByteArray> image;
    QList<LogbookOverviewRoute> routes;
};

// The pictures one document is drawn with.
struct LogbookPdfMaps {
    LogbookOverviewMap overview;
    QList<std::optional<QByteArray>> entryMaps; // the day map of each entry in date order; none: no map
};

// A label and a value of an entry's detail grid.
struct LogbookDetail {
    QString label;
    QString value;

    friend bool operator==(const LogbookDetail &, const LogbookDetail &) = default;
};

// The logbook of one cruise as an A4 document: a heading with the ship, the cruise's period and its totals,
// an overview map of all recorded routes with the table of entries and their route labels, then one block
// per entry (oldest first) with its day map, its values and its special events and radio messages. The
// maps are pictures of the static map service; without a key or an answer the document comes without them.
// The texts are those of the application's language.
struct LogbookPdf {
    // Labels of the overview's routes, in start order; later routes get none.
    static inline const QString kRouteLabels = QStringLiteral("123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");

    QList<LogbookData> entries; // in any order
    CruisesData cruise;
    // How long one map request may take.
    std::chrono::milliseconds mapTimeout{20000};

    // The finished document. Loads the logo and the font, fetches the overview map and every day map at
    // the same time, then lays the document out on the calling (GUI) thread. A missing map only leaves the
    // map out (and with the overview its route table); a missing asset or a layout failure raises an
    // AppError and gives no document.
    static QCoro::Task<QByteArray> build(LogbookPdf pdf);
    // The document drawn with maps already at hand. Raises an AppError as build does.
    [[nodiscard]] static QByteArray buildNow(const LogbookPdf &pdf, const LogbookPdfMaps &maps);
    // Lays the document out on `device` (the PDF writer, or an image that shows the first page) and returns
    // the number of pages it takes. Raises an AppError when it cannot be laid out.
    static int
    paint(QPaintDevice &device, const LogbookPdf &pdf, const LogbookPdfMaps &maps, const CrewListPdfAssets &assets);

    // The overview map: the cruise's routes that have points, by start time, the first 35 labelled with
    // kRouteLabels; labelled route ends, height 320. No labelled route: no request and no picture.
    static QCoro::Task<LogbookOverviewMap> overviewMap(CruisesData cruise, std::chrono::milliseconds timeout);
    // The day map of `entry`: the routes of its day (the first 35 of them, those with points) with tiny
    // unlabelled ends, its special events as orange and its radio messages as red markers (positions at
    // exactly 0, 0 left out), height 240. Nothing to show: no request and no picture.
    static QCoro::Task<std::optional<QByteArray>>
    entryMap(CruisesData cruise, LogbookData entry, std::chrono::milliseconds timeout);
    // One map picture of the service, with the key of the `google` interface. Logs a warning and gives none
    // when the key is empty; gives none without a request when no path has points and there are no markers.
    // The address is built for 500 points per path, and again for 100 and then 50 while it is longer than
    // 16,000 characters. See fetchStaticMapImage for the answer and its failures.
    static QCoro::Task<std::optional<QByteArray>> _fetchStaticMapBytes(QList<GeoPosition> orangeMarkers,
                                                                       int height,
                                                                       QList<GeoPosition> redMarkers,
                                                                       QList<StaticMapRoute> paths,
                                                                       bool labelled,
                                                                       std::chrono::milliseconds timeout);
    // The picture's address with every path thinned to `limit` points.
    [[nodiscard]] static QString _staticMapUrl(const StaticMapRequest &request, int limit);

    // ---- Content ----

    // The entries ordered by their date-time, earliest first (equal ones keep their order).
    [[nodiscard]] static QList<LogbookData> _sortedEntries(QList<LogbookData> entries);
    // The sum of the entries' distances.
    [[nodiscard]] static double _totalDistance(const QList<LogbookData> &entries);
    // The mean speed of the entries whose speed is above 0; 0 when there is none.
    [[nodiscard]] static double _averageSpeed(const QList<LogbookData> &entries);
    // The cruise's period: "dd.MM.yyyy" of the start, " - " and the end; a date in the year 1900 is one that
    // was never set and is left out (with the end alone the text starts with " - ").
    [[nodiscard]] static QString _periodText(const CruisesData &cruise);
    // Latitude and longitude with 4 decimals, two blanks apart; empty when both are exactly 0.
    [[nodiscard]] static QString _positionText(double latitude, double longitude);
    // The labels of the overview routes that started on the entry's day, in label order, one blank apart.
    [[nodiscard]] static QString _routeLabelsOfEntry(const CruisesData &cruise,
                                                     const LogbookData &entry,
                                                     const QList<LogbookOverviewRoute> &overviewRoutes);
    // Route labels, date, name and description of an entry in the route table.
    [[nodiscard]] static QStringList _overviewRow(const CruisesData &cruise,
                                                  const LogbookData &entry,
                                                  const QList<LogbookOverviewRoute> &overviewRoutes);
    // Time "HH:mm", type label, position, and the title with the description on a line of its own.
    [[nodiscard]] static QStringList _eventRow(const LogbookSpecialEventsData &event);
    // Local time "HH:mm", the stored names of category, type and direction, position and text.
    [[nodiscard]] static QStringList _radioMessageRow(const RadioMessage &message);
    // The sixteen values of an entry with their labels, in grid order; a value that is not to be shown is
    // empty (numbers that are exactly 0).
    [[nodiscard]] static QList<LogbookDetail> _details(const LogbookData &entry);
    // The details whose value is not blank, three to a row; a last row that is not full is filled with
    // empty cells. None left: no rows.
    [[nodiscard]] static QList<QList<LogbookDetail>> _keyValueGridRows(const QList<LogbookDetail> &details);
};

} // namespace velmar
