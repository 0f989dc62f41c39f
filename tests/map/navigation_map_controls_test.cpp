// The navigation map's frame: the app bar's entries with their fitting, visibility and highlights, the messages
// of its switches, the anchor watch driven from the map with zone tracing, the active route's lines, and AIS
// vessels from a receiver on the loopback interface that open their details.
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/snack_bar.h"
#include "app/widgets/status_chips.h"
#include "logbook/engine_hours_service.h"
#include "logbook/logbook_cache_lookup.h"
#include "map/ais_manager.h"
#include "map/ais_source_nmea_tcp.h"
#include "map/ais_target_details.h"
#include "map/ais_targets.h"
#include "map/anchor_watch_dialogs.h"
#include "map/anchor_watch_map_layers.h"
#include "map/anchor_watch_service.h"
#include "map/base_map_layers.h"
#include "map/full_screen_navigation_map_screen.h"
#include "map/map_weather_joins.h"
#include "map/navigation_logbook_dialogs.h"
#include "platform/async/async.h"
#include "platform/map/function_tile_provider.h"
#include "platform/map/raster_tile_layer.h"
#include "platform/map/shape_layers.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/position/position_capture.h"
#include "platform/position/position_stream.h"
#include "platform/settings/settings_store.h"
#include "support/ais_fixtures.h"
#include "support/app_fixture.h"
#include "support/position_fixtures.h"
#include "support/scripted_http_server.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"
#include "weather/tide_panels.h"
#include "weather/tide_service.h"
#include "weather/widgets/hourly_weather_card.h"
#include "weather/wind/wind_field_map_controller.h"
#include "weather/wind/wind_particle_layer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <memory>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

// Puts a FullScreenNavigationMapScreen on a real root window and drives it by clicks, sent mouse
// events and direct calls of its handlers, with local servers and stub joins in place of outside
// sources. The fixture prepares process-wide state before the root is shown and resets the shared
// services and joins once it is closed. A test fills the joins and settings it needs first and
// then calls open(), because the screen is built from what it finds there. Results are read back
// from the screen's state, its map layers, the current snack bar and the service singletons. The
// route-line cases need no screen and call their function directly.
const GeoPosition kNavCtlStart{54.32, 10.14};
// An NMEA 0183 sentence carries an XOR checksum after the asterisk, so a change to the payload
// needs those two hex digits computed anew. CR LF ends the sentence on the TCP stream.
const QByteArray kNavCtlType1("!AIVDM,1,1,,A,13`l7@5010OrAjPLbep8Jnb00000,0*68\r\n");

// Each call hands out a newly allocated layer, while the tile provider behind it is made once and
// shared by the whole run. Tiles are painted in memory, so the map renders without a network.
QList<MapLayer *> navCtlChartLayers()
{
    static const auto provider = std::make_shared<FunctionTileProvider>(
        [](const TileId &) {
            // RGB32 has no alpha channel, so each tile is an opaque 256 px square of one colour.
            QImage image(256, 256, QImage::Format_RGB32);
            image.fill(QColor(170, 211, 223));
            return image;
        },
        64);
    RasterTileLayerOptions options;
    options.provider = provider;
    return {new RasterTileLayer(options)};
}

// A tide host's answer: eight days of hourly heights from a day ago.
QByteArray navCtlTideBody()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The minutes are cut off so that the samples stand on full hours. Run at 14:25 UTC on the
    // 10th, the series starts at 14:00 on the 9th and its 192 values end at 13:00 on the 17th, so
    // "now" lies well inside it.
    const QDateTime first = QDateTime(now.date(), QTime(now.time().hour(), 0), QTimeZone::utc()).addDays(-1);
    QJsonArray times;
    QJsonArray heights;
    for (int i = 0; i < 24 * 8; ++i) {
        times.append(first.addSecs(3600LL * i).toString(QStringLiteral("yyyy-MM-ddTHH:mm")));
        // One sample is an hour, so the sine repeats every 4π, about 12.6 hours. That gives
        // roughly two highs and two lows a day between -1 and 1, close to the rhythm of a real
        // tide.
        heights.append(std::sin(i / 2.0));
    }
    // Times and heights are parallel arrays: index i of one belongs to index i of the other, so
    // both must grow in the same loop pass.
    const QJsonObject hourly{{QStringLiteral("time"), times}, {QStringLiteral("sea_level_height_msl"), heights}};
    return QJsonDocument(QJsonObject{{QStringLiteral("hourly"), hourly}}).toJson(QJsonDocument::Compact);
}

// A click where the user's pointer would land on `target`: through its window, so whatever covers the point
// takes the click instead.
void navCtlClickThroughWindow(QWidget *target, QPoint local)
{
    // The window must already be shown: windowHandle() is null until the native window exists.
    QWidget *window = target->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, target->mapTo(window, local));
}

// The tide sheets on screen.
qsizetype navCtlTideSheets()
{
    const QList<AppDialog *> open = openDialogs();
    // Counting all open dialogs, rather than looking at the one on top, lets a test notice a
    // second sheet opened by the same press.
    return std::count_if(open.cbegin(), open.cend(), [](const AppDialog *dialog) {
        return dialog->objectName() == QStringLiteral("tideSheet");
    });
}

// Sends one mouse event straight to `target` in its own coordinates. No hit testing takes place,
// unlike in navCtlClickThroughWindow, and the handler has finished when this returns, so state can
// be checked on the next line.
void navCtlMouse(QWidget *target, QEvent::Type type, const QPointF &local)
{
    // Qt separates the button that caused an event from the buttons held after it. A move is
    // caused by none but still has the left one held, and a release is caused by the left one with
    // none held any more. A trace handler that tests the held buttons needs both right.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, target->mapToGlobal(local), button, held, Qt::NoModifier);
    // sendEvent does not take ownership, so the event may live on the stack.
    QApplication::sendEvent(target, &event);
}

// Shared ground for the tests that need a screen. It owns the root window and the cruise handed to
// the screen. Tests adjust the joins, preferences and `cruise` before they call open().
class NavigationMapControls : public test::AppFixture
{
protected:
    // The base fixture comes first, since the lines below write into the application state it
    // prepares. The root is shown last, when the colours, texts and factories that the widgets
    // read are in place.
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        state.offlineMode = false;
        setBaseMapLayersFactory(&navCtlChartLayers);
        // The boat's place is fixed here: a request for a position is answered with kNavCtlStart,
        // which is why tests expect the anchor and the logged events at exactly that spot. The
        // source is created with the given parent, which then owns it as a QObject child.
        setPositionSourceFactory([](QObject *parent) -> QGeoPositionInfoSource * {
            auto *source = new test::ScriptedPositionSource(parent);
            source->requestAnswer = test::positionInfoAt(kNavCtlStart.latitude, kNavCtlStart.longitude);
            return source;
        });
        // The receiver tests allow 5 s, before scaling, for a loss to show and for the
        // reconnection after it, so these timings have to stay clearly below that.
        AisSourceNmeaTcp::setTimingsForTests(2s, 300ms);
        cruise.id = QStringLiteral("nav-ctl-cruise");
        cruise.name = QStringLiteral("Baltic week");
        cruise.startPlace.location = kNavCtlStart;
        // With skipper rights the bar has its "Map" entry. The fitting test takes them away to
        // check the crew member's bar.
        cruise.hasSkipperRights = true;
        // At 1000 px all ten entries fit as buttons, so tests that look for a button by its label
        // need not search the overflow menu.
        root = test::showRoot(QSize(1000, 760));
    }

    // The root goes first, so that the screens in it are gone before the services and joins they
    // use are reset. The base fixture is torn down last, in reverse of SetUp.
    void TearDown() override
    {
        test::closeRoot(root);
        AisManager::instance().resetForTests();
        AnchorWatchService::instance().resetForTests();
        EngineHoursService::instance().resetForTests();
        TideService::instance().resetForTests();
        // Joins are process-wide, and some of them hold references to locals of a test body that
        // has already returned. Emptying them keeps such a join from being called in a later test
        // and brings back the state in which no feature has joined.
        mapWeatherJoins() = {};
        navigationMapJoins() = {};
        setBaseMapLayersFactory({});
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Every feature the map menu can open joins, each doing nothing.
    static void joinEveryFeature()
    {
        // Overrides just the refresh request, so the rest of the controller behaves as
        // MapWindController defines it.
        struct QuietWind : MapWindController {
            void scheduleRefresh() override {}
        };

        // What decides whether a feature's entry appears is that its join is set, not what the
        // join does: with these stubs the fitting test expects all ten labels, and with empty
        // joins only four remain.
        NavigationMapJoins &joins = navigationMapJoins();
        joins.createSeamarkCatalogScreen = [] {
            return new QWidget();
        };
        // The screen pointer is a by-value parameter, so it is copied into the coroutine frame.
        // The coroutine ends at once without touching the screen.
        joins.plannedRouteLoad = [](QPointer<FullScreenNavigationMapScreen>) -> QCoro::Task<> {
            co_return;
        };
        joins.weatherFetch = [](QPointer<FullScreenNavigationMapScreen>, GeoPosition) -> QCoro::Task<> {
            co_return;
        };
        MapWeatherJoins &weather = mapWeatherJoins();
        weather.createTidePanel = [](QWidget *) -> QWidget * {
            return nullptr;
        };
        // Both source questions answer no. SwitchesWithoutASourceSayWhereToChooseOne relies on
        // this to get the "Select a … source" messages; tests that want a switch to go on replace
        // these two joins.
        weather.weatherSourceChosen = [] {
            return false;
        };
        weather.tideSourceChosen = [] {
            return false;
        };
        weather.createWindController = [](SlippyMapWidget *, std::function<void()>) {
            return std::make_unique<QuietWind>();
        };
        weather.openWindMapInBrowser = [](const LatLngBounds &, double) {
            return true;
        };
    }

    // Opens the screen and waits until it has its first fix and listens to the positions.
    FullScreenNavigationMapScreen *open()
    {
        // The opening task is left running, because it belongs to a screen that stays open. The
        // screen is looked up right afterwards, so the task has to push it before it first
        // suspends.
        startDetached(openNavigationMap(root.get(), cruise));
        auto *screen = qobject_cast<FullScreenNavigationMapScreen *>(root->navigator()->top());
        // A gtest ASSERT needs a function returning void, so this records the failure and hands
        // back null. Callers therefore assert on the result before using it.
        EXPECT_NE(screen, nullptr);
        if (screen == nullptr) {
            return nullptr;
        }
        // A subscriber shows that the screen listens to positions. A timeout marks the test as
        // failed but still returns the screen, so the caller's own checks run as well.
        EXPECT_TRUE(QTest::qWaitFor(
            [] {
                return PositionStream::subscriberCount() > 0;
            },
            int(test::scaled(5s).count())));
        return screen;
    }

    // Runs the event loop until the condition holds, so queued signals, sockets and coroutines
    // make progress in the meantime. It returns as soon as the condition is true and gives false
    // after the scaled timeout; nothing is reported unless the caller asserts on the result.
    static bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 5s)
    {
        return QTest::qWaitFor(condition, int(test::scaled(timeout).count()));
    }

    // The labels of the entries shown as app-bar buttons, left to right.
    static QStringList barButtons(FullScreenNavigationMapScreen *screen, const QStringList &labels)
    {
        QStringList shown;
        QList<QToolButton *> buttons = screen->appBar()->findChildren<QToolButton *>();
        // The x positions are compared in window coordinates, because QWidget::x() is relative to
        // the parent and the buttons need not share one.
        std::sort(buttons.begin(), buttons.end(), [](QToolButton *a, QToolButton *b) {
            return a->mapTo(a->window(), QPoint()).x() < b->mapTo(b->window(), QPoint()).x();
        });
        for (QToolButton *button : buttons) {
            // Entries are known by their tooltip. Buttons with other tooltips, such as the
            // overflow button, drop out, and so do entries that did not fit and are hidden. The
            // result keeps the order on screen, not the order of `labels`, so comparing it with a
            // list checks the order too.
            if (button->isVisible() && labels.contains(button->toolTip())) {
                shown << button->toolTip();
            }
        }
        return shown;
    }

    // Gives the visible overflow button, or null when all entries fit. Hidden buttons of the same
    // name are passed over.
    static QToolButton *overflow(FullScreenNavigationMapScreen *screen)
    {
        for (auto *button : screen->appBar()->findChildren<QToolButton *>(QStringLiteral("appBarOverflow"))) {
            if (button->isVisible()) {
                return button;
            }
        }
        return nullptr;
    }

    // The reference points into the screen's own list, which is made anew when the screen
    // rebuilds. Use it at once, or copy the member you need, as the tests do with onPressed before
    // calling it.
    static const AppBarAction &entry(FullScreenNavigationMapScreen *screen, const QString &label)
    {
        for (const AppBarAction &action : screen->mapMenuEntries()) {
            if (action.label == label) {
                return action;
            }
        }
        static const AppBarAction none;
        ADD_FAILURE() << "no entry " << label.toStdString();
        return none;
    }

    // An empty string stands for "no message showing", which lets a test compare for silence as
    // well as for a text.
    static QString notice(QWidget *screen)
    {
        SnackBar *bar = SnackBar::current(screen);
        return bar != nullptr ? bar->text() : QString();
    }

    static const AnchorWatchState &watch() { return AnchorWatchService::instance().serviceStateValue(); }

    CruisesData cruise;
    std::unique_ptr<MainApp> root;
};

// The order matters: it is the expected order from left to right. The fitting test splits this
// list at the number of buttons and removes the first label for a crew member, so "Map" must stay
// in front.
const QStringList kNavCtlLabels{
    QStringLiteral("Map"),
    QStringLiteral("Seamarks & Signals"),
    QStringLiteral("Show/hide planned route"),
    QStringLiteral("Show/hide wind field"),
    QStringLiteral("Wind / weather in browser"),
    QStringLiteral("Toggle weather"),
    QStringLiteral("Show/hide tides"),
    QStringLiteral("AIS vessel traffic"),
    QStringLiteral("Anchor watch"),
    QStringLiteral("Help"),
};

// Opens a fresh screen for each width and role and checks that buttons and overflow menu together
// make up the whole list, without a gap or a change of order.
TEST_F(NavigationMapControls, TheEntriesFitTheWindowAndOfflineFewerFit)
{
    const struct {
        const char *name;
        int width;
        bool offline;
        bool skipper;
        int buttons; // entries shown as buttons, the rest in the overflow menu
    } cases[] = {
        {"wide, skipper: all ten", 1000, false, true, 10},
        {"wide, crew member: no Map", 1000, false, false, 9},
        {"narrow", 600, false, true, 7},
        {"narrow and offline", 600, true, true, 4},
        {"narrow crew member offline", 600, true, false, 4},
    };

    joinEveryFeature();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Mode, rights and width are set before open(), so the bar is laid out under them from the
        // start.
        AppState::instance().offlineMode = c.offline;
        cruise.hasSkipperRights = c.skipper;
        root->resize(c.width, 760);
        FullScreenNavigationMapScreen *screen = open();
        ASSERT_NE(screen, nullptr);
        // One pass of the event loop lets the pending layout run, after which the visible buttons
        // are final.
        QTest::qWait(0);
        QStringList expected = kNavCtlLabels;
        if (!c.skipper) {
            expected.removeFirst();
        }
        const QStringList shown = barButtons(screen, kNavCtlLabels);
        // The first entries become buttons and the rest go to the menu. With 7 buttons out of ten,
        // "Map" to "Show/hide tides" stand in the bar and "AIS vessel traffic", "Anchor watch" and
        // "Help" in the menu. The offline crew member has nine entries: four buttons, starting at
        // "Seamarks & Signals", and five in the menu.
        EXPECT_EQ(shown, expected.mid(0, c.buttons));
        QToolButton *more = overflow(screen);
        // The overflow button exists exactly when something is left over: 7 < 10 asks for it,
        // while 10 < 10 and, for the crew member on the wide window, 9 < 9 do not.
        ASSERT_EQ(more != nullptr, c.buttons < expected.size());
        if (more != nullptr) {
            QStringList inMenu;
            for (QAction *action : more->menu()->actions()) {
                inMenu << action->text();
            }
            EXPECT_EQ(inMenu, expected.mid(c.buttons));
        }
        // The chip stands first, the map-menu button last.
        EXPECT_EQ(screen->offlineChip()->isVisible(), c.offline);
        EXPECT_TRUE(screen->mapMenuButton()->isVisible());
        for (QToolButton *button : screen->appBar()->findChildren<QToolButton *>()) {
            if (button->isVisible() && kNavCtlLabels.contains(button->toolTip())) {
                EXPECT_LT(button->x(), screen->mapMenuButton()->x());
                if (c.offline) {
                    EXPECT_GT(button->x(), screen->offlineChip()->x());
                }
            }
        }
        // The screen is popped so that the next case builds its own instead of stacking on this
        // one; the following wait lets the removal finish.
        root->navigator()->pop();
        QTest::qWait(0);
    }
}

TEST_F(NavigationMapControls, EntriesOfFeaturesThatHaveNotJoinedAreLeftOut)
{
    // No join is set here, since TearDown of the previous test emptied them. What remains are the
    // entries that work without another feature, and they need no overflow at this width.
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    QTest::qWait(0);
    EXPECT_EQ(barButtons(screen, kNavCtlLabels),
              QStringList({QStringLiteral("Map"),
                           QStringLiteral("AIS vessel traffic"),
                           QStringLiteral("Anchor watch"),
                           QStringLiteral("Help")}));
    EXPECT_EQ(overflow(screen), nullptr);
    for (const AppBarAction &action : screen->mapMenuEntries()) {
        // What is shown acts.
        EXPECT_TRUE(!action.visible || action.onPressed) << action.label.toStdString();
    }
}

TEST_F(NavigationMapControls, SwitchesWithoutASourceSayWhereToChooseOne)
{
    // The joins are needed for their answers: both source questions return false, which is the
    // case under test.
    joinEveryFeature();
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);

    (void)AppState::instance().preferences().setString(QStringLiteral("ais.mode"), QStringLiteral("off"));
    // The handler is run to its end rather than clicked, so its message and state can be read
    // right after. In all three cases the switch must stay off: a message alone is not enough.
    test::runTask(screen->_toggleAis());
    EXPECT_EQ(notice(screen), QStringLiteral("Select an AIS source in the settings"));
    EXPECT_FALSE(screen->state().aisOn);
    EXPECT_EQ(screen->aisLayer(), nullptr);
    // An entry without a colour is drawn unhighlighted.
    EXPECT_FALSE(entry(screen, QStringLiteral("AIS vessel traffic")).color.has_value());

    test::runTask(screen->_toggleWeather());
    EXPECT_EQ(notice(screen), QStringLiteral("Select a weather source in the settings"));
    EXPECT_FALSE(screen->state().weatherTapMode);

    test::runTask(screen->_toggleTides());
    EXPECT_EQ(notice(screen), QStringLiteral("Select a tide source in the settings"));
    EXPECT_FALSE(screen->state().tidesShown);
}

// Walks each switch through its states in turn and reads the entry's colour after each one. The
// colours differ on purpose: plain amber for a switch that is on, green for weather points left on
// the map, and a darker amber for a running anchor watch.
TEST_F(NavigationMapControls, HighlightsFollowWeatherTidesAndTheWatch)
{
    mapWeatherJoins().weatherSourceChosen = [] {
        return true;
    };
    mapWeatherJoins().tideSourceChosen = [] {
        return true;
    };
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    const QColor amber = swatches::amber().primary;
    // Looks the entry up again at each call, because the list is replaced when the state changes.
    const auto colour = [screen](const char *label) {
        return entry(screen, QString::fromLatin1(label)).color;
    };
    EXPECT_EQ(colour("Toggle weather"), std::nullopt);

    test::runTask(screen->_toggleWeather());
    EXPECT_TRUE(screen->state().weatherTapMode);
    EXPECT_EQ(notice(screen), QStringLiteral("Tap the map to check the weather"));
    EXPECT_EQ(colour("Toggle weather"), amber);
    // Off with points asked: green; off without: white.
    screen->setTappedWeatherPointsForTests({kNavCtlStart});
    test::runTask(screen->_toggleWeather());
    EXPECT_FALSE(screen->state().weatherTapMode);
    EXPECT_EQ(colour("Toggle weather"), swatches::green().primary);
    screen->setTappedWeatherPointsForTests({});
    EXPECT_EQ(colour("Toggle weather"), std::nullopt);

    // Tides switched on stay on when the boat's place has a tide.
    test::ScriptedHttpServer tideHost([](const test::ScriptedHttpServer::Request &) {
        return test::ScriptedHttpServer::Answer{200, navCtlTideBody(), {}, 0};
    });
    (void)AppState::instance().preferences().setString(QStringLiteral("weather.marineUrl"),
                                                       tideHost.baseUrl().toString());
    // The host's address is stored in the preferences before the mode is chosen, so that a load
    // started by the mode already goes to the local server.
    test::runTask(TideService::setMode(TideMode::openMeteo));
    test::runTask(screen->_toggleTides());
    EXPECT_TRUE(screen->state().tidesShown);
    EXPECT_EQ(colour("Show/hide tides"), amber);
    test::runTask(screen->_toggleTides());
    EXPECT_EQ(colour("Show/hide tides"), std::nullopt);

    EXPECT_EQ(colour("Anchor watch"), std::nullopt);
    // The watch is started at the service, not through the map, so the highlight has to come from
    // the service's state reaching the screen.
    test::runTask(AnchorWatchService::instance().start(kNavCtlStart, cruise.id, 30));
    EXPECT_EQ(colour("Anchor watch"), swatches::amber().shade(800));
}

TEST_F(NavigationMapControls, TheWindsockShowsTheWindFieldAndAFailureSaysSo)
{
    // The wind field of the map, fed by made-up fields until the source is told to fail.
    static WindFieldMapController *wind = nullptr;
    // Both variables are static because the lambdas below capture nothing and must still reach
    // them. A static keeps its value between runs of the test, hence the reset on the next line.
    static bool failing = false;
    failing = false;
    mapWeatherJoins().createWindController = [](SlippyMapWidget *map, std::function<void()> changed) {
        auto controller = std::make_unique<WindFieldMapController>(map, std::move(changed));
        controller->controller().setFetch(
            [](LatLngBounds bounds, double) -> QCoro::Task<std::shared_ptr<const WindField>> {
                // The coroutine takes the bounds as a parameter, which is copied into its frame. A
                // capture would live in the lambda object, which is gone once the surrounding call
                // returns, while the coroutine may still be suspended.
                return [](LatLngBounds area) -> QCoro::Task<std::shared_ptr<const WindField>> {
                    if (failing) {
                        // A null field is how a fetch reports failure to the controller.
                        co_return std::shared_ptr<const WindField>();
                    }
                    auto field = std::make_shared<WindField>();
                    const WindFieldGrid grid = windFieldGrid(area);
                    field->bounds = area;
                    field->points = grid.points;
                    field->columns = grid.columns;
                    field->rows = grid.rows;
                    field->times = {QDateTime::currentDateTimeUtc()};
                    // One series per grid point, and in each series one value per entry of
                    // `times`. With a single time, each series holds a single value.
                    field->series.assign(grid.points.size(), {WindFieldPoint{14.0, 250.0, std::nullopt}});
                    co_return field;
                }(bounds);
            });
        // The raw pointer only observes; ownership moves to the caller on the next line. It has to
        // be taken before the move, which empties `controller`.
        wind = controller.get();
        return std::unique_ptr<MapWindController>(std::move(controller));
    };
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    // The wind is fetched for the area in view, so the map has to be drawn before the switch is
    // pressed.
    ASSERT_TRUE(waitFor([screen] {
        return screen->map()->isRendered();
    }));
    // Counts the particle layers instead of testing for one, so that a layer added twice is
    // noticed too.
    const auto windLayers = [screen] {
        int count = 0;
        for (MapLayer *layer : screen->map()->layers()) {
            count += qobject_cast<WindParticleLayer *>(layer) != nullptr ? 1 : 0;
        }
        return count;
    };
    const QString label = QStringLiteral("Show/hide wind field");
    // As the app bar's button does: the entries are made anew while the press runs.
    const auto press = [screen, &label] {
        const std::function<void()> pressed = entry(screen, label).onPressed;
        pressed();
    };
    EXPECT_EQ(entry(screen, label).color, std::nullopt);
    EXPECT_EQ(windLayers(), 0);

    press();
    ASSERT_TRUE(waitFor([&windLayers] {
        return windLayers() == 1;
    }));
    EXPECT_EQ(entry(screen, label).color, swatches::amber().primary);

    // A failed refresh says so for 4 s and keeps the field on the map.
    failing = true;
    // The refresh runs to its end here, so the message is up on return. The earlier field stays:
    // the layer count below must still be 1.
    test::runTask(wind->controller().refresh(true));
    EXPECT_EQ(notice(screen), QStringLiteral("Wind field could not be loaded"));
    ASSERT_NE(SnackBar::current(screen), nullptr);
    EXPECT_EQ(SnackBar::current(screen)->duration(), std::chrono::milliseconds(4000));
    EXPECT_EQ(windLayers(), 1);

    press();
    ASSERT_TRUE(waitFor([&windLayers] {
        return windLayers() == 0;
    }));
    EXPECT_EQ(entry(screen, label).color, std::nullopt);
    // The controller goes away with the screen, so the static must not keep pointing to it.
    wind = nullptr;
}

// A wind field that is on, over a given area, with a map centre far from the boat.
struct NavCtlCardWind : MapWindController {
    // Null until a test puts a field in, which means that nothing is loaded.
    std::shared_ptr<const WindField> shown;
    bool on = true;
    int hour = 0;

    // Does nothing, so the field stays exactly what the test has set.
    void scheduleRefresh() override {}

    [[nodiscard]] bool enabled() const override { return on; }

    void toggle() override { on = !on; }

    [[nodiscard]] std::shared_ptr<const WindField> field() const override { return shown; }

    [[nodiscard]] int hourIndex() const override { return hour; }

    // A fixed place that lies in none of the test's fields. When the card shows it, the position
    // came from the map's centre and not from the boat.
    [[nodiscard]] std::optional<LatLng> lastCenter() const override { return LatLng{10.0, 20.0}; }

    void setHourIndex(int index) override { hour = index; }
};

// Builds a field with the same wind everywhere and at three hours, so that hour index 2 exists for
// the slider. The three values in each series must match the three times.
std::shared_ptr<const WindField> navCtlField(const LatLngBounds &area)
{
    auto field = std::make_shared<WindField>();
    const WindFieldGrid grid = windFieldGrid(area);
    field->bounds = area;
    field->points = grid.points;
    field->columns = grid.columns;
    field->rows = grid.rows;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    field->times = {start, start.addSecs(3600), start.addSecs(7200)};
    field->series.assign(grid.points.size(),
                         {WindFieldPoint{10.0, 250.0, std::nullopt},
                          WindFieldPoint{10.0, 250.0, std::nullopt},
                          WindFieldPoint{10.0, 250.0, std::nullopt}});
    return field;
}

TEST_F(NavigationMapControls, TheWindMapInTheBrowserSaysSoWhenNoBrowserTookIt)
{
    // The join captures both variables by reference, so the loop can change its answer after the
    // screen has been opened.
    int asked = 0;
    bool opens = false;
    mapWeatherJoins().openWindMapInBrowser = [&asked, &opens](const LatLngBounds &, double) {
        ++asked;
        return opens;
    };
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    for (const bool browser : {false, true}) {
        SCOPED_TRACE(browser ? "a browser opens" : "no browser");
        opens = browser;
        // Without this a message left from the pass before would be read as the answer to this
        // press.
        SnackBar::hideCurrent(screen);
        const int before = asked;
        // The action is copied out of the entry first, since the entry itself may be replaced
        // while the press runs.
        const std::function<void()> pressed = entry(screen, QStringLiteral("Wind / weather in browser")).onPressed;
        ASSERT_TRUE(pressed);
        pressed();
        ASSERT_TRUE(waitFor([&asked, before] {
            return asked == before + 1;
        }));
        // With a browser there is nothing to say, so the notice is empty; without one the user
        // gets a hint.
        EXPECT_EQ(notice(screen),
                  browser ? QString()
                          : QStringLiteral("The wind map could not be opened. Is a web browser installed?"));
    }
}

TEST_F(NavigationMapControls, TheMapMenuOpensInsideTheWindow)
{
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    // The menu is found by its object name, so it has to be a child of the screen even while it is
    // closed.
    auto *menu = screen->findChild<QMenu *>(QStringLiteral("navigationMapMenu"));
    ASSERT_NE(menu, nullptr);
    // A narrow window off the screen's edges, the menu opened where the menu button stands at its right edge:
    // keeping to the screen is not enough.
    QWidget *window = screen->window();
    // The window spans 120 to 479 px across and the menu is asked for at 120 + 352 = 472. A menu
    // wider than 8 px would stick out on the right unless it is moved left, although the screen
    // itself may have plenty of room there.
    window->setGeometry(120, 80, 360, 640);
    menu->popup(window->mapToGlobal(QPoint(window->width() - 8, 40)));
    ASSERT_TRUE(waitFor([menu] {
        return menu->isVisible();
    }));
    // Both rectangles are in screen coordinates, because window and popup menu are top-level
    // widgets.
    EXPECT_TRUE(window->geometry().contains(menu->geometry()))
        << menu->geometry().x() << "," << menu->geometry().y() << " " << menu->width() << "x" << menu->height();
    menu->hide();
}

TEST_F(NavigationMapControls, TheHourCardReadsTheWindAtTheBoatWhileTheFieldCoversIt)
{
    // Static so that the capture-free join can set it. The controller belongs to the screen; this
    // pointer just lets the test change what it reports.
    static NavCtlCardWind *wind = nullptr;
    mapWeatherJoins().createWindController = [](SlippyMapWidget *, std::function<void()>) {
        auto controller = std::make_unique<NavCtlCardWind>();
        wind = controller.get();
        return std::unique_ptr<MapWindController>(std::move(controller));
    };
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(wind, nullptr);
    ASSERT_TRUE(screen->state().lastFix.has_value());
    const LatLng boat{screen->state().lastFix->latitude, screen->state().lastFix->longitude};

    struct Case {
        LatLngBounds area;
        LatLng reference;
    };

    // The first field reaches half a degree to each side of the boat, 53.82 to 54.82 in latitude,
    // so the card reads the wind at the boat. The second starts a full degree north and east of
    // it, at 55.32, so the card falls back to the controller's last centre at 10, 20.
    const QList<Case> cases{
        {{{boat.latitude - 0.5, boat.longitude - 0.5}, {boat.latitude + 0.5, boat.longitude + 0.5}}, boat},
        {{{boat.latitude + 1.0, boat.longitude + 1.0}, {boat.latitude + 2.0, boat.longitude + 2.0}}, {10.0, 20.0}},
    };
    for (const Case &c : cases) {
        wind->shown = navCtlField(c.area);
        // The stub never calls the change callback it was offered, so the screen has to be told to
        // look at the new field.
        screen->rebuild();
        EXPECT_EQ(screen->_windReferencePosition(), std::optional<LatLng>(c.reference));
        ASSERT_NE(screen->windCard(), nullptr);
        EXPECT_EQ(screen->windCard()->fields().position, std::optional<LatLng>(c.reference));
    }
    // Under the data panel, 94 from the left and 12 from the right.
    EXPECT_EQ(screen->windCard()->geometry().left(), 94);
    // QRect::right() is the last pixel inside, one less than left plus width. On a screen 1000 px
    // wide the card thus ends at 987.
    EXPECT_EQ(screen->windCard()->geometry().right(), screen->width() - 12 - 1);

    // The slider chooses the hour; the cross switches the field off and the card goes.
    screen->windCard()->slider()->setValue(2);
    EXPECT_EQ(wind->hour, 2);
    QTest::mouseClick(screen->windCard()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(wind->on);
    // The card goes when the screen rebuilds and finds the field disabled, and the stub does not
    // trigger that itself.
    screen->rebuild();
    EXPECT_EQ(screen->windCard(), nullptr);
    wind = nullptr;
}

// Goes through the life of a watch in one run: drop, sheet, a trace too short to keep, a trace
// that is saved, and one that is cancelled. Each stage builds on the state the one before has
// left, so their order cannot be changed.
TEST_F(NavigationMapControls, TheWatchIsDroppedFromTheMapAndItsZoneTraced)
{
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->state().lastFix.has_value());

    // Dropped at the fix with the dialog's radius.
    startDetached(screen->_onAnchorWatchPressed());
    // The handler waits for the dialog's answer, so it was started detached. Running it to its end
    // would block, because the answer is the click a few lines below.
    auto *drop = qobject_cast<DropAnchorDialog *>(test::waitForDialog());
    ASSERT_NE(drop, nullptr);
    // Five decimals, as the dialog shows them, from the fix that the scripted source gave.
    EXPECT_EQ(drop->positionLabel()->text(), QStringLiteral("54.32000, 10.14000"));
    QTest::mouseClick(drop->setButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([] {
        return watch().active;
    }));
    // A second wait, since the overlay follows the service's state and may be drawn a little after
    // the watch has become active.
    ASSERT_TRUE(waitFor([screen] {
        return screen->anchorOverlay()->circleLayer()->circles().size() == 1;
    }));
    EXPECT_EQ(screen->anchorOverlay()->markerLayer()->markers().size(), 1);

    // The running watch's sheet hands over to the map's tracing.
    startDetached(screen->_onAnchorWatchPressed());
    // The same entry opens another dialog now: with a watch running it is the sheet and no longer
    // the drop dialog.
    auto *sheet = qobject_cast<AnchorWatchSheet *>(test::waitForDialog());
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->drawZoneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([screen] {
        return screen->state().zoneTracing;
    }));
    QWidget *layer = screen->zoneTraceLayer();
    ASSERT_TRUE(layer->isVisible());
    EXPECT_TRUE(screen->zoneTracePanel()->isVisible());
    EXPECT_FALSE(screen->saveZoneButton()->isEnabled());
    EXPECT_FALSE(screen->redrawZoneButton()->isEnabled());
    // The centre leaves room for the 60 px traces below in all directions.
    const QPointF start = layer->rect().center();
    // Kept as whole millionths of a degree, so the comparison after the trace is one of integers.
    const int cameraBefore = int(screen->map()->camera().center.latitude * 1e6);

    // Steps of 5 px add nothing, 6 px add a point; a trace of 2 points is dropped.
    navCtlMouse(layer, QEvent::MouseButtonPress, start);
    // The press itself sets the first point.
    EXPECT_EQ(screen->state().zoneTracePoints.size(), 1);
    navCtlMouse(layer, QEvent::MouseMove, start + QPointF(5, 0));
    EXPECT_EQ(screen->state().zoneTracePoints.size(), 1);
    // The distance counts from the last point kept, not from the last mouse position. The move to
    // 5 px was ignored, so this one measures 6 px from the start and not 1 px.
    navCtlMouse(layer, QEvent::MouseMove, start + QPointF(6, 0));
    EXPECT_EQ(screen->state().zoneTracePoints.size(), 2);
    navCtlMouse(layer, QEvent::MouseButtonRelease, start + QPointF(6, 0));
    EXPECT_TRUE(screen->state().zoneTracePoints.isEmpty());
    EXPECT_FALSE(screen->state().zoneTraceFinished);
    EXPECT_FALSE(screen->saveZoneButton()->isEnabled());
    EXPECT_EQ(int(screen->map()->camera().center.latitude * 1e6), cameraBefore); // the map did not pan

    // A triangle: finished, drawn as an area, saved.
    navCtlMouse(layer, QEvent::MouseButtonPress, start);
    navCtlMouse(layer, QEvent::MouseMove, start + QPointF(60, 0));
    navCtlMouse(layer, QEvent::MouseMove, start + QPointF(60, 60));
    EXPECT_EQ(screen->anchorOverlay()->lineLayer()->polylines().size(), 1); // the dashed preview
    // The release is at the same place as the last move and adds no point. The trace holds the
    // press and two moves, which makes the three points the saved zone is checked for.
    navCtlMouse(layer, QEvent::MouseButtonRelease, start + QPointF(60, 60));
    EXPECT_TRUE(screen->state().zoneTraceFinished);
    EXPECT_TRUE(screen->saveZoneButton()->isEnabled());
    EXPECT_EQ(screen->anchorOverlay()->areaLayer()->polygons().size(), 1);
    QTest::mouseClick(screen->saveZoneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([] {
        // Saving runs asynchronously, so the zone is awaited in the service before its points and
        // the end of tracing are checked.
        return watch().zones.size() == 1;
    }));
    EXPECT_EQ(watch().zones.first().size(), 3);
    EXPECT_FALSE(screen->state().zoneTracing);
    EXPECT_FALSE(layer->isVisible());
    ASSERT_TRUE(waitFor([screen] {
        return notice(screen) == QStringLiteral("Alarm zone saved");
    }));
    EXPECT_EQ(SnackBar::current(screen)->duration(), std::chrono::milliseconds(2000));

    // "cancel" leaves tracing without a zone.
    screen->_startZoneTrace();
    navCtlMouse(layer, QEvent::MouseButtonPress, start);
    navCtlMouse(layer, QEvent::MouseMove, start + QPointF(0, 40));
    // Starting over is possible as soon as something is drawn, before the mouse is released,
    // whereas saving needs a finished trace.
    EXPECT_TRUE(screen->redrawZoneButton()->isEnabled());
    QTest::mouseClick(screen->redrawZoneButton(), Qt::LeftButton);
    // "Redraw" empties the trace but stays in tracing mode, so the cancel button is still there
    // for the next click.
    EXPECT_TRUE(screen->state().zoneTracePoints.isEmpty());
    QTest::mouseClick(screen->cancelZoneButton(), Qt::LeftButton);
    EXPECT_FALSE(screen->state().zoneTracing);
    // Still the one zone saved above: the cancelled trace left nothing behind.
    EXPECT_EQ(watch().zones.size(), 1);
}

TEST_F(NavigationMapControls, TracingOnAMapNotLaidOutAddsNoPoints)
{
    // Built on the stack and never given a size, so its map has no layout from which a pixel could
    // be turned into a position.
    FullScreenNavigationMapScreen screen(cruise); // never shown
    screen._startZoneTrace();
    // The handlers are called directly, because an unshown widget gets no mouse events. The 30 px
    // steps are far above the 6 px that add a point on a laid-out map, so the empty trace cannot
    // come from the distance rule.
    screen._onTraceStart(QPointF(10, 10));
    screen._onTraceMove(QPointF(40, 10));
    screen._onTraceMove(QPointF(40, 40));
    screen._onTraceEnd();
    EXPECT_TRUE(screen.state().zoneTracePoints.isEmpty());
    EXPECT_FALSE(screen.state().zoneTraceFinished);
}

// Numbers the points 0, 1, 2 … in the order given. The id is the same in each call, so a test that
// uses several routes must set its own ids to tell them apart.
PlannedRoute navCtlRoute(const QList<GeoPosition> &points)
{
    PlannedRoute route;
    route.id = QStringLiteral("route-1");
    for (int i = 0; i < points.size(); ++i) {
        PlannedRoutePoint point;
        point.sequenceIndex = i;
        point.position = points.at(i);
        route.points.append(point);
    }
    return route;
}

TEST_F(NavigationMapControls, ThePlannedRouteEntryIsAmberOnlyWhileAPlannedRouteIsDrawn)
{
    PlannedRoute single = navCtlRoute({kNavCtlStart});
    single.id = QStringLiteral("single");
    PlannedRoute leg = navCtlRoute({kNavCtlStart, {54.33, 10.15}});
    leg.id = QStringLiteral("leg");
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);

    // A route that is merely switched on counts from two waypoints up, and its id must belong to a
    // known route. The active route counts by itself, even with a single waypoint, as the fifth
    // case shows.
    const struct {
        const char *name;
        std::optional<PlannedRoute> active;
        QSet<QString> switchedOn;
        bool amber;
    } cases[] = {
        {"nothing switched on", std::nullopt, {}, false},
        {"only a route of one waypoint", std::nullopt, {"single"}, false},
        {"only an id no route has", std::nullopt, {"gone"}, false},
        {"a route of two waypoints", std::nullopt, {"single", "leg"}, true},
        {"the active route", single, {}, true},
        {"the active route switched on as well", leg, {"leg"}, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The test writes directly into the screen's state, so logbookRebuild() has to follow
        // before the entries reflect it. All fields are set in each pass, so nothing carries over
        // from the case before.
        NavigationMapState &state = screen->logbookState();
        state.plannedRoutes = {single, leg};
        state.plannedRoutesLoaded = true;
        state.activePlannedRoute = c.active;
        state.visiblePlannedRouteIds = c.switchedOn;
        screen->logbookRebuild();
        EXPECT_EQ(entry(screen, QStringLiteral("Show/hide planned route")).color,
                  c.amber ? std::optional<QColor>(swatches::amber().primary) : std::nullopt);
    }
}

// Uses plain TEST, since the lines are computed from the inputs alone and need no window or
// fixture.
TEST(NavigationRouteLines, TheSailedPartIsDashedUpToTheBoatsFootOnTheActiveLeg)
{
    // The first leg runs due east along 54° and the second due north along 10.1°, which makes the
    // boat's foot on a leg easy to see by eye.
    const GeoPosition p0{54.0, 10.0};
    const GeoPosition p1{54.0, 10.1};
    const GeoPosition p2{54.1, 10.1};
    const auto at = [](const GeoPosition &p) {
        return LatLng{p.latitude, p.longitude};
    };

    // A boat at 10.05 splits the first leg there: dashed from p0 to 10.05, solid from 10.05 over
    // p1 to p2. West of the start, at 9.95, the foot is held at p0, so the dashed line is p0 to
    // p0. Past the end, at 10.12, it is held at p1, and the solid line names p1 twice, once as the
    // foot and once as the waypoint.
    const struct {
        const char *name;
        QList<GeoPosition> route;
        std::optional<GeoPosition> boat;
        QList<QList<LatLng>> dashed;
        QList<QList<LatLng>> solid;
    } cases[] = {
        {"on the first leg",
         {p0, p1, p2},
         GeoPosition{54.0, 10.05},
         {{at(p0), {54.0, 10.05}}},
         {{{54.0, 10.05}, at(p1), at(p2)}}},
        {"before the leg's start: at its start",
         {p0, p1, p2},
         GeoPosition{54.0, 9.95},
         {{at(p0), at(p0)}},
         {{at(p0), at(p1), at(p2)}}},
        {"beyond the leg's end: at its end",
         {p0, p1, p2},
         GeoPosition{53.99, 10.12},
         {{at(p0), at(p1)}},
         {{at(p1), at(p1), at(p2)}}},
        {"no boat: all dashed", {p0, p1, p2}, std::nullopt, {{at(p0), at(p1), at(p2)}}, {}},
        {"one waypoint: no line", {p0}, GeoPosition{54.0, 10.05}, {}, {}},
    };

    const QColor colour(0x801565C0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NavigationDataInputs inputs;
        inputs.lastFix = c.boat;
        inputs.activePlannedRoute = navCtlRoute(c.route);
        QList<QList<LatLng>> dashed;
        QList<QList<LatLng>> solid;
        for (const MapPolyline &line : activePlannedRouteLines(inputs, colour)) {
            EXPECT_EQ(line.width, 4.0);
            EXPECT_EQ(line.color.alpha(), 255);
            // The presence of a dash pattern is what tells the sailed part from the part ahead.
            if (line.dashes) {
                EXPECT_EQ(*line.dashes, (MapDashPattern{12.0, 8.0}));
                EXPECT_TRUE(line.stretchDashes);
                dashed << line.points;
            } else {
                solid << line.points;
            }
        }
        // These stop the case before the loops below index both lists side by side.
        ASSERT_EQ(dashed.size(), c.dashed.size());
        ASSERT_EQ(solid.size(), c.solid.size());
        // An ASSERT inside this lambda leaves just the lambda, which is enough to keep the loop
        // within both lists.
        const auto same = [](const QList<LatLng> &got, const QList<LatLng> &want) {
            ASSERT_EQ(got.size(), want.size());
            for (int i = 0; i < got.size(); ++i) {
                // A billionth of a degree is about 0.1 mm on the ground: room for rounding in the
                // computed foot and for nothing else.
                EXPECT_NEAR(got.at(i).latitude, want.at(i).latitude, 1e-9) << i;
                EXPECT_NEAR(got.at(i).longitude, want.at(i).longitude, 1e-9) << i;
            }
        };
        for (int i = 0; i < dashed.size(); ++i) {
            same(dashed.at(i), c.dashed.at(i));
        }
        for (int i = 0; i < solid.size(); ++i) {
            same(solid.at(i), c.solid.at(i));
        }
    }
}

TEST_F(NavigationMapControls, VesselsFromALoopbackReceiverAppearAndOpenTheirDetails)
{
    QTcpServer receiver;
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The chosen one
    // is read back for the settings.
    ASSERT_TRUE(receiver.listen(QHostAddress::LocalHost, 0));
    // The sockets belong to the server and may be deleted while the test waits. A QPointer turns
    // null then instead of dangling.
    QList<QPointer<QTcpSocket>> clients;
    QObject::connect(&receiver, &QTcpServer::newConnection, &receiver, [&receiver, &clients] {
        // One signal may stand for several connections, so the queue is emptied until it returns
        // null.
        while (QTcpSocket *client = receiver.nextPendingConnection()) {
            clients.append(client);
        }
    });
    // Address, port and mode are stored before the switch is pressed, since switching on reads
    // them to choose the source.
    test::runTask(AisManager::saveTcp(QStringLiteral("127.0.0.1"), receiver.serverPort()));
    (void)AppState::instance().preferences().setString(QStringLiteral("ais.mode"), QStringLiteral("nmeaTcp"));

    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    test::runTask(screen->_toggleAis());
    ASSERT_TRUE(screen->state().aisOn);
    EXPECT_EQ(entry(screen, QStringLiteral("AIS vessel traffic")).color, swatches::amber().primary);
    ASSERT_NE(screen->aisLayer(), nullptr);
    EXPECT_EQ(screen->slotLayers(NavigationMapLayerSlot::aisVessels), QList<MapLayer *>{screen->aisLayer()});
    // The sentence can be written only once the source has connected; before that there is no
    // client to send it to.
    ASSERT_TRUE(waitFor([&clients] {
        return !clients.isEmpty();
    }));
    clients.last()->write(kNavCtlType1);
    clients.last()->flush();
    ASSERT_TRUE(waitFor([screen] {
        return screen->aisLayer()->markers().size() == 1;
    }));

    // A tap on the arrow opens the vessel's details.
    const MapMarker marker = screen->aisLayer()->markers().first();
    // Centring brings the marker into view, and the turn of the event loop that follows lets the
    // map settle before the position is converted to pixels.
    screen->map()->jumpTo(marker.position);
    QTest::qWait(0);
    const QPoint at = screen->map()->toScreen(marker.position).toPoint();
    QTest::mouseClick(screen->map(), Qt::LeftButton, {}, at);
    AppDialog *details = test::waitForDialog();
    ASSERT_NE(details, nullptr);
    EXPECT_NE(details->findChild<AisTargetDetailsView *>(), nullptr);
    details->reject();
    QTest::qWait(0);

    // Off: the vessels go and the receiver is left.
    test::runTask(screen->_toggleAis());
    EXPECT_FALSE(screen->state().aisOn);
    EXPECT_EQ(screen->aisLayer(), nullptr);
    EXPECT_TRUE(screen->slotLayers(NavigationMapLayerSlot::aisVessels).isEmpty());
    // Either outcome means that the connection is gone: the socket object was deleted, or it is no
    // longer connected.
    EXPECT_TRUE(waitFor([&clients] {
        return clients.last().isNull() || clients.last()->state() != QAbstractSocket::ConnectedState;
    }));
}

TEST_F(NavigationMapControls, ALostReceiverShowsAsStaleOnTheSwitchAndInTheDetailsUntilItIsBack)
{
    QTcpServer receiver;
    ASSERT_TRUE(receiver.listen(QHostAddress::LocalHost, 0));
    // Kept because the server later has to listen on the very same port, the one the source tries
    // to reach again.
    const quint16 port = receiver.serverPort();
    QList<QPointer<QTcpSocket>> clients;
    QObject::connect(&receiver, &QTcpServer::newConnection, &receiver, [&receiver, &clients] {
        while (QTcpSocket *client = receiver.nextPendingConnection()) {
            clients.append(client);
        }
    });
    test::runTask(AisManager::saveTcp(QStringLiteral("127.0.0.1"), port));
    (void)AppState::instance().preferences().setString(QStringLiteral("ais.mode"), QStringLiteral("nmeaTcp"));

    const QString live = QStringLiteral("AIS vessel traffic");
    const QString stale = QStringLiteral("AIS vessel traffic: receiver lost, data stale");
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    test::runTask(screen->_toggleAis());
    ASSERT_TRUE(waitFor([&clients] {
        return !clients.isEmpty();
    }));
    test::AisTestPosition report;
    report.mmsi = 211000042;
    report.sog = 62;
    // A mile north of the boat, in 1/10000 minutes.
    report.latitude = qRound64((kNavCtlStart.latitude + 1.0 / 60.0) * 600000.0);
    // AIS gives positions in 1/10000 minutes, so a degree is 60 × 10000 = 600000 units: 10.14
    // becomes 6084000. For the latitude, one minute, a nautical mile, adds 10000 to 32592000.
    report.longitude = qRound64(kNavCtlStart.longitude * 600000.0);
    clients.last()->write((test::aisTestPositionLine(report) + QStringLiteral("\r\n")).toLatin1());
    clients.last()->flush();
    ASSERT_TRUE(waitFor([screen] {
        return screen->aisLayer()->markers().size() == 1;
    }));
    // Asking for both labels shows that exactly one of them is in use: the switch changes its
    // label and does not get a second button.
    EXPECT_EQ(barButtons(screen, {live, stale}), QStringList{live});

    const MapMarker marker = screen->aisLayer()->markers().first();
    screen->map()->jumpTo(marker.position);
    QTest::qWait(0);
    QTest::mouseClick(screen->map(), Qt::LeftButton, {}, screen->map()->toScreen(marker.position).toPoint());
    AppDialog *details = test::waitForDialog();
    ASSERT_NE(details, nullptr);
    // The view belongs to the dialog and could be deleted during the waits below, which the later
    // isNull checks would show.
    QPointer<AisTargetDetailsView> view = details->findChild<AisTargetDetailsView *>();
    ASSERT_NE(view, nullptr);
    // isVisibleTo(view) asks about the notice's own hidden flag up to the view, whether or not the
    // dialog itself is on screen.
    EXPECT_FALSE(view->staleNotice()->isVisibleTo(view));

    // The receiver goes away and does not come back at once: the vessel is still drawn, but the switch and
    // the open details say its data is stale.
    receiver.close();
    // The server stopped listening just before this, and that order matters: close() leaves open
    // connections alone, and a source cut off while the server still listened could reconnect at
    // once.
    clients.last()->abort();
    ASSERT_TRUE(waitFor([screen, &stale] {
        return barButtons(screen, {stale}) == QStringList{stale};
    }));
    // The entry is looked up by its stale label, since the label itself has changed.
    EXPECT_EQ(entry(screen, stale).color, swatches::red().shade(300));
    ASSERT_FALSE(view.isNull());
    EXPECT_TRUE(view->staleNotice()->isVisibleTo(view));
    EXPECT_EQ(view->staleNotice()->text(), QStringLiteral("AIS receiver lost: this data is stale"));
    EXPECT_EQ(screen->aisLayer()->markers().size(), 1);

    // Back: the source reconnects by itself and both say so no more.
    ASSERT_TRUE(receiver.listen(QHostAddress::LocalHost, port));
    // No vessel report is sent after the reconnection, so the connection alone has to clear the
    // stale mark.
    ASSERT_TRUE(waitFor([screen, &live] {
        return barButtons(screen, {live}) == QStringList{live};
    }));
    EXPECT_EQ(entry(screen, live).color, swatches::amber().primary);
    ASSERT_FALSE(view.isNull());
    EXPECT_FALSE(view->staleNotice()->isVisibleTo(view));
    details->reject();
    QTest::qWait(0);
}

TEST_F(NavigationMapControls, QuickActionsLogIntoTheDayEntryOfflineAndTheirMarkersMove)
{
    // Offline: the day's entry is made and kept in the local cache, as on a boat without a connection.
    AppState::instance().offlineMode = true;
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    // The actions record the boat's place, so the first fix has to be there before a button is
    // pressed.
    ASSERT_TRUE(waitFor([screen] {
        return screen->state().lastFix.has_value();
    }));
    // Gives an empty list when the slot does not hold exactly one marker layer. It can therefore
    // be polled before the layer exists.
    const auto layerMarkers = [screen](NavigationMapLayerSlot slot) {
        const QList<MapLayer *> layers = screen->slotLayers(slot);
        auto *layer = layers.size() == 1 ? dynamic_cast<MarkerLayer *>(layers.first()) : nullptr;
        return layer != nullptr ? layer->markers() : QList<MapMarker>();
    };

    // The buttons stand under the recentre button, in their order.
    const QList<QWidget *> column = {screen->recenterButton(),
                                     screen->mobButton(),
                                     screen->eventButton(),
                                     screen->radioButton(),
                                     screen->engineButton()};
    for (qsizetype i = 1; i < column.size(); ++i) {
        EXPECT_EQ(screen->buttonColumn()->indexOf(column.at(i)), screen->buttonColumn()->indexOf(column.at(i - 1)) + 1);
    }

    const struct {
        const char *name;
        QAbstractButton *button;
        NavigationMapLayerSlot slot;
        const char *message;
    } actions[] = {
        {"man overboard", screen->mobButton(), NavigationMapLayerSlot::mobMarkers, "MoB event logged"},
        {"event", screen->eventButton(), NavigationMapLayerSlot::eventMarkers, "Event logged"},
        {"radio message", screen->radioButton(), NavigationMapLayerSlot::radioMarkers, "Radio message logged"},
    };

    for (const auto &action : actions) {
        SCOPED_TRACE(action.name);
        QTest::mouseClick(action.button, Qt::LeftButton);
        // Waits for the marker and for an empty queue. The marker shows the action on the map; the
        // empty queue means its run is over, so the next press and the cache lookup do not
        // overtake it.
        ASSERT_TRUE(waitFor([&] {
            return layerMarkers(action.slot).size() == 1 && screen->logbookActions()->queuedRuns() == 0;
        }));
        EXPECT_EQ(notice(screen), QString::fromLatin1(action.message));
    }
    // One entry holds all three.
    std::optional<LogbookData> entry = loadCachedTodayLogbook(cruise.id, QDateTime::currentDateTime());
    ASSERT_TRUE(entry.has_value());
    // Man overboard and the plain event are both special events, hence two; the radio message is
    // kept in a list of its own.
    EXPECT_EQ(entry->specialEvents.size(), 2);
    EXPECT_EQ(entry->radioMessages.size(), 1);

    // The engine: started, the button turns to it; stopped at once, nothing to book.
    QTest::mouseClick(screen->engineButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([screen] {
        return screen->engineButton()->isRunning();
    }));
    QTest::mouseClick(screen->engineButton(), Qt::LeftButton);
    // The button stops showing "running" before the handling need be over, so engineBusy is
    // awaited too.
    EXPECT_TRUE(waitFor([screen] {
        return !screen->engineButton()->isRunning() && !screen->state().engineBusy;
    }));

    // The mouse drags the man-overboard marker (the topmost of the three) 80 px east at once; the new place is
    // saved into the entry.
    const MapMarker mob = layerMarkers(NavigationMapLayerSlot::mobMarkers).first();
    // The id is kept because the marker's position changes below, and the saved event has to be
    // found again.
    const QString mobId = screen->state().todayMobEvents.first().id;
    screen->map()->jumpTo(mob.position);
    QTest::qWait(0);
    const QPoint from = screen->map()->toScreen(mob.position).toPoint();
    const QPoint to = from + QPoint(80, 0);
    QTest::mousePress(screen->map(), Qt::LeftButton, {}, from);
    // Four moves of 20 px lead to the release point at 80 px. The dragged id is checked before the
    // release, while the drag is still going on.
    for (int step = 1; step <= 4; ++step) {
        QTest::mouseMove(screen->map(), from + QPoint(20 * step, 0));
    }
    EXPECT_EQ(screen->state().draggedEventId, mobId);
    QTest::mouseRelease(screen->map(), Qt::LeftButton, {}, to);
    // The drag ends at the release, but the new place is saved by a queued run. Reading the cache
    // earlier could still give the old position.
    ASSERT_TRUE(waitFor([&] {
        return screen->state().draggedEventId.isEmpty() && screen->logbookActions()->queuedRuns() == 0;
    }));
    const QPointF moved = screen->map()->toScreen(layerMarkers(NavigationMapLayerSlot::mobMarkers).first().position);
    // Two pixels allow for rounding, as the pointer moves in whole pixels while the marker's place
    // is converted to degrees and back.
    EXPECT_NEAR(moved.x(), to.x(), 2.0);
    EXPECT_NEAR(moved.y(), to.y(), 2.0);
    entry = loadCachedTodayLogbook(cruise.id, QDateTime::currentDateTime());
    ASSERT_TRUE(entry.has_value());
    for (const LogbookSpecialEvent &event : std::as_const(entry->specialEvents)) {
        if (event.id == mobId) {
            EXPECT_GT(event.longitude, mob.position.longitude);
            // A drag straight along a row of pixels changes no latitude on this map, so just the
            // longitude may differ.
            EXPECT_NEAR(event.latitude, mob.position.latitude, 1e-9);
        } else {
            // Compared exactly, because an event that was not dragged must keep the very value it
            // was logged with.
            EXPECT_EQ(event.longitude, kNavCtlStart.longitude);
        }
    }
}

TEST_F(NavigationMapControls, AQuickActionRightAfterTheTideSheetWasClosedIsLogged)
{
    test::ScriptedHttpServer tideHost([](const test::ScriptedHttpServer::Request &) {
        return test::ScriptedHttpServer::Answer{200, navCtlTideBody(), {}, 0};
    });
    (void)AppState::instance().preferences().setString(QStringLiteral("weather.marineUrl"),
                                                       tideHost.baseUrl().toString());
    test::runTask(TideService::setMode(TideMode::openMeteo));
    mapWeatherJoins().tideSourceChosen = [] {
        return true;
    };
    // The real tide panel is built here rather than a stub, because its chip and the sheet it
    // opens are under test.
    mapWeatherJoins().createTidePanel = [](QWidget *parent) -> QWidget * {
        return buildTidePanel(std::nullopt, parent);
    };
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitFor([screen] {
        return screen->state().lastFix.has_value();
    }));
    test::runTask(screen->_toggleTides());
    auto *panel = screen->findChild<TidePanel *>();
    ASSERT_NE(panel, nullptr);
    // The tide has to arrive while the application is still online; offline mode is switched on
    // only after this.
    ASSERT_TRUE(waitFor([panel] {
        return panel->tide().has_value();
    }));
    // The day's entry goes to the local cache from here on.
    AppState::instance().offlineMode = true;

    // The chip opens one sheet.
    navCtlClickThroughWindow(panel, panel->pillRect().center());
    ASSERT_TRUE(waitFor([] {
        return test::shownDialog() != nullptr && test::shownDialog()->objectName() == QStringLiteral("tideSheet");
    }));
    // A short pause gives a second sheet from the same click time to appear before they are
    // counted.
    QTest::qWait(50);
    EXPECT_EQ(navCtlTideSheets(), 1);

    // Closed with its button, and man overboard pressed at once: the press is logged.
    auto *close = test::shownDialog()->findChild<QToolButton *>(QStringLiteral("tideSheetClose"));
    ASSERT_NE(close, nullptr);
    navCtlClickThroughWindow(close, close->rect().center());
    // No wait stands between the two clicks, and both go through the window. If the closing sheet
    // still covered the button, this click would land on it and no event would be logged.
    navCtlClickThroughWindow(screen->mobButton(), screen->mobButton()->rect().center());
    ASSERT_TRUE(waitFor([screen] {
        return !screen->state().todayMobEvents.isEmpty() && screen->logbookActions()->queuedRuns() == 0;
    }));
    const std::optional<LogbookData> entry = loadCachedTodayLogbook(cruise.id, QDateTime::currentDateTime());
    ASSERT_TRUE(entry.has_value());
    // Exactly one event: the press is neither lost nor logged twice.
    ASSERT_EQ(entry->specialEvents.size(), 1);
    EXPECT_EQ(entry->specialEvents.first().title, QStringLiteral("MoB"));
    EXPECT_EQ(navCtlTideSheets(), 0);
}

} // namespace
} // namespace velmar
