// The cruise hub against the stand-in: a crew member opens it from the cruise list, and the skipper opens the
// crew list from it with the address of a member who has opened the cruise.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/cards.h"
#include "app/widgets/loader_overlay.h"
#include "cruise_fixture.h"
#include "cruises/cruise_list_screen.h"
#include "cruises/cruise_statistics_card.h"
#include "cruises/cruises_hub_page.h"
#include "cruises/global_cruise_list.h"
#include "platform/files/local_files.h"
#include "support/pdf_reader.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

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
        superuserExec(QStringLiteral("UPDATE public.\"userData\" SET address = 'Riva 7', postcode = '21000', "
                                     "city = 'Split' WHERE id = $1"),
                      {mate.id});
        root = test::showRoot(QSize(900, 1200));
    }

    void TearDown() override
    {
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // The hub on top of the navigator, or null.
    CruisesHubScreen *shownHub() const { return root->navigator()->currentWidget()->findChild<CruisesHubScreen *>(); }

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
    QTest::qWait(1);
    CruiseStatisticsCard *card = nullptr;
    for (CruiseStatisticsCard *candidate : list->cards()) {
        if (candidate->cruise().id == cruise.id)
            card = candidate;
    }
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return shownHub() != nullptr;
    }));
    CruisesHubScreen *hub = shownHub();
    EXPECT_EQ(hub->cruise().id, cruise.id);
    EXPECT_EQ(hub->tile(QStringLiteral("Crewlist")), nullptr);
    EXPECT_EQ(hub->tile(QStringLiteral("Cruise data")), nullptr);
    // Opening the cruise lets its skippers see the member's address.
    rpc(mate, QStringLiteral("crew_member_opened_cruise"), {{QStringLiteral("p_cruises_id"), cruise.id}});

    // The skipper: the crew list in the cruise's language, with the member's address.
    actAs(skipper);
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
    setSystemOpener([&opened](const QString &path) {
        opened << path;
        return SystemOpenResult{true, QStringLiteral("done"), QString()};
    });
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
    const QString text = test::pdfLayoutText(pdf.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Crewlist"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Riva 7"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Split"))) << text.toStdString();
}

} // namespace
} // namespace velmar
