/*
 * Fills the table of entry points through which the home screen opens other features, and keeps
 * the one instance that is in use. Callers go through homeJoins() and get a reference, so
 * assigning a member there changes what later calls through it do.
 */
#include "home/home_joins.h"

#include "map/anchor_watch_service.h"
#include "map/full_screen_navigation_map_screen.h"
#include "messaging/chat/chat_conversation_screen.h"
#include "messaging/custom_notification_dialog.h"
#include "messaging/support/support_screen.h"
#include "routes/route_recording_indicator.h"

namespace velmar
{

HomeJoins HomeJoins::defaults()
{
    HomeJoins joins;
    joins.openNavigationMap = [](QWidget *context, CruisesData cruise) -> QCoro::Task<> {
        // The qualifier is needed: inside this member function the bare name would find the
        // std::function member of the same name.
        return velmar::openNavigationMap(context, std::move(cruise));
    };
    joins.openNotificationDialog = &velmar::openNotificationDialog;
    joins.openSupportConsole = &velmar::openSupportConsole;
    joins.openChatConversation = [](QWidget *context, ChatConversationRequest request) -> QCoro::Task<> {
        return velmar::openChatConversation(context, std::move(request));
    };
    joins.stopAnchorWatchIfCruiseMissing = []() -> QCoro::Task<> {
        return AnchorWatchService::instance().stopIfCruiseMissing();
    };
    joins.routeRecordingIndicator = []() -> QWidget * {
        return new RouteRecordingIndicator();
    };
    joins.createAutomaticLogbookEntryIfDue = [](QDateTime now,
                                                QPointer<QWidget> context) -> QCoro::Task<AutomaticEntryOutcome> {
        return LogbookData::createAutomaticEntryIfDue(now, context);
    };
    return joins;
}

HomeJoins &homeJoins()
{
    // Built on the first call and kept until the program ends.
    static HomeJoins joins = HomeJoins::defaults();
    return joins;
}

} // namespace velmar
