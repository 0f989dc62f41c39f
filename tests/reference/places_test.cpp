/*
 * Checks how places and maritime locations are read from JSON, written back as ordered field lists
 * and named for display. JSON text passes through object() into fromJson or fromRow; the fields
 * from payload or toRow are then examined with keysOf for their order and valueOf for single
 * values. Malformed input has to throw AppError instead of falling back to a default. The tests
 * share the AppState singleton, so the user id, brand colours or texts that a result depends on
 * are set before the call that uses them.
 */
#include "app/app_colors.h"
#include "app/app_state.h"
#include "platform/async/errors.h"
#include "reference/places/maritime_location_data.h"
#include "reference/places/place_data.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace velmar
{
namespace
{

using test::AppFixture;

QJsonObject object(const char *json)
{
    // Text that does not parse yields a null document and so an empty object. A typo in a literal
    // would therefore read like a row without fields.
    return QJsonDocument::fromJson(json).object();
}

QStringList keysOf(const JsonFields &fields)
{
    QStringList keys;
    for (const auto &[key, value] : fields) {
        keys << key;
    }
    return keys;
}

QJsonValue valueOf(const JsonFields &fields, const char *key)
{
    for (const auto &[k, value] : fields) {
        if (k == QLatin1StringView(key)) {
            return value;
        }
    }
    // A missing key gives Undefined, which is not JSON null, so the isNull() checks below also
    // prove that the key is present.
    return QJsonValue(QJsonValue::Undefined);
}

class Places : public AppFixture
{
};

TEST_F(Places, PlacePayloadInOrder)
{
    // The payload carries this id, not the one in the JSON: "someone else" goes in and "me" comes
    // out.
    AppState::instance().user.id = QStringLiteral("me");
    const PlaceData place = PlaceData::fromJson(object(R"({"id":"p1","userId":"someone else","cruisesId":"",
        "name":"Murter","placeType":1,"placeColor":"ff0a00ab","locationLat":43,"locationLng":15.5,"city":"Murter"})"));
    const JsonFields payload = place.payload();
    EXPECT_EQ(keysOf(payload),
              (QStringList{"id",
                           "userId",
                           "cruisesId",
                           "maritimeLocationId",
                           "name",
                           "description",
                           "googleMapsUri",
                           "googleMapsReviewsUri",
                           "street",
                           "postcode",
                           "city",
                           "country",
                           "shortAddress",
                           "locationLat",
                           "locationLng",
                           "placeColor",
                           "placeType",
                           "placeImageUint8ListString"}));
    EXPECT_EQ(valueOf(payload, "userId"), QJsonValue(QStringLiteral("me")));
    // An empty cruisesId and an absent maritimeLocationId both leave as null, with their keys kept
    // in the list.
    EXPECT_TRUE(valueOf(payload, "cruisesId").isNull());
    EXPECT_TRUE(valueOf(payload, "maritimeLocationId").isNull());
    // Colour digits are read in either case and written in upper case.
    EXPECT_EQ(valueOf(payload, "placeColor"), QJsonValue(QStringLiteral("FF0A00AB")));
    EXPECT_EQ(valueOf(payload, "placeType"), QJsonValue(1));
    EXPECT_EQ(valueOf(payload, "locationLat"), QJsonValue(43.0));

    PlaceData ofCruise = place;
    ofCruise.cruisesId = QStringLiteral("c1");
    EXPECT_EQ(ofCruise.toJson().value(QStringLiteral("cruisesId")), QJsonValue(QStringLiteral("c1")));
}

TEST_F(Places, PlaceReadingDefaultsAndFaults)
{
    // A null colour and absent fields fall back to defaults: a colour with alpha 0,
    // PlaceType::empty, which is written as 4, and position 0/0.
    const PlaceData bare = PlaceData::fromJson(object(R"({"placeColor":null})"));
    EXPECT_EQ(bare.placeType, PlaceType::empty);
    EXPECT_EQ(bare.placeColor.alpha(), 0);
    EXPECT_EQ(bare.location, (GeoPosition{0.0, 0.0}));
    EXPECT_EQ(valueOf(bare.payload(), "placeColor"), QJsonValue(QStringLiteral("00000000")));
    EXPECT_EQ(valueOf(bare.payload(), "placeType"), QJsonValue(4));
    // The written defaults must themselves be readable and give an equal place again.
    EXPECT_EQ(PlaceData::fromJson(bare.toJson()), bare);

    // Each literal breaks one rule: a place type beyond 4 or below 0, a colour that is not exactly
    // eight hex digits, or a value of the wrong JSON type. The userId is type-checked even though
    // the payload replaces it.
    for (const char *bad : {R"({"placeType":5})",
                            R"({"placeType":-1})",
                            R"({"placeType":"1"})",
                            R"({"placeColor":"GG000000"})",
                            R"({"placeColor":"FF00000000"})",
                            R"({"placeColor":""})",
                            R"({"placeColor":255})",
                            R"({"locationLat":"43.5"})",
                            R"({"name":7})",
                            R"({"userId":7})"}) {
        EXPECT_THROW((void)PlaceData::fromJson(object(bad)), AppError) << bad;
    }

    // The colours have to be applied first, because a fresh place takes its colour from the
    // current surface colour.
    applyBrandColors(AppState::instance().colors, ThemeColors::velmar);
    const PlaceData fresh = PlaceData::initDefaults();
    EXPECT_EQ(fresh.id.size(), 36);
    EXPECT_EQ(fresh.placeColor, AppState::instance().colors.surface);
    EXPECT_TRUE(fresh.name.isEmpty());
    EXPECT_EQ(fresh.placeType, PlaceType::empty);
}

TEST_F(Places, HarbourRows)
{
    // Covers the lenient side of reading: a null list and an absent list both become empty, and
    // draught is accepted as numeric text, "2.5" giving 2.5.
    const MaritimeLocationData bare = MaritimeLocationData::fromRow(object(R"({"id":"h1","draught":"2.5",
        "bottomTypeList":null,"vhfChannel":16})"));
    EXPECT_TRUE(bare.bottomTypeList.isEmpty());
    EXPECT_TRUE(bare.protectionList.isEmpty());
    EXPECT_TRUE(bare.dinghyReachableList.isEmpty());
    EXPECT_TRUE(bare.mooringTypeList.isEmpty());
    EXPECT_EQ(bare.draught, 2.5);
    EXPECT_EQ(bare.vhfChannel, 16);

    // Lists may arrive as text holding a JSON array or, as dinghyReachableList does here, as a
    // real array.
    MaritimeLocationData full = MaritimeLocationData::fromRow(object(R"({"id":"h2","navilyId":"0","name":"Uvala",
        "positionLat":43.8,"positionLng":15,"rating":4.5,"berths":12,"countBuoys":3,"maxLength":"18","length":14,
        "protectionScore":0.75,"protectionList":"[\"north\",\"east\"]","bottomTypeList":"[\"weed\",\"sand\"]",
        "dinghyReachableList":["beach"],"mooringTypeList":"[\"mooringBuoys\"]"})"));
    EXPECT_EQ(full.protectionList, (QList<ProtectionDirection>{ProtectionDirection::north, ProtectionDirection::east}));
    EXPECT_EQ(full.bottomTypeList, (QList<BottomType>{BottomType::weed, BottomType::sand}));
    EXPECT_EQ(full.dinghyReachableList, QList<DinghyReachable>{DinghyReachable::beach});
    EXPECT_EQ(full.maxLength, 18.0);
    full.pictureIds = QStringList{"pic-1", "pic-2"};

    const JsonFields row = full.toRow();
    EXPECT_EQ(keysOf(row),
              (QStringList{"id",
                           "navilyId",
                           "placeId",
                           "name",
                           "positionLat",
                           "positionLng",
                           "rating",
                           "vhfChannel",
                           "draught",
                           "length",
                           "berths",
                           "countBuoys",
                           "maxLength",
                           "picturesDataList",
                           "bottomTypeList",
                           "protectionList",
                           "protectionScore",
                           "dinghyReachableList",
                           "mooringTypeList",
                           "navilyUrl",
                           "navilyPictureUrl"}));
    // A list leaves as one compact JSON string without spaces, and an empty list as "[]", not
    // null.
    EXPECT_EQ(valueOf(row, "protectionList"), QJsonValue(QStringLiteral(R"(["north","east"])")));
    EXPECT_EQ(valueOf(row, "picturesDataList"), QJsonValue(QStringLiteral(R"(["pic-1","pic-2"])")));
    EXPECT_EQ(valueOf(bare.toRow(), "mooringTypeList"), QJsonValue(QStringLiteral("[]")));

    MaritimeLocationData readBack = MaritimeLocationData::fromRow(jsonObjectOf(row));
    readBack.pictureIds = full.pictureIds; // written, never read back
    EXPECT_EQ(readBack, full);

    // Numeric text is not accepted everywhere: maxLength takes "18" above, while rating refuses
    // "4". The other literals show an unknown list name, text that is no JSON array, wrong element
    // or value types, and a channel that is not whole.
    for (const char *bad : {R"({"bottomTypeList":"[\"gravel\"]"})",
                            R"({"protectionList":"north"})",
                            R"({"mooringTypeList":"[1]"})",
                            R"({"dinghyReachableList":5})",
                            R"({"vhfChannel":16.5})",
                            R"({"draught":"deep"})",
                            R"({"rating":"4"})",
                            R"({"navilyId":12})"}) {
        EXPECT_THROW((void)MaritimeLocationData::fromRow(object(bad)), AppError) << bad;
    }
}

TEST_F(Places, NamesAndLabels)
{
    EXPECT_EQ(mooringTypeName(MooringType::sternToDock), QStringLiteral("sternToDock"));
    EXPECT_EQ(protectionDirectionName(ProtectionDirection::empty), QStringLiteral("empty"));
    EXPECT_EQ(bottomTypeName(BottomType::weed), QStringLiteral("weed"));
    EXPECT_EQ(dinghyReachableName(DinghyReachable::restaurant), QStringLiteral("restaurant"));
    // Labels depend on the chosen language, so the English texts are filled before they are
    // compared; the names above are the plain enumerator names.
    AppState::instance().texts.fill(AppLanguages::en);
    EXPECT_EQ(bottomTypeLabel(BottomType::clay), QStringLiteral("Clay/loam"));
    EXPECT_EQ(bottomTypeLabel(BottomType::weed), QStringLiteral("Seaweed/Algae/Grass"));
    EXPECT_EQ(dinghyReachableLabel(DinghyReachable::snack), QStringLiteral("Snacks"));
}

} // namespace
} // namespace velmar
