#pragma once

#include "app/page_navigation.h"
#include "cruises/cruises_data.h"
#include "platform/map/marker_layer.h"
#include "platform/map/shape_layers.h"
#include "platform/map/web_mercator.h"
#include "reference/places/maritime_location_data.h"
#include "reference/places/place_data.h"
#include "routes/planned_route.h"
#include "routes/waypoint_details_dialog.h"
#include "utils/geo_utils.h"
#include "weather/query_markers.h"

#include <QCoroTask>

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;

namespace velmar
{

class AppBar;
template <typename T>
class Completion;
class FullScreenRoutingMapScreen;
class LoaderOverlayHost;
class MapLayer;
class MapLayerSlots;
class MapWindController;
class SlippyMapWidget;

// The waypoint beside which the next map tap inserts a new one: before it, or after it.
struct RoutingInsertionAnchor {
    PlannedRoutePoint waypoint;
    bool before = false;

    friend bool operator==(const RoutingInsertionAnchor &, const RoutingInsertionAnchor &) = default;
};

// The state of route planning. The screen owns it; the route list, the waypoint editing and the query
// markers read and change it and then ask the screen to rebuild.
struct RoutingMapState {
    // The anchorage layer.
    QList<MapMarker> anchorageMarkers;
    bool anchoragesShown = false;

    // Weather and tide query points and their modes.
    bool weatherQueryMode = false;
    bool weatherBusy = false; // a fetch started by a map tap is under way
    bool forecastShown = false;
    QList<PlannedWeatherMarker> weatherMarkers;
    bool tideQueryMode = false;
    bool tideBusy = false;
    QList<PlannedTideMarker> tideMarkers;
    // Counts the times both lists were replaced by a route's stored points (restoreQueryMarkers). An answer
    // to a tap made before the last replacement belongs to points no longer on the map and is dropped.
    int queryMarkersRestores = 0;

    // The cruise's planned routes, oldest first; the one shown and edited; whether the first load has ended;
    // the routes switched on besides the selected one.
    QList<PlannedRoute> routes;
    std::optional<QString> selectedRouteId;
    bool routesLoaded = false;
    QSet<QString> switchedOnRouteIds;

    // Move mode and insert mode; at most one of them is set (the screen's setters keep it so).
    std::optional<PlannedRoutePoint> waypointToMove;
    std::optional<RoutingInsertionAnchor> insertionAnchor;

    // The selected route in `routes`, or null when none is selected (or its id is no longer there).
    [[nodiscard]] PlannedRoute *selectedRoute();
    [[nodiscard]] const PlannedRoute *selectedRoute() const;
};

// The places of the routing map's layers, bottom to top; the last slot is the one marker layer of anchorages,
// waypoints and the cruise's start and end place.
enum class RoutingMapLayerSlot {
    baseLayers,          // TileLayers::baseLayers
    encTestChart,        // the ENC test chart, while it is loaded
    vectorOfflineMap,    // the active vector offline map
    windParticles,       // the wind field's layer, placed there by the wind feature
    otherRoutePolylines, // the other switched-on routes, dashed
    selectedRoutePolyline,
    otherRouteLabels,
    weatherMarkers,
    tideMarkers,
    markers,
};

inline constexpr int kRoutingMapSlotCount = 10;

// What the routing map asks of features built elsewhere. A feature joins by assigning its member once, at
// start-up; tests replace what they observe. While a member is empty the tool it serves is not shown and the
// tap it serves does nothing.
struct RoutingMapJoins {
    using ScreenAction = std::function<QCoro::Task<>(QPointer<FullScreenRoutingMapScreen> screen)>;
    using PositionAction =
        std::function<QCoro::Task<>(QPointer<FullScreenRoutingMapScreen> screen, GeoPosition position)>;

    // The waypoint editing, the anchorage layer and the GPX import of this application, and as the anchorages
    // of an area its stored harbours completed by the anchorage guide's.
    [[nodiscard]] static RoutingMapJoins defaults();

    // Waypoint editing: a map tap of a skipper outside the query modes (move, insert or append), a tap on a
    // waypoint marker of the selected route, the anchorage layer's tool, and "GPX Import".
    PositionAction editAtTap;
    std::function<QCoro::Task<>(QPointer<FullScreenRoutingMapScreen> screen, PlannedRoutePoint waypoint)> editWaypoint;
    ScreenAction toggleAnchorages;
    ScreenAction importGpx;
    // The harbours and anchorages inside the bounds, and the details screen of one. While the second is
    // empty the anchorage buttons open nothing.
    std::function<QCoro::Task<QList<MaritimeLocationData>>(QPointer<QWidget> context, LatLngBounds bounds)>
        loadAnchoragesInBounds;
    std::function<QCoro::Task<>(QPointer<FullScreenRoutingMapScreen> screen, MaritimeLocationData anchorage)>
        openAnchorageDetails;
    // The places around a position, for the map link of the first and the last waypoint; raises when the
    // service cannot be asked.
    std::function<QCoro::Task<QList<PlaceData>>(GeoPosition position)> searchNearby;

    // Weather and tide query points: the two tools, a tap in each mode, fetching the data of restored points,
    // the map markers of the points, and the tide prefetch when the map opens.
    ScreenAction toggleWeatherQuery;
    ScreenAction toggleTideQuery;
    PositionAction weatherQueryAt;
    PositionAction tideQueryAt;
    ScreenAction refreshQueryMarkers;
    std::function<MapMarker(FullScreenRoutingMapScreen *screen, int index)> weatherMarker;
    std::function<QList<MapMarker>(FullScreenRoutingMapScreen *screen)> tideMarkers;
    std::function<void(QList<GeoPosition> positions)> tidesPrefetch;

    // The card of the wind field's hours, laid over the map while the wind field is on; the screen owns it.
    std::function<QWidget *(FullScreenRoutingMapScreen *screen, MapWindController *wind)> createWindCard;
};

[[nodiscard]] RoutingMapJoins &routingMapJoins();

// Fills the members of the weather and tide query points with the screen's own operations.
void joinRoutingQueryMarkers(RoutingMapJoins &joins);

// The planning map of one cruise: the selected planned route as a line through numbered waypoints with its
// total, the other switched-on routes as dashed lines with their names, the cruise's start and end place,
// over the charts, the ENC test chart and the cruise's offline map. The route list creates, renames, deletes
// and selects routes; skippers edit the selected route by tapping the map.
//
// While open, the cruise's offline map is active; closing the screen (destroying it) switches it off.
class FullScreenRoutingMapScreen : public QWidget
{
    Q_OBJECT

public:
    explicit FullScreenRoutingMapScreen(CruisesData cruise, QWidget *parent = nullptr);
    ~FullScreenRoutingMapScreen() override;

    [[nodiscard]] const CruisesData &cruise() const { return m_cruise; }

    [[nodiscard]] RoutingMapState &state() { return m_state; }

    [[nodiscard]] const RoutingMapState &state() const { return m_state; }

    // ---- State changes ----

    // Starts move mode for `waypoint` (insert mode ends), or insert mode beside `anchor` (move mode ends).
    void setWaypointToMove(const PlannedRoutePoint &waypoint);
    void setInsertionAnchor(const RoutingInsertionAnchor &anchor);
    // End move mode, respectively insert mode, and rebuild.
    void cancelMove();
    void cancelInsert();
    // Makes the route with `id` the selected one (none: no route) and restores its query points, which
    // rebuilds the screen. The set of switched-on routes stays as it is.
    void selectRoute(const std::optional<QString> &id);

    // ---- Derived values ----

    // The title: the selected route's name, "Route planning" without one or with an empty name.
    [[nodiscard]] QString titleText() const;
    // The loaded routes other than the selected one that are switched on and have at least 2 waypoints.
    [[nodiscard]] QList<PlannedRoute> otherVisibleRoutes() const;
    // Their dashed lines and their name labels.
    [[nodiscard]] QList<MapPolyline> otherRoutePolylines() const;
    [[nodiscard]] QList<MapMarker> otherRouteLabels() const;
    // The text of a route's label: its name ("—" without one), " · " and its length with one decimal, " NM".
    [[nodiscard]] static QString otherRouteLabelText(const PlannedRoute &route);
    // The colour of the selected route, of its waypoints and of the other routes' lines.
    [[nodiscard]] static QColor routeColor();

    // ---- Widgets ----

    [[nodiscard]] SlippyMapWidget *map() const { return m_map; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] LoaderOverlayHost *loaderHost() const { return m_host; }

    // The tools as the last build made them, the hidden ones left out, in order.
    [[nodiscard]] const QList<AppBarAction> &toolEntries() const { return m_entries; }

    [[nodiscard]] QLabel *totalLabel() const { return m_total; }

    [[nodiscard]] QWidget *moveBanner() const { return m_banners.at(0); }

    [[nodiscard]] QWidget *insertBanner() const { return m_banners.at(1); }

    [[nodiscard]] QPushButton *cancelMoveButton() const { return m_bannerCancels.at(0); }

    [[nodiscard]] QPushButton *cancelInsertButton() const { return m_bannerCancels.at(1); }

    [[nodiscard]] QToolButton *positionButton() const { return m_positionButton; }

    // The wind field of the map (made when the wind feature has joined), and its hour card while shown.
    [[nodiscard]] MapWindController *windField() const { return m_windField.get(); }

    [[nodiscard]] QWidget *windCard() const { return m_windCard; }

    // The layers of one slot, bottom first, and replacing them: the map takes the new layers over and deletes
    // the old ones.
    [[nodiscard]] QList<MapLayer *> slotLayers(RoutingMapLayerSlot slot) const;
    void setSlotLayers(RoutingMapLayerSlot slot, const QList<MapLayer *> &layers);

    // ---- Building ----

    // Brings the title, the tools, the layers, the total, the banners and the wind card up to the state.
    void rebuild();

    [[nodiscard]] int rebuildCount() const { return m_rebuildCount; }

    // Whether the opening sequence has run to its end (the routes loaded, or their load failed).
    [[nodiscard]] bool setUpDone() const { return m_setUpDone; }

    // Whether the screen is still shown (not torn down); handlers check it after every await.
    [[nodiscard]] bool mounted() const { return !m_tornDown; }

    // A snack bar for `duration` replacing the shown one; hiding the shown one.
    void showHint(const QString &text, std::chrono::milliseconds duration = std::chrono::seconds(4));
    void hideHint();

    // ---- Operations ----

    // Run once after the first frame: the cruise's offline map, the ENC test chart, the routes (the oldest
    // selected), their query points and the tide prefetch.
    QCoro::Task<> onOpened();
    // The route list in a bottom sheet; completes when it has closed.
    QCoro::Task<> showRouteList();
    // The route list's "New route", pencil and delete.
    QCoro::Task<> newRoute();
    QCoro::Task<> rename(QString routeId);
    QCoro::Task<> deleteRoute(QString routeId);
    // Stores the query points shown on the map with the selected route (skippers only; a kind whose source
    // is off keeps its stored points). The save is not waited for; a failure is only logged.
    void persistQueryMarkers();
    // Replaces the query points on the map by the selected route's stored ones (of the kinds whose source is
    // chosen), then has their data fetched.
    void restoreQueryMarkers();
    // The position button: the current position becomes the start position and the camera moves onto it.
    QCoro::Task<> locateMe();
    // The help topic of route planning.
    QCoro::Task<> openHelp();
    // Returns to the previous screen.
    void closeScreen();

    // A tap on the map: in weather query mode the weather there, else in tide query mode the tide, else (with
    // skipper rights) the waypoint editing; without skipper rights nothing.
    void onMapTap(const GeoPosition &position);

    // ---- Waypoint editing (routing_map_waypoints.cpp) ----

    // A skipper's tap outside the query modes: moves the waypoint to move, else inserts at the insertion
    // anchor, else inserts into a leg within 24 px of the tap (after the leg's first waypoint), else appends.
    QCoro::Task<> editAtTap(GeoPosition position);
    // The first waypoint of the selected route's leg nearest to `position` on the screen, when that leg lies
    // within 24 px of it; none with fewer than two waypoints or a map without size.
    [[nodiscard]] std::optional<PlannedRoutePoint> findLegNearTap(const GeoPosition &position) const;
    // Appends a waypoint to the selected route and saves it, behind the loading overlay; a failed save takes
    // it away again.
    QCoro::Task<> addWaypoint(GeoPosition position, QString maritimeLocationId = {});
    // Inserts a waypoint beside `anchor` (default: the screen's insertion anchor) and saves it with the
    // waypoints it moved up in one request; a failed save restores the route. It starts only once every
    // append's save has answered, on the waypoints the route then has.
    QCoro::Task<> insertWaypoint(GeoPosition position,
                                 QString maritimeLocationId = {},
                                 std::optional<RoutingInsertionAnchor> anchor = std::nullopt);
    // Moves the waypoint to move to `position` and saves it and the waypoint after it.
    QCoro::Task<> relocateWaypoint(GeoPosition position);
    // Asks, then deletes the waypoint and saves the one that took its place.
    QCoro::Task<> deleteWaypoint(PlannedRoutePoint waypoint);
    // The waypoint dialog of a waypoint of the selected route, and what its answer starts.
    QCoro::Task<> editWaypoint(PlannedRoutePoint waypoint);
    // The anchorage layer on (the anchorages of the visible area) or off.
    QCoro::Task<> toggleAnchorages();
    // A tap on an anchorage marker: its details, or the sheet that takes it over as a waypoint.
    QCoro::Task<> persist(MaritimeLocationData anchorage);
    // The background of an anchorage marker by its rating.
    [[nodiscard]] static QColor anchorageRatingColor(double rating);
    // The marker of one anchorage.
    [[nodiscard]] MapMarker anchorageMarker(const MaritimeLocationData &anchorage);

    // "GPX Import": every route of a GPX file as a new planned route (routing_map_gpx.cpp).
    QCoro::Task<> importGpx();

    // ---- Weather and tide query points (routing_map_query_markers.cpp) ----

    // The tools "Toggle weather" and "Show/hide tides": a query mode on (when its source is chosen) or off.
    // Switching a mode off leaves its points on the map.
    void toggleWeatherQuery();
    void toggleTideQuery();
    // A map tap in a query mode: a new point there, its forecast or tide fetched; one tap-started fetch of a
    // kind at a time. A point whose data came is saved with the route and its forecast or tide is shown; a
    // point whose weather fetch fails (or whose tide lookup finds nothing) leaves again. The answer finds its
    // point by position; it is dropped when another route's points have replaced those on the map meanwhile.
    QCoro::Task<> weatherQueryAt(GeoPosition position);
    QCoro::Task<> tideQueryAt(GeoPosition position);
    // Fetches the data of the point at exactly `position` again, showing them when `show` is set.
    QCoro::Task<> weatherRefetch(GeoPosition position, bool show = true);
    QCoro::Task<> tideRefetch(GeoPosition position, bool show = true);
    // Fetches every point without data, one after another, the weather points first; shows nothing.
    QCoro::Task<> refreshQueryMarkers();
    // The map marker of the weather point at `index`, and the tide points' markers.
    [[nodiscard]] MapMarker buildWeatherMarker(int index);
    [[nodiscard]] QList<MapMarker> buildTideMarkers();
    // A tap on a weather or tide point's marker, and a long press (the point is removed and the route saved).
    void onWeatherMarkerTap(int index);
    void onTideMarkerTap(int index);
    void removeWeatherMarker(int index);
    void removeTideMarker(int index);

    // Tests: how long a weather fetch may take (15 s), and the tide lookup in place of the tide service's.
    void setWeatherFetchLimitForTests(std::chrono::milliseconds limit) { m_weatherFetchLimit = limit; }

    void setTideLookupForTests(std::function<QCoro::Task<std::optional<TideData>>(GeoPosition)> lookup)
    {
        m_tideLookup = std::move(lookup);
    }

    // Tests: replaces the position lookup of the position button.
    void setPositionLookupForTests(std::function<QCoro::Task<GeoPosition>()> lookup)
    {
        m_positionLookup = std::move(lookup);
    }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void tearDown();
    // The tide lookup: the tide service's, or the one given by a test.
    [[nodiscard]] std::function<QCoro::Task<std::optional<TideData>>(GeoPosition)> tideLookup() const;
    void buildBanners();
    void buildEntries();
    void rebuildAppBar();
    void rebuildChartLayers();
    void rebuildOwnLayers();
    void rebuildOverlays();
    void retranslate();
    void placeOverlays();
    [[nodiscard]] QList<MapMarker> waypointMarkers() const;
    [[nodiscard]] QList<MapMarker> placeMarkers() const;
    // Logs a failed save and, while the screen is shown, says so in the "Save failed" dialog.
    QCoro::Task<> reportSaveFailure(QString operation, QString error);
    // The loading overlay over an append's or an insertion's saves: shown from the first start, hidden at the
    // last end.
    void waypointSaveStarted();
    void waypointSaveEnded();
    // Waits until no append's save is on its way; false when the screen went away meanwhile.
    QCoro::Task<bool> appendsSettled();

    CruisesData m_cruise;
    RoutingMapState m_state;

    LoaderOverlayHost *m_host = nullptr;
    QWidget *m_body = nullptr;
    AppBar *m_appBar = nullptr;
    QWidget *m_scrim = nullptr;
    SlippyMapWidget *m_map = nullptr;
    QList<AppBarAction> m_entries;
    QString m_fittedBar;
    QLabel *m_total = nullptr;
    std::array<QWidget *, 2> m_banners{};
    std::array<QLabel *, 2> m_bannerIcons{};
    std::array<QLabel *, 2> m_bannerTexts{};
    std::array<QPushButton *, 2> m_bannerCancels{};
    QToolButton *m_positionButton = nullptr;
    QWidget *m_windCard = nullptr;

    std::unique_ptr<MapLayerSlots> m_slots;
    std::unique_ptr<MapWindController> m_windField;
    std::function<QCoro::Task<GeoPosition>()> m_positionLookup;
    std::chrono::milliseconds m_weatherFetchLimit{15000};
    std::function<QCoro::Task<std::optional<TideData>>(GeoPosition)> m_tideLookup;

    // Appends whose save has not answered yet. An insertion waits for them: a waypoint that the backend may
    // still refuse (and the screen then take away) must not be renumbered and stored by the insertion.
    int m_appendsRunning = 0;
    std::vector<std::shared_ptr<Completion<bool>>> m_appendsWaiting;
    int m_waypointSavesRunning = 0;

    bool m_firstFrameSeen = false;
    bool m_rebuildConnected = false;
    bool m_setUpDone = false;
    bool m_cameraMovedByUser = false;
    bool m_tornDown = false;
    bool m_closing = false;
    int m_rebuildCount = 0;
};

// Pushes the routing map of `cruise` over `context`; completes when it has closed. The cruise hub's
// "Planning" tile.
QCoro::Task<> openRoutingMap(QWidget *context, CruisesData cruise, std::function<void()> onChanged);

} // namespace velmar
