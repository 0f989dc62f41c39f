#pragma once

#include <QIcon>
#include <QWidget>

class QVariantAnimation;

namespace velmar
{

// A large white anchor that grows and shrinks without pause, to catch the eye from a distance: 100 px at rest,
// scaled about its centre by 1 + 0.25 × v while v runs from 0 to 1 in 750 ms and back in another 750 ms, for
// as long as the widget lives. The widget reserves room for the largest size, so the layout around it stays
// still; each tick repaints only the icon.
class PulsingAnchorIcon : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBaseSize = 100;
    static constexpr int kHalfPulseMs = 750;
    static constexpr double kGrowth = 0.25;

    explicit PulsingAnchorIcon(QWidget *parent = nullptr);

    // v, the animation's current value in 0..1.
    [[nodiscard]] double pulseValue() const;
    // The edge of the drawn icon now, in pixels: 100 at v = 0, 125 at v = 1.
    [[nodiscard]] double iconSize() const;

    // The animation the icon runs; it is a child of the widget and ends with it.
    [[nodiscard]] QVariantAnimation *animation() const { return m_animation; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation *m_animation;
    QIcon m_icon;
};

} // namespace velmar
