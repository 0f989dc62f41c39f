// The user's side of the offline maps: the map card of the settings, the offline maps manager, the map picker
// sheet and the map-menu entry "Map".
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/toggle_switch.h"
#include "backend/api_key.h"
#include "backend/local_database.h"
#include "cruises/cruises_data.h"
#include "map/map_settings_card.h"
#include "map/mbtiles_map_data.h"
#include "map/offline_map_picker.h"
#include "map/offline_maps_screen.h"
#include "platform/async/async.h"
#include "platform/files/file_prompts.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/mbtiles_fixtures.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"
#include "support/unwritable_settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace velmar
{
namespace
{

// The map card, the manager and the picker sheet run here as real widgets in a shown root, on top
// of the fixture's database and settings. A test usually stores map records first, pushes a screen
// on the root's navigator, clicks and then waits, because stores and loads are coroutines that
// finish in the event loop. Results are read from the widgets and also from the settings, the
// database or the static state of TileLayers, since a screen can look right while nothing was
// stored. Loops over cases often share state: some pop their screen to start anew, others build on
// what the case before left behind.
const QString kUiCruise = QStringLiteral("cruise-ui-1");

// A map imported `day` days into June 2025; raster unless `format` says otherwise.
MBTilesMapData uiMap(const QString &id, const QString &name, int day, const QString &format = QStringLiteral("png"))
{
    MBTilesMapData map;
    map.id = id;
    map.name = name;
    // The path follows from the id, but no file is written there; these tests need the record
    // alone. The import test makes a real file of its own.
    map.filePath = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/mbtiles/") + id
                   + QStringLiteral(".mbtiles");
    map.minLat = 54.1;
    map.maxLat = 54.5;
    map.minLng = 10.0;
    map.maxLng = 10.6;
    map.minZoom = 5;
    map.maxZoom = 12;
    map.format = format;
    // 46 * 1024 * 1024 bytes, which the manager shows as "46.0 MB".
    map.sizeBytes = 48'234'496;
    // The day decides the place in the lists, newest first: a map of day 4 stands before one of
    // day 2.
    map.importedAt = QDateTime(QDate(2025, 6, day), QTime(12, 0));
    return map;
}

class OfflineMapsUi : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // A static switch that outlasts the test, so TearDown turns it on again.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        // Last, so that the widgets of the root are built with the language and colours set above.
        root = test::showRoot(QSize(1000, 800));
    }

    void TearDown() override
    {
        // The root closes before the base fixture is torn down, while the state its widgets use
        // still stands.
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Static, so the coroutine lambdas below can reach the settings without capturing the fixture.
    static SettingsStore &settings() { return AppState::instance().preferences(); }

    // Runs each save to its end before the next, so a screen opened after this call finds the
    // records.
    static void store(const QList<MBTilesMapData> &maps)
    {
        for (const MBTilesMapData &map : maps) {
            test::runTask(MBTilesMapData::save(map));
        }
    }

    // Shows a screen on the root's navigator and waits until it is visible. The check is an EXPECT
    // because an ASSERT returns without a value and cannot stand in a function that returns the
    // screen.
    template <typename Screen>
    Screen *push(Screen *screen)
    {
        root->navigator()->push(screen);
        EXPECT_TRUE(QTest::qWaitFor([screen] {
            return screen->isVisible();
        }));
        return screen;
    }

    MapSettingsCard *showCard()
    {
        auto *card = new MapSettingsCard();
        card->resize(390, 700);
        push(card);
        // One short turn of the event loop lets work queued while showing the card run before a
        // test reads it.
        QTest::qWait(1);
        return card;
    }

    // Visible is not enough here: the list is loaded after the screen is shown, and cards counted
    // before isLoaded could be missing.
    OfflineMapsScreen *showManager()
    {
        auto *screen = push(new OfflineMapsScreen());
        EXPECT_TRUE(QTest::qWaitFor([screen] {
            return screen->isLoaded();
        }));
        QTest::qWait(1);
        return screen;
    }

    static QString cardText(QWidget *card, const char *name)
    {
        if (auto *elided = card->findChild<ElidedLabel *>(QLatin1String(name))) {
            return elided->fullText();
        }
        const auto *label = card->findChild<QLabel *>(QLatin1String(name));
        return label != nullptr ? label->text() : QStringLiteral("<none>");
    }

    std::unique_ptr<MainApp> root;
};

TEST_F(OfflineMapsUi, TheCardCountsTheImportedMapsAndShowsNoCountWithoutThem)
{
    const struct {
        int maps;
        bool shown;
        const char *line;
    } cases[] = {{0, false, ""}, {1, true, "1 offline maps"}, {3, true, "3 offline maps"}};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.maps);
        LocalDatabase::resetInstanceForTesting();
        for (int i = 0; i < c.maps; ++i) {
            store({uiMap(QStringLiteral("map-%1").arg(i), QStringLiteral("Map %1").arg(i), i + 1)});
        }
        // The maps are stored before the card is built, so this covers the first count; counting
        // again later is tested with the manager.
        MapSettingsCard *card = showCard();
        EXPECT_EQ(card->mapCount(), c.maps);
        EXPECT_EQ(card->countLabel()->isVisible(), c.shown);
        // Without maps the label is hidden and its text does not matter, so it is not compared.
        if (c.shown) {
            EXPECT_EQ(card->countLabel()->text(), QString::fromUtf8(c.line));
        }
        root->navigator()->pop();
        QTest::qWait(1);
    }
}

// The card shows what the maps draw; CARTO stays chosen without its key although the maps draw
// OpenStreetMap; choosing the chosen row again stores nothing.
TEST_F(OfflineMapsUi, TheBaseMapRowsStoreTheChoiceAndCartoStaysChosenWithoutAKey)
{
    (void)test::runTask([]() -> QCoro::Task<> {
        // The stored start value is neither CARTO nor OpenStreetMap, so the click on CARTO below
        // is a real change and OpenStreetMap as the drawn layer can only come from the missing
        // key.
        co_await settings().setString(QStringLiteral("mapBase.provider"), QStringLiteral("oceanbasemap"));
    }());
    // Takes the value just stored into TileLayers; the card built below must find it there to
    // check the right row.
    TileLayers::baseMapInit();
    // With no key in the list the CARTO choice cannot be drawn, which separates the chosen
    // provider from the drawn one.
    apiKeyList().clear();
    MapSettingsCard *card = showCard();
    const QList<TileLayerProvider> order{
        TileLayerProvider::cartodb, TileLayerProvider::osm, TileLayerProvider::oceanbasemap};
    // The order is part of what is tested, so the lists are compared as a whole.
    ASSERT_EQ(MapSettingsCard::kBaseMaps, order);
    EXPECT_EQ(card->baseRow(TileLayerProvider::cartodb)->text(), QStringLiteral("CARTO Voyager"));
    EXPECT_EQ(card->baseRow(TileLayerProvider::osm)->text(), QStringLiteral("OpenStreetMap"));
    EXPECT_EQ(card->baseRow(TileLayerProvider::oceanbasemap)->text(), QStringLiteral("Esri Ocean Base Map"));
    EXPECT_TRUE(card->baseRow(TileLayerProvider::oceanbasemap)->isChecked());

    card->baseRow(TileLayerProvider::cartodb)->click();
    // The click ends in a coroutine, so the settings are read after the card reports the new
    // choice.
    ASSERT_TRUE(QTest::qWaitFor([card] {
        return card->selectedBase() == TileLayerProvider::cartodb;
    }));
    EXPECT_EQ(settings().getString(QStringLiteral("mapBase.provider")), QStringLiteral("cartodb"));
    EXPECT_EQ(TileLayers::baseLayer.provider, TileLayerProvider::osm) << "no CARTO key: OpenStreetMap is drawn";
    // The rows follow the choice and not the drawn layer; otherwise the OpenStreetMap row would be
    // checked here.
    EXPECT_TRUE(card->baseRow(TileLayerProvider::cartodb)->isChecked());
    EXPECT_FALSE(card->baseRow(TileLayerProvider::osm)->isChecked());

    (void)test::runTask([]() -> QCoro::Task<> {
        // A marker value is put in the settings behind the card's back. If the second click on
        // CARTO stored anything, it would replace the marker with "cartodb".
        co_await settings().setString(QStringLiteral("mapBase.provider"), QStringLiteral("marker"));
    }());
    card->baseRow(TileLayerProvider::cartodb)->click();
    // That nothing is stored cannot be waited for as a condition, so the test gives a wrong store
    // a few milliseconds to show itself.
    QTest::qWait(5);
    EXPECT_EQ(settings().getString(QStringLiteral("mapBase.provider")), QStringLiteral("marker"));
    EXPECT_TRUE(card->baseRow(TileLayerProvider::cartodb)->isChecked());
}

// Only the seamark overlay is offered; stored overlays the card does not offer go at the first toggle.
TEST_F(OfflineMapsUi, TheSeamarkSwitchStoresOnlyTheOfferedOverlays)
{
    // In the first case the seamarks are on beside "esri", and one toggle leaves an empty list, so
    // both are gone. In the second only "esri" is stored, the switch shows off, and one toggle
    // leaves "osmsea" alone.
    const struct {
        QStringList stored;
        bool shownOn;
        QStringList afterToggle;
    } cases[] = {
        {{QStringLiteral("osmsea"), QStringLiteral("esri")}, true, {}},
        {{QStringLiteral("esri")}, false, {QStringLiteral("osmsea")}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.join(QLatin1Char(',')).toStdString());
        (void)test::runTask([](QStringList stored) -> QCoro::Task<> {
            // The list comes in as a parameter, which a coroutine copies into its own frame; a
            // captured value would live in the lambda object instead.
            co_await settings().setStringList(QStringLiteral("mapOverlays.enabled"), stored);
        }(c.stored));
        // Read again for each case and before the card is built, since the switch takes its first
        // state from the overlays in TileLayers.
        TileLayers::overlaysInit();
        MapSettingsCard *card = showCard();
        ToggleSwitch *seamarks = card->overlaySwitch(TileLayerProvider::osmsea);
        ASSERT_NE(seamarks, nullptr);
        // The count shows that a stored overlay the card does not offer gets no switch of its own.
        EXPECT_EQ(card->findChildren<ToggleSwitch *>().size(), 2) << "the seamark switch and the ENC switch";
        EXPECT_EQ(seamarks->isChecked(), c.shownOn);
        seamarks->click();
        // Waits for the exact list in the settings, not just for a change, as "esri" must be gone
        // with the same store.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return settings().getStringList(QStringLiteral("mapOverlays.enabled")) == c.afterToggle;
        }));
        EXPECT_EQ(seamarks->isChecked(), !c.shownOn);
        // The card's own selection must have dropped the overlay too, or a later toggle could
        // bring it back.
        EXPECT_FALSE(card->selectedOverlays().contains(TileLayerProvider::esri));
        root->navigator()->pop();
        QTest::qWait(1);
    }
}

TEST_F(OfflineMapsUi, TheEncSwitchMovesAtOnceAndStoresTheSetting)
{
    MapSettingsCard *card = showCard();
    EXPECT_FALSE(card->encSwitch()->isChecked());
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("mapCardEncSubtitle"))->text(),
              QStringLiteral("Bundled S-57 vector chart (US5MA28M) in the route planner"));
    card->encSwitch()->click();
    // Read directly after the click, with no turn of the event loop between: the switch must not
    // wait for the store. The setting and the chart provider follow later and are waited for.
    EXPECT_TRUE(card->encShown());
    EXPECT_TRUE(card->encSwitch()->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([] {
        return TileLayers::encTestEnabled() && TileLayers::encTestProvider != nullptr;
    }));
    card->encSwitch()->click();
    EXPECT_FALSE(card->encSwitch()->isChecked());
    // Switching off must also drop the provider, not just the setting; both are static and would
    // otherwise still hold after the test.
    ASSERT_TRUE(QTest::qWaitFor([] {
        return !TileLayers::encTestEnabled() && TileLayers::encTestProvider == nullptr;
    }));
}

// The settings file cannot be written: each choice of the card still holds for this run, and a dialog says
// it was not saved.
TEST_F(OfflineMapsUi, AChoiceTheSettingsFileCannotTakeHoldsForTheRunAndIsSaid)
{
    // Lives until the end of the test, so each store of the cases below meets a settings file that
    // cannot be written.
    const test::UnwritableSettings unwritable;
    TileLayers::baseMapInit();
    TileLayers::overlaysInit();
    MapSettingsCard *card = showCard();
    // The second case switches the seamarks off, which means something only if they are on to
    // begin with.
    ASSERT_TRUE(card->selectedOverlays().contains(TileLayerProvider::osmsea));

    // The cases run in order on the same card. Each has a step that makes the choice and a
    // condition that looks at both sides, the card's selection and the TileLayers state the maps
    // use, because a failed store could roll back one and leave the other.
    const struct {
        const char *what;
        std::function<void()> choose;
        std::function<bool()> holds;
    } cases[] = {
        {"a base map",
         [card] {
             card->baseRow(TileLayerProvider::oceanbasemap)->click();
         },
         [card] {
             return card->selectedBase() == TileLayerProvider::oceanbasemap
                    && TileLayers::baseProvider == TileLayerProvider::oceanbasemap;
         }},
        {"the seamarks off",
         [card] {
             card->overlaySwitch(TileLayerProvider::osmsea)->click();
         },
         [card] {
             return !card->selectedOverlays().contains(TileLayerProvider::osmsea)
                    && !TileLayers::overlayProviders.contains(TileLayerProvider::osmsea);
         }},
        {"the ENC chart on",
         [card] {
             card->encSwitch()->click();
         },
         [card] {
             return card->encShown() && TileLayers::encTestEnabled() && TileLayers::encTestProvider != nullptr;
         }},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.choose();
        // Each choice must bring its own dialog. It is closed before the next case clicks, so one
        // dialog cannot count for two choices.
        EXPECT_TRUE(test::closeSettingsNotSavedDialog());
        EXPECT_TRUE(QTest::qWaitFor(c.holds, test::scaledMs()));
    }
}

TEST_F(OfflineMapsUi, TheCardFollowsALanguageSwitch)
{
    MapSettingsCard *card = showCard();
    // The card is already shown and is not built again; its labels must change on their own, and
    // they are read with no wait between.
    AppState::instance().texts.fill(AppLanguages::de);
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Offline-Karten"));
    EXPECT_EQ(card->manageButton()->text(), QStringLiteral("Karten verwalten"));
    // This name is the same in both languages, so it must survive the switch unchanged.
    EXPECT_EQ(card->baseRow(TileLayerProvider::oceanbasemap)->text(), QStringLiteral("Esri Ocean Base Map"));
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("mapCardEncLabel"))->text(),
              QStringLiteral("ENC-Testkarte anzeigen"));
    AppState::instance().texts.fill(AppLanguages::en);
}

// "Manage maps" opens the manager; an import made there shows in the count once the manager is left.
TEST_F(OfflineMapsUi, ManageMapsOpensTheManagerAndCountsAgainWhenItIsLeft)
{
    MapSettingsCard *card = showCard();
    EXPECT_EQ(card->mapCount(), 0);
    card->manageButton()->click();
    OfflineMapsScreen *manager = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The cast gives null while the card is still on top, so one condition covers both the
        // opening of the manager and its loading.
        manager = qobject_cast<OfflineMapsScreen *>(root->navigator()->top());
        return manager != nullptr && manager->isLoaded();
    }));
    // Stored straight into the database, past the manager. The count of 1 after the pop can
    // therefore only come from the card counting again.
    store({uiMap(QStringLiteral("new-map"), QStringLiteral("New map"), 3)});
    root->navigator()->pop();
    ASSERT_TRUE(QTest::qWaitFor([card] {
        return card->mapCount() == 1;
    }));
    EXPECT_TRUE(card->countLabel()->isVisible());
}

TEST_F(OfflineMapsUi, TheManagerListsTheMapsNewestFirstWithTheirLines)
{
    {
        // The empty manager is left before the maps are stored, so the list below comes from a
        // fresh load.
        OfflineMapsScreen *empty = showManager();
        EXPECT_TRUE(empty->mapCards().isEmpty());
        EXPECT_TRUE(empty->emptyLabel()->isVisible());
        EXPECT_EQ(empty->emptyLabel()->text(), QStringLiteral("No maps imported yet."));
        root->navigator()->pop();
        QTest::qWait(1);
    }

    MBTilesMapData raster = uiMap(QStringLiteral("raster"), QStringLiteral("Gull Bay"), 2);
    raster.attribution = QStringLiteral("Harbour survey office");
    MBTilesMapData overlay = uiMap(QStringLiteral("overlay"), QStringLiteral("Depths"), 3, QStringLiteral("webp"));
    overlay.isBaseLayer = false;
    // One byte below 1024, the largest size still shown in plain bytes.
    overlay.sizeBytes = 1023;
    const MBTilesMapData vector = uiMap(QStringLiteral("vector"), QStringLiteral("Chart"), 4, QStringLiteral("pbf"));
    // Stored oldest first, on days 2, 3 and 4, while the rows below expect 4, 3, 2; a list in the
    // order of saving would fail.
    store({raster, overlay, vector});
    OfflineMapsScreen *screen = showManager();
    EXPECT_FALSE(screen->emptyLabel()->isVisible());
    const QList<QWidget *> cards = screen->mapCards();
    ASSERT_EQ(cards.size(), 3);

    // A map in "pbf" format offers no choice between base map and overlay and shows a note in its
    // place, so for it the expected base value is not used.
    const struct {
        const char *name;
        const char *facts;
        const char *source;
        bool choice;
        bool base;
    } rows[] = {
        {"Chart", "Size: 46.0 MB   ·   Zoom: 5–12   ·   PBF", "<none>", false, false},
        {"Depths", "Size: 1023 B   ·   Zoom: 5–12   ·   WEBP", "<none>", true, false},
        {"Gull Bay", "Size: 46.0 MB   ·   Zoom: 5–12   ·   PNG", "Source: Harbour survey office", true, true},
    };

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].name);
        QWidget *card = cards.at(i);
        EXPECT_EQ(cardText(card, "offlineMapName"), QString::fromUtf8(rows[i].name));
        EXPECT_EQ(cardText(card, "offlineMapFacts"), QString::fromUtf8(rows[i].facts));
        // Minimum latitude and longitude, then the maximum, with three decimals; the three maps
        // share one area.
        EXPECT_EQ(cardText(card, "offlineMapArea"), QString::fromUtf8("Area: 54.100,10.000 → 54.500,10.600"));
        EXPECT_EQ(cardText(card, "offlineMapSource"), QString::fromUtf8(rows[i].source));
        auto *asBase = card->findChild<QPushButton *>(QStringLiteral("offlineMapAsBase"));
        auto *asOverlay = card->findChild<QPushButton *>(QStringLiteral("offlineMapAsOverlay"));
        // findChild gives null where there is no such button, so both a missing and an unwanted
        // button fail here.
        EXPECT_EQ(asBase != nullptr, rows[i].choice);
        EXPECT_EQ(card->findChild<QWidget *>(QStringLiteral("offlineMapVectorNote")) != nullptr, !rows[i].choice);
        // The vector card has neither button, so their state is compared just where they exist.
        if (asBase != nullptr && asOverlay != nullptr) {
            EXPECT_EQ(asBase->isChecked(), rows[i].base);
            EXPECT_EQ(asOverlay->isChecked(), !rows[i].base);
        }
    }
    // Index 0 is the vector map, as it has the newest date.
    EXPECT_EQ(cardText(cards.at(0), "offlineMapVectorText"), QString::fromUtf8("Vector chart · S-52 style"));
}

// The bar's import button asks for an ".mbtiles" file, imports it and shows it in the list; a file that is
// no MBTiles file leaves the list as it was.
TEST_F(OfflineMapsUi, TheImportButtonImportsThePickedFileIntoTheList)
{
    // The folder and both files in it are removed when the test ends.
    QTemporaryDir folder;
    const QString chart = folder.filePath(QStringLiteral("gull-bay.mbtiles"));
    test::MBTilesFixture fixture;
    fixture.metadata = {{QStringLiteral("name"), QStringLiteral("Gull Bay")},
                        {QStringLiteral("minzoom"), QStringLiteral("5")},
                        {QStringLiteral("maxzoom"), QStringLiteral("12")}};
    fixture.tiles = {{5, 17, 12, test::solidTilePng(Qt::blue)}};
    test::writeMBTilesFile(chart, fixture);
    const QString junk = folder.filePath(QStringLiteral("junk.mbtiles"));
    {
        // The inner block closes the file at its end, so all bytes are written before the import
        // reads it.
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The name ends in ".mbtiles" but the content does not start with an SQLite header, so the
        // import can fail on the content alone.
        file.write(QByteArray(4096, 'x'));
    }

    // The junk comes first: zero cards after it show that the failed import left no entry, and the
    // good file then brings the count to exactly one.
    const struct {
        QString picked;
        const char *dialogTitle;
        int cards;
    } cases[] = {{junk, "Import failed", 0}, {chart, "Import successful", 1}};

    OfflineMapsScreen *screen = showManager();
    QToolButton *import = nullptr;
    // The button is found by its tooltip, so the English texts set in SetUp matter here.
    for (QToolButton *button : screen->appBar()->findChildren<QToolButton *>()) {
        if (button->toolTip() == QStringLiteral("Import map")) {
            import = button;
        }
    }
    ASSERT_NE(import, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dialogTitle);
        QList<FilePickRequest> asked;
        // Answers in place of the system's file dialog, which a test could not operate. It is set
        // anew for each case, because it carries that case's path as a copy and records the
        // request in that case's list.
        setFilePickPrompter(
            [&asked, picked = c.picked](QWidget *, FilePickRequest request) -> QCoro::Task<QStringList> {
                asked << request;
                co_return QStringList{picked};
            });
        import->click();
        AppDialog *dialog = test::waitForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(test::dialogTexts(dialog).title, QString::fromLatin1(c.dialogTitle));
        // Without a recorded request, first() below would read from an empty list.
        ASSERT_FALSE(asked.isEmpty());
        EXPECT_EQ(asked.first().extensions, QStringList{QStringLiteral("mbtiles")});
        EXPECT_FALSE(asked.first().multiple);
        test::pressClose(dialog);
        // Waits for the dialog to go as well as for the cards; otherwise the next case could pick
        // up the old dialog as its own.
        ASSERT_TRUE(QTest::qWaitFor(
            [screen, &c] {
                return screen->mapCards().size() == c.cards && test::shownDialog() == nullptr;
            },
            test::scaledMs()));
    }
    EXPECT_EQ(cardText(screen->mapCards().at(0), "offlineMapName"), QStringLiteral("Gull Bay"));
}

TEST_F(OfflineMapsUi, TheLayerChoiceIsSavedAndOnePartStaysChosen)
{
    store({uiMap(QStringLiteral("raster"), QStringLiteral("Gull Bay"), 2)});
    OfflineMapsScreen *screen = showManager();
    // Looks the button up again at each call. The list may build its cards anew after a change,
    // and a pointer kept from before the click would then lead to a deleted button.
    const auto part = [screen](const char *name) {
        return screen->mapCards().value(0)->findChild<QPushButton *>(QLatin1String(name));
    };
    part("offlineMapAsOverlay")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return part("offlineMapAsOverlay") != nullptr && part("offlineMapAsOverlay")->isChecked();
    }));
    std::optional<MBTilesMapData> stored;
    // The result comes out through a pointer to a local variable. This works because runTask
    // returns after the coroutine has ended.
    test::runTask([](std::optional<MBTilesMapData> *out) -> QCoro::Task<> {
        *out = co_await MBTilesMapData::loadById(QStringLiteral("raster"));
    }(&stored));
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->isBaseLayer);

    // Pressing the chosen part again leaves it chosen.
    part("offlineMapAsOverlay")->click();
    // A plain checkable button would switch off on the second press. There is no change to wait
    // for, so a short wait has to do.
    QTest::qWait(5);
    EXPECT_TRUE(part("offlineMapAsOverlay")->isChecked());
    EXPECT_FALSE(part("offlineMapAsBase")->isChecked());
}

TEST_F(OfflineMapsUi, DeletingAMapAsksFirstAndRemovesItOnlyOnYes)
{
    const MBTilesMapData map = uiMap(QStringLiteral("raster"), QStringLiteral("Gull Bay"), 2);
    store({map});
    OfflineMapsScreen *screen = showManager();
    // "Cancel" comes first: the size check at the start of the second round shows that the map is
    // still there, and only then is the deletion confirmed.
    for (const char *answer : {"cancelButton", "confirmButton"}) {
        SCOPED_TRACE(answer);
        ASSERT_EQ(screen->mapCards().size(), 1);
        screen->mapCards().at(0)->findChild<QToolButton *>(QStringLiteral("offlineMapDelete"))->click();
        AppDialog *dialog = test::waitForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Delete entry"));
        EXPECT_EQ(test::dialogTexts(dialog).message, QStringLiteral("Do you want to delete this Entry?"));
        dialog->findChild<QPushButton *>(QLatin1String(answer))->click();
        QTest::qWait(20);
    }
    // Deleting runs on after the dialog has closed, so the empty list is waited for.
    ASSERT_TRUE(QTest::qWaitFor([screen] {
        return screen->mapCards().isEmpty();
    }));
    EXPECT_TRUE(screen->emptyLabel()->isVisible());
}

TEST_F(OfflineMapsUi, WithoutMapsThePickerOffersOnlyTheOnlineMapsSelected)
{
    QWidget *page = push(new QWidget());
    CruisesData cruise;
    cruise.id = kUiCruise;
    bool called = false;
    // Started detached, because choose ends when the sheet is closed; waiting for it here would
    // block the clicks that close it.
    startDetached(OfflineMapPicker::choose(page, cruise, [&called]() -> QCoro::Task<> {
        called = true;
        co_return;
    }));
    AppDialog *sheet = test::waitForDialog();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->placement(), AppDialog::Placement::bottomSheet);
    const QList<SelectableListTile *> rows = sheet->findChildren<SelectableListTile *>();
    // The single row is the "none" entry. With no maps below it there is no divider either.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0)->titleLabel()->text(), QStringLiteral("(None — use online maps)"));
    EXPECT_TRUE(rows.at(0)->isSelected());
    EXPECT_EQ(sheet->findChild<QWidget *>(QStringLiteral("offlineMapPickerDivider")), nullptr);
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("offlineMapPickerTitle"))->text(),
              QStringLiteral("Map for this cruise"));
    // The language changes while the sheet is open, and both the title and the row must follow
    // without opening it again.
    AppState::instance().texts.fill(AppLanguages::fr);
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("offlineMapPickerTitle"))->text(),
              QStringLiteral("Carte pour cette croisière"));
    EXPECT_TRUE(rows.at(0)->titleLabel()->text().startsWith(QStringLiteral("(Aucune")));
    AppState::instance().texts.fill(AppLanguages::en);
    sheet->findChild<QToolButton *>(QStringLiteral("offlineMapPickerClose"))->click();
    QTest::qWait(10);
    EXPECT_FALSE(called) << "closing without a choice changes nothing";
}

// A row chosen is stored for the cruise and the callback runs; "none" clears the choice; the close button,
// a tap beside the sheet and Escape change nothing; the chosen row chosen again is stored again.
TEST_F(OfflineMapsUi, ThePickerStoresTheChoiceOfTheCruiseAndCallsBack)
{
    // Day 3 against day 2 of the raster map, so "Depths" is row 0 and "Gull Bay" row 1 in the
    // sheet.
    MBTilesMapData overlay = uiMap(QStringLiteral("overlay"), QStringLiteral("Depths"), 3, QStringLiteral("webp"));
    overlay.isBaseLayer = false;
    overlay.attribution = QStringLiteral("Survey");
    store({uiMap(QStringLiteral("raster"), QStringLiteral("Gull Bay"), 2), overlay});
    // Gives the first cases a stored choice that closing the sheet could wrongly change.
    test::runTask(MBTilesMapData::setActive(kUiCruise, QStringLiteral("raster")));
    const QString key = QString::fromLatin1(MBTilesMapData::kActiveMapKeyPrefix) + kUiCruise;
    QWidget *page = push(new QWidget());
    CruisesData cruise;
    cruise.id = kUiCruise;

    enum class Act { row, none, close, backdrop, escape };

    // The cases build on one another, since the choice stays in the settings: "raster" holds
    // through the first four, then "overlay" is stored, then nothing. The row number counts only
    // where a row is chosen.
    const struct {
        Act act;
        int row;
        std::optional<QString> stored;
        int calls;
    } cases[] = {
        {Act::close, 0, QStringLiteral("raster"), 0},
        {Act::backdrop, 0, QStringLiteral("raster"), 0},
        {Act::escape, 0, QStringLiteral("raster"), 0},
        {Act::row, 1, QStringLiteral("raster"), 1}, // the chosen one again
        {Act::row, 0, QStringLiteral("overlay"), 1},
        {Act::none, 0, std::nullopt, 1},
    };

    for (const auto &c : cases) {
        // Act and row in one number: closing with the button gives 20, the overlay row gives 0 and
        // the "none" entry 10.
        SCOPED_TRACE(static_cast<int>(c.act) * 10 + c.row);
        int calls = 0;
        bool done = false;
        // Everything comes in as a parameter. The lambda object is gone at the end of this
        // statement while its coroutine still waits for the sheet, so captured values would
        // dangle; parameters are kept in the coroutine's frame.
        startDetached([](QWidget *page, CruisesData cruise, int *calls, bool *done) -> QCoro::Task<> {
            // This lambda does capture, which works because it is a local of the waiting coroutine
            // and so lives until choose has returned.
            auto callback = [calls]() -> QCoro::Task<> {
                ++*calls;
                co_return;
            };
            co_await OfflineMapPicker::choose(page, cruise, callback);
            *done = true;
        }(page, cruise, &calls, &done));
        AppDialog *sheet = test::waitForDialog();
        ASSERT_NE(sheet, nullptr);
        const QList<SelectableListTile *> maps =
            sheet->findChildren<SelectableListTile *>(QStringLiteral("offlineMapPickerRow"));
        ASSERT_EQ(maps.size(), 2);
        EXPECT_EQ(maps.at(0)->titleLabel()->text(), QStringLiteral("Depths"));
        // The source stands at the end of the line when the map has one; the map without a source
        // has no trailing separator.
        EXPECT_EQ(maps.at(0)->subtitleLabel()->fullText(), QString::fromUtf8("5–12   ·   WEBP   ·   Survey"));
        EXPECT_EQ(maps.at(1)->subtitleLabel()->fullText(), QString::fromUtf8("5–12   ·   PNG"));
        const auto *none = sheet->findChild<SelectableListTile *>(QStringLiteral("offlineMapPickerNone"));
        // The selection expected in the sheet is taken from the settings, so each round also
        // checks that the previous choice is shown when the sheet opens again. An empty optional
        // means "none".
        const std::optional<QString> before = settings().getString(key);
        EXPECT_EQ(none->isSelected(), !before.has_value());
        EXPECT_EQ(maps.at(0)->isSelected(), before == QStringLiteral("overlay"));
        EXPECT_EQ(maps.at(1)->isSelected(), before == QStringLiteral("raster"));
        switch (c.act) {
        case Act::row:
            QTest::mouseClick(maps.at(c.row), Qt::LeftButton);
            break;
        case Act::none:
            // Chosen with the space bar, so the rows are tried by keyboard too. The cast is needed
            // because the pointer is const and keyClick takes a changeable widget.
            QTest::keyClick(const_cast<SelectableListTile *>(none), Qt::Key_Space);
            break;
        case Act::close:
            sheet->findChild<QToolButton *>(QStringLiteral("offlineMapPickerClose"))->click();
            break;
        case Act::backdrop:
            // The corner at (5, 5) belongs to the dialog widget but lies away from the sheet,
            // which stands at the bottom.
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
            break;
        case Act::escape:
            QTest::keyClick(sheet, Qt::Key_Escape);
            break;
        }
        // Set after choose has returned, so by now the store and the callback are over and their
        // results can be compared.
        ASSERT_TRUE(QTest::qWaitFor([&done] {
            return done;
        }));
        EXPECT_EQ(settings().getString(key), c.stored);
        EXPECT_EQ(calls, c.calls);
        if (c.act == Act::row || c.act == Act::none) {
            // The choice as the maps read it.
            std::optional<MBTilesMapData> active;
            test::runTask([](std::optional<MBTilesMapData> *out) -> QCoro::Task<> {
                *out = co_await MBTilesMapData::activeFor(kUiCruise);
            }(&active));
            // Turns the optional map into an optional id, so a cleared choice compares as equal to
            // "nothing stored".
            EXPECT_EQ(active.has_value() ? std::optional<QString>(active->id) : std::nullopt, c.stored);
        }
    }
}

TEST_F(OfflineMapsUi, APickedMapTheSettingsFileCannotTakeHoldsForTheRunAndIsSaid)
{
    store({uiMap(QStringLiteral("raster"), QStringLiteral("Gull Bay"), 2)});
    const test::UnwritableSettings unwritable;
    QWidget *page = push(new QWidget());
    CruisesData cruise;
    cruise.id = kUiCruise;
    // Shared ownership keeps the counter alive if an ASSERT leaves the test while the coroutine is
    // still waiting for the sheet.
    const auto calls = std::make_shared<int>(0);
    const std::shared_ptr<const bool> done =
        test::startTracked([](QWidget *page, CruisesData cruise, std::shared_ptr<int> calls) -> QCoro::Task<> {
            auto callback = [calls]() -> QCoro::Task<> {
                ++*calls;
                co_return;
            };
            co_await OfflineMapPicker::choose(page, cruise, callback);
        }(page, cruise, calls));
    AppDialog *sheet = test::waitForDialog();
    ASSERT_NE(sheet, nullptr);
    const QList<SelectableListTile *> maps =
        sheet->findChildren<SelectableListTile *>(QStringLiteral("offlineMapPickerRow"));
    ASSERT_EQ(maps.size(), 1);
    QTest::mouseClick(maps.first(), Qt::LeftButton);
    // The dialog is closed before the wait below, so an open message cannot hold up the end of the
    // choice.
    EXPECT_TRUE(test::closeSettingsNotSavedDialog());
    ASSERT_TRUE(QTest::qWaitFor(
        [&done] {
            return *done;
        },
        test::scaledMs()));
    // The map serves for this run: the maps are told and read it.
    EXPECT_EQ(*calls, 1);
    // Asks the way the maps do. The file took nothing, so the id can only come from the value held
    // for this run.
    std::optional<MBTilesMapData> active;
    test::runTask([](std::optional<MBTilesMapData> *out) -> QCoro::Task<> {
        *out = co_await MBTilesMapData::activeFor(kUiCruise);
    }(&active));
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->id, QStringLiteral("raster"));
}

// The entry "Map": for the cruise's skippers only; a choice activates the offline map and redraws the map
// screen that is still there.
TEST_F(OfflineMapsUi, TheMapMenuEntryIsForSkippersAndActivatesTheChosenMap)
{
    QWidget *page = push(new QWidget());
    CruisesData cruise;
    cruise.id = kUiCruise;
    // The entry takes the right from the cruise at the time of the call, so it is made anew in
    // each round. The second round leaves the right set, and the entry used further down relies on
    // that.
    for (bool skipper : {false, true}) {
        cruise.hasSkipperRights = skipper;
        const AppBarAction entry = mapLayerMenuEntry(page, cruise, [] {});
        EXPECT_EQ(entry.visible, skipper);
        EXPECT_EQ(entry.label, QStringLiteral("Map"));
        EXPECT_EQ(entry.icon, QStringLiteral("mdi:mapOutline"));
        EXPECT_TRUE(static_cast<bool>(entry.onPressed)) << "never an inert button";
    }

    // No file exists at the path of this map; choosing it must still store its id and ask for a
    // redraw.
    MBTilesMapData map = uiMap(QStringLiteral("missing-file"), QStringLiteral("Gull Bay"), 2);
    store({map});
    int redraws = 0;
    const AppBarAction entry = mapLayerMenuEntry(page, cruise, [&redraws] {
        ++redraws;
    });
    entry.onPressed();
    AppDialog *sheet = test::waitForDialog();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->findChild<SelectableListTile *>(QStringLiteral("offlineMapPickerRow")), Qt::LeftButton);
    // The redraw comes after the choice has been stored, so the settings can be read as soon as it
    // is counted.
    ASSERT_TRUE(QTest::qWaitFor([&redraws] {
        return redraws == 1;
    }));
    EXPECT_EQ(settings().getString(QString::fromLatin1(MBTilesMapData::kActiveMapKeyPrefix) + kUiCruise),
              QStringLiteral("missing-file"));

    // The map screen gone before the choice: the choice is stored, nothing is redrawn.
    entry.onPressed();
    sheet = test::waitForDialog();
    ASSERT_NE(sheet, nullptr);
    // Looked up before the pop, as the sheet may close together with its page.
    QWidget *none = sheet->findChild<SelectableListTile *>(QStringLiteral("offlineMapPickerNone"));
    root->navigator()->pop();
    QTest::qWait(5);
    // If the sheet went with the page, the row is gone as well and must not be clicked; with the
    // sheet still open, the click makes the late choice.
    if (!openDialogs().isEmpty()) {
        QTest::mouseClick(none, Qt::LeftButton);
    }
    QTest::qWait(20);
    // The one redraw is that of the first choice. The wait before it gives a wrong second one time
    // to arrive.
    EXPECT_EQ(redraws, 1);
}

} // namespace
} // namespace velmar
