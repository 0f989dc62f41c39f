#pragma once

#include "app/settings/source_settings_page.h"
#include "map/ais_manager.h"

class QLabel;
class QPushButton;
class QRadioButton;

namespace velmar
{

class AppTextFormField;

// The name of an AIS source in the current language.
[[nodiscard]] QString aisModeLabel(AisMode mode);

// The "AIS vessel traffic" card of the settings screen: what it is for, the stored source, and the way to
// the page that chooses it. The source is read when the card is made and again when that page closes.
class AisSettingsCard : public SourceSettingsCard
{
    Q_OBJECT

public:
    explicit AisSettingsCard(QWidget *parent = nullptr);

    [[nodiscard]] AisMode mode() const { return m_mode; }

    [[nodiscard]] QPushButton *configureButton() const { return openButton(); }

    void retranslate() override;

protected:
    [[nodiscard]] QWidget *createPage() override;
    void reread() override;

private:
    void showMode();

    AisMode m_mode = AisMode::off;
};

// The page that chooses where AIS traffic comes from: off, or an onboard receiver over NMEA-TCP with its host
// and port. Saving stores the choice for the next start of the AIS traffic (a running connection stays as it
// is; "AIS settings saved" and the page closes); leaving without saving stores nothing.
class AisSettingsScreen : public SourceSettingsPage
{
    Q_OBJECT

public:
    explicit AisSettingsScreen(QWidget *parent = nullptr);

    [[nodiscard]] AisMode mode() const { return m_mode; }

    // Chooses a source as its radio tile does.
    void setMode(AisMode mode);

    [[nodiscard]] QRadioButton *modeTile(AisMode mode) const { return choiceButton(static_cast<int>(mode)); }

    // The receiver's fields and hint; shown only while the TCP source is chosen.
    [[nodiscard]] QWidget *receiverCard() const { return m_receiver; }

    [[nodiscard]] AppTextFormField *hostField() const { return m_host; }

    [[nodiscard]] AppTextFormField *portField() const { return m_port; }

protected:
    void choose(int key) override;
    QCoro::Task<> store() override;
    [[nodiscard]] QString savedNotice() const override;
    void retranslate() override;
    void restyle() override;

private:
    AisMode m_mode;
    QWidget *m_receiver;
    AppTextFormField *m_host;
    AppTextFormField *m_port;
    QLabel *m_hint;
};

} // namespace velmar
