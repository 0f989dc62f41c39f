#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

namespace velmar
{

// A rounded rectangle in a colour read on every paint, so that it follows a theme switch.
class RoundedPanel : public QWidget
{
public:
    RoundedPanel(std::function<QColor()> color, int radius, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<QColor()> m_color;
    int m_radius;
};

} // namespace velmar
