// The support console's calls as they reach a scripted server: the procedures' parameters, null and odd
// answers, refusals passed on, the exclusion's time limit, the version policy row, and lists that keep their
// readable rows when one is not.
#include "app/app_version_policy.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/loader_overlay.h"
#include "backend/scripted_backend.h"
#include "messaging/chat_message.h"
#include "messaging/support_data.h"
#include "messaging/support_records.h"
#include "platform/async/errors.h"
#include "platform/supabase/supabase_errors.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <functional>

namespace velmar::support_console
{
namespace
{

using test::awaited;

const DataAccessCall kNoOverlay{nullptr, false};

// The body as sent, with the local time it carries replaced by "<now>" when that time is the current one.
QByteArray bodyWithNow(const QByteArray &body)
{
    // The one capture group covers the time alone, so the key and its quotes stay in the text.
    // Eight digits or colons after the date fit "HH:mm:ss", the form parsed below. The pattern is
    // static and so compiled once, on the first call.
    static const QRegularExpression date(
        QStringLiteral(R"re("p_date_time":"([0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9:]{8})")re"));
    QString text = QString::fromUtf8(body);
    const QRegularExpressionMatch match = date.match(text);
    if (match.hasMatch()) {
        const QDateTime sent = QDateTime::fromString(match.captured(1), QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        // Both times are local. A body built three seconds ago gives 3 and is replaced; one
        // written in UTC on a machine two hours ahead gives 7200, stays as sent and then fails the
        // comparison with "<now>". The minute leaves room for a slow test run.
        if (sent.isValid() && std::abs(sent.secsTo(QDateTime::currentDateTime())) < 60)
            text.replace(match.capturedStart(1), match.capturedLength(1), QStringLiteral("<now>"));
    }
    return text.toUtf8();
}

// Adds English texts to the scripted server's fixture and puts the exclusion's time limit back
// after each test, because that limit is shared by the whole process.
class SupportConsoleWire : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
    }

    void TearDown() override
    {
        // supportExclusionTimeLimit() hands out a reference, so a test that assigns to it changes
        // the limit for whatever runs next. Restoring it here works even when a failed assertion
        // ends the test body early.
        DatabaseBackendSupabase::supportExclusionTimeLimit() = std::chrono::seconds(15);
        test::ScriptedBackend::TearDown();
    }
};

// Plays each table row twice against the same path: first with a success, to compare the request
// line and body, then with a refusal, to see the server's message come out of the call unchanged
// and logged once.
TEST_F(SupportConsoleWire, EachChangeCallsItsProcedureOnceInItsOrderAndPassesRefusalsOn)
{
    using Call = std::function<QCoro::Task<>()>;

    // Each call is stored as a function that starts a new coroutine, since a row is run twice and
    // a task can be awaited just once. The C++ arguments do not follow the order of the body:
    // supportAccessGrant() takes the hours before the supporter, while p_support_user_id precedes
    // p_hours in what is sent.
    const struct {
        const char *method;
        QByteArray path;
        QByteArray answer;
        QByteArray sent;
        Call call;
    } cases[] = {
        {"supportAccessRequest",
         "POST /rest/v1/rpc/support_access_request",
         R"("g1")",
         R"({"p_cruise_id":"c1","p_reason":"The crew list shows twice","p_date_time":"<now>"})",
         []() -> QCoro::Task<> {
             (void)co_await SupportAccessGrant::supportAccessRequest(nullptr, "c1", "The crew list shows twice");
         }},
        {"supportAccessGrant",
         "POST /rest/v1/rpc/support_access_grant",
         R"("g2")",
         R"({"p_cruise_id":"c1","p_support_user_id":"s1","p_hours":168,"p_date_time":"<now>"})",
         []() -> QCoro::Task<> {
             (void)co_await SupportAccessGrant::supportAccessGrant(nullptr, "c1", 168, "s1");
         }},
        {"supportAccessRespond",
         "POST /rest/v1/rpc/support_access_respond",
         "",
         R"({"p_grant_id":"g1","p_granted":true,"p_hours":24,"p_date_time":"<now>"})",
         []() -> QCoro::Task<> {
             co_await SupportAccessGrant::supportAccessRespond(nullptr, "g1", true, 24);
         }},
        {"supportBroadcastNotification",
         "POST /rest/v1/rpc/support_broadcast_notification",
         "12",
         R"({"p_title":"Harbour closed","p_text":"Split is closed tonight","p_date_time":"<now>"})",
         []() -> QCoro::Task<> {
             (void)co_await SupportData::supportBroadcastNotification(
                 nullptr, "Split is closed tonight", "Harbour closed");
         }},
        // The cruise's picture rows go with it on the server; the client sends nothing after it.
        {"supportCruiseDelete",
         "POST /rest/v1/rpc/support_delete_cruise",
         "",
         R"({"p_cruise_id":"c1"})",
         []() -> QCoro::Task<> {
             // This row goes to the backend instance with a DataAccessCall built here; the others
             // go through SupportAccessGrant and SupportData, which take the widget pointer
             // itself.
             co_await DatabaseBackendSupabase::instance().supportCruiseDelete(DataAccessCall{nullptr, true}, "c1");
         }},
        {"supportUserDelete",
         "POST /rest/v1/rpc/support_delete_user",
         "",
         R"({"p_user_id":"u2"})",
         []() -> QCoro::Task<> {
             co_await SupportData::supportUserDelete(nullptr, "u2");
         }},
        {"supportUserSetExcluded",
         "POST /rest/v1/rpc/support_set_user_excluded",
         "",
         R"({"p_user_id":"u2","p_excluded":true})",
         []() -> QCoro::Task<> {
             // The flag stands before the user id in the call and after it in the body, so
             // swapping parameters in one place shows up in the comparison of the bytes sent.
             co_await SupportData::supportUserSetExcluded(nullptr, true, "u2");
         }},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        const qsizetype before = requests().size();
        // An empty answer in the table means a procedure that returns nothing, which is played as
        // 204 without a body; the rest answer 200 with a JSON value.
        answer(c.path, c.answer.isEmpty() ? 204 : 200, c.answer);
        test::runTask(c.call());
        // Requests pile up over the rows, so the count is taken relative to the one before the
        // call. It has to hold before last() below can be read as this row's request.
        ASSERT_EQ(requests().size(), before + 1);
        EXPECT_EQ(requestLines().last(), c.path);
        // The bodies are compared as bytes, which also fixes the order of the keys. A QJsonObject
        // would sort them and put p_date_time before p_reason, so a body built that way fails
        // here.
        EXPECT_EQ(bodyWithNow(requests().last().body), c.sent);

        // Clearing the history first makes the count of error lines below speak for this refusal
        // alone. P0001 is the code PostgreSQL gives to an exception raised inside a procedure.
        AppState::instance().logger().clearHistory();
        answer(c.path, 400, R"({"code":"P0001","message":"GRANT_NOT_PENDING","details":null,"hint":null})");
        QString raised;
        // The call and the result pointer are passed as parameters because a coroutine copies
        // those into its own frame, while captures would stay in the temporary lambda object.
        test::runTask([](Call call, QString *raised) -> QCoro::Task<> {
            try {
                co_await call();
            } catch (const PostgrestException &error) {
                *raised = error.message();
            }
        }(c.call, &raised));
        EXPECT_EQ(raised, QStringLiteral("GRANT_NOT_PENDING"));
        ASSERT_EQ(errorLines().size(), 1) << errorLines().join(QLatin1Char('\n')).toStdString();
        // One line under the backend method's name means the refusal is logged at one level,
        // although the exception travels on to the caller.
        EXPECT_TRUE(errorLines().first().startsWith(QStringLiteral("DatabaseBackendSupabase - %1: ").arg(c.method)));
    }
}

// Separates two kinds of odd answer. JSON null counts as "nothing returned" and becomes 0 or an
// empty string without a log line; a value of the wrong type raises an AppError and is logged.
TEST_F(SupportConsoleWire, ANullAnswerIsNothingAndAnAnswerOfAnotherKindAFailure)
{
    answer("POST /rest/v1/rpc/support_broadcast_notification", 200, "null");
    EXPECT_EQ(awaited(SupportData::supportBroadcastNotification(nullptr, "text", "title")), 0);
    answer("POST /rest/v1/rpc/support_access_request", 200, "null");
    // QString() compares equal to an empty string as well, so this pins down that no id came back,
    // not whether the string is null or empty.
    EXPECT_EQ(awaited(SupportAccessGrant::supportAccessRequest(nullptr, "c1", "why")), QString());
    answer("POST /rest/v1/rpc/support_access_grant", 200, "null");
    EXPECT_EQ(awaited(SupportAccessGrant::supportAccessGrant(nullptr, "c1", 24, "s1")), QString());
    EXPECT_TRUE(errorLines().isEmpty());

    // A JSON string where the procedure's count is expected. It must not pass as 0, or a broadcast
    // with an unreadable answer would look like one that reached nobody.
    answer("POST /rest/v1/rpc/support_broadcast_notification", 200, R"("many")");
    bool raised = false;
    test::runTask([](bool *raised) -> QCoro::Task<> {
        try {
            (void)co_await SupportData::supportBroadcastNotification(nullptr, "text", "title");
        } catch (const AppError &) {
            *raised = true;
        }
    }(&raised));
    EXPECT_TRUE(raised);
    EXPECT_EQ(errorLines().size(), 1);
}

// Holds the server's answer back so that the shortened time limit ends the call, and looks at the
// loader overlay twice: while the call waits and after it has failed.
TEST_F(SupportConsoleWire, AnUnansweredExclusionEndsInATimeOutAndTheOverlayGoes)
{
    // The default is checked before it is overwritten, as this is the value TearDown() restores.
    // The shorter limit keeps the test quick, and scaled() adapts it to the test run.
    EXPECT_EQ(DatabaseBackendSupabase::supportExclusionTimeLimit(), std::chrono::seconds(15));
    DatabaseBackendSupabase::supportExclusionTimeLimit() = test::scaled(std::chrono::milliseconds(1500));
    // The last argument keeps the request unanswered until releaseHeld() at the end of the test,
    // so nothing but the time limit can finish the call.
    answer("POST /rest/v1/rpc/support_set_user_excluded", 204, "", {}, 0, true);

    MainApp root;
    root.show();
    auto *page = new QWidget();
    // The overlay is looked up from the page, so the page has to sit inside a LoaderOverlayHost
    // that is on the navigator before the call starts.
    root.navigator()->push(new LoaderOverlayHost(page));
    QTest::qWait(1);
    const auto overlayShown = [page] {
        // A missing overlay state counts as a default one, whose flag is then read, so the lambda
        // gives an answer at whatever moment it is asked.
        return SafeLoaderOverlay::forContext(page).overlayState().value_or(LoaderOverlayState{}).visible;
    };
    bool shownWhileWaiting = false;
    // The zero timer fires once the event loop runs inside runTask(), while the answer is still
    // held. The variables it captures by reference outlive that wait, and the page as context
    // drops the timer should the page go first.
    QTimer::singleShot(0, page, [&] {
        shownWhileWaiting = overlayShown();
    });
    QString raised;
    test::runTask([](QWidget *page, QString *raised) -> QCoro::Task<> {
        try {
            co_await SupportData::supportUserSetExcluded(page, true, "u2");
        } catch (const TimeoutError &error) {
            *raised = error.text();
        }
    }(page, &raised));
    EXPECT_TRUE(shownWhileWaiting);
    EXPECT_EQ(raised, QStringLiteral("TimeoutError: support_set_user_excluded"));
    // The overlay must also go on the failing path; left standing, it would keep covering the page
    // after the time-out.
    EXPECT_FALSE(overlayShown());
    EXPECT_EQ(errorLines(),
              QStringList{QStringLiteral(
                  "DatabaseBackendSupabase - supportUserSetExcluded: TimeoutError: support_set_user_excluded")});
    releaseHeld();
}

// Saves one policy and reads the row back from the request, then lets the server refuse the same
// save.
TEST_F(SupportConsoleWire, AVersionPolicyIsSavedTrimmedUnderItsUnchangedBrand)
{
    answer("POST /rest/v1/appVersionPolicy", 201, "");
    AppVersionPolicy policy;
    policy.brand = QStringLiteral("Velmar_Beta");
    policy.minVersion = QStringLiteral(" 1.2.3 ");
    policy.recommendedVersion = QStringLiteral("\t2.0.0\n");
    policy.appStoreId = QStringLiteral(" 6443 ");
    EXPECT_TRUE(awaited(AppVersionPolicy::appVersionPolicySave(nullptr, policy)));

    const test::ScriptedHttpServer::Request &sent = requests().last();
    // With merge-duplicates and no on_conflict parameter, PostgREST resolves the conflict on the
    // primary key, so saving a brand a second time updates its row instead of failing.
    EXPECT_TRUE(sent.header("Prefer").contains("resolution=merge-duplicates"));
    EXPECT_FALSE(sent.target.contains("on_conflict"));
    const QJsonObject row = sent.json();
    // keys() returns the names sorted, so the expected list is alphabetical. Comparing the whole
    // list also catches a column sent by mistake.
    EXPECT_EQ(row.keys(),
              (QStringList{"appStoreId", "brand", "minVersion", "recommendedVersion", "updatedAt", "updatedByUserId"}));
    EXPECT_EQ(row[QStringLiteral("brand")].toString(), QStringLiteral("Velmar_Beta"));
    EXPECT_EQ(row[QStringLiteral("minVersion")].toString(), QStringLiteral("1.2.3"));
    EXPECT_EQ(row[QStringLiteral("recommendedVersion")].toString(), QStringLiteral("2.0.0"));
    EXPECT_EQ(row[QStringLiteral("appStoreId")].toString(), QStringLiteral("6443"));
    EXPECT_EQ(row[QStringLiteral("updatedByUserId")].toString(), QStringLiteral("u1"));
    const QString updatedAt = row[QStringLiteral("updatedAt")].toString();
    EXPECT_TRUE(updatedAt.endsWith(QLatin1Char('Z'))) << updatedAt.toStdString();
    // The time is sent in UTC, marked by the trailing Z, and is compared with the UTC clock under
    // the same one-minute tolerance as the procedures' local times.
    EXPECT_LT(std::abs(QDateTime::fromString(updatedAt, Qt::ISODateWithMs).secsTo(QDateTime::currentDateTimeUtc())),
              60);

    answer("POST /rest/v1/appVersionPolicy", 403, R"({"code":"42501","message":"row-level security"})");
    // A refused save is reported as false, unlike the procedure calls above, which throw; a caller
    // has to look at the result.
    EXPECT_FALSE(awaited(AppVersionPolicy::appVersionPolicySave(nullptr, policy)));
}

// The server's rows come newest first, and two of the three belong to conversation a_u1. Its older
// message m1 is dropped, which leaves m3 and m2 in that order.
TEST_F(SupportConsoleWire, SupportConversationsGiveTheNewestMessageOfEachNewestFirst)
{
    answer("GET /rest/v1/chatMessages",
           200,
           R"([{"id":"m3","cruisesId":"support","scope":"direct","conversationId":"direct:support:a_u1",
                "text":"third","createdAt":"2024-03-05T13:09:00Z"},
               {"id":"m2","cruisesId":"support","conversationId":"direct:support:b_u1",
                "text":"second","createdAt":"2024-03-05T13:08:00Z"},
               {"id":"m1","cruisesId":"support","scope":"direct","conversationId":"direct:support:a_u1",
                "text":"first","createdAt":"2024-03-05T13:07:00Z"}])");
    const std::optional<QList<ChatMessage>> newest = awaited(ChatMessage::chatSupportConversationsLoad());
    ASSERT_TRUE(newest.has_value());
    ASSERT_EQ(newest->size(), 2);
    EXPECT_EQ(newest->at(0).id, QStringLiteral("m3"));
    EXPECT_EQ(newest->at(1).id, QStringLiteral("m2"));
    // A message without a scope reads as a group message.
    EXPECT_EQ(newest->at(1).scope, ChatScope::group);
    // The query is decoded before the search because brackets, commas and the like may be
    // percent-encoded on the wire. The filter covers both directions, messages sent by the
    // signed-in user and messages to them.
    const QByteArray target = QByteArray::fromPercentEncoding(requests().last().target);
    EXPECT_TRUE(target.contains("cruisesId=eq.support")) << target.constData();
    EXPECT_TRUE(target.contains("or=(senderId.eq.u1,recipientId.eq.u1)")) << target.constData();
    EXPECT_TRUE(target.contains("order=createdAt.desc.nullslast")) << target.constData();
    EXPECT_TRUE(errorLines().isEmpty());
}

// Each list read as the console reads it, giving the ids (or brands) of the records it kept.
using ListRead = std::function<QCoro::Task<std::optional<QStringList>>()>;

// Reduces a loaded list to one string per record. A failed load stays nullopt and is not turned
// into an empty list, as the tests tell the two apart.
template <typename T, typename Key>
std::optional<QStringList> keysOf(const std::optional<QList<T>> &records, Key key)
{
    if (!records)
        return std::nullopt;
    QStringList keys;
    for (const T &record : *records)
        keys << key(record);
    return keys;
}

// Gives every loader a good row, a broken one and another good one, and expects "a" and "c" in
// their order with a single log line; then the same path answers 500 and the result must be
// nullopt.
TEST_F(SupportConsoleWire, OneUnreadableRowIsSkippedWithOneLogLineAndAFailedLoadIsNothing)
{
    // Row b is the broken one each time: a number, a boolean or an object in place of text, or a
    // date in the wrong form. Row c shows what is tolerated: missing fields, and for users even a
    // lastSignInAt of "soon", whereas a chat message with an unreadable createdAt is dropped.
    const struct {
        const char *method;
        QByteArray path;
        QByteArray rows;
        ListRead read;
    } lists[] = {
        {"supportUsersLoadAll",
         "POST /rest/v1/rpc/support_load_users",
         R"([{"id":"a","email":"a@example.org"},{"id":"b","email":7},{"id":"c","lastSignInAt":"soon"}])",
         []() -> QCoro::Task<std::optional<QStringList>> {
             co_return keysOf(co_await SupportData::supportUsersLoadAll(), [](const SupportUserRow &r) {
                 return r.id;
             });
         }},
        {"supportCruisesLoadAll",
         "POST /rest/v1/rpc/support_load_cruises",
         R"([{"id":"a","name":"Kornati"},{"id":"b","name":true},{"id":"c"}])",
         []() -> QCoro::Task<std::optional<QStringList>> {
             co_return keysOf(co_await SupportData::supportCruisesLoadAll(), [](const SupportCruiseRow &r) {
                 return r.id;
             });
         }},
        {"chatSupportConversationsLoad",
         "GET /rest/v1/chatMessages",
         R"([{"id":"a","conversationId":"direct:support:a_u1","createdAt":"2024-03-05T13:09:00Z"},
             {"id":"b","conversationId":"direct:support:b_u1","createdAt":"05.03.2024 13:08"},
             {"id":"c","conversationId":"direct:support:c_u1","createdAt":"2024-03-05T13:07:00Z"}])",
         []() -> QCoro::Task<std::optional<QStringList>> {
             co_return keysOf(co_await ChatMessage::chatSupportConversationsLoad(), [](const ChatMessage &m) {
                 return m.id;
             });
         }},
        {"appVersionPolicyLoadAll",
         "GET /rest/v1/appVersionPolicy",
         R"([{"brand":"a","minVersion":"1.0.0"},{"brand":"b","minVersion":{}},{"brand":"c"}])",
         []() -> QCoro::Task<std::optional<QStringList>> {
             co_return keysOf(co_await AppVersionPolicy::appVersionPolicyLoadAll(), [](const AppVersionPolicy &p) {
                 return p.brand;
             });
         }},
    };

    for (const auto &list : lists) {
        SCOPED_TRACE(list.method);
        // The history is emptied for each list, so the single line counted below belongs to its
        // row b and carries that loader's name.
        AppState::instance().logger().clearHistory();
        answer(list.path, 200, list.rows);
        EXPECT_EQ(awaited(list.read()), (QStringList{"a", "c"}));
        ASSERT_EQ(errorLines().size(), 1) << errorLines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(errorLines().first().startsWith(QStringLiteral("DatabaseBackendSupabase - %1: ").arg(list.method)));

        answer(list.path, 500, R"({"message":"down"})");
        EXPECT_EQ(awaited(list.read()), std::nullopt);
    }
}

} // namespace
} // namespace velmar::support_console
