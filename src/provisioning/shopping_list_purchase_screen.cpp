/*
 * Shows one shopping list of a cruise, where the user ticks off, adds, edits and deletes entries,
 * splits categories among the crew, filters the rows and can notify others of changes. m_list is
 * the single source of what is shown: user actions, reads and stream notices change it, then
 * rebuild() derives header, filter text and rows from it. The work outside the page goes through
 * m_services, whose empty members the constructor fills. Because a read may replace m_list while a
 * coroutine waits, the methods keep entry ids, look entries up again afterwards, and check a
 * QPointer to the page before touching it. Reads run one at a time, and close() marks the page
 * closed so that coroutines finishing late no longer rebuild it.
 */
#include "provisioning/shopping_list_purchase_screen.h"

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
#include "app/widgets/menu_placement.h"
#include "app/widgets/page_background.h"
#include "app/widgets/snack_bar.h"
#include "backend/database_backend_supabase.h"
#include "l10n/app_texts.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "provisioning/category_split.h"
#include "provisioning/shopping_amounts.h"
#include "provisioning/shopping_positions_editor.h"
#include "provisioning/skipper_recipients.h"
#include "utils/color_utils.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar
{
namespace purchase_screen_parts
{

using namespace std::chrono_literals;

constexpr int kCardMaxWidth = 820;
constexpr int kCardRadius = 10;
constexpr int kBarIconSize = 26;
constexpr int kRowIconSize = 20;
// The menu data of the "my categories" item. chooseFilter() compares against it before it tries to
// read the data as a category name, so it must not equal any shoppingCategoryName().
const QString kMineChoice = QStringLiteral("__mine__");

Logger &screenLog()
{
    return AppState::instance().logger();
}

// The prefix and operation make failures of this page findable in the shared log: a failed tick
// reads "ShoppingListPurchaseScreen - purchased: " followed by the error text.
QString logLine(const char *operation, const QString &error)
{
    return QStringLiteral("ShoppingListPurchaseScreen - ") + QLatin1String(operation) + QStringLiteral(": ") + error;
}

// Makes an app bar button without icon or texts. restyle() sets the icon and retranslate() the
// tool tip and accessible name, so both can run again when theme or language change.
QToolButton *barButton(const QString &objectName)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // The style sheet's radius of 24 is half of this 48, which makes the hover and focus
    // background a circle. Change both together.
    button->setFixedSize(48, 48);
    button->setIconSize(QSize(kBarIconSize, kBarIconSize));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; border-radius: 24px; background: transparent; }"
        "QToolButton:hover, QToolButton:pressed, QToolButton:focus { background: rgba(255, 255, 255, 50); }"));
    return button;
}

// The colours are put into the text as values, so the style does not follow a theme change by
// itself. The rows get new buttons at every rebuild, which brings the current colours in.
QString rowButtonCss()
{
    const QColor text = themeTextColor();
    return QStringLiteral("QToolButton { border: none; border-radius: 8px; background: transparent; }"
                          "QToolButton:hover { background: %1; }"
                          "QToolButton:focus { border: 2px solid %2; }")
        .arg(cssRgba(withAlpha(text, 28)), cssRgba(withAlpha(text, 140)));
}

// Unlike barButton(), this sets icon and label at once, because a row's buttons live no longer
// than the row and are made anew with the current theme and language.
QToolButton *rowButton(const QString &objectName, QStringView icon, const QString &label)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIconSize(QSize(kRowIconSize, kRowIconSize));
    // 20 for the icon plus 14 gives a square of 34, leaving 7 around the icon on each side. This
    // stays below the row's minimum height of 38.
    button->setFixedSize(kRowIconSize + 14, kRowIconSize + 14);
    button->setIcon(mdiIcon(icon, themeTextColor(), kRowIconSize));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setStyleSheet(rowButtonCss());
    return button;
}

void styleLabel(QLabel *label, const TextStyle &style)
{
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
}

// The page's card in the surface colour, read at every paint so that it follows the theme.
class PurchaseCard : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The theme is asked here and not in a constructor, so a plain repaint is enough to take a
        // new surface colour over.
        painter.setBrush(themeSurfaceColor());
        painter.drawRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
    }
};

class PurchaseDivider : public QWidget
{
public:
    PurchaseDivider() { setFixedHeight(2); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), withAlpha(themeTextColor(), 120));
    }
};

// A button's or menu item's text shown as written: "&" would otherwise mark a keyboard shortcut.
QString shownAsWritten(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Applies a position editor's report to an entry.
void applyPosition(ShoppingListEntriesData &entry, const PurchasePosition &position)
{
    // Copies just the five fields a position editor can change. Id, purchased state and the adding
    // user stay as they are, which lets _editItem() use the same function to take a failed edit
    // back without losing a tick that arrived meanwhile.
    entry.name = position.name;
    entry.amount = position.amount;
    entry.unit = position.unit;
    entry.customUnit = position.customUnit;
    entry.shoppingCategory = position.category;
}

// The callbacks handed to the editors and the sheet: plain functions, so that no coroutine depends on a
// callback object that its caller may drop while it runs.
QCoro::Task<> positionAdded(QPointer<ShoppingListPurchaseScreen> screen, PurchasePosition position)
{
    // The parameters are taken by value and so live in the coroutine's own frame. A report that
    // arrives after the page has been destroyed finds a null pointer and does nothing.
    if (screen) {
        co_await screen->_addItem(std::move(position));
    }
}

QCoro::Task<> positionEdited(QPointer<ShoppingListPurchaseScreen> screen, QString entryId, PurchasePosition position)
{
    if (screen) {
        co_await screen->_editItem(std::move(entryId), std::move(position));
    }
}

QCoro::Task<> splitChanged(QPointer<ShoppingListPurchaseScreen> screen, CategoryAssignments split)
{
    if (screen) {
        co_await screen->assignments(std::move(split));
    }
}

} // namespace purchase_screen_parts

using namespace purchase_screen_parts;

// The application's own data access and dialogs, each wrapped as a function. The constructor takes
// these one by one for members that are empty, so a caller can replace a single service and keep
// the others.
ShoppingListPurchaseServices ShoppingListPurchaseServices::defaults()
{
    ShoppingListPurchaseServices services;
    services.loadList = [](QPointer<QWidget> context, QString listId) {
        return ShoppingListData::shoppingListDataLoadWithID(std::move(context), std::move(listId), false);
    };
    services.changes = [] {
        return DatabaseBackendSupabase::instance().dataShoppingListReloadStream();
    };
    services.writePurchased = [](QString entryId, bool purchased) {
        return DatabaseBackendSupabase::instance().shoppingItemPurchasedUpdate(std::move(entryId), purchased);
    };
    services.saveEntry = [](ShoppingListEntriesData entry) {
        return ShoppingListEntriesData::shoppingItemDataSaveAndChange(std::move(entry));
    };
    services.deleteEntries = [](QStringList ids) {
        return ShoppingListEntriesData::shoppingItemDeleteByIds(std::move(ids));
    };
    services.saveAssignments = [](QJsonObject assignments, QString listId) {
        return DatabaseBackendSupabase::instance().shoppingListCategoryAssignmentsSave(std::move(assignments),
                                                                                       std::move(listId));
    };
    services.saveNotification = [](QPointer<QWidget> context, NotificationData notification) {
        return NotificationData::notificationSave(std::move(context), std::move(notification));
    };
    services.openPositions = [](QWidget *context, std::optional<ShoppingListEntriesData> entry, PositionReport report) {
        // Read before `entry` is moved into the call below. An entry present means editing, none
        // means adding.
        const bool editMode = entry.has_value();
        // Adapts the dialog's five separate values to the one PurchasePosition that the page's
        // report takes. The handler returns nothing, so the report's coroutine is started detached
        // and the dialog does not wait for the save.
        ShoppingPositionHandler handler =
            [report = std::move(report)](
                QString name, double amount, ShoppingUnit unit, QString customUnit, ShoppingCategory category) {
                startDetached(report(PurchasePosition{name, amount, unit, customUnit, category}));
            };
        return showShoppingPositionsEditor(std::move(handler), context, std::move(entry), editMode);
    };
    services.openSplit = &showCategorySplitDialog;
    return services;
}

// Builds the page around the list it was given, shows that at once, and then starts the first read
// and the change subscription. The order matters: the services are filled before anything calls
// them, and the widgets exist before retranslate(), restyle() and rebuild() use them.
ShoppingListPurchaseScreen::ShoppingListPurchaseScreen(CruisesData cruise,
                                                       ShoppingListData list,
                                                       ShoppingListPurchaseServices services,
                                                       QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_list(std::move(list))
    , m_services(std::move(services))
    , m_userId(AppState::instance().user.id)
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::shoppingListCrew))
    , m_notifyButton(barButton(QStringLiteral("purchaseNotifyButton")))
    , m_splitButton(barButton(QStringLiteral("purchaseSplitButton")))
    , m_positionsButton(barButton(QStringLiteral("purchasePositionsButton")))
{
    setObjectName(QStringLiteral("shoppingListPurchaseScreen"));
    const ShoppingListPurchaseServices defaults = ShoppingListPurchaseServices::defaults();
    // A generic lambda, because each member is a function of a different type. A member that
    // already holds a function is left untouched.
    const auto fill = [](auto &member, const auto &fallback) {
        if (!member) {
            member = fallback;
        }
    };
    fill(m_services.loadList, defaults.loadList);
    fill(m_services.changes, defaults.changes);
    fill(m_services.writePurchased, defaults.writePurchased);
    fill(m_services.saveEntry, defaults.saveEntry);
    fill(m_services.deleteEntries, defaults.deleteEntries);
    fill(m_services.saveAssignments, defaults.saveAssignments);
    fill(m_services.saveNotification, defaults.saveNotification);
    fill(m_services.openPositions, defaults.openPositions);
    fill(m_services.openSplit, defaults.openSplit);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    // Leaving may ask first: the page closes itself.
    m_appBar->setBackClosesPage(false);
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        startDetached(leave());
    });
    // The bar shows the notify button in this list, but rebuild() decides whether it is visible,
    // depending on unannounced changes and on there being someone to notify.
    m_appBar->setActions({m_notifyButton, m_splitButton, m_positionsButton, m_help});
    connect(m_notifyButton, &QToolButton::clicked, this, [this] {
        startDetached(notifyFromAppBar());
    });
    connect(m_splitButton, &QToolButton::clicked, this, [this] {
        openSplit();
    });
    connect(m_positionsButton, &QToolButton::clicked, this, [this] {
        openPositionsEditor();
    });

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("purchaseScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Viewport, scroll area and content are each made see-through so that the PageBackground
    // behind them shows. The style sheets select by object name, so they do not spill over to the
    // widgets inside.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#purchaseScroll { background: transparent; }"));
    bodyLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("purchaseContent"));
    content->setStyleSheet(QStringLiteral("QWidget#purchaseContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(8, 8, 8, 8);
    auto *centre = new QHBoxLayout();
    auto *card = new PurchaseCard();
    card->setObjectName(QStringLiteral("purchaseCard"));
    card->setMaximumWidth(kCardMaxWidth);
    centre->addStretch(1);
    // The stretch of 100 against 1 on each side gives the card nearly the whole width on a narrow
    // window. Once it has reached its maximum of 820 the two side stretches share the rest equally
    // and centre it: of 1000 available, about 90 remain on each side.
    centre->addWidget(card, 100);
    centre->addStretch(1);
    contentLayout->addLayout(centre);
    contentLayout->addStretch(1);

    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(12, 10, 12, 12);
    cardLayout->setSpacing(6);
    auto *header = new QHBoxLayout();
    header->setSpacing(6);
    m_listName = new QLabel();
    m_listName->setObjectName(QStringLiteral("purchaseListName"));
    // The name is user text. Plain text format keeps QLabel from reading markup in it.
    m_listName->setTextFormat(Qt::PlainText);
    m_listName->setWordWrap(true);
    header->addWidget(m_listName, 0);
    m_filterButton = new QToolButton();
    m_filterButton->setObjectName(QStringLiteral("purchaseFilterButton"));
    m_filterButton->setCursor(Qt::PointingHandCursor);
    m_filterButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_filterButton->setIconSize(QSize(kRowIconSize, kRowIconSize));
    m_filterButton->setFocusPolicy(Qt::StrongFocus);
    connect(m_filterButton, &QToolButton::clicked, this, [this] {
        openFilterMenu();
    });
    header->addWidget(m_filterButton, 0);
    header->addStretch(1);
    cardLayout->addLayout(header);
    m_yourCategories = new QLabel();
    m_yourCategories->setObjectName(QStringLiteral("purchaseYourCategories"));
    m_yourCategories->setTextFormat(Qt::PlainText);
    m_yourCategories->setWordWrap(true);
    cardLayout->addWidget(m_yourCategories);
    m_divider = new PurchaseDivider();
    cardLayout->addWidget(m_divider);
    // Holds one line widget per shown entry and nothing else. rebuildRows() empties and refills
    // it, while the header above stays.
    m_rowsLayout = new QVBoxLayout();
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(2);
    cardLayout->addLayout(m_rowsLayout);

    // These three fill the texts, the colours and the rows from the list passed in, so the page
    // has content before the first read answers.
    retranslate();
    restyle();
    rebuild();

    // The first read and the change stream, neither waiting for the other.
    requestReload(LoadKind::initial);
    subscribe();
}

ShoppingListPurchaseScreen::~ShoppingListPurchaseScreen()
{
    // Set before the members go, so that requestReload() and the other guarded steps do nothing
    // should something still call them during destruction.
    m_closed = true;
    m_subscription.cancel();
    if (m_filterMenu) {
        // The menu is a child of the page and would otherwise be deleted by the QWidget base,
        // after this class's members are gone. Its handlers use those members, so it goes first.
        delete m_filterMenu.data();
    }
}

// ---- Derived values ----

QList<ShoppingCategory> ShoppingListPurchaseScreen::myCategories() const
{
    return categoriesAssignedTo(m_list, m_userId);
}

QStringList ShoppingListPurchaseScreen::recipients() const
{
    return skipperRecipientIds(m_cruise.crew, m_userId);
}

// Gives a pointer into m_list.entries, or null for an empty or unknown id. It holds just until the
// list changes: a read, an append, a removal or a sort can leave it pointing elsewhere, so do not
// keep it across a co_await.
ShoppingListEntriesData *ShoppingListPurchaseScreen::entryWithId(const QString &entryId)
{
    if (entryId.isEmpty()) {
        return nullptr;
    }
    for (ShoppingListEntriesData &entry : m_list.entries) {
        if (entry.id == entryId) {
            return &entry;
        }
    }
    return nullptr;
}

void ShoppingListPurchaseScreen::sortEntries()
{
    // A stable sort keeps entries that compare equal in their former order, so such rows do not
    // swap places after an unrelated change.
    std::stable_sort(m_list.entries.begin(), m_list.entries.end(), compareByCategoryName);
}

// An amount of exactly 0 stands for "no amount given" and gets its own text. Otherwise the result
// is the formatted number, followed by a space and the unit when there is a unit text, so that no
// trailing space is left without one.
QString ShoppingListPurchaseScreen::amountText(const ShoppingListEntriesData &entry)
{
    const AppTexts &texts = AppState::instance().texts;
    if (entry.amount == 0.0) {
        return texts.withoutAmount;
    }
    const QString unit = entryUnitText(entry, texts);
    return unit.isEmpty() ? formatAmount(entry.amount) : formatAmount(entry.amount) + QLatin1Char(' ') + unit;
}

// ---- Loading and the change stream ----

void ShoppingListPurchaseScreen::subscribe()
{
    // The lambda captures nothing and takes what it needs as parameters. Captures would live in
    // the temporary lambda object, which is gone before the coroutine resumes; parameters are kept
    // in the coroutine's frame.
    startDetached([](QPointer<ShoppingListPurchaseScreen> self,
                     std::function<QCoro::Task<BroadcastStream<ShoppingListChange>>()> open) -> QCoro::Task<> {
        BroadcastStream<ShoppingListChange> stream;
        try {
            stream = co_await open();
        } catch (...) {
            // Without the channel the page shows what it read; the others' ticks come with the next read.
            screenLog().warning(logLine("_subscribeChanges", errorText(std::current_exception())));
            co_return;
        }
        // Opening the channel may take longer than the page lives. Without this check a closed
        // page would start listening after close() had already cancelled its subscription.
        if (!self || self->m_closed) {
            co_return;
        }
        ShoppingListPurchaseScreen *screen = self.data();
        // The callbacks hold the plain pointer, so the subscription must end no later than the
        // page. Both close() and the destructor cancel it.
        screen->m_subscription = stream.listen(
            screen,
            [screen](const ShoppingListChange &change) {
                screen->onChange(change);
            },
            [screen] {
                // The channel was down for a while: what it missed comes with one read.
                screen->requestReload(LoadKind::notice);
            });
    }(QPointer<ShoppingListPurchaseScreen>(this), m_services.changes));
}

// Decides per event whether the change can be applied directly or needs a read. Ticks come
// complete with the event and are applied at once. For the others the list is read again, with the
// kind telling runLoad() whether the list itself changed.
void ShoppingListPurchaseScreen::onChange(const ShoppingListChange &change)
{
    // An empty list id in the event counts as another list, even if this page's list had an empty
    // id too.
    const bool thisList = !change.shoppingListId.isEmpty() && change.shoppingListId == m_list.id;
    switch (change.event) {
    case ShoppingListChangeEvent::insert:
        if (thisList) {
            requestReload(LoadKind::notice);
        }
        break;
    case ShoppingListChangeEvent::update:
        if (thisList) {
            if (ShoppingListEntriesData *entry = entryWithId(change.entryId)) {
                // A differing tick is all that is taken from the event. If the tick is the same,
                // something else may have changed, such as name or amount, so the list is read.
                // Example: held as true and reported false sets the box to false; held as true and
                // reported true leads to a read.
                if (entry->purchased != change.purchased) {
                    // A tick made elsewhere: only that box changes.
                    entry->purchased = change.purchased;
                } else {
                    requestReload(LoadKind::notice);
                }
            }
        }
        break;
    case ShoppingListChangeEvent::delete_:
        // A deletion is matched by the entry id alone and not by the list id. An entry already
        // taken out, for instance by this page's own _deleteItem(), is no longer found and causes
        // no read.
        if (entryWithId(change.entryId) != nullptr) {
            requestReload(LoadKind::notice);
        }
        break;
    case ShoppingListChangeEvent::listUpdate:
        if (thisList) {
            requestReload(LoadKind::listUpdate);
        }
        break;
    }
    rebuild();
}

// The single way into runLoad() from outside. It keeps at most one read running and folds the
// requests that come meanwhile into one.
void ShoppingListPurchaseScreen::requestReload(LoadKind kind)
{
    if (m_closed) {
        return;
    }
    if (m_loading) {
        // The running read may have begun before this change: one more read follows it, for every notice
        // that comes meanwhile.
        m_loadWaiting = true;
        // Once a waiting request was a list update it stays one, because that kind also checks the
        // filter in runLoad(). A notice, a list update and another notice during one read
        // therefore lead to a single further read of kind listUpdate.
        m_waitingIsListUpdate = m_waitingIsListUpdate || kind == LoadKind::listUpdate;
        return;
    }
    startDetached(runLoad(kind));
}

// Reads the list within the time bound and replaces m_list with it on success. Exceptions, an
// empty result and a list with another id all end as a text in `failure`, so the steps after the
// read are the same for each of them. At its end it starts the read that was waiting, if there is
// one.
QCoro::Task<> ShoppingListPurchaseScreen::runLoad(LoadKind kind)
{
    QPointer<ShoppingListPurchaseScreen> self(this);
    // Set before the first suspension, so that a request coming while the read is under way sees
    // it and waits.
    m_loading = true;
    ++m_loadsStarted;
    // A copy, since the answer is compared with the id that was asked for after the wait.
    const QString listId = m_list.id;
    const char *operation = kind == LoadKind::initial ? "_initialLoad" : "_dataReload";
    std::optional<ShoppingListData> loaded;
    QString failure;
    try {
        auto load = m_services.loadList(QPointer<QWidget>(this), listId);
        loaded = co_await withTimeout(std::move(load), kBound, QStringLiteral("shoppingListDataLoadWithID"));
        if (!loaded) {
            failure = QStringLiteral("the list could not be read");
        } else if (loaded->id != listId) {
            // A missing row reads as an empty list under a fresh id: not this page's list.
            failure = QStringLiteral("the read gave another list");
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    // Cleared on success and on failure alike. If it stayed set, later requests would just be
    // noted as waiting and the list would not be read again.
    m_loading = false;
    if (failure.isEmpty()) {
        // Replaces all entries at once, including ticks and edits still being saved. This is why
        // purchased() and _editItem() look their entry up again by id and do not keep a pointer.
        m_list = std::move(*loaded);
        if (kind == LoadKind::initial) {
            // The first successful initial read picks the starting filter: the user's own
            // categories if there are some, else everything. Later reads leave the user's choice
            // alone, apart from the case below.
            m_filterMine = !myCategories().isEmpty();
        } else if (kind == LoadKind::listUpdate && m_filterMine && myCategories().isEmpty()) {
            // The last of the user's categories was taken away. Staying on "my categories" would
            // hide every row, and the filter menu would no longer offer that choice, so the page
            // falls back to all entries.
            m_filterMine = false;
        }
    } else {
        // Loads run in the background: the page keeps what it shows and only logs.
        screenLog().warning(logLine(operation, failure));
    }
    if (!m_closed) {
        rebuild();
    }
    if (m_loadWaiting && !m_closed) {
        const LoadKind next = m_waitingIsListUpdate ? LoadKind::listUpdate : LoadKind::notice;
        // Both flags are cleared before the next read starts, so that requests arriving during
        // that read are gathered afresh.
        m_loadWaiting = false;
        m_waitingIsListUpdate = false;
        startDetached(runLoad(next));
    }
}

// ---- What the user does ----

void ShoppingListPurchaseScreen::showSaveFailed()
{
    if (m_closed) {
        return;
    }
    const AppTexts &texts = AppState::instance().texts;
    startDetached(showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed));
}

// Shows the tick at once and writes it afterwards, so the box does not wait for the network. If
// the write fails or runs over the bound, the old value is put back: a box going from false to
// true returns to false and the user is told.
QCoro::Task<> ShoppingListPurchaseScreen::purchased(QString entryId, bool value)
{
    QPointer<ShoppingListPurchaseScreen> self(this);
    ShoppingListEntriesData *entry = entryWithId(entryId);
    if (entry == nullptr) {
        co_return;
    }
    // Taken before the change, as the entry may have been replaced by a read when the failure is
    // known.
    const bool old = entry->purchased;
    entry->purchased = value;
    rebuild();
    QString failure;
    try {
        // The service is called inside the try block, so that an error raised while the task is
        // being made is handled like one raised while waiting.
        auto write = m_services.writePurchased(entryId, value);
        co_await withTimeout(std::move(write), kBound, QStringLiteral("shoppingItemPurchasedUpdate"));
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || failure.isEmpty()) {
        co_return;
    }
    // The list may have been read anew meanwhile: the entry is found again by its id.
    if (ShoppingListEntriesData *again = entryWithId(entryId)) {
        again->purchased = old;
    }
    screenLog().error(logLine("purchased", failure));
    showSaveFailed();
    if (!m_closed) {
        rebuild();
    }
}

// Stores first and shows afterwards, the other way round than purchased(): a failed save leaves
// nothing to take back. Names of nothing but white space are dropped without a message.
QCoro::Task<> ShoppingListPurchaseScreen::_addItem(PurchasePosition position)
{
    QPointer<ShoppingListPurchaseScreen> self(this);
    if (position.name.trimmed().isEmpty()) {
        co_return;
    }
    const ShoppingListEntriesData entry = ShoppingListEntriesData::createNew(position.name,
                                                                             position.amount,
                                                                             position.unit,
                                                                             position.category,
                                                                             m_list.id,
                                                                             QString(),
                                                                             position.customUnit,
                                                                             m_userId);
    QString failure;
    try {
        auto save = m_services.saveEntry(entry);
        co_await std::move(save);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        screenLog().error(logLine("_addItem", failure));
        showSaveFailed();
        co_return;
    }
    // A read after the others' notice may have brought the entry already.
    if (ShoppingListEntriesData *known = entryWithId(entry.id)) {
        *known = entry;
    } else {
        m_list.entries.append(entry);
    }
    // A new entry is appended at the end, so it must be sorted to its category before the rows are
    // built.
    sortEntries();
    // Adding, editing and deleting set this; ticking and splitting categories do not. It shows the
    // notify button and makes leave() ask, until the user has sent the notice or left.
    m_hasChanges = true;
    if (!m_closed) {
        rebuild();
    }
}

// Puts the new values into the entry, saves a copy, and restores the old values on failure. There
// is no rebuild before the save ends, so the row normally changes when the result is known.
QCoro::Task<> ShoppingListPurchaseScreen::_editItem(QString entryId, PurchasePosition position)
{
    QPointer<ShoppingListPurchaseScreen> self(this);
    ShoppingListEntriesData *entry = entryWithId(entryId);
    if (entry == nullptr) {
        co_return;
    }
    const ShoppingListEntriesData old = *entry;
    applyPosition(*entry, position);
    // The save works on a copy, because `entry` points into m_list and a read during the wait may
    // leave it dangling.
    const ShoppingListEntriesData changed = *entry;
    QString failure;
    try {
        auto save = m_services.saveEntry(changed);
        co_await std::move(save);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        // As with a tick: the entry shows what is stored.
        if (ShoppingListEntriesData *again = entryWithId(entryId)) {
            // Restores the five position fields in whatever entry now has the id. A tick that
            // changed during the save is kept.
            applyPosition(*again,
                          PurchasePosition{old.name, old.amount, old.unit, old.customUnit, old.shoppingCategory});
        }
        screenLog().error(logLine("_editItem", failure));
        showSaveFailed();
        if (!m_closed) {
            rebuild();
        }
        co_return;
    }
    // A new name or category can move the entry, so the order is renewed before the rows are
    // built.
    sortEntries();
    m_hasChanges = true;
    if (!m_closed) {
        rebuild();
    }
}

// Asks first, then deletes in the store, and takes the entry out here when that has succeeded. A
// cancelled question or a failed deletion leaves the list as it was.
QCoro::Task<> ShoppingListPurchaseScreen::_deleteItem(QString entryId)
{
    QPointer<ShoppingListPurchaseScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const bool confirmed =
        co_await showConfirmDialog(texts.cancel, texts.yes, texts.wantDeleteEntry, this, texts.deleteEntry);
    if (!self || !confirmed) {
        co_return;
    }
    QString failure;
    try {
        auto remove = m_services.deleteEntries(QStringList{entryId});
        co_await std::move(remove);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        screenLog().error(logLine("_deleteItem", failure));
        showSaveFailed();
        co_return;
    }
    // Removal by id works also when the list was read anew during the question or the deletion. If
    // that read already lacked the entry, nothing is removed.
    m_list.entries.removeIf([&entryId](const ShoppingListEntriesData &entry) {
        return entry.id == entryId;
    });
    m_hasChanges = true;
    if (!m_closed) {
        rebuild();
    }
}

// Takes the whole split, not a single change, and puts it into m_list before saving, so that the
// user's categories, the names in the rows and the filter follow at once.
QCoro::Task<> ShoppingListPurchaseScreen::assignments(CategoryAssignments split)
{
    QPointer<ShoppingListPurchaseScreen> self(this);
    m_list.categoryAssignments = split;
    rebuild();
    QString failure;
    try {
        auto save = m_services.saveAssignments(categoryAssignmentsToJson(split), m_list.id);
        co_await withTimeout(std::move(save), kBound, QStringLiteral("shoppingListCategoryAssignmentsSave"));
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || failure.isEmpty()) {
        co_return;
    }
    screenLog().error(logLine("assignments", failure));
    showSaveFailed();
}

// Stores one notification per recipient, one after the other. Failures are logged and not shown,
// and one recipient's failure does not keep the following ones from being served.
QCoro::Task<> ShoppingListPurchaseScreen::_notifyCreator()
{
    QPointer<ShoppingListPurchaseScreen> self(this);
    const QStringList ids = recipients();
    if (ids.isEmpty()) {
        co_return;
    }
    const UserData &user = AppState::instance().user;
    const AppTexts &texts = AppState::instance().texts;
    const QString listId = m_list.id;
    const QString listName = m_list.name;
    // Copied like the id and name above, so that the loop reads nothing from the page after a
    // wait. If the page goes meanwhile, the remaining recipients are still served, with a null
    // context.
    const auto saveNotification = m_services.saveNotification;
    for (const QString &recipient : ids) {
        const NotificationData notification = NotificationData::create(NotificationClass::shoppingListChange,
                                                                       QDateTime::currentDateTime(),
                                                                       user.id,
                                                                       user.name,
                                                                       recipient,
                                                                       user.imageUint8ListString,
                                                                       listId,
                                                                       listName,
                                                                       texts.shoppingListChanged);
        try {
            auto save = saveNotification(QPointer<QWidget>(self.data()), notification);
            // The service has two ways to fail: answering false when the notification was not
            // stored, or raising. Both are caught inside the loop.
            if (!co_await std::move(save)) {
                screenLog().error(logLine("_notifyCreator", QStringLiteral("not stored for ") + recipient));
            }
        } catch (...) {
            screenLog().error(logLine("_notifyCreator", errorText(std::current_exception())));
        }
    }
}

QCoro::Task<> ShoppingListPurchaseScreen::notifyFromAppBar()
{
    QPointer<ShoppingListPurchaseScreen> self(this);
    co_await _notifyCreator();
    if (!self) {
        co_return;
    }
    // The changes count as announced once the round is through, even if storing failed for some
    // recipient. The rebuild below then hides the button.
    m_hasChanges = false;
    // The user may have left during the round; a closed page shows no message.
    if (m_closed) {
        co_return;
    }
    rebuild();
    SnackBar::hideCurrent(this);
    SnackBar::show(this, AppState::instance().texts.shoppingListChanged, 4s);
}

// The common way out for the back button and Escape. With unannounced changes and someone to
// notify it asks first. Answering no still leaves, just without a notice.
QCoro::Task<> ShoppingListPurchaseScreen::leave()
{
    QPointer<ShoppingListPurchaseScreen> self(this);
    // The question stays open for as long as the user likes. A second back press or Escape in that
    // time would ask again, so it is ignored. m_leaving is not reset, since the way from here ends
    // with the page closed.
    if (m_leaving || m_closed) {
        co_return;
    }
    m_leaving = true;
    if (m_hasChanges && !recipients().isEmpty()) {
        const AppTexts &texts = AppState::instance().texts;
        const bool notify = co_await showConfirmDialog(
            texts.cancel, texts.yes, texts.notifyCruiseCreatorAboutChanges, this, texts.notifySkipper);
        if (!self) {
            co_return;
        }
        if (notify) {
            co_await _notifyCreator();
            if (!self) {
                co_return;
            }
        }
        m_hasChanges = false;
    }
    // Reached after the notices have been stored, so the page stays up until the round is through.
    close();
}

// Marks the page closed, stops the change stream, and then takes the page off the navigator. A
// second call does nothing.
void ShoppingListPurchaseScreen::close()
{
    if (m_closed) {
        return;
    }
    // Set before the removal, so that anything running during or after it already sees the page as
    // closed.
    m_closed = true;
    m_subscription.cancel();
    if (Navigator *navigator = Navigator::of(this)) {
        // The screen may sit inside a wrapper, as openShoppingListPurchaseScreen() does it, so the
        // navigator is given the page that contains it and not the screen itself.
        navigator->remove(Navigator::pageOf(this));
    }
}

void ShoppingListPurchaseScreen::openSplit()
{
    startDetached([](QPointer<ShoppingListPurchaseScreen> self) -> QCoro::Task<> {
        // The sheet reports through a weak pointer to the page. A report that comes after the page
        // has gone is dropped in splitChanged().
        auto onChange = [self](CategoryAssignments split) {
            return splitChanged(self, std::move(split));
        };
        auto sheet =
            self->m_services.openSplit(self.data(), self->m_list, self->m_cruise.crew, self->m_userId, onChange);
        co_await std::move(sheet);
        // The page may have been closed or destroyed while the sheet was open. If not, the rows
        // are built from whatever split m_list holds now.
        if (self && !self->m_closed) {
            self->rebuild();
        }
    }(QPointer<ShoppingListPurchaseScreen>(this)));
}

void ShoppingListPurchaseScreen::openPositionsEditor()
{
    QPointer<ShoppingListPurchaseScreen> self(this);
    auto report = [self](PurchasePosition position) {
        return positionAdded(self, std::move(position));
    };
    // No entry is passed, which opens the dialog in add mode. Each report runs _addItem() on its
    // own.
    startDetached(m_services.openPositions(this, std::nullopt, report));
}

void ShoppingListPurchaseScreen::openEditor(const QString &entryId)
{
    const ShoppingListEntriesData *entry = entryWithId(entryId);
    if (entry == nullptr) {
        return;
    }
    QPointer<ShoppingListPurchaseScreen> self(this);
    // The id is captured and not the entry pointer, since the list may be read anew while the
    // dialog is open. _editItem() looks the entry up when the values are submitted and ignores
    // them if it has gone.
    auto report = [self, entryId](PurchasePosition position) {
        return positionEdited(self, entryId, std::move(position));
    };
    startDetached(m_services.openPositions(this, *entry, report));
}

// ---- The filter ----

QMenu *ShoppingListPurchaseScreen::openFilterMenu()
{
    // The lower left corner of the button, so the menu drops down from it.
    return openFilterMenu(m_filterButton->mapToGlobal(QPoint(0, m_filterButton->height())));
}

// Builds a new menu each time, since its items depend on the current split, the crew names and the
// language. popup() does not wait, so the menu is still open when this returns and the choice
// arrives later through chooseFilter().
QMenu *ShoppingListPurchaseScreen::openFilterMenu(const QPoint &globalPosition)
{
    if (m_filterMenu) {
        m_filterMenu->close();
    }
    const AppTexts &texts = AppState::instance().texts;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("purchaseFilterMenu"));
    // Without categories of one's own this choice would show an empty list, so it is left out.
    if (!myCategories().isEmpty()) {
        QAction *mine = menu->addAction(texts.myCategories);
        QFont bold = mine->font();
        bold.setBold(true);
        mine->setFont(bold);
        mine->setData(kMineChoice);
    }
    QAction *all = menu->addAction(texts.all);
    // No data, the same value that the hide handler passes when nothing was chosen. Both end in
    // the same call of chooseFilter().
    all->setData(QVariant());
    for (const ShoppingCategory category : categoryMenuOrder(texts)) {
        QString label = shoppingCategoryLabel(category, texts);
        const QString member = assignedMemberName(m_list, m_cruise.crew, category);
        if (!member.isEmpty()) {
            label += QStringLiteral(" · ") + member;
        }
        QAction *item = menu->addAction(shownAsWritten(label));
        // The data is the category's fixed name and not the shown label, because the label depends
        // on the language and may carry a member's name.
        item->setData(shoppingCategoryName(category));
    }
    // Clears an earlier choice, so that dismissing this menu cannot repeat it.
    m_menuChoice.reset();
    connect(menu, &QMenu::triggered, this, [this](QAction *action) {
        m_menuChoice = action->data();
    });
    // The choice comes after the menu has hidden; without one the filter goes back to all entries.
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        // A chosen item is reported by `triggered` after `aboutToHide`. The zero timer puts the
        // evaluation behind both, so m_menuChoice is filled by then. Reading it directly here
        // would miss the choice.
        QTimer::singleShot(0, this, [this, menu] {
            chooseFilter(m_menuChoice.value_or(QVariant()));
            m_menuChoice.reset();
            menu->deleteLater();
        });
    });
    keepMenuInsideWindow(menu);
    m_filterMenu = menu;
    menu->popup(globalPosition);
    return menu;
}

// Turns the menu data into the two filter fields. The user's own categories and a single category
// exclude each other, so choosing one clears the other; data that names no category leaves both
// unset, which shows all entries.
void ShoppingListPurchaseScreen::chooseFilter(const QVariant &choice)
{
    const QString value = choice.toString();
    m_filterMine = value == kMineChoice;
    m_selectedCategory = m_filterMine ? std::nullopt : shoppingCategoryFromName(value);
    if (!m_closed) {
        rebuild();
    }
}

// ---- Building ----

const ShoppingListPurchaseScreen::EntryRow *ShoppingListPurchaseScreen::row(const QString &entryId) const
{
    for (const EntryRow &row : m_rows) {
        if (row.entryId == entryId) {
            return &row;
        }
    }
    return nullptr;
}

// Reads back the text that rebuildRows() stored beside the label's markup, so that callers need
// not parse HTML.
QString ShoppingListPurchaseScreen::rowPlainText(const EntryRow &row)
{
    return row.text != nullptr ? row.text->property("plainText").toString() : QString();
}

bool ShoppingListPurchaseScreen::rowStruckThrough(const EntryRow &row)
{
    return row.text != nullptr && row.text->property("struck").toBool();
}

// Brings everything that depends on the list, the filter or m_hasChanges up to date. It is cheap
// to reason about because it keeps no state of its own: change the members first, then call it.
void ShoppingListPurchaseScreen::rebuild()
{
    const AppTexts &texts = AppState::instance().texts;
    const QList<ShoppingCategory> mine = myCategories();
    // With changes but nobody to notify the button stays hidden, the same condition under which
    // leave() does not ask.
    m_notifyButton->setVisible(m_hasChanges && !recipients().isEmpty());
    m_listName->setText(m_list.name + QLatin1Char(':'));
    if (m_filterMine) {
        m_filterButton->setText(texts.myCategories);
    } else if (m_selectedCategory) {
        m_filterButton->setText(shownAsWritten(shoppingCategoryLabel(*m_selectedCategory, texts)));
    } else {
        m_filterButton->setText(texts.all);
    }
    QStringList labels;
    for (const ShoppingCategory category : mine) {
        labels << shoppingCategoryLabel(category, texts);
    }
    m_yourCategories->setVisible(!mine.isEmpty());
    m_yourCategories->setText(texts.yourCategories + QStringLiteral(": ") + labels.join(QStringLiteral(", ")));
    rebuildRows();
    // Sent last, so that a listener finds the header and the new rows complete.
    Q_EMIT rebuilt();
}

// Throws all rows away and builds those the filter lets through, in the order of m_list.entries.
// It does not sort; callers that change the order call sortEntries() before.
void ShoppingListPurchaseScreen::rebuildRows()
{
    // The old rows go later: a tick box may be the one whose signal led here.
    for (const EntryRow &old : std::as_const(m_rows)) {
        // The row record does not hold its line widget, so it is reached as the parent of the tick
        // box.
        if (QWidget *line = old.check != nullptr ? old.check->parentWidget() : nullptr) {
            // Deletion waits for the event loop. Hiding the line and taking it out of the layout
            // keeps the old rows from being seen beside the new ones until then.
            line->hide();
            m_rowsLayout->removeWidget(line);
            line->deleteLater();
        }
    }
    m_rows.clear();
    const AppTexts &texts = AppState::instance().texts;
    const QList<ShoppingCategory> mine = myCategories();
    const QColor ink = themeTextColor();
    const TextStyle body = textStyleBody();
    const QString editLabel = texts.edit;
    const QString deleteLabel = texts.deleteEntry;
    for (const ShoppingListEntriesData &entry : std::as_const(m_list.entries)) {
        // The user's own categories take precedence over a single chosen one. With neither set the
        // condition is false for each entry and nothing is skipped.
        if (m_filterMine ? !mine.contains(entry.shoppingCategory)
                         : (m_selectedCategory && entry.shoppingCategory != *m_selectedCategory)) {
            continue;
        }
        auto *line = new QWidget();
        line->setObjectName(QStringLiteral("purchaseRow"));
        // Rows with and without the user's buttons stand equally high.
        line->setMinimumHeight(kRowIconSize + 18);
        auto *layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(8);
        EntryRow row;
        row.entryId = entry.id;
        row.check = new QCheckBox();
        row.check->setObjectName(QStringLiteral("purchaseCheck"));
        row.check->setChecked(entry.purchased);
        row.check->setAccessibleName(entry.name);
        row.check->setCursor(Qt::PointingHandCursor);
        // The box in the card's colours, also in the dark theme.
        QPalette boxColours = row.check->palette();
        boxColours.setColor(QPalette::Base, themeSurfaceColor());
        boxColours.setColor(QPalette::Window, themeSurfaceColor());
        boxColours.setColor(QPalette::Text, ink);
        boxColours.setColor(QPalette::WindowText, ink);
        row.check->setPalette(boxColours);
        // The handlers below keep this copy of the id. The reference `entry` would dangle after
        // the next read.
        const QString entryId = entry.id;
        // `clicked` comes from the user alone. setChecked() above does not send it, so building a
        // row does not write the tick back to the store.
        connect(row.check, &QCheckBox::clicked, this, [this, entryId](bool checked) {
            startDetached(purchased(entryId, checked));
        });
        layout->addWidget(row.check, 0, Qt::AlignVCenter);

        const QString category = shoppingCategoryLabel(entry.shoppingCategory, texts);
        const QString amount = amountText(entry);
        const QString dot = QStringLiteral(" · ");
        row.text = new QLabel();
        row.text->setObjectName(QStringLiteral("purchaseRowText"));
        row.text->setTextFormat(Qt::RichText);
        row.text->setWordWrap(true);
        const QString decoration = entry.purchased ? QStringLiteral(" text-decoration: line-through;") : QString();
        // A bought entry is struck through and drawn at alpha 150 of 255, so that the open ones
        // stand out.
        const QString faded = entry.purchased ? cssRgba(withAlpha(ink, 150)) : cssRgba(ink);
        // The label shows rich text, so the parts that can hold user input are escaped first. All
        // values go into one arg() call, which replaces the places in a single pass, so a "%1"
        // typed into a name is shown and not filled in. The separator's place is used twice.
        row.text->setText(QStringLiteral("<span style=\"color: %1;%2\">%3%4<b>%5</b>%4%6</span>")
                              .arg(faded,
                                   decoration,
                                   category.toHtmlEscaped(),
                                   dot,
                                   entry.name.toHtmlEscaped(),
                                   amount.toHtmlEscaped()));
        // The unescaped text and the struck state are kept as properties for rowPlainText() and
        // rowStruckThrough(). They must be set together with the markup, or those two would report
        // an old state.
        row.text->setProperty("plainText", QString(category + dot + entry.name + dot + amount));
        row.text->setProperty("struck", entry.purchased);
        row.text->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(body.css()));
        layout->addWidget(row.text, 1);

        const QString assignedTo = m_list.categoryAssignments.value(entry.shoppingCategory);
        // The name is shown for categories assigned to someone else. The user's own are already
        // listed in the header.
        if (!assignedTo.isEmpty() && assignedTo != m_userId) {
            const QString name = assignedMemberName(m_list, m_cruise.crew, entry.shoppingCategory);
            // An assignment whose member yields no name gets no empty frame.
            if (!name.isEmpty()) {
                row.member = new QLabel(name);
                row.member->setObjectName(QStringLiteral("purchaseRowMember"));
                row.member->setTextFormat(Qt::PlainText);
                TextStyle small = textStyleBody();
                // 85 percent of the body size, but not below 9: a size of 14 becomes 11.9, while
                // 10 would give 8.5 and is raised to 9.
                small.size = std::max(9.0, small.size * 0.85);
                row.member->setStyleSheet(
                    QStringLiteral("QLabel { %1 background: transparent; border: 1px solid %2; border-radius: 6px;"
                                   " padding: 1px 6px; }")
                        .arg(small.css(), cssRgba(withAlpha(ink, 110))));
                layout->addWidget(row.member, 0, Qt::AlignVCenter);
            }
        }
        // Edit and remove are offered for entries the user has added. The test for an empty user
        // id keeps entries without a known adder from matching a user without an id.
        if (!m_userId.isEmpty() && entry.addedByUserId == m_userId) {
            row.edit = rowButton(QStringLiteral("purchaseEditButton"), u"pencil", editLabel);
            connect(row.edit, &QToolButton::clicked, this, [this, entryId] {
                openEditor(entryId);
            });
            row.remove = rowButton(QStringLiteral("purchaseDeleteButton"), u"delete", deleteLabel);
            connect(row.remove, &QToolButton::clicked, this, [this, entryId] {
                startDetached(_deleteItem(entryId));
            });
            layout->addWidget(row.edit, 0, Qt::AlignVCenter);
            layout->addWidget(row.remove, 0, Qt::AlignVCenter);
        }
        m_rowsLayout->addWidget(line);
        m_rows.append(row);
    }
}

// Sets the texts that do not depend on the list. Those in header and rows come from rebuild(), so
// a language change needs both calls.
void ShoppingListPurchaseScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.shoppinglist);
    m_notifyButton->setToolTip(texts.notifySkipper);
    m_notifyButton->setAccessibleName(texts.notifySkipper);
    m_splitButton->setToolTip(texts.splitCategories);
    m_splitButton->setAccessibleName(texts.splitCategories);
    m_positionsButton->setToolTip(texts.positions);
    m_positionsButton->setAccessibleName(texts.positions);
    m_help->retranslate();
}

// Renews the colours and fonts of the lasting widgets. The rows carry theirs from rebuildRows(),
// so a theme change needs a rebuild() after this.
void ShoppingListPurchaseScreen::restyle()
{
    m_appBar->restyle();
    // White stands in when the theme gives no usable colour for icons on the bar.
    const QColor onBar = colorOr(AppState::instance().colors.iconOnPrimary, Qt::white);
    m_notifyButton->setIcon(mdiIcon(u"bellRing", onBar, kBarIconSize));
    m_splitButton->setIcon(mdiIcon(u"accountGroup", onBar, kBarIconSize));
    m_positionsButton->setIcon(mdiIcon(u"plusBox", onBar, kBarIconSize));
    m_help->setIconSize(QSize(kBarIconSize, kBarIconSize));
    m_help->setIcon(materialIcon(u"help_outline", onBar, kBarIconSize));
    const QColor ink = themeTextColor();
    styleLabel(m_listName, textStyleLarge());
    TextStyle italic = textStyleBodyItalic();
    styleLabel(m_yourCategories, italic);
    m_filterButton->setIcon(mdiIcon(u"filterVariant", ink, kRowIconSize));
    m_filterButton->setStyleSheet(
        QStringLiteral("QToolButton { %1 border: 1px solid %2; border-radius: 8px; padding: 3px 8px;"
                       " background: transparent; }"
                       "QToolButton:hover { background: %3; }"
                       "QToolButton:focus { border: 2px solid %4; }")
            .arg(textStyleBodyBold().css(),
                 cssRgba(withAlpha(ink, 90)),
                 cssRgba(withAlpha(ink, 24)),
                 cssRgba(withAlpha(ink, 160))));
    update();
}

void ShoppingListPurchaseScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The callback restyles and then rebuilds, because icons and style sheets hold fixed colours
    // and do not follow the theme on their own.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        rebuild();
    });
}

void ShoppingListPurchaseScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape takes the same way as the back button, with the same question. Accepting the
        // event keeps it from travelling on to a parent that might handle Escape as well.
        event->accept();
        startDetached(leave());
        return;
    }
    QWidget::keyPressEvent(event);
}

void ShoppingListPurchaseScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // Qt sends this event when a new language is set. The rebuild also renews category names,
        // units and the filter text, which retranslate() leaves alone.
        retranslate();
        rebuild();
    }
}

// Opens the screen as a page over `context` and completes when pushPage() does. No services are
// passed, so the constructor fills in the application's own. The host around the screen is the
// page the navigator knows, which is why close() asks for pageOf() and does not remove itself.
QCoro::Task<> openShoppingListPurchaseScreen(QWidget *context, CruisesData cruise, ShoppingListData list)
{
    auto *page = new LoaderOverlayHost(new ShoppingListPurchaseScreen(std::move(cruise), std::move(list)));
    page->setObjectName(QStringLiteral("shoppingListPurchasePage"));
    co_await pushPage(context, page);
}

} // namespace velmar
