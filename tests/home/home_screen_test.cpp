// The home screen in the root window with scripted background services: its destinations, the bar's
// actions, the debounced and queued refresh, the chat notices, the timers and the way back to the sign-in.
#include "home/home_screen.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/global_parameter.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/settings/settings_screen.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "app/widgets/status_chips.h"
#include "auth/auth_session_watcher.h"
#include "backend/database_backend_supabase.h"
#include "cruises/cruise_list_screen.h"
#include "cruises/global_cruise_list.h"
#include "home/home_joins.h"
#include "home/home_navigation_bar.h"
#include "home/home_services.h"
#include "messaging/chat_conversations.h"
#include "messaging/message_notifications.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "platform/notify/desktop_notifications.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar
{
namespace
{

using D = HomeDestination;

const QString kMyId = QStringLiteral("00000000-0000-4000-8000-0000000000aa");

// Wraps a controller of the fixture as the task that a stream service has to return. The stream is
// made from a plain pointer, so the controller must outlive it.
template <typename T>
QCoro::Task<BroadcastStream<T>> streamOf(BroadcastController<T> *controller)
{
    co_return BroadcastStream<T>(controller);
}

// The gate is passed by value, so the waiting coroutine shares its ownership. A test may put a new
// gate into the fixture while an earlier refresh still waits on the old one.
QCoro::Task<> waitFor(std::shared_ptr<Completion<bool>> gate)
{
    co_await gate->wait();
}

// The cruise lasts seven days from the given offset. With -1 it began yesterday and ends in six
// days, so it is under way now; with 3 it still lies ahead.
CruisesData cruise(const char *id, bool skipper, int startOffsetDays)
{
    CruisesData c;
    c.id = QString::fromLatin1(id);
    c.name = QStringLiteral("Cruise ") + c.id;
    c.hasSkipperRights = skipper;
    c.cruisesStartDateTime = QDateTime::currentDateTime().addDays(startOffsetDays);
    c.cruisesEndDateTime = c.cruisesStartDateTime.addDays(7);
    return c;
}

// Shows the real home screen over services that the tests control. Changes are fed in through the
// four controllers, and what the screen does with them is read from the counters and lists below.
class Home : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // Pages then change without an animation, so a test can look at the new page without
        // waiting for one to end.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        state.user.id = kMyId;
        HomeServices &services = homeServices();
        // This lambda is not a coroutine itself: it uses the captured pointer during the call and
        // returns the task of streamOf. Nothing captured has to stay alive while that task runs.
        services.cruisesStream = [this] {
            return streamOf(&cruiseChanges);
        };
        services.shipsCashStream = [this] {
            return streamOf(&cashChanges);
        };
        services.notificationsStream = [this] {
            return streamOf(&newNotifications);
        };
        services.chatStream = [this] {
            return streamOf(&chatMessages);
        };
        services.refreshLoads = [this](QPointer<QWidget>) {
            // Counted when the loads are started and not when they end, so a refresh held at the
            // gate already shows in the number.
            ++refreshes;
            refreshedAt = clock.elapsed();
            // Reads the gate at the moment of the call. A test that exchanges the gate therefore
            // affects the next refresh and not the one in progress.
            return waitFor(refreshGate);
        };
        services.closeChannels = [this] {
            ++channelCloses;
        };
        services.saveNotification = [this](QPointer<QWidget>, NotificationData notification) -> QCoro::Task<bool> {
            // Recorded before the task is made. The inner coroutine captures nothing and takes
            // nothing, so it does not depend on the lifetime of the outer lambda.
            saved << notification;
            return []() -> QCoro::Task<bool> {
                co_return true;
            }();
        };
        services.deleteChatNotifications = [this](QString conversationId) -> QCoro::Task<> {
            cleared << conversationId;
            return []() -> QCoro::Task<> {
                co_return;
            }();
        };
        // Open from the start, so refreshes finish at once. A test that wants to hold one puts a
        // new, uncompleted gate in its place.
        refreshGate->complete(true);
        // Started before a home screen exists, because the refresh service reads the clock and an
        // unstarted timer has no defined elapsed time.
        clock.start();
        root = test::showRoot(QSize(1280, 800));
    }

    void TearDown() override
    {
        // The home screen closes its channels and ends its subscriptions when it goes, and both
        // reach into this fixture. It therefore has to go before anything else is taken down.
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Replaces the whole page stack with a new home screen and returns it once it listens to the
    // chat stream. Without that wait, a message added right after opening could find no listener.
    // Services, joins and global state that the opening reads have to be set before the call.
    HomeScreen *openHome()
    {
        auto *home = new HomeScreen();
        root->navigator()->replaceAll(home);
        // The set-up's subscriptions are made on the event loop.
        EXPECT_TRUE(QTest::qWaitFor([this] {
            return chatMessages.listenerCount() > 0;
        }));
        return home;
    }

    // The controllers are declared before the root, so they are destroyed after it and the streams
    // never point at a controller that is gone.
    BroadcastController<CruisesChange> cruiseChanges;
    BroadcastController<ShipsCashChange> cashChanges;
    BroadcastController<NotificationData> newNotifications;
    BroadcastController<ChatMessage> chatMessages;
    // Shared, because a refresh in progress and the test may both hold it while this member
    // already points to another gate.
    std::shared_ptr<Completion<bool>> refreshGate = std::make_shared<Completion<bool>>();
    QElapsedTimer clock;
    int refreshes = 0;
    // Milliseconds on the clock at which the latest refresh began; -1 as long as there was none.
    qint64 refreshedAt = -1;
    int channelCloses = 0;
    QList<NotificationData> saved;
    // The conversations whose earlier notices the screen asked to delete, in order.
    QStringList cleared;
    std::unique_ptr<MainApp> root;
};

TEST_F(Home, TheDestinationsFollowOfflineModeAndTheActiveCruise)
{
    const struct {
        bool offline;
        bool active;
        QList<D> destinations;
        bool settingsHosted;
    } cases[] = {
        {false, false, {D::cruises, D::settings}, true},
        {false, true, {D::cruises, D::navigation, D::settings}, true},
        {true, false, {D::cruises, D::navigation}, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "offline " << c.offline << ", active " << c.active);
        AppState::instance().offlineMode = c.offline;
        // Set before the screen is opened, because the destinations and the bar are drawn from it.
        activeCruise() = c.active ? std::optional<CruisesData>(cruise("a", true, -1)) : std::nullopt;
        HomeScreen *home = openHome();
        EXPECT_EQ(home->destinations(), c.destinations);
        EXPECT_EQ(home->navigationBar()->items().size(), c.destinations.size());
        EXPECT_EQ(home->settingsScreen() != nullptr, c.settingsHosted);
        // In all three cases the screen opens on the cruise list, whatever else is offered.
        EXPECT_EQ(home->shownPage(), home->cruiseList());
        // The bar: reload online only, the offline chip offline only, crew chat with an active cruise.
        EXPECT_EQ(home->reloadButton()->isVisible(), !c.offline);
        EXPECT_EQ(home->offlineChip()->isVisible(), c.offline);
        EXPECT_EQ(home->crewChatButton()->isVisible(), c.active);
        EXPECT_EQ(home->supportChatButton()->isVisible(), !c.offline);
        EXPECT_TRUE(home->helpButton()->isVisible());
    }
}

// The notifications button is an entry point like the others: without its screen the bar does not show it.
TEST_F(Home, TheNotificationsButtonIsShownOnlyWithItsScreen)
{
    // Has to be empty before the screen is opened, since the button's visibility is decided when
    // the bar is drawn.
    homeJoins().openNotificationDialog = nullptr;
    HomeScreen *home = openHome();
    EXPECT_FALSE(home->notificationsButton()->isVisible());

    QStringList opened;
    homeJoins().openNotificationDialog = [&opened](QWidget *, QString title) -> QCoro::Task<> {
        opened << title;
        return []() -> QCoro::Task<> {
            co_return;
        }();
    };
    // Filling the join does not by itself show the button; the screen looks at it again when it
    // rebuilds.
    home->rebuild();
    ASSERT_TRUE(home->notificationsButton()->isVisible());
    home->notificationsButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&opened] {
            return !opened.isEmpty();
        },
        test::scaledMs()));
    EXPECT_EQ(opened, QStringList{QStringLiteral("Notifications")});
}

// A new notification reaches the desktop with the title and text the dialog shows for it, also before the
// badge has set the desktop notifications up.
TEST_F(Home, ANewNotificationIsShownOnTheDesktopWithItsDisplayTitleAndText)
{
    struct Shown {
        int id;
        QString title;
        QString body;
    };

    QList<Shown> shown;
    // The first callback stands for the desktop and answers true, as if the notification had been
    // shown. The second is left empty.
    DesktopNotifications::instance().setSinkForTests({[&shown](int id, const QString &title, const QString &body) {
                                                          shown << Shown{id, title, body};
                                                          return true;
                                                      },
                                                      {}});
    openHome();
    // Comes after the opening, to undo what the badge may have set up by then. The first
    // notification must then do the initialisation itself, which the last check of the test
    // confirms.
    MessageNotifications::resetForTests();

    NotificationData chat;
    chat.id = QStringLiteral("n-chat");
    chat.notificationClass = NotificationClass::chatMessage;
    chat.sharedDataId = QStringLiteral("group:c1");
    chat.sharedUserName = QStringLiteral("Anna");
    chat.messageText = QStringLiteral("Hello");
    NotificationData broadcast;
    broadcast.id = QStringLiteral("n-broadcast");
    broadcast.notificationClass = NotificationClass::supportBroadcast;
    broadcast.messageTitle = QStringLiteral("Maintenance");
    broadcast.messageText = QStringLiteral("Sunday 8:00 to 9:00");
    newNotifications.add(chat);
    newNotifications.add(broadcast);
    // The result is kept and not asserted here, because a failed assertion would leave the test
    // before the sink is taken out.
    const bool bothShown = QTest::qWaitFor(
        [&shown] {
            return shown.size() == 2;
        },
        test::scaledMs());
    // The sink refers to the local list, so it has to be gone on every way out of the test, the
    // failing one included.
    DesktopNotifications::instance().setSinkForTests({});
    ASSERT_TRUE(bothShown);
    // The title of a chat notice comes from its class and its text puts the sender before the
    // message, as in "Anna: Hello". The broadcast shows its own title and text unchanged.
    EXPECT_EQ(shown.at(0).title, QStringLiteral("Crew chat"));
    EXPECT_EQ(shown.at(0).body, QStringLiteral("Anna: Hello"));
    // The desktop needs a number where the notification has a text id, so the number is derived
    // from that id.
    EXPECT_EQ(shown.at(0).id, MessageNotifications::numericId(QStringLiteral("n-chat")));
    EXPECT_EQ(shown.at(1).title, QStringLiteral("Maintenance"));
    EXPECT_EQ(shown.at(1).body, QStringLiteral("Sunday 8:00 to 9:00"));
    EXPECT_TRUE(MessageNotifications::isInitialised());
}

// The notifications button as the user sees its icon: amber while there is something unread, the normal
// colour while the pointer rests on it, and the normal colour throughout when there is nothing unread.
TEST_F(Home, TheNotificationsButtonDrawsAttentionOnlyWhileSomethingIsUnreadAndNotUnderThePointer)
{
    const QColor amber(0xFFFFC107);
    const QColor normal = AppState::instance().colors.text;
    // The colour of the icon as drawn: its most opaque pixel.
    const auto iconColour = [](const QToolButton *button) {
        // Rendered at the size that the button uses, so the icon is examined as it is drawn there.
        const QImage image = button->icon().pixmap(button->iconSize()).toImage();
        QColor best(Qt::transparent);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Pixels at the edge of a shape are partly transparent, so the fullest one stands
                // for the colour. Among equally opaque pixels the first one found stays.
                if (pixel.alpha() > best.alpha()) {
                    best = pixel;
                }
            }
        }
        best.setAlpha(255);
        return best.rgb();
    };
    // The events are sent directly, which makes the result independent of where the real pointer
    // is. They are handled before the call returns, so the icon can be read on the next line.
    const auto enter = [](QWidget *button) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(button, &event);
    };
    const auto leave = [](QWidget *button) {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(button, &event);
    };

    const struct {
        bool unread;
        QColor resting;
        QColor hovered;
    } cases[] = {{false, normal, normal}, {true, amber, normal}};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.unread ? "unread" : "all read");
        NotificationData notification;
        notification.id = QStringLiteral("n1");
        notification.read = !c.unread;
        // The list holds this one notification, so its read flag alone decides whether the badge
        // is on.
        notificationList() = {notification};
        HomeScreen *home = openHome();
        // The badge is read from the list as the screen opens.
        ASSERT_TRUE(QTest::qWaitFor(
            [&c] {
                return AppState::instance().hasUnreadNotifications == c.unread;
            },
            test::scaledMs()));
        // Draws the bar again now that the unread flag is known to have the expected value.
        home->rebuild();
        auto *button = home->notificationsButton();
        ASSERT_TRUE(button->isVisible());
        EXPECT_EQ(iconColour(button), c.resting.rgb());
        enter(button);
        EXPECT_EQ(iconColour(button), c.hovered.rgb());
        leave(button);
        EXPECT_EQ(iconColour(button), c.resting.rgb());
    }
}

TEST_F(Home, TappingNavigationWithoutAnActiveCruiseShowsTheNoticeAndTheHighlightedItemDoesNothing)
{
    // Offline, navigation is offered without an active cruise. That is the one way to reach the
    // notice, as online the item would be missing.
    AppState::instance().offlineMode = true;
    int mapsOpened = 0;
    homeJoins().openNavigationMap = [&mapsOpened](QWidget *, CruisesData) -> QCoro::Task<> {
        ++mapsOpened;
        return []() -> QCoro::Task<> {
            co_return;
        }();
    };
    HomeScreen *home = openHome();
    const int rebuilds = home->rebuildCount();
    home->_onDestinationSelected(0); // cruises, highlighted already
    // An equal count shows that tapping the highlighted item did not even redraw the screen.
    EXPECT_EQ(home->rebuildCount(), rebuilds);

    home->_onDestinationSelected(1); // navigation
    QTest::qWait(1);
    SnackBar *notice = SnackBar::current(home);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("No active cruise — please start a cruise first."));
    EXPECT_EQ(notice->duration(), std::chrono::milliseconds(4000));
    EXPECT_EQ(mapsOpened, 0);
    // Navigation opens a page of its own and never becomes the selection, so the highlight stays
    // on the cruises.
    EXPECT_EQ(home->navigationBar()->highlighted(), 0);

    // With an active cruise the map opens; the highlighted item stays.
    activeCruise() = cruise("a", true, -1);
    home->_onDestinationSelected(1);
    EXPECT_TRUE(QTest::qWaitFor([&mapsOpened] {
        return mapsOpened == 1;
    }));
    EXPECT_EQ(home->selectedDestination(), D::cruises);
    EXPECT_EQ(home->navigationBar()->highlighted(), 0);
}

TEST_F(Home, TheHighlightFollowsTheSelectedDestinationWhenNavigationAppears)
{
    HomeScreen *home = openHome();
    // Without an active cruise index 1 is settings; after the rebuild below the same index would
    // be navigation. The screen therefore has to remember the destination and not its index.
    home->_onDestinationSelected(1); // settings
    EXPECT_EQ(home->shownPage(), home->settingsScreen());
    EXPECT_EQ(home->navigationBar()->highlighted(), 1);
    activeCruise() = cruise("a", true, -1);
    home->rebuild();
    EXPECT_EQ(home->destinations(), (QList<D>{D::cruises, D::navigation, D::settings}));
    EXPECT_EQ(home->navigationBar()->highlighted(), 2);
    EXPECT_EQ(home->shownPage(), home->settingsScreen());
}

// The debounce timer starts again with each change. The changes come about 40 ms apart and the
// period is 500 ms, so it cannot run out between them.
TEST_F(Home, TenCruiseChangesWithin400MsGiveOneRefresh500MsAfterTheLast)
{
    globalCruiseList() = {cruise("sk", true, -1)};
    HomeScreen *home = openHome();
    CruisesChange change;
    change.event = CruisesChangeEvent::update;
    change.id = QStringLiteral("sk");
    // The change must come from somebody else: the same update made by the user, or by nobody
    // named, is ignored for a cruise they skipper.
    change.lastModifiedByUserId = QStringLiteral("another-user");
    qint64 lastEvent = 0;
    for (int i = 0; i < 10; ++i) {
        cruiseChanges.add(change);
        // Taken before the pause, so it marks the change itself and not the end of the 40 ms that
        // follow.
        lastEvent = clock.elapsed();
        QTest::qWait(40);
    }
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return refreshes == 1;
    }));
    // The period is 500 ms; 10 ms less is accepted because timers and the clock work in whole
    // milliseconds and need not agree exactly.
    EXPECT_GE(refreshedAt - lastEvent, 490);
    QTest::qWait(100);
    EXPECT_EQ(refreshes, 1);

    // The user's own change of a cruise they skipper asks for nothing.
    home->refreshDebounce()->setInterval(10);
    // With the debounce cut to 10 ms, the 100 ms below are long enough for a refresh to show if
    // this change had asked for one.
    change.lastModifiedByUserId = kMyId;
    cruiseChanges.add(change);
    QTest::qWait(100);
    EXPECT_EQ(refreshes, 1);
}

// After a gap in the realtime connection every channel joins again and its stream sends a reload notice:
// together they give one refresh, 500 ms after the last.
TEST_F(Home, TheReloadNoticesOfTheStreamsGiveOneRefresh)
{
    openHome();
    cruiseChanges.addReload();
    cashChanges.addReload();
    newNotifications.addReload();
    chatMessages.addReload();
    // Read after the fourth notice, so the delay is measured from the last of them.
    const qint64 lastNotice = clock.elapsed();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return refreshes == 1;
    }));
    EXPECT_GE(refreshedAt - lastNotice, 490);
    // Longer than the debounce period, so a second refresh still waiting in the timer would have
    // run by the end.
    QTest::qWait(600);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(Home, ARefreshAskedForDuringAnotherRunsOnceMoreAfterItWithTheOverlay)
{
    HomeScreen *home = openHome();
    refreshGate = std::make_shared<Completion<bool>>();
    // Keeps the first gate within reach, since the member is pointed at another one before this
    // refresh is released.
    std::shared_ptr<Completion<bool>> first = refreshGate;
    startDetached(home->_refreshData(false));
    // Already true without waiting: the task runs at once as far as the gate, and the count goes
    // up before that.
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(home->isRefreshing());
    // The reload button during a realtime refresh, twice: one more run, not two and not none.
    refreshGate = std::make_shared<Completion<bool>>();
    // Both clicks fall into the first run. The gate exchanged just before them is still closed, so
    // the run that follows will stop there and its overlay can be looked at.
    home->reloadButton()->click();
    home->reloadButton()->click();
    EXPECT_EQ(refreshes, 1);
    // Ends the first run. The queue then hands out the one noted run, which reads the new gate.
    first->complete(true);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return refreshes == 2;
    }));
    // The first run was started without the overlay; this one has it because the clicks asked for
    // it.
    EXPECT_TRUE(home->overlayHost()->isOverlayShown());
    refreshGate->complete(true);
    ASSERT_TRUE(QTest::qWaitFor([home] {
        return !home->isRefreshing();
    }));
    EXPECT_FALSE(home->overlayHost()->isOverlayShown());
    // Leaves time for a third run to appear if the second click had been queued separately.
    QTest::qWait(20);
    EXPECT_EQ(refreshes, 2);
}

TEST_F(Home, AFailedRefreshKeepsTheCruiseListTheShipsAndTheBadge)
{
    // The application's own loads against a backend that answers nothing.
    test::runTask([]() -> QCoro::Task<> {
        // Nothing is expected to answer at this address, so the loads fail. What was loaded before
        // must survive that failure.
        co_await AppState::instance().preferences().setString(QStringLiteral("backend.url"),
                                                              QStringLiteral("http://127.0.0.1:9"));
        co_await AppState::instance().preferences().setString(QStringLiteral("backend.publishableKey"),
                                                              QStringLiteral("key"));
    }());
    // Only the loads are the application's own; the other services remain scripted and cannot
    // disturb the result.
    homeServices().refreshLoads = HomeServices::defaults().refreshLoads;
    // The cruise that begins later is put first on purpose: the screen must show "a", which began
    // two days ago, ahead of "b", which begins in three.
    globalCruiseList() = {cruise("b", true, 3), cruise("a", false, -2)};
    ShipData ship;
    ship.id = QStringLiteral("ship-1");
    globalShipList() = {ship};
    NotificationData unread;
    unread.id = QStringLiteral("n1");
    notificationList() = {unread};
    HomeScreen *home = openHome();
    // Runs the refresh to its end, so the checks see the state after the failure and not one in
    // between.
    test::runTask(home->_refreshData(false));
    EXPECT_EQ(globalCruiseList().size(), 2);
    EXPECT_EQ(home->cruiseList()->shownCruises().size(), 2);
    EXPECT_EQ(home->cruiseList()->shownCruises().first().id, QStringLiteral("a"));
    EXPECT_EQ(globalShipList().size(), 1);
    EXPECT_EQ(notificationList().size(), 1);
    // The one notification kept in the list is unread, so the badge has to stay on as well.
    EXPECT_TRUE(AppState::instance().hasUnreadNotifications);
    // Takes away the backend that was used with the dead address, so that a later test does not
    // get it.
    DatabaseBackendSupabase::resetForTests();
}

// The text is left empty, so a test that needs one sets it. The message id is derived from the
// conversation and thus differs between cases with different conversations.
ChatMessage chatMessage(ChatScope scope, const QString &conversation, const QString &sender, const QString &recipient)
{
    ChatMessage m;
    m.id = QStringLiteral("m-") + conversation;
    m.scope = scope;
    m.conversationId = conversation;
    m.senderId = sender;
    m.senderName = QStringLiteral("Ivo");
    m.recipientId = recipient;
    return m;
}

TEST_F(Home, ChatMessagesOfOthersBecomeOneNoticePerConversationAndMarkItUnread)
{
    HomeScreen *home = openHome();
    ChatMessage plan = chatMessage(ChatScope::group, QStringLiteral("group:c1"), QStringLiteral("ivo"), {});
    plan.attachmentPath = QStringLiteral("group:c1/3f.pdf");
    plan.attachmentName = QStringLiteral("plan.pdf");
    // The messages belong to different conversations, so a wrong unread mark can be traced to its
    // case and is not hidden by the mark of the first.
    ChatMessage edit = chatMessage(ChatScope::group, QStringLiteral("group:c2"), QStringLiteral("ivo"), {});
    edit.text = QStringLiteral("edited");
    edit.isUpdate = true;
    ChatMessage mine = chatMessage(ChatScope::group, QStringLiteral("group:c3"), kMyId, {});
    mine.text = QStringLiteral("mine");
    ChatMessage others =
        chatMessage(ChatScope::direct, QStringLiteral("direct:c1:x_y"), QStringLiteral("x"), QStringLiteral("y"));
    others.text = QStringLiteral("between others");

    const struct {
        const char *name;
        ChatMessage message;
        bool notified;
        QString text;
    } cases[] = {
        {"an attachment without text", plan, true, QStringLiteral("Attachment: plan.pdf")},
        {"an edit", edit, false, {}},
        {"the user's own message", mine, false, {}},
        {"a direct message between two others", others, false, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The lists belong to the fixture and collect over all cases, so each case starts by
        // emptying them.
        saved.clear();
        cleared.clear();
        chatMessages.add(c.message);
        if (c.notified) {
            ASSERT_TRUE(QTest::qWaitFor([this] {
                // The notice is saved by a task on the event loop, so it is not there yet when add
                // returns.
                return saved.size() == 1;
            }));
            const NotificationData &notice = saved.first();
            EXPECT_EQ(notice.notificationClass, NotificationClass::chatMessage);
            EXPECT_EQ(notice.userId, kMyId);
            // The notice belongs to the receiving user; the sender is kept in the shared fields,
            // from which the display text is built.
            EXPECT_EQ(notice.sharedUserId, c.message.senderId);
            EXPECT_EQ(notice.sharedUserName, QStringLiteral("Ivo"));
            EXPECT_EQ(notice.sharedDataId, c.message.conversationId);
            EXPECT_EQ(notice.messageText, c.text);
            EXPECT_FALSE(notice.read);
            // The older notices of the conversation are deleted along with saving the new one,
            // which leaves one for each conversation however many messages arrive.
            EXPECT_EQ(cleared, QStringList{c.message.conversationId});
        } else {
            // There is no event to wait for when nothing should happen, so the loop gets a fixed
            // 30 ms in which a wrong notice could appear.
            QTest::qWait(30);
            EXPECT_TRUE(saved.isEmpty());
            EXPECT_TRUE(cleared.isEmpty());
        }
        // Holds for both kinds of case: a conversation is marked unread exactly when its message
        // was announced.
        EXPECT_EQ(isConversationUnread(c.message.conversationId), c.notified);
    }
    // The unread set is kept in the settings store.
    EXPECT_EQ(AppState::instance().preferences().getStringList(QStringLiteral("chatUnreadConversations")),
              std::optional<QStringList>(QStringList{QStringLiteral("group:c1")}));
    // None of these messages belongs to a support conversation, so none may be remembered as one.
    EXPECT_EQ(home->supportConversationId(), QString());
}

TEST_F(Home, ASupportMessageOnScreenIsRememberedButNotAnnounced)
{
    HomeScreen *home = openHome();
    const QString support = supportConversationId(kMyId, QStringLiteral("00000000-0000-4000-8000-0000000000ff"));
    // Marks the conversation as the one on screen, which is what keeps the message from being
    // announced.
    AppState::instance().activeChatConversationId = support;
    ChatMessage answer =
        chatMessage(ChatScope::direct, support, QStringLiteral("00000000-0000-4000-8000-0000000000ff"), kMyId);
    answer.text = QStringLiteral("How can we help?");
    chatMessages.add(answer);
    // The remembered id is the sign that the message has been handled. Checking for a missing
    // notice before that would pass even if one were still to come.
    ASSERT_TRUE(QTest::qWaitFor([home, &support] {
        return home->supportConversationId() == support;
    }));
    QTest::qWait(20);
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_FALSE(isConversationUnread(support));
}

TEST_F(Home, TheFirstPositionTickComesOnePeriodAfterOpeningAndTheDailyEntryIsAskedForOncePresent)
{
    // Given in seconds, while the timer works in milliseconds: 300 becomes an interval of 300000.
    globalParameters().actualPositionRefreshTime = 300;
    activeCruise() = cruise("a", true, -1);
    int positions = 0;
    homeServices().readPosition = [&positions]() -> QCoro::Task<GeoPosition> {
        ++positions;
        return []() -> QCoro::Task<GeoPosition> {
            co_return GeoPosition{43.5, 16.4};
        }();
    };
    using Outcome = AutomaticEntryOutcome;
    // The script of the entry check: the first answer is that it is too early, the second that the
    // entry was created. Any further question would be answered with present.
    QList<Outcome> answers{Outcome::notYet, Outcome::created};
    int checks = 0;
    QWidget *context = nullptr;
    homeJoins().createAutomaticLogbookEntryIfDue =
        [&checks, &answers, &context](QDateTime, QPointer<QWidget> on) -> QCoro::Task<Outcome> {
        // The count before the increment serves as the index, and an index past the end gives the
        // fallback value and no error.
        const Outcome answer = answers.value(checks, Outcome::present);
        ++checks;
        context = on.data();
        // The answer is handed over as a parameter and so lives in the coroutine's frame, not in
        // the lambda, which is gone after this statement.
        return [](Outcome answer) -> QCoro::Task<Outcome> {
            co_return answer;
        }(answer);
    };
    HomeScreen *home = openHome();
    EXPECT_TRUE(home->positionTimer()->isActive());
    EXPECT_EQ(home->positionTimer()->interval(), 300000);
    // Long enough to notice a reading made right at the opening; with the real period none may
    // come yet.
    QTest::qWait(30);
    EXPECT_EQ(positions, 0);
    EXPECT_EQ(checks, 0);

    // Shortened: each tick reads the position; the entry is asked for until today's exists.
    home->positionTimer()->setInterval(15);
    // Four ticks are needed to see the questions stop: the first gets "not yet", the second
    // "created", and the third and fourth must no longer ask. That makes four positions and two
    // checks.
    ASSERT_TRUE(QTest::qWaitFor([&positions] {
        return positions >= 4;
    }));
    EXPECT_EQ(AppState::instance().lastPosition, (GeoPosition{43.5, 16.4}));
    EXPECT_EQ(checks, 2);
    ASSERT_TRUE(home->lastAutomaticLogbookDay().has_value());
    // Remembering the day is what silences the later ticks, and it allows the question again on
    // another day.
    EXPECT_EQ(home->lastAutomaticLogbookDay()->date(), QDate::currentDate());
    // The join receives the home screen itself as its context, and not the root or an inner page.
    EXPECT_EQ(context, home);
    // The helper names the cruise "Cruise a", so the line ends in "cruise Cruise a".
    const QString created = QStringLiteral("HomeScreen - _logbookDataRefresh: New logbook entry created for cruise ")
                            + activeCruise()->name;
    const auto &history = AppState::instance().logger().history();
    // Counts exact matches at debug level; one line shows that the creation was reported on a
    // single tick.
    EXPECT_EQ(std::count_if(history.cbegin(),
                            history.cend(),
                            [&created](const LogEntry &entry) {
                                return entry.level == LogLevel::Debug && entry.message == created;
                            }),
              1);
}

TEST_F(Home, AProbeThatFailsThenSucceedsShowsAndHidesTheConnectionIconWithTwoRebuilds)
{
    // The set-up's probe, then three more.
    QList<bool> answers{true, false, false, true};
    homeServices().probeInternet = [&answers]() -> QCoro::Task<bool> {
        // When the script is used up the answer is true, which is no change after the last
        // scripted one. A further probe would therefore neither show the icon nor cause a rebuild.
        const bool answer = answers.isEmpty() ? true : answers.takeFirst();
        return [](bool answer) -> QCoro::Task<bool> {
            co_return answer;
        }(answer);
    };
    HomeScreen *home = openHome();
    QTest::qWait(10);
    EXPECT_FALSE(home->noConnection());
    // Taken after the set-up has settled, so the difference at the end counts just the three
    // probes below.
    const int rebuilds = home->rebuildCount();
    test::runTask(home->checkConnectivity());
    EXPECT_TRUE(home->noConnection());
    EXPECT_TRUE(home->connectionIcon()->isVisible());
    // The second failure in a row changes nothing, so it must not rebuild the screen.
    test::runTask(home->checkConnectivity());
    test::runTask(home->checkConnectivity());
    EXPECT_FALSE(home->noConnection());
    EXPECT_FALSE(home->connectionIcon()->isVisible());
    // Four answers in the order true, false, false, true contain two changes, and a rebuild
    // belongs to a change and not to a probe.
    EXPECT_EQ(home->rebuildCount() - rebuilds, 2);
    EXPECT_EQ(home->connectivityTimer()->interval(), 10000);
    EXPECT_TRUE(home->connectivityTimer()->isActive());
}

TEST_F(Home, OfflineAFailedProbeShowsNoConnectionIcon)
{
    AppState::instance().offlineMode = true;
    homeServices().probeInternet = []() -> QCoro::Task<bool> {
        co_return false;
    };
    HomeScreen *home = openHome();
    QTest::qWait(10);
    // The state is recorded offline too. Only the icon is held back, because the user has chosen
    // to work without a connection and the offline chip already says so.
    EXPECT_TRUE(home->noConnection());
    EXPECT_FALSE(home->connectionIcon()->isVisible());
}

TEST_F(Home, BackToLoginLeavesExactlyTheSignInPageForgettingTheUserAndCloseKeepsBoth)
{
    AuthSessionWatcher::loginPageFactory = [] {
        auto *page = new QWidget();
        // The name makes the page recognisable among the navigator's pages, since it is otherwise
        // a plain widget.
        page->setObjectName(QStringLiteral("signIn"));
        return page;
    };
    ShipData ship;
    ship.id = QStringLiteral("ship-1");
    // The harmless choice comes first. Its home screen stays open and is removed at the start of
    // the second round.
    for (const bool backToLogin : {false, true}) {
        SCOPED_TRACE(backToLogin);
        // The restored user's data, which the next user of the device must never see.
        AppState::instance().offlineMode = true;
        AppState::instance().user.id = kMe;
        globalCruiseList() = {cruise("restored", true, -1)};
        // Chooses from the global list, so the list has to be filled before this call. The cruise
        // is under way now and can be chosen.
        CruisesData::selectActiveCruise();
        globalShipList() = {ship};
        // A plain page lies under the home screen, so the stack has two pages when the dialog
        // opens. Going back to the sign-in must remove this one too and not just the top.
        root->navigator()->replaceAll(new QWidget());
        QTest::qWait(1);
        // Set back after the wait above: in the second round the home screen left over from the
        // first closes its channels there, and that must not be counted.
        channelCloses = 0;
        auto *home = new HomeScreen();
        root->navigator()->push(home);
        // Becomes null when the screen is deleted, which makes the deletion visible without
        // touching the object.
        QPointer<HomeScreen> alive(home);
        // Detached, because the task waits for the user's answer, and the test has to go on in
        // order to give it.
        startDetached(home->offlineNotice());
        AppDialog *dialog = test::waitForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Offline mode active"));
        const QString label = backToLogin ? QStringLiteral("Back to login") : QStringLiteral("Close");
        QPushButton *button = nullptr;
        // The button is found by its visible label, so the test also fails when the wording
        // changes.
        for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
            if (candidate->text() == label) {
                button = candidate;
            }
        }
        ASSERT_NE(button, nullptr);
        button->click();
        if (backToLogin) {
            // The screen is not deleted during the click, so the checks on what it leaves behind
            // have to wait for it.
            ASSERT_TRUE(QTest::qWaitFor([&alive] {
                return alive.isNull();
            }));
            EXPECT_EQ(root->navigator()->depth(), 1);
            EXPECT_EQ(root->navigator()->top()->objectName(), QStringLiteral("signIn"));
            EXPECT_FALSE(AppState::instance().offlineMode);
            // The home's tear-down closed the realtime channels.
            EXPECT_EQ(channelCloses, 1);
            EXPECT_TRUE(AppState::instance().user.id.isEmpty());
            EXPECT_TRUE(globalCruiseList().isEmpty());
            EXPECT_FALSE(activeCruise());
            EXPECT_TRUE(globalShipList().isEmpty());
        } else {
            // Gives a wrong removal of the page time to happen before the test looks for it.
            QTest::qWait(20);
            // Closing the notice changes nothing: the page, the offline mode, the user and the
            // loaded data all stay as they were.
            EXPECT_FALSE(alive.isNull());
            EXPECT_EQ(root->navigator()->top(), home);
            EXPECT_TRUE(AppState::instance().offlineMode);
            EXPECT_EQ(AppState::instance().user.id, kMe);
            EXPECT_EQ(globalCruiseList().size(), 1);
            EXPECT_TRUE(activeCruise());
            EXPECT_EQ(globalShipList().size(), 1);
        }
    }
}

TEST_F(Home, ClosingTheHomeEndsItsSubscriptionsTimersAndChannels)
{
    HomeScreen *home = openHome();
    // One listener each, so the screen does not subscribe twice to the same stream.
    EXPECT_EQ(cruiseChanges.listenerCount(), 1);
    EXPECT_EQ(newNotifications.listenerCount(), 1);
    root->navigator()->replaceAll(new QWidget());
    // The deletion happens on the event loop, and the subscriptions and the channels end with it.
    QTest::qWait(1);
    EXPECT_EQ(cruiseChanges.listenerCount(), 0);
    EXPECT_EQ(cashChanges.listenerCount(), 0);
    EXPECT_EQ(newNotifications.listenerCount(), 0);
    EXPECT_EQ(chatMessages.listenerCount(), 0);
    // One call closes the channels of all four streams together.
    EXPECT_EQ(channelCloses, 1);
    Q_UNUSED(home);
}

TEST_F(Home, ASupporterGetsTheConsoleWithItsDotAndOthersTheSupportChat)
{
    homeServices().isSupporter = []() -> QCoro::Task<bool> {
        co_return true;
    };
    // The conversation is between two other ids. The dot of the console has to light up for it
    // although the user does not appear in it.
    markConversationUnread(QStringLiteral("direct:support:a_b"));
    HomeScreen *home = openHome();
    // The answer arrives after the screen has been drawn, so the console replaces the support chat
    // only then.
    ASSERT_TRUE(QTest::qWaitFor([home] {
        return home->isSupporter();
    }));
    EXPECT_TRUE(home->supportConsoleButton()->isVisible());
    EXPECT_FALSE(home->supportChatButton()->isVisible());
    EXPECT_TRUE(home->supportDotShown());
}

TEST_F(Home, TheSupportChatOpensTheContactsConversationOrTellsThatSupportIsAway)
{
    const QString contact = QStringLiteral("00000000-0000-4000-8000-000000000001");
    QList<ChatConversationRequest> opened;
    homeJoins().openChatConversation = [&opened](QWidget *, ChatConversationRequest request) -> QCoro::Task<> {
        opened << request;
        return []() -> QCoro::Task<> {
            co_return;
        }();
    };
    // Captured by reference in the service below, so a later assignment changes the next answer.
    // Empty means that there is no contact.
    QString contactAnswer;
    homeServices().supportContact = [&contactAnswer]() -> QCoro::Task<QString> {
        return [](QString answer) -> QCoro::Task<QString> {
            co_return answer;
        }(contactAnswer);
    };
    // What the backend finds when it is asked after the chat was opened; it is exchanged between
    // the steps in the same way.
    QString storedConversation;
    homeServices().findSupportConversation = [&storedConversation](QString) -> QCoro::Task<QString> {
        return [](QString answer) -> QCoro::Task<QString> {
            co_return answer;
        }(storedConversation);
    };
    HomeScreen *home = openHome();

    // No contact: the notice, and no conversation.
    startDetached(home->_openSupportChat());
    // The call was started detached because it waits for this dialog to be closed. The two calls
    // further down open no dialog and can be run to their end.
    AppDialog *dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Support"));
    EXPECT_EQ(test::dialogTexts(dialog).message,
              QStringLiteral("Support is currently unavailable. Please try again later."));
    test::pressClose(dialog);
    EXPECT_TRUE(opened.isEmpty());

    // A contact: the support conversation of the two; afterwards the backend's answer is kept.
    contactAnswer = contact;
    storedConversation = supportConversationId(kMyId, contact);
    test::runTask(home->_openSupportChat());
    ASSERT_EQ(opened.size(), 1);
    // The id names both people after the prefix. The one ending in 01 stands before the one ending
    // in aa, although the user's own id was passed first.
    EXPECT_EQ(opened.first().conversationId, QStringLiteral("direct:support:") + contact + QLatin1Char('_') + kMyId);
    EXPECT_EQ(opened.first().peerUserId, contact);
    EXPECT_EQ(opened.first().scope, ChatScope::direct);
    // A support conversation belongs to no cruise, unlike the crew chat.
    EXPECT_FALSE(opened.first().cruise.has_value());
    EXPECT_EQ(home->supportConversationId(), storedConversation);

    // Known now: the peer is read from the conversation; an empty answer afterwards clears it.
    storedConversation.clear();
    test::runTask(home->_openSupportChat());
    ASSERT_EQ(opened.size(), 2);
    // The conversation remembered from the previous call holds both ids, and the peer is the one
    // that is not the user.
    EXPECT_EQ(opened.last().peerUserId, contact);
    // The backend's answer replaces the remembered id even when it is empty, so a conversation
    // that no longer exists is forgotten.
    EXPECT_EQ(home->supportConversationId(), QString());
}

TEST_F(Home, TheCrewChatOpensTheGroupConversationOfTheCruiseActiveAtTheLastDrawing)
{
    // Has to be set before the opening: the button uses the cruise known when the bar was last
    // drawn.
    activeCruise() = cruise("c7", true, -1);
    QList<ChatConversationRequest> opened;
    homeJoins().openChatConversation = [&opened](QWidget *, ChatConversationRequest request) -> QCoro::Task<> {
        opened << request;
        return []() -> QCoro::Task<> {
            co_return;
        }();
    };
    HomeScreen *home = openHome();
    home->crewChatButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&opened] {
        return opened.size() == 1;
    }));
    // The id of a group conversation is made from the cruise id, here "group:" and "c7", so the
    // whole crew shares one.
    EXPECT_EQ(opened.first().conversationId, QStringLiteral("group:c7"));
    EXPECT_EQ(opened.first().scope, ChatScope::group);
    EXPECT_EQ(opened.first().title, QStringLiteral("Crew chat"));
    // A group has no single partner, so the request leaves the peer empty.
    EXPECT_EQ(opened.first().peerUserId, QString());
}

} // namespace
} // namespace velmar
