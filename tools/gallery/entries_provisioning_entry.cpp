// Gallery pictures of the dialogs in which provisions are entered.
#include "app/widgets/dialogs.h"
#include "gallery.h"
#include "platform/async/async.h"
#include "provisioning/shopping_list_dialogs.h"
#include "provisioning/shopping_positions_editor.h"

namespace velmar::gallery
{
namespace
{

// Name source for the completion. Only the long water name contains "Min", the text typed in the
// completion entry; "Milk" shares just its first two letters. Its length also shows how a
// suggestion wider than the field is drawn.
QCoro::Task<QStringList> sampleNames(QPointer<QWidget>)
{
    co_return QStringList{QStringLiteral("leer"),
                          QStringLiteral("Milk"),
                          QStringLiteral("Mineral water, still, in glass bottles of one litre each, from the "
                                         "island's own spring near the harbour of the old town"),
                          QStringLiteral("Olive oil")};
}

ShoppingListEntriesData sampleEntry(const QString &name, double amount, ShoppingUnit unit, ShoppingCategory category)
{
    return ShoppingListEntriesData::createNew(name, amount, unit, category, QStringLiteral("gallery-list"), {});
}

// Fills the list with numbered entries, one piece each: a count of 12 gives "Item 1" to "Item 12",
// and 0 gives an empty list. The entries matter only through their number, so callers choose a
// count and not the contents.
ShoppingListData sampleList(const QString &id, const QString &name, int entries, bool shared = false)
{
    QList<ShoppingListEntriesData> items;
    for (int index = 0; index < entries; ++index) {
        items.append(
            sampleEntry(QStringLiteral("Item %1").arg(index + 1), 1, ShoppingUnit::piece, ShoppingCategory::other));
    }
    return ShoppingListData::create(id, name, items, QStringLiteral("gallery-user"), shared);
}

// Opens the positions editor for several entries. It takes the options by value because they are
// completed here and then moved into the dialog. The returned pointer always refers to a
// ShoppingPositionsEditor, which the custom units entry relies on for its cast.
QWidget *openPositions(QWidget *root, ShoppingPositionsEditorOptions options, const QString &typed)
{
    // A name source set by the caller is kept; sampleNames steps in only when there is none.
    if (!options.loadNames) {
        options.loadNames = &sampleNames;
    }
    // The callback receives the entered position and discards it, so nothing is stored.
    auto *dialog = new ShoppingPositionsEditor(
        root, [](QString, double, ShoppingUnit, QString, ShoppingCategory) {}, std::move(options));
    dialog->open();
    // Skipped for an empty text, because setText would otherwise wipe a name that the field
    // already shows for an existing entry.
    if (!typed.isEmpty()) {
        dialog->nameField()->setText(typed);
    }
    return dialog;
}

VELMAR_GALLERY_ENTRY("dialog-positions-completion", [](QWidget *root) -> QWidget * {
    ShoppingPositionsEditorOptions options;
    options.customUnits = QStringList{};
    return openPositions(root, std::move(options), QStringLiteral("Min"));
});

// The entry's own unit, "Glas", is also the second of the two units on offer, so the selected unit
// is one the list contains. sampleEntry has no parameter for it, which is why it is set on the
// entry afterwards.
VELMAR_GALLERY_ENTRY("dialog-positions-own-units", [](QWidget *root) -> QWidget * {
    ShoppingPositionsEditorOptions options;
    options.entry = sampleEntry(QStringLiteral("Yoghurt"), 6, ShoppingUnit::custom, ShoppingCategory::dairyEggs);
    options.entry->customUnit = QStringLiteral("Glas");
    options.editMode = true;
    options.customUnits = QStringList{QStringLiteral("Becher"), QStringLiteral("Glas")};
    return openPositions(root, std::move(options), {});
});

VELMAR_GALLERY_ENTRY("dialog-positions-custom-units-hint", [](QWidget *root) -> QWidget * {
    ShoppingPositionsEditorOptions options;
    options.entry = sampleEntry(QStringLiteral("Flour"), 0.5, ShoppingUnit::kg, ShoppingCategory::bakingSpice);
    options.customUnits = QStringList{};
    // The cast is unchecked and holds only as long as openPositions creates exactly this type; it
    // is needed to reach chooseUnit.
    auto *dialog = static_cast<ShoppingPositionsEditor *>(openPositions(root, std::move(options), {}));
    // The entry starts in kg and is switched to the custom unit once the dialog is open. With no
    // own units defined, this is the situation the hint is for.
    dialog->chooseUnit(ShoppingUnit::custom);
    return dialog;
});

VELMAR_GALLERY_ENTRY("dialog-shopping-list-catalog-search", [](QWidget *root) -> QWidget * {
    ShoppingListCatalogSearchServices services;
    // Answers every term with the same three lists, so filtering is not shown. The names all begin
    // with B to fit the "b" typed below, and only the last list is shared.
    services.search = [](QPointer<QWidget>, QString) -> QCoro::Task<std::optional<QList<ShoppingListData>>> {
        co_return QList<ShoppingListData>{sampleList(QStringLiteral("c1"), QStringLiteral("Breakfast for a week"), 0),
                                          sampleList(QStringLiteral("c2"), QStringLiteral("Barbecue"), 0),
                                          sampleList(QStringLiteral("c3"), QStringLiteral("Basics aboard"), 0, true)};
    };
    // Always reports that no list was loaded, so picking a result here has nothing to hand on.
    services.loadWithId = [](QPointer<QWidget>, QString) -> QCoro::Task<std::optional<ShoppingListData>> {
        co_return std::nullopt;
    };
    auto *dialog = new ShoppingListCatalogSearchScreen(root, 6, std::move(services));
    dialog->open();
    // search() takes no term as an argument, so the field is filled before it starts. It runs
    // detached, as the entry has to return the dialog without awaiting the result.
    dialog->searchField()->setText(QStringLiteral("b"));
    startDetached(dialog->search());
    return dialog;
});

// The counts 12, 4 and 1 let the picture show two-digit, one-digit and singular amounts.
VELMAR_GALLERY_ENTRY("dialog-shopping-list-chooser", [](QWidget *root) -> QWidget * {
    auto *dialog = new ShoppingListChooserDialog(root,
                                                 {sampleList(QStringLiteral("l1"), QStringLiteral("Week one"), 12),
                                                  sampleList(QStringLiteral("l2"), QStringLiteral("Drinks"), 4),
                                                  sampleList(QStringLiteral("l3"), QStringLiteral("Barbecue"), 1)},
                                                 true);
    dialog->open();
    return dialog;
});

// buildRenameDialog only builds the dialog; it has to be opened here before it is returned.
VELMAR_GALLERY_ENTRY("dialog-rename", [](QWidget *root) -> QWidget * {
    AppDialog *dialog = buildRenameDialog(root,
                                          QStringLiteral("Breakfast for a week"),
                                          QStringLiteral("Here you can change the name of the shopping list."),
                                          QStringLiteral("Shoppinglist change"));
    dialog->open();
    return dialog;
});

} // namespace
} // namespace velmar::gallery
