/*
 * Steers the pulse by setting the animation's clock by hand, so that value and size can be
 * compared with exact numbers, then renders the widget into an image to measure what is really
 * drawn. The last test looks at the lifetime of the animation instead: it ticks while the page is
 * shown and goes away with it. The tests share no state, as each one makes its own icon.
 */
#include "app/widgets/pulsing_anchor_icon.h"

#include "app/assets.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <memory>

namespace velmar
{
namespace
{

struct PulseCase {
    int timeMs;
    double value;
    double size;
};

TEST(PulsingAnchorIcon, SizeFollowsThePulseBothWays)
{
    PulsingAnchorIcon icon;
    QVariantAnimation *animation = icon.animation();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation->loopCount(), -1);
    // A whole pulse is 1.5 s: 750 ms growing, 750 ms shrinking.
    const PulseCase cases[] = {
        {0, 0.0, 100.0},
        {375, 0.5, 112.5},
        {750, 1.0, 125.0},
        {1125, 0.5, 112.5},
        {1499, 1.0 / 750.0, 100.0 + 25.0 / 750.0},
    };
    for (const PulseCase &c : cases) {
        // At 1125 ms the pulse is 375 ms past its peak, so the value is back at 0.5 and the size
        // is 100 + 25 × 0.5 = 112.5. The last case stops at 1499 ms because 1500 ms would already
        // belong to the next loop.
        animation->setCurrentTime(c.timeMs);
        EXPECT_NEAR(icon.pulseValue(), c.value, 1e-9) << c.timeMs;
        EXPECT_NEAR(icon.iconSize(), c.size, 1e-9) << c.timeMs;
    }
    // The widget holds the largest size, so the page around it does not move.
    EXPECT_EQ(icon.size(), QSize(125, 125));
}

TEST(PulsingAnchorIcon, DrawsTheAnchorCentredAtItsCurrentSize)
{
    initAssets();
    PulsingAnchorIcon icon;
    icon.animation()->pause();
    const auto paintedWidth = [&icon](int timeMs) {
        icon.animation()->setCurrentTime(timeMs);
        QImage image(icon.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        icon.render(&image);
        int left = image.width();
        // The bounds start crossed, so the first bright pixel sets both. With nothing drawn the
        // width comes out negative and the check for more than 40 pixels fails.
        int right = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qRed(image.pixel(x, y)) > 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        // In a centred drawing the first and last bright columns add up to the width less one, for
        // example 12 + 112 = 124 at a width of 125.
        EXPECT_NEAR(left + right, image.width() - 1, 3) << "centred at " << timeMs;
        return right - left + 1;
    };
    const int small = paintedWidth(0);
    const int large = paintedWidth(750);
    ASSERT_GT(small, 40);
    EXPECT_NEAR(static_cast<double>(large) / small, 1.25, 0.05);
}

TEST(PulsingAnchorIcon, TicksWhileShownAndNeverAfterRemoval)
{
    auto page = std::make_unique<QWidget>();
    auto *icon = new PulsingAnchorIcon(page.get());
    page->show();
    QPointer<QVariantAnimation> animation = icon->animation();
    QSignalSpy ticks(animation.data(), &QVariantAnimation::valueChanged);
    EXPECT_TRUE(ticks.wait(1000));

    int afterRemoval = 0;
    // A listener that outlives the icon: it would hear any tick of an animation left running.
    QObject listener;
    QObject::connect(animation.data(), &QVariantAnimation::valueChanged, &listener, [&afterRemoval] {
        ++afterRemoval;
    });
    page.reset();
    EXPECT_TRUE(animation.isNull());
    QTest::qWait(100);
    EXPECT_EQ(afterRemoval, 0);
}

} // namespace
} // namespace velmar
