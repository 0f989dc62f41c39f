#include "app/deployment_settings.h"

#include "app/app_state.h"
#include "platform/settings/settings_store.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace velmar::deployment
{

namespace
{

// Before start-up has opened the settings store (the first remote log line goes out earlier), the values
// are read straight from the settings file.
std::optional<QString> storedBeforeOpening(const QString &key)
{
    QFile file(SettingsStore::defaultFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QJsonValue value = QJsonDocument::fromJson(file.readAll()).object().value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

QString value(const Setting &setting)
{
    const QString key = QString::fromLatin1(setting.key);
    AppState &state = AppState::instance();
    auto stored = state.preferences().getString(key);
    if (!stored && !state.hasPersistentPreferences()) {
        stored = storedBeforeOpening(key);
    }
    if (stored && !stored->isEmpty()) {
        return *stored;
    }
    return QString::fromUtf8(setting.defaultValue);
}

} // namespace velmar::deployment
