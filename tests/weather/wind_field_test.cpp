/*
 * Checks the path of wind data from a map area to the wind at a position and hour. windFieldGrid
 * spreads points over the area, WindFieldSourceOpenMeteo asks for them in one request and parses
 * the answer into one series per point, and WindField interpolates between the points. These steps
 * share one order of points, rows from the south and each from the west, because series and points
 * are matched by index alone. The grid, lookup and parse tests work on hand-built data, while the
 * request tests use a local HTTP server and read failures from the log.
 */
#include "weather/wind/wind_field.h"

#include "app/app_state.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"
#include "wind_fixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <cmath>

using namespace std::chrono_literals;

namespace velmar
{
namespace
{

// Takes the edges as north, south, east, west, whereas LatLngBounds is built from its south-west
// and north-east corners. Nothing is sorted or checked here, so a test can also build an area that
// is upside down.
LatLngBounds windTestBounds(double north, double south, double east, double west)
{
    return {{south, west}, {north, east}};
}

// Grid construction ------------------------------------------------------------------------------------------

struct WindGridCase {
    const char *name;
    LatLngBounds bounds;
    int columns;
    int rows;
    // The first point is the south-west one; `lastLongitude` belongs to the east end of the same
    // row.
    double firstLatitude;
    double firstLongitude;
    double lastLongitude;
};

class WindFieldGridTest : public ::testing::TestWithParam<WindGridCase>
{
};

TEST_P(WindFieldGridTest, CentresAGridOfAboutNinetySixPoints)
{
    const WindGridCase &c = GetParam();
    const WindFieldGrid grid = windFieldGrid(c.bounds);
    EXPECT_EQ(grid.columns, c.columns);
    EXPECT_EQ(grid.rows, c.rows);
    // Stops the test on a wrong size, because the checks below index into the list by column
    // count.
    ASSERT_EQ(grid.points.size(), std::size_t(c.columns * c.rows));
    EXPECT_NEAR(grid.points.front().latitude, c.firstLatitude, 1e-3);
    EXPECT_NEAR(grid.points.front().longitude, c.firstLongitude, 1e-3);
    // With rows stored one after another, index columns - 1 ends the first row and index columns
    // starts the second.
    EXPECT_NEAR(grid.points.at(std::size_t(c.columns - 1)).longitude, c.lastLongitude, 1e-3);
    // Rows from the south, each from the west.
    EXPECT_GT(grid.points.at(std::size_t(c.columns)).latitude, grid.points.front().latitude);
    EXPECT_DOUBLE_EQ(grid.points.at(std::size_t(c.columns)).longitude, grid.points.front().longitude);
}

// The expected numbers follow from a longitude spacing of an eighth of the width and a latitude
// spacing of that times the cosine of the middle latitude. For "baltic" that is 4° / 8 = 0.5° and
// 0.5° × cos 54° = 0.294°. Seven rows then span 1.763° of the 2° height, and centring them puts
// the first at 54 - 0.882 = 53.118. For "polar" the thinning widens 0.125° to about 0.245°, which
// leaves 5 columns from 9.5098 to 10.4902.
INSTANTIATE_TEST_SUITE_P(
    Bounds,
    WindFieldGridTest,
    ::testing::Values(WindGridCase{"equator", windTestBounds(1, -1, 1, -1), 9, 9, -1.0, -1.0, 1.0},
                      WindGridCase{"baltic", windTestBounds(55, 53, 12, 8), 9, 7, 53.118, 8.0, 12.0},
                      // cos 80° is clamped to 0.2; 9 × 41 = 369 points are thinned once, by √(369/96).
                      WindGridCase{"polar", windTestBounds(80.5, 79.5, 10.5, 9.5), 5, 21, 79.51, 9.5098, 10.4902}),
    [](const ::testing::TestParamInfo<WindGridCase> &info) {
        return std::string(info.param.name);
    });

TEST(WindFieldGrid, ColumnsKeepTheSpacingOfAQuarterDegreeOnTheEquator)
{
    const WindFieldGrid grid = windFieldGrid(windTestBounds(1, -1, 1, -1));
    ASSERT_EQ(grid.points.size(), 81U);
    EXPECT_NEAR(grid.points.at(1).longitude - grid.points.at(0).longitude, 0.25, 1e-12);
    // Index 9 is the first point of the second row, as the grid has nine columns. At the equator
    // the cosine is 1, so both spacings agree.
    EXPECT_NEAR(grid.points.at(9).latitude - grid.points.at(0).latitude, 0.25, 1e-12);
}

TEST(WindFieldGrid, AnAreaWithoutWidthOrHeightHasNoPoints)
{
    // The first area has equal east and west edges, the second has its north edge below its south
    // edge. Zero and negative extents must both end in an empty grid, not in a division by zero or
    // a negative count.
    for (const LatLngBounds &bounds : {windTestBounds(55, 53, 8, 8), windTestBounds(53, 55, 12, 8)}) {
        const WindFieldGrid grid = windFieldGrid(bounds);
        EXPECT_EQ(grid.columns, 0);
        EXPECT_EQ(grid.rows, 0);
        EXPECT_TRUE(grid.points.empty());
    }
}

// Lookups ------------------------------------------------------------------------------------------------------

// A 2 × 2 grid over 54…55 N, 10…11 E with the given samples at its corners (SW, SE, NW, NE) for one hour.
WindField windTestSquare(const std::array<std::optional<WindFieldPoint>, 4> &corners)
{
    WindField field;
    field.bounds = windTestBounds(55, 54, 11, 10);
    field.points = {{54, 10}, {54, 11}, {55, 10}, {55, 11}};
    field.columns = 2;
    field.rows = 2;
    field.times = {test::windFixtureStart()};
    // The corners come in the same order as the points above. A corner without a value still gets
    // a series of one hour whose sample is missing, which differs from a point with an empty
    // series.
    for (const auto &corner : corners) {
        field.series.push_back({corner});
    }
    return field;
}

TEST(WindFieldLookup, DerivedSpacingsAndContainmentIncludeTheEdges)
{
    const WindField field = windTestSquare(
        {WindFieldPoint{10, 0, {}}, WindFieldPoint{10, 0, {}}, WindFieldPoint{10, 0, {}}, WindFieldPoint{10, 0, {}}});
    EXPECT_DOUBLE_EQ(field.originLatitude(), 54.0);
    EXPECT_DOUBLE_EQ(field.originLongitude(), 10.0);
    // Spacing is the extent divided by the gaps between points, not by the points: (55 - 54) / (2
    // - 1) = 1.
    EXPECT_DOUBLE_EQ(field.latitudeSpacing(), 1.0);
    EXPECT_DOUBLE_EQ(field.longitudeSpacing(), 1.0);
    EXPECT_TRUE(field.contains({54.5, 11.0})); // east edge
    EXPECT_TRUE(field.contains({55.0, 10.5})); // north edge
    EXPECT_FALSE(field.contains({55.01, 10.5}));
    EXPECT_FALSE(field.contains({54.5, 9.99}));

    // A single row has no cell to interpolate in, so even a position on that row is not contained.
    // The spacing must come out as 0, since there is no gap to divide by.
    WindField line = field;
    line.rows = 1;
    line.points.resize(2);
    EXPECT_FALSE(line.contains({54.0, 10.5}));
    EXPECT_DOUBLE_EQ(line.latitudeSpacing(), 0.0);
    // A field without points has no first point to read, and its origin falls back to 0.
    EXPECT_DOUBLE_EQ(WindField().originLatitude(), 0.0);
}

TEST(WindFieldLookup, PointValueIsNoneOutsideTheListsAndWhereMissing)
{
    const WindField field =
        windTestSquare({WindFieldPoint{1, 0, {}}, std::nullopt, WindFieldPoint{3, 0, {}}, WindFieldPoint{4, 0, {}}});
    // The first argument is the point index, the second the hour index. A missing sample and an
    // index out of range on either side give the same empty result, so a caller can't tell them
    // apart.
    EXPECT_EQ(field.pointValue(0, 0)->speedKn, 1.0);
    EXPECT_FALSE(field.pointValue(1, 0));
    EXPECT_FALSE(field.pointValue(-1, 0));
    EXPECT_FALSE(field.pointValue(4, 0));
    EXPECT_FALSE(field.pointValue(0, -1));
    EXPECT_FALSE(field.pointValue(0, 1));
}

TEST(WindFieldLookup, EdgesSampleTheLastCellWithFullWeight)
{
    const WindField field = windTestSquare({WindFieldPoint{4, 90, 5.0},
                                            WindFieldPoint{8, 90, 9.0},
                                            WindFieldPoint{12, 90, 13.0},
                                            WindFieldPoint{16, 90, 17.0}});

    // Each gust is its speed plus 1, so gusts interpolated with the same weights must also end up
    // 1 above the speed. On the east or north edge there is no further cell, so the position has
    // to count as the far end of the last one: at 54.0, 11.0 the south-east corner has weight 1
    // and gives 8. The middle weighs all four alike: (4 + 8 + 12 + 16) / 4 = 10.
    struct Case {
        LatLng position;
        double speed;
    } cases[] = {
        {{54.0, 11.0}, 8},  // east edge, dx = 1
        {{55.0, 10.0}, 12}, // north edge, dy = 1
        {{55.0, 11.0}, 16}, // north-east corner
        {{54.5, 10.5}, 10}, // middle
    };

    for (const Case &c : cases) {
        const auto sample = field.sampleAt(c.position, 0);
        ASSERT_TRUE(sample) << c.position.latitude << "," << c.position.longitude;
        EXPECT_NEAR(sample->speedKn, c.speed, 1e-9);
        // With one direction at all corners the vector average does not shorten the speed, which
        // keeps the plain expectations above exact.
        EXPECT_NEAR(sample->directionDeg, 90.0, 1e-9);
        ASSERT_TRUE(sample->gustKn);
        EXPECT_NEAR(*sample->gustKn, c.speed + 1, 1e-9);
    }
    EXPECT_FALSE(field.sampleAt({53.9, 10.5}, 0));
}

TEST(WindFieldLookup, DirectionsAverageAsVectorsAcrossNorth)
{
    const WindField field = windTestSquare({WindFieldPoint{10, 350, {}},
                                            WindFieldPoint{10, 10, {}},
                                            WindFieldPoint{10, 350, {}},
                                            WindFieldPoint{10, 10, {}}});
    const auto sample = field.sampleAt({54.5, 10.5}, 0);
    ASSERT_TRUE(sample);
    // A plain mean of 350 and 10 would be 180, the opposite wind. The result may land just below
    // 360 or just above 0, so it is folded to -180…180 first: 359.9999 becomes -0.0001 and passes.
    EXPECT_NEAR(std::fmod(sample->directionDeg + 180.0, 360.0) - 180.0, 0.0, 1e-9);
    // Averaging vectors cancels the sideways parts, so the speed drops from 10 to 10 × cos 10° =
    // 9.85.
    EXPECT_NEAR(sample->speedKn, 10.0 * std::cos(10.0 * M_PI / 180.0), 1e-9);
    // Opposite winds of the west half: the direction is never negative.
    const WindField west = windTestSquare({WindFieldPoint{10, 200, {}},
                                           WindFieldPoint{10, 340, {}},
                                           WindFieldPoint{10, 200, {}},
                                           WindFieldPoint{10, 340, {}}});
    // The north and south parts cancel here and the arctangent of what is left is -90°, which has
    // to be turned into 270°.
    EXPECT_NEAR(west.sampleAt({54.5, 10.5}, 0)->directionDeg, 270.0, 1e-9);
}

TEST(WindFieldLookup, OneCornerWithoutGustGivesWindWithoutGust)
{
    const WindField field = windTestSquare({WindFieldPoint{10, 0, 12.0},
                                            WindFieldPoint{10, 0, 12.0},
                                            WindFieldPoint{10, 0, std::nullopt},
                                            WindFieldPoint{10, 0, 12.0}});
    // The gust is dropped as a whole instead of being averaged over the three corners that have
    // one. The wind itself needs no gust and stays available.
    const auto sample = field.sampleAt({54.5, 10.5}, 0);
    ASSERT_TRUE(sample);
    EXPECT_NEAR(sample->speedKn, 10.0, 1e-9);
    EXPECT_FALSE(sample->gustKn);
}

TEST(WindFieldLookup, AMissingCornerOrHourGivesNoSample)
{
    const WindField field =
        windTestSquare({WindFieldPoint{10, 0, {}}, WindFieldPoint{10, 0, {}}, std::nullopt, WindFieldPoint{10, 0, {}}});
    // The position is close to the north-east corner, which has a value, and the missing
    // north-west one would weigh only 0.1 × 0.9 = 0.09. Even so there is no sample: a small weight
    // does not excuse a missing corner.
    EXPECT_FALSE(field.sampleAt({54.9, 10.9}, 0));
    const WindField full = windTestSquare(
        {WindFieldPoint{10, 0, {}}, WindFieldPoint{10, 0, {}}, WindFieldPoint{10, 0, {}}, WindFieldPoint{10, 0, {}}});
    EXPECT_TRUE(full.sampleAt({54.9, 10.9}, 0));
    // The square has a single hour, so index 1 lies past the end of each series.
    EXPECT_FALSE(full.sampleAt({54.9, 10.9}, 1));
}

TEST(WindFieldLookup, NearestHourPrefersTheEarlierOfTwoEquallyNearTimes)
{
    WindField field;
    // Without any times the answer is still 0, so the index alone does not show that there is an
    // hour to read.
    EXPECT_EQ(field.nearestHourIndex(test::windFixtureStart()), 0);
    const QDateTime start = test::windFixtureStart();
    for (int h = 0; h < 5; ++h) {
        field.times.push_back(start.addSecs(3600 * h));
    }

    // The times run from hour 0 to hour 4, and instants before or after them are held to the first
    // or last index. At 1800 s past hour 2 both neighbours are equally far and the earlier wins;
    // one second more tips it to 3.
    struct Case {
        QDateTime instant;
        int index;
    } cases[] = {
        {start.addSecs(-7200), 0},
        {start.addSecs(3600 * 2), 2},
        {start.addSecs(3600 * 2 + 1800), 2}, // half way between 2 and 3
        {start.addSecs(3600 * 2 + 1801), 3},
        {start.addDays(3), 4},
        // Another time zone names the same instant.
        {start.addSecs(3600 * 3).toOffsetFromUtc(7200), 3},
    };

    for (const Case &c : cases) {
        EXPECT_EQ(field.nearestHourIndex(c.instant), c.index) << c.instant.toString(Qt::ISODate).toStdString();
    }
}

// Reading the answer ---------------------------------------------------------------------------------------

WindFieldGrid windTestGrid(int points)
{
    // Lays the points in one row, a degree apart from 10° E. That suits the parse tests, which
    // look at times and series, but not lookups, since a one-row field contains no position.
    WindFieldGrid grid;
    grid.columns = points;
    grid.rows = 1;
    for (int i = 0; i < points; ++i) {
        grid.points.push_back({54.0, 10.0 + i});
    }
    return grid;
}

// The lists are taken as plain JSON values so that a test can pass null or a number in place of an
// array.
QJsonObject windTestLocation(const QJsonValue &time,
                             const QJsonValue &speed,
                             const QJsonValue &direction,
                             const QJsonValue &gust = QJsonArray())
{
    QJsonObject hourly{{"time", time}, {"wind_speed_10m", speed}, {"wind_direction_10m", direction}};
    // An undefined gust leaves the key out altogether, whereas null or the default empty array is
    // written into the answer.
    if (!gust.isUndefined()) {
        hourly.insert(QStringLiteral("wind_gusts_10m"), gust);
    }
    return QJsonObject{{"latitude", 54.0}, {"longitude", 10.0}, {"hourly", hourly}};
}

QByteArray windTestJson(const QJsonValue &value)
{
    // A JSON document needs an array or an object at its root, so anything that is not an array is
    // written as an object.
    return value.isArray() ? QJsonDocument(value.toArray()).toJson() : QJsonDocument(value.toObject()).toJson();
}

// The first of these is the hour that test::windFixtureStart() names.
const QJsonArray kWindTestTimes{"2026-06-01T00:00", "2026-06-01T01:00"};

TEST(WindFieldParse, ASingleObjectAndAListBothRead)
{
    const QJsonObject location =
        windTestLocation(kWindTestTimes, QJsonArray{5.5, 6.5}, QJsonArray{180, 190}, QJsonArray{8.0, 9.0});
    // The same location once bare and once in a list of one must give the same field.
    for (const QByteArray &body : {windTestJson(location), windTestJson(QJsonArray{location})}) {
        QString error;
        const auto field = WindFieldSourceOpenMeteo::parse(body, {}, 9.0, windTestGrid(1), &error);
        ASSERT_TRUE(field) << error.toStdString();
        ASSERT_EQ(field->times.size(), 2U);
        EXPECT_EQ(field->times[1], QDateTime(QDate(2026, 6, 1), QTime(1, 0), Qt::UTC));
        // Comparing two QDateTime values compares instants only, so the time specification needs
        // its own check.
        EXPECT_EQ(field->times[1].timeSpec(), Qt::UTC);
        ASSERT_EQ(field->series.at(0).size(), 2U);
        EXPECT_EQ(field->series[0][1], (WindFieldPoint{6.5, 190, 9.0}));
        EXPECT_DOUBLE_EQ(field->zoom, 9.0);
    }
}

TEST(WindFieldParse, ValuesAndShortListsMakeSamplesMissingOrGustless)
{
    // Speeds as numbers or texts; a text that is no number, a null and a missing direction make the sample
    // missing; a short gust list leaves the later samples without gust.
    const QJsonArray times{
        "2026-06-01T00:00", "2026-06-01T01:00", "2026-06-01T02:00", "2026-06-01T03:00", "2026-06-01T04:00"};
    // The direction list is one entry short and holds `true` at the third hour, so that hour fails
    // on its direction although its speed of 3.0 is fine. The fourth has a direction but no speed.
    const QJsonObject location = windTestLocation(
        times, QJsonArray{"7.25", "calm", 3.0, QJsonValue(), 4.0}, QJsonArray{90, 90, true, 90}, QJsonArray{9.0});
    QString error;
    const auto field = WindFieldSourceOpenMeteo::parse(windTestJson(location), {}, 8.0, windTestGrid(1), &error);
    ASSERT_TRUE(field) << error.toStdString();
    const auto &series = field->series.at(0);
    // Unusable hours keep their place in the series. Were they left out, later samples would move
    // to an earlier hour.
    ASSERT_EQ(series.size(), 5U);
    EXPECT_EQ(series[0], (WindFieldPoint{7.25, 90, 9.0}));
    EXPECT_FALSE(series[1]);
    EXPECT_FALSE(series[2]);
    EXPECT_FALSE(series[3]);
    EXPECT_FALSE(series[4]); // no direction
}

TEST(WindFieldParse, PointsWithoutUsableHourlyDataHaveEmptySeries)
{
    const QJsonObject good = windTestLocation(kWindTestTimes, QJsonArray{5, 6}, QJsonArray{10, 20});
    const QJsonObject noHourly{{"latitude", 54.0}};
    const QJsonObject nullLists = windTestLocation(QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue());
    // The entries after the good one are a bare number, an object without hourly data and one
    // whose lists are all null. None of them may fail the answer or shift its neighbours.
    const QJsonArray body{good, 17, noHourly, nullLists};
    QString error;
    // The list is one short of the grid.
    const auto field = WindFieldSourceOpenMeteo::parse(windTestJson(body), {}, 8.0, windTestGrid(5), &error);
    ASSERT_TRUE(field) << error.toStdString();
    ASSERT_EQ(field->series.size(), 5U);
    EXPECT_EQ(field->series[0].size(), 2U);
    // Index 4 is the grid point for which the answer has no entry at all; it gets an empty series
    // like the others, so there is still one series per point.
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_TRUE(field->series[i].empty()) << i;
    }
}

TEST(WindFieldParse, TimesComeFromTheFirstPointThatHasThem)
{
    const QJsonObject empty = windTestLocation(QJsonArray(), QJsonArray{}, QJsonArray{});
    const QJsonObject first = windTestLocation(kWindTestTimes, QJsonArray{5, 6}, QJsonArray{10, 20});
    const QJsonObject other = windTestLocation(QJsonArray{"2027-01-01T00:00"}, QJsonArray{1}, QJsonArray{1});
    QString error;
    // The first location has an empty time list, so the second supplies the times for the whole
    // field. The third is kept, but its own time in 2027 is not used.
    const auto field = WindFieldSourceOpenMeteo::parse(
        windTestJson(QJsonArray{empty, first, other}), {}, 8.0, windTestGrid(3), &error);
    ASSERT_TRUE(field) << error.toStdString();
    ASSERT_EQ(field->times.size(), 2U);
    EXPECT_EQ(field->times[0], test::windFixtureStart());
    // The series keeps the length of its own lists, so it can be shorter than the field's times
    // and hour 1 is simply missing for this point.
    EXPECT_EQ(field->series[2].size(), 1U);
}

TEST(WindFieldParse, UnreadableAnswersFailWhole)
{
    // `reason` is a fragment that the error text has to contain. One unreadable time rejects the
    // whole answer, because all points share the time axis. A number in place of a list is an
    // error too, unlike the null lists accepted above. The size case is one byte over the limit
    // and must be reported as too large, not as bad JSON.
    struct Case {
        const char *name;
        QByteArray body;
        const char *reason;
    } cases[] = {
        {"time",
         windTestJson(windTestLocation(QJsonArray{"2026-06-01T00:00", "soon"}, QJsonArray{1, 2}, QJsonArray{1, 2})),
         "soon"},
        {"list", windTestJson(windTestLocation(kWindTestTimes, 5, QJsonArray{1, 2})), "wind_speed_10m"},
        {"json", QByteArray("[{\"hourly\": "), ""},
        {"utf8", QByteArray("{\"hourly\": {\"time\": [\"\xff\xfe\"]}}"), ""},
        {"size", QByteArray(WindFieldSourceOpenMeteo::kMaxAnswerBytes + 1, ' '), "too large"},
    };

    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(WindFieldSourceOpenMeteo::parse(c.body, {}, 8.0, windTestGrid(1), &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << c.name << ": " << error.toStdString();
    }
}

// The request -------------------------------------------------------------------------------------------------

class WindFieldSourceTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState::instance().logger().setConsoleEnabled(false);
    }

    // Waits for the setting to be stored before returning. The source looks the address up when it
    // fetches, so this has to come before fetch(), and the server must outlive that call.
    void useServer(const test::ScriptedHttpServer &server)
    {
        QCoro::waitFor(AppState::instance().preferences().setString(QStringLiteral("weather.forecastUrl"),
                                                                    server.baseUrl().toString()));
    }

    // Runs the coroutine to its end and hands back its result, which is null when no field could
    // be made.
    static std::shared_ptr<const WindField> fetch(const LatLngBounds &bounds, double zoom = 8.0)
    {
        std::shared_ptr<const WindField> field;
        // The lambda gets its values as parameters because those are copied into the coroutine's
        // frame; captures would stay in the temporary lambda object.
        test::runTask([](LatLngBounds area, double z, std::shared_ptr<const WindField> *out) -> QCoro::Task<> {
            *out = co_await WindFieldSourceOpenMeteo::fetchWindField(area, z);
        }(bounds, zoom, &field));
        return field;
    }

    static QStringList warnings()
    {
        QStringList lines;
        // Other levels are skipped, so a test can count warnings without being disturbed by
        // ordinary log lines.
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Warning) {
                lines << entry.message;
            }
        }
        return lines;
    }
};

TEST_F(WindFieldSourceTest, AsksForAllPointsInOneRequest)
{
    const LatLngBounds bounds = windTestBounds(55, 53, 12, 8);
    const WindFieldGrid grid = windFieldGrid(bounds);
    QJsonArray answer;
    // Each point's first speed is its own index, which lets the last check of the series prove
    // that answers are assigned in order.
    for (std::size_t i = 0; i < grid.points.size(); ++i) {
        answer.append(windTestLocation(kWindTestTimes, QJsonArray{double(i), 1.0}, QJsonArray{270, 270}));
    }
    // Holds `answer` by reference, so `answer` is declared first and outlives the server.
    test::ScriptedHttpServer server([&answer](const test::ScriptedHttpServer::Request &) {
        return test::ScriptedHttpServer::Answer{200, windTestJson(answer), {}, 0};
    });
    useServer(server);

    const auto field = fetch(bounds, 7.5);
    ASSERT_EQ(server.requests().size(), 1);
    const auto &request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path(), "/v1/forecast");
    const QUrlQuery query(QUrl(QString::fromUtf8(request.target)));
    const QStringList latitudes = query.queryItemValue(QStringLiteral("latitude"), QUrl::FullyDecoded).split(',');
    const QStringList longitudes = query.queryItemValue(QStringLiteral("longitude"), QUrl::FullyDecoded).split(',');
    ASSERT_EQ(latitudes.size(), 63);
    ASSERT_EQ(longitudes.size(), 63);
    EXPECT_EQ(latitudes.front(), QStringLiteral("53.118"));
    EXPECT_EQ(longitudes.front(), QStringLiteral("8.000"));
    EXPECT_EQ(longitudes.at(8), QStringLiteral("12.000"));
    // One row further north by 0.294°: 53.118 + 0.294 = 53.412. The longitude starts again at the
    // west edge, and coordinates are sent with three decimals.
    EXPECT_EQ(latitudes.at(9), QStringLiteral("53.412")); // second row
    EXPECT_EQ(longitudes.at(9), QStringLiteral("8.000"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("hourly"), QUrl::FullyDecoded),
              QStringLiteral("wind_speed_10m,wind_direction_10m,wind_gusts_10m"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("wind_speed_unit")), QStringLiteral("kn"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("forecast_days")), QStringLiteral("7"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("timezone")), QStringLiteral("UTC"));

    ASSERT_TRUE(field);
    // The field keeps the area that was asked for, although the centred rows only reach from
    // 53.118 to 54.882.
    EXPECT_EQ(field->bounds, bounds);
    EXPECT_DOUBLE_EQ(field->zoom, 7.5);
    EXPECT_EQ(field->columns, 9);
    EXPECT_EQ(field->rows, 7);
    ASSERT_EQ(field->series.size(), 63U);
    EXPECT_EQ(field->series[62][0]->speedKn, 62.0); // answers in point order
    EXPECT_TRUE(warnings().isEmpty());
}

TEST_F(WindFieldSourceTest, AnAreaWithoutWidthAsksNothing)
{
    // This server would answer successfully, so the missing field must come from the empty grid
    // and not from a failed request.
    test::ScriptedHttpServer server([](const test::ScriptedHttpServer::Request &) {
        return test::ScriptedHttpServer::Answer{200, "[]", {}, 0};
    });
    useServer(server);
    EXPECT_FALSE(fetch(windTestBounds(55, 53, 8, 8)));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(WindFieldSourceTest, FailuresGiveNoFieldAndAWarning)
{
    // `warning` is only the start of the expected line, as the rest of a parse or transport
    // message depends on the details of the failure. The status case also expects the body of the
    // answer in the log. In the time case one location for 81 points would be acceptable; the
    // unreadable time is what fails.
    struct Case {
        const char *name;
        test::ScriptedHttpServer::Answer answer;
        QString warning;
    } cases[] = {
        {"status", {503, "busy", {}, 0, false}, QStringLiteral("WindFieldSourceOpenMeteo HTTP 503: busy")},
        {"time",
         {200, windTestJson(windTestLocation(QJsonArray{"yesterday"}, QJsonArray{1}, QJsonArray{1})), {}, 0, false},
         QStringLiteral("WindFieldSourceOpenMeteo parse: ")},
        {"transport", {200, {}, {}, 0, true}, QStringLiteral("WindFieldSourceOpenMeteo transport: ")},
    };

    for (const Case &c : cases) {
        // Each case expects exactly one warning, so those of the case before have to go first.
        AppState::instance().logger().clearHistory();
        // Each case has its own server and stores its address anew, which works because every
        // fetch uses the current setting.
        test::ScriptedHttpServer server([&c](const test::ScriptedHttpServer::Request &) {
            return c.answer;
        });
        useServer(server);
        EXPECT_FALSE(fetch(windTestBounds(1, -1, 1, -1))) << c.name;
        const QStringList lines = warnings();
        ASSERT_EQ(lines.size(), 1) << c.name;
        EXPECT_TRUE(lines.front().startsWith(c.warning)) << c.name << ": " << lines.front().toStdString();
    }
}

} // namespace
} // namespace velmar
