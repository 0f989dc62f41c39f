/*
 * Fills the widget's whole rectangle with one antialiased rounded shape; the colour function must
 * be callable, since every paint calls it without a check.
 */
#include "app/widgets/rounded_panel.h"

#include <QPainter>

namespace velmar
{

RoundedPanel::RoundedPanel(std::function<QColor()> color, int radius, QWidget *parent)
    : QWidget(parent)
    , m_color(std::move(color))
    , m_radius(radius)
{
}

void RoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color());
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

} // namespace velmar
