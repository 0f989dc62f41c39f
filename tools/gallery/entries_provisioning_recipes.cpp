// Gallery pictures of the recipe catalogue search, the skipper's recipe editor, the cook's editor and the
// multiply dialog.
#include "app/app_state.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "platform/async/async.h"
#include "provisioning/crew_recipe_edit_screen.h"
#include "provisioning/recipe_catalog_search.h"
#include "provisioning/recipe_editor_parts.h"
#include "provisioning/recipe_editor_screen.h"

#include <memory>

namespace velmar::gallery
{
namespace
{

// Provides sample data for the recipe dialogs and editors and registers their pictures. Both
// editors get the same kind of cruise with a single recipe, and their services hand back the
// ingredients copied from that very cruise, so the cruise has to be built first. Building it also
// sets the signed-in user in the shared AppState. The catalogue search brings its own canned
// services, and the multiply dialog needs no sample data.
ShoppingListEntriesData galleryIngredient(const char *name,
                                          double amount,
                                          ShoppingUnit unit,
                                          ShoppingCategory category,
                                          bool booked = false,
                                          const char *customUnit = "")
{
    ShoppingListEntriesData entry = ShoppingListEntriesData::createNew(QString::fromUtf8(name),
                                                                       amount,
                                                                       unit,
                                                                       category,
                                                                       QString(),
                                                                       QStringLiteral("gallery-recipe"),
                                                                       QString::fromUtf8(customUnit));
    // Set after creation because the factory has no argument for it. In the sample recipe the
    // prunes and the gnocchi carry it.
    entry.bookedOnShoppingList = booked;
    return entry;
}

CrewData galleryMember(const char *userId, const char *name, bool creator = false)
{
    CrewData member;
    // The member's own id differs from the user id: "anna" gives "crew-anna" here and stays "anna"
    // in userId.
    member.id = QStringLiteral("crew-") + QString::fromLatin1(userId);
    member.userId = QString::fromLatin1(userId);
    member.name = QString::fromUtf8(name);
    member.creator = creator;
    return member;
}

std::shared_ptr<CruisesData> galleryCruise()
{
    // The recipe below is created with the same id, so the signed-in user is also its cook.
    AppState::instance().user.id = QStringLiteral("ben");
    AppState::instance().user.name = QStringLiteral("Ben Okafor");
    // The salt in the recipe uses this exact text as its custom unit, so the two have to be
    // changed together.
    AppState::instance().user.customShoppingUnits = {QStringLiteral("Prise")};
    auto cruise = std::make_shared<CruisesData>(CruisesData::newDefault());
    cruise->id = QStringLiteral("gallery-cruise");
    cruise->crew = {galleryMember("anna", "Anna Berger", true),
                    galleryMember("ben", "Ben Okafor"),
                    galleryMember("clara", "Clara Jensen"),
                    galleryMember("david", "David Novak")};
    cruise->shoppingLists = {
        ShoppingListData::create(QStringLiteral("gallery-list"), QStringLiteral("Split market"), {})};
    // The ingredients mix plain units, a zero amount with a custom unit, and entries that are
    // already booked on a shopping list.
    RecipeData recipe = RecipeData::createNew(
        QStringLiteral("Dalmatian pašticada with gnocchi"),
        QStringLiteral("Marinate the beef overnight in wine vinegar, then braise "
                       "it slowly for four hours with prunes and red wine."),
        {galleryIngredient("Beef topside", 1.6, ShoppingUnit::kg, ShoppingCategory::meat),
         galleryIngredient("Red wine, Plavac Mali", 0.75, ShoppingUnit::l, ShoppingCategory::drinks),
         galleryIngredient("Salt", 0, ShoppingUnit::custom, ShoppingCategory::bakingSpice, false, "Prise"),
         galleryIngredient("Prunes", 200, ShoppingUnit::g, ShoppingCategory::snacks, true),
         galleryIngredient("Gnocchi", 4, ShoppingUnit::pack, ShoppingCategory::pasta, true)},
        QDateTime(QDate(2026, 7, 14), QTime(19, 30)),
        QStringLiteral("ben"));
    // The fixed id replaces the one from the factory. The ingredients already carry it as their
    // recipe id, and the editors are opened with it.
    recipe.id = QStringLiteral("gallery-recipe");
    recipe.userName = QStringLiteral("Ben Okafor");
    // The list takes a copy of the recipe, so its id and user name have to be set before this
    // line.
    cruise->recipes = {recipe};
    return cruise;
}

// The editors read the ingredients they are given back from the "backend".
RecipeEditorServices galleryServices(const std::shared_ptr<CruisesData> &cruise)
{
    RecipeEditorServices services;
    // Takes the ingredients of the first recipe, so the cruise must have at least one. Being a
    // copy, the list doesn't change when an editor alters the cruise.
    const QList<ShoppingListEntriesData> entries = cruise->recipes.first().entries;
    services.loadIngredients = [entries](QString) -> QCoro::Task<std::optional<QList<ShoppingListEntriesData>>> {
        // The captured list is const in this lambda, so a new list is built from it and a repeated
        // load gets the same ingredients. There is no co_await before this line, and a QCoro task
        // starts at once, so the capture is read while the lambda still exists.
        co_return QList<ShoppingListEntriesData>(entries);
    };
    return services;
}

RecipeData catalogueEntry(const char *id, const char *name, bool shared)
{
    RecipeData recipe;
    recipe.id = QString::fromLatin1(id);
    recipe.name = QString::fromUtf8(name);
    recipe.shared = shared;
    return recipe;
}

VELMAR_GALLERY_ENTRY("dialog-recipe-catalog-search", [](QWidget *root) -> QWidget * {
    RecipeCatalogSearchServices services;
    // The term is ignored and the same four recipes come back for every search, including two
    // without "soup" in the name. They mix shared and unshared recipes, upper and lower case, and
    // a long name.
    services.search = [](QPointer<QWidget>, QString) -> QCoro::Task<QList<RecipeData>> {
        co_return QList<RecipeData>{catalogueEntry("a", "Tomato Soup", false),
                                    catalogueEntry("b", "Fish stew from Vis with polenta and a long name", false),
                                    catalogueEntry("c", "soup of the day", true),
                                    catalogueEntry("d", "Black risotto", true)};
    };
    // Loading a single recipe finds nothing, since the picture ends at the list of results.
    services.loadWithId = [](QPointer<QWidget>, QString) -> QCoro::Task<std::optional<RecipeData>> {
        co_return std::nullopt;
    };
    auto *dialog = new RecipeCatalogSearchScreen(root, true, 4, services);
    dialog->open();
    dialog->searchField()->setText(QStringLiteral("soup"));
    // The search is started directly with the text that was put in the field, so the picture
    // doesn't depend on how the field reacts to typing. It runs detached because this function has
    // to return the dialog and can't await.
    startDetached(dialog->_search(QStringLiteral("soup")));
    return dialog;
});

VELMAR_GALLERY_ENTRY("recipe-editor", [](QWidget *root) -> QWidget * {
    const std::shared_ptr<CruisesData> cruise = galleryCruise();
    // The screen and its services have to be given the same cruise, or the loaded ingredients
    // would not belong to the recipe being edited.
    auto *screen = new RecipeAddChangeScreen(cruise, QStringLiteral("gallery-recipe"), galleryServices(cruise));
    return showPage(root, new LoaderOverlayHost(screen));
});

VELMAR_GALLERY_ENTRY("recipe-editor-crew", [](QWidget *root) -> QWidget * {
    const std::shared_ptr<CruisesData> cruise = galleryCruise();
    auto *screen = new CrewRecipeEditScreen(cruise, QStringLiteral("gallery-recipe"), galleryServices(cruise));
    return showPage(root, new LoaderOverlayHost(screen));
});

VELMAR_GALLERY_ENTRY("dialog-recipe-multiply", [](QWidget *root) -> QWidget * {
    AppDialog *dialog = buildMultiplyDialog(root);
    dialog->open();
    return dialog;
});

} // namespace
} // namespace velmar::gallery
