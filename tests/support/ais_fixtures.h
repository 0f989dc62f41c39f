#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace velmar::test
{

// An AIS message under construction: a fixed number of bits, all zero at first, into which fields are written
// at their start bit, as the message layouts list them.
class AisTestMessage
{
public:
    explicit AisTestMessage(int bitCount);

    // `value` in `width` bits from `start`, most significant bit first (two's complement for negative values).
    AisTestMessage &set(int start, int width, qint64 value);
    // `text` in the six-bit character set, `width` / 6 characters from `start`, padded with "@". Characters
    // outside the set are written as "?".
    AisTestMessage &setText(int start, int width, const QString &text);

    [[nodiscard]] int bitCount() const { return static_cast<int>(m_bits.size()); }

    // The payload armoured six bits per character, with the fill bits that complete its last character.
    [[nodiscard]] QString payload(int *fillBits) const;

private:
    std::vector<bool> m_bits;
};

// The hexadecimal checksum (two upper-case digits) of the text between "!" and "*": the exclusive or of its
// character codes.
[[nodiscard]] QString aisTestChecksum(const QString &body);

// One sentence "!<talker>,count,number,sequence,channel,payload,fill*hh" with a correct checksum.
[[nodiscard]] QString aisTestSentence(const QString &payload,
                                      int fillBits,
                                      int count = 1,
                                      int number = 1,
                                      const QString &sequence = QString(),
                                      const QString &channel = QStringLiteral("A"),
                                      const QString &talker = QStringLiteral("AIVDM"));

// The sentences of a whole message, its payload cut into parts of at most `partLength` characters; the fill
// bits go with the last sentence.
[[nodiscard]] QStringList aisTestSentences(const AisTestMessage &message,
                                           const QString &sequence = QStringLiteral("1"),
                                           const QString &channel = QStringLiteral("B"),
                                           int partLength = 60);

// Raw field values of a position report (class A types 1 to 3, class B type 18). The defaults are the codes
// for "not available".
struct AisTestPosition {
    int type = 1;
    qint64 mmsi = 0;
    int navStatus = 15;
    int sog = 1023;               // 1/10 knot
    qint64 longitude = 108600000; // 1/10000 minute
    qint64 latitude = 54600000;   // 1/10000 minute
    int cog = 3600;               // 1/10 degree
    int heading = 511;            // degrees
};

// A 168-bit position report.
[[nodiscard]] AisTestMessage aisTestPositionMessage(const AisTestPosition &position);
// A single-sentence position report line.
[[nodiscard]] QString aisTestPositionLine(const AisTestPosition &position,
                                          const QString &talker = QStringLiteral("AIVDM"));

// A 424-bit static and voyage data message (type 5); texts are written as given, "@" included.
[[nodiscard]] AisTestMessage aisTestStaticVoyage(
    qint64 mmsi, const QString &callsign, const QString &name, int shipType, const QString &destination);
// Static data report (type 24): part A (160 bits) with the name, part B (168 bits) with ship type and call sign.
[[nodiscard]] AisTestMessage aisTestStaticPartA(qint64 mmsi, const QString &name);
[[nodiscard]] AisTestMessage aisTestStaticPartB(qint64 mmsi, int shipType, const QString &callsign);

} // namespace velmar::test
