/*
 * Shows one catalogue recipe for editing in place and writes it back whole, and offers a smaller
 * dialog for just its name and instructions. Edits go straight into the shared recipe object, and
 * rebuild() then copies that object into the widgets, so the object decides what is displayed. The
 * save button, the shared switch and leaving are coroutines that do nothing while m_saving is set
 * or once the screen is closed. Whatever reads the recipe for a save or for the clipboard first
 * ends open edits in place, since typed text reaches the recipe only then.
 */
#include "provisioning/recipe_catalog_editor.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "provisioning/cooking_list_editor.h"
#include "provisioning/editor_saves.h"
#include "provisioning/inline_editable_text.h"
#include "provisioning/provisioning_widgets.h"
#include "provisioning/recipe_catalog_search.h"
#include "provisioning/recipe_editor_parts.h"
#include "provisioning/recipe_ingredient_table.h"
#include "provisioning/recipe_ingredients.h"
#include "provisioning/shopping_amounts.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// The instructions box shows at most this many lines of body text and scrolls beyond.
constexpr double kDescriptionLines = 6.0;
// Factor on the font size for the height of one line; restyle() multiplies it with
// kDescriptionLines to cap the box.
constexpr double kDescriptionLineHeight = 1.5;
// Start of this screen's error lines; the method name and the failure text are appended to it.
const QString kCatalogRecipeClass = QStringLiteral("RecipeCatalogAddChangeScreen - ");

// Ends an edit in place that is still open, as Enter does, so that what was typed is part of what follows.
void finishInlineEdits(QWidget *screen)
{
    // The search goes through all levels below the screen, so it also reaches editors that sit
    // inside a card or a scroll area.
    for (InlineEditableText *text : screen->findChildren<InlineEditableText *>()) {
        if (text->isEditing()) {
            // Directly connected slots run before the emit returns, so a caller can read the typed
            // text from the recipe right after this function.
            Q_EMIT text->lineEdit()->returnPressed();
        }
    }
}

// Leaves the label without text and style; retranslate() and restyle() supply both, and run again
// when language or theme change.
QLabel *catalogSectionLabel(const QString &objectName)
{
    auto *label = new QLabel();
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

QString recipeAsText(const RecipeData &recipe)
{
    const AppTexts &texts = AppState::instance().texts;
    QString text = recipe.name + QStringLiteral(":\n\n") + texts.ingredients + QLatin1Char(':');
    for (const ShoppingListEntriesData &ingredient : recipe.entries) {
        text += QLatin1Char('\n') + ingredient.name + QStringLiteral(" - ");
        // An amount of exactly 0 means that none was given. The name and dash are already written,
        // so an ingredient "Salt" with 0 ends as "Salt - ", and its unit is skipped too.
        if (ingredient.amount == 0.0) {
            continue;
        }
        text += formatAmount(ingredient.amount);
        const QString unit = entryUnitText(ingredient, texts);
        // The space belongs to the unit, so an amount without one leaves no blank at the end of
        // the line.
        if (!unit.isEmpty()) {
            text += QLatin1Char(' ') + unit;
        }
    }
    return text + QStringLiteral("\n\n") + texts.preparation + QStringLiteral(":\n") + recipe.description;
}

// ------------------------------------------------------------------------------------------------ editor

RecipeCatalogAddChangeScreen::RecipeCatalogAddChangeScreen(std::shared_ptr<RecipeData> recipe,
                                                           RecipeEditorServices services,
                                                           QWidget *parent)
    : RecipeIngredientsEditor(
        [](RecipeEditorServices given) {
            // Catalogue amounts are per person: the search hands them over as stored.
            if (!given.searchCatalog) {
                // With false for the scaling, the search has no persons field and returns the
                // amounts unscaled; the number of persons then changes nothing. A search function
                // supplied by the caller is kept.
                given.searchCatalog = [](QWidget *context, int persons) {
                    return showRecipeCatalogSearch(context, false, persons);
                };
            }
            // The lambda is called on the spot in the initialiser list, because the base class
            // must be constructed with the completed services.
            return given;
        }(std::move(services)),
        HelpTopic::settingsMasterData,
        QStringLiteral("recipeCatalog"),
        QStringLiteral("RecipeCatalogAddChangeScreen"),
        parent)
    , m_recipe(std::move(recipe))
{
    // Icons, tooltips and label texts are not set in this body. They come from retranslate() and
    // restyle(), the icon of the shared button from rebuild(), so a new widget usually needs an
    // entry in one of those as well.
    setObjectName(QStringLiteral("recipeCatalogEditor"));

    auto *titleRow = new QWidget();
    auto *titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(6);
    m_loadButton = recipeAppBarButton(QStringLiteral("recipeCatalogLoad"));
    connect(m_loadButton, &QToolButton::clicked, this, [this] {
        // A clicked slot cannot wait for a coroutine, so it is started here and runs on by itself.
        startDetached(loadFromCatalog());
    });
    titleLayout->addWidget(m_loadButton);
    m_shareButton = recipeAppBarButton(QStringLiteral("recipeCatalogShare"));
    connect(m_shareButton, &QToolButton::clicked, this, [this] {
        share();
    });
    titleLayout->addWidget(m_shareButton);
    // Only the owner shares.
    if (m_recipe->userId == AppState::instance().user.id) {
        // Ownership is decided once, at construction. Otherwise m_sharedButton keeps its null
        // initial value, which is why rebuild() tests it.
        m_sharedButton = recipeAppBarButton(QStringLiteral("recipeCatalogShared"));
        connect(m_sharedButton, &QToolButton::clicked, this, [this] {
            startDetached(toggleShared());
        });
        titleLayout->addWidget(m_sharedButton);
    }
    m_title = new QLabel();
    m_title->setObjectName(QStringLiteral("recipeCatalogTitle"));
    titleLayout->addWidget(m_title, 1);
    m_appBar->setTitleWidget(titleRow);
    m_saveButton = recipeAppBarButton(QStringLiteral("recipeCatalogSave"));
    connect(m_saveButton, &QToolButton::clicked, this, [this] {
        // The screen is passed as a parameter and not captured: captures live in the lambda
        // object, which is gone after this statement, while parameters are kept in the coroutine's
        // own frame for as long as it runs.
        startDetached([](RecipeCatalogAddChangeScreen *screen) -> QCoro::Task<> {
            (void)co_await screen->_saveRecipeWithSnackbar();
        }(this));
    });
    m_appBar->setActions({m_saveButton, m_help});

    auto *card = cardLayout();
    m_whatLabel = catalogSectionLabel(QStringLiteral("recipeCatalogWhatLabel"));
    card->addWidget(m_whatLabel);
    card->addWidget(new RecipeDivider(1));
    m_name = new InlineEditableText(
        m_recipe->name,
        [this](const QString &name) {
            // The recipe is changed first, because rebuild() reads the name back from it.
            m_recipe->name = name;
            rebuild();
        },
        textStyleBodyBold(),
        themeTextColor());
    m_name->setObjectName(QStringLiteral("recipeCatalogName"));
    card->addWidget(m_name);

    m_instructionsLabel = catalogSectionLabel(QStringLiteral("recipeCatalogInstructionsLabel"));
    card->addWidget(m_instructionsLabel);
    card->addWidget(new RecipeDivider(1));
    // An empty description shows "no description", and an edit starts from that text.
    m_description = new InlineEditableText(
        QString(),
        [this](const QString &description) {
            // Same order as for the name; when the new text is empty, rebuild() puts the "no
            // description" text back on display.
            m_recipe->description = description;
            rebuild();
        },
        textStyleBody(),
        themeTextColor());
    m_description->setObjectName(QStringLiteral("recipeCatalogDescription"));
    m_description->label()->setWordWrap(true);
    m_description->label()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_descriptionBox = new QScrollArea();
    m_descriptionBox->setObjectName(QStringLiteral("recipeCatalogDescriptionBox"));
    m_descriptionBox->setWidget(m_description);
    // The scroll area sets the width of its content, so the wrapped label breaks its lines at the
    // box's edge and needs no horizontal scroll bar.
    m_descriptionBox->setWidgetResizable(true);
    m_descriptionBox->setFrameShape(QFrame::NoFrame);
    m_descriptionBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The size hint follows the content, so a short text gets a low box; the maximum height from
    // restyle() stops the growth.
    m_descriptionBox->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_descriptionBox->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_descriptionBox->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget() switches this property on for the widget it takes, so it can be
    // switched off only after that call. Otherwise the text would stand on a filled background
    // instead of the card.
    m_description->setAutoFillBackground(false);
    card->addWidget(m_descriptionBox);
    card->addWidget(new RecipeDivider(1));

    addIngredientSection({});
    finishSetUp();
}

// The sort is given the complete list, not just the new entries, so ingredients that were there
// before can change places too.
void RecipeCatalogAddChangeScreen::ingredientsAdded(RecipeData &recipe)
{
    sortIngredientsByCategory(recipe.entries);
}

void RecipeCatalogAddChangeScreen::share()
{
    // Must come before the text is built: what stands in an open editor is not yet in m_recipe.
    finishInlineEdits(this);
    QApplication::clipboard()->setText(recipeAsText(*m_recipe));
    SnackBar::hideCurrent(this);
    SnackBar::show(this, AppState::instance().texts.recipeCopiedClipboard, std::chrono::seconds(4));
}

QCoro::Task<> RecipeCatalogAddChangeScreen::loadFromCatalog()
{
    QPointer<RecipeCatalogAddChangeScreen> self(this);
    // A second owner of the recipe object, so that it outlives the wait even if the screen does
    // not.
    const std::shared_ptr<RecipeData> held = m_recipe;
    const std::optional<RecipeData> chosen = co_await m_services.searchCatalog(this, 1);
    // The screen may have been deleted or closed during the search, or the user picked nothing; in
    // each case the recipe stays untouched. The pointer is tested first because m_closed is a
    // member.
    if (!self || m_closed || !chosen) {
        co_return;
    }
    // The present instructions are replaced, even by an empty text if the chosen recipe has none.
    held->description = chosen->description;
    appendCatalogueIngredients(*held, *chosen);
    // Only the object and the display have changed so far; nothing is stored until a save, the
    // shared switch or leaving.
    rebuild();
}

// Flips the flag and shows it before the save has answered, then takes it back if the save fails.
// m_lastSaveStored is left alone, as only runSave() sets it.
QCoro::Task<> RecipeCatalogAddChangeScreen::toggleShared()
{
    QPointer<RecipeCatalogAddChangeScreen> self(this);
    if (m_saving || m_closed) {
        co_return;
    }
    finishInlineEdits(this);
    // Keeps the recipe alive so that the flag can be taken back even after the screen is gone.
    const std::shared_ptr<RecipeData> held = m_recipe;
    const bool shared = !held->shared;
    held->shared = shared;
    rebuild();
    // There is no wait between the test of m_saving above and this line, so no second save can
    // start in between on the same thread.
    m_saving = true;
    std::optional<QString> failure;
    try {
        // Both the call and the wait lie inside the try block: an exception from either ends up as
        // a failure text, just like an answer of false.
        auto save = m_services.saveCatalogRecipe(QPointer<QWidget>(this), *held);
        if (!co_await std::move(save)) {
            failure = QStringLiteral("the recipe was not stored");
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (failure) {
        // Uses nothing of the screen, so the failure is logged even when the screen no longer
        // exists.
        log().error(kCatalogRecipeClass + QStringLiteral("toggleShared: ") + *failure);
        // The stored flag is the old one; a later flip by the user stays as it is.
        if (held->shared == shared) {
            held->shared = !shared;
        }
    }
    // Members are used from here on, so a deleted screen ends the coroutine; the flag has been put
    // right by now.
    if (!self) {
        co_return;
    }
    // Released before the message is shown, so that an open message does not hold up saving or
    // leaving.
    m_saving = false;
    rebuild();
    if (failure && shown()) {
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
    }
}

// The save behind both the button and leaving; `method` only names the caller in the log. It does
// not test m_saving itself, so callers must do that first. The parameter is taken by value because
// it is read again after the wait.
QCoro::Task<bool> RecipeCatalogAddChangeScreen::runSave(QString method)
{
    QPointer<RecipeCatalogAddChangeScreen> self(this);
    // Comes before the recipe is handed to the service, so that an edit still open is stored with
    // it.
    finishInlineEdits(this);
    m_saving = true;
    std::optional<QString> failure;
    try {
        auto save = withTimeout(m_services.saveCatalogRecipe(QPointer<QWidget>(this), *m_recipe),
                                m_services.saveTimeout,
                                QStringLiteral("recipeCatalogDataSaveAndChange"));
        const bool stored = co_await std::move(save);
        if (!stored) {
            failure = QStringLiteral("the recipe was not stored");
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // Without the screen the result still goes to the caller, from local values alone; no member
    // is written and nothing is logged.
    if (!self) {
        co_return !failure;
    }
    m_saving = false;
    // Each finished save overwrites the result of the one before, so a success after a failure
    // counts as stored. back() passes the value on to the opener.
    m_lastSaveStored = !failure;
    if (failure) {
        log().error(kCatalogRecipeClass + method + QStringLiteral(": ") + *failure);
    }
    co_return !failure;
}

QCoro::Task<bool> RecipeCatalogAddChangeScreen::_saveRecipeWithSnackbar()
{
    // False here means that this call stored nothing; a save already under way may still succeed.
    if (m_saving || m_closed) {
        co_return false;
    }
    co_return co_await saveWithReport(
        this,
        [this] {
            return shown();
        },
        [this] {
            return runSave(QStringLiteral("_saveRecipeWithSnackbar"));
        },
        AppState::instance().texts.recipeSaved);
}

QCoro::Task<> RecipeCatalogAddChangeScreen::back()
{
    QPointer<RecipeCatalogAddChangeScreen> self(this);
    // Leaving is ignored during a save, so the screen cannot close with the result still open.
    if (m_saving || m_closed) {
        co_return;
    }
    const bool leave = co_await saveBeforeLeaving(
        this,
        [this] {
            return shown();
        },
        [this] {
            return runSave(QStringLiteral("back"));
        });
    // A false `leave` keeps the screen open. If the user leaves after a failed save,
    // m_lastSaveStored is false, and that is what openRecipeCatalogEditor() returns.
    if (self && leave) {
        // The opener learns whether the recipe was stored or left after a failed save.
        closeScreen(QVariant(m_lastSaveStored));
    }
}

// Copies from the recipe to the widgets, never back. Code that changes the recipe calls it
// afterwards, or the display stays behind.
void RecipeCatalogAddChangeScreen::rebuild()
{
    const AppTexts &texts = AppState::instance().texts;
    m_table->setIngredients(m_recipe->entries);
    m_name->setText(m_recipe->name);
    // The replacement text goes to the widget only; the recipe's own description stays empty here.
    m_description->setText(m_recipe->description.isEmpty() ? texts.noDescription : m_recipe->description);
    if (m_sharedButton) {
        // The icon shows what a tap will do: minus for a recipe that is shared now, plus for one
        // that is not.
        m_sharedButton->setIcon(mdiIcon(m_recipe->shared ? u"earthMinus" : u"earthPlus", QColor(Qt::white), 26));
    }
    // Emitted last, so that receivers find the widgets up to date.
    Q_EMIT rebuilt();
}

void RecipeCatalogAddChangeScreen::retranslate()
{
    RecipeIngredientsEditor::retranslate();
    const AppTexts &texts = AppState::instance().texts;
    m_title->setText(texts.recipeCatalog);
    m_loadButton->setToolTip(texts.recipeCatalog);
    m_shareButton->setToolTip(texts.recipeShare);
    m_saveButton->setToolTip(texts.save);
    m_whatLabel->setText(texts.what + QLatin1Char(':'));
    m_instructionsLabel->setText(texts.instructions + QLatin1Char(':'));
}

void RecipeCatalogAddChangeScreen::restyle()
{
    RecipeIngredientsEditor::restyle();
    const QColor onBar(Qt::white);
    m_loadButton->setIcon(materialIcon(u"bookmarks", onBar, 26));
    m_shareButton->setIcon(materialIcon(u"share", onBar, 26));
    m_saveButton->setIcon(materialIcon(u"check_circle", onBar, 26));
    // The size is rounded to whole pixels: at a font scale of 1.25, 22 * 1.25 = 27.5 becomes 28.
    m_title->setStyleSheet(
        QStringLiteral("QLabel { color: white; font-size: %1px; font-weight: bold; }").arg(qRound(22 * fontScale())));
    const QString labelCss = QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyBold().css());
    m_whatLabel->setStyleSheet(labelCss);
    m_instructionsLabel->setStyleSheet(labelCss);
    m_name->setStyle(textStyleBodyBold(), themeTextColor());
    m_description->setStyle(textStyleBody(), themeTextColor());
    const TextStyle body = textStyleBody();
    // Rounded up so that a fraction does not cut into the last line: a body size of 14.5 gives 6 *
    // 14.5 * 1.5 = 130.5, so 131 pixels.
    m_descriptionBox->setMaximumHeight(qCeil(kDescriptionLines * body.size * kDescriptionLineHeight));
}

QCoro::Task<bool>
openRecipeCatalogEditor(QWidget *context, std::shared_ptr<RecipeData> recipe, RecipeEditorServices services)
{
    auto *page = new LoaderOverlayHost(new RecipeCatalogAddChangeScreen(std::move(recipe), std::move(services)));
    page->setObjectName(QStringLiteral("recipeCatalogEditorPage"));
    const QVariant result = co_await pushPage(context, page);
    // A page that closes without a result gives an invalid QVariant, which converts to false and
    // so counts as not stored.
    co_return result.toBool();
}

// ------------------------------------------------------------------------------------------ header dialog

RecipeCatalogHeaderDialog::RecipeCatalogHeaderDialog(AddChangeFunction mode,
                                                     QWidget *context,
                                                     const QString &intro,
                                                     std::shared_ptr<RecipeData> recipe,
                                                     const QString &title)
    : AppDialog(context)
{
    setObjectName(QStringLiteral("recipeCatalogHeaderDialog"));
    setWindowTitle(title);
    // Changes the caller's recipe as soon as the dialog is built, so the new time remains even if
    // the close button is used.
    if (isNotPlannedMark(recipe->cookingDateTime)) {
        recipe->cookingDateTime = QDateTime::currentDateTime();
    }
    setTitleWidget(recipeDialogHeading(title, intro));

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The field shares ownership of the recipe and writes into it directly. Closing therefore has
    // nothing to copy back, and the close button does not undo what was typed.
    m_what = recipeWhatField(recipe, InputIcon{QStringLiteral("list")});
    m_what->setObjectName(QStringLiteral("recipeCatalogHeaderWhat"));
    auto *whatCard = new RecipeEditorCard();
    whatCard->column()->addWidget(m_what);
    column->addWidget(whatCard);
    m_instructions =
        recipeInstructionsField(recipe, InputIcon{QStringLiteral("playlistEdit"), InputIcon::Font::mdi}, 4);
    m_instructions->setObjectName(QStringLiteral("recipeCatalogHeaderInstructions"));
    column->addWidget(recipeFieldCard(m_instructions), 1);
    setContent(content);

    const AppTexts &texts = AppState::instance().texts;
    m_check = addIconAction(u"checkCircleOutline", texts.save);
    m_check->setObjectName(QStringLiteral("recipeCatalogHeaderCheck"));
    m_close = addIconAction(u"closeCircleOutline", texts.close);
    m_close->setObjectName(QStringLiteral("closeButton"));
    connect(m_check, &QToolButton::clicked, this, [this, mode] {
        // The mode travels as an int inside the dialog's result; showRecipeCatalogHeaderDialog()
        // has it turned back into the enum.
        closeWith(static_cast<int>(mode));
    });
    connect(m_close, &QToolButton::clicked, this, [this] {
        closeWith(static_cast<int>(AddChangeFunction::nothing));
    });
    m_what->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<AddChangeFunction> showRecipeCatalogHeaderDialog(
    AddChangeFunction mode, QWidget *context, QString intro, std::shared_ptr<RecipeData> recipe, QString title)
{
    auto *dialog = new RecipeCatalogHeaderDialog(mode, context, intro, std::move(recipe), title);
    const QVariant value = co_await openDialog(dialog);
    // The mode is passed along too, because a dialog dismissed without a button has no value of
    // its own and answers with the mode.
    co_return editorDialogAnswer(value, mode);
}

} // namespace velmar
