/*
 * Keeps the application's pages as a stack whose last index is the page on top, and animates their
 * opening and closing with still pictures drawn by a short-lived overlay. A page pushed for a
 * result has a completion stored under its pointer; closing the page completes it, and the
 * destructor completes those left over with an empty value. Removals and replacements both go
 * through closePage(), while a focus override keeps Tab inside the current page.
 */
#include "app/navigator.h"

#include "app/widgets/loader_overlay.h"

#include <QApplication>
#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>

namespace velmar
{
namespace
{

// The navigator constructed last; the QPointer turns null by itself once that one is destroyed.
QPointer<Navigator> &currentSlot()
{
    static QPointer<Navigator> navigator;
    return navigator;
}

bool &transitionsSwitch()
{
    static bool enabled = true;
    return enabled;
}

// The page transition's curve: it overshoots, so a page grows slightly past full size before it settles.
QEasingCurve scaleCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.175, 0.885), QPointF(0.32, 1.275), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

// Draws a page scaled about the navigator's centre over a still picture of what lies beneath (opening) or
// over the live page beneath (closing), then removes itself.
class PageTransition : public QWidget
{
public:
    PageTransition(Navigator *navigator, QPixmap below, QPixmap page, bool opening)
        : QWidget(navigator)
        , m_below(std::move(below))
        , m_page(std::move(page))
    {
        // The real page is already in place under the overlay, so clicks go through to it during
        // the animation.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(navigator->rect());
        auto *animation = new QVariantAnimation(this);
        animation->setDuration(300);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setEasingCurve(scaleCurve());
        // Closing plays the same curve from its end, so the page shrinks from full to half size.
        if (!opening) {
            animation->setDirection(QAbstractAnimation::Backward);
        }
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_progress = value.toDouble();
            update();
        });
        connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        // Set before show(), so that the first frame already has the right size.
        m_progress = opening ? 0.0 : 1.0;
        raise();
        show();
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!m_below.isNull()) {
            painter.drawPixmap(rect(), m_below);
        }
        // Progress 0 gives half size and 1 full size. In a width of 800, progress 0 draws 400
        // pixels from x = 200; an overshoot to 1.1 draws 840 from x = -20.
        const double scale = 0.5 + 0.5 * m_progress;
        const QSizeF size = QSizeF(width(), height()) * scale;
        const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawPixmap(target, m_page, QRectF(m_page.rect()));
    }

private:
    // Null when closing or when nothing lies beneath; the overlay then paints no backdrop and the
    // live widgets show through.
    QPixmap m_below;
    QPixmap m_page;
    double m_progress = 0.0;
};

Navigator::Navigator(QWidget *parent)
    : QStackedWidget(parent)
{
    currentSlot() = this;
}

Navigator::~Navigator()
{
    // A navigator constructed later may have taken the slot and must keep it.
    if (currentSlot() == this) {
        currentSlot() = nullptr;
    }
    for (auto it = m_results.begin(); it != m_results.end(); ++it) {
        it.value()->complete(QVariant());
    }
}

Navigator *Navigator::current()
{
    return currentSlot().data();
}

void Navigator::setTransitionsEnabled(bool enabled)
{
    transitionsSwitch() = enabled;
}

bool Navigator::transitionsEnabled()
{
    return transitionsSwitch();
}

void Navigator::push(QWidget *page, Transition transition)
{
    if (page == nullptr) {
        return;
    }
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    if (transition == Transition::scale) {
        runTransition(page, true);
    }
    Q_EMIT stackChanged();
}

std::shared_ptr<Completion<QVariant>> Navigator::pushForResult(QWidget *page, Transition transition)
{
    auto completion = std::make_shared<Completion<QVariant>>();
    if (page == nullptr) {
        completion->complete(QVariant());
        return completion;
    }
    // Stored before the push, so that a slot on stackChanged that closes the page at once still
    // finds the completion.
    m_results.insert(page, completion);
    push(page, transition);
    return completion;
}

void Navigator::runTransition(QWidget *page, bool opening)
{
    if (!transitionsSwitch() || !isVisible() || width() <= 0 || height() <= 0) {
        return;
    }
    if (m_transition) {
        m_transition->deleteLater();
    }
    // A new page may not have the stack's size yet, and grab() pictures it at the size it has.
    page->resize(size());
    QPixmap below;
    if (opening && count() > 1) {
        // The opened page is already on the stack: with three pages it has index 2 and the one
        // beneath has index 1.
        below = widget(count() - 2)->grab();
    }
    m_transition = new PageTransition(this, below, page->grab(), opening);
}

void Navigator::pop(const QVariant &result)
{
    // A page whose loading overlay is shown cannot be left until the overlay is hidden.
    if (count() <= 1 || LoaderOverlayHost::pageBlocksNavigation(widget(count() - 1))) {
        return;
    }
    remove(widget(count() - 1), result);
}

// Takes out a page at any depth. Unlike pop(), it does not consult the loading overlay and may
// remove the last page.
void Navigator::remove(QWidget *page, const QVariant &result)
{
    if (page == nullptr || indexOf(page) < 0) {
        return;
    }
    const bool wasTop = page == currentWidget();
    // The picture has to be taken before closePage() takes the page off the stack. A page that is
    // not on top goes without animation.
    if (wasTop && count() > 1) {
        runTransition(page, false);
    }
    closePage(page, result);
    if (count() > 0) {
        setCurrentIndex(count() - 1);
    }
    Q_EMIT stackChanged();
}

// The completion is taken out of the map before it is completed, so it cannot be completed again
// from there. Listeners to pageClosed still get a live pointer, and deleteLater() lets a page
// close itself from its own handler.
void Navigator::closePage(QWidget *page, const QVariant &result)
{
    removeWidget(page);
    if (const auto completion = m_results.take(page)) {
        completion->complete(result);
    }
    Q_EMIT pageClosed(page);
    page->deleteLater();
}

void Navigator::replaceAll(QWidget *page)
{
    // Closes from the top down, and results still awaited complete empty. stackChanged is left to
    // the push, so listeners do not hear of the steps between.
    while (count() > 0) {
        closePage(widget(count() - 1), QVariant());
    }
    push(page);
}

Navigator *Navigator::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
        if (auto *navigator = qobject_cast<Navigator *>(const_cast<QWidget *>(w))) {
            return navigator;
        }
    }
    return nullptr;
}

bool Navigator::focusNextPrevChild(bool next)
{
    QWidget *page = currentWidget();
    QWidget *const start = QApplication::focusWidget();
    if (page == nullptr || start == nullptr || !page->isAncestorOf(start)) {
        return QStackedWidget::focusNextPrevChild(next);
    }
    // The same controls that Qt's own Tab handling stops at, but only those of the page.
    QWidget *candidate = start;
    // The focus chain is a ring through the whole window, so controls outside the page are passed
    // over and the walk ends back at the start. The start is tested last: a page with a single Tab
    // stop keeps its focus there.
    do {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (page->isAncestorOf(candidate) && candidate->isVisible() && candidate->isEnabled()
            && (candidate->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && candidate->focusProxy() == nullptr) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (candidate != start);
    return false;
}

QWidget *Navigator::pageOf(const QWidget *widget)
{
    // Climbs until the parent is a navigator, so the result is that navigator's direct child; with
    // nested navigators the innermost one counts.
    for (const QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
        const QWidget *parent = w->parentWidget();
        if (parent != nullptr && qobject_cast<const Navigator *>(parent) != nullptr) {
            return const_cast<QWidget *>(w);
        }
    }
    return nullptr;
}

} // namespace velmar
