// The settings screen in the root window: the width of its cards, the version line, its two app-bar
// actions, the ship's-cash card and the way from the home page; and the log viewer it opens.
#include "app/settings/settings_screen.h"

#include "app/app_state.h"
#include "app/app_version.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/settings/log_viewer_screen.h"
#include "app/settings/parameters_settings_card.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "home/home_screen.h"
#include "platform/log/log_viewer.h"
#include "platform/log/logger.h"
#include "ships_cash/currency_exchange_rate.h"
#include "ships_cash/ships_cash_settings_card.h"
#include "support/app_fixture.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar
{
namespace
{

// Gives each test a shown root window with English texts, the light brand colours and a fixed
// version. The application version, the URL opener, the transitions and the UI scale are
// process-wide, so TearDown resets them for the tests that follow.
class Settings : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // With transitions off there is no animation to wait for after a push, which is why
        // pushSettings gets by with a single short turn of the event loop.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        versionBefore = QCoreApplication::applicationVersion();
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.2"));
        root = test::showRoot(QSize(1280, 800));
    }

    void TearDown() override
    {
        // The root goes first, while the application state its pages work on is still set up; the
        // base fixture is torn down last.
        test::closeRoot(root);
        QCoreApplication::setApplicationVersion(versionBefore);
        // One test installs an opener that holds a reference to a local list. An empty function
        // takes it out before another test could call it.
        setExternalUrlOpener({});
        Navigator::setTransitionsEnabled(true);
        resetUiScaleForTests();
        test::AppFixture::TearDown();
    }

    SettingsScreen *pushSettings()
    {
        auto *screen = new SettingsScreen();
        root->navigator()->push(screen);
        QTest::qWait(1);
        return screen;
    }

    void resizeRoot(int width, int height)
    {
        // A resize may reach the window only after the event loop has run, so the width is awaited
        // first and the layout of the cards gets another 10 ms. The result of the wait is dropped:
        // a window that never gets there shows up in the card widths.
        root->resize(width, height);
        (void)QTest::qWaitFor([this, width] {
            return root->width() == width;
        });
        QTest::qWait(10);
    }

    std::unique_ptr<MainApp> root;
    QString versionBefore;
};

// A card is meant to be a third of a wide window and the design width on narrower ones; laid out, the
// cards come as near to that as lets whole cards fill the visible row (the window less 2 × 10 points of
// margin and 2 × 20 at the row's ends), so that none is cut at the window's edge.
TEST_F(Settings, ACardIsAThirdOfAWideWindowAndTheDesignWidthOnNarrowerOnes)
{
    // For 1500 points the wanted width is 1500 / 3 = 500. The row shows 1500 - 20 - 40 = 1440, and
    // three cards with two gaps of 10 leave (1440 - 20) / 3 = 473 each. For 800 the design width
    // of 390 applies; the row shows 740, and two cards with one gap get (740 - 10) / 2 = 365,
    // nearer to 390 than one card of 740 or three of 240.
    const struct {
        int width;
        int height;
        int card;
        int laidOut;
        int wholeCards;
    } cases[] = {
        {1500, 900, 500, 473, 3},
        {800, 600, 390, 365, 2},
        {1170, 800, 390, 363, 3},
        {2400, 1200, 800, 773, 3},
        {420, 760, 390, 360, 1},
    };

    SettingsScreen *screen = pushSettings();
    ASSERT_FALSE(screen->cards().isEmpty());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        resizeRoot(c.width, c.height);
        // This is the width wanted before the layout fits whole cards into the row, hence the
        // separate column for what the cards really get.
        EXPECT_EQ(settingsCardWidth(c.width), c.card);
        int whole = 0;
        const QRect row = screen->cardRow()->viewport()->rect();
        for (const QWidget *card : screen->cards()) {
            EXPECT_EQ(card->width(), c.laidOut) << card->objectName().toStdString();
            // The card's rectangle is moved into the viewport's coordinates, so a card that sticks
            // out over the edge by even one point is not contained and does not count as whole.
            const QRect shown(card->mapTo(screen->cardRow()->viewport(), QPoint(0, 0)), card->size());
            whole += row.contains(shown) ? 1 : 0;
        }
        EXPECT_EQ(whole, c.wholeCards);
    }
    // The cards stand in their order with 10 points between them.
    const QList<QWidget *> cards = screen->cards();
    QStringList names;
    for (const QWidget *card : cards) {
        names << card->objectName();
    }
    EXPECT_EQ(names,
              (QStringList{"accountSettingsCard",
                           "sailingCareerSettingsTile",
                           "provisioningSettingsCard",
                           "parametersSettingsCard",
                           "mapSettingsCard",
                           "aisSettingsCard",
                           "shipsCashSettingsCard",
                           "weatherSettingsCard",
                           "tideSettingsCard",
                           "aiModelSettingsCard"}));
    // QRect::right() is the last column inside the rectangle, not the one after it, so one more is
    // taken off. A card from 0 to 359 followed by one at 370 gives 370 - 359 - 1 = 10.
    EXPECT_EQ(cards.at(1)->x() - cards.at(0)->geometry().right() - 1, SettingsScreen::kCardGap);
}

TEST_F(Settings, TheVersionLineShowsVersionAndBuildOrOnlyThePlus)
{
    // An empty version drops the build number too, so that only the label and the plus remain;
    // with a version the build number follows the plus.
    const struct {
        const char *version;
        AppLanguages language;
        QString line;
    } cases[] = {
        {"", AppLanguages::en, QStringLiteral("Version: +")},
        {"", AppLanguages::hr, QStringLiteral("Verzija: +")},
        {"1.4.2", AppLanguages::en, QStringLiteral("Version: 1.4.2+") + buildNumber()},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        QCoreApplication::setApplicationVersion(QString::fromLatin1(c.version));
        AppState::instance().texts.fill(c.language);
        SettingsScreen *screen = pushSettings();
        EXPECT_EQ(screen->versionText(), c.line);
        // The rest of the screen works without the package information.
        EXPECT_EQ(screen->cards().size(), settingsCardEntries().size());
        // Taking the screen off again lets each case start from the same stack of pages.
        root->navigator()->remove(screen);
    }
}

TEST_F(Settings, TheAppBarOpensTheLogViewerAndTheUserSettingsHelp)
{
    QList<QUrl> opened;
    // Stands in for the browser: it keeps the address and reports success, so nothing is opened on
    // the machine that runs the test.
    setExternalUrlOpener([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    SettingsScreen *screen = pushSettings();
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("settingsTitleText"))->text(), QStringLiteral("Settings:"));
    EXPECT_EQ(screen->logViewerButton()->toolTip(), QStringLiteral("Application log"));

    EXPECT_EQ(screen->helpButton()->topic(), HelpTopic::settingsUser);
    // The address may arrive after the click has returned, so the test waits for it. A wait that
    // runs out needs no check of its own, as the comparison then fails on an empty list.
    screen->helpButton()->click();
    (void)QTest::qWaitFor([&opened] {
        return !opened.isEmpty();
    });
    EXPECT_EQ(opened,
              QList<QUrl>{QUrl(QStringLiteral("https://velmar.app/documentation/en/guides/settingsUserCrew/"))});

    screen->logViewerButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([this] {
        return qobject_cast<LogViewerScreen *>(root->navigator()->top()) != nullptr;
    }));
}

// Entries from before the viewer was opened are there, new ones join at the end, and a second viewer shows
// the same growing list; the level filter and the search narrow what is shown and copied.
TEST_F(Settings, TheLogViewerListsTheRunsEntriesAndFiltersThem)
{
    // The exact totals further down count on a history that is empty here and on nothing else
    // being logged while the screens open.
    Logger &logger = AppState::instance().logger();
    logger.info(QStringLiteral("main - start"));
    logger.warning(QStringLiteral("HelpTopic: Seite konnte nicht geoeffnet werden: https://example.org/"));
    logger.error(QStringLiteral("DatabaseBackendSupabase - globalParametersSave: refused"));

    SettingsScreen *screen = pushSettings();
    screen->logViewerButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return qobject_cast<LogViewerScreen *>(root->navigator()->top()) != nullptr;
    }));
    auto *first = qobject_cast<LogViewerScreen *>(root->navigator()->top());
    LogViewerWidget *viewer = first->viewer();
    EXPECT_EQ(first->appBar()->title(), QStringLiteral("Application log"));
    EXPECT_EQ(viewer->totalCount(), 3);
    EXPECT_EQ(viewer->shownEntry(0).message, QStringLiteral("main - start"));

    logger.critical(QStringLiteral("main - Exception Zone Error: out of memory"));
    EXPECT_EQ(viewer->totalCount(), 4);
    EXPECT_EQ(viewer->shownEntry(3).level, LogLevel::Critical);
    EXPECT_EQ(viewer->countLabel()->text(), QStringLiteral("4 of 4 entries"));

    // The level is a lower bound and the search ignores case, as "seite" finds "Seite". An entry
    // must pass both: "main -" at the lowest level leaves two of the four entries. The expected
    // texts are only the beginnings of the messages, in the order of the rows.
    const struct {
        LogLevel level;
        const char *search;
        QStringList shown;
    } cases[] = {
        {LogLevel::Verbose, "", {"main - start", "HelpTopic", "DatabaseBackendSupabase", "main - Exception"}},
        {LogLevel::Error, "", {"DatabaseBackendSupabase", "main - Exception"}},
        {LogLevel::Warning, "seite", {"HelpTopic"}},
        {LogLevel::Verbose, "main -", {"main - start", "main - Exception"}},
        {LogLevel::Critical, "nothing like this", {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.search);
        viewer->setMinimumLevel(c.level);
        viewer->setSearchText(QString::fromLatin1(c.search));
        // A wrong count ends the test here, before the loop asks for rows that are not shown.
        ASSERT_EQ(viewer->shownCount(), c.shown.size());
        for (int row = 0; row < c.shown.size(); ++row) {
            EXPECT_TRUE(viewer->shownEntry(row).message.startsWith(c.shown.at(row)));
        }
    }
    // At this level two of the four entries remain, and the clipboard must hold just those, one
    // per line. A line break after the last one would make the split return three parts.
    viewer->setMinimumLevel(LogLevel::Error);
    viewer->setSearchText(QString());
    viewer->copyToClipboard();
    const QStringList copied = QApplication::clipboard()->text().split(u'\n');
    ASSERT_EQ(copied.size(), 2);
    EXPECT_TRUE(
        copied.at(0).endsWith(QStringLiteral(" ERROR DatabaseBackendSupabase - globalParametersSave: refused")));
    EXPECT_TRUE(copied.at(1).contains(QStringLiteral(" CRITICAL main - Exception Zone Error")));

    // The second viewer is opened from the first, which stays on the navigator below it, so both
    // can be compared while the log grows.
    openLogViewer(first);
    ASSERT_TRUE(QTest::qWaitFor([this, first] {
        return root->navigator()->top() != first;
    }));
    auto *second = qobject_cast<LogViewerScreen *>(root->navigator()->top());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->viewer()->totalCount(), 4);
    // The first viewer still filters from Error upwards, yet its total rises to 5 with a debug
    // entry: the total counts the whole log, not the rows shown.
    logger.debug(QStringLiteral("one more"));
    EXPECT_EQ(second->viewer()->totalCount(), 5);
    EXPECT_EQ(viewer->totalCount(), 5);
}

TEST_F(Settings, TheShipsCashCardShowsTheNewestRateOfEachCurrency)
{
    SettingsScreen *screen = pushSettings();
    auto *card = screen->findChild<ShipsCashSettingsCard *>();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->shownRates().isEmpty());
    EXPECT_TRUE(card->emptyLabel()->isVisible());
    EXPECT_EQ(card->emptyLabel()->text(), QStringLiteral("No exchange rates stored yet."));

    const QDate day(2025, 6, 13);
    // Two USD rows a day apart show that the newer 1.1512 wins over 1.1488. The row without a
    // currency must not appear, and GBP is listed before USD although it is stored after it.
    exchangeRates() = {{QStringLiteral("USD"), QDateTime(day.addDays(-1), QTime(0, 0)), 1.1488},
                       {QStringLiteral("USD"), QDateTime(day, QTime(0, 0)), 1.1512},
                       {QStringLiteral("GBP"), QDateTime(day, QTime(0, 0)), 0.8497},
                       {QString(), QDateTime(day, QTime(0, 0)), 9.0}};
    // The rates are changed in place behind the card's back, so the card has to be told to read
    // them again.
    screen->refreshCards();
    EXPECT_EQ(card->shownRates(),
              (QStringList{QStringLiteral("GBP 0.8497 13 Jun 2025"), QStringLiteral("USD 1.1512 13 Jun 2025")}));
    EXPECT_FALSE(card->emptyLabel()->isVisible());

    // Numbers are written as the language writes them.
    AppState::instance().texts.fill(AppLanguages::de);
    screen->refreshCards();
    // value(1) gives an empty string when the list is too short, so the check fails instead of
    // reading past the end. It stops at the day, which leaves the German name of the month open.
    EXPECT_TRUE(card->shownRates().value(1).startsWith(QStringLiteral("USD 1,1512 13")));
}

TEST_F(Settings, TheHomePageOffersTheSettingsOnlyOnline)
{
    // The flag is set before the home screen is made, and each round builds a new one. Offline,
    // indexOf returns -1 and the home screen holds no settings page at all, rather than a hidden
    // one.
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline);
        AppState::instance().offlineMode = offline;
        auto *home = new HomeScreen();
        root->navigator()->replaceAll(home);
        QTest::qWait(1);
        const QList<HomeDestination> destinations = home->destinations();
        const qsizetype settings = destinations.indexOf(HomeDestination::settings);
        EXPECT_EQ(settings >= 0, !offline);
        EXPECT_EQ(home->settingsScreen() != nullptr, !offline);
        if (settings >= 0) {
            // A destination is selected by its place in the list, so the index found above is
            // passed on as it is.
            home->_onDestinationSelected(static_cast<int>(settings));
            EXPECT_EQ(home->shownPage(), home->settingsScreen());
            EXPECT_TRUE(home->settingsScreen()->isVisible());
            // Hosted by the home screen, the settings are a destination without a back button.
            EXPECT_FALSE(home->settingsScreen()->appBar()->backButton()->isVisible());
        }
    }
}

} // namespace
} // namespace velmar
