// The change streams of the backend singleton against a running stand-in: one crew member writes through
// the table service, another listens through the singleton, an outsider listens on a channel of its own.
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend_fixture.h"
#include "localbackend/bootstrap.h"
#include "platform/log/debug_print.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/realtime_client.h"
#include "platform/supabase/supabase_client.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <functional>
#include <memory>
#include <vector>

namespace velmar
{
namespace
{

using test::LocalBackend;

// Small tables of its own in place of the project's, which the project's migrations made.
const char *const kStreamsSchema = R"sql(
DROP TABLE IF EXISTS public."cruisesData", public."shipsCashMovement", public."shoppingListData",
    public."shoppingListEntriesData", public."chatMessages", public.notifications CASCADE;
CREATE TABLE public."cruisesData" (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    "crewMemberIdList" text,
    "lastModifiedByUserId" text,
    members uuid[] NOT NULL DEFAULT '{}'
);
ALTER TABLE public."cruisesData" ENABLE ROW LEVEL SECURITY;
CREATE POLICY crew ON public."cruisesData" FOR ALL TO authenticated
    USING (auth.uid() = ANY (members)) WITH CHECK (auth.uid() = ANY (members));
GRANT SELECT, INSERT, UPDATE, DELETE ON public."cruisesData" TO authenticated;

CREATE FUNCTION public.is_crew(cruise text) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path = public AS
    $$ SELECT EXISTS (SELECT 1 FROM public."cruisesData" c WHERE c.id::text = cruise AND auth.uid() = ANY (c.members)) $$;
GRANT EXECUTE ON FUNCTION public.is_crew(text) TO authenticated;

CREATE TABLE public."chatMessages" (
    id text PRIMARY KEY, "cruisesId" text, scope text, "conversationId" text, "senderId" text, "senderName" text,
    "recipientId" text, text text, "createdAt" timestamptz DEFAULT now(), deleted boolean DEFAULT false,
    "editedAt" timestamptz, "imagePath" text, "attachmentPath" text, "attachmentName" text
);
CREATE TABLE public."shipsCashMovement" (id text PRIMARY KEY, "shipsCashId" text, "cruisesId" text, amount numeric);
CREATE TABLE public."shoppingListData" (id text PRIMARY KEY, "cruisesId" text, name text);
CREATE TABLE public."shoppingListEntriesData" (
    id text PRIMARY KEY, "shoppingListId" text, "cruisesId" text, name text, purchased boolean
);
DO $$
DECLARE t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['chatMessages', 'shipsCashMovement', 'shoppingListData', 'shoppingListEntriesData'] LOOP
        EXECUTE format('ALTER TABLE public.%I ENABLE ROW LEVEL SECURITY', t);
        EXECUTE format('CREATE POLICY crew ON public.%I FOR ALL TO authenticated
                        USING (public.is_crew("cruisesId")) WITH CHECK (public.is_crew("cruisesId"))', t);
        EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON public.%I TO authenticated', t);
    END LOOP;
END $$;

-- Every signed-in user may read every notification here, so that only the channel's filter keeps them apart.
CREATE TABLE public.notifications (
    id text PRIMARY KEY, "userId" uuid NOT NULL, "notificationClass" text, "messageTitle" text, "messageText" text,
    read boolean DEFAULT false
);
ALTER TABLE public.notifications ENABLE ROW LEVEL SECURITY;
CREATE POLICY everyone ON public.notifications FOR ALL TO authenticated USING (true) WITH CHECK (true);
GRANT SELECT, INSERT, UPDATE, DELETE ON public.notifications TO authenticated;

ALTER PUBLICATION supabase_realtime ADD TABLE public."cruisesData", public."chatMessages", public."shipsCashMovement",
    public."shoppingListData", public."shoppingListEntriesData", public.notifications;
)sql";

// One password for all three accounts, used at sign-up and at every later sign-in.
const QString kStreamsPassword = QStringLiteral("Passw0rd-long");

struct Member {
    QString email;
    QString id;
};

// Waits for something that must arrive; returns as soon as it did, so the bound can be generous on busy machines.
bool waitFor(const std::function<bool()> &condition, int milliseconds = 5000)
{
    // Runs the event loop between checks, so channel messages are handled during the wait. The
    // 5000 ms default is scaled before use.
    return QTest::qWaitFor(condition, int(test::scaled(std::chrono::milliseconds(milliseconds)).count()));
}

class RealtimeStreams : public test::AppFixture
{
protected:
    // Leaves s_backend null when a step fails; SetUp turns that into a failure of each test
    // instead of a crash.
    static void SetUpTestSuite()
    {
        s_migrations = std::make_unique<QTemporaryDir>();
        // The file name starts with 9999 so that it sorts behind the project's migrations: the
        // schema drops tables that those create and builds them anew.
        if (!test::writeMigrationsWithSchema(
                s_migrations->path(), QStringLiteral("9999_realtime_streams.sql"), kStreamsSchema))
            return;
        s_backend = std::make_unique<LocalBackend>(QStringList{QStringLiteral("--migrations"), s_migrations->path()});
        try {
            s_backend->start();
        } catch (const std::exception &error) {
            // Kept as text because the exception is gone by the time SetUp reports the failure.
            s_startError = QString::fromUtf8(error.what());
            s_backend.reset();
            return;
        }
        // Signs the three up over plain HTTP, without the client under test. The twelve random
        // characters in the address keep the accounts apart from each other and from earlier runs
        // on the same data.
        for (Member *member : {&s_skipper, &s_mate, &s_outsider}) {
            member->email =
                QStringLiteral("crew-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
            const test::BackendReply reply =
                s_backend->request("POST",
                                   QStringLiteral("/auth/v1/signup"),
                                   {{"apikey", s_backend->publishableKey()}, {"Content-Type", "application/json"}},
                                   QJsonDocument(QJsonObject{{QStringLiteral("email"), member->email},
                                                             {QStringLiteral("password"), kStreamsPassword}})
                                       .toJson(QJsonDocument::Compact));
            // The server chooses the id, so it has to be taken from the reply before any cruise
            // can name its members.
            member->id = reply.json()[QStringLiteral("user")][QStringLiteral("id")].toString();
        }
    }

    static void TearDownTestSuite()
    {
        if (s_backend)
            s_backend->stop();
        s_backend.reset();
        s_migrations.reset();
    }

    void SetUp() override
    {
        test::AppFixture::SetUp();
        if (!s_backend)
            GTEST_FAIL() << "the stand-in did not start: " << s_startError.toStdString();
        // The tests pass no address to the singleton; they put the address and key into the
        // preferences, and that has to happen before DatabaseBackendSupabase::instance() is used.
        AppState &state = AppState::instance();
        (void)state.preferences().setString(QStringLiteral("backend.url"), s_backend->baseUrl());
        (void)state.preferences().setString(QStringLiteral("backend.publishableKey"),
                                            QString::fromLatin1(s_backend->publishableKey()));
        // Collects the debug output of this one test. The tests compare the number of lines and
        // partly their exact text, so an added debug print in the backend will show up here.
        setDebugPrintSink([this](const QString &line) {
            consoleLines << line;
        });
        // A client with a session of its own, separate from the singleton's, so every change the
        // tests watch comes from another user's connection.
        m_skipper = signedInClient(s_skipper);
        test::runTask([](SupabaseClient *client, QString mate) -> QCoro::Task<> {
            // The skipper has to be among the members or the insert itself would break the row
            // rule, and the mate has to be there to receive changes. The outsider is in no cruise.
            const QJsonObject cruise{
                {QStringLiteral("crewMemberIdList"), QStringLiteral("skipper,mate")},
                {QStringLiteral("members"), QJsonArray{client->auth().currentSession()->user.id, mate}},
            };
            // Asking for the inserted row back as a single object is what makes its id available,
            // since the database generates it.
            const PostgrestResponse created =
                co_await client->from(QStringLiteral("cruisesData")).insert(cruise).select().single().execute();
            // Static but overwritten by every SetUp, so it names the cruise of the test that is
            // running.
            s_cruiseId = created.data[QStringLiteral("id")].toString();
        }(m_skipper.get(), s_mate.id));
    }

    // Each client gets a sign-in storage of its own in memory, so several users can be signed in
    // side by side without replacing one another's session.
    static std::unique_ptr<SupabaseClient> signedInClient(const Member &member)
    {
        auto client = std::make_unique<SupabaseClient>(QUrl(s_backend->baseUrl()),
                                                       QString::fromLatin1(s_backend->publishableKey()),
                                                       std::make_shared<MemorySignInStorage>());
        test::runTask([](SupabaseClient *client, QString email) -> QCoro::Task<> {
            co_await client->auth().signInWithPassword(email, kStreamsPassword);
        }(client.get(), member.email));
        return client;
    }

    // The singleton signed in as the mate, the user of the application under test.
    static DatabaseBackendSupabase &backendAsMate()
    {
        DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
        // The application's user id and the client's session are two separate things and both have
        // to be the mate's: the notifications channel builds its filter from an id, the row rules
        // go by the session.
        AppState::instance().user.id = s_mate.id;
        test::runTask([](SupabaseClient *client) -> QCoro::Task<> {
            co_await client->auth().signInWithPassword(s_mate.email, kStreamsPassword);
        }(&backend.client()));
        return backend;
    }

    // Counts over the whole history of the log. Besides showing that a channel was joined, the
    // number tells how often, which the reopening test relies on.
    static int linesContaining(const QString &text)
    {
        int count = 0;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.message.contains(text))
                ++count;
        }
        return count;
    }

    // Writes as the skipper and returns once the request has been answered. The matching change
    // event travels over another connection and may come later, so callers have to wait for it.
    void write(const QString &table, const QJsonObject &row)
    {
        test::runTask([](SupabaseClient *client, QString table, QJsonObject row) -> QCoro::Task<> {
            co_await client->from(table).insert(row).execute();
        }(m_skipper.get(), table, row));
    }

    // Expects a table with a key column named id, as all tables of the schema have; remove does
    // too.
    void change(const QString &table, const QString &id, const QJsonObject &values)
    {
        test::runTask([](SupabaseClient *client, QString table, QString id, QJsonObject values) -> QCoro::Task<> {
            co_await client->from(table).update(values).eq(QStringLiteral("id"), id).execute();
        }(m_skipper.get(), table, id, values));
    }

    void remove(const QString &table, const QString &id)
    {
        test::runTask([](SupabaseClient *client, QString table, QString id) -> QCoro::Task<> {
            co_await client->from(table).delete_().eq(QStringLiteral("id"), id).execute();
        }(m_skipper.get(), table, id));
    }

    // Runs the opening coroutine to its end and hands back the stream. The stream may be ready
    // before the channel is joined, so tests call subscribed before they write anything.
    template <typename T>
    static BroadcastStream<T> open(QCoro::Task<BroadcastStream<T>> task)
    {
        BroadcastStream<T> stream;
        test::runTask([](QCoro::Task<BroadcastStream<T>> task, BroadcastStream<T> *out) -> QCoro::Task<> {
            *out = co_await std::move(task);
        }(std::move(task), &stream));
        return stream;
    }

    static bool subscribed(const QString &label)
    {
        return waitFor([&] {
            // Any earlier join under the same label satisfies this as well. After a close and
            // reopen it would be true at once, so that case has to count the lines instead.
            return linesContaining(QStringLiteral("DatabaseBackendSupabase - realtime ") + label
                                   + QStringLiteral(": subscribed"))
                   > 0;
        });
    }

    // Lines caught by the debug print sink that SetUp installs.
    QStringList consoleLines;
    // The writing side: write, change and remove all go through this client.
    std::unique_ptr<SupabaseClient> m_skipper;

    static inline std::unique_ptr<QTemporaryDir> s_migrations;
    static inline std::unique_ptr<LocalBackend> s_backend;
    // Empty if the schema file could not be written, since only a failed start fills it.
    static inline QString s_startError;
    static inline Member s_skipper;
    static inline Member s_mate;
    static inline Member s_outsider;
    static inline QString s_cruiseId;
};

// Checks the four streams together: the mate has to receive exactly the changes described below,
// in order within each stream, while the outsider gets no row content. Each stream has a vector of
// its own because nothing is assumed about the order between tables.
TEST_F(RealtimeStreams, CrewChangesReachTheOtherMemberAndNobodyElse)
{
    DatabaseBackendSupabase &backend = backendAsMate();
    std::vector<CruisesChange> cruises;
    std::vector<ShipsCashChange> cash;
    std::vector<ShoppingListChange> shopping;
    std::vector<ChatMessage> chat;
    open(backend.dataCruisesReloadStream()).listen(nullptr, [&](const CruisesChange &c) {
        cruises.push_back(c);
    });
    open(backend.dataShipsCashReloadStream()).listen(nullptr, [&](const ShipsCashChange &c) {
        cash.push_back(c);
    });
    open(backend.dataShoppingListReloadStream()).listen(nullptr, [&](const ShoppingListChange &c) {
        shopping.push_back(c);
    });
    open(backend.dataChatStream()).listen(nullptr, [&](const ChatMessage &m) {
        chat.push_back(m);
    });
    // The labels are those the backend logs, which are not always table names: the cash stream is
    // "shipsCash" though its table is shipsCashMovement. Writing before all four are joined would
    // lose events.
    for (const char *label : {"cruisesData", "shipsCash", "shoppingListEntries", "chatMessages"})
        ASSERT_TRUE(subscribed(QString::fromLatin1(label))) << label;
    // Of the four streams just opened, only cruises and cash print a line when their token is set,
    // in the order in which they were opened.
    EXPECT_EQ(
        consoleLines,
        (QStringList{QStringLiteral("debugPrint: setAuth cruises"), QStringLiteral("debugPrint: setAuth shipCash")}));

    // The outsider listens to every table on a channel of its own.
    auto outsider = signedInClient(s_outsider);
    // Rows and deletes are counted separately because they obey different rules: inserts and
    // updates must not arrive at all, deletes may, but with nothing except the key.
    int outsiderChanges = 0;
    QList<QJsonObject> outsiderDeletes;
    bool outsiderJoined = false;
    RealtimeChannel *spy = outsider->channel(QStringLiteral("spy"));
    for (const char *table :
         {"cruisesData", "chatMessages", "shipsCashMovement", "shoppingListData", "shoppingListEntriesData"}) {
        spy->onPostgresChanges(PostgresChangeEvent::all,
                               QStringLiteral("public"),
                               QString::fromLatin1(table),
                               QString(),
                               [&](const PostgresChangePayload &change) {
                                   // a delete cannot be checked against the row rules (the row is gone): it
                                   // reaches every subscriber of the table, with the key alone
                                   if (change.eventType == PostgresChangeEvent::delete_)
                                       outsiderDeletes << change.oldRecord;
                                   else
                                       ++outsiderChanges;
                               });
    }
    // Without the outsider's token the channel would not be judged by the outsider's rights, and
    // receiving nothing would prove little.
    test::runTask([](SupabaseClient *client) -> QCoro::Task<> {
        co_await client->realtime().setAuth(client->auth().currentSession()->accessToken);
    }(outsider.get()));
    spy->subscribe([&](RealtimeSubscribeStatus status, const std::optional<QString> &) {
        outsiderJoined = outsiderJoined || status == RealtimeSubscribeStatus::subscribed;
    });
    // The silence checked at the end only means something if this channel was joined before the
    // first write.
    ASSERT_TRUE(waitFor([&] {
        return outsiderJoined;
    }));

    const QString cruise = s_cruiseId;
    const QString skipperId = s_skipper.id;
    // The first of two cruise changes. An update carries the cruise's id, the new crew text and
    // who changed it last.
    change(QStringLiteral("cruisesData"),
           cruise,
           {{QStringLiteral("crewMemberIdList"), QStringLiteral("skipper,mate,cook")},
            {QStringLiteral("lastModifiedByUserId"), skipperId}});
    write(QStringLiteral("shipsCashMovement"),
          {{QStringLiteral("id"), QStringLiteral("m1")},
           {QStringLiteral("shipsCashId"), QStringLiteral("cash1")},
           {QStringLiteral("cruisesId"), cruise},
           {QStringLiteral("amount"), 12.5}});
    // A change reaches a subscriber only while its row can still be read under the row rules, so each row is
    // removed only once its insert has been delivered.
    ASSERT_TRUE(waitFor([&] {
        return cash.size() == 1;
    }));
    remove(QStringLiteral("shipsCashMovement"), QStringLiteral("m1"));
    // Creating a list is not reported by the stream, only the update that follows is. That is why
    // these two writes and the entry below add up to two changes, not three.
    write(QStringLiteral("shoppingListData"),
          {{QStringLiteral("id"), QStringLiteral("list1")}, {QStringLiteral("cruisesId"), cruise}});
    change(QStringLiteral("shoppingListData"),
           QStringLiteral("list1"),
           {{QStringLiteral("name"), QStringLiteral("Week 1")}});
    write(QStringLiteral("shoppingListEntriesData"),
          {{QStringLiteral("id"), QStringLiteral("e1")},
           {QStringLiteral("shoppingListId"), QStringLiteral("list1")},
           {QStringLiteral("cruisesId"), cruise},
           {QStringLiteral("purchased"), true}});
    // Two changes are the list's update and the entry's insert. The entry may be removed only
    // after its insert has come through.
    ASSERT_TRUE(waitFor([&] {
        return shopping.size() == 2;
    }));
    remove(QStringLiteral("shoppingListEntriesData"), QStringLiteral("e1"));
    // Inserted and then edited, so that the stream delivers the same message twice, the second
    // time marked as an update.
    write(QStringLiteral("chatMessages"),
          {{QStringLiteral("id"), QStringLiteral("c1")},
           {QStringLiteral("cruisesId"), cruise},
           {QStringLiteral("conversationId"), QString(QStringLiteral("group:") + cruise)},
           {QStringLiteral("text"), QStringLiteral("ahoy")}});
    change(QStringLiteral("chatMessages"), QStringLiteral("c1"), {{QStringLiteral("text"), QStringLiteral("ahoy!")}});
    // Both are members of the new cruise: the skipper so that the insert is allowed, the mate so
    // that the event reaches him.
    const QJsonArray crew{skipperId, s_mate.id};
    write(QStringLiteral("cruisesData"),
          {{QStringLiteral("crewMemberIdList"), QStringLiteral("new crew")}, {QStringLiteral("members"), crew}});

    // The totals by stream: cruises one update and one insert, cash an insert and a delete,
    // shopping a list update, an entry insert and an entry delete, chat an insert and an edit.
    ASSERT_TRUE(waitFor([&] {
        return cruises.size() == 2 && cash.size() == 2 && shopping.size() == 3 && chat.size() == 2;
    })) << cruises.size()
        << " " << cash.size() << " " << shopping.size() << " " << chat.size();
    EXPECT_EQ(cruises[0],
              (CruisesChange{CruisesChangeEvent::update, cruise, QStringLiteral("skipper,mate,cook"), skipperId}));
    EXPECT_EQ(cruises[1], (CruisesChange{CruisesChangeEvent::insert, QString(), QStringLiteral("new crew"), QString()}))
        << "an inserted cruise carries no id";
    // An insert names the cash box and leaves the movement's id empty. The delete after it is the
    // other way round, since the old record holds nothing but the key.
    EXPECT_EQ(cash[0], (ShipsCashChange{ShipsCashChangeEvent::insert, QStringLiteral("cash1"), QString()}));
    EXPECT_EQ(cash[1], (ShipsCashChange{ShipsCashChangeEvent::delete_, QString(), QStringLiteral("m1")}))
        << "a deleted movement carries its id only";
    // For a change of the list itself the entry id stays empty and purchased is false.
    EXPECT_EQ(shopping[0],
              (ShoppingListChange{ShoppingListChangeEvent::listUpdate, QStringLiteral("list1"), QString(), false}));
    EXPECT_EQ(
        shopping[1],
        (ShoppingListChange{ShoppingListChangeEvent::insert, QStringLiteral("list1"), QStringLiteral("e1"), true}));
    // The list's id is missing here, so a listener has to find the deleted entry by its own id.
    EXPECT_EQ(shopping[2],
              (ShoppingListChange{ShoppingListChangeEvent::delete_, QString(), QStringLiteral("e1"), false}));
    EXPECT_EQ(chat[0].text, QStringLiteral("ahoy"));
    EXPECT_FALSE(chat[0].isUpdate);
    EXPECT_EQ(chat[1].text, QStringLiteral("ahoy!"));
    EXPECT_TRUE(chat[1].isUpdate);
    // Two lines came from setting the tokens; exactly one more is printed while the changes are
    // handled.
    EXPECT_EQ(consoleLines.size(), 3);
    EXPECT_TRUE(consoleLines.last().startsWith(QStringLiteral("debugPrint: "))) << consoleLines.last().toStdString();

    // That nothing arrives cannot be waited for, so a fixed pause gives a late row the chance to
    // show up.
    QTest::qWait(300);
    EXPECT_EQ(outsiderChanges, 0) << "a user outside the cruise receives no row";
    // How many deletes the outsider hears is left open; each that does arrive may hold the id and
    // no other column.
    for (const QJsonObject &old : outsiderDeletes)
        EXPECT_EQ(old.keys(), QStringList{QStringLiteral("id")});
}

// The row rules let everybody read every notification here, so the result depends on the channel's
// filter alone.
TEST_F(RealtimeStreams, NotificationsFollowTheUserOfTheMomentTheChannelWasBuilt)
{
    DatabaseBackendSupabase &backend = backendAsMate();
    std::vector<NotificationData> received;
    open(backend.dataNotificationsStream()).listen(nullptr, [&](const NotificationData &n) {
        received.push_back(n);
    });
    ASSERT_TRUE(subscribed(QStringLiteral("notifications")));
    AppState::instance().user.id = s_skipper.id; // the filter keeps the id it was built with

    // Writes a notification addressed to the given user. The skipper is the sender in both cases,
    // which the open policy of this table allows.
    const auto notify = [&](const QString &id, const QString &userId) {
        write(QStringLiteral("notifications"),
              {{QStringLiteral("id"), id},
               {QStringLiteral("userId"), userId},
               {QStringLiteral("notificationClass"), QStringLiteral("crewAdded")},
               {QStringLiteral("messageTitle"), QStringLiteral("Welcome")}});
    };
    // The skipper's comes first on purpose of order: if the filter had followed the changed user
    // id, it would be the first to arrive and the mate's would be missing.
    notify(QStringLiteral("n-skipper"), s_skipper.id);
    notify(QStringLiteral("n-mate"), s_mate.id);
    ASSERT_TRUE(waitFor([&] {
        return !received.empty();
    }));
    // Leaves time for a second notification that should not come, before the count is fixed at
    // one.
    QTest::qWait(200);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].id, QStringLiteral("n-mate"));
    EXPECT_EQ(received[0].notificationClass, NotificationClass::crewAdded);
}

// Follows the chat channel through its life: opened twice at once, closed, opened again and
// finally closed by a sign-out, with one listener attached throughout.
TEST_F(RealtimeStreams, OneChannelPerKindAndListenersSurviveACloseAndReopen)
{
    DatabaseBackendSupabase &backend = backendAsMate();
    // Two calls started together: the second finds the slot held while the first waits.
    BroadcastStream<ChatMessage> first;
    BroadcastStream<ChatMessage> second;
    test::runTask([](DatabaseBackendSupabase *backend,
                     BroadcastStream<ChatMessage> *first,
                     BroadcastStream<ChatMessage> *second) -> QCoro::Task<> {
        // A QCoro task starts running when it is called, so both openings are under way before the
        // first is awaited. Awaiting each call directly would never bring them into conflict.
        auto a = backend->dataChatStream();
        auto b = backend->dataChatStream();
        *first = co_await std::move(a);
        *second = co_await std::move(b);
    }(&backend, &first, &second));
    EXPECT_EQ(first, second);
    ASSERT_TRUE(subscribed(QStringLiteral("chatMessages")));
    // The pause lets a second join show up in the log if there were one. The exact count also
    // needs a history without chat lines from earlier tests.
    QTest::qWait(200);
    EXPECT_EQ(linesContaining(QStringLiteral("realtime chatMessages: subscribed")), 1);
    EXPECT_EQ(backend.client().realtime().channels().size(), 1);

    std::vector<QString> texts;
    // Attached once, before the close, and not again after the reopening: the message below must
    // still get here.
    first.listen(nullptr, [&](const ChatMessage &m) {
        texts.push_back(m.text);
    });
    RealtimeChannel *before = backend.chatChannel();
    backend.dataChatStreamClose();
    // Closing has to be repeatable, because callers need not know whether the channel is open.
    backend.dataChatStreamClose(); // a second close does nothing
    EXPECT_EQ(backend.chatChannel(), nullptr);
    // The stream outlives its channel. Since reopening hands out the same one, existing listeners
    // stay connected without doing anything.
    EXPECT_EQ(open(backend.dataChatStream()), first);
    EXPECT_NE(backend.chatChannel(), nullptr);
    Q_UNUSED(before);
    // One line from the first opening and one from this one. A plain check for any such line would
    // pass before the new channel is joined.
    ASSERT_TRUE(waitFor([&] {
        return linesContaining(QStringLiteral("realtime chatMessages: subscribed")) == 2;
    }));
    write(QStringLiteral("chatMessages"),
          {{QStringLiteral("id"), QStringLiteral("reopen")},
           {QStringLiteral("cruisesId"), s_cruiseId},
           {QStringLiteral("text"), QStringLiteral("after the reopen")}});
    ASSERT_TRUE(waitFor([&] {
        return !texts.empty();
    }));
    // Time for a duplicate: had the old channel stayed joined, the text would arrive twice and the
    // comparison with a single element would fail.
    QTest::qWait(200);
    EXPECT_EQ(texts, std::vector<QString>{QStringLiteral("after the reopen")});

    // A sign-out closes every channel, the shopping channel too.
    (void)open(backend.dataShoppingListReloadStream());
    // Makes sure that the shopping channel exists, so finding it gone after the sign-out means
    // something.
    EXPECT_NE(backend.shoppingListChannel(), nullptr);
    test::runTask([](SupabaseClient *client) -> QCoro::Task<> {
        co_await client->auth().signOut();
    }(&backend.client()));
    // Checked without a wait: the channels have to be gone by the time the sign-out has finished,
    // although no close was called.
    EXPECT_EQ(backend.chatChannel(), nullptr);
    EXPECT_EQ(backend.shoppingListChannel(), nullptr);
}

// Here the singleton is used without backendAsMate, so it has no session; the skipper signed in by
// SetUp belongs to another client. The row rules decide what a channel delivers, but joining it
// takes no user.
TEST_F(RealtimeStreams, WithoutASignedInUserNoTokenIsSetAndTheChannelStillSubscribes)
{
    DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
    (void)open(backend.dataCruisesReloadStream());
    EXPECT_TRUE(subscribed(QStringLiteral("cruisesData")));
    // With a user, opening this stream prints the line "setAuth cruises", as the first test shows.
    // Its absence is the sign that no token was set.
    EXPECT_TRUE(consoleLines.isEmpty());
}

} // namespace
} // namespace velmar

namespace velmar
{
namespace
{

// A stand-in that drops sockets idle for a second (the client's heartbeat comes every 25 s): the channel
// reports the lost connection and joins again on the next socket.
TEST(RealtimeRejoin, AChannelJoinsAgainAfterTheServerDroppedTheSocket)
{
    test::LocalBackend backend({QStringLiteral("--realtime-idle-timeout"), QStringLiteral("1")});
    ASSERT_NO_THROW(backend.start());
    SupabaseClient client(QUrl(backend.baseUrl()),
                          QString::fromLatin1(backend.publishableKey()),
                          std::make_shared<MemorySignInStorage>());
    // Holds every status in the order reported, so the test can look at the first one and at what
    // happened in between.
    QList<RealtimeSubscribeStatus> statuses;
    RealtimeChannel *channel = client.channel(QStringLiteral("public:logDataApp"));
    channel->onPostgresChanges(PostgresChangeEvent::insert,
                               QStringLiteral("public"),
                               QStringLiteral("logDataApp"),
                               QString(),
                               [](const PostgresChangePayload &) {});
    channel->subscribe([&](RealtimeSubscribeStatus status, const std::optional<QString> &) {
        statuses << status;
    });
    // Counts how often the channel has been joined; the second time can only follow a lost
    // connection, as subscribe is called just once.
    const auto joins = [&] {
        return statuses.count(RealtimeSubscribeStatus::subscribed);
    };
    // The first join comes soon after the start, the drop about a second of silence later, then
    // the new join. The 8000 ms have to cover all of it, including the client's delay before it
    // reconnects.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return joins() >= 2;
        },
        8000))
        << statuses.size();
    EXPECT_EQ(statuses.first(), RealtimeSubscribeStatus::subscribed);
    // The loss has to be reported to the subscriber and not be hidden behind the automatic rejoin.
    EXPECT_TRUE(statuses.contains(RealtimeSubscribeStatus::channelError));
    backend.stop();
}

} // namespace
} // namespace velmar
