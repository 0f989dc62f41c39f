// The cruise editor against the stand-in: saving (and what a refused save leaves), leaving with the back
// button, and deleting with its typed confirmation, as the creator and as a plain crew member.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "cruise_fixture.h"
#include "cruises/crew_invite_dialog.h"
#include "cruises/crew_section.h"
#include "cruises/cruise_edit.h"
#include "cruises/cruise_editor_page.h"
#include "cruises/global_cruise_list.h"
#include "logbook/diary_entries_data.h"
#include "map/anchor_watch_service.h"
#include "provisioning/packing_list_data.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUuid>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Each test drives a real editor screen on a shown root: it types into fields, presses buttons and
// answers dialogs, then compares places that can differ, namely the editor's own copy of the
// cruise, the process-wide cruise list and the rows in the backend. open() starts an editor and
// resets closed; the tests then wait on closed or on a dialog, because a click may start work that
// finishes later in the event loop.
class CruiseEditorBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        // Transitions are a process-wide switch, so TearDown has to turn them on again for later
        // tests. English texts are loaded because the tests find buttons and messages by their
        // literal wording.
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        skipper = signUp("editor-skipper", QStringLiteral("Ana"));
        mate = signUp("editor-mate", QStringLiteral("Bo"));
        outsider = signUp("editor-outsider", QStringLiteral("Cy"));
        root = test::showRoot(QSize(1000, 800));
    }

    void TearDown() override
    {
        // An ASSERT that failed halfway can leave dialogs open, perhaps stacked, so they are
        // closed one by one until none is shown. The rest undoes SetUp backwards: the root goes
        // before the backend.
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // Pushes the editor over the root and counts its closings.
    CruisesAddChangeScreen *open(const CruisesData &cruise)
    {
        // Reset here because a test may open several editors, and a true left by the previous one
        // would end the next wait at once.
        closed = false;
        screen = new CruisesAddChangeScreen(cruise, [this] {
            closed = true;
        });
        root->navigator()->push(new LoaderOverlayHost(screen));
        QTest::qWait(1);
        return screen;
    }

    // Starts `operation` and waits for its dialog.
    static AppDialog *dialogOf(QCoro::Task<> operation)
    {
        // The operation can't end before its dialog is answered, so waiting for the operation
        // itself would block; it runs detached and the dialog is awaited instead. Callers check
        // for null in case none appears.
        startDetached(std::move(operation));
        return test::waitForDialog();
    }

    static bool stored(const QString &cruiseId)
    {
        return !cruise_fixture::stored(QStringLiteral("cruisesData"), QStringLiteral("id=eq.") + cruiseId).isEmpty();
    }

    Account skipper;
    Account mate;
    Account outsider;
    std::unique_ptr<MainApp> root;
    // Turns null by itself once the screen is destroyed, which the raw pointer returned by open()
    // does not.
    QPointer<CruisesAddChangeScreen> screen;
    bool closed = false;
};

TEST_F(CruiseEditorBackend, SaveStoresTheCruiseAndARefusedSaveKeepsTheScreen)
{
    actAs(skipper);
    // newDefault already gives the cruise its id, and the editor keeps it, so the stored row can
    // be looked up under fresh.id.
    CruisesData fresh = CruisesData::newDefault();
    CruisesAddChangeScreen *editor = open(fresh);
    QTest::keyClicks(editor->nameField()->lineEdit(), QStringLiteral("Kornati"));
    test::runTask(editor->saveCruisesData());
    SnackBar *notice = SnackBar::current(editor);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("Cruise saved"));
    EXPECT_EQ(notice->duration(), std::chrono::seconds(4));
    EXPECT_TRUE(stored(fresh.id));
    ASSERT_TRUE(cruiseListContains(fresh.id));
    EXPECT_FALSE(closed);
    // Back saves once more and closes.
    editor->appBar()->backButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return closed;
    }));
    // Closing may already have destroyed the screen or just hidden it. Both count, and null is
    // tested first so that a destroyed widget isn't asked.
    EXPECT_TRUE(screen.isNull() || !screen->isVisible());

    // Someone outside the crew who holds the cruise is refused: the screen stays with the edits.
    CruisesData kept = cruiseOf(skipper, QStringLiteral("Vis"), {&mate});
    save(skipper, kept);
    actAs(outsider);
    // An outsider can't load this cruise, so the list and the editor are given the copy directly,
    // as if it had been held since earlier.
    globalCruiseList() = {kept};
    CruisesAddChangeScreen *refused = open(kept);
    // The check below expects Mine and not VisMine: the typed keys have to replace the name that
    // the field showed.
    QTest::keyClicks(refused->nameField()->lineEdit(), QStringLiteral("Mine"));
    AppDialog *failure = dialogOf(refused->saveCruisesData());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(test::dialogTexts(failure).title, QStringLiteral("Save failed"));
    EXPECT_EQ(test::dialogTexts(failure).message,
              QStringLiteral("The data could not be saved. Please check your internet connection and try again."));
    test::pressClose(failure);
    // Closing the dialog lets the detached save go on; the wait gives it time to finish, so that
    // closed is judged after it and not before.
    QTest::qWait(20);
    EXPECT_FALSE(closed);
    EXPECT_EQ(refused->cruise().name, QStringLiteral("Mine"));
    EXPECT_EQ(storedCruise(kept.id)[QStringLiteral("name")].toString(), QStringLiteral("Vis"));
}

TEST_F(CruiseEditorBackend, BackAfterAFailedSaveStaysOrDiscardsWithoutTouchingTheListedCruise)
{
    CruisesData kept = cruiseOf(skipper, QStringLiteral("Vis"), {&mate});
    save(skipper, kept);
    actAs(outsider);
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discard and go back" : "stay here");
        globalCruiseList() = {kept};
        CruisesAddChangeScreen *editor = open(kept);
        QTest::keyClicks(editor->nameField()->lineEdit(), QStringLiteral("Edited"));
        // The title bar's back button, as the user leaves.
        editor->appBar()->backButton()->click();
        AppDialog *question = test::waitForDialog();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(test::dialogTexts(question).title, QStringLiteral("Save failed"));
        const QString button = discard ? QStringLiteral("Discard and go back") : QStringLiteral("Stay here");
        QPushButton *choice = nullptr;
        for (QPushButton *candidate : question->findChildren<QPushButton *>()) {
            if (candidate->text() == button)
                choice = candidate;
        }
        ASSERT_NE(choice, nullptr) << button.toStdString();
        choice->click();
        QTest::qWait(50);
        EXPECT_EQ(closed, discard);
        // Discarding destroys the screen, staying keeps it. After a discard the raw editor pointer
        // is dead, so the edited name is read in the other round alone.
        EXPECT_EQ(screen.isNull(), discard);
        if (!discard) {
            EXPECT_EQ(editor->cruise().name, QStringLiteral("Edited"));
        }
        // The editor works on its own copy, so the typed name must not have leaked into the list
        // entry, whichever answer was given.
        ASSERT_EQ(globalCruiseList().size(), 1);
        EXPECT_EQ(globalCruiseList().first().name, QStringLiteral("Vis"));
        // After "Stay here" the editor is still on the navigator; an empty page takes its place
        // before the next round opens another.
        if (!discard)
            root->navigator()->replaceAll(new QWidget());
    }
}

TEST_F(CruiseEditorBackend, DeleteWaitsForTheNameAndCleansUpOrStillClosesWhenRefused)
{
    CruisesData cruise = cruiseOf(skipper, QStringLiteral("Vis 2025"), {&mate});
    save(skipper, cruise);

    // A plain crew member: refused by the stand-in, "Save failed", and the editor still closes.
    actAs(mate);
    globalCruiseList() = {cruise};
    CruisesAddChangeScreen *asMate = open(cruise);
    auto *confirm = qobject_cast<TypedConfirmationDialog *>(dialogOf(asMate->cruisesDataDelete()));
    ASSERT_NE(confirm, nullptr);
    QTest::keyClicks(confirm->input(), QStringLiteral("Vis 2025"));
    confirm->confirmButton()->click();
    AppDialog *failure = test::waitForDialog();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(test::dialogTexts(failure).title, QStringLiteral("Save failed"));
    test::pressClose(failure);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return closed;
    }));
    EXPECT_TRUE(stored(cruise.id));

    // The creator, with the cruise activated by hand and an anchor watch of it running.
    actAs(skipper);
    cruise.hasSkipperRights = true;
    globalCruiseList() = {cruise};
    activateCruise(cruise);
    test::runTask([](QString cruiseId) -> QCoro::Task<> {
        // The watch is started from stored settings: active flag, position and cruise id have to
        // be written before restore reads them. The ASSERT that follows shows that the watch
        // really came up, as otherwise its absence after the delete would prove nothing.
        SettingsStore &settings = AppState::instance().preferences();
        co_await settings.setBool(QStringLiteral("anchorWatch.active"), true);
        co_await settings.setDouble(QStringLiteral("anchorWatch.lat"), 43.05);
        co_await settings.setDouble(QStringLiteral("anchorWatch.lng"), 16.18);
        co_await settings.setString(QStringLiteral("anchorWatch.cruisesId"), cruiseId);
        co_await AnchorWatchService::instance().restore(false);
    }(cruise.id));
    ASSERT_TRUE(AnchorWatchService::instance().serviceStateValue().active);

    CruisesAddChangeScreen *editor = open(cruise);
    confirm = qobject_cast<TypedConfirmationDialog *>(dialogOf(editor->cruisesDataDelete()));
    ASSERT_NE(confirm, nullptr);
    // The name must match exactly: nothing typed, a small v and a trailing space each keep the
    // button disabled. setText replaces the whole text, so each candidate stands alone.
    for (const QString &typed : {QString(), QStringLiteral("vis 2025"), QStringLiteral("Vis 2025 ")}) {
        confirm->input()->setText(typed);
        EXPECT_FALSE(confirm->confirmButton()->isEnabled()) << typed.toStdString();
    }
    confirm->input()->setText(QStringLiteral("Vis 2025"));
    ASSERT_TRUE(confirm->confirmButton()->isEnabled());
    confirm->confirmButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return closed;
    }));
    // No dialog means no "Save failed" this time. With the row also go the list entry, the
    // activated id and the anchor watch, which would otherwise refer to a cruise that no longer
    // exists.
    EXPECT_EQ(test::shownDialog(), nullptr);
    EXPECT_FALSE(stored(cruise.id));
    EXPECT_FALSE(cruiseListContains(cruise.id));
    EXPECT_FALSE(activatedCruiseId().has_value());
    EXPECT_FALSE(AnchorWatchService::instance().serviceStateValue().active);
}

TEST_F(CruiseEditorBackend, ARemovedMembersDiaryAndPackingGoOnlyWithTheSaveThatRemovedHim)
{
    cruiseEditorJoins() = CruiseEditorJoins::defaults();
    CruisesData cruise = cruiseOf(skipper, QStringLiteral("Vis"), {&mate});
    save(skipper, cruise);
    // The skipper's packing list; Bo ticks its item and keeps a personal item.
    actAs(skipper);
    const PackingListData packing = PackingListData::create(
        cruise.id, {PackingListEntriesData::createNew(QStringLiteral("Boots"))}, PackingListData::empty().id);
    test::runTask(PackingListData::packingTripDataSaveAndChange(nullptr, packing));
    actAs(mate);
    test::runTask([](QString cruiseId, QString entryId, QString userId) -> QCoro::Task<> {
        const bool ticked = co_await PackingListItemPacked::packingItemPackedSet(entryId, true, userId);
        EXPECT_TRUE(ticked);
        // A named local lives in the coroutine frame until the awaited write is done, so the list
        // stays valid even if the call keeps a reference to it.
        const QList<PackingListPersonalEntriesData> items{
            PackingListPersonalEntriesData::createNew(QStringLiteral("Ukulele"))};
        auto write =
            PackingListPersonalEntriesData::packingPersonalEntriesSaveAndChange(nullptr, cruiseId, items, userId);
        co_await std::move(write);
    }(cruise.id, packing.entries.first().id, mate.id));
    // Queries the backend afresh on each call. One row of personal entries and one tick make 2;
    // the ticks are filtered by user alone, which is enough because this Bo was signed up for this
    // test and ticked one item.
    const auto packingRows = [&cruise, this] {
        return cruise_fixture::stored(QStringLiteral("packingListPersonalEntriesData"),
                                      QStringLiteral("cruisesId=eq.%1&userId=eq.%2").arg(cruise.id, mate.id))
                   .size()
               + cruise_fixture::stored(QStringLiteral("packingListItemPacked"), QStringLiteral("userId=eq.") + mate.id)
                     .size();
    };
    ASSERT_EQ(packingRows(), 2);
    // Bo keeps a diary of the cruise.
    actAs(mate);
    test::runTask([](QString cruiseId, QString userId) -> QCoro::Task<> {
        DiaryEntriesData entry;
        entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        entry.title = QStringLiteral("Day one");
        const QList<DiaryEntriesData> entries{entry};
        auto write = DiaryEntriesData::diaryEntriesSaveAndChange(nullptr, cruiseId, entries, userId);
        co_await std::move(write);
    }(cruise.id, mate.id));
    const auto diaryRows = [&cruise, this] {
        return cruise_fixture::stored(QStringLiteral("diaryEntriesData"),
                                      QStringLiteral("cruisesId=eq.%1&userId=eq.%2").arg(cruise.id, mate.id))
            .size();
    };
    ASSERT_EQ(diaryRows(), 1);

    actAs(skipper);
    cruise.shipsCash.id.clear(); // nothing booked to check
    // The discard round has to come first: it expects the rows to be still there, and the save
    // round deletes them for good.
    for (const bool saveAfterwards : {false, true}) {
        SCOPED_TRACE(saveAfterwards ? "saved" : "discarded");
        globalCruiseList() = {cruise};
        CruisesAddChangeScreen *editor = open(cruise);
        const int bo = editor->cruise().crew.at(0).userId == mate.id ? 0 : 1;
        editor->crewSection()->actions().remove(bo);
        AppDialog *question = test::waitForDialog();
        ASSERT_NE(question, nullptr);
        for (QPushButton *button : question->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("yes"))
                button->click();
        }
        ASSERT_TRUE(QTest::qWaitFor([editor] {
            return editor->cruise().crew.size() == 1;
        }));
        // Nothing is deleted before a save.
        EXPECT_EQ(diaryRows(), 1);
        EXPECT_EQ(packingRows(), 2);
        if (saveAfterwards) {
            test::runTask(editor->saveCruisesData());
            EXPECT_EQ(diaryRows(), 0);
            EXPECT_EQ(packingRows(), 0);
        }
        // The back button would save, so the page is replaced instead, which in the first round
        // drops the removal unsaved.
        root->navigator()->replaceAll(new QWidget());
        QTest::qWait(20);
    }
}

TEST_F(CruiseEditorBackend, ARegisteredUserJoinsOnceWithOneNotification)
{
    CruisesData cruise = cruiseOf(skipper, QStringLiteral("Vis"));
    save(skipper, cruise);
    actAs(skipper);
    globalCruiseList() = {cruise};
    CruisesAddChangeScreen *editor = open(cruise);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first" : "again");
        // Takes away the message of the first round; otherwise the wait below would find it and
        // end before the second invitation was handled.
        SnackBar::hideCurrent(editor);
        startDetached(editor->addCrewMember());
        auto *dialog = qobject_cast<CrewInviteDialog *>(test::waitForDialog());
        ASSERT_NE(dialog, nullptr);
        // A leading blank and capitals must still lead to Bo's account, so the address has to be
        // trimmed and compared without regard to case.
        dialog->emailField()->lineEdit()->setText(QStringLiteral(" ") + mate.email.toUpper());
        dialog->inviteButton()->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [editor] {
                return SnackBar::current(editor) != nullptr;
            },
            15000));
        EXPECT_EQ(SnackBar::current(editor)->text(),
                  round == 0 ? QStringLiteral("Bo has been added to the crew.")
                             : QStringLiteral("Bo is already in the crew."));
    }
    int members = 0;
    for (const CrewData &member : editor->cruise().crew)
        members += member.userId == mate.id ? 1 : 0;
    EXPECT_EQ(members, 1);
    // Two rounds, one row: the second attempt ends with the message that Bo is already in the crew
    // and must not notify him again.
    const QJsonArray notes = cruise_fixture::stored(
        QStringLiteral("notifications"), QStringLiteral("userId=eq.%1&notificationClass=eq.crewAdded").arg(mate.id));
    EXPECT_EQ(notes.size(), 1);
}

// Somebody the skipper invited registers while the skipper's copy of the cruise still lists only the pending
// invitation. Opening "Cruise data" from that copy and going back saves it: the newcomer stays in the crew,
// and a member the skipper takes out is still removed.
TEST_F(CruiseEditorBackend, AnInviteeWhoRegistersLaterSurvivesTheSaveOfAnOlderCopy)
{
    const int wait = int(test::scaled(std::chrono::seconds(15)).count());
    CruisesData cruise = cruiseOf(skipper, QStringLiteral("Vis"), {&mate});
    save(skipper, cruise);
    actAs(skipper);
    globalCruiseList() = {cruise};
    // No account has this address yet, so inviting it leaves a pending invitation, unlike Bo's
    // address in the test before, which led straight into the crew.
    const QString address = uniqueEmail("editor-newcomer");
    CruisesAddChangeScreen *editor = open(cruise);
    startDetached(editor->addCrewMember());
    auto *invite = qobject_cast<CrewInviteDialog *>(test::waitForDialog());
    ASSERT_NE(invite, nullptr);
    invite->emailField()->lineEdit()->setText(address);
    invite->nameField()->lineEdit()->setText(QStringLiteral("Nina"));
    invite->inviteButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [editor] {
            return editor->crewSection()->invitationRows().size() == 1;
        },
        wait));
    editor->appBar()->backButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return closed;
        },
        wait));

    // Built by hand because the address must be the invited one, and the id is known only after
    // the sign-up. Her own client keeps the application's session with the skipper, who goes on
    // without another actAs.
    Account nina{QString(), address, QStringLiteral("Nina"), newClient()};
    test::runTask([](Account *account) -> QCoro::Task<> {
        const AuthResponse response = co_await account->client->auth().signUp(account->email, kPassword);
        CO_ASSERT_TRUE(response.session.has_value());
        account->id = response.session->user.id;
    }(&nina));
    const auto crewIds = [&cruise] {
        QStringList ids = idsOf(
            cruise_fixture::stored(QStringLiteral("crewData"), QStringLiteral("cruisesId=eq.") + cruise.id), "userId");
        ids.sort();
        return ids;
    };
    QStringList joined{skipper.id, mate.id, nina.id};
    joined.sort();
    ASSERT_EQ(crewIds(), joined);

    // "Cruise data" and back, from the copy the list still holds.
    ASSERT_EQ(globalCruiseList().size(), 1);
    // A copy by value, since the first save may change the list entry, and the second editor has
    // to start from the same two members.
    const CruisesData older = globalCruiseList().first();
    ASSERT_EQ(older.crew.size(), 2);
    open(older)->appBar()->backButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return closed;
        },
        wait));
    // The saved copy names two members while three are stored. Nina must stay, so missing from the
    // copy doesn't count as removed.
    EXPECT_EQ(crewIds(), joined);

    // Taking Bo out and going back still removes him, and only him.
    editor = open(older);
    const int bo = editor->cruise().crew.at(0).userId == mate.id ? 0 : 1;
    editor->crewSection()->actions().remove(bo);
    AppDialog *question = test::waitForDialog();
    ASSERT_NE(question, nullptr);
    for (QPushButton *button : question->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("yes"))
            button->click();
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [editor] {
            return editor->cruise().crew.size() == 1;
        },
        wait));
    editor->appBar()->backButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return closed;
        },
        wait));
    // Of the three stored rows only Bo's goes: he was taken out in this editor, whereas Nina was
    // simply unknown to its copy.
    QStringList left{skipper.id, nina.id};
    left.sort();
    EXPECT_EQ(crewIds(), left);
}

} // namespace
} // namespace velmar
