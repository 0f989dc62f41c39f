// Shopping lists of a cruise, the shopping-list catalogue, the completion names and the recipe reads and
// writes, against a scripted server; and the local cache of unsaved shopping entries.
#include "backend/shopping_entry_cache.h"
#include "platform/supabase/supabase_errors.h"
#include "provisioning/shopping_list_data.h"
#include "scripted_backend.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QThread>
#include <QUrlQuery>

namespace velmar
{
namespace
{

using test::awaited;
using test::runTask;

// Keeps the order of the answer, so a comparison with these names checks the sorting as well as
// the content.
QStringList listNames(const QList<ShoppingListData> &lists)
{
    QStringList names;
    for (const ShoppingListData &list : lists) {
        names << list.name;
    }
    return names;
}

QStringList entryNames(const QList<ShoppingListEntriesData> &entries)
{
    QStringList names;
    for (const ShoppingListEntriesData &entry : entries) {
        names << entry.name;
    }
    return names;
}

// The JSON object a request carried: a body that is an array gives its first element, an object
// body gives itself. An empty array or an unparsable body gives an empty object, so a later lookup
// finds an undefined value and the comparison fails there.
QJsonObject sentObject(const test::ScriptedHttpServer::Request &request)
{
    const QJsonValue body = QJsonDocument::fromJson(request.body).isArray()
                                ? QJsonDocument::fromJson(request.body).array().first()
                                : QJsonValue(QJsonDocument::fromJson(request.body).object());
    return body.toObject();
}

// The decoded value of a query parameter of the request.
QString sentQueryValue(const test::ScriptedHttpServer::Request &request, const QString &key)
{
    // Without a question mark indexOf gives -1 and the whole target is parsed as the query. A key
    // that was not sent reads as an empty string, the same as a key sent without a value.
    const QByteArray target = request.target;
    const QUrlQuery query(QString::fromUtf8(target.mid(target.indexOf('?') + 1)));
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

// Adds nothing to the scripted backend but the suite's name. SetUp signs in user u1, which is
// where the u1 in the expected filters and payloads comes from.
class ProvisioningAccess : public test::ScriptedBackend
{
};

// A cruise entry is saved with one request that addresses the row by id and resolves a conflict on
// id. The payload leaves the purchased state out, so saving an edited entry cannot overwrite it on
// the server.
TEST_F(ProvisioningAccess, AnEntryUpsertNeverWritesPurchased)
{
    answer("POST /rest/v1/shoppingListEntriesData", 201, "");
    ShoppingListEntriesData entry = ShoppingListEntriesData::createNew(
        QStringLiteral("Milch"), 2.0, ShoppingUnit::l, ShoppingCategory::dairyEggs, QStringLiteral("l1"), {});
    entry.id = QStringLiteral("e1");
    // The body below is compared whole, so a purchased key with either value would fail the test.
    entry.purchased = true;
    runTask(backend().shoppingItemDataSaveAndChange(entry));

    ASSERT_EQ(requests().size(), 1);
    const auto &request = requests().last();
    EXPECT_EQ(sentQueryValue(request, QStringLiteral("id")), QStringLiteral("eq.e1"));
    EXPECT_EQ(sentQueryValue(request, QStringLiteral("on_conflict")), QStringLiteral("id"));
    // Compared byte by byte, so the order of the keys counts too. The amount travels as text with
    // a decimal, 2.0 as "2.0", and the missing recipe as null, while the missing user and custom
    // unit are empty strings.
    EXPECT_EQ(request.body,
              QByteArray(R"({"id":"e1","shoppingListId":"l1","name":"Milch","amount":"2.0","unit":"l",)"
                         R"("customUnit":"","shoppingCategory":"dairyEggs","recipeId":null,"listLocked":false,)"
                         R"("addedByUserId":""})"));
}

// The cruise load and the catalogue load read a row in the same way but treat an unreadable one
// differently: the first gives up the whole list, the second keeps what it read before that row.
TEST_F(ProvisioningAccess, EntryRowsReadTheirAmountAndStopAtAnUnknownCategory)
{
    // Where the unit column is filled, the amount has to be a plain number: "1,5" reads as 0.0 and
    // the unit stays kg. Where it is empty, the amount text supplies both, so "2 kg" gives 2.0 and
    // kg.
    const struct {
        const char *name;
        QByteArray rows;
        double amount;
        ShoppingUnit unit;
    } cases[] = {
        {"kg with a comma text",
         R"([{"id":"e1","name":"Reis","amount":"1,5","unit":"kg","shoppingCategory":"grains"}])",
         0.0,
         ShoppingUnit::kg},
        {"no unit, amount with its unit",
         R"([{"id":"e1","name":"Reis","amount":"2 kg","unit":"","shoppingCategory":"grains"}])",
         2.0,
         ShoppingUnit::kg},
    };

    // Each pass scripts the same two paths again, which replaces the rows of the pass before. The
    // recorded requests are not cleared and keep growing.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer("GET /rest/v1/shoppingListEntriesData", 200, c.rows);
        answer("GET /rest/v1/shoppingListEntriesDataCatalog", 200, c.rows);
        const auto cruise = awaited(backend().shoppingItemListDataLoad(DataAccessCall{}, QStringLiteral("l1")));
        const auto catalogue = awaited(backend().shoppingItemCatalogDataLoad(DataAccessCall{}, QStringLiteral("l1")));
        ASSERT_TRUE(cruise.has_value());
        ASSERT_EQ(cruise->size(), 1);
        ASSERT_EQ(catalogue.size(), 1);
        for (const ShoppingListEntriesData &entry : {cruise->first(), catalogue.first()}) {
            EXPECT_EQ(entry.amount, c.amount);
            EXPECT_EQ(entry.unit, c.unit);
        }
    }
    // Index 0 is the cruise load of the first case, since requests are recorded in order over the
    // whole test.
    EXPECT_EQ(sentQueryValue(requests().at(0), QStringLiteral("order")),
              QStringLiteral("shoppingCategory.desc.nullslast,name.desc.nullslast"));

    // The category of the second row is unknown. Salz and the readable Brot after it are both
    // missing from the catalogue result, because reading stops there and does not skip ahead.
    const QByteArray unknownSecond =
        R"([{"id":"e1","name":"Reis","amount":"1.0","unit":"kg","shoppingCategory":"grains"},
            {"id":"e2","name":"Salz","amount":"1.0","unit":"g","shoppingCategory":"spices"},
            {"id":"e3","name":"Brot","amount":"1.0","unit":"piece","shoppingCategory":"bakery"}])";
    answer("GET /rest/v1/shoppingListEntriesData", 200, unknownSecond);
    answer("GET /rest/v1/shoppingListEntriesDataCatalog", 200, unknownSecond);
    EXPECT_FALSE(awaited(backend().shoppingItemListDataLoad(DataAccessCall{}, QStringLiteral("l1"))).has_value());
    EXPECT_EQ(entryNames(awaited(backend().shoppingItemCatalogDataLoad(DataAccessCall{}, QStringLiteral("l1")))),
              QStringList{QStringLiteral("Reis")});
}

// Callers can tell a missing row from a failed load: no row gives a value holding a fresh, empty
// object, while a refusal or an unreadable header gives no value at all.
TEST_F(ProvisioningAccess, LoadsByIdAnswerNothingOnFailureAndAnEmptyListWithoutARow)
{
    const struct {
        const char *name;
        int status;
        QByteArray header;
        bool answered;
    } cases[] = {
        {"no row", 200, "[]", true},
        {"refused", 500, R"({"message":"down"})", false},
        {"header unreadable", 200, R"([{"id":"l1","name":5}])", false},
    };

    // The three loads by id share one table of cases, since a list of the cruise, a catalogue list
    // and a catalogue recipe have to follow the same rule.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer("GET /rest/v1/shoppingListData", c.status, c.header);
        answer("GET /rest/v1/shoppingListDataCatalog", c.status, c.header);
        answer("GET /rest/v1/recipeCatalogData", c.status, c.header);
        const auto cruiseList = awaited(backend().shoppingListDataLoadWithID(DataAccessCall{}, QStringLiteral("l1")));
        const auto catalogList =
            awaited(backend().shoppingListCatalogDataLoadWithId(DataAccessCall{}, QStringLiteral("l1")));
        const auto recipe = awaited(backend().recipeCatalogDataLoadWithId(DataAccessCall{}, QStringLiteral("l1")));
        EXPECT_EQ(cruiseList.has_value(), c.answered);
        EXPECT_EQ(catalogList.has_value(), c.answered);
        EXPECT_EQ(recipe.has_value(), c.answered);
        if (c.answered) {
            EXPECT_NE(cruiseList->id, QStringLiteral("l1"));
            EXPECT_FALSE(cruiseList->id.isEmpty());
            EXPECT_TRUE(catalogList->entries.isEmpty());
            EXPECT_NE(recipe->id, QStringLiteral("l1"));
        }
    }

    // Entries that fail after a readable header fail the whole load too.
    answer("GET /rest/v1/shoppingListDataCatalog", 200, R"([{"id":"l1","name":"Basis","userId":"u1","shared":true}])");
    answer("GET /rest/v1/shoppingListEntriesDataCatalog", 500, R"({"message":"down"})");
    answer("GET /rest/v1/recipeCatalogData", 200, R"([{"id":"r1","name":"Curry","userId":"u1"}])");
    answer("GET /rest/v1/recipeCatalogShoppingListEntriesData", 500, R"({"message":"down"})");
    answer("GET /rest/v1/recipeShoppingListEntriesData", 500, R"({"message":"down"})");
    // An optional converts to bool by whether it holds a value, so an empty list would count as
    // true here. The failed entries must therefore not be passed off as a list without entries.
    EXPECT_FALSE(awaited(backend().shoppingListCatalogDataLoadWithId(DataAccessCall{}, QStringLiteral("l1"))));
    EXPECT_FALSE(awaited(backend().recipeCatalogDataLoadWithId(DataAccessCall{}, QStringLiteral("r1"))));
    EXPECT_FALSE(awaited(backend().recipeShoppingEntriesLoad(QStringLiteral("r1"))));
    EXPECT_FALSE(awaited(backend().recipeCatalogShoppingEntriesLoad(QStringLiteral("r1"))));

    // Read, the catalogue list keeps `shared`: saving it back must not unshare it.
    answer("GET /rest/v1/shoppingListEntriesDataCatalog", 200, "[]");
    // Only the answer for the entries was replaced; the header row scripted above, with shared set
    // to true and userId u1, still applies.
    const auto shared = awaited(backend().shoppingListCatalogDataLoadWithId(DataAccessCall{}, QStringLiteral("l1")));
    ASSERT_TRUE(shared.has_value());
    EXPECT_TRUE(shared->shared);
    EXPECT_EQ(shared->userId, QStringLiteral("u1"));
}

// These writes give back a bool where others raise. The same seven calls run twice, first against
// a server that knows none of their paths and then against one that accepts them.
TEST_F(ProvisioningAccess, WritesThatSwallowTheirErrorReportFailure)
{
    ShoppingListData list = ShoppingListData::create(QStringLiteral("l1"), QStringLiteral("Basis"), {});
    RecipeData recipe = RecipeData::empty();
    // The elements of a braced list are evaluated from left to right and awaited runs each task to
    // its end, so the writes go out one after the other and each result keeps its place.
    const auto writes = [&]() {
        return QList<bool>{
            awaited(backend().shoppingListCatalogSaveAndChange(DataAccessCall{}, list)),
            awaited(backend().shoppingListCatalogRename(QStringLiteral("l1"), DataAccessCall{}, QStringLiteral("B"))),
            awaited(backend().shoppingListCatalogDataDelete(DataAccessCall{}, QStringLiteral("l1"))),
            awaited(backend().shoppingListDelete(DataAccessCall{}, QStringLiteral("l1"))),
            awaited(backend().recipeCatalogDataSaveAndChange(DataAccessCall{}, recipe)),
            awaited(backend().recipeDataDelete(DataAccessCall{}, QStringLiteral("r1"))),
            awaited(backend().recipeCatalogDataDelete(DataAccessCall{}, QStringLiteral("r1"))),
        };
    };
    // Nothing is scripted yet, so each request gets the server's 404, and each write has to turn
    // that into false.
    EXPECT_EQ(writes(), QList<bool>(7, false));

    // One line for each write, in the order of the calls above. A write that used another method
    // or path would still get 404 and leave a false in the second result.
    for (const QByteArray &line : {QByteArray("POST /rest/v1/rpc/sync_shopping_list_catalog"),
                                   QByteArray("PATCH /rest/v1/shoppingListDataCatalog"),
                                   QByteArray("DELETE /rest/v1/shoppingListDataCatalog"),
                                   QByteArray("POST /rest/v1/rpc/delete_shopping_list"),
                                   QByteArray("POST /rest/v1/rpc/sync_recipe_catalog_data"),
                                   QByteArray("POST /rest/v1/rpc/delete_recipe"),
                                   QByteArray("DELETE /rest/v1/recipeCatalogData")}) {
        answer(line, 204, "");
    }
    EXPECT_EQ(writes(), QList<bool>(7, true));
}

// The catalogue is read with two requests, the user's own lists and then the shared lists of
// others. Zelt before Anker shows that the answers are joined in that order and not sorted by name
// afterwards.
TEST_F(ProvisioningAccess, TheCatalogueListsOwnListsFirstAndSearchesLiterally)
{
    // Both requests go to the same path, so the text in the target tells them apart. The request
    // for the others carries userId=neq.u1, which does not contain userId=eq.u1 and so cannot get
    // this answer.
    answer("GET /rest/v1/shoppingListDataCatalog", 200, R"([{"id":"l2","name":"Zelt","userId":"u1"}])", "userId=eq.u1");
    answer("GET /rest/v1/shoppingListDataCatalog",
           200,
           R"([{"id":"l9","name":"Anker","userId":"u2","shared":true}])",
           "shared=eq.true");
    const QList<ShoppingListData> all = awaited(backend().shoppingListCatalogDataLoadHeader(DataAccessCall{}, false));
    EXPECT_EQ(listNames(all), (QStringList{"Zelt", "Anker"}));
    EXPECT_EQ(sentQueryValue(requests().last(), QStringLiteral("userId")), QStringLiteral("neq.u1"));
    // With true only the user's own lists come back, although the script would still answer a
    // request for the shared ones.
    EXPECT_EQ(listNames(awaited(backend().shoppingListCatalogDataLoadHeader(DataAccessCall{}, true))),
              QStringList{QStringLiteral("Zelt")});

    // Earlier calls have left their requests in the record, so the search is measured from here:
    // one request for the own lists and one for the others.
    const qsizetype before = requests().size();
    (void)awaited(backend().shoppingListCatalogDataLoadWithString(DataAccessCall{}, QStringLiteral("50%_(a,b)")));
    ASSERT_EQ(requests().size(), before + 2);
    for (qsizetype index = before; index < requests().size(); ++index) {
        // The outer percent signs are the wildcards of the search. Those typed by the user, and
        // the underscore, get a backslash so that they match themselves: 50%_(a,b) is sent as
        // %50\%\_(a,b)%.
        EXPECT_EQ(sentQueryValue(requests().at(index), QStringLiteral("name")),
                  QStringLiteral("ilike.%50\\%\\_(a,b)%"));
    }
    const std::optional<QList<ShoppingListData>> found =
        awaited(backend().shoppingListCatalogDataLoadWithStringStrict(DataAccessCall{}, QStringLiteral("Z")));
    ASSERT_TRUE(found.has_value());
    // Anker does not match Z but comes back all the same: the scripted server does not apply the
    // name filter, so this checks the joining and not the matching.
    EXPECT_EQ(listNames(*found), (QStringList{"Zelt", "Anker"}));
    // The others' lists fail after the own ones were read: the strict search answers nothing.
    answer("GET /rest/v1/shoppingListDataCatalog", 500, R"({"message":"down"})", "shared=eq.true");
    EXPECT_FALSE(awaited(backend().shoppingListCatalogDataLoadWithStringStrict(DataAccessCall{}, QStringLiteral("Z")))
                     .has_value());
    // The search that is not strict keeps the own lists it read before the second request failed.
    EXPECT_EQ(
        listNames(awaited(backend().shoppingListCatalogDataLoadWithString(DataAccessCall{}, QStringLiteral("Z")))),
        QStringList{"Zelt"});

    answer("GET /rest/v1/recipeCatalogData", 200, "[]");
    const qsizetype recipeBefore = requests().size();
    (void)awaited(backend().recipeCatalogDataLoad(DataAccessCall{}, QStringLiteral("50%_(a,b)")));
    ASSERT_GE(requests().size(), recipeBefore + 2);
    // Inside an or filter, commas and parentheses separate conditions, so the pattern is put in
    // quotes. Within quotes a backslash has to be doubled, which turns \% into \\% on the wire.
    EXPECT_EQ(sentQueryValue(requests().at(recipeBefore), QStringLiteral("or")),
              QStringLiteral("(name.ilike.\"%50\\\\%\\\\_(a,b)%\")"));
}

// The list opens with the name leer even when both reads fail, as in the first call, where nothing
// is scripted. Names from the shopping catalogue come before those from the recipes, and
// duplicates stay: Milch appears twice.
TEST_F(ProvisioningAccess, CompletionNamesStartWithTheEmptyName)
{
    EXPECT_EQ(awaited(backend().loadAllNames(DataAccessCall{})), QStringList{QStringLiteral("leer")});
    answer("GET /rest/v1/shoppingListEntriesDataCatalog", 200, R"([{"name":"Milch"},{"name":"Milch"}])");
    answer("GET /rest/v1/recipeCatalogShoppingListEntriesData", 200, R"([{"name":"Reis"}])");
    EXPECT_EQ(awaited(backend().loadAllNames(DataAccessCall{})), (QStringList{"leer", "Milch", "Milch", "Reis"}));
    // Entries of catalogue recipes are narrowed to the user through the recipe they belong to,
    // hence the column with the table's name in front.
    EXPECT_EQ(sentQueryValue(requests().last(), QStringLiteral("recipeCatalogData.userId")), QStringLiteral("eq.u1"));
}

TEST_F(ProvisioningAccess, RecipeRequestsAndTheirPayloads)
{
    answer("GET /rest/v1/recipeCatalogData", 200, "[]");
    (void)awaited(backend().recipeCatalogDataLoadHeader(DataAccessCall{}, false));
    // One filter covers both groups, the user's own recipes and those of others that are shared.
    EXPECT_EQ(sentQueryValue(requests().last(), QStringLiteral("or")),
              QStringLiteral("(userId.eq.u1,and(userId.neq.u1,shared.eq.true))"));

    answer("GET /rest/v1/recipeShoppingListEntriesData", 200, "[]");
    ASSERT_TRUE(awaited(backend().recipeShoppingEntriesLoad(QStringLiteral("r1"))).has_value());
    EXPECT_EQ(sentQueryValue(requests().last(), QStringLiteral("order")), QStringLiteral("name.desc.nullslast"));

    RecipeData recipe = RecipeData::empty();
    recipe.id = QStringLiteral("r1");
    // The entry is never given r1; the recipeId expected in the catalogue payload below has to be
    // filled in by the save.
    recipe.entries.append(ShoppingListEntriesData::createNew(
        QStringLiteral("Reis"), 1.0, ShoppingUnit::kg, ShoppingCategory::grains, {}, {}));
    answer("POST /rest/v1/rpc/sync_recipe_catalog_data", 204, "");
    ASSERT_TRUE(awaited(backend().recipeCatalogDataSaveAndChange(DataAccessCall{}, recipe)));
    const QJsonObject catalogue = sentObject(requests().last());
    EXPECT_EQ(catalogue.value(QStringLiteral("p_user_id")), QJsonValue(QStringLiteral("u1")));
    EXPECT_EQ(catalogue.value(QStringLiteral("p_allow_empty")), QJsonValue(true));
    EXPECT_EQ(catalogue["p_recipe"]["entries"][0]["recipeId"], QJsonValue(QStringLiteral("r1")));

    answer("POST /rest/v1/rpc/sync_recipe_for_cruise",
           400,
           R"({"code":"42501","message":"not the cook","details":"d","hint":"h"})");
    bool raised = false;
    // The coroutine takes the task and the flag as parameters, which are kept in its frame, while
    // captures would live in the lambda object. The pointer stays valid because runTask returns
    // only once the task has ended.
    runTask([](QCoro::Task<> save, bool *out) -> QCoro::Task<> {
        try {
            co_await std::move(save);
        } catch (const PostgrestException &) {
            *out = true;
        }
    }(backend().recipeForCruiseSaveAndChange(QStringLiteral("k1"), recipe), &raised));
    // Unlike the catalogue save, which answers with a bool, saving a recipe for a cruise logs the
    // error and passes it on.
    EXPECT_TRUE(raised);
    const QJsonObject cruise = sentObject(requests().last());
    EXPECT_EQ(cruise.value(QStringLiteral("p_cruise_id")), QJsonValue(QStringLiteral("k1")));
    // The same entry went to the catalogue with r1. isNull is false for a key that is absent, so
    // recipeId has to be sent, and sent as null.
    EXPECT_TRUE(cruise["p_recipe"]["entries"][0]["recipeId"].isNull());
    ASSERT_FALSE(errorLines().isEmpty());
    // A failure writes the error first and the stack trace after it, so the error is the second
    // line from the end.
    EXPECT_EQ(errorLines().at(errorLines().size() - 2),
              QStringLiteral("DatabaseBackendSupabase - recipeForCruiseSaveAndChange: PostgrestException code=42501 "
                             "message=not the cook details=d hint=h"));
}

class ShoppingEntryCacheRows : public test::AppFixture
{
};

// The cache holds one row per entry id and lists the rows of one shopping list by their time of
// writing, the oldest first.
TEST_F(ShoppingEntryCacheRows, OneRowPerEntryWrittenLastListedLast)
{
    const auto write = [](const char *entryId, const char *name, bool purchased) {
        ShoppingEntryCache::upsert(QString::fromLatin1(entryId),
                                   QStringLiteral("l1"),
                                   QString::fromLatin1(name),
                                   1.5,
                                   QStringLiteral("kg"),
                                   QString(),
                                   QStringLiteral("grains"),
                                   QString(),
                                   purchased);
        QThread::msleep(3); // distinct write times
    };
    write("e1", "Reis", false);
    write("e2", "Mehl", false);
    // Writing e1 again replaces its row and renews its time, so three writes leave two rows and e2
    // now comes before e1.
    write("e1", "Reis braun", true);
    // A row of another list, which must neither appear among the rows of l1 nor vanish when l1 is
    // cleared.
    ShoppingEntryCache::upsert(QStringLiteral("x1"),
                               QStringLiteral("l2"),
                               QStringLiteral("Brot"),
                               1.0,
                               QStringLiteral("piece"),
                               {},
                               QStringLiteral("bakery"),
                               {},
                               false);

    const sqlite::Rows rows = ShoppingEntryCache::loadForList(QStringLiteral("l1"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).value(QStringLiteral("entryId")), QVariant(QStringLiteral("e2")));
    EXPECT_EQ(rows.at(1).value(QStringLiteral("name")), QVariant(QStringLiteral("Reis braun")));
    EXPECT_EQ(rows.at(1).value(QStringLiteral("purchased")).toInt(), 1);
    // Both were written from a null QString and must come back as empty text, not as NULL. A null
    // and an empty QString compare equal, so only the isNull check can tell the two apart.
    for (const char *column : {"customUnit", "recipeId"}) {
        const QVariant value = rows.at(1).value(QString::fromLatin1(column));
        EXPECT_FALSE(value.isNull()) << column;
        EXPECT_EQ(value.toString(), QString()) << column;
    }

    ShoppingEntryCache::deleteForList(QStringLiteral("l1"));
    EXPECT_TRUE(ShoppingEntryCache::loadForList(QStringLiteral("l1")).isEmpty());
    EXPECT_EQ(ShoppingEntryCache::loadForList(QStringLiteral("l2")).size(), 1);
}

} // namespace
} // namespace velmar
