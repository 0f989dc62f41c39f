// A million seeded mutations of receiver lines, decoded one by one and as a chunked stream: no crash, reports
// that stay within their ranges, and no growth of what the decoder keeps or of the process.
#include "map/ais_line_reader.h"
#include "map/ais_nmea_decoder.h"
#include "support/ais_fixtures.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cmath>
#include <random>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELMAR_AIS_MUTATION_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang has no such macro and answers through __has_feature. The test is nested because a
// preprocessor without __has_feature could not parse the call, even behind a false defined().
#define VELMAR_AIS_MUTATION_UNDER_ASAN 1
#endif
#endif

namespace velmar
{
namespace
{

// One round in ten also feeds the stream, so 100000 of the mutated lines go that way as well.
constexpr int kAisMutationRounds = 1000000;

QList<QByteArray> aisMutationSources()
{
    QList<QByteArray> lines{
        "!AIVDM,1,1,,A,13`l7@5010OrAjPLbep8Jnb00000,0*68",
        "!AIVDM,1,1,,B,13`l7@00?w0CM7PN2Vp>4?v00000,0*64",
        "!AIVDM,1,1,,A,13`l7@00100CM7Pl4Q@8Jnb00000,0*00",
        "!AIVDM,1,1,,B,B39Lg1h000E57hK9`f3Q3wP00000,0*32",
        "!AIVDM,2,1,7,B,53P80v@00000mQUcT01<D61=18U@D0000000000T00000000000kmiDh0000,0*2B",
        "!AIVDM,2,2,7,B,00000000000,2*20",
        "!AIVDM,1,1,,A,H3a>SQ@8iDF0PE8tp0000000000,2*08",
        "!AIVDM,1,1,,A,H3a>SQDU0000000@4ijkl0000000,0*61",
    };
    // These lines carry an empty sequential identifier, unlike the fixed two-part message above
    // with its 7, so both ways of naming a message get mutated.
    for (const QString &line : test::aisTestSentences(
             test::aisTestStaticVoyage(
                 211000009, QStringLiteral("CALL"), QStringLiteral("NAME"), 70, QStringLiteral("PORT")),
             QString(),
             QStringLiteral("A"),
             25)) {
        lines.append(line.toLatin1());
    }
    return lines;
}

// Puts the checksum right again, so that the mutation reaches past the checksum test.
void aisMutationFixChecksum(QByteArray &line)
{
    const qsizetype star = line.indexOf('*');
    // With a leading '!' the star is at index 1 or later, so the length star - 1 below cannot be
    // negative, which QByteArray::mid would take as "up to the end". For "!*" the sum is 0 and the
    // line ends in "00".
    if (!line.startsWith('!') || star < 0) {
        return;
    }
    unsigned sum = 0;
    // The sum runs over UTF-16 codes, not bytes: C3 A9 counts once as E9. Broken UTF-8 becomes
    // U+FFFD, so the sum can exceed one byte and is masked below.
    for (const QChar c : QString::fromUtf8(line.mid(1, star - 1))) {
        sum ^= c.unicode();
    }
    // Whatever followed the first star is dropped. A sum of 8 is padded to "08".
    line = line.left(star + 1) + QByteArray::number(sum & 0xFFU, 16).rightJustified(2, '0').toUpper();
}

// Applies one to three random edits to its own copy, stopping early once the line is empty, since
// the modulo by its size needs at least one byte.
QByteArray aisMutationApply(QByteArray line, std::mt19937 &random)
{
    // Separators, digits, signs and the two bytes of one UTF-8 character, which are picked singly
    // and so mostly leave broken UTF-8. The space after \xa9 also ends the hex escape.
    static const char kAlphabet[] = ",*!0123456789-+w@`\r\n\xc3\xa9 _";
    const int steps = 1 + static_cast<int>(random() % 3);
    for (int step = 0; step < steps && !line.isEmpty(); ++step) {
        const auto size = static_cast<std::uint32_t>(line.size());
        const std::uint32_t at = random() % size;
        switch (random() % 6) {
        case 0:
            line[at] = static_cast<char>(line[at] ^ static_cast<char>(1U << (random() % 8)));
            break;
        case 1:
            // The size less one keeps the terminating zero of the literal out of the choice.
            line[at] = kAlphabet[random() % (sizeof(kAlphabet) - 1)];
            break;
        case 2:
            // As at is below size, size - at is at least 1: the modulo is never by zero and the
            // cut stays within the line.
            line.remove(at, 1 + static_cast<qsizetype>(random() % std::min<std::uint32_t>(8, size - at)));
            break;
        case 3:
            // The product of two 32-bit numbers fits in 64 bits and has up to 20 digits, far more
            // than an int field can hold.
            line.insert(at, QByteArray::number(static_cast<qulonglong>(random()) * random()));
            break;
        case 4: {
            const std::uint32_t length = 1 + random() % std::min<std::uint32_t>(40, size - at);
            // The copy may also land behind the last byte, hence size + 1. One step adds at most 3
            // times 40 bytes.
            line.insert(random() % (size + 1), line.mid(at, length).repeated(1 + static_cast<int>(random() % 3)));
            break;
        }
        default:
            line.truncate(at);
            break;
        }
    }
    // Half the lines keep whatever checksum the edits left, so the refusal of bad sums is
    // exercised too.
    if (random() % 2 == 0) {
        aisMutationFixChecksum(line);
    }
    return line;
}

// A failed ASSERT returns from this function alone; the main loop has to ask HasFatalFailure to
// stop.
void aisMutationCheck(const AisVessel &vessel)
{
    ASSERT_NE(vessel.mmsi, 0U);
    ASSERT_LT(vessel.mmsi, 1U << 30);
    // A NaN fails here too, because its comparison is false.
    ASSERT_LE(std::abs(vessel.position.latitude), 90.0);
    ASSERT_LE(std::abs(vessel.position.longitude), 180.0);
    ASSERT_TRUE(!vessel.navStatus || (*vessel.navStatus >= 0 && *vessel.navStatus <= 15));
    ASSERT_TRUE(!vessel.shipType || (*vessel.shipType >= 1 && *vessel.shipType <= 255));
    ASSERT_TRUE(!vessel.name || (!vessel.name->isEmpty() && vessel.name->size() <= 20));
    ASSERT_TRUE(!vessel.callsign || (!vessel.callsign->isEmpty() && vessel.callsign->size() <= 7));
    ASSERT_TRUE(!vessel.destination || (!vessel.destination->isEmpty() && vessel.destination->size() <= 20));
    // Speed is sent in tenths of a knot: 1022 is the highest value and 1023 means not available.
    ASSERT_TRUE(!vessel.sog || (*vessel.sog >= 0 && *vessel.sog <= 102.2));
}

long aisMutationPeakKilobytes()
{
    // On Linux ru_maxrss is in kilobytes. It is a high-water mark that does not fall again, so a
    // difference of two readings shows growth even if the memory was freed since.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(AisMutation, MutatedLinesNeverCrashAndKeepTheDecoderBounded)
{
    const QList<QByteArray> sources = aisMutationSources();
    AisNmeaDecoder decoder([] {
        return QDateTime();
    });
    // A decoder of its own keeps the fragments and names of the stream apart from those of the
    // lines decoded directly.
    AisNmeaDecoder streamDecoder([] {
        return QDateTime();
    });
    int reports = 0;
    int errors = 0;
    int streamLines = 0;
    // Only AisDecodeError is an accepted failure; another exception would leave the lambda and
    // fail the test.
    const auto decodeOne = [&](AisNmeaDecoder &target, QByteArrayView line) {
        try {
            if (const std::optional<AisVessel> vessel = target.decode(line)) {
                ++reports;
                aisMutationCheck(*vessel);
            }
        } catch (const AisDecodeError &error) {
            ASSERT_FALSE(error.text().isEmpty());
            ++errors;
        }
    };
    auto reader = std::make_unique<AisLineReader>(
        [&](QByteArrayView line) {
            ++streamLines;
            decodeOne(streamDecoder, line);
        },
        [](QByteArrayView start) {
            ASSERT_EQ(start.size(), AisLineReader::kMaxLineBytes);
        });

    // A fixed seed makes a failing round come up again in the next run.
    std::mt19937 random(20240701);
    const long peakBefore = aisMutationPeakKilobytes();
    QByteArray chunk;
    for (int round = 0; round < kAisMutationRounds; ++round) {
        const QByteArray line = aisMutationApply(sources[static_cast<qsizetype>(random() % sources.size())], random);
        decodeOne(decoder, line);
        if (HasFatalFailure()) {
            FAIL() << "round " << round << ": " << line.toStdString();
        }
        // Every tenth line also goes into a stream, cut into chunks anywhere.
        if (round % 10 == 0) {
            chunk += line + (random() % 2 ? "\r\n" : "\n");
            if (random() % 4 == 0) {
                // The cut may be 0 or the whole chunk, and may fall inside a line or between \r
                // and \n. What lies behind it waits in chunk for a later feed.
                const auto cut = static_cast<qsizetype>(random() % (chunk.size() + 1));
                if (!reader->feed(QByteArrayView(chunk).first(cut))) {
                    // A malformed stream ends the connection; the next one starts with a new reader.
                    reader = std::make_unique<AisLineReader>(
                        [&](QByteArrayView l) {
                            ++streamLines;
                            decodeOne(streamDecoder, l);
                        },
                        [](QByteArrayView) {});
                }
                chunk = chunk.mid(cut);
            }
        }
        ASSERT_LE(decoder.fragmentBufferCount(), AisNmeaDecoder::kMaxFragmentBuffers);
        ASSERT_LE(decoder.pendingNameCount(), AisNmeaDecoder::kMaxPendingNames);
    }
    ASSERT_LE(streamDecoder.fragmentBufferCount(), AisNmeaDecoder::kMaxFragmentBuffers);
    // Mutations reach every outcome: reports, fragment errors and lines from the stream.
    EXPECT_GT(reports, 1000);
    // The lower bounds keep the test from passing emptily: if nearly every mutation were refused,
    // the range checks would hardly run.
    EXPECT_GT(errors, 1000);
    EXPECT_GT(streamLines, 1000);
#ifndef VELMAR_AIS_MUTATION_UNDER_ASAN
    // The sanitizer keeps freed memory in quarantine, so the peak is only meaningful without it.
    EXPECT_LT(aisMutationPeakKilobytes() - peakBefore, 16 * 1024);
#else
    (void)peakBefore;
#endif
}

} // namespace
} // namespace velmar
