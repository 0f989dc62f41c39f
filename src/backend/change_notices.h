#pragma once

#include "cruises/cruises_data.h"
#include "provisioning/shopping_list_data.h"
#include "ships_cash/ships_cash_data.h"

#include <QString>

namespace velmar
{

// Notices of changes made elsewhere; the listening screen decides whether to reload. A text field is empty
// where the change carries no value for it.
struct CruisesChange {
    CruisesChangeEvent event = CruisesChangeEvent::insert;
    QString id;                   // set on update and delete
    QString crewMemberIdList;     // the new row's column, set on insert and update
    QString lastModifiedByUserId; // set on update

    friend bool operator==(const CruisesChange &, const CruisesChange &) = default;
};

struct ShipsCashChange {
    ShipsCashChangeEvent event = ShipsCashChangeEvent::insert;
    QString shipsCashId; // the new movement row's cash, set on insert and update
    QString movementId;  // the deleted movement, set on delete

    friend bool operator==(const ShipsCashChange &, const ShipsCashChange &) = default;
};

struct ShoppingListChange {
    ShoppingListChangeEvent event = ShoppingListChangeEvent::insert;
    QString shoppingListId; // entry insert/update: the entry's list; listUpdate: the list's id
    QString entryId;        // entry insert/update/delete
    bool purchased = false; // entry insert/update

    friend bool operator==(const ShoppingListChange &, const ShoppingListChange &) = default;
};

} // namespace velmar
