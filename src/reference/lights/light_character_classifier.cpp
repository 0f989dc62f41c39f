/*
 * Names the character of a light from the times at which a button was pressed and released, and
 * compares the result with known lights. Medians of the flash and dark times describe the rhythm,
 * and long dark times split it into groups. An even rhythm is judged by its cycle and by the
 * balance of light and dark, a grouped one by its group size and speed. Each branch ends in a
 * label, catalogue ids, a character, a group and a period, of which the matching functions use the
 * last three. Presses must be in time order.
 */
#include "reference/lights/light_character_classifier.h"

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

// Presses this short are bounces of the button, not flashes.
constexpr qint64 kShortestOnMs = 50;
// A single press at least this long is a fixed light.
constexpr qint64 kFixedLightMs = 8000;
// The shortest dark time that separates two groups.
constexpr qint64 kShortestGroupBreakMs = 2000;
// Flash plus dark time within a group above this is a flashing group, at most this a quick one.
constexpr qint64 kQuickGroupCycleMs = 1500;
// These two limits apply to flash plus dark time in an even rhythm and are inclusive: 700 ms is
// still VQ, and 1600 ms still Q.
constexpr qint64 kVeryQuickCycleMs = 700;
constexpr qint64 kQuickCycleMs = 1600;
// The shortest median flash that can be called LFl.
constexpr qint64 kLongFlashMs = 2000;

// Milliseconds to whole seconds, halves away from zero.
int wholeSecondsOfMs(qint64 ms)
{
    return int(std::llround(double(ms) / 1000.0));
}

IdentifiedLightCharacter
lightCharacterResult(QString label, QStringList catalogIds, QString character, int group, int period)
{
    // A period of 0 stands for none, and negative values are folded into it;
    // matchesIdentifiedLight() then leaves the period out of the comparison.
    return IdentifiedLightCharacter{
        std::move(label), std::move(catalogIds), std::move(character), group, std::max(period, 0)};
}

// Sizes 2 and 3 have catalogue entries of their own, and other sizes share the general flashing
// entry. The suffix is empty or starts with a space, so size 4 with a period of 12 gives "Fl(4)
// 12s".
IdentifiedLightCharacter flashingGroupCharacter(qint64 m, const QString &suffix, int period)
{
    const int group = int(m);
    switch (m) {
    case 2:
        return lightCharacterResult(u"Fl(2)" + suffix,
                                    {QStringLiteral("lightGroupFlashing2"), QStringLiteral("isolatedDanger")},
                                    QStringLiteral("Fl"),
                                    group,
                                    period);
    case 3:
        return lightCharacterResult(
            u"Fl(3)" + suffix, {QStringLiteral("lightGroupFlashing3")}, QStringLiteral("Fl"), group, period);
    default:
        return lightCharacterResult(u"Fl(" + QString::number(m) + u')' + suffix,
                                    {QStringLiteral("lightFlashing")},
                                    QStringLiteral("Fl"),
                                    group,
                                    period);
    }
}

// Sizes 3, 6 and 9 also point to the east, south and west cardinal marks. The period stands before
// the second reading, as in "Q(3) 10s / VQ(3)".
IdentifiedLightCharacter quickGroupCharacter(qint64 m, const QString &suffix, int period)
{
    const int group = int(m);
    switch (m) {
    case 3:
        return lightCharacterResult(u"Q(3)" + suffix + u" / VQ(3)",
                                    {QStringLiteral("lightQuick"), QStringLiteral("cardinalEast")},
                                    QStringLiteral("Q"),
                                    group,
                                    period);
    case 6:
        return lightCharacterResult(u"Q(6)+LFl" + suffix + u" / VQ(6)+LFl",
                                    {QStringLiteral("lightQuick"), QStringLiteral("cardinalSouth")},
                                    QStringLiteral("Q"),
                                    group,
                                    period);
    case 9:
        return lightCharacterResult(u"Q(9)" + suffix + u" / VQ(9)",
                                    {QStringLiteral("lightQuick"), QStringLiteral("cardinalWest")},
                                    QStringLiteral("Q"),
                                    group,
                                    period);
    default:
        return lightCharacterResult(u"Q(" + QString::number(m) + u')' + suffix,
                                    {QStringLiteral("lightQuick")},
                                    QStringLiteral("Q"),
                                    group,
                                    period);
    }
}

IdentifiedLightCharacter singleRhythmCharacter(qint64 onMedian, qint64 gapMedian)
{
    // The order of the tests below matters, since a rhythm can satisfy several of them and the
    // first one wins. 300 ms on and 300 ms dark is VQ, although its equal halves would also pass
    // as Iso.
    const qint64 cycle = onMedian + gapMedian;
    const int period = wholeSecondsOfMs(cycle);
    const QString suffix = period >= 1 ? u' ' + QString::number(period) + u's' : QString();
    if (cycle <= kVeryQuickCycleMs) {
        // Both quick results carry period 0, so they match a light on character and group alone.
        return lightCharacterResult(QStringLiteral("VQ"),
                                    {QStringLiteral("lightVeryQuick"), QStringLiteral("cardinalNorth")},
                                    QStringLiteral("VQ"),
                                    1,
                                    0);
    }
    if (cycle <= kQuickCycleMs) {
        return lightCharacterResult(QStringLiteral("Q"),
                                    {QStringLiteral("lightQuick"), QStringLiteral("cardinalNorth")},
                                    QStringLiteral("Q"),
                                    1,
                                    0);
    }
    // The dark time must be at least 1.8 times the flash: 2000 ms on needs 3600 ms dark, and with
    // 8000 ms the label is "LFl 10s". Tested after the contrast check below, such a light would
    // come out as Fl.
    if (onMedian >= kLongFlashMs && gapMedian >= 9 * onMedian / 5) {
        return lightCharacterResult(u"LFl" + suffix,
                                    {QStringLiteral("lightLongFlashing"), QStringLiteral("safeWater")},
                                    QStringLiteral("LFl"),
                                    1,
                                    period);
    }
    // Light and dark count as unequal when they differ by more than 30 % of the longer one. With
    // 3000 ms on and 1000 ms dark, 2000 > 900 gives "Oc 4s"; with 2000 and 2500, 500 is within
    // 750, so it is Iso, and the 4.5 s cycle rounds to "Iso 5s".
    if (std::abs(onMedian - gapMedian) > 3 * std::max(onMedian, gapMedian) / 10) {
        if (onMedian > gapMedian) {
            return lightCharacterResult(u"Oc" + suffix,
                                        {QStringLiteral("lightOcculting"), QStringLiteral("safeWater")},
                                        QStringLiteral("Oc"),
                                        1,
                                        period);
        }
        return lightCharacterResult(u"Fl" + suffix, {QStringLiteral("lightFlashing")}, QStringLiteral("Fl"), 1, period);
    }
    return lightCharacterResult(u"Iso" + suffix,
                                {QStringLiteral("lightIsophase"), QStringLiteral("safeWater")},
                                QStringLiteral("Iso"),
                                1,
                                period);
}

} // namespace

// Taken by value because nth_element reorders the list. With an even count the upper of the two
// middle values is returned, not their mean: 1, 3, 5, 9 gives 5. An empty list gives 0.
qint64 medianOf(QList<qint64> values)
{
    if (values.isEmpty()) {
        return 0;
    }
    const auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

std::optional<IdentifiedLightCharacter> classifyLightCharacter(const QList<PressInterval> &presses)
{
    if (presses.isEmpty()) {
        return std::nullopt;
    }
    QList<qint64> onTimes;
    onTimes.reserve(presses.size());
    for (const PressInterval &press : presses) {
        const qint64 on = press.upMs - press.downMs;
        if (on > kShortestOnMs) {
            onTimes.append(on);
        }
    }
    // One press has no dark time to measure, so it can only be a fixed light: 9000 ms gives F,
    // 3000 ms gives no result.
    if (presses.size() == 1) {
        if (!onTimes.isEmpty() && onTimes.first() >= kFixedLightMs) {
            return lightCharacterResult(QStringLiteral("F"), {QStringLiteral("lightFixed")}, QStringLiteral("F"), 1, 0);
        }
        return std::nullopt;
    }
    // Two or three presses are too few to judge a rhythm; four give at least three dark times.
    if (presses.size() < 4 || onTimes.isEmpty()) {
        return std::nullopt;
    }

    QList<qint64> gaps;
    gaps.reserve(presses.size() - 1);
    for (qsizetype i = 1; i < presses.size(); ++i) {
        // gaps[i] is the dark time between presses i and i + 1, which is why a break at gaps[i]
        // starts the next group at presses[i + 1].
        gaps.append(presses[i].downMs - presses[i - 1].upMs);
    }
    const qint64 onMedian = medianOf(onTimes);
    const qint64 gapMedian = medianOf(gaps);

    // A break must be longer than 2.5 times the median dark time and longer than 2000 ms. Dark
    // times of 1000, 1000, 7000, 1000 and 1000 ms have the median 1000, so the threshold is 2500
    // and only the 7000 splits.
    const qint64 threshold = std::max(5 * gapMedian / 2, kShortestGroupBreakMs);
    QList<qint64> groupSizes;
    QList<qint64> inGroupGaps;
    QList<qint64> groupStarts{presses.first().downMs};
    qint64 flashes = 1;
    for (qsizetype i = 0; i < gaps.size(); ++i) {
        if (gaps[i] <= threshold) {
            inGroupGaps.append(gaps[i]);
            ++flashes;
        } else {
            // A size is stored only when a break closes the group. The last group is left out, as
            // the presses may have stopped in the middle of it, but its start is still used for
            // the period.
            groupSizes.append(flashes);
            groupStarts.append(presses[i + 1].downMs);
            flashes = 1;
        }
    }

    // Without a break there is one even rhythm. Past this point there is at least one closed
    // group, hence two group starts, so none of the medians below is taken from an empty list.
    if (groupSizes.isEmpty() || inGroupGaps.isEmpty()) {
        return singleRhythmCharacter(onMedian, gapMedian);
    }
    const qint64 m = medianOf(groupSizes);
    QList<qint64> startDifferences;
    startDifferences.reserve(groupStarts.size() - 1);
    for (qsizetype i = 1; i < groupStarts.size(); ++i) {
        startDifferences.append(groupStarts[i] - groupStarts[i - 1]);
    }
    // The period runs from the start of one group to the start of the next. Three flashes of 1000
    // ms with dark times of 1000, 1000 and 7000 ms give 12 s.
    const int period = wholeSecondsOfMs(medianOf(startDifferences));
    const QString suffix = period > 0 ? u' ' + QString::number(period) + u's' : QString();
    // In that example flash plus dark time is 2000 ms, above 1500, so the result is "Fl(3) 12s";
    // 300 ms on and 700 ms dark would make it a quick group.
    if (onMedian + medianOf(inGroupGaps) > kQuickGroupCycleMs) {
        return flashingGroupCharacter(m, suffix, period);
    }
    return quickGroupCharacter(m, suffix, period);
}

bool matchesIdentifiedLight(const LightSector &sector, const IdentifiedLightCharacter &identified)
{
    if (sector.character != identified.character || sector.group != identified.group) {
        return false;
    }
    if (identified.periodSeconds <= 0) {
        return true;
    }
    // A sector whose period is NaN or not positive cannot contradict the measured one, so
    // character and group decide.
    if (std::isnan(sector.periodSeconds) || sector.periodSeconds <= 0) {
        return true;
    }
    // The tolerance is 30 % of the sector's own period: a 10 s sector accepts 12 s but not 14 s.
    return std::abs(sector.periodSeconds - identified.periodSeconds) <= 0.3 * sector.periodSeconds;
}

bool matchesIdentifiedLight(const NearbyLight &light, const IdentifiedLightCharacter &identified)
{
    // One matching sector is enough, and a light without sectors does not match.
    return std::any_of(light.sectors.cbegin(), light.sectors.cend(), [&identified](const LightSector &sector) {
        return matchesIdentifiedLight(sector, identified);
    });
}

} // namespace velmar
