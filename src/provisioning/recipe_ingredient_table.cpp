/*
 * Lays a recipe's ingredients out as a three-column grid of widgets and reports what the user does
 * there as edits. setIngredients() keeps a copy of the list and rebuilds the grid from it. The
 * callbacks in a row hold the ingredient's id, not its position, and send an IngredientEdit
 * through emitEdit() to the owner's handler. applyIngredientEdit() carries out such an edit on a
 * list handed to it; the grid shows the result only when that list comes back through
 * setIngredients().
 */
#include "provisioning/recipe_ingredient_table.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/menu_dropdown.h"
#include "platform/ui/icon_font.h"
#include "provisioning/inline_editable_text.h"
#include "provisioning/shopping_amounts.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kTableIconSize = 22;
// Booked rows: the text colour at 45 % opacity.
constexpr int kBookedRowAlpha = 115;

// Zero means "no amount", so it shows the withoutAmount text instead of a number.
QString ingredientAmountText(double amount)
{
    return amount != 0.0 ? formatAmount(amount) : AppState::instance().texts.withoutAmount;
}

// Made without a parent; the label gets one when its row layout joins the layout of the line
// widget.
QLabel *ingredientDot(const QColor &color)
{
    auto *dot = new QLabel(QStringLiteral("\u2022"));
    dot->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(cssRgba(color)));
    return dot;
}

QString ingredientLabelCss(TextStyle style)
{
    return QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css());
}

// The pointer leads into the list itself and holds only until the list is next changed in size.
// With duplicate ids the first match wins.
ShoppingListEntriesData *tableIngredientWithId(QList<ShoppingListEntriesData> &ingredients, const QString &id)
{
    for (ShoppingListEntriesData &ingredient : ingredients) {
        if (ingredient.id == id) {
            return &ingredient;
        }
    }
    return nullptr;
}

} // namespace

bool applyIngredientEdit(QList<ShoppingListEntriesData> &ingredients, const IngredientEdit &edit)
{
    // Removal comes first because it works on the whole list: it drops every open ingredient with
    // the id, while the other kinds change only the first match.
    if (edit.kind == IngredientEdit::Kind::remove) {
        return ingredients.removeIf([&edit](const ShoppingListEntriesData &ingredient) {
            return ingredient.id == edit.ingredientId && !ingredient.bookedOnShoppingList;
        }) > 0;
    }
    ShoppingListEntriesData *ingredient = tableIngredientWithId(ingredients, edit.ingredientId);
    if (!ingredient || ingredient->bookedOnShoppingList) {
        return false;
    }
    switch (edit.kind) {
    case IngredientEdit::Kind::category:
        ingredient->shoppingCategory = edit.category;
        break;
    case IngredientEdit::Kind::name:
        ingredient->name = edit.text;
        break;
    case IngredientEdit::Kind::amount:
        // Text that does not read becomes 0, which the table then shows as the withoutAmount text.
        ingredient->amount = amountFromInput(edit.text);
        break;
    case IngredientEdit::Kind::unit:
        applyUnitChoice(*ingredient, edit.text);
        break;
    // Already handled above; the case is here so that the switch names every kind.
    case IngredientEdit::Kind::remove:
        break;
    }
    // True means the edit was carried out, even when the new value equals the old one.
    return true;
}

RecipeIngredientTable::RecipeIngredientTable(std::function<void(const IngredientEdit &)> onEdit, QWidget *parent)
    : QWidget(parent)
    , m_onEdit(std::move(onEdit))
    , m_grid(new QGridLayout(this))
{
    setObjectName(QStringLiteral("recipeIngredientTable"));
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(8);
    m_grid->setVerticalSpacing(4);
    // Width is shared 1:2 between category and ingredient, as far as their minimum sizes allow;
    // the action column only keeps its minimum. At 364 pixels, 48 for the actions and two gaps of
    // 8 leave 300, so 100 and 200.
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 2);
    m_grid->setColumnMinimumWidth(2, kActionColumnWidth);
}

// Later changes to the caller's list do not show until this is called again. Each call replaces
// all cells, so widget pointers taken from rows() before it must not be used afterwards.
void RecipeIngredientTable::setIngredients(const QList<ShoppingListEntriesData> &ingredients)
{
    m_ingredients = ingredients;
    rebuild();
}

// Needs no rebuild: the units are read when a unit menu opens, so a menu already open keeps its
// entries.
void RecipeIngredientTable::setCustomUnits(std::optional<QStringList> customUnits)
{
    m_customUnits = std::move(customUnits);
}

QStringList RecipeIngredientTable::customUnits() const
{
    // Only an unset value falls back to the user's units; an empty list that was set stays empty
    // and offers no own units.
    return m_customUnits.value_or(AppState::instance().user.customShoppingUnits);
}

void RecipeIngredientTable::rebuild()
{
    // A cell may be the one whose edit is ending right now: it goes later, not at once.
    for (QWidget *cell : std::as_const(m_cells)) {
        // Deletion waits for the event loop, so the old cell must leave the grid and be hidden
        // now, or it would lie under or over its replacement.
        m_grid->removeWidget(cell);
        cell->hide();
        cell->deleteLater();
    }
    m_cells.clear();
    m_rows.clear();
    int row = 0;
    // Two passes put open ingredients before booked ones, with one row counter running through
    // both. A open, B booked, C open gives A in row 0, C in row 1 and B in row 2.
    for (const bool booked : {false, true}) {
        for (const ShoppingListEntriesData &ingredient : std::as_const(m_ingredients)) {
            if (ingredient.bookedOnShoppingList != booked) {
                continue;
            }
            if (booked) {
                addBookedRow(ingredient, row);
            } else {
                addOpenRow(ingredient, row);
            }
            ++row;
        }
    }
}

void RecipeIngredientTable::addOpenRow(const ShoppingListEntriesData &ingredient, int row)
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    // The callbacks capture this copy, because the reference points into m_ingredients, which
    // setIngredients() replaces while the widgets may still be alive.
    const QString id = ingredient.id;
    Row cells;
    cells.ingredientId = id;

    cells.category = new MenuDropdown();
    cells.category->setObjectName(QStringLiteral("ingredientCategory"));
    QList<MenuDropdownItem> categories;
    for (const ShoppingCategory category : categoryMenuOrder(texts)) {
        categories.append({QVariant::fromValue(static_cast<int>(category)), shoppingCategoryLabel(category, texts)});
    }
    cells.category->setItems(categories);
    cells.category->setValue(QVariant::fromValue(static_cast<int>(ingredient.shoppingCategory)));
    // Set after the value, so that preselecting the current category cannot come back as an edit.
    // The value travels as an int and is cast back here, matching how the items were filled.
    cells.category->setOnChanged([this, id](const QVariant &value) {
        IngredientEdit edit;
        edit.kind = IngredientEdit::Kind::category;
        edit.ingredientId = id;
        edit.category = static_cast<ShoppingCategory>(value.toInt());
        emitEdit(edit);
    });
    m_grid->addWidget(cells.category, row, 0, Qt::AlignVCenter);

    // The name on a line of its own (wrapping), the amount and the unit under it: narrow windows cut nothing.
    auto *line = new QWidget();
    line->setObjectName(QStringLiteral("ingredientLine"));
    auto *lineLayout = new QVBoxLayout(line);
    lineLayout->setContentsMargins(0, 2, 0, 2);
    lineLayout->setSpacing(0);
    auto *nameRow = new QHBoxLayout();
    nameRow->setSpacing(4);
    nameRow->addWidget(ingredientDot(text), 0, Qt::AlignTop);
    cells.name = new InlineEditableText(
        ingredient.name,
        [this, id](const QString &name) {
            // The braces fill kind, id, text and category by position, so they depend on the
            // member order of IngredientEdit. The category is read only for category edits.
            emitEdit({IngredientEdit::Kind::name, id, name, {}});
        },
        textStyleBodyBold(),
        text);
    cells.name->setObjectName(QStringLiteral("ingredientName"));
    cells.name->label()->setWordWrap(true);
    nameRow->addWidget(cells.name, 1);
    lineLayout->addLayout(nameRow);
    auto *amountRow = new QHBoxLayout();
    amountRow->setSpacing(4);
    amountRow->addWidget(ingredientDot(text));
    cells.amount = new InlineEditableText(
        ingredientAmountText(ingredient.amount),
        [this, id](const QString &amount) {
            // The text goes out as typed; it becomes a number only in applyIngredientEdit().
            emitEdit({IngredientEdit::Kind::amount, id, amount, {}});
        },
        textStyleBody(),
        text,
        KeyboardKind::number);
    cells.amount->setObjectName(QStringLiteral("ingredientAmount"));
    amountRow->addWidget(cells.amount);
    cells.unit = new QToolButton();
    cells.unit->setObjectName(QStringLiteral("ingredientUnit"));
    cells.unit->setAutoRaise(true);
    cells.unit->setCursor(Qt::PointingHandCursor);
    cells.unit->setText(entryUnitText(ingredient, texts));
    cells.unit->setStyleSheet(
        QStringLiteral("QToolButton { %1 border: none; background: transparent; text-decoration: underline; }")
            .arg(textStyleBody().css()));
    connect(cells.unit, &QToolButton::clicked, this, [this, id] {
        openUnitMenu(id);
    });
    amountRow->addWidget(cells.unit);
    amountRow->addWidget(ingredientDot(text));
    amountRow->addStretch(1);
    lineLayout->addLayout(amountRow);
    m_grid->addWidget(line, row, 1, Qt::AlignVCenter);

    cells.remove = new QToolButton();
    cells.remove->setObjectName(QStringLiteral("ingredientDelete"));
    cells.remove->setAutoRaise(true);
    cells.remove->setCursor(Qt::PointingHandCursor);
    cells.remove->setIcon(materialIcon(u"block", text, kTableIconSize));
    cells.remove->setIconSize(QSize(kTableIconSize, kTableIconSize));
    cells.remove->setToolTip(texts.deleteEntry);
    connect(cells.remove, &QToolButton::clicked, this, [this, id] {
        emitEdit({IngredientEdit::Kind::remove, id, {}, {}});
    });
    m_grid->addWidget(cells.remove, row, 2, Qt::AlignCenter);

    // Holds exactly the widgets placed in the grid, since rebuild() removes these; the name,
    // amount and unit go with their parent line. A grid widget left out here would stay behind
    // after a rebuild.
    m_cells << cells.category << line << cells.remove;
    m_rows.append(cells);
}

void RecipeIngredientTable::addBookedRow(const ShoppingListEntriesData &ingredient, int row)
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor grey = withAlpha(themeTextColor(), kBookedRowAlpha);
    Row cells;
    cells.ingredientId = ingredient.id;
    // Keeps openUnitMenu() away from this row, whose unit button is null.
    cells.booked = true;

    TextStyle body = textStyleBody();
    body.color = grey;
    TextStyle bold = textStyleBodyBold();
    bold.color = grey;

    cells.categoryLabel = new QLabel(shoppingCategoryLabel(ingredient.shoppingCategory, texts));
    cells.categoryLabel->setObjectName(QStringLiteral("ingredientCategoryText"));
    cells.categoryLabel->setTextFormat(Qt::PlainText);
    cells.categoryLabel->setWordWrap(true);
    cells.categoryLabel->setStyleSheet(ingredientLabelCss(body));
    m_grid->addWidget(cells.categoryLabel, row, 0, Qt::AlignVCenter);

    auto *column = new QWidget();
    column->setObjectName(QStringLiteral("ingredientBookedLine"));
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 2, 0, 2);
    columnLayout->setSpacing(0);
    // One arg() call fills all three places in a single pass, so a "%2" inside a name stays as it
    // is. Name Flour, amount text 500 and unit text g give "• Flour • 500 g •".
    cells.line = new QLabel(
        QStringLiteral("\u2022 %1 \u2022 %2 %3 \u2022")
            .arg(ingredient.name, ingredientAmountText(ingredient.amount), entryUnitText(ingredient, texts)));
    // Names are free text; without this QLabel could take one containing tags for rich text.
    cells.line->setTextFormat(Qt::PlainText);
    cells.line->setWordWrap(true);
    cells.line->setStyleSheet(ingredientLabelCss(bold));
    cells.bookedLabel = new QLabel(texts.bookedOnShoppingList);
    cells.bookedLabel->setObjectName(QStringLiteral("ingredientBooked"));
    cells.bookedLabel->setTextFormat(Qt::PlainText);
    cells.bookedLabel->setWordWrap(true);
    TextStyle small = textStyleBodyItalic();
    small.color = grey;
    small.size = fontSize11();
    cells.bookedLabel->setStyleSheet(ingredientLabelCss(small));
    columnLayout->addWidget(cells.line);
    columnLayout->addWidget(cells.bookedLabel);
    m_grid->addWidget(column, row, 1, Qt::AlignVCenter);

    auto *cart = new QLabel();
    cart->setObjectName(QStringLiteral("ingredientCart"));
    cart->setPixmap(materialIconPixmap(u"shopping_cart", grey, kTableIconSize));
    cart->setToolTip(texts.bookedOnShoppingList);
    cart->setAlignment(Qt::AlignCenter);
    m_grid->addWidget(cart, row, 2, Qt::AlignCenter);

    m_cells << cells.categoryLabel << column << cart;
    m_rows.append(cells);
}

QMenu *RecipeIngredientTable::openUnitMenu(const QString &ingredientId)
{
    const auto row = std::find_if(m_rows.cbegin(), m_rows.cend(), [&ingredientId](const Row &candidate) {
        return candidate.ingredientId == ingredientId && !candidate.booked;
    });
    if (row == m_rows.cend()) {
        return nullptr;
    }
    // At most one unit menu is open at a time.
    if (m_unitMenu) {
        m_unitMenu->close();
    }
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ingredientUnitMenu"));
    // The menu deletes itself after closing, and the QPointer m_unitMenu then turns null by
    // itself. It is a child of the table, not a cell, so a rebuild leaves it open.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 36px; padding: 6px 24px; }"
                                       "QMenu::separator { height: 16px; }"));
    const QString id = ingredientId;
    for (const UnitMenuItem &item : unitMenuItems(customUnits(), AppState::instance().texts)) {
        if (item.divider) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(item.label);
        action->setData(item.choice);
        const QString choice = item.choice;
        // The edit carries the item's choice, not its label, and the id instead of the row, so it
        // still names the right ingredient if the rows were rebuilt meanwhile.
        connect(action, &QAction::triggered, this, [this, id, choice] {
            emitEdit({IngredientEdit::Kind::unit, id, choice, {}});
        });
    }
    m_unitMenu = menu;
    QToolButton *anchor = row->unit;
    // popup() returns at once and the choice arrives later through triggered. The menu opens at
    // the button's lower left corner: a button 20 high at (100, 300) gives (100, 320).
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
    return menu;
}

// Calls the handler directly, so an owner answering with setIngredients() rebuilds the table while
// the cell that sent the edit is still in its callback. Without a handler the edit is dropped.
void RecipeIngredientTable::emitEdit(IngredientEdit edit)
{
    if (m_onEdit) {
        m_onEdit(edit);
    }
}

void RecipeIngredientTable::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Texts are copied into the widgets when a row is built, so a new language needs new rows.
    if (event->type() == QEvent::LanguageChange) {
        rebuild();
    }
}

void RecipeIngredientTable::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Colours are also fixed into style sheets and icons at building time, so refreshing them
    // takes a full rebuild. This runs on each show; the member flag keeps its state between the
    // calls.
    followRebuilds(this, m_rebuildConnected, [this] {
        rebuild();
    });
}

} // namespace velmar
