// The support console's Cruises tab against the shared stand-in: a supporter asks a cruise's creator for access,
// the creator grants it, the supporter reads the cruise in its hub and cannot write it, and loses it when the
// grant ends; deleting a cruise from the console also stops this device's anchor watch of it.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "cruises/cruises_hub_page.h"
#include "cruises/global_cruise_list.h"
#include "logbook/logbook_data.h"
#include "map/anchor_watch_service.h"
#include "messaging/support/support_card_list.h"
#include "messaging/support/support_cruises_tab.h"
#include "messaging/support/support_joins.h"
#include "messaging/support/support_screen.h"
#include "messaging/support_records.h"
#include "platform/settings/settings_store.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QPushButton>
#include <QTest>

namespace velmar::support_cruises
{
namespace
{

using namespace cruise_fixture;

const QString kSaveFailed =
    QStringLiteral("The data could not be saved. Please check your internet connection and try again.");

// Supporter rights come from a row in the supportUsers table, written here with superuser rights
// instead of the account's own client. The account must already be signed up, since its id is cast
// to a uuid.
void makeSupporter(const Account &account)
{
    superuserExec(QStringLiteral(R"(INSERT INTO public."supportUsers" (id) VALUES ($1::uuid))"), {account.id});
}

// Clicks the first visible button whose text equals the label exactly, searching the dialog's
// nested children too. A null dialog or a missing button is recorded as a failure, but ASSERT_NE
// only leaves this helper, so the calling test runs on.
void press(AppDialog *dialog, const QString &label)
{
    ASSERT_NE(dialog, nullptr);
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == label && button->isVisible()) {
            button->click();
            // A click can run its handlers at once and close the dialog, so the loop stops here
            // and touches no further button.
            return;
        }
    }
    ADD_FAILURE() << "no button " << label.toStdString();
}

// The supporter is not passed to cruiseOf as crew, so reading the cruise in its hub has to rest on
// the grant and not on membership.
class SupportCruisesBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        // The tests compare button labels, dialog titles and status lines with English text.
        AppState::instance().texts.fill(AppLanguages::en);
        creator = signUp("tab-creator", QStringLiteral("Cara"));
        mate = signUp("tab-mate", QStringLiteral("Milo"));
        supporter = signUp("tab-support", QStringLiteral("Sue"));
        makeSupporter(supporter);
        cruise = cruiseOf(creator, QStringLiteral("Kornati"), {&mate});
        save(creator, cruise);
        // The joins are one shared object reached by reference. Resetting it before installing
        // keeps hooks set by an earlier test out of this one.
        supportConsoleJoins() = SupportConsoleJoins();
        installSupportConsoleJoins();
        root = test::showRoot(QSize(900, 1000));
    }

    void TearDown() override
    {
        // Each round rejects the dialog on show and gives the event loop 5 ms to close it, which
        // also uncovers one beneath it. Dialogs go before the root window they are shown in.
        while (AppDialog *open = test::shownDialog()) {
            open->reject();
            QTest::qWait(5);
        }
        test::closeRoot(root);
        // The anchor watch is a process-wide singleton and would outlive a test that failed before
        // stopping it. It is stopped only when active.
        if (AnchorWatchService::instance().serviceStateValue().active) {
            test::runTask(AnchorWatchService::instance().stop());
        }
        supportConsoleJoins() = SupportConsoleJoins();
        resetGlobalCruiseStateForTests();
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // The console as the signed-in supporter, on the Cruises tab after its first load.
    SupportCruisesTab *openConsole()
    {
        // The blank page clears whatever was open and stays beneath the console. A hub opened
        // later lies on top of the console, so removing the hub leads back to the same console.
        root->navigator()->replaceAll(new QWidget());
        screen = new SupportScreen();
        root->navigator()->push(screen);
        screen->setCurrentTab(SupportScreen::cruisesTab);
        // An EXPECT is used because the function returns a value, which rules out ASSERT. After a
        // timeout the tab is still looked up, so callers check the result for null.
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                return screen && screen->state().loaded;
            },
            test::scaledMs(std::chrono::seconds(20))));
        tab = screen->findChild<SupportCruisesTab *>();
        QTest::qWait(1);
        return tab;
    }

    // Takes the last line of the card's subtitle, which holds the access status. The row is looked
    // up afresh by cruise id on each call because rows can move. openConsole must have run, as tab
    // is not checked for null here.
    [[nodiscard]] QString statusLine() const
    {
        const int row = tab->list()->cards()->rowOfKey(cruise.id);
        EXPECT_GE(row, 0);
        return row < 0 ? QString() : tab->list()->cards()->card(row).subtitle.split(u'\n').last();
    }

    [[nodiscard]] QColor iconColor() const
    {
        // Magenta stands for a missing row. It must differ from the invalid QColor() that the test
        // expects for an expired grant, or a lost row would pass that check.
        const int row = tab->list()->cards()->rowOfKey(cruise.id);
        return row < 0 ? QColor(Qt::magenta) : tab->list()->cards()->card(row).iconColor;
    }

    void tap() const
    {
        SupportCardList *list = tab->list();
        const int row = list->cards()->rowOfKey(cruise.id);
        ASSERT_GE(row, 0);
        // visualRect gives viewport coordinates, so the row has to be scrolled into view first or
        // the click would land outside the visible area.
        list->scrollTo(list->cards()->index(row));
        QTest::mouseClick(list->viewport(),
                          Qt::LeftButton,
                          {},
                          list->visualRect(list->cards()->index(row)).center() + QPoint(-60, 0));
    }

    // Polls until the dialog on show carries the request dialog's object name, so another dialog
    // appearing first does not end the wait. On a timeout it records a failure and returns the
    // last dialog seen, which may be null.
    static AppDialog *requestDialog()
    {
        AppDialog *found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&found] {
                found = test::shownDialog();
                return found != nullptr && found->objectName() == QLatin1String("supportRequestAccessDialog");
            },
            test::scaledMs(std::chrono::seconds(20))));
        return found;
    }

    // Looks only inside the page on top, so the result is null while the console covers or
    // replaces the hub. findChild searches descendants, which means the hub is expected to be
    // nested in the page.
    [[nodiscard]] CruisesHubScreen *shownHub() const
    {
        QWidget *top = root->navigator()->currentWidget();
        return top == nullptr ? nullptr : top->findChild<CruisesHubScreen *>();
    }

    Account creator;
    Account mate;
    Account supporter;
    CruisesData cruise;
    std::unique_ptr<MainApp> root;
    // A QPointer turns null when its page is destroyed, so a console removed by the navigator is
    // not reached through a dangling pointer.
    QPointer<SupportScreen> screen;
    QPointer<SupportCruisesTab> tab;
};

TEST_F(SupportCruisesBackend, ASupporterAsksIsGrantedReadsTheCruiseInItsHubAndLosesItWithTheGrant)
{
    LogbookData entry = LogbookData::newEntry(cruise.id, QDateTime::currentDateTime(), 120.0, 6.0);
    // The client and row are passed as parameters because a coroutine copies these into its own
    // frame, while captures would stay in the lambda object. The creator's own client does the
    // insert, before the supporter signs in.
    test::runTask([](SupabaseClient *client, QJsonObject row) -> QCoro::Task<> {
        auto insert = client->from(QStringLiteral("logbookData")).insert(row).execute();
        co_await std::move(insert);
    }(creator.client.get(), entry.toJsonObject()));

    // The supporter asks.
    actAs(supporter);
    ASSERT_NE(openConsole(), nullptr);
    EXPECT_EQ(statusLine(), QStringLiteral("No access"));
    tap();
    AppDialog *dialog = requestDialog();
    ASSERT_NE(dialog, nullptr);
    // The blanks at both ends are deliberate: the stored reason is compared below without them,
    // which proves that the text is trimmed before it is saved.
    dialog->findChild<AppTextFormField *>(QStringLiteral("supportRequestReason"))
        ->setText(QStringLiteral("  The logbook shows no miles "));
    press(dialog, QStringLiteral("Request access"));
    AppDialog *sent = test::waitForDialogShowing(
        {QStringLiteral("Request access"), QStringLiteral("Request sent to the cruise creator")},
        test::scaled(std::chrono::seconds(20)));
    ASSERT_NE(sent, nullptr);
    test::pressClose(sent);
    // Only the prefix is compared, since the date after it changes with the day of the run.
    EXPECT_TRUE(statusLine().startsWith(QStringLiteral("Access requested on "))) << statusLine().toStdString();
    EXPECT_EQ(iconColor(), QColor(0xFF, 0x98, 0x00));
    const QJsonArray asked = stored(QStringLiteral("supportAccessGrants"),
                                    QStringLiteral("cruisesId=eq.%1&supportUserId=eq.%2").arg(cruise.id, supporter.id));
    // Exactly one row proves that a single request was stored for this cruise and supporter, and
    // makes asked[0] usable below.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0][QStringLiteral("reason")].toString(), QStringLiteral("The logbook shows no miles"));

    // The creator grants a day through the data access.
    root->navigator()->replaceAll(new QWidget());
    // The blank page is set before the session changes, so the supporter's console is not on show
    // while the creator is signed in.
    actAs(creator);
    test::runTask(
        SupportAccessGrant::supportAccessRespond(nullptr, asked[0][QStringLiteral("id")].toString(), true, 24));

    // The supporter opens the hub and reads the crew and the logbook.
    actAs(supporter);
    ASSERT_NE(openConsole(), nullptr);
    EXPECT_TRUE(statusLine().startsWith(QStringLiteral("Granted until "))) << statusLine().toStdString();
    EXPECT_EQ(iconColor(), QColor(0x4C, 0xAF, 0x50));
    tap();
    // The hub does not have to be open when the click returns, so the test waits for it to become
    // the page on top.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return shownHub() != nullptr;
        },
        test::scaledMs(std::chrono::seconds(20))));
    CruisesHubScreen *hub = shownHub();
    EXPECT_EQ(hub->cruise().id, cruise.id);
    QStringList crew;
    for (const CrewData &member : hub->cruise().crew) {
        crew << member.name;
    }
    // Sorting makes the comparison independent of the crew's stored order.
    crew.sort();
    EXPECT_EQ(crew, (QStringList{QStringLiteral("Cara"), QStringLiteral("Milo")}));
    // While the hub is open the cruise is in the global cruise list. Checking it here gives
    // meaning to the later wait for it to disappear.
    EXPECT_TRUE(cruiseListContains(cruise.id));
    QList<LogbookData> logbook;
    test::runTask([](QString cruiseId, QList<LogbookData> *out) -> QCoro::Task<> {
        // The OrThrow loader reports a failed read as an exception, so a refused read cannot pass
        // for an empty logbook.
        auto load = LogbookData::logbookDataLoadWithCruisesIdOrThrow(nullptr, cruiseId);
        *out = co_await std::move(load);
    }(cruise.id, &logbook));
    ASSERT_EQ(logbook.size(), 1);
    EXPECT_EQ(logbook.first().id, entry.id);

    // A save from the hub's screens is refused; the stored cruise stays as it was.
    CruisesData changed = hub->cruise();
    changed.name = QStringLiteral("Taken over");
    bool refused = false;
    test::runTask([](QPointer<QWidget> context, CruisesData changed, bool *refused) -> QCoro::Task<> {
        try {
            auto save = CruisesData::cruisesDataSaveAndChange(context, changed);
            (void)co_await std::move(save);
        } catch (...) {
            *refused = true;
        }
    }(hub, changed, &refused));
    EXPECT_TRUE(refused);
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("name")].toString(), QStringLiteral("Kornati"));

    // Closing the hub takes the cruise out of the supporter's cruise list again.
    root->navigator()->remove(root->navigator()->currentWidget());
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return shownHub() == nullptr && !cruiseListContains(cruise.id);
    }));

    // Once the grant has ended, the row says so, a tap asks for a new request, and nothing is read.
    superuserExec(QStringLiteral(R"(UPDATE public."supportAccessGrants" SET "expiresAt" = now() - interval '1 second'
                                    WHERE "cruisesId" = $1)"),
                  {cruise.id});
    // The console under the hub was not reopened, so the tab must still exist. The grant was moved
    // to one second in the past, which spares the test the 24 hours, and the tap is what meets the
    // ended grant.
    ASSERT_TRUE(tab);
    tap();
    dialog = requestDialog();
    ASSERT_NE(dialog, nullptr);
    // Read only after the dialog has appeared, when the row must already show the ended grant.
    EXPECT_EQ(statusLine(), QStringLiteral("Access expired"));
    EXPECT_EQ(iconColor(), QColor());
    press(dialog, QStringLiteral("cancel"));
    ASSERT_TRUE(test::waitForNoDialog());
    // Starts with a filled value, so an empty result can only come from the load itself and not
    // from the initial state.
    std::optional<CruisesData> read = CruisesData::newDefault();
    test::runTask([](QString cruiseId, std::optional<CruisesData> *out) -> QCoro::Task<> {
        auto load = CruisesData::cruisesDataLoadWithId(nullptr, cruiseId, true);
        *out = co_await std::move(load);
    }(cruise.id, &read));
    EXPECT_FALSE(read.has_value());
    EXPECT_EQ(shownHub(), nullptr);
}

TEST_F(SupportCruisesBackend, DeletingACruiseFromTheConsoleStopsItsAnchorWatch)
{
    actAs(supporter);
    test::runTask([](QString cruiseId) -> QCoro::Task<> {
        SettingsStore &settings = AppState::instance().preferences();
        // The watch is started through its saved settings: active flag, position and cruise id
        // have to be stored before restore is called.
        co_await settings.setBool(QStringLiteral("anchorWatch.active"), true);
        co_await settings.setDouble(QStringLiteral("anchorWatch.lat"), 43.05);
        co_await settings.setDouble(QStringLiteral("anchorWatch.lng"), 16.18);
        co_await settings.setString(QStringLiteral("anchorWatch.cruisesId"), cruiseId);
        auto restore = AnchorWatchService::instance().restore(false);
        co_await std::move(restore);
    }(cruise.id));
    // Without this check the final expectation of an inactive watch would also pass if it had
    // never started.
    ASSERT_TRUE(AnchorWatchService::instance().serviceStateValue().active);

    ASSERT_NE(openConsole(), nullptr);
    SupportCardList *list = tab->list();
    const int row = list->cards()->rowOfKey(cruise.id);
    ASSERT_GE(row, 0);
    list->scrollTo(list->cards()->index(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->actionRect(row, QStringLiteral("delete")).center());
    AppDialog *confirm = test::waitForDialogShowing(
        {QStringLiteral("Delete entry"), QStringLiteral("Kornati\n\nPermanently delete this cruise?")});
    // press fails on a null dialog, so a confirmation that never appeared is reported here.
    press(confirm, QStringLiteral("yes"));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return tab->list()->cards()->rowOfKey(cruise.id) < 0;
        },
        test::scaledMs(std::chrono::seconds(20))));
    EXPECT_TRUE(stored(QStringLiteral("cruisesData"), QStringLiteral("id=eq.") + cruise.id).isEmpty());
    // Read without a further wait, so the watch must have stopped by the time the row is gone and
    // the server has been queried.
    EXPECT_FALSE(AnchorWatchService::instance().serviceStateValue().active);
    EXPECT_EQ(test::shownDialog(), nullptr);
}

} // namespace
} // namespace velmar::support_cruises
