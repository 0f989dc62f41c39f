// Gallery pictures of the logbook's dialogs and of the pending-entries screen.
#include "app/widgets/input_widgets.h"
#include "backend/local_database.h"
#include "backend/logbook_cache.h"
#include "gallery.h"
#include "logbook/custom_event_type_dialog.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_synchronization_screen.h"

#include <QTemporaryDir>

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

// The pending entries live in a database of the gallery's own, never in a user's.
void pendingEntries(const QList<QPair<QString, QString>> &rows)
{
    static QTemporaryDir folder;
    static int files = 0;
    LocalDatabase::resetInstanceForTesting(folder.filePath(QStringLiteral("gallery-%1.db").arg(++files)));
    for (const auto &[name, cachedAt] : rows) {
        LogbookData entry = LogbookData::newEntry(QStringLiteral("gallery-cruise"), QDateTime::currentDateTime(), 0, 0);
        entry.name = name;
        LogbookCache::upsert(entry.cruisesId, entry.toJsonText(), entry.id);
        LocalDatabase::instance().database().exec(
            QStringLiteral("UPDATE logbook_cache SET cached_at = ? WHERE logbookId = ?"), {cachedAt, entry.id});
    }
}

CruisesData galleryCruise()
{
    CruisesData cruise;
    cruise.id = QStringLiteral("gallery-cruise");
    cruise.name = QStringLiteral("Kornati 2025");
    return cruise;
}

VELMAR_GALLERY_ENTRY("logbook-sync-empty", [](QWidget *root) -> QWidget * {
    pendingEntries({});
    return showPage(root, new LogbookSynchronizationScreen(galleryCruise()));
});

// Three entries waiting, one of them with a caching time that does not read (shown by its id).
VELMAR_GALLERY_ENTRY("logbook-sync-pending", [](QWidget *root) -> QWidget * {
    pendingEntries({{QStringLiteral("Vodice"), QStringLiteral("2025-06-12T18:04:31.200")},
                    {QStringLiteral("Zut"), QStringLiteral("2025-06-13T18:01:02.000")},
                    {QStringLiteral("Kaprije"), QStringLiteral("unknown")}});
    return showPage(root, new LogbookSynchronizationScreen(galleryCruise()));
});

} // namespace
} // namespace velmar::gallery
