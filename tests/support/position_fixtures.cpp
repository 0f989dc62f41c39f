/*
 * Replaces the device's positioning with sources a test controls. After
 * useScriptedPositionSources, the factory creates ScriptedPositionSource objects, each of which
 * enters itself in a shared list. The test fetches the newest through latest() and makes it emit
 * positions or errors, or sets an answer for single requests beforehand.
 */
#include "support/position_fixtures.h"

#include "platform/position/position_capture.h"

#include <QDateTime>
#include <QGeoCoordinate>
#include <QTimer>

namespace velmar::test
{

ScriptedPositionSource::ScriptedPositionSource(QObject *parent)
    : QGeoPositionInfoSource(parent)
{
    // Held as a QPointer, which turns null when the source is destroyed, so the list never owns or
    // outlives-by-address a source.
    made().append(QPointer<ScriptedPositionSource>(this));
}

ScriptedPositionSource::~ScriptedPositionSource() = default;

void ScriptedPositionSource::deliver(double latitude,
                                     double longitude,
                                     std::optional<double> speedMps,
                                     std::optional<double> headingDeg)
{
    QGeoPositionInfo info = positionInfoAt(latitude, longitude);
    // An omitted value leaves the attribute unset, which differs from a given speed or heading of
    // 0.
    if (speedMps) {
        info.setAttribute(QGeoPositionInfo::GroundSpeed, *speedMps);
    }
    if (headingDeg) {
        info.setAttribute(QGeoPositionInfo::Direction, *headingDeg);
    }
    // Stored before the signal, so a slot that asks for lastKnownPosition already gets this fix.
    m_last = info;
    Q_EMIT positionUpdated(info);
}

void ScriptedPositionSource::fail(QGeoPositionInfoSource::Error error)
{
    m_error = error;
    Q_EMIT errorOccurred(error);
}

QList<QPointer<ScriptedPositionSource>> &ScriptedPositionSource::made()
{
    static QList<QPointer<ScriptedPositionSource>> sources;
    return sources;
}

ScriptedPositionSource *ScriptedPositionSource::latest()
{
    // Walks back from the newest and skips sources that have since been destroyed.
    for (auto it = made().crbegin(); it != made().crend(); ++it) {
        if (!it->isNull()) {
            return it->data();
        }
    }
    return nullptr;
}

QGeoPositionInfo ScriptedPositionSource::lastKnownPosition(bool) const
{
    return m_last;
}

QGeoPositionInfoSource::PositioningMethods ScriptedPositionSource::supportedPositioningMethods() const
{
    return AllPositioningMethods;
}

int ScriptedPositionSource::minimumUpdateInterval() const
{
    return 0;
}

QGeoPositionInfoSource::Error ScriptedPositionSource::error() const
{
    return m_error;
}

void ScriptedPositionSource::startUpdates()
{
    // Only noted: deliver() emits whether or not updates are running.
    m_started = true;
}

void ScriptedPositionSource::stopUpdates()
{
    m_started = false;
}

void ScriptedPositionSource::requestUpdate(int timeout)
{
    m_lastRequestTimeout = timeout;
    if (requestAnswer) {
        // Copied now, so changing requestAnswer later does not alter an answer already on its way.
        // It is emitted on a later event-loop turn, after the caller has returned, and dropped if
        // the source is destroyed first. With no answer set, the request stays open until the test
        // calls deliver() or fail().
        const QGeoPositionInfo answer = *requestAnswer;
        QTimer::singleShot(0, this, [this, answer] {
            m_last = answer;
            Q_EMIT positionUpdated(answer);
        });
    }
}

void useScriptedPositionSources()
{
    // Forgets the sources of earlier tests without deleting them, so latest() finds only those
    // made from here on.
    ScriptedPositionSource::made().clear();
    setPositionSourceFactory([](QObject *parent) -> QGeoPositionInfoSource * {
        return new ScriptedPositionSource(parent);
    });
}

QGeoPositionInfo positionInfoAt(double latitude, double longitude)
{
    // Stamped with the current time, so the fix counts as fresh wherever its age is checked.
    return QGeoPositionInfo(QGeoCoordinate(latitude, longitude), QDateTime::currentDateTimeUtc());
}

} // namespace velmar::test
