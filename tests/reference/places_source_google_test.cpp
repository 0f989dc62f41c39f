// The place search client against a scripted service (requests, answers, failures) and the dialog that lets
// the user pick one of the places found.
#include "reference/places/places_source_google.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/widgets/focus_ring.h"
#include "backend/api_key.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "reference/places/found_places_dialog.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/shown_dialogs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velmar
{
namespace
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;
using Search = std::function<QCoro::Task<QList<PlaceData>>()>;
using Headers = QList<QPair<QByteArray, QByteArray>>;

// The test compares this string with the X-Goog-FieldMask header byte for byte. The three literals
// join into one without spaces, so the order of the fields and each comma count, and a field added
// to the request must be added here too.
constexpr auto kFieldMask = "places.id,places.displayName,places.formattedAddress,places.location,"
                            "places.primaryType,places.primaryTypeDisplayName,places.googleMapsUri,"
                            "places.googleMapsLinks,places.photos";

// A place as the service sends it, with the members the reader skips.
constexpr auto kSplitJson = R"({"id":"ChIJ-split","displayName":{"text":"ACI Marina Split","languageCode":"hr"},
    "formattedAddress":"Uvala Baluni 8, 21000 Split, Croatia","location":{"latitude":43.5049,"longitude":16.4253},
    "primaryType":"marina","primaryTypeDisplayName":{"text":"Marina"},"googleMapsUri":"https://maps.google.com/?cid=11",
    "googleMapsLinks":{"reviewsUri":"https://maps.google.com/?cid=11&r=1","directionsUri":"https://maps.google.com/d"},
    "photos":[{"name":"places/ChIJ-split/photos/a"}]})";

// Wraps ready-made JSON fragments in the answer's list. The caller writes the commas between
// places, an empty argument gives {"places":[]}, and nothing is checked, which lets a test put in
// members of the wrong type.
QByteArray placesAnswer(const QByteArray &places)
{
    return QByteArrayLiteral(R"({"places":[)") + places + QByteArrayLiteral("]}");
}

// The place expected when an answer holds little more than an id. cruisesId never comes from the
// answer; it has to match the one given to the search, and the default "c1" is also the default of
// textSearch.
PlaceData bare(const char *id, GeoPosition location = {}, const QString &cruisesId = QStringLiteral("c1"))
{
    PlaceData place;
    place.id = QString::fromLatin1(id);
    place.cruisesId = cruisesId;
    place.location = location;
    // Read from the live state at the time of the call, so expected places have to be built after
    // SetUp has applied the brand colors.
    place.placeColor = AppState::instance().colors.surface;
    return place;
}

// What kSplitJson must turn into. The primary type, the directions link and the photos have no
// counterpart here, as the reader skips them. Change both together.
PlaceData split(const QString &cruisesId)
{
    PlaceData place = bare("ChIJ-split", {43.5049, 16.4253}, cruisesId);
    place.name = QStringLiteral("ACI Marina Split");
    place.shortAddress = QStringLiteral("Uvala Baluni 8, 21000 Split, Croatia");
    place.googleMapsUri = QStringLiteral("https://maps.google.com/?cid=11");
    place.googleMapsReviewsUri = QStringLiteral("https://maps.google.com/?cid=11&r=1");
    return place;
}

// The end of one search: error stays null if it completed, and places stays empty if it threw.
struct Outcome {
    QList<PlaceData> places;
    std::exception_ptr error;
};

// Drives a search to its end from plain test code. The coroutine writes into the local outcome
// through a pointer, so this relies on runTask coming back only once the task is over.
Outcome run(Search search)
{
    Outcome outcome;
    // The search is passed as a parameter instead of captured: parameters are kept in the
    // coroutine's own frame across a suspension, while captures live in the lambda object.
    test::runTask([](Search s, Outcome *out) -> QCoro::Task<> {
        try {
            out->places = co_await s();
        } catch (...) {
            // Kept rather than let through, so that a test can ask isNetworkFailure and errorText
            // about it.
            out->error = std::current_exception();
        }
    }(std::move(search), &outcome));
    return outcome;
}

// Only prepares the search; the request starts when run calls it. A language or key set in between
// therefore takes effect. The bare pointers are captured, so pass string literals or text that
// outlives the search.
Search textSearch(const char *cruisesId = "c1", const char *query = "Split")
{
    return [cruisesId, query] {
        return PlacesSourceGoogle::instance().searchText(QString::fromLatin1(cruisesId), QString::fromUtf8(query));
    };
}

// Takes no cruise, so the places it finds are expected with an empty cruisesId.
Search nearbySearch(GeoPosition position = {43.5, 16.25})
{
    return [position] {
        return PlacesSourceGoogle::instance().searchNearby(position);
    };
}

// The three headers of the service, as sent, in the order sent.
Headers serviceHeaders(const Request &request)
{
    Headers picked;
    for (const auto &header : request.rawHeaders) {
        // Lower case is used for matching only. The header is stored as it was sent, so a change
        // in its spelling still fails the comparison, while headers added by the HTTP stack are
        // left out.
        const QByteArray name = header.first.toLower();
        if (name == "x-goog-api-key" || name == "content-type" || name == "x-goog-fieldmask") {
            picked.append(header);
        }
    }
    return picked;
}

// An empty key still yields an entry: the client is expected to send the key header with an empty
// value, not to drop it.
Headers expectedHeaders(const QByteArray &key)
{
    return {{"X-Goog-Api-Key", key}, {"Content-Type", "application/json"}, {"X-Goog-FieldMask", kFieldMask}};
}

// Points the client at a local scripted server through the googlePlaces.url preference. The server
// is a member, so it exists before SetUp asks for its address, and it answers 200 with an empty
// object until a test sets another handler.
class PlacesSearch : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar, Brightness::light);
        AppState::instance().texts.fill(AppLanguages::en);
        (void)AppState::instance().preferences().setString(QStringLiteral("googlePlaces.url"),
                                                           server.baseUrl().toString() + QLatin1Char('/'));
        // The google key stands second on purpose: a client that took the first key whatever its
        // kind would send "weather-key" and fail the header checks.
        apiKeyList() = {ApiKey{QStringLiteral("weather-key"), Interfaces::openweathermap},
                        ApiKey{QStringLiteral("places-key"), Interfaces::google}};
    }

    // The handler holds copies of both arguments and stays in place for all later requests until
    // it is replaced.
    void answerWith(int status, QByteArray body)
    {
        server.setHandler([status, body](const Request &) {
            return Answer{status, body, {}, 0};
        });
    }

    test::ScriptedHttpServer server{[](const Request &) {
        return Answer{200, "{}", {}, 0};
    }};
};

TEST_F(PlacesSearch, AnswersBecomePlacesInTheServicesOrder)
{
    // Every row must end without an exception. Missing and null members fall back to defaults,
    // integers are read as degrees (43 becomes 43.0), and the statuses 403 and 500 give an empty
    // list even when the body is not JSON.
    const struct {
        const char *name;
        int status;
        QByteArray body;
        QList<PlaceData> expected;
    } cases[] = {
        {"two places, whole degrees as integers",
         200,
         placesAnswer(QByteArray(kSplitJson) + R"(,{"id":"ChIJ-hvar","location":{"latitude":43,"longitude":16}})"),
         {split(QStringLiteral("c1")), bare("ChIJ-hvar", {43.0, 16.0})}},
        {"no googleMapsLinks", 200, placesAnswer(R"({"id":"a","displayName":{"text":"Vis"}})"), {[] {
             PlaceData vis = bare("a");
             vis.name = QStringLiteral("Vis");
             return vis;
         }()}},
        {"no displayName", 200, placesAnswer(R"({"id":"a","googleMapsLinks":{"reviewsUri":"https://r"}})"), {[] {
             PlaceData place = bare("a");
             place.googleMapsReviewsUri = QStringLiteral("https://r");
             return place;
         }()}},
        {"null members give their defaults",
         200,
         placesAnswer(R"({"id":"a","displayName":null,"formattedAddress":null,"googleMapsUri":null,
                          "googleMapsLinks":null,"location":null})"),
         {bare("a")}},
        {"no location lies at 0, 0", 200, placesAnswer(R"({"id":"a"})"), {bare("a")}},
        {"a location without longitude",
         200,
         placesAnswer(R"({"id":"a","location":{"latitude":43.1}})"),
         {bare("a", {43.1, 0.0})}},
        {"an empty list", 200, placesAnswer(""), {}},
        {"no places", 200, "{}", {}},
        {"null places", 200, R"({"places":null})", {}},
        {"a refused key", 403, R"({"error":{"code":403,"status":"PERMISSION_DENIED"}})", {}},
        {"a server error that is not JSON", 500, "<html>busy</html>", {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(c.status, c.body);
        const Outcome outcome = run(textSearch());
        EXPECT_FALSE(outcome.error) << errorText(outcome.error).toStdString();
        // Comparing the lists also checks the order of the places.
        EXPECT_EQ(outcome.places, c.expected);
    }
    // The calling screens log failures; the client logs nothing, a refused request included.
    EXPECT_TRUE(AppState::instance().logger().history().empty());
}

TEST_F(PlacesSearch, UnreadableAnswersAndLostConnectionsRaise)
{
    // The counterpart of the table above: with status 200, a malformed body is an error, not an
    // empty result. networkFailure separates a lost connection from an answer that arrived but
    // could not be read.
    const struct {
        const char *name;
        Answer answer;
        bool networkFailure;
    } cases[] = {
        {"a body that is not JSON", {200, "<html>oops</html>", {}, 0}, false},
        {"a body that is not an object", {200, "[1]", {}, 0}, false},
        {"places that is not a list", {200, R"({"places":"none"})", {}, 0}, false},
        {"a place that is not an object", {200, R"({"places":[7]})", {}, 0}, false},
        {"a member of the wrong type", {200, placesAnswer(R"({"id":"a","location":"here"})"), {}, 0}, false},
        {"a dropped connection", {200, {}, {}, 0, true}, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.setHandler([answer = c.answer](const Request &) {
            return answer;
        });
        // Both kinds of search must treat failures alike.
        for (const Search &search : {textSearch(), nearbySearch()}) {
            const Outcome outcome = run(search);
            // Stops here on success, since the checks below need an exception to look at.
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(isNetworkFailure(outcome.error), c.networkFailure) << errorText(outcome.error).toStdString();
            EXPECT_TRUE(outcome.places.isEmpty());
            // The error text may end up in a log or on screen, so it must not carry the key.
            EXPECT_FALSE(errorText(outcome.error).contains(QStringLiteral("places-key")));
        }
    }
}

// Replaces the address set by SetUp with a local port where no service is expected to listen, so
// the connection fails before any answer exists.
TEST_F(PlacesSearch, AnUnreachableServiceRaises)
{
    (void)AppState::instance().preferences().setString(QStringLiteral("googlePlaces.url"),
                                                       QStringLiteral("http://127.0.0.1:1"));
    const Outcome outcome = run(nearbySearch());
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(isNetworkFailure(outcome.error)) << errorText(outcome.error).toStdString();
}

TEST_F(PlacesSearch, RequestsCarryPathHeadersAndBodyInTheServicesForm)
{
    // Bodies are compared as bytes: the order of the members, the absence of spaces and the form
    // of the numbers (1000, not 1000.0) all matter. The second query covers quotes, a backslash
    // and a letter outside ASCII, which is sent as UTF-8 and not as an escape. The third has a
    // negative longitude to check the sign.
    const struct {
        const char *name;
        AppLanguages language;
        Search search;
        QByteArray path;
        QByteArray body;
        QString cruisesId;
    } cases[] = {
        {"text search",
         AppLanguages::de,
         textSearch("c1", "Split"),
         "/v1/places:searchText",
         R"({"languageCode":"de","textQuery":"Split"})",
         QStringLiteral("c1")},
        {"text search, a query that needs escaping",
         AppLanguages::fr,
         textSearch("c2", R"(Mali "Lošinj" \ port)"),
         "/v1/places:searchText",
         R"({"languageCode":"fr","textQuery":"Mali \"Lošinj\" \\ port"})",
         QStringLiteral("c2")},
        {"nearby search",
         AppLanguages::hr,
         nearbySearch({43.5, -16.25}),
         "/v1/places:searchNearby",
         R"({"languageCode":"hr","maxResultCount":10,"locationRestriction":)"
         R"({"circle":{"center":{"latitude":43.5,"longitude":-16.25},"radius":1000}}})",
         QString()},
    };

    answerWith(200, placesAnswer(kSplitJson));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before run, because the search takes its languageCode from the current
        // texts.
        AppState::instance().texts.fill(c.language);
        // The server keeps the requests of earlier rows, so only the growth by one shows that this
        // search sent exactly one request.
        const qsizetype before = server.requests().size();
        const Outcome outcome = run(c.search);
        ASSERT_FALSE(outcome.error) << errorText(outcome.error).toStdString();
        EXPECT_EQ(outcome.places, QList<PlaceData>{split(c.cruisesId)});
        ASSERT_EQ(server.requests().size(), before + 1);
        const Request &request = server.requests().last();
        EXPECT_EQ(request.method, QByteArray("POST"));
        EXPECT_EQ(request.target, c.path);
        EXPECT_EQ(serviceHeaders(request), expectedHeaders("places-key"));
        EXPECT_EQ(request.body, QByteArray(c.body));
    }
}

TEST_F(PlacesSearch, TheKeyIsReadAtEveryRequestAndNeverLogged)
{
    server.setHandler([](const Request &request) {
        // As the service does: no usable key, no places.
        return request.header("X-Goog-Api-Key").isEmpty() ? Answer{403, R"({"error":{"code":403}})", {}, 0}
                                                          : Answer{200, placesAnswer(kSplitJson), {}, 0};
    });

    const struct {
        const char *name;
        QList<ApiKey> keys;
        QByteArray sent;
        qsizetype placesFound;
    } cases[] = {
        {"the first google key", {{QStringLiteral("places-key"), Interfaces::google}}, "places-key", 1},
        {"a replaced key", {{QStringLiteral("other-key"), Interfaces::google}}, "other-key", 1},
        {"no key of kind google", {{QStringLiteral("weather-key"), Interfaces::openweathermap}}, "", 0},
        {"no keys at all", {}, "", 0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Swapped between searches on the same client, so a key remembered from an earlier row
        // would show up in the header check.
        apiKeyList() = c.keys;
        const Outcome outcome = run(nearbySearch());
        // A missing key is no exception: the request goes out with an empty key, the service
        // answers 403, and the result is an empty list.
        ASSERT_FALSE(outcome.error) << errorText(outcome.error).toStdString();
        EXPECT_EQ(outcome.places.size(), c.placesFound);
        EXPECT_EQ(serviceHeaders(server.requests().last()), expectedHeaders(c.sent));
    }
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        // The piece "-key" is common to "places-key", "other-key" and "weather-key", so one check
        // covers them all. The match is case-sensitive, so the header name X-Goog-Api-Key would
        // not trip it.
        EXPECT_FALSE(entry.message.contains(QStringLiteral("-key"))) << entry.message.toStdString();
    }
}

TEST_F(PlacesSearch, PlacesWithoutAnIdGetAFreshUuidAtEverySearch)
{
    // One place lacks the id and the other has it as null; both must be handled the same way.
    answerWith(200, placesAnswer(R"({"displayName":{"text":"Uvala Stiniva"}},{"id":null})"));
    const Outcome first = run(textSearch());
    const Outcome second = run(textSearch());
    ASSERT_EQ(first.places.size(), 2);
    ASSERT_EQ(second.places.size(), 2);
    QSet<QString> ids;
    for (const PlaceData &place : first.places + second.places) {
        // Text that is not a UUID parses to a null one, whose version is not Random, so this
        // checks the form as well as the kind.
        EXPECT_EQ(QUuid::fromString(place.id).version(), QUuid::Random) << place.id.toStdString();
        ids.insert(place.id);
    }
    // Two searches with two places each give four different ids, so none repeats within an answer
    // or between two equal answers.
    EXPECT_EQ(ids.size(), 4);
    EXPECT_EQ(first.places.first().name, QStringLiteral("Uvala Stiniva"));
}

// Carries the result of a task out to a place the test can poll. The caller does not await it, so
// out must live until the task has finished.
template <typename T>
QCoro::Task<> storeResult(QCoro::Task<T> task, std::optional<T> *out)
{
    *out = co_await std::move(task);
}

// Shows the dialog over a real window and catches its answer in result. A test calls open, acts on
// the dialog, then waits with closed before it reads result.
class FoundPlaces : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        FocusRing::install();
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar, Brightness::light);
        AppState::instance().texts.fill(AppLanguages::en);
        window = std::make_unique<QWidget>();
        window->resize(900, 800);
        window->show();
        // Keyboard and focus checks need a window that is really on screen; if it is not exposed,
        // the test body is not run.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        // The window goes first, while the application state it may use still exists. The short
        // wait then runs the event loop, so pending deletions are done before the base fixture
        // cleans up.
        window.reset();
        QTest::qWait(1);
        test::AppFixture::TearDown();
    }

    // Returns while the dialog is still open; result is filled only after it closes. Gives null if
    // the dialog that appears is not a FoundPlacesDialog, so callers check it before use.
    FoundPlacesDialog *open(const QList<PlaceData> &places)
    {
        storeResult(showFoundPlacesDialog(window.get(), places), &result);
        return qobject_cast<FoundPlacesDialog *>(test::waitForDialog());
    }

    // Lets the code that awaited the dialog go on.
    bool closed()
    {
        // Runs the event loop until the result arrives, and gives false if it does not arrive
        // within the default timeout.
        return QTest::qWaitFor([this] {
            return result.has_value();
        });
    }

    static PlaceData place(const char *name, const char *address)
    {
        PlaceData found = PlaceData::initDefaults();
        found.name = QString::fromUtf8(name);
        found.shortAddress = QString::fromUtf8(address);
        return found;
    }

    std::unique_ptr<QWidget> window;
    // The outer optional is empty while the dialog is open. Once it has a value, the inner one is
    // empty if the user closed the dialog without choosing, and otherwise holds the chosen place.
    std::optional<std::optional<PlaceData>> result;
};

TEST_F(FoundPlaces, WithoutPlacesOnlyTheCloseButtonEndsIt)
{
    FoundPlacesDialog *dialog = open({});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Found places"));
    EXPECT_TRUE(dialog->cards().isEmpty());
    EXPECT_TRUE(dialog->findChildren<FoundPlaceCard *>().isEmpty());
    test::pressClose(dialog);
    ASSERT_TRUE(closed());
    // Looks at the inner optional, which is why closed has to succeed first.
    EXPECT_EQ(*result, std::nullopt);
}

TEST_F(FoundPlaces, TheTappedPlaceIsTheResult)
{
    const QList<PlaceData> places{place("Marina Kaštela", "Kaštel Gomilica, 21213 Kaštela, Croatia"),
                                  place("ACI Marina Trogir", "Put Cumbrijana 22, 21220 Trogir, Croatia")};

    // Each way picks the second card. The first one has the focus at the start, so a dialog that
    // ignored the choice and returned the first place would fail.
    const struct {
        const char *name;
        std::function<void(FoundPlacesDialog *)> pick;
    } cases[] = {
        {"a click on the second card",
         [](FoundPlacesDialog *dialog) {
             QTest::mouseClick(dialog->cards().at(1), Qt::LeftButton);
         }},
        {"Tab to the second card and Enter",
         [](FoundPlacesDialog *dialog) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             // A failed ASSERT leaves only this lambda, not the test; the loop then goes on to
             // wait for a result.
             ASSERT_EQ(QApplication::focusWidget(), dialog->cards().at(1));
             const FocusRing *ring = FocusRing::current();
             ASSERT_NE(ring, nullptr);
             EXPECT_TRUE(ring->isVisible());
             EXPECT_EQ(ring->target(), dialog->cards().at(1));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         }},
        {"Space on the focused second card",
         [](FoundPlacesDialog *dialog) {
             dialog->cards().at(1)->setFocus(Qt::TabFocusReason);
             QTest::keyClick(dialog->cards().at(1), Qt::Key_Space);
         }},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the value from the previous row would make closed return true at once,
        // before the new dialog had answered.
        result.reset();
        FoundPlacesDialog *dialog = open(places);
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->cards().size(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(dialog->cards().at(i)->nameLabel()->text(), places.at(i).name);
            EXPECT_EQ(dialog->cards().at(i)->addressLabel()->text(), places.at(i).shortAddress);
        }
        // The Tab row depends on this: from the first card, a single Tab leads to the second.
        EXPECT_EQ(QApplication::focusWidget(), dialog->cards().first());
        c.pick(dialog);
        ASSERT_TRUE(closed());
        EXPECT_EQ(*result, places.at(1));
    }
}

TEST_F(FoundPlaces, TheTitleFollowsTheLanguage)
{
    FoundPlacesDialog *dialog = open({});
    ASSERT_NE(dialog, nullptr);
    // Changed while the dialog is open, so the title and the tooltip have to be updated in place,
    // not just set when the dialog is built.
    AppState::instance().texts.fill(AppLanguages::hr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Pronađena mjesta"));
    EXPECT_EQ(dialog->closeButton()->toolTip(), AppState::instance().texts.close);
    // Ends the dialog properly, so that the waiting coroutine writes to result while the fixture
    // still exists.
    test::pressClose(dialog);
    ASSERT_TRUE(closed());
}

} // namespace
} // namespace velmar
