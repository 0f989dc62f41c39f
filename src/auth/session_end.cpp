/*
 * Ends a user's session on this device. signOutOnThisDevice() chains the steps: secrets first,
 * then the backend session, then the data in memory, and last the sign-in page. Only a failing
 * secret store stops the chain; a failing backend sign-out is logged and passed over. The other
 * two functions are steps that also work alone.
 */
#include "auth/session_end.h"

#include "ai/ai_model.h"
#include "app/app_state.h"
#include "app/global_parameter.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "auth/auth_redirect.h"
#include "auth/auth_session_watcher.h"
#include "auth/auth_supabase.h"
#include "auth/secret_store_handle.h"
#include "backend/api_key.h"
#include "backend/database_backend_supabase.h"
#include "cruises/global_cruise_list.h"
#include "map/anchor_watch_service.h"
#include "platform/async/async.h"
#include "platform/images/image_cache.h"
#include "platform/log/logger.h"
#include "platform/secrets/secret_store.h"
#include "platform/supabase/supabase_client.h"
#include "ships_cash/currency_exchange_rate.h"

namespace velmar
{
namespace
{

QCoro::Task<> restartRedirectServer()
{
    co_await LocalHttpServer::startLocalRedirectServer();
}

} // namespace

void forgetSignedInUserData()
{
    AppState &state = AppState::instance();
    // Put back to the empty record instead of being removed, so code that reads the user still
    // finds an object.
    state.user = UserData::empty();
    state.hasUnreadNotifications = false;
    state.activeChatConversationId.clear();
    state.showAllCruises = false;
    apiKeyList().clear();
    aiModelList().clear();
    forgetGlobalParameters();
    exchangeRates().clear();
    forgetGlobalCruiseState();
    // The cached pictures are the user's private ones.
    ImageCacheManager::instance().clear();
    state.idleTimer.stop();
    DatabaseBackendSupabase::instance().closeAllChannels();
}

// Takes the log source by value, so the text stays valid across the wait.
QCoro::Task<> endBackendSessionHere(QString logSource)
{
    // The report of this sign-out must not be taken for a lost session. The client reports the sign-out even
    // without a session (after an offline sign-in), so the mark is always consumed.
    AuthSessionWatcher::markOwnSignOut();
    try {
        auto signOut = DatabaseBackendSupabase::instance().client().auth().signOut(QStringLiteral("local"));
        co_await std::move(signOut);
    } catch (...) {
        AppState::instance().logger().warning(logSource + QStringLiteral(": ") + errorText(std::current_exception()));
    }
}

QCoro::Task<SignOutFailure> signOutOnThisDevice(QPointer<QWidget> context, QString logSource)
{
    SecretStore &secrets = secretStore();
    // Comes before anything else is ended: on failure the function returns with session and user
    // data untouched.
    auto forgetPassword = secrets.remove(secretKeys::storedPassword);
    if (!co_await std::move(forgetPassword)) {
        co_return SignOutFailure::secretStore;
    }
    auto noAutomaticLogin = secrets.write(secretKeys::automaticLogin, QStringLiteral("false"));
    if (!co_await std::move(noAutomaticLogin)) {
        co_return SignOutFailure::secretStore;
    }

    auto endSession = endBackendSessionHere(logSource);
    co_await std::move(endSession);

    // Runs whether or not the backend answered, so an offline sign-out clears the memory too.
    forgetSignedInUserData();
    auto stopWatch = AnchorWatchService::instance().stop();
    co_await std::move(stopWatch);
    startDetached(restartRedirectServer());

    // Looked up only now, as the widget may have been destroyed during the waits; the current
    // navigator then takes its place.
    Navigator *navigator = context ? Navigator::of(context) : nullptr;
    if (navigator == nullptr) {
        navigator = Navigator::current();
    }
    // Without a navigator there is no page to replace, but the sign-out itself is complete, hence
    // no failure.
    if (navigator == nullptr) {
        co_return SignOutFailure::none;
    }
    if (MainApp *root = findMainAppState(navigator)) {
        root->setLocale(localeOfLanguage(AppState::instance().texts.language));
    }
    navigator->replaceAll(AuthSessionWatcher::newLoginPage());
    co_return SignOutFailure::none;
}

} // namespace velmar
