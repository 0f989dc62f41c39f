#pragma once

#include "weather/weather_data.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace velmar
{

// The forecast of one weather record day by day, for up to 7 days: a row per day (weather icon, wind
// range, gusts, temperatures, waves, rain, pressure) and, for every opened day, a table of every third hour.
// It shows what it is given and fetches nothing; the first day starts open. Lives in the forecast sheet.
class WeatherForecastScreen : public QWidget
{
    Q_OBJECT

public:
    // Column widths of the hour table, so that its rows line up.
    static constexpr int kTimeWidth = 56;
    static constexpr int kIconWidth = 28;
    static constexpr int kWindWidth = 90;
    static constexpr int kBeaufortWidth = 36;
    static constexpr int kGustWidth = 56;
    static constexpr int kWaveWidth = 56;
    static constexpr int kTemperatureWidth = 44;
    static constexpr int kRainWidth = 44;
    static constexpr int kPressureWidth = 52;

    // `now` decides which day is today and which hours have passed (the present moment unless given).
    explicit WeatherForecastScreen(WeatherData data,
                                   QDateTime now = QDateTime::currentDateTime(),
                                   QWidget *parent = nullptr);

    [[nodiscard]] const QList<WeatherDaySummary> &days() const { return m_days; }

    // The row of day `index` (a tap on it opens or closes the day), and its hour table while it is open.
    [[nodiscard]] QWidget *dayRow(int index) const;
    [[nodiscard]] QWidget *hourTable(int index) const;
    [[nodiscard]] bool isDayOpen(int index) const;

Q_SIGNALS:
    // The close button was pressed.
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void toggleDay(int index);
    QWidget *buildDayRow(int index);
    QWidget *buildHourTable(const WeatherDaySummary &day);

    WeatherData m_data;
    QDateTime m_now;
    QList<WeatherDaySummary> m_days;
    QList<int> m_open;
    QList<QWidget *> m_rows;
    QList<QWidget *> m_tables;
    QVBoxLayout *m_list = nullptr;
    QWidget *m_body = nullptr;
    QLabel *m_position = nullptr;
    QLabel *m_footer = nullptr;
};

// The weather pictogram of a WMO code as a label's pixmap (its icon name in the property "weatherIcon").
[[nodiscard]] QLabel *weatherIconLabel(std::optional<int> code, bool night, int size, const QColor &color);

// The small Beaufort badge: the force in white on its colour of the wind layer's scale.
[[nodiscard]] QLabel *beaufortBadge(int force);

// The style of the weather widgets' scroll areas: transparent, with thin rounded bars in `text`'s colour.
[[nodiscard]] QString weatherScrollAreaStyle(const QColor &text);

// A downward arrow turned clockwise by `degrees` (so it points where a wind from there blows to).
[[nodiscard]] QPixmap windArrowPixmap(double degrees, const QColor &color, int size);

} // namespace velmar
