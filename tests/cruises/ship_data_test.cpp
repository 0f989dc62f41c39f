/*
 * Checks how a ship is read from JSON and written back: which loosely typed values are accepted,
 * which ones throw AppError, and that a written ship reads back equal. Single ships go from JSON
 * text through readShip into ShipData::fromJson, while the list test hands a whole array to
 * ShipData::listFromJson. That last test also counts entries in the logger that AppState shares,
 * so it has to clear the history before it reads the list.
 */
#include "cruises/ship_data.h"

#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace velmar
{
namespace
{

using test::AppFixture;

// A text that does not parse to a JSON object becomes an empty object here, so a typo in a test
// row reads as a ship of defaults instead of failing.
ShipData readShip(const char *json)
{
    return ShipData::fromJson(QJsonDocument::fromJson(json).object());
}

class Ship : public AppFixture
{
};

TEST_F(Ship, NumbersAndEnumerations)
{
    // Measures may arrive as numbers or as text with blanks around it, so " 12 " reads as 12.0. An
    // enumeration that is null or absent becomes unknown.
    const struct {
        const char *row;
        double lengthOverall;
        SteeringType steering;
    } cases[] = {
        {R"({"lengthOverall":"12.5","steeringType":3})", 12.5, SteeringType::tiller},
        {R"({"lengthOverall":12.5,"steeringType":1})", 12.5, SteeringType::twoSteeringWheel},
        {R"({"lengthOverall":" 12 ","steeringType":null})", 12.0, SteeringType::unknown},
        {R"({})", 0.0, SteeringType::unknown},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        const ShipData ship = readShip(c.row);
        EXPECT_EQ(ship.lengthOverall, c.lengthOverall);
        EXPECT_EQ(ship.steeringType, c.steering);
        EXPECT_EQ(ship.mainSailType, MainSailType::unknown);
    }
    // Enumerations are stricter than measures: "3" as text throws for steeringType, although
    // "12.5" as text is fine for lengthOverall.
    for (const char *bad : {R"({"steeringType":4})",
                            R"({"mainSailType":2})",
                            R"({"genuaType":-1})",
                            R"({"steeringType":"3"})",
                            R"({"deposit":"a lot"})",
                            R"({"cabins":true})",
                            R"({"name":12})"}) {
        EXPECT_THROW((void)readShip(bad), AppError) << bad;
    }
}

TEST_F(Ship, WritesAllKeysAndReadsThemBack)
{
    const ShipData fresh = ShipData::newDefault();
    EXPECT_EQ(fresh.id.size(), 36);
    QStringList keys;
    for (const auto &[key, value] : fresh.payload()) {
        keys << key;
    }
    // Lists compare in order, so moving a key fails here just as a missing one does.
    EXPECT_EQ(keys,
              (QStringList{"id",
                           "name",
                           "modelName",
                           "yearOfConstruction",
                           "lengthOverall",
                           "width",
                           "draught",
                           "cabins",
                           "berth",
                           "additionalBerth",
                           "toilets",
                           "maxPersons",
                           "mainSailType",
                           "genuaType",
                           "steeringType",
                           "oarBlades",
                           "engineType",
                           "engineManufactor",
                           "fuelTankSize",
                           "waterTankSize",
                           "deposit",
                           "pathPDF",
                           "pathName"}));
    const QJsonObject json = fresh.toJson();
    // An absent key would give an undefined value, which is not equal to 0, so these checks also
    // prove that the keys are written.
    EXPECT_EQ(json.value(QStringLiteral("yearOfConstruction")), QJsonValue(0.0));
    for (const char *key : {"mainSailType", "genuaType", "steeringType"}) {
        EXPECT_EQ(json.value(QLatin1StringView(key)), QJsonValue(0)) << key;
    }

    // Each key has a value other than its default, so one that got lost on the way would come back
    // changed.
    ShipData ship = readShip(R"({"id":"s1","name":"Mira","modelName":"Seabird 46","yearOfConstruction":2019,
        "lengthOverall":14.27,"width":4.35,"draught":"2.1","cabins":4,"berth":8,"additionalBerth":2,"toilets":3,
        "maxPersons":10,"mainSailType":1,"genuaType":1,"steeringType":1,"oarBlades":2,"engineType":"D2-50",
        "engineManufactor":"Volvo","fuelTankSize":210,"waterTankSize":360,"deposit":2500,"pathPDF":"public/x.pdf",
        "pathName":"charter.pdf"})");
    EXPECT_EQ(ship.draught, 2.1);
    EXPECT_EQ(ShipData::fromJson(ship.toJson()), ship);
}

TEST_F(Ship, ListLeavesOutUnreadableRows)
{
    const QJsonArray rows =
        QJsonDocument::fromJson(R"([{"id":"a"},{"id":"b","steeringType":9},"c",{"id":"d"}])").array();
    // Entries logged earlier would otherwise count towards the two expected below, one for each
    // row left out.
    AppState::instance().logger().clearHistory();
    const QList<ShipData> ships = ShipData::listFromJson(rows);
    ASSERT_EQ(ships.size(), 2);
    EXPECT_EQ(ships[1].id, QStringLiteral("d"));
    EXPECT_EQ(AppState::instance().logger().history().size(), 2u);
}

} // namespace
} // namespace velmar
