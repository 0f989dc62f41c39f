// The logbook entry editor against a scripted backend: what a new entry shows, how the form reaches the
// entry when the page is left, the route values and their buttons, the typed distance, the date change with
// its one-entry-per-day check, the event and message lists, the pictures and the joins to the map and the
// weather.
#include "logbook/logbook_entry_editor.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/global_parameter.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/time_picker.h"
#include "backend/local_database.h"
#include "backend/logbook_cache.h"
#include "backend/scripted_backend.h"
#include "cruises/picture_pager.h"
#include "logbook/audio_note_player.h"
#include "logbook/day_map_card.h"
#include "logbook/logbook_editor_joins.h"
#include "logbook/logbook_entry_editor_logic.h"
#include "platform/async/async.h"
#include "platform/files/file_prompts.h"
#include "platform/media/audio_player.h"
#include "support/picture_fixtures.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"
#include "weather/routes/route_weather_enricher.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

#include <cmath>
#include <deque>

namespace velmar
{
namespace
{

using Field = LogbookEntryField;

// Opens the real editor page in a shown window for an entry on or near this day and works it
// through its widgets, while a scripted server answers the requests and records them. A test
// prepares a cruise and an entry, opens the page, types or clicks, and then compares the fields,
// the entry behind the page and the recorded requests. The page works directly on the cruise and
// entry held by the fixture, so changes can be read there. Pickers, dialogs, the day map, the
// weather and the offline map are replaced by functions set for the test. These replacements, the
// language and the offline flag are global, so they have to be put back.
const QDate kEditorDay(2025, 6, 14);

QDateTime editorAt(int hour, int minute, int dayOffset = 0)
{
    return QDateTime(kEditorDay.addDays(dayOffset), QTime(hour, minute), Qt::LocalTime);
}

// A route northwards from the Kornati over `km` kilometres, one point per kilometre or none.
RoutePolyline editorRoute(
    const QString &id, RouteType type, const QDateTime &start, const QDateTime &end, double km, bool withPoints = true)
{
    // The points are spread evenly and end exactly at `km`: 2.0 gives three points, 3.704 gives
    // three steps and four points, and 0.2 still gets one step and so two points. They carry
    // neither a time nor weather, which the weather tests rely on.
    RoutePolyline route;
    route.polylineId = id;
    route.routeType = type;
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(end);
    if (withPoints) {
        const int steps = std::max(1, int(km));
        for (int i = 0; i <= steps; ++i) {
            const double degrees = km * i / steps / (6371.0 * M_PI / 180.0);
            route.points.append(TrackPoint{GeoPosition{43.8 + degrees, 15.3}, std::nullopt, std::nullopt});
        }
    }
    return route;
}

// The audio note's player: nothing plays in these tests.
class EditorSilentPlayer final : public AudioPlayer
{
public:
    // Doing nothing here leaves the card at its starting position, so its time text depends on the
    // stored duration alone.
    void play(const QUrl &) override {}

    void pause() override {}

    void seek(qint64) override {}
};

QByteArray rowsOf(const QJsonArray &rows)
{
    return QJsonDocument(rows).toJson(QJsonDocument::Compact);
}

// Holds the scripted answers, the record of what was asked, and the cruises and entries the pages
// work on. The answers are read from the members when a request arrives, so a test can change them
// between two steps without setting a new handler.
class LogbookEntryEditor : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        // `server` belongs to the base fixture, so the base has to be set up before the handler is
        // given to it.
        test::ScriptedBackend::SetUp();
        initAssets();
        // Without animations a page is pushed and popped at once, which `open` and the depth
        // checks count on. The setting is static and is switched back on in TearDown.
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        AppState::instance().offlineMode = false;
        server->setHandler([this](const Request &request) {
            const Answer json{200, "[]", {{"Content-Type", "application/json"}}, 0};
            // Recorded before any branch, so a request that ends in the 404 below is seen too. The
            // line holds the method and the path without the query, which is the form `count`
            // compares with.
            seen << request.method + ' ' + request.path();
            if (request.path() == "/rest/v1/logbookData") {
                if (request.method == "POST") {
                    const QJsonDocument body = QJsonDocument::fromJson(request.body);
                    // A save may send one object or a list with one row; both forms are reduced to
                    // the row itself.
                    savedRows << (body.isArray() ? body.array().first().toObject() : body.object());
                    return Answer{saveStatus, "", {}, 0};
                }
                // A read of this table is the question whether the picked day already has an
                // entry. `dayRows` is the answer whatever day was asked for.
                return Answer{dayStatus, dayRows, json.headers, 0};
            }
            if (request.path() == "/rest/v1/picturesData") {
                if (request.method == "GET") {
                    return Answer{200, rowsOf(storedPictures), json.headers, 0};
                }
                if (request.method == "POST") {
                    // Posted rows are collected but not added to `storedPictures`. A test that
                    // expects an uploaded picture to show up has to put it there itself.
                    for (const QJsonValue &row : QJsonDocument::fromJson(request.body).array()) {
                        postedPictures.append(row);
                    }
                }
                return Answer{request.method == "POST" ? 201 : 200, "[]", json.headers, 0};
            }
            if (request.method == "POST" && request.path() == "/rest/v1/rpc/upsert_cruise_route") {
                // The procedure answers with the cruise's routes; here the one route it was given.
                const QJsonObject arguments = QJsonDocument::fromJson(request.body).object();
                return Answer{200, rowsOf(QJsonArray{arguments.value(QStringLiteral("p_route"))}), json.headers, 0};
            }
            if (request.path().startsWith("/storage/v1/object/list/")) {
                return Answer{200, storageListing, json.headers, 0};
            }
            if (request.method == "POST" && request.path().startsWith("/storage/v1/object/logbookPictures/")) {
                uploads << request.path();
                return Answer{200, R"({"Key":"x"})", json.headers, 0};
            }
            if (request.method == "DELETE" && request.path().startsWith("/storage/v1/object/")) {
                return Answer{200, "[]", json.headers, 0};
            }
            // Anything not scripted fails visibly to the page, so a new request in the editor
            // needs its own branch here.
            return Answer{404, "{}", json.headers, 0};
        });
        // Stands in for the date dialog. An empty `pickedDay` is a cancelled dialog, and the value
        // stays for the next call until a test changes it.
        setDatePickPrompter([this](QWidget *, DatePickRequest request) -> QCoro::Task<std::optional<QDate>> {
            dateRequests << request;
            co_return pickedDay;
        });
        // The editor asks for the start first and the end second, and each call takes one value
        // from the front. Both an empty value in the list and an exhausted list mean that the
        // picker was cancelled.
        setTimePickPrompter([this](QWidget *, TimePickRequest request) -> QCoro::Task<std::optional<QTime>> {
            timeRequests << request;
            co_return pickedTimes.isEmpty() ? std::nullopt : pickedTimes.takeFirst();
        });
        root = test::showRoot(QSize(900, 900));
        // The page below the editor. It is the context the editor is opened from, and the one that
        // has to be on top again once the editor has closed.
        opener = new QWidget();
        root->navigator()->push(opener);
    }

    void TearDown() override
    {
        // A test that stopped early can leave dialogs behind; closing them one by one lets the
        // code waiting for them finish before the window goes.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        // The window is closed while the prompters and joins are still in place, because a page
        // that is still open may call them on its way out. They are reset afterwards so that the
        // next test starts without them.
        test::closeRoot(root);
        setDatePickPrompter({});
        setTimePickPrompter({});
        setFilePickPrompter({});
        logbookEditorJoins() = LogbookEditorJoins();
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // Opens the editor for `entry` of `cruise` (kept by the fixture) and waits until its pictures are read.
    LogbookEntryAddChangeScreen *open(LogbookData entry, CruisesData cruise, LogbookEntryEditorOptions options = {})
    {
        // The page receives pointers to this cruise and entry. Adding to the end of a deque leaves
        // the earlier elements where they are, so pointers from earlier pages stay valid. The
        // arguments are taken by value, which allows passing `entry()` itself to open the same
        // entry again.
        days.push_back({std::move(cruise), std::move(entry)});
        Day &day = days.back();
        result.reset();
        // The lambda captures nothing and takes what it needs as parameters, because these are
        // copied into the coroutine and survive its waits, while captures would end with the
        // temporary lambda. `result` stays empty as long as the page is open and gets its value
        // when the opener returns.
        startDetached([](QWidget *context,
                         CruisesData *cruise,
                         LogbookData *entry,
                         LogbookEntryEditorOptions options,
                         std::optional<bool> *out) -> QCoro::Task<> {
            *out = co_await openLogbookEntryEditor(context, cruise, entry, std::move(options));
        }(opener, &day.cruise, &day.entry, std::move(options), &result));
        // The page is pushed before the opener first waits; its pictures are read once events run.
        screen = root->findChild<LogbookEntryAddChangeScreen *>();
        if (screen != nullptr) {
            // The spy can be attached after the page is pushed because no events have run in
            // between, so the signal cannot have been missed. Finding the page by its type takes
            // the first match, which is why tests that open several pages leave one before opening
            // the next.
            QSignalSpy loaded(screen.data(), &LogbookEntryAddChangeScreen::picturesLoaded);
            EXPECT_TRUE(loaded.count() > 0 || loaded.wait(int(test::scaled(std::chrono::seconds(5)).count())));
        }
        return screen;
    }

    // The entry of the page opened last, as changed by that page. The value a test passed to
    // `open` is a separate copy and does not change.
    [[nodiscard]] LogbookData &entry() { return days.back().entry; }

    [[nodiscard]] CruisesData &cruise() { return days.back().cruise; }

    static CruisesData cruiseWith(QList<RoutePolyline> routes)
    {
        CruisesData cruise = CruisesData::newDefault(editorAt(9, 0, -3));
        // The rights are given here so that the pages in these tests can be edited.
        cruise.hasSkipperRights = true;
        cruise.polylineRoutes = std::move(routes);
        return cruise;
    }

    static LogbookData entryAt(const QDateTime &time, const CruisesData &cruise)
    {
        return LogbookData::newEntry(cruise.id, time, 0.0, 0.0);
    }

    [[nodiscard]] QString text(Field which) const { return screen->field(which)->text(); }

    // Types into a one-line field as the user does: select all, then the keys.
    void type(Field which, const QString &keys)
    {
        // Real key presses go through the field's input filter and count as typing by the user.
        // Setting the text directly would skip the filter, and the distance tests need the
        // difference between a typed and a computed value.
        QLineEdit *line = screen->field(which)->lineEdit();
        line->setFocus();
        line->selectAll();
        // With everything selected, one Backspace empties the field. Typing an empty string would
        // send no key and leave the old text.
        if (keys.isEmpty()) {
            QTest::keyClick(line, Qt::Key_Backspace);
        } else {
            QTest::keyClicks(line, keys);
        }
    }

    // Leaves with the back arrow and waits for the page to close.
    void leave()
    {
        screen->appBar()->backButton()->click();
        waitClosed();
    }

    void waitClosed()
    {
        // Waits for the value the opener returns and not for the click to be handled, because
        // saving takes several turns of the event loop before the page closes.
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                return result.has_value();
            },
            int(test::scaled(std::chrono::seconds(10)).count())));
    }

    // Runs the date change to its end, answering a shown information dialog by closing it; the message
    // shown, if any.
    QString changeDate()
    {
        // The date change runs detached, as it may stop at an information dialog that has to be
        // closed from here. The wait therefore ends on either of two events: the change is
        // finished, or a dialog is shown. An empty result means that no dialog appeared.
        bool done = false;
        startDetached([](LogbookEntryAddChangeScreen *editor, bool *done) -> QCoro::Task<> {
            co_await editor->_pickEntryDate();
            *done = true;
        }(screen, &done));
        QString message;
        EXPECT_TRUE(QTest::qWaitFor(
            [&done] {
                return done || test::shownDialog() != nullptr;
            },
            int(test::scaled(std::chrono::seconds(10)).count())));
        if (AppDialog *dialog = test::shownDialog()) {
            const test::DialogTexts shown = test::dialogTexts(dialog);
            EXPECT_EQ(shown.title, QStringLiteral("Logbook"));
            message = shown.message;
            test::pressClose(dialog);
            // After the dialog closes, the change still has to run to its end before the test
            // compares anything.
            EXPECT_TRUE(QTest::qWaitFor([&done] {
                return done;
            }));
        }
        return message;
    }

    // Compares whole lines, so a path with anything added after it is not counted.
    [[nodiscard]] int count(const QByteArray &line) const { return int(seen.count(line)); }

    struct Day {
        CruisesData cruise;
        LogbookData entry;
    };

    // A deque and not a list with one block of memory, since open pages hold pointers into it.
    std::deque<Day> days;
    std::unique_ptr<MainApp> root;
    QWidget *opener = nullptr;
    // Turns null when the page is deleted, so it does not dangle after the editor has closed.
    QPointer<LogbookEntryAddChangeScreen> screen;
    // Empty while the editor is open; true once it has closed with the entry to be kept.
    std::optional<bool> result;

    QList<QByteArray> seen;
    QList<QJsonObject> savedRows;
    // Status of the answer to a save. Anything that is no success sends the entry to the local
    // cache.
    int saveStatus = 201;
    int dayStatus = 200;
    // The default is an empty list, meaning that the picked day is free.
    QByteArray dayRows = "[]";
    QJsonArray storedPictures;
    QJsonArray postedPictures;
    QList<QByteArray> uploads;
    QByteArray storageListing = "[]";
    std::optional<QDate> pickedDay;
    // Used up from the front by the time pickers, start before end.
    QList<std::optional<QTime>> pickedTimes;
    QList<DatePickRequest> dateRequests;
    QList<TimePickRequest> timeRequests;
};

TEST_F(LogbookEntryEditor, ANewEntryShowsZerosEmptyListsAndNoPicturesCard)
{
    const CruisesData cruise = cruiseWith({});
    ASSERT_NE(open(entryAt(editorAt(8, 30), cruise), cruise), nullptr);
    // Engine and generator hours are plain decimal numbers and show 0.0, while the machine running
    // time checked after them is written in hours and minutes and shows 00:00.
    for (Field number : {Field::nauticalCourse,
                         Field::speed,
                         Field::distanceTravelled,
                         Field::fuelInPercent,
                         Field::batterySoC,
                         Field::engineHours,
                         Field::generatorHours}) {
        EXPECT_EQ(text(number), QStringLiteral("0.0")) << int(number);
    }
    EXPECT_EQ(text(Field::machineRunningTime), QStringLiteral("00:00"));
    for (Field words : {Field::name, Field::description, Field::remarks, Field::checks}) {
        EXPECT_EQ(text(words), QString()) << int(words);
    }
    ASSERT_NE(screen->noSpecialEventsLabel(), nullptr);
    ASSERT_NE(screen->noRadioMessagesLabel(), nullptr);
    EXPECT_EQ(screen->noSpecialEventsLabel()->text(), QStringLiteral("No entries"));
    EXPECT_EQ(screen->noRadioMessagesLabel()->text(), QStringLiteral("No entries"));
    EXPECT_FALSE(screen->picturesCard()->isVisible());
    // The map card is not created for a day without routes, whereas the time under way and the
    // buttons exist and are merely hidden. That is why one is compared with null and the others by
    // visibility.
    EXPECT_EQ(screen->dayMapCard(), nullptr);
    EXPECT_FALSE(screen->field(Field::timeUnderWay)->isVisible());
    EXPECT_FALSE(screen->weatherButton()->isVisible());
    EXPECT_FALSE(screen->courseButton()->isVisible());
    EXPECT_EQ(screen->dateHeader()->text(), QStringLiteral("14.06.2025  08:30"));
    EXPECT_EQ(screen->picturesButton()->toolTip(), QStringLiteral("Pictures"));
    EXPECT_EQ(screen->field(Field::fuelInPercent)->labelWidget()->text(), QStringLiteral("Fuel (%)"));
    EXPECT_TRUE(screen->field(Field::description)->isMultiLine());
    EXPECT_FALSE(screen->field(Field::sailConfiguration)->isMultiLine());
}

TEST_F(LogbookEntryEditor, LeavingReadsNumbersWithACommaAndHoursInEitherForm)
{
    // In the last case the keys pass the field one at a time: "7a,2b5" leaves "7,25" and so 7.25,
    // and "0x:4y5" leaves "0:45", three quarters of an hour. Hours typed as "1,5" come back as
    // 01:30 when the entry is opened again, so both forms end in the same stored number.
    const struct {
        const char *typed;  // into "Fuel (%)" and "Distance travelled (nm)"
        const char *engine; // into "Engine running time (HH:MM)"
        double number;
        double hours;
        const char *shownAgain;
    } cases[] = {
        {"12,5", "1:30", 12.5, 1.5, "01:30"},
        {".", "1,5", 0.0, 1.5, "01:30"},
        {",", "2:", 0.0, 2.0, "02:00"},
        {"", "", 0.0, 0.0, "00:00"},
        {"7a,2b5", "0x:4y5", 7.25, 0.75, "00:45"}, // letters are not taken
    };

    const CruisesData cruise = cruiseWith({});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_NE(open(entryAt(editorAt(8, 30), cruise), cruise), nullptr);
        // The same text goes into two number fields, so the comma, the lone separator and the
        // empty text are checked for an ordinary field and for the distance. Emptying the distance
        // also counts as typing, even though it is stored as zero.
        type(Field::fuelInPercent, QString::fromUtf8(c.typed));
        type(Field::distanceTravelled, QString::fromUtf8(c.typed));
        type(Field::machineRunningTime, QString::fromUtf8(c.engine));
        screen->field(Field::name)->setText(QStringLiteral("Day one"));
        leave();
        EXPECT_EQ(result, std::optional<bool>(true));
        EXPECT_DOUBLE_EQ(entry().fuelInPercent, c.number);
        EXPECT_DOUBLE_EQ(entry().distanceTravelled, c.number);
        EXPECT_DOUBLE_EQ(entry().machineRunningTime, c.hours);
        EXPECT_EQ(entry().name, QStringLiteral("Day one"));
        // Typed by hand, so it stays when the day's routes are read again.
        EXPECT_TRUE(entry().distanceManual);
        ASSERT_FALSE(savedRows.isEmpty());
        EXPECT_DOUBLE_EQ(savedRows.last().value(QStringLiteral("fuelInPercent")).toDouble(), c.number);

        // The saved entry is opened once more, so the text comes from the stored number of hours
        // and not from what was typed.
        ASSERT_NE(open(entry(), cruise), nullptr);
        EXPECT_EQ(text(Field::machineRunningTime), QString::fromUtf8(c.shownAgain));
        leave();
    }
}

TEST_F(LogbookEntryEditor, ADayAtAnchorKeepsCourseAndSpeedEditableAndComputesThemOnRequest)
{
    // The two routes give 3.704 km, or two nautical miles, in four hours. The second adds hours
    // and no distance, which makes the computed speed 0.50 and not 1.00.
    const RoutePolyline night =
        editorRoute(QStringLiteral("n"), RouteType::anchorSwing, editorAt(0, 0), editorAt(2, 0), 3.704);
    const RoutePolyline blank =
        editorRoute(QStringLiteral("b"), RouteType::anchorSwing, editorAt(3, 0), editorAt(5, 0), 0.0, false);
    const CruisesData cruise = cruiseWith({night, blank});
    LogbookData anchored = entryAt(editorAt(7, 0), cruise);
    // Values of the entry's own that the routes would not give. They have to survive opening,
    // because at anchor the fields are filled only when a button is pressed.
    anchored.nauticalCourse = 270.0;
    anchored.speed = 0.3;
    ASSERT_NE(open(anchored, cruise), nullptr);
    EXPECT_EQ(text(Field::nauticalCourse), QStringLiteral("270.0"));
    EXPECT_EQ(text(Field::speed), QStringLiteral("0.3"));
    EXPECT_FALSE(screen->field(Field::nauticalCourse)->lineEdit()->isReadOnly());
    EXPECT_FALSE(screen->field(Field::speed)->lineEdit()->isReadOnly());
    EXPECT_FALSE(screen->field(Field::timeUnderWay)->isVisible());
    EXPECT_FALSE(screen->renewDistanceButton()->isVisible());
    ASSERT_TRUE(screen->courseButton()->isVisible());
    ASSERT_TRUE(screen->speedButton()->isVisible());
    ASSERT_TRUE(screen->distanceButton()->isVisible());
    ASSERT_NE(screen->dayMapCard(), nullptr);

    screen->courseButton()->click();
    screen->speedButton()->click();
    screen->distanceButton()->click();
    // The expected course comes from the function the logic tests cover; this line checks that the
    // button brings its result into the field.
    EXPECT_EQ(text(Field::nauticalCourse), courseTextOverRoutes({night, blank}).value());
    EXPECT_EQ(text(Field::speed), QStringLiteral("0.50"));
    EXPECT_EQ(text(Field::distanceTravelled), QStringLiteral("2.00"));
    // Computed on request is not typed by hand.
    EXPECT_FALSE(screen->distanceManual());
}

TEST_F(LogbookEntryEditor, ASailingDayFillsItsValuesAndATypedDistanceStaysUntilRenewed)
{
    const RoutePolyline morning =
        editorRoute(QStringLiteral("m"), RouteType::sailing, editorAt(10, 0), editorAt(14, 0), 20.0);
    // Lies on the following day. It must not count when the page opens and becomes the source of
    // the values after the move further down.
    const RoutePolyline nextDay =
        editorRoute(QStringLiteral("d"), RouteType::sailing, editorAt(9, 0, 1), editorAt(12, 0, 1), 8.0);
    const CruisesData cruise = cruiseWith({morning, nextDay});
    ASSERT_NE(open(entryAt(editorAt(7, 0), cruise), cruise), nullptr);
    const RouteFieldTexts filled = routeFieldTexts({morning}, false);
    EXPECT_EQ(text(Field::nauticalCourse), filled.course);
    EXPECT_EQ(text(Field::speed), filled.speed);
    EXPECT_EQ(text(Field::timeUnderWay), filled.timeUnderWay);
    EXPECT_EQ(text(Field::distanceTravelled), filled.distance.value());
    // On a sailing day course and speed belong to the routes and are locked, while the distance
    // stays open to correction. This is why the distance alone needs a flag that tells typed from
    // computed.
    EXPECT_TRUE(screen->field(Field::nauticalCourse)->lineEdit()->isReadOnly());
    EXPECT_TRUE(screen->field(Field::speed)->lineEdit()->isReadOnly());
    EXPECT_FALSE(screen->field(Field::distanceTravelled)->lineEdit()->isReadOnly());
    EXPECT_TRUE(screen->field(Field::timeUnderWay)->isVisible());
    EXPECT_FALSE(screen->courseButton()->isVisible());
    EXPECT_FALSE(screen->renewDistanceButton()->isVisible());
    EXPECT_EQ(screen->dateHeader()->text(), QStringLiteral("14.06.2025  10:00 \u2013 14:00"));

    // Typed: manual, and the button back to the computed value appears.
    type(Field::distanceTravelled, QStringLiteral("33,3"));
    EXPECT_TRUE(screen->distanceManual());
    EXPECT_TRUE(screen->renewDistanceButton()->isVisible());
    EXPECT_EQ(screen->renewDistanceButton()->toolTip(),
              QStringLiteral("Calculate distance from route again automatically"));

    // A return from the day map fills again, but not the typed distance.
    bool mapOpened = false;
    // The function itself is no coroutine: it notes the call and hands the day to an inner one
    // that captures nothing. The day comes back unchanged, so whatever differs afterwards is due
    // to the page filling its fields again.
    logbookEditorJoins().openDayMap =
        [&mapOpened](
            QWidget *, CruisesData, QString, LogbookDayContent day, double hours) -> QCoro::Task<LogbookDayContent> {
        mapOpened = true;
        EXPECT_DOUBLE_EQ(hours, 0.0);
        return [](LogbookDayContent content) -> QCoro::Task<LogbookDayContent> {
            co_return content;
        }(std::move(day));
    };
    ASSERT_NE(screen->dayMapCard(), nullptr);
    test::runTask(screen->_openDayMap());
    EXPECT_TRUE(mapOpened);
    // The text still has its comma. A computed or reformatted value would have a point, so the
    // field was not written at all.
    EXPECT_EQ(text(Field::distanceTravelled), QStringLiteral("33,3"));

    // So does a move to the next sailing day.
    screen->_applyEntryDate(editorAt(8, 0, 1), std::nullopt);
    EXPECT_EQ(text(Field::timeUnderWay), routeFieldTexts({nextDay}, false).timeUnderWay);
    EXPECT_EQ(text(Field::distanceTravelled), QStringLiteral("33,3"));

    // Taking the distance from the routes again clears the flag first, so the new day's 8 km,
    // about 4.32 nautical miles, replace the typed 33,3. Later fills may write the field again.
    screen->renewDistanceButton()->click();
    EXPECT_FALSE(screen->distanceManual());
    EXPECT_FALSE(screen->renewDistanceButton()->isVisible());
    EXPECT_EQ(text(Field::distanceTravelled), routeFieldTexts({nextDay}, false).distance.value());
    leave();
    EXPECT_FALSE(entry().distanceManual);
}

TEST_F(LogbookEntryEditor, ATypedDistanceIsKeptWhenTheEntryIsOpenedAgain)
{
    const RoutePolyline morning =
        editorRoute(QStringLiteral("m"), RouteType::sailing, editorAt(10, 0), editorAt(14, 0), 20.0);
    const CruisesData cruise = cruiseWith({morning});
    LogbookData typed = entryAt(editorAt(7, 0), cruise);
    typed.distanceTravelled = 21.5;
    typed.distanceManual = true;
    ASSERT_NE(open(typed, cruise), nullptr);
    EXPECT_EQ(text(Field::distanceTravelled), QStringLiteral("21.5"));
    // The speed still comes from the route, 10.80 nautical miles in four hours or 2.70. The typed
    // 21.5 has no part in it.
    EXPECT_EQ(text(Field::speed), routeFieldTexts({morning}, false).speed);
    EXPECT_TRUE(screen->renewDistanceButton()->isVisible());
}

TEST_F(LogbookEntryEditor, TheDateChangeKeepsOneEntryPerDay)
{
    const RoutePolyline sailing =
        editorRoute(QStringLiteral("s"), RouteType::sailing, editorAt(10, 0), editorAt(14, 0), 20.0);
    const CruisesData cruise = cruiseWith({sailing});

    // In each case the move has to be refused. If the backend cannot answer, the day counts as not
    // checked and not as free, since a second entry for one day could arise otherwise.
    const struct {
        const char *name;
        bool offline;
        int dayStatus;
        const char *dayRows;
        int dayOffset; // of the picked day
        const char *message;
    } cases[] = {
        {"another entry on that day",
         false,
         200,
         R"([{"id":"other-entry"}])",
         2,
         "A logbook entry already exists for this day. Only one entry per day is possible, please edit the existing "
         "entry."},
        {"the backend cannot say", false, 500, R"({"message":"down"})", 2, "No internet connection"},
        {"offline", true, 200, "[]", 2, "No internet connection"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState::instance().offlineMode = c.offline;
        dayStatus = c.dayStatus;
        dayRows = c.dayRows;
        ASSERT_NE(open(entryAt(editorAt(7, 0), cruise), cruise), nullptr);
        const QString courseBefore = text(Field::nauticalCourse);
        seen.clear();
        timeRequests.clear();
        pickedDay = kEditorDay.addDays(c.dayOffset);
        // Times are ready in case the pickers are asked. If the check came too late, they would be
        // used and the entry would move.
        pickedTimes = {QTime(9, 0), QTime(18, 0)};
        EXPECT_EQ(changeDate(), QString::fromUtf8(c.message));
        EXPECT_EQ(entry().logbookDateTime.dateTime, editorAt(7, 0));
        // The day is checked before any time is asked for, so the user does not pick times for a
        // move that is then refused.
        EXPECT_TRUE(timeRequests.isEmpty());
        EXPECT_EQ(text(Field::nauticalCourse), courseBefore);
        // Offline the page does not even try; in the other cases one question goes out.
        EXPECT_EQ(count("GET /rest/v1/logbookData"), c.offline ? 0 : 1);
        // Back online before leaving, so that the page closes by its normal save and the next case
        // starts from the same state.
        AppState::instance().offlineMode = false;
        leave();
    }
}

TEST_F(LogbookEntryEditor, TheDateChangeMovesTheEntryAndTakesTheNewDaysRoutes)
{
    const RoutePolyline sailing =
        editorRoute(QStringLiteral("s"), RouteType::sailing, editorAt(10, 0), editorAt(14, 0), 20.0);
    const CruisesData cruise = cruiseWith({sailing});
    LogbookData moving = entryAt(editorAt(7, 0), cruise);

    // The picker starts on the entry's day, within the years the logbook takes.
    dayRows = QByteArray(R"([{"id":")") + moving.id.toUtf8() + "\"}]"; // the entry itself counts as none
    // The page is opened after `dayRows` names the entry's own id. A day on which the backend
    // finds just this entry is still free for it.
    ASSERT_NE(open(moving, cruise), nullptr);
    pickedDay = kEditorDay.addDays(2);
    // An end at 01:00 after a start at 22:00 belongs to the next day, so the entry runs from 16
    // June into 17 June.
    pickedTimes = {QTime(22, 0), QTime(1, 0)};
    seen.clear();
    EXPECT_EQ(changeDate(), QString());
    ASSERT_EQ(dateRequests.size(), 1);
    EXPECT_EQ(dateRequests.first().initial, kEditorDay);
    EXPECT_EQ(dateRequests.first().first, QDate(2000, 1, 1));
    EXPECT_EQ(dateRequests.first().last, QDate(2100, 1, 1));
    ASSERT_EQ(timeRequests.size(), 2);
    // Offered: the span of the day's sailing routes.
    EXPECT_EQ(timeRequests.at(0), (TimePickRequest{QTime(10, 0), QStringLiteral("Start time")}));
    // The offered times are 10:00 and 14:00 from the route, not the entry's own 07:00, since an
    // entry without an end is shown with the span of its sailing routes.
    EXPECT_EQ(timeRequests.at(1), (TimePickRequest{QTime(14, 0), QStringLiteral("End time")}));
    EXPECT_EQ(count("GET /rest/v1/logbookData"), 1);
    EXPECT_EQ(entry().logbookDateTime.dateTime, QDateTime(kEditorDay.addDays(2), QTime(22, 0)));
    ASSERT_TRUE(entry().logbookEndDateTime.has_value());
    EXPECT_EQ(entry().logbookEndDateTime->dateTime, QDateTime(kEditorDay.addDays(3), QTime(1, 0)));
    // From a sailing day to one without routes: the zero values.
    EXPECT_TRUE(screen->dayRoutes().isEmpty());
    EXPECT_EQ(text(Field::nauticalCourse), QStringLiteral("0.0"));
    EXPECT_EQ(text(Field::speed), QStringLiteral("0.0"));
    EXPECT_EQ(text(Field::timeUnderWay), QStringLiteral("00:00"));
    EXPECT_EQ(text(Field::distanceTravelled), QStringLiteral("0.0"));
    EXPECT_EQ(screen->dayMapCard(), nullptr);
    // The end is on 17 June, but the header writes its time alone.
    EXPECT_EQ(screen->dateHeader()->text(), QStringLiteral("16.06.2025  22:00 \u2013 01:00"));

    // Another time of its own day asks nobody; cancelled pickers keep the offered start and the own end.
    seen.clear();
    timeRequests.clear();
    pickedDay = kEditorDay.addDays(2);
    // Two cancelled time pickers do not cancel the move. The start keeps the offered 22:00 and the
    // end keeps the entry's own 01:00, which is again placed on the following day because it is
    // earlier than the start.
    pickedTimes = {std::nullopt, std::nullopt};
    EXPECT_EQ(changeDate(), QString());
    EXPECT_EQ(count("GET /rest/v1/logbookData"), 0);
    EXPECT_EQ(timeRequests.at(1).initial, QTime(1, 0));
    EXPECT_EQ(entry().logbookDateTime.dateTime, QDateTime(kEditorDay.addDays(2), QTime(22, 0)));
    EXPECT_EQ(entry().logbookEndDateTime->dateTime, QDateTime(kEditorDay.addDays(3), QTime(1, 0)));

    // A cancelled day changes nothing.
    timeRequests.clear();
    pickedDay.reset();
    EXPECT_EQ(changeDate(), QString());
    // With no day there is nothing to check or to ask times for, so the change ends right after
    // the date picker.
    EXPECT_TRUE(timeRequests.isEmpty());
}

TEST_F(LogbookEntryEditor, BetweenDaysWithoutSailingTheValuesStayAndATypedDistanceStaysAlways)
{
    const RoutePolyline sailing =
        editorRoute(QStringLiteral("s"), RouteType::sailing, editorAt(10, 0), editorAt(14, 0), 20.0);
    // A day at anchor: it has a route, so the buttons for computing are shown, but it has no
    // sailing from which the fields would be filled.
    const RoutePolyline swing =
        editorRoute(QStringLiteral("a"), RouteType::anchorSwing, editorAt(1, 0, 1), editorAt(6, 0, 1), 0.2);
    const CruisesData cruise = cruiseWith({sailing, swing});
    LogbookData typed = entryAt(editorAt(7, 0), cruise);
    typed.distanceTravelled = 12.0;
    typed.distanceManual = true;
    ASSERT_NE(open(typed, cruise), nullptr);
    // Leaving a sailing day clears the values its routes had filled, as they would be wrong for
    // the new day. The typed distance is the user's own and stays.
    screen->_applyEntryDate(editorAt(7, 0, 1), std::nullopt);
    EXPECT_EQ(text(Field::nauticalCourse), QStringLiteral("0.0"));
    EXPECT_EQ(text(Field::distanceTravelled), QStringLiteral("12.0"));
    EXPECT_TRUE(screen->courseButton()->isVisible());
    // Now the entry moves from a day without sailing to another one. Nothing in the fields came
    // from routes, so there is nothing to clear and the typed speed stays, comma included. The
    // buttons go because the third day has no routes at all.
    type(Field::speed, QStringLiteral("4,5"));
    screen->_applyEntryDate(editorAt(7, 0, 2), std::nullopt);
    EXPECT_EQ(text(Field::speed), QStringLiteral("4,5"));
    EXPECT_FALSE(screen->courseButton()->isVisible());
}

// Answers an event dialog with what `answer` makes of the event it is given (none: closed).
LogbookEntryEditorOptions
scriptedDialogs(std::function<std::optional<LogbookSpecialEventsData>(LogbookSpecialEventsData)> event,
                std::function<std::optional<RadioMessage>(RadioMessage)> message = {})
{
    LogbookEntryEditorOptions options;
    // `event` is called at once in the plain outer function and only its result goes into the
    // inner coroutine as a parameter. `event` is captured by value because the options outlive
    // this call.
    options.specialEventDialog = [event](QWidget *, CruisesData, LogbookSpecialEventsData given)
        -> QCoro::Task<std::optional<LogbookSpecialEventsData>> {
        return
            [](std::optional<LogbookSpecialEventsData> value) -> QCoro::Task<std::optional<LogbookSpecialEventsData>> {
                co_return value;
            }(event(std::move(given)));
    };
    // An empty `message` is the default and acts as a dialog that was closed without a result.
    options.radioMessageDialog =
        [message](QWidget *, CruisesData, RadioMessage given) -> QCoro::Task<std::optional<RadioMessage>> {
        return [](std::optional<RadioMessage> value) -> QCoro::Task<std::optional<RadioMessage>> {
            co_return value;
        }(message ? message(std::move(given)) : std::nullopt);
    };
    return options;
}

TEST_F(LogbookEntryEditor, EventsAndMessagesAreAddedChangedAndRemovedOnTheEntry)
{
    const CruisesData cruise = cruiseWith({});
    LogbookData day = entryAt(editorAt(7, 0), cruise);
    LogbookSpecialEventsData withPictures = LogbookSpecialEventsData::initDefaults();
    withPictures.title = QStringLiteral("Dolphins");
    withPictures.pictureCount = 2;
    day.specialEvents = {withPictures};
    QString nextTitle = QStringLiteral("Squall");
    bool confirm = true;
    // The answers refer to `nextTitle` and `confirm`, so the test can change what the next dialog
    // returns without opening the page again.
    LogbookEntryEditorOptions options = scriptedDialogs(
        [&](LogbookSpecialEventsData event) -> std::optional<LogbookSpecialEventsData> {
            if (!confirm) {
                return std::nullopt;
            }
            event.title = nextTitle;
            return event;
        },
        [](RadioMessage message) -> std::optional<RadioMessage> {
            message.radioMessage = QStringLiteral("Sécurité");
            message.radioMessageCategory = RadioMessageCategory::safety;
            message.radioMessageDirection = RadioMessageDirection::received;
            return message;
        });
    ASSERT_NE(open(day, cruise, options), nullptr);
    ASSERT_EQ(screen->specialEventRows().size(), 1);
    EXPECT_EQ(screen->noSpecialEventsLabel(), nullptr);
    auto *count =
        screen->specialEventRows().first()->findChild<QLabel *>(QStringLiteral("logbookEntryEventPictureCount"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), QStringLiteral("2"));

    screen->addSpecialEventButton()->click();
    // The dialog is answered by a coroutine started from the click; a short turn of the event loop
    // lets it finish before the entry is read.
    QTest::qWait(1);
    ASSERT_EQ(entry().specialEvents.size(), 2);
    EXPECT_EQ(entry().specialEvents.at(1).title, QStringLiteral("Squall"));
    ASSERT_EQ(screen->specialEventRows().size(), 2);

    // A click on the row changes that event; a closed dialog changes nothing.
    nextTitle = QStringLiteral("Squall, 30 kn");
    QTest::mouseClick(screen->specialEventRows().at(1), Qt::LeftButton, {}, QPoint(4, 4));
    QTest::qWait(1);
    EXPECT_EQ(entry().specialEvents.at(1).title, QStringLiteral("Squall, 30 kn"));
    // From here the dialog returns nothing. The page must take this as "no change" and not write
    // an empty or half-edited event.
    confirm = false;
    QTest::mouseClick(screen->specialEventRows().at(0), Qt::LeftButton, {}, QPoint(4, 4));
    QTest::qWait(1);
    EXPECT_EQ(entry().specialEvents.at(0).title, QStringLiteral("Dolphins"));

    // Removing: at once, without a question; only an event with pictures is queued for their deletion.
    const QString squallId = entry().specialEvents.at(1).id;
    // The second row goes first, so the index of the other one does not shift. The squall has no
    // pictures and leaves the list empty; the dolphins have two and are queued by their id.
    // Nothing is deleted from storage yet, that waits for the save.
    screen->specialEventRows().at(1)->findChild<QToolButton *>(QStringLiteral("logbookEntryRowDelete"))->click();
    EXPECT_TRUE(screen->eventPicturesToDelete().isEmpty());
    screen->specialEventRows().at(0)->findChild<QToolButton *>(QStringLiteral("logbookEntryRowDelete"))->click();
    EXPECT_EQ(screen->eventPicturesToDelete(), QStringList{withPictures.id});
    EXPECT_TRUE(entry().specialEvents.isEmpty());
    ASSERT_NE(screen->noSpecialEventsLabel(), nullptr);
    EXPECT_NE(squallId, withPictures.id);

    screen->addRadioMessageButton()->click();
    QTest::qWait(1);
    ASSERT_EQ(screen->radioMessageRows().size(), 1);
    auto *kind = screen->radioMessageRows().first()->findChild<QLabel *>(QStringLiteral("logbookEntryRadioKind"));
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->text(), QStringLiteral("Safety | Received"));
    // Removing a radio message must not touch the queue, which still holds the one event from
    // before.
    screen->radioMessageRows().first()->findChild<QToolButton *>(QStringLiteral("logbookEntryRowDelete"))->click();
    EXPECT_TRUE(entry().radioMessages.isEmpty());
    EXPECT_TRUE(screen->eventPicturesToDelete().size() == 1);
}

TEST_F(LogbookEntryEditor, StoredRadioKindsAndSpeedsReadInTheLanguageAndWithTheEditorsDecimals)
{
    // Speeds are rounded to at most two decimals and keep at least one: 4.99998… becomes 5.0 and
    // not 5 or 5.00, and 3.14159 becomes 3.14. The category and direction are translated for
    // display and joined with a bar, including the values that stand for nothing chosen.
    const struct {
        AppLanguages language;
        RadioMessageCategory category;
        RadioMessageDirection direction;
        double speed;
        const char *kind;
        const char *speedText;
    } cases[] = {
        // What a quick action stores: no category or direction chosen, the speed over ground as measured.
        {AppLanguages::en,
         RadioMessageCategory::unkown,
         RadioMessageDirection::unkown,
         4.999988444444444,
         "Unknown | Unknown",
         "5.0"},
        {AppLanguages::de,
         RadioMessageCategory::unkown,
         RadioMessageDirection::unkown,
         4.999988444444444,
         "Unbekannt | Unbekannt",
         "5.0"},
        {AppLanguages::en,
         RadioMessageCategory::distress,
         RadioMessageDirection::send,
         3.14159,
         "Distress | Sent",
         "3.14"},
        {AppLanguages::de,
         RadioMessageCategory::urgency,
         RadioMessageDirection::relayed,
         2.718,
         "Dringlichkeit | Weitergeleitet",
         "2.72"},
        {AppLanguages::de,
         RadioMessageCategory::routine,
         RadioMessageDirection::received,
         4.5,
         "Routine | Empfangen",
         "4.5"},
        {AppLanguages::en,
         RadioMessageCategory::safety,
         RadioMessageDirection::received,
         0.0,
         "Safety | Received",
         "0.0"},
    };

    const CruisesData cruise = cruiseWith({});
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.speedText);
        // Set before the page is opened, because its texts are built then.
        AppState::instance().texts.fill(c.language);
        LogbookData day = entryAt(editorAt(7, 0), cruise);
        day.speed = c.speed;
        RadioMessage message = radioMessageInitDefaults();
        message.radioMessage = QStringLiteral("Pan-pan");
        message.radioMessageCategory = c.category;
        message.radioMessageDirection = c.direction;
        day.radioMessages = {message};
        ASSERT_NE(open(day, cruise), nullptr);
        ASSERT_EQ(screen->radioMessageRows().size(), 1);
        auto *kind = screen->radioMessageRows().first()->findChild<QLabel *>(QStringLiteral("logbookEntryRadioKind"));
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->text(), QString::fromUtf8(c.kind));
        EXPECT_EQ(text(Field::speed), QString::fromLatin1(c.speedText));
        leave();
        // The stored names are left as they were.
        ASSERT_EQ(entry().radioMessages.size(), 1);
        // Opening and leaving in German must not write a translated word back. The entry keeps its
        // enumerators, so it reads correctly in the other language later.
        EXPECT_EQ(entry().radioMessages.first().radioMessageCategory, c.category);
        EXPECT_EQ(entry().radioMessages.first().radioMessageDirection, c.direction);
    }
    AppState::instance().texts.fill(AppLanguages::en);
}

TEST_F(LogbookEntryEditor, LeavingSavesOnceAndDeletesRemovedEventPicturesOnlyAfterASave)
{
    const CruisesData cruise = cruiseWith({});
    LogbookSpecialEventsData withPictures = LogbookSpecialEventsData::initDefaults();
    withPictures.pictureCount = 2;
    // Two files in the folder of the removed event. They are listed first and then removed with a
    // single request, which is why one DELETE is expected below and not two.
    storageListing = R"([{"name":"a.jpg","id":"1"},{"name":"b.jpg","id":"2"}])";

    // Removed pictures go only when the save has been accepted. In the two failing cases the entry
    // is cached instead, and the pictures stay because the stored entry still refers to the event.
    // Offline no save is sent; a refused save is sent once and not repeated. A second click on the
    // arrow must neither save again nor close the page below.
    const struct {
        const char *name;
        std::function<void(LogbookEntryAddChangeScreen *)> leave;
        bool offline;
        int saveStatus;
        int saves;
        bool picturesDeleted;
        bool cached;
    } cases[] = {
        {"the back arrow, twice",
         [](LogbookEntryAddChangeScreen *editor) {
             editor->appBar()->backButton()->click();
             editor->appBar()->backButton()->click();
         },
         false,
         201,
         1,
         true,
         false},
        {"Escape in a field",
         [](LogbookEntryAddChangeScreen *editor) {
             QTest::keyClick(editor->field(Field::name)->lineEdit(), Qt::Key_Escape);
         },
         false,
         201,
         1,
         true,
         false},
        {"offline",
         [](LogbookEntryAddChangeScreen *editor) {
             editor->appBar()->backButton()->click();
         },
         true,
         201,
         0,
         false,
         true},
        {"refused by the backend",
         [](LogbookEntryAddChangeScreen *editor) {
             editor->appBar()->backButton()->click();
         },
         false,
         503,
         1,
         false,
         true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogbookData day = entryAt(editorAt(7, 0), cruise);
        day.specialEvents = {withPictures};
        ASSERT_NE(open(day, cruise), nullptr);
        screen->specialEventRows().first()->findChild<QToolButton *>(QStringLiteral("logbookEntryRowDelete"))->click();
        screen->field(Field::name)->setText(QStringLiteral("Left"));
        // Switched after the page has loaded its pictures and the event is removed, so the missing
        // connection affects the leaving alone.
        AppState::instance().offlineMode = c.offline;
        saveStatus = c.saveStatus;
        // Drops the requests made by opening; what follows belongs to the save.
        seen.clear();
        const int depth = root->navigator()->depth();
        c.leave(screen);
        waitClosed();
        // Gives a second close or a late request time to happen, so that its absence means
        // something.
        QTest::qWait(20);
        // The result is true even offline or after a refusal, since the entry was kept locally and
        // the caller has to show it.
        EXPECT_EQ(result, std::optional<bool>(true));
        EXPECT_EQ(root->navigator()->depth(), depth - 1) << "only the editor closed";
        EXPECT_EQ(root->navigator()->top(), opener);
        EXPECT_EQ(count("POST /rest/v1/logbookData"), c.saves);
        const qsizetype saved = seen.indexOf("POST /rest/v1/logbookData");
        const qsizetype rowsDeleted = seen.indexOf("DELETE /rest/v1/picturesData");
        EXPECT_EQ(rowsDeleted >= 0, c.picturesDeleted);
        EXPECT_EQ(count("DELETE /storage/v1/object/logbookPictures"), c.picturesDeleted ? 1 : 0);
        if (c.picturesDeleted) {
            // The save has to come before the first step of the deletion. In the other order a
            // failed save would leave a stored event whose pictures are gone.
            EXPECT_LT(saved, seen.indexOf("POST /storage/v1/object/list/logbookPictures"));
            EXPECT_LT(saved, rowsDeleted);
        }
        EXPECT_EQ(entry().name, QStringLiteral("Left"));
        bool cached = false;
        // The cases share one cruise, so entries cached by other cases may be in the list too.
        // Comparing ids finds the one of this page.
        for (const sqlite::Row &row : LogbookCache::loadUnsynced(cruise.id)) {
            cached = cached
                     || LogbookData::fromJsonText(row.value(QStringLiteral("logbookDataJson")).toString().toUtf8()).id
                            == entry().id;
        }
        EXPECT_EQ(cached, c.cached);
        AppState::instance().offlineMode = false;
    }
}

QJsonObject pictureRow(const QString &id, const QString &storageId, const QString &user, const char *date)
{
    // One row in the shape the picture table answers with. Both coordinates are texts and not
    // numbers, and the file name and the stored name are derived from the id so that rows do not
    // collide.
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("userId"), QStringLiteral("u1")},
                       {QStringLiteral("userName"), user},
                       {QStringLiteral("storageId"), storageId},
                       {QStringLiteral("name"), QString(id + QStringLiteral(".jpg"))},
                       {QStringLiteral("nameUuid"), QString(id + QStringLiteral("-stored.jpg"))},
                       {QStringLiteral("storageName"), QStringLiteral("logbookPictures")},
                       {QStringLiteral("rotationTurn"), 0},
                       {QStringLiteral("latitude"), QStringLiteral("0")},
                       {QStringLiteral("longitude"), QStringLiteral("0")},
                       {QStringLiteral("pictureGetDate"), QString::fromLatin1(date)}};
}

TEST_F(LogbookEntryEditor, ThePicturesOfTheEntryShowInTheCarouselAndOpenTheGallery)
{
    // The order is a setting of the user. It is set explicitly because the backend lists the later
    // picture first, and the page has to sort by the date of the picture.
    AppState::instance().user.picturesSortAscending = true;
    const CruisesData cruise = cruiseWith({});
    LogbookData day = entryAt(editorAt(7, 0), cruise);
    // A picture the entry lists from the cruise's gallery keeps its link.
    day.picturesDataList = {PicturesData::reference(QStringLiteral("from-gallery"))};
    storedPictures = {pictureRow(QStringLiteral("late"), day.id, QStringLiteral("Bo"), "2025-06-14T16:00:00Z"),
                      pictureRow(QStringLiteral("early"), day.id, QStringLiteral("Ana"), "2025-06-14T09:00:00Z")};

    // Shared because the callback is copied with the options and writes to it from inside the
    // page.
    struct Opened {
        int index = -1;
        bool canEdit = false;
        QStringList ids;
    };

    auto opened = std::make_shared<Opened>();
    LogbookEntryEditorOptions options;
    options.openGallery = [opened](QWidget *,
                                   QList<StorageImageView *> *views,
                                   QList<PicturesData> *pictures,
                                   int index,
                                   bool canEdit,
                                   SetCoverHandler setCover) -> QCoro::Task<> {
        opened->index = index;
        // Two conditions in one flag: the gallery may edit, and it is given no function for
        // choosing a cover.
        opened->canEdit = canEdit && !setCover;
        EXPECT_EQ(views->size(), pictures->size());
        for (const PicturesData &picture : std::as_const(*pictures)) {
            opened->ids << picture.id;
        }
        return []() -> QCoro::Task<> {
            co_return;
        }();
    };
    ASSERT_NE(open(day, cruise, options), nullptr);
    EXPECT_TRUE(screen->picturesCard()->isVisible());
    ASSERT_EQ(screen->shownPictures().size(), 2);
    EXPECT_EQ(screen->shownPictures().first().id, QStringLiteral("early"));
    EXPECT_EQ(screen->picturePager()->count(), 2);
    QStringList listed;
    for (const PicturesData &picture : std::as_const(entry().picturesDataList)) {
        listed << picture.id;
    }
    // The loaded pictures come first in their shown order and the linked one follows. The backend
    // does not return it for this entry, so replacing the whole list would lose the link.
    EXPECT_EQ(listed, (QStringList{"early", "late", "from-gallery"}));

    // The second picture, then a tap on it: the gallery on that picture; afterwards the pictures are read
    // again (one was deleted meanwhile).
    screen->picturePager()->jumpTo(1);
    // Changed before the tap, because the scripted gallery returns at once and the page reads the
    // pictures again right after it.
    storedPictures = {pictureRow(QStringLiteral("early"), day.id, QStringLiteral("Ana"), "2025-06-14T09:00:00Z")};
    QSignalSpy loaded(screen.data(), &LogbookEntryAddChangeScreen::picturesLoaded);
    QTest::mouseClick(screen->picturePager(), Qt::LeftButton, {}, QPoint(40, 40));
    ASSERT_TRUE(loaded.wait());
    EXPECT_EQ(opened->index, 1);
    EXPECT_TRUE(opened->canEdit);
    // The gallery was given the pictures from before the second read, hence two ids here and one
    // picture on the page afterwards.
    EXPECT_EQ(opened->ids, (QStringList{"early", "late"}));
    EXPECT_EQ(screen->shownPictures().size(), 1);
    EXPECT_EQ(screen->picturePager()->count(), 1);

    // A load that fails shows no pictures and leaves the entry's list alone.
    server->setHandler([](const Request &) {
        return test::ScriptedHttpServer::Answer{
            500, R"({"message":"down"})", {{"Content-Type", "application/json"}}, 0};
    });
    test::runTask(screen->_loadPictures());
    EXPECT_FALSE(screen->picturesCard()->isVisible());
    // The early picture and the link to the gallery. Taking a failed read for an empty answer
    // would remove both from the entry with the next save.
    EXPECT_EQ(entry().picturesDataList.size(), 2);
}

TEST_F(LogbookEntryEditor, WeatherForTheDaysRoutesComesThroughItsJoinOnce)
{
    const RoutePolyline sailing =
        editorRoute(QStringLiteral("s"), RouteType::sailing, editorAt(10, 0), editorAt(14, 0), 2.0);
    CruisesData cruise = cruiseWith({sailing});

    // Without the join there is no button.
    ASSERT_NE(open(entryAt(editorAt(7, 0), cruise), cruise), nullptr);
    EXPECT_FALSE(screen->weatherButton()->isVisible());
    leave();

    // The join outlives single steps of the test and its coroutine waits between them, so the
    // switches are shared and not references to local variables.
    auto release = std::make_shared<bool>(false);
    auto calls = std::make_shared<int>(0);
    auto fail = std::make_shared<bool>(false);
    logbookEditorJoins().enrichRoutesWithWeather =
        [release, calls, fail](QList<RoutePolyline> routes) -> QCoro::Task<QList<RoutePolyline>> {
        // Counted in the outer function, at the moment of the call and before any waiting. The
        // work itself happens in a coroutine that gets its own copies of the routes and switches.
        ++*calls;
        return [](QList<RoutePolyline> routes,
                  std::shared_ptr<bool> release,
                  std::shared_ptr<bool> fail) -> QCoro::Task<QList<RoutePolyline>> {
            // Keeps the request pending until the test sets `release`, so the state during loading
            // can be looked at.
            while (!*release) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            }
            if (*fail) {
                throw AppError(QStringLiteral("archive unreachable"));
            }
            for (RoutePolyline &route : routes) {
                for (TrackPoint &point : route.points) {
                    // Both are set, because a point gets its cloud on the map only with a time and
                    // weather.
                    point.time = route.start;
                    point.weather = QByteArray(R"({"temperature":22})");
                }
            }
            co_return routes;
        }(std::move(routes), release, fail);
    };
    ASSERT_NE(open(entryAt(editorAt(7, 0), cruise), cruise), nullptr);
    ASSERT_TRUE(screen->weatherButton()->isVisible());
    EXPECT_EQ(screen->weatherButton()->toolTip(), QStringLiteral("Fetch weather data"));
    screen->weatherButton()->click();
    QTest::qWait(10);
    EXPECT_TRUE(screen->weatherLoading());
    // A click while the first request is pending must not start a second one; the count of calls
    // checked below stays at one.
    screen->weatherButton()->click();
    *release = true;
    EXPECT_TRUE(QTest::qWaitFor([this] {
        return !screen->weatherLoading();
    }));
    EXPECT_EQ(*calls, 1);
    ASSERT_EQ(screen->dayRoutes().size(), 1);
    EXPECT_TRUE(screen->dayRoutes().first().points.first().weather.has_value());
    // Every point with a time and weather gets its cloud: the start and end cards and three clouds.
    EXPECT_EQ(screen->routeOverlays().markers.size(), 2 + 3);
    // `this->` is needed because the local `cruise` hides the fixture's method. The local one is
    // the copy handed to `open` and does not see the weather.
    ASSERT_TRUE(this->cruise().polylineRoutes.has_value());
    EXPECT_TRUE(this->cruise().polylineRoutes->first().points.first().weather.has_value());

    // A failure is logged and changes nothing.
    *fail = true;
    const QList<RoutePolyline> before = screen->dayRoutes();
    // Called directly and run to its end. The error has to be caught inside, otherwise it would
    // reach the test, and the loading state has to be cleared on this path as well or the button
    // would stay blocked.
    test::runTask(screen->_fetchHistoricalWeatherForRoutes());
    EXPECT_EQ(screen->dayRoutes(), before);
    EXPECT_FALSE(screen->weatherLoading());
    EXPECT_TRUE(errorLines().contains(QStringLiteral(
        "LogbookEntryAddChangeScreen: _fetchHistoricalWeatherForRoutes failed \u2014 archive unreachable")));
}

TEST_F(LogbookEntryEditor, TheDaysRoutesGetTheWeatherOfTheirHoursOrStayAsTheyWere)
{
    // A weather service that answers every hour of the entry's day and the next.
    test::ScriptedHttpServer weather([](const Request &request) {
        // The hours are written in UTC and without a zone. The value of an hour is its number
        // counted from midnight.
        QJsonArray times;
        QJsonArray values;
        const QDateTime first(kEditorDay, QTime(0, 0), QTimeZone::utc());
        for (int hour = 0; hour < 48; ++hour) {
            times.append(first.addSecs(3600LL * hour).toString(QStringLiteral("yyyy-MM-ddTHH:mm")));
            values.append(double(hour));
        }
        // The sea state is asked under its own path and expects another column; the other paths
        // get the temperature.
        const QString column =
            request.path() == "/v1/marine" ? QStringLiteral("wave_height") : QStringLiteral("temperature_2m");
        const QJsonObject hourly{{QStringLiteral("time"), times}, {column, values}};
        return Answer{200, QJsonDocument(QJsonObject{{QStringLiteral("hourly"), hourly}}).toJson(), {}, 0};
    });
    // The three addresses are read from the preferences, so pointing them at the local server
    // keeps the real enrichment code in use without leaving the machine. The address is a
    // parameter, as the coroutine waits between the settings.
    test::runTask([](QString url) -> QCoro::Task<> {
        for (const char *key : {"weather.forecastUrl", "weather.marineUrl", "weather.archiveUrl"}) {
            co_await AppState::instance().preferences().setString(QString::fromLatin1(key), url);
        }
    }(weather.baseUrl().toString()));
    logbookEditorJoins().enrichRoutesWithWeather = &RouteWeatherEnricher::enrichRoutes;
    // Three positions without times from 10:00 to 14:00: they get 10:00, 12:00 and 14:00.
    const RoutePolyline sailing =
        editorRoute(QStringLiteral("s"), RouteType::sailing, editorAt(10, 0), editorAt(14, 0), 2.0);
    const CruisesData cruise = cruiseWith({sailing});
    ASSERT_NE(open(entryAt(editorAt(7, 0), cruise), cruise), nullptr);

    // A sampling interval of 0 fails the whole call: the editor logs it and keeps its routes.
    globalParameters().weatherFetchInterval = 0;
    // The error appears after both answers have arrived, which is why two requests are counted
    // although nothing is taken over. A partly enriched route must not reach the page.
    test::runTask(screen->_fetchHistoricalWeatherForRoutes());
    EXPECT_EQ(screen->dayRoutes(), QList<RoutePolyline>{sailing});
    EXPECT_EQ(weather.requests().size(), 2); // the weather and the sea state of the one route
    const QStringList failed = errorLines().filter(
        QStringLiteral("LogbookEntryAddChangeScreen: _fetchHistoricalWeatherForRoutes failed \u2014 "));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.first().contains(QStringLiteral("weatherFetchInterval"))) << failed.first().toStdString();

    // With an interval of one hour each point finds its own hour in the answer.
    globalParameters().weatherFetchInterval = 60;
    test::runTask(screen->_fetchHistoricalWeatherForRoutes());
    ASSERT_EQ(screen->dayRoutes().size(), 1);
    const RoutePolyline &enriched = screen->dayRoutes().first();
    ASSERT_EQ(enriched.points.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TrackPoint &point = enriched.points.at(i);
        ASSERT_TRUE(point.time.has_value());
        // The start and end of the route are spread over the points by their position: with i = 1
        // the middle point gets 12:00, halfway in distance and time.
        EXPECT_EQ(point.time->toDateTime(), editorAt(10 + 2 * i, 0));
        ASSERT_TRUE(point.weather.has_value());
        const WeatherData record = WeatherData::fromJsonText(*point.weather);
        ASSERT_EQ(record.hourlyForecast.size(), 1);
        // The route times are local and the weather record is in UTC, so the same moment is
        // compared in UTC.
        EXPECT_EQ(record.hourlyForecast.first().time, editorAt(10 + 2 * i, 0).toUTC());
    }
    // Saved with the cruise.
    ASSERT_TRUE(this->cruise().polylineRoutes.has_value());
    // The cruise has to carry the weather too, since the page's routes are a separate list and are
    // lost when it closes.
    for (const TrackPoint &point : this->cruise().polylineRoutes->first().points) {
        EXPECT_TRUE(point.weather.has_value());
    }
}

TEST_F(LogbookEntryEditor, WeatherAskedForADayTheEntryHasLeftIsDropped)
{
    // A weather service whose answers stay on their way until the test lets them go.
    bool holding = true;
    // `holding` is read anew for each request, so one switch decides whether an answer waits or
    // goes out at once.
    test::ScriptedHttpServer weather([&holding](const Request &request) {
        QJsonArray times;
        QJsonArray values;
        const QDateTime first(kEditorDay, QTime(0, 0), QTimeZone::utc());
        for (int hour = 0; hour < 24; ++hour) {
            times.append(first.addSecs(3600LL * hour).toString(QStringLiteral("yyyy-MM-ddTHH:mm")));
            values.append(double(hour));
        }
        const QString column =
            request.path() == "/v1/marine" ? QStringLiteral("wave_height") : QStringLiteral("temperature_2m");
        const QJsonObject hourly{{QStringLiteral("time"), times}, {column, values}};
        Answer answer{200, QJsonDocument(QJsonObject{{QStringLiteral("hourly"), hourly}}).toJson(), {}, 0};
        answer.held = holding;
        return answer;
    });
    test::runTask([](QString url) -> QCoro::Task<> {
        for (const char *key : {"weather.forecastUrl", "weather.marineUrl", "weather.archiveUrl"}) {
            co_await AppState::instance().preferences().setString(QString::fromLatin1(key), url);
        }
    }(weather.baseUrl().toString()));
    logbookEditorJoins().enrichRoutesWithWeather = &RouteWeatherEnricher::enrichRoutes;
    const RoutePolyline asked =
        editorRoute(QStringLiteral("asked"), RouteType::sailing, editorAt(10, 0), editorAt(14, 0), 2.0);
    // Chosen to differ clearly from the first day: 40 km in eight hours are 2.70 knots, 2 km in
    // four hours 0.27. Values of the wrong day could not pass unnoticed.
    const RoutePolyline nextDay =
        editorRoute(QStringLiteral("next"), RouteType::sailing, editorAt(9, 0, 1), editorAt(17, 0, 1), 40.0);
    const CruisesData cruise = cruiseWith({asked, nextDay});
    ASSERT_NE(open(entryAt(editorAt(7, 0), cruise), cruise), nullptr);

    screen->weatherButton()->click();
    // Moving the entry makes sense here only once a request is really pending; otherwise the
    // weather might be asked for the new day from the start.
    ASSERT_TRUE(QTest::qWaitFor(
        [&weather] {
            return weather.heldCount() > 0;
        },
        test::scaledMs()));
    EXPECT_TRUE(screen->weatherLoading());

    // The entry moves to the next day while the weather of its old day is on its way.
    pickedDay = kEditorDay.addDays(1);
    pickedTimes = {std::nullopt, std::nullopt};
    // The check for a free day goes to the other server and is not held, so the move completes
    // while the weather is still pending.
    EXPECT_EQ(changeDate(), QString());
    ASSERT_EQ(entry().logbookDateTime.dateTime.date(), kEditorDay.addDays(1));
    const RouteFieldTexts nextDayTexts = routeFieldTexts({nextDay}, false);
    EXPECT_EQ(text(Field::speed), nextDayTexts.speed);

    // The switch goes first, so requests that follow the released ones are answered at once and
    // the enrichment can finish.
    holding = false;
    weather.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !screen->weatherLoading();
        },
        int(test::scaled(std::chrono::seconds(10)).count())));
    // The late answer belongs to routes the page no longer shows. Taking it over would put the old
    // day's routes and values into an entry of the new day.
    EXPECT_EQ(screen->dayRoutes(), QList<RoutePolyline>{nextDay});
    EXPECT_EQ(text(Field::speed), nextDayTexts.speed);
    EXPECT_EQ(text(Field::nauticalCourse), nextDayTexts.course);
    EXPECT_EQ(text(Field::distanceTravelled), nextDayTexts.distance.value());
    // The old day's routes were not written with it either.
    EXPECT_EQ(this->cruise().polylineRoutes, (QList<RoutePolyline>{asked, nextDay}));
    EXPECT_EQ(count("POST /rest/v1/rpc/upsert_cruise_route"), 0);
}

TEST_F(LogbookEntryEditor, ADayWhoseRoutesHoldNoPointHasNoMapCard)
{
    const RoutePolyline empty =
        editorRoute(QStringLiteral("e"), RouteType::sailing, editorAt(10, 0), editorAt(14, 0), 0.0, false);
    const CruisesData cruise = cruiseWith({empty});
    ASSERT_NE(open(entryAt(editorAt(7, 0), cruise), cruise), nullptr);
    // There is nothing to draw, so the card is absent even though the day has a route. The type of
    // the route still makes it a sailing day, which shows the time under way, but its four hours
    // do not count because it has no points.
    EXPECT_EQ(screen->dayMapCard(), nullptr);
    EXPECT_TRUE(screen->field(Field::timeUnderWay)->isVisible());
    EXPECT_EQ(text(Field::timeUnderWay), QStringLiteral("00:00"));
}

TEST_F(LogbookEntryEditor, TextsFollowALanguageSwitch)
{
    const CruisesData cruise = cruiseWith({});
    ASSERT_NE(open(entryAt(editorAt(7, 0), cruise), cruise), nullptr);
    AppState::instance().texts.fill(AppLanguages::de);
    QEvent change(QEvent::LanguageChange);
    // Delivered directly and handled before the call returns. The labels are then asked from the
    // page again and not kept from before, as the page may rebuild them.
    QCoreApplication::sendEvent(screen.data(), &change);
    EXPECT_EQ(screen->field(Field::fuelInPercent)->labelWidget()->text(), QStringLiteral("Kraftstoff (%)"));
    EXPECT_EQ(screen->noSpecialEventsLabel()->text(), QStringLiteral("Keine Einträge"));
    EXPECT_EQ(screen->picturesButton()->toolTip(), QStringLiteral("Bilder"));
    AppState::instance().texts.fill(AppLanguages::en);
}

TEST_F(LogbookEntryEditor, PicturesAddedToTheEntryAreStoredInItsFolderAndShown)
{
    // Has to live until the upload is done, since the folder and its file are removed with it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("harbour.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::markedJpeg(QSize(60, 40)));
    // Closing writes the buffered bytes to disk; the page opens the file by its path.
    file.close();
    setFilePickPrompter([path](QWidget *, FilePickRequest) -> QCoro::Task<QStringList> {
        co_return QStringList{path};
    });
    const CruisesData cruise = cruiseWith({});
    ASSERT_NE(open(entryAt(editorAt(7, 0), cruise), cruise), nullptr);
    EXPECT_FALSE(screen->picturesCard()->isVisible());
    const QString entryId = entry().id;
    // The row the backend will return after the upload. It is set in advance because the scripted
    // server does not turn a posted row into a stored one.
    storedPictures = {pictureRow(QStringLiteral("new"), entryId, QStringLiteral("Ana"), "2025-06-14T09:00:00Z")};
    QSignalSpy loaded(screen.data(), &LogbookEntryAddChangeScreen::picturesLoaded);
    screen->picturesButton()->click();
    ASSERT_TRUE(loaded.wait(int(test::scaled(std::chrono::seconds(10)).count())));
    ASSERT_EQ(uploads.size(), 1);
    // The folder is named after the entry, and the posted row names the same id. Both have to
    // agree, because the pictures are read by the row and their files are removed by the folder.
    EXPECT_TRUE(uploads.first().startsWith(QByteArray("/storage/v1/object/logbookPictures/" + entryId.toUtf8() + "/")));
    ASSERT_EQ(postedPictures.size(), 1);
    EXPECT_EQ(postedPictures.first()[QStringLiteral("storageId")].toString(), entryId);
    EXPECT_EQ(postedPictures.first()[QStringLiteral("storageName")].toString(), QStringLiteral("logbookPictures"));
    EXPECT_TRUE(screen->picturesCard()->isVisible());
    ASSERT_EQ(entry().picturesDataList.size(), 1);
    EXPECT_EQ(entry().picturesDataList.first().id, QStringLiteral("new"));
}

TEST_F(LogbookEntryEditor, TheCruisesOfflineMapIsActiveWhileTheEditorIsOpen)
{
    auto activated = std::make_shared<QStringList>();
    auto cleared = std::make_shared<int>(0);
    // Activation is called once for the page, with the id of the cruise. The values are shared
    // because the joins stay set after the local names are out of use.
    logbookEditorJoins().activateOfflineMap = [activated](QString cruiseId) -> QCoro::Task<> {
        activated->append(cruiseId);
        return []() -> QCoro::Task<> {
            co_return;
        }();
    };
    logbookEditorJoins().clearOfflineMap = [cleared] {
        ++*cleared;
    };
    const CruisesData cruise = cruiseWith({});
    ASSERT_NE(open(entryAt(editorAt(7, 0), cruise), cruise), nullptr);
    EXPECT_EQ(*activated, QStringList{cruise.id});
    EXPECT_EQ(*cleared, 0);
    leave();
    // The map is released as the page goes away, which can be slightly after the opener has
    // returned.
    QTest::qWait(10);
    EXPECT_EQ(*cleared, 1);
}

TEST_F(LogbookEntryEditor, TabGoesThroughThePageFromTopToBottom)
{
    const CruisesData cruise = cruiseWith({});
    LogbookData day = entryAt(editorAt(7, 0), cruise);
    day.specialEvents = {LogbookSpecialEventsData::initDefaults()};
    ASSERT_NE(open(day, cruise), nullptr);
    QWidget *row = screen->specialEventRows().first();
    // The event row can take the focus itself and its delete button comes after it, so both are
    // reachable by keyboard. Fields and buttons hidden on a day without routes are left out of the
    // order.
    const QList<QWidget *> expected{screen->picturesButton(),
                                    screen->field(Field::name)->editor(),
                                    screen->field(Field::description)->editor(),
                                    screen->recordAudioButton(),
                                    screen->field(Field::remarks)->editor(),
                                    screen->addSpecialEventButton(),
                                    row,
                                    row->findChild<QToolButton *>(QStringLiteral("logbookEntryRowDelete")),
                                    screen->addRadioMessageButton(),
                                    screen->field(Field::nauticalCourse)->editor(),
                                    screen->field(Field::speed)->editor(),
                                    screen->field(Field::distanceTravelled)->editor(),
                                    screen->field(Field::machineRunningTime)->editor()};
    screen->dateHeader()->setFocus(Qt::TabFocusReason);
    for (QWidget *next : expected) {
        // The key goes to whatever has the focus at that moment, so one wrong step shifts the
        // following ones. The description has several lines, and Tab has to leave it there and not
        // insert a tab character.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

TEST_F(LogbookEntryEditor, AStoredAudioNoteShowsItsPlayerCardInTheTabOrderAndLanguage)
{
    // Set before the page is opened, because the card asks for its player when it is built.
    setAudioPlayerFactory([] {
        return std::make_unique<EditorSilentPlayer>();
    });
    const CruisesData cruise = cruiseWith({});
    LogbookData day = entryAt(editorAt(7, 0), cruise);
    day.audioName = QStringLiteral("5f0c2a7e-3d4b-4c1e-9a8f-2b6d7e1c4a90.m4a");
    // 83000 ms are 83 seconds, shown as 01:23. The length comes from the entry, so it is known
    // without reading the recording.
    day.audioDurationMs = 83000;
    ASSERT_NE(open(day, cruise), nullptr);
    AudioNotePlayer *card = screen->audioNotePlayer();
    ASSERT_NE(card, nullptr);
    // The card brings its own button for recording again, so the separate one is not created. Code
    // that uses `recordAudioButton()` has to expect null when a note exists.
    EXPECT_EQ(screen->recordAudioButton(), nullptr);
    EXPECT_EQ(card->timeText(), QStringLiteral("00:00 / 01:23"));

    const QList<QWidget *> expected{card->playButton(),
                                    card->slider(),
                                    card->recordButton(),
                                    card->deleteButton(),
                                    screen->field(Field::remarks)->editor()};
    // Starting at the description and ending at the remarks shows that the card takes the place of
    // the record button in the order.
    screen->field(Field::description)->editor()->setFocus(Qt::TabFocusReason);
    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }

    AppState::instance().texts.fill(AppLanguages::de);
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(screen.data(), &change);
    // The card was fetched before the switch and is still used here, so it has to be updated in
    // place and not replaced by a new one.
    EXPECT_EQ(card->playButton()->toolTip(), QStringLiteral("Abspielen"));
    EXPECT_EQ(card->recordButton()->toolTip(), QStringLiteral("Aufnehmen"));
    EXPECT_EQ(card->deleteButton()->toolTip(), QStringLiteral("Aufnahme l\u00f6schen"));
    AppState::instance().texts.fill(AppLanguages::en);
}

} // namespace
} // namespace velmar
