#pragma once

#include "cruises/cruises_data.h"
#include "cruises/ship_data.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velmar
{

// The signed-in user's cruises and ships for the whole run, and the cruise the user is on now. In memory
// only; the GUI thread alone reads and writes them. The list holds values: copies of one cruise (list
// elements with the same id, the active cruise, a screen's own copy) are matched by id, and the operations
// below that change routes or replace a cruise bring every copy in the list and the active cruise in step.

// The user's cruises, sorted by start date when loaded; a save appends a new cruise at the end and nothing
// sorts the list again until the next load.
[[nodiscard]] QList<CruisesData> &globalCruiseList();
// The cruise chosen from the list by CruisesData::selectActiveCruise, or by hand; none when no cruise runs.
[[nodiscard]] std::optional<CruisesData> &activeCruise();
// The ids of the cruises made active and inactive by hand. They outlive reloads (so a hand-made choice
// holds for the rest of the run) and are cleared only when their cruise is deleted or the opposite choice
// is made.
[[nodiscard]] std::optional<QString> &activatedCruiseId();
[[nodiscard]] std::optional<QString> &deactivatedCruiseId();
// The ships the user may read, as the last successful load (or the offline snapshot) gave them.
[[nodiscard]] QList<ShipData> &globalShipList();
// Whether the list holds the answer of a successful CruisesData::cruisesDataLoad of this session: false at
// start, after forgetGlobalCruiseState, after a restore from the offline snapshot and while every load of the
// session has failed. Whatever is built from "the user's cruises" on the device (the offline snapshot) asks
// this first, so that a failed load never passes for a user without cruises.
[[nodiscard]] bool globalCruiseListLoaded();

// Makes the first cruise of the list whose id is the activated id the active cruise, whatever its dates,
// rights or exclusion; without an activated id, or when no element has it, the active cruise stays.
void activeCruiseFromRemembered();
// The skipper's hand-made choice on the cruise card. Activating needs skipper rights on the cruise (nothing
// happens otherwise); it clears a deactivation of the same cruise. Deactivating clears an activation of the
// same cruise and leaves no active cruise when it was the active one, until the next selection.
void activateCruise(const CruisesData &cruise);
void deactivateCruise(const CruisesData &cruise);

// Hands `change` every copy of the cruise `cruiseId`: each list element with that id in list order, then the
// active cruise when it is one. Emits nothing (the caller tells what changed). The number of list elements
// that had the id.
qsizetype forEachCopyOf(const QString &cruiseId, const std::function<void(CruisesData &)> &change);

// Whether the list holds a cruise with this id.
[[nodiscard]] bool cruiseListContains(const QString &cruiseId);
// Whether the list holds a cruise with this id on which the signed-in user has skipper rights.
[[nodiscard]] bool hasSkipperRightsOnCruise(const QString &cruiseId);
// Whether the signed-in user is creator or co-skipper of at least one cruise of the list.
[[nodiscard]] bool userCanChangeAnyCruise();

// After a cruise was deleted: removes every element with its id, forgets hand-made choices of it and
// selects the active cruise again.
void removeCruiseFromGlobalList(const QString &cruiseId);

// Replaces the cruise list with the cruises of a successful load, marks it loaded (globalCruiseListLoaded)
// and tells the screens. The caller selects the active cruise.
void replaceGlobalCruiseListWithLoaded(QList<CruisesData> cruises);

// Replaces the lists with the records of offline snapshot rows and selects the active cruise. A row that
// cannot be read is left out with an error line in the log. A restored cruise list does not count as loaded.
void restoreGlobalShipList(const QJsonArray &shipRows);
void restoreGlobalCruiseList(const QJsonArray &cruiseRows);

// Tells screens that the global cruise list or the active cruise changed. Emitted by the named operations
// of this header and of CruisesData; code that writes through the accessors above emits nothing.
class CruiseListNotifier : public QObject
{
    Q_OBJECT

public:
    static CruiseListNotifier &instance();

Q_SIGNALS:
    void globalCruiseListChanged();
    void activeCruiseChanged();
    void globalShipListChanged();

private:
    CruiseListNotifier() = default;
};

// At the end of a session: empty lists, no active cruise and no hand-made choices, so that the next user of
// this device never sees the previous user's cruises or ships. Emits all three notifier signals.
void forgetGlobalCruiseState();

// Tests only: as forgetGlobalCruiseState, without signals.
void resetGlobalCruiseStateForTests();

} // namespace velmar
