// The shared harbour database against the stand-in: the server's times of a harbour, who reads, changes and
// deletes one, and where its pictures may be stored.
#include "app/assets.h"
#include "app/navigator.h"
#include "cruise_fixture.h"
#include "map/base_map_layers.h"
#include "map/map_weather_joins.h"
#include "platform/map/slippy_map_widget.h"
#include "reference/places/anchorage_selectors.h"
#include "reference/places/maritime_location_details_screen.h"
#include "routes/full_screen_routing_map_screen.h"
#include "support/scripted_http_server.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>

namespace velmar::harbours_backend_test
{

using namespace cruise_fixture;

const QString kHarbourTable = QStringLiteral("maritimeLocationData");
const QString kHarbourBucket = QStringLiteral("maritimeLocationPictures");

// The code of a refused upsert; empty when it was written.
QString harbourUpsert(const Account &caller, const QJsonObject &row)
{
    // Stays empty unless a PostgrestException is caught; other exceptions are not turned into a
    // code. The upsert goes by id, so a new id inserts a row and a known one updates it, whoever
    // the caller is.
    QString code;
    test::runTask([](SupabaseClient *client, QJsonObject row, QString *out) -> QCoro::Task<> {
        try {
            co_await client->from(kHarbourTable).upsert(row, QStringLiteral("id")).execute();
        } catch (const PostgrestException &error) {
            *out = error.code();
        }
    }(caller.client.get(), row, &code));
    return code;
}

// Asks to delete the harbour as `caller`; refused or not, the row must stay.
void harbourDelete(const Account &caller, const QString &id)
{
    // PostgREST reports no error when row rules merely hide the row from a delete, but it does
    // when the right to delete is missing. Both end here without a word, so callers must look at
    // the row afterwards.
    test::runTask([](SupabaseClient *client, QString id) -> QCoro::Task<> {
        try {
            co_await client->from(kHarbourTable).delete_().eq(QStringLiteral("id"), id).execute();
        } catch (const std::exception &) {
        }
    }(caller.client.get(), id));
}

// Reads the row through stored(), which takes no account, so the tests can compare it whatever the
// caller under test may see. No row gives an empty object.
QJsonObject harbourRow(const QString &id)
{
    const QJsonArray rows = stored(kHarbourTable, QStringLiteral("id=eq.") + id);
    return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
}

// Reads the ISO text at millisecond precision, so two times that differ by less may compare as
// equal. A missing column gives an invalid time.
QDateTime harbourTime(const QJsonObject &row, const char *column)
{
    return QDateTime::fromString(row.value(QLatin1StringView(column)).toString(), Qt::ISODateWithMs);
}

// Whether the upload (or, with `overwrite`, the upload over an existing file) went through.
bool harbourUpload(const Account &caller, const QString &path, const QByteArray &bytes, bool overwrite = false)
{
    // Set only after the upload has returned. Any std::exception leaves it false, so false does
    // not tell a refusal from another failure.
    bool done = false;
    test::runTask(
        [](SupabaseClient *client, QString path, QByteArray bytes, bool overwrite, bool *out) -> QCoro::Task<> {
            StorageFileOptions options;
            options.contentType = QStringLiteral("image/jpeg");
            // Without upsert, storage refuses a path that already holds a file; the overwrite test
            // needs it so that only the access rules can refuse.
            options.upsert = overwrite;
            try {
                co_await client->storage().from(kHarbourBucket).upload(path, bytes, options);
                *out = true;
            } catch (const std::exception &) {
            }
        }(caller.client.get(), path, bytes, overwrite, &done));
    return done;
}

// A failed download and an empty file both give empty bytes, so the tests store content that is
// not empty.
QByteArray harbourDownload(const Account &caller, const QString &path)
{
    QByteArray bytes;
    test::runTask([](SupabaseClient *client, QString path, QByteArray *out) -> QCoro::Task<> {
        try {
            *out = co_await client->storage().from(kHarbourBucket).download(path);
        } catch (const std::exception &) {
        }
    }(caller.client.get(), path, &bytes));
    return bytes;
}

// Gives the number of files that were really removed. A file the caller may not remove is left out
// of the answer instead of raising an error, so a refusal shows as 0. Exceptions are not caught
// here.
qsizetype harbourRemoveFile(const Account &caller, const QString &path)
{
    QJsonArray removed;
    test::runTask([](SupabaseClient *client, QString path, QJsonArray *out) -> QCoro::Task<> {
        const QStringList paths{path};
        *out = co_await client->storage().from(kHarbourBucket).remove(paths);
    }(caller.client.get(), path, &removed));
    return removed.size();
}

// Anna skippers a cruise with Ben in its crew; Eve sails with neither.
class HarboursBackend : public CruisesBackend
{
protected:
    void SetUp() override
    {
        CruisesBackend::SetUp();
        anna = signUp("harbours-anna", QStringLiteral("Anna"));
        ben = signUp("harbours-ben", QStringLiteral("Ben"));
        eve = signUp("harbours-eve", QStringLiteral("Eve"));
        // Saving the cruise is what makes Ben a crew member, so it follows the sign-ups. Eve is
        // left out of it on purpose: she is the outsider of the tests.
        save(anna, cruiseOf(anna, QStringLiteral("Harbour cruise"), {&ben}));
    }

    Account anna;
    Account ben;
    Account eve;
};

TEST_F(HarboursBackend, TheServerKeepsTheFirstTimeAndStampsEveryChange)
{
    // Five seconds of slack allow for rounding and small differences between this clock and the
    // database's, yet stay far from the dates of 2000 that the client sends.
    const QString id = newId();
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-5);
    // Times the client sends are not taken.
    ASSERT_EQ(harbourUpsert(anna,
                            {{QStringLiteral("id"), id},
                             {QStringLiteral("name"), QStringLiteral("Stiniva")},
                             {QStringLiteral("createdAt"), QStringLiteral("2000-01-01T00:00:00Z")},
                             {QStringLiteral("changedAt"), QStringLiteral("2000-01-01T00:00:00Z")}}),
              QString());
    const QJsonObject first = harbourRow(id);
    EXPECT_GE(harbourTime(first, "createdAt"), before);
    EXPECT_GE(harbourTime(first, "changedAt"), before);

    // The times are compared in milliseconds, and the second changedAt must be strictly later; two
    // writes within the same millisecond would look equal.
    QTest::qWait(20);
    // Another user writes this time, with a new createdAt and no changedAt at all: the first must
    // be ignored, and the second must move without being asked for.
    ASSERT_EQ(harbourUpsert(ben,
                            {{QStringLiteral("id"), id},
                             {QStringLiteral("name"), QStringLiteral("Stiniva cove")},
                             {QStringLiteral("createdAt"), QStringLiteral("2001-01-01T00:00:00Z")}}),
              QString());
    const QJsonObject second = harbourRow(id);
    // Compared as stored text rather than as times, so even a change below a millisecond would be
    // noticed.
    EXPECT_EQ(second.value(QStringLiteral("createdAt")), first.value(QStringLiteral("createdAt")));
    EXPECT_GT(harbourTime(second, "changedAt"), harbourTime(first, "changedAt"));
    EXPECT_EQ(second.value(QStringLiteral("name")).toString(), QStringLiteral("Stiniva cove"));
}

TEST_F(HarboursBackend, EverySignedInUserReadsAndChangesAHarbourAndNobodyDeletesIt)
{
    const QString id = newId();
    ASSERT_EQ(harbourUpsert(anna, {{QStringLiteral("id"), id}, {QStringLiteral("name"), QStringLiteral("Vis")}}),
              QString());

    // The accounts are held by pointer, since they belong to the fixture and carry their own
    // clients.
    const struct {
        const char *who;
        const Account *caller;
    } cases[] = {{"the creator", &anna}, {"a plain crew member", &ben}, {"an outsider", &eve}};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(readAs(*c.caller, kHarbourTable, QStringLiteral("id"), id).size(), 1);
        // Each caller writes a different name, such as "Vis by Ben" after "Vis by Anna"; with the
        // same name, a write that had no effect would go unnoticed.
        const QString name = QStringLiteral("Vis by ") + c.caller->name;
        EXPECT_EQ(harbourUpsert(*c.caller, {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}}), QString());
        EXPECT_EQ(harbourRow(id).value(QStringLiteral("name")).toString(), name);
        // The delete comes last in each round, and the row must survive it, since the next caller
        // reads and changes the same harbour.
        harbourDelete(*c.caller, id);
        EXPECT_FALSE(harbourRow(id).isEmpty());
    }
}

TEST_F(HarboursBackend, PicturesGoOnlyIntoTheFolderOfAStoredHarbour)
{
    const QString id = newId();
    // A row with nothing but an id is accepted, and it is enough for the storage rule, which looks
    // for the harbour's id.
    ASSERT_EQ(harbourUpsert(anna, {{QStringLiteral("id"), id}}), QString());

    // The first segment of the path must be the id of a stored harbour. The second case has a
    // well-formed id without a row, the third has no folder, and the last has a real id in the
    // wrong place, as the file's name.
    const struct {
        const char *what;
        QString path;
        bool accepted;
    } cases[] = {
        {"the folder of a stored harbour", id + QStringLiteral("/a.jpg"), true},
        {"the folder of a harbour that does not exist", newId() + QStringLiteral("/a.jpg"), false},
        {"no folder", QStringLiteral("a.jpg"), false},
        {"a harbour's id as the file", QStringLiteral("x/") + id, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Eve uploads although Anna created the harbour, so the accepted case also shows that the
        // uploader need not be the creator.
        EXPECT_EQ(harbourUpload(eve, c.path, "jpeg"), c.accepted);
    }

    // Every signed-in user reads the picture; only its uploader replaces or removes it.
    const QString path = id + QStringLiteral("/a.jpg");
    EXPECT_EQ(harbourDownload(ben, path), QByteArray("jpeg"));
    EXPECT_EQ(harbourDownload(anna, path), QByteArray("jpeg"));
    // Ben can read the file and asks to overwrite it, so what stops him is that the file is Eve's
    // and not that the path is taken.
    EXPECT_FALSE(harbourUpload(ben, path, "other", true));
    EXPECT_EQ(harbourRemoveFile(ben, path), 0);
    // The old bytes are still there, so neither Ben's overwrite nor his removal had an effect
    // behind its answer.
    EXPECT_EQ(harbourDownload(eve, path), QByteArray("jpeg"));
    EXPECT_EQ(harbourRemoveFile(eve, path), 1);
}

// A crew member of the cruise opens the routing map, switches the anchorage layer on, taps a stored harbour
// and saves a changed protection; the anchorage guide answers from a scripted server.
class HarbourFromRoutingMap : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        // Without transitions a page is in place as soon as it is pushed, and the test need not
        // wait for animations. The switch is static, so TearDown turns it on again.
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        AppState::instance().offlineMode = false;
        // An empty list of base layers leaves the map without a background to fetch.
        setBaseMapLayersFactory([] {
            return QList<MapLayer *>();
        });
        // Both functions give access to objects shared by the whole process, so fresh values drop
        // whatever an earlier test had set there.
        routingMapJoins() = RoutingMapJoins::defaults();
        mapWeatherJoins() = MapWeatherJoins();
        joinMaritimeLocationDetails();
        // The answer does not depend on the area asked for: each search finds the same single
        // place. Other paths, the weather requests among them, get a 404.
        guide = std::make_unique<test::ScriptedHttpServer>([](const test::ScriptedHttpServer::Request &request) {
            if (request.path() == "/api/map-search") {
                return test::ScriptedHttpServer::Answer{
                    200,
                    R"({"results":[{"id":99,"name":"Guide cove","coordinate":{"latitude":-70.0,"longitude":1}}]})"};
            }
            return test::ScriptedHttpServer::Answer{404, "{}"};
        });
        // The guide and both weather services are pointed at the scripted server, so the screen's
        // requests stay on this machine.
        test::runTask([](QString url) -> QCoro::Task<> {
            SettingsStore &preferences = AppState::instance().preferences();
            for (const char *key : {"navily.url", "weather.forecastUrl", "weather.marineUrl"}) {
                co_await preferences.setString(QString::fromLatin1(key), url);
            }
        }(guide->baseUrl().toString()));
        skipper = signUp("harbour-map-skipper", QStringLiteral("Sara"));
        crewMate = signUp("harbour-map-crew", QStringLiteral("Cleo"));
        cruise = cruiseOf(skipper, QStringLiteral("Harbour week"), {&crewMate});
        save(skipper, cruise);
        // Changed after the save and only in this copy, which is later given to the screen: the
        // stored cruise is unaffected, while the screen sees it as a plain crew member does.
        cruise.hasSkipperRights = false;
        actAs(crewMate);
        root = test::showRoot(QSize(900, 800));
    }

    void TearDown() override
    {
        // A failed test may leave dialogs open, even several on top of each other, so they are
        // closed one by one until none is shown.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        // The widgets go first, while the layers factory and the joins they were built with are
        // still set.
        test::closeRoot(root);
        setBaseMapLayersFactory({});
        routingMapJoins() = RoutingMapJoins::defaults();
        mapWeatherJoins() = MapWeatherJoins();
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    Account skipper;
    Account crewMate;
    CruisesData cruise;
    std::unique_ptr<test::ScriptedHttpServer> guide;
    std::unique_ptr<MainApp> root;
};

TEST_F(HarbourFromRoutingMap, ACrewMemberOpensAStoredHarbourAndSavesItsProtection)
{
    // A latitude band no other test uses.
    const double latitude = -70.0 - QRandomGenerator::global()->bounded(1000) / 1000.0;
    // The latitude falls between -70.999 and -70.0 and the longitude between -170.0 and 169.999,
    // clear of the 180th meridian. Users cannot delete harbours, so those of earlier runs may
    // still be stored; random places make it unlikely that one of them is in view and spoils the
    // marker count below.
    const double longitude = -170.0 + QRandomGenerator::global()->bounded(340000) / 1000.0;
    const QString id = newId();
    ASSERT_EQ(harbourUpsert(skipper,
                            {{QStringLiteral("id"), id},
                             {QStringLiteral("name"), QStringLiteral("Stored cove")},
                             {QStringLiteral("positionLat"), latitude},
                             {QStringLiteral("positionLng"), longitude},
                             {QStringLiteral("protectionList"), QStringLiteral("[\"north\"]")}}),
              QString());

    auto *map = new FullScreenRoutingMapScreen(cruise);
    root->navigator()->push(map);
    // Moving the map and switching the layer on make sense only once the screen has finished its
    // setup and the map has been drawn.
    ASSERT_TRUE(QTest::qWaitFor(
        [map] {
            return map->setUpDone() && map->map()->isRendered();
        },
        test::scaledMs(std::chrono::seconds(20))));
    // The map moves before the layer is switched on, so the anchorages are loaded with the stored
    // harbour in view.
    map->map()->jumpTo(LatLng{latitude, longitude}, 14.0);
    test::runTask(map->toggleAnchorages());
    const QList<MapMarker> markers = map->state().anchorageMarkers;
    QStringList keys;
    for (const MapMarker &marker : markers) {
        keys << marker.key;
    }
    // Fatal on purpose: the position of this key is used as an index below, and for a missing key
    // it would be -1.
    ASSERT_TRUE(keys.contains(QStringLiteral("anchorage_") + id)) << keys.join(u',').toStdString();
    EXPECT_EQ(keys.size(), 2) << "the stored harbour and the guide's";

    // A crew member's tap opens the details page at once.
    markers.at(int(keys.indexOf(QStringLiteral("anchorage_") + id))).gestures.tap();
    // Until the details page is on top, the cast meets the map screen and gives null, so the wait
    // goes on.
    MaritimeLocationDetailsScreen *page = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            page = qobject_cast<MaritimeLocationDetailsScreen *>(root->navigator()->top());
            return page != nullptr;
        },
        test::scaledMs(std::chrono::seconds(10))));
    EXPECT_EQ(page->location().name, QStringLiteral("Stored cove"));
    // The selection comes from the stored list ["north"]. It is checked before the click, because
    // the click is to add a direction to it.
    ASSERT_TRUE(page->protectionSelector()->isSelected(ProtectionDirection::north));
    // Sector 4 is the southern one, as the saved list shows: the click turns ["north"] into
    // ["north","south"].
    QTest::mouseClick(
        page->protectionSelector(), Qt::LeftButton, {}, page->protectionSelector()->sectorCentre(4).toPoint());
    // Saving closes the page and deletes it, perhaps only on a later turn of the event loop. The
    // guarded pointer becomes null at that moment, whereas page itself would dangle.
    QPointer<MaritimeLocationDetailsScreen> alive(page);
    test::runTask(page->save());
    EXPECT_TRUE(QTest::qWaitFor(
        [alive] {
            return alive.isNull();
        },
        test::scaledMs(std::chrono::seconds(5))));
    EXPECT_EQ(root->navigator()->top(), map);
    // Read back from the database and not from the page, so it shows what was really written: the
    // new direction is added and the name is kept.
    const QJsonObject row = harbourRow(id);
    EXPECT_EQ(row.value(QStringLiteral("protectionList")).toString(), QStringLiteral("[\"north\",\"south\"]"));
    EXPECT_EQ(row.value(QStringLiteral("name")).toString(), QStringLiteral("Stored cove"));
}

} // namespace velmar::harbours_backend_test
