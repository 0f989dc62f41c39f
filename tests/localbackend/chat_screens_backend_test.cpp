// Two crew members chat through the conversation screen with the application's own data access and realtime
// channel on the shared stand-in: what one sends is stored, the other reads it on opening and receives what is
// sent while the screen is open, once. A crew member and a support account exchange files in their support
// chat, which nobody else reads or removes. Pictures a crew member sends to the crew chat, uploaded or picked
// from the cruise's gallery, load for the rest of the crew and for nobody outside it.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "cruises/pdf_image_service.h"
#include "cruises/pictures_data.h"
#include "messaging/chat/chat_attachment_widgets.h"
#include "messaging/chat/chat_attachments.h"
#include "messaging/chat/chat_conversation_screen.h"
#include "messaging/chat/chat_message_list.h"
#include "messaging/chat_conversations.h"
#include "platform/async/async.h"
#include "platform/files/file_prompts.h"
#include "platform/files/local_files.h"
#include "platform/images/image_cache.h"
#include "platform/log/logger.h"
#include "support/picture_fixtures.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/temp_path_guard.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace velmar::chat_screens_backend_test
{
namespace
{

using namespace cruise_fixture;
using namespace std::chrono_literals;

// Runs the real conversation screen against the local backend and compares what it shows with what
// is stored. The chat helpers switch the acting account, put a new screen into the one navigator
// and wait until it has loaded, so the members take turns on a single root. Flows that ask
// something go through run, which starts the flow, lets a callback answer the dialogs and then
// waits for the end. The file chooser and the system opener are replaced by hooks; these and the
// attachment cache are shared by the whole process, so TearDown resets them.
class ChatScreensBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the sign-ups below need the backend.
        SingletonBackend::SetUp();
        initAssets();
        // The switch is global, so TearDown turns transitions back on for whichever test runs
        // next.
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        ana = signUp("chat-screens-skipper", QStringLiteral("Ana"));
        bo = signUp("chat-screens-crew", QStringLiteral("Bo"));
        cruise = cruiseOf(ana, QStringLiteral("Chat screens cruise"), {&bo});
        save(ana, cruise);
        // The root is shown last, when the accounts and the saved cruise are there for a screen to
        // load.
        root = test::showRoot(QSize(900, 900));
    }

    // Undoes the setup from the inside out: hooks and cache, open dialogs, the root window, and
    // the backend fixture last.
    void TearDown() override
    {
        // An empty hook drops the test's own lambda together with the path it captured.
        setFilePickPrompter({});
        setSystemOpener({});
        attachmentBytesCache().clear();
        // A failed assertion can leave a dialog open in the middle of a flow. They are closed one
        // after another until none is shown, before the root under them goes.
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // The crew chat, opened as `member` and loaded.
    ChatConversationScreen *crewChatAs(const Account &member)
    {
        // No peer is set: the crew chat is addressed by the cruise alone.
        ChatConversationRequest request;
        request.cruise = cruise;
        request.conversationId = groupConversationId(cruise.id);
        request.scope = ChatScope::group;
        request.title = QStringLiteral("Crew chat");
        return chatAs(member, request);
    }

    // The support chat of `member` with `peer`, opened as `member` and loaded.
    ChatConversationScreen *supportChatAs(const Account &member, const Account &peer)
    {
        // The cruise stays at its default, as a support chat belongs to none; the peer is named
        // instead.
        ChatConversationRequest request;
        request.conversationId = supportConversationId(member.id, peer.id);
        request.scope = ChatScope::direct;
        request.title = QStringLiteral("Support");
        request.peerUserId = peer.id;
        return chatAs(member, request);
    }

    // Common end of both openers. It comes back with a loaded screen, or with a recorded failure
    // after the time limit.
    ChatConversationScreen *chatAs(const Account &member, const ChatConversationRequest &request)
    {
        // The account has to be switched before the screen is created, because the request does
        // not say who is reading.
        actAs(member);
        auto *screen = new ChatConversationScreen(request);
        root->navigator()->replaceAll(new LoaderOverlayHost(screen));
        // An expectation and not an assertion, as a fatal assertion needs a function that returns
        // nothing.
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->phase() == ChatConversationScreen::Phase::loaded;
            },
            test::scaledMs(20s)));
        return screen;
    }

    // How often the chat channel has reported itself joined.
    static qsizetype chatChannelJoins()
    {
        // The log history is the source here, and it keeps earlier joins. A caller therefore takes
        // the count before opening a screen and waits for it to grow.
        const std::deque<LogEntry> &entries = AppState::instance().logger().history();
        // The text is compared as a whole, so rewording that log line would make the waiting test
        // time out.
        return std::count_if(entries.cbegin(), entries.cend(), [](const LogEntry &entry) {
            return entry.message == QStringLiteral("DatabaseBackendSupabase - realtime chatMessages: subscribed");
        });
    }

    static QStringList texts(const ChatConversationScreen *screen)
    {
        // Sender and text are joined, as in "Ana: Ahoy", so one list comparison covers order,
        // author and duplicates.
        QStringList shown;
        for (const ChatMessage &message : screen->messages())
            shown << message.senderName + QStringLiteral(": ") + message.text;
        return shown;
    }

    // Types `text` and presses Enter, as the user sends.
    static void type(ChatConversationScreen *screen, const QString &text)
    {
        screen->input()->setFocus();
        screen->input()->setPlainText(text);
        // The key goes through the input's own handling, so sending by Enter is tested and not
        // just the sending function.
        QTest::keyClick(screen->input(), Qt::Key_Return);
    }

    // Reads the table and not the screen, which lets a test tell a message that was stored from
    // one that is merely displayed.
    QJsonArray storedTexts() const { return storedMessages(groupConversationId(cruise.id)); }

    static QJsonArray storedMessages(const QString &conversationId)
    {
        return stored(QStringLiteral("chatMessages"),
                      QStringLiteral("conversationId=eq.")
                          + QString::fromUtf8(QUrl::toPercentEncoding(conversationId)));
    }

    // Runs a flow of the screen to its end, answering its dialogs meanwhile through `answer`.
    static void run(QCoro::Task<> flow, const std::function<void()> &answer = {})
    {
        // The flag is shared with the coroutine because a flow that runs into the time limit can
        // finish after this function has returned.
        const auto done = std::make_shared<bool>(false);
        // The task is moved into a parameter, so the coroutine's frame owns the flow for as long
        // as it runs.
        startDetached([](QCoro::Task<> task, std::shared_ptr<bool> finished) -> QCoro::Task<> {
            co_await std::move(task);
            *finished = true;
        }(std::move(flow), done));
        // The flow is already under way here. The answers wait for their dialogs in an event loop,
        // and that loop is also what lets the flow go on to show them.
        if (answer)
            answer();
        // A flow that never ends, for instance because a dialog was not answered, is reported here
        // after the time limit.
        ASSERT_TRUE(QTest::qWaitFor(
            [done] {
                return *done;
            },
            test::scaledMs(20s)));
    }

    // A file `fileName` holding `bytes` in the folder the chooser picks from; its path.
    QString pickable(const QString &fileName, const QByteArray &bytes)
    {
        // The file is flushed and closed when the local QFile goes out of scope, so the content is
        // complete before a chooser hands out the path.
        const QString picked = pickFolder.filePath(fileName);
        QFile file(picked);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return picked;
    }

    // The shown dialog of that name, once it shows; null when it does not.
    static AppDialog *dialogNamed(const QString &objectName)
    {
        // Reassigned at each poll: another dialog in front counts as not found, and waiting goes
        // on until the named one is shown.
        AppDialog *found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&found, &objectName] {
                AppDialog *shown = test::shownDialog();
                found = shown != nullptr && shown->objectName() == objectName ? shown : nullptr;
                return found != nullptr;
            },
            test::scaledMs(20s)))
            << objectName.toStdString();
        return found;
    }

    // Taps the entry of the picture button's sheet.
    static void choosePictureSource(const QString &entry)
    {
        // Returns early through the assertions when the sheet or its entry is missing; the calling
        // flow then runs into the limit in run.
        AppDialog *sheet = dialogNamed(QStringLiteral("chatPictureSheet"));
        ASSERT_NE(sheet, nullptr);
        auto *tile = sheet->findChild<QWidget *>(entry);
        ASSERT_NE(tile, nullptr) << entry.toStdString();
        QTest::mouseClick(tile, Qt::LeftButton);
    }

    // Types `caption` into the caption dialog, ticks "Save to gallery?" when asked to, and sends.
    static void answerCaption(const QString &caption, bool saveToGallery = false)
    {
        AppDialog *dialog = dialogNamed(QStringLiteral("chatCaptionDialog"));
        ASSERT_NE(dialog, nullptr);
        // Setting the text replaces whatever the input held, so the caption is exactly the one
        // given.
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("chatCaptionInput"))->setPlainText(caption);
        // The box is looked up only when it is needed, so captions for pictures without a gallery
        // choice can use this helper too.
        if (saveToGallery) {
            auto *gallery = dialog->findChild<QCheckBox *>(QStringLiteral("chatCaptionSaveToGallery"));
            ASSERT_NE(gallery, nullptr);
            gallery->setChecked(true);
        }
        dialog->findChild<QToolButton *>(QStringLiteral("chatCaptionSend"))->click();
    }

    // Picks `fileName` holding `bytes` with the file button and sends it with `caption`; the stored message.
    QJsonObject attachAs(ChatConversationScreen *screen, const QString &fileName, const QByteArray &bytes)
    {
        // The file must lie in the picking folder, which lives as long as the fixture, since the
        // flow reads it later.
        const QString picked = pickFolder.filePath(fileName);
        QFile file(picked);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed explicitly because the file is still in scope while the flow below reads it;
        // unflushed bytes would be missing from the upload.
        file.close();
        // Answers the chooser with this one path without showing it. The hook stays in place until
        // the next one is set or TearDown clears it.
        setFilePickPrompter([picked](QWidget *, FilePickRequest) -> QCoro::Task<QStringList> {
            co_return QStringList{picked};
        });
        // Counted before the flow starts, so that exactly one new row can be demanded even in a
        // conversation that already has messages.
        const qsizetype before = storedMessages(screen->request().conversationId).size();
        // Sending pauses at the caption dialog. The callback waits for it, enters "Here" and
        // presses send, after which the flow can end.
        run(screen->attachFile(), [] {
            AppDialog *caption = nullptr;
            ASSERT_TRUE(QTest::qWaitFor(
                [&caption] {
                    AppDialog *shown = test::shownDialog();
                    caption = shown != nullptr && shown->objectName() == QStringLiteral("chatCaptionDialog") ? shown
                                                                                                             : nullptr;
                    return caption != nullptr;
                },
                test::scaledMs(20s)));
            caption->findChild<QPlainTextEdit *>(QStringLiteral("chatCaptionInput"))
                ->setPlainText(QStringLiteral("Here"));
            caption->findChild<QToolButton *>(QStringLiteral("chatCaptionSend"))->click();
        });
        const QJsonArray after = storedMessages(screen->request().conversationId);
        EXPECT_EQ(after.size(), before + 1);
        // The row is found by its file name, so a name should be used once per conversation; with
        // two of them the first row read would be returned. Without a match the result is an empty
        // object, and the caller's checks fail on it.
        for (const QJsonValue &row : after) {
            if (row[QStringLiteral("attachmentName")].toString() == fileName)
                return row.toObject();
        }
        return {};
    }

    // Opens the message's file on `screen` as the user taps it, downloading it afresh; the opened file's bytes,
    // empty when nothing was opened.
    static QByteArray openOn(ChatConversationScreen *screen, const QString &messageId)
    {
        // Bytes cached by an earlier account would hide a refusal, so the cache is emptied and the
        // file has to be fetched as the current one.
        attachmentBytesCache().clear();
        QByteArray opened;
        // The content is read while the opener is being called, and success is reported so that
        // the flow ends as if a viewer had started.
        setSystemOpener([&opened](const QString &path) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                opened = file.readAll();
            return SystemOpenResult{true, QStringLiteral("done"), {}};
        });
        // The message may reach the list after the screen has loaded, and opening works by its id,
        // so the test waits until it is listed.
        EXPECT_TRUE(QTest::qWaitFor(
            [screen, &messageId] {
                for (const ChatMessage &message : screen->messages()) {
                    if (message.id == messageId)
                        return true;
                }
                return false;
            },
            test::scaledMs(20s)))
            << "the message is listed";
        run(screen->openAttachment(messageId));
        // The hook refers to the local `opened` and must be gone before this function returns.
        setSystemOpener({});
        return opened;
    }

    Account ana, bo;
    CruisesData cruise;
    std::unique_ptr<MainApp> root;
    // The folder is deleted along with the fixture, so the files picked from it need no cleanup of
    // their own.
    QTemporaryDir pickFolder;
};

// Covers the three ways a message gets on the screen: loaded on opening, received live, and typed
// here with its own echo coming back.
TEST_F(ChatScreensBackend, TwoCrewMembersChatThroughTheScreen)
{
    ChatConversationScreen *mine = crewChatAs(ana);
    EXPECT_TRUE(mine->messages().isEmpty());
    type(mine, QStringLiteral("Ahoy"));
    // Enter returns before the row is stored, so the table is polled. Opening Bo's screen earlier
    // could load an empty chat.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return storedTexts().size() == 1;
        },
        test::scaledMs(20s)));
    EXPECT_EQ(storedTexts().first()[QStringLiteral("senderId")].toString(), ana.id);

    // Ana's screen may have added a join already. Taking the count now means that only a newer one
    // ends the wait below.
    const qsizetype joinsBefore = chatChannelJoins();
    ChatConversationScreen *theirs = crewChatAs(bo);
    EXPECT_EQ(texts(theirs), QStringList{"Ana: Ahoy"});
    // Being loaded does not mean being subscribed. A row inserted before the join would not be
    // delivered as a change, and the live part would fail by chance.
    ASSERT_TRUE(QTest::qWaitFor(
        [joinsBefore] {
            return chatChannelJoins() > joinsBefore;
        },
        test::scaledMs(20s)));

    // Ana writes from her own device while Bo's screen is open: it arrives live, once.
    const ChatMessage live = ChatMessage::create(groupConversationId(cruise.id),
                                                 cruise.id,
                                                 {},
                                                 ChatScope::group,
                                                 ana.id,
                                                 ana.name,
                                                 QStringLiteral("Lines ready?"));
    // Inserted with Ana's own client while the application acts as Bo, so the text can reach his
    // screen only from the backend.
    test::runTask([](SupabaseClient *client, QJsonObject row) -> QCoro::Task<> {
        co_await client->from(QStringLiteral("chatMessages")).insert(row).execute();
    }(ana.client.get(), live.toInsertRow()));
    ASSERT_TRUE(QTest::qWaitFor(
        [theirs] {
            return texts(theirs).size() == 2;
        },
        test::scaledMs(20s)))
        << texts(theirs).join(QStringLiteral(" | ")).toStdString();
    // Two entries exactly: the live message is added after the loaded one and does not repeat it.
    EXPECT_EQ(texts(theirs), (QStringList{"Ana: Ahoy", "Ana: Lines ready?"}));

    type(theirs, QStringLiteral("Aye"));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return storedTexts().size() == 3;
        },
        test::scaledMs(20s)));
    // No event marks that an echo did not add anything, so the test allows 200 ms for it to come
    // in before it counts the bubbles.
    QTest::qWait(200);
    EXPECT_EQ(texts(theirs), (QStringList{"Ana: Ahoy", "Ana: Lines ready?", "Bo: Aye"}))
        << "the echo of the own message adds no second bubble";
}

// Files travel in both directions first, then two outsiders try to read and remove them, and Bo
// finally opens both again.
TEST_F(ChatScreensBackend, ACrewMemberAndSupportExchangeFilesThatNobodyElseReachesOrRemoves)
{
    const test::TempPathGuard temp;
    const Account sam = signUp("chat-screens-support", QStringLiteral("Sam"));
    const Account otto = signUp("chat-screens-stranger", QStringLiteral("Otto"));
    // Sam has to be entered as a support account before the conversation is used; two ordinary
    // users have no support chat with each other.
    superuserExec(QStringLiteral(R"(INSERT INTO public."supportUsers" (id) VALUES ($1::uuid))"), {sam.id});
    const QString conversation = supportConversationId(bo.id, sam.id);
    // The id is the same whichever side builds it, so Bo and Sam open one conversation although
    // each names the other as peer.
    ASSERT_EQ(supportConversationId(sam.id, bo.id), conversation);

    // Bo sends his logbook to support, and support opens it.
    const QByteArray logbook("%PDF-1.4 logbook of Bo");
    // The screen is opened as Bo and used at once; opening Sam's chat further down replaces it.
    const QJsonObject fromBo = attachAs(supportChatAs(bo, sam), QStringLiteral("Logbook.pdf"), logbook);
    const QString boFile = fromBo[QStringLiteral("attachmentPath")].toString();
    // Access to a file depends on the folder it lies in, so the path must begin with the
    // conversation's id and a slash.
    EXPECT_TRUE(boFile.startsWith(conversation + QStringLiteral("/"))) << boFile.toStdString();
    EXPECT_EQ(fromBo[QStringLiteral("senderId")].toString(), bo.id);
    EXPECT_EQ(fromBo[QStringLiteral("text")].toString(), QStringLiteral("Here"));
    // Equal bytes show that Sam received the file itself, as the cache is emptied before opening.
    EXPECT_EQ(openOn(supportChatAs(sam, bo), fromBo[QStringLiteral("id")].toString()), logbook);

    // Support answers with a file of its own, which Bo opens.
    const QByteArray howTo("Reef the main early.");
    const QJsonObject fromSam = attachAs(supportChatAs(sam, bo), QStringLiteral("how-to.txt"), howTo);
    const QString samFile = fromSam[QStringLiteral("attachmentPath")].toString();
    EXPECT_TRUE(samFile.startsWith(conversation + QStringLiteral("/"))) << samFile.toStdString();
    EXPECT_EQ(fromSam[QStringLiteral("senderId")].toString(), sam.id);
    EXPECT_EQ(openOn(supportChatAs(bo, sam), fromSam[QStringLiteral("id")].toString()), howTo);

    // A third user, even a crew mate of Bo's, neither reads the files nor removes them.
    for (const Account *stranger : std::initializer_list<const Account *>{&otto, &ana}) {
        SCOPED_TRACE(stranger->name.toStdString());
        actAs(*stranger);
        for (const QString &path : {boFile, samFile}) {
            // Bo and Sam have just opened these files, and a cached copy would make the read
            // succeed without asking the backend.
            attachmentBytesCache().clear();
            std::optional<QByteArray> read;
            test::runTask([](QString path, std::optional<QByteArray> *out) -> QCoro::Task<> {
                *out = co_await ChatAttachmentService::load({}, path);
            }(path, &read));
            // Both no value and empty bytes count as refused; only real content is a failure.
            EXPECT_FALSE(read.has_value() && !read->isEmpty()) << path.toStdString();
        }
        // The outcome is not looked at here. What counts is whether Bo can still open the files
        // after the loop.
        test::runTask(ChatAttachmentService::remove({}, {boFile, samFile}));
    }
    ChatConversationScreen *boChat = supportChatAs(bo, sam);
    // Downloaded afresh, so the bytes prove that the removals above did not reach the stored file.
    EXPECT_EQ(openOn(boChat, fromBo[QStringLiteral("id")].toString()), logbook);
    EXPECT_EQ(openOn(boChat, fromSam[QStringLiteral("id")].toString()), howTo);
}

// One picture enters the chat by upload and one from the gallery. Ana, who is crew, must then see
// both, and Otto, who is not, must get neither.
TEST_F(ChatScreensBackend, PicturesACrewMemberSendsLoadForTheCrewAndForNoOutsider)
{
    const Account otto = signUp("chat-screens-outsider", QStringLiteral("Otto"));
    const QString bucket = QStringLiteral("cruisesPictures");
    // The sizes differ so that a picture shown in the wrong bubble would be noticed.
    const QSize kHarbourSize(120, 80), kDeckSize(100, 120);

    // Ana has a picture in the cruise's gallery.
    const QByteArray harbour = test::markedJpeg(kHarbourSize);
    actAs(ana);
    const QString harbourFile = pickable(QStringLiteral("harbour.jpg"), harbour);
    setFilePickPrompter([harbourFile](QWidget *, FilePickRequest) -> QCoro::Task<QStringList> {
        co_return QStringList{harbourFile};
    });
    QList<PicturesData> seeded;
    // A gallery picture needs two things, the uploaded file and its row, so the upload is followed
    // by saving the list it returned.
    test::runTask([](QString cruiseId, QList<PicturesData> *out) -> QCoro::Task<> {
        auto uploading =
            PdfImageService::pickAndUploadMultipleImages(QPointer<QWidget>(), cruiseId, cruiseId, kChatPicturesBucket);
        *out = co_await std::move(uploading);
        // The usual fatal assertions leave with a plain return, which a coroutine does not allow,
        // hence the coroutine variant.
        CO_ASSERT_EQ(out->size(), 1);
        auto saving = PicturesData::picturesDataSaveAndChange(QPointer<QWidget>(), *out, cruiseId, false);
        const bool saved = co_await std::move(saving);
        CO_ASSERT_TRUE(saved);
    }(cruise.id, &seeded));
    ASSERT_EQ(seeded.size(), 1);
    // A picture's path is the cruise id, a slash and the stored name, and the later checks compare
    // messages and tiles with it.
    const QString harbourPath = cruise.id + QStringLiteral("/") + seeded.first().nameUuid;

    // Bo uploads a picture through the picture button, saving it to the gallery too, ...
    const QByteArray deck = test::markedJpeg(kDeckSize);
    ChatConversationScreen *boChat = crewChatAs(bo);
    const QString deckFile = pickable(QStringLiteral("deck.jpg"), deck);
    setFilePickPrompter([deckFile](QWidget *, FilePickRequest) -> QCoro::Task<QStringList> {
        co_return QStringList{deckFile};
    });
    // Two dialogs come one after the other, the source sheet and then the caption; the last
    // argument ticks the gallery box.
    run(boChat->choosePicture(), [] {
        choosePictureSource(QStringLiteral("chatPictureUpload"));
        answerCaption(QStringLiteral("On deck"), true);
    });
    const QJsonArray afterUpload = storedTexts();
    ASSERT_EQ(afterUpload.size(), 1);
    const QJsonObject uploaded = afterUpload.first().toObject();
    const QString deckPath = uploaded[QStringLiteral("imagePath")].toString();
    EXPECT_EQ(uploaded[QStringLiteral("senderId")].toString(), bo.id);
    EXPECT_EQ(uploaded[QStringLiteral("text")].toString(), QStringLiteral("On deck"));
    EXPECT_EQ(uploaded[QStringLiteral("cruisesId")].toString(), cruise.id);
    ASSERT_TRUE(deckPath.startsWith(cruise.id + QStringLiteral("/"))) << deckPath.toStdString();
    // Cuts off the cruise id and the slash: with an id of 36 characters the name begins at
    // position 37.
    const QString deckName = deckPath.mid(cruise.id.size() + 1);
    // The row is sought by cruise and stored name, so it must belong to this very upload; Ana's
    // picture in the same gallery does not match.
    const QJsonArray deckRows = stored(QStringLiteral("picturesData"),
                                       QStringLiteral("storageId=eq.%1&nameUuid=eq.%2").arg(cruise.id, deckName));
    ASSERT_EQ(deckRows.size(), 1) << "the picture is entered in the cruise's gallery";
    EXPECT_EQ(deckRows.first()[QStringLiteral("storageName")].toString(), bucket);
    // The readable name is that of the picked file, while the storage path uses the separate
    // stored name.
    EXPECT_EQ(deckRows.first()[QStringLiteral("name")].toString(), QStringLiteral("deck.jpg"));
    EXPECT_EQ(deckRows.first()[QStringLiteral("userId")].toString(), bo.id);

    // ... and sends Ana's from the gallery, where his own now shows as well.
    run(boChat->choosePicture(), [this, &harbourPath, &deckPath] {
        choosePictureSource(QStringLiteral("chatPictureFromGallery"));
        CruiseGalleryPickerScreen *picker = nullptr;
        // The picker is a page on the navigator and not a dialog, so the top page is polled until
        // it is the picker and has stopped loading.
        ASSERT_TRUE(QTest::qWaitFor(
            [this, &picker] {
                picker = qobject_cast<CruiseGalleryPickerScreen *>(root->navigator()->top());
                return picker != nullptr && picker->phase() != CruiseGalleryPickerScreen::Phase::loading;
            },
            test::scaledMs(20s)));
        // Loading can also end in a phase other than shown, and then there would be no tiles to
        // choose from.
        ASSERT_EQ(picker->phase(), CruiseGalleryPickerScreen::Phase::shown);
        QWidget *harbourTile = nullptr;
        QStringList shown;
        for (QWidget *tile : picker->tiles()) {
            // A tile is recognised by its accessible name, which holds the picture's storage path.
            shown << tile->accessibleName();
            if (tile->accessibleName() == harbourPath)
                harbourTile = tile;
        }
        // Both lists are sorted before comparing, so the test requires the same pictures but no
        // particular order.
        shown.sort();
        QStringList expected{harbourPath, deckPath};
        expected.sort();
        EXPECT_EQ(shown, expected);
        ASSERT_NE(harbourTile, nullptr);
        QTest::mouseClick(harbourTile, Qt::LeftButton);
        answerCaption(QStringLiteral("Our harbour"));
    });
    const QJsonArray sent = storedTexts();
    // The first picture's message is still there, so the gallery choice has to add exactly one.
    ASSERT_EQ(sent.size(), 2);
    QStringList imagePaths;
    for (const QJsonValue &row : sent) {
        EXPECT_EQ(row[QStringLiteral("senderId")].toString(), bo.id);
        imagePaths << row[QStringLiteral("imagePath")].toString();
    }
    // The message points to Ana's existing file; picking from the gallery makes no second copy
    // under a new path.
    EXPECT_TRUE(imagePaths.contains(harbourPath)) << imagePaths.join(QStringLiteral(", ")).toStdString();

    const struct {
        const char *name;
        QString path;
        QByteArray bytes;
        QSize size;
    } pictures[] = {
        {"uploaded in the chat", deckPath, deck, kDeckSize},
        {"picked from the gallery", harbourPath, harbour, kHarbourSize},
    };

    // Ana opens the crew chat: both bubbles' pictures load, downloaded as her (nothing cached from Bo).
    ImageCacheManager::instance().clear();
    ChatConversationScreen *anaChat = crewChatAs(ana);
    ASSERT_EQ(anaChat->messages().size(), 2);
    for (const auto &p : pictures) {
        SCOPED_TRACE(p.name);
        ChatPicture shown;
        // A picture loads after the message list does, so its state is polled until it leaves
        // loading, be it for success or failure.
        EXPECT_TRUE(QTest::qWaitFor(
            [anaChat, &p, &shown] {
                shown = anaChat->list()->picture(chatPictureKey(p.path));
                return shown.state != ChatPicture::State::loading;
            },
            test::scaledMs(20s)));
        EXPECT_EQ(shown.state, ChatPicture::State::loaded);
        EXPECT_EQ(shown.image.size(), p.size);
        // The marked corner must still be at the top left: a picture turned by 180 degrees would
        // pass the size check.
        EXPECT_EQ(test::markedCorner(shown.image), test::Corner::TopLeft);
        QByteArray bytes;
        test::runTask([](ChatConversationScreen *screen, QString path, QByteArray *out) -> QCoro::Task<> {
            auto loading = screen->services().picture(path);
            *out = co_await std::move(loading);
        }(anaChat, p.path, &bytes));
        // The service must deliver the bytes that were picked, which a picture encoded again on
        // the way would not match.
        EXPECT_EQ(bytes, p.bytes);
    }

    // Otto sails with neither: neither the chat's picture service nor his own client downloads the files.
    root->navigator()->replaceAll(new QWidget());
    // Ana's screen has been replaced by an empty page before the switch, so no open chat goes on
    // working under Otto's account.
    actAs(otto);
    // The pictures were just loaded for Ana; with the cache still filled Otto could be shown them
    // without a download.
    ImageCacheManager::instance().clear();
    const ChatConversationServices services = ChatConversationServices::defaults();
    for (const auto &p : pictures) {
        SCOPED_TRACE(p.name);
        bool refused = false;
        // The service may refuse by throwing or by returning nothing, and both set the flag; bytes
        // that arrive leave it false.
        test::runTask([](ChatConversationServices services, QString path, bool *out) -> QCoro::Task<> {
            try {
                auto loading = services.picture(path);
                const QByteArray bytes = co_await std::move(loading);
                *out = bytes.isEmpty();
            } catch (const std::exception &) {
                *out = true;
            }
        }(services, p.path, &refused));
        EXPECT_TRUE(refused);
        QByteArray direct;
        // The second attempt goes past the chat's service straight to storage with Otto's own
        // client, so the refusal is shown to come from the backend.
        test::runTask([](SupabaseClient *client, QString bucket, QString path, QByteArray *out) -> QCoro::Task<> {
            try {
                auto download = client->storage().from(bucket).download(path);
                *out = co_await std::move(download);
            } catch (const std::exception &) {
            }
        }(otto.client.get(), bucket, p.path, &direct));
        EXPECT_TRUE(direct.isEmpty());
    }
}

} // namespace
} // namespace velmar::chat_screens_backend_test
