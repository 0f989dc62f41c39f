// The nearby-lights service against two scripted services in the shapes of the List of Lights ("ngalol")
// and of the Overpass interpreter ("elements"): the order of sources, the cache in the settings store,
// time-outs, the mapping of both answers and their failures.
#include "reference/lights/nearby_lights_service.h"

#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <optional>

namespace velmar::nearby_lights_service_test
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;
using Lights = std::optional<QList<NearbyLight>>;

// Most tests ask for this position. The light of the scripted List of Lights lies about 15 km east
// of it.
const GeoPosition kHere{43.5, 16.25};

// A List-of-Lights entry in the service's shape.
QJsonObject ngaEntry(const char *featureNumber,
                     const char *name,
                     const char *position,
                     const char *characteristic,
                     const char *range = "10",
                     const char *structure = "Tower")
{
    // The volume number is an extra member that shows up in no expected light; it stands for
    // entries that hold more than the mapping needs.
    return QJsonObject{{"featureNumber", featureNumber},
                       {"name", name},
                       {"position", position},
                       {"characteristic", characteristic},
                       {"range", range},
                       {"structure", structure},
                       {"volumeNumber", "PUB 113"}};
}

// Wraps the entries in the member the service looks for. An empty array gives a valid answer
// without lights, which is different from a failure.
QByteArray ngaAnswer(const QJsonArray &entries)
{
    return QJsonDocument(QJsonObject{{"ngalol", entries}}).toJson(QJsonDocument::Compact);
}

QByteArray overpassAnswer(const QJsonArray &elements)
{
    return QJsonDocument(QJsonObject{{"version", 0.6}, {"elements", elements}}).toJson(QJsonDocument::Compact);
}

// Tags are passed as JSON, so a test can also hand over tags without a light character or with
// several numbered ones.
QJsonObject overpassNode(qint64 id, double lat, double lon, const QJsonObject &tags)
{
    return QJsonObject{{"type", "node"}, {"id", id}, {"lat", lat}, {"lon", lon}, {"tags", tags}};
}

// The answer of the List of Lights with one light in Split harbour.
QByteArray splitNgaAnswer()
{
    return ngaAnswer({ngaEntry("E3512", "Split Breakwater", "43°30'00.0\"N 16°26'06.0\"E", "Fl.R.\nperiod 3s")});
}

// Its light is called "Zenta" and the one of the other source "Split Breakwater", so a test can
// tell from the name alone which source has answered.
QByteArray splitOverpassAnswer()
{
    return overpassAnswer({overpassNode(7,
                                        43.51,
                                        16.43,
                                        {{"seamark:type", "light_minor"},
                                         {"seamark:name", "Zenta"},
                                         {"seamark:light:character", "Iso"},
                                         {"seamark:light:period", "2"}})});
}

// Leaves the sector bounds unset, as neither scripted answer gives any.
LightSector lightSector(const char *character, const char *colour, int group, double period, double range)
{
    LightSector made;
    made.character = QString::fromUtf8(character);
    made.colour = QString::fromUtf8(colour);
    made.group = group;
    made.periodSeconds = period;
    made.rangeNm = range;
    return made;
}

// Fills the record by position, so the order has to follow the declaration of NearbyLight.
NearbyLight
light(const char *name, const char *reference, GeoPosition position, const char *type, QList<LightSector> sectors)
{
    return NearbyLight{
        QString::fromUtf8(name), QString::fromUtf8(reference), position, QString::fromUtf8(type), std::move(sectors)};
}

// The position `metres` due north of `from` on the ellipsoid, to a few millimetres.
GeoPosition northOf(const GeoPosition &from, double metres)
{
    double low = 0.0;
    double high = 1.0;
    // Halves the interval of 0 to 1 degree of latitude 80 times, which is beyond the resolution of
    // a double. The wanted distance has to lie inside that interval, so it may be at most about
    // 111 km.
    for (int i = 0; i < 80; ++i) {
        // If the middle is still nearer than wanted it becomes the lower bound, otherwise the
        // upper one. The conditional picks the variable that is assigned, so the sought latitude
        // stays between the two.
        const double middle = (low + high) / 2.0;
        (vincentyDistanceMeters(from, {from.latitude + middle, from.longitude}) < metres ? low : high) = middle;
    }
    return {from.latitude + (low + high) / 2.0, from.longitude};
}

QStringList names(const QList<NearbyLight> &lights)
{
    QStringList made;
    for (const NearbyLight &l : lights) {
        made.append(l.name);
    }
    return made;
}

// By default both servers answer with one light of their own, and a test replaces the handler of a
// server that should fail, stall or answer differently. The service works through static functions
// and keeps its answer in the preferences, so the tests steer it through the stored URLs, the
// stored answer and the time-out.
class NearbyLights : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        setUrl("lights.ngaUrl", nga);
        setUrl("lights.overpassUrl", overpass);
    }

    // The time-out is set through a static function and would outlive the test that shortens it,
    // so it is set back here. Held answers are released before the base class clears up.
    void TearDown() override
    {
        NearbyLightsService::setRequestTimeoutForTests(std::chrono::milliseconds(0));
        nga.releaseHeld();
        overpass.releaseHeld();
        test::AppFixture::TearDown();
    }

    static void setUrl(const char *key, const test::ScriptedHttpServer &server)
    {
        (void)AppState::instance().preferences().setString(QString::fromLatin1(key),
                                                           server.baseUrl().toString() + QLatin1Char('/'));
    }

    // The handler keeps its own copy of the answer and gives it to each request until another
    // handler is set.
    static void answer(test::ScriptedHttpServer &server, Answer answer)
    {
        server.setHandler([answer](const Request &) {
            return answer;
        });
    }

    // Runs the coroutine to its end and returns the result as a plain value. No value means that
    // neither a source nor the store had an answer, while an empty list is an answer without
    // lights.
    static Lights fetch(GeoPosition position, bool force = false)
    {
        Lights result;
        // The lambda takes its data as parameters and captures nothing. Parameters are copied into
        // the coroutine frame, but captures live in the lambda object, which is a temporary and
        // may be gone when the coroutine resumes. The result is passed as a pointer for the same
        // reason and lives in the calling function.
        test::runTask([](GeoPosition at, bool f, Lights *out) -> QCoro::Task<> {
            auto task = NearbyLightsService::fetchNearby(at, f);
            *out = co_await std::move(task);
        }(position, force, &result));
        return result;
    }

    // Calls one source directly, past the store and the fallback to the other source, so a test
    // sees the error that the combined fetch would turn into a log line.
    template <typename Fetch>
    static std::pair<QList<NearbyLight>, QString> fetchFrom(Fetch fetchSource)
    {
        // The second part starts with a text and is emptied on success. A task that never got to
        // its end would thus not pass for a success in the tests that expect an empty error.
        std::pair<QList<NearbyLight>, QString> result{{}, QStringLiteral("no error")};
        test::runTask([](Fetch source, std::pair<QList<NearbyLight>, QString> *out) -> QCoro::Task<> {
            try {
                auto task = source(kHere);
                out->first = co_await std::move(task);
                out->second.clear();
            } catch (...) {
                // The current exception exists only inside the handler, so it is turned into a
                // text here and not after the task.
                out->second = errorText(std::current_exception());
            }
        }(fetchSource, &result));
        return result;
    }

    static void storeCache(GeoPosition centre, const QList<NearbyLight> &lights)
    {
        NearbyLightsService::writeCache(lights, centre);
    }

    // Keeps the order of the log. The tests compare the whole list, so an additional warning makes
    // them fail just as a missing one does.
    static QStringList warningLog()
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Warning) {
                lines.append(entry.message);
            }
        }
        return lines;
    }

    qsizetype requestCount() const { return nga.requests().size() + overpass.requests().size(); }

    test::ScriptedHttpServer nga{[](const Request &) {
        return Answer{200, splitNgaAnswer(), {}, 0};
    }};
    test::ScriptedHttpServer overpass{[](const Request &) {
        return Answer{200, splitOverpassAnswer(), {}, 0};
    }};
};

// Its name comes from neither server, so a result called "Cached" proves that the stored answer
// was used.
const NearbyLight kCachedLight = light("Cached", "", {43.52, 16.3}, "lighthouse", {lightSector("Q", "", 1, 0, 0)});

// The distance is rounded to whole metres before it is compared, and the limit itself still
// counts: 12000.4 m becomes 12000 and is used, 12000.6 m becomes 12001 and is not.
TEST_F(NearbyLights, AStoredAnswerWithin12KmIsUsedWithoutARequest)
{
    const struct {
        const char *name;
        double metres;
        bool cached;
    } cases[] = {
        {"11.9 km away", 11900.0, true},
        {"exactly 12,000 m in whole metres", 12000.4, true},
        {"12,001 m in whole metres", 12000.6, false},
        {"12.1 km away", 12100.0, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Stored anew for each case, because a fetch that misses the store replaces its content
        // with the fetched answer.
        storeCache(northOf(kHere, c.metres), {kCachedLight});
        // The servers count their requests over all cases, so the difference is what belongs to
        // this one.
        const qsizetype before = requestCount();
        const Lights lights = fetch(kHere);
        ASSERT_TRUE(lights);
        EXPECT_EQ(names(*lights), QStringList{c.cached ? "Cached" : "Split Breakwater"});
        // A miss costs one request and not two: once the List of Lights has answered, the Overpass
        // interpreter is not asked.
        EXPECT_EQ(requestCount() - before, c.cached ? 0 : 1);
    }
}

TEST_F(NearbyLights, ForceAsksTheSourcesAndFallsBackToTheStoredAnswer)
{
    NearbyLight farther = kCachedLight;
    farther.name = QStringLiteral("Farther");
    // About 6.7 km from the first position, where the other stored light is about 4.6 km away.
    // From the position further north used below it is about 1.1 km against 5.2 km, so the order
    // turns round.
    farther.position = {43.56, 16.25};
    storeCache(kHere, {farther, kCachedLight});

    Lights lights = fetch(kHere, true);
    ASSERT_TRUE(lights);
    EXPECT_EQ(names(*lights), QStringList{"Split Breakwater"});
    EXPECT_EQ(nga.requests().size(), 1);

    // The answer replaced the stored one; store the old one again and let both sources fail.
    storeCache(kHere, {kCachedLight, farther});
    answer(nga, {500, "busy", {}, 0});
    answer(overpass, {429, "slow down", {}, 0});
    // About 5.6 km from the stored centre and so within the 12 km, which the fallback to the
    // stored answer needs as well.
    const GeoPosition north{43.55, 16.25};
    lights = fetch(north, true);
    ASSERT_TRUE(lights);
    EXPECT_EQ(names(*lights), (QStringList{"Farther", "Cached"})) << "sorted for the new position";
}

TEST_F(NearbyLights, BothSourcesFailingAreLoggedAndLeaveTheStoredAnswerOrNone)
{
    // Both sources have to fail, or the second one would answer for the first. The two statuses
    // differ so that the log shows which line belongs to which source.
    answer(nga, {500, "busy", {}, 0});
    answer(overpass, {429, "slow down", {}, 0});
    const QStringList failures{QStringLiteral("NearbyLightsService - NGA fetch: NGA 500"),
                               QStringLiteral("NearbyLightsService - Overpass fetch: Overpass 429")};

    EXPECT_EQ(fetch(kHere), std::nullopt) << "nothing stored";
    EXPECT_EQ(warningLog(), failures);

    // Cleared so that the same two expected lines can be compared again.
    AppState::instance().logger().clearHistory();
    storeCache(northOf(kHere, 15000.0), {kCachedLight});
    EXPECT_EQ(fetch(kHere), std::nullopt) << "stored too far away";
    EXPECT_EQ(warningLog(), failures);

    AppState::instance().logger().clearHistory();
    storeCache(kHere, {kCachedLight});
    // The fetch has to be forced: with an answer stored for this place, a plain fetch would ask
    // neither source and log nothing.
    const Lights lights = fetch(kHere, true);
    ASSERT_TRUE(lights);
    EXPECT_EQ(*lights, QList<NearbyLight>{kCachedLight});
    EXPECT_EQ(warningLog(), failures);
}

TEST_F(NearbyLights, AnEmptyListOfLightsIsAnAnswerAndStored)
{
    answer(nga, {200, R"({"ngalol":[]})", {}, 0});
    const Lights lights = fetch(kHere);
    ASSERT_TRUE(lights);
    EXPECT_TRUE(lights->isEmpty());
    // An empty list counts as an answer, so the second source is not asked to fill it.
    EXPECT_TRUE(overpass.requests().isEmpty());
    // The exact text fixes the order of the members. A QJsonObject sorts its keys, which would
    // give lat, lights, lon, so a change to writing the cache through one would show up here.
    EXPECT_EQ(AppState::instance().preferences().getString(NearbyLightsService::kCacheKey),
              QStringLiteral(R"({"lat":43.5,"lon":16.25,"lights":[]})"));
    EXPECT_TRUE(warningLog().isEmpty());

    // The stored empty answer is used next time.
    EXPECT_EQ(fetch(kHere), Lights(QList<NearbyLight>{}));
    // Still one request after two fetches: a stored empty list has to be told apart from an empty
    // store.
    EXPECT_EQ(nga.requests().size(), 1);
}

TEST_F(NearbyLights, AFetchedAnswerIsStoredInTheCacheForm)
{
    const Lights lights = fetch(kHere);
    ASSERT_TRUE(lights);
    // Fails with an exception if nothing was stored, before the checks below could read an empty
    // text.
    const QString stored = AppState::instance().preferences().getString(NearbyLightsService::kCacheKey).value();
    EXPECT_TRUE(stored.startsWith(QStringLiteral(R"({"lat":43.5,"lon":16.25,"lights":[{)"))) << stored.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(stored.toUtf8()).object();
    QList<NearbyLight> read;
    for (const QJsonValue &value : object.value(QStringLiteral("lights")).toArray()) {
        read.append(NearbyLight::fromJson(value.toObject()));
    }
    // Reads the stored text back with the record's own reader, so the stored lights have to be
    // equal in all members to those the fetch returned.
    EXPECT_EQ(read, *lights);
}

TEST_F(NearbyLights, ListOfLightsEntriesBecomeLights)
{
    // Entries with the same feature number are joined into one light: the name and type come from
    // the first, and the sectors of the later ones are added. Entries that lack a longitude or a
    // known character contribute nothing. Entries with an empty number are not joined, so Tower A
    // and Tower B stay two lights. A number given as JSON number is read as text, "117".
    answer(
        nga,
        {200,
         ngaAnswer({
             ngaEntry(
                 "4552 J4374", "-North Mole Lt.", "43°30'00\"N 16°26'00\"E", "Fl.R.\nperiod 3s", "5", "Lighted Buoy"),
             ngaEntry("", "Tower A", "43°31'00\"N 16°27'00\"E", "Iso.W.\nperiod 4s"),
             ngaEntry("4552 J4374", "second part", "43°30'00\"N 16°26'00\"E", "Oc.G.", "R. 3\nG. 4"),
             ngaEntry("4552 J4374", "no longitude", "43°30'00\"N", "Q.W."),
             ngaEntry("4552 J4374", "no sectors", "43°30'00\"N 16°26'00\"E", "Dir.W."),
             ngaEntry("", "Tower B", "43°32'00\"N 16°28'00\"E", "Q.", "", "White round TOWER"),
             ngaEntry("9", "no position", "", "Fl.W."),
             QJsonObject{{"featureNumber", 117}, {"position", "43°33'00\"N 16°29'00\"E"}, {"characteristic", "VQ.Y."}},
         }),
         {},
         0});
    const auto [lights, error] = fetchFrom(&NearbyLightsService::fetchNga);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // The green sector has range 4 because its entry's range text lists red and green and just the
    // green part applies. The type is "buoy" when the structure names one; the last entry has no
    // structure and becomes "lighthouse". Minutes are written as fractions of 60 since the
    // positions are compared exactly.
    const QList<NearbyLight> expected{
        light("North Mole Lt",
              "J4374",
              {43.5, 16.0 + 26.0 / 60.0},
              "buoy",
              {lightSector("Fl", "red", 1, 3, 5), lightSector("Oc", "green", 1, 0, 4)}),
        light("Tower A",
              "",
              {43.0 + 31.0 / 60.0, 16.0 + 27.0 / 60.0},
              "lighthouse",
              {lightSector("Iso", "white", 1, 4, 10)}),
        light("Tower B",
              "",
              {43.0 + 32.0 / 60.0, 16.0 + 28.0 / 60.0},
              "lighthouse",
              {lightSector("Q", "white", 1, 0, 0)}),
        light(
            "", "117", {43.0 + 33.0 / 60.0, 16.0 + 29.0 / 60.0}, "lighthouse", {lightSector("VQ", "yellow", 1, 0, 0)}),
    };
    EXPECT_EQ(lights, expected);
}

TEST_F(NearbyLights, OverpassElementsBecomeLights)
{
    // Of two nodes with the same id the first that yields a light is kept, so the second node 1 is
    // dropped. The first node 2 has no light character and does not use up its id, so the later
    // node 2 still counts. The last element has neither id nor position and is read with 0, 0.
    answer(overpass,
           {200,
            overpassAnswer({
                overpassNode(1,
                             43.1,
                             16.1,
                             {{"seamark:type", "light_major"},
                              {"seamark:name", "Veli Rat"},
                              {"name", "Svjetionik"},
                              {"seamark:light:character", "Fl"},
                              {"seamark:light:colour", "white"},
                              {"seamark:light:period", "20"}}),
                overpassNode(2, 43.2, 16.2, {{"seamark:type", "buoy_cardinal"}}),
                overpassNode(1, 43.3, 16.3, {{"seamark:light:character", "Q"}}),
                overpassNode(2, 43.2, 16.2, {{"name", "Punta"}, {"seamark:light:1:character", "VQ"}}),
                QJsonObject{{"type", "node"}, {"tags", QJsonObject{{"seamark:light:character", "Oc"}}}},
            }),
            {},
            0});
    const auto [lights, error] = fetchFrom(&NearbyLightsService::fetchOverpass);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    LightSector veliRat = lightSector("Fl", "white", 1, 20, 0);
    // "Veli Rat" shows that seamark:name goes before name; "Punta" shows that name is used when
    // the other is missing.
    const QList<NearbyLight> expected{
        light("Veli Rat", "", {43.1, 16.1}, "light_major", {veliRat}),
        light("Punta", "", {43.2, 16.2}, "", {lightSector("VQ", "", 1, 0, 0)}),
        light("", "", {0.0, 0.0}, "", {lightSector("Oc", "", 1, 0, 0)}),
    };
    EXPECT_EQ(lights, expected);
}

TEST_F(NearbyLights, RequestsGoOutInTheServicesForms)
{
    // The List of Lights has to fail, or no request would go to the Overpass interpreter.
    answer(nga, {503, "", {}, 0});
    (void)fetch(kHere);
    ASSERT_EQ(nga.requests().size(), 1);
    EXPECT_EQ(nga.requests().first().method, "GET");
    // The box reaches 30 km to each side at 111.32 km per degree: 30 / 111.32 = 0.26949 degrees of
    // latitude. For the longitude this is divided by the cosine of the latitude, 0.26949 / 0.72537
    // = 0.37152. The 30000 m in the Overpass query are the same reach.
    EXPECT_EQ(nga.requests().first().target,
              "/api/publications/ngalol/lights-buoys?latitudeLeft=43.23050664750269&longitudeLeft=15.87847687584934"
              "&latitudeRight=43.76949335249731&longitudeRight=16.62152312415066&includeRemovals=false&output=json");

    ASSERT_EQ(overpass.requests().size(), 1);
    const Request &post = overpass.requests().first();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path(), "/api/interpreter");
    EXPECT_EQ(post.header("content-type"), "application/x-www-form-urlencoded");
    ASSERT_TRUE(post.body.startsWith("data="));
    // Cuts off the five characters of "data=". The query itself also contains characters that have
    // to be encoded in a form.
    QByteArray data = post.body.mid(5);
    // In a form a blank is sent as "+", which percent decoding does not undo. The replacement
    // comes first, because afterwards an encoded plus sign could no longer be told from a blank.
    EXPECT_EQ(QUrl::fromPercentEncoding(data.replace('+', ' ')),
              QStringLiteral(R"([out:json][timeout:25];(node(around:30000,43.5,16.25)["seamark:type"~"light_major|)"
                             R"(light_minor|lighthouse"];node(around:30000,43.5,16.25)["seamark:light:character"];)"
                             R"(node(around:30000,43.5,16.25)["seamark:light:1:character"];);out body 200;)"));
}

TEST_F(NearbyLights, AStalledSourceTimesOutAndTheNextOneAnswers)
{
    // Short enough for the test, and needed by both stalled requests below. The clean-up of the
    // fixture takes it back.
    NearbyLightsService::setRequestTimeoutForTests(std::chrono::milliseconds(300));
    // The last member makes the server stall, so the request ends by the time-out and not by a
    // status or a closed connection.
    answer(nga, {200, splitNgaAnswer(), {}, 0, false, true});
    Lights lights = fetch(kHere);
    ASSERT_TRUE(lights);
    EXPECT_EQ(names(*lights), QStringList{"Zenta"});
    EXPECT_EQ(warningLog(), QStringList{"NearbyLightsService - NGA fetch: TimeoutError: NGA request"});

    AppState::instance().logger().clearHistory();
    // Now both sources stall. The first fetch has stored its answer for this place, so the next
    // one has to be forced to ask them again, and it then falls back to the stored light.
    answer(overpass, {200, splitOverpassAnswer(), {}, 0, false, true});
    EXPECT_EQ(fetch(kHere, true),
              Lights(QList<NearbyLight>{
                  light("Zenta", "", {43.51, 16.43}, "light_minor", {lightSector("Iso", "", 1, 2, 0)})}))
        << "the stored answer of the first fetch";
    EXPECT_EQ(warningLog(),
              (QStringList{"NearbyLightsService - NGA fetch: TimeoutError: NGA request",
                           "NearbyLightsService - Overpass fetch: TimeoutError: Overpass request"}));
}

// Whatever is wrong with an answer, it counts as a failure of its source as a whole; lights are
// not picked out of a partly readable answer. The combined fetch turns both failures into warnings
// and returns no value.
TEST_F(NearbyLights, UnreadableAnswersAreFailuresOfTheirSource)
{
    const struct {
        const char *name;
        // The same body goes to both servers, so most of them hold a damaged "ngalol" list beside
        // a damaged "elements" list, and each source trips over its own. In the case that is not
        // UTF-8 both lists are fine and the bad bytes sit in another member, yet the answer is
        // refused.
        Answer answer;
    } cases[] = {
        {"not JSON", {200, "<html>maintenance</html>", {}, 0}},
        {"not UTF-8", {200, "{\"ngalol\":[],\"elements\":[],\"note\":\"\xff\xfe\"}", {}, 0}},
        {"not an object", {200, "[]", {}, 0}},
        {"the list is an object", {200, R"({"ngalol":{},"elements":{}})", {}, 0}},
        {"an element is not an object", {200, R"({"ngalol":[1],"elements":[1]})", {}, 0}},
        {"a member of the wrong type",
         {200,
          R"({"ngalol":[{"position":["43"]}],"elements":[{"id":"7","tags":{"seamark:light:character":"Q"}}]})",
          {},
          0}},
        {"a tag that is not a text",
         {200, R"({"ngalol":[{"position":{}}],"elements":[{"id":7,"tags":{"seamark:light:character":1}}]})", {}, 0}},
        {"a dropped connection", {200, {}, {}, 0, true}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer(nga, c.answer);
        answer(overpass, c.answer);
        EXPECT_FALSE(fetchFrom(&NearbyLightsService::fetchOverpass).second.isEmpty());
        EXPECT_FALSE(fetchFrom(&NearbyLightsService::fetchNga).second.isEmpty());
        // The two direct calls come before this line, so the log read below belongs to the
        // combined fetch alone.
        AppState::instance().logger().clearHistory();
        // Stays without a value through all cases, which also shows that a failed fetch stores
        // nothing.
        EXPECT_EQ(fetch(kHere), std::nullopt);
        const QStringList log = warningLog();
        // An ASSERT, because the two lines are read by index below.
        ASSERT_EQ(log.size(), 2);
        EXPECT_TRUE(log.at(0).startsWith(QStringLiteral("NearbyLightsService - NGA fetch: ")))
            << log.at(0).toStdString();
        EXPECT_TRUE(log.at(1).startsWith(QStringLiteral("NearbyLightsService - Overpass fetch: ")));
    }
}

// A damaged store must not block the page: it is logged once, treated as empty and replaced by the
// next successful fetch.
TEST_F(NearbyLights, AnUnreadableStoredAnswerIsLoggedAndCountsAsAbsent)
{
    const struct {
        const char *name;
        QJsonValue stored;
    } cases[] = {
        {"not JSON", QStringLiteral("{lat:")},
        {"not an object", QStringLiteral("[]")},
        {"a centre of the wrong type", QStringLiteral(R"({"lat":"43.5","lon":16.25,"lights":[]})")},
        {"lights that are not a list", QStringLiteral(R"({"lat":43.5,"lon":16.25,"lights":{}})")},
        {"a light of the wrong shape",
         QStringLiteral(R"({"lat":43.5,"lon":16.25,"lights":[{"sectors":[{"group":1.5}]}]})")},
        {"not a text", 42},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState::instance().logger().clearHistory();
        // The number is stored with its own type, so the key exists but does not hold a text.
        // Reading has to cope with that as with unreadable text.
        if (c.stored.isString()) {
            (void)AppState::instance().preferences().setString(NearbyLightsService::kCacheKey, c.stored.toString());
        } else {
            (void)AppState::instance().preferences().setInt(NearbyLightsService::kCacheKey, c.stored.toInteger());
        }
        EXPECT_EQ(NearbyLightsService::_readCache(kHere), std::nullopt);
        const QStringList log = warningLog();
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log.first().startsWith(QStringLiteral("NearbyLightsService - _readCache: ")));

        // A plain fetch is enough here, since the unreadable store does not count as an answer and
        // the source is asked.
        const Lights lights = fetch(kHere);
        ASSERT_TRUE(lights);
        EXPECT_EQ(names(*lights), QStringList{"Split Breakwater"}) << "fetched and stored anew";
        // The fetch has overwritten the damaged value. The next case then puts its own value in
        // place.
        EXPECT_TRUE(NearbyLightsService::_readCache(kHere));
    }
    // A stored answer without centre lies at 0, 0; one without lights holds none.
    (void)AppState::instance().preferences().setString(NearbyLightsService::kCacheKey, QStringLiteral("{}"));
    // 0.05 degrees from 0, 0 are about 5.5 km and so within the 12 km. The result is an empty list
    // and not a missing value.
    EXPECT_EQ(NearbyLightsService::_readCache({0.05, 0.0}), Lights(QList<NearbyLight>{}));
}

// Leading hyphens and blanks go, as does one full stop at the end: "Lt.." keeps one. A hyphen at
// the end stays.
TEST(NearbyLightsText, NamesAndReferencesOfListEntries)
{
    const struct {
        const char *in;
        const char *name;
    } nameCases[] = {
        {"-North Mole Lt.", "North Mole Lt"},
        {"  --Rt Marjana. ", "Rt Marjana"},
        {"Lt..", "Lt."},
        {"- Pier -", "Pier -"},
        {"", ""},
    };

    for (const auto &c : nameCases) {
        EXPECT_EQ(cleanLightName(QString::fromUtf8(c.in)), QString::fromUtf8(c.name)) << c.in;
    }

    // The number is split at blanks, and in these cases the first part with a capital letter in
    // front wins: "a1 b2 C3 D4" gives C3. Without such a part the first one is taken, so "12.5  \t
    // 3" gives 12.5, and blanks alone give an empty reference.
    const struct {
        const char *in;
        const char *reference;
    } references[] = {
        {"4552 J4374", "J4374"},
        {"12.5  \t 3", "12.5"},
        {"E3512", "E3512"},
        {"  ", ""},
        {"a1 b2 C3 D4", "C3"},
    };

    for (const auto &c : references) {
        EXPECT_EQ(pickLightReference(QString::fromUtf8(c.in)), QString::fromUtf8(c.reference)) << c.in;
    }
}

} // namespace velmar::nearby_lights_service_test
