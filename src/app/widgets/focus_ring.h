#pragma once

#include <QPointer>
#include <QWidget>

namespace velmar
{

// The ring that shows which control holds the keyboard focus, the same for every focusable control of the
// application whatever its own style: a rounded outline drawn just inside the control's edge, 2 px in the
// theme's text colour (dark on the light theme, light on the dark one) with 1 px of the theme's background
// inside it, so that it stands out from the page and from the control's own fill alike.
//
// It follows the keyboard: a focus moved by Tab, Backtab or a shortcut shows it, and it stays on while the
// program moves the focus on (a dialog opening or closing, a page taking its first field); a control
// focused with the mouse hides it until the keyboard moves the focus again. It is a child of the focused
// control that takes no input, so it moves, clips and disappears with that control.
class FocusRing : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kOuterWidth = 2;
    static constexpr int kInnerWidth = 1;

    // Starts drawing the ring for the whole application (once; later calls do nothing). Call it on the GUI
    // thread once the QApplication exists.
    static void install();

    // The ring as it stands now, or null before the keyboard first moved the focus; it may be hidden.
    [[nodiscard]] static FocusRing *current();
    // Forgets that the keyboard led: no ring until it moves the focus again (tests and the gallery start
    // every case from here).
    static void reset();

    // The control the ring surrounds, or null.
    [[nodiscard]] QWidget *target() const { return parentWidget(); }

    // The outer colour: the theme's text colour.
    [[nodiscard]] static QColor ringColor();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    explicit FocusRing(QWidget *target);

    friend class FocusRingTracker;
};

} // namespace velmar
