#pragma once

#include "cruises/cruises_data.h"
#include "provisioning/shopping_list_data.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;
class ShoppingEntryTable;
struct ShoppingRowEdit;

// What the shopping list editor reads and writes outside itself. The defaults are the application's own data
// access and dialogs; tests replace members to script them.
struct ShoppingListEditorServices {
    // The list's header row of the cruise; raises on failure.
    std::function<QCoro::Task<>(QString cruiseId, QList<ShoppingListData> lists)> saveHeader;
    // Deletes entries of the cruise's lists by id; raises on failure.
    std::function<QCoro::Task<>(QStringList entryIds)> deleteEntries;
    // Writes one entry; raises on failure.
    std::function<QCoro::Task<>(ShoppingListEntriesData entry)> saveEntry;
    // Writes a catalogue list with its entries (overlay over `context`); false when it was not stored.
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, ShoppingListData list)> saveToCatalog;
    // The catalogue search with the persons preset: a catalogue list whose amounts are already multiplied
    // by the persons, or none when nothing was chosen.
    std::function<QCoro::Task<std::optional<ShoppingListData>>(QWidget *context, int persons)> chooseCatalogueList;
    // The position dialog. Without `entry` it adds: `onSubmit` runs for every position entered and the
    // dialog stays open. With `entry` it edits that position: `onSubmit` runs once with the submitted values.
    // Completes when the dialog has closed.
    std::function<QCoro::Task<>(QWidget *context,
                                std::optional<ShoppingListEntriesData> entry,
                                std::function<void(ShoppingListEntriesData submitted)> onSubmit)>
        editPositions;
    // The bound of each step of a save.
    std::chrono::milliseconds saveStepBound = std::chrono::seconds(15);

    [[nodiscard]] static ShoppingListEditorServices defaults();
    // Takes the default for every empty member.
    void fillDefaults();
};

// The skipper's editor of one shopping list of a cruise: the positions in a table (category menu, name and
// amount edited in place, unit menu, edit and remove), adding positions, filling the list from a catalogue
// list scaled to the crew, merging identical entries, a per-person copy for the catalogue, and saving.
//
// Every change of a position is written at once into the local entry cache, so that positions typed but not
// saved come back when the list is opened again, even after a failed save or a restart. A successful save
// empties the list's cache. The back button saves and closes with true, also when the save failed.
//
// The list is shared with the opener, which sees the edited entries when the editor has closed.
class ShoppingListAddChangeScreen : public QWidget
{
    Q_OBJECT

public:
    ShoppingListAddChangeScreen(CruisesData cruise,
                                std::shared_ptr<ShoppingListData> list,
                                ShoppingListEditorServices services = {},
                                QWidget *parent = nullptr);
    ~ShoppingListAddChangeScreen() override;

    // Appends the cached positions of this list that the list does not hold, oldest first, and sorts.
    void _loadCachedEntries();
    // A position submitted in the add dialog: a new entry of this list, cached, sorted in.
    void _addEntry(const ShoppingListEntriesData &submitted);
    // Writes the entry's cache row; a failing write is only logged.
    void _cacheEntry(const ShoppingListEntriesData &entry);
    // Opens the position dialog in add mode.
    QCoro::Task<> addPositions();
    // Opens the position dialog for the entry with that id; a submit takes the values, caches and sorts.
    QCoro::Task<> editPosition(QString entryId);
    // Takes a submitted edit over into the entry with that id (when it is still in the list).
    void applyEdit(const QString &entryId, const ShoppingListEntriesData &submitted);
    // The inline changes of a row: one field, cached, not sorted again.
    void changeName(const QString &entryId, const QString &name);
    void changeAmount(const QString &entryId, const QString &amountText);
    void changeUnit(const QString &entryId, const QString &choice);
    void changeCategory(const QString &entryId, ShoppingCategory category);
    // A change made in a row of the table: a field as above, or the row's edit or remove button.
    void applyRowEdit(const ShoppingRowEdit &edit);
    // Takes the entry out, notes its id for deletion and drops its cache row.
    void removeEntry(const QString &entryId);
    // One entry per item (mergeIdenticalEntries); the merged-away ids are deleted at the next save and their
    // cache rows now, the kept entries' rows are written anew.
    void mergeEntries();
    // Fills the list from a catalogue list chosen for the crew's number of persons.
    QCoro::Task<> loadFromCatalogue();
    // Saves header, deletions and entries, each step bounded; answers whether it succeeded. With `leave` the
    // screen then closes with true, else a success shows "Shopping list saved".
    QCoro::Task<bool> _saveShoppingList(bool leave = true);
    // A per-person copy of the list in the user's catalogue; nothing while the list is empty.
    QCoro::Task<> _saveToCatalog();

    [[nodiscard]] const ShoppingListData &list() const { return *m_list; }

    [[nodiscard]] const QStringList &pendingDeletions() const { return m_pendingDeletions; }

    [[nodiscard]] QToolButton *catalogueButton() const { return m_catalogueButton; }

    [[nodiscard]] QToolButton *mergeButton() const { return m_mergeButton; }

    [[nodiscard]] QToolButton *saveToCatalogButton() const { return m_saveToCatalogButton; }

    [[nodiscard]] QToolButton *saveButton() const { return m_saveButton; }

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    // The row widget of each entry, in list order.
    [[nodiscard]] QList<QWidget *> rows() const;

    // Whether the screen was closed (through its back button).
    [[nodiscard]] bool closed() const { return m_closed; }

Q_SIGNALS:
    // The table shows the list anew.
    void rebuilt();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] bool shown() const;
    [[nodiscard]] ShoppingListEntriesData *entryWithId(const QString &entryId);
    void sortEntries();
    void rebuild();
    void retranslate();
    void restyle();
    void close();
    QCoro::Task<> runSave(bool leave);

    CruisesData m_cruise;
    std::shared_ptr<ShoppingListData> m_list;
    ShoppingListEditorServices m_services;
    QStringList m_pendingDeletions;
    bool m_saving = false;
    bool m_closed = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    HelpButton *m_help;
    QLabel *m_title = nullptr;
    QToolButton *m_catalogueButton = nullptr;
    QToolButton *m_mergeButton = nullptr;
    QToolButton *m_saveToCatalogButton = nullptr;
    QToolButton *m_saveButton = nullptr;
    QWidget *m_card = nullptr;
    QLabel *m_name = nullptr;
    QToolButton *m_addButton = nullptr;
    ShoppingEntryTable *m_table = nullptr;
};

// Pushes the editor of `list` (a list of `cruise`) over `context` and completes when it has closed: true when
// it was left through its back button. `list` holds the edited entries afterwards.
QCoro::Task<bool> openShoppingListEditor(QWidget *context,
                                         CruisesData cruise,
                                         std::shared_ptr<ShoppingListData> list,
                                         ShoppingListEditorServices services = {});

} // namespace velmar
