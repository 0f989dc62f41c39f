// Messaging against the shared stand-in: the row rules of chat messages, notifications and support
// accounts, the support contact, and the data access the home screen uses (support conversation,
// notifications of the badge, the supporter check).
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "messaging/chat_conversations.h"
#include "messaging/notification_data.h"
#include "messaging/support_data.h"
#include "platform/settings/settings_store.h"

#include <QTest>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// The refusal code of an insert, or empty when it was stored.
QString insertAs(const Account &caller, const QString &table, const QJsonObject &row)
{
    // The start value is not empty, so a call counts as stored only when execute() has returned
    // without an exception.
    QString code = QStringLiteral("none");
    // The values are copied into the coroutine frame as parameters. `code` points to a local of
    // the caller, which is valid because runTask blocks until the coroutine has ended.
    test::runTask([](SupabaseClient *client, QString table, QJsonObject row, QString *code) -> QCoro::Task<> {
        try {
            const PostgrestQueryBuilder insert = client->from(table).insert(row);
            co_await insert.execute();
            *code = QString();
        } catch (const PostgrestException &error) {
            *code = error.code();
        }
    }(caller.client.get(), table, row, &code));
    return code;
}

// Updates the row `id` of `table` as `caller`; the refusal code, or empty.
QString updateAs(const Account &caller, const QString &table, const QString &id, const QJsonObject &values)
{
    // An empty result means only that the request was accepted. An update whose filter matches no
    // row the caller may change is no error either, so a test that cares must read the stored row
    // afterwards.
    QString code = QStringLiteral("none");
    test::runTask(
        [](SupabaseClient *client, QString table, QString id, QJsonObject values, QString *code) -> QCoro::Task<> {
            try {
                const PostgrestQueryBuilder update = client->from(table).update(values).eq(QStringLiteral("id"), id);
                co_await update.execute();
                *code = QString();
            } catch (const PostgrestException &error) {
                *code = error.code();
            }
        }(caller.client.get(), table, id, values, &code));
    return code;
}

// Builds a row with a new id on each call. The sender is whatever the test passes and need not be
// the account that inserts it, which is how the tests forge a sender. Group messages pass an empty
// recipient.
QJsonObject chatRow(const QString &cruisesId,
                    const QString &scope,
                    const QString &conversationId,
                    const QString &senderId,
                    const QString &recipientId,
                    const QString &text)
{
    return QJsonObject{{QStringLiteral("id"), newId()},
                       {QStringLiteral("cruisesId"), cruisesId},
                       {QStringLiteral("scope"), scope},
                       {QStringLiteral("conversationId"), conversationId},
                       {QStringLiteral("senderId"), senderId},
                       {QStringLiteral("senderName"), QStringLiteral("someone")},
                       {QStringLiteral("recipientId"), recipientId},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("imagePath"), QString()},
                       {QStringLiteral("attachmentPath"), QString()},
                       {QStringLiteral("attachmentName"), QString()}};
}

// Writes the row with superuser rights, because the same insert from a client is refused, as a
// test below checks. `contact` sets whether the account is also marked as a support contact.
void makeSupporter(const Account &account, bool contact)
{
    superuserExec(QStringLiteral(R"(INSERT INTO public."supportUsers" (id, "isContact") VALUES ($1::uuid, $2))"),
                  {account.id, contact});
}

// Two ways of access meet in this fixture: insertAs, updateAs and readAs use the client of the
// given account, while the application's data access goes through one singleton that has a session
// of its own. Tests of the latter must call signInSingleton first; signing an account up is not
// enough.
class MessagingBackend : public CruisesBackend
{
protected:
    void SetUp() override
    {
        CruisesBackend::SetUp();
        LocalBackend &backend = LocalBackend::instance();
        SettingsStore &preferences = AppState::instance().preferences();
        // Both settings are awaited here, so they are stored before a test first asks for the
        // data-access singleton.
        QCoro::waitFor(preferences.setString(QStringLiteral("backend.url"), backend.baseUrl()));
        QCoro::waitFor(preferences.setString(QStringLiteral("backend.publishableKey"),
                                             QString::fromLatin1(backend.publishableKey())));
        AppState::instance().texts.fill(AppLanguages::en);
    }

    void TearDown() override
    {
        // The singleton is reset before the base fixture cleans up, so that the next test does not
        // start with this test's session.
        DatabaseBackendSupabase::resetForTests();
        CruisesBackend::TearDown();
    }

    // Signs the data-access singleton in as `account` and makes it the signed-in user of the app state.
    static void signInSingleton(const Account &account)
    {
        // The address is passed by value, so the coroutine holds its own copy. CO_ASSERT_TRUE
        // replaces ASSERT_TRUE because the plain macro uses `return`, which a coroutine does not
        // allow.
        test::runTask([](QString email) -> QCoro::Task<> {
            const AuthResponse response =
                co_await DatabaseBackendSupabase::instance().client().auth().signInWithPassword(email, kPassword);
            CO_ASSERT_TRUE(response.session.has_value());
        }(account.email));
        // Some calls, such as those of SupportData, take no user argument, so the app state has to
        // name the same account as the session.
        AppState::instance().user = account.user();
    }
};

TEST_F(MessagingBackend, ChatMessagesReachOnlyTheirConversationsParticipants)
{
    const Account skipper = signUp("chat-skipper", QStringLiteral("Skipper"));
    const Account mate = signUp("chat-mate", QStringLiteral("Mate"));
    const Account guest = signUp("chat-guest", QStringLiteral("Guest"));
    const Account outsider = signUp("chat-outsider", QStringLiteral("Outsider"));
    // Skipper, mate and guest belong to the cruise; the outsider has an account but no place in
    // the crew. The cruise must be saved before the first message, since the expected answers
    // depend on its crew.
    const CruisesData cruise = cruiseOf(skipper, QStringLiteral("Chat cruise"), {&mate, &guest});
    save(skipper, cruise);
    const QString group = groupConversationId(cruise.id);
    const QString direct = directConversationId(cruise.id, skipper.id, mate.id);
    const QString chat = QStringLiteral("chatMessages");

    // Each case pairs a caller with a row, and `stored` says whether the insert must succeed. Just
    // two do: one group message and one direct message. The row counts expected further down rest
    // on this.
    const struct {
        const char *name;
        const Account *caller;
        QJsonObject row;
        bool stored;
    } writes[] = {
        {"a mate's group message", &mate, chatRow(cruise.id, "group", group, mate.id, {}, "ahoy"), true},
        {"an outsider's group message", &outsider, chatRow(cruise.id, "group", group, outsider.id, {}, "hi"), false},
        {"a message in the skipper's name", &mate, chatRow(cruise.id, "group", group, skipper.id, {}, "fake"), false},
        {"a group message under another cruise's id",
         &mate,
         chatRow(cruise.id, "group", groupConversationId(newId()), mate.id, {}, "lost"),
         false},
        {"a direct message to a crew mate",
         &skipper,
         chatRow(cruise.id, "direct", direct, skipper.id, mate.id, "psst"),
         true},
        {"a direct message to an outsider",
         &skipper,
         chatRow(cruise.id,
                 "direct",
                 directConversationId(cruise.id, skipper.id, outsider.id),
                 skipper.id,
                 outsider.id,
                 "psst"),
         false},
    };

    for (const auto &w : writes) {
        // The trace adds the name of the case to a failure, as the check itself is the same line
        // for every case.
        SCOPED_TRACE(w.name);
        // An empty code means stored, so it must agree with the expectation in both directions: a
        // row wrongly accepted fails just as one wrongly refused.
        const QString code = insertAs(*w.caller, chat, w.row);
        EXPECT_EQ(code.isEmpty(), w.stored) << code.toStdString();
    }

    // The group count is 1 because the mate's "ahoy" is the only group message accepted above. A
    // reader without access gets zero rows instead of an error, so the count is what shows the
    // rule.
    const struct {
        const char *name;
        const Account *caller;
        QString conversation;
        int rows;
    } reads[] = {
        {"the skipper reads the group", &skipper, group, 1},
        {"the guest reads the group", &guest, group, 1},
        {"the outsider reads nothing of the group", &outsider, group, 0},
        {"the mate reads the direct conversation", &mate, direct, 1},
        {"the guest reads nothing of it", &guest, direct, 0},
    };

    for (const auto &r : reads) {
        EXPECT_EQ(readAs(*r.caller, chat, QStringLiteral("conversationId"), r.conversation).size(), r.rows) << r.name;
    }
}

TEST_F(MessagingBackend, OnlyTheSenderChangesAMessageAndADeletionStays)
{
    const Account skipper = signUp("edit-skipper", QStringLiteral("Skipper"));
    const Account mate = signUp("edit-mate", QStringLiteral("Mate"));
    const CruisesData cruise = cruiseOf(skipper, QStringLiteral("Edit cruise"), {&mate});
    save(skipper, cruise);
    // The row is kept in a variable because its generated id is needed for the updates that
    // follow.
    const QJsonObject row = chatRow(cruise.id, "group", groupConversationId(cruise.id), mate.id, {}, "first");
    const QString id = row.value(QStringLiteral("id")).toString();
    ASSERT_TRUE(insertAs(mate, QStringLiteral("chatMessages"), row).isEmpty());

    // The skipper's edit finds no row of theirs; the stored text stays.
    (void)updateAs(skipper, QStringLiteral("chatMessages"), id, {{QStringLiteral("text"), QStringLiteral("changed")}});
    // The answer to the skipper's update was dropped, since it does not tell whether a row
    // changed. The stored text does: it is still "first".
    EXPECT_EQ(stored(QStringLiteral("chatMessages"), QStringLiteral("id=eq.") + id)
                  .first()[QStringLiteral("text")]
                  .toString(),
              QStringLiteral("first"));
    // Nor may the sender move a message to another conversation.
    EXPECT_FALSE(
        updateAs(mate, QStringLiteral("chatMessages"), id, {{QStringLiteral("conversationId"), QStringLiteral("x")}})
            .isEmpty());

    // The sender first deletes the message, then tries to bring it back with a new text. The
    // second request is accepted as well, so the return codes cannot show that the deletion held.
    EXPECT_TRUE(updateAs(mate, QStringLiteral("chatMessages"), id, {{QStringLiteral("deleted"), true}}).isEmpty());
    EXPECT_TRUE(updateAs(mate,
                         QStringLiteral("chatMessages"),
                         id,
                         {{QStringLiteral("deleted"), false}, {QStringLiteral("text"), QStringLiteral("back")}})
                    .isEmpty());
    const QJsonObject after = stored(QStringLiteral("chatMessages"), QStringLiteral("id=eq.") + id).first().toObject();
    // The row is still there but marked as deleted, and its text is empty: neither "first" nor the
    // "back" of the second update remains.
    EXPECT_TRUE(after[QStringLiteral("deleted")].toBool());
    EXPECT_EQ(after[QStringLiteral("text")].toString(), QString());
}

TEST_F(MessagingBackend, SupportConversationsNeedASupportAccountAndTheNewestIsFound)
{
    const Account user = signUp("support-user", QStringLiteral("User"));
    const Account supporter = signUp("support-one", QStringLiteral("Supporter"));
    const Account second = signUp("support-two", QStringLiteral("Second supporter"));
    const Account other = signUp("support-other", QStringLiteral("Other"));
    // Only the first supporter is marked as contact. The second is not, yet can hold a support
    // conversation too.
    makeSupporter(supporter, true);
    makeSupporter(second, false);
    const QString chat = QStringLiteral("chatMessages");
    // Both ids put the user first and the supporter second. The order stays the same when the
    // supporter writes, as in the "hello" message below.
    const QString first = supportConversationId(user.id, supporter.id);
    const QString newest = supportConversationId(user.id, second.id);

    // Support messages belong to no cruise: the column for the cruise id holds the word "support"
    // instead.
    EXPECT_TRUE(insertAs(user, chat, chatRow("support", "direct", first, user.id, supporter.id, "help")).isEmpty());
    // Between two users without a support account there is no support conversation.
    EXPECT_FALSE(
        insertAs(
            user, chat, chatRow("support", "direct", supportConversationId(user.id, other.id), user.id, other.id, "?"))
            .isEmpty());
    // Keeps the two messages apart in time; with equal times it would be open which conversation
    // is the newest.
    QTest::qWait(20);
    EXPECT_TRUE(insertAs(second, chat, chatRow("support", "direct", newest, second.id, user.id, "hello")).isEmpty());
    EXPECT_EQ(readAs(supporter, chat, QStringLiteral("conversationId"), first).size(), 1);
    EXPECT_EQ(readAs(other, chat, QStringLiteral("conversationId"), first).size(), 0);
    // A support account alone does not open the conversations of other supporters: the second
    // supporter sees nothing of the first one's.
    EXPECT_EQ(readAs(second, chat, QStringLiteral("conversationId"), first).size(), 0);

    // The search runs in the singleton's session, so that one needs its own sign-in as the user.
    signInSingleton(user);
    QString found;
    test::runTask([](QString userId, QString *found) -> QCoro::Task<> {
        *found = co_await DatabaseBackendSupabase::instance().chatSupportConversationFind(userId);
    }(user.id, &found));
    // The later conversation wins, although its supporter is not the contact and its message was
    // written by the supporter and not by the user.
    EXPECT_EQ(found, newest);
}

TEST_F(MessagingBackend, EachCallerSeesAtMostTheirOwnSupportRowAndEveryoneTheContact)
{
    const Account user = signUp("contact-user", QStringLiteral("User"));
    const Account supporter = signUp("contact-support", QStringLiteral("Supporter"));
    makeSupporter(supporter, true);
    // Reading another account's support row gives an empty result, not an error, so the user
    // cannot tell from it who is a supporter.
    EXPECT_EQ(readAs(user, QStringLiteral("supportUsers"), QStringLiteral("id"), supporter.id).size(), 0);
    EXPECT_EQ(readAs(supporter, QStringLiteral("supportUsers"), QStringLiteral("id"), supporter.id).size(), 1);
    // Clients cannot make themselves supporters.
    EXPECT_FALSE(insertAs(user, QStringLiteral("supportUsers"), {{QStringLiteral("id"), user.id}}).isEmpty());
    // The returned id is only checked to belong to a stored support row, not to equal `supporter`:
    // the backend is shared, and another test here makes a contact as well.
    const Reply contact = rpc(user, QStringLiteral("support_contact_user_id"), {});
    ASSERT_TRUE(contact.code.isEmpty()) << contact.code.toStdString();
    EXPECT_FALSE(contact.data.toString().isEmpty());
    EXPECT_EQ(stored(QStringLiteral("supportUsers"), QStringLiteral("id=eq.") + contact.data.toString()).size(), 1);

    // The data access, with its cache per user.
    for (const Account *account : {&user, &supporter}) {
        signInSingleton(*account);
        bool supporterAnswer = false;
        QString contactAnswer;
        test::runTask([](bool *supporter, QString *contact) -> QCoro::Task<> {
            *supporter = co_await SupportData::supportIsSupporter();
            *contact = co_await SupportData::supportContactUserId();
        }(&supporterAnswer, &contactAnswer));
        // The addresses are compared, so true is expected in the supporter's round and false in
        // the user's.
        EXPECT_EQ(supporterAnswer, account == &supporter);
        EXPECT_EQ(contactAnswer, contact.data.toString());
    }
}

TEST_F(MessagingBackend, NotificationsAreWrittenInTheWritersOwnNameAndReadByTheirRecipientOnly)
{
    const Account skipper = signUp("note-skipper", QStringLiteral("Skipper"));
    const Account mate = signUp("note-mate", QStringLiteral("Mate"));
    const Account outsider = signUp("note-outsider", QStringLiteral("Outsider"));
    // The crew link between skipper and mate has to exist first, because the recipe notice between
    // them is accepted on that ground while the one to the outsider is refused.
    save(skipper, cruiseOf(skipper, QStringLiteral("Notes cruise"), {&mate}));
    // `to` is the account the notice is for and `from` the id it names as its source. Neither has
    // to be the writer, so the cases below can vary all three.
    const auto note = [](const Account &to, const QString &from, NotificationClass kind) {
        return NotificationData::create(kind, QDateTime::currentDateTime(), from, QStringLiteral("x"), to.id)
            .toInsertRow();
    };
    const QString table = QStringLiteral("notifications");

    // The source may differ from the writer when a chat notice is for oneself: the mate stores one
    // that names the skipper. Sent to somebody else, a notice naming a third person is refused.
    const struct {
        const char *name;
        const Account *writer;
        QJsonObject row;
        bool stored;
    } cases[] = {
        {"a chat notice for oneself naming the sender",
         &mate,
         note(mate, skipper.id, NotificationClass::chatMessage),
         true},
        {"a recipe notice to a crew mate", &mate, note(skipper, mate.id, NotificationClass::recipeChange), true},
        {"a notice in another's name", &mate, note(skipper, outsider.id, NotificationClass::recipeChange), false},
        {"a notice to a stranger", &mate, note(outsider, mate.id, NotificationClass::textMessage), false},
        {"a broadcast to a crew mate", &mate, note(skipper, mate.id, NotificationClass::supportBroadcast), false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(insertAs(*c.writer, table, c.row).isEmpty(), c.stored);
    }
    // The mate wrote a notice to the skipper but cannot read it back; writing gives no right to
    // read.
    EXPECT_EQ(readAs(mate, table, QStringLiteral("userId"), skipper.id).size(), 0);
    // Of the three notices addressed to the skipper only the recipe notice was accepted, hence one
    // row.
    EXPECT_EQ(readAs(skipper, table, QStringLiteral("userId"), skipper.id).size(), 1);
}

TEST_F(MessagingBackend, TheBadgesNotificationsLoadNewestFirstAndChatNoticesOfAConversationAreCleared)
{
    const Account user = signUp("badge-user", QStringLiteral("User"));
    const Account other = signUp("badge-other", QStringLiteral("Other"));
    signInSingleton(user);
    DatabaseBackendSupabase &db = DatabaseBackendSupabase::instance();
    const QString conversation = QStringLiteral("group:badge");
    // Saves one notice for the user through the data access. All of them carry the same date and
    // time, so the order checked later cannot come from that value and must follow from when each
    // was stored.
    const auto saveNote = [&db, &user](NotificationClass kind, QString dataId, QString text) {
        bool ok = false;
        NotificationData n = NotificationData::create(kind,
                                                      QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)),
                                                      QStringLiteral("sender"),
                                                      QStringLiteral("Ivo"),
                                                      user.id,
                                                      QString(),
                                                      dataId,
                                                      text);
        test::runTask([](DatabaseBackendSupabase *db, NotificationData n, bool *ok) -> QCoro::Task<> {
            *ok = co_await db->notificationSave(DataAccessCall{}, n);
        }(&db, n, &ok));
        // Separates the storing times of successive notices, on which the expected order depends.
        QTest::qWait(15);
        return ok;
    };
    // The three notices differ in class or conversation so that the deletion can be checked on
    // both: "one" matches in both, "two" only in the conversation, "three" only in the class.
    ASSERT_TRUE(saveNote(NotificationClass::chatMessage, conversation, QStringLiteral("one")));
    ASSERT_TRUE(saveNote(NotificationClass::textMessage, conversation, QStringLiteral("two")));
    ASSERT_TRUE(saveNote(NotificationClass::chatMessage, QStringLiteral("group:elsewhere"), QStringLiteral("three")));
    // Another user's chat notice of the same conversation stays.
    superuserExec(QStringLiteral(R"(INSERT INTO public.notifications (id, "userId", "notificationClass", "sharedDataId")
                                    VALUES ($1, $2::uuid, 'chatMessage', $3))"),
                  {newId(), other.id, conversation});

    // The load fills the list that notificationList() returns, so it has to run before that list
    // is read.
    test::runTask(NotificationData::notificationGetAllForUser(nullptr, false));
    // Four rows are stored by now, but the one of the other user must not appear.
    ASSERT_EQ(notificationList().size(), 3);
    EXPECT_EQ(notificationList().first().messageText, QStringLiteral("three"));
    // The date and time come back as they were saved, down to the second.
    EXPECT_EQ(notificationList().first().notificationDateTime, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    EXPECT_TRUE(NotificationData::hasUnread());

    test::runTask(db.notificationsChatDeleteForConversation(conversation));
    // Loaded again so that the list shows the rows left in the database after the deletion.
    test::runTask(NotificationData::notificationGetAllForUser(nullptr, false));
    QStringList texts;
    for (const NotificationData &n : notificationList()) {
        texts << n.messageText;
    }
    // Only "one" is gone. The rest keeps its order, with the latest stored first.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("three"), QStringLiteral("two")}));
    // The other user's notice has the same class and conversation as the deleted one, so its
    // survival shows that the deletion stays within the signed-in user's rows.
    EXPECT_EQ(stored(QStringLiteral("notifications"), QStringLiteral("userId=eq.") + other.id).size(), 1);
}

} // namespace
} // namespace velmar
