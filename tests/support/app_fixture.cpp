#include "support/app_fixture.h"

#include "ai/ai_model.h"
#include "ai/ai_wire.h"
#include "app/app_state.h"
#include "app/app_update_check.h"
#include "app/global_parameter.h"
#include "app/system_accent_color.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/focus_ring.h"
#include "app/widgets/image_picker.h"
#include "app/widgets/time_picker.h"
#include "auth/auth_redirect.h"
#include "auth/auth_session_watcher.h"
#include "auth/biometrics_auth.h"
#include "auth/change_password_screen.h"
#include "auth/file_async_storage.h"
#include "auth/login_screen.h"
#include "auth/offline_session.h"
#include "auth/password_recovery_screen.h"
#include "auth/register_screen.h"
#include "backend/api_key.h"
#include "backend/database_backend_supabase.h"
#include "backend/database_backend_supabase_logging.h"
#include "backend/local_database.h"
#include "cruises/cruise_editor_page.h"
#include "cruises/cruise_hub_joins.h"
#include "cruises/cruise_screen_joins.h"
#include "cruises/global_cruise_list.h"
#include "home/home_joins.h"
#include "home/home_services.h"
#include "logbook/engine_hours_service.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_editor_joins.h"
#include "logbook/logbook_map_joins.h"
#include "map/ais_manager.h"
#include "map/ais_source_nmea_tcp.h"
#include "map/anchor_watch_notifications.h"
#include "map/anchor_watch_service.h"
#include "map/tile_layers.h"
#include "messaging/chat_conversations.h"
#include "messaging/custom_notification_dialog.h"
#include "messaging/message_notifications.h"
#include "messaging/notification_data.h"
#include "messaging/support_data.h"
#include "platform/async/async.h"
#include "platform/files/file_prompts.h"
#include "platform/files/local_files.h"
#include "platform/images/image_cache.h"
#include "platform/log/debug_print.h"
#include "platform/log/logger.h"
#include "platform/map/tile_cache.h"
#include "platform/media/audio_player.h"
#include "platform/media/audio_recorder.h"
#include "platform/notify/desktop_notifications.h"
#include "platform/settings/settings_store.h"
#include "platform/ui/platform_appearance.h"
#include "routes/route_recorder.h"
#include "routes/route_share_service.h"
#include "ships_cash/currency_exchange_rate.h"
#include "support/position_fixtures.h"
#include "weather/tide_service.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

namespace velmar::test
{
namespace
{

// The application's look as the test program started with it. A root window applies the theme's palette,
// font and style sheet to the whole application; later tests start from the original look again, so that a
// theme switch they make is a change their widgets see.
struct ApplicationLook {
    QPalette palette = QApplication::palette();
    QFont font = QApplication::font();
    QString styleSheet = qApp->styleSheet();
};

void restoreApplicationLook()
{
    static const ApplicationLook original;
    if (QApplication::palette() != original.palette) {
        QApplication::setPalette(original.palette);
    }
    if (QApplication::font() != original.font) {
        QApplication::setFont(original.font);
    }
    if (qApp->styleSheet() != original.styleSheet) {
        qApp->setStyleSheet(original.styleSheet);
    }
}

} // namespace

void resetApplicationState()
{
    restoreApplicationLook();
    AppState::resetForTests();
    AppState::instance().logger().setConsoleEnabled(false);
    FocusRing::reset();
    LocalDatabase::resetInstanceForTesting();
    DatabaseBackendSupabase::resetForTests();
    setSignInStore(nullptr);
    DatabaseBackendSupabaseLogging::setRowWriter({});
    TileCacheBackend::instance().resetForTests();
    TileLayers::resetForTests();
    // Tests never reach the real tile services: a map shown after the layers were built (a sign-in builds
    // them) asks a closed local port, unless the test points a host at its own server.
    for (const char *key : {"tiles.osm.host",
                            "tiles.osmsea.host",
                            "tiles.esri.host",
                            "tiles.carto.host",
                            "tiles.noaa.host",
                            "tiles.mapbox.host"}) {
        (void)AppState::instance().preferences().setString(QString::fromLatin1(key),
                                                           QStringLiteral("http://127.0.0.1:9"));
    }
    // Nor the weather service: its hosts are a closed local port too.
    for (const char *key : {"weather.forecastUrl", "weather.marineUrl", "weather.archiveUrl"}) {
        (void)AppState::instance().preferences().setString(QString::fromLatin1(key),
                                                           QStringLiteral("http://127.0.0.1:9"));
    }
    // Nor the AIS receiver of the default settings: a private address that may exist on a developer's network.
    AisManager::instance().resetForTests();
    AisSourceNmeaTcp::setTimingsForTests({}, {});
    (void)AppState::instance().preferences().setString(QStringLiteral("ais.tcp.host"), QStringLiteral("127.0.0.1"));
    (void)AppState::instance().preferences().setInt(QStringLiteral("ais.tcp.port"), 9);
    // Nor the tide services: a closed local port unless a test points them at its own server.
    TideService::instance().resetForTests();
    for (const char *key : {"weather.marineUrl", "tides.worldTidesUrl"}) {
        (void)AppState::instance().preferences().setString(QString::fromLatin1(key),
                                                           QStringLiteral("http://127.0.0.1:9"));
    }
    // Nor the AI providers.
    for (const char *key : {"ai.anthropicUrl", "ai.openaiUrl", "ai.geminiUrl"}) {
        (void)AppState::instance().preferences().setString(QString::fromLatin1(key),
                                                           QStringLiteral("http://127.0.0.1:9"));
    }
    aiwire::setTimeoutsForTests({}, {});
    AnchorWatchService::instance().resetForTests();
    AnchorWatchNotifications::instance().resetForTests();
    setAnchorWatchAlarmScreenFactory({});
    // No test reaches the desktop's notification service: a stand-in that answers like a missing service.
    DesktopNotifications::instance().setSinkForTests({[](int, const QString &, const QString &) {
                                                          return false;
                                                      },
                                                      [](int) {}});
    DesktopNotifications::instance().setLaunchNotificationIdForTests(std::nullopt);
    EngineHoursService::instance().resetForTests();
    RouteRecorder::instance().resetForTesting();
    RouteShareService::instance().resetForTests();
    SystemAccentColor::instance().resetForTests();
    PlatformAppearance::instance().setPrefersDarkOverride(false);
    PlatformAppearance::instance().setAccentReaderOverride([] {
        return std::optional<QRgb>();
    });
    AuthSessionWatcher::resetForTests();
    LocalHttpServer::resetForTests();
    RegisterScreen::resetForTests();
    RegisterScreen::stopListeningForTests();
    resetPasswordRecoveryForTests();
    setImageFilePrompter({});
    setDatePickPrompter({});
    setTimePickPrompter({});
    setFilePickPrompter({});
    setSaveAsPrompter({});
    setSystemOpener({});
    setAudioRecorderFactory({});
    setAudioPlayerFactory({});
    // No test reaches the machine's positioning: its sources are scripted unless a test says otherwise.
    useScriptedPositionSources();
    ImageCacheManager::instance().resetForTests(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                                                + QStringLiteral("/customCacheKey"));
    ImageCacheManager::instance().clear();
    offlineSnapshotSources() = OfflineSnapshotSources::defaults();
    resetGlobalCruiseStateForTests();
    LogbookData::resetAutomaticEntryForTests();
    DatabaseBackendSupabase::cruiseDataJoins() = DatabaseBackendSupabase::CruiseDataJoins::defaults();
    AuthSessionWatcher::loginPageFactory = nullptr;
    ChangePasswordScreen::homePageFactory = nullptr;
    LoginScreen::hooks() = {};
    BiometricsAuth::setPlatform(nullptr);
    apiKeyList().clear();
    aiModelList().clear();
    resetGlobalParametersForTests();
    exchangeRates().clear();
    AppUpdateCheck::recommendedPromptShown = false;
    // A home screen built by a test stays inside the process unless the test brings the backend in.
    homeServices() = HomeServices::quiet();
    homeJoins() = HomeJoins::defaults();
    cruiseScreenJoins() = CruiseScreenJoins::defaults();
    cruiseHubJoins() = CruiseHubJoins::defaults();
    cruiseEditorJoins() = CruiseEditorJoins();
    logbookMapJoins() = LogbookMapJoins();
    logbookEditorJoins() = LogbookEditorJoins();
    notificationList().clear();
    notificationDialogServices() = NotificationDialogServices::defaults();
    loadUnreadConversations();
    SupportData::resetForTests();
    MessageNotifications::resetForTests();
    setUnhandledErrorHandler({});
    setDebugPrintSink({});
    for (auto location : {QStandardPaths::AppDataLocation, QStandardPaths::DocumentsLocation}) {
        QDir(QStandardPaths::writableLocation(location)).removeRecursively();
    }
}

void AppFixture::SetUp()
{
    resetApplicationState();
}

void AppFixture::TearDown()
{
    resetApplicationState();
}

} // namespace velmar::test
