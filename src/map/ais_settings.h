#pragma once

#include "app/settings/settings_card.h"
#include "map/ais_manager.h"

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
class AppTextFormField;
class HelpButton;

// The name of an AIS source in the current language.
[[nodiscard]] QString aisModeLabel(AisMode mode);

// The "AIS vessel traffic" card of the settings screen: what it is for, the stored source, and the way to
// the page that chooses it. The source is read when the card is made and again when that page closes.
class AisSettingsCard : public SettingsCard
{
    Q_OBJECT

public:
    explicit AisSettingsCard(QWidget *parent = nullptr);

    [[nodiscard]] AisMode mode() const { return m_mode; }

    // "AIS source: " and the stored source's name.
    [[nodiscard]] QLabel *sourceLabel() const { return m_source; }

    [[nodiscard]] QPushButton *configureButton() const { return m_configure; }

    // Opens the AIS settings page and shows the stored source again once it is left.
    QCoro::Task<> openSettings();

    void restyle() override;
    void retranslate() override;

private:
    void showMode();

    AisMode m_mode = AisMode::off;
    QLabel *m_intro;
    QLabel *m_source;
    QPushButton *m_configure;
};

// The page that chooses where AIS traffic comes from: off, or an onboard receiver over NMEA-TCP with its host
// and port. Saving stores the choice for the next start of the AIS traffic (a running connection stays as it
// is); leaving without saving stores nothing.
class AisSettingsScreen : public QWidget
{
    Q_OBJECT

public:
    explicit AisSettingsScreen(QWidget *parent = nullptr);

    [[nodiscard]] AisMode mode() const { return m_mode; }

    // Chooses a source as its radio tile does.
    void setMode(AisMode mode);

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *saveButton() const { return m_save; }

    [[nodiscard]] HelpButton *helpButton() const { return m_help; }

    [[nodiscard]] QRadioButton *modeTile(AisMode mode) const { return m_tiles.value(mode); }

    // The receiver's fields and hint; shown only while the TCP source is chosen.
    [[nodiscard]] QWidget *receiverCard() const { return m_receiver; }

    [[nodiscard]] AppTextFormField *hostField() const { return m_host; }

    [[nodiscard]] AppTextFormField *portField() const { return m_port; }

    // Stores the choice ("AIS settings saved" and the page closes).
    QCoro::Task<> save();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void restyle();

    AisMode m_mode;
    AppBar *m_appBar;
    QToolButton *m_save;
    HelpButton *m_help;
    QLabel *m_heading;
    QMap<AisMode, QRadioButton *> m_tiles;
    QWidget *m_receiver;
    AppTextFormField *m_host;
    AppTextFormField *m_port;
    QLabel *m_hint;
    bool m_saving = false;
    bool m_rebuildConnected = false;
};

} // namespace velmar
