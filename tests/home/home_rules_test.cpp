// The home screen's decisions without a window: its destinations, which realtime changes concern the user,
// what a chat message leads to, and the queue that keeps a refresh asked for during another.
#include "home/home_rules.h"

#include "app/app_state.h"
#include "cruises/global_cruise_list.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

namespace velmar
{
namespace
{

using D = HomeDestination;

// The rules take the change or message as an argument but read the loaded cruises from the global
// list. The set-up therefore fills that list with one cruise for each role.
class HomeRules : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
        // The user skippers "sk" and sails as crew on "crew"; "gone" is not in the list.
        CruisesData skipper;
        skipper.id = QStringLiteral("sk");
        skipper.hasSkipperRights = true;
        // Differs from the cruise's own id, so a rule that compared the wrong one of the two would
        // fail the cash cases.
        skipper.shipsCash.id = QStringLiteral("cash-sk");
        ShipsCashMovement booking;
        // The deletion of a booking names the booking and no cash, so it can be recognised only
        // through the movements of the listed cruises.
        booking.id = QStringLiteral("booking-1");
        skipper.shipsCash.movements = {booking};
        CruisesData crew;
        crew.id = QStringLiteral("crew");
        crew.hasSkipperRights = false;
        crew.shipsCash.id = QStringLiteral("cash-crew");
        globalCruiseList() = {skipper, crew};
    }
};

const QString kMe = QStringLiteral("me");

TEST_F(HomeRules, DestinationsFollowOfflineModeAndTheActiveCruise)
{
    // Online, navigation depends on the active cruise. Offline it is offered with or without one,
    // and settings is missing in both rows.
    const struct {
        bool offline;
        bool active;
        QList<D> expected;
    } cases[] = {
        {false, false, {D::cruises, D::settings}},
        {false, true, {D::cruises, D::navigation, D::settings}},
        {true, false, {D::cruises, D::navigation}},
        {true, true, {D::cruises, D::navigation}},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(homeDestinations(c.offline, c.active), c.expected) << c.offline << c.active;
    }
    // The highlighted item follows the selection wherever it stands now, else the first item.
    EXPECT_EQ(highlightedDestinationIndex({D::cruises, D::settings}, D::settings), 1);
    // The same selection moves from index 1 to index 2 once navigation stands before it, so an
    // index must not be kept across a change of the list.
    EXPECT_EQ(highlightedDestinationIndex({D::cruises, D::navigation, D::settings}, D::settings), 2);
    // Settings is not offered here, which gives index 0 and not an invalid index.
    EXPECT_EQ(highlightedDestinationIndex({D::cruises, D::navigation}, D::settings), 0);
    EXPECT_EQ(homeDestinationText(D::navigation), QStringLiteral("_HomeDestination.navigation"));
}

// The rule differs by event. An insert counts when it names the user. An update of a listed
// skipper cruise counts when somebody else is known to have made it, and of a listed crew cruise
// even when the user made it. An update of an unlisted cruise needs the user's name in it. A
// delete counts for a listed crew cruise alone.
TEST_F(HomeRules, OnlyCruiseChangesThatConcernTheUserAskForARefresh)
{
    using E = CruisesChangeEvent;

    const struct {
        const char *name;
        // The fields are the event, the cruise id, the comma-separated ids of the people named and
        // the id of whoever changed it last. In "a,me,b" the user is the second of three.
        CruisesChange change;
        bool refresh;
    } cases[] = {
        {"insert naming me", {E::insert, {}, QStringLiteral("a,me,b"), {}}, true},
        {"insert of others", {E::insert, {}, QStringLiteral("a,b"), {}}, false},
        {"update of my skipper cruise by me", {E::update, QStringLiteral("sk"), QStringLiteral("me"), kMe}, false},
        {"update of my skipper cruise, nobody named",
         {E::update, QStringLiteral("sk"), QStringLiteral("me"), {}},
         false},
        {"update of my skipper cruise by another", {E::update, QStringLiteral("sk"), {}, QStringLiteral("x")}, true},
        {"update of a crew cruise by me", {E::update, QStringLiteral("crew"), {}, kMe}, true},
        {"update naming me of a cruise not loaded", {E::update, QStringLiteral("new"), QStringLiteral("me"), {}}, true},
        {"update of a stranger's cruise",
         {E::update, QStringLiteral("other"), QStringLiteral("x"), QStringLiteral("x")},
         false},
        {"delete of my skipper cruise", {E::delete_, QStringLiteral("sk"), {}, {}}, false},
        {"delete of a crew cruise", {E::delete_, QStringLiteral("crew"), {}, {}}, true},
        {"delete of a cruise not in the list", {E::delete_, QStringLiteral("gone"), {}, {}}, false},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(cruisesChangeConcernsUser(c.change, kMe), c.refresh) << c.name;
    }
}

// Inserts and updates are matched by the id of the cash, deletes by the id of the booking. An
// empty cash id matches no listed cash and asks for nothing.
TEST_F(HomeRules, ShipsCashChangesCountForTheCashesOfTheListOnly)
{
    using E = ShipsCashChangeEvent;

    const struct {
        const char *name;
        ShipsCashChange change;
        bool refresh;
    } cases[] = {
        {"insert into a listed cash", {E::insert, QStringLiteral("cash-crew"), {}}, true},
        {"update of a listed cash", {E::update, QStringLiteral("cash-sk"), {}}, true},
        {"insert into another cash", {E::insert, QStringLiteral("cash-x"), {}}, false},
        {"insert without a cash id", {E::insert, {}, {}}, false},
        {"delete of a listed booking", {E::delete_, {}, QStringLiteral("booking-1")}, true},
        {"delete of another booking", {E::delete_, {}, QStringLiteral("booking-9")}, false},
    };

    // No user id is passed: a cash concerns the user exactly when its cruise is in the global
    // list.
    for (const auto &c : cases) {
        EXPECT_EQ(shipsCashChangeConcernsUser(c.change), c.refresh) << c.name;
    }
}

// Builds a new message with the text "Ahoy"; the tests set the edit flag themselves. A group
// message has no recipient and is given an empty one.
ChatMessage message(ChatScope scope, const QString &conversation, const QString &sender, const QString &recipient)
{
    ChatMessage m;
    m.scope = scope;
    m.conversationId = conversation;
    m.senderId = sender;
    m.senderName = QStringLiteral("Ivo");
    m.recipientId = recipient;
    m.text = QStringLiteral("Ahoy");
    return m;
}

TEST_F(HomeRules, AChatMessageIsAnnouncedUnlessItIsMineAnEditOrForSomebodyElse)
{
    const QString group = QStringLiteral("group:c1");
    const QString support = QStringLiteral("direct:support:me_sup");
    // Equal to the mate's message in the first row except for the flag, so the flag alone accounts
    // for the different result.
    ChatMessage edit = message(ChatScope::group, group, QStringLiteral("ivo"), {});
    edit.isUpdate = true;

    const struct {
        const char *name;
        ChatMessage message;
        // Empty means that no support conversation is known yet.
        QString knownSupport;
        // The conversation on screen, empty when none is open.
        QString open;
        // The first flag says that the conversation is to be remembered as the user's support
        // conversation, the second that the message is to be announced. They are independent: a
        // support message on screen with none known gives true and false, one in a known
        // conversation that is not open gives false and true.
        ChatMessageReaction expected;
    } cases[] = {
        {"group message of a mate", message(ChatScope::group, group, QStringLiteral("ivo"), {}), {}, {}, {false, true}},
        {"my own message", message(ChatScope::group, group, kMe, {}), {}, {}, {false, false}},
        {"an edit", edit, {}, {}, {false, false}},
        {"direct message between two others",
         message(ChatScope::direct, QStringLiteral("direct:c1:a_b"), QStringLiteral("a"), QStringLiteral("b")),
         {},
         {},
         {false, false}},
        {"direct message to me",
         message(ChatScope::direct, QStringLiteral("direct:c1:ivo_me"), QStringLiteral("ivo"), kMe),
         {},
         {},
         {false, true}},
        {"group message on screen",
         message(ChatScope::group, group, QStringLiteral("ivo"), {}),
         {},
         group,
         {false, false}},
        {"support message, none known, on screen",
         message(ChatScope::direct, support, QStringLiteral("sup"), kMe),
         {},
         support,
         {true, false}},
        {"support message, one known",
         message(ChatScope::direct, support, QStringLiteral("sup"), kMe),
         support,
         {},
         {false, true}},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(chatMessageReaction(c.message, kMe, c.knownSupport, c.open), c.expected) << c.name;
    }
}

// The first part that is present wins, in the order text, picture, attachment. A message with both
// a picture and plan.pdf is announced as "Image", and one with nothing in it gives an empty text.
TEST_F(HomeRules, TheNoticeTextNamesTheTextThePictureOrTheAttachment)
{
    const struct {
        QString text, image, attachmentPath, attachmentName, expected;
    } cases[] = {
        {QStringLiteral("Ahoy"), QStringLiteral("p/1.jpg"), {}, {}, QStringLiteral("Ahoy")},
        {{}, QStringLiteral("p/1.jpg"), QStringLiteral("c/2.pdf"), QStringLiteral("plan.pdf"), QStringLiteral("Image")},
        {{}, {}, QStringLiteral("c/2.pdf"), QStringLiteral("plan.pdf"), QStringLiteral("Attachment: plan.pdf")},
        {{}, {}, {}, {}, QString()},
    };

    for (const auto &c : cases) {
        ChatMessage m;
        m.text = c.text;
        m.imagePath = c.image;
        m.attachmentPath = c.attachmentPath;
        m.attachmentName = c.attachmentName;
        // "Image" and "Attachment: " come from the English texts filled in by the set-up; the file
        // name is appended to the second.
        EXPECT_EQ(chatNotificationText(m, AppState::instance().texts), c.expected);
    }
}

// A true answer from request means that the caller has to run the refresh now; false means that
// the request was noted for later. Whoever runs must call finish, which either orders one more run
// or ends the work.
TEST_F(HomeRules, ARefreshAskedForDuringAnotherRunsOnceMoreAfterIt)
{
    RefreshQueue queue;
    EXPECT_TRUE(queue.request(false));
    EXPECT_TRUE(queue.isRunning());
    // Two requests meanwhile make one more run, with the overlay because one of them asked for it.
    EXPECT_FALSE(queue.request(true));
    // The overlay wishes are joined, so this later false does not cancel the true before it.
    EXPECT_FALSE(queue.request(false));
    // The value is the overlay flag of the run that has to follow, and not a sign of success; an
    // empty optional means that nothing is waiting.
    EXPECT_EQ(queue.finish(), std::optional<bool>(true));
    // The queue stays busy between the two runs, so a request arriving in that gap is queued and
    // does not start a second refresh in parallel.
    EXPECT_TRUE(queue.isRunning());
    EXPECT_FALSE(queue.hasQueued());
    EXPECT_EQ(queue.finish(), std::nullopt);
    EXPECT_FALSE(queue.isRunning());
    // Idle again: the next request runs at once.
    EXPECT_TRUE(queue.request(false));
}

} // namespace
} // namespace velmar
