// The shopping-list catalogue editor over a scripted catalogue: an amount still being typed when the list is
// saved, saves that are refused, raise or hang, leaving after a failed save, the share toggle of the owner's
// saved lists, loading another catalogue list for one person, adding, row edits, renaming, and a save that is
// on its way when the user acts again.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "provisioning/inline_editable_text.h"
#include "provisioning/shopping_amounts.h"
#include "provisioning/shopping_entry_table.h"
#include "provisioning/shopping_list_catalog_editor.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar::shopping_catalog_editor_test
{
namespace
{

using namespace std::chrono_literals;

// SetUp gives this id to the signed-in user and catalogueList() uses it as the default owner, so a
// list belongs to the user unless a test names somebody else.
const QString kUser = QStringLiteral("user-ana");
const QString kListId = QStringLiteral("cat-list");

// How the scripted catalogue answers a save.
enum class SaveAnswer { stored, notStored, raises, hangs };

// The catalogue as the test scripts it. Every scripted call holds it: a save may go on after its screen is gone.
struct Catalogue {
    // Read again on every turn of the waiting loop and once more after it, so changing it while a
    // save waits decides how that save ends.
    SaveAnswer answer = SaveAnswer::stored;
    bool hold = false; // a save waits until this is false again
    // Filled before a save waits, fails or raises, so its size counts the attempts and not the
    // successes.
    QList<ShoppingListData> saves;
    // Holds the amounts for one person; without a value the search answers that nothing was
    // chosen.
    std::optional<ShoppingListData> chosen; // what the catalogue search answers, per person
    QList<int> persons;
    QList<ShoppingListEntriesData> submissions; // what the position dialog submits, in order
};

// Both parameters are taken by value, so the coroutine frame owns them and a save that is still
// waiting does not depend on the screen that started it.
QCoro::Task<bool> catalogueSave(std::shared_ptr<Catalogue> catalogue, ShoppingListData list)
{
    // As the backend does: the signed-in user owns what is saved.
    list.userId = AppState::instance().user.id;
    // Recorded ahead of the wait, which lets a test see that a save is on its way while it is
    // still held.
    catalogue->saves.append(list);
    // Polling with a short sleep keeps the event loop running, so the screen's own time limit and
    // the test's clicks go on. A hanging save ends once the answer is changed to something else.
    while (catalogue->hold || catalogue->answer == SaveAnswer::hangs) {
        co_await QCoro::sleepFor(5ms);
    }
    if (catalogue->answer == SaveAnswer::raises) {
        throw AppError(QStringLiteral("refused"));
    }
    // A save that hung and was then switched to stored ends here with true, long after the editor
    // stopped waiting for it.
    co_return catalogue->answer == SaveAnswer::stored;
}

// Builds the editor's services around one catalogue. Each callback captures the shared pointer, so
// a screen keeps the catalogue it was opened with even when the fixture's member is replaced by a
// new one.
ShoppingListEditorServices servicesOf(const std::shared_ptr<Catalogue> &held)
{
    using CataloguePtr = std::shared_ptr<Catalogue>;
    ShoppingListEditorServices services;
    // Short enough that the hanging case runs into the limit quickly, and scaled by the test
    // environment for slow machines.
    services.saveStepBound = test::scaled(300ms);
    services.saveToCatalog = [held](QPointer<QWidget>, ShoppingListData list) {
        return catalogueSave(held, std::move(list));
    };
    services.chooseCatalogueList = [held](QWidget *, int persons) {
        // The coroutine lambda captures nothing and receives its state as arguments. The closure
        // is a temporary that is gone after the return statement, while arguments are copied into
        // the coroutine frame and stay valid as long as it runs.
        return [](CataloguePtr catalogue, int persons) -> QCoro::Task<std::optional<ShoppingListData>> {
            catalogue->persons.append(persons);
            // Scaling works on a copy, so the scripted list keeps its amounts per person: 500 g
            // asked for one person gives 500 g, for two it would give 1000 g, and a later search
            // starts from 500 g again.
            std::optional<ShoppingListData> chosen = catalogue->chosen;
            if (chosen) {
                for (ShoppingListEntriesData &entry : chosen->entries) {
                    entry.amount *= persons;
                }
            }
            co_return chosen;
        }(held, persons);
    };
    // The entry handed in for editing is ignored; whatever opens the dialog, it answers with the
    // scripted submissions.
    services.editPositions =
        [held](QWidget *, std::optional<ShoppingListEntriesData>, std::function<void(ShoppingListEntriesData)> submit) {
            return [](CataloguePtr catalogue, std::function<void(ShoppingListEntriesData)> submit) -> QCoro::Task<> {
                // One opening of the dialog may submit several positions, each through the same
                // callback and before the dialog's task has completed.
                for (const ShoppingListEntriesData &submitted : std::as_const(catalogue->submissions)) {
                    submit(submitted);
                }
                co_return;
            }(held, std::move(submit));
        };
    return services;
}

// Makes an entry of this list with an id chosen by the test, so that edits and expectations can
// name it. An empty id stands for a position that the editor itself still has to give one.
ShoppingListEntriesData
entry(const char *id, const char *name, double amount, ShoppingUnit unit, ShoppingCategory category)
{
    ShoppingListEntriesData made =
        ShoppingListEntriesData::createNew(QString::fromUtf8(name), amount, unit, category, kListId, QString());
    // Set after createNew() so that the test's id replaces whatever id the entry was created with.
    made.id = QString::fromLatin1(id);
    return made;
}

// The owner is set separately after create(); passing another user's id gives a list that the
// signed-in user does not own.
ShoppingListData catalogueList(QList<ShoppingListEntriesData> entries, const QString &owner = kUser)
{
    ShoppingListData list = ShoppingListData::create(kListId, QStringLiteral("Breakfast"), std::move(entries));
    list.userId = owner;
    return list;
}

// Turns entries into short texts such as "Coffee 0.5 g", so that a failed comparison is readable
// and order counts. Ids and categories are left out, so tests that care about them check them
// separately.
QStringList describe(const QList<ShoppingListEntriesData> &entries)
{
    QStringList described;
    for (const ShoppingListEntriesData &listed : entries) {
        described << listed.name + QLatin1Char(' ') + formatAmount(listed.amount) + QLatin1Char(' ')
                         + shoppingUnitName(listed.unit);
    }
    return described;
}

// The id of the entry of that name, or empty.
QString idOf(const ShoppingListData &list, const char *name)
{
    // The first match wins, so the name has to be unique in the list for the answer to be
    // meaningful.
    for (const ShoppingListEntriesData &listed : list.entries) {
        if (listed.name == QString::fromUtf8(name)) {
            return listed.id;
        }
    }
    return {};
}

// Shows a real application root with an empty base page and opens the editor above it. A test
// scripts the catalogue first, then calls open(), because the services are bound to the catalogue
// at that moment; drop() clears the way for another open() in the same test.
class ShoppingCatalogEditor : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // This is a static switch that outlasts the test, which is why TearDown() turns it on
        // again.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.user = UserData::filled();
        // Has to follow the line that fills the user, which would otherwise overwrite the id.
        state.user.id = kUser;
        catalogue = std::make_shared<Catalogue>();
        root = test::showRoot(QSize(900, 900));
        base = new QWidget();
        // The editor is opened from this page, so it has to be in the navigator before open() uses
        // it as its context.
        root->navigator()->replaceAll(new LoaderOverlayHost(base));
    }

    void TearDown() override
    {
        // Releases waiting saves first. A save still held or hanging would keep polling, and a
        // test that stopped at a failed assertion has not released it itself.
        catalogue->hold = false;
        catalogue->answer = SaveAnswer::stored;
        // A test that ended early may leave dialogs open, one behind the other, so they are closed
        // until none is shown, and before the root they belong to goes away.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Opens the editor through its opener; `left` turns true once the opener has completed.
    ShoppingListCatalogAddChangeScreen *open(ShoppingListData list)
    {
        // Replaces the flag of an earlier opening, so from here on the member speaks of the new
        // editor alone.
        left = test::startTracked(openShoppingListCatalogEditor(base, std::move(list), servicesOf(catalogue)));
        ShoppingListCatalogAddChangeScreen *screen = nullptr;
        // Skipping closed screens matters when a test opens a second editor while the first may
        // still be in the widget tree. The failure is recorded with EXPECT because ASSERT cannot
        // be used in a function that returns a value; callers check the pointer.
        EXPECT_TRUE(QTest::qWaitFor(
            [this, &screen] {
                screen = root->findChild<ShoppingListCatalogAddChangeScreen *>();
                return screen && screen->isVisible() && !screen->closed();
            },
            test::scaledMs()));
        return screen;
    }

    // Takes the editor away without saving.
    void drop()
    {
        // The member is reassigned inside the call because the old base page is replaced together
        // with the editor, and the next open() needs a live context.
        root->navigator()->replaceAll(new LoaderOverlayHost(base = new QWidget()));
        // Gives pending events, deferred deletions among them, a chance to run before the next
        // open() searches the root for a screen.
        QTest::qWait(1);
    }

    static bool ended(const std::shared_ptr<const bool> &done)
    {
        // Keeps the event loop running while it waits; false means the task had not completed
        // within the time limit.
        return QTest::qWaitFor(
            [&done] {
                return *done;
            },
            test::scaledMs());
    }

    static bool snackShows(QWidget *screen, const QString &text)
    {
        // The text is compared as well as the presence, so another message in the snack bar does
        // not pass for the expected one.
        return QTest::qWaitFor(
            [screen, &text] {
                return SnackBar::current(screen) && SnackBar::current(screen)->text() == text;
            },
            test::scaledMs());
    }

    static void press(const QString &title, const char *button)
    {
        // A failed assertion leaves this helper and not the test that called it; the recorded
        // failure still marks the test, whose next lines run on.
        AppDialog *dialog = test::waitForDialogTitled(title);
        ASSERT_NE(dialog, nullptr) << title.toStdString();
        dialog->findChild<QPushButton *>(QString::fromLatin1(button))->click();
    }

    static void acknowledge(const QString &title)
    {
        AppDialog *dialog = test::waitForDialogTitled(title);
        ASSERT_NE(dialog, nullptr) << title.toStdString();
        test::pressClose(dialog);
    }

    static InlineEditableText *amountField(QWidget *row)
    {
        // Looks the field up by its object name inside one row; the result is null when the row
        // has no such field, so callers check it.
        return row->findChild<InlineEditableText *>(QStringLiteral("shoppingEntryAmount"));
    }

    std::shared_ptr<Catalogue> catalogue;
    std::unique_ptr<MainApp> root;
    QWidget *base = nullptr;
    // Starts as a real false value, so it can be read even before the first open().
    std::shared_ptr<const bool> left = std::make_shared<bool>(false);
};

TEST_F(ShoppingCatalogEditor, AnAmountStillBeingTypedWhenSavingIsSaved)
{
    ShoppingListCatalogAddChangeScreen *screen =
        open(catalogueList({entry("e1", "Coffee", 250, ShoppingUnit::g, ShoppingCategory::breakfast)}));
    ASSERT_NE(screen, nullptr);
    InlineEditableText *amount = amountField(screen->rows().first());
    ASSERT_NE(amount, nullptr);
    amount->startEditing();
    // Typed with a decimal comma, and no Enter or change of focus follows, so the value exists in
    // the line edit alone.
    amount->lineEdit()->setText(QStringLiteral("0,5"));
    // Guards the premise: had the field already taken over the text, the save below would no
    // longer test an unfinished edit.
    ASSERT_TRUE(amount->isEditing());

    screen->saveButton()->click();
    ASSERT_TRUE(snackShows(screen, QStringLiteral("Shopping list saved")));
    ASSERT_EQ(catalogue->saves.size(), 1);
    // 0,5 replaces the 250 g in what is sent, and the check below makes sure that the screen's own
    // list agrees with it.
    EXPECT_EQ(describe(catalogue->saves.first().entries), QStringList{"Coffee 0.5 g"});
    EXPECT_EQ(describe(screen->list().entries), QStringList{"Coffee 0.5 g"});
}

TEST_F(ShoppingCatalogEditor, EveryFailedSaveShowsSaveFailedInsteadOfTheSnackBar)
{
    const struct {
        const char *what;
        SaveAnswer answer;
    } cases[] = {{"not stored", SaveAnswer::notStored},
                 {"raises", SaveAnswer::raises},
                 {"outlasts its bound", SaveAnswer::hangs}};

    for (const auto &failing : cases) {
        SCOPED_TRACE(failing.what);
        // A new catalogue for each case, set up before open(), because the services capture the
        // object that the member points to at that time.
        catalogue = std::make_shared<Catalogue>();
        catalogue->answer = failing.answer;
        ShoppingListCatalogAddChangeScreen *screen = open(catalogueList({}));
        ASSERT_NE(screen, nullptr);
        // The result is checked inside the coroutine with EXPECT, since ASSERT contains a plain
        // return that a coroutine does not allow. The screen comes in as an argument because the
        // closure is gone after this statement.
        auto done = test::startTracked([](ShoppingListCatalogAddChangeScreen *screen) -> QCoro::Task<> {
            EXPECT_FALSE(co_await screen->_shoppingCatalogSaveWithSnackbar());
        }(screen));
        // In the hanging case the dialog appears once saveStepBound has run out, while the
        // scripted save itself is still waiting.
        AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Save failed"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(test::dialogTexts(dialog).message,
                  QStringLiteral("The data could not be saved. Please check your internet connection and try again."));
        EXPECT_EQ(SnackBar::current(screen), nullptr);
        test::pressClose(dialog);
        ASSERT_TRUE(ended(done));
        // Checked a second time after the save has completed, since a success message could also
        // be shown as its last step.
        EXPECT_EQ(SnackBar::current(screen), nullptr);
        EXPECT_FALSE(screen->closed());
        // Ends the hanging save on this very catalogue. The next round replaces the member, so
        // TearDown() could no longer reach this one and its loop would go on.
        catalogue->answer = SaveAnswer::stored;
        drop();
    }
}

TEST_F(ShoppingCatalogEditor, BackAfterAFailedSaveAsksAndStaysUnlessTheUserDiscards)
{
    catalogue->answer = SaveAnswer::notStored;
    ShoppingListCatalogAddChangeScreen *screen =
        open(catalogueList({entry("e1", "Bread", 1, ShoppingUnit::piece, ShoppingCategory::bakery)}));
    ASSERT_NE(screen, nullptr);
    // If going back closed the screen by mistake, the plain pointer would dangle; the guard turns
    // null instead and the assertion below stops the test.
    QPointer<ShoppingListCatalogAddChangeScreen> guard(screen);
    // Raises Bread from 1 to 3, so the test can tell later whether the edit outlived the failed
    // save.
    screen->applyRowEdit({ShoppingRowEdit::Kind::amount, QStringLiteral("e1"), QStringLiteral("3")});

    screen->appBar()->backButton()->click();
    AppDialog *question = test::waitForDialogTitled(QStringLiteral("Save failed"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QPushButton *>(QStringLiteral("cancelButton"))->text(), QStringLiteral("Stay here"));
    question->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    ASSERT_TRUE(test::waitForNoDialog());
    // Nothing signals that the editor stayed, so this leaves time for a wrong departure to happen
    // before the checks.
    QTest::qWait(50);
    ASSERT_TRUE(guard);
    EXPECT_FALSE(guard->closed());
    EXPECT_FALSE(*left);
    EXPECT_EQ(describe(guard->list().entries), QStringList{"Bread 3 piece"});

    // Going back again tries a second save, which fails too, and this time the question is
    // answered with leaving. That makes two recorded saves.
    guard->appBar()->backButton()->click();
    press(QStringLiteral("Save failed"), "confirmButton");
    ASSERT_TRUE(ended(left));
    EXPECT_EQ(catalogue->saves.size(), 2);

    // A save that goes through leaves at once.
    catalogue->answer = SaveAnswer::stored;
    screen = open(catalogueList({}));
    ASSERT_NE(screen, nullptr);
    screen->appBar()->backButton()->click();
    // Waits on the flag that the second open() put in place; the flag of the first editor was
    // already true.
    ASSERT_TRUE(ended(left));
    EXPECT_EQ(test::shownDialog(), nullptr);
    // Two failed attempts before plus this one that was stored.
    EXPECT_EQ(catalogue->saves.size(), 3);
}

TEST_F(ShoppingCatalogEditor, OnlyTheOwnersSavedListOffersTheShareToggle)
{
    ShoppingListData fresh = ShoppingListData::empty();
    fresh.name = QStringLiteral("New list");
    ShoppingListCatalogAddChangeScreen *screen = open(fresh);
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->shareButton()->isVisible());
    screen->saveButton()->click();
    ASSERT_TRUE(snackShows(screen, QStringLiteral("Shopping list saved")));
    // Saving alone does not bring up the toggle in the editor that is already open; it takes
    // opening the stored list, as below.
    EXPECT_FALSE(screen->shareButton()->isVisible());
    drop();

    // Opened again as stored: now the owner's.
    ASSERT_EQ(catalogue->saves.size(), 1);
    // The recorded list carries the signed-in user as its owner, because catalogueSave() enters
    // that before recording it.
    screen = open(catalogue->saves.first());
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->shareButton()->isVisible());
    drop();

    screen = open(catalogueList({}, QStringLiteral("user-ben")));
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->shareButton()->isVisible());
}

TEST_F(ShoppingCatalogEditor, TheShareToggleStoresAtOnceAndAFailedStoreFlipsItBack)
{
    for (const SaveAnswer answer : {SaveAnswer::stored, SaveAnswer::notStored, SaveAnswer::raises}) {
        // Being refused and raising have to look the same to the user, so both share the
        // expectations below.
        const bool fails = answer != SaveAnswer::stored;
        SCOPED_TRACE(fails ? "failing" : "stored");
        catalogue = std::make_shared<Catalogue>();
        catalogue->answer = answer;
        ShoppingListCatalogAddChangeScreen *screen =
            open(catalogueList({entry("e1", "Tea", 1, ShoppingUnit::pack, ShoppingCategory::drinks)}));
        ASSERT_NE(screen, nullptr);
        ASSERT_FALSE(screen->list().shared);
        screen->shareButton()->click();
        // The dialog of a failed store is closed first, since the toggle may be flipped back only
        // after that.
        if (fails) {
            acknowledge(QStringLiteral("Save failed"));
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return !catalogue->saves.isEmpty();
            },
            test::scaledMs()));
        // True in all three cases: the flag is switched before the list is sent, and a failure
        // reverts it afterwards on the screen.
        EXPECT_TRUE(catalogue->saves.first().shared);
        EXPECT_EQ(catalogue->saves.first().entries.size(), 1);
        ASSERT_TRUE(QTest::qWaitFor(
            [screen, fails] {
                // A stored toggle ends as shared, a failed one returns to not shared, which is
                // where it started.
                return screen->list().shared == !fails;
            },
            test::scaledMs()));
        EXPECT_FALSE(screen->closed());
        drop();
    }
}

TEST_F(ShoppingCatalogEditor, AChosenCatalogueListIsAppendedForOnePersonUnderNewIdsAndSorted)
{
    // Deliberately not in category order, so that plain appending behind Bread would not give the
    // expected order.
    catalogue->chosen =
        ShoppingListData::create(QStringLiteral("other-list"),
                                 QStringLiteral("Dinner"),
                                 {entry("o1", "Wine", 2, ShoppingUnit::bottle, ShoppingCategory::drinks),
                                  entry("o2", "Pasta", 500, ShoppingUnit::g, ShoppingCategory::pasta),
                                  entry("o3", "Apples", 1.5, ShoppingUnit::kg, ShoppingCategory::produce)});
    ShoppingListCatalogAddChangeScreen *screen =
        open(catalogueList({entry("e1", "Bread", 1, ShoppingUnit::piece, ShoppingCategory::bakery)}));
    ASSERT_NE(screen, nullptr);

    screen->catalogueButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            // One entry of its own plus the three chosen.
            return screen->list().entries.size() == 4;
        },
        test::scaledMs()));
    EXPECT_EQ(catalogue->persons, QList<int>{1});
    QList<ShoppingListEntriesData> expected = catalogue->chosen->entries;
    // Bread is expected to be first after sorting, as bakery precedes the other categories. Were
    // another entry first, it would appear twice in the expectation and the comparison would fail.
    expected.append(screen->list().entries.first());
    std::stable_sort(expected.begin(), expected.end(), compareByCategoryName);
    EXPECT_EQ(describe(screen->list().entries), describe(expected));
    for (const ShoppingListEntriesData &listed : screen->list().entries) {
        // Copies must not share ids with the list they came from, as edits and removals find their
        // entry by id.
        EXPECT_FALSE(QStringList({"o1", "o2", "o3"}).contains(listed.id)) << listed.id.toStdString();
        EXPECT_EQ(listed.shoppingListId, kListId);
        EXPECT_TRUE(listed.recipeId.isEmpty());
    }
    EXPECT_EQ(screen->rows().size(), 4);
    // Choosing a list changes the editor's list and nothing is sent until a save is asked for.
    EXPECT_TRUE(catalogue->saves.isEmpty());
}

TEST_F(ShoppingCatalogEditor, AddedPositionsAreSortedInAndRowEditsChangeTheirOwnEntry)
{
    // Both come without an id, so the check for non-empty ids below shows that the editor assigned
    // them.
    catalogue->submissions = {entry("", "Milk", 1, ShoppingUnit::l, ShoppingCategory::dairyEggs),
                              entry("", "Butter", 250, ShoppingUnit::g, ShoppingCategory::dairyEggs)};
    ShoppingListCatalogAddChangeScreen *screen =
        open(catalogueList({entry("e1", "Water", 6, ShoppingUnit::bottle, ShoppingCategory::drinks)}));
    ASSERT_NE(screen, nullptr);
    screen->addButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->list().entries.size() == 3;
        },
        test::scaledMs()));
    // The expectation is the editor's own list sorted once more: a stable sort leaves an ordered
    // list unchanged, so any difference means the positions were not sorted in.
    QList<ShoppingListEntriesData> expected = screen->list().entries;
    std::stable_sort(expected.begin(), expected.end(), compareByCategoryName);
    EXPECT_EQ(describe(screen->list().entries), describe(expected));
    // The id was made by the editor, so it has to be looked up, and this must happen before the
    // entry is removed.
    const QString milk = idOf(screen->list(), "Milk");
    for (const ShoppingListEntriesData &listed : screen->list().entries) {
        EXPECT_FALSE(listed.id.isEmpty());
        EXPECT_EQ(listed.shoppingListId, kListId);
    }

    // Each edit names its entry by id; an inline change keeps the order, a removed entry takes no edit.
    const QString water = QStringLiteral("e1");
    screen->applyRowEdit({ShoppingRowEdit::Kind::name, water, QStringLiteral("Sparkling water")});
    // Bakery would sort ahead of dairyEggs, so Water still being the last entry below proves that
    // an inline change does not sort again.
    screen->applyRowEdit({ShoppingRowEdit::Kind::category, water, {}, ShoppingCategory::bakery});
    screen->applyRowEdit({ShoppingRowEdit::Kind::remove, milk});
    // Refers to the entry removed one line above, which must neither come back nor pass its amount
    // on to another entry.
    screen->applyRowEdit({ShoppingRowEdit::Kind::amount, milk, QStringLiteral("9")});
    ASSERT_EQ(screen->list().entries.size(), 2);
    EXPECT_EQ(screen->rows().size(), 2);
    EXPECT_TRUE(idOf(screen->list(), "Milk").isEmpty());
    const ShoppingListEntriesData &last = screen->list().entries.last();
    EXPECT_EQ(last.id, water);
    EXPECT_EQ(last.name, QStringLiteral("Sparkling water"));
    EXPECT_EQ(last.shoppingCategory, ShoppingCategory::bakery);
    EXPECT_TRUE(catalogue->saves.isEmpty());
}

TEST_F(ShoppingCatalogEditor, RenamingToTheSameOrAnEmptyNameChangesNothing)
{
    // Pairs the answer given in the dialog with the name expected afterwards. The empty answer is
    // played by closing the dialog without one.
    const struct {
        const char *answer;
        const char *name;
    } cases[] = {{"", "Breakfast"}, {"Breakfast", "Breakfast"}, {"Brunch", "Brunch"}};

    for (const auto &renaming : cases) {
        SCOPED_TRACE(renaming.answer);
        ShoppingListCatalogAddChangeScreen *screen = open(catalogueList({}));
        ASSERT_NE(screen, nullptr);
        auto done = test::startTracked(screen->rename());
        AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Shoppinglist change"));
        ASSERT_NE(dialog, nullptr);
        if (QString::fromLatin1(renaming.answer).isEmpty()) {
            test::pressClose(dialog);
        } else {
            dialog->closeWith(QString::fromLatin1(renaming.answer));
        }
        ASSERT_TRUE(ended(done));
        EXPECT_EQ(screen->list().name, QString::fromLatin1(renaming.name));
        // The label is checked besides the data, because either could be changed without the
        // other.
        EXPECT_EQ(screen->nameLabel()->text(), QString::fromLatin1(renaming.name));
        drop();
    }
    // Covers all three rounds, as they share one catalogue: not even the real change to Brunch is
    // saved by renaming.
    EXPECT_TRUE(catalogue->saves.isEmpty());
}

TEST_F(ShoppingCatalogEditor, WhileASaveIsOnItsWayNoSecondOneStarts)
{
    catalogue->hold = true;
    ShoppingListCatalogAddChangeScreen *screen = open(catalogueList({}));
    ASSERT_NE(screen, nullptr);
    auto first = test::startTracked([](ShoppingListCatalogAddChangeScreen *screen) -> QCoro::Task<> {
        (void)co_await screen->_shoppingCatalogSaveWithSnackbar();
    }(screen));
    // The save is recorded before it starts to wait, so a size of one means that it is under way
    // and held.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return catalogue->saves.size() == 1;
        },
        test::scaledMs()));
    // Runs three further actions to their end while the first save is still held. Each has to give
    // up by itself; one that waited for the first save would not return.
    test::runTask([](ShoppingListCatalogAddChangeScreen *screen) -> QCoro::Task<> {
        EXPECT_FALSE(co_await screen->_shoppingCatalogSaveWithSnackbar());
        co_await screen->toggleShared();
        co_await screen->_shoppingCatalogSaveAndLeave();
    }(screen));
    // Still the first save alone, so neither the second save, the toggle nor leaving reached the
    // catalogue.
    EXPECT_EQ(catalogue->saves.size(), 1);
    EXPECT_FALSE(screen->list().shared);
    EXPECT_FALSE(screen->closed());

    // The hold has to end before saveStepBound runs out, or the first save would count as failed
    // and show no snack bar.
    catalogue->hold = false;
    ASSERT_TRUE(ended(first));
    EXPECT_TRUE(snackShows(screen, QStringLiteral("Shopping list saved")));
}

} // namespace
} // namespace velmar::shopping_catalog_editor_test
