// Gallery pictures of the support console's tools: "Message to all", the mailing-list dialog and the App
// version tab with the application's own brand and two others.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "messaging/chat_conversations.h"
#include "messaging/support/support_screen.h"
#include "messaging/support/support_tools.h"

#include <QDeadlineTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace velmar::gallery
{
namespace
{

// Builds the support console from fixed users and version policies, brings it to one tab and
// returns the page or a dialog opened from it. Every entry starts with toolsGalleryConsole, which
// sets the shared application state and installs the joins before it creates the screen, then
// waits for the data before it switches tabs. The two dialog entries click a button of the console
// and leave it to toolsGalleryDialog to wait for the window by its object name. The two version
// entries fill the field for a new brand and return the whole page.
SupportUserRow toolsGalleryUser(const char *id, const char *name, const char *email, bool excluded = false)
{
    SupportUserRow row;
    row.id = QString::fromLatin1(id);
    row.name = QString::fromUtf8(name);
    row.email = QString::fromLatin1(email);
    row.lastAppBrand = QStringLiteral("velmar");
    row.lastAppVersion = QStringLiteral("1.4.2+57");
    row.supportExcluded = excluded;
    return row;
}

// Only users and policies hold data; cruises, grants and conversations are empty lists. Among the
// users, the second is excluded and the third has no name, only an address.
SupportConsoleServices toolsGalleryServices()
{
    SupportConsoleServices services;
    services.loadUsers = []() -> QCoro::Task<std::optional<QList<SupportUserRow>>> {
        co_return QList<SupportUserRow>{
            toolsGalleryUser("00000000-0000-4000-8000-000000000001", "Anna Berger", "anna.berger@example.org"),
            toolsGalleryUser("00000000-0000-4000-8000-000000000002", "Marko Kovač", "marko@example.net", true),
            toolsGalleryUser("00000000-0000-4000-8000-000000000003", "", "skipper@example.com"),
            toolsGalleryUser("00000000-0000-4000-8000-000000000004", "Chiara Rossi", "chiara@example.it"),
        };
    };
    services.loadCruises = []() -> QCoro::Task<std::optional<QList<SupportCruiseRow>>> {
        co_return QList<SupportCruiseRow>{};
    };
    services.loadGrants = [](QPointer<QWidget>) -> QCoro::Task<QList<SupportAccessGrant>> {
        co_return QList<SupportAccessGrant>{};
    };
    services.loadPolicies = []() -> QCoro::Task<std::optional<QList<AppVersionPolicy>>> {
        // The values are assigned by position and are all strings, so a swapped pair would still
        // compile. "velmar" is the brand that toolsGalleryConsole sets for the application;
        // "windrose" has nothing but its name.
        co_return QList<AppVersionPolicy>{
            {QStringLiteral("tidewright"),
             QStringLiteral("1.8.0"),
             QStringLiteral("1.9.9"),
             QStringLiteral("6450001234")},
            {QStringLiteral("velmar"), QStringLiteral("1.4.0"), QStringLiteral("1.4.2"), QStringLiteral("6450000057")},
            {QStringLiteral("windrose"), QString(), QString(), QString()},
        };
    };
    services.loadConversations = []() -> QCoro::Task<std::optional<QList<ChatMessage>>> {
        co_return QList<ChatMessage>{};
    };
    // The same version string that toolsGalleryUser gives every sample user.
    services.installedVersion = [] {
        return QStringLiteral("1.4.2+57");
    };
    services.chatStream = []() -> QCoro::Task<BroadcastStream<ChatMessage>> {
        co_return BroadcastStream<ChatMessage>();
    };
    return services;
}

SupportScreen *toolsGalleryConsole(QWidget *root, SupportScreen::Tab tab)
{
    // Written before the screen is created, so that it finds the user and the brand from its first
    // moment. Both stay set in the shared AppState afterwards.
    AppState::instance().user.id = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
    AppState::instance().brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
    loadUnreadConversations();
    installSupportToolsJoins();
    auto *screen = new SupportScreen(toolsGalleryServices());
    showPage(root, new LoaderOverlayHost(screen));
    (void)QTest::qWaitFor(
        [screen] {
            // Checked again and again while the event loop runs, so the wait ends as soon as the
            // data is there and after 5 seconds at the latest. The result is dropped: after a
            // timeout the entry goes on with what the screen has.
            return screen->state().loaded;
        },
        5000);
    screen->setCurrentTab(tab);
    QTest::qWait(50);
    return screen;
}

// The dialog named `objectName` once it is shown; `root` when none comes.
QWidget *toolsGalleryDialog(QWidget *root, const QString &objectName)
{
    // Polls about every 20 ms, so at most some 250 times in 5 seconds.
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        const QList<AppDialog *> open = openDialogs();
        // Only the last open dialog is compared; while another one stands last, the search goes
        // on.
        if (!open.isEmpty() && open.last()->objectName() == objectName) {
            QTest::qWait(300);
            return open.last();
        }
        // Waiting here also runs the event loop, without which a dialog opened by a coroutine
        // could not appear.
        QTest::qWait(20);
    }
    return root;
}

} // namespace

VELMAR_GALLERY_ENTRY("support-broadcast", [](QWidget *root) -> QWidget * {
    SupportScreen *screen = toolsGalleryConsole(root, SupportScreen::chatTab);
    screen->broadcastButton()->click();
    // When the dialog does not come, this is the root. The fields below are then not found, their
    // texts are skipped, and the picture shows the plain page.
    QWidget *shot = toolsGalleryDialog(root, QStringLiteral("supportBroadcastDialog"));
    if (auto *title = shot->findChild<AppTextFormField *>(QStringLiteral("supportBroadcastTitle"))) {
        title->setText(QStringLiteral("Maintenance on Sunday"));
    }
    if (auto *message = shot->findChild<AppTextFormField *>(QStringLiteral("supportBroadcastMessage"))) {
        message->setText(QStringLiteral("The service is offline on Sunday from 06:00 to 08:00 UTC. Logbook entries "
                                        "made meanwhile are sent afterwards."));
    }
    QTest::qWait(50);
    return shot;
});

VELMAR_GALLERY_ENTRY("support-mailing-list", [](QWidget *root) -> QWidget * {
    SupportScreen *screen = toolsGalleryConsole(root, SupportScreen::usersTab);
    // Clicked only after toolsGalleryConsole has waited for the data, so the sample users are
    // normally loaded by then.
    screen->mailingListButton()->click();
    return toolsGalleryDialog(root, QStringLiteral("supportMailingListDialog"));
});

VELMAR_GALLERY_ENTRY("support-app-version", [](QWidget *root) -> QWidget * {
    SupportScreen *screen = toolsGalleryConsole(root, SupportScreen::versionTab);
    // A name that none of the three sample policies uses.
    screen->newBrandField()->setText(QStringLiteral("harbourmaster"));
    QTest::qWait(50);
    return root;
});

VELMAR_GALLERY_ENTRY("support-app-version-add", [](QWidget *root) -> QWidget * {
    SupportScreen *screen = toolsGalleryConsole(root, SupportScreen::versionTab);
    screen->newBrandField()->setText(QStringLiteral("Harbour Master"));
    if (auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("supportVersionScroll"))) {
        // Lets the layout settle first: the scroll bar's maximum is only right once the page has
        // its final height, and a value read too early would stop short of the end.
        QTest::qWait(50);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    }
    QTest::qWait(50);
    return root;
});

} // namespace velmar::gallery
