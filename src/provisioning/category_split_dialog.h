#pragma once

#include "app/widgets/dialogs.h"
#include "cruises/crew_data.h"
#include "provisioning/category_split.h"
#include "provisioning/shopping_list_data.h"

#include <QCoroTask>

#include <QList>
#include <QMap>
#include <QString>

#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velmar
{

// The sheet in which a crew member divides the open categories of a shopping list between the crew: one row
// per category with open entries (in the order of the category menus) with a chip "nobody" and one chip per
// member with a user id, and the actions "All to me", "Distribute evenly" and "Clear split". Every change
// is shown at once and handed to `onChange` as the complete new split; the sheet stays open. The list and
// the crew are those it was opened with.
class CategorySplitDialog : public AppDialog
{
    Q_OBJECT

public:
    using OnChange = std::function<QCoro::Task<>(CategoryAssignments split)>;

    CategorySplitDialog(QWidget *context,
                        const ShoppingListData &list,
                        const QList<CrewData> &crew,
                        QString currentUserId,
                        OnChange onChange);

    [[nodiscard]] const CategoryAssignments &split() const { return m_split; }

    // Shows `split`, then hands a copy of it to the callback and waits for it.
    QCoro::Task<> apply(CategoryAssignments split);

    [[nodiscard]] QPushButton *allToMeButton() const { return m_allToMe; }

    [[nodiscard]] QPushButton *distributeButton() const { return m_distribute; }

    [[nodiscard]] QPushButton *clearButton() const { return m_clear; }

    // The "No open items" line, shown instead of the rows.
    [[nodiscard]] QLabel *noOpenItemsLabel() const { return m_noOpenItems; }

    // The categories that have a row, top to bottom.
    [[nodiscard]] QList<ShoppingCategory> rowCategories() const;
    // The row's title ("Drinks (4)").
    [[nodiscard]] QString rowTitle(ShoppingCategory category) const;
    // The row's chips, "nobody" first; each carries the user id it assigns in the property "userId".
    [[nodiscard]] QList<QPushButton *> chips(ShoppingCategory category) const;
    // The chip of that user in that row ("nobody" for an empty id), or null.
    [[nodiscard]] QPushButton *chip(ShoppingCategory category, const QString &userId) const;

private:
    struct Row {
        ShoppingCategory category = ShoppingCategory::other;
        QLabel *title = nullptr;
        QList<QPushButton *> chips;
    };

    void showSplit();
    void applyDetached(CategoryAssignments split);

    QList<CrewData> m_members;
    QList<OpenCategoryCount> m_openCounts;
    QString m_currentUserId;
    OnChange m_onChange;
    CategoryAssignments m_split;
    QList<Row> m_rows;
    QPushButton *m_allToMe = nullptr;
    QPushButton *m_distribute = nullptr;
    QPushButton *m_clear = nullptr;
    QLabel *m_noOpenItems = nullptr;
};

// Opens the sheet over `context` and completes when it has closed.
QCoro::Task<> showCategorySplitDialog(QWidget *context,
                                      ShoppingListData list,
                                      QList<CrewData> crew,
                                      QString currentUserId,
                                      CategorySplitDialog::OnChange onChange);

} // namespace velmar
