#include "app/navigator.h"

namespace velmar
{
namespace
{

QPointer<Navigator> &currentSlot()
{
    static QPointer<Navigator> navigator;
    return navigator;
}

} // namespace

Navigator::Navigator(QWidget *parent)
    : QStackedWidget(parent)
{
    currentSlot() = this;
}

Navigator::~Navigator()
{
    if (currentSlot() == this) {
        currentSlot() = nullptr;
    }
}

Navigator *Navigator::current()
{
    return currentSlot().data();
}

void Navigator::push(QWidget *page)
{
    if (page == nullptr) {
        return;
    }
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    Q_EMIT stackChanged();
}

void Navigator::pop()
{
    if (count() <= 1) {
        return;
    }
    remove(widget(count() - 1));
}

void Navigator::remove(QWidget *page)
{
    if (page == nullptr || indexOf(page) < 0) {
        return;
    }
    removeWidget(page);
    if (count() > 0) {
        setCurrentIndex(count() - 1);
    }
    Q_EMIT pageClosed(page);
    page->deleteLater();
    Q_EMIT stackChanged();
}

void Navigator::replaceAll(QWidget *page)
{
    while (count() > 0) {
        QWidget *old = widget(count() - 1);
        removeWidget(old);
        Q_EMIT pageClosed(old);
        old->deleteLater();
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

} // namespace velmar
