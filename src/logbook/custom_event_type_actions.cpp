#include "logbook/custom_event_type_actions.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "auth/user_data.h"
#include "backend/database_backend_supabase.h"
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

QCoro::Task<> rebuildAndSave(QPointer<QWidget> page, std::function<void()> rebuild)
{
    // The user has now made the list; a stored text that could not be read must not come back when it is
    // emptied again.
    AppState::instance().user.customEventTypesUnreadable.clear();
    if (rebuild) {
        rebuild();
    }
    if (page == nullptr) {
        co_return;
    }
    const DataAccessCall call{page, true};
    const UserData record = AppState::instance().user;
    const bool saved = co_await UserData::userDataSaveAndChange(call, record);
    Q_UNUSED(saved);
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
    userTypes().append(*added);
    co_await rebuildAndSave(page, std::move(rebuild));
    co_return true;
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
    userTypes()[index] = *changed;
    co_await rebuildAndSave(page, std::move(rebuild));
    co_return true;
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
    userTypes().removeAt(index);
    co_await rebuildAndSave(page, std::move(rebuild));
    co_return true;
}

} // namespace velmar
