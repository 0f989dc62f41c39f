#include "map/full_screen_navigation_map_screen.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/snack_bar.h"
#include "logbook/engine_hours_service.h"
#include "logbook/logbook_cache_lookup.h"
#include "map/ais_manager.h"
#include "map/anchor_watch_service.h"
#include "map/base_map_layers.h"
#include "map/map_color_filters.h"
#include "map/map_weather_joins.h"
#include "map/navigation_map_motion.h"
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

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

const QString kNavCourseUpKey = QStringLiteral("navigation.courseUp");
const QString kNavNightModeKey = QStringLiteral("navigation.nightMode");
const QString kNavCourseUpValue = QStringLiteral("courseUp");
const QString kNavLogPrefix = QStringLiteral("FullScreenNavigationMapScreen - ");

constexpr std::array kNavNightModes{MapNightMode::normal, MapNightMode::dark, MapNightMode::night};
// Half the side of the box the map stands for before it has a size, in degrees.
constexpr double kNavFallbackHalfSpan = 0.25;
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
constexpr int kNavFrameMs = 16;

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
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient shade(0, 0, 0, height());
        shade.setColorAt(0.0, QColor(0, 0, 0, 140));
        shade.setColorAt(0.6, QColor(0, 0, 0, 70));
        shade.setColorAt(1.0, QColor(0, 0, 0, 0));
        painter.fillRect(rect(), shade);
    }
};

} // namespace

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

MapNightMode mapNightModeFromName(const QString &name)
{
    for (MapNightMode mode : kNavNightModes) {
        if (mapNightModeName(mode) == name) {
            return mode;
        }
    }
    return MapNightMode::normal;
}

std::optional<GeoPosition> NavigationMapState::positionForLogging() const
{
    const GeoPosition chosen = lastFix.value_or(AppState::instance().lastPosition);
    if (chosen.latitude == 0.0 && chosen.longitude == 0.0) {
        return std::nullopt;
    }
    return chosen;
}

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
    m_menu->setObjectName(QStringLiteral("navigationMapMenu"));
    m_courseUpAction = m_menu->addAction(QString());
    m_courseUpAction->setCheckable(true);
    m_courseUpAction->setData(kNavCourseUpValue);
    m_menu->addSeparator();
    auto *modes = new QActionGroup(m_menu);
    modes->setExclusive(true);
    for (std::size_t i = 0; i < kNavNightModes.size(); ++i) {
        QAction *action = m_menu->addAction(QString());
        action->setCheckable(true);
        action->setData(mapNightModeName(kNavNightModes.at(i)));
        modes->addAction(action);
        m_nightActions.at(i) = action;
    }
    connect(m_menu, &QMenu::triggered, this, [this](QAction *action) {
        _onMapMenuSelected(action->data().toString());
    });
    m_appBar->setActions({m_menuButton});

    m_panel->setObjectName(QStringLiteral("navigationDataPanel"));

    m_columnHost->setObjectName(QStringLiteral("navigationButtonColumn"));
    m_buttonColumn->setContentsMargins(0, 0, 0, 0);
    m_buttonColumn->setSpacing(kNavColumnGap);
    m_recenter->setObjectName(QStringLiteral("navigationRecenterButton"));
    m_recenter->setFixedSize(kNavRoundButtonSize, kNavRoundButtonSize);
    m_recenter->setIconSize(QSize(kNavRecenterIconSize, kNavRecenterIconSize));
    m_recenter->setFocusPolicy(Qt::StrongFocus);
    m_recenter->setCursor(Qt::PointingHandCursor);
    m_recenter->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px;"
                                             " background: rgba(0, 0, 0, 153); }"
                                             "QToolButton:hover { background: rgba(0, 0, 0, 190); }"
                                             "QToolButton:pressed { background: rgba(0, 0, 0, 220); }")
                                  .arg(kNavRoundButtonSize / 2));
    m_buttonColumn->addWidget(m_recenter);
    connect(m_recenter, &QToolButton::clicked, this, [this] {
        startDetached(_recenterOnPosition());
    });

    // The map: the own layers of slots 5, 17 and 18; the charts come with the first frame's offline map.
    m_trackLayer = new PolylineLayer();
    m_courseLineLayer = new PolylineLayer();
    m_boatLayer = new MarkerLayer();
    setSlotLayers(NavigationMapLayerSlot::recordedTrack, {m_trackLayer});
    setSlotLayers(NavigationMapLayerSlot::courseLine, {m_courseLineLayer});
    setSlotLayers(NavigationMapLayerSlot::ownBoat, {m_boatLayer});
    const GeoPosition centre = m_state.lastFix.value_or(m_cruise.startPlace.location);
    m_map->setInitialCamera({navLatLng(centre), kInitialZoom, 0.0});
    connect(m_map, &SlippyMapWidget::cameraChanged, this, &FullScreenNavigationMapScreen::_onCameraChanged);

    m_aisViewTimer.setSingleShot(true);
    m_aisViewTimer.setInterval(kAisViewDelay);
    connect(&m_aisViewTimer, &QTimer::timeout, this, [] {
        startDetached(AisManager::instance().onViewChanged());
    });
    m_boatTimer.setInterval(kNavFrameMs);
    connect(&m_boatTimer, &QTimer::timeout, this, &FullScreenNavigationMapScreen::advanceBoatAnimation);

    // Set-up.
    RouteShareService::instance().restore(m_cruise.id);
    m_keepAwake.emplace();
    SettingsStore &settings = AppState::instance().preferences();
    m_state.courseUp = settings.getBool(kNavCourseUpKey).value_or(false);
    m_state.nightMode = mapNightModeFromName(settings.getString(kNavNightModeKey).value_or(QString()));
    auto rebuildOnChange = [this] {
        rebuild();
    };
    m_serviceListeners << connect(
        &AnchorWatchService::instance().state(), &ValueNotifierSignals::changed, this, rebuildOnChange);
    m_serviceListeners << connect(
        &EngineHoursService::instance().notifier(), &ValueNotifierSignals::changed, this, rebuildOnChange);
    m_serviceListeners << connect(
        &RouteRecorder::instance().pointCount(), &ValueNotifierSignals::changed, this, rebuildOnChange);
    if (const auto &createWind = mapWeatherJoins().createWindController) {
        m_windField = createWind(m_map, rebuildOnChange);
    }

    rebuildChartLayers();
    restyle();
    rebuild();
}

FullScreenNavigationMapScreen::~FullScreenNavigationMapScreen()
{
    _tearDown();
}

void FullScreenNavigationMapScreen::_tearDown()
{
    if (m_tornDown) {
        return;
    }
    m_tornDown = true;
    m_boatTimer.stop();
    m_positionSubscription.cancel();
    for (const QMetaObject::Connection &connection : std::as_const(m_serviceListeners)) {
        disconnect(connection);
    }
    m_serviceListeners.clear();
    m_aisViewTimer.stop();
    m_windField.reset();
    if (m_state.aisOn) {
        disconnect(&AisManager::instance().state(), nullptr, this, nullptr);
        startDetached(AisManager::instance().stop());
    }
    if (m_state.weatherTapMode) {
        SnackBar::hideCurrent(this);
    }
    TileLayers::clearMBTiles();
    // The screen's own wish to keep the display awake; the application's and the anchor watch's stay.
    m_keepAwake.reset();
}

QList<MapLayer *> FullScreenNavigationMapScreen::slotLayers(NavigationMapLayerSlot slot) const
{
    QList<MapLayer *> layers;
    for (const QPointer<MapLayer> &layer : m_slots.at(std::size_t(int(slot) - 1))) {
        if (layer) {
            layers.append(layer.data());
        }
    }
    return layers;
}

void FullScreenNavigationMapScreen::setSlotLayers(NavigationMapLayerSlot slot, const QList<MapLayer *> &layers)
{
    const std::size_t index = std::size_t(int(slot) - 1);
    for (const QPointer<MapLayer> &old : std::as_const(m_slots.at(index))) {
        if (old && !layers.contains(old.data())) {
            m_map->removeLayer(old.data());
        }
    }
    m_slots.at(index).clear();
    int position = 0;
    for (std::size_t below = 0; below < index; ++below) {
        for (const QPointer<MapLayer> &layer : std::as_const(m_slots.at(below))) {
            position += layer ? 1 : 0;
        }
    }
    for (MapLayer *layer : layers) {
        if (layer == nullptr) {
            continue;
        }
        if (m_map->layers().contains(layer)) {
            (void)m_map->takeLayer(layer);
        }
        m_map->insertLayer(position++, layer);
        m_slots.at(index).append(layer);
    }
}

void FullScreenNavigationMapScreen::rebuildChartLayers()
{
    // Slot 1: the raster charts, each through the night mode's filter; slot 2: the vector offline map.
    setSlotLayers(NavigationMapLayerSlot::baseLayers, createBaseMapLayers());
    QList<MapLayer *> vector;
    if (std::unique_ptr<VectorTileLayer> layer = TileLayers::vectorMBTilesLayer()) {
        vector.append(layer.release());
    }
    setSlotLayers(NavigationMapLayerSlot::vectorOfflineMap, vector);
    if (const std::optional<BaseMapZoomLimit> limit = baseMapZoomLimit()) {
        m_map->setZoomRange(limit->minZoom, limit->maxZoom);
    } else {
        m_map->setZoomRange(0.0, 20.0);
    }
    applyNightMode();
}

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
            if (raster->options().colorMatrix != filter) {
                raster->setColorMatrix(filter);
            }
        }
    }
    m_map->setBackgroundColor(m_state.nightMode == MapNightMode::normal ? QColor(Qt::transparent) : QColor(Qt::black));
}

void FullScreenNavigationMapScreen::rebuild()
{
    ++m_rebuildCount;
    m_courseUpAction->setChecked(m_state.courseUp);
    for (std::size_t i = 0; i < kNavNightModes.size(); ++i) {
        m_nightActions.at(i)->setChecked(kNavNightModes.at(i) == m_state.nightMode);
    }
    applyNightMode();
    m_recenter->setVisible(!m_state.followPosition);
    m_panel->setInputs(m_state.navigationDataInputs(recordingStatistics(m_cruise.id)));
    rebuildOwnLayers();
    placeOverlays();
}

void FullScreenNavigationMapScreen::rebuildOwnLayers()
{
    // Slot 5: the running recording.
    if (m_trackLayer) {
        const QList<GeoPosition> track = recordedTrack(m_cruise.id);
        QList<MapPolyline> lines;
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
            marker.rotation = m_state.displayedHeading.value_or(m_state.lastHeading.value_or(0.0));
            marker.ignoresTaps = true;
            const QColor red = swatches::red().primary;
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
}

void FullScreenNavigationMapScreen::placeOverlays()
{
    const int barHeight = m_appBar->sizeHint().height();
    m_map->setGeometry(rect());
    m_appBar->setGeometry(0, 0, width(), barHeight);
    m_scrim->setGeometry(0, 0, width(), barHeight + kNavScrimExtra);
    const int panelWidth = std::max(0, width() - 2 * kNavPanelInset);
    m_panel->setGeometry(kNavPanelInset, barHeight + kNavPanelInset, panelWidth, m_panel->heightForWidth(panelWidth));
    m_columnHost->adjustSize();
    const QSize column = m_columnHost->sizeHint();
    m_columnHost->setGeometry(kNavColumnLeft,
                              std::max(barHeight, height() - kNavColumnBottom - column.height()),
                              column.width(),
                              column.height());
    m_columnHost->setVisible(!m_columnHost->layout()->isEmpty() && column.height() > 0);
    m_panel->raise();
    m_columnHost->raise();
    m_scrim->raise();
    m_appBar->raise();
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

QCoro::Task<> FullScreenNavigationMapScreen::_afterFirstFrame()
{
    QPointer<FullScreenNavigationMapScreen> self(this);
    const QString cruiseId = m_cruise.id;
    co_await TileLayers::activateMBTiles(cruiseId);
    if (!self || m_tornDown) {
        // Closed while the offline map was being opened: the tear-down's switch-off came too early.
        TileLayers::clearMBTiles();
        co_return;
    }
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
}

QDateTime FullScreenNavigationMapScreen::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

qint64 FullScreenNavigationMapScreen::animationNow() const
{
    return m_animationClock ? m_animationClock() : m_animationElapsed.elapsed();
}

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

void FullScreenNavigationMapScreen::_onPosition(const PositionFix &fix, bool fromStream)
{
    if (m_tornDown) {
        return;
    }
    const GeoPosition position{fix.latitude, fix.longitude};
    const NavigationMotion before{m_state.speedMs, m_state.lastHeading, m_state.lastHeadingAt};
    const NavigationMotion motion = filterNavigationFix(fix, before, now());
    m_state.lastFix = position;
    m_state.lastHeading = motion.heading;
    m_state.lastHeadingAt = motion.headingAt;
    m_state.speedMs = motion.speedMs;

    if (fromStream) {
        m_state.animationFrom = m_state.displayedPosition.value_or(position);
        m_state.animationTo = position;
        m_state.headingFrom = m_state.displayedHeading;
        m_state.headingTo = motion.heading;
        startBoatAnimation();
    } else {
        m_state.displayedPosition = position;
        m_state.displayedHeading = motion.heading;
    }
    rebuild();

    if (!m_state.followPosition) {
        return;
    }
    std::optional<double> rotation;
    if (m_state.courseUp && motion.heading) {
        rotation = -*motion.heading;
    }
    moveCamera(position, rotation, fromStream);
}

void FullScreenNavigationMapScreen::moveCamera(const GeoPosition &target, std::optional<double> rotation, bool animated)
{
    if (animated) {
        m_map->animateTo(navLatLng(target), std::nullopt, rotation);
    } else {
        m_map->jumpTo(navLatLng(target), std::nullopt, rotation);
    }
}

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
    if (!m_state.animationFrom || !m_state.animationTo) {
        m_boatTimer.stop();
        return;
    }
    const double progress =
        std::clamp(double(animationNow() - m_boatAnimationStart) / double(kBoatAnimationMs), 0.0, 1.0);
    const BoatMarkerFrame frame =
        boatMarkerFrame(*m_state.animationFrom, *m_state.animationTo, m_state.headingFrom, m_state.headingTo, progress);
    m_state.displayedPosition = frame.position;
    m_state.displayedHeading = frame.heading;
    if (progress >= 1.0) {
        m_boatTimer.stop();
    }
    rebuild();
}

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

QCoro::Task<> FullScreenNavigationMapScreen::_toggleCourseUp()
{
    QPointer<FullScreenNavigationMapScreen> self(this);
    const bool courseUp = !m_state.courseUp;
    m_state.courseUp = courseUp;
    rebuild();
    co_await AppState::instance().preferences().setBool(kNavCourseUpKey, courseUp);
    if (!self || m_tornDown) {
        co_return;
    }
    try {
        if (!courseUp) {
            m_map->animateRotation(0.0);
        } else if (m_state.lastHeading) {
            m_map->animateRotation(-*m_state.lastHeading);
        }
    } catch (...) {
        navLog().warning(kNavLogPrefix + QStringLiteral("_toggleCourseUp: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<> FullScreenNavigationMapScreen::_setNightMode(MapNightMode mode)
{
    if (mode == m_state.nightMode) {
        co_return;
    }
    m_state.nightMode = mode;
    rebuild();
    co_await AppState::instance().preferences().setString(kNavNightModeKey, mapNightModeName(mode));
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

LatLngBounds FullScreenNavigationMapScreen::_visibleAreaOrFallback() const
{
    if (m_map->isRendered()) {
        return m_map->visibleBounds();
    }
    const GeoPosition centre = m_state.lastFix.value_or(m_cruise.startPlace.location);
    return {{centre.latitude - kNavFallbackHalfSpan, centre.longitude - kNavFallbackHalfSpan},
            {centre.latitude + kNavFallbackHalfSpan, centre.longitude + kNavFallbackHalfSpan}};
}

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

QCoro::Task<> FullScreenNavigationMapScreen::_loadTodayEvents()
{
    QPointer<FullScreenNavigationMapScreen> self(this);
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
    if (mob.isEmpty() && events.isEmpty() && radio.isEmpty()) {
        co_return;
    }
    m_state.todayMobEvents = mob;
    m_state.todayEvents = events;
    m_state.todayRadioMessages = radio;
    rebuild();
}

std::optional<LogbookData> FullScreenNavigationMapScreen::_loadCachedTodayLogbook(const QDateTime &day) const
{
    try {
        return loadCachedTodayLogbook(m_cruise.id, day);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const QString prefix = kNavLogPrefix + QStringLiteral("_loadCachedTodayLogbook: ");
        navLog().error(prefix + errorText(error));
        QString stack = errorStackTrace(error);
        if (stack.isEmpty()) {
            stack = currentStackTrace();
        }
        navLog().error(prefix + stack);
    }
    return std::nullopt;
}

QCoro::Task<> openNavigationMap(QWidget *context, CruisesData cruise)
{
    auto *page = new FullScreenNavigationMapScreen(std::move(cruise));
    co_await pushPage(context, page);
}

} // namespace velmar
