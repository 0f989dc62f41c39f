#pragma once

#include "app/page_navigation.h"
#include "cruises/cruises_data.h"
#include "logbook/logbook_data.h"
#include "map/ais_targets.h"
#include "map/ais_vessel.h"
#include "map/anchor_watch_map_layers.h"
#include "map/anchor_watch_service.h"
#include "map/navigation_data_panel.h"
#include "map/navigation_logbook_actions.h"
#include "platform/async/broadcast.h"
#include "platform/map/map_viewport.h"
#include "platform/position/position_capture.h"
#include "platform/ui/keep_awake.h"
#include "routes/planned_route.h"
#include "utils/geo_utils.h"
#include "weather/query_markers.h"
#include "weather/widgets/weather_marker.h"

#include <QCoroTask>

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QPushButton;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AnchorWatchMapOverlay;
class EngineQuickActionButton;
class QuickActionButton;
class AppBar;
class FullScreenNavigationMapScreen;
class MapLayer;
class MapLayerSlots;
class OfflineChip;
struct MapPolyline;
class MapWindController;
class HourlyWeatherCard;
class MarkerLayer;
class PolylineLayer;
class SlippyMapWidget;

// A point tapped in weather mode and, once fetched, its weather.
using TappedWeatherPoint = WeatherMarkerEntry;

// How the navigation map draws its charts; stored by name under "navigation.nightMode".
enum class MapNightMode { normal, dark, night };

[[nodiscard]] QString mapNightModeName(MapNightMode mode);
// The mode whose name equals `name` exactly; anything else is normal.
[[nodiscard]] MapNightMode mapNightModeFromName(const QString &name);

// The places of the navigation map's layers, bottom to top. Each slot holds any number of layers (none while
// its feature draws nothing); the features that draw into a slot fill it through setSlotLayers.
enum class NavigationMapLayerSlot {
    baseLayers = 1,        // the raster charts of TileLayers::baseLayers, through the night filter
    vectorOfflineMap,      // the active vector offline map
    windParticles,         // the wind field
    anchorWatch,           // swing circle, alarm zones, zone trace, swing track, anchor
    recordedTrack,         // the running recording
    plannedRoutePolylines, // the shown planned routes
    plannedRouteLabels,
    activePlannedRoute, // the active planned route's legs
    routeEndMarkers,    // its waypoint flags
    weatherQueryMarkers,
    tideQueryMarkers,
    eventMarkers, // today's events
    radioMarkers, // today's radio messages
    mobMarkers,   // today's man-overboard events
    aisVessels,
    tappedWeatherPoints,
    courseLine, // 5 km ahead along the course over ground
    ownBoat,
};

inline constexpr int kNavigationMapSlotCount = 18;

// The state of the navigation map: the camera modes, the own boat and what the map's features keep.
struct NavigationMapState {
    // Map and camera.
    bool followPosition = true; // every accepted fix moves the camera
    bool courseUp = false;
    MapNightMode nightMode = MapNightMode::normal;

    // Own position and motion.
    std::optional<GeoPosition> lastFix;
    double speedMs = 0.0;              // speed over ground, m/s
    std::optional<double> lastHeading; // course over ground, degrees clockwise from north
    std::optional<QDateTime> lastHeadingAt;
    std::optional<GeoPosition> displayedPosition; // where the boat marker is drawn (it glides after the fixes)
    std::optional<double> displayedHeading;
    std::optional<GeoPosition> animationFrom;
    std::optional<GeoPosition> animationTo;
    std::optional<double> headingFrom;
    std::optional<double> headingTo;

    // Today's logbook items and the quick actions.
    QList<LogbookSpecialEventsData> todayMobEvents;
    QList<LogbookSpecialEventsData> todayEvents; // kinds other and custom
    QList<RadioMessage> todayRadioMessages;
    bool mobBusy = false;
    bool eventBusy = false;
    bool radioBusy = false;
    bool engineBusy = false;
    QString draggedEventId;
    QString draggedRadioId;
    std::optional<GeoPosition> dragPosition;
    bool movePersisting = false;

    // Planned routes: loaded once per screen; one may be active, others switched on as a dashed background
    // (the set may hold the active route's id too). The active route's weather and tide query points.
    QList<PlannedRoute> plannedRoutes;
    bool plannedRoutesLoaded = false;
    std::optional<PlannedRoute> activePlannedRoute;
    QSet<QString> visiblePlannedRouteIds;
    QList<PlannedWeatherMarker> plannedWeatherMarkers;
    QList<PlannedTideMarker> plannedTideMarkers;

    // Weather on tap, tides, AIS.
    bool weatherTapMode = false;
    // The points tapped in weather mode, in tap order, with their weather once it came; they stay after tap
    // mode is switched off.
    QList<TappedWeatherPoint> tappedWeatherPoints;
    bool weatherFetchBusy = false;
    bool weatherOverlayShown = false; // a weather panel shown from this map is meant to be visible
    bool tidesShown = false;
    bool tideLoading = false;
    std::optional<TideData> tideData;
    std::optional<GeoPosition> tidePosition; // where tideData was asked for
    bool aisOn = false;

    // Alarm-zone tracing.
    bool zoneTracing = false;
    bool zoneTraceFinished = false;
    QList<GeoPosition> zoneTracePoints;
    std::optional<QPointF> lastTracePoint;

    // The position the logbook quick actions store: the last fix, else the application's last known
    // position; none when that is exactly 0, 0.
    [[nodiscard]] std::optional<GeoPosition> positionForLogging() const;

    // What the data panel and the course line are drawn from (`recording` as the panel shows it).
    [[nodiscard]] NavigationDataInputs navigationDataInputs(std::optional<RecordingStatistics> recording) const;
};

// What the navigation map asks of screens built elsewhere. A feature joins by assigning its member once, at
// start-up; while a member is empty its map-menu entry is shown disabled.
struct NavigationMapJoins {
    // The seamark and signal reference, pushed over the map.
    std::function<QWidget *()> createSeamarkCatalogScreen;
    // Shows or hides the cruise's planned route on `screen`.
    std::function<QCoro::Task<>(QPointer<FullScreenNavigationMapScreen> screen)> plannedRouteLoad;
    // Looks up and shows the weather of a point tapped in weather mode. While empty the weather switch is not
    // shown.
    std::function<QCoro::Task<>(QPointer<FullScreenNavigationMapScreen> screen, GeoPosition position)> weatherFetch;
    // Opens the details of the harbour or anchorage a waypoint was made from (the flags of the active route);
    // while empty a tap on a flag opens nothing.
    std::function<QCoro::Task<>(QWidget *context, PlannedRoutePoint waypoint)> openMaritimeLocationDetails;
};

[[nodiscard]] NavigationMapJoins &navigationMapJoins();

// Joins the map's own planned routes and weather queries (the menu entry and the weather switch) and the tide
// panel; done once at start-up.
void joinNavigationMapQueries();

// The lines of the active planned route in `color`: without a boat position or an active leg (or on the first
// waypoint) the whole route dashed 12/8; else the part already sailed up to the boat's foot on the active leg
// dashed and the part ahead solid, each drawn only with at least 2 points; nothing for fewer than 2
// waypoints. All 4 px wide, the dashes stretched to end whole.
[[nodiscard]] QList<MapPolyline> activePlannedRouteLines(const NavigationDataInputs &inputs, const QColor &color);

// The navigation map of one cruise: a full-screen map that follows the own boat with a gliding marker and
// camera over the cruise's charts and offline map, with course up, the night modes, the data panel and the
// course line. The camera follows until the user moves the map; the recentre button brings it back.
//
// While open it holds its own position subscription and keep-awake request, and the cruise's offline map is
// active; closing the screen (destroying it) ends all three.
class FullScreenNavigationMapScreen : public QWidget, public NavigationLogbookHost
{
    Q_OBJECT

public:
    explicit FullScreenNavigationMapScreen(CruisesData cruise, QWidget *parent = nullptr);
    ~FullScreenNavigationMapScreen() override;

    [[nodiscard]] const CruisesData &cruise() const { return m_cruise; }

    [[nodiscard]] const NavigationMapState &state() const { return m_state; }

    [[nodiscard]] SlippyMapWidget *map() const { return m_map; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *mapMenuButton() const { return m_menuButton; }

    [[nodiscard]] QMenu *mapMenu() const { return m_menu; }

    [[nodiscard]] QToolButton *recenterButton() const { return m_recenter; }

    [[nodiscard]] NavigationDataPanel *dataPanel() const { return m_panel; }

    // The red "Offline" chip of the app bar (shown while the application runs offline).
    [[nodiscard]] OfflineChip *offlineChip() const { return m_offlineChip; }

    // The ten map-menu entries as the last build made them, in the menu's order.
    [[nodiscard]] const QList<AppBarAction> &mapMenuEntries() const { return m_entries; }

    // The tracing panel and its buttons (shown while tracing an alarm zone), and the layer that takes the
    // pointer over the map meanwhile.
    [[nodiscard]] QWidget *zoneTracePanel() const { return m_tracePanel; }

    // The hour card of the wind field while the field is on, else null.
    [[nodiscard]] HourlyWeatherCard *windCard() const { return m_windCard; }

    // Where the hour card reads the wind: the last fix when the current field covers it, else the map centre
    // of the field's last refresh; none without a wind field.
    [[nodiscard]] std::optional<LatLng> _windReferencePosition() const;

    [[nodiscard]] QWidget *zoneTraceLayer() const { return m_traceLayer; }

    [[nodiscard]] QPushButton *redrawZoneButton() const { return m_traceRedraw; }

    [[nodiscard]] QPushButton *cancelZoneButton() const { return m_traceCancel; }

    [[nodiscard]] QPushButton *saveZoneButton() const { return m_traceSave; }

    // The AIS vessels while AIS is on, else null.
    [[nodiscard]] AisTargetLayer *aisLayer() const { return m_aisLayer; }

    [[nodiscard]] AnchorWatchMapOverlay *anchorOverlay() const { return m_anchorOverlay; }

    // Tests and the gallery only: the weather points asked so far (they come with the weather on tap).
    void setTappedWeatherPointsForTests(QList<GeoPosition> points);

    // The logbook's quick actions (man overboard, event, radio message, engine) under the recentre button, and
    // what they and the logbook markers run.
    [[nodiscard]] QuickActionButton *mobButton() const { return m_mobButton; }

    [[nodiscard]] QuickActionButton *eventButton() const { return m_eventButton; }

    [[nodiscard]] QuickActionButton *radioButton() const { return m_radioButton; }

    [[nodiscard]] EngineQuickActionButton *engineButton() const { return m_engineButton; }

    [[nodiscard]] NavigationLogbookActions *logbookActions() const { return m_logbook; }

    // Tests: the logbook's store (loads, saves, dialogs) is replaced by stand-ins.
    void setLogbookStoreForTests(NavigationLogbookStore store);

    // The column of round buttons at the bottom left (the recentre button first); features add theirs below it.
    [[nodiscard]] QVBoxLayout *buttonColumn() const { return m_buttonColumn; }

    // The layers of one slot, bottom first, and replacing them: the map takes the new layers over and deletes
    // the old ones.
    [[nodiscard]] QList<MapLayer *> slotLayers(NavigationMapLayerSlot slot) const;
    void setSlotLayers(NavigationMapLayerSlot slot, const QList<MapLayer *> &layers);

    // ---- Position and camera ----

    // One current position within 5 s, handled like a fix of the stream but applied at once.
    QCoro::Task<> _refresh();
    // (Re)subscribes to the platform's positions.
    void _startPositionStream();
    // One position: the filter, the marker and, while following, the camera.
    void _onPosition(const PositionFix &fix, bool fromStream);
    // Follows the boat again and moves the camera to it (else to the application's last known position).
    QCoro::Task<> _recenterOnPosition();
    // The map's camera changed; a change by the user's gesture ends following.
    void _onCameraChanged(const MapCameraState &camera, bool byGesture);
    QCoro::Task<> _toggleCourseUp();
    QCoro::Task<> _setNightMode(MapNightMode mode);
    // A value chosen in the map menu: "courseUp" or a night mode's name; anything else is ignored.
    void _onMapMenuSelected(const QString &value);

    // The map's visible box; before the map is laid out ±0.25° around the boat's place (below).
    [[nodiscard]] LatLngBounds _visibleAreaOrFallback() const;
    // The boat's place as far as it is known: the last fix, else the cruise's start place, else the last
    // position the application read (at start-up or later); none while none of them is known.
    [[nodiscard]] std::optional<GeoPosition> _boatPlace() const;
    // A point on the screen (global coordinates) as a position; none before the map is laid out.
    [[nodiscard]] std::optional<GeoPosition> screenToMapPosition(const QPointF &globalPoint) const;
    // A 4-second snack bar on `color`.
    void showMessage(const QColor &color, const QString &text);

    // ---- Map menu ----

    QCoro::Task<> _toggleAis();
    QCoro::Task<> _toggleWeather();
    QCoro::Task<> _toggleTides();
    QCoro::Task<> _onAnchorWatchPressed();
    QCoro::Task<> openWindMapInBrowser();
    // Opens the details of a tapped AIS vessel with the own boat's data of now.
    void _openAisTargetDetails(const AisVessel &vessel);

    // ---- Anchor watch on the map ----

    void _startZoneTrace();
    QCoro::Task<> _saveZone();
    // The trace's pointer: start, moves and end (or cancel), at global screen points.
    void _onTraceStart(const QPointF &globalPoint);
    void _onTraceMove(const QPointF &globalPoint);
    void _onTraceEnd();
    // The anchor marker dragged to a global screen point; `final` on release stores it.
    QCoro::Task<> _moveAnchorTo(QPointF globalPoint, bool final);

    // A move of less than this (logical pixels) from the last traced point adds nothing.
    static constexpr double kTraceMinStep = 6.0;
    static constexpr std::chrono::seconds kZoneSavedNotice{2};

    // ---- Today's logbook items ----

    QCoro::Task<> _loadTodayEvents();
    // The cruise's oldest cached unsent logbook entry of the day of `day`, or none; a failure is logged as two
    // error lines (the error, then the stack) and gives none.
    [[nodiscard]] std::optional<LogbookData> _loadCachedTodayLogbook(const QDateTime &day) const;

    // ---- Planned routes, weather and tide queries ----

    // The map-menu entry "Show/hide planned route": loads the cruise's planned routes once, then toggles the
    // only one or opens the picker.
    QCoro::Task<> plannedRouteLoad();
    // The switched-on routes drawn as a dashed background: in list order, not the active one, at least two
    // waypoints.
    [[nodiscard]] QList<PlannedRoute> visiblePlannedRoutes() const;
    // The picker sheet of the planned routes (open while the sheet shows; null else).
    QCoro::Task<> plannedRoutePicker();

    [[nodiscard]] QWidget *plannedRoutePickerSheet() const { return m_pickerSheet; }

    // Makes `route` the active planned route (none: no active route) and rebuilds its query points.
    void setActivePlannedRoute(std::optional<PlannedRoute> route);
    // The active route's weather and tide query points anew (none loaded, each loading), then their refresh.
    void rebuildPlannedQueryMarkers();
    // Fetches what the query points lack, one at a time, weather first.
    QCoro::Task<> plannedQueryMarkersRefresh();
    // The weather or the tide of the query point at exactly `position`; `show` opens its panel or sheet.
    QCoro::Task<> plannedWeatherFetch(GeoPosition position, bool show = true);
    QCoro::Task<> plannedTideFetch(GeoPosition position, bool show = true);
    // The weather of a point tapped in weather mode (one at a time; further taps meanwhile are ignored).
    QCoro::Task<> weatherFetch(GeoPosition position);
    // A tap on a tapped point's marker shows or hides its weather panel; a long press removes the point.
    void toggleWeatherOverlay(int index);
    void removeTappedWeatherPoint(int index);
    // Fills the tide cache for the own position, the start place and the waypoints of the cruise's planned
    // routes; run once after the first frame.
    QCoro::Task<> tidePrefetchRoutes();
    // The tide of the boat's place for the tide panel, asked for only while that place is known;
    // `showMessage` tells when there is none and switches the tides off again.
    QCoro::Task<> _refreshTides(bool showMessage = false);
    // After a fix: the tide again once the boat is 10 km from where it was asked.
    void _maybeRefreshTides();

    // How long a weather answer is awaited, and how far the boat moves before the tide is asked again.
    static constexpr std::chrono::seconds kWeatherFetchBound{15};
    static constexpr double kTideRefreshMeters = 10'000.0;
    static constexpr std::chrono::seconds kWeatherPanelDuration{30};

    // Tests only: a shorter bound for the weather answers.
    void setWeatherFetchBoundForTests(std::chrono::milliseconds bound) { m_weatherFetchBound = bound; }

    // ---- Building ----

    // Brings every control and the layers the screen draws itself up to the state.
    void rebuild();

    // How often rebuild() ran; a fix and the marker's glide bring up to date only what they move.
    [[nodiscard]] int rebuildCount() const { return m_rebuildCount; }

    static constexpr int kBoatAnimationMs = 800;
    static constexpr double kInitialZoom = 15.0;
    static constexpr std::chrono::seconds kRefreshBound{5};
    static constexpr std::chrono::seconds kAisViewDelay{2};

    // Tests only: the local clock of the course hold, the clock of the marker glide (milliseconds), one frame
    // of the glide, and whether it runs.
    void setClockForTests(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    void setAnimationClockForTests(std::function<qint64()> clock) { m_animationClock = std::move(clock); }

    void advanceBoatAnimation();

    [[nodiscard]] bool boatAnimationRunning() const { return m_boatTimer.isActive(); }

    // ---- What the logbook's actions and markers ask of the screen ----

    [[nodiscard]] QWidget *logbookContext() override { return this; }

    [[nodiscard]] bool logbookMounted() const override { return !m_tornDown; }

    [[nodiscard]] const CruisesData &logbookCruise() const override { return m_cruise; }

    [[nodiscard]] QDateTime logbookNow() const override { return now(); }

    [[nodiscard]] NavigationMapState &logbookState() override { return m_state; }

    void logbookRebuild() override { rebuild(); }

    void logbookMessage(const QColor &color, const QString &text) override { showMessage(color, text); }

    void logbookHint(const QString &text) override;

    [[nodiscard]] std::optional<GeoPosition> logbookScreenToMap(const QPointF &globalPoint) const override
    {
        return screenToMapPosition(globalPoint);
    }

    [[nodiscard]] std::optional<LogbookData> logbookCachedEntry(const QDateTime &day) override
    {
        return _loadCachedTodayLogbook(day);
    }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _afterFirstFrameStarted();
    QCoro::Task<> _afterFirstFrame();
    void _tearDown();
    void rebuildChartLayers();
    void rebuildOwnLayers();
    // What a new fix moves: the data panel, the hour card, the active route's lines and flags, the course
    // line and the own boat. The other controls and layers keep what they show (and the map its pictures).
    void rebuildAfterFix();
    // What a step of the marker's glide moves: the course line and the own boat; and what a fix moves when
    // the boat's position for the route figures (the last fix, else the marker) moved with the marker.
    void rebuildGlideStep();
    void rebuildDataPanel();
    void rebuildWindCard();
    void rebuildActiveRouteLines();
    void rebuildOwnBoatLayers();
    void rebuildAnchorLayers();
    void rebuildLogbookMarkers();
    void rebuildPlannedLayers();
    void rebuildRouteEndMarkers();
    void rebuildQueryLayers();
    void showWeatherPanel(const WeatherData &weather);
    void buildQuickActions();
    void rebuildAppBar();
    void buildEntries();
    void buildTracePanel();
    void retranslateTracePanel();
    void applyNightMode();
    void restyle();
    void placeOverlays();
    void startBoatAnimation();
    [[nodiscard]] QDateTime now() const;
    [[nodiscard]] qint64 animationNow() const;
    void moveCamera(const GeoPosition &target, std::optional<double> rotation, bool animated);

    CruisesData m_cruise;
    NavigationMapState m_state;

    AppBar *m_appBar;
    QWidget *m_scrim;
    OfflineChip *m_offlineChip = nullptr;
    QList<AppBarAction> m_entries;
    QString m_fittedBar; // what the app bar's actions were fitted for
    QToolButton *m_menuButton;
    QMenu *m_menu;
    QAction *m_courseUpAction = nullptr;
    std::array<QAction *, 3> m_nightActions{};
    SlippyMapWidget *m_map;
    NavigationDataPanel *m_panel;
    QWidget *m_columnHost;
    QVBoxLayout *m_buttonColumn;
    QToolButton *m_recenter;
    QuickActionButton *m_mobButton = nullptr;
    QuickActionButton *m_eventButton = nullptr;
    QuickActionButton *m_radioButton = nullptr;
    EngineQuickActionButton *m_engineButton = nullptr;
    NavigationLogbookActions *m_logbook = nullptr;
    QWidget *m_tidePanel = nullptr;
    HourlyWeatherCard *m_windCard = nullptr;
    QWidget *m_traceLayer = nullptr;
    QWidget *m_tracePanel = nullptr;
    QLabel *m_traceIcon = nullptr;
    QLabel *m_traceHint = nullptr;
    QPushButton *m_traceRedraw = nullptr;
    QPushButton *m_traceCancel = nullptr;
    QPushButton *m_traceSave = nullptr;

    std::unique_ptr<MapLayerSlots> m_slots;
    QPointer<PolylineLayer> m_plannedLineLayer; // slot 6
    QPointer<MarkerLayer> m_plannedLabelLayer;  // slot 7
    QPointer<MarkerLayer> m_routeEndLayer;      // slot 9
    QPointer<MarkerLayer> m_weatherQueryLayer;  // slot 10
    QPointer<MarkerLayer> m_tideQueryLayer;     // slot 11
    QPointer<MarkerLayer> m_tappedWeatherLayer; // slot 16
    QPointer<QWidget> m_pickerSheet;
    std::chrono::milliseconds m_weatherFetchBound{kWeatherFetchBound};
    QPointer<PolylineLayer> m_trackLayer;
    QPointer<PolylineLayer> m_courseLineLayer;
    QPointer<MarkerLayer> m_boatLayer;
    QPointer<PolylineLayer> m_routeLineLayer;
    QPointer<AisTargetLayer> m_aisLayer;
    bool m_aisShownConnected = true;    // the receiver state the AIS entry was last built with
    QPointer<MarkerLayer> m_eventLayer; // slot 12
    QPointer<MarkerLayer> m_radioLayer; // slot 13
    QPointer<MarkerLayer> m_mobLayer;   // slot 14
    // The boat's position the route figures (data panel, active route's lines and flags) were last made for.
    std::optional<GeoPosition> m_routeFiguresBoat;
    AnchorWatchMapOverlay *m_anchorOverlay = nullptr;
    // What the anchor overlay drew last (it is redrawn only when one of them changes).
    std::optional<AnchorWatchState> m_anchorDrawnWatch;
    AnchorZoneTrace m_anchorDrawnTrace;

    BroadcastSubscription m_positionSubscription;
    std::optional<KeepAwakeRequest> m_keepAwake;
    QList<QMetaObject::Connection> m_serviceListeners;
    QTimer m_aisViewTimer;
    std::unique_ptr<MapWindController> m_windField;

    QTimer m_boatTimer; // the marker glide's frames
    qint64 m_boatAnimationStart = 0;
    std::function<QDateTime()> m_clock;
    std::function<qint64()> m_animationClock;
    QElapsedTimer m_animationElapsed;

    bool m_firstFrameSeen = false;
    bool m_tornDown = false;
    bool m_rebuildConnected = false;
    int m_rebuildCount = 0;
};

// Pushes the navigation map of `cruise` over `context`; completes when it has closed.
QCoro::Task<> openNavigationMap(QWidget *context, CruisesData cruise);

} // namespace velmar
