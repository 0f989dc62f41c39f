// Gallery pictures of the logbook's items on the cruise map: event markers of every kind (one being moved,
// one with pictures) beside radio messages, the kind chooser with the snap switch, the question that places
// a moved event onto the route, and the picture markers. The charts under them are generated tiles.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "gallery.h"
#include "map/base_map_layers.h"
#include "platform/async/async.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/cruise_map_event_actions.h"
#include "routes/full_screen_map_screen.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <numbers>

namespace velmar::gallery
{
namespace
{

// The origin of every position in these pictures, and the point the map is centred on.
const GeoPosition kEventsGalleryBay{43.7120, 15.7480};

GeoPosition eventsGalleryOffset(double north, double east)
{
    return {kEventsGalleryBay.latitude + north / 111'320.0,
            kEventsGalleryBay.longitude
                + east / (111'320.0 * std::cos(kEventsGalleryBay.latitude * std::numbers::pi / 180.0))};
}

RoutePolyline eventsGalleryRoute()
{
    RoutePolyline route;
    route.polylineId = QStringLiteral("events-route");
    const QDateTime start(QDate(2025, 7, 3), QTime(9, 10));
    route.start = RouteDateTime::fromDateTime(start);
    // Has to agree with the loop below: its last point lies 16 times 900 seconds after the start,
    // which is these four hours.
    route.end = RouteDateTime::fromDateTime(start.addSecs(4 * 3600));
    for (int i = 0; i <= 16; ++i) {
        // Runs north-east with a slight wave. Point 0 lies 1400 m south and 2600 m west of the
        // bay, point 8 about 79 m north and 40 m east of it, so the middle of the route falls near
        // the centre of the map.
        const GeoPosition point =
            eventsGalleryOffset(-1400.0 + 170.0 * i + 260.0 * std::sin(i / 3.0), -2600.0 + 330.0 * i);
        route.points.append(TrackPoint{point, RouteDateTime::fromDateTime(start.addSecs(i * 900)), {}});
    }
    return route;
}

LogbookSpecialEvent eventsGalleryEvent(const QString &id,
                                       LogbookSpecialEventType type,
                                       const GeoPosition &at,
                                       const QString &title,
                                       qint64 pictures = 0,
                                       const QString &icon = {})
{
    LogbookSpecialEvent event;
    event.id = id;
    event.eventType = type;
    event.title = title;
    event.latitude = at.latitude;
    event.longitude = at.longitude;
    event.pictureCount = pictures;
    // Every event gets the same time, which lies within the route's 9:10 to 13:10.
    event.eventDateTime = PreciseDateTime{QDateTime(QDate(2025, 7, 3), QTime(11, 0))};
    // Only custom events carry a type name and icon of their own; for the other kinds the icon
    // argument is ignored.
    if (type == LogbookSpecialEventType::custom) {
        event.customTypeName = QStringLiteral("Wildlife");
        event.customIconName = icon;
    }
    return event;
}

RadioMessage eventsGalleryRadio(const QString &id, const GeoPosition &at)
{
    RadioMessage message;
    message.id = id;
    message.radioMessage = QStringLiteral("Securité, securité");
    message.latitude = at.latitude;
    message.longitude = at.longitude;
    return message;
}

// The map as the logbook editor opens it for the day: its route, its events and radio messages.
CruiseMapParameters eventsGalleryDay()
{
    CruiseMapParameters parameters;
    parameters.cruise.id = QStringLiteral("gallery-events-cruise");
    parameters.cruise.name = QStringLiteral("Kornati week");
    parameters.cruise.hasSkipperRights = true;
    parameters.cruise.startPlace.location = eventsGalleryOffset(-1600, -2900);
    // The route goes into the parameters and not into the cruise. The entries below read it back
    // from there and index its points, so the list must not be empty.
    parameters.routes = QList<RoutePolyline>{eventsGalleryRoute()};
    parameters.logbookEntryId = QStringLiteral("gallery-events-entry");
    // One event of each kind and a second custom one. The id of that last one is what the marker
    // entry uses to show it in motion.
    parameters.specialEvents = QList<LogbookSpecialEvent>{
        eventsGalleryEvent("weather", LogbookSpecialEventType::weather, eventsGalleryOffset(900, -2300), "Squall"),
        eventsGalleryEvent("emergency", LogbookSpecialEventType::emergency, eventsGalleryOffset(-600, -900), "Leak"),
        eventsGalleryEvent(
            "equipment", LogbookSpecialEventType::equipment, eventsGalleryOffset(1500, 300), "Reefed", 2),
        eventsGalleryEvent(
            "encounters", LogbookSpecialEventType::encounters, eventsGalleryOffset(-1300, 1300), "Ferry"),
        eventsGalleryEvent("other", LogbookSpecialEventType::other, eventsGalleryOffset(500, 2200), "Anchored"),
        eventsGalleryEvent(
            "custom", LogbookSpecialEventType::custom, eventsGalleryOffset(-300, 3300), "Dolphins", 1, "dolphin"),
        eventsGalleryEvent("moved", LogbookSpecialEventType::custom, eventsGalleryOffset(1900, -900), "Turtle"),
    };
    parameters.radioMessages = QList<RadioMessage>{eventsGalleryRadio("radio-1", eventsGalleryOffset(-1900, -200)),
                                                   eventsGalleryRadio("radio-2", eventsGalleryOffset(2300, 1900))};
    return parameters;
}

// Shows the day's map once its set-up has run, with its route drawn, then lets `extra` change it.
FullScreenMapScreen *eventsGalleryScreen(QWidget *root,
                                         CruiseMapParameters parameters,
                                         const std::function<void(FullScreenMapScreen *)> &extra = {})
{
    // Offline mode and the chart factory are switched before the screen is constructed and put
    // back before returning, so a caller that goes on to tap the map does so with offline mode off
    // again.
    AppState &state = AppState::instance();
    state.offlineMode = true;
    setBaseMapLayersFactory(&galleryChartLayers);
    // Starts from the default joins, whatever an earlier entry has assigned or emptied.
    cruiseMapJoins() = CruiseMapJoins::defaults();
    // The parameters are moved away here; from now on they are reached through the screen.
    auto *screen = new FullScreenMapScreen(std::move(parameters));
    showPage(root, screen);
    (void)QTest::qWaitFor([screen] {
        // The wait ends as soon as this is true, or after five seconds at the latest. Its result
        // is ignored, so a set-up that takes longer does not stop the picture.
        return screen->setUpDone();
    });
    // Follows the set-up, so that a view chosen during it does not replace this one.
    screen->map()->jumpTo({kEventsGalleryBay.latitude, kEventsGalleryBay.longitude}, 13.0);
    // An empty function must not be called, as that would throw; entries without changes pass
    // none.
    if (extra) {
        extra(screen);
    }
    screen->rebuild();
    // The map has to settle while the generated charts are still installed, hence before the
    // factory is reset.
    settleMaps(root);
    setBaseMapLayersFactory({});
    state.offlineMode = false;
    return screen;
}

// The dialog the screen opened, once it shows.
QWidget *eventsGalleryDialog(QWidget *root)
{
    (void)QTest::qWaitFor([] {
        return !openDialogs().isEmpty();
    });
    settleMaps(root);
    // Without a dialog the picture falls back to the page itself.
    return openDialogs().isEmpty() ? root : openDialogs().last();
}

VELMAR_GALLERY_ENTRY("cruise-map-event-markers", [](QWidget *root) -> QWidget * {
    eventsGalleryScreen(root, eventsGalleryDay(), [](FullScreenMapScreen *screen) {
        // The turtle is being dragged a little to the north-east.
        FullScreenMapState &state = screen->state();
        state.movingEventId = QStringLiteral("moved");
        // The event itself stays at 1900 m north and 900 m west; only this state holds the new
        // place, 400 m further north and 500 m further east.
        state.movingPosition = eventsGalleryOffset(2300, -400);
        // The state is changed by plain assignment, so the markers have to be rebuilt to follow
        // it.
        rebuildEventMarkers(screen);
    });
    return root;
});

VELMAR_GALLERY_ENTRY("cruise-map-event-kind-chooser", [](QWidget *root) -> QWidget * {
    // Set before the screen is built and cleared only after the dialog has appeared, so the
    // chooser can offer both types. Clearing leaves the shared user with no custom types at all.
    AppState::instance().user.customEventTypes = {CustomEventType{"Wildlife", "dolphin", "Dolphins seen"},
                                                  CustomEventType{"Fishing", "fish", "Catch of the day"}};
    FullScreenMapScreen *screen = eventsGalleryScreen(root, eventsGalleryDay());
    // A tap some 200 m beside the route.
    const GeoPosition onRoute = screen->parameters().routes->first().points.at(8).position;
    // The tap moves only in latitude, so the plain metres-per-degree figure is enough: 200 m is
    // about 0.0018 degrees north of the point.
    screen->onMapTap({onRoute.latitude + 200.0 / 111'320.0, onRoute.longitude});
    QWidget *dialog = eventsGalleryDialog(root);
    AppState::instance().user.customEventTypes.clear();
    return dialog;
});

VELMAR_GALLERY_ENTRY("cruise-map-event-place-on-route", [](QWidget *root) -> QWidget * {
    FullScreenMapScreen *screen = eventsGalleryScreen(root, eventsGalleryDay());
    const GeoPosition onRoute = screen->parameters().routes->first().points.at(5).position;
    // 140 m due south of the sixth point, about 0.0013 degrees.
    const GeoPosition dropped{onRoute.latitude - 140.0 / 111'320.0, onRoute.longitude};
    // The question waits for an answer while this entry goes on. Screen and position are
    // parameters, so they live in the coroutine's frame and outlast the temporary lambda; the
    // QPointer turns null if the screen is deleted meanwhile.
    startDetached([](QPointer<FullScreenMapScreen> shown, GeoPosition at) -> QCoro::Task<> {
        co_await askSnapToRoute(shown, at);
    }(QPointer<FullScreenMapScreen>(screen), dropped));
    return eventsGalleryDialog(root);
});

VELMAR_GALLERY_ENTRY("cruise-map-picture-markers", [](QWidget *root) -> QWidget * {
    CruiseMapParameters parameters = eventsGalleryDay();
    // Events and messages are emptied so that their markers do not mix with those of the pictures.
    parameters.specialEvents = QList<LogbookSpecialEvent>();
    parameters.radioMessages = QList<RadioMessage>();
    eventsGalleryScreen(root, parameters, [](FullScreenMapScreen *screen) {
        QList<PicturesData> pictures;
        const QList<GeoPosition> places{eventsGalleryOffset(-800, -1800),
                                        eventsGalleryOffset(600, -300),
                                        eventsGalleryOffset(1700, 1400),
                                        eventsGalleryOffset(-1200, 2600)};
        for (const GeoPosition &at : places) {
            // Each picture gets nothing but a position, which is what places its marker.
            PicturesData picture = PicturesData::empty();
            picture.latitude = at.latitude;
            picture.longitude = at.longitude;
            pictures.append(picture);
        }
        screen->state().showPictures = true;
        setPictureMarkers(screen, pictures);
    });
    return root;
});

} // namespace
} // namespace velmar::gallery
