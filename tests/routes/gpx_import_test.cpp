// Reading GPX files: the first track with its segments and times, the routes with their names, notes and the
// file-name fall-back, and the files that must be refused without harm (a document type declaration, an
// oversized, too deeply nested or too crowded file, malformed content).
#include "routes/gpx_import.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "platform/async/errors.h"
#include "platform/files/file_prompts.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWidget>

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

// Elements `depth` levels below the root, closed or not.
QByteArray gpxNested(int depth, bool closed)
{
    QByteArray body = QByteArray("<extensions>").repeated(depth);
    if (closed) {
        body += QByteArray("</extensions>").repeated(depth);
        return gpxDocument(body);
    }
    return "<gpx>" + body;
}

TEST(GpxRead, FilesBeyondTheLimitsAreRefusedAsSuch)
{
    const QByteArray point = R"(<rtept lat="1" lon="2"/>)";
    const QByteArray trackPoint = R"(<trkpt lat="1" lon="2"/>)";
    // Counts are checked under small limits: files of millions of elements take seconds to read.
    const GpxLimits small{kGpxMaxDepth, 100, 10};

    const struct {
        const char *what;
        QByteArray data;
        GpxLimits limits;
        const char *reason; // empty: the file reads
    } cases[] = {
        {"as deep as allowed", gpxNested(kGpxMaxDepth - 1, true), {}, ""},
        {"one level deeper", gpxNested(kGpxMaxDepth, true), {}, "nested deeper than 64 levels"},
        {"a million levels never closed", gpxNested(1000000, false), {}, "nested deeper than 64 levels"},
        {"as many elements as allowed", gpxDocument(QByteArray("<e/>").repeated(99)), small, ""},
        {"too many elements", gpxDocument(QByteArray("<e/>").repeated(100)), small, "more than 100 elements"},
        {"as many points as allowed",
         gpxDocument("<trk><trkseg>" + trackPoint.repeated(5) + "</trkseg></trk><rte>" + point.repeated(5) + "</rte>"),
         small,
         ""},
        {"too many route points", gpxDocument("<rte>" + point.repeated(11) + "</rte>"), small, "more than 10 points"},
        {"too many points of track and routes",
         gpxDocument("<trk><trkseg>" + trackPoint.repeated(5) + "</trkseg></trk><rte>" + point.repeated(6) + "</rte>"),
         small,
         "more than 10 points"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.reason == '\0') {
            EXPECT_NO_THROW((void)readGpxRoutes(c.data, QStringLiteral("x"), c.limits));
            EXPECT_NO_THROW((void)readGpxTrack(c.data, kGpxNow, c.limits));
            continue;
        }
        for (const bool asTrack : {false, true}) {
            try {
                if (asTrack) {
                    (void)readGpxTrack(c.data, kGpxNow, c.limits);
                } else {
                    (void)readGpxRoutes(c.data, QStringLiteral("x"), c.limits);
                }
                ADD_FAILURE() << "read";
            } catch (const GpxLimitError &error) {
                EXPECT_TRUE(error.text().contains(QLatin1String(c.reason))) << error.text().toStdString();
            }
        }
    }
}

TEST(GpxRead, AFileAboveFiftyMegabytesIsNotRead)
{
    AppState::instance().texts.fill(AppLanguages::en);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString large = folder.filePath(QStringLiteral("large.gpx"));
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(60LL * 1024 * 1024)); // sparse: nothing is written
    }
    EXPECT_THROW((void)readGpxFile(large), GpxLimitError);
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
            // Only the import's own lines: a load of an earlier test may still log on a slow machine.
            const QString source = entry.message.section(QStringLiteral(": "), 0, 0);
            if (entry.level == LogLevel::Error && source.contains(QStringLiteral("gpx"), Qt::CaseInsensitive)) {
                lines << source;
            }
        }
        EXPECT_EQ(lines,
                  c.logged ? (QStringList{"PolylineUtils - importGpxRoutes", "Error importing GPX with timestamps"})
                           : QStringList());
    }
}

// A large file is read on a worker while the screen shows its loading overlay; a file beyond the limits
// also tells the user why nothing was imported.
TEST_F(GpxPickedImport, FilesAreReadBehindTheLoaderAndOnesBeyondTheLimitsAreRefusedWithAMessage)
{
    AppState::instance().texts.fill(AppLanguages::en);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString large = folder.filePath(QStringLiteral("large.gpx"));
    const QString nested = folder.filePath(QStringLiteral("nested.gpx"));
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(gpxDocument(
            "<rte>" + QByteArray(R"(<rtept lat="1" lon="2"><name>Buoy</name></rtept>)").repeated(100000) + "</rte>"));
        QFile deep(nested);
        ASSERT_TRUE(deep.open(QIODevice::WriteOnly));
        deep.write(gpxNested(1000000, false));
    }
    QString answer;
    setFilePickPrompter([&answer](QWidget *, FilePickRequest) {
        return gpxPicked({answer});
    });
    const auto restore = qScopeGuard([] {
        setFilePickPrompter({});
    });
    auto *content = new QWidget();
    LoaderOverlayHost screen(content);
    screen.resize(600, 400);
    screen.show();
    const auto overlayShown = [content] {
        return SafeLoaderOverlay::forContext(content).host()->isOverlayShown();
    };

    answer = large;
    QCoro::Task<std::optional<QList<GpxRoute>>> reading = PolylineUtils::importGpxRoutes(content);
    EXPECT_TRUE(overlayShown());
    std::optional<QList<GpxRoute>> routes;
    test::runTask(
        [](QCoro::Task<std::optional<QList<GpxRoute>>> reading, std::optional<QList<GpxRoute>> *out) -> QCoro::Task<> {
            *out = co_await std::move(reading);
        }(std::move(reading), &routes));
    ASSERT_TRUE(routes.has_value());
    ASSERT_EQ(routes->size(), 1);
    EXPECT_EQ(routes->first().waypoints.size(), 100000);
    EXPECT_FALSE(overlayShown());

    answer = nested;
    const QString refusal = QStringLiteral("The GPX file cannot be imported: it is too large or too deeply nested.");
    QCoro::Task<std::optional<QList<GpxRoute>>> refusedRoutes = PolylineUtils::importGpxRoutes(content);
    AppDialog *dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("GPX Import"));
    EXPECT_EQ(test::dialogTexts(dialog).message, refusal);
    EXPECT_FALSE(overlayShown());
    test::pressClose(dialog);
    test::runTask(
        [](QCoro::Task<std::optional<QList<GpxRoute>>> reading, std::optional<QList<GpxRoute>> *out) -> QCoro::Task<> {
            *out = co_await std::move(reading);
        }(std::move(refusedRoutes), &routes));
    EXPECT_FALSE(routes.has_value());

    QCoro::Task<std::optional<GpxTrack>> refusedTrack = gpxTrackImport(content);
    dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).message, refusal);
    test::pressClose(dialog);
    std::optional<GpxTrack> track;
    test::runTask([](QCoro::Task<std::optional<GpxTrack>> reading, std::optional<GpxTrack> *out) -> QCoro::Task<> {
        *out = co_await std::move(reading);
    }(std::move(refusedTrack), &track));
    EXPECT_FALSE(track.has_value());

    QStringList errors;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.level == LogLevel::Error) {
            errors << entry.message;
        }
    }
    EXPECT_EQ(errors,
              (QStringList{
                  "PolylineUtils - importGpxRoutes: GPX line 1: elements are nested deeper than 64 levels",
                  "Error importing GPX with timestamps: GPX line 1: elements are nested deeper than 64 levels",
              }));
}

} // namespace
} // namespace velmar
