// The skipper's shopping-list screens with the application's own data access on the shared stand-in: the
// editor's save writes the positions and deletes the removed ones, a move carries every entry into the other
// list and removes the source, and a crew member who is no skipper cannot delete a list, which then stays.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "backend/shopping_entry_cache.h"
#include "cruise_fixture.h"
#include "provisioning/cruise_shopping_lists.h"
#include "provisioning/provisioning_screen.h"
#include "provisioning/shopping_list_editor.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace velmar::shopping_lists_screens_backend_test
{
namespace
{

using namespace cruise_fixture;
using namespace std::chrono_literals;

// Reads the names from the backend's table, not from any screen's own list, so it shows what a
// save or move really stored. The names are sorted because the query asks for no order, so
// expected lists have to be written alphabetically.
QStringList storedEntryNames(const QString &listId)
{
    QStringList names;
    for (const QJsonValue &row :
         stored(QStringLiteral("shoppingListEntriesData"), QStringLiteral("shoppingListId=eq.") + listId)) {
        names << row.toObject().value(QStringLiteral("name")).toString();
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Each position gets the same amount of 2 pieces, so only the name and category differ between
// them.
ShoppingListEntriesData position(const char *name, ShoppingCategory category)
{
    return ShoppingListEntriesData::createNew(
        QString::fromUtf8(name), 2, ShoppingUnit::piece, category, QString(), QString());
}

class ShoppingListsScreensBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        // The tests find dialogs by their English titles, such as "Delete entry", so the texts
        // have to be loaded before a screen is built.
        AppState::instance().texts.fill(AppLanguages::en);
        ana = signUp("lists-skipper", QStringLiteral("Ana"));
        bo = signUp("lists-crew", QStringLiteral("Bo"));
        cruise = cruiseOf(ana, QStringLiteral("Lists cruise"), {&bo});
        save(ana, cruise);
        root = test::showRoot(QSize(900, 900));
    }

    void TearDown() override
    {
        // A failed ASSERT can leave a dialog open, so the shown ones are closed before the root
        // goes. The loop ends only when no dialog is shown any more.
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        test::closeRoot(root);
        // The switch is static and outlives the fixture, so it is put back for whatever test runs
        // next.
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    template <typename Screen>
    Screen *show(Screen *screen)
    {
        // The new screen replaces whatever the navigator showed before, so a test that calls this
        // twice goes on with the newly returned pointer.
        root->navigator()->replaceAll(new LoaderOverlayHost(screen));
        // EXPECT is used because ASSERT needs a function returning void. On a timeout the test is
        // marked failed but still goes on with the returned screen.
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->isVisible();
            },
            test::scaledMs()));
        return screen;
    }

    static bool saveWith(ShoppingListAddChangeScreen *editor)
    {
        bool saved = false;
        // The editor and the flag are passed as parameters because those are copied into the
        // coroutine's frame, while captures would live in the temporary lambda object. The flag is
        // a local variable, so the task has to finish before this function returns.
        test::runTask([](ShoppingListAddChangeScreen *editor, bool *saved) -> QCoro::Task<> {
            *saved = co_await editor->_saveShoppingList(false);
        }(editor, &saved));
        return saved;
    }

    Account ana, bo;
    CruisesData cruise;
    std::unique_ptr<MainApp> root;
};

TEST_F(ShoppingListsScreensBackend, TheEditorSavesPositionsAndDeletesRemovedOnes)
{
    actAs(ana);
    // The list is shared with the editor, so after a save the test can read the id and entries
    // from its own pointer.
    auto list = std::make_shared<ShoppingListData>(ShoppingListData::empty());
    list->name = QStringLiteral("Week one");
    auto *editor = show(new ShoppingListAddChangeScreen(cruise, list));
    editor->_addEntry(position("Bread", ShoppingCategory::bakery));
    editor->_addEntry(position("Beer", ShoppingCategory::drinks));
    editor->_addEntry(position("Salt", ShoppingCategory::bakingSpice));
    ASSERT_TRUE(saveWith(editor));
    EXPECT_EQ(storedEntryNames(list->id), (QStringList{"Beer", "Bread", "Salt"}));
    EXPECT_TRUE(ShoppingEntryCache::loadForList(list->id).isEmpty());
    const QJsonArray header = stored(QStringLiteral("shoppingListData"), QStringLiteral("id=eq.") + list->id);
    ASSERT_EQ(header.size(), 1);
    EXPECT_EQ(header.first().toObject().value(QStringLiteral("cruisesId")).toString(), cruise.id);

    // The id is needed for the removal, and the positions were handed over as temporaries, so the
    // entry is looked up by name in the shared list.
    const auto beer = std::find_if(list->entries.cbegin(), list->entries.cend(), [](const auto &entry) {
        return entry.name == QStringLiteral("Beer");
    });
    ASSERT_NE(beer, list->entries.cend());
    editor->removeEntry(beer->id);
    // The second save has to delete a row as well as write: three names were stored, Beer was
    // removed in the editor, and two must be left.
    ASSERT_TRUE(saveWith(editor));
    EXPECT_EQ(storedEntryNames(list->id), (QStringList{"Bread", "Salt"}));
}

TEST_F(ShoppingListsScreensBackend, AMoveCarriesTheEntriesAndOnlyASkipperDeletesAList)
{
    const QString source = newId();
    const QString target = newId();
    for (const auto &[id, name] : {std::pair{source, "Week one"}, std::pair{target, "Week two"}}) {
        superuserExec(QStringLiteral("INSERT INTO public.\"shoppingListData\" (id, \"cruisesId\", name) "
                                     "VALUES ($1, $2, $3)"),
                      {id, cruise.id, QString::fromLatin1(name)});
    }
    // Both entries use $2, the source list, so the target starts with none.
    superuserExec(QStringLiteral("INSERT INTO public.\"shoppingListEntriesData\" (id, \"shoppingListId\", name, "
                                 "amount) VALUES ($1, $2, 'Salt', '1.0'), ($3, $2, 'Oil', '1.0')"),
                  {newId(), source, newId()});
    // The local copies use the ids of the stored rows but are created without the two stored
    // entries, so the entries counted at the end cannot come from here.
    cruise.shoppingLists = {ShoppingListData::create(source, QStringLiteral("Week one"), {}),
                            ShoppingListData::create(target, QStringLiteral("Week two"), {})};
    // The flag is set for Bo's page too, so the refusal has to come from the backend and not from
    // the local cruise.
    cruise.hasSkipperRights = true;

    // A crew member who is no skipper: the backend refuses, the card says so and keeps the list.
    actAs(bo);
    auto *page = show(new ProvisioningScreen(cruise, [] {}));
    // The deletion waits for an answer to its question, so it is started detached and the test
    // goes on to press the button.
    startDetached(page->shoppingListsCard()->_shoppingListDelete(target));
    AppDialog *question = test::waitForDialogTitled(QStringLiteral("Delete entry"));
    ASSERT_NE(question, nullptr);
    question->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    AppDialog *failed = test::waitForDialogTitled(QStringLiteral("Save failed"), 20s);
    ASSERT_NE(failed, nullptr);
    test::pressClose(failed);
    // The list has to survive in both places: on the page, which still shows two, and as a row in
    // the backend.
    EXPECT_EQ(page->cruise().shoppingLists.size(), 2);
    EXPECT_EQ(stored(QStringLiteral("shoppingListData"), QStringLiteral("id=eq.") + target).size(), 1);

    // The skipper moves every entry of the first list into the second; the first is gone.
    actAs(ana);
    CruiseShoppingListsServices services = CruiseShoppingListsServices::defaults();
    // Replaces the choice of a target list by taking the first one offered. The list must not be
    // empty, and the entries found under the target below show that the source was not offered
    // first.
    services.chooseList = [](QWidget *, QList<ShoppingListData> lists) -> QCoro::Task<std::optional<ShoppingListData>> {
        co_return lists.first();
    };
    page = show(new ProvisioningScreen(
        cruise, [] {}, services));
    bool moved = false;
    startDetached([](ProvisioningScreen *page, QString source, bool *moved) -> QCoro::Task<> {
        co_await page->shoppingListsCard()->_shoppingListMove(source);
        *moved = true;
    }(page, source, &moved));
    AppDialog *confirmMove = test::waitForDialogTitled(QStringLiteral("Move list"));
    ASSERT_NE(confirmMove, nullptr);
    confirmMove->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&moved] {
            return moved;
        },
        test::scaledMs(20s)));
    // The target started empty, so Oil and Salt can only have come from the source.
    EXPECT_EQ(storedEntryNames(target), (QStringList{"Oil", "Salt"}));
    EXPECT_TRUE(stored(QStringLiteral("shoppingListData"), QStringLiteral("id=eq.") + source).isEmpty());
    ASSERT_EQ(page->cruise().shoppingLists.size(), 1);
    EXPECT_EQ(page->cruise().shoppingLists.first().entries.size(), 2);
}

} // namespace
} // namespace velmar::shopping_lists_screens_backend_test
