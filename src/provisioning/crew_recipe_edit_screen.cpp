/*
 * Lets a cook edit one recipe of a cruise and writes it back as a whole. Typing, table edits and
 * added ingredients change the recipe inside the shared CruisesData at once; m_services stores it
 * on saving or leaving. The constructor builds the widgets, shows the held data and then starts
 * reloading the ingredients. save() and back() both run _saveRecipe(), and m_saving and m_closed
 * turn them away during a running write or after closing. openCrewRecipeEditScreen() returns the
 * edited cruise once the page has closed.
 */
#include "provisioning/crew_recipe_edit_screen.h"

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
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "provisioning/recipe_editor_parts.h"
#include "provisioning/recipe_ingredient_table.h"
#include "provisioning/skipper_recipients.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kCrewRowIconSize = 30;
constexpr std::chrono::seconds kCrewSnackDuration{4};

Logger &crewEditorLog()
{
    return AppState::instance().logger();
}

} // namespace

// The cruise pointer must not be null, because recipe() dereferences it without a check. A recipe
// id that is not found is tolerated: the fields start empty and edits go nowhere.
CrewRecipeEditScreen::CrewRecipeEditScreen(std::shared_ptr<CruisesData> cruise,
                                           QString recipeId,
                                           RecipeEditorServices services,
                                           QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_recipeId(std::move(recipeId))
    , m_services(std::move(services))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::recipesCrew))
{
    setObjectName(QStringLiteral("crewRecipeEditScreen"));
    // Has to run before the reload at the end of the constructor, which already calls
    // m_services.loadIngredients.
    m_services.fillDefaults();
    const AppTexts &texts = AppState::instance().texts;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    // Leaving saves first and may stay after a failed save: the screen closes itself.
    m_appBar->setBackClosesPage(false);
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        startDetached(back());
    });
    m_saveButton = recipeAppBarButton(QStringLiteral("crewRecipeSave"));
    connect(m_saveButton, &QToolButton::clicked, this, [this] {
        startDetached(save());
    });
    m_appBar->setActions({m_saveButton, m_help});

    RecipeEditorCard *card = buildRecipeEditorBody(body);
    auto *cardLayout = card->column();

    m_header = new QLabel();
    m_header->setObjectName(QStringLiteral("crewRecipeHeader"));
    m_header->setTextFormat(Qt::PlainText);
    cardLayout->addWidget(horizontallyScrolling(m_header));
    cardLayout->addWidget(new RecipeDivider(1));

    // Used only to fill the fields during construction. The handlers below call recipe() again on
    // each change instead of capturing this pointer, so they do not depend on the recipe staying
    // at the same address.
    const RecipeData *held = recipe();
    AppTextFormFieldOptions what;
    what.label = texts.what;
    what.text = held ? held->name : QString();
    what.maxLines = 1;
    what.icon = InputIcon{QStringLiteral("restaurant")};
    what.showIcon = true;
    what.onChanged = [this](const QString &text) {
        if (RecipeData *edited = recipe()) {
            edited->name = text;
        }
    };
    m_what = new AppTextFormField(what);
    m_what->setObjectName(QStringLiteral("crewRecipeWhat"));
    cardLayout->addWidget(m_what);

    AppTextFormFieldOptions instructions;
    instructions.label = texts.instructions;
    instructions.text = held ? held->description : QString();
    instructions.keyboardKind = KeyboardKind::multiline;
    instructions.minLines = 2;
    instructions.icon = InputIcon{QStringLiteral("description")};
    instructions.showIcon = true;
    instructions.onChanged = [this](const QString &text) {
        if (RecipeData *edited = recipe()) {
            edited->description = text;
        }
    };
    m_instructions = new AppTextFormField(instructions);
    m_instructions->setObjectName(QStringLiteral("crewRecipeInstructions"));
    cardLayout->addWidget(m_instructions);

    auto *buttons = new QHBoxLayout();
    m_addButton = recipeRowButton(QStringLiteral("crewRecipeAddIngredient"), kCrewRowIconSize);
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        startDetached(addIngredients());
    });
    buttons->addWidget(m_addButton);
    buttons->addStretch(1);
    cardLayout->addLayout(buttons);

    m_heading = new QLabel();
    m_heading->setObjectName(QStringLiteral("crewRecipeIngredientsHeading"));
    cardLayout->addWidget(m_heading);
    cardLayout->addWidget(new RecipeDivider(1));
    m_table = new RecipeIngredientTable([this](const IngredientEdit &edit) {
        applyEdit(edit);
    });
    cardLayout->addWidget(m_table);

    // These calls need all widgets in place: retranslate() and restyle() touch the buttons and
    // labels, rebuild() the header and the table. The reload comes last because its coroutine
    // starts running at once and ends in rebuild() itself.
    retranslate();
    restyle();
    rebuild();
    startDetached(_refreshEntriesFromDb());
}

// Looks the recipe up by id on every call and keeps no pointer. Callers check for null, and those
// that suspend should fetch it again afterwards rather than reuse an old pointer.
RecipeData *CrewRecipeEditScreen::recipe()
{
    return recipeWithId(*m_cruise, m_recipeId);
}

// Gate for touching the user interface after a co_await. m_closed is tested as well as visibility,
// since closeScreen() sets it before the page is removed.
bool CrewRecipeEditScreen::shown() const
{
    return !m_closed && isVisible();
}

QCoro::Task<> CrewRecipeEditScreen::_refreshEntriesFromDb()
{
    // The task is started detached, so the screen can be destroyed while the read is pending. The
    // QPointer then turns null, and no member may be used before it has been checked.
    QPointer<CrewRecipeEditScreen> self(this);
    std::optional<QList<ShoppingListEntriesData>> loaded;
    try {
        loaded = co_await m_services.loadIngredients(m_recipeId);
    } catch (...) {
        crewEditorLog().warning(QStringLiteral("CrewRecipeEditScreen - _refreshEntriesFromDb: ")
                                + errorText(std::current_exception()));
        co_return;
    }
    if (!self || m_closed) {
        co_return;
    }
    // A failed read is no empty recipe: the ingredients held stay.
    if (!loaded) {
        crewEditorLog().warning(QStringLiteral("CrewRecipeEditScreen - _refreshEntriesFromDb: the ingredients of ")
                                + m_recipeId + QStringLiteral(" could not be read; the held ones stay"));
        co_return;
    }
    // The loaded list replaces the held entries as a whole. The name and instructions fields are
    // not touched, so text typed during the read stays.
    if (RecipeData *held = recipe()) {
        held->entries = *loaded;
    }
    rebuild();
}

// Does not check m_saving itself; save() and back() do that before calling. The result tells only
// whether the recipe was written, so a notification that fails to go out still leaves it true.
QCoro::Task<bool> CrewRecipeEditScreen::_saveRecipe(bool showMessage)
{
    QPointer<CrewRecipeEditScreen> self(this);
    RecipeData *held = recipe();
    if (!held) {
        co_return false;
    }
    // The texts in the fields win over what the recipe holds, so the write does not rely on the
    // change handlers having run.
    held->name = m_what->text();
    held->description = m_instructions->text();
    if (shown()) {
        SafeLoaderOverlay::forContext(this).show();
    }
    m_saving = true;
    // The failure is kept as text and handled after the catch block, so one check of self serves
    // both outcomes, and the flag and the overlay are reset whether or not the write succeeded.
    std::optional<QString> failure;
    try {
        co_await withTimeout(
            m_services.saveRecipe(m_cruise->id, *held), m_services.saveTimeout, QStringLiteral("the recipe save"));
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // With the screen gone, the outcome is still reported, but no member, overlay or message is
    // touched.
    if (!self) {
        co_return !failure;
    }
    m_saving = false;
    SafeLoaderOverlay::forContext(this).hide();
    if (failure) {
        crewEditorLog().error(QStringLiteral("CrewRecipeEditScreen - _saveRecipe: ") + *failure);
        co_return false;
    }
    if (shown()) {
        co_await _notifyCreator();
        if (!self) {
            co_return true;
        }
    }
    if (showMessage && shown()) {
        // A message left from an earlier save is hidden first. With a save at 0 s and another at 2
        // s, the first message goes early and the second gets its own 4 s.
        SnackBar::hideCurrent(this);
        SnackBar::show(this, AppState::instance().texts.recipeSaved, kCrewSnackDuration);
    }
    co_return true;
}

QCoro::Task<> CrewRecipeEditScreen::_notifyCreator()
{
    QPointer<CrewRecipeEditScreen> self(this);
    const UserData sender = AppState::instance().user;
    const QStringList recipients = skipperRecipientIds(m_cruise->crew, sender.id);
    const RecipeData *held = recipe();
    if (!held) {
        co_return;
    }
    // Copied before the first co_await, so every recipient gets the same name even if the cook
    // types on while the notifications are being stored.
    const QString recipeId = held->id;
    const QString recipeName = held->name;
    const QString title = AppState::instance().texts.recipeChanged;
    for (const QString &recipient : recipients) {
        // The try block sits inside the loop: if storing for the first of two skippers throws, it
        // is logged and the second still gets a turn. A result of false is logged in the same way.
        try {
            const NotificationData notification = NotificationData::create(NotificationClass::recipeChange,
                                                                           QDateTime::currentDateTime(),
                                                                           sender.id,
                                                                           sender.name,
                                                                           recipient,
                                                                           sender.imageUint8ListString,
                                                                           recipeId,
                                                                           recipeName,
                                                                           title);
            const bool stored = co_await m_services.saveNotification(QPointer<QWidget>(self.data()), notification);
            if (!stored) {
                crewEditorLog().error(QStringLiteral("CrewRecipeEditScreen - _notifyCreator: the notification to ")
                                      + recipient + QStringLiteral(" was not stored"));
            }
        } catch (...) {
            crewEditorLog().error(QStringLiteral("CrewRecipeEditScreen - _notifyCreator: ")
                                  + errorText(std::current_exception()));
        }
    }
}

QCoro::Task<> CrewRecipeEditScreen::save()
{
    QPointer<CrewRecipeEditScreen> self(this);
    if (m_saving || m_closed) {
        co_return;
    }
    const bool saved = co_await _saveRecipe(true);
    // self is tested first because shown() reads members. A successful save needs nothing more
    // here, as _saveRecipe(true) has shown its message.
    if (!self || saved || !shown()) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
}

QCoro::Task<> CrewRecipeEditScreen::addIngredients()
{
    QPointer<CrewRecipeEditScreen> self(this);
    // The callback holds the QPointer instead of this, so a call after the screen is destroyed
    // does nothing. Each position is appended to the recipe in memory and shown at once; it is
    // stored with the next save.
    co_await m_services.addPositions(
        this, [self](QString name, double amount, ShoppingUnit unit, QString customUnit, ShoppingCategory category) {
            if (!self) {
                return;
            }
            RecipeData *held = self->recipe();
            if (!held) {
                return;
            }
            // The free unit text is kept only with ShoppingUnit::custom: "bunch" stays with that
            // unit, while with any other the entry gets an empty text.
            held->entries.append(
                ShoppingListEntriesData::createNew(name,
                                                   amount,
                                                   unit,
                                                   category,
                                                   QString(),
                                                   held->id,
                                                   unit == ShoppingUnit::custom ? customUnit : QString()));
            self->rebuild();
        });
}

// Writes even when nothing was changed. No snack bar is asked for, since the screen closes right
// after a successful save.
QCoro::Task<> CrewRecipeEditScreen::back()
{
    QPointer<CrewRecipeEditScreen> self(this);
    if (m_saving || m_closed) {
        co_return;
    }
    const bool saved = co_await _saveRecipe(false);
    if (!self || !shown()) {
        co_return;
    }
    if (!saved) {
        // The question can stay open for long, so the screen is checked again after it. Declining
        // leaves the editor open with its contents.
        const bool discard = co_await confirmDiscardAfterSaveFailure(this);
        if (!self || !discard || !shown()) {
            co_return;
        }
    }
    closeScreen();
}

void CrewRecipeEditScreen::closeScreen()
{
    if (m_closed) {
        return;
    }
    // Set before the navigator is called, so a repeated call returns early and coroutines still
    // waiting find shown() false.
    m_closed = true;
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this), QVariant(true));
    }
}

// The edit is made directly in the held entries. When applyIngredientEdit() returns false the
// table is not built again.
void CrewRecipeEditScreen::applyEdit(const IngredientEdit &edit)
{
    RecipeData *held = recipe();
    if (held && applyIngredientEdit(held->entries, edit)) {
        rebuild();
    }
}

// Brings table and header in line with the recipe; call it after any change to the entries.
// Without a recipe the table is emptied, the header keeps its last text and rebuilt() is still
// emitted.
void CrewRecipeEditScreen::rebuild()
{
    const RecipeData *held = recipe();
    m_table->setIngredients(held ? held->entries : QList<ShoppingListEntriesData>());
    if (held) {
        m_header->setText(recipeHeaderText(held->userName, std::nullopt, held->cookingDateTime));
    }
    Q_EMIT rebuilt();
}

void CrewRecipeEditScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.recipe);
    m_saveButton->setToolTip(texts.save);
    m_what->setLabel(texts.what);
    m_instructions->setLabel(texts.instructions);
    m_addButton->setToolTip(texts.add);
    m_heading->setText(texts.ingredientsShopping);
}

void CrewRecipeEditScreen::restyle()
{
    const QColor text = themeTextColor();
    m_saveButton->setIcon(materialIcon(u"check_circle", QColor(Qt::white), 26));
    m_addButton->setIcon(materialIcon(u"add_box", text, kCrewRowIconSize));
    m_header->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    m_heading->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyBold().css()));
}

void CrewRecipeEditScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // Header and table get their contents in rebuild(), not in retranslate(), so a language
        // change needs both.
        rebuild();
    }
}

void CrewRecipeEditScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown more than once, so m_rebuildConnected is passed along with the
    // callback. Only the styling is repeated there; texts are renewed in changeEvent().
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

void CrewRecipeEditScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Accepting keeps Escape from travelling on to the parent widget, also when back() returns
        // at once because a save is running.
        event->accept();
        startDetached(back());
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<CruisesData>
openCrewRecipeEditScreen(QWidget *context, CruisesData cruise, QString recipeId, RecipeEditorServices services)
{
    // Shared with the screen, so its edits are visible here and the cruise outlives the page for
    // the final copy.
    auto shared = std::make_shared<CruisesData>(std::move(cruise));
    auto *page = new LoaderOverlayHost(new CrewRecipeEditScreen(shared, std::move(recipeId), std::move(services)));
    page->setObjectName(QStringLiteral("crewRecipeEditPage"));
    co_await pushPage(context, page);
    co_return *shared;
}

} // namespace velmar
