// Random, mutated and truncated inputs for the readers of outside light data: List-of-Lights characteristic
// and position texts, OpenStreetMap tags, both services' answers and the stored cache. Every input must
// either give a well-formed result or fail with an AppError; nothing may crash or hang.
#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/settings/settings_store.h"
#include "reference/lights/light_records.h"
#include "reference/lights/nearby_lights_service.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cmath>
#include <random>

namespace velmar::light_readers_fuzz_test
{

// Feeds generated input to the light readers and checks that results keep their value rules and
// that failures stay within AppError. randomText() builds input from fragments the text readers
// know, while mutated() damages complete sample answers. Both take the random engine by reference,
// and the tests that use them start it from a fixed seed, so a failing round comes back on the
// next run. One test uses huge texts instead and limits the total time. This constant is the
// number of rounds in each random test.
constexpr int kRounds = 3000;

// Pieces that the readers look for, so that random texts reach deep into them.
const QStringList &fuzzPieces()
{
    // Beside valid fragments there are awkward ones: a number too large for a 64-bit integer, a
    // double dot, a no-break space, a lone surrogate and a NUL character.
    static const QStringList pieces{
        "Fl",
        "LFl",
        "Q",
        "VQ",
        "UQ",
        "Iso",
        "Oc",
        "Mo",
        "Al",
        "F",
        "Dir",
        ".",
        " ",
        "\n",
        "\r",
        "\t",
        "(",
        ")",
        "+",
        "W",
        "R",
        "G",
        "Y",
        "Bu",
        "Or",
        "period",
        "s",
        "M",
        "°",
        "'",
        "\"",
        "N",
        "S",
        "E",
        ",",
        "-",
        "0",
        "7",
        "12",
        "999999999999999999999",
        "3.5",
        "..",
        "é",
        "\u00a0",
        QString(QChar(0xd800)),
        QString(QChar(0)),
    };
    return pieces;
}

QString randomText(std::mt19937 &random, int maxPieces)
{
    QString text;
    // The + 1 makes maxPieces itself reachable: with 12 the count runs from 0, an empty text, to
    // 12.
    const int count = int(random() % unsigned(maxPieces + 1));
    for (int i = 0; i < count; ++i) {
        text += fuzzPieces().at(int(random() % unsigned(fuzzPieces().size())));
    }
    return text;
}

// `bytes` with a few bytes replaced, inserted or removed, or cut off.
QByteArray mutated(QByteArray bytes, std::mt19937 &random)
{
    switch (random() % 4) {
    case 0:
        // The cut falls anywhere from 0, which leaves nothing, to the full size, which changes
        // nothing. The + 1 also keeps the divisor above 0 for empty input.
        return bytes.left(qsizetype(random() % unsigned(bytes.size() + 1)));
    case 1:
        // Replaces one to four bytes, possibly the same one twice. The check for empty input keeps
        // the modulo below from dividing by 0.
        for (int i = 0, n = 1 + int(random() % 4); i < n && !bytes.isEmpty(); ++i) {
            bytes[qsizetype(random() % unsigned(bytes.size()))] = char(random() % 256);
        }
        return bytes;
    case 2: {
        // Tokens that upset the JSON structure or its values: 1e999 is too large for a double, and
        // the last two are not valid UTF-8 on their own.
        static const char *inserts[] = {
            "[", "]", "{", "}", ",", "\"", "null", "1e999", "-0", "true", "\"x\"", "\xc3", "\xff"};
        bytes.insert(qsizetype(random() % unsigned(bytes.size() + 1)), inserts[random() % std::size(inserts)]);
        return bytes;
    }
    default:
        if (!bytes.isEmpty()) {
            const qsizetype at = qsizetype(random() % unsigned(bytes.size()));
            // Removes one to eight bytes; near the end remove() takes just what is left.
            bytes.remove(at, qsizetype(1 + random() % 8));
        }
        return bytes;
    }
}

// Character and colour must come from closed lists, and the numbers must be finite and not
// negative. Thus UQ and Dir, which the random texts contain, must not come out as a character. An
// empty list passes.
void expectWellFormed(const QList<LightSector> &sectors)
{
    static const QStringList characters{"F", "Fl", "LFl", "Q", "VQ", "Iso", "Oc", "Mo", "Al"};
    static const QStringList colours{"white", "red", "green", "yellow", "blue", "orange"};
    for (const LightSector &sector : sectors) {
        EXPECT_TRUE(characters.contains(sector.character)) << sector.character.toStdString();
        EXPECT_TRUE(colours.contains(sector.colour)) << sector.colour.toStdString();
        EXPECT_GE(sector.group, 0);
        EXPECT_TRUE(std::isfinite(sector.periodSeconds) && sector.periodSeconds >= 0);
        EXPECT_TRUE(std::isfinite(sector.rangeNm) && sector.rangeNm >= 0);
    }
}

// Accepts a normal return or an AppError and reports any other exception. The report does not end
// the test, so later rounds still run, and it quotes at most the first 200 bytes of the input.
template <typename Read>
void expectReadOrAppError(const QByteArray &input, Read read)
{
    try {
        read(input);
    } catch (const AppError &) {
    } catch (...) {
        ADD_FAILURE() << "not an AppError for: " << input.left(200).toStdString();
    }
}

TEST(LightReadersFuzz, RandomCharacteristicsAndPositions)
{
    std::mt19937 random(95);
    for (int round = 0; round < kRounds; ++round) {
        const QString characteristic = randomText(random, 12);
        const QString range = randomText(random, 8);
        const QList<LightSector> sectors = parseLightCharacteristic(characteristic, range);
        expectWellFormed(sectors);
        // expectWellFormed() does not know the input, so the texts are added here. The loop ends
        // at the first bad round, as HasFailure() would stay true for all later ones.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "characteristic: " << characteristic.toStdString() << " range: " << range.toStdString();
            return;
        }
        // Random text may well hold no position, so only a returned one is checked.
        if (const std::optional<GeoPosition> position = parseDmsPosition(randomText(random, 16))) {
            EXPECT_TRUE(std::isfinite(position->latitude) && std::isfinite(position->longitude));
        }
    }
}

TEST(LightReadersFuzz, HostileSizesStayLinear)
{
    QElapsedTimer clock;
    clock.start();
    // 200000 nines are far beyond the range of a double, so a number made of them has to be
    // refused or read as 0.
    const QString digits(200000, QLatin1Char('9'));
    const QString hugeGroup = QStringLiteral("Fl.(") + digits + QStringLiteral(")W.");
    const QString hugeRange = QStringLiteral("W. ") + digits;
    // A group count too large to hold drops the light altogether, unlike an oversized range or
    // period, which reads as 0.
    EXPECT_TRUE(parseLightCharacteristic(hugeGroup, hugeRange).isEmpty());
    // Each of the 5000 letters makes a sector of its own. Scanning the long range again for each
    // would take 5000 times 200000, or a billion, steps.
    const QString manyColours = QStringLiteral("Fl.") + QString(5000, QLatin1Char('W'));
    const QList<LightSector> many = parseLightCharacteristic(manyColours, digits);
    EXPECT_EQ(many.size(), 5000);
    EXPECT_EQ(many.first().rangeNm, 0.0) << "a range no double holds reads as 0";
    const QString hugePeriod = QStringLiteral("Q. period ") + digits + QStringLiteral("s period");
    const QList<LightSector> period = parseLightCharacteristic(hugePeriod, {});
    ASSERT_EQ(period.size(), 1);
    EXPECT_EQ(period.first().periodSeconds, 0.0);
    // The huge parts count as 0, so the latitude is 0 and the longitude keeps 1 minute and 1
    // second: 1/60 + 1/3600, about 0.01694 degrees.
    const QString hugeDegrees = digits + QStringLiteral("°") + digits + QStringLiteral("'") + digits
                                + QStringLiteral("\"N ") + digits + QStringLiteral("°1'1\"E");
    EXPECT_EQ(parseDmsPosition(hugeDegrees), (GeoPosition{0.0, 1.0 / 60.0 + 1.0 / 3600.0}));
    QString manyParts;
    // 20000 latitudes without a longitude give no position, and the search for the missing half
    // must not become slow.
    for (int i = 0; i < 20000; ++i) {
        manyParts += QStringLiteral("1°2'3\"N ");
    }
    EXPECT_FALSE(parseDmsPosition(manyParts));
    const QString brackets = QString(100000, QLatin1Char('(')) + QString(100000, QLatin1Char('1'));
    EXPECT_EQ(parseDmsPosition(brackets), std::nullopt);
    // One limit covers all the cases above. Work that grows with the square of the length would
    // need 40 billion steps for 200000 characters.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(LightReadersFuzz, RandomTags)
{
    std::mt19937 random(1995);
    const QStringList suffixes{":character", ":colour", ":group", ":period", ":range", ":sector_start", ":sector_end"};
    for (int round = 0; round < kRounds; ++round) {
        OsmTags tags;
        for (int i = 0, n = int(random() % 12); i < n; ++i) {
            // 0 gives the tag names without a number, and 1 to 22 give the numbers 0 to 21: a 5,
            // for example, becomes seamark:light:4.
            const int number = int(random() % 23);
            const QString prefix =
                number == 0 ? QStringLiteral("seamark:light") : QStringLiteral("seamark:light:%1").arg(number - 1);
            tags.insert(prefix + suffixes.at(int(random() % unsigned(suffixes.size()))), randomText(random, 3));
        }
        const QList<LightSector> sectors = lightsFromOsmTags(tags);
        EXPECT_LE(sectors.size(), 21);
        // Narrower than expectWellFormed(): colours and numbers go unchecked, but a group or
        // period tag alone must not produce a sector without a character.
        for (const LightSector &sector : sectors) {
            EXPECT_FALSE(sector.character.isEmpty());
        }
    }
}

// Uses the app fixture because the stored lights pass through the preferences in AppState.
class LightAnswersFuzz : public test::AppFixture
{
};

TEST_F(LightAnswersFuzz, MutatedAndTruncatedAnswersAndStoredLights)
{
    // Two records with the same feature number, which are read as one light. The second differs in
    // form, with whole seconds and a number instead of a text as its range.
    const QByteArray nga =
        R"({"ngalol":[{"featureNumber":"4552 J4374","name":"-Mole Lt.","position":"43°30'00.0\"N 16°26'06.0\"E",)"
        R"("characteristic":"Fl.(3)W.R.\nperiod 10s","range":"W. 15\nR. 11","structure":"Lighted Buoy"},)"
        R"({"featureNumber":"4552 J4374","position":"43°30'00\"N 16°26'06\"E","characteristic":"Q.G.","range":7}]})";
    const QByteArray overpass =
        R"({"version":0.6,"elements":[{"type":"node","id":11,"lat":43.1,"lon":16.2,"tags":{"seamark:type":)"
        R"("light_minor","seamark:light:1:character":"Fl","seamark:light:1:group":"2","seamark:light:1:period":)"
        R"("6","seamark:light:2:character":"Iso","seamark:light:2:sector_start":"90"}}]})";
    const QByteArray cache =
        R"({"lat":43.5,"lon":16.25,"lights":[{"name":"A","reference":"E1","lat":43.51,"lon":16.26,)"
        R"("seamarkType":"buoy","sectors":[{"character":"Fl","colour":"red","group":2,"periodSeconds":6,)"
        R"("rangeNm":4.5,"sectorStart":null,"sectorEnd":12}]}]})";
    // The unchanged samples must give a light first. Otherwise the mutations would start from
    // input that is already refused and would test little.
    ASSERT_EQ(NearbyLightsService::lightsFromNgaAnswer(nga).size(), 1);
    ASSERT_EQ(NearbyLightsService::lightsFromOverpassAnswer(overpass).size(), 1);

    std::mt19937 random(20095);
    for (int round = 0; round < kRounds; ++round) {
        expectReadOrAppError(mutated(nga, random), [](const QByteArray &body) {
            for (const NearbyLight &light : NearbyLightsService::lightsFromNgaAnswer(body)) {
                EXPECT_FALSE(light.sectors.isEmpty());
                expectWellFormed(light.sectors);
            }
        });
        expectReadOrAppError(mutated(overpass, random), [](const QByteArray &body) {
            for (const NearbyLight &light : NearbyLightsService::lightsFromOverpassAnswer(body)) {
                EXPECT_FALSE(light.sectors.isEmpty());
            }
        });
        // fromUtf8() turns invalid bytes into replacement characters before they are stored.
        // _readCache() is called without the wrapper, so here even an AppError fails the test.
        const QByteArray stored = mutated(cache, random);
        (void)AppState::instance().preferences().setString(NearbyLightsService::kCacheKey, QString::fromUtf8(stored));
        (void)NearbyLightsService::_readCache({43.5, 16.25});
    }
    // Every prefix of each text.
    for (qsizetype length = 0; length < nga.size(); ++length) {
        expectReadOrAppError(nga.left(length), [](const QByteArray &body) {
            (void)NearbyLightsService::lightsFromNgaAnswer(body);
        });
        expectReadOrAppError(overpass.left(length), [](const QByteArray &body) {
            (void)NearbyLightsService::lightsFromOverpassAnswer(body);
        });
    }
}

} // namespace velmar::light_readers_fuzz_test
