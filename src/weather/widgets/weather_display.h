#pragma once

#include "weather/weather_data.h"

#include <QCoroTask>

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <chrono>

class QLabel;
class QToolButton;

namespace velmar
{

class AppDialog;
class SnackBar;

// The weather summary of one record as the map screens show it in a snack bar: the current conditions, the
// next hours and, when the record reaches into tomorrow, the button that opens the forecast sheet. Without
// current conditions it says only "Weather data not available". Drawn in light colours for the dark strip.
class WeatherDisplay : public QWidget
{
    Q_OBJECT

public:
    // How long hosts show it.
    static constexpr std::chrono::seconds kShowFor{30};

    // `now` decides which hours lie ahead; the present moment unless given.
    explicit WeatherDisplay(WeatherData data, QDateTime now = QDateTime::currentDateTime(), QWidget *parent = nullptr);

    [[nodiscard]] const WeatherData &data() const { return m_data; }

    // The forecast of `data` in a bottom sheet over the window of `context`: 70 % of the window high,
    // dragged between 40 % and 95 %. Completes when the sheet has closed.
    static QCoro::Task<> openForecastSheet(QWidget *context, WeatherData data);
    // The same sheet, built and not yet opened.
    static AppDialog *buildForecastSheet(QWidget *context, const WeatherData &data, const QDateTime &now);

    // The "7-day forecast" button, null when the record does not reach into tomorrow.
    [[nodiscard]] QToolButton *forecastButton() const { return m_forecastButton; }

    // The columns of the next hours, one per hour.
    [[nodiscard]] QList<QWidget *> hourColumns() const;

private:
    void build();

    WeatherData m_data;
    QDateTime m_now;
    QToolButton *m_forecastButton = nullptr;
};

// Clears the snack bars over the window of `context` and shows the weather display of `data` there for
// 30 s. Returns the bar (which deletes itself when it goes).
SnackBar *showWeatherSnackBar(QWidget *context, const WeatherData &data);

} // namespace velmar
