/*
 * Runs the anchor watch: it measures position fixes against the circle or the alarm zones and
 * raises the alarm once the boat has been out of bounds long enough. The watch is one
 * AnchorWatchState value, changed by copyWith and published whole. start and restore publish it
 * before opening the position stream, whose fixes go to onPosition and, on a new alarm, to
 * raiseAlarmEffects. The settings keep anchor, radius, start, cruise and zones for a restart, but
 * not the track or the alarm. Writing settings suspends, so methods read the state again before
 * they publish.
 */
#include "map/anchor_watch_service.h"

#include "app/app_state.h"
#include "app/global_parameter.h"
#include "backend/database_backend_supabase.h"
#include "logbook/logbook_cache_lookup.h"
#include "logbook/logbook_data.h"
#include "map/anchor_watch_notifications.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "platform/media/audio_player.h"
#include "platform/position/position_stream.h"
#include "platform/settings/settings_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>

#include <chrono>
#include <cmath>

namespace velmar
{
namespace
{

const QString kAnchorKeyActive = QStringLiteral("anchorWatch.active");
const QString kAnchorKeyLat = QStringLiteral("anchorWatch.lat");
const QString kAnchorKeyLng = QStringLiteral("anchorWatch.lng");
const QString kAnchorKeyRadius = QStringLiteral("anchorWatch.radiusM");
const QString kAnchorKeyStartedAt = QStringLiteral("anchorWatch.startedAt");
const QString kAnchorKeyCruise = QStringLiteral("anchorWatch.cruisesId");
const QString kAnchorKeyZones = QStringLiteral("anchorWatch.zones");

// In degrees for the range checks, where 1e-9 of latitude is about 0.1 mm on the ground. The cross
// product compared with the same number is in square degrees.
constexpr double kAnchorEdgeTolerance = 1e-9;

Logger &anchorLog()
{
    return AppState::instance().logger();
}

SettingsStore &anchorSettings()
{
    return AppState::instance().preferences();
}

// A zone that could not be read from the stored text.
class AnchorZonesUnreadable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

double anchorJsonNumber(const QJsonValue &value)
{
    if (!value.isDouble()) {
        throw AnchorZonesUnreadable("a coordinate is not a number");
    }
    return value.toDouble();
}

// NaN and infinity become 0, because lround has no defined result for them. Halves round away from
// zero, so 12.5 gives 13.
long anchorRoundMetres(double metres)
{
    return std::isfinite(metres) ? std::lround(metres) : 0;
}

} // namespace

// Fields not set in the change keep their present value, so a caller names just what it alters.
AnchorWatchState AnchorWatchState::copyWith(const AnchorWatchStateChange &change) const
{
    AnchorWatchState next = *this;
    next.active = change.active.value_or(active);
    if (change.center) {
        next.center = *change.center;
    }
    next.radiusM = change.radiusM.value_or(radiusM);
    next.startedAt = change.startedAt.value_or(startedAt);
    next.cruisesId = change.cruisesId.value_or(cruisesId);
    next.currentDrift = change.currentDrift.value_or(currentDrift);
    next.alarming = change.alarming.value_or(alarming);
    // clearSnooze wins over a new snoozeUntil. An invalid QDateTime stands for no snooze, which is
    // what onPosition tests for.
    next.snoozeUntil = change.clearSnooze ? QDateTime() : change.snoozeUntil.value_or(snoozeUntil);
    next.acknowledged = change.acknowledged.value_or(acknowledged);
    if (change.track) {
        next.track = *change.track;
    }
    next.maxDrift = change.maxDrift.value_or(maxDrift);
    next.alarmTriggered = change.alarmTriggered.value_or(alarmTriggered);
    if (change.zones) {
        next.zones = *change.zones;
    }
    return next;
}

std::optional<LogbookSpecialEventsData> AnchorWatchState::alarmLogbookEvent(const QDateTime &now) const
{
    // Without a valid start there is no duration to report, so a watch restored with an unreadable
    // start time yields no event.
    if (!alarmTriggered || !center || !startedAt.isValid()) {
        return std::nullopt;
    }
    const AppTexts &texts = AppState::instance().texts;
    LogbookSpecialEventsData event;
    event.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    event.creationDateTime = PreciseDateTime{now};
    event.eventDateTime = PreciseDateTime{now};
    event.eventType = LogbookSpecialEventType::emergency;
    event.title = texts.anchorDraggingNotice;
    // replace() changes the string in place, so it works on a copy and leaves the placeholders in
    // the shared text for the next event.
    event.description = QString(texts.anchorAlarmSummary)
                            .replace(QStringLiteral("{duration}"), formatAlarmDuration(startedAt.secsTo(now)))
                            .replace(QStringLiteral("{maxDrift}"), QString::number(anchorRoundMetres(maxDrift)))
                            .replace(QStringLiteral("{radius}"), QString::number(radiusM));
    // The event carries the anchor's position, not the place the boat has drifted to.
    event.latitude = center->latitude;
    event.longitude = center->longitude;
    return event;
}

// Below an hour it gives minutes and seconds, from there on hours and minutes with the seconds
// dropped: 3599 gives "59m 59s" and 3725 gives "1h 2m".
QString formatAlarmDuration(qint64 seconds)
{
    // The span is negative when the clock was set back after the start; it then counts as 0 and
    // gives "0m 0s".
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 3600) {
        return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60);
    }
    return QStringLiteral("%1h %2m").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

// Casts a ray from the point towards greater longitude and flips `inside` at each edge it crosses;
// an odd number of crossings means inside. A point on an edge counts as inside. Degrees are used
// as plane coordinates, longitude as x and latitude as y. Fewer than three corners enclose nothing
// and answer false.
bool pointInPolygon(const GeoPosition &point, const AnchorZone &polygon)
{
    const qsizetype count = polygon.size();
    if (count < 3) {
        return false;
    }
    const double x = point.longitude;
    const double y = point.latitude;
    bool inside = false;
    // i trails j by one and begins at the last corner, so the first edge tested is the one that
    // closes the polygon. A zone need not repeat its first corner at the end.
    for (qsizetype j = 0, i = count - 1; j < count; i = j++) {
        const double xi = polygon[i].longitude;
        const double yi = polygon[i].latitude;
        const double xj = polygon[j].longitude;
        const double yj = polygon[j].latitude;
        // Zero when the point lies on the endless line through both corners; the range checks then
        // limit this to the edge itself. For an edge from (0, 0) to (2, 0) the point (3, 0) has
        // cross 0 but fails x <= 2, so it is not on the edge.
        const double cross = (x - xj) * (yi - yj) - (y - yj) * (xi - xj);
        if (std::abs(cross) <= kAnchorEdgeTolerance && x >= std::min(xi, xj) - kAnchorEdgeTolerance
            && x <= std::max(xi, xj) + kAnchorEdgeTolerance && y >= std::min(yi, yj) - kAnchorEdgeTolerance
            && y <= std::max(yi, yj) + kAnchorEdgeTolerance) {
            return true;
        }
        // True when the corners lie on different sides of the point's latitude. A corner at
        // exactly that latitude counts as above it for both its edges, so a ray through it is not
        // counted twice by mistake. Level edges do not pass, which keeps yi - yj below from being
        // zero.
        if ((y < yj) != (y < yi)) {
            const double xc = (y - yj) * (xi - xj) / (yi - yj) + xj;
            // Counts crossings to the right of the point. In a square from 0 to 2 the point (1, 1)
            // crosses the side at x = 2 but not the one at x = 0: one flip, so it is inside.
            if (x < xc) {
                inside = !inside;
            }
        }
    }
    return inside;
}

bool pointInAnyZone(const GeoPosition &point, const QList<AnchorZone> &zones)
{
    return std::any_of(zones.cbegin(), zones.cend(), [&point](const AnchorZone &zone) {
        return pointInPolygon(point, zone);
    });
}

AnchorWatchService &AnchorWatchService::instance()
{
    static AnchorWatchService service;
    return service;
}

AnchorWatchService::AnchorWatchService()
    : m_alarms(std::make_unique<BroadcastController<AnchorWatchAlarm>>())
{
    m_watchdog.setInterval(kWatchdogIntervalMs);
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        onWatchdogTick();
    });
}

AnchorWatchService::~AnchorWatchService() = default;

// stop() and restore() erase a stored watch by walking this list, so a new key has to be added
// here or its value outlives the watch. The active key stands first and is therefore removed
// first.
const QStringList &AnchorWatchService::settingsKeys()
{
    static const QStringList keys{kAnchorKeyActive,
                                  kAnchorKeyLat,
                                  kAnchorKeyLng,
                                  kAnchorKeyRadius,
                                  kAnchorKeyStartedAt,
                                  kAnchorKeyCruise,
                                  kAnchorKeyZones};
    return keys;
}

QDateTime AnchorWatchService::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

// The time out of bounds is measured on this clock, so that setting the system time neither
// stretches nor shortens the alarm delay. If just m_clock is set, it drives this one too. Readings
// can be compared with each other, but not with now().
qint64 AnchorWatchService::monotonicMs() const
{
    if (m_monotonicClock) {
        return m_monotonicClock();
    }
    if (m_clock) {
        return m_clock().toMSecsSinceEpoch();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void AnchorWatchService::publish(AnchorWatchState state)
{
    m_state.setValue(std::move(state));
}

// Forgets since when the boat has been out of bounds, so the next fix outside starts a full delay.
// Needed after a change of anchor, radius or zones, since time spent outside the old bounds says
// nothing about the new ones.
void AnchorWatchService::resetRun()
{
    m_outOfBoundsSinceMs.reset();
}

// Zero or less falls back to 45 seconds; taken as it is, it would raise the alarm at the first fix
// outside.
int AnchorWatchService::alarmDelaySeconds()
{
    const int delay = globalParameters().anchorWatchAlarmDelay;
    return delay <= 0 ? 45 : delay;
}

// Asking again while m_keepAwake is filled leaves it alone, as when a watch is started over a
// running one.
void AnchorWatchService::setWatchKeepAwake(bool on)
{
    if (on && !m_keepAwake) {
        m_keepAwake.emplace();
    } else if (!on) {
        m_keepAwake.reset();
    }
}

// Reads what persistZones writes: a list of zones, each a list of pairs with latitude first. An
// unreadable element discards all the zones with a warning, and the watch then goes by its circle.
// A readable zone with fewer than three points is dropped on its own, and numbers after the second
// in a point are ignored.
QList<AnchorZone> AnchorWatchService::parseZones(const QString &text)
{
    // No stored zones is an ordinary case. It has to return here, because fromJson reports an
    // error for empty text and that would log a warning.
    if (text.isEmpty()) {
        return {};
    }
    try {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            throw AnchorZonesUnreadable(parseError.errorString().toStdString());
        }
        if (!document.isArray()) {
            throw AnchorZonesUnreadable("the zones are not a list");
        }
        QList<AnchorZone> zones;
        for (const QJsonValue &zoneValue : document.array()) {
            if (!zoneValue.isArray()) {
                throw AnchorZonesUnreadable("a zone is not a list");
            }
            AnchorZone zone;
            for (const QJsonValue &pointValue : zoneValue.toArray()) {
                if (!pointValue.isArray() || pointValue.toArray().size() < 2) {
                    throw AnchorZonesUnreadable("a zone point is not a pair of numbers");
                }
                const QJsonArray pair = pointValue.toArray();
                zone.append(GeoPosition{anchorJsonNumber(pair.at(0)), anchorJsonNumber(pair.at(1))});
            }
            if (zone.size() >= 3) {
                zones.append(zone);
            }
        }
        return zones;
    } catch (const std::exception &error) {
        anchorLog().warning(QStringLiteral("AnchorWatchService: alarm zones unreadable, ignoring (")
                            + QString::fromStdString(error.what()) + QStringLiteral(")"));
        return {};
    }
}

// An empty list removes the key instead of storing an empty array, so a watch without zones leaves
// nothing behind for restore to parse.
QCoro::Task<> AnchorWatchService::persistZones(QList<AnchorZone> zones)
{
    SettingsStore &settings = anchorSettings();
    if (zones.isEmpty()) {
        warnUnlessSettingWritten(anchorLog(), co_await settings.remove(kAnchorKeyZones), kAnchorKeyZones);
        co_return;
    }
    QJsonArray stored;
    for (const AnchorZone &zone : zones) {
        QJsonArray points;
        for (const GeoPosition &point : zone) {
            points.append(QJsonArray{point.latitude, point.longitude});
        }
        stored.append(points);
    }
    const QString text = QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact));
    warnUnlessSettingWritten(anchorLog(), co_await settings.setString(kAnchorKeyZones, text), kAnchorKeyZones);
}

QCoro::Task<> AnchorWatchService::start(GeoPosition center, QString cruisesId, int radiusM)
{
    SettingsStore &settings = anchorSettings();
    const QDateTime startedAt = now();
    // The watch runs whether or not it could be stored; unstored, a restart does not bring it back.
    bool stored = co_await settings.setBool(kAnchorKeyActive, true);
    // The write stands to the left of && so that it runs even if an earlier one failed; with
    // `stored` first, one failure would skip the rest.
    stored = co_await settings.setDouble(kAnchorKeyLat, center.latitude) && stored;
    stored = co_await settings.setDouble(kAnchorKeyLng, center.longitude) && stored;
    stored = co_await settings.setInt(kAnchorKeyRadius, radiusM) && stored;
    stored = co_await settings.setString(kAnchorKeyStartedAt, startedAt.toString(Qt::ISODateWithMs)) && stored;
    stored = co_await settings.setString(kAnchorKeyCruise, cruisesId) && stored;
    // Zones of an earlier watch would otherwise come back with this one after a restart.
    stored = co_await settings.remove(kAnchorKeyZones) && stored;
    warnUnlessSettingWritten(anchorLog(), stored, kAnchorKeyActive);

    AnchorWatchState state;
    state.active = true;
    state.center = center;
    state.radiusM = radiusM;
    state.startedAt = startedAt;
    state.cruisesId = cruisesId;
    state.currentDrift = 0.0;
    // Tells a stopIfCruiseMissing still waiting for its answer that the watch it asked about is no
    // longer the current one.
    ++m_watchId;
    // stopAndReportAlarm must not report the logbook write of an earlier watch for this one. A
    // write still running keeps its own reference and finishes.
    m_logbookWrite.reset();
    publish(std::move(state));

    resetRun();
    // An invalid time keeps the watchdog quiet until the first fix of this watch.
    m_lastFixAt = QDateTime();
    m_noFixWarned = false;
    setWatchKeepAwake(true);
    co_await AnchorWatchNotifications::instance().ensureInit();
    // Comes after publish(), because onPosition drops fixes while no watch is active.
    listenPositions();
    startWatchdog();
}

QCoro::Task<> AnchorWatchService::restore(bool launchedFromAlarm)
{
    SettingsStore &settings = anchorSettings();
    if (settings.getBool(kAnchorKeyActive).value_or(false) != true) {
        co_return;
    }
    const std::optional<double> lat = settings.getDouble(kAnchorKeyLat);
    const std::optional<double> lng = settings.getDouble(kAnchorKeyLng);
    const int radiusM = static_cast<int>(settings.getInt(kAnchorKeyRadius).value_or(30));
    const QString startedAtText = settings.getString(kAnchorKeyStartedAt).value_or(QString());
    const QString cruisesId = settings.getString(kAnchorKeyCruise).value_or(QString());
    const QList<AnchorZone> zones = parseZones(settings.getString(kAnchorKeyZones).value_or(QString()));
    // Without an anchor position there is nothing to watch, so the rest is erased too and the next
    // start finds no watch to restore.
    if (!lat || !lng) {
        for (const QString &key : settingsKeys()) {
            warnUnlessSettingWritten(anchorLog(), co_await settings.remove(key), key);
        }
        co_return;
    }

    AnchorWatchState state;
    state.active = true;
    state.center = GeoPosition{*lat, *lng};
    state.radiusM = radiusM;
    // An unreadable start time does not prevent the restore; startedAt stays invalid.
    if (const auto parsed = parseIsoDateTime(startedAtText)) {
        state.startedAt = parsed->dateTime;
    }
    state.cruisesId = cruisesId;
    state.currentDrift = 0.0;
    // Launched from the notification, the watch comes back with its alarm already on. onPosition
    // raises no new alarm while `alarming` is set, so the sound is started below.
    state.alarming = launchedFromAlarm;
    state.alarmTriggered = launchedFromAlarm;
    state.zones = zones;
    ++m_watchId;
    m_logbookWrite.reset();
    publish(std::move(state));

    resetRun();
    m_lastFixAt = QDateTime();
    m_noFixWarned = false;
    setWatchKeepAwake(true);
    listenPositions();
    startWatchdog();

    if (launchedFromAlarm) {
        anchorLog().warning(
            QStringLiteral("AnchorWatchService: restored with ACTIVE alarm (launched from notification)"));
        co_await playAlarmSound();
    }
}

QCoro::Task<> AnchorWatchService::stop()
{
    SettingsStore &settings = anchorSettings();
    // The stored watch goes first: once the active key is removed, an application that ends part
    // way through does not bring the watch back.
    for (const QString &key : settingsKeys()) {
        warnUnlessSettingWritten(anchorLog(), co_await settings.remove(key), key);
    }
    // Cancelled before the empty state is published, so no further fix reaches a watch that has
    // ended.
    m_positions.cancel();
    publish(AnchorWatchState());
    resetRun();
    m_lastFixAt = QDateTime();
    m_noFixWarned = false;
    m_watchdog.stop();
    m_alarmLogged = false;
    m_logbookWrite.reset();
    ++m_watchId;
    co_await stopAlarmSound();
    co_await AnchorWatchNotifications::instance().cancelAlarm();
    setWatchKeepAwake(false);
}

QCoro::Task<bool> AnchorWatchService::stopAndReportAlarm()
{
    // Taken out before stop(), which drops m_logbookWrite. Null means that no alarm began a
    // logbook write, and the answer is false without waiting; otherwise it is whether the event
    // was recorded.
    const std::shared_ptr<Completion<bool>> write = std::exchange(m_logbookWrite, nullptr);
    co_await stop();
    if (!write) {
        co_return false;
    }
    co_return co_await write->wait();
}

QCoro::Task<> AnchorWatchService::stopForDeletedCruise(QString cruiseId)
{
    const AnchorWatchState &state = serviceStateValue();
    // The check for an empty id matters because a watch without a cruise has an empty cruisesId as
    // well and would match it.
    if (!state.active || cruiseId.isEmpty() || state.cruisesId != cruiseId) {
        co_return;
    }
    anchorLog().warning(QStringLiteral("AnchorWatchService: cruise ") + cruiseId
                        + QStringLiteral(" deleted — stopping watch"));
    co_await stop();
}

QCoro::Task<> AnchorWatchService::stopIfCruiseMissing()
{
    const AnchorWatchState &state = serviceStateValue();
    if (!state.active || AppState::instance().offlineMode || state.cruisesId.isEmpty()) {
        co_return;
    }
    // Both are copied before the query, since the watch can be stopped or replaced while the
    // answer is on its way. If the number has changed by then, the answer concerns another watch
    // and is ignored.
    const QString cruisesId = state.cruisesId;
    const quint64 watchId = m_watchId;
    try {
        const bool found = co_await DatabaseBackendSupabase::instance().cruisesDataExistsForUser(cruisesId);
        if (found || watchId != m_watchId) {
            co_return;
        }
        anchorLog().warning(QStringLiteral("AnchorWatchService: cruise ") + cruisesId
                            + QStringLiteral(" no longer exists — stopping watch"));
        co_await stop();
    } catch (...) {
        // A failed query does not prove that the cruise is gone, so the watch goes on.
        anchorLog().warning(QStringLiteral("AnchorWatchService.stopIfCruiseMissing: ")
                            + errorText(std::current_exception()));
    }
}

QCoro::Task<> AnchorWatchService::setRadius(int radiusM)
{
    if (!serviceStateValue().active) {
        co_return;
    }
    warnUnlessSettingWritten(
        anchorLog(), co_await anchorSettings().setInt(kAnchorKeyRadius, radiusM), kAnchorKeyRadius);
    AnchorWatchStateChange change;
    change.radiusM = radiusM;
    // Builds on the state as it is after the write, not as it was before, so the track and drift
    // of a fix that came in meanwhile are kept.
    publish(serviceStateValue().copyWith(change));
    resetRun();
}

// With `persist` false nothing is awaited and the state changes before the call returns, which
// suits the many steps of a drag. With true the position is stored first.
QCoro::Task<> AnchorWatchService::moveAnchor(GeoPosition center, bool persist)
{
    if (!serviceStateValue().active) {
        co_return;
    }
    if (persist) {
        bool stored = co_await anchorSettings().setDouble(kAnchorKeyLat, center.latitude);
        stored = co_await anchorSettings().setDouble(kAnchorKeyLng, center.longitude) && stored;
        warnUnlessSettingWritten(anchorLog(), stored, kAnchorKeyLat);
    }
    AnchorWatchStateChange change;
    change.center = std::optional<GeoPosition>(center);
    // The old drift was measured from the old anchor; 0 stands until the next fix gives the new
    // distance. The track and the greatest drift are kept.
    change.currentDrift = 0.0;
    publish(serviceStateValue().copyWith(change));
    resetRun();
}

QCoro::Task<> AnchorWatchService::addZone(QList<GeoPosition> points)
{
    // Three points are the least that pointInPolygon and parseZones accept as a zone.
    if (!serviceStateValue().active || points.size() < 3) {
        co_return;
    }
    QList<AnchorZone> zones = serviceStateValue().zones;
    zones.append(points);
    co_await persistZones(zones);
    AnchorWatchStateChange change;
    change.zones = zones;
    // The acknowledgement was for the old bounds; left in place, it would keep an alarm for the
    // new zone silent.
    change.acknowledged = false;
    publish(serviceStateValue().copyWith(change));
    resetRun();
}

QCoro::Task<> AnchorWatchService::clearZones()
{
    if (!serviceStateValue().active) {
        co_return;
    }
    const QList<AnchorZone> none;
    co_await persistZones(none);
    AnchorWatchStateChange change;
    // Without zones the next fix is judged by the radius again.
    change.zones = QList<AnchorZone>();
    change.acknowledged = false;
    publish(serviceStateValue().copyWith(change));
    resetRun();
}

// Silences the alarm for as long as this drift lasts: `acknowledged` holds back new alarms until a
// fix is in bounds again, when onPosition clears it.
QCoro::Task<> AnchorWatchService::acknowledgeAlarm()
{
    if (!serviceStateValue().active) {
        co_return;
    }
    AnchorWatchStateChange change;
    change.alarming = false;
    change.acknowledged = true;
    publish(serviceStateValue().copyWith(change));
    resetRun();
    co_await stopAlarmSound();
    co_await AnchorWatchNotifications::instance().cancelAlarm();
}

// Silences the alarm for a fixed time, wherever the boat is. The time out of bounds goes on being
// counted, so a boat still outside after the snooze can raise the alarm at the first fix, without
// a new delay.
QCoro::Task<> AnchorWatchService::snoozeAlarm()
{
    if (!serviceStateValue().active) {
        co_return;
    }
    AnchorWatchStateChange change;
    change.alarming = false;
    change.snoozeUntil = now().addSecs(kSnoozeSeconds);
    publish(serviceStateValue().copyWith(change));
    resetRun();
    co_await stopAlarmSound();
    co_await AnchorWatchNotifications::instance().cancelAlarm();
}

void AnchorWatchService::listenPositions()
{
    // Starting over a running watch would otherwise leave the former subscription in place while
    // the new one is set up.
    m_positions.cancel();
    m_positions = PositionStream::listen(
        anchorSettings(),
        this,
        [this](const PositionFix &fix) {
            onPosition(fix);
        },
        [](const QString &error) {
            anchorLog().warning(QStringLiteral("AnchorWatchService stream error: ") + error);
        });
}

void AnchorWatchService::startWatchdog()
{
    m_watchdog.start();
}

// Warns once for each gap in the fixes, as onPosition clears the flag when a fix arrives.
void AnchorWatchService::onWatchdogTick()
{
    if (!serviceStateValue().active || !m_lastFixAt.isValid() || m_noFixWarned) {
        return;
    }
    if (m_lastFixAt.secsTo(now()) > kNoFixWarningSeconds) {
        m_noFixWarned = true;
        anchorLog().warning(QStringLiteral("AnchorWatchService: no GPS fix for > 2 min"));
    }
}

// Judges one fix and publishes the result. The alarm needs an unbroken run of fixes out of bounds
// that has lasted the whole delay; a single fix in bounds starts the count afresh.
void AnchorWatchService::onPosition(const PositionFix &fix)
{
    const AnchorWatchState &current = serviceStateValue();
    if (!current.active || !current.center) {
        return;
    }
    const QDateTime at = now();
    const qint64 atMs = monotonicMs();
    m_lastFixAt = at;
    m_noFixWarned = false;

    const GeoPosition point{fix.latitude, fix.longitude};
    const double drift = haversineDistanceMeters(*current.center, point);
    // With zones, in bounds means outside all of them, and the radius has no say. Without zones
    // the limit itself is in bounds: at radius 30 a drift of 30.0 passes and 30.1 does not. A
    // drift that is NaN counts as out of bounds.
    const bool inBounds =
        current.hasZones() ? !pointInAnyZone(point, current.zones) : (!std::isnan(drift) && drift <= current.radiusM);
    if (inBounds) {
        m_outOfBoundsSinceMs.reset();
    } else if (!m_outOfBoundsSinceMs) {
        // Set by the first fix outside and left alone by those that follow, so it marks the
        // beginning of the run.
        m_outOfBoundsSinceMs = atMs;
    }
    // The dereference relies on the branch above, which has set the time whenever the fix is out
    // of bounds. With a delay of 45 and a run begun at 10000 ms, a fix at 54000 is too early and
    // one at 55000 is enough.
    const bool runLongEnough = !inBounds && atMs - *m_outOfBoundsSinceMs >= qint64(alarmDelaySeconds()) * 1000;
    // Back in bounds the acknowledgement ends, so the next drift raises an alarm again.
    const bool stillAcknowledged = inBounds ? false : current.acknowledged;
    const bool snoozed = current.snoozeUntil.isValid() && at < current.snoozeUntil;
    // True just at the change to alarming; later fixes of the same alarm do not repeat its
    // effects.
    const bool newAlarm = runLongEnough && !snoozed && !stillAcknowledged && !current.alarming;

    QList<GeoPosition> track = current.track;
    track.append(point);
    if (track.size() > AnchorWatchState::kTrackLimit) {
        // Drops the oldest points, so the track keeps the latest kTrackLimit fixes.
        track.remove(0, track.size() - AnchorWatchState::kTrackLimit);
    }

    AnchorWatchStateChange change;
    change.currentDrift = drift;
    change.maxDrift = std::isnan(drift) ? current.maxDrift : std::max(current.maxDrift, drift);
    change.track = std::move(track);
    // A return in bounds does not end the alarm: it stays on until it is acknowledged or snoozed.
    change.alarming = current.alarming || newAlarm;
    change.acknowledged = stillAcknowledged;
    change.alarmTriggered = current.alarmTriggered || newAlarm;
    // Removes a snooze whose time has passed, while one still running stays.
    change.clearSnooze = current.snoozeUntil.isValid() && !snoozed;
    // Published before the effects, which read the state again: the logbook event needs
    // alarmTriggered already set and a greatest drift that includes this fix.
    publish(current.copyWith(change));

    if (newAlarm) {
        raiseAlarmEffects(drift);
    }
}

void AnchorWatchService::raiseAlarmEffects(double drift)
{
    const AnchorWatchState &state = serviceStateValue();
    QString line = QStringLiteral("AnchorWatchService: DRAG! drift=") + QString::number(drift, 'f', 1)
                   + QStringLiteral("m radius=") + QString::number(state.radiusM) + QStringLiteral("m");
    if (state.hasZones()) {
        line += QStringLiteral(" (alarm zone, ") + QString::number(state.zones.size()) + QStringLiteral(" zones)");
    }
    anchorLog().warning(line);
    m_alarms->add(AnchorWatchAlarm());
    // onPosition cannot wait, so notification, sound and logbook run detached, and a slow one does
    // not hold up the others or the next fix.
    startDetached(
        AnchorWatchNotifications::instance().showAlarm(static_cast<int>(anchorRoundMetres(drift)), state.hasZones()));
    startDetached(playAlarmSound());
    // The flag stays set until stop(), so further alarms notify and sound but add no second event
    // to the logbook.
    if (!m_alarmLogged) {
        m_alarmLogged = true;
        m_logbookWrite = std::make_shared<Completion<bool>>();
        startDetached(logAlarmToLogbook(m_logbookWrite));
    }
}

// writeAlarmToLogbook turns errors of loading and saving into false, so the completion is still
// reached and stopAndReportAlarm does not wait for ever.
QCoro::Task<> AnchorWatchService::logAlarmToLogbook(std::shared_ptr<Completion<bool>> written)
{
    const bool saved = co_await writeAlarmToLogbook();
    written->complete(saved);
}

QCoro::Task<bool> AnchorWatchService::writeAlarmToLogbook()
{
    // A copy, because stop() can publish an empty state while the logbook is being loaded.
    const AnchorWatchState state = serviceStateValue();
    if (state.cruisesId.isEmpty()) {
        co_return false;
    }
    try {
        const QDateTime at = now();
        // Built before anything is awaited, so duration and greatest drift are those of the moment
        // the alarm was raised.
        const std::optional<LogbookSpecialEventsData> event = state.alarmLogbookEvent(at);
        if (!event) {
            co_return false;
        }
        // Looks for today's entry in the database first, then in the cache, and creates one last.
        // Offline the database is skipped, and a failed load falls through to the cache instead of
        // losing the event.
        std::optional<LogbookData> entry;
        if (!AppState::instance().offlineMode) {
            try {
                entry = co_await LogbookData::logbookDataLoadForDate(state.cruisesId, at);
            } catch (...) {
                anchorLog().warning(QStringLiteral("AnchorWatchService._logAlarmToLogbook load: ")
                                    + errorText(std::current_exception()));
                entry.reset();
            }
        }
        if (!entry) {
            entry = cachedTodayLogbook(state.cruisesId, at);
        }
        if (!entry) {
            const GeoPosition anchor = state.center.value_or(GeoPosition());
            entry = LogbookData::newEntry(state.cruisesId,
                                          at,
                                          0.0,
                                          0.0,
                                          anchor.latitude,
                                          anchor.longitude,
                                          AppState::instance().texts.automaticLogbookEntry);
        }
        // Appended to the entry that was found, so events already in it are kept.
        entry->specialEvents.append(*event);
        // Saved (true) or cached (false): either way the event is recorded.
        co_await LogbookData::logbookDataSaveAndChangeWithoutContext(*entry);
        co_return true;
    } catch (...) {
        anchorLog().warning(QStringLiteral("AnchorWatchService._logAlarmToLogbook: ")
                            + errorText(std::current_exception()));
    }
    co_return false;
}

// An unreadable cache counts as no entry, so that writeAlarmToLogbook goes on to create a new one.
std::optional<LogbookData> AnchorWatchService::cachedTodayLogbook(const QString &cruisesId, const QDateTime &date)
{
    try {
        return loadCachedTodayLogbook(cruisesId, date);
    } catch (...) {
        anchorLog().warning(QStringLiteral("AnchorWatchService._loadCachedTodayLogbook: ")
                            + errorText(std::current_exception()));
    }
    return std::nullopt;
}

// Ends the watch at once, without the awaited steps of stop(): stored settings and a notification
// on show are left alone. The replaceable clocks go back to the system's, and a new m_alarms
// leaves earlier listeners behind.
void AnchorWatchService::resetForTests()
{
    m_positions.cancel();
    m_watchdog.stop();
    m_state.setValue(AnchorWatchState());
    resetRun();
    m_lastFixAt = QDateTime();
    m_noFixWarned = false;
    m_alarmLogged = false;
    m_logbookWrite.reset();
    ++m_watchId;
    m_alarmPlayer.reset();
    m_keepAwake.reset();
    m_clock = nullptr;
    m_monotonicClock = nullptr;
    m_alarms = std::make_unique<BroadcastController<AnchorWatchAlarm>>();
}

} // namespace velmar
