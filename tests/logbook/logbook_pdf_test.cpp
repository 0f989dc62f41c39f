// The logbook PDF: the map addresses and their fetch against a local server, the rows and values of the
// document, and the document read back as text.
#include "logbook/logbook_pdf.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "backend/api_key.h"
#include "logbook/static_route_maps.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/pdf_reader.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <limits>

// Q_INIT_RESOURCE expands to a declaration and a call of a global function, so it cannot be used
// inside a namespace. That is why this wrapper stands outside velmar; SetUp calls it before it
// opens the font from the ":/assets" path.
static void initLogbookPdfResources()
{
    Q_INIT_RESOURCE(assets);
}

namespace velmar
{
namespace
{

using namespace std::chrono_literals;
using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// The fixture registers this key for the Google interface. It shows up again as "&key=map-key" in
// the expected addresses, and the timeout test checks that no log message contains it.
constexpr auto kLogbookPdfKey = "map-key";

// All test dates lie in 2024 and are local times. Tests that depend on a particular offset from
// UTC must put their ZoneGuard in place before they call this.
QDateTime logbookPdfLocal(int month, int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2024, month, day), QTime(hour, minute), Qt::LocalTime);
}

// Builds a route that ends exactly one hour after its start, so a route starting at 08:00 gives
// the "08:00 – 09:00" that the document tests look for in a day's title. An empty point list is
// allowed and stands for a route with nothing to draw.
RoutePolyline logbookPdfRoute(const QString &id, const QDateTime &start, const QList<GeoPosition> &points)
{
    RoutePolyline route;
    route.polylineId = id;
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(start.addSecs(3600));
    for (const GeoPosition &position : points) {
        route.points.append(TrackPoint{position, std::nullopt, std::nullopt});
    }
    return route;
}

// The four numbers are 0.0, which the document treats as not set. A test therefore sees only the
// values it assigns itself.
LogbookData logbookPdfEntry(const QDateTime &at, const QString &name = {})
{
    return LogbookData::newEntry(QStringLiteral("cruise-1"), at, 0.0, 0.0, 0.0, 0.0, name);
}

LogbookSpecialEventsData logbookPdfEvent(const QDateTime &at, double latitude, double longitude)
{
    LogbookSpecialEventsData event;
    event.eventDateTime = PreciseDateTime{at};
    event.latitude = latitude;
    event.longitude = longitude;
    return event;
}

// The time is converted to UTC for storage, unlike the event helper above, which keeps the time as
// given. Rows show local time again, so a message made from a local 12:00 is shown as 12:00.
RadioMessage logbookPdfRadio(const QDateTime &at, double latitude, double longitude)
{
    RadioMessage message;
    message.messageTimeUtc = PreciseDateTime{at.toUTC()};
    message.latitude = latitude;
    message.longitude = longitude;
    return message;
}

// Serves both as the server's answer and as the expected result. The picture is encoded anew on
// each call, so the comparisons rely on the same image giving the same bytes.
QByteArray logbookPdfPng()
{
    QImage image(64, 24, QImage::Format_RGB32);
    image.fill(QColor(0x9C, 0xC4, 0x8B));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Undoes the percent encoding of the request target, so that expected addresses can be written
// with plain "|", ":" and "," characters.
QString logbookPdfTarget(const Request &request)
{
    return QUrl::fromPercentEncoding(request.target);
}

// Returns the messages of exactly one level, in the order of the history. Entries pile up within a
// test, so a test that compares whole lists over several cases has to clear the history between
// them.
QStringList logbookPdfLogLines(LogLevel level)
{
    QStringList lines;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.level == level) {
            lines.append(entry.message);
        }
    }
    return lines;
}

class LogbookPdfTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, so that nothing it sets up can overwrite the state assigned
        // below.
        AppFixture::SetUp();
        initLogbookPdfResources();
        AppState &state = AppState::instance();
        QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
        ASSERT_TRUE(font.open(QIODevice::ReadOnly));
        // The build needs these font bytes and raises an error without them, as one of the tests
        // below shows by resetting them.
        state.pdfFontBytes = font.readAll();
        state.brand = AppBrand::velmar;
        state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        applyBrandColors(state.colors, ThemeColors::velmar);
        // The expected headings and labels in these tests are the English ones, so the language is
        // fixed here.
        state.texts.fill(AppLanguages::en);
        (void)state.preferences().setString(QStringLiteral("googleStaticMaps.url"), server.baseUrl().toString());
        // The key for the other interface comes first on purpose: code that took the first key in
        // the list instead of the one for Interfaces::google would send "weather-key" and fail the
        // address comparisons.
        apiKeyList() = {ApiKey{QStringLiteral("weather-key"), Interfaces::openweathermap},
                        ApiKey{QString::fromLatin1(kLogbookPdfKey), Interfaces::google}};
    }

    void answerWith(Answer answer)
    {
        // The handler keeps its own copy of the answer, so it stays valid after this method
        // returns. It replaces the default PNG answer for all later requests of the test.
        server.setHandler([answer](const Request &) {
            return answer;
        });
    }

    LogbookOverviewMap overviewOf(const CruisesData &cruise)
    {
        LogbookOverviewMap result;
        // The lambda captures nothing and gets its data as parameters. A coroutine copies its
        // parameters into its own frame, while captures would stay in the lambda object and be
        // lost if that went away before the coroutine resumed. The pointer to the result is good
        // because runTask returns only when the result can be read.
        test::runTask([](CruisesData cruise, LogbookOverviewMap *out) -> QCoro::Task<> {
            *out = co_await LogbookPdf::overviewMap(std::move(cruise), 5s);
        }(cruise, &result));
        return result;
    }

    std::optional<QByteArray> entryMapOf(const CruisesData &cruise, const LogbookData &entry)
    {
        std::optional<QByteArray> result;
        test::runTask([](CruisesData cruise, LogbookData entry, std::optional<QByteArray> *out) -> QCoro::Task<> {
            *out = co_await LogbookPdf::entryMap(std::move(cruise), std::move(entry), 5s);
        }(cruise, entry, &result));
        return result;
    }

    // Calls the fetch directly, with the overview's height of 320 and no red positions. Tests use
    // it to choose paths and orange positions freely, without building a cruise around them.
    std::optional<QByteArray> fetch(QList<StaticMapRoute> paths, QList<GeoPosition> orange = {}, bool labelled = false)
    {
        std::optional<QByteArray> result;
        test::runTask([](QList<StaticMapRoute> paths,
                         QList<GeoPosition> orange,
                         bool labelled,
                         std::optional<QByteArray> *out) -> QCoro::Task<> {
            // The empty list is a local of the coroutine, so it lives in the frame and outlasts
            // the await.
            const QList<GeoPosition> red;
            *out = co_await LogbookPdf::_fetchStaticMapBytes(orange, 320, red, paths, labelled, 5s);
        }(paths, orange, labelled, &result));
        return result;
    }

    // Takes the document by value and moves it on into the coroutine, so the caller's copy is left
    // unchanged by the build.
    static QByteArray build(LogbookPdf pdf)
    {
        QByteArray bytes;
        test::runTask([](LogbookPdf pdf, QByteArray *out) -> QCoro::Task<> {
            *out = co_await LogbookPdf::build(std::move(pdf));
        }(std::move(pdf), &bytes));
        return bytes;
    }

    // The text read back, with the font's "fi" and "fl" ligatures as the two letters they stand for.
    static QString textOf(const QByteArray &pdf)
    {
        // Lines are simplified first, which reduces runs of blanks to one. Expected texts
        // therefore have single spaces even where the layout puts wide gaps between columns.
        return test::simplifiedLines(test::pdfLayoutText(pdf))
            .join(QLatin1Char('\n'))
            .replace(QChar(0xFB01), QStringLiteral("fi"))
            .replace(QChar(0xFB02), QStringLiteral("fl"));
    }

    // As a member the server is constructed before SetUp runs, which reads its base address for
    // the settings. By default it answers at once with a valid picture; the last value of an
    // Answer is the delay, which only the timeout test sets above 0.
    test::ScriptedHttpServer server{[](const Request &) {
        return Answer{200, logbookPdfPng(), {{"Content-Type", "image/png"}}, 0};
    }};
};

// ---- Map addresses ----

TEST_F(LogbookPdfTest, OverviewLabelsRoutesByStartAndPutsAllStartsBeforeAllEnds)
{
    // The routes are given out of order, 2 June before 1 June, and one has no points. Labels must
    // follow the start times, so "a" becomes 1 and "b" becomes 2, and the route without points
    // gets no marker, no path, no label and no table row.
    CruisesData cruise = CruisesData::newDefault();
    cruise.polylineRoutes = QList<RoutePolyline>{
        logbookPdfRoute(QStringLiteral("b"), logbookPdfLocal(6, 2, 9), {{43.5, 16.25}, {43.6, 16.3}}),
        logbookPdfRoute(QStringLiteral("a"), logbookPdfLocal(6, 1, 8), {{43.0, 16.0}}),
        logbookPdfRoute(QStringLiteral("empty"), logbookPdfLocal(5, 31, 8), {}),
    };
    const LogbookOverviewMap overview = overviewOf(cruise);

    EXPECT_EQ(overview.image, logbookPdfPng());
    ASSERT_EQ(server.requests().size(), 1);
    // The whole address is compared, so the order of its parts matters too. Route "a" has a single
    // point and thus the same position, 43.0,16.0, as its start and its end marker.
    EXPECT_EQ(logbookPdfTarget(server.requests().first()),
              QStringLiteral("/maps/api/staticmap?size=640x320&scale=2&maptype=terrain"
                             "&markers=size:mid|color:0x66BB6A|label:1|43.0,16.0"
                             "&markers=size:mid|color:0x66BB6A|label:2|43.5,16.25"
                             "&markers=size:mid|color:0x5C6BC0|label:1|43.0,16.0"
                             "&markers=size:mid|color:0x5C6BC0|label:2|43.6,16.3"
                             "&path=color:0x0000FFCC|weight:3|enc:_mmeG__t`B"
                             "&path=color:0x0000FFCC|weight:3|enc:_bohGoydbB_pRowH"
                             "&key=map-key"));
    // The indexes follow the cruise's own order, where "a" is second; the expected list below
    // follows the order by start.
    const RoutePolyline &a = cruise.polylineRoutes->at(1);
    const RoutePolyline &b = cruise.polylineRoutes->at(0);
    EXPECT_EQ(overview.routes,
              (QList<LogbookOverviewRoute>{{a.start, a.end, QStringLiteral("a"), QStringLiteral("1")},
                                           {b.start, b.end, QStringLiteral("b"), QStringLiteral("2")}}));
}

TEST_F(LogbookPdfTest, OverviewLabelsTheFirst35RoutesAndTheRouteTableNamesThem)
{
    // Five routes a day from 1 June: the eighth day's routes are the 36th to the 40th.
    CruisesData cruise = CruisesData::newDefault();
    QList<RoutePolyline> routes;
    // Counting down stores the latest route first, so correct labels prove that the routes are
    // sorted. Route i starts on day 1 + i / 5 at hour 8 + i % 5: number 34 falls on 7 June at
    // 12:00.
    for (int i = 39; i >= 0; --i) {
        routes.append(logbookPdfRoute(QStringLiteral("r%1").arg(i),
                                      logbookPdfLocal(6, 1 + i / 5, 8 + i % 5),
                                      {{43.0 + i * 0.01, 16.0}, {43.0 + i * 0.01, 16.1}}));
    }
    cruise.polylineRoutes = routes;
    const LogbookOverviewMap overview = overviewOf(cruise);

    // The labels are the nine digits 1 to 9 and the 26 letters A to Z, 35 in all. The other five
    // of the 40 routes are left off the map and out of the returned list.
    ASSERT_EQ(overview.routes.size(), 35);
    EXPECT_EQ(overview.routes.first().polylineId, QStringLiteral("r0"));
    EXPECT_EQ(overview.routes.last().label, QStringLiteral("Z"));
    ASSERT_EQ(server.requests().size(), 1);
    const QString address = logbookPdfTarget(server.requests().first());
    // Each of the 35 routes has a labelled start and a labelled end, which makes 70 labels but
    // only 35 paths.
    EXPECT_EQ(address.count(QStringLiteral("|label:")), 70);
    EXPECT_EQ(address.count(QStringLiteral("&path=")), 35);
    // Z belongs to route 34, whose latitude is 43.0 + 34 * 0.01 = 43.34.
    EXPECT_TRUE(address.contains(QStringLiteral("label:Z|43.34,16.0")));

    struct Case {
        int day;
        const char *labels;
    };

    // Day 7 holds routes 30 to 34, labelled V to Z. Day 8 has routes, but all of them lie past the
    // 35th, and day 9 has none; both give an empty route cell while the rest of the row is still
    // filled.
    for (const Case &c : {Case{1, "1 2 3 4 5"}, Case{7, "V W X Y Z"}, Case{8, ""}, Case{9, ""}}) {
        const LogbookData entry = logbookPdfEntry(logbookPdfLocal(6, c.day, 20), QStringLiteral("Day"));
        EXPECT_EQ(LogbookPdf::_overviewRow(cruise, entry, overview.routes),
                  (QStringList{QString::fromLatin1(c.labels),
                               QStringLiteral("%1.06.2024").arg(c.day, 2, 10, QLatin1Char('0')),
                               QStringLiteral("Day"),
                               QString()}))
            << c.day;
    }
}

TEST_F(LogbookPdfTest, DayMapShowsTheDaysRoutesWithTinyEndsAndTheEventAndRadioPositions)
{
    CruisesData cruise = CruisesData::newDefault();
    // Only d1 and d2 can appear on the map of 1 June: one of the other routes belongs to the next
    // day, and one has no points. The entry's own time of 07:00 lies before both routes, so they
    // are matched by day and not by hour.
    cruise.polylineRoutes = QList<RoutePolyline>{
        logbookPdfRoute(QStringLiteral("d1"), logbookPdfLocal(6, 1, 8), {{43.0, 16.0}, {43.1, 16.05}}),
        logbookPdfRoute(QStringLiteral("other day"), logbookPdfLocal(6, 2, 8), {{44.0, 15.0}}),
        logbookPdfRoute(QStringLiteral("no points"), logbookPdfLocal(6, 1, 9), {}),
        logbookPdfRoute(QStringLiteral("d2"), logbookPdfLocal(6, 1, 14), {{43.2, 16.1}}),
    };
    LogbookData entry = logbookPdfEntry(logbookPdfLocal(6, 1, 7));
    // One event and one radio message lie at 0.0, 0.0, which counts as no position. They must not
    // produce a marker, so the expected address has one orange and one red position.
    entry.specialEvents = {logbookPdfEvent(logbookPdfLocal(6, 1, 10), 43.51, 16.44),
                           logbookPdfEvent(logbookPdfLocal(6, 1, 11), 0.0, 0.0)};
    entry.radioMessages = {logbookPdfRadio(logbookPdfLocal(6, 1, 12), 0.0, 0.0),
                           logbookPdfRadio(logbookPdfLocal(6, 1, 13), 43.52, -16.45)};

    EXPECT_EQ(entryMapOf(cruise, entry), logbookPdfPng());

    // A day without routes still gets a map when an event has a position. Its address then holds a
    // single marker group and no start, end or path parts.
    LogbookData eventsOnly = logbookPdfEntry(logbookPdfLocal(6, 5, 7));
    eventsOnly.specialEvents = {logbookPdfEvent(logbookPdfLocal(6, 5, 10), 43.51, 16.44)};
    EXPECT_EQ(entryMapOf(cruise, eventsOnly), logbookPdfPng());

    // There is no route on this day and its only event has no position, so nothing could be drawn.
    // The result is empty and no request goes out, which is why the count below stays at 2.
    LogbookData nothing = logbookPdfEntry(logbookPdfLocal(6, 6, 7));
    nothing.specialEvents = {logbookPdfEvent(logbookPdfLocal(6, 6, 10), 0.0, 0.0)};
    EXPECT_EQ(entryMapOf(cruise, nothing), std::nullopt);

    ASSERT_EQ(server.requests().size(), 2);
    // Starts and ends are each gathered in one marker group of size tiny without labels. The
    // single point of d2, 43.2,16.1, is in both groups. The day map is 240 high, where the
    // overview is 320.
    EXPECT_EQ(logbookPdfTarget(server.requests().at(0)),
              QStringLiteral("/maps/api/staticmap?size=640x240&scale=2&maptype=terrain"
                             "&markers=size:tiny|color:0x66BB6A|43.0,16.0|43.2,16.1"
                             "&markers=size:tiny|color:0x5C6BC0|43.1,16.05|43.2,16.1"
                             "&markers=size:tiny|color:0xFFB74D|43.51,16.44"
                             "&markers=size:tiny|color:0xEF5350|43.52,-16.45"
                             "&path=color:0x0000FFCC|weight:3|enc:_mmeG__t`B_pRowH"
                             "&path=color:0x0000FFCC|weight:3|enc:_otfG_pgaB"
                             "&key=map-key"));
    EXPECT_EQ(logbookPdfTarget(server.requests().at(1)),
              QStringLiteral("/maps/api/staticmap?size=640x240&scale=2&maptype=terrain"
                             "&markers=size:tiny|color:0xFFB74D|43.51,16.44&key=map-key"));
}

// An empty setting falls back to the public Google Maps address. A stored base has its trailing
// slashes removed before the path is added, so "8080//" leads to "8080/maps" and not to
// "8080///maps".
TEST_F(LogbookPdfTest, TheServiceAddressIsADeploymentSetting)
{
    struct Case {
        const char *stored;
        const char *endpoint;
    };

    for (const Case &c : {Case{"", "https://maps.googleapis.com/maps/api/staticmap"},
                          Case{"http://127.0.0.1:8080//", "http://127.0.0.1:8080/maps/api/staticmap"}}) {
        (void)AppState::instance().preferences().setString(QStringLiteral("googleStaticMaps.url"),
                                                           QString::fromLatin1(c.stored));
        EXPECT_EQ(staticMapEndpoint(), QString::fromLatin1(c.endpoint)) << c.stored;
    }
}

// Needs no fixture, since endpoint, routes and key all come in as arguments. Only two markers are
// set for the whole cruise: green at the first point of the first route and red at the last point
// of the last one. Each route still gets its own path.
TEST(StaticRouteMaps, CertificateMapMarksTheCruisesStartAndEnd)
{
    const QList<RoutePolyline> routes{
        logbookPdfRoute(QStringLiteral("r1"), logbookPdfLocal(6, 1, 8), {{43.0, 16.0}, {43.1, 16.05}}),
        logbookPdfRoute(QStringLiteral("r2"), logbookPdfLocal(6, 2, 8), {{43.2, 16.1}}),
    };
    EXPECT_EQ(certificateRouteMapUrl(
                  QStringLiteral("https://maps.test/maps/api/staticmap"), routes, QStringLiteral("k"), 500),
              QStringLiteral("https://maps.test/maps/api/staticmap?size=640x360&maptype=terrain"
                             "&markers=color:green|43.0,16.0&markers=color:red|43.2,16.1"
                             "&path=color:0x0000FFCC|weight:3|enc:_mmeG__t`B_pRowH"
                             "&path=color:0x0000FFCC|weight:3|enc:_otfG_pgaB&key=k"));
}

// The address is built with up to 500 points per path, then 100, then 50, until it is short
// enough. This happens before anything is sent, so each case makes exactly one request.
TEST_F(LogbookPdfTest, LongAddressesAreBuiltAgainWithFewerPointsPerPath)
{
    // Points far enough apart that each takes about eight characters.
    const auto paths = [](int routes, int points) {
        QList<StaticMapRoute> result;
        for (int r = 0; r < routes; ++r) {
            StaticMapRoute route{QString(), {}};
            for (int i = 0; i < points; ++i) {
                // The latitude jumps by half a degree from point to point. That keeps the encoded
                // differences long, so the address length grows predictably with the number of
                // points.
                route.points.append({40.0 + (i % 2) * 0.5 + r * 0.01, 10.0 + i * 0.013});
            }
            result.append(route);
        }
        return result;
    };

    struct Case {
        const char *label;
        int routes;
        int points;
        int usedLimit;
    };

    // At about eight characters a point, 3 paths of 400 points come to some 9,600 characters and
    // fit. Ten paths of 500 come to some 40,000 and must be thinned, to about 8,000 at 100 points
    // each. With 35 paths, 100 points each would still be about 28,000, so the limit goes down to
    // 50.
    for (const Case &c : {Case{"short enough at 500", 3, 400, 500},
                          Case{"too long at 500", 10, 500, 100},
                          Case{"too long at 100", 35, 1000, 50},
                          Case{"too long even at 50", 35, 3000, 50}}) {
        SCOPED_TRACE(c.label);
        StaticMapRequest request;
        // These fields must match what the fixture's fetch passes on, height 320 included, because
        // the address built from them is compared with the one the server received.
        request.endpoint = staticMapEndpoint();
        request.height = 320;
        request.routes = paths(c.routes, c.points);
        request.key = QString::fromLatin1(kLogbookPdfKey);
        // The server keeps its requests over all cases of the loop, so only the growth is checked.
        const qsizetype before = server.requests().size();
        EXPECT_EQ(fetch(request.routes), logbookPdfPng());
        ASSERT_EQ(server.requests().size(), before + 1);
        const QString sent = logbookPdfTarget(server.requests().last());
        const QString expected = LogbookPdf::_staticMapUrl(request, c.usedLimit);
        // The server sees the target without scheme and host, so the expected address is cut to
        // start at "/maps/".
        EXPECT_EQ(sent, expected.mid(expected.indexOf(QStringLiteral("/maps/"))));
        // Shows that the smaller limit was needed: every larger one must give an address over the
        // maximum. For the case used at 500 nothing is checked here, for 100 only 500, and for 50
        // both.
        for (const int longer : {500, 100}) {
            if (longer > c.usedLimit) {
                EXPECT_GT(LogbookPdf::_staticMapUrl(request, longer).size(), kStaticMapMaxAddressLength) << longer;
            }
        }
        // The 50-point limit is the last step, so an address is sent with it whatever its length.
        // That it fits is checked only for the paths of 1000 points.
        if (c.usedLimit == 50 && c.points == 1000) {
            EXPECT_LE(expected.size(), kStaticMapMaxAddressLength);
        }
    }
}

TEST_F(LogbookPdfTest, AnswersThatAreNoPictureAreWarnedAboutWithTheStartOfTheirBody)
{
    // The page has 313 bytes, of which the warning may quote the first 200: "<html>" and 194 times
    // "x".
    const QByteArray page = "<html>" + QByteArray(300, 'x') + "</html>";

    struct Case {
        const char *label;
        Answer answer;
        QString warning;
    };

    // Each case fails for its own reason: a good status with a type that is no image, an image
    // type with a bad status, and a missing type, which is logged as "null".
    const QList<Case> cases{
        {"a web page",
         Answer{200, page, {{"Content-Type", "text/html; charset=UTF-8"}}, 0},
         QStringLiteral("status=200, content-type=text/html; charset=UTF-8, body=")
             + QString::fromLatin1(page.left(200))},
        {"refused",
         Answer{403, "denied", {{"Content-Type", "image/png"}}, 0},
         QStringLiteral("status=403, content-type=image/png, body=denied")},
        {"no content type", Answer{200, "", {}, 0}, QStringLiteral("status=200, content-type=null, body=")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case expects exactly one warning, so those of the case before have to go.
        AppState::instance().logger().clearHistory();
        answerWith(c.answer);
        // A single orange position is enough to make the map worth asking for.
        EXPECT_EQ(fetch({}, {{43.5, 16.25}}), std::nullopt);
        EXPECT_EQ(logbookPdfLogLines(LogLevel::Warning),
                  QStringList{QStringLiteral("LogbookPdf - _fetchStaticMapBytes: ") + c.warning});
    }
    // With its only path dropped, the map has nothing to show and no request is made: the count
    // stays at the three from the cases above.
    EXPECT_EQ(fetch({StaticMapRoute{QStringLiteral("1"), {}}}), std::nullopt) << "a path without points is dropped";
    EXPECT_EQ(server.requests().size(), 3);
}

// ---- The document ----

// A cruise of two days with a route each, and a third entry without route, events or messages.
LogbookPdf logbookPdfTwoDays()
{
    LogbookPdf pdf;
    pdf.cruise = CruisesData::newDefault();
    pdf.cruise.name = QStringLiteral("Adriatic Loop");
    pdf.cruise.polylineRoutes = QList<RoutePolyline>{
        logbookPdfRoute(QStringLiteral("r1"), logbookPdfLocal(6, 1, 8), {{43.5, 16.4}, {43.2, 16.6}}),
        logbookPdfRoute(QStringLiteral("r2"), logbookPdfLocal(6, 2, 8), {{43.2, 16.6}, {42.9, 17.1}}),
    };
    // The entries are stored out of order, with 2 June first, so the document has to sort them.
    // Several tests take entries[1], the one for 1 June, because it comes first in the document.
    pdf.entries = {logbookPdfEntry(logbookPdfLocal(6, 2, 7), QStringLiteral("Hvar to Korcula")),
                   logbookPdfEntry(logbookPdfLocal(6, 1, 7), QStringLiteral("Split to Hvar")),
                   logbookPdfEntry(logbookPdfLocal(6, 3, 7), QStringLiteral("Harbour day"))};
    return pdf;
}

// The route table explains the labels on the overview map, so it is left out when that map could
// not be had. The entries themselves are still printed.
TEST_F(LogbookPdfTest, WithoutAKeyTheDocumentComesWithoutMapsAndRouteTable)
{
    apiKeyList() = {ApiKey{QStringLiteral("weather-key"), Interfaces::openweathermap}};
    const QString text = textOf(build(logbookPdfTwoDays()));

    EXPECT_TRUE(server.requests().isEmpty());
    // The overview and the two days with a route; the harbour day has nothing to show.
    EXPECT_EQ(logbookPdfLogLines(LogLevel::Warning),
              QStringList(3, QStringLiteral("LogbookPdf - _fetchStaticMapBytes: Google API key is empty")));
    EXPECT_FALSE(text.contains(QStringLiteral("Route Date Name Description"))) << text.toStdString();
    // A day's title spans its sailing routes; a day without routes shows the entry's own time.
    EXPECT_TRUE(text.contains(QStringLiteral("01.06.2024 08:00 – 09:00 Split to Hvar"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("03.06.2024 07:00 Harbour day")));
}

TEST_F(LogbookPdfTest, WithMapsTheRouteTableListsTheEntriesOldestFirst)
{
    const QString text = textOf(build(logbookPdfTwoDays()));

    // One request for the overview and one for each of the two days with a route. The harbour day
    // has nothing to draw and makes none.
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_TRUE(logbookPdfLogLines(LogLevel::Warning).isEmpty());
    // The document is one string here, so positions in it show the order of the rows. A missing
    // row gives -1 and fails the comparison at the end.
    const qsizetype header = text.indexOf(QStringLiteral("Route Date Name Description"));
    ASSERT_GE(header, 0) << text.toStdString();
    const qsizetype first = text.indexOf(QStringLiteral("1 01.06.2024 Split to Hvar"));
    const qsizetype second = text.indexOf(QStringLiteral("2 02.06.2024 Hvar to Korcula"));
    // The harbour day has no route, so its row begins with the date. The entry's own title cannot
    // be mistaken for it, as that has the time 07:00 between date and name.
    const qsizetype third = text.indexOf(QStringLiteral("03.06.2024 Harbour day"));
    EXPECT_TRUE(header < first && first < second && second < third) << text.toStdString();
}

TEST_F(LogbookPdfTest, AServerThatNeverAnswersCostsTheMapsButNotTheDocument)
{
    // The answer itself is a valid picture, so only its delay, far beyond the 300 ms allowed, can
    // cost the maps.
    answerWith(Answer{200, logbookPdfPng(), {{"Content-Type", "image/png"}}, 20000});
    LogbookPdf pdf = logbookPdfTwoDays();
    pdf.mapTimeout = 300ms;
    QElapsedTimer clock;
    clock.start();
    const QByteArray bytes = build(pdf);
    const qint64 elapsed = clock.elapsed();

    EXPECT_GE(elapsed, 250) << "a coarse timer may fire a little early";
    EXPECT_LT(elapsed, 5000) << "the maps are awaited together, each at most for the bound";
    const QString text = textOf(bytes);
    EXPECT_TRUE(text.contains(QStringLiteral("Split to Hvar")));
    EXPECT_FALSE(text.contains(QStringLiteral("Route Date Name Description")));
    const QStringList errors = logbookPdfLogLines(LogLevel::Error);
    // A timeout is logged as an error, one for each of the three maps, whereas an unsuitable
    // answer or a missing key is logged as a warning.
    EXPECT_EQ(errors.size(), 3) << errors.join(u'\n').toStdString();
    for (const QString &line : errors) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("LogbookPdf - _fetchStaticMapBytes: "))) << line.toStdString();
    }
    // The key is part of the request address, so an error text that quoted the address would
    // reveal it. Entries of every level are searched.
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        EXPECT_FALSE(entry.message.contains(QString::fromLatin1(kLogbookPdfKey))) << entry.message.toStdString();
    }
}

// The fetch goes by status and content type, and this answer passes both. The failure appears only
// when the build decodes the bytes, so the warning comes from the build, once for each of the
// three maps. Without the overview picture the route table goes too.
TEST_F(LogbookPdfTest, APictureThatCannotBeDecodedIsLeftOutWithAWarning)
{
    answerWith(Answer{200, "<svg/>", {{"Content-Type", "image/svg+xml"}}, 0});
    const QString text = textOf(build(logbookPdfTwoDays()));

    EXPECT_TRUE(text.contains(QStringLiteral("Hvar to Korcula")));
    EXPECT_FALSE(text.contains(QStringLiteral("Route Date Name Description")));
    EXPECT_EQ(logbookPdfLogLines(LogLevel::Warning),
              QStringList(3, QStringLiteral("LogbookPdf - build: a map picture could not be decoded and is left out")));
}

// The font is checked before any map is fetched, so a document that cannot be made costs no
// requests.
TEST_F(LogbookPdfTest, WithoutItsFontTheBuildRaisesBeforeAskingForMaps)
{
    AppState::instance().pdfFontBytes.reset();
    bool raised = false;
    test::runTask([](LogbookPdf pdf, bool *raised) -> QCoro::Task<> {
        // The error is caught inside the coroutine, where co_await rethrows it. Only an AppError
        // sets the flag.
        try {
            (void)co_await LogbookPdf::build(std::move(pdf));
        } catch (const AppError &) {
            *raised = true;
        }
    }(logbookPdfTwoDays(), &raised));
    EXPECT_TRUE(raised);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(LogbookPdfTest, HeadingShowsShipPeriodAndTotals)
{
    struct Case {
        const char *label;
        QDateTime start;
        QDateTime end;
        QList<double> speeds;
        QStringList shown;
        QStringList absent;
    };

    // The first day of 1900 stands for a date that was never set; the heading must leave it out
    // instead of printing it.
    const QDateTime unset(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
    // Speeds of 0 do not count towards the average: 0, 5 and 7 give (5 + 7) / 2 = 6.00 and not
    // 4.00. When all are 0 the average is left out altogether. The dash belongs to the end date,
    // so it stays without a start and goes without an end.
    const QList<Case> cases{
        {"speeds all 0, no start",
         unset,
         logbookPdfLocal(6, 9, 12),
         {0.0, 0.0},
         {QStringLiteral("Adriatic Loop - 09.06.2024"), QStringLiteral("Total distance: 12.34 sm")},
         {QStringLiteral("Avg. speed"), QStringLiteral("1900")}},
        {"speeds 0, 5 and 7, no end",
         logbookPdfLocal(6, 1, 9),
         unset,
         {0.0, 5.0, 7.0},
         {QStringLiteral("Adriatic Loop 01.06.2024"), QStringLiteral("Total distance: 12.34 sm Avg. speed: 6.00 kn")},
         {QStringLiteral(" - ")}},
        {"both dates",
         logbookPdfLocal(6, 1, 9),
         logbookPdfLocal(6, 9, 12),
         {},
         {QStringLiteral("Adriatic Loop 01.06.2024 - 09.06.2024"), QStringLiteral("Total distance: 0.00 sm")},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        LogbookPdf pdf;
        pdf.cruise = CruisesData::newDefault();
        pdf.cruise.name = QStringLiteral("Adriatic Loop");
        pdf.cruise.ship = ShipData::newDefault();
        pdf.cruise.ship->name = QStringLiteral("Lupa");
        pdf.cruise.cruisesStartDateTime = c.start;
        pdf.cruise.cruisesEndDateTime = c.end;
        for (qsizetype i = 0; i < c.speeds.size(); ++i) {
            LogbookData entry = logbookPdfEntry(logbookPdfLocal(6, 1 + int(i), 8));
            entry.speed = c.speeds.at(i);
            // The first entry gets 10.0 and the others share 2.34, so the total is 12.34 for two
            // entries as well as for three, where it is 10 + 1.17 + 1.17. The third case has no
            // entries and shows 0.00.
            entry.distanceTravelled = i == 0 ? 10.0 : 2.34 / double(c.speeds.size() - 1);
            pdf.entries.append(entry);
        }
        const QString text = textOf(build(pdf));
        EXPECT_TRUE(text.startsWith(QStringLiteral("Logbook\nShip: Lupa\n"))) << text.toStdString();
        for (const QString &shown : c.shown) {
            EXPECT_TRUE(text.contains(shown)) << shown.toStdString() << " in\n" << text.toStdString();
        }
        for (const QString &absent : c.absent) {
            EXPECT_FALSE(text.contains(absent)) << absent.toStdString() << " in\n" << text.toStdString();
        }
    }
}

TEST_F(LogbookPdfTest, EntryBlockShowsItsValuesEventsAndRadioMessages)
{
    // Zagreb is two hours ahead of UTC in June, so the message stored at 21:30 UTC must show as
    // 23:30. The guard has to come before the local times are built.
    test::ZoneGuard zone("Europe/Zagreb");
    LogbookPdf pdf = logbookPdfTwoDays();
    LogbookData &entry = pdf.entries[1];
    // Latitude 0.0 is a real value as long as the longitude is not 0 too, so the position is
    // printed. The running time of 1.5 hours shows as 01:30.
    entry.latitude = 0.0;
    entry.longitude = 13.5;
    entry.nauticalCourse = 12.5;
    entry.machineRunningTime = 1.5;
    entry.fuelInPercent = 45.0;
    entry.sailConfiguration = QStringLiteral("Reefed main");
    // Text made only of blanks counts as empty, so the "Remarks" label must not appear.
    entry.remarks = QStringLiteral("   ");
    LogbookSpecialEventsData squall = logbookPdfEvent(logbookPdfLocal(6, 1, 10, 5), 43.1, 16.2);
    squall.eventType = LogbookSpecialEventType::weather;
    squall.title = QStringLiteral("Squall");
    squall.description = QStringLiteral("Reefed early");
    LogbookSpecialEventsData dolphins = logbookPdfEvent(logbookPdfLocal(6, 1, 9, 40), 0.0, 0.0);
    dolphins.eventType = LogbookSpecialEventType::encounters;
    dolphins.title = QStringLiteral("Dolphins");
    // The later event is stored first; the table must list 09:40 before 10:05. The dolphins lie at
    // 0.0, 0.0, so their row goes straight from category to title.
    entry.specialEvents = {squall, dolphins};
    RadioMessage securite = logbookPdfRadio(QDateTime(QDate(2024, 6, 1), QTime(21, 30), Qt::UTC), 43.25, 16.5);
    securite.radioMessageCategory = RadioMessageCategory::safety;
    securite.radioMessageType = RadioMessageType::allShips;
    securite.radioMessageDirection = RadioMessageDirection::received;
    securite.radioMessage = QStringLiteral("Gale warning");
    entry.radioMessages = {securite};

    const QString text = textOf(build(pdf));
    const QStringList expectedInOrder{
        QStringLiteral("Position Course (°) Engine running time (HH:MM)"),
        QStringLiteral("0.0000 13.5000 12.5° 01:30 h"),
        QStringLiteral("Sail configuration Fuel (%)"),
        QStringLiteral("Reefed main 45%"),
        QStringLiteral("Special Events"),
        QStringLiteral("General Category Position Name"),
        QStringLiteral("09:40 Encounters Dolphins"),
        QStringLiteral("10:05 Weather 43.1000 16.2000 Squall"),
        QStringLiteral("Reefed early"),
        QStringLiteral("Radio Message"),
        QStringLiteral("General Category Type Direction Position Name"),
        QStringLiteral("23:30 safety allShips received 43.2500 16.5000 Gale warning"),
    };
    // The search starts at the title of this entry's block. The name alone would also match its
    // row in the route table near the top.
    qsizetype from = text.indexOf(QStringLiteral("09:00 Split to Hvar\n"));
    ASSERT_GE(from, 0) << text.toStdString();
    for (const QString &line : expectedInOrder) {
        const qsizetype at = text.indexOf(line, from);
        EXPECT_GT(at, from) << line.toStdString() << " in\n" << text.toStdString();
        // A line that is not found gives -1. Keeping the larger value means the search goes on
        // from the last line found, so one missing line does not spoil the checks after it.
        from = std::max(from, at);
    }
    for (const char *absent : {"Speed (kn)", "Remarks", "Battery SoC"}) {
        EXPECT_FALSE(text.contains(QString::fromUtf8(absent))) << absent;
    }
}

// The entries of `pdf` with `events` special events each.
void logbookPdfAddEvents(LogbookPdf &pdf, int events)
{
    // Events are a minute apart, starting at the entry's own time. Their titles hold the entry's
    // name and a number from 1, which makes each one unique in the document.
    for (LogbookData &entry : pdf.entries) {
        for (int i = 0; i < events; ++i) {
            LogbookSpecialEventsData event =
                logbookPdfEvent(entry.logbookDateTime.dateTime.addSecs(60 * i), 43.0, 16.0);
            event.title = QStringLiteral("%1 event %2").arg(entry.name).arg(i + 1);
            entry.specialEvents.append(event);
        }
    }
}

// The page (from 1) of the first line that ends with `text`; 0 when none does.
int logbookPdfPageOf(const QList<QStringList> &pages, const QString &text)
{
    // Matching the end of a line keeps titles apart: " event 1" does not match "event 12", and an
    // entry's name does not match its event lines, which end in a number.
    for (qsizetype i = 0; i < pages.size(); ++i) {
        for (const QString &line : pages.at(i)) {
            if (line.endsWith(text)) {
                return int(i) + 1;
            }
        }
    }
    return 0;
}

TEST_F(LogbookPdfTest, ABlockThatFitsAPageIsNotSplitAndATallerOneFlows)
{
    struct Case {
        const char *label;
        int events;
        bool split;
    };

    // Twelve events make a block of about 320 points: the second does not fit below the heading and the
    // first, and moves to the next page whole. Forty make a block taller than a page.
    for (const Case &c : {Case{"fits", 12, false}, Case{"taller than a page", 40, true}}) {
        SCOPED_TRACE(c.label);
        LogbookPdf pdf = logbookPdfTwoDays();
        logbookPdfAddEvents(pdf, c.events);
        QList<QStringList> pages;
        // The extracted text separates pages with a form feed, so each part of the split is one
        // page. buildNow returns the bytes directly, with no coroutine to run.
        for (const QString &page : test::pdfLayoutText(LogbookPdf::buildNow(pdf, {})).split(QLatin1Char('\f'))) {
            pages.append(test::simplifiedLines(page));
        }
        for (const LogbookData &entry : pdf.entries) {
            SCOPED_TRACE(entry.name.toStdString());
            const int title = logbookPdfPageOf(pages, entry.name);
            const int first = logbookPdfPageOf(pages, entry.name + QStringLiteral(" event 1"));
            const int last = logbookPdfPageOf(pages, entry.name + QStringLiteral(" event %1").arg(c.events));
            // A text that is not found gives page 0. Without this check, a document with none of
            // the texts would pass the comparison of equal pages below.
            ASSERT_GT(title, 0);
            // Holds in both cases: even a block that flows over pages keeps its title together
            // with its first event.
            EXPECT_EQ(first, title);
            if (c.split) {
                EXPECT_GT(last, first);
            } else {
                EXPECT_EQ(last, first);
            }
        }
        if (!c.split) {
            EXPECT_EQ(logbookPdfPageOf(pages, QStringLiteral("Hvar to Korcula")), 2);
        }
    }
}

TEST_F(LogbookPdfTest, TextsLongerThanAPageContinueOnTheNextPages)
{
    // Numbered words make each one unique, so a single word lost or repeated at a page break can
    // be found.
    const auto words = [](const char *prefix, int count) {
        QStringList list;
        for (int i = 1; i <= count; ++i) {
            list.append(QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i));
        }
        return list;
    };
    // The description stands in the route table and in the grid, the remarks in the grid, the event's
    // description in the events table: each is several pages long.
    LogbookPdf pdf = logbookPdfTwoDays();
    // This is the oldest entry, so its long texts come before the blocks of the other two.
    LogbookData &entry = pdf.entries[1];
    entry.description = words("d", 2500).join(QLatin1Char(' '));
    entry.remarks = words("r", 2500).join(QLatin1Char(' '));
    LogbookSpecialEventsData event = logbookPdfEvent(logbookPdfLocal(6, 1, 10), 43.1, 16.2);
    event.title = QStringLiteral("Log");
    event.description = words("e", 3000).join(QLatin1Char(' '));
    entry.specialEvents = {event};

    const QStringList shown = textOf(build(pdf)).simplified().split(QLatin1Char(' '));

    struct Case {
        const char *prefix;
        int count;
        qsizetype times;
    };

    // Whole words are counted, so "d1" does not match "d10". A count that is too low means text
    // was cut off, and one that is too high means it was printed again on the next page. The "d"
    // words are expected twice because the description is shown in two places.
    for (const Case &c : {Case{"d", 2500, 2}, Case{"r", 2500, 1}, Case{"e", 3000, 1}}) {
        int wrong = 0;
        for (const QString &word : words(c.prefix, c.count)) {
            wrong += shown.count(word) == c.times ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0) << c.prefix;
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("Korcula"))) << "the entries after it follow";
}

// ---- Rows and values ----

TEST(LogbookPdfRows, PositionsPrintWithFourDecimalsAndNotAtTheOrigin)
{
    struct Case {
        double latitude;
        double longitude;
        const char *text;
    };

    // Only both values at zero, negative zero included, mean no position. NaN is not equal to
    // zero, so it is printed as such. The fourth case shows the rounding: 43.123456 becomes
    // 43.1235.
    for (const Case &c : {Case{0.0, 0.0, ""},
                          Case{-0.0, 0.0, ""},
                          Case{0.0, 13.5, "0.0000  13.5000"},
                          Case{43.123456, -16.00005, "43.1235  -16.0001"},
                          Case{std::numeric_limits<double>::quiet_NaN(), 0.0, "NaN  0.0000"}}) {
        EXPECT_EQ(LogbookPdf::_positionText(c.latitude, c.longitude), QString::fromLatin1(c.text)) << c.text;
    }
}

TEST_F(LogbookPdfTest, EventAndRadioRowsUseLocalTimeAndTheStoredNames)
{
    // New York is four hours behind UTC in July, so the message from 21:30 UTC is shown at 17:30.
    // The event's time was made as a local one and stays 06:05.
    test::ZoneGuard zone("America/New_York");
    LogbookSpecialEventsData custom = logbookPdfEvent(logbookPdfLocal(7, 4, 6, 5), 0.0, 0.0);
    custom.eventType = LogbookSpecialEventType::custom;
    custom.title = QStringLiteral("Fender lost");
    EXPECT_EQ(
        LogbookPdf::_eventRow(custom),
        (QStringList{QStringLiteral("06:05"), QStringLiteral("Other"), QString(), QStringLiteral("Fender lost")}));
    // A custom event shows "Other" only as long as it has no type name of its own. The description
    // goes into the same cell as the title, on a new line.
    custom.customTypeName = QStringLiteral("Gear");
    custom.description = QStringLiteral("Port side");
    EXPECT_EQ(LogbookPdf::_eventRow(custom).mid(1),
              (QStringList{QStringLiteral("Gear"), QString(), QStringLiteral("Fender lost\nPort side")}));

    // Category, type and direction are not set, and each then shows the text "unkown", spelled
    // just so. The position has latitude 0 but is printed, since its longitude is not 0.
    RadioMessage message = logbookPdfRadio(QDateTime(QDate(2024, 7, 4), QTime(21, 30), Qt::UTC), 0.0, 13.5);
    message.radioMessage = QStringLiteral("Pan-pan");
    EXPECT_EQ(LogbookPdf::_radioMessageRow(message),
              (QStringList{QStringLiteral("17:30"),
                           QStringLiteral("unkown"),
                           QStringLiteral("unkown"),
                           QStringLiteral("unkown"),
                           QStringLiteral("0.0000  13.5000"),
                           QStringLiteral("Pan-pan")}));
}

TEST_F(LogbookPdfTest, GridShowsOnlyTheValuesThatAreSetThreeToARow)
{
    LogbookData entry = logbookPdfEntry(logbookPdfLocal(6, 1, 8));
    // Numbers are rounded half up: 6.125 becomes 6.13 and 87.5 becomes 88. NaN counts as set and
    // is shown. Negative zero and the checks text made only of white space count as not set, which
    // leaves six values in two full rows.
    entry.speed = 6.125;
    entry.distanceTravelled = std::numeric_limits<double>::quiet_NaN();
    entry.machineRunningTime = std::numeric_limits<double>::quiet_NaN();
    entry.batterySoC = 87.5;
    entry.engineHours = 1234.56;
    entry.generatorHours = -0.0;
    entry.checks = QStringLiteral(" \n ");
    entry.guardRythm = QStringLiteral("4 on, 4 off");

    const QList<QList<LogbookDetail>> rows = LogbookPdf::_keyValueGridRows(LogbookPdf::_details(entry));
    const LogbookDetail empty;
    EXPECT_EQ(rows,
              (QList<QList<LogbookDetail>>{
                  {{QStringLiteral("Speed (kn)"), QStringLiteral("6.13 kn")},
                   {QStringLiteral("Distance travelled (nm)"), QStringLiteral("NaN sm")},
                   {QStringLiteral("Engine running time (HH:MM)"), QStringLiteral("NaN h")}},
                  {{QStringLiteral("Battery SoC (%)"), QStringLiteral("88%")},
                   {QStringLiteral("Engine hours (h)"), QStringLiteral("1234.6 h")},
                   {QStringLiteral("Watch rhythm"), QStringLiteral("4 on, 4 off")}},
              }));

    // Five values are left, so the second row has only two. It is filled up with an empty detail,
    // which keeps each row at three cells.
    entry.guardRythm.clear();
    EXPECT_EQ(LogbookPdf::_keyValueGridRows(LogbookPdf::_details(entry)).last(),
              (QList<LogbookDetail>{{QStringLiteral("Battery SoC (%)"), QStringLiteral("88%")},
                                    {QStringLiteral("Engine hours (h)"), QStringLiteral("1234.6 h")},
                                    empty}));
    // An entry with nothing set gives no rows at all, not a row of empty cells.
    EXPECT_TRUE(
        LogbookPdf::_keyValueGridRows(LogbookPdf::_details(logbookPdfEntry(logbookPdfLocal(6, 1, 8)))).isEmpty());
}

} // namespace
} // namespace velmar
