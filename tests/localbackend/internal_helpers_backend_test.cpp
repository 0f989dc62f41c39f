// Which functions of the public schema the API roles may call: the procedures the application calls and the
// predicates row rules ask about the caller; never a helper that maps an id to its cruise or tells who sails
// with whom.
#include "backend_fixture.h"
#include "cruise_fixture.h"
#include "localbackend/pg.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QSet>

namespace velmar
{
namespace
{

using test::LocalBackend;

using namespace cruise_fixture;

// What the API roles may execute. A function is added here only when the application calls it, or when a row
// rule calls it and it answers about the caller alone (or computes from its arguments only).
const QSet<QString> &callableByClients()
{
    // The set is built on the first call and the same object is returned afterwards. Entries are
    // bare names without argument types, so one entry covers each overload of that name. The
    // comparison runs one way: a function the roles can execute but that is absent here fails the
    // test, while a name listed here that they cannot execute goes unnoticed.
    static const QSet<QString> names{
        // called by the application
        QStringLiteral("append_cruise_route"),
        QStringLiteral("assign_packing_list_from_catalog"),
        QStringLiteral("confirm_ships_cash_pending_payment"),
        QStringLiteral("convert_ships_cash_currency"),
        QStringLiteral("crew_member_opened_cruise"),
        QStringLiteral("delete_cruise"),
        QStringLiteral("delete_cruise_route"),
        QStringLiteral("delete_diary_entries_for_user"),
        QStringLiteral("delete_packing_personal_entries_for_user"),
        QStringLiteral("delete_packing_ticks_for_user"),
        QStringLiteral("delete_recipe"),
        QStringLiteral("delete_ship_data"),
        QStringLiteral("delete_shopping_list"),
        QStringLiteral("load_cruises_full"),
        QStringLiteral("replace_cruise_routes"),
        QStringLiteral("replace_diary_entries"),
        QStringLiteral("replace_packing_personal_entries"),
        QStringLiteral("replace_ships_cash_share_lines"),
        QStringLiteral("save_currency_exchange_rates"),
        QStringLiteral("save_packing_list"),
        QStringLiteral("save_packing_list_catalog"),
        QStringLiteral("set_cruise_co_skippers"),
        QStringLiteral("support_access_grant_all"),
        QStringLiteral("support_access_revoke"),
        QStringLiteral("support_contact_user_id"),
        QStringLiteral("sync_cruises_data"),
        QStringLiteral("sync_place_data"),
        QStringLiteral("sync_recipe_catalog_data"),
        QStringLiteral("sync_recipe_for_cruise"),
        QStringLiteral("sync_ships_cash_movements"),
        QStringLiteral("sync_shopping_list_catalog"),
        QStringLiteral("turn_picture"),
        QStringLiteral("upsert_cruise_route"),
        QStringLiteral("user_check_if_exists"),
        // predicates about the caller, asked by row rules
        QStringLiteral("chat_message_readable"),
        QStringLiteral("chat_message_sendable"),
        QStringLiteral("cruise_document_access"),
        QStringLiteral("document_upload_allowed"),
        QStringLiteral("has_active_support_grant"),
        QStringLiteral("is_cruise_member"),
        QStringLiteral("is_cruise_skipper"),
        QStringLiteral("is_packing_entry_member"),
        QStringLiteral("is_packing_list_member"),
        QStringLiteral("is_planned_route_member"),
        QStringLiteral("is_planned_route_skipper"),
        QStringLiteral("is_recipe_member"),
        QStringLiteral("is_ships_cash_member"),
        QStringLiteral("is_ships_cash_skipper"),
        QStringLiteral("is_shopping_list_member"),
        QStringLiteral("is_supporter"),
        QStringLiteral("logbook_file_access"),
        QStringLiteral("maritime_location_picture_folder"),
        QStringLiteral("may_read_packing_list_catalog"),
        QStringLiteral("may_read_picture"),
        QStringLiteral("may_read_pictures_of"),
        QStringLiteral("may_read_place"),
        QStringLiteral("may_read_recipe_catalog"),
        QStringLiteral("may_read_ship"),
        QStringLiteral("may_read_shopping_list_catalog"),
        QStringLiteral("may_remove_picture"),
        QStringLiteral("may_remove_pictures_of"),
        QStringLiteral("may_write_pictures_of"),
        QStringLiteral("may_see_passport_of"),
        QStringLiteral("may_support_read_picture"),
        QStringLiteral("may_support_read_pictures_of"),
        QStringLiteral("owns_shopping_list_catalog"),
        QStringLiteral("notification_writable"),
        QStringLiteral("shares_cruise_with"),
        QStringLiteral("ships_cash_movement_is_callers"),
        QStringLiteral("ships_cash_movement_is_members_share_line"),
        QStringLiteral("ships_cash_document_access"),
        QStringLiteral("ships_cash_receipt_uploader"),
        QStringLiteral("ship_document_access"),
        // computed from their arguments alone
        QStringLiteral("chat_direct_conversation_id"),
        QStringLiteral("logbook_event_ids"),
        QStringLiteral("ships_cash_is_pair"),
        // chat: clearing a conversation (called by the application), and whether the caller takes part in a
        // conversation (asked by the rules of its attachments)
        QStringLiteral("clear_chat_conversation"),
        QStringLiteral("is_chat_conversation_member"),
        // the support console: procedures the application calls, and the file predicate of a grant's reads
        QStringLiteral("may_support_read_file"),
        QStringLiteral("support_access_grant"),
        QStringLiteral("support_access_request"),
        QStringLiteral("support_access_respond"),
        QStringLiteral("support_broadcast_notification"),
        QStringLiteral("support_delete_cruise"),
        QStringLiteral("support_delete_user"),
        QStringLiteral("support_load_cruises"),
        QStringLiteral("support_load_users"),
        QStringLiteral("support_set_user_excluded"),
    };
    return names;
}

// Asks the database's own catalog instead of calling the functions, so a new function is covered
// without being named in the test. has_function_privilege reports the effective right, including
// one that reaches a role through PUBLIC, so a function whose default grant was never revoked
// turns up here too. DISTINCT folds overloads into one name.
TEST(InternalHelpers, OnlyTheApplicationsProceduresAndCallerPredicatesAreCallable)
{
    // A direct database connection, since the pg_proc catalog is read with plain SQL here and not
    // through the REST interface.
    localbackend::PgConnection db(LocalBackend::instance().databaseConnectionInfo());
    // Functions that belong to an extension are the extension's business, not the schema's.
    const localbackend::PgResult result = db.exec(
        QStringLiteral("SELECT DISTINCT p.proname FROM pg_proc AS p JOIN pg_namespace AS n ON n.oid = p.pronamespace "
                       "WHERE n.nspname = 'public' "
                       "  AND NOT EXISTS (SELECT 1 FROM pg_depend AS d WHERE d.objid = p.oid AND d.deptype = 'e') "
                       "  AND (has_function_privilege('anon', p.oid, 'EXECUTE') "
                       "       OR has_function_privilege('authenticated', p.oid, 'EXECUTE')) "
                       "ORDER BY 1"));
    // The names are gathered first and judged once, so a single failure message lists the whole
    // difference between grants and list.
    QStringList unexpected;
    for (const auto &row : result.rows) {
        // A null cell would become an empty name, which is not in the set, and so would count as
        // unexpected instead of being skipped.
        if (!callableByClients().contains(row.value(0).value_or(QString())))
            unexpected << row.value(0).value_or(QString());
    }
    // On failure, either revoke the right from the named functions or, if they meet the rule
    // stated at the list, add them there.
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(QStringLiteral(", ")).toStdString();
}

// PostgreSQL lets PUBLIC execute a newly created function unless default privileges say otherwise.
// The test therefore creates one without any GRANT or REVOKE and looks at what it was given: the
// two client roles must have nothing, and the service role must still be able to call it.
TEST(InternalHelpers, NoLaterFunctionIsCallableUntilAMigrationGrantsIt)
{
    // The probe depends on which role creates the function, because PostgreSQL keeps default
    // privileges per creating role. What is measured is thus the default for the role of this
    // connection.
    localbackend::PgConnection db(LocalBackend::instance().databaseConnectionInfo());
    // Creating a function is transactional in PostgreSQL, so the helper exists for this connection
    // alone and the rollback below removes it. Without the transaction it would stay in the shared
    // database.
    db.begin();
    // The body is irrelevant, as the function is never called; only its access rights are read.
    db.exec(QStringLiteral("CREATE FUNCTION public.later_helper() RETURNS integer LANGUAGE sql AS 'SELECT 1'"));
    // One row with three columns, in the order anon, authenticated, service_role; the checks below
    // address them by that position.
    const localbackend::PgResult result =
        db.exec(QStringLiteral("SELECT has_function_privilege('anon', 'public.later_helper()', 'EXECUTE'), "
                               "has_function_privilege('authenticated', 'public.later_helper()', 'EXECUTE'), "
                               "has_function_privilege('service_role', 'public.later_helper()', 'EXECUTE')"));
    // The answers are already held in `result`, so the function can be undone before they are
    // judged, and a failed expectation leaves nothing behind.
    db.rollback();
    // PostgreSQL writes booleans as the texts "t" and "f", hence the comparison with strings.
    EXPECT_EQ(result.value(0, 0), QStringLiteral("f"));
    EXPECT_EQ(result.value(0, 1), QStringLiteral("f"));
    // The counterpart of the two refusals: taking the default right away from everybody would pass
    // the lines above but fail here.
    EXPECT_EQ(result.value(0, 2), QStringLiteral("t"));
}

// Adds nothing to the cruise fixture; it gives the tests below a suite name of their own.
class InternalHelpersOverApi : public CruisesBackend
{
};

// The catalog test above reads grants, this one goes through the REST interface and calls the
// helpers. Each of the eleven functions is called by three signed-in accounts and once without a
// session. Belonging to the cruise must make no difference, so even its skipper is refused.
TEST_F(InternalHelpersOverApi, MappingHelpersAreRefusedToOutsidersAndCrewAlike)
{
    const Account skipper = signUp("helpers", QStringLiteral("Skipper"));
    const Account crew = signUp("helpers", QStringLiteral("Crew"));
    const Account outsider = signUp("helpers", QStringLiteral("Outsider"));
    // The crew account is a member of this cruise and the outsider is not, which gives the callers
    // three different relations to the same data.
    const CruisesData cruise = cruiseOf(skipper, QStringLiteral("Helpers"), {&crew});
    save(skipper, cruise);

    // The name is a plain C string because it is used both to build the request and to print the
    // failure message.
    struct Call {
        const char *function;
        QJsonObject args;
    };

    // Arguments carry the parameter names, since PostgREST finds a function by its name together
    // with the names of the arguments. A misspelt one would yield a "not found" error instead of
    // 42501 and fail the test. Freshly made ids are enough for several calls: the right to execute
    // is checked before the body runs, so whether the row exists does not matter.
    const Call calls[] = {
        {"ships_cash_cruise_id", {{QStringLiteral("p_ships_cash_id"), cruise.shipsCash.id}}},
        {"shopping_list_cruise_id", {{QStringLiteral("p_list_id"), newId()}}},
        {"recipe_cruise_id", {{QStringLiteral("p_recipe_id"), newId()}}},
        {"packing_list_cruise_id", {{QStringLiteral("p_list_id"), newId()}}},
        {"packing_entry_cruise_id", {{QStringLiteral("p_entry_id"), newId()}}},
        {"logbook_folder_cruise_id", {{QStringLiteral("p_folder"), newId()}}},
        {"diary_entry_cruise_id", {{QStringLiteral("p_entry_id"), newId()}}},
        {"logbook_file_cruise_id",
         {{QStringLiteral("p_bucket"), QStringLiteral("cruisesPictures")},
          {QStringLiteral("p_name"), QString(cruise.id + QStringLiteral("/a.jpg"))}}},
        {"is_cruise_member_user", {{QStringLiteral("p_cruise_id"), cruise.id}, {QStringLiteral("p_user_id"), crew.id}}},
        {"is_support_account", {{QStringLiteral("p_user_id"), skipper.id}}},
        {"crew_mate_user_json", {{QStringLiteral("p_user_id"), crew.id}}},
    };

    for (const Call &call : calls) {
        // The expectations inside do not stop the loop, so one run shows each function and caller
        // that got through.
        for (const Account *caller : {&outsider, &crew, &skipper}) {
            // 42501 is PostgreSQL's code for insufficient privilege. Comparing the code, and not
            // just success, tells a refusal from an empty answer: a helper that ran and found no
            // row would come back without this code.
            const Reply reply = rpc(*caller, QLatin1String(call.function), call.args);
            EXPECT_EQ(reply.code, QStringLiteral("42501"))
                << call.function << " by " << caller->name.toStdString() << " answered "
                << reply.data.toVariant().toString().toStdString();
        }
        LocalBackend &backend = LocalBackend::instance();
        // No account is involved here, so the request is written by hand. It carries the
        // publishable key but no Authorization header, which makes it a call without a user
        // session.
        const test::BackendReply anonymous =
            backend.request("POST",
                            QStringLiteral("/rest/v1/rpc/%1").arg(QLatin1String(call.function)),
                            {{"apikey", backend.publishableKey()}, {"Content-Type", "application/json"}},
                            QJsonDocument(call.args).toJson(QJsonDocument::Compact));
        // Only the status is compared, because the point is that no result comes back; the way the
        // refusal is worded is left open.
        EXPECT_NE(anonymous.status, 200) << call.function << " answered the anonymous caller";
    }
}

} // namespace
} // namespace velmar
