#include "home/home_joins.h"

namespace velmar
{

HomeJoins HomeJoins::defaults()
{
    HomeJoins joins;
    joins.openNavigationMap = [](QWidget *, CruisesData) -> QCoro::Task<> {
        co_return;
    };
    joins.openNotificationDialog = [](QWidget *, QString) -> QCoro::Task<> {
        co_return;
    };
    joins.openSupportConsole = [](QWidget *) -> QCoro::Task<> {
        co_return;
    };
    joins.openChatConversation = [](QWidget *, ChatConversationRequest) -> QCoro::Task<> {
        co_return;
    };
    joins.stopAnchorWatchIfCruiseMissing = []() -> QCoro::Task<> {
        co_return;
    };
    joins.routeRecordingIndicator = []() -> QWidget * {
        return nullptr;
    };
    // createAutomaticLogbookEntryIfDue stays empty until the logbook's automatic daily entry joins here.
    return joins;
}

HomeJoins &homeJoins()
{
    static HomeJoins joins = HomeJoins::defaults();
    return joins;
}

} // namespace velmar
