// The cruise data access of the application against the shared stand-in, end to end: a skipper's cruise
// saved whole, found again in the cruise list with its active cruise and by id with all its parts, its crew
// with the crew mates' safe columns, one route changed, a ship that others still use, documents in a private
// bucket; and what a user outside the crew gets of all that.
#include "cruise_fixture.h"
#include "cruises/crew_invitation.h"
#include "cruises/global_cruise_list.h"
#include "cruises/pictures_data.h"
#include "platform/log/logger.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Signs up three new accounts for each test. The tests switch between them with actAs, so the same
// call can be tried with a skipper's rights and with those of somebody outside the crew. The
// backend instance and the cruise list are process-wide: the account chosen last decides what the
// next call may do, and a list filled under one account is still there for the next until a test
// clears or replaces it.
class CruiseDataAccess : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        skipper = signUp("access-skipper", QStringLiteral("Ana"));
        mate = signUp("access-mate", QStringLiteral("Bo"));
        outsider = signUp("access-outsider", QStringLiteral("Cy"));
        // Something a crew mate must never see of Bo.
        superuserExec(QStringLiteral("UPDATE public.\"userData\" SET \"openaiKeyOverride\" = 'sk-bo', "
                                     "\"sessionId\" = 'session-bo' WHERE id = $1"),
                      {mate.id});
    }

    // Runs the load to its end and hands the result out through a pointer to the local optional,
    // which outlives the coroutine because runTask returns after it has finished. The id goes in
    // as a parameter, since parameters are copied into the coroutine frame while captures would
    // stay in the lambda object. An empty optional is the answer for a cruise the current account
    // may not see.
    static std::optional<CruisesData> loadWithId(const QString &id)
    {
        std::optional<CruisesData> cruise;
        test::runTask([](QString id, std::optional<CruisesData> *out) -> QCoro::Task<> {
            *out = co_await CruisesData::cruisesDataLoadWithId(nullptr, id);
        }(id, &cruise));
        return cruise;
    }

    Account skipper;
    Account mate;
    Account outsider;
};

TEST_F(CruiseDataAccess, ASavedCruiseComesBackInTheListAndWholeById)
{
    actAs(skipper);
    CruisesData cruise = cruiseOf(skipper, QStringLiteral("Kornati"), {&mate});
    cruise.startPlace.name = QStringLiteral("Split");
    ShipData ship = ShipData::newDefault();
    ship.name = QStringLiteral("Aurora");
    cruise.ship = ship;
    // cruiseOf puts the creator at index 0 and the given mate after her, so index 1 is Bo; the
    // checks on the loaded crew below count on the same order.
    cruise.crew[1].role = CruisesBoardRole::skipper;
    cruise.crew[1].coSkipper = true;
    test::runTask([](CruisesData cruise) -> QCoro::Task<> {
        CruiseSaveOptions options;
        options.showLoader = false;
        co_await CruisesData::cruisesDataSaveAndChange(nullptr, cruise, options);
    }(cruise));

    // The list: the cruise runs now and its creator has skipper rights, so it is the active cruise.
    globalCruiseList().clear();
    test::runTask([]() -> QCoro::Task<> {
        CruiseListLoadOptions options;
        options.showLoader = false;
        options.onlyActive = false;
        co_await CruisesData::cruisesDataLoad(nullptr, options);
    }());
    ASSERT_EQ(globalCruiseList().size(), 1);
    ASSERT_TRUE(activeCruise().has_value());
    EXPECT_EQ(activeCruise()->id, cruise.id);
    EXPECT_EQ(globalCruiseList().first().ship->name, QStringLiteral("Aurora"));

    // By id, with every part; Bo is a co-skipper now (the creator's save wrote the list).
    const std::optional<CruisesData> loaded = loadWithId(cruise.id);
    // ASSERT ends the test here if nothing was loaded; the following lines dereference the
    // optional, which would be undefined behaviour on an empty one.
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->name, QStringLiteral("Kornati"));
    EXPECT_EQ(loaded->startPlace.name, QStringLiteral("Split"));
    ASSERT_EQ(loaded->crew.size(), 2);
    EXPECT_TRUE(loaded->crew.at(0).creator);
    EXPECT_TRUE(loaded->crew.at(1).coSkipper);
    EXPECT_EQ(loaded->crew.at(1).user.name, QStringLiteral("Bo"));
    EXPECT_EQ(loaded->shipsCash.id, cruise.shipsCash.id);

    // The crew mate's record reaches Ana without Bo's key override and session id.
    actAs(skipper);
    QList<CrewData> crew;
    test::runTask([](QString id, QList<CrewData> *out) -> QCoro::Task<> {
        const DataAccessCall quiet{nullptr, false};
        *out = co_await DatabaseBackendSupabase::instance().crewDataLoad(quiet, id);
    }(cruise.id, &crew));
    ASSERT_EQ(crew.size(), 2);
    EXPECT_EQ(crew.at(1).user.email, mate.email.toLower());
    // SetUp wrote sk-bo and session-bo into these columns, so empty strings here mean that the
    // values were withheld from Ana, not that there was nothing to read.
    EXPECT_TRUE(crew.at(1).user.openaiKeyOverride.isEmpty());
    EXPECT_TRUE(crew.at(1).user.sessionId.isEmpty());

    // A user outside the crew gets nothing, not a fresh cruise that a save could write over the real one.
    actAs(outsider);
    EXPECT_FALSE(loadWithId(cruise.id).has_value());
    // Ana's cruise is still in this list from her own load; without the clearing, an untouched
    // list would look like a cruise the outsider had received.
    globalCruiseList().clear();
    test::runTask([]() -> QCoro::Task<> {
        CruiseListLoadOptions options;
        options.showLoader = false;
        options.onlyActive = false;
        co_await CruisesData::cruisesDataLoad(nullptr, options);
    }());
    EXPECT_TRUE(globalCruiseList().isEmpty());
}

TEST_F(CruiseDataAccess, RoutesChangeOneByOneAndAStrangerFallsBackToARefusedSave)
{
    actAs(skipper);
    CruisesData cruise = cruiseOf(skipper, QStringLiteral("Routes"), {&mate});
    save(skipper, cruise);
    const RoutePolyline first = RoutePolyline::fromJson(QJsonObject{
        {QStringLiteral("polylineId"), QStringLiteral("r1")},
        {QStringLiteral("start"), QStringLiteral("2030-06-01T08:00:00.000Z")},
        {QStringLiteral("end"), QStringLiteral("2030-06-01T12:00:00.000Z")},
        {QStringLiteral("polyline"),
         QJsonObject{{QStringLiteral("points"),
                      QJsonArray{QJsonObject{{QStringLiteral("lat"), 43.5}, {QStringLiteral("lng"), 16.4}}}}}},
    });
    globalCruiseList() = {cruise};
    CruisesData after;
    test::runTask([](CruisesData cruise, RoutePolyline route, CruisesData *out) -> QCoro::Task<> {
        *out = co_await CruisesData::routeAppend(nullptr, cruise, route);
    }(cruise, first, &after));
    ASSERT_TRUE(after.polylineRoutes.has_value());
    EXPECT_EQ(after.polylineRoutes->size(), 1);
    // Read again from the backend, because the returned cruise above could hold the route without
    // its having been stored.
    std::optional<QList<RoutePolyline>> stored;
    test::runTask([](QString id, std::optional<QList<RoutePolyline>> *out) -> QCoro::Task<> {
        *out = co_await DatabaseBackendSupabase::instance().cruisesRoutesLoad(id);
    }(cruise.id, &stored));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 1);
    EXPECT_EQ(stored->first().polylineId, QStringLiteral("r1"));

    // Not a skipper of this cruise: the route call is refused (42501), the whole save that follows too.
    actAs(outsider);
    // Stays empty when no PostgrestException arrives, so the comparison with 42501, PostgreSQL's
    // code for insufficient privilege, also fails if the save goes through.
    QString refusal;
    test::runTask([](CruisesData cruise, RoutePolyline route, QString *out) -> QCoro::Task<> {
        const QList<RoutePolyline> changed{route};
        try {
            co_await CruisesData::routesPersist(nullptr, cruise, changed);
        } catch (const PostgrestException &error) {
            *out = error.code();
        }
    }(after, first, &refusal));
    EXPECT_EQ(refusal, QStringLiteral("42501"));
    // The code alone would look the same if routesPersist passed on the first refusal at once. The
    // logged warning shows that it went on to the full save, and the whole history is searched
    // because other messages may have been logged after it.
    bool warned = false;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        warned = warned
                 || entry.message
                        == QStringLiteral("CruisesData.routesPersist: not owner (42501) — falling back to full save");
    }
    EXPECT_TRUE(warned);
}

TEST_F(CruiseDataAccess, AShipUsedElsewhereStaysAndDocumentsGoToAPrivateBucket)
{
    actAs(skipper);
    // One ShipData, and so one ship id, goes into three cruises. Asking to delete it for Spring
    // must leave the ship alone and name the two others that still use it.
    ShipData ship = ShipData::newDefault();
    ship.name = QStringLiteral("Shared hull");
    CruisesData spring = cruiseOf(skipper, QStringLiteral("Spring"));
    spring.ship = ship;
    CruisesData autumn = cruiseOf(skipper, QStringLiteral("Autumn"));
    autumn.ship = ship;
    CruisesData winter = cruiseOf(skipper, QStringLiteral("Winter"));
    winter.ship = ship;
    save(skipper, spring);
    save(skipper, autumn);
    save(skipper, winter);
    ShipDeleteResult result;
    test::runTask([](QString cruiseId, QString shipId, ShipDeleteResult *out) -> QCoro::Task<> {
        *out = co_await DatabaseBackendSupabase::instance().shipDataDelete(
            DataAccessCall{nullptr, false}, cruiseId, shipId);
    }(spring.id, ship.id, &result));
    EXPECT_FALSE(result.deleted);
    QStringList names = result.cruises;
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Autumn"), QStringLiteral("Winter")}));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("papers.pdf"));
    {
        // The inner block destroys the QFile, which flushes and closes it, before the upload below
        // reads the file by its name.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("%PDF-1.4 first");
    }
    // A new id in the path keeps the object apart from those of other runs; public/ is just the
    // beginning of the path and says nothing about who may read the bucket.
    const QString path = QStringLiteral("public/") + newId() + QStringLiteral("papers.pdf");
    spring.documentPath = {path};
    spring.documentName = {QStringLiteral("Papers")};
    save(skipper, spring);
    const QString bucket = QStringLiteral("cruisesDataDocuments");

    // Shared by three coroutine runs, each overwriting what it touches. When the outsider's run
    // starts, loaded still holds the PDF bytes, so the empty value checked afterwards must come
    // from that run's own load.
    struct Round {
        bool saved = false;
        QByteArray loaded;
        bool deleted = false;
    } round;

    test::runTask([](QString file, QString path, QString bucket, Round *out) -> QCoro::Task<> {
        DatabaseBackendSupabase &db = DatabaseBackendSupabase::instance();
        const DataAccessCall quiet{nullptr, false};
        out->saved = co_await db.documentSaveStorage(quiet, file, path, bucket, UploadDataType::document);
        out->loaded = co_await db.documentLoadStorage(quiet, path, bucket);
    }(file, path, bucket, &round));
    EXPECT_TRUE(round.saved);
    EXPECT_EQ(round.loaded, QByteArray("%PDF-1.4 first"));

    // Outside the crew: nothing to read, and nothing that a delete could reach.
    actAs(outsider);
    test::runTask([](QString path, QString bucket, Round *out) -> QCoro::Task<> {
        DatabaseBackendSupabase &db = DatabaseBackendSupabase::instance();
        const DataAccessCall quiet{nullptr, false};
        out->loaded = co_await db.documentLoadStorage(quiet, path, bucket);
        // The returned flag isn't checked; whether the delete reached anything is settled below,
        // where the skipper must still read the same bytes.
        out->deleted = co_await db.documentDeleteStorage(quiet, path, bucket);
    }(path, bucket, &round));
    EXPECT_TRUE(round.loaded.isEmpty());

    actAs(skipper);
    test::runTask([](QString path, QString bucket, Round *out) -> QCoro::Task<> {
        DatabaseBackendSupabase &db = DatabaseBackendSupabase::instance();
        const DataAccessCall quiet{nullptr, false};
        const QByteArray kept = co_await db.documentLoadStorage(quiet, path, bucket);
        // The plain ASSERT macros leave with return, which a coroutine doesn't allow, hence the
        // coroutine variant. It stops before the delete if the file is already gone or changed.
        CO_ASSERT_EQ(kept, QByteArray("%PDF-1.4 first"));
        out->deleted = co_await db.documentDeleteStorage(quiet, path, bucket);
        out->loaded = co_await db.documentLoadStorage(quiet, path, bucket);
    }(path, bucket, &round));
    EXPECT_TRUE(round.deleted);
    EXPECT_TRUE(round.loaded.isEmpty());
}

} // namespace
} // namespace velmar
