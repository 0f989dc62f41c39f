// The full-screen map on which a position is marked and confirmed.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "cruises/position_picker_screen.h"
#include "l10n/app_languages.h"
#include "map/base_map_layers.h"
#include "map/tile_layers.h"
#include "platform/async/async.h"
#include "platform/map/marker_layer.h"
#include "platform/map/slippy_map_widget.h"
#include "support/app_fixture.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

const GeoPosition kPickerHarbour{43.7350, 15.8950};

// An empty position is a valid answer, given when the user goes back, so a separate flag says that
// the picker has finished.
struct PickerOutcome {
    bool done = false;
    std::optional<GeoPosition> position;
};

// Runs detached from the test, so the outcome must outlive the picker. The position is stored
// before the flag is raised, so whoever sees done can already read the answer.
QCoro::Task<> pickerOpen(QWidget *context, std::optional<GeoPosition> marked, PickerOutcome *outcome)
{
    auto pick = pickPositionOnMap(context, kPickerHarbour, marked, QStringLiteral("Place"));
    outcome->position = co_await std::move(pick);
    outcome->done = true;
}

class PositionPicker : public test::AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        (void)initAssets();
        // Without transitions screens come and go without an animation the tests would have to
        // wait out. The switch is global, so TearDown turns it on again.
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        root = test::showRoot(QSize(600, 800));
    }

    void TearDown() override
    {
        // The offline map is static state. Resetting it here also covers a test that stopped
        // early, which would otherwise pass its zoom limits on to the next one.
        TileLayers::resetForTests();
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        AppFixture::TearDown();
    }

    // Opens the picker, with `marked` marked, and waits until its map is laid out.
    PositionPickerScreen *open(std::optional<GeoPosition> marked = std::nullopt)
    {
        startDetached(pickerOpen(root->navigator(), marked, &outcome));
        PositionPickerScreen *screen = nullptr;
        // Runs the event loop until the map is rendered, as taps and drags depend on its laid-out
        // size. On a timeout the screen may still be null, and ASSERT cannot be used in a function
        // that returns a value, so callers check the pointer themselves.
        EXPECT_TRUE(QTest::qWaitFor([this, &screen] {
            screen = root->findChild<PositionPickerScreen *>();
            return screen != nullptr && screen->map()->isVisible() && screen->map()->isRendered();
        }));
        return screen;
    }

    // Waits until the picker has closed.
    bool closed()
    {
        // Returns false if the picker is still open when the wait times out. It looks only at the
        // flag, so an outcome left over from an earlier opening counts as closed.
        return QTest::qWaitFor([this] {
            return outcome.done;
        });
    }

    static void drag(QWidget *widget, const QPoint &from, const QPoint &to)
    {
        const auto send = [widget](QEvent::Type type, const QPointF &at, Qt::MouseButtons buttons) {
            // Qt reports no button for a move and lists the held ones separately, so moves carry
            // NoButton with the left button still down.
            const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, at, QPointF(widget->mapToGlobal(at.toPoint())), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(widget, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        // Ten small moves instead of one jump, ending exactly at the target: a drag by (-150, 90)
        // advances (-15, 9) at a time.
        for (int step = 1; step <= 10; ++step) {
            send(QEvent::MouseMove, from + (to - from) * step / 10.0, Qt::LeftButton);
        }
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }

    static GeoPosition position(const LatLng &position) { return {position.latitude, position.longitude}; }

    std::unique_ptr<MainApp> root;
    // Written by the detached coroutine, so it is a member and not a local of open(). Reset it
    // before opening the picker a second time in the same test.
    PickerOutcome outcome;
};

TEST_F(PositionPicker, OpensAtTheCentreAtZoom12WithItsTitleConfirmAndHelp)
{
    PositionPickerScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    const MapCameraState camera = screen->map()->camera();
    EXPECT_NEAR(camera.center.latitude, kPickerHarbour.latitude, 1e-9);
    EXPECT_NEAR(camera.center.longitude, kPickerHarbour.longitude, 1e-9);
    EXPECT_EQ(camera.zoom, 12.0);
    EXPECT_EQ(camera.rotation, 0.0);
    EXPECT_EQ(screen->helpButton()->topic(), HelpTopic::cruisesData);
    EXPECT_EQ(screen->confirmButton()->iconSize(), QSize(30, 30));
    // The centre only sets the view. Without a given position nothing is marked.
    EXPECT_TRUE(screen->markerLayer()->markers().isEmpty());
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("positionPickerTitle"))->text(), QStringLiteral("Place"));
}

TEST_F(PositionPicker, ConfirmWithoutAMarkReturnsTheCentreAfterAPan)
{
    PositionPickerScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    SlippyMapWidget *map = screen->map();
    const QPoint middle = map->rect().center();
    drag(map, middle, middle + QPoint(-150, 90));
    const LatLng panned = map->camera().center;
    // Makes sure the map really moved; otherwise confirming would return the opening centre and
    // the test would prove nothing. With 256-pixel tiles, 150 pixels at zoom 12 are about 0.05
    // degrees, well over the limit.
    EXPECT_GT(std::abs(panned.longitude - kPickerHarbour.longitude), 0.01);

    screen->confirmButton()->click();
    ASSERT_TRUE(closed());
    ASSERT_TRUE(outcome.position.has_value());
    EXPECT_NEAR(outcome.position->latitude, panned.latitude, 1e-9);
    EXPECT_NEAR(outcome.position->longitude, panned.longitude, 1e-9);
}

TEST_F(PositionPicker, TwoTapsLeaveOneMarkAtTheSecondPositionWhichConfirmReturns)
{
    PositionPickerScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    SlippyMapWidget *map = screen->map();
    // Both points lie away from the middle, so a result taken from the map's centre would not
    // match either of them.
    const QPoint first = map->rect().center() + QPoint(-80, 40);
    const QPoint second = map->rect().center() + QPoint(120, -60);
    QTest::mouseClick(map, Qt::LeftButton, {}, first);
    QTest::mouseClick(map, Qt::LeftButton, {}, second);

    // Worked out after both taps from the map's current view, so it equals the mark only if
    // tapping left the camera where it was.
    const GeoPosition expected = position(map->toMap(QPointF(second)));
    ASSERT_EQ(screen->markerLayer()->markers().size(), 1);
    const MapMarker &pin = screen->markerLayer()->markers().first();
    EXPECT_EQ(pin.position, (LatLng{expected.latitude, expected.longitude}));
    EXPECT_EQ(pin.size, QSizeF(PositionPickerScreen::kPinSize, PositionPickerScreen::kPinSize));
    // The middle of the pin's lower edge sits on the position, so the pin stands above the spot it
    // marks.
    EXPECT_EQ(pin.alignment, MapMarkerAlignment::bottomCenter);
    // A tap on the pin marks that spot anew rather than stopping at the pin.
    EXPECT_TRUE(pin.ignoresTaps);

    screen->confirmButton()->click();
    ASSERT_TRUE(closed());
    EXPECT_EQ(outcome.position, expected);
}

TEST_F(PositionPicker, OpenedWithAMarkConfirmReturnsItAndBackReturnsNothing)
{
    // Not the same as the centre, so the test can tell whether confirming returned the mark or the
    // middle of the map.
    const GeoPosition marked{43.7412, 15.8811};

    const struct {
        const char *name;
        bool confirm;
        std::optional<GeoPosition> result;
    } cases[] = {
        {"confirmed at once: the mark it opened with", true, marked},
        {"back although a position is marked: nothing", false, std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The flag from the previous pass would otherwise let closed() return at once, before this
        // picker had answered.
        outcome = {};
        PositionPickerScreen *screen = open(marked);
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->markedPosition(), marked);
        ASSERT_EQ(screen->markerLayer()->markers().size(), 1);
        if (c.confirm) {
            screen->confirmButton()->click();
        } else {
            screen->appBar()->backButton()->click();
        }
        ASSERT_TRUE(closed());
        EXPECT_EQ(outcome.position, c.result);
        // The answer can arrive while the old screen still exists. Waiting until it is gone keeps
        // the next open() from finding it instead of the new one.
        EXPECT_TRUE(QTest::qWaitFor([this] {
            return root->findChild<PositionPickerScreen *>() == nullptr;
        }));
    }
}

TEST_F(PositionPicker, ZoomStaysWithinTheActiveOfflineBaseMap)
{
    const struct {
        const char *name;
        std::optional<bool> offlineIsBase; // none: no offline map active
        double minZoom;
        double maxZoom;
        // The usual 12 is raised to the nearest allowed zoom: for a base map of 13 to 15 the
        // picker opens at 13. An offline map that is not the base layer leaves the range at 0 to
        // 20.
        double zoom; // at opening
    } cases[] = {
        {"no offline map: the map's own range", std::nullopt, 0.0, 20.0, 12.0},
        {"an offline base map of zooms 13 to 15", true, 13.0, 15.0, 13.0},
        {"an offline map over the online one", false, 0.0, 20.0, 12.0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the map set by the previous row, since a row without an offline map assigns
        // nothing.
        TileLayers::mbTilesMap.reset();
        if (c.offlineIsBase.has_value()) {
            MBTilesMapData offline;
            offline.name = QStringLiteral("Bay charts");
            offline.minZoom = 13;
            offline.maxZoom = 15;
            offline.isBaseLayer = *c.offlineIsBase;
            // Set before the picker opens, because the limits are checked as soon as its map is
            // shown.
            TileLayers::mbTilesMap = offline;
        }
        outcome = {};
        PositionPickerScreen *screen = open();
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->map()->minZoom(), c.minZoom);
        EXPECT_EQ(screen->map()->maxZoom(), c.maxZoom);
        EXPECT_EQ(screen->map()->camera().zoom, c.zoom);
        screen->appBar()->backButton()->click();
        ASSERT_TRUE(closed());
        EXPECT_TRUE(QTest::qWaitFor([this] {
            return root->findChild<PositionPickerScreen *>() == nullptr;
        }));
    }
}

TEST_F(PositionPicker, ShowsTheBaseLayersUnderItsMark)
{
    int built = 0;
    // Plain marker layers are enough here, since only the number and order of the layers are
    // checked. The counter shows that the factory runs once per opening.
    setBaseMapLayersFactory([&built] {
        ++built;
        return QList<MapLayer *>{new MarkerLayer(), new MarkerLayer()};
    });
    PositionPickerScreen *screen = open(kPickerHarbour);
    // The factory holds a reference to the local counter, so it must not outlive this test. It is
    // cleared before the assertion below, which could leave the test early.
    setBaseMapLayersFactory({});
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(built, 1);
    const QList<MapLayer *> layers = screen->map()->layers();
    ASSERT_EQ(layers.size(), 3);
    // The two base layers come first and the mark's layer last, so the tiles cannot cover the pin.
    EXPECT_EQ(layers.last(), screen->markerLayer());
}

} // namespace
} // namespace velmar
