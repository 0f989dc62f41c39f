#pragma once

#include "utils/geo_utils.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace velmar
{

// Where tide curves come from, in this order; stored by its value name.
enum class TideMode { off, openMeteo, worldTides };

// "off", "openMeteo" or "worldTides".
[[nodiscard]] QString tideModeName(TideMode mode);
// "TideMode." followed by the name.
[[nodiscard]] QString tideModeText(TideMode mode);
// The mode whose name equals `name` exactly; anything else (an empty text among it) gives off.
[[nodiscard]] TideMode tideModeFromName(const QString &name);

// The `source` texts of a curve.
inline constexpr const char *kTideSourceOpenMeteo = "openMeteo";
inline constexpr const char *kTideSourceWorldTides = "worldTides";

// The widest span of dates a tide time may name: 100,000,000 days either side of the epoch, in milliseconds.
// The stored form of a curve reads no time beyond it.
inline constexpr double kTideTimeLimitMs = 8'640'000'000'000'000.0;

// One water height of a curve: `time` in UTC, `height` in metres above mean sea level.
struct TideSample {
    QDateTime time;
    double height = 0.0;

    friend bool operator==(const TideSample &, const TideSample &) = default;
};

// A high or low water found between the samples of a curve.
struct TideExtreme {
    QDateTime time; // UTC
    double height = 0.0;
    bool isHigh = false;

    friend bool operator==(const TideExtreme &, const TideExtreme &) = default;
};

// The tide curve of one position as a source delivered it.
struct TideData {
    GeoPosition position;        // the position asked for (not the rounded cache cell)
    QDateTime fetchedAt;         // local time of the fetch
    QList<TideSample> samples;   // in the source's order (ascending times)
    QList<TideExtreme> extremes; // always tideExtremes(samples); never stored
    QString source;              // "openMeteo" or "worldTides"

    // The stored form: {"lat", "lng", "fetchedAt" (ms since the epoch), "times" (ms), "heights", "source"}.
    [[nodiscard]] QJsonObject toJson() const;
    // The stored form read back: none for a type mismatch, a time that is no whole number of milliseconds
    // (or out of the date range) or fewer than 3 samples. A missing "source" reads as "openMeteo".
    [[nodiscard]] static std::optional<TideData> fromJson(const QJsonObject &json);

    friend bool operator==(const TideData &, const TideData &) = default;
};

// The curve made of `samples`: `extremes` filled from them.
[[nodiscard]] TideData
makeTideData(GeoPosition position, QDateTime fetchedAt, QList<TideSample> samples, const QString &source);

// The high and low waters of a curve: every inner sample that is at least as high as the one before and higher
// than the one after (high water), or the other way round (low water), moved in time and height to the top of
// the parabola through it and its neighbours (by at most half a sample step). A flat top counts once, at its
// last sample. In sample order; empty for fewer than 3 samples.
[[nodiscard]] QList<TideExtreme> tideExtremes(const QList<TideSample> &samples);

} // namespace velmar
