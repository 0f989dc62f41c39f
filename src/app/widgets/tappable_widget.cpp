/*
 * Turns a left click or an activation key into one call of the tap action. Both routes end in
 * tap(), which does nothing when no action was given, and every other button or key goes on to the
 * base class.
 */
#include "app/widgets/tappable_widget.h"

#include "app/widgets/cards.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace velmar
{

TappableWidget::TappableWidget(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void TappableWidget::tap()
{
    if (m_onTap) {
        m_onTap();
    }
}

void TappableWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Taken here, so that the release comes back to this widget.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TappableWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the rectangle runs nothing, so the user can cancel by dragging off.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // Accepted before the action runs, so that nothing here touches the event or the widget
        // after tap() returns.
        event->accept();
        tap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TappableWidget::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event)) {
        event->accept();
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TappableWidget::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    update();
}

void TappableWidget::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    update();
}

} // namespace velmar
