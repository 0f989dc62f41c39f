#pragma once

#include "app/widgets/dialogs.h"
#include "platform/map/marker_layer.h"
#include "platform/map/shape_layers.h"
#include "routes/cruise_map_overlays.h"
#include "routes/planned_route.h"
#include "weather/query_markers.h"

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace velmar
{

class CruiseMapListTile;

// What the navigation map draws of the cruise's planned routes: the switched-on routes as a dashed background
// with a label each, the active route's flags and next waypoint, and its weather query points.

// The switched-on routes drawn as a background: those of `routes`, in order, that are not the active one,
// whose id is in `visibleIds`, and that have at least two waypoints.
[[nodiscard]] QList<PlannedRoute> visiblePlannedRoutes(const QList<PlannedRoute> &routes,
                                                       const std::optional<PlannedRoute> &active,
                                                       const QSet<QString> &visibleIds);

// The label of a background route: its name ("—" without one), " · ", its length with one decimal and " NM".
[[nodiscard]] QString plannedRouteLabelText(const PlannedRoute &route);

// One dashed line (12/8, stretched, 3 wide) per visible route through its waypoints, all in the first variant
// of `routeBaseColor` at 75 %.
[[nodiscard]] QList<MapPolyline> plannedRoutePolylines(const QList<PlannedRoute> &visible,
                                                       const QColor &routeBaseColor);

// One label of 160 × 28 per visible route, standing on its first waypoint: the label text in white bold 11
// on a black pill at 54 %, cut with an ellipsis when too long.
[[nodiscard]] QList<MapMarker> plannedRouteLabels(const QList<PlannedRoute> &visible);

// The markers of the active route: the amber dot of the waypoint at `activeLeg` (when given and valid), the
// start flag, and the end flag when the route has at least two waypoints. The flags carry the anchor badge at
// the lower right; a tap on a linked one calls `onFlagTap`. Nothing for a route without waypoints.
[[nodiscard]] QList<MapMarker>
routeEndMarkers(const PlannedRoute &active, std::optional<int> activeLeg, const PlannedWaypointTap &onFlagTap);

// The map marker of one weather query point of the active route (100 × 40): a spinner while it loads, the
// box asking to fetch it while there are no current conditions, else the wind box. Only a tap (no long
// press) calls `tap`.
[[nodiscard]] MapMarker weatherQueryMarker(const PlannedWeatherMarker &marker, int index, std::function<void()> tap);

// Whether every planned route is the active one or switched on ("Show all" then shows as chosen).
[[nodiscard]] bool allPlannedRoutesShown(const QList<PlannedRoute> &routes,
                                         const std::optional<PlannedRoute> &active,
                                         const QSet<QString> &visibleIds);

// The "Pick planned route" sheet of the navigation map: "Show all", one row per planned route (the active one
// with the navigation icon in amber and a fixed eye, the others with an eye button that switches them on and
// off; a tap on a row activates the route, on the active row deactivates it) and, while a route is active or
// drawn, "Hide all". It reads the map's choice through `read` whenever it draws its rows and hands every new
// choice to `apply`, which stores it and redraws the map; the sheet stays open.
class NavigationPlannedRoutePicker : public AppDialog
{
    Q_OBJECT

public:
    struct Choice {
        std::optional<QString> activeId;
        QSet<QString> visibleIds;
    };

    using Read = std::function<Choice()>;
    using Apply = std::function<void(const Choice &)>;

    NavigationPlannedRoutePicker(QWidget *context, QList<PlannedRoute> routes, Read read, Apply apply);

    [[nodiscard]] CruiseMapListTile *showAllTile() const { return m_showAll; }

    [[nodiscard]] const QList<CruiseMapListTile *> &routeTiles() const { return m_routeTiles; }

    // The eye of each row, in row order (the active row's does nothing).
    [[nodiscard]] const QList<QToolButton *> &eyeButtons() const { return m_eyes; }

    [[nodiscard]] CruiseMapListTile *hideAllTile() const { return m_hideAll; }

    void refresh();

private:
    void choose(const Choice &choice);

    QList<PlannedRoute> m_routes;
    Read m_read;
    Apply m_apply;
    QLabel *m_title = nullptr;
    CruiseMapListTile *m_showAll = nullptr;
    QList<CruiseMapListTile *> m_routeTiles;
    QList<QToolButton *> m_eyes;
    QWidget *m_hideAllDivider = nullptr;
    CruiseMapListTile *m_hideAll = nullptr;
};

} // namespace velmar
