#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

namespace velmar
{

// The millisecond clock of the light identification's presses: stopped at zero until started, running
// from then on until reset.
class PressClock
{
public:
    virtual ~PressClock() = default;

    [[nodiscard]] virtual bool isRunning() const = 0;
    virtual void start() = 0;
    // Stops the clock and sets it back to zero.
    virtual void reset() = 0;
    // Milliseconds since start; 0 while stopped.
    [[nodiscard]] virtual qint64 elapsedMs() const = 0;
};

// The clock of the running application, on the monotonic clock.
class ElapsedTimerPressClock : public PressClock
{
public:
    [[nodiscard]] bool isRunning() const override { return m_timer.isValid(); }

    void start() override { m_timer.start(); }

    void reset() override { m_timer.invalidate(); }

    [[nodiscard]] qint64 elapsedMs() const override { return m_timer.isValid() ? m_timer.elapsed() : 0; }

private:
    QElapsedTimer m_timer;
};

} // namespace velmar
