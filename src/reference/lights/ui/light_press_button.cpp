/*
 * Paints the round hold button and turns mouse and space bar input into paired signals. Input and
 * look are separate paths: the event handlers emit pressedDown() and releasedUp() but leave m_held
 * alone, and the amber look follows setHeld() only. The handlers share two press flags so that one
 * source holds the button at a time; a press from the other source is ignored, and so is its
 * release.
 */
#include "reference/lights/ui/light_press_button.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "platform/ui/icon_font.h"
#include "reference/lights/ui/reference_card.h"
#include "utils/color_utils.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

namespace velmar
{

namespace
{

constexpr int kLightPressIconSide = 64;

} // namespace

LightPressButton::LightPressButton(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("lightPressButton"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize LightPressButton::sizeHint() const
{
    // The circle with the glow's room on both sides: 130 + 2 * 36 = 202 px. The constructor fixes
    // the widget to this size, so the glow must fit inside it.
    return {kDiameter + 2 * kGlowRoom, kDiameter + 2 * kGlowRoom};
}

void LightPressButton::setHeld(bool held)
{
    if (m_held != held) {
        m_held = held;
        update();
    }
}

void LightPressButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre = QRectF(rect()).center();
    const double radius = kDiameter / 2.0;

    if (m_held) {
        // The glow: the amber at 60 % opacity over the spread, fading out over the blur.
        const double spread = 8.0;
        const double blur = 30.0;
        // Half the blur lies inside the spread edge and half outside: the fade starts at 65 + 8 -
        // 15 = 58 px, stop 58 / 88 = 0.66, and ends at 65 + 8 + 15 = 88 px, within the widget's
        // half side of 101 px.
        const double outer = radius + spread + blur / 2.0;
        QRadialGradient glow(centre, outer);
        QColor amber = kHeldColor;
        amber.setAlphaF(0.6);
        QColor clear = kHeldColor;
        clear.setAlphaF(0.0);
        glow.setColorAt(0.0, amber);
        glow.setColorAt((radius + spread - blur / 2.0) / outer, amber);
        glow.setColorAt(1.0, clear);
        painter.setBrush(glow);
        painter.drawEllipse(centre, outer, outer);
        painter.setBrush(kHeldColor);
    } else {
        // The soft shadow: black at 26 %, 4 px down, blurred over 8 px.
        const QPointF shadowCentre = centre + QPointF(0, 4);
        const double outer = radius + 4.0;
        QRadialGradient shadow(shadowCentre, outer);
        shadow.setColorAt(0.0, QColor(0, 0, 0, 66));
        shadow.setColorAt((radius - 4.0) / outer, QColor(0, 0, 0, 66));
        shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
        painter.setBrush(shadow);
        painter.drawEllipse(shadowCentre, outer, outer);
        painter.setBrush(referenceControlColor());
    }
    painter.drawEllipse(centre, radius, radius);

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(
            QPen(m_held ? QColor(0, 0, 0, 120) : withAlpha(referenceOnControlColor(referenceControlColor()), 150), 2));
        painter.drawEllipse(centre, radius - 5, radius - 5);
    }

    const QColor iconColor =
        m_held ? QColor(0, 0, 0, qRound(255 * 0.87)) : referenceOnControlColor(referenceControlColor());
    const QPixmap icon = mdiPixmap(u"lighthouseOn", iconColor, kLightPressIconSide);
    // The pixmap's size is in device pixels: 128 px at a ratio of 2 is drawn 64 wide.
    const QSizeF iconSize = QSizeF(icon.size()) / icon.devicePixelRatio();
    painter.drawPixmap(
        QRectF(centre - QPointF(iconSize.width() / 2, iconSize.height() / 2), iconSize), icon, QRectF(icon.rect()));
}

void LightPressButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    setFocus(Qt::MouseFocusReason);
    // While the space bar holds the button, m_mouseDown stays false, so the mouse release emits
    // nothing either.
    if (!m_mouseDown && !m_keyDown) {
        m_mouseDown = true;
        Q_EMIT pressedDown();
    }
}

void LightPressButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    if (m_mouseDown) {
        m_mouseDown = false;
        Q_EMIT releasedUp();
    }
}

void LightPressButton::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // A held key arrives as repeated presses and releases; without the auto-repeat checks here and
    // in keyReleaseEvent() one hold would be reported as many.
    if (!event->isAutoRepeat() && !m_keyDown && !m_mouseDown) {
        m_keyDown = true;
        Q_EMIT pressedDown();
    }
}

void LightPressButton::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
    if (!event->isAutoRepeat() && m_keyDown) {
        m_keyDown = false;
        Q_EMIT releasedUp();
    }
}

void LightPressButton::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    if (m_keyDown) {
        // Once the focus is gone, the key's release goes elsewhere, so the hold has to end here.
        // The flag is cleared before the signal, so a handler that re-enters cannot cause a second
        // release.
        m_keyDown = false;
        Q_EMIT releasedUp();
    }
    update();
}

} // namespace velmar
