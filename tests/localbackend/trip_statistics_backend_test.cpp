// A cruise's trip statistics against the stand-in: the server derives them from the cruise's logbook entries
// whatever writes them, clients cannot write them, cruises stored before get theirs, and the hub, the
// mileage certificate and the mile book show the miles of the logbook.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/cards.h"
#include "app/widgets/loader_overlay.h"
#include "cruise_fixture.h"
#include "cruises/cruise_hub_joins.h"
#include "cruises/cruises_hub_page.h"
#include "cruises/global_cruise_list.h"
#include "localbackend/bootstrap.h"
#include "logbook/logbook_data.h"
#include "logbook/sailing_career_pdf.h"
#include "platform/async/async.h"
#include "platform/files/local_files.h"
#include "support/pdf_reader.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <functional>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Checks that a cruise row's distance, average speed and engine hours are computed by the server
// from the cruise's logbook entries. Entries are written through the client API as one of three
// accounts, and the cruise row is then read back and compared as a Figures value. The first
// fixture creates the accounts and one shared cruise; its tests cover each kind of logbook change,
// refused client writes and the migration script. The second fixture adds a visible app root, so
// that a test can follow the same miles from the hub to the certificate and the mile book.
// Expected speeds are total miles over total hours under way, not a mean of the entries' speeds.
struct Figures {
    double distance = 0.0;
    double speed = 0.0;
    double engineHours = 0.0;
};

Figures figuresOf(const QJsonObject &row)
{
    return {row[QStringLiteral("totalDistance")].toDouble(),
            row[QStringLiteral("avgSpeed")].toDouble(),
            row[QStringLiteral("totalEngineHours")].toDouble()};
}

// The tolerance absorbs rounding in sums such as 10.2 + 13.2, which have no exact binary form. The
// text in `what` names the step or caller, since a failure inside this helper would otherwise
// point at the same three lines.
void expectFigures(const Figures &actual, const Figures &expected, const std::string &what)
{
    EXPECT_NEAR(actual.distance, expected.distance, 1e-9) << what;
    EXPECT_NEAR(actual.speed, expected.speed, 1e-9) << what;
    EXPECT_NEAR(actual.engineHours, expected.engineHours, 1e-9) << what;
}

// A day's entry of the cruise: its miles, average speed and engine hours.
LogbookData dayOf(const QString &cruiseId, int daysAgo, double miles, double knots, double engineHours)
{
    // Each entry is set at noon of its own day, counted back from today, so entries with different
    // daysAgo fall on different dates.
    const QDateTime noon(QDate::currentDate().addDays(-daysAgo), QTime(12, 0));
    LogbookData entry = LogbookData::newEntry(cruiseId, noon, 90.0, knots);
    entry.distanceTravelled = miles;
    entry.machineRunningTime = engineHours;
    return entry;
}

// The client's write of one entry, as `account`; the code of its refusal, empty when it was stored.
QString upsertAs(const Account &account, const LogbookData &entry)
{
    // The code travels out through a pointer to this local, so the helper depends on runTask
    // returning after the coroutine has ended. The lambda captures nothing: its arguments live in
    // the coroutine frame.
    QString code;
    test::runTask([](SupabaseClient *client, QJsonObject row, QString *out) -> QCoro::Task<> {
        try {
            // The conflict column is the id, so sending an entry again with the same id replaces
            // the stored one instead of adding a second. The step that changes a day's miles
            // depends on this.
            co_await client->from(QStringLiteral("logbookData")).upsert(row, QStringLiteral("id")).execute();
        } catch (const PostgrestException &error) {
            *out = error.code();
        }
    }(account.client.get(), entry.toJsonObject(), &code));
    return code;
}

// A direct update of the cruise row, as `account`; the code of its refusal, empty when it went through.
QString updateCruiseAs(const Account &account, const QString &cruiseId, const QJsonObject &change)
{
    QString code;
    test::runTask([](SupabaseClient *client, QString id, QJsonObject change, QString *out) -> QCoro::Task<> {
        try {
            // An update whose filter matches no visible row is not an error and also gives an
            // empty code. Callers that expect a change therefore read the row back afterwards.
            co_await client->from(QStringLiteral("cruisesData")).update(change).eq(QStringLiteral("id"), id).execute();
        } catch (const PostgrestException &error) {
            *out = error.code();
        }
    }(account.client.get(), cruiseId, change, &code));
    return code;
}

void deleteEntryAs(const Account &account, const QString &entryId)
{
    // There is no catch here, unlike in the two helpers above, because the deletion is expected to
    // be accepted. A deletion that matched nothing would show in the figures compared afterwards.
    test::runTask([](SupabaseClient *client, QString id) -> QCoro::Task<> {
        co_await client->from(QStringLiteral("logbookData")).delete_().eq(QStringLiteral("id"), id).execute();
    }(account.client.get(), entryId));
}

// Gives each test a saved cruise owned by the skipper, with the mate as member and the outsider
// left out. Entries refer to the cruise by its id, so it has to be stored before a test adds any.
class TripStatisticsBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        skipper = signUp("trip-skipper", QStringLiteral("Ana"));
        mate = signUp("trip-mate", QStringLiteral("Bo"));
        outsider = signUp("trip-outsider", QStringLiteral("Cvita"));
        cruise = cruiseOf(skipper, QStringLiteral("Kornati"), {&mate});
        save(skipper, cruise);
    }

    // Goes back to the stored row on each call and ignores the local `cruise` object, which keeps
    // the values it had when it was saved.
    [[nodiscard]] Figures storedFigures() const { return figuresOf(storedCruise(cruise.id)); }

    Account skipper;
    Account mate;
    Account outsider;
    CruisesData cruise;
};

TEST_F(TripStatisticsBackend, TheFiguresFollowTheLogbookWhicheverWayItChanges)
{
    CruisesData other = cruiseOf(skipper, QStringLiteral("Vis"));
    save(skipper, other);
    LogbookData first = dayOf(cruise.id, 3, 10.2, 5.1, 1.5);
    LogbookData second = dayOf(cruise.id, 2, 13.2, 6.6, 0.5);
    // A day in harbour: the engine ran, the boat was not under way, and its speed is unknown.
    LogbookData harbour = dayOf(cruise.id, 1, 0.0, 0.0, 0.25);
    // Typed by hand without a speed: its miles count, its time under way is unknown.
    LogbookData handTyped = dayOf(cruise.id, 0, 4.0, 0.0, 0.0);

    // Both cruises are given expected figures in each step, so a change that leaks into the wrong
    // cruise fails at the step that caused it.
    struct Step {
        const char *what;
        std::function<void()> change;
        Figures cruise;
        Figures other;
    };

    // The steps build on each other: each starts from the logbook the previous one left, so they
    // cannot be reordered or dropped without recomputing the figures after them. The lambdas
    // capture by reference and run later, in the loop below.
    const Step steps[] = {
        {"a plain member adds a day",
         [&] {
             EXPECT_TRUE(upsertAs(mate, first).isEmpty());
         },
         {10.2, 5.1, 1.5},
         {}},
        // 23.4 miles in 2 + 2 hours under way.
        {"the skipper adds a second day",
         [&] {
             EXPECT_TRUE(upsertAs(skipper, second).isEmpty());
         },
         {23.4, 5.85, 2.0},
         {}},
        {"a day in harbour adds engine hours only",
         [&] {
             EXPECT_TRUE(upsertAs(mate, harbour).isEmpty());
         },
         {23.4, 5.85, 2.25},
         {}},
        {"miles without a speed add no time under way",
         [&] {
             EXPECT_TRUE(upsertAs(mate, handTyped).isEmpty());
         },
         {27.4, 5.85, 2.25},
         {}},
        // 20.8 miles in 2 + 1 hours.
        {"a day's miles are changed",
         [&] {
             // The entry keeps its id and its 6.6 knots, so its time under way falls from 2 hours
             // to 1. The speed becomes (10.2 + 6.6) / 3 = 5.6; the 4 miles typed without a speed
             // count in the distance of 20.8 but stay out of this division.
             second.distanceTravelled = 6.6;
             EXPECT_TRUE(upsertAs(mate, second).isEmpty());
         },
         {20.8, 16.8 / 3.0, 2.25},
         {}},
        {"a day is deleted",
         [&] {
             // What remains is 6.6 miles in one hour plus the 4 miles without a speed: 10.6 miles
             // at 6.6 knots. The engine hours are 0.5 + 0.25 = 0.75.
             deleteEntryAs(mate, first.id);
         },
         {10.6, 6.6, 0.75},
         {}},
        {"the skipper's other cruise counts its own logbook",
         [&] {
             EXPECT_TRUE(upsertAs(skipper, dayOf(other.id, 2, 6.6, 6.6, 0.5)).isEmpty());
         },
         {10.6, 6.6, 0.75},
         {6.6, 6.6, 0.5}},
        {"an outsider's entry is refused and counts nowhere",
         [&] {
             // 42501 is PostgreSQL's code for insufficient privilege. The entry's figures are
             // large on purpose: had it been counted, the distance would jump from 10.6 to 110.6.
             EXPECT_EQ(upsertAs(outsider, dayOf(cruise.id, 5, 100.0, 10.0, 10.0)), QStringLiteral("42501"));
         },
         {10.6, 6.6, 0.75},
         {6.6, 6.6, 0.5}},
    };
    for (const Step &step : steps) {
        step.change();
        expectFigures(storedFigures(), step.cruise, step.what);
        expectFigures(figuresOf(storedCruise(other.id)), step.other, step.what);
    }
}

TEST_F(TripStatisticsBackend, ClientsCannotWriteTheFigures)
{
    // With a single entry the derived speed equals the entry's own: 23.4 miles at 4.68 knots take
    // 5 hours, and 23.4 / 5 is 4.68 again.
    ASSERT_TRUE(upsertAs(mate, dayOf(cruise.id, 1, 23.4, 4.68, 1.25)).isEmpty());
    const Figures derived{23.4, 4.68, 1.25};
    expectFigures(storedFigures(), derived, "derived");

    // The whole-cruise save goes through and keeps the derived figures, whatever it sends for them.
    QJsonObject args = syncArgs(cruise);
    // toObject returns a copy, so the changed row has to be put back into the arguments before the
    // call; otherwise the forged figures would not be sent at all.
    QJsonObject row = args[QStringLiteral("p_cruise")].toObject();
    row[QStringLiteral("name")] = QStringLiteral("Kornati and back");
    row[QStringLiteral("totalDistance")] = 999.0;
    row[QStringLiteral("avgSpeed")] = 99.0;
    row[QStringLiteral("totalEngineHours")] = 99.0;
    args[QStringLiteral("p_cruise")] = row;
    const Reply saved = rpc(skipper, QStringLiteral("sync_cruises_data"), args);
    ASSERT_TRUE(saved.code.isEmpty()) << saved.code.toStdString();
    // The new name proves that the save reached the row. Without this check, unchanged figures
    // could also mean that nothing was written.
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("name")].toString(), QStringLiteral("Kornati and back"));
    expectFigures(storedFigures(), derived, "whole-cruise save");

    // Direct writes of the figures are refused to everybody; the skipper's other columns still go through.
    const QJsonObject forged{{QStringLiteral("totalDistance"), 999.0}, {QStringLiteral("avgSpeed"), 99.0}};
    // The outsider gets the same code although the cruise row is not visible to that account, so
    // the refusal does not depend on the update matching a row.
    for (const Account *caller : {&skipper, &mate, &outsider}) {
        const QString code = updateCruiseAs(*caller, cruise.id, forged);
        EXPECT_EQ(code, QStringLiteral("42501")) << caller->name.toStdString();
        expectFigures(storedFigures(), derived, caller->name.toStdString());
    }
    EXPECT_TRUE(updateCruiseAs(skipper, cruise.id, {{QStringLiteral("excludeFromActive"), true}}).isEmpty());
    EXPECT_TRUE(storedCruise(cruise.id)[QStringLiteral("excludeFromActive")].toBool());
    expectFigures(storedFigures(), derived, "another column");

    // The members read them with the cruise; an outsider reads no cruise and calls none of the helpers.
    expectFigures(figuresOf(cruiseRow(mate, cruise.id)), derived, "the member's load");
    EXPECT_TRUE(readAs(outsider, QStringLiteral("cruisesData"), QStringLiteral("id"), cruise.id).isEmpty());
    // Even the skipper is refused here: these functions serve the database itself and are not open
    // to any of the three accounts through the API.
    for (const char *helper : {"cruise_trip_statistics", "cruise_renew_trip_statistics"}) {
        for (const Account *caller : {&outsider, &mate, &skipper}) {
            const Reply reply = rpc(*caller, QLatin1String(helper), {{QStringLiteral("p_cruise_id"), cruise.id}});
            EXPECT_EQ(reply.code, QStringLiteral("42501")) << helper << " by " << caller->name.toStdString();
        }
    }
}

TEST_F(TripStatisticsBackend, CruisesStoredBeforeGetTheFiguresOfTheirLogbook)
{
    // The expected result comes from these two entries: 23.4 miles in 2 + 2 hours gives 5.85
    // knots, with 1.5 + 0.5 = 2 engine hours.
    ASSERT_TRUE(upsertAs(mate, dayOf(cruise.id, 2, 10.2, 5.1, 1.5)).isEmpty());
    ASSERT_TRUE(upsertAs(mate, dayOf(cruise.id, 1, 13.2, 6.6, 0.5)).isEmpty());
    QFile script(
        QDir(localbackend::defaultMigrationsDir()).filePath(QStringLiteral("0026_cruise_trip_statistics.sql")));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));

    // As a database holding cruises before the figures were derived: the figures were whatever clients sent.
    localbackend::PgConnection db(LocalBackend::instance().databaseConnectionInfo());
    // The spoiled figures and the rerun of the script stay inside this transaction, and the
    // rollback below undoes both, so the shared database is left as it was.
    db.begin();
    // In the replica role PostgreSQL does not fire ordinary triggers, so the next update can store
    // figures that disagree with the logbook. SET LOCAL limits the setting to this transaction.
    db.exec(QStringLiteral("SET LOCAL session_replication_role = replica"));
    db.exec(QStringLiteral(R"(UPDATE public."cruisesData" SET "totalDistance" = 0, "avgSpeed" = 0,
                              "totalEngineHours" = 7 WHERE id = $1)"),
            {cruise.id});
    // Triggers have to work normally again before the script runs, as they would in a real
    // migration.
    db.exec(QStringLiteral("SET LOCAL session_replication_role = origin"));
    db.execScript(QString::fromUtf8(script.readAll()));
    // The row is read on the same connection before the rollback, because no other connection can
    // see the uncommitted result.
    const localbackend::PgResult row =
        db.exec(QStringLiteral(R"(SELECT "totalDistance", "avgSpeed", "totalEngineHours" FROM public."cruisesData"
                          WHERE id = $1)"),
                {cruise.id});
    db.rollback();
    // The row count is asserted after the rollback, so a failure here cannot leave the transaction
    // open. It also guards the value accesses that follow.
    ASSERT_EQ(row.rows.size(), 1);
    expectFigures({row.value(0, 0)->toDouble(), row.value(0, 1)->toDouble(), row.value(0, 2)->toDouble()},
                  {23.4, 5.85, 2.0},
                  "after the migration");
}

// Adds the app's assets, English texts, PDF font and a shown root to the backend fixture. The
// opener is replaced by one that records paths in `opened`, so no outside program starts and a
// test can read the produced file.
class TripStatisticsScreens : public TripStatisticsBackend
{
protected:
    void SetUp() override
    {
        TripStatisticsBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
        ASSERT_TRUE(font.open(QIODevice::ReadOnly));
        state.pdfFontBytes = font.readAll();
        state.brand = AppBrand::velmar;
        state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        setSystemOpener([this](const QString &path) {
            opened << path;
            return SystemOpenResult{true, QStringLiteral("done"), QString()};
        });
        root = test::showRoot(QSize(900, 1200));
    }

    void TearDown() override
    {
        // The root is closed first, while the joins its pages use are still in place. The joins
        // then return to their defaults, because a test may have installed one that refers to its
        // own local variables.
        test::closeRoot(root);
        cruiseHubJoins() = CruiseHubJoins::defaults();
        Navigator::setTransitionsEnabled(true);
        TripStatisticsBackend::TearDown();
    }

    // Gives null as long as the current page holds no hub screen, which lets the test use it as
    // its wait condition.
    CruisesHubScreen *shownHub() const { return root->navigator()->currentWidget()->findChild<CruisesHubScreen *>(); }

    // May be called only once the hub is shown, since it uses the hub without a null check. An
    // empty result covers both a missing label and a label without text.
    [[nodiscard]] QString shownDistance() const
    {
        const QLabel *label = shownHub()->headerCard()->findChild<QLabel *>(QStringLiteral("cruiseHubDistance"));
        return label != nullptr ? label->text() : QString();
    }

    QStringList opened;
    std::unique_ptr<MainApp> root;
};

TEST_F(TripStatisticsScreens, TheHubCertificateAndMileBookShowTheMilesOfTheLogbook)
{
    actAs(skipper);
    test::runTask([]() -> QCoro::Task<> {
        auto load = CruisesData::cruisesDataLoad(nullptr);
        co_await std::move(load);
    }());
    CruisesData listed;
    for (const CruisesData &candidate : std::as_const(globalCruiseList())) {
        if (candidate.id == cruise.id)
            listed = candidate;
    }
    ASSERT_EQ(listed.id, cruise.id);
    // This copy was loaded before any entry existed. The hub is opened with it, so the 23.4 miles
    // shown later must come from a renewed load and not from the object passed in.
    EXPECT_EQ(listed.totalDistance, 0.0);

    // The skipper keeps the logbook from the hub: two days, 23.4 miles.
    cruiseHubJoins().openLogbook = [](QWidget *, CruisesData cruise, std::function<void()>) -> QCoro::Task<> {
        const QList<LogbookData> days{dayOf(cruise.id, 2, 10.2, 5.1, 1.5), dayOf(cruise.id, 1, 13.2, 6.6, 0.5)};
        for (const LogbookData &day : days) {
            const bool sent = co_await LogbookData::logbookDataSaveAndChange(nullptr, day);
            EXPECT_TRUE(sent);
        }
    };
    // Stays empty until the certificate builder is called, so it serves both as the signal to wait
    // for and as the record of the cruise handed over.
    std::optional<CruisesData> certified;
    cruiseHubJoins().buildMileageCertificate =
        [&certified](CruisesData cruise, UserData, UserData) -> QCoro::Task<QByteArray> {
        certified = cruise;
        co_return QByteArrayLiteral("%PDF-1.4\n%%EOF\n");
    };
    // An empty page replaces whatever was shown, so the wait below can end only when the hub
    // itself has opened.
    root->navigator()->replaceAll(new QWidget());
    // Started without being awaited, so the test can go on to tap tiles while the hub is open.
    // qWaitFor keeps the event loop turning, which lets the pending coroutine advance.
    startDetached(openCruiseHub(root.get(), listed, [] {}));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return shownHub() != nullptr;
        },
        test::scaledMs()));
    // A cruise without miles shows no distance text, so the later "23.4 sm" is a real change on
    // the page.
    EXPECT_EQ(shownDistance(), QString());
    HubTile *logbook = shownHub()->tile(QStringLiteral("Logbook"));
    ASSERT_NE(logbook, nullptr);
    logbook->tap();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return shownDistance() == QStringLiteral("23.4 sm");
        },
        int(test::scaled(std::chrono::seconds(10)).count())))
        << shownDistance().toStdString();

    HubTile *certificate = shownHub()->tile(QStringLiteral("Mileage certificate"));
    ASSERT_NE(certificate, nullptr);
    certificate->tap();
    ASSERT_TRUE(QTest::qWaitFor(
        [&certified] {
            return certified.has_value();
        },
        int(test::scaled(std::chrono::seconds(10)).count())));
    // The builder must receive the renewed cruise: the copy the hub was opened with still had zero
    // miles.
    EXPECT_NEAR(certified->totalDistance, 23.4, 1e-9);
    EXPECT_NEAR(certified->avgSpeed, 5.85, 1e-9);
    EXPECT_NEAR(certified->totalEngineHours, 2.0, 1e-9);

    // The mile book of the skipper's career.
    opened.clear();
    auto *content = new QWidget();
    LoaderOverlayHost career(content);
    career.resize(600, 400);
    career.show();
    // The mile book takes no cruise from the test, so its miles come from what the app loads
    // itself. It hands over one file, whose path the replaced opener has recorded.
    test::runTask(createMileBook(content));
    ASSERT_EQ(opened.size(), 1);
    QFile pdf(opened.first());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QString text = test::pdfLayoutText(pdf.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("23.4 sm"))) << text.toStdString();
}

} // namespace
} // namespace velmar
