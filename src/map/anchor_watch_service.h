#pragma once

#include "logbook/logbook_special_events_data.h"
#include "platform/async/async.h"
#include "platform/async/broadcast.h"
#include "platform/async/value_notifier.h"
#include "platform/position/position_capture.h"
#include "platform/ui/keep_awake.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace velmar
{

class AudioPlayer;
struct LogbookData;

// An alarm zone: a polygon of at least three positions, traced on the map.
using AnchorZone = QList<GeoPosition>;

// The changes one new state brings; an absent member keeps the old value.
struct AnchorWatchStateChange;

// The state of the anchor watch. A value: every change makes a new one, which the service publishes.
struct AnchorWatchState {
    bool active = false;
    std::optional<GeoPosition> center; // the anchor
    int radiusM = 30;                  // swing radius in metres
    QDateTime startedAt;               // invalid: none
    QString cruisesId;                 // empty: none
    double currentDrift = -1.0;        // metres from the anchor to the latest fix; -1 before any fix
    bool alarming = false;             // an alarm is raised and not yet silenced
    QDateTime snoozeUntil;             // no new alarm before this time; invalid: none
    bool acknowledged = false;         // silenced while out of bounds: no new alarm until back in bounds
    QList<GeoPosition> track;          // the fixes since the start, oldest first, at most kTrackLimit
    double maxDrift = 0.0;             // the largest drift since the start
    bool alarmTriggered = false;       // at least one alarm fired during this watch
    QList<AnchorZone> zones;           // in zone mode the fixes are tested against these, not the circle

    static constexpr int kTrackLimit = 10000;

    friend bool operator==(const AnchorWatchState &, const AnchorWatchState &) = default;

    // True in zone mode.
    [[nodiscard]] bool hasZones() const { return !zones.isEmpty(); }

    // This state with `change` applied.
    [[nodiscard]] AnchorWatchState copyWith(const AnchorWatchStateChange &change) const;

    // The logbook event of an alarm of this watch at `now`: none unless an alarm was triggered and the anchor
    // and the start time are known.
    [[nodiscard]] std::optional<LogbookSpecialEventsData> alarmLogbookEvent(const QDateTime &now) const;
};

struct AnchorWatchStateChange {
    std::optional<bool> active;
    std::optional<std::optional<GeoPosition>> center;
    std::optional<int> radiusM;
    std::optional<QDateTime> startedAt;
    std::optional<QString> cruisesId;
    std::optional<double> currentDrift;
    std::optional<bool> alarming;
    std::optional<QDateTime> snoozeUntil;
    std::optional<bool> acknowledged;
    std::optional<QList<GeoPosition>> track;
    std::optional<double> maxDrift;
    std::optional<bool> alarmTriggered;
    std::optional<QList<AnchorZone>> zones;
    bool clearSnooze = false; // empties snoozeUntil whatever else is given
};

// The duration of an alarm for its logbook text: "7m 5s" under an hour, "2h 3m" from one hour on.
[[nodiscard]] QString formatAlarmDuration(qint64 seconds);

// Even-odd test on plain degrees (x longitude, y latitude); a point within 1e-9 degrees of an edge is inside.
// Fewer than three vertices: outside.
[[nodiscard]] bool pointInPolygon(const GeoPosition &point, const AnchorZone &polygon);
[[nodiscard]] bool pointInAnyZone(const GeoPosition &point, const QList<AnchorZone> &zones);

// One alarm event; it carries nothing.
struct AnchorWatchAlarm {
};

// The anchor watch. Every fix of the position stream is tested against the swing circle or, once there are
// alarm zones, against the zones; a run of out-of-bounds fixes that lasts the alarm delay raises the alarm.
// A running watch survives a restart in the settings store (the seven "anchorWatch.*" keys). Created on
// first use; lives for the whole run. UI thread only.
class AnchorWatchService : public QObject
{
    Q_OBJECT

public:
    static AnchorWatchService &instance();

    // The current state and its changes.
    [[nodiscard]] ValueNotifier<AnchorWatchState> &state() { return m_state; }

    [[nodiscard]] const AnchorWatchState &serviceStateValue() const { return m_state.value(); }

    // One event per raised alarm, delivered after the fix that raised it has been handled.
    [[nodiscard]] BroadcastStream<AnchorWatchAlarm> alarms()
    {
        return BroadcastStream<AnchorWatchAlarm>(m_alarms.get());
    }

    // Starts a watch at `center` for the cruise `cruisesId` with the swing radius `radiusM`.
    QCoro::Task<> start(GeoPosition center, QString cruisesId, int radiusM);
    // Restores a running watch from the settings store. With `launchedFromAlarm` the alarm is raised again.
    // A stored watch without both coordinates is removed from the settings.
    QCoro::Task<> restore(bool launchedFromAlarm);
    // Ends a watch: removes its settings keys, resets the state, ends the position subscription, the sound,
    // the notification and the watch's keep-awake request. Always runs in full.
    QCoro::Task<> stop();
    // Stops the running watch when it belongs to the deleted cruise `cruiseId`; otherwise does nothing.
    QCoro::Task<> stopForDeletedCruise(QString cruiseId);
    // Online, stops the running watch when its cruise is no longer found for the signed-in user. Never
    // raises; a failed check keeps the watch.
    QCoro::Task<> stopIfCruiseMissing();

    // Changes of a running watch; each does nothing while no watch is active.
    QCoro::Task<> setRadius(int radiusM);
    QCoro::Task<> moveAnchor(GeoPosition center, bool persist);
    // Adds a zone of at least three points; fewer do nothing.
    QCoro::Task<> addZone(QList<GeoPosition> points);
    QCoro::Task<> clearZones();
    // "Stop alarm": silences the alarm; no new alarm until a fix is in bounds again.
    QCoro::Task<> acknowledgeAlarm();
    // "Snooze 60 s": silences the alarm for 60 s; the run of out-of-bounds fixes goes on meanwhile.
    QCoro::Task<> snoozeAlarm();
    // Stops the watch and answers whether this watch's alarm was written to the logbook (saved or cached); a
    // write still on its way is waited for.
    QCoro::Task<bool> stopAndReportAlarm();

    // The looping alarm tone.
    QCoro::Task<> playAlarmSound();
    QCoro::Task<> stopAlarmSound();

    // Reading and writing the stored zones ("anchorWatch.zones").
    [[nodiscard]] static QList<AnchorZone> parseZones(const QString &text);
    QCoro::Task<> persistZones(QList<AnchorZone> zones);

    // The alarm delay in seconds: anchorWatchAlarmDelay, 45 when it is 0 or less.
    [[nodiscard]] static int alarmDelaySeconds();

    static const QStringList &settingsKeys();

    static constexpr int kWatchdogIntervalMs = 30000;
    static constexpr qint64 kNoFixWarningSeconds = 120;
    static constexpr qint64 kSnoozeSeconds = 60;

    // Tests only: the clocks the service reads, one watchdog tick, the watchdog timer, and a full reset that also
    // drops every listener of the alarms. `clock` gives the date and time; `monotonic` gives the milliseconds
    // that time the alarm delay, which a correction of the clock does not move. Without `monotonic` the delay
    // is timed on the readings of `clock`.
    using Clock = std::function<QDateTime()>;
    using MonotonicClock = std::function<qint64()>;

    void setClockForTests(Clock clock, MonotonicClock monotonic = {})
    {
        m_clock = std::move(clock);
        m_monotonicClock = std::move(monotonic);
    }

    void watchdogTickForTests() { onWatchdogTick(); }

    [[nodiscard]] const QTimer &watchdogTimerForTests() const { return m_watchdog; }

    void resetForTests();

private:
    AnchorWatchService();
    ~AnchorWatchService() override;

    [[nodiscard]] QDateTime now() const;
    // Milliseconds on a clock that only runs forward, whatever is done to the date and time meanwhile.
    [[nodiscard]] qint64 monotonicMs() const;
    void publish(AnchorWatchState state);
    void resetRun();
    void setWatchKeepAwake(bool on);
    void listenPositions();
    void startWatchdog();
    void onWatchdogTick();
    void onPosition(const PositionFix &fix);
    void raiseAlarmEffects(double drift);
    QCoro::Task<> logAlarmToLogbook(std::shared_ptr<Completion<bool>> written);
    QCoro::Task<bool> writeAlarmToLogbook();
    // The shared cached-entry lookup, its failure logged as a warning.
    static std::optional<LogbookData> cachedTodayLogbook(const QString &cruisesId, const QDateTime &date);

    ValueNotifier<AnchorWatchState> m_state;
    std::unique_ptr<BroadcastController<AnchorWatchAlarm>> m_alarms;
    std::unique_ptr<AudioPlayer> m_alarmPlayer;
    BroadcastSubscription m_positions;
    // When the first fix of the current out-of-bounds run came (monotonicMs); none: in bounds.
    std::optional<qint64> m_outOfBoundsSinceMs;
    QDateTime m_lastFixAt;
    bool m_noFixWarned = false;
    QTimer m_watchdog;
    bool m_alarmLogged = false;
    // The logbook write of this watch's alarm once started: true when the event was saved or cached.
    std::shared_ptr<Completion<bool>> m_logbookWrite;
    quint64 m_watchId = 0; // counts the watches of this run, so late work of a stopped one is ignored
    std::optional<KeepAwakeRequest> m_keepAwake;
    Clock m_clock;
    MonotonicClock m_monotonicClock;
};

} // namespace velmar
