#pragma once

#include "platform/async/value_notifier.h"
#include "routes/route_polyline.h"
#include "utils/geo_utils.h"
#include "utils/json_fields.h"

#include <QCoroTask>

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace velmar
{

// The device's side of a live share: a link under which people follow a cruise's position and the route
// sailed so far. Creating a share is not part of the application; whatever creates one leaves its token, its
// cruise and its start in the settings store, and the service picks the share up again when the navigation
// map of that cruise opens. From then on it follows the recorder's track with a track of its own and ticks
// every two minutes; once no recording of the cruise has run for two ticks in a row it writes the share's
// final state (ended, expiring two hours later). The share and its keys are forgotten only when that write
// went through: a failed one is tried again at the next tick, or after the next pick-up.
// Created on first use, lives for the whole run; UI thread only.
class RouteShareService
{
public:
    // The settings keys of a share.
    static const QString tokenKey;     // "routeShareToken"
    static const QString cruisesIdKey; // "routeShareCruisesId"
    static const QString startedAtKey; // "routeShareStartedAt", ISO-8601 text

    static constexpr std::chrono::seconds tickInterval{120};
    static constexpr std::chrono::seconds finalWriteTimeout{25};

    static RouteShareService &instance();

    RouteShareService(const RouteShareService &) = delete;
    RouteShareService &operator=(const RouteShareService &) = delete;

    // Picks up the share the settings store holds for the cruise: nothing while a share is active, without a
    // token, or when the keys name another cruise. The recorder's track so far becomes the share's track (it
    // does not count into the distance); then the recorder is followed and the tick started.
    void restore(const QString &cruisesId);

    // (Re)connects the service to the recorder (once) and (re)starts the tick; the idle count starts at 0.
    void startTimer();

    // Forgets the share: the tick and the recorder listener stop, the track and the three keys go.
    QCoro::Task<> stop();

    // One tick: a running recording of the share's cruise keeps the share going, otherwise the idle count
    // grows; at two the final state is written.
    QCoro::Task<> tick();

    // Writes the final state under the active share's token, bounded by finalWriteTimeout, and forgets the
    // share once it is written. A failure is logged as a warning and leaves the share and its keys as they
    // were. Nothing without an active share or while a write is under way.
    QCoro::Task<> writeFinalState();

    // The share's state, keys in order: `startedAt` (UTC ISO-8601 with "Z", or null), `lat`, `lng` (the
    // track's last position, else the app's last known one; null for 0, 0), `speedKn` (one decimal),
    // `distanceNm` (two decimals), `polyline` (the simplified track, encoded; "" for none).
    [[nodiscard]] JsonFields payload() const;

    // Douglas–Peucker with a tolerance of 10 m on a flat plane around the first position; fewer than three
    // positions come back unchanged.
    [[nodiscard]] static QList<GeoPosition> simplify(const QList<GeoPosition> &positions);

    [[nodiscard]] bool isActive() const { return m_token.has_value(); }

    [[nodiscard]] std::optional<QString> token() const { return m_token; }

    [[nodiscard]] std::optional<QString> cruisesId() const { return m_cruisesId; }

    [[nodiscard]] bool isTicking() const { return m_timer.isActive(); }

    [[nodiscard]] const QList<GeoPosition> &track() const { return m_track; }

    // The track's length since the share was picked up, in whole metres per leg.
    [[nodiscard]] double distanceMeters() const { return m_distanceMeters; }

    // Grows by one when a share is picked up and when it ends, for screens that show the share state.
    [[nodiscard]] ValueNotifier<int> &changeCounter() { return m_changeCounter; }

    // Tests only: no share, the tick and the listener stopped, the counter at 0 (the keys stay as they are).
    void resetForTests();

private:
    RouteShareService();

    void onRecorderChanged();
    void forgetInMemory();

    std::optional<QString> m_token;
    std::optional<QString> m_cruisesId;
    std::optional<QDateTime> m_startedAt;
    QList<GeoPosition> m_track;
    double m_distanceMeters = 0.0;
    // The recorder point appended last, told apart from a later one by the recorder's count when it was seen.
    std::optional<TrackPoint> m_lastAppended;
    int m_lastAppendedCount = 0;
    int m_idleTicks = 0;
    bool m_writing = false;
    QTimer m_timer;
    QMetaObject::Connection m_recorderConnection;
    ValueNotifier<int> m_changeCounter{0};
};

} // namespace velmar
