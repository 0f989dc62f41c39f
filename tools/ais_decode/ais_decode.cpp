// Decodes AIS receiver lines from standard input with the application's line reader and decoder, and writes
// one JSON object per report to standard output: the message type under "type", then every decoded field
// under the record's names, absent fields left out (a static report's placeholder position too; the time of
// decoding is not part of the message and is not written). Decode errors and dropped lines go to standard
// error with their line number, then a summary.
//
//   velmar_ais_decode < capture.nmea > reports.jsonl
//
// Exits 1 when the input is not well-formed UTF-8 (after the reports before the malformed byte).

#include "map/ais_line_reader.h"
#include "map/ais_nmea_decoder.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstring>

namespace
{

using namespace velmar;

QJsonObject reportJson(const AisDecodedMessage &message)
{
    const AisVessel &vessel = message.vessel;
    QJsonObject json{{QStringLiteral("type"), message.messageType}, {QStringLiteral("mmsi"), qint64(vessel.mmsi)}};
    if (!vessel.hasPlaceholderPosition()) {
        json.insert(QStringLiteral("position"),
                    QJsonObject{{QStringLiteral("latitude"), vessel.position.latitude},
                                {QStringLiteral("longitude"), vessel.position.longitude}});
    }
    const auto text = [&json](const char *name, const std::optional<QString> &value) {
        if (value) {
            json.insert(QLatin1String(name), *value);
        }
    };
    const auto number = [&json](const char *name, const auto &value) {
        if (value) {
            json.insert(QLatin1String(name), *value);
        }
    };
    text("name", vessel.name);
    number("shipType", vessel.shipType);
    text("callsign", vessel.callsign);
    number("sog", vessel.sog);
    number("cog", vessel.cog);
    number("heading", vessel.heading);
    text("destination", vessel.destination);
    number("navStatus", vessel.navStatus);
    return json;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fprintf(help ? stdout : stderr, "usage: %s < lines > reports.jsonl\n", argv[0]);
        return help ? 0 : 2;
    }
    AisNmeaDecoder decoder;
    qint64 lineNumber = 0;
    qint64 reports = 0;
    qint64 errors = 0;
    qint64 dropped = 0;
    AisLineReader reader(
        [&](QByteArrayView line) {
            ++lineNumber;
            try {
                if (const std::optional<AisDecodedMessage> message = decoder.decodeMessage(line)) {
                    ++reports;
                    QByteArray json = QJsonDocument(reportJson(*message)).toJson(QJsonDocument::Compact);
                    json.append('\n');
                    std::fwrite(json.constData(), 1, static_cast<std::size_t>(json.size()), stdout);
                }
            } catch (const AisDecodeError &error) {
                ++errors;
                std::fprintf(stderr, "line %lld: %s\n", static_cast<long long>(lineNumber), error.what());
            }
        },
        [&](QByteArrayView) {
            ++lineNumber;
            ++dropped;
            std::fprintf(stderr,
                         "line %lld: longer than %lld bytes, dropped\n",
                         static_cast<long long>(lineNumber),
                         static_cast<long long>(AisLineReader::kMaxLineBytes));
        });

    std::vector<char> buffer(64 * 1024);
    bool wellFormed = true;
    while (wellFormed) {
        const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), stdin);
        if (count == 0) {
            break;
        }
        wellFormed = reader.feed(QByteArrayView(buffer.data(), static_cast<qsizetype>(count)));
    }
    wellFormed = wellFormed && reader.finish();
    if (!wellFormed) {
        std::fprintf(stderr, "input ends: %s\n", qPrintable(reader.error()));
    }
    std::fprintf(stderr,
                 "%lld lines, %lld reports, %lld decode errors, %lld dropped\n",
                 static_cast<long long>(lineNumber),
                 static_cast<long long>(reports),
                 static_cast<long long>(errors),
                 static_cast<long long>(dropped));
    std::fflush(stdout);
    return wellFormed ? 0 : 1;
}
