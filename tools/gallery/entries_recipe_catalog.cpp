// Gallery pictures of the catalogue recipe editor and the catalogue recipe's header dialog.
#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "provisioning/recipe_catalog_editor.h"

#include <memory>

namespace velmar::gallery
{
namespace
{

// Builds one catalogue recipe with its ingredients and shows it in the catalogue editor, once as
// the signed-in user's own and once as another user's, and in the header dialog. Each call of the
// recipe builder sets the user in the shared AppState and returns a new object, so an entry can
// change its recipe without touching the others.
ShoppingListEntriesData catalogIngredient(
    const char *name, double amount, ShoppingUnit unit, ShoppingCategory category, const char *customUnit = "")
{
    return ShoppingListEntriesData::createNew(QString::fromUtf8(name),
                                              amount,
                                              unit,
                                              category,
                                              QString(),
                                              QStringLiteral("gallery-catalog-recipe"),
                                              QString::fromUtf8(customUnit));
}

// A recipe of the signed-in user, amounts per person.
std::shared_ptr<RecipeData> galleryCatalogRecipe()
{
    // The signed-in user and the recipe's userId have to agree for the recipe to count as the
    // user's own.
    AppState::instance().user.id = QStringLiteral("ben");
    // The salt below uses the same text as its custom unit.
    AppState::instance().user.customShoppingUnits = {QStringLiteral("Prise")};
    auto recipe = std::make_shared<RecipeData>(RecipeData::empty());
    recipe->id = QStringLiteral("gallery-catalog-recipe");
    recipe->userId = QStringLiteral("ben");
    recipe->name = QStringLiteral("Black risotto with cuttlefish from the Kornati islands");
    // The line breaks split the instructions into four paragraphs of different length.
    recipe->description =
        QStringLiteral("Clean the cuttlefish and keep the ink sacs. Sweat onion and garlic in olive oil, add the "
                       "cuttlefish and let it stew for twenty minutes.\nToast the rice, deglaze with white wine, "
                       "then add the ink and hot fish stock ladle by ladle, stirring all the time.\nRest for two "
                       "minutes, finish with parsley and a drop of olive oil.\nServe at once.");
    recipe->shared = true;
    // The order matters to the entry for another user's recipe, which removes the last ingredient.
    recipe->entries = {
        catalogIngredient("Cuttlefish with ink", 250, ShoppingUnit::g, ShoppingCategory::seafood),
        catalogIngredient("Risotto rice", 90, ShoppingUnit::g, ShoppingCategory::pasta),
        catalogIngredient("White wine, Pošip", 0.05, ShoppingUnit::l, ShoppingCategory::drinks),
        catalogIngredient("Salt", 0, ShoppingUnit::custom, ShoppingCategory::bakingSpice, "Prise"),
        catalogIngredient("Onion", 0.5, ShoppingUnit::piece, ShoppingCategory::produce),
    };
    return recipe;
}

VELMAR_GALLERY_ENTRY("recipe-catalog-editor", [](QWidget *root) -> QWidget * {
    return showPage(root, new LoaderOverlayHost(new RecipeCatalogAddChangeScreen(galleryCatalogRecipe())));
});

// Another user's recipe without instructions: no shared switch, "no description".
VELMAR_GALLERY_ENTRY("recipe-catalog-editor-other", [](QWidget *root) -> QWidget * {
    std::shared_ptr<RecipeData> recipe = galleryCatalogRecipe();
    // Only the recipe changes hands. The signed-in user stays "ben", which makes the recipe a
    // foreign one.
    recipe->userId = QStringLiteral("anna");
    recipe->description.clear();
    // Drops the onion, so four of the five ingredients remain.
    recipe->entries.removeLast();
    return showPage(root, new LoaderOverlayHost(new RecipeCatalogAddChangeScreen(recipe)));
});

VELMAR_GALLERY_ENTRY("recipe-catalog-header-dialog", [](QWidget *root) -> QWidget * {
    const AppTexts &texts = AppState::instance().texts;
    // The recipe is built as an argument, so the signed-in user is set before the dialog's
    // constructor runs. The first argument opens the dialog for changing a recipe, and the texts
    // match that.
    auto *dialog = new RecipeCatalogHeaderDialog(AddChangeFunction::change,
                                                 root,
                                                 texts.hereModifyCatalogRecipeLoad,
                                                 galleryCatalogRecipe(),
                                                 texts.recipeCatalogChange);
    dialog->open();
    return dialog;
});

} // namespace
} // namespace velmar::gallery
