#pragma once

#include "cruises/crew_data.h"
#include "provisioning/shopping_list_data.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velmar
{

// How a crew member is named in the split and the member labels: the name entered for the crew, else the
// name of the member's user record.
[[nodiscard]] QString crewDisplayName(const CrewData &member);

// The members that can be given a category: those with a user id, in crew order.
[[nodiscard]] QList<CrewData> assignableMembers(const QList<CrewData> &crew);

// The categories of `list` assigned to `userId`, in the order of the list's assignments; none for an empty id.
[[nodiscard]] QList<ShoppingCategory> categoriesAssignedTo(const ShoppingListData &list, const QString &userId);

// The display name of the first crew member holding the category's assignment; empty when the category is
// assigned to nobody or to a user who is not in the crew.
[[nodiscard]] QString
assignedMemberName(const ShoppingListData &list, const QList<CrewData> &crew, ShoppingCategory category);

// The number of entries not yet purchased in one category.
struct OpenCategoryCount {
    ShoppingCategory category = ShoppingCategory::other;
    int count = 0;

    friend bool operator==(const OpenCategoryCount &, const OpenCategoryCount &) = default;
};

// One element per category with open entries, in the order the categories first occur among them.
[[nodiscard]] QList<OpenCategoryCount> openItemsPerCategory(const ShoppingListData &list);

// A split of the categories with open entries: the largest first, each to the member with the least open
// entries so far (the earlier member on a tie). Members without a user id take no part; a user id met twice
// counts once. Categories without open entries are not assigned.
[[nodiscard]] CategoryAssignments distributeCategoriesEvenly(const QList<CrewData> &members,
                                                             const QList<OpenCategoryCount> &openCounts);

// Every category with open entries to `userId`, nothing else.
[[nodiscard]] CategoryAssignments allCategoriesTo(const QString &userId, const QList<OpenCategoryCount> &openCounts);

} // namespace velmar
