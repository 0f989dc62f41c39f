#pragma once

#include "app/settings/source_settings_page.h"
#include "weather/tide_data.h"

class QLabel;
class QPushButton;
class QRadioButton;

namespace velmar
{

// The name of a tide source in the current language: "Off", "Open-Meteo (free, no key)" or
// "WorldTides (station-based)".
[[nodiscard]] QString tideSourceLabel(TideMode mode);

// The "Tides" card of the settings screen: what tides are for, the stored source, and the way to the page
// that chooses it. The source is read when the card is made and again when that page closes.
class TideSettingsCard : public SourceSettingsCard
{
    Q_OBJECT

public:
    explicit TideSettingsCard(QWidget *parent = nullptr);

    [[nodiscard]] TideMode mode() const { return m_mode; }

    [[nodiscard]] QPushButton *setUpButton() const { return openButton(); }

    void retranslate() override;

protected:
    [[nodiscard]] QWidget *createPage() override;
    void reread() override;

private:
    void showMode();

    TideMode m_mode = TideMode::off;
};

// The page that chooses where tide curves come from: off, the free marine model or the station-based
// predictions, with a note on the chosen source. Saving stores the choice ("Tide settings saved" for 4 s and
// the page closes); leaving without saving stores nothing.
class TideSourceSettings : public SourceSettingsPage
{
    Q_OBJECT

public:
    explicit TideSourceSettings(QWidget *parent = nullptr);

    [[nodiscard]] TideMode mode() const { return m_mode; }

    // Chooses a source as its radio button does (nothing is stored yet).
    void setMode(TideMode mode);

    [[nodiscard]] QRadioButton *modeButton(TideMode mode) const { return choiceButton(static_cast<int>(mode)); }

    // The note under the options: on the station-based source while it is chosen, else on the model.
    [[nodiscard]] QLabel *noteLabel() const { return m_note; }

protected:
    void choose(int key) override;
    QCoro::Task<> store() override;
    [[nodiscard]] QString savedNotice() const override;
    void retranslate() override;
    void restyle() override;

private:
    void showNote();

    TideMode m_mode;
    QLabel *m_note;
};

} // namespace velmar
