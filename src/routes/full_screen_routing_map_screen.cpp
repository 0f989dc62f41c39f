/*
 * Shows a full-screen chart on which a cruise's planned routes are drawn, selected, created,
 * renamed and deleted, with tools for charts, weather, tides, anchorages and wind. The methods
 * change m_state and then call rebuild(), which derives the title, tools, layers and overlays from
 * it. The layers sit in numbered slots, and optional features are reached through joins, where an
 * empty join leaves its tool out. Work that waits runs in coroutines; the page can close
 * meanwhile, so they check a guarded pointer before they touch the screen again.
 */
#include "routes/full_screen_routing_map_screen.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/startup.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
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
#include "platform/ui/icon_font.h"
#include "routes/full_screen_map_screen.h"
#include "routes/planned_route_list.h"
#include "utils/color_utils.h"
#include "weather/widgets/hourly_weather_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace velmar
{
namespace
{

const QString kRoutingMapLogPrefix = QStringLiteral("FullScreenRoutingMapScreen - ");
const QString kRoutingMapNoName = QStringLiteral("—");
constexpr double kRoutingMapStartZoom = 10.0;
constexpr double kRoutingMapPositionZoom = 16.0;
// The tools keep this much of the bar free for the title.
constexpr int kRoutingMapTitleReserve = 100;
constexpr int kRoutingMapBarIconSize = 24;
constexpr int kRoutingMapScrimExtra = 28;
constexpr int kRoutingMapEdge = 16;
// This is the edge of 16 plus the position button's 56, so the wind card's lower edge lies level
// with the button's top.
constexpr int kRoutingMapWindCardBottom = 72;
constexpr int kRoutingMapPositionButtonSize = 56;
constexpr int kRoutingMapPositionIconSize = 28;
constexpr int kRoutingMapBannerIconSize = 22;
// The selected route's line and the other routes' dashed lines.
constexpr double kRoutingMapSelectedWidth = 4.0;
constexpr double kRoutingMapOtherWidth = 3.0;
constexpr MapDashPattern kRoutingMapOtherDashes{12.0, 8.0};
constexpr int kRoutingMapOtherAlpha = 191; // 75 %
// The other routes' labels.
constexpr QSizeF kRoutingMapLabelSize{160.0, 28.0};
constexpr double kRoutingMapLabelRadius = 12.0;
constexpr double kRoutingMapLabelPadX = 8.0;
constexpr double kRoutingMapLabelPadY = 3.0;
constexpr double kRoutingMapLabelFontPx = 11.0;
constexpr int kRoutingMapScrimAlpha = 138; // black at 54 %
// Waypoint markers.
constexpr double kRoutingMapWaypointBox = 40.0;
constexpr double kRoutingMapWaypointCircle = 32.0;
constexpr double kRoutingMapWaypointBorder = 2.0;
constexpr double kRoutingMapWaypointActiveBorder = 3.0;
constexpr double kRoutingMapWaypointFontPx = 14.0;
constexpr double kRoutingMapAnchorBadge = 16.0;
constexpr double kRoutingMapAnchorGlyph = 11.0;
// The cruise's start and end place.
constexpr double kRoutingMapPlaceBox = 30.0;
constexpr double kRoutingMapPlaceGlyph = 40.0;
constexpr double kRoutingMapDarker = 0.3;

Logger &routingMapLog()
{
    return AppState::instance().logger();
}

LatLng routingMapLatLng(const GeoPosition &position)
{
    return {position.latitude, position.longitude};
}

bool routingMapWeatherChosen()
{
    // A missing join counts as no source chosen; the weather points are then neither restored from
    // a route nor written to it.
    const auto &chosen = mapWeatherJoins().weatherSourceChosen;
    return chosen && chosen();
}

bool routingMapTideChosen()
{
    const auto &chosen = mapWeatherJoins().tideSourceChosen;
    return chosen && chosen();
}

template <typename Marker>
QList<GeoPosition> routingMapPositions(const QList<Marker> &markers)
{
    // Only the positions are stored with a route. The order is kept, and routingMapLoadingMarkers
    // goes the other way when a route is selected.
    QList<GeoPosition> positions;
    positions.reserve(markers.size());
    for (const Marker &marker : markers) {
        positions.append(marker.position);
    }
    return positions;
}

template <typename Marker>
QList<Marker> routingMapLoadingMarkers(const QList<GeoPosition> &positions)
{
    QList<Marker> markers;
    markers.reserve(positions.size());
    for (const GeoPosition &position : positions) {
        Marker marker;
        // A stored point has a position and nothing else, so its marker starts out as loading.
        marker.loading = true;
        marker.position = position;
        markers.append(std::move(marker));
    }
    return markers;
}

// The save of persistQueryMarkers, not waited for: its failure is only logged.
QCoro::Task<> routingMapSaveMarkers(PlannedRoute route)
{
    // The route comes in by value because this runs on after the caller has returned, when the one
    // in the state may be changed or gone. Nobody waits for the task, so the failure has to be
    // caught here.
    try {
        co_await PlannedRoute::plannedRouteUpsert(std::move(route));
    } catch (...) {
        routingMapLog().error(kRoutingMapLogPrefix + QStringLiteral("persistQueryMarkers: ")
                              + errorText(std::current_exception()));
    }
}

// The fading shade behind the transparent app bar.
class RoutingMapBarScrim : public QWidget
{
public:
    explicit RoutingMapBarScrim(QWidget *parent)
        : QWidget(parent)
    {
        // The shade reaches below the app bar over the map, and without this flag it would swallow
        // the taps and drags there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The stops are fractions of the widget's height: at a height of 100 the black has alpha
        // 140 at the top, 70 at 60 and 0 at the bottom, so the shade has no visible lower edge.
        QLinearGradient shade(0, 0, 0, height());
        shade.setColorAt(0.0, QColor(0, 0, 0, 140));
        shade.setColorAt(0.6, QColor(0, 0, 0, 70));
        shade.setColorAt(1.0, QColor(0, 0, 0, 0));
        painter.fillRect(rect(), shade);
    }
};

// Paints one numbered waypoint into its marker box. In the box of 40 the circle of 32 leaves 4 on
// each side for the shadow and the border. The anchor badge of a linked waypoint has its centre at
// (32, 8), so its disc of 16 just touches the box's top and right edges.
void routingMapPaintWaypoint(QPainter &painter,
                             const QSizeF &size,
                             int number,
                             const QColor &fill,
                             bool active,
                             bool linked,
                             const QColor &badgeColor)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const double radius = kRoutingMapWaypointCircle / 2.0;
    const QRectF circle(centre.x() - radius, centre.y() - radius, kRoutingMapWaypointCircle, kRoutingMapWaypointCircle);
    mapPaintShadow(painter, circle, radius, QColor(0, 0, 0, 70), 3.0, QPointF(0.0, 1.5));
    mapPaintBox(painter,
                circle,
                radius,
                fill,
                active ? swatches::amber().primary : QColor(Qt::white),
                active ? kRoutingMapWaypointActiveBorder : kRoutingMapWaypointBorder);
    QFont font = painter.font();
    font.setPixelSize(int(kRoutingMapWaypointFontPx));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(circle, Qt::AlignCenter, QString::number(number));
    if (linked) {
        MapBadge badge;
        badge.diameter = kRoutingMapAnchorBadge;
        badge.fill = Qt::white;
        badge.border = badgeColor;
        badge.borderWidth = 1.0;
        badge.glyph = QStringLiteral("anchor");
        badge.glyphColor = badgeColor;
        badge.glyphSize = kRoutingMapAnchorGlyph;
        const double half = kRoutingMapAnchorBadge / 2.0;
        mapPaintBadge(painter, QPointF(size.width() - half, half), badge);
    }
}

} // namespace

// ---- State ----

PlannedRoute *RoutingMapState::selectedRoute()
{
    // The selection is kept as an id and looked up at each call. The result is null without a
    // selection and also when the id is no longer in the list, so callers have to test it.
    if (!selectedRouteId) {
        return nullptr;
    }
    // The list is not const here, so the loop detaches it when it is shared, and the pointer leads
    // to this state's own route. It holds only until the list changes.
    for (PlannedRoute &route : routes) {
        if (route.id == *selectedRouteId) {
            return &route;
        }
    }
    return nullptr;
}

const PlannedRoute *RoutingMapState::selectedRoute() const
{
    // Shares the lookup of the other overload and gives the result out as const again. Even this
    // call can detach the list, so references into routes should not be held across it while the
    // list is shared.
    return const_cast<RoutingMapState *>(this)->selectedRoute();
}

RoutingMapJoins &routingMapJoins()
{
    // Made at the first call and shared from then on. It is handed out by reference, so a feature
    // that sets a function here reaches the screens already open, as they ask again at each use.
    static RoutingMapJoins joins = RoutingMapJoins::defaults();
    return joins;
}

// ---- The screen ----

FullScreenRoutingMapScreen::FullScreenRoutingMapScreen(CruisesData cruise, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
{
    setObjectName(QStringLiteral("fullScreenRoutingMapScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#fullScreenRoutingMapScreen { background: black; }"));

    // The body sits in the loading-overlay host, so that the operations can cover it while they save.
    m_body = new QWidget();
    m_body->setObjectName(QStringLiteral("routingMapBody"));
    m_host = new LoaderOverlayHost(m_body, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_host);

    // Bottom to top: the map, the total, the banners, the wind card, the position button, the app bar.
    m_map = new SlippyMapWidget(m_body);
    m_map->setObjectName(QStringLiteral("routingMap"));
    m_slots = std::make_unique<MapLayerSlots>(m_map, kRoutingMapSlotCount);
    m_scrim = new RoutingMapBarScrim(m_body);
    m_appBar = new AppBar(m_body);
    m_appBar->setBackground(QColor(Qt::transparent));
    // Leaving the page goes through the close button that rebuildAppBar hands over with the tools.
    m_appBar->setBackVisible(false);

    m_total = new QLabel(m_body);
    m_total->setObjectName(QStringLiteral("routingMapTotal"));
    // The label lies over the map and lets the mouse through, so the map can still be tapped and
    // dragged under it.
    m_total->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_total->hide();

    m_positionButton = new QToolButton(m_body);
    m_positionButton->setObjectName(QStringLiteral("routingMapPositionButton"));
    m_positionButton->setFixedSize(kRoutingMapPositionButtonSize, kRoutingMapPositionButtonSize);
    m_positionButton->setIconSize(QSize(kRoutingMapPositionIconSize, kRoutingMapPositionIconSize));
    m_positionButton->setFocusPolicy(Qt::StrongFocus);
    m_positionButton->setCursor(Qt::PointingHandCursor);
    // The radius is half the button's size, 56 / 2 = 28, which makes the button a circle.
    m_positionButton->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px;"
                                                   " background: rgba(0, 0, 0, 138); }"
                                                   "QToolButton:hover { background: rgba(0, 0, 0, 180); }"
                                                   "QToolButton:focus { border: 2px solid white; }"
                                                   "QToolButton:pressed { background: rgba(0, 0, 0, 210); }")
                                        .arg(kRoutingMapPositionButtonSize / 2));
    QPointer<FullScreenRoutingMapScreen> self(this);
    connect(m_positionButton, &QToolButton::clicked, this, [self] {
        if (self) {
            startDetached(self->locateMe());
        }
    });
    // locateMe calls whatever function stands in this member, so the source of the position can be
    // exchanged without touching that method.
    m_positionLookup = [] {
        return getActualPosition();
    };

    // Has to come before retranslate() further down, which writes to the banners' icons, texts and
    // buttons.
    buildBanners();

    // The cruise's start place at zoom 10, north up; for a place without a position the last position the
    // application read, until the loaded routes show where the cruise goes.
    const GeoPosition centre = knownPosition(m_cruise.startPlace.location).value_or(AppState::instance().lastPosition);
    m_map->setInitialCamera({routingMapLatLng(centre), kRoutingMapStartZoom, 0.0});
    connect(m_map, &SlippyMapWidget::tapped, this, [this](const LatLng &position, const QPointF &) {
        onMapTap({position.latitude, position.longitude});
    });
    // byGesture separates the user's moves from the program's own. Once the user has moved the
    // map, onOpened no longer places the camera. The wind field is told of both kinds, since
    // either changes the area shown.
    connect(m_map, &SlippyMapWidget::cameraChanged, this, [this](const MapCameraState &, bool byGesture) {
        if (byGesture) {
            m_cameraMovedByUser = true;
        }
        if (m_windField) {
            m_windField->scheduleRefresh();
        }
    });

    // The own layers, one per slot from the other routes' lines up.
    setSlotLayers(RoutingMapLayerSlot::otherRoutePolylines, {new PolylineLayer()});
    setSlotLayers(RoutingMapLayerSlot::selectedRoutePolyline, {new PolylineLayer()});
    for (RoutingMapLayerSlot slot : {RoutingMapLayerSlot::otherRouteLabels,
                                     RoutingMapLayerSlot::weatherMarkers,
                                     RoutingMapLayerSlot::tideMarkers,
                                     RoutingMapLayerSlot::markers}) {
        setSlotLayers(slot, {new MarkerLayer()});
    }

    // Without the join m_windField stays null, which is why its uses test for it first. The
    // callback comes from outside and may arrive late, hence the guarded pointer.
    if (const auto &createWind = mapWeatherJoins().createWindController) {
        m_windField = createWind(m_map, [self] {
            if (self && self->mounted()) {
                self->rebuild();
            }
        });
    }

    // The chart slots are filled separately because rebuild() leaves them alone. retranslate()
    // comes before rebuild(), so that the overlays are measured with their texts.
    rebuildChartLayers();
    retranslate();
    rebuild();
    // The overlays follow the body's size from now on.
    m_body->installEventFilter(this);
}

FullScreenRoutingMapScreen::~FullScreenRoutingMapScreen()
{
    tearDown();
}

void FullScreenRoutingMapScreen::tearDown()
{
    // The flag makes a second call return at once, such as the destructor's after an earlier call,
    // and it stops rebuild() from then on.
    if (m_tornDown) {
        return;
    }
    m_tornDown = true;
    // Insertions waiting behind an append end.
    for (const std::shared_ptr<Completion<bool>> &waiting : std::exchange(m_appendsWaiting, {})) {
        waiting->complete(false);
    }
    if (m_state.weatherQueryMode || !m_state.weatherMarkers.isEmpty()) {
        SnackBar::hideCurrent(this);
    }
    // The offline map is switched on in TileLayers and not in this object, so it would outlast the
    // screen without this call.
    TileLayers::clearMBTiles();
    // The card calls into the wind field: it goes first.
    delete m_windCard;
    m_windCard = nullptr;
    m_windField.reset();
}

// ---- State changes ----

void FullScreenRoutingMapScreen::setWaypointToMove(const PlannedRoutePoint &waypoint)
{
    // Moving a waypoint and inserting one exclude each other: each setter clears the other's
    // field, so the next tap on the map has one meaning.
    m_state.waypointToMove = waypoint;
    m_state.insertionAnchor.reset();
    rebuild();
}

void FullScreenRoutingMapScreen::setInsertionAnchor(const RoutingInsertionAnchor &anchor)
{
    m_state.insertionAnchor = anchor;
    m_state.waypointToMove.reset();
    rebuild();
}

void FullScreenRoutingMapScreen::cancelMove()
{
    m_state.waypointToMove.reset();
    rebuild();
}

void FullScreenRoutingMapScreen::cancelInsert()
{
    m_state.insertionAnchor.reset();
    rebuild();
}

void FullScreenRoutingMapScreen::selectRoute(const std::optional<QString> &id)
{
    m_state.selectedRouteId = id;
    // Replaces the query points by those of the new route and also rebuilds a mounted screen, so
    // no rebuild() is needed here.
    restoreQueryMarkers();
}

// ---- Derived values ----

QString FullScreenRoutingMapScreen::titleText() const
{
    const PlannedRoute *route = m_state.selectedRoute();
    // An unnamed route gets the same general title as no route at all.
    if (route != nullptr && !route->name.isEmpty()) {
        return route->name;
    }
    return AppState::instance().texts.routePlanning;
}

QColor FullScreenRoutingMapScreen::routeColor()
{
    // The one source of the route colour: the lines and waypoints take it as it is or with some
    // transparency, and the place pins and anchor badges take a darker form.
    return colorVariantByIndex(cruiseMapRouteBaseColor(), 0);
}

QList<PlannedRoute> FullScreenRoutingMapScreen::otherVisibleRoutes() const
{
    QList<PlannedRoute> others;
    for (const PlannedRoute &route : m_state.routes) {
        // The selected route is left out because it has its own layer. With nothing selected the
        // comparison is with an empty id. The minimum of two points is also what lets
        // otherRouteLabels call points.first() without a test.
        if (route.id != m_state.selectedRouteId.value_or(QString()) && m_state.switchedOnRouteIds.contains(route.id)
            && route.points.size() >= 2) {
            others.append(route);
        }
    }
    return others;
}

QList<MapPolyline> FullScreenRoutingMapScreen::otherRoutePolylines() const
{
    QList<MapPolyline> lines;
    const QColor color = withAlpha(routeColor(), kRoutingMapOtherAlpha);
    for (const PlannedRoute &route : otherVisibleRoutes()) {
        MapPolyline line;
        for (const PlannedRoutePoint &point : route.points) {
            line.points.append(routingMapLatLng(point.position));
        }
        line.color = color;
        line.width = kRoutingMapOtherWidth;
        line.dashes = kRoutingMapOtherDashes;
        line.stretchDashes = true;
        lines.append(std::move(line));
    }
    return lines;
}

QString FullScreenRoutingMapScreen::otherRouteLabelText(const PlannedRoute &route)
{
    // A route named North with 12.34 NM gives "North · 12.3 NM"; without a name the dash stands in
    // for it, "— · 12.3 NM".
    return (route.name.isEmpty() ? kRoutingMapNoName : route.name) + QStringLiteral(" · ")
           + QString::number(route.totalDistanceNm(), 'f', 1) + QStringLiteral(" NM");
}

QList<MapMarker> FullScreenRoutingMapScreen::otherRouteLabels() const
{
    QList<MapMarker> labels;
    for (const PlannedRoute &route : otherVisibleRoutes()) {
        MapMarker marker;
        marker.key = QStringLiteral("routeLabel_") + route.id;
        marker.position = routingMapLatLng(route.points.first().position);
        marker.size = kRoutingMapLabelSize;
        marker.alignment = MapMarkerAlignment::bottomCenter;
        marker.ignoresTaps = true;
        const QString text = otherRouteLabelText(route);
        // The text is captured by value because the painting happens later, when the copied route
        // of this loop no longer exists.
        marker.paint = [text](QPainter &painter, const QSizeF &size, qint64) {
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF box(QPointF(0.0, 0.0), size);
            mapPaintBox(painter, box, kRoutingMapLabelRadius, QColor(0, 0, 0, kRoutingMapScrimAlpha));
            QFont font = painter.font();
            font.setPixelSize(int(kRoutingMapLabelFontPx));
            font.setWeight(QFont::Bold);
            mapPaintElidedText(
                painter,
                box.adjusted(kRoutingMapLabelPadX, kRoutingMapLabelPadY, -kRoutingMapLabelPadX, -kRoutingMapLabelPadY),
                text,
                font,
                QColor(Qt::white));
        };
        labels.append(std::move(marker));
    }
    return labels;
}

// ---- Layers ----

QList<MapLayer *> FullScreenRoutingMapScreen::slotLayers(RoutingMapLayerSlot slot) const
{
    // The enum's value is the slot's number, so the order of the enumerators decides which slot a
    // layer gets and has to agree with kRoutingMapSlotCount.
    return m_slots->layers(std::size_t(slot));
}

void FullScreenRoutingMapScreen::setSlotLayers(RoutingMapLayerSlot slot, const QList<MapLayer *> &layers)
{
    m_slots->setLayers(std::size_t(slot), layers);
}

void FullScreenRoutingMapScreen::rebuildChartLayers()
{
    m_slots->rebuildChartLayers(std::size_t(RoutingMapLayerSlot::baseLayers),
                                std::size_t(RoutingMapLayerSlot::vectorOfflineMap));
    QList<MapLayer *> chart;
    if (std::unique_ptr<VectorTileLayer> layer = TileLayers::encTestLayer()) {
        // release() gives up the ownership, so from here until setSlotLayers the list holds a bare
        // pointer; a return in between would leak the layer.
        chart.append(layer.release());
    }
    // Called with an empty list as well, so that the slot follows the present answer of
    // encTestLayer().
    setSlotLayers(RoutingMapLayerSlot::encTestChart, chart);
}

QList<MapMarker> FullScreenRoutingMapScreen::waypointMarkers() const
{
    QList<MapMarker> markers;
    const PlannedRoute *route = m_state.selectedRoute();
    if (route == nullptr) {
        return markers;
    }
    const QColor fill = routeColor();
    const QColor badgeColor = darkenColor(fill, kRoutingMapDarker);
    // Both ids are empty while no move or insertion is running.
    const QString moving = m_state.waypointToMove ? m_state.waypointToMove->id : QString();
    const QString anchored = m_state.insertionAnchor ? m_state.insertionAnchor->waypoint.id : QString();
    // The tap handler needs a non-const screen for the editor, while this method changes nothing
    // itself; hence the cast.
    QPointer<FullScreenRoutingMapScreen> self(const_cast<FullScreenRoutingMapScreen *>(this));
    for (int i = 0; i < route->points.size(); ++i) {
        const PlannedRoutePoint &point = route->points.at(i);
        MapMarker marker;
        marker.key = QStringLiteral("waypoint_") + point.id;
        marker.position = routingMapLatLng(point.position);
        marker.size = QSizeF(kRoutingMapWaypointBox, kRoutingMapWaypointBox);
        marker.alignment = MapMarkerAlignment::center;
        // The test for an empty id is needed: a waypoint without an id would otherwise equal the
        // empty moving and anchored ids and be drawn as active when no mode is on.
        const bool active = !point.id.isEmpty() && (point.id == moving || point.id == anchored);
        const bool linked = !point.maritimeLocationId.isEmpty();
        // Numbers start at 1, so the waypoint at index 0 shows 1. They come from the position in
        // the route and shift when a waypoint is inserted or removed before them.
        const int number = i + 1;
        marker.paint = [number, fill, active, linked, badgeColor](QPainter &painter, const QSizeF &size, qint64) {
            routingMapPaintWaypoint(painter, size, number, fill, active, linked, badgeColor);
        };
        // The marker keeps its tap, with and without skipper rights, so that it never edits the map under it.
        marker.gestures.tap = [self, point] {
            // point is a copy made with the marker, so the editor gets the waypoint as it was
            // drawn, whatever happened to the route since.
            const auto &edit = routingMapJoins().editWaypoint;
            if (self && self->mounted() && edit) {
                startDetached(edit(self, point));
            }
        };
        markers.append(std::move(marker));
    }
    return markers;
}

QList<MapMarker> FullScreenRoutingMapScreen::placeMarkers() const
{
    QList<MapMarker> places;
    const QColor color = darkenColor(routeColor(), kRoutingMapDarker);
    // Both pins are built alike. The glyph's centre falls at 30 - 40 / 2 + 4 = 14, so the glyph of
    // 40 covers the heights -6 to 34 of a box 30 high and sticks out above and below.
    auto place = [&places, &color](const QString &key, const GeoPosition &position, const QString &glyph) {
        MapMarker marker;
        marker.key = key;
        marker.position = routingMapLatLng(position);
        marker.size = QSizeF(kRoutingMapPlaceBox, kRoutingMapPlaceBox);
        marker.alignment = MapMarkerAlignment::bottomCenter;
        marker.ignoresTaps = true;
        marker.paint = [color, glyph](QPainter &painter, const QSizeF &size, qint64) {
            // The pin's tip lies at the box's bottom centre; the glyph is larger than its box.
            mapPaintGlyph(painter,
                          MapIconFont::mdi,
                          glyph,
                          color,
                          kRoutingMapPlaceGlyph,
                          QPointF(size.width() / 2.0, size.height() - kRoutingMapPlaceGlyph / 2.0 + 4.0));
        };
        places.append(std::move(marker));
    };
    place(QStringLiteral("cruiseStart"), m_cruise.startPlace.location, QStringLiteral("mapMarkerRight"));
    place(QStringLiteral("cruiseEnd"), m_cruise.endPlace.location, QStringLiteral("mapMarkerLeftOutline"));
    return places;
}

void FullScreenRoutingMapScreen::rebuildOwnLayers()
{
    auto lines = [this](RoutingMapLayerSlot slot, QList<MapPolyline> polylines) {
        // A slot that is empty or whose first layer is of another type is passed over instead of
        // being cast blindly; the same holds for the marker helper below.
        const QList<MapLayer *> layers = slotLayers(slot);
        if (auto *layer = layers.isEmpty() ? nullptr : qobject_cast<PolylineLayer *>(layers.first())) {
            layer->setPolylines(std::move(polylines));
        }
    };
    auto markers = [this](RoutingMapLayerSlot slot, QList<MapMarker> list) {
        const QList<MapLayer *> layers = slotLayers(slot);
        if (auto *layer = layers.isEmpty() ? nullptr : qobject_cast<MarkerLayer *>(layers.first())) {
            layer->setMarkers(std::move(list));
        }
    };

    // The wind field while it is on and loaded.
    m_slots->setSingleLayer(std::size_t(RoutingMapLayerSlot::windParticles),
                            m_windField ? m_windField->layer() : nullptr);

    lines(RoutingMapLayerSlot::otherRoutePolylines, otherRoutePolylines());

    // The list stays empty without a drawable route, and it is still handed to the layer, which
    // takes the previous line off the map.
    QList<MapPolyline> selected;
    const PlannedRoute *route = m_state.selectedRoute();
    // A single point makes no line, but it still shows as a waypoint, because waypointMarkers has
    // no such limit.
    if (route != nullptr && route->points.size() >= 2) {
        MapPolyline line;
        for (const PlannedRoutePoint &point : route->points) {
            line.points.append(routingMapLatLng(point.position));
        }
        line.color = routeColor();
        line.width = kRoutingMapSelectedWidth;
        selected.append(std::move(line));
    }
    lines(RoutingMapLayerSlot::selectedRoutePolyline, std::move(selected));

    markers(RoutingMapLayerSlot::otherRouteLabels, otherRouteLabels());

    const RoutingMapJoins &joins = routingMapJoins();
    QList<MapMarker> weather;
    if (joins.weatherMarker) {
        for (int i = 0; i < m_state.weatherMarkers.size(); ++i) {
            // The join makes one marker per call and finds its data through the index, so i must
            // be an index into m_state.weatherMarkers. The tide join below makes its whole list in
            // one call.
            weather.append(joins.weatherMarker(this, i));
        }
    }
    markers(RoutingMapLayerSlot::weatherMarkers, std::move(weather));
    markers(RoutingMapLayerSlot::tideMarkers,
            joins.tideMarkers && !m_state.tideMarkers.isEmpty() ? joins.tideMarkers(this) : QList<MapMarker>());

    // This is a copy of the state's list, so the waypoints and places added next do not pile up in
    // m_state.anchorageMarkers from one rebuild to the next.
    QList<MapMarker> top = m_state.anchorageMarkers;
    top.append(waypointMarkers());
    top.append(placeMarkers());
    markers(RoutingMapLayerSlot::markers, std::move(top));
}

// ---- Building ----

void FullScreenRoutingMapScreen::rebuild()
{
    // A callback can still come in after the tear-down, when the wind field and its card are gone.
    if (m_tornDown) {
        return;
    }
    ++m_rebuildCount;
    m_appBar->setTitle(titleText());
    // The order counts: rebuildAppBar compares and fits the entries made here, and placeOverlays
    // needs the label sizes and the wind card that rebuildOverlays settles.
    buildEntries();
    rebuildAppBar();
    rebuildOwnLayers();
    rebuildOverlays();
    placeOverlays();
}

void FullScreenRoutingMapScreen::buildEntries()
{
    const AppTexts &texts = AppState::instance().texts;
    const RoutingMapJoins &joins = routingMapJoins();
    const bool skipper = m_cruise.hasSkipperRights;
    // Amber marks a query mode or a wind field that is on, green marks points or anchorages that
    // are shown. For weather and tides the mode comes first: with points on the map and the mode
    // on, the tool is amber, and it turns green when the mode ends.
    const QColor amber = swatches::amber().primary;
    const QColor green = swatches::green().primary;
    QPointer<FullScreenRoutingMapScreen> self(this);
    // A tool whose feature has not joined the map is left out, not shown disabled.
    QList<AppBarAction> entries;
    entries.reserve(8);

    // 1. The cruise's offline map (skippers only).
    entries << mapLayerMenuEntry(this, m_cruise, [self] {
        if (self && self->mounted()) {
            // rebuild() does not touch the chart slots, so they are filled anew here before it.
            self->rebuildChartLayers();
            self->rebuild();
        }
    });

    // 2. The route list, once the first load has ended.
    AppBarAction routes{QStringLiteral("mdi:routes"), texts.routes, std::nullopt, {}};
    // Until then the entry stays in the bar without an action. onOpened sets the flag after a
    // failed load too, so the list can be opened even when it is empty.
    if (m_state.routesLoaded) {
        routes.onPressed = [self] {
            if (self) {
                startDetached(self->showRouteList());
            }
        };
    }
    entries << routes;

    // 3. GPX import (skippers).
    AppBarAction gpx{QStringLiteral("mdi:import"), texts.gpxImport, std::nullopt, {}};
    if (joins.importGpx) {
        gpx.onPressed = [self] {
            // The join is tested again at the press, because the entry may be older than the
            // latest change to the joins and an empty function must not be called. The other
            // joined tools do the same.
            if (self && routingMapJoins().importGpx) {
                startDetached(routingMapJoins().importGpx(self));
            }
        };
    }
    gpx.visible = skipper && bool(joins.importGpx);
    entries << gpx;

    // 4. Anchorages.
    AppBarAction anchorages{QStringLiteral("mdi:anchor"), texts.showHideAnchorages, std::nullopt, {}};
    if (joins.toggleAnchorages) {
        anchorages.onPressed = [self] {
            if (self && routingMapJoins().toggleAnchorages) {
                startDetached(routingMapJoins().toggleAnchorages(self));
            }
        };
    }
    if (m_state.anchoragesShown) {
        anchorages.color = green;
    }
    anchorages.visible = bool(joins.toggleAnchorages);
    entries << anchorages;

    // 5. The wind field.
    AppBarAction wind{QStringLiteral("mdi:windsock"), texts.showHideWindField, std::nullopt, {}};
    if (m_windField) {
        if (m_windField->enabled()) {
            wind.color = amber;
        }
        wind.onPressed = [self] {
            if (self && self->m_windField) {
                self->m_windField->toggle();
                // Needed after the switch, because rebuild() sets the tool's colour, puts the
                // field's layer into its slot and creates or removes the hour card.
                self->rebuild();
            }
        };
    }
    wind.visible = bool(m_windField);
    entries << wind;

    // 6. Weather query points.
    AppBarAction weather{QStringLiteral("mdi:weatherPartlyCloudy"), texts.toggleWeather, std::nullopt, {}};
    if (joins.toggleWeatherQuery) {
        weather.onPressed = [self] {
            if (self && routingMapJoins().toggleWeatherQuery) {
                startDetached(routingMapJoins().toggleWeatherQuery(self));
            }
        };
    }
    if (m_state.weatherQueryMode) {
        weather.color = amber;
    } else if (!m_state.weatherMarkers.isEmpty()) {
        weather.color = green;
    }
    weather.visible = bool(joins.toggleWeatherQuery);
    entries << weather;

    // 7. Tide query points.
    AppBarAction tides{QStringLiteral("mdi:waves"), texts.showHideTides, std::nullopt, {}};
    if (joins.toggleTideQuery) {
        tides.onPressed = [self] {
            if (self && routingMapJoins().toggleTideQuery) {
                startDetached(routingMapJoins().toggleTideQuery(self));
            }
        };
    }
    if (m_state.tideQueryMode) {
        tides.color = amber;
    } else if (!m_state.tideMarkers.isEmpty()) {
        tides.color = green;
    }
    tides.visible = bool(joins.toggleTideQuery);
    entries << tides;

    // 8. Help.
    entries << AppBarAction{QStringLiteral("help_outline"), texts.help, std::nullopt, [self] {
                                if (self) {
                                    startDetached(self->openHelp());
                                }
                            }};

    // Hidden entries go before the fitting, so they take no room in the bar and do not count in
    // the comparison made by rebuildAppBar.
    QList<AppBarAction> visible;
    for (AppBarAction &entry : entries) {
        if (entry.visible) {
            visible.append(std::move(entry));
        }
    }
    m_entries = std::move(visible);
}

void FullScreenRoutingMapScreen::rebuildAppBar()
{
    // Fitted anew only when something the row shows changed: the window's width or a tool.
    QString fitted = QString::number(window()->width());
    for (const AppBarAction &entry : std::as_const(m_entries)) {
        fitted += QStringLiteral("|%1:%2:%3")
                      .arg(entry.label)
                      .arg(entry.color ? entry.color->name(QColor::HexArgb) : QString())
                      .arg(entry.onPressed ? 1 : 0);
    }
    if (fitted == m_fittedBar) {
        return;
    }
    m_fittedBar = fitted;
    // Made without a parent and handed over at the end of this method; the return above stands
    // before it, so an unchanged bar does not create a button that nobody takes.
    auto *close = new QToolButton();
    close->setObjectName(QStringLiteral("routingMapCloseButton"));
    close->setAutoRaise(true);
    close->setFixedSize(48, 48);
    close->setIcon(materialIcon(u"close", QColor(Qt::white), kRoutingMapBarIconSize));
    close->setIconSize(QSize(kRoutingMapBarIconSize, kRoutingMapBarIconSize));
    close->setToolTip(AppState::instance().texts.close);
    close->setAccessibleName(AppState::instance().texts.close);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; border-radius: 24px; background: transparent; }"
        "QToolButton:hover, QToolButton:pressed, QToolButton:focus { background: rgba(255, 255, 255, 40); }"));
    QPointer<FullScreenRoutingMapScreen> self(this);
    connect(close, &QToolButton::clicked, this, [self] {
        if (self) {
            self->closeScreen();
        }
    });
    FitAppBarOptions options;
    options.reservedWidth = kRoutingMapTitleReserve;
    m_appBar->setActions(fitAppBarActions(m_entries, this, {close}, options));
}

void FullScreenRoutingMapScreen::buildBanners()
{
    const QColor amber = swatches::amber().shade(700);
    // In the four banner arrays index 0 belongs to the move and index 1 to the insertion.
    // retranslate and the connections below rely on the same numbers.
    for (std::size_t i = 0; i < m_banners.size(); ++i) {
        auto *banner = new QWidget(m_body);
        banner->setObjectName(i == 0 ? QStringLiteral("routingMapMoveBanner")
                                     : QStringLiteral("routingMapInsertBanner"));
        banner->setAttribute(Qt::WA_StyledBackground);
        // The background rule names the banner's object name, so it does not spread to the labels
        // and the button inside, which have rules of their own.
        banner->setStyleSheet(
            QStringLiteral("#%1 { background: %2; border-radius: 8px; }"
                           "QLabel { color: white; background: transparent; font-weight: 700; }"
                           "QPushButton { color: white; background: transparent; border: none; border-radius: 8px;"
                           " padding: 6px 10px; font-weight: 700; }"
                           "QPushButton:hover { background: rgba(255, 255, 255, 40); }"
                           "QPushButton:focus { background: rgba(255, 255, 255, 55); }")
                .arg(banner->objectName(), amber.name()));
        auto *row = new QHBoxLayout(banner);
        row->setContentsMargins(12, 8, 8, 8);
        row->setSpacing(10);
        auto *icon = new QLabel();
        icon->setFixedSize(kRoutingMapBannerIconSize, kRoutingMapBannerIconSize);
        auto *text = new QLabel();
        // Wrapping makes the banner's height depend on its width, which is why placeOverlays asks
        // the layout for the height.
        text->setWordWrap(true);
        auto *cancel = new QPushButton();
        cancel->setCursor(Qt::PointingHandCursor);
        cancel->setObjectName(i == 0 ? QStringLiteral("routingMapCancelMove")
                                     : QStringLiteral("routingMapCancelInsert"));
        row->addWidget(icon, 0, Qt::AlignVCenter);
        row->addWidget(text, 1);
        row->addWidget(cancel, 0, Qt::AlignVCenter);
        m_banners.at(i) = banner;
        m_bannerIcons.at(i) = icon;
        m_bannerTexts.at(i) = text;
        m_bannerCancels.at(i) = cancel;
        // The banners start hidden and without texts; rebuildOverlays decides when one shows.
        banner->hide();
    }
    QPointer<FullScreenRoutingMapScreen> self(this);
    connect(m_bannerCancels.at(0), &QPushButton::clicked, this, [self] {
        if (self) {
            self->cancelMove();
        }
    });
    connect(m_bannerCancels.at(1), &QPushButton::clicked, this, [self] {
        if (self) {
            self->cancelInsert();
        }
    });
}

void FullScreenRoutingMapScreen::rebuildOverlays()
{
    // The total of the selected route, from its first waypoint on.
    const PlannedRoute *route = m_state.selectedRoute();
    const bool total = route != nullptr && !route->points.isEmpty();
    if (total) {
        m_total->setText(QString::number(route->totalDistanceNm(), 'f', 1) + QStringLiteral(" NM"));
        m_total->adjustSize();
        // A pill: the corners' radius of 20 needs the label at least 40 high.
        m_total->setFixedHeight(std::max(42, m_total->sizeHint().height()));
    }
    m_total->setVisible(total);
    // The two banners get the same place on the screen, so the insert banner also waits for the
    // move to be unset; if both fields were set, the move would win.
    moveBanner()->setVisible(m_state.waypointToMove.has_value());
    insertBanner()->setVisible(!m_state.waypointToMove && m_state.insertionAnchor.has_value());

    // The hour card of the wind field, while the field is on.
    const bool windOn = m_windField && m_windField->enabled();
    const auto &createCard = routingMapJoins().createWindCard;
    // Three cases follow: the field is on without a card, on with a card, or off with a card left
    // over. When the join answers null, m_windCard stays null and the next rebuild tries again.
    if (windOn && m_windCard == nullptr && createCard) {
        m_windCard = createCard(this, m_windField.get());
        if (m_windCard != nullptr) {
            m_windCard->setParent(m_body);
            m_windCard->setObjectName(QStringLiteral("routingMapWindCard"));
            // setParent() hides a widget in Qt, so the card has to be shown again explicitly.
            m_windCard->show();
        }
    } else if (windOn && m_windCard != nullptr) {
        // The hour card follows the field, read at the centre of the field's last refresh.
        if (auto *card = qobject_cast<HourlyWeatherCard *>(m_windCard)) {
            card->setFields(hourlyWeatherCardFields(*m_windField, m_windField->lastCenter()));
        }
    } else if (!windOn && m_windCard != nullptr) {
        m_windCard->hide();
        // The deletion waits for the event loop, in case one of the card's handlers is still
        // running. The card is hidden at once and the pointer cleared, so placeOverlays does not
        // lay out a dying widget.
        m_windCard->deleteLater();
        m_windCard = nullptr;
    }
}

void FullScreenRoutingMapScreen::retranslate()
{
    // Sets what depends on language or theme and does not change from one rebuild to the next. It
    // places nothing, so each caller follows it with rebuild().
    const AppTexts &texts = AppState::instance().texts;
    m_bannerIcons.at(0)->setPixmap(mdiPixmap(u"cursorMove", QColor(Qt::white), kRoutingMapBannerIconSize));
    m_bannerIcons.at(1)->setPixmap(mdiPixmap(u"plusBoxOutline", QColor(Qt::white), kRoutingMapBannerIconSize));
    m_bannerTexts.at(0)->setText(texts.tapNewPositionMap);
    m_bannerTexts.at(1)->setText(texts.tapPositionNewWaypointMap);
    m_bannerCancels.at(0)->setText(texts.cancelMove);
    m_bannerCancels.at(1)->setText(texts.cancelInsert);
    m_total->setStyleSheet(QStringLiteral("QLabel { color: white; font-weight: 700; background: rgba(0, 0, 0, %1);"
                                          " border-radius: 20px; padding: 0px 18px; }")
                               .arg(kRoutingMapScrimAlpha));
    m_positionButton->setIcon(mdiIcon(u"crosshairsGps", QColor(Qt::white), kRoutingMapPositionIconSize));
    m_positionButton->setToolTip(texts.position);
    m_positionButton->setAccessibleName(texts.position);
    m_appBar->restyle();
    // Set again after restyle(), as in the constructor, so that the shade behind the bar stays
    // visible.
    m_appBar->setBackground(QColor(Qt::transparent));
    // A fitted key begins with the window's width and is never empty, so clearing it forces the
    // next rebuildAppBar to fit anew. Otherwise a new tooltip on the close button would not show,
    // as the key does not contain it.
    m_fittedBar.clear();
}

void FullScreenRoutingMapScreen::placeOverlays()
{
    // The body has no layout, so its children are placed by hand here, after each rebuild and each
    // resize of the body.
    const QRect area = m_body->rect();
    const int barHeight = m_appBar->sizeHint().height();
    m_map->setGeometry(area);
    m_appBar->setGeometry(0, 0, area.width(), barHeight);
    m_scrim->setGeometry(0, 0, area.width(), barHeight + kRoutingMapScrimExtra);

    // In a body of 400 by 800 the button's corner goes to 400 - 16 - 56 = 328 and 800 - 16 - 56 =
    // 728.
    m_positionButton->move(area.width() - kRoutingMapEdge - m_positionButton->width(),
                           area.height() - kRoutingMapEdge - m_positionButton->height());
    m_total->move(kRoutingMapEdge, area.height() - kRoutingMapEdge - m_total->height());

    // The move and insert banners across the top of the map, under the app bar.
    const int bannerWidth = std::max(0, area.width() - 2 * kRoutingMapEdge);
    for (QWidget *banner : m_banners) {
        // At a fixed width a long text wraps to more lines, and the plain size hint would then cut
        // it off.
        const int bannerHeight = banner->layout()->hasHeightForWidth()
                                     ? banner->layout()->totalHeightForWidth(bannerWidth)
                                     : banner->sizeHint().height();
        banner->setGeometry(kRoutingMapEdge, barHeight + kRoutingMapEdge, bannerWidth, bannerHeight);
    }

    // The reach is measured from the bottom edge margin upward. Without a card it is 56, which
    // gives an inset of 72, the button's top. A card 120 high gives 72 + 120 - 16 = 176 and an
    // inset of 192, exactly the card's top.
    int bottomReach = m_positionButton->height();
    if (m_windCard != nullptr) {
        const int cardWidth = std::max(0, area.width() - 2 * kRoutingMapEdge);
        const int cardHeight =
            m_windCard->hasHeightForWidth() ? m_windCard->heightForWidth(cardWidth) : m_windCard->sizeHint().height();
        m_windCard->setGeometry(
            kRoutingMapEdge, area.height() - kRoutingMapWindCardBottom - cardHeight, cardWidth, cardHeight);
        bottomReach = std::max(bottomReach, kRoutingMapWindCardBottom + cardHeight - kRoutingMapEdge);
        m_windCard->raise();
    }
    // Hints stand above the position button, the total and the wind card.
    setProperty("snackBarInset", bottomReach + kRoutingMapEdge);

    // Each raise() goes above the earlier ones, so from below the order is map, wind card, total,
    // banners, position button, shade, app bar. The bar has to come after the shade, or its title
    // and tools would be darkened.
    m_map->lower();
    m_total->raise();
    for (QWidget *banner : m_banners) {
        banner->raise();
    }
    m_positionButton->raise();
    m_scrim->raise();
    m_appBar->raise();
}

void FullScreenRoutingMapScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The bar is fitted to the window's width. The overlays are not placed here, because they
    // follow the body's own resize through the event filter.
    rebuildAppBar();
}

bool FullScreenRoutingMapScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_body && event->type() == QEvent::Resize) {
        placeOverlays();
    }
    // The event is passed on and not consumed, so the body still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void FullScreenRoutingMapScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        retranslate();
        rebuild();
    });
    // A widget can be shown several times; the flag keeps the loading to the first time.
    if (!m_firstFrameSeen) {
        m_firstFrameSeen = true;
        // After the first frame has been drawn.
        QPointer<FullScreenRoutingMapScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) {
                startDetached(self->onOpened());
            }
        });
    }
}

void FullScreenRoutingMapScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // Comes first, because rebuild() measures the banners and the bar with the new texts.
        retranslate();
        rebuild();
    }
}

void FullScreenRoutingMapScreen::showHint(const QString &text, std::chrono::milliseconds duration)
{
    SnackBar::show(this, text, duration);
}

void FullScreenRoutingMapScreen::hideHint()
{
    SnackBar::hideCurrent(this);
}

// ---- Opening and closing ----

QCoro::Task<> FullScreenRoutingMapScreen::onOpened()
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    // A copy, because m_cruise goes with the screen while the id is still in use across the waits.
    const QString cruiseId = m_cruise.id;
    // 1. The cruise's offline map.
    co_await TileLayers::activateMBTiles(cruiseId);
    if (!self || !mounted()) {
        // Closed while the offline map was being opened: the tear-down's switch-off came too early.
        TileLayers::clearMBTiles();
        co_return;
    }
    // 2. The ENC test chart.
    if (TileLayers::encTestEnabled() && !TileLayers::encTestProvider) {
        co_await TileLayers::_loadEncTest();
        if (!self || !mounted()) {
            co_return;
        }
    }
    // 3.
    rebuildChartLayers();
    rebuild();

    // 4. The routes, without the loading overlay; the oldest one is selected.
    QList<PlannedRoute> routes;
    try {
        auto loading = PlannedRoute::plannedRouteLoadByCruisesId(QPointer<QWidget>(this), cruiseId, false);
        routes = co_await std::move(loading);
    } catch (...) {
        // The load logs its own failures and answers a list; anything raised past it leaves no routes.
        routingMapLog().warning(kRoutingMapLogPrefix + QStringLiteral("onOpened: ")
                                + errorText(std::current_exception()));
    }
    if (!self || !mounted()) {
        co_return;
    }
    m_state.routes = routes;
    // An empty list must lead to no selection, since first() may not be called on it.
    m_state.selectedRouteId =
        m_state.routes.isEmpty() ? std::nullopt : std::optional<QString>(m_state.routes.first().id);
    // Set before the query points are restored, because the rebuild in there then already gives
    // the route tool its action.
    m_state.routesLoaded = true;
    restoreQueryMarkers();
    // The camera moves only if it has nothing better to show: the start place has no position, the
    // user has not moved the map, and the map is rendered, as the fit below is worked out from its
    // size.
    if (!knownPosition(m_cruise.startPlace.location) && !m_cameraMovedByUser && m_map->isRendered()) {
        // No start place to stand on: the map shows the routes' waypoints instead.
        QList<GeoPosition> waypoints;
        for (const PlannedRoute &route : std::as_const(m_state.routes)) {
            for (const PlannedRoutePoint &point : route.points) {
                waypoints.append(point.position);
            }
        }
        // Without a fit the camera stays at the centre chosen in the constructor.
        if (const std::optional<CameraFit> fit = cameraFitForPoints(waypoints)) {
            const MapCamera camera = fit->cameraFor(QSizeF(m_map->size()));
            m_map->setInitialCamera({routingMapLatLng(camera.center), camera.zoom, 0.0});
        }
    }

    // 5. Tides of the start place and of every waypoint, not waited for.
    if (const auto &prefetch = routingMapJoins().tidesPrefetch) {
        QList<GeoPosition> positions{m_cruise.startPlace.location};
        for (const PlannedRoute &route : std::as_const(m_state.routes)) {
            for (const PlannedRoutePoint &point : route.points) {
                positions.append(point.position);
            }
        }
        prefetch(positions);
    }
    // Reached only when no wait ended in an early return, so it marks a set-up that ran to its
    // end.
    m_setUpDone = true;
    rebuild();
}

void FullScreenRoutingMapScreen::closeScreen()
{
    // Keeps a second press from removing the page twice. The flag is set only once a navigator was
    // found, so a press without one can be repeated.
    if (m_closing) {
        return;
    }
    if (Navigator *navigator = Navigator::of(this)) {
        m_closing = true;
        navigator->remove(Navigator::pageOf(this), QVariant());
    }
}

// ---- Routes ----

QCoro::Task<> FullScreenRoutingMapScreen::showRouteList()
{
    auto *sheet = new PlannedRouteListSheet(this);
    // Nothing of the screen is used after the wait, so no guarded pointer is needed here.
    co_await openDialog(sheet);
}

QCoro::Task<> FullScreenRoutingMapScreen::reportSaveFailure(QString operation, QString error)
{
    // Logged before the mounted test, so the failure is on record even when no dialog can be
    // shown. The dialog waits for the user, so callers have to check the screen again afterwards.
    routingMapLog().error(kRoutingMapLogPrefix + operation + QStringLiteral(": ") + error);
    if (!mounted()) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
}

QCoro::Task<> FullScreenRoutingMapScreen::newRoute()
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    auto asking = showTextInputDialog(this, texts.enterNameRoute, texts.routeName, QString());
    const QString name = co_await std::move(asking);
    // An empty answer (also a cancelled or dismissed dialog) creates nothing; blanks are a name.
    if (!self || !mounted() || name.isEmpty()) {
        co_return;
    }
    // The same object is saved and later added to the list, so the stored route and the shown one
    // share their id.
    const PlannedRoute route = PlannedRoute::create(m_cruise.id, name);
    // C++ allows no co_await inside a catch block, so the handler just keeps the text and the
    // dialog is opened after it. rename and deleteRoute do the same.
    QString failure;
    try {
        co_await PlannedRoute::plannedRouteUpsert(route);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // Just the pointer is tested here, so that a failed save is still logged when the screen
    // exists but is no longer mounted.
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        co_await reportSaveFailure(QStringLiteral("new route"), failure);
        if (self) {
            rebuild();
        }
        co_return;
    }
    if (!mounted()) {
        co_return;
    }
    // The route joins the list after the save has succeeded, so a failed one leaves nothing behind
    // on the map.
    m_state.routes.append(route);
    // The points on the map go with a first route; a route made beside another starts without any.
    const bool keepMarkers =
        m_state.selectedRoute() == nullptr && (!m_state.weatherMarkers.isEmpty() || !m_state.tideMarkers.isEmpty());
    // Follows keepMarkers, which asks whether a route was selected before, and precedes
    // persistQueryMarkers, which writes to the selected one. Example: two weather points set
    // without a route end up in the first route created.
    m_state.selectedRouteId = route.id;
    if (keepMarkers) {
        persistQueryMarkers();
    } else {
        restoreQueryMarkers();
    }
    rebuild();
}

QCoro::Task<> FullScreenRoutingMapScreen::rename(QString routeId)
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    QString current;
    for (const PlannedRoute &route : std::as_const(m_state.routes)) {
        if (route.id == routeId) {
            current = route.name;
        }
    }
    auto asking = showTextInputDialog(this, texts.enterNameRoute, texts.routeName, current);
    const QString name = co_await std::move(asking);
    if (!self || !mounted() || name.isEmpty()) {
        co_return;
    }
    // The name changes on the screen at once and stays there when the save fails.
    std::optional<PlannedRoute> renamed;
    // The route is searched for again by its id, because the list may have changed while the
    // dialog was open.
    for (PlannedRoute &route : m_state.routes) {
        if (route.id == routeId) {
            route.name = name;
            // A copy for the save, as the list entry could move or vanish during that wait.
            renamed = route;
        }
    }
    // The route was deleted while the dialog was open. Ending here also keeps the upsert from
    // storing it again.
    if (!renamed) {
        co_return;
    }
    rebuild();
    QString failure;
    try {
        co_await PlannedRoute::plannedRouteUpsert(*renamed);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    // The new name is not taken back; the user is told, and the list keeps showing it.
    if (!failure.isEmpty()) {
        co_await reportSaveFailure(QStringLiteral("rename"), failure);
        if (!self) {
            co_return;
        }
    }
    rebuild();
}

QCoro::Task<> FullScreenRoutingMapScreen::deleteRoute(QString routeId)
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    auto asking = showConfirmDialog(texts.cancel, texts.yes, texts.wantDeleteEntry, this, texts.deleteEntry);
    const bool confirmed = co_await std::move(asking);
    if (!self || !mounted() || !confirmed) {
        co_return;
    }
    // The backend deletes the route's waypoints with it.
    QString failure;
    try {
        co_await PlannedRoute::plannedRouteDeleteById(routeId);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    // The route leaves the list further down, so after a failed deletion it is still on the map
    // and still selected.
    if (!failure.isEmpty()) {
        co_await reportSaveFailure(QStringLiteral("delete"), failure);
        if (self) {
            rebuild();
        }
        co_return;
    }
    if (!mounted()) {
        co_return;
    }
    // With A, B and C in the list, deleting the selected A selects B and loads its query points.
    // Deleting B while A is selected leaves the selection and the points on the map alone.
    const bool wasSelected = m_state.selectedRouteId == routeId;
    m_state.routes.removeIf([&routeId](const PlannedRoute &route) {
        return route.id == routeId;
    });
    if (wasSelected) {
        m_state.selectedRouteId =
            m_state.routes.isEmpty() ? std::nullopt : std::optional<QString>(m_state.routes.first().id);
        restoreQueryMarkers();
    }
    rebuild();
}

// ---- Query points ----

void FullScreenRoutingMapScreen::persistQueryMarkers()
{
    PlannedRoute *route = m_state.selectedRoute();
    // Without a route or without skipper rights the points stay on the screen and are not stored.
    if (route == nullptr || !m_cruise.hasSkipperRights) {
        return;
    }
    // A kind whose source is off keeps what is stored.
    if (routingMapWeatherChosen()) {
        // route points into the state, so the list entry is updated along with the save. Switching
        // to another route and back then brings the points up without a new load.
        route->weatherMarkers = routingMapPositions(m_state.weatherMarkers);
    }
    if (routingMapTideChosen()) {
        route->tideMarkers = routingMapPositions(m_state.tideMarkers);
    }
    startDetached(routingMapSaveMarkers(*route));
}

void FullScreenRoutingMapScreen::restoreQueryMarkers()
{
    ++m_state.queryMarkersRestores;
    // Cleared first, so the previous route's points also go when no route is selected or a source
    // is off.
    m_state.weatherMarkers.clear();
    m_state.tideMarkers.clear();
    if (const PlannedRoute *route = m_state.selectedRoute()) {
        if (routingMapWeatherChosen()) {
            m_state.weatherMarkers = routingMapLoadingMarkers<PlannedWeatherMarker>(route->weatherMarkers);
        }
        if (routingMapTideChosen()) {
            m_state.tideMarkers = routingMapLoadingMarkers<PlannedTideMarker>(route->tideMarkers);
        }
    }
    if (mounted()) {
        rebuild();
    }
    const auto &refresh = routingMapJoins().refreshQueryMarkers;
    // Started after the markers are in the state and drawn as loading, because the join receives
    // nothing but the screen. Without points there is nothing to fetch.
    if (refresh && (!m_state.weatherMarkers.isEmpty() || !m_state.tideMarkers.isEmpty())) {
        startDetached(refresh(QPointer<FullScreenRoutingMapScreen>(this)));
    }
}

// ---- Taps and map actions ----

void FullScreenRoutingMapScreen::onMapTap(const GeoPosition &position)
{
    const RoutingMapJoins &joins = routingMapJoins();
    QPointer<FullScreenRoutingMapScreen> self(this);
    // A query mode comes before editing and returns even when its join is missing, so a tap in
    // such a mode does not change a route.
    if (m_state.weatherQueryMode) {
        if (joins.weatherQueryAt) {
            startDetached(joins.weatherQueryAt(self, position));
        }
        return;
    }
    if (m_state.tideQueryMode) {
        if (joins.tideQueryAt) {
            startDetached(joins.tideQueryAt(self, position));
        }
        return;
    }
    // Tested after the query modes, so a crew member without skipper rights can still ask for
    // weather and tides but cannot edit.
    if (!m_cruise.hasSkipperRights) {
        return;
    }
    if (joins.editAtTap) {
        startDetached(joins.editAtTap(self, position));
    }
}

QCoro::Task<> FullScreenRoutingMapScreen::locateMe()
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    GeoPosition position;
    try {
        auto lookup = m_positionLookup();
        position = co_await std::move(lookup);
    } catch (...) {
        // The camera and the stored position stay as they were.
        routingMapLog().warning(kRoutingMapLogPrefix + QStringLiteral("locateMe: ")
                                + errorText(std::current_exception()));
        co_return;
    }
    // Stored before the screen is checked, so the reading is kept even when the page was closed
    // meanwhile. The constructor uses it as the centre for a start place without a position.
    AppState::instance().lastPosition = position;
    if (!self || !mounted()) {
        co_return;
    }
    MapFit fit = MapFit::ofPoints({routingMapLatLng(position)});
    // One point has no extent from which a zoom could follow, so both limits are set to 16 and the
    // camera ends exactly there.
    fit.minZoom = kRoutingMapPositionZoom;
    fit.maxZoom = kRoutingMapPositionZoom;
    try {
        // A failure of the camera move is only logged; the position read above stays stored.
        m_map->animateToFit(fit);
    } catch (...) {
        routingMapLog().warning(kRoutingMapLogPrefix + QStringLiteral("locateMe: ")
                                + errorText(std::current_exception()));
    }
}

QCoro::Task<> FullScreenRoutingMapScreen::openHelp()
{
    co_await openHelpTopic(HelpTopic::planning, QPointer<QWidget>(this));
}

// ---- Opening from elsewhere ----

QCoro::Task<> openRoutingMap(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    Q_UNUSED(onChanged);
    // The cruise is moved into the page, which holds its own copy, so later changes to the
    // caller's cruise do not reach an open map.
    auto *page = new FullScreenRoutingMapScreen(std::move(cruise));
    co_await pushPage(context, page);
}

} // namespace velmar
