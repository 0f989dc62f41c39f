#pragma once

#include <QWidget>

#include <functional>

namespace velmar
{

// A card, row or tile that is pressed as a whole: a left click released on it, or Space, Return or Enter
// while it has the focus, runs its tap action. It takes the focus, shows the pointing hand and repaints when
// the mouse comes or goes; subclasses draw themselves, hover and focus included.
class TappableWidget : public QWidget
{
public:
    explicit TappableWidget(std::function<void()> onTap, QWidget *parent = nullptr);

protected:
    void tap();

    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::function<void()> m_onTap;
};

} // namespace velmar
