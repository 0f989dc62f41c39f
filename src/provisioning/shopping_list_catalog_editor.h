#pragma once

#include "provisioning/shopping_list_data.h"
#include "provisioning/shopping_list_editor.h"

#include <QCoroTask>

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;

namespace velmar
{

class AppBar;
class ElidedLabel;
class HelpButton;
class ShoppingEntryTable;
struct ShoppingRowEdit;

// The editor of one shopping list of the signed-in user's catalogue, a template that the cruise list editor
// loads for a number of persons: its name (rename dialog), its positions in the table of the shopping list
// editor (changed in place, added, removed, filled from another catalogue list for one person) and, for the
// owner's saved lists, sharing with all users. Changes stay in memory until a save; the back button saves and
// leaves, and asks before it leaves over a save that failed.
class ShoppingListCatalogAddChangeScreen : public QWidget
{
    Q_OBJECT

public:
    // Of `services` the editor uses saveToCatalog, chooseCatalogueList, editPositions and saveStepBound (the
    // bound of a save).
    explicit ShoppingListCatalogAddChangeScreen(ShoppingListData list,
                                                ShoppingListEditorServices services = {},
                                                QWidget *parent = nullptr);

    // The rename dialog; a new name that is neither empty nor the current one becomes the list's name.
    QCoro::Task<> rename();
    // Flips the flag and stores the list at once; a failed save flips it back and is reported.
    QCoro::Task<> toggleShared();
    // Opens the position dialog; every position entered becomes a new entry, sorted in.
    QCoro::Task<> addPositions();
    // Appends the positions of a catalogue list chosen for one person, under new ids, and sorts.
    QCoro::Task<> loadFromCatalogue();
    // A change made in a row of the table.
    void applyRowEdit(const ShoppingRowEdit &edit);
    // The save button: answers whether the save went through; "Shopping list saved" or "Save failed".
    QCoro::Task<bool> _shoppingCatalogSaveWithSnackbar();
    // The back button: saves and closes; after a failed save the user stays or discards and leaves.
    QCoro::Task<> _shoppingCatalogSaveAndLeave();

    [[nodiscard]] const ShoppingListData &list() const { return m_list; }

    [[nodiscard]] bool closed() const { return m_closed; }

    [[nodiscard]] QLabel *nameLabel() const { return m_nameLabel; }

    [[nodiscard]] QToolButton *catalogueButton() const { return m_catalogueButton; }

    [[nodiscard]] QToolButton *shareButton() const { return m_shareButton; }

    [[nodiscard]] QToolButton *saveButton() const { return m_saveButton; }

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    // The row widget of each entry, in list order.
    [[nodiscard]] QList<QWidget *> rows() const;

Q_SIGNALS:
    // The table shows the list anew.
    void rebuilt();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] bool shown() const;
    // Ends a running edit in place and stores the list, bounded; whether it went through.
    QCoro::Task<bool> runSave(QString method);
    void sortEntries();
    void rebuild();
    void retranslate();
    void restyle();
    void closeScreen();

    ShoppingListData m_list;
    ShoppingListEditorServices m_services;
    bool m_saving = false;
    bool m_closed = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    HelpButton *m_help;
    ElidedLabel *m_title = nullptr;
    QToolButton *m_catalogueButton = nullptr;
    QToolButton *m_shareButton = nullptr;
    QToolButton *m_saveButton = nullptr;
    QLabel *m_nameLabel = nullptr;
    QToolButton *m_addButton = nullptr;
    ShoppingEntryTable *m_table = nullptr;
};

// Pushes the editor of `list` (an own catalogue list with its entries, or a new one) over `context` and
// completes when it has closed.
QCoro::Task<>
openShoppingListCatalogEditor(QWidget *context, ShoppingListData list, ShoppingListEditorServices services = {});

} // namespace velmar
