/*
 * Loads the support console's data and draws it as four tabs, two built here and two supplied
 * through supportConsoleJoins(). loadAll awaits the services and hands the results to
 * applyLoadedState, which fills m_state; refreshTabs then rebuilds the Chat and Users lists from
 * m_state and the search text and emits stateChanged for other listeners. Row actions are
 * coroutines that find their row by id, call a service and check that the screen still exists
 * before they touch it again. The chat listener and a switch to the Chat tab reload just the
 * conversations.
 */
#include "messaging/support/support_screen.h"

#include "app/app_state.h"
#include "app/app_version.h"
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
#include "app/widgets/snack_bar.h"
#include "backend/database_backend_supabase.h"
#include "messaging/chat/chat_conversation_screen.h"
#include "messaging/chat_conversations.h"
#include "messaging/support/support_card_list.h"
#include "messaging/support_data.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

const QString kClass = QStringLiteral("SupportScreen - ");
const QColor kAmber(0xFF, 0xC1, 0x07);
// The canvas in tabIcon and the icon size in buildTabBar are both this plus 8 by this plus 4, so
// 32 x 28; they have to change together or the icon with its dot no longer fits the button.
constexpr int kTabIconSize = 24;
constexpr int kTabDotSize = 10;

Logger &supportLog()
{
    return AppState::instance().logger();
}

// The area under a summary card: the progress indicator, the empty text or the list.
QStackedWidget *listArea(SupportCardList *list, QLabel *empty)
{
    // The order of the addWidget calls matters: progress page 0, empty text 1 and list 2 have to
    // match the values of ListPhase, which the refresh methods cast to an index. The stack takes
    // ownership of both widgets passed in.
    auto *area = new QStackedWidget();
    auto *progressPage = new QWidget();
    auto *progressLayout = new QVBoxLayout(progressPage);
    progressLayout->addWidget(new Spinner(40, 4), 0, Qt::AlignCenter);
    area->addWidget(progressPage);
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    area->addWidget(empty);
    area->addWidget(list);
    return area;
}

SupportScreen::ListPhase phaseOf(const QStackedWidget *area)
{
    // The visible page is the phase itself, so no separate field can drift from what is shown.
    // This holds only for a stack that listArea built.
    return static_cast<SupportScreen::ListPhase>(area->currentIndex());
}

// The summary and the toolbar keep their own height and the area takes the rest through its
// stretch of 1. The toolbar may be null, as it is for the Chat tab.
QWidget *tabPage(QWidget *summary, QWidget *toolbar, QWidget *area)
{
    auto *page = new QWidget();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(summary);
    if (toolbar != nullptr) {
        column->addWidget(toolbar);
    }
    column->addWidget(area, 1);
    return page;
}

QToolButton *appBarButton(const QString &objectName)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(30, 30));
    return button;
}

// restyle() draws these icons at 24 and those of the app bar at 30, the same sizes that are set on
// the buttons, so a change of size has to be made in both places.
QToolButton *toolbarButton(const QString &objectName)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(24, 24));
    return button;
}

// The tab's icon, on a canvas with room for the unread dot at its top right.
QIcon tabIcon(QStringView name, const QColor &color, bool dot)
{
    const qreal ratio = qGuiApp->devicePixelRatio();
    // The canvas is sized in device pixels but painted in logical ones: at a ratio of 2 it holds
    // 64 x 56 pixels, and setDevicePixelRatio makes the coordinates run over 32 x 28 again.
    // Without that call the icon would fill only the upper left quarter.
    QPixmap canvas(QSize(kTabIconSize + 8, kTabIconSize + 4) * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPixmap(4, 4, mdiIcon(name, color, kTabIconSize).pixmap(kTabIconSize, kTabIconSize));
    if (dot) {
        // The dot starts at x = 4 + 24 + 4 - 10 = 22 and y = 4 - 3 = 1, so it covers 22 to 32 by 1
        // to 11 and just reaches the canvas's right edge. Moved further right it would be cut off.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xF4, 0x43, 0x36));
        // 3 above and 4 to the right of the icon's box.
        painter.drawEllipse(QRectF(4 + kTabIconSize + 4 - kTabDotSize, 4 - 3, kTabDotSize, kTabDotSize));
    }
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(canvas);
}

} // namespace

SupportConsoleServices SupportConsoleServices::defaults()
{
    SupportConsoleServices services;
    services.loadCruises = &SupportData::supportCruisesLoadAll;
    services.loadUsers = &SupportData::supportUsersLoadAll;
    services.loadGrants = [](QPointer<QWidget> context) {
        return SupportAccessGrant::supportAccessGrantsLoad(std::move(context), false);
    };
    services.loadPolicies = &AppVersionPolicy::appVersionPolicyLoadAll;
    services.loadConversations = &ChatMessage::chatSupportConversationsLoad;
    // Version and build number are joined with a plus, so version 2.1.0 with build 34 gives
    // "2.1.0+34"; without package information the text is empty.
    services.installedVersion = [] {
        const std::optional<PackageInfo> info = packageInfo();
        return info ? info->version + u'+' + info->buildNumber : QString();
    };
    services.chatStream = [] {
        return DatabaseBackendSupabase::instance().dataChatStream();
    };
    services.setUserExcluded = [](QPointer<QWidget> context, bool excluded, QString userId) {
        return SupportData::supportUserSetExcluded(std::move(context), excluded, std::move(userId));
    };
    services.deleteUser = [](QPointer<QWidget> context, QString userId) {
        return SupportData::supportUserDelete(std::move(context), std::move(userId));
    };
    services.savePolicy = [](QPointer<QWidget> context, AppVersionPolicy policy) {
        return AppVersionPolicy::appVersionPolicySave(std::move(context), std::move(policy));
    };
    services.openConversation = [](QWidget *context, ChatConversationRequest request) {
        return openChatConversation(context, std::move(request));
    };
    return services;
}

SupportConsoleJoins &supportConsoleJoins()
{
    // Created at the first call and shared from then on. The screen's constructor reads it once
    // for the tabs and for which buttons to show, so an entry set later adds no tab to an open
    // console.
    static SupportConsoleJoins joins;
    return joins;
}

SupportScreen::SupportScreen(SupportConsoleServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_appBar(new AppBar())
    , m_title(new QLabel())
    , m_help(new HelpButton(HelpTopic::support, Qt::white))
    , m_broadcast(appBarButton(QStringLiteral("supportBroadcastButton")))
    , m_reload(appBarButton(QStringLiteral("supportReloadButton")))
    , m_tabStrip(new QWidget())
    , m_tabs(new QButtonGroup(this))
    , m_search(new QLineEdit())
    , m_pages(new QStackedWidget())
    , m_newBrand(new QLineEdit(this))
    , m_chatSummary(new QLabel())
    , m_chatList(new SupportCardList())
    , m_chatEmpty(new QLabel())
    , m_usersSummary(new QLabel())
    , m_usersList(new SupportCardList())
    , m_usersEmpty(new QLabel())
    , m_sortChoice(new QComboBox())
    , m_sortDirection(toolbarButton(QStringLiteral("supportSortDirection")))
    , m_mailingList(toolbarButton(QStringLiteral("supportMailingListButton")))
    , m_sortIcon(new QLabel())
{
    setObjectName(QStringLiteral("supportScreen"));
    // Used near the end of the constructor to fill the gaps, so a caller may pass just the
    // services it wants to replace.
    const SupportConsoleServices fallback = SupportConsoleServices::defaults();
    m_newBrand->setObjectName(QStringLiteral("supportNewBrandField"));
    // The field is a child of the screen but is put in no layout here, so without the hide it
    // would appear in the top left corner over the page.
    m_newBrand->hide();

    m_title->setObjectName(QStringLiteral("supportTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_appBar->setTitleWidget(m_title);
    m_appBar->setBackVisible(true);
    const SupportConsoleJoins &joins = supportConsoleJoins();
    // A button whose join is absent is hidden and not left out, so retranslate() and restyle() can
    // use it without a null check.
    m_broadcast->setVisible(static_cast<bool>(joins.broadcast));
    m_mailingList->setVisible(static_cast<bool>(joins.exportMailingList));
    m_appBar->setActions({m_broadcast, m_reload, m_help});
    QPointer<SupportScreen> self(this);
    // startDetached lets the coroutine run on with nobody waiting for it, which is why the
    // coroutines below guard themselves with their own QPointer after a wait.
    connect(m_reload, &QToolButton::clicked, this, [self] {
        if (self) {
            startDetached(self->loadAll());
        }
    });
    connect(m_broadcast, &QToolButton::clicked, this, [self] {
        if (self && supportConsoleJoins().broadcast) {
            startDetached(supportConsoleJoins().broadcast(self));
        }
    });
    connect(m_mailingList, &QToolButton::clicked, this, [self] {
        if (self && supportConsoleJoins().exportMailingList) {
            startDetached(supportConsoleJoins().exportMailingList(self));
        }
    });

    // Has to come before the pages, because the joined tabs below set the visibility of their
    // buttons in m_tabButtons.
    buildTabBar();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    column->addWidget(m_tabStrip);
    auto *background = new PageBackground();
    column->addWidget(background, 1);
    auto *body = new QVBoxLayout(background);
    body->setContentsMargins(8, 8, 8, 0);
    body->setSpacing(6);

    m_search->setObjectName(QStringLiteral("supportSearchField"));
    m_search->setClearButtonEnabled(true);
    m_searchIcon = m_search->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_search->setMinimumHeight(36);
    body->addWidget(m_search);
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        // One field serves several tabs, so a keystroke rebuilds the hidden lists as well and a
        // switch of tab needs no new filtering.
        refreshTabs();
    });
    body->addWidget(m_pages, 1);

    // Chat tab.
    m_chatSummary->setObjectName(QStringLiteral("supportChatSummary"));
    m_chatList->setObjectName(QStringLiteral("supportChatList"));
    m_chatEmpty->setObjectName(QStringLiteral("supportChatEmpty"));
    m_chatArea = listArea(m_chatList, m_chatEmpty);
    // Pages are added in the order of the tab ids, since onTabChanged uses the id as the page
    // index.
    m_pages->addWidget(tabPage(buildSummaryCard(m_chatSummary), nullptr, m_chatArea));
    connect(m_chatList, &SupportCardList::rowActivated, this, [self](const QString &conversationId) {
        if (self) {
            startDetached(self->openConversation(conversationId));
        }
    });

    // Cruises tab: its content joins from the cruise tools.
    QWidget *cruises = joins.cruisesTab ? joins.cruisesTab(this) : nullptr;
    // Without a join an empty widget holds the place, so the pages after it keep their index; its
    // tab button is hidden instead.
    m_pages->addWidget(cruises != nullptr ? cruises : new QWidget());
    m_tabButtons.at(cruisesTab)->setVisible(cruises != nullptr);

    // Users tab.
    m_usersSummary->setObjectName(QStringLiteral("supportUsersSummary"));
    m_usersList->setObjectName(QStringLiteral("supportUsersList"));
    m_usersEmpty->setObjectName(QStringLiteral("supportUsersEmpty"));
    m_usersArea = listArea(m_usersList, m_usersEmpty);
    auto *toolbar = new QWidget();
    auto *toolbarRow = new QHBoxLayout(toolbar);
    toolbarRow->setContentsMargins(8, 0, 8, 0);
    toolbarRow->setSpacing(6);
    toolbarRow->addWidget(m_sortIcon);
    m_sortChoice->setObjectName(QStringLiteral("supportSortChoice"));
    toolbarRow->addWidget(m_sortChoice, 1);
    toolbarRow->addWidget(m_sortDirection);
    toolbarRow->addWidget(m_mailingList);
    m_pages->addWidget(tabPage(buildSummaryCard(m_usersSummary), toolbar, m_usersArea));
    for (const UserSort sort :
         {UserSort::name, UserSort::email, UserSort::lastSignIn, UserSort::createdAt, UserSort::appVersion}) {
        // Items start without text and carry the sort as data; retranslate() writes the labels, so
        // a change of language renames them without touching the choice.
        m_sortChoice->addItem(QString(), static_cast<int>(sort));
    }
    // activated fires for the user's choice only, not for the setCurrentIndex in refreshUsersTab,
    // so the two do not call each other in a loop.
    connect(m_sortChoice, &QComboBox::activated, this, [this](int index) {
        m_state.userSort = index < 0 ? UserSort::name : static_cast<UserSort>(m_sortChoice->itemData(index).toInt());
        refreshUsersTab();
    });
    connect(m_sortDirection, &QToolButton::clicked, this, [this] {
        m_state.userSortAscending = !m_state.userSortAscending;
        // restyle() picks the icon for the new direction; refreshUsersTab() alone would reorder
        // the rows and leave the old icon.
        restyle();
        refreshUsersTab();
    });
    connect(m_usersList, &SupportCardList::actionTriggered, this, [self](const QString &userId, const QString &action) {
        if (!self) {
            return;
        }
        // These are the action names that refreshUsersTab gives its cards. An unknown name is
        // ignored, so a new action needs an entry in both places.
        if (action == QLatin1String("exclude")) {
            startDetached(self->toggleUserExcluded(userId));
        } else if (action == QLatin1String("message")) {
            startDetached(self->messageUser(userId));
        } else if (action == QLatin1String("delete")) {
            startDetached(self->deleteUser(userId));
        }
    });

    // App version tab: its content joins from the support tools.
    QWidget *versions = joins.versionTab ? joins.versionTab(this) : nullptr;
    m_pages->addWidget(versions != nullptr ? versions : new QWidget());
    m_tabButtons.at(versionTab)->setVisible(versions != nullptr);

    // Any service a caller left empty falls back to the data access.
    if (!m_services.loadCruises) {
        m_services.loadCruises = fallback.loadCruises;
    }
    if (!m_services.loadUsers) {
        m_services.loadUsers = fallback.loadUsers;
    }
    if (!m_services.loadGrants) {
        m_services.loadGrants = fallback.loadGrants;
    }
    if (!m_services.loadPolicies) {
        m_services.loadPolicies = fallback.loadPolicies;
    }
    if (!m_services.loadConversations) {
        m_services.loadConversations = fallback.loadConversations;
    }
    if (!m_services.installedVersion) {
        m_services.installedVersion = fallback.installedVersion;
    }
    if (!m_services.chatStream) {
        m_services.chatStream = fallback.chatStream;
    }
    if (!m_services.setUserExcluded) {
        m_services.setUserExcluded = fallback.setUserExcluded;
    }
    if (!m_services.deleteUser) {
        m_services.deleteUser = fallback.deleteUser;
    }
    if (!m_services.savePolicy) {
        m_services.savePolicy = fallback.savePolicy;
    }
    if (!m_services.openConversation) {
        m_services.openConversation = fallback.openConversation;
    }

    // These three touch the tab buttons, the sort choice and both list areas, so they run once all
    // of them exist. refreshTabs() shows the progress pages here, because nothing is loaded yet.
    retranslate();
    restyle();
    refreshTabs();

    // The first full load once the page has drawn, and the chat listener.
    QTimer::singleShot(0, this, [self] {
        if (self) {
            startDetached(self->loadAll());
        }
    });
    // Starts without waiting for the first load. A message that arrives meanwhile reloads the
    // conversations, but the progress page stays until applyLoadedState has run.
    startChatListener();
}

SupportScreen::~SupportScreen()
{
    // Stops the delivery of chat messages before the members that their handler works on are
    // destroyed.
    m_chatSubscription.cancel();
}

void SupportScreen::buildTabBar()
{
    m_tabStrip->setObjectName(QStringLiteral("supportTabStrip"));
    m_tabStrip->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(m_tabStrip);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    const QStringList names{QStringLiteral("supportTabChat"),
                            QStringLiteral("supportTabCruises"),
                            QStringLiteral("supportTabUsers"),
                            QStringLiteral("supportTabVersion")};
    // The position doubles as the id in the button group, the index in m_tabButtons and m_pages,
    // and the value of Tab. A new tab has to take the same place in all of them, and in the icon
    // and label lists of updateTabIcons() and retranslate().
    for (int at = 0; at < names.size(); ++at) {
        auto *button = new QToolButton();
        button->setObjectName(names.at(at));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(kTabIconSize + 8, kTabIconSize + 4));
        button->setMinimumWidth(84);
        m_tabs->addButton(button, at);
        m_tabButtons.append(button);
        row->addWidget(button);
    }
    row->addStretch(1);
    m_tabButtons.first()->setChecked(true);
    connect(m_tabs, &QButtonGroup::idClicked, this, [this](int id) {
        onTabChanged(id);
    });
}

SupportScreen::Tab SupportScreen::currentTab() const
{
    return m_currentTab;
}

void SupportScreen::setCurrentTab(Tab tab)
{
    // Checking a button from code does not emit idClicked, so the switch itself has to be called
    // as well.
    m_tabButtons.at(tab)->setChecked(true);
    onTabChanged(tab);
}

QToolButton *SupportScreen::tabButton(Tab tab) const
{
    return m_tabButtons.at(tab);
}

void SupportScreen::onTabChanged(int index)
{
    // A press on the tab that is already open ends here, so it does not ask for the conversations
    // again.
    if (index == m_currentTab) {
        return;
    }
    // Set before updateTabIcons(), which reads the selected tab from it to choose the colours.
    m_currentTab = static_cast<Tab>(index);
    m_pages->setCurrentIndex(index);
    updateTabIcons();
    if (m_currentTab == chatTab) {
        // Once the switch has settled: the page is drawn before the list is asked again.
        QPointer<SupportScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            // The user may have moved on before the timer fires; the reload is then left out, as
            // the next switch to the Chat tab starts one.
            if (self && self->m_currentTab == chatTab) {
                startDetached(self->reloadSupportConversations());
            }
        });
    }
}

QWidget *SupportScreen::buildSummaryCard(QLabel *line)
{
    auto *holder = new QWidget();
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(8, 8, 8, 0);
    auto *card = new QFrame();
    card->setObjectName(QStringLiteral("supportSummaryCard"));
    // The selector names the card because QLabel is a QFrame too: a plain QFrame rule would also
    // give the icon and the text line the background and the rounded corners.
    card->setStyleSheet(QStringLiteral("QFrame#supportSummaryCard { background: %1; border-radius: 6px; }")
                            .arg(cssRgba(darkenColor(themeSurfaceColor(), 0.05))));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    auto *icon = new QLabel();
    icon->setObjectName(QStringLiteral("supportSummaryIcon"));
    icon->setPixmap(mdiIcon(u"sigma", themeTextColor(), 24).pixmap(24, 24));
    row->addWidget(icon);
    line->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    line->setWordWrap(true);
    row->addWidget(line, 1);
    holderLayout->addWidget(card);
    return holder;
}

QStackedWidget *SupportScreen::buildListArea(SupportCardList *list, QLabel *empty)
{
    return listArea(list, empty);
}

// Normalised in one place, so the Chat and Users tabs filter by the same form of the text.
QString SupportScreen::searchText() const
{
    return supportSearchText(m_search->text());
}

QString SupportScreen::ownUserId() const
{
    return AppState::instance().user.id;
}

SupportScreen::ListPhase SupportScreen::chatPhase() const
{
    return phaseOf(m_chatArea);
}

SupportScreen::ListPhase SupportScreen::usersPhase() const
{
    return phaseOf(m_usersArea);
}

// The shown rows are kept as positions in m_state.users and not as copies. They stay valid only as
// long as a change to that list is followed by refreshUsersTab(), which computes them anew.
QList<SupportUserRow> SupportScreen::shownUsers() const
{
    QList<SupportUserRow> rows;
    rows.reserve(m_shownUserIndexes.size());
    for (const qsizetype at : m_shownUserIndexes) {
        rows.append(m_state.users.at(at));
    }
    return rows;
}

QList<ChatMessage> SupportScreen::shownConversations() const
{
    return m_shownConversations;
}

// Listeners of stateChanged draw from this screen too, so the signal comes last, when the lists
// and the dot are up to date.
void SupportScreen::refreshTabs()
{
    refreshChatTab();
    refreshUsersTab();
    updateChatDot();
    Q_EMIT stateChanged();
}

void SupportScreen::refreshChatTab()
{
    const AppTexts &texts = AppState::instance().texts;
    const QString own = ownUserId();
    m_shownConversations = filteredConversations(m_state, searchText(), own);
    m_chatSummary->setText(supportSummaryLine(static_cast<int>(m_shownConversations.size()), texts.chatSupport));
    // The card builder runs when a row is drawn, so it holds its own list, whose size matches the
    // count given to reset; QList shares its data, which keeps the copy cheap. The state goes in
    // as a pointer, so titles come from its current content and the list must not outlive the
    // screen.
    const QList<ChatMessage> shown = m_shownConversations;
    const SupportConsoleState *state = &m_state;
    m_chatList->cards()->reset(static_cast<int>(shown.size()),
                               [shown, state, own](int row) {
                                   const ChatMessage &message = shown.at(row);
                                   const bool unread = isConversationUnread(message.conversationId);
                                   SupportCard card;
                                   card.key = message.conversationId;
                                   card.icon = QStringLiteral("forum");
                                   card.iconColor = unread ? kAmber : QColor();
                                   card.title = conversationTitle(*state, message, own);
                                   card.titleBold = unread;
                                   // The subtitle starts with a date line such as "05.03.2024
                                   // 14:07", and the preview follows on the next line.
                                   card.subtitle = message.createdAt.toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                                                   + u'\n' + conversationPreview(message, own);
                                   card.maxLines = 3;
                                   card.dot = unread;
                                   return card;
                               },
                               {});
    // loaded turns true in applyLoadedState and no method here sets it back, so a later reload
    // keeps the list in view instead of showing the progress page again.
    if (!m_state.loaded) {
        m_chatArea->setCurrentIndex(static_cast<int>(ListPhase::loading));
    } else {
        m_chatEmpty->setText(texts.noConversationsYet);
        m_chatArea->setCurrentIndex(
            static_cast<int>(m_shownConversations.isEmpty() ? ListPhase::empty : ListPhase::list));
    }
}

void SupportScreen::refreshUsersTab()
{
    const AppTexts &texts = AppState::instance().texts;
    m_shownUserIndexes = filteredUserIndexes(m_state, searchText());
    m_usersSummary->setText(supportSummaryLine(
        static_cast<int>(m_shownUserIndexes.size()), texts.users, userBrandBreakdown(m_state, m_shownUserIndexes)));
    // The rows are read from the state when they are drawn; every change of the users comes back here.
    const QList<qsizetype> shown = m_shownUserIndexes;
    // The builder holds positions, not users. Removing or reordering users without a call of this
    // method would leave them pointing at other users or past the end of the list.
    const SupportConsoleState *state = &m_state;
    const QString own = ownUserId();
    m_usersList->cards()->reset(
        static_cast<int>(shown.size()),
        [shown, state, own](int row) {
            const AppTexts &t = AppState::instance().texts;
            const SupportUserRow &user = state->users.at(shown.at(row));
            SupportCard card;
            card.key = user.id;
            card.icon = QStringLiteral("account");
            card.title = user.name.isEmpty() ? QStringLiteral("—") : user.name;
            card.subtitle = userRowSubtitle(*state, user);
            // One action with two looks: the key stays "exclude", and toggleUserExcluded works out
            // the direction from the user's current flag.
            card.actions.append(user.supportExcluded ? SupportCard::Action{QStringLiteral("exclude"),
                                                                           QStringLiteral("emailOff"),
                                                                           kAmber,
                                                                           t.includeMailingListBroadcastsAgain}
                                                     : SupportCard::Action{QStringLiteral("exclude"),
                                                                           QStringLiteral("emailOffOutline"),
                                                                           QColor(),
                                                                           t.excludeMailingListBroadcasts});
            // The signed-in user can change their own mailing flag but gets neither the message
            // nor the delete button, so the list offers no chat with oneself and no removal of
            // one's own account.
            if (user.id != own) {
                card.actions.append({QStringLiteral("message"), QStringLiteral("forum"), QColor(), t.messageToUser});
                card.actions.append({QStringLiteral("delete"), QStringLiteral("delete"), QColor(), t.deleteEntry});
            }
            return card;
        },
        [shown, state](int row) {
            return state->users.at(shown.at(row)).supportExcluded ? 6 : 5;
        });
    // Looked up by the stored value and not by position, so the order of the entries in the box is
    // free to change.
    m_sortChoice->setCurrentIndex(m_sortChoice->findData(static_cast<int>(m_state.userSort)));
    if (!m_state.loaded) {
        m_usersArea->setCurrentIndex(static_cast<int>(ListPhase::loading));
    } else {
        m_usersEmpty->setText(texts.noResultsMessaging);
        m_usersArea->setCurrentIndex(
            static_cast<int>(m_shownUserIndexes.isEmpty() ? ListPhase::empty : ListPhase::list));
    }
}

void SupportScreen::updateTabIcons()
{
    // The Chat tab's icon carries the unread dot and is drawn by updateChatDot.
    const QColor white = Qt::white;
    // The first entry is empty and only keeps the positions equal to the tab ids; the loop
    // therefore starts at 1.
    const QStringList icons{
        QString(), QStringLiteral("sailBoat"), QStringLiteral("accountSupervisor"), QStringLiteral("update")};
    for (int at = 1; at < m_tabButtons.size(); ++at) {
        m_tabButtons.at(at)->setIcon(tabIcon(icons.at(at), at == m_currentTab ? white : withAlpha(white, 153), false));
    }
    updateChatDot();
}

void SupportScreen::updateChatDot()
{
    // Looks at all support conversations and not at the filtered list, so a search that hides an
    // unread chat leaves the dot on. The predicate keeps other kinds of chat out.
    const bool dot = anyUnreadConversation([](const QString &id) {
        return isSupportConversation(id);
    });
    m_chatDot = dot;
    const bool selected = m_currentTab == chatTab;
    const QColor white = Qt::white;
    m_tabButtons.at(chatTab)->setIcon(tabIcon(u"forum", selected ? white : withAlpha(white, 153), dot));
}

void SupportScreen::fillPolicyFields()
{
    for (const AppVersionPolicy &policy : std::as_const(m_state.versionPolicies)) {
        // operator[] adds an entry for a brand seen for the first time, and the null check then
        // creates its fields. Later loads find the same fields again and only write the stored
        // values into them, so pointers to them stay valid across reloads.
        SupportPolicyFields &fields = m_policyFields[policy.brand];
        if (fields.minVersion == nullptr) {
            fields.minVersion = new QLineEdit(this);
            fields.recommendedVersion = new QLineEdit(this);
            fields.appStoreId = new QLineEdit(this);
            // The fields belong to the screen but are in no layout yet; the explicit hide keeps
            // them from appearing together with their parent.
            fields.minVersion->hide();
            fields.recommendedVersion->hide();
            fields.appStoreId->hide();
        }
        fields.minVersion->setText(policy.minVersion);
        fields.recommendedVersion->setText(policy.recommendedVersion);
        fields.appStoreId->setText(policy.appStoreId);
    }
}

QCoro::Task<> SupportScreen::loadAll()
{
    QPointer<SupportScreen> self(this);
    // Every load starts at once and runs beside the others; each is awaited in turn.
    auto cruisesLoad = m_services.loadCruises();
    auto usersLoad = m_services.loadUsers();
    auto grantsLoad = m_services.loadGrants(QPointer<QWidget>(this));
    auto policiesLoad = m_services.loadPolicies();
    const QString installed = m_services.installedVersion();
    auto conversationsLoad = m_services.loadConversations();

    std::optional<QList<SupportCruiseRow>> cruises;
    std::optional<QList<SupportUserRow>> users;
    QList<SupportAccessGrant> grants;
    std::optional<QList<AppVersionPolicy>> policies;
    std::optional<QList<ChatMessage>> conversations;
    // Works only inside a catch block, as it takes the message from the exception being handled.
    // It captures nothing of the screen, so it can still log after the page has gone.
    const auto failed = [](const QString &what) {
        supportLog().warning(kClass + QStringLiteral("loadAll ") + what + QStringLiteral(": ")
                             + errorText(std::current_exception()));
    };
    // Loads of 200, 300 and 500 ms take about 500 ms in total this way, not 1000. Each await has
    // its own try, so a failed load leaves just its own result empty and the others still arrive.
    try {
        cruises = co_await std::move(cruisesLoad);
    } catch (...) {
        failed(QStringLiteral("cruises"));
    }
    try {
        users = co_await std::move(usersLoad);
    } catch (...) {
        failed(QStringLiteral("users"));
    }
    try {
        grants = co_await std::move(grantsLoad);
    } catch (...) {
        failed(QStringLiteral("grants"));
    }
    try {
        policies = co_await std::move(policiesLoad);
    } catch (...) {
        failed(QStringLiteral("policies"));
    }
    try {
        conversations = co_await std::move(conversationsLoad);
    } catch (...) {
        failed(QStringLiteral("conversations"));
    }
    // One check after all the waits is enough, because the code between them touches only local
    // variables of the coroutine. From here on members are used.
    if (!self) {
        co_return;
    }
    applyLoadedState(std::move(conversations),
                     std::move(cruises),
                     std::move(users),
                     std::move(policies),
                     std::move(grants),
                     installed);
}

void SupportScreen::applyLoadedState(std::optional<QList<ChatMessage>> conversations,
                                     std::optional<QList<SupportCruiseRow>> cruises,
                                     std::optional<QList<SupportUserRow>> users,
                                     std::optional<QList<AppVersionPolicy>> policies,
                                     QList<SupportAccessGrant> grants,
                                     QString installedVersion)
{
    // A failed load keeps what the list held before: rows shown are never swapped for an empty list that
    // only says the load failed.
    if (conversations) {
        m_state.supportConversations = std::move(*conversations);
    }
    if (cruises) {
        m_state.cruises = std::move(*cruises);
        // The counts are derived from the cruises and would go stale if the list were replaced
        // without this call; the same holds for the user index below.
        m_state.rebuildCruiseCounts();
    }
    if (users) {
        m_state.users = std::move(*users);
        m_state.rebuildUserIndex();
    }
    if (policies) {
        m_state.versionPolicies = std::move(*policies);
    }
    // Also runs when the policies failed to load; the fields are then filled again from the
    // policies kept from before.
    fillPolicyFields();
    m_state.installedVersion = std::move(installedVersion);
    m_state.grants = std::move(grants);
    // Set even when some loads failed, so the lists leave the progress page and show their rows or
    // the empty text. It has to precede refreshTabs(), which reads it.
    m_state.loaded = true;
    refreshTabs();
}

QCoro::Task<> SupportScreen::reloadSupportConversations()
{
    // Several triggers can meet here, such as a burst of chat messages and a switch to the Chat
    // tab. While one load runs, further calls return at once, so three messages in a row do not
    // start three loads.
    if (m_conversationsLoading) {
        co_return;
    }
    QPointer<SupportScreen> self(this);
    m_conversationsLoading = true;
    std::optional<QList<ChatMessage>> loaded;
    try {
        auto load = m_services.loadConversations();
        loaded = co_await std::move(load);
    } catch (...) {
        // A background refresh: logged, and the list keeps what it shows.
        supportLog().warning(kClass + QStringLiteral("reloadSupportConversations: ")
                             + errorText(std::current_exception()));
        // An empty optional stands for a failed load. A list that loaded with no entries is
        // something else and does replace the old one.
        loaded.reset();
    }
    if (!self) {
        co_return;
    }
    // Reached after success and after failure, since the catch block falls through. If the flag
    // stayed set, one error would block all later reloads.
    m_conversationsLoading = false;
    if (loaded) {
        m_state.supportConversations = std::move(*loaded);
    }
    // Drawn again even after a failed load, because the unread marks may have changed while a
    // conversation was open.
    refreshTabs();
}

// The brand is taken by value, as are the ids of the row actions below: a reference could point to
// a destroyed string once the coroutine has been suspended.
QCoro::Task<> SupportScreen::saveVersionPolicy(QString brand)
{
    QPointer<SupportScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const auto fields = m_policyFields.constFind(brand);
    if (fields == m_policyFields.cend()) {
        co_return;
    }
    AppVersionPolicy policy;
    policy.brand = brand;
    // Starting from the stored policy keeps its other members; only the three typed values are
    // overwritten below. Without a stored policy just the brand is set beforehand.
    for (const AppVersionPolicy &stored : std::as_const(m_state.versionPolicies)) {
        if (stored.brand == brand) {
            policy = stored;
        }
    }
    policy.minVersion = fields->minVersion->text().trimmed();
    policy.recommendedVersion = fields->recommendedVersion->text().trimmed();
    policy.appStoreId = fields->appStoreId->text().trimmed();
    // Ends up false after an exception as well as after a negative answer, so both lead to the
    // same dialog. That dialog is shown further down because co_await is not allowed inside a
    // catch block.
    bool saved = false;
    try {
        auto save = m_services.savePolicy(QPointer<QWidget>(this), policy);
        saved = co_await std::move(save);
    } catch (...) {
        supportLog().error(kClass + QStringLiteral("saveVersionPolicy: ") + errorText(std::current_exception()));
        saved = false;
    }
    if (!self) {
        co_return;
    }
    if (saved) {
        SnackBar::hideCurrent(this);
        SnackBar::show(this, texts.versionPolicySaved, std::chrono::seconds(4));
        co_return;
    }
    auto info = showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
    co_await std::move(info);
}

QCoro::Task<> SupportScreen::toggleUserExcluded(QString userId)
{
    QPointer<SupportScreen> self(this);
    const auto row = std::find_if(m_state.users.cbegin(), m_state.users.cend(), [&userId](const SupportUserRow &u) {
        return u.id == userId;
    });
    if (row == m_state.users.cend()) {
        co_return;
    }
    // The wanted value is worked out once, before the wait. It is sent to the backend and, after
    // success, written to the row unchanged, so the row shows what was saved even if the list was
    // replaced in between.
    const bool excluded = !row->supportExcluded;
    bool changed = false;
    try {
        auto change = m_services.setUserExcluded(QPointer<QWidget>(this), excluded, userId);
        co_await std::move(change);
        changed = true;
    } catch (...) {
        supportLog().error(kClass + QStringLiteral("toggleUserExcluded: ") + errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    // The row has not been touched yet, so after a failure the console goes on showing the value
    // from before the press.
    if (!changed) {
        const AppTexts &t = AppState::instance().texts;
        auto info = showInfoDialog(this, t.dataCouldNotSavedCheck, t.saveFailed);
        co_await std::move(info);
        co_return;
    }
    // The row is found again by id: a reload may have replaced the list meanwhile.
    for (SupportUserRow &user : m_state.users) {
        if (user.id == userId) {
            user.supportExcluded = excluded;
        }
    }
    // refreshUsersTab() does not emit stateChanged, unlike refreshTabs(), so the signal is sent
    // separately.
    refreshUsersTab();
    Q_EMIT stateChanged();
}

QCoro::Task<> SupportScreen::deleteUser(QString userId)
{
    QPointer<SupportScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const auto row = std::find_if(m_state.users.cbegin(), m_state.users.cend(), [&userId](const SupportUserRow &u) {
        return u.id == userId;
    });
    if (row == m_state.users.cend()) {
        co_return;
    }
    // Built before the dialog opens, because a reload during the wait may replace the list that
    // row points into.
    const QString message =
        row->name + QStringLiteral(" (") + row->email + QStringLiteral(")\n\n") + texts.permanentlyDeleteUserAllCruises;
    auto ask = showConfirmDialog(texts.cancel, texts.yes, message, this, texts.deleteEntry);
    const bool confirmed = co_await std::move(ask);
    // The screen can be closed while the question is open, so a yes alone is not enough to go on.
    if (!confirmed || !self) {
        co_return;
    }
    // Carries the failure out of the catch block, since the dialog below needs a co_await, which
    // is not allowed in there. No value means the deletion went through.
    std::optional<QString> error;
    try {
        auto remove = m_services.deleteUser(QPointer<QWidget>(this), userId);
        co_await std::move(remove);
    } catch (...) {
        error = errorText(std::current_exception());
        supportLog().error(kClass + QStringLiteral("deleteUser: ") + *error);
    }
    if (!self) {
        co_return;
    }
    if (error) {
        const AppTexts &t = AppState::instance().texts;
        // An error whose text contains USER_PROTECTED, in exactly this case, gets its own
        // explanation; other errors get the general one.
        auto info = showInfoDialog(this,
                                   error->contains(QLatin1String("USER_PROTECTED")) ? t.accountProtectedCannotDeleted
                                                                                    : t.dataCouldNotSavedCheck,
                                   t.saveFailed);
        co_await std::move(info);
        co_return;
    }
    // The row goes at once, without waiting for the reload. Removal shifts the users behind it, so
    // with position 2 of 0 to 4 gone the user at 3 moves to 2; the index and the shown positions
    // are therefore rebuilt before the list is drawn again.
    m_state.users.removeIf([&userId](const SupportUserRow &u) {
        return u.id == userId;
    });
    m_state.rebuildUserIndex();
    refreshUsersTab();
    // The full reload then brings the cruises, grants and conversations in line with the backend
    // as well.
    auto reload = loadAll();
    co_await std::move(reload);
}

QCoro::Task<> SupportScreen::messageUser(QString userId)
{
    QPointer<SupportScreen> self(this);
    const auto row = std::find_if(m_state.users.cbegin(), m_state.users.cend(), [&userId](const SupportUserRow &u) {
        return u.id == userId;
    });
    if (row == m_state.users.cend()) {
        co_return;
    }
    ChatConversationRequest request;
    // The id is built from the two user ids, so a chat can be opened even when m_state holds no
    // conversation with this user yet.
    request.conversationId = supportConversationId(ownUserId(), row->id);
    request.scope = ChatScope::direct;
    // A user without a name is shown by e-mail address, so the chat does not open with an empty
    // title.
    request.title = row->name.isEmpty() ? row->email : row->name;
    request.peerUserId = row->id;
    auto open = m_services.openConversation(this, std::move(request));
    co_await std::move(open);
    if (!self) {
        co_return;
    }
    auto reload = reloadSupportConversations();
    co_await std::move(reload);
}

QCoro::Task<> SupportScreen::openConversation(QString conversationId)
{
    QPointer<SupportScreen> self(this);
    // Searches all loaded conversations and not the filtered ones, so the search text plays no
    // part here. An id that a reload has removed in the meantime ends the call quietly.
    const auto found = std::find_if(m_state.supportConversations.cbegin(),
                                    m_state.supportConversations.cend(),
                                    [&conversationId](const ChatMessage &m) {
                                        return m.conversationId == conversationId;
                                    });
    if (found == m_state.supportConversations.cend()) {
        co_return;
    }
    const QString own = ownUserId();
    ChatConversationRequest request;
    request.conversationId = conversationId;
    request.scope = ChatScope::direct;
    request.title = conversationTitle(m_state, *found, own);
    request.peerUserId = conversationPeerId(conversationId, own);
    auto open = m_services.openConversation(this, std::move(request));
    co_await std::move(open);
    if (!self) {
        co_return;
    }
    auto reload = reloadSupportConversations();
    co_await std::move(reload);
}

void SupportScreen::startChatListener()
{
    startDetached(listenToChat());
}

// Waits once for the stream and then ends; later messages arrive through the subscription. A
// failure is only logged, and the conversations are then still loaded by the reload button, a
// switch to the Chat tab and the return from a chat.
QCoro::Task<> SupportScreen::listenToChat()
{
    QPointer<SupportScreen> self(this);
    BroadcastStream<ChatMessage> stream;
    try {
        auto subscribe = m_services.chatStream();
        stream = co_await std::move(subscribe);
    } catch (...) {
        supportLog().warning(kClass + QStringLiteral("chat listener: ") + errorText(std::current_exception()));
        co_return;
    }
    if (!self) {
        co_return;
    }
    // The message itself is not added to the list; it only triggers a load, so the content of the
    // list comes from loadConversations alone. Messages of other kinds of chat are dropped.
    m_chatSubscription = stream.listen(this, [self](const ChatMessage &message) {
        if (self && isSupportConversation(message.conversationId)) {
            startDetached(self->reloadSupportConversations());
        }
    });
    m_listening = true;
}

void SupportScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_title->setText(texts.supportConsole);
    m_broadcast->setToolTip(texts.messageToAll);
    m_mailingList->setToolTip(texts.mailingListForThunderbird);
    m_search->setPlaceholderText(texts.searchCruise);
    // In the order of the tab ids, with one label for each button, because the loop reads the
    // label at the button's position.
    const QStringList labels{texts.chatSupport, texts.cruisesMessaging, texts.users, texts.appVersionPolicy};
    for (int at = 0; at < m_tabButtons.size(); ++at) {
        m_tabButtons.at(at)->setText(labels.at(at));
    }
    for (int at = 0; at < m_sortChoice->count(); ++at) {
        m_sortChoice->setItemText(at, userSortLabel(static_cast<UserSort>(m_sortChoice->itemData(at).toInt())));
    }
    m_help->retranslate();
}

void SupportScreen::restyle()
{
    const QColor text = themeTextColor();
    const QColor white = Qt::white;
    m_title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleTitleAccent().css()));
    m_broadcast->setIcon(mdiIcon(u"bullhorn", white, 30));
    m_reload->setIcon(mdiIcon(u"reload", white, 30));
    // The arg() with three values fills %1 to %3 together, and each later one fills the lowest
    // number left, first %4 and then %5, so their order must stay. Unselected tabs carry a
    // transparent 3px underline so the text does not move when a tab is selected. The font follows
    // the scale: 12 at a scale of 1.25 gives 15px.
    m_tabStrip->setStyleSheet(
        QStringLiteral("QWidget#supportTabStrip { background: %1; }"
                       "QToolButton { color: %2; background: transparent; border: none;"
                       " border-bottom: 3px solid transparent; padding: 4px 10px 6px 10px; font-size: %4px; }"
                       "QToolButton:checked { color: %3; border-bottom: 3px solid %3; }"
                       "QToolButton:hover:!checked { color: %3; }"
                       "QToolButton:focus { background: %5; }")
            .arg(cssRgba(AppState::instance().colors.primary.isValid() ? AppState::instance().colors.primary
                                                                       : themeAccentColor()),
                 cssRgba(withAlpha(white, 153)),
                 cssRgba(white))
            .arg(qRound(12 * fontScale()))
            .arg(cssRgba(withAlpha(white, 40))));
    // Also draws the Chat tab's icon, through updateChatDot(), so the dot survives a change of
    // style.
    updateTabIcons();
    m_searchIcon->setIcon(mdiIcon(u"magnify", withAlpha(text, 160), 20));
    m_search->setStyleSheet(
        QStringLiteral("QLineEdit { %1 background: transparent; border: 1px solid %2; border-radius: 4px;"
                       " padding: 4px 6px; }"
                       "QLineEdit:focus { border: 1px solid %3; }")
            .arg(TextStyle{text, 13 * fontScale()}.css(), cssRgba(withAlpha(text, 102)), cssRgba(text)));
    const QString bodyCss = QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css());
    m_chatEmpty->setStyleSheet(bodyCss);
    m_usersEmpty->setStyleSheet(bodyCss);
    m_chatSummary->setStyleSheet(bodyCss);
    m_usersSummary->setStyleSheet(bodyCss);
    m_sortIcon->setPixmap(mdiIcon(u"sort", text, 24).pixmap(24, 24));
    m_sortDirection->setIcon(mdiIcon(m_state.userSortAscending ? u"sortAscending" : u"sortDescending", text, 24));
    m_mailingList->setIcon(mdiIcon(u"emailMultiple", text, 24));
    m_appBar->restyle();
}

void SupportScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // Summaries, rows and empty texts are composed while the lists are refreshed, so
        // retranslate() alone would leave them in the old language.
        retranslate();
        refreshTabs();
    }
}

void SupportScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A page can be shown more than once, which is why the flag goes along with the callback. The
    // lists are refreshed after the style because their cards hold colours too.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        refreshTabs();
    });
}

// Completes when pushPage does; the page's result is dropped, since the console hands nothing
// back.
QCoro::Task<> openSupportConsole(QWidget *context)
{
    auto *page = new LoaderOverlayHost(new SupportScreen());
    page->setObjectName(QStringLiteral("supportScreenPage"));
    (void)co_await pushPage(context, page);
}

} // namespace velmar
