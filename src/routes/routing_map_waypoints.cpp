// Waypoint editing on the routing map: the taps that append, insert and move waypoints, the waypoint dialog
// and what its answers start, deleting, and the anchorage layer whose harbours become waypoints.
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "app/screen_colors.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "backend/database_backend_supabase.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/map/marker_painting.h"
#include "platform/map/slippy_map_widget.h"
#include "reference/places/anchorage_places_navily.h"
#include "reference/places/places_source_google.h"
#include "routes/full_screen_map_screen.h"
#include "routes/full_screen_routing_map_screen.h"
#include "utils/color_utils.h"

#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace velmar
{
namespace
{

// Sends a tap on the map to a move, an insertion or an append, depending on the pending move or
// insertion in m_state, which the waypoint dialog sets and the next edit uses up. Appends,
// insertions and moves change the selected route first and then save it; a failed append or
// insertion is undone, a failed move stays, and a deletion reaches the backend before the list.
// Since routes can change during a wait, they are looked up again by id afterwards. Insertions
// wait for running appends, and both share one counted loading overlay. Harbours are saved before
// they become waypoints.
const QString kWaypointsLogPrefix = QStringLiteral("FullScreenRoutingMapScreen - ");
// A tap this close to a leg on the screen inserts into it.
constexpr double kWaypointsLegReachPx = 24.0;
constexpr double kWaypointsAnchorageBox = 50.0;
constexpr double kWaypointsAnchorageGlyph = 30.0;
constexpr double kWaypointsUnratedDarker = 0.1;
const QString kWaypointsAnswerWaypoint = QStringLiteral("waypoint");
const QString kWaypointsAnswerOpen = QStringLiteral("open");

Logger &waypointsLog()
{
    return AppState::instance().logger();
}

// The pointer refers into state.routes and holds only until that list changes, so callers keep the
// route's id across a wait and call this again. Null when the route is gone.
PlannedRoute *waypointsRouteById(RoutingMapState &state, const QString &id)
{
    for (PlannedRoute &route : state.routes) {
        if (route.id == id) {
            return &route;
        }
    }
    return nullptr;
}

// Callers find waypoints by id because an index from before a wait may point to another waypoint.
// -1 when the id is not in the list.
int waypointsIndexOf(const QList<PlannedRoutePoint> &points, const QString &id)
{
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (points.at(i).id == id) {
            return int(i);
        }
    }
    return -1;
}

// The shortest decimal text that reads back to the same number.
QString waypointsShortest(double value)
{
    // QString::number ignores the user's locale: 43.5 gives "43.5" even where a comma is the
    // decimal mark, which keeps it distinct from the comma between the two coordinates in the
    // link.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The web map's search page for the coordinates.
QString waypointsSearchLink(const GeoPosition &position)
{
    QString base = deployment::value(deployment::mapsSearchUrl);
    // Removes all trailing slashes, so the path appended below starts with exactly one, whether or
    // not the setting ends with one.
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base + QStringLiteral("/maps/search/?api=1&query=") + waypointsShortest(position.latitude) + QLatin1Char(',')
           + waypointsShortest(position.longitude);
}

bool waypointsShown(const QPointer<FullScreenRoutingMapScreen> &screen)
{
    return screen && screen->mounted();
}

// The sheet of an anchorage marker: "waypoint", "open", or empty for cancel and a dismissal.
QCoro::Task<QString> waypointsAnchorageSheet(QWidget *context)
{
    const AppTexts &texts = AppState::instance().texts;
    auto *sheet = new AppDialog(context);
    sheet->setObjectName(QStringLiteral("anchorageSheet"));
    sheet->setPlacement(AppDialog::Placement::bottomSheet);
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const struct {
        const char *objectName;
        QString title;
        const char *icon;
        QString answer;
    } rows[] = {
        {"anchorageSheetWaypoint", texts.addAsWaypoint, "mapMarkerPlus", kWaypointsAnswerWaypoint},
        {"anchorageSheetDetails", texts.anchorageDetails, "anchor", kWaypointsAnswerOpen},
        {"anchorageSheetCancel", texts.cancel, "close", QString()},
    };

    SelectableListTile *first = nullptr;
    for (const auto &row : rows) {
        SelectableListTileOptions options;
        options.title = row.title;
        options.icon = InputIcon{QString::fromLatin1(row.icon), InputIcon::Font::mdi};
        // The handler outlives this pass of the loop, so it takes its own copy of the answer.
        const QString answer = row.answer;
        options.onTap = [sheet, answer] {
            // The empty answer marks the cancel row, which closes the sheet like a dismissal
            // instead of returning a value.
            if (answer.isEmpty()) {
                sheet->reject();
            } else {
                sheet->closeWith(answer);
            }
        };
        auto *tile = new SelectableListTile(options);
        tile->setObjectName(QString::fromLatin1(row.objectName));
        column->addWidget(tile);
        if (first == nullptr) {
            first = tile;
        }
    }
    sheet->setContent(content, AppDialog::ContentHeight::content);
    if (first != nullptr) {
        first->setFocus();
    }
    // An invalid QVariant means that no row supplied an answer; it becomes the empty string the
    // caller treats as cancel.
    const QVariant answer = co_await openDialog(sheet);
    co_return answer.isValid() ? answer.toString() : QString();
}

QCoro::Task<> waypointsOpenDetails(QPointer<FullScreenRoutingMapScreen> screen, MaritimeLocationData anchorage)
{
    // Does nothing when the join is unset, so an application without a details screen can leave it
    // empty.
    const auto &open = routingMapJoins().openAnchorageDetails;
    if (waypointsShown(screen) && open) {
        co_await open(screen, std::move(anchorage));
    }
}

// Saves the harbour before it becomes a waypoint. Its own failures are logged by the save; only what is
// raised past it stops the flow.
QCoro::Task<QString> waypointsSaveAnchorage(QPointer<FullScreenRoutingMapScreen> screen, MaritimeLocationData anchorage)
{
    try {
        // The result is the error text, with empty meaning that the caller may go on. A save that
        // returns false also ends up empty, since its flag is not passed on.
        QList<MaritimeLocationData> harbours{std::move(anchorage)};
        auto saving = MaritimeLocationData::maritimeLocationDataSaveAndChange(QPointer<QWidget>(screen.data()),
                                                                              std::move(harbours));
        const bool saved = co_await std::move(saving);
        Q_UNUSED(saved);
    } catch (...) {
        co_return errorText(std::current_exception());
    }
    co_return QString();
}

// The dialog's save before a move or an insertion: a failure is only logged. Whether the screen is still
// shown afterwards.
QCoro::Task<bool>
waypointsSaveBefore(QPointer<FullScreenRoutingMapScreen> screen, PlannedRoutePoint waypoint, QString words)
{
    try {
        co_await PlannedRoutePoint::routePointUpsert(waypoint);
    } catch (...) {
        waypointsLog().error(kWaypointsLogPrefix + words + QStringLiteral(": ") + errorText(std::current_exception()));
    }
    co_return waypointsShown(screen);
}

// The joins' stand-ins for the screen's own operations.
QCoro::Task<> waypointsEditAtTap(QPointer<FullScreenRoutingMapScreen> screen, GeoPosition position)
{
    if (waypointsShown(screen)) {
        co_await screen->editAtTap(position);
    }
}

QCoro::Task<> waypointsEdit(QPointer<FullScreenRoutingMapScreen> screen, PlannedRoutePoint waypoint)
{
    if (waypointsShown(screen)) {
        co_await screen->editWaypoint(std::move(waypoint));
    }
}

QCoro::Task<> waypointsToggleAnchorages(QPointer<FullScreenRoutingMapScreen> screen)
{
    if (waypointsShown(screen)) {
        co_await screen->toggleAnchorages();
    }
}

QCoro::Task<> waypointsImportGpx(QPointer<FullScreenRoutingMapScreen> screen)
{
    if (waypointsShown(screen)) {
        co_await screen->importGpx();
    }
}

// The anchorages of an area: the stored harbours, then the guide's ones not stored yet.
QCoro::Task<QList<MaritimeLocationData>> waypointsAnchoragesInBounds(QPointer<QWidget> context, LatLngBounds bounds)
{
    MapArea area;
    area.north = bounds.northEast.latitude;
    area.south = bounds.southWest.latitude;
    area.east = bounds.northEast.longitude;
    area.west = bounds.southWest.longitude;
    co_return co_await loadAnchoragesInBounds(context, area);
}

QCoro::Task<QList<PlaceData>> waypointsSearchNearby(GeoPosition position)
{
    co_return co_await PlacesSourceGoogle::instance().searchNearby(position);
}

} // namespace

RoutingMapJoins RoutingMapJoins::defaults()
{
    // Joins not assigned here or in joinRoutingQueryMarkers, such as openAnchorageDetails, keep
    // the value the struct starts with; the code that uses that one tests it for being empty
    // first.
    RoutingMapJoins joins;
    joins.editAtTap = &waypointsEditAtTap;
    joins.editWaypoint = &waypointsEdit;
    joins.toggleAnchorages = &waypointsToggleAnchorages;
    joins.importGpx = &waypointsImportGpx;
    joins.loadAnchoragesInBounds = &waypointsAnchoragesInBounds;
    joins.searchNearby = &waypointsSearchNearby;
    joinRoutingQueryMarkers(joins);
    return joins;
}

// ---- Taps ----

QCoro::Task<> FullScreenRoutingMapScreen::editAtTap(GeoPosition position)
{
    // A pending move takes precedence over a pending insertion, and both over the search for a
    // nearby leg.
    if (m_state.waypointToMove) {
        co_await relocateWaypoint(position);
        co_return;
    }
    if (!m_state.insertionAnchor) {
        if (std::optional<PlannedRoutePoint> leg = findLegNearTap(position)) {
            // `false` places the new waypoint after the anchor. For a tap near the leg from B to
            // C, findLegNearTap returns B, so the waypoint lands between the two.
            RoutingInsertionAnchor after{*leg, false};
            co_await insertWaypoint(position, QString(), after);
        } else {
            co_await addWaypoint(position);
        }
        co_return;
    }
    // Passes no anchor, so insertWaypoint uses the pending one from m_state.
    co_await insertWaypoint(position);
}

std::optional<PlannedRoutePoint> FullScreenRoutingMapScreen::findLegNearTap(const GeoPosition &position) const
{
    // A leg needs two waypoints, and the comparison is made in screen pixels, so there is no
    // result until the map is rendered.
    const PlannedRoute *route = m_state.selectedRoute();
    if (route == nullptr || route->points.size() < 2 || !m_map->isRendered()) {
        return std::nullopt;
    }
    const QPointF tap = m_map->toScreen({position.latitude, position.longitude});
    double best = std::numeric_limits<double>::infinity();
    int bestLeg = -1;
    for (qsizetype j = 0; j + 1 < route->points.size(); ++j) {
        const GeoPosition &from = route->points.at(j).position;
        const GeoPosition &to = route->points.at(j + 1).position;
        const QPointF a = m_map->toScreen({from.latitude, from.longitude});
        const QPointF b = m_map->toScreen({to.latitude, to.longitude});
        const QPointF d = b - a;
        const double lengthSquared = QPointF::dotProduct(d, d);
        double t = 0.0;
        // Two waypoints on the same pixel give a length of 0; t then stays 0, which avoids
        // dividing by zero and measures the distance to that pixel.
        if (lengthSquared > 0.0) {
            // Projects the tap onto the leg and clamps to its ends. For a leg from (0,0) to
            // (100,0), a tap at (50,10) gives t = 0.5 and distance 10, a hit. A tap at (130,10)
            // gives 1.3, clamped to 1, and about 31.6 pixels, too far.
            t = std::clamp(QPointF::dotProduct(tap - a, d) / lengthSquared, 0.0, 1.0);
        }
        const QPointF nearest = a + t * d;
        const double distance = std::hypot(tap.x() - nearest.x(), tap.y() - nearest.y());
        // The earlier leg stays on equal distances.
        if (distance < best) {
            best = distance;
            bestLeg = int(j);
        }
    }
    // A distance of exactly 24 pixels still counts as a hit.
    if (bestLeg < 0 || best > kWaypointsLegReachPx) {
        return std::nullopt;
    }
    // The waypoint where the leg starts stands for the leg.
    return route->points.at(bestLeg);
}

// ---- Append, insert, move, delete ----

QCoro::Task<> FullScreenRoutingMapScreen::addWaypoint(GeoPosition position, QString maritimeLocationId)
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    PlannedRoute *route = m_state.selectedRoute();
    if (route == nullptr) {
        co_await showInfoDialog(this, texts.selectCreateRouteFirst, texts.routePlanning);
        co_return;
    }
    PlannedRoutePoint point =
        PlannedRoutePoint::create(route->id, position, appendedSequenceIndex(route->points), maritimeLocationId);
    // Has to run before the append, while last() is still the previous waypoint. The first
    // waypoint of a route has no previous one and gets no distance here.
    if (!route->points.isEmpty()) {
        point.distanceNmFromPrevious = legDistanceNm(route->points.last().position, position);
    }
    route->points.append(point);
    // Copied because `route` may no longer be valid after the wait.
    const QString routeId = route->id;
    rebuild();

    // Makes insertWaypoint wait until this waypoint is either stored or removed again.
    ++m_appendsRunning;
    waypointSaveStarted();
    // The error text is carried out of the handler because C++ does not allow co_await inside a
    // catch block, and the report below is awaited.
    QString failure;
    try {
        co_await PlannedRoutePoint::routePointUpsert(point);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // The counters below belong to the screen, so nothing is left to settle once it is gone.
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        // The waypoint goes again: the backend does not hold it.
        if (PlannedRoute *again = waypointsRouteById(m_state, routeId)) {
            // Removes by id, since other taps may have appended waypoints meanwhile: if A fails
            // while B is being saved, B stays.
            again->points.removeIf([&point](const PlannedRoutePoint &candidate) {
                return candidate.id == point.id;
            });
        }
    }
    // Only now may a waiting insertion take the route's waypoints.
    --m_appendsRunning;
    waypointSaveEnded();
    if (m_appendsRunning == 0) {
        // std::exchange empties the member before the loop starts, so a resumed insertion that
        // registers again does not alter the list being walked.
        for (const std::shared_ptr<Completion<bool>> &waiting : std::exchange(m_appendsWaiting, {})) {
            waiting->complete(true);
        }
    }
    // On success the waypoint has been on the map since the rebuild before the save, so no further
    // one is needed.
    if (failure.isEmpty()) {
        co_return;
    }
    co_await reportSaveFailure(QStringLiteral("addWaypoint"), failure);
    if (self) {
        rebuild();
    }
}

QCoro::Task<> FullScreenRoutingMapScreen::insertWaypoint(GeoPosition position,
                                                         QString maritimeLocationId,
                                                         std::optional<RoutingInsertionAnchor> anchor)
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    // A running append may still be withdrawn, which would change the waypoints the insertion
    // renumbers, so the insertion waits for it.
    if (m_appendsRunning > 0) {
        auto settled = appendsSettled();
        // False means that the screen is gone or no longer shown, so this return must come before
        // the members are read below.
        if (!co_await std::move(settled)) {
            co_return;
        }
    }
    // An anchor passed by the caller wins over the pending one. The pending one is read after the
    // wait, so it is the one in force now.
    const std::optional<RoutingInsertionAnchor> used = anchor ? anchor : m_state.insertionAnchor;
    PlannedRoute *route = m_state.selectedRoute();
    // The anchor holds a copy of a waypoint, so its current place is found by id.
    const int anchorIndex = used && route != nullptr ? waypointsIndexOf(route->points, used->waypoint.id) : -1;
    if (anchorIndex < 0) {
        // No anchor, no route, or a stale anchor: the tap changes nothing.
        m_state.insertionAnchor.reset();
        rebuild();
        co_return;
    }
    const QString routeId = route->id;
    // The returned record names the shifted waypoints and the place of the new one; it is kept so
    // that undoPlannedRouteInsertion can reverse the step if the save fails.
    const PlannedRouteInsertion insertion = insertPlannedRoutePoint(
        route->points, anchorIndex, used->before, PlannedRoutePoint::create(routeId, position, 0, maritimeLocationId));
    // An anchor serves one insertion; without the reset the next tap would insert beside it again.
    m_state.insertionAnchor.reset();
    rebuild();

    // The waypoints that moved up, in list order, then the new one: one request, so that the backend never
    // holds half of the renumbering.
    QList<PlannedRoutePoint> rows;
    for (const auto &[id, former] : insertion.shifted) {
        Q_UNUSED(former);
        // Reads the rows from the list after the insertion, so they carry their new values. With
        // A, B, C and X inserted after A, if B and C had to move up, the request holds B, C, X.
        const int at = waypointsIndexOf(route->points, id);
        if (at >= 0) {
            rows.append(route->points.at(at));
        }
    }
    rows.append(route->points.at(insertion.position));

    waypointSaveStarted();
    QString failure;
    try {
        co_await PlannedRoutePoint::routePointsUpsert(rows);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        // The route is found again by id, because the selection and the list may have changed
        // during the save.
        if (PlannedRoute *again = waypointsRouteById(m_state, routeId)) {
            undoPlannedRouteInsertion(again->points, insertion);
        }
    }
    // Ends this save's share of the overlay before the failure is reported.
    waypointSaveEnded();
    if (!failure.isEmpty()) {
        co_await reportSaveFailure(QStringLiteral("insertWaypoint"), failure);
        if (!self) {
            co_return;
        }
    }
    rebuild();
}

void FullScreenRoutingMapScreen::waypointSaveStarted()
{
    // Counts overlapping saves so that they share one overlay: it is shown when the count goes
    // from 0 to 1, and a second save takes it to 2 without effect. The count is stepped before
    // mounted() is asked, so it stays balanced while the screen is not shown.
    if (++m_waypointSavesRunning == 1 && mounted()) {
        SafeLoaderOverlay::forContext(this).show();
    }
}

void FullScreenRoutingMapScreen::waypointSaveEnded()
{
    // Hides the overlay when the last running save ends, from 1 to 0. It must be called once for
    // each waypointSaveStarted, on failure too.
    if (--m_waypointSavesRunning == 0 && mounted()) {
        SafeLoaderOverlay::forContext(this).hide();
    }
}

QCoro::Task<bool> FullScreenRoutingMapScreen::appendsSettled()
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    // Loops because a new append may have started by the time this resumes; one wake-up does not
    // prove that none is running.
    while (self && mounted() && m_appendsRunning > 0) {
        // Each round registers a new completion, which addWaypoint completes when the count
        // reaches 0. The list and this coroutine share its ownership, since addWaypoint drops its
        // list after waking the waiters.
        const auto waiting = std::make_shared<Completion<bool>>();
        m_appendsWaiting.push_back(waiting);
        co_await waiting->wait();
    }
    // The loop also ends when the screen is destroyed, so self is tested before mounted() is
    // called on it.
    const bool shown = self && mounted();
    co_return shown;
}

QCoro::Task<> FullScreenRoutingMapScreen::relocateWaypoint(GeoPosition position)
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    PlannedRoute *route = m_state.selectedRoute();
    // -1 when no move is pending, no route is selected, or the waypoint is not in the selected
    // route; the move is then dropped without changing a waypoint.
    const int index =
        m_state.waypointToMove && route != nullptr ? waypointsIndexOf(route->points, m_state.waypointToMove->id) : -1;
    if (index < 0) {
        m_state.waypointToMove.reset();
        rebuild();
        co_return;
    }
    route->points[index].position = position;
    // A waypoint stores the distance from its predecessor, so moving B in A, B, C changes the
    // value on B and the one on C.
    recomputeLegDistances(route->points);
    // Cleared before the save, so a tap during the wait is not taken as a second move.
    m_state.waypointToMove.reset();
    rebuild();
    // Both rows are copied before the first wait, because `route` and `index` may not hold
    // afterwards. The last waypoint has no follower.
    const PlannedRoutePoint moved = route->points.at(index);
    const std::optional<PlannedRoutePoint> follower =
        index + 1 < route->points.size() ? std::optional<PlannedRoutePoint>(route->points.at(index + 1)) : std::nullopt;

    QString failure;
    try {
        co_await PlannedRoutePoint::routePointUpsert(moved);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        // The waypoint stays at its new place on the screen.
        co_await reportSaveFailure(QStringLiteral("relocateWaypoint"), failure);
        // The follower is not saved either, so the backend does not get a leg distance for a move
        // it did not store.
        co_return;
    }
    if (follower) {
        // Its leg changed.
        try {
            // A failure here is logged without a message to the user, as the move itself is
            // already stored.
            co_await PlannedRoutePoint::routePointUpsert(*follower);
        } catch (...) {
            waypointsLog().error(kWaypointsLogPrefix + QStringLiteral("relocateWaypoint follow-up: ")
                                 + errorText(std::current_exception()));
        }
        if (!self) {
            co_return;
        }
    }
    rebuild();
}

QCoro::Task<> FullScreenRoutingMapScreen::deleteWaypoint(PlannedRoutePoint waypoint)
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    auto asking = showConfirmDialog(texts.cancel, texts.yes, texts.wantDeleteEntry, this, texts.deleteEntry);
    const bool confirmed = co_await std::move(asking);
    if (!self || !mounted() || !confirmed) {
        co_return;
    }
    // Checked after the dialog, since the selected route or its waypoints may have changed while
    // it was open.
    const PlannedRoute *route = m_state.selectedRoute();
    if (route == nullptr || waypointsIndexOf(route->points, waypoint.id) < 0) {
        co_return;
    }
    const QString routeId = route->id;
    QString failure;
    try {
        // The backend goes first here, the reverse of adding, so a failure leaves nothing to undo
        // in the list.
        co_await PlannedRoutePoint::routePointDeleteById(waypoint.id);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        // Nothing changes on the screen.
        co_await reportSaveFailure(QStringLiteral("deleteWaypoint"), failure);
        co_return;
    }
    // The route may no longer be the selected one, so it is found by id; if it has gone, there is
    // no list to update.
    PlannedRoute *again = waypointsRouteById(m_state, routeId);
    if (again == nullptr) {
        co_return;
    }
    const std::optional<int> removedAt = removePlannedRoutePoint(again->points, waypoint.id);
    // Removing index 1 of three waypoints leaves two, and the former third now stands at 1 and is
    // saved. Removing index 2 leaves no follower, as 2 is not below 2.
    if (removedAt && *removedAt < again->points.size()) {
        // The waypoint that took its place has a new leg.
        const PlannedRoutePoint follower = again->points.at(*removedAt);
        rebuild();
        try {
            co_await PlannedRoutePoint::routePointUpsert(follower);
        } catch (...) {
            waypointsLog().error(kWaypointsLogPrefix + QStringLiteral("deleteWaypoint follow-up: ")
                                 + errorText(std::current_exception()));
        }
        if (!self) {
            co_return;
        }
    }
    rebuild();
}

// ---- The waypoint dialog ----

QCoro::Task<> FullScreenRoutingMapScreen::editWaypoint(PlannedRoutePoint waypoint)
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    const PlannedRoute *route = m_state.selectedRoute();
    // What the dialog needs from the route is worked out before the first wait, while `route` and
    // `index` still hold.
    const int index = route != nullptr ? waypointsIndexOf(route->points, waypoint.id) : -1;
    if (index < 0) {
        co_return;
    }
    const QString routeId = route->id;
    const bool first = index == 0;
    const bool last = index == route->points.size() - 1;
    // The bearing runs from the previous waypoint to this one, so the first waypoint has none.
    const std::optional<double> bearing =
        first ? std::nullopt
              : std::optional<double>(initialBearingDegrees(route->points.at(index - 1).position, waypoint.position));
    const int number = index + 1;

    std::optional<MaritimeLocationData> anchorage;
    if (!waypoint.maritimeLocationId.isEmpty()) {
        auto loading =
            MaritimeLocationData::maritimeLocationDataLoadWithId(QPointer<QWidget>(this), waypoint.maritimeLocationId);
        anchorage = co_await std::move(loading);
        if (!waypointsShown(self)) {
            co_return;
        }
    }

    std::optional<QString> link;
    // The first and the last waypoint get a link; those between them cause no search.
    if (first || last) {
        const auto &search = routingMapJoins().searchNearby;
        try {
            if (search) {
                auto searching = search(waypoint.position);
                const QList<PlaceData> places = co_await std::move(searching);
                // The first place is the only one considered; if it has no link, the search page
                // built below is used.
                if (!places.isEmpty() && !places.first().googleMapsUri.isEmpty()) {
                    link = places.first().googleMapsUri;
                }
            }
        } catch (...) {
            waypointsLog().warning(kWaypointsLogPrefix + QStringLiteral("editWaypoint nearby: ")
                                   + errorText(std::current_exception()));
        }
        if (!waypointsShown(self)) {
            co_return;
        }
        // Also reached after a failed search or without a search join, so an end waypoint gets a
        // link in these cases too.
        if (!link) {
            link = waypointsSearchLink(waypoint.position);
        }
    }

    // The dialog's texts go into the screen's copy of the waypoint and into the one that is saved.
    auto edited = std::make_shared<PlannedRoutePoint>(waypoint);
    WaypointSheetData data;
    data.number = number;
    data.bearing = bearing;
    data.distanceNm = waypoint.distanceNmFromPrevious;
    data.link = link;
    data.latitude = waypoint.position.latitude;
    data.longitude = waypoint.position.longitude;
    // Without skipper rights the sheet is told to be read-only.
    data.readOnly = !m_cruise.hasSkipperRights;
    data.name = waypoint.name;
    data.note = waypoint.note;
    // Shares `edited` with this coroutine, which saves it after the sheet has closed. The texts go
    // there even if the screen has gone; the screen's copy is looked up by id, as the route may
    // have changed while the sheet was open.
    data.onSave = [self, edited, routeId](const QString &name, const QString &note) {
        edited->name = name;
        edited->note = note;
        if (!self) {
            return;
        }
        if (PlannedRoute *held = waypointsRouteById(self->m_state, routeId)) {
            const int at = waypointsIndexOf(held->points, edited->id);
            if (at >= 0) {
                held->points[at].name = name;
                held->points[at].note = note;
            }
        }
    };
    if (anchorage) {
        data.anchorageName = anchorage->name;
        // The callback gets its own copy of the harbour, so it does not depend on this coroutine's
        // locals.
        const MaritimeLocationData opened = *anchorage;
        data.onAnchorage = [self, opened] {
            startDetached(waypointsOpenDetails(self, opened));
        };
    }
    auto asking = showWaypointSheet(this, std::move(data));
    const RoutePointEditAction action = co_await std::move(asking);
    if (!waypointsShown(self)) {
        co_return;
    }

    switch (action) {
    case RoutePointEditAction::save: {
        QString failure;
        try {
            // Saves whatever texts onSave put into `edited`; if it was not called, this is the
            // waypoint as it was opened. A failure is reported, and the texts stay on the screen.
            co_await PlannedRoutePoint::routePointUpsert(*edited);
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        if (!self) {
            co_return;
        }
        if (!failure.isEmpty()) {
            co_await reportSaveFailure(QStringLiteral("editWaypoint save"), failure);
            if (!self) {
                co_return;
            }
        }
        rebuild();
        break;
    }
    case RoutePointEditAction::delete_:
        // deleteWaypoint asks for confirmation itself.
        co_await deleteWaypoint(*edited);
        break;
    case RoutePointEditAction::relocate: {
        auto saving = waypointsSaveBefore(self, *edited, QStringLiteral("editWaypoint pre-relocate save"));
        // The answer says whether the screen is still shown, not whether the save succeeded, so
        // the move goes ahead after a failed save too. The next tap on the map then reaches
        // relocateWaypoint through editAtTap.
        if (co_await std::move(saving)) {
            setWaypointToMove(*edited);
        }
        break;
    }
    case RoutePointEditAction::insertBefore:
    case RoutePointEditAction::insertAfter: {
        auto saving = waypointsSaveBefore(self, *edited, QStringLiteral("editWaypoint pre-insert save"));
        if (co_await std::move(saving)) {
            // The two actions differ only in this flag, which decides the side of the anchor the
            // next tapped waypoint goes to.
            RoutingInsertionAnchor beside{*edited, action == RoutePointEditAction::insertBefore};
            setInsertionAnchor(beside);
        }
        break;
    }
    case RoutePointEditAction::cancel:
        break;
    }
}

// ---- Anchorages ----

QColor FullScreenRoutingMapScreen::anchorageRatingColor(double rating)
{
    // Written as a negation so that NaN counts as unrated along with 0 and negative ratings;
    // rating <= 0.0 would let NaN through to the red below.
    if (!(rating > 0.0)) {
        return darkenColor(cruiseMapRouteBaseColor(), kWaypointsUnratedDarker);
    }
    // The lower bounds are inclusive: 4.0 is green, 3.9 and 2.5 are amber, 2.4 is red.
    if (rating >= 4.0) {
        return swatches::greenAccent().primary;
    }
    if (rating >= 2.5) {
        return swatches::amber().primary;
    }
    return swatches::redAccent().primary;
}

MapMarker FullScreenRoutingMapScreen::anchorageMarker(const MaritimeLocationData &anchorage)
{
    MapMarker marker;
    marker.key = QStringLiteral("anchorage_") + anchorage.id;
    marker.position = {anchorage.position.latitude, anchorage.position.longitude};
    marker.size = QSizeF(kWaypointsAnchorageBox, kWaypointsAnchorageBox);
    marker.alignment = MapMarkerAlignment::center;
    // The colours are fixed when the marker is built, so a change of theme shows once the markers
    // are built again.
    const QColor background = anchorageRatingColor(anchorage.rating);
    const QColor ink = themeTextColor();
    marker.paint = [background, ink](QPainter &painter, const QSizeF &size, qint64) {
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(QPointF(0.0, 0.0), size);
        // Half the width as corner radius turns the square box into a circle: 25 for the box of
        // 50.
        mapPaintBox(painter, circle, size.width() / 2.0, background);
        mapPaintGlyph(painter,
                      MapIconFont::mdi,
                      u"anchor",
                      ink,
                      kWaypointsAnchorageGlyph,
                      QPointF(size.width() / 2.0, size.height() / 2.0));
    };
    QPointer<FullScreenRoutingMapScreen> self(this);
    // Keeps a copy of the harbour, because the marker outlives the list that toggleAnchorages
    // loaded.
    marker.gestures.tap = [self, anchorage] {
        if (waypointsShown(self)) {
            startDetached(self->persist(anchorage));
        }
    };
    return marker;
}

QCoro::Task<> FullScreenRoutingMapScreen::toggleAnchorages()
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    // Switched before the load, so that a second toggle during the wait can be noticed when the
    // answer arrives.
    m_state.anchoragesShown = !m_state.anchoragesShown;
    if (!m_state.anchoragesShown) {
        m_state.anchorageMarkers.clear();
        rebuild();
        co_return;
    }
    rebuild();
    const auto &load = routingMapJoins().loadAnchoragesInBounds;
    // Without a loader or a rendered map the layer counts as shown but gets no markers.
    if (!load || !m_map->isRendered()) {
        co_return;
    }
    // The area visible now; moving the map later loads nothing further.
    const LatLngBounds bounds = m_map->visibleBounds();
    QList<MaritimeLocationData> anchorages;
    try {
        auto loading = load(QPointer<QWidget>(this), bounds);
        anchorages = co_await std::move(loading);
    } catch (...) {
        // After a failure the list is still empty, so the code below replaces the markers with
        // none.
        waypointsLog().warning(kWaypointsLogPrefix + QStringLiteral("toggleAnchorages: ")
                               + errorText(std::current_exception()));
    }
    // Drops the answer if the layer was switched off during the load; otherwise its markers would
    // appear on a map that should not show them.
    if (!waypointsShown(self) || !m_state.anchoragesShown) {
        co_return;
    }
    QList<MapMarker> markers;
    markers.reserve(anchorages.size());
    for (const MaritimeLocationData &anchorage : std::as_const(anchorages)) {
        markers.append(anchorageMarker(anchorage));
    }
    m_state.anchorageMarkers = std::move(markers);
    rebuild();
}

QCoro::Task<> FullScreenRoutingMapScreen::persist(MaritimeLocationData anchorage)
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    // Handles a tap on an anchorage marker. Without skipper rights there is nothing to choose, so
    // the details open directly.
    if (!m_cruise.hasSkipperRights) {
        co_await waypointsOpenDetails(self, std::move(anchorage));
        co_return;
    }
    // A pending insertion already says what the tap means, so the sheet is shown only when there
    // is none.
    if (!m_state.insertionAnchor) {
        auto asking = waypointsAnchorageSheet(this);
        const QString answer = co_await std::move(asking);
        if (!waypointsShown(self)) {
            co_return;
        }
        if (answer == kWaypointsAnswerOpen) {
            co_await waypointsOpenDetails(self, std::move(anchorage));
            co_return;
        }
        // Cancel and dismissal both give the empty answer and end here, before anything is saved.
        if (answer != kWaypointsAnswerWaypoint) {
            co_return;
        }
        // Passes a copy, as the harbour's position and id are needed after the save. It is saved
        // first because the waypoint will refer to it by id.
        auto saving = waypointsSaveAnchorage(self, anchorage);
        const QString failure = co_await std::move(saving);
        if (!self) {
            co_return;
        }
        if (!failure.isEmpty()) {
            co_await reportSaveFailure(QStringLiteral("persist anchor before waypoint"), failure);
            co_return;
        }
        if (mounted()) {
            // Appends to the end of the route; unlike a tap on the map, this does not look for a
            // nearby leg to insert into.
            co_await addWaypoint(anchorage.position, anchorage.id);
        }
        co_return;
    }
    auto saving = waypointsSaveAnchorage(self, anchorage);
    const QString failure = co_await std::move(saving);
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        co_await reportSaveFailure(QStringLiteral("persist anchor before insert"), failure);
        co_return;
    }
    if (mounted()) {
        // Uses the anchor pending at this moment: if it was cleared during the save,
        // insertWaypoint changes no waypoint.
        co_await insertWaypoint(anchorage.position, anchorage.id);
    }
}

} // namespace velmar
