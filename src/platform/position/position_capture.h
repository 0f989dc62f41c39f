#pragma once

#include "platform/async/errors.h"

#include <QCoroTask>

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QGeoPositionInfo;
class QGeoPositionInfoSource;
class QObject;

namespace velmar
{

class SettingsStore;

// One position reading in decimal degrees (WGS 84).
struct PositionFix {
    double latitude = 0.0;
    double longitude = 0.0;
    QDateTime timestamp;
    std::optional<double> speedMps;   // speed over ground in m/s, when the source gives it
    std::optional<double> headingDeg; // course over ground in degrees true, when the source gives it

    friend bool operator==(const PositionFix &, const PositionFix &) = default;
};

// The answer of the system about the application's access to the positioning service.
enum class LocationPermission { granted, denied, deniedForever };

// Why no position could be read.
enum class PositionFailure {
    permissionDenied,        // the user refused access when asked
    permissionDeniedForever, // access is refused and may not be asked for again
    serviceDisabled,         // the positioning service is off or there is none
    platformError,           // the service failed to deliver a reading; see the error's detail
};

// A failed capture. The text names the failure in English for the log; screens show their own texts by kind.
class PositionCaptureError : public AppError
{
public:
    PositionCaptureError(PositionFailure failure, const QString &detail = {});

    [[nodiscard]] PositionFailure failure() const { return m_failure; }

    // The platform's own message (platformError only).
    [[nodiscard]] QString detail() const { return m_detail; }

private:
    PositionFailure m_failure;
    QString m_detail;
};

// Where positions come from. The system's implementation talks to the operating system; tests put in their
// own (setPositionPlatform).
class PositionPlatform
{
public:
    virtual ~PositionPlatform() = default;

    [[nodiscard]] virtual LocationPermission checkPermission() = 0;
    // Asks the user for access (a desktop without a permission model answers at once).
    virtual QCoro::Task<LocationPermission> requestPermission() = 0;
    [[nodiscard]] virtual bool isServiceEnabled() = 0;
    // One reading at the best accuracy the source gives; raises a PositionCaptureError when none arrives.
    virtual QCoro::Task<PositionFix> currentPosition() = 0;
};

// The settings key that names an NMEA 0183 log to replay as the position source (local runs and tests). When
// it names a readable file, positions come from that file and the system's sources are not asked.
inline constexpr QLatin1StringView kPositionNmeaLogKey{"position.nmeaLog"};

// How long one reading may take before it counts as failed.
inline constexpr std::chrono::seconds kPositionReadingBound{15};

// The system's positioning over Qt Positioning: the default position source of the platform, or the NMEA
// log named in `settings` (kPositionNmeaLogKey). The desktop has no permission model: access is granted.
// The service counts as enabled when a source exists; on Linux the default source only works while the
// GeoClue service is on the system bus, so without it the service counts as off.
[[nodiscard]] std::unique_ptr<PositionPlatform> systemPositionPlatform(const SettingsStore &settings);

// A new position source for `parent` that follows the same rule (the NMEA log, else the platform's
// default); null when there is none. For the features that follow positions continuously.
[[nodiscard]] QGeoPositionInfoSource *createPositionSource(const SettingsStore &settings, QObject *parent);

// Replaces the sources that createPositionSource makes (tests); an empty function restores the system's. The
// factory may answer null: no source.
using PositionSourceFactory = std::function<QGeoPositionInfoSource *(QObject *parent)>;
void setPositionSourceFactory(PositionSourceFactory factory);

// A reading of Qt Positioning as a fix: position and time, and speed and course when the reading has them.
[[nodiscard]] PositionFix positionFixFromInfo(const QGeoPositionInfo &info);

// One reading of `source` within `timeout`, at the best accuracy it has. Raises a PositionCaptureError:
// serviceDisabled when the source closed, platformError (with the reason) when it failed or nothing came in
// time.
QCoro::Task<PositionFix> readOnePosition(QGeoPositionInfoSource *source, std::chrono::milliseconds timeout);

// Replaces the system's positioning for every later capture (tests); null restores it.
using PositionPlatformFactory = std::function<std::unique_ptr<PositionPlatform>(const SettingsStore &settings)>;
void setPositionPlatformFactory(PositionPlatformFactory factory);

// One current position: checks the permission and asks for it once when it is denied (denied again raises
// permissionDenied, denied for ever — also at the first check — permissionDeniedForever), then raises
// serviceDisabled when the service is off, and otherwise reads one position. Failures of the reading raise
// platformError (with the platform's message) or serviceDisabled when the source closed.
QCoro::Task<PositionFix> captureCurrentPosition(const SettingsStore &settings);

} // namespace velmar
