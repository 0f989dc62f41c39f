#pragma once

#include "cruises/cruises_data.h"
#include "provisioning/shopping_list_data.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;
class HubTile;

// The options of an AI shopping list as its request page answers them.
struct ShoppingListAiChoice {
    QString name;     // the list's name, trimmed; may be empty
    QVariant request; // the request's options, handed on unchanged
};

// What an AI request for a shopping list answers: the suggested entries (fresh ids, no list id), or the
// assistant's own failure message.
struct ShoppingListAiAnswer {
    QList<ShoppingListEntriesData> entries;
    std::optional<QString> failure;
};

// The AI assistants as the skipper's shopping-list card reaches them.
struct ShoppingListAiJoin {
    // The key of the current AI model; empty (or no function): no model and key are set up.
    std::function<QString()> currentApiKey;
    // The request page; none when it was left.
    std::function<QCoro::Task<std::optional<ShoppingListAiChoice>>(QWidget *context, CruisesData cruise)> askRequest;
    // The suggestion; other failures than the assistant's own are raised.
    std::function<QCoro::Task<ShoppingListAiAnswer>(CruisesData cruise, QVariant request)> suggest;
};

// Where the cruise shopping-list screens reach features built elsewhere. Empty members are absent.
struct CruiseShoppingListsJoins {
    // The crew page's tap on a list tile: the purchase screen of `list` (a list of `cruise`), completing when
    // it has closed. Empty: the tiles show the lists and offer no tap target.
    std::function<QCoro::Task<>(QWidget *context, CruisesData cruise, ShoppingListData list)> openPurchase;
    ShoppingListAiJoin ai;
};

// The joins in use; the later features assign their member at start-up, tests what they observe.
[[nodiscard]] CruiseShoppingListsJoins &cruiseShoppingListsJoins();

// What the shopping-list card and the crew page read and write. The defaults are the application's own data
// access and dialogs; tests replace members to script them.
struct CruiseShoppingListsServices {
    // The list with its entries by id; none when it could not be read.
    std::function<QCoro::Task<std::optional<ShoppingListData>>(QPointer<QWidget> context, QString listId)> loadList;
    // Writes one entry; raises on failure.
    std::function<QCoro::Task<>(ShoppingListEntriesData entry)> saveEntry;
    // Deletes a list with its entries; false when the backend refused.
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, QString listId)> deleteList;
    // Saves the whole cruise without an overlay of its own; raises on failure.
    std::function<QCoro::Task<>(QPointer<QWidget> context, CruisesData cruise)> saveCruise;
    // The shopping list editor of `list`; true when it was left through its back button.
    std::function<QCoro::Task<bool>(QWidget *context, CruisesData cruise, std::shared_ptr<ShoppingListData> list)>
        openEditor;
    // The list chooser without "New list": the chosen list, or none.
    std::function<QCoro::Task<std::optional<ShoppingListData>>(QWidget *context, QList<ShoppingListData> lists)>
        chooseList;

    [[nodiscard]] static CruiseShoppingListsServices defaults();
};

// The skipper's card of a cruise's shopping lists: create a list, rename and open it in the editor, move all
// its positions into another list, delete it, or have one suggested by an AI model. It works on the cruise it
// is given, which must outlive it, and calls `onChanged` after every change.
class CruisesSkipperShoppingListsWidget : public QWidget
{
    Q_OBJECT

public:
    CruisesSkipperShoppingListsWidget(CruisesData *cruise,
                                      std::function<void()> onChanged,
                                      CruiseShoppingListsServices services = {},
                                      QWidget *parent = nullptr);

    QCoro::Task<> _shoppingListAdd();
    // A tap on the row of that list: the name dialog, a reload, the editor, and the cruise saved after it.
    QCoro::Task<> _shoppingListChange(QString listId);
    // Reads the list again and takes it over when the read brought entries; false when it failed.
    QCoro::Task<bool> shoppingListLoad(QString listId);
    // Moves every position of that list into another one and removes it; a list whose positions could not
    // be read is kept.
    QCoro::Task<> _shoppingListMove(QString listId);
    // Deletes the list on the backend and, when that worked, here; then saves the cruise.
    QCoro::Task<> _shoppingListDelete(QString listId);
    QCoro::Task<> _aiSuggestShoppingList();

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

    [[nodiscard]] QToolButton *aiButton() const { return m_aiButton; }

    // One row per list, in the cruise's order.
    struct Row {
        QString listId;
        QWidget *row = nullptr;
        QToolButton *deleteButton = nullptr;
        QToolButton *moveButton = nullptr; // null while the cruise has one list
        QWidget *name = nullptr;
    };

    [[nodiscard]] const QList<Row> &rows() const { return m_rows; }

    // Shows the cruise's lists as they are now.
    void redraw();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] bool shown() const;
    [[nodiscard]] ShoppingListData *listWithId(const QString &listId);
    void changed();
    // Writes the list handed back by the editor into the cruise, by id.
    void takeEdited(const ShoppingListData &edited);
    QCoro::Task<> saveCruise(QString method);
    QCoro::Task<> showSaveFailed();
    void retranslate();
    void restyle();

    CruisesData *m_cruise;
    std::function<void()> m_onChanged;
    CruiseShoppingListsServices m_services;

    QToolButton *m_addButton = nullptr;
    QToolButton *m_aiButton = nullptr;
    QLabel *m_starIcon = nullptr;
    QLabel *m_listIcon = nullptr;
    QLabel *m_title = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<Row> m_rows;
};

// The crew's page of a cruise's shopping lists: one tile per list, by name (upper case first), each opening
// the list's purchase screen after reading it again; without lists only the text "Shoppinglist".
class CruisesShoppingListsScreen : public QWidget
{
    Q_OBJECT

public:
    explicit CruisesShoppingListsScreen(CruisesData cruise,
                                        CruiseShoppingListsServices services = {},
                                        QWidget *parent = nullptr);

    // Reads the list again (at most 10 s), takes it over when the read brought entries, and opens its
    // purchase screen.
    QCoro::Task<> shoppingListLoad(QString listId);

    [[nodiscard]] const CruisesData &cruise() const { return m_cruise; }

    [[nodiscard]] QList<HubTile *> tiles() const;

    // The text shown without lists, or null.
    [[nodiscard]] QLabel *emptyLabel() const { return m_emptyLabel; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] bool shown() const;
    void redraw();

    CruisesData m_cruise;
    CruiseShoppingListsServices m_services;
    AppBar *m_appBar;
    HelpButton *m_help;
    QVBoxLayout *m_column = nullptr;
    QLabel *m_emptyLabel = nullptr;
    bool m_rebuildConnected = false;
};

// Pushes the crew page of `cruise` over `context` and completes when it has closed (the cruise hub's join).
QCoro::Task<> openCruiseShoppingListsScreen(QWidget *context, CruisesData cruise, std::function<void()> onChanged);

} // namespace velmar
