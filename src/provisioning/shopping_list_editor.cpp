/*
 * Implements the page that edits one shopping list of a cruise, working on a list object shared
 * with the caller. Edits change that list in memory, are written to a local cache and are followed
 * by a rebuild of the table; removed ids are collected until the next save. Saving sends the
 * header, then the deletions, then the entries to the backend, and clears the cache only when all
 * of that succeeded, so unsaved entries can be picked up again when the list is next opened.
 * Backend and dialog calls go through replaceable service functions. Work that waits may outlive
 * the page, so it holds a QPointer or copies of what it needs.
 */
#include "provisioning/shopping_list_editor.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/snack_bar.h"
#include "backend/shopping_entry_cache.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "provisioning/provisioning_widgets.h"
#include "provisioning/shopping_amounts.h"
#include "provisioning/shopping_entry_table.h"
#include "provisioning/shopping_list_dialogs.h"
#include "provisioning/shopping_positions_editor.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

constexpr int kEditorCardMaxWidth = 820;
constexpr int kEditorBarIconSize = 24;
constexpr auto kEditorSnackDuration = 4s;
const QString kEditorClass = QStringLiteral("ShoppingListAddChangeScreen - ");

Logger &editorLog()
{
    return AppState::instance().logger();
}

// The tasks are taken by value and so live in this coroutine's frame until the last one has ended.
// "First" means first in the vector, not in time: if tasks 2 and 4 fail, the error of task 2 is
// raised even when task 4 failed earlier.
QCoro::Task<> awaitEntrySaves(std::vector<QCoro::Task<>> tasks)
{
    // Every save is already running; waiting on them in turn waits for the whole group. The first failure is
    // raised once all have ended, so that none is left behind unobserved.
    std::exception_ptr failure;
    for (QCoro::Task<> &task : tasks) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Starts the task at once (a QCoro task runs up to its first wait when it is created, but a std::function
// that returns one may not have created it yet), and hands back one that waits for it.
QCoro::Task<> startedNow(std::function<QCoro::Task<>()> make)
{
    // Shared by the detached worker and the waiting side, so it stays valid whichever of them ends
    // first. A null exception_ptr stands for success.
    auto completion = std::make_shared<Completion<std::exception_ptr>>();
    // The lambda captures nothing and receives its data as parameters, because a coroutine copies
    // parameters into its frame while captures would vanish with this temporary lambda. Holding
    // `make` there also keeps whatever it captured alive until the task has ended.
    startDetached([](std::function<QCoro::Task<>()> make,
                     std::shared_ptr<Completion<std::exception_ptr>> completion) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            // Calling `make` inside the try means that an exception thrown before any task exists
            // reaches the waiter in the same way as one thrown while waiting.
            auto task = make();
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        completion->complete(failure);
    }(std::move(make), completion));
    // Only the wait happens here; the work is detached, so a caller that gives up waiting does not
    // stop it.
    const std::exception_ptr failure = co_await completion->wait();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

ShoppingListEditorServices ShoppingListEditorServices::defaults()
{
    ShoppingListEditorServices services;
    services.saveHeader = [](QString cruiseId, QList<ShoppingListData> lists) {
        return ShoppingListData::shoppingListDataSaveAndChange(std::move(cruiseId), std::move(lists));
    };
    services.deleteEntries = [](QStringList ids) {
        return ShoppingListEntriesData::shoppingItemDeleteByIds(std::move(ids));
    };
    services.saveEntry = [](ShoppingListEntriesData entry) {
        return ShoppingListEntriesData::shoppingItemDataSaveAndChange(std::move(entry));
    };
    services.saveToCatalog = [](QPointer<QWidget> context, ShoppingListData list) {
        return ShoppingListData::shoppingListCatalogSaveAndChange(std::move(context), std::move(list));
    };
    services.chooseCatalogueList = [](QWidget *context, int persons) {
        return showShoppingListCatalogSearch(context, persons);
    };
    services.editPositions = [](QWidget *context,
                                std::optional<ShoppingListEntriesData> entry,
                                std::function<void(ShoppingListEntriesData)> onSubmit) -> QCoro::Task<> {
        const bool editMode = entry.has_value();
        // The entry is copied, and editMode read from it, before it is moved into the editor call
        // below. A new position starts from a default entry instead.
        const ShoppingListEntriesData base = entry.value_or(ShoppingListEntriesData());
        ShoppingPositionHandler handler =
            [onSubmit,
             base](QString name, double amount, ShoppingUnit unit, QString customUnit, ShoppingCategory category) {
                // Starting from `base` keeps each field the editor does not hand back, the id
                // among them; only the five submitted values are replaced.
                ShoppingListEntriesData submitted = base;
                submitted.name = name;
                submitted.amount = amount;
                submitted.unit = unit;
                submitted.customUnit = customUnit;
                submitted.shoppingCategory = category;
                onSubmit(submitted);
            };
        return showShoppingPositionsEditor(std::move(handler), context, std::move(entry), editMode);
    };
    return services;
}

// Each function is filled in separately, so a caller can replace a single step and keep the rest.
// saveStepBound is not touched, so the value the caller passed stays in force.
void ShoppingListEditorServices::fillDefaults()
{
    const ShoppingListEditorServices d = defaults();
    if (!saveHeader) {
        saveHeader = d.saveHeader;
    }
    if (!deleteEntries) {
        deleteEntries = d.deleteEntries;
    }
    if (!saveEntry) {
        saveEntry = d.saveEntry;
    }
    if (!saveToCatalog) {
        saveToCatalog = d.saveToCatalog;
    }
    if (!chooseCatalogueList) {
        chooseCatalogueList = d.chooseCatalogueList;
    }
    if (!editPositions) {
        editPositions = d.editPositions;
    }
}

// ------------------------------------------------------------------------------------------------ screen

ShoppingListAddChangeScreen::ShoppingListAddChangeScreen(CruisesData cruise,
                                                         std::shared_ptr<ShoppingListData> list,
                                                         ShoppingListEditorServices services,
                                                         QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_list(list ? std::move(list) : std::make_shared<ShoppingListData>(ShoppingListData::empty()))
    , m_services(std::move(services))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::provisioningShoppingList))
{
    // The list is shared, not copied: each edit is visible to the caller at once, before any save.
    // A null list is replaced by a fresh empty one, so the rest of the class can use m_list
    // without a check.
    setObjectName(QStringLiteral("shoppingListEditor"));
    m_services.fillDefaults();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *background = new PageBackground();
    column->addWidget(background, 1);

    // The app bar: back saves and closes; the catalogue and merge buttons stand before the title.
    m_appBar->setBackVisible(true);
    // Back must not remove the page by itself, because the save has to run first;
    // _saveShoppingList closes the page when it is done.
    m_appBar->setBackClosesPage(false);
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        startDetached(runSave(true));
    });
    auto *titleRow = new QWidget();
    titleRow->setObjectName(QStringLiteral("shoppingListEditorTitleRow"));
    auto *titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(2);
    m_catalogueButton = provisioningIconButton(QStringLiteral("shoppingListEditorCatalogue"), kEditorBarIconSize);
    m_mergeButton = provisioningIconButton(QStringLiteral("shoppingListEditorMerge"), kEditorBarIconSize);
    m_title = provisioningLabel(QStringLiteral("shoppingListEditorTitle"));
    titleLayout->addWidget(m_catalogueButton);
    titleLayout->addWidget(m_mergeButton);
    titleLayout->addSpacing(6);
    titleLayout->addWidget(m_title, 1);
    m_appBar->setTitleWidget(titleRow);
    connect(m_catalogueButton, &QToolButton::clicked, this, [this] {
        startDetached(loadFromCatalogue());
    });
    connect(m_mergeButton, &QToolButton::clicked, this, [this] {
        mergeEntries();
    });

    m_saveToCatalogButton =
        provisioningIconButton(QStringLiteral("shoppingListEditorSaveToCatalog"), kEditorBarIconSize);
    m_saveButton = provisioningIconButton(QStringLiteral("shoppingListEditorSave"), kEditorBarIconSize);
    connect(m_saveToCatalogButton, &QToolButton::clicked, this, [this] {
        startDetached(_saveToCatalog());
    });
    connect(m_saveButton, &QToolButton::clicked, this, [this] {
        startDetached(runSave(false));
    });
    m_appBar->setActions({m_saveToCatalogButton, m_saveButton, m_help});

    // The body: one card with the name, the add button, the heading and the table.
    auto *backgroundLayout = new QVBoxLayout(background);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("shoppingListEditorScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The selector names this one object. A rule without it would pass on to the child widgets and
    // take away their backgrounds too.
    scroll->setStyleSheet(QStringLiteral("QScrollArea#shoppingListEditorScroll { background: transparent; }"));
    backgroundLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("shoppingListEditorContent"));
    content->setStyleSheet(QStringLiteral("QWidget#shoppingListEditorContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(8, 8, 8, 8);
    auto *centred = new QHBoxLayout();
    m_card = new ProvisioningCard();
    m_card->setObjectName(QStringLiteral("shoppingListEditorCard"));
    m_card->setMaximumWidth(kEditorCardMaxWidth);
    // The card takes nearly all the width until it reaches its maximum, and the two stretches
    // share the rest. With 1200 pixels inside the margins the card gets 820 and each side about
    // 190.
    centred->addStretch(1);
    centred->addWidget(m_card, 100);
    centred->addStretch(1);
    contentLayout->addLayout(centred);
    contentLayout->addStretch(1);

    auto *cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(14, 10, 14, 14);
    cardLayout->setSpacing(8);
    m_name = provisioningLabel(QStringLiteral("shoppingListEditorName"));
    m_name->setWordWrap(true);
    m_name->setAlignment(Qt::AlignHCenter);
    cardLayout->addWidget(m_name);
    QPointer<ShoppingListAddChangeScreen> self(this);
    m_table = new ShoppingEntryTable(true, [self](const ShoppingRowEdit &edit) {
        if (self) {
            self->applyRowEdit(edit);
        }
    });
    cardLayout->addWidget(m_table);
    m_addButton = m_table->addButton();
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        startDetached(addPositions());
    });

    // These calls come last because they use the table, the labels and the buttons made above.
    // _loadCachedEntries ends with a rebuild, which also gives the table its first rows.
    retranslate();
    restyle();
    _loadCachedEntries();
}

ShoppingListAddChangeScreen::~ShoppingListAddChangeScreen() = default;

// Decides whether a save or catalogue action may still show something: the page must neither have
// been closed nor be hidden, on its own or through a parent.
bool ShoppingListAddChangeScreen::shown() const
{
    return !m_closed && isVisible();
}

// The pointer leads into the list's own storage, so it is good only until entries are added,
// removed or sorted. Code that waits must keep the id and look the entry up again.
ShoppingListEntriesData *ShoppingListAddChangeScreen::entryWithId(const QString &entryId)
{
    for (ShoppingListEntriesData &entry : m_list->entries) {
        if (entry.id == entryId) {
            return &entry;
        }
    }
    return nullptr;
}

void ShoppingListAddChangeScreen::sortEntries()
{
    // A stable sort leaves entries that compare equal in their present order, so repeated sorting
    // does not shuffle them.
    std::stable_sort(m_list->entries.begin(), m_list->entries.end(), compareByCategoryName);
}

// Adds the cached rows that the list does not hold already. With entries a and b in the list and
// rows for b and c in the cache, the result is a, b, c, and b keeps its loaded values. If the
// cache cannot be read, the error is logged and the list is still sorted and shown.
void ShoppingListAddChangeScreen::_loadCachedEntries()
{
    try {
        const sqlite::Rows rows = ShoppingEntryCache::loadForList(m_list->id);
        QSet<QString> held;
        for (const ShoppingListEntriesData &entry : std::as_const(m_list->entries)) {
            held.insert(entry.id);
        }
        // Rows of entries the list holds are the values before the last load; the loaded ones count.
        for (const QVariantMap &row : rows) {
            const QString entryId = row.value(QStringLiteral("entryId")).toString();
            if (held.contains(entryId)) {
                continue;
            }
            // The inner try keeps one unreadable row from stopping the others. The id is noted
            // only after the row was converted and added, so a second row with the same id is
            // skipped only if the first one worked.
            try {
                m_list->entries.append(ShoppingListEntriesData::fromCacheRow(row));
                held.insert(entryId);
            } catch (...) {
                editorLog().error(kEditorClass + QStringLiteral("_loadCachedEntries: ")
                                  + errorText(std::current_exception()));
            }
        }
    } catch (...) {
        editorLog().error(kEditorClass + QStringLiteral("_loadCachedEntries: ") + errorText(std::current_exception()));
    }
    sortEntries();
    rebuild();
}

// The cache is a backup for unsaved work: a failed write is logged and the change in memory
// stands.
void ShoppingListAddChangeScreen::_cacheEntry(const ShoppingListEntriesData &entry)
{
    try {
        ShoppingEntryCache::upsert(entry, m_list->id);
    } catch (...) {
        editorLog().warning(kEditorClass + QStringLiteral("_cacheEntry: ") + errorText(std::current_exception()));
    }
}

void ShoppingListAddChangeScreen::_addEntry(const ShoppingListEntriesData &submitted)
{
    // The entry made by newShoppingEntry, not the submitted one, goes to both the list and the
    // cache, so the two agree on its id.
    const ShoppingListEntriesData entry = newShoppingEntry(submitted, m_list->id);
    m_list->entries.append(entry);
    _cacheEntry(entry);
    sortEntries();
    rebuild();
}

QCoro::Task<> ShoppingListAddChangeScreen::addPositions()
{
    if (m_closed) {
        co_return;
    }
    QPointer<ShoppingListAddChangeScreen> self(this);
    // The dialog may submit after the page has closed or been destroyed, so the callback tests
    // both before it adds anything.
    auto dialog = m_services.editPositions(this, std::nullopt, [self](ShoppingListEntriesData submitted) {
        if (self && !self->m_closed) {
            self->_addEntry(submitted);
        }
    });
    co_await std::move(dialog);
}

QCoro::Task<> ShoppingListAddChangeScreen::editPosition(QString entryId)
{
    const ShoppingListEntriesData *entry = entryWithId(entryId);
    if (!entry || m_closed) {
        co_return;
    }
    QPointer<ShoppingListAddChangeScreen> self(this);
    // The editor gets a copy of the entry and the callback keeps only the id. While the dialog is
    // open the list may be sorted or changed, which would leave a stored pointer at the wrong
    // entry or at none.
    auto dialog = m_services.editPositions(this, *entry, [self, entryId](ShoppingListEntriesData submitted) {
        if (self && !self->m_closed) {
            self->applyEdit(entryId, submitted);
        }
    });
    co_await std::move(dialog);
}

// Takes over only the fields the position editor offers; the id and whatever else the entry
// carries stay. If the entry was removed in the meantime, the submitted values are dropped.
void ShoppingListAddChangeScreen::applyEdit(const QString &entryId, const ShoppingListEntriesData &submitted)
{
    ShoppingListEntriesData *entry = entryWithId(entryId);
    if (!entry) {
        return;
    }
    entry->name = submitted.name;
    entry->amount = submitted.amount;
    entry->unit = submitted.unit;
    entry->customUnit = submitted.customUnit;
    entry->shoppingCategory = submitted.shoppingCategory;
    // Must come before sortEntries: sorting moves the entries about, and the pointer could then
    // lead to a different one.
    _cacheEntry(*entry);
    sortEntries();
    rebuild();
}

// Entry point for changes made in the table. Opening the editor and removing a row have paths of
// their own; the other kinds are left to applyShoppingRowEdit, and a null from it means no rebuild
// and no cache write. Unlike applyEdit, this path does not call sortEntries, even after a new name
// or category.
void ShoppingListAddChangeScreen::applyRowEdit(const ShoppingRowEdit &edit)
{
    if (m_closed) {
        return;
    }
    switch (edit.kind) {
    case ShoppingRowEdit::Kind::edit:
        startDetached(editPosition(edit.entryId));
        return;
    case ShoppingRowEdit::Kind::remove:
        removeEntry(edit.entryId);
        return;
    default:
        break;
    }
    const ShoppingListEntriesData *entry = applyShoppingRowEdit(m_list->entries, edit);
    if (!entry) {
        return;
    }
    // Copied because the pointer leads into the list, and rebuild emits a signal whose receivers
    // might change that list before the entry is cached.
    const ShoppingListEntriesData changed = *entry;
    rebuild();
    _cacheEntry(changed);
}

// This and the three methods after it take the same route as an edit made in the table, so the
// check for a closed page, the rebuild and the cache write apply to them as well.
void ShoppingListAddChangeScreen::changeName(const QString &entryId, const QString &name)
{
    applyRowEdit({ShoppingRowEdit::Kind::name, entryId, name});
}

void ShoppingListAddChangeScreen::changeAmount(const QString &entryId, const QString &amountText)
{
    applyRowEdit({ShoppingRowEdit::Kind::amount, entryId, amountText});
}

void ShoppingListAddChangeScreen::changeUnit(const QString &entryId, const QString &choice)
{
    applyRowEdit({ShoppingRowEdit::Kind::unit, entryId, choice});
}

void ShoppingListAddChangeScreen::changeCategory(const QString &entryId, ShoppingCategory category)
{
    applyRowEdit({ShoppingRowEdit::Kind::category, entryId, {}, category});
}

// Removes the entry from the list and the cache at once, while the backend hears of it only at the
// next save, through m_pendingDeletions. An unknown id changes nothing. The remaining entries keep
// their order, so no sort is needed.
void ShoppingListAddChangeScreen::removeEntry(const QString &entryId)
{
    const auto at = std::find_if(m_list->entries.cbegin(), m_list->entries.cend(), [&entryId](const auto &entry) {
        return entry.id == entryId;
    });
    if (at == m_list->entries.cend()) {
        return;
    }
    m_list->entries.erase(at);
    if (!m_pendingDeletions.contains(entryId)) {
        m_pendingDeletions.append(entryId);
    }
    try {
        ShoppingEntryCache::deleteEntry(entryId);
    } catch (...) {
        editorLog().warning(kEditorClass + QStringLiteral("removeEntry: ") + errorText(std::current_exception()));
    }
    rebuild();
}

// Compares the list before and after merging to find what has to be deleted and what has to be
// written again. Suppose a with 2 and b with 3 are merged into a with 5: b is missing afterwards,
// so it is noted for deletion and leaves the cache, and a differs from its old self, so it is
// cached with 5.
void ShoppingListAddChangeScreen::mergeEntries()
{
    const QList<ShoppingListEntriesData> before = m_list->entries;
    m_list->entries = mergeIdenticalEntries(before);
    QSet<QString> kept;
    for (const ShoppingListEntriesData &entry : std::as_const(m_list->entries)) {
        kept.insert(entry.id);
    }
    for (const ShoppingListEntriesData &entry : before) {
        if (kept.contains(entry.id)) {
            continue;
        }
        if (!m_pendingDeletions.contains(entry.id)) {
            m_pendingDeletions.append(entry.id);
        }
        // A merged-away position must not come back from the cache after a failed save.
        try {
            ShoppingEntryCache::deleteEntry(entry.id);
        } catch (...) {
            editorLog().warning(kEditorClass + QStringLiteral("mergeEntries: ") + errorText(std::current_exception()));
        }
    }
    // The kept entries carry the totals now; their rows must too.
    for (const ShoppingListEntriesData &merged : std::as_const(m_list->entries)) {
        const auto old = std::find_if(before.cbegin(), before.cend(), [&merged](const auto &entry) {
            return entry.id == merged.id;
        });
        // Entries that the merge left alone are not written again; an id that was not there before
        // counts as changed.
        if (old == before.cend() || *old != merged) {
            _cacheEntry(merged);
        }
    }
    rebuild();
}

QCoro::Task<> ShoppingListAddChangeScreen::loadFromCatalogue()
{
    if (m_closed) {
        co_return;
    }
    QPointer<ShoppingListAddChangeScreen> self(this);
    // The crew size is only the starting value of the persons field; the list comes back already
    // multiplied by the number the user settled on.
    auto choose = m_services.chooseCatalogueList(this, int(m_cruise.crew.size()));
    const std::optional<ShoppingListData> chosen = co_await std::move(choose);
    // `self` has to be tested first, since reading m_closed on a destroyed screen would be
    // invalid.
    if (!self || m_closed || !chosen) {
        co_return;
    }
    // The chosen entries are copied under this list's id and added to those already there. Nothing
    // is merged here; mergeEntries does that on request.
    for (const ShoppingListEntriesData &entry : copiedShoppingEntries(chosen->entries, m_list->id)) {
        m_list->entries.append(entry);
        _cacheEntry(entry);
    }
    sortEntries();
    rebuild();
}

// Saves in three steps, each awaited before the next: header, noted deletions, entries. An error
// or timeout in one skips the rest, is logged and gives false; the cache and the noted deletions
// then stay for another try.
QCoro::Task<bool> ShoppingListAddChangeScreen::_saveShoppingList(bool leave)
{
    QPointer<ShoppingListAddChangeScreen> self(this);
    // Only one save runs at a time. A call made meanwhile returns false at once and does not close
    // the page, even with `leave` set.
    if (m_saving) {
        co_return false;
    }
    m_saving = true;
    if (shown()) {
        SafeLoaderOverlay::forContext(this).show();
    }
    // What is saved is the list as it stands now; the screen may be gone before the steps end.
    const QString cruiseId = m_cruise.id;
    const ShoppingListData list = *m_list;
    const QStringList deletions = m_pendingDeletions;
    // The services are copied along with the data because later steps may start after the screen
    // is gone; the step lambdas capture these copies and never `this`.
    const ShoppingListEditorServices services = m_services;
    const std::chrono::milliseconds bound = services.saveStepBound;
    bool saved = false;
    try {
        auto header = startedNow([services, cruiseId, list] {
            return services.saveHeader(cruiseId, {list});
        });
        // The bound holds for each step on its own, not for the whole save. A step that runs out
        // of time raises an error here, yet its detached work may still finish later.
        co_await withTimeout(std::move(header), bound, QStringLiteral("shoppingListDataSaveAndChange"));
        if (!deletions.isEmpty()) {
            auto remove = startedNow([services, deletions] {
                return services.deleteEntries(deletions);
            });
            co_await withTimeout(std::move(remove), bound, QStringLiteral("shoppingItemDeleteByIds"));
        }
        std::vector<QCoro::Task<>> entrySaves;
        for (const ShoppingListEntriesData &entry : list.entries) {
            // All entry saves are started in this loop and then run side by side, sharing one
            // bound: ten entries get the same time together as a single one.
            entrySaves.push_back(startedNow([services, entry] {
                return services.saveEntry(entry);
            }));
        }
        co_await withTimeout(
            awaitEntrySaves(std::move(entrySaves)), bound, QStringLiteral("shoppingItemDataSaveAndChange"));
        // Reached only when all steps have succeeded. Clearing earlier would lose the cached
        // entries if a later step failed.
        ShoppingEntryCache::deleteForList(list.id);
        saved = true;
    } catch (...) {
        editorLog().error(kEditorClass + QStringLiteral("_saveShoppingList: ") + errorText(std::current_exception()));
    }
    // From here on members are used, so a destroyed screen ends the coroutine; the save itself did
    // not need it.
    if (!self) {
        co_return saved;
    }
    if (saved) {
        // Deletions noted while the save ran stay for the next one.
        for (const QString &id : deletions) {
            m_pendingDeletions.removeAll(id);
        }
    }
    m_saving = false;
    SafeLoaderOverlay::forContext(this).hide();
    if (!shown()) {
        co_return saved;
    }
    // With `leave` the page closes after a failed save too. The cached rows are still there in
    // that case, and _loadCachedEntries reads them when the list is opened again.
    if (leave) {
        close();
    } else if (saved) {
        SnackBar::show(this, AppState::instance().texts.shoppingListSaved, kEditorSnackDuration);
    }
    co_return saved;
}

// Drops the result of the save, so the buttons can hand it to startDetached as a task without a
// value.
QCoro::Task<> ShoppingListAddChangeScreen::runSave(bool leave)
{
    auto save = _saveShoppingList(leave);
    (void)co_await std::move(save);
}

QCoro::Task<> ShoppingListAddChangeScreen::_saveToCatalog()
{
    if (m_list->entries.isEmpty() || m_closed) {
        co_return;
    }
    QPointer<ShoppingListAddChangeScreen> self(this);
    // Per person: a cruise without crew gives no basis, and its amounts stay as they are.
    const double persons = double(std::max<qsizetype>(m_cruise.crew.size(), 1));
    // The catalogue gets a list of its own with its own id and copied entries, so dividing the
    // amounts does not touch the list being edited.
    ShoppingListData catalogue = ShoppingListData::empty();
    catalogue.name = m_list->name;
    catalogue.userId = AppState::instance().user.id;
    catalogue.entries = copiedShoppingEntries(m_list->entries, catalogue.id);
    for (ShoppingListEntriesData &copy : catalogue.entries) {
        // An amount that is infinite or not a number has no share per person and is stored as 0.
        copy.amount = std::isfinite(copy.amount) ? copy.amount / persons : 0.0;
    }
    auto save = m_services.saveToCatalog(QPointer<QWidget>(this), catalogue);
    const bool stored = co_await std::move(save);
    if (!self || !shown()) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    SnackBar::hideCurrent(this);
    if (!stored) {
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        co_return;
    }
    SnackBar::show(this, texts.shoppingListSavedCatalogNormalized, kEditorSnackDuration);
}

// The flag is set before the navigator is called, so a second call or a dialog callback arriving
// during the removal finds the page closed. Navigator::pageOf is needed because the navigator
// holds the host around this screen, not the screen itself.
void ShoppingListAddChangeScreen::close()
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this), QVariant(true));
    }
}

// ------------------------------------------------------------------------------------------------- table

QList<QWidget *> ShoppingListAddChangeScreen::rows() const
{
    return m_table->rows();
}

// Brings all widgets in line with m_list; code that changes the list calls this afterwards. The
// catalogue button is hidden for an empty list, which _saveToCatalog would ignore anyway. The
// signal comes last, so receivers see the finished table.
void ShoppingListAddChangeScreen::rebuild()
{
    m_table->setEntries(m_list->entries);
    m_name->setText(m_list->name);
    m_saveToCatalogButton->setVisible(!m_list->entries.isEmpty());
    Q_EMIT rebuilt();
}

void ShoppingListAddChangeScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_title->setText(texts.shoppinglist);
    m_catalogueButton->setToolTip(texts.shoppingListCatalog);
    m_catalogueButton->setAccessibleName(texts.shoppingListCatalog);
    m_saveToCatalogButton->setToolTip(texts.saveToCatalog);
    m_saveToCatalogButton->setAccessibleName(texts.saveToCatalog);
    m_saveButton->setToolTip(texts.save);
    m_saveButton->setAccessibleName(texts.save);
    m_table->retranslate();
    m_help->retranslate();
}

void ShoppingListAddChangeScreen::restyle()
{
    const QColor white(Qt::white);
    styleProvisioningIconButton(m_catalogueButton, u"bookmarks", white, kEditorBarIconSize);
    styleProvisioningIconButton(m_mergeButton, u"compress", white, kEditorBarIconSize);
    styleProvisioningIconButton(m_saveToCatalogButton, u"bookmark_add", white, kEditorBarIconSize);
    styleProvisioningIconButton(m_saveButton, u"check_circle_outline", white, kEditorBarIconSize);
    styleProvisioningLabel(m_title, textStyleTitle(), white);
    styleProvisioningLabel(m_name, textStyleBodyItalic());
    m_table->restyle();
}

void ShoppingListAddChangeScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // The rows are built from the entries, so they are made anew to show texts in the new
        // language.
        rebuild();
    }
}

void ShoppingListAddChangeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown many times, so m_rebuildConnected is a member that keeps its state
    // between calls. The callback renews colours before the rows.
    followRebuilds(this, m_rebuildConnected, [this] {
        m_appBar->restyle();
        restyle();
        rebuild();
    });
}

// Gives true once the page was removed by close(), which passes that value to the navigator; an
// empty result reads as false. Since the list object is shared, the caller sees the edits in it
// whatever the result, and true does not mean that the save succeeded.
QCoro::Task<bool> openShoppingListEditor(QWidget *context,
                                         CruisesData cruise,
                                         std::shared_ptr<ShoppingListData> list,
                                         ShoppingListEditorServices services)
{
    auto *page = new LoaderOverlayHost(new ShoppingListAddChangeScreen(std::move(cruise), list, std::move(services)));
    page->setObjectName(QStringLiteral("shoppingListEditorPage"));
    const QVariant result = co_await pushPage(context, page);
    co_return result.toBool();
}

} // namespace velmar
