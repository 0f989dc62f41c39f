#include "app/widgets/focus_ring.h"

#include "app/screen_colors.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>

namespace velmar
{

// Watches the focus of the whole application (an event filter of the QApplication) and keeps the one ring
// on the focused control while the keyboard leads. Lives as long as the application.
class FocusRingTracker : public QObject
{
public:
    explicit FocusRingTracker(QObject *parent)
        : QObject(parent)
    {
    }

    [[nodiscard]] FocusRing *ring() const { return m_ring; }

    void reset()
    {
        m_keyboard = false;
        delete m_ring;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn:
            // Only the widget that really took the focus; dialogs also send a focus event of their own to a
            // control of an inactive window, which moves nothing.
            if (watched->isWidgetType() && watched == QApplication::focusWidget()) {
                focusIn(static_cast<QWidget *>(watched), static_cast<QFocusEvent *>(event)->reason());
            }
            break;
        case QEvent::FocusOut:
            if (m_ring != nullptr && watched == m_ring->parent()) {
                m_ring->hide();
            }
            break;
        case QEvent::Resize:
            if (m_ring != nullptr && watched == m_ring->parent()) {
                m_ring->setGeometry(m_ring->target()->rect());
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void focusIn(QWidget *widget, Qt::FocusReason reason)
    {
        switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            m_keyboard = true;
            break;
        case Qt::MouseFocusReason:
            m_keyboard = false;
            break;
        default:
            // The program moved the focus (or the window came back): the ring stays as the user left it.
            break;
        }
        // Popups (menus, the list of a drop-down) mark their current row themselves; a widget that only
        // holds the focus for its window (a dialog without controls) is no control to ring.
        const bool ringed = m_keyboard && widget->focusPolicy() != Qt::NoFocus && !widget->isWindow()
                            && widget->window()->windowType() != Qt::Popup
                            && qobject_cast<FocusRing *>(widget) == nullptr;
        if (!ringed) {
            if (m_ring != nullptr) {
                m_ring->hide();
            }
            return;
        }
        if (m_ring == nullptr) {
            m_ring = new FocusRing(widget);
        } else if (m_ring->parent() != widget) {
            m_ring->setParent(widget);
        }
        m_ring->setGeometry(widget->rect());
        m_ring->raise();
        m_ring->show();
        m_ring->update();
    }

    // A child of the control it surrounds, so it dies with it; then the next keyboard focus makes a new one.
    QPointer<FocusRing> m_ring;
    bool m_keyboard = false;
};

namespace
{

FocusRingTracker *&tracker()
{
    static FocusRingTracker *instance = nullptr;
    return instance;
}

} // namespace

FocusRing::FocusRing(QWidget *target)
    : QWidget(target)
{
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Nothing but the outline is painted, whatever style sheet the control or its page sets for widgets.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void FocusRing::install()
{
    if (tracker() != nullptr || qApp == nullptr) {
        return;
    }
    tracker() = new FocusRingTracker(qApp);
    qApp->installEventFilter(tracker());
}

FocusRing *FocusRing::current()
{
    return tracker() != nullptr ? tracker()->ring() : nullptr;
}

void FocusRing::reset()
{
    if (tracker() != nullptr) {
        tracker()->reset();
    }
}

QColor FocusRing::ringColor()
{
    return themeTextColor();
}

void FocusRing::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    if (width() < 2 * (kOuterWidth + kInnerWidth) || height() < 2 * (kOuterWidth + kInnerWidth)) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const qreal radius = qMin<qreal>(6.0, height() / 2.0);
    // Pens are centred on the path: the outer ring covers the control's outermost 2 px, the inner the next.
    const qreal outerInset = kOuterWidth / 2.0;
    painter.setPen(QPen(ringColor(), kOuterWidth));
    painter.drawRoundedRect(QRectF(rect()).adjusted(outerInset, outerInset, -outerInset, -outerInset), radius, radius);
    const qreal innerInset = kOuterWidth + kInnerWidth / 2.0;
    const qreal innerRadius = qMax<qreal>(0.0, radius - kOuterWidth);
    painter.setPen(QPen(themeBackgroundColor(), kInnerWidth));
    painter.drawRoundedRect(
        QRectF(rect()).adjusted(innerInset, innerInset, -innerInset, -innerInset), innerRadius, innerRadius);
}

} // namespace velmar
