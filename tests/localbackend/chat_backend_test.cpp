// Chat against the shared stand-in: who clears a conversation and which files that hands back, who reaches the
// files of a conversation, which realtime changes reach whom, and the chat data access end to end.
#include "cruise_fixture.h"
#include "localbackend/pg.h"
#include "messaging/chat_conversations.h"
#include "messaging/chat_message.h"
#include "platform/supabase/realtime_client.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTest>

namespace velmar::chat_backend_test
{
namespace
{

using namespace cruise_fixture;
using namespace std::chrono_literals;

// Drives the chat table, its storage bucket and its realtime feed on a local backend as several
// signed-up accounts, and checks what each one can do. The free helpers act through the client of
// the account they are given, and the storage ones turn a refusal into false, empty bytes or a
// count of zero, so that cases fit in tables. The fixture supplies the accounts, one cruise and
// three conversation ids. The static ChatMessage functions take no account, so a test calls actAs
// before using them.
const QString kChat = QStringLiteral("chatMessages");
const QString kAttachments = QStringLiteral("chatAttachments");

// Stores a message as `sender` (through the row rules); its id.
QString sendAs(const Account &sender, const ChatMessage &message)
{
    // The coroutine gets what it needs as parameters, which are kept in its own frame; captures
    // would live in the temporary closure instead. Nothing is caught here, unlike in the upload
    // and download helpers.
    test::runTask([](SupabaseClient *client, QJsonObject row) -> QCoro::Task<> {
        co_await client->from(QStringLiteral("chatMessages")).insert(row).execute();
    }(sender.client.get(), message.toInsertRow()));
    // The id is the one the message carried before the insert; nothing is read back from the
    // server.
    return message.id;
}

QJsonArray storedMessages(const QString &conversationId)
{
    // Conversation ids contain characters such as the colon, as in "direct:...", so the value is
    // percent-encoded (":" becomes "%3A") before it goes into the filter.
    return stored(kChat,
                  QStringLiteral("conversationId=eq.") + QString::fromUtf8(QUrl::toPercentEncoding(conversationId)));
}

// Whether the upload was stored; `overwrite` asks for an upsert.
bool uploadAs(const Account &caller, const QString &path, const QByteArray &bytes, bool overwrite = false)
{
    // Becomes true only once the awaited upload has returned, so an exception on the way leaves it
    // false.
    bool stored = false;
    test::runTask(
        [](SupabaseClient *client, QString path, QByteArray bytes, bool overwrite, bool *out) -> QCoro::Task<> {
            StorageFileOptions options;
            options.contentType = QStringLiteral("application/pdf");
            // Without upsert a path that is already taken is refused whoever asks; with it the
            // request is to replace the file, which puts the overwrite rule itself to the test.
            options.upsert = overwrite;
            try {
                co_await client->storage().from(QStringLiteral("chatAttachments")).upload(path, bytes, options);
                *out = true;
            } catch (const std::exception &) {
            }
        }(caller.client.get(), path, bytes, overwrite, &stored));
    return stored;
}

// The bytes the caller downloads; empty when missing or refused.
QByteArray downloadAs(const Account &caller, const QString &path)
{
    // A stored file of zero bytes would look like a refusal, so tests using this helper must
    // upload some content.
    QByteArray bytes;
    test::runTask([](SupabaseClient *client, QString path, QByteArray *out) -> QCoro::Task<> {
        try {
            *out = co_await client->storage().from(QStringLiteral("chatAttachments")).download(path);
        } catch (const std::exception &) {
        }
    }(caller.client.get(), path, &bytes));
    return bytes;
}

// How many files the caller's removal took away; refused ones are skipped silently.
qsizetype removeAs(const Account &caller, const QString &path)
{
    // Holds one entry per file that was really removed, so its size tells a refusal (0) from a
    // removal (1) for a single path.
    QJsonArray removed;
    test::runTask([](SupabaseClient *client, QString path, QJsonArray *out) -> QCoro::Task<> {
        const QStringList paths{path};
        *out = co_await client->storage().from(QStringLiteral("chatAttachments")).remove(paths);
    }(caller.client.get(), path, &removed));
    return removed.size();
}

// The chat changes one account's device hears.
struct Listener {
    // Kept in order of arrival and for whatever conversation, so an empty list means that the
    // account heard nothing at all.
    QList<PostgresChangePayload> changes;
    bool joined = false;

    // An insert and a later edit of one message give two entries, the old text and then the new
    // one. A change whose new record names another conversation, or none, is left out.
    [[nodiscard]] QStringList texts(const QString &conversationId) const
    {
        QStringList out;
        for (const PostgresChangePayload &change : changes) {
            if (change.newRecord.value(QStringLiteral("conversationId")).toString() == conversationId)
                out << change.newRecord.value(QStringLiteral("text")).toString();
        }
        return out;
    }
};

// The subscription names no conversation: which changes arrive is left to the backend's row rules,
// and that is what the tests measure.
void listen(const Account &account, Listener *listener)
{
    RealtimeChannel *channel = account.client->channel(QStringLiteral("chat-") + account.id);
    channel->onPostgresChanges(PostgresChangeEvent::all,
                               QStringLiteral("public"),
                               QStringLiteral("chatMessages"),
                               QString(),
                               [listener](const PostgresChangePayload &change) {
                                   listener->changes.append(change);
                               });
    // The account's token is handed to the realtime connection before the channel subscribes, so
    // that the join is judged as this user.
    test::runTask([](SupabaseClient *client) -> QCoro::Task<> {
        co_await client->realtime().setAuth(client->auth().currentSession()->accessToken);
    }(account.client.get()));
    // Subscribing returns before the join is confirmed; a test must wait for `joined` before it
    // sends anything it expects to be heard.
    channel->subscribe([listener](RealtimeSubscribeStatus status, const std::optional<QString> &) {
        // Once true it stays true, so a later status such as a closed channel does not undo it.
        listener->joined = listener->joined || status == RealtimeSubscribeStatus::subscribed;
    });
}

// Sky is the cruise's creator; Mo and Gil sail with her as plain crew; Sam is a support account; Otto sails
// with nobody. Sky and Mo have a direct conversation, Mo one with support.
class ChatBackend : public SingletonBackend
{
protected:
    // The accounts come first because the cruise and the conversation ids are built from their
    // ids.
    void SetUp() override
    {
        SingletonBackend::SetUp();
        sky = signUp("chat-sky", QStringLiteral("Sky"));
        mo = signUp("chat-mo", QStringLiteral("Mo"));
        gil = signUp("chat-gil", QStringLiteral("Gil"));
        sam = signUp("chat-sam", QStringLiteral("Sam"));
        otto = signUp("chat-otto", QStringLiteral("Otto"));
        // The row is written as superuser, past the row rules that bind the signed-up accounts. It
        // makes Sam a support account, which the support conversation below depends on.
        superuserExec(QStringLiteral(R"(INSERT INTO public."supportUsers" (id) VALUES ($1::uuid))"), {sam.id});
        cruise = cruiseOf(sky, QStringLiteral("Chat cruise"), {&mo, &gil});
        save(sky, cruise);
        group = groupConversationId(cruise.id);
        direct = directConversationId(cruise.id, sky.id, mo.id);
        support = supportConversationId(mo.id, sam.id);
    }

    // A message of `sender` in one of the three conversations.
    [[nodiscard]] ChatMessage message(const Account &sender, const QString &conversationId, const QString &text) const
    {
        // The crew chat has no single peer, so the peer stays empty and the scope is group.
        if (conversationId == group)
            return ChatMessage::create(group, cruise.id, {}, ChatScope::group, sender.id, sender.name, text);
        // The peer is worked out from the conversation id as the participant who is not the
        // sender, so the sender has to be one of the two.
        const QString peer = conversationPeerId(conversationId, sender.id);
        // A support conversation belongs to no cruise and carries the word "support" where the
        // others carry the cruise id.
        const QString cruiseId = conversationId == support ? QStringLiteral("support") : cruise.id;
        return ChatMessage::create(conversationId, cruiseId, peer, ChatScope::direct, sender.id, sender.name, text);
    }

    Account sky, mo, gil, sam, otto;
    CruisesData cruise;
    QString group, direct, support;
};

// Every case first stores a fresh message and then calls the clearing function as the caller. A
// refused case must leave messages behind and a permitted one none.
TEST_F(ChatBackend, ClearingIsForTheParticipantsAndInTheCrewChatForTheCreatorOnly)
{
    // The order counts: refused cases leave their messages for the permitted ones at the end. The
    // direct conversation holds three when Mo's case adds a fourth and clears them all. The writer
    // is a participant in each row, since sending goes through the row rules too.
    const struct {
        const char *name;
        const Account *caller;
        const QString *conversation;
        const Account *writer;
        bool cleared;
        bool coSkipper = false; // the caller is named co-skipper of the cruise for this case only
    } cases[] = {
        {"a stranger, a direct conversation", &otto, &direct, &sky, false},
        {"a crew mate outside it, a direct conversation", &gil, &direct, &sky, false},
        {"a crew mate outside it, a support conversation", &gil, &support, &mo, false},
        {"a support account outside it, a direct conversation", &sam, &direct, &sky, false},
        {"a plain crew member, the crew chat", &mo, &group, &mo, false},
        {"a co-skipper, the crew chat", &gil, &group, &mo, false, true},
        {"a participant, a direct conversation", &mo, &direct, &sky, true},
        {"the support account, its support conversation", &sam, &support, &mo, true},
        {"the cruise's creator, the crew chat", &sky, &group, &mo, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The promotion is checked in the stored cruise first; otherwise a refusal could merely
        // mean that Gil was still plain crew.
        if (c.coSkipper) {
            setCoSkippers(sky, cruise.id, c.caller->id);
            ASSERT_EQ(storedCruise(cruise.id)[QStringLiteral("coSkipperUserIds")].toString(), c.caller->id);
        }
        sendAs(*c.writer, message(*c.writer, *c.conversation, QStringLiteral("kept?")));
        const Reply reply =
            rpc(*c.caller, QStringLiteral("clear_chat_conversation"), {{"p_conversation_id", *c.conversation}});
        // 42501 is PostgreSQL's code for insufficient privilege, so a failure for some other
        // reason does not pass as a refusal.
        EXPECT_EQ(reply.code, c.cleared ? QString() : QStringLiteral("42501"));
        EXPECT_EQ(storedMessages(*c.conversation).isEmpty(), c.cleared);
        // Takes the role back so that the following cases start from plain crew again.
        if (c.coSkipper)
            setCoSkippers(sky, cruise.id, QString());
    }
}

// Three messages carry attachment paths, two of them backdated, and Mo clears up to a day between
// them and the third. The paths are only text in the rows here; no file is uploaded.
TEST_F(ChatBackend, ClearingBeforeADayKeepsNewerMessagesAndHandsBackOnlyTheConversationsOwnFiles)
{
    ChatMessage oldFile = message(sky, direct, QStringLiteral("old file"));
    oldFile.attachmentPath = direct + QStringLiteral("/old.pdf");
    // A path that a message names in another conversation's folder is not the clearer's to remove.
    ChatMessage foreignFile = message(sky, direct, QStringLiteral("foreign file"));
    foreignFile.attachmentPath = support + QStringLiteral("/theirs.pdf");
    ChatMessage newFile = message(mo, direct, QStringLiteral("new file"));
    newFile.attachmentPath = direct + QStringLiteral("/new.pdf");
    for (const ChatMessage &m : {oldFile, foreignFile})
        sendAs(sky, m);
    // Mo's message goes through his own client, apart from the loop, because its sender is Mo.
    sendAs(mo, newFile);
    {
        // The creation time is the server's; only the cluster's owner, past the triggers, can backdate it.
        localbackend::PgConnection db(LocalBackend::instance().databaseConnectionInfo());
        // With the replica role ordinary triggers do not fire in this session, so the update can
        // change the creation time. The setting ends with the connection at the close of the
        // block.
        db.exec(QStringLiteral("SET session_replication_role = replica"));
        db.exec(QStringLiteral(R"(UPDATE public."chatMessages" SET "createdAt" = '2024-01-10T12:00:00Z'
                                  WHERE id IN ($1, $2))"),
                {oldFile.id, foreignFile.id});
    }

    // The clearing below runs as Mo, who wrote neither of the two old messages: being a
    // participant is enough.
    actAs(mo);
    QStringList paths;
    // The limit is midnight UTC on 1 February 2024. The messages of 10 January fall before it and
    // are cleared; the third keeps its creation time of the test run and stays.
    test::runTask([](QString conversation, QStringList *paths) -> QCoro::Task<> {
        *paths = co_await ChatMessage::chatConversationClear(
            nullptr, conversation, QDateTime(QDate(2024, 2, 1), QTime(0, 0), Qt::UTC));
    }(direct, &paths));
    EXPECT_EQ(paths, QStringList{oldFile.attachmentPath});

    std::optional<QList<ChatMessage>> left;
    test::runTask([](QString conversation, std::optional<QList<ChatMessage>> *left) -> QCoro::Task<> {
        *left = co_await ChatMessage::chatMessagesLoad(conversation);
    }(direct, &left));
    ASSERT_TRUE(left.has_value());
    // One message left means that the one with the foreign path was deleted as well; just its path
    // was withheld from the result.
    ASSERT_EQ(left->size(), 1);
    EXPECT_EQ(left->first().text, QStringLiteral("new file"));
}

// Uploads, reads and removals are tried against one file of Mo's in the direct conversation. The
// steps build on each other, as the last removal ends the file's life.
TEST_F(ChatBackend, AConversationsFilesAreReachedByItsParticipantsOnlyAndNeverOverwritten)
{
    // The file lies directly in the folder named after the conversation, which is the shape of
    // path the rules accept.
    const QString moFile = direct + QStringLiteral("/") + newId() + QStringLiteral(".pdf");
    ASSERT_TRUE(uploadAs(mo, moFile, "first"));

    // Paths that are refused go wrong in the caller, the folder or the depth. The reversed case
    // puts the larger user id first, so one pair of users cannot have a second folder under
    // another spelling.
    const struct {
        const char *name;
        const Account *caller;
        QString path;
        bool overwrite;
        bool stored;
    } uploads[] = {
        {"a crew mate outside the direct conversation", &gil, direct + QStringLiteral("/gil.pdf"), false, false},
        {"a stranger into the crew chat", &otto, group + QStringLiteral("/otto.pdf"), false, false},
        {"a crew member into the crew chat", &gil, group + QStringLiteral("/gil.pdf"), false, true},
        {"over a stored file, by its uploader", &mo, moFile, true, false},
        {"over a stored file, by the peer", &sky, moFile, true, false},
        {"below the conversation's folder", &mo, direct + QStringLiteral("/deeper/x.pdf"), false, false},
        {"outside any conversation", &mo, QStringLiteral("x.pdf"), false, false},
        {"a made-up support conversation of two users",
         &otto,
         supportConversationId(otto.id, gil.id) + QStringLiteral("/x.pdf"),
         false,
         false},
        {"a direct conversation named the other way round",
         &mo,
         QStringLiteral("direct:%1:%2_%3/x.pdf").arg(cruise.id, std::max(sky.id, mo.id), std::min(sky.id, mo.id)),
         false,
         false},
        {"the support conversation", &mo, support + QStringLiteral("/mo.pdf"), false, true},
    };

    for (const auto &u : uploads) {
        SCOPED_TRACE(u.name);
        // The content differs from "first", so the reads below would also reveal an overwrite that
        // was reported as refused.
        EXPECT_EQ(uploadAs(*u.caller, u.path, "other", u.overwrite), u.stored);
    }

    // Empty bytes stand for a refused read. Sam's support role gives him no access to a
    // conversation he is not part of.
    const struct {
        const char *name;
        const Account *caller;
        QByteArray bytes;
    } reads[] = {
        {"the peer", &sky, "first"},
        {"the uploader", &mo, "first"},
        {"a crew mate outside it", &gil, {}},
        {"a stranger", &otto, {}},
        {"a support account", &sam, {}},
    };

    for (const auto &r : reads) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(downloadAs(*r.caller, moFile), r.bytes);
    }

    EXPECT_EQ(removeAs(gil, moFile), 0);
    EXPECT_EQ(removeAs(otto, moFile), 0);
    // A removal count of zero alone could hide a lost file, so the content is read again.
    EXPECT_EQ(downloadAs(mo, moFile), QByteArray("first"));
    // The peer clears the conversation's files as well as its messages.
    EXPECT_EQ(removeAs(sky, moFile), 1);
    // Mo's own read now comes back empty, which confirms that the file is gone and not just hidden
    // from Sky.
    EXPECT_TRUE(downloadAs(mo, moFile).isEmpty());
}

// Silence is only evidence when the listeners were able to hear, so the test waits for the joins
// first and uses a later crew message as the end marker.
TEST_F(ChatBackend, ADirectConversationReachesNoThirdUserNeitherByReadNorByRealtime)
{
    Listener atMo, atGil, atOtto;
    listen(mo, &atMo);
    listen(gil, &atGil);
    listen(otto, &atOtto);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return atMo.joined && atGil.joined && atOtto.joined;
        },
        test::scaledMs(10s)));

    actAs(sky);
    // The message is kept because its id is needed again for the edit.
    const ChatMessage secret = message(sky, direct, QStringLiteral("between us"));
    test::runTask(ChatMessage::chatMessageSend(secret));
    test::runTask(ChatMessage::chatMessageEdit(secret.id, QStringLiteral("between us, edited")));
    // Sent last: once Gil has heard it, the direct changes would have reached him before it.
    test::runTask(ChatMessage::chatMessageSend(message(sky, group, QStringLiteral("all hands"))));

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return atGil.texts(group).size() == 1 && atMo.texts(group).size() == 1;
        },
        test::scaledMs(10s)));
    // The edit arrives as a second change of the same row, hence two texts here but a single row
    // in the read at the end.
    EXPECT_EQ(atMo.texts(direct), (QStringList{"between us", "between us, edited"}));
    EXPECT_TRUE(atGil.texts(direct).isEmpty());
    // Otto is outside the cruise, so not even the crew message may reach him.
    EXPECT_TRUE(atOtto.changes.isEmpty());

    EXPECT_EQ(readAs(gil, kChat, QStringLiteral("conversationId"), direct).size(), 0);
    EXPECT_EQ(readAs(otto, kChat, QStringLiteral("conversationId"), direct).size(), 0);
    // Mo's successful read is the counterpart: the empty results for the others come from who is
    // asking, not from a missing row.
    EXPECT_EQ(readAs(mo, kChat, QStringLiteral("conversationId"), direct).size(), 1);
}

// Mo sends and edits, Gil tries both changes in vain, and Mo then deletes. The row is read from
// the table after each stage.
TEST_F(ChatBackend, MessagesAreSentEditedAndDeletedByTheirSenderOnly)
{
    actAs(mo);
    ChatMessage sent = message(mo, group, QStringLiteral("ahoy"));
    // The path is set so that the end of the test can show what a deletion leaves in the row.
    sent.imagePath = cruise.id + QStringLiteral("/harbour.jpg");
    test::runTask(ChatMessage::chatMessageSend(sent));
    test::runTask(ChatMessage::chatMessageEdit(sent.id, QStringLiteral("ahoy all")));

    std::optional<QList<ChatMessage>> loaded;
    test::runTask([](QString conversation, std::optional<QList<ChatMessage>> *out) -> QCoro::Task<> {
        *out = co_await ChatMessage::chatMessagesLoad(conversation);
    }(group, &loaded));
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 1);
    EXPECT_EQ(loaded->first().text, QStringLiteral("ahoy all"));
    ASSERT_TRUE(loaded->first().editedAt.has_value());
    // The edit time may lie on either side of the local clock, so the distance is taken without
    // its sign and may be up to 59 seconds.
    EXPECT_LT(std::abs(loaded->first().editedAt->secsTo(QDateTime::currentDateTime())), 60);

    // Another crew member's edit and deletion reach no row: they fail instead of passing for done.
    actAs(gil);
    for (const bool deleting : {false, true}) {
        SCOPED_TRACE(deleting ? "deleting" : "editing");
        bool raised = false;
        test::runTask([](QString id, bool deleting, bool *raised) -> QCoro::Task<> {
            // The exception is the expected outcome here. Without one the flag stays false and the
            // check after the call fails.
            try {
                if (deleting)
                    co_await ChatMessage::chatMessageDelete(id);
                else
                    co_await ChatMessage::chatMessageEdit(id, QStringLiteral("hijacked"));
            } catch (const std::exception &) {
                *raised = true;
            }
        }(sent.id, deleting, &raised));
        EXPECT_TRUE(raised);
    }
    // Read once after both attempts, so it shows that neither the text nor the deletion flag was
    // touched.
    QJsonObject row = stored(kChat, QStringLiteral("id=eq.") + sent.id).first().toObject();
    EXPECT_EQ(row[QStringLiteral("text")].toString(), QStringLiteral("ahoy all"));
    EXPECT_FALSE(row[QStringLiteral("deleted")].toBool());

    actAs(mo);
    test::runTask(ChatMessage::chatMessageDelete(sent.id));
    // Deleting keeps the row: it is marked as deleted and its text is emptied, while the image
    // path stays.
    row = stored(kChat, QStringLiteral("id=eq.") + sent.id).first().toObject();
    EXPECT_TRUE(row[QStringLiteral("deleted")].toBool());
    EXPECT_EQ(row[QStringLiteral("text")].toString(), QString());
    EXPECT_EQ(row[QStringLiteral("imagePath")].toString(), sent.imagePath);
}

} // namespace
} // namespace velmar::chat_backend_test
