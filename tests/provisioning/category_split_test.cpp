// The helpers of the category split and of the skippers' notifications: who buys what, the open counts, the
// even distribution of the open categories and who hears of a crew member's changes.
#include "provisioning/category_split.h"

#include "provisioning/skipper_recipients.h"

#include <gtest/gtest.h>

namespace velmar::category_split_test
{
namespace
{

using C = ShoppingCategory;

// Checks the plain functions behind the category split and the skippers' notifications, without
// windows or a backend. Crew members and entries are built by the two helpers and passed through
// tables of cases, whose expected values fix the order and tie rules. The counts made by
// openItemsPerCategory are the input format of the functions that assign categories, so its order
// of first occurrence matters for their ties.
CrewData member(const char *userId, const char *name, bool creator = false, bool coSkipper = false)
{
    CrewData crew;
    crew.id = QString::fromLatin1(name);
    crew.userId = QString::fromLatin1(userId);
    crew.name = QString::fromLatin1(name);
    crew.creator = creator;
    crew.coSkipper = coSkipper;
    return crew;
}

// All entries share one id; the expected counts show that entries are counted by category and not
// told apart by id.
ShoppingListEntriesData entry(C category, bool purchased = false)
{
    ShoppingListEntriesData e;
    e.id = QStringLiteral("e");
    e.shoppingCategory = category;
    e.purchased = purchased;
    return e;
}

// Categories are taken by falling count, each going to the member with the smallest load so far,
// and a tie goes to the earlier member. For 5, 4, 2, 2: a takes 5, b takes 4, b takes 2 and stands
// at 6, so a takes the last 2 and ends at 7. In the case of the user listed twice, a second "a"
// with load 0 would otherwise take drinks before "b".
TEST(CategorySplit, DistributeEvenlyGivesTheLargestOpenCategoriesToTheLeastLoadedMember)
{
    const CrewData a = member("a", "A");
    const CrewData b = member("b", "B");
    const CrewData unregistered = member("", "Guest");

    const struct {
        const char *what;
        QList<CrewData> members;
        QList<OpenCategoryCount> counts;
        CategoryAssignments expected;
    } cases[] = {
        {"5, 4, 2, 2 between two",
         {a, b},
         {{C::produce, 5}, {C::drinks, 4}, {C::bakery, 2}, {C::dairyEggs, 2}},
         {{C::produce, "a"}, {C::drinks, "b"}, {C::bakery, "b"}, {C::dairyEggs, "a"}}},
        {"equal counts keep their order of first occurrence",
         {a, b},
         {{C::snacks, 3}, {C::meat, 3}, {C::cheese, 3}},
         {{C::snacks, "a"}, {C::meat, "b"}, {C::cheese, "a"}}},
        {"the sort is by count, not by first occurrence",
         {a, b},
         {{C::pets, 1}, {C::meat, 6}, {C::cheese, 2}},
         {{C::meat, "a"}, {C::cheese, "b"}, {C::pets, "b"}}},
        {"one member takes every category",
         {a},
         {{C::produce, 1}, {C::drinks, 7}},
         {{C::produce, "a"}, {C::drinks, "a"}}},
        {"a member without user id is never chosen",
         {unregistered, b},
         {{C::produce, 2}, {C::drinks, 1}},
         {{C::produce, "b"}, {C::drinks, "b"}}},
        {"a user listed twice counts once",
         {a, a, b},
         {{C::produce, 2}, {C::drinks, 1}},
         {{C::produce, "a"}, {C::drinks, "b"}}},
        {"nobody to assign", {unregistered}, {{C::produce, 2}}, {}},
        {"nothing open", {a, b}, {}, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(distributeCategoriesEvenly(c.members, c.counts), c.expected);
    }
}

// The first drinks entry is purchased and does not count as an occurrence, so produce comes first.
// Bakery has no open entry and is left out altogether, rather than listed with 0.
TEST(CategorySplit, OpenCountsFollowTheFirstOccurrenceOfTheOpenEntries)
{
    ShoppingListData list;
    list.entries = {entry(C::drinks, true),
                    entry(C::produce),
                    entry(C::drinks),
                    entry(C::produce),
                    entry(C::bakery, true),
                    entry(C::drinks)};
    EXPECT_EQ(openItemsPerCategory(list), (QList<OpenCategoryCount>{{C::produce, 2}, {C::drinks, 2}}));

    // every category with open entries to one user, nothing else
    EXPECT_EQ(allCategoriesTo(QStringLiteral("me"), openItemsPerCategory(list)),
              (CategoryAssignments{{C::produce, "me"}, {C::drinks, "me"}}));
}

TEST(CategorySplit, AssignedCategoriesAndMemberNamesAreFoundByUserId)
{
    CrewData named = member("a", "Ana");
    CrewData fromRecord = member("b", "");
    // The crew entry's own name is empty here, so the name has to come from the user record
    // attached to it.
    fromRecord.user.name = QStringLiteral("Bo from the account");
    ShoppingListData list;
    list.categoryAssignments = {{C::produce, "a"}, {C::drinks, "b"}, {C::pets, "gone"}, {C::cheese, "a"}};
    const QList<CrewData> crew{named, fromRecord};

    EXPECT_EQ(categoriesAssignedTo(list, QStringLiteral("a")), (QList<C>{C::produce, C::cheese}));
    // An empty user id has to match nothing, since crew members without an account carry one too.
    EXPECT_TRUE(categoriesAssignedTo(list, QString()).isEmpty());
    EXPECT_TRUE(categoriesAssignedTo(list, QStringLiteral("c")).isEmpty());

    const struct {
        ShoppingCategory category;
        const char *name;
    } cases[] = {
        {C::produce, "Ana"},
        {C::drinks, "Bo from the account"},
        {C::pets, ""}, // a user who left the crew
        {C::meat, ""}, // nobody
    };

    // Someone who left the crew and a category without assignment both give an empty name, so the
    // caller cannot tell them apart by this result.
    for (const auto &c : cases) {
        SCOPED_TRACE(shoppingCategoryName(c.category).toStdString());
        EXPECT_EQ(assignedMemberName(list, crew, c.category), QString::fromUtf8(c.name));
    }
}

// The result keeps the order of the crew list. User "c" appears once as creator and once as
// co-skipper and is still named once; ids are compared, not names. An empty result is valid when
// the sender is the only skipper or the crew has none.
TEST(SkipperRecipients, CreatorAndCoSkippersOnceEachWithoutTheSenderNorEmptyIds)
{
    const struct {
        const char *what;
        QList<CrewData> crew;
        const char *sender;
        QStringList expected;
    } cases[] = {
        {"creator and co-skipper",
         {member("c", "C", true), member("m", "M"), member("k", "K", false, true)},
         "m",
         {"c", "k"}},
        {"the sender is the only skipper", {member("c", "C", true), member("m", "M")}, "c", {}},
        {"the sender is one of two", {member("c", "C", true), member("k", "K", false, true)}, "k", {"c"}},
        {"a user listed twice", {member("c", "C", true), member("c", "C again", false, true)}, "m", {"c"}},
        {"a skipper without account", {member("", "Guest", false, true), member("c", "C", true)}, "m", {"c"}},
        {"plain crew only", {member("m", "M"), member("n", "N")}, "m", {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(skipperRecipientIds(c.crew, QString::fromLatin1(c.sender)), c.expected);
    }
}

} // namespace
} // namespace velmar::category_split_test
