#include "logbook/custom_event_type_actions.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "auth/user_data.h"
#include "auth/user_record_change.h"
#include "logbook/custom_event_type_dialog.h"

#include <optional>

namespace velmar
{
namespace
{

QList<CustomEventType> &userTypes()
{
    return AppState::instance().user.customEventTypes;
}

// Stores the list the user has just changed from `before` into what it holds now; a failed save takes the change
// back (see keepUserRecordChange).
QCoro::Task<bool> rebuildAndSave(QPointer<QWidget> page, std::function<void()> rebuild, QList<CustomEventType> before)
{
    UserData &user = AppState::instance().user;
    const QString userId = user.id;
    const QList<CustomEventType> after = user.customEventTypes;
    const QString unreadable = user.customEventTypesUnreadable;
    // The user has now made the list; a stored text that could not be read must not come back when it is
    // emptied again.
    user.customEventTypesUnreadable.clear();
    // Named first: the lambdas must not be temporaries of the awaiting expression.
    auto keeping = keepUserRecordChange(
        page,
        std::move(rebuild),
        [userId, after] {
            const UserData &now = AppState::instance().user;
            return now.id == userId && now.customEventTypes == after;
        },
        [before, unreadable] {
            UserData &now = AppState::instance().user;
            now.customEventTypes = before;
            now.customEventTypesUnreadable = unreadable;
        });
    co_return co_await std::move(keeping);
}

} // namespace

QCoro::Task<bool> customEventTypeAdd(QPointer<QWidget> page, std::function<void()> rebuild)
{
    CustomEventType blank;
    blank.iconName.clear();
    const std::optional<CustomEventType> added =
        co_await showCustomEventTypeEditor(AddChangeFunction::add, page.data(), blank);
    if (!added) {
        co_return false;
    }
    const QList<CustomEventType> before = userTypes();
    userTypes().append(*added);
    co_return co_await rebuildAndSave(page, std::move(rebuild), before);
}

QCoro::Task<bool> customEventTypeChange(QPointer<QWidget> page, int index, std::function<void()> rebuild)
{
    if (index < 0 || index >= userTypes().size()) {
        co_return false;
    }
    const CustomEventType current = userTypes().at(index);
    const std::optional<CustomEventType> changed =
        co_await showCustomEventTypeEditor(AddChangeFunction::change, page.data(), current);
    // The list may have been replaced while the editor was open (a new sign-in, a reload).
    if (!changed || index >= userTypes().size() || userTypes().at(index) != current) {
        co_return false;
    }
    const QList<CustomEventType> before = userTypes();
    userTypes()[index] = *changed;
    co_return co_await rebuildAndSave(page, std::move(rebuild), before);
}

QCoro::Task<bool> customEventTypeDelete(QPointer<QWidget> page, int index, std::function<void()> rebuild)
{
    if (index < 0 || index >= userTypes().size()) {
        co_return false;
    }
    const CustomEventType current = userTypes().at(index);
    const AppTexts &texts = AppState::instance().texts;
    const bool confirmed =
        co_await showConfirmDialog(texts.cancel, texts.yes, current.name, page.data(), texts.customEventTypes);
    if (!confirmed || index >= userTypes().size() || userTypes().at(index) != current) {
        co_return false;
    }
    const QList<CustomEventType> before = userTypes();
    userTypes().removeAt(index);
    co_return co_await rebuildAndSave(page, std::move(rebuild), before);
}

} // namespace velmar
