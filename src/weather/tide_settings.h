#pragma once

#include "app/settings/settings_card.h"
#include "weather/tide_data.h"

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

// The name of a tide source in the current language: "Off", "Open-Meteo (free, no key)" or
// "WorldTides (station-based)".
[[nodiscard]] QString tideSourceLabel(TideMode mode);

// The "Tides" card of the settings screen: what tides are for, the stored source, and the way to the page
// that chooses it. The source is read when the card is made and again when that page closes.
class TideSettingsCard : public SettingsCard
{
    Q_OBJECT

public:
    explicit TideSettingsCard(QWidget *parent = nullptr);

    [[nodiscard]] TideMode mode() const { return m_mode; }

    // "Tide source: " and the stored source's name.
    [[nodiscard]] QLabel *sourceLabel() const { return m_source; }

    [[nodiscard]] QPushButton *setUpButton() const { return m_setUp; }

    // Opens the source page and shows the stored source again once it is left.
    QCoro::Task<> openSettings();

    void restyle() override;
    void retranslate() override;

private:
    void showMode();

    TideMode m_mode = TideMode::off;
    QLabel *m_intro;
    QLabel *m_source;
    QPushButton *m_setUp;
};

// The page that chooses where tide curves come from: off, the free marine model or the station-based
// predictions, with a note on the chosen source. Saving stores the choice; leaving without saving stores
// nothing.
class TideSourceSettings : public QWidget
{
    Q_OBJECT

public:
    explicit TideSourceSettings(QWidget *parent = nullptr);

    [[nodiscard]] TideMode mode() const { return m_mode; }

    // Chooses a source as its radio button does (nothing is stored yet).
    void setMode(TideMode mode);

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *saveButton() const { return m_save; }

    [[nodiscard]] HelpButton *helpButton() const { return m_help; }

    [[nodiscard]] QRadioButton *modeButton(TideMode mode) const { return m_buttons.value(mode); }

    // The note under the options: on the station-based source while it is chosen, else on the model.
    [[nodiscard]] QLabel *noteLabel() const { return m_note; }

    // Stores the choice ("Tide settings saved" for 4 s and the page closes).
    QCoro::Task<> save();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void restyle();
    void showNote();

    TideMode m_mode;
    AppBar *m_appBar;
    QToolButton *m_save;
    HelpButton *m_help;
    QLabel *m_heading;
    QMap<TideMode, QRadioButton *> m_buttons;
    QLabel *m_note;
    bool m_saving = false;
    bool m_rebuildConnected = false;
};

} // namespace velmar
