#include "app/deployment_settings.h"

#include "app/app_state.h"
#include "platform/settings/settings_store.h"

namespace velmar::deployment
{

QString value(const Setting &setting)
{
    const auto stored = AppState::instance().preferences().getString(QString::fromLatin1(setting.key));
    if (stored && !stored->isEmpty()) {
        return *stored;
    }
    return QString::fromUtf8(setting.defaultValue);
}

} // namespace velmar::deployment
