/*
 * Turns planned routes into values the map can draw, and runs the sheet in which routes are
 * activated or switched on. The free functions build polylines and markers whose paint callbacks
 * keep their own copies of text, colour or weather, because they run after the arguments are gone.
 * The sheet holds no selection of its own: a tap makes a new choice, hands it on, and the rows are
 * then redrawn from a fresh read. The filter that selects the background routes also helps the
 * sheet decide whether there is anything to hide.
 */
#include "map/navigation_planned_routes.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "l10n/app_texts.h"
#include "platform/map/marker_painting.h"
#include "platform/ui/icon_font.h"
#include "routes/cruise_map_route_lists.h"
#include "utils/color_utils.h"
#include "weather/widgets/weather_marker.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace velmar
{
namespace
{

constexpr double kPlannedBackgroundWidth = 3.0;
constexpr MapDashPattern kPlannedBackgroundDashes{12.0, 8.0};
constexpr double kPlannedBackgroundOpacity = 0.75;
constexpr QSizeF kPlannedLabelSize{160.0, 28.0};
constexpr double kPlannedLabelRadius = 12.0;
constexpr double kPlannedLabelPadX = 8.0;
constexpr double kPlannedLabelPadY = 3.0;
constexpr int kPlannedLabelFontPx = 11;
constexpr int kPlannedLabelAlpha = 138; // black at 54 %
constexpr double kPlannedNextDot = 16.0;
constexpr double kPlannedNextDotBorder = 2.0;
constexpr int kPlannedPickerEyeBox = 48;
constexpr int kPlannedPickerEyeSize = 24;

const QString kPlannedNoName = QStringLiteral("—");

LatLng plannedLatLng(const GeoPosition &position)
{
    return {position.latitude, position.longitude};
}

// Measuring and painting must both use this font, otherwise the pill would not fit its text.
QFont plannedLabelFont()
{
    QFont font;
    font.setPixelSize(kPlannedLabelFontPx);
    font.setWeight(QFont::Bold);
    return font;
}

// Sizes the pill to the text and centres it in the marker's box. In a box 160 wide the text may
// take 160 - 16 = 144: a text of 100 gives a pill of 116 starting at x = 22, while one of 200 is
// held to 144 and the pill fills the box.
void paintPlannedLabel(QPainter &painter, const QSizeF &size, const QString &text)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = plannedLabelFont();
    const QFontMetricsF metrics(font);
    const double maxText = size.width() - 2.0 * kPlannedLabelPadX;
    const double textWidth = std::min(metrics.horizontalAdvance(text), maxText);
    const double pillWidth = textWidth + 2.0 * kPlannedLabelPadX;
    // The cap keeps a tall font inside the marker's box: at 28 high, metrics above 22 no longer
    // make the pill grow.
    const double pillHeight = std::min(size.height(), metrics.height() + 2.0 * kPlannedLabelPadY);
    const QRectF pill((size.width() - pillWidth) / 2.0, (size.height() - pillHeight) / 2.0, pillWidth, pillHeight);
    mapPaintBox(painter, pill, kPlannedLabelRadius, QColor(0, 0, 0, kPlannedLabelAlpha));
    // The inset takes back just the side padding added above, so the text gets exactly textWidth.
    // That is less than its full advance only when maxText has capped it.
    mapPaintElidedText(painter, pill.adjusted(kPlannedLabelPadX, 0, -kPlannedLabelPadX, 0), text, font, Qt::white);
}

} // namespace

QList<PlannedRoute> visiblePlannedRoutes(const QList<PlannedRoute> &routes,
                                         const std::optional<PlannedRoute> &active,
                                         const QSet<QString> &visibleIds)
{
    QList<PlannedRoute> visible;
    for (const PlannedRoute &route : routes) {
        // The active route stays out even when its id is switched on, so it does not also get a
        // background line and label.
        if (active && route.id == active->id) {
            continue;
        }
        // Ids without a matching route have no effect, since the loop runs over the routes. A
        // single waypoint makes no line, so such a route is dropped here even when switched on.
        if (visibleIds.contains(route.id) && route.points.size() >= 2) {
            visible.append(route);
        }
    }
    return visible;
}

// A route "Bay" of 12.34 miles gives "Bay · 12.3 NM". QString::number ignores the locale, so the
// decimal sign is a point in every language.
QString plannedRouteLabelText(const PlannedRoute &route)
{
    const QString name = route.name.isEmpty() ? kPlannedNoName : route.name;
    return name + QStringLiteral(" · ") + QString::number(route.totalDistanceNm(), 'f', 1) + QStringLiteral(" NM");
}

QList<MapPolyline> plannedRoutePolylines(const QList<PlannedRoute> &visible, const QColor &routeBaseColor)
{
    QColor color = colorVariantByIndex(routeBaseColor, 0);
    // This replaces whatever alpha the colour variant had; it does not multiply the two.
    color.setAlphaF(kPlannedBackgroundOpacity);
    QList<MapPolyline> lines;
    for (const PlannedRoute &route : visible) {
        MapPolyline line;
        line.points.reserve(route.points.size());
        for (const PlannedRoutePoint &point : route.points) {
            line.points.append(plannedLatLng(point.position));
        }
        line.color = color;
        line.width = kPlannedBackgroundWidth;
        line.dashes = kPlannedBackgroundDashes;
        line.stretchDashes = true;
        lines.append(std::move(line));
    }
    return lines;
}

QList<MapMarker> plannedRouteLabels(const QList<PlannedRoute> &visible)
{
    QList<MapMarker> labels;
    for (const PlannedRoute &route : visible) {
        // first() needs a non-empty list. Routes from visiblePlannedRoutes have two points or
        // more, so this guards lists that come from elsewhere.
        if (route.points.isEmpty()) {
            continue;
        }
        MapMarker marker;
        // The prefix keeps this key apart from the flag keys, which are also built from a route
        // id.
        marker.key = QStringLiteral("plannedLabel_") + route.id;
        marker.position = plannedLatLng(route.points.first().position);
        marker.size = kPlannedLabelSize;
        marker.alignment = MapMarkerAlignment::bottomCenter;
        marker.ignoresTaps = true;
        // The text is made now and captured by value, as the route reference ends with the loop. A
        // later change of name or length therefore needs new markers.
        const QString text = plannedRouteLabelText(route);
        marker.paint = [text](QPainter &painter, const QSizeF &size, qint64) {
            paintPlannedLabel(painter, size, text);
        };
        labels.append(std::move(marker));
    }
    return labels;
}

QList<MapMarker>
routeEndMarkers(const PlannedRoute &active, std::optional<int> activeLeg, const PlannedWaypointTap &onFlagTap)
{
    QList<MapMarker> markers;
    if (active.points.isEmpty()) {
        return markers;
    }
    // The leg is used directly as an index into the waypoints: in a route of four, 0 to 3 give a
    // dot and 4 gives none. A stale or negative leg only loses the dot; the flags are still added.
    if (activeLeg && *activeLeg >= 0 && *activeLeg < active.points.size()) {
        MapMarker dot;
        // The key is the same for every leg, which works because a list holds at most one such
        // marker.
        dot.key = QStringLiteral("nextWaypoint");
        dot.position = plannedLatLng(active.points.at(*activeLeg).position);
        dot.size = QSizeF(kPlannedNextDot, kPlannedNextDot);
        dot.ignoresTaps = true;
        const QColor amber = swatches::amber().primary;
        dot.paint = [amber](QPainter &painter, const QSizeF &size, qint64) {
            painter.setRenderHint(QPainter::Antialiasing);
            // A radius of half the width turns the square box into a circle: 8 for the 16 wide
            // dot.
            mapPaintBox(
                painter, QRectF(QPointF(0, 0), size), size.width() / 2.0, amber, Qt::white, kPlannedNextDotBorder);
        };
        markers.append(std::move(dot));
    }
    markers.append(waypointFlagMarker(active.points.first(),
                                      true,
                                      WaypointFlagBadge::bottomRight,
                                      QStringLiteral("activeStart_") + active.id,
                                      onFlagTap));
    // With a single waypoint first() and last() are the same point, and the end flag would cover
    // the start flag.
    if (active.points.size() >= 2) {
        markers.append(waypointFlagMarker(active.points.last(),
                                          false,
                                          WaypointFlagBadge::bottomRight,
                                          QStringLiteral("activeEnd_") + active.id,
                                          onFlagTap));
    }
    return markers;
}

MapMarker weatherQueryMarker(const PlannedWeatherMarker &marker, int index, std::function<void()> tap)
{
    MapMarker mapMarker;
    // The index is the only thing that tells these keys apart, so it must be unique among the
    // markers shown together.
    mapMarker.key = QStringLiteral("weatherQuery_%1").arg(index);
    mapMarker.position = plannedLatLng(marker.position);
    mapMarker.size = kWeatherMarkerSize;
    mapMarker.alignment = MapMarkerAlignment::center;
    const WeatherMarkerFace face = weatherMarkerFace(marker.data, marker.loading);
    // data is dereferenced for the conditions face alone, so this relies on weatherMarkerFace
    // choosing that face only when the marker has data.
    const std::optional<WeatherHour> hour =
        face == WeatherMarkerFace::conditions ? marker.data->currentWeather : std::nullopt;
    mapMarker.animated = face == WeatherMarkerFace::loading;
    // Face and hour are fixed at this point; a marker whose loading has ended must be built again
    // to change its look.
    mapMarker.paint = [face, hour](QPainter &painter, const QSizeF &size, qint64 elapsedMs) {
        paintWeatherMarker(painter, size, face, hour, elapsedMs);
    };
    mapMarker.gestures.tap = std::move(tap);
    return mapMarker;
}

// Goes by ids alone, so a switched-on route with one waypoint counts as shown here although
// visiblePlannedRoutes drops it. An empty list gives true.
bool allPlannedRoutesShown(const QList<PlannedRoute> &routes,
                           const std::optional<PlannedRoute> &active,
                           const QSet<QString> &visibleIds)
{
    for (const PlannedRoute &route : routes) {
        if (!(active && active->id == route.id) && !visibleIds.contains(route.id)) {
            return false;
        }
    }
    return true;
}

// ---- NavigationPlannedRoutePicker ----

NavigationPlannedRoutePicker::NavigationPlannedRoutePicker(QWidget *context,
                                                           QList<PlannedRoute> routes,
                                                           Read read,
                                                           Apply apply)
    : AppDialog(context)
    , m_routes(std::move(routes))
    , m_read(std::move(read))
    , m_apply(std::move(apply))
{
    QWidget *content = routeListColumn([this] {
        refresh();
    });
    content->setObjectName(QStringLiteral("navigationPlannedRoutePickerContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_title = routeListTitle(QStringLiteral("navigationPlannedRoutePickerTitle"));
    column->addWidget(m_title);

    m_showAll = new CruiseMapListTile([this] {
        Choice choice = m_read ? m_read() : Choice{};
        // The active route's id goes in as well, so that route stays switched on once it is no
        // longer active. The active id itself is left as it was.
        for (const PlannedRoute &route : std::as_const(m_routes)) {
            choice.visibleIds.insert(route.id);
        }
        choose(choice);
    });
    m_showAll->setObjectName(QStringLiteral("navigationPlannedRoutePickerShowAll"));
    column->addWidget(m_showAll);
    column->addWidget(routeListDivider(QStringLiteral("navigationPlannedRoutePickerDivider")));

    for (const PlannedRoute &route : std::as_const(m_routes)) {
        const QString id = route.id;
        auto *tile = new CruiseMapListTile([this, id] {
            // The choice is read at the moment of the tap, so changes made since the sheet was
            // built are not overwritten.
            Choice choice = m_read ? m_read() : Choice{};
            // An empty optional never equals an id, so with no active route this takes the else
            // branch. The switched-on set is not touched either way.
            if (choice.activeId == id) {
                choice.activeId.reset();
            } else {
                choice.activeId = id;
            }
            choose(choice);
        });
        tile->setObjectName(QStringLiteral("navigationPlannedRoutePickerRoute"));
        tile->setProperty("plannedRouteId", id);
        auto *eye = new QToolButton();
        eye->setObjectName(QStringLiteral("navigationPlannedRoutePickerEye"));
        eye->setAutoRaise(true);
        eye->setFixedSize(kPlannedPickerEyeBox, kPlannedPickerEyeBox);
        connect(eye, &QToolButton::clicked, this, [this, id] {
            Choice choice = m_read ? m_read() : Choice{};
            if (choice.activeId == id) {
                return; // the active route's eye only shows that it is drawn
            }
            // remove() returns false when the id was not in the set, so this one test both
            // switches a route off and tells when to switch it on.
            if (!choice.visibleIds.remove(id)) {
                choice.visibleIds.insert(id);
            }
            choose(choice);
        });
        tile->addTrailing(eye);
        column->addWidget(tile);
        // Tiles and eyes are appended in the order of m_routes; refresh() relies on the same index
        // meaning the same route in all three lists.
        m_routeTiles.append(tile);
        m_eyes.append(eye);
    }

    m_hideAllDivider = routeListDivider(QStringLiteral("navigationPlannedRoutePickerHideAllDivider"));
    column->addWidget(m_hideAllDivider);
    m_hideAll = new CruiseMapListTile([this] {
        // A default Choice has neither an active route nor visible ids, so this also deactivates
        // the active route.
        choose(Choice{});
    });
    m_hideAll->setObjectName(QStringLiteral("navigationPlannedRoutePickerHideAll"));
    column->addWidget(m_hideAll);
    column->addStretch(1);

    routeListPlaceSheet(this, QStringLiteral("navigationPlannedRoutePicker"), content);
    // This has to come last: refresh() uses the title, both fixed tiles and the divider without
    // null checks.
    refresh();
}

// Applies first and reads back afterwards, so the rows show what was really stored. The callback
// must have stored the choice by the time it returns, or the rows would show the old one.
void NavigationPlannedRoutePicker::choose(const Choice &choice)
{
    if (m_apply) {
        m_apply(choice);
    }
    refresh();
}

// Updates the existing widgets in place from a single read, so that all rows agree with each
// other. Without a reader everything shows as switched off.
void NavigationPlannedRoutePicker::refresh()
{
    const AppTexts &texts = AppState::instance().texts;
    const Choice choice = m_read ? m_read() : Choice{};
    setWindowTitle(texts.pickPlannedRoute);
    m_title->setText(texts.pickPlannedRoute);

    // An active id that matches none of the listed routes leaves this empty, and then it does not
    // count for "Hide all".
    std::optional<PlannedRoute> active;
    for (const PlannedRoute &route : std::as_const(m_routes)) {
        if (choice.activeId == route.id) {
            active = route;
        }
    }
    const bool all = allPlannedRoutesShown(m_routes, active, choice.visibleIds);
    m_showAll->setContents(QStringLiteral("layers"), texts.showAll, all, all);

    const QColor amber = swatches::amber().primary;
    const QColor ink = textStyleBody().color.isValid() ? textStyleBody().color : themeTextColor();
    // The icon grows with the icon scale while its button stays at 48: a scale of 1.5 gives an
    // icon of 36.
    const int eyeSize = qRound(kPlannedPickerEyeSize * iconScale());
    for (int i = 0; i < m_routeTiles.size(); ++i) {
        const PlannedRoute &route = m_routes.at(i);
        const bool isActive = choice.activeId == route.id;
        const bool on = choice.visibleIds.contains(route.id);
        CruiseMapListTile *tile = m_routeTiles.at(i);
        // Rows are reused between refreshes, so a row that is no longer active must have its amber
        // taken back.
        tile->setIconColor(isActive ? std::optional<QColor>(amber) : std::nullopt);
        tile->setContents(isActive ? QStringLiteral("mdi:navigationVariant") : QStringLiteral("mdi:mapMarkerPath"),
                          plannedRouteListTitle(route),
                          isActive || on,
                          false);
        tile->setSubtitle(plannedRouteListSubtitle(route, texts));
        QToolButton *eye = m_eyes.at(i);
        const bool eyeOn = isActive || on;
        eye->setIcon(mdiIcon(eyeOn ? u"eye" : u"eyeOff", eyeOn ? amber : ink, eyeSize));
        eye->setIconSize(QSize(eyeSize, eyeSize));
        // The active row's eye ignores clicks, so the keyboard skips it too.
        eye->setFocusPolicy(isActive ? Qt::NoFocus : Qt::StrongFocus);
        eye->setAccessibleName(plannedRouteListTitle(route));
    }
    // An active route counts whatever its length, the others only if they are really drawn: one
    // switched-on route with a single waypoint does not bring up "Hide all".
    const bool anyShown = active.has_value() || !visiblePlannedRoutes(m_routes, active, choice.visibleIds).isEmpty();
    m_hideAllDivider->setVisible(anyShown);
    m_hideAll->setVisible(anyShown);
    m_hideAll->setContents(QStringLiteral("visibility_off"), texts.hideAll, false, false);
}

} // namespace velmar
