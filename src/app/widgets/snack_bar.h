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
    // Shows `content` (taken over) in the strip instead of a text, for `duration`; nothing without a context.
    // Content that sets no colours of its own draws on the dark strip, so it writes in light colours.
    static SnackBar *showContent(QWidget *context, QWidget *content, std::chrono::milliseconds duration);
    // Hides the notice shown over the window of `context`, if any.
    static void hideCurrent(QWidget *context);
    // The notice shown over the window of `context` now, or null.
    [[nodiscard]] static SnackBar *current(QWidget *context);

    [[nodiscard]] QString text() const;

    // The content shown instead of a text, or null.
    [[nodiscard]] QWidget *content() const { return m_content; }

    [[nodiscard]] std::chrono::milliseconds duration() const { return m_duration; }

    [[nodiscard]] QColor background() const { return m_background; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    SnackBar(QWidget *window, const QString &text, std::chrono::milliseconds duration, int inset);
    static SnackBar *
    create(QWidget *context, const QString &text, QWidget *content, std::chrono::milliseconds duration);
    void place();

    QLabel *m_label;
    QWidget *m_content = nullptr;
    QTimer m_timer;
    std::chrono::milliseconds m_duration;
    int m_inset = 0;
    QColor m_background;
};

} // namespace velmar
