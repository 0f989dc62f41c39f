/*
 * Checks how shopping entries, shopping lists and recipes are read from JSON and cache rows and
 * written back out. Fixtures are raw JSON strings, turned into Qt objects by small helpers, passed
 * to a reader and compared field by field; several tests then feed the written form back to a
 * reader to prove that it round-trips. The readers differ in which columns they take over, how
 * strict they are and whether a bad row throws or is skipped, and the expectations pin down those
 * differences. Apart from the one test that inspects the log history, the tests use no application
 * state directly.
 */
#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "provisioning/shopping_list_data.h"
#include "support/app_fixture.h"
#include "utils/decimal_text.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace velmar
{
namespace
{

// Malformed JSON does not fail here: the parser returns a null document and object() then yields
// an empty object. A typo in a fixture therefore shows up as default field values, not as a parse
// error.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Yields an empty array if the text is malformed or its top level is an object, so the callers'
// size or order checks are what notice a broken fixture.
QJsonArray array(const char *json)
{
    return QJsonDocument::fromJson(json).array();
}

// Midnight on 1 January 1900 in local time marks a recipe without a cooking time. It has to be
// built in local time, because QDateTime equality compares instants and the same clock time in UTC
// would differ in most zones.
QDateTime notPlanned()
{
    return QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
}

TEST(ShoppingEntryRows, AmountAndUnitReadAsTheRowHoldsThem)
{
    using U = ShoppingUnit;

    // With no unit, the amount text is split into number and unit: "500 g" gives 500 and g, and an
    // unrecognised word becomes a lower-cased custom unit, so "2 Becher" gives "becher". An
    // explicit customUnit keeps its case. Once a unit is given, the text must be a plain decimal,
    // so "1,5" yields 0 without throwing. An unknown unit such as "litre" falls back to piece.
    const struct {
        const char *row;
        double amount;
        ShoppingUnit unit;
        const char *custom;
    } cases[] = {
        {R"({"unit":"","amount":"500 g"})", 500, U::g, ""},
        {R"({"amount":"2 Becher"})", 2, U::custom, "becher"},
        {R"({"unit":"kg","amount":"1,5"})", 0, U::kg, ""}, // only the free-text parser takes a comma
        {R"({"unit":"kg","amount":"1.5"})", 1.5, U::kg, ""},
        {R"({"unit":"litre","amount":"2"})", 2, U::piece, ""},
        {R"({"unit":"custom","amount":"3","customUnit":"Kiste"})", 3, U::custom, "Kiste"},
        {R"({"unit":"g","amount":54})", 54, U::g, ""},
        {R"({"unit":"g","amount":54.0})", 54, U::g, ""},
        {R"({"unit":"g","amount":"54.0"})", 54, U::g, ""},
        {R"({"unit":"g"})", 0, U::g, ""},
        {R"({})", 0, U::piece, ""},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        // All three readers must agree on amount and unit, so each table row runs through every
        // one of them.
        for (const ShoppingListEntriesData &e : {ShoppingListEntriesData::fromListRow(object(c.row)),
                                                 ShoppingListEntriesData::fromCatalogRow(object(c.row)),
                                                 ShoppingListEntriesData::fromJson(object(c.row))}) {
            EXPECT_EQ(e.amount, c.amount);
            EXPECT_EQ(e.unit, c.unit);
            EXPECT_EQ(e.customUnit, QString::fromUtf8(c.custom));
            // No row in the table has a shoppingCategory, so this covers the default for a missing
            // category.
            EXPECT_EQ(e.shoppingCategory, ShoppingCategory::other);
        }
    }
    // An unknown unit falls back quietly, but an unknown category or a value of the wrong JSON
    // type throws. A number as text is accepted as an amount, a boolean is not.
    for (const char *bad : {R"({"shoppingCategory":"fruit"})", R"({"amount":true})", R"({"name":3})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((void)ShoppingListEntriesData::fromListRow(object(bad)), AppError);
        EXPECT_THROW((void)ShoppingListEntriesData::fromJson(object(bad)), AppError);
    }
}

TEST(ShoppingEntryRows, EachReaderKeepsItsOwnColumns)
{
    // The ids are filled and the flags are all true, so a column that a reader ignores stands out
    // as an empty string or false.
    const QJsonObject row = object(R"({
        "id":"e1","shoppingListId":"l1","name":"Flour","amount":"2.0","unit":"kg","customUnit":"",
        "shoppingCategory":"bakingSpice","recipeId":"r1","purchased":true,"listLocked":true,
        "addedByUserId":"u1","bookedOnShoppingList":true})");
    const ShoppingListEntriesData listed = ShoppingListEntriesData::fromListRow(row);
    EXPECT_EQ(listed.shoppingListId, QStringLiteral("l1"));
    EXPECT_EQ(listed.recipeId, QStringLiteral("r1"));
    EXPECT_EQ(listed.addedByUserId, QStringLiteral("u1"));
    EXPECT_TRUE(listed.purchased && listed.listLocked);
    EXPECT_FALSE(listed.bookedOnShoppingList);
    EXPECT_EQ(listed.shoppingCategory, ShoppingCategory::bakingSpice);

    // The catalogue reader takes the list id but leaves the recipe, the user and all three flags
    // at their defaults, even though the row sets them.
    const ShoppingListEntriesData catalogued = ShoppingListEntriesData::fromCatalogRow(row);
    EXPECT_EQ(catalogued.shoppingListId, QStringLiteral("l1"));
    EXPECT_TRUE(catalogued.recipeId.isEmpty() && catalogued.addedByUserId.isEmpty());
    EXPECT_FALSE(catalogued.purchased || catalogued.listLocked || catalogued.bookedOnShoppingList);

    const ShoppingListEntriesData ingredient = ShoppingListEntriesData::fromJson(row);
    EXPECT_TRUE(ingredient.bookedOnShoppingList);
    EXPECT_TRUE(ingredient.shoppingListId.isEmpty());
    EXPECT_FALSE(ingredient.purchased || ingredient.listLocked);
    // Passing true as the second argument makes the reader drop the booked flag that the same row
    // yields without it.
    EXPECT_FALSE(ShoppingListEntriesData::fromJson(row, true).bookedOnShoppingList);
}

// Needed by tests that read AppState::instance(), as the log check below does.
class ShoppingRecords : public test::AppFixture
{
};

TEST_F(ShoppingRecords, OneBrokenEntryDoesNotHideTheOthers)
{
    // Reading e2 on its own would throw because of its category. The list reader catches that for
    // each row, logs it and goes on, so e1 and e3 survive in their input order. The second
    // argument becomes the prefix of the log message.
    const QList<ShoppingListEntriesData> entries = ShoppingListEntriesData::listFromListRows(
        array(R"([{"id":"e1","name":"Salt"},{"id":"e2","shoppingCategory":"fruit"},{"id":"e3","name":"Rice"}])"),
        QStringLiteral("DatabaseBackendSupabase - shoppingListDataLoadWithID"));
    // ASSERT rather than EXPECT, since the indexing below would run out of range on a shorter
    // list.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].id, QStringLiteral("e1"));
    EXPECT_EQ(entries[1].id, QStringLiteral("e3"));
    const std::deque<LogEntry> &history = AppState::instance().logger().history();
    ASSERT_FALSE(history.empty());
    // back() is the newest log entry, so this check has to come before the recipe below is read;
    // anything logged there would take its place.
    EXPECT_EQ(history.back().message,
              QStringLiteral("DatabaseBackendSupabase - shoppingListDataLoadWithID: unknown shopping category "
                             "\"fruit\" (row e2 skipped)"));

    // Embedded ingredients follow the same rule: i1 is dropped for its category and the recipe
    // still loads. The other two come back sorted by name, so Beans precedes Rice although it was
    // given last.
    const RecipeData recipe = RecipeData::fromJson(object(R"({"id":"r1","entries":[
        {"id":"i1","name":"salt","shoppingCategory":"nope"},{"id":"i2","name":"Rice"},{"id":"i3","name":"Beans"}]})"));
    QStringList names;
    for (const ShoppingListEntriesData &e : recipe.entries)
        names.append(e.name);
    EXPECT_EQ(names, (QStringList{"Beans", "Rice"}));
}

TEST(ShoppingCategoryAssignments, OnlyKnownCategoriesWithAUser)
{
    // Four pairs go in and one comes out: an unknown key, an empty user and a null are dropped
    // without an exception, unlike an unknown category on an entry.
    const CategoryAssignments read = categoryAssignmentsFromJson(
        object(R"({"categoryAssignments":{"meat":"u1","bogus":"x","drinks":"","cheese":null}})")
            .value(QStringLiteral("categoryAssignments")));
    EXPECT_EQ(read, (CategoryAssignments{{ShoppingCategory::meat, QStringLiteral("u1")}}));
    for (const QJsonValue &notAnObject : {QJsonValue(), QJsonValue(QStringLiteral("meat")), QJsonValue(QJsonArray())})
        EXPECT_TRUE(categoryAssignmentsFromJson(notAnObject).isEmpty());

    // The writer filters as well: pets has no user, so its key is left out rather than written as
    // an empty string.
    const CategoryAssignments written{{ShoppingCategory::dairyEggs, QStringLiteral("u2")},
                                      {ShoppingCategory::pets, QString()}};
    EXPECT_EQ(categoryAssignmentsToJson(written), object(R"({"dairyEggs":"u2"})"));
    EXPECT_EQ(categoryAssignmentsFromJson(categoryAssignmentsToJson(read)), read);
}

TEST(ShoppingPayloads, AmountsAndRecipeIdsAsEachTableWantsThem)
{
    ShoppingListEntriesData e = ShoppingListEntriesData::createNew(QStringLiteral("Rice"),
                                                                   2.0,
                                                                   ShoppingUnit::kg,
                                                                   ShoppingCategory::grains,
                                                                   QStringLiteral("l1"),
                                                                   QString(),
                                                                   QString(),
                                                                   QStringLiteral("u1"));
    EXPECT_EQ(e.id.size(), 36);
    EXPECT_FALSE(e.purchased || e.listLocked || e.bookedOnShoppingList);

    // The list id passed in wins over the entry's own "l1". The amount is sent as text with a
    // decimal part, and an empty recipeId becomes JSON null instead of "".
    const QJsonObject listJson = e.toListJson(QStringLiteral("other-list"));
    EXPECT_EQ(listJson.value(u"amount").toString(), QStringLiteral("2.0"));
    EXPECT_EQ(listJson.value(u"shoppingListId").toString(), QStringLiteral("other-list"));
    EXPECT_TRUE(listJson.value(u"recipeId").isNull());
    // QJsonObject returns its keys sorted, so the expected list must be alphabetical. It also
    // shows that addedByUserId and bookedOnShoppingList are not part of this payload.
    EXPECT_EQ(listJson.keys(),
              (QStringList{"amount",
                           "customUnit",
                           "id",
                           "listLocked",
                           "name",
                           "purchased",
                           "recipeId",
                           "shoppingCategory",
                           "shoppingListId",
                           "unit"}));

    const QJsonObject row = e.toListRow();
    EXPECT_EQ(row.value(u"amount").toString(), QStringLiteral("2.0"));
    EXPECT_FALSE(row.contains(QStringLiteral("purchased")));
    EXPECT_EQ(row.value(u"addedByUserId").toString(), QStringLiteral("u1"));
    // Equality holds although the row has no purchased column, because the entry is not purchased
    // and the reader defaults to false.
    EXPECT_EQ(ShoppingListEntriesData::fromListRow(row), e) << "the row reads back as the entry";

    const QJsonObject recipeJson = e.toRecipeJson();
    // Recipe JSON carries the amount as a number, whereas the list payload and the list row carry
    // it as text.
    EXPECT_TRUE(recipeJson.value(u"amount").isDouble());
    EXPECT_EQ(recipeJson.value(u"amount").toDouble(), 2.0);
    EXPECT_TRUE(recipeJson.value(u"recipeId").isNull());

    const QJsonObject catalogRow = e.toCatalogRow(QStringLiteral("cat1"));
    // Every column of a catalogue row is a string, the amount included.
    for (const QJsonValue &value : catalogRow)
        EXPECT_TRUE(value.isString());
    EXPECT_EQ(catalogRow.value(u"shoppingListId").toString(), QStringLiteral("cat1"));

    // The argument is a fallback used while the entry has no recipe id. This check must therefore
    // run before recipeId is set below, after which "own" takes precedence.
    EXPECT_EQ(e.toCatalogRecipeJson(QStringLiteral("recipe1")).value(u"recipeId").toString(),
              QStringLiteral("recipe1"));
    e.recipeId = QStringLiteral("own");
    EXPECT_EQ(e.toCatalogRecipeJson(QStringLiteral("recipe1")).value(u"recipeId").toString(), QStringLiteral("own"));
    EXPECT_EQ(e.toRecipeJson().value(u"recipeId").toString(), QStringLiteral("own"));

    // The text uses the fewest digits that read back as the same double, so 0.1 + 0.2 needs 17.
    // Whole numbers get ".0". Plain notation is kept for 0.000001 and 1e20, while 1e-7 and 1.5e21
    // switch to an exponent.
    const struct {
        double value;
        const char *text;
    } texts[] = {
        {2.0, "2.0"},
        {0.5, "0.5"},
        {-0.0, "-0.0"},
        {123.456, "123.456"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "1e-7"},
        {0.000001, "0.000001"},
        {1.5e21, "1.5e+21"},
        {1e20, "100000000000000000000.0"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
    };

    for (const auto &c : texts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shortestDoubleText(c.value), QString::fromLatin1(c.text));
        // Infinity is checked as text but not parsed back. For -0.0 the text comparison is what
        // proves the sign, since -0.0 == 0.0.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(parseDecimal(shortestDoubleText(c.value)), c.value);
        }
    }
}

TEST(ShoppingPayloads, CacheRowsRoundTrip)
{
    ShoppingListEntriesData e = ShoppingListEntriesData::createNew(
        QStringLiteral("Beer"), 6, ShoppingUnit::custom, ShoppingCategory::drinks, QString(), QStringLiteral("r1"));
    e.customUnit = QStringLiteral("Kiste");
    e.purchased = true;
    e.addedByUserId = QStringLiteral("u1");
    QVariantMap row = e.toCacheRow(QStringLiteral("l9"), QDateTime(QDate(2026, 7, 1), QTime(9, 30)));
    EXPECT_EQ(row.value(QStringLiteral("cached_at")).toString(), QStringLiteral("2026-07-01T09:30:00.000"));
    EXPECT_EQ(row.value(QStringLiteral("purchased")).toInt(), 1);
    // As SQLite gives it back: integers as 64-bit.
    row.insert(QStringLiteral("purchased"), QVariant::fromValue<qint64>(1));
    // Two fields are expected to change on the way through the cache: the list id becomes the "l9"
    // given to toCacheRow, and addedByUserId comes back empty.
    const ShoppingListEntriesData back = ShoppingListEntriesData::fromCacheRow(row);
    ShoppingListEntriesData expected = e;
    expected.shoppingListId = QStringLiteral("l9");
    expected.addedByUserId.clear();
    EXPECT_EQ(back, expected);

    row.insert(QStringLiteral("recipeId"), QVariant());
    EXPECT_TRUE(ShoppingListEntriesData::fromCacheRow(row).recipeId.isEmpty());
    // The cache reader is stricter than the JSON readers: an unknown unit throws here instead of
    // turning into piece. Each pass starts from a fresh copy, so just one column is bad at a time.
    for (const char *column : {"unit", "shoppingCategory"}) {
        QVariantMap bad = row;
        bad.insert(QString::fromLatin1(column), QStringLiteral("nonsense"));
        EXPECT_THROW((void)ShoppingListEntriesData::fromCacheRow(bad), AppError) << column;
    }
    // The amount must be numeric in a cache row; the text "6", which the JSON readers accept, is
    // rejected.
    QVariantMap textAmount = row;
    textAmount.insert(QStringLiteral("amount"), QStringLiteral("6"));
    EXPECT_THROW((void)ShoppingListEntriesData::fromCacheRow(textAmount), AppError);
}

TEST(ShoppingLists, HeadersAndPayloads)
{
    const QList<ShoppingListData> headers = ShoppingListData::listFromHeaderJson(
        array(R"([{"id":"2","name":"market"},{"id":"1","name":"Market","categoryAssignments":{"meat":"u1"}},
                  {"id":"3","name":"Bakery"}])"),
        QStringLiteral("test"));
    QStringList names;
    for (const ShoppingListData &list : headers)
        names.append(list.name);
    EXPECT_EQ(names, (QStringList{"Bakery", "Market", "market"})) << "upper case sorts before lower case";
    // Index 1 is the list with id "1", but only after sorting; in the input that position is a
    // coincidence of the fixture, so adding names that sort earlier would shift it.
    EXPECT_EQ(headers[1].categoryAssignments.value(ShoppingCategory::meat), QStringLiteral("u1"));
    EXPECT_TRUE(headers[1].userId.isEmpty());
    EXPECT_FALSE(headers[1].shared);

    ShoppingListData list = ShoppingListData::empty();
    EXPECT_EQ(list.id.size(), 36);
    list.name = QStringLiteral("Week 1");
    // The entry is given the list id "stale" on purpose: toJson must write the id of the list that
    // contains the entry, not the one stored in it.
    list.entries.append(ShoppingListEntriesData::createNew(
        QStringLiteral("Salt"), 1, ShoppingUnit::pack, ShoppingCategory::bakingSpice, QStringLiteral("stale"), {}));
    const QJsonObject payload = list.toJson();
    EXPECT_EQ(payload.keys(), (QStringList{"entries", "id", "name"}));
    EXPECT_EQ(payload.value(u"entries").toArray().at(0).toObject().value(u"shoppingListId").toString(), list.id);
    EXPECT_EQ(list.toRow(QStringLiteral("cruise1")).keys(), (QStringList{"cruisesId", "id", "name"}));

    const ShoppingListData catalogue =
        ShoppingListData::fromCatalogRow(object(R"({"id":"c1","userId":"owner","name":"Basics","shared":true})"));
    EXPECT_EQ(catalogue.userId, QStringLiteral("owner"));
    EXPECT_TRUE(catalogue.shared);
    // The catalogue row is written for the user passed in, so "me" replaces the "owner" that was
    // read, while shared is kept.
    EXPECT_EQ(catalogue.toCatalogRow(QStringLiteral("me")),
              object(R"({"id":"c1","name":"Basics","userId":"me","shared":true})"));
}

TEST(Recipes, CookingTimesAndIngredients)
{
    const RecipeData unplanned = RecipeData::fromJson(object(R"({"id":"r1","name":"Pasta"})"));
    EXPECT_EQ(unplanned.cookingDateTime, notPlanned());
    EXPECT_FALSE(unplanned.isPlanned());
    // A recipe without a cooking time is saved with the 1900 placeholder converted to UTC. Reading
    // must convert it back to exactly the same local instant, or the recipe would count as
    // planned.
    const QJsonObject saved = unplanned.toJson();
    EXPECT_FALSE(saved.contains(QStringLiteral("shared")));
    const RecipeData reloaded = RecipeData::fromJson(saved);
    EXPECT_EQ(reloaded.cookingDateTime, notPlanned()) << "1900 survives the trip through UTC";
    EXPECT_FALSE(reloaded.isPlanned());

    const RecipeData planned = RecipeData::fromJson(object(R"({
        "id":"r2","userId":"u1","userName":"Cook","cruisesId":"c1","name":"Risotto","description":"stir",
        "shared":true,"cookingDateTime":"2026-07-02T16:00:00.000Z",
        "entries":[{"id":"i2","name":"rice","amount":0.5,"unit":"kg","bookedOnShoppingList":true},
                   {"id":"i1","name":"Onion","amount":"2 Stück"}]})"));
    EXPECT_TRUE(planned.isPlanned());
    EXPECT_EQ(planned.cookingDateTime, QDateTime(QDate(2026, 7, 2), QTime(16, 0), QTimeZone::utc()));
    // The equality above compares instants and would also pass for a UTC value, so the conversion
    // to local time needs its own check.
    EXPECT_EQ(planned.cookingDateTime.timeSpec(), Qt::LocalTime);
    ASSERT_EQ(planned.entries.size(), 2);
    EXPECT_EQ(planned.entries[0].name, QStringLiteral("Onion")) << "ingredients sorted by name";
    // "2 Stück" has no separate unit and goes through the free-text parser, which maps the word to
    // piece rather than to a custom unit.
    EXPECT_EQ(planned.entries[0].unit, ShoppingUnit::piece);
    EXPECT_TRUE(planned.entries[1].bookedOnShoppingList);
    EXPECT_EQ(planned.toJson().value(u"cookingDateTime").toString(), QStringLiteral("2026-07-02T16:00:00.000Z"));
    // A missing cooking time gives the placeholder, but text that is not a date throws.
    EXPECT_THROW((void)RecipeData::fromJson(object(R"({"cookingDateTime":"tomorrow"})")), AppError);

    // A row of `recipeData` embeds its ingredients under the table's name.
    const RecipeData row = RecipeData::fromJson(
        object(R"({"id":"r3","recipeShoppingListEntriesData":[{"id":"i","name":"Egg","amount":"6","unit":"piece"}]})"));
    ASSERT_EQ(row.entries.size(), 1);
    EXPECT_EQ(row.entries[0].amount, 6.0);

    // Catalogue recipes keep their ingredients under a different key, and the booked flag is
    // cleared on reading even though the row sets it.
    const RecipeData catalogue = RecipeData::fromCatalogRow(object(R"({"id":"k1","userId":"owner","name":"Curry",
        "shared":true,"recipeCatalogShoppingListEntriesData":[{"id":"i","name":"Rice","unit":"g","amount":"200",
        "bookedOnShoppingList":true}]})"));
    EXPECT_FALSE(catalogue.entries[0].bookedOnShoppingList);
    EXPECT_TRUE(catalogue.userName.isEmpty());
    EXPECT_FALSE(catalogue.isPlanned());
    const QJsonObject catalogJson = catalogue.toCatalogJson();
    EXPECT_EQ(catalogJson.keys(), (QStringList{"description", "entries", "id", "name", "shared"}));
    // The ingredient was read without a recipe id, so the catalogue JSON fills in the id of its
    // recipe.
    EXPECT_EQ(catalogJson.value(u"entries").toArray().at(0).toObject().value(u"recipeId").toString(),
              QStringLiteral("k1"));

    const RecipeData fresh = RecipeData::createNew(QStringLiteral("Soup"), {}, {}, notPlanned(), QStringLiteral("u1"));
    EXPECT_EQ(fresh.id.size(), 36);
    EXPECT_TRUE(fresh.userName.isEmpty());
    EXPECT_FALSE(fresh.shared);
    EXPECT_EQ(RecipeData::empty().cookingDateTime, notPlanned());
}

} // namespace
} // namespace velmar
