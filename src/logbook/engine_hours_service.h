#pragma once

#include "platform/async/value_notifier.h"

#include <QCoroTask>

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace velmar
{

struct CruisesData;

// Whether the ship's engine runs, since when (local time) and for which cruise. Immutable value.
struct EngineState {
    bool running = false;
    std::optional<QDateTime> startedAt;
    std::optional<QString> cruisesId;

    friend bool operator==(const EngineState &, const EngineState &) = default;
};

// What stopping the engine hands back.
struct EngineStopResult {
    std::optional<QDateTime> startedAt;
    std::chrono::milliseconds duration{0}; // zero when the engine was not running or had no start time

    // The running time as hours of whole seconds (a stop 0.4 s after the start gives 0).
    [[nodiscard]] double hours() const;
};

// The engine's running state for the navigation map's engine button. The state survives a restart in the
// settings store under "engine.running", "engine.startedAt" (the start as ISO-8601 local time with its UTC
// offset) and "engine.cruisesId". Created on first use, lives for the whole run; GUI thread only.
class EngineHoursService
{
public:
    static EngineHoursService &instance();

    // The stopped state: the initial value and the value after every stop.
    static const EngineState &stoppedState();

    // Screens listen to it (its changed() signal) and read its value.
    [[nodiscard]] ValueNotifier<EngineState> &notifier() { return m_notifier; }

    [[nodiscard]] const EngineState &serviceStateValue() const { return m_notifier.value(); }

    // Starts the engine for the cruise: the state becomes running since now (listeners hear of it at once),
    // then the three keys are written. Does nothing while the engine runs, so the first start counts.
    QCoro::Task<> start(QString cruisesId);
    QCoro::Task<> start(const CruisesData &cruise);

    // Stops the engine from any state: the running time since the start (zero without a start, and for a
    // start that lies in the future after the clock was set back), the stopped state, the keys removed.
    QCoro::Task<EngineStopResult> stop();

    // At start-up: brings back a running engine from the keys. Nothing happens unless "engine.running" is
    // true; then a start time that is missing or does not read removes the three keys.
    QCoro::Task<> restore();

    // Tests only: the stopped state, and `now` as the clock (an empty function: the system clock).
    void resetForTests();
    void setClockForTests(std::function<QDateTime()> now);

private:
    EngineHoursService();
    [[nodiscard]] QDateTime now() const;
    QCoro::Task<> removeKeys();

    ValueNotifier<EngineState> m_notifier;
    std::function<QDateTime()> m_clock;
};

} // namespace velmar
