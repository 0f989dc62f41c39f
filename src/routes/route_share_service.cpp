/*
 * Holds one live share in memory and closes it with a final write to the backend. Two sources
 * drive it: the recorder's point count, whose changes extend m_track and the distance, and the
 * timer, whose tick() leads through writeFinalState() to stop(). m_token being set is what makes a
 * share active, and m_writing keeps a second final write from starting while the first is
 * suspended. restore() has to fill the track and the last-appended marks before startTimer()
 * connects the listener, because the listener compares new points with those marks.
 */
#include "routes/route_share_service.h"

#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "logbook/encoded_polyline.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "routes/route_recorder.h"
#include "utils/decimal_text.h"
#include "utils/time_utils.h"

#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace velmar
{
namespace
{

// Length of one degree of latitude; simplify() scales it by the cosine of the latitude for a
// degree of longitude.
constexpr double kMetresPerDegree = 111320.0;
// Kept squared because simplify() compares squared distances and so needs no square root.
constexpr double kToleranceSquared = 100.0; // (10 m)²
constexpr double kMetresPerNauticalMile = 1852.0;

} // namespace

const QString RouteShareService::tokenKey = QStringLiteral("routeShareToken");
const QString RouteShareService::cruisesIdKey = QStringLiteral("routeShareCruisesId");
const QString RouteShareService::startedAtKey = QStringLiteral("routeShareStartedAt");

RouteShareService &RouteShareService::instance()
{
    static RouteShareService service;
    return service;
}

RouteShareService::RouteShareService()
{
    // Only the interval is set here; the timer stays stopped until restore() reaches startTimer().
    m_timer.setInterval(tickInterval);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        startDetached(tick());
    });
}

void RouteShareService::restore(const QString &cruisesId)
{
    // Opening the map again must not reload a running share, which would set its distance back to
    // 0.
    if (m_token) {
        return;
    }
    const SettingsStore &preferences = AppState::instance().preferences();
    const std::optional<QString> token = preferences.getString(tokenKey);
    if (!token) {
        return;
    }
    // A missing cruise id is refused too, since an empty optional differs from every string.
    if (preferences.getString(cruisesIdKey) != cruisesId) {
        return;
    }
    m_token = token;
    m_cruisesId = cruisesId;
    // The start is optional: with missing or unparsable text the share still runs and payload()
    // reports a null `startedAt`.
    m_startedAt.reset();
    if (const std::optional<QString> startedAt = preferences.getString(startedAtKey)) {
        if (const std::optional<PreciseDateTime> parsed = parseIsoDateTime(*startedAt)) {
            m_startedAt = parsed->dateTime;
        }
    }

    RouteRecorder &recorder = RouteRecorder::instance();
    m_track.clear();
    for (const TrackPoint &point : recorder.points()) {
        m_track.append(point.position);
    }
    m_distanceMeters = 0.0;
    // Marks the copied points as seen, so a notification that brings no new point does not append
    // the last one again.
    m_lastAppended = recorder.lastPoint();
    m_lastAppendedCount = recorder.pointCount().value();

    startTimer();
    AppState::instance().logger().info(QStringLiteral("RouteShareService: link restored for cruise ") + cruisesId);
    // Raised last, so a listener that reads the share finds its track, its ids and the running
    // timer in place.
    m_changeCounter.setValue(m_changeCounter.value() + 1);
}

void RouteShareService::startTimer()
{
    m_idleTicks = 0;
    // Dropping the previous connection first leaves one listener however often this is called.
    QObject::disconnect(m_recorderConnection);
    m_recorderConnection =
        QObject::connect(&RouteRecorder::instance().pointCount(), &ValueNotifierSignals::changed, &m_timer, [this] {
            onRecorderChanged();
        });
    m_timer.start();
}

void RouteShareService::onRecorderChanged()
{
    RouteRecorder &recorder = RouteRecorder::instance();
    const std::optional<TrackPoint> point = recorder.lastPoint();
    const int count = recorder.pointCount().value();
    // Point and count must both match to be skipped: an equal point seen at count 8 after count 7
    // is a new one. An emptied recorder has no last point and leaves the track as it is.
    if (!point || (m_lastAppended && *m_lastAppended == *point && m_lastAppendedCount == count)) {
        return;
    }
    m_lastAppended = point;
    m_lastAppendedCount = count;
    if (!m_track.isEmpty()) {
        // Each leg is rounded before it is added: two legs of 12.4 m give 24 m, and a leg under
        // half a metre gives nothing.
        m_distanceMeters += std::round(vincentyDistanceMeters(m_track.last(), point->position));
    }
    m_track.append(point->position);
}

QCoro::Task<> RouteShareService::tick()
{
    if (!m_token || m_writing) {
        co_return;
    }
    if (m_cruisesId && RouteRecorder::instance().isRecording(*m_cruisesId)) {
        // Starting over here makes the count one of consecutive idle ticks, so a short pause in
        // recording does not end the share.
        m_idleTicks = 0;
        co_return;
    }
    m_idleTicks += 1;
    // Not an equality test: after a failed write at 2 the count goes on to 3 and the write is
    // tried again. With ticks of 120 s the first attempt comes about two to four minutes after the
    // recording ends.
    if (m_idleTicks >= 2) {
        co_await writeFinalState();
    }
}

QCoro::Task<> RouteShareService::writeFinalState()
{
    if (!m_token || m_writing) {
        co_return;
    }
    // Copied because m_token can change while the write is suspended; the copy addresses the write
    // and is compared afterwards.
    const QString token = *m_token;
    QJsonObject state = jsonObjectOf(payload());
    // Replaces the speed payload() put under the same key, as an ended share no longer moves.
    state.insert(QStringLiteral("speedKn"), 0);
    state.insert(QStringLiteral("ended"), true);
    // Counted from this attempt, so a retry moves it: written at 14:00 UTC, the share expires at
    // 16:00.
    state.insert(QStringLiteral("expiresAt"), rows::dateText(QDateTime::currentDateTimeUtc().addSecs(2 * 60 * 60)));

    m_writing = true;
    // The exception is carried out of the handler so that m_writing is cleared in one place for
    // success and failure; left set, it would block all later ticks.
    std::exception_ptr failure;
    try {
        auto update = DatabaseBackendSupabase::instance().routeShareUpdate(state, token);
        auto bounded = withTimeout<void>(std::move(update),
                                         std::chrono::duration_cast<std::chrono::milliseconds>(finalWriteTimeout),
                                         QStringLiteral("routeShareUpdate"));
        co_await std::move(bounded);
    } catch (...) {
        failure = std::current_exception();
    }
    m_writing = false;
    if (failure) {
        // The share and its keys stay: the next tick, or the next pick-up after a restart, tries again.
        AppState::instance().logger().warning(QStringLiteral("RouteShareService: final state not written — ")
                                              + errorText(failure));
        co_return;
    }
    // Another share may have been picked up while the write was under way; that one stays.
    if (m_token == token) {
        // Not reached either when the share was forgotten during the write, since an empty
        // optional equals no token.
        co_await stop();
    }
}

QCoro::Task<> RouteShareService::stop()
{
    // Comes before the first suspension, so no tick or recorder change touches the share while its
    // keys are being removed.
    forgetInMemory();
    SettingsStore &preferences = AppState::instance().preferences();
    // The token goes first: if the removal is cut short after it, restore() finds no share. A key
    // that cannot be removed is logged and the loop goes on.
    const QStringList keys{tokenKey, cruisesIdKey, startedAtKey};
    for (const QString &key : keys) {
        warnUnlessSettingWritten(AppState::instance().logger(), co_await preferences.remove(key), key);
    }
    m_changeCounter.setValue(m_changeCounter.value() + 1);
}

// Leaves m_writing alone, because a suspended writeFinalState() clears it itself, and leaves the
// change counter to the callers.
void RouteShareService::forgetInMemory()
{
    m_timer.stop();
    QObject::disconnect(m_recorderConnection);
    m_token.reset();
    m_cruisesId.reset();
    m_startedAt.reset();
    m_track.clear();
    m_distanceMeters = 0.0;
    m_lastAppended.reset();
    m_lastAppendedCount = 0;
    m_idleTicks = 0;
}

JsonFields RouteShareService::payload() const
{
    GeoPosition position = m_track.isEmpty() ? AppState::instance().lastPosition : m_track.last();
    // Only both coordinates at 0 count as unknown; a position on the equator with another
    // longitude is still sent.
    const bool unknown = position.latitude == 0.0 && position.longitude == 0.0;
    const QJsonValue none(QJsonValue::Null);
    return {
        {QStringLiteral("startedAt"), m_startedAt ? QJsonValue(rows::dateText(*m_startedAt)) : none},
        {QStringLiteral("lat"), unknown ? none : QJsonValue(position.latitude)},
        {QStringLiteral("lng"), unknown ? none : QJsonValue(position.longitude)},
        {QStringLiteral("speedKn"), roundedToDecimals(RouteRecorder::instance().currentSpeedKn(), 1)},
        {QStringLiteral("distanceNm"), roundedToDecimals(m_distanceMeters / kMetresPerNauticalMile, 2)},
        {QStringLiteral("polyline"), encodePolyline(simplify(m_track))},
    };
}

// Works with a stack of index ranges instead of recursion, so a long track cannot exhaust the call
// stack. Flags per index keep the result in the original order.
QList<GeoPosition> RouteShareService::simplify(const QList<GeoPosition> &positions)
{
    const qsizetype n = positions.size();
    if (n < 3) {
        return positions;
    }
    // The first latitude serves the whole track: at 60° a degree of longitude counts as 55,660 m.
    const double k = std::cos(positions.first().latitude * std::numbers::pi / 180.0) * kMetresPerDegree;
    const auto x = [k](const GeoPosition &p) {
        return p.longitude * k;
    };
    const auto y = [](const GeoPosition &p) {
        return p.latitude * kMetresPerDegree;
    };

    QList<bool> kept(n, false);
    kept[0] = true;
    kept[n - 1] = true;
    QList<std::pair<qsizetype, qsizetype>> stack{{0, n - 1}};
    while (!stack.isEmpty()) {
        const auto [s, e] = stack.takeLast();
        if (e - s < 2) {
            continue;
        }
        const double ex = x(positions[e]) - x(positions[s]);
        const double ey = y(positions[e]) - y(positions[s]);
        const double length = ex * ex + ey * ey;
        // Below any squared distance, so the first inner point is taken even when it lies exactly
        // on the line.
        double farthest = -1.0;
        qsizetype index = s;
        for (qsizetype m = s + 1; m < e; ++m) {
            const double rx = x(positions[m]) - x(positions[s]);
            const double ry = y(positions[m]) - y(positions[s]);
            double squared = rx * rx + ry * ry;
            // Where start and end coincide, as on a closed loop, there is no line to project on
            // and the distance to the start is used.
            if (length != 0.0) {
                // Clamping measures a point beyond either end to that end. For a line from (0, 0)
                // to (100, 0), the point (50, 12) gives t = 0.5 and 144, above the tolerance; (50,
                // 8) gives 64 and is dropped.
                const double t = std::clamp((rx * ex + ry * ey) / length, 0.0, 1.0);
                squared = (rx - t * ex) * (rx - t * ex) + (ry - t * ey) * (ry - t * ey);
            }
            if (squared > farthest) {
                farthest = squared;
                index = m;
            }
        }
        // A point exactly at the tolerance is dropped. Both new ranges are shorter than the old
        // one, so the loop ends.
        if (farthest > kToleranceSquared) {
            kept[index] = true;
            stack.append({s, index});
            stack.append({index, e});
        }
    }
    QList<GeoPosition> result;
    for (qsizetype i = 0; i < n; ++i) {
        if (kept[i]) {
            result.append(positions[i]);
        }
    }
    return result;
}

void RouteShareService::resetForTests()
{
    forgetInMemory();
    m_writing = false;
    m_changeCounter.setValue(0);
}

} // namespace velmar
