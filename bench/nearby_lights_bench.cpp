// Reading light data on one core: List-of-Lights characteristics from a table of typical texts (goal at least
// 200,000 per second), one List-of-Lights answer of 5,000 entries mapped to lights (goal under 50 ms), and one
// classification of 1,000 tapped presses (goal under 1 ms).
#include "reference/lights/light_character_classifier.h"
#include "reference/lights/light_records.h"
#include "reference/lights/nearby_lights_service.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace
{

using namespace velmar;

// One table row. Both fields may span several lines: the range "W. 15\nR. 11" gives one range per
// colour.
struct CharacteristicText {
    QString characteristic;
    QString range;
};

// Built once, on the first call, and then shared by reference. It must stay non-empty, since
// callers take an index modulo its size.
const QList<CharacteristicText> &typicalCharacteristics()
{
    static const QList<CharacteristicText> texts{
        {QStringLiteral("Fl.(3)W.R.\nperiod 10s\nfl. 0.5s, ec. 1.5s\nfl. 0.5s, ec. 1.5s\nfl. 0.5s, ec. 5.5s"),
         QStringLiteral("W. 15\nR. 11")},
        {QStringLiteral("Iso.W.\nperiod 4s"), QStringLiteral("10")},
        {QStringLiteral("Fl.R.\nperiod 3s\nfl. 0.3s, ec. 2.7s"), QStringLiteral("5")},
        {QStringLiteral("Q.(6)+L.Fl.W.\nperiod 15s"), QStringLiteral("8")},
        {QStringLiteral("Oc.(2)W.R.G.\nperiod 6s"), QStringLiteral("W. 12\nR. 9\nG. 9")},
        {QStringLiteral("L.Fl.W.\nperiod 10s"), QStringLiteral("7")},
        {QStringLiteral("Fl.(2+1)G.\nperiod 12s"), QStringLiteral("4")},
        {QStringLiteral("VQ.(3)W.\nperiod 5s"), QStringLiteral("6")},
        {QStringLiteral("F.R."), QStringLiteral("3")},
        {QStringLiteral("Mo.(A)W.\nperiod 6s"), QStringLiteral("8")},
    };
    return texts;
}

void ParseCharacteristics(benchmark::State &state)
{
    // Fetched before the loop so that building the table is not timed.
    const QList<CharacteristicText> &texts = typicalCharacteristics();
    qsizetype next = 0;
    for (auto _ : state) {
        const CharacteristicText &text = texts[next];
        // Walks the rows in turn, 0 to 9 and then 0 again, so the measured rate averages short and
        // long texts.
        next = (next + 1) % texts.size();
        benchmark::DoNotOptimize(parseLightCharacteristic(text.characteristic, text.range));
    }
    // Each iteration parses one text, so the reported items per second compare directly with the
    // goal of 200,000.
    state.SetItemsProcessed(state.iterations());
}

QByteArray ngaAnswerOf(int entries)
{
    const QList<CharacteristicText> &texts = typicalCharacteristics();
    QJsonArray list;
    for (int i = 0; i < entries; ++i) {
        const CharacteristicText &text = texts[i % texts.size()];
        // Every fifth entry is a second line of the entry before it.
        const int feature = i - (i % 5 == 4 ? 1 : 0);
        // Entry 4 gets feature 3 and so repeats "3 E3003" from entry 3, under its own name and
        // position; 5,000 entries hold 4,000 distinct feature numbers. The moduli keep minutes and
        // seconds below 60: entry 61 lies at 43°01'04.5"N, 16°02'08.0"E.
        list.append(QJsonObject{
            {QStringLiteral("volumeNumber"), QStringLiteral("PUB 113")},
            {QStringLiteral("featureNumber"), QStringLiteral("%1 E%2").arg(feature).arg(3000 + feature)},
            {QStringLiteral("name"), QStringLiteral("-Light number %1.").arg(i)},
            {QStringLiteral("position"),
             QStringLiteral("43°%1'%2.5\"N \n16°%3'%4.0\"E")
                 .arg(i % 60, 2, 10, QLatin1Char('0'))
                 .arg(i % 57, 2, 10, QLatin1Char('0'))
                 .arg(i % 59, 2, 10, QLatin1Char('0'))
                 .arg(i % 53, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("characteristic"), text.characteristic},
            {QStringLiteral("range"), text.range},
            {QStringLiteral("structure"), i % 3 == 0 ? QStringLiteral("Lighted buoy.") : QStringLiteral("Tower.")},
            {QStringLiteral("heightFeetMeters"), QStringLiteral("39\n12")},
            {QStringLiteral("remarks"), QStringLiteral("Visible 190°-280°.")},
        });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("ngalol"), list}}).toJson(QJsonDocument::Compact);
}

void NgaAnswerOf5000Entries(benchmark::State &state)
{
    // Generated once outside the loop; the timing covers reading the JSON bytes and mapping them,
    // not producing them.
    const QByteArray body = ngaAnswerOf(5000);
    qsizetype lights = 0;
    for (auto _ : state) {
        const QList<NearbyLight> read = NearbyLightsService::lightsFromNgaAnswer(body);
        lights = read.size();
        benchmark::DoNotOptimize(read);
    }
    // Shown beside the time because a faster run that yields fewer lights has done less work.
    state.counters["lights"] = double(lights);
    state.counters["body_kB"] = double(body.size()) / 1024.0;
}

void ClassifyThousandPresses(benchmark::State &state)
{
    // East cardinal rhythm: three flashes of 300 ms, 700 ms apart, then 7,700 ms dark, repeated.
    QList<PressInterval> presses;
    // Running clock in milliseconds. Presses start at 0, 1,000 and 2,000, and the next group at
    // 10,000: 3 × 300 lit + 2 × 700 + 7,700 dark. The 1,000 presses make 333 whole groups and the
    // first flash of another.
    qint64 now = 0;
    for (int i = 0; i < 1000; ++i) {
        presses.append({now, now + 300});
        now += 300 + (i % 3 == 2 ? 7700 : 700);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(classifyLightCharacter(presses));
    }
}

BENCHMARK(ParseCharacteristics);
// Units follow the goals: milliseconds against 50 ms here, microseconds against 1 ms (1,000 µs)
// below.
BENCHMARK(NgaAnswerOf5000Entries)->Unit(benchmark::kMillisecond);
BENCHMARK(ClassifyThousandPresses)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Set before anything can ask for a standard path, so that the run uses Qt's test locations
    // instead of the user's own data folders.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
