#pragma once

#include <QGeoPositionInfoSource>
#include <QList>
#include <QPointer>

#include <optional>

namespace velmar::test
{

// A position source the test drives: it delivers what the test hands it, when the test says so. Answers a
// one-off request (requestUpdate) with `requestAnswer` when one is set, else not at all.
class ScriptedPositionSource : public QGeoPositionInfoSource
{
    Q_OBJECT

public:
    explicit ScriptedPositionSource(QObject *parent = nullptr);
    ~ScriptedPositionSource() override;

    // Delivers one reading (speed in m/s, course in degrees) now.
    void deliver(double latitude,
                 double longitude,
                 std::optional<double> speedMps = std::nullopt,
                 std::optional<double> headingDeg = std::nullopt);
    // Reports a failure of the source now.
    void fail(QGeoPositionInfoSource::Error error);

    [[nodiscard]] bool isStarted() const { return m_started; }

    [[nodiscard]] int lastRequestTimeout() const { return m_lastRequestTimeout; }

    std::optional<QGeoPositionInfo> requestAnswer;

    // The sources made since the last clear, oldest first; null once destroyed.
    [[nodiscard]] static QList<QPointer<ScriptedPositionSource>> &made();
    // The newest source still alive, or null.
    [[nodiscard]] static ScriptedPositionSource *latest();

    QGeoPositionInfo lastKnownPosition(bool fromSatellitePositioningMethodsOnly = false) const override;
    PositioningMethods supportedPositioningMethods() const override;
    int minimumUpdateInterval() const override;
    Error error() const override;

public Q_SLOTS:
    void startUpdates() override;
    void stopUpdates() override;
    void requestUpdate(int timeout = 0) override;

private:
    QGeoPositionInfo m_last;
    Error m_error = NoError;
    bool m_started = false;
    int m_lastRequestTimeout = -1;
};

// Makes every position source a ScriptedPositionSource (the application fixture does this for every test).
void useScriptedPositionSources();

// A reading at `latitude`, `longitude`, now.
[[nodiscard]] QGeoPositionInfo positionInfoAt(double latitude, double longitude);

} // namespace velmar::test
