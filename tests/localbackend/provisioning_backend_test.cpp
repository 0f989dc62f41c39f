// The provisioning data access against the shared stand-in, as the screens call it: catalogue lists and
// recipes under their owner's rights and shared with everybody else, and the lists and recipes of a cruise
// written by its skipper, its crew and a recipe's cook.
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "provisioning/shopping_list_data.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmar::provisioning_backend_test
{
namespace
{

using namespace cruise_fixture;

// The result of a data-access task, run to its end.
template <typename T>
T awaited(QCoro::Task<T> task)
{
    // The optional lets T do without a default constructor: the coroutine builds the value in
    // place through the pointer. Task and pointer are passed as parameters, which live in the
    // coroutine's own frame, so nothing hangs on the lifetime of the temporary lambda.
    std::optional<T> out;
    test::runTask([](QCoro::Task<T> task, std::optional<T> *out) -> QCoro::Task<> {
        out->emplace(co_await std::move(task));
    }(std::move(task), &out));
    // Valid only once emplace has run, so this relies on runTask returning after the task has
    // ended.
    return std::move(*out);
}

// True when a write that raises its failure went through.
bool succeeded(QCoro::Task<> task)
{
    // Starts as false and turns true only after the awaited write has returned. Any exception
    // counts as a refusal, whatever its cause, so a test that expects false should keep everything
    // but the tested right in order.
    bool ok = false;
    test::runTask([](QCoro::Task<> task, bool *ok) -> QCoro::Task<> {
        try {
            co_await std::move(task);
            *ok = true;
        } catch (...) {
            *ok = false;
        }
    }(std::move(task), &ok));
    return ok;
}

// The three overloads keep the order of the loaded rows, so comparing their result with a list
// checks the sorting as well as the content.
QStringList namesOf(const QList<ShoppingListData> &lists)
{
    QStringList names;
    for (const ShoppingListData &list : lists) {
        names.append(list.name);
    }
    return names;
}

QStringList namesOf(const QList<RecipeData> &recipes)
{
    QStringList names;
    for (const RecipeData &recipe : recipes) {
        names.append(recipe.name);
    }
    return names;
}

QStringList namesOf(const QList<ShoppingListEntriesData> &entries)
{
    QStringList names;
    for (const ShoppingListEntriesData &entry : entries) {
        names.append(entry.name);
    }
    return names;
}

// Amount, unit and category are the same for every entry, so the tests tell entries apart by name
// and id. An entry passed inside a list or recipe leaves both ids empty; one that is saved by
// itself needs its listId.
ShoppingListEntriesData entryOf(const QString &name, const QString &listId = {}, const QString &recipeId = {})
{
    return ShoppingListEntriesData::createNew(name, 2, ShoppingUnit::kg, ShoppingCategory::other, listId, recipeId);
}

// Gives each test a cruise with Ana as skipper and Bo as crew. Dan is signed up too but left out
// of the cruise, so he stands for a user without any right to it.
class ProvisioningBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        ana = signUp("provisioning-skipper", QStringLiteral("Ana"));
        bo = signUp("provisioning-crew", QStringLiteral("Bo"));
        outsider = signUp("provisioning-outsider", QStringLiteral("Dan"));
        cruise = cruiseOf(ana, QStringLiteral("Provisioning cruise"), {&bo});
        // Saved as Ana, the skipper, before a test adds lists or recipes that refer to the
        // cruise's id.
        save(ana, cruise);
    }

    // One instance serves all accounts: a call runs with the rights of whoever was last given to
    // actAs, so the order of the actAs lines decides what each expectation means.
    static DatabaseBackendSupabase &backend() { return DatabaseBackendSupabase::instance(); }

    Account ana, bo, outsider;
    CruisesData cruise;
};

TEST_F(ProvisioningBackend, CatalogueListsAreTheOwnersAndSharedOnesAreReadByAll)
{
    actAs(ana);
    const QString sharedId = newId();
    // The name holds the wildcards of a LIKE pattern (% and _) together with commas and
    // parentheses, which have a meaning of their own in a PostgREST filter. The search further
    // down has to take them all literally.
    ShoppingListData basics =
        ShoppingListData::create(sharedId,
                                 QStringLiteral("Basics 50%_(a,b)"),
                                 {entryOf(QStringLiteral("Salt")), entryOf(QStringLiteral("Rice"))});
    basics.shared = true;
    ASSERT_TRUE(awaited(backend().shoppingListCatalogSaveAndChange(DataAccessCall{}, basics)));
    // Would match if the search text were read as a pattern.
    const ShoppingListData lookalike =
        ShoppingListData::create(newId(), QStringLiteral("Basics 50xx(a,b)"), {}, {}, true);
    ASSERT_TRUE(awaited(backend().shoppingListCatalogSaveAndChange(DataAccessCall{}, lookalike)));
    // Not shared, and first by name, so it would show up in Bo's header list if the owner's rights
    // did not hold it back.
    const ShoppingListData hidden = ShoppingListData::create(newId(), QStringLiteral("Aaa private"), {});
    ASSERT_TRUE(awaited(backend().shoppingListCatalogSaveAndChange(DataAccessCall{}, hidden)));

    actAs(bo);
    // Last by name among the lists Bo may see, so finding it in first place proves that own lists
    // come before the others regardless of the alphabet.
    const ShoppingListData own = ShoppingListData::create(newId(), QStringLiteral("Zwieback"), {entryOf("Tea")});
    ASSERT_TRUE(awaited(backend().shoppingListCatalogSaveAndChange(DataAccessCall{}, own)));
    EXPECT_EQ(namesOf(awaited(backend().shoppingListCatalogDataLoadHeader(DataAccessCall{}, false))),
              (QStringList{"Zwieback", "Basics 50%_(a,b)", "Basics 50xx(a,b)"}))
        << "own lists first, then the others' shared ones; never an unshared one of another user";
    // Read as a pattern, 50%_(a,b) would also fit "50xx(a,b)": % takes the first x and _ the
    // second. Only the literal match may come back.
    EXPECT_EQ(namesOf(awaited(backend().shoppingListCatalogDataLoadWithString(DataAccessCall{}, "50%_(a,b)"))),
              QStringList{"Basics 50%_(a,b)"});
    // With true the header load is limited to the caller's own lists, so Ana's two shared ones
    // drop out.
    EXPECT_EQ(namesOf(awaited(backend().shoppingListCatalogDataLoadHeader(DataAccessCall{}, true))),
              QStringList{"Zwieback"});

    const std::optional<ShoppingListData> read =
        awaited(backend().shoppingListCatalogDataLoadWithId(DataAccessCall{}, sharedId));
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->shared);
    EXPECT_EQ(read->userId, ana.id);
    EXPECT_EQ(namesOf(read->entries).size(), 2);

    // The names are those of entries, not of lists: Bo's "Tea" is there, "Zwieback" is not, nor
    // are Salt and Rice from Ana's shared list. "leer" is part of the result without having been
    // saved by anyone here.
    const QStringList names = awaited(backend().loadAllNames(DataAccessCall{}));
    EXPECT_EQ(names, (QStringList{"leer", "Tea"})) << "only the own catalogue's names";

    // Another user's list: a save under its id is refused, a rename or delete matches nothing.
    ShoppingListData claimed = *read;
    // The copy keeps Ana's list id and user id. Clearing the entries makes the later count of two
    // meaningful: a save that removed entries before being refused would leave fewer.
    claimed.name = QStringLiteral("Mine now");
    claimed.entries.clear();
    EXPECT_FALSE(awaited(backend().shoppingListCatalogSaveAndChange(DataAccessCall{}, claimed)));
    // For rename and delete, true means only that the request went through, not that a row
    // changed. That is why the list is read back afterwards.
    EXPECT_TRUE(awaited(backend().shoppingListCatalogRename(sharedId, DataAccessCall{}, QStringLiteral("Mine"))));
    EXPECT_TRUE(awaited(backend().shoppingListCatalogDataDelete(DataAccessCall{}, sharedId)));
    const std::optional<ShoppingListData> kept =
        awaited(backend().shoppingListCatalogDataLoadWithId(DataAccessCall{}, sharedId));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->name, QStringLiteral("Basics 50%_(a,b)"));
    EXPECT_EQ(kept->entries.size(), 2);

    // The owner saves again with fewer entries, unshares, renames and deletes.
    actAs(ana);
    // Drops "Rice" and keeps "Salt". The save has to remove the stored entry that the list no
    // longer holds, hence the single row counted below.
    basics.entries.removeLast();
    basics.shared = false;
    ASSERT_TRUE(awaited(backend().shoppingListCatalogSaveAndChange(DataAccessCall{}, basics)));
    EXPECT_EQ(stored(QStringLiteral("shoppingListEntriesDataCatalog"), QStringLiteral("shoppingListId=eq.") + sharedId)
                  .size(),
              1);
    ASSERT_TRUE(awaited(backend().shoppingListCatalogRename(sharedId, DataAccessCall{}, QStringLiteral("Staples"))));
    actAs(bo);
    EXPECT_FALSE(namesOf(awaited(backend().shoppingListCatalogDataLoad(DataAccessCall{}))).contains("Staples"));
    actAs(ana);
    ASSERT_TRUE(awaited(backend().shoppingListCatalogDataDelete(DataAccessCall{}, sharedId)));
    // Only the list's id was given to the delete, yet its entries have to be gone from their own
    // table too.
    EXPECT_TRUE(
        stored(QStringLiteral("shoppingListEntriesDataCatalog"), QStringLiteral("shoppingListId=eq.") + sharedId)
            .isEmpty());
}

TEST_F(ProvisioningBackend, CatalogueRecipesAreTheOwnersAndSharedOnesAreReadByAll)
{
    actAs(bo);
    RecipeData curry = RecipeData::create(newId(),
                                          bo.id,
                                          {},
                                          QStringLiteral("Curry"),
                                          QStringLiteral("hot"),
                                          false,
                                          {entryOf(QStringLiteral("Rice")), entryOf(QStringLiteral("Chili"))},
                                          RecipeData::notPlannedDateTime());
    ASSERT_TRUE(awaited(backend().recipeCatalogDataSaveAndChange(DataAccessCall{}, curry)));

    actAs(ana);
    // Still unshared: Ana neither sees the recipe nor can save under its id, so the refusal does
    // not depend on her having read it first.
    EXPECT_TRUE(namesOf(awaited(backend().recipeCatalogDataLoadHeader(DataAccessCall{}, false))).isEmpty());
    EXPECT_FALSE(awaited(backend().recipeCatalogDataSaveAndChange(DataAccessCall{}, curry)))
        << "another user's recipe is not saved over";

    actAs(bo);
    // Sharing is an ordinary save under the same id, done by the owner.
    curry.shared = true;
    ASSERT_TRUE(awaited(backend().recipeCatalogDataSaveAndChange(DataAccessCall{}, curry)));

    actAs(ana);
    // "urr" comes from the middle of "Curry", so the search has to match anywhere in the name and
    // not just at its start.
    const QList<RecipeData> found = awaited(backend().recipeCatalogDataLoad(DataAccessCall{}, QStringLiteral("urr")));
    ASSERT_EQ(namesOf(found), QStringList{"Curry"});
    EXPECT_EQ(found.first().entries.size(), 2);
    const std::optional<RecipeData> read = awaited(backend().recipeCatalogDataLoadWithId(DataAccessCall{}, curry.id));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->description, QStringLiteral("hot"));
    EXPECT_EQ(read->entries.size(), 2);
    // Returns true although nothing was deleted, as with the lists; the row count on the next
    // statement is the real check.
    EXPECT_TRUE(awaited(backend().recipeCatalogDataDelete(DataAccessCall{}, curry.id)));
    EXPECT_EQ(stored(QStringLiteral("recipeCatalogData"), QStringLiteral("id=eq.") + curry.id).size(), 1)
        << "another user's delete matches nothing";

    actAs(bo);
    EXPECT_TRUE(awaited(backend().recipeCatalogDataDelete(DataAccessCall{}, curry.id)));
    EXPECT_TRUE(stored(QStringLiteral("recipeCatalogData"), QStringLiteral("id=eq.") + curry.id).isEmpty());
    EXPECT_TRUE(
        stored(QStringLiteral("recipeCatalogShoppingListEntriesData"), QStringLiteral("recipeId=eq.") + curry.id)
            .isEmpty());
}

TEST_F(ProvisioningBackend, CruiseListsAndRecipesFollowTheCrewsRights)
{
    actAs(ana);
    const QString listId = newId();
    // The list goes in first and empty, because the entries saved one by one afterwards refer to
    // its id.
    ASSERT_TRUE(succeeded(backend().shoppingListDataSaveAndChange(
        cruise.id, {ShoppingListData::create(listId, QStringLiteral("Week"), {})})));
    const ShoppingListEntriesData bread = entryOf(QStringLiteral("Bread"), listId);
    ASSERT_TRUE(succeeded(backend().shoppingItemDataSaveAndChange(bread)));

    actAs(bo);
    ShoppingListEntriesData milk = entryOf(QStringLiteral("Milk"), listId);
    ASSERT_TRUE(succeeded(backend().shoppingItemDataSaveAndChange(milk)));
    // Ticking goes through a call of its own, which a crew member may use on Ana's entry. The full
    // save of the same entry is refused just below.
    ASSERT_TRUE(succeeded(backend().shoppingItemPurchasedUpdate(bread.id, true)));
    ShoppingListEntriesData renamed = bread;
    renamed.name = QStringLiteral("Rolls");
    EXPECT_FALSE(succeeded(backend().shoppingItemDataSaveAndChange(renamed)));
    milk.name = QStringLiteral("Oat milk");
    EXPECT_TRUE(succeeded(backend().shoppingItemDataSaveAndChange(milk)));
    // Unlike the catalogue's delete, this one answers false when the caller lacks the right.
    EXPECT_FALSE(awaited(backend().shoppingListDelete(DataAccessCall{}, listId)));

    const std::optional<QList<ShoppingListEntriesData>> entries =
        awaited(backend().shoppingItemListDataLoad(DataAccessCall{}, listId));
    ASSERT_TRUE(entries.has_value());
    // "Bread" also shows that the refused rename to "Rolls" left the row alone. It was saved first
    // but is expected last, after the entry that is not ticked.
    EXPECT_EQ(namesOf(*entries), (QStringList{"Oat milk", "Bread"}));
    for (const ShoppingListEntriesData &entry : *entries) {
        EXPECT_EQ(entry.purchased, entry.id == bread.id) << entry.name.toStdString();
    }

    // A recipe Bo cooks: he saves it, a crew member's recipe editor reads it back with the cruise.
    RecipeData stew = RecipeData::createNew(QStringLiteral("Stew"),
                                            QStringLiteral("slow"),
                                            {entryOf(QStringLiteral("Beans"))},
                                            RecipeData::notPlannedDateTime(),
                                            bo.id);
    ASSERT_TRUE(succeeded(backend().recipeForCruiseSaveAndChange(cruise.id, stew)));
    const QList<RecipeData> recipes = awaited(backend().recipeDataLoad(DataAccessCall{}, cruise.id));
    ASSERT_EQ(namesOf(recipes), QStringList{"Stew"});
    EXPECT_EQ(namesOf(recipes.first().entries), QStringList{"Beans"});
    // Being the cook lets Bo save the recipe but not delete it; the skipper does that at the end.
    EXPECT_FALSE(awaited(backend().recipeDataDelete(DataAccessCall{}, stew.id)));

    actAs(outsider);
    // Reading without rights gives an empty list and no failure, whereas the save raises one.
    EXPECT_TRUE(awaited(backend().recipeDataLoad(DataAccessCall{}, cruise.id)).isEmpty());
    EXPECT_FALSE(succeeded(backend().recipeForCruiseSaveAndChange(cruise.id, stew)));

    actAs(ana);
    EXPECT_TRUE(awaited(backend().recipeDataDelete(DataAccessCall{}, stew.id)));
    EXPECT_TRUE(awaited(backend().shoppingListDelete(DataAccessCall{}, listId)));
    EXPECT_TRUE(
        stored(QStringLiteral("shoppingListEntriesData"), QStringLiteral("shoppingListId=eq.") + listId).isEmpty());
    EXPECT_TRUE(stored(QStringLiteral("recipeData"), QStringLiteral("cruisesId=eq.") + cruise.id).isEmpty());
}

} // namespace
} // namespace velmar::provisioning_backend_test
