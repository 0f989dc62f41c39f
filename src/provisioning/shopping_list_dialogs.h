#pragma once

#include "app/widgets/dialogs.h"
#include "provisioning/shopping_list_data.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppTextFormField;
class HelpTextField;

// The chooser's answer when the user asks for a new list instead of one of the offered lists.
inline constexpr QLatin1StringView kCreateNewShoppingList{"__create_new_list__"};

// The most persons the catalogue search multiplies by.
inline constexpr int kMaxPersons = 999;

// The persons text of the catalogue search as a whole number from 0 to kMaxPersons; none for anything else
// (decimals, negative numbers, words, an empty text).
[[nodiscard]] std::optional<int> personsFromText(const QString &text);
// The list with every entry's amount multiplied by `persons`.
[[nodiscard]] ShoppingListData scaledToPersons(ShoppingListData list, int persons);

// What the catalogue search reads; the defaults are the application's data access, tests script them.
struct ShoppingListCatalogSearchServices {
    // Catalogue list headers whose name contains the text (own lists first, then shared ones); none when the
    // search failed.
    std::function<QCoro::Task<std::optional<QList<ShoppingListData>>>(QPointer<QWidget> context, QString searchText)>
        search;
    // A whole catalogue list (header and entries); none when it could not be loaded.
    std::function<QCoro::Task<std::optional<ShoppingListData>>(QPointer<QWidget> context, QString listId)> loadWithId;

    [[nodiscard]] static ShoppingListCatalogSearchServices defaults();
};

// "Shopping list catalog": search the catalogue lists by name (Enter in the search field) and choose one; the
// dialog closes with that list, loaded whole, every amount multiplied by the persons field ("for amount", a
// whole number from 0 to kMaxPersons). A persons text that is no such number, or a list that fails to load, keeps
// the dialog open with an error and returns nothing. The clear button empties the search text and keeps the
// results. The close button closes without a result.
class ShoppingListCatalogSearchScreen : public AppDialog
{
    Q_OBJECT

public:
    ShoppingListCatalogSearchScreen(QWidget *context, int persons, ShoppingListCatalogSearchServices services = {});

    // Runs the search with the search text, as Enter does; completes when the results are shown.
    QCoro::Task<> search();
    // Chooses the result row of `listId`, as a tap does; completes when the dialog has closed or shows why not.
    QCoro::Task<> choose(QString listId);

    // The headers found by the last search.
    [[nodiscard]] const QList<ShoppingListData> &results() const { return m_results; }

    // One tappable row per result, in the order of results().
    [[nodiscard]] const QList<QWidget *> &resultRows() const { return m_rows; }

    [[nodiscard]] AppTextFormField *searchField() const { return m_searchField; }

    [[nodiscard]] QToolButton *clearButton() const { return m_clearButton; }

    [[nodiscard]] HelpTextField *personsField() const { return m_personsField; }

    // The error under the fields ("Loading failed", or the persons error); empty when there is none.
    [[nodiscard]] QString errorText() const;

    [[nodiscard]] QToolButton *closeButton() const { return m_close; }

private:
    void showResults();
    void showError(const QString &text);

    ShoppingListCatalogSearchServices m_services;
    QList<ShoppingListData> m_results;
    QList<QWidget *> m_rows;
    AppTextFormField *m_searchField = nullptr;
    QToolButton *m_clearButton = nullptr;
    HelpTextField *m_personsField = nullptr;
    QLabel *m_error = nullptr;
    QVBoxLayout *m_resultsLayout = nullptr;
    QToolButton *m_close = nullptr;
    int m_searchGeneration = 0;
    bool m_busy = false;
};

// Opens the catalogue search over `context` with `persons` in the persons field; the chosen list (scaled to
// the persons typed), or none when it was closed otherwise.
QCoro::Task<std::optional<ShoppingListData>> showShoppingListCatalogSearch(QWidget *context, int persons);

// What the list chooser answers: one of the offered lists, or a request for a new list.
struct ShoppingListChoice {
    bool createNew = false; // "New list" (the dialog's value kCreateNewShoppingList)
    ShoppingListData list;  // the chosen list when createNew is false
};

// "Shoppinglist": "To which shopping list do you want to add the items?", a "New list" row when
// `allowNewList`, then one row per offered list with its name and "<n> Positions". A row closes the dialog
// with the list's id (or kCreateNewShoppingList); the close button without a value.
class ShoppingListChooserDialog : public AppDialog
{
    Q_OBJECT

public:
    ShoppingListChooserDialog(QWidget *context, QList<ShoppingListData> lists, bool allowNewList);

    // The "New list" row, or null.
    [[nodiscard]] QWidget *newListRow() const { return m_newListRow; }

    // One row per offered list, in their order.
    [[nodiscard]] const QList<QWidget *> &listRows() const { return m_rows; }

    [[nodiscard]] const QList<ShoppingListData> &lists() const { return m_lists; }

    [[nodiscard]] QToolButton *closeButton() const { return m_close; }

    // The answer for the value the dialog closed with (openDialog's result); none for no value.
    [[nodiscard]] static std::optional<ShoppingListChoice> choiceFor(const QVariant &value,
                                                                     const QList<ShoppingListData> &lists);

private:
    QList<ShoppingListData> m_lists;
    QWidget *m_newListRow = nullptr;
    QList<QWidget *> m_rows;
    QToolButton *m_close = nullptr;
};

// Opens the chooser over `context`; the choice, or none when it was closed without one.
QCoro::Task<std::optional<ShoppingListChoice>>
showShoppingListChooser(QWidget *context, QList<ShoppingListData> lists, bool allowNewList);

// The rename dialog of the catalogue editors: `title` with `text` under it and one field, labelled with the
// title, filled with `currentName`. Enter or the check button: the field's text (not trimmed); the close
// button or any dismissal: the empty text.
QCoro::Task<QString> showRenameDialog(QWidget *context, QString currentName, QString text, QString title);

// The rename dialog itself, not yet opened (openDialog gives the field's text as a QString, or no value).
[[nodiscard]] AppDialog *buildRenameDialog(QWidget *context, QString currentName, QString text, QString title);

} // namespace velmar
