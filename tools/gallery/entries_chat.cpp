// Gallery pictures of the chat: a conversation without messages, the crew chat with own, other, deleted,
// edited and link messages, a support conversation without a cruise, and a cruise's chat overview; picture
// and file bubbles, the caption dialogs, the cruise gallery picker, the message action and clearing sheets
// and the support access sheet and dialog.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/global_cruise_list.h"
#include "gallery.h"
#include "messaging/chat/chat_attachment_widgets.h"
#include "messaging/chat/chat_conversation_screen.h"
#include "messaging/chat/chat_overview_screen.h"
#include "messaging/chat_conversations.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/images/image_cache.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

namespace velmar::gallery
{
namespace
{

// Shows the chat screens with canned messages, pictures and services in place of live ones. Most
// entries build a request and messages, then showChatGalleryConversation() sets the user, fills in
// the services and puts the screen under the root. Entries that picture a sheet or dialog first
// wait for the screen to leave its loading phase, start the coroutine that opens it without
// awaiting it, and poll the open dialogs until it appears. The user, the cruise list and the image
// cache are shared state, so an entry sets what it depends on before it builds its screen.
const QString kChatGalleryMe = QStringLiteral("gallery-anna");
// This id also forms the group conversation id, the folder in picture paths and the image cache
// key, so all of them must come from this constant to match.
const QString kChatGalleryCruise = QStringLiteral("gallery-chat-cruise");

// The creator flag sets both the role and the crew entry's own flag, so the two can't disagree.
CrewData chatGalleryMember(const char *userId, const char *name, bool creator = false)
{
    UserData user = UserData::filled();
    user.id = QString::fromLatin1(userId);
    return CrewData::create(
        user, QString::fromUtf8(name), creator ? CruisesBoardRole::cruisesCreator : CruisesBoardRole::guest, creator);
}

// Returns a fresh cruise on each call, with the same id every time. Callers that need several
// cruises at once must give each its own id.
CruisesData chatGalleryCruise()
{
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2025, 6, 14), QTime(10, 0), Qt::LocalTime));
    cruise.id = kChatGalleryCruise;
    cruise.name = QStringLiteral("Kornati");
    // The signed-in user comes first; the entry with a crew of one relies on that when it keeps
    // only the first member.
    cruise.crew = {chatGalleryMember("gallery-anna", "Anna Berger", true),
                   chatGalleryMember("gallery-ben", "Ben Okafor"),
                   chatGalleryMember("gallery-clara", "Clara Jensen"),
                   chatGalleryMember("gallery-david", "David Novak")};
    return cruise;
}

// Fills in the ids of the crew's group conversation. Messages for a support conversation must have
// conversationId and cruisesId overwritten afterwards.
ChatMessage chatGalleryMessage(const char *id, const char *senderId, const char *sender, const char *text, int minute)
{
    ChatMessage message;
    message.id = QString::fromLatin1(id);
    message.conversationId = groupConversationId(kChatGalleryCruise);
    message.cruisesId = kChatGalleryCruise;
    message.senderId = QString::fromLatin1(senderId);
    message.senderName = QString::fromUtf8(sender);
    message.text = QString::fromUtf8(text);
    // `minute` counts from 8:00 on 15 June 2025, so 12 gives 8:12. The fixed date keeps the times
    // the same on every run.
    message.createdAt = QDateTime(QDate(2025, 6, 15), QTime(8, 0)).addSecs(minute * 60);
    return message;
}

// The list is taken by value so that it lives in the coroutine's own frame. An empty list still
// comes back as a filled optional, not as nullopt.
QCoro::Task<std::optional<QList<ChatMessage>>> chatGalleryLoaded(QList<ChatMessage> messages)
{
    co_return messages;
}

// The stream points at the controller, which therefore has to outlive this coroutine and the
// screens that listen; hence the static. Nothing is ever added to it, so no message arrives while
// a picture is taken.
QCoro::Task<BroadcastStream<ChatMessage>> chatGalleryQuietStream()
{
    static BroadcastController<ChatMessage> quiet;
    co_return BroadcastStream<ChatMessage>(&quiet);
}

// Finishes at once, so sending a message or deleting notifications succeeds without any effect.
QCoro::Task<> chatGalleryNothing()
{
    co_return;
}

// A sample photo: sky, sea and a sail in the given colours, `size` pixels large.
QByteArray chatGalleryPhoto(QSize size, QColor sky, QColor sea)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, sky);
    gradient.setColorAt(0.6, sky.lighter(140));
    // Two stops one hundredth apart make the horizon a sharp edge instead of a blend: in a picture
    // 800 pixels high, sky turns to sea between 480 and 488.
    gradient.setColorAt(0.61, sea);
    gradient.setColorAt(1, sea.darker(150));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFFFFFFFF));
    const double w = size.width();
    const double h = size.height();
    // The shapes are placed as fractions of the size, so they fit portrait and landscape alike. At
    // 1200 × 800 the sail's corners are (576, 160), (576, 448) and (360, 448), and the hull below
    // it runs from y = 456 to 488, down to the sea's edge.
    QPolygonF sail;
    sail << QPointF(w * 0.48, h * 0.2) << QPointF(w * 0.48, h * 0.56) << QPointF(w * 0.3, h * 0.56);
    painter.drawPolygon(sail);
    painter.setBrush(QColor(0xFF5B3A29));
    painter.drawRect(QRectF(w * 0.28, h * 0.57, w * 0.26, h * 0.04));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

// Picks the photo by a word in the path, so the same path gives the same picture in a bubble, a
// preview or the picker. Any other name, even that of a PDF, gets the 1200 × 800 landscape.
QByteArray chatGalleryPhotoFor(const QString &path)
{
    if (path.contains(QStringLiteral("portrait"))) {
        return chatGalleryPhoto(QSize(600, 900), QColor(0xFFF2B880), QColor(0xFF2A5D8F));
    }
    if (path.contains(QStringLiteral("dusk"))) {
        return chatGalleryPhoto(QSize(900, 600), QColor(0xFF6A5ACD), QColor(0xFF1B3B5A));
    }
    return chatGalleryPhoto(QSize(1200, 800), QColor(0xFF8EC5E8), QColor(0xFF1E4E79));
}

QCoro::Task<QByteArray> chatGalleryPicture(QString path)
{
    // A path containing "missing" stands for a failed download. The exception is kept in the task
    // and thrown again where the caller awaits it.
    if (path.contains(QStringLiteral("missing"))) {
        throw AppError(QStringLiteral("not found"));
    }
    co_return chatGalleryPhotoFor(path);
}

// Cycles through three names so that the picker shows mixed formats. With a count of 7, index 4
// uses names[4 % 3], giving "portrait-4.jpg", and index 6 is back at "harbour-6.jpg".
QCoro::Task<PicturesLoad> chatGalleryPictures(int count)
{
    PicturesLoad loaded;
    loaded.complete = true;
    const char *names[] = {"harbour", "portrait", "dusk"};
    for (int at = 0; at < count; ++at) {
        PicturesData picture =
            PicturesData::withFields(QStringLiteral("IMG_%1.jpg").arg(at),
                                     QStringLiteral("%1-%2.jpg").arg(QLatin1String(names[at % 3])).arg(at),
                                     QDateTime(QDate(2025, 6, 15), QTime(9, 0)),
                                     kChatGalleryCruise,
                                     QStringLiteral("cruisesPictures"),
                                     0,
                                     0,
                                     kChatGalleryMe,
                                     QStringLiteral("Anna Berger"));
        // The bytes are put into the shared cache before the list is returned, so a lookup under
        // this key already succeeds when the pictures are first shown.
        ImageCacheManager::instance().put(QStringLiteral("cruisesPictures/") + kChatGalleryCruise + u'/'
                                              + picture.nameUuid,
                                          chatGalleryPhotoFor(picture.nameUuid));
        loaded.pictures.append(picture);
    }
    co_return loaded;
}

// Overwrites each service set below, even if the caller passed one; other members of `services`
// reach the screen as given. The screen is wrapped in a loader overlay host, and the result is
// what showPage() returns.
QWidget *showChatGalleryConversation(QWidget *root,
                                     ChatConversationRequest request,
                                     QList<ChatMessage> messages,
                                     ChatConversationServices services = {})
{
    // The user is set before the screen is built. The id equals the senderId "gallery-anna" in the
    // sample messages, which makes those the user's own.
    AppState::instance().user.id = kChatGalleryMe;
    AppState::instance().user.name = QStringLiteral("Anna Berger");
    // Captures a copy, because the screen can call this after the function has returned and its
    // parameters are gone.
    services.load = [messages](QString) {
        return chatGalleryLoaded(messages);
    };
    services.send = [](ChatMessage) {
        return chatGalleryNothing();
    };
    services.stream = [] {
        return chatGalleryQuietStream();
    };
    services.deleteChatNotifications = [](QString) {
        return chatGalleryNothing();
    };
    services.isSupporter = [] {
        return false;
    };
    services.picture = [](QString path) {
        return chatGalleryPicture(std::move(path));
    };
    // Downloads use the same source as pictures, so a "missing" path fails in both.
    services.attachments.download = [](QString path) {
        return chatGalleryPicture(std::move(path));
    };
    services.galleryPictures = [](QPointer<QWidget>, QString) {
        return chatGalleryPictures(7);
    };
    return showPage(root, new LoaderOverlayHost(new ChatConversationScreen(std::move(request), services)));
}

// The last field stays empty for the group chat; the support request puts the other person's id
// there.
ChatConversationRequest chatGalleryCrewChat()
{
    return {chatGalleryCruise(),
            groupConversationId(kChatGalleryCruise),
            ChatScope::group,
            QStringLiteral("Crew chat"),
            {}};
}

VELMAR_GALLERY_ENTRY("chat-conversation-empty", [](QWidget *root) -> QWidget * {
    return showChatGalleryConversation(root, chatGalleryCrewChat(), {});
});

VELMAR_GALLERY_ENTRY("chat-conversation-crew", [](QWidget *root) -> QWidget * {
    ChatMessage edited =
        chatGalleryMessage("g3", "gallery-ben", "Ben Okafor", "Fuel dock opens at 8, I'll take the jerrycans.", 12);
    // An edit is marked by a later time, not by a flag: this message is from 8:12 and was edited
    // at 8:17.
    edited.editedAt = edited.createdAt.addSecs(300);
    ChatMessage deleted = chatGalleryMessage("g4", "gallery-clara", "Clara Jensen", "", 15);
    // Deletion is a flag on a message that stays in the list, here with its text already empty.
    deleted.deleted = true;
    ChatMessage ownEdited =
        chatGalleryMessage("g6", "gallery-anna", "Anna Berger", "Weather looks fine:\nNW 3-4, gusts 5 after noon.", 31);
    ownEdited.editedAt = ownEdited.createdAt.addSecs(60);
    return showChatGalleryConversation(
        root,
        chatGalleryCrewChat(),
        {chatGalleryMessage("g1", "gallery-anna", "Anna Berger", "Good morning! We leave Zut at 10:00.", 2),
         chatGalleryMessage("g2",
                            "gallery-david",
                            "David Novak",
                            "Berth booked in Piškera, see www.marina-piskera.hr/berths or mail "
                            "office@marina-piskera.hr.",
                            9),
         edited,
         deleted,
         chatGalleryMessage("g5", "gallery-clara", "Clara Jensen", "Bread and fruit are on board.", 24),
         ownEdited});
});

VELMAR_GALLERY_ENTRY("chat-conversation-support", [](QWidget *root) -> QWidget * {
    const QString supporter = QStringLiteral("gallery-support");
    ChatConversationRequest request{std::nullopt,
                                    supportConversationId(kChatGalleryMe, supporter),
                                    ChatScope::direct,
                                    QStringLiteral("Support"),
                                    supporter};
    ChatMessage question =
        chatGalleryMessage("s1", "gallery-anna", "Anna Berger", "The crew list PDF shows no passport numbers.", 1);
    ChatMessage answer = chatGalleryMessage("s2",
                                            "gallery-support",
                                            "Velmar support",
                                            "Thanks, we are looking into it. Details: https://example.org/faq",
                                            20);
    // Loops over pointers so that the messages themselves are changed, not copies. The builder had
    // given them the crew chat's ids, which must match the support request instead.
    for (ChatMessage *message : {&question, &answer}) {
        message->conversationId = request.conversationId;
        message->cruisesId = QStringLiteral("support");
    }
    return showChatGalleryConversation(root, request, {question, answer});
});

// The conversation id is derived from the user and the supporter, so repeated calls give the same
// conversation and file messages can take their id from here.
ChatConversationRequest chatGallerySupportChat()
{
    const QString supporter = QStringLiteral("gallery-support");
    return {std::nullopt,
            supportConversationId(kChatGalleryMe, supporter),
            ChatScope::direct,
            QStringLiteral("Support"),
            supporter};
}

// The conversation screen under `root`, once its messages are shown.
ChatConversationScreen *chatGalleryScreen(QWidget *root)
{
    auto *screen = root->findChild<ChatConversationScreen *>();
    // Gives up after five seconds and returns the screen even if it is still loading. qWait()
    // keeps the event loop running, which loading needs; a plain sleep would block it.
    const QDeadlineTimer deadline(5000);
    while (screen != nullptr && screen->phase() == ChatConversationScreen::Phase::loading && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    // Leaves time for the layout and paint events that follow the phase change. With no screen
    // under `root`, the loop is skipped and null is returned after this wait.
    QTest::qWait(50);
    return screen;
}

// The last dialog opened over `root`, once it has been shown; `root` when none is.
QWidget *chatGalleryDialog(QWidget *root, const QString &objectName = {})
{
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        const QList<AppDialog *> open = openDialogs();
        // Only the topmost dialog is compared. While one with another name is on top, the wait
        // goes on until the deadline; an empty name accepts any dialog.
        if (!open.isEmpty() && (objectName.isEmpty() || open.last()->objectName() == objectName)) {
            QTest::qWait(300);
            return open.last();
        }
        QTest::qWait(20);
    }
    // After five seconds without a match the page itself is returned, so the entry still yields a
    // widget.
    return root;
}

// The path is the cruise id, a slash and the file name, as in "gallery-chat-cruise/dusk.jpg". The
// file name decides which photo is drawn, or that loading fails.
ChatMessage chatGalleryPictureMessage(
    const char *id, const char *senderId, const char *sender, const char *text, int minute, const char *picture)
{
    ChatMessage message = chatGalleryMessage(id, senderId, sender, text, minute);
    message.imagePath = kChatGalleryCruise + u'/' + QString::fromLatin1(picture);
    return message;
}

ChatMessage chatGalleryFileMessage(
    const char *id, const char *senderId, const char *sender, const char *text, int minute, const char *name)
{
    ChatMessage message = chatGalleryMessage(id, senderId, sender, text, minute);
    const ChatConversationRequest support = chatGallerySupportChat();
    message.conversationId = support.conversationId;
    message.cruisesId = QStringLiteral("support");
    message.attachmentName = QString::fromUtf8(name);
    // The stored file is named after the message id; the display name contributes only what
    // chatAttachmentExtension() takes from it.
    message.attachmentPath =
        support.conversationId + u'/' + QString::fromLatin1(id) + chatAttachmentExtension(message.attachmentName);
    return message;
}

// Covers received and own pictures, with and without text, and one whose download fails. The
// action sheet entry looks up "p4", so that id must stay in the list.
QWidget *showChatGalleryPictures(QWidget *root)
{
    showChatGalleryConversation(
        root,
        chatGalleryCrewChat(),
        {chatGalleryPictureMessage(
             "p1", "gallery-ben", "Ben Okafor", "Sunrise over Zut, before we cast off.", 3, "harbour.jpg"),
         chatGalleryPictureMessage("p2", "gallery-anna", "Anna Berger", "", 9, "portrait.jpg"),
         chatGalleryPictureMessage("p3", "gallery-clara", "Clara Jensen", "", 14, "missing.jpg"),
         chatGalleryPictureMessage("p4", "gallery-anna", "Anna Berger", "Anchored in Lojena.", 40, "dusk.jpg")});
    chatGalleryScreen(root);
    // Pictures are fetched separately from the messages, so leaving the loading phase doesn't yet
    // mean that they are drawn.
    QTest::qWait(300);
    return root;
}

VELMAR_GALLERY_ENTRY("chat-bubbles-pictures", [](QWidget *root) -> QWidget * {
    return showChatGalleryPictures(root);
});

// Mixes both senders, files with and without text, a long name, and an image sent as a file.
VELMAR_GALLERY_ENTRY("chat-bubbles-files", [](QWidget *root) -> QWidget * {
    showChatGalleryConversation(
        root,
        chatGallerySupportChat(),
        {chatGalleryFileMessage("f1",
                                "gallery-anna",
                                "Anna Berger",
                                "The crew list as it is printed.",
                                2,
                                "Crew list Kornati 2025 with passport numbers.pdf"),
         chatGalleryFileMessage("f2", "gallery-support", "Velmar support", "", 18, "settings-export.docx"),
         chatGalleryFileMessage("f3", "gallery-support", "Velmar support", "This is what we see.", 21, "screen.png"),
         chatGalleryFileMessage("f4", "gallery-anna", "Anna Berger", "", 30, "track.gpx")});
    chatGalleryScreen(root);
    QTest::qWait(300);
    return root;
});

// Unlike chatGalleryPicture() this has no failing path, and it wraps the bytes in an optional, the
// type the preview's loader returns.
QCoro::Task<std::optional<QByteArray>> chatGalleryAttachmentBytes(QString path)
{
    co_return chatGalleryPhotoFor(path);
}

VELMAR_GALLERY_ENTRY("chat-caption-picture", [](QWidget *root) -> QWidget * {
    showChatGalleryConversation(root, chatGalleryCrewChat(), {});
    ChatConversationScreen *screen = chatGalleryScreen(root);
    auto *preview = new ChatAttachmentPreview(
        QStringLiteral("harbour.jpg"), kChatGalleryCruise + QStringLiteral("/harbour.jpg"), [](QString path) {
            return chatGalleryAttachmentBytes(std::move(path));
        });
    // The lambda captures nothing and takes its values as parameters on purpose: parameters are
    // copied into the coroutine's frame, while captures would vanish with the temporary lambda at
    // the first suspension. It runs detached because the dialog's task lasts as long as the
    // dialog, and awaiting it would hold up the picture.
    startDetached([](QPointer<QWidget> context, QWidget *preview) -> QCoro::Task<> {
        (void)co_await showChatCaptionDialog(
            context.data(), QStringLiteral("Sunrise over Zut"), preview, true, AppState::instance().texts.uploadImage);
    }(screen, preview));
    return chatGalleryDialog(root, QStringLiteral("chatCaptionDialog"));
});

VELMAR_GALLERY_ENTRY("chat-caption-file", [](QWidget *root) -> QWidget * {
    showChatGalleryConversation(root, chatGallerySupportChat(), {});
    ChatConversationScreen *screen = chatGalleryScreen(root);
    auto *preview = new ChatAttachmentPreview(QStringLiteral("Crew list Kornati 2025 with passport numbers.pdf"),
                                              chatGallerySupportChat().conversationId + QStringLiteral("/f.pdf"),
                                              [](QString path) {
                                                  return chatGalleryAttachmentBytes(std::move(path));
                                              });
    // Same pattern as for the picture caption, but with an empty starting text and the file's
    // title.
    startDetached([](QPointer<QWidget> context, QWidget *preview) -> QCoro::Task<> {
        (void)co_await showChatCaptionDialog(
            context.data(), QString(), preview, false, AppState::instance().texts.attachFile);
    }(screen, preview));
    return chatGalleryDialog(root, QStringLiteral("chatCaptionDialog"));
});

// An empty list with `complete` set: the load finished and found nothing.
QCoro::Task<PicturesLoad> chatGalleryNoPictures()
{
    PicturesLoad loaded;
    loaded.complete = true;
    co_return loaded;
}

// The picker gets its loader directly, so no conversation screen or user setup is needed here.
VELMAR_GALLERY_ENTRY("chat-gallery-picker", [](QWidget *root) -> QWidget * {
    showPage(root, new CruiseGalleryPickerScreen(chatGalleryCruise(), [](QPointer<QWidget>, QString) {
                 return chatGalleryPictures(7);
             }));
    QTest::qWait(300);
    return root;
});

VELMAR_GALLERY_ENTRY("chat-gallery-picker-empty", [](QWidget *root) -> QWidget * {
    showPage(root, new CruiseGalleryPickerScreen(chatGalleryCruise(), [](QPointer<QWidget>, QString) {
                 return chatGalleryNoPictures();
             }));
    QTest::qWait(100);
    return root;
});

VELMAR_GALLERY_ENTRY("chat-picture-sheet", [](QWidget *root) -> QWidget * {
    showChatGalleryConversation(root, chatGalleryCrewChat(), {});
    ChatConversationScreen *screen = chatGalleryScreen(root);
    startDetached(screen->choosePicture());
    return chatGalleryDialog(root, QStringLiteral("chatPictureSheet"));
});

// The picture conversation is needed because the actions are opened for its message "p4", one of
// the user's own with both picture and text. No object name is passed, so whichever dialog opens
// is taken.
VELMAR_GALLERY_ENTRY("chat-action-sheet", [](QWidget *root) -> QWidget * {
    showChatGalleryPictures(root);
    ChatConversationScreen *screen = chatGalleryScreen(root);
    startDetached(screen->showMessageActions(QStringLiteral("p4")));
    return chatGalleryDialog(root);
});

VELMAR_GALLERY_ENTRY("chat-clearing-sheet", [](QWidget *root) -> QWidget * {
    showChatGalleryPictures(root);
    ChatConversationScreen *screen = chatGalleryScreen(root);
    startDetached(screen->chooseClearing());
    return chatGalleryDialog(root);
});

// The user's cruises for the support access: two with skipper rights, one as a guest (not offered).
void chatGalleryOwnCruises()
{
    // All three start from the same sample cruise, so the second and third must get new ids to be
    // told apart. The long second name shows how the sheet and dialog cope with one.
    CruisesData kornati = chatGalleryCruise();
    kornati.hasSkipperRights = true;
    kornati.cruisesStartDateTime = QDateTime(QDate(2025, 6, 14), QTime(10, 0));
    kornati.cruisesEndDateTime = QDateTime(QDate(2025, 6, 21), QTime(18, 0));
    CruisesData baltic = chatGalleryCruise();
    baltic.id = QStringLiteral("gallery-baltic");
    baltic.name = QStringLiteral("Baltic summer crossing from Kiel to Gotland and back");
    baltic.hasSkipperRights = true;
    baltic.cruisesStartDateTime = QDateTime(QDate(2025, 7, 26), QTime(9, 0));
    baltic.cruisesEndDateTime = QDateTime(QDate(2025, 8, 9), QTime(17, 0));
    CruisesData guest = chatGalleryCruise();
    guest.id = QStringLiteral("gallery-guest");
    guest.name = QStringLiteral("Regatta as a guest");
    guest.hasSkipperRights = false;
    // Replaces the whole shared list, so cruises from an earlier entry don't show up.
    globalCruiseList() = {kornati, baltic, guest};
}

VELMAR_GALLERY_ENTRY("chat-grant-sheet", [](QWidget *root) -> QWidget * {
    chatGalleryOwnCruises();
    showChatGalleryConversation(root, chatGallerySupportChat(), {});
    ChatConversationScreen *screen = chatGalleryScreen(root);
    startDetached(screen->grantSupportAccess());
    return chatGalleryDialog(root, QStringLiteral("chatGrantSheet"));
});

// Goes through two steps of one coroutine: it waits for the sheet, closes it with a cruise id as
// if that cruise had been chosen, and then waits for the dialog that follows.
VELMAR_GALLERY_ENTRY("chat-grant-dialog", [](QWidget *root) -> QWidget * {
    chatGalleryOwnCruises();
    showChatGalleryConversation(root, chatGallerySupportChat(), {});
    ChatConversationScreen *screen = chatGalleryScreen(root);
    startDetached(screen->grantSupportAccess());
    // If the sheet never opened, the helper returned the root, which isn't an AppDialog; the cast
    // then gives null and the choice is skipped.
    if (auto *sheet = qobject_cast<AppDialog *>(chatGalleryDialog(root, QStringLiteral("chatGrantSheet")))) {
        sheet->closeWith(QStringLiteral("gallery-baltic"));
    }
    return chatGalleryDialog(root, QStringLiteral("chatGrantDialog"));
});

VELMAR_GALLERY_ENTRY("chat-grant-no-cruises", [](QWidget *root) -> QWidget * {
    // The list is shared and may still hold cruises from another entry, so it is emptied before
    // the screen is built.
    globalCruiseList().clear();
    showChatGalleryConversation(root, chatGallerySupportChat(), {});
    ChatConversationScreen *screen = chatGalleryScreen(root);
    startDetached(screen->grantSupportAccess());
    return chatGalleryDialog(root);
});

VELMAR_GALLERY_ENTRY("chat-overview", [](QWidget *root) -> QWidget * {
    AppState::instance().user.id = kChatGalleryMe;
    const CruisesData cruise = chatGalleryCruise();
    // The unread mark goes on the direct conversation between the user and Clara, and is set
    // before the overview is built.
    markConversationUnread(directConversationId(kChatGalleryCruise, kChatGalleryMe, QStringLiteral("gallery-clara")));
    return showPage(root, new ChatOverviewScreen(cruise));
});

VELMAR_GALLERY_ENTRY("chat-overview-alone", [](QWidget *root) -> QWidget * {
    AppState::instance().user.id = kChatGalleryMe;
    CruisesData cruise = chatGalleryCruise();
    // The braces copy the first member before the old list is replaced, leaving the user alone on
    // board.
    cruise.crew = {cruise.crew.first()};
    return showPage(root, new ChatOverviewScreen(cruise));
});

} // namespace
} // namespace velmar::gallery
