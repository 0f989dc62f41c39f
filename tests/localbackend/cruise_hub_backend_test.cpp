// The cruise hub against the stand-in: a crew member opens it from the cruise list, and the skipper opens the
// crew list from it with the passport and address of a member who has opened the cruise; somebody who joins
// the crew while the skipper has the hub and the editor open appears in both.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/loader_overlay.h"
#include "cruise_fixture.h"
#include "cruises/crew_invitation.h"
#include "cruises/crew_section.h"
#include "cruises/cruise_editor_page.h"
#include "cruises/cruise_list_screen.h"
#include "cruises/cruise_statistics_card.h"
#include "cruises/cruises_hub_page.h"
#include "cruises/global_cruise_list.h"
#include "platform/files/local_files.h"
#include "platform/log/logger.h"
#include "support/pdf_reader.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Drives the hub screens of two signed-up accounts through the real backend and checks both what
// is shown and what is stored. Each test saves a cruise through the skipper's own client, signs
// the singleton in with actAs, and loads the global cruise list before opening a screen, because
// the screens work with the singleton's user. Results are read from the widgets, from the produced
// PDF or, past the row rules, from the tables. The accounts are new for each test, so their cruise
// lists start empty.
class CruiseHubBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
        ASSERT_TRUE(font.open(QIODevice::ReadOnly));
        state.pdfFontBytes = font.readAll();
        state.brand = AppBrand::velmar;
        state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        skipper = signUp("hub-skipper", QStringLiteral("Ana"));
        mate = signUp("hub-mate", QStringLiteral("Bo"));
        // The row is matched by the id that signUp returned, so the mate has to be signed up
        // first. The first test looks for this street, city and passport number in the PDF.
        superuserExec(QStringLiteral("UPDATE public.\"userData\" SET address = 'Riva 7', postcode = '21000', "
                                     "city = 'Split', \"passPortNumber\" = 'P4711-BO' WHERE id = $1"),
                      {mate.id});
        root = test::showRoot(QSize(900, 1200));
    }

    void TearDown() override
    {
        // The window closes before the base class resets the backend singleton, so the screens go
        // while the backend they use still exists.
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // The hub on top of the navigator, or null.
    CruisesHubScreen *shownHub() const { return root->navigator()->currentWidget()->findChild<CruisesHubScreen *>(); }

    // An Account owns its client through a unique_ptr and can't be copied, which is why the crew
    // is handed over as pointers.
    Account skipper;
    Account mate;
    std::unique_ptr<MainApp> root;
};

TEST_F(CruiseHubBackend, ACrewMemberOpensTheHubAndTheSkipperTheCrewList)
{
    CruisesData cruise = cruiseOf(skipper, QStringLiteral("Vis"), {&mate});
    save(skipper, cruise);

    // The crew member: from the cruise list, a tap on the card opens the hub without the skipper's tiles.
    actAs(mate);
    test::runTask([]() -> QCoro::Task<> {
        auto load = CruisesData::cruisesDataLoad(nullptr);
        co_await std::move(load);
    }());
    ASSERT_TRUE(cruiseListContains(cruise.id));
    auto *list = new CruiseListScreen([] {});
    root->navigator()->replaceAll(list);
    // One turn of the event loop before the cards are read from the new page.
    QTest::qWait(1);
    // Stays null when no card carries the cruise's id, which the assertion after the loop catches.
    CruiseStatisticsCard *card = nullptr;
    for (CruiseStatisticsCard *candidate : list->cards()) {
        if (candidate->cruise().id == cruise.id)
            card = candidate;
    }
    ASSERT_NE(card, nullptr);
    // The point is in the card's own coordinates, near its top left corner; without one, the click
    // would land in the centre.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return shownHub() != nullptr;
    }));
    CruisesHubScreen *hub = shownHub();
    EXPECT_EQ(hub->cruise().id, cruise.id);
    EXPECT_EQ(hub->tile(QStringLiteral("Crewlist")), nullptr);
    EXPECT_EQ(hub->tile(QStringLiteral("Cruise data")), nullptr);
    // Opening the hub tells the backend, which from then on lets the skippers see the member's passport and
    // address.
    ASSERT_TRUE(QTest::qWaitFor(
        [&cruise, this] {
            // The size is tested first because indexing an empty array gives an undefined value,
            // which isNull() does not report as null: without the test, a missing row would pass
            // as opened.
            const QJsonArray row = cruise_fixture::stored(
                QStringLiteral("crewData"), QStringLiteral("cruisesId=eq.%1&userId=eq.%2").arg(cruise.id, mate.id));
            return row.size() == 1 && !row[0][QStringLiteral("memberOpenedAt")].isNull();
        },
        int(test::scaled(std::chrono::seconds(15)).count())));

    // The skipper: the crew list in the cruise's language, with the member's address.
    actAs(skipper);
    // The global list was last filled for the mate, so it is loaded again before the skipper's
    // copy is taken from it.
    test::runTask([]() -> QCoro::Task<> {
        auto load = CruisesData::cruisesDataLoad(nullptr);
        co_await std::move(load);
    }());
    CruisesData listed;
    for (const CruisesData &candidate : std::as_const(globalCruiseList())) {
        if (candidate.id == cruise.id)
            listed = candidate;
    }
    ASSERT_EQ(listed.id, cruise.id);
    QStringList opened;
    // Records the path in place of opening the document and reports success, so a filled list
    // means that the PDF has been handed over.
    setSystemOpener([&opened](const QString &path) {
        opened << path;
        return SystemOpenResult{true, QStringLiteral("done"), QString()};
    });
    // An empty page replaces the mate's pages. Otherwise shownHub() would find the mate's hub at
    // once and the wait below would end before the skipper's hub is there.
    root->navigator()->replaceAll(new QWidget());
    startDetached(openCruiseHub(root.get(), listed, [] {}));
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return shownHub() != nullptr;
    }));
    HubTile *crewList = shownHub()->tile(QStringLiteral("Crewlist"));
    ASSERT_NE(crewList, nullptr);
    crewList->tap();
    ASSERT_TRUE(QTest::qWaitFor([&opened] {
        return !opened.isEmpty();
    }));
    QFile pdf(opened.first());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // The address and passport number depend on the first half of the test: the skipper may see
    // them only once the mate has opened the cruise.
    const QString text = test::pdfLayoutText(pdf.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Crewlist"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Riva 7"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Split"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("P4711-BO"))) << text.toStdString();
}

TEST_F(CruiseHubBackend, SomebodyWhoJoinsMeanwhileAppearsInTheOpenHubAndEditor)
{
    const int wait = int(test::scaled(std::chrono::seconds(15)).count());
    CruisesData cruise = cruiseOf(skipper, QStringLiteral("Vis"), {&mate});
    save(skipper, cruise);
    actAs(skipper);
    // Kept in a variable because the invitation and the later sign-up must use the same address.
    const QString address = uniqueEmail("hub-newcomer");
    test::runTask([](QString cruiseId, QString address) -> QCoro::Task<> {
        const DataAccessCall call{nullptr, false};
        auto invite = DatabaseBackendSupabase::instance().crewInvite(call, cruiseId, address, QStringLiteral("Nina"));
        const CrewInviteResult result = co_await std::move(invite);
        CO_ASSERT_TRUE(result.status == CrewInviteStatus::invited);
    }(cruise.id, address));
    test::runTask([]() -> QCoro::Task<> {
        auto load = CruisesData::cruisesDataLoad(nullptr);
        co_await std::move(load);
    }());
    // The skipper is new and has saved one cruise, so first() below is that cruise.
    ASSERT_EQ(globalCruiseList().size(), 1);

    // The skipper's hub, and over it the editor with the pending invitation.
    startDetached(openCruiseHub(root.get(), globalCruiseList().first(), [] {}));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return shownHub() != nullptr;
        },
        test::scaledMs()));
    // A QPointer becomes null when its screen is deleted, so the later waits can test it before
    // use.
    QPointer<CruisesHubScreen> hub = shownHub();
    HubTile *cruiseData = hub->tile(QStringLiteral("Cruise data"));
    ASSERT_NE(cruiseData, nullptr);
    cruiseData->tap();
    QPointer<CruisesAddChangeScreen> editor;
    ASSERT_TRUE(QTest::qWaitFor(
        [this, &editor] {
            editor = root->navigator()->currentWidget()->findChild<CruisesAddChangeScreen *>();
            return editor && editor->invitations().size() == 1;
        },
        wait));
    const auto logged = [](const QString &line) {
        const std::deque<LogEntry> &entries = AppState::instance().logger().history();
        return std::any_of(entries.cbegin(), entries.cend(), [&line](const LogEntry &entry) {
            return entry.message == line;
        });
    };
    // The join must come after the subscription is confirmed; a change made earlier might never be
    // announced to the open screens.
    ASSERT_TRUE(QTest::qWaitFor(
        [&logged] {
            return logged(QStringLiteral("DatabaseBackendSupabase - realtime cruisesData: subscribed"));
        },
        wait));

    // The invited address registers and joins the crew on the server.
    Account nina{QString(), address, QStringLiteral("Nina"), newClient()};
    // Done by hand because the signUp helper makes up an address of its own. Registering is the
    // newcomer's only step; no call accepts the invitation. Her separate client leaves the
    // singleton signed in as the skipper.
    test::runTask([](Account *account) -> QCoro::Task<> {
        const AuthResponse response = co_await account->client->auth().signUp(account->email, kPassword);
        CO_ASSERT_TRUE(response.session.has_value());
        account->id = response.session->user.id;
    }(&nina));
    // A failed assertion inside the coroutine ends only the coroutine, so the test checks the id
    // itself. An empty id would also match a crew member without a user id.
    ASSERT_FALSE(nina.id.isEmpty());
    const auto holdsNina = [&nina](const CruisesData &copy) {
        return std::any_of(copy.crew.cbegin(), copy.crew.cend(), [&nina](const CrewData &member) {
            return member.userId == nina.id;
        });
    };
    // Both pointers are tested before they are followed. The invitation must also be gone, so that
    // the newcomer is not listed as both invited and crew.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return editor && hub && holdsNina(editor->cruise()) && editor->invitations().isEmpty()
                   && holdsNina(hub->cruise());
        },
        wait));
    // Ana, Bo and Nina: two saved with the cruise plus one who joined, with nobody entered twice.
    EXPECT_EQ(editor->cruise().crew.size(), 3);
    EXPECT_EQ(editor->crewSection()->invitationRows().size(), 0);

    // Back from the editor, the hub counts three.
    editor->appBar()->backButton()->click();
    // Gives an empty text until the same hub is the current page again, so a count updated
    // underneath the editor does not end the wait early.
    const auto shownCount = [this, &hub] {
        if (!hub || shownHub() != hub.data())
            return QString();
        auto *count = hub->headerCard()->findChild<QLabel *>(QStringLiteral("cruiseHubCrewCount"));
        return count ? count->text() : QString();
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&shownCount] {
            return shownCount() == QStringLiteral("3");
        },
        wait))
        << shownCount().toStdString();
    // The table holds one row per member, so the three on screen are also the three on the server.
    EXPECT_EQ(cruise_fixture::stored(QStringLiteral("crewData"), QStringLiteral("cruisesId=eq.") + cruise.id).size(),
              3);
}

} // namespace
} // namespace velmar
