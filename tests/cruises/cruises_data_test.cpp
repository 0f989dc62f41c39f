/*
 * Checks how CruisesData turns into ordered key/value fields through payload() and syncPayload(),
 * and how fromJson() and listFromJson() read rows back with defaults, sorting and errors. Small
 * helpers build crew members and parse JSON literals, and two more look at field order and field
 * values separately. The fixture applies the brand colours, and sample() supplies a cruise that
 * tests copy and alter. Colours, logo, user id and log history live in the shared AppState, so
 * tests set them before calling the code that depends on them.
 */
#include "cruises/cruises_data.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"
#include "utils/color_utils.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QJsonDocument>
#include <QTimeZone>

namespace velmar
{
namespace
{

using test::AppFixture;

// Malformed text gives an empty object instead of an error. A typo in a literal would therefore
// test an empty row, which fromJson() accepts with defaults.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Derives the role from the creator flag so that the two agree. The member's own id differs from
// its user id: "A" gives "crew-A", which shows which of the two a field contains.
CrewData member(const char *userId, bool creator)
{
    CrewData m;
    m.id = QStringLiteral("crew-") + QLatin1StringView(userId);
    m.userId = QString::fromLatin1(userId);
    m.creator = creator;
    m.role = creator ? CruisesBoardRole::cruisesCreator : CruisesBoardRole::guest;
    return m;
}

// Keeps order and duplicates, so comparing the result with a list also pins the order in which
// fields are written.
QStringList keysOf(const JsonFields &fields)
{
    QStringList keys;
    for (const auto &[key, value] : fields) {
        keys << key;
    }
    return keys;
}

// The marker text separates an absent key from one present with an empty value; a plain empty
// string would hide that difference. The first matching key wins.
QString valueOf(const JsonFields &fields, const char *key)
{
    for (const auto &[k, value] : fields) {
        if (k == QLatin1StringView(key)) {
            return value.toString();
        }
    }
    return QStringLiteral("<missing>");
}

// Puts the velmar palette into AppState before each test, because the expected colour fields come
// from that palette and not from the cruise.
class Cruise : public AppFixture
{
protected:
    // The base set-up runs first, so nothing it does to AppState can replace the colours applied
    // here.
    void SetUp() override
    {
        AppFixture::SetUp();
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar);
    }

    // A cruise of creator A and member B with a start place, a ship and one route.
    static CruisesData sample()
    {
        CruisesData cruise;
        cruise.id = QStringLiteral("cruise-1");
        cruise.name = QStringLiteral("Kornati");
        cruise.startPlace.id = QStringLiteral("p-start");
        cruise.endPlace.id = QStringLiteral("p-end");
        // The instant is fixed in UTC and then converted to local time, so the expected
        // "08:00:00.000Z" holds in whatever time zone the test runs.
        cruise.cruisesStartDateTime = QDateTime(QDate(2024, 6, 1), QTime(8, 0), QTimeZone::utc()).toLocalTime();
        // The 250 ms must survive the conversion and show up as ".250Z".
        cruise.cruisesEndDateTime = QDateTime(QDate(2024, 6, 8), QTime(17, 30, 0, 250), QTimeZone::utc()).toLocalTime();
        cruise.crew = {member("A", true), member("B", false)};
        cruise.ship = ShipData::newDefault();
        cruise.shipsCashId = QStringLiteral("cash-1");
        // Two entries each, so that the separator in the joined field becomes visible.
        cruise.documentPath = QStringList{"public/a.pdf", "public/b.pdf"};
        cruise.documentName = QStringList{"a.pdf", "b.pdf"};
        cruise.crewListLanguage = AppLanguages::hr;
        cruise.cruisesImageUint8ListString = QStringLiteral("aW1n");
        return cruise;
    }
};

TEST_F(Cruise, PayloadNamesTheCreatorAndTheCrew)
{
    const CruisesData cruise = sample();
    const JsonFields fields = cruise.payload();
    // Called without options, so this exact list also proves that the image and route keys are
    // left out by default.
    EXPECT_EQ(keysOf(fields),
              (QStringList{"id",
                           "userId",
                           "name",
                           "description",
                           "startPlaceId",
                           "endPlaceId",
                           "cruisesStartDateTime",
                           "cruisesEndDateTime",
                           "cruisesCardColor",
                           "cruisesFontColor",
                           "shipDataId",
                           "shipsCashId",
                           "documentPath",
                           "documentName",
                           "crewListLanguage",
                           "creatorId",
                           "crewMemberIdList"}));
    // Both fields hold the user id of the crew member flagged as creator.
    EXPECT_EQ(valueOf(fields, "userId"), QStringLiteral("A"));
    EXPECT_EQ(valueOf(fields, "creatorId"), QStringLiteral("A"));
    // User ids, not member ids, joined with a comma; document paths below use a semicolon.
    EXPECT_EQ(valueOf(fields, "crewMemberIdList"), QStringLiteral("A,B"));
    EXPECT_EQ(valueOf(fields, "cruisesStartDateTime"), QStringLiteral("2024-06-01T08:00:00.000Z"));
    EXPECT_EQ(valueOf(fields, "cruisesEndDateTime"), QStringLiteral("2024-06-08T17:30:00.250Z"));
    EXPECT_EQ(valueOf(fields, "documentPath"), QStringLiteral("public/a.pdf;public/b.pdf"));
    EXPECT_EQ(valueOf(fields, "crewListLanguage"), QStringLiteral("hr"));
    EXPECT_EQ(valueOf(fields, "shipDataId"), cruise.ship->id);
    EXPECT_EQ(valueOf(fields, "cruisesCardColor"), QStringLiteral("FFEAF0F7"));
    EXPECT_EQ(valueOf(fields, "cruisesFontColor"), QStringLiteral("FF000000"));

    // The key must stay when there is no ship: an absent key would yield "<missing>" and fail the
    // comparison with an empty string.
    CruisesData withoutShip = cruise;
    withoutShip.ship.reset();
    EXPECT_EQ(valueOf(withoutShip.payload(), "shipDataId"), QString());

    // With no creator in the crew there is no owner to name, so payload() throws instead of
    // writing a row without one.
    CruisesData withoutCreator = cruise;
    withoutCreator.crew = {member("B", false)};
    EXPECT_THROW((void)withoutCreator.payload(), AppError);

    // Alpha comes first, then two upper-case hex digits per channel: 255, 10, 0, 171 become FF,
    // 0A, 00, AB.
    EXPECT_EQ(colorToArgbHex(QColor(10, 0, 171, 255)), QStringLiteral("FF0A00AB"));
}

TEST_F(Cruise, PayloadOptionsAddCoverAndRoutes)
{
    CruisesData loaded = sample();
    loaded.polylineRoutes = routesFromJson(
        u"[{\"polylineId\":\"r\",\"start\":\"2024-06-01T10:00:00.000Z\",\"end\":\"2024-06-01T11:00:00.000Z\","
        u"\"polyline\":{\"points\":[{\"lat\":44.0,\"lng\":15.0}]},\"routeType\":\"sailing\"}]");
    // Unloaded and loaded-but-empty routes are different states: the first is written as an empty
    // value, the second as "[]".
    CruisesData notLoaded = sample();
    notLoaded.polylineRoutes.reset();
    CruisesData empty = sample();
    empty.polylineRoutes = QList<RoutePolyline>();

    // The rows point at the cruises above, which must outlive the table. In the options, the first
    // flag is the image and the second the routes.
    const struct {
        const char *name;
        const CruisesData *cruise;
        CruisePayloadOptions options;
        const char *image;  // expected value, or "<missing>"
        const char *routes; // expected value, or "<missing>"
    } cases[] = {
        {"neither", &loaded, {false, false}, "<missing>", "<missing>"},
        {"image only", &loaded, {true, false}, "aW1n", "<missing>"},
        {"routes not loaded", &notLoaded, {false, true}, "<missing>", ""},
        {"routes loaded empty", &empty, {false, true}, "<missing>", "[]"},
        {"routes loaded",
         &loaded,
         {true, true},
         "aW1n",
         R"([{"polylineId":"r","start":"2024-06-01T10:00:00.000Z","end":"2024-06-01T11:00:00.000Z",)"
         R"("polyline":{"points":[{"lat":44.0,"lng":15.0}]},"routeType":"sailing"}])"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const JsonFields fields = c.cruise->payload(c.options);
        EXPECT_EQ(valueOf(fields, "cruisesImageUint8ListString"), QString::fromUtf8(c.image));
        // Compared as text, so key order and "44.0" count. QJsonDocument would sort the keys and
        // write 44.
        EXPECT_EQ(valueOf(fields, "polylineRoutes"), QString::fromUtf8(c.routes));
        const QStringList keys = keysOf(fields);
        // Adjacency is checked only when both keys are expected, since indexOf() gives -1 for an
        // absent one. With the ten leading keys of the default list, the image sits at 10, the
        // routes at 11 and shipDataId at 12.
        if (c.options.withImage && c.options.withRoutes) {
            EXPECT_EQ(keys.indexOf(QStringLiteral("cruisesImageUint8ListString")) + 1,
                      keys.indexOf(QStringLiteral("polylineRoutes")));
            EXPECT_EQ(keys.indexOf(QStringLiteral("polylineRoutes")) + 1, keys.indexOf(QStringLiteral("shipDataId")));
        }
    }
}

TEST_F(Cruise, ReadsRowsWithTheirDefaults)
{
    // Must be set before reading, because hasSkipperRights is filled in by fromJson(). B is not
    // the creator, so the rights expected below cannot come from that flag.
    AppState::instance().user.id = QStringLiteral("B");
    const CruisesData read = CruisesData::fromJson(object(R"({
        "id":"c1","name":"Kornati","description":null,"crewListLanguage":"it",
        "cruisesStartDateTime":"2024-06-01T08:00:00.000Z","cruisesEndDateTime":"2024-06-08T18:00:00",
        "cruisesCardColor":"ff112233","cruisesFontColor":"FFFFFFFF","documentPath":"a;b","documentName":"",
        "totalDistance":54,"avgSpeed":5.5,"excludeFromActive":"true","coSkipperUserIds":" B ,A",
        "startPlace":{"id":"p1","name":"Murter"},"endPlace":"none","ship":{"id":"s1","lengthOverall":"12.5"},
        "shipsCash":{"id":"cash-7"},
        "crew":[{"id":"1","crewRole":4,"user":{"id":"C"}},{"id":"2","crewRole":7,"creator":true,"user":{"id":"A"}},
                {"id":"3","crewRole":2,"user":{"id":"B"}},{"id":"4","crewRole":"x"}]})"));
    EXPECT_EQ(read.id, QStringLiteral("c1"));
    EXPECT_EQ(read.crewListLanguage, AppLanguages::it);
    EXPECT_EQ(read.cruisesStartDateTime, QDateTime(QDate(2024, 6, 1), QTime(8, 0), QTimeZone::utc()));
    // Comparing two QDateTime values compares instants only, so the local time spec needs its own
    // check.
    EXPECT_EQ(read.cruisesStartDateTime.timeSpec(), Qt::LocalTime);
    // Without a "Z" or offset the text is taken as local time.
    EXPECT_EQ(read.cruisesEndDateTime, QDateTime(QDate(2024, 6, 8), QTime(18, 0), Qt::LocalTime));
    EXPECT_EQ(read.documentPath, (QStringList{"a", "b"}));
    // An empty string must give no entries, not one empty name.
    EXPECT_TRUE(read.documentName.isEmpty());
    EXPECT_EQ(read.totalDistance, 54.0);
    // The row holds the string "true", which does not count as the boolean.
    EXPECT_FALSE(read.excludeFromActive);
    EXPECT_EQ(read.startPlace.name, QStringLiteral("Murter"));
    // "none" is not an object, so a new place is made; 36 characters is the length of a UUID
    // without braces.
    EXPECT_EQ(read.endPlace.id.size(), 36); // a default place
    ASSERT_TRUE(read.ship.has_value());
    // Ship lengths may arrive as strings, while a string for totalDistance is rejected further
    // down.
    EXPECT_EQ(read.ship->lengthOverall, 12.5);
    EXPECT_EQ(read.shipsCashId, QStringLiteral("cash-7"));
    EXPECT_FALSE(read.polylineRoutes.has_value());
    // The unreadable member is left out; the creator first, the co-skipper B next; B has rights.
    ASSERT_EQ(read.crew.size(), 3);
    EXPECT_EQ(read.crew[0].userId, QStringLiteral("A"));
    // A is also named in coSkipperUserIds, but the creator is not marked as co-skipper. The padded
    // " B " still matches B.
    EXPECT_FALSE(read.crew[0].coSkipper);
    EXPECT_EQ(read.crew[1].userId, QStringLiteral("B"));
    EXPECT_TRUE(read.crew[1].coSkipper);
    EXPECT_TRUE(read.hasSkipperRights);
    // Writing back takes the current colours, not the row's, and the same instants.
    const JsonFields fields = read.payload();
    EXPECT_EQ(valueOf(fields, "cruisesCardColor"), QStringLiteral("FFEAF0F7"));
    EXPECT_EQ(valueOf(fields, "cruisesStartDateTime"), QStringLiteral("2024-06-01T08:00:00.000Z"));

    // An empty row is readable: dates fall back to local midnight on 1 January 1900, and the user
    // B gains no rights from an empty crew.
    const CruisesData bare = CruisesData::fromJson(QJsonObject());
    EXPECT_EQ(bare.cruisesStartDateTime, QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime));
    EXPECT_EQ(bare.cruisesEndDateTime, QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime));
    EXPECT_EQ(bare.crewListLanguage, AppLanguages::en);
    EXPECT_TRUE(bare.crew.isEmpty());
    EXPECT_FALSE(bare.hasSkipperRights);
    EXPECT_FALSE(bare.ship.has_value());
    EXPECT_EQ(bare.shipsCashId.size(), 36);

    // Each row has one bad value that rejects the whole cruise. Compare the single unreadable crew
    // member above, which was merely dropped: a crew that is not an array throws.
    for (const char *bad : {R"({"crewListLanguage":"pt"})",
                            R"({"cruisesStartDateTime":"1.6.2024"})",
                            R"({"cruisesEndDateTime":17})",
                            R"({"cruisesCardColor":"blue"})",
                            R"({"polylineRoutes":"{}"})",
                            R"({"polylineRoutes":5})",
                            R"({"crew":{}})",
                            R"({"totalDistance":"54"})",
                            R"({"ship":{"steeringType":9}})",
                            R"({"startPlace":{"placeColor":"xyz"}})"}) {
        EXPECT_THROW((void)CruisesData::fromJson(object(bad)), AppError) << bad;
    }
}

// Only an absent key means "not loaded". Null and an empty string both read as a loaded, empty
// list, and routes may come as an array or as JSON text holding one.
TEST_F(Cruise, RoutesAreNotLoadedOnlyWithoutTheKey)
{
    const struct {
        const char *row;
        std::optional<qsizetype> routes;
    } cases[] = {
        {R"({})", std::nullopt},
        {R"({"polylineRoutes":null})", 0},
        {R"({"polylineRoutes":""})", 0},
        {R"({"polylineRoutes":"[{\"polylineId\":\"r\",\"start\":\"2024-06-01T10:00:00Z\",\"end\":\"2024-06-01T11:00:00Z\",\"polyline\":{\"points\":[]}}]"})",
         1},
        {R"({"polylineRoutes":[{"polylineId":"r","start":"2024-06-01T10:00:00Z","end":"2024-06-01T11:00:00Z","polyline":{"points":[]}}]})",
         1},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        const CruisesData read = CruisesData::fromJson(object(c.row));
        ASSERT_EQ(read.polylineRoutes.has_value(), c.routes.has_value());
        if (c.routes) {
            EXPECT_EQ(read.polylineRoutes->size(), *c.routes);
        }
    }
}

TEST_F(Cruise, ListSortsByStartAndLeavesOutUnreadableRows)
{
    const QJsonArray rows = QJsonDocument::fromJson(R"([
        {"id":"late","cruisesStartDateTime":"2024-08-01T00:00:00Z"},
        {"id":"bad","crewListLanguage":"xx"},
        {"id":"early","cruisesStartDateTime":"2024-05-01T00:00:00Z"},
        "not a row"])")
                                .array();
    // Cleared just before the call so that the count below covers this call's entries alone.
    AppState::instance().logger().clearHistory();
    const QList<CruisesData> cruises = CruisesData::listFromJson(rows);
    ASSERT_EQ(cruises.size(), 2);
    EXPECT_EQ(cruises[0].id, QStringLiteral("early"));
    EXPECT_EQ(cruises[1].id, QStringLiteral("late"));
    // One entry for each dropped row, here indexes 1 and 3. Indexes are zero-based positions in
    // the input, before sorting.
    ASSERT_EQ(AppState::instance().logger().history().size(), 2u);
    EXPECT_TRUE(AppState::instance().logger().history().front().message.startsWith(
        QStringLiteral("CruisesData - listFromJson: row 1 left out: ")));
}

TEST_F(Cruise, NewCruiseRunsEightDays)
{
    // Set before newDefault(), which takes the logo as the new cruise's cover.
    AppState::instance().logoBase64 = QStringLiteral("bG9nbw==");
    const QDateTime start(QDate(2024, 6, 1), QTime(10, 0), Qt::LocalTime);
    const CruisesData cruise = CruisesData::newDefault(start);
    EXPECT_EQ(cruise.cruisesStartDateTime, start);
    // Eight days are added to the start, keeping the time of day: 1 June 10:00 becomes 9 June
    // 10:00.
    EXPECT_EQ(cruise.cruisesEndDateTime, QDateTime(QDate(2024, 6, 9), QTime(10, 0), Qt::LocalTime));
    EXPECT_EQ(cruise.id.size(), 36);
    EXPECT_NE(cruise.id, CruisesData::newDefault(start).id);
    EXPECT_NE(cruise.startPlace.id, cruise.endPlace.id);
    EXPECT_TRUE(cruise.hasSkipperRights);
    EXPECT_EQ(cruise.cruisesImageUint8ListString, QStringLiteral("bG9nbw=="));
    // A new cruise has its routes loaded and empty, unlike a row read without the key.
    ASSERT_TRUE(cruise.polylineRoutes.has_value());
    EXPECT_TRUE(cruise.polylineRoutes->isEmpty());
    EXPECT_EQ(cruise.crewListLanguage, AppLanguages::en);
    EXPECT_EQ(cruise.shipsCashId.size(), 36);
}

TEST_F(Cruise, CoverFallsBackToTheLogo)
{
    // The logo and the picture differ in size, so the size alone tells which one coverImage()
    // returned.
    QImage logo(4, 2, QImage::Format_ARGB32);
    logo.fill(Qt::red);
    AppState::instance().logoImage = logo;
    CruisesData cruise;
    EXPECT_EQ(cruise.coverImage().size(), QSize(4, 2));

    QImage picture(3, 3, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    // QImage::save() needs a device open for writing; the buffer puts the PNG bytes straight into
    // the array, which is then stored as plain base64.
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    cruise.cruisesImageUint8ListString = QString::fromLatin1(png.toBase64());
    EXPECT_EQ(cruise.coverImage().size(), QSize(3, 3));
}

} // namespace
} // namespace velmar

namespace velmar
{
namespace
{

// Reopening the unnamed namespace in the same source continues the earlier one, so the fixture and
// helpers remain usable here.
TEST_F(Cruise, CarriesItsShipsCashShoppingListsAndRecipes)
{
    const CruisesData full = CruisesData::fromJson(object(R"({
        "id":"c1",
        "crew":[{"id":"m1","crewRole":1,"creator":true,"name":"Ann","user":{"id":"A"}}],
        "shipsCash":{"id":"cash-1","shipsCashCurrency":1,"shipsCashClosed":true},
        "shoppingLists":[{"id":"l2","name":"Week 2"},{"id":"l1","name":"Week 1"}],
        "recipes":[{"id":"r1","name":"Risotto","entries":[]}]})"));
    EXPECT_EQ(full.shipsCash.id, QStringLiteral("cash-1"));
    // The row has no shipsCashId of its own; the id is taken from the nested cash object.
    EXPECT_EQ(full.shipsCashId, QStringLiteral("cash-1"));
    EXPECT_TRUE(full.shipsCash.shipsCashClosed);
    ASSERT_EQ(full.shoppingLists.size(), 2);
    EXPECT_EQ(full.shoppingLists.first().name, QStringLiteral("Week 1")) << "lists are sorted by name";
    ASSERT_EQ(full.recipes.size(), 1);
    EXPECT_EQ(full.recipes.first().name, QStringLiteral("Risotto"));

    const CruisesData bare = CruisesData::fromJson(object(R"({"id":"c2","shipsCashId":"cash-2"})"));
    EXPECT_EQ(bare.shipsCash.id, QStringLiteral("cash-2")) << "a new cash keeps the row's cash id";
    EXPECT_TRUE(bare.shoppingLists.isEmpty());
    EXPECT_TRUE(bare.recipes.isEmpty());
    QStringList keys;
    for (const auto &[key, value] : full.syncPayload())
        keys << key;
    // The nine keys are present in this order even though this cruise has no ship.
    EXPECT_EQ(keys,
              (QStringList{"p_cruise",
                           "p_start_place",
                           "p_end_place",
                           "p_crew",
                           "p_shopping_lists",
                           "p_recipes",
                           "p_ship",
                           "p_ships_cash",
                           "p_ships_cash_movements"}));
    const QJsonObject payload = jsonObjectOf(full.syncPayload());
    // value() on an absent key gives an undefined value, for which isNull() is false, so this also
    // proves that the key is sent with an explicit null.
    EXPECT_TRUE(payload.value(u"p_ship").isNull()) << "no ship";
    EXPECT_EQ(payload.value(u"p_ships_cash")[QStringLiteral("id")].toString(), QStringLiteral("cash-1"));
    // The cash object in the row carries no cruise id; the payload has to supply it from the
    // cruise.
    EXPECT_EQ(payload.value(u"p_ships_cash")[QStringLiteral("cruisesId")].toString(), QStringLiteral("c1"));
    EXPECT_EQ(payload.value(u"p_shopping_lists").toArray().size(), 2);
    const CruisesData fresh = CruisesData::newDefault();
    EXPECT_FALSE(fresh.shipsCashId.isEmpty());
    // A new cruise and its cash must share one id, or the reference would point at no cash.
    EXPECT_EQ(fresh.shipsCashId, fresh.shipsCash.id);
}

} // namespace
} // namespace velmar
