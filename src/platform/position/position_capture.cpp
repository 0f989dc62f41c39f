/*
 * Reads one current position and turns every way of failing into a PositionCaptureError.
 * captureCurrentPosition works through permission, service state and reading in that order, on a
 * platform that comes from the replaceable factory or else from SystemPositionPlatform. That
 * platform and createPositionSource share one rule for choosing a source: the installed source
 * factory, then the NMEA log, then the default source. readOnePosition waits for whichever comes
 * first of a position, a source error or its own timer. The two factories are process-wide state,
 * looked up anew whenever a platform or source is made.
 */
#include "platform/position/position_capture.h"

#include "platform/async/async.h"
#include "platform/settings/settings_store.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QGeoCoordinate>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>
#include <QPointer>
#include <QTimer>

#include <optional>

namespace velmar
{
namespace
{

// Compared with the name the default source reports; only a source of this name makes the enabled
// check depend on the bus.
const QString kGeoclueSourceName = QStringLiteral("geoclue2");
const QString kGeoclueService = QStringLiteral("org.freedesktop.GeoClue2");

// Only platformError puts `detail` into the text; the other kinds have fixed sentences and ignore
// it.
QString positionFailureLogText(PositionFailure failure, const QString &detail)
{
    switch (failure) {
    case PositionFailure::permissionDenied:
        return QStringLiteral("No permission for the location service.");
    case PositionFailure::permissionDeniedForever:
        return QStringLiteral("Location permissions are permanently disabled.");
    case PositionFailure::serviceDisabled:
        return QStringLiteral("Location service is not enabled.");
    case PositionFailure::platformError:
        break;
    }
    return detail.isEmpty() ? QStringLiteral("The position could not be read.") : detail;
}

// Yields an absolute path, or an empty string when the setting is missing, blank, or names a
// directory or an unreadable file. Empty means "no log" to SystemPositionPlatform, so a mistyped
// path falls back to the default source without an error.
QString nmeaLogPath(const SettingsStore &settings)
{
    const QString path = settings.getString(QString(kPositionNmeaLogKey)).value_or(QString()).trimmed();
    if (path.isEmpty()) {
        return QString();
    }
    const QFileInfo file(path);
    return file.isFile() && file.isReadable() ? file.absoluteFilePath() : QString();
}

// The GeoClue service runs on the system bus, started on demand: registered or startable counts as there.
bool geoclueReachable()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // Without a system bus there is nothing to ask, and `interface()` may be null, so this must
    // come before the calls below.
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    if (bus.interface()->isServiceRegistered(kGeoclueService).value()) {
        return true;
    }
    const QStringList startable = bus.interface()->activatableServiceNames().value();
    return startable.contains(kGeoclueService);
}

// Words the detail of a platformError. NoError also ends at the general text, because a reading
// can fail without a source error: an update with an invalid coordinate does.
QString sourceErrorText(QGeoPositionInfoSource::Error error)
{
    switch (error) {
    case QGeoPositionInfoSource::AccessError:
        return QStringLiteral("the position source refused access");
    case QGeoPositionInfoSource::ClosedError:
        return QStringLiteral("the position source was closed");
    case QGeoPositionInfoSource::UpdateTimeoutError:
        return QStringLiteral("no position arrived in time");
    case QGeoPositionInfoSource::UnknownSourceError:
    case QGeoPositionInfoSource::NoError:
        break;
    }
    return QStringLiteral("the position source failed");
}

// Empty until setPositionSourceFactory fills it, and an empty function means the normal choice of
// source. As a local static it is built on first use, so callers do not depend on the
// initialisation order of other files.
PositionSourceFactory &positionSourceFactory()
{
    static PositionSourceFactory factory;
    return factory;
}

// What one reading ended with: a position or the source's error.
struct PositionReadingOutcome {
    // Set even when the update carries an invalid coordinate, so its presence alone does not mean
    // success.
    std::optional<QGeoPositionInfo> info;
    QGeoPositionInfoSource::Error error = QGeoPositionInfoSource::NoError;
};

// The log path is resolved once, by the caller of the constructor; a later change of the setting
// does not reach an existing object.
class SystemPositionPlatform : public PositionPlatform
{
public:
    explicit SystemPositionPlatform(QString nmeaLog)
        : m_nmeaLog(std::move(nmeaLog))
    {
    }

    LocationPermission checkPermission() override { return LocationPermission::granted; }

    QCoro::Task<LocationPermission> requestPermission() override { co_return LocationPermission::granted; }

    // A log counts as an enabled service without opening it here. Otherwise a source is created
    // just to see whether there is one and what it is called, and is destroyed again on return.
    bool isServiceEnabled() override
    {
        if (!m_nmeaLog.isEmpty()) {
            return true;
        }
        const std::unique_ptr<QGeoPositionInfoSource> source(QGeoPositionInfoSource::createDefaultSource(nullptr));
        if (!source) {
            return false;
        }
        return source->sourceName() != kGeoclueSourceName || geoclueReachable();
    }

    // The source has no parent, so the unique_ptr in the coroutine frame owns it and keeps it
    // alive until the reading has ended. The bound of 15 s converts to 15000 ms.
    QCoro::Task<PositionFix> currentPosition() override
    {
        QGeoPositionInfoSource *made = createSource(nullptr);
        if (made == nullptr) {
            throw PositionCaptureError(PositionFailure::serviceDisabled);
        }
        const std::unique_ptr<QGeoPositionInfoSource> source(made);
        co_return co_await readOnePosition(source.get(), kPositionReadingBound);
    }

    // With a null `parent` the caller owns the result. Null means no source: the factory or Qt
    // gave none, or the log could not be opened.
    QGeoPositionInfoSource *createSource(QObject *parent) const
    {
        if (const PositionSourceFactory &factory = positionSourceFactory()) {
            return factory(parent);
        }
        if (m_nmeaLog.isEmpty()) {
            return QGeoPositionInfoSource::createDefaultSource(parent);
        }
        auto *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent);
        // The file is a child of the source, so it lives as long as the source reads from it, and
        // deleting the source on a failed open removes both.
        auto *file = new QFile(m_nmeaLog, source);
        if (!file->open(QIODevice::ReadOnly)) {
            delete source;
            return nullptr;
        }
        source->setDevice(file);
        return source;
    }

private:
    QString m_nmeaLog;
};

PositionPlatformFactory &positionPlatformFactory()
{
    static PositionPlatformFactory factory;
    return factory;
}

} // namespace

// The detail is kept as given for every kind, although the log text uses it only for
// platformError.
PositionCaptureError::PositionCaptureError(PositionFailure failure, const QString &detail)
    : AppError(positionFailureLogText(failure, detail))
    , m_failure(failure)
    , m_detail(detail)
{
}

std::unique_ptr<PositionPlatform> systemPositionPlatform(const SettingsStore &settings)
{
    return std::make_unique<SystemPositionPlatform>(nmeaLogPath(settings));
}

// The temporary platform serves only to apply the shared choice of source; the new source does not
// refer back to it.
QGeoPositionInfoSource *createPositionSource(const SettingsStore &settings, QObject *parent)
{
    return SystemPositionPlatform(nmeaLogPath(settings)).createSource(parent);
}

void setPositionSourceFactory(PositionSourceFactory factory)
{
    positionSourceFactory() = std::move(factory);
}

// Speed and heading stay unset when the attribute is missing, so a missing speed can be told from
// a speed of 0. The coordinate is copied unchecked; callers test its validity first.
PositionFix positionFixFromInfo(const QGeoPositionInfo &info)
{
    PositionFix fix;
    fix.latitude = info.coordinate().latitude();
    fix.longitude = info.coordinate().longitude();
    fix.timestamp = info.timestamp();
    if (info.hasAttribute(QGeoPositionInfo::GroundSpeed)) {
        fix.speedMps = info.attribute(QGeoPositionInfo::GroundSpeed);
    }
    if (info.hasAttribute(QGeoPositionInfo::Direction)) {
        fix.headingDeg = info.attribute(QGeoPositionInfo::Direction);
    }
    return fix;
}

// Does not take ownership: the caller keeps `source` alive until the task ends, as both callers
// here and in the stream do with a unique_ptr in their own frame.
QCoro::Task<PositionFix> readOnePosition(QGeoPositionInfoSource *source, std::chrono::milliseconds timeout)
{
    source->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    // Shared with the handlers because those on the source stay connected until the source is
    // destroyed, which is after this coroutine has finished.
    auto done = std::make_shared<Completion<PositionReadingOutcome>>();
    QObject::connect(source, &QGeoPositionInfoSource::positionUpdated, [done](const QGeoPositionInfo &info) {
        PositionReadingOutcome outcome;
        outcome.info = info;
        done->complete(outcome);
    });
    QObject::connect(source, &QGeoPositionInfoSource::errorOccurred, [done](QGeoPositionInfoSource::Error error) {
        PositionReadingOutcome outcome;
        outcome.error = error;
        done->complete(outcome);
    });
    // A source that never answers ends the reading as well.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [done] {
        PositionReadingOutcome outcome;
        outcome.error = QGeoPositionInfoSource::UpdateTimeoutError;
        done->complete(outcome);
    });
    // Runs 500 ms longer than the source's own limit, so the source can report its timeout first.
    // With 15000 ms the guard fires at 15500 ms.
    guard.start(timeout + std::chrono::milliseconds(500));
    // Requested last, so that the handlers and the guard are in place for an answer that comes at
    // once. The limit passes as an int of milliseconds, so it must fit one.
    source->requestUpdate(int(timeout.count()));
    const PositionReadingOutcome outcome = co_await done->wait();
    // An update with an invalid coordinate falls through with the error still NoError and ends as
    // platformError with "the position source failed".
    if (outcome.info && outcome.info->coordinate().isValid()) {
        co_return positionFixFromInfo(*outcome.info);
    }
    if (outcome.error == QGeoPositionInfoSource::ClosedError) {
        throw PositionCaptureError(PositionFailure::serviceDisabled);
    }
    throw PositionCaptureError(PositionFailure::platformError, sourceErrorText(outcome.error));
}

void setPositionPlatformFactory(PositionPlatformFactory factory)
{
    positionPlatformFactory() = std::move(factory);
}

// `settings` is used only before the first suspension, to build the platform; the platform itself
// lives in the coroutine frame until the reading is done.
QCoro::Task<PositionFix> captureCurrentPosition(const SettingsStore &settings)
{
    const PositionPlatformFactory &factory = positionPlatformFactory();
    std::unique_ptr<PositionPlatform> platform = factory ? factory(settings) : systemPositionPlatform(settings);
    LocationPermission permission = platform->checkPermission();
    if (permission == LocationPermission::denied) {
        // The new answer replaces the old one, so a request answered with deniedForever is caught
        // by the check below and not reported as permissionDenied.
        permission = co_await platform->requestPermission();
        if (permission == LocationPermission::denied) {
            throw PositionCaptureError(PositionFailure::permissionDenied);
        }
    }
    if (permission == LocationPermission::deniedForever) {
        throw PositionCaptureError(PositionFailure::permissionDeniedForever);
    }
    if (!platform->isServiceEnabled()) {
        throw PositionCaptureError(PositionFailure::serviceDisabled);
    }
    co_return co_await platform->currentPosition();
}

} // namespace velmar
