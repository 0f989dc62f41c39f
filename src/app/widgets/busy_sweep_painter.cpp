#include "app/widgets/busy_sweep_painter.h"

#include "platform/ui/easing.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

// Steps of the look-back along the dot's past path, in phase units; it ends after one whole cycle.
constexpr double kLookBackStep = 0.004;
constexpr double kLookBackLimit = 2.0;
constexpr double kColumnWidth = 2.0;

} // namespace

double BusySweepPainter::ease(double t)
{
    return easeInOut(t);
}

double BusySweepPainter::position(double phase, double width, double radius)
{
    const double margin = radius + 4.0;
    double m = std::fmod(phase, 2.0);
    if (m < 0.0) {
        m += 2.0;
    }
    const double folded = m <= 1.0 ? m : 2.0 - m;
    return margin + ease(folded) * (width - 2.0 * margin);
}

double BusySweepPainter::fade(double distance, double trailLength, double radius)
{
    if (trailLength <= 0.0) {
        return 0.0;
    }
    const double f = std::clamp(distance / trailLength, 0.0, 1.0);
    const double q = std::clamp(radius / trailLength, 0.0, 0.5);
    const double g = q + 0.4 * (1.0 - q);
    if (f <= q) {
        return 1.0;
    }
    if (f <= g) {
        return 1.0 - 0.65 * (f - q) / (g - q);
    }
    return 0.35 - 0.25 * (f - g) / (1.0 - g);
}

double BusySweepPainter::phase() const
{
    if (animation.isNull()) {
        return 0.0;
    }
    const double value = animation->currentValue().toDouble();
    return animation->direction() == QAbstractAnimation::Backward ? 2.0 - value : value;
}

BusySweepPainter::Frame BusySweepPainter::frame(QSizeF size, double phase) const
{
    const double width = size.width();
    Frame frame;
    frame.radius = size.height() / 2.0;
    frame.head = position(phase, width, frame.radius);

    const int last = std::max(0, static_cast<int>(std::ceil(width / kColumnWidth)));
    frame.alphas.assign(static_cast<size_t>(last) + 1, 0.0);

    double travelled = 0.0;
    double previous = frame.head;
    for (int k = 1; travelled < trailLength; ++k) {
        const double delta = kLookBackStep * k;
        if (delta >= kLookBackLimit) {
            break;
        }
        const double x = position(phase - delta, width, frame.radius);
        travelled += std::abs(x - previous);
        const double alpha = fade(travelled, trailLength, frame.radius);
        const int from = std::clamp(static_cast<int>(std::floor(std::min(x, previous) / kColumnWidth)), 0, last);
        const int to = std::clamp(static_cast<int>(std::ceil(std::max(x, previous) / kColumnWidth)), 0, last);
        for (int j = from; j <= to; ++j) {
            frame.alphas[static_cast<size_t>(j)] = std::max(frame.alphas[static_cast<size_t>(j)], alpha);
        }
        previous = x;
    }

    frame.litLeft = frame.head - frame.radius;
    frame.litRight = frame.head + frame.radius;
    for (size_t j = 0; j < frame.alphas.size(); ++j) {
        if (frame.alphas[j] > 0.0) {
            frame.litLeft = std::min(frame.litLeft, kColumnWidth * static_cast<double>(j));
            frame.litRight = std::max(frame.litRight, kColumnWidth * static_cast<double>(j) + kColumnWidth);
        }
    }
    return frame;
}

void BusySweepPainter::paint(QPainter &painter, QSizeF size) const
{
    paintPhase(painter, size, phase());
}

void BusySweepPainter::paintPhase(QPainter &painter, QSizeF size, double phase) const
{
    const double width = size.width();
    const double height = size.height();
    if (width <= 0.0 || height <= 0.0) {
        return;
    }
    const Frame f = frame(size, phase);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(QPointF(0, 0), size), QColor::fromRgbF(0, 0, 0, static_cast<float>(backdropOpacity)));

    // The trail: a gradient with one stop per column, shown only inside a pill around the lit span.
    QLinearGradient gradient(QPointF(0, 0), QPointF(width, 0));
    QGradientStops stops;
    stops.reserve(static_cast<qsizetype>(f.alphas.size()));
    for (size_t j = 0; j < f.alphas.size(); ++j) {
        const double at = std::clamp(kColumnWidth * static_cast<double>(j) / width, 0.0, 1.0);
        QColor stop = color;
        stop.setAlphaF(static_cast<float>(f.alphas[j]));
        if (!stops.isEmpty() && stops.constLast().first >= at) {
            // Columns past the right edge all sit at 1; the first of them keeps the place.
            continue;
        }
        stops.append({at, stop});
    }
    gradient.setStops(stops);
    QPainterPath lit;
    lit.addRoundedRect(QRectF(f.litLeft, 0, f.litRight - f.litLeft, height), f.radius, f.radius);
    painter.fillPath(lit, gradient);

    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(f.head, f.radius), f.radius, f.radius);
    painter.restore();
}

bool BusySweepPainter::operator==(const BusySweepPainter &other) const
{
    return animation.data() == other.animation.data() && trailLength == other.trailLength && color == other.color
           && backdropOpacity == other.backdropOpacity;
}

} // namespace velmar
