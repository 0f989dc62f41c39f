// Who may read and change shopping lists, their entries, recipes and each user's catalogue on the shared
// stand-in: an outsider, a crew member who is not a skipper, the cook of a recipe and the skipper.
#include "cruise_fixture.h"

#include <gtest/gtest.h>

namespace velmar::shopping_rights_backend_test
{
namespace
{

using namespace cruise_fixture;

// Four accounts with falling rights meet one stored row in each of eight tables. Ana is the
// skipper, Bo cooks the recipe, added the entry and owns the catalogue, Cai is plain crew and Dan
// is not on the cruise. The rows are made anew for each test, so a test may change or delete them.
class ShoppingRightsBackend : public CruisesBackend
{
protected:
    void SetUp() override
    {
        CruisesBackend::SetUp();
        skipper = signUp("shopping-skipper", QStringLiteral("Ana"));
        cook = signUp("shopping-cook", QStringLiteral("Bo"));
        crew = signUp("shopping-crew", QStringLiteral("Cai"));
        outsider = signUp("shopping-outsider", QStringLiteral("Dan"));
        cruise = cruiseOf(skipper, QStringLiteral("Provisioning cruise"), {&cook, &crew});
        save(skipper, cruise);

        // The ids are made up front because child rows and the tests' requests refer to them.
        listId = newId();
        entryId = newId();
        recipeId = newId();
        ingredientId = newId();
        catalogListId = newId();
        catalogRecipeId = newId();
        catalogEntryId = newId();
        catalogIngredientId = newId();
        // The rows are inserted as superuser, so the starting state does not depend on the rights
        // that the tests check. Each parent goes in before the rows that name its id.
        superuserExec(
            QStringLiteral("INSERT INTO public.\"shoppingListData\" (id, \"cruisesId\", name) VALUES ($1, $2, 'Week')"),
            {listId, cruise.id});
        // The entry is recorded as added by the cook. That is why the cook may rename it later
        // while the other crew member may only tick it.
        superuserExec(QStringLiteral("INSERT INTO public.\"shoppingListEntriesData\" (id, \"shoppingListId\", name, "
                                     "amount, \"addedByUserId\") VALUES ($1, $2, 'Bread', '2.0', $3)"),
                      {entryId, listId, cook.id});
        superuserExec(QStringLiteral("INSERT INTO public.\"recipeData\" (id, \"cruisesId\", \"userId\", name, "
                                     "\"cookingDateTime\") VALUES ($1, $2, $3, 'Stew', '2026-07-01T18:00:00Z')"),
                      {recipeId, cruise.id, cook.id});
        superuserExec(QStringLiteral("INSERT INTO public.\"recipeShoppingListEntriesData\" (id, \"recipeId\", name) "
                                     "VALUES ($1, $2, 'Beans')"),
                      {ingredientId, recipeId});
        // The catalogue list is not marked as shared, so the outsider test can first see it hidden
        // and then share it.
        superuserExec(QStringLiteral("INSERT INTO public.\"shoppingListDataCatalog\" (id, \"userId\", name) "
                                     "VALUES ($1, $2, 'Private basics')"),
                      {catalogListId, cook.id});
        superuserExec(QStringLiteral("INSERT INTO public.\"shoppingListEntriesDataCatalog\" (id, \"shoppingListId\", "
                                     "name) VALUES ($1, $2, 'Salt')"),
                      {catalogEntryId, catalogListId});
        superuserExec(QStringLiteral("INSERT INTO public.\"recipeCatalogData\" (id, \"userId\", name) "
                                     "VALUES ($1, $2, 'Private stew')"),
                      {catalogRecipeId, cook.id});
        superuserExec(QStringLiteral("INSERT INTO public.\"recipeCatalogShoppingListEntriesData\" (id, \"recipeId\", "
                                     "name) VALUES ($1, $2, 'Pepper')"),
                      {catalogIngredientId, catalogRecipeId});
    }

    // Runs one table request as the account; true when the backend accepted it.
    template <typename Build>
    static bool accepted(const Account &account, Build build)
    {
        bool ok = false;
        // Only a PostgrestException counts as a refusal; another exception is not caught here. An
        // update whose filter matches no row the account may change can succeed without changing
        // anything, so true does not prove a change, and the tests read the row back.
        test::runTask([](SupabaseClient *client, Build build, bool *ok) -> QCoro::Task<> {
            try {
                co_await build(*client).execute();
                *ok = true;
            } catch (const PostgrestException &) {
                *ok = false;
            }
        }(account.client.get(), build, &ok));
        return ok;
    }

    static QJsonObject storedRow(const QString &table, const QString &id)
    {
        const QJsonArray rows = stored(table, QStringLiteral("id=eq.") + id);
        // A missing row comes back as an empty object, whose fields read as an empty string or
        // false. A check that a flag is false therefore needs another check that the row exists,
        // such as one on its name.
        return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    }

    QJsonObject recipePayload(const QString &cookId, const QString &time, const QString &name) const
    {
        // The ids are those of the stored recipe and its ingredient, so sending this as it stands
        // edits the fixture's recipe. A test that wants a new recipe has to replace the id and the
        // entries. The user name stays "Bo" whichever cook is passed.
        return {{QStringLiteral("id"), recipeId},
                {QStringLiteral("userId"), cookId},
                {QStringLiteral("userName"), QStringLiteral("Bo")},
                {QStringLiteral("name"), name},
                {QStringLiteral("description"), QStringLiteral("slow")},
                {QStringLiteral("cookingDateTime"), time},
                {QStringLiteral("entries"),
                 QJsonArray{QJsonObject{{QStringLiteral("id"), ingredientId},
                                        {QStringLiteral("name"), QStringLiteral("Beans")},
                                        {QStringLiteral("amount"), QStringLiteral("1.0")}}}}};
    }

    // The ids without the "catalog" prefix belong to the cruise, and those with it to the cook's
    // private catalogue.
    Account skipper, cook, crew, outsider;
    CruisesData cruise;
    QString listId, entryId, recipeId, ingredientId, catalogListId, catalogRecipeId, catalogEntryId,
        catalogIngredientId;
};

TEST_F(ShoppingRightsBackend, OutsiderReadsNothingOfTheCruiseNorAnUnsharedCatalogue)
{
    // Each row gives a table and a filter that matches exactly one fixture row. Child tables are
    // filtered by their parent's id, the others by the cruise or by their own id.
    const struct {
        const char *table;
        const char *column;
        QString value;
    } cases[] = {
        {"shoppingListData", "cruisesId", cruise.id},
        {"shoppingListEntriesData", "shoppingListId", listId},
        {"recipeData", "cruisesId", cruise.id},
        {"recipeShoppingListEntriesData", "recipeId", recipeId},
        {"shoppingListDataCatalog", "id", catalogListId},
        {"shoppingListEntriesDataCatalog", "shoppingListId", catalogListId},
        {"recipeCatalogData", "id", catalogRecipeId},
        {"recipeCatalogShoppingListEntriesData", "recipeId", catalogRecipeId},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        // Zero rows alone could also mean a wrong filter. The cook's read with the same filter
        // must find one row, which shows that the outsider's empty answer is due to the rights.
        EXPECT_EQ(readAs(outsider, QLatin1String(c.table), QLatin1String(c.column), c.value).size(), 0);
        // the same rows are there for their owner or crew
        EXPECT_EQ(readAs(cook, QLatin1String(c.table), QLatin1String(c.column), c.value).size(), 1);
    }

    // Only the list's own row is marked as shared, yet the outsider can then read its entry, so
    // the right to read an entry follows from its parent list.
    superuserExec(QStringLiteral("UPDATE public.\"shoppingListDataCatalog\" SET shared = true WHERE id = $1"),
                  {catalogListId});
    EXPECT_EQ(
        readAs(
            outsider, QStringLiteral("shoppingListEntriesDataCatalog"), QStringLiteral("shoppingListId"), catalogListId)
            .size(),
        1);
}

TEST_F(ShoppingRightsBackend, OutsiderChangesNoListEntryRecipeOrCatalogue)
{
    // The result is ignored on purpose: the update may end without an error while matching no row
    // the outsider may change. What counts is the stored entry, which is checked after the calls
    // below.
    accepted(outsider, [&](SupabaseClient &c) {
        return c.from(QStringLiteral("shoppingListEntriesData"))
            .update({{QStringLiteral("name"), QStringLiteral("Cake")}, {QStringLiteral("purchased"), true}})
            .eq(QStringLiteral("id"), entryId);
    });
    // The upsert names the id of an existing row, so it would turn into an update of the cook's
    // list. It keeps the cook as owner but tries a new name and the shared flag, and both are
    // checked below.
    accepted(outsider, [&](SupabaseClient &c) {
        return c.from(QStringLiteral("shoppingListDataCatalog"))
            .upsert(QJsonObject{{QStringLiteral("id"), catalogListId},
                                {QStringLiteral("userId"), cook.id},
                                {QStringLiteral("name"), QStringLiteral("Taken")},
                                {QStringLiteral("shared"), true}},
                    QStringLiteral("id"));
    });

    // These functions report a refusal themselves, so here the code is checked and not only the
    // stored rows. The first calls aim at the cruise's or the cook's own records. The last two
    // create a new parent for the outsider and name an existing child id of the cook's, which
    // would pull that child over if only the parent were checked.
    const struct {
        const char *function;
        QJsonObject args;
    } calls[] = {
        {"delete_shopping_list", {{QStringLiteral("p_list_id"), listId}}},
        {"delete_recipe", {{QStringLiteral("p_recipe_id"), recipeId}}},
        {"sync_recipe_for_cruise",
         {{QStringLiteral("p_cruise_id"), cruise.id},
          {QStringLiteral("p_recipe"), recipePayload(outsider.id, QString(), QStringLiteral("Mine"))}}},
        {"sync_shopping_list_catalog",
         {{QStringLiteral("p_list"),
           QJsonObject{{QStringLiteral("id"), catalogListId}, {QStringLiteral("name"), QStringLiteral("Taken")}}}}},
        {"sync_recipe_catalog_data",
         {{QStringLiteral("p_allow_empty"), true},
          {QStringLiteral("p_user_id"), outsider.id},
          {QStringLiteral("p_recipe"),
           QJsonObject{{QStringLiteral("id"), catalogRecipeId}, {QStringLiteral("name"), QStringLiteral("Taken")}}}}},
        // Lists and recipes of the outsider's own that name the cook's entries.
        {"sync_shopping_list_catalog",
         {{QStringLiteral("p_list"),
           QJsonObject{{QStringLiteral("id"), newId()},
                       {QStringLiteral("name"), QStringLiteral("Mine")},
                       {QStringLiteral("entries"),
                        QJsonArray{QJsonObject{{QStringLiteral("id"), catalogEntryId},
                                               {QStringLiteral("name"), QStringLiteral("Taken")}}}}}}}},
        {"sync_recipe_catalog_data",
         {{QStringLiteral("p_allow_empty"), true},
          {QStringLiteral("p_user_id"), outsider.id},
          {QStringLiteral("p_recipe"),
           QJsonObject{{QStringLiteral("id"), newId()},
                       {QStringLiteral("name"), QStringLiteral("Mine")},
                       {QStringLiteral("entries"),
                        QJsonArray{QJsonObject{{QStringLiteral("id"), catalogIngredientId},
                                               {QStringLiteral("name"), QStringLiteral("Taken")}}}}}}}},
    };

    for (const auto &call : calls) {
        SCOPED_TRACE(call.function);
        // 42501 is PostgreSQL's code for insufficient privilege. Comparing it exactly keeps a call
        // that fails for another reason, such as a malformed argument, from passing as a refusal.
        EXPECT_EQ(rpc(outsider, QLatin1String(call.function), call.args).code, QStringLiteral("42501"));
    }
    // The rows are read after all the attempts, so one set of checks covers the direct requests
    // and the function calls together. The name is compared first, which also proves that the row
    // exists before its purchased flag is expected to be false.
    const QJsonObject entry = storedRow(QStringLiteral("shoppingListEntriesData"), entryId);
    EXPECT_EQ(entry[QStringLiteral("name")].toString(), QStringLiteral("Bread"));
    EXPECT_FALSE(entry[QStringLiteral("purchased")].toBool());
    EXPECT_FALSE(storedRow(QStringLiteral("shoppingListData"), listId).isEmpty());
    EXPECT_EQ(storedRow(QStringLiteral("recipeData"), recipeId)[QStringLiteral("name")].toString(),
              QStringLiteral("Stew"));
    const QJsonObject catalog = storedRow(QStringLiteral("shoppingListDataCatalog"), catalogListId);
    EXPECT_EQ(catalog[QStringLiteral("name")].toString(), QStringLiteral("Private basics"));
    EXPECT_FALSE(catalog[QStringLiteral("shared")].toBool());
    EXPECT_EQ(storedRow(QStringLiteral("recipeCatalogData"), catalogRecipeId)[QStringLiteral("userId")].toString(),
              cook.id);
    // Both the parent id and the name are checked, because a save that took over the entry would
    // have moved it under the outsider's new list and renamed it to "Taken".
    const QJsonObject catalogEntry = storedRow(QStringLiteral("shoppingListEntriesDataCatalog"), catalogEntryId);
    EXPECT_EQ(catalogEntry[QStringLiteral("shoppingListId")].toString(), catalogListId);
    EXPECT_EQ(catalogEntry[QStringLiteral("name")].toString(), QStringLiteral("Salt"));
    const QJsonObject ingredient =
        storedRow(QStringLiteral("recipeCatalogShoppingListEntriesData"), catalogIngredientId);
    EXPECT_EQ(ingredient[QStringLiteral("recipeId")].toString(), catalogRecipeId);
    EXPECT_EQ(ingredient[QStringLiteral("name")].toString(), QStringLiteral("Pepper"));
}

TEST_F(ShoppingRightsBackend, CatalogueRecipeIsSavedOnlyUnderTheCallersOwnId)
{
    const QString id = newId();
    // The same recipe and id are sent twice, so the two calls differ only in the user id they
    // claim.
    const QJsonObject recipe{{QStringLiteral("id"), id},
                             {QStringLiteral("name"), QStringLiteral("Pasta")},
                             {QStringLiteral("entries"), QJsonArray{}}};
    // Cai is signed in but names Bo as the owner. The user id in the arguments is not taken on
    // trust, so the call is refused.
    EXPECT_EQ(rpc(crew,
                  QStringLiteral("sync_recipe_catalog_data"),
                  {{QStringLiteral("p_allow_empty"), true},
                   {QStringLiteral("p_user_id"), cook.id},
                   {QStringLiteral("p_recipe"), recipe}})
                  .code,
              QStringLiteral("42501"));
    // Nothing may be left behind by the refused call; otherwise the next one would meet an
    // existing row instead of creating it.
    EXPECT_TRUE(storedRow(QStringLiteral("recipeCatalogData"), id).isEmpty());
    EXPECT_TRUE(rpc(crew,
                    QStringLiteral("sync_recipe_catalog_data"),
                    {{QStringLiteral("p_allow_empty"), true},
                     {QStringLiteral("p_user_id"), crew.id},
                     {QStringLiteral("p_recipe"), recipe}})
                    .code.isEmpty());
    EXPECT_EQ(storedRow(QStringLiteral("recipeCatalogData"), id)[QStringLiteral("userId")].toString(), crew.id);
}

TEST_F(ShoppingRightsBackend, OnlyTheCookOrASkipperSavesARecipeAndTheCookKeepsCookAndTime)
{
    // The time is read back instead of repeating the inserted text, because the later comparison
    // is between strings and the backend may write the same moment in another form.
    const QString storedTime =
        storedRow(QStringLiteral("recipeData"), recipeId)[QStringLiteral("cookingDateTime")].toString();
    // Cai sends the stored cook and time unchanged and alters only the name, so the refusal comes
    // from who is calling and not from a changed cook or time.
    EXPECT_EQ(rpc(crew,
                  QStringLiteral("sync_recipe_for_cruise"),
                  {{QStringLiteral("p_cruise_id"), cruise.id},
                   {QStringLiteral("p_recipe"), recipePayload(cook.id, storedTime, QStringLiteral("Soup"))}})
                  .code,
              QStringLiteral("42501"));
    EXPECT_EQ(storedRow(QStringLiteral("recipeData"), recipeId)[QStringLiteral("name")].toString(),
              QStringLiteral("Stew"));

    // The cook's save succeeds but is applied in part. The payload names Cai as cook and 3 July as
    // the time; the name becomes "Soup", while the cook and the stored time stay as they were,
    // without an error.
    EXPECT_TRUE(rpc(cook,
                    QStringLiteral("sync_recipe_for_cruise"),
                    {{QStringLiteral("p_cruise_id"), cruise.id},
                     {QStringLiteral("p_recipe"),
                      recipePayload(crew.id, QStringLiteral("2026-07-03T12:00:00Z"), QStringLiteral("Soup"))}})
                    .code.isEmpty());
    const QJsonObject row = storedRow(QStringLiteral("recipeData"), recipeId);
    EXPECT_EQ(row[QStringLiteral("name")].toString(), QStringLiteral("Soup"));
    EXPECT_EQ(row[QStringLiteral("userId")].toString(), cook.id);
    EXPECT_EQ(row[QStringLiteral("cookingDateTime")].toString(), storedTime);

    // The skipper sends the very same payload as the cook did, and this time the recipe passes to
    // Cai. The difference lies only in the caller's rights.
    EXPECT_TRUE(rpc(skipper,
                    QStringLiteral("sync_recipe_for_cruise"),
                    {{QStringLiteral("p_cruise_id"), cruise.id},
                     {QStringLiteral("p_recipe"),
                      recipePayload(crew.id, QStringLiteral("2026-07-03T12:00:00Z"), QStringLiteral("Soup"))}})
                    .code.isEmpty());
    EXPECT_EQ(storedRow(QStringLiteral("recipeData"), recipeId)[QStringLiteral("userId")].toString(), crew.id);
}

TEST_F(ShoppingRightsBackend, CrewAddsOnlyRecipesTheyCookAndOnlyASkipperDeletesOne)
{
    // Saves a new recipe as one account with another, or the same, as its cook. It returns the
    // reply code and the new id, so the caller can look for the row whether or not the save was
    // accepted.
    const auto addAs = [&](const Account &caller, const Account &cookOf) {
        QJsonObject recipe = recipePayload(cookOf.id, QStringLiteral("2026-07-05T12:00:00Z"), QStringLiteral("Curry"));
        // A fresh recipe id and a fresh ingredient id make this a creation. With the fixture's ids
        // it would be an edit of the stored recipe, which follows other rules.
        recipe[QStringLiteral("id")] = newId();
        recipe[QStringLiteral("entries")] =
            QJsonArray{QJsonObject{{QStringLiteral("id"), newId()}, {QStringLiteral("name"), QStringLiteral("Rice")}}};
        const Reply reply = rpc(caller,
                                QStringLiteral("sync_recipe_for_cruise"),
                                {{QStringLiteral("p_cruise_id"), cruise.id}, {QStringLiteral("p_recipe"), recipe}});
        return std::pair{reply.code, recipe[QStringLiteral("id")].toString()};
    };
    // Cai belongs to the cruise, but the recipe names Bo as its cook, so it is refused and no row
    // is written.
    const auto [foreignCode, foreignId] = addAs(crew, cook);
    EXPECT_EQ(foreignCode, QStringLiteral("42501"));
    EXPECT_TRUE(storedRow(QStringLiteral("recipeData"), foreignId).isEmpty());

    const auto [ownCode, ownId] = addAs(crew, crew);
    EXPECT_TRUE(ownCode.isEmpty()) << ownCode.toStdString();
    const QJsonObject own = storedRow(QStringLiteral("recipeData"), ownId);
    EXPECT_EQ(own[QStringLiteral("userId")].toString(), crew.id);
    // A cook's changed time is dropped when an existing recipe is edited. This makes sure that the
    // same rule does not empty the time of a recipe being created.
    EXPECT_FALSE(own[QStringLiteral("cookingDateTime")].toString().isEmpty()) << "the new recipe keeps its time";
    EXPECT_EQ(stored(QStringLiteral("recipeShoppingListEntriesData"), QStringLiteral("recipeId=eq.") + ownId).size(),
              1);

    // The cook is among those refused: cooking a recipe gives the right to edit it, not to delete
    // it. The recipe is the same one throughout, so it has to survive all three attempts before
    // the skipper deletes it.
    for (const Account *caller : {&crew, &cook, &outsider}) {
        EXPECT_EQ(rpc(*caller, QStringLiteral("delete_recipe"), {{QStringLiteral("p_recipe_id"), recipeId}}).code,
                  QStringLiteral("42501"))
            << caller->name.toStdString();
    }
    EXPECT_FALSE(storedRow(QStringLiteral("recipeData"), recipeId).isEmpty());
    EXPECT_TRUE(
        rpc(skipper, QStringLiteral("delete_recipe"), {{QStringLiteral("p_recipe_id"), recipeId}}).code.isEmpty());
    EXPECT_TRUE(storedRow(QStringLiteral("recipeData"), recipeId).isEmpty());
    EXPECT_TRUE(storedRow(QStringLiteral("recipeShoppingListEntriesData"), ingredientId).isEmpty())
        << "the ingredients go with their recipe";
}

TEST_F(ShoppingRightsBackend, CrewTicksAnyEntryButRenamesOnlyTheirOwnAndDeletesNoList)
{
    EXPECT_EQ(rpc(crew, QStringLiteral("delete_shopping_list"), {{QStringLiteral("p_list_id"), listId}}).code,
              QStringLiteral("42501"));
    EXPECT_FALSE(storedRow(QStringLiteral("shoppingListData"), listId).isEmpty());

    // Here a refusal with an error is expected. Cai may change this row, as the tick below shows,
    // so the rename cannot simply match nothing; it is the changed column that is refused.
    EXPECT_FALSE(accepted(crew, [&](SupabaseClient &c) {
        return c.from(QStringLiteral("shoppingListEntriesData"))
            .update({{QStringLiteral("name"), QStringLiteral("Cake")}})
            .eq(QStringLiteral("id"), entryId);
    }));
    // Ticking is open to the crew even on an entry that somebody else added, as long as only the
    // purchased flag is sent.
    EXPECT_TRUE(accepted(crew, [&](SupabaseClient &c) {
        return c.from(QStringLiteral("shoppingListEntriesData"))
            .update({{QStringLiteral("purchased"), true}})
            .eq(QStringLiteral("id"), entryId);
    }));
    // The two checks belong together: the refused rename left "Bread" in place, and the accepted
    // tick was really stored.
    const QJsonObject entry = storedRow(QStringLiteral("shoppingListEntriesData"), entryId);
    EXPECT_EQ(entry[QStringLiteral("name")].toString(), QStringLiteral("Bread"));
    EXPECT_TRUE(entry[QStringLiteral("purchased")].toBool());

    // The same kind of rename that Cai was refused works for Bo, who is stored as the one who
    // added the entry.
    EXPECT_TRUE(accepted(cook, [&](SupabaseClient &c) {
        return c.from(QStringLiteral("shoppingListEntriesData"))
            .update({{QStringLiteral("name"), QStringLiteral("Rolls")}})
            .eq(QStringLiteral("id"), entryId);
    }));
    EXPECT_EQ(storedRow(QStringLiteral("shoppingListEntriesData"), entryId)[QStringLiteral("name")].toString(),
              QStringLiteral("Rolls"));

    EXPECT_TRUE(
        rpc(skipper, QStringLiteral("delete_shopping_list"), {{QStringLiteral("p_list_id"), listId}}).code.isEmpty());
    // The entry was never deleted by itself, so its absence shows that deleting a list takes its
    // entries along.
    EXPECT_TRUE(stored(QStringLiteral("shoppingListEntriesData"), QStringLiteral("id=eq.") + entryId).isEmpty());
}

TEST_F(ShoppingRightsBackend, NothingIsMovedOutOfARecipeOrCruiseByWhoMayChangeOnlyTheTarget)
{
    // Cai skips a cruise of his own, on which Ana sails as plain crew.
    const CruisesData other = cruiseOf(crew, QStringLiteral("Cai's cruise"), {&skipper});
    // The cruise is saved as Cai because he is its skipper. Each case below needs a caller with
    // rights on the target but not on the source.
    save(crew, other);
    const QString otherList = newId();
    superuserExec(
        QStringLiteral("INSERT INTO public.\"shoppingListData\" (id, \"cruisesId\", name) VALUES ($1, $2, 'Mine')"),
        {otherList, other.id});
    // This recipe is stored without ingredients and with Cai as its cook, so he may change it. The
    // object is kept and sent again at the end with only its entries replaced.
    QJsonObject own = recipePayload(crew.id, QStringLiteral("2026-07-05T12:00:00Z"), QStringLiteral("Curry"));
    own[QStringLiteral("id")] = newId();
    own[QStringLiteral("entries")] = QJsonArray{};
    ASSERT_TRUE(rpc(crew,
                    QStringLiteral("sync_recipe_for_cruise"),
                    {{QStringLiteral("p_cruise_id"), cruise.id}, {QStringLiteral("p_recipe"), own}})
                    .code.isEmpty());
    const QString ownRecipe = own[QStringLiteral("id")].toString();

    // Each case tries to change one row's parent id and names the value that must still be stored
    // afterwards. For example, Cai sets the shoppingListId of Bo's entry to his own cruise's list,
    // and the entry must stay on the first list. Checking only the new parent would let all three
    // through.
    const struct {
        const char *what;
        const Account *caller;
        const char *table;
        QString id;
        QJsonObject change;
        const char *column;
        QString stored;
    } cases[] = {
        {"the cook's ingredient into the crew member's own recipe",
         &crew,
         "recipeShoppingListEntriesData",
         ingredientId,
         {{QStringLiteral("recipeId"), ownRecipe}},
         "recipeId",
         recipeId},
        {"another's entry onto a list of the cruise the crew member skips",
         &crew,
         "shoppingListEntriesData",
         entryId,
         {{QStringLiteral("shoppingListId"), otherList}},
         "shoppingListId",
         listId},
        {"a recipe into a cruise where the skipper is plain crew",
         &skipper,
         "recipeData",
         recipeId,
         {{QStringLiteral("cruisesId"), other.id}},
         "cruisesId",
         cruise.id},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString table = QString::fromLatin1(c.table);
        // The update has to fail with an error, not just change nothing, and the parent column is
        // then read back to confirm that the row stayed.
        EXPECT_FALSE(accepted(*c.caller, [&](SupabaseClient &client) {
            return client.from(table).update(c.change).eq(QStringLiteral("id"), c.id);
        }));
        EXPECT_EQ(storedRow(table, c.id)[QString::fromLatin1(c.column)].toString(), c.stored);
    }

    // The same through the recipe save: the cook's ingredient named among the crew member's own.
    own[QStringLiteral("entries")] =
        QJsonArray{QJsonObject{{QStringLiteral("id"), ingredientId}, {QStringLiteral("name"), QStringLiteral("Mine")}}};
    EXPECT_EQ(rpc(crew,
                  QStringLiteral("sync_recipe_for_cruise"),
                  {{QStringLiteral("p_cruise_id"), cruise.id}, {QStringLiteral("p_recipe"), own}})
                  .code,
              QStringLiteral("42501"));
    // The name is checked as well as the parent, because a save could leave the ingredient where
    // it is and still rename it to "Mine".
    const QJsonObject ingredient = storedRow(QStringLiteral("recipeShoppingListEntriesData"), ingredientId);
    EXPECT_EQ(ingredient[QStringLiteral("recipeId")].toString(), recipeId);
    EXPECT_EQ(ingredient[QStringLiteral("name")].toString(), QStringLiteral("Beans"));
}

TEST_F(ShoppingRightsBackend, WholeCruiseSaveKeepsAStoredTick)
{
    // The tick is stored behind the skipper's back, as if a crew member had ticked the entry after
    // the skipper loaded the cruise.
    superuserExec(QStringLiteral("UPDATE public.\"shoppingListEntriesData\" SET purchased = true WHERE id = $1"),
                  {entryId});
    QJsonObject args = syncArgs(cruise);
    // The list argument is replaced by one that repeats the stored list and entry but says
    // purchased is false, as an outdated copy would.
    args[QStringLiteral("p_shopping_lists")] =
        QJsonArray{QJsonObject{{QStringLiteral("id"), listId},
                               {QStringLiteral("name"), QStringLiteral("Week")},
                               {QStringLiteral("entries"),
                                QJsonArray{QJsonObject{{QStringLiteral("id"), entryId},
                                                       {QStringLiteral("name"), QStringLiteral("Bread")},
                                                       {QStringLiteral("amount"), QStringLiteral("2.0")},
                                                       {QStringLiteral("purchased"), false}}}}}};
    // The skipper has every right to this save and it must succeed. A tick that was kept because
    // the whole save was refused would prove nothing, so the reply is asserted first.
    const Reply reply = rpc(skipper, QStringLiteral("sync_cruises_data"), args);
    ASSERT_TRUE(reply.code.isEmpty()) << reply.code.toStdString();
    // The stored true wins over the false that was sent, so saving a whole cruise does not untick
    // an entry.
    EXPECT_TRUE(storedRow(QStringLiteral("shoppingListEntriesData"), entryId)[QStringLiteral("purchased")].toBool());
}

} // namespace
} // namespace velmar::shopping_rights_backend_test
