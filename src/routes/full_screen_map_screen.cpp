/*
 * Shows a cruise on a full-screen map and offers the coroutines that open it and hand back its
 * result. Handlers change the state first and then call rebuild(), which derives the app bar
 * entries, map layers, statistics panel, banners and overlay positions from it, in that order.
 * Functions of other features are reached through the table returned by cruiseMapJoins(), and an
 * empty one hides, disables or skips what depends on it. Loading is asynchronous, so handlers that
 * touch the screen after a wait first check that it still exists. Remembered routes are restored
 * after the first frame and written back once, in tearDown().
 */
#include "routes/full_screen_map_screen.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/startup.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/snack_bar.h"
#include "cruises/position_picker_screen.h"
#include "map/base_map_layers.h"
#include "map/camera_fit.h"
#include "map/map_layer_slots.h"
#include "map/map_weather_joins.h"
#include "map/offline_map_picker.h"
#include "map/tile_layers.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/map/marker_painting.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/map/vector_tile_layer.h"
#include "platform/settings/settings_store.h"
#include "platform/ui/icon_font.h"
#include "routes/route_extension.h"
#include "utils/color_utils.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velmar
{
namespace
{

const QString kCruiseMapLogPrefix = QStringLiteral("FullScreenMapScreen - ");
// The cruise's id is appended to this prefix, so each cruise keeps its own record. Changing the
// text makes the records stored under the old keys unreachable.
const QString kCruiseMapLastRoutesPrefix = QStringLiteral("cruiseMap.lastRoutes.");
const QString kCruiseMapRouteDateFormat = QStringLiteral("dd.MM.yyyy HH:mm");
constexpr auto kCruiseMapHintDuration = std::chrono::seconds(4);
// Only the starting value: the constructor copies it into m_tapWeatherBound, and weatherTap()
// reads the member.
constexpr auto kCruiseMapTapWeatherBound = std::chrono::seconds(15);
constexpr double kCruiseMapCentreZoom = 14.0;
constexpr double kCruiseMapStartZoom = 10.0;
// Serves as both the lower and the upper zoom limit in centreOnIpPosition(), which pins the zoom
// to exactly 16.
constexpr double kCruiseMapPositionZoom = 16.0;
constexpr int kCruiseMapBarIconSize = 24;
// How far the shade reaches below the app bar, so that it has run out to full transparency beneath
// the bar and not at its edge.
constexpr int kCruiseMapScrimExtra = 28;
constexpr int kCruiseMapEdge = 16;
constexpr int kCruiseMapBannerTop = 12;
constexpr int kCruiseMapPositionButtonSize = 56;
constexpr int kCruiseMapPositionIconSize = 28;
constexpr int kCruiseMapBannerIconSize = 18;
constexpr int kCruiseMapSpinnerSize = 22;
constexpr int kCruiseMapProgressSize = 40;
// 33 ms between repaints gives about 30 frames per second.
constexpr int kCruiseMapFrameMs = 33;
constexpr int kCruiseMapPlaceMarkerBox = 30;
constexpr double kCruiseMapPlaceGlyph = 40.0;
constexpr double kCruiseMapPlaceDarken = 0.3;
constexpr double kCruiseMapExtensionWidth = 3.0;
constexpr MapDashPattern kCruiseMapExtensionDashes{10.0, 6.0};
constexpr double kCruiseMapSplitMarkerSize = 40.0;
constexpr double kCruiseMapSplitGlyph = 22.0;
constexpr double kCruiseMapExtensionPointSize = 18.0;
// Material deep-orange accent 200 and light-green accent 200.
const QColor kCruiseMapDeepOrange(0xFF, 0x6E, 0x40);
const QColor kCruiseMapLightGreen(0xB2, 0xFF, 0x59);
// Material amber 500 and green 500: the weather-tap mode and a toggle that is on.
const QColor kCruiseMapAmber(0xFF, 0xC1, 0x07);
const QColor kCruiseMapGreen(0x4C, 0xAF, 0x50);

Logger &cruiseMapLog()
{
    return AppState::instance().logger();
}

LatLng cruiseMapLatLng(const GeoPosition &position)
{
    return {position.latitude, position.longitude};
}

// Both texts are taken by value because callers start this detached: a coroutine keeps its own
// copies of value parameters, while a reference could dangle after the first wait. The key is not
// moved into the call because the warning after the wait still needs it.
QCoro::Task<> cruiseMapStoreText(QString key, QString value)
{
    // A view choice: when it cannot be stored it holds for this run.
    const bool written = co_await AppState::instance().preferences().setString(key, std::move(value));
    warnUnlessSettingWritten(cruiseMapLog(), written, key);
}

QStringList cruiseMapTexts(const QJsonValue &value)
{
    // A value that is missing or not an array yields an empty array here, so the result is an
    // empty list and not an error. Items of other types are skipped: ["a", 5, "b"] gives "a" and
    // "b".
    QStringList texts;
    for (const QJsonValue &item : value.toArray()) {
        if (item.isString()) {
            texts.append(item.toString());
        }
    }
    return texts;
}

// The fading shade behind the transparent app bar.
class CruiseMapBarScrim : public QWidget
{
public:
    explicit CruiseMapBarScrim(QWidget *parent)
        : QWidget(parent)
    {
        // The shade lies above the map and reaches below the app bar. Without this attribute it
        // would swallow taps and drags on that strip of the map.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient shade(0, 0, 0, height());
        // The black's opacity falls from 140 of 255 at the top to 70 at 60 % of the height and to
        // 0 at the bottom, so no hard edge crosses the map.
        shade.setColorAt(0.0, QColor(0, 0, 0, 140));
        shade.setColorAt(0.6, QColor(0, 0, 0, 70));
        shade.setColorAt(1.0, QColor(0, 0, 0, 0));
        painter.fillRect(rect(), shade);
    }
};

// A white progress ring, turning while it is shown.
class CruiseMapSpinner : public QWidget
{
public:
    CruiseMapSpinner(int size, double stroke, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_stroke(stroke)
    {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_timer.setInterval(kCruiseMapFrameMs);
        // The tick only asks for a repaint. The ring's phase comes from the elapsed time in
        // paintEvent(), so late or dropped ticks make it jerk but do not slow it down.
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            update();
        });
        m_clock.start();
    }

protected:
    // The timer runs only between show and hide, so a hidden ring causes no wake-ups. The clock
    // keeps running meanwhile, which merely changes the phase at which the ring reappears.
    void showEvent(QShowEvent *) override { m_timer.start(); }

    void hideEvent(QHideEvent *) override { m_timer.stop(); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by the stroke on every side to leave room for the pen's width: the 40 px ring with
        // a stroke of 4 is drawn in a box of 32 px.
        const QRectF box = QRectF(rect()).adjusted(m_stroke, m_stroke, -m_stroke, -m_stroke);
        mapPaintSpinner(painter, box, QColor(Qt::white), m_stroke, m_clock.elapsed());
    }

private:
    double m_stroke;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

QString cruiseMapBannerButtonStyle()
{
    // The highlighted look hangs on the dynamic property "confirm", which buildBanners() sets
    // before the button is first shown; Qt does not re-evaluate such selectors when a property
    // changes later. The ":enabled" part keeps a disabled confirm button in the pale colour of the
    // rule before it.
    return QStringLiteral("QPushButton, QToolButton { color: white; background: transparent; border: none;"
                          " border-radius: 8px; padding: 6px 10px; font-weight: 500; }"
                          "QPushButton:hover, QToolButton:hover { background: rgba(255, 255, 255, 30); }"
                          "QPushButton:focus, QToolButton:focus { background: rgba(255, 255, 255, 45); }"
                          "QPushButton:disabled, QToolButton:disabled { color: rgba(255, 255, 255, 97); }"
                          "QPushButton[confirm=\"true\"]:enabled { color: %1; font-weight: 700; }")
        .arg(kCruiseMapLightGreen.name());
}

} // namespace

QColor cruiseMapRouteBaseColor()
{
    // A default-constructed QColor is invalid, so a colour set without a primary colour falls back
    // to this blue instead of painting black.
    const AppColors &colors = AppState::instance().colors;
    return colors.primary.isValid() ? colors.primary : QColor(0xFF1565C0);
}

QString cruiseMapDayKey(const QDateTime &moment)
{
    // The day is the local one: 23:30 UTC on 3 July belongs to 4 July at UTC+2. Month and day are
    // not padded, so the key reads "2025-7-4"; look up engineHoursByDay with keys from this
    // function, not with an ISO date.
    const QDate day = moment.toLocalTime().date();
    return QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month()).arg(day.day());
}

CruiseMapJoins &cruiseMapJoins()
{
    // Built on first use and shared by the whole program. The caller gets a mutable reference, so
    // a function may be set or replaced while a map is open; that is why the button handlers look
    // their function up again at the click instead of keeping a copy.
    static CruiseMapJoins joins = CruiseMapJoins::defaults();
    return joins;
}

FullScreenMapScreen::FullScreenMapScreen(CruiseMapParameters parameters, QWidget *parent)
    : QWidget(parent)
    , m_parameters(std::move(parameters))
    , m_tapWeatherBound(kCruiseMapTapWeatherBound)
{
    // The order of construction matters. The layer slots need the map, retranslate() writes into
    // the banners, the position button and the app bar, and the closing rebuild() uses the slots
    // and measures the overlays. A new child widget has to exist before the first of these calls
    // that touches it.
    setObjectName(QStringLiteral("fullScreenMapScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#fullScreenMapScreen { background: black; }"));

    // Bottom to top: the progress ring, the map, the panel and banners, the position button, the app bar.
    m_progress = new CruiseMapSpinner(kCruiseMapProgressSize, 4.0, this);
    m_progress->setObjectName(QStringLiteral("cruiseMapProgress"));
    m_map = new SlippyMapWidget(this);
    m_slots = std::make_unique<MapLayerSlots>(m_map, kCruiseMapSlotCount);
    m_map->setObjectName(QStringLiteral("cruiseMap"));
    m_scrim = new CruiseMapBarScrim(this);
    m_appBar = new AppBar(this);
    m_appBar->setBackground(QColor(Qt::transparent));
    m_appBar->setBackVisible(false);
    m_appBar->setTitle(QString());

    m_positionButton = new QToolButton(this);
    m_positionButton->setObjectName(QStringLiteral("cruiseMapPositionButton"));
    m_positionButton->setFixedSize(kCruiseMapPositionButtonSize, kCruiseMapPositionButtonSize);
    m_positionButton->setIconSize(QSize(kCruiseMapPositionIconSize, kCruiseMapPositionIconSize));
    m_positionButton->setFocusPolicy(Qt::StrongFocus);
    m_positionButton->setCursor(Qt::PointingHandCursor);
    m_positionButton->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px;"
                                                   " background: rgba(0, 0, 0, 138); }"
                                                   "QToolButton:hover { background: rgba(0, 0, 0, 180); }"
                                                   "QToolButton:focus { border: 2px solid white; }"
                                                   "QToolButton:pressed { background: rgba(0, 0, 0, 210); }")
                                        .arg(kCruiseMapPositionButtonSize / 2));
    QPointer<FullScreenMapScreen> self(this);
    connect(m_positionButton, &QToolButton::clicked, this, [self] {
        if (self) {
            startDetached(self->centreOnIpPosition());
        }
    });
    // centreOnIpPosition() asks through this member, so replacing the function changes where the
    // position comes from without touching the handler.
    m_ipPositionLookup = [] {
        return getActualPosition();
    };

    buildBanners();

    // The camera: the given centre at zoom 14, else the cruise's start place at zoom 10, else (a place without
    // a position) the last position the application read; the initial fit below is applied once the map has
    // its size.
    const GeoPosition centre =
        m_parameters.center ? *m_parameters.center
                            : knownPosition(cruise().startPlace.location).value_or(AppState::instance().lastPosition);
    const double zoom = m_parameters.center ? kCruiseMapCentreZoom : kCruiseMapStartZoom;
    m_map->setInitialCamera({cruiseMapLatLng(centre), zoom, 0.0});
    connect(m_map, &SlippyMapWidget::cameraChanged, this, [this](const MapCameraState &, bool byGesture) {
        // Camera changes made by the program must not set the flag. applyInitialFit() stops once
        // it is set, so counting its own camera change would block the fit at the next resize.
        if (byGesture) {
            m_cameraMovedByUser = true;
        }
    });
    connect(m_map, &SlippyMapWidget::tapped, this, [this](const LatLng &position, const QPointF &) {
        onMapTap({position.latitude, position.longitude});
    });
    connect(m_map, &SlippyMapWidget::longPressed, this, [this](const LatLng &position, const QPointF &) {
        onMapLongPress({position.latitude, position.longitude});
    });
    // The fit depends on the map's size, which is not settled during construction. It is computed
    // again at each resize until the user moves the map.
    connect(m_map, &SlippyMapWidget::viewportResized, this, [this](const QSizeF &) {
        applyInitialFit();
    });

    // The own layers, one per slot from the route lines up.
    setSlotLayers(CruiseMapLayerSlot::routePolylines, {new PolylineLayer()});
    setSlotLayers(CruiseMapLayerSlot::extensionPreview, {new PolylineLayer()});
    setSlotLayers(CruiseMapLayerSlot::plannedRoutePolylines, {new PolylineLayer()});
    // Relies on the order of the enum: from pictureMarkers to the last slot there are only marker
    // layers. A line layer added in that range would get a MarkerLayer here, and
    // rebuildOwnLayers() would then silently draw nothing, because its cast fails.
    for (int slot = int(CruiseMapLayerSlot::pictureMarkers); slot < kCruiseMapSlotCount; ++slot) {
        setSlotLayers(CruiseMapLayerSlot(slot), {new MarkerLayer()});
    }

    // What is shown from the start: an explicit route list, and given events and radio messages.
    m_state.showRoutes = m_parameters.routes.has_value();
    m_state.showEvents = m_parameters.specialEvents && !m_parameters.specialEvents->isEmpty();
    m_state.showRadioMessages = m_parameters.radioMessages && !m_parameters.radioMessages->isEmpty();

    rebuildChartLayers();
    retranslate();
    rebuild();
}

FullScreenMapScreen::~FullScreenMapScreen()
{
    // Covers every way the screen can go. The work is done once, and it happens here while the
    // members are still alive, so the tear-down callback may read the screen.
    tearDown();
}

// ---- Derived values ----

const std::optional<QList<RoutePolyline>> &FullScreenMapScreen::currentRoutes() const
{
    // An explicit list wins even when it is empty; the cruise's recorded routes count only when
    // none was given. A reference to the member is returned, so it stays usable as long as the
    // screen lives and sees later changes to the list.
    return m_parameters.routes ? m_parameters.routes : m_parameters.cruise.polylineRoutes;
}

bool FullScreenMapScreen::canEditRoutes() const
{
    // Tests whether the lists were given, not whether they hold anything: a map opened for one
    // logbook day is not editable here even when that day has no events. Otherwise it takes
    // skipper rights and a connection.
    return !m_parameters.specialEvents && !m_parameters.routes && cruise().hasSkipperRights
           && !AppState::instance().offlineMode;
}

bool FullScreenMapScreen::rememberLastRoutes() const
{
    // Both saving and restoring ask this. A map opened with its own route list therefore neither
    // applies the remembered choice for the cruise nor overwrites it.
    return !m_parameters.routes && AppState::instance().user.mapRememberLastRoutes;
}

QString FullScreenMapScreen::lastRoutesKey() const
{
    return kCruiseMapLastRoutesPrefix + cruise().id;
}

std::optional<CameraFit> FullScreenMapScreen::initialFit() const
{
    // The cases go from the strongest wish to the weakest. A given centre rules out a fit, and so
    // does a known start place as long as no explicit routes were given: such a cruise opens at
    // its start place at zoom 10, even when it has recorded routes. Explicit routes are fitted
    // regardless of the start place.
    if (m_parameters.center) {
        return std::nullopt;
    }
    if (!m_parameters.routes && knownPosition(cruise().startPlace.location)) {
        return std::nullopt;
    }
    const std::optional<QList<RoutePolyline>> &routes = currentRoutes();
    if (!routes) {
        return std::nullopt;
    }
    QList<GeoPosition> points;
    for (const RoutePolyline &route : *routes) {
        points.append(route.positions());
    }
    return cameraFitForPoints(points);
}

void FullScreenMapScreen::applyInitialFit()
{
    // A fit after a gesture would pull the map away from where the user has moved it. Before the
    // map is rendered its size means nothing for the zoom.
    if (m_cameraMovedByUser || !m_map->isRendered()) {
        return;
    }
    const std::optional<CameraFit> fit = initialFit();
    if (!fit) {
        return;
    }
    const MapCamera camera = fit->cameraFor(QSizeF(m_map->size()));
    m_map->setInitialCamera({cruiseMapLatLng(camera.center), camera.zoom, 0.0});
}

// ---- Layers ----

QList<MapLayer *> FullScreenMapScreen::slotLayers(CruiseMapLayerSlot slot) const
{
    return m_slots->layers(std::size_t(slot));
}

void FullScreenMapScreen::setSlotLayers(CruiseMapLayerSlot slot, const QList<MapLayer *> &layers)
{
    m_slots->setLayers(std::size_t(slot), layers);
}

void FullScreenMapScreen::rebuildChartLayers()
{
    // Only the chart's slots are named. The layers for routes and markers are set once in the
    // constructor and afterwards only get new contents, so a change of chart leaves them in place.
    m_slots->rebuildChartLayers(std::size_t(CruiseMapLayerSlot::baseLayers),
                                std::size_t(CruiseMapLayerSlot::vectorOfflineMap));
}

void FullScreenMapScreen::rebuildOwnLayers()
{
    // Refills the layer that is already in the slot instead of replacing it. An empty slot or a
    // layer of another type is passed over without a message. Handing over an empty list is how
    // old contents are erased, so the calls below are made even when there is nothing to draw.
    auto lines = [this](CruiseMapLayerSlot slot, QList<MapPolyline> polylines) {
        const QList<MapLayer *> layers = slotLayers(slot);
        if (auto *layer = layers.isEmpty() ? nullptr : qobject_cast<PolylineLayer *>(layers.first())) {
            layer->setPolylines(std::move(polylines));
        }
    };
    auto markers = [this](CruiseMapLayerSlot slot, QList<MapMarker> list) {
        const QList<MapLayer *> layers = slotLayers(slot);
        if (auto *layer = layers.isEmpty() ? nullptr : qobject_cast<MarkerLayer *>(layers.first())) {
            layer->setMarkers(std::move(list));
        }
    };

    // Unlike the planned routes and the route weather below, these lines are drawn without asking
    // a flag. Setting showRoutes to false is therefore not enough to hide them; routePick() also
    // calls clearRouteLayers().
    lines(CruiseMapLayerSlot::routePolylines, m_state.routePolylines.values());

    // The pending extension: from the route's end (or start) through the tapped points.
    QList<MapPolyline> preview;
    const std::optional<QList<RoutePolyline>> &routes = currentRoutes();
    // The extension starts at an existing end of the route, so one tapped point is already enough
    // for a line. Without a tap the empty list below removes an earlier preview.
    if (m_state.extendRouteIndex && !m_state.extensionPoints.isEmpty()) {
        MapPolyline line;
        for (const GeoPosition &point : extensionPreviewPoints(
                 routes ? &*routes : nullptr, m_state.extendRouteIndex, m_state.extendAtEnd, m_state.extensionPoints)) {
            line.points.append(cruiseMapLatLng(point));
        }
        line.color = kCruiseMapDeepOrange;
        line.width = kCruiseMapExtensionWidth;
        line.dashes = kCruiseMapExtensionDashes;
        // The pattern is 10 on and 6 off; the preview thereby differs from a recorded line even
        // where the two run side by side.
        line.stretchDashes = true;
        preview.append(std::move(line));
    }
    lines(CruiseMapLayerSlot::extensionPreview, std::move(preview));

    // The lines stay in the state while no planned route is switched on; only the layer is
    // emptied. The matching markers further down follow the same condition, so lines and markers
    // come and go together.
    lines(CruiseMapLayerSlot::plannedRoutePolylines,
          m_state.shownPlannedRouteIds.isEmpty() ? QList<MapPolyline>() : m_state.plannedRouteLines);

    markers(CruiseMapLayerSlot::pictureMarkers, m_state.pictureMarkers);
    markers(CruiseMapLayerSlot::eventMarkers, m_state.eventMarkers);
    markers(CruiseMapLayerSlot::radioMarkers, m_state.radioMarkers);
    markers(CruiseMapLayerSlot::routeMarkers, m_state.routeMarkers);
    // Hiding the weather empties only the layer. The markers stay in the state and can be shown
    // again without being fetched anew.
    markers(CruiseMapLayerSlot::routeWeatherMarkers,
            m_state.showRouteWeather ? m_state.routeWeatherMarkers : QList<MapMarker>());

    // The chosen split point.
    QList<MapMarker> split;
    const std::optional<QList<RoutePolyline>> &recorded = cruise().polylineRoutes;
    // These indices refer to the cruise's recorded routes and not to currentRoutes(). They were
    // stored at an earlier tap, and the list may have become shorter since, so both are checked
    // before at(), which does not tolerate an index out of range. With two routes, a stored index
    // of 2 simply draws no marker.
    if (m_state.splitRouteIndex && m_state.splitPointIndex && recorded && *m_state.splitRouteIndex >= 0
        && *m_state.splitRouteIndex < recorded->size()) {
        const RoutePolyline &route = recorded->at(*m_state.splitRouteIndex);
        if (*m_state.splitPointIndex >= 0 && *m_state.splitPointIndex < route.points.size()) {
            MapMarker marker;
            marker.key = QStringLiteral("splitPoint");
            marker.position = cruiseMapLatLng(route.points.at(*m_state.splitPointIndex).position);
            // 8 wider and higher than the circle: in the box of 48 the circle of 40 starts at 4,
            // 4, which leaves room for the border and the shadow.
            marker.size = QSizeF(kCruiseMapSplitMarkerSize + 8.0, kCruiseMapSplitMarkerSize + 8.0);
            marker.ignoresTaps = true;
            marker.paint = [](QPainter &painter, const QSizeF &size, qint64) {
                const QRectF circle((size.width() - kCruiseMapSplitMarkerSize) / 2.0,
                                    (size.height() - kCruiseMapSplitMarkerSize) / 2.0,
                                    kCruiseMapSplitMarkerSize,
                                    kCruiseMapSplitMarkerSize);
                const double radius = kCruiseMapSplitMarkerSize / 2.0;
                mapPaintShadow(painter, circle, radius, QColor(0, 0, 0, 60), 4.0, QPointF(0.0, 2.0));
                mapPaintBox(painter, circle, radius, QColor(Qt::white), QColor(0x21, 0x21, 0x21), 2.0);
                mapPaintGlyph(painter,
                              MapIconFont::mdi,
                              u"contentCut",
                              QColor(0x21, 0x21, 0x21),
                              kCruiseMapSplitGlyph,
                              circle.center());
            };
            split.append(std::move(marker));
        }
    }
    markers(CruiseMapLayerSlot::splitMarker, std::move(split));

    // The points of the pending extension; the last one filled.
    QList<MapMarker> extension;
    if (m_state.extendRouteIndex) {
        for (int i = 0; i < m_state.extensionPoints.size(); ++i) {
            MapMarker marker;
            marker.key = QStringLiteral("extensionPoint_%1").arg(i);
            marker.position = cruiseMapLatLng(m_state.extensionPoints.at(i));
            marker.size = QSizeF(kCruiseMapExtensionPointSize, kCruiseMapExtensionPointSize);
            marker.ignoresTaps = true;
            // Kept as a value for the paint function, which runs long after this loop and could
            // not read the counter any more. With three points the markers 0 and 1 are white with
            // an orange edge and marker 2 is filled.
            const bool last = i == m_state.extensionPoints.size() - 1;
            marker.paint = [last](QPainter &painter, const QSizeF &size, qint64) {
                const QRectF circle(QPointF(0.0, 0.0), size);
                mapPaintBox(painter,
                            circle,
                            size.width() / 2.0,
                            last ? kCruiseMapDeepOrange : QColor(Qt::white),
                            kCruiseMapDeepOrange,
                            2.0);
            };
            extension.append(std::move(marker));
        }
    }
    markers(CruiseMapLayerSlot::extensionPointMarkers, std::move(extension));

    // The tapped weather points, as the weather feature draws them.
    QList<MapMarker> weather;
    // The index handed over is the point's place in the current list. Removing a point shifts
    // those behind it, so this layer has to be rebuilt after each change of the list.
    if (const auto &marker = cruiseMapJoins().tapWeatherMarker) {
        for (int i = 0; i < m_state.tapWeatherPoints.size(); ++i) {
            weather.append(marker(this, m_state.tapWeatherPoints.at(i), i));
        }
    }
    markers(CruiseMapLayerSlot::tapWeatherMarkers, std::move(weather));

    markers(CruiseMapLayerSlot::plannedRouteMarkers,
            m_state.shownPlannedRouteIds.isEmpty() ? QList<MapMarker>() : m_state.plannedRouteMarkers);

    // The cruise's start and end place, standing on their positions.
    QList<MapMarker> places;
    const QColor placeColor = darkenColor(cruiseMapRouteBaseColor(), kCruiseMapPlaceDarken);
    auto place = [&places, &placeColor](const QString &key, const GeoPosition &position, const QString &glyph) {
        // Exactly 0, 0 is a place without a position.
        if (position.latitude == 0.0 && position.longitude == 0.0) {
            return;
        }
        MapMarker marker;
        marker.key = key;
        marker.position = cruiseMapLatLng(position);
        marker.size = QSizeF(kCruiseMapPlaceMarkerBox, kCruiseMapPlaceMarkerBox);
        // With this alignment the geographic position lies at the bottom centre of the box, where
        // the pin has its tip, and not in the middle of the glyph.
        marker.alignment = MapMarkerAlignment::bottomCenter;
        marker.ignoresTaps = true;
        // With a box of 30 and a glyph of 40 the glyph's centre is at x = 15 and y = 30 - 20 + 4 =
        // 14, so it reaches from y = -6 to y = 34. Both captures are copies, because painting
        // happens after this function has returned.
        marker.paint = [placeColor, glyph](QPainter &painter, const QSizeF &size, qint64) {
            // The pin's tip lies at the box's bottom centre; the glyph is larger than its box.
            mapPaintGlyph(painter,
                          MapIconFont::mdi,
                          glyph,
                          placeColor,
                          kCruiseMapPlaceGlyph,
                          QPointF(size.width() / 2.0, size.height() - kCruiseMapPlaceGlyph / 2.0 + 4.0));
        };
        places.append(std::move(marker));
    };
    place(QStringLiteral("cruiseStart"), cruise().startPlace.location, QStringLiteral("mapMarkerRight"));
    place(QStringLiteral("cruiseEnd"), cruise().endPlace.location, QStringLiteral("mapMarkerLeftOutline"));
    markers(CruiseMapLayerSlot::cruisePlaces, std::move(places));
}

// ---- Building ----

void FullScreenMapScreen::rebuild()
{
    // Work that was already waiting when the screen was torn down may still end up here. It must
    // not draw again, since the state has been saved and the offline map switched off by then.
    if (m_tornDown) {
        return;
    }
    ++m_rebuildCount;
    // The order is binding: the app bar is fitted from the entries built here, and placeOverlays()
    // comes last because it measures the new statistics panel and the banners with their final
    // texts.
    buildEntries();
    rebuildAppBar();
    rebuildOwnLayers();
    rebuildStatisticsPanel();
    rebuildBanners();
    placeOverlays();
}

void FullScreenMapScreen::buildEntries()
{
    // The full list is assembled in display order first and filtered at the end, so an entry's
    // condition can be changed without touching the others. A colour marks a feature that is
    // switched on.
    const AppTexts &texts = AppState::instance().texts;
    const CruiseMapJoins &joins = cruiseMapJoins();
    const bool skipper = cruise().hasSkipperRights;
    const bool online = !AppState::instance().offlineMode;
    QPointer<FullScreenMapScreen> self(this);
    // An entry whose feature has not joined the map is left out, not shown disabled.
    QList<AppBarAction> entries;
    entries.reserve(10);

    // 1. The cruise's offline map (skippers only).
    entries << mapLayerMenuEntry(this, cruise(), [self] {
        // The chart layers come first: rebuild() refreshes the routes, markers and controls, but
        // does not touch the chart.
        if (self) {
            self->rebuildChartLayers();
            self->rebuild();
        }
    });

    // 2. Routes.
    AppBarAction routes{QStringLiteral("route"), texts.routes, std::nullopt, [self] {
                            if (self) {
                                startDetached(self->routePick());
                            }
                        }};
    if (m_state.showRoutes) {
        routes.color = kCruiseMapGreen;
    }
    entries << routes;

    // 3. Planned routes.
    AppBarAction planned{QStringLiteral("mdi:mapMarkerPath"), texts.showHidePlannedRoute, std::nullopt, [self] {
                             if (self) {
                                 startDetached(self->plannedRouteLoad());
                             }
                         }};
    if (!m_state.shownPlannedRouteIds.isEmpty()) {
        planned.color = kCruiseMapGreen;
    }
    entries << planned;

    // 4. Weather of the routes' points.
    AppBarAction routeWeather{QStringLiteral("cloud"), texts.fetchWeatherData, std::nullopt, {}};
    const std::optional<QList<RoutePolyline>> &current = currentRoutes();
    // The current routes must hold at least one route: an empty list hides the entry just like a
    // missing one.
    routeWeather.visible = bool(joins.fetchRouteWeather) && current && !current->isEmpty() && skipper;
    if (m_state.showRouteWeather) {
        routeWeather.color = kCruiseMapGreen;
    }
    // While a fetch runs, the entry keeps an empty action, so a second tap cannot start another
    // one. The icon is given as a factory because the app bar needs a new widget whenever it is
    // fitted.
    if (m_state.routeWeatherBusy) {
        routeWeather.customIcon = [] {
            return new CruiseMapSpinner(kCruiseMapSpinnerSize, 2.0);
        };
    } else if (joins.fetchRouteWeather) {
        routeWeather.onPressed = [self] {
            if (self && cruiseMapJoins().fetchRouteWeather) {
                startDetached(cruiseMapJoins().fetchRouteWeather(self));
            }
        };
    }
    entries << routeWeather;

    // 5. Weather of tapped points.
    AppBarAction tapWeather{QStringLiteral("mdi:weatherPartlyCloudy"), texts.toggleWeather, std::nullopt, [self] {
                                if (self) {
                                    startDetached(self->weatherToggle());
                                }
                            }};
    // The mode takes precedence over the points. Amber means that the next tap asks for weather;
    // green means that the mode is off but points from earlier taps are still on the map.
    if (m_state.weatherTapMode) {
        tapWeather.color = kCruiseMapAmber;
    } else if (!m_state.tapWeatherPoints.isEmpty()) {
        tapWeather.color = kCruiseMapGreen;
    }
    tapWeather.visible = bool(joins.fetchTapWeather);
    entries << tapWeather;

    // 6. Pictures.
    AppBarAction pictures{QStringLiteral("image"), texts.pictures, std::nullopt, {}};
    if (joins.togglePictureMarkers) {
        pictures.onPressed = [self] {
            if (self && cruiseMapJoins().togglePictureMarkers) {
                startDetached(cruiseMapJoins().togglePictureMarkers(self));
            }
        };
    }
    pictures.visible = bool(pictures.onPressed);
    if (m_state.showPictures) {
        pictures.color = kCruiseMapGreen;
    }
    entries << pictures;

    // 7. GPX import (the whole cruise, skippers, online).
    AppBarAction gpx{QStringLiteral("mdi:import"), QStringLiteral("GPX"), std::nullopt, {}};
    if (joins.importGpx) {
        gpx.onPressed = [self] {
            if (self && cruiseMapJoins().importGpx) {
                startDetached(cruiseMapJoins().importGpx(self));
            }
        };
    }
    // An import adds to the cruise as a whole, so the entry is missing on a map that was opened
    // with its own route list.
    gpx.visible = bool(joins.importGpx) && !m_parameters.routes && skipper && online;
    entries << gpx;

    // 8. Special events.
    AppBarAction events{QStringLiteral("mdi:alertCircle"), texts.specialEvent, std::nullopt, [self] {
                            if (!self) {
                                return;
                            }
                            // The flag is flipped first, then the markers in the state are cleared
                            // or made again, and only then does rebuild() carry them into the
                            // layer. With rebuild() earlier the map would still show the previous
                            // markers.
                            FullScreenMapState &state = self->m_state;
                            state.showEvents = !state.showEvents;
                            if (!state.showEvents) {
                                state.eventMarkers.clear();
                            } else if (cruiseMapJoins().rebuildEventMarkers) {
                                cruiseMapJoins().rebuildEventMarkers(self.data());
                            }
                            self->rebuild();
                        }};
    // Also offered when the given list of events is empty. Without a given list it depends on
    // canEditRoutes(), for which logbookLoad() supplies the events.
    events.visible = bool(joins.rebuildEventMarkers) && (m_parameters.specialEvents.has_value() || canEditRoutes());
    if (m_state.showEvents) {
        events.color = kCruiseMapGreen;
    }
    entries << events;

    // 9. Radio messages (only when a list was given).
    AppBarAction radio{QStringLiteral("mdi:radio"), texts.radioMessage, std::nullopt, [self] {
                           if (!self) {
                               return;
                           }
                           FullScreenMapState &state = self->m_state;
                           state.showRadioMessages = !state.showRadioMessages;
                           if (!state.showRadioMessages) {
                               state.radioMarkers.clear();
                           } else if (cruiseMapJoins().rebuildRadioMessageMarkers) {
                               cruiseMapJoins().rebuildRadioMessageMarkers(self.data());
                           }
                           self->rebuild();
                       }};
    // An empty given list still shows the entry; only a map opened without any list leaves it out.
    radio.visible = bool(joins.rebuildRadioMessageMarkers) && m_parameters.radioMessages.has_value();
    if (m_state.showRadioMessages) {
        radio.color = kCruiseMapGreen;
    }
    entries << radio;

    // 10. Help.
    entries << AppBarAction{QStringLiteral("help_outline"), texts.help, std::nullopt, [self] {
                                startDetached(openHelpTopic(HelpTopic::cruisesMapCrew, self.data()));
                            }};

    QList<AppBarAction> visible;
    // Moves the kept entries over in their order. m_entries thus holds visible entries only, and
    // rebuildAppBar() need not ask again.
    for (AppBarAction &entry : entries) {
        if (entry.visible) {
            visible.append(std::move(entry));
        }
    }
    m_entries = std::move(visible);
}

void FullScreenMapScreen::rebuildAppBar()
{
    // Fitted anew only when something the row shows changed: the window's width or an entry.
    QString fitted = QString::number(window()->width());
    for (const AppBarAction &entry : std::as_const(m_entries)) {
        // One part per entry, for example "800|Routes:#ff4caf50:1:0" for a window 800 wide with
        // the routes entry in green, with an action and without a widget of its own. A change in
        // anything that is not written here, such as the icon's name, does not cause a new fit.
        fitted += QStringLiteral("|%1:%2:%3:%4")
                      .arg(entry.label)
                      .arg(entry.color ? entry.color->name(QColor::HexArgb) : QString())
                      .arg(entry.onPressed ? 1 : 0)
                      .arg(entry.customIcon ? 1 : 0);
    }
    // rebuild() runs after almost any change of state. Leaving here keeps the existing buttons,
    // and with them the keyboard focus and an open tooltip.
    if (fitted == m_fittedBar) {
        return;
    }
    m_fittedBar = fitted;
    // The close button is created anew for each fit and handed over with the entries. It takes the
    // place of the app bar's back button, which the constructor hides.
    auto *close = new QToolButton();
    close->setObjectName(QStringLiteral("cruiseMapCloseButton"));
    close->setAutoRaise(true);
    close->setFixedSize(48, 48);
    close->setIcon(materialIcon(u"close", QColor(Qt::white), kCruiseMapBarIconSize));
    close->setIconSize(QSize(kCruiseMapBarIconSize, kCruiseMapBarIconSize));
    close->setToolTip(AppState::instance().texts.close);
    close->setAccessibleName(AppState::instance().texts.close);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; border-radius: 24px; background: transparent; }"
        "QToolButton:hover, QToolButton:pressed, QToolButton:focus { background: rgba(255, 255, 255, 40); }"));
    QPointer<FullScreenMapScreen> self(this);
    connect(close, &QToolButton::clicked, this, [self] {
        if (self) {
            self->closeScreen();
        }
    });
    m_appBar->setActions(fitAppBarActions(m_entries, this, {close}));
}

void FullScreenMapScreen::rebuildStatisticsPanel()
{
    // Hidden at once, because deleteLater() waits for the event loop and the old panel would
    // otherwise show through beside the new one. Deferred deletion also allows this call to come
    // from a signal of the panel itself.
    if (m_statisticsPanel != nullptr) {
        m_statisticsPanel->hide();
        m_statisticsPanel->deleteLater();
        m_statisticsPanel = nullptr;
    }
    if (m_state.showRoutes) {
        m_statisticsPanel = createStatisticsPanel(this);
        // The factory may return nothing. The pointer is then null, and placeOverlays() lays the
        // map out as if there were no panel.
        if (m_statisticsPanel != nullptr) {
            m_statisticsPanel->setObjectName(QStringLiteral("cruiseMapStatisticsPanel"));
            // A child created under a parent that is already visible stays hidden until it is
            // shown. Its position is still undefined here and comes from placeOverlays(), the last
            // step of rebuild().
            m_statisticsPanel->show();
        }
    }
}

void FullScreenMapScreen::buildBanners()
{
    QPointer<FullScreenMapScreen> self(this);
    // The index stands for the mode throughout the class: 0 is merging, 1 splitting, 2 extending.
    // The banners, icons, texts and cancel buttons are parallel arrays in this order, and so are
    // the names here and the instructions in retranslate().
    for (std::size_t i = 0; i < m_banners.size(); ++i) {
        auto *banner = new QWidget(this);
        banner->setObjectName(QStringList{QStringLiteral("cruiseMapMergeBanner"),
                                          QStringLiteral("cruiseMapSplitBanner"),
                                          QStringLiteral("cruiseMapExtensionBanner")}
                                  .at(int(i)));
        banner->setAttribute(Qt::WA_StyledBackground);
        // The rule for the background is tied to the object's name, so the children do not inherit
        // the dark box and its round corners. The button rules are appended after arg() has filled
        // in the name.
        banner->setStyleSheet(QStringLiteral("#%1 { background: rgba(0, 0, 0, 138); border-radius: 16px; }"
                                             "QLabel { color: white; background: transparent; }")
                                  .arg(banner->objectName())
                              + cruiseMapBannerButtonStyle());
        auto *column = new QVBoxLayout(banner);
        column->setContentsMargins(14, 8, 14, 8);
        column->setSpacing(4);
        auto *line = new QHBoxLayout();
        line->setSpacing(8);
        auto *icon = new QLabel();
        icon->setFixedSize(kCruiseMapBannerIconSize, kCruiseMapBannerIconSize);
        auto *text = new QLabel();
        // Wrapping makes the banner's height depend on its width, which is why placeOverlays()
        // asks the layout for the height that belongs to a given width.
        text->setWordWrap(true);
        line->addWidget(icon, 0, Qt::AlignTop);
        line->addWidget(text, 1);
        column->addLayout(line);
        if (i == 2) {
            m_extensionSummary = new QLabel();
            m_extensionSummary->setObjectName(QStringLiteral("cruiseMapExtensionSummary"));
            m_extensionSummary->setStyleSheet(
                QStringLiteral("color: rgba(255, 255, 255, 179); font-size: 12pt; background: transparent;"));
            column->addWidget(m_extensionSummary);
        }
        auto *buttons = new QHBoxLayout();
        buttons->setSpacing(4);
        buttons->addStretch(1);
        if (i == 2) {
            m_extendUndo = new QToolButton();
            m_extendUndo->setObjectName(QStringLiteral("cruiseMapExtendUndo"));
            m_extendUndo->setCursor(Qt::PointingHandCursor);
            buttons->addWidget(m_extendUndo);
            // The join is expected to change the points and refresh the map itself; nothing is
            // rebuilt here after the call.
            connect(m_extendUndo, &QToolButton::clicked, this, [self] {
                if (self && cruiseMapJoins().undoExtensionPoint) {
                    cruiseMapJoins().undoExtensionPoint(self.data());
                }
            });
        }
        auto *cancel = new QPushButton();
        cancel->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(cancel);
        m_bannerCancels.at(i) = cancel;
        if (i == 1) {
            m_splitConfirm = new QPushButton();
            m_splitConfirm->setObjectName(QStringLiteral("cruiseMapSplitConfirm"));
            m_splitConfirm->setProperty("confirm", true);
            m_splitConfirm->setCursor(Qt::PointingHandCursor);
            buttons->addWidget(m_splitConfirm);
            connect(m_splitConfirm, &QPushButton::clicked, this, [self] {
                if (self && cruiseMapJoins().splitRoute) {
                    startDetached(cruiseMapJoins().splitRoute(self));
                }
            });
        } else if (i == 2) {
            m_extendConfirm = new QPushButton();
            m_extendConfirm->setObjectName(QStringLiteral("cruiseMapExtendConfirm"));
            m_extendConfirm->setProperty("confirm", true);
            m_extendConfirm->setCursor(Qt::PointingHandCursor);
            buttons->addWidget(m_extendConfirm);
            connect(m_extendConfirm, &QPushButton::clicked, this, [self] {
                if (self && cruiseMapJoins().extendRoute) {
                    startDetached(cruiseMapJoins().extendRoute(self));
                }
            });
        }
        column->addLayout(buttons);
        m_banners.at(i) = banner;
        m_bannerIcons.at(i) = icon;
        m_bannerTexts.at(i) = text;
        // Starts hidden; from then on rebuildBanners() alone decides from the modes in the state
        // whether it shows.
        banner->hide();
    }

    // Merge: leave the mode, drop the hint, draw the flags without the highlight.
    connect(m_bannerCancels.at(0), &QPushButton::clicked, this, [self] {
        if (!self) {
            return;
        }
        self->m_state.mergeFirstRouteIndex.reset();
        self->hideHint();
        self->rebuildRouteLayers();
    });
    // Split: leave the mode and drop the chosen point.
    connect(m_bannerCancels.at(1), &QPushButton::clicked, this, [self] {
        if (!self) {
            return;
        }
        // Index, id and position describe the same choice, so they are dropped together. Clearing
        // only some of them would leave values from this split behind for the next one.
        self->m_state.splitRouteIndex.reset();
        self->m_state.splitRouteId.clear();
        self->m_state.splitPointIndex.reset();
        self->m_state.splitPointPosition.reset();
        self->hideHint();
        self->rebuild();
    });
    // Extension: the route operations leave the mode.
    connect(m_bannerCancels.at(2), &QPushButton::clicked, this, [self] {
        if (!self) {
            return;
        }
        // When the join is set, leaving the mode and redrawing are its job. The other branch makes
        // sure that the banner can still be left when it is not.
        if (cruiseMapJoins().cancelExtension) {
            cruiseMapJoins().cancelExtension(self.data());
        } else {
            self->m_state.extendRouteIndex.reset();
            self->m_state.extensionPoints.clear();
            self->hideHint();
            self->rebuild();
        }
    });
}

void FullScreenMapScreen::rebuildBanners()
{
    mergeBanner()->setVisible(m_state.mergeMode());
    splitBanner()->setVisible(m_state.splitMode());
    extensionBanner()->setVisible(m_state.extensionMode());
    // A confirm button is enabled only when its action can run: a point has been chosen and the
    // feature has joined the map. Undo needs nothing but a point.
    m_splitConfirm->setEnabled(m_state.splitPointIndex.has_value() && bool(cruiseMapJoins().splitRoute));
    const bool points = !m_state.extensionPoints.isEmpty();
    m_extendUndo->setEnabled(points);
    m_extendConfirm->setEnabled(points && bool(cruiseMapJoins().extendRoute));
    // Set here and not in retranslate() because the icon depends on which end of the route is
    // being extended, and that can differ each time the mode is entered.
    m_bannerIcons.at(2)->setPixmap(
        mdiIcon(m_state.extendAtEnd ? u"rayEndArrow" : u"rayStartArrow", QColor(Qt::white), kCruiseMapBannerIconSize)
            .pixmap(kCruiseMapBannerIconSize, kCruiseMapBannerIconSize));

    // The extension's summary: length, time and speed of what the taps add.
    QString summary;
    if (m_state.extensionMode() && points) {
        const std::optional<QList<RoutePolyline>> &routes = currentRoutes();
        summary = velmar::extensionSummaryText(
            routes ? &*routes : nullptr, m_state.extendRouteIndex, m_state.extendAtEnd, m_state.extensionPoints);
    }
    // An empty summary hides its label, so the banner does not keep a blank line. This changes the
    // banner's height, another reason why the overlays are placed afterwards.
    m_extensionSummary->setText(summary);
    m_extensionSummary->setVisible(!summary.isEmpty());
}

void FullScreenMapScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    // In the order of the banners: merge, split, extension. Exchanging two of them would put an
    // instruction on the wrong banner.
    const std::array<QString, 3> instructions{
        texts.tapStartEndPointRoute, texts.tapSpotRouteWhereShould, texts.tapMapExtendRoutePoint};
    m_bannerIcons.at(0)->setPixmap(materialIconPixmap(u"merge_type", QColor(Qt::white), kCruiseMapBannerIconSize));
    m_bannerIcons.at(1)->setPixmap(mdiIcon(u"contentCut", QColor(Qt::white), kCruiseMapBannerIconSize)
                                       .pixmap(kCruiseMapBannerIconSize, kCruiseMapBannerIconSize));
    for (std::size_t i = 0; i < m_banners.size(); ++i) {
        m_bannerTexts.at(i)->setText(instructions.at(i));
        m_bannerCancels.at(i)->setText(texts.cancel);
    }
    m_splitConfirm->setText(texts.splitRoute);
    m_extendConfirm->setText(texts.extendRoute);
    m_extendUndo->setIcon(materialIcon(u"undo", QColor(Qt::white), 20));
    m_extendUndo->setToolTip(texts.back);
    m_extendUndo->setAccessibleName(texts.back);
    m_positionButton->setIcon(mdiIcon(u"crosshairsGps", QColor(Qt::white), kCruiseMapPositionIconSize));
    m_positionButton->setToolTip(texts.position);
    m_positionButton->setAccessibleName(texts.position);
    m_appBar->restyle();
    m_appBar->setBackground(QColor(Qt::transparent));
    // The close button's tooltip is not part of the key for the app bar. Emptying the key forces
    // the next rebuildAppBar() to fit the bar again, so callers follow retranslate() with
    // rebuild().
    m_fittedBar.clear();
}

void FullScreenMapScreen::placeOverlays()
{
    // There is no layout manager for these widgets because they overlap on purpose. Their geometry
    // therefore has to be set again after each change in size or contents.
    const int barHeight = m_appBar->sizeHint().height();
    m_map->setGeometry(rect());
    m_progress->move((width() - m_progress->width()) / 2, (height() - m_progress->height()) / 2);
    m_appBar->setGeometry(0, 0, width(), barHeight);
    m_scrim->setGeometry(0, 0, width(), barHeight + kCruiseMapScrimExtra);

    // The position button at the lower right.
    m_positionButton->move(width() - kCruiseMapEdge - m_positionButton->width(),
                           height() - kCruiseMapEdge - m_positionButton->height());

    // The statistics panel at the lower left, clear of the position button.
    if (m_statisticsPanel != nullptr) {
        // Three edges are taken off: left of the panel, between panel and button, and right of the
        // button. At a width of 400 that leaves 400 - 48 - 56 = 296. The lower bound of 0 keeps a
        // very narrow window from giving a negative width.
        const int available = std::max(0, width() - 3 * kCruiseMapEdge - m_positionButton->width());
        const int panelWidth = std::min(available, m_statisticsPanel->sizeHint().width());
        // Asked with the width the panel really gets: when it is squeezed, wrapped text makes it
        // higher than its size hint says.
        const int panelHeight = m_statisticsPanel->hasHeightForWidth() ? m_statisticsPanel->heightForWidth(panelWidth)
                                                                       : m_statisticsPanel->sizeHint().height();
        m_statisticsPanel->setGeometry(
            kCruiseMapEdge, height() - kCruiseMapEdge - panelHeight, panelWidth, panelHeight);
    }

    // Hints stand above the position button and the statistics panel.
    int bottomReach = m_positionButton->height();
    if (m_statisticsPanel != nullptr) {
        bottomReach = std::max(bottomReach, m_statisticsPanel->height());
    }
    // The taller of the two counts, plus one edge: 56 + 16 = 72 with the button alone, 120 + 16 =
    // 136 beside a panel 120 high.
    setProperty("snackBarInset", bottomReach + kCruiseMapEdge);

    // The banner of the active mode across the top of the map, under the app bar.
    const int bannerWidth = std::max(0, width() - 2 * kCruiseMapEdge);
    for (QWidget *banner : m_banners) {
        // At a width of 400 the banner gets 368. Hidden banners are placed as well, so one is
        // already in position when its mode begins.
        const int bannerHeight = banner->layout()->hasHeightForWidth()
                                     ? banner->layout()->totalHeightForWidth(bannerWidth)
                                     : banner->sizeHint().height();
        banner->setGeometry(kCruiseMapEdge, barHeight + kCruiseMapBannerTop, bannerWidth, bannerHeight);
    }

    // Repeated at every call because a newly created statistics panel starts on top of its
    // siblings. From bottom to top the result is progress ring, map, panel, banners, position
    // button, shade and app bar; the bar comes last so that its buttons stay reachable above the
    // shade.
    m_progress->lower();
    m_map->stackUnder(m_scrim);
    m_progress->stackUnder(m_map);
    if (m_statisticsPanel != nullptr) {
        m_statisticsPanel->raise();
    }
    for (QWidget *banner : m_banners) {
        banner->raise();
    }
    m_positionButton->raise();
    m_scrim->raise();
    m_appBar->raise();
}

void FullScreenMapScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A full rebuild() is not needed, since the contents of layers and banners do not depend on
    // the size. The app bar does, because the width decides how many entries fit.
    placeOverlays();
    rebuildAppBar();
}

void FullScreenMapScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        // retranslate() goes first: it clears the app bar's key and sets the texts that rebuild()
        // then measures.
        retranslate();
        rebuild();
    });
    // A widget can be shown more than once, for example after being hidden. The opening steps,
    // with their hint and their loading, must run only the first time.
    if (!m_firstFrameSeen) {
        m_firstFrameSeen = true;
        // After the first frame has been drawn.
        QPointer<FullScreenMapScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) {
                startDetached(self->afterFirstFrame());
            }
        });
    }
}

void FullScreenMapScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        rebuild();
    }
}

void FullScreenMapScreen::showHint(const QString &text, std::chrono::milliseconds duration)
{
    SnackBar::show(this, text, duration);
}

void FullScreenMapScreen::hideHint()
{
    SnackBar::hideCurrent(this);
}

// ---- Opening and closing ----

QCoro::Task<> FullScreenMapScreen::afterFirstFrame()
{
    // Taken before anything is started. The steps below may give other code a chance to close the
    // screen, and this pointer is the only way to notice that without touching a deleted object.
    QPointer<FullScreenMapScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    // 1. The pick hint.
    if (m_parameters.pickPosition && mounted()) {
        showHint(texts.tapMapTakeOverPosition);
    }
    // 2. The offline map, then the remembered routes; the later steps do not wait for it.
    QCoro::Task<> restore = activateOfflineMapAndRestore();
    // A QCoro task starts running as soon as it is called, so part of the restoring may already
    // have happened here. If the screen is gone, the task is still awaited to its end, but none of
    // the later steps runs.
    if (!self || !mounted()) {
        co_await std::move(restore);
        co_return;
    }
    // 3. An explicit route list is drawn at once.
    if (m_parameters.routes) {
        rebuildRouteLayers();
    }
    // 4. The logbook for engine times and attached events.
    if (canEditRoutes()) {
        // Detached, so that a slow logbook does not hold up the events and messages below.
        // logbookLoad() refreshes the map itself when it is done.
        startDetached(logbookLoad());
    }
    // 5. and 6. Given events and radio messages.
    if (self && m_parameters.specialEvents && !m_parameters.specialEvents->isEmpty()) {
        if (cruiseMapJoins().rebuildEventMarkers) {
            cruiseMapJoins().rebuildEventMarkers(this);
        }
        // The join only fills the markers in the state; it takes this call to bring them into
        // their layer. It also runs when there is no join, which does no harm.
        rebuild();
    }
    if (self && m_parameters.radioMessages && !m_parameters.radioMessages->isEmpty()) {
        if (cruiseMapJoins().rebuildRadioMessageMarkers) {
            cruiseMapJoins().rebuildRadioMessageMarkers(this);
        }
        rebuild();
    }
    co_await std::move(restore);
    if (self) {
        // Set only once the offline map and the remembered routes are finished too, so it marks
        // the end of the whole opening and not just of the steps above.
        m_setUpDone = true;
    }
}

QCoro::Task<> FullScreenMapScreen::activateOfflineMapAndRestore()
{
    QPointer<FullScreenMapScreen> self(this);
    co_await TileLayers::activateMBTiles(cruise().id);
    if (!self || !mounted()) {
        // Closed while the offline map was being opened: the tear-down's switch-off came too early.
        TileLayers::clearMBTiles();
        co_return;
    }
    // The chart layers can only be built from the offline map once it has been activated. The
    // remembered routes follow last, on a map that already shows its chart.
    rebuildChartLayers();
    m_progress->hide();
    rebuild();
    co_await restoreLastShownRoutes();
}

QCoro::Task<> FullScreenMapScreen::offlineMapChanged()
{
    QPointer<FullScreenMapScreen> self(this);
    co_await TileLayers::activateMBTiles(cruise().id);
    if (!self || !mounted()) {
        co_return;
    }
    rebuildChartLayers();
    rebuild();
}

void FullScreenMapScreen::tearDown()
{
    if (m_tornDown) {
        return;
    }
    // The order matters: the callback and the saving read the state as the user left it, so both
    // come before the flag that stops further rebuilding. The flag also turns a second call, such
    // as the one from the destructor, into a no-op.
    if (m_onTearDown) {
        m_onTearDown(*this);
    }
    saveLastShownRoutes();
    m_tornDown = true;
    TileLayers::clearMBTiles();
    // Leaving the map in the weather mode, or with weather points still on it, could leave a hint
    // standing that belongs to it.
    if (m_state.weatherTapMode || !m_state.tapWeatherPoints.isEmpty()) {
        SnackBar::hideCurrent(this);
    }
}

void FullScreenMapScreen::closeScreen(std::optional<GeoPosition> position)
{
    if (m_closing) {
        return;
    }
    // An empty QVariant stands for closing without a choice; openCruiseMap() turns it into an
    // empty result.
    const QVariant result = position ? QVariant::fromValue(*position) : QVariant();
    if (Navigator *navigator = Navigator::of(this)) {
        // Set only when a navigator was found, so a call that had no effect can be repeated. After
        // that a second tap does nothing, and the page is not removed twice.
        m_closing = true;
        navigator->remove(Navigator::pageOf(this), result);
    }
}

// ---- Remembered routes ----

void FullScreenMapScreen::saveLastShownRoutes()
{
    if (!rememberLastRoutes()) {
        return;
    }
    // The routes' ids are stored, not their indices, because the order or number of routes may
    // differ the next time. With the routes switched off, "all" is false and "routes" is empty,
    // which restores as nothing shown.
    const std::optional<QList<RoutePolyline>> &routes = currentRoutes();
    QJsonArray ids;
    if (m_state.showRoutes && routes) {
        for (int i = 0; i < routes->size(); ++i) {
            if (m_state.routeSelected(i)) {
                ids.append(routes->at(i).polylineId);
            }
        }
    }
    QStringList planned(m_state.shownPlannedRouteIds.cbegin(), m_state.shownPlannedRouteIds.cend());
    // The iteration order of a QSet is arbitrary. Sorting makes the same choice give the same text
    // each time.
    planned.sort();
    QJsonObject record;
    // Stored besides the ids because it means something else: routes recorded later are then shown
    // too. A record may read {"all":true,"planned":[],"routes":["r1","r2"]}.
    record.insert(QStringLiteral("all"), m_state.showRoutes && m_state.selectedRouteIndices.isEmpty());
    record.insert(QStringLiteral("routes"), ids);
    record.insert(QStringLiteral("planned"), QJsonArray::fromStringList(planned));
    const QString text = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    // This can run from the destructor, so the writing must outlive the screen. It gets finished
    // texts and does not touch any member.
    startDetached(cruiseMapStoreText(lastRoutesKey(), text));
}

QCoro::Task<> FullScreenMapScreen::restoreLastShownRoutes()
{
    if (!rememberLastRoutes()) {
        co_return;
    }
    const std::optional<QString> text = AppState::instance().preferences().getString(lastRoutesKey());
    if (!text) {
        co_return;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &parseError);
    // False both for text that is not JSON and for valid JSON of another kind, such as an array.
    // In the second case there is no parse error to report, hence the fixed text. The map then
    // opens without remembered routes.
    if (!document.isObject()) {
        const QString reason = parseError.error != QJsonParseError::NoError
                                   ? parseError.errorString()
                                   : QStringLiteral("the remembered routes are not a JSON object");
        cruiseMapLog().warning(kCruiseMapLogPrefix + QStringLiteral("restoreLastShownRoutes: ") + reason);
        co_return;
    }
    const QJsonObject record = document.object();
    // Compared with the value true itself: a missing entry, a number or the text "true" counts as
    // false.
    const bool all = record.value(QStringLiteral("all")) == QJsonValue(true);
    const QStringList saved = cruiseMapTexts(record.value(QStringLiteral("routes")));
    const QStringList savedPlanned = cruiseMapTexts(record.value(QStringLiteral("planned")));

    const std::optional<QList<RoutePolyline>> &routes = currentRoutes();
    if (routes && !routes->isEmpty() && (all || !saved.isEmpty())) {
        QSet<int> indices;
        // When all routes were shown, the ids are not compared at all, so routes added since the
        // last visit appear as well.
        if (!all) {
            for (int i = 0; i < routes->size(); ++i) {
                if (saved.contains(routes->at(i).polylineId)) {
                    indices.insert(i);
                }
            }
        }
        // Guards against a trap: an empty set of indices means every route. If none of the saved
        // ids exists any more, storing the empty set with the routes switched on would show all of
        // them instead of none.
        if (all || !indices.isEmpty()) {
            m_state.showRoutes = true;
            // A complete selection is turned into the empty set, the usual form for "all". Of
            // three routes, the saved ids of the first and third give {0, 2}; the ids of all three
            // give the empty set.
            if (indices.size() == routes->size()) {
                indices.clear();
            }
            m_state.selectedRouteIndices = indices;
            rebuildRouteLayers();
            startDetached(logbookLoad());
            rebuild();
        }
    }

    // The recorded routes above come from data the screen already has, while the planned ones must
    // be loaded. Without a connection only this second half is left out.
    if (savedPlanned.isEmpty() || AppState::instance().offlineMode) {
        co_return;
    }
    QPointer<FullScreenMapScreen> self(this);
    QList<PlannedRoute> planned;
    try {
        auto loading = PlannedRoute::plannedRouteLoadByCruisesId(this, cruise().id);
        planned = co_await std::move(loading);
    } catch (...) {
        cruiseMapLog().error(kCruiseMapLogPrefix + QStringLiteral("restoreLastShownRoutes plannedRouteLoad: ")
                             + errorText(std::current_exception()));
        co_return;
    }
    if (!self || !mounted()) {
        co_return;
    }
    m_state.plannedRoutes = planned;
    // Marks the list as loaded, so a later tap on the planned routes entry uses it instead of
    // loading again.
    m_state.plannedRoutesLoaded = true;
    QSet<QString> shown;
    for (const PlannedRoute &route : std::as_const(m_state.plannedRoutes)) {
        // Goes through the loaded routes and not through the saved ids, so the id of a planned
        // route deleted meanwhile drops out by itself.
        if (savedPlanned.contains(route.id)) {
            shown.insert(route.id);
        }
    }
    m_state.shownPlannedRouteIds = shown;
    // The lines and markers in the state are made first; rebuild() then copies them into the
    // layers.
    rebuildPlannedRouteLayers();
    rebuild();
}

// ---- Tool-bar handlers ----

QCoro::Task<> FullScreenMapScreen::centreOnIpPosition()
{
    QPointer<FullScreenMapScreen> self(this);
    GeoPosition position;
    try {
        auto lookup = m_ipPositionLookup();
        position = co_await std::move(lookup);
    } catch (...) {
        // The camera stays where it is.
        if (self) {
            cruiseMapLog().warning(kCruiseMapLogPrefix + QStringLiteral("centreOnIpPosition: ")
                                   + errorText(std::current_exception()));
        }
        co_return;
    }
    // Stored before asking whether the screen still exists: the position is useful even if the map
    // was closed during the wait, since the next map without a known start place opens there.
    AppState::instance().lastPosition = position;
    if (!self || !mounted()) {
        co_return;
    }
    MapFit fit = MapFit::ofPoints({cruiseMapLatLng(position)});
    // A single point has no extent from which a zoom could be derived. Equal limits fix it at 16.
    fit.minZoom = kCruiseMapPositionZoom;
    fit.maxZoom = kCruiseMapPositionZoom;
    try {
        // The handler runs detached, so there is no caller to deal with an exception. It is
        // logged, and the map stays usable.
        m_map->animateToFit(fit);
    } catch (...) {
        cruiseMapLog().warning(kCruiseMapLogPrefix + QStringLiteral("centreOnIpPosition: ")
                               + errorText(std::current_exception()));
    }
}

QCoro::Task<> FullScreenMapScreen::weatherToggle()
{
    const AppTexts &texts = AppState::instance().texts;
    if (m_state.weatherTapMode) {
        hideHint();
        m_state.weatherTapMode = false;
        // Cleared together with the mode, so that tapping works at once when the mode is entered
        // again, even if an earlier answer is still outstanding. The points found so far stay on
        // the map.
        m_state.weatherTapBusy = false;
        rebuild();
        co_return;
    }
    const auto &chosen = mapWeatherJoins().weatherSourceChosen;
    // Both must hold: the function has been set and it reports a chosen source. Otherwise the mode
    // stays off and the hint points to the settings.
    if (chosen && chosen()) {
        m_state.weatherTapMode = true;
        rebuild();
        showHint(texts.tapMapCheckWeather);
    } else {
        showHint(texts.selectWeatherSourceSettings);
    }
}

QCoro::Task<> FullScreenMapScreen::plannedRouteLoad()
{
    const AppTexts &texts = AppState::instance().texts;
    if (AppState::instance().offlineMode) {
        showHint(texts.noPlannedRouteAvailable);
        co_return;
    }
    QPointer<FullScreenMapScreen> self(this);
    // Loaded once per screen. A failure leaves the flag unset, so the next tap tries again; an
    // empty answer counts as loaded and only shows the hint.
    if (!m_state.plannedRoutesLoaded) {
        QList<PlannedRoute> planned;
        try {
            auto loading = PlannedRoute::plannedRouteLoadByCruisesId(this, cruise().id);
            planned = co_await std::move(loading);
        } catch (...) {
            cruiseMapLog().error(kCruiseMapLogPrefix + QStringLiteral("plannedRouteLoad: ")
                                 + errorText(std::current_exception()));
            if (self && mounted()) {
                showHint(AppState::instance().texts.noPlannedRouteAvailable);
            }
            co_return;
        }
        if (!self || !mounted()) {
            co_return;
        }
        m_state.plannedRoutes = planned;
        m_state.plannedRoutesLoaded = true;
    }
    if (m_state.plannedRoutes.isEmpty()) {
        showHint(AppState::instance().texts.noPlannedRouteAvailable);
        co_return;
    }
    if (m_state.plannedRoutes.size() == 1) {
        const QString id = m_state.plannedRoutes.first().id;
        // remove() reports whether the id was there. If it was, the route is now switched off; if
        // not, it is switched on. A single planned route thus needs no list to choose from.
        if (!m_state.shownPlannedRouteIds.remove(id)) {
            m_state.shownPlannedRouteIds.insert(id);
        }
        rebuildPlannedRouteLayers();
        rebuild();
        co_return;
    }
    QSet<QString> ids;
    for (const PlannedRoute &route : std::as_const(m_state.plannedRoutes)) {
        ids.insert(route.id);
    }
    co_await plannedRouteSheet(ids);
}

QCoro::Task<> FullScreenMapScreen::routePick()
{
    // Started on the side, as the engine times and attached events should not delay the list.
    // Repeated taps are harmless because logbookLoad() ignores calls while it is loading or has
    // loaded.
    startDetached(logbookLoad());
    const std::optional<QList<RoutePolyline>> &routes = currentRoutes();
    if (!routes || routes->isEmpty()) {
        showHint(AppState::instance().texts.noRecordedRoute);
        co_return;
    }
    if (routes->size() >= 2) {
        QList<int> indices;
        for (int i = 0; i < routes->size(); ++i) {
            indices.append(i);
        }
        // Only the order of display is sorted; the numbers stay positions in the original list,
        // which is what the selection stores. With starts at 10:00, 08:00 and 10:00 the result is
        // 1, 0, 2: equal starts keep their order because the sort is stable.
        std::stable_sort(indices.begin(), indices.end(), [&routes](int a, int b) {
            return routes->at(a).start.toDateTime() < routes->at(b).start.toDateTime();
        });
        co_await routePickerSheet(indices, kCruiseMapRouteDateFormat);
        co_return;
    }
    // A single route: switched on and off as a whole.
    m_state.showRoutes = !m_state.showRoutes;
    // Emptied in both directions. A leftover index would otherwise narrow the display the next
    // time the route is switched on.
    m_state.selectedRouteIndices.clear();
    if (m_state.showRoutes) {
        rebuildRouteLayers();
        const RoutePolyline &route = routes->first();
        showHint(route.start.toLocalTime().toString(kCruiseMapRouteDateFormat) + QStringLiteral(" → ")
                 + route.end.toLocalTime().toString(kCruiseMapRouteDateFormat));
    } else {
        clearRouteLayers();
        rebuild();
    }
}

QCoro::Task<> FullScreenMapScreen::logbookLoad()
{
    // Several places ask for the logbook, and this makes the calls cheap. The loading flag is set
    // before the first wait, so a second call during that time returns at once instead of loading
    // in parallel.
    if (m_state.logbookLoaded || m_logbookLoading || AppState::instance().offlineMode) {
        co_return;
    }
    QPointer<FullScreenMapScreen> self(this);
    m_logbookLoading = true;
    try {
        auto loading = LogbookData::logbookDataLoadWithCruisesId(this, cruise().id);
        const QList<LogbookData> entries = co_await std::move(loading);
        if (!self || !mounted()) {
            co_return;
        }
        m_logbookLoading = false;
        // Cleared only after the answer has arrived, so a failed load leaves the previous values
        // in place.
        m_state.engineHoursByDay.clear();
        m_state.logbookEventPairs.clear();
        m_state.anchoredEventsByRouteEnd.clear();
        for (const LogbookData &entry : entries) {
            // A later entry of the same day replaces an earlier one.
            m_state.engineHoursByDay.insert(cruiseMapDayKey(entry.logbookDateTime.dateTime), entry.machineRunningTime);
            for (const LogbookSpecialEvent &event : entry.specialEvents) {
                const LogbookEventPair pair{entry, event};
                m_state.logbookEventPairs.append(pair);
                // An event belongs to a route's end only when both the route's id and the end are
                // given. The key joins them with "|", and lookups have to put it together in the
                // same way.
                if (!event.anchorPolylineId.isEmpty() && !event.anchorEnd.isEmpty()) {
                    m_state.anchoredEventsByRouteEnd.insert(event.anchorPolylineId + QLatin1Char('|') + event.anchorEnd,
                                                            pair);
                }
            }
        }
        m_state.logbookLoaded = true;
        // Only an editable map takes its events from the logbook pairs filled above. A map with
        // given events does not depend on them.
        if (canEditRoutes() && m_state.showEvents && cruiseMapJoins().rebuildEventMarkers) {
            cruiseMapJoins().rebuildEventMarkers(this);
        }
        // Events attached to a route's end affect the route layers, but only if there are such
        // events and the routes are shown. In the other cases refreshing the rest is enough.
        if (m_state.anchoredEventsByRouteEnd.isEmpty() || !m_state.showRoutes) {
            rebuild();
        } else {
            rebuildRouteLayers();
        }
    } catch (...) {
        if (self) {
            // Without this reset every later call would stop at the check at the top, and the
            // logbook could not be loaded again.
            m_logbookLoading = false;
        }
        cruiseMapLog().warning(kCruiseMapLogPrefix + QStringLiteral("logbook load for engine time: ")
                               + errorText(std::current_exception()));
    }
}

// ---- Taps ----

void FullScreenMapScreen::onMapTap(const GeoPosition &position)
{
    // The order decides which meaning a tap has when several could apply: picking a position,
    // extending, splitting, merging, weather. Each of these ends the handling, even when its join
    // is not set, so a tap inside a mode does not place an event by accident.
    if (m_parameters.pickPosition) {
        closeScreen(position);
        return;
    }
    const CruiseMapJoins &joins = cruiseMapJoins();
    if (m_state.extensionMode()) {
        if (joins.addExtensionPoint) {
            joins.addExtensionPoint(this, position);
        }
        return;
    }
    if (m_state.splitMode()) {
        if (joins.pickSplitPoint) {
            joins.pickSplitPoint(this, position);
        }
        return;
    }
    if (m_state.mergeMode()) {
        // The second route is chosen by tapping its flag.
        return;
    }
    if (m_state.weatherTapMode) {
        startDetached(weatherTap(position));
        return;
    }
    // Outside any mode a tap does the same as a long press. Long presses also come here directly
    // from the map, without passing the modes above.
    onMapLongPress(position);
}

void FullScreenMapScreen::onMapLongPress(const GeoPosition &position)
{
    // A marker being dragged keeps the press.
    if (!m_state.movingEventId.isEmpty() || !m_state.movingRadioMessageId.isEmpty()) {
        return;
    }
    // Needed for real long presses only, since a tap has already been answered in onMapTap().
    if (m_parameters.pickPosition) {
        closeScreen(position);
        return;
    }
    const auto &place = cruiseMapJoins().placeEvent;
    // The same right as for the events entry in the app bar: either a list of events was given or
    // the cruise may be edited.
    if (place && (m_parameters.specialEvents.has_value() || canEditRoutes())) {
        startDetached(place(QPointer<FullScreenMapScreen>(this), position));
    }
}

QCoro::Task<> FullScreenMapScreen::weatherTap(GeoPosition position)
{
    // A copy, not a reference: the table can be changed while this coroutine waits. One request
    // runs at a time, and taps during it are ignored.
    const auto fetch = cruiseMapJoins().fetchTapWeather;
    if (!fetch || m_state.weatherTapBusy) {
        co_return;
    }
    QPointer<FullScreenMapScreen> self(this);
    m_state.weatherTapBusy = true;
    // The marker waits for its weather; the hint of the weather mode (or an earlier point's weather) goes.
    m_state.tapWeatherPoints.append(TapWeatherPoint{position, std::nullopt});
    // The entry made here, found again after the wait: the user may have removed or cleared points meanwhile,
    // which moves it or takes it away.
    const auto waitingEntry = [this, position]() -> qsizetype {
        // Searched from the end, because the newest point is the most likely one; "no weather yet"
        // tells it from an earlier, answered point at the same position. If the user removes the
        // first of three points during the wait, the entry has moved from index 2 to 1. The search
        // uses the screen, so call it only after checking that it still exists.
        for (qsizetype i = m_state.tapWeatherPoints.size() - 1; i >= 0; --i) {
            const TapWeatherPoint &point = m_state.tapWeatherPoints.at(i);
            if (point.position == position && !point.weather) {
                return i;
            }
        }
        return -1;
    };
    rebuild();
    hideHint();
    try {
        // The wait is limited by m_tapWeatherBound. A failure lands in the handler below, which
        // takes the waiting point off the map again.
        auto asking = withTimeout<QByteArray>(fetch(position), m_tapWeatherBound, QStringLiteral("weather"));
        QByteArray weather = co_await std::move(asking);
        if (!self || !mounted()) {
            if (self) {
                m_state.weatherTapBusy = false;
            }
            co_return;
        }
        m_state.weatherTapBusy = false;
        // The answer goes to its entry while the list still has one there; it is shown either way.
        TapWeatherPoint answered{position, std::move(weather)};
        // If the point is gone, it is not added again, since the user has removed it on purpose.
        // The list is changed before rebuild(), so the marker changes from waiting to answered at
        // once.
        if (const qsizetype index = waitingEntry(); index >= 0) {
            m_state.tapWeatherPoints[index] = answered;
        }
        rebuild();
        hideHint();
        if (const auto &show = cruiseMapJoins().showTapWeather) {
            show(this, answered);
        }
    } catch (...) {
        cruiseMapLog().error(QStringLiteral("CruiseMap - weather fetch: ") + errorText(std::current_exception()));
        if (!self) {
            co_return;
        }
        // Released before asking whether the screen is still shown. Otherwise a screen that exists
        // but is not shown at this moment would ignore all further weather taps.
        m_state.weatherTapBusy = false;
        if (!mounted()) {
            co_return;
        }
        // The user may have cleared the points meanwhile: only the entry made here goes.
        if (const qsizetype index = waitingEntry(); index >= 0) {
            m_state.tapWeatherPoints.removeAt(index);
        }
        rebuild();
        hideHint();
    }
}

// ---- Opening from elsewhere ----

QCoro::Task<std::optional<GeoPosition>> openCruiseMap(QWidget *context, CruiseMapParameters parameters)
{
    auto *page = new FullScreenMapScreen(std::move(parameters));
    const QVariant result = co_await pushPage(context, page);
    // A closed map without a chosen position gives an invalid QVariant, which cannot be converted.
    // The page is not touched after the wait, as it may already be deleted.
    if (!result.canConvert<GeoPosition>()) {
        co_return std::nullopt;
    }
    co_return result.value<GeoPosition>();
}

QCoro::Task<> openCruiseMapFromHub(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    Q_UNUSED(onChanged);
    CruiseMapParameters parameters;
    // Only the cruise is given. The map therefore shows its recorded routes, remembers the choice
    // if the user has set that, and allows editing with the needed rights.
    parameters.cruise = std::move(cruise);
    co_await openCruiseMap(context, std::move(parameters));
}

QCoro::Task<LogbookDayContent> openCruiseDayMap(
    QWidget *context, CruisesData cruise, QString entryId, LogbookDayContent day, double engineRunningHours)
{
    CruiseMapParameters parameters;
    parameters.cruise = std::move(cruise);
    // Copied and not moved, because the day is needed again below. Setting the lists even when
    // they are empty is what makes this a day map: routes are on from the start, nothing is
    // remembered for the cruise, and the cruise's own routes stay out.
    parameters.routes = day.routes;
    parameters.logbookEntryId = std::move(entryId);
    parameters.specialEvents = day.specialEvents;
    parameters.radioMessages = day.radioMessages;
    parameters.engineHours = engineRunningHours;
    auto *page = new FullScreenMapScreen(std::move(parameters));
    // What the map leaves behind: read when it is torn down, or, while it still exists after closing (its
    // deletion is deferred), right after.
    auto left = std::make_shared<LogbookDayContent>(day);
    auto readBack = [left](const FullScreenMapScreen &screen) {
        const CruiseMapParameters &shown = screen.parameters();
        // Only these three lists are taken over. Whatever else the day holds is returned as it was
        // passed in. The shared pointer keeps the target alive if the screen is deleted after this
        // coroutine has ended.
        left->routes = shown.routes.value_or(QList<RoutePolyline>());
        left->specialEvents = shown.specialEvents.value_or(QList<LogbookSpecialEvent>());
        left->radioMessages = shown.radioMessages.value_or(QList<RadioMessage>());
    };
    page->setOnTearDown(readBack);
    QPointer<FullScreenMapScreen> stillThere(page);
    co_await pushPage(context, page);
    // If the page is gone, its tear-down has already filled the result. If it still exists, the
    // callback has not run yet, so the values are read here; the later run then writes to an
    // object nobody reads any more.
    if (stillThere) {
        readBack(*stillThere);
    }
    co_return *left;
}

QCoro::Task<std::optional<GeoPosition>>
pickPositionOnCruiseMap(QWidget *context, CruisesData cruise, LogbookMapPreview preview)
{
    CruiseMapParameters parameters;
    parameters.cruise = std::move(cruise);
    parameters.pickPosition = true;
    GeoPosition at;
    // The item being edited is put on the map as a list of one, so its marker can be seen while a
    // new place is chosen. A preview of neither kind leaves both lists unset.
    if (const auto *event = std::get_if<LogbookSpecialEvent>(&preview)) {
        parameters.specialEvents = QList<LogbookSpecialEvent>{*event};
        at = {event->latitude, event->longitude};
    } else if (const auto *message = std::get_if<RadioMessage>(&preview)) {
        parameters.radioMessages = QList<RadioMessage>{*message};
        at = {message->latitude, message->longitude};
    }
    // Exactly 0, 0 is no position: the map then opens at the cruise's start place.
    if (at.latitude != 0.0 || at.longitude != 0.0) {
        // One coordinate different from 0 is enough, so a place on the equator at longitude 9
        // still counts. The map then opens there at zoom 14.
        parameters.center = at;
    }
    co_return co_await openCruiseMap(context, std::move(parameters));
}

} // namespace velmar
