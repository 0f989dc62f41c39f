// The tide source settings: the card of the settings screen and the page that chooses the source.
#include "weather/tide_settings.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/snack_bar.h"
#include "map/map_weather_joins.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/shown_root.h"
#include "support/test_env.h"
#include "support/unwritable_settings.h"
#include "weather/tide_service.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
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

// Both the Open-Meteo and the Off choice are expected to show this note, so a changed note proves
// a click only when WorldTides is involved.
const QString kTideModelNote = QStringLiteral("Model data (Open-Meteo) – not an official tide table");
const QString kTideStationNote = QStringLiteral("Station-based prediction – data by WorldTides (worldtides.info)");

// Shows the card as a pushed page under a real root, so a test can click through from the card to
// the source page and back. The card stays below the source page and can be checked after that
// page has closed.
class TideSettings : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // Transitions are a static switch on Navigator, so the value set here outlasts the fixture
        // and TearDown has to turn it back on for later tests.
        Navigator::setTransitionsEnabled(false);
        // The tests compare literal English texts, so the language is filled before the card is
        // built.
        AppState::instance().texts.fill(AppLanguages::en);
        root = test::showRoot(QSize(900, 700));
        card = new TideSettingsCard();
        card->resize(390, 600);
        root->navigator()->push(card);
        EXPECT_TRUE(QTest::qWaitFor([this] {
            return card->isVisible();
        }));
    }

    void TearDown() override
    {
        // The root goes first, while the state set up by the base fixture still exists for the
        // widgets that use it.
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Opens the page with the card's button.
    TideSourceSettings *openPage()
    {
        QTest::mouseClick(card->setUpButton(), Qt::LeftButton);
        TideSourceSettings *page = nullptr;
        // Until the page is pushed the top is still another widget and the cast gives null, so the
        // loop polls for both the type and the visibility. A timeout is recorded as a failure but
        // does not stop the test; the result may then be null.
        EXPECT_TRUE(QTest::qWaitFor([this, &page] {
            page = qobject_cast<TideSourceSettings *>(root->navigator()->top());
            return page != nullptr && page->isVisible();
        }));
        return page;
    }

    static void waitClosed(TideSourceSettings *page)
    {
        // A QPointer turns null when its object is destroyed, so this waits for the deletion of
        // the page, not just for it to be hidden. The page must still exist on entry, because the
        // QPointer is built from the raw pointer.
        const QPointer<TideSourceSettings> alive(page);
        EXPECT_TRUE(QTest::qWaitFor([&alive] {
            return alive.isNull();
        }));
    }

    std::unique_ptr<MainApp> root;
    TideSettingsCard *card = nullptr;
};

TEST_F(TideSettings, NothingStoredIsOffWithTheModelNote)
{
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Tides"));
    EXPECT_EQ(card->sourceLabel()->text(), QStringLiteral("Tide source: Off"));
    EXPECT_EQ(card->setUpButton()->text(), QStringLiteral("Set up tide source"));

    TideSourceSettings *page = openPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->appBar()->title(), QStringLiteral("Tides"));
    EXPECT_EQ(page->helpButton()->topic(), HelpTopic::weatherTides);
    EXPECT_TRUE(page->modeButton(TideMode::off)->isChecked());

    // Off is checked when the page opens, so it comes last here: each click in the loop then
    // really changes the selection, and the note goes from model to station and back to model.
    const struct {
        TideMode mode;
        const char *label;
        QString note;
    } options[] = {
        {TideMode::openMeteo, "Open-Meteo (free, no key)", kTideModelNote},
        {TideMode::worldTides, "WorldTides (station-based)", kTideStationNote},
        {TideMode::off, "Off", kTideModelNote},
    };

    EXPECT_EQ(page->noteLabel()->text(), kTideModelNote);
    for (const auto &o : options) {
        EXPECT_EQ(page->modeButton(o.mode)->text(), QString::fromUtf8(o.label));
        QTest::mouseClick(page->modeButton(o.mode), Qt::LeftButton);
        EXPECT_EQ(page->mode(), o.mode);
        EXPECT_EQ(page->noteLabel()->text(), o.note) << o.label;
    }
    // Choosing stores nothing.
    EXPECT_FALSE(AppState::instance().preferences().containsKey(QStringLiteral("tides.mode")));
}

TEST_F(TideSettings, LeavingWithoutSavingKeepsTheOldSource)
{
    // The source is stored before the page opens, because the page is expected to come up with the
    // stored mode checked.
    test::runTask(TideService::setMode(TideMode::openMeteo));
    TideSourceSettings *page = openPage();
    EXPECT_TRUE(page->modeButton(TideMode::openMeteo)->isChecked());
    QTest::mouseClick(page->modeButton(TideMode::worldTides), Qt::LeftButton);
    // Proves that the click was taken; otherwise the unchanged source below could simply come from
    // a missed click.
    EXPECT_EQ(page->noteLabel()->text(), kTideStationNote);
    QTest::mouseClick(page->appBar()->backButton(), Qt::LeftButton);
    waitClosed(page);
    EXPECT_EQ(TideService::mode(), TideMode::openMeteo);
    EXPECT_EQ(card->sourceLabel()->text(), QStringLiteral("Tide source: Open-Meteo (free, no key)"));
}

TEST_F(TideSettings, SavingStoresTheSourceAndTheCardAndMapsFollow)
{
    // Held by reference and called before and after saving, so the maps' answer must come from the
    // current setting and not from a value fixed when the hook was installed.
    const auto &chosen = mapWeatherJoins().tideSourceChosen;
    // Stops the test before an unset hook is called.
    ASSERT_TRUE(bool(chosen));
    EXPECT_FALSE(chosen());

    TideSourceSettings *page = openPage();
    QTest::mouseClick(page->modeButton(TideMode::worldTides), Qt::LeftButton);
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    waitClosed(page);
    // Reads the raw key instead of asking TideService, which pins the stored spelling of the mode.
    EXPECT_EQ(AppState::instance().preferences().getString(QStringLiteral("tides.mode")), QStringLiteral("worldTides"));
    SnackBar *notice = SnackBar::current(root.get());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("Tide settings saved"));
    EXPECT_EQ(notice->duration(), 4s);
    // The card's label is polled, since it may be updated later than the page closes.
    EXPECT_TRUE(QTest::qWaitFor([this] {
        return card->sourceLabel()->text() == QStringLiteral("Tide source: WorldTides (station-based)");
    }));
    EXPECT_TRUE(chosen());

    AppState::instance().texts.fill(AppLanguages::de);
    // Read without polling: the label has to be in the new language by the time the fill returns.
    EXPECT_EQ(card->sourceLabel()->text(), QStringLiteral("Gezeitenquelle: WorldTides (stationsbasiert)"));
}

TEST_F(TideSettings, AFailedWriteKeepsThePageOpenWithTheError)
{
    test::runTask(TideService::setMode(TideMode::openMeteo));
    // Must come after the setMode above, which needs a working store. It is a named object so that
    // it lasts to the end of the test; a temporary would be gone after its own statement.
    const test::UnwritableSettings unwritable;
    TideSourceSettings *page = openPage();
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->modeButton(TideMode::worldTides), Qt::LeftButton);
    // Taken before the click, so that a page closed by mistake shows up as null below instead of
    // as a dangling pointer.
    const QPointer<TideSourceSettings> alive(page);
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);

    ASSERT_TRUE(test::closeSettingsNotSavedDialog());
    ASSERT_FALSE(alive.isNull());
    EXPECT_EQ(root->navigator()->top(), page);
    // The unsaved choice survives the failure, so the user can try again without choosing anew.
    EXPECT_EQ(page->mode(), TideMode::worldTides);
    EXPECT_EQ(SnackBar::current(root.get()), nullptr);
}

} // namespace
} // namespace velmar
