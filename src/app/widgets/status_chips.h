#pragma once

#include <QWidget>

class QLabel;

namespace velmar
{

// A small rounded chip that tells whether the internet is reachable: a Wi-Fi icon and "Online" on green, or a
// crossed-out Wi-Fi icon and "Offline" on grey. Not interactive.
class ConnectionStatusChip : public QWidget
{
    Q_OBJECT

public:
    explicit ConnectionStatusChip(bool online = true, QWidget *parent = nullptr);

    void setOnline(bool online);

    [[nodiscard]] bool isOnline() const { return m_online; }

    [[nodiscard]] QString text() const;

    // Re-reads the text (after a language change).
    void retranslate();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_online;
    QLabel *m_icon;
    QLabel *m_text;
};

} // namespace velmar
