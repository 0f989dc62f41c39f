// The cruise list and its cards: the search, the order, what a card shows, the long press that makes a
// cruise active or inactive by hand, the hub a click opens, and the toolbar offline and online.
#include "cruises/cruise_list.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/cards.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/snack_bar.h"
#include "cruises/cruise_list_screen.h"
#include "cruises/cruise_screen_joins.h"
#include "cruises/cruise_statistics_card.h"
#include "cruises/global_cruise_list.h"
#include "support/app_fixture.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar
{
namespace
{

// Ends seven days after the start, so a cruise from 1 July 2025 runs to 8 July, the range the card
// test expects to read.
CruisesData cruise(const char *id, const QString &name, const QString &description, const QDate &start)
{
    CruisesData c;
    c.id = QString::fromLatin1(id);
    c.name = name;
    c.description = description;
    c.cruisesStartDateTime = QDateTime(start, QTime(9, 0));
    c.cruisesEndDateTime = QDateTime(start.addDays(7), QTime(18, 0));
    return c;
}

// Reduces cruises to their ids, so that one comparison covers both which cruises there are and
// their order.
QStringList idsOf(const QList<CruisesData> &cruises)
{
    QStringList ids;
    for (const CruisesData &c : cruises) {
        ids << c.id;
    }
    return ids;
}

class CruiseList : public test::AppFixture
{
protected:
    // Colours and cruises are set before any list is opened, since the cards are drawn from both.
    // The palette is a fixed one because a test compares a card's frame with the surface colour.
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        // In list order, which is not the order of the start dates.
        globalCruiseList() = {
            cruise("late", QStringLiteral("Baltic Summer"), QStringLiteral("Kiel to Copenhagen"), QDate(2025, 7, 1)),
            cruise(
                "early", QStringLiteral("Kornati"), QStringLiteral("ISLAND hopping, summer style"), QDate(2025, 5, 1)),
            cruise("none", QStringLiteral("Regatta"), QString(), QDate(2025, 6, 1)),
        };
        root = test::showRoot(QSize(1000, 700));
    }

    // The root goes first, because the list screen's callback counts into this fixture.
    // Transitions are a static setting and have to be switched on again for other tests.
    void TearDown() override
    {
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Takes the place of the pages opened before, so a test that calls this in a loop looks at a
    // fresh screen each time. The app state has to be set beforehand, as the toolbar and the cards
    // are built from it. `changes` counts how often the screen reports a change.
    CruiseListScreen *openList()
    {
        auto *list = new CruiseListScreen([this] {
            ++changes;
        });
        root->navigator()->replaceAll(list);
        QTest::qWait(1);
        return list;
    }

    std::unique_ptr<MainApp> root;
    int changes = 0;
};

TEST_F(CruiseList, TheSearchIgnoresCaseInNameOrDescriptionAndKeepsTheListOrder)
{
    // Blanks around the query are cut off, so "  island " still finds "ISLAND hopping". An empty
    // query lets every cruise through, and one without a match gives an empty list.
    const struct {
        const char *query;
        QStringList ids;
    } cases[] = {
        {"summer", {QStringLiteral("late"), QStringLiteral("early")}}, // name in mixed case, description in upper
        {"  island ", {QStringLiteral("early")}},
        {"", {QStringLiteral("late"), QStringLiteral("early"), QStringLiteral("none")}},
        {"nothing like it", {}},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(idsOf(filterCruises(globalCruiseList(), QString::fromUtf8(c.query))), c.ids) << c.query;
    }
    // Sorting is a step apart from filtering: the same three cruises come out by start date, 1
    // May, 1 June and 1 July, and not in list order.
    EXPECT_EQ(idsOf(cruisesSortedByStart(globalCruiseList())),
              (QStringList{QStringLiteral("early"), QStringLiteral("none"), QStringLiteral("late")}));
}

// Engine hours are turned from a decimal number into hours and minutes, so 1.25 reads "01:15 h"
// and 100.5 reads "100:30 h". Distance and speed are rounded to one decimal, 123.456 to "123.5 sm"
// and 5.25 to "5.3 kn".
TEST_F(CruiseList, ACardShowsOnlyTheFiguresAboveZeroAndTheDatesOnceSet)
{
    const struct {
        double distance, speed, engineHours;
        QStringList texts;
    } cases[] = {
        {0, 0, 0, {}},
        {0, 0, 1.25, {QStringLiteral("01:15 h")}},
        {123.456, 0, 0, {QStringLiteral("123.5 sm")}},
        {12.0, 5.25, 100.5, {QStringLiteral("12.0 sm"), QStringLiteral("5.3 kn"), QStringLiteral("100:30 h")}},
    };

    for (const auto &c : cases) {
        CruisesData data = globalCruiseList().first();
        data.totalDistance = c.distance;
        data.avgSpeed = c.speed;
        data.totalEngineHours = c.engineHours;
        QStringList texts;
        for (const CruiseCardFigure &figure : cruiseCardFigures(data)) {
            texts << figure.text;
        }
        EXPECT_EQ(texts, c.texts);
        CruiseStatisticsCard card(data, {});
        // Without a single figure the card has no row at all, not an empty one, so figuresRow() is
        // null in the first case.
        EXPECT_EQ(card.figuresRow() != nullptr, !c.texts.isEmpty());
        EXPECT_EQ(card.figureTexts(), c.texts);
    }
    CruisesData unset = globalCruiseList().first();
    EXPECT_EQ(cruiseCardDateRange(unset), std::optional<QString>(QStringLiteral("01.07.2025 → 08.07.2025")));
    // Only the start is unset here; the end is still 8 July. That alone is enough for the card to
    // show no range.
    unset.cruisesStartDateTime = QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
    EXPECT_EQ(cruiseCardDateRange(unset), std::nullopt);
    EXPECT_EQ(CruiseStatisticsCard(unset, {}).dateLabel(), nullptr);
    // A description of blanks shows nothing.
    unset.description = QStringLiteral("   ");
    EXPECT_EQ(CruiseStatisticsCard(unset, {}).descriptionLabel(), nullptr);
}

// Press, hold past the long-press time, release (the redraw may have replaced the card by then).
void longPress(QWidget *card)
{
    // The pointer turns null if the redraw deletes the card during the wait, which keeps the
    // release from reaching a destroyed widget.
    const QPointer<QWidget> pressed(card);
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(20, 20));
    // Waits 150 ms beyond the threshold so that the card's timer has fired before the button is
    // released; a release before that would be a click.
    QTest::qWait(static_cast<int>(CruiseStatisticsCard::kLongPress.count()) + 150);
    if (pressed) {
        QTest::mouseRelease(pressed, Qt::LeftButton, {}, QPoint(20, 20));
    }
}

// Looks the card up by its cruise, null if it is not shown. A redraw replaces the cards, so tests
// call this again instead of keeping an older pointer.
CruiseStatisticsCard *cardOf(CruiseListScreen *list, const QString &id)
{
    for (CruiseStatisticsCard *card : list->cards()) {
        if (card->cruise().id == id) {
            return card;
        }
    }
    return nullptr;
}

TEST_F(CruiseList, ALongPressTogglesTheActiveCruiseForSkippersOnly)
{
    int hubs = 0;
    // Stands in for the hub. The outer lambda is a plain function, so `hubs` grows at the moment
    // of the call, and the task it returns is already finished, as if the hub had been closed at
    // once.
    cruiseScreenJoins().openCruiseHub = [&hubs](QWidget *, CruisesData, std::function<void()>) -> QCoro::Task<> {
        ++hubs;
        return []() -> QCoro::Task<> {
            co_return;
        }();
    };
    // Only "late" is given skipper rights, which makes "early" the card of a plain crew member.
    // The active cruise is copied afterwards and before the list opens, so the first drawing
    // already shows its badge.
    globalCruiseList()[0].hasSkipperRights = true;
    activeCruise() = globalCruiseList()[0];
    CruiseListScreen *list = openList();

    // A plain crew member: nothing happens, no notice.
    longPress(cardOf(list, QStringLiteral("early")));
    QTest::qWait(20);
    EXPECT_EQ(SnackBar::current(list), nullptr);
    EXPECT_EQ(activeCruise()->id, QStringLiteral("late"));
    EXPECT_EQ(changes, 0);
    // The release that ends a long press must not count as a click as well, or it would open the
    // hub.
    EXPECT_EQ(hubs, 0);

    // The active card: inactive, without the badge and the darker frame.
    CruiseStatisticsCard *active = cardOf(list, QStringLiteral("late"));
    EXPECT_TRUE(active->activeBadge()->isVisibleTo(active));
    EXPECT_NE(active->frameColor(), AppState::instance().colors.surface);
    longPress(active);
    QTest::qWait(20);
    EXPECT_FALSE(activeCruise().has_value());
    EXPECT_EQ(changes, 1);
    SnackBar *notice = SnackBar::current(list);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("Baltic Summer: Set as inactive"));
    EXPECT_EQ(notice->duration(), std::chrono::milliseconds(4000));
    CruiseStatisticsCard *redrawn = cardOf(list, QStringLiteral("late"));
    EXPECT_FALSE(redrawn->activeBadge()->isVisibleTo(redrawn));
    EXPECT_EQ(redrawn->frameColor(), AppState::instance().colors.surface);

    // And back: active by hand.
    longPress(redrawn);
    QTest::qWait(20);
    ASSERT_TRUE(activeCruise().has_value());
    EXPECT_EQ(activeCruise()->id, QStringLiteral("late"));
    EXPECT_EQ(SnackBar::current(list)->text(), QStringLiteral("Baltic Summer: Set as active cruise"));
    EXPECT_EQ(hubs, 0);

    // A click opens the hub; closing it redraws through the change callback.
    QTest::mouseClick(cardOf(list, QStringLiteral("early")), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(QTest::qWaitFor([&hubs] {
        return hubs == 1;
    }));
    // Two of the three changes come from the long presses on "late" and the third from the closed
    // hub. The refused press on "early" added none.
    EXPECT_TRUE(QTest::qWaitFor([this] {
        return changes == 3;
    }));
}

TEST_F(CruiseList, ClosingTheHubTellsTheListEvenWhenTheCardWasRedrawnMeanwhile)
{
    bool open = false;
    // Keeps the hub open for 100 ms, time enough for a refresh in between. The inner coroutine
    // gets the flag as a parameter, because its lambda object is gone as soon as the task has been
    // returned.
    cruiseScreenJoins().openCruiseHub = [&open](QWidget *, CruisesData, std::function<void()>) -> QCoro::Task<> {
        open = true;
        return [](bool *open) -> QCoro::Task<> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(100));
            *open = false;
        }(&open);
    };
    CruiseListScreen *list = openList();
    QTest::mouseClick(cardOf(list, QStringLiteral("early")), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitFor([&open] {
        return open;
    }));
    // A background refresh replaces every card, the one that opened the hub too.
    list->notifyChanged();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(QTest::qWaitFor([&open] {
        return !open;
    }));
    // The second change comes from the closing hub although the card that opened it no longer
    // exists, so the report cannot depend on that card being alive.
    EXPECT_TRUE(QTest::qWaitFor([this] {
        return changes == 2;
    }));
}

TEST_F(CruiseList, OfflineTheSearchButtonAloneShowsAndHidesTheFilter)
{
    // Set before the list is opened; offline, the three buttons are not created at all and their
    // getters give null.
    AppState::instance().offlineMode = true;
    CruiseListScreen *list = openList();
    EXPECT_EQ(list->newCruiseButton(), nullptr);
    EXPECT_EQ(list->activeCruisesButton(), nullptr);
    EXPECT_EQ(list->allCruisesButton(), nullptr);
    EXPECT_EQ(idsOf(list->shownCruises()),
              (QStringList{QStringLiteral("early"), QStringLiteral("none"), QStringLiteral("late")}));

    list->searchButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([list] {
        return list->isSearchVisible();
    }));
    EXPECT_TRUE(list->searchCard()->isVisible());
    EXPECT_TRUE(list->searchButton()->property("switchedOn").toBool());
    QTest::keyClicks(list->searchField()->lineEdit(), QStringLiteral("SUMMER"));
    // Filtered cruises keep the order of the list, "late" before "early", whereas the unfiltered
    // view above is sorted by start date and has "early" first.
    EXPECT_EQ(idsOf(list->shownCruises()), (QStringList{QStringLiteral("late"), QStringLiteral("early")}));
    EXPECT_EQ(list->cards().size(), 2);
    // A redraw after a refresh keeps the filter the field shows.
    list->notifyChanged();
    EXPECT_EQ(idsOf(list->shownCruises()), (QStringList{QStringLiteral("late"), QStringLiteral("early")}));

    // Closing the search clears the text and the filter: every cruise again, by start date.
    list->searchButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([list] {
        return !list->isSearchVisible();
    }));
    EXPECT_EQ(list->searchField()->text(), QString());
    EXPECT_FALSE(list->searchCard()->isVisible());
    EXPECT_EQ(idsOf(list->shownCruises()),
              (QStringList{QStringLiteral("early"), QStringLiteral("none"), QStringLiteral("late")}));
}

TEST_F(CruiseList, EscapeClosesTheSearchAndLeavesTheKeyboardOnItsButton)
{
    AppState::instance().offlineMode = true;
    CruiseListScreen *list = openList();
    // Escape reaches the button while the search is closed. It must do nothing there, and not act
    // as a toggle that would open it.
    QTest::keyClick(list->searchButton(), Qt::Key_Escape);
    QTest::qWait(5);
    EXPECT_FALSE(list->isSearchVisible()) << "Escape opens nothing";

    list->searchButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([list] {
        return list->isSearchVisible();
    }));
    QLineEdit *field = list->searchField()->lineEdit();
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("kornati"));
    EXPECT_EQ(idsOf(list->shownCruises()), QStringList{QStringLiteral("early")});
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([list] {
        return !list->isSearchVisible();
    }));
    EXPECT_FALSE(list->searchCard()->isVisible());
    EXPECT_EQ(list->searchField()->text(), QString());
    EXPECT_EQ(list->shownCruises().size(), 3);
    // The focus has to return to the button, since the field that held it is now hidden and
    // further keys would otherwise go nowhere useful.
    EXPECT_TRUE(QTest::qWaitFor([list] {
        return list->searchButton()->hasFocus();
    }));
}

TEST_F(CruiseList, OnlineTheToolbarOffersANewCruiseAndTheScopeThatIsShownSwitchedOn)
{
    // Each pass opens a new list after changing the scope, and exactly one of the two scope
    // buttons may be switched on.
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all);
        AppState::instance().showAllCruises = all;
        CruiseListScreen *list = openList();
        ASSERT_NE(list->newCruiseButton(), nullptr);
        ASSERT_NE(list->activeCruisesButton(), nullptr);
        ASSERT_NE(list->allCruisesButton(), nullptr);
        EXPECT_EQ(list->activeCruisesButton()->property("switchedOn").toBool(), !all);
        EXPECT_EQ(list->allCruisesButton()->property("switchedOn").toBool(), all);
    }
}

TEST_F(CruiseList, ANewCruiseOpensTheEditorAndTheListRedrawsWhenItCloses)
{
    QList<CruisesData> edited;
    // Notes the cruise handed to the editor and returns a finished task, so the editor counts as
    // closed at once and the list reports its one change.
    cruiseScreenJoins().openCruiseEditor =
        [&edited](QWidget *, CruisesData cruise, std::function<void()>) -> QCoro::Task<> {
        edited << cruise;
        return []() -> QCoro::Task<> {
            co_return;
        }();
    };
    CruiseListScreen *list = openList();
    list->newCruiseButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return changes == 1;
    }));
    ASSERT_EQ(edited.size(), 1);
    // The new cruise has its id and its skipper rights before the editor sees it, not only after a
    // save.
    EXPECT_FALSE(edited.first().id.isEmpty());
    EXPECT_TRUE(edited.first().hasSkipperRights);
}

} // namespace
} // namespace velmar
