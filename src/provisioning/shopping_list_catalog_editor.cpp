/*
 * Lets the user edit one catalogue shopping list in memory and stores it through the given
 * services. User actions start coroutines that change m_list and then call rebuild(), which hands
 * the entries to the table; changes made in a row come back through applyRowEdit(). Storing goes
 * through runSave(), whose callers first test m_saving, so that two saves do not overlap, and
 * m_closed, so that none starts on a page already left. The screen can be deleted during a
 * co_await, so code after one checks its QPointer before touching a member.
 */
#include "provisioning/shopping_list_catalog_editor.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/tappable_widget.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "provisioning/editor_saves.h"
#include "provisioning/provisioning_widgets.h"
#include "provisioning/recipe_editor_parts.h"
#include "provisioning/shopping_amounts.h"
#include "provisioning/shopping_entry_table.h"
#include "provisioning/shopping_list_dialogs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace velmar
{
namespace
{

constexpr int kCatalogShoppingBarIconSize = 24;
const QString kCatalogShoppingClass = QStringLiteral("ShoppingListCatalogAddChangeScreen - ");

Logger &catalogShoppingLog()
{
    return AppState::instance().logger();
}

} // namespace

ShoppingListCatalogAddChangeScreen::ShoppingListCatalogAddChangeScreen(ShoppingListData list,
                                                                       ShoppingListEditorServices services,
                                                                       QWidget *parent)
    : QWidget(parent)
    , m_list(std::move(list))
    , m_services(std::move(services))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::settingsMasterData))
{
    setObjectName(QStringLiteral("shoppingCatalogEditor"));
    m_services.fillDefaults();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *background = new PageBackground();
    column->addWidget(background, 1);

    // The app bar: back saves and closes; the catalogue button and the share toggle stand before the title.
    m_appBar->setBackVisible(true);
    // The page must outlast the save, so the bar only asks to go back, and closeScreen() removes
    // the page later.
    m_appBar->setBackClosesPage(false);
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        startDetached(_shoppingCatalogSaveAndLeave());
    });
    auto *titleRow = new QWidget();
    titleRow->setObjectName(QStringLiteral("shoppingCatalogTitleRow"));
    auto *titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(2);
    m_catalogueButton = provisioningIconButton(QStringLiteral("shoppingCatalogLoad"), kCatalogShoppingBarIconSize);
    m_shareButton = provisioningIconButton(QStringLiteral("shoppingCatalogShare"), kCatalogShoppingBarIconSize);
    // Elided on a narrow window, as the bar's own titles are.
    m_title = new ElidedLabel();
    m_title->setObjectName(QStringLiteral("shoppingCatalogTitle"));
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleLayout->addWidget(m_catalogueButton);
    titleLayout->addWidget(m_shareButton);
    titleLayout->addSpacing(6);
    titleLayout->addWidget(m_title, 1);
    m_appBar->setTitleWidget(titleRow);
    connect(m_catalogueButton, &QToolButton::clicked, this, [this] {
        startDetached(loadFromCatalogue());
    });
    connect(m_shareButton, &QToolButton::clicked, this, [this] {
        startDetached(toggleShared());
    });
    // Only the owner shares; a new list has none until it is saved and opened again.
    m_shareButton->setVisible(!m_list.userId.isEmpty() && m_list.userId == AppState::instance().user.id);

    m_saveButton = provisioningIconButton(QStringLiteral("shoppingCatalogSave"), kCatalogShoppingBarIconSize);
    connect(m_saveButton, &QToolButton::clicked, this, [this] {
        // The lambda captures nothing and takes the screen as a parameter: a coroutine keeps its
        // parameters in its frame, but captures live in the lambda object, a temporary here that
        // is gone once the coroutine has suspended.
        startDetached([](ShoppingListCatalogAddChangeScreen *screen) -> QCoro::Task<> {
            (void)co_await screen->_shoppingCatalogSaveWithSnackbar();
        }(this));
    });
    m_appBar->setActions({m_saveButton, m_help});

    // The body: one card with the name (tap to rename), the add button, the heading and the table.
    RecipeEditorCard *card = buildRecipeEditorBody(background);
    auto *cardLayout = card->column();
    auto *nameTap = new TappableWidget([this] {
        startDetached(rename());
    });
    nameTap->setObjectName(QStringLiteral("shoppingCatalogNameTap"));
    auto *nameLayout = new QVBoxLayout(nameTap);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    m_nameLabel = provisioningLabel(QStringLiteral("shoppingCatalogName"));
    m_nameLabel->setWordWrap(true);
    m_nameLabel->setAlignment(Qt::AlignHCenter);
    nameLayout->addWidget(m_nameLabel);
    cardLayout->addWidget(nameTap);

    QPointer<ShoppingListCatalogAddChangeScreen> self(this);
    // False leaves out the edit button, so the rows of this table report field changes and
    // removals only.
    m_table = new ShoppingEntryTable(false, [self](const ShoppingRowEdit &edit) {
        if (self) {
            self->applyRowEdit(edit);
        }
    });
    cardLayout->addWidget(m_table);
    m_addButton = m_table->addButton();
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        startDetached(addPositions());
    });

    retranslate();
    restyle();
    rebuild();
}

bool ShoppingListCatalogAddChangeScreen::shown() const
{
    // False as soon as closeScreen() has run, even while the widget still exists, so that a failed
    // save opens no dialog on a page already left.
    return !m_closed && isVisible();
}

void ShoppingListCatalogAddChangeScreen::sortEntries()
{
    // Stable, so entries that compare equal keep their order and a newly appended one lands after
    // them. Row edits do not sort: a row whose category changes stays in place until the next add
    // or load.
    std::stable_sort(m_list.entries.begin(), m_list.entries.end(), compareByCategoryName);
}

QCoro::Task<> ShoppingListCatalogAddChangeScreen::rename()
{
    if (m_closed) {
        co_return;
    }
    QPointer<ShoppingListCatalogAddChangeScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const QString answer =
        co_await showRenameDialog(this, m_list.name, texts.hereChangeNameShoppingList, texts.shoppinglistChange);
    if (!self || m_closed || answer.isEmpty() || answer == m_list.name) {
        co_return;
    }
    m_list.name = answer;
    rebuild();
}

QCoro::Task<> ShoppingListCatalogAddChangeScreen::toggleShared()
{
    QPointer<ShoppingListCatalogAddChangeScreen> self(this);
    if (m_saving || m_closed) {
        co_return;
    }
    const bool shared = !m_list.shared;
    // The flag is set before the save because runSave() stores m_list as it stands. Unsaved
    // changes to the name and positions go along with it.
    m_list.shared = shared;
    rebuild();
    const bool saved = co_await runSave(QStringLiteral("toggleShared"));
    if (!self) {
        co_return;
    }
    if (saved) {
        co_return;
    }
    // Takes back the flag only if it still holds the value set here, for example false to true and
    // now false again. Other changes stay in memory.
    if (m_list.shared == shared) {
        m_list.shared = !shared;
    }
    rebuild();
    if (shown()) {
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
    }
}

QCoro::Task<> ShoppingListCatalogAddChangeScreen::addPositions()
{
    if (m_closed) {
        co_return;
    }
    QPointer<ShoppingListCatalogAddChangeScreen> self(this);
    // Runs while the dialog is open, for each position submitted, so it makes its own check of the
    // screen and shows the entry at once.
    auto dialog = m_services.editPositions(this, std::nullopt, [self](ShoppingListEntriesData submitted) {
        if (!self || self->m_closed) {
            return;
        }
        self->m_list.entries.append(newShoppingEntry(submitted, self->m_list.id));
        self->sortEntries();
        self->rebuild();
    });
    co_await std::move(dialog);
}

QCoro::Task<> ShoppingListCatalogAddChangeScreen::loadFromCatalogue()
{
    if (m_closed) {
        co_return;
    }
    QPointer<ShoppingListCatalogAddChangeScreen> self(this);
    // A template holds the amounts for one person.
    auto choose = m_services.chooseCatalogueList(this, 1);
    const std::optional<ShoppingListData> chosen = co_await std::move(choose);
    if (!self || m_closed || !chosen) {
        co_return;
    }
    // Nothing is merged: a list chosen twice puts each of its positions in twice, under different
    // ids. The chosen list's name is not taken over.
    m_list.entries.append(copiedShoppingEntries(chosen->entries, m_list.id));
    sortEntries();
    rebuild();
}

void ShoppingListCatalogAddChangeScreen::applyRowEdit(const ShoppingRowEdit &edit)
{
    if (m_closed) {
        return;
    }
    if (edit.kind == ShoppingRowEdit::Kind::remove) {
        m_list.entries.removeIf([&edit](const ShoppingListEntriesData &entry) {
            return entry.id == edit.entryId;
        });
        rebuild();
        return;
    }
    if (applyShoppingRowEdit(m_list.entries, edit)) {
        rebuild();
    }
}

// `method` is taken by value because the log needs it after the wait. The tests of m_saving and
// m_closed are left to the callers.
QCoro::Task<bool> ShoppingListCatalogAddChangeScreen::runSave(QString method)
{
    QPointer<ShoppingListCatalogAddChangeScreen> self(this);
    // An amount still being typed counts: its edit ends and reaches the list before the list is taken.
    m_table->finishInlineEdits();
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    // Set after the inline edit has ended and before the first co_await, so that no second save
    // can start from the event loop.
    m_saving = true;
    // Stays empty on success. A false answer and an exception both fill it, so one test covers
    // both, and `!failure` is the result.
    std::optional<QString> failure;
    try {
        const bool stored = co_await withTimeout(m_services.saveToCatalog(QPointer<QWidget>(this), m_list),
                                                 m_services.saveStepBound,
                                                 QStringLiteral("shoppingListCatalogSaveAndChange"));
        if (!stored) {
            failure = QStringLiteral("the catalogue list was not stored");
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return !failure;
    }
    // Stands after the try block so that success, a false answer and an exception all reach it;
    // left true, it would block every later save.
    m_saving = false;
    if (failure) {
        catalogShoppingLog().error(kCatalogShoppingClass + method + QStringLiteral(": ") + *failure);
    }
    co_return !failure;
}

QCoro::Task<bool> ShoppingListCatalogAddChangeScreen::_shoppingCatalogSaveWithSnackbar()
{
    if (m_saving || m_closed) {
        co_return false;
    }
    co_return co_await saveWithReport(
        this,
        [this] {
            return shown();
        },
        [this] {
            return runSave(QStringLiteral("_shoppingCatalogSaveWithSnackbar"));
        },
        AppState::instance().texts.shoppingListSaved);
}

QCoro::Task<> ShoppingListCatalogAddChangeScreen::_shoppingCatalogSaveAndLeave()
{
    QPointer<ShoppingListCatalogAddChangeScreen> self(this);
    // Going back while a save runs does nothing; the user has to press again once it is done.
    if (m_saving || m_closed) {
        co_return;
    }
    const bool leave = co_await saveBeforeLeaving(
        this,
        [this] {
            return shown();
        },
        [this] {
            return runSave(QStringLiteral("_shoppingCatalogSaveAndLeave"));
        });
    if (self && leave) {
        closeScreen();
    }
}

void ShoppingListCatalogAddChangeScreen::closeScreen()
{
    if (m_closed) {
        return;
    }
    // Set before the page is removed, so that a dialog callback or a coroutine resuming during or
    // after the removal finds the screen closed. Without a navigator, only this flag changes.
    m_closed = true;
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this), QVariant(true));
    }
}

QList<QWidget *> ShoppingListCatalogAddChangeScreen::rows() const
{
    return m_table->rows();
}

void ShoppingListCatalogAddChangeScreen::rebuild()
{
    // Must follow each change to m_list, since the widgets show copies of its values. Row widgets
    // taken from rows() earlier are no longer in the table afterwards.
    m_table->setEntries(m_list.entries);
    m_nameLabel->setText(m_list.name);
    m_nameLabel->setAccessibleName(m_list.name);
    // The icon shows what a press would do: a minus while the list is shared, a plus while it is
    // not.
    styleProvisioningIconButton(m_shareButton,
                                m_list.shared ? u"mdi:earthMinus" : u"mdi:earthPlus",
                                QColor(Qt::white),
                                kCatalogShoppingBarIconSize);
    // Comes last, so that listeners already find the new rows.
    Q_EMIT rebuilt();
}

void ShoppingListCatalogAddChangeScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_title->setFullText(texts.shoppingListCatalog);
    m_catalogueButton->setToolTip(texts.shoppingListCatalog);
    m_catalogueButton->setAccessibleName(texts.shoppingListCatalog);
    m_saveButton->setToolTip(texts.save);
    m_saveButton->setAccessibleName(texts.save);
    m_table->retranslate();
    m_help->retranslate();
}

void ShoppingListCatalogAddChangeScreen::restyle()
{
    const QColor white(Qt::white);
    // The share button is not styled here because its icon depends on m_list.shared. rebuild()
    // does that, so a restyle needs a rebuild() after it.
    styleProvisioningIconButton(m_catalogueButton, u"bookmarks", white, kCatalogShoppingBarIconSize);
    styleProvisioningIconButton(m_saveButton, u"check_circle_outline", white, kCatalogShoppingBarIconSize);
    styleProvisioningLabel(m_title, textStyleTitle(), white);
    styleProvisioningLabel(m_nameLabel, textStyleBodyItalic());
    m_table->restyle();
}

void ShoppingListCatalogAddChangeScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        rebuild();
    }
}

void ShoppingListCatalogAddChangeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A page can be shown more than once; m_rebuildConnected carries over from one call to the
    // next. In the callback rebuild() comes last because rows take their colours when they are
    // built.
    followRebuilds(this, m_rebuildConnected, [this] {
        m_appBar->restyle();
        restyle();
        rebuild();
    });
}

QCoro::Task<>
openShoppingListCatalogEditor(QWidget *context, ShoppingListData list, ShoppingListEditorServices services)
{
    // Both arguments are moved into the screen before the first suspension, so the screen owns the
    // list it edits and the caller's own copy does not follow the changes.
    auto *page = new LoaderOverlayHost(new ShoppingListCatalogAddChangeScreen(std::move(list), std::move(services)));
    page->setObjectName(QStringLiteral("shoppingCatalogEditorPage"));
    (void)co_await pushPage(context, page);
}

} // namespace velmar
