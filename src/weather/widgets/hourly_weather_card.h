#pragma once

#include "platform/map/web_mercator.h"
#include "weather/wind/wind_field.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QSlider;
class QToolButton;

namespace velmar
{

class ElidedLabel;
class MapWindController;

// A small turning ring that tells that something is being fetched.
class WeatherBusyRing : public QWidget
{
    Q_OBJECT

public:
    WeatherBusyRing(int size, QColor color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor m_color;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

// What the hour card of the wind field shows.
struct HourlyWeatherCardFields {
    std::shared_ptr<const WindField> field;
    int hourIndex = 0;
    bool loading = false;
    // Where the card reads the wind for its Beaufort chip; none: no chip.
    std::optional<LatLng> position;
    std::function<void(int index)> onHourChanged;
    std::function<void()> onClose;
};

// The fields of the card for a map's wind field, read at `position`.
[[nodiscard]] HourlyWeatherCardFields hourlyWeatherCardFields(MapWindController &wind, std::optional<LatLng> position);

// The floating card of the wind field: the selected time, the wind at the card's position as a Beaufort chip
// (knots scale), a spinner while the field loads, a close cross, a slider through the field's hours (or, with
// no field and no fetch running, a line saying there is no wind data) and the colour legend of the wind layer.
class HourlyWeatherCard : public QWidget
{
    Q_OBJECT

public:
    explicit HourlyWeatherCard(HourlyWeatherCardFields fields, QWidget *parent = nullptr);

    // Shows other values (the host calls it on every change of the field).
    void setFields(HourlyWeatherCardFields fields);

    [[nodiscard]] const HourlyWeatherCardFields &fields() const { return m_fields; }

    // The title as it stands (the selected time, or "Wind field"), the chip's text (empty: no chip), the
    // slider (hidden without times) and the close button.
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString chipText() const;
    // The line shown instead of the slider when there is nothing to show; empty while hidden.
    [[nodiscard]] QString noteText() const;

    [[nodiscard]] QSlider *slider() const { return m_slider; }

    [[nodiscard]] QToolButton *closeButton() const { return m_close; }

    [[nodiscard]] bool busy() const;

    // The title's date format, shared by every card.
    [[nodiscard]] static const QString &dateFormat();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    bool m_rebuildConnected = false;

    HourlyWeatherCardFields m_fields;
    ElidedLabel *m_title;
    QLabel *m_chip;
    QLabel *m_note;
    WeatherBusyRing *m_busy;
    QToolButton *m_close;
    QSlider *m_slider;
    QWidget *m_legend;
};

} // namespace velmar
