/*
 * Carries out the route edits of the cruise map, from the menu of a tapped flag to the saved
 * cruise. Delete, repair, split, merge and undoing a merge work on the cruise's own route list,
 * while extending works on the list the map shows. Apart from merging, an edit of the list asks
 * first; then the new list goes on the map, and saveRouteChange sends the changed routes and
 * removed ids. Split, merge and extend need further taps, and the screen's state holds the chosen
 * indices and points in between. The screen can close during a co_await, so it is tested again
 * before it is used.
 */
#include "routes/route_edit_actions.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/cruises_data.h"
#include "l10n/app_texts.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "routes/cruise_map_event_actions.h"
#include "routes/full_screen_map_screen.h"
#include "routes/gpx_import_actions.h"
#include "routes/route_extension.h"
#include "routes/route_recorder.h"
#include "routes/route_repair.h"
#include "routes/route_split_merge.h"
#include "weather/routes/cruise_map_route_weather.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace velmar
{
namespace
{

const QString kRouteEditDateFormat = QStringLiteral("dd.MM.yyyy HH:mm");
const QString kRouteEditArrow = QStringLiteral(" → ");
const QString kRouteEditMiles = QStringLiteral(" sm");
constexpr double kRouteEditMilesPerKm = 0.539957;
constexpr double kRouteEditKmhPerKnot = 1.852;

// Gives nautical miles with one decimal and, as QString::number ignores the locale, a point as
// separator: 10 km becomes "5.4".
QString routeEditMiles(double kilometres)
{
    return QString::number(kilometres * kRouteEditMilesPerKm, 'f', 1);
}

// A moment stored in UTC is shown on the local clock; one without a zone keeps its reading.
QString routeEditDate(const RouteDateTime &moment)
{
    return moment.toLocalTime().toString(kRouteEditDateFormat);
}

double routeEditLengthKm(const QList<TrackPoint> &points)
{
    QList<GeoPosition> positions;
    positions.reserve(points.size());
    for (const TrackPoint &point : points) {
        positions.append(point.position);
    }
    return polylineLengthKm(positions);
}

// The QPointer turns null when the screen is destroyed, so this can be asked after any co_await,
// before the screen is dereferenced.
bool routeEditShown(const QPointer<FullScreenMapScreen> &screen)
{
    return screen && screen->mounted();
}

// The cruise's own route list when it holds `routeIndex`.
QList<RoutePolyline> *routeEditCruiseRoutes(FullScreenMapScreen &screen, int routeIndex)
{
    // The pointer returned leads into the screen's parameters. It must not be kept across a
    // co_await, where the list can be replaced; callers fetch it again.
    std::optional<QList<RoutePolyline>> &routes = screen.parameters().cruise.polylineRoutes;
    if (!routes || routeIndex < 0 || routeIndex >= routes->size()) {
        return nullptr;
    }
    return &*routes;
}

// The index of the route with `id` in `routes`, or -1.
qsizetype routeEditIndexOf(const QList<RoutePolyline> &routes, const QString &id)
{
    for (qsizetype i = 0; i < routes.size(); ++i) {
        if (routes.at(i).polylineId == id) {
            return i;
        }
    }
    return -1;
}

// The parameters are taken by value because they have to live in the coroutine's frame while the
// dialog is open.
QCoro::Task<bool> routeEditConfirm(QPointer<FullScreenMapScreen> screen, QString title, QString message)
{
    const AppTexts &texts = AppState::instance().texts;
    auto ask = showConfirmDialog(texts.cancel, texts.yes, std::move(message), screen.data(), std::move(title));
    const bool confirmed = co_await std::move(ask);
    // A "yes" counts only while the screen is still shown, so callers that get true may
    // dereference `screen` without testing it again.
    co_return confirmed &&routeEditShown(screen);
}

// Applies a change of the cruise's route list, shows every route again and redraws.
void routeEditApply(FullScreenMapScreen &screen, QList<RoutePolyline> routes)
{
    // References to routes of the old list are invalid from here on. That is why the edits work on
    // copies of the routes they still need.
    screen.parameters().cruise.polylineRoutes = std::move(routes);
    // The selection holds indices, which would point at other routes once the list has grown or
    // shrunk.
    screen.state().selectedRouteIndices.clear();
    screen.rebuildRouteLayers();
}

} // namespace

RouteActionSituation routeActionSituation(const FullScreenMapScreen &screen, int routeIndex, bool atStart)
{
    RouteActionSituation situation;
    const std::optional<QList<RoutePolyline>> &routes = screen.currentRoutes();
    if (!routes || routeIndex < 0 || routeIndex >= routes->size()) {
        // An index outside the list gives the default situation, in which there are no skipper
        // rights and canEdit() is false.
        return situation;
    }
    const RoutePolyline &route = routes->at(routeIndex);
    const CruiseMapParameters &parameters = screen.parameters();
    const CruiseMapJoins &joins = cruiseMapJoins();
    situation.atStart = atStart;
    situation.explicitList = parameters.routes.has_value();
    situation.recording = isRecording(parameters.cruise.id);
    situation.skipperRights = parameters.cruise.hasSkipperRights;
    situation.hasEvent = screen.attachedEventForRouteEnd(atStart, route.polylineId).has_value();
    situation.explicitEventList = parameters.specialEvents.has_value();
    situation.online = !AppState::instance().offlineMode;
    situation.routeType = route.routeType;
    situation.pointCount = int(route.points.size());
    // Counts over the list the map shows, the tapped route included.
    for (const RoutePolyline &other : *routes) {
        if (other.routeType == RouteType::sailing) {
            ++situation.sailingRouteCount;
        }
    }
    situation.unmergeable = canUnmerge(route.mergedFrom, route.points.size());
    // The event operations are optional joins; an empty one makes the menu leave out its entry.
    situation.canOpenEvents = bool(joins.openAttachedEvent);
    situation.canAttachEvents = bool(joins.attachEventToRoute);
    return situation;
}

// Opens the menu for one route end and hands the choice to the matching edit. Hiding takes effect
// at once, deleting, repairing and unmerging run to their end here, and merge, split and extend
// only start a mode that later taps complete.
QCoro::Task<> showRouteActions(QPointer<FullScreenMapScreen> screen, int routeIndex, bool atStart)
{
    if (!routeEditShown(screen)) {
        co_return;
    }
    const std::optional<QList<RoutePolyline>> &routes = screen->currentRoutes();
    if (!routes || routeIndex < 0 || routeIndex >= routes->size()) {
        co_return;
    }
    const RouteActionSituation situation = routeActionSituation(*screen, routeIndex, atStart);
    auto menu = showRouteActionMenu(screen.data(), situation);
    const QString chosen = co_await std::move(menu);
    // An empty result means that the menu was cancelled. The screen is tested first because it may
    // have closed while the menu was open.
    if (!routeEditShown(screen) || chosen.isEmpty()) {
        co_return;
    }
    const CruiseMapJoins &joins = cruiseMapJoins();
    if (chosen == RouteActionResult::hide) {
        hideRoute(*screen, routeIndex);
    } else if (chosen == RouteActionResult::showEvent) {
        if (joins.openAttachedEvent) {
            auto open = joins.openAttachedEvent(screen, routeIndex, atStart);
            co_await std::move(open);
        }
    } else if (chosen == RouteActionResult::attachEvent) {
        if (joins.attachEventToRoute) {
            auto attach = joins.attachEventToRoute(screen, routeIndex, atStart);
            co_await std::move(attach);
        }
    } else if (chosen == RouteActionResult::remove) {
        co_await deleteRoute(screen, routeIndex);
    } else if (chosen == RouteActionResult::merge) {
        screen->startMergeMode(routeIndex);
    } else if (chosen == RouteActionResult::repair) {
        co_await repairRoute(screen, routeIndex);
    } else if (chosen == RouteActionResult::split) {
        screen->startSplitMode(routeIndex);
    } else if (chosen == RouteActionResult::unmerge) {
        co_await unmergeRoute(screen, routeIndex);
    } else if (chosen == RouteActionResult::extendStart || chosen == RouteActionResult::extendEnd) {
        // One call serves both ends: the comparison is true for extendEnd and false for
        // extendStart.
        screen->startExtendMode(chosen == RouteActionResult::extendEnd, routeIndex);
    }
}

// Takes the route's line and its two flags off the map. The cruise's route list stays untouched
// and nothing is saved.
void hideRoute(FullScreenMapScreen &screen, int routeIndex)
{
    const std::optional<QList<RoutePolyline>> &routes = screen.currentRoutes();
    if (!routes || routeIndex < 0 || routeIndex >= routes->size()) {
        return;
    }
    const QString id = routes->at(routeIndex).polylineId;
    // The flags are found by key, not by index: the route with the id "7" has the markers
    // "start_7" and "end_7".
    const QString startKey = QStringLiteral("start_") + id;
    const QString endKey = QStringLiteral("end_") + id;
    FullScreenMapState &state = screen.state();
    state.routePolylines.remove(routeIndex);
    state.routeMarkers.removeIf([&startKey, &endKey](const MapMarker &marker) {
        return marker.key == startKey || marker.key == endKey;
    });
    screen.rebuild();
}

// The last step of each edit here, run when the map already shows the change. It does not pass a
// failure on: the failure is logged and told to the user, and the caller completes normally.
QCoro::Task<> saveRouteChange(QPointer<FullScreenMapScreen> screen,
                              QString operation,
                              QList<RoutePolyline> changedRoutes,
                              QStringList removedRouteIds)
{
    // Only a destroyed screen stops the save. One that is merely no longer mounted still has its
    // change saved, without overlay and dialog.
    if (!screen) {
        co_return;
    }
    if (screen->mounted()) {
        SafeLoaderOverlay::forContext(screen.data()).show();
    }
    // The exception is kept for later because co_await is not allowed inside a catch block, and
    // the dialog below has to be awaited. It also lets success and failure share the hiding of the
    // overlay.
    std::exception_ptr failure;
    try {
        auto persist = CruisesData::routesPersist(
            QPointer<QWidget>(screen.data()), screen->cruise(), std::move(changedRoutes), std::move(removedRouteIds));
        // The map keeps its own list: the answer is what it already shows.
        const CruisesData saved = co_await std::move(persist);
        Q_UNUSED(saved);
        if (routeEditShown(screen)) {
            screen->rebuildRouteLayers();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested anew, since the screen may have closed while the save was running.
    if (routeEditShown(screen)) {
        SafeLoaderOverlay::forContext(screen.data()).hide();
    }
    if (failure) {
        // `operation` names the edit in the log, as in "FullScreenMapScreen - deleteRoute: "
        // followed by the error.
        AppState::instance().logger().error(QStringLiteral("FullScreenMapScreen - ") + operation + QStringLiteral(": ")
                                            + errorText(failure));
        if (routeEditShown(screen)) {
            // Shown once the overlay is gone, so that the dialog can be answered.
            const AppTexts &texts = AppState::instance().texts;
            auto told = showInfoDialog(screen.data(), texts.dataCouldNotSavedCheck, texts.saveFailed);
            co_await std::move(told);
        }
    }
}

// Removes a route from the cruise's own list after a question. An index that this list does not
// hold ends the call before the user is asked anything.
QCoro::Task<> deleteRoute(QPointer<FullScreenMapScreen> screen, int routeIndex)
{
    if (!routeEditShown(screen) || routeEditCruiseRoutes(*screen, routeIndex) == nullptr) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    auto ask = routeEditConfirm(screen, texts.deleteEntry, texts.wantDeleteEntry);
    const bool confirmed = co_await std::move(ask);
    if (!confirmed) {
        co_return;
    }
    QList<RoutePolyline> *routes = routeEditCruiseRoutes(*screen, routeIndex);
    if (routes == nullptr) {
        co_return;
    }
    QList<RoutePolyline> changed = *routes;
    const QString removedId = changed.takeAt(routeIndex).polylineId;
    routeEditApply(*screen, std::move(changed));
    const QStringList removed{removedId};
    // A deletion has no changed routes to send, only the id of the removed one.
    auto save = saveRouteChange(screen, QStringLiteral("deleteRoute"), QList<RoutePolyline>(), removed);
    co_await std::move(save);
}

// Drops outlying points from a route. The cleaned points are computed before the question, so that
// it can name their number and the length before and after.
QCoro::Task<> repairRoute(QPointer<FullScreenMapScreen> screen, int routeIndex)
{
    if (!routeEditShown(screen)) {
        co_return;
    }
    const QList<RoutePolyline> *routes = routeEditCruiseRoutes(*screen, routeIndex);
    if (routes == nullptr) {
        co_return;
    }
    // A copy, because the route is still read after the question, when the list may have been
    // replaced.
    const RoutePolyline route = routes->at(routeIndex);
    const RouteOutlierResult result = removeRouteOutliers(route.points);
    const AppTexts &texts = AppState::instance().texts;
    // With nothing to remove, the user is told so and neither the list nor the stored cruise
    // changes.
    if (result.removedCount == 0) {
        auto told = showInfoDialog(screen.data(), texts.noOutliersFound, texts.removeOutliers);
        co_await std::move(told);
        co_return;
    }
    const QString question =
        repairQuestion(result.removedCount, routeEditLengthKm(route.points), routeEditLengthKm(result.kept), texts);
    auto ask = routeEditConfirm(screen, texts.removeOutliers, question);
    const bool confirmed = co_await std::move(ask);
    if (!confirmed) {
        co_return;
    }
    QList<RoutePolyline> *current = routeEditCruiseRoutes(*screen, routeIndex);
    if (current == nullptr) {
        co_return;
    }
    const RoutePolyline repaired = repairedRoute(route, result.kept);
    QList<RoutePolyline> changed = *current;
    changed[routeIndex] = repaired;
    routeEditApply(*screen, std::move(changed));
    const QList<RoutePolyline> changedRoutes{repaired};
    auto save = saveRouteChange(screen, QStringLiteral("repairRoute"), changedRoutes, QStringList());
    co_await std::move(save);
}

// Finds the recorded point closest to the tap, not a new position on the line between two points.
// A route needs three points, as its first and last are no candidates.
std::optional<int> nearestSplitPoint(const RoutePolyline &route, const GeoPosition &tap)
{
    const qsizetype count = route.points.size();
    if (count < 3) {
        return std::nullopt;
    }
    // A degree of longitude shrinks with the cosine of the latitude. At 60° the factor is 0.5, so
    // 0.02° of longitude weighs as much as 0.01° of latitude.
    const double scale = std::cos(tap.latitude * std::numbers::pi / 180.0);
    int best = 1;
    double bestDistance = std::numeric_limits<double>::infinity();
    // Runs over the inner points only, so a tap right on a flag still picks the point next to it
    // or another inner one.
    for (int i = 1; i <= count - 2; ++i) {
        const GeoPosition &point = route.points.at(i).position;
        const double dx = (point.longitude - tap.longitude) * scale;
        const double dy = point.latitude - tap.latitude;
        // The squared distance is enough for comparing and saves the root.
        const double distance = dx * dx + dy * dy;
        // On a tie the earlier point stays, since only a smaller distance replaces it.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Handles a map tap in split mode and does nothing outside it. Each further tap replaces the
// chosen point; the route itself is changed only by splitRoute.
void pickSplitPoint(FullScreenMapScreen *screen, GeoPosition tap)
{
    if (screen == nullptr || !screen->state().splitRouteIndex) {
        return;
    }
    const QList<RoutePolyline> *routes = routeEditCruiseRoutes(*screen, *screen->state().splitRouteIndex);
    if (routes == nullptr) {
        return;
    }
    const RoutePolyline &route = routes->at(*screen->state().splitRouteIndex);
    const std::optional<int> point = nearestSplitPoint(route, tap);
    if (!point) {
        return;
    }
    // Index and position are set together: splitRoute reads the index, and the position is that of
    // the same point.
    screen->state().splitPointIndex = point;
    screen->state().splitPointPosition = route.points.at(*point).position;
    screen->rebuild();
}

// Completes split mode with the point that pickSplitPoint stored. Without a chosen point nothing
// happens.
QCoro::Task<> splitRoute(QPointer<FullScreenMapScreen> screen)
{
    if (!routeEditShown(screen)) {
        co_return;
    }
    const std::optional<int> routeIndex = screen->state().splitRouteIndex;
    const std::optional<int> pointIndex = screen->state().splitPointIndex;
    if (!routeIndex || !pointIndex) {
        co_return;
    }
    const QList<RoutePolyline> *routes = routeEditCruiseRoutes(*screen, *routeIndex);
    if (routes == nullptr) {
        co_return;
    }
    // Copied to be compared with the list after the question; a reference could not show that the
    // route has changed.
    const RoutePolyline asked = routes->at(*routeIndex);
    // Both halves are built before the question, so the user confirms exactly what is stored
    // later.
    const auto halves = splitRouteAt(asked, *pointIndex);
    if (!halves) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    auto ask = routeEditConfirm(screen, texts.splitRoute, splitQuestion(halves->first, halves->second, texts));
    const bool confirmed = co_await std::move(ask);
    // On "no" the split state is left alone, so another point can be tapped and the question asked
    // again.
    if (!confirmed) {
        co_return;
    }
    // The list may have changed while the question was open: the route is found again by its id, and split
    // only as it was asked about (a route changed meanwhile keeps its change).
    const std::optional<QList<RoutePolyline>> &current = screen->cruise().polylineRoutes;
    const qsizetype index = current ? routeEditIndexOf(*current, asked.polylineId) : -1;
    if (index < 0 || current->at(index) != asked) {
        co_return;
    }
    // The halves asked about go in: the first in the route's place, the second right after it.
    QList<RoutePolyline> changed = *current;
    changed[index] = halves->first;
    changed.insert(index + 1, halves->second);
    FullScreenMapState &state = screen->state();
    // Split mode ends before the redraw in routeEditApply, so that the layers are built without
    // it.
    state.splitRouteIndex.reset();
    state.splitPointIndex.reset();
    screen->hideHint();
    routeEditApply(*screen, std::move(changed));
    const QList<RoutePolyline> changedRoutes{halves->first, halves->second};
    auto save = saveRouteChange(screen, QStringLiteral("splitRoute"), changedRoutes, QStringList());
    co_await std::move(save);
}

// Handles the tap on the second route in merge mode. Taps on the first route itself, on a route
// that is not a sailing route or on an index outside the cruise's list are ignored, and the mode
// stays on.
QCoro::Task<> pickMergeTarget(QPointer<FullScreenMapScreen> screen, int routeIndex)
{
    if (!routeEditShown(screen) || !screen->state().mergeFirstRouteIndex) {
        co_return;
    }
    // Taken out as a copy, because the state that holds it is reset before mergeRoute needs the
    // index.
    const int first = *screen->state().mergeFirstRouteIndex;
    const QList<RoutePolyline> *routes = routeEditCruiseRoutes(*screen, routeIndex);
    if (routes == nullptr || routeIndex == first || routes->at(routeIndex).routeType != RouteType::sailing) {
        co_return;
    }
    // A recording may have started since merge mode began. The hint then gives way to the reason,
    // and merge mode stays on.
    if (isRecording(screen->cruise().id)) {
        screen->hideHint();
        screen->showHint(AppState::instance().texts.routeBeingRecordedEditDelete);
        co_return;
    }
    screen->state().mergeFirstRouteIndex.reset();
    screen->hideHint();
    co_await mergeRoute(screen, first, routeIndex);
}

// Joins two routes of the cruise without a question. There is no co_await between reading the list
// and applying the new one, so both indices still fit.
QCoro::Task<> mergeRoute(QPointer<FullScreenMapScreen> screen, int sourceIndex, int targetIndex)
{
    if (!routeEditShown(screen)) {
        co_return;
    }
    const std::optional<QList<RoutePolyline>> &routes = screen->cruise().polylineRoutes;
    if (!routes) {
        co_return;
    }
    std::optional<RouteListChange> change = mergeRoutesInList(*routes, sourceIndex, targetIndex);
    if (!change) {
        // Merge mode has ended all the same: the highlighted flags go back to normal.
        screen->rebuildRouteLayers();
        co_return;
    }
    routeEditApply(*screen, std::move(change->routes));
    // `routes` has been moved out of the change above; the two members moved here are separate and
    // still whole.
    auto save = saveRouteChange(
        screen, QStringLiteral("mergeRoute"), std::move(change->changedRoutes), std::move(change->removedRouteIds));
    co_await std::move(save);
}

// Splits a merged route back into the segments it was joined from, after a question that lists
// their times.
QCoro::Task<> unmergeRoute(QPointer<FullScreenMapScreen> screen, int routeIndex)
{
    if (!routeEditShown(screen)) {
        co_return;
    }
    const QList<RoutePolyline> *routes = routeEditCruiseRoutes(*screen, routeIndex);
    if (routes == nullptr) {
        co_return;
    }
    const RoutePolyline joined = routes->at(routeIndex);
    // Must come before the question, which dereferences mergedFrom.
    if (!canUnmerge(joined.mergedFrom, joined.points.size())) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    auto ask = routeEditConfirm(screen, texts.undoMerge, unmergeQuestion(*joined.mergedFrom));
    const bool confirmed = co_await std::move(ask);
    if (!confirmed) {
        co_return;
    }
    // Found again by its id: the list may have changed while the question was open; a route changed meanwhile
    // keeps its change.
    const std::optional<QList<RoutePolyline>> &current = screen->cruise().polylineRoutes;
    const qsizetype index = current ? routeEditIndexOf(*current, joined.polylineId) : -1;
    if (index < 0 || current->at(index) != joined) {
        co_return;
    }
    // Takes the index found after the question, not `routeIndex`, as the route may have moved in
    // the list.
    std::optional<RouteListChange> change = unmergeRouteInList(*current, int(index));
    if (!change) {
        co_return;
    }
    routeEditApply(*screen, std::move(change->routes));
    auto save = saveRouteChange(
        screen, QStringLiteral("unmergeRoute"), std::move(change->changedRoutes), std::move(change->removedRouteIds));
    co_await std::move(save);
}

// Completes extend mode with the points tapped so far. Unlike the other edits it starts from the
// list the map shows, which can be an explicit one, and it needs at least one extension point.
QCoro::Task<> extendRoute(QPointer<FullScreenMapScreen> screen)
{
    if (!routeEditShown(screen)) {
        co_return;
    }
    const FullScreenMapState &state = screen->state();
    const std::optional<QList<RoutePolyline>> &routes = screen->currentRoutes();
    if (!routes || !state.extendRouteIndex || *state.extendRouteIndex < 0 || *state.extendRouteIndex >= routes->size()
        || state.extensionPoints.isEmpty()) {
        co_return;
    }
    const int routeIndex = *state.extendRouteIndex;
    const RoutePolyline route = routes->at(routeIndex);
    // The longer route is built before the question; this same object is shown in the question,
    // put into the list and saved.
    const std::optional<RoutePolyline> extended = extendedRoute(route, state.extendAtEnd, state.extensionPoints);
    if (!extended) {
        co_return;
    }
    const double addedKm =
        extensionLengthKm(&*routes, state.extendRouteIndex, state.extendAtEnd, state.extensionPoints);
    const AppTexts &texts = AppState::instance().texts;
    auto ask =
        routeEditConfirm(screen, texts.extendRoute, extendQuestion(addedKm, routeAverageSpeedKmh(route), *extended));
    const bool confirmed = co_await std::move(ask);
    // On "no" the tapped points are kept and extend mode goes on.
    if (!confirmed) {
        co_return;
    }
    // Found again by its id: the list may have changed while the question was open, and a route changed
    // meanwhile keeps its change.
    CruiseMapParameters &parameters = screen->parameters();
    // Both branches are lvalues of the same type, so `list` refers to the list in the parameters
    // itself and the assignment below changes it, not a copy.
    std::optional<QList<RoutePolyline>> &list =
        parameters.routes ? parameters.routes : parameters.cruise.polylineRoutes;
    const qsizetype index = list ? routeEditIndexOf(*list, route.polylineId) : -1;
    if (index < 0 || list->at(index) != route) {
        co_return;
    }
    (*list)[index] = *extended;
    // When the map shows an explicit list, the cruise holds its routes separately; without this
    // step the cruise would keep the shorter route.
    if (parameters.routes && parameters.cruise.polylineRoutes) {
        // The cruise's own copy of the route follows.
        for (RoutePolyline &own : *parameters.cruise.polylineRoutes) {
            if (own.polylineId == extended->polylineId) {
                own = *extended;
                break;
            }
        }
    }
    FullScreenMapState &mode = screen->state();
    // Ends extend mode through the same function as the cancel join. It has to come before the
    // redraw and after the last use of the extension points.
    cancelExtension(mode.extendRouteIndex, mode.extensionPoints);
    screen->hideHint();
    screen->rebuildRouteLayers();
    const QList<RoutePolyline> changedRoutes{*extended};
    auto save = saveRouteChange(screen, QStringLiteral("extendRoute"), changedRoutes, QStringList());
    co_await std::move(save);
}

QString repairQuestion(int removedCount, double lengthBeforeKm, double lengthAfterKm, const AppTexts &texts)
{
    return QString::number(removedCount) + QStringLiteral(" ") + texts.outliersFoundRemoveThem + QStringLiteral("\n")
           + routeEditMiles(lengthBeforeKm) + kRouteEditMiles + kRouteEditArrow + routeEditMiles(lengthAfterKm)
           + kRouteEditMiles;
}

// One line for each half with its start, end and length, so the user can see where the cut falls.
QString splitQuestion(const RoutePolyline &first, const RoutePolyline &second, const AppTexts &texts)
{
    return texts.part + QStringLiteral(" 1: ") + routeEditDate(first.start) + kRouteEditArrow + routeEditDate(first.end)
           + QStringLiteral(", ") + routeEditMiles(routeEditLengthKm(first.points)) + kRouteEditMiles
           + QStringLiteral("\n") + texts.part + QStringLiteral(" 2: ") + routeEditDate(second.start) + kRouteEditArrow
           + routeEditDate(second.end) + QStringLiteral(", ") + routeEditMiles(routeEditLengthKm(second.points))
           + kRouteEditMiles;
}

// One line for each source segment, without a line break at the end; an empty list gives an empty
// text.
QString unmergeQuestion(const QList<RouteSegmentRef> &segments)
{
    QStringList lines;
    lines.reserve(segments.size());
    for (const RouteSegmentRef &segment : segments) {
        lines.append(routeEditDate(segment.start) + kRouteEditArrow + routeEditDate(segment.end));
    }
    return lines.join(QLatin1Char('\n'));
}

// The first line tells what is added, the second how the whole route would look. With 10 km added
// at 9.26 km/h the first reads "+5.4 sm · Ø 5.0 kn", as 9.26 / 1.852 = 5.
QString extendQuestion(double addedKm, double speedKmh, const RoutePolyline &extended)
{
    return QStringLiteral("+") + routeEditMiles(addedKm) + QStringLiteral(" sm · Ø ")
           + QString::number(speedKmh / kRouteEditKmhPerKnot, 'f', 1) + QStringLiteral(" kn\n")
           + routeEditDate(extended.start) + kRouteEditArrow + routeEditDate(extended.end) + QStringLiteral(", ")
           + routeEditMiles(routeEditLengthKm(extended.points)) + kRouteEditMiles;
}

// Gathers the operations that the map screen calls through its joins, so that the screen need not
// call these functions directly.
CruiseMapJoins CruiseMapJoins::defaults()
{
    CruiseMapJoins joins;
    joinCruiseMapRouteWeather(joins);
    // The namespace is needed: inside this member function the bare name would find the struct's
    // own member of that name.
    joins.showRouteActions = &velmar::showRouteActions;
    joins.pickMergeTarget = &velmar::pickMergeTarget;
    joins.pickSplitPoint = &velmar::pickSplitPoint;
    joins.splitRoute = &velmar::splitRoute;
    // Adapts the function on a plain point list to the screen. Outside extend mode the tap is
    // ignored, so no points pile up for a later extension.
    joins.addExtensionPoint = [](FullScreenMapScreen *screen, GeoPosition position) {
        if (screen != nullptr && screen->state().extensionMode()) {
            velmar::addExtensionPoint(screen->state().extensionPoints, position);
            screen->rebuild();
        }
    };
    joins.undoExtensionPoint = [](FullScreenMapScreen *screen) {
        // Redraws only when the call reports true.
        if (screen != nullptr && velmar::undoExtensionPoint(screen->state().extensionPoints)) {
            screen->rebuild();
        }
    };
    joins.cancelExtension = [](FullScreenMapScreen *screen) {
        if (screen == nullptr) {
            return;
        }
        // Route index and points are handed over together, so that no points stay behind without
        // their route.
        velmar::cancelExtension(screen->state().extendRouteIndex, screen->state().extensionPoints);
        screen->hideHint();
        screen->rebuild();
    };
    joins.extendRoute = &velmar::extendRoute;
    joinCruiseMapEvents(joins);
    joins.importGpx = &velmar::importGpx;
    return joins;
}

} // namespace velmar
