/*
 * Runs the cruise hub screen, the link check for places and the hub's backend calls through
 * GoogleTest fixtures. A test builds a cruise, pushes the hub onto the navigator of a shown root
 * window, taps tiles, then waits on the event loop until the asynchronous result can be seen. What
 * a tile would open is replaced through shared join functions and through the system opener, so
 * results are recorded in lists and counters. Much of the state is global (AppState, the joins,
 * the cruise list, the local caches), so it must be set before the hub that reads it is
 * constructed.
 */
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/menu_dropdown.h"
#include "backend/local_database.h"
#include "backend/logbook_cache.h"
#include "backend/scripted_backend.h"
#include "cruises/cruise_hub_joins.h"
#include "cruises/cruise_screen_joins.h"
#include "cruises/cruises_hub_page.h"
#include "cruises/global_cruise_list.h"
#include "logbook/logbook_data.h"
#include "messaging/chat_conversations.h"
#include "platform/files/file_prompts.h"
#include "platform/files/local_files.h"
#include "platform/log/logger.h"
#include "routes/routes_synchronization_screen.h"
#include "support/app_fixture.h"
#include "support/pdf_reader.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QTest>

namespace velmar
{
namespace
{

// Has the signature of the screen-opening joins and finishes at once. It never calls the change
// callback, so a tile wired to it reports no change to the hub.
QCoro::Task<> noScreen(QWidget *, CruisesData, std::function<void()>)
{
    co_return;
}

// The hub's screens open nothing in these tests.
void quietHubScreens()
{
    // The joins are reached through a reference to shared state, so what is set here also holds
    // for hubs built later.
    CruiseHubJoins &joins = cruiseHubJoins();
    // The loop runs over pointers to the members, so each assignment lands in the shared struct
    // itself and not in a copy. The joins get a function that does nothing rather than nullptr,
    // because a tile whose join is null is left out and the expected tile lists would no longer
    // match. The certificate builder is not an opener and is set separately by the fixtures.
    for (CruiseHubJoins::OpenScreen *open : {&joins.openPictures,
                                             &joins.openCruiseMap,
                                             &joins.openShipsCash,
                                             &joins.openShoppingLists,
                                             &joins.openRecipes,
                                             &joins.openChatOverview,
                                             &joins.openSeamarkCatalog,
                                             &joins.openPackingList,
                                             &joins.openTripDiary,
                                             &joins.openPlanning,
                                             &joins.openNavigation,
                                             &joins.openLogbook,
                                             &joins.openSkipperShipsCash,
                                             &joins.openProvisioning,
                                             &joins.openSkipperPackingList}) {
        *open = noScreen;
    }
}

// Fixture for hub tests that need no scripted server. It signs in "user-ana", silences the screens
// and shows a root window; open() then puts a hub on top of it for a given cruise.
class CruiseHub : public test::AppFixture
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the lines below write into the application state it
        // prepares.
        test::AppFixture::SetUp();
        initAssets();
        // Without transitions a pushed or closed page reaches its final state sooner, which keeps
        // the visibility checks short. The switch is static, so TearDown has to turn it on again
        // for other tests.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.user = UserData::filled();
        // cruiseEnded() copies this user into the crew, so the id must be set before a cruise is
        // built. The signed-in user then counts as a member of that crew.
        state.user.id = QStringLiteral("user-ana");
        quietHubScreens();
        CruiseHubJoins &joins = cruiseHubJoins();
        // Returns an empty document by default. The test that needs real certificate bytes puts
        // the default builder back itself.
        joins.buildMileageCertificate = [](CruisesData, UserData, UserData) -> QCoro::Task<QByteArray> {
            co_return QByteArray();
        };
        root = test::showRoot(QSize(900, 1400));
    }

    void TearDown() override
    {
        // The window goes before the base fixture is torn down, so no widget outlives the state it
        // was built on.
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Pushes a new hub on top of those opened before and makes it the current one. Tests call it
    // again after changing global state, so that the tiles are built from the new state instead of
    // depending on a refresh of the old screen.
    CruisesHubScreen *open(const CruisesData &cruise)
    {
        hub = new CruisesHubScreen(cruise, [] {});
        // The hub is wrapped in a loader host because its tiles show a loading overlay, which the
        // tests later look up from the hub with SafeLoaderOverlay::forContext().
        root->navigator()->push(new LoaderOverlayHost(hub));
        // Lets the event loop turn once, so that work queued while the page was pushed can run
        // before the test looks at it.
        QTest::qWait(1);
        return hub;
    }

    // A cruise of the signed-in user that ended `hoursAgo` hours ago (negative: still running).
    static CruisesData cruiseEnded(double hoursAgo, bool skipper)
    {
        // The sign is turned round: 23 gives now minus 82,800 seconds, an end in the past, while
        // -24 gives now plus 86,400 seconds, a cruise that still has a day to run.
        const QDateTime end = QDateTime::currentDateTime().addSecs(qint64(-hoursAgo * 3600));
        CruisesData cruise = CruisesData::newDefault(end.addDays(-7));
        cruise.cruisesEndDateTime = end;
        cruise.name = QStringLiteral("Vis");
        cruise.polylineRoutes = QList<RoutePolyline>();
        // One flag drives the cruise's own rights, the crew role and the rights of the crew entry,
        // so the three cannot contradict each other in a test.
        cruise.hasSkipperRights = skipper;
        cruise.crew = {CrewData::create(AppState::instance().user,
                                        QStringLiteral("Ana"),
                                        skipper ? CruisesBoardRole::cruisesCreator : CruisesBoardRole::guest,
                                        skipper)};
        return cruise;
    }

    // Gives the crew list its document font and records the files handed to the system instead of opening
    // them.
    static void openCrewListsInto(QStringList *opened)
    {
        AppState &state = AppState::instance();
        QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
        // A failed ASSERT only returns from this helper, not from the test. Callers therefore wrap
        // the call in ASSERT_NO_FATAL_FAILURE, which stops the test as well.
        ASSERT_TRUE(font.open(QIODevice::ReadOnly));
        state.pdfFontBytes = font.readAll();
        state.brand = AppBrand::velmar;
        state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        // The pointer is captured by value, so the caller's list must live as long as the opener
        // can be called. The opener reports success, which keeps the hub from taking its failure
        // path.
        setSystemOpener([opened](const QString &path) {
            *opened << path;
            return SystemOpenResult{true, QStringLiteral("done"), QString()};
        });
    }

    // Gives the titles in the order the hub holds its tiles. Comparing the whole list therefore
    // also catches a wrong order or a tile too many.
    QStringList titles() const
    {
        QStringList shown;
        for (HubTile *tile : hub->tiles())
            shown << tile->titleLabel()->fullText();
        return shown;
    }

    std::unique_ptr<MainApp> root;
    // A QPointer becomes null by itself when the screen is deleted, so a test can ask whether the
    // hub has gone without touching freed memory.
    QPointer<CruisesHubScreen> hub;
};

// Builds the expected list from a part shown to everyone on board and a part for skippers, then
// compares it with the tiles in order.
TEST_F(CruiseHub, TilesFollowRightsTimeAndConnection)
{
    const QStringList onBoard{QStringLiteral("Pictures"),
                              QStringLiteral("Cruise map"),
                              QStringLiteral("Ships cash"),
                              QStringLiteral("Shoppinglist"),
                              QStringLiteral("Recipe"),
                              QStringLiteral("Chat"),
                              QStringLiteral("Seamarks & Signals"),
                              QStringLiteral("Packing list"),
                              QStringLiteral("Trip diary"),
                              QStringLiteral("Mileage certificate")};
    const QStringList alwaysSkipper{QStringLiteral("Logbook"),
                                    QStringLiteral("Manage ship's cash"),
                                    QStringLiteral("Provisioning"),
                                    QStringLiteral("Cruise data"),
                                    QStringLiteral("Manage packing list"),
                                    QStringLiteral("Crewlist")};

    // Each row names only the skipper tiles that depend on time or connection. At 23 hours after
    // the end both Planning and Navigation are still there, at 24 hours both are gone; offline
    // during the cruise, Navigation stays and Planning does not.
    const struct {
        const char *label;
        double hoursAgo;
        bool skipper;
        bool offline;
        QStringList extraSkipperTiles;
    } cases[] = {
        {"crew member without rights", -24, false, false, {}},
        {"23 hours after the end", 23, true, false, {QStringLiteral("Planning"), QStringLiteral("Navigation")}},
        {"24 hours after the end", 24, true, false, {}},
        {"offline while running", -24, true, true, {QStringLiteral("Navigation")}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Set before open(), since the tiles are chosen from this flag when the hub is built.
        AppState::instance().offlineMode = c.offline;
        open(cruiseEnded(c.hoursAgo, c.skipper));
        QStringList expected = onBoard;
        // The order matters: the changing tiles stand between the common ones and the fixed
        // skipper ones. For the row without rights the list stays at the ten common tiles.
        if (c.skipper)
            expected << c.extraSkipperTiles << alwaysSkipper;
        EXPECT_EQ(titles(), expected);
    }
    // The flag is global, and the checks below expect a hub that is online.
    AppState::instance().offlineMode = false;

    // Not in the crew (a supporter): no packing list. A tile without its screen never shows.
    CruisesData cruise = cruiseEnded(-24, false);
    // Only the id in the crew entry changes, so the signed-in "user-ana" no longer matches a
    // member and counts as an outsider.
    cruise.crew.first().userId = QStringLiteral("user-bo");
    cruiseHubJoins().openRecipes = nullptr;
    open(cruise);
    EXPECT_FALSE(titles().contains(QStringLiteral("Packing list")));
    EXPECT_FALSE(titles().contains(QStringLiteral("Recipe")));
}

// Each case changes one thing in an otherwise equal cruise and then looks up labels of the header
// card by object name. A value that is unset must leave its label out altogether, not show it
// empty.
TEST_F(CruiseHub, TheHeaderShowsWhatTheCruiseHas)
{
    // An entry in `shown` is either a bare object name, which must exist, or name=text, where the
    // text must match too. Entries in `absent` are names that must not be found.
    const struct {
        const char *label;
        std::function<void(CruisesData &)> change;
        QStringList shown;
        QStringList absent;
    } cases[] = {
        {"unset start",
         [](CruisesData &c) {
             // Midnight on 1 January 1900 stands for "no start set". The next case uses noon of
             // the same day and does expect dates, so the time counts in the comparison as well as
             // the day.
             c.cruisesStartDateTime = QDateTime(QDate(1900, 1, 1), QTime(0, 0));
         },
         {},
         {QStringLiteral("cruiseHubDates")}},
        {"start at noon of the unset day",
         [](CruisesData &c) {
             c.cruisesStartDateTime = QDateTime(QDate(1900, 1, 1), QTime(12, 0));
         },
         {QStringLiteral("cruiseHubDates")},
         {}},
        {"figures",
         [](CruisesData &c) {
             // The three figures cover rounding, zero and conversion: 12.34 is shown as 12.3, a
             // speed of 0 gets no label, and 1.5 engine hours become 01:30.
             c.totalDistance = 12.34;
             c.avgSpeed = 0;
             c.totalEngineHours = 1.5;
         },
         {QStringLiteral("cruiseHubDistance=12.3 sm"), QStringLiteral("cruiseHubEngineHours=01:30 h")},
         {QStringLiteral("cruiseHubSpeed")}},
        {"no crew",
         [](CruisesData &c) {
             c.crew.clear();
         },
         {QStringLiteral("cruiseHubCrewCount=0")},
         {}},
        {"blank description",
         [](CruisesData &c) {
             // Only spaces count as no description, while the padded text in the next case still
             // counts as one.
             c.description = QStringLiteral("   ");
         },
         {},
         {QStringLiteral("cruiseHubDescription")}},
        {"description",
         [](CruisesData &c) {
             c.description = QStringLiteral("  Island hopping ");
         },
         {QStringLiteral("cruiseHubDescription")},
         {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        CruisesData cruise = cruiseEnded(-24, true);
        c.change(cruise);
        CruisesHubScreen *screen = open(cruise);
        for (const QString &item : c.shown) {
            // "cruiseHubDistance=12.3 sm" splits into the object name and the expected text. A
            // bare name gives a single part, so the text check below is skipped for it.
            const QStringList parts = item.split(QLatin1Char('='));
            auto *label = screen->headerCard()->findChild<QLabel *>(parts.first());
            // Must be the fatal form, because the label is dereferenced right after.
            ASSERT_NE(label, nullptr) << item.toStdString();
            if (parts.size() > 1) {
                EXPECT_EQ(label->text(), parts.at(1));
            }
        }
        for (const QString &name : c.absent)
            EXPECT_EQ(screen->headerCard()->findChild<QLabel *>(name), nullptr) << name.toStdString();
    }

    // Only the active cruise carries the badge and the darker border.
    CruisesData cruise = cruiseEnded(-24, true);
    for (const bool active : {false, true}) {
        // activeCruise() returns a reference to shared state, so it is set before the hub is
        // opened. The first round clears it and the second makes this same cruise the active one.
        activeCruise() = active ? std::optional<CruisesData>(cruise) : std::nullopt;
        CruisesHubScreen *screen = open(cruise);
        EXPECT_EQ(screen->headerCard()->findChild<QLabel *>(QStringLiteral("activeBadge")) != nullptr, active);
        EXPECT_EQ(screen->headerCard()->property("active").toBool(), active);
    }
}

// Walks through the parts of the hub that depend on stored state. Each step changes that state,
// opens a new hub and checks both sides: something of this cruise shows the mark or tile, the same
// thing for another cruise does not.
TEST_F(CruiseHub, UnreadChatWaitingEntriesAndADeletedCruise)
{
    CruisesData cruise = cruiseEnded(-24, true);
    // The cruise has to be in the global list, because the last step of this test deletes it from
    // there and expects the hub to notice.
    globalCruiseList() = {cruise};

    // A cruise's group chat is known by "group-" followed by the cruise id, and the hub has to
    // build the same key to find it.
    markConversationUnread(QStringLiteral("group-") + cruise.id);
    CruisesHubScreen *screen = open(cruise);
    EXPECT_NE(screen->tile(QStringLiteral("Chat"))->findChild<QLabel *>(QStringLiteral("unreadChatDot")), nullptr);
    markConversationRead(QStringLiteral("group-") + cruise.id);
    // Something is still unread at this point, so the missing dot shows that the hub looks at its
    // own conversation and not at whether anything at all is unread.
    markConversationUnread(QStringLiteral("group-other-cruise"));
    screen = open(cruise);
    EXPECT_EQ(screen->tile(QStringLiteral("Chat"))->findChild<QLabel *>(QStringLiteral("unreadChatDot")), nullptr);

    // "Logbook sync" shows while an entry of this cruise waits in the local cache, not one of another cruise.
    const LogbookData other = LogbookData::newEntry(QStringLiteral("other"), QDateTime::currentDateTime(), 0, 0);
    LogbookCache::upsert(QStringLiteral("other"), other.toJsonText(), other.id);
    screen = open(cruise);
    EXPECT_EQ(screen->tile(QStringLiteral("Logbook sync")), nullptr);
    const LogbookData mine = LogbookData::newEntry(cruise.id, QDateTime::currentDateTime(), 0, 0);
    LogbookCache::upsert(cruise.id, mine.toJsonText(), mine.id);
    screen = open(cruise);
    EXPECT_NE(screen->tile(QStringLiteral("Logbook sync")), nullptr);
    // Both waiting entries are taken out again, so the hubs opened further down have no logbook
    // entries left to sync.
    LogbookCache::deleteForLogbook(mine.id);
    LogbookCache::deleteForLogbook(other.id);

    // "Routes sync" shows while recorded points of this cruise wait on the device, not those of another
    // cruise; once its screen is closed the hub reports a change.
    const auto seedPoint = [](const QString &cruiseId) {
        // Rows go straight into the table the recorder's points are kept in, which spares the test
        // a real recording. The cruise id is the only value that differs between calls.
        LocalDatabase::instance().database().insert(
            QStringLiteral("recording_points"),
            {{QStringLiteral("cruisesId"), cruiseId},
             {QStringLiteral("session_id"), QStringLiteral("s1")},
             {QStringLiteral("lat"), 54.0},
             {QStringLiteral("lng"), 10.0},
             {QStringLiteral("created_at"), QStringLiteral("2025-06-01T09:15:00")}});
    };
    seedPoint(QStringLiteral("other"));
    screen = open(cruise);
    EXPECT_EQ(screen->tile(QStringLiteral("Routes sync")), nullptr);
    seedPoint(cruise.id);
    int changes = 0;
    // Built by hand instead of through open(), which passes a callback that does nothing; here the
    // number of reported changes has to be counted.
    hub = new CruisesHubScreen(cruise, [&changes] {
        ++changes;
    });
    root->navigator()->push(new LoaderOverlayHost(hub));
    QTest::qWait(1);
    HubTile *routesSync = hub->tile(QStringLiteral("Routes sync"));
    ASSERT_NE(routesSync, nullptr);
    routesSync->tap();
    RoutesSynchronizationScreen *sync = nullptr;
    // The tap starts asynchronous work, so the new page is polled for. It has to be visible as
    // well as found, since its back button is clicked below.
    ASSERT_TRUE(QTest::qWaitFor([this, &sync] {
        sync = root->navigator()->currentWidget()->findChild<RoutesSynchronizationScreen *>();
        return sync != nullptr && sync->isVisible();
    }));
    EXPECT_EQ(sync->cruise().id, cruise.id);
    // Opening the sync screen is not a change in itself; the hub reports one only after the screen
    // has been left, and the wait below expects exactly one.
    EXPECT_EQ(changes, 0);
    sync->appBar()->backButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&changes] {
        return changes == 1;
    }));
    LocalDatabase::instance().deleteRows(QStringLiteral("recording_points"), QString(), {});

    // The editor deletes the cruise: the hub closes when the editor returns.
    cruiseScreenJoins().openCruiseEditor = [](QWidget *, CruisesData edited, std::function<void()>) -> QCoro::Task<> {
        removeCruiseFromGlobalList(edited.id);
        co_return;
    };
    screen = open(cruise);
    screen->tile(QStringLiteral("Cruise data"))->tap();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        // The null check comes first, because the hub may already be deleted and isVisible() must
        // not be called on it then. A hub that is merely hidden also counts as closed.
        return hub.isNull() || !hub->isVisible();
    }));
}

// Taps the same tile twice on one screen, first with the document font and then without it, so
// both outcomes come from the same hub.
TEST_F(CruiseHub, TheCrewlistTileOpensTheCrewListOrSaysItFailed)
{
    AppState &state = AppState::instance();
    QStringList opened;
    ASSERT_NO_FATAL_FAILURE(openCrewListsInto(&opened));

    CruisesData cruise = cruiseEnded(-24, true);
    // The screen texts are English, so a German file name and German content can only come from
    // this field.
    cruise.crewListLanguage = AppLanguages::de;
    CruisesHubScreen *screen = open(cruise);
    screen->tile(QStringLiteral("Crewlist"))->tap();
    ASSERT_TRUE(QTest::qWaitFor([&opened] {
        return !opened.isEmpty();
    }));
    EXPECT_EQ(QFileInfo(opened.first()).fileName(), QStringLiteral("Crewliste.pdf"));
    QFile pdf(opened.first());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // In the cruise's crew-list language, whatever the screen's language.
    EXPECT_TRUE(test::pdfLayoutText(pdf.readAll()).contains(QStringLiteral("Mannschaftsliste")));

    // Without the document font nothing can be laid out: logged and told.
    state.pdfFontBytes.reset();
    // Cleared just before the tap, so a matching entry found below must come from this second
    // attempt.
    AppState::instance().logger().clearHistory();
    screen->tile(QStringLiteral("Crewlist"))->tap();
    AppDialog *dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Save failed"));
    // The dialog is closed before the log is read, so it does not stay open over the page.
    test::pressClose(dialog);
    bool logged = false;
    for (const LogEntry &entry : AppState::instance().logger().history())
        logged = logged || entry.message.startsWith(QStringLiteral("CruisesHubScreen - crew list: "));
    EXPECT_TRUE(logged);
}

// The language drop-down stands on the "Crewlist" tile: a click on it opens its menu and leaves the tile
// alone, while a click on the tile beside it still opens the crew list.
TEST_F(CruiseHub, AClickOnTheCrewListLanguageReachesTheDropDownNotTheTile)
{
    QStringList opened;
    ASSERT_NO_FATAL_FAILURE(openCrewListsInto(&opened));
    CruisesHubScreen *screen = open(cruiseEnded(-24, true));
    HubTile *tile = screen->tile(QStringLiteral("Crewlist"));
    ASSERT_NE(tile, nullptr);
    auto *language = tile->findChild<MenuDropdown *>(QStringLiteral("crewListLanguage"));
    ASSERT_NE(language, nullptr);

    // The event goes directly to the drop-down widget. If the drop-down let it through, its
    // parent, the tile, would receive it and start the crew list.
    QTest::mouseClick(language, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [language] {
            return language->openMenu() != nullptr && language->openMenu()->isVisible();
        },
        test::scaledMs()));
    // Nothing signals that a tile was not started, so the test gives a wrongly started one 100 ms
    // to show itself before it checks.
    QTest::qWait(100);
    EXPECT_FALSE(tile->isRunning());
    EXPECT_TRUE(opened.isEmpty());
    language->openMenu()->close();
    // The open menu is closed and awaited first, because a popup that is still open would catch
    // the next click instead of the tile.
    ASSERT_TRUE(QTest::qWaitFor(
        [language] {
            return language->openMenu() == nullptr;
        },
        test::scaledMs()));

    // Half the height is used for both coordinates, so the click lands near the left edge of the
    // tile: at a height of 80 it would be at (40, 40), away from the drop-down.
    QTest::mouseClick(tile, Qt::LeftButton, Qt::NoModifier, QPoint(tile->height() / 2, tile->height() / 2));
    ASSERT_TRUE(QTest::qWaitFor(
        [&opened] {
            return !opened.isEmpty();
        },
        test::scaledMs()));
    EXPECT_EQ(QFileInfo(opened.first()).fileName(), QStringLiteral("Crewliste.pdf"));
}

// Uses the real certificate builder, unlike the other tests of this fixture, and checks the
// success and the failure path on one screen. The loading overlay must be gone after both.
TEST_F(CruiseHub, TheMileageCertificateTileOpensTheCertificateOrSaysItFailed)
{
    AppState &state = AppState::instance();
    QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
    ASSERT_TRUE(font.open(QIODevice::ReadOnly));
    state.pdfFontBytes = font.readAll();
    state.brand = AppBrand::velmar;
    state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
    // Set before the hub opens, as this name is searched for in the text of the finished document.
    // Its non-ASCII letter also shows that the font and encoding carry such letters through.
    state.user.name = QStringLiteral("Ana Kovač");
    // SetUp installed a builder that returns no bytes, so the default one is taken from a fresh
    // set of joins. The other joins stay silent.
    cruiseHubJoins().buildMileageCertificate = CruiseHubJoins::defaults().buildMileageCertificate;
    QStringList opened;
    setSystemOpener([&opened](const QString &path) {
        opened << path;
        return SystemOpenResult{true, QStringLiteral("done"), QString()};
    });

    CruisesHubScreen *screen = open(cruiseEnded(24, false));
    screen->tile(QStringLiteral("Mileage certificate"))->tap();
    ASSERT_TRUE(QTest::qWaitFor([&opened] {
        return !opened.isEmpty();
    }));
    EXPECT_EQ(QFileInfo(opened.first()).fileName(), QStringLiteral("Meilenbestaetigung.pdf"));
    QFile pdf(opened.first());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(test::pdfLayoutText(pdf.readAll()).contains(QStringLiteral("Ana Kovač")));
    EXPECT_FALSE(SafeLoaderOverlay::forContext(screen).overlayState()->visible);

    // Without the document font there is no certificate: logged, told, and the overlay gone.
    state.pdfFontBytes.reset();
    AppState::instance().logger().clearHistory();
    screen->tile(QStringLiteral("Mileage certificate"))->tap();
    AppDialog *dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Save failed"));
    EXPECT_FALSE(SafeLoaderOverlay::forContext(screen).overlayState()->visible);
    test::pressClose(dialog);
    bool logged = false;
    for (const LogEntry &entry : AppState::instance().logger().history())
        logged = logged || entry.message.startsWith(QStringLiteral("CruisesHubScreen - mileage certificate: "));
    EXPECT_TRUE(logged);
    // Still the one file from the first tap: the failed attempt must not hand anything to the
    // system.
    EXPECT_EQ(opened.size(), 1);
}

// Opener and save prompt share one counter, so it stays 0 only if the tap leads to neither of
// them.
TEST_F(CruiseHub, AShipWithoutItsPdfOpensNothing)
{
    int asked = 0;
    setSystemOpener([&asked](const QString &) {
        ++asked;
        return SystemOpenResult{true, QStringLiteral("done"), QString()};
    });
    setSaveAsPrompter([&asked](QWidget *, QString) -> QCoro::Task<std::optional<QString>> {
        ++asked;
        co_return std::nullopt;
    });
    // The empty path means the ship has no document; the other names one that cannot be fetched.
    // Both must end quietly, but only the second shows the document icon.
    for (const char *path : {"", "public/unreachable.pdf"}) {
        SCOPED_TRACE(path);
        CruisesData cruise = cruiseEnded(-24, false);
        ShipData ship = ShipData::newDefault();
        ship.name = QStringLiteral("Aurora");
        ship.pathPDF = QString::fromLatin1(path);
        cruise.ship = ship;
        CruisesHubScreen *screen = open(cruise);
        HubTile *tile = screen->tile(QStringLiteral("Ship"));
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->subtitleLabel()->fullText(), QStringLiteral("Aurora"));
        // `*path != 0` is true when the string has at least one character, so the icon is expected
        // for the second path only.
        EXPECT_EQ(tile->findChild<QLabel *>(QStringLiteral("shipPdfIcon")) != nullptr, *path != 0);
        tile->tap();
        // The end of the tile's work is the only signal here, since nothing is meant to open. The
        // limit is generous because the second path has to fail first.
        ASSERT_TRUE(QTest::qWaitFor(
            [tile] {
                return !tile->isRunning();
            },
            15000));
        EXPECT_EQ(asked, 0);
    }
}

// The hub tells the backend when a crew member opens the cruise: once per cruise, user and device, a failure
// as a warning and told again at the next opening; never for the creator, nor offline.
class CruiseHubOpening : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        root = test::showRoot(QSize(900, 1200));
    }

    void TearDown() override
    {
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // The cruises the backend was told about, in order.
    QStringList told() const
    {
        QStringList cruises;
        for (const Request &request : requests()) {
            if (request.path() == "/rest/v1/rpc/crew_member_opened_cruise")
                cruises << request.json().value(u"p_cruises_id").toString();
        }
        return cruises;
    }

    // A running cruise of Ana (the creator) with Bo and Cy in the crew.
    static CruisesData cruiseOfAna(const QString &id)
    {
        CruisesData cruise = CruisesData::newDefault(QDateTime::currentDateTime().addDays(-1));
        cruise.id = id;
        cruise.polylineRoutes = QList<RoutePolyline>();
        UserData ana = UserData::filled();
        ana.id = QStringLiteral("ana");
        // Only Ana has the creator role and the rights; the two others are guests. The user id
        // passed to openAs() therefore decides whether the creator or a plain member opens the
        // cruise.
        cruise.crew = {CrewData::create(ana, QStringLiteral("Ana"), CruisesBoardRole::cruisesCreator, true)};
        for (const char *member : {"bo", "cy"}) {
            UserData user = UserData::filled();
            user.id = QString::fromLatin1(member);
            cruise.crew.append(CrewData::create(user, user.id, CruisesBoardRole::guest, false));
        }
        return cruise;
    }

    void openAs(const QString &userId, const QString &cruiseId, bool offline = false)
    {
        // User and connection are set before the hub is constructed, and on each call, so nothing
        // carries over from the opening before.
        AppState::instance().user.id = userId;
        AppState::instance().offlineMode = offline;
        // Replaces the whole stack, so only the hub opened last is left on the navigator.
        root->navigator()->replaceAll(new LoaderOverlayHost(new CruisesHubScreen(cruiseOfAna(cruiseId), [] {})));
        QTest::qWait(1);
    }

    std::unique_ptr<MainApp> root;
};

// Starts with a call that fails, then runs a table of openings against a server that accepts them.
// The order of the rows matters, because each one relies on what the device noted in the rows
// before it.
TEST_F(CruiseHubOpening, TheBackendHearsOncePerCruiseUserAndDevice)
{
    const auto waitForTold = [this](qsizetype count) {
        return QTest::qWaitFor(
            [this, count] {
                // At least `count`, so a surplus call does not end in a timeout here; the full
                // comparison at the end of the test finds it.
                return told().size() >= count;
            },
            int(test::scaled(std::chrono::seconds(10)).count()));
    };
    // A server error must be logged as a warning, must not appear among the error lines, and must
    // not mark the cruise as told.
    answer("POST /rest/v1/rpc/crew_member_opened_cruise", 500, R"({"code":"XX000","message":"down"})");
    openAs(QStringLiteral("bo"), QStringLiteral("vis"));
    ASSERT_TRUE(waitForTold(1));
    bool warned = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&warned] {
            for (const LogEntry &entry : AppState::instance().logger().history()) {
                warned = warned
                         || (entry.level == LogLevel::Warning
                             && entry.message.startsWith(
                                 QStringLiteral("DatabaseBackendSupabase - crewMemberOpenedCruise: ")));
            }
            return warned;
        },
        test::scaledMs()));
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join(u'\n').toStdString();

    // From here on the same endpoint accepts the call, so the first row below can succeed where
    // the opening above failed.
    answer("POST /rest/v1/rpc/crew_member_opened_cruise", 204, "");

    struct Opening {
        const char *what;
        const char *user;
        const char *cruise;
        bool offline;
        bool tells;
    };

    // The count starts at 1 from the failed call and grows only in rows that tell: 2 for vis
    // again, 3 for brac, 4 for Cy opening vis and 5 for hvar. Bo was offline at the first opening
    // of hvar, so it was not noted and is still told later.
    const Opening openings[] = {
        {"again after the failure", "bo", "vis", false, true},
        {"once more, already told", "bo", "vis", false, false},
        {"the creator", "ana", "hvar", false, false},
        {"offline", "bo", "hvar", true, false},
        {"another cruise", "bo", "brac", false, true},
        {"another member on the same device", "cy", "vis", false, true},
        {"online again", "bo", "hvar", false, true},
    };
    // An opening that tells nothing is followed by one that does: anything it sent would stand in the list.
    qsizetype expected = told().size();
    for (const Opening &opening : openings) {
        SCOPED_TRACE(opening.what);
        openAs(QString::fromLatin1(opening.user), QString::fromLatin1(opening.cruise), opening.offline);
        if (opening.tells) {
            ++expected;
            ASSERT_TRUE(waitForTold(expected));
            // Until the answer is in, the device does not know yet that it told the backend.
            const QString noted = QString::fromLatin1(opening.user) + u'/' + QString::fromLatin1(opening.cruise);
            // The device keeps a list of "user/cruise" entries, such as "bo/vis", in its
            // preferences. The key may not exist before the first success, hence the empty list as
            // fallback.
            ASSERT_TRUE(QTest::qWaitFor(
                [&noted] {
                    return AppState::instance()
                        .preferences()
                        .getStringList(QStringLiteral("cruiseHub.openedCruises"))
                        .value_or(QStringList())
                        .contains(noted);
                },
                test::scaledMs()));
        }
    }
    EXPECT_EQ(told(),
              (QStringList{QStringLiteral("vis"),
                           QStringLiteral("vis"),
                           QStringLiteral("brac"),
                           QStringLiteral("vis"),
                           QStringLiteral("hvar")}));
}

// A link without a scheme gets https in front, http and https links stay as they are, and other
// schemes give no address.
TEST(PlaceLinks, OnlyWebAddressesOpen)
{
    const struct {
        const char *link;
        const char *expected; // empty: nothing opens
    } cases[] = {
        {"maps.example.org/?cid=1", "https://maps.example.org/?cid=1"},
        {"https://maps.example.org/x", "https://maps.example.org/x"},
        {"http://maps.example.org/x", "http://maps.example.org/x"},
        {"javascript:alert(1)", ""},
        {"file:///etc/passwd", ""},
        {"mailto:crew@example.org", ""},
        {"maps.example.org:8080/x", "https://maps.example.org:8080/x"},
        {"httpfoo", ""},
        {"", ""},
    };

    for (const auto &c : cases) {
        const std::optional<QUrl> address = placeLinkAddress(QString::fromLatin1(c.link));
        // No address is turned into an empty string, which compares equal to the empty expectation
        // in the table.
        EXPECT_EQ(address ? address->toString() : QString(), QString::fromLatin1(c.expected)) << c.link;
    }
}

// The mileage certificate's signer is read from the backend: the scripted server answers the read of the
// creator's record.
class MileageCertificateSigner : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.user = UserData::filled();
        state.user.id = QStringLiteral("user-ana");
        quietHubScreens();
        // Records the creator the hub passes on and returns some bytes, as an actual certificate
        // would. The hub then goes on to save and open the file.
        cruiseHubJoins().buildMileageCertificate =
            [this](CruisesData, UserData, UserData creator) -> QCoro::Task<QByteArray> {
            signers << creator;
            co_return QByteArray("%PDF-1.4 certificate");
        };
        setSystemOpener([this](const QString &path) {
            opened << QFileInfo(path).fileName();
            return SystemOpenResult{true, QStringLiteral("done"), QString()};
        });
        root = test::showRoot(QSize(900, 1400));
    }

    void TearDown() override
    {
        // Closes dialogs one after another until none is shown, so a test that stopped early does
        // not leave one over the window being closed.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // A cruise that ended yesterday, with Ana on board and, when `withCreator`, Marta as its creator.
    static CruisesData cruiseOf(bool withCreator)
    {
        const QDateTime end = QDateTime::currentDateTime().addDays(-1);
        CruisesData cruise = CruisesData::newDefault(end.addDays(-7));
        cruise.cruisesEndDateTime = end;
        cruise.name = QStringLiteral("Vis");
        cruise.polylineRoutes = QList<RoutePolyline>();
        // Ana is a plain guest, so she can never be taken for the signer. Without Marta the crew
        // has nobody to sign.
        cruise.crew = {
            CrewData::create(AppState::instance().user, QStringLiteral("Ana"), CruisesBoardRole::guest, false)};
        if (withCreator) {
            UserData marta = UserData::filled();
            marta.id = QStringLiteral("u-marta");
            cruise.crew.append(CrewData::create(marta, QStringLiteral("Marta"), CruisesBoardRole::skipper, true));
        }
        return cruise;
    }

    std::unique_ptr<MainApp> root;
    QList<UserData> signers;
    QStringList opened;
};

// Tells apart two cases that are easy to mix up: a creator without a record gives an unsigned
// certificate, while a failed read must give an error and no certificate at all.
TEST_F(MileageCertificateSigner, AFailedReadOfTheCreatorsRecordIsReportedNotTakenForNoCreator)
{
    const QJsonObject marta{{QStringLiteral("id"), QStringLiteral("u-marta")},
                            {QStringLiteral("name"), QStringLiteral("Marta Horvat")},
                            {QStringLiteral("signatureUint8ListString"), QStringLiteral("c2lnbmF0dXJl")}};
    const QByteArray martaRow = QJsonDocument(QJsonArray{marta}).toJson(QJsonDocument::Compact);

    const struct {
        const char *name;
        bool withCreator;
        int status;
        QByteArray rows;
        bool made;          // the certificate was made and opened
        QString signerName; // the name on it when made
    } cases[] = {
        {"the creator's record is read", true, 200, martaRow, true, QStringLiteral("Marta Horvat")},
        {"the creator has no record: unsigned", true, 200, "[]", true, QString()},
        {"no creator in the crew: unsigned", false, 200, martaRow, true, QString()},
        {"the read fails", true, 500, R"({"message":"down"})", false, QString()},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer("GET /rest/v1/crewMateUserData", c.status, c.rows);
        signers.clear();
        opened.clear();
        // The recorded requests add up over the cases, so each case compares with the count taken
        // here.
        const qsizetype readsBefore = requestLines().count("GET /rest/v1/crewMateUserData");
        auto *hub = new CruisesHubScreen(cruiseOf(c.withCreator), [] {});
        root->navigator()->push(new LoaderOverlayHost(hub));
        QTest::qWait(1);
        hub->tile(QStringLiteral("Mileage certificate"))->tap();
        if (c.made) {
            ASSERT_TRUE(QTest::qWaitFor(
                [this] {
                    return !opened.isEmpty();
                },
                int(test::scaled(std::chrono::seconds(10)).count())));
            EXPECT_EQ(opened, QStringList{QStringLiteral("Meilenbestaetigung.pdf")});
            ASSERT_EQ(signers.size(), 1);
            EXPECT_EQ(signers.first().name, c.signerName);
            // Name and signature must be filled together or empty together; an unsigned
            // certificate may not carry one of the two.
            EXPECT_EQ(signers.first().signatureUint8ListString.isEmpty(), c.signerName.isEmpty());
            EXPECT_EQ(test::shownDialog(), nullptr);
        } else {
            AppDialog *dialog = test::waitForDialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Save failed"));
            test::pressClose(dialog);
            EXPECT_TRUE(signers.isEmpty());
            EXPECT_TRUE(opened.isEmpty());
        }
        EXPECT_FALSE(SafeLoaderOverlay::forContext(hub).overlayState().value_or(LoaderOverlayState{}).visible);
        // One read whenever there is a creator, even if it fails, and none without one.
        EXPECT_EQ(requestLines().count("GET /rest/v1/crewMateUserData") - readsBefore, c.withCreator ? 1 : 0);
        root->navigator()->pop();
    }
}

// The "Ships cash" tile reads the cash again and opens the cash screen with it; a read that fails leaves the
// cash the hub has.
TEST_F(CruiseHubOpening, TheShipsCashTileOpensTheScreenWithTheCashAsReadAgain)
{
    answer("POST /rest/v1/rpc/crew_member_opened_cruise", 204, "");
    // The joins are shared and the opener set next refers to a local list, so the whole set is
    // copied here and put back at the end.
    const CruiseHubJoins kept = cruiseHubJoins();
    QList<CruisesData> opened;
    cruiseHubJoins().openShipsCash = [&opened](QWidget *, CruisesData cruise, std::function<void()>) {
        opened.append(cruise);
        // Not a coroutine itself: the cruise is recorded as soon as the join is called, and the
        // finished task of noScreen() is passed back.
        return noScreen(nullptr, cruise, {});
    };

    const struct {
        const char *what;
        int status;
        QStringList movements;
    } cases[] = {
        {"read", 200, {"stored"}},
        {"the read failed", 500, {"local"}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AppState::instance().user.id = QStringLiteral("bo");
        CruisesData cruise = cruiseOfAna(QStringLiteral("vis"));
        ShipsCashMovement local;
        local.id = QStringLiteral("local");
        cruise.shipsCash.movements = {local};
        const QString cashId = cruise.shipsCash.id;
        // The answer must carry the id of this very cash, because the movement below points to it.
        // The failing case gets an error body instead.
        const QByteArray header = c.status == 200
                                      ? QStringLiteral(R"([{"id":"%1","shipsCashCurrency":1}])").arg(cashId).toUtf8()
                                      : QByteArray(R"({"code":"XX000","message":"down"})");
        answer("GET /rest/v1/shipsCashData", c.status, header);
        // The movements are answered with 200 in both cases. In the second only the read of the
        // cash itself fails, and that alone must keep "stored" from replacing "local".
        answer("GET /rest/v1/shipsCashMovement",
               200,
               QStringLiteral(R"([{"id":"stored","shipsCashId":"%1","amount":12.5,"fromUserId":"ana",)"
                              R"("movementDate":"2025-06-14T10:00:00Z"}])")
                   .arg(cashId)
                   .toUtf8());
        auto *hub = new CruisesHubScreen(cruise, [] {});
        root->navigator()->replaceAll(new LoaderOverlayHost(hub));
        QTest::qWait(1);
        // Emptied per case, otherwise the wait below would end at once on the entry left by the
        // case before.
        opened.clear();
        HubTile *tile = hub->tile(QStringLiteral("Ships cash"));
        ASSERT_NE(tile, nullptr);
        tile->tap();
        ASSERT_TRUE(QTest::qWaitFor(
            [&opened] {
                return !opened.isEmpty();
            },
            test::scaledMs()));
        QStringList ids;
        for (const ShipsCashMovement &movement : opened.first().shipsCash.movements) {
            ids << movement.id;
        }
        EXPECT_EQ(ids, c.movements);
        EXPECT_EQ(opened.first().shipsCash.id, cashId);
    }
    cruiseHubJoins() = kept;
}

} // namespace
} // namespace velmar
