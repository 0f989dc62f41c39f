#include "home/home_services.h"

#include "app/connectivity_probe.h"
#include "app/startup.h"
#include "backend/database_backend_supabase.h"
#include "cruises/cruises_data.h"
#include "cruises/ship_data.h"
#include "messaging/support_data.h"
#include "platform/async/async.h"
#include "ships_cash/currency_exchange_rate.h"

#include <memory>

namespace velmar
{
namespace
{

// Countdown shared by one whenAllCompleted call and its runCounted wrappers; the shared_ptr each
// of them holds keeps it alive. The count is a plain integer, so the tasks must finish on one
// thread.
struct AllCompleted {
    std::size_t left = 0;
    Completion<bool> done;
};

QCoro::Task<> runCounted(QCoro::Task<> task, std::shared_ptr<AllCompleted> state)
{
    // An exception that escaped here would skip the decrement below, the count would never reach
    // zero and the waiter would hang.
    try {
        co_await std::move(task);
    } catch (...) {
        // Counted as completed: the loads log their own failures.
    }
    if (--state->left == 0) {
        state->done.complete(true);
    }
}

QCoro::Task<> defaultRefreshLoads(QPointer<QWidget> context)
{
    CruiseListLoadOptions cruiseOptions;
    cruiseOptions.showLoader = false;
    std::vector<QCoro::Task<>> loads;
    loads.push_back(ShipData::shipDataLoad(context, false));
    // The vector holds tasks without a result, so this wrapper awaits the cruise load and drops
    // what it yields. The lambda takes parameters, which are copied into the coroutine frame;
    // captures would die with the temporary lambda while the load is still suspended.
    loads.push_back([](QPointer<QWidget> context, CruiseListLoadOptions options) -> QCoro::Task<> {
        auto load = CruisesData::cruisesDataLoad(context, options);
        (void)co_await std::move(load);
    }(context, cruiseOptions));
    loads.push_back(CurrencyExchangeRate::currencyExchangeRatesLoad(context, false));
    loads.push_back(NotificationData::notificationGetAllForUser(context, false));
    auto all = whenAllCompleted(std::move(loads));
    co_await std::move(all);
}

} // namespace

QCoro::Task<> whenAllCompleted(std::vector<QCoro::Task<>> tasks)
{
    // With no tasks, nothing would ever complete the state and the wait below would not end.
    if (tasks.empty()) {
        co_return;
    }
    auto state = std::make_shared<AllCompleted>();
    // The full count is set before the first start because a task may finish inside the loop. With
    // four tasks, one that finishes at once leaves 3; counting up task by task would reach 0 there
    // and complete too early.
    state->left = tasks.size();
    for (QCoro::Task<> &task : tasks) {
        startDetached(runCounted(std::move(task), state));
    }
    co_await state->done.wait();
}

HomeServices HomeServices::defaults()
{
    // The lambdas that use the backend fetch its instance when called, not while the table is
    // built. A member added to HomeServices must be set here and in quiet(), since calling an
    // empty std::function throws std::bad_function_call.
    HomeServices services;
    services.probeInternet = [] {
        return probeInternetConnection(std::chrono::seconds(3));
    };
    services.readPosition = [] {
        return getActualPosition();
    };
    services.refreshLoads = [](QPointer<QWidget> context) {
        return defaultRefreshLoads(std::move(context));
    };
    services.loadNotifications = [](DataAccessCall call) {
        return NotificationData::notificationGetAllForUser(std::move(call));
    };
    services.isSupporter = [] {
        return SupportData::supportIsSupporter();
    };
    services.findSupportConversation = [](QString userId) {
        return DatabaseBackendSupabase::instance().chatSupportConversationFind(std::move(userId));
    };
    services.supportContact = [] {
        return SupportData::supportContactUserId();
    };
    services.deleteChatNotifications = [](QString conversationId) {
        return DatabaseBackendSupabase::instance().notificationsChatDeleteForConversation(std::move(conversationId));
    };
    services.saveNotification = [](QPointer<QWidget> context, NotificationData notification) {
        return NotificationData::notificationSave(std::move(context), std::move(notification));
    };
    services.cruisesStream = [] {
        return DatabaseBackendSupabase::instance().dataCruisesReloadStream();
    };
    services.shipsCashStream = [] {
        return DatabaseBackendSupabase::instance().dataShipsCashReloadStream();
    };
    services.notificationsStream = [] {
        return DatabaseBackendSupabase::instance().dataNotificationsStream();
    };
    services.chatStream = [] {
        return DatabaseBackendSupabase::instance().dataChatStream();
    };
    services.closeChannels = [] {
        DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
        backend.dataCruisesReloadStreamClose();
        backend.dataShipsCashReloadStreamClose();
        backend.dataNotificationsStreamClose();
        backend.dataChatStreamClose();
    };
    return services;
}

HomeServices HomeServices::quiet()
{
    HomeServices services;
    services.probeInternet = []() -> QCoro::Task<bool> {
        co_return true;
    };
    services.readPosition = []() -> QCoro::Task<GeoPosition> {
        co_return GeoPosition();
    };
    services.refreshLoads = [](QPointer<QWidget>) -> QCoro::Task<> {
        co_return;
    };
    services.loadNotifications = [](DataAccessCall) -> QCoro::Task<> {
        co_return;
    };
    services.isSupporter = []() -> QCoro::Task<bool> {
        co_return false;
    };
    services.findSupportConversation = [](QString) -> QCoro::Task<QString> {
        co_return QString();
    };
    services.supportContact = []() -> QCoro::Task<QString> {
        co_return QString();
    };
    services.deleteChatNotifications = [](QString) -> QCoro::Task<> {
        co_return;
    };
    services.saveNotification = [](QPointer<QWidget>, NotificationData) -> QCoro::Task<bool> {
        co_return true;
    };
    services.cruisesStream = []() -> QCoro::Task<BroadcastStream<CruisesChange>> {
        co_return BroadcastStream<CruisesChange>();
    };
    services.shipsCashStream = []() -> QCoro::Task<BroadcastStream<ShipsCashChange>> {
        co_return BroadcastStream<ShipsCashChange>();
    };
    services.notificationsStream = []() -> QCoro::Task<BroadcastStream<NotificationData>> {
        co_return BroadcastStream<NotificationData>();
    };
    services.chatStream = []() -> QCoro::Task<BroadcastStream<ChatMessage>> {
        co_return BroadcastStream<ChatMessage>();
    };
    services.closeChannels = [] {};
    return services;
}

// The reference is mutable and the table lives as long as the process, so a replaced member stays
// in force for later callers until it is put back.
HomeServices &homeServices()
{
    static HomeServices services = HomeServices::defaults();
    return services;
}

} // namespace velmar
