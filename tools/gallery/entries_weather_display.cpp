// Gallery pictures of the weather on screen: the weather snack bar over a map with the three faces of the
// weather markers, the forecast sheet with one day open, the wind field's hour card, the weather dialog of a
// recorded route point and the weather card of a place (fetching, filled, not available).
#include "app/app_state.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/page_background.h"
#include "gallery.h"
#include "platform/map/marker_layer.h"
#include "platform/map/slippy_map_widget.h"
#include "weather/widgets/hourly_weather_card.h"
#include "weather/widgets/weather_details.h"
#include "weather/widgets/weather_display.h"
#include "weather/widgets/weather_marker.h"

#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

namespace velmar::gallery
{
namespace
{

// Builds gallery pictures of weather widgets from made-up data, so no forecast is fetched for
// them. The helpers supply a clock time on the current day, a week of hourly records and a map
// page around one shared centre. Each macro call registers a lambda before main starts; the
// gallery's main runs it later with a new root window. An entry fills the root or opens a dialog
// over it, waits briefly so that events are handled, and returns the widget to photograph. Entries
// on a map settle it before they place anything whose position depends on its size.
const LatLng kWeatherGalleryCentre{54.3790, 10.1640};

// Today at `hour`:`minute` local time.
QDateTime weatherGalleryToday(int hour, int minute = 0)
{
    // Only the clock time is fixed. The date is that of the run, so sample times stay close to the
    // current day.
    return QDateTime(QDate::currentDate(), QTime(hour, minute), Qt::LocalTime);
}

// A week of hourly sea weather from today's midnight: a breeze that freshens each afternoon and a front on
// the third day.
WeatherData weatherGalleryRecord(const QDateTime &now, bool sea = true)
{
    WeatherData data =
        WeatherData::emptyAt(GeoPosition{kWeatherGalleryCentre.latitude, kWeatherGalleryCentre.longitude}, 3000.0);
    data.state = ModelState::filled;
    // Stored as UTC, 25 minutes before `now`: a picture set at 10:40 has data fetched at 10:15.
    data.fetchedAt = now.addSecs(-25 * 60).toUTC();
    const QDateTime start = weatherGalleryToday(0);
    for (int i = 0; i < 7 * 24; ++i) {
        WeatherHour hour;
        // Steps are elapsed hours counted from local midnight and kept in UTC. Index 14 is
        // therefore 14:00 local time, except on a day when the clocks change.
        hour.time = start.addSecs(3600LL * i).toUTC();
        const int day = i / 24;
        // A daily sine wave: 0 at 08:00, about +1 at 14:00 and about -1 at 02:00. Wind, wind
        // direction and temperature all follow it.
        const double daily = std::sin((i % 24 - 8) * 3.14159 / 12.0);
        const double front = day == 2 ? 5.0 : 0.0;
        // At 14:00 the first day gives 4.5 + 2.5 = 7.0. The third day (day 2) adds 5.0 for the
        // front and 0.8 for the slow rise, which makes 12.8.
        hour.windSpeed10m = std::max(0.5, 4.5 + 2.5 * daily + front + 0.4 * day);
        hour.windGusts10m = hour.windSpeed10m * 1.4;
        hour.windDirection10m = std::fmod(230.0 + 12.0 * day + 10.0 * daily, 360.0);
        hour.temperature2m = 17.0 + 5.0 * daily - (day == 2 ? 3.0 : 0.0);
        hour.pressureMsl = 1016.0 - (day == 2 ? 9.0 : 0.0) + 0.3 * day;
        hour.visibility = day == 2 ? 6500.0 : 18000.0;
        hour.precipitation = day == 2 && i % 24 > 10 ? 0.8 : 0.0;
        // The front's day wins over everything else. On the other days hours 13 to 17 get code 2,
        // and the remaining hours get 3 on day 4 and 1 elsewhere.
        hour.weatherCode = day == 2 ? 61 : (i % 24 > 12 && i % 24 < 18 ? 2 : (day == 4 ? 3 : 1));
        if (sea) {
            // Waves are derived from the wind of the same hour, so they rise and fall with it:
            // wind 7.0 gives height 1.24 and period 4.9. The swell stays constant.
            hour.waveHeight = 0.4 + 0.12 * hour.windSpeed10m;
            hour.wavePeriod = 3.5 + 0.2 * hour.windSpeed10m;
            hour.waveDirection = hour.windDirection10m;
            hour.swellWaveHeight = 0.3;
            hour.swellWavePeriod = 8.0;
            hour.swellWaveDirection = 280.0;
        }
        data.hourlyForecast.append(hour);
    }
    // The hours are in ascending order, so the last match is the latest hour that has begun: 10:40
    // selects the 10:00 hour. A `now` before today's midnight would leave the current weather
    // unset.
    for (const WeatherHour &hour : data.hourlyForecast) {
        if (hour.time <= now.toUTC()) {
            data.currentWeather = hour;
        }
    }
    return data;
}

// A page with an app bar and the generated chart around the centre; the map is returned in `map`.
QWidget *weatherGalleryMapPage(QWidget *root, const QString &title, SlippyMapWidget **map)
{
    auto *page = new PageBackground();
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new AppBar(page);
    bar->setTitle(title);
    layout->addWidget(bar);
    *map = new SlippyMapWidget(page);
    (*map)->setInitialCamera({kWeatherGalleryCentre, 11.6, 0.0});
    // The chart layers go in first, so layers a caller adds later follow them in the map's order.
    for (MapLayer *layer : galleryChartLayers()) {
        (*map)->addLayer(layer);
    }
    layout->addWidget(*map, 1);
    showPage(root, page);
    return page;
}

// Offsets are in degrees, not metres, and negative values go south or west.
LatLng weatherGalleryOffset(double north, double east)
{
    return {kWeatherGalleryCentre.latitude + north, kWeatherGalleryCentre.longitude + east};
}

} // namespace

// The three marker faces (fetching, nothing to show yet, conditions) and the weather snack bar of the
// conditions marker.
VELMAR_GALLERY_ENTRY("weather-display-and-markers", [](QWidget *root) -> QWidget * {
    SlippyMapWidget *map = nullptr;
    weatherGalleryMapPage(root, AppState::instance().texts.weather, &map);
    const QDateTime now = weatherGalleryToday(10, 40);
    const WeatherData data = weatherGalleryRecord(now);
    QList<MapMarker> markers;
    // An entry without weather data. The numbers given to weatherMarker (0, 2 and 3) equal the
    // markers' positions in this list; position 1 is the hand-built marker below.
    markers.append(weatherMarker(WeatherMarkerEntry{GeoPosition{weatherGalleryOffset(0.03, -0.08).latitude,
                                                                weatherGalleryOffset(0.03, -0.08).longitude},
                                                    std::nullopt},
                                 0,
                                 {},
                                 {}));
    // Built by hand to force the fetchable face. The paint function captures nothing, so it can
    // outlive this lambda's local variables.
    MapMarker fetchable;
    fetchable.position = weatherGalleryOffset(0.045, 0.06);
    fetchable.size = kWeatherMarkerSize;
    fetchable.paint = [](QPainter &painter, const QSizeF &size, qint64 elapsed) {
        paintWeatherMarker(painter, size, WeatherMarkerFace::fetchable, std::nullopt, elapsed);
    };
    markers.append(fetchable);
    markers.append(weatherMarker(
        WeatherMarkerEntry{GeoPosition{kWeatherGalleryCentre.latitude, kWeatherGalleryCentre.longitude}, data},
        2,
        {},
        {}));
    // A copy with only the current hour changed, so `data` still suits the snack bar below. The
    // dereference relies on the record having a current hour, which 10:40 guarantees.
    WeatherData strong = data;
    strong.currentWeather->windSpeed10m = 15.0;
    strong.currentWeather->windDirection10m = 300.0;
    markers.append(weatherMarker(
        WeatherMarkerEntry{
            GeoPosition{weatherGalleryOffset(0.012, 0.1).latitude, weatherGalleryOffset(0.012, 0.1).longitude}, strong},
        3,
        {},
        {}));
    auto *layer = new MarkerLayer();
    layer->setMarkers(markers);
    map->addLayer(layer);
    // The map is settled once with its markers before the snack bar opens, and again afterwards so
    // that the final picture includes both.
    settleMaps(root);
    showWeatherSnackBar(map, data);
    QTest::qWait(60);
    return settleMaps(root);
});

// Opened in the evening: today's table ends with night pictograms.
VELMAR_GALLERY_ENTRY("weather-forecast-sheet", [](QWidget *root) -> QWidget * {
    const QDateTime now = weatherGalleryToday(17, 30);
    // The same `now` goes to the record and to the sheet, so the current hour in the data matches
    // the time the sheet is built for.
    AppDialog *sheet = WeatherDisplay::buildForecastSheet(root, weatherGalleryRecord(now), now);
    sheet->open();
    QTest::qWait(30);
    return sheet;
});

VELMAR_GALLERY_ENTRY("weather-forecast-sheet-empty", [](QWidget *root) -> QWidget * {
    // No hours and no current weather are added, and the state stays as emptyAt sets it, unlike in
    // weatherGalleryRecord.
    WeatherData failed = WeatherData::emptyAt(GeoPosition{54.379, 10.164}, 3000.0);
    AppDialog *sheet = WeatherDisplay::buildForecastSheet(root, failed, weatherGalleryToday(9));
    sheet->open();
    QTest::qWait(30);
    return sheet;
});

// The hour card over the chart: a field with a day of hours, the chip at the centre, a fetch under way.
VELMAR_GALLERY_ENTRY("hourly-weather-card", [](QWidget *root) -> QWidget * {
    SlippyMapWidget *map = nullptr;
    weatherGalleryMapPage(root, AppState::instance().texts.windField, &map);
    auto field = std::make_shared<WindField>();
    const LatLngBounds area{weatherGalleryOffset(-0.3, -0.5), weatherGalleryOffset(0.3, 0.5)};
    const WindFieldGrid grid = windFieldGrid(area);
    field->bounds = area;
    field->points = grid.points;
    field->columns = grid.columns;
    field->rows = grid.rows;
    const QDateTime start = QDateTime(QDate::currentDate(), QTime(0, 0), Qt::LocalTime).toUTC();
    // Two days of hourly steps. Each series below must have the same 48 entries, because one hour
    // index serves both lists.
    for (int h = 0; h < 48; ++h) {
        field->times.push_back(start.addSecs(3600LL * h));
    }
    // One series is added per grid point in the order of the points, so both lists share an index.
    for (std::size_t p = 0; p < grid.points.size(); ++p) {
        std::vector<std::optional<WindFieldPoint>> series;
        for (int h = 0; h < 48; ++h) {
            // The first value grows by 0.3 an hour: at the chosen hour index 14 it is 14.0 + 4.2 =
            // 18.2. Every point gets the same series.
            series.emplace_back(WindFieldPoint{14.0 + 0.3 * h, 250.0, 19.0});
        }
        field->series.push_back(std::move(series));
    }
    HourlyWeatherCardFields fields;
    fields.field = field;
    fields.hourIndex = 14;
    fields.loading = true;
    fields.position = kWeatherGalleryCentre;
    auto *card = new HourlyWeatherCard(fields, map);
    settleMaps(root);
    // Read after settling, when the map has its laid-out width. Margins of 94 on the left and 12
    // on the right turn a 420-wide map into 314, and the lower bound prevents a negative width.
    const int width = std::max(0, map->width() - 94 - 12);
    card->setGeometry(94, 124, width, card->sizeHint().height());
    card->show();
    auto *plain = new HourlyWeatherCard(HourlyWeatherCardFields{}, map);
    // Placed 12 pixels below the first card, whose height is already set. It shows the card with
    // default fields for comparison.
    plain->setGeometry(94, 124 + card->height() + 12, width, plain->sizeHint().height());
    plain->show();
    QTest::qWait(60);
    return settleMaps(root);
});

VELMAR_GALLERY_ENTRY("track-point-weather-dialog", [](QWidget *root) -> QWidget * {
    const QDateTime now = weatherGalleryToday(12);
    const WeatherData data = weatherGalleryRecord(now);
    // Index 14 is the 14:00 hour, two hours after `now`, with wind of about 7.0 and gusts of about
    // 9.8.
    AppDialog *dialog = trackPointWeatherDialog(root, data.hourlyForecast.at(14), now);
    dialog->open();
    QTest::qWait(30);
    return dialog;
});

// Three cards one under the other: fetching, the filled record and a failed fetch.
VELMAR_GALLERY_ENTRY("place-weather-summary", [](QWidget *root) -> QWidget * {
    auto *page = new PageBackground();
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new AppBar(page);
    bar->setTitle(AppState::instance().texts.weather);
    layout->addWidget(bar);
    auto *scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 8, 8);
    const QDateTime now = weatherGalleryToday(10, 40);
    // The flag marks a fetch under way. With it off, the data alone separates the filled card from
    // the one without weather.
    column->addWidget(buildPlaceWeatherSummary(PlaceWeatherState{true, WeatherData()}, now.toUTC()));
    column->addWidget(buildPlaceWeatherSummary(PlaceWeatherState{false, weatherGalleryRecord(now)}, now.toUTC()));
    column->addWidget(buildPlaceWeatherSummary(PlaceWeatherState{false, WeatherData()}, now.toUTC()));
    // The stretch takes up spare height, so the cards stay together at the top instead of
    // spreading down the page.
    column->addStretch(1);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    showPage(root, page);
    QTest::qWait(30);
    return root;
});

} // namespace velmar::gallery
