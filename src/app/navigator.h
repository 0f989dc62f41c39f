#pragma once

#include "platform/async/async.h"

#include <QHash>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

#include <memory>

namespace velmar
{

class PageTransition;

// The page stack of the main window. Pages are pushed on top and owned by the navigator; a closed page is
// deleted. A page can be closed with a result, which the code that pushed it receives. Code without a
// widget at hand reaches the one navigator through `current()`, which is null until the root widget exists.
// Tab and Backtab go round the controls of the top page in its tab order, from the last back to the first,
// and never leave it for a page beneath or the window around it.
class Navigator : public QStackedWidget
{
    Q_OBJECT

public:
    enum class Transition { none, scale };

    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // The application-wide navigator, or null before the root widget is built.
    [[nodiscard]] static Navigator *current();

    // Shows `page` on top. With the scale transition the page grows from half to full size in 300 ms.
    void push(QWidget *page, Transition transition = Transition::none);
    // The same, handing back the value the page is closed with (an invalid QVariant when none).
    [[nodiscard]] std::shared_ptr<Completion<QVariant>> pushForResult(QWidget *page, Transition transition);

    // Closes the top page with `result`; the last page is never popped, nor a page whose loading overlay is shown.
    void pop(const QVariant &result = {});
    // Closes `page` wherever it stands in the stack, with `result`.
    void remove(QWidget *page, const QVariant &result = {});
    // Replaces the whole stack by `page`.
    void replaceAll(QWidget *page);

    [[nodiscard]] int depth() const { return count(); }

    [[nodiscard]] QWidget *top() const { return currentWidget(); }

    // The navigator a widget is shown in, or null.
    [[nodiscard]] static Navigator *of(const QWidget *widget);
    // The page (a direct child of the stack) that `widget` lies on, or null.
    [[nodiscard]] static QWidget *pageOf(const QWidget *widget);

    // Tests switch the transitions off so that pages appear at once.
    static void setTransitionsEnabled(bool enabled);
    [[nodiscard]] static bool transitionsEnabled();

Q_SIGNALS:
    void pageClosed(QWidget *page);
    void stackChanged();

protected:
    bool focusNextPrevChild(bool next) override;

private:
    void closePage(QWidget *page, const QVariant &result);
    void runTransition(QWidget *page, bool opening);

    QHash<QWidget *, std::shared_ptr<Completion<QVariant>>> m_results;
    QPointer<PageTransition> m_transition;
};

} // namespace velmar
