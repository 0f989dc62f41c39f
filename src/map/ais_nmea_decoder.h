#pragma once

#include "map/ais_vessel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velmar
{

// A sentence that names a fragment which cannot exist: a fragment count outside 1 to 9 or a fragment number
// outside 1 to the count. The one failure of decoding that is reported rather than ignored.
class AisDecodeError : public std::runtime_error
{
public:
    explicit AisDecodeError(const QString &text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }

    [[nodiscard]] QString text() const { return m_text; }

private:
    QString m_text;
};

// The bits of one message, read straight from its armoured payload: six bits per character, most significant
// first, the last `fillBits` bits of the last character left out. Views the characters it was made from,
// which must outlive it.
class AisPayloadBits
{
public:
    [[nodiscard]] qsizetype bitCount() const { return m_bitCount; }

    // The six-bit value of a payload character: its code minus 48, and minus 8 more above 40; -1 when that is
    // not 0 to 63.
    [[nodiscard]] static int sixBitValue(char character);

private:
    friend std::optional<AisPayloadBits> payloadBits(QByteArrayView payload, qint64 fillBits);
    friend quint64 readUnsigned(const AisPayloadBits &bits, int start, int width);

    const char *m_characters = nullptr;
    qsizetype m_bitCount = 0;
};

// The bits of `payload` with `fillBits` unused bits at its end; nothing when a character is no payload
// character or no bit remains.
[[nodiscard]] std::optional<AisPayloadBits> payloadBits(QByteArrayView payload, qint64 fillBits);

// `width` bits (at most 64) from bit `start`, most significant first, as an unsigned number; 0 when they reach
// past the last bit.
[[nodiscard]] quint64 readUnsigned(const AisPayloadBits &bits, int start, int width);
// readUnsigned as a two's-complement number of `width` bits.
[[nodiscard]] qint64 readSigned(const AisPayloadBits &bits, int start, int width);
// The six-bit text of width / 6 characters from bit `start`: it ends at the first "@" or at the last whole
// character inside the bits, and is trimmed of spaces.
[[nodiscard]] QString readText(const AisPayloadBits &bits, int start, int width);

// Whether the text after the first "*" of `sentence` (which starts with "!") is one hexadecimal number equal
// to the low eight bits of the exclusive or of the character codes between the "!" and that "*".
[[nodiscard]] bool checksumMatches(QByteArrayView sentence);

// The parts received so far of a message that spans several sentences.
struct AisFragmentBuffer {
    std::vector<QByteArray> parts; // one per fragment, empty until it arrives
    qint64 fillBits = 0;           // set by the last fragment
};

// A decoded report together with the message type it came from.
struct AisDecodedMessage {
    int messageType = 0;
    AisVessel vessel;
};

// Turns the lines of one receiver's stream into vessel reports: checks each "!AIVDM" or "!AIVDO" sentence,
// assembles messages that span several sentences and decodes message types 1, 2, 3 and 18 (position), 5
// (static and voyage data) and 24 (static data, whose name arrives in a part of its own). Every other line
// gives nothing. Keeps at most kMaxFragmentBuffers messages in assembly and kMaxPendingNames names waiting
// for their second part, dropping the oldest beyond that. One decoder per stream; not thread-safe.
class AisNmeaDecoder
{
public:
    static constexpr int kMaxFragmentCount = 9;
    static constexpr int kMaxFragmentBuffers = 16;
    static constexpr int kMaxPendingNames = 1000;

    // `clock` gives the reports' `lastSeen` (aisLocalNow when empty).
    explicit AisNmeaDecoder(std::function<QDateTime()> clock = {});

    // The report of one line (UTF-8), or nothing. Throws AisDecodeError for an impossible fragment; the
    // decoder is then as it was.
    [[nodiscard]] std::optional<AisVessel> decode(QByteArrayView line);
    [[nodiscard]] std::optional<AisVessel> decode(const QString &line);
    // decode, with the message type of the report.
    [[nodiscard]] std::optional<AisDecodedMessage> decodeMessage(QByteArrayView line);

    [[nodiscard]] int fragmentBufferCount() const { return static_cast<int>(m_fragments.size()); }

    [[nodiscard]] int pendingNameCount() const { return static_cast<int>(m_pendingNames.size()); }

private:
    struct PendingName {
        QString name;
        quint64 order = 0;
    };

    [[nodiscard]] std::optional<AisDecodedMessage> decodeBits(const AisPayloadBits &bits);
    [[nodiscard]] std::optional<AisVessel> positionReport(const AisPayloadBits &bits, int messageType) const;
    [[nodiscard]] AisVessel decodeStaticVoyage(const AisPayloadBits &bits, quint32 mmsi) const;
    [[nodiscard]] std::optional<AisVessel> decodeStaticDataReport(const AisPayloadBits &bits, quint32 mmsi);
    [[nodiscard]] QDateTime now() const;

    std::function<QDateTime()> m_clock;
    // Messages in assembly by key, oldest first.
    std::vector<std::pair<QByteArray, AisFragmentBuffer>> m_fragments;
    // Names of static data part A by MMSI, and the same MMSIs in the order they were stored.
    QHash<quint32, PendingName> m_pendingNames;
    std::map<quint64, quint32> m_pendingOrder;
    quint64 m_nextPendingOrder = 0;
};

} // namespace velmar
