// The logbook PDF of a long cruise: encoding route points for map addresses, and the document of 100 entries
// whose cruise recorded 35 routes of 5,000 points each, its maps answered by a local server. The encoding
// should manage at least 10 million points a second on one core; the document should take less than 3 s
// besides the server's time (BM_LogbookPdfLayout: the document with its maps at hand).
#include "app/app_colors.h"
#include "app/app_state.h"
#include "backend/api_key.h"
#include "logbook/encoded_polyline.h"
#include "logbook/logbook_pdf.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <benchmark/benchmark.h>

#include <QCoroTask>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <random>

namespace
{

using namespace velmar;

// At the wanted 10 million points a second, one pass over these points takes 100 ms.
constexpr int kEncodedPoints = 1'000'000;
constexpr int kEntries = 100;
// Must not exceed kEntries if every route is to fall on a day with an entry. Together the routes
// hold 35 × 5,000 = 175,000 points.
constexpr int kRoutes = 35;
constexpr int kRoutePoints = 5000;

// A track as a boat sails it: about 20 m between points, slowly turning.
QList<GeoPosition> sailedTrack(int count, std::uint32_t seed, GeoPosition from)
{
    // A fixed seed gives the same track on every run, so times and text lengths can be compared
    // between runs.
    std::mt19937 random(seed);
    std::normal_distribution<double> turn(0.0, 0.05);
    QList<GeoPosition> points;
    points.reserve(count);
    double heading = 0.7;
    GeoPosition position = from;
    for (int i = 0; i < count; ++i) {
        // The heading is a random walk with steps of about 0.05 rad (3°), which makes the track
        // bend slowly instead of jittering.
        heading += turn(random);
        // 0.00018° of latitude is about 20 m. A degree of longitude is shorter at 43.5° north, so
        // 0.00024° there comes to about 19 m. The position moves before it is appended, so the
        // starting position itself is not in the list.
        position.latitude += 0.00018 * std::cos(heading);
        position.longitude += 0.00024 * std::sin(heading);
        points.append(position);
    }
    return points;
}

void BM_EncodePolyline(benchmark::State &state)
{
    const QList<GeoPosition> points = sailedTrack(kEncodedPoints, 7, {43.5, 16.4});
    qsizetype length = 0;
    for (auto _ : state) {
        const QString text = encodePolyline(points);
        length = text.size();
        benchmark::DoNotOptimize(text);
    }
    // Makes the report show points per second, the figure the budget is given in.
    state.SetItemsProcessed(state.iterations() * kEncodedPoints);
    state.SetLabel(QStringLiteral("%1 points, %2 characters").arg(kEncodedPoints).arg(length).toStdString());
}

// A map picture of the size the service sends: 1280 × 640 pixels of terrain-like colour with detail.
QByteArray mapPng()
{
    // The picture is painted and encoded at the first call and shared by later ones; otherwise
    // each map request would add the PNG encoding to the time of BM_LogbookPdfBuild, whose server
    // answers on the same thread.
    static const QByteArray bytes = [] {
        QImage image(1280, 640, QImage::Format_RGB32);
        std::mt19937 random(11);
        // The noise keeps the PNG from shrinking to almost nothing, as flat areas of colour would.
        // At most 6 either way, it keeps every channel within 0 to 255.
        std::uniform_int_distribution<int> grain(-6, 6);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // The coast is a sine wave between rows 170 and 330; at x = 220 it lies close to
                // 330, and the rows above it are land.
                const bool land = y < 250 + 80 * std::sin(x / 140.0);
                const int shade = grain(random);
                line[x] = land ? qRgb(216 + shade, 226 + shade, 196 + shade) : qRgb(170 + shade, 211 + shade, 223);
            }
        }
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0, 0, 255, 204), 6));
        painter.drawPolyline(QPolygonF{{100, 500}, {500, 420}, {900, 560}, {1200, 300}});
        // The painter has to let go of the image before the image is encoded.
        painter.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }();
    return bytes;
}

// 100 daily entries with values, two events and a radio message each; 35 routes on the first 35 days.
LogbookPdf longCruise()
{
    LogbookPdf pdf;
    pdf.cruise = CruisesData::newDefault();
    pdf.cruise.name = QStringLiteral("Around the Adriatic");
    pdf.cruise.ship = ShipData::newDefault();
    pdf.cruise.ship->name = QStringLiteral("Lupa");
    // Routes, entries, events and messages all count their times from this start, which is what
    // puts them on matching days.
    const QDateTime start(QDate(2024, 4, 1), QTime(8, 0), Qt::LocalTime);
    pdf.cruise.cruisesStartDateTime = start;
    pdf.cruise.cruisesEndDateTime = start.addDays(kEntries);
    QList<RoutePolyline> routes;
    for (int r = 0; r < kRoutes; ++r) {
        RoutePolyline route;
        route.polylineId = QStringLiteral("route-%1").arg(r);
        route.start = RouteDateTime::fromDateTime(start.addDays(r));
        // Route r runs from 08:00 to 14:00 on day r, the day of entry r; days 35 to 99 have an
        // entry but no route.
        route.end = RouteDateTime::fromDateTime(start.addDays(r).addSecs(6 * 3600));
        // Seeds 100 to 134 give each route a shape of its own, and the shifted starts spread the
        // routes from 43.0, 15.0 to 44.7, 17.38.
        for (const GeoPosition &position : sailedTrack(kRoutePoints, 100 + r, {43.0 + r * 0.05, 15.0 + r * 0.07})) {
            // The points carry a position only; their two optional fields stay empty.
            route.points.append(TrackPoint{position, std::nullopt, std::nullopt});
        }
        routes.append(route);
    }
    pdf.cruise.polylineRoutes = routes;
    for (int day = 0; day < kEntries; ++day) {
        LogbookData entry = LogbookData::newEntry(pdf.cruise.id,
                                                  start.addDays(day),
                                                  145.0,
                                                  5.5,
                                                  43.2 + day * 0.01,
                                                  16.1,
                                                  QStringLiteral("Day %1").arg(day + 1));
        entry.distanceTravelled = 24.6;
        entry.machineRunningTime = 1.25;
        entry.sailConfiguration = QStringLiteral("Main and genoa");
        entry.fuelInPercent = 70.0;
        entry.description = QStringLiteral("Sailed along the coast with a steady breeze, anchored for the night.");
        for (int e = 0; e < 2; ++e) {
            LogbookSpecialEventsData event;
            // The events fall at 09:00 and 10:00 and the radio message at 09:30, within the hours
            // of that day's route if it has one.
            event.eventDateTime = PreciseDateTime{start.addDays(day).addSecs(3600 * (e + 1))};
            event.eventType = LogbookSpecialEventType::weather;
            event.title = QStringLiteral("Wind shift");
            event.description = QStringLiteral("Veered to the north-west, 15 kn.");
            event.latitude = 43.3 + e * 0.01;
            event.longitude = 16.2;
            entry.specialEvents.append(event);
        }
        RadioMessage message;
        // The message time is converted to UTC, while the event times stay local.
        message.messageTimeUtc = PreciseDateTime{start.addDays(day).addSecs(5400).toUTC()};
        message.radioMessageCategory = RadioMessageCategory::safety;
        message.radioMessage = QStringLiteral("Navigational warning: buoy off station.");
        message.latitude = 43.31;
        message.longitude = 16.21;
        entry.radioMessages.append(message);
        pdf.entries.append(entry);
    }
    return pdf;
}

// The maps of the document, fetched from `server` (the overview and one day map per entry).
LogbookPdfMaps fetchMaps(const LogbookPdf &pdf)
{
    LogbookPdfMaps maps;
    // waitFor() runs an event loop until the map is there, which also lets the server on this
    // thread answer. The maps are therefore fetched one after another.
    maps.overview = QCoro::waitFor(LogbookPdf::overviewMap(pdf.cruise, pdf.mapTimeout));
    // Entry maps are matched by position: the nth belongs to the nth entry in sorted order, not in
    // the order of pdf.entries. Keep one map for each entry, or the later ones shift.
    for (const LogbookData &entry : LogbookPdf::_sortedEntries(pdf.entries)) {
        maps.entryMaps.append(QCoro::waitFor(LogbookPdf::entryMap(pdf.cruise, entry, pdf.mapTimeout)));
    }
    return maps;
}

void describeDocument(benchmark::State &state, const QByteArray &bytes, int requests)
{
    state.SetLabel(QStringLiteral("%1 KiB, %2 map requests").arg(bytes.size() / 1024).arg(requests).toStdString());
}

// The whole build: the map requests (answered by the server on this thread) and the document.
void BM_LogbookPdfBuild(benchmark::State &state, test::ScriptedHttpServer *server)
{
    const LogbookPdf pdf = longCruise();
    QByteArray bytes;
    // The server counts requests over its whole life, so those made before this benchmark are
    // taken off at the end.
    const qsizetype before = server->requests().size();
    for (auto _ : state) {
        bytes = QCoro::waitFor(LogbookPdf::build(pdf));
        // Without this, a build that gave nothing would pass as a very fast one.
        if (bytes.isEmpty()) {
            state.SkipWithError("no document");
        }
    }
    // The label gives requests per build: 303 new requests over 3 iterations read as 101. The
    // lower bound of 1 avoids a division by zero if no iteration ran.
    describeDocument(state, bytes, int((server->requests().size() - before) / std::max<qint64>(state.iterations(), 1)));
}

// The document alone, with the maps the server gave already at hand.
void BM_LogbookPdfLayout(benchmark::State &state)
{
    const LogbookPdf pdf = longCruise();
    // Fetched before the loop, so neither the requests nor the server's answers are timed; the
    // label therefore reports 0 requests.
    const LogbookPdfMaps maps = fetchMaps(pdf);
    QByteArray bytes;
    for (auto _ : state) {
        bytes = LogbookPdf::buildNow(pdf, maps);
    }
    describeDocument(state, bytes, 0);
}

// Sets the global state the document is built from. It needs the assets registered, for the font,
// and the server running, for its address, so main() calls it after both.
void prepareAppState(const QUrl &server)
{
    AppState &state = AppState::instance();
    QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
    if (!font.open(QIODevice::ReadOnly)) {
        // Stops the program at once, since no document could be measured without its font.
        qFatal("logbook_pdf_bench: the PDF font is missing");
    }
    state.pdfFontBytes = font.readAll();
    state.brand = AppBrand::velmar;
    state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
    applyBrandColors(state.colors, ThemeColors::velmar);
    state.texts.fill(AppLanguages::en);
    state.logger().setConsoleEnabled(false);
    (void)state.preferences().setString(QStringLiteral("googleStaticMaps.url"), server.toString());
    apiKeyList() = {ApiKey{QStringLiteral("bench-key"), Interfaces::google}};
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform when QApplication is constructed, so this has to come first. A
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Declared before the application and the server, so the folder is removed only after both are
    // gone.
    QTemporaryDir home;
    test::prepareEnvironment(home.path());
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    // Resources linked in from a static library are not registered by themselves;
    // prepareAppState() reads the font from them.
    Q_INIT_RESOURCE(assets);
    // Every request gets the same picture without delay, whatever it asks for, so the content of
    // the addresses does not affect the result.
    test::ScriptedHttpServer server([](const test::ScriptedHttpServer::Request &) {
        return test::ScriptedHttpServer::Answer{200, mapPng(), {{"Content-Type", "image/png"}}, 0};
    });
    prepareAppState(server.baseUrl());

    // Registered here and not by macro, because BM_LogbookPdfBuild takes the address of a server
    // that exists only within main(). The server must live until the benchmarks have run.
    benchmark::RegisterBenchmark("BM_EncodePolyline", BM_EncodePolyline)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LogbookPdfBuild", BM_LogbookPdfBuild, &server)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("BM_LogbookPdfLayout", BM_LogbookPdfLayout)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
