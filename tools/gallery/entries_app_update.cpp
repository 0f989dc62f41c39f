// Gallery picture of the update prompt shown after sign-in.
#include "app/app_update_check.h"
#include "app/widgets/dialogs.h"
#include "gallery.h"

namespace velmar::gallery
{
namespace
{

VELMAR_GALLERY_ENTRY("dialog-update-prompt", [](QWidget *root) -> QWidget * {
    AppDialog *dialog = buildUpdatePrompt(root,
                                          QStringLiteral("1.4.2"),
                                          QStringLiteral("1.4.3"),
                                          QStringLiteral("https://velmar.app/try-sailing.html?lang=en"));
    dialog->open();
    return dialog;
});

} // namespace
} // namespace velmar::gallery
