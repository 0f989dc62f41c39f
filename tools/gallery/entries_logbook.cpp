// Gallery pictures of the logbook's dialogs.
#include "app/widgets/input_widgets.h"
#include "gallery.h"
#include "logbook/custom_event_type_dialog.h"

namespace velmar::gallery
{
namespace
{

// A new type: empty fields, the default icon selected, the suggestions shown.
VELMAR_GALLERY_ENTRY("dialog-custom-event-type-add", [](QWidget *root) -> QWidget * {
    auto *dialog = new CustomEventTypeDialog(root, AddChangeFunction::add, CustomEventType{});
    dialog->open();
    return dialog;
});

// An existing type while an icon is searched: its icon among the results, selected.
VELMAR_GALLERY_ENTRY("dialog-custom-event-type-edit", [](QWidget *root) -> QWidget * {
    const CustomEventType type{QStringLiteral("Dolphins"), QStringLiteral("dolphin"), QStringLiteral("Dolphins seen")};
    auto *dialog = new CustomEventTypeDialog(root, AddChangeFunction::change, type);
    dialog->searchField()->setText(QStringLiteral("fish"));
    dialog->selectIcon(QStringLiteral("fish"));
    dialog->open();
    return dialog;
});

// A search without results.
VELMAR_GALLERY_ENTRY("dialog-custom-event-type-no-icon", [](QWidget *root) -> QWidget * {
    const CustomEventType type{QStringLiteral("Whale,Orca"), QStringLiteral("alertCircleOutline"), QString()};
    auto *dialog = new CustomEventTypeDialog(root, AddChangeFunction::change, type);
    dialog->searchField()->setText(QStringLiteral("orca"));
    dialog->open();
    return dialog;
});

} // namespace
} // namespace velmar::gallery
