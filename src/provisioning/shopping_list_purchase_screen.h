#pragma once

#include "backend/change_notices.h"
#include "cruises/cruises_data.h"
#include "messaging/notification_data.h"
#include "platform/async/broadcast.h"
#include "provisioning/category_split_dialog.h"
#include "provisioning/shopping_list_data.h"

#include <QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;

// One position as the position editor reports it.
struct PurchasePosition {
    QString name;
    double amount = 0.0;
    ShoppingUnit unit = ShoppingUnit::piece;
    QString customUnit;
    ShoppingCategory category = ShoppingCategory::other;
};

// What the purchase screen reads, writes and opens. The defaults are the application's own; tests replace
// members to script them.
struct ShoppingListPurchaseServices {
    using PositionReport = std::function<QCoro::Task<>(PurchasePosition position)>;

    // The list with its entries and split; none on failure.
    std::function<QCoro::Task<std::optional<ShoppingListData>>(QPointer<QWidget> context, QString listId)> loadList;
    std::function<QCoro::Task<BroadcastStream<ShoppingListChange>>()> changes;
    // The writes raise when the backend fails.
    std::function<QCoro::Task<>(QString entryId, bool purchased)> writePurchased;
    std::function<QCoro::Task<>(ShoppingListEntriesData entry)> saveEntry;
    std::function<QCoro::Task<>(QStringList entryIds)> deleteEntries;
    std::function<QCoro::Task<>(QJsonObject assignments, QString listId)> saveAssignments;
    // False when the notification was not stored.
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, NotificationData notification)> saveNotification;
    // The position editor: without an entry in add mode (reports every confirmed position and stays open),
    // with one in edit mode (reports once); completes when it has closed.
    std::function<QCoro::Task<>(QWidget *context, std::optional<ShoppingListEntriesData> entry, PositionReport report)>
        openPositions;
    // The split sheet; completes when it has closed.
    std::function<QCoro::Task<>(QWidget *context,
                                ShoppingListData list,
                                QList<CrewData> crew,
                                QString currentUserId,
                                CategorySplitDialog::OnChange onChange)>
        openSplit;

    [[nodiscard]] static ShoppingListPurchaseServices defaults();
};

// The page on which the crew shops one list of a cruise together: every entry with a tick box (ticks of the
// others arrive live), the filter "My categories" / "All" / one category, the member who buys a category,
// the user's own entries to edit or delete, the split of the categories between the crew, and the
// notification of the skippers about the user's changes (from the app bar, or asked when leaving).
//
// The page keeps the id of the list it was opened with: a read that answers nothing or another list leaves
// the list shown. Change notices are folded: one read runs at a time and at most one more waits for it.
class ShoppingListPurchaseScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kBound{10000};

    ShoppingListPurchaseScreen(CruisesData cruise,
                               ShoppingListData list,
                               ShoppingListPurchaseServices services = {},
                               QWidget *parent = nullptr);
    ~ShoppingListPurchaseScreen() override;

    // ---- What the user does ----

    // A tick on the entry's box: shown at once, written, and taken back with "Save failed" when the write
    // fails or takes longer than kBound.
    QCoro::Task<> purchased(QString entryId, bool value);
    // Positions from the position editor.
    QCoro::Task<> _addItem(PurchasePosition position);
    QCoro::Task<> _editItem(QString entryId, PurchasePosition position);
    QCoro::Task<> _deleteItem(QString entryId);
    // A new split from the split sheet.
    QCoro::Task<> assignments(CategoryAssignments split);
    // One notification per skipper.
    QCoro::Task<> _notifyCreator();
    // The app bar's "Notify skipper".
    QCoro::Task<> notifyFromAppBar();
    // Back button or Escape: asks whether to notify the skippers when the user changed entries.
    QCoro::Task<> leave();

    // Opens the filter menu at `globalPosition` (the filter button's tap).
    QMenu *openFilterMenu(const QPoint &globalPosition);
    // The same below the filter button.
    QMenu *openFilterMenu();

    [[nodiscard]] QMenu *filterMenu() const { return m_filterMenu; }

    void openSplit();
    void openPositionsEditor();
    void openEditor(const QString &entryId);

    // ---- What the page holds ----

    [[nodiscard]] const ShoppingListData &shoppingList() const { return m_list; }

    [[nodiscard]] bool filterMine() const { return m_filterMine; }

    [[nodiscard]] std::optional<ShoppingCategory> selectedCategory() const { return m_selectedCategory; }

    [[nodiscard]] bool hasChanges() const { return m_hasChanges; }

    [[nodiscard]] QList<ShoppingCategory> myCategories() const;
    [[nodiscard]] QStringList recipients() const;

    // Reads of the list started so far (the first one included).
    [[nodiscard]] int loadsStarted() const { return m_loadsStarted; }

    // ---- What the page shows ----

    struct EntryRow {
        QString entryId;
        QCheckBox *check = nullptr;
        QLabel *text = nullptr;   // category · name · amount
        QLabel *member = nullptr; // the member who buys the category; null when none is shown
        QToolButton *edit = nullptr;
        QToolButton *remove = nullptr;
    };

    [[nodiscard]] const QList<EntryRow> &rows() const { return m_rows; }

    [[nodiscard]] const EntryRow *row(const QString &entryId) const;
    // The row's text as the user reads it, and whether it is struck through.
    [[nodiscard]] static QString rowPlainText(const EntryRow &row);
    [[nodiscard]] static bool rowStruckThrough(const EntryRow &row);

    [[nodiscard]] QToolButton *filterButton() const { return m_filterButton; }

    [[nodiscard]] QLabel *yourCategoriesLabel() const { return m_yourCategories; }

    [[nodiscard]] QToolButton *notifyButton() const { return m_notifyButton; }

    [[nodiscard]] QToolButton *splitButton() const { return m_splitButton; }

    [[nodiscard]] QToolButton *positionsButton() const { return m_positionsButton; }

    // "without amount", or the amount and its unit ("1.5 kg", "2 jar").
    [[nodiscard]] static QString amountText(const ShoppingListEntriesData &entry);

Q_SIGNALS:
    void rebuilt();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class LoadKind { initial, notice, listUpdate };

    void subscribe();
    void onChange(const ShoppingListChange &change);
    // Starts a read, or lets one wait for the running one.
    void requestReload(LoadKind kind);
    QCoro::Task<> runLoad(LoadKind kind);
    [[nodiscard]] ShoppingListEntriesData *entryWithId(const QString &entryId);
    void sortEntries();
    void showSaveFailed();
    void chooseFilter(const QVariant &choice);
    void close();
    void rebuild();
    void rebuildRows();
    void retranslate();
    void restyle();

    CruisesData m_cruise;
    ShoppingListData m_list;
    ShoppingListPurchaseServices m_services;
    QString m_userId;
    bool m_filterMine = false;
    std::optional<ShoppingCategory> m_selectedCategory;
    bool m_hasChanges = false;
    bool m_closed = false;
    bool m_leaving = false;
    bool m_loading = false;
    bool m_loadWaiting = false;
    bool m_waitingIsListUpdate = false;
    int m_loadsStarted = 0;
    bool m_rebuildConnected = false;
    BroadcastSubscription m_subscription;

    AppBar *m_appBar;
    HelpButton *m_help;
    QToolButton *m_notifyButton;
    QToolButton *m_splitButton;
    QToolButton *m_positionsButton;
    QLabel *m_listName = nullptr;
    QToolButton *m_filterButton = nullptr;
    QLabel *m_yourCategories = nullptr;
    QWidget *m_divider = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<EntryRow> m_rows;
    QPointer<QMenu> m_filterMenu;
    std::optional<QVariant> m_menuChoice;
};

// Pushes the purchase screen of `list` (a list of `cruise`; its entries are read again) over `context` and
// completes when the page has closed.
QCoro::Task<> openShoppingListPurchaseScreen(QWidget *context, CruisesData cruise, ShoppingListData list);

} // namespace velmar
