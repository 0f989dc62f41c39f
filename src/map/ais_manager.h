#pragma once

#include "map/ais_vessel.h"
#include "platform/async/broadcast.h"
#include "platform/async/value_notifier.h"

#include <QCoroTask>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmar
{

class AisSourceNmeaTcp;

// The kinds of AIS source. The settings store holds the value's name.
enum class AisMode { off, nmeaTcp };

[[nodiscard]] QString aisModeName(AisMode mode);
// "AisMode." and the value's name.
[[nodiscard]] QString aisModeText(AisMode mode);
// The mode whose name equals `name`; any other text gives off.
[[nodiscard]] AisMode aisModeFromName(const QString &name);

// The published AIS traffic. Immutable: every change publishes a new value.
struct AisState {
    AisMode mode = AisMode::off;
    bool connected = false; // the source's connection, as last copied
    AisVesselMap vessels;
    std::optional<QDateTime> lastUpdate; // the newest merged report

    // A rebuilt vessel map is a change even with equal contents (see AisVesselMap::isSameAs).
    friend bool operator==(const AisState &a, const AisState &b)
    {
        return a.mode == b.mode && a.connected == b.connected && a.vessels.isSameAs(b.vessels)
               && a.lastUpdate == b.lastUpdate;
    }
};

// The application's single source of AIS traffic: runs the configured receiver connection, merges its reports
// into one map of at most kMaxVessels vessels by MMSI, forgets vessels silent for kExpiry and publishes the
// result through `state`. Settings: "ais.mode", "ais.tcp.host", "ais.tcp.port". Created on first use, lives for
// the whole run; GUI thread only.
class AisManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxVessels = 500;
    static constexpr std::chrono::minutes kExpiry{10};
    static constexpr std::chrono::seconds kExpiryInterval{30};
    static constexpr int kDefaultPort = 2000;

    static AisManager &instance();

    // Listeners hear every published state other than the current one.
    [[nodiscard]] ValueNotifier<AisState> &state() { return m_state; }

    [[nodiscard]] static AisMode readMode();
    [[nodiscard]] static QString readHost();
    [[nodiscard]] static int readPort();
    // Store the settings; raise SettingsWriteError when the settings file could not be written.
    static QCoro::Task<> saveMode(AisMode mode);
    static QCoro::Task<> saveTcp(QString host, int port);

    // Starts the configured source (stops for off); leaves a started manager of the same mode as it is, so a
    // changed host or port takes effect after a stop. Waits for the first connection attempt to end.
    QCoro::Task<> start();
    // Stops the source and the expiry and publishes the initial state.
    QCoro::Task<> stop();
    // Called by the map a while after its view moved; no effect on this source, which hears all traffic.
    QCoro::Task<> onViewChanged();

    // One report from the source.
    void onVessel(const AisVessel &report);
    // The expiry tick: forgets vessels last seen kExpiry or longer ago.
    void expire();

    // The source for `mode` with the stored host and port (none for off); it is not started.
    [[nodiscard]] static std::unique_ptr<AisSourceNmeaTcp> createSource(AisMode mode);

    // The running source, or null.
    [[nodiscard]] AisSourceNmeaTcp *source() const;

    [[nodiscard]] bool expiryRunning() const { return m_expiryTimer.isActive(); }

    // Tests only: stops without waiting and publishes the initial state; `now` as the clock of the expiry (an
    // empty function: the system clock).
    void resetForTests();
    void setClockForTests(std::function<QDateTime()> now);

private:
    AisManager();
    void halt();
    void publish(AisState state);
    [[nodiscard]] QDateTime now() const;

    ValueNotifier<AisState> m_state;
    QPointer<AisSourceNmeaTcp> m_source;
    AisMode m_sourceMode = AisMode::off;
    BroadcastSubscription m_subscription;
    QTimer m_expiryTimer;
    bool m_started = false; // the first connection attempt of the running source has ended
    std::function<QDateTime()> m_clock;
};

} // namespace velmar
