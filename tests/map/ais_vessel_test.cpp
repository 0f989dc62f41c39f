// Merging reports into stored vessels and the vessel map's order, eviction and expiry.
#include "map/ais_vessel.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace velmar
{
namespace
{

// Fixed reference instant. vesselAt counts lastSeen from it, so the cases depend on differences in
// seconds and not on when the tests run.
const QDateTime kVesselBase(QDate(2024, 7, 1), QTime(8, 0), Qt::LocalTime);

AisVessel vesselAt(quint32 mmsi, int secondsAfterBase)
{
    AisVessel vessel;
    vessel.mmsi = mmsi;
    // The latitude differs per MMSI, 50.0001 for vessel 1 and 50.0002 for vessel 2, and the
    // position is never 0, 0, which a merge takes as a report without a position.
    vessel.position = LatLng{50.0 + mmsi * 1e-4, -1.0};
    vessel.lastSeen = kVesselBase.addSecs(secondsAfterBase);
    return vessel;
}

std::vector<quint32> vesselMmsis(const AisVesselMap &map)
{
    std::vector<quint32> mmsis;
    for (const AisVessel &vessel : map.values()) {
        mmsis.push_back(vessel.mmsi);
    }
    return mmsis;
}

TEST(AisVessel, MergingKeepsWhatTheReportLacks)
{
    AisVessel stored = vesselAt(1, 0);
    stored.sog = 6.5;
    stored.cog = 90.0;
    stored.heading = 91.0;
    stored.navStatus = 0;
    stored.name = QStringLiteral("OLD NAME");

    AisVessel staticReport = vesselAt(2, 60); // another MMSI: the stored one stays
    // 0, 0 marks a report without a position, so the merge must keep the stored 50.0001, -1.0.
    staticReport.position = LatLng{0.0, 0.0};
    staticReport.name = QStringLiteral("NEW NAME");
    staticReport.callsign = QStringLiteral("AB12");
    staticReport.shipType = 36;
    staticReport.destination = QStringLiteral("PORT");

    const AisVessel named = stored.mergedWith(staticReport);
    // Starting from the stored vessel means that MMSI, position, speed, course, heading and status
    // all have to survive; the comparison below checks the kept and the replaced fields together.
    AisVessel expected = stored;
    expected.lastSeen = staticReport.lastSeen;
    expected.name = staticReport.name;
    expected.callsign = staticReport.callsign;
    expected.shipType = 36;
    expected.destination = staticReport.destination;
    EXPECT_EQ(named, expected);

    // A position report without speed moves the vessel and keeps the texts and the stored speed.
    AisVessel moved = vesselAt(1, 120);
    moved.position = LatLng{50.5, -1.5};
    moved.cog = 180.0;
    moved.navStatus = 5;
    // Merged onto the result of the first merge, not onto stored, so the texts taken from the
    // static report have to last through a later position report.
    const AisVessel merged = named.mergedWith(moved);
    expected.lastSeen = moved.lastSeen;
    expected.position = moved.position;
    expected.cog = 180.0;
    expected.navStatus = 5;
    EXPECT_EQ(merged, expected);

    // Only exactly 0, 0 is the placeholder.
    AisVessel nearNull = vesselAt(1, 180);
    nearNull.position = LatLng{0.0, 1e-9};
    EXPECT_EQ(merged.mergedWith(nearNull).position, nearNull.position);
}

TEST(AisVesselMap, KeepsFirstHeardOrderAndEvictsTheVesselHeardLongestAgo)
{
    struct Case {
        const char *what;
        std::vector<AisVessel> stored;
        AisVessel report;
        std::vector<quint32> order;
    };

    const Case cases[] = {
        {"a new vessel goes last", {vesselAt(1, 0), vesselAt(2, 1)}, vesselAt(3, 2), {1, 2, 3}},
        {"a known vessel keeps its place", {vesselAt(1, 0), vesselAt(2, 1)}, vesselAt(1, 2), {1, 2}},
        {"over the limit the earliest goes",
         {vesselAt(1, 5), vesselAt(2, 1), vesselAt(3, 3)},
         vesselAt(4, 9),
         {1, 3, 4}},
        {"among equal times the first in order",
         {vesselAt(1, 5), vesselAt(2, 1), vesselAt(3, 1)},
         vesselAt(4, 9),
         {1, 3, 4}},
        {"the new vessel itself when it is the oldest",
         {vesselAt(1, 5), vesselAt(2, 6), vesselAt(3, 7)},
         vesselAt(4, 0),
         {1, 2, 3}},
        {"a known vessel at the limit removes nothing",
         {vesselAt(1, 5), vesselAt(2, 1), vesselAt(3, 3)},
         vesselAt(2, 9),
         {1, 2, 3}},
    };
    for (const Case &c : cases) {
        const AisVesselMap before = AisVesselMap::fromVessels(c.stored);
        // With a limit of 3 the rows with three stored vessels are already full. A fourth heard at
        // 9 s pushes out vessel 2, heard at 1 s, while a fourth heard at 0 s is itself the oldest
        // and does not stay.
        const AisVesselMap after = before.merged(c.report, 3);
        EXPECT_EQ(vesselMmsis(after), c.order) << c.what;
        // Holds even where the new vessel is evicted at once and the order reads as before: such a
        // merge does not hand back the same shared map.
        EXPECT_FALSE(after.isSameAs(before)) << c.what;
        EXPECT_EQ(vesselMmsis(before), vesselMmsis(AisVesselMap::fromVessels(c.stored))) << "unchanged: " << c.what;
    }
    // At the real limit: the 501st vessel evicts the one heard longest ago.
    AisVesselMap full;
    for (quint32 mmsi = 1; mmsi <= 500; ++mmsi) {
        // Vessel 250 gets the earliest time, -1 s, from the middle of the order, so the eviction
        // has to go by lastSeen; removing the first in order would take vessel 1. The limit is not
        // exceeded inside the loop.
        full = full.merged(vesselAt(mmsi, mmsi == 250 ? -1 : static_cast<int>(mmsi)), 500);
    }
    const AisVesselMap evicted = full.merged(vesselAt(501, 1000), 500);
    EXPECT_EQ(evicted.size(), 500);
    EXPECT_FALSE(evicted.contains(250));
    EXPECT_TRUE(evicted.contains(501));
    EXPECT_EQ(evicted.values().back().mmsi, 501U);
}

TEST(AisVesselMap, SeenAfterDropsTheSilentAndSharesWhenNothingGoes)
{
    const AisVesselMap map =
        AisVesselMap::fromVessels({vesselAt(1, 0), vesselAt(2, 600), vesselAt(3, 599), vesselAt(4, 601)});
    // The cutoff is exclusive: with 600 s, vessel 2, heard at exactly 600 s, goes and only vessel
    // 4 at 601 s stays.
    EXPECT_EQ(vesselMmsis(map.seenAfter(kVesselBase.addSecs(600))), (std::vector<quint32>{4}));
    EXPECT_EQ(vesselMmsis(map.seenAfter(kVesselBase.addSecs(599))), (std::vector<quint32>{2, 4}));
    EXPECT_TRUE(map.seenAfter(kVesselBase.addSecs(-1)).isSameAs(map));
    EXPECT_TRUE(map.seenAfter(kVesselBase.addSecs(700)).isEmpty());
    // An emptied map counts as the same as a default-constructed one, although the two were made
    // separately.
    EXPECT_TRUE(AisVesselMap().isSameAs(map.seenAfter(kVesselBase.addSecs(700))));
    // Found by MMSI.
    ASSERT_NE(map.find(3), nullptr);
    EXPECT_EQ(map.find(3)->lastSeen, kVesselBase.addSecs(599));
    EXPECT_EQ(map.find(5), nullptr);
}

TEST(AisVessel, LocalNowIsTheLocalTimeWithItsOffset)
{
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = aisLocalNow();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    // The comparisons above look at the instant and would accept the same moment given in UTC; the
    // offset shows that it is given in local time.
    EXPECT_EQ(now.offsetFromUtc(), after.offsetFromUtc());
}

} // namespace
} // namespace velmar
