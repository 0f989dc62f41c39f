/*
 * Turns raw field values into AIS sentences for tests. A message is a row of bits of fixed length;
 * the setters write fields at their bit offsets, and payload() packs the bits into printable
 * characters and reports the padding. The sentence functions add the header and checksum and split
 * long payloads. The builders at the end choose the length and offsets for each message type, and
 * bits they do not write stay zero.
 */
#include "support/ais_fixtures.h"

namespace velmar::test
{
namespace
{

// The six-bit character set: values 0 to 31 are "@" to "_", 32 to 63 are space to "?".
int aisFixtureSixBitOf(QChar character)
{
    const char16_t code = character.unicode();
    // "@" (64) becomes 0 and "A" becomes 1. Lower-case letters lie outside both ranges, so "a"
    // (97) ends as "?".
    if (code >= 64 && code <= 95) {
        return code - 64;
    }
    if (code >= 32 && code <= 63) {
        return code;
    }
    return '?';
}

// The step from 48 to 56 skips the codes between "W" and "`": 39 gives 87, 40 gives 96. The value
// must lie between 0 and 63.
QChar aisFixtureArmour(int value)
{
    // Values 0 to 39 are the characters "0" to "W", 40 to 63 the characters "`" to "w".
    return QChar(value < 40 ? value + 48 : value + 56);
}

} // namespace

AisTestMessage::AisTestMessage(int bitCount)
    : m_bits(static_cast<std::size_t>(bitCount), false)
{
}

// Bits of the value above `width` are dropped, and a width over 64 is not allowed. A field that
// runs past the end of the message throws std::out_of_range through at().
AisTestMessage &AisTestMessage::set(int start, int width, qint64 value)
{
    const auto bits = static_cast<quint64>(value);
    for (int i = 0; i < width; ++i) {
        m_bits.at(static_cast<std::size_t>(start + i)) = ((bits >> (width - 1 - i)) & 1U) != 0;
    }
    return *this;
}

// A 42-bit field holds 7 characters; longer text is cut off there.
AisTestMessage &AisTestMessage::setText(int start, int width, const QString &text)
{
    for (int i = 0; i < width / 6; ++i) {
        set(start + 6 * i, 6, i < text.size() ? aisFixtureSixBitOf(text.at(i)) : 0);
    }
    return *this;
}

QString AisTestMessage::payload(int *fillBits) const
{
    // Rounds up to whole characters: 424 bits give 71 characters, which hold 426 bits, so 2 are
    // fill bits.
    const int characters = (bitCount() + 5) / 6;
    *fillBits = characters * 6 - bitCount();
    QString text;
    for (int c = 0; c < characters; ++c) {
        int value = 0;
        for (int i = 0; i < 6; ++i) {
            const auto at = static_cast<std::size_t>(6 * c + i);
            // Positions past the last bit read as 0, which supplies the fill bits without reading
            // outside the vector.
            value = (value << 1) | (at < m_bits.size() && m_bits[at] ? 1 : 0);
        }
        text.append(aisFixtureArmour(value));
    }
    return text;
}

QString aisTestChecksum(const QString &body)
{
    unsigned sum = 0;
    for (const QChar c : body) {
        sum ^= c.unicode();
    }
    // Padded to two digits, so a sum of 7 is written as "07".
    return QStringLiteral("%1").arg(sum & 0xFFU, 2, 16, QLatin1Char('0')).toUpper();
}

QString aisTestSentence(const QString &payload,
                        int fillBits,
                        int count,
                        int number,
                        const QString &sequence,
                        const QString &channel,
                        const QString &talker)
{
    const QString body = QStringLiteral("%1,%2,%3,%4,%5,%6,%7")
                             .arg(talker)
                             .arg(count)
                             .arg(number)
                             .arg(sequence, channel, payload)
                             .arg(fillBits);
    return QStringLiteral("!") + body + QStringLiteral("*") + aisTestChecksum(body);
}

QStringList
aisTestSentences(const AisTestMessage &message, const QString &sequence, const QString &channel, int partLength)
{
    int fillBits = 0;
    const QString payload = message.payload(&fillBits);
    // Rounds up: 71 characters in parts of 60 give two sentences, with 60 and 11 characters.
    // `partLength` must be positive, and an empty payload gives no sentences.
    const int count = static_cast<int>((payload.size() + partLength - 1) / partLength);
    QStringList lines;
    for (int number = 1; number <= count; ++number) {
        lines.append(aisTestSentence(payload.mid((number - 1) * partLength, partLength),
                                     number == count ? fillBits : 0,
                                     count,
                                     number,
                                     count > 1 ? sequence : QString(),
                                     channel));
    }
    return lines;
}

AisTestMessage aisTestPositionMessage(const AisTestPosition &position)
{
    AisTestMessage message(168);
    message.set(0, 6, position.type).set(8, 30, position.mmsi);
    // Type 18 has its own offsets and no navigation status, so `navStatus` is ignored there. Any
    // other type gets the class A layout.
    if (position.type == 18) {
        message.set(46, 10, position.sog)
            .set(57, 28, position.longitude)
            .set(85, 27, position.latitude)
            .set(112, 12, position.cog)
            .set(124, 9, position.heading);
    } else {
        message.set(38, 4, position.navStatus)
            .set(50, 10, position.sog)
            .set(61, 28, position.longitude)
            .set(89, 27, position.latitude)
            .set(116, 12, position.cog)
            .set(128, 9, position.heading);
    }
    return message;
}

QString aisTestPositionLine(const AisTestPosition &position, const QString &talker)
{
    int fillBits = 0;
    const QString payload = aisTestPositionMessage(position).payload(&fillBits);
    return aisTestSentence(payload, fillBits, 1, 1, QString(), QStringLiteral("A"), talker);
}

AisTestMessage
aisTestStaticVoyage(qint64 mmsi, const QString &callsign, const QString &name, int shipType, const QString &destination)
{
    AisTestMessage message(424);
    message.set(0, 6, 5)
        .set(8, 30, mmsi)
        .setText(70, 42, callsign)
        .setText(112, 120, name)
        .set(232, 8, shipType)
        .setText(302, 120, destination);
    return message;
}

// The two bits at 38 hold the part number, 0 here and 1 in part B, and decide how the bits from 40
// on are read.
AisTestMessage aisTestStaticPartA(qint64 mmsi, const QString &name)
{
    AisTestMessage message(160);
    message.set(0, 6, 24).set(8, 30, mmsi).set(38, 2, 0).setText(40, 120, name);
    return message;
}

AisTestMessage aisTestStaticPartB(qint64 mmsi, int shipType, const QString &callsign)
{
    AisTestMessage message(168);
    message.set(0, 6, 24).set(8, 30, mmsi).set(38, 2, 1).set(40, 8, shipType).setText(90, 42, callsign);
    return message;
}

} // namespace velmar::test
