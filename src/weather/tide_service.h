#pragma once

#include "weather/tide_data.h"

#include <QCoroTask>

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace velmar
{

// The tide curve of a position for the maps, from the source chosen in the settings. Curves are kept per
// cell of 0.1° by 0.1° in memory and in the settings store ("tides.cache." and the cell's key); a curve of
// the chosen source younger than six hours is used again without a request. When no fresh curve can be had
// (offline, or the source fails) an older one of any source is used while it still reaches into the future.
// One instance for the whole run; GUI thread only.
class TideService
{
public:
    // How long a stored curve of the chosen source is used before it is fetched again.
    static constexpr qint64 kTideFreshSeconds = 6 * 3600;

    static TideService &instance();

    // The chosen source, stored under "tides.mode"; nothing stored, or a name of no mode, gives off. Storing
    // it raises SettingsWriteError when the settings file could not be written.
    [[nodiscard]] static TideMode mode();
    static QCoro::Task<> setMode(TideMode mode);

    // The curve of `position`, or none when tides are off or no curve can be had. Never throws.
    QCoro::Task<std::optional<TideData>> getTide(GeoPosition position);

    // The key of the position's cell: the latitude and the longitude, each divided by 0.1, rounded to a whole
    // number (halves away from zero) and written as that number of tenths with two decimals:
    // "54.30,10.10". A cell around 0 is written "0.00", never "-0.00".
    [[nodiscard]] static QString cacheKey(GeoPosition position);

    // The stored curve of the cell `key`; none when there is none or it cannot be read.
    [[nodiscard]] static std::optional<TideData> readCache(const QString &key);

    // Once per run: removes the stored curves that cannot be read or that end before now.
    QCoro::Task<> purgeStaleCache();

    // The current time the service judges ages and ends by.
    [[nodiscard]] QDateTime now() const;

    // Tests only: `clock` as the current time (an empty function: the system clock), and a fresh state
    // (empty memory, purge not yet run).
    void setClockForTests(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    void resetForTests();

private:
    TideService() = default;

    QHash<QString, TideData> m_memoryCache;
    bool m_purgeDone = false;
    std::function<QDateTime()> m_clock;
};

} // namespace velmar
