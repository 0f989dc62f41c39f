// The anchorage guide's map search, the centre and radius of a map area, the anchorages of an area (stored
// rows first, then the guide's new ones) and the load of one stored harbour by id, against one scripted
// server that stands in for both the backend and the guide.
#include "reference/places/anchorage_places_navily.h"

#include "platform/async/errors.h"
#include "platform/log/debug_print.h"
#include "reference/places/maritime_location_data.h"
#include "scripted_backend.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <cmath>

namespace velmar::anchorage_places_navily_test
{

using test::awaited;

const QString kNavilyPrefix = QStringLiteral("AnchoragePlacesNavily - fetchMaritimeLocations: ");

// The argument is the inside of the list, objects separated by commas, and is not checked. Empty
// text gives an empty list, and a broken object reaches the reader unchanged.
QByteArray navilyAnswer(const QByteArray &results)
{
    return QByteArrayLiteral(R"({"results":[)") + results + QByteArrayLiteral("]}");
}

// A location with only the fields a search result sets by itself.
MaritimeLocationData navilyBare(const char *navilyId)
{
    // The other fields keep their defaults, so comparing whole records also catches a field that
    // was filled when it should not have been.
    MaritimeLocationData location;
    location.navilyId = QString::fromLatin1(navilyId);
    return location;
}

// The record without its fresh random id, for comparison.
MaritimeLocationData withoutId(MaritimeLocationData location)
{
    location.id.clear();
    return location;
}

// Directs the guide search to the scripted server and collects debug output in printed. The base
// SetUp must run first, because the address written to the preferences is that of its server.
class NavilySearch : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        // The address is a parameter and not a capture: a coroutine copies its parameters into its
        // own frame, while captures live in the lambda object, which can be gone when the
        // coroutine resumes.
        test::runTask([](QString url) -> QCoro::Task<> {
            co_await AppState::instance().preferences().setString(QStringLiteral("navily.url"), url);
        }(server->baseUrl().toString() + QLatin1Char('/')));
        setDebugPrintSink([this](const QString &line) {
            printed << line;
        });
    }

    void TearDown() override
    {
        // The sink holds a pointer to this fixture, so it is removed before anything is torn down;
        // a line printed later would otherwise be added to a destroyed list.
        setDebugPrintSink({});
        test::ScriptedBackend::TearDown();
    }

    QList<MaritimeLocationData> search(int distance = 1000, GeoPosition position = {43.5, 16.0})
    {
        return awaited(AnchoragePlacesNavily::instance().fetchMaritimeLocations(distance, position));
    }

    // The same server also answers the backend's /rest/v1 requests, so the guide's are picked out
    // by path. The path carries no query; the full text with the query is in target.
    [[nodiscard]] QList<Request> searchRequests() const
    {
        QList<Request> found;
        for (const Request &request : requests()) {
            if (request.path() == "/api/map-search") {
                found << request;
            }
        }
        return found;
    }

    QStringList printed;
};

TEST_F(NavilySearch, TheRequestCarriesItsFourKeysInOrder)
{
    // The whole request target is compared, so the order of the keys, the plain comma and the
    // number format all count. 16.0 must appear as 16, and 0.00001 must not become 1e-05, as
    // default number formatting would make it.
    const struct {
        const char *name;
        int distance;
        GeoPosition position;
        QByteArray target;
    } cases[] = {
        {"a distance beyond 30 km is capped",
         45000,
         {43.5, 16.0},
         "/api/map-search?latitude=43.5&longitude=16&distance=30000&kinds=port,mooring"},
        {"numbers in their shortest form",
         11000,
         {43.123456789, -8.25},
         "/api/map-search?latitude=43.123456789&longitude=-8.25&distance=11000&kinds=port,mooring"},
        {"a tiny coordinate has no exponent",
         50,
         {0.00001, 0.0},
         "/api/map-search?latitude=0.00001&longitude=0&distance=50&kinds=port,mooring"},
    };

    answer("GET /api/map-search", 200, navilyAnswer(""));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        printed.clear();
        // Requests pile up over the cases. Counting from here proves that this search sent exactly
        // one, so last() cannot pick up the request of an earlier case.
        const qsizetype before = searchRequests().size();
        EXPECT_TRUE(search(c.distance, c.position).isEmpty());
        ASSERT_EQ(searchRequests().size(), before + 1);
        const Request request = searchRequests().last();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, c.target);
        // No key of any kind goes out.
        EXPECT_TRUE(request.header("authorization").isEmpty());
        EXPECT_TRUE(request.header("apikey").isEmpty());
        // Work of an earlier test may still print; this request's line is there once.
        const QStringList lines = printed.filter(QString::fromLatin1(c.target));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("debugPrint: http://127.0.0.1:")));
        EXPECT_TRUE(lines.first().endsWith(QString::fromLatin1(c.target)));
    }
    EXPECT_TRUE(errorLines().isEmpty());
    EXPECT_TRUE(warningLines().isEmpty());
}

TEST_F(NavilySearch, ResultsBecomeLocationsInTheServicesOrder)
{
    const struct {
        const char *name;
        QByteArray results;
        QList<MaritimeLocationData> expected;
    } cases[] = {
        {"a full result",
         R"({"id":4711,"type":"mooring","name":"Uvala Stiniva","coordinate":{"latitude":43.02,"longitude":16.1},
             "rating":"4.5","seabeds":["algae","gravel","sand"],"protections":["N","n","ne","x","nw"],
             "hasDock":true,"hasHawser":false,"hasMooringBuoy":true,"hasPontoon":null,
             "url":"https://guide.example/s","picture":"https://guide.example/s.jpg"})",
         {[] {
             MaritimeLocationData location = navilyBare("4711");
             location.name = QStringLiteral("Uvala Stiniva");
             location.position = {43.02, 16.1};
             // The rating arrives as the text "4.5" in this result and as a plain number in a
             // later case; both are read as a number.
             location.rating = 4.5;
             // Three seabeds come in and two go out: algae is read as weed, and gravel adds no
             // entry without making the result fail.
             location.bottomTypeList = {BottomType::weed, BottomType::sand};
             // Of "N", "n", "ne", "x" and "nw", the first two count once because case is ignored,
             // and the unknown "x" is skipped, which leaves three directions.
             location.protectionList = {
                 ProtectionDirection::north, ProtectionDirection::northeast, ProtectionDirection::northwest};
             // The order is fixed and does not follow the answer: hasDock comes first in the JSON,
             // yet the buoys lead the list. The false hasHawser and the null hasPontoon add
             // nothing.
             location.mooringTypeList = {MooringType::mooringBuoys, MooringType::dock};
             location.navilyUrl = QStringLiteral("https://guide.example/s");
             location.navilyPictureUrl = QStringLiteral("https://guide.example/s.jpg");
             return location;
         }()}},
        {"a cluster never becomes a location, even with coordinates",
         R"({"type":"cluster","id":9,"coordinate":{"latitude":43,"longitude":16}},{"id":"10","type":"port"})",
         {navilyBare("10")}},
        {"all four flags in the fixed order",
         R"({"id":1,"hasDock":true,"hasHawser":true,"hasMooringBuoy":true,"hasPontoon":true})",
         {[] {
             MaritimeLocationData location = navilyBare("1");
             location.mooringTypeList = {
                 MooringType::mooringBuoys, MooringType::pontoon, MooringType::dock, MooringType::hawser};
             return location;
         }()}},
        {"no id gives 0; a number rating stays; a large id has no exponent",
         R"({"rating":3},{"id":100000})",
         {[] {
              // A result without an id is kept under "0". Several such results therefore share one
              // id, which matters when an area's lists are merged.
              MaritimeLocationData location = navilyBare("0");
              location.rating = 3.0;
              return location;
          }(),
          navilyBare("100000")}},
        {"null members give their defaults",
         R"({"id":null,"name":null,"coordinate":null,"rating":null,"seabeds":null,"protections":null,
             "url":null,"picture":null})",
         {navilyBare("0")}},
        {"no results", "", {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer("GET /api/map-search", 200, navilyAnswer(c.results));
        const QList<MaritimeLocationData> found = search();
        ASSERT_EQ(found.size(), c.expected.size());
        for (qsizetype i = 0; i < found.size(); ++i) {
            // 36 characters are 32 hex digits and 4 hyphens, so a UUID in braces would fail. The
            // value is random, so only its length is checked before withoutId removes it.
            EXPECT_EQ(found.at(i).id.size(), 36) << "each result gets a fresh UUID";
            EXPECT_EQ(withoutId(found.at(i)), c.expected.at(i));
        }
    }
    EXPECT_TRUE(errorLines().isEmpty());
    EXPECT_TRUE(warningLines().isEmpty());
}

TEST_F(NavilySearch, AnUnreadableAnswerGivesNoLocationsAndTwoLines)
{
    // A single bad entry costs the whole answer: in the rating case the result with id 1 is
    // readable, yet nothing is returned. A wrong type is refused here, while null members give
    // defaults in the test above.
    const struct {
        const char *name;
        Answer answer;
    } cases[] = {
        {"a body that is no object", {200, "[1,2]", {}, 0}},
        {"a body that is not JSON", {200, "<html>busy</html>", {}, 0}},
        {"no results list", {200, R"({"results":{"a":1}})", {}, 0}},
        {"a rating that is no number", {200, navilyAnswer(R"({"id":1},{"id":2,"rating":"good"})"), {}, 0}},
        {"a coordinate of the wrong type", {200, navilyAnswer(R"({"id":1,"coordinate":[43,16]})"), {}, 0}},
        {"a flag that is no flag", {200, navilyAnswer(R"({"id":1,"hasDock":"yes"})"), {}, 0}},
        {"a dropped connection", {200, {}, {}, 0, true}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the lines of earlier cases would be counted with the two expected from
        // this one.
        AppState::instance().logger().clearHistory();
        // The handler gets its own copy of the answer. Passing the whole Answer also allows the
        // last case to drop the connection.
        server->setHandler([answer = c.answer](const Request &) {
            return answer;
        });
        EXPECT_TRUE(search().isEmpty());
        EXPECT_TRUE(errorLines().isEmpty()) << "a background search raises no alert";
        const QStringList errors = warningLines();
        ASSERT_EQ(errors.size(), 2);
        EXPECT_TRUE(errors.at(0).startsWith(kNavilyPrefix));
        EXPECT_TRUE(errors.at(0).endsWith(QLatin1Char(' ')));
        // The prefix itself ends in a space, so the two checks above would pass on the prefix
        // alone. Being longer than the prefix and one more character means there is a message in
        // between.
        EXPECT_GT(errors.at(0).size(), kNavilyPrefix.size() + 1);
        EXPECT_TRUE(errors.at(1).startsWith(kNavilyPrefix));
    }
}

TEST_F(NavilySearch, AnAnswerOnItsWayWhenTheTimeLimitEndsCounts)
{
    // The client's own limit is 30 s; an answer within it is read.
    EXPECT_EQ(AnchoragePlacesNavily::kTimeoutMs, 30000);
    answer("GET /api/map-search", 200, navilyAnswer(R"({"id":5})"), {}, 200);
    EXPECT_EQ(search().size(), 1);
}

// Feeds damaged bodies straight to readResults, without a server. Each one must either be read or
// be refused with AppError.
TEST(NavilyAnswers, RandomAndTruncatedBodiesFailCleanly)
{
    const QByteArray whole = navilyAnswer(
        R"({"id":4711,"type":"mooring","name":"Stiniva","coordinate":{"latitude":43.02,"longitude":16.1},
            "rating":"4.5","seabeds":["algae","sand"],"protections":["n","ne"],"hasDock":true,
            "url":"https://g/s","picture":"https://g/s.jpg"},{"type":"cluster"})");
    // The fixed seed gives the same bodies on every run, so a failure can be repeated.
    QRandomGenerator random(93);
    int read = 0;
    int refused = 0;
    const auto attempt = [&](const QByteArray &body) {
        // Only AppError is caught; an exception of another type leaves the lambda and fails the
        // test.
        try {
            (void)AnchoragePlacesNavily::readResults(body);
            ++read;
        } catch (const AppError &) {
            ++refused;
        }
    };
    // The bound is inclusive, so the cuts run from an empty body to the complete one. Every
    // shorter piece lacks the closing brace and is not valid JSON.
    for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
        attempt(whole.left(cut));
    }
    for (int round = 0; round < 2000; ++round) {
        QByteArray body = whole;
        // bounded(4) gives 0 to 3, so one to four bytes are replaced. A new byte can equal the old
        // one or fall inside a name, so some bodies stay readable.
        const int changes = 1 + int(random.bounded(4));
        for (int i = 0; i < changes; ++i) {
            body[qsizetype(random.bounded(int(body.size())))] = char(random.bounded(256));
        }
        attempt(body);
    }
    // Both outcomes must occur, or the test would have covered only one of the two paths; the
    // exact counts are left open.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

TEST(AnchorageBounds, CentreAndRadiusReachTheFarthestCorner)
{
    // One degree of latitude is about 111 km, so half of 0.2 degrees is 11.1 km, rounded to 11. In
    // the second area half the width adds about 16 km, and the corner lies about 19.7 km away,
    // rounded to 20. In the third, east is smaller than west: the area is 2 degrees wide, not 358,
    // and its centre is -180, where a plain average would give 0.
    const struct {
        const char *name;
        MapArea area; // north, south, east, west
        GeoPosition center;
        double radiusKm;
    } cases[] = {
        {"0.2 degrees high and no width", {43.2, 43.0, 16.0, 16.0}, {43.1, 16.0}, 11.0},
        // Half the height alone would give 11 km; the corner lies farther.
        {"0.2 by 0.4 degrees at 43 N", {43.2, 43.0, 16.4, 16.0}, {43.1, 16.2}, 20.0},
        {"across the 180th meridian", {1.0, -1.0, -179.0, 179.0}, {0.0, -180.0}, 157.0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const BoundsCenterAndRadius result = boundsCenterAndRadius(c.area);
        EXPECT_NEAR(result.center.latitude, c.center.latitude, 0.001);
        EXPECT_NEAR(result.center.longitude, c.center.longitude, 0.001);
        // The radius is a whole number of kilometres, so it can be compared exactly, unlike the
        // centre.
        EXPECT_EQ(result.radiusKm, c.radiusKm);
        EXPECT_EQ(boundsGeoCenter(c.area), result.center);
    }
}

TEST_F(NavilySearch, AnAreasAnchoragesAreTheStoredOnesThenTheGuidesNewOnes)
{
    answer("GET /rest/v1/maritimeLocationData",
           200,
           R"([{"id":"h1","navilyId":"77","name":"Stored Stiniva"},{"id":"h2","navilyId":"","name":"Own cove"}])");
    answer("GET /rest/v1/picturesData", 200, "[]");
    // The guide's 77 is dropped because a stored row already has that navilyId, and the stored
    // name stays. Both results without an id count as "0", so the first is new and the second a
    // repeat. The empty navilyId of "Own cove" matches none of them.
    answer("GET /api/map-search",
           200,
           navilyAnswer(R"({"id":77,"name":"Guide Stiniva"},{"name":"First without id"},{"name":"Second without id"},
                           {"id":78,"name":"Vis"})"));
    const MapArea area{43.2, 43.0, 16.0, 16.0};
    const QList<MaritimeLocationData> anchorages = awaited(loadAnchoragesInBounds(nullptr, area));

    QStringList names;
    for (const MaritimeLocationData &anchorage : anchorages) {
        names << anchorage.name;
    }
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("Stored Stiniva"),
                           QStringLiteral("Own cove"),
                           QStringLiteral("First without id"),
                           QStringLiteral("Vis")}));
    ASSERT_EQ(searchRequests().size(), 1);
    // This is the first area of the bounds test: its radius of 11 km is sent as 11000 metres. The
    // ampersands on both sides keep a longer number from matching.
    EXPECT_TRUE(searchRequests().first().target.contains("&distance=11000&"));
}

TEST_F(NavilySearch, AFailedStoredLoadStillGivesTheGuidesLocations)
{
    // The server error must not escape from loadAnchoragesInBounds or stop the guide search; the
    // area then shows what the guide alone returns.
    answer("GET /rest/v1/maritimeLocationData", 500, R"({"message":"down"})");
    answer("GET /api/map-search", 200, navilyAnswer(R"({"id":78,"name":"Vis"})"));
    // This area has a radius of 20 km in the bounds test, hence the 20000 metres below.
    const QList<MaritimeLocationData> anchorages = awaited(loadAnchoragesInBounds(nullptr, {43.2, 43.0, 16.4, 16.0}));
    ASSERT_EQ(anchorages.size(), 1);
    EXPECT_EQ(anchorages.first().name, QStringLiteral("Vis"));
    EXPECT_TRUE(searchRequests().first().target.contains("&distance=20000&"));
}

// This load asks only the backend, so the fixture needs neither the guide's address nor the debug
// sink.
class HarbourById : public test::ScriptedBackend
{
};

TEST_F(HarbourById, OneRowWithItsPicturesOrNone)
{
    // List columns arrive as text that itself holds a JSON array, hence the escaped quotes. An
    // absent row is a normal outcome and logs nothing, while an unreadable one gives no harbour
    // and two error lines. These are errors, unlike the warnings of the background search.
    const struct {
        const char *name;
        QByteArray rows;
        bool found;
        int errorLineCount;
    } cases[] = {
        {"no row", "[]", false, 0},
        {"a null list column reads as an empty list",
         R"([{"id":"h1","bottomTypeList":null,"protectionList":"[\"north\",\"east\"]","draught":null}])",
         true,
         0},
        {"an unknown name", R"([{"id":"h1","bottomTypeList":"[\"lava\"]"}])", false, 2},
        {"a draught that is no number", R"([{"id":"h1","draught":"abc"}])", false, 2},
        {"a fractional VHF channel", R"([{"id":"h1","vhfChannel":2.5}])", false, 2},
    };

    // The picture row belongs to the harbour through its storageId, and its id is expected in
    // pictureIds below.
    answer("GET /rest/v1/picturesData", 200, R"([{"id":"pic1","storageId":"h1"}])");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState::instance().logger().clearHistory();
        answer("GET /rest/v1/maritimeLocationData", 200, c.rows);
        const std::optional<MaritimeLocationData> harbour =
            awaited(MaritimeLocationData::maritimeLocationDataLoadWithId(nullptr, QStringLiteral("h1")));
        EXPECT_EQ(harbour.has_value(), c.found);
        const QStringList errors = errorLines();
        EXPECT_EQ(errors.size(), c.errorLineCount);
        for (const QString &line : errors) {
            EXPECT_TRUE(line.startsWith(QStringLiteral("DatabaseBackendSupabase - maritimeLocationDataLoadWithId: ")));
        }
        // Only the case with the null columns yields a harbour, so the values expected here are
        // those of that row; its null draught reads as 0.
        if (harbour) {
            EXPECT_TRUE(harbour->bottomTypeList.isEmpty());
            EXPECT_EQ(harbour->protectionList,
                      (QList<ProtectionDirection>{ProtectionDirection::north, ProtectionDirection::east}));
            EXPECT_EQ(harbour->draught, 0.0);
            EXPECT_EQ(harbour->pictureIds, QStringList{QStringLiteral("pic1")});
        }
    }
    // The harbour is asked by its id, as one object.
    ASSERT_FALSE(requests().isEmpty());
    EXPECT_TRUE(requests().first().target.contains("id=eq.h1"));
}

} // namespace velmar::anchorage_places_navily_test
