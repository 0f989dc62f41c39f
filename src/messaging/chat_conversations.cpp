#include "messaging/chat_conversations.h"

#include "app/app_state.h"
#include "platform/async/async.h"
#include "platform/settings/settings_store.h"

#include <algorithm>

namespace velmar
{
namespace
{

QStringList &unreadSet()
{
    static QStringList set;
    return set;
}

void persistUnreadSet()
{
    auto write = AppState::instance().preferences().setStringList(unread_conversations::kPreferenceKey, unreadSet());
    // A failed write is only logged: the set in memory keeps its content for this run.
    startDetached([](QCoro::Task<bool> task) -> QCoro::Task<> {
        const bool written = co_await std::move(task);
        warnUnlessSettingWritten(AppState::instance().logger(), written, unread_conversations::kPreferenceKey);
    }(std::move(write)));
}

} // namespace

QString groupConversationId(const QString &cruiseId)
{
    return QStringLiteral("group:") + cruiseId;
}

QString directConversationId(const QString &scope, const QString &userId, const QString &otherUserId)
{
    // Plain code-unit order, so that both participants build the same identifier.
    const bool ordered = QString::compare(userId, otherUserId, Qt::CaseSensitive) <= 0;
    const QString &first = ordered ? userId : otherUserId;
    const QString &second = ordered ? otherUserId : userId;
    return QStringLiteral("direct:") + scope + QLatin1Char(':') + first + QLatin1Char('_') + second;
}

QString supportConversationId(const QString &userId, const QString &otherUserId)
{
    return directConversationId(QStringLiteral("support"), userId, otherUserId);
}

QString conversationScope(const QString &conversationId)
{
    const QStringList parts = conversationId.split(QLatin1Char(':'));
    return parts.size() < 2 ? QString() : parts.at(1);
}

bool isSupportConversation(const QString &conversationId)
{
    return conversationScope(conversationId) == QStringLiteral("support");
}

QString conversationPeerId(const QString &conversationId, const QString &ownUserId)
{
    const QStringList parts = conversationId.split(QLatin1Char(':'));
    if (parts.size() < 3) {
        return {};
    }
    const QStringList ids = parts.at(2).split(QLatin1Char('_'));
    if (ids.size() != 2) {
        return {};
    }
    if (ids.at(0) == ownUserId) {
        return ids.at(1);
    }
    if (ids.at(1) == ownUserId) {
        return ids.at(0);
    }
    return {};
}

void loadUnreadConversations()
{
    unreadSet() =
        AppState::instance().preferences().getStringList(unread_conversations::kPreferenceKey).value_or(QStringList());
    unreadSet().removeDuplicates();
}

void markConversationUnread(const QString &conversationId)
{
    if (unreadSet().contains(conversationId)) {
        return;
    }
    unreadSet().append(conversationId);
    persistUnreadSet();
}

void markConversationRead(const QString &conversationId)
{
    if (unreadSet().removeAll(conversationId) > 0) {
        persistUnreadSet();
    }
}

bool isConversationUnread(const QString &conversationId)
{
    return unreadSet().contains(conversationId);
}

bool anyUnreadConversation(const std::function<bool(const QString &)> &test)
{
    return std::any_of(unreadSet().cbegin(), unreadSet().cend(), test);
}

const QStringList &unreadConversations()
{
    return unreadSet();
}

} // namespace velmar
