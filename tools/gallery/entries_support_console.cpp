// Gallery pictures of the support console: the Chat tab with unread, own and deleted previews and empty, and
// the Users tab with brands, an excluded user and sorted by app version.
#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "messaging/chat_conversations.h"
#include "messaging/support/support_card_list.h"
#include "messaging/support/support_screen.h"

#include <QTest>

namespace velmar::gallery
{
namespace
{

// Fills the support console with sample users, cruises and conversations and shows one of its
// tabs. galleryServices stands between the data and the screen: its coroutines answer the screen's
// loads with lists made here. shownConsole signs in the supporter, sets the unread state, builds
// the screen, waits for the load and only then sorts and picks the tab. This id is used for the
// signed-in user, for the support side of each conversation and for the supporter's own row among
// the users, so these must stay equal.
const QString kSupporter = QStringLiteral("00000000-0000-4000-8000-0000000000aa");

// All times lie in June 2026 and are local, as no time zone is given.
QDateTime at(int day, int hour, int minute)
{
    return QDateTime(QDate(2026, 6, day), QTime(hour, minute));
}

SupportUserRow user(const char *id,
                    const char *name,
                    const char *email,
                    const char *brand,
                    const char *version,
                    const char *platform,
                    bool excluded = false)
{
    // The name is read as UTF-8 because of letters such as the one in "Kovač"; the other texts are
    // read as Latin-1 and should stay plain ASCII.
    SupportUserRow row;
    row.id = QString::fromLatin1(id);
    row.name = QString::fromUtf8(name);
    row.email = QString::fromLatin1(email);
    row.lastAppBrand = QString::fromLatin1(brand);
    row.lastAppVersion = QString::fromLatin1(version);
    row.lastAppPlatform = QString::fromLatin1(platform);
    // Five months before 1 June 2026, which is 1 January 2026 at 9:00.
    row.createdAt = at(1, 9, 0).addMonths(-5);
    row.lastSignInAt = at(14, 18, 42);
    row.supportExcluded = excluded;
    return row;
}

QList<SupportUserRow> galleryUsers()
{
    // The positions are used elsewhere: galleryConversations picks its peers by index, and
    // shownConsole marks the first one unread. The versions also tell two orders apart: by number
    // 1.10.0 is the highest, whereas compared as text it would come before 1.4.2.
    QList<SupportUserRow> users{
        user("00000000-0000-4000-8000-000000000001",
             "Anna Berger",
             "anna.berger@example.org",
             "velmar",
             "1.4.2+57",
             "linux"),
        user("00000000-0000-4000-8000-000000000002",
             "Marko Kovač",
             "marko@example.net",
             "velmar",
             "1.10.0+3",
             "windows",
             true),
        user("00000000-0000-4000-8000-000000000003", "", "skipper.without.name@example.com", "", "", ""),
        user("00000000-0000-4000-8000-000000000004",
             "Chiara Rossi",
             "chiara@example.it",
             "seaways",
             "1.9.9+12",
             "macos"),
    };
    SupportUserRow self = user(
        "00000000-0000-4000-8000-0000000000aa", "Support team", "support@example.org", "velmar", "1.4.2+57", "linux");
    users.append(self);
    // The user without a name also loses the sign-in time that user() gives to everyone, so the
    // picture has a row with neither.
    users[2].lastSignInAt.reset();
    return users;
}

ChatMessage message(const SupportUserRow &peer, bool fromSupport, const QString &text, QDateTime when)
{
    ChatMessage m;
    // Derived from the peer alone, so a second message for the same peer would get the same id.
    m.id = peer.id + QStringLiteral("-m");
    m.cruisesId = QStringLiteral("support");
    m.scope = ChatScope::direct;
    // Built from the supporter first and the peer second whichever way the message goes, so both
    // directions land in the same conversation; only sender and recipient change places.
    m.conversationId = supportConversationId(kSupporter, peer.id);
    m.senderId = fromSupport ? kSupporter : peer.id;
    m.senderName = fromSupport ? QStringLiteral("Support team") : peer.name;
    m.recipientId = fromSupport ? peer.id : kSupporter;
    m.text = text;
    m.createdAt = std::move(when);
    return m;
}

QList<ChatMessage> galleryConversations(const QList<SupportUserRow> &users)
{
    QList<ChatMessage> list;
    list.append(message(users.at(0),
                        false,
                        QStringLiteral("Hello! The logbook PDF of our last cruise stops after day three — could you "
                                       "have a look? The cruise is shared with you for seven days."),
                        at(14, 18, 42)));
    list.append(message(users.at(3), true, QStringLiteral("Thanks, the new version fixes it."), at(12, 9, 5)));
    ChatMessage deleted = message(users.at(1), false, QString(), at(10, 21, 30));
    // The deleted message still has an image path and no text, so its row has to be recognised by
    // the flag and not by its content.
    deleted.deleted = true;
    deleted.imagePath = QStringLiteral("x/y.jpg");
    list.append(deleted);
    // No text here either, only an attachment with its name, so the preview has nothing but the
    // file to go by.
    ChatMessage file = message(users.at(2), false, QString(), at(2, 7, 15));
    file.attachmentPath = QStringLiteral("a/b.pdf");
    file.attachmentName = QStringLiteral("crew-list.pdf");
    list.append(file);
    return list;
}

SupportConsoleServices galleryServices(bool filled)
{
    const QList<SupportUserRow> users = galleryUsers();
    SupportConsoleServices services;
    // The captured list lives in the lambda object and not in the coroutine frame. It is copied
    // before anything is awaited; a co_await placed ahead of the copy would need the services to
    // be still alive on resumption.
    services.loadUsers = [users]() -> QCoro::Task<std::optional<QList<SupportUserRow>>> {
        QList<SupportUserRow> copy = users; // the task's answer is moved from
        co_return copy;
    };
    services.loadCruises = []() -> QCoro::Task<std::optional<QList<SupportCruiseRow>>> {
        QList<SupportCruiseRow> cruises;
        for (int n = 0; n < 3; ++n) {
            SupportCruiseRow cruise;
            cruise.id = QStringLiteral("cruise-%1").arg(n);
            // Numbers 0 and 1 go to Anna and 2 to Chiara, so one user has two cruises and the
            // other has one. The addresses must match those in galleryUsers, since the cruise is
            // given no other link to its creator.
            cruise.creatorEmail =
                n < 2 ? QStringLiteral("anna.berger@example.org") : QStringLiteral("chiara@example.it");
            cruises.append(cruise);
        }
        co_return cruises;
    };
    services.loadGrants = [](QPointer<QWidget>) -> QCoro::Task<QList<SupportAccessGrant>> {
        co_return QList<SupportAccessGrant>{};
    };
    services.loadPolicies = []() -> QCoro::Task<std::optional<QList<AppVersionPolicy>>> {
        // An empty list inside the optional, which is an answer without entries and not the same
        // as std::nullopt.
        co_return QList<AppVersionPolicy>{};
    };
    services.loadConversations = [filled, users]() -> QCoro::Task<std::optional<QList<ChatMessage>>> {
        // The empty picture also answers with a list that has no messages, so its load still
        // delivers a result.
        co_return filled ? galleryConversations(users) : QList<ChatMessage>{};
    };
    services.installedVersion = [] {
        return QStringLiteral("1.4.2+57");
    };
    services.chatStream = []() -> QCoro::Task<BroadcastStream<ChatMessage>> {
        // The stream is made without a controller, so no new message is fed in while the picture
        // is taken.
        co_return BroadcastStream<ChatMessage>();
    };
    return services;
}

QWidget *shownConsole(QWidget *root, bool filled, SupportScreen::Tab tab, bool byVersion = false)
{
    // The user and the unread state are in place before the screen is built, so its first load
    // already meets them.
    AppState::instance().user.id = kSupporter;
    loadUnreadConversations();
    const QList<SupportUserRow> users = galleryUsers();
    // The unread set outlives a picture: each sets it as its page needs.
    if (filled) {
        // The id is put together exactly as in message(), so the mark belongs to Anna's
        // conversation, the only one of the four marked here.
        markConversationUnread(supportConversationId(kSupporter, users.at(0).id));
    } else {
        markConversationRead(supportConversationId(kSupporter, users.at(0).id));
    }
    auto *screen = new SupportScreen(galleryServices(filled));
    QWidget *page = showPage(root, new LoaderOverlayHost(screen));
    (void)QTest::qWaitFor(
        [screen] {
            // The loads are coroutines and need the event loop, which qWaitFor keeps running for
            // up to 5000 ms. Its result is dropped, so after a timeout the picture shows whatever
            // the screen has by then.
            return screen->state().loaded;
        },
        5000);
    if (byVersion) {
        // Written straight into the screen's state after the wait, so refreshTabs has to follow
        // for the new order to show. With ascending off, the newest version is meant to come
        // first.
        screen->mutableState().userSort = UserSort::appVersion;
        screen->mutableState().userSortAscending = false;
        screen->refreshTabs();
    }
    screen->setCurrentTab(tab);
    // Gives the event loop 50 ms to lay out and paint the tab just chosen before the picture is
    // taken.
    QTest::qWait(50);
    return page;
}

VELMAR_GALLERY_ENTRY("support-console-chat", [](QWidget *root) -> QWidget * {
    return shownConsole(root, true, SupportScreen::chatTab);
});

VELMAR_GALLERY_ENTRY("support-console-chat-empty", [](QWidget *root) -> QWidget * {
    return shownConsole(root, false, SupportScreen::chatTab);
});

VELMAR_GALLERY_ENTRY("support-console-users", [](QWidget *root) -> QWidget * {
    return shownConsole(root, true, SupportScreen::usersTab);
});

VELMAR_GALLERY_ENTRY("support-console-users-by-version", [](QWidget *root) -> QWidget * {
    return shownConsole(root, true, SupportScreen::usersTab, true);
});

} // namespace
} // namespace velmar::gallery
