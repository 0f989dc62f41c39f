#pragma once

#include "provisioning/shopping_list_data.h"

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QToolButton;

namespace velmar
{

class InlineEditableText;
class MenuDropdown;

// One change the user makes in a row of the ingredient table.
struct IngredientEdit {
    enum class Kind { category, name, amount, unit, remove };

    Kind kind = Kind::name;
    QString ingredientId;
    QString text; // the committed name or amount text, or the unit menu's choice
    ShoppingCategory category = ShoppingCategory::other;
};

// Applies the edit to the open ingredient of its id: a committed amount text through amountFromInput (a
// decimal comma, 0 when it does not read), a unit choice through applyUnitChoice. A booked ingredient, or an
// id that is not in the list, changes nothing. Whether anything was applied.
bool applyIngredientEdit(QList<ShoppingListEntriesData> &ingredients, const IngredientEdit &edit);

// The ingredient table of the recipe editors: first the open ingredients, then the booked ones, each in list
// order. An open row offers the category menu, the name and amount to edit in place, the unit menu and a
// delete button; a booked row shows the same values greyed as plain text, with the cart and "Booked on
// shopping list". The table changes nothing itself: every edit goes to `onEdit`, and the owner shows the
// result with setIngredients().
class RecipeIngredientTable : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kActionColumnWidth = 48;

    explicit RecipeIngredientTable(std::function<void(const IngredientEdit &)> onEdit, QWidget *parent = nullptr);

    void setIngredients(const QList<ShoppingListEntriesData> &ingredients);

    // The own units the unit menu offers after the built-in ones; none: the signed-in user's.
    void setCustomUnits(std::optional<QStringList> customUnits);

    // One row as shown; the widgets of the other kind of row are null.
    struct Row {
        QString ingredientId;
        bool booked = false;
        MenuDropdown *category = nullptr; // open rows
        InlineEditableText *name = nullptr;
        InlineEditableText *amount = nullptr;
        QToolButton *unit = nullptr;
        QToolButton *remove = nullptr;
        QLabel *categoryLabel = nullptr; // booked rows
        QLabel *line = nullptr;
        QLabel *bookedLabel = nullptr;
    };

    [[nodiscard]] const QList<Row> &rows() const { return m_rows; }

    // Opens the unit menu of that open row under its unit cell, as a tap does; null for no such row.
    QMenu *openUnitMenu(const QString &ingredientId);

    [[nodiscard]] QMenu *shownUnitMenu() const { return m_unitMenu.data(); }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void addOpenRow(const ShoppingListEntriesData &ingredient, int row);
    void addBookedRow(const ShoppingListEntriesData &ingredient, int row);
    void emitEdit(IngredientEdit edit);
    [[nodiscard]] QStringList customUnits() const;

    std::function<void(const IngredientEdit &)> m_onEdit;
    QList<ShoppingListEntriesData> m_ingredients;
    std::optional<QStringList> m_customUnits;
    QGridLayout *m_grid;
    QList<Row> m_rows;
    QList<QWidget *> m_cells;
    QPointer<QMenu> m_unitMenu;
    bool m_rebuildConnected = false;
};

} // namespace velmar
