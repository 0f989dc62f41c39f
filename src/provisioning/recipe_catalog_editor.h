#pragma once

#include "app/widgets/dialogs.h"
#include "provisioning/recipe_editor_screen.h"

#include <QCoroTask>

#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QScrollArea;
class QToolButton;

namespace velmar
{

class AppTextFormField;
class InlineEditableText;

// The recipe as plain text: the name and ":", an empty line, "Ingredients:" with one line per ingredient
// ("name - amount unit", nothing after the dash without an amount), an empty line, "Preparation:" and the
// instructions.
[[nodiscard]] QString recipeAsText(const RecipeData &recipe);

// The editor of one recipe of the user's catalogue: its name and instructions edited in place, its
// ingredients per person (the ingredient table, new ones sorted in by category), ingredients and
// instructions taken from another catalogue recipe, sharing with all users (the owner only), and the recipe
// as text to the clipboard. It edits the recipe object it is given and loads nothing itself. The save button,
// the shared switch and leaving write the whole recipe; a failed save is reported, and leaving after one asks
// whether to stay.
class RecipeCatalogAddChangeScreen : public RecipeIngredientsEditor
{
    Q_OBJECT

public:
    explicit RecipeCatalogAddChangeScreen(std::shared_ptr<RecipeData> recipe,
                                          RecipeEditorServices services = {},
                                          QWidget *parent = nullptr);

    // The save button: at most the save bound; "Recipe saved" or "Save failed". Whether it was stored.
    QCoro::Task<bool> _saveRecipeWithSnackbar();
    // Leaving: saves; after a failed save asks whether to discard and go back.
    QCoro::Task<> back() override;
    // Flips the flag and stores the recipe at once; a failed save flips it back and is reported.
    QCoro::Task<> toggleShared();
    // A catalogue recipe's instructions and ingredients (per person, new ids) into this one; the name stays.
    QCoro::Task<> loadFromCatalog();
    // The recipe as text to the clipboard.
    void share();

    [[nodiscard]] RecipeData *recipe() override { return m_recipe.get(); }

    [[nodiscard]] bool closed() const { return m_closed; }

    [[nodiscard]] InlineEditableText *nameText() const { return m_name; }

    [[nodiscard]] InlineEditableText *descriptionText() const { return m_description; }

    [[nodiscard]] QToolButton *loadButton() const { return m_loadButton; }

    [[nodiscard]] QToolButton *shareButton() const { return m_shareButton; }

    // Null for another owner's recipe.
    [[nodiscard]] QToolButton *sharedButton() const { return m_sharedButton; }

    [[nodiscard]] QToolButton *saveButton() const { return m_saveButton; }

protected:
    void ingredientsAdded(RecipeData &recipe) override;

private:
    QCoro::Task<bool> runSave(QString method);
    void rebuild() override;
    void retranslate() override;
    void restyle() override;

    std::shared_ptr<RecipeData> m_recipe;
    bool m_saving = false;
    bool m_lastSaveStored = false;
    QLabel *m_title = nullptr;
    QToolButton *m_loadButton = nullptr;
    QToolButton *m_shareButton = nullptr;
    QToolButton *m_sharedButton = nullptr;
    QToolButton *m_saveButton = nullptr;
    QLabel *m_whatLabel = nullptr;
    QLabel *m_instructionsLabel = nullptr;
    InlineEditableText *m_name = nullptr;
    InlineEditableText *m_description = nullptr;
    QScrollArea *m_descriptionBox = nullptr;
};

// Pushes the editor over `context` and completes when it has closed: true when it was left after a save that
// went through, false when the user chose to leave after a failed save. `recipe` holds the edits afterwards.
QCoro::Task<bool>
openRecipeCatalogEditor(QWidget *context, std::shared_ptr<RecipeData> recipe, RecipeEditorServices services = {});

// The header of a catalogue recipe: the title and the intro, then "What" bound to the recipe's name and the
// multi-line "Instructions" bound to its description; both write into the recipe as they change. A recipe
// still unplanned gets the current time as its cooking time. It closes with the mode it was opened with (the
// check button, or dismissed beside the card or with Escape) or with `nothing` (the close button).
class RecipeCatalogHeaderDialog : public AppDialog
{
    Q_OBJECT

public:
    RecipeCatalogHeaderDialog(AddChangeFunction mode,
                              QWidget *context,
                              const QString &intro,
                              std::shared_ptr<RecipeData> recipe,
                              const QString &title);

    [[nodiscard]] AppTextFormField *whatField() const { return m_what; }

    [[nodiscard]] AppTextFormField *instructionsField() const { return m_instructions; }

    [[nodiscard]] QToolButton *checkButton() const { return m_check; }

    [[nodiscard]] QToolButton *closeButton() const { return m_close; }

private:
    AppTextFormField *m_what = nullptr;
    AppTextFormField *m_instructions = nullptr;
    QToolButton *m_check = nullptr;
    QToolButton *m_close = nullptr;
};

// Opens the header dialog and completes with its answer.
QCoro::Task<AddChangeFunction> showRecipeCatalogHeaderDialog(
    AddChangeFunction mode, QWidget *context, QString intro, std::shared_ptr<RecipeData> recipe, QString title);

} // namespace velmar
