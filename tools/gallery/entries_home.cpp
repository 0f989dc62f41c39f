// Gallery pictures of the home screen: the cruise list with sample cruises online, the search, an empty list,
// offline with its notice, and the notice of a cruise made active by hand.
#include "app/app_state.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/snack_bar.h"
#include "cruises/cruise_list_screen.h"
#include "cruises/cruise_statistics_card.h"
#include "cruises/global_cruise_list.h"
#include "gallery.h"
#include "home/home_screen.h"
#include "home/home_services.h"
#include "messaging/notification_data.h"
#include "platform/ui/icon_font.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <QToolButton>

namespace velmar::gallery
{
namespace
{

// Fills the application's global state with a sample user, a notification and four cruises, then
// shows the real home screen on it and operates it as a user would. The state is shared by all
// entries, so each one calls sampleState before homePage, and further changes to the starting
// state belong between the two. When the home screen is destroyed, it clears the cruises, the
// notifications and the offline flag again. Short waits after each step let the event loop bring
// the screen up to date.
CruisesData sampleCruise(const QString &name,
                         const QString &description,
                         const QDate &start,
                         int days,
                         double distance,
                         double speed,
                         double engineHours,
                         const QString &picture)
{
    // Fields not set below keep the values of newDefault.
    CruisesData cruise = CruisesData::newDefault(QDateTime(start, QTime(10, 0)));
    cruise.name = name;
    cruise.description = description;
    // The end is counted in days from the start: a cruise that began three days ago with days = 7
    // ends four days from now at 18:00.
    cruise.cruisesEndDateTime = QDateTime(start.addDays(days), QTime(18, 0));
    cruise.totalDistance = distance;
    cruise.avgSpeed = speed;
    cruise.totalEngineHours = engineHours;
    cruise.cruisesImageUint8ListString = picture;
    return cruise;
}

// Replaces the global state before a home screen exists. Offline leaves the notification list
// empty and the unread flag off; without cruises it stops after the reset, so the list stays empty
// and no cruise is active.
void sampleState(bool offline, bool withCruises)
{
    AppState &state = AppState::instance();
    UserData user = UserData::filled();
    user.id = QStringLiteral("b5c1d1de-0000-4000-8000-000000000001");
    user.name = QStringLiteral("Marta Kovač");
    user.email = QStringLiteral("marta.kovac@example.org");
    state.user = user;
    state.offlineMode = offline;
    state.hasUnreadNotifications = !offline;
    // Installed before the home screen is made, so the screen finds the quiet services from the
    // start.
    homeServices() = HomeServices::quiet();
    notificationList().clear();
    if (!offline) {
        // One unread notification lights the badge.
        notificationList() << NotificationData::create(NotificationClass::chatMessage,
                                                       QDateTime::currentDateTime(),
                                                       QStringLiteral("crew-mate"),
                                                       QStringLiteral("Ivo"),
                                                       user.id,
                                                       QString(),
                                                       QStringLiteral("group:dalmatia"),
                                                       QStringLiteral("Ahoy!"));
    }
    // Comes before the early return, so that the empty list does not show cruises left by an
    // earlier entry.
    resetGlobalCruiseStateForTests();
    if (!withCruises) {
        return;
    }
    // All dates are relative to today, so the mix stays the same whenever the pictures are taken:
    // Dalmatia is under way, Kornati ended 54 days ago, the Baltic starts in 40 days and the
    // regatta ended 197 days ago.
    const QDate today = QDate::currentDate();
    CruisesData dalmatia = sampleCruise(QStringLiteral("Dalmatian islands"),
                                        QStringLiteral("Split – Hvar – Vis – Korčula and back, two nights at anchor "
                                                       "in Stončica bay."),
                                        today.addDays(-3),
                                        7,
                                        123.456,
                                        5.8,
                                        6.25,
                                        sampleCover(QColor(0xFF4FC3F7), QColor(0xFF01579B)));
    CruisesData kornati = sampleCruise(QStringLiteral("Kornati training week"),
                                       QStringLiteral("Skipper training with night sailing and man-overboard drills."),
                                       today.addDays(-60),
                                       6,
                                       212.0,
                                       6.4,
                                       11.5,
                                       sampleCover(QColor(0xFF80CBC4), QColor(0xFF00695C)));
    CruisesData baltic = sampleCruise(QStringLiteral("Baltic summer"),
                                      QStringLiteral("Kiel to Copenhagen with the whole family."),
                                      today.addDays(40),
                                      14,
                                      0.0,
                                      0.0,
                                      0.0,
                                      sampleCover(QColor(0xFF9FA8DA), QColor(0xFF283593)));
    // Covers sparse data: no description and an average speed of zero despite a distance.
    CruisesData regatta = sampleCruise(QStringLiteral("Autumn regatta"),
                                       QString(),
                                       today.addDays(-200),
                                       3,
                                       48.2,
                                       0.0,
                                       1.25,
                                       sampleCover(QColor(0xFFFFCC80), QColor(0xFFE65100)));
    // The rights have to be set before the cruises are put into the list and made active below, so
    // that both places carry them.
    dalmatia.hasSkipperRights = true;
    kornati.hasSkipperRights = true;
    globalCruiseList() = {regatta, kornati, dalmatia, baltic};
    activeCruise() = dalmatia;
}

// Shows a home screen on the state prepared by sampleState and ties the clean-up of that state to
// the screen's life.
HomeScreen *homePage(QWidget *root)
{
    auto *home = new HomeScreen();
    // Runs when the home screen goes away, so the next entry does not inherit offline mode,
    // cruises or notifications. The function captures nothing and touches global state only, so it
    // does not depend on the screen being destroyed. The sample user and the quiet services stay
    // in place.
    QObject::connect(home, &QObject::destroyed, [] {
        AppState::instance().offlineMode = false;
        AppState::instance().hasUnreadNotifications = false;
        resetGlobalCruiseStateForTests();
        notificationList().clear();
    });
    showPage(root, home);
    QTest::qWait(20);
    return home;
}

VELMAR_GALLERY_ENTRY("home-cruises", [](QWidget *root) -> QWidget * {
    sampleState(false, true);
    homePage(root);
    return root;
});

// Offline, so that opening the search loads nothing.
VELMAR_GALLERY_ENTRY("home-cruises-search", [](QWidget *root) -> QWidget * {
    sampleState(true, true);
    HomeScreen *home = homePage(root);
    CruiseListScreen *list = home->cruiseList();
    // The search is opened by its button, and the wait after it lets the field appear before keys
    // are sent to it.
    list->searchButton()->click();
    QTest::qWait(20);
    // Typed as key presses, so the field reacts as it does to a user. Among the sample cruises the
    // word occurs only in the name "Dalmatian islands".
    QTest::keyClicks(list->searchField()->editor(), QStringLiteral("island"));
    QTest::qWait(20);
    return root;
});

VELMAR_GALLERY_ENTRY("home-cruises-empty", [](QWidget *root) -> QWidget * {
    sampleState(false, false);
    homePage(root);
    return root;
});

VELMAR_GALLERY_ENTRY("home-cruise-set-inactive", [](QWidget *root) -> QWidget * {
    sampleState(false, true);
    HomeScreen *home = homePage(root);
    // Looks for the active card, which belongs to the Dalmatian cruise, and toggles it. The loop
    // ends right there, so the cards are not walked any further after the change.
    for (CruiseStatisticsCard *card : home->cruiseList()->cards()) {
        if (card->isActiveCard()) {
            card->toggleActive();
            break;
        }
    }
    QTest::qWait(20);
    return root;
});

VELMAR_GALLERY_ENTRY("home-offline-no-active-cruise", [](QWidget *root) -> QWidget * {
    sampleState(true, true);
    // sampleState makes a cruise active, so it is taken away afterwards, and before the home
    // screen is built. The four cruises stay in the list.
    activeCruise().reset();
    HomeScreen *home = homePage(root);
    // Calls the handler for choosing a destination directly, in place of a tap on the navigation,
    // while the app is offline and has no active cruise.
    home->_onDestinationSelected(1);
    QTest::qWait(20);
    return root;
});

} // namespace
} // namespace velmar::gallery
