// Gallery pictures of the AI provisioning requests: the recipe, shopping-list and packing-list request pages
// of a cruise starting in Split, and the review list of recipe suggestions with one unticked and one without
// a cook.
#include "ai/ai_provisioning_screens.h"
#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "gallery.h"

#include <QCheckBox>
#include <QTest>

namespace velmar::gallery
{
namespace
{

// Puts each AI page over the same sample cruise. Every entry calls aiGalleryCruise for a fresh
// copy, so a page that changes its cruise can't affect the next picture, and shows its page
// through shownAiPage, which wraps it in a loader overlay host and runs the event loop briefly.
// The suggestion entry also builds its own dishes, and it alters a tick only once the page is
// shown.
CruisesData aiGalleryCruise()
{
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2026, 7, 4), QTime(14, 0)));
    cruise.name = QStringLiteral("Kornati loop");
    cruise.cruisesEndDateTime = cruise.cruisesStartDateTime.addDays(10);
    cruise.startPlace.city = QStringLiteral("Split");
    cruise.startPlace.country = QStringLiteral("Croatia");
    const char *names[] = {"Anna Berger", "Marko Kovač", "Chiara Rossi", "Tom Ellis"};
    for (int i = 0; i < 4; ++i) {
        CrewData member;
        member.id = QStringLiteral("crew-%1").arg(i);
        member.userId = QStringLiteral("user-%1").arg(i);
        member.name = QString::fromUtf8(names[i]);
        cruise.crew.append(member);
    }
    // These recipes carry the not-planned date, so the cruise already has dishes but none of them
    // takes up a day.
    for (const char *planned : {"Grilled sea bass", "Black risotto", "Pašticada"}) {
        cruise.recipes.append(RecipeData::createNew(
            QString::fromUtf8(planned), QString(), {}, RecipeData::notPlannedDateTime(), QString()));
    }
    return cruise;
}

QWidget *shownAiPage(QWidget *root, QWidget *page)
{
    QWidget *shown = showPage(root, new LoaderOverlayHost(page));
    // Events run for 40 ms here, so layout and work queued while the page was built are done
    // before the caller goes on.
    QTest::qWait(40);
    return shown;
}

VELMAR_GALLERY_ENTRY("ai-recipe-request", [](QWidget *root) -> QWidget * {
    return shownAiPage(root, new AiRecipeRequestDialog(aiGalleryCruise()));
});

VELMAR_GALLERY_ENTRY("ai-shopping-request", [](QWidget *root) -> QWidget * {
    return shownAiPage(root, new AiShoppingListDialog(aiGalleryCruise()));
});

VELMAR_GALLERY_ENTRY("ai-packing-request", [](QWidget *root) -> QWidget * {
    return shownAiPage(root, new AiPackingListDialog(aiGalleryCruise()));
});

VELMAR_GALLERY_ENTRY("ai-recipe-suggestions", [](QWidget *root) -> QWidget * {
    auto cruise = std::make_shared<CruisesData>(aiGalleryCruise());
    QList<RecipeData> suggestions;
    const char *dishes[] = {"Pasta with tuna and capers",
                            "Chickpea and vegetable stew",
                            "Grilled chicken with Swiss chard and potatoes",
                            "Mussels in white wine",
                            "Vegetable risotto"};
    for (int i = 0; i < 5; ++i) {
        QList<ShoppingListEntriesData> entries;
        // The ingredient count grows with the index: the first dish (i = 0) gets 3 entries and the
        // last (i = 4) gets 7, so the rows differ in length.
        for (int j = 0; j < 3 + i; ++j) {
            entries.append(ShoppingListEntriesData::createNew(
                QStringLiteral("Item %1").arg(j), 1, ShoppingUnit::piece, ShoppingCategory::other, {}, {}));
        }
        suggestions.append(RecipeData::createNew(
            QString::fromUtf8(dishes[i]), QString(), entries, RecipeData::notPlannedDateTime(), QString()));
    }
    AiProvisioning::assignRecipeDays(*cruise, suggestions);
    // Clearing the cook follows assignRecipeDays, so nothing that call may set in these two fields
    // of the fifth dish survives. It must also precede the screen, which is built from this list.
    suggestions[4].userId.clear();
    suggestions[4].userName.clear();
    auto *screen = new RecipesAiSuggestionScreen(cruise, suggestions, {});
    QWidget *shown = shownAiPage(root, screen);
    // Index 2 is the third dish, the grilled chicken. The screen is built and shown by now, so its
    // check boxes exist, and unticking goes through the widget as a tap would.
    screen->ticks()[2]->setChecked(false);
    return shown;
});

} // namespace
} // namespace velmar::gallery
