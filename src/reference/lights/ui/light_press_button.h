#pragma once

#include <QWidget>

namespace velmar
{

// The round button of the light identification that is held while the observed light shines. It reports
// the left mouse button going down and up, and the space bar held and released while it has the focus (key
// auto-repeat ignored); losing the focus while the space bar holds it counts as a release. How it looks
// held is set by its page.
class LightPressButton : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDiameter = 130;
    // The room around the circle for the glow of the held state.
    static constexpr int kGlowRoom = 36;
    static inline const QColor kHeldColor = QColor(0xFFF9A825);

    explicit LightPressButton(QWidget *parent = nullptr);

    void setHeld(bool held);

    [[nodiscard]] bool isHeld() const { return m_held; }

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void pressedDown();
    void releasedUp();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool m_held = false;
    bool m_mouseDown = false;
    bool m_keyDown = false;
};

} // namespace velmar
