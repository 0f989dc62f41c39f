#pragma once

#include "auth/user_data.h"
#include "cruises/crew_list_pdf.h"
#include "cruises/cruises_data.h"
#include "routes/route_polyline.h"

#include <QCoroTask>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

class QPaintDevice;

namespace velmar
{

// The mileage certificate: one portrait A4 page confirming that a crew member sailed a cruise and how far,
// with the ship, the route, the period, a map of the sailed routes and the skipper's signature block at the
// foot of the page. The texts are those of the application's language.
struct MileageCertificatePdf {
    CruisesData cruise;
    UserData user;    // the crew member the certificate is for: the name is read
    UserData creator; // the cruise creator's record (the empty record without one): name and signature
    // How long the map request may take.
    std::chrono::milliseconds mapTimeout{20000};

    // The finished document: loads the logo and the font, fetches the route map, then lays the page out on
    // the calling (GUI) thread. Without a map the page comes without it. A missing asset or a layout
    // failure raises an AppError and gives no document.
    static QCoro::Task<QByteArray> build(MileageCertificatePdf pdf);
    // The document drawn with the map at hand (none: no map). Raises an AppError as build does.
    [[nodiscard]] static QByteArray buildNow(const MileageCertificatePdf &pdf, const std::optional<QByteArray> &map);
    // Lays the page out on `device` (the PDF writer, or an image that shows it) and returns the number of
    // pages it takes (always one). Raises an AppError when it cannot be laid out.
    static int
    paint(QPaintDevice &device, const MileageCertificatePdf &pdf, const QImage &map, const CrewListPdfAssets &assets);

    // The map picture of the cruise's sailing routes: 640 × 360, the cruise's start and end marked, one path
    // per route thinned to fit the address. None without a key (warning), without a sailing route that has
    // points (no request), or when the service gives no picture (see fetchStaticMapImage).
    static QCoro::Task<std::optional<QByteArray>> _fetchRouteMapImage(CruisesData cruise,
                                                                      std::chrono::milliseconds timeout);
    // The routes the map shows: the sailing routes that have points, in their stored order.
    [[nodiscard]] static QList<RoutePolyline> _mapRoutes(const CruisesData &cruise);

    // ---- Content ----

    // The ship's name, model and, when above 0, its length overall ("12.34 m"), the non-empty ones joined
    // by " · "; empty without a ship.
    [[nodiscard]] static QString _shipLine(const CruisesData &cruise);
    // The names of the start and end places, the non-empty ones joined by "  ->  ".
    [[nodiscard]] static QString _routeLine(const CruisesData &cruise);
    // The start "dd.MM.yyyy" followed by " – " and the end; a date in the year 1900 was never set and is
    // left out.
    [[nodiscard]] static QString _periodText(const CruisesData &cruise);
    // The total distance with two decimals and " sm".
    [[nodiscard]] static QString _distanceText(const CruisesData &cruise);
    // Under the signature: the end place's name and the end date, joined by ", " when both are there.
    [[nodiscard]] static QString _placeAndDate(const CruisesData &cruise);
    // The creator record's name when the crew's first creator is a skipper; otherwise the crew name of the
    // first skipper; without one, the creator record's name.
    [[nodiscard]] static QString _skipperName(const MileageCertificatePdf &pdf);
    // Whether the crew's first creator is a skipper: only then the certificate carries his signature.
    [[nodiscard]] static bool _creatorSkippers(const CruisesData &cruise);
};

// The hub's "Mileage certificate" tile: the certificate's bytes for the cruise, the signed-in user and the
// cruise creator's record.
QCoro::Task<QByteArray> buildMileageCertificate(CruisesData cruise, UserData user, UserData creator);

} // namespace velmar
