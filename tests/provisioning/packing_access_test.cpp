// Packing lists against a scripted server: the requests and payloads of the cruise list, the ticks, the
// personal items and the catalogue, and what the loads and writes answer when the backend fails.
#include "backend/scripted_backend.h"
#include "provisioning/packing_list_data.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QUrlQuery>

namespace velmar
{
namespace
{

using test::awaited;
using test::runTask;

// Parses the request body as a JSON object. A body that is empty, malformed or an array gives an
// empty object, so later lookups yield undefined values and the comparisons fail instead of
// crashing.
QJsonObject sentObject(const test::ScriptedHttpServer::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Reads one query parameter of a recorded request, decoded, so tests compare with plain text and
// not with percent-encoded text. A missing key gives an empty string, which an expectation with a
// real value then rejects.
QString sentQueryValue(const test::ScriptedHttpServer::Request &request, const QString &key)
{
    const QByteArray target = request.target;
    // Cuts the path away: for "/t?order=x" the '?' is at 2 and the query text starts at 3. Without
    // a '?' indexOf gives -1, so the whole target is parsed as a query.
    const QUrlQuery query(QString::fromUtf8(target.mid(target.indexOf('?') + 1)));
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

// True when a write that raises its failure went through.
bool succeeded(QCoro::Task<> task)
{
    bool ok = false;
    // The coroutine takes the task and the flag as parameters instead of capturing them:
    // parameters are kept in the coroutine frame, while captures would live in the temporary
    // lambda. The flag is read right after runTask, so the task must have ended by then.
    runTask([](QCoro::Task<> task, bool *ok) -> QCoro::Task<> {
        try {
            co_await std::move(task);
            *ok = true;
        } catch (...) {
            *ok = false;
        }
    }(std::move(task), &ok));
    return ok;
}

// Keeps the order of the lists, which lets a test check the sort order and the content in one
// comparison.
QStringList names(const QList<PackingListCatalogData> &lists)
{
    QStringList out;
    for (const PackingListCatalogData &list : lists) {
        out << list.name;
    }
    return out;
}

class PackingAccess : public test::ScriptedBackend
{
};

// Saves the same list twice, first with items and no source, then without items and with a source,
// so both forms of each value are seen in the payload. The last part checks that a server error is
// raised to the caller.
TEST_F(PackingAccess, TheCruiseListIsSavedInOneCallWithItemsInListOrder)
{
    answer("POST /rest/v1/rpc/save_packing_list", 204, "");
    // The items stand in the order c, a, b, which is neither sorted by id nor by name. A save that
    // sorted them would be caught by the position checks below.
    PackingListData list = PackingListData::create(QStringLiteral("k1"),
                                                   {PackingListEntriesData{"c", "Compass", ""},
                                                    PackingListEntriesData{"a", "Anchor light", "spare bulb"},
                                                    PackingListEntriesData{"b", "Boots", ""}},
                                                   QStringLiteral("p1"),
                                                   QStringLiteral("Summer"));
    ASSERT_TRUE(succeeded(backend().packingTripDataSaveAndChange(DataAccessCall{}, list)));
    // Header and items must travel in the same request; a second one for the items could fail
    // after the header was written.
    ASSERT_EQ(requests().size(), 1);
    const QJsonObject sent = sentObject(requests().last()).value(QStringLiteral("p_list")).toObject();
    // isNull() is true for an explicit JSON null but false for a missing key, so leaving the field
    // out would fail here.
    EXPECT_TRUE(sent.value(QStringLiteral("sourceCatalogId")).isNull()) << "an empty source is written as null";
    EXPECT_EQ(sent.value(QStringLiteral("cruisesId")), QJsonValue(QStringLiteral("k1")));
    const QJsonArray items = sent.value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(items.size(), 3);
    for (int position = 0; position < 3; ++position) {
        const QJsonObject item = items.at(position).toObject();
        // Picks the expected id out of "cab": position 0 gives "c", 1 gives "a" and 2 gives "b".
        EXPECT_EQ(item.value(QStringLiteral("id")), QJsonValue(QStringLiteral("cab").mid(position, 1)));
        EXPECT_EQ(item.value(QStringLiteral("position")), QJsonValue(position));
        EXPECT_EQ(item.value(QStringLiteral("packingListId")), QJsonValue(QStringLiteral("p1")));
    }

    list.entries.clear();
    list.sourceCatalogId = QStringLiteral("cat1");
    ASSERT_TRUE(succeeded(backend().packingTripDataSaveAndChange(DataAccessCall{}, list)));
    const QJsonObject empty = sentObject(requests().last()).value(QStringLiteral("p_list")).toObject();
    // A list without items must send an empty array. A missing key would read as undefined, which
    // does not equal an empty array.
    EXPECT_EQ(empty.value(QStringLiteral("entries")), QJsonValue(QJsonArray()));
    EXPECT_EQ(empty.value(QStringLiteral("sourceCatalogId")), QJsonValue(QStringLiteral("cat1")));

    // The same route is scripted again, and the later answer takes the place of the 204.
    answer("POST /rest/v1/rpc/save_packing_list", 500, R"({"message":"down"})");
    EXPECT_FALSE(succeeded(backend().packingTripDataSaveAndChange(DataAccessCall{}, list)));
}

// Separates two outcomes a caller must not mix up: nullopt when the backend refused or sent
// unreadable data, and a usable empty value when the read worked but found no row.
TEST_F(PackingAccess, LoadsAnswerNothingOnFailureAndTheEmptyRecordWithoutARow)
{
    // One body serves four different tables. The unreadable row therefore has a number both in
    // name and in entryId, because the tick read selects entryId and packed but no name. The flag
    // answered tells whether the optional must hold a value.
    const struct {
        const char *name;
        int status;
        QByteArray rows;
        bool answered;
    } cases[] = {
        {"no row", 200, "[]", true},
        {"refused", 500, R"({"message":"down"})", false},
        {"row unreadable", 200, R"([{"id":"x1","name":5,"entryId":7}])", false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The four routes get the same answer before the first load runs, so a single pass covers
        // the loads of the cruise list, the catalogue list, the personal items and the ticks.
        for (const char *table : {"GET /rest/v1/packingListData",
                                  "GET /rest/v1/packingListDataCatalog",
                                  "GET /rest/v1/packingListPersonalEntriesData",
                                  "GET /rest/v1/packingListItemPacked"}) {
            answer(table, c.status, c.rows);
        }
        const auto trip = awaited(backend().packingTripDataLoadByCruisesId(DataAccessCall{}, QStringLiteral("k1")));
        const auto catalog =
            awaited(backend().packingListCatalogDataLoadWithId(DataAccessCall{}, QStringLiteral("x1")));
        const auto personal =
            awaited(backend().packingPersonalEntriesLoad(DataAccessCall{}, QStringLiteral("k1"), QStringLiteral("u1")));
        const auto ticks = awaited(backend().packingItemPackedLoadForUser(QStringLiteral("p1"), QStringLiteral("u1")));
        EXPECT_EQ(trip.has_value(), c.answered);
        EXPECT_EQ(catalog.has_value(), c.answered);
        EXPECT_EQ(personal.has_value(), c.answered);
        EXPECT_EQ(ticks.has_value(), c.answered);
        if (c.answered) {
            // The empty cruise list has no cruise but already has an id. An empty cruisesId is
            // what tells "no row" from a list that was found.
            EXPECT_TRUE(trip->cruisesId.isEmpty());
            EXPECT_FALSE(trip->id.isEmpty());
            // The empty catalogue record does not take over the id that was asked for, so a caller
            // can compare ids to see that nothing was found.
            EXPECT_NE(catalog->id, QStringLiteral("x1"));
            EXPECT_TRUE(personal->isEmpty());
            EXPECT_TRUE(ticks->isEmpty());
        }
    }

    // Items that fail after a readable header fail the whole load.
    answer("GET /rest/v1/packingListData", 200, R"([{"id":"p1","cruisesId":"k1","sourceCatalogId":null}])");
    // Header and items are read from separate tables, so the header can succeed while the items
    // fail. Handing out the header alone would look like a list without items.
    answer("GET /rest/v1/packingListEntriesData", 500, R"({"message":"down"})");
    EXPECT_FALSE(awaited(backend().packingTripDataLoadByCruisesId(DataAccessCall{}, QStringLiteral("k1"))));
    // The first row has no note and the second has one; the missing note is expected to read as
    // empty text.
    answer(
        "GET /rest/v1/packingListEntriesData",
        200,
        R"([{"id":"c","name":"Compass","position":0},{"id":"a","name":"Anchor light","note":"spare","position":1}])");
    const auto read = awaited(backend().packingTripDataLoadByCruisesId(DataAccessCall{}, QStringLiteral("k1")));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->sourceCatalogId, QString()) << "null reads as the empty text";
    EXPECT_EQ(read->entries, (QList<PackingListEntriesData>{{"c", "Compass", ""}, {"a", "Anchor light", "spare"}}));
    // The items are the second read of the load and thus the last request. The order is asked of
    // the server, so the rows are expected back in stored position order.
    EXPECT_EQ(sentQueryValue(requests().last(), QStringLiteral("order")), QStringLiteral("position.asc"));
}

TEST_F(PackingAccess, TicksAreReadThroughTheirItemAndSetByUpsert)
{
    // Traced row by row: a becomes true, b has no packed field and becomes false, then the second
    // row for a overwrites the first with false.
    answer("GET /rest/v1/packingListItemPacked",
           200,
           R"([{"entryId":"a","packed":true},{"entryId":"b"},{"entryId":"a","packed":false}])");
    const auto ticks = awaited(backend().packingItemPackedLoadForUser(QStringLiteral("p1"), QStringLiteral("u2")));
    ASSERT_TRUE(ticks.has_value());
    EXPECT_EQ(*ticks, (QMap<QString, bool>{{"a", false}, {"b", false}})) << "a later row wins; missing is false";
    const auto &read = requests().last();
    // The tick rows carry no list id in this select, so the list is reached through the item. With
    // PostgREST, !inner makes the filter on the joined table drop the tick rows themselves; a
    // plain embed would keep them and only empty the joined part.
    EXPECT_EQ(sentQueryValue(read, QStringLiteral("select")),
              QStringLiteral("entryId,packed,packingListEntriesData!inner(packingListId)"));
    EXPECT_EQ(sentQueryValue(read, QStringLiteral("userId")), QStringLiteral("eq.u2"));
    EXPECT_EQ(sentQueryValue(read, QStringLiteral("packingListEntriesData.packingListId")), QStringLiteral("eq.p1"));

    answer("POST /rest/v1/packingListItemPacked", 201, "");
    ASSERT_TRUE(awaited(backend().packingItemPackedSet(QStringLiteral("a"), true, QStringLiteral("u2"))));
    const auto &write = requests().last();
    // The pair of item and user names the conflict, so ticking the same item again as the same
    // user updates the stored row instead of adding a second one.
    EXPECT_EQ(sentQueryValue(write, QStringLiteral("on_conflict")), QStringLiteral("entryId,userId"));
    const QJsonObject row = sentObject(write);
    EXPECT_EQ(row.value(QStringLiteral("entryId")), QJsonValue(QStringLiteral("a")));
    EXPECT_EQ(row.value(QStringLiteral("userId")), QJsonValue(QStringLiteral("u2")));
    EXPECT_EQ(row.value(QStringLiteral("packed")), QJsonValue(true));
    // The row id is only checked for being present, since the call gets no id to compare it with.
    EXPECT_FALSE(row.value(QStringLiteral("id")).toString().isEmpty());
}

// Covers the writes that answer a bool instead of raising, so a failure can be noticed only
// through the returned value.
TEST_F(PackingAccess, WritesThatSwallowTheirErrorReportFailure)
{
    // Runs the five writes and collects their answers. Braced initialisers are evaluated from left
    // to right, so the catalogue delete is the last request sent, which the final check of this
    // test relies on.
    const auto writes = [&]() {
        return QList<bool>{
            awaited(backend().packingItemPackedSet(QStringLiteral("a"), true, QStringLiteral("u1"))),
            awaited(backend().packingPersonalEntryToggle(QStringLiteral("i1"), true)),
            awaited(backend().packingTripDataDelete(DataAccessCall{}, QStringLiteral("k1"))),
            awaited(backend().packingListCatalogRename(QStringLiteral("x1"), DataAccessCall{}, QStringLiteral("B"))),
            awaited(backend().packingListCatalogDataDelete(DataAccessCall{}, QStringLiteral("x1"))),
        };
    };
    // No route has been scripted at this point, so the five writes must come back as false.
    EXPECT_EQ(writes(), QList<bool>(5, false));

    answer("POST /rest/v1/packingListItemPacked", 201, "");
    answer("PATCH /rest/v1/packingListPersonalEntriesData", 204, "");
    answer("DELETE /rest/v1/packingListData", 204, "");
    answer("PATCH /rest/v1/packingListDataCatalog", 204, "");
    answer("DELETE /rest/v1/packingListDataCatalog", 204, "");
    EXPECT_EQ(writes(), QList<bool>(5, true));
    // Only the signed-in user's own catalogue list is renamed or deleted.
    EXPECT_EQ(sentQueryValue(requests().last(), QStringLiteral("userId")), QStringLiteral("eq.u1"));
}

TEST_F(PackingAccess, ARemovedMembersTicksAreDeletedOnlyWhenTheListHasItems)
{
    // The expected request lines show how far the deletion gets: it stops after the list read
    // without a usable list id, and after the item read when the item ids are empty.
    const struct {
        const char *name;
        QByteArray lists;
        QByteArray items;
        QList<QByteArray> requests;
    } cases[] = {
        {"no list", "[]", "[]", {"GET /rest/v1/packingListData"}},
        {"a list without an id", R"([{"id":null}])", "[]", {"GET /rest/v1/packingListData"}},
        {"a list without items",
         R"([{"id":"p1"}])",
         R"([{"id":""}])",
         {"GET /rest/v1/packingListData", "GET /rest/v1/packingListEntriesData"}},
        {"a list with items",
         R"([{"id":"p1"},{"id":"p2"}])",
         R"([{"id":"a"},{"id":"b"}])",
         {"GET /rest/v1/packingListData",
          "GET /rest/v1/packingListEntriesData",
          "POST /rest/v1/rpc/delete_packing_ticks_for_user"}},
    };

    // Scripted for the whole loop although only the last case may reach it. A needless call would
    // succeed and would show up solely in the compared request lines.
    answer("POST /rest/v1/rpc/delete_packing_ticks_for_user", 204, "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The request log grows across the cases, so the comparison starts at the count noted here
        // and sees the requests of the current case alone.
        const qsizetype before = requests().size();
        answer("GET /rest/v1/packingListData", 200, c.lists);
        answer("GET /rest/v1/packingListEntriesData", 200, c.items);
        // Having nothing to delete counts as success, so the first three cases must not raise
        // either.
        ASSERT_TRUE(succeeded(backend().packingItemPackedDeleteForUser(QStringLiteral("k1"), QStringLiteral("u2"))));
        EXPECT_EQ(requestLines().mid(before), c.requests);
    }
    const QJsonObject args = sentObject(requests().last());
    EXPECT_EQ(args.value(QStringLiteral("p_entry_ids")), QJsonValue(QJsonArray{"a", "b"}));
    // The last case sent list read, item read and delete call in that order, so size() - 2 is the
    // item read. It must ask for p1 although p2 was returned as well.
    EXPECT_EQ(sentQueryValue(requests().at(requests().size() - 2), QStringLiteral("packingListId")),
              QStringLiteral("eq.p1"))
        << "the first list of the cruise";

    answer("POST /rest/v1/rpc/delete_packing_ticks_for_user", 403, R"({"code":"42501","message":"no"})");
    EXPECT_FALSE(succeeded(backend().packingItemPackedDeleteForUser(QStringLiteral("k1"), QStringLiteral("u2"))));
    // The route for the personal entries has not been scripted yet, so this call fails until the
    // answer two lines below is in place.
    EXPECT_FALSE(succeeded(backend().packingPersonalEntriesDeleteForUser(QStringLiteral("k1"), QStringLiteral("u2"))));
    answer("POST /rest/v1/rpc/delete_packing_personal_entries_for_user", 204, "");
    EXPECT_TRUE(succeeded(backend().packingPersonalEntriesDeleteForUser(QStringLiteral("k1"), QStringLiteral("u2"))));
}

TEST_F(PackingAccess, AssignmentAnswersTheCopyTheEmptyListOrNothing)
{
    // The expected cruisesId encodes three outcomes: a filled text for a copy, an empty text for
    // the empty list when the server answers null, and nullopt for a refused call.
    const struct {
        const char *name;
        int status;
        QByteArray body;
        std::optional<QString> cruisesId;
    } cases[] = {
        {"no such catalogue list", 200, "null", QString()},
        {"copied",
         200,
         R"({"id":"n1","cruisesId":"k1","name":"Summer","description":"","sourceCatalogId":"x1",
             "entries":[{"id":"e9","name":"Boots","note":""}]})",
         QStringLiteral("k1")},
        {"refused", 403, R"({"code":"42501","message":"no"})", std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer("POST /rest/v1/rpc/assign_packing_list_from_catalog", c.status, c.body);
        const auto list = awaited(
            backend().packingTripAssignFromCatalog(QStringLiteral("x1"), DataAccessCall{}, QStringLiteral("k1")));
        // Stops the test on a mismatch, so the dereference of the expected value below is reached
        // only when both sides hold one.
        ASSERT_EQ(list.has_value(), c.cruisesId.has_value());
        if (list) {
            EXPECT_EQ(list->cruisesId, *c.cruisesId);
        }
    }
    // The last request belongs to the refused case. Its arguments are still valid to check,
    // because the three cases send the same call.
    const QJsonObject args = sentObject(requests().last());
    EXPECT_EQ(args.value(QStringLiteral("p_catalog_list_id")), QJsonValue(QStringLiteral("x1")));
    EXPECT_EQ(args.value(QStringLiteral("p_cruise_id")), QJsonValue(QStringLiteral("k1")));
}

TEST_F(PackingAccess, TheCatalogueListsOwnListsFirstSearchesLiterallyAndSavesUnderTheCaller)
{
    // Both reads go to the same path, so the last argument tells the answers apart by a piece of
    // the query. The read for other users sends userId=neq.u1, which does not contain
    // userId=eq.u1.
    answer("GET /rest/v1/packingListDataCatalog", 200, R"([{"id":"x2","name":"Zelt","userId":"u1"}])", "userId=eq.u1");
    answer("GET /rest/v1/packingListDataCatalog",
           200,
           R"([{"id":"x9","name":"Anker","userId":"u2","shared":true}])",
           "shared=eq.true");
    // Zelt comes before Anker against the alphabet, which shows that the own lists are placed
    // ahead of the shared ones and that the two results are not sorted together.
    EXPECT_EQ(names(awaited(backend().packingListCatalogDataLoadHeader(DataAccessCall{}, false))),
              (QStringList{"Zelt", "Anker"}));
    // The second read leaves out the caller's lists; a shared list of their own would otherwise
    // appear twice.
    EXPECT_EQ(sentQueryValue(requests().last(), QStringLiteral("userId")), QStringLiteral("neq.u1"));
    EXPECT_EQ(names(awaited(backend().packingListCatalogDataLoadHeader(DataAccessCall{}, true))),
              QStringList{QStringLiteral("Zelt")});

    // The search sends two reads, and the loop checks the name filter in both. The returned lists
    // are ignored because the request text is what matters here.
    const qsizetype before = requests().size();
    (void)awaited(backend().packingListCatalogDataLoadWithString(DataAccessCall{}, QStringLiteral("50%_(x,y) \"a\\")));
    ASSERT_EQ(requests().size(), before + 2);
    for (qsizetype index = before; index < requests().size(); ++index) {
        EXPECT_EQ(sentQueryValue(requests().at(index), QStringLiteral("name")),
                  QStringLiteral("ilike.%50\\%\\_(x,y) \"a\\\\%"));
    }

    // The list claims to belong to u2, but the payload must name the caller u1, so saving a
    // borrowed list cannot write under its former owner.
    PackingListCatalogData list = PackingListCatalogData::empty();
    list.userId = QStringLiteral("u2");
    list.name = QStringLiteral("Borrowed");
    list.entries = {PackingListEntriesData{"b", "Boots", ""}, PackingListEntriesData{"a", "Anorak", "red"}};
    answer("POST /rest/v1/rpc/save_packing_list_catalog", 204, "");
    ASSERT_TRUE(succeeded(backend().packingListCatalogSaveAndChange(DataAccessCall{}, list)));
    const QJsonObject sent = sentObject(requests().last()).value(QStringLiteral("p_list")).toObject();
    EXPECT_EQ(sent.value(QStringLiteral("userId")), QJsonValue(QStringLiteral("u1")));
    // Anorak sorts before Boots but stands second in the list, so position 1 confirms that list
    // order is sent.
    EXPECT_EQ(sent["entries"][1]["position"], QJsonValue(1));
    EXPECT_EQ(sent["entries"][1]["note"], QJsonValue(QStringLiteral("red")));
}

} // namespace
} // namespace velmar
