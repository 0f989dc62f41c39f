/*
 * Answers the home screen's questions as plain functions: what the navigation offers, whether a
 * change calls for a reload, how a chat message is received and whether a refresh may start now.
 * The change checks compare a notice with the cruise list as it is loaded at that moment, that is,
 * before the reload they may cause. RefreshQueue keeps the only state here and relies on finish()
 * being called after each run.
 */
#include "home/home_rules.h"

#include "cruises/global_cruise_list.h"
#include "l10n/app_texts.h"
#include "messaging/chat_conversations.h"

#include <algorithm>
#include <utility>

namespace velmar
{

QString homeDestinationText(HomeDestination destination)
{
    switch (destination) {
    case HomeDestination::cruises:
        return QStringLiteral("_HomeDestination.cruises");
    case HomeDestination::navigation:
        return QStringLiteral("_HomeDestination.navigation");
    case HomeDestination::settings:
        break;
    }
    return QStringLiteral("_HomeDestination.settings");
}

QList<HomeDestination> homeDestinations(bool offlineMode, bool hasActiveCruise)
{
    QList<HomeDestination> destinations{HomeDestination::cruises};
    if (offlineMode || hasActiveCruise) {
        destinations << HomeDestination::navigation;
    }
    if (!offlineMode) {
        destinations << HomeDestination::settings;
    }
    return destinations;
}

int highlightedDestinationIndex(const QList<HomeDestination> &destinations, HomeDestination selected)
{
    // 0 is a valid position for the lists of homeDestinations(), which always begin with cruises.
    const qsizetype index = destinations.indexOf(selected);
    return index < 0 ? 0 : static_cast<int>(index);
}

bool cruisesChangeConcernsUser(const CruisesChange &change, const QString &userId)
{
    const bool member = !userId.isEmpty() && change.crewMemberIdList.contains(userId);
    switch (change.event) {
    case CruisesChangeEvent::insert:
        return member;
    case CruisesChangeEvent::update: {
        // The loaded list is asked besides the crew list of the notice: a user just removed from
        // the crew is missing in the latter but still has the cruise loaded, and needs the reload.
        const bool mine = cruiseListContains(change.id);
        if (!member && !mine) {
            return false;
        }
        // A change that names no author counts as the user's own, which matters only for a
        // skipper.
        const bool madeByUser = change.lastModifiedByUserId.isEmpty() || change.lastModifiedByUserId == userId;
        return !(hasSkipperRightsOnCruise(change.id) && madeByUser);
    }
    case CruisesChangeEvent::delete_:
        return cruiseListContains(change.id) && !hasSkipperRightsOnCruise(change.id);
    }
    return false;
}

bool shipsCashChangeConcernsUser(const ShipsCashChange &change)
{
    const QList<CruisesData> &cruises = globalCruiseList();
    if (change.event == ShipsCashChangeEvent::delete_) {
        return std::any_of(cruises.cbegin(), cruises.cend(), [&change](const CruisesData &cruise) {
            const QList<ShipsCashMovement> &movements = cruise.shipsCash.movements;
            return std::any_of(movements.cbegin(), movements.cend(), [&change](const ShipsCashMovement &movement) {
                return movement.id == change.movementId;
            });
        });
    }
    return std::any_of(cruises.cbegin(), cruises.cend(), [&change](const CruisesData &cruise) {
        // Two empty ids would compare equal, so an empty cash id is ruled out first.
        return !change.shipsCashId.isEmpty() && cruise.shipsCash.id == change.shipsCashId;
    });
}

ChatMessageReaction chatMessageReaction(const ChatMessage &message,
                                        const QString &userId,
                                        const QString &knownSupportConversationId,
                                        const QString &openConversationId)
{
    ChatMessageReaction reaction;
    if (message.isUpdate || message.senderId == userId) {
        return reaction;
    }
    if (message.scope == ChatScope::direct && message.recipientId != userId) {
        return reaction;
    }
    const bool support = isSupportConversation(message.conversationId);
    reaction.rememberSupportConversation = support && knownSupportConversationId.isEmpty();
    reaction.notify = message.conversationId != openConversationId;
    return reaction;
}

QString chatNotificationText(const ChatMessage &message, const AppTexts &texts)
{
    if (!message.text.isEmpty()) {
        return message.text;
    }
    if (!message.imagePath.isEmpty()) {
        return texts.image;
    }
    if (!message.attachmentPath.isEmpty()) {
        return texts.attachment + QStringLiteral(": ") + message.attachmentName;
    }
    return {};
}

bool RefreshQueue::request(bool showLoader)
{
    if (!m_running) {
        m_running = true;
        return true;
    }
    // Loader requests add up: after request(false) has started a run, request(true) and
    // request(false) leave true queued, and one more run with the overlay covers both.
    m_queued = m_queued.value_or(false) || showLoader;
    return false;
}

std::optional<bool> RefreshQueue::finish()
{
    // The running flag stays set when a queued run is handed out, so requests made meanwhile are
    // queued again. A returned false is still a run to start; only nullopt means idle.
    if (!m_queued) {
        m_running = false;
        return std::nullopt;
    }
    return std::exchange(m_queued, std::nullopt);
}

} // namespace velmar
