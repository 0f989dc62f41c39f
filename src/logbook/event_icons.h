#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

namespace velmar
{

// The icons of logbook events and custom event types: names of the community Material Design Icons set
// (lowerCamelCase, "alertCircleOutline"), drawn with its icon font.

// Every icon name of the set in the table's order (ascending by code unit: "abTesting", "abacus", …);
// this order is the order of search results. Built on first use.
[[nodiscard]] const QStringList &eventIconTable();

// The 64 names offered before anything is searched, in their order.
[[nodiscard]] const QStringList &suggestedEventIconNames();

// The icon candidates for a search text: the text is trimmed and lower-cased; an empty text gives the
// suggestions, any other the table's names whose lower-cased form contains it, at most the first 120.
[[nodiscard]] QStringList searchEventIcons(const QString &searchText);
inline constexpr int kMaxIconSearchResults = 120;

// `name` when the table holds it (exact, case-sensitive), else "alertCircleOutline".
[[nodiscard]] QString eventIconName(const QString &name);

// The icon of that name, "alertCircleOutline" for a name the table does not hold.
[[nodiscard]] QIcon iconByName(const QString &name, const QColor &color, int size = 24);

} // namespace velmar
