#pragma once

#include "provisioning/shopping_list_data.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

// One change the user makes in a row of a shopping table.
struct ShoppingRowEdit {
    enum class Kind { category, name, amount, unit, edit, remove };

    ShoppingRowEdit(Kind kind, QString entryId, QString text = {}, ShoppingCategory category = ShoppingCategory::other)
        : kind(kind)
        , entryId(std::move(entryId))
        , text(std::move(text))
        , category(category)
    {
    }

    Kind kind;
    QString entryId;
    QString text; // the committed name or amount text, or the unit menu's choice
    ShoppingCategory category;
};

// Applies a change of one field to the entry of its id: the category, the name, the amount text through
// amountFromInput, the unit choice through applyUnitChoice. The entry it changed, or null for an id the list
// does not hold and for the edit and remove buttons (the owner handles those).
ShoppingListEntriesData *applyShoppingRowEdit(QList<ShoppingListEntriesData> &entries, const ShoppingRowEdit &edit);

// A new entry of the list `listId` with the submitted name, amount, unit, custom unit and category.
[[nodiscard]] ShoppingListEntriesData newShoppingEntry(const ShoppingListEntriesData &submitted, const QString &listId);

// The entries of another list as new entries of `listId`: fresh ids, the same name, amount, unit, custom unit
// and category, no recipe, no flags, no adding user.
[[nodiscard]] QList<ShoppingListEntriesData> copiedShoppingEntries(const QList<ShoppingListEntriesData> &entries,
                                                                   const QString &listId);

// The positions of the shopping list editors: the add button (centred; the owner connects it), the heading
// "Positions", a divider and one row per entry in the order given: the category menu, the name (bold) and the
// amount edited in place, the unit menu, and the row's buttons (edit, when asked for, and remove). The table
// changes nothing itself: every change goes to `onEdit` at once, and the owner shows the result with
// setEntries().
class ShoppingEntryTable : public QWidget
{
    Q_OBJECT

public:
    ShoppingEntryTable(bool withEditButton,
                       std::function<void(const ShoppingRowEdit &)> onEdit,
                       QWidget *parent = nullptr);

    void setEntries(const QList<ShoppingListEntriesData> &entries);

    // Ends an edit in place that is still running, so that its change reaches the owner now.
    void finishInlineEdits();

    // The row widget of each entry, in order.
    [[nodiscard]] QList<QWidget *> rows() const;

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

    // The owner's retranslate and restyle (the rows follow with the next setEntries()).
    void retranslate();
    void restyle();

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    [[nodiscard]] QWidget *buildRow(const ShoppingListEntriesData &entry);
    void emitEdit(const ShoppingRowEdit &edit);

    bool m_withEditButton;
    std::function<void(const ShoppingRowEdit &)> m_onEdit;
    QList<ShoppingListEntriesData> m_entries;
    QToolButton *m_addButton;
    QLabel *m_heading;
    QVBoxLayout *m_rows;
};

} // namespace velmar
