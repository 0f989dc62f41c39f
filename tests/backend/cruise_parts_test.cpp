// The parts of a cruise (places, shopping-list headers, recipes, ship's cash) and the whole-cruise load by
// id that composes them, against a scripted server.
#include "cruises/cruises_data.h"
#include "scripted_backend.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace velmar
{
namespace
{

using test::awaited;

// Keeps the order of the lists, so comparing the names checks the sort as well as the content.
QStringList namesOf(const QList<ShoppingListData> &lists)
{
    QStringList names;
    for (const ShoppingListData &list : lists) {
        names << list.name;
    }
    return names;
}

// The same for ingredients, used to check the order inside a recipe.
QStringList namesOf(const QList<ShoppingListEntriesData> &entries)
{
    QStringList names;
    for (const ShoppingListEntriesData &entry : entries) {
        names << entry.name;
    }
    return names;
}

// Builds the expected instant for a UTC time stamp on the full hour. QDateTime compares instants,
// not clock readings, so utc(2025, 6, 2, 18) equals a local value of 20:00 in a zone two hours
// ahead. The tests therefore pass in any time zone of the machine.
QDateTime utc(int year, int month, int day, int hour)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc());
}

// Groups the tests that load one kind of part on its own. CruiseById below runs the same loads
// through the whole cruise.
class CruiseParts : public test::ScriptedBackend
{
};

// Separates three outcomes of a place load: found, absent and failed. The plain load answers the
// last two alike with an empty record; the strict one tells them apart.
TEST_F(CruiseParts, APlaceIsFoundMissingOrUnreadable)
{
    const struct {
        const char *name;
        int status;
        QByteArray body;
        const char *placeName; // nullptr: the empty place record
        // True for "no row" as well: a place that does not exist was still loaded without failure.
        // An out-of-range type, a colour that is not hexadecimal and a refused request give
        // nullopt.
        bool strictLoaded;
    } cases[] = {
        {"found", 200, R"([{"id":"p1","name":"Split","placeType":1,"userId":"u9"}])", "Split", true},
        {"no row", 200, "[]", nullptr, true},
        {"place type out of range", 200, R"([{"id":"p1","name":"Split","placeType":9}])", nullptr, false},
        {"colour not hexadecimal", 200, R"([{"id":"p1","placeColor":"green"}])", nullptr, false},
        {"refused", 500, R"({"message":"down"})", nullptr, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The error count below is meant for one case, so the earlier lines have to go first.
        AppState::instance().logger().clearHistory();
        answer("GET /rest/v1/placeData", c.status, c.body);
        const PlaceData place = awaited(backend().placeLoad(QStringLiteral("p1")));
        // Read before placeLoadStrict runs, since last() would then be that call's request.
        EXPECT_EQ(requests().last().target, QByteArray("/rest/v1/placeData?select=*&id=eq.p1"));
        if (c.placeName) {
            EXPECT_EQ(place.id, QStringLiteral("p1"));
            EXPECT_EQ(place.name, QString::fromUtf8(c.placeName));
        } else {
            // The empty record carries an id, but not the one asked for, so it cannot be mistaken
            // for the stored place p1.
            EXPECT_NE(place.id, QStringLiteral("p1"));
            EXPECT_FALSE(place.id.isEmpty());
            EXPECT_EQ(place.placeType, PlaceType::empty);
        }
        // A missing row is silent; a failure leaves exactly one line. This is checked before the
        // strict call, which loads again.
        EXPECT_EQ(errorLines().size(), c.strictLoaded ? 0 : 1);
        EXPECT_EQ(awaited(backend().placeLoadStrict(QStringLiteral("p1"))).has_value(), c.strictLoaded);
    }
    // An empty id counts as "no place" and is answered without a request. The last scripted answer
    // is still the 500, so a request sent by mistake would also fail the has_value check.
    const qsizetype before = requests().size();
    EXPECT_TRUE(awaited(backend().placeLoadStrict(QString())).has_value());
    EXPECT_EQ(requests().size(), before);
}

// Checks which columns a header load takes over, its sort, and how a broken row ends it.
TEST_F(CruiseParts, ShoppingListHeadersSortByCharacterCode)
{
    answer("GET /rest/v1/shoppingListData",
           200,
           R"([{"id":"l1","cruisesId":"k1","name":"b-list","categoryAssignments":{"meat":"u2","nothing":"u3"}},
               {"id":"l2","cruisesId":"k1","name":"Z-list","userId":"u9","shared":true},
               {"id":"l3","cruisesId":"k1","name":"a-list"}])");
    const QList<ShoppingListData> lists = awaited(backend().shoppingListDataLoadHeader(QStringLiteral("k1")));
    // Plain code order, not dictionary order: "Z" (90) comes before "a" (97) and "b" (98),
    // although the rows arrive as b, Z, a.
    EXPECT_EQ(namesOf(lists), (QStringList{"Z-list", "a-list", "b-list"}));
    EXPECT_EQ(requests().last().target, QByteArray("/rest/v1/shoppingListData?select=*&cruisesId=eq.k1"));
    ASSERT_EQ(lists.size(), 3);
    // Index 0 is l2 after the sort. Its row carries "userId":"u9" and "shared":true, yet both
    // fields stay at empty and false: the header load does not take them over.
    EXPECT_TRUE(lists.at(0).userId.isEmpty());
    EXPECT_FALSE(lists.at(0).shared);
    // The key "nothing" names no category and is dropped, while "meat" stays. An unknown key here
    // does not fail the row.
    EXPECT_EQ(lists.at(2).categoryAssignments, (CategoryAssignments{{ShoppingCategory::meat, QStringLiteral("u2")}}));
    // A header comes without its entries, so an empty list here does not mean that the shopping
    // list is empty.
    EXPECT_TRUE(lists.at(2).entries.isEmpty());

    // A row that does not read ends the load: the headers before it, unsorted, and two lines.
    answer("GET /rest/v1/shoppingListData",
           200,
           R"([{"id":"l1","name":"b-list"},{"id":"l3","name":"a-list"},{"id":"l2","name":5},{"id":"l4","name":"c"}])");
    // The third row has a number as its name. The two rows before it come back in arrival order,
    // and the readable l4 behind it is lost.
    EXPECT_EQ(namesOf(awaited(backend().shoppingListDataLoadHeader(QStringLiteral("k1")))),
              (QStringList{"b-list", "a-list"}));
    EXPECT_EQ(errorLines().size(), 2);
    EXPECT_EQ(errorLines().at(0),
              QStringLiteral("DatabaseBackendSupabase - shoppingListDataLoadHeader: column name does not hold a text"));
    // The strict form gives nullopt for the same answer instead of the two headers.
    EXPECT_FALSE(awaited(backend().shoppingListDataLoadHeaderStrict(QStringLiteral("k1"))).has_value());
}

// Recipes and their ingredients come from one request through the embedded select. The test checks
// the sort inside a recipe, the dates, and what one bad ingredient does to the whole load.
TEST_F(CruiseParts, RecipesWithTheirIngredientsInNameOrder)
{
    // The ingredients arrive as zwiebel, Reis, Zwiebel, and only the first is booked. Following
    // that flag through the sort shows that whole entries move, not just their names.
    answer("GET /rest/v1/recipeData",
           200,
           R"([{"id":"r1","cruisesId":"k1","userId":"u1","userName":"Cap","name":"Risotto","description":"rice",
                "shared":true,"cookingDateTime":"2025-06-02T18:00:00Z",
                "recipeShoppingListEntriesData":[
                  {"id":"e1","recipeId":"r1","name":"zwiebel","amount":"1.0","unit":"piece",
                   "shoppingCategory":"produce","bookedOnShoppingList":true},
                  {"id":"e2","recipeId":"r1","name":"Reis","amount":"0.5","unit":"kg","shoppingCategory":"grains"},
                  {"id":"e3","recipeId":"r1","name":"Zwiebel","amount":"2.0","unit":"piece",
                   "shoppingCategory":"produce"}]},
               {"id":"r2","cruisesId":"k1","name":"Pasta","recipeShoppingListEntriesData":[]}])");
    const QList<RecipeData> recipes = awaited(backend().recipeDataLoad(DataAccessCall{}, QStringLiteral("k1")));
    EXPECT_EQ(requests().last().target,
              QByteArray("/rest/v1/recipeData?select=*,recipeShoppingListEntriesData(*)&cruisesId=eq.k1"));
    ASSERT_EQ(recipes.size(), 2);
    // Capitals sort before small letters, so "Zwiebel" (e3) precedes "zwiebel" (e1), the reverse
    // of their arrival.
    EXPECT_EQ(namesOf(recipes.at(0).entries), (QStringList{"Reis", "Zwiebel", "zwiebel"}));
    EXPECT_TRUE(recipes.at(0).entries.at(2).bookedOnShoppingList);
    EXPECT_FALSE(recipes.at(0).entries.at(1).bookedOnShoppingList);
    EXPECT_EQ(recipes.at(0).cookingDateTime, utc(2025, 6, 2, 18));
    // Checked separately because the comparison above holds for any time zone: the stored value
    // must be converted to local time.
    EXPECT_EQ(recipes.at(0).cookingDateTime.timeSpec(), Qt::LocalTime);
    EXPECT_TRUE(recipes.at(0).shared);
    EXPECT_EQ(recipes.at(0).userName, QStringLiteral("Cap"));
    // A row without cookingDateTime gets a fixed marker date, so code that asks whether a recipe
    // is planned has to compare with notPlannedDateTime().
    EXPECT_EQ(recipes.at(1).cookingDateTime, RecipeData::notPlannedDateTime());
    // The history may hold other entries, so the loop looks for one exact debug line instead of
    // relying on its position.
    bool debugLine = false;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        debugLine = debugLine
                    || (entry.level == LogLevel::Debug
                        && entry.message == QStringLiteral("DEBUG recipeDataLoad cruisesId=k1 rows=2"));
    }
    EXPECT_TRUE(debugLine);
    EXPECT_TRUE(errorLines().isEmpty());

    // One ingredient naming no category ends the load with the recipes before it; nothing is skipped
    // silently.
    answer("GET /rest/v1/recipeData",
           200,
           R"([{"id":"r2","name":"Pasta"},
               {"id":"r1","name":"Risotto","recipeShoppingListEntriesData":[
                 {"id":"e1","name":"Reis","amount":"1.0","unit":"kg","shoppingCategory":"grains"},
                 {"id":"e9","name":"Salz","amount":"1.0","unit":"g","shoppingCategory":"spices"}]},
               {"id":"r3","name":"Curry"}])");
    const QList<RecipeData> partial = awaited(backend().recipeDataLoad(DataAccessCall{}, QStringLiteral("k1")));
    ASSERT_EQ(partial.size(), 1);
    // r1 fails through its second ingredient e9 and is left out as a whole, even though e1 was
    // readable; r3 behind it is not read either.
    EXPECT_EQ(partial.at(0).id, QStringLiteral("r2"));
    EXPECT_EQ(errorLines().size(), 2);
    // Nothing at all from the strict form, so a caller cannot take the single recipe for the full
    // list.
    EXPECT_FALSE(awaited(backend().recipeDataLoadStrict(DataAccessCall{}, QStringLiteral("k1"))).has_value());
}

// A ship's cash is put together from two requests, the header row and its bookings. The test walks
// through a full cash, a missing row, an empty id and two unreadable answers.
TEST_F(CruiseParts, AShipsCashWithItsBookings)
{
    // The saldo of 999 matches no booking on purpose: it would show up below if the column were
    // used.
    answer("GET /rest/v1/shipsCashData",
           200,
           R"([{"id":"sc1","creationDateTime":"2025-06-01T08:00:00Z","shipsCashCurrency":2,"saldo":999,
                "shipsCashClosed":true}])");
    // One amount is a text and the other a number, and both forms are accepted: 12.5 + 7 gives
    // 19.5. A null movementDate does not fail the row.
    answer("GET /rest/v1/shipsCashMovement",
           200,
           R"([{"id":"m2","amount":"12.5","movementDate":"2025-06-03T10:00:00Z","fromUserId":"u1"},
               {"id":"m1","amount":7,"movementDate":null}])");
    std::optional<ShipsCashData> cash = awaited(ShipsCashData::shipsCashLoadWithId(nullptr, QStringLiteral("sc1")));
    ASSERT_TRUE(cash.has_value());
    EXPECT_EQ(cash->id, QStringLiteral("sc1"));
    // Exact comparison works because 19.5 and its summands have exact binary forms.
    EXPECT_EQ(cash->saldo, 19.5); // the bookings' sum, not the row's column
    EXPECT_EQ(cash->shipsCashCurrency, CashCurrency::dollar);
    EXPECT_TRUE(cash->shipsCashClosed);
    ASSERT_EQ(cash->movements.size(), 2);
    EXPECT_EQ(cash->movements.at(0).id, QStringLiteral("m2"));
    // The booking rows name no cash, so the load itself fills in the id it asked with.
    EXPECT_EQ(cash->movements.at(1).shipsCashId, QStringLiteral("sc1"));
    // The header is read first, since its absence decides whether bookings are asked for at all.
    EXPECT_EQ(requestLines(), (QList<QByteArray>{"GET /rest/v1/shipsCashData", "GET /rest/v1/shipsCashMovement"}));
    EXPECT_EQ(requests().at(0).target, QByteArray("/rest/v1/shipsCashData?select=*&id=eq.sc1"));
    EXPECT_EQ(requests().at(1).target,
              QByteArray("/rest/v1/shipsCashMovement?select=*&shipsCashId=eq.sc1&order=movementDate.desc.nullslast"));
    EXPECT_TRUE(errorLines().isEmpty());

    // No row: a new cash that keeps the id the cruise names, and no bookings are asked for.
    answer("GET /rest/v1/shipsCashData", 200, "[]");
    const qsizetype before = requests().size();
    cash = awaited(ShipsCashData::shipsCashLoadWithId(nullptr, QStringLiteral("sc1"), false));
    ASSERT_TRUE(cash.has_value());
    EXPECT_EQ(cash->id, QStringLiteral("sc1"));
    EXPECT_EQ(cash->shipsCashCurrency, CashCurrency::euro);
    // The booking answer from above is still scripted, so an empty list shows that those rows were
    // not fetched.
    EXPECT_TRUE(cash->movements.isEmpty());
    // One request, for the header alone.
    EXPECT_EQ(requests().size(), before + 1);

    // An empty id asks nothing and gives a new cash with an id of its own.
    cash = awaited(ShipsCashData::shipsCashLoadWithId(nullptr, QString()));
    ASSERT_TRUE(cash.has_value());
    EXPECT_FALSE(cash->id.isEmpty());
    // The count has not moved since the previous check, so the empty id did not reach the server.
    EXPECT_EQ(requests().size(), before + 1);

    // Failures give nothing: a saved cash must never be replaced by a fresh or partial one.
    const struct {
        const char *name;
        QByteArray header;
        QByteArray bookings;
        // nullptr leaves the wording open; that there is exactly one line is checked for both
        // cases.
        const char *errorLine;
    } failures[] = {
        {"currency index 8", R"([{"id":"sc1","shipsCashCurrency":8}])", "[]", nullptr},
        {"a booking amount that is no number",
         R"([{"id":"sc1"}])",
         R"([{"id":"m2","amount":"12.5"},{"id":"m1","amount":"twelve"}])",
         "DatabaseBackendSupabase - shipsCashLoadWithId: Invalid double"},
    };

    for (const auto &f : failures) {
        SCOPED_TRACE(f.name);
        AppState::instance().logger().clearHistory();
        answer("GET /rest/v1/shipsCashData", 200, f.header);
        answer("GET /rest/v1/shipsCashMovement", 200, f.bookings);
        // In the second case m2 with 12.5 is readable before "twelve" fails. A partial sum of 12.5
        // must not come back, so the result is nullopt.
        EXPECT_FALSE(awaited(ShipsCashData::shipsCashLoadWithId(nullptr, QStringLiteral("sc1"))).has_value());
        ASSERT_EQ(errorLines().size(), 1);
        if (f.errorLine) {
            EXPECT_EQ(errorLines().at(0), QString::fromUtf8(f.errorLine));
        }
    }
}

// One cruise, every part scripted: the signed-in user u2 is a co-skipper.
class CruiseById : public test::ScriptedBackend
{
protected:
    // Prepares a complete, successful load, so that a test needs to script only what it wants to
    // be different.
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        // u2 is in the crewMemberIdList of the row and is its co-skipper, so this user passes the
        // crew filter and gets skipper rights. Tests that need another user overwrite the id
        // before they load.
        AppState::instance().user.id = QStringLiteral("u2");
        scriptCruise();
    }

    // Every part answered well; a later answer for the same request replaces one of them.
    void scriptCruise()
    {
        answer("GET /rest/v1/cruisesData", 200, kCruiseRow, "id=eq.k1");
        // Both places share one path; the last argument picks the answer by a piece of the query,
        // here the id of the place.
        answer("GET /rest/v1/placeData", 200, R"([{"id":"p-start","name":"Split"}])", "id=eq.p-start");
        answer("GET /rest/v1/placeData", 200, R"([{"id":"p-end","name":"Trogir"}])", "id=eq.p-end");
        // Sent in the order guest, co-skipper, creator, so a sorted crew in the result shows that
        // the sort ran.
        answer("GET /rest/v1/crewData",
               200,
               R"([{"id":"c3","crewRole":4,"userData":{"id":"u3","name":"Gus"}},
                   {"id":"c2","crewRole":2,"userData":{"id":"u2","name":"Hel"}},
                   {"id":"c1","crewRole":7,"creator":true,"userData":{"id":"u1","name":"Cap"}}])");
        answer("GET /rest/v1/shoppingListData", 200, R"([{"id":"l2","name":"drinks"},{"id":"l1","name":"Bakery"}])");
        answer("GET /rest/v1/recipeData", 200, R"([{"id":"r1","name":"Risotto"}])");
        answer("GET /rest/v1/shipData", 200, R"([{"id":"s1","name":"Mira","lengthOverall":12.5}])");
        answer("GET /rest/v1/shipsCashData", 200, R"([{"id":"sc1","shipsCashCurrency":1}])");
        answer("GET /rest/v1/shipsCashMovement", 200, R"([{"id":"m1","amount":40}])");
        // A 204 with no body is the success answer of the procedure that notes the opening.
        answer("POST /rest/v1/rpc/crew_member_opened_cruise", 204, "");
    }

    // Gathers the warnings in logging order. They are kept apart from errorLines() because a
    // failed note must show up here and not there.
    static QStringList warningLines()
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Warning) {
                lines << entry.message;
            }
        }
        return lines;
    }

    // Picks the calls of the opening procedure out of the whole request log. The log grows over a
    // test, so a caller compares the count before and after a load.
    [[nodiscard]] QList<Request> openedNotes() const
    {
        QList<Request> notes;
        for (const Request &request : requests()) {
            if (request.path() == "/rest/v1/rpc/crew_member_opened_cruise") {
                notes << request;
            }
        }
        return notes;
    }

    // The single way these tests load the cruise k1; nullopt means that there is no cruise to
    // show, whether it was not found or failed. Support access has to be asked for explicitly.
    static std::optional<CruisesData> load(bool asSupport = false)
    {
        return awaited(CruisesData::cruisesDataLoadWithId(nullptr, QStringLiteral("k1"), asSupport));
    }

    // Names the ids the part answers are keyed to: p-start, p-end, s1 and sc1. Changing one here
    // without its answer breaks the load. Documents are packed into one text with ";" between
    // them, user ids with ",". The null columns are there to check their defaults.
    static inline const QByteArray kCruiseRow = R"([{"id":"k1","name":"Adria","description":"Two weeks",
        "startPlaceId":"p-start","endPlaceId":"p-end","shipDataId":"s1","shipsCashId":"sc1",
        "coSkipperUserIds":"u2","crewMemberIdList":"u1,u2,u3","crewListLanguage":"de",
        "documentPath":"public/a.pdf;public/b.pdf","documentName":"a.pdf;b.pdf",
        "cruisesStartDateTime":"2025-06-01T08:00:00Z","cruisesEndDateTime":null,"polylineRoutes":null,
        "cruisesCardColor":"FF112233","excludeFromActive":true,"totalDistance":123.5}])";
};

// Checks that each part ends up in its own field and that the null columns of the row get usable
// values.
TEST_F(CruiseById, EveryPartIsLoadedIntoTheCruise)
{
    const std::optional<CruisesData> cruise = load();
    // Stops before the many dereferences below and prints the error lines, which name the part
    // that failed.
    ASSERT_TRUE(cruise.has_value()) << errorLines().join(QLatin1Char('\n')).toStdString();
    // %25 is an encoded percent sign, so the filter reads ilike.%u2%. It finds u2 anywhere in
    // "u1,u2,u3" and keeps cruises without this user out of the answer.
    EXPECT_EQ(requests().at(0).target,
              QByteArray("/rest/v1/cruisesData?select=*&crewMemberIdList=ilike.%25u2%25&id=eq.k1"));
    EXPECT_EQ(cruise->id, QStringLiteral("k1"));
    EXPECT_EQ(cruise->name, QStringLiteral("Adria"));
    EXPECT_EQ(cruise->startPlace.name, QStringLiteral("Split"));
    EXPECT_EQ(cruise->endPlace.name, QStringLiteral("Trogir"));
    QStringList crew;
    for (const CrewData &member : cruise->crew) {
        // The star stands for a co-skipper, so one comparison covers the order and the flag.
        crew << member.userId + (member.coSkipper ? QStringLiteral("*") : QString());
    }
    EXPECT_EQ(crew, (QStringList{"u1", "u2*", "u3"}));
    // The user is u2 and not the creator, so these rights come from being a co-skipper.
    EXPECT_TRUE(cruise->hasSkipperRights);
    // "Bakery" is sent second but sorts first, because "B" (66) comes before "d" (100).
    EXPECT_EQ(namesOf(cruise->shoppingLists), (QStringList{"Bakery", "drinks"}));
    ASSERT_EQ(cruise->recipes.size(), 1);
    ASSERT_TRUE(cruise->ship.has_value());
    EXPECT_EQ(cruise->ship->lengthOverall, 12.5);
    // The sum of the single booking of 40; the cash row itself carries no saldo.
    EXPECT_EQ(cruise->shipsCash.saldo, 40.0);
    EXPECT_EQ(cruise->shipsCashId, QStringLiteral("sc1"));
    EXPECT_EQ(cruise->crewListLanguage, AppLanguages::de);
    EXPECT_EQ(cruise->documentName, (QStringList{"a.pdf", "b.pdf"}));
    EXPECT_EQ(cruise->cruisesStartDateTime, utc(2025, 6, 1, 8));
    // A null end date becomes the start of 1900 in local time, not an invalid QDateTime.
    EXPECT_EQ(cruise->cruisesEndDateTime, QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime));
    // A null route column gives an engaged optional with an empty list. Code must therefore test
    // for emptiness to find out whether there is a route.
    ASSERT_TRUE(cruise->polylineRoutes.has_value());
    EXPECT_TRUE(cruise->polylineRoutes->isEmpty());
    EXPECT_TRUE(cruise->excludeFromActive);
    EXPECT_EQ(cruise->totalDistance, 123.5);
    // The co-skipper text came with the cruise row: the crew load asks nothing more.
    EXPECT_EQ(requestLines().count(QByteArray("GET /rest/v1/cruisesData")), 1);
    // Together with the count above, this shows one request for the cruise and one for the crew.
    EXPECT_EQ(requestLines().count(QByteArray("GET /rest/v1/crewData")), 1);
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join(QLatin1Char('\n')).toStdString();
}

// Loads with a user who is not in crewMemberIdList. The usual crew filter would match no row for
// them, so the support flag has to remove it.
TEST_F(CruiseById, ASupportAccessSkipsTheCrewFilterAndHasSkipperRights)
{
    AppState::instance().user.id = QStringLiteral("support-1");
    const std::optional<CruisesData> cruise = load(true);
    ASSERT_TRUE(cruise.has_value());
    EXPECT_EQ(requests().at(0).target, QByteArray("/rest/v1/cruisesData?select=*&id=eq.k1"));
    // Granted through the support flag: "support-1" is neither the creator nor a co-skipper of
    // this crew.
    EXPECT_TRUE(cruise->hasSkipperRights);
    EXPECT_TRUE(openedNotes().isEmpty()) << "a support access is no member and opens nothing";
}

// The member's load notes that they opened the cruise; the note's failure is a warning, never a failed load.
TEST_F(CruiseById, TheLoadNotesThatTheMemberOpenedTheCruise)
{
    const struct {
        const char *name;
        int status;
        QByteArray body;
        const char *warning; // nullptr: none
    } cases[] = {
        {"noted", 204, "", nullptr},
        {"refused",
         500,
         R"({"code":"XX000","message":"down"})",
         "DatabaseBackendSupabase - crewMemberOpenedCruise: PostgrestException code=XX000 message=down details=null "
         "hint=null"},
        {"unknown procedure", 404, R"({"code":"PGRST202","message":"not found"})", nullptr},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState::instance().logger().clearHistory();
        answer("POST /rest/v1/rpc/crew_member_opened_cruise", c.status, c.body);
        // Notes of earlier cases are still in the request log, so the new one is counted from
        // here.
        const qsizetype before = openedNotes().size();
        const std::optional<CruisesData> cruise = load();
        ASSERT_TRUE(cruise.has_value()) << errorLines().join(QLatin1Char('\n')).toStdString();
        // The note's answer has no effect on the cruise: all three members are there even when it
        // was refused.
        EXPECT_EQ(cruise->crew.size(), 3);
        const QList<Request> notes = openedNotes();
        ASSERT_EQ(notes.size(), before + 1);
        EXPECT_EQ(notes.last().method, QByteArray("POST"));
        // The body holds the cruise id alone; it does not say which member opened the cruise.
        EXPECT_EQ(notes.last().json(), (QJsonObject{{QStringLiteral("p_cruises_id"), QStringLiteral("k1")}}));
        EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join(QLatin1Char('\n')).toStdString();
        const QStringList warnings = warningLines();
        // The status decides how many warnings are due, none below 300 and one otherwise. The text
        // is compared only where the case gives one, so the 404 case checks just the count.
        if (c.status < 300) {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        } else {
            ASSERT_EQ(warnings.size(), 1);
            if (c.warning) {
                EXPECT_EQ(warnings.first(), QString::fromUtf8(c.warning));
            }
        }
    }
}

// Breaks one part at a time and expects no cruise at all, because a cruise with a silently missing
// part would look complete to the caller. Refused requests and unreadable rows must both have this
// effect.
TEST_F(CruiseById, AnyFailedPartGivesNoCruise)
{
    const struct {
        const char *name;
        QByteArray methodAndPath;
        // Needed for the start place, whose path is shared with the end place; it limits the
        // failure to p-start.
        QByteArray containing;
        int status;
        QByteArray body;
        // The part's own load logs under its plain name: a failed start place appears as
        // "placeLoad", not as the strict form.
        const char *method; // that logs the part's own failure first
        const char *parts;  // as the failure line names them
    } cases[] = {
        {"start place",
         "GET /rest/v1/placeData",
         "id=eq.p-start",
         500,
         R"({"message":"down"})",
         "placeLoad",
         "start place"},
        {"crew", "GET /rest/v1/crewData", "", 200, R"([{"id":"c1","crewRole":8}])", "crewDataLoad", "crew"},
        {"shopping lists",
         "GET /rest/v1/shoppingListData",
         "",
         500,
         R"({"message":"down"})",
         "shoppingListDataLoadHeader",
         "shopping lists"},
        {"recipes",
         "GET /rest/v1/recipeData",
         "",
         200,
         R"([{"id":"r1","cookingDateTime":"soon"}])",
         "recipeDataLoad",
         "recipes"},
        {"ship", "GET /rest/v1/shipData", "", 200, R"([{"id":"s1","width":"broad"}])", "shipDataLoadWithId", "ship"},
        {"ship's cash",
         "GET /rest/v1/shipsCashMovement",
         "",
         500,
         R"({"message":"down"})",
         "shipsCashLoadWithId",
         "ship's cash"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Restores all good answers first. Otherwise the part broken in the previous case would
        // still fail and be named as well.
        scriptCruise();
        AppState::instance().logger().clearHistory();
        // Has to follow scriptCruise(), which would otherwise replace the broken answer with the
        // good one.
        answer(c.methodAndPath, c.status, c.body, c.containing);
        EXPECT_FALSE(load().has_value());
        const QStringList lines = errorLines();
        // At least three lines: one or more from the part, then the line naming the failed parts,
        // then a closing line. A part may log more than one, so the last two are addressed from
        // the end.
        ASSERT_GE(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("DatabaseBackendSupabase - ") + QString::fromUtf8(c.method)
                                           + QStringLiteral(": ")))
            << lines.at(0).toStdString();
        // An exact match, so it also proves that no other part is listed as failed.
        EXPECT_EQ(lines.at(lines.size() - 2),
                  QStringLiteral("DatabaseBackendSupabase - cruisesDataLoadWithId: cruise k1 not loaded, these parts "
                                 "failed: ")
                      + QString::fromUtf8(c.parts));
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("DatabaseBackendSupabase - cruisesDataLoadWithId: ")));
    }
}

// The cruise row is read before anything else, and without a usable one the load stops. This saves
// the part requests, whose ids come from that row.
TEST_F(CruiseById, NoRowOrAnUnreadableRowAsksForNoParts)
{
    const struct {
        const char *name;
        QByteArray row;
        // A missing row is an ordinary answer and logs nothing; an unreadable one leaves two
        // lines.
        qsizetype errorLineCount;
    } cases[] = {
        {"no row (not in the crew, or no such cruise)", "[]", 0},
        {"language nobody speaks", R"([{"id":"k1","crewListLanguage":"xx"}])", 2},
        {"start date that is no date", R"([{"id":"k1","cruisesStartDateTime":"Monday"}])", 2},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState::instance().logger().clearHistory();
        // Uses the same path and query piece as scriptCruise(), so it replaces the good row.
        answer("GET /rest/v1/cruisesData", 200, c.row, "id=eq.k1");
        const qsizetype before = requests().size();
        EXPECT_FALSE(load().has_value());
        // The one new request is for the cruise row. The count covers the whole log, so it also
        // rules out a note that the cruise was opened.
        EXPECT_EQ(requests().size(), before + 1);
        EXPECT_EQ(errorLines().size(), c.errorLineCount);
    }

    // Nobody signed in: the crew filter cannot be built, so nothing is asked.
    AppState::instance().user.id.clear();
    const qsizetype before = requests().size();
    EXPECT_FALSE(load().has_value());
    // The good or bad state of the scripted row plays no part here: the load gives up before it
    // sends anything.
    EXPECT_EQ(requests().size(), before);
}

} // namespace
} // namespace velmar
