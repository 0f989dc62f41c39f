#pragma once

#include "app/widgets/dialogs.h"
#include "provisioning/catalogue_name_field.h"
#include "provisioning/shopping_list_data.h"

#include <QCoroTask>

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace velmar
{

class AppTextFormField;
class MenuDropdown;

// Receives one confirmed position; what it does with it is the caller's. The name is as typed (not trimmed,
// possibly empty); the amount is 0 when the amount field does not read as a number.
using ShoppingPositionHandler = std::function<void(
    QString name, double amount, ShoppingUnit unit, QString customUnit, ShoppingCategory shoppingCategory)>;

struct ShoppingPositionsEditorOptions {
    // The position to edit; none when adding.
    std::optional<ShoppingListEntriesData> entry;
    // True: the dialog closes after one submit. False: it stays open for the next position.
    bool editMode = false;
    // The own units offered for `custom`; none: the signed-in user's customShoppingUnits.
    std::optional<QStringList> customUnits;
    // The completion names of the name field; empty: CatalogueNameSuggestions::load.
    CatalogueNamesLoader loadNames;
};

// The "Positions" dialog in which one position (category, name, amount, unit, own unit) is typed. Enter in
// the amount field or the confirm button submits: onAdd gets the position; in edit mode the dialog closes,
// otherwise name and amount are emptied and the focus goes back to the name field, while category, unit and
// own unit stay for the next position. Enter in the name field takes the completion and moves to the amount
// field without submitting. The close button closes without submitting.
class ShoppingPositionsEditor : public AppDialog
{
    Q_OBJECT

public:
    ShoppingPositionsEditor(QWidget *context,
                            ShoppingPositionHandler onAdd,
                            ShoppingPositionsEditorOptions options = {});

    // Submits what is typed, as the confirm button does.
    void submit();

    [[nodiscard]] ShoppingCategory category() const { return m_category; }

    [[nodiscard]] ShoppingUnit unit() const { return m_unit; }

    [[nodiscard]] QString customUnit() const { return m_customUnit; }

    // Menu choices, as the user makes them.
    void chooseCategory(ShoppingCategory category);
    void chooseUnit(ShoppingUnit unit);
    void chooseCustomUnit(const QString &customUnit);

    [[nodiscard]] MenuDropdown *categoryMenu() const { return m_categoryMenu; }

    [[nodiscard]] CatalogueNameField *nameField() const { return m_nameField; }

    [[nodiscard]] AppTextFormField *amountField() const { return m_amountField; }

    [[nodiscard]] MenuDropdown *unitMenu() const { return m_unitMenu; }

    // The own-unit menu: shown only for `custom` when there are own units.
    [[nodiscard]] MenuDropdown *customUnitMenu() const { return m_customUnitMenu; }

    // "Custom units": shown only for `custom` without own units.
    [[nodiscard]] QLabel *customUnitsHint() const { return m_customUnitsHint; }

    [[nodiscard]] QToolButton *confirmButton() const { return m_confirm; }

    [[nodiscard]] QToolButton *closeButton() const { return m_close; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void showUnit();

    ShoppingPositionHandler m_onAdd;
    bool m_editMode;
    QStringList m_customUnits;
    ShoppingCategory m_category = ShoppingCategory::other;
    ShoppingUnit m_unit = ShoppingUnit::piece;
    QString m_customUnit;
    QLabel *m_intro = nullptr;
    MenuDropdown *m_categoryMenu = nullptr;
    CatalogueNameField *m_nameField = nullptr;
    AppTextFormField *m_amountField = nullptr;
    MenuDropdown *m_unitMenu = nullptr;
    MenuDropdown *m_customUnitMenu = nullptr;
    QLabel *m_customUnitsHint = nullptr;
    QToolButton *m_confirm = nullptr;
    QToolButton *m_close = nullptr;
};

// Opens the position editor over `context` and completes when it has closed. `entry` fills the fields
// (`formatAmount` of its amount, empty for 0); `editMode` closes the dialog after one submit.
QCoro::Task<> showShoppingPositionsEditor(ShoppingPositionHandler onAdd,
                                          QWidget *context,
                                          std::optional<ShoppingListEntriesData> entry = std::nullopt,
                                          bool editMode = false);
// The same with every option (own units and completion names given, for example).
QCoro::Task<>
showShoppingPositionsEditor(ShoppingPositionHandler onAdd, QWidget *context, ShoppingPositionsEditorOptions options);

} // namespace velmar
