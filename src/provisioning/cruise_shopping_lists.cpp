/*
 * Lets a skipper manage the shopping lists of a cruise on a card and lets the crew open them from
 * a page. The card works on the caller's cruise through a pointer, while the page sorts and
 * updates a copy of its own. Both send backend calls and sub-screens through a table of
 * replaceable functions and find lists by id, because a list can move or vanish while a dialog or
 * a request is pending. The card's flows are coroutines that change the cruise, rebuild the rows
 * and then call the owner's callback. After a suspension they check a guarded pointer before
 * touching the widget again.
 */
#include "provisioning/cruise_shopping_lists.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "provisioning/inline_editable_text.h"
#include "provisioning/provisioning_widgets.h"
#include "provisioning/shopping_list_dialogs.h"
#include "provisioning/shopping_list_editor.h"
#include "provisioning/shopping_list_purchase_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

constexpr int kListsHeaderIconSize = 26;
constexpr int kListsRowIconSize = 22;
// Upper limit for the tile column; on wider windows the remaining width becomes equal margins on
// both sides.
constexpr int kCrewPageMaxWidth = 640;
// The crew page waits this long for a list before it opens the copy it has.
constexpr auto kCrewLoadBound = 10s;
// Log prefixes; the method name and the error text are appended to them, so an entry shows which
// screen and step failed.
const QString kCardClass = QStringLiteral("CruisesSkipperShoppingListsWidget - ");
const QString kCrewPageClass = QStringLiteral("CruisesShoppingListsScreen - ");

Logger &listsLog()
{
    return AppState::instance().logger();
}

// Fills each empty function with the application's own, so the widgets can call a member without
// testing it first. A caller may therefore replace a single step and keep the rest. A new member
// of the services needs its own check here, or it stays empty when the caller leaves it out.
CruiseShoppingListsServices listsServicesWithDefaults(CruiseShoppingListsServices services)
{
    const CruiseShoppingListsServices defaults = CruiseShoppingListsServices::defaults();
    if (!services.loadList) {
        services.loadList = defaults.loadList;
    }
    if (!services.saveEntry) {
        services.saveEntry = defaults.saveEntry;
    }
    if (!services.deleteList) {
        services.deleteList = defaults.deleteList;
    }
    if (!services.saveCruise) {
        services.saveCruise = defaults.saveCruise;
    }
    if (!services.openEditor) {
        services.openEditor = defaults.openEditor;
    }
    if (!services.chooseList) {
        services.chooseList = defaults.chooseList;
    }
    return services;
}

// Gives the position of the first list with that id, or -1 when there is none. With the ids a, b,
// c, looking for c gives 2. The position holds only until the list is next changed, so callers
// look it up right before they use it.
qsizetype indexOfShoppingList(const QList<ShoppingListData> &lists, const QString &listId)
{
    const auto at = std::find_if(lists.cbegin(), lists.cend(), [&listId](const ShoppingListData &list) {
        return list.id == listId;
    });
    return at == lists.cend() ? -1 : qsizetype(at - lists.cbegin());
}

// The co_return after the throw is never reached, but it makes this function a coroutine. The
// error is then stored in the returned task and raised where the task is awaited, like the error
// of a save that really ran.
QCoro::Task<> noSaveWithoutContext()
{
    throw AppError(QStringLiteral("the cruise is saved only while its page is open"));
    co_return;
}

} // namespace

// One shared object, made at the first call and handed out by reference, so an assignment made
// anywhere is seen by later calls. The purchase page is set from the beginning; the AI functions
// are not set here, and the card tests them before use.
CruiseShoppingListsJoins &cruiseShoppingListsJoins()
{
    static CruiseShoppingListsJoins joins = [] {
        CruiseShoppingListsJoins made;
        made.openPurchase = &velmar::openShoppingListPurchaseScreen;
        return made;
    }();
    return joins;
}

// None of these functions captures anything, so they can be copied and can outlive the widget that
// holds them. Widgets are passed as guarded pointers where the call may go on after the widget has
// gone.
CruiseShoppingListsServices CruiseShoppingListsServices::defaults()
{
    CruiseShoppingListsServices services;
    services.loadList = [](QPointer<QWidget> context, QString listId) {
        return ShoppingListData::shoppingListDataLoadWithID(std::move(context), std::move(listId), true);
    };
    services.saveEntry = [](ShoppingListEntriesData entry) {
        return ShoppingListEntriesData::shoppingItemDataSaveAndChange(std::move(entry));
    };
    services.deleteList = [](QPointer<QWidget> context, QString listId) {
        return ShoppingListData::shoppingListDelete(std::move(context), std::move(listId));
    };
    services.saveCruise = [](QPointer<QWidget> context, CruisesData cruise) -> QCoro::Task<> {
        if (!context) {
            return noSaveWithoutContext();
        }
        // The card shows its own overlay around the save, so the save must not bring a second one.
        CruiseSaveOptions options;
        options.showLoader = false;
        // The outer function only returns a task; the inner coroutine owns the context, cruise and
        // options as parameters. They live in its frame until the save has finished, independent
        // of the function object that started it. The cruise returned by the save is dropped, so
        // the caller keeps its own copy.
        return [](QPointer<QWidget> context, CruisesData cruise, CruiseSaveOptions options) -> QCoro::Task<> {
            auto save = CruisesData::cruisesDataSaveAndChange(std::move(context), std::move(cruise), options);
            (void)co_await std::move(save);
        }(std::move(context), std::move(cruise), options);
    };
    services.openEditor = [](QWidget *context, CruisesData cruise, std::shared_ptr<ShoppingListData> list) {
        return openShoppingListEditor(context, std::move(cruise), std::move(list));
    };
    services.chooseList = [](QWidget *context,
                             QList<ShoppingListData> lists) -> QCoro::Task<std::optional<ShoppingListData>> {
        return [](QWidget *context, QList<ShoppingListData> lists) -> QCoro::Task<std::optional<ShoppingListData>> {
            auto choose = showShoppingListChooser(context, std::move(lists), false);
            const std::optional<ShoppingListChoice> choice = co_await std::move(choose);
            // A move needs an existing list as its target, so a request for a new list counts as
            // no choice, just like closing the chooser.
            if (!choice || choice->createNew) {
                co_return std::nullopt;
            }
            co_return choice->list;
        }(context, std::move(lists));
    };
    return services;
}

// ------------------------------------------------------------------------------------------------- card

CruisesSkipperShoppingListsWidget::CruisesSkipperShoppingListsWidget(CruisesData *cruise,
                                                                     std::function<void()> onChanged,
                                                                     CruiseShoppingListsServices services,
                                                                     QWidget *parent)
    : QWidget(parent)
    , m_cruise(cruise)
    , m_onChanged(std::move(onChanged))
    , m_services(listsServicesWithDefaults(std::move(services)))
{
    // The cruise is kept as a plain pointer: its owner must keep it alive as long as the card and
    // any of its flows that still use it.
    setObjectName(QStringLiteral("skipperShoppingListsCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 16);
    column->setSpacing(8);

    // The header: add, AI with its star, the list icon and the title.
    auto *header = new QHBoxLayout();
    header->setSpacing(6);
    header->addStretch(1);
    m_addButton = provisioningIconButton(QStringLiteral("skipperShoppingListsAdd"), kListsHeaderIconSize);
    m_aiButton = provisioningIconButton(QStringLiteral("skipperShoppingListsAi"), kListsHeaderIconSize);
    m_starIcon = provisioningLabel(QStringLiteral("skipperShoppingListsStar"));
    m_listIcon = provisioningLabel(QStringLiteral("skipperShoppingListsIcon"));
    m_title = provisioningLabel(QStringLiteral("skipperShoppingListsTitle"));
    header->addWidget(m_addButton);
    header->addWidget(m_aiButton);
    header->addWidget(m_starIcon);
    header->addWidget(m_listIcon);
    header->addWidget(m_title);
    header->addStretch(1);
    column->addLayout(header);
    column->addWidget(new ProvisioningDivider());
    m_rowsLayout = new QVBoxLayout();
    m_rowsLayout->setSpacing(2);
    column->addLayout(m_rowsLayout);
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        startDetached(_shoppingListAdd());
    });
    connect(m_aiButton, &QToolButton::clicked, this, [this] {
        startDetached(_aiSuggestShoppingList());
    });

    // These calls need the finished header and row layout, so they come last. Texts and colours
    // are set here once; later language changes go through changeEvent().
    retranslate();
    restyle();
    redraw();
}

bool CruisesSkipperShoppingListsWidget::shown() const
{
    return isVisible();
}

// The pointer refers into the cruise's own list, so writing through it changes the cruise.
// Appending, removing or copying lists may invalidate it. Do not keep it across a co_await; look
// the list up again afterwards, as the flows here do.
ShoppingListData *CruisesSkipperShoppingListsWidget::listWithId(const QString &listId)
{
    const qsizetype at = indexOfShoppingList(m_cruise->shoppingLists, listId);
    return at < 0 ? nullptr : &m_cruise->shoppingLists[at];
}

// A hidden card skips the rebuild, but the callback runs either way, because the owner has to
// learn of the change even when nothing is drawn.
void CruisesSkipperShoppingListsWidget::changed()
{
    if (shown()) {
        redraw();
    }
    if (m_onChanged) {
        m_onChanged();
    }
}

// The editor works on a shared copy, and this brings the result back by replacing the whole list,
// entries included. When the cruise no longer has a list of that id, the edit is dropped and the
// list is not added again.
void CruisesSkipperShoppingListsWidget::takeEdited(const ShoppingListData &edited)
{
    if (ShoppingListData *list = listWithId(edited.id)) {
        *list = edited;
    }
}

QCoro::Task<> CruisesSkipperShoppingListsWidget::showSaveFailed()
{
    const AppTexts &texts = AppState::instance().texts;
    co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
}

// Saves the whole cruise under an overlay. Failures end here: they are logged and shown, not
// passed on, so callers continue the same way after a failed save. `method` only names the calling
// flow in the log. Callers must check that the card still exists afterwards, since it may be
// destroyed during the save or the dialog.
QCoro::Task<> CruisesSkipperShoppingListsWidget::saveCruise(QString method)
{
    QPointer<CruisesSkipperShoppingListsWidget> self(this);
    SafeLoaderOverlay::forContext(this).show();
    // C++ does not allow co_await inside a catch handler. The error is kept as text so that the
    // dialog can be awaited after the handler has ended.
    std::optional<QString> failure;
    try {
        auto save = m_services.saveCruise(QPointer<QWidget>(this), *m_cruise);
        co_await std::move(save);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // Logged before the card is checked, so the failure is recorded even when the card was closed
    // during the save.
    if (failure) {
        listsLog().error(kCardClass + method + QStringLiteral(": ") + *failure);
    }
    if (!self) {
        co_return;
    }
    SafeLoaderOverlay::forContext(this).hide();
    if (failure && shown()) {
        co_await showSaveFailed();
    }
}

// Asks for a name, appends an empty list and opens the editor on it. The cruise holds one copy and
// the editor gets another through the shared pointer, so nothing typed there reaches the cruise
// before takeEdited(). An empty name adds no list but still ends in changed().
QCoro::Task<> CruisesSkipperShoppingListsWidget::_shoppingListAdd()
{
    QPointer<CruisesSkipperShoppingListsWidget> self(this);
    const AppTexts &texts = AppState::instance().texts;
    auto ask = showTextInputDialog(this, texts.hereCreateShoppingListsGive, texts.shoppinglist);
    const QString name = co_await std::move(ask);
    if (!self) {
        co_return;
    }
    if (!name.isEmpty()) {
        auto list = std::make_shared<ShoppingListData>(ShoppingListData::empty());
        list->name = name;
        // The list must be in the cruise before the editor opens: the editor is handed the cruise,
        // and takeEdited() later finds the list there by its id.
        m_cruise->shoppingLists.append(*list);
        changed();
        auto edit = m_services.openEditor(this, *m_cruise, list);
        (void)co_await std::move(edit);
        if (!self) {
            co_return;
        }
        takeEdited(*list);
    }
    changed();
}

// Refreshes one list of the cruise from the backend. False means the read raised an error or gave
// no list. True means only that the read worked: it is also returned when the card has gone or
// when the list came back without entries and the cruise was left alone.
QCoro::Task<bool> CruisesSkipperShoppingListsWidget::shoppingListLoad(QString listId)
{
    QPointer<CruisesSkipperShoppingListsWidget> self(this);
    std::optional<ShoppingListData> loaded;
    try {
        auto load = m_services.loadList(QPointer<QWidget>(this), listId);
        loaded = co_await std::move(load);
    } catch (...) {
        listsLog().error(kCardClass + QStringLiteral("shoppingListLoad: ") + errorText(std::current_exception()));
        co_return false;
    }
    if (!loaded) {
        listsLog().error(kCardClass + QStringLiteral("shoppingListLoad: the list ") + listId
                         + QStringLiteral(" could not be read"));
        co_return false;
    }
    if (!self) {
        co_return true;
    }
    // A read without entries keeps the cruise's copy, which may hold positions not yet stored.
    if (!loaded->entries.isEmpty()) {
        if (ShoppingListData *list = listWithId(listId)) {
            *list = *loaded;
            // The id by which the cruise knows the list is put back after the copy, so later
            // lookups with the same id still find it.
            list->id = listId;
        }
    }
    co_return true;
}

// Asks for the new name, refreshes the list, applies the name and opens the editor. A failed
// refresh does not stop the flow; the copy in the cruise is edited instead. An empty name ends it
// without a change.
QCoro::Task<> CruisesSkipperShoppingListsWidget::_shoppingListChange(QString listId)
{
    QPointer<CruisesSkipperShoppingListsWidget> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const ShoppingListData *current = listWithId(listId);
    if (!current) {
        co_return;
    }
    auto ask = showTextInputDialog(this, texts.hereChangeNameShoppingList, texts.shoppinglistChange, current->name);
    const QString name = co_await std::move(ask);
    if (!self || name.isEmpty()) {
        co_return;
    }
    auto load = shoppingListLoad(listId);
    (void)co_await std::move(load);
    if (!self) {
        co_return;
    }
    // The pointer taken before the dialog may be stale by now, since the load and other flows can
    // replace or remove lists, so the list is looked up afresh.
    ShoppingListData *list = listWithId(listId);
    if (!list) {
        co_return;
    }
    // The name is set after the load because the load overwrites the whole list. If "Food" was
    // renamed to "Food week 2" first, a read that still says "Food" would undo it.
    list->name = name;
    auto shared = std::make_shared<ShoppingListData>(*list);
    auto edit = m_services.openEditor(this, *m_cruise, shared);
    const bool left = co_await std::move(edit);
    if (!self) {
        co_return;
    }
    // The edited copy goes into the cruise whatever the editor answered; the answer only decides
    // whether the cruise is saved and the owner told.
    takeEdited(*shared);
    if (!left) {
        co_return;
    }
    co_await saveCruise(QStringLiteral("_shoppingListChange"));
    if (!self) {
        co_return;
    }
    changed();
}

// Moves the entries of one list into another and then deletes the emptied one. The order protects
// the data: read the source, save each entry under the target's id, and delete the source only
// when every save has succeeded. Any error skips the steps that remain.
QCoro::Task<> CruisesSkipperShoppingListsWidget::_shoppingListMove(QString listId)
{
    QPointer<CruisesSkipperShoppingListsWidget> self(this);
    const AppTexts &texts = AppState::instance().texts;
    QList<ShoppingListData> others;
    for (const ShoppingListData &list : std::as_const(m_cruise->shoppingLists)) {
        if (list.id != listId) {
            others.append(list);
        }
    }
    // With one list there is no target, and an unknown id has no source; either way the flow ends
    // before a dialog opens.
    if (others.isEmpty() || !listWithId(listId)) {
        co_return;
    }
    auto choose = m_services.chooseList(this, others);
    const std::optional<ShoppingListData> target = co_await std::move(choose);
    if (!self || !target) {
        co_return;
    }
    const QString message = texts.moveAllPositionsTo + QStringLiteral(" \"") + target->name + QStringLiteral("\"?");
    auto confirm = showConfirmDialog(texts.cancel, texts.yes, message, this, texts.moveList);
    const bool yes = co_await std::move(confirm);
    if (!self || !yes) {
        co_return;
    }

    SafeLoaderOverlay::forContext(this).show();
    // The steps go on when the card is gone meanwhile: they use nothing of it.
    const CruiseShoppingListsServices services = m_services;
    const QPointer<QWidget> context(this);
    std::optional<QString> failure;
    QList<ShoppingListEntriesData> moved;
    bool deleted = false;
    try {
        auto load = services.loadList(context, listId);
        const std::optional<ShoppingListData> source = co_await std::move(load);
        // A read that failed is no empty list: the source keeps whatever it holds.
        if (!source) {
            throw AppError(QStringLiteral("the positions of the list could not be read"));
        }
        for (ShoppingListEntriesData entry : source->entries) {
            entry.shoppingListId = target->id;
            auto save = services.saveEntry(entry);
            co_await std::move(save);
            // Counted as moved only once its save has returned. If the third of five saves raises
            // an error, `moved` holds two entries, the target in the cruise gains those two, and
            // the source is not deleted.
            moved.append(entry);
        }
        auto remove = services.deleteList(context, listId);
        deleted = co_await std::move(remove);
        if (!deleted) {
            throw AppError(QStringLiteral("the backend did not delete the list"));
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // The moved entries belong to the target in the backend now, whatever failed after them.
    if (self) {
        // `target` is the copy the chooser returned, so the entries are added to the cruise's own
        // list of that id. If that list has gone meanwhile, there is nothing to update here.
        if (ShoppingListData *into = listWithId(target->id)) {
            into->entries.append(moved);
        }
        // Set only by a confirmed delete, so a move that stopped half way keeps the source list on
        // the card.
        if (deleted) {
            m_cruise->shoppingLists.removeAt(indexOfShoppingList(m_cruise->shoppingLists, listId));
        }
    }
    if (failure) {
        listsLog().error(kCardClass + QStringLiteral("_shoppingListMove: ") + *failure);
        if (!self) {
            co_return;
        }
        SafeLoaderOverlay::forContext(this).hide();
        if (shown()) {
            co_await showSaveFailed();
        }
        // The card may be destroyed while the dialog is open, so it is checked again. changed()
        // runs after a failure too, because the target may already have gained entries.
        if (self) {
            changed();
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    SafeLoaderOverlay::forContext(this).hide();
    changed();
}

// After a yes, the backend deletes the list first; only then is it taken out of the cruise and the
// cruise saved. A failed cruise save is reported by saveCruise(), and the list stays removed here.
QCoro::Task<> CruisesSkipperShoppingListsWidget::_shoppingListDelete(QString listId)
{
    QPointer<CruisesSkipperShoppingListsWidget> self(this);
    const AppTexts &texts = AppState::instance().texts;
    auto confirm = showConfirmDialog(texts.cancel, texts.yes, texts.wantDeleteEntry, this, texts.deleteEntry);
    const bool yes = co_await std::move(confirm);
    if (!self || !yes) {
        co_return;
    }
    auto remove = m_services.deleteList(QPointer<QWidget>(this), listId);
    const bool deleted = co_await std::move(remove);
    if (!self) {
        co_return;
    }
    // A refused delete leaves the list where it is: removed here, it would come back with the next read.
    if (!deleted) {
        listsLog().error(kCardClass + QStringLiteral("_shoppingListDelete: the backend did not delete the list ")
                         + listId);
        if (shown()) {
            co_await showSaveFailed();
        }
        co_return;
    }
    // Looked up after the waiting, not before: another flow may have changed the order or already
    // removed the list, and an old position could hit the wrong one.
    const qsizetype at = indexOfShoppingList(m_cruise->shoppingLists, listId);
    if (at >= 0) {
        m_cruise->shoppingLists.removeAt(at);
    }
    co_await saveCruise(QStringLiteral("_shoppingListDelete"));
    if (!self) {
        co_return;
    }
    changed();
}

// Asks what is wanted, sends the request to the AI model and opens the answer as a new list in the
// editor. It needs a key and both functions; if one is missing, only the set-up hint appears.
QCoro::Task<> CruisesSkipperShoppingListsWidget::_aiSuggestShoppingList()
{
    QPointer<CruisesSkipperShoppingListsWidget> self(this);
    const AppTexts &texts = AppState::instance().texts;
    // Taken as a copy, so a later assignment to the shared joins cannot change the functions
    // during this flow.
    const ShoppingListAiJoin ai = cruiseShoppingListsJoins().ai;
    const QString key = ai.currentApiKey ? ai.currentApiKey() : QString();
    if (key.isEmpty() || !ai.askRequest || !ai.suggest) {
        co_await showInfoDialog(this, texts.setUpAiModelKey, texts.aiModel);
        co_return;
    }
    auto ask = ai.askRequest(this, *m_cruise);
    const std::optional<ShoppingListAiChoice> choice = co_await std::move(ask);
    if (!self || !choice) {
        co_return;
    }
    SafeLoaderOverlay::forContext(this).show();
    ShoppingListAiAnswer answer;
    std::optional<QString> failure;
    try {
        auto suggest = ai.suggest(*m_cruise, choice->request);
        answer = co_await std::move(suggest);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    SafeLoaderOverlay::forContext(this).hide();
    // There are two kinds of failure. A failure reported inside the answer is shown to the user
    // with its text. A raised error leaves `answer` at its default, is logged, and shows only the
    // general message.
    if (answer.failure && !failure) {
        co_await showInfoDialog(
            this, texts.aiRequestFailedTryAgain + QStringLiteral("\n\n") + *answer.failure, texts.aiError);
        co_return;
    }
    if (failure) {
        listsLog().error(kCardClass + QStringLiteral("_aiSuggestShoppingList: ") + *failure);
        co_await showInfoDialog(this, texts.aiRequestFailedTryAgain, texts.aiError);
        co_return;
    }
    auto list = std::make_shared<ShoppingListData>(ShoppingListData::empty());
    // An empty name falls back to the translated default title, so the row has a text to show.
    list->name = choice->name.isEmpty() ? texts.aiShoppingList : choice->name;
    list->userId = AppState::instance().user.id;
    list->entries = answer.entries;
    // The suggested entries must carry the id of the list just made. This is done before the list
    // is copied into the cruise, so both the cruise's copy and the editor's copy have it.
    for (ShoppingListEntriesData &entry : list->entries) {
        entry.shoppingListId = list->id;
    }
    m_cruise->shoppingLists.append(*list);
    changed();
    auto edit = m_services.openEditor(this, *m_cruise, list);
    (void)co_await std::move(edit);
    if (!self) {
        co_return;
    }
    takeEdited(*list);
    changed();
}

// Throws away all rows and builds them again from the cruise. Texts, colours and the move buttons
// are decided while building, so a change in any of them needs a redraw. Pointers taken from
// rows() earlier are no longer usable afterwards.
void CruisesSkipperShoppingListsWidget::redraw()
{
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Deleted later, because a redraw can be started by a button or name field inside the
            // row being removed. Hiding it first takes it off the screen at once. Deleting the
            // layout item below does not delete its widget.
            widget->deleteLater();
        }
        delete item;
    }
    m_rows.clear();
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    // Moving needs a second list: with one list no row gets a move button, with two or more each
    // row does.
    const bool several = m_cruise->shoppingLists.size() > 1;
    QPointer<CruisesSkipperShoppingListsWidget> self(this);
    for (const ShoppingListData &list : std::as_const(m_cruise->shoppingLists)) {
        const QString listId = list.id;
        Row row;
        row.listId = listId;
        row.row = new QWidget();
        row.row->setObjectName(QStringLiteral("skipperShoppingListRow"));
        // eventFilter() reads the id from this property to know which list was tapped.
        row.row->setProperty("listId", listId);
        row.row->setCursor(Qt::PointingHandCursor);
        row.row->installEventFilter(this);
        auto *line = new QHBoxLayout(row.row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(6);
        row.deleteButton = provisioningIconButton(QStringLiteral("skipperShoppingListDelete"), kListsRowIconSize);
        styleProvisioningIconButton(row.deleteButton, u"delete", text, kListsRowIconSize);
        row.deleteButton->setAccessibleName(texts.deleteEntry);
        connect(row.deleteButton, &QToolButton::clicked, this, [this, listId] {
            startDetached(_shoppingListDelete(listId));
        });
        line->addWidget(row.deleteButton);
        if (several) {
            row.moveButton = provisioningIconButton(QStringLiteral("skipperShoppingListMove"), kListsRowIconSize);
            styleProvisioningIconButton(row.moveButton, u"mdi:fileMove", text, kListsRowIconSize);
            row.moveButton->setToolTip(texts.moveList);
            row.moveButton->setAccessibleName(texts.moveList);
            connect(row.moveButton, &QToolButton::clicked, this, [this, listId] {
                startDetached(_shoppingListMove(listId));
            });
            line->addWidget(row.moveButton);
        }
        auto *name = new InlineEditableText(
            list.name,
            [self, listId](const QString &changed) {
                // The edit ends inside the row that the redraw replaces: the change goes after it.
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, listId, changed] {
                        if (!self) {
                            return;
                        }
                        // The list is looked up when the queued call runs, as it may have been
                        // removed since the edit; the redraw follows either way.
                        if (ShoppingListData *named = self->listWithId(listId)) {
                            named->name = changed;
                        }
                        self->redraw();
                    },
                    Qt::QueuedConnection);
            },
            textStyleBody(),
            text);
        name->setObjectName(QStringLiteral("skipperShoppingListName"));
        name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        row.name = name;
        line->addWidget(name, 1);
        m_rowsLayout->addWidget(row.row);
        m_rows.append(row);
    }
}

// Turns a left-button release on a row into opening that list. Qt delivers the release to the
// widget that was pressed, even when the pointer has left it. The position check therefore drops a
// press that was dragged away: on a row 30 pixels high, a release at y = 40 does nothing. A
// handled release is consumed.
bool CruisesSkipperShoppingListsWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *row = qobject_cast<QWidget *>(watched);
        if (row && mouse->button() == Qt::LeftButton && row->rect().contains(mouse->position().toPoint())) {
            const QString listId = row->property("listId").toString();
            if (!listId.isEmpty()) {
                startDetached(_shoppingListChange(listId));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Covers the header only; the rows take their texts in redraw(), so a language change needs both
// calls.
void CruisesSkipperShoppingListsWidget::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_title->setText(texts.shoppinglist);
    m_addButton->setAccessibleName(texts.shoppinglist);
    m_aiButton->setToolTip(texts.aiShoppingList);
    m_aiButton->setAccessibleName(texts.aiShoppingList);
}

// Icons are drawn in the theme's text colour at the time of the call, so a different colour needs
// them drawn again. The rows get theirs in redraw().
void CruisesSkipperShoppingListsWidget::restyle()
{
    const QColor text = themeTextColor();
    styleProvisioningIconButton(m_addButton, u"add", text, kListsHeaderIconSize);
    styleProvisioningIconButton(m_aiButton, u"mdi:robot", text, kListsHeaderIconSize);
    m_starIcon->setPixmap(mdiPixmap(u"starFourPointsSmall", text, 16));
    m_listIcon->setPixmap(materialIconPixmap(u"list", text, 28));
    styleProvisioningLabel(m_title, textStyleLarge());
}

void CruisesSkipperShoppingListsWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        redraw();
    }
}

// ---------------------------------------------------------------------------------------------- crew page

CruisesShoppingListsScreen::CruisesShoppingListsScreen(CruisesData cruise,
                                                       CruiseShoppingListsServices services,
                                                       QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_services(listsServicesWithDefaults(std::move(services)))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::shoppingListCrew))
{
    // The lists were moved or copied into the page, so the sorting below does not touch the
    // caller's order.
    setObjectName(QStringLiteral("crewShoppingListsScreen"));
    // By name as text: upper case before lower case.
    std::stable_sort(m_cruise.shoppingLists.begin(),
                     m_cruise.shoppingLists.end(),
                     [](const ShoppingListData &a, const ShoppingListData &b) {
                         // Compares character codes, so "Zwieback" comes before "apples" because Z
                         // is 90 and a is 97. Equal names compare as not less, and the stable sort
                         // then keeps them in the cruise's order.
                         return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
                     });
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
    scroll->setObjectName(QStringLiteral("crewShoppingListsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport, scroll area and content are all made see-through so that the page background
    // shows behind the tiles. The style sheets select by object name, which keeps them from
    // applying to the child widgets.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#crewShoppingListsScroll { background: transparent; }"));
    backgroundLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("crewShoppingListsContent"));
    content->setStyleSheet(QStringLiteral("QWidget#crewShoppingListsContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(10, 10, 10, 16);
    auto *centred = new QHBoxLayout();
    auto *tiles = new QWidget();
    tiles->setObjectName(QStringLiteral("crewShoppingListsTiles"));
    tiles->setMaximumWidth(kCrewPageMaxWidth);
    m_column = new QVBoxLayout(tiles);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(6);
    centred->addStretch(1);
    // The large stretch gives the tiles nearly all the width until their maximum is reached; then
    // the two outer stretches share the rest. With 980 pixels available, the tiles take 640 and
    // about 170 remain on each side.
    centred->addWidget(tiles, 100);
    centred->addStretch(1);
    contentLayout->addLayout(centred);
    contentLayout->addStretch(1);
    redraw();
}

bool CruisesShoppingListsScreen::shown() const
{
    return isVisible();
}

// Reads the tiles from the layout, so those a redraw has taken out are not included even while
// their deletion is pending. The text shown without lists is no HubTile and is skipped.
QList<HubTile *> CruisesShoppingListsScreen::tiles() const
{
    QList<HubTile *> found;
    for (int at = 0; at < m_column->count(); ++at) {
        if (auto *tile = qobject_cast<HubTile *>(m_column->itemAt(at)->widget())) {
            found.append(tile);
        }
    }
    return found;
}

void CruisesShoppingListsScreen::redraw()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.shoppinglist);
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The old label was just scheduled for deletion with the other widgets, so the pointer is
    // cleared before it could be handed out again.
    m_emptyLabel = nullptr;
    if (m_cruise.shoppingLists.isEmpty()) {
        m_emptyLabel = provisioningLabel(QStringLiteral("crewShoppingListsEmpty"));
        m_emptyLabel->setText(texts.shoppinglist);
        m_emptyLabel->setAlignment(Qt::AlignHCenter);
        styleProvisioningLabel(m_emptyLabel, textStyleBody(), themeTextColor());
        m_column->addWidget(m_emptyLabel);
        return;
    }
    // Without a purchase page there is nothing to open, so the tiles are built without a tap
    // action.
    const bool tappable = bool(cruiseShoppingListsJoins().openPurchase);
    QPointer<CruisesShoppingListsScreen> self(this);
    for (const ShoppingListData &list : std::as_const(m_cruise.shoppingLists)) {
        HubTileOptions options;
        options.icon = InputIcon{QStringLiteral("list"), InputIcon::Font::material};
        options.title = list.name;
        options.background = themeSurfaceColor();
        options.foreground = themeTextColor();
        if (tappable) {
            const QString listId = list.id;
            // Captures the id instead of the list, since the list in the cruise may be replaced by
            // a load, and a guarded page pointer, since the page may close before the tap is
            // handled.
            options.onTap = [self, listId]() -> QCoro::Task<> {
                if (self) {
                    co_await self->shoppingListLoad(listId);
                }
            };
        }
        auto *tile = new HubTile(options);
        tile->setObjectName(QStringLiteral("crewShoppingListTile"));
        tile->setProperty("listId", list.id);
        m_column->addWidget(tile);
    }
}

// Refreshes the tapped list and opens the purchase page on it. An error, an unreadable list or a
// timeout is only logged, and the page then opens with the copy the crew already has.
QCoro::Task<> CruisesShoppingListsScreen::shoppingListLoad(QString listId)
{
    QPointer<CruisesShoppingListsScreen> self(this);
    std::optional<ShoppingListData> loaded;
    try {
        auto load = m_services.loadList(QPointer<QWidget>(this), listId);
        loaded = co_await withTimeout(std::move(load), kCrewLoadBound, QStringLiteral("shoppingListDataLoadWithID"));
        if (!loaded) {
            // Raised into the handler below, so an unreadable list is logged and treated like a
            // failed or timed-out read.
            throw AppError(QStringLiteral("the list ") + listId + QStringLiteral(" could not be read"));
        }
    } catch (...) {
        listsLog().error(kCrewPageClass + QStringLiteral("shoppingListLoad: ") + errorText(std::current_exception()));
        loaded.reset();
    }
    if (!self) {
        co_return;
    }
    // The overlay of a load that timed out is still shown; the page is usable again.
    SafeLoaderOverlay::forContext(this).hide();
    // Looked up after the load. Nothing suspends between here and the call that opens the purchase
    // page, so the position stays valid for all uses below.
    const qsizetype at = indexOfShoppingList(m_cruise.shoppingLists, listId);
    if (at < 0) {
        co_return;
    }
    // As on the card, a read without entries does not replace the copy, so known positions are not
    // lost to an empty answer.
    if (loaded && !loaded->entries.isEmpty()) {
        m_cruise.shoppingLists[at] = *loaded;
        m_cruise.shoppingLists[at].id = listId;
    }
    const auto open = cruiseShoppingListsJoins().openPurchase;
    // If the crew member left or covered the page during the load, the purchase page must not
    // appear over whatever is shown now.
    if (!open || !shown()) {
        co_return;
    }
    auto purchase = open(this, m_cruise, m_cruise.shoppingLists.at(at));
    co_await std::move(purchase);
    if (self && shown()) {
        redraw();
    }
}

// The help button has texts of its own and is told separately; redraw() renews the title and the
// tiles.
void CruisesShoppingListsScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        m_help->retranslate();
        redraw();
    }
}

void CruisesShoppingListsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The tiles take their colours when they are built, so they are made anew here, while the app
    // bar outlives a redraw and has to be restyled by itself.
    followRebuilds(this, m_rebuildConnected, [this] {
        m_appBar->restyle();
        redraw();
    });
}

// The page receives the cruise by value and reports nothing back: `onChanged` is not called, and
// what the page loads stays in its own copy. The task completes when pushPage() does.
QCoro::Task<> openCruiseShoppingListsScreen(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    Q_UNUSED(onChanged);
    auto *page = new LoaderOverlayHost(new CruisesShoppingListsScreen(std::move(cruise)));
    page->setObjectName(QStringLiteral("crewShoppingListsPage"));
    (void)co_await pushPage(context, page);
}

} // namespace velmar
