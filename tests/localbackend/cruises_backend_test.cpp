// The cruise schema of the project's migrations against the shared stand-in: the row rules of cruises, crews,
// ships and documents, the whole-cruise save and the cruise list read back through the application's records,
// the route procedures, the ship delete, the crew invitation and the view crew mates see each other through.
#include "app/app_state.h"
#include "auth/user_data.h"
#include "backend_fixture.h"
#include "cruise_fixture.h"
#include "cruises/cruises_data.h"
#include "localbackend/pg.h"
#include "platform/supabase/supabase_client.h"
#include "support/app_fixture.h"
#include "support/test_env.h"
#include "utils/json_text_writer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace velmar
{
namespace
{

using test::LocalBackend;

using namespace cruise_fixture;

// Books the amount on the cash the cruise object holds at the moment of the call, since
// cruise.shipsCash.id is read here. A test that gives the cruise another cash afterwards keeps
// bookings that name the old one. The payer may be another crew member than the one who later
// saves the cruise. The time is the current moment, so tests that need a fixed order of bookings
// sort by amount.
ShipsCashMovement expense(const CruisesData &cruise, const Account &payer, double amount, const QString &what)
{
    return ShipsCashMovement::share(what,
                                    QString(),
                                    QString(),
                                    payer.id,
                                    payer.name,
                                    amount,
                                    QStringLiteral("shipsCash"),
                                    QStringLiteral("shipsCash"),
                                    cruise.shipsCash.id,
                                    QDateTime::currentDateTime());
}

// Builds a route with a single point through the JSON reader the application uses for stored
// routes. Id and latitude are the two things that vary; longitude, start and end are fixed. The
// latitude therefore tells two versions of one route apart: route("a", 1) and route("a", 9) share
// their id, and a test reads 1 or 9 from the first point to see which one was kept.
RoutePolyline route(const QString &id, double latitude)
{
    // The point carries no time, so the hours of the route come from its start and end alone.
    const QJsonObject point{{QStringLiteral("lat"), latitude}, {QStringLiteral("lng"), 16.4}};
    return RoutePolyline::fromJson(QJsonObject{
        {QStringLiteral("polylineId"), id},
        {QStringLiteral("start"), QStringLiteral("2030-06-01T08:00:00.000Z")},
        {QStringLiteral("end"), QStringLiteral("2030-06-01T12:00:00.000Z")},
        {QStringLiteral("polyline"), QJsonObject{{QStringLiteral("points"), QJsonArray{point}}}},
    });
}

// ------------------------------------------------------------------------------------------------ the save

TEST_F(CruisesBackend, AWholeCruiseComesBackThroughTheCruiseList)
{
    const Account anna = signUp("anna", QStringLiteral("Anna"));
    const Account ben = signUp("ben", QStringLiteral("Ben"));
    // CruisesData::listFromJson is handed rows and no user, while the cruises it returns say
    // whether there are skipper rights. The test therefore sets the application's current user
    // before it reads as somebody: the creator here, the crew member further down.
    AppState::instance().user = anna.user();

    // The crew starts with the creator and goes on with the accounts in the order given, so
    // crew[0] is Anna and crew[1] is Ben. The checks by index below rest on that order.
    CruisesData cruise = cruiseOf(anna, QStringLiteral("Kornati"), {&ben});
    cruise.description = QStringLiteral("Two weeks");
    cruise.startPlace.name = QStringLiteral("Split");
    cruise.startPlace.location = {43.5, 16.44};
    cruise.startPlace.placeType = PlaceType::marina;
    cruise.endPlace.name = QStringLiteral("Hvar");
    // Paths and names are two lists filled in step: the first name belongs to the first path. A
    // change to one of them needs the same change in the other.
    cruise.documentPath = {QStringLiteral("public/a.pdf"), QStringLiteral("public/b.pdf")};
    cruise.documentName = {QStringLiteral("Charter"), QStringLiteral("Crew list")};
    cruise.crewListLanguage = AppLanguages::hr;
    cruise.cruisesImageUint8ListString = QStringLiteral("iVBORw0KGgo=");
    ShipData ship = ShipData::newDefault();
    ship.name = QStringLiteral("Aurora");
    ship.lengthOverall = 12.5;
    ship.steeringType = SteeringType::tiller;
    cruise.ship = ship;
    cruise.shipsCash.shipsCashCurrency = CashCurrency::britishPound;
    // 40.5 and 9.5 add up to 50.0, and these values are exact in binary floating point, so the
    // balance can be compared with EXPECT_EQ further down without a tolerance.
    cruise.shipsCash.movements = {expense(cruise, anna, 40.5, QStringLiteral("Diesel")),
                                  expense(cruise, ben, 9.5, QStringLiteral("Ice"))};
    // The id is made before the list because the entry inside it has to name its list when it is
    // created. The same id later finds the list in the answer and its entry in the table.
    const QString listId = newId();
    // The names differ in the case of their first letter to show how the answer is sorted. 'W' is
    // code unit 87 and 'w' is 119, so "Week 2" comes before "week 1", although a dictionary order
    // would put them the other way round. The list with listId is stored first here but is
    // expected at index 1 when read.
    cruise.shoppingLists = {
        ShoppingListData::create(
            listId,
            QStringLiteral("week 1"),
            {ShoppingListEntriesData::createNew(
                QStringLiteral("Milk"), 2, ShoppingUnit::l, ShoppingCategory::other, listId, QString())}),
        ShoppingListData::create(newId(), QStringLiteral("Week 2"), {}),
    };
    // The recipe belongs to Ben although Anna saves it, so the check of its userId shows that the
    // save keeps the given owner. Its two entries are handed over as "salt", "Noodles" and are
    // expected back as "Noodles", "salt", because 'N' is code unit 78 and 's' is 115. They carry
    // no list id, as they belong to the recipe.
    cruise.recipes = {RecipeData::createNew(
        QStringLiteral("Pasta"),
        QStringLiteral("for six"),
        {ShoppingListEntriesData::createNew(
             QStringLiteral("salt"), 1, ShoppingUnit::piece, ShoppingCategory::other, QString(), QString()),
         ShoppingListEntriesData::createNew(
             QStringLiteral("Noodles"), 500, ShoppingUnit::g, ShoppingCategory::other, QString(), QString())},
        RecipeData::notPlannedDateTime(),
        ben.id)};
    // Both routes are compared as whole values after the round trip, so a change to what
    // RoutePolyline writes or reads shows up there, not just a lost route.
    cruise.polylineRoutes = QList<RoutePolyline>{route(QStringLiteral("r1"), 43.5), route(QStringLiteral("r2"), 43.6)};
    save(anna, cruise, CruisePayloadOptions{true, true});

    // The row as the list delivers it: flat columns, the server's owner and crew list, no routes unless asked.
    const QJsonObject row = cruiseRow(anna, cruise.id);
    // This has to stop the test: on an empty row the next check, that no routes are contained,
    // would hold for the wrong reason.
    ASSERT_FALSE(row.isEmpty());
    EXPECT_FALSE(row.contains(QStringLiteral("polylineRoutes")));
    EXPECT_EQ(row[QStringLiteral("creatorId")].toString(), anna.id);
    EXPECT_EQ(row[QStringLiteral("userId")].toString(), anna.id);
    // The member list is one text with the user ids joined by a comma and no blank, the creator
    // first. It is what the server derived from the crew, not something this test sent as text.
    EXPECT_EQ(row[QStringLiteral("crewMemberIdList")].toString(), anna.id + u',' + ben.id);
    EXPECT_EQ(row[QStringLiteral("lastModifiedByUserId")].toString(), anna.id);
    EXPECT_EQ(row[QStringLiteral("shipDataId")].toString(), ship.id);
    EXPECT_EQ(idsOf(row[QStringLiteral("shoppingLists")].toArray(), "name"),
              (QStringList{QStringLiteral("Week 2"), QStringLiteral("week 1")}))
        << "headers by name in code-unit order";
    // QJsonObject::keys() returns the keys sorted, hence the alphabetical order here. Comparing
    // the full list also catches a header that starts to carry its entries.
    EXPECT_TRUE(row[QStringLiteral("shoppingLists")][0].toObject().keys()
                == (QStringList{QStringLiteral("categoryAssignments"), QStringLiteral("id"), QStringLiteral("name")}));
    const QJsonObject ownUser = row[QStringLiteral("crew")][0][QStringLiteral("user")].toObject();
    const QStringList userKeys = ownUser.keys();
    // The keys are compared as an exact set, so a column that is added to the embedded user fails
    // this test until it is entered here on purpose. That matters because the user table also has
    // columns that do not belong in a cruise list, such as the key overrides checked in other
    // tests.
    EXPECT_EQ(QSet<QString>(userKeys.cbegin(), userKeys.cend()),
              (QSet<QString>{QStringLiteral("id"),
                             QStringLiteral("name"),
                             QStringLiteral("email"),
                             QStringLiteral("language"),
                             QStringLiteral("photoUrl"),
                             QStringLiteral("imageUint8ListString"),
                             QStringLiteral("passPortNumber"),
                             QStringLiteral("passPortNationality"),
                             QStringLiteral("passPortValidUntil"),
                             QStringLiteral("passPortExhibitionVenue"),
                             QStringLiteral("address"),
                             QStringLiteral("postcode"),
                             QStringLiteral("city"),
                             QStringLiteral("signatureUint8ListString")}));

    // The application's reader takes it as it was saved.
    const QList<CruisesData> read = CruisesData::listFromJson(QJsonArray{cruiseRow(anna, cruise.id, true)});
    // Reading first() from an empty list is undefined, so the size is asserted before the
    // reference is taken. The third argument of cruiseRow above asks for the routes, which the row
    // checked earlier was expected to lack.
    ASSERT_EQ(read.size(), 1);
    const CruisesData &back = read.first();
    EXPECT_EQ(back.name, cruise.name);
    EXPECT_EQ(back.description, cruise.description);
    EXPECT_EQ(back.cruisesStartDateTime, cruise.cruisesStartDateTime);
    EXPECT_EQ(back.cruisesEndDateTime, cruise.cruisesEndDateTime);
    EXPECT_EQ(back.startPlace.name, QStringLiteral("Split"));
    EXPECT_EQ(back.startPlace.location.latitude, 43.5);
    EXPECT_EQ(back.startPlace.placeType, PlaceType::marina);
    EXPECT_EQ(back.startPlace.cruisesId, cruise.id) << "a cruise's place carries the cruise";
    EXPECT_EQ(back.endPlace.name, QStringLiteral("Hvar"));
    EXPECT_EQ(back.documentPath, cruise.documentPath);
    EXPECT_EQ(back.documentName, cruise.documentName);
    EXPECT_EQ(back.crewListLanguage, AppLanguages::hr);
    EXPECT_EQ(back.cruisesImageUint8ListString, cruise.cruisesImageUint8ListString);
    EXPECT_TRUE(back.hasSkipperRights);
    ASSERT_EQ(back.crew.size(), 2);
    // The crew row keeps the id the application gave it, so a later save can address the same row.
    EXPECT_EQ(back.crew[0].id, cruise.crew[0].id);
    EXPECT_EQ(back.crew[0].userId, anna.id);
    EXPECT_TRUE(back.crew[0].creator);
    EXPECT_EQ(back.crew[1].userId, ben.id);
    EXPECT_EQ(back.crew[1].user.name, QStringLiteral("Ben"));
    EXPECT_EQ(back.crew[1].role, CruisesBoardRole::guest);
    ASSERT_TRUE(back.ship.has_value());
    EXPECT_EQ(back.ship->name, QStringLiteral("Aurora"));
    EXPECT_EQ(back.ship->lengthOverall, 12.5);
    EXPECT_EQ(back.ship->steeringType, SteeringType::tiller);
    EXPECT_EQ(back.shipsCash.id, cruise.shipsCash.id);
    EXPECT_EQ(back.shipsCash.shipsCashCurrency, CashCurrency::britishPound);
    // The cash object was filled with bookings and not with a balance: 40.5 + 9.5 = 50.0 is worked
    // out from them.
    EXPECT_EQ(back.shipsCash.saldo, 50.0) << "the balance is the sum of the bookings";
    ASSERT_EQ(back.shoppingLists.size(), 2);
    // Index 1 is "week 1", which sorts behind "Week 2" by its lower-case letter.
    EXPECT_EQ(back.shoppingLists[1].id, listId);
    ASSERT_EQ(back.recipes.size(), 1);
    EXPECT_EQ(back.recipes[0].userId, ben.id);
    ASSERT_EQ(back.recipes[0].entries.size(), 2);
    EXPECT_EQ(back.recipes[0].entries[0].name, QStringLiteral("Noodles"));
    EXPECT_EQ(back.recipes[0].entries[0].amount, 500.0);
    // The routes are optional, and the comparison below dereferences them, so a missing value has
    // to end the test here.
    ASSERT_TRUE(back.polylineRoutes.has_value());
    EXPECT_EQ(*back.polylineRoutes, *cruise.polylineRoutes);
    // The list headers carry no entries, so the saved entry is looked up in its own table by the
    // id of its list. The bookings are counted in the same way by the id of their cash.
    EXPECT_EQ(stored(QStringLiteral("shoppingListEntriesData"), QStringLiteral("shoppingListId=eq.") + listId).size(),
              1);
    EXPECT_EQ(
        stored(QStringLiteral("shipsCashMovement"), QStringLiteral("shipsCashId=eq.") + cruise.shipsCash.id).size(), 2);

    // The crew member finds it in their list too, without skipper rights.
    AppState::instance().user = ben.user();
    // The row is fetched with Ben's client and read with Ben as the current user. Both have to
    // change together, otherwise the answer of one person would be judged by the rights of
    // another.
    const QList<CruisesData> forBen = CruisesData::listFromJson(QJsonArray{cruiseRow(ben, cruise.id)});
    ASSERT_EQ(forBen.size(), 1);
    EXPECT_FALSE(forBen.first().hasSkipperRights);
}

// Saves four cruises of one creator and compares the active list and the full list with the names
// expected in each. The cases enclose the limit from both sides: a cruise that ended 23 hours ago
// still counts as active and one that ended 25 hours ago does not. The hour to spare on either
// side keeps the time the test itself needs from deciding the result.
TEST_F(CruisesBackend, TheActiveListLeavesOutCruisesThatAreOverOrExcluded)
{
    const Account anna = signUp("active", QStringLiteral("Anna"));

    // One cruise per case. The last field is the expectation for the active list; the full list is
    // expected to hold each of the cases.
    struct Case {
        const char *name;
        int endInHours; // from now
        bool excluded;
        bool active;
    };

    const Case cases[] = {
        {"running", 48, false, true},
        {"ended 23 hours ago", -23, false, true},
        {"ended 25 hours ago", -25, false, false},
        {"running but excluded", 48, true, false},
    };
    QStringList active;
    QStringList all;
    for (const Case &c : cases) {
        CruisesData cruise = cruiseOf(anna, QString::fromLatin1(c.name));
        // The start lies ten days back so that it comes before the end in each case, also in the
        // one that ended 25 hours ago.
        cruise.cruisesStartDateTime = QDateTime::currentDateTime().addDays(-10);
        // Hours are turned into seconds, for example -25 * 3600 = -90000, which sets the end a
        // little more than a day back.
        cruise.cruisesEndDateTime = QDateTime::currentDateTime().addSecs(c.endInHours * 3600);
        save(anna, cruise);
        if (c.excluded) {
            // The mark is set by a direct update after the save, with the creator's own client.
            // The lambda is a coroutine and gets its values as parameters, because parameters are
            // copied into the coroutine frame, whereas captures would stay in the temporary lambda
            // object.
            test::runTask([](SupabaseClient *client, QString id) -> QCoro::Task<> {
                const QJsonObject change{{QStringLiteral("excludeFromActive"), true}};
                co_await client->from(QStringLiteral("cruisesData"))
                    .update(change)
                    .eq(QStringLiteral("id"), id)
                    .execute();
            }(anna.client.get(), cruise.id));
        }
        all << QString::fromLatin1(c.name);
        if (c.active)
            active << QString::fromLatin1(c.name);
    }
    QStringList activeNames = idsOf(cruiseRows(anna, true, false), "name");
    QStringList allNames = idsOf(cruiseRows(anna, false, false), "name");
    // This test is about which cruises are listed and not about their order, so the names are
    // sorted on both sides before the comparison.
    activeNames.sort();
    allNames.sort();
    active.sort();
    all.sort();
    EXPECT_EQ(activeNames, active);
    EXPECT_EQ(allNames, all);
}

// Saves a cruise twice and checks which parts the second save replaces and which it leaves alone.
// The crew, the co-skippers and the name of a list follow the second save. The entries of that
// list, the settings of the cash, a stored booking and the routes keep the state of the first one.
TEST_F(CruisesBackend, TheSaveReplacesTheCrewAndKeepsWhatItDoesNotCarry)
{
    const Account anna = signUp("keep", QStringLiteral("Anna"));
    const Account ben = signUp("keep", QStringLiteral("Ben"));
    const Account cleo = signUp("keep", QStringLiteral("Cleo"));
    CruisesData cruise = cruiseOf(anna, QStringLiteral("Keep"), {&ben, &cleo});
    const QString listId = newId();
    // The entry is kept in a variable because its id is needed again at the end, after a save that
    // no longer mentions it.
    const ShoppingListEntriesData milk = ShoppingListEntriesData::createNew(
        QStringLiteral("Milk"), 2, ShoppingUnit::l, ShoppingCategory::other, listId, QString());
    cruise.shoppingLists = {ShoppingListData::create(listId, QStringLiteral("Food"), {milk})};
    cruise.shipsCash.movements = {expense(cruise, anna, 10, QStringLiteral("Fuel"))};
    cruise.polylineRoutes = QList<RoutePolyline>{route(QStringLiteral("r1"), 43.5)};
    save(anna, cruise, CruisePayloadOptions{false, true});
    // Cleo becomes a co-skipper between the two saves, so that her leaving also has a stored
    // co-skipper id to clear.
    setCoSkippers(anna, cruise.id, cleo.id);
    // The stored text itself is kept, not parsed routes, so that the later comparison also notices
    // routes that were rewritten with the same content.
    const QString routesBefore = storedCruise(cruise.id)[QStringLiteral("polylineRoutes")].toString();

    // Cleo leaves the crew; the list comes as a header only; the cash and its booking come changed, with a
    // new booking; the routes were not loaded on this device.
    cruise.crew.removeAt(2);
    // Taking a member out needs the user id named as taken out, besides the missing crew entry. A
    // member who is just absent from the sent crew stays, as ASaveRemovesOnlyTheMembersItTookOut
    // shows.
    const QStringList takenOut{cleo.id};
    // The id is the old one and the name is new, with no entries. The save is expected to rename
    // the list and not to read the empty entries as a wish to delete them.
    cruise.shoppingLists = {ShoppingListData::create(listId, QStringLiteral("Food and drinks"), {})};
    cruise.shipsCash.shipsCashCurrency = CashCurrency::dollar;
    cruise.shipsCash.shipsCashClosed = true;
    // This booking is already stored with the amount 10. It is sent again under the same id with
    // 999, next to a booking the table does not have yet, so one save covers both an existing and
    // a new one.
    cruise.shipsCash.movements[0].amount = 999;
    cruise.shipsCash.movements.append(expense(cruise, ben, 5, QStringLiteral("Bread")));
    // An unset optional stands for routes this device has not loaded, so the save must not treat
    // it as a cruise without routes.
    cruise.polylineRoutes.reset();
    save(anna, cruise, CruisePayloadOptions{false, true, takenOut});

    const QJsonObject row = storedCruise(cruise.id);
    EXPECT_EQ(row[QStringLiteral("crewMemberIdList")].toString(), anna.id + u',' + ben.id);
    EXPECT_EQ(row[QStringLiteral("coSkipperUserIds")].toString(), QString()) << "a co-skipper who left is dropped";
    EXPECT_EQ(row[QStringLiteral("polylineRoutes")].toString(), routesBefore) << "unloaded routes keep the stored ones";
    EXPECT_EQ(idsOf(stored(QStringLiteral("crewData"), QStringLiteral("cruisesId=eq.") + cruise.id), "userId").size(),
              2);
    // Besides the stored lists, the effect on access is checked: the member who left can no longer
    // read the cruise with her own client.
    EXPECT_TRUE(readAs(cleo, QStringLiteral("cruisesData"), QStringLiteral("id"), cruise.id).isEmpty());

    const QJsonArray entries =
        stored(QStringLiteral("shoppingListEntriesData"), QStringLiteral("shoppingListId=eq.") + listId);
    EXPECT_EQ(idsOf(entries), QStringList{milk.id}) << "entries the header did not carry stay";
    EXPECT_EQ(stored(QStringLiteral("shoppingListData"), QStringLiteral("id=eq.") + listId)[0][QStringLiteral("name")],
              QStringLiteral("Food and drinks"));

    // The whole-cruise save may create the cash and add bookings, but it does not change settings
    // that are stored already. Otherwise a device with an old copy would undo a newer setting. The
    // settings are written on their own, straight into their table, in
    // TheCrewWritesListsAndBookingsStraightIntoTheTables.
    const QJsonObject cash =
        stored(QStringLiteral("shipsCashData"), QStringLiteral("id=eq.") + cruise.shipsCash.id)[0].toObject();
    EXPECT_EQ(cash[QStringLiteral("shipsCashCurrency")].toInt(), 1) << "stored cash state is not overwritten";
    EXPECT_FALSE(cash[QStringLiteral("shipsCashClosed")].toBool());
    // Sorting by amount gives a fixed order: the new booking of 5 first and the stored one of 10
    // second. If the changed amount had been taken over, the second value would be 999.
    const QJsonArray bookings = stored(QStringLiteral("shipsCashMovement"),
                                       QStringLiteral("shipsCashId=eq.%1&order=amount").arg(cruise.shipsCash.id));
    ASSERT_EQ(bookings.size(), 2) << "a new booking is added";
    EXPECT_EQ(bookings[0][QStringLiteral("amount")].toDouble(), 5.0);
    EXPECT_EQ(bookings[1][QStringLiteral("amount")].toDouble(), 10.0) << "a stored booking is not overwritten";

    // A later save naming another ship's cash keeps the cruise on its own.
    CruisesData stale = cruise;
    // The cash object and the reference in the cruise both carry the id, so both are changed to
    // describe one consistent but different cash. The save must neither link the cruise to it nor
    // leave a row for it behind.
    stale.shipsCash = ShipsCashData::newDefault();
    stale.shipsCashId = stale.shipsCash.id;
    save(anna, stale);
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("shipsCashId")].toString(), cruise.shipsCash.id);
    EXPECT_TRUE(stored(QStringLiteral("shipsCashData"), QStringLiteral("id=eq.") + stale.shipsCash.id).isEmpty());
}

// A crew member without skipper rights sends a whole cruise with changes to nearly everything. The
// call is not refused: the lists and recipes are stored, and the parts that are reserved for
// skippers are passed over without an error. That lets the application use one save for the whole
// crew.
TEST_F(CruisesBackend, APlainCrewMembersSaveWritesOnlyListsAndRecipes)
{
    const Account anna = signUp("plain", QStringLiteral("Anna"));
    const Account ben = signUp("plain", QStringLiteral("Ben"));
    const CruisesData cruise = cruiseOf(anna, QStringLiteral("Original"), {&ben});
    save(anna, cruise);

    CruisesData changed = cruise;
    changed.name = QStringLiteral("Taken over");
    // The creator is at index 0, so after the removal first() is Ben, who is then marked as the
    // creator. The two lines depend on this order; swapped, they would mark Anna and then remove
    // her.
    changed.crew.removeAt(0);
    changed.crew.first().creator = true;
    // The ship is kept in a variable because its id is looked up later: the row of the cruise must
    // not point to it, and the ship table must not hold it either.
    ShipData ship = ShipData::newDefault();
    changed.ship = ship;
    changed.shoppingLists = {ShoppingListData::create(newId(), QStringLiteral("Snacks"), {})};
    changed.recipes = {RecipeData::createNew(QStringLiteral("Soup"), {}, {}, RecipeData::notPlannedDateTime(), ben.id)};
    save(ben, changed);

    const QJsonObject row = storedCruise(cruise.id);
    // The name, the crew and the ship are still those of the creator's save. The two checks at the
    // end, on lists and recipes, show that the same call did store the parts a crew member may
    // write.
    EXPECT_EQ(row[QStringLiteral("name")].toString(), QStringLiteral("Original"));
    EXPECT_EQ(row[QStringLiteral("crewMemberIdList")].toString(), anna.id + u',' + ben.id);
    EXPECT_TRUE(row[QStringLiteral("shipDataId")].isNull());
    EXPECT_TRUE(stored(QStringLiteral("shipData"), QStringLiteral("id=eq.") + ship.id).isEmpty());
    EXPECT_EQ(idsOf(stored(QStringLiteral("shoppingListData"), QStringLiteral("cruisesId=eq.") + cruise.id), "name"),
              QStringList{QStringLiteral("Snacks")});
    EXPECT_EQ(idsOf(stored(QStringLiteral("recipeData"), QStringLiteral("cruisesId=eq.") + cruise.id), "name"),
              QStringList{QStringLiteral("Soup")});
}

// ------------------------------------------------------------------------------------------------ rights

TEST_F(CruisesBackend, AnOutsiderReachesNothingOfACruise)
{
    const Account anna = signUp("rights", QStringLiteral("Anna"));
    const Account ben = signUp("rights", QStringLiteral("Ben"));
    const Account eve = signUp("rights", QStringLiteral("Eve"));
    CruisesData cruise = cruiseOf(anna, QStringLiteral("Private"), {&ben});
    cruise.ship = ShipData::newDefault();
    const QString listId = newId();
    cruise.shoppingLists = {ShoppingListData::create(listId, QStringLiteral("Food"), {})};
    save(anna, cruise);

    // One table with the column and value to look for. The same query is run twice, by the
    // outsider and by the crew member.
    struct Read {
        const char *table;
        const char *column;
        QString value;
        qsizetype rows; // what the crew member reads
    };

    // The row counts follow from the cruise built above: two crew rows for Anna and Ben, one row
    // for the rest. The place is looked up by the id of the start place, so one row is expected
    // whatever other places the cruise has.
    const Read reads[] = {
        {"cruisesData", "id", cruise.id, 1},
        {"crewData", "cruisesId", cruise.id, 2},
        {"shipData", "id", cruise.ship->id, 1},
        {"placeData", "id", cruise.startPlace.id, 1},
        {"shoppingListData", "cruisesId", cruise.id, 1},
        {"shipsCashData", "cruisesId", cruise.id, 1},
    };
    // Reading as the crew member gives meaning to the empty answer of the outsider. With the first
    // check alone, a misspelt column or a row that was never saved could look like a refusal.
    for (const Read &read : reads) {
        EXPECT_TRUE(
            readAs(eve, QString::fromLatin1(read.table), QString::fromLatin1(read.column), read.value).isEmpty())
            << read.table;
        EXPECT_EQ(readAs(ben, QString::fromLatin1(read.table), QString::fromLatin1(read.column), read.value).size(),
                  read.rows)
            << read.table << " is the crew's";
    }

    // Direct changes of rows the caller cannot see change nothing.
    test::runTask([](SupabaseClient *eve, QString cruiseId, QString listId) -> QCoro::Task<> {
        // Row rules hide rows from an update or a delete instead of raising an error, so these
        // calls are expected to finish normally. What counts is the stored state checked
        // afterwards. Inside this lambda eve is the client and not the account.
        const QJsonObject rename{{QStringLiteral("name"), QStringLiteral("mine")}};
        co_await eve->from(QStringLiteral("cruisesData")).update(rename).eq(QStringLiteral("id"), cruiseId).execute();
        co_await eve->from(QStringLiteral("shoppingListData"))
            .update(rename)
            .eq(QStringLiteral("id"), listId)
            .execute();
        co_await eve->from(QStringLiteral("shoppingListData")).delete_().eq(QStringLiteral("id"), listId).execute();
    }(eve.client.get(), cruise.id, listId));
    // The unchanged names show that the updates had no effect, and the fact that there is still a
    // first list row shows the same for the delete.
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("name")].toString(), QStringLiteral("Private"));
    EXPECT_EQ(stored(QStringLiteral("shoppingListData"), QStringLiteral("id=eq.") + listId)[0][QStringLiteral("name")],
              QStringLiteral("Food"));

    // Procedures refuse with 42501 whoever is not entitled.
    CruisesData hijack = cruiseOf(eve, QStringLiteral("mine"));
    // The cruise is built as a complete one of Eve's own, with her as creator and crew, and then
    // gets the id of Anna's cruise. The refusal must therefore come from who is entitled to the
    // stored cruise, because the sent data by itself would name Eve as entitled.
    hijack.id = cruise.id;
    // Inside this test the variable hides the helper function of the same name, so route(...)
    // cannot be called below this line. An id is enough, since the calls that use it are expected
    // to be refused for their caller.
    const QJsonObject route{{QStringLiteral("polylineId"), QStringLiteral("x")}};

    // One procedure call that must be refused, with the account that makes it and its arguments by
    // parameter name.
    struct Refused {
        const char *what;
        const Account *caller;
        const char *function;
        QJsonObject args;
    };

    // The cases pair each procedure with somebody who lacks the right for it, and not just
    // outsiders: a plain crew member may read the cruise but not delete it, name co-skippers or
    // change routes. One case concerns the creator: p_user_id has to be the caller's own id, so
    // even Anna cannot delete with Ben's id.
    const Refused refused[] = {
        {"an outsider saves over the cruise", &eve, "sync_cruises_data", syncArgs(hijack)},
        {"an outsider deletes it", &eve, "delete_cruise", {{"p_cruise_id", cruise.id}, {"p_user_id", eve.id}}},
        {"a crew member deletes it", &ben, "delete_cruise", {{"p_cruise_id", cruise.id}, {"p_user_id", ben.id}}},
        {"a crew member names co-skippers",
         &ben,
         "set_cruise_co_skippers",
         {{"p_cruises_id", cruise.id}, {"p_user_ids", ben.id}}},
        {"a crew member changes a route",
         &ben,
         "upsert_cruise_route",
         {{"p_cruise_id", cruise.id}, {"p_route", route}}},
        {"an outsider appends a route", &eve, "append_cruise_route", {{"p_cruise_id", cruise.id}, {"p_route", route}}},
        {"an outsider loads another user's cruises",
         &eve,
         "load_cruises_full",
         {{"p_user_id", anna.id}, {"p_only_active", false}, {"p_with_routes", true}}},
        {"the creator deletes in another user's name",
         &anna,
         "delete_cruise",
         {{"p_cruise_id", cruise.id}, {"p_user_id", ben.id}}},
        {"a crew member deletes the ship",
         &ben,
         "delete_ship_data",
         {{"p_ship_id", cruise.ship->id}, {"p_cruise_id", cruise.id}}},
    };
    // 42501 is PostgreSQL's code for insufficient privilege. Comparing the code and not just the
    // failure keeps a wrong argument name or a broken procedure from passing as a refusal.
    for (const Refused &r : refused)
        EXPECT_EQ(rpc(*r.caller, QString::fromLatin1(r.function), r.args).code, QStringLiteral("42501")) << r.what;
    // After all the refused calls the cruise still has its creator and the ship still exists, so a
    // call that reported an error did not change part of the data on the way.
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("creatorId")].toString(), anna.id);
    EXPECT_EQ(stored(QStringLiteral("shipData"), QStringLiteral("id=eq.") + cruise.ship->id).size(), 1);
}

// The application writes lists, entries, bookings and the cash's settings straight into the tables, as
// upserts that send the key too.
TEST_F(CruisesBackend, TheCrewWritesListsAndBookingsStraightIntoTheTables)
{
    const Account anna = signUp("direct", QStringLiteral("Anna"));
    const Account ben = signUp("direct", QStringLiteral("Ben"));
    const Account eve = signUp("direct", QStringLiteral("Eve"));
    const CruisesData cruise = cruiseOf(anna, QStringLiteral("Direct"), {&ben});
    save(anna, cruise);
    const QString cashId = cruise.shipsCash.id;

    // The list exists in memory and has not been saved with the cruise. The first write of the
    // table below stores it, and the entry that follows refers to its id.
    const ShoppingListData list = ShoppingListData::create(newId(), QStringLiteral("Market"), {});
    // The last argument names Anna as the one who added the entry, while Ben sends it. The stored
    // row is expected to name Ben, because the server goes by the caller and not by the sent
    // value.
    ShoppingListEntriesData entry = ShoppingListEntriesData::createNew(
        QStringLiteral("Figs"), 1, ShoppingUnit::kg, ShoppingCategory::produce, list.id, QString(), QString(), anna.id);
    // The copy keeps the id of the cash that was stored with the cruise, so the upsert meets an
    // existing row and tests the change of settings, not the creation of a second cash.
    ShipsCashData settings = cruise.shipsCash;
    settings.shipsCashCurrency = CashCurrency::euro;
    settings.shipsCashPaymentConfirmation = true;
    const ShipsCashMovement booking = expense(cruise, ben, 12, QStringLiteral("Figs"));

    // The refusal code of an upsert, or "" when it was stored.
    const auto upsert = [](const Account &caller, const QString &table, const QJsonObject &row) {
        // The code is filled through a pointer by the coroutine, and stays empty when nothing is
        // thrown. That lets one comparison in the loop serve both the writes that must succeed and
        // those that must be refused. The conflict column is the id, so sending a row again
        // updates it.
        QString code;
        test::runTask([](SupabaseClient *client, QString table, QJsonObject row, QString *out) -> QCoro::Task<> {
            try {
                co_await client->from(table).upsert(row, QStringLiteral("id")).execute();
            } catch (const PostgrestException &error) {
                *out = error.code();
            }
        }(caller.client.get(), table, row, &code));
        return code;
    };

    // One write, the account that sends it, and the code expected back; an empty code means that
    // the row is stored.
    struct Write {
        const char *what;
        const Account *caller;
        const char *table;
        QJsonObject row;
        const char *code;
    };

    // The order matters. The list is stored before its entries, and the booking is sent twice so
    // that its time stamp can be compared. The skipper and the crew member send the very same
    // settings, one after the other, so the different outcome can come from the caller alone.
    const Write writes[] = {
        {"a crew member adds a list", &ben, "shoppingListData", list.toRow(cruise.id), ""},
        {"an outsider adds a list to the cruise",
         &eve,
         "shoppingListData",
         ShoppingListData::create(newId(), QStringLiteral("Spam"), {}).toRow(cruise.id),
         "42501"},
        {"a crew member adds an entry in another user's name", &ben, "shoppingListEntriesData", entry.toListRow(), ""},
        {"a crew member saves it again", &ben, "shoppingListEntriesData", entry.toListRow(), ""},
        {"an outsider adds an entry",
         &eve,
         "shoppingListEntriesData",
         ShoppingListEntriesData::createNew(
             QStringLiteral("Spam"), 1, ShoppingUnit::piece, ShoppingCategory::other, list.id, QString())
             .toListRow(),
         "42501"},
        {"a crew member books", &ben, "shipsCashMovement", booking.toJson(cashId), ""},
        {"a crew member books it again", &ben, "shipsCashMovement", booking.toJson(cashId), ""},
        {"an outsider books",
         &eve,
         "shipsCashMovement",
         expense(cruise, eve, 1, QStringLiteral("Spam")).toJson(cashId),
         "42501"},
        {"the skipper changes the cash's settings", &anna, "shipsCashData", settings.toTableJson(cruise.id), ""},
        {"a crew member does not", &ben, "shipsCashData", settings.toTableJson(cruise.id), "42501"},
    };
    QString firstStamp;
    for (const Write &write : writes) {
        EXPECT_EQ(upsert(*write.caller, QString::fromLatin1(write.table), write.row), QLatin1String(write.code))
            << write.what;
        // The time stamp is taken right after the first write of the booking, before the case that
        // sends it again. Once it is filled, the later cases on the same table leave it alone,
        // including the outsider's.
        if (QLatin1String(write.table) == u"shipsCashMovement" && firstStamp.isEmpty())
            firstStamp = stored(QStringLiteral("shipsCashMovement"),
                                QStringLiteral("id=eq.") + booking.id)[0][QStringLiteral("updated_at")]
                             .toString();
    }

    // The entry was sent twice under one id, and one row is expected: the second write updated the
    // first. The count by list id below also shows that the outsider's entry was not added.
    const QJsonArray entries = stored(QStringLiteral("shoppingListEntriesData"), QStringLiteral("id=eq.") + entry.id);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0][QStringLiteral("addedByUserId")].toString(), ben.id) << "nobody adds in another's name";
    EXPECT_EQ(stored(QStringLiteral("shoppingListEntriesData"), QStringLiteral("shoppingListId=eq.") + list.id).size(),
              1);
    const QJsonObject stamped =
        stored(QStringLiteral("shipsCashMovement"), QStringLiteral("id=eq.") + booking.id)[0].toObject();
    // The parsed time keeps whole milliseconds in a QDateTime and the rest in a separate field, as
    // a QDateTime holds no finer unit. Comparing milliseconds alone could find two quick writes
    // equal.
    const std::optional<PreciseDateTime> first = parseIsoDateTime(firstStamp);
    const std::optional<PreciseDateTime> second = parseIsoDateTime(stamped[QStringLiteral("updated_at")].toString());
    ASSERT_TRUE(first && second);
    // Both parts are joined into microseconds: 123 ms and 456 µs give 123 * 1000 + 456 = 123456.
    // The second write must be strictly later than the first.
    EXPECT_LT(first->dateTime.toMSecsSinceEpoch() * 1000 + first->microseconds,
              second->dateTime.toMSecsSinceEpoch() * 1000 + second->microseconds)
        << "every change stamps the booking anew";
    EXPECT_TRUE(stamped[QStringLiteral("compensationLockedAt")].isNull());
    // The value written by the skipper is still there, and the crew member's refused attempt came
    // after it.
    EXPECT_TRUE(stored(QStringLiteral("shipsCashData"),
                       QStringLiteral("id=eq.") + cashId)[0][QStringLiteral("shipsCashPaymentConfirmation")]
                    .toBool());

    // The lock of a settlement is the server's.
    test::runTask([](SupabaseClient *ben, QString id) -> QCoro::Task<> {
        // Ben paid for this booking and may store it, as the cases above show. The refusal
        // therefore concerns this one column and not the row.
        const QJsonObject lock{{QStringLiteral("compensationLockedAt"), QStringLiteral("2030-01-01T00:00:00Z")}};
        try {
            co_await ben->from(QStringLiteral("shipsCashMovement")).update(lock).eq(QStringLiteral("id"), id).execute();
            // This is reached when no exception was thrown, which would mean that the update was
            // accepted. Without it, such a run would pass without a single check.
            ADD_FAILURE() << "a client set the lock";
        } catch (const PostgrestException &error) {
            EXPECT_EQ(error.code(), QStringLiteral("42501"));
        }
    }(ben.client.get(), booking.id));
}

// Fills the tables that hang on a cruise, lets the creator delete it, and then looks into each of
// them for rows left over. The refusals for other callers are checked in
// AnOutsiderReachesNothingOfACruise.
TEST_F(CruisesBackend, OnlyTheCreatorDeletesACruiseWithEverythingUnderIt)
{
    const Account anna = signUp("delete", QStringLiteral("Anna"));
    const Account ben = signUp("delete", QStringLiteral("Ben"));
    CruisesData cruise = cruiseOf(anna, QStringLiteral("Gone"), {&ben});
    cruise.ship = ShipData::newDefault();
    const QString listId = newId();
    cruise.shoppingLists = {ShoppingListData::create(
        listId,
        QStringLiteral("Food"),
        {ShoppingListEntriesData::createNew(
            QStringLiteral("Tea"), 1, ShoppingUnit::piece, ShoppingCategory::other, listId, QString())})};
    cruise.recipes = {RecipeData::createNew(QStringLiteral("Soup"), {}, {}, RecipeData::notPlannedDateTime(), {})};
    cruise.shipsCash.movements = {expense(cruise, anna, 3, QStringLiteral("Ice"))};
    save(anna, cruise);
    test::runTask([](SupabaseClient *ben, QString cruiseId) -> QCoro::Task<> {
        // The picture is stored by the crew member and tied to the cruise by storageId, not by a
        // cruisesId column like the lists and recipes. It covers a row that has another owner than
        // the person who deletes the cruise.
        const QJsonObject picture{{QStringLiteral("id"), newId()},
                                  {QStringLiteral("userId"), ben->auth().currentSession()->user.id},
                                  {QStringLiteral("storageId"), cruiseId}};
        co_await ben->from(QStringLiteral("picturesData")).insert(picture).execute();
    }(ben.client.get(), cruise.id));

    EXPECT_TRUE(rpc(anna,
                    QStringLiteral("delete_cruise"),
                    {{QStringLiteral("p_cruise_id"), cruise.id}, {QStringLiteral("p_user_id"), anna.id}})
                    .code.isEmpty());

    // A table and the filter that would find what is left in it.
    struct Gone {
        const char *table;
        QString query;
    };

    // Entries and bookings are searched by the id of their list and of their cash, which were
    // noted before the deletion. A search by way of the cruise would no longer find those parents
    // and so could miss orphaned rows.
    const Gone gone[] = {
        {"cruisesData", QStringLiteral("id=eq.") + cruise.id},
        {"crewData", QStringLiteral("cruisesId=eq.") + cruise.id},
        {"placeData", QStringLiteral("cruisesId=eq.") + cruise.id},
        {"shoppingListData", QStringLiteral("cruisesId=eq.") + cruise.id},
        {"shoppingListEntriesData", QStringLiteral("shoppingListId=eq.") + listId},
        {"recipeData", QStringLiteral("cruisesId=eq.") + cruise.id},
        {"shipsCashData", QStringLiteral("cruisesId=eq.") + cruise.id},
        {"shipsCashMovement", QStringLiteral("shipsCashId=eq.") + cruise.shipsCash.id},
        {"picturesData", QStringLiteral("storageId=eq.") + cruise.id},
    };
    for (const Gone &g : gone)
        EXPECT_TRUE(stored(QString::fromLatin1(g.table), g.query).isEmpty()) << g.table;
    // The ship is a possession of its owner that other cruises may use as well, so the deletion of
    // a cruise drops the reference and keeps the ship. AShipInUseByOtherCruisesIsNotDeleted covers
    // the deletion of ships.
    EXPECT_EQ(stored(QStringLiteral("shipData"), QStringLiteral("id=eq.") + cruise.ship->id).size(), 1)
        << "the ship stays with its owner";
    // Deleting what is not there is no error.
    EXPECT_TRUE(rpc(anna,
                    QStringLiteral("delete_cruise"),
                    {{QStringLiteral("p_cruise_id"), cruise.id}, {QStringLiteral("p_user_id"), anna.id}})
                    .code.isEmpty());
}

// Gives four users private data, puts three of them into one cruise and lets each kind of reader
// load the view. It checks which users a reader sees, whose passport numbers are filled, and that
// the private columns are missing altogether.
TEST_F(CruisesBackend, CrewMatesSeeEachOtherOnlyThroughTheSafeColumns)
{
    const Account anna = signUp("mates", QStringLiteral("Anna"));
    const Account ben = signUp("mates", QStringLiteral("Ben"));
    const Account cleo = signUp("mates", QStringLiteral("Cleo"));
    const Account eve = signUp("mates", QStringLiteral("Eve"));
    for (const Account *account : {&anna, &ben, &cleo, &eve}) {
        // Real values are written for the passport, the key and the session, because empty columns
        // would hide a leak. The passport number is made from the name, "P-" and "Ben" give
        // "P-Ben", so the expected lists can be read at a glance.
        superuserExec(QStringLiteral("UPDATE public.\"userData\" SET \"passPortNumber\" = $2, "
                                     "\"anthropicKeyOverride\" = 'sk-secret', \"sessionId\" = 'session' WHERE id = $1"),
                      QVariantList{account->id, QString(QStringLiteral("P-") + account->name)});
    }
    const CruisesData cruise = cruiseOf(anna, QStringLiteral("Mates"), {&ben, &cleo});
    save(anna, cruise);
    // Both members open the cruise before the views are read. Their passport numbers become
    // visible to the skipper through this step; being entered in the crew is not enough.
    for (const Account *member : {&ben, &cleo}) {
        const Reply opened =
            rpc(*member, QStringLiteral("crew_member_opened_cruise"), {{QStringLiteral("p_cruises_id"), cruise.id}});
        ASSERT_TRUE(opened.code.isEmpty()) << opened.code.toStdString();
    }

    // Who sees whose passport: the user themself and the skippers of a cruise the user has opened.
    struct Case {
        const char *who;
        const Account *caller;
        QStringList visible; // names, sorted
        QStringList passports;
    };

    // The three readers show the three levels. The creator sees the names and passports of the
    // whole crew, the plain member sees the same names but just his own passport, and the outsider
    // sees herself alone.
    const Case cases[] = {
        {"the creator", &anna, {"Anna", "Ben", "Cleo"}, {"P-Anna", "P-Ben", "P-Cleo"}},
        {"a plain crew member", &ben, {"Anna", "Ben", "Cleo"}, {"P-Ben"}},
        {"an outsider", &eve, {"Eve"}, {"P-Eve"}},
    };
    for (const Case &c : cases) {
        QJsonArray all;
        test::runTask([](SupabaseClient *client, QJsonArray *out) -> QCoro::Task<> {
            const PostgrestResponse response = co_await client->from(QStringLiteral("crewMateUserData"))
                                                   .select()
                                                   .order(QStringLiteral("name"))
                                                   .execute();
            *out = response.data.toArray();
        }(c.caller->client.get(), &all));
        // The rows arrive ordered by name, so both lists are built in the order in which the cases
        // spell them out.
        QStringList names;
        QStringList passports;
        for (const QJsonValue &row : all) {
            names << row[QStringLiteral("name")].toString();
            // A number the reader may not see comes as null within a row that is otherwise filled.
            // Skipping nulls leaves the numbers that were disclosed.
            if (!row[QStringLiteral("passPortNumber")].isNull())
                passports << row[QStringLiteral("passPortNumber")].toString();
            // The check is for the key and not for its value: even an empty column of this name
            // would mean that the view passes it through.
            EXPECT_FALSE(row.toObject().contains(QStringLiteral("anthropicKeyOverride")));
            EXPECT_FALSE(row.toObject().contains(QStringLiteral("sessionId")));
        }
        EXPECT_EQ(names, c.visible) << c.who;
        EXPECT_EQ(passports, c.passports) << c.who;
    }

    // The crew load embeds the view under the key the application reads.
    const QJsonArray crew = readAs(ben,
                                   QStringLiteral("crewData"),
                                   QStringLiteral("cruisesId"),
                                   cruise.id,
                                   QStringLiteral("*,userData:crewMateUserData(*)"));
    ASSERT_EQ(crew.size(), 3);
    for (const QJsonValue &member : crew) {
        const QJsonObject user = member[QStringLiteral("userData")].toObject();
        // Comparing the two ids shows that each crew row got its own user. A wrong join could
        // still deliver three filled users.
        EXPECT_EQ(user[QStringLiteral("id")].toString(), member[QStringLiteral("userId")].toString());
        EXPECT_FALSE(user.contains(QStringLiteral("anthropicKeyOverride")));
    }
}

// Creates a view over the crew table and embeds other tables through it. A column that the view
// passes on unchanged, even under a new name, keeps its foreign key; a computed column does not.
// The view is built to tempt a careless name match, as its computed column has the name of a key
// column.
TEST_F(CruisesBackend, ViewsTakePartInTheForeignKeysOfTheColumnsTheyPassThrough)
{
    // A view with a computed column named like a key column and a sub-query whose own columns must not count.
    superuserExec(
        QStringLiteral("CREATE OR REPLACE VIEW public.\"crewProbe\" AS "
                       "SELECT m.id AS \"memberId\", m.\"userId\" AS owner, upper(m.\"cruisesId\") AS \"cruisesId\" "
                       "FROM public.\"crewData\" AS m "
                       "WHERE EXISTS (SELECT c.id AS \"cruisesId\", c.\"creatorId\" FROM public.\"cruisesData\" AS c "
                       "              WHERE c.id = m.\"cruisesId\")"));
    // The requests below are sent with the secret key, and its role needs the right to read the
    // new view.
    superuserExec(QStringLiteral("GRANT SELECT ON public.\"crewProbe\" TO service_role"));
    const Account anna = signUp("probe", QStringLiteral("Anna"));
    // One cruise with Anna as its whole crew gives the view exactly one row for her.
    save(anna, cruiseOf(anna, QStringLiteral("Probe")));

    struct Case {
        const char *query;
        int status;
        const char *code; // of a refusal
    };

    // The first two cases use owner, which is the crew's userId passed through under another name,
    // from either side of the relation. In the third, cruisesId is the result of upper(), so there
    // is no relation to the cruises. PGRST200 is PostgREST's code for a relation it cannot find.
    const Case cases[] = {
        {"crewProbe?select=owner,userData(name)&owner=eq.%1", 200, ""},
        {"userData?select=id,crewProbe(memberId)&id=eq.%1", 200, ""},
        {"crewProbe?select=owner,cruisesData(id)&owner=eq.%1", 400, "PGRST200"},
    };
    // These are plain HTTP requests and not calls of the client, so the status and the error body
    // can be compared directly. Each query holds a %1 for the user id.
    LocalBackend &backend = LocalBackend::instance();
    const QByteArray secret = backend.secretKey();
    for (const Case &c : cases) {
        const test::BackendReply reply =
            backend.request("GET",
                            QStringLiteral("/rest/v1/") + QString::fromLatin1(c.query).arg(anna.id),
                            {{"apikey", secret}, {"Authorization", "Bearer " + secret}});
        EXPECT_EQ(reply.status, c.status) << c.query << ": " << reply.body.constData();
        if (reply.status != 200) {
            EXPECT_EQ(reply.json()[QStringLiteral("code")].toString(), QLatin1String(c.code)) << c.query;
        }
    }
    // A status of 200 says that the embedding was accepted; this read shows that it also delivers
    // the right user.
    const QJsonArray rows =
        stored(QStringLiteral("crewProbe"), QStringLiteral("select=owner,userData(name)&owner=eq.") + anna.id);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][QStringLiteral("userData")][QStringLiteral("name")].toString(), QStringLiteral("Anna"));
}

// ------------------------------------------------------------------------------------------------ routes

TEST_F(CruisesBackend, RouteProceduresChangeOneRouteAndAnswerTheWholeList)
{
    // The steps run one after the other on the same cruise, and each expectation includes the
    // effect of the steps before it. A step that is added or moved changes what the later ones
    // have to expect.
    const Account anna = signUp("routes", QStringLiteral("Anna"));
    const Account ben = signUp("routes", QStringLiteral("Ben"));
    CruisesData cruise = cruiseOf(anna, QStringLiteral("Routes"), {&ben});
    cruise.polylineRoutes = QList<RoutePolyline>{route(QStringLiteral("a"), 1), route(QStringLiteral("b"), 2)};
    save(anna, cruise, CruisePayloadOptions{false, true});

    struct Step {
        const char *what;
        const Account *caller;
        const char *function;
        QJsonObject args;
        QStringList ids; // the answer's route ids in order
        double firstLat; // latitude of the first route's point
    };

    const QString id = cruise.id;
    // The list starts as a with latitude 1 and b with 2. Adding c gives a, b, c. Replacing a keeps
    // its place and turns the first latitude into 9. Appending d and deleting b leaves a, c, d,
    // still with 9 in front. When Ben deletes a, c moves to the front, and its latitude 3 is what
    // the last step expects.
    const Step steps[] = {
        {"upsert adds a new route at the end",
         &anna,
         "upsert_cruise_route",
         {{"p_cruise_id", id}, {"p_route", route(QStringLiteral("c"), 3).toJson()}},
         {"a", "b", "c"},
         1},
        {"upsert replaces a route where it stands",
         &anna,
         "upsert_cruise_route",
         {{"p_cruise_id", id}, {"p_route", route(QStringLiteral("a"), 9).toJson()}},
         {"a", "b", "c"},
         9},
        {"append adds a route",
         &anna,
         "append_cruise_route",
         {{"p_cruise_id", id}, {"p_route", route(QStringLiteral("d"), 4).toJson()}},
         {"a", "b", "c", "d"},
         9},
        {"delete removes it",
         &anna,
         "delete_cruise_route",
         {{"p_cruise_id", id}, {"p_route_id", QStringLiteral("b")}},
         {"a", "c", "d"},
         9},
        {"a co-skipper may change routes",
         &ben,
         "delete_cruise_route",
         {{"p_cruise_id", id}, {"p_route_id", QStringLiteral("a")}},
         {"c", "d"},
         3},
    };
    // Ben's first step is run twice: once before he is a co-skipper, when it must be refused, and
    // then again after he has been named. The flag keeps this detour to one time if more steps of
    // his are added.
    bool coSkipperNamed = false;
    for (const Step &step : steps) {
        if (step.caller == &ben && !coSkipperNamed) {
            EXPECT_EQ(rpc(ben, QString::fromLatin1(step.function), step.args).code, QStringLiteral("42501"))
                << "not yet a co-skipper";
            setCoSkippers(anna, id, ben.id);
            coSkipperNamed = true;
        }
        const Reply reply = rpc(*step.caller, QString::fromLatin1(step.function), step.args);
        ASSERT_TRUE(reply.code.isEmpty()) << step.what << ": " << reply.code.toStdString();
        // The answer is a JSON string that contains the text of the route list, not a JSON array.
        // The type is checked first, because toString() on another type would give an empty text.
        ASSERT_TRUE(reply.data.isString()) << step.what;
        const QList<RoutePolyline> routes = routesFromJson(reply.data.toString());
        QStringList ids;
        for (const RoutePolyline &r : routes)
            ids << r.polylineId;
        EXPECT_EQ(ids, step.ids) << step.what;
        ASSERT_FALSE(routes.isEmpty());
        EXPECT_EQ(routes.first().points.first().position.latitude, step.firstLat) << step.what;
        // The caller replaces its own list by the answer, so the answer has to be the same text
        // that was stored.
        EXPECT_EQ(storedCruise(id)[QStringLiteral("polylineRoutes")].toString(), reply.data.toString()) << step.what;
    }
}

// A route procedure called with its arguments as the given text (route objects as the application writes them).
Reply replaceRpcText(const Account &caller, const QString &function, const QByteArray &arguments)
{
    // One of the two fields is filled: data when the call succeeds, code when the server refuses
    // it. Tests therefore look at code first.
    Reply reply;
    test::runTask([](SupabaseClient *client, QString function, QByteArray arguments, Reply *out) -> QCoro::Task<> {
        try {
            // The arguments go out as text that is already written. Building them as a QJsonObject
            // would sort the keys of the route and so change the text whose storage is under test.
            const PostgrestResponse response = co_await client->rpcWithArgumentText(function, arguments).execute();
            out->data = response.data;
        } catch (const PostgrestException &error) {
            out->code = error.code();
        }
    }(caller.client.get(), function, arguments, &reply));
    return reply;
}

// Writes the call for a merge: one joined route and the ids it replaces. The writer produces text
// in the order of the calls, so each key needs its value directly after it and each begin its
// matching end. No order is given, so the placing of the joined route is left to the server.
QByteArray replaceRoutesArguments(const QString &cruiseId, const RoutePolyline &joined, const QStringList &removed)
{
    JsonTextWriter writer;
    writer.beginObject();
    writer.key(QLatin1StringView("p_cruise_id"));
    writer.string(cruiseId);
    writer.key(QLatin1StringView("p_routes"));
    writer.beginArray();
    joined.write(writer);
    writer.endArray();
    writer.key(QLatin1StringView("p_removed_ids"));
    writer.beginArray();
    for (const QString &id : removed)
        writer.string(id);
    writer.endArray();
    writer.endObject();
    return writer.toByteArray();
}

// Runs the same merge several times. First come callers without the right, then a foreign cruise
// that names the same route ids, then a write that is made to fail, and at last the skipper. After
// each attempt before the last, the stored text must be the one noted at the start.
TEST_F(CruisesBackend, AMergeStoresTheJoinedRouteAndRemovesItsSourcesAllOrNothing)
{
    const Account anna = signUp("replace", QStringLiteral("Anna"));
    const Account ben = signUp("replace", QStringLiteral("Ben"));
    const Account eve = signUp("replace", QStringLiteral("Eve"));
    CruisesData cruise = cruiseOf(anna, QStringLiteral("Joins"), {&ben});
    const QString first = newId();
    const QString second = newId();
    const QString other = newId();
    // The unrelated route stands between the two sources, so the result shows that it survives and
    // that the removal is not a range.
    cruise.polylineRoutes = QList<RoutePolyline>{route(first, 43.0), route(other, 44.0), route(second, 45.0)};
    save(anna, cruise, CruisePayloadOptions{false, true});
    const QString before = storedCruise(cruise.id)[QStringLiteral("polylineRoutes")].toString();

    RoutePolyline joined = route(newId(), 43.0);
    // The helper is used for its point alone, which is why the id may be empty. The joined route
    // then has the points 43.0 and 45.0, one from each source.
    joined.points.append(route(QString(), 45.0).points);
    const QByteArray merge = replaceRoutesArguments(cruise.id, joined, {first, second});

    // Neither a plain crew member nor an outsider changes anything.
    EXPECT_EQ(replaceRpcText(ben, QStringLiteral("replace_cruise_routes"), merge).code, QStringLiteral("42501"));
    EXPECT_EQ(replaceRpcText(eve, QStringLiteral("replace_cruise_routes"), merge).code, QStringLiteral("42501"));
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("polylineRoutes")].toString(), before);

    // A skipper of another cruise naming this cruise's route ids removes nothing here.
    CruisesData own = cruiseOf(eve, QStringLiteral("Elsewhere"), {});
    save(eve, own, CruisePayloadOptions{false, true});
    // Eve is entitled to her own cruise, so this call succeeds, and the ids she names for removal
    // are not found there. Were they looked up across cruises, Anna's two routes would be gone.
    const QByteArray foreign = replaceRoutesArguments(own.id, route(newId(), 46.0), {first, second});
    EXPECT_TRUE(replaceRpcText(eve, QStringLiteral("replace_cruise_routes"), foreign).code.isEmpty());
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("polylineRoutes")].toString(), before);

    // A removal that fails takes the stored joined route back with it.
    superuserExec(QStringLiteral(
                      "CREATE FUNCTION public.test_refuse_route_removal() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                      "IF NEW.id = '%1' AND position('%2' IN NEW.\"polylineRoutes\") = 0 THEN "
                      "RAISE EXCEPTION 'removal refused' USING ERRCODE = 'P0001'; END IF; RETURN NEW; END $$")
                      .arg(cruise.id, second));
    // The function raises an error as soon as this cruise would be written without the id of the
    // second source. It is tied to one cruise id, so writes to other cruises in the shared
    // database pass.
    superuserExec(QStringLiteral("CREATE TRIGGER test_refuse_route_removal BEFORE UPDATE ON public.\"cruisesData\" "
                                 "FOR EACH ROW EXECUTE FUNCTION public.test_refuse_route_removal()"));
    const QString refusedCode = replaceRpcText(anna, QStringLiteral("replace_cruise_routes"), merge).code;
    // The trigger goes before its function, because PostgreSQL does not drop a function that a
    // trigger still uses. Both have to be gone before the merge below, which they would refuse as
    // well.
    superuserExec(QStringLiteral("DROP TRIGGER test_refuse_route_removal ON public.\"cruisesData\""));
    superuserExec(QStringLiteral("DROP FUNCTION public.test_refuse_route_removal()"));
    EXPECT_EQ(refusedCode, QStringLiteral("P0001"));
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("polylineRoutes")].toString(), before);

    // The skipper's merge: the other route stays, the joined one is stored as sent, the sources are gone.
    const Reply reply = replaceRpcText(anna, QStringLiteral("replace_cruise_routes"), merge);
    ASSERT_TRUE(reply.code.isEmpty()) << reply.code.toStdString();
    ASSERT_TRUE(reply.data.isString());
    QStringList ids;
    for (const RoutePolyline &r : routesFromJson(reply.data.toString()))
        ids << r.polylineId;
    // The stored order was first, other, second. With the two sources removed, other is left, and
    // the joined route is placed behind it.
    EXPECT_EQ(ids, (QStringList{other, joined.polylineId}));
    const QString storedText = storedCruise(cruise.id)[QStringLiteral("polylineRoutes")].toString();
    EXPECT_EQ(storedText, reply.data.toString());
    // The procedure keeps the route text it is handed (the stand-in hands it on as compact JSON text).
    JsonTextWriter joinedText;
    joined.write(joinedText);
    // The expected text is made by the same way the route travels: parsed once and written as
    // compact JSON, which in Qt also sorts the keys. The text of the writer itself could differ in
    // form without a difference in content.
    const QByteArray handedOn = QJsonDocument::fromJson(joinedText.toByteArray()).toJson(QJsonDocument::Compact);
    EXPECT_TRUE(storedText.contains(QString::fromUtf8(handedOn))) << "stored byte for byte";
}

// The arguments of replace_cruise_routes with these routes and removals, and the caller's order when given.
QByteArray routeListArguments(const QString &cruiseId,
                              const QList<RoutePolyline> &routes,
                              const QStringList &removed,
                              const std::optional<QStringList> &order = std::nullopt)
{
    // Works like replaceRoutesArguments for a whole list of routes, each of which writes itself
    // into the array.
    JsonTextWriter writer;
    writer.beginObject();
    writer.key(QLatin1StringView("p_cruise_id"));
    writer.string(cruiseId);
    writer.key(QLatin1StringView("p_routes"));
    writer.beginArray();
    for (const RoutePolyline &r : routes)
        r.write(writer);
    writer.endArray();
    writer.key(QLatin1StringView("p_removed_ids"));
    writer.beginArray();
    for (const QString &id : removed)
        writer.string(id);
    writer.endArray();
    // Without an order the key is left out completely, and no null or empty array is sent. The
    // procedure then gets three arguments, which is the older form of the call that it still has
    // to accept.
    if (order) {
        writer.key(QLatin1StringView("p_order"));
        writer.beginArray();
        for (const QString &id : *order)
            writer.string(id);
        writer.endArray();
    }
    writer.endObject();
    return writer.toByteArray();
}

// Counts the writes of one cruise's row while it lives (each write is one change for the realtime subscribers).
class CruiseWriteCounter
{
public:
    // Installs a trigger that adds one line to a table of its own after each update of the given
    // cruise. Create it after the saves that prepare the test, otherwise those are counted too.
    // The trigger has a fixed name, so a second counter cannot be installed while the first one
    // lives.
    explicit CruiseWriteCounter(const QString &cruiseId)
    {
        superuserExec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS test_probe"));
        superuserExec(QStringLiteral("CREATE TABLE IF NOT EXISTS test_probe.cruise_writes (cruise text NOT NULL)"));
        // The trigger function runs with the rights of its owner, because the role that updates a
        // cruise has no rights in the probe schema. It returns NULL, which is allowed here as the
        // result of an AFTER trigger is ignored.
        superuserExec(QStringLiteral(
            "CREATE OR REPLACE FUNCTION test_probe.count_cruise_write() RETURNS trigger LANGUAGE plpgsql "
            "SECURITY DEFINER AS $$ BEGIN INSERT INTO test_probe.cruise_writes VALUES (NEW.id); RETURN NULL; END $$"));
        superuserExec(QStringLiteral("CREATE TRIGGER test_count_cruise_writes AFTER UPDATE ON public.\"cruisesData\" "
                                     "FOR EACH ROW WHEN (NEW.id = '%1') "
                                     "EXECUTE FUNCTION test_probe.count_cruise_write()")
                          .arg(cruiseId));
        m_cruiseId = cruiseId;
    }

    ~CruiseWriteCounter()
    {
        // The trigger alone is removed. The schema, the table and the function stay, and the
        // constructor is written to find them there; old lines do no harm, because the count is by
        // cruise id.
        superuserExec(QStringLiteral("DROP TRIGGER IF EXISTS test_count_cruise_writes ON public.\"cruisesData\""));
    }

    [[nodiscard]] int writes() const
    {
        // Counts over a connection of its own, so it sees what has been committed. The result
        // arrives as text, and a missing value would count as 0.
        localbackend::PgConnection db(LocalBackend::instance().databaseConnectionInfo());
        return db.exec(QStringLiteral("SELECT count(*) FROM test_probe.cruise_writes WHERE cruise = $1"), {m_cruiseId})
            .value(0, 0)
            .value_or(QString())
            .toInt();
    }

private:
    QString m_cruiseId;
};

TEST_F(CruisesBackend, OneReplaceOfManyRoutesWritesTheCruiseOnce)
{
    const Account anna = signUp("many-routes", QStringLiteral("Anna"));
    CruisesData cruise = cruiseOf(anna, QStringLiteral("Many routes"));
    // The id a is stored twice on purpose, at the first and the third place, to show what a
    // replacement does with a copy.
    cruise.polylineRoutes = QList<RoutePolyline>{route(QStringLiteral("a"), 1),
                                                 route(QStringLiteral("b"), 2),
                                                 route(QStringLiteral("a"), 3),
                                                 route(QStringLiteral("c"), 4)};
    save(anna, cruise, CruisePayloadOptions{false, true});
    // The counter starts after the save, so the writes of the save are not part of the count.
    const CruiseWriteCounter counter(cruise.id);

    // "a" replaced where it first stands (its copy dropped), "b" replaced twice (the last wins), a hundred new
    // routes appended, "c" and an unknown id removed.
    QList<RoutePolyline> routes{
        route(QStringLiteral("a"), 10), route(QStringLiteral("b"), 20), route(QStringLiteral("b"), 21)};
    // The expectation follows the stored order: a, b, then new-0 to new-99, which makes 102
    // routes. The second a and c are missing from it.
    QStringList expected{QStringLiteral("a"), QStringLiteral("b")};
    for (int index = 0; index < 100; ++index) {
        routes.append(route(QStringLiteral("new-%1").arg(index), 40.0 + index * 0.01));
        expected.append(QStringLiteral("new-%1").arg(index));
    }
    const Reply reply = replaceRpcText(anna,
                                       QStringLiteral("replace_cruise_routes"),
                                       routeListArguments(cruise.id, routes, {QStringLiteral("c"), newId()}));
    ASSERT_TRUE(reply.code.isEmpty()) << reply.code.toStdString();
    // The variable hides the helper stored() from here on, so the table is read through
    // storedCruise in the rest of this test.
    const QList<RoutePolyline> stored = routesFromJson(reply.data.toString());
    QStringList ids;
    for (const RoutePolyline &r : stored)
        ids << r.polylineId;
    EXPECT_EQ(ids, expected);
    ASSERT_GE(stored.size(), 2);
    // Latitude 10 is the replaced a, where the stored copies had 1 and 3. For b, 21 shows that the
    // later of the two sent versions won over 20.
    EXPECT_EQ(stored[0].points.first().position.latitude, 10.0);
    EXPECT_EQ(stored[1].points.first().position.latitude, 21.0);
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("polylineRoutes")].toString(), reply.data.toString());
    // One call with 103 sent routes and two ids to remove led to a single update of the row. With
    // one write per route, each subscriber would be sent the cruise again and again.
    EXPECT_EQ(counter.writes(), 1);

    // A call that changes nothing writes nothing; a list beyond the limit is refused as a bad request.
    ASSERT_TRUE(replaceRpcText(anna, QStringLiteral("replace_cruise_routes"), routeListArguments(cruise.id, {}, {}))
                    .code.isEmpty());
    EXPECT_EQ(counter.writes(), 1);
    QList<RoutePolyline> tooMany;
    // 501 routes are refused as a whole with 22023, PostgreSQL's code for an invalid parameter
    // value, while the 103 of the call above were accepted. The last check shows that none of the
    // refused routes were stored.
    for (int index = 0; index < 501; ++index)
        tooMany.append(route(QStringLiteral("x-%1").arg(index), 1));
    EXPECT_EQ(
        replaceRpcText(anna, QStringLiteral("replace_cruise_routes"), routeListArguments(cruise.id, tooMany, {})).code,
        QStringLiteral("22023"));
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("polylineRoutes")].toString(), reply.data.toString());
}

// A stored route as text with a blank the application would not write, so that a rewrite would show.
QString storedRouteText(const QString &id)
{
    // The id stands in the text with its closing quote, so a search for the text of route b does
    // not match a route named b2.
    return QStringLiteral(R"({"polylineId":"%1", "start":"2030-06-01T08:00:00.000Z","end":"2030-06-01T12:00:00.000Z",)"
                          R"("polyline":{"points":[{"lat":1.5,"lng":16.4}]}})")
        .arg(id);
}

// Each case writes a list of routes directly into the row, sends one replacement, and compares the
// resulting order as well as the text of the routes that were not touched. After the cases,
// callers without the right and an order that is too long must leave the last result as it is.
TEST_F(CruisesBackend, TheReplacementPutsNewRoutesWhereTheCallerKeepsThem)
{
    const Account anna = signUp("route-order", QStringLiteral("Anna"));
    const Account ben = signUp("route-order", QStringLiteral("Ben"));
    const Account eve = signUp("route-order", QStringLiteral("Eve"));
    CruisesData cruise = cruiseOf(anna, QStringLiteral("Route order"), {&ben});
    save(anna, cruise, CruisePayloadOptions{false, true});
    // Turns a text such as "a b c" into a list of ids. Skipping empty parts matters for the cases
    // that remove nothing: an empty text has to give an empty list and not a list with one empty
    // id.
    const auto ids = [](const char *list) {
        return QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    };

    // The expected lists follow one rule: a new route goes behind the nearest id before it in the
    // order that is in the list, and to the front if there is none. With "a b c" stored and the
    // order "c b n a", n lands behind b, giving "a b n c". With "zz m a m", zz is unknown, so m
    // comes first; n is not named and goes last, giving "m a b n".
    const struct {
        const char *name;
        const char *stored;
        const char *routes;  // stored by the call
        const char *removed; // removed by the call
        std::optional<const char *> order;
        const char *expected;
    } cases[] = {
        {"a split: the second part follows the first", "a b c", "b b2", "", "a b b2 c", "a b b2 c"},
        {"a joined route taken apart where it stood", "a j c", "x y", "j", "a x y c", "a x y c"},
        {"taken apart at the front", "j c", "x y", "j", "x y c", "x y c"},
        {"a merge: the joined route where the caller has it", "a b c", "j", "a c", "b j", "b j"},
        {"a route another device added stays where it is", "a e b c", "c c2", "", "a b c c2", "a e b c c2"},
        {"the order moves no stored route", "a b c", "b n", "", "c b n a", "a b n c"},
        {"unknown and repeated ids are passed over", "a b", "n m", "", "zz m a m", "m a b n"},
        {"three arguments, as older clients call it: new routes last", "a b c", "b b2", "", std::nullopt, "a b c b2"},
    };

    for (const auto &c : cases) {
        // Adds the name of the case to the message of a failure, since the checks below are shared
        // by all cases.
        SCOPED_TRACE(c.name);
        QStringList storedParts;
        for (const QString &id : ids(c.stored))
            storedParts << storedRouteText(id);
        const QString storedText = QStringLiteral("[") + storedParts.join(QLatin1Char(',')) + QStringLiteral("]");
        // The text is written by SQL and not by a save, because a save would write it in the
        // application's own form and lose the extra blank. It also gives each case a fresh list,
        // independent of the one before.
        superuserExec(QStringLiteral("UPDATE public.\"cruisesData\" SET \"polylineRoutes\" = $1 WHERE id = $2"),
                      {storedText, cruise.id});
        QList<RoutePolyline> routes;
        for (const QString &id : ids(c.routes))
            routes << route(id, 44.0);
        // The order stays unset for the case with three arguments, which is different from an
        // order that is empty.
        std::optional<QStringList> order;
        if (c.order)
            order = ids(*c.order);
        const QByteArray arguments = routeListArguments(cruise.id, routes, ids(c.removed), order);

        const Reply reply = replaceRpcText(anna, QStringLiteral("replace_cruise_routes"), arguments);
        ASSERT_TRUE(reply.code.isEmpty()) << reply.code.toStdString();
        QStringList storedIds;
        for (const RoutePolyline &r : routesFromJson(reply.data.toString()))
            storedIds << r.polylineId;
        EXPECT_EQ(storedIds, ids(c.expected));
        const QString text = storedCruise(cruise.id)[QStringLiteral("polylineRoutes")].toString();
        EXPECT_EQ(text, reply.data.toString());
        // Routes the call did not store keep their text byte for byte.
        for (const QString &id : ids(c.stored)) {
            // Routes that were sent are rewritten and removed ones are gone, so just the others
            // can be compared with their old text. In the first case that is a and c, while b is
            // passed over.
            if (!ids(c.routes).contains(id) && !ids(c.removed).contains(id)) {
                EXPECT_TRUE(text.contains(storedRouteText(id))) << id.toStdString();
            }
        }
    }

    // Neither an outsider nor a plain crew member changes the order or anything else; an order beyond the
    // limit is a bad request.
    const QString before = storedCruise(cruise.id)[QStringLiteral("polylineRoutes")].toString();
    // The list is now the one the last case left, a b c b2. The call would replace b and insert b3
    // behind a, so if it were accepted the stored text would change.
    const QByteArray split = routeListArguments(
        cruise.id, {route(QStringLiteral("b"), 45.0), route(QStringLiteral("b3"), 45.0)}, {}, ids("a b3 b c2"));
    EXPECT_EQ(replaceRpcText(eve, QStringLiteral("replace_cruise_routes"), split).code, QStringLiteral("42501"));
    EXPECT_EQ(replaceRpcText(ben, QStringLiteral("replace_cruise_routes"), split).code, QStringLiteral("42501"));
    QStringList tooLong;
    // The order has 5001 ids while a single route is sent, so the refusal comes from the length of
    // the order and not from the number of routes.
    for (int index = 0; index < 5001; ++index)
        tooLong << QStringLiteral("o-%1").arg(index);
    EXPECT_EQ(replaceRpcText(anna,
                             QStringLiteral("replace_cruise_routes"),
                             routeListArguments(cruise.id, {route(QStringLiteral("b4"), 45.0)}, {}, tooLong))
                  .code,
              QStringLiteral("22023"));
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("polylineRoutes")].toString(), before);
}

// A skipper who floods the route procedure of their own cruise keeps nobody else waiting: another user's read
// is answered at once, and every call of the burst ends with an answer.
TEST_F(CruisesBackend, ABurstOfRouteReplacementsStallsNoOtherUser)
{
    const Account anna = signUp("burst", QStringLiteral("Anna"));
    const Account ben = signUp("burst", QStringLiteral("Ben"));
    CruisesData cruise = cruiseOf(anna, QStringLiteral("Burst"));
    // Both cruises are saved before the slow trigger exists, so the preparation does not wait for
    // it.
    save(anna, cruise);
    CruisesData bens = cruiseOf(ben, QStringLiteral("Quiet"));
    save(ben, bens);

    // Each write of the cruise takes three seconds, so that one call holds the cruise's row while the others wait.
    superuserExec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS test_probe"));
    superuserExec(QStringLiteral("CREATE OR REPLACE FUNCTION test_probe.slow_cruise_write() RETURNS trigger "
                                 "LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(3); RETURN NEW; END $$"));
    superuserExec(QStringLiteral("CREATE TRIGGER test_slow_cruise_write BEFORE UPDATE ON public.\"cruisesData\" "
                                 "FOR EACH ROW WHEN (NEW.id = '%1') EXECUTE FUNCTION test_probe.slow_cruise_write()")
                      .arg(cruise.id));
    // The guard removes the trigger when the test is left by whatever way, also by an exception.
    // The trigger is bound to this cruise, and the function it used may stay, since it is created
    // with OR REPLACE.
    const auto dropSlowWrite = qScopeGuard([] {
        superuserExec(QStringLiteral("DROP TRIGGER IF EXISTS test_slow_cruise_write ON public.\"cruisesData\""));
    });
    QList<RoutePolyline> routes;
    for (int index = 0; index < 10; ++index)
        routes.append(route(QStringLiteral("r-%1").arg(index), 43.0 + index * 0.01));
    const QByteArray arguments = routeListArguments(cruise.id, routes, {});
    // The tokens are copied out on the main thread before the others start. The threads then share
    // plain byte arrays and do not touch the clients or their sessions.
    const QByteArray annasToken = anna.client->auth().currentSession()->accessToken.toUtf8();
    const QByteArray bensToken = ben.client->auth().currentSession()->accessToken.toUtf8();
    LocalBackend &backend = LocalBackend::instance();

    constexpr int kBurst = 20;
    // Both vectors have their full size before the first thread starts. Each thread writes to its
    // own index, so no lock is needed and no element moves while another thread writes.
    std::vector<int> statuses(kBurst);
    std::vector<QString> codes(kBurst);
    std::vector<std::thread> burst;
    for (int i = 0; i < kBurst; ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run. The rest is captured by reference and lives until the threads are joined below.
        burst.emplace_back([&, i] {
            const test::BackendReply reply = backend.request("POST",
                                                             QStringLiteral("/rest/v1/rpc/replace_cruise_routes"),
                                                             {{"apikey", backend.publishableKey()},
                                                              {"Authorization", "Bearer " + annasToken},
                                                              {"Content-Type", "application/json"}},
                                                             arguments);
            statuses[i] = reply.status;
            codes[i] = reply.json()[QStringLiteral("code")].toString();
        });
    }
    // Wait until the burst runs in the database, then read as Ben.
    localbackend::PgConnection admin(backend.databaseConnectionInfo());
    QElapsedTimer waiting;
    waiting.start();
    // The database itself is asked whether one of the calls is running, since a started thread
    // says nothing about that. The query contains the text it searches for, so its own connection
    // is left out. After ten seconds the loop gives up and the test goes on to its checks.
    while (admin.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' "
                                     "AND query LIKE '%replace_cruise_routes%' AND pid <> pg_backend_pid()"))
                   .value(0, 0)
               == QStringLiteral("0")
           && waiting.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QElapsedTimer reading;
    reading.start();
    const test::BackendReply read =
        backend.request("GET",
                        QStringLiteral("/rest/v1/cruisesData?select=id,name&id=eq.") + bens.id,
                        {{"apikey", backend.publishableKey()}, {"Authorization", "Bearer " + bensToken}});
    // The time is taken before the threads are joined; otherwise the wait for the burst would be
    // counted as time of the read.
    const qint64 readMs = reading.elapsed();
    // The results may be read after all threads have ended. A thread that is still joinable when
    // it is destroyed ends the whole program.
    for (std::thread &call : burst)
        call.join();

    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.json().array().size(), 1);
    // One slow write takes three seconds, so a read that had to wait for a complete one would
    // exceed these two seconds.
    EXPECT_LT(readMs, 2000);
    int stored = 0;
    for (int i = 0; i < kBurst; ++i) {
        SCOPED_TRACE(i);
        // Stored, turned away as too many at once, or given up after the lock time-out.
        EXPECT_TRUE(statuses[i] == 200 || statuses[i] == 429 || codes[i] == QStringLiteral("55P03"))
            << statuses[i] << ' ' << codes[i].toStdString();
        // Counts the calls that were stored. The minimum of one below is needed because a burst in
        // which each call was turned away would satisfy the check above.
        stored += statuses[i] == 200 ? 1 : 0;
    }
    EXPECT_GE(stored, 1);
}

// ------------------------------------------------------------------------------------------------ ships

TEST_F(CruisesBackend, AShipInUseByOtherCruisesIsNotDeleted)
{
    const Account anna = signUp("ship", QStringLiteral("Anna"));
    const Account ben = signUp("ship", QStringLiteral("Ben"));
    ShipData ship = ShipData::newDefault();
    ship.name = QStringLiteral("Aurora");
    QList<CruisesData> cruises;
    // Three cruises share one ship. The middle one is the cruise from which the ship is to be
    // deleted; the other two are the ones that stand in the way. Their names are not in
    // alphabetical order, which the answer is expected to put right.
    for (const char *name : {"Zadar", "Current", "Brac"}) {
        CruisesData cruise = cruiseOf(anna, QString::fromLatin1(name), {&ben});
        cruise.ship = ship;
        save(anna, cruise);
        cruises << cruise;
    }
    const QString current = cruises[1].id;
    // Deletes the ship in the name of the current cruise. The procedure needs to know that cruise,
    // because its own use of the ship does not count as an obstacle.
    const auto deleteShip = [&](const Account &caller) {
        return rpc(caller,
                   QStringLiteral("delete_ship_data"),
                   {{QStringLiteral("p_ship_id"), ship.id}, {QStringLiteral("p_cruise_id"), current}});
    };
    const Reply refused = deleteShip(anna);
    ASSERT_TRUE(refused.code.isEmpty()) << refused.code.toStdString();
    // A ship in use is an ordinary answer and not an error: the code is empty, and the caller
    // learns the reason and the names to show. The list holds Brac and Zadar in sorted order and
    // leaves out Current.
    EXPECT_EQ(refused.data.toObject(),
              (QJsonObject{{QStringLiteral("deleted"), false},
                           {QStringLiteral("reason"), QStringLiteral("in_use")},
                           {QStringLiteral("cruises"), QJsonArray{QStringLiteral("Brac"), QStringLiteral("Zadar")}}}));
    EXPECT_EQ(stored(QStringLiteral("shipData"), QStringLiteral("id=eq.") + ship.id).size(), 1);

    // A crew member of a cruise using the ship sees it but cannot take it over or delete it.
    EXPECT_EQ(readAs(ben, QStringLiteral("shipData"), QStringLiteral("id"), ship.id).size(), 1);
    EXPECT_EQ(deleteShip(ben).code, QStringLiteral("42501"));
    // The cruise is Ben's own and he would be free to save it. The ship attached to it belongs to
    // Anna, and for that the whole call is refused.
    CruisesData bens = cruiseOf(ben, QStringLiteral("Ben's"));
    bens.ship = ship;
    EXPECT_EQ(rpc(ben, QStringLiteral("sync_cruises_data"), syncArgs(bens)).code, QStringLiteral("42501"));

    // Indices 0 and 2 are Zadar and Brac, the two cruises the refusal named. Once they are saved
    // without the ship, nothing but the current cruise uses it.
    for (const int other : {0, 2}) {
        cruises[other].ship.reset();
        save(anna, cruises[other]);
    }
    const Reply deleted = deleteShip(anna);
    EXPECT_EQ(deleted.data.toObject(),
              (QJsonObject{{QStringLiteral("deleted"), true},
                           {QStringLiteral("reason"), QJsonValue::Null},
                           {QStringLiteral("cruises"), QJsonArray{}}}));
    EXPECT_TRUE(stored(QStringLiteral("shipData"), QStringLiteral("id=eq.") + ship.id).isEmpty());
    // The current cruise still named the ship when it was deleted. It stays, with an empty
    // reference.
    EXPECT_TRUE(storedCruise(current)[QStringLiteral("shipDataId")].isNull());
}

// ------------------------------------------------------------------------------------------------ invitations

class CrewInvite : public CruisesBackend
{
protected:
    // The HTTP status and the JSON body of an answer. A status of 0 is left when no answer was
    // read.
    struct Answer {
        int status = 0;
        QJsonObject body;
    };

    // Calls the invitation function as the given account. The client reports an error status by an
    // exception, while success comes as a return value; both are brought into one Answer, so that
    // a test can compare status and body in the same way. An error body that is not a JSON object
    // gives an empty body.
    static Answer invite(const Account &caller, const QString &cruiseId, const QString &email, const QString &name)
    {
        Answer answer;
        test::runTask(
            [](SupabaseClient *client, QString cruiseId, QString email, QString name, Answer *out) -> QCoro::Task<> {
                const QJsonObject body{{QStringLiteral("cruisesId"), cruiseId},
                                       {QStringLiteral("email"), email},
                                       {QStringLiteral("name"), name},
                                       {QStringLiteral("brand"), QStringLiteral("velmar")}};
                try {
                    const FunctionResponse response =
                        co_await client->functions().invoke(QStringLiteral("crew-invite"), body);
                    out->status = response.status;
                    out->body = response.data.toObject();
                } catch (const FunctionsHttpException &error) {
                    out->status = error.status();
                    out->body = QJsonDocument::fromJson(error.body()).object();
                }
            }(caller.client.get(), cruiseId, email, name, &answer));
        return answer;
    }

    // Lists the mails to one address. The outbox belongs to the backend that the tests share, so
    // counting all mails would depend on which tests ran before. Addresses made by uniqueEmail
    // keep the filter precise.
    static QJsonArray outboxTo(const QString &address)
    {
        LocalBackend &backend = LocalBackend::instance();
        QJsonArray mails;
        for (const QJsonValue &mail :
             backend.request("GET", QStringLiteral("/__local/outbox"), {{"apikey", backend.secretKey()}})
                 .json()
                 .array()) {
            if (mail[QStringLiteral("to")].toString() == address)
                mails.append(mail);
        }
        return mails;
    }
};

TEST_F(CrewInvite, ARegisteredAddressJoinsTheCrewAtOnce)
{
    const Account anna = signUp("invite", QStringLiteral("Anna"));
    const Account ben = signUp("invite", QStringLiteral("Ben"));
    // A private value is stored for Ben so that the answer has something it could disclose. The
    // check that the key is absent from the answer relies on this.
    superuserExec(QStringLiteral("UPDATE public.\"userData\" SET \"geminiKeyOverride\" = 'sk' WHERE id = $1"),
                  QVariantList{ben.id});
    const CruisesData cruise = cruiseOf(anna, QStringLiteral("Invite"));
    save(anna, cruise);

    // The address is sent in capitals with blanks around it, as somebody might type it. The answer
    // must still find the account and return the address in its registered form.
    const Answer answer =
        invite(anna, cruise.id, QStringLiteral("  ") + ben.email.toUpper() + u' ', QStringLiteral("Benny"));
    ASSERT_EQ(answer.status, 200) << QJsonDocument(answer.body).toJson().constData();
    EXPECT_EQ(answer.body[QStringLiteral("status")].toString(), QStringLiteral("registered"));
    const QJsonObject user = answer.body[QStringLiteral("user")].toObject();
    EXPECT_EQ(user[QStringLiteral("id")].toString(), ben.id);
    EXPECT_EQ(user[QStringLiteral("email")].toString(), ben.email);
    // Two names are in play: the answer holds the name of the account, Ben, while the crew row
    // gets the name the skipper typed, Benny.
    EXPECT_EQ(user[QStringLiteral("name")].toString(), QStringLiteral("Ben"));
    EXPECT_FALSE(user.contains(QStringLiteral("geminiKeyOverride")));

    const QJsonArray crew =
        stored(QStringLiteral("crewData"), QStringLiteral("cruisesId=eq.%1&userId=eq.%2").arg(cruise.id, ben.id));
    ASSERT_EQ(crew.size(), 1);
    EXPECT_EQ(crew[0][QStringLiteral("name")].toString(), QStringLiteral("Benny"));
    EXPECT_EQ(crew[0][QStringLiteral("crewRole")].toInt(), int(CruisesBoardRole::guest));
    // The invitation itself has to bring the stored member list up to date, since no save of the
    // cruise follows before this check.
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("crewMemberIdList")].toString(), anna.id + u',' + ben.id);
    EXPECT_TRUE(outboxTo(ben.email).isEmpty());

    // The application's next save carries the member with an id of its own: still one row for Ben.
    CruisesData next = cruise;
    // The copy of the cruise was made before Ben joined, so he is added to it as a new member with
    // a fresh row id and another role. The server must recognise him by his user id; by row id he
    // would be entered a second time.
    next.crew.append(CrewData::create(ben.user(), QStringLiteral("Benny"), CruisesBoardRole::bowman, false));
    save(anna, next);
    const QJsonArray after =
        stored(QStringLiteral("crewData"), QStringLiteral("cruisesId=eq.%1&userId=eq.%2").arg(cruise.id, ben.id));
    ASSERT_EQ(after.size(), 1);
    // The row has taken over the id and the role of the save, so the application and the server
    // agree on the row from here on.
    EXPECT_EQ(after[0][QStringLiteral("id")].toString(), next.crew.last().id);
    EXPECT_EQ(after[0][QStringLiteral("crewRole")].toInt(), int(CruisesBoardRole::bowman));
}

TEST_F(CrewInvite, AnUnknownAddressIsInvitedByMailAndJoinsWhenItRegisters)
{
    const Account anna = signUp("host", QStringLiteral("Anna"));
    const Account ben = signUp("host", QStringLiteral("Ben"));
    const CruisesData cruise = cruiseOf(anna, QStringLiteral("Invitation"), {&ben});
    save(anna, cruise);
    // The address is made up for this test and belongs to no account yet, which is what leads to
    // an invitation instead of an immediate entry.
    const QString address = uniqueEmail("newcomer");

    const Answer answer = invite(anna, cruise.id, address, QStringLiteral("Nina"));
    ASSERT_EQ(answer.status, 200) << QJsonDocument(answer.body).toJson().constData();
    EXPECT_EQ(answer.body[QStringLiteral("status")].toString(), QStringLiteral("invited"));
    EXPECT_EQ(answer.body[QStringLiteral("mailSent")], QJsonValue(true));
    EXPECT_FALSE(answer.body.contains(QStringLiteral("mail")));
    const QJsonObject invitation = answer.body[QStringLiteral("invitation")].toObject();
    EXPECT_EQ(invitation[QStringLiteral("email")].toString(), address);
    EXPECT_EQ(invitation[QStringLiteral("name")].toString(), QStringLiteral("Nina"));
    EXPECT_EQ(invitation[QStringLiteral("status")].toString(), QStringLiteral("pending"));
    EXPECT_EQ(invitation[QStringLiteral("cruisesId")].toString(), cruise.id);
    const QJsonArray mails = outboxTo(address);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails[0][QStringLiteral("subject")].toString().contains(QStringLiteral("Invitation")));
    EXPECT_TRUE(mails[0][QStringLiteral("text")].toString().contains(QStringLiteral("Anna")));

    // Skippers list and withdraw invitations; a plain crew member sees none.
    EXPECT_EQ(readAs(anna, QStringLiteral("crewInvitations"), QStringLiteral("cruisesId"), cruise.id).size(), 1);
    EXPECT_TRUE(readAs(ben, QStringLiteral("crewInvitations"), QStringLiteral("cruisesId"), cruise.id).isEmpty());

    // Inviting again renews the one pending invitation.
    EXPECT_EQ(invite(anna, cruise.id, address, QStringLiteral("Nina K.")).status, 200);
    // The second invitation changed the pending row and added none. The new name is checked later,
    // when it turns up in the crew row.
    EXPECT_EQ(stored(QStringLiteral("crewInvitations"), QStringLiteral("cruisesId=eq.") + cruise.id).size(), 1);

    // The account starts without an id, because the server assigns it at registration. The
    // coroutine below fills it in, and the checks after it depend on that.
    Account nina{QString(), address, QStringLiteral("Nina"), newClient()};
    test::runTask([](Account *account) -> QCoro::Task<> {
        const AuthResponse response = co_await account->client->auth().signUp(account->email, kPassword);
        // The usual ASSERT macros leave a function with a plain return, which a coroutine does not
        // allow, hence the CO_ variant.
        CO_ASSERT_TRUE(response.session.has_value());
        account->id = response.session->user.id;
    }(&nina));
    const QJsonArray crew =
        stored(QStringLiteral("crewData"), QStringLiteral("cruisesId=eq.%1&userId=eq.%2").arg(cruise.id, nina.id));
    ASSERT_EQ(crew.size(), 1);
    // The crew row carries the name from the renewed invitation, "Nina K.", and not the "Nina" of
    // the first one or of the account.
    EXPECT_EQ(crew[0][QStringLiteral("name")].toString(), QStringLiteral("Nina K."));
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("crewMemberIdList")].toString(),
              anna.id + u',' + ben.id + u',' + nina.id);
    // The invitation is kept and marked as accepted. A skipper can still see it, and it no longer
    // counts as pending.
    EXPECT_EQ(stored(QStringLiteral("crewInvitations"),
                     QStringLiteral("cruisesId=eq.") + cruise.id)[0][QStringLiteral("status")]
                  .toString(),
              QStringLiteral("accepted"));
    EXPECT_EQ(readAs(nina, QStringLiteral("cruisesData"), QStringLiteral("id"), cruise.id).size(), 1);
}

TEST_F(CrewInvite, ASaveRemovesOnlyTheMembersItTookOut)
{
    const Account anna = signUp("taken-out", QStringLiteral("Anna"));
    const Account ben = signUp("taken-out", QStringLiteral("Ben"));
    const Account cleo = signUp("taken-out", QStringLiteral("Cleo"));
    const Account eve = signUp("taken-out", QStringLiteral("Eve"));
    // Every save below sends a copy read before Cleo joined through an invitation.
    const CruisesData copy = cruiseOf(anna, QStringLiteral("Copy"), {&ben});
    save(anna, copy);
    // Cleo joins on the server alone. The copy in this test does not know her, which is the
    // situation of a device that has not loaded the cruise again.
    ASSERT_EQ(invite(anna, copy.id, cleo.email, QStringLiteral("Cleo")).status, 200);
    // Reads the user ids of the stored crew. They are sorted, as are the expected lists, because
    // the ids are not in any order that the test could foresee.
    const auto members = [&copy] {
        QStringList ids =
            idsOf(stored(QStringLiteral("crewData"), QStringLiteral("cruisesId=eq.") + copy.id), "userId");
        ids.sort();
        return ids;
    };
    QStringList everybody{anna.id, ben.id, cleo.id};
    everybody.sort();
    QStringList withoutCleo{anna.id, ben.id};
    withoutCleo.sort();

    struct Case {
        const char *what;
        const Account *caller;
        QStringList takenOut; // sent as taken out, whatever the copy's crew holds
        QString code;
        QStringList left;
    };

    // The cases share one cruise, and the single one that changes the crew comes last, so that the
    // others start from the full crew. Being absent from the copy removes nobody. The creator
    // cannot be taken out, and a member who is both listed and marked as taken out stays.
    const QList<Case> cases{
        {"the skipper saves the copy", &anna, {}, QString(), everybody},
        {"a plain member takes the others out", &ben, {anna.id, cleo.id}, QString(), everybody},
        {"an outsider takes the crew out", &eve, {ben.id, cleo.id}, QStringLiteral("42501"), everybody},
        {"the skipper takes out the creator and a member the copy lists",
         &anna,
         {anna.id, ben.id},
         QString(),
         everybody},
        {"the skipper takes Cleo out", &anna, {cleo.id}, QString(), withoutCleo},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject args = syncArgs(copy);
        // toArray() returns a copy, so the extended crew has to be put back into the arguments
        // below. The marks are added by hand, because this test also sends combinations such as a
        // member who is listed and marked at once.
        QJsonArray crew = args[QStringLiteral("p_crew")].toArray();
        for (const QString &userId : c.takenOut)
            crew.append(QJsonObject{{QStringLiteral("userId"), userId}, {QStringLiteral("removed"), true}});
        args.insert(QStringLiteral("p_crew"), crew);
        // The code and the crew are both checked: the plain member's call succeeds and still
        // removes nobody, so the code alone would not tell.
        EXPECT_EQ(rpc(*c.caller, QStringLiteral("sync_cruises_data"), args).code, c.code);
        EXPECT_EQ(members(), c.left);
    }
    EXPECT_EQ(storedCruise(copy.id)[QStringLiteral("crewMemberIdList")].toString(), anna.id + u',' + ben.id);
}

TEST_F(CrewInvite, RefusalsNameTheirReason)
{
    const Account anna = signUp("refuse", QStringLiteral("Anna"));
    const Account ben = signUp("refuse", QStringLiteral("Ben"));
    const Account eve = signUp("refuse", QStringLiteral("Eve"));
    const CruisesData cruise = cruiseOf(anna, QStringLiteral("Refusals"), {&ben});
    save(anna, cruise);
    const QString someone = uniqueEmail("someone");

    // One invitation that must fail, with the status and the name of the error that the
    // application can turn into a message.
    struct Case {
        const char *what;
        const Account *caller;
        QString cruiseId;
        QString email;
        int status;
        const char *error;
    };

    // The order of the checks can be seen here. An outsider with a bad address is told
    // CRUISE_NOT_SAVED and not EMAIL_INVALID, so the cruise is judged before the address. A cruise
    // that does not exist gives the same answer as one the caller may not see. A plain member
    // knows the cruise and is told FORBIDDEN.
    const Case cases[] = {
        {"a plain crew member", &ben, cruise.id, someone, 403, "FORBIDDEN"},
        // Somebody outside the crew learns nothing of the cruise, not even that it exists.
        {"an outsider", &eve, cruise.id, someone, 400, "CRUISE_NOT_SAVED"},
        {"an outsider with a bad address", &eve, cruise.id, QStringLiteral("nina@example"), 400, "CRUISE_NOT_SAVED"},
        {"an address without a dot after the @",
         &anna,
         cruise.id,
         QStringLiteral("nina@example"),
         400,
         "EMAIL_INVALID"},
        {"an address with a blank", &anna, cruise.id, QStringLiteral("ni na@example.org"), 400, "EMAIL_INVALID"},
        {"a cruise that is not stored", &anna, newId(), someone, 400, "CRUISE_NOT_SAVED"},
    };
    for (const Case &c : cases) {
        const Answer answer = invite(*c.caller, c.cruiseId, c.email, QStringLiteral("Someone"));
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.body[QStringLiteral("error")].toString(), QLatin1String(c.error)) << c.what;
    }
    // A refused call leaves no invitation behind and sends no mail. Checking both matters because
    // the mail goes out apart from the database.
    EXPECT_TRUE(stored(QStringLiteral("crewInvitations"), QStringLiteral("cruisesId=eq.") + cruise.id).isEmpty());
    EXPECT_TRUE(outboxTo(someone).isEmpty());
}

// Where sign-up asks for the confirmation link, an invitation goes to nobody who has not confirmed the address:
// not when the invitation comes after such a sign-up, nor when it came before; the confirmation claims it.
class CrewInviteConfirmed : public CruisesBackend
{
};

TEST_F(CrewInviteConfirmed, AnUnconfirmedAccountClaimsNoInvitationUntilItConfirms)
{
    // This test starts a backend of its own, because the option changes how sign-up works and
    // would disturb the tests that share the common one. Helpers that read the shared database
    // cannot be used here, so the checks go through the connection db.
    LocalBackend backend({QStringLiteral("--confirm-email")});
    ASSERT_NO_THROW(backend.start());
    localbackend::PgConnection db(backend.databaseConnectionInfo());
    // Each client gets its own storage for the session, so that the accounts do not sign each
    // other out.
    const auto client = [&backend] {
        return std::make_unique<SupabaseClient>(QUrl(backend.baseUrl()),
                                                QString::fromLatin1(backend.publishableKey()),
                                                std::make_shared<MemorySignInStorage>());
    };
    // Registers an account and expects no session in return, as the address is not confirmed yet.
    // The id of the account therefore stays empty.
    const auto signUpOnly = [&](Account &account) {
        test::runTask([](Account *account) -> QCoro::Task<> {
            const QJsonObject metadata{{QStringLiteral("name"), account->name}};
            const AuthResponse response = co_await account->client->auth().signUp(account->email, kPassword, metadata);
            CO_ASSERT_FALSE(response.session.has_value());
        }(&account));
    };
    // Marks the address as confirmed directly in the auth table, in place of following the link of
    // the mail.
    const auto confirm = [&db](const QString &email) {
        db.exec(QStringLiteral("UPDATE auth.users SET email_confirmed_at = now() WHERE email = $1"), {email});
    };
    // Finds the crew row by the email address, because the test has no user id for accounts that
    // never got a session. The count is compared with one, so a doubled row would not pass either.
    const auto inCrew = [&db](const QString &cruiseId, const QString &email) {
        return db.exec(QStringLiteral("SELECT count(*) FROM public.\"crewData\" AS m JOIN auth.users AS u "
                                      "ON u.id = m.\"userId\" WHERE m.\"cruisesId\" = $1 AND u.email = $2"),
                       {cruiseId, email})
                   .value(0, 0)
               == QStringLiteral("1");
    };
    const auto inviteStatus = [](const Account &caller, const QString &cruiseId, const QString &email) {
        QString status;
        test::runTask([](SupabaseClient *client, QString cruiseId, QString email, QString *out) -> QCoro::Task<> {
            const QJsonObject body{{QStringLiteral("cruisesId"), cruiseId}, {QStringLiteral("email"), email}};
            const FunctionResponse response = co_await client->functions().invoke(QStringLiteral("crew-invite"), body);
            *out = response.data.toObject().value(u"status").toString();
        }(caller.client.get(), cruiseId, email, &status));
        return status;
    };

    // Anna has to confirm her address as well. Her session and her user id come with the sign-in
    // that follows, and cruiseOf needs that id to name her as the creator.
    Account anna{QString(), uniqueEmail("confirmed-anna"), QStringLiteral("Anna"), client()};
    signUpOnly(anna);
    confirm(anna.email);
    test::runTask([](Account *account) -> QCoro::Task<> {
        const AuthResponse response = co_await account->client->auth().signInWithPassword(account->email, kPassword);
        CO_ASSERT_TRUE(response.session.has_value());
        account->id = response.session->user.id;
    }(&anna));
    const CruisesData cruise = cruiseOf(anna, QStringLiteral("Confirmed only"));
    ASSERT_TRUE(rpc(anna, QStringLiteral("sync_cruises_data"), syncArgs(cruise)).code.isEmpty());

    // Somebody registers an address before it is invited, and somebody else after, neither confirming it.
    Account early{QString(), uniqueEmail("confirmed-early"), QStringLiteral("Early"), client()};
    signUpOnly(early);
    // The account exists already, and the answer is still "invited" and not "registered", because
    // an unconfirmed address does not prove whose it is.
    EXPECT_EQ(inviteStatus(anna, cruise.id, early.email), QStringLiteral("invited"));
    const QString late = uniqueEmail("confirmed-late");
    EXPECT_EQ(inviteStatus(anna, cruise.id, late), QStringLiteral("invited"));
    Account lateAccount{QString(), late, QStringLiteral("Late"), client()};
    signUpOnly(lateAccount);
    EXPECT_FALSE(inCrew(cruise.id, early.email));
    EXPECT_FALSE(inCrew(cruise.id, late));

    // Confirming the address claims the invitation; a confirmed address joins at once.
    confirm(early.email);
    confirm(late);
    // No client has made a call since the two addresses were confirmed, so it is the confirmation
    // itself that brings both into the crew.
    EXPECT_TRUE(inCrew(cruise.id, early.email));
    EXPECT_TRUE(inCrew(cruise.id, late));
    // A second cruise shows the other way for an account that is confirmed by now: the invitation
    // enters it at once.
    CruisesData second = cruiseOf(anna, QStringLiteral("Second"));
    ASSERT_TRUE(rpc(anna, QStringLiteral("sync_cruises_data"), syncArgs(second)).code.isEmpty());
    EXPECT_EQ(inviteStatus(anna, second.id, early.email), QStringLiteral("registered"));
    EXPECT_TRUE(inCrew(second.id, early.email));
    backend.stop();
}

// ------------------------------------------------------------------------------------------------ documents

TEST_F(CruisesBackend, DocumentsAreReachedLikeTheCruiseOrShipThatListsThem)
{
    const Account anna = signUp("docs", QStringLiteral("Anna"));
    const Account ben = signUp("docs", QStringLiteral("Ben"));
    const Account eve = signUp("docs", QStringLiteral("Eve"));
    CruisesData cruise = cruiseOf(anna, QStringLiteral("Documents"), {&ben});
    // The new id in each path keeps the files apart from those of other runs in the same bucket.
    const QString cruiseDoc = QStringLiteral("public/%1charter.pdf").arg(newId());
    const QString shipDoc = QStringLiteral("public/%1papers.pdf").arg(newId());
    // At first no cruise lists this file. It shows the rule for a document that has just its
    // owner, and becomes a listed one further down.
    const QString bensDoc = QStringLiteral("public/%1own.pdf").arg(newId());
    const QString cruiseBucket = QStringLiteral("cruisesDataDocuments");
    const QString shipBucket = QStringLiteral("shipDataPDF");

    struct Upload {
        const Account *owner;
        QString bucket;
        QString path;
    };

    // The files are uploaded before the cruise that names them is saved. Anna owns the document of
    // the cruise and of the ship, Ben his own.
    for (const Upload &upload : {Upload{&anna, cruiseBucket, cruiseDoc},
                                 Upload{&anna, shipBucket, shipDoc},
                                 Upload{&ben, cruiseBucket, bensDoc}}) {
        test::runTask([](SupabaseClient *client, QString bucket, QString path) -> QCoro::Task<> {
            const QByteArray bytes("%PDF-1.4");
            co_await client->storage().from(bucket).upload(path, bytes);
        }(upload.owner->client.get(), upload.bucket, upload.path));
    }
    cruise.documentPath = {cruiseDoc};
    cruise.documentName = {QStringLiteral("Charter")};
    ShipData ship = ShipData::newDefault();
    ship.pathPDF = shipDoc;
    cruise.ship = ship;
    save(anna, cruise);

    // Asks whether the caller can see the file, which serves as the test for reading. A file the
    // caller may not read is expected to look like one that is not there.
    const auto exists = [](const Account &caller, const QString &bucket, const QString &path) {
        bool found = false;
        test::runTask([](SupabaseClient *client, QString bucket, QString path, bool *out) -> QCoro::Task<> {
            *out = co_await client->storage().from(bucket).exists(path);
        }(caller.client.get(), bucket, path, &found));
        return found;
    };

    struct Read {
        const char *what;
        const Account *caller;
        QString bucket;
        QString path;
        bool readable;
    };

    // The right to read follows from the cruise or ship that lists the path. Ben reads both of
    // Anna's files through the cruise, while Anna, though its skipper, cannot read Ben's file as
    // long as no cruise lists it.
    const Read reads[] = {
        {"the crew reads the cruise's document", &ben, cruiseBucket, cruiseDoc, true},
        {"an outsider does not", &eve, cruiseBucket, cruiseDoc, false},
        {"the crew reads the ship's document", &ben, shipBucket, shipDoc, true},
        {"an outsider does not read the ship's", &eve, shipBucket, shipDoc, false},
        {"the owner reads a document no cruise lists", &ben, cruiseBucket, bensDoc, true},
        {"the skipper does not read it", &anna, cruiseBucket, bensDoc, false},
    };
    for (const Read &read : reads)
        EXPECT_EQ(exists(*read.caller, read.bucket, read.path), read.readable) << read.what;

    // Removing: the crew member and the outsider remove nothing of the skipper's; the skipper removes a
    // listed document the crew member uploaded; the ship's owner removes the ship's document.
    const auto remove = [](const Account &caller, const QString &bucket, const QString &path) {
        // Returns how many files were removed. A file the caller may not remove is left out of the
        // answer without an error, so a refusal shows as 0.
        QJsonArray removed;
        test::runTask([](SupabaseClient *client, QString bucket, QString path, QJsonArray *out) -> QCoro::Task<> {
            const QStringList paths{path};
            *out = co_await client->storage().from(bucket).remove(paths);
        }(caller.client.get(), bucket, path, &removed));
        return removed.size();
    };
    // Being able to read is not enough to remove: Ben could read both of these files a moment ago.
    EXPECT_EQ(remove(ben, cruiseBucket, cruiseDoc), 0);
    EXPECT_EQ(remove(eve, shipBucket, shipDoc), 0);
    EXPECT_EQ(remove(ben, shipBucket, shipDoc), 0);
    EXPECT_TRUE(exists(anna, cruiseBucket, cruiseDoc));
    // Adding the path to the cruise is what gives the skipper access to Ben's file. The save has
    // to come before the removal, as the rule goes by the stored cruise and not by this object.
    cruise.documentPath = {cruiseDoc, bensDoc};
    cruise.documentName = {QStringLiteral("Charter"), QStringLiteral("Own")};
    save(anna, cruise);
    EXPECT_EQ(remove(anna, cruiseBucket, bensDoc), 1);
    // The count of 1 also shows that the ship's document survived the earlier attempts by Ben and
    // Eve.
    EXPECT_EQ(remove(anna, shipBucket, shipDoc), 1);
}

} // namespace
} // namespace velmar
