#include "logbook/engine_hours_service.h"

#include "app/app_state.h"
#include "platform/settings/settings_store.h"

namespace velmar
{

EngineHoursService &EngineHoursService::instance()
{
    static EngineHoursService service;
    return service;
}

QCoro::Task<> EngineHoursService::restore()
{
    SettingsStore &settings = AppState::instance().preferences();
    if (settings.getBool(QStringLiteral("engine.running")).value_or(false) != true) {
        co_return;
    }
    const auto startedText = settings.getString(QStringLiteral("engine.startedAt"));
    const QDateTime startedAt = startedText ? QDateTime::fromString(*startedText, Qt::ISODateWithMs) : QDateTime();
    if (!startedAt.isValid()) {
        co_await settings.remove(QStringLiteral("engine.running"));
        co_await settings.remove(QStringLiteral("engine.startedAt"));
        co_await settings.remove(QStringLiteral("engine.cruisesId"));
        co_return;
    }
    m_state.running = true;
    m_state.startedAt = startedAt;
    m_state.cruisesId = settings.getString(QStringLiteral("engine.cruisesId")).value_or(QString());
    Q_EMIT stateChanged();
}

} // namespace velmar
