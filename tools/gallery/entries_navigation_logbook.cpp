// Gallery pictures of the navigation map's logbook pieces on a plain map: the quick-action buttons (engine
// off, and on with the event button busy), the three marker kinds with one being dragged, the event-kind
// chooser and the "Place on the route" question.
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/page_background.h"
#include "gallery.h"
#include "map/navigation_logbook_dialogs.h"
#include "map/navigation_logbook_markers.h"
#include "platform/async/async.h"
#include "platform/map/marker_layer.h"
#include "platform/map/slippy_map_widget.h"

#include <QTest>
#include <QVBoxLayout>

namespace velmar::gallery
{
namespace
{

// Two entries build a page with an app bar, a map and hand-made markers, and differ only in the
// two flags that set the quick-action buttons. The other two start a dialog coroutine detached,
// run the event loop until a dialog is listed as open and hand back the last one. The position
// below ties the pictures together: it is the map's centre, the origin of the marker offsets and
// the track point of the route question.
const GeoPosition kNavLogbookGalleryHere{43.7180, 15.7560};

// Turns metres into degrees around the centre. A degree of longitude shrinks with the cosine of
// the latitude, so the east divisor fits only near 43.7° north. For example, 60 north and -90 east
// become about 0.00054° north and 0.00112° west.
GeoPosition navLogbookGalleryAt(double north, double east)
{
    return {kNavLogbookGalleryHere.latitude + north / 111'320.0, kNavLogbookGalleryHere.longitude + east / 80'500.0};
}

QWidget *navLogbookGalleryMap(bool engineRunning, bool eventBusy)
{
    auto *page = new PageBackground();
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new AppBar(page);
    bar->setTitle(AppState::instance().texts.navigationGeneral);
    layout->addWidget(bar);

    auto *map = new SlippyMapWidget(page);
    map->setInitialCamera({LatLng{kNavLogbookGalleryHere.latitude, kNavLogbookGalleryHere.longitude}, 17.0, 0.0});
    for (MapLayer *layer : galleryChartLayers()) {
        map->addLayer(layer);
    }
    LogbookSpecialEvent other;
    other.id = QStringLiteral("other");
    other.eventType = LogbookSpecialEventType::other;
    const GeoPosition o = navLogbookGalleryAt(60, -90);
    other.latitude = o.latitude;
    other.longitude = o.longitude;
    // Starts as a copy, so the id, the type and both coordinates have to be set again below.
    LogbookSpecialEvent custom = other;
    custom.id = QStringLiteral("custom");
    custom.eventType = LogbookSpecialEventType::custom;
    custom.customIconName = QStringLiteral("dolphin");
    const GeoPosition c = navLogbookGalleryAt(-40, 120);
    custom.latitude = c.latitude;
    custom.longitude = c.longitude;
    // Copied from `other` and not from `custom`, so no custom icon name comes along.
    LogbookSpecialEvent mob = other;
    mob.id = QStringLiteral("mob");
    mob.eventType = LogbookSpecialEventType::emergency;
    const GeoPosition m = navLogbookGalleryAt(-10, -20);
    mob.latitude = m.latitude;
    mob.longitude = m.longitude;
    RadioMessage radio;
    radio.id = QStringLiteral("radio");
    const GeoPosition r = navLogbookGalleryAt(90, 60);
    radio.latitude = r.latitude;
    radio.longitude = r.longitude;
    // One drag state goes to all four markers, and its id names the custom event. The drag
    // position lies 30 m south and 40 m east of the stored one, so the marker is pictured 50 m
    // away from its own place.
    LogbookMarkerDrag drag;
    drag.draggedEventId = QStringLiteral("custom");
    drag.dragPosition = navLogbookGalleryAt(-70, 160);
    // The handlers stay empty because the drag is given as data and no gesture has to be answered.
    const LogbookMarkerDragHandlers none;
    auto *events = new MarkerLayer();
    events->setMarkers({eventMarker(other, drag, none), eventMarker(custom, drag, none)});
    auto *radios = new MarkerLayer();
    radios->setMarkers({radioMarker(radio, drag, none)});
    auto *mobs = new MarkerLayer();
    mobs->setMarkers({mobMarker(mob, drag, none)});
    map->addLayer(events);
    map->addLayer(radios);
    map->addLayer(mobs);
    layout->addWidget(map, 1);

    const AppTexts &texts = AppState::instance().texts;
    // A child of the map that is in no layout, so the buttons float over the chart instead of
    // taking space from it.
    auto *column = new QWidget(map);
    auto *buttons = new QVBoxLayout(column);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(12);
    buttons->addWidget(new QuickActionButton(QStringLiteral("lifebuoy"), texts.mob, swatches::red().shade(700)));
    auto *event = new QuickActionButton(QStringLiteral("starFourPoints"), texts.event, navigationBlueGrey700());
    event->setBusy(eventBusy);
    buttons->addWidget(event);
    buttons->addWidget(new QuickActionButton(QStringLiteral("radioHandheld"), texts.radio, navigationTeal700()));
    auto *engine = new EngineQuickActionButton();
    engine->setRunning(engineRunning);
    buttons->addWidget(engine);
    // No layout gives the column a size, so it takes the one its buttons ask for.
    column->adjustSize();
    column->move(16, 16);
    column->show();
    return page;
}

VELMAR_GALLERY_ENTRY("navigation-logbook-map", [](QWidget *root) -> QWidget * {
    return settleMaps(showPage(root, navLogbookGalleryMap(false, false)));
});

VELMAR_GALLERY_ENTRY("navigation-logbook-map-engine-busy", [](QWidget *root) -> QWidget * {
    return settleMaps(showPage(root, navLogbookGalleryMap(true, true)));
});

VELMAR_GALLERY_ENTRY("navigation-logbook-kind-chooser", [](QWidget *root) -> QWidget * {
    const QList<CustomEventType> types{
        {QStringLiteral("Dolphins"), QStringLiteral("dolphin"), QStringLiteral("Pod off the bow")},
        {QStringLiteral("Reefing"), QStringLiteral("sailBoat"), QString()},
        {QStringLiteral("Fishing"), QStringLiteral("fish"), QStringLiteral("Line out")},
    };
    // The lambda captures nothing and gets its data as parameters. A coroutine keeps its
    // parameters in its own frame, while captures would vanish with the temporary lambda at the
    // first suspension.
    startDetached([](QWidget *context, QList<CustomEventType> list) -> QCoro::Task<> {
        co_await chooseEventKind(context, list);
    }(root, types));
    QTest::qWaitFor([] {
        return !openDialogs().isEmpty();
    });
    // The wait gives up after its timeout, so the list can still be empty here, and last() must
    // not be called on an empty list.
    return openDialogs().isEmpty() ? nullptr : openDialogs().last();
});

VELMAR_GALLERY_ENTRY("navigation-logbook-place-on-route", [](QWidget *root) -> QWidget * {
    // The time is fixed and not read from the clock, so the question gets the same values on every
    // run.
    NearestTrackPoint point{123.6, kNavLogbookGalleryHere, QDateTime(QDate(2026, 6, 1), QTime(14, 5))};
    startDetached([](QWidget *context, NearestTrackPoint p) -> QCoro::Task<> {
        co_await askPlaceOnRouteDialog(context, p);
    }(root, point));
    QTest::qWaitFor([] {
        return !openDialogs().isEmpty();
    });
    return openDialogs().isEmpty() ? nullptr : openDialogs().last();
});

} // namespace
} // namespace velmar::gallery
