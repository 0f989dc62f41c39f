#include "provisioning/shopping_positions_editor.h"

namespace velmar
{

ShoppingPositionsEditor::ShoppingPositionsEditor(QWidget *context,
                                                 ShoppingPositionHandler onAdd,
                                                 ShoppingPositionsEditorOptions options)
    : AppDialog(context)
    , m_onAdd(std::move(onAdd))
    , m_editMode(options.editMode)
{
}

void ShoppingPositionsEditor::submit() {}

void ShoppingPositionsEditor::chooseCategory(ShoppingCategory category)
{
    m_category = category;
}

void ShoppingPositionsEditor::chooseUnit(ShoppingUnit unit)
{
    m_unit = unit;
}

void ShoppingPositionsEditor::chooseCustomUnit(const QString &customUnit)
{
    m_customUnit = customUnit;
}

void ShoppingPositionsEditor::changeEvent(QEvent *event)
{
    AppDialog::changeEvent(event);
}

void ShoppingPositionsEditor::retranslate() {}

void ShoppingPositionsEditor::showUnit() {}

QCoro::Task<> showShoppingPositionsEditor(ShoppingPositionHandler onAdd,
                                          QWidget *context,
                                          std::optional<ShoppingListEntriesData> entry,
                                          bool editMode)
{
    ShoppingPositionsEditorOptions options;
    options.entry = std::move(entry);
    options.editMode = editMode;
    co_await showShoppingPositionsEditor(std::move(onAdd), context, std::move(options));
}

QCoro::Task<>
showShoppingPositionsEditor(ShoppingPositionHandler onAdd, QWidget *context, ShoppingPositionsEditorOptions options)
{
    co_await openDialog(new ShoppingPositionsEditor(context, std::move(onAdd), std::move(options)));
}

} // namespace velmar
