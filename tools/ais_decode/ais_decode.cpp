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
#include "utils/json_text_writer.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

using namespace velmar;

// One report as a line of JSON text, its members in the order of their names (as the tool has always written
// them) and its numbers in the form QJsonDocument gives them.
void writeReport(JsonTextWriter &json, const AisDecodedMessage &message)
{
    const AisVessel &vessel = message.vessel;
    const auto text = [&json](const char *name, const std::optional<QString> &value) {
        if (value) {
            json.key(QLatin1StringView(name));
            json.string(*value);
        }
    };
    const auto integer = [&json](const char *name, const std::optional<int> &value) {
        if (value) {
            json.key(QLatin1StringView(name));
            json.integer(*value);
        }
    };
    const auto number = [&json](const char *name, const std::optional<double> &value) {
        if (value) {
            json.key(QLatin1StringView(name));
            json.compactNumber(*value);
        }
    };
    json.beginObject();
    text("callsign", vessel.callsign);
    number("cog", vessel.cog);
    text("destination", vessel.destination);
    number("heading", vessel.heading);
    json.key(QLatin1StringView("mmsi"));
    json.integer(vessel.mmsi);
    text("name", vessel.name);
    integer("navStatus", vessel.navStatus);
    if (!vessel.hasPlaceholderPosition()) {
        json.key(QLatin1StringView("position"));
        json.beginObject();
        json.key(QLatin1StringView("latitude"));
        json.compactNumber(vessel.position.latitude);
        json.key(QLatin1StringView("longitude"));
        json.compactNumber(vessel.position.longitude);
        json.endObject();
    }
    integer("shipType", vessel.shipType);
    number("sog", vessel.sog);
    json.key(QLatin1StringView("type"));
    json.integer(message.messageType);
    json.endObject();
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
    JsonTextWriter json;
    // The reports of one chunk of input go out together, before anything said on standard error.
    std::string output;
    const auto flushOutput = [&output] {
        std::fwrite(output.data(), 1, output.size(), stdout);
        output.clear();
    };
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
                    json.clear();
                    writeReport(json, *message);
                    const QByteArrayView text = json.text();
                    output.append(text.data(), std::size_t(text.size()));
                    output.push_back('\n');
                }
            } catch (const AisDecodeError &error) {
                ++errors;
                flushOutput();
                std::fprintf(stderr, "line %lld: %s\n", static_cast<long long>(lineNumber), error.what());
            }
        },
        [&](QByteArrayView) {
            ++lineNumber;
            ++dropped;
            flushOutput();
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
        flushOutput();
    }
    wellFormed = wellFormed && reader.finish();
    if (!wellFormed) {
        std::fprintf(stderr, "input ends: %s\n", qPrintable(reader.error()));
    }
    flushOutput();
    std::fprintf(stderr,
                 "%lld lines, %lld reports, %lld decode errors, %lld dropped\n",
                 static_cast<long long>(lineNumber),
                 static_cast<long long>(reports),
                 static_cast<long long>(errors),
                 static_cast<long long>(dropped));
    std::fflush(stdout);
    return wellFormed ? 0 : 1;
}
