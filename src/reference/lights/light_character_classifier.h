#pragma once

#include "reference/lights/light_records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmar
{

// One press of the identification button, in milliseconds on its stopwatch; `upMs` equals `downMs` while the
// button is held.
struct PressInterval {
    qint64 downMs = 0;
    qint64 upMs = 0;
};

// The character a tapped rhythm was identified as.
struct IdentifiedLightCharacter {
    QString label;          // what the screen shows, e.g. "Fl(3) 10s" or "Q(3) 10s / VQ(3)"
    QStringList catalogIds; // seamark catalogue entries that use the rhythm, in the order to show
    QString character;      // compared with LightSector::character: "F", "Fl", "LFl", "Q", "VQ", "Iso" or "Oc"
    int group = 1;
    int periodSeconds = 0; // 0 when none was determined

    friend bool operator==(const IdentifiedLightCharacter &, const IdentifiedLightCharacter &) = default;
};

// The element at index n / 2 of the sorted values (of an even count the upper middle one); 0 for none.
[[nodiscard]] qint64 medianOf(QList<qint64> values);

// The light character of the presses so far, or none while they do not tell it yet (no press, two or three
// presses, a single press shorter than 8 s, or no press longer than 50 ms).
[[nodiscard]] std::optional<IdentifiedLightCharacter> classifyLightCharacter(const QList<PressInterval> &presses);

// Whether `sector` has the identified character and group and, when both have a period, one within 30 % of
// the sector's.
[[nodiscard]] bool matchesIdentifiedLight(const LightSector &sector, const IdentifiedLightCharacter &identified);
// Whether any sector of `light` matches.
[[nodiscard]] bool matchesIdentifiedLight(const NearbyLight &light, const IdentifiedLightCharacter &identified);

} // namespace velmar
