// Gallery pictures of a cruise's cooking plan: the provisioning page with the recipes card, the cooking list
// editor, the crew picker, the time dial and the crew's recipe page.
#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/time_picker.h"
#include "gallery.h"
#include "platform/async/async.h"
#include "provisioning/cooking_list_editor.h"
#include "provisioning/cruise_recipes.h"
#include "provisioning/provisioning_screen.h"

#include <memory>

namespace velmar::gallery
{
namespace
{

// The name goes into both the user record and the crew entry, and UserData::filled supplies the
// remaining fields. The creator flag selects the role and is also passed on as such, so the two
// cannot disagree.
CrewData cookingGalleryMember(const char *userId, const char *name, bool creator = false)
{
    UserData user = UserData::filled();
    user.id = QString::fromLatin1(userId);
    user.name = QString::fromUtf8(name);
    return CrewData::create(
        user, QString::fromUtf8(name), creator ? CruisesBoardRole::cruisesCreator : CruisesBoardRole::guest, creator);
}

// Builds a recipe with a single ingredient, 2 kg of tomatoes. The cook's id goes in through
// createNew, while the cook's name is set afterwards.
RecipeData cookingGalleryRecipe(const char *id,
                                const char *cookId,
                                const char *cook,
                                const char *dish,
                                QDateTime when,
                                const char *description,
                                bool pending)
{
    RecipeData recipe = RecipeData::createNew(
        QString::fromUtf8(dish), QString::fromUtf8(description), {}, when, QString::fromLatin1(cookId));
    // Must come before the ingredient is created: the ingredient is given recipe.id, and would
    // otherwise point to the id the recipe had before, not to "r1".
    recipe.id = QString::fromLatin1(id);
    recipe.userName = QString::fromUtf8(cook);
    ShoppingListEntriesData ingredient = ShoppingListEntriesData::createNew(
        QStringLiteral("Tomatoes"), 2, ShoppingUnit::kg, ShoppingCategory::produce, QString(), recipe.id);
    // The flag is inverted: pending means the ingredient is not yet on a shopping list. With
    // pending true, as for r1, booked is false; r2 and r3 are booked.
    ingredient.bookedOnShoppingList = !pending;
    recipe.entries = {ingredient};
    return recipe;
}

// Sets the app's current user to Ben, although Anna is the crew's creator; skipper rights are
// therefore granted explicitly on the cruise. Each call returns a new cruise, so an entry may
// alter its copy without affecting the others.
CruisesData cookingGalleryCruise()
{
    AppState::instance().user.id = QStringLiteral("ben");
    AppState::instance().user.name = QStringLiteral("Ben Okafor");
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2025, 6, 14), QTime(10, 0), Qt::LocalTime));
    cruise.id = QStringLiteral("gallery-cruise");
    cruise.name = QStringLiteral("Kornati");
    cruise.hasSkipperRights = true;
    cruise.cruisesEndDateTime = QDateTime(QDate(2025, 6, 21), QTime(12, 0), Qt::LocalTime);
    cruise.crew = {cookingGalleryMember("anna", "Anna Berger", true),
                   cookingGalleryMember("ben", "Ben Okafor"),
                   cookingGalleryMember("clara", "Clara Jensen"),
                   cookingGalleryMember("david", "David Novak"),
                   cookingGalleryMember("johan", "Johan Lindqvist")};
    cruise.shoppingLists = {
        ShoppingListData::create(QStringLiteral("gallery-list-week"), QStringLiteral("Week one"), {})};
    // Each recipe shows a different case: r1 is planned for the first evening with its ingredient
    // still pending, r2 has a long name and no description, and r3 has no planned time. Both
    // planned times lie between the cruise's start on 14 June and its end on 21 June. Keep r1
    // first, because the cooking list editor entry opens the first recipe.
    cruise.recipes = {
        cookingGalleryRecipe("r1",
                             "anna",
                             "Anna Berger",
                             "Black risotto",
                             QDateTime(QDate(2025, 6, 14), QTime(19, 30)),
                             "Fry the onions, add the rice and the squid ink, stir for twenty minutes.",
                             true),
        cookingGalleryRecipe("r2",
                             "ben",
                             "Ben Okafor",
                             "Dalmatian pašticada with gnocchi and a salad of the season from the market",
                             QDateTime(QDate(2025, 6, 15), QTime(20, 0)),
                             "",
                             false),
        cookingGalleryRecipe(
            "r3", "clara", "Clara Jensen", "Fish soup", RecipeData::notPlannedDateTime(), "Simmer gently.", false)};
    return cruise;
}

// The callback does nothing, as the gallery has no page behind this one that would need to react.
VELMAR_GALLERY_ENTRY("provisioning-page-recipes", [](QWidget *root) -> QWidget * {
    return showPage(root, new LoaderOverlayHost(new ProvisioningScreen(cookingGalleryCruise(), [] {})));
});

VELMAR_GALLERY_ENTRY("dialog-cooking-list-editor", [](QWidget *root) -> QWidget * {
    const CruisesData cruise = cookingGalleryCruise();
    // The editor works on a shared copy of r1, separate from the recipe inside the cruise it also
    // receives. first() requires a non-empty list, so the fixture must keep at least one recipe.
    auto recipe = std::make_shared<RecipeData>(cruise.recipes.first());
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new CookingListEditor(
        root, texts.recipe, texts.hereDecideWhoCooksWhat, recipe, cruise, AddChangeFunction::change);
    dialog->open();
    return dialog;
});

VELMAR_GALLERY_ENTRY("dialog-crew-picker", [](QWidget *root) -> QWidget * {
    auto *dialog = new CrewPickerPage(root, cookingGalleryCruise().crew);
    dialog->open();
    return dialog;
});

// pickTime gives back a picked time rather than a dialog pointer, so this entry returns root
// instead of a dialog as its neighbours do.
VELMAR_GALLERY_ENTRY("dialog-time-dial", [](QWidget *root) -> QWidget * {
    TimePickRequest request;
    request.initial = QTime(19, 30);
    request.title = AppState::instance().texts.when;
    request.dial = true;
    // Started detached because awaiting the pick would hold up the entry until someone chose a
    // time. Root and request are parameters rather than captures: the coroutine frame keeps its
    // own copies of parameters, whereas captures would live in the temporary lambda, which is gone
    // after this statement while the coroutine is still suspended.
    startDetached([](QWidget *root, TimePickRequest request) -> QCoro::Task<> {
        (void)co_await pickTime(root, request);
    }(root, request));
    return root;
});

VELMAR_GALLERY_ENTRY("crew-recipes-page", [](QWidget *root) -> QWidget * {
    return showPage(root, new LoaderOverlayHost(new CruisesRecipesScreen(cookingGalleryCruise())));
});

// Clears the recipes only; crew, dates and the current user stay as in the filled page, so the two
// pictures differ in the recipes alone.
VELMAR_GALLERY_ENTRY("crew-recipes-page-empty", [](QWidget *root) -> QWidget * {
    CruisesData cruise = cookingGalleryCruise();
    cruise.recipes.clear();
    return showPage(root, new LoaderOverlayHost(new CruisesRecipesScreen(cruise)));
});

} // namespace
} // namespace velmar::gallery
