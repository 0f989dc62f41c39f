// Gallery pictures of the chat: a conversation without messages, the crew chat with own, other, deleted,
// edited and link messages, a support conversation without a cruise, and a cruise's chat overview.
#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "messaging/chat/chat_conversation_screen.h"
#include "messaging/chat/chat_overview_screen.h"
#include "messaging/chat_conversations.h"

namespace velmar::gallery
{
namespace
{

const QString kChatGalleryMe = QStringLiteral("gallery-anna");
const QString kChatGalleryCruise = QStringLiteral("gallery-chat-cruise");

CrewData chatGalleryMember(const char *userId, const char *name, bool creator = false)
{
    UserData user = UserData::filled();
    user.id = QString::fromLatin1(userId);
    return CrewData::create(
        user, QString::fromUtf8(name), creator ? CruisesBoardRole::cruisesCreator : CruisesBoardRole::guest, creator);
}

CruisesData chatGalleryCruise()
{
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2025, 6, 14), QTime(10, 0), Qt::LocalTime));
    cruise.id = kChatGalleryCruise;
    cruise.name = QStringLiteral("Kornati");
    cruise.crew = {chatGalleryMember("gallery-anna", "Anna Berger", true),
                   chatGalleryMember("gallery-ben", "Ben Okafor"),
                   chatGalleryMember("gallery-clara", "Clara Jensen"),
                   chatGalleryMember("gallery-david", "David Novak")};
    return cruise;
}

ChatMessage chatGalleryMessage(const char *id, const char *senderId, const char *sender, const char *text, int minute)
{
    ChatMessage message;
    message.id = QString::fromLatin1(id);
    message.conversationId = groupConversationId(kChatGalleryCruise);
    message.cruisesId = kChatGalleryCruise;
    message.senderId = QString::fromLatin1(senderId);
    message.senderName = QString::fromUtf8(sender);
    message.text = QString::fromUtf8(text);
    message.createdAt = QDateTime(QDate(2025, 6, 15), QTime(8, 0)).addSecs(minute * 60);
    return message;
}

QCoro::Task<std::optional<QList<ChatMessage>>> chatGalleryLoaded(QList<ChatMessage> messages)
{
    co_return messages;
}

QCoro::Task<BroadcastStream<ChatMessage>> chatGalleryQuietStream()
{
    static BroadcastController<ChatMessage> quiet;
    co_return BroadcastStream<ChatMessage>(&quiet);
}

QCoro::Task<> chatGalleryNothing()
{
    co_return;
}

QWidget *showChatGalleryConversation(QWidget *root, ChatConversationRequest request, QList<ChatMessage> messages)
{
    AppState::instance().user.id = kChatGalleryMe;
    AppState::instance().user.name = QStringLiteral("Anna Berger");
    ChatConversationServices services;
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
    return showPage(root, new LoaderOverlayHost(new ChatConversationScreen(std::move(request), services)));
}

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
    edited.editedAt = edited.createdAt.addSecs(300);
    ChatMessage deleted = chatGalleryMessage("g4", "gallery-clara", "Clara Jensen", "", 15);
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
    for (ChatMessage *message : {&question, &answer}) {
        message->conversationId = request.conversationId;
        message->cruisesId = QStringLiteral("support");
    }
    return showChatGalleryConversation(root, request, {question, answer});
});

VELMAR_GALLERY_ENTRY("chat-overview", [](QWidget *root) -> QWidget * {
    AppState::instance().user.id = kChatGalleryMe;
    const CruisesData cruise = chatGalleryCruise();
    markConversationUnread(directConversationId(kChatGalleryCruise, kChatGalleryMe, QStringLiteral("gallery-clara")));
    return showPage(root, new ChatOverviewScreen(cruise));
});

VELMAR_GALLERY_ENTRY("chat-overview-alone", [](QWidget *root) -> QWidget * {
    AppState::instance().user.id = kChatGalleryMe;
    CruisesData cruise = chatGalleryCruise();
    cruise.crew = {cruise.crew.first()};
    return showPage(root, new ChatOverviewScreen(cruise));
});

} // namespace
} // namespace velmar::gallery
