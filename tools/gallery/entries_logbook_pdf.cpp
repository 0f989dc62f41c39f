// Gallery pictures of the logbook PDF: its first page drawn by the document's own painter onto an image, once
// with the overview map and the route table, once without them (as when the overview could not be fetched),
// so that the entry blocks with their day maps, values, events and radio messages show.
#include "app/app_state.h"
#include "gallery.h"
#include "logbook/logbook_pdf.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPainterPath>

namespace velmar::gallery
{
namespace
{

// Shows a page image as large as fits, centred on a grey desk.
class LogbookPdfPageView : public QWidget
{
public:
    explicit LogbookPdfPageView(QImage page)
        : m_page(std::move(page))
    {
    }

protected:
    // Fills the whole widget first, because the page covers only part of it, then draws the page
    // scaled and centred. The size is worked out anew on each paint, so it follows the widget when
    // that is resized.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.fillRect(rect(), QColor(0xFF6B7280));
        QSizeF size = m_page.size();
        // Taking 32 off the width and the height leaves at least 16 pixels free on every side. For
        // a page of 1191 x 1684 in a widget of 800 x 600, the room is 768 x 568, the height
        // decides, and the page is drawn about 402 x 568, starting at x 199 and y 16.
        size.scale(QSizeF(rect().size()) - QSizeF(32, 32), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
        painter.drawImage(target, m_page);
    }

private:
    QImage m_page;
};

// A stand-in for a map picture of the service: sea, a stretch of coast and a route line, 640 wide at scale 2.
QByteArray logbookPdfSampleMap(int height, int seed)
{
    // Everything below is drawn in real image pixels, so a height of 240 gives 480 rows. The
    // vertical positions are fractions of the image height, which lets the same coast and route
    // fit maps of different heights.
    QImage image(1280, 2 * height, QImage::Format_RGB32);
    image.fill(QColor(0xAA, 0xD3, 0xDF));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath land;
    land.moveTo(0, 0);
    land.lineTo(0, image.height() * 0.55);
    // The seed moves only the first control point of the coast and the second point of the route,
    // so pictures differ slightly. Seeds 0, 1 and 2 put the control point at x 300, 340 and 380.
    land.cubicTo(300 + seed * 40, image.height() * 0.35, 700, image.height() * 0.7, 1280, image.height() * 0.25);
    land.lineTo(1280, 0);
    land.closeSubpath();
    painter.fillPath(land, QColor(0xD8, 0xE2, 0xC4));
    painter.setPen(QPen(QColor(0x00, 0x00, 0xFF, 0xCC), 6));
    painter.drawPolyline(QPolygonF{{180.0, image.height() * 0.75},
                                   {420.0 + seed * 30, image.height() * 0.62},
                                   {760.0, image.height() * 0.8},
                                   {1080.0, image.height() * 0.52}});
    // The two dots repeat the first and last points of the route line above, so a change to either
    // end has to be made in both places. At a height of 240 they stand at (180, 360) and (1080,
    // 249.6).
    for (const auto &[point, color] : {std::pair{QPointF(180.0, image.height() * 0.75), QColor(0x66, 0xBB, 0x6A)},
                                       std::pair{QPointF(1080.0, image.height() * 0.52), QColor(0x5C, 0x6B, 0xC0)}}) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(point, 14, 14);
    }
    // Painting has to be finished before the image is encoded below.
    painter.end();
    QByteArray bytes;
    // The buffer writes straight into the byte array, which therefore has to outlive it. The
    // result is an encoded PNG file, not raw pixels.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The day is a day of June 2024, not an offset: (1, 14, 30) is 1 June at 14:30 local time.
QDateTime logbookPdfSampleTime(int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2024, 6, day), QTime(hour, minute), Qt::LocalTime);
}

// Each route ends five hours after its start, whatever its points are. Two routes on one day
// therefore need starts at least that far apart: r2 runs from 9:00 to 14:00 and r3 from 15:00 to
// 20:00.
RoutePolyline logbookPdfSampleRoute(const QString &id, const QDateTime &start, const QList<GeoPosition> &points)
{
    RoutePolyline route;
    route.polylineId = id;
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(start.addSecs(5 * 3600));
    for (const GeoPosition &position : points) {
        route.points.append(TrackPoint{position, std::nullopt, std::nullopt});
    }
    return route;
}

LogbookPdf logbookPdfSample()
{
    LogbookPdf pdf;
    pdf.cruise = CruisesData::newDefault();
    pdf.cruise.name = QStringLiteral("Dalmatian islands");
    pdf.cruise.ship = ShipData::newDefault();
    pdf.cruise.ship->name = QStringLiteral("Lupa");
    pdf.cruise.cruisesStartDateTime = logbookPdfSampleTime(1, 14);
    pdf.cruise.cruisesEndDateTime = logbookPdfSampleTime(8, 9);
    // The order and the ids matter, since logbookPdfPage picks these routes by index and pairs
    // them with the ids r1 to r3 written out again there.
    pdf.cruise.polylineRoutes = QList<RoutePolyline>{
        logbookPdfSampleRoute(QStringLiteral("r1"), logbookPdfSampleTime(1, 9), {{43.50, 16.44}, {43.17, 16.44}}),
        logbookPdfSampleRoute(QStringLiteral("r2"), logbookPdfSampleTime(2, 9), {{43.17, 16.44}, {42.96, 17.13}}),
        logbookPdfSampleRoute(QStringLiteral("r3"), logbookPdfSampleTime(2, 15), {{42.96, 17.13}, {42.92, 17.20}}),
    };

    // Both entries take the cruise's id, so the cruise has to be set up before them. This first
    // entry starts together with route r1 and has many of its values set, while the second leaves
    // out the end time, events and radio messages.
    LogbookData first = LogbookData::newEntry(
        pdf.cruise.id, logbookPdfSampleTime(1, 9), 185.0, 5.4, 43.5081, 16.4402, QStringLiteral("Split to Hvar"));
    first.logbookEndDateTime = PreciseDateTime{logbookPdfSampleTime(1, 14, 30)};
    first.distanceTravelled = 21.35;
    first.machineRunningTime = 1.5;
    first.sailConfiguration = QStringLiteral("Main and genoa, one reef");
    first.fuelInPercent = 85.0;
    first.batterySoC = 92.0;
    first.engineHours = 1243.4;
    first.guardRythm = QStringLiteral("3 h watches");
    first.description = QStringLiteral("Beam reach across the channel, moored in Palmižana.");
    LogbookSpecialEventsData squall;
    // Both events lie within the entry's span of 9:00 to 14:30, and their latitudes run southward
    // in time order from Split to Hvar.
    squall.eventDateTime = PreciseDateTime{logbookPdfSampleTime(1, 11, 20)};
    squall.eventType = LogbookSpecialEventType::weather;
    squall.title = QStringLiteral("Squall from the north-east");
    squall.description = QStringLiteral("Gusts of 30 kn for twenty minutes, second reef taken.");
    squall.latitude = 43.3121;
    squall.longitude = 16.4377;
    LogbookSpecialEventsData dolphins;
    dolphins.eventDateTime = PreciseDateTime{logbookPdfSampleTime(1, 12, 5)};
    dolphins.eventType = LogbookSpecialEventType::encounters;
    dolphins.title = QStringLiteral("Dolphins off the bow");
    dolphins.latitude = 43.2402;
    dolphins.longitude = 16.4391;
    first.specialEvents = {squall, dolphins};
    RadioMessage securite;
    // This field holds UTC, so the local time is converted. Where local time is two hours ahead,
    // 10:15 is stored as 8:15.
    securite.messageTimeUtc = PreciseDateTime{logbookPdfSampleTime(1, 10, 15).toUTC()};
    securite.radioMessageCategory = RadioMessageCategory::safety;
    securite.radioMessageType = RadioMessageType::allShips;
    securite.radioMessageDirection = RadioMessageDirection::received;
    securite.radioMessage = QStringLiteral("Gale warning for the central Adriatic from 18:00.");
    securite.latitude = 43.4011;
    securite.longitude = 16.4412;
    first.radioMessages = {securite};

    LogbookData second = LogbookData::newEntry(
        pdf.cruise.id, logbookPdfSampleTime(2, 8, 45), 110.0, 6.1, 43.1729, 16.4411, QStringLiteral("Hvar to Korčula"));
    second.distanceTravelled = 33.8;
    second.batterySoC = 78.0;
    second.checks = QStringLiteral("Bilge dry, rig checked");

    pdf.entries = {second, first};
    return pdf;
}

QWidget *logbookPdfPage(QWidget *root, bool withOverview)
{
    AppState &state = AppState::instance();
    // The font is read once and kept in the application state, so a second picture reuses it. If
    // the resource cannot be opened, the field stays unset and the next call tries again.
    if (!state.pdfFontBytes) {
        QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
        if (font.open(QIODevice::ReadOnly)) {
            state.pdfFontBytes = font.readAll();
        }
    }
    const LogbookPdf pdf = logbookPdfSample();
    LogbookPdfMaps maps;
    // Without the overview only its image is left empty; the route rows below are filled in either
    // way.
    if (withOverview) {
        maps.overview.image = logbookPdfSampleMap(320, 0);
    }
    // The start times come from the sample cruise by index, without a check, so the sample has to
    // keep at least three routes.
    maps.overview.routes = {{pdf.cruise.polylineRoutes->at(0).start, {}, QStringLiteral("r1"), QStringLiteral("1")},
                            {pdf.cruise.polylineRoutes->at(1).start, {}, QStringLiteral("r2"), QStringLiteral("2")},
                            {pdf.cruise.polylineRoutes->at(2).start, {}, QStringLiteral("r3"), QStringLiteral("3")}};
    maps.entryMaps = {logbookPdfSampleMap(240, 1), logbookPdfSampleMap(240, 2)};

    // A4 portrait at 144 dpi.
    QImage page(1191, 1684, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so the paper is filled before anything is painted. The
    // size follows from A4: 210 mm / 25.4 x 144 is about 1191, and 297 mm gives about 1684.
    page.fill(Qt::white);
    LogbookPdf::paint(page, pdf, maps, CrewListPdfAssets::load());
    return showPage(root, new LogbookPdfPageView(page));
}

VELMAR_GALLERY_ENTRY("logbook-pdf", [](QWidget *root) -> QWidget * {
    return logbookPdfPage(root, true);
});

VELMAR_GALLERY_ENTRY("logbook-pdf-entries", [](QWidget *root) -> QWidget * {
    return logbookPdfPage(root, false);
});

} // namespace
} // namespace velmar::gallery
