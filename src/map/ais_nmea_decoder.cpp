/*
 * Decodes AIS sentences into vessel reports. decodeMessage trims a line, checks its checksum,
 * splits it into fields and collects fragments until a message is complete; decodeBits then picks
 * the reader for the message type, and the read functions take the fields out of the packed
 * six-bit payload. The decoder keeps state between lines: unfinished fragments, and names from
 * type 24 messages that wait for their second part. Lines of one stream therefore have to reach
 * the same decoder in order.
 */
#include "map/ais_nmea_decoder.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace velmar
{
namespace
{

// Built at compile time. Codes 48 to 119 give a value and all others -1: '0' (48) gives 0, 'W'
// (87) gives 39, '`' (96) gives 48 - 8 = 40 and 'w' (119) gives 71 - 8 = 63.
constexpr std::array<qint8, 256> aisSixBitTable()
{
    std::array<qint8, 256> table{};
    for (int code = 0; code < 256; ++code) {
        int value = code - 48;
        if (value > 40) {
            value -= 8;
        }
        table[static_cast<std::size_t>(code)] = static_cast<qint8>(value >= 0 && value <= 63 ? value : -1);
    }
    return table;
}

constexpr std::array<qint8, 256> kAisSixBit = aisSixBitTable();

inline int aisSixBit(char character)
{
    // The cast to unsigned matters: a char above 0x7F may be negative and would index before the
    // table.
    return kAisSixBit[static_cast<unsigned char>(character)];
}

// The length in bytes of a white-space character (any Unicode white space, or the byte order mark) that
// starts at `at`, or 0.
qsizetype aisLeadingSpace(QByteArrayView text, qsizetype at)
{
    // Reads past the end give 0, so a sequence cut off by the end of the text matches nothing.
    const auto byte = [&](qsizetype i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
    };
    const unsigned b0 = byte(at);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) {
        return 1;
    }
    const unsigned b1 = byte(at + 1);
    const unsigned b2 = byte(at + 2);
    // U+0085 and the no-break space U+00A0.
    if (b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0)) {
        return 2;
    }
    // U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and the byte order mark
    // U+FEFF.
    const bool space3 =
        (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80)
        || (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
        || (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) || (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80)
        || (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF);
    return space3 ? 3 : 0;
}

// The length in bytes of a white-space character that ends just before `end`, or 0.
qsizetype aisTrailingSpace(QByteArrayView text, qsizetype end)
{
    if (end >= 1) {
        const auto last = static_cast<unsigned char>(text[end - 1]);
        if ((last >= 0x09 && last <= 0x0D) || last == 0x20) {
            return 1;
        }
        if (last < 0x80) {
            return 0;
        }
    }
    // The last byte does not tell how long its character is, so a start two and then three bytes
    // back is tried, and the length found must reach exactly to `end`. For E3 80 80 the first try
    // sees 80 80 and fails; the second finds the ideographic space.
    for (const qsizetype length : {2, 3}) {
        if (end >= length && aisLeadingSpace(text.first(end), end - length) == length) {
            return length;
        }
    }
    return 0;
}

QByteArrayView aisTrimmed(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        const qsizetype length = aisLeadingSpace(text.first(end), begin);
        if (length == 0) {
            break;
        }
        begin += length;
    }
    while (end > begin) {
        // The slice starts at `begin`, so the search from the back cannot reach into bytes already
        // trimmed from the front.
        const qsizetype length = aisTrailingSpace(text.sliced(begin, end - begin), end - begin);
        if (length == 0) {
            break;
        }
        end -= length;
    }
    return text.sliced(begin, end - begin);
}

// A decimal integer: an optional sign and at least one digit, nothing else, within 64 bits.
std::optional<qint64> aisDecimal(QByteArrayView text)
{
    qsizetype at = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        at = 1;
    }
    // Empty text and a lone sign have no digit and give none.
    if (at == text.size()) {
        return std::nullopt;
    }
    quint64 value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<quint64>(c - '0');
        if (value > static_cast<quint64>(std::numeric_limits<qint64>::max()) + (negative ? 1U : 0U)) {
            return std::nullopt;
        }
    }
    if (negative) {
        // The magnitude of the smallest value, 2^63, does not fit a positive qint64, so it cannot
        // be cast and negated like the others.
        return value == static_cast<quint64>(std::numeric_limits<qint64>::max()) + 1U
                   ? std::numeric_limits<qint64>::min()
                   : -static_cast<qint64>(value);
    }
    return static_cast<qint64>(value);
}

std::optional<QString> aisTextField(QString text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
}

std::optional<int> aisShipType(quint64 value)
{
    return value == 0 ? std::nullopt : std::optional<int>(static_cast<int>(value));
}

} // namespace

int AisPayloadBits::sixBitValue(char character)
{
    return aisSixBit(character);
}

std::optional<AisPayloadBits> payloadBits(QByteArrayView payload, qint64 fillBits)
{
    // Every character is checked here once, which lets the read functions use the table without
    // testing for -1.
    for (const char character : payload) {
        if (aisSixBit(character) < 0) {
            return std::nullopt;
        }
    }
    const qint64 available = 6 * static_cast<qint64>(payload.size());
    // The inner maximum keeps the subtraction from overflowing for a hugely negative fill count,
    // and the clamp keeps the result within the payload. 28 characters with 2 fill bits give 168 -
    // 2 = 166 bits; a negative fill count acts like 0.
    const qint64 bitCount = std::clamp<qint64>(available - std::max<qint64>(fillBits, -available), 0, available);
    if (bitCount == 0) {
        return std::nullopt;
    }
    AisPayloadBits bits;
    // Only the address is kept, not a copy, so the payload's bytes must outlive the returned bits.
    bits.m_characters = payload.data();
    bits.m_bitCount = static_cast<qsizetype>(bitCount);
    return bits;
}

quint64 readUnsigned(const AisPayloadBits &bits, int start, int width)
{
    // A field that does not lie wholly within the message reads as 0, so callers cannot tell a
    // cut-off field from a real zero.
    if (start < 0 || width <= 0 || width > 64 || static_cast<qint64>(start) + width > bits.m_bitCount) {
        return 0;
    }
    quint64 value = 0;
    int position = start;
    int remaining = width;
    while (remaining > 0) {
        // Each round takes what the current character still offers. The 30 bits from bit 8 start
        // at offset 2 of the second character: 4 bits come from there, then four times 6, then the
        // top 2 bits of the seventh.
        const int offset = position % 6;
        const int take = std::min(6 - offset, remaining);
        const auto six = static_cast<unsigned>(aisSixBit(bits.m_characters[position / 6]));
        value = (value << take) | ((six >> (6 - offset - take)) & ((1U << take) - 1U));
        position += take;
        remaining -= take;
    }
    return value;
}

qint64 readSigned(const AisPayloadBits &bits, int start, int width)
{
    const quint64 value = readUnsigned(bits, start, width);
    if (width <= 0 || width >= 64) {
        return static_cast<qint64>(value);
    }
    // Two's complement: a set top bit means the value minus 2^width. With width 4, binary 1111 is
    // 15 - 16 = -1.
    if ((value >> (width - 1)) & 1U) {
        return static_cast<qint64>(value) - (qint64(1) << width);
    }
    return static_cast<qint64>(value);
}

QString readText(const AisPayloadBits &bits, int start, int width)
{
    std::array<char, 64> collected{};
    int length = 0;
    // The limit is the size of the local buffer; the longest text read here, 120 bits, needs 20
    // characters.
    const int groups = std::min(width / 6, static_cast<int>(collected.size()));
    for (int group = 0; group < groups; ++group) {
        const int at = start + 6 * group;
        // A text that runs past the end of the message keeps the whole characters read so far.
        if (at < 0 || static_cast<qint64>(at) + 6 > bits.bitCount()) {
            break;
        }
        const auto value = static_cast<int>(readUnsigned(bits, at, 6));
        // Zero stands for '@', which AIS uses as filler after the text, so the text ends here.
        if (value == 0) {
            break;
        }
        // Values 1 to 31 are moved up to the letters, so 1 becomes 'A' (65); values 32 to 63
        // already equal their ASCII codes, such as 48 for '0'.
        collected[static_cast<std::size_t>(length++)] = static_cast<char>(value < 32 ? value + 64 : value);
    }
    int begin = 0;
    while (begin < length && collected[static_cast<std::size_t>(begin)] == ' ') {
        ++begin;
    }
    while (length > begin && collected[static_cast<std::size_t>(length - 1)] == ' ') {
        --length;
    }
    return QString::fromLatin1(collected.data() + begin, length - begin);
}

bool checksumMatches(QByteArrayView sentence)
{
    if (sentence.isEmpty() || sentence[0] != '!') {
        return false;
    }
    const qsizetype star = sentence.indexOf('*');
    if (star < 0) {
        return false;
    }
    // The first character is '!', so the star is at index 1 or later and the length cannot be
    // negative.
    const QByteArrayView body = sentence.sliced(1, star - 1);
    unsigned sum = 0;
    bool ascii = true;
    for (const char c : body) {
        sum ^= static_cast<unsigned char>(c);
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (!ascii) {
        // Character codes are those of the text, not of its UTF-8 bytes.
        sum = 0;
        const QString text = QString::fromUtf8(body);
        for (const QChar c : text) {
            sum ^= c.unicode();
        }
    }
    // Codes above 0xFF can only come from the non-ASCII path; just the low byte is compared.
    sum &= 0xFFU;

    const QByteArrayView written = sentence.sliced(star + 1);
    if (written.isEmpty()) {
        return false;
    }
    unsigned value = 0;
    // Everything after the star must be hexadecimal digits, in either case and of any number, so
    // "5C", "5c" and "005C" are equal while any trailing text fails.
    for (const char c : written) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        // Past 0xFF the number can only grow, and the sum never is that large.
        value = std::min(value * 16 + digit, 0x100U);
    }
    return value == sum;
}

AisNmeaDecoder::AisNmeaDecoder(std::function<QDateTime()> clock)
    : m_clock(std::move(clock))
{
}

QDateTime AisNmeaDecoder::now() const
{
    return m_clock ? m_clock() : aisLocalNow();
}

std::optional<AisVessel> AisNmeaDecoder::decode(QByteArrayView line)
{
    // Applies decodeMessage and drops the message type. An AisDecodeError raised there passes
    // through to the caller.
    auto decoded = decodeMessage(line);
    if (!decoded) {
        return std::nullopt;
    }
    return std::move(decoded->vessel);
}

std::optional<AisVessel> AisNmeaDecoder::decode(const QString &line)
{
    // The temporary bytes live until the inner call has returned, long enough for the views taken
    // of them.
    return decode(QByteArrayView(line.toUtf8()));
}

// Lines that are no usable AIS sentence give none, as do messages still waiting for fragments. An
// impossible fragment count or number raises AisDecodeError instead.
std::optional<AisDecodedMessage> AisNmeaDecoder::decodeMessage(QByteArrayView line)
{
    const QByteArrayView sentence = aisTrimmed(line);
    if (!sentence.startsWith("!AIVDM") && !sentence.startsWith("!AIVDO")) {
        return std::nullopt;
    }
    if (!checksumMatches(sentence)) {
        return std::nullopt;
    }
    // The checksum test has passed, so a '*' is sure to exist and indexOf cannot give -1.
    const QByteArrayView body = sentence.sliced(1, sentence.indexOf('*') - 1);

    // The fields in order: sentence name, fragment count, fragment number, message id, channel,
    // payload, fill bits. Fewer than seven give none; the loop stops after the seventh, so
    // anything behind a further comma is ignored.
    std::array<QByteArrayView, 7> fields;
    qsizetype from = 0;
    for (std::size_t field = 0; field < fields.size(); ++field) {
        const qsizetype comma = body.indexOf(',', from);
        if (comma < 0) {
            if (field + 1 < fields.size()) {
                return std::nullopt;
            }
            fields[field] = body.sliced(from);
        } else {
            fields[field] = body.sliced(from, comma - from);
            from = comma + 1;
        }
    }
    const std::optional<qint64> count = aisDecimal(fields[1]);
    const std::optional<qint64> number = aisDecimal(fields[2]);
    const std::optional<qint64> fill = aisDecimal(fields[6]);
    if (!count || !number || !fill) {
        return std::nullopt;
    }
    const QByteArrayView payload = fields[5];

    // A count or number that cannot be is refused before anything is kept for it.
    if (*count < 1 || *count > kMaxFragmentCount) {
        throw AisDecodeError(QStringLiteral("fragment count %1 is outside 1-%2").arg(*count).arg(kMaxFragmentCount));
    }
    if (*number < 1 || *number > *count) {
        throw AisDecodeError(QStringLiteral("fragment %1 is outside 1-%2").arg(*number).arg(*count));
    }

    // A message in one piece is decoded straight from the line and touches no fragment buffer.
    if (*count == 1) {
        const std::optional<AisPayloadBits> bits = payloadBits(payload, *fill);
        return bits ? decodeBits(*bits) : std::nullopt;
    }

    QByteArray key;
    // Without a message id the fragments are matched by channel. The underscore keeps the two
    // kinds of key apart: channel "1" gives "_1", message id "1" gives "1".
    if (fields[3].isEmpty()) {
        key.reserve(1 + fields[4].size());
        key.append('_');
        key.append(fields[4]);
    } else {
        key = fields[3].toByteArray();
    }
    auto found = std::find_if(m_fragments.begin(), m_fragments.end(), [&key](const auto &entry) {
        return entry.first == key;
    });
    // A different fragment count shows that the id now belongs to another message, so the old
    // parts are dropped rather than mixed in.
    if (found != m_fragments.end() && static_cast<qint64>(found->second.parts.size()) != *count) {
        m_fragments.erase(found);
        found = m_fragments.end();
    }
    if (found == m_fragments.end()) {
        // New buffers are added at the end, so the first one is the oldest. Dropping it bounds the
        // memory taken by messages whose fragments never all arrive.
        if (static_cast<int>(m_fragments.size()) >= kMaxFragmentBuffers) {
            m_fragments.erase(m_fragments.begin());
        }
        AisFragmentBuffer buffer;
        buffer.parts.resize(static_cast<std::size_t>(*count));
        m_fragments.emplace_back(std::move(key), std::move(buffer));
        found = m_fragments.end() - 1;
    }
    AisFragmentBuffer &buffer = found->second;
    // The index is in range because the number lies within 1 to count and the buffer has exactly
    // count parts. Fragments may come in any order, and a repeated one replaces the earlier copy.
    buffer.parts[static_cast<std::size_t>(*number - 1)] = payload.toByteArray();
    // Only the last fragment's fill bits count, since the padding sits at the end of the joined
    // payload.
    if (*number == *count) {
        buffer.fillBits = *fill;
    }
    // An empty part marks a fragment not yet received; the message waits until none is left.
    if (std::any_of(buffer.parts.begin(), buffer.parts.end(), [](const QByteArray &part) {
            return part.isEmpty();
        })) {
        return std::nullopt;
    }
    QByteArray joined;
    qsizetype size = 0;
    for (const QByteArray &part : buffer.parts) {
        size += part.size();
    }
    joined.reserve(size);
    for (const QByteArray &part : buffer.parts) {
        joined.append(part);
    }
    // Copied out before the erase, which destroys the buffer that `buffer` refers to.
    const qint64 fillBits = buffer.fillBits;
    m_fragments.erase(found);
    // The bits point into `joined`, which therefore has to stay alive until decodeBits returns.
    const std::optional<AisPayloadBits> bits = payloadBits(joined, fillBits);
    return bits ? decodeBits(*bits) : std::nullopt;
}

std::optional<AisDecodedMessage> AisNmeaDecoder::decodeBits(const AisPayloadBits &bits)
{
    const auto messageType = static_cast<int>(readUnsigned(bits, 0, 6));
    // Bits 6 and 7, the repeat indicator, are skipped. A message shorter than 38 bits reads as
    // MMSI 0 and is dropped with the real zeros.
    const auto mmsi = static_cast<quint32>(readUnsigned(bits, 8, 30));
    if (mmsi == 0) {
        return std::nullopt;
    }
    std::optional<AisVessel> vessel;
    switch (messageType) {
    case 1:
    case 2:
    case 3:
    case 18:
        vessel = positionReport(bits, messageType);
        break;
    case 5:
        vessel = decodeStaticVoyage(bits, mmsi);
        break;
    // The only type here that can take a message in and still give no vessel, because a name part
    // is just stored.
    case 24:
        vessel = decodeStaticDataReport(bits, mmsi);
        break;
    default:
        break;
    }
    if (!vessel) {
        return std::nullopt;
    }
    return AisDecodedMessage{messageType, std::move(*vessel)};
}

std::optional<AisVessel> AisNmeaDecoder::positionReport(const AisPayloadBits &bits, int messageType) const
{
    // Class B reports lie four bits earlier, having no navigation status.
    const bool classA = messageType != 18;
    // Longitude thus starts at bit 61 in class A and at bit 57 in class B; the other shifted
    // fields move alike.
    const int shift = classA ? 0 : -4;
    const qint64 rawLongitude = readSigned(bits, 61 + shift, 28);
    const qint64 rawLatitude = readSigned(bits, 89 + shift, 27);
    // These are 181 and 91 degrees in the unit of the message, which AIS sends when the position
    // is not available. One of them is enough to drop the report.
    if (rawLongitude == 108600000 || rawLatitude == 54600000) {
        return std::nullopt;
    }
    // The raw unit is 1/10000 of a minute, 600000 to a degree: 9750000 gives 16.25 degrees.
    const double latitude = static_cast<double>(rawLatitude) / 600000.0;
    const double longitude = static_cast<double>(rawLongitude) / 600000.0;
    if (std::abs(latitude) > 90.0 || std::abs(longitude) > 180.0) {
        return std::nullopt;
    }
    AisVessel vessel;
    vessel.mmsi = static_cast<quint32>(readUnsigned(bits, 8, 30));
    vessel.position = LatLng{latitude, longitude};
    vessel.lastSeen = now();
    if (classA) {
        vessel.navStatus = static_cast<int>(readUnsigned(bits, 38, 4));
    }
    const quint64 sog = readUnsigned(bits, 50 + shift, 10);
    // 1023 means that no speed is available, and the field stays unset. Other values are tenths of
    // a knot: 123 gives 12.3.
    if (sog != 1023) {
        vessel.sog = static_cast<double>(sog) / 10.0;
    }
    const quint64 cog = readUnsigned(bits, 116 + shift, 12);
    // 3600 means no course available; other values are tenths of a degree, so 905 gives 90.5.
    if (cog != 3600) {
        vessel.cog = static_cast<double>(cog) / 10.0;
    }
    const quint64 heading = readUnsigned(bits, 128 + shift, 9);
    // 511 means no heading available; the rest are whole degrees.
    if (heading != 511) {
        vessel.heading = static_cast<double>(heading);
    }
    return vessel;
}

// Fills in what a type 5 message says about the ship and sets no position. The widths are six bits
// per character: 42 bits hold a call sign of 7, 120 bits a name or destination of 20.
AisVessel AisNmeaDecoder::decodeStaticVoyage(const AisPayloadBits &bits, quint32 mmsi) const
{
    AisVessel vessel;
    vessel.mmsi = mmsi;
    vessel.lastSeen = now();
    vessel.callsign = aisTextField(readText(bits, 70, 42));
    vessel.name = aisTextField(readText(bits, 112, 120));
    vessel.shipType = aisShipType(readUnsigned(bits, 232, 8));
    vessel.destination = aisTextField(readText(bits, 302, 120));
    return vessel;
}

// A type 24 message comes in two parts, and only the second gives a vessel. The name from the
// first waits under its MMSI in m_pendingNames, while m_pendingOrder lists the same entries by
// age; the two must be changed together.
std::optional<AisVessel> AisNmeaDecoder::decodeStaticDataReport(const AisPayloadBits &bits, quint32 mmsi)
{
    if (readUnsigned(bits, 38, 2) == 0) {
        QString name = readText(bits, 40, 120);
        // A blank name is not stored and leaves a name already waiting for this MMSI in place.
        if (name.isEmpty()) {
            return std::nullopt;
        }
        const auto stored = m_pendingNames.find(mmsi);
        if (stored != m_pendingNames.end()) {
            // The order entry goes first, since its key is read from the stored name that the next
            // line removes. The name is then added again below as the newest.
            m_pendingOrder.erase(stored->order);
            m_pendingNames.erase(stored);
        } else if (static_cast<int>(m_pendingNames.size()) >= kMaxPendingNames) {
            // Order numbers only count up, so the smallest one belongs to the name that has waited
            // longest. Room is made only for a new MMSI, as a replaced name does not raise the
            // count.
            const auto oldest = m_pendingOrder.begin();
            m_pendingNames.remove(oldest->second);
            m_pendingOrder.erase(oldest);
        }
        const quint64 order = m_nextPendingOrder++;
        m_pendingNames.insert(mmsi, PendingName{std::move(name), order});
        m_pendingOrder.emplace(order, mmsi);
        return std::nullopt;
    }
    // Part numbers other than 0 are all read as the second part.
    AisVessel vessel;
    vessel.mmsi = mmsi;
    vessel.lastSeen = now();
    vessel.shipType = aisShipType(readUnsigned(bits, 40, 8));
    vessel.callsign = aisTextField(readText(bits, 90, 42));
    // A waiting name is used once and then forgotten. If none is waiting, the vessel is still
    // returned, just without a name.
    const auto pending = m_pendingNames.find(mmsi);
    if (pending != m_pendingNames.end()) {
        vessel.name = pending->name;
        m_pendingOrder.erase(pending->order);
        m_pendingNames.erase(pending);
    }
    return vessel;
}

} // namespace velmar
