#pragma once

#include "provisioning/recipe_editor_screen.h"

#include <QCoroTask>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>

class QLabel;
class QToolButton;

namespace velmar
{

class AppBar;
class AppTextFormField;
class HelpButton;
class RecipeIngredientTable;

// The editor of the crew member who cooks a planned recipe: its name, its instructions and its open
// ingredients. Every save writes the one recipe and tells the cruise's skippers with a notification; leaving
// saves as well and, when that fails, asks whether to stay.
class CrewRecipeEditScreen : public QWidget
{
    Q_OBJECT

public:
    CrewRecipeEditScreen(std::shared_ptr<CruisesData> cruise,
                         QString recipeId,
                         RecipeEditorServices services = {},
                         QWidget *parent = nullptr);

    QCoro::Task<> _refreshEntriesFromDb();
    // Saves the recipe with the fields' texts (at most 15 s) and then notifies the skippers; whether it was
    // saved. With `showMessage` a snack bar says so.
    QCoro::Task<bool> _saveRecipe(bool showMessage);
    // One notification per skipper (creator and co-skippers, not the sender, each once).
    QCoro::Task<> _notifyCreator();
    // The save button: a failed save says so.
    QCoro::Task<> save();
    QCoro::Task<> addIngredients();
    // Leaving: saves; after a failed save asks whether to discard and go back.
    QCoro::Task<> back();

    [[nodiscard]] CruisesData &cruise() { return *m_cruise; }

    [[nodiscard]] RecipeData *recipe();

    [[nodiscard]] AppTextFormField *whatField() const { return m_what; }

    [[nodiscard]] AppTextFormField *instructionsField() const { return m_instructions; }

    [[nodiscard]] RecipeIngredientTable *table() const { return m_table; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *saveButton() const { return m_saveButton; }

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

    [[nodiscard]] QLabel *headerLabel() const { return m_header; }

Q_SIGNALS:
    void rebuilt();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    [[nodiscard]] bool shown() const;
    void applyEdit(const IngredientEdit &edit);
    void rebuild();
    void retranslate();
    void restyle();
    void closeScreen();

    std::shared_ptr<CruisesData> m_cruise;
    QString m_recipeId;
    RecipeEditorServices m_services;
    bool m_closed = false;
    bool m_saving = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    HelpButton *m_help;
    QToolButton *m_saveButton = nullptr;
    QLabel *m_header = nullptr;
    AppTextFormField *m_what = nullptr;
    AppTextFormField *m_instructions = nullptr;
    QToolButton *m_addButton = nullptr;
    QLabel *m_heading = nullptr;
    RecipeIngredientTable *m_table = nullptr;
};

// Pushes the cook's editor of the recipe `recipeId` of `cruise` over `context` and completes, when it has
// closed, with the cruise as the editor left it.
QCoro::Task<CruisesData>
openCrewRecipeEditScreen(QWidget *context, CruisesData cruise, QString recipeId, RecipeEditorServices services = {});

} // namespace velmar
