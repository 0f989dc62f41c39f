/*
 * Draws an icon that swells and shrinks without end. One looping animation runs from 0 to 1 and
 * back; each tick requests a repaint, and paintEvent() derives the icon's size from the
 * animation's current value.
 */
#include "app/widgets/pulsing_anchor_icon.h"

#include "platform/ui/icon_font.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace velmar
{
namespace
{

constexpr int kPulseLargestSize = 125;

} // namespace

PulsingAnchorIcon::PulsingAnchorIcon(QWidget *parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
    , m_icon(mdiIcon(u"anchor", QColor(Qt::white), kBaseSize))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The widget's size stays fixed while the icon pulses inside it, so the surrounding layout
    // does not move.
    setFixedSize(kPulseLargestSize, kPulseLargestSize);
    // One loop is a whole pulse: small to large in the first half, back to small in the second.
    m_animation->setDuration(2 * kHalfPulseMs);
    m_animation->setStartValue(0.0);
    m_animation->setKeyValueAt(0.5, 1.0);
    m_animation->setEndValue(0.0);
    // A loop count of -1 repeats until the animation is stopped; equal start and end values make
    // the restart seamless.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] {
        update();
    });
    m_animation->start();
}

double PulsingAnchorIcon::pulseValue() const
{
    return m_animation->currentValue().toDouble();
}

double PulsingAnchorIcon::iconSize() const
{
    // Goes from kBaseSize at pulse 0 to kBaseSize * (1 + kGrowth) at pulse 1.
    return kBaseSize * (1.0 + kGrowth * pulseValue());
}

QSize PulsingAnchorIcon::sizeHint() const
{
    return {kPulseLargestSize, kPulseLargestSize};
}

void PulsingAnchorIcon::paintEvent(QPaintEvent *)
{
    if (m_icon.isNull()) {
        return;
    }
    const double edge = iconSize();
    const int side = static_cast<int>(std::lround(edge));
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect target((width() - side) / 2, (height() - side) / 2, side, side);
    m_icon.paint(&painter, target);
}

} // namespace velmar
