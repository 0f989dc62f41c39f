/*
 * Keeps the one AppState in a function-local slot and converts theme modes to and from their
 * names. The first instance() builds the state with a logger and an in-memory settings store;
 * setPreferences later swaps the store and its persistence flag together. Emptying the slot makes
 * the next instance() start over.
 */
#include "app/app_state.h"

#include "app/startup.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"

namespace velmar
{
namespace
{

std::unique_ptr<AppState> &slot()
{
    static std::unique_ptr<AppState> state;
    return state;
}

} // namespace

QString themeModeName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

ThemeMode themeModeFromName(const QString &name)
{
    // Searches through themeModeName, so both directions share one set of spellings; "Dark"
    // matches none of them and gives system.
    for (ThemeMode mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
        if (themeModeName(mode) == name) {
            return mode;
        }
    }
    return ThemeMode::system;
}

AppState &AppState::instance()
{
    auto &state = slot();
    if (!state) {
        state.reset(new AppState());
    }
    return *state;
}

void AppState::resetForTests()
{
    slot().reset();
}

AppState::AppState()
    : m_logger(std::make_unique<Logger>())
    , m_preferences(SettingsStore::inMemory())
{
    // Without single shot, a zero interval would fire again at every turn of the event loop.
    idleTimer.setSingleShot(true);
    idleTimer.start(0);
}

AppState::~AppState()
{
    // The members go after this body, the logger among them; a toolkit message printed meanwhile must
    // not look for it.
    removeToolkitErrorHook();
}

SettingsStore &AppState::preferences()
{
    return *m_preferences;
}

void AppState::setPreferences(std::unique_ptr<SettingsStore> store)
{
    if (!store) {
        return;
    }
    // Read before the move, which leaves `store` null.
    m_persistentPreferences = store->isPersistent();
    m_preferences = std::move(store);
}

bool AppState::hasPersistentPreferences() const
{
    return m_persistentPreferences;
}

} // namespace velmar
