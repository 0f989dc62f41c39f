#pragma once

#include "home/home_joins.h"
#include "messaging/support/support_console.h"
#include "platform/async/broadcast.h"

#include <QCoroTask>

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QAction;
class QButtonGroup;
class QStackedWidget;
class QToolButton;

namespace velmar
{

class AppBar;
class HelpButton;
class SupportCardList;
class SupportScreen;

// What the console reads and changes on the backend; defaults() calls the data access.
struct SupportConsoleServices {
    // The loads answer nothing when they failed (logged by the data access).
    std::function<QCoro::Task<std::optional<QList<SupportCruiseRow>>>()> loadCruises;
    std::function<QCoro::Task<std::optional<QList<SupportUserRow>>>()> loadUsers;
    std::function<QCoro::Task<QList<SupportAccessGrant>>(QPointer<QWidget> context)> loadGrants;
    std::function<QCoro::Task<std::optional<QList<AppVersionPolicy>>>()> loadPolicies;
    std::function<QCoro::Task<std::optional<QList<ChatMessage>>>()> loadConversations;
    // This installation's version, "+" and its build number.
    std::function<QString()> installedVersion;
    std::function<QCoro::Task<BroadcastStream<ChatMessage>>()> chatStream;
    // These raise the backend's error.
    std::function<QCoro::Task<>(QPointer<QWidget> context, bool excluded, QString userId)> setUserExcluded;
    std::function<QCoro::Task<>(QPointer<QWidget> context, QString userId)> deleteUser;
    // False when the policy was not saved.
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, AppVersionPolicy policy)> savePolicy;
    // Pushes one conversation and completes when it has closed.
    std::function<QCoro::Task<>(QWidget *context, ChatConversationRequest request)> openConversation;

    [[nodiscard]] static SupportConsoleServices defaults();
};

// Where the console reaches the tools that come with it; an empty member hides its tab or button.
struct SupportConsoleJoins {
    // The Cruises tab's content, built once for the page.
    std::function<QWidget *(SupportScreen *screen)> cruisesTab;
    // The App version tab's content, built once for the page.
    std::function<QWidget *(SupportScreen *screen)> versionTab;
    // "Message to all".
    std::function<QCoro::Task<>(SupportScreen *screen)> broadcast;
    // The mailing list of the Users tab.
    std::function<QCoro::Task<>(SupportScreen *screen)> exportMailingList;
};

[[nodiscard]] SupportConsoleJoins &supportConsoleJoins();

// The editable policy texts of one brand on the App version tab.
struct SupportPolicyFields {
    QLineEdit *minVersion = nullptr;
    QLineEdit *recommendedVersion = nullptr;
    QLineEdit *appStoreId = nullptr;
};

// The supporters' page: one search field over four tabs (Chat, Cruises, Users, App version). It checks no
// rights of its own: the backend refuses what a non-supporter asks, and the page shows that as a failure.
class SupportScreen : public QWidget
{
    Q_OBJECT

public:
    enum Tab { chatTab = 0, cruisesTab = 1, usersTab = 2, versionTab = 3 };

    explicit SupportScreen(SupportConsoleServices services = SupportConsoleServices::defaults(),
                           QWidget *parent = nullptr);
    ~SupportScreen() override;

    [[nodiscard]] const SupportConsoleState &state() const { return m_state; }

    [[nodiscard]] SupportConsoleState &mutableState() { return m_state; }

    [[nodiscard]] const SupportConsoleServices &services() const { return m_services; }

    // The search text as the filters use it (trimmed, lower case).
    [[nodiscard]] QString searchText() const;
    [[nodiscard]] QString ownUserId() const;

    // The tab shown now, and the button of each tab (icon over label; hidden while its tab has no content).
    [[nodiscard]] Tab currentTab() const;
    void setCurrentTab(Tab tab);
    [[nodiscard]] QToolButton *tabButton(Tab tab) const;

    [[nodiscard]] QLineEdit *searchField() const { return m_search; }

    [[nodiscard]] SupportCardList *chatList() const { return m_chatList; }

    [[nodiscard]] SupportCardList *usersList() const { return m_usersList; }

    [[nodiscard]] QLabel *chatSummary() const { return m_chatSummary; }

    [[nodiscard]] QLabel *usersSummary() const { return m_usersSummary; }

    [[nodiscard]] QToolButton *reloadButton() const { return m_reload; }

    [[nodiscard]] QToolButton *broadcastButton() const { return m_broadcast; }

    [[nodiscard]] QToolButton *mailingListButton() const { return m_mailingList; }

    [[nodiscard]] QToolButton *sortDirectionButton() const { return m_sortDirection; }

    [[nodiscard]] QComboBox *sortChoice() const { return m_sortChoice; }
    // What a list tab shows in place of its list: the progress indicator, its empty text, or the list.
    enum class ListPhase { loading, empty, list };
    [[nodiscard]] ListPhase chatPhase() const;
    [[nodiscard]] ListPhase usersPhase() const;

    [[nodiscard]] QLabel *chatEmptyText() const { return m_chatEmpty; }

    [[nodiscard]] QLabel *usersEmptyText() const { return m_usersEmpty; }

    // Whether the Chat tab carries its red dot.
    [[nodiscard]] bool chatTabDotShown() const { return m_chatDot; }

    // The rows the tabs show now.
    [[nodiscard]] QList<SupportUserRow> shownUsers() const;
    [[nodiscard]] QList<ChatMessage> shownConversations() const;

    // Editable policy texts per brand (the App version tab puts them into its cards).
    [[nodiscard]] const QHash<QString, SupportPolicyFields> &policyFields() const { return m_policyFields; }

    [[nodiscard]] QLineEdit *newBrandField() const { return m_newBrand; }

    // Fills the fields of every policy from the policies, creating missing ones; unsaved edits are dropped.
    void fillPolicyFields();

    // The six loads side by side, then one state update. Each failed load keeps the rows shown before.
    QCoro::Task<> loadAll();
    // The support conversations alone; at most one runs, a call meanwhile does nothing.
    QCoro::Task<> reloadSupportConversations();
    // Saves the brand's three fields; "Version policy saved." or "Save failed".
    QCoro::Task<> saveVersionPolicy(QString brand);

    // The row actions, each finding its row again by the user's id after every wait.
    QCoro::Task<> toggleUserExcluded(QString userId);
    QCoro::Task<> deleteUser(QString userId);
    QCoro::Task<> messageUser(QString userId);
    // Opens the support conversation and reloads the list when it has closed.
    QCoro::Task<> openConversation(QString conversationId);

    // Shows a tab's summary card (sigma icon and the line) for a tab built elsewhere.
    [[nodiscard]] static QWidget *buildSummaryCard(QLabel *line);
    // The list area of a tab built elsewhere: pages in ListPhase order (progress indicator, `empty`, `list`).
    [[nodiscard]] static QStackedWidget *buildListArea(SupportCardList *list, QLabel *empty);

    // Draws every tab again from the state (after a search, a sort or a change of the state).
    void refreshTabs();

Q_SIGNALS:
    // After a full load or a reload of the conversations has changed the state.
    void stateChanged();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildTabBar();
    void retranslate();
    void restyle();
    void onTabChanged(int index);
    void startChatListener();
    void refreshChatTab();
    void refreshUsersTab();
    void updateTabIcons();
    void updateChatDot();
    void applyLoadedState(std::optional<QList<ChatMessage>> conversations,
                          std::optional<QList<SupportCruiseRow>> cruises,
                          std::optional<QList<SupportUserRow>> users,
                          std::optional<QList<AppVersionPolicy>> policies,
                          QList<SupportAccessGrant> grants,
                          QString installedVersion);
    QCoro::Task<> listenToChat();

    SupportConsoleServices m_services;
    SupportConsoleState m_state;
    bool m_conversationsLoading = false;
    BroadcastSubscription m_chatSubscription;
    QHash<QString, SupportPolicyFields> m_policyFields;

    AppBar *m_appBar;
    QLabel *m_title;
    HelpButton *m_help;
    QToolButton *m_broadcast;
    QToolButton *m_reload;
    QWidget *m_tabStrip;
    QButtonGroup *m_tabs;
    QList<QToolButton *> m_tabButtons;
    Tab m_currentTab = chatTab;
    QLineEdit *m_search;
    QAction *m_searchIcon = nullptr; // the leading magnifier
    QStackedWidget *m_pages;
    QLineEdit *m_newBrand;

    QLabel *m_chatSummary;
    QStackedWidget *m_chatArea;
    SupportCardList *m_chatList;
    QLabel *m_chatEmpty;

    QLabel *m_usersSummary;
    QStackedWidget *m_usersArea;
    SupportCardList *m_usersList;
    QLabel *m_usersEmpty;
    QComboBox *m_sortChoice;
    QToolButton *m_sortDirection;
    QToolButton *m_mailingList;
    QLabel *m_sortIcon;

    QList<qsizetype> m_shownUserIndexes; // positions in the state's users
    QList<ChatMessage> m_shownConversations;
    bool m_chatDot = false;
    bool m_rebuildConnected = false;
    bool m_listening = false;
};

// Pushes the console over `context` and completes when it has closed (the home screen's join).
QCoro::Task<> openSupportConsole(QWidget *context);

} // namespace velmar
