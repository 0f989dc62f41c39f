#include "ships_cash/ships_cash_dialogs.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/widgets/focus_ring.h"
#include "app/widgets/menu_dropdown.h"
#include "app/widgets/snack_bar.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <optional>

// Its own namespace: the unity build puts this file next to the other ship's-cash tests.
namespace velmar::cash_dialogs_test
{
namespace
{

CrewData member(const char *id, const char *userId, const char *name)
{
    CrewData crew;
    crew.id = QString::fromLatin1(id);
    crew.userId = QString::fromLatin1(userId);
    crew.name = QString::fromUtf8(name);
    return crew;
}

const CrewData ann = member("crew-a", "a", "Ann");
const CrewData bob = member("crew-b", "b", "Bob");
const CrewData cid = member("crew-c", "c", "Cid");
const CrewData dan = member("crew-d", "d", "Dan");

class ShipsCashDialogs : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        FocusRing::install();
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar, Brightness::light);
        AppState::instance().texts.fill(AppLanguages::en);
        window = std::make_unique<QWidget>();
        window->resize(900, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        window.reset();
        QTest::qWait(1);
        test::AppFixture::TearDown();
    }

    std::unique_ptr<QWidget> window;
};

TEST_F(ShipsCashDialogs, TheCrewDropDownSelectsTheGivenMemberOrFallsBack)
{
    const struct {
        const char *name;
        QList<CrewData> crew;
        std::optional<CrewData> initial;
        std::optional<CrewData> expected;
    } cases[] = {
        {"a member of the list", {ann, bob, cid}, bob, bob},
        {"a member no longer in the list", {ann, bob, cid}, dan, ann},
        {"no member", {ann, bob, cid}, std::nullopt, ann},
        {"the same crew row under a new name", {ann, bob, cid}, member("crew-c", "c", "Cidney"), cid},
        {"an empty list", {}, ann, std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CrewMemberDropdown dropdown(window.get());
        QSignalSpy chosen(&dropdown, &CrewMemberDropdown::chosen);
        dropdown.setInputs(c.crew, c.initial);
        ASSERT_EQ(dropdown.selected().has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(dropdown.selected()->name, c.expected->name);
            EXPECT_EQ(dropdown.box()->label(), c.expected->name);
        } else {
            EXPECT_EQ(dropdown.box()->label(), QString());
        }
        EXPECT_EQ(chosen.count(), 0);
    }
}

TEST_F(ShipsCashDialogs, TheCrewDropDownListsTheMembersAndReportsAChoice)
{
    CrewMemberDropdown dropdown(window.get());
    dropdown.show();
    CrewData seen;
    int calls = 0;
    QObject::connect(&dropdown, &CrewMemberDropdown::chosen, [&](const CrewData &chosen) {
        seen = chosen;
        ++calls;
    });
    dropdown.setInputs({ann, bob, cid}, bob);

    dropdown.box()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dropdown.box(), Qt::Key_Space);
    QMenu *menu = dropdown.box()->openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->width(), CrewMemberDropdown::kMenuWidth);
    QStringList labels;
    for (const QAction *action : menu->actions()) {
        labels.append(action->text());
    }
    EXPECT_EQ(labels, (QStringList{"Ann", "Bob", "Cid"}));
    ASSERT_NE(menu->activeAction(), nullptr);
    EXPECT_EQ(menu->activeAction()->text(), "Bob");

    menu->actions().at(2)->trigger();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.id, cid.id);
    ASSERT_TRUE(dropdown.selected().has_value());
    EXPECT_EQ(dropdown.selected()->id, cid.id);
    EXPECT_EQ(dropdown.box()->label(), "Cid");

    // New inputs take their own initial member again, without a report.
    dropdown.setInputs({ann, bob}, bob);
    EXPECT_EQ(dropdown.selected()->id, bob.id);
    EXPECT_EQ(calls, 1);
}

TEST_F(ShipsCashDialogs, AnErrorSnackBarIsRedForFourSeconds)
{
    showErrorSnackBar(window.get(), QStringLiteral("Something failed"));
    const SnackBar *bar = SnackBar::current(window.get());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), "Something failed");
    EXPECT_EQ(bar->duration(), std::chrono::seconds(4));
    EXPECT_EQ(bar->background(), AppState::instance().colors.error);
}

} // namespace
} // namespace velmar::cash_dialogs_test
