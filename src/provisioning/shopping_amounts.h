#pragma once

#include "provisioning/shopping_list_data.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velmar
{

struct AppTexts;

// An amount written as free text together with its unit ("500 g", "2 Stück", "Dose 2").
struct AmountAndUnit {
    double amount = 0.0;
    QString customUnit; // the unit's text when `unit` is custom, lower case
    ShoppingUnit unit = ShoppingUnit::piece;

    friend bool operator==(const AmountAndUnit &, const AmountAndUnit &) = default;
};

// The first number in the text (a decimal comma or point, "1,5", ",5") is the amount, 0 when there is none;
// what is left after every digit, point and comma is removed, trimmed and lower-cased, is the unit: a unit
// word in any of the six languages ("stück", "pezzo", "boîte", "žlica"), nothing for `piece`, anything else
// a custom unit of that text.
[[nodiscard]] AmountAndUnit parseAmountAndUnit(const QString &text);

// An amount as the lists show it: whole numbers without decimals ("2"), others with at most two decimals,
// an exact half rounded away from zero, trailing zeros dropped ("1.5", "0.13", 99.999 gives "100"); a point
// in every language. Screens show 0 as "without amount" instead. Needs a finite value.
[[nodiscard]] QString formatAmount(double amount);

// The text of an amount field: a decimal comma or point; 0 when it does not read as a finite number.
[[nodiscard]] double amountFromInput(const QString &text);

// The group in which amounts add up: "mass" (kg, g), "volume" (l, ml), "custom:" and the custom unit
// (trimmed, lower case), otherwise the unit's value name.
[[nodiscard]] QString unitMergeGroup(const ShoppingListEntriesData &entry);

// One entry per item: entries whose names agree (ignoring case and extra white space) and whose units add up
// are merged into a copy of the first of them, with the total in kg or l from 1000 g or ml on. Keeps the
// order in which items are first met; the ids of the other merged entries are gone.
[[nodiscard]] QList<ShoppingListEntriesData> mergeIdenticalEntries(const QList<ShoppingListEntriesData> &entries);

// "kg", "g", "l", "ml" in every language; the other units from the text object.
[[nodiscard]] QString shoppingUnitLabel(ShoppingUnit unit, const AppTexts &texts);
[[nodiscard]] QString shoppingUnitLabel(ShoppingUnit unit); // in the current language
[[nodiscard]] QString shoppingCategoryLabel(ShoppingCategory category, const AppTexts &texts);
[[nodiscard]] QString shoppingCategoryLabel(ShoppingCategory category); // in the current language
// How an entry's unit is shown: its custom unit's text for `custom`, else the label.
[[nodiscard]] QString entryUnitText(const ShoppingListEntriesData &entry, const AppTexts &texts);

// The standard order of entries: by the category's value name as text (bakery before bakingSpice, other
// before pasta), not by the enumeration's order nor by the label. Entries of one category in any order.
[[nodiscard]] bool compareByCategoryName(const ShoppingListEntriesData &a, const ShoppingListEntriesData &b);

// All 23 categories in the order of a category menu: by label, compared in lower case.
[[nodiscard]] QList<ShoppingCategory> categoryMenuOrder(const AppTexts &texts);

// One item of the unit menu of the editors' tables.
struct UnitMenuItem {
    QString label;
    QString choice;       // a unit's value name, or "custom:" and an own unit's name
    bool divider = false; // a divider line; label and choice are empty

    friend bool operator==(const UnitMenuItem &, const UnitMenuItem &) = default;
};

// The eleven built-in units without `custom`, then, when the user has own units, a divider and one item per
// own unit in their stored order.
[[nodiscard]] QList<UnitMenuItem> unitMenuItems(const QStringList &customShoppingUnits, const AppTexts &texts);
// Applies a menu choice: "custom:<name>" sets the custom unit, a value name sets that unit and empties the
// custom unit. A choice that names nothing leaves the entry as it is.
void applyUnitChoice(ShoppingListEntriesData &entry, const QString &choice);

} // namespace velmar
