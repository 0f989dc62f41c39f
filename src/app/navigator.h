#pragma once

#include <QPointer>
#include <QStackedWidget>

namespace velmar
{

// The page stack of the main window. Pages are pushed on top and owned by the navigator; a popped page is
// deleted. Code without a widget at hand reaches the one navigator through `current()`, which is null until
// the root widget exists.
class Navigator : public QStackedWidget
{
    Q_OBJECT

public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // The application-wide navigator, or null before the root widget is built.
    [[nodiscard]] static Navigator *current();

    void push(QWidget *page);
    // Removes and deletes the top page; the last page is never popped.
    void pop();
    // Removes `page` wherever it stands in the stack and deletes it.
    void remove(QWidget *page);
    // Replaces the whole stack by `page`.
    void replaceAll(QWidget *page);

    [[nodiscard]] int depth() const { return count(); }

    [[nodiscard]] QWidget *top() const { return currentWidget(); }

    // The navigator a widget is shown in, or null.
    [[nodiscard]] static Navigator *of(const QWidget *widget);

Q_SIGNALS:
    void pageClosed(QWidget *page);
    void stackChanged();
};

} // namespace velmar
