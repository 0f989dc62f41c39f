// The cruise and route methods of the data-access singleton on the wire, against a scripted server: the
// arguments as sent, how answers are read, and how each kind of failure is logged and reported.
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "cruises/cruises_data.h"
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

// Builds one route as JSON text by joining strings. The id goes in unescaped, so it must be plain
// text such as r1. Callers add the square brackets themselves, because the route reader and the
// scripted answers need a list.
QByteArray routeObject(const char *id)
{
    return QByteArray(R"({"polylineId":")") + id
           + R"(","start":"2024-06-01T10:00:00.000Z","end":"2024-06-01T12:00:00.000Z",)"
           + R"("polyline":{"points":[{"lat":54.0,"lng":10.5}]}})";
}

// A scripted answer with a JSON content type. The body goes out as given, so a case can hand in an
// object, a list or a bare JSON string.
Answer json(int status, const QByteArray &body)
{
    return Answer{status, body, {{"Content-Type", "application/json"}}, 0};
}

// An empty creatorId skips the crew block and leaves the crew as newDefault() made it. The
// failed-save test relies on this to get a cruise without a creator, which toJson refuses before
// anything is sent.
CruisesData cruiseOf(const QString &creatorId)
{
    CruisesData cruise = CruisesData::newDefault();
    cruise.id = QStringLiteral("x");
    if (!creatorId.isEmpty()) {
        CrewData creator;
        creator.id = QStringLiteral("crew-1");
        creator.userId = creatorId;
        // The flag and the role are set together, so the single crew member is marked as creator
        // in both places.
        creator.creator = true;
        creator.role = CruisesBoardRole::cruisesCreator;
        cruise.crew = {creator};
    }
    return cruise;
}

// What a call gave: its value as text, or that it raised.
struct Outcome {
    // Stays empty when the call raises, because it is assigned after the awaited task has
    // finished.
    QString value;
    bool raised = false;
    QString code; // of a raised PostgrestException
};

// Joins the scripted server, the backend singleton and the log history. A test puts answers into
// the map, makes a call through run(), then checks the outcome, the recorded requests and the log
// lines. The server is set up once per test, so its request list grows over all cases of a table.
class CruisesAccess : public test::AppFixture
{
protected:
    // The server must exist before useBackend() can take its address. The handler looks into the
    // answers map when a request comes in, so a test can change an answer between two calls
    // without restarting the server.
    void SetUp() override
    {
        test::AppFixture::SetUp();
        server = std::make_unique<test::ScriptedHttpServer>([this](const Request &request) {
            // Turns a request into the key used by the tests: a GET on
            // /rest/v1/cruisesData?select=id becomes "GET cruisesData". The prefix is cut by its
            // length, not compared, and the query plays no part in the choice of an answer.
            const QByteArray key = request.method + ' ' + request.path().mid(QByteArrayLiteral("/rest/v1/").size());
            // A request without a scripted answer gets 204 and no body, which counts as success.
            // The whole-save test and the removal of picture rows rely on this.
            return answers.value(key, Answer{204, {}, {}, 0});
        });
        useBackend(server->baseUrl().toString());
        // This id comes back in the expected requests, as p_user_id and inside the crew member
        // filter.
        AppState::instance().user.id = QStringLiteral("me");
    }

    // Undoes SetUp in reverse: the backend goes first, while the server it points to still exists,
    // then the server, then the base fixture.
    void TearDown() override
    {
        DatabaseBackendSupabase::resetForTests();
        server.reset();
        test::AppFixture::TearDown();
    }

    // Points the backend at another address. The singleton is dropped first, so that the next
    // instance() call starts over with the new settings. SetUp uses it, and the route test uses it
    // again to switch to an address where nothing answers.
    static void useBackend(const QString &url)
    {
        DatabaseBackendSupabase::resetForTests();
        // The address is passed as a parameter and not captured. Parameters of a coroutine are
        // kept in its frame, while captures stay in the lambda object, which here is a temporary.
        test::runTask([](QString u) -> QCoro::Task<> {
            SettingsStore &preferences = AppState::instance().preferences();
            co_await preferences.setString(QStringLiteral("backend.url"), u);
            co_await preferences.setString(QStringLiteral("backend.publishableKey"), QStringLiteral("test-key"));
        }(url));
    }

    // Keeps the lines of exactly one level that carry the backend's own prefix, in history order.
    // Lines logged by other parts of the application therefore do not disturb the counts in the
    // tests.
    static QStringList linesOf(LogLevel level)
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level && entry.message.startsWith(QStringLiteral("DatabaseBackendSupabase - "))) {
                lines << entry.message;
            }
        }
        return lines;
    }

    // Runs `call` and records its value (rendered by the call itself) or its failure.
    static Outcome run(std::function<QCoro::Task<QString>()> call)
    {
        Outcome outcome;
        // The callable is moved into a parameter, so it and its captures live until the task
        // inside has finished. A lambda coroutine reads its captures from the lambda object, so
        // destroying that object earlier would leave them dangling. The outcome is written through
        // a pointer to a local, which requires runTask to finish before it returns.
        test::runTask([](std::function<QCoro::Task<QString>()> c, Outcome *out) -> QCoro::Task<> {
            try {
                auto task = c();
                out->value = co_await std::move(task);
            } catch (const PostgrestException &error) {
                out->raised = true;
                out->code = error.code();
            } catch (const AppError &) {
                // An AppError has no backend code to record, so the code stays empty. This lets
                // the tests tell a failure on the program's side from a refusal by the backend.
                // Exceptions of other types are not turned into an outcome.
                out->raised = true;
            }
        }(std::move(call), &outcome));
        return outcome;
    }

    static QString routesText(const std::optional<QList<RoutePolyline>> &routes)
    {
        if (!routes) {
            return QStringLiteral("<none>");
        }
        QStringList ids;
        for (const RoutePolyline &route : *routes) {
            ids << route.polylineId;
        }
        return QLatin1Char('[') + ids.join(QLatin1Char(',')) + QLatin1Char(']');
    }

    // Held by pointer so that TearDown can destroy it at a chosen moment, before the base fixture
    // is torn down.
    std::unique_ptr<test::ScriptedHttpServer> server;
    // Keyed by method and path below /rest/v1/, for example "POST rpc/delete_cruise". Inserting
    // under an existing key replaces the answer, which is how table cases follow one another.
    QHash<QByteArray, Answer> answers;
};

// The order of the arguments is checked on the raw bytes, because QJsonObject sorts its keys and
// would hide the order in which they were sent. The parsed body then serves for counting and for
// looking at single values.
TEST_F(CruisesAccess, TheWholeSaveSendsItsNineArgumentsInOrder)
{
    const struct {
        const char *name;
        CruisePayloadOptions options;
        bool hasImage;
        bool hasRoutes;
    } cases[] = {
        {"plain", {false, false}, false, false},
        {"with image", {true, false}, true, false},
        {"with routes never loaded", {false, true}, false, true},
    };

    CruisesData cruise = cruiseOf(QStringLiteral("me"));
    // Clears the optional, so the routes count as not loaded. The third case asks for routes all
    // the same and expects their key to be present.
    cruise.polylineRoutes.reset();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run([cruise, options = c.options]() -> QCoro::Task<QString> {
            const DataAccessCall call{nullptr, false};
            auto save = DatabaseBackendSupabase::instance().cruisesDataSaveAndChange(call, cruise, options);
            co_await std::move(save);
            // Reached only when the save did not raise, so this text doubles as the sign of
            // success.
            co_return QStringLiteral("saved");
        });
        EXPECT_EQ(outcome.value, QStringLiteral("saved"));
        const Request &sent = server->requests().last();
        EXPECT_EQ(sent.target, QByteArray("/rest/v1/rpc/sync_cruises_data"));
        // Starting at -1 lets one comparison cover both a missing key and a wrong order. indexOf
        // gives -1 for a missing key, which is not greater than any earlier position, nor than
        // this start value.
        qsizetype previous = -1;
        for (const char *key : {"p_cruise",
                                "p_start_place",
                                "p_end_place",
                                "p_crew",
                                "p_shopping_lists",
                                "p_recipes",
                                "p_ship",
                                "p_ships_cash",
                                "p_ships_cash_movements"}) {
            // The closing quote and the colon belong to the search text. Without them p_ship would
            // also match the start of p_ships_cash, and p_ships_cash the start of
            // p_ships_cash_movements.
            const qsizetype at = sent.body.indexOf(QByteArray("\"" + QByteArray(key) + "\":"));
            EXPECT_GT(at, previous) << key;
            previous = at;
        }
        const QJsonObject body = sent.json();
        // Together with the nine keys found above, this count rules out any further argument.
        EXPECT_EQ(body.size(), 9);
        // The key has to be there with an explicit null. For an absent key value() gives
        // undefined, for which isNull() is false.
        EXPECT_TRUE(body.value(u"p_ship").isNull()) << "a cruise without a ship";
        const QJsonObject sentCruise = body.value(u"p_cruise").toObject();
        EXPECT_EQ(sentCruise.contains(u"cruisesImageUint8ListString"), c.hasImage);
        EXPECT_EQ(sentCruise.contains(u"polylineRoutes"), c.hasRoutes);
        if (c.hasRoutes) {
            EXPECT_EQ(sentCruise.value(u"polylineRoutes").toString(), QString());
        }
    }
    EXPECT_TRUE(linesOf(LogLevel::Error).isEmpty());
}

// Covers a failure before sending and one reported by the backend. Both must raise and leave two
// log lines; they differ in the level, the code and the number of requests.
TEST_F(CruisesAccess, AFailedSaveIsLoggedWithItsCauseAndRaised)
{
    const struct {
        const char *name;
        QString creator;
        Answer answer;
        int requests;
        const char *firstLine;
        const char *code;
        // A fault of the program is an error; the access rules refusing the save are the backend at work.
        LogLevel level;
    } cases[] = {
        {"no creator: nothing is sent",
         QString(),
         {},
         0,
         "DatabaseBackendSupabase - cruisesDataSaveAndChange: CruisesData - toJson: the crew has no creator",
         "",
         LogLevel::Error},
        {"backend refusal",
         QStringLiteral("me"),
         json(403, R"({"code":"42501","message":"permission denied","details":"row rule","hint":null})"),
         1,
         "DatabaseBackendSupabase - cruisesDataSaveAndChange: PostgrestException code=42501 message=permission denied "
         "details=row rule hint=null",
         "42501",
         LogLevel::Warning},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The history outlives a case, so it is emptied here to let the counts below apply to this
        // call alone.
        AppState::instance().logger().clearHistory();
        answers.insert("POST rpc/sync_cruises_data", c.answer);
        // Requests add up over the cases, so the number sent by this one is a difference: 0
        // without a creator, 1 for the refusal.
        const qsizetype before = server->requests().size();
        const CruisesData cruise = cruiseOf(c.creator);
        const Outcome outcome = run([cruise]() -> QCoro::Task<QString> {
            const DataAccessCall call{nullptr, true};
            const CruisePayloadOptions options;
            auto save = DatabaseBackendSupabase::instance().cruisesDataSaveAndChange(call, cruise, options);
            co_await std::move(save);
            co_return QString();
        });
        EXPECT_TRUE(outcome.raised);
        EXPECT_EQ(outcome.code, QString::fromLatin1(c.code));
        EXPECT_EQ(server->requests().size() - before, c.requests);
        const QStringList lines = linesOf(c.level);
        // Asserted rather than expected, because the accesses by index below need both lines.
        ASSERT_EQ(lines.size(), 2);
        // For the refusal the two lines were counted as warnings, so this makes sure that none was
        // logged as an error as well.
        EXPECT_EQ(linesOf(LogLevel::Error).size(), c.level == LogLevel::Error ? 2 : 0);
        EXPECT_EQ(lines.at(0), QString::fromUtf8(c.firstLine));
        EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("DatabaseBackendSupabase - cruisesDataSaveAndChange: ")));
    }
}

TEST_F(CruisesAccess, RouteProceduresAnswerNoneOnlyWhenTheProcedureIsMissing)
{
    const QByteArray r1 = "[" + routeObject("r1") + "]";
    // A JSON document holds a list or an object at the top, not a bare string. The list is
    // therefore put as text into an outer array, which takes care of the escaping, and the case
    // using it cuts off the first and last character to leave just the quoted string.
    const QByteArray r1AsText = QJsonDocument(QJsonArray{QString::fromUtf8(r1)}).toJson(QJsonDocument::Compact);

    enum Method { upsert, append, remove };

    const struct {
        const char *name;
        Method method;
        Answer answer;
        const char *expected; // route ids, "<none>" or "raised <code>"
        QStringList warnings;
        int errorLines;
        // Compared only when errorLines is above zero; the other cases leave it empty.
        const char *firstError;
    } cases[] = {
        {"upsert missing",
         upsert,
         json(404, R"({"code":"PGRST202","message":"Could not find the function"})"),
         "<none>",
         {"DatabaseBackendSupabase - cruisesRouteUpsert: RPC upsert_cruise_route missing (PGRST202) — falling back"},
         0,
         ""},
        {"append missing",
         append,
         json(404, R"({"code":"PGRST202","message":"Could not find the function"})"),
         "<none>",
         {"DatabaseBackendSupabase - cruisesRouteAppend: RPC append_cruise_route missing (PGRST202) — falling back to "
          "full save"},
         0,
         ""},
        {"delete: undefined function",
         remove,
         json(400, R"({"code":"42883","message":"function does not exist"})"),
         "<none>",
         {"DatabaseBackendSupabase - cruisesRouteDelete: RPC delete_cruise_route missing (42883) — falling back"},
         0,
         ""},
        {"not the owner: the access rules refuse, no fault of the program",
         upsert,
         json(403, R"({"code":"42501","message":"not the owner"})"),
         "raised 42501",
         {"DatabaseBackendSupabase - cruisesRouteUpsert: PostgrestException code=42501 message=not the owner "
          "details=null hint=null"},
         0,
         ""},
        {"no value is an empty list, not none", append, Answer{204, {}, {}, 0}, "[]", {}, 0, ""},
        {"the list as text", remove, json(200, r1AsText.mid(1).chopped(1)), "[r1]", {}, 0, ""},
        {"the list itself", upsert, json(200, r1), "[r1]", {}, 0, ""},
        {"an answer that is no route list",
         upsert,
         json(200, R"({"a":1})"),
         "raised",
         {},
         2,
         "DatabaseBackendSupabase - cruisesRouteUpsert: the answer is not a route list"},
        {"a text that is no route list",
         append,
         json(200, R"("not a list")"),
         "raised",
         {},
         2,
         "DatabaseBackendSupabase - cruisesRouteAppend: the route list is not a JSON array"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState::instance().logger().clearHistory();
        // All three procedures get the same answer, so the method of the case alone decides which
        // one is called.
        answers.insert("POST rpc/upsert_cruise_route", c.answer);
        answers.insert("POST rpc/append_cruise_route", c.answer);
        answers.insert("POST rpc/delete_cruise_route", c.answer);
        const Method method = c.method;
        const Outcome outcome = run([method]() -> QCoro::Task<QString> {
            DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
            const QByteArray list = "[" + routeObject("r1") + "]";
            // The route is made by the program's own reader, so it has the form of a loaded route.
            // value(0) would give a default route instead of failing if the list were empty, and
            // the check of the sent body below would then show it.
            const RoutePolyline route = routesFromJsonUtf8(list).value(0);
            std::optional<QList<RoutePolyline>> routes;
            if (method == upsert) {
                auto task = backend.cruisesRouteUpsert(QStringLiteral("x"), route);
                routes = co_await std::move(task);
            } else if (method == append) {
                auto task = backend.cruisesRouteAppend(QStringLiteral("x"), route);
                routes = co_await std::move(task);
            } else {
                auto task = backend.cruisesRouteDelete(QStringLiteral("x"), QStringLiteral("r1"));
                routes = co_await std::move(task);
            }
            co_return routesText(routes);
        });
        // Puts the outcome into the form of the table: code 42501 gives "raised 42501". Without a
        // code the trailing space is trimmed, which leaves "raised".
        const QString got =
            outcome.raised ? QString(QStringLiteral("raised ") + outcome.code).trimmed() : outcome.value;
        EXPECT_EQ(got, QString::fromLatin1(c.expected));
        // Compares the whole list, so a case with no expected warnings also fails when one is
        // logged.
        EXPECT_EQ(linesOf(LogLevel::Warning), c.warnings);
        const QStringList errors = linesOf(LogLevel::Error);
        ASSERT_EQ(errors.size(), c.errorLines);
        if (c.errorLines > 0) {
            EXPECT_EQ(errors.first(), QString::fromUtf8(c.firstError));
        }
    }

    // Index 0 is the request of the first table row, an upsert, and index 2 below is that of the
    // third, a delete. Each row sends one request, so moving or adding rows at the top means
    // changing these indexes.
    const QByteArray upsertBody = server->requests().at(0).body;
    EXPECT_TRUE(upsertBody.startsWith(R"({"p_cruise_id":"x","p_route":{"polylineId":"r1",)")) << upsertBody.constData();
    // Qt's own JSON writer prints the double 54.0 as 54, so the decimal point shows that the route
    // is written in its own form.
    EXPECT_TRUE(upsertBody.contains(R"("lat":54.0)")) << "the stored route form keeps doubles";
    EXPECT_EQ(server->requests().at(2).body, QByteArray(R"({"p_cruise_id":"x","p_route_id":"r1"})"));

    // No answer at all is no backend error: it is raised with two lines, never taken for a missing procedure.
    useBackend(QStringLiteral("http://127.0.0.1:1"));
    AppState::instance().logger().clearHistory();
    const Outcome unreachable = run([]() -> QCoro::Task<QString> {
        auto task = DatabaseBackendSupabase::instance().cruisesRouteDelete(QStringLiteral("x"), QStringLiteral("r1"));
        co_return routesText(co_await std::move(task));
    });
    EXPECT_TRUE(unreachable.raised);
    EXPECT_TRUE(linesOf(LogLevel::Warning).isEmpty());
    EXPECT_EQ(linesOf(LogLevel::Error).size(), 2);
}

TEST_F(CruisesAccess, ACruiseDeleteRemovesItsPictureRowsOnlyAfterTheCruiseIsGone)
{
    const struct {
        const char *name;
        Answer answer;
        // The requests of the case in the order sent. In the first case this proves that the
        // picture rows come second, in the other that they are not touched.
        QList<QByteArray> targets;
        bool raised;
        // The access rules refusing the delete leave warnings: no fault of the program.
        int warningLines;
    } cases[] = {
        {"deleted",
         Answer{204, {}, {}, 0},
         {"/rest/v1/rpc/delete_cruise", "/rest/v1/picturesData?storageId=eq.x"},
         false,
         0},
        {"refused",
         json(403, R"({"code":"42501","message":"only the creator"})"),
         {"/rest/v1/rpc/delete_cruise"},
         true,
         2},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState::instance().logger().clearHistory();
        // Only the procedure is scripted. The request for the picture rows falls back to the
        // default 204.
        answers.insert("POST rpc/delete_cruise", c.answer);
        const qsizetype before = server->requests().size();
        const Outcome outcome = run([]() -> QCoro::Task<QString> {
            const DataAccessCall call{nullptr, true};
            auto task = DatabaseBackendSupabase::instance().cruisesDataDelete(call, QStringLiteral("x"));
            co_await std::move(task);
            co_return QString();
        });
        EXPECT_EQ(outcome.raised, c.raised);
        QList<QByteArray> targets;
        // Starts at the count taken before the call, so requests of earlier cases stay out of the
        // comparison.
        for (qsizetype i = before; i < server->requests().size(); ++i) {
            targets << server->requests().at(i).target;
        }
        EXPECT_EQ(targets, c.targets);
        EXPECT_EQ(server->requests().at(before).body, QByteArray(R"({"p_cruise_id":"x","p_user_id":"me"})"));
        EXPECT_EQ(linesOf(LogLevel::Warning).size(), c.warningLines);
        EXPECT_EQ(linesOf(LogLevel::Error).size(), 0);
    }
    // The first case sends requests 0 and 1, so index 1 is its removal of the picture rows. This
    // holds as long as the "deleted" case stays first in the table.
    EXPECT_EQ(server->requests().at(1).method, QByteArray("DELETE"));
}

// Each case brings its own call, which renders its result as text, so methods with different
// return types share one loop. None of these calls may raise: a failed write is reported by
// returning false.
TEST_F(CruisesAccess, TheSmallCruiseColumns)
{
    const struct {
        const char *name;
        // Has the same form as the keys of the answers map, and is inserted there as it stands.
        const char *answerKey;
        Answer answer;
        std::function<QCoro::Task<QString>()> call;
        const char *expected;
        QByteArray body;     // of the request; empty: not compared
        QByteArray inTarget; // part of the request target
        int errorLines;
    } cases[] = {
        {"cover id stored",
         "GET cruisesData",
         json(200, R"([{"coverPictureId":"p1"}])"),
         []() -> QCoro::Task<QString> {
             co_return co_await CruisesData::cruisesDataLoadCoverPictureId(QStringLiteral("x"));
         },
         "p1",
         {},
         "select=coverPictureId&id=eq.x",
         0},
        {"cover id null",
         "GET cruisesData",
         json(200, R"([{"coverPictureId":null}])"),
         []() -> QCoro::Task<QString> {
             co_return co_await CruisesData::cruisesDataLoadCoverPictureId(QStringLiteral("x"));
         },
         "",
         {},
         "id=eq.x",
         0},
        {"cover id of no row",
         "GET cruisesData",
         json(200, "[]"),
         []() -> QCoro::Task<QString> {
             // A cruise that is not found gives the same empty id as a stored null, so a caller
             // cannot tell the two apart by the result.
             co_return co_await CruisesData::cruisesDataLoadCoverPictureId(QStringLiteral("x"));
         },
         "",
         {},
         "id=eq.x",
         0},
        {"no cover picture is null",
         "PATCH cruisesData",
         json(200, R"([{"id":"x"}])"),
         []() -> QCoro::Task<QString> {
             // An empty id stands for no picture and must go out as JSON null. The request also
             // asks for the id of the changed row, and the one row in the answer is what makes the
             // write count as done.
             const bool done = co_await CruisesData::cruisesDataSetCoverPictureId(QStringLiteral("x"), QString());
             co_return done ? QStringLiteral("true") : QStringLiteral("false");
         },
         "true",
         R"({"coverPictureId":null})",
         "id=eq.x&select=id",
         0},
        {"a write that reached no row failed",
         "PATCH cruisesData",
         json(200, "[]"),
         []() -> QCoro::Task<QString> {
             // The status is 200, yet the returned list is empty, so no row was changed. That is
             // reported as false with two error lines, not as a success.
             const bool done = co_await DatabaseBackendSupabase::instance().cruisesDataSetExcludeFromActive(
                 QStringLiteral("x"), true);
             co_return done ? QStringLiteral("true") : QStringLiteral("false");
         },
         "false",
         R"({"excludeFromActive":true})",
         "id=eq.x",
         2},
        {"co-skippers refused by the access rules: a warning only",
         "POST rpc/set_cruise_co_skippers",
         json(403, R"({"code":"42501","message":"only the creator"})"),
         []() -> QCoro::Task<QString> {
             const bool done = co_await DatabaseBackendSupabase::instance().cruisesCoSkippersSet(QStringLiteral("x"),
                                                                                                 QStringLiteral("a,b"));
             co_return done ? QStringLiteral("true") : QStringLiteral("false");
         },
         "false",
         R"({"p_cruises_id":"x","p_user_ids":"a,b"})",
         "set_cruise_co_skippers",
         0},
        {"still a crew member",
         "GET cruisesData",
         json(200, R"([{"id":"x"}])"),
         []() -> QCoro::Task<QString> {
             // %25 in the expected target is an encoded percent sign, so the filter reads
             // ilike.%me%: the user id may stand anywhere in the stored list of crew members. Any
             // row in the answer means true.
             const bool exists =
                 co_await DatabaseBackendSupabase::instance().cruisesDataExistsForUser(QStringLiteral("x"));
             co_return exists ? QStringLiteral("true") : QStringLiteral("false");
         },
         "true",
         {},
         "select=id&crewMemberIdList=ilike.%25me%25&id=eq.x&limit=1",
         0},
        {"gone",
         "GET cruisesData",
         json(200, "[]"),
         []() -> QCoro::Task<QString> {
             const bool exists =
                 co_await DatabaseBackendSupabase::instance().cruisesDataExistsForUser(QStringLiteral("x"));
             co_return exists ? QStringLiteral("true") : QStringLiteral("false");
         },
         "false",
         {},
         "crewMemberIdList",
         0},
        {"nothing to load: no list",
         "POST rpc/load_cruises_full",
         Answer{200, "null", {}, 0},
         []() -> QCoro::Task<QString> {
             // The answer is JSON null instead of a list, and it must be read as zero rows without
             // an error.
             const QJsonArray rows = co_await DatabaseBackendSupabase::instance().cruisesDataLoadFull(true, true);
             co_return QString::number(rows.size());
         },
         "0",
         R"({"p_user_id":"me","p_only_active":true,"p_with_routes":true})",
         "load_cruises_full",
         0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState::instance().logger().clearHistory();
        // Several cases share a key such as "GET cruisesData", and each one replaces the answer of
        // the case before it.
        answers.insert(QByteArray(c.answerKey), c.answer);
        const Outcome outcome = run(c.call);
        EXPECT_FALSE(outcome.raised);
        EXPECT_EQ(outcome.value, QString::fromLatin1(c.expected));
        // Every case sends at least one request, so the last one recorded belongs to the call just
        // made.
        const Request &sent = server->requests().last();
        if (!c.body.isEmpty()) {
            EXPECT_EQ(sent.body, c.body);
        }
        EXPECT_TRUE(sent.target.contains(c.inTarget)) << sent.target.constData();
        EXPECT_EQ(linesOf(LogLevel::Error).size(), c.errorLines);
    }
}

} // namespace
} // namespace velmar
