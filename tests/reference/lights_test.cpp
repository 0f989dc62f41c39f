// Light records and their readers (List-of-Lights characteristics, positions, OpenStreetMap tags, JSON),
// their display texts, distance and order, and the classifier that turns tapped presses into a light
// character and matches it against lights.
#include "platform/async/errors.h"
#include "reference/lights/light_character_classifier.h"
#include "reference/lights/light_records.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>
#include <optional>

namespace velmar
{

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to stand in the
// namespace of LightSector and not in lights_test. The display text leaves out a group of 1 and a
// period or range of 0, so the brackets repeat the raw values. Without them two unequal sectors
// could print the same in a failed comparison. An absent sector bound prints as "-", which keeps
// it apart from a bound of 0.
void PrintTo(const LightSector &sector, std::ostream *os)
{
    *os << formatLightCharacter(sector).toStdString() << " [" << sector.colour.toStdString() << " g" << sector.group
        << " p" << sector.periodSeconds << " r" << sector.rangeNm << " s"
        << (sector.sectorStart ? std::to_string(*sector.sectorStart) : "-") << "/"
        << (sector.sectorEnd ? std::to_string(*sector.sectorEnd) : "-") << "]";
}

// Found by GoogleTest in the same way as the sector printer. The label alone would not be enough,
// since two results can share it and differ in their catalogue ids.
void PrintTo(const IdentifiedLightCharacter &identified, std::ostream *os)
{
    *os << identified.label.toStdString() << " [" << identified.catalogIds.join(u',').toStdString() << "] "
        << identified.character.toStdString() << " g" << identified.group << " p" << identified.periodSeconds;
}

namespace lights_test
{

// Leaves both sector bounds unset. A test that needs bounds sets them on the returned value,
// because an unset bound and a bound of 0 compare as different.
LightSector sector(const char *character, const char *colour, int group, double period, double range)
{
    LightSector made;
    made.character = QString::fromUtf8(character);
    made.colour = QString::fromUtf8(colour);
    made.group = group;
    made.periodSeconds = period;
    made.rangeNm = range;
    return made;
}

// Text that does not parse gives an empty object here, not an error. A typo in a case therefore
// reads like "{}", which the readers accept with their defaults, so a case that expects a throw
// would fail and show the typo.
QJsonObject jsonObject(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The characteristic supplies character, group, period and colours, while the range text supplies
// a range per colour. The reader joins both by colour: "Fl.(3)W.R." with "W. 15\nR. 11" gives a
// white sector of 15 and a red one of 11, each with group 3 and period 10. Sectors come in the
// order of the colour letters.
TEST(LightCharacteristic, ListOfLightsTextsBecomeOneSectorPerColour)
{
    const struct {
        const char *name;
        const char *characteristic;
        const char *range;
        // An empty list means that the text gives no light. A group too large for an int belongs
        // here as well: the whole entry is refused and does not fall back to group 1. In "Bu. 4 Or
        // 6 Bu.5" blue is first 4 and then replaced by 5, while orange keeps 6.
        QList<LightSector> expected;
    } cases[] = {
        {"group of three in two colours, a range each",
         "Fl.(3)W.R.\nperiod 10s",
         "W. 15\nR. 11",
         {sector("Fl", "white", 3, 10, 15), sector("Fl", "red", 3, 10, 11)}},
        {"one range for all colours", "Iso.W.\nperiod 4s", "10", {sector("Iso", "white", 1, 4, 10)}},
        {"ultra quick reads as very quick", "UQ.W.", "", {sector("VQ", "white", 1, 0, 0)}},
        {"the group is taken out before the colours, LFl holds none",
         "Q.(6)+L.Fl.W.\nperiod 15s",
         "",
         {sector("Q", "white", 6, 15, 0)}},
        {"a composite group counts its first part", "Fl.(2+1)G.", "", {sector("Fl", "green", 2, 0, 0)}},
        {"no colour letter is white", "Q.", "", {sector("Q", "white", 1, 0, 0)}},
        {"a colour without its own range has none",
         "Fl.W.G.",
         "W. 12\nR. 9",
         {sector("Fl", "white", 1, 0, 12), sector("Fl", "green", 1, 0, 0)}},
        {"two-letter colours and a later range for the same colour",
         "Al.Bu.Or.\nperiod 2.5s",
         "Bu. 4 Or 6 Bu.5",
         {sector("Al", "blue", 1, 2.5, 5), sector("Al", "orange", 1, 2.5, 6)}},
        {"long-flashing with a period on the first line",
         "L.Fl.Y. period 6s",
         "8.5",
         {sector("LFl", "yellow", 1, 6, 8.5)}},
        {"a second line does not give colours", "Oc.R.\n(W. sector 090-120)", "", {sector("Oc", "red", 1, 0, 0)}},
        {"not one of the ten characters", "Dir.W.", "10", {}},
        {"empty", "", "", {}},
        {"blanks only", "  \n\t ", "", {}},
        {"a group no int holds", "Fl.(99999999999999999999)W.", "", {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison covers the order of the sectors and their unset bounds too, because whole
        // lists are compared.
        EXPECT_EQ(parseLightCharacteristic(QString::fromUtf8(c.characteristic), QString::fromUtf8(c.range)),
                  c.expected);
    }
}

// This reader is lenient: what it cannot read as a finite number becomes 0 and nothing is raised.
// The JSON records further down are strict and throw for a value of another type.
TEST(LightCharacteristic, NumbersOfEntriesAndTags)
{
    const struct {
        const char *name;
        // Holds a JSON value and not a text because the reader has to tell numbers, texts, bools,
        // null and an absent member apart. Null and Undefined are different values in Qt, and both
        // give 0.
        QJsonValue value;
        double expected;
    } cases[] = {
        {"a JSON number", 3, 3.0},
        {"a decimal comma", QStringLiteral("2,5"), 2.5},
        {"blanks around", QStringLiteral(" 12 "), 12.0},
        {"unreadable text", QStringLiteral("12 M"), 0.0},
        {"too large for a double", QStringLiteral("1e999"), 0.0},
        {"not a number", QStringLiteral("NaN"), 0.0},
        {"a bool", true, 0.0},
        {"null", QJsonValue(), 0.0},
        {"missing", QJsonValue(QJsonValue::Undefined), 0.0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Exact equality works here because the expected numbers, such as 2.5, have an exact
        // binary form.
        EXPECT_EQ(parseLightNumber(c.value), c.expected);
    }
}

// A position is degrees plus minutes / 60 plus seconds / 3600, negative for S and W. For
// 16°26'06.0"E that is 16 + 0.43333 + 0.00167 = 16.435. In "43°30°15'00"N" the reader picks up at
// the second number, so the latitude is 30 + 15 / 60 = 30.25.
TEST(LightPosition, DegreesMinutesSecondsWithHemispheres)
{
    const struct {
        const char *name;
        const char *text;
        // No value is expected as soon as one of the two coordinates is missing; half a position
        // is never returned in these cases.
        std::optional<GeoPosition> expected;
    } cases[] = {
        {"north and east", "43°30'00.0\"N \n16°26'06.0\"E", GeoPosition{43.5, 16.435}},
        {"south and west are negative", "33°52'30\"S 151°12'36\" W", GeoPosition{-33.875, -151.21}},
        {"no longitude", "43°30'00.0\"N", std::nullopt},
        {"two latitudes: the later wins", "43°00'00\"N 44°30'00\"N 16°00'00\"E", GeoPosition{44.5, 16.0}},
        {"a broken part is passed over", "43°30°15'00\"N 16°00'00\"E", GeoPosition{30.25, 16.0}},
        {"no hemisphere letter", "43°30'00\" 16°00'00\"E", std::nullopt},
        {"empty", "", std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<GeoPosition> read = parseDmsPosition(QString::fromUtf8(c.text));
        // Has to be an ASSERT: the lines below read both optionals, and an expected value that is
        // absent must not be dereferenced. A mismatch ends the whole test, so later cases do not
        // run.
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (read) {
            // The sums of sixtieths and 3600ths are rounded, so the coordinates are compared with
            // a tolerance far below any distance on the ground.
            EXPECT_NEAR(read->latitude, c.expected->latitude, 1e-12);
            EXPECT_NEAR(read->longitude, c.expected->longitude, 1e-12);
        }
    }
}

// Tags give one sector per numbered or unnumbered light. A missing colour stays empty here,
// whereas a List-of-Lights text without a colour letter counts as white.
TEST(LightTags, OpenStreetMapLightsInTagOrder)
{
    // The expected range of 10.5 comes from the tag text "10,5", so tags go through the reading
    // that accepts a decimal comma.
    LightSector sectorOne = sector("Fl", "white", 2, 5, 10.5);
    sectorOne.sectorStart = 45.0;
    sectorOne.sectorEnd = 90.0;
    // The start is 0 because its tag exists but holds "north"; the end stays unset because it has
    // no tag. The two must not be mixed up, since 0 is also a real bearing.
    LightSector startOnly = sector("Iso", "", 1, 0, 0);
    startOnly.sectorStart = 0.0;

    const struct {
        const char *name;
        // The case with lights 2, 1 and the unnumbered one lists them out of order on purpose: the
        // result has to follow the numbers, not the order in which the tags were given.
        OsmTags tags;
        QList<LightSector> expected;
    } cases[] = {
        {"an unnumbered light with every key",
         {{"seamark:light:character", "Fl"},
          {"seamark:light:colour", "white"},
          {"seamark:light:group", "2"},
          {"seamark:light:period", "5"},
          {"seamark:light:range", "10,5"},
          {"seamark:light:sector_start", "45"},
          {"seamark:light:sector_end", "90"}},
         {sectorOne}},
        {"an unreadable sector bound is 0, a missing one absent",
         {{"seamark:light:character", "Iso"}, {"seamark:light:sector_start", "north"}},
         {startOnly}},
        {"the unnumbered light first, then the numbered ones",
         {{"seamark:light:2:character", "Q"},
          {"seamark:light:1:character", "Fl"},
          {"seamark:light:1:colour", "red"},
          {"seamark:light:character", "Oc"}},
         {sector("Oc", "", 1, 0, 0), sector("Fl", "red", 1, 0, 0), sector("Q", "", 1, 0, 0)}},
        {"numbers behind a gap are not read",
         {{"seamark:light:1:character", "Fl"}, {"seamark:light:3:character", "Q"}},
         {sector("Fl", "", 1, 0, 0)}},
        {"a composite group is unreadable and counts 1",
         {{"seamark:light:1:character", "Fl"}, {"seamark:light:1:group", "2+1"}},
         {sector("Fl", "", 1, 0, 0)}},
        {"an empty character gives no light", {{"seamark:light:character", ""}, {"seamark:light:colour", "red"}}, {}},
        {"no light tags", {{"seamark:type", "buoy_lateral"}}, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lightsFromOsmTags(c.tags), c.expected);
    }

    OsmTags twenty;
    // One number more than is read. The numbers run on without a gap, because a gap would end the
    // reading early and the limit would not be reached.
    for (int number = 1; number <= 21; ++number) {
        twenty.insert(QStringLiteral("seamark:light:%1:character").arg(number), QStringLiteral("Fl"));
    }
    EXPECT_EQ(lightsFromOsmTags(twenty).size(), 20) << "at most twenty numbered lights are read";
}

// Writing and reading have to be exact inverses, since the stored answer of the service is made of
// these records.
TEST(LightJson, RecordsReadBackWhatTheyWrite)
{
    LightSector bounded = sector("Fl", "green", 3, 2.5, 7);
    bounded.sectorStart = 12.5;
    bounded.sectorEnd = 270.0;
    NearbyLight light;
    light.name = QStringLiteral("Rt Marjana");
    light.reference = QStringLiteral("E3512");
    light.position = {43.5123, 16.3921};
    light.seamarkType = QStringLiteral("lighthouse");
    // One sector with both bounds and one without, so that the round trip covers set and unset
    // optionals.
    light.sectors = {bounded, sector("Fl", "red", 1, 0, 0)};

    const QJsonObject json = light.toJson();
    EXPECT_EQ(NearbyLight::fromJson(json), light);
    // Takes index 1, which is the second sector, the one without bounds.
    const QJsonObject first = json.value(QStringLiteral("sectors")).toArray().at(1).toObject();
    // Seven keys for a sector without bounds: the two bounds are written as null and not left out.
    EXPECT_EQ(first.keys().size(), 7);
    // isNull holds for an explicit null only. A missing key would give an Undefined value, for
    // which it is false, so this check also proves that the key exists.
    EXPECT_TRUE(first.value(QStringLiteral("sectorStart")).isNull());

    const struct {
        const char *name;
        const char *json;
        LightSector expected;
    } sectorCases[] = {
        {"only a character", R"({"character":"Q"})", sector("Q", "", 1, 0, 0)},
        {"whole numbers and nulls",
         R"({"character":"Fl","group":2,"periodSeconds":5,"rangeNm":9,
                                        "sectorStart":null,"sectorEnd":null})",
         sector("Fl", "", 2, 5, 9)},
        {"nothing at all", "{}", sector("", "", 1, 0, 0)},
    };

    for (const auto &c : sectorCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LightSector::fromJson(jsonObject(c.json)), c.expected);
    }

    NearbyLight empty;
    // An empty object reads as a default-constructed light, so a record with missing members is no
    // error. Only a member of the wrong type is.
    EXPECT_EQ(NearbyLight::fromJson({}), empty);
}

// Reading a record is all or nothing: one member of the wrong type throws AppError and no partly
// filled light comes back. The service relies on this to treat a damaged stored answer as absent.
TEST(LightJson, ValuesOfAnotherTypeRaise)
{
    // The group has to be a whole number that fits an int, so 2.5 and 1e12 are refused although
    // they are JSON numbers. The text "2" is refused as well, while the tag reader would accept
    // it.
    const char *sectorCases[] = {
        R"({"character":"Fl","group":2.5})",
        R"({"character":"Fl","group":"2"})",
        R"({"character":"Fl","group":1e12})",
        R"({"character":7})",
        R"({"character":"Fl","colour":["red"]})",
        R"({"character":"Fl","periodSeconds":"10"})",
        R"({"character":"Fl","rangeNm":true})",
        R"({"character":"Fl","sectorStart":"north"})",
    };
    for (const char *json : sectorCases) {
        SCOPED_TRACE(json);
        EXPECT_THROW((void)LightSector::fromJson(jsonObject(json)), AppError);
    }
    // Includes errors one level down: a sector that is not an object, and a sector whose group is
    // a text. Both have to come out of the light's reader and must not merely drop that sector.
    const char *lightCases[] = {
        R"({"name":1})",
        R"({"lat":"43.5"})",
        R"({"sectors":{}})",
        R"({"sectors":[1]})",
        R"({"reference":false})",
        R"({"sectors":[{"group":"x"}]})",
        R"({"seamarkType":{}})",
    };
    for (const char *json : lightCases) {
        SCOPED_TRACE(json);
        EXPECT_THROW((void)NearbyLight::fromJson(jsonObject(json)), AppError);
    }
}

// The display text leaves out what says nothing: a group of 1 or 0, an empty colour, a period of 0
// and a range of 0. So ("Fl", white, 3, 10, 15) gives "Fl(3) W 10s 15M" and ("Q", "", 1, 0, 0)
// just "Q". Numbers drop a needless decimal part, 10 against 2.5.
TEST(LightTexts, CharacterBearingAndDistance)
{
    const struct {
        LightSector sector;
        const char *expected;
    } characters[] = {
        {sector("Fl", "white", 3, 10, 15), "Fl(3) W 10s 15M"},
        {sector("Iso", "red", 1, 4, 0), "Iso R 4s"},
        {sector("Q", "", 1, 0, 0), "Q"},
        {sector("Fl", "green", 1, 2.5, 0), "Fl G 2.5s"},
        {sector("LFl", "blue", 1, 0, 12.5), "LFl B 12.5M"},
        {sector("Oc", "orange", 0, 0, 0), "Oc O"},
    };

    for (const auto &c : characters) {
        EXPECT_EQ(formatLightCharacter(c.sector), QString::fromUtf8(c.expected));
    }
    // Bearings are rounded to whole degrees and filled to three digits: 7.4 gives 007 and 123.6
    // gives 124. Distances below keep one decimal even when it is 0.
    EXPECT_EQ(formatLightBearing(7.4), QStringLiteral("007°"));
    EXPECT_EQ(formatLightBearing(0.0), QStringLiteral("000°"));
    EXPECT_EQ(formatLightBearing(123.6), QStringLiteral("124°"));
    EXPECT_EQ(formatLightDistance(3.44), QStringLiteral("3.4 sm"));
    EXPECT_EQ(formatLightDistance(12.0), QStringLiteral("12.0 sm"));
}

// The distance is first rounded to whole metres and then divided by 1852, so the expected value is
// 111319 / 1852, about 60.107 nautical miles, and not the unrounded length.
TEST(LightDistance, WholeMetresOnTheEllipsoidAndOrder)
{
    NearbyLight light;
    light.position = {0.0, 1.0};
    // 111,319.491 m along the equator, counted in whole metres.
    EXPECT_DOUBLE_EQ(light.distanceNmFrom({0.0, 0.0}), 111319.0 / 1852.0);
    EXPECT_EQ(light.distanceNmFrom({0.0, 1.0}), 0.0);
    // The bearing runs from the given position to the light. Seen from 0, 0 the light lies due
    // east; from one degree north of it the light lies due south, hence 180. A result just below
    // 360 would fail the check for 0.
    EXPECT_NEAR(light.bearingFrom({0.0, 0.0}), 90.0, 1e-9);
    EXPECT_NEAR(light.bearingFrom({1.0, 1.0}), 180.0, 1e-9);
    EXPECT_NEAR(light.bearingFrom({-1.0, 1.0}), 0.0, 1e-9);
    // A NaN latitude would otherwise carry through to the distance, and a NaN breaks the ordering
    // that a sort needs.
    light.position = {std::numeric_limits<double>::quiet_NaN(), 0.0};
    EXPECT_EQ(light.distanceNmFrom({0.0, 0.0}), 0.0) << "a result that is not finite counts as 0";

    QList<NearbyLight> lights;
    // The offsets from latitude 43.0 are 0.3, 0.05, 0.2 and 0.1 degrees, so 42.9 has to come
    // second although it lies on the other side of the position.
    for (const double latitude : {43.3, 43.05, 43.2, 42.9}) {
        NearbyLight at;
        at.name = QString::number(latitude);
        at.position = {latitude, 16.0};
        lights.append(at);
    }
    QList<NearbyLight> &sorted = sortLightsByDistance(lights, {43.0, 16.0});
    // The function sorts the given list in place and returns a reference to that same list, not to
    // a copy.
    EXPECT_EQ(&sorted, &lights);
    QStringList names;
    for (const NearbyLight &l : lights) {
        names.append(l.name);
    }
    EXPECT_EQ(names, (QStringList{"43.05", "42.9", "43.2", "43.3"}));
}

// `times` repetitions of the pattern of (on, dark after) pairs, from 0 ms.
QList<PressInterval> presses(const QList<QPair<qint64, qint64>> &pattern, int times)
{
    QList<PressInterval> made;
    qint64 now = 0;
    for (int i = 0; i < times; ++i) {
        // For the pair (500, 4500) and two repetitions this gives 0 to 500 and 5000 to 5500. The
        // dark time after the last press leaves no trace in the result, because it only moves the
        // start of a press that is no longer made.
        for (const auto &[on, dark] : pattern) {
            made.append({now, now + on});
            now += on + dark;
        }
    }
    return made;
}

// The group and period given here are the numbers used for matching; the label is checked as a
// separate text. Quick characters without a group carry period 0.
IdentifiedLightCharacter character(const char *label, QStringList ids, const char *abbreviation, int group, int period)
{
    return {QString::fromUtf8(label), std::move(ids), QString::fromUtf8(abbreviation), group, period};
}

// One press can only be a fixed light, and it has to last at least 8000 ms. Three regular presses
// are too few, while four are enough for the long-flashing case. Grouped rhythms are split at the
// long gaps, and the group period is the time from one group's start to the next.
TEST(LightClassifier, TappedRhythmsBecomeCharacters)
{
    // Each group goes back in time before the next one starts 200 ms later: a group period of 0.2 s.
    QList<PressInterval> backwards;
    for (qint64 start : {0, 200, 400}) {
        // The ends lie 100 ms after the starts, so each press by itself is well formed; just the
        // order of the presses in time is broken.
        backwards.append({start, start + 100});
        backwards.append({start - 3000, start - 2900});
    }

    // A traced group period: the east cardinal pattern lasts 1000 + 1000 + 8000 = 10000 ms, hence
    // 10 s. The south one lasts 5 × 1000 + 8300 = 13300 ms and rounds to 13 s, the west one 8 ×
    // 1000 + 10300 = 18300 ms and rounds to 18 s.
    const struct {
        const char *name;
        // In the last case the gaps are 17000, 1000, 33000 and 1000 ms. Their upper middle is
        // 17000, so a break needs more than 42500 ms and there is none: the presses count as
        // single flashes. The starts are 20000, 4000, 36000 and 4000 ms apart, whose upper middle
        // gives the 20 s.
        QList<PressInterval> presses;
        std::optional<IdentifiedLightCharacter> expected;
    } cases[] = {
        {"no presses", {}, std::nullopt},
        {"one press of 8 s is fixed", {{0, 8000}}, character("F", {"lightFixed"}, "F", 1, 0)},
        {"one press of 7999 ms", {{0, 7999}}, std::nullopt},
        {"one press still held", {{5000, 5000}}, std::nullopt},
        {"two presses", presses({{9000, 1000}}, 2), std::nullopt},
        {"three presses", presses({{500, 4500}}, 3), std::nullopt},
        {"four presses of 50 ms", presses({{50, 950}}, 4), std::nullopt},
        {"flashing", presses({{500, 4500}}, 5), character("Fl 5s", {"lightFlashing"}, "Fl", 1, 5)},
        {"isophase", presses({{2000, 2000}}, 5), character("Iso 4s", {"lightIsophase", "safeWater"}, "Iso", 1, 4)},
        {"occulting", presses({{3000, 1000}}, 5), character("Oc 4s", {"lightOcculting", "safeWater"}, "Oc", 1, 4)},
        {"long-flashing",
         presses({{2000, 8000}}, 4),
         character("LFl 10s", {"lightLongFlashing", "safeWater"}, "LFl", 1, 10)},
        {"quick", presses({{300, 700}}, 6), character("Q", {"lightQuick", "cardinalNorth"}, "Q", 1, 0)},
        {"very quick", presses({{200, 300}}, 6), character("VQ", {"lightVeryQuick", "cardinalNorth"}, "VQ", 1, 0)},
        {"a cycle of exactly 700 ms is very quick",
         presses({{200, 500}}, 6),
         character("VQ", {"lightVeryQuick", "cardinalNorth"}, "VQ", 1, 0)},
        {"a cycle of exactly 1600 ms is quick",
         presses({{800, 800}}, 6),
         character("Q", {"lightQuick", "cardinalNorth"}, "Q", 1, 0)},
        {"three quick flashes: east cardinal",
         presses({{300, 700}, {300, 700}, {300, 7700}}, 3),
         character("Q(3) 10s / VQ(3)", {"lightQuick", "cardinalEast"}, "Q", 3, 10)},
        {"six quick flashes: south cardinal",
         presses({{300, 700}, {300, 700}, {300, 700}, {300, 700}, {300, 700}, {300, 8000}}, 3),
         character("Q(6)+LFl 13s / VQ(6)+LFl", {"lightQuick", "cardinalSouth"}, "Q", 6, 13)},
        {"nine quick flashes: west cardinal",
         presses({{300, 700},
                  {300, 700},
                  {300, 700},
                  {300, 700},
                  {300, 700},
                  {300, 700},
                  {300, 700},
                  {300, 700},
                  {300, 10000}},
                 2),
         character("Q(9) 18s / VQ(9)", {"lightQuick", "cardinalWest"}, "Q", 9, 18)},
        {"two flashes of 500 with 1000 between are quick (exactly 1500)",
         presses({{500, 1000}, {500, 8000}}, 3),
         character("Q(2) 10s", {"lightQuick"}, "Q", 2, 10)},
        {"two flashes of 600 with 1200 between: isolated danger",
         presses({{600, 1200}, {600, 8000}}, 3),
         character("Fl(2) 10s", {"lightGroupFlashing2", "isolatedDanger"}, "Fl", 2, 10)},
        {"three flashes",
         presses({{500, 1500}, {500, 1500}, {500, 7500}}, 3),
         character("Fl(3) 12s", {"lightGroupFlashing3"}, "Fl", 3, 12)},
        {"four flashes",
         presses({{500, 1500}, {500, 1500}, {500, 1500}, {500, 9500}}, 3),
         character("Fl(4) 16s", {"lightFlashing"}, "Fl", 4, 16)},
        {"a group period that rounds to 0 s has no suffix", backwards, character("Q(2)", {"lightQuick"}, "Q", 2, 0)},
        {"a group break needs a gap beyond 2.5 times the median gap",
         {{0, 3000}, {20000, 23000}, {24000, 27000}, {60000, 63000}, {64000, 67000}},
         character("LFl 20s", {"lightLongFlashing", "safeWater"}, "LFl", 1, 20)},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyLightCharacter(c.presses), c.expected);
    }
}

// With an even count the larger of the two middle values is taken, without averaging: 4, 1, 3, 2
// sorts to 1, 2, 3, 4 and gives 3. The input need not be sorted, and an empty list gives 0. The
// group break case above depends on this choice.
TEST(LightClassifier, MedianTakesTheUpperMiddle)
{
    EXPECT_EQ(medianOf({}), 0);
    EXPECT_EQ(medianOf({7}), 7);
    EXPECT_EQ(medianOf({3, 1, 2}), 2);
    EXPECT_EQ(medianOf({4, 1, 3, 2}), 3);
    EXPECT_EQ(medianOf({5, 5, 1, 9}), 5);
}

// Character and group have to be equal, and the period is compared only if both sides have one.
// The tolerance is a share of the sector's period: 12 s allows 3.6 s, so 10 s fits, while 15 s
// allows 4.5 s and 10 s is 5 s off.
TEST(LightClassifier, MatchingByCharacterGroupAndPeriod)
{
    // The catalogue ids stay empty because a match has to come about without them.
    const IdentifiedLightCharacter flashingThree = character("Fl(3) 10s", {}, "Fl", 3, 10);
    const IdentifiedLightCharacter quick = character("Q", {}, "Q", 1, 0);

    const struct {
        const char *name;
        LightSector sector;
        IdentifiedLightCharacter identified;
        bool expected;
    } cases[] = {
        {"period within 30 % of the sector's", sector("Fl", "white", 3, 12, 0), flashingThree, true},
        {"period too far off", sector("Fl", "white", 3, 15, 0), flashingThree, false},
        {"a sector without period", sector("Fl", "white", 3, 0, 0), flashingThree, true},
        {"a sector period that is not a number",
         sector("Fl", "white", 3, std::numeric_limits<double>::quiet_NaN(), 0),
         flashingThree,
         true},
        {"another group", sector("Fl", "white", 2, 10, 0), flashingThree, false},
        {"an identified character without period", sector("Q", "", 1, 6, 0), quick, true},
        {"quick of another group", sector("Q", "", 3, 10, 0), quick, false},
        {"case counts", sector("fl", "white", 3, 10, 0), flashingThree, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matchesIdentifiedLight(c.sector, c.identified), c.expected);
    }

    NearbyLight light;
    // The first sector has another group and does not match. One matching sector is enough for the
    // light, so the result turns false once the second sector is removed.
    light.sectors = {sector("Fl", "red", 1, 5, 0), sector("Fl", "white", 3, 10, 0)};
    EXPECT_TRUE(matchesIdentifiedLight(light, flashingThree));
    light.sectors.removeLast();
    EXPECT_FALSE(matchesIdentifiedLight(light, flashingThree));
}

} // namespace lights_test
} // namespace velmar
