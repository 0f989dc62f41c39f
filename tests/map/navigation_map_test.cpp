// The navigation map: the fix filter, the marker's glide, following and recentring, course up, the night
// modes, today's logbook items with the cached entry of a day, and what the screen ends when it closes.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "backend/logbook_cache.h"
#include "cruises/cruise_hub_joins.h"
#include "home/home_joins.h"
#include "logbook/logbook_data.h"
#include "map/ais_manager.h"
#include "map/anchor_watch_service.h"
#include "map/base_map_layers.h"
#include "map/full_screen_navigation_map_screen.h"
#include "map/map_color_filters.h"
#include "map/mbtiles_map_data.h"
#include "map/navigation_map_motion.h"
#include "map/tile_layers.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "platform/map/function_tile_provider.h"
#include "platform/map/marker_layer.h"
#include "platform/map/raster_tile_layer.h"
#include "platform/map/shape_layers.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/position/position_stream.h"
#include "platform/settings/settings_store.h"
#include "platform/ui/keep_awake.h"
#include "support/app_fixture.h"
#include "support/mbtiles_fixtures.h"
#include "support/position_fixtures.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGeoPositionInfo>
#include <QJsonValue>
#include <QMenu>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <cmath>

namespace velmar
{
namespace
{

// One id shared by the fixture's cruise, the cached logbook entries and the offline map's choice,
// so that the screen finds what a test stored for its cruise.
const QString kNavTestCruise = QStringLiteral("nav-cruise-1");
// Where the one-shot fix stands, where the cruise starts and where the active test route begins. A
// map that has not moved from its opening place is therefore expected here.
const GeoPosition kNavTestStart{54.32, 10.14};

// ---- The filter and the glide (no screen) ----

PositionFix navTestFix(std::optional<double> speed, std::optional<double> heading)
{
    // The place is fixed because the filter's cases vary only speed and heading.
    PositionFix fix;
    fix.latitude = 54.0;
    fix.longitude = 10.0;
    fix.speedMps = speed;
    fix.headingDeg = heading;
    return fix;
}

// Each row is one call with its own motion before, so nothing carries over between rows. A held
// result keeps the old headingAt: the fifteen seconds run from the last course that was really
// taken, and a series of slow fixes cannot stretch them.
TEST(NavigationFixFilter, HoldsTheLastCourseAndSpeedForFifteenSecondsOnly)
{
    const QDateTime t0(QDate(2026, 7, 1), QTime(12, 0));
    const NavigationMotion sailing{3.0, 90.0, t0};
    const double nan = std::nan("");

    // The limit itself belongs to the released side: at 14.9 s the 3.0 m/s and 90° still stand, at
    // exactly 15.0 s the fix's own 0.2 m/s comes through without a heading. headingAt stays t0
    // even then, and moves on only in the rows where a new course is accepted, to t0 plus 1 s or 3
    // s.
    const struct {
        const char *name;
        NavigationMotion before;
        std::optional<double> speed;
        std::optional<double> heading;
        double secondsLater;
        NavigationMotion expected;
    } cases[] = {
        {"slow fix 10 s after a course: held", sailing, 0.2, 45.0, 10.0, sailing},
        {"slow fix 14.9 s after: held", sailing, 0.2, 45.0, 14.9, sailing},
        {"slow fix 15 s after: its own speed, no course", sailing, 0.2, 45.0, 15.0, {0.2, std::nullopt, t0}},
        {"slow fix 40 s after", sailing, 0.2, 45.0, 40.0, {0.2, std::nullopt, t0}},
        {"fast fix without a course 5 s after: held", sailing, 4.0, std::nullopt, 5.0, sailing},
        {"no course ever seen", {}, 0.2, 45.0, 1.0, {0.2, std::nullopt, std::nullopt}},
        {"negative speed counts 0", {}, -1.0, 45.0, 1.0, {0.0, std::nullopt, std::nullopt}},
        {"NaN speed counts 0", {}, nan, 45.0, 1.0, {0.0, std::nullopt, std::nullopt}},
        {"missing speed counts 0", {}, std::nullopt, 45.0, 1.0, {0.0, std::nullopt, std::nullopt}},
        {"negative heading counts as none", {}, 2.0, -1.0, 1.0, {2.0, std::nullopt, std::nullopt}},
        {"NaN heading counts as none", {}, 2.0, nan, 1.0, {2.0, std::nullopt, std::nullopt}},
        {"0.3 m/s is enough for a course", {}, 0.3, 10.0, 1.0, {0.3, 10.0, t0.addSecs(1)}},
        {"a new course replaces the held one", sailing, 2.5, 120.0, 3.0, {2.5, 120.0, t0.addSecs(3)}},
        {"held time but the course was lost", {3.0, std::nullopt, t0}, 0.1, std::nullopt, 5.0, {0.1, std::nullopt, t0}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Rounded rather than cut off, so that a product landing a hair below 14900 still gives
        // 14900 ms. The time is handed to the filter, so no row has to wait.
        const QDateTime now = t0.addMSecs(qint64(std::llround(c.secondsLater * 1000)));
        const NavigationMotion got = filterNavigationFix(navTestFix(c.speed, c.heading), c.before, now);
        EXPECT_DOUBLE_EQ(got.speedMs, c.expected.speedMs);
        // Compares the optionals themselves: no heading is different from a heading of 0°, which
        // would be due north.
        EXPECT_EQ(got.heading, c.expected.heading);
        EXPECT_EQ(got.headingAt, c.expected.headingAt);
    }
}

// The angle between two headings, 0…180.
double navTestAngleGap(double a, double b)
{
    // The remainder brings the difference into 0 up to 360, and the smaller of the two arcs is the
    // gap. For 350° and 10° that is 340 against 20, so 20.
    const double gap = std::fmod(std::abs(a - b), 360.0);
    return std::min(gap, 360.0 - gap);
}

// Calls boatMarkerFrame directly, without a screen or a clock: the progress from 0 to 1 is an
// argument, so every stage of a glide can be asked for on its own.
TEST(NavigationBoatGlide, TurnsTheShorterWayAndEasesTheMove)
{
    const GeoPosition from{54.0, 10.0};
    const GeoPosition to{54.01, 10.02};

    // The easing gives one half at progress 0.5, so the middle rows expect plain midpoints. From
    // 200° to 100° the shorter way is 100° anticlockwise, and half of it ends at 150°.
    const struct {
        double headingFrom;
        double headingTo;
        double progress;
        double expected;
    } cases[] = {
        {350.0, 10.0, 0.5, 0.0},   // through north, not through 180°
        {10.0, 350.0, 0.5, 0.0},   // and back
        {350.0, 10.0, 1.0, 10.0},  // ends on the new course
        {350.0, 10.0, 0.0, 350.0}, // starts on the old one
        {90.0, 270.0, 0.5, 180.0}, // exactly opposite: the clockwise half turn
        {200.0, 100.0, 0.5, 150.0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.headingFrom << " to " << c.headingTo << " at " << c.progress);
        const BoatMarkerFrame frame = boatMarkerFrame(from, to, c.headingFrom, c.headingTo, c.progress);
        ASSERT_TRUE(frame.heading.has_value());
        // Compared as an angle, not as a number: a result of 359.9999999 is right where 0 is
        // expected, but a plain difference would be almost 360.
        EXPECT_NEAR(navTestAngleGap(*frame.heading, c.expected), 0.0, 1e-6);
        // Together with the next line this fixes the range: 0 is allowed, 360 is not, so a turn
        // through north has to wrap.
        EXPECT_GE(*frame.heading, 0.0);
        EXPECT_LT(*frame.heading, 360.0);
    }
    // The whole turn from 350° to 10° stays within 20° of north.
    for (double p = 0.0; p <= 1.0; p += 0.05) {
        // Both headings are given, so the frame has one and can be read directly. A turn the long
        // way round would pass 180° and show a gap far above the 10° allowed.
        const double h = *boatMarkerFrame(from, to, 350.0, 10.0, p).heading;
        EXPECT_LE(navTestAngleGap(h, 0.0), 10.0 + 1e-9) << p << ": " << h;
    }
    // Half time is half way (the curve is symmetric); a quarter is less than a quarter of the way.
    EXPECT_NEAR(boatMarkerFrame(from, to, std::nullopt, std::nullopt, 0.5).position.latitude, 54.005, 1e-8);
    // 54.0025 is where an even movement would be after a quarter of the time. Lying below it shows
    // that the glide starts slowly.
    EXPECT_LT(boatMarkerFrame(from, to, std::nullopt, std::nullopt, 0.25).position.latitude, 54.0025);
    // Without a course to turn from the marker takes the new one at once; without a new one it has none.
    EXPECT_EQ(boatMarkerFrame(from, to, std::nullopt, 10.0, 0.1).heading, 10.0);
    // The old course of 10° must not linger on the marker when the new fix brings none, not even
    // during the glide.
    EXPECT_FALSE(boatMarkerFrame(from, to, 10.0, std::nullopt, 0.5).heading.has_value());
}

// ---- The screen ----

// Writes a setting and waits for the store; an undefined value removes the key.
void navTestStore(const QString &key, const QJsonValue &value)
{
    // The lambda captures nothing and takes key and value as parameters: a coroutine keeps copies
    // of its parameters in its own frame, while captures would live in the lambda object and could
    // be gone after a suspension.
    test::runTask([](QString key, QJsonValue value) -> QCoro::Task<> {
        SettingsStore &settings = AppState::instance().preferences();
        // Only booleans and strings are written. Everything else falls through to the removal
        // below, a null value as well as a number, so a numeric setting would need a branch of its
        // own.
        if (value.isBool()) {
            co_await settings.setBool(key, value.toBool());
        } else if (value.isString()) {
            co_await settings.setString(key, value.toString());
        } else {
            co_await settings.remove(key);
        }
    }(key, value));
}

std::shared_ptr<FunctionTileProvider> navTestTiles()
{
    // Built once and shared by all chart layers of the test program. The tiles are painted in
    // memory in a single colour, so the charts need neither network nor files.
    static const auto provider = std::make_shared<FunctionTileProvider>(
        [](const TileId &) {
            QImage image(256, 256, QImage::Format_RGB32);
            image.fill(QColor(170, 211, 223));
            return image;
        },
        64);
    return provider;
}

// Stands in for the base map factory. It returns exactly one new layer per call, and the night
// mode test relies on that count when it looks for the charts at the bottom of the map.
QList<MapLayer *> navTestChartLayers()
{
    RasterTileLayerOptions options;
    options.provider = navTestTiles();
    return {new RasterTileLayer(options)};
}

// How the own-boat marker is turned, clockwise from the map's north; -1 without a marker.
double navTestBoatRotation(const FullScreenNavigationMapScreen *screen)
{
    // An empty slot, a first layer that is no marker layer and any number of markers other than
    // one all end in -1, so a comparison with a real course fails instead of crashing.
    const QList<MapLayer *> layers = screen->slotLayers(NavigationMapLayerSlot::ownBoat);
    const auto *boat = layers.isEmpty() ? nullptr : qobject_cast<MarkerLayer *>(layers.first());
    if (boat == nullptr || boat->markers().size() != 1) {
        return -1.0;
    }
    return boat->markers().first().rotation;
}

// Gives the screen a scripted world: positions, wall clock, animation time and charts all come
// from here. A test usually calls open(), then deliver() for a fix and pass() for the time its
// glide needs. deliver() depends on the source that open() fetches, so tests that build the screen
// themselves have to set `source` before they deliver.
class NavigationMap : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // A setting for the whole program, switched back on in TearDown. The tests read the
        // navigator's top page directly after a push or pop.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        state.offlineMode = true;
        setBaseMapLayersFactory(&navTestChartLayers);
        // The one-shot position of the first frame: the start place, standing still.
        setPositionSourceFactory([this](QObject *parent) -> QGeoPositionInfoSource * {
            // The answer is read when a source is created, not when the factory is installed. That
            // is why refreshAnswer may be filled in further down, and why a test that changes it
            // reaches only the sources created afterwards.
            auto *source = new test::ScriptedPositionSource(parent);
            source->requestAnswer = refreshAnswer;
            return source;
        });
        refreshAnswer = test::positionInfoAt(kNavTestStart.latitude, kNavTestStart.longitude);
        cruise.id = kNavTestCruise;
        cruise.name = QStringLiteral("Baltic week");
        // The same place as the first fix. Without any fix it is still where the map is expected
        // to be.
        cruise.startPlace.location = kNavTestStart;
        clock = QDateTime(QDate(2026, 7, 1), QTime(12, 0));
        // Shown with a real size, because the map can move its camera only once it has one.
        root = test::showRoot(QSize(1000, 760));
    }

    void TearDown() override
    {
        // The pages go first, while the chart factory and the scripted sources they were built
        // with are still in force.
        test::closeRoot(root);
        // The factory is global, so it would otherwise serve the charts of later tests too.
        setBaseMapLayersFactory({});
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Opens the screen and waits until its first frame's work is done (the position stream is subscribed).
    FullScreenNavigationMapScreen *open()
    {
        // Not waited for: the page already lies on the navigator when the call returns, and the
        // line below picks it up from there.
        startDetached(openNavigationMap(root.get(), cruise));
        auto *screen = qobject_cast<FullScreenNavigationMapScreen *>(root->navigator()->top());
        EXPECT_NE(screen, nullptr);
        // The fatal ASSERT macros cannot be used in a function that returns a value. The failure
        // is recorded above, and the null result lets the caller stop with its own ASSERT_NE.
        if (screen == nullptr) {
            return nullptr;
        }
        // The clocks read the fixture's members at each call, so changing `clock` or `animationMs`
        // later is enough. The screen's glide and the map's camera share one animation time and
        // cannot drift apart.
        screen->setClockForTests([this] {
            return clock;
        });
        screen->setAnimationClockForTests([this] {
            return animationMs;
        });
        screen->map()->setAnimationClock([this] {
            return animationMs;
        });
        // The subscription is the sign that the first frame's work has come to its end. Waiting
        // for it only works while nobody else is subscribed, since a count left above zero would
        // end the wait at once.
        EXPECT_TRUE(QTest::qWaitFor(
            [] {
                return PositionStream::subscriberCount() > 0;
            },
            int(test::scaled(std::chrono::seconds(5)).count())));
        // Fetched after the wait, since deliver() has to reach the source the stream listens to.
        source = test::ScriptedPositionSource::latest();
        return screen;
    }

    // Lets `ms` of animation time pass in frames of 50 ms.
    void pass(FullScreenNavigationMapScreen *screen, qint64 ms)
    {
        // Each frame moves the clock, then the marker, then the map's camera. A time that is no
        // multiple of 50 is rounded up: 120 ms would pass as three frames, 150 ms.
        for (qint64 step = 0; step < ms; step += 50) {
            animationMs += 50;
            screen->advanceBoatAnimation();
            screen->map()->advanceAnimation();
        }
    }

    void deliver(double latitude, double longitude, std::optional<double> speed, std::optional<double> heading)
    {
        // The pointer is empty before open() and again once the source is destroyed. The ASSERT
        // leaves only this function; the test that called it goes on, marked as failed.
        ASSERT_NE(source, nullptr);
        source->deliver(latitude, longitude, speed, heading);
    }

    static QStringList logLines(LogLevel level, const QString &prefix)
    {
        QStringList lines;
        // Keeps the order of the history, so a test can count the lines of one method and compare
        // them with each other.
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level && entry.message.startsWith(prefix)) {
                lines << entry.message;
            }
        }
        return lines;
    }

    CruisesData cruise;
    // Without a value the scripted source has no one-shot position to give.
    std::optional<QGeoPositionInfo> refreshAnswer;
    QDateTime clock;
    // Only ever moves forward, also across several screens opened in one test.
    qint64 animationMs = 1000;
    // A QPointer, because the source belongs to the parent it was created with and may be
    // destroyed while the fixture lives on.
    QPointer<test::ScriptedPositionSource> source;
    std::unique_ptr<MainApp> root;
};

TEST_F(NavigationMap, OpensOnTheFirstFixAndFollowsTheStream)
{
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    // A reference to the live state, so the checks below see every later fix and frame without
    // asking again.
    const NavigationMapState &state = screen->state();
    ASSERT_TRUE(state.lastFix.has_value());
    EXPECT_EQ(*state.displayedPosition, kNavTestStart);
    EXPECT_NEAR(screen->map()->camera().center.latitude, kNavTestStart.latitude, 1e-9);
    EXPECT_EQ(screen->map()->camera().zoom, FullScreenNavigationMapScreen::kInitialZoom);
    EXPECT_TRUE(state.followPosition);
    EXPECT_FALSE(screen->recenterButton()->isVisible());

    deliver(54.33, 10.15, 3.0, 45.0);
    // The fix, its speed and its course are in the state as soon as it is delivered. Only the
    // displayed position waits for the glide, which is why it is checked after pass().
    EXPECT_EQ(*state.lastFix, (GeoPosition{54.33, 10.15}));
    EXPECT_DOUBLE_EQ(state.speedMs, 3.0);
    EXPECT_EQ(state.lastHeading, 45.0);
    pass(screen, 900);
    EXPECT_EQ(*state.displayedPosition, (GeoPosition{54.33, 10.15}));
    // The marker had no course (the first fix stood still): it takes the fix's at once.
    EXPECT_EQ(state.displayedHeading, 45.0);
    EXPECT_EQ(navTestBoatRotation(screen), 45.0);
    // The next fix turns the marker through the glide.
    deliver(54.34, 10.16, 3.0, 75.0);
    // Half of the glide: from 45° to 75° the marker has turned 15° and stands at 60°. The whole
    // glide takes 800 ms, so the 500 ms further down complete it with a frame or two to spare.
    pass(screen, 400);
    EXPECT_NEAR(*state.displayedHeading, 60.0, 1e-6);
    EXPECT_NEAR(navTestBoatRotation(screen), 60.0, 1e-6);
    pass(screen, 500);
    EXPECT_NEAR(screen->map()->camera().center.latitude, 54.34, 1e-9);
    EXPECT_NEAR(screen->map()->camera().center.longitude, 10.16, 1e-9);
    EXPECT_EQ(screen->map()->camera().rotation, 0.0);
    // The animation has to stop by itself when the marker arrives.
    EXPECT_FALSE(screen->boatAnimationRunning());
}

// A new fix comes every 300 ms, long before the 800 ms glide of the one before has ended. Each new
// glide must therefore start from where the marker is shown; starting from the previous fix would
// make it jump.
TEST_F(NavigationMap, FixesEvery300MsNeverMakeTheMarkerJumpBack)
{
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    double shown = screen->state().displayedPosition->latitude;
    for (int i = 1; i <= 10; ++i) {
        deliver(kNavTestStart.latitude + 0.0001 * i, kNavTestStart.longitude, 2.0, 0.0);
        // Six frames of 50 ms make up the 300 ms between two fixes. They are written out instead
        // of using pass(), because the position has to be checked after every single frame.
        for (int frame = 0; frame < 6; ++frame) {
            animationMs += 50;
            screen->advanceBoatAnimation();
            const double now = screen->state().displayedPosition->latitude;
            // The latitude may stand still but not fall. The tiny allowance covers rounding in the
            // interpolation.
            ASSERT_GE(now, shown - 1e-12) << "fix " << i << ", frame " << frame;
            shown = now;
        }
    }
    // Enough for the last glide from any stage. The marker then stands at the tenth fix, 10 times
    // 0.0001 north of the start.
    pass(screen, 800);
    EXPECT_NEAR(screen->state().displayedPosition->latitude, kNavTestStart.latitude + 0.001, 1e-12);
}

TEST_F(NavigationMap, ADragStopsFollowingAndRecentringResumesIt)
{
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    SlippyMapWidget *map = screen->map();
    const QPoint middle = map->rect().center();
    QTest::mousePress(map, Qt::LeftButton, {}, middle);
    QTest::mouseMove(map, middle + QPoint(40, 10));
    QTest::mouseMove(map, middle + QPoint(120, 60));
    QTest::mouseRelease(map, Qt::LeftButton, {}, middle + QPoint(120, 60));
    EXPECT_FALSE(screen->state().followPosition);
    EXPECT_TRUE(screen->recenterButton()->isVisible());
    // A copy, not a reference, so it still holds the old centre after the next fix.
    const LatLng dragged = map->camera().center;

    // Later fixes move the marker only.
    deliver(54.34, 10.16, 3.0, 90.0);
    pass(screen, 900);
    EXPECT_EQ(*screen->state().displayedPosition, (GeoPosition{54.34, 10.16}));
    // Exact equality is wanted here: pass() has advanced the map's animation too, so even the
    // smallest camera movement started by the fix would show.
    EXPECT_EQ(map->camera().center, dragged);

    QTest::mouseClick(screen->recenterButton(), Qt::LeftButton);
    EXPECT_TRUE(screen->state().followPosition);
    EXPECT_FALSE(screen->recenterButton()->isVisible());
    // Recentring moves the camera in an animation of its own, aimed at the latest fix and not at
    // the place where the drag began.
    pass(screen, 600);
    EXPECT_NEAR(map->camera().center.latitude, 54.34, 1e-9);
    EXPECT_NEAR(map->camera().center.longitude, 10.16, 1e-9);

    // Fixes move the camera again.
    deliver(54.35, 10.17, 3.0, 90.0);
    pass(screen, 900);
    EXPECT_NEAR(map->camera().center.latitude, 54.35, 1e-9);
}

TEST_F(NavigationMap, WithoutAFixRecentringAimsAtTheLastKnownPosition)
{
    // With no answer and no source at all, the screen never gets a fix. open() waits for a
    // subscription and fetches a source, so this test builds and pushes the screens itself.
    refreshAnswer.reset();
    setPositionSourceFactory([](QObject *) -> QGeoPositionInfoSource * {
        return nullptr;
    });

    // In the second row the longitude of 16.4 does not help: a latitude of 0 alone makes the
    // position count as unknown.
    const struct {
        GeoPosition lastKnown;
        bool moves;
    } cases[] = {
        {{43.5, 16.4}, true}, {{0.0, 16.4}, false}, // latitude exactly 0: no target
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.lastKnown.latitude);
        AppState::instance().lastPosition = c.lastKnown;
        auto *screen = new FullScreenNavigationMapScreen(cruise);
        screen->setAnimationClockForTests([this] {
            return animationMs;
        });
        screen->map()->setAnimationClock([this] {
            return animationMs;
        });
        startDetached([](QWidget *root, QWidget *page) -> QCoro::Task<> {
            co_await pushPage(root, page);
        }(root.get(), screen));
        // Recentring needs a map that already has its size; before that a camera move is only
        // logged.
        ASSERT_TRUE(QTest::qWaitFor([screen] {
            return screen->map()->isRendered();
        }));
        ASSERT_FALSE(screen->state().lastFix.has_value());
        // Ends following without a mouse: the camera is passed as it stands, and the second
        // argument makes the screen treat the change like a drag.
        screen->_onCameraChanged(screen->map()->camera(), true);
        ASSERT_FALSE(screen->state().followPosition);
        test::runTask(screen->_recenterOnPosition());
        pass(screen, 600);
        // Following resumes in both rows, whether or not there was a place to go to.
        EXPECT_TRUE(screen->state().followPosition);
        const LatLng centre = screen->map()->camera().center;
        // With no target the map has to stay where it opened, at the start place of the cruise.
        const GeoPosition expected = c.moves ? c.lastKnown : kNavTestStart;
        EXPECT_NEAR(centre.latitude, expected.latitude, 1e-9);
        EXPECT_NEAR(centre.longitude, expected.longitude, 1e-9);
        root->navigator()->pop();
        // Lets the work left over from the closed page run before the next row opens its own.
        QTest::qWait(0);
    }
}

TEST_F(NavigationMap, CourseUpTurnsTheMapOnlyWithACourse)
{
    // Stored before the screen is opened, which takes its mode from the settings.
    navTestStore(QStringLiteral("navigation.courseUp"), true);
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->state().courseUp);
    SlippyMapWidget *map = screen->map();

    deliver(54.33, 10.15, 0.1, std::nullopt); // no course: follows without turning
    pass(screen, 900);
    EXPECT_NEAR(map->camera().center.latitude, 54.33, 1e-9);
    EXPECT_EQ(map->camera().rotation, 0.0);

    deliver(54.34, 10.15, 3.0, 90.0);
    pass(screen, 900);
    // To bring a course of 90° to the top the map turns by -90°. The camera may hold that as 270,
    // so the angles are compared, not the numbers.
    EXPECT_NEAR(navTestAngleGap(map->camera().rotation, -90.0), 0.0, 1e-9);
    // The boat points along its course relative to the map's north.
    EXPECT_EQ(navTestBoatRotation(screen), 90.0);

    // Switched off the map turns back north up, and stays so with later fixes.
    screen->_onMapMenuSelected(QStringLiteral("courseUp"));
    // The menu's choice works through the settings store and returns before the state has changed,
    // so the test has to wait for it.
    EXPECT_TRUE(QTest::qWaitFor([screen] {
        return !screen->state().courseUp;
    }));
    QTest::qWait(0);
    pass(screen, 600);
    EXPECT_NEAR(navTestAngleGap(map->camera().rotation, 0.0), 0.0, 1e-9);
    EXPECT_EQ(AppState::instance().preferences().getBool(QStringLiteral("navigation.courseUp")), false);
    // With course up still in force, this course of 120° would turn the map again.
    deliver(54.35, 10.15, 3.0, 120.0);
    pass(screen, 900);
    EXPECT_NEAR(navTestAngleGap(map->camera().rotation, 0.0), 0.0, 1e-9);
    // Relies on course up being the first entry of the menu.
    EXPECT_FALSE(screen->mapMenu()->actions().first()->isChecked());
}

TEST_F(NavigationMap, TheStoredNightModeFiltersTheChartsOnly)
{
    const struct {
        std::optional<QString> stored;
        MapNightMode mode;
        std::optional<MapColorMatrix> filter;
    } cases[] = {
        {std::nullopt, MapNightMode::normal, std::nullopt},
        {QStringLiteral("dark"), MapNightMode::dark, kMapDarkColorMatrix},
        {QStringLiteral("night"), MapNightMode::night, kMapNightColorMatrix},
        {QStringLiteral("Dark"), MapNightMode::normal, std::nullopt}, // the name matches exactly or not at all
        {QStringLiteral("sepia"), MapNightMode::normal, std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("(missing)")).toStdString());
        if (c.stored) {
            navTestStore(QStringLiteral("navigation.nightMode"), *c.stored);
        } else {
            // The store outlives each screen, so a row without a stored value has to remove the
            // key explicitly.
            navTestStore(QStringLiteral("navigation.nightMode"), QJsonValue());
        }
        // Built after the setting was written and never shown: mode, filter and background are
        // already decided in the constructor.
        FullScreenNavigationMapScreen screen(cruise);
        EXPECT_EQ(screen.state().nightMode, c.mode);
        const QList<MapLayer *> charts = screen.slotLayers(NavigationMapLayerSlot::baseLayers);
        ASSERT_EQ(charts.size(), 1);
        EXPECT_EQ(qobject_cast<RasterTileLayer *>(charts.first())->options().colorMatrix, c.filter);
        // A filtered chart gets a black background, so that areas without tiles do not shine
        // through brightly. Without a filter the background stays transparent.
        EXPECT_EQ(screen.map()->backgroundColor(), c.filter ? QColor(Qt::black) : QColor(Qt::transparent));
        EXPECT_EQ(screen.map()->layers().first(), charts.first()); // the charts lie under everything
    }

    // Choosing in the menu switches and stores the mode; an unknown value changes nothing.
    FullScreenNavigationMapScreen screen(cruise);
    QMenu *menu = screen.mapMenu();
    QAction *night = nullptr;
    // Looks for the entry by its data, which is the stored name of the mode, and not by its label,
    // which depends on the language.
    for (QAction *action : menu->actions()) {
        if (action->data().toString() == QStringLiteral("night")) {
            night = action;
        }
    }
    ASSERT_NE(night, nullptr);
    night->trigger();
    // The store is written asynchronously, so the test waits for the value there before it looks
    // at the screen's state.
    EXPECT_TRUE(QTest::qWaitFor([&screen] {
        return AppState::instance().preferences().getString(QStringLiteral("navigation.nightMode"))
               == QStringLiteral("night");
    }));
    EXPECT_EQ(screen.state().nightMode, MapNightMode::night);
    EXPECT_TRUE(night->isChecked());
    screen._onMapMenuSelected(QStringLiteral("Night"));
    // One turn of the event loop, so that a change set off by the wrong name would have had its
    // chance to appear.
    QTest::qWait(0);
    EXPECT_EQ(screen.state().nightMode, MapNightMode::night);
}

TEST_F(NavigationMap, ACameraMoveBeforeTheMapHasItsSizeIsLoggedAndTheBoatStillMoves)
{
    // The screen is never shown: its map has no size.
    FullScreenNavigationMapScreen screen(cruise);
    screen.setAnimationClockForTests([this] {
        return animationMs;
    });
    ASSERT_FALSE(screen.map()->isRendered());
    // Called directly, since a screen that is never shown has no first frame to start the stream.
    screen._startPositionStream();
    source = test::ScriptedPositionSource::latest();
    deliver(54.33, 10.15, 3.0, 45.0);
    EXPECT_EQ(screen.state().lastFix, (GeoPosition{54.33, 10.15}));
    EXPECT_EQ(screen.state().lastHeading, 45.0);
    pass(&screen, 900);
    EXPECT_EQ(screen.state().displayedPosition, (GeoPosition{54.33, 10.15}));
    // One fix, one line: the 18 frames of the glide that followed must not add any. The failed
    // camera move is a warning, and the marker reaches the fix all the same.
    EXPECT_EQ(logLines(LogLevel::Warning, QStringLiteral("FullScreenNavigationMapScreen - position stream: ")).size(),
              1);
    EXPECT_TRUE(logLines(LogLevel::Error, QString()).isEmpty());

    // The one-shot refresh logs its own line.
    refreshAnswer = test::positionInfoAt(54.4, 10.2);
    test::runTask(screen._refresh());
    // No animation time has passed since the refresh: unlike a fix from the stream, its position
    // is shown at once.
    EXPECT_EQ(screen.state().displayedPosition, (GeoPosition{54.4, 10.2}));
    EXPECT_EQ(logLines(LogLevel::Warning, QStringLiteral("FullScreenNavigationMapScreen - _refresh: ")).size(), 1);
}

// ---- Today's logbook items and the cached entry of a day ----

LogbookSpecialEventsData navTestEvent(LogbookSpecialEventType type, const QString &title)
{
    LogbookSpecialEventsData event;
    // Title and type together keep the ids apart, also for events of the same type.
    event.id = title + QString::number(int(type));
    event.eventType = type;
    event.title = title;
    return event;
}

LogbookData navTestEntry(const QString &id, const QDateTime &day, const QString &title)
{
    LogbookData entry = LogbookData::newEntry(kNavTestCruise, day, 0.0, 0.0, 54.3, 10.1, title);
    // Replaces the id the new entry came with, so that the tests can name the one they expect.
    entry.id = id;
    return entry;
}

TEST_F(NavigationMap, TheOldestCachedEntryOfTheDayWins)
{
    const QDateTime day(QDate(2026, 7, 1), QTime(18, 30));
    // Cached oldest first: yesterday's, one without JSON, today's morning, today's evening, another cruise's.
    LogbookCache::upsert(kNavTestCruise,
                         navTestEntry(QStringLiteral("y"), day.addDays(-1), QStringLiteral("yesterday")).cacheText(),
                         QStringLiteral("y"));
    // A row without content is passed over silently, which the check for error lines below
    // confirms.
    LogbookCache::upsert(kNavTestCruise, QByteArray(), QStringLiteral("empty"));
    LogbookCache::upsert(
        kNavTestCruise,
        navTestEntry(QStringLiteral("a"), day.addSecs(-8 * 3600), QStringLiteral("morning")).cacheText(),
        QStringLiteral("a"));
    // This entry carries the very time that is looked up, 18:30, and still loses to the morning's
    // from 10:30: the calendar day decides, then the order in the cache.
    LogbookCache::upsert(kNavTestCruise,
                         navTestEntry(QStringLiteral("b"), day, QStringLiteral("evening")).cacheText(),
                         QStringLiteral("b"));
    FullScreenNavigationMapScreen screen(cruise);

    const struct {
        QDateTime day;
        std::optional<QString> id;
    } cases[] = {
        {day, QStringLiteral("a")},
        {day.addDays(-1), QStringLiteral("y")},
        {day.addDays(1), std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString());
        const std::optional<LogbookData> entry = screen._loadCachedTodayLogbook(c.day);
        EXPECT_EQ(entry ? std::optional<QString>(entry->id) : std::nullopt, c.id);
    }
    EXPECT_TRUE(logLines(LogLevel::Error, QString()).isEmpty());

    // A row that cannot be read: two error lines, and none.
    LogbookCache::upsert(kNavTestCruise, QByteArray("{not json"), QStringLiteral("broken"));
    // Asks for a day that has no entry. The search for today would end at the morning's row and
    // never get as far as the broken one, which was cached last.
    EXPECT_FALSE(screen._loadCachedTodayLogbook(day.addDays(1)).has_value());
    const QStringList errors =
        logLines(LogLevel::Error, QStringLiteral("FullScreenNavigationMapScreen - _loadCachedTodayLogbook: "));
    ASSERT_EQ(errors.size(), 2);
    // The two lines must say different things, not repeat one message.
    EXPECT_NE(errors.at(0), errors.at(1));
}

TEST_F(NavigationMap, TodaysItemsAreSortedIntoTheThreeLists)
{
    // Dated by the fixture's clock, so that it belongs to the screen's today.
    LogbookData entry = navTestEntry(QStringLiteral("today"), clock, QStringLiteral("today"));
    // Both of the first two are emergencies, yet only the one titled MoB may reach the first list.
    // Other and custom events go to the second; weather and equipment appear in neither.
    entry.specialEvents = {navTestEvent(LogbookSpecialEventType::emergency, QStringLiteral("MoB")),
                           navTestEvent(LogbookSpecialEventType::emergency, QStringLiteral("Fire")),
                           navTestEvent(LogbookSpecialEventType::other, QStringLiteral("Dolphins")),
                           navTestEvent(LogbookSpecialEventType::custom, QStringLiteral("Swim stop")),
                           navTestEvent(LogbookSpecialEventType::weather, QStringLiteral("Squall")),
                           navTestEvent(LogbookSpecialEventType::equipment, QStringLiteral("Reef"))};
    RadioMessage radio;
    radio.id = QStringLiteral("radio-1");
    radio.radioMessage = QStringLiteral("Securité");
    entry.radioMessages = {radio};
    // Has to be cached before open(), since today's items are loaded with the first frame's work.
    LogbookCache::upsert(kNavTestCruise, entry.cacheText(), entry.id);

    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    const NavigationMapState &state = screen->state();
    QStringList mob;
    for (const auto &event : state.todayMobEvents) {
        mob << event.title;
    }
    QStringList events;
    for (const auto &event : state.todayEvents) {
        events << event.title;
    }
    EXPECT_EQ(mob, QStringList{QStringLiteral("MoB")});
    EXPECT_EQ(events, (QStringList{QStringLiteral("Dolphins"), QStringLiteral("Swim stop")}));
    ASSERT_EQ(state.todayRadioMessages.size(), 1);
    EXPECT_EQ(state.todayRadioMessages.first().radioMessage, QStringLiteral("Securité"));
}

// How often the layers of `layerSlots` were handed markers or lines (each time the map draws them anew).
QList<quint64> navTestLayerVersions(const FullScreenNavigationMapScreen *screen,
                                    const QList<NavigationMapLayerSlot> &layerSlots)
{
    QList<quint64> versions;
    for (const NavigationMapLayerSlot slot : layerSlots) {
        for (MapLayer *layer : screen->slotLayers(slot)) {
            // Layers of other kinds add nothing to the list. A caller that wants one number per
            // slot has to check the size of the result.
            if (const auto *markers = qobject_cast<MarkerLayer *>(layer)) {
                versions << markers->contentVersion();
            } else if (const auto *lines = qobject_cast<PolylineLayer *>(layer)) {
                versions << lines->contentVersion();
            }
        }
    }
    return versions;
}

// The marker of the active route's next waypoint, or none.
std::optional<LatLng> navTestNextWaypoint(const FullScreenNavigationMapScreen *screen)
{
    for (MapLayer *layer : screen->slotLayers(NavigationMapLayerSlot::routeEndMarkers)) {
        for (const MapMarker &marker : qobject_cast<MarkerLayer *>(layer)->markers()) {
            // The slot holds other markers of the route as well, so the waypoint is recognised by
            // its key.
            if (marker.key == QStringLiteral("nextWaypoint")) {
                return marker.position;
            }
        }
    }
    return std::nullopt;
}

TEST_F(NavigationMap, TheGlideMovesOnlyTheBoatAndAFixOnlyWhatFollowsTheBoat)
{
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    // An active route north from the start, another one switched on, their query points, today's event, and a
    // running anchor watch (which publishes every fix).
    const auto route = [](const QString &id, const QList<GeoPosition> &positions) {
        PlannedRoute planned;
        planned.id = id;
        for (int i = 0; i < positions.size(); ++i) {
            // The index gives the point its place in the route, so the order of the list is the
            // order of sailing.
            planned.points.append(PlannedRoutePoint::create(id, positions.at(i), i));
        }
        return planned;
    };
    // Three points on one meridian, 0.01° apart: the first leg ends at 54.33, the second at 54.34.
    // A latitude alone therefore tells which leg a fix lies on.
    const PlannedRoute active = route(QStringLiteral("active"), {kNavTestStart, {54.33, 10.14}, {54.34, 10.14}});
    const PlannedRoute other = route(QStringLiteral("other"), {{54.32, 10.15}, {54.33, 10.16}});
    NavigationMapState &state = screen->logbookState();
    // The state is filled by hand, past the loading code, so logbookRebuild() must follow before
    // the layers show any of it.
    state.plannedRoutes = {active, other};
    state.plannedRoutesLoaded = true;
    state.activePlannedRoute = active;
    state.visiblePlannedRouteIds = {other.id};
    state.plannedWeatherMarkers = {{false, {54.33, 10.14}, std::nullopt}};
    state.plannedTideMarkers = {{false, {54.34, 10.14}, std::nullopt}};
    LogbookSpecialEventsData dolphins = navTestEvent(LogbookSpecialEventType::other, QStringLiteral("Dolphins"));
    dolphins.latitude = 54.325;
    dolphins.longitude = 10.145;
    state.todayEvents = {dolphins};
    screen->logbookRebuild();
    test::runTask(AnchorWatchService::instance().start(kNavTestStart, cruise.id, 30));

    // Slots that neither a fix nor a glide may touch. The two lists below hold what a fix may
    // redraw and what follows every frame.
    const QList<NavigationMapLayerSlot> apart{NavigationMapLayerSlot::recordedTrack,
                                              NavigationMapLayerSlot::plannedRoutePolylines,
                                              NavigationMapLayerSlot::plannedRouteLabels,
                                              NavigationMapLayerSlot::weatherQueryMarkers,
                                              NavigationMapLayerSlot::tideQueryMarkers,
                                              NavigationMapLayerSlot::eventMarkers};
    const QList<NavigationMapLayerSlot> routeFigures{NavigationMapLayerSlot::activePlannedRoute,
                                                     NavigationMapLayerSlot::routeEndMarkers};
    const QList<NavigationMapLayerSlot> boat{NavigationMapLayerSlot::courseLine, NavigationMapLayerSlot::ownBoat};
    const QList<quint64> apartBefore = navTestLayerVersions(screen, apart);
    // One number for each slot. An empty slot would otherwise pass the later comparisons without
    // proving anything.
    ASSERT_EQ(apartBefore.size(), apart.size());

    // A fix on the first leg, then its glide: only the boat and its course line follow the marker.
    deliver(54.325, 10.14, 3.0, 0.0);
    // 54.325 lies between 54.32 and 54.33, so the next waypoint is the end of the first leg. It is
    // right immediately, before any glide.
    ASSERT_EQ(navTestNextWaypoint(screen), (LatLng{54.33, 10.14}));
    // Read after the fix, so that what the fix itself redrew is already counted and the comparison
    // shows the glide alone.
    const QList<quint64> routeBefore = navTestLayerVersions(screen, routeFigures);
    const QList<quint64> boatBefore = navTestLayerVersions(screen, boat);
    pass(screen, 900);
    EXPECT_EQ(*state.displayedPosition, (GeoPosition{54.325, 10.14}));
    EXPECT_NE(navTestLayerVersions(screen, boat), boatBefore);
    EXPECT_EQ(navTestLayerVersions(screen, routeFigures), routeBefore);
    EXPECT_EQ(navTestLayerVersions(screen, apart), apartBefore);

    // A fix on the second leg: the route's lines and its next waypoint follow it, the rest stays.
    deliver(54.335, 10.14, 3.0, 0.0);
    // 54.335 is past the second point, so the marker moves on to 54.34.
    EXPECT_EQ(navTestNextWaypoint(screen), (LatLng{54.34, 10.14}));
    EXPECT_NE(navTestLayerVersions(screen, routeFigures), routeBefore);
    pass(screen, 900);
    EXPECT_EQ(navTestLayerVersions(screen, apart), apartBefore);
    // The watch recorded both fixes. The untouched layers above are thus not explained by a watch
    // that received nothing.
    EXPECT_EQ(AnchorWatchService::instance().serviceStateValue().track.size(), 2);
}

// ---- Closing ----

TEST_F(NavigationMap, ClosingEndsTheOfflineMapTheStreamAndTheScreensKeepAwake)
{
    // The cruise's chosen offline map, a raster map over the online charts.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Creates the folder if it is not there yet; the map file is written straight into it.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/nav.mbtiles");
    test::writeMBTilesFile(path, {{}, true, {{3, 4, 4, test::solidTilePng(Qt::green)}}});
    MBTilesMapData record;
    record.id = QStringLiteral("nav-map");
    record.name = QStringLiteral("Bay");
    record.filePath = path;
    record.format = QStringLiteral("png");
    record.minZoom = 3;
    record.maxZoom = 14;
    record.isBaseLayer = false;
    // Saved first and activated second, so the cruise's choice refers to a record that exists. The
    // record travels as a parameter and is kept in the coroutine's frame.
    test::runTask([](MBTilesMapData record) -> QCoro::Task<> {
        co_await MBTilesMapData::save(record);
        co_await MBTilesMapData::setActive(kNavTestCruise, record.id);
    }(record));
    // Counted before the screen opens and compared as a difference, so that requests held
    // elsewhere do not matter.
    const int awakeBefore = KeepAwakeRequest::activeCount();
    const AisState aisBefore = AisManager::instance().state().value();

    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    // The offline map is kept in a static member that outlives the screen, so closing has to clear
    // it explicitly.
    EXPECT_TRUE(TileLayers::mbTilesMap.has_value());
    EXPECT_EQ(KeepAwakeRequest::activeCount(), awakeBefore + 1);
    EXPECT_EQ(PositionStream::subscriberCount(), 1);

    root->navigator()->pop();
    // Switching the map off finishes some time after the page has been closed.
    EXPECT_TRUE(QTest::qWaitFor([] {
        return !TileLayers::mbTilesMap.has_value();
    }));
    EXPECT_EQ(KeepAwakeRequest::activeCount(), awakeBefore);
    EXPECT_EQ(PositionStream::subscriberCount(), 0);
    // Closed during its first frame's work: the offline map ends up switched off all the same.
    startDetached(openNavigationMap(root.get(), cruise));
    // One round of events gets the opening work going without completing it, so the close falls in
    // the middle.
    QCoreApplication::processEvents();
    root->navigator()->pop();
    // A fixed wait, because there is no change to watch for: the map is off and has to remain so.
    // A load that finishes late would show up within this time.
    QTest::qWait(int(test::scaled(std::chrono::milliseconds(500)).count()));
    EXPECT_FALSE(TileLayers::mbTilesMap.has_value());
    EXPECT_EQ(KeepAwakeRequest::activeCount(), awakeBefore);

    // AIS was off: the manager is left alone.
    EXPECT_TRUE(AisManager::instance().state().value() == aisBefore);
    EXPECT_EQ(AisManager::instance().source(), nullptr);
}

// Both ways into the map must lead to the same screen with the cruise that was passed in.
TEST_F(NavigationMap, TheHomeDestinationAndTheHubTileOpenTheMap)
{
    for (const bool fromHub : {false, true}) {
        SCOPED_TRACE(fromHub ? "hub" : "home");
        if (fromHub) {
            // Checked first, because calling an empty function object would throw.
            ASSERT_TRUE(bool(cruiseHubJoins().openNavigation));
            startDetached(cruiseHubJoins().openNavigation(root.get(), cruise, [] {}));
        } else {
            startDetached(homeJoins().openNavigationMap(root.get(), cruise));
        }
        auto *screen = qobject_cast<FullScreenNavigationMapScreen *>(root->navigator()->top());
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->cruise().id, kNavTestCruise);
        // Closed before the next round, so that the top page found there is really the one the hub
        // opened.
        root->navigator()->pop();
        QTest::qWait(0);
    }
}

} // namespace
} // namespace velmar
