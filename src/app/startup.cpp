/*
 * Brings the application up in numbered steps and hands back its main window. runStartup()
 * installs the sign-in page, awaits runSteps() and then builds MainApp whether or not a step
 * threw; the first error that escapes a step skips the remaining ones and is logged. The order
 * matters because later steps use what earlier ones left in the AppState singleton, such as the
 * settings store that language, theme and last user are read from. The other functions serve the
 * running program as well: they sort unhandled errors, look up the position, encode assets and
 * route Qt's own messages into the logger.
 */
#include "app/startup.h"

#include "ai/ai_provisioning_screens.h"
#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "app/main_app.h"
#include "app/system_accent_color.h"
#include "app/theme.h"
#include "auth/auth_session_watcher.h"
#include "auth/file_async_storage.h"
#include "auth/login_screen.h"
#include "auth/secret_store_handle.h"
#include "backend/database_backend_supabase_logging.h"
#include "backend/local_database.h"
#include "logbook/engine_hours_service.h"
#include "map/anchor_alarm_screen.h"
#include "map/anchor_watch_notifications.h"
#include "map/anchor_watch_service.h"
#include "map/full_screen_navigation_map_screen.h"
#include "map/tile_layers.h"
#include "messaging/support/support_joins.h"
#include "messaging/support/support_tools.h"
#include "platform/async/async.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"
#include "platform/map/tile_cache.h"
#include "platform/settings/settings_store.h"
#include "platform/ui/keep_awake.h"
#include "platform/ui/platform_appearance.h"
#include "reference/places/maritime_location_details_screen.h"
#include "reference/seamarks/seamark_catalog_screen.h"
#include "ships_cash/ships_cash_booking_flows.h"
#include "ships_cash/ships_cash_settlement_flows.h"
#include "weather/widgets/weather_joins.h"
#include "weather/wind/wind_field_map_controller.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStandardPaths>
#include <QTimer>

namespace velmar
{

using namespace std::chrono_literals;

namespace
{

// A synchronous call wrapped as a task so that it fits withStartupTimeout(). QCoro tasks start at
// once, so the call has already finished when the timeout begins to count.
QCoro::Task<QString> documentsDirectory()
{
    co_return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QCoro::Task<QString> systemLocaleName()
{
    co_return QLocale::system().name();
}

QCoro::Task<> allowPortraitOrientations()
{
    // Desktop windows have no orientation lock.
    co_return;
}

QCoro::Task<QByteArray> readAsset(QString assetPath)
{
    QFile file(QStringLiteral(":/") + assetPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("Unable to load asset: \"%1\".").arg(assetPath));
    }
    co_return file.readAll();
}

// mkpath() also creates missing parent directories and succeeds when the directory already exists.
QCoro::Task<> createDirectory(QString path)
{
    if (!QDir().mkpath(path)) {
        throw AppError(QStringLiteral("Cannot create directory: %1").arg(path));
    }
    co_return;
}

// Announces a step before its work begins. Calling an empty std::function would throw, hence the
// check; an exception from the callback ends the run just as a failing step does.
void step(const StartupOptions &options, int number)
{
    if (options.beforeStep) {
        options.beforeStep(number);
    }
}

// Rethrows the error to tell its type apart. A timeout is logged by its text alone, while other
// errors give two lines, the message and the stack trace or a placeholder for it.
void handleStartupFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &timeout) {
        AppState::instance().logger().error(timeout.text());
    } catch (...) {
        startRemoteLogLine(errorText(error));
        const QString stack = errorStackTrace(error);
        startRemoteLogLine(stack.isEmpty() ? QStringLiteral("(no stack trace)") : stack);
    }
}

// Takes the options by value so that the coroutine frame keeps its own copy across each
// suspension.
QCoro::Task<> runSteps(StartupOptions options)
{
    AppState &state = AppState::instance();

    step(options, 1);
    step(options, 2);
    {
        // The start-up's own wish to keep the display awake, held for the whole run.
        static std::optional<KeepAwakeRequest> startupKeepAwake;
        // Being static, the request outlives this coroutine. On a second run emplace() destroys
        // the old request before it makes the new one.
        startupKeepAwake.emplace();
    }

    step(options, 3);
    state.brand = AppBrand::velmar;
    state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
    // Light is provisional, since the stored theme mode is not known before step 12. If a step in
    // between fails, the main window still has brand colours to draw with.
    applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);

    step(options, 4);
    state.pdfFontBytes =
        co_await readAsset(state.brandAssetFolder->assetPath(QStringLiteral("/fonts/OpenSans-Regular.ttf")));

    step(options, 5);
    step(options, 6);
    (void)LocalDatabase::instance().database();

    step(options, 7);
    // Both arms end up as the option's function type, so a caller can supply another store while
    // the file-based one remains the default.
    auto opener = options.openSignInStore ? options.openSignInStore : [] {
        return FileAsyncStorage::open();
    };
    setSignInStore(
        co_await withStartupTimeout(QStringLiteral("main - FileAsyncStorage timeout"), opener(), options.stepTimeout));

    step(options, 8);
    startRemoteLogLine(QStringLiteral("main - start"));

    step(options, 9);
    (void)secretStore();

    step(options, 10);
    const QString settingsPath =
        options.settingsFilePath.isEmpty() ? SettingsStore::defaultFilePath() : options.settingsFilePath;
    // Steps 11, 12, 13 and 16 read through this store, so it has to be in place before them. If
    // opening fails, the run ends and none of those stored values is taken over.
    state.setPreferences(co_await withStartupTimeout(
        QStringLiteral("main - SettingsStore.open timeout"), SettingsStore::open(settingsPath), options.stepTimeout));
    SettingsStore &settings = state.preferences();

    step(options, 11);
    const QString languageCode = settings.getString(QStringLiteral("lastLanguage")).value_or(QStringLiteral("en"));
    // Not awaited, so loading the texts does not hold up the steps below, and those steps must not
    // count on the language being complete.
    startDetached(state.texts.setLanguage(appLanguageFromCode(languageCode)));

    step(options, 12);
    state.themeMode =
        themeModeFromName(settings.getString(QStringLiteral("lastThemeMode")).value_or(QStringLiteral("system")));
    // Replaces the light colours of step 3. It has to come before step 15, which reads the
    // brightness of these colours and applies the system accent to them.
    applyBrandColors(state.colors, ThemeColors::velmar, effectiveBrightness());

    step(options, 13);
    state.followSystemColors = settings.getBool(QStringLiteral("followSystemColors")).value_or(false);

    step(options, 14);
    // Only a timeout is forgiven here; another kind of error leaves runSteps().
    try {
        co_await withTimeout(SystemAccentColor::instance().start(), options.accentColorTimeout, QString());
    } catch (const TimeoutError &) {
        // A slow accent-colour read is abandoned quietly; it finishes in the background.
    }

    step(options, 15);
    // Without a system scheme for the current brightness the brand colours stay as they are.
    if (const auto scheme = systemAccentColorFor(state.colors.brightness)) {
        applySystemAccentColors(state.colors, *scheme);
    }

    step(options, 16);
    state.userLastLoggedIn = settings.getString(QStringLiteral("userLastLoggedIn")).value_or(QString());

    step(options, 17);
    const QString logoPath = state.brandAssetFolder->assetPath(QStringLiteral("/images/logo_common.png"));
    state.logoBase64 = co_await withStartupTimeout(QStringLiteral("main - ConvertImage.getBytesFromAsset timeout"),
                                                   ConvertImage::getBytesFromAsset(logoPath),
                                                   options.stepTimeout);
    // The same asset a second time, as an image. The Base64 load above throws if the file cannot
    // be opened, whereas data that QImage cannot decode would only leave a null image.
    state.logoImage = QImage(QStringLiteral(":/") + logoPath);

    step(options, 18);
    // The position is optional: a timeout, a network failure or a malformed answer becomes a
    // warning and the run goes on. The assignment happens only on success, so lastPosition
    // otherwise keeps its value.
    try {
        state.lastPosition =
            co_await withTimeout(getActualPosition(), options.positionTimeout, QStringLiteral("getActualPosition"));
    } catch (...) {
        state.logger().warning(QStringLiteral("main - getActualPosition skipped: ")
                               + errorText(std::current_exception()));
    }

    step(options, 19);
    const QString documents = co_await withStartupTimeout(
        QStringLiteral("main - getApplicationDocumentsDirectory timeout"), documentsDirectory(), options.stepTimeout);
    const QString cacheDirectory = documents + QStringLiteral("/map_cache_store");
    if (!QDir(cacheDirectory).exists()) {
        co_await withStartupTimeout(
            QStringLiteral("main - Directory.create timeout"), createDirectory(cacheDirectory), options.stepTimeout);
    }

    step(options, 20);
    // Steps 19 to 21 build on each other: the directory, the backend on it, then the store in the
    // backend. An error in one of them also skips the map layers, the feature joins and the anchor
    // watch further down.
    co_await withStartupTimeout(QStringLiteral("main - TileCacheBackend.initialise timeout"),
                                TileCacheBackend::instance().initialise(cacheDirectory),
                                options.stepTimeout);

    step(options, 21);
    co_await withStartupTimeout(QStringLiteral("main - TileCacheBackend.createStore timeout"),
                                TileCacheBackend::instance().createStore(QStringLiteral("mapCache")),
                                options.stepTimeout);

    step(options, 22);
    TileLayers::baseMapInit();
    TileLayers::overlaysInit();
    joinWindFieldToMaps();
    joinNavigationMapQueries();
    joinWeatherDisplays();
    joinMaritimeLocationDetails();
    joinShipsCashBookingFlows();
    joinShipsCashSettlementFlows();
    installSupportConsoleJoins();
    installSeamarkCatalogJoins();
    installSupportToolsJoins();
    installAiProvisioningJoins();

    step(options, 23);
    (void)co_await withStartupTimeout(
        QStringLiteral("main - findSystemLocale timeout"), systemLocaleName(), options.stepTimeout);

    step(options, 24);
    co_await allowPortraitOrientations();

    step(options, 25);
    AnchorAlarmScreen::install();
    co_await AnchorWatchNotifications::instance().init();
    // Covers a tap that arrives while the program is running; a start caused by the notification
    // is dealt with in steps 28 and 29.
    AnchorWatchNotifications::instance().tapHandler = [] {
        pushAnchorWatchAlarmScreen();
    };

    step(options, 26);
    {
        static BroadcastSubscription alarmScreens;
        // The subscription is static, so a second run in the same process would find the old one.
        // Cancelling it first avoids two listeners that each push a screen for one alarm.
        // Listening starts before step 28 restores the watch, so an alarm raised during the
        // restore is heard.
        alarmScreens.cancel();
        alarmScreens = AnchorWatchService::instance().alarms().listen(&AnchorWatchService::instance(),
                                                                      [](const AnchorWatchAlarm &) {
                                                                          pushAnchorWatchAlarmScreen();
                                                                      });
    }

    step(options, 27);
    AuthSessionWatcher::start();

    step(options, 28);
    const bool launchedFromAlarm = co_await AnchorWatchNotifications::instance().launchedFromAlarmNotification();
    co_await AnchorWatchService::instance().restore(launchedFromAlarm);

    step(options, 29);
    // The state is asked after restore(), so a notification whose watch is not active opens
    // nothing here. The zero timer leaves the push to the event loop instead of making it inside
    // this step.
    if (launchedFromAlarm && AnchorWatchService::instance().serviceStateValue().active) {
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            pushAnchorWatchAlarmScreen();
        });
    }

    step(options, 30);
    co_await EngineHoursService::instance().restore();

    step(options, 31);
    // Comes last, so Qt messages from the steps above still go to the handler installed before,
    // and after a failed step the hook is not installed by this run.
    installToolkitErrorHook();
}

} // namespace

// The caller owns the returned window and has to keep it alive. With showRootWidget off it is
// built but stays hidden.
QCoro::Task<std::unique_ptr<MainApp>> runStartup(StartupOptions options)
{
    // The sign-in page is the first page, also when a step fails.
    LoginScreen::install();
    try {
        co_await runSteps(options);
    } catch (...) {
        handleStartupFailure(std::current_exception());
    }
    auto root = std::make_unique<MainApp>();
    if (options.showRootWidget) {
        root->show();
    }
    co_return root;
}

// Network failures are expected in daily use and end as a warning without a stack trace;
// everything else is handed to the logger as an error with its trace.
void handleUnhandledError(std::exception_ptr error)
{
    Logger &logger = AppState::instance().logger();
    const QString message = QStringLiteral("Exception Zone Error:");
    if (isNetworkFailure(error)) {
        logger.warning(message + QLatin1Char(' ') + errorText(error));
        return;
    }
    logger.handle(error, errorStackTrace(error), message);
}

// Checks from the outside in: was there an answer, is its status 200, is it a JSON object, are
// both values numbers. An answer with "lat" as the string "54.3" is rejected, since isDouble()
// does not convert text. Each failure throws, so a returned position always has both coordinates.
QCoro::Task<GeoPosition> getActualPosition()
{
    const QUrl url(deployment::value(deployment::geolocationUrl) + QStringLiteral("/json/"));
    const HttpJsonResponse answer = co_await httpGetJson(url, 10s);
    if (!answer.response.answered()) {
        throw NetworkError(answer.response.errorText);
    }
    if (answer.response.status != 200) {
        throw AppError(QStringLiteral("Fehler beim Abrufen der Standortdaten"));
    }
    if (!answer.parseError.isEmpty() || !answer.json.isObject()) {
        throw AppError(QStringLiteral("FormatException: the location answer is not a JSON object"));
    }
    const QJsonObject object = answer.json.object();
    // Any JSON number will do: a service may send a whole-degree position as an integer.
    const QJsonValue lat = object.value(QStringLiteral("lat"));
    const QJsonValue lon = object.value(QStringLiteral("lon"));
    if (!lat.isDouble() || !lon.isDouble()) {
        throw AppError(QStringLiteral("FormatException: the location answer lacks numeric \"lat\" and \"lon\""));
    }
    co_return GeoPosition{lat.toDouble(), lon.toDouble()};
}

QCoro::Task<QString> ConvertImage::getBytesFromAsset(QString assetPath)
{
    const QByteArray bytes = co_await readAsset(assetPath);
    // Base64 is pure ASCII, so the Latin-1 conversion loses nothing. The text is about a third
    // longer than the data, four characters for every three bytes.
    co_return QString::fromLatin1(bytes.toBase64());
}

namespace
{

// Holds the handler that was active before ours. Null stands for Qt's default when it is passed to
// qInstallMessageHandler().
QtMessageHandler &previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

void toolkitMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Logger &logger = AppState::instance().logger();
    switch (type) {
    case QtCriticalMsg:
        logger.handleText(message, currentStackTrace(2), QStringLiteral("QtCriticalMsg:"));
        break;
    case QtFatalMsg:
        // Logged first because Qt aborts the program once the handler for a fatal message returns.
        // This is the one message type that is also passed on to the previous handler.
        logger.handleText(message, currentStackTrace(2), QStringLiteral("QtFatalMsg:"));
        if (previousHandler()) {
            previousHandler()(type, context, message);
        }
        break;
    case QtWarningMsg:
        logger.warning(QStringLiteral("Qt: ") + message);
        break;
    case QtInfoMsg:
        logger.info(QStringLiteral("Qt: ") + message);
        break;
    case QtDebugMsg:
        logger.verbose(QStringLiteral("Qt: ") + message);
        break;
    }
}

} // namespace

void installToolkitErrorHook()
{
    QtMessageHandler previous = qInstallMessageHandler(toolkitMessageHandler);
    // On a repeated call the handler that comes back is our own. Remembering it would make a fatal
    // message call this same function without end.
    if (previous != toolkitMessageHandler) {
        previousHandler() = previous;
    }
}

void removeToolkitErrorHook()
{
    // Put back whatever was installed before ours; a handler installed later by someone else stays.
    const QtMessageHandler current = qInstallMessageHandler(previousHandler());
    // The swap itself shows which handler was active. If it was not ours, it goes back in and
    // previousHandler() keeps its value, which our handler still needs if the later one passes
    // messages on to it.
    if (current != toolkitMessageHandler) {
        qInstallMessageHandler(current);
        return;
    }
    previousHandler() = nullptr;
}

} // namespace velmar
