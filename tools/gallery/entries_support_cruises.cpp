// Gallery pictures of the support console's Cruises tab: one row for every access state of the supporter, and
// the dialog that asks a cruise's creator for access.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "cruises/global_cruise_list.h"
#include "gallery.h"
#include "messaging/support/support_card_list.h"
#include "messaging/support/support_cruises_tab.h"
#include "messaging/support/support_screen.h"
#include "platform/async/async.h"

#include <QTest>

namespace velmar::gallery
{
namespace
{

// Shows the support console on its Cruises tab, filled from fixed samples instead of a server. The
// sample functions supply cruise rows and access grants that belong together through the cruise
// id; the same grants go to both the console and the tab. showCruisesTab sets the signed-in user,
// registers the factory for the tab, and only then creates the screen and switches to the tab. The
// entries return that page as it is, scroll its list, or open the request dialog over it. This id
// ties the signed-in user to the grants.
const QString kGallerySupporter = QStringLiteral("00000000-0000-4000-8000-00000000c0de");

// Each sample runs from the 7th at 14:00 to the 14th at 10:00 of one month of 2025, so month 4
// gives 7 to 14 April. Names are decoded as UTF-8 because some hold letters such as č; id and
// email go through Latin-1 and have to stay within it.
SupportCruiseRow
supportCruiseSample(const char *id, const char *name, const char *creator, const char *email, int month)
{
    SupportCruiseRow row;
    row.id = QString::fromLatin1(id);
    row.name = QString::fromUtf8(name);
    row.creatorName = QString::fromUtf8(creator);
    row.creatorEmail = QString::fromLatin1(email);
    row.startDateTime = QDateTime(QDate(2025, month, 7), QTime(14, 0));
    row.endDateTime = QDateTime(QDate(2025, month, 14), QTime(10, 0));
    return row;
}

// cruiseId has to equal the id of a row in supportCruiseSamples, or the grant belongs to no row.
// Leaving out expiresAt stores a grant without an end.
SupportAccessGrant supportGrantSample(const char *cruiseId,
                                      SupportAccessStatus status,
                                      const QDateTime &requestedAt,
                                      std::optional<QDateTime> expiresAt = std::nullopt)
{
    SupportAccessGrant grant;
    grant.id = QStringLiteral("grant-") + QString::fromLatin1(cruiseId);
    grant.cruisesId = QString::fromLatin1(cruiseId);
    grant.supportUserId = kGallerySupporter;
    grant.status = status;
    grant.requestedAt = requestedAt;
    grant.expiresAt = std::move(expiresAt);
    return grant;
}

// The order matters: the code below changes row 6 by index, and the request dialog takes row 1.
// "own" carries the email that showCruisesTab gives the signed-in user, and "expired" has no
// creator email.
QList<SupportCruiseRow> supportCruiseSamples()
{
    QList<SupportCruiseRow> rows{
        supportCruiseSample("own", "Support test cruise", "Sue Support", "sue@velmar.example", 4),
        supportCruiseSample("granted", "Kornati 2025", "Ana Horvat", "ana.horvat@mail.example", 5),
        supportCruiseSample("pending",
                            "Dalmatian islands with a rather long cruise name that needs two lines",
                            "Marko Kovač",
                            "marko@kovac.example",
                            6),
        supportCruiseSample("expired", "Vis & Biševo", "Lena Vogt", "", 7),
        supportCruiseSample("denied", "Family week", "Ivo Babić", "ivo@babic.example", 8),
        supportCruiseSample("revoked", "Regatta training", "Petra Novak", "petra@novak.example", 9),
        supportCruiseSample("none", "", "Tom Berger", "tom@berger.example", 10),
    };
    // Replaces the dates that month 10 produced: the start moves from 7 October 14:00 to 1 October
    // 09:00, and the end is removed. Index 6 is the "none" row only as long as it stays seventh.
    rows[6].startDateTime = QDateTime(QDate(2025, 10, 1), QTime(9, 0));
    rows[6].endDateTime.reset();
    return rows;
}

// "own" and "none" get no grant, which makes them the rows without one.
QList<SupportAccessGrant> supportGrantSamples()
{
    // The expiry dates are counted from the current time so that the pictures show the same states
    // on whatever day they are made. On 10 June the "granted" sample lasts until 16 June 18:30,
    // while "expired" ended on 7 June. Both have the status granted; only the expiry date tells
    // them apart.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime asked(QDate(2025, 5, 2), QTime(9, 41));
    return {
        supportGrantSample(
            "granted", SupportAccessStatus::granted, asked, QDateTime(now.date().addDays(6), QTime(18, 30))),
        supportGrantSample("pending", SupportAccessStatus::pending, QDateTime(QDate(2025, 6, 3), QTime(16, 5))),
        supportGrantSample("expired", SupportAccessStatus::granted, asked, now.addDays(-3)),
        supportGrantSample("denied", SupportAccessStatus::denied, asked),
        supportGrantSample("revoked", SupportAccessStatus::revoked, asked),
    };
}

// The lambdas capture nothing, so a suspended coroutine never reaches back into a lambda object
// that may be gone by then. Users, policies and conversations come back as an empty list inside
// the optional, not as nullopt.
SupportConsoleServices galleryConsoleServices()
{
    SupportConsoleServices services;
    services.loadCruises = []() -> QCoro::Task<std::optional<QList<SupportCruiseRow>>> {
        const QList<SupportCruiseRow> rows = supportCruiseSamples();
        co_return rows;
    };
    services.loadUsers = []() -> QCoro::Task<std::optional<QList<SupportUserRow>>> {
        co_return QList<SupportUserRow>();
    };
    services.loadGrants = [](QPointer<QWidget>) -> QCoro::Task<QList<SupportAccessGrant>> {
        const QList<SupportAccessGrant> grants = supportGrantSamples();
        co_return grants;
    };
    services.loadPolicies = []() -> QCoro::Task<std::optional<QList<AppVersionPolicy>>> {
        co_return QList<AppVersionPolicy>();
    };
    services.loadConversations = []() -> QCoro::Task<std::optional<QList<ChatMessage>>> {
        co_return QList<ChatMessage>();
    };
    services.installedVersion = [] {
        return QStringLiteral("1.4.2+57");
    };
    services.chatStream = []() -> QCoro::Task<BroadcastStream<ChatMessage>> {
        co_return BroadcastStream<ChatMessage>();
    };
    return services;
}

// The console on its Cruises tab; nothing in it reaches the backend.
QWidget *showCruisesTab(QWidget *root)
{
    // AppState is shared by the whole process, so these values stay set after the entry. They are
    // written before the screen is built, and the id is the one the sample grants name as their
    // supporter.
    AppState::instance().user.id = kGallerySupporter;
    AppState::instance().user.name = QStringLiteral("Sue Support");
    AppState::instance().user.email = QStringLiteral("sue@velmar.example");
    resetGlobalCruiseStateForTests();
    // Registered before the screen exists, so the factory is in place whenever the console asks
    // for the tab. It outlives this call and therefore captures no locals.
    supportConsoleJoins().cruisesTab = [](SupportScreen *screen) -> QWidget * {
        SupportCruisesServices services;
        services.loadGrants = [](QPointer<QWidget>, bool) -> QCoro::Task<QList<SupportAccessGrant>> {
            const QList<SupportAccessGrant> grants = supportGrantSamples();
            co_return grants;
        };
        services.requestAccess = [](QPointer<QWidget>, QString, QString) -> QCoro::Task<QString> {
            co_return QString();
        };
        services.deleteCruise = [](QPointer<QWidget>, QString) -> QCoro::Task<> {
            co_return;
        };
        services.loadCruise = [](QPointer<QWidget>, QString) -> QCoro::Task<std::optional<CruisesData>> {
            co_return std::nullopt;
        };
        services.openHub = [](QWidget *, CruisesData) -> QCoro::Task<> {
            co_return;
        };
        return new SupportCruisesTab(screen, services);
    };
    auto *screen = new SupportScreen(galleryConsoleServices());
    showPage(root, screen);
    screen->setCurrentTab(SupportScreen::cruisesTab);
    // Runs the event loop for 40 ms, which gives the loading coroutines and the layout time to
    // finish before the picture.
    QTest::qWait(40);
    return root;
}

VELMAR_GALLERY_ENTRY("support-cruises-tab", [](QWidget *root) -> QWidget * {
    return showCruisesTab(root);
});

// Scrolled to the end: the row without any grant, whose cruise has no name and no end date.
VELMAR_GALLERY_ENTRY("support-cruises-tab-end", [](QWidget *root) -> QWidget * {
    showCruisesTab(root);
    // Scrolling comes after the wait in showCruisesTab, because a list that has no rows yet has
    // nothing to scroll. Without a tab the page is returned unscrolled.
    if (auto *tab = root->findChild<SupportCruisesTab *>()) {
        tab->list()->scrollToBottom();
    }
    return root;
});

VELMAR_GALLERY_ENTRY("support-request-access", [](QWidget *root) -> QWidget * {
    showCruisesTab(root);
    // Started detached because the coroutine waits for the dialog's answer, which nobody gives
    // here; awaiting it would hold up the picture. The root is passed as a parameter, not
    // captured: parameters are copied into the coroutine frame, while the temporary lambda is
    // destroyed right after this statement.
    startDetached([](QPointer<QWidget> context) -> QCoro::Task<> {
        auto ask = showRequestAccessDialog(context, supportCruiseSamples().at(1));
        (void)co_await std::move(ask);
    }(root));
    QTest::qWait(30);
    const QList<AppDialog *> open = openDialogs();
    // Falls back to the page when no dialog has opened within the wait.
    return open.isEmpty() ? root : open.last();
});

} // namespace
} // namespace velmar::gallery
