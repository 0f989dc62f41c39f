#pragma once

#include "app/page_navigation.h"
#include "cruises/cruises_data.h"
#include "cruises/pictures_data.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_editor_joins.h"
#include "logbook/logbook_map_joins.h"
#include "logbook/logbook_special_events_data.h"
#include "logbook/radio_message.h"
#include "platform/map/marker_layer.h"
#include "platform/map/shape_layers.h"
#include "routes/planned_route.h"
#include "routes/route_polyline.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace velmar
{

class AppBar;
class FullScreenMapScreen;
class MapLayer;
class MapLayerSlots;
class SlippyMapWidget;
struct CameraFit;

// What the cruise map is opened with; fixed for the life of the screen.
struct CruiseMapParameters {
    CruisesData cruise;
    // An explicit route list: exactly these routes are shown, drawn from the start, the camera fitted on
    // them; no route editing and no GPX import.
    std::optional<QList<RoutePolyline>> routes;
    // The logbook entry whose pictures the Pictures toggle shows (else the cruise's pictures).
    QString logbookEntryId;
    // Events and radio messages to show; non-empty lists switch their markers on from the start. The
    // "Radio Message" entry exists only when a radio-message list is given.
    std::optional<QList<LogbookSpecialEvent>> specialEvents;
    std::optional<QList<RadioMessage>> radioMessages;
    // Engine running time (decimal hours) the statistics panel shows instead of the logbook's daily values.
    std::optional<double> engineHours;
    // Initial centre (zoom 14).
    std::optional<GeoPosition> center;
    // Position picker: the first tap or long press closes the screen with its position.
    bool pickPosition = false;
};

// A logbook entry with one of its special events.
struct LogbookEventPair {
    LogbookData entry;
    LogbookSpecialEvent event;
};

// A point tapped in weather mode: its position and, once the lookup answered, the weather record there
// (compact JSON text of the record, as track points carry it).
struct TapWeatherPoint {
    GeoPosition position;
    std::optional<QByteArray> weather;
};

// The state of the cruise map. The screen owns it; the route layers, the statistics panel, the route lists,
// the route operations and the event markers read and change it and then ask the screen to rebuild. Lists
// and sets are replaced or cleared, never shared.
struct FullScreenMapState {
    // Recorded routes.
    bool showRoutes = false;
    // Which routes (indices into the shown routes) are drawn while showRoutes holds; empty: all.
    QSet<int> selectedRouteIndices;
    // The drawn route lines by route index, and the start and end flags of the drawn routes (route order,
    // start flag before end flag). Rebuilt as a whole by rebuildRouteLayers.
    QMap<int, MapPolyline> routePolylines;
    QList<MapMarker> routeMarkers;

    // Marker toggles and their markers.
    bool showEvents = false;
    bool showRadioMessages = false;
    bool showPictures = false;
    QList<MapMarker> eventMarkers;
    QList<MapMarker> radioMarkers;
    QList<MapMarker> pictureMarkers;
    QList<PicturesData> pictures;

    // The event or radio message whose marker is being dragged (empty ids: none) and where it is drawn
    // meanwhile.
    QString movingEventId;
    QString movingRadioMessageId;
    std::optional<GeoPosition> movingPosition;

    // Weather on the routes' points.
    bool showRouteWeather = false;
    bool routeWeatherBusy = false;
    QList<MapMarker> routeWeatherMarkers;

    // Weather of tapped points.
    bool weatherTapMode = false;
    bool weatherTapBusy = false;
    QList<TapWeatherPoint> tapWeatherPoints;
    // The weather snack bar shown for a point, while it is open (null otherwise).
    QPointer<QWidget> weatherSnackBar;

    // Planned routes: loaded once, the shown ones drawn with their lines and start and end flags.
    QList<PlannedRoute> plannedRoutes;
    bool plannedRoutesLoaded = false;
    QSet<QString> shownPlannedRouteIds;
    QList<MapPolyline> plannedRouteLines;
    QList<MapMarker> plannedRouteMarkers;

    // The cruise's logbook: engine hours by day key ("2025-7-3"; a later entry of a day replaces an earlier
    // one), every (entry, event) pair in the backend's order, and the events attached to a route end by
    // "polylineId|start" or "polylineId|end".
    QHash<QString, double> engineHoursByDay;
    bool logbookLoaded = false;
    QList<LogbookEventPair> logbookEventPairs;
    QHash<QString, LogbookEventPair> anchoredEventsByRouteEnd;

    // Editing modes. The route menu stays usable in split mode, and a split made meanwhile moves routes in merge
    // mode: the split route, the merge source and the extended route are held by id as well, and
    // rebuildRouteLayers moves their indices along with the route list (see followRouteList).
    std::optional<int> splitRouteIndex;
    std::optional<int> splitPointIndex;
    std::optional<int> mergeFirstRouteIndex;
    QString splitRouteId;
    QString mergeFirstRouteId;
    // Where the chosen split point lies: a point index that no longer lies there is chosen again.
    std::optional<GeoPosition> splitPointPosition;
    std::optional<int> extendRouteIndex;
    QString extendRouteId;
    bool extendAtEnd = true;
    QList<GeoPosition> extensionPoints;

    [[nodiscard]] bool splitMode() const { return splitRouteIndex.has_value(); }

    [[nodiscard]] bool mergeMode() const { return mergeFirstRouteIndex.has_value(); }

    [[nodiscard]] bool extensionMode() const { return extendRouteIndex.has_value(); }

    // Whether route i is drawn by the selection (showRoutes not considered).
    [[nodiscard]] bool routeSelected(int index) const
    {
        return selectedRouteIndices.isEmpty() || selectedRouteIndices.contains(index);
    }
};

// The places of the cruise map's layers, bottom to top. Each slot holds any number of layers; the marker slots
// together make the one marker stack of the map, in this order.
enum class CruiseMapLayerSlot {
    baseLayers,            // TileLayers::baseLayers
    vectorOfflineMap,      // the active vector offline map
    routePolylines,        // the drawn recorded routes
    extensionPreview,      // the dashed line of the pending extension
    plannedRoutePolylines, // the shown planned routes
    pictureMarkers,
    eventMarkers,
    radioMarkers,
    routeMarkers, // start and end flags of the drawn routes
    routeWeatherMarkers,
    splitMarker,
    extensionPointMarkers,
    tapWeatherMarkers,
    plannedRouteMarkers,
    cruisePlaces, // the cruise's start and end place
};

inline constexpr int kCruiseMapSlotCount = 15;

// What the cruise map asks of features built elsewhere. A feature joins by assigning its member once, at
// start-up; tests replace what they observe. While a member is empty the tool-bar entry it serves is left out
// and the gesture it serves does nothing.
struct CruiseMapJoins {
    using ScreenAction = std::function<QCoro::Task<>(QPointer<FullScreenMapScreen> screen)>;

    // The route editing of the cruise map, its route weather and the weather of tapped points, and, once they
    // are part of the application, the event operations.
    [[nodiscard]] static CruiseMapJoins defaults();

    // The route action menu of one route end (route index, is start).
    std::function<QCoro::Task<>(QPointer<FullScreenMapScreen> screen, int routeIndex, bool isStart)> showRouteActions;
    // Merge mode: the second route of the merge was tapped (its route index).
    std::function<QCoro::Task<>(QPointer<FullScreenMapScreen> screen, int routeIndex)> pickMergeTarget;
    // Split mode: a tap chooses the split point; the banner's "Split route" splits there.
    std::function<void(FullScreenMapScreen *screen, GeoPosition position)> pickSplitPoint;
    ScreenAction splitRoute;
    // Extension mode: a tap adds a point; the banner's undo, cancel and "Extend route".
    std::function<void(FullScreenMapScreen *screen, GeoPosition position)> addExtensionPoint;
    std::function<void(FullScreenMapScreen *screen)> undoExtensionPoint;
    std::function<void(FullScreenMapScreen *screen)> cancelExtension;
    ScreenAction extendRoute;
    // The event attached to a route end: opening it, and attaching one (route index, is start). While empty
    // the route action menu leaves their entries out.
    std::function<QCoro::Task<>(QPointer<FullScreenMapScreen> screen, int routeIndex, bool isStart)> openAttachedEvent;
    std::function<QCoro::Task<>(QPointer<FullScreenMapScreen> screen, int routeIndex, bool isStart)> attachEventToRoute;
    // A tap or long press outside the modes places an event there.
    std::function<QCoro::Task<>(QPointer<FullScreenMapScreen> screen, GeoPosition position)> placeEvent;
    // The event and radio-message markers, built into the state (eventMarkers, radioMarkers).
    std::function<void(FullScreenMapScreen *screen)> rebuildEventMarkers;
    std::function<void(FullScreenMapScreen *screen)> rebuildRadioMessageMarkers;
    // Flips the picture markers (loading the pictures when switched on).
    ScreenAction togglePictureMarkers;
    // Imports a GPX file's first track as a new route of the cruise.
    ScreenAction importGpx;
    // Asks the historical weather for the routes' points ("Fetch weather data").
    ScreenAction fetchRouteWeather;
    // The weather of a tapped point: a forecast record (compact JSON text); raises on failure.
    std::function<QCoro::Task<QByteArray>(GeoPosition position)> fetchTapWeather;
    // Shows the weather of a tapped point (a 30 s snack bar).
    std::function<void(FullScreenMapScreen *screen, const TapWeatherPoint &point)> showTapWeather;
    // The marker of a tapped weather point.
    std::function<MapMarker(FullScreenMapScreen *screen, const TapWeatherPoint &point, int index)> tapWeatherMarker;
    // Opens the details of the harbour or anchorage a planned waypoint was made from (the planned routes'
    // flags); while empty a tap on a flag opens nothing.
    std::function<QCoro::Task<>(QPointer<FullScreenMapScreen> screen, PlannedRoutePoint waypoint)>
        openMaritimeLocationDetails;
};

[[nodiscard]] CruiseMapJoins &cruiseMapJoins();

// The route base colour of the colour set: recorded and planned routes take its variants by index, the
// cruise's start and end place a darker shade of it.
[[nodiscard]] QColor cruiseMapRouteBaseColor();

// The key of the local day of `moment` under which the cruise map keeps a day's engine hours: year, month
// and day without leading zeros ("2025-7-3").
[[nodiscard]] QString cruiseMapDayKey(const QDateTime &moment);

// The cruise map: one cruise's recorded routes, planned routes, logbook events, radio messages, pictures and
// weather over its charts, and the place where recorded routes are edited. Also a position picker for the
// event and radio-message dialogs: in pick mode the first tap closes it with that position.
//
// While open, the cruise's offline map is active; closing the screen (destroying it) remembers the drawn
// routes (when the whole cruise is shown) and switches the offline map off.
class FullScreenMapScreen : public QWidget
{
    Q_OBJECT

public:
    explicit FullScreenMapScreen(CruiseMapParameters parameters, QWidget *parent = nullptr);
    ~FullScreenMapScreen() override;

    // What the screen was opened with. The route lists, events and radio messages in it are the screen's
    // working copies: the features that change routes or events update them there.
    [[nodiscard]] const CruiseMapParameters &parameters() const { return m_parameters; }

    [[nodiscard]] CruiseMapParameters &parameters() { return m_parameters; }

    [[nodiscard]] const CruisesData &cruise() const { return m_parameters.cruise; }

    [[nodiscard]] FullScreenMapState &state() { return m_state; }

    [[nodiscard]] const FullScreenMapState &state() const { return m_state; }

    // ---- Derived values ----

    // The explicit routes when given, else the cruise's recorded routes (none while those are not loaded).
    [[nodiscard]] const std::optional<QList<RoutePolyline>> &currentRoutes() const;
    // No explicit routes or events, skipper rights on the cruise, and online.
    [[nodiscard]] bool canEditRoutes() const;
    // The whole cruise is shown and the user's setting to remember the last routes is on.
    [[nodiscard]] bool rememberLastRoutes() const;
    // The settings key of the remembered routes.
    [[nodiscard]] QString lastRoutesKey() const;

    // ---- Widgets ----

    [[nodiscard]] SlippyMapWidget *map() const { return m_map; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    // The tool-bar entries as the last build made them (the visible ones, in order).
    [[nodiscard]] const QList<AppBarAction> &toolEntries() const { return m_entries; }

    [[nodiscard]] QToolButton *positionButton() const { return m_positionButton; }

    // The statistics panel (shown while routes are drawn and there is something to show); null until built.
    [[nodiscard]] QWidget *statisticsPanel() const { return m_statisticsPanel; }

    // The mode banners (only the active mode's is shown) and their buttons.
    [[nodiscard]] QWidget *mergeBanner() const { return m_banners.at(0); }

    [[nodiscard]] QWidget *splitBanner() const { return m_banners.at(1); }

    [[nodiscard]] QWidget *extensionBanner() const { return m_banners.at(2); }

    [[nodiscard]] QLabel *extensionSummaryLabel() const { return m_extensionSummary; }

    [[nodiscard]] QPushButton *splitConfirmButton() const { return m_splitConfirm; }

    [[nodiscard]] QPushButton *extendConfirmButton() const { return m_extendConfirm; }

    [[nodiscard]] QToolButton *extendUndoButton() const { return m_extendUndo; }

    // The layers of one slot, bottom first, and replacing them: the map takes the new layers over and deletes
    // the old ones.
    [[nodiscard]] QList<MapLayer *> slotLayers(CruiseMapLayerSlot slot) const;
    void setSlotLayers(CruiseMapLayerSlot slot, const QList<MapLayer *> &layers);

    // The camera fit of the opening, if any: over explicit routes without a centre, or over the cruise's routes
    // when neither a centre nor a start place with a position is known.
    [[nodiscard]] std::optional<CameraFit> initialFit() const;

    // ---- Building ----

    // Brings the tool bar, the layers, the panel, the banners and the buttons up to the state.
    void rebuild();

    [[nodiscard]] int rebuildCount() const { return m_rebuildCount; }

    // Whether the set-up after the first frame has run to its end (the remembered routes included).
    [[nodiscard]] bool setUpDone() const { return m_setUpDone; }

    // Whether the screen is still shown (not torn down); handlers check it after every await.
    [[nodiscard]] bool mounted() const { return !m_tornDown; }

    // A snack bar for `duration` replacing the shown one; hiding the shown one.
    void showHint(const QString &text, std::chrono::milliseconds duration = std::chrono::seconds(4));
    void hideHint();

    // ---- Route layers, flags and mode entries (full_screen_map_screen_layers.cpp) ----

    // Rebuilds routePolylines and routeMarkers from the drawn routes, then the screen. An absent route list
    // leaves both as they are. Called after every change of the route list, it first brings split and merge
    // mode along (followRouteList).
    void rebuildRouteLayers();
    // Split and merge mode after a change of the cruise's route list: their indices move to where their routes
    // (by id) now stand; a mode whose route is gone ends. A split point that no longer lies where it was chosen
    // is dropped, so that the user picks it again.
    void followRouteList();
    // Empties routePolylines and routeMarkers (routes switched off).
    void clearRouteLayers();
    // The event attached to a route end: from the explicit event list when given, else the logbook's index.
    [[nodiscard]] std::optional<LogbookSpecialEvent> attachedEventForRouteEnd(bool isStart,
                                                                              const QString &polylineId) const;
    // A tap on a route's start or end flag.
    void onRouteEndTap(int routeIndex, bool isStart);
    void startExtendMode(bool atEnd, int routeIndex);
    void startSplitMode(int routeIndex);
    void startMergeMode(int routeIndex);

    // ---- Statistics panel (full_screen_map_screen_layers.cpp) ----

    // The panel of the drawn routes, or null when there is nothing to show; parented to `parent`.
    [[nodiscard]] QWidget *createStatisticsPanel(QWidget *parent);
    // The extension banner's second line for an extension of `lengthKm` at `speedKmh`.
    [[nodiscard]] static QString extensionSummaryText(double lengthKm, double speedKmh);

    // ---- Route lists, planned routes, route weather (full_screen_map_screen_lists.cpp) ----

    // The "Pick route" list: `sortedIndices` are the route indices, earliest start first.
    QCoro::Task<> routePickerSheet(QList<int> sortedIndices, QString dateFormat);
    // The "Pick planned route" list of the loaded planned routes.
    QCoro::Task<> plannedRouteSheet(QSet<QString> plannedRouteIds);
    // Rebuilds plannedRouteLines and plannedRouteMarkers from shownPlannedRouteIds.
    void rebuildPlannedRouteLayers();
    // Rebuilds routeWeatherMarkers from the drawn routes' weather.
    void rebuildRouteWeatherMarkers();

    // ---- Services of the screen ----

    // Run once after the first frame: pick hint, offline map and the restore, explicit routes, logbook,
    // given events and radio messages.
    QCoro::Task<> afterFirstFrame();
    QCoro::Task<> restoreLastShownRoutes();
    void saveLastShownRoutes();
    // The map picker chose the cruise's offline map.
    QCoro::Task<> offlineMapChanged();
    // The position button: the network's position, the camera on it at zoom 16.
    QCoro::Task<> centreOnIpPosition();
    QCoro::Task<> weatherToggle();
    QCoro::Task<> plannedRouteLoad();
    QCoro::Task<> routePick();
    QCoro::Task<> logbookLoad();

    // The map's tap and long press.
    void onMapTap(const GeoPosition &position);
    void onMapLongPress(const GeoPosition &position);

    // Closes the screen; in pick mode with `position` as its result.
    void closeScreen(std::optional<GeoPosition> position = std::nullopt);

    // Called once when the screen is torn down, before anything is released: the day map reads what the
    // screen leaves behind.
    void setOnTearDown(std::function<void(const FullScreenMapScreen &screen)> observer)
    {
        m_onTearDown = std::move(observer);
    }

    // Tests: replaces the IP position lookup of the position button.
    void setIpPositionLookupForTests(std::function<QCoro::Task<GeoPosition>()> lookup)
    {
        m_ipPositionLookup = std::move(lookup);
    }

    // Tests: shortens the wait for the weather of a tapped point (15 s).
    void setTapWeatherBoundForTests(std::chrono::milliseconds bound) { m_tapWeatherBound = bound; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void tearDown();
    void buildEntries();
    void rebuildAppBar();
    void rebuildChartLayers();
    void rebuildOwnLayers();
    void rebuildBanners();
    void rebuildStatisticsPanel();
    void buildBanners();
    void retranslate();
    void placeOverlays();
    QCoro::Task<> weatherTap(GeoPosition position);
    QCoro::Task<> activateOfflineMapAndRestore();
    void applyInitialFit();

    CruiseMapParameters m_parameters;
    FullScreenMapState m_state;

    AppBar *m_appBar = nullptr;
    QWidget *m_scrim = nullptr;
    SlippyMapWidget *m_map = nullptr;
    QWidget *m_progress = nullptr;
    QList<AppBarAction> m_entries;
    QString m_fittedBar;
    QToolButton *m_positionButton = nullptr;
    QWidget *m_statisticsPanel = nullptr;
    std::array<QWidget *, 3> m_banners{};
    std::array<QLabel *, 3> m_bannerIcons{};
    std::array<QLabel *, 3> m_bannerTexts{};
    std::array<QPushButton *, 3> m_bannerCancels{};
    QLabel *m_extensionSummary = nullptr;
    QPushButton *m_splitConfirm = nullptr;
    QPushButton *m_extendConfirm = nullptr;
    QToolButton *m_extendUndo = nullptr;

    std::unique_ptr<MapLayerSlots> m_slots;
    std::function<QCoro::Task<GeoPosition>()> m_ipPositionLookup;
    std::function<void(const FullScreenMapScreen &)> m_onTearDown;
    std::chrono::milliseconds m_tapWeatherBound;

    bool m_firstFrameSeen = false;
    bool m_rebuildConnected = false;
    bool m_cameraMovedByUser = false;
    bool m_logbookLoading = false;
    bool m_setUpDone = false;
    bool m_tornDown = false;
    bool m_closing = false;
    int m_rebuildCount = 0;
};

// Pushes the cruise map over `context`; completes when it has closed, with the picked position in pick mode.
QCoro::Task<std::optional<GeoPosition>> openCruiseMap(QWidget *context, CruiseMapParameters parameters);

// The ends of the joins: the cruise hub's "Cruise map" tile (the whole cruise), the logbook editor's day map
// (the day's routes, events, radio messages and engine hours; completes with them as the map left them) and
// the event dialogs' position picking (pick mode, showing only the record, centred on its position).
QCoro::Task<> openCruiseMapFromHub(QWidget *context, CruisesData cruise, std::function<void()> onChanged);
QCoro::Task<LogbookDayContent> openCruiseDayMap(
    QWidget *context, CruisesData cruise, QString entryId, LogbookDayContent day, double engineRunningHours);
QCoro::Task<std::optional<GeoPosition>>
pickPositionOnCruiseMap(QWidget *context, CruisesData cruise, LogbookMapPreview preview);

} // namespace velmar
