// The split sheet over a shown window: its rows and chips, which actions it offers, and the splits it hands
// to its caller.
#include "provisioning/category_split_dialog.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace velmar::category_split_dialog_test
{
namespace
{

using C = ShoppingCategory;

// Opens the split sheet over a real root window, clicks its chips and buttons and compares the
// splits that reach the caller's callback. The fixture's open() starts the dialog as a background
// task and waits until it is shown; each applied split then goes through record() into the
// fixture's list, where the tests count and compare it. Since the callback hands over a complete
// split rather than a change, a test can check a single click against the whole expected map.
CrewData member(const char *userId, const char *name)
{
    CrewData crew;
    crew.id = QStringLiteral("crew-") + QString::fromLatin1(name);
    crew.userId = QString::fromLatin1(userId);
    crew.name = QString::fromLatin1(name);
    return crew;
}

// The static counter gives each entry of the test run its own id, e1, e2 and so on, so that no two
// entries of a list can be taken for the same one.
ShoppingListEntriesData entry(C category, bool purchased = false)
{
    static int next = 0;
    ShoppingListEntriesData e;
    e.id = QStringLiteral("e%1").arg(++next);
    e.name = e.id;
    e.shoppingCategory = category;
    e.purchased = purchased;
    return e;
}

// Takes the split by value, so the coroutine frame owns its copy. The list behind the pointer has
// to outlive the sheet.
QCoro::Task<> record(QList<CategoryAssignments> *received, CategoryAssignments split)
{
    received->append(split);
    co_return;
}

// Switches page transitions off and fixes language and user before the root is shown; the
// transitions are global state, which TearDown switches on again for later tests.
class SplitSheet : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        AppState::instance().user.id = QStringLiteral("me");
        root = test::showRoot(QSize(700, 900));
    }

    void TearDown() override
    {
        // A failed assertion can leave a test with its sheet still open. It is closed while the
        // root and the list it reports to still exist.
        if (CategorySplitDialog *sheet = shown()) {
            test::pressClose(sheet);
        }
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Returns null when the dialog found under the title is not a split sheet, so callers assert
    // the result before they use it. The task stays pending while the sheet is open and therefore
    // is not awaited here.
    CategorySplitDialog *open(const ShoppingListData &list, const QList<CrewData> &crew)
    {
        QList<CategoryAssignments> *into = &received;
        (void)test::startTracked(
            showCategorySplitDialog(root.get(), list, crew, QStringLiteral("me"), [into](CategoryAssignments split) {
                return record(into, std::move(split));
            }));
        return qobject_cast<CategorySplitDialog *>(test::waitForDialogTitled(QStringLiteral("Split categories")));
    }

    static CategorySplitDialog *shown() { return qobject_cast<CategorySplitDialog *>(test::shownDialog()); }

    static QStringList chipLabels(const CategorySplitDialog *sheet, C category)
    {
        QStringList labels;
        // Button texts write a literal ampersand as "&&", which is undone here so that tests
        // compare the visible label. A trailing star marks the checked chip.
        for (const QPushButton *chip : sheet->chips(category)) {
            labels << QString(chip->text()).replace(QStringLiteral("&&"), QStringLiteral("&"))
                          + (chip->isChecked() ? QStringLiteral("*") : QString());
        }
        return labels;
    }

    std::unique_ptr<MainApp> root;
    QList<CategoryAssignments> received;
};

TEST_F(SplitSheet, RowsAndChipsShowTheOpenCategoriesAndTheAssignableMembers)
{
    ShoppingListData list;
    list.id = QStringLiteral("list");
    // Two open produce entries give the count in "Produce (2)". Pets has a purchased entry alone
    // and so gets no row, although it is assigned.
    list.entries = {entry(C::produce), entry(C::drinks), entry(C::produce), entry(C::pets, true), entry(C::meat)};
    // meat goes to a user who left the crew
    list.categoryAssignments = {{C::drinks, "b"}, {C::meat, "gone"}, {C::pets, "me"}};
    CategorySplitDialog *sheet = open(list, {member("me", "Me"), member("b", "Bo"), member("", "Unregistered")});
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->placement(), AppDialog::Placement::bottomSheet);

    EXPECT_EQ(sheet->rowCategories(), (QList<C>{C::drinks, C::meat, C::produce})) << "open only, by label";
    EXPECT_EQ(sheet->rowTitle(C::produce), QStringLiteral("Produce (2)"));
    EXPECT_FALSE(sheet->noOpenItemsLabel()->isVisibleTo(sheet));
    EXPECT_EQ(chipLabels(sheet, C::produce), (QStringList{"nobody*", "Me", "Bo"})) << "no chip without a user id";
    EXPECT_EQ(chipLabels(sheet, C::drinks), (QStringList{"nobody", "Me", "Bo*"}));
    // Not even "nobody" is checked, because meat does have an assignment, only to a user without a
    // chip.
    EXPECT_EQ(chipLabels(sheet, C::meat), (QStringList{"nobody", "Me", "Bo"})) << "assigned to someone gone";
    EXPECT_TRUE(sheet->chip(C::produce, QStringLiteral("me"))->font().bold()
                || sheet->chip(C::produce, QStringLiteral("me"))->styleSheet().contains(QStringLiteral("700")));

    // A chip applies its split, also when it is already chosen; the sheet stays open.
    sheet->chip(C::produce, QStringLiteral("b"))->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return received.size() == 1;
        },
        test::scaledMs()));
    // The click changes the produce key alone. The assignments to the absent user and to the
    // closed category pets are passed on untouched.
    EXPECT_EQ(received.last(),
              (CategoryAssignments{{C::drinks, "b"}, {C::meat, "gone"}, {C::pets, "me"}, {C::produce, "b"}}));
    EXPECT_EQ(chipLabels(sheet, C::produce), (QStringList{"nobody", "Me", "Bo*"}));
    sheet->chip(C::produce, QStringLiteral("b"))->click();
    // A second callback has to come although the split is the same as before; the chip also must
    // not toggle itself off.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return received.size() == 2;
        },
        test::scaledMs()));
    EXPECT_EQ(chipLabels(sheet, C::produce), (QStringList{"nobody", "Me", "Bo*"}));
    // The empty user id addresses the "nobody" chip, and choosing it removes the category's key
    // instead of storing an empty id.
    sheet->chip(C::drinks, QString())->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return received.size() == 3;
        },
        test::scaledMs()));
    EXPECT_FALSE(received.last().contains(C::drinks));
    EXPECT_EQ(shown(), sheet);

    // "Distribute evenly" and "All to me" replace the whole split: the closed category loses its member.
    sheet->distributeButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return received.size() == 4;
        },
        test::scaledMs()));
    // Produce has two open items and goes to "me" first. Drinks goes to "b" at load 0, and meat
    // too, since "b" then stands at 1 against 2.
    EXPECT_EQ(received.last(), (CategoryAssignments{{C::produce, "me"}, {C::drinks, "b"}, {C::meat, "b"}}));
    sheet->allToMeButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return received.size() == 5;
        },
        test::scaledMs()));
    EXPECT_EQ(received.last(), (CategoryAssignments{{C::produce, "me"}, {C::drinks, "me"}, {C::meat, "me"}}));
    EXPECT_TRUE(sheet->clearButton()->isEnabled());
    sheet->clearButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return received.size() == 6;
        },
        test::scaledMs()));
    EXPECT_TRUE(received.last().isEmpty());
    EXPECT_FALSE(sheet->clearButton()->isEnabled());
}

// The current user "me" is missing from the crew passed in, so the button has to take the id given
// to the dialog and not look for a member.
TEST_F(SplitSheet, AllToMeTakesTheUsersIdAlsoWhenTheUserIsNotAssignable)
{
    ShoppingListData list;
    list.entries = {entry(C::cheese), entry(C::bakery)};
    CategorySplitDialog *sheet = open(list, {member("a", "Ana"), member("b", "Bo")});
    ASSERT_NE(sheet, nullptr);
    sheet->allToMeButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return received.size() == 1;
        },
        test::scaledMs()));
    EXPECT_EQ(received.last(), (CategoryAssignments{{C::cheese, "me"}, {C::bakery, "me"}}));
    EXPECT_EQ(chipLabels(sheet, C::cheese), (QStringList{"nobody", "Ana", "Bo"})) << "no chip is the user's";
}

// Without open entries there is nothing to assign, but a stored split may remain from before the
// purchases. The clear button therefore depends on the split and not on the rows.
TEST_F(SplitSheet, AListWithEverythingPurchasedOffersOnlyToClearTheSplit)
{
    const struct {
        const char *what;
        CategoryAssignments split;
        bool clearEnabled;
    } cases[] = {
        {"still assigned", {{C::produce, "a"}}, true},
        {"no split", {}, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ShoppingListData list;
        list.entries = {entry(C::produce, true), entry(C::drinks, true)};
        list.categoryAssignments = c.split;
        CategorySplitDialog *sheet = open(list, {member("a", "Ana")});
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->noOpenItemsLabel()->isVisibleTo(sheet));
        EXPECT_EQ(sheet->noOpenItemsLabel()->text(), QStringLiteral("No open items"));
        EXPECT_TRUE(sheet->rowCategories().isEmpty());
        EXPECT_FALSE(sheet->allToMeButton()->isEnabled());
        EXPECT_FALSE(sheet->distributeButton()->isEnabled());
        EXPECT_EQ(sheet->clearButton()->isEnabled(), c.clearEnabled);
        // The next case waits for a dialog of the same title and must not find this one.
        test::pressClose(sheet);
        ASSERT_TRUE(test::waitForNoDialog());
    }
}

} // namespace
} // namespace velmar::category_split_dialog_test
