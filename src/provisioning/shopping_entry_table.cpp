/*
 * Turns a list of shopping positions into rows of widgets, and what the user does in a row into
 * ShoppingRowEdit values. Data runs in a circle: the owner calls setEntries(), the rows report
 * through emitEdit() to the owner's callback, the owner changes its own list, for field changes
 * with applyShoppingRowEdit(), and calls setEntries() again. The table leaves its entries
 * untouched and builds the rows from scratch each time. Edits name their entry by id, which is why
 * copied entries get fresh ids.
 */
#include "provisioning/shopping_entry_table.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/menu_dropdown.h"
#include "provisioning/inline_editable_text.h"
#include "provisioning/provisioning_widgets.h"
#include "provisioning/shopping_amounts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

constexpr int kShoppingRowIconSize = 22;
constexpr int kShoppingAddIconSize = 36;

// The amount as a row shows it: "without amount" for 0 (and for what is no finite number).
QString shoppingRowAmountText(double amount)
{
    // NaN equals nothing, not even itself, so the comparison with 0.0 would let it through;
    // isfinite() catches it along with the infinities.
    if (amount == 0.0 || !std::isfinite(amount)) {
        return AppState::instance().texts.withoutAmount;
    }
    return formatAmount(amount);
}

} // namespace

ShoppingListEntriesData *applyShoppingRowEdit(QList<ShoppingListEntriesData> &entries, const ShoppingRowEdit &edit)
{
    // The non-const begin() detaches a QList that shares its data with a copy, such as the one the
    // table keeps from setEntries(), so the edit reaches only the caller's list. The first entry
    // with the id is taken, and the pointer returned is good only until the list next grows,
    // shrinks or detaches.
    const auto at = std::find_if(entries.begin(), entries.end(), [&edit](const ShoppingListEntriesData &entry) {
        return entry.id == edit.entryId;
    });
    if (at == entries.end()) {
        return nullptr;
    }
    switch (edit.kind) {
    case ShoppingRowEdit::Kind::category:
        at->shoppingCategory = edit.category;
        return &*at;
    case ShoppingRowEdit::Kind::name:
        at->name = edit.text;
        return &*at;
    case ShoppingRowEdit::Kind::amount:
        at->amount = amountFromInput(edit.text);
        return &*at;
    case ShoppingRowEdit::Kind::unit:
        applyUnitChoice(*at, edit.text);
        return &*at;
    case ShoppingRowEdit::Kind::edit:
    case ShoppingRowEdit::Kind::remove:
        break;
    }
    return nullptr;
}

ShoppingListEntriesData newShoppingEntry(const ShoppingListEntriesData &submitted, const QString &listId)
{
    return ShoppingListEntriesData::createNew(submitted.name,
                                              submitted.amount,
                                              submitted.unit,
                                              submitted.shoppingCategory,
                                              listId,
                                              QString(),
                                              submitted.customUnit);
}

QList<ShoppingListEntriesData> copiedShoppingEntries(const QList<ShoppingListEntriesData> &entries,
                                                     const QString &listId)
{
    QList<ShoppingListEntriesData> copies;
    copies.reserve(entries.size());
    for (const ShoppingListEntriesData &entry : entries) {
        // Filled field by field from a default entry rather than copied whole, so that whatever is
        // not named here keeps its default instead of coming along from the other list.
        ShoppingListEntriesData copy;
        // Row edits find their entry by id. If a list were copied in twice with its old ids, a
        // name change would reach only the first of the two entries, and a removal by id would
        // take both.
        copy.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        copy.name = entry.name;
        copy.amount = entry.amount;
        copy.unit = entry.unit;
        copy.customUnit = entry.customUnit;
        copy.shoppingCategory = entry.shoppingCategory;
        copy.shoppingListId = listId;
        copies.append(copy);
    }
    return copies;
}

ShoppingEntryTable::ShoppingEntryTable(bool withEditButton,
                                       std::function<void(const ShoppingRowEdit &)> onEdit,
                                       QWidget *parent)
    : QWidget(parent)
    , m_withEditButton(withEditButton)
    , m_onEdit(std::move(onEdit))
    , m_addButton(provisioningIconButton(QStringLiteral("shoppingEntryAdd"), kShoppingAddIconSize))
    , m_heading(provisioningLabel(QStringLiteral("shoppingEntryHeading")))
    , m_rows(new QVBoxLayout())
{
    setObjectName(QStringLiteral("shoppingEntryTable"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *addRow = new QHBoxLayout();
    addRow->addStretch(1);
    addRow->addWidget(m_addButton);
    addRow->addStretch(1);
    column->addLayout(addRow);
    column->addWidget(m_heading);
    column->addWidget(new ProvisioningDivider(1));
    m_rows->setSpacing(2);
    column->addLayout(m_rows);
    retranslate();
    restyle();
}

void ShoppingEntryTable::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_addButton->setToolTip(texts.positions);
    m_addButton->setAccessibleName(texts.positions);
    m_heading->setText(texts.positions);
}

void ShoppingEntryTable::restyle()
{
    styleProvisioningIconButton(m_addButton, u"add_box", themeTextColor(), kShoppingAddIconSize);
    styleProvisioningLabel(m_heading, textStyleBodyBold());
}

void ShoppingEntryTable::setEntries(const QList<ShoppingListEntriesData> &entries)
{
    // The copy is kept so that changeEvent() can build the rows again without asking the owner.
    m_entries = entries;
    rebuild();
}

void ShoppingEntryTable::finishInlineEdits()
{
    // Finishing one edit may rebuild the table; the old rows only go after the current event.
    QList<QPointer<InlineEditableText>> fields;
    // Collected before any edit ends, because ending one can bring new rows while the loop runs.
    // findChildren() also finds fields in rows that rebuild() has hidden but that are not deleted
    // yet.
    for (InlineEditableText *field : findChildren<InlineEditableText *>()) {
        fields.append(field);
    }
    for (const QPointer<InlineEditableText> &field : std::as_const(fields)) {
        if (field && field->isEditing()) {
            field->finishEditing();
        }
    }
}

QList<QWidget *> ShoppingEntryTable::rows() const
{
    QList<QWidget *> found;
    // Reads the layout, not the child widgets: rows that rebuild() has taken out stay children
    // until they are deleted, but no longer count here.
    for (int at = 0; at < m_rows->count(); ++at) {
        if (QWidget *row = m_rows->itemAt(at)->widget()) {
            found.append(row);
        }
    }
    return found;
}

void ShoppingEntryTable::rebuild()
{
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // A row may be running its own handler (an inline edit ending); it goes once that has returned.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, which is separate from the widget it points to;
        // deleting it leaves the row alive until its deferred deletion.
        delete item;
    }
    for (const ShoppingListEntriesData &entry : std::as_const(m_entries)) {
        m_rows->addWidget(buildRow(entry));
    }
}

void ShoppingEntryTable::emitEdit(const ShoppingRowEdit &edit)
{
    // An empty callback is allowed; edits then go nowhere.
    if (m_onEdit) {
        // A copy: the owner may rebuild the table from it.
        const auto onEdit = m_onEdit;
        onEdit(edit);
    }
}

QWidget *ShoppingEntryTable::buildRow(const ShoppingListEntriesData &entry)
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    // The handlers below take the id by value: `entry` belongs to m_entries, which the next
    // setEntries() replaces while the old row may still be running a handler.
    const QString entryId = entry.id;

    auto *row = new QWidget();
    row->setObjectName(QStringLiteral("shoppingEntryRow"));
    row->setProperty("entryId", entryId);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(8);

    // 1. The category menu.
    auto *category = new MenuDropdown();
    category->setObjectName(QStringLiteral("shoppingEntryCategory"));
    QList<MenuDropdownItem> categories;
    for (ShoppingCategory value : categoryMenuOrder(texts)) {
        categories.append(MenuDropdownItem{int(value), shoppingCategoryLabel(value, texts)});
    }
    // Items and value are set before the change handler, so filling the menu does not reach the
    // owner as an edit.
    category->setItems(categories);
    category->setValue(int(entry.shoppingCategory));
    // With its width hint ignored, the menu shares the free width with the middle column by
    // stretch alone, 1 to 2: of 300 pixels it gets 100 and the middle 200. Long labels so do not
    // shift the columns from row to row.
    category->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    category->setOnChanged([this, entryId](const QVariant &value) {
        emitEdit({ShoppingRowEdit::Kind::category, entryId, {}, ShoppingCategory(value.toInt())});
    });
    line->addWidget(category, 1);

    // 2. Name, amount and unit.
    auto *middle = new QWidget();
    middle->setObjectName(QStringLiteral("shoppingEntryItem"));
    middle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The name above, amount and unit below it, so that long names keep the column's whole width.
    auto *middleLayout = new QVBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    middleLayout->setSpacing(0);
    auto *name = new InlineEditableText(
        entry.name,
        [this, entryId](const QString &changed) {
            emitEdit({ShoppingRowEdit::Kind::name, entryId, changed});
        },
        textStyleBodyBold(),
        text);
    name->setObjectName(QStringLiteral("shoppingEntryName"));
    name->label()->setWordWrap(true);
    name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *amount = new InlineEditableText(
        shoppingRowAmountText(entry.amount),
        [this, entryId](const QString &changed) {
            emitEdit({ShoppingRowEdit::Kind::amount, entryId, changed});
        },
        textStyleBody(),
        text,
        KeyboardKind::number);
    amount->setObjectName(QStringLiteral("shoppingEntryAmount"));
    auto *unit = new QToolButton();
    unit->setObjectName(QStringLiteral("shoppingEntryUnit"));
    unit->setText(entryUnitText(entry, texts));
    unit->setCursor(Qt::PointingHandCursor);
    unit->setAutoRaise(true);
    unit->setStyleSheet(QStringLiteral("QToolButton { %1 border: none; background: transparent; padding: 2px; }")
                            .arg(textStyleBody().css()));
    // The menu is built on each click, so it offers the user's custom units as they are then, not
    // as they were when the row was made.
    connect(unit, &QToolButton::clicked, this, [this, unit, entryId] {
        const AppTexts &texts = AppState::instance().texts;
        auto *menu = new QMenu(unit);
        // Without this, each click would leave one more closed menu behind as a child of the
        // button.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const UnitMenuItem &item : unitMenuItems(AppState::instance().user.customShoppingUnits, texts)) {
            if (item.divider) {
                menu->addSeparator();
                continue;
            }
            // The action fires after this loop has ended, so it holds its own copy of the choice.
            const QString choice = item.choice;
            menu->addAction(item.label, this, [this, entryId, choice] {
                emitEdit({ShoppingRowEdit::Kind::unit, entryId, choice});
            });
        }
        // popup() returns at once, and the pick arrives later through the action. On a button 24
        // pixels high the menu opens at the local point (0, 24), the lower left corner.
        menu->popup(unit->mapToGlobal(QPoint(0, unit->height())));
    });
    // As wide as its text (and room to type a few digits), so that the unit stands right after it.
    amount->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // A text 40 pixels wide gives max(48, 64) = 64, one of 90 pixels gives 98. The limit is not
    // updated later; a changed amount gets its width with the next row built for it.
    amount->setMaximumWidth(std::max(amount->label()->sizeHint().width() + 8, 64));
    middleLayout->addWidget(name);
    auto *amountLine = new QHBoxLayout();
    amountLine->setSpacing(4);
    amountLine->addWidget(amount);
    amountLine->addWidget(unit);
    amountLine->addStretch(1);
    middleLayout->addLayout(amountLine);
    line->addWidget(middle, 2);

    // 3. The row's buttons.
    if (m_withEditButton) {
        auto *edit = provisioningIconButton(QStringLiteral("shoppingEntryEdit"), kShoppingRowIconSize);
        styleProvisioningIconButton(edit, u"edit", text, kShoppingRowIconSize);
        edit->setToolTip(texts.positions);
        connect(edit, &QToolButton::clicked, this, [this, entryId] {
            emitEdit({ShoppingRowEdit::Kind::edit, entryId});
        });
        line->addWidget(edit);
    }
    auto *remove = provisioningIconButton(QStringLiteral("shoppingEntryRemove"), kShoppingRowIconSize);
    styleProvisioningIconButton(remove, u"highlight_off", text, kShoppingRowIconSize);
    remove->setToolTip(texts.deleteEntry);
    connect(remove, &QToolButton::clicked, this, [this, entryId] {
        emitEdit({ShoppingRowEdit::Kind::remove, entryId});
    });
    line->addWidget(remove);
    return row;
}

void ShoppingEntryTable::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The rows keep the texts they were built with, so a new heading is not enough: they are built
    // again from m_entries.
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        rebuild();
    }
}

} // namespace velmar
