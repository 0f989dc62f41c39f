/*
 * Paints a checkable button as a switch and leaves the state itself to QAbstractButton. Each paint
 * reads the checked, enabled and focus state and the app's colours afresh, so a change needs
 * nothing but a repaint.
 */
#include "app/widgets/toggle_switch.h"

#include "app/app_state.h"
#include "platform/ui/material_color_scheme.h"
#include "utils/color_utils.h"

#include <QPainter>
#include <QPainterPath>

namespace velmar
{

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // qOverload selects the update() without arguments; the checked flag that comes with the
    // signal is not needed.
    connect(this, &QAbstractButton::toggled, this, qOverload<>(&QWidget::update));
}

QSize ToggleSwitch::sizeHint() const
{
    return {46, 28};
}

bool ToggleSwitch::hitButton(const QPoint &pos) const
{
    // The margin around the track takes clicks as well.
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    const AppColors &colors = AppState::instance().colors;
    const QColor accent = colors.accent.isValid() ? colors.accent : palette().highlight().color();
    const QColor text = colors.text.isValid() ? colors.text : palette().windowText().color();
    const bool on = isChecked();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.4);
    }
    // At the hinted size of 46 x 28 the track is 42 x 20 with a radius of 10. The thumb is then 14
    // wide and 3 from the right end when on, 10 wide and 5 from the left end when off.
    const QRectF track = QRectF(rect()).adjusted(2, 4, -2, -4);
    const double radius = track.height() / 2.0;
    painter.setPen(on ? Qt::NoPen : QPen(withAlpha(text, 110), 1.5));
    painter.setBrush(on ? accent : withAlpha(text, 28));
    painter.drawRoundedRect(track, radius, radius);

    const double thumb = on ? track.height() - 6 : track.height() - 10;
    const double x = on ? track.right() - 3 - thumb : track.left() + 5;
    const QRectF knob(x, track.center().y() - thumb / 2.0, thumb, thumb);
    painter.setPen(Qt::NoPen);
    // The thumb stands out from the accent, light or dark.
    const QColor onThumb = relativeLuminance(accent) > 0.5 ? QColor(0xFF1A2E52) : QColor(Qt::white);
    painter.setBrush(on ? onThumb : withAlpha(text, 150));
    painter.drawEllipse(knob);

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withAlpha(accent, 160), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius + 2, radius + 2);
    }
}

} // namespace velmar
