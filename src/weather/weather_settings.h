#pragma once

#include "app/settings/source_settings_page.h"
#include "weather/weather_service.h"

class QPushButton;
class QRadioButton;

namespace velmar
{

// The "Weather markers" card of the settings screen: what the weather markers are, the stored weather
// source, and the way to the page that chooses it. The source is read when the card is made and again when
// that page closes.
class WeatherSettingsCard : public SourceSettingsCard
{
    Q_OBJECT

public:
    explicit WeatherSettingsCard(QWidget *parent = nullptr);

    [[nodiscard]] WeatherMode mode() const { return m_mode; }

    [[nodiscard]] QPushButton *configureButton() const { return openButton(); }

    void retranslate() override;

protected:
    [[nodiscard]] QWidget *createPage() override;
    void reread() override;

private:
    void showMode();

    WeatherMode m_mode = WeatherMode::off;
};

// The page that chooses the weather source: off, or one of the two sources (which both switch the weather
// features on). Saving stores the choice ("Weather settings saved") and closes the page; leaving it without
// saving stores nothing.
class WeatherSourceSettings : public SourceSettingsPage
{
    Q_OBJECT

public:
    explicit WeatherSourceSettings(QWidget *parent = nullptr);

    [[nodiscard]] WeatherMode mode() const { return m_mode; }

    // Chooses a source as its radio row does; nothing is stored yet.
    void setMode(WeatherMode mode);

    [[nodiscard]] QRadioButton *modeRow(WeatherMode mode) const { return choiceButton(static_cast<int>(mode)); }

protected:
    void choose(int key) override;
    QCoro::Task<> store() override;
    [[nodiscard]] QString savedNotice() const override;
    void retranslate() override;
    void restyle() override;

private:
    WeatherMode m_mode;
};

} // namespace velmar
