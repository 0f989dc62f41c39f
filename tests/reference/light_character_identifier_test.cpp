// The light identification page: the progress indicator until the catalogue is loaded, the result after
// every press and release on a stopwatch the tests drive, the catalogue cards, and the matching lights near
// the boat from the stored nearby-lights answer or a scripted List of Lights.
#include "reference/lights/ui/light_character_identifier.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "platform/settings/settings_store.h"
#include "reference/lights/nearby_lights_service.h"
#include "reference/lights/ui/light_press_button.h"
#include "reference/lights/ui/nearby_light_card.h"
#include "reference/lights/ui/reference_card.h"
#include "reference/seamarks/seamark_catalog.h"
#include "reference/seamarks/seamark_entry_sheet.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

namespace velmar::light_character_identifier_test
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// Drives the identification page with simulated time and checks its labels, hints, entry cards and
// matching lights. The fixture gives the page a clock that reads the fixture's `wall`, so a test
// passes time by adding to `wall` between pressDown() and pressUp(), and long light patterns need
// no real waiting. The catalogue, the settings and the last position are shared state outside the
// page, so tests put them in place before open() creates it. Real waiting remains for asynchronous
// work such as the catalogue load, the nearby lights and navigation.
const GeoPosition kBoat{43.5, 16.25};

// The ids have to match those the page derives from a result: F looks up lightFixed and Fl(3) 10s
// looks up lightGroupFlashing3. The last entry has no lightCharacter and belongs to another
// category.
const char *const kIdentifierStructure = R"json({"entries":[
    {"id":"lightFixed","category":"lightCharacters","lightCharacter":"F"},
    {"id":"lightGroupFlashing3","category":"lightCharacters","lightCharacter":"Fl(3)"},
    {"id":"lightFlashing","category":"lightCharacters","lightCharacter":"Fl"},
    {"id":"safeWater","category":"otherMarks"}
]})json";

// Keyed by the ids of the structure above. A card shows the name as its title, for example "Fixed
// light" for lightFixed.
const char *const kIdentifierTexts = R"json({
    "lightFixed":{"name":"Fixed light"},
    "lightGroupFlashing3":{"name":"Group flashing (3)"},
    "lightFlashing":{"name":"Flashing"},
    "safeWater":{"name":"Safe water"}
})json";

// A stopwatch the test moves by hand: `wall` is the time of the test's world, the clock counts from its start.
class HandClock : public PressClock
{
public:
    // The pointer is not owned and is read again at each start and each running elapsedMs(), so
    // the variable has to outlive the clock.
    explicit HandClock(qint64 *wall)
        : m_wall(wall)
    {
    }

    [[nodiscard]] bool isRunning() const override { return m_running; }

    // Takes the current wall time as zero: after a start at 100000, a wall time of 100600 reads as
    // 600 ms.
    void start() override
    {
        m_running = true;
        m_startedAt = *m_wall;
    }

    // The old start time stays behind without effect, because elapsedMs() returns 0 while stopped
    // and start() overwrites it.
    void reset() override { m_running = false; }

    [[nodiscard]] qint64 elapsedMs() const override { return m_running ? *m_wall - m_startedAt : 0; }

private:
    qint64 *m_wall;
    bool m_running = false;
    qint64 m_startedAt = 0;
};

// Fields not set here, such as rangeNm, keep the defaults of LightSector.
LightSector lightSector(const char *character, const char *colour, int group, double period)
{
    LightSector made;
    made.character = QString::fromLatin1(character);
    made.colour = QString::fromLatin1(colour);
    made.group = group;
    made.periodSeconds = period;
    return made;
}

NearbyLight nearbyLight(const char *name, GeoPosition at, const char *type, QList<LightSector> sectors)
{
    return NearbyLight{QString::fromUtf8(name), QString(), at, QString::fromLatin1(type), std::move(sectors)};
}

// Keeps the order of the cards and repeats a name that has two cards, so a comparison with a
// one-element list also proves that a light is not listed twice.
QStringList lightNames(const QList<NearbyLightCard *> &cards)
{
    QStringList names;
    for (const NearbyLightCard *card : cards) {
        names.append(card->light().name);
    }
    return names;
}

class LightIdentifier : public test::AppFixture
{
protected:
    // The base fixture is set up first and torn down last, so the AppState changes made here lie
    // within its lifetime. The catalogue is reset so that entries loaded by an earlier test are
    // not used again, and both service addresses lead to the scripted servers.
    void SetUp() override
    {
        test::AppFixture::SetUp();
        (void)initAssets();
        AppState::instance().texts.fill(AppLanguages::en);
        resetSeamarkCatalogForTests();
        useCatalog(kIdentifierStructure, kIdentifierTexts);
        setUrl("lights.ngaUrl", nga);
        setUrl("lights.overpassUrl", overpass);
    }

    // The order matters: the page goes first, so it is no longer there when the held answers are
    // released, and the root closes after the page it may have been showing. If a test has already
    // destroyed the page, the QPointer is null and the delete does nothing. The asset reader and
    // the transitions switch are global and are put back for the next test.
    void TearDown() override
    {
        delete screen.data();
        if (root) {
            test::closeRoot(root);
        }
        nga.releaseHeld();
        overpass.releaseHeld();
        setSeamarkAssetReaderForTests({});
        resetSeamarkCatalogForTests();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Installs a reader that returns the structure for its own asset path and the texts for any
    // other path. Call it before open(), since the page loads its catalogue from whatever reader
    // is in place. The lambda holds its own copies of the bytes.
    static void useCatalog(const char *structure, const char *texts)
    {
        const QByteArray structureBytes(structure);
        const QByteArray textBytes(texts);
        setSeamarkAssetReaderForTests([structureBytes, textBytes](const QString &path) {
            return path == seamarkStructureAssetPath() ? structureBytes : textBytes;
        });
    }

    static void setUrl(const char *key, const test::ScriptedHttpServer &server)
    {
        (void)AppState::instance().preferences().setString(QString::fromLatin1(key),
                                                           server.baseUrl().toString() + QLatin1Char('/'));
    }

    // Creates the page with the
    // hand clock and waits until
    // its catalogue has loaded.
    void open(bool waitForCatalog = true)
    {
        // The page takes over the clock, and the fixture steers it through `wall` alone. The page
        // is created without a parent, so TearDown deletes it if nothing else has.
        auto clock = std::make_unique<HandClock>(&wall);
        screen = new LightCharacterIdentifier(std::move(clock));
        if (waitForCatalog) {
            ASSERT_TRUE(QTest::qWaitFor([this] {
                return screen->isCatalogLoaded();
            }));
        }
    }

    // Presses for `on` ms and
    // leaves it dark for `dark`
    // ms, the whole pattern
    // `times` over.
    void tap(const QList<QPair<qint64, qint64>> &pattern, int times)
    {
        // One round of {500, 1500}, {500, 1500}, {500, 5500} moves `wall` by 10000 ms, with
        // flashes starting at 0, 2000 and 4000 ms. Three rounds make nine presses over 30 s. The
        // last dark time has passed on return, but no press follows to end it.
        for (int i = 0; i < times; ++i) {
            for (const auto &[on, dark] : pattern) {
                screen->pressDown();
                wall += on;
                screen->pressUp();
                wall += dark;
            }
        }
    }

    // Starts away from 0 so that a time counted from the first press differs from a plain reading
    // of `wall`: the first press must come out as 0, not 100000.
    qint64 wall = 100000;
    // Turns null as soon as the page is destroyed, whoever deletes it. TearDown and the test of a
    // closed page rely on that.
    QPointer<LightCharacterIdentifier> screen;
    std::unique_ptr<MainApp> root;
    // Both services fail by default, so nearby lights have to come from the stored answer unless a
    // test installs a handler of its own.
    test::ScriptedHttpServer nga{[](const Request &) {
        return Answer{500, "down", {}, 0};
    }};
    test::ScriptedHttpServer overpass{[](const Request &) {
        return Answer{500, "down", {}, 0};
    }};
};

TEST_F(LightIdentifier, OnlyTheProgressIndicatorUntilTheCatalogueHasLoaded)
{
    // Skips the wait, so the input below reaches a page whose catalogue is still loading.
    open(false);
    screen->resize(400, 700);
    screen->show();
    screen->pressDown();
    // Long enough to read as a fixed light if it were recorded, since 9000 ms is above the limit
    // of 8000 ms. The empty label below therefore shows that the press was dropped.
    wall += 9000;
    screen->pressUp();
    // Sent straight to the page, because there is no press button yet that could take the key.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(screen, &space);

    EXPECT_TRUE(screen->showsSpinner());
    EXPECT_EQ(screen->pressButton(), nullptr);
    EXPECT_TRUE(screen->presses().isEmpty()) << "nothing is recorded "
                                                "before the button "
                                                "shows";
    EXPECT_TRUE(screen->resultLabel().isEmpty());
    EXPECT_TRUE(screen->hintText().isEmpty());

    // qWaitFor() keeps the event loop running so that the load can finish. The early press must
    // not surface afterwards either, hence the check for an empty hint.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return screen->isCatalogLoaded();
    }));
    EXPECT_FALSE(screen->showsSpinner());
    EXPECT_NE(screen->pressButton(), nullptr);
    EXPECT_TRUE(screen->hintText().isEmpty()) << "an empty result area "
                                                 "before the first "
                                                 "press";
}

TEST_F(LightIdentifier, FirstPressAsksToKeepTappingWhileHeldAndAfterRelease)
{
    open();
    const QString keepTapping = QStringLiteral("Keep tapping along "
                                               "— not enough data "
                                               "yet…");
    screen->pressDown();
    EXPECT_TRUE(screen->isPressed());
    EXPECT_TRUE(screen->pressButton()->isHeld());
    EXPECT_EQ(screen->hintText(), keepTapping);
    // One flash of 600 ms has no second flash to measure a period from and is too short for a
    // fixed light, so the hint has to stay after the release.
    wall += 600;
    screen->pressUp();
    EXPECT_FALSE(screen->pressButton()->isHeld());
    EXPECT_EQ(screen->hintText(), keepTapping);
    ASSERT_EQ(screen->presses().size(), 1);
    EXPECT_EQ(screen->presses().first().downMs, 0) << "the stopwatch starts "
                                                      "at the first press";
    EXPECT_EQ(screen->presses().first().upMs, 600);
}

TEST_F(LightIdentifier, ASinglePressOfEightSecondsIsFixedOnceReleased)
{
    // The limit is inclusive: 8000 ms reads as fixed, 7999 ms does not.
    const struct {
        const char *name;
        qint64 heldMs;
        bool fixed;
    } cases[] = {
        {"just under 8 s", 7999, false},
        {"exactly 8 s", 8000, true},
        {"longer", 12000, true},
    };

    open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its press to be the only one, with the stopwatch back at 0. Otherwise
        // the press of the previous case would count as well.
        screen->reset();
        screen->pressDown();
        wall += c.heldMs;
        EXPECT_TRUE(screen->resultLabel().isEmpty()) << "while held the "
                                                        "on-time counts "
                                                        "as 0";
        EXPECT_TRUE(screen->entryCards().isEmpty());
        screen->pressUp();
        if (c.fixed) {
            EXPECT_EQ(screen->resultLabel(), QStringLiteral("F"));
            EXPECT_EQ(screen->entryCardIds(),
                      QStringList{"lightFixe"
                                  "d"});
            EXPECT_TRUE(screen->hintText().isEmpty());
        } else {
            EXPECT_TRUE(screen->resultLabel().isEmpty());
            EXPECT_FALSE(screen->hintText().isEmpty());
        }
    }
}

TEST_F(LightIdentifier, TheDeleteButtonClearsTheResultAndTimingRestartsAtTheNextPress)
{
    open();
    // Three rounds let the page find both the group of 3 and the period of 10 s. The card must be
    // the one for the group, not the plain lightFlashing entry.
    tap({{500, 1500}, {500, 1500}, {500, 5500}}, 3);
    EXPECT_EQ(screen->resultLabel(), QStringLiteral("Fl(3) 10s"));
    EXPECT_EQ(screen->entryCardIds(),
              QStringList{"lightGroupFl"
                          "ashing3"});

    screen->resetButton()->click();
    EXPECT_TRUE(screen->presses().isEmpty());
    EXPECT_TRUE(screen->resultLabel().isEmpty());
    EXPECT_TRUE(screen->hintText().isEmpty()) << "back to an empty "
                                                 "area";
    EXPECT_TRUE(screen->entryCards().isEmpty());

    // The tapping took 30000 ms, so with a stopwatch still running the next press would be
    // recorded at 30000 + 60000 = 90000 ms instead of 0.
    wall += 60000;
    screen->pressDown();
    wall += 300;
    screen->pressUp();
    ASSERT_EQ(screen->presses().size(), 1);
    EXPECT_EQ(screen->presses().first().downMs, 0);
    EXPECT_EQ(screen->presses().first().upMs, 300);

    // Reset while held: the
    // release that follows
    // changes nothing.
    screen->pressDown();
    screen->reset();
    EXPECT_FALSE(screen->pressButton()->isHeld());
    screen->pressUp();
    EXPECT_TRUE(screen->presses().isEmpty());
}

TEST_F(LightIdentifier, ResultIdsWithoutACatalogueEntryShowTheLabelAlone)
{
    // Replaces the reader from SetUp before the page exists. The result is still F, but no entry
    // has the id lightFixed, so there is no card to show.
    useCatalog(R"({"entries":[{"id":"safeWater","category":"otherMarks"}]})", R"({"safeWater":{"name":"Safe"}})");
    open();
    screen->pressDown();
    wall += 9000;
    screen->pressUp();
    EXPECT_EQ(screen->resultLabel(), QStringLiteral("F"));
    EXPECT_TRUE(screen->entryCards().isEmpty());
}

TEST_F(LightIdentifier, ATapOnAnEntryCardOpensItsPage)
{
    // Keeps page animations out of the way of the click below. TearDown switches them on again.
    Navigator::setTransitionsEnabled(false);
    root = test::showRoot(QSize(700, 900));
    open();
    root->navigator()->push(screen);
    screen->pressDown();
    wall += 9000;
    screen->pressUp();
    ASSERT_EQ(screen->entryCards().size(), 1);
    ReferenceCard *card = screen->entryCards().first();
    // The labels are found by object name, so renaming them in the card breaks this lookup.
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("seamarkEntry"
                                                       "CardTitle"))
                  ->text(),
              QStringLiteral("Fixed light"));
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("seamarkEntry"
                                                       "CardSubtitl"
                                                       "e"))
                  ->text(),
              QStringLiteral("F"));
    // The card was created by the release just above and may not be on screen yet, so the click
    // waits until it is visible.
    ASSERT_TRUE(QTest::qWaitFor([card] {
        return card->isVisible();
    }));
    QTest::mouseClick(card, Qt::LeftButton);
    // The type of the navigator's top page tells the opened entry sheet apart from the page under
    // test.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return qobject_cast<SeamarkEntrySheet *>(root->navigator()->top()) != nullptr;
    }));
    EXPECT_EQ(qobject_cast<SeamarkEntrySheet *>(root->navigator()->top())->entry().id, QStringLiteral("lightFixed"));
}

TEST_F(LightIdentifier, WithoutAPositionNoFetchAndNoMatchingSection)
{
    // A light that matches F is stored right beside the position, so the empty list below comes
    // from the position itself and not from a lack of data.
    NearbyLightsService::writeCache({nearbyLight("Fixed", {0.01, 0.01}, "lighthouse", {lightSector("F", "", 1, 0)})},
                                    {0.0, 0.0});
    // 0, 0 counts as no known position: neither the stored answer nor a service is used.
    AppState::instance().lastPosition = {0.0, 0.0};
    open();
    screen->pressDown();
    wall += 9000;
    screen->pressUp();
    // Gives a wrongly started fetch time to reach the servers before their requests are counted.
    QTest::qWait(50);
    EXPECT_EQ(screen->resultLabel(), QStringLiteral("F"));
    EXPECT_TRUE(screen->nearby().isEmpty());
    EXPECT_EQ(screen->matchingHeading(), nullptr);
    EXPECT_TRUE(screen->matchingCards().isEmpty());
    EXPECT_EQ(nga.requests().size() + overpass.requests().size(), 0);
}

TEST_F(LightIdentifier, ALightWithAnyMatchingSectorIsListedOnceHighlighted)
{
    // One light with two different patterns: a match with either sector must list it, still as a
    // single card. The quick light shows that the filter leaves out lights that do not match.
    const NearbyLight twoSectors = nearbyLight("Harbour entrance",
                                               {43.51, 16.26},
                                               "buoy_lateral",
                                               {lightSector("Fl", "white", 3, 10), lightSector("Fl", "red", 1, 5)});
    const NearbyLight quick =
        nearbyLight("North mark", {43.505, 16.25}, "beacon_cardinal", {lightSector("Q", "", 1, 0)});
    // Stored for the same position the page is about to use, so that the answer applies to it.
    NearbyLightsService::writeCache({twoSectors, quick}, kBoat);
    AppState::instance().lastPosition = kBoat;
    open();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return screen->nearby().size() == 2;
    }));

    // The rounds add up to 10000 ms and 5000 ms, the periods of the white and the red sector.
    const struct {
        const char *name;
        QList<QPair<qint64, qint64>> pattern;
        int times;
        const char *label;
    } cases[] = {
        {"the white sector", {{500, 1500}, {500, 1500}, {500, 5500}}, 3, "Fl(3) 10s"},
        {"the red sector", {{500, 4500}}, 5, "Fl 5s"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen->reset();
        tap(c.pattern, c.times);
        EXPECT_EQ(screen->resultLabel(), QString::fromLatin1(c.label));
        ASSERT_NE(screen->matchingHeading(), nullptr);
        EXPECT_EQ(screen->matchingHeading()->text(),
                  QStringLiteral("Matching lights "
                                 "near you"));
        ASSERT_EQ(lightNames(screen->matchingCards()),
                  QStringList{"Harbour "
                              "entrance"});
        const NearbyLightCard *card = screen->matchingCards().first();
        EXPECT_EQ(card->iconName(), QStringLiteral("lighthouse")) << "a buoy is listed "
                                                                     "with the "
                                                                     "lighthouse "
                                                                     "symbol";
        // This colour and the width of 2 make up the highlight of a matching card.
        EXPECT_EQ(card->borderColor(), QColor(0xFFFFC107));
        EXPECT_EQ(card->borderWidth(), 2);
        EXPECT_NE(screen->findChild<QLabel *>(QStringLiteral("lightsDataNo"
                                                             "tice")),
                  nullptr);
    }

    screen->reset();
    // 2000 ms of light and 2000 ms of dark give a period of 4 s. Neither stored light has such a
    // sector, so the heading has to go along with the cards.
    tap({{2000, 2000}}, 5);
    EXPECT_EQ(screen->resultLabel(), QStringLiteral("Iso 4s"));
    EXPECT_EQ(screen->matchingHeading(), nullptr) << "no light matches";
}

TEST_F(LightIdentifier, AnAnswerAfterClosingIsDropped)
{
    // Holding the answer fixes the order of events: the request goes out, the page is deleted, and
    // then the answer is sent.
    nga.setHandler([](const Request &) {
        Answer held{200, R"({"ngalol":[]})", {}, 0};
        held.held = true;
        return held;
    });
    AppState::instance().lastPosition = kBoat;
    open();
    // One held answer proves that the request has arrived. Deleting the page sooner could test a
    // page that had not asked yet.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return nga.heldCount() == 1;
    }));
    delete screen.data();
    nga.releaseHeld();
    // Runs the event loop so that the late answer can come in while the page is gone.
    QTest::qWait(100);
    EXPECT_TRUE(screen.isNull());
}

TEST_F(LightIdentifier, ThePressButtonFollowsTheMouseAndTheHeldSpaceBar)
{
    open();
    screen->resize(500, 800);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen));
    LightPressButton *button = screen->pressButton();
    const QPoint centre = button->rect().center();

    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_TRUE(screen->isPressed());
    wall += 400;
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_FALSE(screen->isPressed());
    ASSERT_EQ(screen->presses().size(), 1);
    EXPECT_EQ(screen->presses().last().upMs - screen->presses().last().downMs, 400);

    button->setFocus();
    wall += 1000;
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(button, &down);
    wall += 300;
    // The last argument marks the event as auto-repeat. A held key sends such pairs of release and
    // press, and obeying them would split one long press into several.
    QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QKeyEvent repeatDown(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QCoreApplication::sendEvent(button, &repeatUp);
    QCoreApplication::sendEvent(button, &repeatDown);
    EXPECT_TRUE(screen->isPressed()) << "auto-repeat is "
                                        "ignored";
    // A press is in the list from the moment it goes down, so the second one counts before its
    // release.
    EXPECT_EQ(screen->presses().size(), 2);
    wall += 300;
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(button, &up);
    EXPECT_FALSE(screen->isPressed());
    ASSERT_EQ(screen->presses().size(), 2);
    // 300 ms before the repeated events and 300 ms after them make one press of 600 ms.
    EXPECT_EQ(screen->presses().last().upMs - screen->presses().last().downMs, 600);

    // Losing the focus while the
    // space bar holds the button
    // ends the press.
    QCoreApplication::sendEvent(button, &down);
    EXPECT_TRUE(screen->isPressed());
    screen->resetButton()->setFocus();
    // Sent by hand as well, because setFocus() delivers focus events only while the window is
    // active, which a test run cannot count on.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(button, &focusOut);
    EXPECT_FALSE(screen->isPressed());
}

} // namespace
  // velmar::light_character_identifier_test
