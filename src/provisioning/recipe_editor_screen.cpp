/*
 * Lets the user edit the ingredients of one cruise recipe and moves them between the cruise, its
 * shopping lists and the recipe catalogue. RecipeIngredientsEditor builds the frame and the
 * ingredient table, RecipeIngredientsPage ties it to a recipe in a shared cruise and reloads the
 * ingredients, and RecipeAddChangeScreen adds the actions. Edits change the cruise in memory first
 * and then call rebuild; saving is a separate step that goes through RecipeEditorServices. The
 * actions are detached coroutines, so after a wait they check that the page still exists and look
 * the recipe up again. m_busy keeps the booking, the plain save and leaving from overlapping, and
 * m_closed marks a page that has been closed.
 */
#include "provisioning/recipe_editor_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/snack_bar.h"
#include "backend/database_backend_supabase.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "provisioning/recipe_catalog_search.h"
#include "provisioning/recipe_editor_parts.h"
#include "provisioning/recipe_ingredient_table.h"
#include "provisioning/shopping_list_dialogs.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kRecipeRowIconSize = 30;
constexpr std::chrono::seconds kSkipperSnackDuration{4};

} // namespace

// Each entry forwards to the application's own data access or dialogs. The asynchronous savers
// take their arguments by value, so a running save works on its own copy of the cruise or recipe
// while the page goes on changing the original.
RecipeEditorServices RecipeEditorServices::defaults()
{
    RecipeEditorServices services;
    services.loadIngredients = [](QString recipeId) {
        return RecipeData::recipeShoppingEntriesLoad(std::move(recipeId));
    };
    services.saveCruise = [](QPointer<QWidget> context, CruisesData cruise, CruiseSaveOptions options) {
        return CruisesData::cruisesDataSaveAndChange(std::move(context), std::move(cruise), std::move(options));
    };
    services.saveRecipe = [](QString cruiseId, RecipeData recipe) {
        return DatabaseBackendSupabase::instance().recipeForCruiseSaveAndChange(std::move(cruiseId), std::move(recipe));
    };
    services.saveCatalogRecipe = [](QPointer<QWidget> context, RecipeData recipe) {
        return RecipeData::recipeCatalogDataSaveAndChange(std::move(context), std::move(recipe));
    };
    // This lambda is itself a coroutine. It captures nothing, so nothing it needs is lost when the
    // function object goes away during the wait; its parameters live in the coroutine frame.
    services.chooseList = [](QWidget *context,
                             QList<ShoppingListData> lists) -> QCoro::Task<std::optional<ShoppingListData>> {
        const std::optional<ShoppingListChoice> choice =
            co_await showShoppingListChooser(context, std::move(lists), false);
        // Asking for a new list counts as no choice here, because the callers can only book into a
        // list the cruise already has.
        if (!choice || choice->createNew) {
            co_return std::nullopt;
        }
        co_return choice->list;
    };
    services.addPositions = [](QWidget *context, ShoppingPositionHandler onAdd) {
        return showShoppingPositionsEditor(std::move(onAdd), context);
    };
    services.searchCatalog = [](QWidget *context, int persons) {
        // Scaling is switched on, so the recipe comes back with amounts for the chosen number of
        // persons and must not be multiplied again.
        return showRecipeCatalogSearch(context, true, persons);
    };
    services.saveNotification = [](QPointer<QWidget> context, NotificationData notification) {
        return NotificationData::notificationSave(std::move(context), std::move(notification));
    };
    return services;
}

// Replaces only the functions that are empty, so a caller can script a single service and keep the
// defaults for the others. saveTimeout is left as the caller set it.
void RecipeEditorServices::fillDefaults()
{
    const RecipeEditorServices d = defaults();
    if (!loadIngredients) {
        loadIngredients = d.loadIngredients;
    }
    if (!saveCruise) {
        saveCruise = d.saveCruise;
    }
    if (!saveRecipe) {
        saveRecipe = d.saveRecipe;
    }
    if (!saveCatalogRecipe) {
        saveCatalogRecipe = d.saveCatalogRecipe;
    }
    if (!chooseList) {
        chooseList = d.chooseList;
    }
    if (!addPositions) {
        addPositions = d.addPositions;
    }
    if (!searchCatalog) {
        searchCatalog = d.searchCatalog;
    }
    if (!saveNotification) {
        saveNotification = d.saveNotification;
    }
}

// A missing name leaves out its part together with the separator: with a name there are three
// parts and two separators, without one two parts and one separator. A name that is set but empty
// still takes its place. The weekday is written in the application's default locale.
QString recipeHeaderText(const QString &cook, const std::optional<QString> &name, const QDateTime &cookingDateTime)
{
    QStringList parts;
    parts.append(cook);
    if (name) {
        parts.append(*name);
    }
    parts.append(QLocale().toString(cookingDateTime, QStringLiteral("ddd dd.MM.yyyy HH:mm")));
    return parts.join(QStringLiteral("  \u2726  "));
}

// ------------------------------------------------------------------------------------- shared frame

RecipeIngredientsEditor::RecipeIngredientsEditor(
    RecipeEditorServices services, HelpTopic help, QString objectNamePrefix, QString logName, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_objectNamePrefix(std::move(objectNamePrefix))
    , m_logName(std::move(logName))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(help))
{
    // Has to come before any action can run, since the services are called without checking for an
    // empty function.
    m_services.fillDefaults();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    // Leaving may save first and stay after a failed save: the screen closes itself.
    m_appBar->setBackClosesPage(false);
    // A slot cannot wait for a coroutine, so back() is started detached and closes the page itself
    // when it is done.
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        startDetached(back());
    });

    RecipeEditorCard *card = buildRecipeEditorBody(body);
    m_cardLayout = card->column();
}

// Creates m_addButton, m_heading and m_table, which retranslate, restyle and rebuild use without a
// null check; it therefore has to run before finishSetUp. The further buttons follow the add
// button in the order given. Whatever was added to m_cardLayout earlier, such as the header, stays
// above this section.
void RecipeIngredientsEditor::addIngredientSection(const QList<QToolButton *> &moreButtons)
{
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(4);
    m_addButton = recipeRowButton(m_objectNamePrefix + QStringLiteral("AddIngredient"), kRecipeRowIconSize);
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        startDetached(addIngredients());
    });
    buttons->addWidget(m_addButton);
    for (QToolButton *button : moreButtons) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    m_cardLayout->addLayout(buttons);

    m_heading = new QLabel();
    m_heading->setObjectName(m_objectNamePrefix + QStringLiteral("IngredientsHeading"));
    m_cardLayout->addWidget(m_heading);
    m_cardLayout->addWidget(new RecipeDivider(1));
    // The table does not change the ingredients itself: it reports an edit, applyEdit carries it
    // out on the recipe, and rebuild hands the new list back to the table.
    m_table = new RecipeIngredientTable([this](const IngredientEdit &edit) {
        applyEdit(edit);
    });
    m_cardLayout->addWidget(m_table);
}

// The last step of a screen's constructor, once all its widgets exist: it gives them their texts,
// icons and first content.
void RecipeIngredientsEditor::finishSetUp()
{
    retranslate();
    restyle();
    rebuild();
}

// Hook for a page that has to react to a newly added ingredient; it runs after the append and
// before the rebuild. The base needs nothing.
void RecipeIngredientsEditor::ingredientsAdded(RecipeData &) {}

// Gates dialogs and messages after a wait: a page that is closed or not visible must not open
// anything on top of another page.
bool RecipeIngredientsEditor::shown() const
{
    return !m_closed && isVisible();
}

Logger &RecipeIngredientsEditor::log() const
{
    return AppState::instance().logger();
}

// Opens the positions editor and appends what it reports to the recipe. The handler can be called
// while the dialog is open, so each call checks the page and finds the recipe afresh instead of
// keeping a pointer across calls.
QCoro::Task<> RecipeIngredientsEditor::addIngredients()
{
    QPointer<RecipeIngredientsEditor> self(this);
    // The handler and the dialog's task are named: a temporary with a destructor inside the awaited expression
    // is not destroyed reliably by every compiler.
    ShoppingPositionHandler onAdd = [self](QString name,
                                           double amount,
                                           ShoppingUnit unit,
                                           QString customUnit,
                                           ShoppingCategory category) {
        if (!self) {
            return;
        }
        RecipeData *held = self->recipe();
        if (!held) {
            return;
        }
        // The new entry is linked to the recipe by held->id. A custom unit's text is kept only
        // when the unit is custom; otherwise a leftover text would be stored beside a standard
        // unit.
        held->entries.append(ShoppingListEntriesData::createNew(
            name, amount, unit, category, QString(), held->id, unit == ShoppingUnit::custom ? customUnit : QString()));
        self->ingredientsAdded(*held);
        self->rebuild();
    };
    auto dialog = m_services.addPositions(this, std::move(onAdd));
    co_await std::move(dialog);
}

void RecipeIngredientsEditor::closeScreen(const QVariant &result)
{
    if (m_closed) {
        return;
    }
    // Set before the navigator is called, so a second request to close that arrives meanwhile
    // returns at the check above and the page is removed once.
    m_closed = true;
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this), result);
    }
}

// Rebuilds only when applyIngredientEdit reports a change, so an edit without effect does not
// refresh the table.
void RecipeIngredientsEditor::applyEdit(const IngredientEdit &edit)
{
    RecipeData *held = recipe();
    if (held && applyIngredientEdit(held->entries, edit)) {
        rebuild();
    }
}

void RecipeIngredientsEditor::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_heading->setText(texts.ingredientsShopping);
    m_addButton->setToolTip(texts.add);
}

// The icon has its colour drawn in, so a theme change needs a new icon and not just a repaint.
void RecipeIngredientsEditor::restyle()
{
    m_addButton->setIcon(materialIcon(u"add_box", themeTextColor(), kRecipeRowIconSize));
    m_heading->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyBold().css()));
}

void RecipeIngredientsEditor::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // The content is rebuilt as well as the labels, because the table and the header are
        // filled there and not in retranslate.
        rebuild();
    }
}

void RecipeIngredientsEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

void RecipeIngredientsEditor::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape takes the same way out as the bar's back button, including its questions.
        // Accepting the event keeps a parent widget from handling the key too.
        event->accept();
        startDetached(back());
        return;
    }
    QWidget::keyPressEvent(event);
}

// ------------------------------------------------------------------------------------- cruise recipes

RecipeIngredientsPage::RecipeIngredientsPage(std::shared_ptr<CruisesData> cruise,
                                             QString recipeId,
                                             RecipeEditorServices services,
                                             HelpTopic help,
                                             QString objectNamePrefix,
                                             QString logName,
                                             QWidget *parent)
    : RecipeIngredientsEditor(std::move(services), help, std::move(objectNamePrefix), std::move(logName), parent)
    , m_cruise(std::move(cruise))
    , m_recipeId(std::move(recipeId))
{
    m_header = new QLabel();
    m_header->setObjectName(m_objectNamePrefix + QStringLiteral("Header"));
    m_header->setTextFormat(Qt::PlainText);
    // The header is one line of cook, name and time; the strip lets a long one scroll sideways
    // instead of widening the card.
    m_cardLayout->addWidget(horizontallyScrolling(m_header));
    m_cardLayout->addWidget(new RecipeDivider(1));
}

// The held ingredients are shown first and the reload runs afterwards, so the page is usable
// before the database answers.
void RecipeIngredientsPage::finishSetUp()
{
    RecipeIngredientsEditor::finishSetUp();
    startDetached(_refreshEntriesFromDb());
}

// Searched anew on each call and null when the cruise no longer holds the recipe. Do not keep the
// result across a co_await, because the list it points into may have changed by then.
RecipeData *RecipeIngredientsPage::recipe()
{
    return recipeWithId(*m_cruise, m_recipeId);
}

// Replaces the held ingredients with those in the database. There are three outcomes: an exception
// or an answer without a list is logged and changes nothing, while a list that was read, even an
// empty one, takes the place of the old one.
QCoro::Task<> RecipeIngredientsPage::_refreshEntriesFromDb()
{
    QPointer<RecipeIngredientsPage> self(this);
    const QString where = m_logName + QStringLiteral(" - _refreshEntriesFromDb: ");
    std::optional<QList<ShoppingListEntriesData>> loaded;
    try {
        loaded = co_await m_services.loadIngredients(m_recipeId);
    } catch (...) {
        log().warning(where + errorText(std::current_exception()));
        co_return;
    }
    // The page may have been destroyed or closed during the wait; its members may be used only
    // after this check.
    if (!self || self->m_closed) {
        co_return;
    }
    // A failed read is no empty recipe: the ingredients held stay.
    if (!loaded) {
        log().warning(where + QStringLiteral("the ingredients of ") + m_recipeId
                      + QStringLiteral(" could not be read; the held ones stay"));
        co_return;
    }
    if (RecipeData *held = recipe()) {
        held->entries = *loaded;
    }
    rebuild();
}

void RecipeIngredientsPage::restyle()
{
    RecipeIngredientsEditor::restyle();
    m_header->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
}

// ---------------------------------------------------------------------------------- skipper's editor

RecipeAddChangeScreen::RecipeAddChangeScreen(std::shared_ptr<CruisesData> cruise,
                                             QString recipeId,
                                             RecipeEditorServices services,
                                             QWidget *parent)
    : RecipeIngredientsPage(std::move(cruise),
                            std::move(recipeId),
                            std::move(services),
                            HelpTopic::provisioningRecipes,
                            QStringLiteral("recipe"),
                            QStringLiteral("RecipeAddChangeScreen"),
                            parent)
{
    setObjectName(QStringLiteral("recipeAddChangeScreen"));
    auto *titleRow = new QWidget();
    auto *titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(6);
    m_loadButton = recipeAppBarButton(QStringLiteral("recipeLoadFromCatalog"));
    connect(m_loadButton, &QToolButton::clicked, this, [this] {
        startDetached(loadFromCatalog());
    });
    m_title = new QLabel();
    m_title->setObjectName(QStringLiteral("recipeTitle"));
    titleLayout->addWidget(m_loadButton);
    titleLayout->addWidget(m_title, 1);
    m_appBar->setTitleWidget(titleRow);
    m_toCatalogButton = recipeAppBarButton(QStringLiteral("recipeSaveToCatalog"));
    connect(m_toCatalogButton, &QToolButton::clicked, this, [this] {
        startDetached(_saveRecipeToCatalog());
    });
    m_saveButton = recipeAppBarButton(QStringLiteral("recipeSave"));
    connect(m_saveButton, &QToolButton::clicked, this, [this] {
        startDetached(_saveRecipePlanWithSnackbar());
    });
    m_appBar->setActions({m_toCatalogButton, m_saveButton, m_help});

    m_cartButton = recipeRowButton(QStringLiteral("recipeToShoppingList"), kRecipeRowIconSize);
    connect(m_cartButton, &QToolButton::clicked, this, [this] {
        startDetached(ingredientsToShoppingList());
    });
    m_multiplyButton = recipeRowButton(QStringLiteral("recipeMultiply"), kRecipeRowIconSize);
    connect(m_multiplyButton, &QToolButton::clicked, this, [this] {
        startDetached(multiplyAmounts());
    });
    // The order matters: finishSetUp translates, styles and fills the widgets created above, and
    // then starts the reload that rebuilds them again.
    addIngredientSection({m_cartButton, m_multiplyButton});
    finishSetUp();
}

// Asks for a factor and applies it to the ingredients that are still open. With none open no
// dialog appears. The change stays in memory until one of the saves; nothing is written here.
QCoro::Task<> RecipeAddChangeScreen::multiplyAmounts()
{
    QPointer<RecipeAddChangeScreen> self(this);
    RecipeData *held = recipe();
    if (!held || !hasOpenIngredient(held->entries)) {
        co_return;
    }
    const std::optional<double> factor = co_await showMultiplyDialog(this);
    if (!self || !factor) {
        co_return;
    }
    // The earlier pointer may be stale after the dialog, as a reload or an edit can have changed
    // the cruise in the meantime.
    held = recipe();
    if (held && multiplyOpenAmounts(held->entries, *factor)) {
        rebuild();
    }
}

// Settles a finished save in this page's cruise and in the copies that forEachCopyOf finds under
// the same id, so that they agree on which entries were booked. The failed flag passes on whether
// the save went wrong.
void RecipeAddChangeScreen::settleBooking(const IngredientBooking &booking, bool failed)
{
    const auto settle = [&booking, failed](CruisesData &cruise) {
        settleIngredientBooking(cruise, booking, failed);
    };
    settle(*m_cruise);
    forEachCopyOf(m_cruise->id, settle);
}

// Books the open ingredients into a list the user picks and saves the cruise. The steps are:
// choose a list, find it in the cruise, book in memory, save, then settle the booking by the
// outcome. m_busy is held during the choice and again during the save, so a second tap, the save
// button and back do nothing meanwhile.
QCoro::Task<> RecipeAddChangeScreen::ingredientsToShoppingList()
{
    QPointer<RecipeAddChangeScreen> self(this);
    RecipeData *held = recipe();
    if (m_busy || !held || !hasOpenIngredient(held->entries)) {
        rebuild();
        co_return;
    }
    m_busy = true;
    const std::optional<ShoppingListData> chosen = co_await m_services.chooseList(this, m_cruise->shoppingLists);
    if (!self) {
        co_return;
    }
    m_busy = false;
    held = recipe();
    ShoppingListData *list = nullptr;
    if (chosen) {
        // The chooser worked on a copy of the lists, so its answer serves only for its id. The
        // booking has to go into the cruise's own list, and a list that is no longer there ends
        // the action.
        for (ShoppingListData &candidate : m_cruise->shoppingLists) {
            if (candidate.id == chosen->id) {
                list = &candidate;
            }
        }
    }
    if (!held || !list) {
        rebuild();
        co_return;
    }
    const IngredientBooking booking = bookOpenIngredients(held->entries, *list);
    if (!shown()) {
        // The cruise carries both until its next save.
        co_return;
    }
    m_busy = true;
    SafeLoaderOverlay::forContext(this).show();
    CruiseSaveOptions options;
    // The overlay is already shown here, so the save is told not to bring its own.
    options.showLoader = false;
    // Names this recipe as changed, so that the save knows its ingredients belong to it.
    options.changedRecipeIds = {m_recipeId};
    // The error is carried out of the catch block as text because C++ does not allow co_await
    // inside a handler, and the failure dialog below has to be awaited.
    std::optional<QString> failure;
    try {
        co_await m_services.saveCruise(QPointer<QWidget>(this), *m_cruise, options);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // The new entries travelled with the save; the lists in memory stay headers, so that no later save
    // writes them again over what the list editors changed meanwhile.
    settleBooking(booking, failure.has_value());
    if (!self) {
        co_return;
    }
    m_busy = false;
    if (failure) {
        log().error(QStringLiteral("RecipeAddChangeScreen - ingredientsToShoppingList: ") + *failure);
        if (shown()) {
            const AppTexts &texts = AppState::instance().texts;
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
            if (!self) {
                co_return;
            }
        }
    }
    SafeLoaderOverlay::forContext(this).hide();
    rebuild();
}

// Takes a catalogue recipe over into this one and saves the cruise at once. The crew size is the
// suggested number of persons: with a crew of 4, an amount of 50 per person arrives as 200 unless
// the user changes the number.
QCoro::Task<> RecipeAddChangeScreen::loadFromCatalog()
{
    QPointer<RecipeAddChangeScreen> self(this);
    const int persons = static_cast<int>(m_cruise->crew.size());
    const std::optional<RecipeData> chosen = co_await m_services.searchCatalog(this, persons);
    if (!self || !chosen) {
        co_return;
    }
    RecipeData *held = recipe();
    if (!held) {
        co_return;
    }
    // Written into the held recipe before the save, so the page shows it right away. If the page
    // is not shown or the save fails, the new content remains in the cruise in memory.
    takeOverCatalogueRecipe(*held, *chosen);
    rebuild();
    if (!shown()) {
        co_return;
    }
    CruiseSaveOptions options;
    options.changedRecipeIds = {m_recipeId};
    std::optional<QString> failure;
    try {
        co_await m_services.saveCruise(QPointer<QWidget>(this), *m_cruise, options);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        log().error(QStringLiteral("RecipeAddChangeScreen - loadFromCatalog: ") + *failure);
        if (shown()) {
            const AppTexts &texts = AppState::instance().texts;
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        }
    }
}

// Saves the cruise as it stands and confirms it with a short message. It returns at once while a
// booking or another save is running.
QCoro::Task<> RecipeAddChangeScreen::_saveRecipePlanWithSnackbar()
{
    QPointer<RecipeAddChangeScreen> self(this);
    if (m_busy) {
        co_return;
    }
    m_busy = true;
    SafeLoaderOverlay::forContext(this).show();
    CruiseSaveOptions options;
    options.showLoader = false;
    options.changedRecipeIds = {m_recipeId};
    std::optional<QString> failure;
    try {
        // The wait is bounded by saveTimeout, as m_busy blocks leaving the page until it ends.
        // Whatever is thrown here becomes the failure text.
        co_await withTimeout(m_services.saveCruise(QPointer<QWidget>(this), *m_cruise, options),
                             m_services.saveTimeout,
                             QStringLiteral("the cruise save"));
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    m_busy = false;
    const AppTexts &texts = AppState::instance().texts;
    if (failure) {
        log().error(QStringLiteral("RecipeAddChangeScreen - _saveRecipePlanWithSnackbar: ") + *failure);
        if (shown()) {
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
            if (!self) {
                co_return;
            }
        }
        // The failure dialog is awaited first, so the overlay goes only after the user has closed
        // it.
        SafeLoaderOverlay::forContext(this).hide();
        co_return;
    }
    SafeLoaderOverlay::forContext(this).hide();
    if (shown()) {
        SnackBar::show(this, texts.recipeSaved, kSkipperSnackDuration);
    }
}

// The counterpart of loadFromCatalog: the crew size is passed along because the catalogue keeps
// amounts per person. Without a copy to store it ends silently. The service reports failure by
// returning false.
QCoro::Task<> RecipeAddChangeScreen::_saveRecipeToCatalog()
{
    QPointer<RecipeAddChangeScreen> self(this);
    RecipeData *held = recipe();
    if (!held) {
        co_return;
    }
    const std::optional<RecipeData> copy =
        catalogueCopyPerPerson(*held, m_cruise->crew.size(), AppState::instance().user.id);
    if (!copy) {
        co_return;
    }
    const bool saved = co_await m_services.saveCatalogRecipe(QPointer<QWidget>(this), *copy);
    if (!self || !shown()) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    // Removes a message still on screen, so that it does not stand beside the outcome of this
    // save.
    SnackBar::hideCurrent(this);
    if (!saved) {
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        co_return;
    }
    SnackBar::show(this, texts.recipeSavedCatalogNormalizedPer, kSkipperSnackDuration);
}

// Leaves the page, but asks first when ingredients are still open. "Yes" books them through
// ingredientsToShoppingList before closing; the other answer closes and leaves them open. While
// m_busy is set the request is ignored, so a running save is not cut off from its page.
QCoro::Task<> RecipeAddChangeScreen::back()
{
    QPointer<RecipeAddChangeScreen> self(this);
    if (m_closed || m_busy) {
        co_return;
    }
    const RecipeData *held = recipe();
    if (held && hasOpenIngredient(held->entries)) {
        const AppTexts &texts = AppState::instance().texts;
        const bool yes = co_await showConfirmDialog(
            texts.cancel, texts.yes, texts.notAllIngredientsAddedShopping, this, texts.ingredientsShopping);
        if (!self) {
            co_return;
        }
        if (yes) {
            co_await ingredientsToShoppingList();
            if (!self) {
                co_return;
            }
        }
    }
    // Checked again because the page may have been closed or covered during the question or the
    // booking.
    if (shown()) {
        closeScreen();
    }
}

// Brings the table, the catalogue button and the header in line with the recipe. If the cruise no
// longer holds the recipe, the table is emptied and the header keeps its last text. The signal
// comes last, so listeners see the finished state.
void RecipeAddChangeScreen::rebuild()
{
    const RecipeData *held = recipe();
    const QList<ShoppingListEntriesData> ingredients = held ? held->entries : QList<ShoppingListEntriesData>();
    m_table->setIngredients(ingredients);
    // Without a named ingredient there is nothing worth storing in the catalogue, so the button is
    // hidden.
    m_toCatalogButton->setVisible(hasNamedIngredient(ingredients));
    if (held) {
        m_header->setText(recipeHeaderText(held->userName, held->name, held->cookingDateTime));
    }
    Q_EMIT rebuilt();
}

void RecipeAddChangeScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    RecipeIngredientsPage::retranslate();
    m_title->setText(texts.recipe);
    m_loadButton->setToolTip(texts.recipeCatalog);
    m_toCatalogButton->setToolTip(texts.saveToCatalog);
    m_saveButton->setToolTip(texts.save);
    m_cartButton->setToolTip(texts.shoppinglist);
    m_multiplyButton->setToolTip(texts.multiplyAmounts);
}

void RecipeAddChangeScreen::restyle()
{
    RecipeIngredientsPage::restyle();
    const QColor onBar(Qt::white);
    const QColor text = themeTextColor();
    // The icons are drawn at 26 px, the icon size recipeAppBarButton sets, so they are not
    // rescaled. They are white in every theme because they sit on the app bar.
    m_loadButton->setIcon(materialIcon(u"bookmarks", onBar, 26));
    m_toCatalogButton->setIcon(materialIcon(u"bookmark_add", onBar, 26));
    m_saveButton->setIcon(materialIcon(u"check_circle", onBar, 26));
    // The title follows the font scale, rounded to whole pixels: a scale of 1.25 gives 22 * 1.25 =
    // 27.5 and so 28 px.
    m_title->setStyleSheet(
        QStringLiteral("QLabel { color: white; font-size: %1px; font-weight: bold; }").arg(qRound(22 * fontScale())));
    m_cartButton->setIcon(materialIcon(u"add_shopping_cart", text, kRecipeRowIconSize));
    m_multiplyButton->setIcon(mdiIcon(u"multiplication", text, kRecipeRowIconSize));
}

QCoro::Task<CruisesData>
openRecipeAddChangeScreen(QWidget *context, CruisesData cruise, QString recipeId, RecipeEditorServices services)
{
    // The page and this coroutine share one cruise. The page edits it in place, and the copy
    // returned at the end therefore holds all its changes, including those that were not saved.
    auto shared = std::make_shared<CruisesData>(std::move(cruise));
    auto *page = new LoaderOverlayHost(new RecipeAddChangeScreen(shared, std::move(recipeId), std::move(services)));
    page->setObjectName(QStringLiteral("recipeAddChangePage"));
    co_await pushPage(context, page);
    co_return *shared;
}

} // namespace velmar
