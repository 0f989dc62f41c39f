// The pending-entries screen (send one, send all, discard after asking) and the automatic daily entry, with
// the backend scripted.
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "backend/local_database.h"
#include "backend/logbook_cache.h"
#include "backend/scripted_backend.h"
#include "cruises/global_cruise_list.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_synchronization_screen.h"
#include "support/shown_dialogs.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar
{
namespace
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

const QString kCruise = QStringLiteral("c1");

// A logbook save answered by entry name: names in `refused` get 503, the others 201. Every save is recorded
// by name, in the order it arrived.
class LogbookBackend : public test::ScriptedBackend
{
protected:
    // The base class sets up first, since the handler below goes onto the inherited `server`.
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
        // Captures `this` and looks up `refused`, `existsStatus` and `existsBody` when a request
        // arrives, so a test can change them between two actions and the next request follows the
        // new values.
        server->setHandler([this](const Request &request) {
            // The default for whatever is not the logbook table, and for other methods on it: a
            // request the tests did not foresee gets 404 instead of an accidental success.
            Answer answer{404, "{}", {{"Content-Type", "application/json"}}, 0};
            if (request.method == "POST" && request.path() == "/rest/v1/logbookData") {
                const QJsonDocument body = QJsonDocument::fromJson(request.body);
                // A save may carry one row as an object or wrapped in an array, and both forms are
                // read. Of an array, the first row alone is looked at.
                const QJsonObject row = body.isArray() ? body.array().first().toObject() : body.object();
                const QString name = row.value(QStringLiteral("name")).toString();
                // Recorded before the status is chosen, so a refused save is listed in `saves` as
                // well. That lets a test count attempts, not successes.
                saves << name;
                answer.status = refused.contains(name) ? 503 : 201;
                answer.body = "";
            } else if (request.method == "GET" && request.path() == "/rest/v1/logbookData") {
                // The question whether an entry already exists. With the defaults, 200 and `[]`,
                // the answer is that there is none.
                answer.status = existsStatus;
                answer.body = existsBody;
            }
            return answer;
        });
    }

    // Writes a cached entry named `name`, cached at `cachedAt`.
    static LogbookData cache(const QString &name, const QString &cachedAt, const QString &cruise = kCruise)
    {
        // The entry itself is dated 13 June 2025, 09:00, whatever `cachedAt` says. The two times
        // are independent: the screen tests vary the caching time, while the automatic entry tests
        // rely on the entry's own day.
        LogbookData entry = LogbookData::newEntry(cruise, QDateTime(QDate(2025, 6, 13), QTime(9, 0)), 0.0, 0.0);
        entry.name = name;
        // `upsert` is not given a caching time, so the row is written first and its `cached_at`
        // then overwritten in the table. In the other order the update would find no row to
        // change.
        LogbookCache::upsert(cruise, entry.toJsonText(), entry.id);
        LocalDatabase::instance().database().exec(
            QStringLiteral("UPDATE logbook_cache SET cached_at = ? WHERE logbookId = ?"), {cachedAt, entry.id});
        // Returned because the id is made inside `newEntry`; tests that compare ids or add a
        // second row for the same entry need it.
        return entry;
    }

    // Reads the cache table, not the screen, so a test can tell what is really kept from what is
    // displayed. The names come in the order `loadUnsynced` delivers, which the tests compare too.
    static QStringList cachedNames(const QString &cruise = kCruise)
    {
        QStringList names;
        for (const sqlite::Row &row : LogbookCache::loadUnsynced(cruise)) {
            names << LogbookData::fromJsonText(row.value(QStringLiteral("logbookDataJson")).toString().toUtf8()).name;
        }
        return names;
    }

    QStringList saves;
    QStringList refused;
    int existsStatus = 200;
    // An empty JSON array means no entry for the day; a test puts a row in it to say that one
    // exists.
    QByteArray existsBody = "[]";
};

class LogbookSyncScreen : public LogbookBackend
{
protected:
    void SetUp() override
    {
        LogbookBackend::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(480, 720);
    }

    // `screen` is a child of `window` and is deleted with it, so the raw pointer is cleared and
    // not deleted here. The widgets go before the base class takes down the backend they work
    // with.
    void TearDown() override
    {
        screen = nullptr;
        window.reset();
        LogbookBackend::TearDown();
    }

    // Tests fill the cache before calling this, as the rows are expected to be there right after
    // construction. A later change made directly in the table needs `reload()`.
    void open()
    {
        CruisesData cruise;
        cruise.id = kCruise;
        screen = new LogbookSynchronizationScreen(cruise, window.get());
        screen->resize(window->size());
        window->show();
    }

    // Runs an action to its end, answering the dialog it opens with `answer` (when given).
    static void run(QCoro::Task<> task, const std::function<void(AppDialog *)> &answer = {})
    {
        // The task is started without waiting for it, because it may stop at a dialog that the
        // code below has to answer. The shared flag turns true when the task has ended.
        const std::shared_ptr<const bool> done = test::startTracked(std::move(task));
        if (answer) {
            AppDialog *dialog = test::waitForDialog();
            // A failed ASSERT leaves this helper, not the calling test, which goes on to its own
            // expectations.
            ASSERT_NE(dialog, nullptr);
            answer(dialog);
        }
        // Keeps the event loop turning while it polls, so that network answers and dialog results
        // can arrive. A task that hangs ends in a failed expectation instead of blocking the run.
        EXPECT_TRUE(QTest::qWaitFor(
            [&done] {
                return *done;
            },
            int(test::scaled(std::chrono::seconds(10)).count())));
    }

    // Builds the `answer` for `run`: it checks that the dialog asks about deleting, then clicks
    // the button with the given object name. The lambda keeps just the pointer, so the name has to
    // outlive it, as the string literals passed here do.
    static std::function<void(AppDialog *)> press(const char *button)
    {
        return [button](AppDialog *dialog) {
            EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Delete entry"));
            EXPECT_EQ(test::dialogTexts(dialog).message, QStringLiteral("Do you want to delete this Entry?"));
            auto *target = dialog->findChild<QPushButton *>(QString::fromLatin1(button));
            ASSERT_NE(target, nullptr);
            target->click();
        };
    }

    // Owns the screen through Qt's parent and child relation.
    std::unique_ptr<QWidget> window;
    LogbookSynchronizationScreen *screen = nullptr;
};

TEST_F(LogbookSyncScreen, AnEmptyCacheShowsTheNoticeAndNoSendAllButton)
{
    // A pending row of another cruise: the list must still be empty, which shows that rows are
    // filtered by cruise and not merely that the table is empty.
    cache(QStringLiteral("other cruise"), QStringLiteral("2025-06-13T10:00:00.000"), QStringLiteral("c2"));
    open();
    EXPECT_TRUE(screen->rows().isEmpty());
    ASSERT_NE(screen->emptyLabel(), nullptr);
    EXPECT_EQ(screen->emptyLabel()->text(), QStringLiteral("No pending entries"));
    // With no rows the button is absent (null), not just disabled. The next test has the opposite
    // pair: a button and no notice.
    EXPECT_EQ(screen->syncAllButton(), nullptr);
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Logbook"));
}

TEST_F(LogbookSyncScreen, RowsShowTheirCachingTimeOrTheirIdAndOldestComeFirst)
{
    // Written out of order on purpose: the 13th, the unreadable one, then the 12th. Neither
    // insertion order nor its reverse would give the expected list.
    cache(QStringLiteral("later"), QStringLiteral("2025-06-13T18:45:10.120"));
    // "yesterday evening" cannot be read as a time, so the row shows the entry's id in its place.
    const LogbookData unreadable = cache(QStringLiteral("odd"), QStringLiteral("yesterday evening"));
    cache(QStringLiteral("earlier"), QStringLiteral("2025-06-12T07:05:00.000"));
    open();
    // Text sorts after digits: the unreadable time comes last.
    EXPECT_EQ(screen->rowTexts(),
              (QStringList{QStringLiteral("12.06.2025 07:05"), QStringLiteral("13.06.2025 18:45"), unreadable.id}));
    EXPECT_NE(screen->syncAllButton(), nullptr);
    EXPECT_EQ(screen->emptyLabel(), nullptr);
}

TEST_F(LogbookSyncScreen, SendAllTriesEachRowOnceOldestFirstAndKeepsTheOneThatFailed)
{
    // Insertion order is second, first, third, while the caching times are 12, 11 and 13 June.
    // Sending must follow the times.
    cache(QStringLiteral("second"), QStringLiteral("2025-06-12T10:00:00.000"));
    cache(QStringLiteral("first"), QStringLiteral("2025-06-11T10:00:00.000"));
    cache(QStringLiteral("third"), QStringLiteral("2025-06-13T10:00:00.000"));
    refused = {QStringLiteral("second")};
    open();
    run(screen->syncAll());
    // Three saves for three rows: the 503 for "second" neither stops "third" from being sent nor
    // leads to another try in the same run.
    EXPECT_EQ(saves, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
    EXPECT_EQ(cachedNames(), QStringList{QStringLiteral("second")});
    ASSERT_EQ(screen->rows().size(), 1);
    // Cached again by the failed save: now with the time of this attempt.
    EXPECT_NE(screen->rowTexts().first(), QStringLiteral("12.06.2025 10:00"));
}

TEST_F(LogbookSyncScreen, SendingOneEntryOnlineOfflineAndUnreadable)
{
    const LogbookData sent = cache(QStringLiteral("sent"), QStringLiteral("2025-06-11T10:00:00.000"));
    cache(QStringLiteral("stays"), QStringLiteral("2025-06-12T10:00:00.000"));
    open();

    AppState::instance().offlineMode = true;
    // Offline the action still ends normally, but no save reaches the backend and the entry is
    // written to the cache again with the current time. Its old time, 11 June, came before "stays"
    // at 12 June; the new one comes after it.
    run(screen->syncEntry(screen->rows().first()));
    EXPECT_TRUE(saves.isEmpty());
    // Cached again now: it moves to the end.
    EXPECT_EQ(cachedNames(), (QStringList{QStringLiteral("stays"), QStringLiteral("sent")}));

    AppState::instance().offlineMode = false;
    // `last()` because the offline attempt moved "sent" behind "stays"; `first()` would now send
    // the other entry.
    run(screen->syncEntry(screen->rows().last()));
    EXPECT_EQ(cachedNames(), QStringList{QStringLiteral("stays")});
    EXPECT_EQ(screen->rows().size(), 1);
    // Collects the info messages of the whole history, as other messages may have been logged
    // after the one looked for.
    const QStringList info = [] {
        QStringList found;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Info)
                found << entry.message;
        }
        return found;
    }();
    EXPECT_TRUE(info.contains(QStringLiteral("LogbookSynchronizationScreen: synced ") + sent.id));

    // A row whose text does not read stays, with a warning.
    LocalDatabase::instance().database().exec(QStringLiteral("UPDATE logbook_cache SET logbookDataJson = '{'"));
    // The text was changed in the table behind the screen's back, so the rows have to be read
    // again before one is sent.
    screen->reload();
    run(screen->syncEntry(screen->rows().first()));
    EXPECT_EQ(screen->rows().size(), 1);
    bool warned = false;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        // Once true it stays true, so one matching warning anywhere in the history is enough.
        warned = warned
                 || (entry.level == LogLevel::Warning
                     && entry.message.startsWith(QStringLiteral("LogbookSynchronizationScreen: sync failed — ")));
    }
    EXPECT_TRUE(warned);
}

TEST_F(LogbookSyncScreen, DiscardingAsksFirst)
{
    const LogbookData entry = cache(QStringLiteral("never sent"), QStringLiteral("2025-06-11T10:00:00.000"));
    // A second row of the same entry, as an older version could have left.
    LocalDatabase::instance().database().insert(
        QStringLiteral("logbook_cache"),
        {{QStringLiteral("logbookId"), entry.id},
         {QStringLiteral("cruisesId"), kCruise},
         {QStringLiteral("logbookDataJson"), QString::fromUtf8(entry.toJsonText())},
         {QStringLiteral("cached_at"), QStringLiteral("2025-06-11T11:00:00.000")},
         {QStringLiteral("is_synced"), 0}});
    cache(QStringLiteral("kept"), QStringLiteral("2025-06-12T10:00:00.000"));
    open();
    // Two rows of the same entry and one of "kept".
    ASSERT_EQ(screen->rows().size(), 3);

    // Cancelling must leave the rows as they are, including the duplicate.
    run(screen->deleteEntry(screen->rows().first()), press("cancelButton"));
    EXPECT_EQ(screen->rows().size(), 3);

    // Confirming on one row removes both rows with that `logbookId`, so three rows become one.
    // Deleting by row alone would leave the duplicate behind, and the entry would still be
    // pending.
    run(screen->deleteEntry(screen->rows().first()), press("confirmButton"));
    EXPECT_EQ(cachedNames(), QStringList{QStringLiteral("kept")});
    EXPECT_EQ(screen->rows().size(), 1);
    // Discarding is local: the entry must not be sent on its way out.
    EXPECT_TRUE(saves.isEmpty());
}

TEST_F(LogbookSyncScreen, TheBackButtonClosesWithTrue)
{
    Navigator navigator;
    navigator.resize(480, 720);
    // A page underneath, so that closing the screen leaves a depth of 1.
    navigator.push(new QWidget());
    navigator.show();
    CruisesData cruise;
    cruise.id = kCruise;
    auto *page = new LogbookSynchronizationScreen(cruise);
    // Without a transition the page closes during the click, which is why the result can be
    // checked as done on the line after it.
    const std::shared_ptr<Completion<QVariant>> result = navigator.pushForResult(page, Navigator::Transition::none);
    page->appBar()->backButton()->click();
    ASSERT_TRUE(result->isDone());
    EXPECT_EQ(navigator.depth(), 1);
    // Starts as false, so a result that is empty or does not convert to true fails the test.
    bool value = false;
    // The lambda captures nothing and gets what it needs as parameters, because those are kept in
    // the coroutine's own frame while captures would live in the lambda object. `value` points to
    // a local of the test, so the task has to end before it is read.
    test::runTask([](std::shared_ptr<Completion<QVariant>> result, bool *value) -> QCoro::Task<> {
        const QVariant closed = co_await result->wait();
        *value = closed.toBool();
    }(result, &value));
    EXPECT_TRUE(value);
}

class AutomaticEntry : public LogbookBackend
{
protected:
    void SetUp() override
    {
        LogbookBackend::SetUp();
        CruisesData cruise;
        cruise.id = kCruise;
        cruise.name = QStringLiteral("Adria");
        // The cruise, the time of 18:00 and the position are global state that
        // `createAutomaticEntryIfDue` takes its input from; it is handed nothing but the current
        // time.
        activeCruise() = cruise;
        AppState::instance().user.logbookAutomaticTime = QStringLiteral("18:00");
        AppState::instance().lastPosition = GeoPosition{43.5, 16.4};
    }

    // One call of the periodic check at a time the test picks, so no result depends on the real
    // clock. Several ticks in one test share whatever the code remembers between calls.
    static AutomaticEntryOutcome tick(const QTime &time, const QDate &day = QDate(2025, 6, 13))
    {
        return test::awaited(LogbookData::createAutomaticEntryIfDue(QDateTime(day, time)));
    }

    // Built from the recorded requests of the whole test, so the count adds up over several ticks.
    QList<QJsonObject> savedRows() const
    {
        QList<QJsonObject> rows;
        for (const Request &request : requests()) {
            if (request.method == "POST" && request.path() == "/rest/v1/logbookData") {
                const QJsonDocument body = QJsonDocument::fromJson(request.body);
                rows << (body.isArray() ? body.array().first().toObject() : body.object());
            }
        }
        return rows;
    }
};

TEST_F(AutomaticEntry, OneEntryADayOnceTheLogbookTimeHasPassed)
{
    // One minute before 18:00 the backend knows of no entry, yet none is made.
    EXPECT_EQ(tick(QTime(17, 59)), AutomaticEntryOutcome::notYet);
    EXPECT_TRUE(savedRows().isEmpty());

    EXPECT_EQ(tick(QTime(18, 1)), AutomaticEntryOutcome::created);
    const QList<QJsonObject> rows = savedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().value(QStringLiteral("name")).toString(), QStringLiteral("Automatic logbook entry"));
    EXPECT_EQ(rows.first().value(QStringLiteral("cruisesId")).toString(), kCruise);
    EXPECT_EQ(rows.first().value(QStringLiteral("latitude")).toDouble(), 43.5);
    EXPECT_EQ(rows.first().value(QStringLiteral("logbookDateTime")).toString(),
              rows::dateText(QDateTime(QDate(2025, 6, 13), QTime(18, 1))));

    // Later ticks of the day ask nothing more; the next day asks again.
    const qsizetype asked = requests().size();
    // `present` without another request: the day is remembered as done after the entry was
    // created, and the request count stays at `asked`.
    EXPECT_EQ(tick(QTime(18, 6)), AutomaticEntryOutcome::present);
    EXPECT_EQ(tick(QTime(23, 59)), AutomaticEntryOutcome::present);
    EXPECT_EQ(requests().size(), asked);
    existsBody = R"([{"id":"made by hand"}])";
    // One minute past midnight is long before 18:00, and still the outcome is `present`, not
    // `notYet`: an entry the backend already has settles the day before the time of day matters.
    EXPECT_EQ(tick(QTime(0, 1), QDate(2025, 6, 14)), AutomaticEntryOutcome::present);
    EXPECT_EQ(tick(QTime(19, 0), QDate(2025, 6, 14)), AutomaticEntryOutcome::present);
    EXPECT_EQ(savedRows().size(), 1);
}

TEST_F(AutomaticEntry, AQuestionThatFailsWaitsForTheNextTick)
{
    existsStatus = 500;
    existsBody = R"({"message":"down"})";
    // A failed question is not taken as "no entry". Creating one on a 500 could give the day a
    // second entry, so the tick reports `notYet` and remembers nothing.
    EXPECT_EQ(tick(QTime(18, 1)), AutomaticEntryOutcome::notYet);
    EXPECT_EQ(tick(QTime(18, 6)), AutomaticEntryOutcome::notYet);
    EXPECT_TRUE(savedRows().isEmpty());

    existsStatus = 200;
    existsBody = "[]";
    // The next tick asks again and gets `[]`, so the entry is made at 18:11 although the time had
    // passed ten minutes earlier.
    EXPECT_EQ(tick(QTime(18, 11)), AutomaticEntryOutcome::created);
    EXPECT_EQ(savedRows().size(), 1);
}

TEST_F(AutomaticEntry, OfflineOnlyACachedEntryCountsAndNoneIsMadeUntilATickCanAsk)
{
    // The day's entry may have been made online this morning: offline nothing can tell, so nothing is made
    // and nothing remembered.
    AppState::instance().offlineMode = true;
    EXPECT_EQ(tick(QTime(18, 1)), AutomaticEntryOutcome::notYet);
    EXPECT_EQ(tick(QTime(18, 6)), AutomaticEntryOutcome::notYet);
    EXPECT_TRUE(cachedNames().isEmpty());
    // Offline the backend is not even tried.
    EXPECT_TRUE(requests().isEmpty());

    // Connected again, the backend knows this morning's entry: no second one.
    AppState::instance().offlineMode = false;
    existsBody = R"([{"id":"made this morning"}])";
    EXPECT_EQ(tick(QTime(18, 11)), AutomaticEntryOutcome::present);
    EXPECT_TRUE(savedRows().isEmpty());
    EXPECT_TRUE(cachedNames().isEmpty());

    // An entry cached offline is the day's entry, also after a restart, without asking anyone.
    LogbookData::resetAutomaticEntryForTests();
    AppState::instance().offlineMode = true;
    cache(QStringLiteral("by hand"), QStringLiteral("2025-06-13T09:05:00.000"));
    // Counted here because the tick at 18:11 did send requests; what matters is that no more are
    // added.
    const qsizetype asked = requests().size();
    EXPECT_EQ(tick(QTime(18, 30)), AutomaticEntryOutcome::present);
    EXPECT_EQ(cachedNames(), QStringList{QStringLiteral("by hand")});
    EXPECT_EQ(requests().size(), asked);
}

TEST_F(AutomaticEntry, NothingWithoutAnActiveCruiseOrWithAnUnreadableTime)
{
    // Not in the form hours:minutes, so it cannot be compared with the clock. The tick must end
    // quietly with `notYet`.
    AppState::instance().user.logbookAutomaticTime = QStringLiteral("6 pm");
    EXPECT_EQ(tick(QTime(18, 1)), AutomaticEntryOutcome::notYet);
    EXPECT_TRUE(savedRows().isEmpty());

    // A readable time that 0:01 has already passed, so the absent cruise is the one reason left
    // for not making an entry.
    AppState::instance().user.logbookAutomaticTime = QStringLiteral("0:00");
    activeCruise().reset();
    EXPECT_EQ(tick(QTime(0, 1)), AutomaticEntryOutcome::notYet);
    EXPECT_TRUE(requests().isEmpty() || savedRows().isEmpty());
}

TEST(TimeOfDay, StrictlyAfterTheGivenTimeOfToday)
{
    const QDateTime now(QDate(2025, 6, 13), QTime(18, 0));

    // Measured against 18:00: the same minute does not count as after, 17:59 does. "0:00" shows
    // that an hour of one digit is accepted.
    const struct {
        const char *time;
        bool after;
    } cases[] = {{"18:00", false}, {"17:59", true}, {"0:00", true}, {"23:59", false}, {"09:30", true}};

    for (const auto &c : cases) {
        EXPECT_EQ(isNowAfterTimeOfDay(QString::fromLatin1(c.time), now), c.after) << c.time;
    }
    // Minutes left out, minutes of one digit, an hour above 23, minutes above 59 and letters each
    // have to throw, not be read as some other time.
    for (const char *bad : {"18", "18:0", "24:00", "18:60", "a:bc", ""}) {
        EXPECT_THROW((void)isNowAfterTimeOfDay(QString::fromLatin1(bad), now), AppError) << bad;
    }
}

} // namespace
} // namespace velmar
