#pragma once

#include "routes/route_action_menu.h"
#include "routes/route_polyline.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmar
{

struct AppTexts;
class FullScreenMapScreen;

// Route editing on the cruise map: the route action menu of a route end and the operations it starts. Each
// operation changes the screen's route list first, redraws, and then saves behind the loading overlay; a
// failed save is logged, reported in "Save failed" and leaves the change on the map. After every await the
// screen is checked to be still shown.

// The menu's situation for route `routeIndex` of the screen's routes, its start or end flag tapped.
[[nodiscard]] RouteActionSituation
routeActionSituation(const FullScreenMapScreen &screen, int routeIndex, bool atStart);

// Opens the menu of the route end and runs the chosen entry.
QCoro::Task<> showRouteActions(QPointer<FullScreenMapScreen> screen, int routeIndex, bool atStart);

// Takes the route's line and flags off the map until the route layers are rebuilt.
void hideRoute(FullScreenMapScreen &screen, int routeIndex);

QCoro::Task<> deleteRoute(QPointer<FullScreenMapScreen> screen, int routeIndex);
QCoro::Task<> repairRoute(QPointer<FullScreenMapScreen> screen, int routeIndex);

// The interior point of the route nearest to `tap` (flat measure, longitude scaled by the cosine of the
// tap's latitude; the lower index on ties, index 1 when no distance is a number); none below 3 points.
[[nodiscard]] std::optional<int> nearestSplitPoint(const RoutePolyline &route, const GeoPosition &tap);
void pickSplitPoint(FullScreenMapScreen *screen, GeoPosition tap);
QCoro::Task<> splitRoute(QPointer<FullScreenMapScreen> screen);

QCoro::Task<> pickMergeTarget(QPointer<FullScreenMapScreen> screen, int routeIndex);
QCoro::Task<> mergeRoute(QPointer<FullScreenMapScreen> screen, int sourceIndex, int targetIndex);
QCoro::Task<> unmergeRoute(QPointer<FullScreenMapScreen> screen, int routeIndex);

QCoro::Task<> extendRoute(QPointer<FullScreenMapScreen> screen);

// Saves a change already made to the screen's cruise: `changedRoutes` stored, `removedRouteIds` removed.
// `operation` names it in the log line ("FullScreenMapScreen - <operation>: <error>").
QCoro::Task<> saveRouteChange(QPointer<FullScreenMapScreen> screen,
                              QString operation,
                              QList<RoutePolyline> changedRoutes,
                              QStringList removedRouteIds);

// The questions asked before a change.
// "3 outliers found. Remove them?", a line break, "12.4 sm → 11.9 sm".
[[nodiscard]] QString
repairQuestion(int removedCount, double lengthBeforeKm, double lengthAfterKm, const AppTexts &texts);
// Two lines "Part 1: <start> → <split>, <length> sm" and "Part 2: <split> → <end>, <length> sm".
[[nodiscard]] QString splitQuestion(const RoutePolyline &first, const RoutePolyline &second, const AppTexts &texts);
// One line "<start> → <end>" per source of the joined route.
[[nodiscard]] QString unmergeQuestion(const QList<RouteSegmentRef> &segments);
// "+1.0 sm · Ø 5.0 kn", a line break, "<new start> → <new end>, <total> sm".
[[nodiscard]] QString extendQuestion(double addedKm, double speedKmh, const RoutePolyline &extended);

} // namespace velmar
