// Loading and saving cruises against a scripted backend: what reaches the backend, in which order, and what
// the global list and the active cruise hold afterwards, also when a call fails.
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "cruises/global_cruise_list.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/supabase_errors.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace velmar
{
namespace
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// The signed-in user's id. ownCruise() compares creators with it, and the default creator in
// cruiseRow() repeats the same text, so the two have to change together.
const QString kMe = QStringLiteral("me");

QByteArray routeObject(const char *id)
{
    return QByteArray(R"({"polylineId":")") + id
           + R"(","start":"2024-06-01T10:00:00.000Z","end":"2024-06-01T12:00:00.000Z",)"
           + R"("polyline":{"points":[{"lat":54.0,"lng":10.5}]}})";
}

// Goes through the app's own parser, so a route here equals one read from the backend. If parsing
// failed, value(0) would give a default route and the comparison of ids would show it.
RoutePolyline route(const char *id)
{
    const QByteArray list = "[" + routeObject(id) + "]";
    return routesFromJsonUtf8(list).value(0);
}

// A route list as the procedures answer it: the `polylineRoutes` text as a JSON string.
QByteArray routeListAnswer(std::initializer_list<const char *> ids)
{
    QByteArray list("[");
    for (const char *id : ids) {
        // The text starts as "[", so a length above one means a route is already in it and a comma
        // is needed.
        list += (list.size() > 1 ? "," : "") + routeObject(id);
    }
    list += "]";
    // A JSON document cannot be made from a bare string, so the text is put into an array of one
    // and the outer brackets are cut off again: ["[...]"] becomes "[...]", with the inner quotes
    // escaped.
    return QJsonDocument(QJsonArray{QString::fromUtf8(list)}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// Keeps two states apart that matter to the callers: routes never loaded give the marker, while
// routes loaded but empty give an empty list.
QStringList routeIds(const std::optional<QList<RoutePolyline>> &routes)
{
    if (!routes) {
        return {QStringLiteral("<not loaded>")};
    }
    QStringList ids;
    for (const RoutePolyline &r : *routes) {
        ids << r.polylineId;
    }
    return ids;
}

// Dates relative to now keep a cruise running, finished or still to come no matter when the tests
// are run.
QString isoDaysFromNow(int days)
{
    return QDateTime::currentDateTimeUtc().addDays(days).toString(Qt::ISODateWithMs);
}

// A `load_cruises_full` row of a cruise created by `creator`, running from `startDays` to `endDays` from now.
QJsonObject cruiseRow(const char *id, int startDays, int endDays, const char *extra = "", const char *creator = "me")
{
    // `extra` is pasted in just before the closing brace, so it has to start with a comma, as in
    // ,"description":"from all". The check below reports the text if the result is not a JSON
    // object.
    const QByteArray json = QByteArray(R"({"id":")") + id + R"(","name":")" + id + R"(","cruisesStartDateTime":")"
                            + isoDaysFromNow(startDays).toLatin1() + R"(","cruisesEndDateTime":")"
                            + isoDaysFromNow(endDays).toLatin1() + R"(","crew":[{"id":"crew-)" + id
                            + R"(","crewRole":7,"creator":true,"user":{"id":")" + creator + R"("}}])" + extra + "}";
    const QJsonDocument document = QJsonDocument::fromJson(json);
    EXPECT_TRUE(document.isObject()) << json.constData();
    return document.object();
}

Answer json(int status, const QByteArray &body)
{
    return Answer{status, body, {{"Content-Type", "application/json"}}, 0};
}

Answer rows(const QJsonArray &array)
{
    return json(200, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A co-skipper has the same role as any other skipper here; only the flag tells them apart. The
// creator's role follows from `creator`.
CrewData member(const QString &userId, bool creator, bool coSkipper = false)
{
    CrewData m;
    m.id = QStringLiteral("crew-") + userId;
    m.userId = userId;
    m.creator = creator;
    m.coSkipper = coSkipper;
    m.role = creator ? CruisesBoardRole::cruisesCreator : CruisesBoardRole::skipper;
    return m;
}

// A cruise the signed-in user created (or co-skippers, when `creator` names someone else).
CruisesData ownCruise(const char *id, const QString &creator = kMe)
{
    CruisesData cruise = CruisesData::newDefault();
    cruise.id = QString::fromLatin1(id);
    cruise.name = cruise.id;
    // Replaces the crew of the default cruise. With "owner" as creator the crew becomes the owner
    // plus the signed-in user as co-skipper, so the user has skipper rights in both cases.
    cruise.crew = {member(creator, true)};
    if (creator != kMe) {
        cruise.crew.append(member(kMe, false, true));
    }
    cruise.hasSkipperRights = true;
    return cruise;
}

class CruisePersistence : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        // The handler is looked up for each request, so a test can replace one between two calls.
        // A request nobody has scripted gets an empty 204, which the backend takes as success;
        // tests therefore script only the replies they are about.
        server = std::make_unique<test::ScriptedHttpServer>([this](const Request &request) {
            const auto handler = handlers.constFind(keyOf(request));
            return handler != handlers.constEnd() ? (*handler)(request) : Answer{204, {}, {}, 0};
        });
        // The address and the key have to be stored before the first backend call, which reads
        // them from the preferences. The text is passed as a parameter so that the coroutine holds
        // its own copy.
        test::runTask([](QString url) -> QCoro::Task<> {
            SettingsStore &preferences = AppState::instance().preferences();
            co_await preferences.setString(QStringLiteral("backend.url"), url);
            co_await preferences.setString(QStringLiteral("backend.publishableKey"), QStringLiteral("test-key"));
        }(server->baseUrl().toString()));
        AppState::instance().user.id = kMe;
    }

    // The backend is shared between tests, so it is reset while its server still exists. The app
    // state, which both rely on, is torn down last.
    void TearDown() override
    {
        DatabaseBackendSupabase::resetForTests();
        server.reset();
        test::AppFixture::TearDown();
    }

    // "POST rpc/sync_cruises_data", "GET cruisesData", …
    static QByteArray keyOf(const Request &request)
    {
        // Cuts the common path prefix by its length, so a POST to /rest/v1/rpc/sync_cruises_data
        // becomes "POST rpc/sync_cruises_data". The query is not part of the key; tests look for
        // it in the request's target.
        return request.method + ' ' + request.path().mid(QByteArrayLiteral("/rest/v1/").size());
    }

    // A second call with the same key replaces the first, which lets a test move from a failing to
    // a working backend.
    void answer(const char *key, Answer fixed)
    {
        handlers.insert(QByteArray(key), [fixed](const Request &) {
            return fixed;
        });
    }

    // The server keeps its requests for the whole test. A loop passes the count from before its
    // case as `from` to see only what that case sent.
    QStringList calls(qsizetype from = 0) const
    {
        QStringList keys;
        for (qsizetype i = from; i < server->requests().size(); ++i) {
            keys << QString::fromLatin1(keyOf(server->requests().at(i)));
        }
        return keys;
    }

    // Searches from the newest request backwards and gives null if there is none. The pointer
    // leads into the server's own list, so it should be read before another request is made.
    const Request *lastCall(const char *key) const
    {
        const QList<Request> &all = server->requests();
        for (auto it = all.crbegin(); it != all.crend(); ++it) {
            if (keyOf(*it) == key) {
                return &*it;
            }
        }
        return nullptr;
    }

    // An empty prefix matches every message, so it collects all lines of a level.
    static QStringList linesOf(LogLevel level, const QString &prefix)
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level && entry.message.startsWith(prefix)) {
                lines << entry.message;
            }
        }
        return lines;
    }

    // Runs the load to its end before returning, which is why the coroutine may write its result
    // through a pointer to a local variable.
    static QList<CruisesData> reload(CruiseListLoadOptions options = CruiseListLoadOptions())
    {
        QList<CruisesData> result;
        test::runTask([](CruiseListLoadOptions o, QList<CruisesData> *out) -> QCoro::Task<> {
            *out = co_await CruisesData::cruisesDataLoad(nullptr, o);
        }(options, &result));
        return result;
    }

    static CruisesData save(const CruisesData &cruise, CruiseSaveOptions options = CruiseSaveOptions())
    {
        CruisesData saved;
        test::runTask([](CruisesData c, CruiseSaveOptions o, CruisesData *out) -> QCoro::Task<> {
            *out = co_await CruisesData::cruisesDataSaveAndChange(nullptr, c, o);
        }(cruise, options, &saved));
        return saved;
    }

    static QStringList listIds()
    {
        QStringList ids;
        for (const CruisesData &cruise : globalCruiseList()) {
            ids << cruise.id;
        }
        return ids;
    }

    static QString activeId() { return activeCruise() ? activeCruise()->id : QStringLiteral("<none>"); }

    std::unique_ptr<test::ScriptedHttpServer> server;
    QHash<QByteArray, std::function<Answer(const Request &)>> handlers;
};

TEST_F(CruisePersistence, ASaveAppendsANewCruiseReplacesItAfterwardsAndOnlyTheOnlineCreatorWritesCoSkippers)
{
    const struct {
        const char *name;
        QString creator;
        bool offline;
        bool writesCoSkippers;
    } cases[] = {
        {"creator online", kMe, false, true},
        {"creator offline", kMe, true, false},
        {"co-skipper", QStringLiteral("owner"), false, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The list starts with "a", so the first save of "b" has to append and the second has to
        // find "b" again; a third entry would mean the cruise was added twice.
        globalCruiseList() = {ownCruise("a")};
        AppState::instance().offlineMode = c.offline;
        CruisesData cruise = ownCruise("b", c.creator);
        cruise.crew.append(member(QStringLiteral("mate"), false, true));
        const qsizetype before = server->requests().size();

        (void)save(cruise);
        EXPECT_EQ(listIds(), (QStringList{"a", "b"}));
        cruise.name = QStringLiteral("renamed");
        (void)save(cruise);
        EXPECT_EQ(listIds(), (QStringList{"a", "b"}));
        EXPECT_EQ(globalCruiseList().at(1).name, QStringLiteral("renamed"));

        QStringList expected;
        for (int i = 0; i < 2; ++i) {
            // Every save sends the cruise first, offline as well. The list of co-skippers follows
            // only when the creator is online.
            expected << "POST rpc/sync_cruises_data";
            if (c.writesCoSkippers) {
                expected << "POST rpc/set_cruise_co_skippers";
            }
        }
        EXPECT_EQ(calls(before), expected);
        if (c.writesCoSkippers) {
            // Only the co-skippers are sent; the creator, who is also in the crew, is left out.
            EXPECT_EQ(lastCall("POST rpc/set_cruise_co_skippers")->body,
                      QByteArray(R"({"p_cruises_id":"b","p_user_ids":"mate"})"));
        }
    }
}

// The list is changed before the request goes out and is not changed back when it fails. The
// caller learns of the failure from the exception and still finds "b" in the list.
TEST_F(CruisePersistence, AFailedSaveIsRaisedWithTheCruiseAlreadyInTheList)
{
    answer("POST rpc/sync_cruises_data", json(403, R"({"code":"42501","message":"not a member"})"));
    bool raised = false;
    test::runTask([](bool *out) -> QCoro::Task<> {
        try {
            (void)co_await CruisesData::cruisesDataSaveAndChange(nullptr, ownCruise("b"));
        } catch (const PostgrestException &error) {
            *out = error.code() == QLatin1String("42501");
        }
    }(&raised));
    EXPECT_TRUE(raised);
    EXPECT_EQ(listIds(), QStringList{"b"});
    EXPECT_EQ(calls(), QStringList{"POST rpc/sync_cruises_data"}) << "no co-skipper list after a failed save";
}

TEST_F(CruisePersistence, TheRecipeMergeKeepsOnlyTheChangedLocalRecipes)
{
    auto recipe = [](const char *id, const char *name) {
        RecipeData r = RecipeData::empty();
        r.id = QString::fromLatin1(id);
        r.name = QString::fromLatin1(name);
        return r;
    };
    // Static, because the loader below captures nothing and still has to reach both. They are
    // filled here and not where they are declared, so that a repeated run starts with the same
    // values.
    static QList<RecipeData> stored;
    static int storedLoads = 0;
    stored = {recipe("r1", "stored 1"), recipe("r2", "stored 2"), recipe("r3", "stored 3")};
    storedLoads = 0;
    DatabaseBackendSupabase::cruiseDataJoins().loadStoredRecipes =
        [](QString cruiseId) -> QCoro::Task<QList<RecipeData>> {
        ++storedLoads;
        co_return cruiseId == QLatin1String("b") ? stored : QList<RecipeData>();
    };

    CruisesData cruise = ownCruise("b");
    cruise.recipes = {recipe("r2", "local 2"), recipe("r1", "local 1"), recipe("r9", "local only")};
    CruiseSaveOptions options;
    // Only r2 counts as changed. The stored r1 and r3 are kept, the local r2 replaces the stored
    // one and moves to the end, the local r1 gives way to the stored one, and r9 is dropped
    // because it is neither stored nor marked as changed.
    options.changedRecipeIds = {QStringLiteral("r2")};
    const CruisesData saved = save(cruise, options);

    QStringList names;
    for (const RecipeData &r : saved.recipes) {
        names << r.name;
    }
    EXPECT_EQ(names, (QStringList{"stored 1", "stored 3", "local 2"}));
    EXPECT_EQ(globalCruiseList().value(0).recipes.size(), 3);
    EXPECT_EQ(globalCruiseList().value(0).recipes.last().name, QStringLiteral("local 2"));
    // The merged recipes, not the ones passed in, are what reaches the backend.
    const QJsonArray sent = lastCall("POST rpc/sync_cruises_data")->json().value(u"p_recipes").toArray();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent.at(2)[QStringLiteral("name")].toString(), QStringLiteral("local 2"));

    // Nothing stored, or no recipes of its own: the cruise's recipes stay as they are.
    cruise.id = QStringLiteral("c");
    EXPECT_EQ(save(cruise, options).recipes.size(), 3);
    cruise.recipes.clear();
    // Without recipes of its own the cruise needs no merge, so the stored ones are not even asked
    // for and the count stays the same.
    const int loadsBefore = storedLoads;
    (void)save(cruise, options);
    EXPECT_EQ(storedLoads, loadsBefore);
}

// A single write uses its own procedure; two or more, counting changed and removed routes
// together, go into one transaction. If that procedure is missing (PGRST202 or 42883) the routes
// are written one by one, and if those procedures are missing too, the whole cruise is saved. A
// refusal with 42501 also leads to the whole save, and another error is raised.
TEST_F(CruisePersistence, RouteChangesUseTheRouteProceduresAndFallBackToTheWholeSave)
{
    const struct {
        const char *name;
        QList<RoutePolyline> changed;
        QStringList removed;
        Answer replace; // the one-transaction procedure, asked for more than one write
        Answer upsert;
        Answer removal;
        // The exact sequence. With both procedures missing, the upsert is tried for r1 only: its
        // absence already decides for the whole save, so r2 causes no second attempt.
        QStringList expectedCalls;
        // A route list in a reply replaces the routes of the copy in the list, and with several
        // replies the last one counts. After a whole save or an error the copy keeps r1, the one
        // route of the cruise passed in.
        QStringList expectedRoutes; // of the list's copy afterwards
        QStringList warnings;
        // True when the error has to reach the caller and no whole save may follow.
        bool raised;
    } cases[] = {
        {"nothing to write", {}, {}, {}, {}, {}, {}, {"r1"}, {}, false},
        {"upsert missing for the first of two routes",
         {route("r1"), route("r2")},
         {},
         json(404, R"({"code":"PGRST202","message":"Could not find the function"})"),
         json(404, R"({"code":"PGRST202","message":"Could not find the function"})"),
         {},
         {"POST rpc/replace_cruise_routes",
          "POST rpc/upsert_cruise_route",
          "POST rpc/sync_cruises_data",
          "POST rpc/set_cruise_co_skippers"},
         {"r1"},
         {"DatabaseBackendSupabase - cruisesRoutesReplace: RPC replace_cruise_routes missing (PGRST202) — falling back",
          "DatabaseBackendSupabase - cruisesRouteUpsert: RPC upsert_cruise_route missing (PGRST202) — falling back"},
         false},
        {"two routes written in one transaction",
         {route("r1"), route("r2")},
         {},
         json(200, routeListAnswer({"r1", "r2"})),
         {},
         {},
         {"POST rpc/replace_cruise_routes"},
         {"r1", "r2"},
         {},
         false},
        {"one route written alone",
         {route("r2")},
         {},
         {},
         json(200, routeListAnswer({"r1", "r2"})),
         {},
         {"POST rpc/upsert_cruise_route"},
         {"r1", "r2"},
         {},
         false},
        {"delete refused: not the owner",
         {},
         {"r1"},
         {},
         {},
         json(403, R"({"code":"42501","message":"not the owner"})"),
         {"POST rpc/delete_cruise_route", "POST rpc/sync_cruises_data", "POST rpc/set_cruise_co_skippers"},
         {"r1"},
         {"DatabaseBackendSupabase - cruisesRouteDelete: PostgrestException code=42501 message=not the owner "
          "details=null hint=null",
          "CruisesData.routesPersist: not owner (42501) — falling back to full save"},
         false},
        {"written and removed in one transaction",
         {route("r2")},
         {"r1"},
         json(200, routeListAnswer({"r2"})),
         {},
         {},
         {"POST rpc/replace_cruise_routes"},
         {"r2"},
         {},
         false},
        {"the transaction refused: not the owner",
         {route("r2")},
         {"r1"},
         json(403, R"({"code":"42501","message":"not the owner"})"),
         {},
         {},
         {"POST rpc/replace_cruise_routes", "POST rpc/sync_cruises_data", "POST rpc/set_cruise_co_skippers"},
         {"r1"},
         {"DatabaseBackendSupabase - cruisesRoutesReplace: PostgrestException code=42501 message=not the owner "
          "details=null hint=null",
          "CruisesData.routesPersist: not owner (42501) — falling back to full save"},
         false},
        {"no transaction: both written one by one, the last answer wins",
         {route("r2")},
         {"r1"},
         json(404, R"({"code":"42883","message":"undefined function"})"),
         json(200, routeListAnswer({"r1", "r2"})),
         json(200, routeListAnswer({"r2"})),
         {"POST rpc/replace_cruise_routes", "POST rpc/upsert_cruise_route", "POST rpc/delete_cruise_route"},
         {"r2"},
         {"DatabaseBackendSupabase - cruisesRoutesReplace: RPC replace_cruise_routes missing (42883) — falling back"},
         false},
        {"another refusal is raised",
         {route("r2")},
         {"r1"},
         json(404, R"({"code":"PGRST202","message":"Could not find the function"})"),
         json(400, R"({"code":"P0001","message":"route too long"})"),
         {},
         {"POST rpc/replace_cruise_routes", "POST rpc/upsert_cruise_route"},
         {"r1"},
         {"DatabaseBackendSupabase - cruisesRoutesReplace: RPC replace_cruise_routes missing (PGRST202) — falling "
          "back"},
         true},
        {"a refused transaction that is not about ownership is raised",
         {route("r2")},
         {"r1"},
         json(400, R"({"code":"P0001","message":"route too long"})"),
         {},
         {},
         {"POST rpc/replace_cruise_routes"},
         {"r1"},
         {},
         true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CruisesData cruise = ownCruise("x");
        cruise.polylineRoutes = QList<RoutePolyline>{route("r1")};
        globalCruiseList() = {cruise};
        // All three replies are set in each pass, even the empty ones, so that none is left over
        // from the case before.
        answer("POST rpc/replace_cruise_routes", c.replace);
        answer("POST rpc/upsert_cruise_route", c.upsert);
        answer("POST rpc/delete_cruise_route", c.removal);
        // Cleared so that the warnings compared below belong to this case alone.
        AppState::instance().logger().clearHistory();
        const qsizetype before = server->requests().size();

        bool raised = false;
        test::runTask([](CruisesData cr, QList<RoutePolyline> ch, QStringList rm, bool *out) -> QCoro::Task<> {
            try {
                (void)co_await CruisesData::routesPersist(nullptr, cr, ch, rm);
            } catch (const PostgrestException &) {
                *out = true;
            }
        }(cruise, c.changed, c.removed, &raised));

        EXPECT_EQ(raised, c.raised);
        EXPECT_EQ(calls(before), c.expectedCalls);
        EXPECT_EQ(routeIds(globalCruiseList().value(0).polylineRoutes), c.expectedRoutes);
        // The empty prefix takes in every warning, so an unexpected one fails the case just as a
        // missing one does.
        EXPECT_EQ(linesOf(LogLevel::Warning, QString()), c.warnings);
        if (c.expectedCalls.contains(QStringLiteral("POST rpc/replace_cruise_routes"))) {
            const QJsonObject sent = lastCall("POST rpc/replace_cruise_routes")->json();
            QStringList sentIds;
            for (const QJsonValue &r : sent.value(u"p_routes").toArray())
                sentIds << r[QLatin1String("polylineId")].toString();
            // Only the changed routes are sent, not all routes of the cruise. The removed ones
            // travel as ids next to them.
            EXPECT_EQ(sentIds, routeIds(c.changed));
            EXPECT_EQ(sent.value(u"p_removed_ids").toVariant().toStringList(), c.removed);
            // The list's order, so that routes new to the cruise are stored where the list has them.
            EXPECT_EQ(sent.value(u"p_order").toVariant().toStringList(), routeIds(cruise.polylineRoutes));
        }
        if (c.expectedCalls.contains(QStringLiteral("POST rpc/sync_cruises_data"))) {
            const QJsonObject sent = lastCall("POST rpc/sync_cruises_data")->json().value(u"p_cruise").toObject();
            EXPECT_TRUE(sent.contains(u"polylineRoutes")) << "the whole save carries the routes";
            // The whole save used as a fallback leaves the image out of what it sends.
            EXPECT_FALSE(sent.contains(u"cruisesImageUint8ListString"));
        }
    }
}

TEST_F(CruisePersistence, AnAppendedRouteJoinsTheStoredRoutesOfEveryCopy)
{
    CruisesData cruise = ownCruise("x");
    // With the routes not loaded, the append has to fetch the stored ones first. Otherwise the
    // whole save at the end would write r2 alone and r1 would be lost.
    cruise.polylineRoutes.reset();
    // Two entries for the same cruise and a separate active copy, to show that the new route
    // reaches each of them and not just the first one found.
    globalCruiseList() = {cruise, cruise};
    activeCruise() = cruise;
    answer("GET cruisesData",
           rows(QJsonArray{QJsonObject{{"polylineRoutes", QString::fromUtf8("[" + routeObject("r1") + "]")}}}));
    answer("POST rpc/upsert_cruise_route", json(404, R"({"code":"PGRST202","message":"missing"})"));
    answer("POST rpc/append_cruise_route", json(404, R"({"code":"42883","message":"undefined function"})"));

    CruisesData result;
    test::runTask([](CruisesData cr, CruisesData *out) -> QCoro::Task<> {
        *out = co_await CruisesData::routeAppend(nullptr, cr, route("r2"));
    }(cruise, &result));

    // Each step follows from the one before: the stored routes are read, the upsert and then the
    // append procedure turn out to be missing, and so the whole cruise is saved, followed by its
    // co-skippers.
    EXPECT_EQ(calls(),
              (QStringList{"GET cruisesData",
                           "POST rpc/upsert_cruise_route",
                           "POST rpc/append_cruise_route",
                           "POST rpc/sync_cruises_data",
                           "POST rpc/set_cruise_co_skippers"}));
    EXPECT_TRUE(lastCall("GET cruisesData")->target.contains("select=polylineRoutes&id=eq.x"));
    const QStringList both{QStringLiteral("r1"), QStringLiteral("r2")};
    EXPECT_EQ(routeIds(result.polylineRoutes), both);
    for (const CruisesData &copy : {globalCruiseList().at(0), globalCruiseList().at(1), *activeCruise()}) {
        EXPECT_EQ(routeIds(copy.polylineRoutes), both);
    }
    // The routes travel as JSON text inside the cruise object, so they are read as a string first
    // and then parsed.
    const QString sent = lastCall("POST rpc/sync_cruises_data")->json()[u"p_cruise"][u"polylineRoutes"].toString();
    EXPECT_EQ(routeIds(routesFromJson(sent)), both);
    EXPECT_EQ(linesOf(LogLevel::Warning, QStringLiteral("DatabaseBackendSupabase - cruisesRouteAppend: ")),
              QStringList{QStringLiteral("DatabaseBackendSupabase - cruisesRouteAppend: RPC append_cruise_route "
                                         "missing (42883) — falling back to full save")});
}

TEST_F(CruisePersistence, RoutesAreLoadedOnlyOnlineAndAFailedLoadLeavesThemNotLoaded)
{
    CruisesData cruise = ownCruise("x");
    cruise.polylineRoutes.reset();
    auto ensure = [](const CruisesData &c) {
        CruisesData result;
        test::runTask([](CruisesData cr, CruisesData *out) -> QCoro::Task<> {
            *out = co_await CruisesData::ensureRoutesLoaded(cr);
        }(c, &result));
        return result;
    };

    // Offline the question does not even reach the server, and the routes stay not loaded instead
    // of becoming an empty list.
    AppState::instance().offlineMode = true;
    EXPECT_FALSE(ensure(cruise).polylineRoutes);
    EXPECT_TRUE(server->requests().isEmpty());

    AppState::instance().offlineMode = false;
    // A failed load is only logged as a warning and not raised; the caller gets the cruise back
    // with its routes still not loaded.
    answer("GET cruisesData", json(500, R"({"code":"XX000","message":"backend down"})"));
    EXPECT_FALSE(ensure(cruise).polylineRoutes);
    const QStringList warnings = linesOf(LogLevel::Warning, QStringLiteral("CruisesData.ensureRoutesLoaded: "));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("backend down"))) << warnings.first().toStdString();

    // A row with a null column says that the cruise has no routes, so they count as loaded. An
    // empty reply says nothing about the cruise, so they do not; treating the two alike could let
    // a later save write an empty list over stored routes.
    answer("GET cruisesData", rows(QJsonArray{QJsonObject{{"polylineRoutes", QJsonValue::Null}}}));
    EXPECT_EQ(routeIds(ensure(cruise).polylineRoutes), QStringList()) << "a null column is loaded and empty";
    answer("GET cruisesData", rows(QJsonArray()));
    EXPECT_FALSE(ensure(cruise).polylineRoutes) << "no row: still not loaded";
}

TEST_F(CruisePersistence, AReloadKeepsLoadedRoutesAndAttachesTheCurrentShips)
{
    CruisesData kept = ownCruise("x");
    kept.polylineRoutes = QList<RoutePolyline>{route("old")};
    CruisesData replaced = ownCruise("y");
    replaced.polylineRoutes = QList<RoutePolyline>{route("old")};
    globalCruiseList() = {kept, replaced};
    // The load below is called with default options, so this setting is what makes the request ask
    // for all cruises.
    AppState::instance().showAllCruises = true;
    const QString yRoutes = QString::fromUtf8("[" + routeObject("new") + "]");
    // Three cases in one reply: x comes without routes and keeps "old", y brings "new", which
    // replaces its "old", and z was never loaded and comes without any. In the same way x has a
    // ship that is in the ship table, while the ship of z is not.
    handlers.insert("POST rpc/load_cruises_full", [yRoutes](const Request &) {
        QJsonObject y = cruiseRow("y", -1, 3);
        y.insert(QStringLiteral("polylineRoutes"), yRoutes);
        return rows(QJsonArray{cruiseRow("x", -2, 3, R"(,"shipDataId":"s1","ship":{"id":"s1","name":"As saved"})"),
                               y,
                               cruiseRow("z", 1, 3, R"(,"shipDataId":"gone")")});
    });
    answer("GET shipData", rows(QJsonArray{QJsonObject{{"id", "s1"}, {"name", "As it is now"}}}));

    const QList<CruisesData> loaded = reload();

    EXPECT_EQ(lastCall("POST rpc/load_cruises_full")->body,
              QByteArray(R"({"p_user_id":"me","p_only_active":false,"p_with_routes":false})"))
        << "all cruises are asked for while the app state shows all";
    EXPECT_EQ(listIds(), (QStringList{"x", "y", "z"}));
    EXPECT_EQ(loaded.size(), 3);
    EXPECT_EQ(routeIds(globalCruiseList().at(0).polylineRoutes), QStringList{"old"});
    EXPECT_EQ(routeIds(globalCruiseList().at(1).polylineRoutes), QStringList{"new"});
    EXPECT_EQ(routeIds(globalCruiseList().at(2).polylineRoutes), QStringList{"<not loaded>"});
    // The row holds the ship as it was saved with the cruise; the ship table has the newer name,
    // and that one is attached.
    EXPECT_EQ(globalCruiseList().at(0).ship.value_or(ShipData()).name, QStringLiteral("As it is now"));
    EXPECT_FALSE(globalCruiseList().at(2).ship) << "a ship not in the ship table stays as parsed";
    // x began two days ago and y one day ago, and both are still running, so the later start
    // decides. z begins tomorrow and is not considered.
    EXPECT_EQ(activeId(), QStringLiteral("y")) << "the later of the two running cruises";
}

TEST_F(CruisePersistence, TheSearchModeListsEachCruiseOnce)
{
    // Replies by the scope asked for, with b in both. Its two descriptions show which of the
    // copies is kept.
    handlers.insert("POST rpc/load_cruises_full", [](const Request &request) {
        const bool onlyActive = request.json().value(u"p_only_active").toBool();
        if (onlyActive) {
            return rows(
                QJsonArray{cruiseRow("b", -1, 2, R"(,"description":"from the active load")"), cruiseRow("c", 0, 4)});
        }
        return rows(QJsonArray{cruiseRow("a", -9, -5), cruiseRow("b", -1, 2, R"(,"description":"from all")")});
    });
    CruiseListLoadOptions options;
    options.bothScopes = true;
    // The request for both scopes outweighs this one: the active cruises are asked for first and
    // all cruises second.
    options.onlyActive = false;
    (void)reload(options);

    EXPECT_EQ(listIds(), (QStringList{"a", "b", "c"}));
    // Where both loads have the cruise, the row from the load of all cruises is kept.
    EXPECT_EQ(globalCruiseList().at(1).description, QStringLiteral("from all"));
    ASSERT_EQ(calls(), (QStringList{"POST rpc/load_cruises_full", "POST rpc/load_cruises_full"}))
        << "no ship request without ship ids";
    EXPECT_TRUE(server->requests().at(0).json().value(u"p_only_active").toBool());
    EXPECT_FALSE(server->requests().at(1).json().value(u"p_only_active").toBool());
}

TEST_F(CruisePersistence, AFailedReloadKeepsTheListsTheActiveCruiseAndTheChoicesMadeByHand)
{
    // A first load that fails leaves an empty list that is not "loaded": nothing may take it for a user
    // without cruises.
    handlers.insert("POST rpc/load_cruises_full", [](const Request &) {
        return json(500, R"({"code":"XX000","message":"backend down"})");
    });
    (void)reload();
    EXPECT_TRUE(globalCruiseList().isEmpty());
    EXPECT_FALSE(globalCruiseListLoaded());

    handlers.insert("POST rpc/load_cruises_full", [](const Request &) {
        return rows(QJsonArray{cruiseRow("running", -2, 3), cruiseRow("finished", -30, -20)});
    });
    (void)reload();
    // The first reload failed and left the flag unset; the first one that works sets it.
    EXPECT_TRUE(globalCruiseListLoaded());
    ASSERT_EQ(activeId(), QStringLiteral("running"));
    // The server sends "running" first, yet the list has "finished" first, as it began 30 days ago
    // and the other one 2.
    ASSERT_EQ(listIds(), (QStringList{"finished", "running"}));
    // By its dates this cruise could not be active. The choice made by hand has to be kept when
    // the reload would pick the running one.
    activateCruise(globalCruiseList().at(0));
    (void)reload();
    EXPECT_EQ(activeId(), QStringLiteral("finished")) << "activated by hand, across a reload";
    // Takes the choice back and remembers the cruise as deactivated, so the next reload goes by
    // the dates again and finds "running".
    deactivateCruise(globalCruiseList().at(0));
    (void)reload();
    EXPECT_EQ(activeId(), QStringLiteral("running"));

    const struct {
        const char *name;
        bool bothScopes;
        bool firstFails;
    } failures[] = {
        {"plain load", false, true},
        {"search mode, first load", true, true},
        {"search mode, second load", true, false},
    };

    for (const auto &f : failures) {
        SCOPED_TRACE(f.name);
        // Copied out of the table row, so that the handler, which stays installed after the pass,
        // holds a value of its own.
        const bool firstFails = f.firstFails;
        handlers.insert("POST rpc/load_cruises_full", [firstFails](const Request &request) {
            // The plain load and the first request of the search mode ask for active cruises only,
            // the second request for all. When just the second one fails, "other" has already
            // arrived, but half a result may not change the list.
            const bool failing = request.json().value(u"p_only_active").toBool() == firstFails;
            return failing ? json(500, R"({"code":"XX000","message":"backend down"})")
                           : rows(QJsonArray{cruiseRow("other", -1, 1)});
        });
        CruiseListLoadOptions options;
        options.bothScopes = f.bothScopes;
        options.onlyActive = true;
        const QList<CruisesData> result = reload(options);
        EXPECT_EQ(listIds(), (QStringList{"finished", "running"}));
        EXPECT_EQ(result.size(), 2);
        EXPECT_EQ(activeId(), QStringLiteral("running"));
        // The choice made by hand has to outlast the failure too, or the next successful load
        // would no longer know that "finished" was switched off.
        EXPECT_EQ(deactivatedCruiseId(), std::optional<QString>(QStringLiteral("finished")));
        EXPECT_TRUE(globalCruiseListLoaded()) << "the list still holds what this session loaded";
    }
    // Four loads have failed by now, the very first one and the three in the table, with two lines
    // each.
    EXPECT_EQ(linesOf(LogLevel::Error, QStringLiteral("DatabaseBackendSupabase - cruisesDataLoad: ")).size(), 8)
        << "each failed load logs its error and its stack trace";
    forgetGlobalCruiseState();
    EXPECT_FALSE(globalCruiseListLoaded()) << "the end of a session forgets that the list was loaded";

    // One ship is put in first, to tell a failed load, which leaves it there, from one that clears
    // the list. The successful load further down gives two ships and not three, so it replaces the
    // list instead of adding to it.
    globalShipList() = {ShipData::newDefault()};
    answer("GET shipData", json(500, R"({"code":"XX000","message":"backend down"})"));
    test::runTask(ShipData::shipDataLoad(nullptr));
    EXPECT_EQ(globalShipList().size(), 1) << "a failed ship load keeps the ships";
    EXPECT_EQ(linesOf(LogLevel::Error, QStringLiteral("DatabaseBackendSupabase - shipDataLoad: ")).size(), 1);
    answer("GET shipData", rows(QJsonArray{QJsonObject{{"id", "s1"}}, QJsonObject{{"id", "s2"}}}));
    test::runTask(ShipData::shipDataLoad(nullptr));
    EXPECT_EQ(globalShipList().size(), 2);
}

TEST_F(CruisePersistence, TheCrewListLanguageChangesEveryCopyAndItsRow)
{
    CruisesData cruise = ownCruise("x");
    globalCruiseList() = {cruise};
    answer("PATCH cruisesData", rows(QJsonArray{QJsonObject{{"id", "x"}}}));

    // Without a language chosen the call ends early: no request is sent and the cruise keeps
    // English.
    test::runTask(CruisesData::setCrewListLanguage(nullptr, cruise, std::nullopt));
    EXPECT_TRUE(server->requests().isEmpty()) << "no choice, no change";
    EXPECT_EQ(cruise.crewListLanguage, AppLanguages::en);

    // The task starts running as soon as it is called and goes on until it first has to wait,
    // which is why both copies are already changed on the next lines while the request is still
    // under way. The cruise itself is changed in place, so it has to stay alive until the task
    // ends.
    auto write = CruisesData::setCrewListLanguage(nullptr, cruise, QStringLiteral("hr"));
    EXPECT_EQ(cruise.crewListLanguage, AppLanguages::hr) << "changed before the write ends";
    EXPECT_EQ(globalCruiseList().at(0).crewListLanguage, AppLanguages::hr);
    test::runTask(std::move(write));
    ASSERT_EQ(calls(), QStringList{"PATCH cruisesData"});
    EXPECT_TRUE(server->requests().at(0).target.contains("id=eq.x"));
    // Only the one column is sent, so other fields of the stored cruise cannot be overwritten by
    // an older copy.
    EXPECT_EQ(server->requests().at(0).json(), QJsonObject({{"crewListLanguage", "hr"}}));
    EXPECT_TRUE(linesOf(LogLevel::Error, QString()).isEmpty());
}

} // namespace
} // namespace velmar
