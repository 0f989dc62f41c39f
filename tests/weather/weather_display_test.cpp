/*
 * Checks the weather UI from the pure scale functions up to whole dialogs. The helpers build on
 * one another: wdAt makes a local time, wdHour and wdHours make samples from it, and wdRecord
 * wraps them into the record a widget receives. The display, the forecast sheet and the dialogs
 * get "now" as an argument, so their results do not hang on the machine's clock. The widget tests
 * then read the outcome back through label texts, object names and simulated clicks. They compare
 * English wording, so the fixture has to fill the English texts before a widget is built.
 */
#include "weather/widgets/weather_display.h"

#include "app/app_state.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "support/app_fixture.h"
#include "weather/weather_forecast_screen.h"
#include "weather/widgets/hourly_weather_card.h"
#include "weather/widgets/weather_details.h"
#include "weather/widgets/weather_marker.h"
#include "weather/widgets/weather_scales.h"
#include "weather/wind/wind_particle_system.h"
#include "wind_fixtures.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

// A local clock time on 1 June 2025.
QDateTime wdAt(int hour, int minute = 0, int dayOffset = 0)
{
    return QDateTime(QDate(2025, 6, 1).addDays(dayOffset), QTime(hour, minute), Qt::LocalTime);
}

WeatherHour wdHour(const QDateTime &time, double windMs = 5.0)
{
    WeatherHour hour;
    hour.time = time;
    hour.windSpeed10m = windMs;
    hour.windGusts10m = 7.0;
    hour.windDirection10m = 270.0;
    hour.temperature2m = 18.0;
    hour.pressureMsl = 1015.0;
    hour.visibility = 10000.0;
    hour.weatherCode = 2;
    return hour;
}

// A filled record at 43.5, 16.4 with the given hours; its current hour is the first one, when there is one.
WeatherData wdRecord(const QList<WeatherHour> &hours)
{
    // Starts from the empty record for its position and radius, then marks it filled by hand. The
    // fetch time is not set here; tests that show one assign it afterwards.
    WeatherData data = WeatherData::emptyAt(GeoPosition{43.5, 16.4}, 3000.0);
    data.state = ModelState::filled;
    data.hourlyForecast = hours;
    if (!hours.isEmpty()) {
        data.currentWeather = hours.front();
    }
    return data;
}

// Hourly samples from `first` on, `count` of them.
QList<WeatherHour> wdHours(const QDateTime &first, int count)
{
    QList<WeatherHour> hours;
    for (int i = 0; i < count; ++i) {
        // The step is made in seconds and in 64 bits, so the product cannot overflow for long
        // lists. Three hours from 10:00 give 10:00, 11:00 and 12:00.
        hours.append(wdHour(first.addSecs(3600LL * i)));
    }
    return hours;
}

// Searches the whole widget tree, not just direct children, and skips labels without text such as
// pictograms. A comparison with a one-element list therefore also proves that no other label shows
// a text.
QStringList wdLabelTexts(const QWidget *widget)
{
    QStringList texts;
    for (const QLabel *label : widget->findChildren<QLabel *>()) {
        if (!label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}

class WeatherDisplayTest : public test::AppFixture
{
protected:
    // The base set-up runs first, and the English texts are filled in after it. With another
    // language the literal label comparisons would fail.
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
    }
};

// A limit belongs to the higher force: 0.29 m/s is still 0 while 0.3 is 1, and 32.69 is 11 while
// 32.7 is 12. Neighbouring forces can share a colour, as 0 and 1 do, so force and colour are
// checked separately.
TEST(WeatherScales, BeaufortForcesAndTheirMarkerColours)
{
    struct Case {
        double ms;
        int force;
        QColor colour;
    };

    const QList<Case> cases{{0.29, 0, QColor(0x38, 0x8E, 0x3C)},
                            {0.3, 1, QColor(0x38, 0x8E, 0x3C)},
                            {5.14, 3, QColor(0x00, 0x79, 0x6B)},
                            {8.0, 5, QColor(0xEF, 0x6C, 0x00)},
                            {17.2, 8, QColor(0xD8, 0x43, 0x15)},
                            {32.69, 11, QColor(0xB7, 0x1C, 0x1C)},
                            {32.7, 12, QColor(0xB7, 0x1C, 0x1C)}};
    for (const Case &c : cases) {
        EXPECT_EQ(beaufortFromMs(c.ms), c.force) << c.ms;
        EXPECT_EQ(beaufortColor(beaufortFromMs(c.ms)), c.colour) << c.ms;
    }
}

// Pins down that the two scales disagree on purpose-made values, so one must not be swapped for
// the other. 10 kn is about 5.14 m/s, which is force 3 for the markers but 4 on the card; 3 kn is
// about 1.54 m/s, force 1 against 2.
TEST(WeatherScales, TheKnotsScaleOfTheCardAndTheMsScaleOfTheMarkersDiffer)
{
    struct Case {
        double knots;
        int markerForce;
        int cardForce;
    };

    for (const Case &c : QList<Case>{{10.0, 3, 4}, {3.0, 1, 2}}) {
        EXPECT_EQ(beaufortFromMs(c.knots / kMsToKnots), c.markerForce) << c.knots;
        EXPECT_EQ(beaufortFromKnots(c.knots), c.cardForce) << c.knots;
    }
}

TEST(WeatherScales, CompassPoints)
{
    const QList<std::pair<double, QString>> cases{{0.0, "N"},
                                                  {22.4, "N"},
                                                  {22.5, "NE"},
                                                  {90.0, "E"},
                                                  {200.0, "S"},
                                                  {270.0, "W"},
                                                  {337.4, "NW"},
                                                  {337.5, "N"},
                                                  {350.0, "N"},
                                                  {360.0, "N"},
                                                  {405.0, "NE"},
                                                  {-45.0, "NW"}};
    for (const auto &[degrees, point] : cases) {
        EXPECT_EQ(compassPoint8(degrees), point) << degrees;
    }
}

// Codes 0 and 2 show a night picture here, while 3 and 61 look the same at night. A missing code
// falls back to the plain partly cloudy picture even when night is asked for. Night still holds at
// 05:00, is over at 20:00 and has begun again at 21:00.
TEST(WeatherScales, WeatherIconsByCodeAndTimeOfDay)
{
    EXPECT_EQ(weatherCodeIcon(2, weatherHourIsNight(wdAt(22))), "weatherNightPartlyCloudy");
    EXPECT_EQ(weatherCodeIcon(2, weatherHourIsNight(wdAt(12))), "weatherPartlyCloudy");
    EXPECT_EQ(weatherCodeIcon(3, true), "weatherCloudy");
    EXPECT_EQ(weatherCodeIcon(3, false), "weatherCloudy");
    EXPECT_EQ(weatherCodeIcon(0, true), "weatherNight");
    EXPECT_EQ(weatherCodeIcon(std::nullopt, true), "weatherPartlyCloudy");
    EXPECT_EQ(weatherCodeIcon(61, true), "weatherRainy");
    EXPECT_EQ(weatherCodeIcon(95), "weatherLightningRainy");
    EXPECT_TRUE(weatherHourIsNight(wdAt(5)));
    EXPECT_FALSE(weatherHourIsNight(wdAt(20)));
    EXPECT_TRUE(weatherHourIsNight(wdAt(21)));
}

TEST(WeatherScales, NextHoursAreTheFirstSixAfterNow)
{
    const QDateTime now = wdAt(10, 30);

    struct Case {
        QDateTime first;
        int count;
        int next;
    };

    // An hour equal to now does not count as a next one: samples at 10:30 and 11:30 leave only
    // 11:30. Twenty later hours are cut to six, three stay three, and hours from 00:00 to 09:00
    // leave none.
    const QList<Case> cases{{wdAt(11), 20, 6}, {wdAt(11), 3, 3}, {wdAt(0), 10, 0}, {wdAt(10, 30), 2, 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(weatherNextHours(wdRecord(wdHours(c.first, c.count)), now).size(), c.next) << c.count;
    }
}

TEST(WeatherMarkers, TheLinesAndColourOfTheWindBox)
{
    // 8.0 m/s is 15.55 kn, which the marker rounds to 16, and it is the force 5 whose orange is
    // counted below.
    WeatherHour hour = wdHour(wdAt(12), 8.0);
    EXPECT_EQ(weatherMarkerWindLine(hour), "16 kn  Bft 5");
    EXPECT_EQ(weatherMarkerAirLine(hour), "18 °C");
    // The wave part appears in the line only once a height is set, with one decimal: 0.64 becomes
    // 0.6.
    hour.waveHeight = 0.64;
    EXPECT_EQ(weatherMarkerAirLine(hour), "18 °C  0.6 m");

    // The box is filled with the force's colour.
    QImage image(100, 40, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before painting; leftovers could
    // otherwise be counted as orange.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintWeatherMarker(painter, QSizeF(100, 40), WeatherMarkerFace::conditions, hour, 0);
    // Painting is ended before the pixels are read, so the image is complete and no longer in use
    // by the painter.
    painter.end();
    int orange = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            orange += image.pixel(x, y) == QColor(0xEF, 0x6C, 0x00).rgba() ? 1 : 0;
        }
    }
    // The image has 4000 pixels and only exact matches count. The threshold of 1000 leaves room
    // for the text and for blended edges while still proving a filled box.
    EXPECT_GT(orange, 1000);
}

// Without a record the running fetch decides between loading and fetchable. A record with current
// conditions wins over a running fetch, so a refresh does not hide values already there.
TEST(WeatherMarkers, FacesFollowTheRecordAndTheFetch)
{
    EXPECT_EQ(weatherMarkerFace(std::nullopt, true), WeatherMarkerFace::loading);
    EXPECT_EQ(weatherMarkerFace(std::nullopt, false), WeatherMarkerFace::fetchable);
    // This record is marked filled but has no hours and so no current hour, which is what makes
    // its face fetchable.
    WeatherData failed = wdRecord({});
    EXPECT_EQ(weatherMarkerFace(failed, false), WeatherMarkerFace::fetchable);
    EXPECT_EQ(weatherMarkerFace(wdRecord(wdHours(wdAt(12), 1)), true), WeatherMarkerFace::conditions);
    // A tapped point's marker spins while its record is on the way, and stops once one came, with or
    // without conditions.
    const MapMarker waiting = weatherMarker(WeatherMarkerEntry{GeoPosition{43.5, 16.4}, std::nullopt}, 0, {}, {});
    EXPECT_TRUE(waiting.animated);
    EXPECT_EQ(waiting.size, kWeatherMarkerSize);
    const MapMarker empty = weatherMarker(WeatherMarkerEntry{GeoPosition{43.5, 16.4}, failed}, 0, {}, {});
    EXPECT_FALSE(empty.animated);
}

TEST_F(WeatherDisplayTest, WithoutCurrentConditionsOnlyTheNotice)
{
    WeatherData data = wdRecord(wdHours(wdAt(11), 30));
    // Thirty forecast hours remain in the record, yet without a current hour neither the columns
    // nor the forecast button are built.
    data.currentWeather.reset();
    WeatherDisplay display(data, wdAt(10, 30));
    EXPECT_EQ(wdLabelTexts(&display), QStringList{"Weather data not available"});
    EXPECT_EQ(display.forecastButton(), nullptr);
    EXPECT_TRUE(display.hourColumns().isEmpty());
}

TEST_F(WeatherDisplayTest, CurrentConditionsInKnotsWithWavesOnlyAtSea)
{
    WeatherData data = wdRecord(wdHours(wdAt(10), 3));
    WeatherDisplay inland(data, wdAt(10, 30));
    // The force comes from the m/s value: 5.0 m/s is force 3, although the knots scale of the card
    // would put 9.7 kn higher.
    EXPECT_EQ(inland.findChild<QLabel *>("weatherDisplayWind")->text(), "Wind: 9.7 kn W (Bft 3)  ·  Gust: 13.6 kn");
    EXPECT_EQ(inland.findChild<QLabel *>("weatherDisplayAir")->text(), "18.0 °C  ·  1015 hPa");
    EXPECT_TRUE(wdLabelTexts(&inland).contains("Current"));

    data.currentWeather->waveHeight = 1.24;
    // The time is stored as UTC and displayed as local time, so 10:05 comes back whatever the
    // zone. Without a fetch time the display says "Current" instead, as the inland widget shows.
    data.fetchedAt = wdAt(10, 5).toUTC();
    WeatherDisplay sea(data, wdAt(10, 30));
    EXPECT_EQ(sea.findChild<QLabel *>("weatherDisplayAir")->text(), "18.0 °C  ·  1015 hPa  ·  Wave height: 1.2 m");
    EXPECT_TRUE(wdLabelTexts(&sea).contains("10:05"));
}

// The heading and the columns appear together or not at all. Six columns do not by themselves
// bring the forecast button: the record ending at 23:00 today has them and gets none, while the
// one reaching into tomorrow does.
TEST_F(WeatherDisplayTest, NextHoursAndTheForecastButton)
{
    struct Case {
        QDateTime first;
        int count;
        int columns;
        bool forecast;
    };

    const QList<Case> cases{
        {wdAt(10), 21, 6, true},  // reaches 06:00 tomorrow
        {wdAt(10), 4, 3, false},  // the rest of the morning
        {wdAt(0), 10, 0, false},  // all before now
        {wdAt(10), 14, 6, false}, // up to 23:00 today
    };
    for (const Case &c : cases) {
        WeatherDisplay display(wdRecord(wdHours(c.first, c.count)), wdAt(10, 30));
        EXPECT_EQ(display.hourColumns().size(), c.columns) << c.count;
        EXPECT_EQ(wdLabelTexts(&display).contains("Next 6 Hours"), c.columns > 0) << c.count;
        EXPECT_EQ(display.forecastButton() != nullptr, c.forecast) << c.count;
    }
}

// An empty hour list still gives a complete sheet with title, source line and position. Asking for
// a day that does not exist returns null instead of a row.
TEST_F(WeatherDisplayTest, ForecastSheetWithoutHoursOrFetchTime)
{
    WeatherData data = wdRecord({});
    WeatherForecastScreen screen(data, wdAt(10, 30));
    const QStringList texts = wdLabelTexts(&screen);
    EXPECT_TRUE(texts.contains("Weather forecast"));
    EXPECT_TRUE(texts.contains("No forecast data available"));
    EXPECT_TRUE(texts.contains("Model data (Open-Meteo), hourly for 7 days – sea state only available at sea"));
    EXPECT_EQ(screen.findChild<QLabel *>("forecastPosition")->text(), "43.500, 16.400");
    EXPECT_EQ(screen.dayRow(0), nullptr);

    // With a fetch time the position label gains a second part. Only its start and end are
    // compared; the text between them is left open.
    data.fetchedAt = wdAt(9, 15).toUTC();
    WeatherForecastScreen fetched(data, wdAt(10, 30));
    EXPECT_TRUE(fetched.findChild<QLabel *>("forecastPosition")->text().startsWith("43.500, 16.400  ·  Data from: "));
    EXPECT_TRUE(fetched.findChild<QLabel *>("forecastPosition")->text().endsWith(" 01.06. 09:15"));
}

TEST_F(WeatherDisplayTest, ForecastDaysOpenAndCloseOnATap)
{
    // 72 hours from midnight make three day rows, and the first one starts open. The later clicks
    // show that each tap toggles its own row only, so two days can be open at once, and that the
    // space key works like a tap.
    WeatherForecastScreen screen(wdRecord(wdHours(wdAt(0), 72)), wdAt(22, 30));
    ASSERT_EQ(screen.days().size(), 3);
    EXPECT_EQ(screen.dayRow(0)->findChild<QLabel *>("forecastDayTitle")->text(), "Today, 01.06.");
    EXPECT_EQ(screen.dayRow(1)->findChild<QLabel *>("forecastDayTitle")->text(), "Tomorrow, 02.06.");
    EXPECT_TRUE(screen.isDayOpen(0));
    EXPECT_FALSE(screen.isDayOpen(1));

    QTest::mouseClick(screen.dayRow(0), Qt::LeftButton);
    EXPECT_FALSE(screen.isDayOpen(0));
    QTest::mouseClick(screen.dayRow(1), Qt::LeftButton);
    EXPECT_TRUE(screen.isDayOpen(1));
    QTest::mouseClick(screen.dayRow(0), Qt::LeftButton);
    EXPECT_TRUE(screen.isDayOpen(0));
    EXPECT_TRUE(screen.isDayOpen(1));
    QTest::keyClick(screen.dayRow(1), Qt::Key_Space);
    EXPECT_FALSE(screen.isDayOpen(1));
}

TEST_F(WeatherDisplayTest, TheHourTablesKeepEveryThirdHourOrWhatIsLeftOfToday)
{
    // At 22:30 today has only the running hour 22:00 and 23:00 left. Neither falls on a three-hour
    // step, so both are kept; tomorrow's 24 hours are thinned to eight rows.
    WeatherForecastScreen screen(wdRecord(wdHours(wdAt(0), 48)), wdAt(22, 30));
    auto times = [](QWidget *table) {
        QStringList list;
        for (const QLabel *label : table->findChildren<QLabel *>("forecastHourTime")) {
            list << label->text();
        }
        return list;
    };
    EXPECT_EQ(times(screen.hourTable(0)), (QStringList{"22:00", "23:00"}));
    // The second day starts closed, so it is opened before its table is read.
    QTest::mouseClick(screen.dayRow(1), Qt::LeftButton);
    EXPECT_EQ(times(screen.hourTable(1)),
              (QStringList{"00:00", "03:00", "06:00", "09:00", "12:00", "15:00", "18:00", "21:00"}));
    // Pictograms: the night variant at 22:00 and 03:00, the day one at noon and always on the day rows.
    QStringList icons;
    for (const QLabel *icon : screen.hourTable(1)->findChildren<QLabel *>("forecastHourIcon")) {
        icons << icon->property("weatherIcon").toString();
    }
    // The rows go in steps of three hours, so index 1 is 03:00 and index 4 is 12:00. A change of
    // the step would shift these indices.
    EXPECT_EQ(icons.at(1), "weatherNightPartlyCloudy");
    EXPECT_EQ(icons.at(4), "weatherPartlyCloudy");
    EXPECT_EQ(screen.hourTable(0)->findChildren<QLabel *>("forecastHourIcon").front()->property("weatherIcon"),
              "weatherNightPartlyCloudy");
    for (int day = 0; day < 2; ++day) {
        // Starts as false so that a day row without any pictogram fails the check too.
        bool dayVariant = false;
        for (const QLabel *label : screen.dayRow(day)->findChildren<QLabel *>()) {
            if (label->property("weatherIcon").isValid()) {
                dayVariant = label->property("weatherIcon") == "weatherPartlyCloudy";
            }
        }
        EXPECT_TRUE(dayVariant) << day;
    }
}

TEST_F(WeatherDisplayTest, WavesAndRainOnlyWhereThereAreAny)
{
    QList<WeatherHour> hours = wdHours(wdAt(0), 48);
    // Samples 24 to 47 are the second day, so only that day has waves. The rain falls at noon of
    // each day: 0.05 mm is left out of the first row, 0.1 mm is shown in the second.
    for (qsizetype i = 24; i < hours.size(); ++i) {
        hours[i].waveHeight = 0.8;
    }
    hours[12].precipitation = 0.05;
    hours[36].precipitation = 0.1;
    WeatherForecastScreen screen(wdRecord(hours), wdAt(9, 30));
    QTest::mouseClick(screen.dayRow(1), Qt::LeftButton);
    const QString inland = screen.dayRow(0)->findChild<QLabel *>("forecastDayAir")->text();
    const QString sea = screen.dayRow(1)->findChild<QLabel *>("forecastDayAir")->text();
    EXPECT_EQ(inland, "18–18 °C  ·  1015 hPa");
    EXPECT_EQ(sea, "18–18 °C  ·  Waves up to 0.8 m  ·  Rain 0.1 mm  ·  1015 hPa");
    EXPECT_EQ(screen.hourTable(0)->findChild<QLabel *>("forecastWaveHeader"), nullptr);
    EXPECT_NE(screen.hourTable(1)->findChild<QLabel *>("forecastWaveHeader"), nullptr);
    // The full text is compared because an elided label may show a shortened one. Lowest and
    // highest wind are both 9.7 kn, which gives "10–10".
    EXPECT_TRUE(screen.dayRow(0)->findChild<ElidedLabel *>("forecastDayWind")->fullText().startsWith("10–10 kn W"));
}

TEST_F(WeatherDisplayTest, TheForecastSheetOpensAt70PercentAndClosesFromItsButton)
{
    QWidget window;
    window.resize(800, 1000);
    // The window is shown at a known height before the sheet opens, since the sheet takes its
    // share of it: 0.7 of 1000 is 700 pixels, with one pixel of tolerance for rounding.
    window.show();
    AppDialog *sheet = WeatherDisplay::buildForecastSheet(&window, wdRecord(wdHours(wdAt(0), 48)), wdAt(9, 30));
    bool closed = false;
    QObject::connect(sheet, &QDialog::finished, [&closed] {
        closed = true;
    });
    // Unlike exec, open returns at once, so the test can go on to measure the sheet and click its
    // button.
    sheet->open();
    ASSERT_TRUE(sheet->sheetHeight().has_value());
    EXPECT_DOUBLE_EQ(*sheet->sheetHeight(), 0.7);
    EXPECT_NEAR(sheet->card()->height(), 700, 1);
    QTest::mouseClick(sheet->findChild<QToolButton *>("forecastClose"), Qt::LeftButton);
    EXPECT_TRUE(closed);
    delete sheet;
}

// Adds the area of the wind fields used below, 54 to 55 north and 10 to 11 east. A point at 54.5,
// 10.5 lies inside it; 40.0, 0.0 lies outside.
class HourlyCardTest : public WeatherDisplayTest
{
protected:
    const LatLngBounds area{{54.0, 10.0}, {55.0, 11.0}};
};

TEST_F(HourlyCardTest, TitleChipAndSlider)
{
    // The value -1 cannot be a slider index, so it proves that the callback has not run.
    int changed = -1;
    int closed = 0;
    HourlyWeatherCardFields fields;
    fields.field = test::windFixtureUniform(area, 10.0, 270.0);
    // The field has three times, so index 9 is pulled back to 2. This correction must not report
    // an hour change; only the later slider step does, with index 1.
    fields.hourIndex = 9;
    fields.position = LatLng{54.5, 10.5};
    fields.onHourChanged = [&changed](int index) {
        changed = index;
    };
    fields.onClose = [&closed] {
        ++closed;
    };
    HourlyWeatherCard card(fields);
    // Beyond the times: the last one.
    EXPECT_EQ(card.title(), QLocale().toString(fields.field->times.back().toLocalTime(), "ddd dd.MM. HH:mm"));
    EXPECT_EQ(card.chipText(), "Bft 4 · 10 kn");
    EXPECT_EQ(card.slider()->maximum(), 2);
    EXPECT_EQ(card.slider()->value(), 2);
    EXPECT_EQ(changed, -1);
    card.slider()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(changed, 1);
    QTest::mouseClick(card.closeButton(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);

    // Off the grid there is no chip; while loading the ring turns.
    fields.position = LatLng{40.0, 0.0};
    fields.loading = true;
    card.setFields(fields);
    // The field is still set here, so the chip vanishes because of the position alone. Loading
    // shows up separately as the busy state.
    EXPECT_TRUE(card.chipText().isEmpty());
    EXPECT_TRUE(card.busy());
}

TEST_F(HourlyCardTest, WithoutTimesOrWithOne)
{
    HourlyWeatherCard empty(HourlyWeatherCardFields{});
    EXPECT_EQ(empty.title(), "Wind field");
    // The card itself is never shown, so isVisible would be false in any case. isVisibleTo asks
    // whether the slider would appear along with its card.
    EXPECT_FALSE(empty.slider()->isVisibleTo(&empty));
    EXPECT_TRUE(empty.chipText().isEmpty());
    // No field and no fetch running (its service down): the card says so, and not while a fetch runs.
    EXPECT_EQ(empty.noteText(), "No wind data available");
    HourlyWeatherCardFields fetching;
    fetching.loading = true;
    empty.setFields(fetching);
    EXPECT_TRUE(empty.noteText().isEmpty());

    HourlyWeatherCardFields one;
    one.field = test::windFixtureField(area, 1, [](std::size_t, int) {
        return std::optional<WindFieldPoint>(WindFieldPoint{3.0, 0.0, std::nullopt});
    });
    one.position = LatLng{54.5, 10.5};
    HourlyWeatherCard single(one);
    // One time is enough to keep the slider, with the range 0 to 0; it is hidden only when there
    // are no times at all. 3 kn is force 2 on the card's own scale.
    EXPECT_TRUE(single.slider()->isVisibleTo(&single));
    EXPECT_EQ(single.slider()->minimum(), 0);
    EXPECT_EQ(single.slider()->maximum(), 0);
    EXPECT_EQ(single.chipText(), "Bft 2 · 3 kn");
    EXPECT_TRUE(single.noteText().isEmpty());
}

TEST_F(WeatherDisplayTest, RoutePointDialog)
{
    QWidget window;
    window.resize(800, 600);
    WeatherHour hour = wdHour(wdAt(12));
    // The dialogs are declared after the window and so destroyed before it. In the reverse order a
    // parent window would delete its child dialog first and the pointer would delete it again.
    std::unique_ptr<AppDialog> calm(trackPointWeatherDialog(&window, hour, wdAt(12)));
    QStringList texts = wdLabelTexts(calm.get());
    EXPECT_TRUE(texts.contains("Weather — 01.06.2025 12:00"));
    EXPECT_EQ(calm->findChild<QLabel *>("weatherWind")->text(), "9.7 kn  (BFT 3)  W  270°");
    EXPECT_EQ(calm->findChild<QLabel *>("weatherGusts")->text(), "Wind Gusts: 13.6 kn");
    EXPECT_EQ(calm->findChild<QLabel *>("weatherAtmosphere")->text(), "18.0 °C  1015 hPa  Visibility: 10.0 km");
    EXPECT_EQ(calm->findChild<QLabel *>("weatherWaves"), nullptr);
    EXPECT_EQ(calm->findChild<QLabel *>("weatherSwell"), nullptr);

    // The same hour now gets a sea state, and both labels that were absent before appear. The
    // period is rounded to whole seconds, 4.6 to 5, and the directions become compass points: 225
    // is SW and 180 is S.
    hour.waveHeight = 0.8;
    hour.wavePeriod = 4.6;
    hour.waveDirection = 225.0;
    hour.swellWaveHeight = 0.3;
    hour.swellWavePeriod = 9.0;
    hour.swellWaveDirection = 180.0;
    std::unique_ptr<AppDialog> sea(trackPointWeatherDialog(&window, hour, wdAt(12)));
    EXPECT_EQ(sea->findChild<QLabel *>("weatherWaves")->text(), "0.8 m  Period: 5 s  SW");
    EXPECT_EQ(sea->findChild<QLabel *>("weatherSwell")->text(), "0.3 m  Period: 9 s  S");
}

// The loading flag and the record decide together: loading gives the busy widget, an empty record
// without loading gives only the notice. In the third case nine hours lie after 10:30, and six of
// them become tiles.
TEST_F(WeatherDisplayTest, PlaceSummaryByItsState)
{
    std::unique_ptr<QWidget> loading(buildPlaceWeatherSummary(PlaceWeatherState{true, WeatherData()}, wdAt(10)));
    EXPECT_NE(loading->findChild<QWidget *>("placeWeatherBusy"), nullptr);

    std::unique_ptr<QWidget> none(buildPlaceWeatherSummary(PlaceWeatherState{false, WeatherData()}, wdAt(10)));
    EXPECT_EQ(wdLabelTexts(none.get()), QStringList{"Weather data not available"});

    std::unique_ptr<QWidget> data(
        buildPlaceWeatherSummary(PlaceWeatherState{false, wdRecord(wdHours(wdAt(10), 10))}, wdAt(10, 30)));
    EXPECT_EQ(data->findChild<QLabel *>("weatherWind")->text(), "9.7 kn  (BFT 3)  W  270°  Gusts: 13.6 kn");
    EXPECT_EQ(data->findChildren<QWidget *>("placeWeatherHourTile").size(), 6);
}

} // namespace
} // namespace velmar
