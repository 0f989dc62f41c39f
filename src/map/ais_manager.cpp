/*
 * Runs the AIS receiver connection chosen in the settings and publishes its traffic as one state
 * value. start creates the source, subscribes to its reports and waits for the connection attempt;
 * onVessel merges each report into the state, and a timer drives expire. halt undoes all of this
 * and is shared by stop, start and the test reset. Since start suspends while connecting, code
 * after that point must check that its source is still the current one.
 */
#include "map/ais_manager.h"

#include "app/app_state.h"
#include "map/ais_source_nmea_tcp.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"

#include <algorithm>
#include <array>
#include <limits>

namespace velmar
{
namespace
{

const QString kAisModeKey = QStringLiteral("ais.mode");
const QString kAisHostKey = QStringLiteral("ais.tcp.host");
const QString kAisPortKey = QStringLiteral("ais.tcp.port");

// Serves both directions of the conversion. The names are what the settings store holds, so a
// renamed entry would make an already stored mode read as off.
constexpr std::array<std::pair<AisMode, const char *>, 2> kAisModeNames{{
    {AisMode::off, "off"},
    {AisMode::nmeaTcp, "nmeaTcp"},
}};

} // namespace

QString aisModeName(AisMode mode)
{
    for (const auto &[value, name] : kAisModeNames) {
        if (value == mode) {
            return QString::fromLatin1(name);
        }
    }
    return QStringLiteral("off");
}

QString aisModeText(AisMode mode)
{
    return QStringLiteral("AisMode.") + aisModeName(mode);
}

AisMode aisModeFromName(const QString &name)
{
    for (const auto &[value, text] : kAisModeNames) {
        if (name == QLatin1String(text)) {
            return value;
        }
    }
    return AisMode::off;
}

AisManager &AisManager::instance()
{
    static AisManager manager;
    return manager;
}

AisManager::AisManager()
{
    m_expiryTimer.setInterval(kExpiryInterval);
    QObject::connect(&m_expiryTimer, &QTimer::timeout, this, [this] {
        expire();
    });
}

AisMode AisManager::readMode()
{
    // A missing setting and an unknown name both end up as off.
    return aisModeFromName(AppState::instance().preferences().getString(kAisModeKey).value_or(QString()));
}

QString AisManager::readHost()
{
    return AppState::instance().preferences().getString(kAisHostKey).value_or(QStringLiteral("192.168.1.100"));
}

int AisManager::readPort()
{
    const qint64 port = AppState::instance().preferences().getInt(kAisPortKey).value_or(kDefaultPort);
    // Out-of-range ports stay out of range, so that connecting to them fails as it should.
    return static_cast<int>(std::clamp<qint64>(port, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QCoro::Task<> AisManager::saveMode(AisMode mode)
{
    const bool written = co_await AppState::instance().preferences().setString(kAisModeKey, aisModeName(mode));
    requireSettingWritten(written, kAisModeKey);
}

QCoro::Task<> AisManager::saveTcp(QString host, int port)
{
    SettingsStore &settings = AppState::instance().preferences();
    // The two settings are written one after the other. If the host fails, the exception leaves
    // the port untouched; if the port fails, the new host is already stored beside the old port.
    requireSettingWritten(co_await settings.setString(kAisHostKey, host), kAisHostKey);
    requireSettingWritten(co_await settings.setInt(kAisPortKey, port), kAisPortKey);
}

std::unique_ptr<AisSourceNmeaTcp> AisManager::createSource(AisMode mode)
{
    switch (mode) {
    case AisMode::off:
        return nullptr;
    case AisMode::nmeaTcp:
        return std::make_unique<AisSourceNmeaTcp>(readHost(), readPort());
    }
    return nullptr;
}

AisSourceNmeaTcp *AisManager::source() const
{
    return m_source.data();
}

QCoro::Task<> AisManager::start()
{
    const AisMode mode = readMode();
    if (mode == AisMode::off) {
        halt();
        co_return;
    }
    // Compared with the running source rather than the published mode, so that a second start during the
    // first one's connection attempt keeps the source too.
    if (m_source && m_sourceMode == mode) {
        co_return;
    }
    // Ends a source of another mode first, so that two sources never report into the same state.
    halt();
    std::unique_ptr<AisSourceNmeaTcp> created = createSource(mode);
    if (!created) {
        co_return;
    }
    // Ownership passes from the unique pointer to this object as the QObject parent. The QPointer
    // turns null if the source is deleted during the wait below, which the check after it relies
    // on.
    QPointer<AisSourceNmeaTcp> source = created.release();
    source->setParent(this);
    m_source = source;
    m_sourceMode = mode;
    m_subscription = source->reports().listen(this, [this](const AisVessel &report) {
        onVessel(report);
    });
    AisSourceNmeaTcp *watched = source.data();
    QObject::connect(watched, &AisSourceNmeaTcp::connectedChanged, this, [this, watched](bool connected) {
        // Until the first attempt has ended, start itself publishes the connection, so changes
        // before that are ignored. The captured pointer is only compared, not dereferenced, so a
        // replaced source cannot alter the state.
        if (!m_started || m_source != watched) {
            return;
        }
        AisState next = m_state.value();
        next.connected = connected;
        publish(std::move(next));
    });

    // A failed attempt is logged and not passed on. The source stays in place, and the code below
    // still publishes its mode and starts the expiry.
    try {
        co_await source->start();
    } catch (...) {
        AppState::instance().logger().error(QStringLiteral("AisManager start failed: ")
                                            + errorText(std::current_exception()));
    }
    if (!source || m_source != source) {
        co_return; // stopped or replaced meanwhile
    }
    // The state is read again after the wait, because reports may have arrived during the
    // connection attempt and their vessels must be kept.
    AisState next = m_state.value();
    next.mode = mode;
    next.connected = source->connected();
    publish(std::move(next));
    m_started = true;
    if (!m_expiryTimer.isActive()) {
        m_expiryTimer.start();
    }
}

QCoro::Task<> AisManager::stop()
{
    halt();
    co_return;
}

QCoro::Task<> AisManager::onViewChanged()
{
    if (m_source) {
        co_await m_source->onViewChanged();
    }
}

// Also works with no source running: it then only resets the fields and publishes the initial
// state.
void AisManager::halt()
{
    // The subscription ends first, so that no report from the old source can refill the state
    // cleared below.
    m_subscription.cancel();
    if (AisSourceNmeaTcp *source = m_source.data()) {
        // Cleared before the source is stopped, so that code triggered by the stop no longer takes
        // it for the current one.
        m_source = nullptr;
        QObject::disconnect(source, nullptr, this, nullptr);
        // Stopping finishes at once; the object goes once any of its callbacks in flight have returned.
        startDetached(source->stop());
        source->deleteLater();
    }
    m_sourceMode = AisMode::off;
    m_started = false;
    m_expiryTimer.stop();
    // Comes last, when the fields already describe a stopped manager.
    publish(AisState());
}

void AisManager::publish(AisState state)
{
    m_state.setValue(std::move(state));
}

QDateTime AisManager::now() const
{
    return m_clock ? m_clock() : aisLocalNow();
}

void AisManager::onVessel(const AisVessel &report)
{
    const AisState &current = m_state.value();
    // Taken before publishing, since `current` refers to the value that publish replaces.
    const bool wasEmpty = current.vessels.isEmpty();
    AisState next;
    next.mode = current.mode;
    next.vessels = current.vessels.merged(report, kMaxVessels);
    next.lastUpdate = report.lastSeen;
    // A report can also be passed in while no source exists, hence the null check; the state then
    // counts as not connected.
    next.connected = m_source && m_source->connected();
    publish(std::move(next));
    if (wasEmpty) {
        AppState::instance().logger().info(QStringLiteral("AisManager: first vessel mmsi=")
                                           + QString::number(report.mmsi) + QStringLiteral(" pos=")
                                           + QString::number(report.position.latitude) + QStringLiteral(",")
                                           + QString::number(report.position.longitude));
    }
}

void AisManager::expire()
{
    const AisState &current = m_state.value();
    // At 12:10:00 the limit is 12:00:00, and only vessels seen after it are kept.
    const QDateTime limit = now().addSecs(-std::chrono::duration_cast<std::chrono::seconds>(kExpiry).count());
    AisVesselMap kept = current.vessels.seenAfter(limit);
    // Nothing expired, so nothing is published: the rebuilt map would count as a change and wake
    // the listeners for equal contents.
    if (kept.size() >= current.vessels.size()) {
        return;
    }
    // Copies the whole state, so an expiry leaves mode, connection and time of last update as they
    // were.
    AisState next = current;
    next.vessels = std::move(kept);
    publish(std::move(next));
}

void AisManager::resetForTests()
{
    halt();
    m_clock = nullptr;
}

void AisManager::setClockForTests(std::function<QDateTime()> now)
{
    m_clock = std::move(now);
}

} // namespace velmar
