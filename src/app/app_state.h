#pragma once

#include "app/app_brand.h"
#include "app/app_colors.h"
#include "auth/user_data.h"
#include "l10n/app_texts.h"
#include "utils/geo_utils.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace velmar
{

class Logger;
class SettingsStore;

enum class ThemeMode { system, light, dark };

[[nodiscard]] QString themeModeName(ThemeMode mode);
// The mode whose name equals `name` exactly; any other text gives system.
[[nodiscard]] ThemeMode themeModeFromName(const QString &name);

// The application's global state, created on first use and kept for the whole run. Only the GUI thread
// touches it. Fields that start-up fills stay empty (std::nullopt) when their step did not run.
class AppState
{
public:
    static AppState &instance();

    // Drops the instance so the next instance() builds a fresh one. Tests only.
    static void resetForTests();

    AppState(const AppState &) = delete;
    AppState &operator=(const AppState &) = delete;
    ~AppState();

    UserData user = UserData::empty();
    QString userLastLoggedIn;
    bool offlineMode = false;

    // The settings store. Until start-up opened the file store (or when that failed) this is an in-memory
    // store, so readers and writers always have one; `hasPersistentPreferences` tells which it is.
    [[nodiscard]] SettingsStore &preferences();
    void setPreferences(std::unique_ptr<SettingsStore> store);
    [[nodiscard]] bool hasPersistentPreferences() const;

    std::optional<QString> logoBase64;
    std::optional<QImage> logoImage;
    std::optional<AppBrand> brand;
    std::optional<BrandAssetFolder> brandAssetFolder;
    std::optional<QByteArray> pdfFontBytes;
    AppTexts texts = AppTexts::create();
    AppColors colors;
    ThemeMode themeMode = ThemeMode::system;
    bool followSystemColors = false;
    QString currencySymbol;

    [[nodiscard]] Logger &logger() { return *m_logger; }

    bool showAllCruises = false;
    // A zero-length timer without action, started at creation; cancelling it is always harmless.
    QTimer idleTimer;
    bool hasUnreadNotifications = false;
    QString activeChatConversationId;
    GeoPosition lastPosition{0.0, 0.0};

private:
    AppState();

    std::unique_ptr<Logger> m_logger;
    std::unique_ptr<SettingsStore> m_preferences;
    bool m_persistentPreferences = false;
};

} // namespace velmar
