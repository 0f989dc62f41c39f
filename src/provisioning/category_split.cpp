/*
 * Works out who on a crew can take shopping categories, how many entries are still open in each,
 * and which assignments follow. The functions keep no state and leave their arguments unchanged,
 * so they can be called in any order. The members and the open counts are the input of
 * distributeCategoriesEvenly, while allCategoriesTo needs the counts and a single user id.
 */
#include "provisioning/category_split.h"

#include <algorithm>

namespace velmar
{

QString crewDisplayName(const CrewData &member)
{
    return member.name.isEmpty() ? member.user.name : member.name;
}

QList<CrewData> assignableMembers(const QList<CrewData> &crew)
{
    QList<CrewData> members;
    for (const CrewData &member : crew) {
        if (!member.userId.isEmpty()) {
            members.append(member);
        }
    }
    return members;
}

QList<ShoppingCategory> categoriesAssignedTo(const ShoppingListData &list, const QString &userId)
{
    QList<ShoppingCategory> categories;
    if (userId.isEmpty()) {
        return categories;
    }
    for (auto it = list.categoryAssignments.cbegin(); it != list.categoryAssignments.cend(); ++it) {
        if (it.value() == userId) {
            categories.append(it.key());
        }
    }
    return categories;
}

QString assignedMemberName(const ShoppingListData &list, const QList<CrewData> &crew, ShoppingCategory category)
{
    // A category without an assignment yields an empty string here, so it ends at the same check
    // as an empty id.
    const QString userId = list.categoryAssignments.value(category);
    if (userId.isEmpty()) {
        return QString();
    }
    for (const CrewData &member : crew) {
        if (member.userId == userId) {
            return crewDisplayName(member);
        }
    }
    return QString();
}

QList<OpenCategoryCount> openItemsPerCategory(const ShoppingListData &list)
{
    QList<OpenCategoryCount> counts;
    for (const ShoppingListEntriesData &entry : list.entries) {
        if (entry.purchased) {
            continue;
        }
        // The counts are a list searched from the front rather than a map, which keeps the order
        // of first occurrence. That order later decides between categories with equal counts.
        const auto found = std::find_if(counts.begin(), counts.end(), [&entry](const OpenCategoryCount &count) {
            return count.category == entry.shoppingCategory;
        });
        if (found != counts.end()) {
            ++found->count;
        } else {
            counts.append({entry.shoppingCategory, 1});
        }
    }
    return counts;
}

CategoryAssignments distributeCategoriesEvenly(const QList<CrewData> &members,
                                               const QList<OpenCategoryCount> &openCounts)
{
    struct Load {
        QString userId;
        int open = 0;
    };

    QList<Load> loads;
    for (const CrewData &member : members) {
        if (member.userId.isEmpty()) {
            continue;
        }
        const bool known = std::any_of(loads.cbegin(), loads.cend(), [&member](const Load &load) {
            return load.userId == member.userId;
        });
        if (!known) {
            loads.append({member.userId, 0});
        }
    }
    CategoryAssignments split;
    if (loads.isEmpty()) {
        return split;
    }
    // Placing large categories first leaves the small ones to level the loads. Counts 5, 3, 3, 1
    // for members A and B: 5 goes to A, both 3s to B (3, then 6), and 1 to A, so each ends with 6.
    // The stable sort keeps equal counts in their given order, so the same input gives the same
    // split.
    QList<OpenCategoryCount> largestFirst = openCounts;
    std::stable_sort(largestFirst.begin(), largestFirst.end(), [](const auto &a, const auto &b) {
        return a.count > b.count;
    });
    for (const OpenCategoryCount &count : std::as_const(largestFirst)) {
        if (count.count <= 0) {
            continue;
        }
        // min_element keeps the first of equal loads: the earlier member wins a tie.
        const auto least = std::min_element(loads.begin(), loads.end(), [](const Load &a, const Load &b) {
            return a.open < b.open;
        });
        split.insert(count.category, least->userId);
        least->open += count.count;
    }
    return split;
}

CategoryAssignments allCategoriesTo(const QString &userId, const QList<OpenCategoryCount> &openCounts)
{
    CategoryAssignments split;
    for (const OpenCategoryCount &count : openCounts) {
        if (count.count > 0) {
            split.insert(count.category, userId);
        }
    }
    return split;
}

} // namespace velmar
