/*
 * Checks how shopping amounts and units are read from free text, printed, merged and offered in
 * menus. Most tests run a table of inputs and expected results through one function, with a trace
 * naming the failing row. The merge tests build entries with a small helper and compare order,
 * sums and units, while the label tests pass filled AppTexts objects, so English and German can be
 * compared side by side.
 */
#include "l10n/app_texts.h"
#include "provisioning/shopping_amounts.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace velmar
{
namespace
{

// Fields not passed here keep their defaults. Names and custom units are read as UTF-8 and may
// hold umlauts, whereas ids are taken as Latin-1.
ShoppingListEntriesData
entry(const char *id, const char *name, double amount, ShoppingUnit unit, const char *custom = "")
{
    ShoppingListEntriesData e;
    e.id = QString::fromLatin1(id);
    e.name = QString::fromUtf8(name);
    e.amount = amount;
    e.unit = unit;
    e.customUnit = QString::fromUtf8(custom);
    return e;
}

TEST(AmountAndUnit, FreeTextInSixLanguages)
{
    using U = ShoppingUnit;

    // The language column only labels the trace: the parser gets the text alone, so the unit words
    // of all the languages are known at once. Case is ignored beyond ASCII too, as in "ŽLICA".
    // Words that match no unit, such as the plural "cans", become a lower-case custom unit, and
    // text without a number gives amount 0. In "1.000,50 €" the amount is 1, and the remaining
    // digits and separators do not reach the custom unit.
    const struct {
        const char *language;
        const char *text;
        double amount;
        ShoppingUnit unit;
        const char *custom;
    } cases[] = {
        {"", "", 0, U::piece, ""},
        {"", " ", 0, U::piece, ""},
        {"", "3", 3, U::piece, ""},
        {"", "500 g", 500, U::g, ""},
        {"", ",5 l", 0.5, U::l, ""},
        {"", "250ml", 250, U::ml, ""},
        {"", "2 x 500 g", 2, U::custom, "x  g"}, // every digit goes, the inner blanks stay
        {"de", "1,5 kg", 1.5, U::kg, ""},
        {"de", "2 Stück", 2, U::piece, ""},
        {"de", "Stk 4", 4, U::piece, ""},
        {"de", "Dose 2", 2, U::can, ""},
        {"de", "1 Packung", 1, U::pack, ""},
        {"de", "2 Flasche", 2, U::bottle, ""},
        {"de", "1 EL", 1, U::tablespoon, ""},
        {"de", "2 TL", 2, U::teaspoon, ""},
        {"de", "1 Bund", 1, U::bunch, ""},
        {"de", "Prise", 0, U::custom, "prise"},
        {"de", "2 Becher", 2, U::custom, "becher"},
        {"de", "1.000,50 €", 1, U::custom, "€"},
        {"en", "2 piece", 2, U::piece, ""},
        {"en", "1 Pack", 1, U::pack, ""},
        {"en", "3 cans", 3, U::custom, "cans"},
        {"en", "1 bottle", 1, U::bottle, ""},
        {"en", "1.5 tbsp", 1.5, U::tablespoon, ""},
        {"en", "2 TSP", 2, U::teaspoon, ""},
        {"en", "1 bunch", 1, U::bunch, ""},
        {"hr", "2 komad", 2, U::piece, ""},
        {"hr", "1 pakiranje", 1, U::pack, ""},
        {"hr", "3 limenka", 3, U::can, ""},
        {"hr", "2 boca", 2, U::bottle, ""},
        {"hr", "1 ŽLICA", 1, U::tablespoon, ""},
        {"hr", "2 žličica", 2, U::teaspoon, ""},
        {"hr", "1 svežanj", 1, U::bunch, ""},
        {"it", "2 pezzo", 2, U::piece, ""},
        {"it", "1 confezione", 1, U::pack, ""},
        {"it", "3 lattina", 3, U::can, ""},
        {"it", "2 bottiglia", 2, U::bottle, ""},
        {"it", "1 cucchiaio", 1, U::tablespoon, ""},
        {"it", "2 cucchiaino", 2, U::teaspoon, ""},
        {"it", "1 mazzo", 1, U::bunch, ""},
        {"es", "2 pieza", 2, U::piece, ""},
        {"es", "1 paquete", 1, U::pack, ""},
        {"es", "3 lata", 3, U::can, ""},
        {"es", "2 botella", 2, U::bottle, ""},
        {"es", "1 cda", 1, U::tablespoon, ""},
        {"es", "2 cdta", 2, U::teaspoon, ""},
        {"es", "1 manojo", 1, U::bunch, ""},
        {"fr", "2 Pièce", 2, U::piece, ""},
        {"fr", "1 paquet", 1, U::pack, ""},
        {"fr", "BOÎTE 3", 3, U::can, ""},
        {"fr", "2 bouteille", 2, U::bottle, ""},
        {"fr", "1 botte", 1, U::bunch, ""},
        {"fr", "1 c.à.s.", 1, U::custom, "càs"}, // the French label is no unit word; its points go
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.language) + " \"" + c.text + '"');
        const AmountAndUnit parsed = parseAmountAndUnit(QString::fromUtf8(c.text));
        // Exact comparison works here because the amounts in the table are whole numbers or end in
        // .5, which a double holds without rounding.
        EXPECT_EQ(parsed.amount, c.amount);
        EXPECT_EQ(parsed.unit, c.unit);
        EXPECT_EQ(parsed.customUnit, QString::fromUtf8(c.custom));
    }
}

TEST(AmountAndUnit, AmountsPrintWithAtMostTwoDecimals)
{
    // Halves round away from zero on both sides: 0.125 gives 0.13 and -0.125 gives -0.13. Trailing
    // zeros go, so 2.999 rounds to 3.00 and prints as "3". Large values are written out in full,
    // never with an exponent.
    const struct {
        double amount;
        const char *text;
    } cases[] = {
        {3, "3"},
        {2.0, "2"},
        {12.0, "12"},
        {0.25, "0.25"},
        {0.125, "0.13"},
        {1.10, "1.1"},
        {1.5, "1.5"},
        {0.333, "0.33"},
        {2.999, "3"},
        {99.999, "100"},
        {0.004, "0"},
        {1.005, "1.01"}, // 1.00499999999999989… in binary; the half is the typed value's
        {-0.125, "-0.13"},
        {-2.5, "-2.5"},
        {1e15 + 0.5, "1000000000000000.5"},
        {1e21, "1000000000000000000000"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(formatAmount(c.amount), QString::fromLatin1(c.text));
    }
}

TEST(AmountAndUnit, AmountFieldsTakeACommaOrAPoint)
{
    // Unlike the free-text parser, the whole field must be one number once outer blanks are gone,
    // so "1,5 kg" gives 0 and not 1.5. Two separators, "inf", "nan" and overflow give 0 as well,
    // which means a result of 0 does not tell bad input from a typed zero.
    const struct {
        const char *text;
        double amount;
    } cases[] = {
        {"1,5", 1.5},
        {"1.5", 1.5},
        {" 2 ", 2.0},
        {"-3,25", -3.25},
        {"abc", 0.0},
        {"", 0.0},
        {"1.000,5", 0.0},
        {"1,5 kg", 0.0},
        {"inf", 0.0},
        {"nan", 0.0},
        {"1e400", 0.0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(amountFromInput(QString::fromLatin1(c.text)), c.amount);
    }
}

TEST(MergeIdenticalEntries, AddsUpWhatNamesTheSameItem)
{
    using U = ShoppingUnit;
    // The user and category are set on the first of the two flour entries to show which of them
    // survive a merge.
    ShoppingListEntriesData flour = entry("f1", "Flour", 0.5, U::kg);
    flour.addedByUserId = QStringLiteral("u1");
    flour.shoppingCategory = ShoppingCategory::bakingSpice;
    // Names match without regard to case, outer blanks or repeated inner blanks, but the units
    // must also belong to the same group. Flour adds 500 g and 700 g to 1200 g, shown as 1.2 kg,
    // while milk in litres and milk in pieces stay apart. Salt has no partner and is still
    // converted, from 0.2 kg to 200 g.
    const QList<ShoppingListEntriesData> merged = mergeIdenticalEntries({
        flour,
        entry("m1", "milk", 1, U::l),
        entry("f2", "flour ", 700, U::g),
        entry("m2", "Milk", 2, U::piece),
        entry("o1", "Olive  oil", 600, U::ml),
        entry("o2", " olive oil", 0.5, U::l),
        entry("y1", "Yoghurt", 2, U::custom, "Becher"),
        entry("y2", "yoghurt", 1, U::custom, " becher"),
        entry("s1", "Salt", 0.2, U::kg),
    });

    // Results keep the order in which each item first appeared, and the first entry supplies the
    // id, the spelling of the name and the custom unit.
    const struct {
        const char *id;
        const char *name;
        double amount;
        ShoppingUnit unit;
        const char *custom;
    } expected[] = {
        {"f1", "Flour", 1.2, U::kg, ""},
        {"m1", "milk", 1, U::l, ""},
        {"m2", "Milk", 2, U::piece, ""},
        {"o1", "Olive  oil", 1.1, U::l, ""},
        {"y1", "Yoghurt", 3, U::custom, "Becher"},
        {"s1", "Salt", 200, U::g, ""},
    };

    // A wrong size has to stop the test here, since the loop indexes merged by the length of the
    // expected table.
    ASSERT_EQ(merged.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].id);
        const ShoppingListEntriesData &e = merged[static_cast<qsizetype>(i)];
        EXPECT_EQ(e.id, QString::fromLatin1(expected[i].id));
        EXPECT_EQ(e.name, QString::fromLatin1(expected[i].name));
        // Allows a few units in the last place, because sums such as 600 ml plus 0.5 l may pick up
        // binary rounding.
        EXPECT_DOUBLE_EQ(e.amount, expected[i].amount);
        EXPECT_EQ(e.unit, expected[i].unit);
        EXPECT_EQ(e.customUnit, QString::fromLatin1(expected[i].custom));
    }
    // Merging clears the user who added the entry but keeps the first entry's category.
    EXPECT_TRUE(merged[0].addedByUserId.isEmpty());
    EXPECT_EQ(merged[0].shoppingCategory, ShoppingCategory::bakingSpice);
    // Stricter than the check in the loop: the sum must be the very double that 1.2 is written as,
    // with no rounding residue.
    EXPECT_EQ(merged[0].amount, 1.2);

    EXPECT_EQ(mergeIdenticalEntries({entry("x", "Flour", 0.5, U::kg)})[0].unit, U::g) << "0.5 kg comes out as 500 g";
    EXPECT_TRUE(mergeIdenticalEntries({}).isEmpty());
}

TEST(MergeIdenticalEntries, UnitGroups)
{
    using U = ShoppingUnit;

    // Entries can be added up only if their group text is equal, so kg and g share one group, as
    // do l and ml. A custom unit is trimmed and lower-cased, and its prefix keeps a custom "piece"
    // apart from the built-in one.
    const struct {
        ShoppingListEntriesData entry;
        const char *group;
    } cases[] = {
        {entry("", "", 1, U::kg), "mass"},
        {entry("", "", 1, U::g), "mass"},
        {entry("", "", 1, U::l), "volume"},
        {entry("", "", 1, U::ml), "volume"},
        {entry("", "", 1, U::custom, " Becher "), "custom:becher"},
        {entry("", "", 1, U::piece), "piece"},
        {entry("", "", 1, U::tablespoon), "tablespoon"},
    };

    for (const auto &c : cases)
        EXPECT_EQ(unitMergeGroup(c.entry), QString::fromLatin1(c.group));
}

TEST(ShoppingOrder, CategoriesSortByValueName)
{
    QList<ShoppingListEntriesData> entries;
    // Puts in each category once, in reverse enum order, so the sort has work to do. The cast
    // relies on the values running from 0 to shoppingCategoryCount - 1 without gaps.
    for (int i = shoppingCategoryCount - 1; i >= 0; --i) {
        ShoppingListEntriesData e;
        e.shoppingCategory = static_cast<ShoppingCategory>(i);
        entries.append(e);
    }
    std::sort(entries.begin(), entries.end(), compareByCategoryName);
    QStringList names;
    for (const ShoppingListEntriesData &e : std::as_const(entries))
        names.append(shoppingCategoryName(e.shoppingCategory));
    // The parentheses around the list keep the macro from splitting it at its commas.
    EXPECT_EQ(names, (QStringList{"bakery",   "bakingSpice", "breakfast", "cannedGoods", "cereal",       "cheese",
                                  "cleaning", "condiments",  "dairyEggs", "deli",        "drinks",       "frozenFoods",
                                  "grains",   "meat",        "other",     "pasta",       "personalCare", "pets",
                                  "produce",  "sauces",      "seafood",   "sides",       "snacks"}));
}

TEST(ShoppingLabels, FollowTheLanguage)
{
    AppTexts english;
    english.fill(AppLanguages::en);
    AppTexts german;
    german.fill(AppLanguages::de);

    EXPECT_EQ(shoppingUnitLabel(ShoppingUnit::kg, german), QStringLiteral("kg"));
    EXPECT_EQ(shoppingUnitLabel(ShoppingUnit::tablespoon, english), QStringLiteral("tbsp"));
    EXPECT_EQ(shoppingUnitLabel(ShoppingUnit::piece, german), QStringLiteral("Stück"));
    EXPECT_EQ(shoppingCategoryLabel(ShoppingCategory::dairyEggs, english), QStringLiteral("Dairy&Eggs"));
    EXPECT_EQ(shoppingCategoryLabel(ShoppingCategory::other, german), QStringLiteral("Sonstiges"));
    ShoppingListEntriesData cup = entry("", "", 1, ShoppingUnit::custom, "Becher");
    EXPECT_EQ(entryUnitText(cup, english), QStringLiteral("Becher"));
    // The custom text "Becher" is still in the entry, yet the label must follow the unit, so the
    // leftover text does not show.
    cup.unit = ShoppingUnit::bunch;
    EXPECT_EQ(entryUnitText(cup, german), QStringLiteral("Bund"));

    QStringList menu;
    for (ShoppingCategory category : categoryMenuOrder(english))
        menu.append(shoppingCategoryLabel(category, english));
    // The menu is ordered by the translated label, not by the value name used in
    // compareByCategoryName.
    EXPECT_EQ(menu,
              (QStringList{"Bakery",   "Baking&Spice", "Breakfast",  "Canned goods", "Cereal",        "Cheese",
                           "Cleaning", "Condiments",   "Dairy&Eggs", "Deli",         "Drinks",        "Frozen foods",
                           "Grains",   "Meat",         "Other",      "Pasta",        "Personal care", "Pets",
                           "Produce",  "Sauces",       "Seafood",    "Sides",        "Snacks"}));
    // German labels give another order ("Getränke" before "Käse", unlike "Drinks" after "Cheese").
    const QList<ShoppingCategory> germanMenu = categoryMenuOrder(german);
    // The size is checked first because indexOf returns -1 for a missing category, and the
    // less-than below would accept that for drinks.
    ASSERT_EQ(germanMenu.size(), shoppingCategoryCount);
    EXPECT_LT(germanMenu.indexOf(ShoppingCategory::drinks), germanMenu.indexOf(ShoppingCategory::cheese));
    EXPECT_GT(menu.indexOf(QStringLiteral("Drinks")), menu.indexOf(QStringLiteral("Cheese")));
}

TEST(ShoppingLabels, UnitMenuAndItsChoices)
{
    AppTexts english;
    english.fill(AppLanguages::en);
    const QList<UnitMenuItem> plain = unitMenuItems({}, english);
    // One item for each built-in unit; custom itself is not offered as a choice. The assertion
    // also keeps front() and back() from being called on an empty list.
    ASSERT_EQ(plain.size(), 11);
    EXPECT_EQ(plain.front(), (UnitMenuItem{QStringLiteral("kg"), QStringLiteral("kg"), false}));
    EXPECT_EQ(plain.back(), (UnitMenuItem{QStringLiteral("bunch"), QStringLiteral("bunch"), false}));

    const QList<UnitMenuItem> own = unitMenuItems({QStringLiteral("Becher"), QStringLiteral("Kiste")}, english);
    // Eleven built-in units, one divider and two custom units make 14, so the divider is at index
    // 11, "Becher" at 12 and "Kiste" at 13. The choice of a custom unit carries the "custom:"
    // prefix while its label does not.
    ASSERT_EQ(own.size(), 14);
    EXPECT_TRUE(own[11].divider);
    EXPECT_EQ(own[13], (UnitMenuItem{QStringLiteral("Kiste"), QStringLiteral("custom:Kiste"), false}));

    ShoppingListEntriesData e = entry("", "", 1, ShoppingUnit::piece);
    // The prefix in the choice selects the custom unit, and only the text after it is stored.
    applyUnitChoice(e, own[12].choice);
    EXPECT_EQ(e.unit, ShoppingUnit::custom);
    EXPECT_EQ(e.customUnit, QStringLiteral("Becher"));
    // Going back to a built-in unit also clears the custom text, so no old "Becher" stays behind
    // in the entry.
    applyUnitChoice(e, QStringLiteral("teaspoon"));
    EXPECT_EQ(e.unit, ShoppingUnit::teaspoon);
    EXPECT_TRUE(e.customUnit.isEmpty());
    // An unknown choice leaves the entry as it was and does not fall back to a default unit.
    applyUnitChoice(e, QStringLiteral("no such unit"));
    EXPECT_EQ(e.unit, ShoppingUnit::teaspoon);
}

} // namespace
} // namespace velmar
