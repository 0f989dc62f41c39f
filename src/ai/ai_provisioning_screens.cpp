/*
 * Shows the request forms for AI recipes, shopping lists and packing lists, and the screen on
 * which suggested recipes are picked, edited and saved. AiRequestPage builds the frame and the
 * derived dialogs fill it; pressing generate closes the page with the dialog's answer, which the
 * coroutine that pushed the page waits for. runAiRecipeSuggestion chains form, AI call and
 * RecipesAiSuggestionScreen, whose save appends the ticked recipes to a shared cruise and takes
 * them out again on failure. installAiProvisioningJoins hands these flows to the provisioning
 * modules as callbacks.
 */
#include "ai/ai_provisioning_screens.h"

#include "ai/ai_client.h"
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/toggle_switch.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "provisioning/cooking_list_editor.h"
#include "provisioning/cruise_recipes.h"
#include "provisioning/cruise_shopping_lists.h"
#include "provisioning/packing_list_screens.h"
#include "provisioning/provisioning_widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar
{
namespace
{

constexpr int kAiRequestIconSize = 30;
// Caps the number of recipes that the form proposes by itself. The user may type more, up to
// kAiDialogMaxRecipes.
constexpr int kAiDialogMaxRecipesOnOpen = 14;
constexpr int kAiDialogMaxRecipes = 20;
constexpr int kAiDialogMaxDays = 365;
constexpr int kAiDialogMaxPackingDays = 60;
// Used when there is no cruise or its dates give no full day, and again when the typed text is no
// number.
constexpr int kAiDialogDefaultPackingDays = 7;
constexpr qint64 kAiDialogDaySecs = 24 * 60 * 60;

// Makes a round button: the radius of 24 is half of the fixed size of 48. It has no parent yet, so
// the caller has to place it in an app bar, which both pages do with setActions.
QToolButton *aiAppBarButton(const QString &objectName, QStringView icon, const QString &tip)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFixedSize(48, 48);
    button->setIconSize(QSize(kAiRequestIconSize, kAiRequestIconSize));
    // The prefix picks the icon font and is cut off before the lookup: "mdi:robotOutline" asks
    // mdiIcon for "robotOutline", while "check_circle_outline" goes to materialIcon unchanged.
    button->setIcon(icon.startsWith(u"mdi:") ? mdiIcon(icon.mid(4), Qt::white, kAiRequestIconSize)
                                             : materialIcon(icon, Qt::white, kAiRequestIconSize));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 255, 255, 60); }"
                       "QToolButton:focus { border: 2px solid white; }"));
    return button;
}

// The scrolling body of a page under its app bar: the returned column lies inside a margin of 12.
QVBoxLayout *aiScrollingBody(QVBoxLayout *column, const QString &objectName)
{
    auto *body = new PageBackground();
    column->addWidget(body, 1);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(objectName + QStringLiteral("Content"));
    // The rule names the content widget by its id, so the transparent background does not spread
    // to the cards inside it. The id is built from objectName, which therefore has to be a valid
    // style sheet name, without blanks.
    content->setStyleSheet(QStringLiteral("QWidget#%1Content { background: transparent; }").arg(objectName));
    scroll->setWidget(content);
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(12, 12, 12, 12);
    inner->setSpacing(8);
    return inner;
}

QString aiLabelCss(const TextStyle &style)
{
    return QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css());
}

// Takes the page off its navigator and passes the result on to whoever awaits the push. An invalid
// QVariant, as the suggestion screen passes, stands for no answer. The screen may sit inside
// another widget, as it does in runAiRecipeSuggestion, so the page to remove is looked up with
// pageOf. Without a navigator nothing happens.
void closeAiPage(QWidget *page, const QVariant &result)
{
    if (Navigator *navigator = Navigator::of(page)) {
        navigator->remove(Navigator::pageOf(page), result);
    }
}

} // namespace

// Counts full days and drops a started one: 6 days and 16 hours give 6. There is no lower bound
// here, so a day trip gives 0 and reversed dates can give a negative number; the dialogs clamp or
// replace the value before they show it.
int aiTripDays(const CruisesData &cruise)
{
    return static_cast<int>(cruise.cruisesStartDateTime.secsTo(cruise.cruisesEndDateTime) / kAiDialogDaySecs);
}

// Prefers the pair of city and country, as in "Split, Croatia". If either is missing it takes the
// short address, and after that the country, which may be empty and then leaves the field blank.
QString aiDefaultRegion(const PlaceData &place)
{
    if (!place.city.isEmpty() && !place.country.isEmpty()) {
        return place.city + QStringLiteral(", ") + place.country;
    }
    if (!place.shortAddress.isEmpty()) {
        return place.shortAddress;
    }
    return place.country;
}

// Reads whole numbers: " 7 " gives 7, while an empty text, "3.5" or a number too large for int
// gives the fallback. A minus sign is accepted, so the callers clamp the result.
int aiNumberOr(const QString &text, int otherwise)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : otherwise;
}

// The request pages

AiRequestPage::AiRequestPage(const QString &objectName, const QString &title, HelpTopic helpTopic)
    : m_appBar(new AppBar())
    , m_generateAction(
          aiAppBarButton(QStringLiteral("aiGenerateAction"), u"mdi:robotOutline", AppState::instance().texts.generate))
{
    setObjectName(objectName);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    m_appBar->setTitle(title);
    m_appBar->setBackground(AppState::instance().colors.primary);
    m_appBar->setActions({m_generateAction, new HelpButton(helpTopic, QColor(Qt::white))});
    // generate calls the virtual answer(), which the derived dialogs implement. That works because
    // a click can come only after the derived constructor has run; a call from this constructor
    // would not reach the derived version.
    connect(m_generateAction, &QToolButton::clicked, this, &AiRequestPage::generate);

    QVBoxLayout *body = aiScrollingBody(column, objectName + QStringLiteral("Scroll"));
    auto *card = new ProvisioningCard();
    card->setObjectName(QStringLiteral("aiRequestCard"));
    // The column stays open after this constructor. The derived constructors add their fields to
    // it with addField, addPair and addInfoLine, in the order they appear, and end with
    // finishCard.
    m_fields = new QVBoxLayout(card);
    m_fields->setContentsMargins(16, 16, 16, 16);
    m_fields->setSpacing(8);
    body->addWidget(card);
    // The stretch takes up the spare height below the card, so that a short form stays at the top
    // of a tall window.
    body->addStretch(1);
}

// Serves both the app bar action and the button at the end of the card. The answer is read from
// the fields before the page is removed.
void AiRequestPage::generate()
{
    closeAiPage(this, answer());
}

// Appends the field to the end of the card and returns it, so the dialog can read its text later.
// A hint goes into whichever edit widget the field was built with.
AppTextFormField *AiRequestPage::addField(const QString &objectName,
                                          const QString &label,
                                          const QString &text,
                                          bool number,
                                          int maxLines,
                                          const QString &hint)
{
    AppTextFormFieldOptions options;
    options.label = label;
    options.text = text;
    // A number field gets the number keyboard whatever its line count; among the others, more than
    // one line asks for the multiline keyboard.
    options.keyboardKind =
        number ? KeyboardKind::number : (maxLines > 1 ? KeyboardKind::multiline : KeyboardKind::text);
    options.maxLines = maxLines;
    if (maxLines > 1) {
        options.minLines = 1;
    }
    auto *field = new AppTextFormField(options);
    field->setObjectName(objectName);
    if (!hint.isEmpty()) {
        if (field->lineEdit()) {
            field->lineEdit()->setPlaceholderText(hint);
        } else if (field->plainTextEdit()) {
            field->plainTextEdit()->setPlaceholderText(hint);
        }
    }
    m_fields->addWidget(field);
    return field;
}

// Moves two fields that addField has already placed into one shared row. The row goes to the end
// of the column, so the call has to come right after the two fields were added; a field added in
// between would end up above them.
void AiRequestPage::addPair(AppTextFormField *left, AppTextFormField *right, int gap)
{
    // A widget may be in one layout at a time, so both are taken out of the column before they
    // join the row. They stay children of the card while that happens.
    m_fields->removeWidget(left);
    m_fields->removeWidget(right);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);
    row->addWidget(left, 1);
    row->addWidget(right, 1);
    m_fields->addLayout(row);
}

QLabel *AiRequestPage::addInfoLine(const QString &objectName, const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setStyleSheet(aiLabelCss(textStyleSmallBold()));
    m_fields->addWidget(label);
    return label;
}

void AiRequestPage::finishCard()
{
    // The layout puts its own spacing between the last field and the button as well. With a
    // spacing of 8, the 16 added here bring the gap to 24.
    m_fields->addSpacing(24 - m_fields->spacing());
    m_generateButton = new QPushButton(AppState::instance().texts.generate);
    m_generateButton->setObjectName(QStringLiteral("aiGenerateButton"));
    m_generateButton->setCursor(Qt::PointingHandCursor);
    m_generateButton->setIcon(mdiIcon(u"robotOutline", Qt::white, 24));
    m_generateButton->setIconSize(QSize(24, 24));
    const QColor main = AppState::instance().colors.primary;
    // The four texts are filled in by one arg call, which replaces the markers in a single pass,
    // so a percent sign inside the font CSS is not taken for a marker.
    m_generateButton->setStyleSheet(
        QStringLiteral("QPushButton { %1 background: %2; border: none; border-radius: 8px; padding: 14px 16px; }"
                       "QPushButton:hover { background: %3; }"
                       "QPushButton:focus { border: 2px solid %4; }")
            .arg(textStyleBodyAccent().css(), main.name(), main.lighter(115).name(), themeAccentColor().name()));
    connect(m_generateButton, &QPushButton::clicked, this, &AiRequestPage::generate);
    m_fields->addWidget(m_generateButton);
}

AiRecipeRequestDialog::AiRecipeRequestDialog(const CruisesData &cruise)
    : AiRequestPage(QStringLiteral("aiRecipeRequestDialog"),
                    AppState::instance().texts.aiRecipeSuggestions,
                    HelpTopic::provisioningRecipes)
    , m_crewCount(static_cast<int>(cruise.crew.size()))
{
    const AppTexts &texts = AppState::instance().texts;
    const int planned = static_cast<int>(cruise.recipes.size());
    const int tripDays = aiTripDays(cruise);
    // Tells the user the two numbers that the proposals below rest on: the crew size, which limits
    // the diet counts, and the recipes already planned, which lower the proposed number.
    addInfoLine(QStringLiteral("aiRecipeCrewLine"),
                texts.crewlist + QStringLiteral(": ") + QString::number(m_crewCount) + QStringLiteral(" · ")
                    + QString::number(planned) + QLatin1Char(' ') + texts.recipesAlreadyPlanned);
    // A trip of 0 days opens with 1, so that the field starts with a value that request() accepts
    // unchanged.
    days = addField(
        QStringLiteral("aiDays"), texts.days, QString::number(std::clamp(tripDays, 1, kAiDialogMaxDays)), true);
    // Proposes one dinner for each day that has no recipe yet: 7 days with 3 planned recipes give
    // 4. A 21-day trip without recipes opens with 14, and a fully planned one with 1.
    recipeCount = addField(QStringLiteral("aiRecipeCount"),
                           texts.numberOfRecipes,
                           QString::number(std::clamp(tripDays - planned, 1, kAiDialogMaxRecipesOnOpen)),
                           true);
    addPair(days, recipeCount, 8);
    region = addField(QStringLiteral("aiRegion"),
                      texts.startRegionLocalRecipes,
                      aiDefaultRegion(cruise.startPlace),
                      false,
                      3,
                      texts.eGCroatiaDalmatia);
    vegetarians = addField(QStringLiteral("aiVegetarians"), texts.vegetarians, QStringLiteral("0"), true);
    vegans = addField(QStringLiteral("aiVegans"), texts.vegans, QStringLiteral("0"), true);
    addPair(vegetarians, vegans, 16);
    excluded =
        addField(QStringLiteral("aiExcluded"), texts.foodsToExclude, QString(), false, 3, texts.eGPorkPeanutsCoriander);
    wishes = addField(QStringLiteral("aiWishes"), texts.wishesDietOptional, QString(), false, 3);
    finishCard();
}

// Reads the fields when asked and forces each number into its range instead of reporting an error.
// Text that is no number counts as 0, so an empty recipe count becomes 1 and a typed 25 becomes
// 20.
RecipeSuggestionRequest AiRecipeRequestDialog::request() const
{
    RecipeSuggestionRequest request;
    request.recipeCount = std::clamp(aiNumberOr(recipeCount->text(), 0), 1, kAiDialogMaxRecipes);
    request.days = std::clamp(aiNumberOr(days->text(), 0), 1, kAiDialogMaxDays);
    // Vegetarians and vegans are each limited by the crew size, but not their sum. For a cruise
    // without crew both bounds are 0, and so is the result.
    request.vegetarians = std::clamp(aiNumberOr(vegetarians->text(), 0), 0, m_crewCount);
    request.vegans = std::clamp(aiNumberOr(vegans->text(), 0), 0, m_crewCount);
    request.regions = region->text().trimmed();
    request.excludedIngredients = excluded->text().trimmed();
    request.specialWishes = wishes->text().trimmed();
    return request;
}

// Wraps the request in its own type. runAiRecipeSuggestion tests for exactly this type with
// canConvert, so the two have to change together.
QVariant AiRecipeRequestDialog::answer() const
{
    return QVariant::fromValue(request());
}

// Adds a list name to the fields, which is no part of the AI request. It travels beside it in
// ShoppingListAiDialogResult, and the text of the feature is its starting value.
AiShoppingListDialog::AiShoppingListDialog(const CruisesData &cruise)
    : AiRequestPage(QStringLiteral("aiShoppingListDialog"),
                    AppState::instance().texts.aiShoppingList,
                    HelpTopic::provisioningShoppingList)
    , m_crewCount(static_cast<int>(cruise.crew.size()))
{
    const AppTexts &texts = AppState::instance().texts;
    addInfoLine(QStringLiteral("aiShoppingCrewLine"),
                texts.crewlist + QStringLiteral(": ") + QString::number(m_crewCount));
    listName = addField(QStringLiteral("aiListName"), texts.listNameProvisioning, texts.aiShoppingList, false);
    days = addField(QStringLiteral("aiDays"),
                    texts.days,
                    QString::number(std::clamp(aiTripDays(cruise), 1, kAiDialogMaxDays)),
                    true);
    region = addField(QStringLiteral("aiRegion"),
                      texts.regionForLocalProducts,
                      aiDefaultRegion(cruise.startPlace),
                      false,
                      1,
                      texts.eGCroatiaDalmatia);
    nonDrinkers = addField(QStringLiteral("aiNonDrinkers"), texts.nonDrinkers, QStringLiteral("0"), true);
    vegetarians = addField(QStringLiteral("aiVegetarians"), texts.vegetarians, QStringLiteral("0"), true);
    vegans = addField(QStringLiteral("aiVegans"), texts.vegans, QStringLiteral("0"), true);
    addPair(vegetarians, vegans, 16);

    // The switch has no form field of its own, so this row is built by hand and added straight to
    // the column, before finishCard puts the button below it.
    auto *switchRow = new QHBoxLayout();
    switchRow->setContentsMargins(0, 0, 0, 0);
    auto *switchTitle = new QLabel(texts.withoutMainMeal);
    switchTitle->setObjectName(QStringLiteral("aiWithoutMainMealTitle"));
    switchTitle->setStyleSheet(aiLabelCss(textStyleBody()));
    withoutMainMeal = new ToggleSwitch();
    withoutMainMeal->setObjectName(QStringLiteral("aiWithoutMainMeal"));
    withoutMainMeal->setAccessibleName(texts.withoutMainMeal);
    switchRow->addWidget(switchTitle, 1);
    switchRow->addWidget(withoutMainMeal);
    m_fields->addLayout(switchRow);
    finishCard();
}

// Keeps the list name and the request apart, as the caller needs the name for the new list and the
// request for the model. The numbers are clamped as in the recipe dialog, and the non-drinkers are
// limited by the crew size too.
ShoppingListAiDialogResult AiShoppingListDialog::result() const
{
    ShoppingListAiDialogResult result;
    result.listName = listName->text().trimmed();
    result.request.days = std::clamp(aiNumberOr(days->text(), 0), 1, kAiDialogMaxDays);
    result.request.nonDrinkers = std::clamp(aiNumberOr(nonDrinkers->text(), 0), 0, m_crewCount);
    result.request.vegetarians = std::clamp(aiNumberOr(vegetarians->text(), 0), 0, m_crewCount);
    result.request.vegans = std::clamp(aiNumberOr(vegans->text(), 0), 0, m_crewCount);
    result.request.regions = region->text().trimmed();
    result.request.withoutMainMeal = withoutMainMeal->isChecked();
    return result;
}

QVariant AiShoppingListDialog::answer() const
{
    return QVariant::fromValue(result());
}

// Works with and without a cruise. Without one the region is empty, the days start at 7 and no
// start date is sent.
AiPackingListDialog::AiPackingListDialog(const std::optional<CruisesData> &cruise)
    : AiRequestPage(
        QStringLiteral("aiPackingListDialog"), AppState::instance().texts.aiPackingList, HelpTopic::packingListSkipper)
{
    const AppTexts &texts = AppState::instance().texts;
    const int tripDays = cruise ? aiTripDays(*cruise) : 0;
    // A start in 1900 or earlier counts as no date. m_startDate then stays empty, and
    // packingListPrompt leaves out its line on the season.
    if (cruise && cruise->cruisesStartDateTime.toLocalTime().date().year() > 1900) {
        // The ISO text holds date and time around a "T"; the first section is the date alone, so
        // "2031-07-05T17:00:00" gives "2031-07-05".
        m_startDate = cruise->cruisesStartDateTime.toString(Qt::ISODate).section(QLatin1Char('T'), 0, 0);
    }
    region = addField(QStringLiteral("aiRegion"),
                      texts.regionForLocalProducts,
                      cruise ? aiDefaultRegion(cruise->startPlace) : QString(),
                      false,
                      1,
                      texts.eGCroatiaDalmatia);
    // The proposal is not capped here, while result() limits the value to 60: a trip of 90 days
    // opens with 90 and is sent as 60.
    days = addField(QStringLiteral("aiDays"),
                    texts.days,
                    QString::number(tripDays > 0 ? tripDays : kAiDialogDefaultPackingDays),
                    true);
    conditions = addField(
        QStringLiteral("aiConditions"), texts.specialConditions, QString(), false, 2, texts.eGDivingKidsAboard);
    finishCard();
}

PackingListAiDialogResult AiPackingListDialog::result() const
{
    PackingListAiDialogResult result;
    // An unreadable text falls back to 7 days here, where the other dialogs end at 1. A typed 0 is
    // still raised to 1.
    result.request.days = std::clamp(aiNumberOr(days->text(), kAiDialogDefaultPackingDays), 1, kAiDialogMaxPackingDays);
    result.request.region = region->text().trimmed();
    result.request.specialConditions = conditions->text().trimmed();
    result.request.startDate = m_startDate;
    return result;
}

QVariant AiPackingListDialog::answer() const
{
    return QVariant::fromValue(result());
}

// The suggestion list

QString aiSuggestionWhenLine(const RecipeData &recipe)
{
    const QString when =
        recipe.cookingDateTime.toLocalTime().date().year() < 1901 ? QString() : recipeTimeText(recipe.cookingDateTime);
    return when + QStringLiteral(" · ") + (recipe.userName.isEmpty() ? QStringLiteral("—") : recipe.userName);
}

// Supplies the real save and edit operations. They are plain function members, so a caller can put
// others in their place, and the screen fills in just the ones left empty.
RecipesAiSuggestionServices RecipesAiSuggestionServices::defaults()
{
    RecipesAiSuggestionServices services;
    services.saveCruise = [](QPointer<QWidget> context, CruisesData cruise, QSet<QString> recipeIds) {
        CruiseSaveOptions options;
        // The screen shows its own loader around the save, so the one of the save operation is
        // switched off.
        options.showLoader = false;
        // Names the recipes that were added, so the save knows which ones of the cruise have
        // changed.
        options.changedRecipeIds = std::move(recipeIds);
        return CruisesData::cruisesDataSaveAndChange(std::move(context), std::move(cruise), std::move(options));
    };
    // The recipe goes in as a shared pointer, the cruise as a copy. What the editor changes in the
    // recipe is therefore seen by the screen, which draws the card again afterwards.
    services.editSuggestion = [](QWidget *context, CruisesData cruise, std::shared_ptr<RecipeData> recipe) {
        const AppTexts &texts = AppState::instance().texts;
        return openCookingListEditor(AddChangeFunction::change,
                                     context,
                                     std::move(cruise),
                                     texts.hereDecideWhoCooksWhat,
                                     std::move(recipe),
                                     texts.recipe);
    };
    return services;
}

// Takes over the suggestions and starts with all of them ticked. The cruise is shared with the
// caller, who finds the saved recipes in it after the page is closed.
RecipesAiSuggestionScreen::RecipesAiSuggestionScreen(std::shared_ptr<CruisesData> cruise,
                                                     QList<RecipeData> suggestions,
                                                     std::function<void()> changed,
                                                     RecipesAiSuggestionServices services)
    : m_cruise(std::move(cruise))
    , m_changed(std::move(changed))
    , m_services(std::move(services))
    , m_appBar(new AppBar())
    , m_save(
          aiAppBarButton(QStringLiteral("aiSuggestionsSave"), u"check_circle_outline", AppState::instance().texts.save))
{
    setObjectName(QStringLiteral("recipesAiSuggestionScreen"));
    const RecipesAiSuggestionServices defaults = RecipesAiSuggestionServices::defaults();
    if (!m_services.saveCruise) {
        m_services.saveCruise = defaults.saveCruise;
    }
    if (!m_services.editSuggestion) {
        m_services.editSuggestion = defaults.editSuggestion;
    }
    // The two lists run in parallel: position i in m_selected is the tick of the recipe at
    // position i in m_suggestions. Neither is reordered or shortened afterwards, which is what
    // lets the cards refer to a recipe by its index.
    for (RecipeData &suggestion : suggestions) {
        m_suggestions.append(std::make_shared<RecipeData>(std::move(suggestion)));
        m_selected.append(true);
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    m_appBar->setTitle(AppState::instance().texts.aiRecipeSuggestionsTitle);
    m_appBar->setBackground(AppState::instance().colors.primary);
    m_appBar->setBackVisible(true);
    // The back button must not close the page by itself, because going back saves the ticked
    // recipes just as the save action does. To leave without adding a recipe the user clears the
    // ticks.
    m_appBar->setBackClosesPage(false);
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        startDetached(save());
    });
    connect(m_save, &QToolButton::clicked, this, [this] {
        startDetached(save());
    });
    m_appBar->setActions({m_save, new HelpButton(HelpTopic::provisioningRecipes, QColor(Qt::white))});
    m_cards = aiScrollingBody(column, QStringLiteral("aiSuggestionsScroll"));
    rebuild();
}

// Throws the cards away and builds them anew from m_suggestions and m_selected, so ticks and edits
// survive. It runs once at the start and again after each edit that ends while the screen is
// visible.
void RecipesAiSuggestionScreen::rebuild()
{
    // takeAt gives up the layout item, which has to be deleted here, but not its widget. The
    // widget is hidden at once and deleted later, since an event of that card may still be on its
    // way. The stretch at the end has no widget, and just its item is deleted.
    while (QLayoutItem *item = m_cards->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Both lists hold plain pointers into the old cards and have to be emptied before those are
    // gone.
    m_ticks.clear();
    m_whenLabels.clear();
    const AppTexts &texts = AppState::instance().texts;
    const QColor accent = themeAccentColor();
    for (int i = 0; i < m_suggestions.size(); ++i) {
        const RecipeData &recipe = *m_suggestions.at(i);
        auto *card = new ProvisioningCard();
        card->setObjectName(QStringLiteral("aiSuggestionCard"));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(8);
        auto *tick = new QCheckBox();
        tick->setObjectName(QStringLiteral("aiSuggestionTick"));
        tick->setChecked(m_selected.at(i));
        tick->setAccessibleName(recipe.name);
        tick->setCursor(Qt::PointingHandCursor);
        // The box in the card's colours: the main colour in the light theme, the text colour in the dark one,
        // where the main colour would vanish on the card.
        const QColor ink = AppState::instance().colors.brightness == Brightness::dark
                               ? themeTextColor()
                               : AppState::instance().colors.primary;
        QPalette boxColours = tick->palette();
        boxColours.setColor(QPalette::Base, themeSurfaceColor());
        boxColours.setColor(QPalette::Window, themeSurfaceColor());
        boxColours.setColor(QPalette::Text, ink);
        boxColours.setColor(QPalette::WindowText, ink);
        boxColours.setColor(QPalette::Highlight, ink);
        tick->setPalette(boxColours);
        // The connection is made after setChecked, so setting the stored state does not come back
        // as a change. The index is captured by value and checked against the list before it is
        // used.
        connect(tick, &QCheckBox::toggled, this, [this, i](bool on) {
            if (i < m_selected.size()) {
                m_selected[i] = on;
            }
        });
        row->addWidget(tick, 0, Qt::AlignVCenter);

        auto *block = new QWidget();
        block->setObjectName(QStringLiteral("aiSuggestionBlock"));
        block->setCursor(Qt::PointingHandCursor);
        // The block carries its index as a property, because one event filter serves the blocks of
        // all cards and has to tell them apart.
        block->setProperty("suggestionIndex", i);
        block->installEventFilter(this);
        auto *lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        auto *name = new QLabel(recipe.name);
        name->setObjectName(QStringLiteral("aiSuggestionName"));
        name->setWordWrap(true);
        name->setStyleSheet(aiLabelCss(textStyleLarge()));
        auto *when = new QLabel(aiSuggestionWhenLine(recipe));
        when->setObjectName(QStringLiteral("aiSuggestionWhen"));
        when->setWordWrap(true);
        when->setStyleSheet(aiLabelCss(textStyleSmallBold()));
        auto *count = new QLabel(QString::number(recipe.entries.size()) + QLatin1Char(' ') + texts.ingredientsSuffix);
        count->setObjectName(QStringLiteral("aiSuggestionCount"));
        count->setStyleSheet(aiLabelCss(textStyleSmallBold()));
        for (QLabel *label : {name, when, count}) {
            // The labels let the mouse through, so a click on the text reaches the block, which
            // holds the filter and the index.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            lines->addWidget(label);
        }
        row->addWidget(block, 1);

        QToolButton *pencil = provisioningIconButton(QStringLiteral("aiSuggestionEdit"), 24);
        styleProvisioningIconButton(pencil, u"mdi:pencil", accent, 24);
        pencil->setToolTip(texts.recipe);
        pencil->setAccessibleName(texts.recipe);
        connect(pencil, &QToolButton::clicked, this, [this, i] {
            startDetached(editSuggestion(i));
        });
        row->addWidget(pencil, 0, Qt::AlignVCenter);
        m_cards->addWidget(card);
        m_ticks.append(tick);
        m_whenLabels.append(when);
    }
    m_cards->addStretch(1);
}

// Makes the text part of a card act like its edit button on a release of the left button. The
// event is then used up; others take the normal way through the base class.
bool RecipesAiSuggestionScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && watched->objectName() == QStringLiteral("aiSuggestionBlock")
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        startDetached(editSuggestion(watched->property("suggestionIndex").toInt()));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Finds the blocks through the date labels, whose parent is the block since its layout took them
// in. The order is that of the cards.
QList<QWidget *> RecipesAiSuggestionScreen::cardBlocks() const
{
    QList<QWidget *> blocks;
    for (const QLabel *label : m_whenLabels) {
        blocks << label->parentWidget();
    }
    return blocks;
}

QStringList RecipesAiSuggestionScreen::whenLines() const
{
    QStringList lines;
    for (const QLabel *label : m_whenLabels) {
        lines << label->text();
    }
    return lines;
}

// Opens the editor on the shared recipe and waits until it is closed. The result is not looked at,
// since changes sit in the recipe itself and a rebuild without any does no harm.
QCoro::Task<> RecipesAiSuggestionScreen::editSuggestion(int index)
{
    // The index can come from a widget property, so it is checked before the list is used.
    if (index < 0 || index >= m_suggestions.size()) {
        co_return;
    }
    QPointer<RecipesAiSuggestionScreen> self(this);
    auto edit = m_services.editSuggestion(this, *m_cruise, m_suggestions.at(index));
    (void)co_await std::move(edit);
    // The screen may have been destroyed or hidden while the editor was open, so the pointer is
    // tested before the cards are drawn again.
    if (self && self->isVisible()) {
        rebuild();
    }
}

void RecipesAiSuggestionScreen::close()
{
    closeAiPage(this, QVariant());
}

// Adds the ticked recipes to the shared cruise, stores it and closes the page. They have to be in
// the cruise before the save, because the whole cruise is what gets stored; if that fails,
// removeKept takes them out again by their ids.
QCoro::Task<> RecipesAiSuggestionScreen::save()
{
    // The back button and the save action both start this coroutine. The flag makes a second press
    // during a running save do nothing, as it would append the same recipes twice.
    if (m_saving) {
        co_return;
    }
    QPointer<RecipesAiSuggestionScreen> self(this);
    QList<RecipeData> kept;
    QSet<QString> keptIds;
    for (int i = 0; i < m_suggestions.size(); ++i) {
        if (m_selected.value(i)) {
            kept.append(*m_suggestions.at(i));
            keptIds.insert(m_suggestions.at(i)->id);
        }
    }
    // With no tick set there is nothing to store, so the page closes without a save.
    if (kept.isEmpty()) {
        close();
        co_return;
    }
    m_saving = true;
    // The local pointer keeps the cruise alive over the co_await, even if the screen and its own
    // pointer are gone by then.
    std::shared_ptr<CruisesData> cruise = m_cruise;
    cruise->recipes.append(kept);
    SafeLoaderOverlay::forContext(this).show();
    std::optional<QString> failure;
    std::optional<CruisesData> saved;
    // A co_await is not allowed inside a catch block, so the handler just keeps the text of the
    // error and the dialog follows after it. A save that outlasts saveTimeout is meant to end here
    // as well.
    try {
        auto store = m_services.saveCruise(QPointer<QWidget>(this), *cruise, keptIds);
        auto limited = withTimeout<CruisesData>(
            std::move(store), m_services.saveTimeout, QStringLiteral("RecipesAiSuggestionScreen - _save"));
        saved = co_await std::move(limited);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!failure) {
        // The stored version replaces the shared one so that the caller sees what was saved, but
        // only if it has the same id.
        if (saved && saved->id == cruise->id) {
            *cruise = *saved;
        }
        if (self) {
            SafeLoaderOverlay::forContext(this).hide();
            m_saving = false;
        }
        if (m_changed) {
            m_changed();
        }
        if (self) {
            close();
        }
        co_return;
    }
    AppState::instance().logger().error(QStringLiteral("RecipesAiSuggestionScreen - _save: ") + *failure);
    // Undoes the append. It captures the cruise and the ids by value, so it works without the
    // screen, and it goes by id because positions may have shifted in the meantime.
    const auto removeKept = [cruise, keptIds] {
        cruise->recipes.removeIf([&keptIds](const RecipeData &recipe) {
            return keptIds.contains(recipe.id);
        });
    };
    if (!self) {
        removeKept();
        co_return;
    }
    SafeLoaderOverlay::forContext(this).hide();
    m_saving = false;
    // A hidden screen asks no question. The recipes are removed at once, as nobody can decide
    // about them.
    if (!isVisible()) {
        removeKept();
        co_return;
    }
    auto ask = confirmDiscardAfterSaveFailure(this);
    const bool discard = co_await std::move(ask);
    // The recipes go whatever the user chose. If the user stays, the suggestions and ticks are
    // still there, and the next save appends them afresh without doubling them.
    removeKept();
    if (self && discard) {
        close();
    }
}

// Running a recipe request

QCoro::Task<std::optional<CruisesData>>
runAiRecipeSuggestion(QWidget *context, CruisesData cruise, RecipesAiSuggestionServices services)
{
    QPointer<QWidget> self(context);
    const AppTexts &texts = AppState::instance().texts;
    auto ask = pushPage(context, new AiRecipeRequestDialog(cruise));
    const QVariant answer = co_await std::move(ask);
    // Leaving the form without pressing generate brings a value of another kind, which canConvert
    // turns down. The widget is checked as well because the form may have been open for a long
    // time.
    if (!self || !answer.canConvert<RecipeSuggestionRequest>() || !self->isVisible()) {
        co_return std::nullopt;
    }
    const RecipeSuggestionRequest request = answer.value<RecipeSuggestionRequest>();
    SafeLoaderOverlay::forContext(context).show();
    std::optional<QString> aiFailure;
    std::optional<QString> failure;
    QList<RecipeData> suggestions;
    // The two kinds of failure are kept apart: the message of an AiException is shown to the user,
    // any other error is logged and shown as the general text alone.
    try {
        auto suggest = AiProvisioning::suggestRecipes(cruise, request);
        suggestions = co_await std::move(suggest);
    } catch (const AiException &error) {
        aiFailure = error.message();
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (failure) {
        AppState::instance().logger().error(QStringLiteral("CruisesSkipperRecipesWidget - _aiSuggestRecipes: ")
                                            + *failure);
    }
    if (!self) {
        co_return std::nullopt;
    }
    // The loader has to go on success and on failure, and before a dialog or page opens, so it is
    // hidden ahead of the branches.
    SafeLoaderOverlay::forContext(context).hide();
    if (aiFailure || failure) {
        if (self->isVisible()) {
            const QString message = aiFailure ? texts.aiRequestFailedTryAgain + QStringLiteral("\n\n") + *aiFailure
                                              : texts.aiRequestFailedTryAgain;
            auto info = showInfoDialog(context, message, texts.aiError);
            co_await std::move(info);
        }
        co_return std::nullopt;
    }
    if (!self->isVisible()) {
        co_return std::nullopt;
    }
    // The review screen writes into this shared copy when it saves. No callback for changes is
    // passed, because the copy is read once the page has closed.
    auto shared = std::make_shared<CruisesData>(cruise);
    auto *page = new LoaderOverlayHost(new RecipesAiSuggestionScreen(shared, suggestions, {}, std::move(services)));
    page->setObjectName(QStringLiteral("recipesAiSuggestionPage"));
    auto review = pushPage(context, page);
    (void)co_await std::move(review);
    CruisesData after = *shared;
    co_return after;
}

// The joins

void installAiProvisioningJoins()
{
    RecipeAiJoin &recipes = cruiseRecipesJoins().ai;
    recipes.currentApiKey = [] {
        return AiClient::currentApiKey();
    };
    recipes.suggestRecipes = [](QWidget *context, CruisesData cruise) {
        return runAiRecipeSuggestion(context, std::move(cruise));
    };

    ShoppingListAiJoin &shopping = cruiseShoppingListsJoins().ai;
    shopping.currentApiKey = [] {
        return AiClient::currentApiKey();
    };
    // The request goes back inside a QVariant, so the shopping module can pass it on to suggest
    // without knowing its type. The context is used before the co_await and not after it, so it
    // needs no guard.
    shopping.askRequest = [](QWidget *context, CruisesData cruise) -> QCoro::Task<std::optional<ShoppingListAiChoice>> {
        auto ask = pushPage(context, new AiShoppingListDialog(cruise));
        const QVariant answer = co_await std::move(ask);
        if (!answer.canConvert<ShoppingListAiDialogResult>()) {
            co_return std::nullopt;
        }
        const ShoppingListAiDialogResult result = answer.value<ShoppingListAiDialogResult>();
        co_return ShoppingListAiChoice{result.listName, QVariant::fromValue(result.request)};
    };
    // Unpacks the type that askRequest put in; with another type, value() would quietly give a
    // request with default values. An AiException becomes the failure text of the answer with its
    // entries left empty, while other exceptions go on to the caller.
    shopping.suggest = [](CruisesData cruise, QVariant request) -> QCoro::Task<ShoppingListAiAnswer> {
        ShoppingListAiAnswer answer;
        std::optional<QString> aiFailure;
        try {
            auto suggest =
                AiProvisioning::suggestProvisioningList(std::move(cruise), request.value<ShoppingListAiRequest>());
            answer.entries = co_await std::move(suggest);
        } catch (const AiException &error) {
            aiFailure = error.message();
        }
        answer.failure = aiFailure;
        co_return answer;
    };

    PackingListAiJoin &packing = packingListAiJoin();
    packing.hasApiKey = [] {
        return AiClient::hasApiKey();
    };
    // Follows the shopping variant without a list name, so the request alone is returned. The
    // cruise is optional here, and AiPackingListDialog copes with its absence.
    packing.askRequest = [](QWidget *context,
                            std::optional<CruisesData> cruise) -> QCoro::Task<std::optional<QVariant>> {
        auto ask = pushPage(context, new AiPackingListDialog(cruise));
        const QVariant answer = co_await std::move(ask);
        if (!answer.canConvert<PackingListAiDialogResult>()) {
            co_return std::nullopt;
        }
        co_return QVariant::fromValue(answer.value<PackingListAiDialogResult>().request);
    };
    // Expects the PackingListAiRequest wrapped by askRequest above. As with the shopping list, the
    // caller tells failure from success by whether failure holds a text.
    packing.suggest = [](QVariant request) -> QCoro::Task<PackingListAiAnswer> {
        PackingListAiAnswer answer;
        std::optional<QString> aiFailure;
        try {
            auto suggest = AiProvisioning::suggestPackingList(request.value<PackingListAiRequest>());
            answer.entries = co_await std::move(suggest);
        } catch (const AiException &error) {
            aiFailure = error.message();
        }
        answer.failure = aiFailure;
        co_return answer;
    };
}

} // namespace velmar
