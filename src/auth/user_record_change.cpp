/*
 * Shows a change to the signed-in user's record at once, saves the record, and undoes the change
 * only if the save fails while the change is still in place. The page is tested again after the
 * wait because its widget can be destroyed while the coroutine is suspended.
 */
#include "auth/user_record_change.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "backend/database_backend_supabase.h"

namespace velmar
{

QCoro::Task<bool> keepUserRecordChange(QPointer<QWidget> page,
                                       std::function<void()> rebuild,
                                       std::function<bool()> stillChanged,
                                       std::function<void()> takeBack,
                                       UserRecordSave save)
{
    if (rebuild) {
        rebuild();
    }
    if (page == nullptr) {
        co_return true;
    }
    if (!save) {
        save = [](QPointer<QWidget> context, UserData user) {
            return UserData::userDataSaveAndChange(DataAccessCall{context, true}, std::move(user));
        };
    }
    // A copy, so the save gets the record as it stands here even if the app state's record changes
    // during the wait.
    const UserData record = AppState::instance().user;
    auto saving = save(page, record);
    const bool saved = co_await std::move(saving);
    if (saved) {
        co_return true;
    }
    // The data access has logged the failure.
    if (!stillChanged || !stillChanged()) {
        // Without a `stillChanged` nothing is taken back either, and no dialog appears.
        co_return false;
    }
    if (takeBack) {
        takeBack();
    }
    // `rebuild` belongs to the page: it is not called once the page is gone.
    if (page != nullptr) {
        if (rebuild) {
            rebuild();
        }
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(page.data(), texts.dataCouldNotSavedCheck, texts.saveFailed);
    }
    co_return false;
}

} // namespace velmar
