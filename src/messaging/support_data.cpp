#include "messaging/support_data.h"

#include "app/app_state.h"
#include "backend/database_backend_supabase.h"

#include <optional>

namespace velmar
{
namespace
{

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
    const QString userId = AppState::instance().user.id;
    if (userId.isEmpty()) {
        co_return false;
    }
    const SupporterCache &cache = supporterCache();
    if (cache.answer && cache.userId == userId) {
        co_return *cache.answer;
    }
    auto ask = DatabaseBackendSupabase::instance().supportIsSupporter();
    const bool answer = co_await std::move(ask);
    supporterCache() = SupporterCache{userId, answer};
    co_return answer;
}

QCoro::Task<QString> SupportData::supportContactUserId()
{
    auto ask = DatabaseBackendSupabase::instance().supportContactUserId();
    co_return co_await std::move(ask);
}

void SupportData::resetForTests()
{
    supporterCache() = SupporterCache();
}

} // namespace velmar
