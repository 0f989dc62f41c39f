#pragma once

#include "cruises/cruises_data.h"
#include "provisioning/cooking_list_editor.h"
#include "provisioning/shopping_list_dialogs.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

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

// The AI recipe suggestions as the skipper's recipes card reaches them.
struct RecipeAiJoin {
    // The key of the current AI model; empty (or no function): no model and key are set up.
    std::function<QString()> currentApiKey;
    // The request page, the suggestion and the suggestion list; completes when the list has closed, with the
    // cruise as the list left it, or none when nothing was asked for.
    std::function<QCoro::Task<std::optional<CruisesData>>(QWidget *context, CruisesData cruise)> suggestRecipes;
};

// Where the recipe screens of a cruise reach features built elsewhere. Empty members are absent.
struct CruiseRecipesJoins {
    RecipeAiJoin ai;
};

// The joins in use; the later features assign their member at start-up, tests what they observe.
[[nodiscard]] CruiseRecipesJoins &cruiseRecipesJoins();

// What the recipes card and the crew's recipe page read, write and open. The defaults are the application's
// own; tests replace members to script them.
struct CruiseRecipesServices {
    // The cooking list editor of `recipe` (edited in place); its answer.
    std::function<QCoro::Task<AddChangeFunction>(
        QWidget *context, CruisesData cruise, std::shared_ptr<RecipeData> recipe, AddChangeFunction mode)>
        editPlanEntry;
    // The skipper's recipe editor and the cook's editor of one recipe: the cruise as they left it.
    std::function<QCoro::Task<CruisesData>(QWidget *context, CruisesData cruise, QString recipeId)> openRecipeEditor;
    std::function<QCoro::Task<CruisesData>(QWidget *context, CruisesData cruise, QString recipeId)>
        openCrewRecipeEditor;
    // The whole-cruise save in one transaction, without an overlay of its own, keeping only the named recipes
    // of this copy: the cruise as saved. Raises on failure.
    std::function<QCoro::Task<CruisesData>(
        QPointer<QWidget> context, CruisesData cruise, QSet<QString> changedRecipeIds)>
        saveCruise;
    // Deletes a cruise recipe in the backend; whether it was deleted.
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, QString recipeId)> deleteRecipe;
    // The list chooser with "New list"; none when closed without a choice.
    std::function<QCoro::Task<std::optional<ShoppingListChoice>>(QWidget *context, QList<ShoppingListData> lists)>
        chooseList;
    // The name of a new list for the booking; empty when the question was closed.
    std::function<QCoro::Task<QString>(QWidget *context)> askListName;

    [[nodiscard]] static CruiseRecipesServices defaults();
    // The defaults in every member left empty.
    void fillDefaults();
};

// The text of a recipe's cooking time on the recipe screens: "E dd.MM HH:mm" in the current locale, also for
// a recipe that is not planned.
[[nodiscard]] QString recipeTimeText(const QDateTime &cookingDateTime);
// The skipper's row ("<time>: <cook> - <dish>") and the crew's card ("<time>: <dish> - <cook>").
[[nodiscard]] QString skipperRecipeRowText(const RecipeData &recipe);
[[nodiscard]] QString crewRecipeCardText(const RecipeData &recipe);

// The skipper's card of a cruise's cooking plan: who cooks what and when, one row per recipe in the cruise's
// order. A new or tapped entry opens the cooking list editor and goes on into the recipe editor; a row is
// deleted; the cart puts every unbooked ingredient on a shopping list; the robot asks an AI model. It works
// on the cruise it is given, which must outlive it, and calls `onChanged` after every change.
class CruisesSkipperRecipesWidget : public QWidget
{
    Q_OBJECT

public:
    CruisesSkipperRecipesWidget(CruisesData *cruise,
                                std::function<void()> onChanged,
                                CruiseRecipesServices services = {},
                                QWidget *parent = nullptr);

    // A new entry (`add`, at the end) or the entry of that id (`change`): the cooking list editor, the save,
    // the recipe editor and the save again.
    QCoro::Task<> _recipeAddChange(AddChangeFunction mode, QString recipeId = {});
    // Saves the cruise keeping this copy of the recipe; a failure says so and the flow goes on.
    QCoro::Task<> _persistCruise(QString recipeId);
    // Asks, takes the recipe out and deletes it in the backend; a refusal brings it back and says so.
    QCoro::Task<> _recipeDelete(QString recipeId);
    // Puts every unbooked ingredient of the plan on a chosen or new list, identical items added up, in one
    // whole-cruise save; a failed save leaves lists and ingredients as they were.
    QCoro::Task<> _createShoppingListFromRecipes();
    QCoro::Task<> _aiSuggestRecipes();

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

    [[nodiscard]] QToolButton *aiButton() const { return m_aiButton; }

    [[nodiscard]] QToolButton *bookingButton() const { return m_bookingButton; }

    // One row per recipe, in the cruise's order.
    struct Row {
        QString recipeId;
        QWidget *row = nullptr;
        QToolButton *deleteButton = nullptr;
        QLabel *text = nullptr;
    };

    [[nodiscard]] const QList<Row> &rows() const { return m_rows; }

    // Shows the cruise's recipes as they are now.
    void redraw();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] bool shown() const;
    void changed();
    void retranslate();
    void restyle();

    CruisesData *m_cruise;
    std::function<void()> m_onChanged;
    CruiseRecipesServices m_services;
    bool m_busy = false;

    QToolButton *m_addButton = nullptr;
    QToolButton *m_aiButton = nullptr;
    QToolButton *m_bookingButton = nullptr;
    QLabel *m_starIcon = nullptr;
    QLabel *m_dishIcon = nullptr;
    QLabel *m_title = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<Row> m_rows;
};

// The crew's page of a cruise's cooking plan: one card per recipe in the cruise's order, its instructions on a
// tap, and the cook's editor for the recipes the signed-in member cooks; without recipes only the text
// "Recipe".
class CruisesRecipesScreen : public QWidget
{
    Q_OBJECT

public:
    explicit CruisesRecipesScreen(CruisesData cruise, CruiseRecipesServices services = {}, QWidget *parent = nullptr);

    // The instructions of the recipe of that id, when it has any.
    QCoro::Task<> showInstructions(QString recipeId);
    // The cook's editor of that recipe; the page shows the recipe as the editor left it.
    QCoro::Task<> editRecipe(QString recipeId);

    [[nodiscard]] const CruisesData &cruise() const { return m_cruise; }

    struct Card {
        QString recipeId;
        QWidget *card = nullptr;
        QLabel *text = nullptr;
        QLabel *infoIcon = nullptr;        // null without instructions
        QToolButton *editButton = nullptr; // null unless the signed-in user cooks it
    };

    [[nodiscard]] const QList<Card> &cards() const { return m_cards; }

    // The text shown without recipes, or null.
    [[nodiscard]] QLabel *emptyLabel() const { return m_emptyLabel; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] bool shown() const;
    void redraw();

    CruisesData m_cruise;
    CruiseRecipesServices m_services;
    AppBar *m_appBar;
    HelpButton *m_help;
    QVBoxLayout *m_column = nullptr;
    QLabel *m_emptyLabel = nullptr;
    QList<Card> m_cards;
    bool m_rebuildConnected = false;
};

// Pushes the crew's recipe page of `cruise` over `context` and completes when it has closed (the cruise hub's
// join).
QCoro::Task<> openCruisesRecipesScreen(QWidget *context, CruisesData cruise, std::function<void()> onChanged);

} // namespace velmar
