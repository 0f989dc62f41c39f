/*
 * Builds the dialog for one shopping position and turns what is entered into calls of the caller's
 * handler. The typed name and amount stay in their fields until submit reads them, while category,
 * unit and own unit live in members that the menu callbacks update. The menus are set from those
 * members, never read back at submit. The constructor creates the menus without items and ends
 * with retranslate, which fills them and calls showUnit; later unit choices go through showUnit as
 * well. Two coroutine functions at the end open the dialog and let a caller wait for its end.
 */
#include "provisioning/shopping_positions_editor.h"

#include "app/app_state.h"
#include "app/ui_scale.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/menu_dropdown.h"
#include "provisioning/shopping_amounts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kDialogWidth = 440;
constexpr int kUnitMenuWidth = 120;

// Each item carries the category's enum number as an int, which the menu callback casts back. The
// order and the labels both depend on the texts, so the items must be built again after a language
// change.
QList<MenuDropdownItem> categoryItems(const AppTexts &texts)
{
    QList<MenuDropdownItem> items;
    for (const ShoppingCategory category : categoryMenuOrder(texts)) {
        items.append({QVariant::fromValue(static_cast<int>(category)), shoppingCategoryLabel(category, texts)});
    }
    return items;
}

// Counts through the enum's numbers, so the units must run from 0 to shoppingUnitCount - 1 without
// gaps; a unit outside that range would never be offered.
QList<MenuDropdownItem> unitItems(const AppTexts &texts)
{
    QList<MenuDropdownItem> items;
    for (int index = 0; index < shoppingUnitCount; ++index) {
        const auto unit = static_cast<ShoppingUnit>(index);
        items.append({QVariant::fromValue(index), shoppingUnitLabel(unit, texts)});
    }
    return items;
}

// The user's own word is both value and label, as it has no translation; the callback therefore
// reads a text here, not a number.
QList<MenuDropdownItem> ownUnitItems(const QStringList &units)
{
    QList<MenuDropdownItem> items;
    for (const QString &unit : units) {
        items.append({QVariant(unit), unit});
    }
    return items;
}

} // namespace

// Without an entry the members keep their defaults, category other and unit piece. An
// options.customUnits that is set but empty counts as given: the user's own units do not replace
// it, and choosing custom then shows the hint.
ShoppingPositionsEditor::ShoppingPositionsEditor(QWidget *context,
                                                 ShoppingPositionHandler onAdd,
                                                 ShoppingPositionsEditorOptions options)
    : AppDialog(context)
    , m_onAdd(std::move(onAdd))
    , m_editMode(options.editMode)
    , m_customUnits(options.customUnits.value_or(AppState::instance().user.customShoppingUnits))
{
    setObjectName(QStringLiteral("shoppingPositionsEditor"));
    const AppTexts &texts = AppState::instance().texts;
    QString nameText;
    QString amountText;
    if (options.entry) {
        nameText = options.entry->name;
        // An amount of 0 leaves the field empty rather than showing "0"; submitted unchanged, the
        // empty field reads as 0 again.
        amountText = options.entry->amount == 0.0 ? QString() : formatAmount(options.entry->amount);
        // Only the members are set here, because the menus do not exist yet; retranslate shows
        // these values at the end.
        m_category = options.entry->shoppingCategory;
        m_unit = options.entry->unit;
        m_customUnit = options.entry->customUnit;
    }

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_intro = new QLabel(content);
    m_intro->setObjectName(QStringLiteral("positionsIntro"));
    m_intro->setWordWrap(true);
    m_intro->setTextFormat(Qt::PlainText);
    column->addWidget(m_intro);

    m_categoryMenu = new MenuDropdown(content);
    m_categoryMenu->setObjectName(QStringLiteral("categoryMenu"));
    m_categoryMenu->setOnChanged([this](const QVariant &value) {
        chooseCategory(static_cast<ShoppingCategory>(value.toInt()));
    });
    column->addWidget(m_categoryMenu, 0, Qt::AlignLeft);

    CatalogueNameFieldOptions nameOptions;
    nameOptions.label = texts.nameProvisioning;
    nameOptions.icon = InputIcon{QStringLiteral("fileDocumentOutline"), InputIcon::Font::mdi};
    nameOptions.loadNames = std::move(options.loadNames);
    m_nameField = new CatalogueNameField(std::move(nameOptions), content);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_nameField->setText(nameText);
    column->addWidget(m_nameField);

    auto *amountRow = new QHBoxLayout;
    amountRow->setSpacing(12);
    AppTextFormFieldOptions amountOptions;
    amountOptions.label = texts.amountProvisioning;
    amountOptions.text = amountText;
    amountOptions.keyboardKind = KeyboardKind::number;
    amountOptions.maxLines = 1;
    amountOptions.icon = InputIcon{QStringLiteral("scaleBalance"), InputIcon::Font::mdi};
    amountOptions.showIcon = true;
    // The pattern admits point and comma, so a decimal can be typed either way. It describes
    // single characters, not a whole number; amountFromInput decides what the finished text is
    // worth.
    amountOptions.inputFormatters = {allowCharacters(QStringLiteral("[0-9.,]"))};
    amountOptions.onSubmitted = [this](const QString &) {
        submit();
    };
    m_amountField = new AppTextFormField(std::move(amountOptions), content);
    m_amountField->setObjectName(QStringLiteral("amountField"));
    amountRow->addWidget(m_amountField, 1);
    // Has to wait until the amount field exists, which is built after the name field.
    m_nameField->setFocusTarget(m_amountField);
    column->addLayout(amountRow);

    // The units in a row of their own, so that a narrow window keeps the amount field wide enough.
    auto *unitRow = new QHBoxLayout;
    unitRow->setSpacing(12);

    m_unitMenu = new MenuDropdown(content);
    m_unitMenu->setObjectName(QStringLiteral("unitMenu"));
    m_unitMenu->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_unitMenu->setDropdownWidth(kUnitMenuWidth);
    m_unitMenu->setOnChanged([this](const QVariant &value) {
        chooseUnit(static_cast<ShoppingUnit>(value.toInt()));
    });
    unitRow->addWidget(m_unitMenu, 0, Qt::AlignVCenter);

    m_customUnitMenu = new MenuDropdown(content);
    m_customUnitMenu->setObjectName(QStringLiteral("customUnitMenu"));
    m_customUnitMenu->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_customUnitMenu->setOnChanged([this](const QVariant &value) {
        chooseCustomUnit(value.toString());
    });
    unitRow->addWidget(m_customUnitMenu, 0, Qt::AlignVCenter);

    m_customUnitsHint = new QLabel(content);
    m_customUnitsHint->setObjectName(QStringLiteral("customUnitsHint"));
    m_customUnitsHint->setTextFormat(Qt::PlainText);
    unitRow->addWidget(m_customUnitsHint, 0, Qt::AlignVCenter);
    unitRow->addStretch(1);
    column->addLayout(unitRow);
    column->addStretch(1);

    setContent(content, ContentHeight::content);
    setContentWidth(kDialogWidth);

    m_confirm = addIconAction(u"checkCircle", texts.positions);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    connect(m_confirm, &QToolButton::clicked, this, &ShoppingPositionsEditor::submit);
    m_close = addIconAction(u"closeCircleOutline", texts.close);
    m_close->setObjectName(QStringLiteral("closeButton"));
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);

    // Must follow the creation of all widgets, the two action buttons included, because
    // retranslate uses each of them without a null check.
    retranslate();
    m_nameField->setFocus(Qt::OtherFocusReason);
}

void ShoppingPositionsEditor::submit()
{
    // Both texts are copied before the handler runs, so nothing it does to the dialog changes the
    // position being reported.
    const double amount = amountFromInput(m_amountField->text());
    const QString name = m_nameField->text();
    // The handler may delete this dialog. The QPointer then turns null, and the check after the
    // call keeps the code below from touching members of a destroyed object.
    QPointer<ShoppingPositionsEditor> self(this);
    if (m_onAdd) {
        // A copy: the caller's handler may close this dialog.
        const ShoppingPositionHandler onAdd = m_onAdd;
        onAdd(name, amount, m_unit, m_customUnit, m_category);
    }
    if (!self) {
        return;
    }
    // The handler returns nothing, so it cannot ask the editor to stay open: in edit mode one
    // submit closes the dialog whatever the name or amount was.
    if (m_editMode) {
        closeWith(true);
        return;
    }
    m_nameField->setText(QString());
    m_amountField->setText(QString());
    m_nameField->setFocus(Qt::OtherFocusReason);
}

// The member is what submit reports; setting the menu too keeps both alike when the choice comes
// from code and not from the menu.
void ShoppingPositionsEditor::chooseCategory(ShoppingCategory category)
{
    m_category = category;
    m_categoryMenu->setValue(static_cast<int>(category));
}

// Keeps the own unit empty for every fixed unit. With own units "jar" and "net", choosing custom
// stores "jar", so a submit works without touching the second menu; choosing piece afterwards
// clears it. Choosing custom again goes back to "jar" even if "net" was picked. Without own units,
// custom leaves the stored text as it is.
void ShoppingPositionsEditor::chooseUnit(ShoppingUnit unit)
{
    m_unit = unit;
    if (unit != ShoppingUnit::custom) {
        m_customUnit.clear();
    } else if (!m_customUnits.isEmpty()) {
        m_customUnit = m_customUnits.first();
    }
    showUnit();
}

// Stores the text without checking it against the offered units and leaves m_unit alone, so it
// belongs to the time when custom is chosen.
void ShoppingPositionsEditor::chooseCustomUnit(const QString &customUnit)
{
    m_customUnit = customUnit;
    showUnit();
}

// Qt sends LanguageChange when the translation changes. The choices survive it, since retranslate
// only reads the members that hold them.
void ShoppingPositionsEditor::changeEvent(QEvent *event)
{
    AppDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void ShoppingPositionsEditor::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.positions);
    m_intro->setText(texts.hereEnterItemsOpenShopping);
    m_intro->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    m_nameField->setLabel(texts.nameProvisioning);
    m_amountField->setLabel(texts.amountProvisioning);
    // New items come first and the value after them, so that the selection is made among the items
    // in the current language.
    m_categoryMenu->setItems(categoryItems(texts));
    m_categoryMenu->setValue(static_cast<int>(m_category));
    m_unitMenu->setItems(unitItems(texts));
    m_customUnitsHint->setText(texts.customUnits);
    m_customUnitsHint->setStyleSheet(
        QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyItalic().css()));
    m_confirm->setToolTip(texts.positions);
    m_close->setToolTip(texts.close);
    showUnit();
}

void ShoppingPositionsEditor::showUnit()
{
    m_unitMenu->setValue(static_cast<int>(m_unit));
    const bool custom = m_unit == ShoppingUnit::custom;
    m_customUnitMenu->setItems(ownUnitItems(m_customUnits));
    if (custom && !m_customUnits.isEmpty()) {
        m_customUnitMenu->setValue(m_customUnits.contains(m_customUnit) ? m_customUnit : m_customUnits.first());
    }
    // The two conditions exclude each other: custom with own units shows the menu, custom without
    // them the hint, and a fixed unit neither.
    m_customUnitMenu->setVisible(custom && !m_customUnits.isEmpty());
    m_customUnitsHint->setVisible(custom && m_customUnits.isEmpty());
}

QCoro::Task<> showShoppingPositionsEditor(ShoppingPositionHandler onAdd,
                                          QWidget *context,
                                          std::optional<ShoppingListEntriesData> entry,
                                          bool editMode)
{
    ShoppingPositionsEditorOptions options;
    options.entry = std::move(entry);
    options.editMode = editMode;
    auto editing = showShoppingPositionsEditor(std::move(onAdd), context, std::move(options));
    co_await std::move(editing);
}

// A QCoro task runs at once up to its first suspension, so the editor is built, and `context`
// used, before the caller gets the task back. Awaiting it serves to learn when the dialog has
// closed.
QCoro::Task<>
showShoppingPositionsEditor(ShoppingPositionHandler onAdd, QWidget *context, ShoppingPositionsEditorOptions options)
{
    auto shown = openDialog(new ShoppingPositionsEditor(context, std::move(onAdd), std::move(options)));
    co_await std::move(shown);
}

} // namespace velmar
