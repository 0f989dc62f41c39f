#include "map/ais_vessel.h"

#include <algorithm>

namespace velmar
{
namespace
{

template <typename T>
std::optional<T> aisVesselNewer(const std::optional<T> &report, const std::optional<T> &stored)
{
    return report ? report : stored;
}

} // namespace

AisVessel AisVessel::mergedWith(const AisVessel &report) const
{
    AisVessel merged;
    merged.mmsi = mmsi;
    merged.lastSeen = report.lastSeen;
    merged.position = report.hasPlaceholderPosition() ? position : report.position;
    merged.name = aisVesselNewer(report.name, name);
    merged.shipType = aisVesselNewer(report.shipType, shipType);
    merged.callsign = aisVesselNewer(report.callsign, callsign);
    merged.sog = aisVesselNewer(report.sog, sog);
    merged.cog = aisVesselNewer(report.cog, cog);
    merged.heading = aisVesselNewer(report.heading, heading);
    merged.destination = aisVesselNewer(report.destination, destination);
    merged.navStatus = aisVesselNewer(report.navStatus, navStatus);
    return merged;
}

const AisVessel *AisVesselMap::find(quint32 mmsi) const
{
    if (!d) {
        return nullptr;
    }
    const auto found = std::find(d->mmsis.begin(), d->mmsis.end(), mmsi);
    return found == d->mmsis.end() ? nullptr : &d->vessels[static_cast<std::size_t>(found - d->mmsis.begin())];
}

const std::vector<AisVessel> &AisVesselMap::values() const
{
    static const std::vector<AisVessel> none;
    return d ? d->vessels : none;
}

AisVesselMap AisVesselMap::merged(const AisVessel &report, int limit) const
{
    // The one copy of the vessels, with room for a new one so that adding it moves nothing.
    auto next = std::make_shared<Data>();
    if (d) {
        next->vessels.reserve(d->vessels.size() + 1);
        next->vessels.assign(d->vessels.begin(), d->vessels.end());
        next->mmsis.reserve(d->mmsis.size() + 1);
        next->mmsis.assign(d->mmsis.begin(), d->mmsis.end());
    }
    const auto found = std::find(next->mmsis.begin(), next->mmsis.end(), report.mmsi);
    if (found != next->mmsis.end()) {
        AisVessel &stored = next->vessels[static_cast<std::size_t>(found - next->mmsis.begin())];
        stored = stored.mergedWith(report);
    } else {
        next->vessels.push_back(report);
        next->mmsis.push_back(report.mmsi);
    }
    if (static_cast<int>(next->vessels.size()) > limit) {
        std::size_t oldest = 0;
        for (std::size_t i = 1; i < next->vessels.size(); ++i) {
            if (next->vessels[i].lastSeen < next->vessels[oldest].lastSeen) {
                oldest = i;
            }
        }
        next->vessels.erase(next->vessels.begin() + static_cast<std::ptrdiff_t>(oldest));
        next->mmsis.erase(next->mmsis.begin() + static_cast<std::ptrdiff_t>(oldest));
    }
    if (next->vessels.empty()) {
        return AisVesselMap();
    }
    return AisVesselMap(std::move(next));
}

AisVesselMap AisVesselMap::seenAfter(const QDateTime &limit) const
{
    if (!d) {
        return *this;
    }
    const auto expired = [&limit](const AisVessel &vessel) {
        return !(vessel.lastSeen > limit);
    };
    if (std::none_of(d->vessels.begin(), d->vessels.end(), expired)) {
        return *this;
    }
    auto next = std::make_shared<Data>();
    for (const AisVessel &vessel : d->vessels) {
        if (!expired(vessel)) {
            next->vessels.push_back(vessel);
            next->mmsis.push_back(vessel.mmsi);
        }
    }
    if (next->vessels.empty()) {
        return AisVesselMap();
    }
    return AisVesselMap(std::move(next));
}

AisVesselMap AisVesselMap::fromVessels(const std::vector<AisVessel> &vessels)
{
    auto next = std::make_shared<Data>();
    for (const AisVessel &vessel : vessels) {
        if (std::find(next->mmsis.begin(), next->mmsis.end(), vessel.mmsi) == next->mmsis.end()) {
            next->vessels.push_back(vessel);
            next->mmsis.push_back(vessel.mmsi);
        }
    }
    if (next->vessels.empty()) {
        return AisVesselMap();
    }
    return AisVesselMap(std::move(next));
}

} // namespace velmar
