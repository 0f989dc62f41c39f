/*
 * Tracks whether the engine runs, in memory through a notifier and in three settings keys that
 * outlive the process. Starting and stopping change the notifier first and touch the settings
 * afterwards, so listeners don't wait for the writes. A failed write is logged and leaves the
 * state in memory as it is. Restoring goes the other way, from the keys to the notifier, and
 * clears keys that give no start time.
 */
#include "logbook/engine_hours_service.h"

#include "app/app_state.h"
#include "cruises/cruises_data.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "utils/time_utils.h"

#include <algorithm>

namespace velmar
{
namespace
{

const QString kRunning = QStringLiteral("engine.running");
const QString kStartedAt = QStringLiteral("engine.startedAt");
const QString kCruisesId = QStringLiteral("engine.cruisesId");

// Local time with its UTC offset ("2024-06-01T14:03:12.345+02:00"): the offset keeps the instant when the
// device's time zone changes before the engine is stopped. restore() also reads texts without one.
QString startText(const QDateTime &startedAt)
{
    // Qt writes an offset into ISO text only for times that carry one explicitly, and a plain
    // local time would come out without it; hence the conversion to a fixed offset.
    return startedAt.toLocalTime().toOffsetFromUtc(startedAt.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

void warnUnsaved(const QString &method)
{
    AppState::instance().logger().warning(
        QStringLiteral("EngineHoursService - %1: the engine state could not be written to the settings").arg(method));
}

} // namespace

double EngineStopResult::hours() const
{
    // The cast cuts off the part below a second: 5,400,999 ms become 5400 s, which is 1.5 hours.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return static_cast<double>(seconds.count()) / 3600.0;
}

EngineHoursService &EngineHoursService::instance()
{
    static EngineHoursService service;
    return service;
}

const EngineState &EngineHoursService::stoppedState()
{
    static const EngineState stopped;
    return stopped;
}

EngineHoursService::EngineHoursService()
    : m_notifier(stoppedState())
{
}

QDateTime EngineHoursService::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

QCoro::Task<> EngineHoursService::start(QString cruisesId)
{
    if (m_notifier.value().running) {
        co_return;
    }
    const QDateTime startedAt = now();
    // Set before the first co_await, so a second start() that arrives while the settings are still
    // being written finds the engine running and returns.
    m_notifier.setValue(EngineState{true, startedAt, cruisesId});
    SettingsStore &settings = AppState::instance().preferences();
    bool saved = co_await settings.setBool(kRunning, true);
    // The co_await stands left of &&, so this key is written even when the one before it failed;
    // with the operands swapped, a failure would skip the remaining writes.
    saved = co_await settings.setString(kStartedAt, startText(startedAt)) && saved;
    saved = co_await settings.setString(kCruisesId, cruisesId) && saved;
    if (!saved) {
        warnUnsaved(QStringLiteral("start"));
    }
}

QCoro::Task<> EngineHoursService::start(const CruisesData &cruise)
{
    return start(cruise.id);
}

QCoro::Task<EngineStopResult> EngineHoursService::stop()
{
    // A copy, because the notifier's value is replaced below while the start time is still needed
    // for the result.
    const EngineState state = m_notifier.value();
    EngineStopResult result;
    result.startedAt = state.startedAt;
    if (state.running && state.startedAt && state.startedAt->isValid()) {
        const qint64 elapsed = state.startedAt->msecsTo(now());
        result.duration = std::chrono::milliseconds(std::max<qint64>(elapsed, 0));
    }
    m_notifier.setValue(stoppedState());
    co_await removeKeys();
    co_return result;
}

QCoro::Task<> EngineHoursService::restore()
{
    SettingsStore &settings = AppState::instance().preferences();
    if (settings.getBool(kRunning).value_or(false) != true) {
        co_return;
    }
    // If the run ended after "engine.running" was stored but before the start time was, no text is
    // found here and the leftover keys are cleared.
    const std::optional<QString> text = settings.getString(kStartedAt);
    const std::optional<PreciseDateTime> startedAt = text ? parseIsoDateTime(*text) : std::nullopt;
    if (!startedAt) {
        co_await removeKeys();
        co_return;
    }
    // A missing cruise id does not prevent the restore; only the start time is required.
    m_notifier.setValue(EngineState{true, startedAt->dateTime, settings.getString(kCruisesId)});
}

QCoro::Task<> EngineHoursService::removeKeys()
{
    SettingsStore &settings = AppState::instance().preferences();
    bool saved = co_await settings.remove(kRunning);
    saved = co_await settings.remove(kStartedAt) && saved;
    saved = co_await settings.remove(kCruisesId) && saved;
    if (!saved) {
        warnUnsaved(QStringLiteral("removeKeys"));
    }
}

void EngineHoursService::resetForTests()
{
    // Only the state in memory and the clock are reset; keys in the settings store stay and would
    // be read by a later restore().
    m_notifier.setValue(stoppedState());
    m_clock = nullptr;
}

void EngineHoursService::setClockForTests(std::function<QDateTime()> now)
{
    m_clock = std::move(now);
}

} // namespace velmar
