/*
 * Turns hours of weather data into texts and widgets for two places: a dialog with the weather
 * stored in a track point, and a summary card for a place. Both are put together from the same
 * label, sea and atmosphere helpers, so an hour reads alike in each. For a track point the stored
 * JSON is parsed, its first hour fills the dialog, and the dialog is then opened and awaited. The
 * summary is built anew from the state it is given and shows either a busy ring, the weather or a
 * line saying there is none. Nothing is kept between calls.
 */
#include "weather/widgets/weather_details.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "utils/color_utils.h"
#include "weather/weather_forecast_screen.h"
#include "weather/widgets/hourly_weather_card.h"
#include "weather/widgets/weather_scales.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// Makes a wrapping label in the given colour. Plain text keeps characters such as "<" in a text
// from being read as markup. The style is a run of declarations that is put behind the colour
// inside the same braces.
QLabel *weatherDetailsLabel(const QString &text, const QString &style, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Both values go in with one call of arg(), so a percent sign followed by a digit inside the
    // style would not be taken for a placeholder.
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; %2 }").arg(color.name(), style));
    return label;
}

// Fragments for weatherDetailsLabel(), not whole style sheets: they have no selector or braces,
// and each declaration ends with a semicolon.
const QString kWeatherDetailsItalic = QStringLiteral("font-style: italic; font-size: 13px; font-weight: 600;");
const QString kWeatherDetailsBody = QStringLiteral("font-size: 13px;");

// The heading and line of the waves and of the swell, each only with a height above 0.
void addWeatherSeaSections(QVBoxLayout *column, const WeatherHour &hour, const QColor &color, QWidget *parent)
{
    const AppTexts &texts = AppState::instance().texts;
    // A height that is not a number fails this comparison as well, so such an hour simply has no
    // waves section.
    if (hour.waveHeight > 0.0) {
        column->addWidget(weatherDetailsLabel(texts.waves, kWeatherDetailsItalic, color, parent));
        auto *line = weatherDetailsLabel(
            weatherWavesLine(hour.waveHeight, hour.wavePeriod, hour.waveDirection), kWeatherDetailsBody, color, parent);
        line->setObjectName(QStringLiteral("weatherWaves"));
        column->addWidget(line);
    }
    if (hour.swellWaveHeight > 0.0) {
        column->addWidget(weatherDetailsLabel(texts.swell, kWeatherDetailsItalic, color, parent));
        auto *line =
            weatherDetailsLabel(weatherWavesLine(hour.swellWaveHeight, hour.swellWavePeriod, hour.swellWaveDirection),
                                kWeatherDetailsBody,
                                color,
                                parent);
        line->setObjectName(QStringLiteral("weatherSwell"));
        column->addWidget(line);
    }
}

// Added for every hour without a condition, unlike the sea sections.
void addWeatherAtmosphere(QVBoxLayout *column, const WeatherHour &hour, const QColor &color, QWidget *parent)
{
    column->addWidget(weatherDetailsLabel(AppState::instance().texts.atmosphere, kWeatherDetailsItalic, color, parent));
    auto *line = weatherDetailsLabel(weatherAtmosphereLine(hour), kWeatherDetailsBody, color, parent);
    line->setObjectName(QStringLiteral("weatherAtmosphere"));
    column->addWidget(line);
}

// The knots and the Beaufort force come from the same wind speed, so they cannot disagree. The
// direction is given twice, as a compass point and in whole degrees: 224.6 is written as 225°.
QString weatherDetailsWind(const WeatherHour &hour)
{
    return weatherKnots(hour.windSpeed10m, 1) + QStringLiteral(" kn  (BFT ")
           + QString::number(beaufortFromMs(hour.windSpeed10m)) + QStringLiteral(")  ")
           + compassPoint8(hour.windDirection10m) + QStringLiteral("  ")
           + QString::number(hour.windDirection10m, 'f', 0) + QStringLiteral("°");
}

// A colour that was never set is invalid in Qt and would give nothing useful to darken, so the
// theme's own surface colour steps in.
QColor placeWeatherPlainColor()
{
    const QColor surface = AppState::instance().colors.surface;
    return surface.isValid() ? surface : themeSurfaceColor();
}

} // namespace

// Rounds for display and converts nothing: a height of 1.24 and a period of 6.4 give "1.2 m
// Period: 6 s", followed by the compass point. Wind waves and swell both use it.
QString weatherWavesLine(double height, double period, double direction)
{
    return QString::number(height, 'f', 1) + QStringLiteral(" m  Period: ") + QString::number(period, 'f', 0)
           + QStringLiteral(" s  ") + compassPoint8(direction);
}

// Only the visibility is converted, from metres to kilometres: 24140 becomes 24.14 and is shown as
// "24.1 km".
QString weatherAtmosphereLine(const WeatherHour &hour)
{
    return QString::number(hour.temperature2m, 'f', 1) + QStringLiteral(" °C  ")
           + QString::number(hour.pressureMsl, 'f', 0) + QStringLiteral(" hPa  Visibility: ")
           + QString::number(hour.visibility / 1000.0, 'f', 1) + QStringLiteral(" km");
}

// Builds the dialog but does not open it; that is left to the caller. The title shows the time
// that is passed in, in local time, and not the time of the weather hour.
AppDialog *trackPointWeatherDialog(QWidget *context, const WeatherHour &hour, const QDateTime &time)
{
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("trackPointWeatherDialog"));
    dialog->setTitle(texts.weather + QStringLiteral(" — ")
                     + time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    const QColor color = themeTextColor();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(weatherDetailsLabel(texts.windSection, kWeatherDetailsItalic, color, content));
    auto *wind = weatherDetailsLabel(weatherDetailsWind(hour), kWeatherDetailsBody, color, content);
    wind->setObjectName(QStringLiteral("weatherWind"));
    column->addWidget(wind);
    auto *gusts = weatherDetailsLabel(texts.windSection + QStringLiteral(" Gusts: ")
                                          + weatherKnots(hour.windGusts10m, 1) + QStringLiteral(" kn"),
                                      kWeatherDetailsBody,
                                      color,
                                      content);
    gusts->setObjectName(QStringLiteral("weatherGusts"));
    column->addWidget(gusts);
    addWeatherSeaSections(column, hour, color, content);
    addWeatherAtmosphere(column, hour, color, content);
    // Takes up spare height below the last line, so the lines stay together at the top.
    column->addStretch(1);
    dialog->setContentWidth(420);
    dialog->setContent(content, AppDialog::ContentHeight::content);
    QPushButton *ok = dialog->addTextAction(QStringLiteral("OK"));
    // The dialog is also the context of the connection, so Qt drops the connection when the dialog
    // goes.
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] {
        dialog->closeWith(true);
    });
    // The default action ends the dialog with the same result as the OK button.
    dialog->setDefaultAction([dialog] {
        dialog->closeWith(true);
    });
    return dialog;
}

// Opens the dialog only if there is something to show. A missing widget, time or weather,
// unreadable text and an empty forecast all end it quietly, with no message.
QCoro::Task<> showTrackPointWeather(QWidget *context, TrackPoint point)
{
    if (context == nullptr || !point.time.has_value() || !point.weather.has_value()) {
        co_return;
    }
    WeatherData weather;
    try {
        // The weather is stored in the track point as JSON text, which may fail to parse.
        weather = WeatherData::fromJsonText(*point.weather);
    } catch (...) {
        co_return;
    }
    // Has to come before front() below, which must not be called on an empty list. Text can parse
    // well and still hold no hours.
    if (weather.hourlyForecast.isEmpty()) {
        co_return;
    }
    AppDialog *dialog = trackPointWeatherDialog(context, weather.hourlyForecast.front(), point.time->toDateTime());
    co_await openDialog(dialog);
}

// Makes one column of the hour strip as a single label with a line break between the values. The
// tile has no parent yet; adding it to a layout gives it one.
QWidget *placeWeatherHourTile(const WeatherHour &hour)
{
    auto *tile = new QLabel;
    tile->setObjectName(QStringLiteral("placeWeatherHourTile"));
    QStringList lines;
    const int localHour = hour.time.toLocalTime().time().hour();
    // Pads the local hour to two digits, so 9 becomes "09:00". The minutes are fixed text and are
    // not read from the time.
    lines << QStringLiteral("<b>%1:00</b>").arg(localHour, 2, 10, QLatin1Char('0'));
    lines << weatherKnots(hour.windSpeed10m, 0) + QStringLiteral(" kn");
    lines << QStringLiteral("BFT ") + QString::number(beaufortFromMs(hour.windSpeed10m));
    lines << compassPoint8(hour.windDirection10m);
    // Tiles therefore have four or five lines; the strip takes its height from the tallest one.
    if (hour.waveHeight > 0.0) {
        lines << QString::number(hour.waveHeight, 'f', 1) + QStringLiteral(" m");
    }
    // The bold hour and the line breaks are markup, so unlike the other labels here this one needs
    // rich text.
    tile->setTextFormat(Qt::RichText);
    tile->setText(lines.join(QStringLiteral("<br>")));
    tile->setAlignment(Qt::AlignCenter);
    // Equal widths keep the columns even. Six tiles with gaps of 6 take 6 × 90 + 5 × 6 = 570
    // pixels; a narrower card scrolls.
    tile->setFixedWidth(90);
    // The factor is larger than the 0.1 used for the card, with the same base colour, so the tiles
    // stand out from the card behind them.
    tile->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px; padding: 6px;"
                                       " font-size: 12px; }")
                            .arg(themeTextColor().name(), darkenColor(placeWeatherPlainColor(), 0.15).name()));
    return tile;
}

// Builds a new card for the given state, which the caller places and owns. The current time is a
// parameter and is used only to pick the coming hours.
QWidget *buildPlaceWeatherSummary(const PlaceWeatherState &state, const QDateTime &now)
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor color = themeTextColor();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto centred = [column](QWidget *widget) {
        column->addWidget(widget, 0, Qt::AlignHCenter);
    };
    // Checked first, so during a fetch the ring takes the place of any weather the state still
    // holds.
    if (state.loading) {
        centred(weatherDetailsLabel(texts.weather, kWeatherDetailsItalic, color, content));
        auto *busy = new WeatherBusyRing(28, themeAccentColor(), content);
        busy->setObjectName(QStringLiteral("placeWeatherBusy"));
        centred(busy);
    } else if (state.weather.state == ModelState::filled) {
        auto *heading = weatherDetailsLabel(texts.weather, kWeatherDetailsItalic, color, content);
        heading->setAlignment(Qt::AlignCenter);
        column->addWidget(heading);
        // Filled weather may come without a current hour. This part is then left out, but the
        // coming hours below can still appear.
        if (state.weather.currentWeather.has_value()) {
            const WeatherHour &hour = *state.weather.currentWeather;
            // Shows when the data was fetched; without that time, the word for "current" stands in
            // its place.
            const QString when =
                state.weather.fetchedAt
                    ? state.weather.fetchedAt->toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                    : texts.current;
            auto *whenLabel = weatherDetailsLabel(when, kWeatherDetailsItalic, color, content);
            whenLabel->setAlignment(Qt::AlignCenter);
            column->addWidget(whenLabel);
            column->addWidget(weatherDetailsLabel(texts.windSection, kWeatherDetailsItalic, color, content));
            auto *wind = weatherDetailsLabel(weatherDetailsWind(hour) + QStringLiteral("  Gusts: ")
                                                 + weatherKnots(hour.windGusts10m, 1) + QStringLiteral(" kn"),
                                             kWeatherDetailsBody,
                                             color,
                                             content);
            wind->setObjectName(QStringLiteral("weatherWind"));
            column->addWidget(wind);
            addWeatherSeaSections(column, hour, color, content);
            addWeatherAtmosphere(column, hour, color, content);
        }
        const QList<WeatherHour> next = weatherNextHours(state.weather, now);
        // With no coming hours the heading is left out too, so it never stands above an empty
        // strip.
        if (!next.isEmpty()) {
            auto *nextHeading = weatherDetailsLabel(texts.next6Hours, kWeatherDetailsItalic, color, content);
            nextHeading->setAlignment(Qt::AlignCenter);
            column->addSpacing(4);
            column->addWidget(nextHeading);
            auto *scroll = new QScrollArea(content);
            scroll->setObjectName(QStringLiteral("placeWeatherHours"));
            scroll->setFrameShape(QFrame::NoFrame);
            // The height is fixed to fit the tiles, so only sideways scrolling is wanted.
            scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->setStyleSheet(weatherScrollAreaStyle(themeTextColor()));
            auto *strip = new QWidget(scroll);
            auto *row = new QHBoxLayout(strip);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            // Together with the stretch after the loop, this centres the tiles when the strip is
            // wider than they need.
            row->addStretch(1);
            for (const WeatherHour &hour : next) {
                row->addWidget(placeWeatherHourTile(hour));
            }
            row->addStretch(1);
            // Called after the tiles and their layout are in place, as Qt asks of a widget handed
            // to a scroll area. The area owns the strip from here on.
            scroll->setWidget(strip);
            // Lets the strip grow to the width of the area; otherwise it would keep its own size
            // and the stretches would have no room to share.
            scroll->setWidgetResizable(true);
            // Measured only now that all tiles are in the row. The extra 12 pixels leave room for
            // a horizontal scroll bar below them.
            scroll->setFixedHeight(strip->sizeHint().height() + 12);
            column->addWidget(scroll);
        }
    } else {
        auto *none = weatherDetailsLabel(
            texts.weatherDataNotAvailable, QStringLiteral("font-style: italic; font-size: 13px;"), color, content);
        none->setObjectName(QStringLiteral("placeWeatherNone"));
        // Undoes the wrapping that the label helper switches on, so this short message stays on
        // one line.
        none->setWordWrap(false);
        column->addWidget(none);
    }
    auto *card = new DetailCard(content, darkenColor(placeWeatherPlainColor(), 0.1));
    // The row of hours scrolls by itself: the card may narrow the summary down to the card's width.
    content->setMinimumWidth(0);
    card->setObjectName(QStringLiteral("placeWeatherSummary"));
    return card;
}

} // namespace velmar
