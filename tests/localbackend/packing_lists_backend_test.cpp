// The packing-list data access against the shared stand-in, as the screens call it: the skipper's cruise list
// and its assignment from the catalogue, the crew's ticks and personal items, and the catalogue lists under
// their owner's rights.
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "provisioning/packing_list_data.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmar::packing_lists_backend_test
{
namespace
{

using namespace cruise_fixture;

// Drives the packing list methods of the Supabase backend as three accounts and checks the results
// both through those methods and in the stored rows. The helpers at the top turn coroutine tasks
// into plain values: awaited returns what a task produced, succeeded tells whether it ended
// without an exception. Each test starts with a new cruise created by Ana with Bo and Cai in the
// crew. The account given to the last actAs decides under whose rights a call runs, so moving a
// call across an actAs changes what is tested.
template <typename T>
T awaited(QCoro::Task<T> task)
{
    std::optional<T> out;
    test::runTask([](QCoro::Task<T> task, std::optional<T> *out) -> QCoro::Task<> {
        out->emplace(co_await std::move(task));
    }(std::move(task), &out));
    return std::move(*out);
}

// Turns any exception into false and drops its details. It suits calls whose refusal is the
// expected result as well as calls that must work.
bool succeeded(QCoro::Task<> task)
{
    bool ok = false;
    // Task and result pointer go in as parameters, which the coroutine frame keeps. Captures would
    // belong to the temporary lambda and be gone after the first suspension.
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

// Takes any list whose elements have a `name`, such as items or catalogue lists. The order is
// kept, so comparing the result also checks the sorting.
template <typename List>
QStringList namesOf(const List &items)
{
    QStringList names;
    for (const auto &item : items) {
        names.append(item.name);
    }
    return names;
}

// Each call makes a new item with its own id, so a test that needs the same stored row again has
// to keep the object.
PackingListEntriesData item(const char *name)
{
    return PackingListEntriesData::createNew(QString::fromUtf8(name));
}

class PackingListsBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        ana = signUp("packing-lists-skipper", QStringLiteral("Ana"));
        bo = signUp("packing-lists-crew", QStringLiteral("Bo"));
        cai = signUp("packing-lists-crew", QStringLiteral("Cai"));
        cruise = cruiseOf(ana, QStringLiteral("Packing cruise"), {&bo, &cai});
        save(ana, cruise);
    }

    static DatabaseBackendSupabase &backend() { return DatabaseBackendSupabase::instance(); }

    // Sorted by the stored position, so the index in the result can be compared with the index in
    // the saved list.
    static QJsonArray itemRows(const QString &listId)
    {
        return stored(QStringLiteral("packingListEntriesData"),
                      QStringLiteral("packingListId=eq.%1&order=position.asc").arg(listId));
    }

    // Counts over all lists of the member, which is enough here because the account is new in each
    // test.
    static QJsonArray ticksOf(const Account &member)
    {
        return stored(QStringLiteral("packingListItemPacked"), QStringLiteral("userId=eq.") + member.id);
    }

    Account ana, bo, cai;
    CruisesData cruise;
};

// Takes one list through its life: saved by the skipper, ticked by the crew, changed, saved with
// an error, emptied and deleted. Each stage builds on the rows the one before left behind.
TEST_F(PackingListsBackend, TheCruiseListKeepsItsOrderAndTheCrewsTicksOnKeptItems)
{
    actAs(ana);
    // The order is deliberately not alphabetical, so a list sorted by name would fail the position
    // checks.
    const PackingListEntriesData c = item("Compass"), a = item("Anchor light"), b = item("Boots");
    // The id of an empty list stands for having no catalogue source: it is stored as null and read
    // back as an empty text.
    PackingListData list = PackingListData::create(cruise.id, {c, a, b}, PackingListData::empty().id, "Summer");
    ASSERT_TRUE(succeeded(backend().packingTripDataSaveAndChange(DataAccessCall{}, list)));
    const QJsonArray rows = itemRows(list.id);
    ASSERT_EQ(rows.size(), 3);
    for (int position = 0; position < 3; ++position) {
        EXPECT_EQ(rows.at(position)[QStringLiteral("id")].toString(), list.entries.at(position).id);
        EXPECT_EQ(rows.at(position)[QStringLiteral("position")].toInt(), position);
    }
    EXPECT_TRUE(stored(QStringLiteral("packingListData"), QStringLiteral("id=eq.") + list.id)
                    .first()[QStringLiteral("sourceCatalogId")]
                    .isNull());

    // Bo did not write the list, so this also shows that a crew member can read it.
    actAs(bo);
    const std::optional<PackingListData> read =
        awaited(backend().packingTripDataLoadByCruisesId(DataAccessCall{}, cruise.id));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->entries, list.entries);
    EXPECT_EQ(read->sourceCatalogId, QString());
    EXPECT_EQ(read->name, QStringLiteral("Summer"));
    EXPECT_TRUE(awaited(backend().packingItemPackedLoadForUser(list.id, bo.id))->isEmpty()) << "never ticked";
    // Setting, clearing and setting again must all work on one row. A ends unticked while its row
    // remains, and B is ticked so that its tick can vanish later.
    ASSERT_TRUE(awaited(backend().packingItemPackedSet(a.id, true, bo.id)));
    ASSERT_TRUE(awaited(backend().packingItemPackedSet(a.id, false, bo.id)));
    ASSERT_TRUE(awaited(backend().packingItemPackedSet(b.id, true, bo.id)));
    const QJsonArray aTicks = stored(QStringLiteral("packingListItemPacked"), QStringLiteral("entryId=eq.") + a.id);
    ASSERT_EQ(aTicks.size(), 1) << "one row per item and user";
    EXPECT_FALSE(aTicks.first()[QStringLiteral("packed")].toBool()) << "holding the last value";
    // Ticked once more, so that there is a true value to find after the skipper's next save.
    ASSERT_TRUE(awaited(backend().packingItemPackedSet(a.id, true, bo.id)));

    // The skipper drops B and adds D in front: A keeps its row and Bo's tick, B's tick goes with B.
    actAs(ana);
    const PackingListEntriesData d = item("Dry bag");
    // Compass and Anchor light come back with their old ids, so the save has to move their rows:
    // Compass from 0 to 1, Anchor light from 1 to 2. Deleting and inserting all items anew would
    // lose Bo's tick.
    list.entries = {d, c, a};
    ASSERT_TRUE(succeeded(backend().packingTripDataSaveAndChange(DataAccessCall{}, list)));
    actAs(bo);
    EXPECT_EQ(namesOf(awaited(backend().packingTripDataLoadByCruisesId(DataAccessCall{}, cruise.id))->entries),
              (QStringList{"Dry bag", "Compass", "Anchor light"}));
    const auto ticks = awaited(backend().packingItemPackedLoadForUser(list.id, bo.id));
    ASSERT_TRUE(ticks.has_value());
    // The map holds only A: B's tick went with its item, and items that were not ticked have no
    // entry.
    EXPECT_EQ(*ticks, (QMap<QString, bool>{{a.id, true}}));
    EXPECT_EQ(ticksOf(bo).size(), 1);

    // A save that fails (the same item twice) keeps every stored item.
    actAs(ana);
    // The faulty list is a copy, so `list` still matches what is stored and can be used for the
    // next save.
    PackingListData broken = list;
    broken.entries = {c, c};
    EXPECT_FALSE(succeeded(backend().packingTripDataSaveAndChange(DataAccessCall{}, broken)));
    // Three rows show that the refused save did not remove the old items before it failed.
    EXPECT_EQ(itemRows(list.id).size(), 3);

    // A list without items keeps no item row.
    list.entries.clear();
    // Clearing the items also removes the last tick, as ticks do not outlive the item they belong
    // to.
    ASSERT_TRUE(succeeded(backend().packingTripDataSaveAndChange(DataAccessCall{}, list)));
    EXPECT_TRUE(itemRows(list.id).isEmpty());
    EXPECT_TRUE(ticksOf(bo).isEmpty());
    ASSERT_TRUE(awaited(backend().packingTripDataDelete(DataAccessCall{}, cruise.id)));
    const std::optional<PackingListData> none =
        awaited(backend().packingTripDataLoadByCruisesId(DataAccessCall{}, cruise.id));
    // A cruise without a list is a successful load: the optional is filled, and the empty cruise
    // id marks the record as empty.
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->cruisesId.isEmpty());
}

// First tries an unknown catalogue id, which must leave the old list alone, then a real one, which
// must replace it along with its ticks.
TEST_F(PackingListsBackend, AssignmentReplacesTheCruisesListOrChangesNothing)
{
    actAs(cai);
    PackingListCatalogData source = PackingListCatalogData::empty();
    source.name = QStringLiteral("Weekend");
    source.description = QStringLiteral("two nights");
    // The list belongs to Cai but is assigned by Ana, so it has to be shared for her to read it.
    source.shared = true;
    source.entries = {item("Towel"), item("Sunscreen")};
    ASSERT_TRUE(succeeded(backend().packingListCatalogSaveAndChange(DataAccessCall{}, source)));

    actAs(ana);
    const PackingListData old = PackingListData::create(cruise.id, {item("Boots")}, PackingListData::empty().id);
    ASSERT_TRUE(succeeded(backend().packingTripDataSaveAndChange(DataAccessCall{}, old)));
    actAs(bo);
    // Gives the old list a tick, so that the test can see it disappear with the replacement.
    ASSERT_TRUE(awaited(backend().packingItemPackedSet(old.entries.first().id, true, bo.id)));

    actAs(ana);
    // A new id matches no catalogue list. The call still returns a value, but an empty record, so
    // callers have to look at the cruise id and not only at the optional.
    const std::optional<PackingListData> missing =
        awaited(backend().packingTripAssignFromCatalog(newId(), DataAccessCall{}, cruise.id));
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->cruisesId.isEmpty());
    EXPECT_TRUE(missing->entries.isEmpty());
    // Comparing ids and not just the number of lists shows that the old list itself is still
    // there.
    EXPECT_EQ(idsOf(stored(QStringLiteral("packingListData"), QStringLiteral("cruisesId=eq.") + cruise.id)),
              QStringList{old.id});
    EXPECT_EQ(itemRows(old.id).size(), 1);

    const std::optional<PackingListData> copied =
        awaited(backend().packingTripAssignFromCatalog(source.id, DataAccessCall{}, cruise.id));
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(copied->cruisesId, cruise.id);
    EXPECT_EQ(copied->sourceCatalogId, source.id);
    EXPECT_EQ(copied->name, QStringLiteral("Weekend"));
    EXPECT_EQ(copied->description, QStringLiteral("two nights"));
    EXPECT_EQ(namesOf(copied->entries), (QStringList{"Towel", "Sunscreen"}));
    // Copied items get new ids, so ticks on the cruise's list belong to its own items and not to
    // those of the catalogue.
    for (int index = 0; index < 2; ++index) {
        EXPECT_NE(copied->entries.at(index).id, source.entries.at(index).id);
    }
    EXPECT_EQ(idsOf(stored(QStringLiteral("packingListData"), QStringLiteral("cruisesId=eq.") + cruise.id)),
              QStringList{copied->id})
        << "exactly one list for the cruise";
    EXPECT_TRUE(ticksOf(bo).isEmpty()) << "the ticks of the replaced list went with it";
    // Loaded again to show that the returned copy matches what was stored, the item ids included.
    const std::optional<PackingListData> read =
        awaited(backend().packingTripDataLoadByCruisesId(DataAccessCall{}, cruise.id));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->entries, copied->entries);
    EXPECT_EQ(read->sourceCatalogId, source.id);
}

// A member's own items are written and changed only by that member; other crew cannot see them.
// They can be removed by the skipper, but only once the member is out of the crew.
TEST_F(PackingListsBackend, PersonalItemsAreTheMembersOwnAndGoWhenHeLeaves)
{
    actAs(ana);
    const PackingListData list =
        PackingListData::create(cruise.id, {item("Boots"), item("Lifejacket")}, PackingListData::empty().id);
    ASSERT_TRUE(succeeded(backend().packingTripDataSaveAndChange(DataAccessCall{}, list)));

    actAs(bo);
    QList<PackingListPersonalEntriesData> mine{PackingListPersonalEntriesData::createNew(QStringLiteral("Ukulele")),
                                               PackingListPersonalEntriesData::createNew(QStringLiteral("Book"))};
    // One item is saved as packed and the other is toggled afterwards, so both ways of setting the
    // flag are covered.
    mine[1].packed = true;
    ASSERT_TRUE(succeeded(backend().packingPersonalEntriesSaveAndChange(DataAccessCall{}, cruise.id, mine, bo.id)));
    ASSERT_TRUE(awaited(backend().packingPersonalEntryToggle(mine[0].id, true)));
    // Follows the toggle in the local list, so that the comparison below covers order and flags of
    // both items.
    mine[0].packed = true;
    EXPECT_EQ(awaited(backend().packingPersonalEntriesLoad(DataAccessCall{}, cruise.id, bo.id)), mine);
    ASSERT_TRUE(awaited(backend().packingItemPackedSet(list.entries.first().id, true, bo.id)));
    // Bo names Cai as the owner. Even an empty list, which has no item to write, must be refused,
    // as accepting it would clear the other member's items.
    EXPECT_FALSE(succeeded(backend().packingPersonalEntriesSaveAndChange(DataAccessCall{}, cruise.id, {}, cai.id)))
        << "nobody writes another member's items";

    actAs(cai);
    // Reading another member's items is not an error; it gives an empty list.
    EXPECT_TRUE(awaited(backend().packingPersonalEntriesLoad(DataAccessCall{}, cruise.id, bo.id))->isEmpty());
    EXPECT_FALSE(succeeded(deletePackingDataOfMember(cruise.id, bo.id))) << "a plain crew member removes nothing";

    actAs(ana);
    // Being the skipper is not enough: the crew row of the member protects the data as long as it
    // exists.
    EXPECT_FALSE(succeeded(deletePackingDataOfMember(cruise.id, bo.id))) << "not while Bo sails";
    // The statement names only the crew row; items and ticks are left to the call that follows.
    superuserExec(QStringLiteral("DELETE FROM public.\"crewData\" WHERE \"cruisesId\" = $1 AND \"userId\"::text = $2"),
                  {cruise.id, bo.id});
    ASSERT_TRUE(succeeded(deletePackingDataOfMember(cruise.id, bo.id)));
    EXPECT_TRUE(
        stored(QStringLiteral("packingListPersonalEntriesData"), QStringLiteral("userId=eq.") + bo.id).isEmpty());
    EXPECT_TRUE(ticksOf(bo).isEmpty());
}

TEST_F(PackingListsBackend, CatalogueListsAreTheOwnersAndSharedOnesAreReadByAll)
{
    actAs(ana);
    // Saves under the account that is current at the time of the call: three lists for Ana, then
    // two for Bo. The returned record carries the id needed to find the list again.
    const auto saveAs = [&](const QString &name, bool shared, QList<PackingListEntriesData> items = {}) {
        PackingListCatalogData list = PackingListCatalogData::empty();
        list.name = name;
        list.shared = shared;
        list.entries = std::move(items);
        EXPECT_TRUE(succeeded(backend().packingListCatalogSaveAndChange(DataAccessCall{}, list)));
        return list;
    };
    // Other tests share the stand-in: this test's lists carry a tag of their own.
    const QString tag = QLatin1Char(' ') + newId().left(8);
    const PackingListCatalogData target =
        saveAs(QStringLiteral("Kit 50%_(x,y)") + tag, true, {item("Rope"), item("Knife")});
    // Would match if the search text were read as a pattern.
    saveAs(QStringLiteral("Lit 50xx(x,y)") + tag, true);
    saveAs(QStringLiteral("Zz private") + tag, false);

    actAs(bo);
    // Saved before the one whose name sorts first, so the expected order can only come from
    // sorting.
    saveAs(QStringLiteral("Yacht own"), false);
    saveAs(QStringLiteral("Boat shared"), true);
    const QStringList all = namesOf(awaited(backend().packingListCatalogDataLoadHeader(DataAccessCall{}, false)));
    ASSERT_GE(all.size(), 2);
    // Bo owns exactly two lists, so the first two places must be his, ahead of shared lists of
    // others whatever their names are.
    EXPECT_EQ(all.mid(0, 2), (QStringList{"Boat shared", "Yacht own"})) << "own lists first by name";
    EXPECT_EQ(all.count(QStringLiteral("Boat shared")), 1) << "an own shared list once";
    // Skips Bo's own lists and then keeps only those with the tag, as shared lists of other tests
    // may lie in between. Ana's private list carries the tag too and would show up here if it
    // leaked.
    const QStringList tagged = all.mid(2).filter(tag);
    EXPECT_EQ(tagged, (QStringList{"Kit 50%_(x,y)" + tag, "Lit 50xx(x,y)" + tag}))
        << "then the others' shared ones by name, never an unshared one";
    // With true only the caller's own lists are returned, shared or not.
    EXPECT_EQ(namesOf(awaited(backend().packingListCatalogDataLoadHeader(DataAccessCall{}, true))),
              (QStringList{"Boat shared", "Yacht own"}));
    // The search text must be taken literally. Read as a pattern, the percent sign could stand for
    // the first x and the underscore for the second, so "50%_(x,y)" would also find "50xx(x,y)".
    EXPECT_EQ(namesOf(awaited(backend().packingListCatalogDataLoadWithString(DataAccessCall{}, "50%_(x,y)" + tag))),
              QStringList{"Kit 50%_(x,y)" + tag});
    EXPECT_EQ(awaited(backend().packingListCatalogDataLoadWithString(DataAccessCall{}, "")).size(), all.size())
        << "an empty text finds them all";

    const std::optional<PackingListCatalogData> read =
        awaited(backend().packingListCatalogDataLoadWithId(DataAccessCall{}, target.id));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->entries, target.entries);
    // Bo is reading here, yet the record still names Ana as owner, which is what the attempts
    // below start from.
    EXPECT_EQ(read->userId, ana.id);
    EXPECT_TRUE(read->shared);

    // Another user's list: a rename or delete changes nothing; a save under its id is refused.
    EXPECT_TRUE(awaited(backend().packingListCatalogRename(target.id, DataAccessCall{}, QStringLiteral("Mine"))));
    // Both calls report true although no row was changed, so their result does not tell whether
    // the list was the caller's. The reload further down does.
    EXPECT_TRUE(awaited(backend().packingListCatalogDataDelete(DataAccessCall{}, target.id)));
    PackingListCatalogData claimed = *read;
    // Emptying the items makes a wrongly accepted save visible, since the two stored items would
    // be gone.
    claimed.entries.clear();
    EXPECT_FALSE(succeeded(backend().packingListCatalogSaveAndChange(DataAccessCall{}, claimed)));
    const std::optional<PackingListCatalogData> kept =
        awaited(backend().packingListCatalogDataLoadWithId(DataAccessCall{}, target.id));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->name, QStringLiteral("Kit 50%_(x,y)") + tag);
    EXPECT_EQ(kept->entries.size(), 2);

    // A record that names another owner is saved under the caller.
    PackingListCatalogData copy = PackingListCatalogData::empty();
    // The owner in the record is not believed: the stored row names Bo, who makes the call.
    copy.userId = ana.id;
    copy.name = QStringLiteral("Copied");
    ASSERT_TRUE(succeeded(backend().packingListCatalogSaveAndChange(DataAccessCall{}, copy)));
    EXPECT_EQ(stored(QStringLiteral("packingListDataCatalog"), QStringLiteral("id=eq.") + copy.id)
                  .first()[QStringLiteral("userId")]
                  .toString(),
              bo.id);

    actAs(ana);
    // The same two calls that did nothing for Bo now come from the owner, and the delete takes the
    // list's item rows with it.
    ASSERT_TRUE(awaited(backend().packingListCatalogRename(target.id, DataAccessCall{}, QStringLiteral("Basics"))));
    ASSERT_TRUE(awaited(backend().packingListCatalogDataDelete(DataAccessCall{}, target.id)));
    EXPECT_TRUE(stored(QStringLiteral("packingListEntriesDataCatalog"), QStringLiteral("packingListId=eq.") + target.id)
                    .isEmpty());
}

} // namespace
} // namespace velmar::packing_lists_backend_test
