/*
 * Shows a cruise on a full-screen map that follows the boat. The constructor builds the widgets
 * and fills the map's layer slots; the first show then starts a coroutine that opens the offline
 * map, asks for one position, loads today's logbook events and finally listens to the position
 * stream. Fixes, menu choices and traced points change the shared m_state, and the rebuild methods
 * derive the panel, app bar, overlays and layers from it. Actions use the full rebuild(), while
 * fixes and glide frames use narrower passes. Coroutines that go on using the screen after a
 * co_await first check that it still exists, and _tearDown() ends timers, subscriptions and
 * services once.
 */
#include "map/full_screen_navigation_map_screen.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/menu_placement.h"
#include "app/widgets/snack_bar.h"
#include "app/widgets/status_chips.h"
#include "logbook/engine_hours_service.h"
#include "logbook/logbook_cache_lookup.h"
#include "map/ais_manager.h"
#include "map/ais_target_details.h"
#include "map/ais_targets.h"
#include "map/anchor_watch_dialogs.h"
#include "map/anchor_watch_service.h"
#include "map/base_map_layers.h"
#include "map/map_color_filters.h"
#include "map/map_layer_slots.h"
#include "map/map_weather_joins.h"
#include "map/navigation_logbook_dialogs.h"
#include "map/navigation_logbook_markers.h"
#include "map/navigation_map_motion.h"
#include "map/offline_map_picker.h"
#include "map/tile_layers.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "platform/map/marker_layer.h"
#include "platform/map/marker_painting.h"
#include "platform/map/raster_tile_layer.h"
#include "platform/map/shape_layers.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/map/vector_tile_layer.h"
#include "platform/position/position_stream.h"
#include "platform/settings/settings_store.h"
#include "platform/ui/icon_font.h"
#include "routes/route_recorder.h"
#include "routes/route_share_service.h"
#include "utils/color_utils.h"
#include "weather/tide_panels.h"
#include "weather/widgets/hourly_weather_card.h"
#include "weather/wind/wind_field.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

// The two settings keys hold view choices that outlive the screen: the constructor reads them, and
// _toggleCourseUp() and _setNightMode() write them. A changed key loses the choice already stored
// under the old one.
const QString kNavCourseUpKey = QStringLiteral("navigation.courseUp");
const QString kNavNightModeKey = QStringLiteral("navigation.nightMode");
// The value the course-up entry carries in the map menu. The night entries carry their mode names
// in the same place, so this text must differ from "normal", "dark" and "night";
// _onMapMenuSelected() compares it first.
const QString kNavCourseUpValue = QStringLiteral("courseUp");
const QString kNavLogPrefix = QStringLiteral("FullScreenNavigationMapScreen - ");

// The order is relied on elsewhere: m_nightActions is filled and checked by the same index, and
// restyle() gives the texts for normal, dark and night to entries 0, 1 and 2. A changed order here
// needs the same change there.
constexpr std::array kNavNightModes{MapNightMode::normal, MapNightMode::dark, MapNightMode::night};
// Half the side of the box the map stands for before it has a size, in degrees.
constexpr double kNavFallbackHalfSpan = 0.25;
// The marker's box is 4 pixels larger than its glyph, which is painted at the middle of the box,
// so 2 pixels stay free on each side.
constexpr int kNavBoatMarkerSize = 40;
constexpr double kNavBoatGlyphSize = 36.0;
constexpr double kNavTrackWidth = 3.0;
constexpr double kNavTrackOpacity = 0.7;
constexpr double kNavCourseLineWidth = 2.0;
constexpr int kNavRoundButtonSize = 74;
constexpr int kNavRecenterIconSize = 32;
constexpr int kNavColumnLeft = 12;
constexpr int kNavColumnBottom = 100;
constexpr int kNavColumnGap = 12;
constexpr int kNavPanelInset = 8;
constexpr int kNavBarIconSize = 26;
// The shade under the app bar that keeps its white title readable on light charts.
constexpr int kNavScrimExtra = 28;
// The boat glide's timer interval, 1000 / 16 or about 62 frames a second. It sets only how often a
// frame is drawn; how far the boat has come follows from the elapsed time.
constexpr int kNavFrameMs = 16;
// The app bar keeps this much room free for the title; the "Offline" chip takes 110 more.
constexpr int kNavBarReserve = 100;
constexpr int kNavBarReserveOffline = 210;
constexpr auto kNavNoticeDuration = std::chrono::seconds(4);
constexpr double kNavRouteLineWidth = 4.0;
constexpr MapDashPattern kNavRouteDashes{12.0, 8.0};
// The length of a degree of latitude. A degree of longitude is shorter by the cosine of the
// latitude: at 60° N it is 111320 · 0.5 = 55660 metres.
constexpr double kNavMetresPerDegree = 111320.0;
constexpr double kNavDegreesToRadians = 3.14159265358979323846 / 180.0;
// The tracing panel: its insets and the tide panel's offset from the data panel's top.
constexpr int kNavTracePanelLeft = 94;
constexpr int kNavTracePanelRight = 12;
constexpr int kNavTracePanelBottom = 100;
constexpr int kNavTidePanelTop = 96;
// The wind field's hour card, below the data panel (and below the tide summary while it shows).
constexpr int kNavWindCardTop = 124;
// Leaves the tide panel, which begins at 96, a height of 212 − 96 = 116 pixels before the card
// starts.
constexpr int kNavWindCardTopWithTides = 212;
// Keeps the card clear of the button column: with a column as wide as the recenter button it ends
// at 12 + 74 = 86, which leaves 8 pixels.
constexpr int kNavWindCardLeft = 94;
constexpr int kNavWindCardRight = 12;
constexpr int kNavRecordingExtra = 26;

Logger &navLog()
{
    return AppState::instance().logger();
}

LatLng navLatLng(const GeoPosition &position)
{
    return {position.latitude, position.longitude};
}

// The fading shade behind the transparent app bar.
class NavigationBarScrim : public QWidget
{
public:
    explicit NavigationBarScrim(QWidget *parent)
        : QWidget(parent)
    {
        // The shade lies above the data panel and reaches 28 pixels below the app bar. Without
        // this attribute it would take the presses meant for what is under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient shade(0, 0, 0, height());
        // The stops are fractions of the widget's present height, so the shade stretches with it.
        // It ends at alpha 0, so that no edge shows where the widget stops.
        shade.setColorAt(0.0, QColor(0, 0, 0, 140));
        shade.setColorAt(0.6, QColor(0, 0, 0, 70));
        shade.setColorAt(1.0, QColor(0, 0, 0, 0));
        painter.fillRect(rect(), shade);
    }
};

// Takes every pointer over the map while an alarm zone is traced and hands it to the screen.
class NavigationZoneTraceLayer : public QWidget
{
public:
    // The layer knows nothing of the map: it reports global points, and the screen converts them
    // to positions. All three callbacks must be set, since they are called without a check.
    NavigationZoneTraceLayer(QWidget *parent,
                             std::function<void(QPointF)> start,
                             std::function<void(QPointF)> move,
                             std::function<void()> end)
        : QWidget(parent)
        , m_start(std::move(start))
        , m_move(std::move(move))
        , m_end(std::move(end))
    {
        setObjectName(QStringLiteral("navigationZoneTraceLayer"));
        setCursor(Qt::CrossCursor);
        setProperty("velmarNoDragScroll", true);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Only the left button traces. The event is accepted for the other buttons as well, so it
        // ends here and is not passed on to the parent widget.
        if (event->button() == Qt::LeftButton) {
            m_start(event->globalPosition());
        }
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        // A move event names no single button in button(), so the held ones are read from
        // buttons(). Moves with no button down, as a mouse makes them, add nothing to the trace.
        if (event->buttons() & Qt::LeftButton) {
            m_move(event->globalPosition());
        }
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_end();
        }
        event->accept();
    }

    // Accepted and dropped, so that turning the wheel during a trace does not travel on to the
    // parent widget.
    void wheelEvent(QWheelEvent *event) override { event->accept(); }

private:
    std::function<void(QPointF)> m_start;
    std::function<void(QPointF)> m_move;
    std::function<void()> m_end;
};

// The page has already been made when this runs and has no owner yet. When the context is gone, it
// must therefore be deleted here, or it would leak.
QCoro::Task<> navPushJoined(QPointer<QWidget> context, QWidget *page)
{
    if (!context) {
        delete page;
        co_return;
    }
    co_await pushPage(context.data(), page);
}

// Builds every line of the active route, so the dashed and the solid part differ in nothing but
// their dashes and meet without a change of width or colour.
MapPolyline navRouteLine(QList<LatLng> points, const QColor &color, bool dashed)
{
    MapPolyline line;
    line.points = std::move(points);
    line.color = color;
    line.width = kNavRouteLineWidth;
    if (dashed) {
        line.dashes = kNavRouteDashes;
        line.stretchDashes = true;
    }
    return line;
}

} // namespace

// One instance, made on the first call and shared by all callers. It is returned by reference so
// that features can put their functions into it; buildEntries() leaves out the entries whose
// function is still empty.
NavigationMapJoins &navigationMapJoins()
{
    static NavigationMapJoins joins;
    return joins;
}

// Splits the route at the boat: dashed up to the point of the active leg nearest to it, solid from
// there on. Without a boat position or a leg that can be split, the whole route is one dashed
// line; a route of fewer than two points gives no line.
QList<MapPolyline> activePlannedRouteLines(const NavigationDataInputs &inputs, const QColor &color)
{
    QList<MapPolyline> lines;
    if (!inputs.activePlannedRoute || inputs.activePlannedRoute->points.size() < 2) {
        return lines;
    }
    // The route is drawn opaque even when the given colour carries some transparency.
    QColor opaque = color;
    opaque.setAlpha(255);
    QList<LatLng> points;
    for (const PlannedRoutePoint &point : inputs.activePlannedRoute->points) {
        points.append(navLatLng(point.position));
    }
    const std::optional<int> leg = activeLegIndex(inputs);
    const std::optional<GeoPosition> boat = navigationOwnPosition(inputs);
    // Leg i runs from point i − 1 to point i, so leg 0 has no start and cannot be split. With four
    // points, the legs 1, 2 and 3 pass this check; any other index falls back to the undivided
    // line.
    if (!leg || *leg <= 0 || *leg >= points.size() || !boat) {
        lines.append(navRouteLine(points, opaque, true));
        return lines;
    }
    const int i = *leg;
    const LatLng start = points.at(i - 1);
    const LatLng end = points.at(i);
    // Treats the leg as flat, measured in metres from its start: k is the length of a degree of
    // longitude at the start's latitude. Without this scaling, the nearest point would be wrong
    // away from the equator, where a degree east is shorter than a degree north.
    const double k = std::cos(start.latitude * kNavDegreesToRadians) * kNavMetresPerDegree;
    const double dLng = end.longitude - start.longitude;
    const double dLat = end.latitude - start.latitude;
    const double denominator = (k * dLng) * (k * dLng) + (kNavMetresPerDegree * dLat) * (kNavMetresPerDegree * dLat);
    // Stays 0 when both ends of the leg are the same place. The denominator, the squared length of
    // the leg, is then 0 and must not divide; the foot becomes the start.
    double t = 0.0;
    if (denominator != 0.0) {
        // The projection of the boat onto the leg: the dot product of start→boat and start→end
        // over the squared length of the leg. For a leg on the equator from longitude 0 to 0.1 and
        // a boat at latitude 0.01, longitude 0.04, the latitude part is 0 and t = 0.04 / 0.1 =
        // 0.4.
        t = ((boat->longitude - start.longitude) * k * dLng * k
             + (boat->latitude - start.latitude) * kNavMetresPerDegree * dLat * kNavMetresPerDegree)
            / denominator;
    }
    // Keeps the foot on the leg. A boat that is past the end, say at t = 1.3, gets the end itself,
    // and one that is short of the start gets the start.
    t = std::clamp(t, 0.0, 1.0);
    const LatLng foot{start.latitude + t * dLat, start.longitude + t * dLng};
    // The foot belongs to both parts, so they join without a gap. With points P0 to P3 and leg 2,
    // the sailed part is P0, P1, foot and the part ahead is foot, P2, P3.
    QList<LatLng> sailed = points.mid(0, i);
    sailed.append(foot);
    QList<LatLng> ahead{foot};
    ahead.append(points.mid(i));
    if (sailed.size() >= 2) {
        lines.append(navRouteLine(sailed, opaque, true));
    }
    if (ahead.size() >= 2) {
        lines.append(navRouteLine(ahead, opaque, false));
    }
    return lines;
}

// The names are stored in the settings and carried by the menu entries, so they must stay stable
// and distinct. mapNightModeFromName() goes the other way by comparing with the results of this
// function, which keeps the two in step.
QString mapNightModeName(MapNightMode mode)
{
    switch (mode) {
    case MapNightMode::dark:
        return QStringLiteral("dark");
    case MapNightMode::night:
        return QStringLiteral("night");
    case MapNightMode::normal:
        break;
    }
    return QStringLiteral("normal");
}

// A name that belongs to no mode gives normal. The same happens on a first start, when no mode has
// been stored.
MapNightMode mapNightModeFromName(const QString &name)
{
    for (MapNightMode mode : kNavNightModes) {
        if (mapNightModeName(mode) == name) {
            return mode;
        }
    }
    return MapNightMode::normal;
}

// Prefers the last fix and falls back to the application's last known position. Exactly 0, 0
// counts as no position, whichever of the two it came from; a place on the equator with another
// longitude is kept.
std::optional<GeoPosition> NavigationMapState::positionForLogging() const
{
    const GeoPosition chosen = lastFix.value_or(AppState::instance().lastPosition);
    if (chosen.latitude == 0.0 && chosen.longitude == 0.0) {
        return std::nullopt;
    }
    return chosen;
}

// A snapshot for the panel and the line functions. The state does not hold the recording's
// figures, so the caller hands them in; those who need only positions and courses pass nullopt.
NavigationDataInputs NavigationMapState::navigationDataInputs(std::optional<RecordingStatistics> recording) const
{
    NavigationDataInputs inputs;
    inputs.lastFix = lastFix;
    inputs.speedMs = speedMs;
    inputs.lastHeading = lastHeading;
    inputs.displayedPosition = displayedPosition;
    inputs.displayedHeading = displayedHeading;
    inputs.activePlannedRoute = activePlannedRoute;
    inputs.recordingStatistics = std::move(recording);
    return inputs;
}

// The body runs in a fixed order: the closing restyle() and rebuild() use the menu entries, the
// quick actions and the tracing panel without null checks, so all of them must exist by then. The
// offline map and the position stream are not started here but after the first show.
FullScreenNavigationMapScreen::FullScreenNavigationMapScreen(CruisesData cruise, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_appBar(new AppBar(this))
    , m_scrim(new NavigationBarScrim(this))
    , m_menuButton(new QToolButton())
    , m_menu(new QMenu(m_menuButton))
    , m_map(new SlippyMapWidget(this))
    , m_panel(new NavigationDataPanel({}, this))
    , m_columnHost(new QWidget(this))
    , m_buttonColumn(new QVBoxLayout(m_columnHost))
    , m_recenter(new QToolButton())
    , m_slots(std::make_unique<MapLayerSlots>(m_map, kNavigationMapSlotCount))
{
    setObjectName(QStringLiteral("fullScreenNavigationMapScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#fullScreenNavigationMapScreen { background: black; }"));
    m_animationElapsed.start();

    // The map under everything; the app bar, its shade, the panel and the buttons lie over it.
    m_map->setObjectName(QStringLiteral("navigationMap"));
    m_map->lower();
    m_scrim->raise();
    m_appBar->raise();
    m_appBar->setBackground(QColor(Qt::transparent));
    m_appBar->setBackVisible(true);
    m_appBar->setTitle(AppState::instance().texts.navigationMap);

    m_menuButton->setObjectName(QStringLiteral("navigationMapMenuButton"));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setFixedSize(48, 48);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setMenu(m_menu);
    keepMenuInsideWindow(m_menu);
    m_menu->setObjectName(QStringLiteral("navigationMapMenu"));
    // The entries are made without text. restyle() fills in the texts, so a change of language
    // reaches them without a new menu.
    m_courseUpAction = m_menu->addAction(QString());
    m_courseUpAction->setCheckable(true);
    // The handler recognises an entry by this data and not by its text, which changes with the
    // language.
    m_courseUpAction->setData(kNavCourseUpValue);
    m_menu->addSeparator();
    auto *modes = new QActionGroup(m_menu);
    modes->setExclusive(true);
    for (std::size_t i = 0; i < kNavNightModes.size(); ++i) {
        QAction *action = m_menu->addAction(QString());
        action->setCheckable(true);
        action->setData(mapNightModeName(kNavNightModes.at(i)));
        modes->addAction(action);
        // Entry i belongs to mode i of kNavNightModes; rebuild() sets the check marks by that
        // index.
        m_nightActions.at(i) = action;
    }
    connect(m_menu, &QMenu::triggered, this, [this](QAction *action) {
        _onMapMenuSelected(action->data().toString());
    });
    m_offlineChip = new OfflineChip({});
    m_offlineChip->setFocusPolicy(Qt::NoFocus);
    m_offlineChip->setCursor(Qt::ArrowCursor);

    m_panel->setObjectName(QStringLiteral("navigationDataPanel"));

    m_columnHost->setObjectName(QStringLiteral("navigationButtonColumn"));
    m_buttonColumn->setContentsMargins(0, 0, 0, 0);
    m_buttonColumn->setSpacing(kNavColumnGap);
    m_recenter->setObjectName(QStringLiteral("navigationRecenterButton"));
    m_recenter->setFixedSize(kNavRoundButtonSize, kNavRoundButtonSize);
    m_recenter->setIconSize(QSize(kNavRecenterIconSize, kNavRecenterIconSize));
    m_recenter->setFocusPolicy(Qt::StrongFocus);
    m_recenter->setCursor(Qt::PointingHandCursor);
    // The radius is half the side, 74 / 2 = 37, which makes the square button a circle. The
    // background grows darker from rest to hover to pressed.
    m_recenter->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px;"
                                             " background: rgba(0, 0, 0, 153); }"
                                             "QToolButton:hover { background: rgba(0, 0, 0, 190); }"
                                             "QToolButton:pressed { background: rgba(0, 0, 0, 220); }")
                                  .arg(kNavRoundButtonSize / 2));
    // Added first, so it stands at the top of the column with the quick actions below it.
    // rebuild() hides it while the map follows the boat, and the column's height changes with it.
    m_buttonColumn->addWidget(m_recenter);
    connect(m_recenter, &QToolButton::clicked, this, [this] {
        startDetached(_recenterOnPosition());
    });
    buildQuickActions();

    // Alarm-zone tracing: the layer that takes the pointer over the map, and the panel with its buttons.
    QPointer<FullScreenNavigationMapScreen> self(this);
    m_traceLayer = new NavigationZoneTraceLayer(
        this,
        [self](QPointF point) {
            if (self) {
                self->_onTraceStart(point);
            }
        },
        [self](QPointF point) {
            if (self) {
                self->_onTraceMove(point);
            }
        },
        [self] {
            if (self) {
                self->_onTraceEnd();
            }
        });
    m_traceLayer->hide();
    buildTracePanel();

    // The map: the own layers of slots 4, 5, 8, 17 and 18; the charts come with the first frame's offline map.
    m_anchorOverlay = new AnchorWatchMapOverlay(this);
    setSlotLayers(NavigationMapLayerSlot::anchorWatch, m_anchorOverlay->layers());
    // This layer and the ones after it are put into their slots once, still empty, and kept. Later
    // passes replace only their polylines and markers, so the slots need not be filled again.
    m_routeLineLayer = new PolylineLayer();
    setSlotLayers(NavigationMapLayerSlot::activePlannedRoute, {m_routeLineLayer});
    m_trackLayer = new PolylineLayer();
    m_courseLineLayer = new PolylineLayer();
    m_boatLayer = new MarkerLayer();
    m_eventLayer = new MarkerLayer();
    m_radioLayer = new MarkerLayer();
    m_mobLayer = new MarkerLayer();
    setSlotLayers(NavigationMapLayerSlot::eventMarkers, {m_eventLayer});
    setSlotLayers(NavigationMapLayerSlot::radioMarkers, {m_radioLayer});
    setSlotLayers(NavigationMapLayerSlot::mobMarkers, {m_mobLayer});
    setSlotLayers(NavigationMapLayerSlot::recordedTrack, {m_trackLayer});
    setSlotLayers(NavigationMapLayerSlot::courseLine, {m_courseLineLayer});
    setSlotLayers(NavigationMapLayerSlot::ownBoat, {m_boatLayer});
    // Without any known place the map waits at 0, 0 for the first fix.
    const GeoPosition centre = _boatPlace().value_or(GeoPosition{});
    // The map starts with north up even when course-up is stored. While the map follows the boat,
    // _onPosition() asks for the rotation as soon as a heading is known.
    m_map->setInitialCamera({navLatLng(centre), kInitialZoom, 0.0});
    connect(m_map, &SlippyMapWidget::cameraChanged, this, &FullScreenNavigationMapScreen::_onCameraChanged);
    connect(m_map, &SlippyMapWidget::tapped, this, [this](const LatLng &position, const QPointF &) {
        // In weather mode a tap asks for the weather there; otherwise a tap on the map does nothing.
        const auto &fetch = navigationMapJoins().weatherFetch;
        if (m_state.weatherTapMode && fetch && !m_tornDown) {
            startDetached(fetch(QPointer<FullScreenNavigationMapScreen>(this),
                                GeoPosition{position.latitude, position.longitude}));
        }
    });

    // Each camera change starts this timer anew, so during a long pan the AIS manager is told of
    // the view only once the camera has rested for kAisViewDelay.
    m_aisViewTimer.setSingleShot(true);
    m_aisViewTimer.setInterval(kAisViewDelay);
    connect(&m_aisViewTimer, &QTimer::timeout, this, [] {
        startDetached(AisManager::instance().onViewChanged());
    });
    // startBoatAnimation() starts the timer and advanceBoatAnimation() stops it at the end of a
    // glide, so it does not run while the boat rests.
    m_boatTimer.setInterval(kNavFrameMs);
    connect(&m_boatTimer, &QTimer::timeout, this, &FullScreenNavigationMapScreen::advanceBoatAnimation);

    // Set-up.
    RouteShareService::instance().restore(m_cruise.id);
    m_keepAwake.emplace();
    SettingsStore &settings = AppState::instance().preferences();
    // Without stored values the map has north up and normal colours. Both are read before the
    // closing rebuild(), which sets the menu's check marks and the chart filter from them.
    m_state.courseUp = settings.getBool(kNavCourseUpKey).value_or(false);
    m_state.nightMode = mapNightModeFromName(settings.getString(kNavNightModeKey).value_or(QString()));
    // Captures the bare `this`. The connections that use it are collected in m_serviceListeners,
    // so that _tearDown() can cut them before the rest of the screen goes; the services live on
    // after it.
    auto rebuildOnChange = [this] {
        rebuild();
    };
    // A running watch publishes a new state with every fix: only its layers and its entry's highlight follow.
    m_serviceListeners << connect(
        &AnchorWatchService::instance().state(), &ValueNotifierSignals::changed, this, [this] {
            rebuildAnchorLayers();
            buildEntries();
            rebuildAppBar();
        });
    // The AIS entry follows the receiver's connection, not every report.
    m_serviceListeners << connect(&AisManager::instance().state(), &ValueNotifierSignals::changed, this, [this] {
        // m_aisShownConnected is what buildEntries() last drew. Comparing with it leaves out the
        // reports that do not change the connection, which would otherwise build the entries anew
        // each time.
        if (m_state.aisOn && AisManager::instance().state().value().connected != m_aisShownConnected) {
            buildEntries();
            rebuildAppBar();
        }
    });
    m_serviceListeners << connect(
        &EngineHoursService::instance().notifier(), &ValueNotifierSignals::changed, this, rebuildOnChange);
    m_serviceListeners << connect(
        &RouteRecorder::instance().pointCount(), &ValueNotifierSignals::changed, this, rebuildOnChange);
    if (const auto &createWind = mapWeatherJoins().createWindController) {
        // The controller holds the map and a callback into this screen, so it must not outlive
        // them; _tearDown() resets it. When no creator has joined, m_windField stays empty, and
        // its uses check for that.
        m_windField = createWind(m_map, rebuildOnChange);
    }

    // The order matters. restyle() sets the icons and texts and clears the app bar's remembered
    // row; rebuild() then fits that row and places the overlays by sizes that already count the
    // texts.
    rebuildChartLayers();
    restyle();
    rebuild();
}

// The tear-down comes first, while the members it uses still exist. The two widgets are deleted by
// hand only when they have no parent, because otherwise Qt deletes them together with it.
FullScreenNavigationMapScreen::~FullScreenNavigationMapScreen()
{
    _tearDown();
    // The chip and the menu button live in the app bar only while they are shown there.
    if (m_offlineChip != nullptr && m_offlineChip->parent() == nullptr) {
        delete m_offlineChip;
    }
    if (m_menuButton != nullptr && m_menuButton->parent() == nullptr) {
        delete m_menuButton;
    }
}

// Built once and left hidden, without texts: retranslateTracePanel() fills those in, and rebuild()
// shows the panel and enables its buttons as the trace proceeds.
void FullScreenNavigationMapScreen::buildTracePanel()
{
    m_tracePanel = new QWidget(this);
    m_tracePanel->setObjectName(QStringLiteral("navigationZoneTracePanel"));
    m_tracePanel->setAttribute(Qt::WA_StyledBackground);
    m_tracePanel->setStyleSheet(
        QStringLiteral("#navigationZoneTracePanel { background: rgba(0, 0, 0, 179); border: 1.5px solid %1;"
                       " border-radius: 12px; }"
                       "#navigationZoneTracePanel QLabel { color: white; background: transparent; border: none; }"
                       "#navigationZoneTracePanel QPushButton { color: white; background: rgba(255, 255, 255, 30);"
                       " border: none; border-radius: 8px; padding: 8px 14px; }"
                       "#navigationZoneTracePanel QPushButton:hover { background: rgba(255, 255, 255, 55); }"
                       "#navigationZoneTracePanel QPushButton:focus { outline: none; border: 2px solid white; }"
                       "#navigationZoneTracePanel QPushButton:disabled { color: rgba(255, 255, 255, 100);"
                       " background: rgba(255, 255, 255, 15); }"
                       "#navigationZoneTraceSave { background: %2; }"
                       "#navigationZoneTraceSave:hover { background: %3; }"
                       "#navigationZoneTraceSave:disabled { background: rgba(255, 255, 255, 15); }")
            .arg(swatches::red().shade(400).name(),
                 swatches::red().shade(700).name(),
                 swatches::red().shade(800).name()));
    auto *column = new QVBoxLayout(m_tracePanel);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);
    auto *hintRow = new QHBoxLayout();
    hintRow->setSpacing(10);
    m_traceIcon = new QLabel(m_tracePanel);
    m_traceIcon->setPixmap(mdiPixmap(u"vectorPolygon", QColor(Qt::white), 22));
    m_traceHint = new QLabel(m_tracePanel);
    m_traceHint->setWordWrap(true);
    hintRow->addWidget(m_traceIcon, 0, Qt::AlignTop);
    hintRow->addWidget(m_traceHint, 1);
    column->addLayout(hintRow);
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    m_traceRedraw = new QPushButton(m_tracePanel);
    m_traceRedraw->setObjectName(QStringLiteral("navigationZoneTraceRedraw"));
    m_traceCancel = new QPushButton(m_tracePanel);
    m_traceCancel->setObjectName(QStringLiteral("navigationZoneTraceCancel"));
    m_traceSave = new QPushButton(m_tracePanel);
    m_traceSave->setObjectName(QStringLiteral("navigationZoneTraceSave"));
    for (QPushButton *button : {m_traceRedraw, m_traceCancel, m_traceSave}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::StrongFocus);
    }
    buttons->addWidget(m_traceRedraw);
    buttons->addStretch(1);
    buttons->addWidget(m_traceCancel);
    buttons->addWidget(m_traceSave);
    column->addLayout(buttons);
    m_tracePanel->hide();
    // Drops the traced line but leaves zoneTracing on, so the layer keeps taking the pointer and a
    // new line can be drawn at once.
    connect(m_traceRedraw, &QPushButton::clicked, this, [this] {
        m_state.zoneTracePoints.clear();
        m_state.zoneTraceFinished = false;
        m_state.lastTracePoint.reset();
        rebuild();
    });
    // Clears the same fields as redraw and also ends the tracing, so rebuild() hides both the
    // layer and the panel. No zone is saved.
    connect(m_traceCancel, &QPushButton::clicked, this, [this] {
        m_state.zoneTracePoints.clear();
        m_state.zoneTraceFinished = false;
        m_state.lastTracePoint.reset();
        m_state.zoneTracing = false;
        rebuild();
    });
    connect(m_traceSave, &QPushButton::clicked, this, [this] {
        startDetached(_saveZone());
    });
}

// Called by restyle(), so texts and icons follow a change of language or colours. The longer hint
// of another language changes the panel's height, which placeOverlays() measures anew.
void FullScreenNavigationMapScreen::retranslateTracePanel()
{
    const AppTexts &texts = AppState::instance().texts;
    m_traceHint->setText(texts.traceZoneFingerMap);
    m_traceRedraw->setText(texts.redraw);
    m_traceRedraw->setIcon(materialIcon(u"refresh", QColor(Qt::white), 18));
    m_traceCancel->setText(texts.cancel);
    m_traceSave->setText(texts.saveZone);
    m_traceSave->setIcon(materialIcon(u"check", QColor(Qt::white), 18));
}

// Gives back what the screen has running outside itself. The work is done once; a further call
// returns at the first check, so it may be called before the destructor as well as from it.
void FullScreenNavigationMapScreen::_tearDown()
{
    if (m_tornDown) {
        return;
    }
    // Set before anything is stopped, so that a callback or a coroutine that resumes during the
    // steps below already finds the screen closed.
    m_tornDown = true;
    m_boatTimer.stop();
    m_positionSubscription.cancel();
    for (const QMetaObject::Connection &connection : std::as_const(m_serviceListeners)) {
        disconnect(connection);
    }
    m_serviceListeners.clear();
    m_aisViewTimer.stop();
    // The card calls into the wind field: it goes first.
    delete m_windCard;
    m_windCard = nullptr;
    m_windField.reset();
    // aisOn turns true only after the manager's start has finished. When the screen closes during
    // that start, this branch is skipped, and _toggleAis() stops the manager itself once it
    // resumes.
    if (m_state.aisOn) {
        disconnect(&AisManager::instance().state(), nullptr, this, nullptr);
        startDetached(AisManager::instance().stop());
    }
    if (m_state.weatherTapMode || !m_state.tappedWeatherPoints.isEmpty()) {
        SnackBar::hideCurrent(this);
    }
    // The offline map is held by TileLayers and not by the screen, so it does not go away with the
    // screen's layers and is switched off here.
    TileLayers::clearMBTiles();
    // The screen's own wish to keep the display awake; the application's and the anchor watch's stay.
    m_keepAwake.reset();
}

QList<MapLayer *> FullScreenNavigationMapScreen::slotLayers(NavigationMapLayerSlot slot) const
{
    // The slots are numbered from 1 and the list behind them from 0, so slot 1 is index 0.
    // setSlotLayers() and the direct calls to m_slots convert the same way.
    return m_slots->layers(std::size_t(int(slot) - 1));
}

void FullScreenNavigationMapScreen::setSlotLayers(NavigationMapLayerSlot slot, const QList<MapLayer *> &layers)
{
    m_slots->setLayers(std::size_t(int(slot) - 1), layers);
}

void FullScreenNavigationMapScreen::rebuildChartLayers()
{
    // Slot 1: the raster charts, each through the night mode's filter; slot 2: the vector offline map.
    m_slots->rebuildChartLayers(std::size_t(int(NavigationMapLayerSlot::baseLayers) - 1),
                                std::size_t(int(NavigationMapLayerSlot::vectorOfflineMap) - 1));
    // The chart layers may have just been made, so the night mode's filter is set on them again.
    applyNightMode();
}

// Normal mode leaves the filter empty, and setting the empty filter takes an earlier one off
// again. Only the raster charts of slot 1 are changed; layers of another type in that slot are
// passed over by the cast.
void FullScreenNavigationMapScreen::applyNightMode()
{
    std::optional<MapColorMatrix> filter;
    if (m_state.nightMode == MapNightMode::dark) {
        filter = kMapDarkColorMatrix;
    } else if (m_state.nightMode == MapNightMode::night) {
        filter = kMapNightColorMatrix;
    }
    for (MapLayer *layer : slotLayers(NavigationMapLayerSlot::baseLayers)) {
        if (auto *raster = qobject_cast<RasterTileLayer *>(layer)) {
            // rebuild() comes here each time, mostly without a change of mode. The comparison
            // keeps the raster layers untouched in those cases.
            if (raster->options().colorMatrix != filter) {
                raster->setColorMatrix(filter);
            }
        }
    }
    m_map->setBackgroundColor(m_state.nightMode == MapNightMode::normal ? QColor(Qt::transparent) : QColor(Qt::black));
}

// The full pass, to be called after a change to m_state. It sets everything from the state, so it
// can be repeated without harm. buildEntries() must run before rebuildAppBar(), which reads the
// entries, and placeOverlays() comes last, because the steps before it create widgets and change
// their sizes.
void FullScreenNavigationMapScreen::rebuild()
{
    ++m_rebuildCount;
    m_courseUpAction->setChecked(m_state.courseUp);
    for (std::size_t i = 0; i < kNavNightModes.size(); ++i) {
        m_nightActions.at(i)->setChecked(kNavNightModes.at(i) == m_state.nightMode);
    }
    applyNightMode();
    m_recenter->setVisible(!m_state.followPosition);
    rebuildDataPanel();
    buildEntries();
    rebuildAppBar();

    // The tide summary while tides are shown (when a tide source has joined).
    if (m_state.tidesShown && m_tidePanel == nullptr) {
        if (const auto &createTidePanel = mapWeatherJoins().createTidePanel) {
            // The panel opens its own sheet when tapped.
            m_tidePanel = createTidePanel(this);
            if (m_tidePanel != nullptr) {
                m_tidePanel->show();
            }
        }
    } else if (!m_state.tidesShown && m_tidePanel != nullptr) {
        // hide() takes the panel off the screen at once, while deleteLater() waits for the event
        // loop, so the panel is not destroyed under one of its own handlers. With the pointer
        // cleared, the next switch-on makes a new panel.
        m_tidePanel->hide();
        m_tidePanel->deleteLater();
        m_tidePanel = nullptr;
    }
    // The panel spins until the tide of the boat's place is there.
    if (auto *panel = qobject_cast<TidePanel *>(m_tidePanel); panel != nullptr && panel->tide() != m_state.tideData) {
        panel->setTide(m_state.tideData);
    }

    rebuildWindCard();

    // Alarm-zone tracing.
    m_traceLayer->setVisible(m_state.zoneTracing);
    m_tracePanel->setVisible(m_state.zoneTracing);
    // There is something to redraw from the first point on, but saving waits until _onTraceEnd()
    // has accepted the line, which takes at least three points.
    m_traceRedraw->setEnabled(!m_state.zoneTracePoints.isEmpty());
    m_traceSave->setEnabled(m_state.zoneTraceFinished);

    // The quick actions: busy while their work runs, the engine's state, the texts of the language.
    const AppTexts &texts = AppState::instance().texts;
    m_mobButton->setLabel(texts.mob);
    m_eventButton->setLabel(texts.event);
    m_radioButton->setLabel(texts.radio);
    m_mobButton->setBusy(m_state.mobBusy);
    m_eventButton->setBusy(m_state.eventBusy);
    m_radioButton->setBusy(m_state.radioBusy);
    m_engineButton->setBusy(m_state.engineBusy);
    m_engineButton->setRunning(EngineHoursService::instance().serviceStateValue().running);

    rebuildOwnLayers();
    placeOverlays();
}

// The pass for a new fix. It renews what depends on the boat's position, speed and heading and
// leaves out the app bar, the logbook markers and the anchor layers, which a fix does not change
// by itself.
void FullScreenNavigationMapScreen::rebuildAfterFix()
{
    rebuildDataPanel();
    rebuildWindCard();
    rebuildActiveRouteLines();
    rebuildRouteEndMarkers();
    rebuildOwnBoatLayers();
    // The panel's rows may have changed, and with them its height.
    placeOverlays();
}

// Runs for every frame of a glide, so it does as little as it can. The panel and the route lines
// are renewed only when the position they are computed from differs from the one last used; the
// boat and its course line move each time.
void FullScreenNavigationMapScreen::rebuildGlideStep()
{
    if (navigationOwnPosition(m_state.navigationDataInputs(std::nullopt)) != m_routeFiguresBoat) {
        rebuildDataPanel();
        rebuildActiveRouteLines();
        rebuildRouteEndMarkers();
    }
    rebuildOwnBoatLayers();
}

void FullScreenNavigationMapScreen::rebuildDataPanel()
{
    const NavigationDataInputs inputs = m_state.navigationDataInputs(recordingStatistics(m_cruise.id));
    // Remembered from the same inputs the panel gets, so that rebuildGlideStep() can tell whether
    // the figures on show still fit the boat's place.
    m_routeFiguresBoat = navigationOwnPosition(inputs);
    m_panel->setInputs(inputs);
}

// Makes the card when the field is switched on, renews its fields while it stays on and removes it
// when the field goes off. It does not place the card: the callers run placeOverlays() afterwards.
void FullScreenNavigationMapScreen::rebuildWindCard()
{
    // The hour card of the wind field while the field is on.
    if (m_windField && m_windField->enabled()) {
        HourlyWeatherCardFields fields = hourlyWeatherCardFields(*m_windField, _windReferencePosition());
        if (m_windCard == nullptr) {
            m_windCard = new HourlyWeatherCard(std::move(fields), this);
            // A child made after its parent is already on the screen stays hidden until it is
            // shown explicitly.
            m_windCard->show();
        } else {
            m_windCard->setFields(std::move(fields));
        }
    } else if (m_windCard != nullptr) {
        m_windCard->hide();
        m_windCard->deleteLater();
        m_windCard = nullptr;
    }
}

// The buttons join the column below the recenter button in the order of the list. Their handlers
// look up m_logbook only when clicked, so they also work after setLogbookStoreForTests() has
// replaced it. rebuild() sets the labels and busy states later.
void FullScreenNavigationMapScreen::buildQuickActions()
{
    const AppTexts &texts = AppState::instance().texts;
    m_logbook = new NavigationLogbookActions(this, NavigationLogbookStore::standard(), this);
    m_mobButton = new QuickActionButton(QStringLiteral("lifebuoy"), texts.mob, swatches::red().shade(700));
    m_mobButton->setObjectName(QStringLiteral("navigationMobButton"));
    m_eventButton = new QuickActionButton(QStringLiteral("starFourPoints"), texts.event, navigationBlueGrey700());
    m_eventButton->setObjectName(QStringLiteral("navigationEventButton"));
    m_radioButton = new QuickActionButton(QStringLiteral("radioHandheld"), texts.radio, navigationTeal700());
    m_radioButton->setObjectName(QStringLiteral("navigationRadioButton"));
    m_engineButton = new EngineQuickActionButton();
    m_engineButton->setObjectName(QStringLiteral("navigationEngineButton"));
    for (QAbstractButton *button :
         std::initializer_list<QAbstractButton *>{m_mobButton, m_eventButton, m_radioButton, m_engineButton}) {
        m_buttonColumn->addWidget(button);
    }
    connect(m_mobButton, &QAbstractButton::clicked, this, [this] {
        startDetached(m_logbook->_onMobPressed());
    });
    connect(m_eventButton, &QAbstractButton::clicked, this, [this] {
        startDetached(m_logbook->_onOtherEventPressed());
    });
    connect(m_radioButton, &QAbstractButton::clicked, this, [this] {
        startDetached(m_logbook->_onRadioMessagePressed());
    });
    connect(m_engineButton, &QAbstractButton::clicked, this, [this] {
        startDetached(m_logbook->_onEngineTogglePressed());
    });
}

// Markers already on the map keep handlers of the deleted actions. Those hold a QPointer, which is
// null from then on, so their drags do nothing until rebuildLogbookMarkers() makes new handlers.
void FullScreenNavigationMapScreen::setLogbookStoreForTests(NavigationLogbookStore store)
{
    delete m_logbook;
    m_logbook = new NavigationLogbookActions(this, std::move(store), this);
}

void FullScreenNavigationMapScreen::logbookHint(const QString &text)
{
    SnackBar::hideCurrent(this);
    SnackBar::show(this, text, std::chrono::seconds(3));
}

void FullScreenNavigationMapScreen::rebuildLogbookMarkers()
{
    // Slots 12 to 14: today's events, radio messages and man-overboard events, each movable to its true place.
    if (!m_eventLayer || !m_radioLayer || !m_mobLayer) {
        return;
    }
    // The marker lists are replaced as a whole, even while one of the markers is being dragged.
    // The ids and the position of the drag are therefore passed along with each rebuild.
    const LogbookMarkerDrag drag{m_state.draggedEventId, m_state.draggedRadioId, m_state.dragPosition};
    const QPointer<NavigationLogbookActions> actions(m_logbook);
    // The handlers are called long after this method has returned, so they copy the id and reach
    // the actions through a QPointer instead of holding references to the loop's event.
    const auto eventHandlers = [actions](const QString &id) {
        LogbookMarkerDragHandlers handlers;
        handlers.start = [actions, id] {
            if (actions) {
                actions->onEventDragStart(id);
            }
        };
        handlers.move = [actions, id](QPointF globalPoint) {
            if (actions) {
                actions->onEventDragMove(id, globalPoint);
            }
        };
        handlers.drop = [actions, id] {
            if (actions) {
                startDetached(actions->_onEventDragEnd(id));
            }
        };
        handlers.cancel = [actions] {
            if (actions) {
                actions->onDragCancel();
            }
        };
        return handlers;
    };
    const auto radioHandlers = [actions](const QString &id) {
        LogbookMarkerDragHandlers handlers;
        handlers.start = [actions, id] {
            if (actions) {
                actions->onRadioDragStart(id);
            }
        };
        handlers.move = [actions, id](QPointF globalPoint) {
            if (actions) {
                actions->onRadioDragMove(id, globalPoint);
            }
        };
        handlers.drop = [actions, id] {
            if (actions) {
                startDetached(actions->_onRadioDragEnd(id));
            }
        };
        handlers.cancel = [actions] {
            if (actions) {
                actions->onDragCancel();
            }
        };
        return handlers;
    };

    QList<MapMarker> events;
    events.reserve(m_state.todayEvents.size());
    for (const LogbookSpecialEvent &event : std::as_const(m_state.todayEvents)) {
        events.append(eventMarker(event, drag, eventHandlers(event.id)));
    }
    m_eventLayer->setMarkers(std::move(events));

    QList<MapMarker> radios;
    radios.reserve(m_state.todayRadioMessages.size());
    for (const RadioMessage &message : std::as_const(m_state.todayRadioMessages)) {
        radios.append(radioMarker(message, drag, radioHandlers(message.id)));
    }
    m_radioLayer->setMarkers(std::move(radios));

    QList<MapMarker> mobs;
    mobs.reserve(m_state.todayMobEvents.size());
    for (const LogbookSpecialEvent &event : std::as_const(m_state.todayMobEvents)) {
        // Man-overboard events are special events like those of the first list, so they use the
        // same drag handlers; only the marker differs.
        mobs.append(mobMarker(event, drag, eventHandlers(event.id)));
    }
    m_mobLayer->setMarkers(std::move(mobs));
}

void FullScreenNavigationMapScreen::setTappedWeatherPointsForTests(QList<GeoPosition> points)
{
    m_state.tappedWeatherPoints.clear();
    for (const GeoPosition &point : std::as_const(points)) {
        m_state.tappedWeatherPoints.append(TappedWeatherPoint{point, std::nullopt});
    }
    rebuild();
}

// Builds the list anew from the state and the joined features. An optional entry gets its callback
// only when its feature is there, and its visibility follows from that. The callbacks can outlive
// this call, so they hold a QPointer to the screen and look up the joins again when pressed.
void FullScreenNavigationMapScreen::buildEntries()
{
    const AppTexts &texts = AppState::instance().texts;
    const NavigationMapJoins &joins = navigationMapJoins();
    const QColor amber = swatches::amber().primary;
    QPointer<FullScreenNavigationMapScreen> self(this);
    // An entry whose feature has not joined the map is left out, not shown disabled.
    QList<AppBarAction> entries;
    entries.reserve(10);

    entries << mapLayerMenuEntry(this, m_cruise, [self] {
        if (self) {
            self->rebuildChartLayers();
            self->rebuild();
        }
    });

    AppBarAction seamarks{QStringLiteral("mdi:lighthouse"), texts.seamarksAndSignals, std::nullopt, {}};
    if (joins.createSeamarkCatalogScreen) {
        seamarks.onPressed = [self] {
            if (self) {
                startDetached(navPushJoined(self.data(), navigationMapJoins().createSeamarkCatalogScreen()));
            }
        };
    }
    seamarks.visible = bool(seamarks.onPressed);
    entries << seamarks;

    AppBarAction plannedRoute{QStringLiteral("mdi:mapMarkerPath"), texts.showHidePlannedRoute, std::nullopt, {}};
    // Amber while a planned route shows: the active one, or a switched-on one that draws a line.
    if (m_state.activePlannedRoute || !visiblePlannedRoutes().isEmpty()) {
        plannedRoute.color = amber;
    }
    if (joins.plannedRouteLoad) {
        plannedRoute.onPressed = [self] {
            if (self) {
                startDetached(navigationMapJoins().plannedRouteLoad(self));
            }
        };
    }
    plannedRoute.visible = bool(plannedRoute.onPressed);
    entries << plannedRoute;

    AppBarAction windField{QStringLiteral("mdi:windsock"), texts.showHideWindField, std::nullopt, {}};
    if (m_windField) {
        if (m_windField->enabled()) {
            windField.color = amber;
        }
        windField.onPressed = [self] {
            if (self && self->m_windField) {
                self->m_windField->toggle();
                self->rebuild();
            }
        };
    }
    windField.visible = bool(windField.onPressed);
    entries << windField;

    AppBarAction browser{QStringLiteral("mdi:earth"), texts.windWeatherInBrowser, std::nullopt, {}};
    if (mapWeatherJoins().openWindMapInBrowser) {
        browser.onPressed = [self] {
            if (self) {
                startDetached(self->openWindMapInBrowser());
            }
        };
    }
    browser.visible = bool(browser.onPressed);
    entries << browser;

    AppBarAction weather{QStringLiteral("mdi:weatherPartlyCloudy"), texts.toggleWeather, std::nullopt, [self] {
                             if (self) {
                                 startDetached(self->_toggleWeather());
                             }
                         }};
    // Amber while the next tap asks for weather. Green when that mode is off but points from
    // earlier taps are still kept.
    if (m_state.weatherTapMode) {
        weather.color = amber;
    } else if (!m_state.tappedWeatherPoints.isEmpty()) {
        weather.color = swatches::green().primary;
    }
    weather.visible = bool(mapWeatherJoins().weatherSourceChosen) && bool(navigationMapJoins().weatherFetch);
    entries << weather;

    AppBarAction tides{QStringLiteral("mdi:waves"), texts.showHideTides, std::nullopt, [self] {
                           if (self) {
                               startDetached(self->_toggleTides());
                           }
                       }};
    if (m_state.tidesShown) {
        tides.color = amber;
    }
    // The switch waits for the tide panel that shows what it switches on.
    tides.visible = bool(mapWeatherJoins().tideSourceChosen) && bool(mapWeatherJoins().createTidePanel);
    entries << tides;

    AppBarAction ais{QStringLiteral("radar"), texts.aisVesselTraffic, std::nullopt, [self] {
                         if (self) {
                             startDetached(self->_toggleAis());
                         }
                     }};
    m_aisShownConnected = AisManager::instance().state().value().connected;
    if (m_state.aisOn && !m_aisShownConnected) {
        // The receiver is gone: what the map still shows is no longer live.
        ais.label = texts.aisVesselTrafficStale;
        ais.color = swatches::red().shade(300);
    } else if (m_state.aisOn) {
        ais.color = amber;
    }
    entries << ais;

    AppBarAction anchor{QStringLiteral("mdi:anchor"), texts.anchorWatch, std::nullopt, [self] {
                            if (self) {
                                startDetached(self->_onAnchorWatchPressed());
                            }
                        }};
    if (AnchorWatchService::instance().state().value().active) {
        anchor.color = swatches::amber().shade(800);
    }
    entries << anchor;

    entries << AppBarAction{QStringLiteral("help_outline"), texts.help, std::nullopt, [self] {
                                startDetached(openHelpTopic(HelpTopic::navigation, self.data()));
                            }};
    m_entries = std::move(entries);
}

void FullScreenNavigationMapScreen::rebuildAppBar()
{
    // Fitted anew only when something the row shows changed: the window's width, offline, or an entry.
    const bool offline = AppState::instance().offlineMode;
    // The row's key: window width and offline flag, then label, visibility, colour and the
    // presence of a callback for each entry. A window 800 wide and online, with one visible,
    // uncoloured entry labelled L, gives "800|0|L:1::1". Whatever else is to change the row must
    // go into this key, or the old row stays.
    QString fitted = QStringLiteral("%1|%2").arg(window()->width()).arg(offline ? 1 : 0);
    for (const AppBarAction &entry : std::as_const(m_entries)) {
        fitted += QStringLiteral("|%1:%2:%3:%4")
                      .arg(entry.label)
                      .arg(entry.visible ? 1 : 0)
                      .arg(entry.color ? entry.color->name(QColor::HexArgb) : QString())
                      .arg(entry.onPressed ? 1 : 0);
    }
    if (fitted == m_fittedBar) {
        return;
    }
    m_fittedBar = fitted;
    // The chip and the menu button are kept; the app bar deletes the widgets it drops.
    m_offlineChip->setParent(nullptr);
    m_menuButton->setParent(nullptr);
    FitAppBarOptions options;
    options.reservedWidth = offline ? kNavBarReserveOffline : kNavBarReserve;
    QList<QWidget *> widgets = fitAppBarActions(m_entries, this, {m_menuButton}, options);
    if (offline) {
        widgets.prepend(m_offlineChip);
    }
    m_appBar->setActions(widgets);
}

void FullScreenNavigationMapScreen::rebuildOwnLayers()
{
    // Slot 5: the running recording.
    if (m_trackLayer) {
        const QList<GeoPosition> track = recordedTrack(m_cruise.id);
        QList<MapPolyline> lines;
        // A single point makes no line. The layer is set in that case too, with an empty list,
        // which takes away the track of a recording that has ended.
        if (track.size() >= 2) {
            MapPolyline line;
            line.points.reserve(track.size());
            for (const GeoPosition &point : track) {
                line.points.append(navLatLng(point));
            }
            QColor grey = swatches::grey().shade(500);
            grey.setAlphaF(kNavTrackOpacity);
            line.color = grey;
            line.width = kNavTrackWidth;
            lines.append(std::move(line));
        }
        m_trackLayer->setPolylines(std::move(lines));
    }

    rebuildActiveRouteLines();

    // Slot 3: the wind field while it is on and loaded.
    m_slots->setSingleLayer(std::size_t(int(NavigationMapLayerSlot::windParticles) - 1),
                            m_windField ? m_windField->layer() : nullptr);

    // Slot 15: the AIS vessels while AIS is on; the layer follows the AIS manager by itself.
    if (m_state.aisOn && !m_aisLayer) {
        QPointer<FullScreenNavigationMapScreen> self(this);
        m_aisLayer = new AisTargetLayer([self](const AisVessel &vessel) {
            if (self) {
                self->_openAisTargetDetails(vessel);
            }
        });
        setSlotLayers(NavigationMapLayerSlot::aisVessels, {m_aisLayer.data()});
    } else if (!m_state.aisOn && m_aisLayer) {
        // The pointer is cleared along with the slot, so that switching AIS on again takes the
        // branch above and makes a new layer.
        setSlotLayers(NavigationMapLayerSlot::aisVessels, {});
        m_aisLayer.clear();
    }

    rebuildAnchorLayers();
    rebuildLogbookMarkers();
    rebuildPlannedLayers();
    rebuildQueryLayers();
    rebuildOwnBoatLayers();
}

void FullScreenNavigationMapScreen::rebuildActiveRouteLines()
{
    // Slot 8: the active planned route.
    if (m_routeLineLayer) {
        const AppColors &colors = AppState::instance().colors;
        // Until the theme has a valid primary colour, a fixed one is used, so the route does not
        // depend on the theme being loaded.
        const QColor routeColor =
            colorVariantByIndex(colors.primary.isValid() ? colors.primary : QColor(0xFF1565C0), 0);
        m_routeLineLayer->setPolylines(activePlannedRouteLines(m_state.navigationDataInputs(std::nullopt), routeColor));
    }
}

// Both layers start from the same place, the gliding position or else the last fix, so the course
// line stays attached to the boat during a glide. Before the first fix both get empty lists.
// Without a projected end there is a boat but no line.
void FullScreenNavigationMapScreen::rebuildOwnBoatLayers()
{
    const std::optional<GeoPosition> boat = m_state.displayedPosition ? m_state.displayedPosition : m_state.lastFix;

    // Slot 17: the course line 5 km ahead.
    if (m_courseLineLayer) {
        QList<MapPolyline> lines;
        const std::optional<GeoPosition> end = cogProjectionEnd(m_state.navigationDataInputs(std::nullopt));
        if (boat && end) {
            MapPolyline line;
            line.points = {navLatLng(*boat), navLatLng(*end)};
            line.color = swatches::red().primary;
            line.width = kNavCourseLineWidth;
            lines.append(std::move(line));
        }
        m_courseLineLayer->setPolylines(std::move(lines));
    }

    // Slot 18: the own boat, pointing along its course relative to the map's north.
    if (m_boatLayer) {
        QList<MapMarker> markers;
        if (boat) {
            MapMarker marker;
            marker.key = QStringLiteral("ownBoat");
            marker.position = navLatLng(*boat);
            marker.size = QSizeF(kNavBoatMarkerSize, kNavBoatMarkerSize);
            // Takes the gliding heading, then the last known one, and points north when neither is
            // there.
            marker.rotation = m_state.displayedHeading.value_or(m_state.lastHeading.value_or(0.0));
            marker.ignoresTaps = true;
            const QColor red = swatches::red().primary;
            // Painting happens later, so the colour is captured by value. The glyph is centred in
            // the given size.
            marker.paint = [red](QPainter &painter, const QSizeF &size, qint64) {
                mapPaintGlyph(painter,
                              MapIconFont::material,
                              u"navigation",
                              red,
                              kNavBoatGlyphSize,
                              QPointF(size.width() / 2.0, size.height() / 2.0));
            };
            markers.append(std::move(marker));
        }
        m_boatLayer->setMarkers(std::move(markers));
    }
}

void FullScreenNavigationMapScreen::rebuildAnchorLayers()
{
    if (m_anchorOverlay == nullptr) {
        return;
    }
    const AnchorWatchState &watch = AnchorWatchService::instance().state().value();
    const AnchorZoneTrace trace{m_state.zoneTracing, m_state.zoneTraceFinished, m_state.zoneTracePoints};
    // rebuild() comes here for many reasons that have nothing to do with the anchor. The layers
    // are made anew only when the watch or one of the three trace fields differs from what was
    // last drawn; a new input to the drawing must be compared here as well.
    if (m_anchorDrawnWatch && *m_anchorDrawnWatch == watch && m_anchorDrawnTrace.zoneTracing == trace.zoneTracing
        && m_anchorDrawnTrace.zoneTraceFinished == trace.zoneTraceFinished
        && m_anchorDrawnTrace.zoneTracePoints == trace.zoneTracePoints) {
        return;
    }
    m_anchorDrawnWatch = watch;
    m_anchorDrawnTrace = trace;
    QPointer<FullScreenNavigationMapScreen> self(this);
    m_anchorOverlay->show(anchorWatchMapLayers(watch, trace, [self](QPointF globalPosition, bool final) {
        if (self) {
            startDetached(self->_moveAnchorTo(globalPosition, final));
        }
    }));
}

// Sets what depends on the language and the colours rather than on the map's state. The labels of
// the app bar entries and the quick actions are not set here but in buildEntries() and rebuild(),
// which has to follow for them to change.
void FullScreenNavigationMapScreen::restyle()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->restyle();
    m_appBar->setBackground(QColor(Qt::transparent));
    m_appBar->setTitle(texts.navigationMap);
    m_menuButton->setIcon(materialIcon(u"menu", QColor(Qt::white), kNavBarIconSize));
    m_menuButton->setIconSize(QSize(kNavBarIconSize, kNavBarIconSize));
    m_menuButton->setToolTip(texts.mapMenu);
    m_menuButton->setAccessibleName(texts.mapMenu);
    m_menuButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton::menu-indicator { image: none; width: 0; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 255, 255, 40); }"));
    m_courseUpAction->setText(texts.courseUpMapRotatesCourse);
    m_nightActions.at(0)->setText(texts.mapNormal);
    m_nightActions.at(1)->setText(texts.mapDarkInverted);
    m_nightActions.at(2)->setText(texts.mapNightDimmed);
    const AppColors &colors = AppState::instance().colors;
    // Black on white is used as long as the theme gives no valid colours. The selection and the
    // separator take the text colour at alpha 30 of 255, so they suit light and dark surfaces
    // alike.
    const QColor text = colors.text.isValid() ? colors.text : QColor(Qt::black);
    const QColor surface = colors.surface.isValid() ? colors.surface : QColor(Qt::white);
    // Items 48 high.
    m_menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border-radius: 8px; padding: 4px 0; }"
                                         "QMenu::item { color: %2; min-height: 32px; padding: 8px 24px 8px 12px; }"
                                         "QMenu::item:selected { background: %3; }"
                                         "QMenu::separator { height: 1px; background: %3; margin: 4px 0; }"
                                         "QMenu::indicator { width: 20px; height: 20px; padding-left: 8px; }")
                              .arg(surface.name(QColor::HexArgb),
                                   text.name(QColor::HexArgb),
                                   QColor(text.red(), text.green(), text.blue(), 30).name(QColor::HexArgb)));
    m_recenter->setIcon(materialIcon(u"my_location", QColor(Qt::white), kNavRecenterIconSize));
    // The button has no text of its own on the screen; the map menu's title names it for screen readers.
    m_recenter->setAccessibleName(texts.navigationMap);
    retranslateTracePanel();
    m_offlineChip->retranslate();
    // Labels and colours may have changed: the app bar's row is fitted anew.
    m_fittedBar.clear();
}

// No layout manages the direct children of the screen, so their places and their stacking are set
// here. It runs after a resize and at the end of rebuild() and rebuildAfterFix(); a widget created
// in between has no proper place until then.
void FullScreenNavigationMapScreen::placeOverlays()
{
    const int barHeight = m_appBar->sizeHint().height();
    m_map->setGeometry(rect());
    m_appBar->setGeometry(0, 0, width(), barHeight);
    m_scrim->setGeometry(0, 0, width(), barHeight + kNavScrimExtra);
    // Never negative: a screen 10 pixels wide would give 10 − 16 = −6 and gets 0 instead.
    const int panelWidth = std::max(0, width() - 2 * kNavPanelInset);
    m_panel->setGeometry(kNavPanelInset, barHeight + kNavPanelInset, panelWidth, m_panel->heightForWidth(panelWidth));
    m_columnHost->adjustSize();
    const QSize column = m_columnHost->sizeHint();
    // The column's lower end stands 100 pixels above the screen's, but its top does not go above
    // the bar's lower edge. With a bar of 56, a column of 400 starts at 300 on a screen 800 high;
    // on one 300 high, −200 becomes 56.
    m_columnHost->setGeometry(kNavColumnLeft,
                              std::max(barHeight, height() - kNavColumnBottom - column.height()),
                              column.width(),
                              column.height());
    m_columnHost->setVisible(!m_columnHost->layout()->isEmpty() && column.height() > 0);
    const int v = recordingStatistics(m_cruise.id) ? kNavRecordingExtra : 0;
    if (m_tidePanel != nullptr) {
        m_tidePanel->setGeometry(0, barHeight + kNavTidePanelTop + v, width(), m_tidePanel->sizeHint().height());
    }
    if (m_windCard != nullptr) {
        // Counted from the bar's lower edge. With a bar of 56, tides shown and a recording with
        // figures, the card starts at 56 + 212 + 26 = 294.
        const int top = barHeight + (m_state.tidesShown ? kNavWindCardTopWithTides : kNavWindCardTop) + v;
        const int cardWidth = std::max(0, width() - kNavWindCardLeft - kNavWindCardRight);
        m_windCard->setGeometry(kNavWindCardLeft, top, cardWidth, m_windCard->sizeHint().height());
    }
    m_traceLayer->setGeometry(rect());
    const int traceWidth = std::max(0, width() - kNavTracePanelLeft - kNavTracePanelRight);
    // The hint wraps, so the panel's height follows from its width. The lower edge is fixed, and a
    // longer hint lets the panel grow upwards.
    const int traceHeight = m_tracePanel->layout()->hasHeightForWidth()
                                ? m_tracePanel->layout()->totalHeightForWidth(traceWidth)
                                : m_tracePanel->sizeHint().height();
    m_tracePanel->setGeometry(
        kNavTracePanelLeft, height() - kNavTracePanelBottom - traceHeight, traceWidth, traceHeight);
    // Each raise() puts a widget above all those before it, so these calls run from the lowest to
    // the highest. The trace layer covers the map and the data panels, while the button column and
    // the tracing panel lie above it and stay usable during a trace.
    m_panel->raise();
    if (m_tidePanel != nullptr) {
        m_tidePanel->raise();
    }
    if (m_windCard != nullptr) {
        m_windCard->raise();
    }
    m_traceLayer->raise();
    m_columnHost->raise();
    m_tracePanel->raise();
    m_scrim->raise();
    m_appBar->raise();
}

// The hour card shows the wind at the boat when the loaded field covers the last fix. For a boat
// outside the field, or before any fix, the field's last centre is used instead; without a wind
// field there is no place.
std::optional<LatLng> FullScreenNavigationMapScreen::_windReferencePosition() const
{
    if (!m_windField) {
        return std::nullopt;
    }
    const std::shared_ptr<const WindField> field = m_windField->field();
    if (m_state.lastFix && field && field->contains(navLatLng(*m_state.lastFix))) {
        return navLatLng(*m_state.lastFix);
    }
    return m_windField->lastCenter();
}

void FullScreenNavigationMapScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

void FullScreenNavigationMapScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        rebuild();
    });
    // Show events come again whenever the screen is hidden and shown, but the start-up must run
    // once. With `this` as the timer's context, the call is dropped if the screen is destroyed
    // first.
    if (!m_firstFrameSeen) {
        m_firstFrameSeen = true;
        // After the first frame has been drawn.
        QTimer::singleShot(0, this, [this] {
            _afterFirstFrameStarted();
        });
    }
}

void FullScreenNavigationMapScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        restyle();
    }
}

void FullScreenNavigationMapScreen::_afterFirstFrameStarted()
{
    startDetached(_afterFirstFrame());
}

// The steps wait for each other: the offline charts, one fix, today's events, then the stream. A
// screen closed during any of the waits stops the sequence there, so no position stream is started
// for it.
QCoro::Task<> FullScreenNavigationMapScreen::_afterFirstFrame()
{
    QPointer<FullScreenNavigationMapScreen> self(this);
    // A copy that lives in the coroutine's own frame. The screen, and m_cruise with it, can be
    // destroyed while the offline map is still being opened.
    const QString cruiseId = m_cruise.id;
    co_await TileLayers::activateMBTiles(cruiseId);
    if (!self || m_tornDown) {
        // Closed while the offline map was being opened: the tear-down's switch-off came too early.
        TileLayers::clearMBTiles();
        co_return;
    }
    // The charts were first built in the constructor, before the offline map was active, so they
    // are built again now that it is.
    rebuildChartLayers();
    rebuild();
    co_await _refresh();
    if (!self || m_tornDown) {
        co_return;
    }
    co_await _loadTodayEvents();
    if (!self || m_tornDown) {
        co_return;
    }
    _startPositionStream();
    startDetached(tidePrefetchRoutes());
}

QDateTime FullScreenNavigationMapScreen::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

// Milliseconds since the constructor started the timer, or the time of the replacement clock when
// one is set. Only differences between two readings are used, and they do not depend on the time
// of day as now() does.
qint64 FullScreenNavigationMapScreen::animationNow() const
{
    return m_animationClock ? m_animationClock() : m_animationElapsed.elapsed();
}

// Asks for a single fix within kRefreshBound. A failure is only logged, so the start-up goes on to
// the events and the stream. The handler touches nothing of the screen, which may be gone by then.
QCoro::Task<> FullScreenNavigationMapScreen::_refresh()
{
    QPointer<FullScreenNavigationMapScreen> self(this);
    try {
        const PositionFix fix = co_await currentPositionBest(AppState::instance().preferences(), kRefreshBound);
        if (!self) {
            co_return;
        }
        _onPosition(fix, false);
    } catch (...) {
        navLog().warning(kNavLogPrefix + QStringLiteral("_refresh: ") + errorText(std::current_exception()));
    }
}

void FullScreenNavigationMapScreen::_startPositionStream()
{
    // An earlier subscription ends first. A second call would otherwise leave two of them, and
    // each fix would be handled twice.
    m_positionSubscription.cancel();
    QPointer<FullScreenNavigationMapScreen> self(this);
    m_positionSubscription = PositionStream::listen(
        AppState::instance().preferences(),
        this,
        [self](const PositionFix &fix) {
            if (!self) {
                return;
            }
            try {
                self->_onPosition(fix, true);
            } catch (...) {
                // A camera move before the map has its size; position, motion and marker are updated already.
                navLog().warning(kNavLogPrefix + QStringLiteral("position stream: ")
                                 + errorText(std::current_exception()));
            }
        },
        [](const QString &error) {
            navLog().warning(kNavLogPrefix + QStringLiteral("position stream: ") + error);
        });
}

// Filters the fix against the motion so far, stores the result and renews what is drawn. The
// camera move comes last because it can throw while the map has no size yet; everything before it
// is then already done, so new steps belong above it.
void FullScreenNavigationMapScreen::_onPosition(const PositionFix &fix, bool fromStream)
{
    if (m_tornDown) {
        return;
    }
    const GeoPosition position{fix.latitude, fix.longitude};
    // Taken before the state is overwritten: the filter compares the fix with the previous speed,
    // heading and time of heading.
    const NavigationMotion before{m_state.speedMs, m_state.lastHeading, m_state.lastHeadingAt};
    const NavigationMotion motion = filterNavigationFix(fix, before, now());
    m_state.lastFix = position;
    m_state.lastHeading = motion.heading;
    m_state.lastHeadingAt = motion.headingAt;
    m_state.speedMs = motion.speedMs;
    _maybeRefreshTides();

    if (fromStream) {
        // The glide starts where the boat is drawn now and not at the previous fix. When a fix C
        // arrives halfway from A to B, the boat turns towards C from the midpoint instead of
        // jumping to B. For the first fix both ends are the same.
        m_state.animationFrom = m_state.displayedPosition.value_or(position);
        m_state.animationTo = position;
        m_state.headingFrom = m_state.displayedHeading;
        m_state.headingTo = motion.heading;
    } else {
        // A single fix is shown at once, without a glide.
        m_state.displayedPosition = position;
        m_state.displayedHeading = motion.heading;
    }
    rebuildAfterFix();
    if (fromStream) {
        startBoatAnimation();
    }

    if (!m_state.followPosition) {
        return;
    }
    std::optional<double> rotation;
    // The map turns against the heading: a boat heading 90° gets a rotation of −90°, which puts
    // east at the top. With north up, or without a heading, no rotation is asked for.
    if (m_state.courseUp && motion.heading) {
        rotation = -*motion.heading;
    }
    moveCamera(position, rotation, fromStream);
}

// Neither branch names a zoom, so following the boat does not ask for another one than the user
// has chosen.
void FullScreenNavigationMapScreen::moveCamera(const GeoPosition &target, std::optional<double> rotation, bool animated)
{
    if (animated) {
        m_map->animateTo(navLatLng(target), std::nullopt, rotation);
    } else {
        m_map->jumpTo(navLatLng(target), std::nullopt, rotation);
    }
}

// A fix during a running glide only resets the start time and leaves the timer going. The direct
// call draws the first frame at once instead of one timer interval later.
void FullScreenNavigationMapScreen::startBoatAnimation()
{
    m_boatAnimationStart = animationNow();
    if (!m_boatTimer.isActive()) {
        m_boatTimer.start();
    }
    advanceBoatAnimation();
}

void FullScreenNavigationMapScreen::advanceBoatAnimation()
{
    // Without both ends there is nothing to glide between, so the timer must not go on running.
    if (!m_state.animationFrom || !m_state.animationTo) {
        m_boatTimer.stop();
        return;
    }
    // Progress comes from the clock and not from a count of frames, so late ticks do not make the
    // glide longer. Half of kBoatAnimationMs gives 0.5; a tick after the end is held at 1, so the
    // boat does not run past the fix.
    const double progress =
        std::clamp(double(animationNow() - m_boatAnimationStart) / double(kBoatAnimationMs), 0.0, 1.0);
    const BoatMarkerFrame frame =
        boatMarkerFrame(*m_state.animationFrom, *m_state.animationTo, m_state.headingFrom, m_state.headingTo, progress);
    m_state.displayedPosition = frame.position;
    m_state.displayedHeading = frame.heading;
    // Only the timer ends here. The last frame, with the boat at the fix itself, is still drawn
    // below.
    if (progress >= 1.0) {
        m_boatTimer.stop();
    }
    rebuildGlideStep();
}

// Following is switched on before a target is sought and stays on when none is known; the map then
// moves with the next fix. The rebuild() hides the button, which has done its work.
QCoro::Task<> FullScreenNavigationMapScreen::_recenterOnPosition()
{
    m_state.followPosition = true;
    rebuild();
    std::optional<GeoPosition> target = m_state.lastFix;
    if (!target) {
        const GeoPosition last = AppState::instance().lastPosition;
        if (last.latitude != 0.0) {
            target = last;
        }
    }
    if (!target) {
        co_return;
    }
    std::optional<double> rotation;
    if (m_state.courseUp && m_state.lastHeading) {
        rotation = -*m_state.lastHeading;
    }
    try {
        moveCamera(*target, rotation, true);
    } catch (...) {
        navLog().warning(kNavLogPrefix + QStringLiteral("_recenterOnPosition: ") + errorText(std::current_exception()));
    }
}

// Only a gesture of the user ends the following. Without that test, the moves that moveCamera()
// makes for a fix could switch off the following they serve.
void FullScreenNavigationMapScreen::_onCameraChanged(const MapCameraState &, bool byGesture)
{
    if (byGesture && m_state.followPosition) {
        m_state.followPosition = false;
        rebuild();
    }
    if (m_windField) {
        m_windField->scheduleRefresh();
    }
    if (m_state.aisOn) {
        m_aisViewTimer.start();
    }
}

// The state and the menu change at once, the choice is stored next, and the map turns only after
// that. A failure to store does not stop the turn.
QCoro::Task<> FullScreenNavigationMapScreen::_toggleCourseUp()
{
    QPointer<FullScreenNavigationMapScreen> self(this);
    const bool courseUp = !m_state.courseUp;
    m_state.courseUp = courseUp;
    rebuild();
    // A view choice: when it cannot be stored it holds for this run.
    warnUnlessSettingWritten(
        navLog(), co_await AppState::instance().preferences().setBool(kNavCourseUpKey, courseUp), kNavCourseUpKey);
    if (!self || m_tornDown) {
        co_return;
    }
    try {
        // Switching off turns the map back to north. Switching on without a known heading leaves
        // it as it is until a fix brings one.
        if (!courseUp) {
            m_map->animateRotation(0.0);
        } else if (m_state.lastHeading) {
            m_map->animateRotation(-*m_state.lastHeading);
        }
    } catch (...) {
        navLog().warning(kNavLogPrefix + QStringLiteral("_toggleCourseUp: ") + errorText(std::current_exception()));
    }
}

// Choosing the present mode again neither redraws nor writes. Nothing of the screen is used after
// the co_await, so no check for a closed screen is needed; a later use would need one.
QCoro::Task<> FullScreenNavigationMapScreen::_setNightMode(MapNightMode mode)
{
    if (mode == m_state.nightMode) {
        co_return;
    }
    m_state.nightMode = mode;
    rebuild();
    warnUnlessSettingWritten(
        navLog(),
        co_await AppState::instance().preferences().setString(kNavNightModeKey, mapNightModeName(mode)),
        kNavNightModeKey);
}

void FullScreenNavigationMapScreen::_onMapMenuSelected(const QString &value)
{
    if (value == kNavCourseUpValue) {
        startDetached(_toggleCourseUp());
        return;
    }
    for (MapNightMode mode : kNavNightModes) {
        if (mapNightModeName(mode) == value) {
            startDetached(_setNightMode(mode));
            return;
        }
    }
    // The checks follow the state, not the click.
    rebuild();
}

// A map that is not rendered yet has no bounds to give, so a box around the boat's place stands
// for them. For 54° N, 10° E it reaches from 53.75 to 54.25 and from 9.75 to 10.25; without any
// known place it lies around 0, 0.
LatLngBounds FullScreenNavigationMapScreen::_visibleAreaOrFallback() const
{
    if (m_map->isRendered()) {
        return m_map->visibleBounds();
    }
    const GeoPosition centre = _boatPlace().value_or(GeoPosition{});
    return {{centre.latitude - kNavFallbackHalfSpan, centre.longitude - kNavFallbackHalfSpan},
            {centre.latitude + kNavFallbackHalfSpan, centre.longitude + kNavFallbackHalfSpan}};
}

// The best place known, in this order: the last fix, the start of the cruise, the application's
// last position. It serves the first camera and the fallback area and can be empty on a fresh
// start.
std::optional<GeoPosition> FullScreenNavigationMapScreen::_boatPlace() const
{
    if (m_state.lastFix) {
        return m_state.lastFix;
    }
    if (const std::optional<GeoPosition> start = knownPosition(m_cruise.startPlace.location)) {
        return start;
    }
    return knownPosition(AppState::instance().lastPosition);
}

// Gives nothing before the map is rendered, when a screen point has no place on it. The conversion
// itself may still throw, so callers during a drag or a trace must be ready for that.
std::optional<GeoPosition> FullScreenNavigationMapScreen::screenToMapPosition(const QPointF &globalPoint) const
{
    if (!m_map->isRendered()) {
        return std::nullopt;
    }
    const LatLng position = m_map->globalToMap(globalPoint);
    return GeoPosition{position.latitude, position.longitude};
}

void FullScreenNavigationMapScreen::showMessage(const QColor &color, const QString &text)
{
    if (m_tornDown) {
        return;
    }
    SnackBar::show(this, text, std::chrono::seconds(4), color);
}

// Loads today's entry unless offline and turns to the cache when offline or when the load finds
// nothing. The events are sorted into the three lists that rebuildLogbookMarkers() draws; without
// an entry the map stays as it is.
QCoro::Task<> FullScreenNavigationMapScreen::_loadTodayEvents()
{
    QPointer<FullScreenNavigationMapScreen> self(this);
    // Read once, so that the load and the cache look for the same day even when midnight passes
    // during the wait.
    const QDateTime today = now();
    const QString cruiseId = m_cruise.id;
    std::optional<LogbookData> entry;
    if (!AppState::instance().offlineMode) {
        entry = co_await LogbookData::logbookDataLoadForDate(cruiseId, today);
        if (!self || m_tornDown) {
            co_return;
        }
    }
    if (!entry) {
        entry = _loadCachedTodayLogbook(today);
    }
    if (!entry) {
        co_return;
    }
    QList<LogbookSpecialEventsData> mob;
    QList<LogbookSpecialEventsData> events;
    // An emergency counts as man overboard only with exactly that title. Events of type other or
    // custom go to the second list; the rest, such as emergencies with another title, get no
    // marker.
    for (const LogbookSpecialEventsData &event : std::as_const(entry->specialEvents)) {
        if (event.eventType == LogbookSpecialEventType::emergency
            && event.title == LogbookSpecialEventsData::manOverboardTitle) {
            mob.append(event);
        } else if (event.eventType == LogbookSpecialEventType::other
                   || event.eventType == LogbookSpecialEventType::custom) {
            events.append(event);
        }
    }
    const QList<RadioMessage> &radio = entry->radioMessages;
    // With nothing to show, the lists in the state are left untouched and no rebuild is made.
    if (mob.isEmpty() && events.isEmpty() && radio.isEmpty()) {
        co_return;
    }
    m_state.todayMobEvents = mob;
    m_state.todayEvents = events;
    m_state.todayRadioMessages = radio;
    rebuild();
}

// A cache that cannot be read is logged and treated like an empty one, so the start-up sequence
// that waits for the events is not broken off.
std::optional<LogbookData> FullScreenNavigationMapScreen::_loadCachedTodayLogbook(const QDateTime &day) const
{
    try {
        return loadCachedTodayLogbook(m_cruise.id, day);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const QString prefix = kNavLogPrefix + QStringLiteral("_loadCachedTodayLogbook: ");
        navLog().error(prefix + errorText(error));
        QString stack = errorStackTrace(error);
        // An exception without a trace of its own is logged with the trace of this place instead.
        if (stack.isEmpty()) {
            stack = currentStackTrace();
        }
        navLog().error(prefix + stack);
    }
    return std::nullopt;
}

// ---- Map menu ----

QCoro::Task<> FullScreenNavigationMapScreen::_toggleAis()
{
    QPointer<FullScreenNavigationMapScreen> self(this);
    AisManager &manager = AisManager::instance();
    if (m_state.aisOn) {
        // A view change still waiting in the timer is dropped first, so it does not reach a
        // manager that is being stopped. aisOn goes off only after the stop has finished.
        m_aisViewTimer.stop();
        co_await manager.stop();
        if (!self || m_tornDown) {
            co_return;
        }
        m_state.aisOn = false;
        rebuild();
        co_return;
    }
    if (AisManager::readMode() == AisMode::off) {
        SnackBar::show(this, AppState::instance().texts.selectAisSourceSettings, kNavNoticeDuration);
        co_return;
    }
    co_await manager.start();
    if (!self || m_tornDown) {
        // Closed while connecting: nobody shows the vessels any more.
        startDetached(AisManager::instance().stop());
        co_return;
    }
    m_state.aisOn = true;
    rebuild();
}

// Enters the tap mode only when a weather source has been chosen and otherwise says what is
// needed. Leaving the mode keeps the points tapped before, which is why the menu entry then turns
// green instead of losing its colour.
QCoro::Task<> FullScreenNavigationMapScreen::_toggleWeather()
{
    const AppTexts &texts = AppState::instance().texts;
    if (m_state.weatherTapMode) {
        SnackBar::hideCurrent(this);
        m_state.weatherTapMode = false;
        m_state.weatherFetchBusy = false;
        rebuild();
        co_return;
    }
    const auto &chosen = mapWeatherJoins().weatherSourceChosen;
    if (chosen && chosen()) {
        m_state.weatherTapMode = true;
        rebuild();
        SnackBar::show(this, texts.tapMapCheckWeather, kNavNoticeDuration);
    } else {
        SnackBar::show(this, texts.selectWeatherSourceSettings, kNavNoticeDuration);
    }
}

QCoro::Task<> FullScreenNavigationMapScreen::_toggleTides()
{
    if (m_state.tidesShown) {
        m_state.tidesShown = false;
        // The old values go with the panel, so the next switch-on waits for new figures and does
        // not show those of an earlier place or hour.
        m_state.tideData.reset();
        m_state.tidePosition.reset();
        rebuild();
        co_return;
    }
    const auto &chosen = mapWeatherJoins().tideSourceChosen;
    if (!chosen || !chosen()) {
        SnackBar::show(this, AppState::instance().texts.selectTideSourceSettings, kNavNoticeDuration);
        co_return;
    }
    // Set before the tide is fetched, so that the panel appears at once and shows that it is
    // waiting.
    m_state.tidesShown = true;
    rebuild();
    co_await _refreshTides(true);
}

// The dialogs can stay open for long, so the fix and the cruise are copied at the press. The
// outcome drawZone starts the tracing, which rebuilds by itself; any other outcome needs the
// rebuild() here.
QCoro::Task<> FullScreenNavigationMapScreen::_onAnchorWatchPressed()
{
    QPointer<FullScreenNavigationMapScreen> self(this);
    const std::optional<GeoPosition> lastFix = m_state.lastFix;
    const QString cruiseId = m_cruise.id;
    const AnchorWatchControlOutcome outcome = co_await anchorWatchControlPressed(this, lastFix, cruiseId);
    if (!self || m_tornDown) {
        co_return;
    }
    if (outcome == AnchorWatchControlOutcome::drawZone) {
        _startZoneTrace();
    } else {
        rebuild();
    }
}

QCoro::Task<> FullScreenNavigationMapScreen::openWindMapInBrowser()
{
    const auto &open = mapWeatherJoins().openWindMapInBrowser;
    if (!open) {
        co_return;
    }
    // Before the map is rendered its camera is not asked, and zoom 10 goes with the fallback area.
    const double zoom = m_map->isRendered() ? m_map->camera().zoom : 10.0;
    if (!open(_visibleAreaOrFallback(), zoom)) {
        // Without a browser the entry would otherwise do nothing visible.
        SnackBar::show(this, AppState::instance().texts.windMapCouldNotBeOpened, kNavNoticeDuration);
    }
}

void FullScreenNavigationMapScreen::_openAisTargetDetails(const AisVessel &vessel)
{
    if (m_tornDown) {
        return;
    }
    AisTargetDetails details;
    details.vessel = vessel;
    if (m_state.lastFix) {
        details.ownPosition = navLatLng(*m_state.lastFix);
    }
    // The state keeps the speed in metres per second while the details want knots; 1 m/s is about
    // 1.94 knots.
    details.ownSogKn = m_state.speedMs * kAisMsToKnots;
    details.ownCog = m_state.lastHeading;
    startDetached(showAisTargetDetails(this, std::move(details)));
}

// ---- Anchor watch on the map ----

void FullScreenNavigationMapScreen::_startZoneTrace()
{
    m_state.zoneTracePoints.clear();
    m_state.zoneTraceFinished = false;
    m_state.lastTracePoint.reset();
    m_state.zoneTracing = true;
    rebuild();
}

namespace
{

// A screen point as a map position; a camera that cannot convert it (not laid out, or failing) gives none.
std::optional<GeoPosition> navTracePosition(const FullScreenNavigationMapScreen &screen, const QPointF &globalPoint)
{
    try {
        return screen.screenToMapPosition(globalPoint);
    } catch (...) {
        navLog().warning(kNavLogPrefix + QStringLiteral("zone trace: ") + errorText(std::current_exception()));
    }
    return std::nullopt;
}

} // namespace

// A new stroke replaces the one before it, a finished one included, so a zone is made of one
// stroke. The start point is remembered even when it has no map position, so the moves that follow
// can still build the line.
void FullScreenNavigationMapScreen::_onTraceStart(const QPointF &globalPoint)
{
    if (!m_state.zoneTracing) {
        return;
    }
    m_state.zoneTracePoints.clear();
    m_state.zoneTraceFinished = false;
    m_state.lastTracePoint = globalPoint;
    if (const std::optional<GeoPosition> position = navTracePosition(*this, globalPoint)) {
        m_state.zoneTracePoints.append(*position);
    }
    rebuild();
}

void FullScreenNavigationMapScreen::_onTraceMove(const QPointF &globalPoint)
{
    if (!m_state.zoneTracing || !m_state.lastTracePoint) {
        return;
    }
    const QPointF step = globalPoint - *m_state.lastTracePoint;
    // Measured in a straight line from the last point taken, not from the last event, so slow
    // movement adds up until it counts. A step of 3 across and 4 down has the length 5. This keeps
    // a slow trace from gathering a great many nearly equal points.
    if (std::hypot(step.x(), step.y()) < kTraceMinStep) {
        return;
    }
    const std::optional<GeoPosition> position = navTracePosition(*this, globalPoint);
    if (!position) {
        return;
    }
    // Moved on only together with an added point. After a failed conversion the next move is still
    // measured from the last point that counted.
    m_state.lastTracePoint = globalPoint;
    m_state.zoneTracePoints.append(*position);
    rebuild();
}

// Three points are the fewest that enclose an area. A shorter stroke is dropped, but the tracing
// goes on, so the user can draw again. Resetting lastTracePoint makes later moves count for
// nothing until the next press.
void FullScreenNavigationMapScreen::_onTraceEnd()
{
    if (!m_state.zoneTracing || !m_state.lastTracePoint) {
        return;
    }
    m_state.lastTracePoint.reset();
    if (m_state.zoneTracePoints.size() >= 3) {
        m_state.zoneTraceFinished = true;
    } else {
        m_state.zoneTracePoints.clear();
    }
    rebuild();
}

// Takes the points out of the state and ends the tracing before waiting for the service. A second
// click during the wait finds nothing finished and returns, so the zone is not added twice.
QCoro::Task<> FullScreenNavigationMapScreen::_saveZone()
{
    if (!m_state.zoneTraceFinished || m_state.zoneTracePoints.size() < 3) {
        co_return;
    }
    QPointer<FullScreenNavigationMapScreen> self(this);
    QList<GeoPosition> points = m_state.zoneTracePoints;
    m_state.zoneTracePoints.clear();
    m_state.zoneTraceFinished = false;
    m_state.zoneTracing = false;
    rebuild();
    co_await AnchorWatchService::instance().addZone(std::move(points));
    if (!self || m_tornDown) {
        co_return;
    }
    SnackBar::hideCurrent(this);
    SnackBar::show(this, AppState::instance().texts.alarmZoneSaved, kZoneSavedNotice);
}

// Called for each step of an anchor drag, with `final` set by the overlay. The point is taken by
// value because the coroutine can go on after the caller's argument is gone, and the map is held
// by a QPointer for the same reason.
QCoro::Task<> FullScreenNavigationMapScreen::_moveAnchorTo(QPointF globalPoint, bool final)
{
    QPointer<FullScreenNavigationMapScreen> self(this);
    QPointer<SlippyMapWidget> map(m_map);
    try {
        co_await moveAnchorToScreenPoint(map, globalPoint, final);
    } catch (...) {
        // A camera that cannot convert the point: this step of the drag is left out.
        navLog().warning(kNavLogPrefix + QStringLiteral("_moveAnchorTo: ") + errorText(std::current_exception()));
    }
    if (!self || m_tornDown) {
        co_return;
    }
    rebuild();
}

// The page is made without a parent and handed straight to pushPage(); its start-up begins only
// when it is first shown.
QCoro::Task<> openNavigationMap(QWidget *context, CruisesData cruise)
{
    auto *page = new FullScreenNavigationMapScreen(std::move(cruise));
    co_await pushPage(context, page);
}

} // namespace velmar
