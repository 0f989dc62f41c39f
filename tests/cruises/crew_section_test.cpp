/*
 * Opens the cruise editor as different users and checks what its crew and support sections offer
 * them and what their actions change in the cruise. The tests call the crew section's actions
 * directly, answer the dialogs that follow and then read the cruise back from the editor. Where
 * openAs() cannot set up the data, a test copies the editor's cruise, alters the copy and puts a
 * new editor in place of the old one. The filter for support grants and the titles of their rows
 * are checked without an editor.
 */
#include "cruises/crew_section.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/menu_dropdown.h"
#include "app/widgets/snack_bar.h"
#include "cruises/cruise_editor_page.h"
#include "cruises/support_access_section.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUuid>

namespace velmar
{
namespace
{

// Takes the user id separately from the name, because rights, ship's cash movements and the list
// of removed members all go by the id.
CrewData member(const QString &userId, const QString &name, CruisesBoardRole role, bool creator = false)
{
    UserData user = UserData::filled();
    user.id = userId;
    user.name = name;
    return CrewData::create(user, name, role, creator);
}

class CrewSectionTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        // Replaces whatever user an earlier test left behind; openAs() then sets the id.
        state.user = UserData::filled();
        root = test::showRoot(QSize(1100, 900));
    }

    void TearDown() override
    {
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        test::closeRoot(root);
        // The switch is static, so it has to be restored for tests outside this fixture.
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // A cruise created by Ana with Bo and Cy aboard, opened by the user `me`.
    CruisesAddChangeScreen *openAs(const QString &me, bool boIsCoSkipper = false, bool saved = false)
    {
        // Set before the editor is created, so that it opens with the rights of this user.
        AppState::instance().user.id = me;
        CruisesData cruise = CruisesData::newDefault();
        if (!saved)
            cruise.id.clear(); // no invitations to load
        cruise.name = QStringLiteral("Vis");
        // The order is fixed, as the tests address members by position: 0 is Ana, 1 is Bo and 2 is
        // Cy.
        cruise.crew = {member(QStringLiteral("ana"), QStringLiteral("Ana"), CruisesBoardRole::cruisesCreator, true),
                       member(QStringLiteral("bo"), QStringLiteral("Bo"), CruisesBoardRole::skipper),
                       member(QStringLiteral("cy"), QStringLiteral("Cy"), CruisesBoardRole::guest)};
        cruise.crew[1].coSkipper = boIsCoSkipper;
        editor = new CruisesAddChangeScreen(cruise, [] {});
        // Each call pushes a further page on top of the earlier ones, and `editor` always points
        // to the newest.
        root->navigator()->push(new LoaderOverlayHost(editor));
        QTest::qWait(1);
        return editor;
    }

    // The index is the member's position in the crew. The row is looked up on every call, so no
    // pointer is kept across a change of the list.
    QWidget *row(int index) const { return editor->crewSection()->memberRow(index); }

    // Gives null when the row has no such button, which is how the tests tell a missing button
    // from a disabled one. The row itself has to exist.
    template <typename T>
    T *in(int index, const char *name) const
    {
        return row(index)->findChild<T *>(QString::fromLatin1(name));
    }

    std::unique_ptr<MainApp> root;
    // Becomes null by itself if the editor is destroyed with its page; it is pointed at the new
    // editor when a test replaces the old one.
    QPointer<CruisesAddChangeScreen> editor;
};

TEST_F(CrewSectionTest, RowsShowWhatTheViewerMayDo)
{
    // The creator: no remove button and no star on his own row; stars enabled on the others.
    openAs(QStringLiteral("ana"));
    EXPECT_EQ((in<QToolButton>(0, "removeCrewMemberButton")), nullptr);
    EXPECT_EQ((in<QToolButton>(0, "coSkipperButton")), nullptr);
    ASSERT_NE((in<QToolButton>(1, "coSkipperButton")), nullptr);
    EXPECT_TRUE((in<QToolButton>(1, "coSkipperButton"))->isEnabled());
    EXPECT_NE((in<QToolButton>(2, "removeCrewMemberButton")), nullptr);

    // A co-skipper: every star disabled, no remove button on his own row.
    openAs(QStringLiteral("bo"), true);
    EXPECT_EQ((in<QToolButton>(1, "removeCrewMemberButton")), nullptr);
    // Row 0 is the creator's and is left out. Row 1 is Bo's own, so a co-skipper cannot change his
    // own star either.
    for (int i : {1, 2})
        EXPECT_FALSE((in<QToolButton>(i, "coSkipperButton"))->isEnabled()) << i;
}

TEST_F(CrewSectionTest, TheRoleSkipperMakesACoSkipperOnlyForTheCreator)
{
    // The role is taken over in all three cases. Only the creator's choice of skipper also sets
    // the co-skipper mark; when Bo makes that choice, the mark stays off and a notice says so.
    const struct {
        const char *label;
        const char *me;
        CruisesBoardRole role;
        bool expectedCoSkipper;
        bool note;
    } cases[] = {
        {"creator gives skipper", "ana", CruisesBoardRole::skipper, true, false},
        {"creator gives guest", "ana", CruisesBoardRole::guest, false, false},
        {"co-skipper gives skipper", "bo", CruisesBoardRole::skipper, false, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Bo has to be co-skipper himself to act here, so the flag is set only when he is the one
        // opening the editor.
        openAs(QString::fromLatin1(c.me), QString::fromLatin1(c.me) == QLatin1String("bo"));
        // Removes a bar left from opening, so that one found below belongs to the role choice.
        SnackBar::hideCurrent(editor);
        // Cy's role choice, as the drop-down reports it.
        editor->crewSection()->actions().chooseRole(2, c.role);
        EXPECT_EQ(editor->cruise().crew.at(2).role, c.role);
        EXPECT_EQ(editor->cruise().crew.at(2).coSkipper, c.expectedCoSkipper);
        SnackBar *notice = SnackBar::current(editor);
        EXPECT_EQ(notice != nullptr, c.note);
        if (notice) {
            EXPECT_TRUE(notice->text().startsWith(QStringLiteral("Role skipper set.")));
        }
    }
}

TEST_F(CrewSectionTest, RemovalNeedsAnEmptyShipsCashAndAConfirmation)
{
    // The cash cannot be reloaded (no backend here): nobody can tell whether Cy has entries, so he stays.
    openAs(QStringLiteral("ana"));
    // The precondition for the first part: with an id the cash is reloaded before a removal,
    // without one that step is skipped.
    ASSERT_FALSE(editor->cruise().shipsCash.id.isEmpty());
    editor->crewSection()->actions().remove(2);
    AppDialog *unknown = test::waitForDialog();
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(test::dialogTexts(unknown).title, QStringLiteral("Save failed"));
    test::pressClose(unknown);
    // Lets the removal run to its end after the dialog has closed, so that the crew is counted
    // only when nothing can change it any more.
    QTest::qWait(20);
    EXPECT_EQ(editor->cruise().crew.size(), 3);

    // Cy paid something: he stays.
    CruisesData cruise = editor->cruise();
    cruise.shipsCash.id.clear(); // nothing to reload
    ShipsCashMovement paid;
    paid.fromUserId = QStringLiteral("cy");
    paid.toUserId = QStringLiteral("shipsCash");
    // The deletion takes place once the event loop runs again, in the qWait() below. By then
    // `editor` already points to the new one.
    editor->deleteLater();
    AppState::instance().user.id = QStringLiteral("ana");
    cruise.shipsCash.movements = {paid};
    editor = new CruisesAddChangeScreen(cruise, [] {});
    root->navigator()->push(new LoaderOverlayHost(editor));
    QTest::qWait(1);
    editor->crewSection()->actions().remove(2);
    AppDialog *refusal = test::waitForDialog();
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(test::dialogTexts(refusal).title, QStringLiteral("Removal not possible"));
    test::pressClose(refusal);
    QTest::qWait(20);
    EXPECT_EQ(editor->cruise().crew.size(), 3);

    // Bo has nothing booked: after "yes" he is out of the list, and his data waits for the next save.
    editor->crewSection()->actions().remove(1);
    AppDialog *question = test::waitForDialog();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(test::dialogTexts(question).message,
              QStringLiteral("Do you really want to remove this member from the crew? Personal packing list entries, "
                             "packed markers and diary entries will be deleted."));
    QPushButton *yes = nullptr;
    for (QPushButton *button : question->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("yes"))
            yes = button;
    }
    ASSERT_NE(yes, nullptr);
    yes->click();
    // The removal goes on after the click, so the crew is polled and not read at once.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return editor->cruise().crew.size() == 2;
    }));
    // Cy moves up from position 2 to 1, which shows that Bo's entry was the one taken out.
    EXPECT_EQ(editor->cruise().crew.at(1).userId, QStringLiteral("cy"));
    EXPECT_EQ(editor->removedMemberIds(), QStringList{QStringLiteral("bo")});
}

TEST_F(CrewSectionTest, AnyMovementOfTheMemberRefusesTheRemoval)
{
    // The two flags cover compensation and manually entered bookings, so the cases can show that
    // neither kind is exempt.
    const auto movement = [](const char *from, const char *to, bool compensation, bool manual) {
        ShipsCashMovement m;
        m.fromUserId = QString::fromLatin1(from);
        m.toUserId = QString::fromLatin1(to);
        m.compensationBooking = compensation;
        m.isManualSpec = manual;
        return m;
    };

    // A movement counts against Cy whether he paid or received it. The one between Ana and Bo does
    // not concern him, so he could be removed.
    const struct {
        const char *label;
        ShipsCashMovement booked;
        bool refused;
    } cases[] = {
        {"a manual compensation paid to Cy", movement("ana", "cy", true, true), true},
        {"a compensation Cy paid", movement("cy", "bo", true, false), true},
        {"a booking between the others", movement("ana", "bo", false, false), false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Used here only as a source of the standard cruise; the editor is replaced a few lines
        // further down.
        openAs(QStringLiteral("ana"));
        CruisesData cruise = editor->cruise();
        cruise.shipsCash.id.clear(); // nothing to reload
        cruise.shipsCash.movements = {c.booked};
        editor->deleteLater();
        editor = new CruisesAddChangeScreen(cruise, [] {});
        root->navigator()->push(new LoaderOverlayHost(editor));
        QTest::qWait(1);
        editor->crewSection()->actions().remove(2);
        AppDialog *shown = test::waitForDialog();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(test::dialogTexts(shown).title,
                  c.refused ? QStringLiteral("Removal not possible") : QStringLiteral("Remove crew member"));
        // The question is answered with "cancel", so the crew stays at three whichever dialog came
        // up, and one check after the branch serves both.
        if (c.refused) {
            test::pressClose(shown);
        } else {
            for (QPushButton *button : shown->findChildren<QPushButton *>()) {
                if (button->text() == QStringLiteral("cancel"))
                    button->click();
            }
        }
        QTest::qWait(20);
        EXPECT_EQ(editor->cruise().crew.size(), 3);
    }
}

TEST_F(CrewSectionTest, AMemberWithoutUserIdLeavesWithoutACleanUp)
{
    openAs(QStringLiteral("ana"));
    CruisesData cruise = editor->cruise();
    // Without an id there is no cash to reload, so the question comes up without a backend.
    cruise.shipsCash.id.clear();
    cruise.crew[2].userId.clear(); // a name typed in, nobody registered behind it
    editor->deleteLater();
    editor = new CruisesAddChangeScreen(cruise, [] {});
    root->navigator()->push(new LoaderOverlayHost(editor));
    QTest::qWait(1);
    editor->crewSection()->actions().remove(2);
    AppDialog *question = test::waitForDialog();
    ASSERT_NE(question, nullptr);
    QPushButton *yes = nullptr;
    for (QPushButton *button : question->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("yes"))
            yes = button;
    }
    ASSERT_NE(yes, nullptr);
    yes->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return editor->cruise().crew.size() == 2;
    }));
    // The list holds user ids whose data is to be cleared with the next save. This member has
    // none, so nothing may be added, not even an empty string.
    EXPECT_TRUE(editor->removedMemberIds().isEmpty());
}

} // namespace
} // namespace velmar

namespace velmar
{
namespace
{

// The remaining hours may be negative: -1 gives a grant that ran out an hour ago, 5 one that has
// 18000 seconds left.
SupportAccessGrant grantOf(
    const char *cruise, const char *creator, SupportAccessStatus status, int hoursLeft, const char *supporter = "Sam")
{
    SupportAccessGrant grant;
    // Every grant gets its own id, so the test can tell which of several similar ones passed the
    // filter.
    grant.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    grant.cruisesId = QString::fromLatin1(cruise);
    grant.creatorUserId = QString::fromLatin1(creator);
    grant.status = status;
    grant.supportUserName = QString::fromLatin1(supporter);
    grant.expiresAt = QDateTime::currentDateTime().addSecs(hoursLeft * 3600);
    return grant;
}

TEST(SupportAccessSectionRows, OnlyOpenRequestsAndActiveGrantsOfThisCruiseByThisCreator)
{
    // The first two are to be shown. Each of the others misses on a single point: expired, denied,
    // revoked, another cruise, another creator. The pending request has no time left and is shown
    // all the same, so the expiry counts only for granted access.
    const QList<SupportAccessGrant> loaded{
        grantOf("c1", "ana", SupportAccessStatus::pending, 0),
        grantOf("c1", "ana", SupportAccessStatus::granted, 5, ""),
        grantOf("c1", "ana", SupportAccessStatus::granted, -1),
        grantOf("c1", "ana", SupportAccessStatus::denied, 5),
        grantOf("c1", "ana", SupportAccessStatus::revoked, 5),
        grantOf("c2", "ana", SupportAccessStatus::granted, 5),
        grantOf("c1", "bo", SupportAccessStatus::granted, 5),
    };
    const QList<SupportAccessGrant> shown = grantsShownInEditor(loaded, QStringLiteral("c1"), QStringLiteral("ana"));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(0).id, loaded.at(0).id);
    EXPECT_EQ(shown.at(1).id, loaded.at(1).id);

    // This test runs without the fixture, so it has to load the texts itself.
    AppState::instance().texts.fill(AppLanguages::en);
    SupportAccessSection section({});
    section.show(shown);
    // The second grant has an empty supporter name, for which the row shows a dash.
    EXPECT_EQ(section.rowTitles(), (QStringList{QStringLiteral("Sam"), QStringLiteral("—")}));
}

TEST_F(CrewSectionTest, OnlyTheCreatorOnlineSeesTheSupportSection)
{
    // Ana is the creator and sees the section only while online. Bo is online and a co-skipper,
    // and still does not see it.
    const struct {
        const char *me;
        bool offline;
        bool shown;
    } cases[] = {{"ana", false, true}, {"ana", true, false}, {"bo", false, false}};

    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.me) + (c.offline ? " offline" : " online"));
        // Set before the editor is opened, as it is the state at opening that is tested.
        AppState::instance().offlineMode = c.offline;
        // The last argument keeps the cruise's id, unlike in the other tests, where it is cleared.
        openAs(QString::fromLatin1(c.me), true, true);
        // isVisible() is true only if all parents are shown too, which the shown root and the
        // pushed page provide.
        EXPECT_EQ(editor->supportSection()->isVisible(), c.shown);
    }
    // The AppState outlives the test, so the last case's value is not left to decide what later
    // tests start with.
    AppState::instance().offlineMode = false;
}

} // namespace
} // namespace velmar
