#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;

namespace velmar
{

// A short notice at the bottom of a window: a dark rounded strip with one line of text that disappears by
// itself. A window shows at most one; showing another replaces it (the one shown is hidden first). A screen
// with a bar along its bottom edge keeps the notice above it: the nearest ancestor of the context with the
// int property "snackBarInset" lifts the notice by that many pixels.
class SnackBar : public QWidget
{
    Q_OBJECT

public:
    // Shows `text` over the window of `context` for `duration`, on `background` when given (else the dark
    // strip); nothing without a context.
    static SnackBar *show(QWidget *context,
                          const QString &text,
                          std::chrono::milliseconds duration,
                          std::optional<QColor> background = std::nullopt);
    // Hides the notice shown over the window of `context`, if any.
    static void hideCurrent(QWidget *context);
    // The notice shown over the window of `context` now, or null.
    [[nodiscard]] static SnackBar *current(QWidget *context);

    [[nodiscard]] QString text() const;

    [[nodiscard]] std::chrono::milliseconds duration() const { return m_duration; }

    [[nodiscard]] QColor background() const { return m_background; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    SnackBar(QWidget *window, const QString &text, std::chrono::milliseconds duration, int inset);
    void place();

    QLabel *m_label;
    QTimer m_timer;
    std::chrono::milliseconds m_duration;
    int m_inset = 0;
    QColor m_background;
};

} // namespace velmar
