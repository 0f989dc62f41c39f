// The routing map's weather and tide query points against a scripted backend, a scripted weather server and a
// scripted tide lookup: the two modes and their hints, a tap in each mode (busy, time-out, nothing found, a
// lookup that raises, success saved with the route), the markers' faces, taps and long presses, and the
// restore of a route's points, fetched one after another.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/snack_bar.h"
#include "backend/scripted_backend.h"
#include "map/base_map_layers.h"
#include "map/map_weather_joins.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/map/marker_layer.h"
#include "platform/settings/settings_store.h"
#include "routes/full_screen_routing_map_screen.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"
#include "weather/tide_curve.h"
#include "weather/widgets/weather_display.h"
#include "weather/widgets/weather_scales.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QStyleHints>
#include <QTest>
#include <QTimeZone>

#include <memory>

namespace velmar
{
namespace
{

const QString kRqmCruise = QStringLiteral("rqm-cruise-1");
// Both ends of the cruise lie at this one place, apart from the query points below, so it is never
// mistaken for one of them in the results.
const GeoPosition kRqmStart{43.70, 15.73};
// The query points differ in latitude because the weather handler and the request log tell points
// apart by latitude alone: "weather 43.1" is this one. A new point needs a latitude of its own.
const GeoPosition kRqmA{43.1, 16.1};
const GeoPosition kRqmB{43.2, 16.2};
const GeoPosition kRqmTide{43.3, 16.3};

// One builder serves both directions: rqmRouteRow puts its arrays in the rows the backend sends,
// and the tests compare saved bodies with them. Order counts in that comparison, and an empty list
// gives an empty array.
QJsonArray rqmPositions(const QList<GeoPosition> &positions)
{
    QJsonArray array;
    for (const GeoPosition &position : positions) {
        array.append(
            QJsonObject{{QStringLiteral("lat"), position.latitude}, {QStringLiteral("lng"), position.longitude}});
    }
    return array;
}

// A route row as the backend sends it, with its stored query points and no waypoints.
QJsonObject rqmRouteRow(const QString &id, int day, const QList<GeoPosition> &weather, const QList<GeoPosition> &tides)
{
    // The day is padded to two digits, so day 1 becomes 2025-06-01T08:00:00Z. It sets the age of
    // the route, and with several rows the oldest one is selected when the screen opens, so a test
    // picks its starting route through this number.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("cruisesId"), kRqmCruise},
        {QStringLiteral("name"), id},
        {QStringLiteral("creationDateTime"), QStringLiteral("2025-06-%1T08:00:00Z").arg(day, 2, 10, QChar('0'))},
        {QStringLiteral("queryMarkers"),
         QJsonObject{{QStringLiteral("weather"), rqmPositions(weather)},
                     {QStringLiteral("tide"), rqmPositions(tides)}}},
        {QStringLiteral("plannedRoutePoint"), QJsonArray()}};
}

// How long a test waits for what the screen shows, longer on a busy machine.
int rqmPatience()
{
    // QTest::qWaitFor reads this number as milliseconds. It returns as soon as its condition
    // holds, so a generous limit costs time only when a test fails.
    return int(test::scaled(std::chrono::seconds(10)).count());
}

// With no rows the body is "[]", a cruise without routes. The mode test and the case that creates
// a first route start from that.
QByteArray rqmRows(const QList<QJsonObject> &rows)
{
    QJsonArray array;
    for (const QJsonObject &row : rows) {
        array.append(row);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// A forecast holds parallel arrays in which entry i of a column belongs to entry i of the time
// list. The count given here must therefore equal the one given to rqmTimes.
QJsonArray rqmColumn(int hours, const QJsonValue &value)
{
    QJsonArray column;
    for (int i = 0; i < hours; ++i) {
        column.append(value);
    }
    return column;
}

// With 3 hours the result is 00:00, 01:00 and 02:00 of 1 June 2025. The text carries no offset,
// and the first hour is built in UTC so the machine's own zone and its clock changes cannot shift
// the list.
QJsonArray rqmTimes(int hours)
{
    QJsonArray times;
    const QDateTime first(QDate(2025, 6, 1), QTime(0, 0), QTimeZone::utc());
    for (int i = 0; i < hours; ++i) {
        times.append(first.addSecs(3600LL * i).toString(QStringLiteral("yyyy-MM-ddTHH:mm")));
    }
    return times;
}

// The weather host's forecast: wind 5 m/s from 270°, 14 °C, now and in every hour.
QByteArray rqmForecastBody()
{
    // The three hourly entries run from 00:00 to 02:00 and the current block is stamped 01:00, so
    // the current hour lies inside the hourly range and has the same values as its neighbours.
    QJsonObject hourly{{QStringLiteral("time"), rqmTimes(3)}};
    hourly.insert(QStringLiteral("wind_speed_10m"), rqmColumn(3, 5.0));
    hourly.insert(QStringLiteral("wind_direction_10m"), rqmColumn(3, 270));
    hourly.insert(QStringLiteral("temperature_2m"), rqmColumn(3, 14.0));
    const QJsonObject current{{QStringLiteral("time"), QStringLiteral("2025-06-01T01:00")},
                              {QStringLiteral("wind_speed_10m"), 5.0},
                              {QStringLiteral("wind_direction_10m"), 270},
                              {QStringLiteral("temperature_2m"), 14.0}};
    return QJsonDocument(QJsonObject{{QStringLiteral("hourly"), hourly}, {QStringLiteral("current"), current}})
        .toJson(QJsonDocument::Compact);
}

// The marine host: a calm sea (waves 0).
QByteArray rqmMarineBody()
{
    QJsonObject hourly{{QStringLiteral("time"), rqmTimes(3)}};
    hourly.insert(QStringLiteral("wave_height"), rqmColumn(3, 0.0));
    return QJsonDocument(QJsonObject{{QStringLiteral("hourly"), hourly}}).toJson(QJsonDocument::Compact);
}

// A curve around now, one sample an hour.
TideData rqmCurve(GeoPosition position)
{
    // The samples are laid around tideNow() instead of fixed dates, so the curve covers the
    // present whenever the tests run: 12 hours back, 24 ahead, 37 samples in all. sin(i / 2)
    // repeats about every 12.6 hours, which gives several highs and lows, and the height now is 0.
    const QDateTime now = tideNow();
    QList<TideSample> samples;
    for (int i = -12; i <= 24; ++i) {
        samples.append({now.addSecs(3600LL * i), std::sin(i / 2.0)});
    }
    return makeTideData(position, now, samples, QStringLiteral("openMeteo"));
}

// What the scripted tide lookup answers and what it was asked.
struct RqmTides {
    // The three outcomes of a lookup: a curve, an empty optional, or a thrown AppError. The tap
    // test expects a different end for each of them.
    enum class Answer { curve, none, raise };
    Answer answer = Answer::curve;
    int delayMs = 0;
    // Points at the fixture's list, which the weather server also appends to. One shared list is
    // what lets a test check the order between weather and tide requests.
    QStringList *order = nullptr; // "tide <latitude>" in the order asked
    // A pointer to the function, not a copy, so a test can assign a new progress function after
    // SetUp and the next lookup already uses it. SetUp must fill both pointers before a lookup
    // runs.
    std::function<QString()> *progress = nullptr;
    // The lookup of this position waits until the gate is completed.
    std::optional<GeoPosition> heldAt;
    // The lookup waits on this only when its position equals heldAt and a gate is set. A test that
    // holds several lookups in turn makes a new gate for each.
    std::shared_ptr<Completion<bool>> gate;
    // Turns true when a lookup has reached the gate, which tells the test that the request is
    // really under way. The lookup never clears it, so a test sets it to false before the next
    // hold.
    bool holding = false;
};

// The steps run in a fixed order: log the request, wait at the gate if this position is held,
// sleep for the delay, then answer. A failure or an empty result can thus be made to arrive late,
// just like a curve.
QCoro::Task<std::optional<TideData>> rqmTideLookup(RqmTides *tides, GeoPosition position)
{
    // Logged before the first suspension, so the entry records when the point was asked for and
    // how many points had data at that moment, not when the answer came.
    tides->order->append(QStringLiteral("tide %1").arg(position.latitude) + (*tides->progress)());
    // Read before any waiting, so a lookup already under way keeps the outcome it was asked under
    // even if the test changes the setting meanwhile.
    const RqmTides::Answer answer = tides->answer;
    if (tides->heldAt == position && tides->gate) {
        // The coroutine keeps its own share of the gate. The test may reset tides.gate after
        // completing it, and the object being awaited still lives until the wait is over.
        const std::shared_ptr<Completion<bool>> gate = tides->gate;
        tides->holding = true;
        co_await gate->wait();
    }
    if (tides->delayMs > 0) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(tides->delayMs));
    }
    if (answer == RqmTides::Answer::raise) {
        // Thrown inside a coroutine, the error reaches the caller when it awaits the task. The tap
        // test looks for the 502 of this text in the logged line.
        throw AppError(QStringLiteral("the tide source answered 502"));
    }
    if (answer == RqmTides::Answer::none) {
        co_return std::nullopt;
    }
    co_return rqmCurve(position);
}

// Holds the scripted sources and the settings a test changes. The screen is not opened in SetUp
// but by open(), so a test can first set source switches, delays and stored points that matter
// during opening.
class RoutingMapQueryMarkersTest : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.offlineMode = false;
        // The map gets an empty list of base layers, which leaves the screen's own layers as the
        // only ones these tests deal with.
        setBaseMapLayersFactory([] {
            return QList<MapLayer *>();
        });
        cruise.id = kRqmCruise;
        cruise.startPlace.location = kRqmStart;
        cruise.endPlace.location = kRqmStart;
        cruise.hasSkipperRights = true;
        // The order matters: assigning the defaults replaces the whole set of hooks, so the
        // prefetch hook has to be emptied afterwards.
        routingMapJoins() = RoutingMapJoins::defaults();
        routingMapJoins().tidesPrefetch = {};
        mapWeatherJoins() = MapWeatherJoins();
        // The hooks read the flags at each call instead of taking a copy, so setting weatherOn or
        // tidesOn in a test takes effect without installing the hooks again. They capture the
        // fixture, which is why TearDown replaces them.
        mapWeatherJoins().weatherSourceChosen = [this] {
            return weatherOn;
        };
        mapWeatherJoins().tideSourceChosen = [this] {
            return tidesOn;
        };
        // One server plays both the forecast and the marine host and tells them apart by path.
        // Marine requests are answered before anything is logged, so a weather fetch leaves a
        // single entry in the order list even when it asks both.
        weatherHost = std::make_unique<test::ScriptedHttpServer>([this](const Request &request) {
            if (request.path() == "/v1/marine") {
                return Answer{200, rqmMarineBody(), {{"Content-Type", "application/json"}}, weatherDelayMs};
            }
            // Skips the 9 characters of "latitude=" and cuts at the next ampersand: a target with
            // "latitude=43.1&longitude=16.1" gives "43.1". The text goes into the log as it was
            // sent, without a round trip through a number.
            const QByteArray latitude = request.target.mid(request.target.indexOf("latitude=") + 9).split('&').first();
            order << QStringLiteral("weather ") + QString::fromLatin1(latitude) + progress();
            Answer forecast{200, rqmForecastBody(), {{"Content-Type", "application/json"}}, weatherDelayMs};
            // The comparison is exact. That works because the text "43.4" parses to the same
            // double as the constant 43.4 in a test. A held answer stays back until releaseHeld()
            // is called.
            forecast.held = heldWeatherAt && latitude.toDouble() == heldWeatherAt->latitude;
            return forecast;
        });
        // The address is passed as a parameter because a coroutine copies its parameters into its
        // own frame, while captures stay in the lambda object. The task is run to its end here, so
        // both settings are stored before a screen can read them.
        test::runTask([](QString url) -> QCoro::Task<> {
            SettingsStore &preferences = AppState::instance().preferences();
            co_await preferences.setString(QStringLiteral("weather.forecastUrl"), url);
            co_await preferences.setString(QStringLiteral("weather.marineUrl"), url);
        }(weatherHost->baseUrl().toString()));
        // Saves of a route succeed unless a test scripts something else. The tests then read what
        // was sent from the recorded requests.
        answer("POST /rest/v1/plannedRoute", 201, R"({"updated_at":"2025-06-01T10:00:00Z"})");
        tides.order = &order;
        tides.progress = &progress;
        // Cleared late, after the settings are written, so that logged() counts only lines from
        // the test itself.
        state.logger().clearHistory();
        root = test::showRoot(QSize(1000, 760));
    }

    void TearDown() override
    {
        // The window goes first, while the hooks and the weather server its screens may still use
        // exist. The joins are globals and their lambdas point at this fixture, so they are
        // replaced before it is destroyed.
        test::closeRoot(root);
        setBaseMapLayersFactory({});
        routingMapJoins() = RoutingMapJoins();
        mapWeatherJoins() = MapWeatherJoins();
        Navigator::setTransitionsEnabled(true);
        weatherHost.reset();
        test::ScriptedBackend::TearDown();
    }

    // Returns once the screen reports its set-up done, which does not mean that the stored points
    // have their data: a test with stored points calls waitIdle next. The result uses EXPECT
    // because a gtest ASSERT works only in a function returning void.
    FullScreenRoutingMapScreen *open(const QList<QJsonObject> &rows)
    {
        answer("GET /rest/v1/plannedRoute", 200, rqmRows(rows));
        auto *screen = new FullScreenRoutingMapScreen(cruise);
        // Set before the push, so tide points restored while the screen opens also go to the
        // scripted lookup.
        screen->setTideLookupForTests([this](GeoPosition position) {
            return rqmTideLookup(&tides, position);
        });
        root->navigator()->push(screen);
        EXPECT_TRUE(QTest::qWaitFor([screen] {
            return screen->setUpDone();
        }));
        return screen;
    }

    // The saves of the planned route, each as its stored query points ("weather" and "tide" arrays).
    QList<QJsonObject> savedMarkers() const
    {
        // Built afresh from all requests recorded so far, so the list only grows during a test. A
        // test that wants the effect of one action notes the size first and compares with it, or
        // takes the last entry.
        QList<QJsonObject> saved;
        for (const Request &request : requests()) {
            if (request.method == "POST" && request.path() == "/rest/v1/plannedRoute") {
                saved.append(request.json().value(QStringLiteral("queryMarkers")).toObject());
            }
        }
        return saved;
    }

    static QString hint(FullScreenRoutingMapScreen *screen)
    {
        SnackBar *bar = SnackBar::current(screen);
        // No bar, a hidden bar and a bar without text all give an empty string, so comparing with
        // a hint also checks that the bar is visible.
        return bar == nullptr || bar->isHidden() ? QString() : bar->text();
    }

    static bool weatherShown(FullScreenRoutingMapScreen *screen)
    {
        SnackBar *bar = SnackBar::current(screen);
        // The forecast card sits in the same kind of snack bar as the text hints. The type of the
        // content tells them apart, so a visible hint does not count as a shown forecast.
        return bar != nullptr && !bar->isHidden() && qobject_cast<WeatherDisplay *>(bar->content()) != nullptr;
    }

    static QStringList logged(const QString &prefix, LogLevel level = LogLevel::Error)
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            // The level must match exactly: a warning is not found by a search at the default
            // level Error. The time-out test relies on this when it looks for the same prefix at
            // both levels.
            if (entry.level == level && entry.message.startsWith(prefix)) {
                lines << entry.message;
            }
        }
        return lines;
    }

    // Idle means that no point is marked loading and neither kind is busy. Both are checked
    // because restored points load without a tap, and a tap sets the busy flag. On a time-out the
    // failure is recorded and the test goes on.
    static void waitIdle(FullScreenRoutingMapScreen *screen)
    {
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                // Taken from the screen again at each poll, since the lists change while the event
                // loop runs. Empty lists count as idle.
                const RoutingMapState &state = screen->state();
                for (const PlannedWeatherMarker &entry : state.weatherMarkers) {
                    if (entry.loading) {
                        return false;
                    }
                }
                for (const PlannedTideMarker &entry : state.tideMarkers) {
                    if (entry.loading) {
                        return false;
                    }
                }
                return !state.weatherBusy && !state.tideBusy;
            },
            rqmPatience()));
    }

    // Does nothing when no dialog is open, so a test can call it for outcomes with and without a
    // sheet. The short wait lets the event loop handle what the closing has queued.
    static void closeTideSheet()
    {
        if (AppDialog *sheet = test::shownDialog()) {
            sheet->closeWith({});
            QTest::qWait(0);
        }
    }

    // Runs `operation` to its end while `answer` deals with its dialogs.
    static void run(QCoro::Task<> operation, const std::function<void()> &answer)
    {
        // The operation is started first and its dialogs are answered while it is suspended.
        // Waiting for the end before answering would time out, because the operation itself waits
        // for the dialog.
        const std::shared_ptr<const bool> done = test::startTracked(std::move(operation));
        answer();
        ASSERT_TRUE(QTest::qWaitFor(
            [&done] {
                return *done;
            },
            rqmPatience()));
    }

    // Waits for the shared dialog titled `title` and presses its button `button` (after typing `text` into
    // its text field, when it has one).
    static void answerDialog(const QString &title, const char *button, const QString &text = {})
    {
        AppDialog *dialog = nullptr;
        // The title is part of the condition, so a different dialog that happens to be open is not
        // answered by mistake. An ASSERT that fails here leaves only this helper; the calling test
        // continues and meets its own checks.
        ASSERT_TRUE(QTest::qWaitFor(
            [&dialog, &title] {
                dialog = test::shownDialog();
                return dialog != nullptr && test::dialogTexts(dialog).title == title;
            },
            rqmPatience()));
        // A confirmation without a text field skips this step. With a field the text is replaced
        // even when none was given, so the field then ends up empty.
        if (auto *field = dialog->findChild<QLineEdit *>()) {
            field->setText(text);
        }
        auto *pressed = dialog->findChild<QAbstractButton *>(QString::fromLatin1(button));
        ASSERT_NE(pressed, nullptr);
        pressed->click();
    }

    CruisesData cruise;
    bool weatherOn = true;
    bool tidesOn = true;
    int weatherDelayMs = 0;
    // The forecast of this position is held back until weatherHost->releaseHeld().
    std::optional<GeoPosition> heldWeatherAt;
    // Appended to each entry of `order`: empty, or " after N" with N the points that had their data then.
    std::function<QString()> progress = [] {
        return QString();
    };
    // Weather and tide requests in the order they were asked, for example "weather 43.1" then
    // "tide 43.3". Answers are not recorded here.
    QStringList order;
    RqmTides tides;
    std::unique_ptr<test::ScriptedHttpServer> weatherHost;
    std::unique_ptr<MainApp> root;
};

// ---- Modes ----

TEST_F(RoutingMapQueryMarkersTest, AModeSwitchesOnOnlyWithItsSourceAndSaysSo)
{
    // Each tool is tried with its own source off and on while the other tool's source stays on. A
    // mode that looked at the wrong source would fail the two cases without a source.
    const struct {
        const char *name;
        bool weather; // the weather tool, else the tide tool
        bool sourceOn;
        bool modeAfter;
        QString hint;
    } cases[] = {
        {"weather without a source", true, false, false, QStringLiteral("Select a weather source in the settings")},
        {"weather with a source", true, true, true, QStringLiteral("Tap the map to check the weather")},
        {"tides without a source", false, false, false, QStringLiteral("Select a tide source in the settings")},
        {"tides with a source", false, true, true, QStringLiteral("Tap the map to check the tides")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        weatherOn = c.weather ? c.sourceOn : true;
        tidesOn = c.weather ? true : c.sourceOn;
        // Opened with no routes at all, so the cases also show that switching a mode does not
        // depend on a selected route.
        FullScreenRoutingMapScreen *screen = open({});
        ASSERT_NE(screen, nullptr);
        if (c.weather) {
            screen->toggleWeatherQuery();
            EXPECT_EQ(screen->state().weatherQueryMode, c.modeAfter);
        } else {
            screen->toggleTideQuery();
            EXPECT_EQ(screen->state().tideQueryMode, c.modeAfter);
        }
        EXPECT_EQ(hint(screen), c.hint);
        EXPECT_EQ(SnackBar::current(screen)->duration(), std::chrono::seconds(4));
        // The screen is taken off before the next case opens its own, and the event loop gets a
        // turn to finish the removal. The pointer is not used after this.
        root->navigator()->pop();
        QTest::qWait(0);
    }
}

TEST_F(RoutingMapQueryMarkersTest, WithBothModesOnTapsAskTheWeatherAndSwitchingOffKeepsThePoints)
{
    FullScreenRoutingMapScreen *screen = open({rqmRouteRow("r1", 1, {}, {})});
    ASSERT_NE(screen, nullptr);
    screen->toggleTideQuery();
    screen->onMapTap(kRqmTide);
    waitIdle(screen);
    closeTideSheet();
    screen->toggleWeatherQuery();
    ASSERT_TRUE(screen->state().weatherQueryMode && screen->state().tideQueryMode);
    screen->onMapTap(kRqmA);
    waitIdle(screen);
    // Exactly two entries: the first tap, with only the tide mode on, asked the tides, and the
    // second, with both on, asked the weather and nothing else. A second tide request would show
    // up as a third entry.
    EXPECT_EQ(order, (QStringList{QStringLiteral("tide 43.3"), QStringLiteral("weather 43.1")}));
    ASSERT_EQ(screen->state().weatherMarkers.size(), 1);
    ASSERT_EQ(screen->state().tideMarkers.size(), 1);

    screen->toggleWeatherQuery();
    screen->toggleTideQuery();
    EXPECT_FALSE(screen->state().weatherQueryMode);
    EXPECT_FALSE(screen->state().tideQueryMode);
    EXPECT_EQ(screen->state().weatherMarkers.size(), 1);
    EXPECT_EQ(screen->state().tideMarkers.size(), 1);
}

// ---- A tap in weather mode ----

TEST_F(RoutingMapQueryMarkersTest, AWeatherTapShowsTheForecastAndSavesThePointWithTheRoute)
{
    FullScreenRoutingMapScreen *screen = open({rqmRouteRow("r1", 1, {}, {})});
    ASSERT_NE(screen, nullptr);
    // Long enough that the first fetch is still running when the second tap comes. Setting it
    // after open() delays nothing else, because the route has no stored points to fetch.
    weatherDelayMs = 150;
    screen->toggleWeatherQuery();
    screen->onMapTap(kRqmA);
    // A second tap while the first forecast loads adds nothing.
    screen->onMapTap(kRqmB);
    // Checked without running the event loop in between: the point is on the map, marked loading,
    // before its answer can arrive.
    ASSERT_EQ(screen->state().weatherMarkers.size(), 1);
    EXPECT_TRUE(screen->state().weatherMarkers.first().loading);
    waitIdle(screen);

    ASSERT_EQ(screen->state().weatherMarkers.size(), 1);
    const PlannedWeatherMarker &entry = screen->state().weatherMarkers.first();
    EXPECT_EQ(entry.position, kRqmA);
    ASSERT_TRUE(entry.data.has_value());
    ASSERT_TRUE(entry.data->currentWeather.has_value());
    EXPECT_EQ(entry.data->currentWeather->windSpeed10m, 5.0);
    EXPECT_TRUE(weatherShown(screen));
    // The forecast card stays for 30 seconds, while the mode hints are given 4, so a reader has
    // time for the figures.
    EXPECT_EQ(SnackBar::current(screen)->duration(), std::chrono::seconds(30));
    EXPECT_TRUE(screen->state().forecastShown);
    // The save goes out on its own and may still be on its way when the screen is idle, hence the
    // polling. After it, the request body and the route held in memory are both compared with the
    // tapped point.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return !savedMarkers().isEmpty();
    }));
    EXPECT_EQ(savedMarkers().last().value(QStringLiteral("weather")).toArray(), rqmPositions({kRqmA}));
    EXPECT_EQ(screen->state().selectedRoute()->weatherMarkers, QList<GeoPosition>{kRqmA});
}

TEST_F(RoutingMapQueryMarkersTest, AClickOnTheShownForecastStaysOnTheCardAndAddsNoPoint)
{
    FullScreenRoutingMapScreen *screen = open({rqmRouteRow("r1", 1, {}, {})});
    ASSERT_NE(screen, nullptr);
    screen->toggleWeatherQuery();
    QWindow *window = screen->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    // A real click through the window and not a call to onMapTap, so the path from pointer to map
    // is shown to work. Without that, the later check that no point is added would prove nothing.
    QTest::mouseClick(window, Qt::LeftButton, {}, screen->window()->rect().center());
    waitIdle(screen);
    ASSERT_EQ(screen->state().weatherMarkers.size(), 1);
    ASSERT_TRUE(weatherShown(screen));
    SnackBar *bar = SnackBar::current(screen);
    // Mouse events go to the window, so the centre of the card is converted from the card's
    // coordinates into the window's.
    const QPoint at = bar->mapTo(screen->window(), bar->rect().center());
    // Waits past the double-click interval of the platform. Otherwise this press could be taken as
    // the second half of a double click with the one before it and not as a click of its own.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    // Pressed and released through the window, as a pointer would: the card closes and the map sees no tap.
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    // A tap that leaked through to the map would need a moment to arrive. Without this pause the
    // count could be checked before the unwanted point was added.
    QTest::qWait(50);
    waitIdle(screen);
    EXPECT_FALSE(weatherShown(screen));
    EXPECT_EQ(screen->state().weatherMarkers.size(), 1);

    // The same with a finger.
    screen->onMapTap(kRqmB);
    waitIdle(screen);
    ASSERT_EQ(screen->state().weatherMarkers.size(), 2);
    ASSERT_TRUE(weatherShown(screen));
    bar = SnackBar::current(screen);
    const QPoint touched = bar->mapTo(screen->window(), bar->rect().center());
    // Static, so the touch device is created once for the process and is not registered anew each
    // time the test is repeated.
    static QPointingDevice *finger = QTest::createTouchDevice();
    // Each touch sequence is sent when its temporary object is destroyed at the end of the
    // statement. Press and release are therefore two separate events, as with a finger lifted
    // again.
    QTest::touchEvent(window, finger).press(0, touched, window);
    QTest::touchEvent(window, finger).release(0, touched, window);
    QTest::qWait(50);
    waitIdle(screen);
    EXPECT_FALSE(weatherShown(screen));
    EXPECT_EQ(screen->state().weatherMarkers.size(), 2);
}

TEST_F(RoutingMapQueryMarkersTest, AWeatherFetchPastItsLimitTakesThePointAwayAndIsLogged)
{
    FullScreenRoutingMapScreen *screen = open({rqmRouteRow("r1", 1, {}, {})});
    ASSERT_NE(screen, nullptr);
    screen->setWeatherFetchLimitForTests(std::chrono::milliseconds(100));
    // Ten times the limit of 100 ms set above, so the limit ends the fetch and not the answer,
    // even with some delay on a slow machine.
    weatherDelayMs = 1000;
    screen->toggleWeatherQuery();
    screen->onMapTap(kRqmA);
    ASSERT_EQ(screen->state().weatherMarkers.size(), 1);
    // Waits for the busy flag alone, so it also ends once the point has been taken away. That the
    // point is gone is then checked separately.
    ASSERT_TRUE(QTest::qWaitFor([screen] {
        return !screen->state().weatherBusy;
    }));
    EXPECT_TRUE(screen->state().weatherMarkers.isEmpty());
    EXPECT_FALSE(weatherShown(screen));
    // A weather service too slow is a warning, no alert.
    ASSERT_EQ(logged(QStringLiteral("RoutingMap - weather fetch: "), LogLevel::Warning).size(), 1);
    EXPECT_TRUE(logged(QStringLiteral("RoutingMap - weather fetch: ")).isEmpty());
    EXPECT_TRUE(savedMarkers().isEmpty());
    // The mode goes on: the next tap is taken.
    screen->onMapTap(kRqmB);
    // Checked at once, since the same short limit applies to this fetch too and would remove the
    // new point after about 100 ms.
    EXPECT_EQ(screen->state().weatherMarkers.size(), 1);
}

// ---- A tap in tide mode ----

TEST_F(RoutingMapQueryMarkersTest, ATideTapKeepsAFoundCurveDropsANoneAndStopsLoadingWhenTheLookupRaises)
{
    // A lookup that finds nothing and one that fails differ on purpose: the first removes the
    // point and shows a hint, the second keeps the point without data and logs an error. Only a
    // found curve is saved and opens the sheet.
    const struct {
        const char *name;
        RqmTides::Answer answer;
        int points;              // tide points left on the map
        bool saved;              // the route's points were saved
        bool sheet;              // the tide sheet opened
        QString hint;            // the snack bar shown afterwards
        const char *errorPrefix; // an error line starting so; none when empty
    } cases[] = {
        {"a curve", RqmTides::Answer::curve, 1, true, true, {}, ""},
        {"no curve", RqmTides::Answer::none, 0, false, false, QStringLiteral("No tide data for this position"), ""},
        {"the lookup raises", RqmTides::Answer::raise, 1, false, false, {}, "RoutingMap - tide fetch: "},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case because the number of error lines is compared exactly, and the
        // line of an earlier case would otherwise be counted again.
        AppState::instance().logger().clearHistory();
        tides.answer = c.answer;
        tides.delayMs = 50;
        FullScreenRoutingMapScreen *screen = open({rqmRouteRow("r1", 1, {}, {})});
        ASSERT_NE(screen, nullptr);
        // Saves of earlier cases stay in the recorded requests, so each case measures from the
        // count it starts with.
        const qsizetype savesBefore = savedMarkers().size();
        screen->toggleTideQuery();
        screen->onMapTap(kRqmTide);
        // A second tap while the first lookup runs adds nothing.
        screen->onMapTap(kRqmA);
        EXPECT_EQ(screen->state().tideMarkers.size(), 1);
        waitIdle(screen);
        ASSERT_EQ(screen->state().tideMarkers.size(), c.points);
        if (c.points == 1) {
            const PlannedTideMarker &entry = screen->state().tideMarkers.first();
            EXPECT_FALSE(entry.loading);
            EXPECT_EQ(entry.data.has_value(), c.answer == RqmTides::Answer::curve);
        }
        if (c.saved) {
            ASSERT_TRUE(QTest::qWaitFor([this, savesBefore] {
                return savedMarkers().size() > savesBefore;
            }));
            EXPECT_EQ(savedMarkers().last().value(QStringLiteral("tide")).toArray(), rqmPositions({kRqmTide}));
        } else {
            // That nothing happens cannot be polled for. The pause gives an unwanted save time to
            // be sent before the counts are compared.
            QTest::qWait(50);
            EXPECT_EQ(savedMarkers().size(), savesBefore);
        }
        AppDialog *sheet = test::shownDialog();
        EXPECT_EQ(sheet != nullptr && sheet->objectName() == QStringLiteral("tideSheet"), c.sheet);
        closeTideSheet();
        if (!c.hint.isEmpty()) {
            EXPECT_EQ(hint(screen), c.hint);
        }
        // Counts errors with the general prefix and not just the expected one, so an unrelated
        // failure of the map also fails the case. An outcome with no expected error must leave
        // none.
        EXPECT_EQ(logged(QStringLiteral("RoutingMap - ")).size(), QString::fromLatin1(c.errorPrefix).isEmpty() ? 0 : 1);
        if (*c.errorPrefix != '\0') {
            EXPECT_TRUE(logged(QString::fromLatin1(c.errorPrefix)).first().contains(QStringLiteral("502")));
        }
        root->navigator()->pop();
        QTest::qWait(0);
    }
}

// ---- Markers ----

// The colour at the centre of a marker as it is painted.
QColor rqmCentreColour(const MapMarker &marker)
{
    // Starts fully transparent, so a pixel with alpha 0 means that the marker painted nothing
    // there. The painter is ended before the pixel is read, so that all drawing is in the image.
    QImage image(marker.size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    marker.paint(painter, marker.size, 0);
    painter.end();
    // Reads 20 pixels left of the middle: for a marker of 100 by 40 that is the point (30, 20). It
    // lies in the box's left part, where the loading cases expect nothing painted.
    return image.pixelColor(image.width() / 2 - 20, image.height() / 2);
}

TEST_F(RoutingMapQueryMarkersTest, AWeatherMarkerSpinsWhileLoadingOffersARetryAndShowsTheBeaufortColourOnceFetched)
{
    FullScreenRoutingMapScreen *screen = open({rqmRouteRow("r1", 1, {}, {})});
    ASSERT_NE(screen, nullptr);
    WeatherData fetched;
    WeatherHour now;
    // 5 m/s falls in Beaufort force 3, which covers about 3.4 to 5.4 m/s. That is why the last
    // case expects beaufortColor(3).
    now.windSpeed10m = 5.0;
    now.windDirection10m = 270.0;
    fetched.currentWeather = now;
    WeatherData withoutNow;

    // The loading flag wins over the data: the second case has a record and must still look like
    // the first. Of the two that are not loading, the one without a record gets a fixed colour and
    // the other the colour of its wind.
    const struct {
        const char *name;
        PlannedWeatherMarker entry;
        bool animated;
        std::optional<QColor> centre; // the colour in the box's left part; none: nothing painted there
    } cases[] = {
        {"loading", {true, kRqmA, std::nullopt}, true, std::nullopt},
        {"loading with a record without current hour", {true, kRqmA, withoutNow}, true, std::nullopt},
        {"not loading, no record", {false, kRqmA, std::nullopt}, false, QColor(0x45, 0x5A, 0x64)},
        {"a record with a current hour", {false, kRqmA, fetched}, false, beaufortColor(3)},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The entry is written straight into the state, so no fetch runs and each face can be
        // checked as it stands. The marker is then built for index 0, the only one.
        screen->state().weatherMarkers = {c.entry};
        const MapMarker marker = screen->buildWeatherMarker(0);
        EXPECT_EQ(marker.size, QSizeF(100.0, 40.0));
        EXPECT_EQ(marker.alignment, MapMarkerAlignment::center);
        EXPECT_EQ(marker.position.latitude, kRqmA.latitude);
        EXPECT_EQ(marker.animated, c.animated);
        const QColor centre = rqmCentreColour(marker);
        if (!c.centre) {
            EXPECT_EQ(centre.alpha(), 0);
        } else {
            // The blue-grey box is translucent: compare the hue of what was painted.
            EXPECT_NEAR(centre.hslHue(), c.centre->hslHue(), 6);
            EXPECT_GT(centre.alpha(), 0);
        }
    }
}

TEST_F(RoutingMapQueryMarkersTest, AWeatherMarkerTapShowsItsForecastHidesAShownOneAndFetchesOneWithout)
{
    FullScreenRoutingMapScreen *screen = open({rqmRouteRow("r1", 1, {}, {})});
    ASSERT_NE(screen, nullptr);
    screen->toggleWeatherQuery();
    screen->onMapTap(kRqmA);
    waitIdle(screen);
    ASSERT_TRUE(weatherShown(screen));

    // While the forecast is shown a tap only hides it.
    screen->onWeatherMarkerTap(0);
    EXPECT_FALSE(weatherShown(screen));
    EXPECT_FALSE(screen->state().forecastShown);
    // Then a tap shows it again, without a fetch.
    const qsizetype asked = order.size();
    screen->onWeatherMarkerTap(0);
    EXPECT_TRUE(weatherShown(screen));
    EXPECT_EQ(order.size(), asked);

    // A point without data is fetched again and shown.
    screen->onWeatherMarkerTap(0);
    // The tap just before hid the card again; with it open, the next tap would only hide it. The
    // second point is put straight into the state, so it starts without data and without a request
    // of its own.
    screen->state().weatherMarkers.append(PlannedWeatherMarker{false, kRqmB, std::nullopt});
    screen->onWeatherMarkerTap(1);
    EXPECT_TRUE(screen->state().weatherMarkers.at(1).loading);
    waitIdle(screen);
    // Exactly one more request: the second point was fetched, and the first, which already has its
    // data, was left alone.
    EXPECT_EQ(order.size(), asked + 1);
    EXPECT_TRUE(screen->state().weatherMarkers.at(1).data.has_value());
    EXPECT_TRUE(weatherShown(screen));
}

TEST_F(RoutingMapQueryMarkersTest, ALongPressRemovesThePointSavesTheRouteAndHidesTheForecast)
{
    FullScreenRoutingMapScreen *screen = open({rqmRouteRow("r1", 1, {kRqmA, kRqmB}, {kRqmTide})});
    ASSERT_NE(screen, nullptr);
    // The restored points must have their data before the marker is tapped. A tap on a point still
    // without data would not show the card that the test needs open.
    waitIdle(screen);
    screen->onWeatherMarkerTap(1);
    ASSERT_TRUE(weatherShown(screen));
    const qsizetype savesBefore = savedMarkers().size();

    auto *layer = qobject_cast<MarkerLayer *>(screen->slotLayers(RoutingMapLayerSlot::weatherMarkers).first());
    ASSERT_EQ(layer->markers().size(), 2);
    // Calls the handler that the marker in the layer carries, so the link from gesture to removal
    // is tested as well. The first point goes and the second moves to index 0. The card closes
    // although it belonged to the point that stays.
    layer->markers().at(0).gestures.longPressStart(QPointF());
    EXPECT_EQ(screen->state().weatherMarkers.size(), 1);
    EXPECT_EQ(screen->state().weatherMarkers.first().position, kRqmB);
    EXPECT_FALSE(weatherShown(screen));
    EXPECT_FALSE(screen->state().forecastShown);

    auto *tideLayer = qobject_cast<MarkerLayer *>(screen->slotLayers(RoutingMapLayerSlot::tideMarkers).first());
    ASSERT_EQ(tideLayer->markers().size(), 1);
    tideLayer->markers().at(0).gestures.longPressStart(QPointF());
    EXPECT_TRUE(screen->state().tideMarkers.isEmpty());

    // The two removals cause two saves. Waiting for only one would compare the state after the
    // first, in which the tide point is still stored.
    ASSERT_TRUE(QTest::qWaitFor([this, savesBefore] {
        return savedMarkers().size() >= savesBefore + 2;
    }));
    const QJsonObject last = savedMarkers().last();
    EXPECT_EQ(last.value(QStringLiteral("weather")).toArray(), rqmPositions({kRqmB}));
    EXPECT_EQ(last.value(QStringLiteral("tide")).toArray(), rqmPositions({}));
}

// ---- Answers that come after the user acted ----

TEST_F(RoutingMapQueryMarkersTest, ATappedPointsAnswerFindsItsPointAgainOrGoesWithThePointsItBelongedTo)
{
    // What the user does while the answer is held back. The first three put other points in place
    // of the tapped one, so its answer has nowhere to go. In the last two the tapped point stays
    // and must still be found.
    enum class Act { selectOther, deleteSelected, createBeside, createFirst, removeEarlier };
    const GeoPosition tapped{43.4, 16.4};

    // With removeEarlier, r1 shows its own point at index 0 and the tapped one at index 1.
    // Removing the first moves the tapped one to index 0, so an answer that kept the number 1
    // would miss it. After selectOther the map holds the two points of r2, and an answer for index
    // 1 must not land on the second.
    const struct {
        const char *name;
        bool weather; // a weather tap, else a tide tap
        Act act;
        QList<GeoPosition> shown;  // the points of the kind on the map afterwards
        QList<GeoPosition> stored; // the selected route's stored points of the kind afterwards
        bool opened;               // the answer's forecast card or tide sheet opened
    } cases[] = {
        {"weather, another route selected", true, Act::selectOther, {kRqmB, kRqmTide}, {kRqmB, kRqmTide}, false},
        {"weather, the selected route deleted", true, Act::deleteSelected, {kRqmB, kRqmTide}, {kRqmB, kRqmTide}, false},
        {"weather, a route created beside it", true, Act::createBeside, {}, {}, false},
        {"weather, a first route created: it takes the point", true, Act::createFirst, {tapped}, {tapped}, true},
        {"weather, an earlier point removed", true, Act::removeEarlier, {tapped}, {tapped}, true},
        {"tide, another route selected", false, Act::selectOther, {kRqmB, kRqmTide}, {kRqmB, kRqmTide}, false},
        {"tide, an earlier point removed", false, Act::removeEarlier, {tapped}, {tapped}, true},
    };

    answer("DELETE /rest/v1/plannedRoute", 204, "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The oldest route, selected at the start, has one point of the kind; the other two.
        const auto row = [&c](const QString &id, int day, const QList<GeoPosition> &points) {
            return c.weather ? rqmRouteRow(id, day, points, {}) : rqmRouteRow(id, day, {}, points);
        };
        QList<QJsonObject> rows;
        // For createFirst the cruise opens without routes, so the tapped point belongs to none
        // until the new route takes it over.
        if (c.act != Act::createFirst) {
            rows = {row(QStringLiteral("r1"), 1, {kRqmA}), row(QStringLiteral("r2"), 2, {kRqmB, kRqmTide})};
        }
        FullScreenRoutingMapScreen *screen = open(rows);
        ASSERT_NE(screen, nullptr);
        waitIdle(screen);
        // Reads the state anew at each call, so it gives the points as they are after the action
        // and not as they were when the case began.
        const auto shownPoints = [screen, &c] {
            QList<GeoPosition> points;
            if (c.weather) {
                for (const PlannedWeatherMarker &marker : screen->state().weatherMarkers) {
                    points << marker.position;
                }
            } else {
                for (const PlannedTideMarker &marker : screen->state().tideMarkers) {
                    points << marker.position;
                }
            }
            return points;
        };

        // The tap's answer is held back while the user acts.
        if (c.weather) {
            heldWeatherAt = tapped;
            screen->toggleWeatherQuery();
        } else {
            tides.heldAt = tapped;
            // A fresh gate for each tide case, as the one before has been completed and would no
            // longer hold anything back. The flag is cleared with it, or the wait below would end
            // at once on the old value.
            tides.gate = std::make_shared<Completion<bool>>();
            tides.holding = false;
            screen->toggleTideQuery();
        }
        screen->onMapTap(tapped);
        // The action must come while the request is really pending. Going on before it has reached
        // the server or the gate would test a different order of events.
        ASSERT_TRUE(QTest::qWaitFor(
            [this, &c] {
                return c.weather ? weatherHost->heldCount() == 1 : tides.holding;
            },
            rqmPatience()));
        switch (c.act) {
        case Act::selectOther:
            screen->selectRoute(QStringLiteral("r2"));
            break;
        case Act::deleteSelected:
            // The deletion asks for confirmation, so it is run together with the answer to its
            // dialog and has ended when run() returns. The other route, r2, is then the selected
            // one.
            run(screen->deleteRoute(QStringLiteral("r1")), [] {
                answerDialog(QStringLiteral("Delete entry"), "confirmButton");
            });
            break;
        case Act::createBeside:
        case Act::createFirst:
            run(screen->newRoute(), [] {
                answerDialog(QStringLiteral("Route name"), "checkButton", QStringLiteral("Evening"));
            });
            break;
        case Act::removeEarlier: {
            const RoutingMapLayerSlot slot =
                c.weather ? RoutingMapLayerSlot::weatherMarkers : RoutingMapLayerSlot::tideMarkers;
            auto *layer = qobject_cast<MarkerLayer *>(screen->slotLayers(slot).first());
            ASSERT_EQ(layer->markers().size(), 2);
            layer->markers().at(0).gestures.longPressStart(QPointF());
            break;
        }
        }
        // Counted after the user's action and before the answer is let go, so the checks below
        // look at the saves that follow the answer.
        const qsizetype savesBefore = savedMarkers().size();
        if (c.weather) {
            weatherHost->releaseHeld();
        } else {
            tides.gate->complete(true);
        }
        waitIdle(screen);

        EXPECT_EQ(shownPoints(), c.shown);
        // A route must be selected in every case by now, including the ones that began with none
        // or deleted the selected one.
        const PlannedRoute *selected = screen->state().selectedRoute();
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(c.weather ? selected->weatherMarkers : selected->tideMarkers, c.stored);
        const char *key = c.weather ? "weather" : "tide";
        if (c.opened) {
            // The answer reached its point, which is saved with the route.
            EXPECT_TRUE(c.weather ? screen->state().weatherMarkers.last().data.has_value()
                                  : screen->state().tideMarkers.last().data.has_value());
            ASSERT_TRUE(QTest::qWaitFor(
                [this, savesBefore] {
                    return savedMarkers().size() > savesBefore;
                },
                rqmPatience()));
            EXPECT_EQ(savedMarkers().last().value(QLatin1String(key)).toArray(), rqmPositions(c.stored));
        }
        // Where the answer is dropped no save is demanded, but if one was sent it must carry the
        // stored points and not the tapped one. With no later save the list is empty and the loop
        // does nothing.
        for (const QJsonObject &saved : savedMarkers().mid(savesBefore)) {
            EXPECT_EQ(saved.value(QLatin1String(key)).toArray(), rqmPositions(c.stored));
        }
        if (c.weather) {
            EXPECT_EQ(weatherShown(screen), c.opened);
        } else {
            AppDialog *sheet = test::shownDialog();
            EXPECT_EQ(sheet != nullptr && sheet->objectName() == QStringLiteral("tideSheet"), c.opened);
            closeTideSheet();
        }
        // Leaves nothing held over for the next case, whose screen fetches its own stored points
        // before the test sets a new hold.
        heldWeatherAt.reset();
        tides.heldAt.reset();
        tides.gate.reset();
        root->navigator()->pop();
        QTest::qWait(0);
    }
}

// ---- Restore ----

TEST_F(RoutingMapQueryMarkersTest, SelectingARouteRestoresItsPointsLoadingAndFetchesThemOneAfterAnotherWeatherFirst)
{
    weatherDelayMs = 60;
    tides.delayMs = 30;
    // The older route r1 is selected on opening and has no points, so nothing is asked for yet and
    // the order list is still empty when r2 is selected.
    FullScreenRoutingMapScreen *screen =
        open({rqmRouteRow("r1", 1, {}, {}), rqmRouteRow("r2", 2, {kRqmA, kRqmB}, {kRqmTide})});
    ASSERT_NE(screen, nullptr);
    waitIdle(screen);
    // Each point is asked for only once those before it have their data.
    progress = [screen] {
        // Counts the points of both kinds that have data at the moment of a request. The number is
        // added to the request's log entry, so it shows whether a fetch waited for those before
        // it.
        int ready = 0;
        for (const PlannedWeatherMarker &point : screen->state().weatherMarkers) {
            ready += point.data.has_value() ? 1 : 0;
        }
        for (const PlannedTideMarker &point : screen->state().tideMarkers) {
            ready += point.data.has_value() ? 1 : 0;
        }
        return QStringLiteral(" after %1").arg(ready);
    };

    screen->selectRoute(QStringLiteral("r2"));
    const QList<PlannedWeatherMarker> loading{PlannedWeatherMarker{true, kRqmA, std::nullopt},
                                              PlannedWeatherMarker{true, kRqmB, std::nullopt}};
    // Compared right after the selection, before the event loop runs: all three points are already
    // on the map and marked loading, including those whose turn comes later.
    EXPECT_EQ(screen->state().weatherMarkers, loading);
    EXPECT_EQ(screen->state().tideMarkers, (QList<PlannedTideMarker>{PlannedTideMarker{true, kRqmTide, std::nullopt}}));
    waitIdle(screen);
    // The numbers 0, 1 and 2 prove the sequence. If all three points were asked for at once, each
    // entry would end in "after 0", and the names alone might still come in the expected order.
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("weather 43.1 after 0"),
                           QStringLiteral("weather 43.2 after 1"),
                           QStringLiteral("tide 43.3 after 2")}));
    EXPECT_TRUE(screen->state().weatherMarkers.at(0).data.has_value());
    EXPECT_TRUE(screen->state().weatherMarkers.at(1).data.has_value());
    EXPECT_TRUE(screen->state().tideMarkers.at(0).data.has_value());
    // Nothing opened, nothing saved.
    EXPECT_FALSE(weatherShown(screen));
    EXPECT_EQ(test::shownDialog(), nullptr);
    EXPECT_FALSE(screen->state().forecastShown);
    // Restoring only reads the route's points. A save here would send back data the user has not
    // changed.
    EXPECT_TRUE(savedMarkers().isEmpty());

    // "Hide all" in the route list: no route selected, no points.
    screen->selectRoute(std::nullopt);
    EXPECT_TRUE(screen->state().weatherMarkers.isEmpty());
    EXPECT_TRUE(screen->state().tideMarkers.isEmpty());
}

TEST_F(RoutingMapQueryMarkersTest, StoredPointsOfASourceSetToOffAreNeitherShownNorOverwritten)
{
    // Must be set before open(), because the stored points are restored while the screen opens.
    tidesOn = false;
    FullScreenRoutingMapScreen *screen = open({rqmRouteRow("r1", 1, {kRqmA}, {kRqmTide})});
    ASSERT_NE(screen, nullptr);
    waitIdle(screen);
    EXPECT_EQ(screen->state().weatherMarkers.size(), 1);
    EXPECT_TRUE(screen->state().tideMarkers.isEmpty());
    // A single entry: the tide point was not only left off the map, its lookup was never asked
    // either.
    EXPECT_EQ(order, QStringList{QStringLiteral("weather 43.1")});

    // A weather point removed saves the weather points and leaves the stored tide point as it was.
    screen->removeWeatherMarker(0);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return !savedMarkers().isEmpty();
    }));
    EXPECT_EQ(savedMarkers().last().value(QStringLiteral("weather")).toArray(), rqmPositions({}));
    // The map shows no tide points here, so a save built from the markers on it would send an
    // empty array and lose the stored one. The value has to come from the route.
    EXPECT_EQ(savedMarkers().last().value(QStringLiteral("tide")).toArray(), rqmPositions({kRqmTide}));
}

} // namespace
} // namespace velmar
