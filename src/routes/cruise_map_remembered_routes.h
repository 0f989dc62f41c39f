#pragma once

#include "auth/user_data.h"
#include "routes/planned_route.h"
#include "routes/route_polyline.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmar
{

// Whether the cruise map remembers its drawn routes for the next opening: never when it was opened with an
// explicit route list, else as the user's setting says.
[[nodiscard]] bool rememberLastRoutes(bool explicitRoutes, const UserData &user);

// The settings key of a cruise's remembered routes: "cruiseMap.lastRoutes." followed by the cruise's id.
[[nodiscard]] QString lastShownRoutesKey(const QString &cruiseId);

// The routes and planned routes a cruise map drew when it was left.
struct LastShownRoutes {
    bool all = false;    // every route was drawn
    QStringList routes;  // ids of the drawn routes, in route order
    QStringList planned; // ids of the drawn planned routes

    friend bool operator==(const LastShownRoutes &, const LastShownRoutes &) = default;
};

// What the map draws as it is left: `all` while routes are drawn without a selection; `routes` the ids of the
// drawn routes in route order (every route without a selection, none while routes are hidden or not loaded);
// `planned` the drawn planned routes' ids (sorted, so that the stored text does not change by itself).
[[nodiscard]] LastShownRoutes lastShownRoutes(const QList<RoutePolyline> *routes,
                                              bool showRoutes,
                                              const QSet<int> &selectedRouteIndices,
                                              const QSet<QString> &shownPlannedRouteIds);

// The stored text: a JSON object {"all", "routes", "planned"}.
[[nodiscard]] QString lastShownRoutesText(const LastShownRoutes &record);

// Reads the stored text. Missing lists are empty, and only the texts of a list count; `all` holds only when
// it is true. None, with the reason in `error`, for a text that is not a JSON object.
[[nodiscard]] std::optional<LastShownRoutes> lastShownRoutesFromText(const QString &text, QString *error = nullptr);

// The route selection a remembered record gives the map's routes: none when routes stay hidden (no routes,
// or no remembered route exists any more and not all were drawn); otherwise the indices to select, empty
// for all (also when the remembered routes are every route).
[[nodiscard]] std::optional<QSet<int>> restoredRouteSelection(const QList<RoutePolyline> *routes,
                                                              const LastShownRoutes &record);

// The remembered planned-route ids that are ids of the loaded planned routes.
[[nodiscard]] QSet<QString> restoredPlannedRouteIds(const LastShownRoutes &record,
                                                    const QList<PlannedRoute> &plannedRoutes);

} // namespace velmar
