// The home screen's shell: construction and tear-down, the app bar and its actions, the body and the
// bottom navigation. The background work is in home_background.cpp.
#include "home/home_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/screen_colors.h"
#include "app/settings/settings_screen.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "app/widgets/status_chips.h"
#include "auth/auth_redirect.h"
#include "auth/auth_session_watcher.h"
#include "auth/session_end.h"
#include "cruises/cruise_list_screen.h"
#include "cruises/global_cruise_list.h"
#include "home/home_joins.h"
#include "home/home_navigation_bar.h"
#include "home/home_services.h"
#include "messaging/chat_conversations.h"
#include "messaging/toggle_icon_button.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kBarHeight = 64;
constexpr int kIconSize = 30;
const QColor kRed(0xFFF44336);

// The app bar's ground: the colour set's background colour, with a hairline below.
class HomeBar : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), themeBackgroundColor());
        painter.fillRect(QRect(0, height() - 1, width(), 1), withAlpha(themeTextColor(), 28));
    }
};

// An icon button of the bar with an optional red dot over the icon's upper right corner.
class DotButton : public QToolButton
{
public:
    explicit DotButton(const QString &objectName)
    {
        setObjectName(objectName);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        // 30 + 18 gives 48 px each way. The 24 px radius in the style sheet is half of that, which
        // makes the hover ground a full circle; a change of the size needs the radius changed with
        // it.
        setFixedSize(kIconSize + 18, kIconSize + 18);
        setIconSize(QSize(kIconSize, kIconSize));
        setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                                     "QToolButton:hover, QToolButton:pressed, QToolButton:focus { background: "
                                     "rgba(255, 193, 7, 70); }"));
    }

    // The flag is a dynamic property rather than a member, so code that holds the button only
    // under a base type can read it, as supportDotShown() does. Setting the property does not by
    // itself repaint the button, hence the update().
    void setDot(bool shown)
    {
        setProperty("dotShown", shown);
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QToolButton::paintEvent(event);
        if (!property("dotShown").toBool()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kRed);
        // On the 48 px button the centred 30 px icon spans 9 to 39. The dot's left edge is 48 - 9
        // - 12 - 2 = 25 and its top 9 - 2 = 7, so it covers 25 to 37 across and 7 to 19 down.
        painter.drawEllipse(QRectF(width() - 9 - 12 - 2, 9 - 2, 12, 12));
    }
};

} // namespace

HomeScreen::HomeScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("homeScreen"));
    const AppState &state = AppState::instance();

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildAppBar());

    m_body = new QStackedWidget();
    m_body->setObjectName(QStringLiteral("homeBody"));
    m_cruiseList = new CruiseListScreen([self = QPointer<HomeScreen>(this)] {
        if (self) {
            self->rebuild();
        }
    });
    m_body->addWidget(m_cruiseList);
    // Offline the settings page is not created, which is why rebuild() tests the pointer before
    // showing it.
    if (!state.offlineMode) {
        m_settings = new SettingsScreen();
        // Hosted here, the settings are a destination, not a page: no back button.
        m_settings->appBar()->setBackVisible(false);
        m_body->addWidget(m_settings);
    }
    column->addWidget(m_body, 1);

    m_navigationBar = new HomeNavigationBar();
    // Notices stand above the bottom navigation.
    setProperty("snackBarInset", HomeNavigationBar::kHeight);
    connect(m_navigationBar, &HomeNavigationBar::itemSelected, this, [this](int index) {
        _onDestinationSelected(index);
    });
    column->addWidget(m_navigationBar);

    m_overlayHost = new LoaderOverlayHost(content);
    m_overlayHost->setLightIndicator(false);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(m_overlayHost);

    // The navigation bar has no items yet when restyle() runs, so that call builds none; rebuild()
    // then gives it the destinations, picks the page and sets what is visible.
    restyle();
    rebuild();

    // Set-up: each step is started and not awaited, so no step waits for an earlier one.
    if (LocalHttpServer::isRunning()) {
        // The redirect server answers e-mailed sign-in links; it never runs while a user works here.
        startDetached(LocalHttpServer::stopLocalRedirectServer());
    }
    _startPositionTimer();
    m_refreshDebounce.setSingleShot(true);
    // Coarse timers may fire up to 5 % early; the quiet time after a burst is a promise.
    m_refreshDebounce.setTimerType(Qt::PreciseTimer);
    m_refreshDebounce.setInterval(kRefreshDebounce);
    connect(&m_refreshDebounce, &QTimer::timeout, this, [this] {
        startDetached(_refreshData(false));
    });
    startDetached(_subscribeChanges());
    // Checked right away, because the repeating timer first fires after a full
    // kConnectivityInterval.
    startDetached(checkConnectivity());
    m_connectivityTimer.setInterval(kConnectivityInterval);
    connect(&m_connectivityTimer, &QTimer::timeout, this, [this] {
        startDetached(checkConnectivity());
    });
    m_connectivityTimer.start();
    loadUnreadConversations();
    startDetached(_loadNotificationsBadge());
    // Offline neither support button is shown, so the two questions about support are left out.
    if (state.offlineMode) {
        return;
    }
    startDetached(askSupporter());
    startDetached(askSupportConversation());
}

// The subscriptions are cancelled before the channels are closed. Coroutines that are suspended at
// this moment are not stopped here: those that open pages and dialogs hold a QPointer to the
// screen and leave it alone when they resume and find it null.
HomeScreen::~HomeScreen()
{
    AppState::instance().idleTimer.stop();
    m_cruisesSubscription.cancel();
    m_shipsCashSubscription.cancel();
    m_notificationsSubscription.cancel();
    m_chatSubscription.cancel();
    if (const auto &close = homeServices().closeChannels) {
        close();
    }
    m_positionTimer.stop();
    m_refreshDebounce.stop();
    m_connectivityTimer.stop();
}

QWidget *HomeScreen::buildAppBar()
{
    m_appBar = new HomeBar();
    m_appBar->setObjectName(QStringLiteral("homeAppBar"));
    m_appBar->setFixedHeight(kBarHeight);
    auto *row = new QHBoxLayout(m_appBar);
    // The bottom margin of 1 keeps the row off the hairline that HomeBar paints.
    row->setContentsMargins(8, 0, 8, 1);
    row->setSpacing(0);

    // An empty widget that placeTitle() widens to balance the actions on the right; it has no
    // width until there are sizes to measure.
    m_leftBalance = new QWidget();
    m_leftBalance->setFixedWidth(0);
    row->addWidget(m_leftBalance);
    row->addStretch(1);

    // The title: connection state, reload, logo and notifications, centred.
    m_titleRow = new QWidget();
    m_titleRow->setObjectName(QStringLiteral("homeTitleRow"));
    auto *title = new QHBoxLayout(m_titleRow);
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(0);
    m_connectionIcon = new QLabel();
    m_connectionIcon->setObjectName(QStringLiteral("connectionIcon"));
    m_connectionIcon->setFixedSize(kIconSize + 8, kIconSize);
    m_connectionIcon->setAlignment(Qt::AlignCenter);
    m_connectionIcon->setPixmap(materialIconPixmap(u"wifi_off", kRed, kIconSize));
    title->addWidget(m_connectionIcon);
    auto *reload = new DotButton(QStringLiteral("reloadButton"));
    connect(reload, &QToolButton::clicked, this, [this] {
        startDetached(_refreshData(true));
    });
    m_reloadButton = reload;
    title->addWidget(m_reloadButton);
    title->addSpacing(10);
    m_logo = new QLabel();
    m_logo->setObjectName(QStringLiteral("homeLogo"));
    m_logo->setFixedSize(50, 50);
    m_logo->setAlignment(Qt::AlignCenter);
    title->addWidget(m_logo);
    title->addSpacing(10);
    ToggleIconButtonOptions notifications;
    notifications.iconOn = QStringLiteral("feedback");
    notifications.iconOff = QStringLiteral("chat_bubble_outline");
    notifications.size = kIconSize;
    notifications.color = themeTextColor();
    notifications.onPressed = [this] {
        startDetached(_openNotifications());
    };
    auto *notificationsButton = new ToggleIconButton(notifications);
    notificationsButton->setObjectName(QStringLiteral("notificationsButton"));
    m_notificationsButton = notificationsButton;
    title->addWidget(m_notificationsButton);
    title->addSpacing(10);
    row->addWidget(m_titleRow);
    row->addStretch(1);

    // The actions at the right end.
    m_actions = new QWidget();
    m_actions->setObjectName(QStringLiteral("homeActions"));
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(0);
    auto *console = new DotButton(QStringLiteral("supportConsoleButton"));
    connect(console, &QToolButton::clicked, this, [this] {
        startDetached(_openSupportConsole());
    });
    m_supportConsoleButton = console;
    auto *supportChat = new DotButton(QStringLiteral("supportChatButton"));
    connect(supportChat, &QToolButton::clicked, this, [this] {
        startDetached(_openSupportChat());
    });
    m_supportChatButton = supportChat;
    auto *crewChat = new DotButton(QStringLiteral("crewChatButton"));
    connect(crewChat, &QToolButton::clicked, this, [this] {
        startDetached(_openCrewChat());
    });
    m_crewChatButton = crewChat;
    actions->addWidget(m_supportConsoleButton);
    actions->addWidget(m_supportChatButton);
    actions->addWidget(m_crewChatButton);
    // There are two ways to have no indicator: an empty join, or a join that returns null. The
    // join is read once, during construction, so one assigned later has no effect on this screen.
    // Adding the widget to the layout makes it a child of m_actions, which then owns it.
    if (const auto &indicator = homeJoins().routeRecordingIndicator) {
        m_routeRecordingIndicator = indicator();
        if (m_routeRecordingIndicator != nullptr) {
            actions->addWidget(m_routeRecordingIndicator);
        }
    }
    m_offlineChip = new OfflineChip([this] {
        startDetached(offlineNotice());
    });
    actions->addWidget(m_offlineChip, 0, Qt::AlignVCenter);
    // The gap is a widget and not layout spacing, so that rebuild() can hide it together with the
    // chip; otherwise 12 px would remain online.
    m_offlineChipGap = new QWidget();
    m_offlineChipGap->setFixedWidth(12);
    actions->addWidget(m_offlineChipGap);
    m_helpButton = new HelpButton(HelpTopic::gui, themeTextColor());
    actions->addWidget(m_helpButton);
    row->addWidget(m_actions);
    // Comes last, since it sets texts on the buttons created above and then calls placeTitle(),
    // which measures the finished title row and actions.
    retranslate();
    return m_appBar;
}

void HomeScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_connectionIcon->setToolTip(texts.noInternetConnection);
    const QList<QPair<QWidget *, QString>> named{{m_reloadButton, texts.reload},
                                                 {m_notificationsButton, texts.notifications},
                                                 {m_supportConsoleButton, texts.support},
                                                 {m_supportChatButton, texts.support},
                                                 {m_crewChatButton, texts.crewChat}};
    for (const auto &[button, text] : named) {
        button->setToolTip(text);
        button->setAccessibleName(text);
    }
    placeTitle();
}

void HomeScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// Worked out anew on each call from the current mode and the active cruise, so a position can
// shift: online, settings is at 1 without a cruise and at 2 with one.
QList<HomeDestination> HomeScreen::destinations() const
{
    return homeDestinations(AppState::instance().offlineMode, activeCruise().has_value());
}

QWidget *HomeScreen::shownPage() const
{
    return m_body->currentWidget();
}

// rebuild() sets the dot on both buttons, also on the hidden one, so the property alone is not
// enough. isVisibleTo() asks whether the button would show if the bar did, which gives the right
// answer even before the window is on screen.
bool HomeScreen::supportDotShown() const
{
    return (m_supportConsoleButton->isVisibleTo(m_appBar) && m_supportConsoleButton->property("dotShown").toBool())
           || (m_supportChatButton->isVisibleTo(m_appBar) && m_supportChatButton->property("dotShown").toBool());
}

// Computes visibility, dots, highlight and page afresh from the current state, so it can be called
// after any change and as often as needed. Each call ends by raising the count and emitting
// rebuilt(), also when nothing looks different.
void HomeScreen::rebuild()
{
    const AppState &state = AppState::instance();
    const bool offline = state.offlineMode;

    // The bar.
    m_barCruise = activeCruise();
    m_connectionIcon->setVisible(m_noConnection && !offline);
    m_reloadButton->setVisible(!offline);
    static_cast<ToggleIconButton *>(m_notificationsButton)->setOn(state.hasUnreadNotifications);
    m_notificationsButton->setVisible(bool(homeJoins().openNotificationDialog));
    m_supportConsoleButton->setVisible(!offline && m_isSupporter);
    // DotButton is local to this file, so the members have a base type; the casts hold because
    // buildAppBar() creates both support buttons as DotButton. A supporter's dot stands for any
    // unread support conversation, the other button's only for the user's own.
    static_cast<DotButton *>(m_supportConsoleButton)->setDot(anyUnreadConversation([](const QString &id) {
        return isSupportConversation(id);
    }));
    m_supportChatButton->setVisible(!offline && !m_isSupporter);
    static_cast<DotButton *>(m_supportChatButton)
        ->setDot(!m_supportConversationId.isEmpty() && isConversationUnread(m_supportConversationId));
    m_crewChatButton->setVisible(m_barCruise.has_value());
    m_offlineChip->setVisible(offline);
    m_offlineChipGap->setVisible(offline);

    // The bottom navigation and the body.
    const QList<HomeDestination> list = destinations();
    m_navigationBar->setItems(list, highlightedDestinationIndex(list, m_selectedDestination));
    m_body->setCurrentWidget(m_selectedDestination == HomeDestination::settings && m_settings != nullptr
                                 ? static_cast<QWidget *>(m_settings)
                                 : static_cast<QWidget *>(m_cruiseList));
    // Showing or hiding buttons changes the widths in the bar, so the title is placed again.
    placeTitle();
    ++m_rebuildCount;
    Q_EMIT rebuilt();
}

// Colours are drawn into the icons when these are made, so a new theme needs new icons; a repaint
// alone would keep the old ones. The connection icon is left out because its red is fixed.
void HomeScreen::restyle()
{
    const AppState &state = AppState::instance();
    const QColor text = themeTextColor();
    m_reloadButton->setIcon(mdiIcon(u"reload", text, kIconSize));
    m_supportConsoleButton->setIcon(mdiIcon(u"faceAgent", text, kIconSize));
    m_supportChatButton->setIcon(mdiIcon(u"headset", text, kIconSize));
    m_crewChatButton->setIcon(mdiIcon(u"forum", text, kIconSize));
    static_cast<ToggleIconButton *>(m_notificationsButton)->setColor(text);
    m_helpButton->setIcon(materialIcon(u"help_outline", text, 28));
    QPixmap logo;
    if (state.brandAssetFolder) {
        logo = QPixmap(state.brandAssetFolder->resourcePath(QStringLiteral("/icons/logo.png")));
    }
    // A brand folder without a readable logo gives a null pixmap too, so the built-in logo serves
    // both that case and the one without a folder.
    if (logo.isNull()) {
        logo = QPixmap(QStringLiteral(":/assets/velmar/icons/logo.png"));
    }
    if (!logo.isNull()) {
        // The picture is scaled in device pixels and then marked with the ratio: at a ratio of 2
        // it fits into 100 x 100 pixels and still takes at most 50 x 50 on the bar.
        const qreal ratio = devicePixelRatioF();
        QPixmap scaled = logo.scaled(QSize(50, 50) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        m_logo->setPixmap(scaled);
    }
    m_appBar->update();
    m_navigationBar->restyle();
}

void HomeScreen::placeTitle()
{
    // The title stands in the middle of the bar while there is room: a spacer on the left as wide as the
    // actions balances them.
    const int actions = m_actions->sizeHint().width();
    const int title = m_titleRow->sizeHint().width();
    // 16 is the bar's left and right margin together. With a title of 300 and actions of 200, a
    // bar of 800 leaves 800 - 16 - 300 - 400 = 84, so the spacer gets the full 200. At 600 the
    // room is -116 and the spacer shrinks to 84; at 500 it is -216 and the spacer stops at 0.
    const int room = m_appBar->width() - 16 - title - 2 * actions;
    m_leftBalance->setFixedWidth(room >= 0 ? actions : std::max(0, actions + room));
}

void HomeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeTitle();
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        rebuild();
    });
}

void HomeScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeTitle();
}

void HomeScreen::_onDestinationSelected(int index)
{
    // The list is computed again here, and the range check covers a position that the present list
    // does not have.
    const QList<HomeDestination> list = destinations();
    if (index < 0 || index >= list.size()) {
        return;
    }
    const HomeDestination destination = list.at(index);
    if (destination == HomeDestination::navigation) {
        // The map is pushed over the home screen; the highlighted item stays.
        startDetached(_openNavigation());
        return;
    }
    if (destination != m_selectedDestination) {
        m_selectedDestination = destination;
        rebuild();
    }
}

// The pattern of the coroutines below: a page may stay open for long and the screen may be
// destroyed meanwhile, so a QPointer is taken before the first co_await and tested before the
// screen is used again. Without the test, rebuild() would run on a deleted object.
QCoro::Task<> HomeScreen::_openNavigation()
{
    QPointer<HomeScreen> self(this);
    const std::optional<CruisesData> cruise = activeCruise();
    // Offline the navigation item is offered without an active cruise too, so this case occurs in
    // normal use and ends with a notice.
    if (!cruise) {
        SnackBar::show(this, AppState::instance().texts.noActiveCruiseStartCruise, kNoticeDuration);
        co_return;
    }
    auto open = homeJoins().openNavigationMap(this, *cruise);
    co_await std::move(open);
    if (self) {
        rebuild();
    }
}

QCoro::Task<> HomeScreen::_openNotifications()
{
    // Calling an empty std::function would throw, so the method checks for itself although the
    // button is hidden in that case.
    if (!homeJoins().openNotificationDialog) {
        co_return;
    }
    QPointer<HomeScreen> self(this);
    AppState &state = AppState::instance();
    auto load = homeServices().loadNotifications(DataAccessCall{m_overlayHost, true});
    co_await std::move(load);
    // Written before the test of self: the flag belongs to the shared AppState and not to the
    // screen, so it is brought up to date even when the screen has gone while the list was
    // loading.
    state.hasUnreadNotifications = NotificationData::hasUnread();
    if (!self) {
        co_return;
    }
    auto dialog = homeJoins().openNotificationDialog(this, state.texts.notifications);
    co_await std::move(dialog);
    // The dialog may have read or deleted notifications.
    state.hasUnreadNotifications = NotificationData::hasUnread();
    if (self) {
        rebuild();
    }
}

QCoro::Task<> HomeScreen::_openSupportConsole()
{
    QPointer<HomeScreen> self(this);
    auto open = homeJoins().openSupportConsole(this);
    co_await std::move(open);
    if (self) {
        _scheduleRefresh();
    }
}

// There are two ways to the request. With a known conversation the peer is read from its id;
// otherwise the support contact is asked for and the id is formed from the user and that contact.
// After the chat has closed the conversation is looked up anew, so that one begun there is known
// from then on.
QCoro::Task<> HomeScreen::_openSupportChat()
{
    QPointer<HomeScreen> self(this);
    const AppState &state = AppState::instance();
    // A copy, because the user in AppState can change while the coroutine is suspended, and the id
    // and the later search must belong to the same user.
    const QString userId = state.user.id;
    ChatConversationRequest request;
    request.scope = ChatScope::direct;
    request.title = state.texts.support;
    if (!m_supportConversationId.isEmpty()) {
        request.conversationId = m_supportConversationId;
        request.peerUserId = conversationPeerId(m_supportConversationId, userId);
    } else {
        auto ask = homeServices().supportContact();
        const QString contact = co_await std::move(ask);
        if (!self) {
            co_return;
        }
        if (contact.isEmpty()) {
            auto notice = showInfoDialog(this, state.texts.supportCurrentlyUnavailableTryAgain, state.texts.support);
            co_await std::move(notice);
            co_return;
        }
        request.peerUserId = contact;
        request.conversationId = velmar::supportConversationId(userId, contact);
    }
    auto open = homeJoins().openChatConversation(this, request);
    co_await std::move(open);
    if (!self) {
        co_return;
    }
    auto find = homeServices().findSupportConversation(userId);
    const QString current = co_await std::move(find);
    if (self) {
        // An empty result is stored as well; the next opening then asks for the contact again.
        m_supportConversationId = current;
        rebuild();
    }
}

QCoro::Task<> HomeScreen::_openCrewChat()
{
    QPointer<HomeScreen> self(this);
    // Uses the cruise of the last rebuild(), the one for which the button is shown. It is copied
    // into the request, so a rebuild() while the chat is open does not alter the request.
    if (!m_barCruise) {
        co_return;
    }
    ChatConversationRequest request;
    request.cruise = m_barCruise;
    request.conversationId = groupConversationId(m_barCruise->id);
    request.scope = ChatScope::group;
    request.title = AppState::instance().texts.crewChat;
    auto open = homeJoins().openChatConversation(this, request);
    co_await std::move(open);
    if (self) {
        rebuild();
    }
}

// Changes nothing unless the user chooses to go back to the login. In that case offline mode is
// ended and the loaded data dropped before the login page appears, and both happen even if this
// screen has gone in the meantime.
QCoro::Task<> HomeScreen::offlineNotice()
{
    QPointer<HomeScreen> self(this);
    AppState &state = AppState::instance();
    const AppTexts &texts = state.texts;
    auto ask = showConfirmDialog(
        texts.close, texts.backToLogin, texts.onlyNavigationOfflineMapsAvailable, this, texts.offlineModeActive);
    const bool backToLogin = co_await std::move(ask);
    if (!backToLogin) {
        co_return;
    }
    state.offlineMode = false;
    // The restored user's cruises, ships and crew mates must not reach whoever signs in next, even when
    // that user's first load fails.
    forgetSignedInUserData();
    if (!self) {
        co_return;
    }
    // Looked up from this widget and therefore only after the test of self. The current navigator
    // is the fallback when none is found from here; without either, no page is replaced.
    Navigator *navigator = Navigator::of(this);
    if (navigator == nullptr) {
        navigator = Navigator::current();
    }
    if (navigator != nullptr) {
        // Closes every page, this one too: its destruction stops the background work.
        navigator->replaceAll(AuthSessionWatcher::newLoginPage());
    }
}

} // namespace velmar
