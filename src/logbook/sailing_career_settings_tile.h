#pragma once

#include "app/settings/settings_card.h"

class QLabel;
class QPushButton;

namespace velmar
{

// The sailing-career card of the settings screen: a short explanation and the button that opens the
// sailing career screen.
class SailingCareerSettingsTile : public SettingsCard
{
    Q_OBJECT

public:
    explicit SailingCareerSettingsTile(QWidget *parent = nullptr);

    [[nodiscard]] QLabel *descriptionLabel() const { return m_description; }

    [[nodiscard]] QPushButton *openButton() const { return m_open; }

    void restyle() override;
    void retranslate() override;

private:
    QLabel *m_description;
    QPushButton *m_open;
};

} // namespace velmar
