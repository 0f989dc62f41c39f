// What the end of a session leaves in memory for the next user of this device.
#include "auth/session_end.h"

#include "app/app_state.h"
#include "cruises/global_cruise_list.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace velmar
{
namespace
{

class SessionEnd : public test::AppFixture
{
};

TEST_F(SessionEnd, ForgettingTheUserEmptiesTheCruiseAndShipListsAndTellsTheScreens)
{
    // Everything the call has to clear gets a value first; a check on a field that was empty from
    // the start would pass even if nothing were cleared.
    AppState &state = AppState::instance();
    state.user.id = QStringLiteral("user-1");
    state.idleTimer.start(60000);
    CruisesData cruise;
    cruise.id = QStringLiteral("cruise-1");
    cruise.hasSkipperRights = true;
    globalCruiseList() = {cruise};
    activeCruise() = cruise;
    activatedCruiseId() = QStringLiteral("cruise-1");
    deactivatedCruiseId() = QStringLiteral("cruise-2");
    ShipData ship;
    ship.id = QStringLiteral("ship-1");
    globalShipList() = {ship};

    // The spies are attached after the lists are filled, so the counts below hold only what the
    // call itself sends.
    CruiseListNotifier &notifier = CruiseListNotifier::instance();
    QSignalSpy listChanged(&notifier, &CruiseListNotifier::globalCruiseListChanged);
    QSignalSpy activeChanged(&notifier, &CruiseListNotifier::activeCruiseChanged);
    QSignalSpy shipsChanged(&notifier, &CruiseListNotifier::globalShipListChanged);

    forgetSignedInUserData();

    EXPECT_TRUE(state.user.id.isEmpty());
    EXPECT_FALSE(state.idleTimer.isActive());
    EXPECT_TRUE(globalCruiseList().isEmpty());
    // The cruise and the two ids must hold no value at all; an id with empty text would fail here.
    EXPECT_FALSE(activeCruise());
    EXPECT_FALSE(activatedCruiseId());
    EXPECT_FALSE(deactivatedCruiseId());
    EXPECT_TRUE(globalShipList().isEmpty());
    // No event loop runs before the counts are read, so each signal must be emitted before the
    // call returns.
    EXPECT_EQ(listChanged.count(), 1);
    EXPECT_EQ(activeChanged.count(), 1);
    EXPECT_EQ(shipsChanged.count(), 1);
}

} // namespace
} // namespace velmar
