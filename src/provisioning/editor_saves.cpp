/*
 * Runs an editor's save coroutine and turns its result into feedback or into leave to close the
 * page. One function reports both outcomes; the other stays silent on success and asks about
 * discarding on failure. The screen is held weakly and tested after the save, because it can be
 * destroyed meanwhile.
 */
#include "provisioning/editor_saves.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"

#include <chrono>

namespace velmar
{

QCoro::Task<bool> saveWithReport(QPointer<QWidget> screen,
                                 std::function<bool()> shown,
                                 std::function<QCoro::Task<bool>()> save,
                                 QString savedText)
{
    if (shown()) {
        SafeLoaderOverlay::forContext(screen).show();
    }
    // Named before the wait: a temporary task in the awaiting expression is not safe with every compiler.
    auto running = save();
    const bool saved = co_await std::move(running);
    if (!screen) {
        co_return saved;
    }
    // Comes before the shown() test so the overlay also goes when the page was covered during the
    // save.
    SafeLoaderOverlay::forContext(screen).hide();
    if (!shown()) {
        co_return saved;
    }
    const AppTexts &texts = AppState::instance().texts;
    SnackBar::hideCurrent(screen);
    if (!saved) {
        co_await showInfoDialog(screen, texts.dataCouldNotSavedCheck, texts.saveFailed);
        co_return false;
    }
    SnackBar::show(screen, savedText, std::chrono::seconds(4));
    co_return true;
}

QCoro::Task<bool>
saveBeforeLeaving(QPointer<QWidget> screen, std::function<bool()> shown, std::function<QCoro::Task<bool>()> save)
{
    auto running = save();
    const bool saved = co_await std::move(running);
    // False even after a successful save: no page is left to close.
    if (!screen) {
        co_return false;
    }
    if (saved) {
        co_return true;
    }
    if (!shown()) {
        co_return false;
    }
    const bool discard = co_await confirmDiscardAfterSaveFailure(screen);
    // Discarding counts only if the page survived the dialog and is still shown.
    co_return discard &&screen &&shown();
}

} // namespace velmar
