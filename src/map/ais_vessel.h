#pragma once

#include "platform/map/web_mercator.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace velmar
{

// One vessel report as decoded from the receiver, and the record the AIS manager keeps per vessel.
// Static reports (message types 5 and 24) carry no position and hold the placeholder 0, 0.
struct AisVessel {
    quint32 mmsi = 0; // 30 bits; never 0 in a report
    LatLng position;
    QDateTime lastSeen; // local time of decoding
    std::optional<QString> name;
    std::optional<int> shipType; // 1 to 255
    std::optional<QString> callsign;
    std::optional<double> sog;     // knots
    std::optional<double> cog;     // degrees
    std::optional<double> heading; // degrees true
    std::optional<QString> destination;
    std::optional<int> navStatus; // 0 to 15, message types 1 to 3 only

    // This stored vessel updated by a newer `report` of the same MMSI: the report's time, its position unless
    // it is the static placeholder, and each of its other fields where it has one.
    [[nodiscard]] AisVessel mergedWith(const AisVessel &report) const;

    [[nodiscard]] bool hasPlaceholderPosition() const { return position.latitude == 0.0 && position.longitude == 0.0; }

    friend bool operator==(const AisVessel &, const AisVessel &) = default;
};

// The current local time, as a time with its offset from UTC. Reading the local time zone costs microseconds,
// so the offset is read once per quarter of an hour of UTC (zones and their changes of offset all fall on such
// boundaries) and reused in between.
[[nodiscard]] QDateTime aisLocalNow();

// The vessels by MMSI in the order they were first heard. A map is never changed once built: the operations
// build a new map with a single copy of the vessels, and copies of a map share its data.
class AisVesselMap
{
public:
    AisVesselMap() = default;

    [[nodiscard]] int size() const { return d ? static_cast<int>(d->vessels.size()) : 0; }

    [[nodiscard]] bool isEmpty() const { return size() == 0; }

    // The stored vessel of `mmsi`, or null.
    [[nodiscard]] const AisVessel *find(quint32 mmsi) const;

    [[nodiscard]] bool contains(quint32 mmsi) const { return find(mmsi) != nullptr; }

    // The vessels in map order.
    [[nodiscard]] const std::vector<AisVessel> &values() const;

    // Whether both are the same built map (all empty maps are the same). Rebuilt maps never are, even with
    // equal contents: a published map counts as new exactly when it was built anew.
    [[nodiscard]] bool isSameAs(const AisVesselMap &other) const { return d == other.d; }

    // The map with `report` added, or merged into the stored vessel of its MMSI (which keeps its place). When
    // that makes more than `limit` vessels, the one with the earliest `lastSeen` goes (the first in map
    // order among equal times).
    [[nodiscard]] AisVesselMap merged(const AisVessel &report, int limit) const;

    // The map of the vessels last seen later than `limit`, in the same order; this map itself when none is
    // older.
    [[nodiscard]] AisVesselMap seenAfter(const QDateTime &limit) const;

    // A map of `vessels` in the given order; a later vessel of an MMSI already present is dropped.
    [[nodiscard]] static AisVesselMap fromVessels(const std::vector<AisVessel> &vessels);

private:
    struct Data {
        std::vector<AisVessel> vessels;
        // Beside the vessels, for compact scans: their MMSIs and last-seen instants (ms since the epoch).
        std::vector<quint32> mmsis;
        std::vector<qint64> seen;
    };

    explicit AisVesselMap(std::shared_ptr<const Data> data)
        : d(std::move(data))
    {
    }

    std::shared_ptr<const Data> d;
};

} // namespace velmar
