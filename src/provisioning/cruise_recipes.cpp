/*
 * Shows and edits the recipes planned for a cruise, in a card for the skipper and a page for the
 * crew. The card works directly on the caller's CruisesData through a pointer, whereas the crew
 * page holds its own copy. Editors, dialogs and saves are reached through CruiseRecipesServices,
 * whose unset functions are filled with defaults. The flows are coroutines: they check a QPointer
 * after waiting and look recipes up by id again, because the list may have changed meanwhile.
 * After a save, the recipes returned for the same cruise replace those in memory, and redraw()
 * builds the rows or cards anew.
 */
#include "provisioning/cruise_recipes.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/snack_bar.h"
#include "app/widgets/tappable_widget.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "provisioning/crew_recipe_edit_screen.h"
#include "provisioning/provisioning_widgets.h"
#include "provisioning/recipe_editor_parts.h"
#include "provisioning/recipe_editor_screen.h"
#include "provisioning/recipe_ingredients.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

constexpr int kRecipesHeaderIconSize = 26;
constexpr int kRecipesRowIconSize = 22;
constexpr int kRecipesCrewPageMaxWidth = 640;
constexpr auto kRecipesSnackDuration = 4s;
const QString kRecipesCardClass = QStringLiteral("CruisesSkipperRecipesWidget - ");

Logger &recipesLog()
{
    return AppState::instance().logger();
}

// Gives the position of the first recipe with that id, or -1 when there is none. With ids a, b, c,
// looking for c gives 2. An index is valid only until the next co_await, so callers search again
// afterwards.
qsizetype indexOfRecipe(const QList<RecipeData> &recipes, const QString &recipeId)
{
    const auto at = std::find_if(recipes.cbegin(), recipes.cend(), [&recipeId](const RecipeData &recipe) {
        return recipe.id == recipeId;
    });
    return at == recipes.cend() ? -1 : qsizetype(at - recipes.cbegin());
}

// Takes the recipe of that id from `from` into `into` (by id), when both hold it.
void takeRecipeById(CruisesData &into, const CruisesData &from, const QString &recipeId)
{
    const qsizetype source = indexOfRecipe(from.recipes, recipeId);
    const qsizetype target = indexOfRecipe(into.recipes, recipeId);
    // If either side lacks the recipe, nothing happens: one removed in the meantime is not brought
    // back, and the other recipes of `into` are left alone.
    if (source >= 0 && target >= 0) {
        into.recipes[target] = from.recipes.at(source);
    }
}

// A crew card: a rounded card in the surface colour that reacts to a tap.
class CrewRecipeCard : public TappableWidget
{
public:
    explicit CrewRecipeCard(std::function<void()> onTap)
        : TappableWidget(std::move(onTap))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeSurfaceColor());
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        // The focus ring is inset by 1 because a pen of width 2 paints 1 to each side of its path.
        // On a card 200 wide the path runs from 1 to 199, and the stroke just fills 0 to 200
        // without being clipped.
        if (hasFocus()) {
            painter.setPen(QPen(withAlpha(themeTextColor(), 160), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
        }
    }
};

} // namespace

// The one shared set of hooks, created on first use. _aiSuggestRecipes() reads it at the moment of
// the tap, so a hook set after the card was built still takes effect.
CruiseRecipesJoins &cruiseRecipesJoins()
{
    static CruiseRecipesJoins joins;
    return joins;
}

CruiseRecipesServices CruiseRecipesServices::defaults()
{
    CruiseRecipesServices services;
    // The recipe is passed as a shared pointer so that what the editor writes into it is seen by
    // _recipeAddChange() once the editor has closed.
    services.editPlanEntry =
        [](QWidget *context, CruisesData cruise, std::shared_ptr<RecipeData> recipe, AddChangeFunction mode) {
            const AppTexts &texts = AppState::instance().texts;
            return openCookingListEditor(
                mode, context, std::move(cruise), texts.hereDecideWhoCooksWhat, std::move(recipe), texts.recipe);
        };
    services.openRecipeEditor = [](QWidget *context, CruisesData cruise, QString recipeId) {
        return openRecipeAddChangeScreen(context, std::move(cruise), std::move(recipeId));
    };
    services.openCrewRecipeEditor = [](QWidget *context, CruisesData cruise, QString recipeId) {
        return openCrewRecipeEditScreen(context, std::move(cruise), std::move(recipeId));
    };
    services.saveCruise = [](QPointer<QWidget> context, CruisesData cruise, QSet<QString> changedRecipeIds) {
        CruiseSaveOptions options;
        // Both flows that save through this function put up their own loader around the call, so
        // the save must not add a second one.
        options.showLoader = false;
        options.changedRecipeIds = std::move(changedRecipeIds);
        return CruisesData::cruisesDataSaveAndChange(std::move(context), std::move(cruise), std::move(options));
    };
    services.deleteRecipe = [](QPointer<QWidget> context, QString recipeId) {
        return RecipeData::recipeDataDelete(std::move(context), std::move(recipeId));
    };
    services.chooseList = [](QWidget *context, QList<ShoppingListData> lists) {
        return showShoppingListChooser(context, std::move(lists), true);
    };
    services.askListName = [](QWidget *context) {
        const AppTexts &texts = AppState::instance().texts;
        return showTextInputDialog(context, texts.hereCreateShoppingListsGive, texts.shoppingListFromRecipes);
    };
    return services;
}

// Fills in only the functions that are unset, so a caller can replace a single one, such as
// saveCruise, and keep the rest. Both widgets call it in their constructors, and the flows then
// call the services without testing them.
void CruiseRecipesServices::fillDefaults()
{
    const CruiseRecipesServices d = defaults();
    if (!editPlanEntry) {
        editPlanEntry = d.editPlanEntry;
    }
    if (!openRecipeEditor) {
        openRecipeEditor = d.openRecipeEditor;
    }
    if (!openCrewRecipeEditor) {
        openCrewRecipeEditor = d.openCrewRecipeEditor;
    }
    if (!saveCruise) {
        saveCruise = d.saveCruise;
    }
    if (!deleteRecipe) {
        deleteRecipe = d.deleteRecipe;
    }
    if (!chooseList) {
        chooseList = d.chooseList;
    }
    if (!askListName) {
        askListName = d.askListName;
    }
}

// Weekday names follow the default QLocale, which is why the rows have to be redrawn on a language
// change. With an English locale, Monday 5 August at 18:30 becomes "Mon 05.08 18:30".
QString recipeTimeText(const QDateTime &cookingDateTime)
{
    return QLocale().toString(cookingDateTime, QStringLiteral("ddd dd.MM HH:mm"));
}

// The skipper's row puts the person before the dish, as in "Mon 05.08 18:30: cook - pasta"; the
// crew card's text has them the other way round.
QString skipperRecipeRowText(const RecipeData &recipe)
{
    return recipeTimeText(recipe.cookingDateTime) + QStringLiteral(": ") + recipe.userName + QStringLiteral(" - ")
           + recipe.name;
}

QString crewRecipeCardText(const RecipeData &recipe)
{
    return recipeTimeText(recipe.cookingDateTime) + QStringLiteral(": ") + recipe.name + QStringLiteral(" - ")
           + recipe.userName;
}

// ------------------------------------------------------------------------------------------------- card

CruisesSkipperRecipesWidget::CruisesSkipperRecipesWidget(CruisesData *cruise,
                                                         std::function<void()> onChanged,
                                                         CruiseRecipesServices services,
                                                         QWidget *parent)
    : QWidget(parent)
    , m_cruise(cruise)
    , m_onChanged(std::move(onChanged))
    , m_services(std::move(services))
{
    // m_cruise still belongs to the caller. It is used without a null check, already by redraw()
    // below, so it must be set and must outlive the card.
    setObjectName(QStringLiteral("skipperRecipesCard"));
    m_services.fillDefaults();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 16);
    column->setSpacing(8);

    // The header: add, AI, the cart while something waits to be booked, the icons and the title.
    auto *header = new QHBoxLayout();
    header->setSpacing(6);
    header->addStretch(1);
    m_addButton = provisioningIconButton(QStringLiteral("skipperRecipesAdd"), kRecipesHeaderIconSize);
    m_aiButton = provisioningIconButton(QStringLiteral("skipperRecipesAi"), kRecipesHeaderIconSize);
    m_bookingButton = provisioningIconButton(QStringLiteral("skipperRecipesToShoppingList"), kRecipesHeaderIconSize);
    m_starIcon = provisioningLabel(QStringLiteral("skipperRecipesStar"));
    m_dishIcon = provisioningLabel(QStringLiteral("skipperRecipesIcon"));
    m_title = provisioningLabel(QStringLiteral("skipperRecipesTitle"));
    header->addWidget(m_addButton);
    header->addWidget(m_aiButton);
    header->addWidget(m_bookingButton);
    header->addWidget(m_starIcon);
    header->addWidget(m_dishIcon);
    header->addWidget(m_title);
    header->addStretch(1);
    column->addLayout(header);
    column->addWidget(new ProvisioningDivider());
    m_rowsLayout = new QVBoxLayout();
    m_rowsLayout->setSpacing(2);
    column->addLayout(m_rowsLayout);
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        startDetached(_recipeAddChange(AddChangeFunction::add));
    });
    connect(m_aiButton, &QToolButton::clicked, this, [this] {
        startDetached(_aiSuggestRecipes());
    });
    connect(m_bookingButton, &QToolButton::clicked, this, [this] {
        startDetached(_createShoppingListFromRecipes());
    });

    // redraw() comes last, as it needs the booking button and the rows layout created above.
    retranslate();
    restyle();
    redraw();
}

bool CruisesSkipperRecipesWidget::shown() const
{
    return isVisible();
}

// The common end of the flows that succeed. A hidden card is not redrawn, but the owner is told in
// either case, because the cruise itself has changed.
void CruisesSkipperRecipesWidget::changed()
{
    if (shown()) {
        redraw();
    }
    if (m_onChanged) {
        m_onChanged();
    }
}

// Adds or changes a plan entry in two stages. First the plan editor works on a copy, which is
// written back and saved; then, if the card is still visible, the full recipe editor opens and its
// result is saved too. The id is taken by value because the coroutine outlives the caller's
// string.
QCoro::Task<> CruisesSkipperRecipesWidget::_recipeAddChange(AddChangeFunction mode, QString recipeId)
{
    QPointer<CruisesSkipperRecipesWidget> self(this);
    std::shared_ptr<RecipeData> recipe;
    if (mode == AddChangeFunction::add) {
        recipe = std::make_shared<RecipeData>(RecipeData::empty());
    } else {
        const qsizetype at = indexOfRecipe(m_cruise->recipes, recipeId);
        if (at < 0) {
            co_return;
        }
        // The editor gets a copy, since a pointer into the list could dangle if the list is
        // replaced while the editor is open.
        recipe = std::make_shared<RecipeData>(m_cruise->recipes.at(at));
    }
    // For a new recipe this replaces the empty argument with the recipe's own id, which the saves
    // and the second editor use below.
    recipeId = recipe->id;
    const AddChangeFunction answer = co_await m_services.editPlanEntry(this, *m_cruise, recipe, mode);
    if (!self) {
        co_return;
    }
    if (mode == AddChangeFunction::add) {
        // A new recipe enters the plan only when the editor confirms it; with any other answer the
        // copy is simply dropped.
        if (answer != AddChangeFunction::add) {
            co_return;
        }
        m_cruise->recipes.append(*recipe);
    } else {
        // What was typed stays in the plan in memory, also when the editor was closed without saving.
        const qsizetype at = indexOfRecipe(m_cruise->recipes, recipeId);
        // Searched again, because the recipe may have been removed while the editor was open. In
        // that case the edit is dropped and not added back.
        if (at < 0) {
            co_return;
        }
        m_cruise->recipes[at] = *recipe;
        // Closing without saving ends here: the change stays in memory, with no save and no call
        // to m_onChanged.
        if (answer == AddChangeFunction::nothing) {
            redraw();
            co_return;
        }
    }
    redraw();
    // Saved before the second editor opens, so the plan entry does not depend on how that editor
    // is left. A failed save is reported inside _persistCruise(), and the flow carries on.
    co_await _persistCruise(recipeId);
    if (!self) {
        co_return;
    }
    if (shown()) {
        const CruisesData edited = co_await m_services.openRecipeEditor(this, *m_cruise, recipeId);
        if (!self) {
            co_return;
        }
        // The editor returns a whole cruise, but just this one recipe is taken from it, so other
        // changes made to m_cruise in the meantime survive.
        takeRecipeById(*m_cruise, edited, recipeId);
        co_await _persistCruise(recipeId);
        if (!self) {
            co_return;
        }
    }
    changed();
}

// Saves the cruise with `recipeId` marked as the changed recipe and shows the loader meanwhile.
// Errors are logged and shown here and not passed on, so callers cannot tell them from success.
// After a failure the plan in memory keeps the edit.
QCoro::Task<> CruisesSkipperRecipesWidget::_persistCruise(QString recipeId)
{
    QPointer<CruisesSkipperRecipesWidget> self(this);
    SafeLoaderOverlay::forContext(this).show();
    std::optional<QString> failure;
    std::optional<CruisesData> saved;
    try {
        QSet<QString> changed;
        changed.insert(recipeId);
        saved = co_await m_services.saveCruise(QPointer<QWidget>(this), *m_cruise, changed);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // Logged before the lifetime check, so an error is recorded even when the card is gone; the
    // line uses nothing of the card.
    if (failure) {
        recipesLog().error(kRecipesCardClass + QStringLiteral("_persistCruise: ") + *failure);
    }
    if (!self) {
        co_return;
    }
    // The save keeps this recipe and takes the others as stored, this one last.
    if (saved && saved->id == m_cruise->id) {
        // Only the recipes are taken over; the other fields of m_cruise stay as they are in
        // memory.
        m_cruise->recipes = saved->recipes;
    }
    if (failure && shown()) {
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        if (!self) {
            co_return;
        }
    }
    SafeLoaderOverlay::forContext(this).hide();
    redraw();
}

// Removes the recipe from the plan right after the user confirms and then asks the backend, so the
// row disappears without waiting for the answer. If the backend refuses, the recipe is put back
// and the user is told.
QCoro::Task<> CruisesSkipperRecipesWidget::_recipeDelete(QString recipeId)
{
    QPointer<CruisesSkipperRecipesWidget> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const bool yes =
        co_await showConfirmDialog(texts.cancel, texts.yes, texts.wantDeleteEntry, this, texts.deleteEntry);
    if (!self || !yes) {
        co_return;
    }
    // Looked up only after the dialog, because the list may have changed while the question was
    // open.
    const qsizetype at = indexOfRecipe(m_cruise->recipes, recipeId);
    if (at < 0) {
        co_return;
    }
    const RecipeData removed = m_cruise->recipes.takeAt(at);
    redraw();
    const bool deleted = co_await m_services.deleteRecipe(QPointer<QWidget>(this), recipeId);
    if (!self) {
        co_return;
    }
    // A refused delete brings the recipe back where it was: taken out here, it would return with the next
    // read anyway.
    if (!deleted) {
        recipesLog().warning(kRecipesCardClass + QStringLiteral("_recipeDelete: the backend did not delete the recipe ")
                             + recipeId);
        // A save that finished meanwhile may already have brought the recipe back, and it must not
        // appear twice.
        if (indexOfRecipe(m_cruise->recipes, recipeId) < 0) {
            // The old position is capped at the current size, as inserting beyond the end is not
            // allowed. A recipe taken from position 3 goes to position 2 if only two recipes are
            // left.
            m_cruise->recipes.insert(std::min(at, m_cruise->recipes.size()), removed);
        }
        redraw();
        if (shown()) {
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        }
        co_return;
    }
    changed();
}

// Books the ingredients not yet on a shopping list onto one the user picks or names. The new
// entries are first put into m_cruise, then saved, and finally settled as stored or failed in
// every copy of the cruise. Nothing is changed before the dialogs are done, so cancelling them
// leaves no trace.
QCoro::Task<> CruisesSkipperRecipesWidget::_createShoppingListFromRecipes()
{
    QPointer<CruisesSkipperRecipesWidget> self(this);
    if (m_busy || !hasPendingRecipeIngredient(*m_cruise)) {
        co_return;
    }
    // Held from before the first dialog until the save is settled, so a second tap cannot book the
    // same ingredients twice. Each early exit after this point has to call release().
    m_busy = true;
    // Captures the QPointer and not `this`, so it can be called on exits where the card no longer
    // exists.
    const auto release = [self] {
        if (self) {
            self->m_busy = false;
        }
    };

    // The target: a list of the cruise, or a new one.
    QString listId;
    // A cruise without shopping lists skips the chooser and goes straight to asking for a name.
    bool newList = m_cruise->shoppingLists.isEmpty();
    if (!newList) {
        const std::optional<ShoppingListChoice> choice = co_await m_services.chooseList(this, m_cruise->shoppingLists);
        if (!self || !choice || !shown()) {
            release();
            co_return;
        }
        newList = choice->createNew;
        listId = choice->list.id;
    }
    QString name;
    if (newList) {
        name = co_await m_services.askListName(this);
        // An empty name counts as cancelled, and so does a card that was hidden while the dialog
        // was open.
        if (!self || name.isEmpty() || !shown()) {
            release();
            co_return;
        }
    }
    if (newList) {
        ShoppingListData list = ShoppingListData::empty();
        list.name = name;
        list.userId = AppState::instance().user.id;
        listId = list.id;
        // The list must be part of the cruise before the booking below, which refers to it by id
        // only.
        m_cruise->shoppingLists.append(list);
    } else if (std::none_of(m_cruise->shoppingLists.cbegin(),
                            m_cruise->shoppingLists.cend(),
                            [&listId](const ShoppingListData &list) {
                                return list.id == listId;
                            })) {
        // The chosen list disappeared while the chooser was open. Nothing has been booked yet, so
        // giving up the busy flag is enough.
        release();
        co_return;
    }

    // The list, its entries and the booked flags travel in one save, so that they are stored all or none.
    IngredientBooking booking = bookPendingIngredients(*m_cruise, listId);
    // Records that the list was made for this booking, so that settling can tell it from one that
    // existed before.
    booking.newList = newList;
    const qsizetype added = booking.entryIds.size();
    QSet<QString> changedRecipeIds;
    // Collects the recipes that own a booked ingredient, since their flags have to be saved as
    // well. The set keeps each id once: a recipe with two booked ingredients is named once, and
    // one with none is left out.
    for (const RecipeData &recipe : std::as_const(m_cruise->recipes)) {
        for (const ShoppingListEntriesData &ingredient : recipe.entries) {
            if (booking.ingredientIds.contains(ingredient.id)) {
                changedRecipeIds.insert(recipe.id);
            }
        }
    }
    // Copied now because the global copies are settled even if the card is gone by then, when
    // m_cruise can no longer be reached.
    const QString cruiseId = m_cruise->id;
    SafeLoaderOverlay::forContext(this).show();
    std::optional<QString> failure;
    std::optional<CruisesData> saved;
    try {
        saved = co_await m_services.saveCruise(QPointer<QWidget>(this), *m_cruise, changedRecipeIds);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // The save put the cruise into the global list before it was sent: every copy settles the same way.
    const auto settle = [&booking, failed = failure.has_value()](CruisesData &cruise) {
        settleIngredientBooking(cruise, booking, failed);
    };
    // Done before the lifetime check on purpose: the copies in the global list need settling
    // whether or not the card still exists.
    forEachCopyOf(cruiseId, settle);
    if (failure) {
        recipesLog().error(kRecipesCardClass + QStringLiteral("_createShoppingListFromRecipes: ") + *failure);
    }
    if (!self) {
        co_return;
    }
    if (saved && saved->id == m_cruise->id) {
        m_cruise->recipes = saved->recipes;
    }
    // Must follow the takeover of the saved recipes; settling first would be undone when they
    // replace the list. After a failure nothing was taken over, and the failed booking is settled
    // on the recipes in memory.
    settle(*m_cruise);
    m_busy = false;
    SafeLoaderOverlay::forContext(this).hide();
    const AppTexts &texts = AppState::instance().texts;
    // A failed booking redraws the card but does not call m_onChanged.
    if (failure) {
        redraw();
        if (shown()) {
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        }
        co_return;
    }
    if (shown()) {
        SnackBar::hideCurrent(this);
        // The number is the count of entries booked before the save, so three entries read as "3 "
        // followed by the translated text.
        SnackBar::show(this, QString::number(added) + QLatin1Char(' ') + texts.itemsAdded, kRecipesSnackDuration);
    }
    changed();
}

// Lets the AI hook suggest recipes and takes over the recipes of the cruise it returns. Without a
// key or without a hook, the user is pointed to the model setup instead. This flow makes no save
// call of its own.
QCoro::Task<> CruisesSkipperRecipesWidget::_aiSuggestRecipes()
{
    QPointer<CruisesSkipperRecipesWidget> self(this);
    const AppTexts &texts = AppState::instance().texts;
    // Copied so that the function object stays alive across the co_await, even if the shared hooks
    // are replaced meanwhile.
    const RecipeAiJoin ai = cruiseRecipesJoins().ai;
    const QString key = ai.currentApiKey ? ai.currentApiKey() : QString();
    if (key.isEmpty() || !ai.suggestRecipes) {
        co_await showInfoDialog(this, texts.setUpAiModelKey, texts.aiModel);
        co_return;
    }
    const std::optional<CruisesData> after = co_await ai.suggestRecipes(this, *m_cruise);
    if (!self || !after) {
        co_return;
    }
    // An answer for another cruise is not adopted, though the card is still refreshed.
    if (after->id == m_cruise->id) {
        m_cruise->recipes = after->recipes;
    }
    changed();
}

// Throws away all rows and builds them from m_cruise, reading texts and colours afresh. It is
// called after changes to the plan and on a language change, so pointers into m_rows must not be
// kept across it.
void CruisesSkipperRecipesWidget::redraw()
{
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // takeAt() hands over only the layout item, so the widget needs its own removal. It is
            // hidden at once, as it would otherwise stay visible over the new rows until
            // deleteLater() takes effect, and the deferred delete keeps a widget alive whose
            // signal is still being handled.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_rows.clear();
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    // The cart uses the same test as the guard in _createShoppingListFromRecipes(), so it is
    // offered only while there is something to book.
    m_bookingButton->setVisible(hasPendingRecipeIngredient(*m_cruise));
    for (const RecipeData &recipe : std::as_const(m_cruise->recipes)) {
        // The handlers keep the id and not a position, because positions shift when recipes are
        // added, removed or replaced.
        const QString recipeId = recipe.id;
        Row row;
        row.recipeId = recipeId;
        row.row = new QWidget();
        row.row->setObjectName(QStringLiteral("skipperRecipeRow"));
        row.row->setProperty("recipeId", recipeId);
        row.row->setCursor(Qt::PointingHandCursor);
        // The row is a plain widget without a click signal, so eventFilter() turns a release on it
        // into a tap. The delete button handles its own clicks.
        row.row->installEventFilter(this);
        auto *line = new QHBoxLayout(row.row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(6);
        row.deleteButton = provisioningIconButton(QStringLiteral("skipperRecipeDelete"), kRecipesRowIconSize);
        styleProvisioningIconButton(row.deleteButton, u"delete", text, kRecipesRowIconSize);
        row.deleteButton->setAccessibleName(texts.deleteEntry);
        row.deleteButton->setToolTip(texts.deleteEntry);
        connect(row.deleteButton, &QToolButton::clicked, this, [this, recipeId] {
            startDetached(_recipeDelete(recipeId));
        });
        line->addWidget(row.deleteButton, 0, Qt::AlignTop);
        row.text = provisioningLabel(QStringLiteral("skipperRecipeText"));
        row.text->setText(skipperRecipeRowText(recipe));
        row.text->setWordWrap(true);
        // Ignoring the label's preferred width makes long texts wrap inside the row instead of
        // widening the card.
        row.text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        styleProvisioningLabel(row.text, textStyleBody(), text);
        // Without this the label, which covers most of the row, would receive the mouse events and
        // the filter on the row would miss them.
        row.text->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(row.text, 1);
        m_rowsLayout->addWidget(row.row);
        m_rows.append(row);
    }
}

bool CruisesSkipperRecipesWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *row = qobject_cast<QWidget *>(watched);
        // As with a button, releasing outside the row cancels the tap, and only the left button
        // counts.
        if (row && mouse->button() == Qt::LeftButton && row->rect().contains(mouse->position().toPoint())) {
            const QString recipeId = row->property("recipeId").toString();
            if (!recipeId.isEmpty()) {
                startDetached(_recipeAddChange(AddChangeFunction::change, recipeId));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CruisesSkipperRecipesWidget::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_title->setText(texts.recipe);
    m_addButton->setAccessibleName(texts.recipe);
    m_addButton->setToolTip(texts.add);
    m_aiButton->setToolTip(texts.aiRecipeSuggestions);
    m_aiButton->setAccessibleName(texts.aiRecipeSuggestions);
    m_bookingButton->setToolTip(texts.shoppingListFromRecipes);
    m_bookingButton->setAccessibleName(texts.shoppingListFromRecipes);
}

void CruisesSkipperRecipesWidget::restyle()
{
    const QColor text = themeTextColor();
    styleProvisioningIconButton(m_addButton, u"add", text, kRecipesHeaderIconSize);
    styleProvisioningIconButton(m_aiButton, u"mdi:robot", text, kRecipesHeaderIconSize);
    styleProvisioningIconButton(m_bookingButton, u"shopping_cart", text, kRecipesHeaderIconSize);
    m_starIcon->setPixmap(mdiPixmap(u"starFourPointsSmall", text, 16));
    m_dishIcon->setPixmap(materialIconPixmap(u"restaurant", text, 28));
    styleProvisioningLabel(m_title, textStyleLarge());
}

void CruisesSkipperRecipesWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The header texts are set by retranslate(); the rows carry tooltips and dates in the old
        // language and are therefore built again.
        retranslate();
        redraw();
    }
}

// ---------------------------------------------------------------------------------------------- crew page

CruisesRecipesScreen::CruisesRecipesScreen(CruisesData cruise, CruiseRecipesServices services, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_services(std::move(services))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::recipesCrew))
{
    // Unlike the skipper card, this page owns its cruise, so its edits do not reach the caller's
    // object.
    setObjectName(QStringLiteral("crewRecipesScreen"));
    m_services.fillDefaults();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *background = new PageBackground();
    column->addWidget(background, 1);
    m_appBar->setBackVisible(true);
    m_appBar->setActions({m_help});

    auto *backgroundLayout = new QVBoxLayout(background);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("crewRecipesScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Viewport, scroll area and content each paint their own background, so all three are made
    // transparent to let the page background show. The style sheets select by object name to keep
    // the rule off the cards inside.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#crewRecipesScroll { background: transparent; }"));
    backgroundLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("crewRecipesContent"));
    content->setStyleSheet(QStringLiteral("QWidget#crewRecipesContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(10, 10, 10, 16);
    auto *centred = new QHBoxLayout();
    auto *cards = new QWidget();
    cards->setObjectName(QStringLiteral("crewRecipesCards"));
    cards->setMaximumWidth(kRecipesCrewPageMaxWidth);
    m_column = new QVBoxLayout(cards);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(6);
    // The stretches 1:100:1 give the cards nearly the full width until their maximum. Spacing
    // aside, a width of 408 gives them 400 with 4 on each side; at 1020 they stop at 640 and each
    // side gets 190.
    centred->addStretch(1);
    centred->addWidget(cards, 100);
    centred->addStretch(1);
    contentLayout->addLayout(centred);
    contentLayout->addStretch(1);
    redraw();
}

bool CruisesRecipesScreen::shown() const
{
    return isVisible();
}

// Sets the title and builds the cards anew from m_cruise, or a single label when there are no
// recipes. There is no separate retranslate or restyle step for them, so language and theme
// changes come through here as well.
void CruisesRecipesScreen::redraw()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.recipe);
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_cards.clear();
    // The old label is already on its way to deletion, so the pointer must not outlive this call
    // unless a new label is made below.
    m_emptyLabel = nullptr;
    const QColor text = themeTextColor();
    if (m_cruise.recipes.isEmpty()) {
        m_emptyLabel = provisioningLabel(QStringLiteral("crewRecipesEmpty"));
        m_emptyLabel->setText(texts.recipe);
        m_emptyLabel->setAlignment(Qt::AlignHCenter);
        styleProvisioningLabel(m_emptyLabel, textStyleBody(), text);
        m_column->addWidget(m_emptyLabel);
        return;
    }
    const QString me = AppState::instance().user.id;
    // The tap callback is a plain std::function, which no QObject connection cuts off when the
    // page goes away, so it has to check for itself.
    QPointer<CruisesRecipesScreen> self(this);
    for (const RecipeData &recipe : std::as_const(m_cruise.recipes)) {
        const QString recipeId = recipe.id;
        // Decides whether the card can be tapped at all: without a description it gets no
        // callback, no hand cursor, no keyboard focus and no info icon.
        const bool described = !recipe.description.isEmpty();
        Card card;
        card.recipeId = recipeId;
        auto *tile = new CrewRecipeCard(described ? std::function<void()>([self, recipeId] {
            if (self) {
                startDetached(self->showInstructions(recipeId));
            }
        })
                                                  : std::function<void()>());
        tile->setObjectName(QStringLiteral("crewRecipeCard"));
        tile->setProperty("recipeId", recipeId);
        tile->setCursor(described ? Qt::PointingHandCursor : Qt::ArrowCursor);
        tile->setFocusPolicy(described ? Qt::StrongFocus : Qt::NoFocus);
        card.card = tile;
        auto *line = new QHBoxLayout(tile);
        line->setContentsMargins(14, 10, 8, 10);
        line->setSpacing(8);
        card.text = provisioningLabel(QStringLiteral("crewRecipeText"));
        card.text->setText(crewRecipeCardText(recipe));
        card.text->setWordWrap(true);
        card.text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        styleProvisioningLabel(card.text, textStyleBody(), text);
        line->addWidget(card.text, 1);
        if (described) {
            card.infoIcon = provisioningLabel(QStringLiteral("crewRecipeInfo"));
            card.infoIcon->setPixmap(materialIconPixmap(u"info", text, 22));
            card.infoIcon->setToolTip(texts.instructions);
            line->addWidget(card.infoIcon, 0, Qt::AlignVCenter);
        }
        // Only the person's own recipes can be edited. The test for an empty id matters when no
        // user is known, as a recipe without a user id would match it otherwise.
        if (!me.isEmpty() && recipe.userId == me) {
            card.editButton = provisioningIconButton(QStringLiteral("crewRecipeEdit"), kRecipesRowIconSize);
            styleProvisioningIconButton(card.editButton, u"edit", text, kRecipesRowIconSize);
            card.editButton->setToolTip(texts.recipe);
            card.editButton->setAccessibleName(texts.recipe);
            connect(card.editButton, &QToolButton::clicked, this, [this, recipeId] {
                startDetached(editRecipe(recipeId));
            });
            line->addWidget(card.editButton, 0, Qt::AlignVCenter);
        }
        m_column->addWidget(tile);
        m_cards.append(card);
    }
}

// Shows name and description of one recipe in a dialog. A recipe that is gone or has no
// description by now opens nothing.
QCoro::Task<> CruisesRecipesScreen::showInstructions(QString recipeId)
{
    const qsizetype at = indexOfRecipe(m_cruise.recipes, recipeId);
    if (at < 0 || m_cruise.recipes.at(at).description.isEmpty()) {
        co_return;
    }
    // This reference into the list is used only before the co_await; after it the list may have
    // been replaced.
    const RecipeData &recipe = m_cruise.recipes.at(at);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("crewRecipeInstructions"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto *name = new QLabel(recipe.name);
    name->setObjectName(QStringLiteral("crewRecipeInstructionsName"));
    // Recipe texts are typed by users. As plain text, something like "<b>" appears as written
    // instead of being read as markup, which QLabel would do by default.
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    name->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyBold().css()));
    auto *description = new QLabel(recipe.description);
    description->setObjectName(QStringLiteral("crewRecipeInstructionsText"));
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    description->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    description->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    column->addWidget(name);
    column->addWidget(description, 1);
    co_await showContentDialog(this, content);
}

// Opens the crew editor on a copy of the cruise and takes back just the edited recipe. There is no
// save here, so storing the change is left to the editor.
QCoro::Task<> CruisesRecipesScreen::editRecipe(QString recipeId)
{
    QPointer<CruisesRecipesScreen> self(this);
    if (indexOfRecipe(m_cruise.recipes, recipeId) < 0) {
        co_return;
    }
    const CruisesData edited = co_await m_services.openCrewRecipeEditor(this, m_cruise, recipeId);
    if (!self) {
        co_return;
    }
    takeRecipeById(m_cruise, edited, recipeId);
    if (shown()) {
        redraw();
    }
}

void CruisesRecipesScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // redraw() does not reach the help button, so it is translated separately.
        m_help->retranslate();
        redraw();
    }
}

void CruisesRecipesScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Registered on show, with m_rebuildConnected kept between calls because a page can be shown
    // more than once.
    followRebuilds(this, m_rebuildConnected, [this] {
        m_appBar->restyle();
        redraw();
    });
}

QCoro::Task<> openCruisesRecipesScreen(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    // The callback is not called from here; the caller can continue once the awaited page has
    // closed.
    Q_UNUSED(onChanged);
    auto *page = new LoaderOverlayHost(new CruisesRecipesScreen(std::move(cruise)));
    page->setObjectName(QStringLiteral("crewRecipesPage"));
    (void)co_await pushPage(context, page);
}

} // namespace velmar
