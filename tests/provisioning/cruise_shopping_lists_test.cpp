// The skipper's shopping-list card on the provisioning page and the crew's list page, with scripted reads,
// writes, editor and chooser: moving, deleting, renaming, the AI join, the crew's tiles, and the page's and
// the cruise hub's rebuilds after a change.
#include "provisioning/cruise_shopping_lists.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/cruise_hub_joins.h"
#include "cruises/cruises_hub_page.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/async.h"
#include "provisioning/provisioning_screen.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar::cruise_shopping_lists_test
{
namespace
{

using namespace std::chrono_literals;

// cruiseWith gives this id to each cruise it builds, so the entry in globalCruiseList, the hub's
// cruise and the page's cruise are one cruise by id.
const QString kCruiseId = QStringLiteral("cruise-1");

// What the card and the page read and write, as the test scripts it. Outlives every screen of a test.
struct Script {
    QMap<QString, std::optional<ShoppingListData>> stored; // the lists a read by id answers
    QStringList loads;
    QList<ShoppingListEntriesData> entrySaves;
    QStringList deletes;
    // A script starts with deletes that succeed; a test must set this to false to get a refusal.
    bool deleteAnswer = true;
    int cruiseSaves = 0;
    QList<QStringList> offered; // the list ids the chooser offered
    // Left unset, the chooser ends without a choice.
    std::optional<QString> chosen;
    QStringList editorOpened; // "id:name"
    bool editorAnswer = true;
    QList<ShoppingListData> purchases;
    QStringList aiRequests;
};

// The id is taken by value because a coroutine keeps its parameters in its own frame, so it stays
// valid across a suspension. The script is only a pointer and must outlive the task.
QCoro::Task<std::optional<ShoppingListData>> scriptedLoad(Script *script, QString listId)
{
    script->loads.append(listId);
    // An id that was never stored and an id stored with std::nullopt give the same answer, a
    // failed read.
    co_return script->stored.value(listId, std::nullopt);
}

QCoro::Task<> scriptedEntrySave(Script *script, ShoppingListEntriesData entry)
{
    script->entrySaves.append(entry);
    co_return;
}

QCoro::Task<bool> scriptedDelete(Script *script, QString listId)
{
    script->deletes.append(listId);
    co_return script->deleteAnswer;
}

QCoro::Task<> scriptedCruiseSave(Script *script)
{
    ++script->cruiseSaves;
    co_return;
}

QCoro::Task<bool> scriptedEditor(Script *script, std::shared_ptr<ShoppingListData> list)
{
    // Written down at the moment of opening, so a test can tell that a rename reached the list
    // before the editor got it, as in "a:Week 1".
    script->editorOpened.append(list->id + QLatin1Char(':') + list->name);
    co_return script->editorAnswer;
}

QCoro::Task<std::optional<ShoppingListData>> scriptedChooser(Script *script, QList<ShoppingListData> lists)
{
    QStringList ids;
    for (const ShoppingListData &list : lists) {
        ids << list.id;
    }
    // Recorded before the choice is looked up, so the offer is known even when nothing is chosen.
    script->offered.append(ids);
    for (const ShoppingListData &list : lists) {
        // The choice is matched against the offered lists only. With "b" chosen and "a", "c"
        // offered, the loop finds nothing and the answer is std::nullopt, as if the chooser had
        // been closed.
        if (script->chosen && list.id == *script->chosen) {
            co_return list;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<> scriptedPurchase(Script *script, ShoppingListData list)
{
    script->purchases.append(list);
    co_return;
}

// The lambdas are plain functions that hand the captured pointer to a coroutine as an argument.
// Were they coroutines themselves, their captures would live in the closure and be gone if it were
// destroyed while a task is suspended.
CruiseShoppingListsServices servicesOf(Script *script)
{
    CruiseShoppingListsServices services;
    services.loadList = [script](QPointer<QWidget>, QString listId) {
        return scriptedLoad(script, std::move(listId));
    };
    services.saveEntry = [script](ShoppingListEntriesData entry) {
        return scriptedEntrySave(script, std::move(entry));
    };
    services.deleteList = [script](QPointer<QWidget>, QString listId) {
        return scriptedDelete(script, std::move(listId));
    };
    // The cruise is dropped and only the call counted; tests check the cruise's content through
    // the page instead.
    services.saveCruise = [script](QPointer<QWidget>, CruisesData) {
        return scriptedCruiseSave(script);
    };
    services.openEditor = [script](QWidget *, CruisesData, std::shared_ptr<ShoppingListData> list) {
        return scriptedEditor(script, std::move(list));
    };
    services.chooseList = [script](QWidget *, QList<ShoppingListData> lists) {
        return scriptedChooser(script, std::move(lists));
    };
    return services;
}

// The entries bring their own list id from item(), so a test passes the same id in both places, as
// in list("a", "Week one", {item("e1", "Salt", "a")}).
ShoppingListData list(const char *id, const char *name, QList<ShoppingListEntriesData> entries = {})
{
    return ShoppingListData::create(QString::fromLatin1(id), QString::fromUtf8(name), std::move(entries));
}

ShoppingListEntriesData item(const char *id, const char *name, const char *listId)
{
    ShoppingListEntriesData made = ShoppingListEntriesData::createNew(QString::fromUtf8(name),
                                                                      1,
                                                                      ShoppingUnit::piece,
                                                                      ShoppingCategory::other,
                                                                      QString::fromLatin1(listId),
                                                                      QString());
    // createNew takes no id, so a fixed one is set afterwards; the tests tell entries apart by it.
    made.id = QString::fromLatin1(id);
    return made;
}

// Keeps the order of the lists, so comparing the result checks their order as well as their
// presence.
QStringList idsOf(const QList<ShoppingListData> &lists)
{
    QStringList ids;
    for (const ShoppingListData &listed : lists) {
        ids << listed.id;
    }
    return ids;
}

class ShoppingListsFixture : public test::AppFixture
{
protected:
    // Brings the process-wide state to a known start: English texts, because the tests compare
    // literal titles and messages, a user with a fixed id, which the AI test expects as the owner
    // of the new list, and fresh joins. The script is made before the root because the screens
    // shown there keep its address.
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // This switch is static and outlasts the fixture, so TearDown has to turn it on again.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.user = UserData::filled();
        state.user.id = QStringLiteral("user-skipper");
        resetGlobalCruiseStateForTests();
        // The joins are global too. Without this, an API key or a purchase page set by one test
        // would still be there in the next; the AI test starts from joins without a key.
        cruiseShoppingListsJoins() = CruiseShoppingListsJoins();
        script = std::make_unique<Script>();
        root = test::showRoot(QSize(900, 1000));
    }

    void TearDown() override
    {
        // The root goes first, while the script still exists, because the screens' services hold a
        // raw pointer to it. The joins are replaced next for the same reason: their lambdas may
        // have captured that pointer. The script itself is freed only with the fixture, after
        // TearDown.
        test::closeRoot(root);
        cruiseShoppingListsJoins() = CruiseShoppingListsJoins();
        // The hub test empties these joins and sets just one, so the defaults are put back and not
        // merely a blank object.
        cruiseHubJoins() = CruiseHubJoins::defaults();
        resetGlobalCruiseStateForTests();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    static CruisesData cruiseWith(QList<ShoppingListData> lists)
    {
        CruisesData cruise = CruisesData::newDefault();
        cruise.id = kCruiseId;
        cruise.name = QStringLiteral("Kornati");
        cruise.hasSkipperRights = true;
        cruise.shoppingLists = std::move(lists);
        cruise.polylineRoutes = QList<RoutePolyline>();
        return cruise;
    }

    // May be called several times in one test. Each call replaces what the navigator shows, so the
    // card has to be fetched again from the returned page.
    ProvisioningScreen *openPage(const CruisesData &cruise)
    {
        auto *page = new ProvisioningScreen(
            cruise,
            [this] {
                ++hubCallbacks;
            },
            servicesOf(script.get()));
        root->navigator()->replaceAll(new LoaderOverlayHost(page));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns a pointer.
        EXPECT_TRUE(QTest::qWaitFor(
            [page] {
                return page->isVisible();
            },
            test::scaledMs()));
        return page;
    }

    // Starts `flow`; `done` tells when it has ended.
    std::shared_ptr<const bool> run(QCoro::Task<> flow) { return test::startTracked(std::move(flow)); }

    // Runs the event loop until the flow has ended and answers false on a timeout, which callers
    // assert. Any dialog the flow waits on has to be answered first, or the flag never turns true.
    static bool waitFor(const std::shared_ptr<const bool> &done)
    {
        return QTest::qWaitFor(
            [&done] {
                return *done;
            },
            test::scaledMs(5s));
    }

    // Answers the shown name dialog with `text` (its check button), or closes it for an empty text.
    static void answerNameDialog(const QString &title, const QString &text)
    {
        AppDialog *dialog = test::waitForDialogTitled(title);
        // A fatal assertion leaves only this helper, not the test. The flow is then still waiting
        // for its answer, and the caller's wait for its end is what stops the test.
        ASSERT_NE(dialog, nullptr);
        if (text.isEmpty()) {
            test::pressClose(dialog);
            return;
        }
        auto *field = dialog->findChild<AppTextFormField *>(QStringLiteral("textInput"));
        ASSERT_NE(field, nullptr);
        field->setText(text);
        dialog->findChild<QToolButton *>(QStringLiteral("checkButton"))->click();
    }

    static void confirm(const QString &title)
    {
        AppDialog *dialog = test::waitForDialogTitled(title);
        ASSERT_NE(dialog, nullptr);
        // The click only answers the question. The rest of the flow runs in the event loop, so the
        // caller waits for its effect.
        dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    }

    // Services and joins hold the raw address of this object. Tests that start over therefore
    // assign a fresh Script into it and do not replace the pointer, which would leave those
    // addresses dangling.
    std::unique_ptr<Script> script;
    std::unique_ptr<MainApp> root;
    // Raised by the callback given to the page in openPage, or by the one given to the hub in the
    // hub test.
    int hubCallbacks = 0;
};

using SkipperShoppingListsCard = ShoppingListsFixture;

TEST_F(SkipperShoppingListsCard, MoveIsOfferedWithASecondListAndTheChooserOffersExactlyTheOthers)
{
    ProvisioningScreen *page = openPage(cruiseWith({list("a", "Week one")}));
    CruisesSkipperShoppingListsWidget *card = page->shoppingListsCard();
    ASSERT_EQ(card->rows().size(), 1);
    EXPECT_EQ(card->rows().first().moveButton, nullptr);

    page = openPage(cruiseWith({list("a", "Week one"), list("b", "Week two"), list("c", "Drinks")}));
    card = page->shoppingListsCard();
    ASSERT_EQ(card->rows().size(), 3);
    // The middle of three lists is moved, so an offer made only of the lists before it or after it
    // would not pass.
    ASSERT_NE(card->rows().at(1).moveButton, nullptr);
    EXPECT_EQ(card->rows().at(1).moveButton->toolTip(), QStringLiteral("Move list"));
    card->rows().at(1).moveButton->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !script->offered.isEmpty();
        },
        test::scaledMs(5s)));
    // The moved list "b" is left out and the others keep their order. As the script has no choice
    // set, the chooser then answers std::nullopt.
    EXPECT_EQ(script->offered.first(), (QStringList{"a", "c"}));
    // No choice ends it: nothing read, nothing deleted.
    EXPECT_TRUE(script->loads.isEmpty());
    EXPECT_TRUE(script->deletes.isEmpty());
}

TEST_F(SkipperShoppingListsCard, MovingWritesEveryEntryIntoTheTargetAndKeepsASourceThatCouldNotBeRead)
{
    const struct {
        const char *name;
        std::optional<ShoppingListData> source; // what the read answers
        QStringList listsAfter;
        QStringList moved;
        bool saveFailed;
    } cases[] = {
        {"an empty list", list("a", "Week one"), {"b"}, {}, false},
        {"two entries",
         list("a", "Week one", {item("e1", "Salt", "a"), item("e2", "Oil", "a")}),
         {"b"},
         {"e1", "e2"},
         false},
        {"a failed read", std::nullopt, {"a", "b"}, {}, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        *script = Script();
        script->stored.insert(QStringLiteral("a"), c.source);
        script->chosen = QStringLiteral("b");
        ProvisioningScreen *page = openPage(cruiseWith({list("a", "Week one"), list("b", "Week two")}));
        CruisesSkipperShoppingListsWidget *card = page->shoppingListsCard();
        hubCallbacks = 0;
        // The flow is started directly and not by a click, because this gives a flag for its end.
        // It stops at the question, so the dialogs are answered before the flag is waited for.
        const auto done = run(card->_shoppingListMove(QStringLiteral("a")));
        AppDialog *question = test::waitForDialogTitled(QStringLiteral("Move list"));
        ASSERT_NE(question, nullptr);
        // The question names the target chosen in the script, "b", and not the list being moved.
        EXPECT_EQ(test::dialogTexts(question).message, QStringLiteral("Move all positions to \"Week two\"?"));
        question->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        if (c.saveFailed) {
            AppDialog *failed = test::waitForDialogTitled(QStringLiteral("Save failed"));
            ASSERT_NE(failed, nullptr);
            test::pressClose(failed);
        }
        ASSERT_TRUE(waitFor(done));

        // For two entries: the read answers e1 and e2 with list id "a", both are saved with list
        // id "b", the target then holds them in that order, "a" is deleted and only "b" remains.
        EXPECT_EQ(idsOf(page->cruise().shoppingLists), c.listsAfter);
        QStringList moved;
        for (const ShoppingListEntriesData &saved : script->entrySaves) {
            // The entry must carry the target's id when it is saved; changing it only in the
            // page's copy would leave the stored entry with the old list.
            EXPECT_EQ(saved.shoppingListId, QStringLiteral("b"));
            moved << saved.id;
        }
        EXPECT_EQ(moved, c.moved);
        QStringList inTarget;
        // The last list is the target in each case, since the cruise ends up with either "b" alone
        // or "a", "b".
        for (const ShoppingListEntriesData &held : page->cruise().shoppingLists.last().entries) {
            inTarget << held.id;
        }
        EXPECT_EQ(inTarget, c.moved);
        // After a failed read the source's entries are unknown, so deleting it would lose them.
        // The empty list was read successfully and is deleted.
        EXPECT_EQ(script->deletes, c.saveFailed ? QStringList() : QStringList{"a"});
        // A move is stored by the entry saves and the delete alone, without saving the cruise.
        EXPECT_EQ(script->cruiseSaves, 0);
    }
}

TEST_F(SkipperShoppingListsCard, ARefusedDeleteIsReportedAndTheListStays)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "deleted");
        *script = Script();
        script->deleteAnswer = !refused;
        ProvisioningScreen *page = openPage(cruiseWith({list("a", "Week one"), list("b", "Week two")}));
        // Going through the button gives no flag for the end of the flow, so this test waits for
        // what the script records.
        page->shoppingListsCard()->rows().first().deleteButton->click();
        confirm(QStringLiteral("Delete entry"));
        if (refused) {
            AppDialog *failed = test::waitForDialogTitled(QStringLiteral("Save failed"));
            ASSERT_NE(failed, nullptr);
            test::pressClose(failed);
        }
        // A successful delete is followed by a cruise save, so that save is awaited. A refused one
        // has no save to wait for, and the recorded delete has to do.
        ASSERT_TRUE(QTest::qWaitFor(
            [this, refused] {
                return refused ? !script->deletes.isEmpty() : script->cruiseSaves == 1;
            },
            test::scaledMs(5s)));
        // Gives the event loop a little more time, so that a rebuild can finish and an unwanted
        // save after a refusal would show up in the counts below.
        QTest::qWait(20);
        EXPECT_EQ(script->deletes, QStringList{"a"});
        EXPECT_EQ(idsOf(page->cruise().shoppingLists), refused ? (QStringList{"a", "b"}) : QStringList{"b"});
        EXPECT_EQ(script->cruiseSaves, refused ? 0 : 1);
        EXPECT_EQ(page->shoppingListsCard()->rows().size(), refused ? 2 : 1);
    }
}

TEST_F(SkipperShoppingListsCard, TheNameDialogDecidesWhetherAListIsReadAndOpened)
{
    // The stored list has an entry while the cruise's copy has none, so finding one entry later
    // shows that it came from the read.
    script->stored.insert(QStringLiteral("a"), list("a", "Week one", {item("e1", "Salt", "a")}));
    ProvisioningScreen *page = openPage(cruiseWith({list("a", "Week one")}));
    CruisesSkipperShoppingListsWidget *card = page->shoppingListsCard();

    // Cancelled: nothing read, nothing opened.
    auto done = run(card->_shoppingListChange(QStringLiteral("a")));
    answerNameDialog(QStringLiteral("Shoppinglist change"), QString());
    ASSERT_TRUE(waitFor(done));
    // The name is asked before the read, so cancelling costs no request.
    EXPECT_TRUE(script->loads.isEmpty());
    EXPECT_TRUE(script->editorOpened.isEmpty());

    // Confirmed: read again (its entries taken over), renamed, opened, and the cruise saved.
    done = run(card->_shoppingListChange(QStringLiteral("a")));
    answerNameDialog(QStringLiteral("Shoppinglist change"), QStringLiteral("Week 1"));
    ASSERT_TRUE(waitFor(done));
    EXPECT_EQ(script->loads, QStringList{"a"});
    // The stored list is still called "Week one"; the new name has to be applied after the read,
    // or the read would bring the old one back.
    EXPECT_EQ(script->editorOpened, QStringList{"a:Week 1"});
    EXPECT_EQ(page->cruise().shoppingLists.first().name, QStringLiteral("Week 1"));
    EXPECT_EQ(page->cruise().shoppingLists.first().entries.size(), 1);
    EXPECT_EQ(script->cruiseSaves, 1);

    // A new list: cancelled opens nothing; named, it is added and opened.
    done = run(card->_shoppingListAdd());
    answerNameDialog(QStringLiteral("Shoppinglist"), QString());
    ASSERT_TRUE(waitFor(done));
    EXPECT_EQ(page->cruise().shoppingLists.size(), 1);
    done = run(card->_shoppingListAdd());
    answerNameDialog(QStringLiteral("Shoppinglist"), QStringLiteral("Drinks"));
    ASSERT_TRUE(waitFor(done));
    ASSERT_EQ(page->cruise().shoppingLists.size(), 2);
    // The new list's id is not known beforehand, so it is taken from the cruise, where the list
    // was added at the end.
    EXPECT_EQ(script->editorOpened.last(), page->cruise().shoppingLists.last().id + QStringLiteral(":Drinks"));
}

QCoro::Task<std::optional<ShoppingListAiChoice>> scriptedAiRequest(Script *script)
{
    script->aiRequests.append(QStringLiteral("asked"));
    // The second value is what scriptedAiSuggestion later gets as its request, which the test
    // checks by the recorded "three days".
    co_return ShoppingListAiChoice{QString(), QStringLiteral("three days")};
}

QCoro::Task<ShoppingListAiAnswer> scriptedAiSuggestion(Script *script, QVariant request)
{
    script->aiRequests.append(request.toString());
    ShoppingListAiAnswer answer;
    // Only the entries are filled in. The list does not exist yet, so the flow has to name it and
    // set the entries' list id itself.
    answer.entries = {item("s1", "Bread", ""), item("s2", "Water", "")};
    co_return answer;
}

TEST_F(SkipperShoppingListsCard, AiShoppingListNeedsAKeyAndNamesAnUnnamedSuggestion)
{
    ProvisioningScreen *page = openPage(cruiseWith({}));
    CruisesSkipperShoppingListsWidget *card = page->shoppingListsCard();
    EXPECT_EQ(card->aiButton()->toolTip(), QStringLiteral("AI shopping list"));

    // Without a key: only the notice.
    card->aiButton()->click();
    AppDialog *notice = test::waitForDialogTitled(QStringLiteral("AI model"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(test::dialogTexts(notice).message,
              QStringLiteral("Please set up an AI model and key in the settings first."));
    test::pressClose(notice);
    // The notice has to be gone before the next flow starts, so that no dialog of the first click
    // is left over.
    ASSERT_TRUE(test::waitForNoDialog());
    EXPECT_TRUE(page->cruise().shoppingLists.isEmpty());

    Script *held = script.get();
    // The joins are set after the page was opened, so the card has to look them up when the flow
    // runs and not keep a copy from its construction.
    ShoppingListAiJoin &ai = cruiseShoppingListsJoins().ai;
    ai.currentApiKey = [] {
        return QStringLiteral("key");
    };
    ai.askRequest = [held](QWidget *, CruisesData) {
        return scriptedAiRequest(held);
    };
    ai.suggest = [held](CruisesData, QVariant request) {
        return scriptedAiSuggestion(held, std::move(request));
    };
    const auto done = run(card->_aiSuggestShoppingList());
    ASSERT_TRUE(waitFor(done));
    EXPECT_EQ(script->aiRequests, (QStringList{"asked", "three days"}));
    ASSERT_EQ(page->cruise().shoppingLists.size(), 1);
    const ShoppingListData &made = page->cruise().shoppingLists.first();
    EXPECT_EQ(made.name, QStringLiteral("AI shopping list"));
    EXPECT_EQ(made.userId, QStringLiteral("user-skipper"));
    ASSERT_EQ(made.entries.size(), 2);
    // The suggested entry now belongs to the new list, whose id was made during the flow.
    EXPECT_EQ(made.entries.first().shoppingListId, made.id);
    EXPECT_EQ(script->editorOpened, QStringList{made.id + QStringLiteral(":AI shopping list")});
    // Unlike a rename, which saves the cruise once, adding the suggested list makes no cruise
    // save.
    EXPECT_EQ(script->cruiseSaves, 0);
}

TEST_F(SkipperShoppingListsCard, AChangeRebuildsThePageAndTheHubAndClosingThePageRebuildsTheHubAgain)
{
    CruisesData cruise = cruiseWith({list("a", "Week one")});
    // The global list needs the cruise before the hub opens; the test later checks that the added
    // list arrived in this entry too.
    globalCruiseList() = {cruise};
    Script *held = script.get();
    int *callbacks = &hubCallbacks;
    cruiseHubJoins() = CruiseHubJoins();
    // Puts a page with scripted services behind the hub's tile. The hub's own onChanged is passed
    // on, so a change on the page travels through the hub and from there to the counter.
    cruiseHubJoins().openProvisioning = [held](QWidget *context, CruisesData cruise, std::function<void()> onChanged) {
        auto *page =
            new LoaderOverlayHost(new ProvisioningScreen(std::move(cruise), std::move(onChanged), servicesOf(held)));
        // The closure is a temporary that is gone once this statement ends, while the coroutine
        // may still be suspended. It therefore captures nothing and takes both widgets as
        // parameters, which are kept in the coroutine's frame.
        return [](QWidget *context, QWidget *page) -> QCoro::Task<> {
            (void)co_await pushPage(context, page);
        }(context, page);
    };
    auto *hub = new CruisesHubScreen(cruise, [callbacks] {
        ++*callbacks;
    });
    root->navigator()->replaceAll(new LoaderOverlayHost(hub));
    ASSERT_TRUE(QTest::qWaitFor(
        [hub] {
            return hub->isVisible();
        },
        test::scaledMs()));
    const QString title = QStringLiteral("Provisioning");
    HubTile *tile = hub->tile(title);
    ASSERT_NE(tile, nullptr);
    tile->tap();
    ProvisioningScreen *page = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [this, &page] {
            page = root->findChild<ProvisioningScreen *>();
            return page && page->isVisible();
        },
        test::scaledMs()));
    // Taken once the page is visible, so only builds caused by the change count.
    const int builds = page->builds();

    // A new list: the page rebuilds, the hub holds it and is rebuilt behind the page.
    const auto done = run(page->shoppingListsCard()->_shoppingListAdd());
    answerNameDialog(QStringLiteral("Shoppinglist"), QStringLiteral("Drinks"));
    ASSERT_TRUE(waitFor(done));
    EXPECT_GT(page->builds(), builds);
    EXPECT_EQ(page->shoppingListsCard()->rows().size(), 2);
    EXPECT_GE(hubCallbacks, 1);
    EXPECT_EQ(hub->cruise().shoppingLists.size(), 2);
    // A rebuild makes new tiles, so a different pointer shows that it happened. The old tile is
    // only compared here, not used.
    EXPECT_NE(hub->tile(title), tile);
    EXPECT_EQ(globalCruiseList().first().shoppingLists.size(), 2);

    // Closing the page without a change: the hub's callback once more, and the hub is rebuilt.
    const int before = hubCallbacks;
    // Fetched again because the first rebuild already replaced the earlier tile; comparing with
    // that one would pass without a second rebuild.
    HubTile *shown = hub->tile(title);
    page->findChild<AppBar *>()->backButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [hub] {
            return hub->isVisible();
        },
        test::scaledMs()));
    // Exactly one more call is expected, although nothing was changed since the count was taken.
    ASSERT_TRUE(QTest::qWaitFor(
        [this, before] {
            return hubCallbacks == before + 1;
        },
        test::scaledMs()));
    EXPECT_NE(hub->tile(title), shown);
}

using CrewShoppingListsPage = ShoppingListsFixture;

// The order follows character codes: "B" (66) comes before "b" (98), so "Beer" precedes "bread"
// although the cruise lists them the other way round.
TEST_F(CrewShoppingListsPage, TilesAreSortedUpperCaseFirstAndWithoutListsOnlyTheTitleIsShown)
{
    const struct {
        const char *name;
        QList<ShoppingListData> lists;
        QStringList tiles;
    } cases[] = {
        {"two lists", {list("1", "bread"), list("2", "Beer")}, {"Beer", "bread"}},
        {"no list", {}, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto *page = new CruisesShoppingListsScreen(cruiseWith(c.lists), servicesOf(script.get()));
        root->navigator()->replaceAll(new LoaderOverlayHost(page));
        ASSERT_TRUE(QTest::qWaitFor(
            [page] {
                return page->isVisible();
            },
            test::scaledMs()));
        QStringList shown;
        for (HubTile *tile : page->tiles()) {
            shown << tile->titleLabel()->fullText();
        }
        EXPECT_EQ(shown, c.tiles);
        if (c.lists.isEmpty()) {
            ASSERT_NE(page->emptyLabel(), nullptr);
            EXPECT_EQ(page->emptyLabel()->text(), QStringLiteral("Shoppinglist"));
        } else {
            EXPECT_EQ(page->emptyLabel(), nullptr);
        }
    }
}

TEST_F(CrewShoppingListsPage, AReadWithoutEntriesKeepsTheCruisesCopyOfTheList)
{
    // The cruise's copy holds e1 and the read answers e2 or nothing, so the id that reaches the
    // purchase page tells which of the two was used.
    const ShoppingListData copy = list("1", "Beer", {item("e1", "Lager", "1")});

    const struct {
        const char *name;
        std::optional<ShoppingListData> read;
        QStringList entries;
    } cases[] = {
        {"a read with entries", list("1", "Beer", {item("e2", "Stout", "1")}), {"e2"}},
        {"a read without entries", list("1", "Beer"), {"e1"}},
        {"a failed read", std::nullopt, {"e1"}},
    };

    Script *held = script.get();
    cruiseShoppingListsJoins().openPurchase = [held](QWidget *, CruisesData, ShoppingListData list) {
        return scriptedPurchase(held, std::move(list));
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the wait below would end at once on the previous case's purchase, and that
        // one would be checked again.
        script->purchases.clear();
        // Inserting under the same key replaces the previous case's answer.
        script->stored.insert(QStringLiteral("1"), c.read);
        auto *page = new CruisesShoppingListsScreen(cruiseWith({copy}), servicesOf(script.get()));
        root->navigator()->replaceAll(new LoaderOverlayHost(page));
        ASSERT_TRUE(QTest::qWaitFor(
            [page] {
                return page->isVisible();
            },
            test::scaledMs()));
        ASSERT_EQ(page->tiles().size(), 1);
        page->tiles().first()->tap();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return !script->purchases.isEmpty();
            },
            test::scaledMs(5s)));
        QStringList entries;
        for (const ShoppingListEntriesData &entry : script->purchases.first().entries) {
            entries << entry.id;
        }
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(script->purchases.first().id, QStringLiteral("1"));
    }
}

} // namespace
} // namespace velmar::cruise_shopping_lists_test
