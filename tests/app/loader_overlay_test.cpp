/*
 * Tests the loading overlay that covers a screen and the sweep it draws. A handle made from a
 * context widget finds the host around that widget, or the one registered for its navigator page,
 * and passes show, progress and hide on to it; without a host it does nothing. While shown, the
 * host keeps input from its screen and the navigator from popping the page. The overlay tests
 * share a navigator with two pages and the global brand colours. The painter tests need no
 * widgets: a phase from 0 to 1 moves the dot right, from 1 to 2 back left.
 */
#include "app/widgets/loader_overlay.h"

#include "app/app_state.h"
#include "app/navigator.h"
#include "app/widgets/busy_sweep_painter.h"
#include "support/app_fixture.h"
#include "utils/color_utils.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace velmar
{
namespace
{

// A navigator with one page holding a host around a screen with a button; the window is shown so that
// input travels the way a user's would.
class LoaderOverlay : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar, Brightness::light);
        // The switch is static and so outlives the navigator, which is why TearDown turns it back
        // on. With transitions off, the depth can be checked right after a pop.
        Navigator::setTransitionsEnabled(false);
        navigator = std::make_unique<Navigator>();
        navigator->resize(400, 600);
        // A first page without a host: it gives pop a page to go back to and serves as the case of
        // a page that has none.
        navigator->push(new QWidget());
        page = new QWidget();
        auto *screen = new QWidget();
        button = new QPushButton(QStringLiteral("Save"), screen);
        // The button starts at y = 120, below the strip, which ends at 55, and the bar, which ends
        // at 56 + 18 = 74, so a click on it lands on neither.
        button->setGeometry(20, 120, 120, 40);
        host = new LoaderOverlayHost(screen);
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(host);
        navigator->push(page);
    }

    void TearDown() override
    {
        navigator.reset();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    void showWindow()
    {
        navigator->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
    }

    std::unique_ptr<Navigator> navigator;
    QWidget *page = nullptr;
    LoaderOverlayHost *host = nullptr;
    QPushButton *button = nullptr;
};

// Two shows are undone by one hide, so overlapping requests do not keep each other's overlay up.
// The handle's record and the host's own state must agree afterwards.
TEST_F(LoaderOverlay, ShowAndHideKeepNoCount)
{
    const auto overlay = SafeLoaderOverlay::forContext(button);
    ASSERT_EQ(overlay.host(), host);
    overlay.show();
    overlay.show();
    EXPECT_TRUE(host->isOverlayShown());
    EXPECT_TRUE(overlay.overlayState()->visible);
    overlay.hide();
    EXPECT_FALSE(host->isOverlayShown());
    EXPECT_FALSE(host->overlayLayer()->isVisible());
    EXPECT_FALSE(overlay.overlayState()->visible);
}

// Progress alone does not bring the overlay up, and hide clears the fraction, so a late update
// from another request leaves no trace.
TEST_F(LoaderOverlay, ProgressUpdatesNeedAShownOverlay)
{
    const auto overlay = SafeLoaderOverlay::forContext(button);
    overlay.updateProgress(0.5);
    EXPECT_FALSE(host->isOverlayShown());
    EXPECT_FALSE(overlay.overlayState()->visible);

    overlay.show(QVariant(0.0));
    overlay.updateProgress(0.5);
    EXPECT_EQ(host->progress(), 0.5);

    // The first of two overlapping requests hides; the progress of the second is dropped.
    overlay.hide();
    overlay.updateProgress(0.75);
    EXPECT_FALSE(host->isOverlayShown());
    EXPECT_FALSE(host->progress().has_value());
}

TEST_F(LoaderOverlay, HideWithoutShowLeavesAHiddenRecord)
{
    const auto overlay = SafeLoaderOverlay::forContext(button);
    overlay.hide();
    // The record exists although nothing was shown. A handle without a host has no record at all,
    // so callers can tell hidden from absent.
    ASSERT_TRUE(overlay.overlayState().has_value());
    EXPECT_FALSE(overlay.overlayState()->visible);
    EXPECT_FALSE(host->overlayLayer()->isVisibleTo(host));
}

TEST_F(LoaderOverlay, ProgressValuesChooseTheContent)
{
    // Numbers give a bar with the fraction limited to 0 to 1; the other values tried here give the
    // moving strip. The text 0.5 and the bool true do not count as numbers although QVariant could
    // convert both, and the int 1 means the whole, not one percent.
    const struct {
        const char *name;
        std::optional<QVariant> progress;
        bool strip;
        std::optional<double> fraction;
    } cases[] = {
        {"nothing", std::nullopt, true, std::nullopt},
        {"invalid value", QVariant(), true, std::nullopt},
        {"text", QVariant(QStringLiteral("0.5")), true, std::nullopt},
        {"bool", QVariant(true), true, std::nullopt},
        {"int", QVariant(1), false, 1.0},
        {"double", QVariant(0.25), false, 0.25},
        {"above one", QVariant(1.7), false, 1.0},
        {"below zero", QVariant(-0.2), false, 0.0},
    };

    for (const auto &c : cases) {
        const auto overlay = SafeLoaderOverlay::forContext(button);
        overlay.show(c.progress);
        // isVisibleTo asks whether the widget would show if the host did, so it gives an answer
        // although the window is not on screen.
        EXPECT_EQ(host->sweepStrip()->isVisibleTo(host), c.strip) << c.name;
        EXPECT_EQ(host->progressBar()->isVisibleTo(host), !c.strip) << c.name;
        EXPECT_EQ(host->progress(), c.fraction) << c.name;
        overlay.hide();
    }
}

TEST_F(LoaderOverlay, ContentSitsOverTheTopOfTheScreen)
{
    // Sized by hand because the window is not shown. At a width of 400 the trail is a quarter of
    // that, 100, and the bar starts at 56, one pixel below the 55-pixel strip.
    host->resize(400, 600);
    SafeLoaderOverlay::forContext(button).show();
    EXPECT_EQ(host->sweepStrip()->geometry(), QRect(0, 0, 400, 55));
    EXPECT_EQ(host->sweepPainter().trailLength, 100.0);
    SafeLoaderOverlay::forContext(button).show(QVariant(0.5));
    EXPECT_EQ(host->progressBar()->geometry(), QRect(0, 56, 400, 18));
    EXPECT_EQ(host->overlayLayer()->geometry(), host->rect());
}

TEST_F(LoaderOverlay, IndicatorFlagPicksColourAndBackdrop)
{
    AppColors &colors = AppState::instance().colors;
    // A brand colour that stays visible when darkened is darkened; the velmar navy would vanish on the
    // black band and is lightened instead.
    colors.primary = QColor(0xFF548CC5);
    BusySweepPainter dark = host->sweepPainter();
    // Colours are compared as rgba values because QColor's own comparison also looks at the colour
    // model, which a change of lightness may leave different.
    EXPECT_EQ(dark.color.rgba(), darkenColor(colors.primary, 0.2).rgba());
    EXPECT_EQ(dark.backdropOpacity, 0.85);
    colors.primary = QColor(0xFF1A2E52);
    EXPECT_EQ(host->sweepPainter().color.rgba(), darkenColor(colors.primary, -0.2).rgba());
    host->setLightIndicator(true);
    const BusySweepPainter light = host->sweepPainter();
    EXPECT_EQ(light.color.rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(light.backdropOpacity, 0.55);
    EXPECT_EQ(host->sweepStrip()->painter(), light);
}

// Pixels of the bar's top row, which the percentage in the middle rows does not reach: the fill is the dark
// base colour at 0.95, the bare track the same colour at 0.4 over the window's light background.
TEST_F(LoaderOverlay, ProgressBarFillAndText)
{
    // At a width of 400, 0.5 fills 200 columns and 0.333 about 133; the rounded right end keeps
    // the top row a little short, at columns 197 and 130. At 0.005 the fill is 2 columns wide and
    // does not reach the top row, yet the text rounds 0.5 up to 1 %. Values outside 0 to 1 are
    // limited for both the fill and the text.
    const struct {
        double progress;
        const char *text;
        int filledUpTo; // last filled column in the top row, -1 for none
    } cases[] = {
        {1.7, "100 %", 397},
        {-0.2, "0 %", -1},
        {0.333, "33 %", 130},
        {0.5, "50 %", 197},
        {0.005, "1 %", -1},
        {0.994, "99 %", 395},
    };

    // Grey levels from 40 to 120 count as neither fill nor track, which leaves room for an
    // anti-aliased edge.
    const auto isFill = [](QRgb pixel) {
        return qGray(pixel) < 40;
    };
    const auto isTrack = [](QRgb pixel) {
        return qGray(pixel) > 120;
    };
    host->resize(400, 600);
    for (const auto &c : cases) {
        SafeLoaderOverlay::forContext(button).show(QVariant(c.progress));
        LoadProgressBar *bar = host->progressBar();
        EXPECT_EQ(bar->percentText(), QString::fromLatin1(c.text)) << c.progress;
        const QImage image = bar->grab().toImage();
        ASSERT_EQ(image.size(), QSize(400, 18));
        int filled = -1;
        int trackFrom = image.width();
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, 1);
            if (isFill(pixel)) {
                // With filled starting at -1, the first dark pixel has to be column 0 and each
                // further one the next column.
                EXPECT_EQ(filled, x - 1) << "gap in the fill at " << x << " for " << c.progress;
                filled = x;
            } else if (isTrack(pixel)) {
                trackFrom = std::min(trackFrom, x);
            }
        }
        EXPECT_NEAR(filled, c.filledUpTo, 1) << c.progress;
        // One anti-aliased pixel at most between the fill and the track, and nothing but track after it.
        EXPECT_LE(trackFrom - filled, 2) << c.progress;
        if (c.filledUpTo >= 0) {
            // Square corners on the left; on the right the rounding keeps the top row a few pixels short of
            // the fraction (see the table).
            EXPECT_TRUE(isFill(image.pixel(0, 0))) << c.progress;
            EXPECT_TRUE(isFill(image.pixel(0, 17))) << c.progress;
        }
    }
    EXPECT_EQ(LoadProgressBar::percentText(0.125), QStringLiteral("13 %"));
    EXPECT_EQ(LoadProgressBar::percentText(std::nan("")), QStringLiteral("0 %"));
}

TEST_F(LoaderOverlay, ThePageFindsItsHostThroughTheNavigator)
{
    // The page lies outside the host, so walking up from it finds nothing; the registration made
    // for the page answers instead. A host passed as the context finds itself.
    EXPECT_EQ(SafeLoaderOverlay::forContext(page).host(), host);
    EXPECT_EQ(LoaderOverlayHost::registeredFor(page), host);
    SafeLoaderOverlay::forContext(page).show();
    EXPECT_TRUE(host->isOverlayShown());
    EXPECT_TRUE(SafeLoaderOverlay::forContext(host).overlayState()->visible);
}

TEST_F(LoaderOverlay, ContextsWithoutAHostGetAnEmptyHandle)
{
    // The dialog's parent is the button, so it descends from the host, yet it is a window of its
    // own. The search for a host must stop there, because the overlay does not cover it.
    auto *dialog = new QDialog(button);
    auto *field = new QPushButton(dialog);
    const auto floating = std::make_unique<QWidget>();
    const QWidget *firstPage = navigator->widget(0);

    const struct {
        const char *name;
        const QWidget *context;
    } cases[] = {
        {"dialog of the page", field},
        {"dialog itself", dialog},
        {"widget outside any navigator", floating.get()},
        {"page without a host", firstPage},
        {"no widget", nullptr},
    };

    for (const auto &c : cases) {
        const auto overlay = SafeLoaderOverlay::forContext(c.context);
        EXPECT_TRUE(overlay.isEmpty()) << c.name;
        overlay.show(QVariant(0.5));
        overlay.updateProgress(0.7);
        EXPECT_FALSE(overlay.overlayState().has_value()) << c.name;
        overlay.hide();
    }
    EXPECT_FALSE(host->isOverlayShown());
}

TEST_F(LoaderOverlay, TheFirstRegisteredHostOfAPageServes)
{
    // A second host on the page, ahead of the first in the layout: the first still keeps the place.
    ASSERT_EQ(LoaderOverlayHost::registeredFor(page), host);
    auto *second = new LoaderOverlayHost(new QWidget());
    static_cast<QVBoxLayout *>(page->layout())->insertWidget(0, second);
    EXPECT_EQ(SafeLoaderOverlay::forContext(page).host(), host);
    // A context inside a host gets the nearest one around it; the page's registration answers for
    // contexts outside.
    EXPECT_EQ(SafeLoaderOverlay::forContext(second->content()).host(), second);

    // A host that dies gives its page up.
    delete host;
    host = nullptr;
    // The second host is still on the page but is not promoted, so the page is left without a
    // registered host.
    EXPECT_EQ(LoaderOverlayHost::registeredFor(page), nullptr);
}

TEST_F(LoaderOverlay, AnOuterHostServesItsPageHoweverTheScreenWasBuilt)
{
    // The inner host is made first, as a screen built from the inside out would.
    auto *inner = new LoaderOverlayHost(new QWidget());
    auto *panel = new QWidget();
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->addWidget(inner);
    auto *outer = new LoaderOverlayHost(panel);
    auto *screen = new QWidget();
    auto *layout = new QVBoxLayout(screen);
    layout->addWidget(outer);
    // Both hosts reach the navigator in this one push, inner and outer together, and the outer one
    // has to win the page although it is younger.
    navigator->push(screen);

    EXPECT_EQ(SafeLoaderOverlay::forContext(screen).host(), outer);
    EXPECT_EQ(SafeLoaderOverlay::forContext(inner->content()).host(), inner);
}

TEST_F(LoaderOverlay, HostsFollowTheirPage)
{
    // A host taken off its page gives the page up and registers for the one it lands on.
    auto *other = new QWidget();
    auto *layout = new QVBoxLayout(other);
    navigator->push(other);
    // Adding the host to another layout takes it from its old parent. The new page is already in
    // the navigator, while in SetUp the host was in place before the push; both orders must lead
    // to a registration.
    layout->addWidget(host);
    EXPECT_EQ(LoaderOverlayHost::registeredFor(page), nullptr);
    EXPECT_EQ(LoaderOverlayHost::registeredFor(other), host);
}

TEST_F(LoaderOverlay, CoveredInputIsSwallowedWhileShown)
{
    showWindow();
    QSignalSpy clicks(button, &QPushButton::clicked);
    // Events sent to the window handle go through Qt's search for the widget under the pointer, so
    // they need window coordinates and meet the covering layer first.
    const QPoint inWindow = button->mapTo(navigator.get(), button->rect().center());
    const auto overlay = SafeLoaderOverlay::forContext(button);
    button->setFocus();

    overlay.show();
    QTest::mouseClick(navigator->windowHandle(), Qt::LeftButton, {}, inWindow);
    // This click and the key press go straight to the button, past the search for the widget under
    // the pointer. A layer lying on top would not catch them, so the host has to hold back events
    // for the widgets of its screen.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 0);

    overlay.hide();
    QTest::mouseClick(navigator->windowHandle(), Qt::LeftButton, {}, inWindow);
    EXPECT_EQ(clicks.count(), 1);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 2);
}

TEST_F(LoaderOverlay, InputOutsideTheCoveredScreenStillArrives)
{
    showWindow();
    // Parented to the button but a separate window, so the overlay must let its events pass: one
    // mouse click and one key press make 2.
    auto *dialog = new QDialog(button);
    auto *ok = new QPushButton(QStringLiteral("OK"), dialog);
    QSignalSpy clicks(ok, &QPushButton::clicked);
    SafeLoaderOverlay::forContext(button).show();
    QTest::mouseClick(ok, Qt::LeftButton);
    QTest::keyClick(ok, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 2);
}

TEST_F(LoaderOverlay, TheNavigatorKeepsAPageWhileItsOverlayIsShown)
{
    const auto overlay = SafeLoaderOverlay::forContext(page);
    overlay.show();
    EXPECT_TRUE(host->isBlockingNavigation());
    // The pop is refused as a whole: depth and top page stay as they were, and the same call works
    // once the overlay is hidden.
    navigator->pop();
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(navigator->top(), page);

    overlay.hide();
    navigator->pop();
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(LoaderOverlay, AnUnregisteredHostHoldsItsPageToo)
{
    // The first host keeps the registration, so asking the registered one alone would let this
    // page go while the second host's overlay is up.
    auto *second = new LoaderOverlayHost(new QWidget());
    page->layout()->addWidget(second);
    SafeLoaderOverlay::forContext(second->content()).show();
    navigator->pop();
    EXPECT_EQ(navigator->depth(), 2);
}

TEST_F(LoaderOverlay, TheIndicatorRunsForwardAndBackInTurn)
{
    // The accessor hands out a const pointer; the cast lets the test set the time by hand instead
    // of waiting 1.5 seconds for each run.
    auto *animation = const_cast<QVariantAnimation *>(host->indicatorAnimation());
    EXPECT_EQ(animation->duration(), 1500);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation->direction(), QAbstractAnimation::Forward);
    // Reaching the end turns the direction and keeps the animation running. On the way back the
    // phase is 2 minus the value, so it passes the turn without a jump: 2 - 1 = 1.0 at 1500 ms,
    // then 2 - 375 / 1500 = 1.75.
    animation->setCurrentTime(1500);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation->direction(), QAbstractAnimation::Backward);
    EXPECT_DOUBLE_EQ(host->sweepPainter().phase(), 1.0);
    animation->setCurrentTime(375);
    EXPECT_DOUBLE_EQ(host->sweepPainter().phase(), 1.75);
    animation->setCurrentTime(0);
    EXPECT_EQ(animation->direction(), QAbstractAnimation::Forward);
}

// ---------------------------------------------------------------------------------------------------------
// The busy sweep painter

constexpr double kWidth = 800.0;
constexpr double kHeight = 55.0;
constexpr double kRadius = kHeight / 2.0;

// The default trail is a quarter of the width, the same share the host uses for its strip. No
// animation is attached, so tests pass a phase directly or attach one themselves.
BusySweepPainter sweep(double trailLength = kWidth / 4.0)
{
    BusySweepPainter painter;
    painter.trailLength = trailLength;
    painter.color = QColor(0x10, 0x80, 0xF0);
    painter.backdropOpacity = 0.85;
    return painter;
}

TEST(BusySweepPainter, TheDotEasesBetweenTheMargins)
{
    // The dot's centre stays one radius plus 4 away from each edge: 27.5 + 4 = 31.5. It travels
    // 800 - 63 = 737, from 31.5 to 768.5. Positions repeat with a period of 2, so -0.1 equals 1.9,
    // which mirrors 0.1.
    const double margin = kRadius + 4.0;

    const struct {
        double phase;
        double x;
    } cases[] = {
        {0.0, margin},
        {1.0, kWidth - margin},
        {2.0, margin},
        {0.5, kWidth / 2.0},
        {1.5, kWidth / 2.0},
        {-0.5, kWidth / 2.0},
        {0.1, margin + BusySweepPainter::ease(0.1) * (kWidth - 2.0 * margin)},
        {1.9, margin + BusySweepPainter::ease(0.1) * (kWidth - 2.0 * margin)},
        {-0.1, margin + BusySweepPainter::ease(0.1) * (kWidth - 2.0 * margin)},
    };

    for (const auto &c : cases) {
        EXPECT_NEAR(BusySweepPainter::position(c.phase, kWidth, kRadius), c.x, 1e-6) << c.phase;
    }
    // The standard ease-in-out: slow at both ends, symmetric about the middle.
    EXPECT_NEAR(BusySweepPainter::ease(0.25), 0.1291, 1e-3);
    EXPECT_NEAR(BusySweepPainter::ease(0.75), 1.0 - BusySweepPainter::ease(0.25), 1e-6);
}

TEST(BusySweepPainter, TheTrailFades)
{
    // Between the named points alpha runs in straight lines: 60 % lies midway between 50 % and 70
    // %, so (1.0 + 0.35) / 2 = 0.675, and 85 % gives (0.35 + 0.10) / 2 = 0.225. For the long trail
    // the 0.35 point lies 27.5 + 0.4 * 172.5 = 96.5 pixels behind the dot.
    const struct {
        const char *name;
        double trailLength;
        double fraction; // of the trail length
        double alpha;
    } cases[] = {
        // A long trail: full alpha for one radius, 0.35 at 40 % of the rest, 0.10 at the end.
        {"long, inside the dot", 200.0, kRadius / 200.0, 1.0},
        {"long, 0.35 point", 200.0, kRadius / 200.0 + 0.4 * (1.0 - kRadius / 200.0), 0.35},
        {"long, end", 200.0, 1.0, 0.10},
        {"long, past the end", 200.0, 1.5, 0.10},
        // A trail of at most two radii: the first half stays full, 0.35 at 70 %, 0.10 at the end.
        {"2r, half", 2.0 * kRadius, 0.5, 1.0},
        {"2r, 60 %", 2.0 * kRadius, 0.6, 0.675},
        {"2r, 70 %", 2.0 * kRadius, 0.7, 0.35},
        {"2r, 85 %", 2.0 * kRadius, 0.85, 0.225},
        {"2r, end", 2.0 * kRadius, 1.0, 0.10},
        {"r, half", kRadius, 0.5, 1.0},
        {"r, 70 %", kRadius, 0.7, 0.35},
        {"r, end", kRadius, 1.0, 0.10},
    };

    for (const auto &c : cases) {
        EXPECT_NEAR(BusySweepPainter::fade(c.fraction * c.trailLength, c.trailLength, kRadius), c.alpha, 1e-9)
            << c.name;
    }
}

TEST(BusySweepPainter, AFoldedTrailKeepsTheBrightestAlpha)
{
    // Just after a turn the look-back runs from the dot to the turning point and back over the same columns.
    const struct {
        const char *name;
        double phase;
        double turnX;
    } cases[] = {
        {"after the right end", 1.15, kWidth - kRadius - 4.0},
        {"after the left end", 0.15, kRadius + 4.0},
        {"after the left end, second cycle", 2.15, kRadius + 4.0},
    };

    const BusySweepPainter painter = sweep();
    for (const auto &c : cases) {
        const auto frame = painter.frame(QSizeF(kWidth, kHeight), c.phase);
        // One alpha column covers two pixels, so pixel positions are halved to get an index.
        const int head = static_cast<int>(frame.head / 2.0);
        const int turn = static_cast<int>(c.turnX / 2.0);
        // Without some distance between dot and turn, the loop below would compare little or
        // nothing and still pass.
        ASSERT_GT(std::abs(turn - head), 10) << c.name;
        const int step = turn > head ? 1 : -1;

        EXPECT_DOUBLE_EQ(frame.alphas[static_cast<size_t>(head)], 1.0) << c.name;
        // From the dot to the turn the alpha only falls: the later, dimmer pass back does not cover the
        // brighter first one.
        for (int j = head; j != turn; j += step) {
            EXPECT_GE(frame.alphas[static_cast<size_t>(j)], frame.alphas[static_cast<size_t>(j + step)])
                << c.name << " column " << j;
        }
        EXPECT_LT(frame.alphas[static_cast<size_t>(turn)], 1.0) << c.name;
        // Beyond the dot only the way back lies, dimmer than the turn.
        for (int j = head - 3 * step; j >= 0 && j < static_cast<int>(frame.alphas.size()); j -= step) {
            EXPECT_LE(frame.alphas[static_cast<size_t>(j)], frame.alphas[static_cast<size_t>(turn)])
                << c.name << " column " << j;
        }
    }
}

TEST(BusySweepPainter, UncoveredColumnsShowOnlyTheBand)
{
    const struct {
        const char *name;
        double phase;
        double trailLength;
    } cases[] = {
        {"middle, going right", 0.5, kWidth / 4.0},
        {"middle, going left", 1.5, kWidth / 4.0},
        {"short trail", 0.5, kRadius},
        {"no trail", 0.7, 0.0},
    };

    for (const auto &c : cases) {
        const BusySweepPainter painter = sweep(c.trailLength);
        const auto frame = painter.frame(QSizeF(kWidth, kHeight), c.phase);
        QImage image(static_cast<int>(kWidth), static_cast<int>(kHeight), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is read; the transparent fill
            // above means that the colours found later were put there by it.
            QPainter p(&image);
            painter.paintPhase(p, QSizeF(kWidth, kHeight), c.phase);
        }
        // 0.85 * 255 = 216.75 rounds to an alpha of 217. Black keeps its exact value in
        // premultiplied storage, so the comparison needs no tolerance.
        const QRgb band = qRgba(0, 0, 0, qRound(0.85 * 255));
        int outside = 0;
        for (int x = 0; x < image.width(); ++x) {
            // A pixel that the lit span touches even in part is skipped; x + 1 is the pixel's
            // right edge.
            if (x + 1 >= frame.litLeft && x <= frame.litRight) {
                continue;
            }
            ++outside;
            for (int y = 0; y < image.height(); ++y) {
                ASSERT_EQ(QColor::fromRgba(image.pixel(x, y)), QColor::fromRgba(band)) << c.name << " at " << x;
            }
            const size_t column = static_cast<size_t>(x / 2);
            EXPECT_EQ(frame.alphas[column], 0.0) << c.name << " column " << column;
        }
        // Guards against a lit span so wide that the loop skipped nearly all columns and compared
        // next to nothing.
        EXPECT_GT(outside, 300) << c.name;
        // Inside the span, the dot in its full colour.
        EXPECT_EQ(QColor::fromRgba(image.pixel(static_cast<int>(frame.head), static_cast<int>(kRadius))).rgb(),
                  painter.color.rgb())
            << c.name;
    }
}

TEST(BusySweepPainter, RepaintsWhenItDrawsDifferently)
{
    // Both animations are idle and set up alike, so the animation case shows that the identity of
    // the object counts.
    QVariantAnimation animation;
    QVariantAnimation other;
    BusySweepPainter base = sweep();
    base.animation = &animation;

    const struct {
        const char *name;
        std::function<void(BusySweepPainter &)> change;
        bool repaint;
    } cases[] = {
        {"same", [](BusySweepPainter &) {}, false},
        {"trail length",
         [](BusySweepPainter &p) {
             p.trailLength += 1.0;
         },
         true},
        {"colour",
         [](BusySweepPainter &p) {
             p.color = Qt::white;
         },
         true},
        {"backdrop",
         [](BusySweepPainter &p) {
             p.backdropOpacity = 0.55;
         },
         true},
        {"animation",
         [&other](BusySweepPainter &p) {
             p.animation = &other;
         },
         true},
    };

    for (const auto &c : cases) {
        // Each case starts from a fresh copy, so at most one member differs from base.
        BusySweepPainter changed = base;
        c.change(changed);
        EXPECT_EQ(changed.needsRepaint(base), c.repaint) << c.name;
    }
}

TEST(BusySweepPainter, PhaseFollowsTheAnimationsDirection)
{
    QVariantAnimation animation;
    animation.setDuration(1000);
    animation.setStartValue(0.0);
    animation.setEndValue(1.0);
    BusySweepPainter painter = sweep();
    EXPECT_EQ(painter.phase(), 0.0);
    painter.animation = &animation;
    animation.setCurrentTime(250);
    EXPECT_DOUBLE_EQ(painter.phase(), 0.25);
    animation.setDirection(QAbstractAnimation::Backward);
    // The current time counts from the start in both directions, so 250 of 1000 ms gives the value
    // 0.25 again; running backward, the phase is 2 - 0.25 = 1.75.
    animation.setCurrentTime(250);
    EXPECT_DOUBLE_EQ(painter.phase(), 1.75);
}

} // namespace
} // namespace velmar
