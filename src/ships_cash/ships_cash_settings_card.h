#pragma once

#include "app/settings/settings_card.h"

class QLabel;
class QVBoxLayout;

namespace velmar
{

// The ship's-cash card of the settings screen: the exchange rates the application holds, the newest rate
// of each currency with its date. It shows them anew on every refresh of the settings screen.
class ShipsCashSettingsCard : public SettingsCard
{
    Q_OBJECT

public:
    explicit ShipsCashSettingsCard(QWidget *parent = nullptr);

    // One line per shown rate: "<code> <rate> <date>" as the rows show them.
    [[nodiscard]] QStringList shownRates() const;

    [[nodiscard]] QLabel *emptyLabel() const { return m_empty; }

    void refresh() override;
    void restyle() override;
    // The texts, and the rates anew: their dates carry month names of the language.
    void retranslate() override;

private:
    void showRates();

    QLabel *m_heading;
    QLabel *m_source;
    QLabel *m_empty;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
};

} // namespace velmar
