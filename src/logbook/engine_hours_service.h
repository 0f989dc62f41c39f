#pragma once

#include <QCoroTask>

#include <QDateTime>
#include <QObject>
#include <QString>

namespace velmar
{

// Engine running time of the active cruise. The running state survives a restart in the settings store
// ("engine.running", "engine.startedAt", "engine.cruisesId"). Created on first use.
class EngineHoursService : public QObject
{
    Q_OBJECT

public:
    struct State {
        bool running = false;
        QDateTime startedAt;
        QString cruisesId;
    };

    static EngineHoursService &instance();

    [[nodiscard]] const State &state() const { return m_state; }

    // Restores a running engine from the settings store; an unreadable start time removes the three keys.
    QCoro::Task<> restore();

    // Tests only.
    void resetForTests() { m_state = State(); }

Q_SIGNALS:
    void stateChanged();

private:
    EngineHoursService() = default;

    State m_state;
};

} // namespace velmar
