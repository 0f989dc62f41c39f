#pragma once

#include <QWidget>

#include <functional>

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

    // Re-reads the text; runs on every language change.
    void retranslate();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool m_online;
    QLabel *m_icon;
    QLabel *m_text;
};

// A red rounded chip with a warning icon and "Offline" that the home dashboard shows while the application
// runs offline; a tap (or Enter and Space while it has focus) calls onTap.
class OfflineChip : public QWidget
{
    Q_OBJECT

public:
    explicit OfflineChip(std::function<void()> onTap, QWidget *parent = nullptr);

    [[nodiscard]] QString text() const;

    // Re-reads the text; runs on every language change.
    void retranslate();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<void()> m_onTap;
    QLabel *m_icon;
    QLabel *m_text;
};

} // namespace velmar
