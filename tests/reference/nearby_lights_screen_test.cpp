// The "Lights nearby" page against a scripted List of Lights and Overpass interpreter and the stored answer:
// which body it shows, the light cards and the answer that arrives after the page has closed.
#include "reference/lights/ui/nearby_lights_screen.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "platform/settings/settings_store.h"
#include "reference/lights/nearby_lights_service.h"
#include "reference/lights/ui/nearby_light_card.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

namespace velmar::nearby_lights_screen_test
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// The tests below place stored answers and lights relative to this point; 0.05 degrees of latitude
// are about 5.6 km.
const GeoPosition kBoat{43.5, 16.25};

// Sets no range, so the texts expected on the cards end with the period.
LightSector screenSector(const char *character, const char *colour, int group, double period)
{
    LightSector made;
    made.character = QString::fromLatin1(character);
    made.colour = QString::fromLatin1(colour);
    made.group = group;
    made.periodSeconds = period;
    return made;
}

// The members are filled by position, so the order here has to follow the declaration of
// NearbyLight. Name and reference are both texts, and swapping them would still compile.
NearbyLight
screenLight(const char *name, const char *reference, GeoPosition at, const char *type, QList<LightSector> sectors)
{
    return NearbyLight{
        QString::fromUtf8(name), QString::fromUtf8(reference), at, QString::fromLatin1(type), std::move(sectors)};
}

QStringList cardTitles(const QList<NearbyLightCard *> &cards)
{
    QStringList titles;
    for (const NearbyLightCard *card : cards) {
        titles.append(card->titleLabel()->text());
    }
    return titles;
}

// Runs the real page and service against two local servers. Both answer with an error unless a
// test sets another handler, so a page that shows lights here got them from the stored answer. The
// stored position and cache have to be set before the page is created, since it starts loading
// when it is constructed.
class NearbyLightsPage : public test::AppFixture
{
protected:
    // The base set-up comes first because the lines after it change the app state. The texts are
    // set to English since the tests compare whole sentences.
    void SetUp() override
    {
        test::AppFixture::SetUp();
        (void)initAssets();
        AppState::instance().texts.fill(AppLanguages::en);
        setUrl("lights.ngaUrl", nga);
        setUrl("lights.overpassUrl", overpass);
    }

    // The page goes before the held answers are released, so that none of them reaches a page
    // during the clean-up. Deleting is harmless if the test has already closed the page: the
    // pointer is null then.
    void TearDown() override
    {
        delete screen.data();
        nga.releaseHeld();
        overpass.releaseHeld();
        test::AppFixture::TearDown();
    }

    static void setUrl(const char *key, const test::ScriptedHttpServer &server)
    {
        (void)AppState::instance().preferences().setString(QString::fromLatin1(key),
                                                           server.baseUrl().toString() + QLatin1Char('/'));
    }

    // The wait runs the event loop, which the request and its answer need. A failed ASSERT leaves
    // just this helper, not the calling test, so the checks after the call still run.
    void openAndWait()
    {
        screen = new NearbyLightsScreen();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return !screen->isLoading();
        }));
    }

    qsizetype requestCount() const { return nga.requests().size() + overpass.requests().size(); }

    // Turns null by itself when the page is deleted, whether by a test or in the clean-up.
    QPointer<NearbyLightsScreen> screen;
    test::ScriptedHttpServer nga{[](const Request &) {
        return Answer{500, "down", {}, 0};
    }};
    test::ScriptedHttpServer overpass{[](const Request &) {
        return Answer{503, "down", {}, 0};
    }};
};

TEST_F(NearbyLightsPage, WithoutAPositionNothingIsAskedAlsoAfterARefresh)
{
    // Latitude and longitude 0, 0 stand for "no position yet" and are not treated as a place at
    // sea.
    AppState::instance().lastPosition = {0.0, 0.0};
    openAndWait();
    const QString noPosition = QStringLiteral("No position available — wait for a GPS fix and open again.");
    EXPECT_EQ(screen->message(), noPosition);
    screen->refreshButton()->click();
    // Gives a request that was wrongly started the time to reach a server, so that the count of 0
    // below means something.
    QTest::qWait(50);
    EXPECT_EQ(screen->message(), noPosition);
    EXPECT_EQ(requestCount(), 0);
    EXPECT_EQ(screen->dataNotice(), nullptr);
}

TEST_F(NearbyLightsPage, TheBodyFollowsTheAnswer)
{
    AppState::instance().lastPosition = kBoat;

    // Both sources down and nothing stored.
    openAndWait();
    EXPECT_EQ(screen->message(),
              QStringLiteral("Lights could not be loaded — no connection and no cached data for this area."));
    EXPECT_TRUE(screen->cards().isEmpty());
    EXPECT_EQ(screen->dataNotice(), nullptr);
    // The next opening overwrites the pointer, so the first page has to be deleted here or nothing
    // would free it.
    delete screen.data();

    // An empty answer of the List of Lights.
    nga.setHandler([](const Request &) {
        return Answer{200, R"({"ngalol":[]})", {}, 0};
    });
    openAndWait();
    // An empty answer is a success and has its own message, different from the one for two failed
    // sources. In both cases the data notice is absent because there are no lights it could refer
    // to.
    EXPECT_EQ(screen->message(), QStringLiteral("No lights found in the surrounding area."));
    EXPECT_EQ(screen->dataNotice(), nullptr);
}

TEST_F(NearbyLightsPage, AStoredAnswerWithin12KmIsShownSortedForTheBoat)
{
    const GeoPosition storedAt{43.45, 16.25};
    // From the place of storing, South is nearer (0.05 against 0.07 degrees). From the boat it is
    // North (0.02 against 0.10 degrees). The expected order therefore proves that the page sorts
    // for the boat and not for the stored centre.
    NearbyLightsService::writeCache(
        {screenLight("South", "", {43.40, 16.25}, "lighthouse", {screenSector("F", "", 1, 0)}),
         screenLight("North", "", {43.52, 16.25}, "lighthouse", {screenSector("F", "", 1, 0)})},
        storedAt);
    AppState::instance().lastPosition = kBoat;
    openAndWait();
    EXPECT_TRUE(screen->message().isEmpty());
    EXPECT_EQ(cardTitles(screen->cards()), (QStringList{"North", "South"}));
    ASSERT_NE(screen->dataNotice(), nullptr);
    EXPECT_EQ(screen->dataNotice()->text(),
              QStringLiteral("Data: NGA List of Lights / OpenStreetMap — no substitute for the chart."));
    EXPECT_EQ(requestCount(), 0);

    // A refresh asks the sources; both down, the stored answer is shown again.
    screen->refreshButton()->click();
    // Checked right after the click without running the event loop: the page has to switch to
    // loading at once.
    EXPECT_TRUE(screen->isLoading());
    EXPECT_TRUE(screen->showsSpinner());
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return !screen->isLoading();
    }));
    EXPECT_EQ(cardTitles(screen->cards()), (QStringList{"North", "South"}));
    EXPECT_EQ(nga.requests().size(), 1);
}

// The title is the name, with the reference behind it if there is one. A light with neither takes
// the text of its character, so the first card shows "Fl R 5s" twice. The symbol depends on the
// seamark type.
TEST_F(NearbyLightsPage, TheCardsShowSymbolTitleSectorsBearingAndDistance)
{
    // Lights north-north-east of the boat, nearest first.
    const QList<NearbyLight> lights{
        screenLight("", "", {43.501, 16.2501}, "buoy_lateral", {screenSector("Fl", "red", 1, 5)}),
        screenLight("Zenta", "", {43.502, 16.2502}, "beacon_cardinal", {screenSector("Q", "", 1, 0)}),
        screenLight("Split",
                    "E3512",
                    {43.503, 16.2503},
                    "light_minor",
                    {screenSector("Fl", "white", 3, 10), screenSector("Fl", "red", 1, 5)}),
        screenLight("Mole", "", {43.60, 16.30}, "lighthouse", {screenSector("Iso", "green", 1, 2)}),
    };
    NearbyLightsService::writeCache(lights, kBoat);
    AppState::instance().lastPosition = kBoat;
    openAndWait();
    const QList<NearbyLightCard *> cards = screen->cards();
    // An ASSERT, since the loop and the checks below index four cards.
    ASSERT_EQ(cards.size(), 4);

    const struct {
        const char *title;
        const char *icon;
        const char *sectors;
    } expected[] = {
        {"Fl R 5s", "recordCircleOutline", "Fl R 5s"},
        {"Zenta", "towerBeach", "Q"},
        {"Split · E3512", "lighthouse", "Fl(3) W 10s\nFl R 5s"},
        {"Mole", "lighthouse", "Iso G 2s"},
    };

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(cards.at(i)->titleLabel()->text(), QString::fromUtf8(expected[i].title));
        EXPECT_EQ(cards.at(i)->iconName(), QString::fromLatin1(expected[i].icon));
        EXPECT_EQ(cards.at(i)->sectorsLabel()->text(), QString::fromUtf8(expected[i].sectors));
        EXPECT_EQ(cards.at(i)->borderWidth(), 0);
        EXPECT_FALSE(cards.at(i)->isTappable());
    }
    EXPECT_EQ(cards.at(0)->bearingLabel()->text(), QStringLiteral("004°")) << "two leading zeros below 10°";
    EXPECT_EQ(cards.at(0)->distanceLabel()->text(), QStringLiteral("0.1 sm"));
    EXPECT_EQ(cards.at(3)->bearingLabel()->text(), formatLightBearing(lights.at(3).bearingFrom(kBoat)));
    // The last light lies about 11.1 km north and 4.0 km east of the boat, together about 11.8 km
    // or 6.4 nautical miles. The first is about 111 m away, which rounds up to 0.1.
    EXPECT_EQ(cards.at(3)->distanceLabel()->text(), QStringLiteral("6.4 sm"));
}

TEST_F(NearbyLightsPage, AnAnswerAfterClosingIsDropped)
{
    nga.setHandler([](const Request &) {
        Answer held{200, R"({"ngalol":[]})", {}, 0};
        // A held answer stays in the server until it is released, so the page can be closed while
        // its request is still open.
        held.held = true;
        return held;
    });
    AppState::instance().lastPosition = kBoat;
    screen = new NearbyLightsScreen();
    EXPECT_TRUE(screen->showsSpinner());
    // Without this wait the page might be deleted before the request has reached the server, and
    // there would be no late answer to test.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return nga.heldCount() == 1;
    }));
    delete screen.data();
    nga.releaseHeld();
    // The pointer is already null after the delete. What matters is this wait: it runs the event
    // loop so that the late answer can arrive, and code that still used the page would then run.
    QTest::qWait(100);
    EXPECT_TRUE(screen.isNull());
}

} // namespace velmar::nearby_lights_screen_test
