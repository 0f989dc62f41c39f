#pragma once

#include <QColor>
#include <QPointer>
#include <QSizeF>
#include <QVariantAnimation>

#include <vector>

class QPainter;

namespace velmar
{

// Draws the busy strip of the loading overlay: on a black translucent band a dot glides from one end to
// the other and back, easing in and out at the ends, and leaves a fading trail along the way it came.
// The animation runs 0 → 1 forward and 1 → 0 in reverse in turn; forward and reverse together make one
// cycle of the phase 0 → 2.
class BusySweepPainter
{
public:
    // Everything one frame needs, worked out before drawing.
    struct Frame {
        double radius = 0.0;        // the dot's radius, half the height
        double head = 0.0;          // the dot's centre x
        std::vector<double> alphas; // one per 2 px column, column j covering x 2j … 2j + 2
        double litLeft = 0.0;       // the span the trail gradient is drawn in
        double litRight = 0.0;
    };

    QPointer<const QVariantAnimation> animation;
    double trailLength = 0.0; // along the path the dot travelled, in pixels
    QColor color;             // dot and trail
    double backdropOpacity = 0.0;

    void paint(QPainter &painter, QSizeF size) const;
    // The same frame for a given phase instead of the animation's.
    void paintPhase(QPainter &painter, QSizeF size, double phase) const;

    // The animation's value while it runs forward, two minus the value while it runs in reverse; 0 without
    // an animation.
    [[nodiscard]] double phase() const;
    [[nodiscard]] Frame frame(QSizeF size, double phase) const;

    // True when a painter that replaces `old` draws something else: another trail length, colour, backdrop
    // opacity or animation.
    [[nodiscard]] bool needsRepaint(const BusySweepPainter &old) const { return !(*this == old); }

    bool operator==(const BusySweepPainter &other) const;

    // The dot's centre x at `phase` on a strip `width` wide with a dot of `radius`.
    [[nodiscard]] static double position(double phase, double width, double radius);
    // The trail's alpha at `distance` behind the dot.
    [[nodiscard]] static double fade(double distance, double trailLength, double radius);
    // The ease-in-out curve through (0.42, 0) and (0.58, 1), for t in 0..1.
    [[nodiscard]] static double ease(double t);
};

} // namespace velmar
