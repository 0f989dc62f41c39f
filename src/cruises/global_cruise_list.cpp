/*
 * Holds one process-wide record of the cruises, the ships, the active cruise and the two hand-made
 * choices, and announces changes through the notifier's signals. The active cruise is a separate
 * value and not a pointer into the list, so a change to a cruise has to reach both; forEachCopyOf
 * does that by id. A selection first goes by dates and rights, then lets a remembered activation
 * override the result. Restoring and removing run the selection themselves after announcing the
 * list, while replacing it after a load leaves that to the caller.
 */
#include "cruises/global_cruise_list.h"

#include <algorithm>

namespace velmar
{
namespace
{

// A cruise stays active for one whole day after its end date-time: an end of today 00:00 keeps it active
// until tomorrow 00:00. Exactly 86,400 s, not the calendar day.
constexpr qint64 kActiveAfterEndSeconds = 24 * 3600;

// The hand-made choices are kept as ids beside the list, not as flags in its elements, so
// assigning a new list leaves them standing. A field added here is also cleared by
// forgetGlobalCruiseState, which assigns a default-built value.
struct CruiseListState {
    QList<CruisesData> cruises;
    std::optional<CruisesData> active;
    std::optional<QString> activatedId;
    std::optional<QString> deactivatedId;
    QList<ShipData> ships;
    bool cruisesLoaded = false;
};

CruiseListState &state()
{
    static CruiseListState instance;
    return instance;
}

// The start is inclusive and the extended end exclusive: with an end of 10 June 18:00, 11 June
// 17:59 still qualifies and 11 June 18:00 does not.
bool qualifiesAsActive(const CruisesData &cruise, const QDateTime &now, const std::optional<QString> &deactivatedId)
{
    return now >= cruise.cruisesStartDateTime && now < cruise.cruisesEndDateTime.addSecs(kActiveAfterEndSeconds)
           && cruise.hasSkipperRights && !cruise.excludeFromActive && (!deactivatedId || cruise.id != *deactivatedId);
}

void insertOrReplaceRoute(CruisesData &copy, const RoutePolyline &route)
{
    // The optional must hold a list before it is dereferenced below; a cruise without routes
    // starts with an empty one.
    if (!copy.polylineRoutes) {
        copy.polylineRoutes = QList<RoutePolyline>();
    }
    QList<RoutePolyline> &routes = *copy.polylineRoutes;
    const auto found = std::find_if(routes.begin(), routes.end(), [&route](const RoutePolyline &existing) {
        return existing.polylineId == route.polylineId;
    });
    // A route with a known polylineId is overwritten and keeps its position, so passing the same
    // route twice adds no duplicate.
    if (found != routes.end()) {
        *found = route;
    } else {
        routes.append(route);
    }
}

} // namespace

QList<CruisesData> &globalCruiseList()
{
    return state().cruises;
}

std::optional<CruisesData> &activeCruise()
{
    return state().active;
}

std::optional<QString> &activatedCruiseId()
{
    return state().activatedId;
}

std::optional<QString> &deactivatedCruiseId()
{
    return state().deactivatedId;
}

QList<ShipData> &globalShipList()
{
    return state().ships;
}

bool globalCruiseListLoaded()
{
    return state().cruisesLoaded;
}

void replaceGlobalCruiseListWithLoaded(QList<CruisesData> cruises)
{
    state().cruises = std::move(cruises);
    // Set before the signal, so that a slot asking globalCruiseListLoaded already gets the new
    // answer.
    state().cruisesLoaded = true;
    Q_EMIT CruiseListNotifier::instance().globalCruiseListChanged();
}

void CruisesData::selectActiveCruise(const QDateTime &now)
{
    CruiseListState &s = state();
    const CruisesData *chosen = nullptr;
    // The loop runs on after a match, so the last qualifying element wins: when the second and the
    // fourth both qualify, the fourth becomes active.
    for (const CruisesData &cruise : std::as_const(s.cruises)) {
        if (qualifiesAsActive(cruise, now, s.deactivatedId)) {
            chosen = &cruise;
        }
    }
    s.active = chosen != nullptr ? std::optional<CruisesData>(*chosen) : std::nullopt;
    // Has to follow the choice by dates, which would otherwise overwrite the remembered
    // activation.
    activeCruiseFromRemembered();
    Q_EMIT CruiseListNotifier::instance().activeCruiseChanged();
}

void activeCruiseFromRemembered()
{
    CruiseListState &s = state();
    if (!s.activatedId) {
        return;
    }
    for (const CruisesData &cruise : std::as_const(s.cruises)) {
        if (cruise.id == *s.activatedId) {
            s.active = cruise;
            return;
        }
    }
}

void activateCruise(const CruisesData &cruise)
{
    if (!cruise.hasSkipperRights) {
        return;
    }
    CruiseListState &s = state();
    s.activatedId = cruise.id;
    // An empty optional equals no id, so this needs no separate test for a missing deactivation.
    if (s.deactivatedId == cruise.id) {
        s.deactivatedId.reset();
    }
    s.active = cruise;
    Q_EMIT CruiseListNotifier::instance().activeCruiseChanged();
}

void deactivateCruise(const CruisesData &cruise)
{
    CruiseListState &s = state();
    const QString id = cruise.id; // `cruise` may be the active cruise itself, which is reset below
    // One id is remembered, not a set: deactivating a second cruise lets the first qualify by its
    // dates again.
    s.deactivatedId = id;
    if (s.activatedId == id) {
        s.activatedId.reset();
    }
    if (s.active && s.active->id == id) {
        s.active.reset();
    }
    Q_EMIT CruiseListNotifier::instance().activeCruiseChanged();
}

qsizetype forEachCopyOf(const QString &cruiseId, const std::function<void(CruisesData &)> &change)
{
    // A copy of the id: `cruiseId` may be the id of one of the copies that `change` replaces.
    const QString id = cruiseId;
    CruiseListState &s = state();
    qsizetype inList = 0;
    // The loop holds references into the list, so `change` may edit an element but must not add or
    // remove any.
    for (CruisesData &element : s.cruises) {
        if (element.id == id) {
            change(element);
            ++inList;
        }
    }
    if (s.active && s.active->id == id) {
        change(*s.active);
    }
    // The active cruise is not counted: when it is missing from the list it is still changed, yet
    // the result is 0.
    return inList;
}

void CruisesData::setRoutes(CruisesData &cruise, const QList<RoutePolyline> &routes)
{
    // A copy first: `routes` may be the route list of one of the copies changed here.
    const QList<RoutePolyline> list = routes;
    // Assigned directly because `cruise` may be a screen's own copy, which forEachCopyOf does not
    // reach.
    cruise.polylineRoutes = list;
    forEachCopyOf(cruise.id, [&list](CruisesData &copy) {
        copy.polylineRoutes = list;
    });
    Q_EMIT CruiseListNotifier::instance().globalCruiseListChanged();
}

void CruisesData::updateCopies(CruisesData &cruise, const RoutePolyline &route)
{
    // `route` may be an element of a route list that the insertion below changes, so the value is
    // taken first.
    const RoutePolyline added = route;
    insertOrReplaceRoute(cruise, added);
    forEachCopyOf(cruise.id, [&cruise, &added](CruisesData &copy) {
        // `cruise` may itself be a list element or the active cruise, and then already has the
        // route.
        if (&copy != &cruise) {
            insertOrReplaceRoute(copy, added);
        }
    });
    Q_EMIT CruiseListNotifier::instance().globalCruiseListChanged();
}

bool cruiseListContains(const QString &cruiseId)
{
    const QList<CruisesData> &cruises = state().cruises;
    return std::any_of(cruises.cbegin(), cruises.cend(), [&cruiseId](const CruisesData &cruise) {
        return cruise.id == cruiseId;
    });
}

bool hasSkipperRightsOnCruise(const QString &cruiseId)
{
    const QList<CruisesData> &cruises = state().cruises;
    return std::any_of(cruises.cbegin(), cruises.cend(), [&cruiseId](const CruisesData &cruise) {
        return cruise.id == cruiseId && cruise.hasSkipperRights;
    });
}

bool userCanChangeAnyCruise()
{
    const QList<CruisesData> &cruises = state().cruises;
    return std::any_of(cruises.cbegin(), cruises.cend(), [](const CruisesData &cruise) {
        return cruise.hasSkipperRights;
    });
}

void removeCruiseFromGlobalList(const QString &cruiseId)
{
    const QString id = cruiseId; // the argument may name an element that is removed here
    CruiseListState &s = state();
    s.cruises.removeIf([&id](const CruisesData &cruise) {
        return cruise.id == id;
    });
    if (s.activatedId == id) {
        s.activatedId.reset();
    }
    if (s.deactivatedId == id) {
        s.deactivatedId.reset();
    }
    Q_EMIT CruiseListNotifier::instance().globalCruiseListChanged();
    // Comes after the removal, so an active copy of the deleted cruise is dropped and another may
    // take its place.
    CruisesData::selectActiveCruise();
}

void restoreGlobalShipList(const QJsonArray &shipRows)
{
    state().ships = ShipData::listFromJson(shipRows);
    Q_EMIT CruiseListNotifier::instance().globalShipListChanged();
}

void restoreGlobalCruiseList(const QJsonArray &cruiseRows)
{
    // Cleared before the signal, so that no slot takes the restored rows for a loaded list.
    state().cruisesLoaded = false;
    state().cruises = CruisesData::listFromJson(cruiseRows);
    Q_EMIT CruiseListNotifier::instance().globalCruiseListChanged();
    CruisesData::selectActiveCruise();
}

CruiseListNotifier &CruiseListNotifier::instance()
{
    static CruiseListNotifier notifier;
    return notifier;
}

void forgetGlobalCruiseState()
{
    // Everything is emptied before the first signal; a slot of any of the three sees the cleared
    // state as a whole.
    state() = CruiseListState();
    CruiseListNotifier &notifier = CruiseListNotifier::instance();
    Q_EMIT notifier.globalCruiseListChanged();
    Q_EMIT notifier.activeCruiseChanged();
    Q_EMIT notifier.globalShipListChanged();
}

void resetGlobalCruiseStateForTests()
{
    state() = CruiseListState();
}

} // namespace velmar
