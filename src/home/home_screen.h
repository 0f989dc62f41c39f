#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace velmar
{

class AppBar;

// The page a sign-in leads to. For now it shows the app bar and the signed-in user's name; the dashboard
// with its bottom navigation comes with the home screen's own feature.
class HomeScreen : public QWidget
{
    Q_OBJECT

public:
    explicit HomeScreen(QWidget *parent = nullptr);

    [[nodiscard]] QString userNameText() const;

    // Opens the account page.
    [[nodiscard]] QToolButton *accountButton() const { return m_accountButton; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void restyle();

    AppBar *m_appBar;
    QWidget *m_body;
    QWidget *m_card;
    QLabel *m_caption;
    QLabel *m_name;
    QLabel *m_email;
    QToolButton *m_accountButton = nullptr;
    bool m_rebuildConnected = false;
};

} // namespace velmar
