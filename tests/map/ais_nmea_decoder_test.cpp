// Decoding of receiver lines: hand-checked sentences, lines made by the test encoder from the message
// layouts, the sentence checks, assembly of multi-sentence messages and the limits on what hostile input can
// make the decoder keep.
#include "map/ais_nmea_decoder.h"

#include "support/ais_fixtures.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <ostream>

namespace velmar
{

// Declared in velmar itself because googletest finds it by argument-dependent lookup, which does
// not look into the unnamed namespace. It also serves the optionals and vectors of vessels
// compared below. lastSeen is not part of the text.
void PrintTo(const AisVessel &v, std::ostream *os)
{
    // The quotes tell an empty text, "", from an absent one, a bare dash.
    const auto text = [](const std::optional<QString> &s) {
        return s ? '"' + s->toStdString() + '"' : std::string("-");
    };
    const auto number = [](const auto &n) {
        return n ? std::to_string(*n) : std::string("-");
    };
    *os << "{mmsi " << v.mmsi << " pos " << v.position.latitude << "," << v.position.longitude << " name "
        << text(v.name) << " type " << number(v.shipType) << " call " << text(v.callsign) << " sog " << number(v.sog)
        << " cog " << number(v.cog) << " hdg " << number(v.heading) << " dest " << text(v.destination) << " nav "
        << number(v.navStatus) << "}";
}

namespace
{

using test::AisTestMessage;
using test::AisTestPosition;

// A fixed clock, so that the expected vessels can carry an exact lastSeen.
const QDateTime kDecoderNow(QDate(2024, 7, 1), QTime(12, 0), Qt::LocalTime);

AisNmeaDecoder decoderAtNoon()
{
    return AisNmeaDecoder([] {
        return kDecoderNow;
    });
}

// Latitude comes before longitude here, while AisTestPosition takes longitude first; swapping them
// in a new case is easily done. Name, ship type, call sign and destination stay absent, as a
// position report has none.
AisVessel decoderPositionVessel(quint32 mmsi,
                                double lat,
                                double lon,
                                std::optional<double> sog,
                                std::optional<double> cog,
                                std::optional<double> heading,
                                std::optional<int> navStatus)
{
    AisVessel vessel;
    vessel.mmsi = mmsi;
    vessel.position = LatLng{lat, lon};
    vessel.lastSeen = kDecoderNow;
    vessel.sog = sog;
    vessel.cog = cog;
    vessel.heading = heading;
    vessel.navStatus = navStatus;
    return vessel;
}

// The position keeps its default value, since static messages carry no coordinates of the vessel.
AisVessel decoderStaticVessel(quint32 mmsi,
                              std::optional<QString> name,
                              std::optional<int> shipType,
                              std::optional<QString> callsign,
                              std::optional<QString> destination = std::nullopt)
{
    AisVessel vessel;
    vessel.mmsi = mmsi;
    vessel.lastSeen = kDecoderNow;
    vessel.name = std::move(name);
    vessel.shipType = shipType;
    vessel.callsign = std::move(callsign);
    vessel.destination = std::move(destination);
    return vessel;
}

// Feeds the lines in order; the result of each.
std::vector<std::optional<AisVessel>> decoderRun(AisNmeaDecoder &decoder, const QStringList &lines)
{
    std::vector<std::optional<AisVessel>> results;
    for (const QString &line : lines) {
        // An AisDecodeError is not caught here and would end the calling test, so this helper
        // suits lines that decode or are quietly refused.
        results.push_back(decoder.decode(line));
    }
    return results;
}

// The two halves share identifier 7 and channel B. Their payloads have 60 and 11 characters, 426
// bits in all; less the 2 fill bits of the second sentence that makes the 424 bits of a type 5
// message.
const QString kType5First =
    QStringLiteral("!AIVDM,2,1,7,B,53P80v@00000mQUcT01<D61=18U@D0000000000T00000000000kmiDh0000,0*2B");
const QString kType5Second = QStringLiteral("!AIVDM,2,2,7,B,00000000000,2*20");
// Parts A and B carry the same MMSI: A brings the name, B the ship type and call sign, so the
// decoder has to hold the name until B comes.
const QString kType24A = QStringLiteral("!AIVDM,1,1,,A,H3a>SQ@8iDF0PE8tp0000000000,2*08");
const QString kType24B = QStringLiteral("!AIVDM,1,1,,A,H3a>SQDU0000000@4ijkl0000000,0*61");

TEST(AisNmeaDecoder, HandCheckedSingleSentences)
{
    struct Case {
        const char *line;
        std::optional<AisVessel> expected;
    };

    // Worked through for the first line: after the MMSI, the character "5" (000101) ends in 0101,
    // navigation status 5. The last four bits of the following "1" and the six of "0" make
    // 0001000000, or 64, which is 6.4 knots. In the second line the same place holds "?" and "w",
    // ten one bits or 1023: no speed.
    const Case cases[] = {
        {"!AIVDM,1,1,,A,13`l7@5010OrAjPLbep8Jnb00000,0*68",
         decoderPositionVessel(244123456, 50.1, -1.25, 6.4, 215.5, 213.0, 5)},
        {"!AIVDM,1,1,,B,13`l7@00?w0CM7PN2Vp>4?v00000,0*64",
         decoderPositionVessel(244123456, 52.5, 4.25, std::nullopt, std::nullopt, std::nullopt, 0)},
        // Latitude 91 degrees, "not available": nothing at all, speed and course included.
        {"!AIVDM,1,1,,A,13`l7@00100CM7Pl4Q@8Jnb00000,0*00", std::nullopt},
        {"!AIVDM,1,1,,B,B39Lg1h000E57hK9`f3Q3wP00000,0*32",
         decoderPositionVessel(211234567, -33.9, 18.42, 0.0, std::nullopt, std::nullopt, std::nullopt)},
    };
    for (const Case &c : cases) {
        // A new decoder for each case, so that no fragment or name from one can affect the next.
        AisNmeaDecoder decoder = decoderAtNoon();
        EXPECT_EQ(decoder.decode(QString::fromLatin1(c.line)), c.expected) << c.line;
    }
}

TEST(AisNmeaDecoder, HandCheckedMessagesOverSeveralLines)
{
    // The ship type can be read off the first payload: its "T" stands for 36 and fills the low six
    // bits of the eight-bit field, whose upper two are zero.
    const AisVessel seaSprite = decoderStaticVessel(
        235012345, QStringLiteral("SEA SPRITE"), 36, QStringLiteral("MXYZ9"), QStringLiteral("COWES"));
    const AisVessel blueHeron =
        decoderStaticVessel(244556677, QStringLiteral("BLUE HERON"), 37, QStringLiteral("PD1234"));
    // What part B gives when no name is waiting for its MMSI. The second B in a row gives the
    // same, because the first one used the name up.
    AisVessel blueHeronUnnamed = blueHeron;
    blueHeronUnnamed.name.reset();

    struct Case {
        const char *what;
        QStringList lines;
        std::vector<std::optional<AisVessel>> expected;
    };

    // In the case with an extra character after the checksum the first sentence is refused and
    // nothing is kept, so the intact second sentence has no message to complete. In the type 24
    // case part A alone reports nothing.
    const Case cases[] = {
        {"type 5, fill bits of the second sentence", {kType5First, kType5Second}, {std::nullopt, seaSprite}},
        {"lower-case checksum",
         {kType5First.chopped(2) + QStringLiteral("2b"), kType5Second},
         {std::nullopt, seaSprite}},
        {"checksum with more after it",
         {kType5First + QStringLiteral("X"), kType5Second},
         {std::nullopt, std::nullopt}},
        {"type 24 A then B, then B again", {kType24A, kType24B, kType24B}, {std::nullopt, blueHeron, blueHeronUnnamed}},
        {"type 24 B before any A", {kType24B}, {blueHeronUnnamed}},
    };
    for (const Case &c : cases) {
        AisNmeaDecoder decoder = decoderAtNoon();
        // Comparing the whole list also checks that no vessel is reported before the last part has
        // come.
        EXPECT_EQ(decoderRun(decoder, c.lines), c.expected) << c.what;
    }
}

TEST(AisNmeaDecoder, SentenceChecks)
{
    const QString good = QStringLiteral("!AIVDM,1,1,,A,13`l7@5010OrAjPLbep8Jnb00000,0*68");
    QString changedPayload = good;
    // Index 20 is the "5" behind "@". "P" is a valid payload character too, so the line stays well
    // formed and the checksum alone gives it away.
    changedPayload[20] = QLatin1Char('P');
    // Computes a matching checksum for the altered body. Without it the cases below would be
    // refused for their checksum and prove nothing about the field they name.
    const auto withBody = [](const QString &body) -> QString {
        return QStringLiteral("!") + body + QStringLiteral("*") + test::aisTestChecksum(body);
    };

    struct Case {
        const char *what;
        QString line;
        bool decodes;
    };

    // The limits follow from the payload alphabet: "/" is 47 and "x" is 120, one step outside 48
    // to 119 on either side. The payload has 28 characters, so 168 fill bits leave no bit at all.
    // Fields beyond the seventh are ignored, but fewer than seven are refused.
    const Case cases[] = {
        {"as received", good, true},
        {"spaces and carriage return around it", QStringLiteral("  ") + good + QStringLiteral(" \r"), true},
        {"other white space around it", QStringLiteral("\t\u00a0\ufeff") + good + QStringLiteral("\u3000\n"), true},
        {"own vessel",
         QString(good).replace(QStringLiteral("AIVDM"), QStringLiteral("AIVDO")).chopped(2)
             + test::aisTestChecksum(QStringLiteral("AIVDO,1,1,,A,13`l7@5010OrAjPLbep8Jnb00000,0")),
         true},
        {"one payload character changed", changedPayload, false},
        {"no checksum", good.chopped(3), false},
        {"empty checksum", good.chopped(2), false},
        {"tag block in front", QStringLiteral("\\s:r1*00\\") + good, false},
        {"other talker", withBody(QStringLiteral("BSVDM,1,1,,A,13`l7@5010OrAjPLbep8Jnb00000,0")), false},
        {"six fields", withBody(QStringLiteral("AIVDM,1,1,,A,13`l7@5010OrAjPLbep8Jnb00000")), false},
        {"eight fields", withBody(QStringLiteral("AIVDM,1,1,,A,13`l7@5010OrAjPLbep8Jnb00000,0,x")), true},
        {"fill bits not a number", withBody(QStringLiteral("AIVDM,1,1,,A,13`l7@5010OrAjPLbep8Jnb00000,z")), false},
        {"count not a number", withBody(QStringLiteral("AIVDM,one,1,,A,13`l7@5010OrAjPLbep8Jnb00000,0")), false},
        {"character below 48", withBody(QStringLiteral("AIVDM,1,1,,A,13`l7@5010OrAjPLbep8Jn/00000,0")), false},
        {"character above 119", withBody(QStringLiteral("AIVDM,1,1,,A,13`l7@5010OrAjPLbep8Jnx00000,0")), false},
        {"empty payload", withBody(QStringLiteral("AIVDM,1,1,,A,,0")), false},
        {"fill bits take every bit", withBody(QStringLiteral("AIVDM,1,1,,A,13`l7@5010OrAjPLbep8Jnb00000,168")), false},
        {"empty line", QString(), false},
    };
    for (const Case &c : cases) {
        AisNmeaDecoder decoder = decoderAtNoon();
        const std::optional<AisVessel> vessel = decoder.decode(c.line);
        // A refused line gives an empty result, not an exception; a throw from decode would end
        // the test here.
        EXPECT_EQ(vessel.has_value(), c.decodes) << c.what;
        if (vessel && c.decodes) {
            EXPECT_EQ(vessel->mmsi, 244123456U) << c.what;
        }
    }
}

TEST(AisNmeaDecoder, PositionReportsFromTheEncoder)
{
    // Coordinates are sent in ten-thousandths of a minute, 600000 to the degree. The cast cuts off
    // fractions, which does no harm as the degrees used here are whole or in halves and quarters.
    const auto degrees = [](double value) {
        return static_cast<qint64>(value * 600000.0);
    };

    struct Case {
        const char *what;
        AisTestPosition position;
        std::optional<AisVessel> expected;
    };

    // The position lists type, MMSI, navigation status, speed in tenths, longitude, latitude,
    // course in tenths and heading. The values sit close to the markers for "not available": speed
    // 1022 still reads as 102.2 but 1023 as none, and course 3599 as 359.9 but 3600 as none.
    // Longitude 108600000 is 181 times 600000 and latitude 54600000 is 91 times 600000. One
    // unusable coordinate drops the whole report.
    const Case cases[] = {
        {"type 2 with every field",
         {2, 366000001, 7, 1022, degrees(-122.5), degrees(37.75), 3599, 359},
         decoderPositionVessel(366000001, 37.75, -122.5, 102.2, 359.9, 359.0, 7)},
        {"type 3, reserved course and heading taken as sent",
         {3, 1, 0, 0, degrees(180), degrees(-90), 4095, 510},
         decoderPositionVessel(1, -90, 180, 0.0, 409.5, 510.0, 0)},
        {"class B has no navigation status",
         {18, 987654321, 0, 123, degrees(10), degrees(-10), 900, 45},
         decoderPositionVessel(987654321, -10, 10, 12.3, 90.0, 45.0, std::nullopt)},
        {"speed, course and heading not available",
         {1, 5, 15, 1023, degrees(1), degrees(2), 3600, 511},
         decoderPositionVessel(5, 2, 1, std::nullopt, std::nullopt, std::nullopt, 15)},
        {"longitude 181 degrees", {1, 5, 0, 10, 108600000, degrees(2), 10, 10}, std::nullopt},
        {"class B latitude 91 degrees", {18, 5, 0, 10, degrees(2), 54600000, 10, 10}, std::nullopt},
        {"latitude beyond 90 degrees", {1, 5, 0, 10, degrees(2), degrees(90.5), 10, 10}, std::nullopt},
        {"longitude beyond 180 degrees", {1, 5, 0, 10, degrees(-180.5), degrees(2), 10, 10}, std::nullopt},
        {"MMSI 0", {1, 0, 0, 10, degrees(2), degrees(2), 10, 10}, std::nullopt},
        {"type 4", {4, 5, 0, 10, degrees(2), degrees(2), 10, 10}, std::nullopt},
        {"type 19", {19, 5, 0, 10, degrees(2), degrees(2), 10, 10}, std::nullopt},
        {"type 21", {21, 5, 0, 10, degrees(2), degrees(2), 10, 10}, std::nullopt},
    };
    for (const Case &c : cases) {
        AisNmeaDecoder decoder = decoderAtNoon();
        // Message types without support come back empty just like unusable positions, so c.what is
        // needed to tell which rule a failing case is about.
        EXPECT_EQ(decoder.decode(test::aisTestPositionLine(c.position)), c.expected) << c.what;
    }
}

TEST(AisNmeaDecoder, StaticTextsEndAtTheFirstFillerAndLoseTheirSpaces)
{
    struct Case {
        QString name;
        std::optional<QString> expected;
    };

    // "@" has the six-bit value 0 and ends the text, so the X behind it is lost. The last case
    // fills all 20 characters and leaves no room for a filler. A text with nothing left counts as
    // absent, not as empty.
    const Case cases[] = {
        {QStringLiteral("WORD@@@"), QStringLiteral("WORD")},
        {QStringLiteral("WORD@X"), QStringLiteral("WORD")},
        {QStringLiteral("  TWO WORDS  "), QStringLiteral("TWO WORDS")},
        {QStringLiteral("      "), std::nullopt},
        {QStringLiteral("@NAME"), std::nullopt},
        {QStringLiteral("ABCDEFGHIJKLMNOPQRST"), QStringLiteral("ABCDEFGHIJKLMNOPQRST")},
    };
    for (const Case &c : cases) {
        AisNmeaDecoder decoder = decoderAtNoon();
        // The same text goes in as name and destination, so both fields are held to the same
        // rules. Ship type 0 is sent as well and must come out as absent.
        const QStringList lines =
            test::aisTestSentences(test::aisTestStaticVoyage(211000001, QStringLiteral("AB12"), c.name, 0, c.name));
        const std::vector<std::optional<AisVessel>> results = decoderRun(decoder, lines);
        // Fatal, because the lines below look into the result. It also shows that a message
        // without a usable name is still reported.
        ASSERT_TRUE(results.back().has_value()) << c.name.toStdString();
        EXPECT_EQ(results.back()->name, c.expected) << c.name.toStdString();
        EXPECT_EQ(results.back()->destination, c.expected) << c.name.toStdString();
        EXPECT_EQ(results.back()->shipType, std::nullopt);
    }
}

TEST(AisNmeaDecoder, ShortPayloadsReadMissingFieldsAsZeroAndEmpty)
{
    // A type 5 message cut after the call sign: the name and destination are missing, the ship type is 0.
    AisTestMessage full = test::aisTestStaticVoyage(
        211000002, QStringLiteral("CALL"), QStringLiteral("NAME"), 70, QStringLiteral("PORT"));
    int fillBits = 0;
    // The call sign field covers bits 70 to 111, so the cut takes its last four bits too. "CALL"
    // needs only the first 24 of its 42 bits, and the lost ones were filler.
    const QString payload = full.payload(&fillBits).left(18); // 108 bits
    AisNmeaDecoder decoder = decoderAtNoon();
    // The fill bits belonged to the end of the full payload; after the cut each of the 18
    // characters counts in full, hence 0.
    EXPECT_EQ(decoder.decode(test::aisTestSentence(payload, 0)),
              decoderStaticVessel(211000002, std::nullopt, std::nullopt, QStringLiteral("CALL")));
    // Cut inside the MMSI: MMSI 0, nothing.
    EXPECT_EQ(decoder.decode(test::aisTestSentence(payload.left(4), 0)), std::nullopt);
}

TEST(AisNmeaDecoder, AssemblyKeysKeepMessagesApart)
{
    // Without a sequential identifier the key is "_" and the channel; with one, the identifier.
    const AisVessel first =
        decoderStaticVessel(211000003, QStringLiteral("FIRST"), 60, QStringLiteral("AAA"), QStringLiteral("HOME"));
    const AisVessel second =
        decoderStaticVessel(211000004, QStringLiteral("SECOND"), 70, QStringLiteral("BBB"), QStringLiteral("AWAY"));
    // The two messages share channel A and differ only in the identifier, which is empty here and
    // "3" below. If the decoder joined parts by channel alone, the interleaved run would mix them
    // up.
    const QStringList a = test::aisTestSentences(
        test::aisTestStaticVoyage(
            211000003, QStringLiteral("AAA"), QStringLiteral("FIRST"), 60, QStringLiteral("HOME")),
        QString(),
        QStringLiteral("A"));
    const QStringList b = test::aisTestSentences(
        test::aisTestStaticVoyage(
            211000004, QStringLiteral("BBB"), QStringLiteral("SECOND"), 70, QStringLiteral("AWAY")),
        QStringLiteral("3"),
        QStringLiteral("A"));
    // The lines below use index 1, and the expected buffer counts hold only for messages of
    // exactly two parts.
    ASSERT_EQ(a.size(), 2);
    ASSERT_EQ(b.size(), 2);
    AisNmeaDecoder decoder = decoderAtNoon();
    EXPECT_EQ(decoderRun(decoder, {a[0], b[0], a[1], b[1]}),
              (std::vector<std::optional<AisVessel>>{std::nullopt, std::nullopt, first, second}));
    // Finished messages give their buffers back.
    EXPECT_EQ(decoder.fragmentBufferCount(), 0);

    // Parts may arrive in any order; a repeated part replaces the earlier one.
    EXPECT_EQ(decoderRun(decoder, {b[1], b[1], b[0]}),
              (std::vector<std::optional<AisVessel>>{std::nullopt, std::nullopt, second}));

    // A later sentence naming another count starts the message afresh.
    const QString threeParts = test::aisTestSentence(QStringLiteral("0000"), 0, 3, 3, QStringLiteral("3"));
    // The three-part sentence throws away b[0], and b[1], which names two parts again, throws away
    // the three-part one. What remains is a single buffer with b[1] alone, so nothing completes.
    EXPECT_EQ(decoderRun(decoder, {b[0], threeParts, b[1]}),
              (std::vector<std::optional<AisVessel>>{std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(decoder.fragmentBufferCount(), 1);
}

TEST(AisNmeaDecoder, ImpossibleFragmentsAreErrorsThatKeepNothing)
{
    struct Case {
        int count;
        int number;
        const char *error;
    };

    // The count is checked before the number. Each bad count is paired with number 1, so that the
    // text can only be about the count, and 1 of 1 is a limit too: part 2 of a single sentence is
    // an error.
    const Case cases[] = {
        {2, 3, "fragment 3 is outside 1-2"},
        {2, 0, "fragment 0 is outside 1-2"},
        {1, 2, "fragment 2 is outside 1-1"},
        {0, 1, "fragment count 0 is outside 1-9"},
        {-1, 1, "fragment count -1 is outside 1-9"},
        {10, 1, "fragment count 10 is outside 1-9"},
        {999999999, 1, "fragment count 999999999 is outside 1-9"},
    };
    for (const Case &c : cases) {
        AisNmeaDecoder decoder = decoderAtNoon();
        const QString line = test::aisTestSentence(QStringLiteral("0000"), 0, c.count, c.number, QStringLiteral("5"));
        try {
            (void)decoder.decode(line);
            // Reached only if decode did not throw.
            ADD_FAILURE() << "no error for " << line.toStdString();
        } catch (const AisDecodeError &error) {
            EXPECT_EQ(error.text(), QString::fromLatin1(c.error));
        }
        EXPECT_EQ(decoder.fragmentBufferCount(), 0) << c.error;
    }
    // A buffer in assembly stays as it was.
    AisNmeaDecoder decoder = decoderAtNoon();
    // The wrong fragment below uses the same identifier and channel as this half, so it aims at
    // this very buffer. The second half can complete the message only if the buffer came through
    // untouched.
    EXPECT_EQ(decoder.decode(kType5First), std::nullopt);
    EXPECT_THROW((void)decoder.decode(
                     test::aisTestSentence(QStringLiteral("0"), 0, 2, 3, QStringLiteral("7"), QStringLiteral("B"))),
                 AisDecodeError);
    EXPECT_TRUE(decoder.decode(kType5Second).has_value());
}

TEST(AisNmeaDecoder, HostileStreamsKeepTheDecoderSmall)
{
    AisNmeaDecoder decoder = decoderAtNoon();
    int errors = 0;
    for (int i = 0; i < 1000; ++i) {
        try {
            (void)decoder.decode(
                test::aisTestSentence(QStringLiteral("00000000"), 0, 99, 1 + i % 99, QString::number(i)));
        } catch (const AisDecodeError &) {
            ++errors;
        }
    }
    EXPECT_EQ(errors, 1000);
    EXPECT_EQ(decoder.fragmentBufferCount(), 0);

    // Messages that never complete: the oldest give way.
    for (int i = 0; i < 1000; ++i) {
        (void)decoder.decode(test::aisTestSentence(QStringLiteral("00000000"), 0, 9, 1, QString::number(i)));
    }
    // A count of 9 is the highest accepted, so each of the 1000 identifiers did open a buffer.
    // Equality shows that the limit was reached and held.
    EXPECT_EQ(decoder.fragmentBufferCount(), AisNmeaDecoder::kMaxFragmentBuffers);

    // Names whose second part never comes: the oldest give way.
    for (int i = 1; i <= 3000; ++i) {
        // MMSIs start at 1 because 0 is not a valid one and would leave no name behind.
        for (const QString &line : test::aisTestSentences(test::aisTestStaticPartA(i, QStringLiteral("NAME")))) {
            (void)decoder.decode(line);
        }
    }
    EXPECT_EQ(decoder.pendingNameCount(), AisNmeaDecoder::kMaxPendingNames);
    // Gives the result of the last sentence. Ship type 0 and an empty call sign leave the name as
    // the one thing of interest, and the vessel is reported even without it.
    const auto partB = [&decoder](qint64 mmsi) {
        std::optional<AisVessel> vessel;
        for (const QString &line : test::aisTestSentences(test::aisTestStaticPartB(mmsi, 0, QString()))) {
            vessel = decoder.decode(line);
        }
        return vessel;
    };
    // Of the names 1 to 3000 those from 2001 on are left, which fits a limit of 1000. Anyone
    // changing kMaxPendingNames has to move this boundary as well.
    EXPECT_EQ(partB(2000)->name, std::nullopt);
    EXPECT_EQ(partB(2001)->name, QStringLiteral("NAME"));
    // Part B for 2001 used up its name; the one for 2000 found none and took nothing, so the count
    // falls by one and not two.
    EXPECT_EQ(decoder.pendingNameCount(), AisNmeaDecoder::kMaxPendingNames - 1);
}

TEST(AisNmeaDecoder, ChecksumCountsCharactersNotBytes)
{
    // A sequential identifier outside ASCII: the checksum is over the character codes.
    const QStringList parts = test::aisTestSentences(
        test::aisTestStaticVoyage(211000005, QStringLiteral("C"), QStringLiteral("N"), 1, QStringLiteral("D")),
        QStringLiteral("\u00e9"));
    ASSERT_EQ(parts.size(), 2);
    AisNmeaDecoder decoder = decoderAtNoon();
    EXPECT_EQ(decoder.decode(parts[0]), std::nullopt);
    // A refused sentence gives an empty result too; the buffer shows that this one was accepted.
    EXPECT_EQ(decoder.fragmentBufferCount(), 1);
    EXPECT_TRUE(decoder.decode(parts[1]).has_value());
}

TEST(AisBitReaders, ReadFieldsMostSignificantBitFirst)
{
    // "w" is 63 (111111), "0" is 0, "W" is 39 (100111), "`" is 40 (101000).
    const QByteArray payload("w0W`");
    // Four characters make 24 bits, and the 2 fill bits cut the last one short: 111111 000000
    // 100111 1010.
    const std::optional<AisPayloadBits> bits = payloadBits(payload, 2);
    ASSERT_TRUE(bits.has_value());
    EXPECT_EQ(bits->bitCount(), 22);

    struct Case {
        int start;
        int width;
        quint64 unsignedValue;
        qint64 signedValue;
    };

    // Signed values are two's complement in the width of the field. Bits 3 to 8 are 111000, which
    // is 56 unsigned and 56 - 64 = -8 signed; the ten bits from 12 are 634, or 634 - 1024 = -390.
    // Five bits from 18 would need a 23rd bit, so the whole field is 0, although four of its bits
    // exist.
    const Case cases[] = {
        {0, 6, 63, -1},
        {3, 6, 0b111000, -8},
        {12, 6, 39, -25},
        {12, 10, 0b1001111010, -390},
        {6, 6, 0, 0},
        {18, 4, 0b1010, -6},
        {18, 5, 0, 0}, // past the last bit (the fill bits do not count)
        {0, 22, 0b1111110000001001111010, 0b1111110000001001111010 - (1 << 22)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(readUnsigned(*bits, c.start, c.width), c.unsignedValue) << c.start << "+" << c.width;
        EXPECT_EQ(readSigned(*bits, c.start, c.width), c.signedValue) << c.start << "+" << c.width;
    }
    // Fill bits that take every bit leave nothing; negative ones add none.
    EXPECT_FALSE(payloadBits(QByteArray("w"), 6).has_value());
    // More fill bits than there are bits must be refused as well, or the bit count would turn
    // negative.
    EXPECT_FALSE(payloadBits(QByteArray("w"), 99).has_value());
    EXPECT_EQ(payloadBits(QByteArray("w"), -5)->bitCount(), 6);
    // The space has code 32, below the payload alphabet, and one such character spoils the whole
    // payload.
    EXPECT_FALSE(payloadBits(QByteArray("w x"), 0).has_value());
}

} // namespace
} // namespace velmar
