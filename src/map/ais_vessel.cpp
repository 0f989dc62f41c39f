/*
 * Updates vessel records from reports and keeps them in maps that are replaced, not edited. A map
 * with vessels holds one Data whose three vecters run in parallel: the same index means the same
 * vessel, so an entry must be added, updated or dropped in all three. merged, seenAfter and
 * fromVessels fill a fresh Data before wrapping it as const, and turn an empty result into a map
 * without data, which lets isSameAs treat empty maps alike.
 */
#include "map/ais_vessel.h"

#include <algorithm>

namespace velmar
{
namespace
{

template <typename T>
std::optional<T> aisVesselNewer(const std::optional<T> &report, const std::optional<T> &stored)
{
    // The test is for presence, not value: a reported speed of 0.0 replaces a stored 5.2.
    return report ? report : stored;
}

} // namespace

QDateTime aisLocalNow()
{
    constexpr qint64 kQuarterHourMs = 15 * 60 * 1000;
    thread_local qint64 validUntil = 0;
    thread_local int offsetSeconds = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The first call reads the offset because validUntil starts at 0. The second test catches a
    // clock set back past the start of the cached quarter, which would otherwise keep an offset
    // read for a later time. The cache is per thread, so it needs no lock.
    if (now >= validUntil || now < validUntil - kQuarterHourMs) {
        offsetSeconds = QDateTime::fromMSecsSinceEpoch(now, Qt::LocalTime).offsetFromUtc();
        // The next quarter boundary: 1,000,000 ms / 900,000 gives 1, so the offset holds until
        // 1,800,000 ms.
        validUntil = (now / kQuarterHourMs + 1) * kQuarterHourMs;
    }
    return QDateTime::fromMSecsSinceEpoch(now, Qt::OffsetFromUTC, offsetSeconds);
}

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
    // The pointer leads into the shared data and stays valid only while some copy of this map
    // keeps that data alive.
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
        next->seen.reserve(d->seen.size() + 1);
        next->seen.assign(d->seen.begin(), d->seen.end());
    }
    const auto found = std::find(next->mmsis.begin(), next->mmsis.end(), report.mmsi);
    if (found != next->mmsis.end()) {
        const auto at = static_cast<std::size_t>(found - next->mmsis.begin());
        next->vessels[at] = next->vessels[at].mergedWith(report);
        // Expiry and eviction read this copy of the time, not the vessel's own, so both must
        // change together.
        next->seen[at] = report.lastSeen.toMSecsSinceEpoch();
    } else {
        next->vessels.push_back(report);
        next->mmsis.push_back(report.mmsi);
        next->seen.push_back(report.lastSeen.toMSecsSinceEpoch());
    }
    // At most one vessel goes per call, and it can be the one just added. With seen times 100,
    // 300, 200 and a limit of 2, index 0 is erased from all three vectors.
    if (static_cast<int>(next->vessels.size()) > limit) {
        // The first of the earliest: min_element keeps the first among equals.
        const auto oldest = std::min_element(next->seen.begin(), next->seen.end()) - next->seen.begin();
        next->vessels.erase(next->vessels.begin() + oldest);
        next->mmsis.erase(next->mmsis.begin() + oldest);
        next->seen.erase(next->seen.begin() + oldest);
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
    const qint64 limitMs = limit.toMSecsSinceEpoch();
    const auto expired = [limitMs](qint64 seen) {
        return seen <= limitMs;
    };
    // Without this return, a pass that drops nothing would build a map that isSameAs reports as
    // new.
    if (std::none_of(d->seen.begin(), d->seen.end(), expired)) {
        return *this;
    }
    auto next = std::make_shared<Data>();
    for (std::size_t i = 0; i < d->vessels.size(); ++i) {
        if (!expired(d->seen[i])) {
            next->vessels.push_back(d->vessels[i]);
            next->mmsis.push_back(d->mmsis[i]);
            next->seen.push_back(d->seen[i]);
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
            next->seen.push_back(vessel.lastSeen.toMSecsSinceEpoch());
        }
    }
    if (next->vessels.empty()) {
        return AisVesselMap();
    }
    return AisVesselMap(std::move(next));
}

} // namespace velmar
