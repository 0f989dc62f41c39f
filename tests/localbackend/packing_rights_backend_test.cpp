// Who may read and change a cruise's packing list, the members' ticks and personal items and each user's
// packing catalogue on the shared stand-in: an outsider, two crew members and the skipper.
#include "cruise_fixture.h"

#include <gtest/gtest.h>

namespace velmar::packing_rights_backend_test
{
namespace
{

using namespace cruise_fixture;

// Each test starts with four accounts, one cruise and six seeded rows: the cruise's list with one
// item, Bo's tick on that item, Bo's personal item, and Bo's catalogue list with one item. A test
// acts as one account through table requests and procedure calls, then reads the rows back with
// storedRow, so a refusal is judged by what is left in the tables as well as by the reply.
class PackingRightsBackend : public CruisesBackend
{
protected:
    void SetUp() override
    {
        CruisesBackend::SetUp();
        skipper = signUp("packing-skipper", QStringLiteral("Ana"));
        bo = signUp("packing-crew", QStringLiteral("Bo"));
        cai = signUp("packing-crew", QStringLiteral("Cai"));
        outsider = signUp("packing-outsider", QStringLiteral("Dan"));
        // The accounts come first because cruiseOf takes the skipper and the two crew members. The
        // outsider is signed up as well but is not passed in, so that account has no place in this
        // cruise.
        cruise = cruiseOf(skipper, QStringLiteral("Packing cruise"), {&bo, &cai});
        save(skipper, cruise);

        // The ids are kept in members so that the tests can address exactly these rows later. The
        // catalogue's item gets its id inline further down, as no test looks it up by id.
        listId = newId();
        itemId = newId();
        tickId = newId();
        personalId = newId();
        catalogId = newId();
        // The rows go in through superuser SQL, so the set-up does not depend on the rights under
        // test. Each row is inserted after the one whose id it carries: the list, then its item,
        // then the tick on that item.
        superuserExec(QStringLiteral("INSERT INTO public.\"packingListData\" (id, \"cruisesId\", name) "
                                     "VALUES ($1, $2, 'Summer')"),
                      {listId, cruise.id});
        superuserExec(QStringLiteral("INSERT INTO public.\"packingListEntriesData\" (id, \"packingListId\", name) "
                                     "VALUES ($1, $2, 'Boots')"),
                      {itemId, listId});
        // Seeded as packed because tryTableWrites tries to set false for the same item and user;
        // an overwritten tick is then visible.
        superuserExec(
            QStringLiteral("INSERT INTO public.\"packingListItemPacked\" (id, \"entryId\", \"userId\", packed) "
                           "VALUES ($1, $2, $3, true)"),
            {tickId, itemId, bo.id});
        // No packed value is given here. expectUntouched expects it to read as false, so the
        // attempt to set it to true would show.
        superuserExec(QStringLiteral("INSERT INTO public.\"packingListPersonalEntriesData\" (id, \"cruisesId\", "
                                     "\"userId\", name) VALUES ($1, $2, $3, 'Ukulele')"),
                      {personalId, cruise.id, bo.id});
        superuserExec(QStringLiteral("INSERT INTO public.\"packingListDataCatalog\" (id, \"userId\", name) "
                                     "VALUES ($1, $2, 'Private kit')"),
                      {catalogId, bo.id});
        superuserExec(QStringLiteral("INSERT INTO public.\"packingListEntriesDataCatalog\" (id, \"packingListId\", "
                                     "name) VALUES ($1, $2, 'Headlamp')"),
                      {newId(), catalogId});
    }

    // Runs one table request as the account; true when the backend accepted it.
    template <typename Build>
    static bool accepted(const Account &account, Build build)
    {
        // Accepted means no more than that no PostgrestException was thrown. An update or delete
        // whose filter matches no row the account may touch can also end without one, so for such
        // writes the tests look at the stored rows instead of this result.
        bool ok = false;
        // Everything the coroutine needs comes in as parameters, which are copied into its frame,
        // so nothing hangs on the lifetime of the temporary lambda object.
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

    // Gives an empty object when no row has this id. A field of an empty object reads as an empty
    // string or false, so a flag expected to be false does not prove that the row exists; the name
    // checked beside it does.
    static QJsonObject storedRow(const QString &table, const QString &id)
    {
        const QJsonArray rows = stored(table, QStringLiteral("id=eq.") + id);
        return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    }

    // Both ids stay the seeded ones and the same name goes to the list and its item, so an
    // accepted save renames both rows at once.
    QJsonObject listPayload(const QString &name) const
    {
        return {{QStringLiteral("id"), listId},
                {QStringLiteral("cruisesId"), cruise.id},
                {QStringLiteral("name"), name},
                {QStringLiteral("entries"),
                 QJsonArray{QJsonObject{{QStringLiteral("id"), itemId}, {QStringLiteral("name"), name}}}}};
    }

    // The writes a caller could try on Bo's rows and the cruise's list; each names the procedure and its
    // arguments.
    struct Call {
        // Points at a string literal, so copies of a Call stay valid.
        const char *function;
        QJsonObject args;
    };

    // The caller's id enters only the last call, which presents Bo's catalogue list with the
    // caller as its userId. That payload alone looks like a list of the caller's own, so the
    // refusal has to take the stored owner into account.
    QList<Call> writesOnOthersRows(const Account &caller) const
    {
        // An empty p_entries asks to replace Bo's personal items with nothing; if it were
        // accepted, expectUntouched would miss the Ukulele row.
        return {
            {"save_packing_list", {{QStringLiteral("p_list"), listPayload(QStringLiteral("Taken"))}}},
            {"assign_packing_list_from_catalog",
             {{QStringLiteral("p_catalog_list_id"), catalogId}, {QStringLiteral("p_cruise_id"), cruise.id}}},
            {"replace_packing_personal_entries",
             {{QStringLiteral("p_cruise_id"), cruise.id},
              {QStringLiteral("p_user_id"), bo.id},
              {QStringLiteral("p_entries"), QJsonArray{}}}},
            {"delete_packing_ticks_for_user",
             {{QStringLiteral("p_cruise_id"), cruise.id},
              {QStringLiteral("p_user_id"), bo.id},
              {QStringLiteral("p_entry_ids"), QJsonArray{itemId}}}},
            {"delete_packing_personal_entries_for_user",
             {{QStringLiteral("p_cruise_id"), cruise.id}, {QStringLiteral("p_user_id"), bo.id}}},
            {"save_packing_list_catalog",
             {{QStringLiteral("p_list"),
               QJsonObject{{QStringLiteral("id"), catalogId},
                           {QStringLiteral("name"), QStringLiteral("Taken")},
                           {QStringLiteral("userId"), caller.id}}}}},
        };
    }

    // Bo's rows and the cruise's list are as the set-up stored them.
    void expectUntouched() const
    {
        // The seeded values differ from what the attempts write: Summer against Taken, Boots
        // against Taken or Sandals, a packed tick against an unpacked one. A deleted row reads as
        // an empty object and fails here too.
        const QJsonObject list = storedRow(QStringLiteral("packingListData"), listId);
        EXPECT_EQ(list[QStringLiteral("name")].toString(), QStringLiteral("Summer"));
        EXPECT_EQ(storedRow(QStringLiteral("packingListEntriesData"), itemId)[QStringLiteral("name")].toString(),
                  QStringLiteral("Boots"));
        const QJsonObject tick = storedRow(QStringLiteral("packingListItemPacked"), tickId);
        EXPECT_TRUE(tick[QStringLiteral("packed")].toBool());
        const QJsonObject personal = storedRow(QStringLiteral("packingListPersonalEntriesData"), personalId);
        EXPECT_EQ(personal[QStringLiteral("name")].toString(), QStringLiteral("Ukulele"));
        EXPECT_FALSE(personal[QStringLiteral("packed")].toBool());
        const QJsonObject catalog = storedRow(QStringLiteral("packingListDataCatalog"), catalogId);
        EXPECT_EQ(catalog[QStringLiteral("name")].toString(), QStringLiteral("Private kit"));
        // The owner is compared as well as the name, because save_packing_list_catalog is tried
        // with the caller's id in userId.
        EXPECT_EQ(catalog[QStringLiteral("userId")].toString(), bo.id);
    }

    // Direct table writes on Bo's rows and the cruise's list; none may change anything.
    void tryTableWrites(const Account &caller) const
    {
        // The results of these requests are ignored: an error and a request that matches no rows
        // are both fine. The proof is in the rows, so a test has to call expectUntouched
        // afterwards.
        accepted(caller, [&](SupabaseClient &c) {
            return c.from(QStringLiteral("packingListData")).delete_().eq(QStringLiteral("cruisesId"), cruise.id);
        });
        accepted(caller, [&](SupabaseClient &c) {
            return c.from(QStringLiteral("packingListEntriesData"))
                .update({{QStringLiteral("name"), QStringLiteral("Sandals")}})
                .eq(QStringLiteral("id"), itemId);
        });
        // The conflict columns are entryId and userId, so in spite of the new id this request aims
        // at Bo's existing tick and would turn it from true to false, not add a second row.
        accepted(caller, [&](SupabaseClient &c) {
            return c.from(QStringLiteral("packingListItemPacked"))
                .upsert(QJsonObject{{QStringLiteral("id"), newId()},
                                    {QStringLiteral("entryId"), itemId},
                                    {QStringLiteral("userId"), bo.id},
                                    {QStringLiteral("packed"), false}},
                        QStringLiteral("entryId,userId"));
        });
        accepted(caller, [&](SupabaseClient &c) {
            return c.from(QStringLiteral("packingListPersonalEntriesData"))
                .update({{QStringLiteral("packed"), true}})
                .eq(QStringLiteral("id"), personalId);
        });
        accepted(caller, [&](SupabaseClient &c) {
            return c.from(QStringLiteral("packingListDataCatalog"))
                .update({{QStringLiteral("name"), QStringLiteral("Taken")}})
                .eq(QStringLiteral("id"), catalogId);
        });
        accepted(caller, [&](SupabaseClient &c) {
            return c.from(QStringLiteral("packingListDataCatalog")).delete_().eq(QStringLiteral("id"), catalogId);
        });
    }

    // Bo owns the seeded tick, personal item and catalogue list. Cai is in the same crew but owns
    // none of them, which separates the rights of a member from those of an owner.
    Account skipper, bo, cai, outsider;
    CruisesData cruise;
    // Ids of the seeded rows, made anew for each test because SetUp runs before each one.
    QString listId, itemId, tickId, personalId, catalogId;
};

TEST_F(PackingRightsBackend, AnOutsiderReadsAndChangesNothingOfTheCruisesPackingRows)
{
    // Each filter matches exactly one seeded row; the counts of 0 and 1 below rest on that.
    const struct {
        const char *table;
        const char *column;
        QString value;
    } reads[] = {
        {"packingListData", "cruisesId", cruise.id},
        {"packingListEntriesData", "packingListId", listId},
        {"packingListItemPacked", "entryId", itemId},
        {"packingListPersonalEntriesData", "cruisesId", cruise.id},
        {"packingListDataCatalog", "id", catalogId},
        {"packingListEntriesDataCatalog", "packingListId", catalogId},
    };

    for (const auto &read : reads) {
        SCOPED_TRACE(read.table);
        // A count of 0 would also come from a filter that matches nothing, which is why the same
        // read is repeated as Bo.
        EXPECT_EQ(readAs(outsider, QLatin1String(read.table), QLatin1String(read.column), read.value).size(), 0);
        // the same rows are there for their owner
        EXPECT_EQ(readAs(bo, QLatin1String(read.table), QLatin1String(read.column), read.value).size(), 1);
    }

    tryTableWrites(outsider);
    // This tick carries the outsider's own user id, so there is no existing row to collide with
    // and no filter that could quietly match nothing. The backend has to refuse it, and here the
    // result is checked.
    EXPECT_FALSE(accepted(outsider, [&](SupabaseClient &c) {
        return c.from(QStringLiteral("packingListItemPacked"))
            .upsert(QJsonObject{{QStringLiteral("id"), newId()},
                                {QStringLiteral("entryId"), itemId},
                                {QStringLiteral("userId"), outsider.id},
                                {QStringLiteral("packed"), true}},
                    QStringLiteral("entryId,userId"));
    })) << "no tick on an item of a cruise the caller does not sail in";
    // 42501 is PostgreSQL's code for insufficient privilege. Asking for exactly this code tells a
    // refusal from a call that failed for another reason, such as a wrong argument name.
    for (const Call &call : writesOnOthersRows(outsider)) {
        SCOPED_TRACE(call.function);
        EXPECT_EQ(rpc(outsider, QLatin1String(call.function), call.args).code, QStringLiteral("42501"));
    }
    // The outsider names their own user id here, so the refusal cannot be about touching another
    // user's items; it has to come from not belonging to the cruise.
    EXPECT_EQ(rpc(outsider,
                  QStringLiteral("replace_packing_personal_entries"),
                  {{QStringLiteral("p_cruise_id"), cruise.id},
                   {QStringLiteral("p_user_id"), outsider.id},
                   {QStringLiteral("p_entries"), QJsonArray{}}})
                  .code,
              QStringLiteral("42501"));
    expectUntouched();
    // expectUntouched looks up seeded ids only and would not notice an extra row. Counting by item
    // shows that Bo's tick is still the only one.
    EXPECT_EQ(stored(QStringLiteral("packingListItemPacked"), QStringLiteral("entryId=eq.") + itemId).size(), 1);
}

TEST_F(PackingRightsBackend, AMemberNeverSeesOrChangesAnotherMembersTicksOrPersonalItems)
{
    // The skipper is checked together with Cai, because leading the cruise gives no view of Bo's
    // ticks or personal items either.
    for (const Account *reader : {&cai, &skipper}) {
        SCOPED_TRACE(reader->name.toStdString());
        EXPECT_EQ(readAs(*reader, QStringLiteral("packingListItemPacked"), QStringLiteral("entryId"), itemId).size(),
                  0);
        EXPECT_EQ(
            readAs(*reader, QStringLiteral("packingListPersonalEntriesData"), QStringLiteral("cruisesId"), cruise.id)
                .size(),
            0);
        // The cruise's list itself is the crew's.
        EXPECT_EQ(
            readAs(*reader, QStringLiteral("packingListEntriesData"), QStringLiteral("packingListId"), listId).size(),
            1);
    }

    // Cai belongs to the crew, so these refusals depend on who owns the rows and who may edit the
    // list, not on membership of the cruise.
    tryTableWrites(cai);
    for (const Call &call : writesOnOthersRows(cai)) {
        SCOPED_TRACE(call.function);
        EXPECT_EQ(rpc(cai, QLatin1String(call.function), call.args).code, QStringLiteral("42501"));
    }
    // Compared before Cai's permitted writes, so that a failure points to the refused ones; the
    // second comparison at the end covers the writes in between.
    expectUntouched();

    // Her own tick and her own items are hers.
    EXPECT_TRUE(accepted(cai, [&](SupabaseClient &c) {
        // The pair of item and user is new with Cai's id, so this adds a second tick for the item
        // beside Bo's.
        return c.from(QStringLiteral("packingListItemPacked"))
            .upsert(QJsonObject{{QStringLiteral("id"), newId()},
                                {QStringLiteral("entryId"), itemId},
                                {QStringLiteral("userId"), cai.id},
                                {QStringLiteral("packed"), true}},
                    QStringLiteral("entryId,userId"));
    }));
    // An empty code means that the procedure went through.
    EXPECT_TRUE(rpc(cai,
                    QStringLiteral("replace_packing_personal_entries"),
                    {{QStringLiteral("p_cruise_id"), cruise.id},
                     {QStringLiteral("p_user_id"), cai.id},
                     {QStringLiteral("p_entries"),
                      QJsonArray{QJsonObject{{QStringLiteral("id"), newId()}, {QStringLiteral("name"), "Hat"}}}}})
                    .code.isEmpty());
    // An item id of Bo's list cannot be taken over into hers.
    EXPECT_EQ(rpc(cai,
                  QStringLiteral("replace_packing_personal_entries"),
                  {{QStringLiteral("p_cruise_id"), cruise.id},
                   {QStringLiteral("p_user_id"), cai.id},
                   {QStringLiteral("p_entries"),
                    QJsonArray{QJsonObject{{QStringLiteral("id"), personalId}, {QStringLiteral("name"), "Mine"}}}}})
                  .code,
              QStringLiteral("42501"));
    // Two ticks are stored for the item by now, Bo's and Cai's, and Cai reads one of them.
    EXPECT_EQ(readAs(cai, QStringLiteral("packingListItemPacked"), QStringLiteral("entryId"), itemId).size(), 1);
    expectUntouched();
}

TEST_F(PackingRightsBackend, ACrewMemberCannotChangeTheCruiseListButTheSkipperCan)
{
    EXPECT_EQ(rpc(bo, QStringLiteral("save_packing_list"), {{QStringLiteral("p_list"), listPayload("Taken")}}).code,
              QStringLiteral("42501"));
    // The result is ignored, as in tryTableWrites; expectUntouched below shows whether the list is
    // still there.
    accepted(bo, [&](SupabaseClient &c) {
        return c.from(QStringLiteral("packingListData")).delete_().eq(QStringLiteral("cruisesId"), cruise.id);
    });
    EXPECT_EQ(rpc(bo,
                  QStringLiteral("assign_packing_list_from_catalog"),
                  {{QStringLiteral("p_catalog_list_id"), catalogId}, {QStringLiteral("p_cruise_id"), cruise.id}})
                  .code,
              QStringLiteral("42501"))
        << "not even with a catalogue list of his own";
    expectUntouched();

    // The payload repeats the seeded list and item ids, so this edits the existing rows instead of
    // making new ones. Bo's tick refers to the item by id and therefore has to survive the
    // renaming.
    ASSERT_TRUE(rpc(skipper, QStringLiteral("save_packing_list"), {{QStringLiteral("p_list"), listPayload("Sailing")}})
                    .code.isEmpty());
    EXPECT_EQ(storedRow(QStringLiteral("packingListData"), listId)[QStringLiteral("name")].toString(),
              QStringLiteral("Sailing"));
    EXPECT_TRUE(storedRow(QStringLiteral("packingListItemPacked"), tickId)[QStringLiteral("packed")].toBool())
        << "the kept item keeps Bo's tick";
    // A private catalogue list of another user is no source for the skipper.
    const Reply unreadable =
        rpc(skipper,
            QStringLiteral("assign_packing_list_from_catalog"),
            {{QStringLiteral("p_catalog_list_id"), catalogId}, {QStringLiteral("p_cruise_id"), cruise.id}});
    // This is not a refusal: the skipper may assign a list to this cruise, but Bo's catalogue list
    // yields nothing for them. The call ends without an error code and with null data.
    EXPECT_TRUE(unreadable.code.isEmpty());
    EXPECT_TRUE(unreadable.data.isNull());
    // An assignment that found no source must leave the cruise's present list in place.
    EXPECT_FALSE(storedRow(QStringLiteral("packingListData"), listId).isEmpty());
}

TEST_F(PackingRightsBackend, TheSkipperRemovesOnlyAFormerMembersTicksAndPersonalItemsUnseen)
{
    // Both procedures take the cruise and the user. The one for ticks also needs the item ids, so
    // its arguments start as a copy of these.
    const QJsonObject who{{QStringLiteral("p_cruise_id"), cruise.id}, {QStringLiteral("p_user_id"), bo.id}};
    QJsonObject ticks = who;
    ticks[QStringLiteral("p_entry_ids")] = QJsonArray{itemId};
    // While Bo sails, his ticks and items are his own.
    EXPECT_EQ(rpc(skipper, QStringLiteral("delete_packing_ticks_for_user"), ticks).code, QStringLiteral("42501"));
    EXPECT_EQ(rpc(skipper, QStringLiteral("delete_packing_personal_entries_for_user"), who).code,
              QStringLiteral("42501"));
    expectUntouched();

    // Removing the crew row ends Bo's membership and changes nothing else, so the same calls with
    // the same arguments now have to succeed. The user id is cast to text to be compared with the
    // string argument.
    superuserExec(QStringLiteral("DELETE FROM public.\"crewData\" WHERE \"cruisesId\" = $1 AND \"userId\"::text = $2"),
                  {cruise.id, bo.id});
    ASSERT_TRUE(rpc(skipper, QStringLiteral("delete_packing_ticks_for_user"), ticks).code.isEmpty());
    ASSERT_TRUE(rpc(skipper, QStringLiteral("delete_packing_personal_entries_for_user"), who).code.isEmpty());
    // A reply without an error does not show that anything was deleted, so the rows themselves are
    // looked up.
    EXPECT_TRUE(storedRow(QStringLiteral("packingListItemPacked"), tickId).isEmpty());
    EXPECT_TRUE(storedRow(QStringLiteral("packingListPersonalEntriesData"), personalId).isEmpty());
    // The item belongs to the cruise's list and has to outlive the tick that referred to it.
    EXPECT_FALSE(storedRow(QStringLiteral("packingListEntriesData"), itemId).isEmpty());
}

} // namespace
} // namespace velmar::packing_rights_backend_test
