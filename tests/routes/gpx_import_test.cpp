// Reading GPX files: the first track with its segments and times, the routes with their names, notes and the
// file-name fall-back, and the files that must be refused without harm (a document type declaration, an
// oversized file, malformed content).
#include "routes/gpx_import.h"

#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/files/file_prompts.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace velmar
{
namespace
{

const RouteDateTime kGpxNow = *RouteDateTime::parse("2025-07-01T12:00:00Z");

QByteArray gpxDocument(const QByteArray &body)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">)"
           + body + "</gpx>";
}

QStringList gpxTimes(const GpxTrack &track)
{
    QStringList times;
    for (const TrackPoint &point : track.points) {
        times << (point.time ? QString::fromLatin1(point.time->toText()) : QStringLiteral("-"));
    }
    return times;
}

TEST(GpxTrackRead, TakesTheFirstTrackWithAllItsSegmentsAndTheTimesItHas)
{
    const struct {
        const char *what;
        QByteArray body;
        int points;
        QStringList times;
        QString start;
        QString end;
    } cases[] = {
        {"two tracks: the first, its two segments joined",
         R"(<trk><name>Out</name>
              <trkseg><trkpt lat="54.32" lon="10.14"><time>2025-06-01T08:00:00Z</time></trkpt>
                      <trkpt lat="54.33" lon="10.15"><time>2025-06-01T08:10:00Z</time></trkpt></trkseg>
              <trkseg><trkpt lat="54.34" lon="10.16"><ele>2</ele><time>2025-06-01T09:00:00Z</time></trkpt></trkseg>
            </trk>
            <trk><trkseg><trkpt lat="1" lon="1"><time>2025-06-02T08:00:00Z</time></trkpt></trkseg></trk>)",
         3,
         {"2025-06-01T08:00:00.000Z", "2025-06-01T08:10:00.000Z", "2025-06-01T09:00:00.000Z"},
         QStringLiteral("2025-06-01T08:00:00.000Z"),
         QStringLiteral("2025-06-01T09:00:00.000Z")},
        {"a first point without time: now as start, the point keeps none",
         R"(<trk><trkseg><trkpt lat="54.32" lon="10.14"/>
                          <trkpt lat="54.33" lon="10.15"><time>2025-06-01T08:10:00+02:00</time></trkpt></trkseg></trk>)",
         2,
         {"-", "2025-06-01T06:10:00.000Z"},
         QStringLiteral("2025-07-01T12:00:00.000Z"),
         QStringLiteral("2025-06-01T06:10:00.000Z")},
        {"no times at all: now at both ends",
         R"(<trk><trkseg><trkpt lat="-33.9" lon="151.2"/></trkseg></trk>)",
         1,
         {"-"},
         QStringLiteral("2025-07-01T12:00:00.000Z"),
         QStringLiteral("2025-07-01T12:00:00.000Z")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<GpxTrack> track = readGpxTrack(gpxDocument(c.body), kGpxNow);
        ASSERT_TRUE(track.has_value());
        EXPECT_EQ(track->points.size(), c.points);
        EXPECT_EQ(gpxTimes(*track), c.times);
        EXPECT_EQ(QString::fromLatin1(track->start.toText()), c.start);
        EXPECT_EQ(QString::fromLatin1(track->end.toText()), c.end);
        for (const TrackPoint &point : track->points) {
            EXPECT_FALSE(point.weather.has_value());
        }
    }
    const std::optional<GpxTrack> first = readGpxTrack(gpxDocument(cases[0].body), kGpxNow);
    EXPECT_EQ(first->points.at(2).position, (GeoPosition{54.34, 10.16}));
}

TEST(GpxTrackRead, AFileWithoutTrackOrPointsGivesNone)
{
    const QByteArray bodies[] = {
        "",
        R"(<rte><rtept lat="1" lon="2"/></rte><wpt lat="1" lon="2"/>)",
        R"(<trk><name>Empty</name><trkseg/></trk>)",
    };
    for (const QByteArray &body : bodies) {
        EXPECT_FALSE(readGpxTrack(gpxDocument(body), kGpxNow).has_value()) << body.constData();
    }
}

TEST(GpxRouteRead, EveryRouteWithItsPointsNamesAndNotes)
{
    const QByteArray data = gpxDocument(R"(
        <wpt lat="1" lon="1"><name>Loose</name></wpt>
        <rte><name>Islands</name>
          <rtept lat="43.5" lon="16.4"><name>Harbour</name><cmt>Fuel</cmt><desc>Fuel dock, east side</desc></rtept>
          <rtept lat="43.6" lon="16.5"><cmt>Anchor in sand</cmt><desc></desc></rtept>
          <rtept lat="43.7" lon="16.6"/>
        </rte>
        <rte><rtept lat="43.8" lon="16.7"><name>Only</name></rtept></rte>
        <rte><name>No points</name></rte>
        <trk><trkseg><trkpt lat="1" lon="1"/></trkseg></trk>)");
    const QList<GpxRoute> routes = readGpxRoutes(data, QStringLiteral("summer"));
    const QList<GpxRoute> expected{
        {QStringLiteral("Islands"),
         {{QStringLiteral("Harbour"), QStringLiteral("Fuel dock, east side"), {43.5, 16.4}},
          {QString(), QStringLiteral("Anchor in sand"), {43.6, 16.5}},
          {QString(), QString(), {43.7, 16.6}}}},
        {QStringLiteral("summer"), {{QStringLiteral("Only"), QString(), {43.8, 16.7}}}},
    };
    EXPECT_EQ(routes, expected);

    // Tracks and loose waypoints are never routes.
    EXPECT_TRUE(readGpxRoutes(gpxDocument(R"(<trk><trkseg><trkpt lat="1" lon="1"/></trkseg></trk>)"), {}).isEmpty());
}

TEST(GpxRouteRead, TheFallBackNameDropsOnlyALowerCaseExtension)
{
    const struct {
        const char *path;
        const char *name;
    } cases[] = {
        {"/home/skipper/Summer 2025.gpx", "Summer 2025"},
        {"/tmp/X.GPX", "X.GPX"},
        {"/tmp/route.gpx.gpx", "route.gpx"},
        {"/tmp/plain", "plain"},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(gpxFallbackName(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;
    }
}

TEST(GpxRead, MalformedAndHostileFilesAreRefused)
{
    QByteArray expansion = R"(<?xml version="1.0"?>
<!DOCTYPE gpx [
  <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
  <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
  <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
  <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
]>
<gpx><rte><name>&d;</name><rtept lat="1" lon="1"/></rte></gpx>)";

    const struct {
        const char *what;
        QByteArray data;
    } cases[] = {
        {"entity expansion", expansion},
        {"external entity",
         R"(<?xml version="1.0"?><!DOCTYPE gpx [<!ENTITY x SYSTEM "file:///etc/passwd">]><gpx><rte><name>&x;</name></rte></gpx>)"},
        {"undeclared entity", gpxDocument(R"(<rte><name>&x;</name><rtept lat="1" lon="1"/></rte>)")},
        {"not closed", gpxDocument(R"(<rte><rtept lat="1" lon="1">)").chopped(6)},
        {"not GPX", R"(<?xml version="1.0"?><kml><rte/></kml>)"},
        {"no XML", "lat,lon\n54.3,10.1\n"},
        {"a latitude out of range", gpxDocument(R"(<rte><rtept lat="91" lon="1"/></rte>)")},
        {"a longitude that is no number", gpxDocument(R"(<trk><trkseg><trkpt lat="1" lon="east"/></trkseg></trk>)")},
        {"a time that does not read",
         gpxDocument(R"(<trk><trkseg><trkpt lat="1" lon="1"><time>yesterday</time></trkpt></trkseg></trk>)")},
        {"an element inside a name", gpxDocument(R"(<rte><name><b>x</b></name><rtept lat="1" lon="1"/></rte>)")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW((void)readGpxRoutes(c.data, QStringLiteral("x")), AppError);
        EXPECT_THROW((void)readGpxTrack(c.data, kGpxNow), AppError);
    }
}

TEST(GpxRead, AFileAboveFiftyMegabytesIsNotRead)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString large = folder.filePath(QStringLiteral("large.gpx"));
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(60LL * 1024 * 1024)); // sparse: nothing is written
    }
    EXPECT_THROW((void)readGpxFile(large), AppError);
    EXPECT_THROW((void)readGpxRoutes(QByteArray(kGpxMaxBytes + 1, ' '), {}), AppError);

    const QString small = folder.filePath(QStringLiteral("small.gpx"));
    {
        QFile file(small);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(gpxDocument(R"(<rte><rtept lat="1" lon="2"/></rte>)"));
    }
    EXPECT_EQ(readGpxRoutes(readGpxFile(small), gpxFallbackName(small)).first().name, QStringLiteral("small"));
    EXPECT_THROW((void)readGpxFile(folder.filePath(QStringLiteral("missing.gpx"))), AppError);
}

QCoro::Task<QStringList> gpxPicked(QStringList files)
{
    co_return files;
}

class GpxPickedImport : public test::AppFixture
{
};

// The imports through the file picker: what is offered, a cancelled pick, and the log line of a bad file.
TEST_F(GpxPickedImport, PicksGpxFilesAndLogsWhatDoesNotRead)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString good = folder.filePath(QStringLiteral("Coast.gpx"));
    const QString bad = folder.filePath(QStringLiteral("broken.gpx"));
    {
        QFile file(good);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(gpxDocument(R"(<rte><rtept lat="1" lon="2"/></rte>
            <trk><trkseg><trkpt lat="3" lon="4"><time>2025-06-01T08:00:00Z</time></trkpt></trkseg></trk>)"));
        QFile broken(bad);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("<gpx><rte>");
    }
    QList<FilePickRequest> asked;
    QStringList answer;
    setFilePickPrompter([&asked, &answer](QWidget *, FilePickRequest request) {
        asked << request;
        return gpxPicked(answer);
    });
    const auto restore = qScopeGuard([] {
        setFilePickPrompter({});
    });

    answer = {good};
    std::optional<QList<GpxRoute>> routes;
    test::runTask([](std::optional<QList<GpxRoute>> *out) -> QCoro::Task<> {
        *out = co_await PolylineUtils::importGpxRoutes(nullptr);
    }(&routes));
    ASSERT_TRUE(routes.has_value());
    ASSERT_EQ(routes->size(), 1);
    EXPECT_EQ(routes->first().name, QStringLiteral("Coast"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().extensions, QStringList{QStringLiteral("gpx")});
    EXPECT_FALSE(asked.first().multiple);

    std::optional<GpxTrack> track;
    test::runTask([](std::optional<GpxTrack> *out) -> QCoro::Task<> {
        *out = co_await gpxTrackImport(nullptr);
    }(&track));
    ASSERT_TRUE(track.has_value());
    EXPECT_EQ(track->points.first().position, (GeoPosition{3, 4}));

    const struct {
        const char *what;
        QStringList picked;
        bool logged;
    } refused[] = {
        {"cancelled", {}, false},
        {"no local file", {folder.filePath(QStringLiteral("gone.gpx"))}, false},
        {"malformed", {bad}, true},
    };

    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        answer = c.picked;
        AppState::instance().logger().clearHistory();
        test::runTask([](std::optional<QList<GpxRoute>> *out) -> QCoro::Task<> {
            *out = co_await PolylineUtils::importGpxRoutes(nullptr);
        }(&routes));
        test::runTask([](std::optional<GpxTrack> *out) -> QCoro::Task<> {
            *out = co_await gpxTrackImport(nullptr);
        }(&track));
        EXPECT_FALSE(routes.has_value());
        EXPECT_FALSE(track.has_value());
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Error) {
                lines << entry.message.section(QStringLiteral(": "), 0, 0);
            }
        }
        EXPECT_EQ(lines,
                  c.logged ? (QStringList{"PolylineUtils - importGpxRoutes", "Error importing GPX with timestamps"})
                           : QStringList());
    }
}

} // namespace
} // namespace velmar
