// The thumbnail strip under a picture viewer: where it scrolls the shown picture to, when it does not scroll,
// what an empty strip shows, and how mouse and keyboard reach its tiles.
#include "app/widgets/thumbnail_strip.h"

#include "app/assets.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace velmar
{
namespace
{

constexpr int kWindowWidth = 800;

// Thumbnails that paint a red field and count how often they were asked to.
QList<ThumbnailStrip::Thumbnail> redThumbnails(int count, int *painted = nullptr)
{
    QList<ThumbnailStrip::Thumbnail> thumbnails;
    for (int i = 0; i < count; ++i) {
        thumbnails.append([painted](QPainter &painter, const QRectF &target) {
            painter.fillRect(target, Qt::red);
            if (painted != nullptr) {
                ++*painted;
            }
        });
    }
    return thumbnails;
}

class Strip : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        window = std::make_unique<QWidget>();
        window->resize(kWindowWidth, 300);
        strip = new ThumbnailStrip(window.get());
        strip->setGeometry(0, 100, kWindowWidth, strip->height());
    }

    void TearDown() override
    {
        window.reset();
        test::AppFixture::TearDown();
    }

    void showAndSettle()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(ThumbnailStrip::kScrollMillis + 150);
    }

    std::unique_ptr<QWidget> window;
    ThumbnailStrip *strip = nullptr;
};

TEST_F(Strip, TheShownPictureIsScrolledTowardsTheMiddleOfTheWindowWithinTheScrollRange)
{
    // 30 tiles of 80 px under a window of 800: the largest offset is 2400 - 800.
    const struct {
        const char *name;
        int index;
        int offset;
    } cases[] = {
        {"the first stays at the start", 0, 0},
        {"the second would go negative", 1, 0},
        {"one in the middle: index x 88 - 400 + 44", 10, 10 * 88 - 400 + 44},
        {"the last stops at the end", 29, 2400 - 800},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        window = std::make_unique<QWidget>();
        window->resize(kWindowWidth, 300);
        strip = new ThumbnailStrip(window.get());
        strip->setGeometry(0, 100, kWindowWidth, strip->height());
        // Given before the strip has its width: the scroll after the first frame takes it to its place.
        strip->setThumbnails(redThumbnails(30), {}, c.index);
        showAndSettle();
        EXPECT_EQ(strip->maxScrollOffset(), 2400 - 800);
        EXPECT_EQ(strip->scrollOffset(), c.offset);
    }

    // A later change of the shown picture scrolls again, from wherever the strip stands.
    strip->horizontalScrollBar()->setValue(0);
    strip->setThumbnails(redThumbnails(30), {}, 12);
    QTest::qWait(ThumbnailStrip::kScrollMillis / 3);
    EXPECT_GT(strip->scrollOffset(), 0);
    EXPECT_LT(strip->scrollOffset(), 12 * 88 - 356) << "it moves over 300 ms, not at once";
    QTest::qWait(ThumbnailStrip::kScrollMillis);
    EXPECT_EQ(strip->scrollOffset(), 12 * 88 - 356);
}

TEST_F(Strip, OnlyAChangedIndexOfALiveStripScrolls)
{
    strip->setThumbnails(redThumbnails(30), {}, 10);
    showAndSettle();
    QSignalSpy scrolls(strip, &ThumbnailStrip::scrollStarted);

    // The user has scrolled away; a rebuild with the same index (new marks, new pictures) leaves it there.
    strip->horizontalScrollBar()->setValue(0);
    strip->setThumbnails(redThumbnails(31), {3, 4}, 10);
    QTest::qWait(ThumbnailStrip::kScrollMillis + 50);
    EXPECT_EQ(scrolls.count(), 0);
    EXPECT_EQ(strip->scrollOffset(), 0);

    strip->setThumbnails(redThumbnails(31), {3, 4}, 11);
    EXPECT_EQ(scrolls.count(), 1);

    // A strip that goes before its first frame never scrolls, and nothing runs on after it.
    auto *shortLived = new ThumbnailStrip(window.get());
    shortLived->setGeometry(0, 0, kWindowWidth, shortLived->height());
    shortLived->setThumbnails(redThumbnails(30), {}, 20);
    shortLived->show();
    int started = 0;
    QObject guard;
    QObject::connect(shortLived, &ThumbnailStrip::scrollStarted, &guard, [&started] {
        ++started;
    });
    delete shortLived;
    QTest::qWait(ThumbnailStrip::kScrollMillis + 50);
    EXPECT_EQ(started, 0);
}

TEST_F(Strip, AnEmptyStripIsTheDarkBandAlone)
{
    int painted = 0;
    for (const int count : {0, 3}) {
        SCOPED_TRACE(count);
        painted = 0;
        strip->setThumbnails(redThumbnails(count, &painted), {}, 0);
        showAndSettle();
        QImage shot(strip->size(), QImage::Format_ARGB32);
        shot.fill(Qt::white);
        strip->render(&shot);
        // The 8 px above the band stay empty, the band is black at half opacity over the white.
        EXPECT_EQ(shot.pixelColor(10, 3), QColor(Qt::white));
        const QColor band = shot.pixelColor(strip->width() - 5, ThumbnailStrip::kBandMargin + 2);
        EXPECT_NEAR(band.red(), 127, 2);
        EXPECT_EQ(band.red(), band.blue());
        const QColor middleOfFirstTile = shot.pixelColor(40, strip->height() / 2);
        if (count == 0) {
            EXPECT_EQ(painted, 0);
            EXPECT_EQ(middleOfFirstTile, band);
        } else {
            EXPECT_GT(painted, 0);
            EXPECT_EQ(middleOfFirstTile, QColor(Qt::red));
        }
    }
}

TEST_F(Strip, MouseAndKeyboardTapAndPressTilesLong)
{
    strip->setThumbnails(redThumbnails(5), {}, 0);
    showAndSettle();
    QSignalSpy taps(strip, &ThumbnailStrip::tapped);
    QSignalSpy longPresses(strip, &ThumbnailStrip::longPressed);
    // The viewport takes the mouse; the strip handles its events in the viewport's coordinates.
    QWidget *band = strip->viewport();
    const QPoint middleOfTile2 = strip->entryRect(2).center();

    QTest::mouseClick(band, Qt::LeftButton, {}, middleOfTile2);
    ASSERT_EQ(taps.count(), 1);
    EXPECT_EQ(taps.takeFirst().at(0).toInt(), 2);

    // Held down: a long press and no tap on release.
    QTest::mousePress(band, Qt::LeftButton, {}, middleOfTile2);
    QTest::qWait(700);
    QTest::mouseRelease(band, Qt::LeftButton, {}, middleOfTile2);
    ASSERT_EQ(longPresses.count(), 1);
    EXPECT_EQ(longPresses.takeFirst().at(0).toInt(), 2);
    EXPECT_EQ(taps.count(), 0);

    // A right click presses the tile under it long.
    const QPoint tile4 = strip->entryRect(4).center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, tile4, band->mapToGlobal(tile4));
    QApplication::sendEvent(band, &rightClick);
    ASSERT_EQ(longPresses.count(), 1);
    EXPECT_EQ(longPresses.takeFirst().at(0).toInt(), 4);

    // The keyboard: the arrows move between tiles (not past the ends), Enter taps, Menu and Shift+F10 press.
    strip->setFocus();

    const struct {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int tapped;      // -1: none
        int longPressed; // -1: none
    } keys[] = {
        {"Home", Qt::Key_Home, {}, -1, -1},
        {"Left at the start", Qt::Key_Left, {}, -1, -1},
        {"Enter", Qt::Key_Return, {}, 0, -1},
        {"Right", Qt::Key_Right, {}, -1, -1},
        {"Right", Qt::Key_Right, {}, -1, -1},
        {"Space", Qt::Key_Space, {}, 2, -1},
        {"Menu", Qt::Key_Menu, {}, -1, 2},
        {"End", Qt::Key_End, {}, -1, -1},
        {"Right at the end", Qt::Key_Right, {}, -1, -1},
        {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier, -1, 4},
        {"F10 alone", Qt::Key_F10, {}, -1, -1},
    };

    for (const auto &k : keys) {
        SCOPED_TRACE(k.name);
        QTest::keyClick(strip, k.key, k.modifiers);
        ASSERT_EQ(taps.count(), k.tapped < 0 ? 0 : 1);
        ASSERT_EQ(longPresses.count(), k.longPressed < 0 ? 0 : 1);
        if (k.tapped >= 0) {
            EXPECT_EQ(taps.takeFirst().at(0).toInt(), k.tapped);
        }
        if (k.longPressed >= 0) {
            EXPECT_EQ(longPresses.takeFirst().at(0).toInt(), k.longPressed);
        }
    }
}

} // namespace
} // namespace velmar
