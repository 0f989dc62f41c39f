// The map's overlay layers on a shown map: markers (placement, turning, hits and gestures), lines, areas,
// metre circles and custom painting, and what they draw from input that makes no shape.
#include "platform/map/marker_layer.h"
#include "platform/map/shape_layers.h"
#include "platform/map/slippy_map_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace velmar
{
namespace
{

// The tests hang everything on this one place: the fixture centres its camera here, so in the 400
// by 300 view it lies at about pixel (200, 150).
const LatLng kOverlayKiel{54.32, 10.14};

// A layer that counts the frames it is asked to draw.
class OverlayFrameCounter : public MapLayer
{
public:
    // Draws nothing itself, so it adds no pixels and counts one per call.
    void paint(QPainter &, const MapViewport &) override { ++frames; }

    // Public so that a test can set it back to 0 once the first frames have settled.
    int frames = 0;
};

// A marker filled with one colour, recording its gestures as text.
MapMarker overlayMarker(const LatLng &position, QSizeF size, QColor color, QStringList *log, const QString &name)
{
    // The alignment keeps its default, which centres the box on the position; tests that need
    // another one set it on the returned marker.
    MapMarker marker;
    marker.key = name;
    marker.position = position;
    marker.size = size;
    // The colour is captured by value because the marker outlives this call. The fill starts at
    // (0, 0) of the box's own coordinates, so the layer's transform alone decides where it lands
    // on screen.
    marker.paint = [color](QPainter &painter, const QSizeF &box, qint64) {
        painter.fillRect(QRectF(QPointF(0, 0), box), color);
    };
    // Without a log the tap handler stays unset instead of being an empty function. The tap test
    // depends on that difference: a marker with no handler must let the tap through to the map.
    if (log != nullptr) {
        // The log is held as a plain pointer, so the list must live for as long as taps can
        // arrive.
        marker.gestures.tap = [log, name] {
            log->append(name + QStringLiteral(" tap"));
        };
    }
    return marker;
}

// Rounds to whole pixels so that recorded and expected gestures can be compared as plain text:
// "dragMove" at (130.4, 87.6) becomes "dragMove 130,88".
QString overlayAt(const QString &what, const QPointF &global)
{
    return QStringLiteral("%1 %2,%3").arg(what).arg(qRound(global.x())).arg(qRound(global.y()));
}

// Records every gesture of a marker, with the global positions.
MapMarkerGestures overlayLoggedGestures(QStringList *log)
{
    // The handlers hold only the log pointer, so the returned struct can be copied into a marker;
    // the list has to outlive the gestures sent to it.
    MapMarkerGestures gestures;
    gestures.tap = [log] {
        log->append(QStringLiteral("tap"));
    };
    gestures.longPressStart = [log](QPointF global) {
        log->append(overlayAt(QStringLiteral("longPressStart"), global));
    };
    gestures.longPressMove = [log](QPointF global) {
        log->append(overlayAt(QStringLiteral("longPressMove"), global));
    };
    gestures.longPressEnd = [log](QPointF global) {
        log->append(overlayAt(QStringLiteral("longPressEnd"), global));
    };
    // Cancels are logged too, so one that a test does not expect breaks the comparison of the
    // whole log.
    gestures.longPressCancel = [log] {
        log->append(QStringLiteral("longPressCancel"));
    };
    gestures.dragStart = [log](QPointF global) {
        log->append(overlayAt(QStringLiteral("dragStart"), global));
    };
    gestures.dragMove = [log](QPointF global) {
        log->append(overlayAt(QStringLiteral("dragMove"), global));
    };
    gestures.dragEnd = [log](QPointF global) {
        log->append(overlayAt(QStringLiteral("dragEnd"), global));
    };
    gestures.dragCancel = [log] {
        log->append(QStringLiteral("dragCancel"));
    };
    return gestures;
}

class OverlayLayers : public ::testing::Test
{
protected:
    // Runs before each test with a new fixture object, so no test sees the layers or camera of
    // another. A fatal failure here keeps gtest from running the test body, which may therefore
    // use the map without checking it.
    void SetUp() override
    {
        map = std::make_unique<SlippyMapWidget>();
        map->resize(400, 300);
        map->setInitialCamera({kOverlayKiel, 14.0, 0.0});
        map->show();
        // Runs the event loop until the window system has exposed the window; painting and input
        // are tested on a map that is really shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(map.get()));
        ASSERT_TRUE(map->isRendered());
    }

    // Asks the map where the place lies now, so after a pan the result moves with the place and is
    // no longer the middle of the widget.
    [[nodiscard]] QPoint centre() const { return map->toScreen(kOverlayKiel).toPoint(); }

    // Rounds to a whole local pixel before mapping. Events sent by mouse() and the expected log
    // texts both pass through here, so they round alike.
    [[nodiscard]] QPointF global(const QPointF &local) const { return QPointF(map->mapToGlobal(local.toPoint())); }

    // Delivers the event directly and returns once it is handled. The buttons argument is the
    // state after the event: left for a press or a drag move, none for a release.
    void mouse(QEvent::Type type, const QPointF &at, Qt::MouseButtons buttons)
    {
        // A move is caused by no button, so Qt expects NoButton here, while the held button shows
        // only in the buttons state.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, global(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(map.get(), &event);
    }

    // The map drawn into an image of its size, on a transparent ground.
    [[nodiscard]] QImage rendered() const
    {
        QImage image(map->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground leaves out the widget's background. Pixels
        // that nothing painted keep alpha 0, which the tests read as "not drawn".
        map->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    std::unique_ptr<SlippyMapWidget> map;
};

// Compares the box transform with the projected position first, then the pixels, so that the
// geometry and the drawing are checked against the same point.
TEST_F(OverlayLayers, MarkerBoxStandsOnItsPointAsAligned)
{
    auto *layer = new MarkerLayer();
    map->addLayer(layer);
    MapMarker label = overlayMarker(kOverlayKiel, QSizeF(160, 28), Qt::blue, nullptr, QStringLiteral("label"));
    label.alignment = MapMarkerAlignment::bottomCenter;
    MapMarker centred = overlayMarker(kOverlayKiel, QSizeF(40, 40), Qt::red, nullptr, QStringLiteral("disc"));
    layer->setMarkers({label, centred});

    const QPointF point = map->toScreen(kOverlayKiel);
    const MapViewport viewport = map->viewport();
    // The transform leads from box coordinates to the screen. For a box of 160 by 28, (80, 28) is
    // the middle of the lower edge, which has to meet the point, and (0, 0) then lies 80 px left
    // of it and 28 px above.
    const QTransform labelBox = layer->markerTransform(0, viewport).value();
    EXPECT_NEAR(QLineF(labelBox.map(QPointF(80, 28)), point).length(), 0.0, 1e-9);
    EXPECT_NEAR(QLineF(labelBox.map(QPointF(0, 0)), point + QPointF(-80, -28)).length(), 0.0, 1e-9);
    // The second marker has the default alignment, so the middle of its 40 px box, (20, 20), meets
    // the point.
    const QTransform discBox = layer->markerTransform(1, viewport).value();
    EXPECT_NEAR(QLineF(discBox.map(QPointF(20, 20)), point).length(), 0.0, 1e-9);

    // As drawn: the label fills the 28 pixels above the point, nothing below it.
    layer->setMarkers({label});
    // The disc had to go before this picture: it reaches 20 px below the point and would colour
    // the pixel that is expected to be empty.
    const QImage image = rendered();
    // The probes stay a few pixels off the edges to keep clear of smoothing: 75 of 80 px sideways
    // and 3 or 25 of 28 px up are inside, while 3 px below and 85 px to the left are outside.
    EXPECT_EQ(image.pixelColor((point + QPointF(-75, -3)).toPoint()), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor((point + QPointF(75, -25)).toPoint()), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor((point + QPointF(0, 3)).toPoint()).alpha(), 0);
    EXPECT_EQ(image.pixelColor((point + QPointF(-85, -14)).toPoint()).alpha(), 0);
}

TEST_F(OverlayLayers, TurnedMarkerKeepsPointingToTheMapsEastAsTheMapTurns)
{
    auto *layer = new MarkerLayer();
    map->addLayer(layer);
    // A tall, thin marker whose top is the way it points.
    MapMarker arrow = overlayMarker(kOverlayKiel, QSizeF(10, 60), Qt::black, nullptr, QStringLiteral("arrow"));
    // Degrees clockwise from the map's north, not from the top of the screen, so the arrow has to
    // turn along with the map.
    arrow.rotation = 90.0;
    layer->setMarkers({arrow});
    // Same latitude, larger longitude: the screen vector from the anchor to this point shows where
    // east lies at any map rotation.
    const LatLng east{kOverlayKiel.latitude, kOverlayKiel.longitude + 0.01};

    for (const double mapRotation : {0.0, 90.0, -30.0}) {
        SCOPED_TRACE(mapRotation);
        map->jumpTo(kOverlayKiel, std::nullopt, mapRotation);
        const MapViewport viewport = map->viewport();
        const QTransform box = layer->markerTransform(0, viewport).value();
        // From the middle of the box, (5, 30), to the middle of its top edge, (5, 0). A difference
        // of two mapped points drops the translation and leaves only the direction.
        const QPointF pointing = box.map(QPointF(5, 0)) - box.map(QPointF(5, 30));
        const QPointF towardsEast = viewport.toScreen(east) - viewport.toScreen(kOverlayKiel);
        // The cross product over the dot product gives the signed angle between the two vectors.
        // It is 0 only when they point the same way; a marker pointing west would give about 3.14
        // and fail, which a check of the cross product alone would miss.
        const double angle = std::atan2(pointing.x() * towardsEast.y() - pointing.y() * towardsEast.x(),
                                        pointing.x() * towardsEast.x() + pointing.y() * towardsEast.y());
        EXPECT_NEAR(angle, 0.0, 1e-9);
        // Hits follow the turned box: 25 px towards the map's east is on it, 25 px towards its north is not.
        const QPointF unitEast = towardsEast / QLineF(QPointF(), towardsEast).length();
        // A quarter turn from east to north on a screen whose y grows downwards: (1, 0) becomes
        // (0, -1), which is up.
        const QPointF unitNorth(unitEast.y(), -unitEast.x());
        const QPointF anchor = viewport.toScreen(kOverlayKiel);
        // 25 px is inside the half length of 30 px but well beyond the half width of 5 px, so a
        // hit test that ignored the rotation would get both checks wrong.
        EXPECT_EQ(layer->markerAt(anchor + 25.0 * unitEast, viewport), std::optional<int>(0));
        EXPECT_EQ(layer->markerAt(anchor + 25.0 * unitNorth, viewport), std::nullopt);
    }
    // On a north-up map it points east as drawn.
    map->jumpTo(kOverlayKiel, std::nullopt, 0.0);
    // The same two distances again in pixels, so that the drawing is shown to follow the turned
    // box as the hits do.
    const QImage image = rendered();
    const QPoint anchor = centre();
    EXPECT_EQ(image.pixelColor(anchor + QPoint(25, 0)), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(anchor + QPoint(0, -25)).alpha(), 0);
}

TEST_F(OverlayLayers, TapGoesToTheUpperMarkerOrThroughToTheMap)
{
    auto *layer = new MarkerLayer();
    map->addLayer(layer);
    QStringList log;
    QSignalSpy mapTaps(map.get(), &SlippyMapWidget::tapped);
    const QPoint point = centre();
    // Places the marker by pixels: 100 px to the side is far enough that the 40 px boxes do not
    // overlap.
    const LatLng west = map->toMap(QPointF(point) + QPointF(-100, 0));
    MapMarker ignoring = overlayMarker(west, QSizeF(40, 40), Qt::gray, &log, QStringLiteral("ignoring"));
    // This marker has a tap handler as well, so the case shows that the flag wins over the
    // handler.
    ignoring.ignoresTaps = true;
    // The opposite case: the flag keeps its default, but there is no handler to take the tap.
    MapMarker silent = overlayMarker(
        map->toMap(QPointF(point) + QPointF(100, 0)), QSizeF(40, 40), Qt::gray, nullptr, QStringLiteral("silent"));
    // Later markers lie above earlier ones. The upper box of 20 px sits inside the lower one of 40
    // px, which leaves a 10 px rim where only the lower one can be hit.
    layer->setMarkers({overlayMarker(kOverlayKiel, QSizeF(40, 40), Qt::red, &log, QStringLiteral("lower")),
                       overlayMarker(kOverlayKiel, QSizeF(20, 20), Qt::blue, &log, QStringLiteral("upper")),
                       ignoring,
                       silent});

    // An offset of (15, 15) is outside the upper box, which reaches 10 px, and inside the lower
    // one, which reaches 20 px. Each row expects either a marker's tap or the map's, not both.
    const struct {
        const char *name;
        QPoint at;
        QStringList markerTaps;
        bool mapTap;
    } cases[] = {
        {"both markers: the upper", point, {QStringLiteral("upper tap")}, false},
        {"the lower marker beside the upper", point + QPoint(15, 15), {QStringLiteral("lower tap")}, false},
        {"a marker that ignores taps", point + QPoint(-100, 5), {}, true},
        {"a marker without a tap handler", point + QPoint(100, 5), {}, true},
        {"between the markers", point + QPoint(-50, 50), {}, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both recorders start empty in each round, so the counts below belong to a single click.
        log.clear();
        mapTaps.clear();
        QTest::mouseClick(map.get(), Qt::LeftButton, {}, c.at);
        EXPECT_EQ(log, c.markerTaps);
        // Asserted rather than expected, because first() below needs an entry in the list.
        ASSERT_EQ(mapTaps.size(), c.mapTap ? 1 : 0);
        if (c.mapTap) {
            const LatLng tapped = mapTaps.first().at(0).value<LatLng>();
            // The clicks leave the camera alone, so converting the pixel now gives the position
            // that the map should have reported.
            const LatLng expected = map->toMap(QPointF(c.at));
            EXPECT_NEAR(tapped.latitude, expected.latitude, 1e-9);
            EXPECT_NEAR(tapped.longitude, expected.longitude, 1e-9);
            EXPECT_EQ(mapTaps.first().at(1).toPointF(), QPointF(c.at));
        }
    }
}

TEST_F(OverlayLayers, MouseDragsAMarkerAtOnceAndLongPressesWhenHeldStill)
{
    auto *layer = new MarkerLayer();
    map->addLayer(layer);
    QStringList log;
    MapMarker marker = overlayMarker(kOverlayKiel, QSizeF(40, 40), Qt::red, nullptr, QStringLiteral("event"));
    marker.gestures = overlayLoggedGestures(&log);
    layer->setMarkers({marker});
    // Compared after both gestures: what the marker takes must not pan the map as well.
    const MapCameraState before = map->camera();
    const QPointF press = centre();
    // Builds the expected text through the same global() and rounding as the recorded one.
    const auto at = [this](const char *what, const QPointF &local) {
        return overlayAt(QString::fromLatin1(what), global(local));
    };

    // Press and drag: the start with the press position, then a move to the pointer at once.
    mouse(QEvent::MouseButtonPress, press, Qt::LeftButton);
    // This one event gives two log entries: dragStart with the place of the press, then dragMove
    // with the pointer. Starting at the press lets a receiver keep the offset between pointer and
    // marker.
    mouse(QEvent::MouseMove, press + QPointF(30, 10), Qt::LeftButton);
    mouse(QEvent::MouseMove, press + QPointF(60, 20), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, press + QPointF(60, 20), Qt::NoButton);
    // Four events, four entries: the press logs nothing, the first move logs two, the second move
    // and the release one each. The whole list is compared, so a stray tap or long press would
    // show.
    EXPECT_EQ(log,
              (QStringList{at("dragStart", press),
                           at("dragMove", press + QPointF(30, 10)),
                           at("dragMove", press + QPointF(60, 20)),
                           at("dragEnd", press + QPointF(60, 20))}));
    EXPECT_EQ(map->camera(), before);

    // Held still, the mouse long-presses; a click taps.
    log.clear();
    mouse(QEvent::MouseButtonPress, press, Qt::LeftButton);
    // Waits 150 ms beyond the limit so that a slow machine does not miss it; qWait keeps the event
    // loop running, which timers need.
    QTest::qWait(SlippyMapWidget::kLongPressMs + 150);
    // Once the long press has begun, movement belongs to it and no longer starts a drag.
    mouse(QEvent::MouseMove, press + QPointF(20, 0), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, press + QPointF(20, 0), Qt::NoButton);
    // Press and release without a pause. The log must hold exactly one tap, from this click, since
    // the release of the long press ends that gesture and does not count as a tap.
    QTest::mouseClick(map.get(), Qt::LeftButton, {}, press.toPoint());
    EXPECT_EQ(log,
              (QStringList{at("longPressStart", press),
                           at("longPressMove", press + QPointF(20, 0)),
                           at("longPressEnd", press + QPointF(20, 0)),
                           QStringLiteral("tap")}));
    EXPECT_EQ(map->camera(), before);
}

TEST_F(OverlayLayers, FingerPansOverAMarkerAndMovesItOnlyAfterALongPress)
{
    auto *layer = new MarkerLayer();
    map->addLayer(layer);
    QStringList log;
    MapMarker marker = overlayMarker(kOverlayKiel, QSizeF(40, 40), Qt::red, nullptr, QStringLiteral("event"));
    marker.gestures = overlayLoggedGestures(&log);
    layer->setMarkers({marker});
    // One touch screen for the whole run: Qt keeps every registered device until the end.
    static QPointingDevice *const screen = QTest::createTouchDevice();
    // Taken before the pan below and used again after the map has jumped back, when the marker
    // lies under this pixel once more.
    const QPoint press = centre();

    // A finger moved at once pans the map; the marker hears nothing.
    const MapCameraState before = map->camera();
    // Each touchEvent() returns a temporary that sends its event when it is destroyed at the end
    // of the statement, so every line here delivers one separate event.
    QTest::touchEvent(map.get(), screen).press(0, press);
    QTest::touchEvent(map.get(), screen).move(0, press + QPoint(40, 0));
    QTest::touchEvent(map.get(), screen).move(0, press + QPoint(80, 0));
    QTest::touchEvent(map.get(), screen).release(0, press + QPoint(80, 0));
    // The log is joined into the message, so a failure names the gestures that arrived.
    EXPECT_TRUE(log.isEmpty()) << log.join(QStringLiteral("; ")).toStdString();
    EXPECT_NE(map->camera().center, before.center);

    // Held first, it moves the marker.
    map->jumpTo(kOverlayKiel);
    // The same finger and the same place as before; only the wait that follows decides between
    // panning the map and moving the marker.
    QTest::touchEvent(map.get(), screen).press(0, press);
    QTest::qWait(SlippyMapWidget::kLongPressMs + 150);
    QTest::touchEvent(map.get(), screen).move(0, press + QPoint(30, 0));
    QTest::touchEvent(map.get(), screen).release(0, press + QPoint(30, 0));
    // Asserted because the lines below index the three entries.
    ASSERT_EQ(log.size(), 3) << log.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("longPressStart")));
    EXPECT_EQ(log[1], overlayAt(QStringLiteral("longPressMove"), global(press + QPoint(30, 0))));
    EXPECT_EQ(log[2], overlayAt(QStringLiteral("longPressEnd"), global(press + QPoint(30, 0))));
}

TEST_F(OverlayLayers, LongPressBesideTheMarkersReachesTheMap)
{
    auto *layer = new MarkerLayer();
    map->addLayer(layer);
    QStringList log;
    MapMarker marker = overlayMarker(kOverlayKiel, QSizeF(40, 40), Qt::red, nullptr, QStringLiteral("event"));
    marker.gestures = overlayLoggedGestures(&log);
    layer->setMarkers({marker});
    QSignalSpy longPresses(map.get(), &SlippyMapWidget::longPressed);

    // 120 px left and 60 px down is far outside the marker, which reaches 20 px from the centre,
    // and still inside the view, at about (80, 210).
    const QPointF beside = QPointF(centre()) + QPointF(-120, 60);
    mouse(QEvent::MouseButtonPress, beside, Qt::LeftButton);
    QTest::qWait(SlippyMapWidget::kLongPressMs + 150);
    mouse(QEvent::MouseButtonRelease, beside, Qt::NoButton);

    EXPECT_TRUE(log.isEmpty());
    // The marker's empty log alone would also fit a press that nobody received; the signal shows
    // that it reached the map.
    ASSERT_EQ(longPresses.size(), 1);
    EXPECT_EQ(longPresses.first().at(1).toPointF(), beside);
}

TEST_F(OverlayLayers, LinesAreDashedStretchedSimplifiedAndCulledToTheView)
{
    auto *layer = new PolylineLayer();
    map->addLayer(layer);
    const MapViewport viewport = map->viewport();
    // 105 px across the middle of the view.
    const QPointF from(100, 150);
    MapPolyline stretched;
    // The ends are given in pixels and turned into positions. The layer projects them back, which
    // is why the lengths below are compared with a tolerance of 1e-6 instead of exactly.
    stretched.points = {viewport.toMap(from), viewport.toMap(from + QPointF(105, 0))};
    stretched.dashes = MapDashPattern{12, 8};
    // One dash and one gap take 12 + 8 = 20 px, and 105 / 20 = 5.25 is rounded to 5 whole pairs.
    // Each pair then gets 21 px, a factor of 1.05, which makes dashes of 12.6 px and gaps of 8.4
    // px.
    stretched.stretchDashes = true;
    MapPolyline plain = stretched;
    plain.stretchDashes = false;
    layer->setPolylines({stretched, plain});

    const QList<QPolygonF> pairs = layer->drawnPieces(0, viewport);
    ASSERT_EQ(pairs.size(), 5);
    for (const QPolygonF &dash : pairs) {
        EXPECT_NEAR(mapPolylineLength(dash), 12.6, 1e-6);
    }
    // From the end of the first dash to the start of the second. The line runs level, so the
    // difference in x is the whole gap.
    EXPECT_NEAR(pairs[1].first().x() - pairs[0].last().x(), 8.4, 1e-6);
    // Unstretched, five pairs fill 100 px and the remaining 5 px hold a sixth dash, cut short
    // where the line ends.
    const QList<QPolygonF> cut = layer->drawnPieces(1, viewport);
    ASSERT_EQ(cut.size(), 6);
    EXPECT_NEAR(mapPolylineLength(cut.last()), 5.0, 1e-6);

    // A winding route of 100,000 points, most of it outside the view: few points per zoom level, and only
    // pieces that touch the view are drawn.
    MapPolyline route;
    route.width = 3;
    route.points.reserve(100'000);
    for (int i = 0; i < 100'000; ++i) {
        // Runs from 0 to just under 1. The route rises 0.4 degrees and goes 0.6 degrees east,
        // passing near the view's centre at t = 0.5, with about 143 small waves on the way. The
        // view is only about 0.034 degrees wide, so most of the route is outside it.
        const double t = i * 1e-5;
        route.points.append({kOverlayKiel.latitude - 0.2 + 0.4 * t + 0.002 * std::sin(t * 900.0),
                             kOverlayKiel.longitude - 0.3 + 0.6 * t});
    }
    layer->setPolylines({route});
    const int level = PolylineLayer::simplificationLevel(viewport.camera().zoom);
    EXPECT_LT(layer->simplifiedPointCount(0, level), 20'000);
    // A coarse level asked for directly, whatever the camera's zoom: of the 100,000 points only a
    // few hundred may remain.
    EXPECT_LT(layer->simplifiedPointCount(0, 8), 500);
    // The line is 3 px wide and reaches 1.5 px to each side of its centre, so a piece just outside
    // the view can still colour its edge; the 4 px margin allows for that.
    const QRectF view = QRectF(QPointF(0, 0), viewport.size()).adjusted(-4, -4, 4, 4);
    const QList<QPolygonF> pieces = layer->drawnPieces(0, viewport);
    // Without this check an empty result would pass the loop below unnoticed.
    ASSERT_FALSE(pieces.isEmpty());
    for (const QPolygonF &piece : pieces) {
        bool touches = false;
        // One touching segment is enough for a piece. Starting at 1 pairs each point with the one
        // before it, so a piece of a single point has no segment and would fail.
        for (qsizetype i = 1; i < piece.size(); ++i) {
            touches = touches || mapSegmentMayTouch(piece[i - 1], piece[i], view);
        }
        EXPECT_TRUE(touches);
    }
}

TEST_F(OverlayLayers, CircleRadiusIsInMetresOnTheGround)
{
    auto *layer = new CircleLayer();
    map->addLayer(layer);
    MapCircle circle;
    circle.center = kOverlayKiel;
    circle.radiusMeters = 30.0;
    circle.fill = QColor(255, 193, 7, 40);
    layer->setCircles({circle});

    map->jumpTo(kOverlayKiel, 14.0);
    // At zoom 14 and latitude 54.32 a pixel covers about 9.555 m * cos(54.32°) = 5.57 m, so 30 m
    // make 5.38 px. Leaving out the cosine would give 3.14 px.
    EXPECT_NEAR(layer->drawnRadius(0, map->viewport()).value(), 5.38, 0.05);
    map->jumpTo(kOverlayKiel, 16.0);
    // Two zoom levels further in, each doubling the scale: 5.38 * 4 is about 21.5 px.
    EXPECT_NEAR(layer->drawnRadius(0, map->viewport()).value(), 21.5, 0.05);
}

TEST_F(OverlayLayers, InputThatMakesNoShapeDrawsNothing)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const MapViewport viewport = map->viewport();
    // Chosen by pixels to lie well inside the view, so that a shape drawn by mistake would be
    // seen. The three points form a triangle with its right angle at c.
    const LatLng a = viewport.toMap(QPointF(100, 100));
    const LatLng b = viewport.toMap(QPointF(300, 200));
    const LatLng c = viewport.toMap(QPointF(100, 200));

    auto *lines = new PolylineLayer();
    auto *areas = new PolygonLayer();
    auto *circles = new CircleLayer();
    auto *markers = new MarkerLayer();
    // All four layers are on the map together, so a single picture covers every kind of bad input.
    for (MapLayer *layer : QList<MapLayer *>{lines, areas, circles, markers}) {
        map->addLayer(layer);
    }
    const auto line = [](QList<LatLng> points) {
        MapPolyline polyline;
        polyline.points = std::move(points);
        polyline.width = 4;
        return polyline;
    };
    // The border matters here: an area of two points has no surface to fill, but its outline would
    // show as a line.
    const auto area = [](QList<LatLng> points) {
        MapPolygon polygon;
        polygon.points = std::move(points);
        polygon.fill = Qt::red;
        polygon.borderColor = Qt::black;
        polygon.borderWidth = 2;
        return polygon;
    };
    // Likewise a circle of radius 0 would still leave a dot if its border were drawn.
    const auto circle = [](LatLng centre, double radius) {
        MapCircle disc;
        disc.center = centre;
        disc.radiusMeters = radius;
        disc.fill = Qt::red;
        disc.borderColor = Qt::black;
        disc.borderWidth = 2;
        return disc;
    };
    // No points, one point, and two lines that keep one finite point each once the other is
    // dropped: none has the two points that a line needs.
    lines->setPolylines({line({}), line({a}), line({a, {nan, 10.0}}), line({{inf, 1.0}, b})});
    // The middle area has three points, but the one that is not a number drops out and leaves two,
    // too few for an area.
    areas->setPolygons({area({a, b}), area({a, {nan, nan}, b}), area({})});
    circles->setCircles({circle(a, 0.0), circle({nan, 10.0}, 30.0), circle(a, -5.0), circle(a, nan)});
    markers->setMarkers({overlayMarker({nan, 10.0}, QSizeF(40, 40), Qt::red, nullptr, QStringLiteral("nowhere"))});

    const QImage image = rendered();
    // Counts pixels over the whole view, so a failure also tells how much was drawn.
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            drawn += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(drawn, 0);
    for (int i = 0; i < lines->polylines().size(); ++i) {
        EXPECT_TRUE(lines->drawnPieces(i, viewport).isEmpty()) << i;
    }
    // The hit test has to reject the marker as the drawing does; this asks in the middle of the
    // view, where the fixture's place lies.
    EXPECT_EQ(markers->markerAt(map->toScreen({54.32, 10.14}), viewport), std::nullopt);

    // The finite points of a line with a gap in its numbers still make a line; an area the same.
    lines->setPolylines({line({a, {nan, 1.0}, b})});
    areas->setPolygons({area({a, {1.0, inf}, b, c})});
    // One piece, not two: the bad point is skipped and its neighbours are joined, so the line runs
    // straight from a to b.
    EXPECT_EQ(lines->drawnPieces(0, viewport).size(), 1);
    // Three of the four points remain, and the ring does not repeat its first point at the end.
    EXPECT_EQ(areas->drawnRing(0, viewport).size(), 3);
    const QImage withShapes = rendered();
    // At x = 130 the sloping edge from (100, 100) to (300, 200) lies at y = 115, so (130, 180) is
    // inside the triangle, clear of the black border and of the line.
    EXPECT_EQ(withShapes.pixelColor(QPoint(130, 180)), QColor(Qt::red));
}

TEST_F(OverlayLayers, ChangesWithinOneFrameCauseOneRepaint)
{
    auto *counter = new OverlayFrameCounter();
    auto *markers = new MarkerLayer();
    auto *lines = new PolylineLayer();
    auto *circles = new CircleLayer();
    map->addLayer(counter);
    map->addLayer(lines);
    map->addLayer(circles);
    map->addLayer(markers);
    // Adding layers asks for repaints of its own; they have to be over before the count starts.
    QTest::qWait(50);
    counter->frames = 0;

    // All fifteen calls run without a return to the event loop, so the repaints they ask for can
    // be merged into one.
    for (int i = 0; i < 5; ++i) {
        // The key changes in each round, as does the circle's radius, so these layers get content
        // that differs from the last.
        markers->setMarkers({overlayMarker(kOverlayKiel, QSizeF(20, 20), Qt::red, nullptr, QString::number(i))});
        lines->setPolylines({MapPolyline{{kOverlayKiel, {54.33, 10.15}}, Qt::blue, 2.0, std::nullopt, false}});
        circles->setCircles({MapCircle{kOverlayKiel, 20.0 + i, Qt::green, Qt::black, 1.0}});
    }
    EXPECT_TRUE(QTest::qWaitFor([&counter] {
        return counter->frames > 0;
    }));
    // Leaves time for a second frame to show up; checking right after the first one would miss it.
    QTest::qWait(50);
    EXPECT_EQ(counter->frames, 1);
}

TEST_F(OverlayLayers, CustomPainterGetsTheViewAndLetsThePointerThrough)
{
    QList<MapCameraState> cameras;
    QPointF drawnAt;
    // The function notes the camera of every frame and paints a 10 px square around the place as
    // this viewport projects it, so it tests both the view handed over and the painter's
    // coordinates.
    auto *layer = new CustomPainterLayer([&cameras, &drawnAt](QPainter &painter, const MapViewport &viewport) {
        cameras.append(viewport.camera());
        drawnAt = viewport.toScreen(kOverlayKiel);
        painter.fillRect(QRectF(drawnAt - QPointF(5, 5), QSizeF(10, 10)), Qt::magenta);
    });
    map->addLayer(layer);
    QSignalSpy mapTaps(map.get(), &SlippyMapWidget::tapped);

    const QImage image = rendered();
    ASSERT_FALSE(cameras.isEmpty());
    // Earlier frames from showing the map may be in the list too, so the last entry is the one
    // that belongs to the picture just taken.
    EXPECT_EQ(cameras.last(), map->camera());
    EXPECT_EQ(image.pixelColor(centre()), QColor(Qt::magenta));
    EXPECT_TRUE(layer->letsPointerThrough());
    // Clicks right on the painted square: being drawn there must not keep the tap from the map.
    QTest::mouseClick(map.get(), Qt::LeftButton, {}, centre());
    EXPECT_EQ(mapTaps.size(), 1);
}

// The layers draw the frames of a pan by moving a picture of themselves: every frame must still show what
// drawing anew shows, after whole-pixel pans within and beyond the picture's margin and after the content
// changes, on a turned map.
TEST_F(OverlayLayers, PanFramesShowWhatDrawingAnewShows)
{
    using Fill = std::function<void(MapLayer *, const MapViewport &, QColor)>;

    // Making and filling are separate steps so that the same content can go into the tested layer,
    // into a fresh one for comparison, and again in another colour. The viewport given to fill
    // turns fixed pixels into positions on the map.
    struct Case {
        const char *name;
        std::function<MapLayer *()> make;
        Fill fill;
    };

    const Case cases[] = {
        {"dashed line",
         [] {
             return new PolylineLayer();
         },
         [](MapLayer *layer, const MapViewport &view, QColor color) {
             MapPolyline line;
             // The line starts 50 px left of the 400 px view and ends 60 px right of it, so pans
             // bring in parts that were outside, and the dashes must continue in step there.
             for (const QPointF &at : {QPointF(-50, 40), QPointF(120, 260), QPointF(230, 30), QPointF(460, 200)}) {
                 line.points.append(view.toMap(at));
             }
             line.color = color;
             line.width = 5;
             line.dashes = MapDashPattern{10, 6};
             // The cast holds because fill only gets layers made by the same case.
             static_cast<PolylineLayer *>(layer)->setPolylines({line});
         }},
        {"area",
         [] {
             return new PolygonLayer();
         },
         [](MapLayer *layer, const MapViewport &view, QColor color) {
             MapPolygon area;
             for (const QPointF &at : {QPointF(60, 50), QPointF(330, 90), QPointF(200, 280)}) {
                 area.points.append(view.toMap(at));
             }
             // Half transparent on purpose: where a moved picture and new drawing overlapped, the
             // colour would come out stronger and the comparison would fail.
             area.fill = QColor(color.red(), color.green(), color.blue(), 120);
             area.borderColor = color;
             area.borderWidth = 3;
             static_cast<PolygonLayer *>(layer)->setPolygons({area});
         }},
        {"circle",
         [] {
             return new CircleLayer();
         },
         [](MapLayer *layer, const MapViewport &view, QColor color) {
             MapCircle circle;
             circle.center = view.toMap(QPointF(250, 120));
             // About 72 px at this zoom, which keeps the whole circle in view at the start.
             circle.radiusMeters = 400;
             circle.fill = QColor(color.red(), color.green(), color.blue(), 90);
             circle.borderColor = color;
             circle.borderWidth = 2;
             static_cast<CircleLayer *>(layer)->setCircles({circle});
         }},
        {"markers",
         [] {
             return new MarkerLayer();
         },
         [](MapLayer *layer, const MapViewport &view, QColor color) {
             QList<MapMarker> markers;
             // One marker near each of two corners and one in the middle. The last, turned,
             // reaches about 17 px to the right of x = 390 and so crosses the view's edge.
             for (const QPointF &at : {QPointF(30, 30), QPointF(200, 150), QPointF(390, 280)}) {
                 MapMarker marker = overlayMarker(view.toMap(at), QSizeF(30, 16), color, nullptr, QString());
                 marker.rotation = 25;
                 marker.opacity = 0.7;
                 markers.append(std::move(marker));
             }
             static_cast<MarkerLayer *>(layer)->setMarkers(markers);
         }},
    };
    const QPointF middle(map->width() / 2.0, map->height() / 2.0);
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        map->jumpTo(kOverlayKiel, 14.0, 30.0);
        // A copy of the view before any pan. Every fill uses it, so the content stays at the same
        // place on the ground while the camera moves.
        const MapViewport start = map->viewport();
        MapLayer *layer = test.make();
        test.fill(layer, start, Qt::blue);
        map->addLayer(layer);
        // The same content drawn once on a map of its own at this map's camera.
        const auto drawnAnew = [&](QColor color) {
            // A separate widget has no earlier picture to reuse. It takes the size and the present
            // camera of the tested map, but content laid out for the starting view.
            SlippyMapWidget other;
            other.resize(map->size());
            other.setInitialCamera(map->camera());
            other.show();
            // Not an ASSERT, because that returns without a value and this lambda has to return an
            // image.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&other));
            MapLayer *fresh = test.make();
            test.fill(fresh, start, color);
            other.addLayer(fresh);
            QImage image(other.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            other.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image;
        };
        const auto differing = [](const QImage &a, const QImage &b) {
            int count = 0;
            for (int y = 0; y < a.height(); ++y) {
                for (int x = 0; x < a.width(); ++x) {
                    const QRgb p = a.pixel(x, y);
                    const QRgb q = b.pixel(x, y);
                    // A channel may differ by up to 2, which allows for rounding when
                    // half-transparent colours are blended in another order; a shift by one pixel
                    // changes edges by far more.
                    count += std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2
                                     || std::abs(qBlue(p) - qBlue(q)) > 2 || std::abs(qAlpha(p) - qAlpha(q)) > 2
                                 ? 1
                                 : 0;
                }
            }
            return count;
        };
        // A few frames of the same view, for the pictures to be made.
        for (int frame = 0; frame < 5; ++frame) {
            (void)rendered();
        }
        // Small steps; a steady pan that passes on to a new picture on the way; a jump beyond the margin.
        QList<QPointF> shifts{QPointF(7, -5), QPointF(-3, 2), QPointF(0, 0)};
        // Together these steps move the view 160 px across and 80 px down.
        for (int frame = 0; frame < 8; ++frame) {
            shifts.append(QPointF(20, 10));
        }
        shifts.append({QPointF(260, -40), QPointF(1, 1)});
        for (const QPointF &shift : shifts) {
            SCOPED_TRACE(QStringLiteral("pan %1,%2").arg(shift.x()).arg(shift.y()).toStdString());
            // Each shift starts from where the last one ended, and the content moves the opposite
            // way. Whole pixels matter: a moved picture can match a new drawing only if it needs
            // no resampling.
            map->jumpTo(map->toMap(middle + shift));
            const QImage panned = rendered();
            EXPECT_EQ(differing(panned, drawnAnew(Qt::blue)), 0);
        }
        // New content shows in the next frame, and in the frames of the pan after it.
        test.fill(layer, start, Qt::red);
        // No frame is rendered between the new content and this one, so a picture kept from before
        // would still show blue here.
        EXPECT_EQ(differing(rendered(), drawnAnew(Qt::red)), 0);
        for (int frame = 0; frame < 5; ++frame) {
            (void)rendered();
        }
        // By now the picture may have been made anew from the red content, and this pan has to
        // move that one.
        map->jumpTo(map->toMap(middle + QPointF(-4, 9)));
        EXPECT_EQ(differing(rendered(), drawnAnew(Qt::red)), 0);
        // Takes the layer off so that the next case has the map to itself.
        map->removeLayer(layer);
    }
}

} // namespace
} // namespace velmar
