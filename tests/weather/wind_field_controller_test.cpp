/*
 * Drives WindFieldController with a camera, a clock, a debounce timer and a fetch that the test
 * holds in its hands. A toggle, a forced refresh or a fired timer makes the controller call the
 * fetch, which records the request at once and answers when its gate timer runs out on the event
 * loop. The tests then compare the recorded fetches, the field, the hour index and the counts of
 * failures and announcements. Calls that wait for a fetch go through run, while held fetches are
 * started detached and released by restarting the gate.
 */
#include "weather/wind/wind_field_controller.h"

#include "platform/async/async.h"
#include "support/test_env.h"
#include "wind_fixtures.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QTest>
#include <QTimer>

#include <deque>

using namespace std::chrono_literals;

namespace velmar
{
namespace
{

// A debounce timer the test fires by hand.
class WindControllerFakeTimer : public WindRefreshTimer
{
public:
    // A new start replaces the pending callback without running it, so of several starts just the
    // last can fire. The delay is recorded and never waited for.
    void start(std::chrono::milliseconds delay, std::function<void()> fired) override
    {
        ++starts;
        lastDelay = delay;
        m_fired = std::move(fired);
    }

    void cancel() override { m_fired = nullptr; }

    [[nodiscard]] bool isActive() const override { return bool(m_fired); }

    void fire()
    {
        // The callback is taken out before it runs, so it may start the timer again without the
        // new callback being cleared. A second fire finds nothing and does nothing.
        auto fired = std::exchange(m_fired, nullptr);
        if (fired) {
            fired();
        }
    }

    int starts = 0;
    std::chrono::milliseconds lastDelay{0};

private:
    std::function<void()> m_fired;
};

// One fetch the controller made: what it asked for, and when the test lets it finish, its answer.
struct WindControllerFetch {
    LatLngBounds bounds;
    double zoom = 0.0;
    // Null stands for a failed fetch.
    std::shared_ptr<const WindField> answer;
    std::shared_ptr<QTimer> gate;
};

class WindFieldControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        camera = cameraAt({54.0, 10.0}, 8.0);
        // The camera is read through the lambda at each call, so a test moves the map by assigning
        // to camera. The second callback counts the reported failures.
        controller = std::make_unique<WindFieldController>(
            [this] {
                return camera;
            },
            [this] {
                ++failures;
            });
        auto fake = std::make_unique<WindControllerFakeTimer>();
        // The controller takes over the timer, so this plain pointer is good only while the
        // controller keeps it.
        timer = fake.get();
        controller->setRefreshTimer(std::move(fake));
        controller->setClock([this] {
            return now;
        });
        // The lambda is a plain function that returns the task of another coroutine. The fetch is
        // therefore recorded as soon as the controller calls it, before the event loop runs.
        controller->setFetch([this](LatLngBounds bounds, double zoom) -> QCoro::Task<std::shared_ptr<const WindField>> {
            auto fetch = std::make_shared<WindControllerFetch>();
            fetch->bounds = bounds;
            fetch->zoom = zoom;
            fetch->answer = nextAnswer ? nextAnswer(bounds, zoom) : test::windFixtureUniform(bounds, 10, 270);
            fetch->gate = std::make_shared<QTimer>();
            fetch->gate->setSingleShot(true);
            // Held, the gate is set to an hour, far beyond the 5 seconds that run allows, until
            // the test restarts it with 0. Otherwise it opens on the next turn of the event loop.
            fetch->gate->start(holdFetches ? 3600000 : 0);
            fetches.push_back(fetch);
            return answerWhenOpened(fetch);
        });
        QObject::connect(controller.get(), &WindFieldController::changed, [this] {
            ++notifications;
        });
    }

    // The fetch is passed by value, so the coroutine keeps its gate and answer alive even after a
    // test has cleared the list.
    static QCoro::Task<std::shared_ptr<const WindField>> answerWhenOpened(std::shared_ptr<WindControllerFetch> fetch)
    {
        co_await qCoro(fetch->gate.get()).waitForTimeout();
        co_return fetch->answer;
    }

    // A camera over a view of 800 × 600 pixels.
    static WindFieldCamera cameraAt(const LatLng &centre, double zoom)
    {
        const MapCameraState state{centre, zoom, 0.0};
        return {state, MapViewport(state, QSizeF(800, 600)).visibleBounds()};
    }

    // Runs a controller task to its end (open fetches finish on the event loop).
    static void run(QCoro::Task<> task) { test::runTask(std::move(task), 5s); }

    // Lets the event loop finish whatever the fetches released.
    void settle() { QTest::qWait(20); }

    // A failed assertion in here leaves only this helper, and the calling test goes on.
    void switchOn()
    {
        run(controller->toggle());
        ASSERT_TRUE(controller->enabled());
        ASSERT_TRUE(controller->field());
    }

    // Empty means that the camera can't be read.
    std::optional<WindFieldCamera> camera;
    // 18600 seconds after the fixture's start, which is 05:10 on its clock.
    QDateTime now = test::windFixtureStart().addSecs(3600 * 5 + 600);
    bool holdFetches = false;
    std::function<std::shared_ptr<const WindField>(const LatLngBounds &, double)> nextAnswer;
    std::vector<std::shared_ptr<WindControllerFetch>> fetches;
    // Declared after the camera, the clock and the fetches, so it is destroyed before them.
    std::unique_ptr<WindFieldController> controller;
    WindControllerFakeTimer *timer = nullptr;
    int failures = 0;
    int notifications = 0;
};

TEST_F(WindFieldControllerTest, SwitchingOnFetchesTheWidenedViewAtTheHourNearestNow)
{
    nextAnswer = [](const LatLngBounds &bounds, double) {
        return test::windFixtureField(bounds, 24, [](std::size_t, int) {
            return std::optional<WindFieldPoint>(WindFieldPoint{5, 90, {}});
        });
    };
    EXPECT_FALSE(controller->enabled());
    EXPECT_EQ(controller->hourIndex(), 0);
    switchOn();
    ASSERT_EQ(fetches.size(), 1U);
    const LatLngBounds visible = camera->visibleBounds;
    const double height = visible.northEast.latitude - visible.southWest.latitude;
    const double width = visible.northEast.longitude - visible.southWest.longitude;
    // The view grows by 0.3 of its own height or width on each side. The south and east edges are
    // checked here, the other two in the widening test.
    EXPECT_NEAR(fetches[0]->bounds.southWest.latitude, visible.southWest.latitude - 0.3 * height, 1e-9);
    EXPECT_NEAR(fetches[0]->bounds.northEast.longitude, visible.northEast.longitude + 0.3 * width, 1e-9);
    EXPECT_DOUBLE_EQ(fetches[0]->zoom, 8.0);
    EXPECT_EQ(controller->hourIndex(), 5); // 05:10 is nearest to 05:00
    EXPECT_EQ(controller->lastCenter(), std::optional<LatLng>(LatLng{54.0, 10.0}));
    EXPECT_FALSE(controller->loading());
    EXPECT_EQ(failures, 0);
    // On, loading, loaded.
    EXPECT_EQ(notifications, 3);
}

TEST(WindFieldWidening, KeepsLatitudesOffThePolesAndLongitudesAsTheyCome)
{
    // The height is 14, so 4.2 is added: the south edge becomes 65.8, and the north edge would be
    // 88.2 but stops at 85. The width is 9, so 2.7 is added: the east edge becomes 181.7 and is
    // not wrapped at 180.
    const LatLngBounds widened = windFieldWidenedBounds({{70.0, 170.0}, {84.0, 179.0}});
    EXPECT_DOUBLE_EQ(widened.northEast.latitude, 85.0);
    EXPECT_NEAR(widened.southWest.latitude, 65.8, 1e-9);
    EXPECT_NEAR(widened.northEast.longitude, 181.7, 1e-9);
    EXPECT_NEAR(widened.southWest.longitude, 167.3, 1e-9);
}

TEST_F(WindFieldControllerTest, BurstsOfCameraChangesCollapseIntoOneRefresh)
{
    switchOn();
    camera = cameraAt({56.0, 14.0}, 8.0); // far outside the loaded area
    for (int i = 0; i < 5; ++i) {
        controller->scheduleRefresh();
    }
    // Each change starts the timer anew, and no fetch goes out before it fires. The one fetch so
    // far is that of switching on.
    EXPECT_EQ(timer->starts, 5);
    EXPECT_EQ(timer->lastDelay, 700ms);
    EXPECT_EQ(fetches.size(), 1U);
    const int before = notifications;
    timer->fire();
    // The tick tells the map's centre at once.
    EXPECT_EQ(controller->lastCenter(), std::optional<LatLng>(LatLng{56.0, 14.0}));
    EXPECT_GT(notifications, before);
    settle();
    EXPECT_EQ(fetches.size(), 2U);
    timer->fire(); // nothing pending any more
    settle();
    EXPECT_EQ(fetches.size(), 2U);
}

TEST_F(WindFieldControllerTest, RefetchesOnlyWhenTheViewLeavesTheFieldOrTheZoomChangesByALevel)
{
    // The zoom is compared with that of the loaded field: 8.9 is less than one level away from
    // 8.0, while 9.0 and 7.0 are exactly one level away and already count.
    struct Case {
        const char *name;
        LatLng centre;
        double zoom;
        bool fetches;
    } cases[] = {
        {"small pan", {54.05, 10.1}, 8.0, false},
        {"zoom in by less than a level", {54.0, 10.0}, 8.9, false},
        {"zoom in by a level", {54.0, 10.0}, 9.0, true},
        {"zoom out by a level", {54.0, 10.0}, 7.0, true},
        {"pan out of the area", {54.0, 12.5}, 8.0, true},
    };

    for (const Case &c : cases) {
        camera = cameraAt({54.0, 10.0}, 8.0);
        fetches.clear();
        controller = nullptr;
        // Run again by hand to get a fresh controller and timer for each row. It doesn't empty the
        // list of fetches, so that is done above.
        SetUp();
        switchOn();
        camera = cameraAt(c.centre, c.zoom);
        controller->scheduleRefresh();
        timer->fire();
        settle();
        EXPECT_EQ(fetches.size(), c.fetches ? 2U : 1U) << c.name;
    }
}

TEST_F(WindFieldControllerTest, TheSelectedClockHourStaysAcrossRefreshes)
{
    // The second field starts three hours later.
    int answered = 0;
    nextAnswer = [&answered](const LatLngBounds &bounds, double) {
        // The first answer starts at the fixture's start, any later one three hours after it.
        const QDateTime start = test::windFixtureStart().addSecs(answered++ == 0 ? 0 : 3 * 3600);
        return test::windFixtureField(
            bounds,
            24,
            [](std::size_t, int) {
                return std::optional<WindFieldPoint>(WindFieldPoint{5, 90, {}});
            },
            start);
    };
    switchOn();
    ASSERT_EQ(controller->hourIndex(), 5);
    controller->setHourIndex(7); // 07:00
    EXPECT_EQ(controller->hourIndex(), 7);
    // The view has not moved, so it takes the argument true to get a second fetch.
    run(controller->refresh(true));
    ASSERT_EQ(fetches.size(), 2U);
    EXPECT_EQ(controller->field()->times.front(), test::windFixtureStart().addSecs(3 * 3600));
    // 07:00 is index 7 in a field from 00:00 and 7 - 3 = 4 in one from 03:00. A kept index of 7
    // would mean 10:00.
    EXPECT_EQ(controller->hourIndex(), 4); // still 07:00
}

TEST_F(WindFieldControllerTest, SettingTheSameHourAnnouncesNothing)
{
    const int before = notifications;
    // The index starts at 0, so this changes nothing. No field is loaded in this test, and setting
    // an hour works all the same.
    controller->setHourIndex(0);
    EXPECT_EQ(notifications, before);
    controller->setHourIndex(40); // not clamped
    EXPECT_EQ(controller->hourIndex(), 40);
    EXPECT_EQ(notifications, before + 1);
}

TEST_F(WindFieldControllerTest, SwitchingOffCancelsTheTimerAndDropsTheFieldButKeepsTheHour)
{
    switchOn();
    controller->setHourIndex(3);
    controller->scheduleRefresh();
    ASSERT_TRUE(timer->isActive());
    run(controller->toggle());
    EXPECT_FALSE(controller->enabled());
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(controller->field());
    EXPECT_FALSE(controller->loading());
    // The chosen hour stays, not the 5 that is nearest to now.
    EXPECT_EQ(controller->hourIndex(), 3);
    // Off, camera changes start no timer.
    const int starts = timer->starts;
    controller->scheduleRefresh();
    EXPECT_EQ(timer->starts, starts);
}

TEST_F(WindFieldControllerTest, AFailedFetchKeepsTheOldFieldAndReportsOnce)
{
    switchOn();
    const auto first = controller->field();
    nextAnswer = [](const LatLngBounds &, double) {
        return std::shared_ptr<const WindField>();
    };
    run(controller->refresh(true));
    EXPECT_EQ(failures, 1);
    // Compares the pointers, so it must be the same field object and not an equal one.
    EXPECT_EQ(controller->field(), first);
    EXPECT_FALSE(controller->loading());
}

TEST_F(WindFieldControllerTest, AnUnreadableCameraMakesRefreshesQuiet)
{
    camera.reset();
    // switchOn would not do here, as it asserts a loaded field. Without a camera the controller is
    // on but has nothing to fetch, and that is not reported as a failure.
    run(controller->toggle());
    EXPECT_TRUE(controller->enabled());
    EXPECT_TRUE(fetches.empty());
    EXPECT_EQ(failures, 0);
    controller->scheduleRefresh();
    timer->fire();
    settle();
    EXPECT_TRUE(fetches.empty());
    EXPECT_FALSE(controller->lastCenter());
}

TEST_F(WindFieldControllerTest, ARefreshWhileLoadingIsDroppedAndAFetchEndingAfterSwitchOffIsIgnored)
{
    holdFetches = true;
    // Started detached because run would wait for the held fetch until its time limit.
    startDetached(controller->toggle());
    ASSERT_EQ(fetches.size(), 1U);
    EXPECT_TRUE(controller->loading());
    camera = cameraAt({56.0, 14.0}, 10.0);
    // The camera has moved and the refresh is forced, so only the open fetch can be the reason
    // that no second one starts.
    run(controller->refresh(true));
    EXPECT_EQ(fetches.size(), 1U);

    run(controller->toggle()); // off while the fetch runs
    EXPECT_FALSE(controller->loading());
    // The released answer is a real field, so the missing field below shows that the controller
    // dropped it.
    fetches[0]->gate->start(0);
    settle();
    EXPECT_FALSE(controller->field());
    EXPECT_FALSE(controller->enabled());
    EXPECT_EQ(failures, 0);
}

TEST_F(WindFieldControllerTest, DisposingEndsTheTimerAndTheAnnouncements)
{
    holdFetches = true;
    startDetached(controller->toggle());
    controller->scheduleRefresh();
    ASSERT_TRUE(timer->isActive());
    controller->dispose();
    EXPECT_FALSE(timer->isActive());
    // Counted after dispose, so an announcement made by dispose itself would not matter.
    const int before = notifications;
    const int starts = timer->starts;
    controller->scheduleRefresh();
    EXPECT_EQ(timer->starts, starts);
    fetches[0]->gate->start(0);
    settle();
    EXPECT_EQ(notifications, before);
    EXPECT_EQ(failures, 0);
    // A controller that goes away during a fetch is not touched when the fetch ends.
    holdFetches = true;
    auto other = std::make_unique<WindFieldController>(
        [] {
            return std::optional<WindFieldCamera>(cameraAt({54.0, 10.0}, 8.0));
        },
        [] {});
    std::shared_ptr<QTimer> gate = std::make_shared<QTimer>();
    gate->setSingleShot(true);
    gate->start(3600000);
    other->setFetch([gate](LatLngBounds, double) -> QCoro::Task<std::shared_ptr<const WindField>> {
        // The gate is a parameter and not a capture, because the coroutine must still own it after
        // the controller and its fetch function are gone.
        return [](std::shared_ptr<QTimer> g) -> QCoro::Task<std::shared_ptr<const WindField>> {
            co_await qCoro(g.get()).waitForTimeout();
            co_return std::shared_ptr<const WindField>();
        }(gate);
    });
    startDetached(other->toggle());
    other.reset();
    gate->start(0);
    // No expectation follows: resuming the fetch after its controller has been destroyed is itself
    // the test.
    settle();
}

} // namespace
} // namespace velmar
