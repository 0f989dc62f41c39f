#pragma once

#include "cruises/cruises_data.h"
#include "messaging/notification_data.h"
#include "provisioning/recipe_ingredients.h"
#include "provisioning/shopping_positions_editor.h"

#include <QCoroTask>

#include <QPointer>
#include <QString>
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
class Logger;
enum class HelpTopic;
class RecipeIngredientTable;
struct IngredientEdit;

// What the recipe editors read, write and open outside themselves. The defaults are the application's own;
// tests replace members to script them.
struct RecipeEditorServices {
    // The ingredients stored for a cruise recipe; none when they could not be read.
    std::function<QCoro::Task<std::optional<QList<ShoppingListEntriesData>>>(QString recipeId)> loadIngredients;
    // The whole-cruise save (CruisesData::cruisesDataSaveAndChange): the cruise as saved; raises a failure.
    std::function<QCoro::Task<CruisesData>(QPointer<QWidget> context, CruisesData cruise, CruiseSaveOptions options)>
        saveCruise;
    // One recipe of the cruise on its own (the cook's save); raises a failure.
    std::function<QCoro::Task<>(QString cruiseId, RecipeData recipe)> saveRecipe;
    // A catalogue recipe as the signed-in user's; whether it was stored.
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, RecipeData recipe)> saveCatalogRecipe;
    // Asks for one of the lists; none when closed without a choice.
    std::function<QCoro::Task<std::optional<ShoppingListData>>(QWidget *context, QList<ShoppingListData> lists)>
        chooseList;
    // The position dialog in adding mode; completes when it has closed.
    std::function<QCoro::Task<>(QWidget *context, ShoppingPositionHandler onAdd)> addPositions;
    // The catalogue search with scaling to `persons`; none when closed without a choice.
    std::function<QCoro::Task<std::optional<RecipeData>>(QWidget *context, int persons)> searchCatalog;
    // Stores one notification; whether it was stored.
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, NotificationData notification)> saveNotification;
    // How long the save buttons and leaving wait for a save.
    std::chrono::milliseconds saveTimeout = std::chrono::seconds(15);

    [[nodiscard]] static RecipeEditorServices defaults();
    // The defaults in every member left empty.
    void fillDefaults();
};

// What every recipe editor shares: the app bar with back and help, one card, the ingredient section (add
// button, heading, ingredient table, the position dialog) and leaving by the back button or Escape. Where the
// recipe lives is the editor's own: it is looked up again after every wait.
class RecipeIngredientsEditor : public QWidget
{
    Q_OBJECT

public:
    // The position dialog; every confirmed position becomes a new ingredient (see ingredientsAdded()).
    QCoro::Task<> addIngredients();
    // Leaving, as the back button and Escape do.
    virtual QCoro::Task<> back() = 0;

    // The edited recipe; null when it is no longer there.
    [[nodiscard]] virtual RecipeData *recipe() = 0;

    [[nodiscard]] RecipeIngredientTable *table() const { return m_table; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

Q_SIGNALS:
    void rebuilt();

protected:
    // Builds the app bar and the empty card; `objectNamePrefix` prefixes the object names, `logName` the log
    // lines.
    RecipeIngredientsEditor(
        RecipeEditorServices services, HelpTopic help, QString objectNamePrefix, QString logName, QWidget *parent);

    // The row of the add button and `moreButtons`, the heading and the ingredient table, at the card's end.
    void addIngredientSection(const QList<QToolButton *> &moreButtons);
    // The first look: texts, colours and rows.
    virtual void finishSetUp();
    // After new ingredients were appended at the end of the recipe's list; they stay there unless the editor
    // orders them.
    virtual void ingredientsAdded(RecipeData &recipe);
    [[nodiscard]] bool shown() const;
    void closeScreen(const QVariant &result = QVariant());
    void applyEdit(const IngredientEdit &edit);
    virtual void rebuild() = 0;
    // Each calls the shared part for the heading and the add button.
    virtual void retranslate();
    virtual void restyle();

    [[nodiscard]] QVBoxLayout *cardLayout() const { return m_cardLayout; }

    [[nodiscard]] Logger &log() const;

    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

    RecipeEditorServices m_services;
    QString m_objectNamePrefix;
    QString m_logName;
    bool m_closed = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    HelpButton *m_help;
    QVBoxLayout *m_cardLayout = nullptr;
    QToolButton *m_addButton = nullptr;
    QLabel *m_heading = nullptr;
    RecipeIngredientTable *m_table = nullptr;
};

// What both editors of a cruise's recipe share: the cruise they work on (shared with their opener) and the
// recipe found there by id after every wait, the header line at the card's top, and the stored ingredients
// read on opening.
class RecipeIngredientsPage : public RecipeIngredientsEditor
{
    Q_OBJECT

public:
    // Reads the stored ingredients into the recipe; a failed read keeps those held.
    QCoro::Task<> _refreshEntriesFromDb();

    [[nodiscard]] CruisesData &cruise() { return *m_cruise; }

    // The recipe in the cruise; null when the cruise no longer holds it.
    [[nodiscard]] RecipeData *recipe() override;

    [[nodiscard]] QLabel *headerLabel() const { return m_header; }

protected:
    // Builds the app bar and the card up to the header line.
    RecipeIngredientsPage(std::shared_ptr<CruisesData> cruise,
                          QString recipeId,
                          RecipeEditorServices services,
                          HelpTopic help,
                          QString objectNamePrefix,
                          QString logName,
                          QWidget *parent);

    // The first look, then the stored ingredients.
    void finishSetUp() override;
    void restyle() override;

    std::shared_ptr<CruisesData> m_cruise;
    QString m_recipeId;
    QLabel *m_header = nullptr;
};

// The skipper's editor of one planned recipe of a cruise: the ingredients are added, changed, deleted,
// multiplied, put on a shopping list of the cruise, loaded from the recipe catalogue and saved with the
// cruise; a per-person copy goes into the user's recipe catalogue.
//
// The screen works on its cruise (shared with its opener) and finds its recipe there by id after every
// wait; whatever it changes is part of that cruise at once.
class RecipeAddChangeScreen : public RecipeIngredientsPage
{
    Q_OBJECT

public:
    RecipeAddChangeScreen(std::shared_ptr<CruisesData> cruise,
                          QString recipeId,
                          RecipeEditorServices services = {},
                          QWidget *parent = nullptr);

    // Asks for a factor and multiplies the open amounts by it.
    QCoro::Task<> multiplyAmounts();
    // Puts the open ingredients on a list the user chooses and saves the cruise with both in one save. On a
    // failed save the new entries leave the list, the ingredients are open again and "Save failed" is shown.
    QCoro::Task<> ingredientsToShoppingList();
    QCoro::Task<> loadFromCatalog();
    QCoro::Task<> _saveRecipePlanWithSnackbar();
    QCoro::Task<> _saveRecipeToCatalog();
    // Leaving: offers to put open ingredients on a list first.
    QCoro::Task<> back() override;

    [[nodiscard]] QToolButton *catalogLoadButton() const { return m_loadButton; }

    [[nodiscard]] QToolButton *saveToCatalogButton() const { return m_toCatalogButton; }

    [[nodiscard]] QToolButton *saveButton() const { return m_saveButton; }

    [[nodiscard]] QToolButton *toShoppingListButton() const { return m_cartButton; }

    [[nodiscard]] QToolButton *multiplyButton() const { return m_multiplyButton; }

private:
    void rebuild() override;
    void retranslate() override;
    void restyle() override;
    // Takes a booking's entries out of the cruise's lists (here and in every copy of the cruise) and, when
    // the save failed, opens its ingredients again.
    void settleBooking(const IngredientBooking &booking, bool failed);

    bool m_busy = false;
    QLabel *m_title = nullptr;
    QToolButton *m_loadButton = nullptr;
    QToolButton *m_toCatalogButton = nullptr;
    QToolButton *m_saveButton = nullptr;
    QToolButton *m_cartButton = nullptr;
    QToolButton *m_multiplyButton = nullptr;
};

// The header line of a recipe editor: the cook, the recipe's name (when given) and the cooking time, set
// apart by four-point stars.
[[nodiscard]] QString
recipeHeaderText(const QString &cook, const std::optional<QString> &name, const QDateTime &cookingDateTime);

// Pushes the skipper's editor of the recipe `recipeId` of `cruise` over `context` and completes, when it
// has closed, with the cruise as the editor left it (the recipe's changes in it).
QCoro::Task<CruisesData>
openRecipeAddChangeScreen(QWidget *context, CruisesData cruise, QString recipeId, RecipeEditorServices services = {});

} // namespace velmar
