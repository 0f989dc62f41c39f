// The weather source setting: the stored mode, the settings card and page, the maps' joins to it, and the
// address of the external wind map.
#include "weather/weather_settings.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/snack_bar.h"
#include "map/map_weather_joins.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"
#include "support/unwritable_settings.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <chrono>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

// The settings key behind the tests' direct reads and writes, so an expectation can look at the
// stored text without going through the page or the service.
const QString kWeatherModeKey = QStringLiteral("weather.mode");

// Each test gets an empty weather setting, English texts and a shown root window whose navigator
// holds the pages. Widgets read the setting through the same preferences store that the helpers
// write to, so a test must store its value before it builds the widget that should show it.
class WeatherSetting : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // Without transitions a pushed or popped page reaches its final state sooner; the switch
        // is global, so TearDown turns it back on.
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        // Every test starts with the key absent, which is what lets a later check for no stored
        // value prove that nothing was saved yet.
        forget();
        root = test::showRoot(QSize(900, 700));
    }

    void TearDown() override
    {
        test::closeRoot(root);
        // The opener, the joins and the transitions switch outlive a single test. An opener may
        // hold a reference to a local list of the test body, which is already gone here, so it has
        // to be replaced before anything else can call it.
        setExternalUrlOpener({});
        mapWeatherJoins() = MapWeatherJoins::defaults();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    static SettingsStore &settings() { return AppState::instance().preferences(); }

    static void store(const QString &value)
    {
        // The text goes in as a parameter because a coroutine keeps its parameters in its own
        // frame, while captures stay in the lambda object.
        test::runTask([](QString text) -> QCoro::Task<> {
            co_await settings().setString(kWeatherModeKey, text);
        }(value));
    }

    // Removing the key differs from storing an empty text: afterwards the store reports no value
    // at all.
    static void forget()
    {
        test::runTask([]() -> QCoro::Task<> {
            co_await settings().remove(kWeatherModeKey);
        }());
    }

    // Opens the settings page directly, without the card. EXPECT is used since gtest's ASSERT
    // macros only work in functions returning void, so the pointer comes back even when the wait
    // fails. The page is deleted once it is left, so a caller that closes it should watch it
    // through a QPointer.
    WeatherSourceSettings *pushPage()
    {
        auto *page = new WeatherSourceSettings();
        root->navigator()->push(page);
        EXPECT_TRUE(QTest::qWaitFor([page] {
            return page->isVisible();
        }));
        return page;
    }

    // Puts the card on the navigator as if it were a page, so that its button can be clicked and
    // the settings page opens above it.
    WeatherSettingsCard *showCard()
    {
        auto *card = new WeatherSettingsCard();
        card->resize(390, 600);
        root->navigator()->push(card);
        EXPECT_TRUE(QTest::qWaitFor([card] {
            return card->isVisible();
        }));
        return card;
    }

    std::unique_ptr<MainApp> root;
};

// Stored names match exactly, including case: "openMeteo" selects the source, but "openmeteo" and
// the prefixed "WeatherMode.google" fall back to off, as do an empty text and a missing key.
TEST_F(WeatherSetting, TheStoredNameChoosesTheModeAndAnythingElseIsOff)
{
    const struct {
        std::optional<QString> stored;
        WeatherMode mode;
        QString cardLine;
    } cases[] = {
        {std::nullopt, WeatherMode::off, QStringLiteral("Weather source: Off")},
        {QStringLiteral("off"), WeatherMode::off, QStringLiteral("Weather source: Off")},
        {QStringLiteral("openMeteo"),
         WeatherMode::openMeteo,
         QStringLiteral("Weather source: Open-Meteo (free, no key)")},
        {QStringLiteral("google"), WeatherMode::google, QStringLiteral("Weather source: Google Weather (shared key)")},
        {QStringLiteral("openmeteo"), WeatherMode::off, QStringLiteral("Weather source: Off")},
        {QStringLiteral("WeatherMode.google"), WeatherMode::off, QStringLiteral("Weather source: Off")},
        {QString(), WeatherMode::off, QStringLiteral("Weather source: Off")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("(nothing)")).toStdString());
        // An optional holding an empty text still counts as set, so that case goes through store()
        // and only the nullopt case removes the key.
        if (c.stored) {
            store(*c.stored);
        } else {
            forget();
        }
        EXPECT_EQ(WeatherService::instance().mode(), c.mode);
        // The maps only ask whether a source is chosen.
        EXPECT_EQ(MapWeatherJoins::defaults().weatherSourceChosen(), c.mode != WeatherMode::off);
        // Card and page are built anew for each case and read at once, with no root or event loop,
        // so both must take the mode from the store while they are constructed.
        auto card = std::make_unique<WeatherSettingsCard>();
        EXPECT_EQ(card->sourceLabel()->text(), c.cardLine);
        auto page = std::make_unique<WeatherSourceSettings>();
        EXPECT_EQ(page->mode(), c.mode);
        for (WeatherMode mode : {WeatherMode::off, WeatherMode::openMeteo, WeatherMode::google}) {
            EXPECT_EQ(page->modeRow(mode)->isChecked(), mode == c.mode);
        }
    }
    // The display form carries a prefix that the stored form lacks; the table above shows that a
    // prefixed name is not accepted back from the store.
    EXPECT_EQ(weatherModeText(WeatherMode::openMeteo), QStringLiteral("WeatherMode.openMeteo"));
}

TEST_F(WeatherSetting, SavingStoresTheChoiceAndTheCardShowsIt)
{
    WeatherSettingsCard *card = showCard();
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Weather markers"));
    EXPECT_EQ(card->configureButton()->text(), QStringLiteral("Configure weather source"));

    QTest::mouseClick(card->configureButton(), Qt::LeftButton);
    WeatherSourceSettings *page = nullptr;
    // The card is on top until the new page arrives, and the cast yields null for it, so the wait
    // ends only when the settings page itself is on top and visible.
    ASSERT_TRUE(QTest::qWaitFor([this, &page] {
        page = qobject_cast<WeatherSourceSettings *>(root->navigator()->top());
        return page != nullptr && page->isVisible();
    }));
    EXPECT_EQ(page->appBar()->title(), QStringLiteral("Weather markers"));
    EXPECT_EQ(page->helpButton()->topic(), HelpTopic::weatherTides);
    EXPECT_EQ(page->modeRow(WeatherMode::google)->text(), QStringLiteral("Google Weather (shared key)"));
    QTest::mouseClick(page->modeRow(WeatherMode::openMeteo), Qt::LeftButton);
    EXPECT_EQ(page->mode(), WeatherMode::openMeteo);
    // Choosing a row changes the page's own mode only; the store stays untouched until the save
    // button is pressed.
    EXPECT_FALSE(settings().getString(kWeatherModeKey).has_value());

    // Saving closes and deletes the page, which turns this pointer null. From then on the raw page
    // pointer dangles until it is assigned again further down.
    const QPointer<WeatherSourceSettings> alive(page);
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&alive] {
        return alive.isNull();
    }));
    EXPECT_EQ(settings().getString(kWeatherModeKey), QStringLiteral("openMeteo"));
    SnackBar *notice = SnackBar::current(root.get());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("Weather settings saved"));
    EXPECT_EQ(notice->duration(), 4s);
    // The card may refresh a little after the page is gone, so its line is waited for instead of
    // being read once.
    EXPECT_TRUE(QTest::qWaitFor([card] {
        return card->sourceLabel()->text() == QStringLiteral("Weather source: Open-Meteo (free, no key)");
    }));
    EXPECT_EQ(card->mode(), WeatherMode::openMeteo);

    // The card and the page follow a switch of language.
    AppState::instance().texts.fill(AppLanguages::de);
    // Read without a wait: the labels must change within the call that fills the texts.
    EXPECT_EQ(card->sourceLabel()->text(), QStringLiteral("Wetterquelle: Open-Meteo (kostenlos, ohne Schlüssel)"));
    page = pushPage();
    EXPECT_EQ(page->modeRow(WeatherMode::off)->text(), QStringLiteral("Aus"));
    AppState::instance().texts.fill(AppLanguages::fr);
    EXPECT_EQ(page->modeRow(WeatherMode::off)->text(), QStringLiteral("Désactivée"));
}

// Uses google as the stored value and off as the unsaved choice, so a stray save would show up
// both in the store and on the card.
TEST_F(WeatherSetting, LeavingWithoutSavingStoresNothing)
{
    store(QStringLiteral("google"));
    WeatherSettingsCard *card = showCard();
    QTest::mouseClick(card->configureButton(), Qt::LeftButton);
    WeatherSourceSettings *page = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([this, &page] {
        page = qobject_cast<WeatherSourceSettings *>(root->navigator()->top());
        return page != nullptr && page->isVisible();
    }));
    EXPECT_EQ(page->mode(), WeatherMode::google);
    QTest::mouseClick(page->modeRow(WeatherMode::off), Qt::LeftButton);
    EXPECT_EQ(page->mode(), WeatherMode::off);

    const QPointer<WeatherSourceSettings> alive(page);
    QTest::mouseClick(page->appBar()->backButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&alive] {
        return alive.isNull();
    }));
    EXPECT_EQ(settings().getString(kWeatherModeKey), QStringLiteral("google"));
    // Lets pending events run first, so a late and wrong refresh of the card would be noticed.
    QTest::qWait(20);
    EXPECT_EQ(card->sourceLabel()->text(), QStringLiteral("Weather source: Google Weather (shared key)"));
}

// A failed save must leave the user where they were: same page, same unsaved choice, an error
// dialog and no notice of success.
TEST_F(WeatherSetting, AFailedWriteKeepsThePageOpenWithTheError)
{
    // Stays in force until the end of the test, so the direct setMode call at the bottom fails for
    // the same reason as the save button.
    const test::UnwritableSettings unwritable;
    AppState::instance().texts.fill(AppLanguages::de);
    WeatherSourceSettings *page = pushPage();
    QTest::mouseClick(page->modeRow(WeatherMode::openMeteo), Qt::LeftButton);
    const QPointer<WeatherSourceSettings> alive(page);
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);

    AppDialog *dialog = nullptr;
    // The dialog is looked up afresh on every poll and matched by its title, so neither a null nor
    // another dialog ends the wait. The time limit is scaled and handed over in milliseconds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&dialog] {
            dialog = test::shownDialog();
            return dialog != nullptr && test::dialogTexts(dialog).title == QStringLiteral("Speichern fehlgeschlagen");
        },
        int(test::scaled(5s).count())));
    EXPECT_EQ(test::dialogTexts(dialog).message,
              QStringLiteral("Die Einstellungen konnten auf diesem Gerät nicht gespeichert werden. Bitte versuchen Sie "
                             "es erneut."));
    test::pressClose(dialog);
    ASSERT_FALSE(alive.isNull());
    EXPECT_EQ(root->navigator()->top(), page);
    EXPECT_EQ(page->mode(), WeatherMode::openMeteo);
    EXPECT_EQ(SnackBar::current(root.get()), nullptr);

    // The store's own call says so as well.
    bool raised = false;
    // The exception is caught inside the coroutine and reported through the pointer. The flag is
    // set only if the error names the weather key, so a failure on another key would not pass.
    test::runTask([](bool *out) -> QCoro::Task<> {
        try {
            co_await WeatherService::instance().setMode(WeatherMode::google);
        } catch (const SettingsWriteError &error) {
            *out = error.key() == QStringLiteral("weather.mode");
        }
    }(&raised));
    EXPECT_TRUE(raised);
}

TEST_F(WeatherSetting, TheWindMapShowsTheCentreOfTheVisibleAreaAtAScaleFromTheZoom)
{
    const LatLngBounds baltic{{53.0, 10.0}, {55.0, 12.0}};

    // The fragment is centre longitude, centre latitude, then scale. The expected scales fit 80
    // times the zoom squared, held between 200 and 50000: zoom 10 gives 8000, 5.05 gives 2040.2
    // and so 2040, 1.5 gives 180 and is raised to 200, 30 gives 72000 and is cut to 50000. The
    // last two rows cover a southern latitude and bounds that straddle the zero meridian, where
    // -0.5 and 0.4 average to -0.05.
    const struct {
        LatLngBounds bounds;
        double zoom;
        QString fragment;
    } cases[] = {
        {baltic, 1.5, QStringLiteral("11.00,54.00,200")},
        {baltic, 10.0, QStringLiteral("11.00,54.00,8000")},
        {baltic, 30.0, QStringLiteral("11.00,54.00,50000")},
        {baltic, 5.05, QStringLiteral("11.00,54.00,2040")},
        {baltic, 0.0, QStringLiteral("11.00,54.00,200")},
        {{{-34.1, 150.9}, {-33.7, 151.4}}, 12.0, QStringLiteral("151.15,-33.90,11520")},
        {{{43.0, -0.5}, {44.0, 0.4}}, 7.5, QStringLiteral("-0.05,43.50,4500")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.zoom);
        EXPECT_EQ(nullschoolUrl(c.bounds, c.zoom),
                  QStringLiteral("https://earth.nullschool.net/#current/wind/surface/level/orthographic=")
                      + c.fragment);
    }

    // The deployment's page, opened through the application's link opener by the map's join.
    test::runTask([]() -> QCoro::Task<> {
        // Stored only after the table has run, since those cases expect the public address as the
        // base. From here on the stored address replaces it, while the fragment is built the same
        // way.
        co_await settings().setString(QStringLiteral("weather.windMapUrl"), QStringLiteral("https://wind.example/"));
    }());
    QList<QUrl> opened;
    setExternalUrlOpener([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    EXPECT_TRUE(MapWeatherJoins::defaults().openWindMapInBrowser(baltic, 10.0));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toString(),
              QStringLiteral("https://wind.example/#current/wind/surface/level/orthographic=11.00,54.00,8000"));

    // An address the platform cannot open is left alone, without a line in the log.
    test::runTask([]() -> QCoro::Task<> {
        co_await settings().setString(QStringLiteral("weather.windMapUrl"), QStringLiteral("not an address"));
    }());
    // Cleared right before the call, so that the empty history checked below speaks for this call
    // alone.
    AppState::instance().logger().clearHistory();
    EXPECT_FALSE(NullschoolUrl::openInBrowser(baltic, 10.0));
    // Still the one entry from the earlier call: the opener was not even asked.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(AppState::instance().logger().history().empty());

    // No browser took the address: the map is told, so it can say so.
    test::runTask([]() -> QCoro::Task<> {
        co_await settings().setString(QStringLiteral("weather.windMapUrl"), QStringLiteral("https://wind.example/"));
    }());
    // The address is a good one again, so the false result below can only come from the opener's
    // answer.
    setExternalUrlOpener([](const QUrl &) {
        return false;
    });
    EXPECT_FALSE(NullschoolUrl::openInBrowser(baltic, 10.0));
}

} // namespace
} // namespace velmar
