#pragma once

#include "app/settings/settings_card.h"
#include "weather/weather_service.h"

#include <QCoroTask>

#include <QMap>
#include <QWidget>

class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace velmar
{

class AppBar;
class HelpButton;

// The "Weather markers" card of the settings screen: what the weather markers are, the stored weather
// source, and the way to the page that chooses it. The source is read when the card is made and again when
// that page closes.
class WeatherSettingsCard : public SettingsCard
{
    Q_OBJECT

public:
    explicit WeatherSettingsCard(QWidget *parent = nullptr);

    [[nodiscard]] WeatherMode mode() const { return m_mode; }

    // "Weather source: " and the stored source's label.
    [[nodiscard]] QLabel *sourceLabel() const { return m_source; }

    [[nodiscard]] QPushButton *configureButton() const { return m_configure; }

    // Opens the weather source page and shows the stored source again once it is left.
    QCoro::Task<> openSettings();

    void restyle() override;
    void retranslate() override;

private:
    void showMode();

    WeatherMode m_mode = WeatherMode::off;
    QLabel *m_intro;
    QLabel *m_source;
    QPushButton *m_configure;
};

// The page that chooses the weather source: off, or one of the two sources (which both switch the weather
// features on). Saving stores the choice ("Weather settings saved") and closes the page; leaving it without
// saving stores nothing.
class WeatherSourceSettings : public QWidget
{
    Q_OBJECT

public:
    explicit WeatherSourceSettings(QWidget *parent = nullptr);

    [[nodiscard]] WeatherMode mode() const { return m_mode; }

    // Chooses a source as its radio row does; nothing is stored yet.
    void setMode(WeatherMode mode);

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *saveButton() const { return m_save; }

    [[nodiscard]] HelpButton *helpButton() const { return m_help; }

    [[nodiscard]] QRadioButton *modeRow(WeatherMode mode) const { return m_rows.value(mode); }

    // Stores the choice, shows "Weather settings saved" and closes the page.
    QCoro::Task<> save();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void restyle();

    WeatherMode m_mode;
    AppBar *m_appBar;
    QToolButton *m_save;
    HelpButton *m_help;
    QLabel *m_heading;
    QMap<WeatherMode, QRadioButton *> m_rows;
    bool m_saving = false;
    bool m_rebuildConnected = false;
};

} // namespace velmar
