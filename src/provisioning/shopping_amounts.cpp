/*
 * Turns amounts, units and categories between text and values, and merges and orders shopping
 * entries. Free text is split into number and unit through a word table, while formatAmount() goes
 * the other way for display. Merging adds up in a base unit per group and picks the larger or
 * smaller unit only at the end. Labels come from an AppTexts object and follow the language,
 * whereas sorting entries and menu choices rely on language-independent value names. The strings
 * built by unitMenuItems() are the ones applyUnitChoice() reads back, so the two have to change
 * together.
 */
#include "provisioning/shopping_amounts.h"

#include "app/app_state.h"
#include "l10n/app_texts.h"
#include "utils/decimal_text.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

// The unit words that an amount text may carry, in the six languages, in lower case.
const QHash<QString, ShoppingUnit> &unitWords()
{
    // Built on the first call and shared from then on; the initialisation of a local static is
    // thread-safe.
    static const QHash<QString, ShoppingUnit> words = [] {
        // Listed by unit for easy upkeep and turned round into word to unit below. New words have
        // to be in lower case, because parseAmountAndUnit() lower-cases the text before the
        // lookup. A word may stand under one unit only, as a later row would overwrite an earlier
        // one.
        const struct {
            ShoppingUnit unit;
            QStringList words;
        } table[] = {
            {ShoppingUnit::kg, {QStringLiteral("kg")}},
            {ShoppingUnit::g, {QStringLiteral("g")}},
            {ShoppingUnit::l, {QStringLiteral("l")}},
            {ShoppingUnit::ml, {QStringLiteral("ml")}},
            {ShoppingUnit::piece,
             {QStringLiteral("stk"),
              QStringLiteral("stück"),
              QStringLiteral("piece"),
              QStringLiteral("pezzo"),
              QStringLiteral("pieza"),
              QStringLiteral("pièce"),
              QStringLiteral("komad")}},
            {ShoppingUnit::pack,
             {QStringLiteral("pkg"),
              QStringLiteral("packung"),
              QStringLiteral("pack"),
              QStringLiteral("confezione"),
              QStringLiteral("paquete"),
              QStringLiteral("paquet"),
              QStringLiteral("pakiranje")}},
            {ShoppingUnit::can,
             {QStringLiteral("dose"),
              QStringLiteral("can"),
              QStringLiteral("lattina"),
              QStringLiteral("lata"),
              QStringLiteral("boîte"),
              QStringLiteral("limenka")}},
            {ShoppingUnit::bottle,
             {QStringLiteral("flasche"),
              QStringLiteral("bottle"),
              QStringLiteral("bottiglia"),
              QStringLiteral("botella"),
              QStringLiteral("bouteille"),
              QStringLiteral("boca")}},
            {ShoppingUnit::tablespoon,
             {QStringLiteral("el"),
              QStringLiteral("tbsp"),
              QStringLiteral("cucchiaio"),
              QStringLiteral("cda"),
              QStringLiteral("žlica")}},
            {ShoppingUnit::teaspoon,
             {QStringLiteral("tl"),
              QStringLiteral("tsp"),
              QStringLiteral("cucchiaino"),
              QStringLiteral("cdta"),
              QStringLiteral("žličica")}},
            {ShoppingUnit::bunch,
             {QStringLiteral("bund"),
              QStringLiteral("bunch"),
              QStringLiteral("mazzo"),
              QStringLiteral("manojo"),
              QStringLiteral("botte"),
              QStringLiteral("svežanj")}},
        };
        QHash<QString, ShoppingUnit> map;
        for (const auto &row : table) {
            for (const QString &word : row.words)
                map.insert(word, row.unit);
        }
        return map;
    }();
    return words;
}

// kg and g share the base unit g in mergeIdenticalEntries(), as l and ml share ml; a further unit
// in either group would need its own conversion there.
bool isMass(ShoppingUnit unit)
{
    return unit == ShoppingUnit::kg || unit == ShoppingUnit::g;
}

bool isVolume(ShoppingUnit unit)
{
    return unit == ShoppingUnit::l || unit == ShoppingUnit::ml;
}

} // namespace

// Number and unit are found independently, so their order does not matter: "Dose 2" and "2 Dose"
// both give 2 and `can`. Empty text returns the defaults, amount 0 and `piece`.
AmountAndUnit parseAmountAndUnit(const QString &text)
{
    AmountAndUnit result;
    if (text.isEmpty())
        return result;
    // The pattern has to end in a digit, so a trailing sign is left out: "5," gives 5, while ",5"
    // gives 0.5. match() stops at the first hit, so in "2 x 500 g" the amount is 2.
    static const QRegularExpression number(QStringLiteral("([0-9]*[.,]?[0-9]+)"));
    static const QRegularExpression numberCharacters(QStringLiteral("[0-9.,]"));
    const QRegularExpressionMatch match = number.match(text);
    if (match.hasMatch())
        result.amount = parseDecimal(match.captured(1).replace(QLatin1Char(','), QLatin1Char('.'))).value_or(0.0);
    // Every digit, point and comma goes, not only those of the number: "2 x 500 g" leaves "x  g".
    const QString rest = QString(text).remove(numberCharacters).trimmed().toLower();
    // A bare number such as "3" keeps the default unit `piece`.
    if (rest.isEmpty())
        return result;
    const auto word = unitWords().constFind(rest);
    if (word != unitWords().constEnd()) {
        result.unit = *word;
        return result;
    }
    // Text that is no known unit word is kept as a unit of its own: "3 Netze" gives 3 with the
    // custom unit "netze".
    result.unit = ShoppingUnit::custom;
    result.customUnit = rest;
    return result;
}

QString formatAmount(double amount)
{
    // Whole numbers leave here and never reach the loop that strips zeros. An infinite value
    // equals its rounded self and takes this way too; NaN equals nothing and goes on.
    if (amount == std::round(amount))
        return roundedDecimalText(amount, 0);
    QString text = roundedDecimalText(amount, 2);
    // The stripping below is only right behind a decimal point; without this test, zeros that
    // belong to a whole number could be cut off.
    if (!text.contains(QLatin1Char('.')))
        return text; // not a finite number
    // Takes "1.50" to "1.5" and "100.00" to "100.", whose point is then removed by the next step.
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

double amountFromInput(const QString &text)
{
    // The text is copied first because replace() changes the string it is called on.
    return parseDecimal(QString(text).replace(QLatin1Char(','), QLatin1Char('.'))).value_or(0.0);
}

// Units of one group can be added up, after conversion for mass and volume. The "custom:" prefix
// keeps an own unit that happens to be called "mass" or "volume" apart from the built-in groups.
QString unitMergeGroup(const ShoppingListEntriesData &entry)
{
    if (isMass(entry.unit))
        return QStringLiteral("mass");
    if (isVolume(entry.unit))
        return QStringLiteral("volume");
    if (entry.unit == ShoppingUnit::custom)
        return QStringLiteral("custom:") + entry.customUnit.trimmed().toLower();
    return shoppingUnitName(entry.unit);
}

// Works in two steps: the first loop collects totals in base units, the second writes them back
// with a fitting unit. For example, 1.5 kg and 600 g are summed as 1500 + 600 = 2100 and come out
// as 2.1 kg.
QList<ShoppingListEntriesData> mergeIdenticalEntries(const QList<ShoppingListEntriesData> &entries)
{
    QList<ShoppingListEntriesData> merged;
    // Runs parallel to `merged`: the same index belongs to the same item, so both have to be
    // appended together.
    QList<double> totals; // in g, ml or the template's own unit
    QHash<QString, qsizetype> byKey;
    for (const ShoppingListEntriesData &entry : entries) {
        // simplified() also collapses white space inside the name, so "Olive  Oil" and "olive oil"
        // meet. The category is not compared; the first entry's category stands for all.
        const QString key = entry.name.simplified().toLower() + QLatin1Char('|') + unitMergeGroup(entry);
        const bool thousands = entry.unit == ShoppingUnit::kg || entry.unit == ShoppingUnit::l;
        const double base = thousands ? entry.amount * 1000.0 : entry.amount;
        const auto found = byKey.constFind(key);
        if (found != byKey.constEnd()) {
            totals[*found] += base;
            continue;
        }
        // Stores the index the entry is about to get, so it has to run before the append.
        byKey.insert(key, merged.size());
        merged.append(entry);
        totals.append(base);
    }
    for (qsizetype i = 0; i < merged.size(); ++i) {
        ShoppingListEntriesData &entry = merged[i];
        const double total = totals.at(i);
        // Cleared on every result, including entries that had nothing to merge with.
        entry.addedByUserId.clear();
        // Applies to single entries as well, so their unit can change: 0.5 kg becomes 500 g and
        // 1200 g becomes 1.2 kg. Exactly 1000 already counts as large and gives 1.
        if (isMass(entry.unit) || isVolume(entry.unit)) {
            const bool large = total >= 1000.0;
            if (isMass(entry.unit))
                entry.unit = large ? ShoppingUnit::kg : ShoppingUnit::g;
            else
                entry.unit = large ? ShoppingUnit::l : ShoppingUnit::ml;
            entry.amount = large ? total / 1000.0 : total;
        } else {
            entry.amount = total;
        }
    }
    return merged;
}

QString shoppingUnitLabel(ShoppingUnit unit, const AppTexts &texts)
{
    // There is no default branch, so compilers can warn when a new unit lacks a label. The return
    // behind the switch gives empty text for a value outside the enumeration.
    switch (unit) {
    case ShoppingUnit::kg:
        return QStringLiteral("kg");
    case ShoppingUnit::g:
        return QStringLiteral("g");
    case ShoppingUnit::l:
        return QStringLiteral("l");
    case ShoppingUnit::ml:
        return QStringLiteral("ml");
    case ShoppingUnit::piece:
        return texts.unitPiece;
    case ShoppingUnit::pack:
        return texts.unitPack;
    case ShoppingUnit::can:
        return texts.unitCan;
    case ShoppingUnit::bottle:
        return texts.unitBottle;
    case ShoppingUnit::tablespoon:
        return texts.unitTbsp;
    case ShoppingUnit::teaspoon:
        return texts.unitTsp;
    case ShoppingUnit::bunch:
        return texts.unitBunch;
    // The general word for an own unit, not the unit's text; entryUnitText() shows the latter.
    case ShoppingUnit::custom:
        return texts.unitCustom;
    }
    return {};
}

QString shoppingUnitLabel(ShoppingUnit unit)
{
    // Reads the shared application state at each call; code that has a text object at hand can use
    // the overload above without that dependency.
    return shoppingUnitLabel(unit, AppState::instance().texts);
}

QString shoppingCategoryLabel(ShoppingCategory category, const AppTexts &texts)
{
    // These labels are for display and for categoryMenuOrder(). The order of entries uses
    // shoppingCategoryName() instead, so a changed translation does not move them.
    switch (category) {
    case ShoppingCategory::produce:
        return texts.produce;
    case ShoppingCategory::meat:
        return texts.meat;
    case ShoppingCategory::seafood:
        return texts.seafood;
    case ShoppingCategory::deli:
        return texts.deli;
    case ShoppingCategory::bakery:
        return texts.bakery;
    case ShoppingCategory::dairyEggs:
        return texts.dairyAndEggs;
    case ShoppingCategory::cheese:
        return texts.cheese;
    case ShoppingCategory::grains:
        return texts.grains;
    case ShoppingCategory::pasta:
        return texts.pasta;
    case ShoppingCategory::sides:
        return texts.sides;
    case ShoppingCategory::cannedGoods:
        return texts.cannedGoods;
    case ShoppingCategory::bakingSpice:
        return texts.bakingAndSpice;
    case ShoppingCategory::breakfast:
        return texts.breakfast;
    case ShoppingCategory::cereal:
        return texts.cereal;
    case ShoppingCategory::snacks:
        return texts.snacksProvisioning;
    case ShoppingCategory::condiments:
        return texts.condiments;
    case ShoppingCategory::sauces:
        return texts.sauces;
    case ShoppingCategory::frozenFoods:
        return texts.frozenFoods;
    case ShoppingCategory::drinks:
        return texts.drinks;
    case ShoppingCategory::cleaning:
        return texts.cleaning;
    case ShoppingCategory::personalCare:
        return texts.personalCare;
    case ShoppingCategory::pets:
        return texts.pets;
    case ShoppingCategory::other:
        return texts.otherProvisioning;
    }
    return {};
}

QString shoppingCategoryLabel(ShoppingCategory category)
{
    return shoppingCategoryLabel(category, AppState::instance().texts);
}

QString entryUnitText(const ShoppingListEntriesData &entry, const AppTexts &texts)
{
    // The custom text is returned as stored, so an empty one shows nothing.
    return entry.unit == ShoppingUnit::custom ? entry.customUnit : shoppingUnitLabel(entry.unit, texts);
}

// Two entries of one category compare false both ways, which makes them equal for a sort. Callers
// that want to keep their order have to use std::stable_sort.
bool compareByCategoryName(const ShoppingListEntriesData &a, const ShoppingListEntriesData &b)
{
    return shoppingCategoryName(a.shoppingCategory) < shoppingCategoryName(b.shoppingCategory);
}

QList<ShoppingCategory> categoryMenuOrder(const AppTexts &texts)
{
    // Holds each lower-case label next to its category so that it is built once and not again in
    // every comparison.
    QList<std::pair<QString, ShoppingCategory>> labelled;
    for (int i = 0; i < shoppingCategoryCount; ++i) {
        // The cast relies on the enumeration values running from 0 to shoppingCategoryCount - 1
        // without gaps.
        const auto category = static_cast<ShoppingCategory>(i);
        labelled.append({shoppingCategoryLabel(category, texts).toLower(), category});
    }
    // QString's operator compares character codes, not the rules of a language, so a label
    // starting with "ö" comes after one starting with "z". Equal labels keep the order of the
    // enumeration.
    std::stable_sort(labelled.begin(), labelled.end(), [](const auto &a, const auto &b) {
        return a.first < b.first;
    });
    QList<ShoppingCategory> order;
    for (const auto &entry : std::as_const(labelled))
        order.append(entry.second);
    return order;
}

QList<UnitMenuItem> unitMenuItems(const QStringList &customShoppingUnits, const AppTexts &texts)
{
    QList<UnitMenuItem> items;
    for (int i = 0; i < shoppingUnitCount; ++i) {
        const auto unit = static_cast<ShoppingUnit>(i);
        // The plain `custom` unit says nothing without a text; own units get their items further
        // down instead.
        if (unit != ShoppingUnit::custom)
            items.append(UnitMenuItem{shoppingUnitLabel(unit, texts), shoppingUnitName(unit), false});
    }
    if (customShoppingUnits.isEmpty())
        return items;
    // Added only when own units follow, so the menu does not end in a divider.
    items.append(UnitMenuItem{QString(), QString(), true});
    // The name goes behind the prefix unchanged, so that applyUnitChoice() gets back exactly the
    // stored unit.
    for (const QString &own : customShoppingUnits)
        items.append(UnitMenuItem{own, QStringLiteral("custom:") + own, false});
    return items;
}

void applyUnitChoice(ShoppingListEntriesData &entry, const QString &choice)
{
    static const QString customPrefix = QStringLiteral("custom:");
    // Tested before the value names, so an own unit called "kg" arrives as "custom:kg" and stays
    // custom. Only the leading prefix is cut: "custom:a:b" gives "a:b".
    if (choice.startsWith(customPrefix)) {
        entry.unit = ShoppingUnit::custom;
        entry.customUnit = choice.mid(customPrefix.size());
        return;
    }
    if (const std::optional<ShoppingUnit> unit = shoppingUnitFromName(choice)) {
        entry.unit = *unit;
        // ingredientBookingKey() includes the custom text whatever the unit is, so a leftover
        // would keep otherwise equal ingredients from being grouped.
        entry.customUnit.clear();
    }
}

} // namespace velmar
