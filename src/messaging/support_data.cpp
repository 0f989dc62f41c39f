/*
 * Passes the support calls on to the Supabase backend and adds two things of its own: a
 * process-wide cache of the supporter answer, and the stop of the anchor watch after a cruise is
 * deleted. supportIsSupporter fills the cache and cachedIsSupporter only reads it, so the
 * synchronous check gives false until the asynchronous one has finished for the same user. Errors
 * raised by the backend calls are not caught here and reach the awaiting caller.
 */
#include "messaging/support_data.h"

#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "map/anchor_watch_service.h"
#include "messaging/support_records.h"

#include <optional>

namespace velmar
{
namespace
{

// `answer` is optional so that a stored false differs from never having asked.
struct SupporterCache {
    QString userId;
    std::optional<bool> answer;
};

SupporterCache &supporterCache()
{
    static SupporterCache cache;
    return cache;
}

} // namespace

QCoro::Task<bool> SupportData::supportIsSupporter()
{
    // Copied before the wait: if another user signs in meanwhile, the answer is still stored under
    // the id that asked, and cachedIsSupporter does not match it to the new user.
    const QString userId = AppState::instance().user.id;
    if (userId.isEmpty()) {
        co_return false;
    }
    const SupporterCache &cache = supporterCache();
    if (cache.answer && cache.userId == userId) {
        co_return *cache.answer;
    }
    auto ask = DatabaseBackendSupabase::instance().supportIsSupporter();
    // The cache is written only after this wait, so two calls that overlap both ask the backend,
    // and the last to finish sets the cache.
    const bool answer = co_await std::move(ask);
    supporterCache() = SupporterCache{userId, answer};
    co_return answer;
}

bool SupportData::cachedIsSupporter()
{
    const QString userId = AppState::instance().user.id;
    const SupporterCache &cache = supporterCache();
    return !userId.isEmpty() && cache.userId == userId && cache.answer.value_or(false);
}

QCoro::Task<QString> SupportData::supportContactUserId()
{
    auto ask = DatabaseBackendSupabase::instance().supportContactUserId();
    co_return co_await std::move(ask);
}

QCoro::Task<int> SupportData::supportBroadcastNotification(QPointer<QWidget> context, QString text, QString title)
{
    auto task =
        DatabaseBackendSupabase::instance().supportBroadcastNotification(DataAccessCall{context, true}, text, title);
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QList<SupportUserRow>>> SupportData::supportUsersLoadAll()
{
    auto task = DatabaseBackendSupabase::instance().supportUsersLoadAll();
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QList<SupportCruiseRow>>> SupportData::supportCruisesLoadAll()
{
    auto task = DatabaseBackendSupabase::instance().supportCruisesLoadAll();
    co_return co_await std::move(task);
}

QCoro::Task<> SupportData::supportUserDelete(QPointer<QWidget> context, QString userId)
{
    auto task = DatabaseBackendSupabase::instance().supportUserDelete(DataAccessCall{context, true}, userId);
    co_await std::move(task);
}

QCoro::Task<> SupportData::supportUserSetExcluded(QPointer<QWidget> context, bool excluded, QString userId)
{
    auto task =
        DatabaseBackendSupabase::instance().supportUserSetExcluded(DataAccessCall{context, true}, excluded, userId);
    co_await std::move(task);
}

QCoro::Task<> SupportData::supportCruiseDelete(QPointer<QWidget> context, QString cruiseId)
{
    auto task = DatabaseBackendSupabase::instance().supportCruiseDelete(DataAccessCall{context, true}, cruiseId);
    // An error leaves the coroutine here, so a delete that failed does not touch the anchor watch.
    co_await std::move(task);
    // A watch kept running for a cruise that no longer exists would write its alarms into nothing.
    auto stop = AnchorWatchService::instance().stopForDeletedCruise(cruiseId);
    co_await std::move(stop);
}

void SupportData::resetForTests()
{
    supporterCache() = SupporterCache();
}

} // namespace velmar
