// The logbook list: its totals and the day rules without a window, then the screen against a scripted
// backend with the editor, the document and the clock put in place: what it lists, the "+" action with its
// one-entry-per-day rule, opening, deleting and the PDF.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "backend/logbook_cache.h"
#include "backend/scripted_backend.h"
#include "l10n/app_texts.h"
#include "logbook/logbook_list_logic.h"
#include "logbook/logbook_list_screen.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <limits>

namespace velmar
{
namespace
{

// listEntry() puts this id on each entry and open() gives it to the cruise, so the entries belong
// to the cruise on screen. Tests also compare it with the cruise id the editor receives.
const QString kListCruise = QStringLiteral("c-list");

// The year is fixed, so expected texts can name full dates such as "12.06.2025". The value is
// local time and follows the zone in force, so a test that switches the zone has to do so before
// calling this.
QDateTime listAt(int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2025, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

// The speed comes before the distance: listEntry(t, 4.0, 10.0) is an entry with speed 4 and
// distance 10. The course stays 0 and no end time is given; tests that need either set it on the
// result.
LogbookData listEntry(const QDateTime &time, double speed = 0.0, double distance = 0.0, const QString &name = {})
{
    LogbookData entry = LogbookData::newEntry(kListCruise, time, 0.0, speed);
    entry.distanceTravelled = distance;
    entry.name = name;
    return entry;
}

RoutePolyline
listRoute(RouteType type, const QDateTime &start, const QDateTime &end, int startMicros = 0, int endMicros = 0)
{
    RoutePolyline route;
    route.polylineId = QStringLiteral("r");
    route.routeType = type;
    route.start = RouteDateTime::fromDateTime(start, startMicros);
    route.end = RouteDateTime::fromDateTime(end, endMicros);
    return route;
}

// Builds its own set of texts, so the tests of the plain functions neither read nor change the
// texts in AppState.
AppTexts englishTexts()
{
    AppTexts texts;
    texts.fill(AppLanguages::en);
    return texts;
}

// ---- Without a window ----

TEST(LogbookListTotals, DistanceAlwaysAverageSpeedOverMovingEntriesOnly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // In the second case the distances add up to 10 + 2.5 + 0.125 = 12.625, which binary floating
    // point holds exactly, so "12.63" also pins that a tie rounds up. The average is (4 + 6) / 2 =
    // 5; counting the entry at speed 0 would give 3.33.
    const struct {
        const char *name;
        QList<LogbookData> entries;
        QStringList lines;
    } cases[] = {
        {"no entries", {}, {QStringLiteral("Total distance: 0.00 sm")}},
        {"speed 0 does not lower the average",
         {listEntry(listAt(6, 1, 9, 0), 4.0, 10.0),
          listEntry(listAt(6, 2, 9, 0), 0.0, 2.5),
          listEntry(listAt(6, 3, 9, 0), 6.0, 0.125)},
         {QStringLiteral("Total distance: 12.63 sm"), QStringLiteral("Avg. speed: 5.00 kn")}},
        {"all at speed 0: no average",
         {listEntry(listAt(6, 1, 9, 0), 0.0, 3.0), listEntry(listAt(6, 2, 9, 0), 0.0, 0.0)},
         {QStringLiteral("Total distance: 3.00 sm")}},
        {"a negative speed counts as not moving",
         {listEntry(listAt(6, 1, 9, 0), -2.0, 1.0), listEntry(listAt(6, 2, 9, 0), 3.0, 1.0)},
         {QStringLiteral("Total distance: 2.00 sm"), QStringLiteral("Avg. speed: 3.00 kn")}},
        {"a distance that is not a number spoils the sum, not the average",
         {listEntry(listAt(6, 1, 9, 0), 5.0, nan)},
         {QStringLiteral("Total distance: NaN sm"), QStringLiteral("Avg. speed: 5.00 kn")}},
    };

    const AppTexts texts = englishTexts();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        // Passing no routes keeps the time under way out of the result, so only the distance and
        // the average can appear.
        for (const LogbookTotalLine &total : logbookTotalsLines(c.entries, std::nullopt, texts)) {
            lines << total.line.label + QStringLiteral(": ") + total.line.value;
        }
        // The whole list is compared, so an extra line, a missing one or another order fails as
        // well.
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(LogbookListTotals, TimeUnderWayCountsSailingRoutesInWholeSeconds)
{
    // In the anchor case sailing from 09:00 to 10:30 gives 1.5 h, and the 21 h at anchor add
    // nothing. When the hours come to 0 the line is left out and not shown as 00:00. The last case
    // has 59 s, which is shown as 00:01, so the text does not simply cut off the started minute.
    const struct {
        const char *name;
        std::optional<QList<RoutePolyline>> routes;
        double hours;
        QString line; // empty: no line
    } cases[] = {
        {"routes not loaded", std::nullopt, 0.0, QString()},
        {"no routes", QList<RoutePolyline>{}, 0.0, QString()},
        {"anchor swings never count",
         QList<RoutePolyline>{listRoute(RouteType::sailing, listAt(6, 1, 9, 0), listAt(6, 1, 10, 30)),
                              listRoute(RouteType::anchorSwing, listAt(6, 1, 11, 0), listAt(6, 2, 8, 0))},
         1.5,
         QStringLiteral("Total time under way: 01:30 h")},
        {"only anchor swings",
         QList<RoutePolyline>{listRoute(RouteType::anchorSwing, listAt(6, 1, 0, 0), listAt(6, 1, 9, 0))},
         0.0,
         QString()},
        // 59.9 s and 0.6 s: each route loses its fraction, so together they make 59 s, not 60.
        {"fractions of a second are dropped per route",
         QList<RoutePolyline>{
             listRoute(RouteType::sailing, listAt(6, 1, 9, 0, 0), listAt(6, 1, 9, 0, 59), 0, 900'000),
             listRoute(RouteType::sailing, listAt(6, 1, 10, 0, 0), listAt(6, 1, 10, 0, 0), 0, 600'000)},
         59.0 / 3600.0,
         QStringLiteral("Total time under way: 00:01 h")},
    };

    const AppTexts texts = englishTexts();
    // One entry is enough here: its own values do not matter, but the time line is checked in a
    // list that also has a distance line.
    const QList<LogbookData> entries{listEntry(listAt(6, 1, 9, 0))};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(sailingHoursOfRoutes(c.routes), c.hours);
        const QList<LogbookTotalLine> lines = logbookTotalsLines(entries, c.routes, texts);
        // The line is looked up by its kind and not by its position, because the lines in front of
        // it vary: the average is missing when nothing moved.
        const auto underWay = std::find_if(lines.cbegin(), lines.cend(), [](const LogbookTotalLine &line) {
            return line.total == LogbookTotal::timeUnderWay;
        });
        // A missing line becomes an empty string, so one comparison covers both the cases with a
        // line and those without.
        EXPECT_EQ(underWay == lines.cend() ? QString()
                                           : underWay->line.label + QStringLiteral(": ") + underWay->line.value,
                  c.line);
    }
}

TEST(LogbookListRows, ValueLinesShowWhatIsNotZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // The course is shown with one decimal and the other two values with two: 212.04 becomes 212.0
    // and 14.625 becomes 14.63. The test for showing a value is "not zero" and not "greater than
    // zero", which is why NaN and -1.5 each get a line.
    const struct {
        const char *name;
        double course;
        double distance;
        double speed;
        QStringList lines;
    } cases[] = {
        {"all zero: no table", 0.0, 0.0, 0.0, {}},
        {"all set",
         212.04,
         14.625,
         5.0,
         {QStringLiteral("Course (°)=212.0"),
          QStringLiteral("Distance travelled (nm)=14.63"),
          QStringLiteral("Speed (kn)=5.00")}},
        {"only the speed", 0.0, 0.0, 6.1, {QStringLiteral("Speed (kn)=6.10")}},
        {"not a number shows", nan, 0.0, 0.0, {QStringLiteral("Course (°)=NaN")}},
        {"negative values show", 0.0, -1.5, 0.0, {QStringLiteral("Distance travelled (nm)=-1.50")}},
    };

    const AppTexts texts = englishTexts();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogbookData entry = listEntry(listAt(6, 1, 9, 0), c.speed, c.distance);
        // listEntry() has no parameter for the course, so it is set afterwards.
        entry.nauticalCourse = c.course;
        QStringList lines;
        for (const LogbookValueLine &line : logbookEntryValueLines(entry, texts)) {
            lines << line.label + QLatin1Char('=') + line.value;
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(LogbookListDays, AnEntryBelongsToItsLocalDay)
{
    // The guard has to come before the first listAt(), which reads the local zone, and has to live
    // to the end of the test, because the functions under test convert to local days too.
    const test::ZoneGuard zone("Europe/Zagreb");
    // 22:30 UTC on 13 June is 00:30 on 14 June in Zagreb (summer time, UTC+2).
    LogbookData lateUtc = listEntry(QDateTime(QDate(2025, 6, 13), QTime(22, 30), Qt::UTC));
    lateUtc.name = QStringLiteral("utc");
    // The local days by index are 12, 14 and 14 June. The entry at index 1 carries 13 June as its
    // UTC date, so a comparison of UTC dates would give other answers below.
    const QList<LogbookData> entries{listEntry(listAt(6, 12, 23, 59)), lateUtc, listEntry(listAt(6, 14, 18, 0))};

    // Two entries fall on 14 June, and the first match in list order is the one returned.
    EXPECT_EQ(entryForDay(entries, listAt(6, 14, 8, 0)), std::optional<qsizetype>(1));
    // No entry lies on 13 June in local time, although the one at index 1 does in UTC.
    EXPECT_EQ(entryForDay(entries, listAt(6, 13, 8, 0)), std::nullopt);
    EXPECT_EQ(entryForDay(entries, listAt(6, 12, 0, 0)), std::optional<qsizetype>(0));
    // The day asked about is its local day too.
    EXPECT_EQ(entryForDay(entries, QDateTime(QDate(2025, 6, 11), QTime(22, 30), Qt::UTC)), std::optional<qsizetype>(0));

    // The day comes from the first argument, hour and minute from the second. The 37 seconds are
    // dropped, so 17:42:37 becomes 17:42:00.
    EXPECT_EQ(newEntryDateTimeOnDay(QDate(2025, 5, 30), listAt(6, 14, 17, 42, 37)), listAt(5, 30, 17, 42));
}

// ---- The screen ----

// The scripted backend answers the list's read with `rows`, the delete steps with nothing to delete and the
// row delete with `deleteStatus`; the editor, the document and the clock are the fixture's.
class LogbookList : public test::ScriptedBackend
{
protected:
    // The base class goes first, because the answers below are registered with its backend.
    // Transitions, AppState and the date prompter are shared by the whole process, so each test
    // sets them here and does not rely on what an earlier one left behind.
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        AppState::instance().offlineMode = false;
        answer("GET /rest/v1/picturesData", 200, "[]");
        answer("DELETE /rest/v1/picturesData", 200, "[]");
        answer("GET /rest/v1/logbookData", 200, "[]", "specialEvents");
        answer("POST /storage/v1/object/list/logbookAudio", 200, "[]");
        // The day's ids the "+" action asks for; before the list's read, which matches these too.
        answer("GET /rest/v1/logbookData", 200, "[]", "logbookDateTime=gte");
        // An empty list is the default. A test that needs entries calls store() again before
        // open().
        store({});
        // The prompter notes each request and answers with what pickedDay holds at that moment, so
        // a test sets pickedDay before it starts the action. An unset day stands for a cancelled
        // picker.
        setDatePickPrompter([this](QWidget *, DatePickRequest request) -> QCoro::Task<std::optional<QDate>> {
            dateRequests << request;
            co_return pickedDay;
        });
        root = test::showRoot(QSize(900, 900));
        // A blank page goes in first, so the list is opened on top of another page.
        root->navigator()->push(new QWidget());
    }

    // Dialogs and the window are closed while the backend and the prompter are still in place, and
    // the base class comes last. The prompter captures this fixture, so leaving it set would keep
    // a dangling pointer for the next test.
    void TearDown() override
    {
        // A loop and not a single check, because closing one dialog may leave another one shown.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        setDatePickPrompter({});
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // The list's read; `held` keeps it on its way until releaseHeld().
    void store(const QList<LogbookData> &entries, int status = 200, bool held = false)
    {
        // The rows keep the order they are given in. Tests pass entries out of order on purpose to
        // see the screen sort them.
        QJsonArray rows;
        for (const LogbookData &entry : entries) {
            rows.append(entry.toJsonObject());
        }
        // The "cruisesId" part limits this answer to reads that filter by cruise. Calling store()
        // again changes what the next read gets, not what the screen already shows.
        answer("GET /rest/v1/logbookData",
               status,
               QJsonDocument(rows).toJson(QJsonDocument::Compact),
               "cruisesId",
               0,
               held);
    }

    // Opens the list of a cruise with `routes` and, unless told not to, waits for its first read.
    LogbookListScreen *open(std::optional<QList<RoutePolyline>> routes = std::nullopt, bool waitForRead = true)
    {
        CruisesData cruise;
        cruise.id = kListCruise;
        cruise.polylineRoutes = std::move(routes);
        LogbookListOptions options;
        // The scripted editor notes a copy first and then lets `edit` change the entry through the
        // pointer. `edited` therefore holds each entry as it was opened, while the list sees the
        // changed one. It always reports true, the result for a saved entry.
        options.openEditor = [this](QWidget *, CruisesData *cruise, LogbookData *entry) -> QCoro::Task<bool> {
            edited << *entry;
            editedCruises << cruise->id;
            if (edit) {
                edit(*entry);
            }
            co_return true;
        };
        // The entries are noted before the failure is thrown, so documentEntries shows what was
        // handed over even when the build fails.
        options.buildPdf = [this](QList<LogbookData> entries, CruisesData) -> QCoro::Task<QByteArray> {
            documentEntries = entries;
            if (pdfFails) {
                throw AppError(QStringLiteral("the logo is missing"));
            }
            co_return QByteArray("%PDF-1.4 logbook");
        };
        // File name and content are joined into one string, so a single comparison checks both.
        options.openPdf = [this](QByteArray bytes, QString fileName) -> QCoro::Task<bool> {
            opened << fileName + QLatin1Char('=') + QString::fromLatin1(bytes);
            co_return true;
        };
        // The clock is read at each call and not copied when the screen is opened, and it stands
        // still, so expected times can be exact.
        options.now = [this] {
            return clock;
        };
        screen = new LogbookListScreen(cruise, options);
        // The spy is attached before the screen is pushed. Attached later, it could miss a signal
        // sent while the push is running, and the wait would then run into its timeout.
        QSignalSpy loaded(screen.data(), &LogbookListScreen::entriesLoaded);
        root->navigator()->push(new LoaderOverlayHost(screen));
        if (waitForRead) {
            // Waiting for the signal and not for rows also works for an empty list and for a read
            // that failed. A test whose answer is held back has to pass false, or it waits here in
            // vain.
            EXPECT_TRUE(loaded.wait(int(test::scaled(std::chrono::seconds(10)).count())));
        }
        return screen;
    }

    // Counts only reads of the whole list. The "+" action's check of a single day goes to the same
    // path with the cruise filter too, so it is told apart by its time filter and left out.
    [[nodiscard]] int reads() const
    {
        return int(std::count_if(requests().cbegin(), requests().cend(), [](const Request &request) {
            return request.method == "GET" && request.path() == "/rest/v1/logbookData"
                   && request.target.contains("cruisesId") && !request.target.contains("logbookDateTime=gte");
        }));
    }

    // Runs an action to its end; a dialog it shows is answered by `answerDialog` (which gets its title and
    // message) with the button named `button`.
    void run(QCoro::Task<> task, const char *button = nullptr)
    {
        const std::shared_ptr<const bool> done = test::startTracked(std::move(task));
        if (button != nullptr) {
            AppDialog *dialog = test::waitForDialog();
            ASSERT_NE(dialog, nullptr);
            // The texts are taken before the button is pressed, because the dialog may be gone
            // afterwards. They add up over several runs, so a test that checks each run on its own
            // clears `shown` in between.
            shown << test::dialogTexts(dialog).title + QStringLiteral(" | ") + test::dialogTexts(dialog).message;
            if (QString::fromLatin1(button) == QStringLiteral("closeButton")) {
                test::pressClose(dialog);
            } else {
                auto *target = dialog->findChild<QPushButton *>(QString::fromLatin1(button));
                ASSERT_NE(target, nullptr);
                target->click();
            }
        }
        // Without a button, an action that waits on an unexpected dialog never finishes, so it
        // fails here after the timeout and does not pass unnoticed.
        EXPECT_TRUE(QTest::qWaitFor(
            [&done] {
                return *done;
            },
            int(test::scaled(std::chrono::seconds(10)).count())));
    }

    // Collects the date line of each row, enough to check the order. value(0) gives an empty
    // string for a row without texts, so such a row shows up as a failed comparison and not as a
    // crash.
    [[nodiscard]] QStringList firstLines() const
    {
        QStringList lines;
        for (int i = 0; i < screen->entryRows().size(); ++i) {
            lines << screen->rowTexts(i).value(0);
        }
        return lines;
    }

    std::unique_ptr<MainApp> root;
    // A guarded pointer, since the window owns the screen: it turns null when the screen is
    // destroyed.
    QPointer<LogbookListScreen> screen;
    // The seconds are not zero on purpose. An entry made for now keeps 17:42:37 and one made for a
    // picked day gets 17:42:00, so the two ways can be told apart.
    QDateTime clock = listAt(6, 14, 17, 42, 37);
    std::optional<QDate> pickedDay;
    QList<DatePickRequest> dateRequests;
    QList<LogbookData> edited;
    QStringList editedCruises;
    // Left empty, the editor saves the entry unchanged. It stays set for later openings in the
    // same test until it is replaced.
    std::function<void(LogbookData &)> edit;
    QList<LogbookData> documentEntries;
    bool pdfFails = false;
    QStringList opened;
    QStringList shown;
};

TEST_F(LogbookList, WithoutEntriesThereAreNoTotalsNoPdfAndPlusOpensANewEntryForNow)
{
    // The cruise has three hours of sailing, yet no totals are expected: without entries the card
    // is missing, whatever the routes say.
    open({{listRoute(RouteType::sailing, listAt(6, 1, 9, 0), listAt(6, 1, 12, 0))}});
    EXPECT_TRUE(screen->entryRows().isEmpty());
    EXPECT_EQ(screen->totalsCard(), nullptr);
    EXPECT_FALSE(screen->pdfButton()->isEnabled());
    EXPECT_TRUE(screen->addButton()->isEnabled());
    EXPECT_EQ(screen->appBar()->findChild<QLabel *>(QStringLiteral("logbookListTitle"))->text(),
              QStringLiteral("Logbook"));

    // The PDF is not offered, also when asked for directly.
    run(screen->_exportPdf());
    EXPECT_TRUE(documentEntries.isEmpty());
    EXPECT_TRUE(opened.isEmpty());

    // The count is taken before the click. The list is read again after the editor returns, so a
    // higher count means the whole action has run and the checks below do not race it.
    const int before = reads();
    screen->addButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([this, before] {
        return reads() > before;
    }));
    // Today is free, so the entry is made for now without asking for a day.
    EXPECT_TRUE(dateRequests.isEmpty());
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited.first().logbookDateTime.dateTime, clock);
    EXPECT_EQ(edited.first().cruisesId, kListCruise);
    EXPECT_EQ(edited.first().nauticalCourse, 0.0);
    EXPECT_EQ(edited.first().speed, 0.0);
    EXPECT_FALSE(edited.first().id.isEmpty());
    EXPECT_EQ(editedCruises, QStringList{kListCruise});
    // The list never saves: only the editor does.
    EXPECT_FALSE(requestLines().contains("POST /rest/v1/logbookData"));
}

TEST_F(LogbookList, EntriesAreListedOldestFirstWithTheirTotals)
{
    // The entry says 09:00 but its row is expected to show 09:40 – 12:05, the times of that day's
    // sailing route.
    LogbookData sailed = listEntry(listAt(6, 12, 9, 0), 5.25, 14.62, QStringLiteral("Vodice – Kaprije"));
    sailed.nauticalCourse = 212.0;
    LogbookData own = listEntry(listAt(6, 14, 8, 30), 0.0, 0.0, QStringLiteral("Žut"));
    // This day has no route, so the row takes its span from the entry's own start and end.
    own.logbookEndDateTime = PreciseDateTime{listAt(6, 14, 17, 45), 0};
    store({own, listEntry(listAt(6, 13, 10, 15)), sailed});
    open({{listRoute(RouteType::sailing, listAt(6, 12, 9, 40), listAt(6, 12, 12, 5)),
           listRoute(RouteType::anchorSwing, listAt(6, 13, 0, 0), listAt(6, 13, 23, 0))}});

    // The middle row keeps its own 10:15, because the route of 13 June is an anchor swing and
    // gives no sailing times.
    EXPECT_EQ(firstLines(),
              (QStringList{QStringLiteral("12.06.2025 09:40 – 12:05"),
                           QStringLiteral("13.06.2025 10:15"),
                           QStringLiteral("14.06.2025 08:30 – 17:45")}));
    EXPECT_EQ(screen->rowTexts(0),
              (QStringList{QStringLiteral("12.06.2025 09:40 – 12:05"),
                           QStringLiteral("Vodice – Kaprije"),
                           QStringLiteral("Course (°):"),
                           QStringLiteral("212.0"),
                           QStringLiteral("Distance travelled (nm):"),
                           QStringLiteral("14.62"),
                           QStringLiteral("Speed (kn):"),
                           QStringLiteral("5.25")}));
    // No name, and course, distance and speed all zero: only the date line is left.
    EXPECT_EQ(screen->rowTexts(1), QStringList{QStringLiteral("13.06.2025 10:15")});
    EXPECT_EQ(screen->rowTexts(2), (QStringList{QStringLiteral("14.06.2025 08:30 – 17:45"), QStringLiteral("Žut")}));
    ASSERT_NE(screen->totalsCard(), nullptr);
    // Only the first entry moved, so the average is its 5.25 and not a third of it. From 09:40 to
    // 12:05 makes 02:25, and the 23 hours at anchor are left out.
    EXPECT_EQ(screen->totalsTexts(),
              (QStringList{QStringLiteral("Total distance: 14.62 sm"),
                           QStringLiteral("Avg. speed: 5.25 kn"),
                           QStringLiteral("Total time under way: 02:25 h")}));
    EXPECT_TRUE(screen->pdfButton()->isEnabled());

    // A language switch reaches the rows and the totals at once.
    AppState::instance().texts.fill(AppLanguages::de);
    QEvent change(QEvent::LanguageChange);
    // sendEvent() delivers the event before it returns, so the new texts can be checked right
    // away. The texts have to be filled first, since the event only tells the widgets to read them
    // again.
    QCoreApplication::sendEvent(screen.data(), &change);
    EXPECT_EQ(screen->totalsTexts().first(), QStringLiteral("Gesamtstrecke: 14.62 sm"));
    EXPECT_EQ(screen->rowTexts(0).at(2), QStringLiteral("Kurs (°):"));
    EXPECT_EQ(screen->appBar()->findChild<QLabel *>(QStringLiteral("logbookListTitle"))->text(),
              QStringLiteral("Logbuch"));
    AppState::instance().texts.fill(AppLanguages::en);
}

TEST_F(LogbookList, AFailedReadShowsAnEmptyListWithoutAMessage)
{
    store({}, 500);
    // open() returns only because entriesLoaded is sent after a failed read too.
    open();
    EXPECT_TRUE(screen->entryRows().isEmpty());
    EXPECT_EQ(screen->totalsCard(), nullptr);
    EXPECT_EQ(test::shownDialog(), nullptr);
}

TEST_F(LogbookList, OnADayWithAnEntryPlusAsksForADayWithoutOne)
{
    // Today, 14 June, is taken, so "+" cannot simply use the current time and has to ask. 10 June
    // is taken as well, for picking an occupied day other than today.
    store({listEntry(listAt(6, 10, 8, 0)), listEntry(listAt(6, 14, 7, 0))});
    open();

    const struct {
        const char *name;
        std::optional<QDate> picked;
        QString refusal; // empty: the editor opens
    } cases[] = {
        {"cancelled", std::nullopt, QString()},
        {"today",
         QDate(2025, 6, 14),
         QStringLiteral("Logbook | A logbook entry already exists for this day. Only "
                        "one entry per day is possible, please edit the existing entry.")},
        {"another day with an entry",
         QDate(2025, 6, 10),
         QStringLiteral("Logbook | A logbook entry already exists "
                        "for this day. Only one entry per day is "
                        "possible, please edit the existing entry.")},
        {"a free day", QDate(2025, 6, 11), QString()},
    };

    for (const auto &c : cases) {
        // All cases run on the same open screen, so what the case before recorded is cleared
        // before each run.
        SCOPED_TRACE(c.name);
        pickedDay = c.picked;
        dateRequests.clear();
        edited.clear();
        shown.clear();
        run(screen->_addEntry(), c.refusal.isEmpty() ? nullptr : "closeButton");
        // One request per run: a refused day ends the action with the message, and the picker is
        // not shown a second time.
        ASSERT_EQ(dateRequests.size(), 1);
        EXPECT_EQ(dateRequests.first().initial, QDate(2025, 6, 14));
        EXPECT_EQ(dateRequests.first().first, QDate(2000, 1, 1));
        EXPECT_EQ(dateRequests.first().last, QDate(2100, 1, 1));
        EXPECT_EQ(shown, c.refusal.isEmpty() ? QStringList() : QStringList{c.refusal});
        // A cancelled picker has no refusal text either, so the picked day has to be checked as
        // well before an opened editor is expected.
        if (c.picked && c.refusal.isEmpty()) {
            ASSERT_EQ(edited.size(), 1);
            // The picked day at the current hour and minute.
            EXPECT_EQ(edited.first().logbookDateTime.dateTime, listAt(6, 11, 17, 42));
        } else {
            EXPECT_TRUE(edited.isEmpty());
        }
    }
}

TEST_F(LogbookList, PlusWaitsForACompleteReadOfTheList)
{
    const LogbookData today = listEntry(listAt(6, 14, 7, 0));

    // The read still on its way: the empty list says nothing about today.
    store({today}, 200, true);
    open(std::nullopt, false);
    // Waits until the backend really holds the request. Without this, the checks below might run
    // before the read was sent.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return server->heldCount() == 1;
        },
        test::scaledMs()));
    EXPECT_FALSE(screen->addButton()->isEnabled());
    // Called directly, past the disabled button: the action itself has to refuse too, and without
    // a dialog.
    run(screen->_addEntry());
    EXPECT_TRUE(edited.isEmpty());
    EXPECT_TRUE(dateRequests.isEmpty());
    // Attached before the answer is let go, so the signal cannot slip through in between.
    QSignalSpy loaded(screen.data(), &LogbookListScreen::entriesLoaded);
    releaseHeld();
    ASSERT_TRUE(loaded.wait(int(test::scaled(std::chrono::seconds(10)).count())));
    EXPECT_TRUE(screen->addButton()->isEnabled());

    // A read that failed: the list keeps what the last complete read showed, and offers no "+".
    store({today}, 500);
    // Unlike a failed first read, which leaves the list empty, this one follows a complete read,
    // so the row from before stays. The list may be out of date by now, which is why "+" is
    // withheld.
    run(screen->_loadEntries());
    EXPECT_EQ(screen->entryRows().size(), 1);
    EXPECT_FALSE(screen->addButton()->isEnabled());
    run(screen->_addEntry());
    EXPECT_TRUE(edited.isEmpty());
    EXPECT_TRUE(dateRequests.isEmpty());
    EXPECT_EQ(test::shownDialog(), nullptr);
}

TEST_F(LogbookList, ANewEntrysDayIsAlsoAskedOfTheOfflineCacheAndTheBackend)
{
    const QString exists = QStringLiteral("Logbook | A logbook entry already exists for this day. Only one entry per "
                                          "day is possible, please edit the existing entry.");
    const QString unknown = QStringLiteral("Logbook | It could not be checked whether this day already has a logbook "
                                           "entry, so no entry was created. Please try again when you are connected.");

    // The list was read as empty, so it knows of no entry for today in any of these cases. Where
    // the cache or the backend reports one, the user is asked for another day. Where the backend
    // fails or cannot be asked, the action stops with a message before any picker, so that no
    // second entry for a day can come about.
    const struct {
        const char *name;
        bool cachedToday; // today's entry went only to the offline cache
        bool offline;
        int dayStatus;
        const char *dayIds;
        bool asksForADay;
        QString shown;
    } cases[] = {
        {"today's entry only in the offline cache", true, false, 200, "[]", true, exists},
        {"today's entry made elsewhere since the read",
         false,
         false,
         200,
         R"([{"id":"made-elsewhere"}])",
         true,
         exists},
        {"the backend cannot say", false, false, 500, R"({"message":"down"})", false, unknown},
        {"offline", false, true, 200, "[]", false, unknown},
    };

    open();
    ASSERT_TRUE(screen->addButton()->isEnabled());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LogbookData cached = listEntry(listAt(6, 14, 6, 30), 0.0, 0.0, QStringLiteral("cached"));
        if (c.cachedToday) {
            // Put into the cache only after the list was opened, so the list has not read it and
            // the "+" action has to look there itself.
            LogbookCache::upsert(kListCruise, cached.cacheText(), cached.id);
        }
        AppState::instance().offlineMode = c.offline;
        // Replaces the answer to the day check only. The list's own read still returns no rows.
        answer("GET /rest/v1/logbookData", c.dayStatus, c.dayIds, "logbookDateTime=gte");
        // Asked for a day, the user picks today: it has its entry, wherever that is.
        pickedDay = QDate(2025, 6, 14);
        dateRequests.clear();
        shown.clear();
        run(screen->_addEntry(), "closeButton");
        EXPECT_EQ(dateRequests.size(), c.asksForADay ? 1 : 0);
        EXPECT_EQ(shown, QStringList{c.shown});
        EXPECT_TRUE(edited.isEmpty());
        // Offline mode and the cache outlast the case. Left as they are, they would decide the
        // outcome of the next one.
        AppState::instance().offlineMode = false;
        LogbookCache::deleteForLogbook(cached.id);
    }
}

TEST_F(LogbookList, ANewEntryIsListedWhenTheEditorSavedItAndTheListIsReadAgain)
{
    store({listEntry(listAt(6, 13, 9, 0))});
    open();
    // Runs while the editor is open and puts the new entry among the stored rows, as a save would.
    // The name is set first, so the stored copy carries it.
    edit = [this](LogbookData &entry) {
        entry.name = QStringLiteral("Saved by the editor");
        store({listEntry(listAt(6, 13, 9, 0)), entry});
    };
    const int before = reads();
    run(screen->_addEntry());
    // Exactly one more read: the check of the day is not counted by reads().
    EXPECT_EQ(reads(), before + 1);
    // The new entry is dated 14 June 17:42, so it is sorted behind the one of 13 June.
    EXPECT_EQ(screen->rowTexts(1),
              (QStringList{QStringLiteral("14.06.2025 17:42"), QStringLiteral("Saved by the editor")}));
}

TEST_F(LogbookList, AnOpenedEntryShowsItsChangesWithoutARead)
{
    store({listEntry(listAt(6, 12, 9, 0)), listEntry(listAt(6, 13, 9, 0), 4.0, 10.0)});
    open();
    edit = [](LogbookData &entry) {
        entry.name = QStringLiteral("Renamed");
        entry.speed = 6.0;
    };
    // Taken after the first read. The count has to stay the same through every opening below,
    // because the list shows the entry that the editor changed in place.
    const int before = reads();
    QTest::mouseClick(screen->entryRows().at(1), Qt::LeftButton, {}, QPoint(200, 10));
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return screen->rowTexts(1).contains(QStringLiteral("Renamed"));
    }));
    EXPECT_EQ(reads(), before);
    ASSERT_EQ(edited.size(), 1);
    // The copy was taken before the change, so it shows which entry the click opened.
    EXPECT_EQ(edited.first().logbookDateTime.dateTime, listAt(6, 13, 9, 0));
    EXPECT_EQ(screen->entries().at(1).name, QStringLiteral("Renamed"));
    // The totals follow the change: the average goes from 4 to 6, since the other entry has speed
    // 0 and does not count.
    EXPECT_EQ(screen->totalsTexts().at(1), QStringLiteral("Avg. speed: 6.00 kn"));

    // Enter on a focused row opens it as well.
    edited.clear();
    screen->entryRows().at(0)->setFocus();
    QTest::keyClick(screen->entryRows().at(0), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return !edited.isEmpty();
    }));
    EXPECT_EQ(edited.first().logbookDateTime.dateTime, listAt(6, 12, 9, 0));

    // An entry the editor moved to another day takes its place in the order.
    edit = [](LogbookData &entry) {
        entry.logbookDateTime = PreciseDateTime{listAt(6, 11, 9, 0), 0};
    };
    // Index 1 is the entry of 13 June. Moved to 11 June, it comes before the one of 12 June and
    // becomes row 0.
    run(screen->_openEntry(1));
    EXPECT_EQ(firstLines(), (QStringList{QStringLiteral("11.06.2025 09:00"), QStringLiteral("12.06.2025 09:00")}));
    EXPECT_EQ(screen->rowTexts(0).value(1), QStringLiteral("Renamed"));
    EXPECT_EQ(reads(), before);
}

TEST_F(LogbookList, AnEntryGoesOnlyWhenTheBackendDeletedIt)
{
    const LogbookData first = listEntry(listAt(6, 12, 9, 0));
    const LogbookData second = listEntry(listAt(6, 13, 9, 0));
    store({first, second});
    open();
    // Counts the deletes of logbook rows alone; those of pictures go to another path.
    const auto deletes = [this] {
        return requestLines().count("DELETE /rest/v1/logbookData");
    };

    // Cancelling must not send a delete at all, not merely keep the row.
    run(screen->_deleteEntry(1), "cancelButton");
    EXPECT_EQ(shown, QStringList{QStringLiteral("Delete entry | Do you want to delete this Entry?")});
    EXPECT_EQ(deletes(), 0);
    EXPECT_EQ(screen->entryRows().size(), 2);

    answer("DELETE /rest/v1/logbookData", 500, R"({"message":"refused"})");
    // The delete is sent but refused, so the row has to stay: it is taken away only after the
    // backend has agreed.
    run(screen->_deleteEntry(1), "confirmButton");
    EXPECT_EQ(deletes(), 1);
    EXPECT_EQ(screen->entryRows().size(), 2);

    answer("DELETE /rest/v1/logbookData", 204, "");
    // This time through the row's own button, which also checks that it is tied to the right
    // entry.
    screen->deleteButton(1)->click();
    AppDialog *dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return screen->entryRows().size() == 1;
    }));
    EXPECT_EQ(screen->entries().first().id, first.id);
    // The delete names the second entry's id. As this is the last request, it also shows that the
    // row went without another read of the list.
    EXPECT_TRUE(requests().last().target.contains(("id=eq." + second.id).toUtf8()));
}

TEST_F(LogbookList, ThePdfHoldsTheListedEntriesAndAFailedBuildIsReported)
{
    const LogbookData first = listEntry(listAt(6, 12, 9, 0));
    const LogbookData second = listEntry(listAt(6, 13, 9, 0));
    // Stored newest first, so the order checked below is the list's own and not that of the
    // backend.
    store({second, first});
    open();

    run(screen->_exportPdf());
    ASSERT_EQ(documentEntries.size(), 2);
    EXPECT_EQ(documentEntries.at(0).id, first.id);
    EXPECT_EQ(documentEntries.at(1).id, second.id);
    // The file is called "Logbuch.pdf" although the texts are English, so its name does not follow
    // the language.
    EXPECT_EQ(opened, QStringList{QStringLiteral("Logbuch.pdf=%PDF-1.4 logbook")});
    EXPECT_TRUE(errorLines().isEmpty());

    opened.clear();
    pdfFails = true;
    run(screen->_exportPdf(), "closeButton");
    EXPECT_TRUE(opened.isEmpty());
    // The user gets a general message; the cause appears only in the error line checked below.
    EXPECT_EQ(shown,
              QStringList{QStringLiteral("Save failed | The data could not be saved. Please check your internet "
                                         "connection and try again.")});
    EXPECT_EQ(errorLines(), QStringList{QStringLiteral("LogbookListScreen - _exportPdf: the logo is missing")});
    // The loader has to be hidden after a failed build too, or it would go on covering the screen.
    EXPECT_FALSE(SafeLoaderOverlay::forContext(screen).overlayState().value_or(LoaderOverlayState{}).visible);
}

} // namespace
} // namespace velmar
