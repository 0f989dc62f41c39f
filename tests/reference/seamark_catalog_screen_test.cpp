// The seamark catalogue screen: search, region, tabs, the load failure, and the photo identification against a
// scripted AI provider.
#include "reference/seamarks/seamark_catalog_screen.h"

#include "ai/identification_result_card.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/image_picker.h"
#include "backend/api_key.h"
#include "cruises/cruise_hub_joins.h"
#include "map/full_screen_navigation_map_screen.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "reference/int1/int1_catalog.h"
#include "reference/int1/int1_screens.h"
#include "reference/int1/int1_widgets.h"
#include "reference/lights/ui/light_character_identifier.h"
#include "reference/lights/ui/nearby_lights_screen.h"
#include "reference/seamarks/seamark_entry_sheet.h"
#include "reference/seamarks/sound_signal_identifier.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar::seamark_catalog_screen_test
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// Lateral marks of region A, B and both; a cardinal mark of region A (other tabs are never filtered); one
// entry of each identifier tab.
const char *const kScreenStructure = R"({"entries":[
    {"id":"portA","category":"lateral","region":"a","lightCharacter":"Fl R 4s"},
    {"id":"portB","category":"lateral","region":"b","lightCharacter":"Fl G 4s"},
    {"id":"channel","category":"lateral","region":"both"},
    {"id":"north","category":"cardinal","region":"a","lightCharacter":"Q"},
    {"id":"iso","category":"lightCharacters"},
    {"id":"fog","category":"soundSignals"}
]})";
// The keys repeat the ids of the structure. "port" occurs in the names of both portA and portB, so
// one query can show whether the region influences a search.
const char *const kScreenTexts = R"({
    "portA":{"name":"Port-hand mark","description":"Red CAN buoy"},
    "portB":{"name":"Port-hand mark B","description":"Green can"},
    "channel":{"name":"Preferred channel","description":"Both sides"},
    "north":{"name":"North cardinal","description":"Pass north"},
    "iso":{"name":"Isophase","description":"Equal light and dark"},
    "fog":{"name":"One blast","description":"Power-driven vessel"}
})";

// Keyed by the full asset path. Q130.1 contains "port" as well, which lets the same query hit both
// the catalogue and the chart symbols.
const QHash<QString, QByteArray> kScreenInt1Files{
    {QStringLiteral("assets/int1/int1_structure.json"), R"({
        "sections": [{"letter": "K"}, {"letter": "Q"}],
        "entries": [
            {"id": "K10", "section": "K", "int": "IK 10", "symbol": ""},
            {"id": "Q130.1", "section": "Q", "int": "IQ 130.1", "symbol": ""}
        ],
        "plates": []
    })"},
    {QStringLiteral("assets/int1/int1_abbreviations.json"), R"([{"abbreviation": "Rk", "entries": ["K10"]}])"},
    {QStringLiteral("assets/int1/int1_texts_en.json"), R"({
        "sections": {"K": "Rocks", "Q": "Buoys"},
        "entries": {"K10": "Rock awash", "Q130.1": "Lateral mark, port hand"},
        "terms": {"Rk": "Rock"}
    })"},
};

// Wraps the text as the first content part of a provider reply. The text is often JSON itself, so
// such an answer is decoded twice: first the envelope, then the text inside it.
QByteArray screenAnthropicReply(const QString &text)
{
    QJsonObject part{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
    return QJsonDocument(QJsonObject{{QStringLiteral("content"), QJsonArray{part}}}).toJson(QJsonDocument::Compact);
}

// The prompter has to return a task, hence a coroutine for a ready value. The path is taken by
// value so that the coroutine frame owns it.
QCoro::Task<std::optional<QString>> screenPickedPath(std::optional<QString> path)
{
    co_return path;
}

// A page made by an identifier join, told apart by its name.
QWidget *screenJoinedPage(const char *name)
{
    // Created without a parent, so ownership goes to whoever calls the join.
    auto *page = new QWidget();
    page->setObjectName(QString::fromLatin1(name));
    return page;
}

// Gives each test a shown root window, catalogues read from in-memory files and a scripted server
// in place of the AI provider. The readers, joins, key list and prompter are process-wide, so
// SetUp puts them into a known state and TearDown undoes them; otherwise one test would leak into
// the next.
class SeamarkCatalogScreenTest : public test::AppFixture
{
public:
    void SetUp() override
    {
        // The base set-up runs first and its tear-down last, so everything in between works inside
        // the environment it provides.
        test::AppFixture::SetUp();
        (void)initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        state.user = UserData::filled();
        // The part before the colon has to agree with the interface of the key below, and the URL
        // preference then directs requests for that interface to the scripted server.
        state.user.aiModelOverride = QStringLiteral("anthropic:claude-x");
        apiKeyList() = {ApiKey{QStringLiteral("k-1"), Interfaces::anthropic}};
        (void)state.preferences().setString(QStringLiteral("ai.anthropicUrl"),
                                            server.baseUrl().toString() + QLatin1Char('/'));
        // Drops a catalogue loaded by an earlier test, which could otherwise be used instead of
        // the files entered below.
        resetSeamarkCatalogForTests();
        files.insert(seamarkStructureAssetPath(), kScreenStructure);
        files.insert(seamarkTextsAssetPath(QStringLiteral("en")), kScreenTexts);
        // The lambda captures the fixture, so it must be removed before the fixture is destroyed.
        // A path that is not in the map throws, which is how the tests provoke a load failure.
        setSeamarkAssetReaderForTests([this](const QString &path) {
            if (!files.contains(path)) {
                throw SeamarkCatalogError(QStringLiteral("missing ") + path);
            }
            return files.value(path);
        });
        // This reader reports a missing file with an empty optional, where the seamark reader
        // above throws.
        setInt1AssetReaderForTests([](const QString &path) -> std::optional<QByteArray> {
            const auto found = kScreenInt1Files.constFind(path);
            if (found == kScreenInt1Files.constEnd()) {
                return std::nullopt;
            }
            return *found;
        });
        // Starts without identifier pages. A test that wants their buttons sets the joins before
        // it opens the screen.
        seamarkIdentifierJoins() = {};
        // A fatal failure in SetUp skips the test body, so no test tries to write a picture into a
        // folder that could not be created.
        ASSERT_TRUE(pictures.isValid());
        // Shown last, when texts, colours, preferences and readers are already in place for
        // whatever the window builds.
        root = test::showRoot(QSize(700, 900));
    }

    void TearDown() override
    {
        // The window goes first, while the readers, the files and the server that its screens may
        // use still exist.
        test::closeRoot(root);
        setImageFilePrompter({});
        seamarkIdentifierJoins() = {};
        // Removes the reader that points into this fixture; the reset after it discards the
        // catalogue that was read through it.
        setSeamarkAssetReaderForTests({});
        resetSeamarkCatalogForTests();
        setInt1AssetReaderForTests({});
        apiKeyList().clear();
        test::AppFixture::TearDown();
    }

    // A screen pushed onto the root's navigator, once its catalogues are loaded.
    SeamarkCatalogScreen *openScreen()
    {
        auto *screen = new SeamarkCatalogScreen();
        root->navigator()->push(screen);
        // EXPECT is used because a fatal assertion cannot stand in a function that returns a
        // value. After a timeout the failure is recorded and the screen is returned although it is
        // not loaded.
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->isLoaded();
            },
            test::scaledMs()));
        settle();
        return screen;
    }

    static void settle()
    {
        // processEvents alone can leave objects marked with deleteLater alive. The second call
        // destroys them, so that replaced tiles are not found by a later findChildren.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template <typename Page>
    Page *waitForTop()
    {
        // Polls until the top page has the requested type. After a timeout the result is null, so
        // callers assert on it before they use it.
        Page *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                found = qobject_cast<Page *>(root->navigator()->top());
                return found != nullptr;
            },
            test::scaledMs());
        return found;
    }

    // The entry ids of the tiles under `parent`, in layout order (the entries' tiles only).
    static QStringList tileIds(const QWidget *parent)
    {
        // Tiles of a body that has just been replaced must be gone first, or they would be listed
        // together with the new ones.
        settle();
        QStringList ids;
        for (const QWidget *tile : parent->findChildren<QWidget *>(QStringLiteral("seamarkEntryTile"))) {
            ids << tile->property("entryId").toString();
        }
        return ids;
    }

    static QStringList symbolIds(const QWidget *parent)
    {
        settle();
        QStringList ids;
        // Searches by type where tileIds goes by object name, so chart symbols and catalogue
        // entries in the same body are listed apart.
        for (const Int1SymbolTile *tile : parent->findChildren<Int1SymbolTile *>()) {
            ids << tile->symbol().id;
        }
        return ids;
    }

    static void typeQuery(SeamarkCatalogScreen *screen, const QString &query)
    {
        // setText reports the change at once, as typing would; settling then lets the results take
        // the place of the old body.
        screen->searchField()->setText(query);
        settle();
    }

    // The image picker answers with `path` (nothing: cancelled) and remembers the limits it was asked for.
    void pickerAnswers(std::optional<QString> path)
    {
        // The path is captured by value because the hook outlives this call. It gives the same
        // answer to each prompt until it is replaced or TearDown clears it.
        setImageFilePrompter([this, path](QWidget *, ImagePickOptions options) {
            pickOptions = options;
            return screenPickedPath(path);
        });
    }

    QString writePicture(const char *format, QSize size)
    {
        // A half-transparent fill in a format with alpha: PNG keeps the transparency while JPEG
        // has none, so the later conversion is tried on a picture that really uses it.
        QImage image(size, QImage::Format_ARGB32);
        image.fill(QColor(200, 30, 30, 128));
        // The name depends only on the format, so a second picture of the same format overwrites
        // the first within a test.
        const QString path = pictures.filePath(QStringLiteral("photo.") + QString::fromLatin1(format).toLower());
        EXPECT_TRUE(image.save(path, format));
        return path;
    }

    void answerText(const QString &text)
    {
        // The reply is built once and kept in the handler, so each request gets the same text
        // until another handler is set.
        server.setHandler([body = screenAnthropicReply(text)](const Request &) {
            return Answer{200, body, {}, 0};
        });
    }

    // Looked up by the reader at every call, so a test can still add or remove an asset after
    // SetUp.
    QMap<QString, QByteArray> files;
    std::unique_ptr<MainApp> root;
    QTemporaryDir pictures;
    // Stays empty until the picker is asked, so its having a value also proves that the prompter
    // was reached.
    std::optional<ImagePickOptions> pickOptions;
    // Constructed with the fixture, so its address is known when SetUp stores the URL. Unless a
    // test sets another handler, it answers with an empty JSON object.
    test::ScriptedHttpServer server{[](const Request &) {
        return Answer{200, screenAnthropicReply(QStringLiteral("{}")), {}, 0};
    }};
};

TEST_F(SeamarkCatalogScreenTest, SearchMatchesCatalogueThenChartSymbols)
{
    (void)openScreen();

    // A blank query matches nothing rather than everything. Letter case is ignored, so "red can"
    // finds "Red CAN buoy" in a description, and "fl g" finds portB by its light character "Fl G
    // 4s". Blanks around a query are trimmed, but those inside count for the IK number: "ik 10"
    // finds K10 and "ik10" does not.
    const struct {
        const char *query;
        QStringList entries;
        QStringList symbols;
    } cases[]{
        {"   ", {}, {}},
        {"PORT", {"portA", "portB"}, {"Q130.1"}},
        {"red can", {"portA"}, {}},
        {"fl g", {"portB"}, {}},
        {"  Isophase ", {"iso"}, {}},
        // Blanks are dropped for symbol ids only: "k 10" finds K10 by its id, "rockawash" finds no text.
        {"k 10", {}, {"K10"}},
        {"rockawash", {}, {}},
        {"ROCK AWASH", {}, {"K10"}},
        {"ik 10", {}, {"K10"}},
        {"ik10", {}, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        // The search is a free function over the loaded catalogues; the screen opened above serves
        // only to get them loaded. The ids are compared as lists, so their order counts too.
        const SeamarkSearchMatches matches = searchSeamarkReference(QString::fromUtf8(c.query));
        QStringList entries;
        for (const SeamarkCatalogEntry &entry : matches.entries) {
            entries << entry.id;
        }
        QStringList symbols;
        for (const Int1Symbol &symbol : matches.symbols) {
            symbols << symbol.id;
        }
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(symbols, c.symbols);
    }
}

TEST_F(SeamarkCatalogScreenTest, SearchShowsResultsAndLeavesTheTabsAsTheyWere)
{
    SeamarkCatalogScreen *screen = openScreen();
    // Any tab but the first will do: it lets the check at the end tell a restored tab from one
    // reset to 0.
    screen->tabBar()->setCurrentIndex(3);
    screen->searchButton()->click();
    ASSERT_TRUE(screen->isSearching());
    EXPECT_TRUE(screen->searchField()->isVisible());

    typeQuery(screen, QStringLiteral("   "));
    EXPECT_TRUE(screen->tabBar()->isVisible()) << "a blank query keeps the tab bar";
    EXPECT_EQ(screen->shownBody()->objectName(), QStringLiteral("seamarkCatalogPages"));

    // Region b would hide portA on the lateral tab, so finding it below shows that the search
    // ignores the region.
    screen->chooseRegion(SeamarkRegion::b);
    typeQuery(screen, QStringLiteral("port"));
    EXPECT_FALSE(screen->tabBar()->isVisible());
    EXPECT_EQ(tileIds(screen->shownBody()), (QStringList{"portA", "portB"})) << "the region never filters";
    EXPECT_EQ(symbolIds(screen->shownBody()), QStringList{"Q130.1"});

    typeQuery(screen, QStringLiteral("nothing like it"));
    // Without a hit the body holds a message in place of an empty list.
    auto *none = screen->shownBody()->findChild<QLabel *>(QStringLiteral("seamarkNoMatches"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("No matches"));

    // The same button ends the search, after which the tabs and pages have to come back although
    // the last query had found nothing.
    screen->searchButton()->click();
    settle();
    EXPECT_FALSE(screen->isSearching());
    EXPECT_TRUE(screen->tabBar()->isVisible());
    EXPECT_EQ(screen->tabBar()->currentIndex(), 3) << "the tab selected before";
    EXPECT_EQ(screen->shownBody()->objectName(), QStringLiteral("seamarkCatalogPages"));

    // A new search starts empty: "nothing like it" from the previous one must not come back, and
    // with no query the tab bar stays visible.
    screen->searchButton()->click();
    EXPECT_TRUE(screen->searchField()->text().isEmpty());
    EXPECT_TRUE(screen->query().isEmpty());
    EXPECT_TRUE(screen->tabBar()->isVisible());
}

TEST_F(SeamarkCatalogScreenTest, ASearchResultOpensItsPage)
{
    SeamarkCatalogScreen *screen = openScreen();
    screen->searchButton()->click();
    typeQuery(screen, QStringLiteral("port"));
    auto tiles = screen->shownBody()->findChildren<Int1Card *>(QStringLiteral("seamarkEntryTile"));
    ASSERT_FALSE(tiles.isEmpty());
    // The first tile is portA, because results keep the order of the catalogue.
    tiles.constFirst()->tap();
    auto *sheet = waitForTop<SeamarkEntrySheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->entry().id, QStringLiteral("portA"));
    // Returning from the sheet has to leave the search results in place, since the symbol tile is
    // then taken from the same body.
    root->navigator()->pop();
    settle();
    const QList<Int1SymbolTile *> symbols = screen->shownBody()->findChildren<Int1SymbolTile *>();
    ASSERT_EQ(symbols.size(), 1);
    symbols.constFirst()->tap();
    auto *symbolScreen = waitForTop<Int1SymbolScreen>();
    ASSERT_NE(symbolScreen, nullptr);
    EXPECT_EQ(symbolScreen->symbol().id, QStringLiteral("Q130.1"));
}

TEST_F(SeamarkCatalogScreenTest, TheStoredRegionIsReadExactly)
{
    // Only the exact text "b" selects region b. An upper-case "B" falls back to region a, as does
    // a missing setting.
    const struct {
        const char *stored; // null: nothing stored
        SeamarkRegion region;
    } cases[]{{nullptr, SeamarkRegion::a}, {"b", SeamarkRegion::b}, {"B", SeamarkRegion::a}, {"a", SeamarkRegion::a}};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        SettingsStore &settings = AppState::instance().preferences();
        if (c.stored) {
            (void)settings.setString(QStringLiteral("seamarkIalaRegion"), QString::fromLatin1(c.stored));
        } else {
            (void)settings.remove(QStringLiteral("seamarkIalaRegion"));
        }
        // Never pushed or loaded: the region is already read from the settings when the screen is
        // constructed.
        SeamarkCatalogScreen screen;
        EXPECT_EQ(screen.region(), c.region);
    }
}

TEST_F(SeamarkCatalogScreenTest, RegionBHidesRegionAMarksAtOnceAndAfterARestart)
{
    SeamarkCatalogScreen *screen = openScreen();
    QWidget *lateral = screen->tabPage(0);
    ASSERT_NE(lateral, nullptr);
    // Region a shows its own marks and those for both regions, so portB is left out.
    EXPECT_EQ(tileIds(lateral), (QStringList{"portA", "channel"}));
    auto *segmentB = lateral->findChild<QPushButton *>(QStringLiteral("seamarkRegionB"));
    auto *segmentA = lateral->findChild<QPushButton *>(QStringLiteral("seamarkRegionA"));
    ASSERT_NE(segmentB, nullptr);
    EXPECT_TRUE(segmentA->isChecked());
    // The two segments exclude each other, so checking B has to uncheck A. The test keeps using
    // the same page and button pointers afterwards, so switching may rebuild the tiles but must
    // not replace the page or its segments.
    segmentB->click();
    EXPECT_EQ(screen->region(), SeamarkRegion::b);
    EXPECT_TRUE(segmentB->isChecked());
    EXPECT_FALSE(segmentA->isChecked());
    EXPECT_EQ(tileIds(lateral), (QStringList{"portB", "channel"}));
    EXPECT_EQ(tileIds(screen->tabPage(1)), QStringList{"north"}) << "other tabs are not filtered";
    (void)QTest::qWaitFor(
        [] {
            // Waits until the choice is in the settings, because the next screen learns it only
            // from there. The result is not checked here; if the value never arrived, the region
            // check of the new screen would fail.
            return AppState::instance().preferences().getString(QStringLiteral("seamarkIalaRegion"))
                   == QStringLiteral("b");
        },
        test::scaledMs());

    root->navigator()->pop();
    settle();
    // A second screen stands in for a restart: it shares no members with the first and has only
    // the stored value to go by.
    SeamarkCatalogScreen *again = openScreen();
    EXPECT_EQ(again->region(), SeamarkRegion::b);
    EXPECT_EQ(tileIds(again->tabPage(0)), (QStringList{"portB", "channel"}));
}

TEST_F(SeamarkCatalogScreenTest, TabsCarryTheirButtonsAndTilesOpenTheirPages)
{
    // The joins are given by position: nearby lights, light identifier, sound identifier. They are
    // set before the screen is opened, so that it has them when it builds its buttons.
    seamarkIdentifierJoins() = {[] {
                                    return screenJoinedPage("joinedNearby");
                                },
                                [] {
                                    return screenJoinedPage("joinedLight");
                                },
                                [] {
                                    return screenJoinedPage("joinedSound");
                                }};
    SeamarkCatalogScreen *screen = openScreen();
    QStringList tabs;
    for (int index = 0; index < screen->tabBar()->count(); ++index) {
        tabs << screen->tabBar()->tabText(index);
    }
    // The order matters beyond the labels, because these tests address tabs by index, for example
    // 0 for lateral and 3 for light characters.
    EXPECT_EQ(tabs,
              (QStringList{"Lateral",
                           "Cardinal",
                           "Other marks",
                           "Light characters",
                           "Sound signals",
                           "Navigation lights",
                           "Day shapes",
                           "Chart symbols"}));
    EXPECT_EQ(screen->tabBar()->currentIndex(), 0);

    const struct {
        int tab;
        const char *button; // null: the nearby-lights action of the app bar
        const char *label;
        const char *opens;
    } buttons[]{
        {3, "seamarkIdentifyLightButton", "Identify an observed character", "joinedLight"},
        {4, "seamarkIdentifySoundButton", "Identify a heard signal", "joinedSound"},
        {0, nullptr, "Lights nearby", "joinedNearby"},
    };

    for (const auto &b : buttons) {
        SCOPED_TRACE(b.label);
        // The tab is selected first so that its page is in front when the button is clicked, as it
        // would be for a user.
        screen->tabBar()->setCurrentIndex(b.tab);
        settle();
        if (b.button) {
            auto *button = screen->tabPage(b.tab)->findChild<QPushButton *>(QLatin1String(b.button));
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), QString::fromUtf8(b.label));
            button->click();
        } else {
            // This action sits in the app bar and not on a page, so its label is found in the tool
            // tip.
            ASSERT_NE(screen->nearbyLightsButton(), nullptr);
            EXPECT_EQ(screen->nearbyLightsButton()->toolTip(), QString::fromUtf8(b.label));
            screen->nearbyLightsButton()->click();
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The joined pages are plain widgets of the same type, so the object name is what
                // shows that the right factory was called.
                return root->navigator()->top()->objectName() == QLatin1String(b.opens);
            },
            test::scaledMs()));
        root->navigator()->pop();
        settle();
    }
    // These are the tabs besides 3 and 4; neither identify button may appear on them.
    for (int tab : {0, 1, 2, 5, 6, 7}) {
        EXPECT_EQ(screen->tabPage(tab)->findChild<QPushButton *>(QStringLiteral("seamarkIdentifyLightButton")),
                  nullptr);
        EXPECT_EQ(screen->tabPage(tab)->findChild<QPushButton *>(QStringLiteral("seamarkIdentifySoundButton")),
                  nullptr);
    }

    QWidget *symbols = screen->tabPage(SeamarkCatalogScreen::kChartSymbolsTab);
    auto *abbreviations = symbols->findChild<QPushButton *>(QStringLiteral("seamarkAbbreviationsButton"));
    auto *sections = symbols->findChild<Int1SectionList *>();
    ASSERT_NE(abbreviations, nullptr);
    ASSERT_NE(sections, nullptr);
    EXPECT_EQ(abbreviations->text(), QStringLiteral("Look up abbreviations"));
    screen->tabBar()->setCurrentIndex(SeamarkCatalogScreen::kChartSymbolsTab);
    settle();
    // Both positions are mapped into the page, as the widgets may have different parents. The tab
    // was selected and settled before this because the layout has to have placed them first.
    EXPECT_LT(abbreviations->mapTo(symbols, QPoint()).y(), sections->mapTo(symbols, QPoint()).y());
    // One card for each section in the test structure, K and Q.
    EXPECT_EQ(sections->cards().size(), 2);
    abbreviations->click();
    ASSERT_NE(waitForTop<Int1AbbreviationsScreen>(), nullptr);
    root->navigator()->pop();
    settle();

    screen->tabBar()->setCurrentIndex(1);
    settle();
    auto tiles = screen->tabPage(1)->findChildren<Int1Card *>(QStringLiteral("seamarkEntryTile"));
    // Only "north" is a cardinal mark in the test catalogue.
    ASSERT_EQ(tiles.size(), 1);
    tiles.constFirst()->tap();
    auto *sheet = waitForTop<SeamarkEntrySheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->entry().id, QStringLiteral("north"));
}

TEST_F(SeamarkCatalogScreenTest, WithoutJoinedIdentifiersTheirButtonsAreLeftOut)
{
    SeamarkCatalogScreen *screen = openScreen();
    // SetUp has emptied the joins. The buttons must then not exist at all, rather than being
    // hidden, and the two searches cover the whole screen instead of one tab.
    EXPECT_EQ(screen->nearbyLightsButton(), nullptr);
    EXPECT_EQ(screen->findChild<QPushButton *>(QStringLiteral("seamarkIdentifyLightButton")), nullptr);
    EXPECT_EQ(screen->findChild<QPushButton *>(QStringLiteral("seamarkIdentifySoundButton")), nullptr);
}

TEST_F(SeamarkCatalogScreenTest, ACatalogueThatFailsToLoadIsReportedAndTheScreenCloses)
{
    // The screen needs both catalogues, so a failure of either must end in the same message. The
    // second pass puts the seamark structure back first, leaving the chart symbols as the only
    // cause.
    for (const bool int1Fails : {false, true}) {
        SCOPED_TRACE(int1Fails ? "chart symbols" : "seamarks");
        resetSeamarkCatalogForTests();
        files.insert(seamarkStructureAssetPath(), kScreenStructure);
        if (int1Fails) {
            setInt1AssetReaderForTests([](const QString &) -> std::optional<QByteArray> {
                return std::nullopt;
            });
        } else {
            files.remove(seamarkStructureAssetPath());
        }
        // The screen may be destroyed when it closes; the QPointer then turns null instead of
        // dangling.
        QPointer<SeamarkCatalogScreen> screen = new SeamarkCatalogScreen();
        root->navigator()->push(screen);
        AppDialog *dialog = test::waitForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(test::dialogTexts(dialog).message, QStringLiteral("The catalogue could not be loaded."));
        EXPECT_FALSE(screen->isLoaded());
        test::pressClose(dialog);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // Either outcome counts as closed: the screen is destroyed, or it still exists but
                // is no longer on top.
                return screen.isNull() || root->navigator()->top() != screen;
            },
            test::scaledMs()));
    }
}

TEST_F(SeamarkCatalogScreenTest, ThePhotoButtonOnlyOnlineAndACancelledPickShowsNothing)
{
    // The mode is set before the screen is opened, and each mode gets a screen of its own.
    AppState::instance().offlineMode = true;
    SeamarkCatalogScreen *offline = openScreen();
    EXPECT_FALSE(offline->photoButton()->isVisible());
    root->navigator()->pop();
    settle();

    AppState::instance().offlineMode = false;
    SeamarkCatalogScreen *screen = openScreen();
    ASSERT_TRUE(screen->photoButton()->isVisible());
    EXPECT_EQ(screen->photoButton()->text(), QStringLiteral("Photograph a seamark"));
    pickerAnswers(std::nullopt);
    // Cancelling ends the task by itself, so it can be run to completion here. The checks below
    // show that the picker was asked, yet no dialog appeared and nothing was sent.
    test::runTask(screen->startAiIdentification());
    EXPECT_TRUE(pickOptions.has_value());
    EXPECT_EQ(test::shownDialog(), nullptr);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(SeamarkCatalogScreenTest, APngPhotoIsSentAsJpegAndTheResultOpensItsEntry)
{
    SeamarkCatalogScreen *screen = openScreen();
    // Larger than the 1280 limit and twice as wide as high, so that both the scaling and the kept
    // proportions can be seen in the sent picture.
    pickerAnswers(writePicture("PNG", QSize(2000, 1000)));
    server.setHandler([](const Request &) {
        Answer answer{200,
                      screenAnthropicReply(QStringLiteral(
                          R"({"catalogId":"north","name":"North cardinal","meaning":"m","confidence":"high"})")),
                      {},
                      0};
        // The server keeps a held answer back until releaseHeld, so the progress dialog stays open
        // while it is examined.
        answer.held = true;
        return answer;
    });
    screen->photoButton()->click();
    AppDialog *progress = test::waitForDialog();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->objectName(), QStringLiteral("seamarkIdentificationProgress"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // A held answer means that the request has arrived, so its body can be read below.
            return server.heldCount() == 1;
        },
        test::scaledMs()));
    QTest::keyClick(progress, Qt::Key_Escape);
    EXPECT_EQ(test::shownDialog(), progress) << "the progress dialog cannot be dismissed";

    EXPECT_EQ(pickOptions, (ImagePickOptions{1280, 1280, 80}));
    const QJsonObject body = server.requests().constFirst().json();
    // The photo is the first content part of the first message, as base64 text. A missing step in
    // this path gives an undefined value and so empty bytes, which the JPEG check below would
    // reject.
    const QJsonObject source =
        body[QStringLiteral("messages")][0][QStringLiteral("content")][0][QStringLiteral("source")].toObject();
    const QByteArray sent = QByteArray::fromBase64(source[QStringLiteral("data")].toString().toLatin1());
    // A JPEG stream begins with the bytes FF D8, so this proves that the PNG was encoded anew and
    // not passed on as it was.
    EXPECT_TRUE(sent.startsWith("\xFF\xD8")) << "JPEG bytes";
    const QImage decoded = QImage::fromData(sent, "JPG");
    // The width decides the scale: 1280 / 2000 = 0.64, and 1000 × 0.64 = 640.
    EXPECT_EQ(decoded.size(), QSize(1280, 640));

    server.releaseHeld();
    AppDialog *sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The progress dialog may still be the one shown for a while after the release, so the
            // wait goes by the object name and not by the mere presence of a dialog.
            sheet = test::shownDialog();
            return sheet != nullptr && sheet->objectName() == QStringLiteral("seamarkIdentificationSheet");
        },
        test::scaledMs()));
    auto *card = sheet->findChild<IdentificationResultCard *>();
    ASSERT_NE(card, nullptr);
    // The confidence "high" in the reply appears as this wording on the chip.
    EXPECT_EQ(card->chip()->text(), QStringLiteral("Confident"));
    // The reply names the catalogue id "north", which exists, so the card offers a button that
    // leads to that entry.
    ASSERT_NE(card->viewButton(), nullptr);
    card->viewButton()->click();
    auto *entryPage = waitForTop<SeamarkEntrySheet>();
    ASSERT_NE(entryPage, nullptr);
    EXPECT_EQ(entryPage->entry().id, QStringLiteral("north"));
    // Opening the entry also closes the result sheet, so it does not stay above the new page.
    EXPECT_TRUE(test::waitForNoDialog());
}

TEST_F(SeamarkCatalogScreenTest, EveryFailureClosesTheProgressAndReportsIt)
{
    SeamarkCatalogScreen *screen = openScreen();
    const QString photo = writePicture("PNG", QSize(40, 40));

    struct Case {
        const char *name;
        // The fixture is passed in as an argument, so the lambdas in the table need no captures.
        std::function<void(SeamarkCatalogScreenTest &)> arrange;
    };

    // The failures arise at different points: no key, an HTTP error, a reply that is no JSON, JSON
    // with a wrong type, and a catalogue that cannot be read. All of them must lead to the same
    // dialog and a log entry.
    const QList<Case> cases{
        {"no key",
         [](SeamarkCatalogScreenTest &) {
             apiKeyList().clear();
         }},
        {"status 500",
         [](SeamarkCatalogScreenTest &f) {
             f.server.setHandler([](const Request &) {
                 return Answer{500, "{\"error\":{\"message\":\"down\"}}", {}, 0};
             });
         }},
        {"undecodable answer",
         [](SeamarkCatalogScreenTest &f) {
             f.answerText(QStringLiteral("Looks like a buoy."));
         }},
        {"a number as name",
         [](SeamarkCatalogScreenTest &f) {
             f.answerText(QStringLiteral(R"({"name": 12, "confidence": "high"})"));
         }},
        {"the catalogue does not load",
         [](SeamarkCatalogScreenTest &f) {
             // The open screen has already loaded the catalogue, so removing the file alone would
             // go unnoticed; the reset forces it to be read again.
             resetSeamarkCatalogForTests();
             f.files.remove(seamarkStructureAssetPath());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the key, the structure and a plain answer, each of which an earlier case may
        // have changed. This has to come before arrange, which then breaks just one thing.
        apiKeyList() = {ApiKey{QStringLiteral("k-1"), Interfaces::anthropic}};
        files.insert(seamarkStructureAssetPath(), kScreenStructure);
        answerText(QStringLiteral("{}"));
        c.arrange(*this);
        pickerAnswers(photo);
        // Without this, the log entry of an earlier case would satisfy the check below.
        AppState::instance().logger().clearHistory();
        // Started without waiting for its end, because the test has to find and close the failure
        // dialog while the task is under way.
        auto done = test::startTracked(screen->startAiIdentification());
        AppDialog *failed = test::waitForDialogTitled(QStringLiteral("Identification failed"));
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(test::dialogTexts(failed).message,
                  QStringLiteral("The photo identification failed — no connection or service unavailable. "
                                 "The catalog remains available offline."));
        // The progress dialog must already be closed when the failure is reported, not merely
        // covered by it, so all open dialogs are examined.
        for (AppDialog *open : openDialogs()) {
            EXPECT_NE(open->objectName(), QStringLiteral("seamarkIdentificationProgress"));
        }
        bool logged = false;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            // Only the beginning is compared, as the rest of the message may differ from case to
            // case.
            logged =
                logged || entry.message.startsWith(QStringLiteral("SeamarkCatalogScreen - _startAiIdentification: "));
        }
        EXPECT_TRUE(logged);
        test::pressClose(failed);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // The task has to finish once the dialog is closed, before the next case starts
                // another one on the same screen.
                return *done;
            },
            test::scaledMs()));
        EXPECT_TRUE(test::waitForNoDialog());
    }
}

TEST_F(SeamarkCatalogScreenTest, TheScreenClosingDuringTheAnalysisLeavesNothingOpen)
{
    // The screen goes away in the middle of the test, so it is tracked with a QPointer.
    QPointer<SeamarkCatalogScreen> screen = openScreen();
    pickerAnswers(writePicture("PNG", QSize(40, 40)));
    server.setHandler([](const Request &) {
        Answer answer{200, screenAnthropicReply(QStringLiteral(R"({"name":"x"})")), {}, 0};
        answer.held = true;
        return answer;
    });
    auto done = test::startTracked(screen->startAiIdentification());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return server.heldCount() == 1;
        },
        test::scaledMs()));
    // The screen is removed while the answer is still held, and settling carries out a pending
    // deletion. The task therefore receives its answer only after its screen has left the
    // navigator.
    root->navigator()->remove(screen);
    settle();
    server.releaseHeld();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Even without its screen the task must run to its end, and it may leave neither the
            // progress nor a result or failure dialog behind.
            return *done;
        },
        test::scaledMs()));
    EXPECT_TRUE(test::waitForNoDialog());
}

TEST_F(SeamarkCatalogScreenTest, TheHubTileAndTheMapMenuOpenTheScreen)
{
    // These joins are process-wide and SetUp does not touch them, so their values are kept here
    // and put back at the end.
    const CruiseHubJoins hubBefore = cruiseHubJoins();
    const auto mapBefore = navigationMapJoins().createSeamarkCatalogScreen;
    // Emptied first, so that the assertions after the installation prove that it filled them.
    cruiseHubJoins().openSeamarkCatalog = {};
    navigationMapJoins().createSeamarkCatalogScreen = {};
    installSeamarkCatalogJoins();
    ASSERT_TRUE(cruiseHubJoins().openSeamarkCatalog);
    ASSERT_TRUE(navigationMapJoins().createSeamarkCatalogScreen);

    // The page is only created and never pushed, so the test has to delete it itself.
    QWidget *fromMap = navigationMapJoins().createSeamarkCatalogScreen();
    EXPECT_NE(qobject_cast<SeamarkCatalogScreen *>(fromMap), nullptr);
    delete fromMap;

    // The screen's identify buttons and its lights action open the three identification pages.
    const SeamarkIdentifierJoins &identifiers = seamarkIdentifierJoins();
    // SetUp left these joins empty, so the same installation must have filled them. All three are
    // asserted before any is called, since calling an empty std::function would throw.
    ASSERT_TRUE(identifiers.createNearbyLights && identifiers.createLightIdentifier
                && identifiers.createSoundIdentifier);
    // Owned by the test, because these pages are not handed to the navigator.
    const std::unique_ptr<QWidget> nearby(identifiers.createNearbyLights());
    EXPECT_NE(qobject_cast<NearbyLightsScreen *>(nearby.get()), nullptr);
    const std::unique_ptr<QWidget> light(identifiers.createLightIdentifier());
    EXPECT_NE(qobject_cast<LightCharacterIdentifier *>(light.get()), nullptr);
    const std::unique_ptr<QWidget> sound(identifiers.createSoundIdentifier());
    EXPECT_NE(qobject_cast<SoundSignalIdentifier *>(sound.get()), nullptr);

    QWidget *start = root->navigator()->top();
    // The returned task lasts as long as the screen is open: the flag is still false once the
    // screen has loaded and turns true only after the pop.
    auto closed = test::startTracked(cruiseHubJoins().openSeamarkCatalog(start, CruisesData(), {}));
    auto *screen = waitForTop<SeamarkCatalogScreen>();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->isLoaded();
        },
        test::scaledMs()));
    EXPECT_FALSE(*closed);
    root->navigator()->pop();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return *closed;
        },
        test::scaledMs()));

    // Puts back the two joins saved at the start; the identifier joins are cleared by TearDown.
    cruiseHubJoins() = hubBefore;
    navigationMapJoins().createSeamarkCatalogScreen = mapBefore;
}

} // namespace velmar::seamark_catalog_screen_test
