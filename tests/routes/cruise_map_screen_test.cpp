// The cruise map screen: what its tool bar offers by rights, by how it was opened and by what has joined; the
// taps and the position picking; the opening camera; the remembered routes; the routes, planned-route,
// weather and position buttons; the logbook's engine hours and events; the mode banners; and the tear-down.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/snack_bar.h"
#include "backend/scripted_backend.h"
#include "cruises/cruise_hub_joins.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_editor_joins.h"
#include "map/base_map_layers.h"
#include "map/camera_fit.h"
#include "map/map_weather_joins.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/map/function_tile_provider.h"
#include "platform/map/marker_layer.h"
#include "platform/map/raster_tile_layer.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/settings/settings_store.h"
#include "routes/full_screen_map_screen.h"
#include "routes/full_screen_routing_map_screen.h"
#include "support/shown_root.h"
#include "support/test_env.h"
#include "weather/widgets/weather_display.h"
#include "weather/widgets/weather_joins.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

// The planned-route answers further down repeat this id inside their JSON text, and the key of the
// remembered routes ends in it, so a new value has to be changed in those answers too.
const QString kCmapCruise = QStringLiteral("cmap-cruise-1");
const GeoPosition kCmapStart{43.70, 15.73};

// Each route lasts one hour. An empty `points` list is allowed and gives a route that has times
// but nothing to draw or to fit a camera on, which one of the opening tests uses.
RoutePolyline cmapRoute(const QString &id, const QDateTime &start, const QList<GeoPosition> &points)
{
    RoutePolyline route;
    route.polylineId = id;
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(start.addSecs(3600));
    for (const GeoPosition &point : points) {
        route.points.append(TrackPoint{point, std::nullopt, std::nullopt});
    }
    return route;
}

// Five routes r0 … r4 of a week, each a short leg further east.
QList<RoutePolyline> cmapWeek()
{
    QList<RoutePolyline> routes;
    // Route i starts at 09:00 on July 1 + i and runs from longitude 15.73 + 0.05·i to 0.04 further
    // east, climbing from 43.70 to 43.72. So r1 covers 15.78 to 15.82 and r2 15.83 to 15.87; the
    // camera test counts on these numbers.
    for (int i = 0; i < 5; ++i) {
        const QDateTime start(QDate(2025, 7, 1 + i), QTime(9, 0));
        const double east = kCmapStart.longitude + 0.05 * i;
        routes.append(cmapRoute(QStringLiteral("r%1").arg(i),
                                start,
                                {{kCmapStart.latitude, east}, {kCmapStart.latitude + 0.02, east + 0.04}}));
    }
    return routes;
}

std::shared_ptr<FunctionTileProvider> cmapTestTiles()
{
    // Paints plain tiles in memory, so the maps in these tests need no tile server. Being static,
    // the one provider is shared by the layers of all tests, while cmapTestChartLayers() makes a
    // new layer on each call.
    static const auto provider = std::make_shared<FunctionTileProvider>(
        [](const TileId &) {
            QImage image(256, 256, QImage::Format_RGB32);
            image.fill(QColor(170, 211, 223));
            return image;
        },
        64);
    return provider;
}

QList<MapLayer *> cmapTestChartLayers()
{
    RasterTileLayerOptions options;
    options.provider = cmapTestTiles();
    return {new RasterTileLayer(options)};
}

// Keeps the order of the entries, so comparing with a list checks the order of the tool bar as
// well as its content.
QStringList cmapLabels(const FullScreenMapScreen &screen)
{
    QStringList labels;
    for (const AppBarAction &entry : screen.toolEntries()) {
        labels << entry.label;
    }
    return labels;
}

// Gives null when the bar has no entry of that label. The result points into the screen's entries,
// so look the entry up again after rebuild() instead of keeping the pointer across it.
const AppBarAction *cmapEntry(const FullScreenMapScreen &screen, const QString &label)
{
    for (const AppBarAction &entry : screen.toolEntries()) {
        if (entry.label == label) {
            return &entry;
        }
    }
    return nullptr;
}

QString cmapSnackText(QWidget *context)
{
    SnackBar *bar = SnackBar::current(context);
    // No bar and a bar without text both read as an empty string; tests compare with QString() to
    // see that a hint is gone.
    return bar != nullptr ? bar->text() : QString();
}

// A task that is finished as soon as it is called, for joins that must return something to await
// but have nothing to do in a test.
QCoro::Task<> cmapDone()
{
    co_return;
}

// The weather of a tapped point once `release` is set; raises when `fail` is set by then.
QCoro::Task<QByteArray> cmapHeldWeather(std::shared_ptr<bool> release, std::shared_ptr<bool> fail)
{
    // Polls, so a test can hold the answer back and look at the state in between. The flags are
    // shared pointers taken by value: the coroutine's frame keeps its own copies, and they stay
    // valid however long the call is held.
    while (!*release) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    // Read after the release and not at the call, so a test may still decide on failure while the
    // request is waiting.
    if (*fail) {
        throw AppError(QStringLiteral("no answer"));
    }
    co_return QByteArrayLiteral("{}");
}

// The IP lookup: `found`, or the lookup's failure.
QCoro::Task<GeoPosition> cmapIpPosition(GeoPosition found, bool fails)
{
    if (fails) {
        // The task stores the exception and throws it again where it is awaited, so the screen
        // meets the failure at its co_await, as it would with a real request.
        throw AppError(QStringLiteral("the lookup answered 503"));
    }
    co_return found;
}

// What the stand-in joins were asked.
struct CmapJoinCalls {
    QList<GeoPosition> placedEvents;
    QList<GeoPosition> weatherAsked;
    int weatherShown = 0;
};

// Runs the map screen against scripted answers. A test changes `cruise`, the joins or the app
// state first, then builds a screen on the stack when state and tool bar are enough, or pushes one
// with open() when it needs a shown map, a snack bar or a close. The joins and AppState are shared
// by the whole process, so what a test changes there outlives its screen.
class CruiseMapScreen : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        // With transitions off a pushed page is the navigator's top at once, which open() depends
        // on when it reads top() without waiting.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        setBaseMapLayersFactory(&cmapTestChartLayers);
        // Empty lists are the default answers. A test that wants rows calls answer() for the same
        // path again before it opens the map or loads.
        answer("GET /rest/v1/logbookData", 200, "[]");
        answer("GET /rest/v1/picturesData", 200, "[]");
        answer("GET /rest/v1/plannedRoute", 200, "[]");
        cruise.id = kCmapCruise;
        cruise.name = QStringLiteral("Kornati week");
        // With neither a centre nor route points given, this is where the camera starts, so
        // several opening tests expect exactly this place.
        cruise.startPlace.location = kCmapStart;
        cruise.endPlace.location = {43.73, 15.90};
        cruise.hasSkipperRights = true;
        cruise.polylineRoutes = cmapWeek();
        // Starts with no join filled, so a test sees the bare map unless it calls joinAll() or
        // sets single joins itself.
        cruiseMapJoins() = CruiseMapJoins();
        mapWeatherJoins() = MapWeatherJoins();
        root = test::showRoot(QSize(1000, 760));
    }

    void TearDown() override
    {
        test::closeRoot(root);
        setBaseMapLayersFactory({});
        cruiseMapJoins() = CruiseMapJoins();
        mapWeatherJoins() = MapWeatherJoins();
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // Every join filled with a stand-in that records what it is asked.
    void joinAll()
    {
        CruiseMapJoins &joins = cruiseMapJoins();
        auto none = [](QPointer<FullScreenMapScreen>) {
            return cmapDone();
        };
        joins.fetchRouteWeather = none;
        joins.togglePictureMarkers = none;
        joins.importGpx = none;
        joins.rebuildEventMarkers = [](FullScreenMapScreen *) {};
        joins.rebuildRadioMessageMarkers = [](FullScreenMapScreen *) {};
        joins.placeEvent = [this](QPointer<FullScreenMapScreen>, GeoPosition position) {
            calls.placedEvents.append(position);
            return cmapDone();
        };
        joins.fetchTapWeather = [this](GeoPosition position) {
            calls.weatherAsked.append(position);
            // Already released and not failing, so this weather answer comes without a wait. A
            // test that wants to hold or fail the answer replaces the join after calling
            // joinAll().
            return cmapHeldWeather(std::make_shared<bool>(true), std::make_shared<bool>(false));
        };
        joins.showTapWeather = [this](FullScreenMapScreen *, const TapWeatherPoint &) {
            ++calls.weatherShown;
        };
    }

    // Pushes the map with `parameters` and waits until its first frame's set-up has run; the picked position
    // (pick mode) lands in `picked` when the map closes.
    FullScreenMapScreen *open(CruiseMapParameters parameters)
    {
        // Cleared on each call because many tests open the map several times in a loop; a `closed`
        // left over from the round before would let the next wait pass too early.
        picked.reset();
        closed = false;
        // The lambda is a temporary that is gone after this statement while its coroutine lives
        // until the map closes. What it needs is therefore passed as parameters, which are kept in
        // the coroutine's frame; captures would dangle after the first suspension.
        startDetached([](QWidget *context, CruiseMapParameters parameters, CruiseMapScreen *test) -> QCoro::Task<> {
            const std::optional<GeoPosition> position = co_await openCruiseMap(context, std::move(parameters));
            // Set before `closed`, so a test that has waited for `closed` can read `picked`
            // without another wait.
            test->picked = position;
            test->closed = true;
        }(root.get(), std::move(parameters), this));
        auto *screen = qobject_cast<FullScreenMapScreen *>(root->navigator()->top());
        EXPECT_NE(screen, nullptr);
        if (screen != nullptr) {
            // Camera, remembered routes and pick hint belong to the set-up, so tests may check
            // them right after open(). If no screen came up the result is null, and callers stop
            // on it with ASSERT_NE.
            EXPECT_TRUE(QTest::qWaitFor([screen] {
                return screen->setUpDone();
            }));
        }
        return screen;
    }

    // Leaves `routes` unset, which stands for the whole cruise and is not the same as an empty
    // list; with it unset the map may remember its routes. The cruise is copied here, so change
    // `cruise` before calling.
    CruiseMapParameters hub() const
    {
        CruiseMapParameters parameters;
        parameters.cruise = cruise;
        return parameters;
    }

    // Opened as the logbook editor opens it: the day's routes, events, radio messages and engine hours.
    CruiseMapParameters editor(QList<RoutePolyline> routes) const
    {
        CruiseMapParameters parameters = hub();
        parameters.routes = std::move(routes);
        parameters.logbookEntryId = QStringLiteral("entry-1");
        // Present but empty. That the lists are there tells the map it was opened for a logbook
        // day, even on a day without any event or message.
        parameters.specialEvents = QList<LogbookSpecialEvent>();
        parameters.radioMessages = QList<RadioMessage>();
        parameters.engineHours = 2.5;
        return parameters;
    }

    static void store(const QString &key, const QString &text)
    {
        // Runs the write to its end, so a map opened next already finds the record. The key and
        // the text are passed by value because they have to last while the coroutine is suspended.
        test::runTask([](QString key, QString text) -> QCoro::Task<> {
            co_await AppState::instance().preferences().setString(key, text);
        }(key, text));
    }

    // Nothing under the key gives nullopt, while text that isn't a JSON object gives an empty
    // object. A test can thus tell "never written" from "written without these fields".
    static std::optional<QJsonObject> remembered()
    {
        const std::optional<QString> text =
            AppState::instance().preferences().getString(QStringLiteral("cruiseMap.lastRoutes.") + kCmapCruise);
        if (!text) {
            return std::nullopt;
        }
        return QJsonDocument::fromJson(text->toUtf8()).object();
    }

    // Matches the start of the message, since the rest depends on the error. The history is shared
    // and keeps growing, so tests that expect an exact count after earlier rounds clear it first.
    static QStringList logLines(LogLevel level, const QString &prefix)
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level && entry.message.startsWith(prefix)) {
                lines << entry.message;
            }
        }
        return lines;
    }

    CruisesData cruise;
    CmapJoinCalls calls;
    std::optional<GeoPosition> picked;
    bool closed = false;
    std::unique_ptr<MainApp> root;
};

// ---- Tool bar ----

TEST_F(CruiseMapScreen, ToolBarFollowsRightsTheWayTheMapWasOpenedAndWhatHasJoined)
{
    const QString map = QStringLiteral("Map");
    const QString routes = QStringLiteral("Routes");
    const QString planned = QStringLiteral("Show/hide planned route");
    const QString fetch = QStringLiteral("Fetch weather data");
    const QString toggle = QStringLiteral("Toggle weather");
    const QString pictures = QStringLiteral("Pictures");
    const QString gpx = QStringLiteral("GPX");
    const QString event = QStringLiteral("Special Event");
    const QString radio = QStringLiteral("Radio Message");
    const QString help = QStringLiteral("Help");

    // Crew lose "Map", the fetching of weather, GPX and, on the whole cruise, events; opened from
    // the editor they keep events and get radio messages. Being offline takes GPX and events from
    // a skipper on the whole cruise. Entries whose join is empty are left out, which leaves four
    // for a skipper however the map was opened.
    const struct {
        const char *name;
        bool skipper;
        bool offline;
        bool fromEditor;
        bool joined;
        QStringList expected;
    } cases[] = {
        {"hub, skipper", true, false, false, true, {map, routes, planned, fetch, toggle, pictures, gpx, event, help}},
        {"hub, crew", false, false, false, true, {routes, planned, toggle, pictures, help}},
        {"hub, skipper offline", true, true, false, true, {map, routes, planned, fetch, toggle, pictures, help}},
        {"editor, skipper",
         true,
         false,
         true,
         true,
         {map, routes, planned, fetch, toggle, pictures, event, radio, help}},
        {"editor, crew", false, false, true, true, {routes, planned, toggle, pictures, event, radio, help}},
        {"hub, skipper, nothing joined", true, false, false, false, {map, routes, planned, help}},
        {"editor, nothing joined", true, false, true, false, {map, routes, planned, help}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cruiseMapJoins() = CruiseMapJoins();
        if (c.joined) {
            joinAll();
        }
        AppState::instance().offlineMode = c.offline;
        cruise.hasSkipperRights = c.skipper;
        // Built on the stack and never shown, since the entries are ready once the constructor has
        // run. For that reason the joins, the offline flag and the rights are set above it.
        const FullScreenMapScreen screen(c.fromEditor ? editor(cmapWeek().mid(0, 2)) : hub());
        EXPECT_EQ(cmapLabels(screen), c.expected);
    }
}

TEST_F(CruiseMapScreen, HighlightsAndTheBusyRouteWeatherEntry)
{
    joinAll();
    FullScreenMapScreen screen(hub());
    const QColor green(0x4C, 0xAF, 0x50);
    const QColor amber(0xFF, 0xC1, 0x07);
    // Writing to the state draws nothing by itself; the entries change when rebuild() reads it, so
    // each group of changes below is followed by that call.
    FullScreenMapState &state = screen.state();
    state.showRoutes = true;
    state.shownPlannedRouteIds = {QStringLiteral("p1")};
    state.showRouteWeather = true;
    // A point still waiting for its weather already counts for the highlight of "Toggle weather".
    state.tapWeatherPoints.append(TapWeatherPoint{kCmapStart, std::nullopt});
    state.showPictures = true;
    state.showEvents = true;
    screen.rebuild();
    for (const char *label :
         {"Routes", "Show/hide planned route", "Fetch weather data", "Toggle weather", "Pictures", "Special Event"}) {
        SCOPED_TRACE(label);
        const AppBarAction *entry = cmapEntry(screen, QString::fromLatin1(label));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->color, green);
    }
    // "Map" has no on and off state, so its colour stays unset and doesn't turn into some neutral
    // value.
    EXPECT_FALSE(cmapEntry(screen, QStringLiteral("Map"))->color.has_value());

    // The weather-tap mode wins over the points; a running route-weather request disables its entry.
    state.weatherTapMode = true;
    state.routeWeatherBusy = true;
    screen.rebuild();
    EXPECT_EQ(cmapEntry(screen, QStringLiteral("Toggle weather"))->color, amber);
    const AppBarAction *busy = cmapEntry(screen, QStringLiteral("Fetch weather data"));
    EXPECT_FALSE(bool(busy->onPressed));
    EXPECT_TRUE(bool(busy->customIcon));
}

TEST_F(CruiseMapScreen, ToolBarAndBannersFollowALanguageSwitch)
{
    FullScreenMapScreen *screen = open(hub());
    ASSERT_NE(screen, nullptr);
    // Split mode is on so that a banner is in use and its text and button are checked along with
    // the tool bar.
    screen->state().splitRouteIndex = 0;
    screen->rebuild();
    AppState::instance().texts.fill(AppLanguages::de);
    QEvent change(QEvent::LanguageChange);
    // sendEvent() delivers the event before it returns, so the new labels can be read in the next
    // statement without running the event loop.
    QApplication::sendEvent(screen, &change);
    const AppTexts &texts = AppState::instance().texts;
    EXPECT_EQ(cmapLabels(*screen), (QStringList{texts.map, texts.routes, texts.showHidePlannedRoute, texts.help}));
    // A literal beside the comparisons with `texts`: it makes sure that the shared texts really
    // turned German and that the entries didn't merely match unchanged ones.
    EXPECT_EQ(cmapLabels(*screen).at(1), QStringLiteral("Routen"));
    EXPECT_EQ(screen->splitConfirmButton()->text(), texts.splitRoute);
    QStringList bannerTexts;
    for (const QLabel *label : screen->splitBanner()->findChildren<QLabel *>()) {
        bannerTexts << label->text();
    }
    EXPECT_TRUE(bannerTexts.contains(texts.tapSpotRouteWhereShould));
}

TEST_F(CruiseMapScreen, TheHubsTileOpensTheWholeCruise)
{
    const CruiseHubJoins joins = CruiseHubJoins::defaults();
    ASSERT_TRUE(bool(joins.openCruiseMap));
    startDetached(joins.openCruiseMap(root.get(), cruise, {}));
    auto *screen = qobject_cast<FullScreenMapScreen *>(root->navigator()->top());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->cruise().id, kCmapCruise);
    // Leaving the routes unset is what makes this the whole cruise, and the map remembers its last
    // routes in that case.
    EXPECT_FALSE(screen->parameters().routes.has_value());
    EXPECT_FALSE(screen->parameters().pickPosition);
    EXPECT_TRUE(screen->rememberLastRoutes());
}

// ---- Taps ----

TEST_F(CruiseMapScreen, TapsPlaceEventsOnlyWhereEventsMayBePlaced)
{
    joinAll();
    mapWeatherJoins().weatherSourceChosen = [] {
        return true;
    };

    // A tap and a long press take different paths. A skipper in weather mode gets one of each: the
    // tap asks for the weather, the long press places an event. Crew on the whole cruise can't
    // place events, so their long press does nothing even in weather mode, while the editor's
    // event list allows it without skipper rights.
    const struct {
        const char *name;
        bool skipper;
        bool offline;
        bool fromEditor;
        bool weatherMode;
        int placed; // by one tap and one long press
        int weather;
    } cases[] = {
        {"crew on the whole cruise", false, false, false, false, 0, 0},
        {"crew in weather mode: the tap asks the weather", false, false, false, true, 0, 1},
        {"skipper", true, false, false, false, 2, 0},
        {"skipper offline", true, true, false, false, 0, 0},
        {"skipper in weather mode: only the long press places", true, false, false, true, 1, 1},
        {"crew from the editor's event list", false, false, true, false, 2, 0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        calls = {};
        AppState::instance().offlineMode = c.offline;
        cruise.hasSkipperRights = c.skipper;
        FullScreenMapScreen screen(c.fromEditor ? editor({}) : hub());
        screen.state().weatherTapMode = c.weatherMode;
        screen.onMapTap({43.8, 15.8});
        screen.onMapLongPress({43.9, 15.9});
        // Taps start their work as detached tasks; running the event loop once gives anything
        // queued its turn before the calls are counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(calls.placedEvents.size(), c.placed);
        EXPECT_EQ(calls.weatherAsked.size(), c.weather);
    }
}

TEST_F(CruiseMapScreen, EditingModesTakeTheTapsBeforeEverythingElse)
{
    joinAll();
    QList<QString> asked;
    cruiseMapJoins().addExtensionPoint = [&asked](FullScreenMapScreen *, GeoPosition) {
        asked << QStringLiteral("extend");
    };
    cruiseMapJoins().pickSplitPoint = [&asked](FullScreenMapScreen *, GeoPosition) {
        asked << QStringLiteral("split");
    };
    FullScreenMapScreen screen(hub());
    FullScreenMapState &state = screen.state();
    // Weather, extend, split and merge are switched on together and taken away one by one, so each
    // tap shows which mode comes first: extending, then splitting, then merging. Weather mode and
    // skipper rights are still on at the third tap and must not get it.
    state.weatherTapMode = true;
    state.extendRouteIndex = 0;
    state.splitRouteIndex = 1;
    state.mergeFirstRouteIndex = 2;
    screen.onMapTap(kCmapStart);
    state.extendRouteIndex.reset();
    screen.onMapTap(kCmapStart);
    state.splitRouteIndex.reset();
    screen.onMapTap(kCmapStart); // merge mode: the flags choose, the map does nothing
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, (QList<QString>{QStringLiteral("extend"), QStringLiteral("split")}));
    EXPECT_TRUE(calls.placedEvents.isEmpty());
    EXPECT_TRUE(calls.weatherAsked.isEmpty());
}

TEST_F(CruiseMapScreen, PickModeHintsAndReturnsTheFirstTappedPosition)
{
    LogbookSpecialEvent event;
    event.id = QStringLiteral("event-1");
    event.latitude = 43.8;
    event.longitude = 15.6;
    // Picking a position has to work for crew too, although they may not place events on the whole
    // cruise.
    cruise.hasSkipperRights = false;

    for (const bool tap : {true, false}) {
        SCOPED_TRACE(tap ? "tapped" : "closed");
        CruiseMapParameters parameters = hub();
        parameters.specialEvents = QList<LogbookSpecialEvent>{event};
        parameters.center = GeoPosition{event.latitude, event.longitude};
        parameters.pickPosition = true;
        FullScreenMapScreen *screen = open(parameters);
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(cmapSnackText(screen), QStringLiteral("Tap the map to take over the position"));
        // A given centre opens the map at zoom 14, closer than the 10 used for the cruise's start.
        EXPECT_EQ(screen->map()->camera().zoom, 14.0);
        EXPECT_NEAR(screen->map()->camera().center.latitude, 43.8, 1e-9);
        if (tap) {
            screen->onMapTap({43.81, 15.61});
            screen->onMapTap({43.9, 15.9}); // the screen is closing: a second tap changes nothing
        } else {
            auto *close = screen->appBar()->findChild<QToolButton *>(QStringLiteral("cruiseMapCloseButton"));
            ASSERT_NE(close, nullptr);
            close->click();
        }
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return closed;
        }));
        if (tap) {
            EXPECT_EQ(picked, (GeoPosition{43.81, 15.61}));
        } else {
            // Closing without a tap hands back no position, so the caller can tell a cancelled
            // pick from a picked place.
            EXPECT_FALSE(picked.has_value());
        }
    }
}

TEST_F(CruiseMapScreen, TheDialogsPickOnTheMapCentredOnTheRecord)
{
    const struct {
        const char *name;
        LogbookMapPreview preview;
        std::optional<GeoPosition> centre;
    } cases[] = {
        {"an event at its position", LogbookMapPreview(LogbookSpecialEvent{}), std::nullopt},
        {"a radio message", LogbookMapPreview(RadioMessage{}), GeoPosition{43.75, 15.65}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogbookMapPreview preview = c.preview;
        // The table's records are default-made and so lie at 0, 0. The radio message gets its
        // position here, and the event stays at 0, 0 to cover the case without one.
        if (auto *message = std::get_if<RadioMessage>(&preview)) {
            message->latitude = 43.75;
            message->longitude = 15.65;
        }
        std::optional<GeoPosition> result;
        bool done = false;
        // Writes through pointers to the locals of this round. That holds because the round waits
        // for `done` before it ends, and `finished` is set after the result.
        startDetached([](QWidget *context,
                         CruisesData cruise,
                         LogbookMapPreview preview,
                         std::optional<GeoPosition> *out,
                         bool *finished) -> QCoro::Task<> {
            *out = co_await pickPositionOnCruiseMap(context, std::move(cruise), std::move(preview));
            *finished = true;
        }(root.get(), cruise, preview, &result, &done));
        auto *screen = qobject_cast<FullScreenMapScreen *>(root->navigator()->top());
        ASSERT_NE(screen, nullptr);
        EXPECT_TRUE(screen->parameters().pickPosition);
        // A record without a position (0, 0) opens the map at the cruise's start.
        EXPECT_EQ(screen->parameters().center, c.centre);
        EXPECT_EQ(screen->parameters().specialEvents.has_value(), std::holds_alternative<LogbookSpecialEvent>(preview));
        EXPECT_EQ(screen->parameters().radioMessages.has_value(), std::holds_alternative<RadioMessage>(preview));
        // The other pick test ends with a tap; here a long press must hand back its position in
        // the same way.
        screen->onMapLongPress({43.7, 15.7});
        ASSERT_TRUE(QTest::qWaitFor([&done] {
            return done;
        }));
        EXPECT_EQ(result, (GeoPosition{43.7, 15.7}));
    }
}

// ---- Opening ----

TEST_F(CruiseMapScreen, FromTheEditorTheDaysRoutesShowAtOnceWithTheCameraFittedOnThem)
{
    QList<RoutePolyline> day = cmapWeek().mid(1, 2);
    FullScreenMapScreen *screen = open(editor(day));
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->state().showRoutes);
    EXPECT_FALSE(screen->rememberLastRoutes());

    // The box runs over both routes, r1 and r2: its south-west corner is the start of r1 at 43.70,
    // 15.78, and its north-east corner the end of r2 at 43.72, 15.87, which is 15.73 + 0.10 +
    // 0.04.
    const std::optional<CameraFit> fit = screen->initialFit();
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->inset, 40.0);
    EXPECT_EQ(fit->maxZoom, 16.0);
    EXPECT_EQ(fit->minZoom, 0.0);
    EXPECT_NEAR(fit->southWest.latitude, kCmapStart.latitude, 1e-9);
    EXPECT_NEAR(fit->southWest.longitude, kCmapStart.longitude + 0.05, 1e-9);
    EXPECT_NEAR(fit->northEast.latitude, kCmapStart.latitude + 0.02, 1e-9);
    EXPECT_NEAR(fit->northEast.longitude, kCmapStart.longitude + 0.14, 1e-9);
    // The zoom that fits depends on the size the map widget got in the window, so the expected
    // camera is worked out from the real size instead of being written down as a number.
    const MapCamera expected = fit->cameraFor(QSizeF(screen->map()->size()));
    EXPECT_NEAR(screen->map()->camera().center.latitude, expected.center.latitude, 1e-9);
    EXPECT_NEAR(screen->map()->camera().zoom, expected.zoom, 1e-9);
}

TEST_F(CruiseMapScreen, WithoutPointsOrWithACentreTheCameraStartsAtItsPlace)
{
    // The order of choice: a centre wins and opens at zoom 14; without one, route points would be
    // fitted; with neither, the cruise's start is shown at zoom 10. A list of routes that have no
    // points counts as having nothing to fit.
    const struct {
        const char *name;
        std::optional<QList<RoutePolyline>> routes;
        std::optional<GeoPosition> centre;
        GeoPosition expectedCentre;
        double expectedZoom;
    } cases[] = {
        {"the whole cruise", std::nullopt, std::nullopt, kCmapStart, 10.0},
        {"routes without points",
         QList<RoutePolyline>{cmapRoute(QStringLiteral("empty"), QDateTime(QDate(2025, 7, 1), QTime(9, 0)), {})},
         std::nullopt,
         kCmapStart,
         10.0},
        {"a centre wins over the routes", cmapWeek(), GeoPosition{43.5, 16.0}, {43.5, 16.0}, 14.0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CruiseMapParameters parameters = hub();
        parameters.routes = c.routes;
        parameters.center = c.centre;
        FullScreenMapScreen *screen = open(parameters);
        ASSERT_NE(screen, nullptr);
        EXPECT_FALSE(screen->initialFit().has_value());
        EXPECT_NEAR(screen->map()->camera().center.latitude, c.expectedCentre.latitude, 1e-9);
        EXPECT_NEAR(screen->map()->camera().center.longitude, c.expectedCentre.longitude, 1e-9);
        EXPECT_EQ(screen->map()->camera().zoom, c.expectedZoom);
        // The map is closed and waited for before the next round, so that the next open() finds no
        // earlier map on top and no late `closed` from this one.
        screen->closeScreen();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return closed;
        }));
    }
}

TEST_F(CruiseMapScreen, AStartPlaceWithoutAPositionIsNotWhereTheMapOpens)
{
    const GeoPosition lastRead{43.50, 16.40};

    const struct {
        const char *name;
        std::optional<QList<RoutePolyline>> routes; // the cruise's own
        bool fitsRoutes;                            // else it stands on the position read last, at zoom 10
    } cases[] = {
        {"the cruise's routes", cmapWeek(), true},
        {"no routes: the position read last", QList<RoutePolyline>(), false},
        {"routes not loaded: the position read last", std::nullopt, false},
    };

    AppState::instance().lastPosition = lastRead;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CruiseMapParameters parameters = hub();
        // A start place at 0, 0 stands for "no position". Without that rule the map would open in
        // the Gulf of Guinea.
        parameters.cruise.startPlace.location = {};
        parameters.cruise.polylineRoutes = c.routes;
        FullScreenMapScreen *screen = open(parameters);
        ASSERT_NE(screen, nullptr);
        const MapCameraState camera = screen->map()->camera();
        if (c.fitsRoutes) {
            // Checks that each point is in view instead of asking for one exact camera, so the
            // test doesn't depend on the inset of the fit. The zoom above 10 then rules out that
            // the fallback camera merely happened to show them.
            const LatLngBounds shown = screen->map()->visibleBounds();
            for (const RoutePolyline &route : *c.routes) {
                for (const GeoPosition &point : route.positions()) {
                    EXPECT_TRUE(shown.contains({point.latitude, point.longitude}));
                }
            }
            EXPECT_GT(camera.zoom, 10.0);
        } else {
            EXPECT_NEAR(camera.center.latitude, lastRead.latitude, 1e-9);
            EXPECT_NEAR(camera.center.longitude, lastRead.longitude, 1e-9);
            EXPECT_EQ(camera.zoom, 10.0);
        }
        screen->closeScreen();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return closed;
            },
            test::scaledMs()));
    }
    // The last position lives in the shared state and would otherwise decide where maps in later
    // tests open.
    AppState::instance().lastPosition = {};
}

TEST_F(CruiseMapScreen, TheEditorsDayMapHandsBackWhatTheMapLeft)
{
    LogbookDayContent day;
    day.routes = cmapWeek().mid(0, 1);
    LogbookSpecialEvent event;
    event.id = QStringLiteral("event-1");
    day.specialEvents = {event};
    std::optional<LogbookDayContent> after;
    startDetached([](QWidget *context, CruisesData cruise, LogbookDayContent day, std::optional<LogbookDayContent> *out)
                      -> QCoro::Task<> {
        *out = co_await openCruiseDayMap(context, std::move(cruise), QStringLiteral("entry-1"), std::move(day), 1.5);
    }(root.get(), cruise, day, &after));
    auto *screen = qobject_cast<FullScreenMapScreen *>(root->navigator()->top());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->parameters().logbookEntryId, QStringLiteral("entry-1"));
    EXPECT_EQ(screen->parameters().engineHours, 1.5);
    EXPECT_FALSE(screen->parameters().pickPosition);
    // An event placed on the map meanwhile.
    LogbookSpecialEvent placed;
    placed.id = QStringLiteral("event-2");
    // The lists in the parameters are the map's working copy. Adding to them stands for placing an
    // event, and on closing the editor must get that copy back and not the day it passed in.
    screen->parameters().specialEvents->append(placed);
    screen->closeScreen();
    ASSERT_TRUE(QTest::qWaitFor([&after] {
        return after.has_value();
    }));
    // The routes return unchanged, and the events return as two: the one the day came with,
    // followed by the one added on the map.
    EXPECT_EQ(after->routes, day.routes);
    ASSERT_EQ(after->specialEvents.size(), 2);
    EXPECT_EQ(after->specialEvents.at(1).id, QStringLiteral("event-2"));
}

// ---- Remembered routes ----

TEST_F(CruiseMapScreen, ClosingRemembersTheDrawnRoutesOfTheWholeCruise)
{
    const QStringList all{
        QStringLiteral("r0"), QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3"), QStringLiteral("r4")};

    // What is drawn gets recorded, not the raw selection. {4, 0, 2} is written in route order as
    // r0, r2, r4. An empty selection with routes shown writes `all` together with the five ids.
    // With the routes hidden the selection {1} counts for nothing, and the list is written empty.
    const struct {
        const char *name;
        bool showRoutes;
        QSet<int> selection;
        QSet<QString> planned;
        bool expectedAll;
        QStringList expectedRoutes;
    } cases[] = {
        {"three of five",
         true,
         {4, 0, 2},
         {},
         false,
         {QStringLiteral("r0"), QStringLiteral("r2"), QStringLiteral("r4")}},
        {"all five", true, {}, {}, true, all},
        {"hidden", false, {1}, {}, false, {}},
        {"planned routes only", false, {}, {QStringLiteral("p2"), QStringLiteral("p1")}, false, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope destroys the screen, and that is when the record gets written; no
            // closeScreen() is needed. Running the event loop afterwards lets the write finish
            // before the record is read.
            FullScreenMapScreen screen(hub());
            screen.state().showRoutes = c.showRoutes;
            screen.state().selectedRouteIndices = c.selection;
            screen.state().shownPlannedRouteIds = c.planned;
        }
        QCoreApplication::processEvents();
        const std::optional<QJsonObject> record = remembered();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->value(QStringLiteral("all")), QJsonValue(c.expectedAll));
        EXPECT_EQ(record->value(QStringLiteral("routes")).toVariant().toStringList(), c.expectedRoutes);
        QStringList planned = record->value(QStringLiteral("planned")).toVariant().toStringList();
        // The planned ids come from a hash set, whose order may change from run to run, so both
        // sides are sorted before comparing.
        planned.sort();
        QStringList expectedPlanned(c.planned.cbegin(), c.planned.cend());
        expectedPlanned.sort();
        EXPECT_EQ(planned, expectedPlanned);
    }
}

TEST_F(CruiseMapScreen, AnExplicitRouteListOrTheUsersSettingKeepsTheRecordUntouched)
{
    const QString key = QStringLiteral("cruiseMap.lastRoutes.") + kCmapCruise;
    const QString record = QStringLiteral(R"({"all":false,"routes":["r1"],"planned":[]})");
    // Each round leaves one reason for keeping the record: in the first the routes are explicit
    // and the setting is on, in the second the setting is off and the routes are the whole cruise.
    for (const bool explicitRoutes : {true, false}) {
        SCOPED_TRACE(explicitRoutes ? "explicit routes" : "setting off");
        store(key, record);
        AppState::instance().user.mapRememberLastRoutes = explicitRoutes;
        CruiseMapParameters parameters = hub();
        if (explicitRoutes) {
            parameters.routes = cmapWeek();
        }
        FullScreenMapScreen *screen = open(parameters);
        ASSERT_NE(screen, nullptr);
        EXPECT_TRUE(screen->state().selectedRouteIndices.isEmpty());
        EXPECT_EQ(screen->state().showRoutes, explicitRoutes);
        // Routes are made visible before closing, so a record written by mistake would hold other
        // routes than r1 and differ from the stored text.
        screen->state().showRoutes = true;
        screen->closeScreen();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return closed;
        }));
        EXPECT_EQ(AppState::instance().preferences().getString(key), record);
    }
}

TEST_F(CruiseMapScreen, OpeningShowsTheRememberedRoutesAgain)
{
    // Ids are turned back into route indices. `all` wins over the list beside it, and a list
    // naming each of the five routes becomes the empty selection, the usual form for all. Unknown
    // ids drop out; when none is left the routes stay hidden, because an empty selection with
    // routes shown would draw all of them.
    const struct {
        const char *name;
        QString record;
        bool expectedShown;
        QSet<int> expectedSelection;
        bool warned;
    } cases[] = {
        {"all, even with an empty list", R"({"all":true,"routes":[],"planned":[]})", true, {}, false},
        {"two of five", R"({"all":false,"routes":["r3","r1"]})", true, {1, 3}, false},
        {"every route: no selection", R"({"all":false,"routes":["r0","r1","r2","r3","r4"]})", true, {}, false},
        {"deleted ids are skipped", R"({"all":false,"routes":["gone","r2"]})", true, {2}, false},
        {"only deleted ids: hidden", R"({"all":false,"routes":["gone"]})", false, {}, false},
        {"nothing shown", R"({"all":false,"routes":[]})", false, {}, false},
        {"not JSON", QStringLiteral("all routes"), false, {}, true},
        {"not an object", QStringLiteral("[1, 2]"), false, {}, true},
    };

    const QString warning = QStringLiteral("FullScreenMapScreen - restoreLastShownRoutes: ");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared in each round, so that the count below belongs to this record alone. An
        // unreadable record costs one warning and opens the map with its routes hidden.
        AppState::instance().logger().clearHistory();
        store(QStringLiteral("cruiseMap.lastRoutes.") + kCmapCruise, c.record);
        FullScreenMapScreen *screen = open(hub());
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->state().showRoutes, c.expectedShown);
        EXPECT_EQ(screen->state().selectedRouteIndices, c.expectedSelection);
        EXPECT_EQ(logLines(LogLevel::Warning, warning).size(), c.warned ? 1 : 0);
        screen->closeScreen();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return closed;
        }));
    }
}

TEST_F(CruiseMapScreen, RememberedPlannedRoutesComeBackOnlyWhenLoadedAgain)
{
    answer("GET /rest/v1/plannedRoute",
           200,
           R"([{"id":"p1","cruisesId":"cmap-cruise-1","name":"Out","plannedRoutePoint":[]},
               {"id":"p2","cruisesId":"cmap-cruise-1","name":"Back","plannedRoutePoint":[]}])");
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        AppState::instance().offlineMode = offline;
        // Stored again for each round, because closing the map writes a record of its own over
        // this one.
        store(QStringLiteral("cruiseMap.lastRoutes.") + kCmapCruise,
              QStringLiteral(R"({"all":false,"routes":[],"planned":["p2","deleted"]})"));
        FullScreenMapScreen *screen = open(hub());
        ASSERT_NE(screen, nullptr);
        // Online, p2 returns and "deleted" drops out, as the loaded list doesn't have it. Offline
        // nothing can be loaded, so no remembered id may be taken as shown.
        EXPECT_EQ(screen->state().plannedRoutesLoaded, !offline);
        EXPECT_EQ(screen->state().shownPlannedRouteIds,
                  offline ? QSet<QString>() : QSet<QString>{QStringLiteral("p2")});
        screen->closeScreen();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return closed;
        }));
    }
}

// ---- Routes button ----

TEST_F(CruiseMapScreen, TheRoutesButtonWithOneRouteOrNone)
{
    const QDateTime start(QDate(2025, 7, 3), QTime(9, 0));
    cruise.polylineRoutes = QList<RoutePolyline>{cmapRoute(QStringLiteral("only"), start, {kCmapStart})};
    FullScreenMapScreen *screen = open(hub());
    ASSERT_NE(screen, nullptr);
    // With a single route there is nothing to choose, so a press switches it directly. No sheet
    // opens, which is why the task can be run to its end here.
    test::runTask(screen->routePick());
    EXPECT_TRUE(screen->state().showRoutes);
    EXPECT_EQ(cmapSnackText(screen), QStringLiteral("03.07.2025 09:00 → 03.07.2025 10:00"));
    // The first message is taken down by hand, so that the empty text checked after the second
    // press proves that hiding the route announces nothing.
    SnackBar::hideCurrent(screen);
    QCoreApplication::processEvents();
    test::runTask(screen->routePick());
    EXPECT_FALSE(screen->state().showRoutes);
    EXPECT_TRUE(screen->state().routePolylines.isEmpty());
    EXPECT_TRUE(screen->state().routeMarkers.isEmpty());
    EXPECT_EQ(cmapSnackText(screen), QString());
    screen->closeScreen();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return closed;
    }));

    // Routes that were not loaded and a loaded but empty list are different values of the
    // optional; the button has to answer both with the same message and show nothing.
    for (const std::optional<QList<RoutePolyline>> &none :
         {std::optional<QList<RoutePolyline>>(), std::optional<QList<RoutePolyline>>(QList<RoutePolyline>())}) {
        cruise.polylineRoutes = none;
        screen = open(hub());
        ASSERT_NE(screen, nullptr);
        test::runTask(screen->routePick());
        EXPECT_FALSE(screen->state().showRoutes);
        EXPECT_EQ(cmapSnackText(screen), QStringLiteral("No recorded route"));
        screen->closeScreen();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return closed;
        }));
    }
}

// ---- Logbook ----

TEST_F(CruiseMapScreen, TheLogbookGivesEngineHoursPerDayEventsAndAttachedEvents)
{
    // Builds the rows with the entry's own toJsonObject(), so the answer has the field names and
    // formats that the loading code reads.
    const auto entryRow = [](const QString &id, const QDateTime &at, double hours, QList<LogbookSpecialEvent> events) {
        LogbookData entry = LogbookData::newEntry(kCmapCruise, at, 0.0, 0.0);
        entry.id = id;
        entry.machineRunningTime = hours;
        entry.specialEvents = std::move(events);
        return entry.toJsonObject();
    };
    LogbookSpecialEvent attached;
    attached.id = QStringLiteral("e1");
    attached.anchorPolylineId = QStringLiteral("r1");
    attached.anchorEnd = QStringLiteral("end");
    LogbookSpecialEvent loose;
    loose.id = QStringLiteral("e2");
    LogbookSpecialEvent halfAttached;
    halfAttached.id = QStringLiteral("e3");
    // Names a route but no end, so it counts as an event of the logbook but must not appear among
    // the events tied to a route's end.
    halfAttached.anchorPolylineId = QStringLiteral("r2");
    const QJsonArray rows{
        entryRow(QStringLiteral("a"), QDateTime(QDate(2025, 7, 3), QTime(8, 0)), 1.5, {attached, loose}),
        entryRow(QStringLiteral("b"), QDateTime(QDate(2025, 7, 3), QTime(18, 0)), 2.0, {halfAttached}),
        entryRow(QStringLiteral("c"), QDateTime(QDate(2025, 7, 4), QTime(7, 0)), 1.0, {}),
    };
    answer("GET /rest/v1/logbookData", 200, QJsonDocument(rows).toJson(QJsonDocument::Compact));

    FullScreenMapScreen screen(hub());
    test::runTask(screen.logbookLoad());
    const FullScreenMapState &state = screen.state();
    EXPECT_TRUE(state.logbookLoaded);
    // The later entry of 3 July replaces the earlier one's hours.
    EXPECT_EQ(state.engineHoursByDay,
              (QHash<QString, double>{{QStringLiteral("2025-7-3"), 2.0}, {QStringLiteral("2025-7-4"), 1.0}}));
    // Entry a gives two pairs, b one and c none. Each pair keeps the entry beside its event, so
    // the third one leads back to b.
    ASSERT_EQ(state.logbookEventPairs.size(), 3);
    EXPECT_EQ(state.logbookEventPairs.at(0).event.id, QStringLiteral("e1"));
    EXPECT_EQ(state.logbookEventPairs.at(1).event.id, QStringLiteral("e2"));
    EXPECT_EQ(state.logbookEventPairs.at(2).entry.id, QStringLiteral("b"));
    // The key joins the route's id and the end by a bar. Of the three events e1 alone has both
    // parts and gets a key.
    EXPECT_EQ(state.anchoredEventsByRouteEnd.keys(), QList<QString>{QStringLiteral("r1|end")});
    EXPECT_EQ(state.anchoredEventsByRouteEnd.value(QStringLiteral("r1|end")).entry.id, QStringLiteral("a"));

    // Loaded once per map.
    const qsizetype asked = requests().size();
    test::runTask(screen.logbookLoad());
    EXPECT_EQ(requests().size(), asked);
}

TEST_F(CruiseMapScreen, OfflineTheLogbookIsNotAskedAndAskedLater)
{
    AppState::instance().offlineMode = true;
    FullScreenMapScreen screen(hub());
    test::runTask(screen.logbookLoad());
    // The flag has to stay false offline. If it were set there, the second call would take the
    // logbook as loaded and this map would never ask for it.
    EXPECT_FALSE(screen.state().logbookLoaded);
    EXPECT_TRUE(requests().isEmpty());
    AppState::instance().offlineMode = false;
    test::runTask(screen.logbookLoad());
    EXPECT_TRUE(screen.state().logbookLoaded);
}

TEST(CruiseMapDayKey, IsTheLocalDayWithoutLeadingZeros)
{
    EXPECT_EQ(cruiseMapDayKey(QDateTime(QDate(2025, 7, 3), QTime(23, 59))), QStringLiteral("2025-7-3"));
    EXPECT_EQ(cruiseMapDayKey(QDateTime(QDate(2025, 12, 24), QTime(0, 0))), QStringLiteral("2025-12-24"));
    const QDateTime utc(QDate(2025, 7, 3), QTime(12, 0), Qt::UTC);
    // Compared with its own local time and not with a fixed text, since noon UTC can fall on
    // another local day in zones far to the east.
    EXPECT_EQ(cruiseMapDayKey(utc), cruiseMapDayKey(utc.toLocalTime()));
}

// ---- Planned routes ----

TEST_F(CruiseMapScreen, ThePlannedRouteButton)
{
    const QString none = QStringLiteral("No planned route available");
    {
        AppState::instance().offlineMode = true;
        FullScreenMapScreen *screen = open(hub());
        ASSERT_NE(screen, nullptr);
        test::runTask(screen->plannedRouteLoad());
        EXPECT_EQ(cmapSnackText(screen), none);
        // The message is the same as for an empty answer, but here nothing was asked, so the
        // routes must not count as loaded and a later press can still fetch them.
        EXPECT_FALSE(screen->state().plannedRoutesLoaded);
        screen->closeScreen();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return closed;
        }));
        AppState::instance().offlineMode = false;
    }
    {
        FullScreenMapScreen *screen = open(hub());
        ASSERT_NE(screen, nullptr);
        test::runTask(screen->plannedRouteLoad());
        EXPECT_EQ(cmapSnackText(screen), none);
        // Here the backend did answer, with an empty list. That counts as loaded although there is
        // nothing to show.
        EXPECT_TRUE(screen->state().plannedRoutesLoaded);
        screen->closeScreen();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return closed;
        }));
    }
    answer("GET /rest/v1/plannedRoute", 200, R"([{"id":"p1","cruisesId":"cmap-cruise-1","name":"Out"}])");
    FullScreenMapScreen *screen = open(hub());
    ASSERT_NE(screen, nullptr);
    test::runTask(screen->plannedRouteLoad());
    // One planned route needs no list to choose from, so the press that loads it also shows it,
    // and the next press hides it.
    EXPECT_EQ(screen->state().shownPlannedRouteIds, QSet<QString>{QStringLiteral("p1")});
    // Loaded once: the second press only flips it.
    const qsizetype asked = requests().size();
    test::runTask(screen->plannedRouteLoad());
    EXPECT_TRUE(screen->state().shownPlannedRouteIds.isEmpty());
    EXPECT_EQ(requests().size(), asked);
}

// ---- Weather ----

TEST_F(CruiseMapScreen, TheWeatherToggle)
{
    joinAll();
    bool chosen = false;
    // Holds `chosen` by reference, so changing the variable later acts on the join without setting
    // it again.
    mapWeatherJoins().weatherSourceChosen = [&chosen] {
        return chosen;
    };
    FullScreenMapScreen *screen = open(hub());
    ASSERT_NE(screen, nullptr);
    test::runTask(screen->weatherToggle());
    EXPECT_FALSE(screen->state().weatherTapMode);
    EXPECT_EQ(cmapSnackText(screen), QStringLiteral("Select a weather source in the settings"));

    chosen = true;
    test::runTask(screen->weatherToggle());
    EXPECT_TRUE(screen->state().weatherTapMode);
    EXPECT_EQ(cmapSnackText(screen), QStringLiteral("Tap the map to check the weather"));

    screen->state().tapWeatherPoints.append(TapWeatherPoint{kCmapStart, std::nullopt});
    // Sets the state as it is during a running request. Switching the mode off has to clear the
    // busy flag, which would otherwise block taps later on, but it keeps the points already on the
    // map.
    screen->state().weatherTapBusy = true;
    test::runTask(screen->weatherToggle());
    EXPECT_FALSE(screen->state().weatherTapMode);
    EXPECT_FALSE(screen->state().weatherTapBusy);
    EXPECT_EQ(screen->state().tapWeatherPoints.size(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(cmapSnackText(screen), QString());
}

TEST_F(CruiseMapScreen, AWeatherTapKeepsItsPointOrDropsItOnFailure)
{
    joinAll();
    const auto fail = std::make_shared<bool>(false);
    const auto release = std::make_shared<bool>(false);
    cruiseMapJoins().fetchTapWeather = [fail, release, this](GeoPosition position) {
        calls.weatherAsked.append(position);
        return cmapHeldWeather(release, fail);
    };
    FullScreenMapScreen screen(hub());
    screen.state().weatherTapMode = true;
    screen.onMapTap({43.8, 15.8});
    screen.onMapTap({43.9, 15.9}); // ignored while the first runs
    // The point is added when the request starts and has no weather yet, so the map can mark the
    // place while it waits. The second tap is dropped because of the busy flag and adds neither a
    // point nor a request.
    EXPECT_TRUE(screen.state().weatherTapBusy);
    ASSERT_EQ(screen.state().tapWeatherPoints.size(), 1);
    EXPECT_FALSE(screen.state().tapWeatherPoints.first().weather.has_value());
    *release = true;
    ASSERT_TRUE(QTest::qWaitFor([&screen] {
        return !screen.state().weatherTapBusy;
    }));
    EXPECT_EQ(calls.weatherAsked.size(), 1);
    ASSERT_EQ(screen.state().tapWeatherPoints.size(), 1);
    EXPECT_EQ(screen.state().tapWeatherPoints.first().weather, QByteArrayLiteral("{}"));
    EXPECT_EQ(calls.weatherShown, 1);

    *fail = true;
    // `release` is still true from before, so this request fails without being held. Its new point
    // is taken away again, which leaves the first one with its weather, and nothing is shown a
    // second time.
    screen.onMapTap({44.0, 16.0});
    ASSERT_TRUE(QTest::qWaitFor([&screen] {
        return !screen.state().weatherTapBusy;
    }));
    EXPECT_EQ(screen.state().tapWeatherPoints.size(), 1);
    EXPECT_EQ(logLines(LogLevel::Error, QStringLiteral("CruiseMap - weather fetch: ")).size(), 1);
    EXPECT_EQ(calls.weatherShown, 1);
}

TEST_F(CruiseMapScreen, AWeatherMarkerShowsItsWeatherOrTakesItAwayAndALongPressRemovesIt)
{
    // Only the cruise map's weather joins; the others stay as they are.
    const LogbookEditorJoins logbook = logbookEditorJoins();
    // Together with the copy above, this keeps two tables that TearDown() doesn't reset. They are
    // put back right after the join call, so that later tests find them as they were.
    const RoutingMapJoins routing = routingMapJoins();
    joinWeatherDisplays();
    logbookEditorJoins() = logbook;
    routingMapJoins() = routing;
    FullScreenMapScreen *screen = open(hub());
    ASSERT_NE(screen, nullptr);

    WeatherData data = WeatherData::emptyAt({43.8, 15.8});
    WeatherHour now;
    now.time = QDateTime::currentDateTimeUtc();
    now.windSpeed10m = 8.0;
    data.currentWeather = now;
    data.hourlyForecast = {now};
    screen->state().tapWeatherPoints = {TapWeatherPoint{{43.8, 15.8}, data.toJson()},
                                        TapWeatherPoint{{43.9, 15.9}, std::nullopt}};
    screen->rebuild();
    // Asks for the layer anew on each call, since taps and long presses change the points and a
    // kept list of markers could be out of date.
    const auto markers = [screen] {
        const QList<MapLayer *> layers = screen->slotLayers(CruiseMapLayerSlot::tapWeatherMarkers);
        auto *layer = layers.isEmpty() ? nullptr : qobject_cast<MarkerLayer *>(layers.front());
        return layer != nullptr ? layer->markers() : QList<MapMarker>();
    };
    ASSERT_EQ(markers().size(), 2);
    // The marker that has its weather stands still; the one still waiting is animated.
    EXPECT_FALSE(markers().at(0).animated);
    EXPECT_TRUE(markers().at(1).animated);

    markers().at(0).gestures.tap();
    ASSERT_NE(SnackBar::current(screen), nullptr);
    EXPECT_NE(qobject_cast<WeatherDisplay *>(SnackBar::current(screen)->content()), nullptr);
    EXPECT_EQ(SnackBar::current(screen)->duration(), std::chrono::milliseconds(30000));
    // A second tap only takes it away.
    markers().at(0).gestures.tap();
    EXPECT_EQ(SnackBar::current(screen), nullptr);
    markers().at(0).gestures.tap();
    ASSERT_NE(SnackBar::current(screen), nullptr);
    // A point still without weather shows nothing; a long press removes it and the weather with it.
    markers().at(0).gestures.tap();
    markers().at(1).gestures.tap();
    EXPECT_EQ(SnackBar::current(screen), nullptr);
    markers().at(0).gestures.tap();
    markers().at(1).gestures.longPressStart(QPointF());
    EXPECT_EQ(SnackBar::current(screen), nullptr);
    // The state's own pointer to the bar has to be cleared together with the bar, or a later tap
    // would compare against one that is gone.
    EXPECT_EQ(screen->state().weatherSnackBar, nullptr);
    ASSERT_EQ(screen->state().tapWeatherPoints.size(), 1);
    EXPECT_EQ(screen->state().tapWeatherPoints.front().position, (GeoPosition{43.8, 15.8}));
    EXPECT_EQ(markers().size(), 1);
}

// ---- Position button ----

TEST_F(CruiseMapScreen, ThePositionButtonLandsAtZoom16OrLeavesTheCameraOnFailure)
{
    FullScreenMapScreen *screen = open(hub());
    ASSERT_NE(screen, nullptr);
    qint64 now = 1000;
    // The animation reads this variable instead of real time, so the test decides how far a camera
    // move has come.
    screen->map()->setAnimationClock([&now] {
        return now;
    });
    const GeoPosition found{43.51, 16.44};
    bool fails = false;
    screen->setIpPositionLookupForTests([&fails, found] {
        return cmapIpPosition(found, fails);
    });
    // Starts below, at and above the target, so the button has to zoom in, stay, or zoom out to
    // end at 16.
    for (const double zoom : {5.0, 16.0, 19.0}) {
        SCOPED_TRACE(zoom);
        screen->map()->jumpTo({kCmapStart.latitude, kCmapStart.longitude}, zoom);
        screen->positionButton()->click();
        // Lets the task started by the click get its position and begin the camera move. The clock
        // may advance only after that, or the move would start at the later time and the next line
        // would not finish it.
        QCoreApplication::processEvents();
        now += 600;
        screen->map()->advanceAnimation();
        EXPECT_EQ(screen->map()->camera().zoom, 16.0);
        EXPECT_NEAR(screen->map()->camera().center.latitude, found.latitude, 1e-9);
        EXPECT_NEAR(screen->map()->camera().center.longitude, found.longitude, 1e-9);
    }
    EXPECT_EQ(AppState::instance().lastPosition, found);

    fails = true;
    AppState::instance().logger().clearHistory();
    screen->map()->jumpTo({kCmapStart.latitude, kCmapStart.longitude}, 12.0);
    // Awaited directly and not through the button, so the failure is fully handled before the
    // checks. It is logged as a warning, the camera stays at zoom 12, and no error line may
    // appear.
    test::runTask(screen->centreOnIpPosition());
    EXPECT_EQ(screen->map()->camera().zoom, 12.0);
    EXPECT_NEAR(screen->map()->camera().center.latitude, kCmapStart.latitude, 1e-9);
    EXPECT_EQ(logLines(LogLevel::Warning, QStringLiteral("FullScreenMapScreen - centreOnIpPosition: ")).size(), 1);
    EXPECT_TRUE(errorLines().isEmpty());
}

// ---- Banners ----

TEST_F(CruiseMapScreen, EachModeShowsItsBannerWithItsButtons)
{
    joinAll();
    cruiseMapJoins().splitRoute = [](QPointer<FullScreenMapScreen>) {
        return cmapDone();
    };
    cruiseMapJoins().extendRoute = cruiseMapJoins().splitRoute;
    FullScreenMapScreen *screen = open(hub());
    ASSERT_NE(screen, nullptr);
    FullScreenMapState &state = screen->state();
    EXPECT_FALSE(screen->mergeBanner()->isVisible());
    EXPECT_FALSE(screen->splitBanner()->isVisible());
    EXPECT_FALSE(screen->extensionBanner()->isVisible());

    state.splitRouteIndex = 1;
    screen->rebuild();
    EXPECT_TRUE(screen->splitBanner()->isVisible());
    // Split mode alone is not enough to confirm; a point on the route has to be picked first.
    // Index 0 is a valid point, so what counts is that the optional is set and not whether its
    // value is non-zero.
    EXPECT_FALSE(screen->splitConfirmButton()->isEnabled());
    state.splitPointIndex = 0;
    screen->rebuild();
    EXPECT_TRUE(screen->splitConfirmButton()->isEnabled());
    const QList<MapLayer *> split = screen->slotLayers(CruiseMapLayerSlot::splitMarker);
    ASSERT_EQ(split.size(), 1);
    EXPECT_EQ(qobject_cast<MarkerLayer *>(split.first())->markers().size(), 1);
    // Takes the banner's first push button as the one that cancels, so the order of the buttons
    // matters here. Cancelling clears the route and the point together, or the next split would
    // start with an old point.
    screen->splitBanner()->findChildren<QPushButton *>().first()->click();
    EXPECT_FALSE(state.splitRouteIndex.has_value());
    EXPECT_FALSE(state.splitPointIndex.has_value());
    EXPECT_FALSE(screen->splitBanner()->isVisible());

    state.mergeFirstRouteIndex = 2;
    screen->rebuild();
    EXPECT_TRUE(screen->mergeBanner()->isVisible());
    screen->mergeBanner()->findChildren<QPushButton *>().first()->click();
    EXPECT_FALSE(state.mergeFirstRouteIndex.has_value());

    state.extendRouteIndex = 0;
    screen->rebuild();
    EXPECT_TRUE(screen->extensionBanner()->isVisible());
    EXPECT_FALSE(screen->extendUndoButton()->isEnabled());
    EXPECT_FALSE(screen->extendConfirmButton()->isEnabled());
    EXPECT_FALSE(screen->extensionSummaryLabel()->isVisible());
    const auto preview = [screen] {
        return qobject_cast<PolylineLayer *>(screen->slotLayers(CruiseMapLayerSlot::extensionPreview).first())
            ->polylines();
    };
    EXPECT_TRUE(preview().isEmpty());
    // Two tapped points turn on undo and confirm. The preview has three points, the route's last
    // one and these two, while the marker layer holds just the two that were tapped.
    state.extensionPoints = {{43.75, 15.8}, {43.76, 15.82}};
    screen->rebuild();
    EXPECT_TRUE(screen->extendUndoButton()->isEnabled());
    EXPECT_TRUE(screen->extendConfirmButton()->isEnabled());
    ASSERT_EQ(preview().size(), 1);
    // From the route's last point through the tapped points.
    EXPECT_EQ(preview().first().points.size(), 3);
    EXPECT_EQ(qobject_cast<MarkerLayer *>(screen->slotLayers(CruiseMapLayerSlot::extensionPointMarkers).first())
                  ->markers()
                  .size(),
              2);
}

// ---- Closing ----

TEST_F(CruiseMapScreen, ClosingInWeatherModeTakesTheHintAway)
{
    FullScreenMapScreen *screen = open(hub());
    ASSERT_NE(screen, nullptr);
    screen->state().weatherTapMode = true;
    // Mode and hint are set by hand, because without joined weather the tool bar offers no toggle
    // to switch them on.
    screen->showHint(QStringLiteral("Tap the map to check the weather"));
    // Looked up from the root and not from the screen, because the same lookup has to work once
    // the screen is gone.
    ASSERT_NE(SnackBar::current(root.get()), nullptr);
    screen->closeScreen();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return closed;
    }));
    // Carries out pending deleteLater() calls now, so the check that follows also covers what
    // happens when the closed screen is really destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(QTest::qWaitFor([this] {
        return SnackBar::current(root.get()) == nullptr;
    }));
}

} // namespace
} // namespace velmar
