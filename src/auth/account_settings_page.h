#pragma once

#include <QWidget>

namespace velmar
{

class AccountSettingsCard;
class AppBar;

// The account card as a page of its own, with a back button and the help of the user settings: the way to
// the account from the home screen until the settings screen shows the card in its row.
class AccountSettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit AccountSettingsPage(QWidget *parent = nullptr);

    [[nodiscard]] AccountSettingsCard *card() const { return m_card; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void restyle();

    AppBar *m_appBar;
    QWidget *m_body;
    AccountSettingsCard *m_card;
    bool m_rebuildConnected = false;
};

} // namespace velmar
