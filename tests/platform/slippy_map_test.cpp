/*
 * Drives a map widget with synthetic mouse, wheel and key events and checks its camera, signals
 * and layers, after testing the projection and viewport arithmetic on its own. Most widget tests
 * start from slippyShownMap, because moves and conversions throw until the map has been laid out.
 * Animations run on a clock the test owns: it installs a lambda that reads a local variable, sets
 * that variable and calls advanceAnimation. Gesture tests often turn a screen point into a map
 * position first and check afterwards where that position has gone.
 */
#include "platform/map/slippy_map_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace velmar
{
namespace
{

// A map of a fixed size, shown (offscreen) so that it has been laid out.
std::unique_ptr<SlippyMapWidget> slippyShownMap(const MapCameraState &camera, QSize size = QSize(800, 600))
{
    auto map = std::make_unique<SlippyMapWidget>();
    map->resize(size);
    map->setInitialCamera(camera);
    map->show();
    // Delivers what is still queued after show(), so that the caller gets a map it can move and
    // convert with at once.
    QApplication::sendPostedEvents();
    return map;
}

// The two cameras differ only in rotation, 0 and 30 degrees, so a test run on both shows whether a
// gesture takes the rotation into account.
const MapCameraState kSlippyKiel{{54.32, 10.14}, 12.0, 0.0};
const MapCameraState kSlippyKielTurned{{54.32, 10.14}, 12.0, 30.0};

// Sends the event synchronously: the widget has handled it when this returns. `buttons` are those
// held after the event, so a release has to pass Qt::NoButton, while the left button is still
// named as the one that changed.
void slippyMouse(QWidget *widget,
                 QEvent::Type type,
                 QPointF position,
                 Qt::MouseButtons buttons = Qt::LeftButton,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton; // the button that changed
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

// Presses at `from`, moves in steps to `to` and releases there.
void slippyDrag(QWidget *widget, QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    slippyMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
    // Each move covers a fifth of the way: from x 400 to 300 the pointer passes 380, 360, 340, 320
    // and 300. The last move is already at `to`, so the release adds no distance.
    for (int step = 1; step <= 5; ++step) {
        slippyMouse(widget, QEvent::MouseMove, from + (to - from) * step / 5.0, Qt::LeftButton, modifiers);
    }
    slippyMouse(widget, QEvent::MouseButtonRelease, to, Qt::NoButton, modifiers);
}

TEST(MapProjection, KnownPointsAndTiles)
{
    // At zoom 0 the world is a square of 256 pixels, so latitude 0 and longitude 0 fall in its
    // middle, at 128, 128.
    EXPECT_NEAR(mapProject({0.0, 0.0}, 0.0).x(), 128.0, 1e-9);
    EXPECT_NEAR(mapProject({0.0, 0.0}, 0.0).y(), 128.0, 1e-9);

    // Zoom 14 has 16384 tiles a side: longitude 10.14 gives (10.14 + 180) / 360 * 16384 = 8653.48,
    // so column 8653, and longitude 0 gives 8192. Zoom 3 has 8 a side, so the last two cases are
    // the first and the last tile of the grid. Latitudes 85.0511 and -85.0511 lie at the top and
    // bottom edges and must still give a row inside it.
    const struct {
        LatLng position;
        int z;
        int x;
        int y;
    } cases[] = {
        {{54.32, 10.14}, 14, 8653, 5235},
        {{85.0511, 0.0}, 14, 8192, 0},
        {{85.0511, -180.0}, 3, 0, 0},
        {{-85.0511, 179.999}, 3, 7, 7},
    };

    for (const auto &c : cases) {
        const TileId tile = mapTileAt(c.position, c.z);
        EXPECT_EQ(tile, (TileId{c.z, c.x, c.y})) << c.position.latitude << " " << c.position.longitude;
    }
}

TEST(MapViewport, ScreenToMapAndBackOnATurnedMap)
{
    const MapViewport view(kSlippyKielTurned, QSizeF(800, 600));
    // Two corners, the centre and a point between whole pixels: the two conversions must undo each
    // other everywhere in the view, not just at the centre the rotation leaves in place.
    for (const QPointF point : {QPointF(0, 0), QPointF(400, 300), QPointF(799, 0), QPointF(123.25, 587.5)}) {
        const QPointF back = view.toScreen(view.toMap(point));
        EXPECT_NEAR(back.x(), point.x(), 1e-6);
        EXPECT_NEAR(back.y(), point.y(), 1e-6);
    }
    // The centre is the camera's position, and north is turned 30° clockwise.
    const QPointF center = view.toScreen(kSlippyKiel.center);
    EXPECT_NEAR(center.x(), 400.0, 1e-6);
    EXPECT_NEAR(center.y(), 300.0, 1e-6);
    const QPointF north = view.toScreen({54.33, 10.14}) - center;
    // Screen y grows downwards, so -y points up, and atan2(x, -y) is the angle clockwise from
    // straight up. A positive rotation thus leans north to the right.
    EXPECT_NEAR(std::atan2(north.x(), -north.y()) * 180.0 / M_PI, 30.0, 1e-6);
}

TEST(MapViewport, VisibleBoundsOfATurnedViewHoldItsCorners)
{
    // A turned view covers a slanted rectangle of the map, so its bounds must be taken from all
    // four corners; the top left and bottom right alone would do only for some rotations.
    for (const double rotation : {0.0, 30.0, -75.0, 180.0}) {
        const MapViewport view({{54.32, 10.14}, 10.0, rotation}, QSizeF(1000, 400));
        const LatLngBounds bounds = view.visibleBounds();
        for (const QPointF corner : {QPointF(0, 0), QPointF(1000, 0), QPointF(0, 400), QPointF(1000, 400)}) {
            const LatLng position = view.toMap(corner);
            // The small slack allows for rounding, since a corner can lie exactly on the bound it
            // defines.
            EXPECT_GE(position.latitude, bounds.southWest.latitude - 1e-9) << rotation;
            EXPECT_LE(position.latitude, bounds.northEast.latitude + 1e-9) << rotation;
            EXPECT_GE(position.longitude, bounds.southWest.longitude - 1e-9) << rotation;
            EXPECT_LE(position.longitude, bounds.northEast.longitude + 1e-9) << rotation;
        }
    }
}

TEST(MapViewport, MetresPerPixelFollowZoomAndLatitude)
{
    const MapViewport equator({{0, 0}, 0.0, 0.0}, QSizeF(256, 256));
    // The whole equator takes 256 pixels at zoom 0, about 156543 metres each.
    EXPECT_NEAR(equator.metersPerPixel(0.0), 40075016.686 / 256.0, 1e-3);
    const MapViewport kiel({{54.32, 10.14}, 14.0, 0.0}, QSizeF(256, 256));
    // Each zoom level doubles the pixels, so zoom 14 has 256 * 16384 of them around the world. The
    // cosine shortens the circle of latitude, which leaves about 5.57 metres per pixel here.
    EXPECT_NEAR(kiel.metersPerPixel(54.32), 40075016.686 * std::cos(54.32 * M_PI / 180.0) / (256.0 * 16384.0), 1e-9);
}

TEST(SlippyMap, MovesAndConversionsFailBeforeTheFirstLayout)
{
    // Never shown, so it has had no layout and every move or conversion below must throw.
    SlippyMapWidget map;
    map.setInitialCamera(kSlippyKiel); // the starting camera may be set any time
    EXPECT_EQ(map.camera(), kSlippyKiel);
    EXPECT_FALSE(map.isRendered());
    EXPECT_THROW(map.jumpTo({54.0, 10.0}), MapNotRenderedError);
    EXPECT_THROW(map.animateTo({54.0, 10.0}, 10.0), MapNotRenderedError);
    EXPECT_THROW(map.animateRotation(45.0), MapNotRenderedError);
    EXPECT_THROW(map.jumpToFit(MapFit::ofPoints({{54.0, 10.0}})), MapNotRenderedError);
    EXPECT_THROW((void)map.toMap(QPointF(10, 10)), MapNotRenderedError);
    EXPECT_THROW((void)map.toScreen({54.0, 10.0}), MapNotRenderedError);
    EXPECT_THROW((void)map.visibleBounds(), MapNotRenderedError);
    // The error is one of the application's own.
    try {
        // The same call has just been seen to throw. If the error were not an AppError, it would
        // escape this handler and fail the test.
        map.jumpTo({54.0, 10.0});
    } catch (const AppError &error) {
        EXPECT_FALSE(error.text().isEmpty());
    }
    // Gestures on it do nothing and throw nothing.
    slippyDrag(&map, QPointF(10, 10), QPointF(60, 60));
    EXPECT_EQ(map.camera(), kSlippyKiel);
}

TEST(SlippyMap, ZoomStaysWithinTheRangeSetAtRunTime)
{
    const auto map = slippyShownMap(kSlippyKiel);
    QSignalSpy changes(map.get(), &SlippyMapWidget::cameraChanged);
    // The camera stands at zoom 12, above the new maximum of 10, so setting the range has to move
    // it.
    map->setZoomRange(3.0, 10.0);
    EXPECT_DOUBLE_EQ(map->camera().zoom, 10.0); // the camera is brought into the new range at once
    ASSERT_EQ(changes.size(), 1);
    // The second argument of cameraChanged says whether a gesture of the user moved the camera; a
    // change of range does not count as one.
    EXPECT_FALSE(changes[0][1].toBool());

    // A zoom above the range ends at 10, one below it at 3, and one inside is kept as it is,
    // without rounding to a whole level.
    const struct {
        double asked;
        double expected;
    } cases[] = {{15.0, 10.0}, {1.0, 3.0}, {7.25, 7.25}};

    for (const auto &c : cases) {
        map->jumpTo(kSlippyKiel.center, c.asked);
        EXPECT_DOUBLE_EQ(map->camera().zoom, c.expected) << c.asked;
    }
    // Wheel zoom stops at the limit too.
    map->jumpTo(kSlippyKiel.center, 9.9);
    // An angle delta of 240 zooms one whole level in WheelZoomsAboutTheCursor, so 600 from 9.9
    // would go well past 10 without the limit.
    QWheelEvent wheel(QPointF(400, 300),
                      map->mapToGlobal(QPointF(400, 300)),
                      QPoint(),
                      QPoint(0, 600),
                      Qt::NoButton,
                      Qt::NoModifier,
                      Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(map.get(), &wheel);
    EXPECT_DOUBLE_EQ(map->camera().zoom, 10.0);
}

TEST(SlippyMap, AnimatedMoveFollowsTheEaseInOutCurve)
{
    // The curve starts slowly: a quarter of the time covers about 13% of the way, and half the
    // time covers half of it.
    EXPECT_NEAR(mapEaseInOut(0.25), 0.129, 0.0005);
    EXPECT_NEAR(mapEaseInOut(0.5), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(mapEaseInOut(1.0), 1.0);
    EXPECT_DOUBLE_EQ(mapEaseInOut(0.0), 0.0);

    const auto map = slippyShownMap(kSlippyKiel);
    // The map reads this variable through the lambda, so assigning to it is what makes time pass.
    // It starts at 1000, not 0, so that a move which used the absolute time instead of the time
    // since its start would fail.
    qint64 clock = 1000;
    map->setAnimationClock([&clock] {
        return clock;
    });
    QSignalSpy changes(map.get(), &SlippyMapWidget::cameraChanged);

    const LatLng from = kSlippyKiel.center;
    const LatLng to{54.52, 10.54};
    map->animateTo(to); // no zoom given: it stays

    // `at` is in milliseconds since the start. The move is over at 500, so 125 and 250 are a
    // quarter and a half of it, and the shares are those of the curve above.
    const struct {
        qint64 at;
        double share;
    } steps[] = {{125, 0.129}, {250, 0.5}, {500, 1.0}};

    for (const auto &step : steps) {
        clock = 1000 + step.at;
        map->advanceAnimation();
        // The part of the way already covered: at 125 ms the latitude should be 54.32 + 0.129 *
        // 0.2, about 54.3458.
        EXPECT_NEAR((map->camera().center.latitude - from.latitude) / (to.latitude - from.latitude), step.share, 0.001)
            << step.at;
        EXPECT_NEAR(
            (map->camera().center.longitude - from.longitude) / (to.longitude - from.longitude), step.share, 0.001)
            << step.at;
        EXPECT_DOUBLE_EQ(map->camera().zoom, kSlippyKiel.zoom);
    }
    // The end must equal the target exactly; a remainder from interpolation would show here.
    EXPECT_EQ(map->camera().center, to);
    EXPECT_FALSE(map->isAnimating());
    for (const QList<QVariant> &change : changes) {
        EXPECT_FALSE(change[1].toBool()); // the map's own move
    }

    // Rotation alone turns the shorter way and ends where asked.
    map->rotateTo(350.0);
    clock = 5000;
    map->animateRotation(10.0);
    clock = 5250;
    map->advanceAnimation();
    // From 350 to 10 the shorter way is 20 degrees forwards, not 340 back. Halfway the rotation
    // reads 360 and not 0, so it may run past a full turn while moving, and only the end is given
    // as 10.
    EXPECT_NEAR(map->camera().rotation, 360.0, 1e-6);
    clock = 5500;
    map->advanceAnimation();
    EXPECT_DOUBLE_EQ(map->camera().rotation, 10.0);
    EXPECT_EQ(map->camera().center, to);
}

TEST(SlippyMap, OnlyTheUsersGesturesSetTheGestureFlag)
{
    const auto map = slippyShownMap(kSlippyKielTurned);
    qint64 clock = 0;
    map->setAnimationClock([&clock] {
        return clock;
    });
    QSignalSpy changes(map.get(), &SlippyMapWidget::cameraChanged);

    map->jumpTo({54.0, 10.0}, 11.0);
    map->animateTo({54.1, 10.1}, 12.0, 15.0);
    // Later than the 500 ms an animation takes, so the single advance below finishes the move.
    clock = 600;
    map->advanceAnimation();
    map->jumpToFit(MapFit::ofPoints({{54.0, 10.0}, {54.2, 10.4}}, QMarginsF(20, 20, 20, 20)));
    // The fit leaves the camera closer in than zoom 8, so the new maximum moves it once more.
    map->setZoomRange(0.0, 8.0);
    // At least one signal each for the jump, the animation, the fit and the change of range;
    // without this count the loop below could pass on an empty list.
    ASSERT_GE(changes.size(), 4);
    for (const QList<QVariant> &change : changes) {
        EXPECT_FALSE(change[1].toBool());
    }

    // Drops the signals of the map's own moves, so that the next loop sees those of the drag
    // alone.
    changes.clear();
    slippyDrag(map.get(), QPointF(400, 300), QPointF(300, 250));
    ASSERT_FALSE(changes.isEmpty());
    for (const QList<QVariant> &change : changes) {
        EXPECT_TRUE(change[1].toBool());
    }
    changes.clear();
    // Panning with a key counts as a gesture of the user just as a drag does.
    QTest::keyClick(map.get(), Qt::Key_Left);
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_TRUE(changes.last()[1].toBool());
}

TEST(SlippyMap, DragPansTheMapUnderThePointer)
{
    // Whatever the rotation, the position grabbed stays under the pointer.
    for (const MapCameraState &camera : {kSlippyKiel, kSlippyKielTurned}) {
        const auto map = slippyShownMap(camera);
        const QPointF from(420, 310);
        const QPointF to(250, 400);
        // Taken before the drag, because the same pixel stands for another position once the
        // camera has moved.
        const LatLng grabbed = map->toMap(from);
        slippyDrag(map.get(), from, to);
        const QPointF now = map->toScreen(grabbed);
        EXPECT_NEAR(now.x(), to.x(), 1e-6) << camera.rotation;
        EXPECT_NEAR(now.y(), to.y(), 1e-6) << camera.rotation;
        EXPECT_DOUBLE_EQ(map->camera().rotation, camera.rotation);
    }
}

TEST(SlippyMap, CtrlDragTurnsAroundTheCentre)
{
    const auto map = slippyShownMap(kSlippyKiel);
    // From straight right of the centre to straight below it: a quarter turn clockwise.
    slippyMouse(map.get(), QEvent::MouseButtonPress, QPointF(600, 300), Qt::LeftButton, Qt::ControlModifier);
    // The pointer goes round a circle of 200 pixels about the centre, 9 degrees a step. As screen
    // y grows downwards, a growing angle runs clockwise, and step 10 ends at 400, 500, where the
    // button is released.
    for (int step = 1; step <= 10; ++step) {
        const double angle = M_PI / 2.0 * step / 10.0;
        slippyMouse(map.get(),
                    QEvent::MouseMove,
                    QPointF(400 + 200 * std::cos(angle), 300 + 200 * std::sin(angle)),
                    Qt::LeftButton,
                    Qt::ControlModifier);
    }
    slippyMouse(map.get(), QEvent::MouseButtonRelease, QPointF(400, 500), Qt::NoButton, Qt::ControlModifier);
    EXPECT_NEAR(map->camera().rotation, 90.0, 1e-6);
    // With Ctrl held the drag only turns the map; a pan mixed into it would shift the centre.
    EXPECT_NEAR(map->camera().center.latitude, kSlippyKiel.center.latitude, 1e-9);
    EXPECT_NEAR(map->camera().center.longitude, kSlippyKiel.center.longitude, 1e-9);
}

TEST(SlippyMap, WheelZoomsAboutTheCursor)
{
    for (const MapCameraState &camera : {kSlippyKiel, kSlippyKielTurned}) {
        const auto map = slippyShownMap(camera);
        QSignalSpy changes(map.get(), &SlippyMapWidget::cameraChanged);
        // Well away from the centre at 400, 300: a zoom about the centre would move the position
        // under this point and fail the checks below.
        const QPointF cursor(620, 140);
        const LatLng under = map->toMap(cursor);
        QWheelEvent wheel(cursor,
                          map->mapToGlobal(cursor),
                          QPoint(),
                          QPoint(0, 240),
                          Qt::NoButton,
                          Qt::NoModifier,
                          Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(map.get(), &wheel);
        // An angle delta of 240, two notches of a common wheel, is one zoom level, applied at once
        // without an animation.
        EXPECT_NEAR(map->camera().zoom, camera.zoom + 1.0, 1e-9);
        const QPointF now = map->toScreen(under);
        EXPECT_NEAR(now.x(), cursor.x(), 1e-6);
        EXPECT_NEAR(now.y(), cursor.y(), 1e-6);
        // One wheel event gives one signal, although both the zoom and the centre change.
        ASSERT_EQ(changes.size(), 1);
        EXPECT_TRUE(changes[0][1].toBool());
    }
}

TEST(SlippyMap, DoubleClickZoomsInOneLevelAboutThePoint)
{
    const auto map = slippyShownMap(kSlippyKielTurned);
    qint64 clock = 0;
    map->setAnimationClock([&clock] {
        return clock;
    });
    const QPointF point(200, 450);
    const LatLng under = map->toMap(point);
    // Qt's order for a double click: the second press arrives as MouseButtonDblClick in place of a
    // MouseButtonPress, and each of the two has its release.
    slippyMouse(map.get(), QEvent::MouseButtonPress, point);
    slippyMouse(map.get(), QEvent::MouseButtonRelease, point, Qt::NoButton);
    slippyMouse(map.get(), QEvent::MouseButtonDblClick, point);
    slippyMouse(map.get(), QEvent::MouseButtonRelease, point, Qt::NoButton);
    EXPECT_TRUE(map->isAnimating());
    // The clock stood at 0 when the zoom began, so this is exactly its end.
    clock = kMapAnimationMs;
    map->advanceAnimation();
    EXPECT_DOUBLE_EQ(map->camera().zoom, 13.0);
    const QPointF now = map->toScreen(under);
    EXPECT_NEAR(now.x(), point.x(), 1e-6);
    EXPECT_NEAR(now.y(), point.y(), 1e-6);
}

TEST(SlippyMap, KeysPanAndZoom)
{
    const auto map = slippyShownMap(kSlippyKiel);
    qint64 clock = 0;
    map->setAnimationClock([&clock] {
        return clock;
    });
    const LatLng start = map->camera().center;
    QTest::keyClick(map.get(), Qt::Key_Right);
    // Checked while the clock still stands at 0: the arrow keys pan at once, whereas plus and
    // minus below start an animation that needs the clock to move.
    EXPECT_GT(map->camera().center.longitude, start.longitude);
    QTest::keyClick(map.get(), Qt::Key_Up);
    EXPECT_GT(map->camera().center.latitude, start.latitude);
    QTest::keyClick(map.get(), Qt::Key_Plus);
    clock = kMapAnimationMs;
    map->advanceAnimation();
    EXPECT_DOUBLE_EQ(map->camera().zoom, 13.0);
    QTest::keyClick(map.get(), Qt::Key_Minus);
    // The second zoom began at kMapAnimationMs, so it ends one more duration after that.
    clock = 2 * kMapAnimationMs;
    map->advanceAnimation();
    EXPECT_DOUBLE_EQ(map->camera().zoom, 12.0);
}

TEST(SlippyMap, FitsShowThePointsInsideTheInset)
{
    const QList<LatLng> points{{54.30, 10.10}, {54.50, 10.60}, {54.40, 10.30}};
    // Left, top, right and bottom: in a view of 800 by 600 the room runs from x 30 to 770 and from
    // y 60 to 580. Top and bottom differ, so a fit that centred the points in the whole view would
    // be noticed.
    const QMarginsF inset(30, 60, 30, 20);
    for (const double rotation : {0.0, 30.0}) {
        const auto map = slippyShownMap({{0, 0}, 3.0, rotation});
        map->jumpToFit(MapFit::ofPoints(points, inset));
        const QRectF room = QRectF(QPointF(0, 0), QSizeF(map->size())).marginsRemoved(inset);
        // Lying inside the room is not enough, as a zoom far too low would do that too. At least
        // one point must touch an edge, which shows that the fit could not be any closer.
        bool touches = false;
        for (const LatLng &point : points) {
            const QPointF screen = map->toScreen(point);
            // The room is widened by a millionth of a pixel, since a point lying on its edge may
            // fall just outside by rounding.
            EXPECT_TRUE(room.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(screen)) << rotation;
            touches = touches || std::abs(screen.x() - room.left()) < 1e-6 || std::abs(screen.x() - room.right()) < 1e-6
                      || std::abs(screen.y() - room.top()) < 1e-6 || std::abs(screen.y() - room.bottom()) < 1e-6;
        }
        EXPECT_TRUE(touches) << "the fit is as large as the room allows, rotation " << rotation;
    }

    // A single point gets the highest zoom allowed; bounds respect the lowest.
    const auto map = slippyShownMap(kSlippyKiel);
    // A single point has no extent that could set a zoom, so the limits decide; with both at 16
    // there is one possible answer.
    MapFit single = MapFit::ofPoints({{54.0, 10.0}});
    single.minZoom = 16.0;
    single.maxZoom = 16.0;
    EXPECT_DOUBLE_EQ(map->fittedCamera(single).zoom, 16.0);
    EXPECT_NEAR(map->fittedCamera(single).center.latitude, 54.0, 1e-9);
    // These bounds span 340 degrees of longitude, which would need a zoom of about 1.7 to fit 800
    // pixels. The minimum of 4 wins, even though the bounds then reach beyond the view.
    MapFit world = MapFit::ofBounds({{-60, -170}, {60, 170}});
    world.minZoom = 4.0;
    EXPECT_DOUBLE_EQ(map->fittedCamera(world).zoom, 4.0);
    // No position at all leaves the camera where it is.
    EXPECT_EQ(map->fittedCamera(MapFit::ofPoints({})), map->camera());
}

// A layer that records what it is offered and captures presses when asked to.
class SlippyProbeLayer : public MapLayer
{
public:
    // The answer to a press: with true the layer takes the gesture, and the moves and the release
    // come to it; with false it gets neither.
    bool capture = false;
    bool consumeTaps = false;
    bool consumeLongPress = false;
    // The calls in the order they arrive. Tests compare the whole list, so a call too many fails
    // as well as one missing.
    QStringList seen;

    void paint(QPainter &, const MapViewport &) override {}

    bool pointerPressed(const MapPointerEvent &) override
    {
        seen << QStringLiteral("press");
        return capture;
    }

    void pointerMoved(const MapPointerEvent &) override { seen << QStringLiteral("move"); }

    void pointerReleased(const MapPointerEvent &) override { seen << QStringLiteral("release"); }

    bool tapped(const MapPointerEvent &) override
    {
        seen << QStringLiteral("tap");
        return consumeTaps;
    }

    bool longPressStarted(const MapPointerEvent &) override
    {
        seen << QStringLiteral("longPress");
        return consumeLongPress;
    }

    void longPressMoved(const MapPointerEvent &) override { seen << QStringLiteral("longMove"); }

    void longPressEnded(const MapPointerEvent &) override { seen << QStringLiteral("longEnd"); }
};

TEST(SlippyMap, TapReachesTheMapWithItsPositionOnATurnedMap)
{
    const auto map = slippyShownMap(kSlippyKielTurned);
    // The map owns the layer once it is added, so the test keeps a plain pointer and must not
    // delete it.
    auto *layer = new SlippyProbeLayer;
    map->addLayer(layer);
    QSignalSpy taps(map.get(), &SlippyMapWidget::tapped);
    const QPointF point(150.5, 420.25);
    slippyMouse(map.get(), QEvent::MouseButtonPress, point);
    slippyMouse(map.get(), QEvent::MouseMove, point + QPointF(3, 2)); // within the slop
    slippyMouse(map.get(), QEvent::MouseButtonRelease, point + QPointF(3, 2), Qt::NoButton);
    ASSERT_EQ(taps.size(), 1);
    const auto position = taps[0][0].value<LatLng>();
    // Converting after the release is valid because a tap leaves the camera where it was. The
    // position reported is that of the release, not of the press.
    const LatLng expected = map->toMap(point + QPointF(3, 2));
    EXPECT_NEAR(position.latitude, expected.latitude, 1e-12);
    EXPECT_NEAR(position.longitude, expected.longitude, 1e-12);
    EXPECT_EQ(taps[0][1].toPointF(), point + QPointF(3, 2));
    // The layer did not capture the press, so it hears of neither the small move nor the release,
    // only of the finished tap.
    EXPECT_EQ(layer->seen, (QStringList{"press", "tap"}));

    // A layer that consumes the tap keeps it from the map.
    layer->consumeTaps = true;
    slippyMouse(map.get(), QEvent::MouseButtonPress, point);
    slippyMouse(map.get(), QEvent::MouseButtonRelease, point, Qt::NoButton);
    // Still the one tap from before: the second went no further than the layer.
    EXPECT_EQ(taps.size(), 1);
}

TEST(SlippyMap, LongPressReachesTheMapOrTheLayerThatTakesIt)
{
    const auto map = slippyShownMap(kSlippyKielTurned);
    auto *layer = new SlippyProbeLayer;
    map->addLayer(layer);
    QSignalSpy longPresses(map.get(), &SlippyMapWidget::longPressed);
    QSignalSpy taps(map.get(), &SlippyMapWidget::tapped);
    // Kept so that the move of 40 pixels after the long press can be shown to leave the camera
    // alone.
    const MapCameraState before = map->camera();
    const QPointF point(300, 200);
    slippyMouse(map.get(), QEvent::MouseButtonPress, point);
    // The long-press timer may fire late on a loaded machine.
    ASSERT_TRUE(QTest::qWaitFor(
        [&longPresses] {
            return !longPresses.isEmpty();
        },
        SlippyMapWidget::kLongPressMs + 10000));
    ASSERT_EQ(longPresses.size(), 1);
    const LatLng expected = map->toMap(point);
    EXPECT_NEAR(longPresses[0][0].value<LatLng>().latitude, expected.latitude, 1e-12);
    EXPECT_NEAR(longPresses[0][0].value<LatLng>().longitude, expected.longitude, 1e-12);
    slippyMouse(map.get(), QEvent::MouseMove, point + QPointF(40, 0)); // after the long press: no pan
    slippyMouse(map.get(), QEvent::MouseButtonRelease, point + QPointF(40, 0), Qt::NoButton);
    // The release after a long press must not count as a tap as well.
    EXPECT_EQ(taps.size(), 0);
    EXPECT_EQ(map->camera(), before);

    // A layer that takes the long press gets its moves and end; the map reports nothing.
    layer->consumeLongPress = true;
    layer->seen.clear();
    slippyMouse(map.get(), QEvent::MouseButtonPress, point);
    // Waits on the layer's own record, since the map sends no signal for a long press that a layer
    // has taken.
    ASSERT_TRUE(QTest::qWaitFor(
        [layer] {
            return layer->seen.contains(QStringLiteral("longPress"));
        },
        SlippyMapWidget::kLongPressMs + 10000));
    slippyMouse(map.get(), QEvent::MouseMove, point + QPointF(40, 0));
    slippyMouse(map.get(), QEvent::MouseButtonRelease, point + QPointF(40, 0), Qt::NoButton);
    EXPECT_EQ(longPresses.size(), 1);
    // The layer did not capture the press, so the move and the release reach it as longMove and
    // longEnd, not as move and release.
    EXPECT_EQ(layer->seen, (QStringList{"press", "longPress", "longMove", "longEnd"}));

    // Moving beyond the slop before the time is up is a pan, not a long press.
    layer->seen.clear();
    slippyDrag(map.get(), point, point + QPointF(30, 30));
    // Waits past the long-press time, so that a timer left running by the drag would have fired
    // before the checks.
    QTest::qWait(SlippyMapWidget::kLongPressMs + 100);
    EXPECT_EQ(longPresses.size(), 1);
    EXPECT_EQ(layer->seen, (QStringList{"press"}));
}

TEST(SlippyMap, ALayerThatCapturesThePressStopsThePan)
{
    const auto map = slippyShownMap(kSlippyKiel);
    auto *below = new SlippyProbeLayer;
    auto *above = new SlippyProbeLayer;
    above->capture = true;
    map->addLayer(below);
    // Added last, so it lies on top and is offered the press first.
    map->addLayer(above);
    QSignalSpy taps(map.get(), &SlippyMapWidget::tapped);
    const MapCameraState before = map->camera();
    slippyDrag(map.get(), QPointF(400, 300), QPointF(200, 100));
    EXPECT_EQ(map->camera(), before);
    // The five moves are the five steps of slippyDrag; each one reaches the layer that captured
    // the press.
    EXPECT_EQ(above->seen, (QStringList{"press", "move", "move", "move", "move", "move", "release"}));
    EXPECT_TRUE(below->seen.isEmpty()); // offered top first; the capture ends the offer
    EXPECT_EQ(taps.size(), 0);

    // A layer that lets the pointer through is offered nothing.
    above->setLetsPointerThrough(true);
    above->seen.clear();
    slippyDrag(map.get(), QPointF(400, 300), QPointF(200, 100));
    EXPECT_TRUE(above->seen.isEmpty());
    // With the upper layer passed over and the lower one not capturing, the drag pans the map
    // again.
    EXPECT_NE(map->camera(), before);
}

TEST(SlippyMap, LayersAreOwnedByTheMapAndPaintBottomFirst)
{
    // Each layer fills the view with its colour: the top one shows.
    class FillLayer : public MapLayer
    {
    public:
        explicit FillLayer(QColor color)
            : m_color(color)
        {
        }

        void paint(QPainter &painter, const MapViewport &viewport) override
        {
            painter.fillRect(QRectF(QPointF(0, 0), viewport.size()), m_color);
        }

    private:
        QColor m_color;
    };

    const auto map = slippyShownMap(kSlippyKiel, QSize(64, 48));
    // A QPointer becomes null when its object is deleted, which is how the test can later tell
    // that removeLayer deleted the layer.
    QPointer<MapLayer> red = new FillLayer(Qt::red);
    QPointer<MapLayer> blue = new FillLayer(Qt::blue);
    map->addLayer(red);
    // Index 0 is the bottom, so blue goes beneath red although it was added later.
    map->insertLayer(0, blue);
    EXPECT_EQ(map->layers(), (QList<MapLayer *>{blue, red}));
    EXPECT_EQ(red->map(), map.get());
    EXPECT_EQ(map->grab().toImage().pixelColor(10, 10), QColor(Qt::red));

    // Taking a layer out hands it back to the caller, with neither parent nor map, so the test has
    // to delete it itself.
    MapLayer *taken = map->takeLayer(red);
    ASSERT_EQ(taken, red.data());
    EXPECT_EQ(taken->parent(), nullptr);
    EXPECT_EQ(taken->map(), nullptr);
    EXPECT_EQ(map->grab().toImage().pixelColor(10, 10), QColor(Qt::blue));
    delete taken;

    map->setBackgroundColor(Qt::black);
    // Unlike takeLayer, this deletes the layer, and with none left the background shows.
    map->removeLayer(blue);
    EXPECT_TRUE(blue.isNull());
    EXPECT_EQ(map->grab().toImage().pixelColor(10, 10), QColor(Qt::black));

    // A layer deleted elsewhere leaves the map; the map deletes the layers it still holds.
    auto *gone = new FillLayer(Qt::green);
    map->addLayer(gone);
    delete gone;
    // The map must drop the layer from its list by itself; a pointer left there would dangle at
    // the next paint.
    EXPECT_TRUE(map->layers().isEmpty());
}

} // namespace
} // namespace velmar
