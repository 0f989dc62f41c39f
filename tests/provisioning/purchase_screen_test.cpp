// The purchase screen with scripted reads, writes and change notices: ticks and their failure, the others'
// ticks, the folding of reloads, the filter and its menu, the rows, the notification of the skippers, and a
// page that keeps its list when a read gives none.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "provisioning/shopping_list_purchase_screen.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar::purchase_screen_test
{
namespace
{

using namespace std::chrono_literals;
using C = ShoppingCategory;

// The id of the list the page is opened with. Entries, change notices and expected writes use it,
// and a notice with a different list id stands for a change elsewhere.
const QString kListId = QStringLiteral("list-1");

// What the page reads, writes and opens, as a test scripts it. Shared with tasks that may outlive the test.
struct Script {
    // What a load returns; without a value it plays a failed read. It is looked at only when a
    // load ends, so a change made during a load still reaches that load.
    std::optional<ShoppingListData> answer;
    std::chrono::milliseconds loadTime{0};
    // Keeps loads that have started from returning until it is set back to false.
    bool holdLoads = false;
    // Counts loads when they start, not when they finish, so a load in flight is already included.
    int loads = 0;
    BroadcastController<ShoppingListChange> changes;
    // ok succeeds after a short delay, raise throws after the same delay, and hang stays silent
    // far longer than the page is willing to wait.
    enum class Write { ok, raise, hang };
    Write purchasedWrite = Write::ok;
    QList<std::pair<QString, bool>> purchasedWrites;
    // While set, a save throws and its entry is not recorded in saved.
    bool saveFails = false;
    QList<ShoppingListEntriesData> saved;
    QList<QStringList> deleted;
    QList<std::pair<QJsonObject, QString>> assignmentSaves;
    QList<NotificationData> notifications;
    // One item for each opening of the editor: no value means adding, a value is the entry to be
    // edited.
    QList<std::optional<ShoppingListEntriesData>> editorOpens;
    // The callback the page passed with the latest opening of the editor. Calling it plays the
    // user who confirms an entry.
    ShoppingListPurchaseServices::PositionReport report;
};

// Takes the shared pointer by value, so the coroutine's frame keeps the script alive even when the
// test ends during a wait. The other scripted services do the same.
QCoro::Task<std::optional<ShoppingListData>> scriptedLoad(std::shared_ptr<Script> script)
{
    ++script->loads;
    if (script->loadTime.count() > 0) {
        co_await QCoro::sleepFor(script->loadTime);
    }
    // Polls in small steps instead of blocking, so the event loop goes on and the test can release
    // the load from the same thread.
    while (script->holdLoads) {
        co_await QCoro::sleepFor(5ms);
    }
    co_return std::optional<ShoppingListData>(script->answer);
}

QCoro::Task<> scriptedPurchased(std::shared_ptr<Script> script, QString entryId, bool value)
{
    // Recorded before the first wait. The task starts running when it is called, so a test can
    // check the write right after the click without waiting for it.
    script->purchasedWrites.append({entryId, value});
    // Leaves time in which the write is pending, so a test can see the tick on the screen before
    // the failure comes.
    co_await QCoro::sleepFor(20ms);
    if (script->purchasedWrite == Script::Write::hang) {
        // An offline request that never answers; the page gives up after its bound.
        co_await QCoro::sleepFor(60s);
    }
    // Both raise and hang end in this throw, but hang reaches it only after its further 60
    // seconds.
    if (script->purchasedWrite != Script::Write::ok) {
        throw AppError(QStringLiteral("offline"));
    }
}

QCoro::Task<> scriptedSave(std::shared_ptr<Script> script, ShoppingListEntriesData entry)
{
    // Waits first, so that success or failure reaches the page later and not within its own call.
    co_await QCoro::sleepFor(1ms);
    if (script->saveFails) {
        throw AppError(QStringLiteral("save refused"));
    }
    script->saved.append(entry);
}

QCoro::Task<> scriptedDelete(std::shared_ptr<Script> script, QStringList ids)
{
    script->deleted.append(ids);
    co_return;
}

QCoro::Task<> scriptedAssignments(std::shared_ptr<Script> script, QJsonObject json, QString listId)
{
    script->assignmentSaves.append({json, listId});
    co_return;
}

QCoro::Task<bool> scriptedNotification(std::shared_ptr<Script> script, NotificationData notification)
{
    script->notifications.append(notification);
    co_return true;
}

// Opens no window. It notes what the page wanted to edit and keeps the callback, so a test can
// hand in positions through the fixture's report method whenever it likes.
QCoro::Task<> scriptedEditor(std::shared_ptr<Script> script,
                             std::optional<ShoppingListEntriesData> entry,
                             ShoppingListPurchaseServices::PositionReport report)
{
    script->editorOpens.append(entry);
    script->report = std::move(report);
    co_return;
}

QCoro::Task<BroadcastStream<ShoppingListChange>> streamOf(std::shared_ptr<Script> script)
{
    // The stream gets a plain pointer to the controller inside the script, so the script has to
    // outlive it. The service functions built below each hold a share of the script for that.
    co_return BroadcastStream<ShoppingListChange>(&script->changes);
}

// Builds the page's whole outside world from one script. Each function captures its own share of
// it and passes a further one to the coroutine it starts, so neither depends on the fixture.
ShoppingListPurchaseServices servicesOf(const std::shared_ptr<Script> &script)
{
    ShoppingListPurchaseServices services;
    // The widget and the requested id are ignored: whatever list is asked for, the load gives the
    // script's answer. That lets a test return another list than the one requested.
    services.loadList = [script](QPointer<QWidget>, QString) {
        return scriptedLoad(script);
    };
    services.changes = [script] {
        return streamOf(script);
    };
    services.writePurchased = [script](QString id, bool value) {
        return scriptedPurchased(script, std::move(id), value);
    };
    services.saveEntry = [script](ShoppingListEntriesData entry) {
        return scriptedSave(script, std::move(entry));
    };
    services.deleteEntries = [script](QStringList ids) {
        return scriptedDelete(script, std::move(ids));
    };
    services.saveAssignments = [script](QJsonObject json, QString listId) {
        return scriptedAssignments(script, std::move(json), std::move(listId));
    };
    services.saveNotification = [script](QPointer<QWidget>, NotificationData notification) {
        return scriptedNotification(script, std::move(notification));
    };
    services.openPositions = [script](QWidget *,
                                      std::optional<ShoppingListEntriesData> entry,
                                      ShoppingListPurchaseServices::PositionReport report) {
        return scriptedEditor(script, std::move(entry), std::move(report));
    };
    return services;
}

// The crew id is made from the name and not from the user id, so two members may share a user id
// and still be different crew records, such as "crew-Cap" and "crew-Cap twice" for the user "cap".
CrewData member(const char *userId, const char *name, bool creator = false, bool coSkipper = false)
{
    CrewData crew;
    crew.id = QStringLiteral("crew-") + QString::fromLatin1(name);
    crew.userId = QString::fromLatin1(userId);
    crew.name = QString::fromLatin1(name);
    crew.creator = creator;
    crew.coSkipper = coSkipper;
    return crew;
}

// Places the entry in the list under test. An empty addedBy stands for an entry that no particular
// member has added, and customUnit matters together with ShoppingUnit::custom.
ShoppingListEntriesData entry(const char *id,
                              const char *name,
                              C category,
                              double amount,
                              ShoppingUnit unit,
                              const char *addedBy,
                              bool purchased = false,
                              const char *customUnit = "")
{
    ShoppingListEntriesData e;
    e.id = QString::fromLatin1(id);
    e.shoppingListId = kListId;
    e.name = QString::fromLatin1(name);
    e.shoppingCategory = category;
    e.amount = amount;
    e.unit = unit;
    e.customUnit = QString::fromLatin1(customUnit);
    e.addedByUserId = QString::fromLatin1(addedBy);
    e.purchased = purchased;
    return e;
}

// Shows the purchase page in a real window with all its services scripted. A test may change list,
// cruise or script first, opens the page, then acts through its widgets or sends notices through
// script->changes, and checks the rows and the calls the script has recorded.
class PurchaseScreen : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // This is a setting of the whole process, not of this window, so TearDown has to switch it
        // on again for the tests that follow.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.user = UserData::filled();
        // The same id is used in the crew and in addedBy below, which is what makes entries and
        // categories the user's own.
        state.user.id = QStringLiteral("me");
        state.user.name = QStringLiteral("Mia");
        state.user.imageUint8ListString = QStringLiteral("cGljdHVyZQ==");
        script = std::make_shared<Script>();
        list.id = kListId;
        list.name = QStringLiteral("Week 1");
        // The four entries cover the cases the tests need: an own entry, one by another member
        // with a custom unit, one without an adder or an amount, and an own one already ticked.
        // Produce occurs twice, so a category filter can leave more than one row.
        list.entries = {entry("e1", "Apples", C::produce, 1.5, ShoppingUnit::kg, "me"),
                        entry("e2", "Water", C::drinks, 2, ShoppingUnit::custom, "bo", false, "jar"),
                        entry("e3", "Bread", C::bakery, 0, ShoppingUnit::piece, ""),
                        entry("e4", "Tomatoes", C::produce, 3, ShoppingUnit::piece, "me", true)};
        // A copy, so a later change to list does not alter what loads return; a test that needs
        // both changed must set the answer as well.
        script->answer = list;
        cruise = CruisesData::newDefault();
        cruise.id = QStringLiteral("cruise-1");
        // Cap is the creator and the user is a plain member, so by default there is somebody else
        // to notify.
        cruise.crew = {member("cap", "Cap", true), member("me", "Mia"), member("bo", "Bo")};
        root = test::showRoot(QSize(900, 1000));
    }

    void TearDown() override
    {
        // Closes what a failed test left open, one dialog at a time, before the window itself
        // goes.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Shows the page over a page of its own and waits for its first read to be asked for.
    ShoppingListPurchaseScreen *open(const ShoppingListData &given)
    {
        auto *screen = new ShoppingListPurchaseScreen(cruise, given, servicesOf(script));
        page = screen;
        // Puts an empty page underneath, so leaving the purchase page has somewhere to return to.
        // It also clears away the page of the previous case when a test opens several in a loop.
        root->navigator()->replaceAll(new QWidget());
        root->navigator()->push(new LoaderOverlayHost(screen));
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->isVisible();
            },
            test::scaledMs()));
        // The change stream is heard once the page has subscribed.
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                return script->changes.listenerCount() > 0;
            },
            test::scaledMs()));
        return screen;
    }

    // For tests that start from a finished first read. It must not be used while holdLoads is set,
    // because settled cannot succeed then.
    ShoppingListPurchaseScreen *openLoaded(const ShoppingListData &given)
    {
        ShoppingListPurchaseScreen *screen = open(given);
        EXPECT_TRUE(settled());
        return screen;
    }

    // Waits until the loads asked for so far have answered and nothing follows them.
    bool settled()
    {
        // No load count is negative, so the first pass can never count as quiet and at least two
        // passes are made. With one load, the first pass notes 1 and the second finds 1 again and
        // ends the wait.
        int seen = -1;
        return QTest::qWaitFor(
            [&] {
                // Waits longer than one load takes, 460 ms for a load of 400 ms, so that a read
                // following the one in flight has started and been counted before the counts are
                // compared.
                QTest::qWait(int(script->loadTime.count()) + 60);
                const bool quiet = seen == script->loads && !script->holdLoads;
                seen = script->loads;
                return quiet;
            },
            test::scaledMs());
    }

    // Gives the ids of the rows in display order, so tests can check both the filter and the
    // sorting with one comparison.
    QStringList shownIds() const
    {
        QStringList ids;
        for (const auto &row : page->rows()) {
            ids << row.entryId;
        }
        return ids;
    }

    // Opens the filter menu at a point inside its button and returns while it is still showing.
    // The caller then reads it, hides it or clicks an action in it.
    QMenu *menu()
    {
        QMenu *shown = page->openFilterMenu(page->filterButton()->mapToGlobal(QPoint(4, 4)));
        EXPECT_TRUE(QTest::qWaitFor(
            [shown] {
                return shown->isVisible();
            },
            test::scaledMs()));
        return shown;
    }

    static QStringList menuTexts(const QMenu *menu)
    {
        QStringList texts;
        for (const QAction *action : menu->actions()) {
            // In a menu text Qt reads a single ampersand as a shortcut mark and a double one as
            // the character itself, so the double one is turned back into what the user sees. Bold
            // type is added as words, which lets a plain text comparison check it too.
            texts << QString(action->text()).replace(QStringLiteral("&&"), QStringLiteral("&"))
                         + (action->font().bold() ? QStringLiteral(" (bold)") : QString());
        }
        return texts;
    }

    // Chooses an item with a real mouse click, as the user would. If no item has the text, nothing
    // is clicked, the menu stays open and the wait below fails.
    void choose(const QString &text)
    {
        QMenu *shown = menu();
        for (QAction *action : shown->actions()) {
            if (QString(action->text()).replace(QStringLiteral("&&"), QStringLiteral("&")) == text) {
                QTest::mouseClick(shown, Qt::LeftButton, {}, shown->actionGeometry(action).center());
                break;
            }
        }
        // The page must have let go of its menu before a test goes on. A failed assertion here
        // ends only this helper and not the calling test, which is then still marked as failed.
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return page->filterMenu() == nullptr;
            },
            test::scaledMs()));
    }

    void report(PurchasePosition position)
    {
        // Empty until the page has opened the editor once, so a test clicks the positions button
        // or a row's edit button first. Afterwards it keeps the callback of the latest opening.
        ASSERT_TRUE(script->report);
        // The returned flag turns true when the page has finished handling the position, so checks
        // after this helper see the finished result.
        const auto done = test::startTracked(script->report(std::move(position)));
        ASSERT_TRUE(QTest::qWaitFor(
            [done] {
                return *done;
            },
            test::scaledMs()));
    }

    std::shared_ptr<Script> script;
    ShoppingListData list;
    CruisesData cruise;
    std::unique_ptr<MainApp> root;
    // The page opened last, which shownIds and the menu helpers work on. The window owns it, so it
    // is valid only as long as the page is open.
    ShoppingListPurchaseScreen *page = nullptr;
};

TEST_F(PurchaseScreen, ATickShowsAtOnceAndAFailedWriteTakesItBackWithSaveFailed)
{
    const struct {
        const char *what;
        Script::Write write;
    } cases[] = {
        {"the write is refused", Script::Write::raise},
        {"the write never answers (offline)", Script::Write::hang},
    };

    // Each case opens a fresh page with the same unticked list. The write fails in both cases, so
    // the first leaves nothing behind that would change the second.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script->purchasedWrite = c.write;
        ShoppingListPurchaseScreen *screen = openLoaded(list);
        const auto *row = screen->row(QStringLiteral("e1"));
        ASSERT_NE(row, nullptr);
        QElapsedTimer clock;
        clock.start();
        row->check->click();
        // The row is looked up again after each step instead of being kept, so the test does not
        // rely on a row that the page may have replaced meanwhile.
        row = screen->row(QStringLiteral("e1"));
        EXPECT_TRUE(row->check->isChecked()) << "shown at once";
        EXPECT_TRUE(ShoppingListPurchaseScreen::rowStruckThrough(*row));
        // Twelve seconds is more than the page's own limit for a write and far less than the 60
        // seconds of the hanging one. In that case the dialog can therefore only come from the
        // page giving up.
        ASSERT_NE(test::waitForDialogShowing({QStringLiteral("Save failed"),
                                              QStringLiteral("The data could not be saved. Please check your "
                                                             "internet connection and try again.")},
                                             12s),
                  nullptr);
        if (c.write == Script::Write::hang) {
            // Checked from below only, with some room, so that a page which reports the failure
            // much too early is noticed.
            EXPECT_GE(clock.elapsed(), 9000) << "waits for the write's bound";
        }
        row = screen->row(QStringLiteral("e1"));
        EXPECT_FALSE(row->check->isChecked());
        EXPECT_FALSE(ShoppingListPurchaseScreen::rowStruckThrough(*row));
        EXPECT_FALSE(screen->hasChanges()) << "a tick is no change to tell the skippers of";
        test::pressClose(test::shownDialog());
    }
}

TEST_F(PurchaseScreen, TheOthersTicksArePatchedInAndOnlyOtherNoticesReload)
{
    ShoppingListPurchaseScreen *screen = openLoaded(list);
    // Opening the page costs exactly one read, and the counts below build on that.
    ASSERT_EQ(script->loads, 1);

    // A tick made on another device: only that box changes, nothing is read.
    script->changes.add({ShoppingListChangeEvent::update, kListId, QStringLiteral("e2"), true});
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->row(QStringLiteral("e2"))->check->isChecked();
        },
        test::scaledMs()));
    EXPECT_TRUE(ShoppingListPurchaseScreen::rowStruckThrough(*screen->row(QStringLiteral("e2"))));
    // Waits before counting, because a reload wrongly started by the notice would need a moment to
    // show up.
    ASSERT_TRUE(settled());
    EXPECT_EQ(script->loads, 1);

    // The echo of the user's own tick finds the box as it is: one read.
    script->answer->entries[0].purchased = true;
    screen->row(QStringLiteral("e1"))->check->click();
    // Holds right after the click, since the scripted write notes its call before it waits for
    // anything.
    ASSERT_EQ(script->purchasedWrites, (QList<std::pair<QString, bool>>{{QStringLiteral("e1"), true}}));
    script->changes.add({ShoppingListChangeEvent::update, kListId, QStringLiteral("e1"), true});
    ASSERT_TRUE(settled());
    EXPECT_EQ(script->loads, 2);

    // The last column is the number of further reads a notice may cause. A delete notice carries
    // no list id, so the page can judge it only by whether it shows the entry: e3 is shown and
    // costs a read, x9 is not and costs none.
    const struct {
        const char *what;
        ShoppingListChange change;
        int reads;
    } cases[] = {
        {"an entry added to this list", {ShoppingListChangeEvent::insert, kListId, QStringLiteral("n1"), false}, 1},
        {"an entry added elsewhere",
         {ShoppingListChangeEvent::insert, QStringLiteral("other"), QStringLiteral("n2"), false},
         0},
        {"a shown entry deleted", {ShoppingListChangeEvent::delete_, QString(), QStringLiteral("e3"), false}, 1},
        {"another entry deleted", {ShoppingListChangeEvent::delete_, QString(), QStringLiteral("x9"), false}, 0},
        {"an unknown entry changed", {ShoppingListChangeEvent::update, kListId, QStringLiteral("x9"), true}, 0},
        {"this list changed", {ShoppingListChangeEvent::listUpdate, kListId, QString(), false}, 1},
        {"another list changed", {ShoppingListChangeEvent::listUpdate, QStringLiteral("other"), QString(), false}, 0},
    };

    // The cases run one after another on the same page, so only the difference in the count
    // matters. The scripted list still has e3 after its delete notice, so the reload brings it
    // back.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = script->loads;
        script->changes.add(c.change);
        ASSERT_TRUE(settled());
        EXPECT_EQ(script->loads - before, c.reads);
    }
}

TEST_F(PurchaseScreen, ABurstOfNoticesCostsOneReadInFlightAndOneWaiting)
{
    // A read over a slow connection takes longer than the burst lasts.
    script->loadTime = test::scaled(400ms);
    ShoppingListPurchaseScreen *screen = openLoaded(list);
    const int before = script->loads;
    // The new answer is in place before the first notice, so whichever read comes last contains
    // e5.
    ShoppingListData grown = list;
    grown.entries.append(entry("e5", "Olives", C::deli, 1, ShoppingUnit::can, "cap"));
    script->answer = grown;

    // Forty entries saved by the skipper within 100 ms.
    for (int i = 0; i < 40; ++i) {
        script->changes.add({ShoppingListChangeEvent::insert, kListId, QStringLiteral("n%1").arg(i), false});
        // Pauses after every fourth notice, at i = 3, 7 and so on up to 39. That makes ten pauses
        // of 10 ms in which the event loop runs and the page handles the notices so far, instead
        // of getting all forty in one go.
        if (i % 4 == 3) {
            QTest::qWait(10);
        }
    }
    ASSERT_TRUE(settled());
    // The first notice starts a read, and those arriving during it may share one more. One read
    // for each notice would give 40 here.
    EXPECT_GE(script->loads - before, 1);
    EXPECT_LE(script->loads - before, 2);
    EXPECT_NE(screen->row(QStringLiteral("e5")), nullptr) << "the end state is the last read";
}

TEST_F(PurchaseScreen, WithoutAssignedCategoriesThePageIsUnfilteredAndTheMenuOffersAllAndEveryCategory)
{
    ShoppingListData assigned = list;
    // Neither category belongs to the user, and "gone" is the id of nobody in the crew. The page
    // must therefore show no filter of the user's own and no name next to Pets.
    assigned.categoryAssignments = {{C::drinks, "bo"}, {C::pets, "gone"}};
    script->answer = assigned;
    ShoppingListPurchaseScreen *screen = openLoaded(assigned);
    EXPECT_FALSE(screen->filterMine());
    EXPECT_FALSE(screen->yourCategoriesLabel()->isVisibleTo(screen));
    EXPECT_EQ(screen->filterButton()->text(), QStringLiteral("All"));
    // The rows appear in the order the list gives them; they are not sorted by category when the
    // page opens.
    EXPECT_EQ(shownIds(), (QStringList{"e1", "e2", "e3", "e4"}));

    QMenu *shown = menu();
    const QStringList texts = menuTexts(shown);
    // "All" is followed by 23 more items, so this number has to be adapted when a category is
    // added or removed.
    ASSERT_EQ(texts.size(), 24);
    EXPECT_EQ(texts.first(), QStringLiteral("All"));
    EXPECT_FALSE(texts.contains(QStringLiteral("My categories (bold)")));
    // By label in lower case; the member's name where someone buys the category.
    EXPECT_EQ(texts.mid(1, 4), (QStringList{"Bakery", "Baking&Spice", "Breakfast", "Canned goods"}));
    EXPECT_TRUE(texts.contains(QStringLiteral("Drinks · Bo")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Pets"))) << "nobody of the crew";
    // Hides the menu without choosing anything; with "All" active, this must leave the filter as
    // it was.
    shown->hide();
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->filterMenu() == nullptr;
        },
        test::scaledMs()));
    EXPECT_EQ(screen->filterButton()->text(), QStringLiteral("All"));
}

TEST_F(PurchaseScreen, AssignedCategoriesFilterOnceReadAndAClearedSplitSwitchesTheFilterOff)
{
    ShoppingListData assigned = list;
    assigned.categoryAssignments = {{C::produce, "me"}, {C::drinks, "bo"}};
    script->answer = assigned;
    script->holdLoads = true;
    // Uses open and not openLoaded, because settled would run into its time limit while loads are
    // held.
    ShoppingListPurchaseScreen *screen = open(assigned);
    // The page already knows the split from the list it was given, so this pause would reveal a
    // filter switched on before the read has returned.
    QTest::qWait(100);
    EXPECT_FALSE(screen->filterMine()) << "not before the first read returns";
    EXPECT_EQ(shownIds().size(), 4);
    script->holdLoads = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->filterMine();
        },
        test::scaledMs()));
    EXPECT_EQ(screen->filterButton()->text(), QStringLiteral("My categories"));
    // The two produce entries, the only ones in a category assigned to the user.
    EXPECT_EQ(shownIds(), (QStringList{"e1", "e4"}));
    EXPECT_TRUE(screen->yourCategoriesLabel()->isVisibleTo(screen));
    EXPECT_EQ(screen->yourCategoriesLabel()->text(), QStringLiteral("Your categories: Produce"));
    QMenu *shown = menu();
    // The active filter is the bold item, and "My categories" comes before "All" once the user has
    // a category.
    EXPECT_EQ(menuTexts(shown).mid(0, 2), (QStringList{"My categories (bold)", "All"}));
    EXPECT_TRUE(menuTexts(shown).contains(QStringLiteral("Produce · Mia")));
    // Closing the menu without a choice has an effect here: it takes the user's own filter off,
    // unlike in the unfiltered case.
    shown->hide();
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->filterMenu() == nullptr;
        },
        test::scaledMs()));
    EXPECT_FALSE(screen->filterMine()) << "closed without a choice: all entries";
    EXPECT_EQ(shownIds().size(), 4);

    // A chosen category stays chosen when the split changes.
    choose(QStringLiteral("Drinks · Bo"));
    EXPECT_EQ(screen->filterButton()->text(), QStringLiteral("Drinks"));
    EXPECT_EQ(shownIds(), QStringList{"e2"});
    // The notice makes the page read the list again, which is when a chosen category could get
    // lost.
    script->changes.add({ShoppingListChangeEvent::listUpdate, kListId, QString(), false});
    ASSERT_TRUE(settled());
    EXPECT_EQ(shownIds(), QStringList{"e2"});

    // The skipper clears the split while "My categories" is on: the next list update switches it off.
    choose(QStringLiteral("My categories"));
    EXPECT_TRUE(screen->filterMine());
    script->answer->categoryAssignments.clear();
    // The script's answer has just lost its split, but the page learns of it only through the read
    // that this notice starts.
    script->changes.add({ShoppingListChangeEvent::listUpdate, kListId, QString(), false});
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return !screen->filterMine();
        },
        test::scaledMs()));
    EXPECT_EQ(screen->filterButton()->text(), QStringLiteral("All"));
    EXPECT_FALSE(screen->yourCategoriesLabel()->isVisibleTo(screen));
    EXPECT_EQ(shownIds().size(), 4);
}

TEST_F(PurchaseScreen, RowsShowAmountsMembersAndOnlyTheUsersOwnEntriesOfferEditAndDelete)
{
    ShoppingListData assigned = list;
    assigned.categoryAssignments = {{C::drinks, "bo"}, {C::produce, "me"}, {C::bakery, "gone"}};
    script->answer = assigned;
    ShoppingListPurchaseScreen *screen = openLoaded(assigned);
    ASSERT_TRUE(screen->filterMine());
    // With produce assigned to the user the page opens filtered, so rows e2 and e3 would be
    // missing without this choice.
    choose(QStringLiteral("All"));

    // The texts show how amounts are written: a custom unit appears under its own name, as in "2
    // jar", and an amount of 0 becomes "without amount". The struck column also serves as the
    // expected state of the check box.
    const struct {
        const char *id;
        const char *text;
        bool struck;
        const char *memberLabel;
        bool ownControls;
    } cases[] = {
        {"e1", "Produce · Apples · 1.5 kg", false, nullptr, true},
        {"e2", "Drinks · Water · 2 jar", false, "Bo", false},             // added by another member
        {"e3", "Bakery · Bread · without amount", false, nullptr, false}, // from the skipper's editor
        {"e4", "Produce · Tomatoes · 3 piece", true, nullptr, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const auto *row = screen->row(QString::fromLatin1(c.id));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(ShoppingListPurchaseScreen::rowPlainText(*row), QString::fromUtf8(c.text));
        EXPECT_EQ(ShoppingListPurchaseScreen::rowStruckThrough(*row), c.struck);
        EXPECT_EQ(row->check->isChecked(), c.struck);
        // A null label in the table turns into an empty string, so a row without a member widget
        // and a case without a name compare as equal.
        EXPECT_EQ(row->member != nullptr ? row->member->text() : QString(), QString::fromLatin1(c.memberLabel));
        EXPECT_EQ(row->edit != nullptr, c.ownControls);
        EXPECT_EQ(row->remove != nullptr, c.ownControls);
    }
}

TEST_F(PurchaseScreen, OwnEntriesAreAddedEditedAndDeletedAndAFailedEditShowsTheStoredValues)
{
    ShoppingListPurchaseScreen *screen = openLoaded(list);

    screen->positionsButton()->click();
    ASSERT_EQ(script->editorOpens.size(), 1);
    EXPECT_FALSE(script->editorOpens.last().has_value()) << "add mode";
    // The name consists of two spaces, so this also shows that a name of blanks counts as empty.
    report({QStringLiteral("  "), 1, ShoppingUnit::kg, QString(), C::meat});
    EXPECT_TRUE(script->saved.isEmpty()) << "an empty name is ignored";
    report({QStringLiteral("Anchovies"), 2, ShoppingUnit::can, QString(), C::cannedGoods});
    ASSERT_EQ(script->saved.size(), 1);
    // The page creates the new entry's id itself, so the test takes it from what was saved and
    // uses it to find the row.
    const ShoppingListEntriesData added = script->saved.last();
    EXPECT_EQ(added.shoppingListId, kListId);
    EXPECT_EQ(added.addedByUserId, QStringLiteral("me"));
    ASSERT_NE(screen->row(added.id), nullptr);
    // Adding an entry sorts the rows. Bread (bakery) comes first, the new Anchovies (cannedGoods)
    // second, and then Water (drinks), so the index is 1, although the list started with Apples.
    EXPECT_EQ(shownIds().indexOf(added.id), 1) << "sorted by the category's name: bakery, cannedGoods, drinks";
    EXPECT_TRUE(screen->hasChanges());

    // A failed edit puts the stored values back.
    screen->row(QStringLiteral("e1"))->edit->click();
    ASSERT_EQ(script->editorOpens.size(), 2);
    ASSERT_TRUE(script->editorOpens.last().has_value());
    EXPECT_EQ(script->editorOpens.last()->id, QStringLiteral("e1"));
    script->saveFails = true;
    report({QStringLiteral("Pears"), 4, ShoppingUnit::piece, QString(), C::other});
    ASSERT_NE(test::waitForDialogTitled(QStringLiteral("Save failed")), nullptr);
    test::pressClose(test::shownDialog());
    // The page must show the old name, category, amount and unit again, none of the values that
    // were refused.
    EXPECT_EQ(ShoppingListPurchaseScreen::rowPlainText(*screen->row(QStringLiteral("e1"))),
              QStringLiteral("Produce · Apples · 1.5 kg"));
    script->saveFails = false;
    // Opens the editor anew, so the next report goes through the callback of this opening and not
    // through that of the failed edit.
    screen->row(QStringLiteral("e1"))->edit->click();
    report({QStringLiteral("Pears"), 4, ShoppingUnit::piece, QString(), C::other});
    EXPECT_EQ(ShoppingListPurchaseScreen::rowPlainText(*screen->row(QStringLiteral("e1"))),
              QStringLiteral("Other · Pears · 4 piece"));

    screen->row(QStringLiteral("e1"))->remove->click();
    AppDialog *question = test::waitForDialogShowing(
        {QStringLiteral("Delete entry"), QStringLiteral("Do you want to delete this Entry?")});
    ASSERT_NE(question, nullptr);
    // Confirms the question; the entry may be deleted only after this answer.
    question->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->row(QStringLiteral("e1")) == nullptr;
        },
        test::scaledMs()));
    // One call with one id: the deletion is asked for once and concerns no other entry.
    EXPECT_EQ(script->deleted, QList<QStringList>{QStringList{"e1"}});
}

TEST_F(PurchaseScreen, AReadThatGivesNoListOrAnotherKeepsThePagesListForAdditionsAndTheSplit)
{
    ShoppingListData fresh = ShoppingListData::empty(); // a missing row reads as an empty list with a new id

    // Both cases must end alike: the page goes on with the list it was opened with. For the second
    // one, a changed id would betray that the foreign list was taken over.
    const struct {
        const char *what;
        std::optional<ShoppingListData> answer;
    } cases[] = {
        {"the read failed", std::nullopt},
        {"the read gave another list", fresh},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script->answer = c.answer;
        // The script is shared by both cases, so its records are emptied to let the counts of 1
        // below hold for each case.
        script->saved.clear();
        script->assignmentSaves.clear();
        ShoppingListPurchaseScreen *screen = openLoaded(list);
        // Causes another read with the same useless answer, so that the list has to survive a
        // reload as well as the first read.
        script->changes.add({ShoppingListChangeEvent::insert, kListId, QStringLiteral("n1"), false});
        ASSERT_TRUE(settled());
        EXPECT_EQ(screen->shoppingList().id, kListId);
        EXPECT_EQ(shownIds(), (QStringList{"e1", "e2", "e3", "e4"}));

        screen->positionsButton()->click();
        report({QStringLiteral("Rice"), 1, ShoppingUnit::kg, QString(), C::grains});
        ASSERT_EQ(script->saved.size(), 1);
        // Proves that an addition still goes to the page's own list and not to the id of the empty
        // list that was read.
        EXPECT_EQ(script->saved.first().shoppingListId, kListId);
        // Two assignments go in, but drinks has no user, so only grains may be in what is stored.
        const auto done = test::startTracked(screen->assignments({{C::grains, "me"}, {C::drinks, ""}}));
        ASSERT_TRUE(QTest::qWaitFor(
            [done] {
                return *done;
            },
            test::scaledMs()));
        ASSERT_EQ(script->assignmentSaves.size(), 1);
        EXPECT_EQ(script->assignmentSaves.first().second, kListId);
        EXPECT_EQ(script->assignmentSaves.first().first,
                  (QJsonObject{{QStringLiteral("grains"), QStringLiteral("me")}}))
            << "an empty user id is not stored";
    }
}

TEST_F(PurchaseScreen, SkippersAreNotifiedOncePerIdFromTheBarOrWhenLeavingAfterAChange)
{
    // Set before the page is opened, because the page gets the cruise on construction. Four
    // members are creator or co-skipper, but one repeats the user id "cap" and the guest has none,
    // which leaves "cap" and "co" to be notified.
    cruise.crew = {member("cap", "Cap", true),
                   member("me", "Mia"),
                   member("co", "Coco", false, true),
                   member("cap", "Cap twice", false, true),
                   member("", "Guest", false, true),
                   member("bo", "Bo")};
    ShoppingListPurchaseScreen *screen = openLoaded(list);
    EXPECT_FALSE(screen->notifyButton()->isVisibleTo(screen));

    // Ticks and the split are no changes to tell.
    screen->row(QStringLiteral("e2"))->check->click();
    // Stores a split directly through the page and waits for it, so the check below comes after
    // the whole operation.
    const auto split = test::startTracked(screen->assignments({{C::drinks, "me"}}));
    ASSERT_TRUE(QTest::qWaitFor(
        [split] {
            return *split;
        },
        test::scaledMs()));
    EXPECT_FALSE(screen->notifyButton()->isVisibleTo(screen));

    screen->positionsButton()->click();
    report({QStringLiteral("Rice"), 1, ShoppingUnit::kg, QString(), C::grains});
    // The added entry is the first change that counts, so the button appears only now.
    ASSERT_TRUE(screen->notifyButton()->isVisibleTo(screen));
    screen->notifyButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            // Waits for exactly two notifications, one for each different user id among the
            // skippers.
            return script->notifications.size() == 2;
        },
        test::scaledMs()));
    QStringList to;
    for (const NotificationData &n : std::as_const(script->notifications)) {
        to << n.userId;
        EXPECT_EQ(n.notificationClass, NotificationClass::shoppingListChange);
        EXPECT_EQ(n.sharedUserId, QStringLiteral("me"));
        EXPECT_EQ(n.sharedUserName, QStringLiteral("Mia"));
        EXPECT_EQ(n.sharedUserImageUint8ListString, QStringLiteral("cGljdHVyZQ=="));
        EXPECT_EQ(n.sharedDataId, kListId);
        EXPECT_EQ(n.messageTitle, QStringLiteral("Shopping list changed"));
        EXPECT_EQ(n.messageText, QStringLiteral("Week 1"));
    }
    // The order follows the crew, and the second "cap" record is skipped.
    EXPECT_EQ(to, (QStringList{"cap", "co"}));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return SnackBar::current(root.get()) != nullptr;
        },
        test::scaledMs()));
    EXPECT_EQ(SnackBar::current(root.get())->text(), QStringLiteral("Shopping list changed"));
    // Sending the notifications also clears the mark for unsaid changes, so leaving now would not
    // ask again.
    EXPECT_FALSE(screen->hasChanges());
    EXPECT_FALSE(screen->notifyButton()->isVisibleTo(screen));

    // After another change, leaving asks once; "yes" notifies and the page closes.
    screen->row(QStringLiteral("e1"))->edit->click();
    report({QStringLiteral("Pears"), 4, ShoppingUnit::piece, QString(), C::other});
    // Becomes null when the page is destroyed, which is how the test notices that it has closed
    // without touching a dead object.
    QPointer<ShoppingListPurchaseScreen> guard(screen);
    QTest::keyClick(screen, Qt::Key_Escape);
    AppDialog *question = test::waitForDialogShowing(
        {QStringLiteral("Notify skipper"),
         QStringLiteral("Notify the cruise creator about your changes to the shopping list?")});
    ASSERT_NE(question, nullptr);
    question->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [guard] {
            return guard.isNull();
        },
        test::scaledMs()));
    // Two from the button and two from leaving; the second round reaches the same two skippers
    // again.
    EXPECT_EQ(script->notifications.size(), 4);
    // Watches for a short time that no second question follows the one already answered.
    EXPECT_TRUE(test::waitForNoDialog(200ms));
}

TEST_F(PurchaseScreen, NobodyIsAskedNorOfferedToNotifyWithoutAnotherSkipperOrWithoutChanges)
{
    // The first two cases make a real change but have nobody else with an account to tell. The
    // third has a skipper to tell but no change that counts, so each case lacks just one of the
    // two conditions.
    const struct {
        const char *what;
        QList<CrewData> crew;
        bool add;
    } cases[] = {
        {"the user is the only skipper", {member("me", "Mia", true), member("bo", "Bo")}, true},
        {"the user is the creator, the co-skipper has no account",
         {member("me", "Mia", true), member("", "Guest", false, true)},
         true},
        {"only ticks and the split", {member("cap", "Cap", true), member("me", "Mia")}, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cruise.crew = c.crew;
        script->notifications.clear();
        ShoppingListPurchaseScreen *screen = openLoaded(list);
        if (c.add) {
            screen->positionsButton()->click();
            report({QStringLiteral("Rice"), 1, ShoppingUnit::kg, QString(), C::grains});
            // The change is noted even though there is nobody to notify; the button below stays
            // hidden because of the crew.
            EXPECT_TRUE(screen->hasChanges());
        } else {
            screen->row(QStringLiteral("e2"))->check->click();
            // The split through its sheet: every change is stored at once, under the page's list.
            screen->splitButton()->click();
            auto *sheet =
                qobject_cast<CategorySplitDialog *>(test::waitForDialogTitled(QStringLiteral("Split categories")));
            ASSERT_NE(sheet, nullptr);
            sheet->chip(C::produce, QStringLiteral("me"))->click();
            // This is the one case that stores a split, so the script's record is still empty
            // before the click and a size of 1 means a single save.
            ASSERT_TRUE(QTest::qWaitFor(
                [this] {
                    return script->assignmentSaves.size() == 1;
                },
                test::scaledMs()));
            EXPECT_EQ(script->assignmentSaves.last(),
                      (std::pair{QJsonObject{{QStringLiteral("produce"), QStringLiteral("me")}}, kListId}));
            // The sheet has to go first, or the Escape key below would not be a test of leaving
            // the page itself.
            test::pressClose(sheet);
            ASSERT_TRUE(test::waitForNoDialog());
            // The page takes over the split made in the sheet without another read being
            // announced.
            EXPECT_EQ(screen->myCategories(), QList<C>{C::produce});
        }
        EXPECT_FALSE(screen->notifyButton()->isVisibleTo(screen));
        QPointer<ShoppingListPurchaseScreen> guard(screen);
        QTest::keyClick(screen, Qt::Key_Escape);
        // A question would keep the page open until somebody answers it, so the page going away by
        // itself shows that none was asked.
        ASSERT_TRUE(QTest::qWaitFor(
            [guard] {
                return guard.isNull();
            },
            test::scaledMs()))
            << "closes at once";
        EXPECT_EQ(test::shownDialog(), nullptr);
        // Leaving must not notify anybody silently either.
        EXPECT_TRUE(script->notifications.isEmpty());
    }
}

} // namespace
} // namespace velmar::purchase_screen_test
