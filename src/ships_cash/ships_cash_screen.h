#pragma once

#include "backend/change_notices.h"
#include "cruises/cruises_data.h"
#include "platform/async/broadcast.h"
#include "ships_cash/ships_cash_data.h"
#include "ships_cash/ships_cash_rows.h"

#include <QCoroTask>

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QListView;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;
class ShipsCashScreen;

// What the cash screen reads and hears outside itself. The defaults are the application's own data access;
// tests replace members to script them.
struct ShipsCashScreenServices {
    // The cash with its bookings (ShipsCashData::shipsCashLoadWithId's contract: none on failure).
    std::function<QCoro::Task<std::optional<ShipsCashData>>(QPointer<QWidget> context, QString cashId, bool showLoader)>
        loadCash;
    // The payments waiting for their receiver, oldest first; what was read before a failure.
    std::function<QCoro::Task<std::optional<QList<ShipsCashPendingPayment>>>(QString cashId)> loadPendingPayments;
    // The cruise's crew under the loading overlay of `context`; none when it could not all be read.
    std::function<QCoro::Task<std::optional<QList<CrewData>>>(QPointer<QWidget> context, QString cruiseId)> loadCrew;
    std::function<QCoro::Task<BroadcastStream<CruisesChange>>()> cruisesStream;
    std::function<QCoro::Task<BroadcastStream<ShipsCashChange>>()> shipsCashStream;
    // The settlement overview of the cash for the crew (with skipper rights, for any member), completing when
    // it has closed.
    std::function<QCoro::Task<>(QWidget *context,
                                QList<CrewData> crew,
                                bool skipperRights,
                                ShipsCashData cash,
                                QString currencySymbol,
                                std::optional<CrewData> currentMember)>
        showSettlementOverview;

    [[nodiscard]] static ShipsCashScreenServices defaults();
};

// The flows the cash screen starts and that live elsewhere: the booking editor, receipts, the split, the
// settlement and the confirmation of payments. Each is given the screen and, for a row, the row's movement
// as it was when chosen; it finds the movement again by its id after every wait. A control whose flow is
// not joined is not shown.
struct ShipsCashScreenJoins {
    using ScreenFlow = std::function<QCoro::Task<>(ShipsCashScreen *screen)>;
    using RowFlow = std::function<QCoro::Task<>(ShipsCashScreen *screen, ShipsCashMovement movement)>;
    using PendingFlow = std::function<QCoro::Task<>(ShipsCashScreen *screen, ShipsCashPendingPayment payment)>;

    ScreenFlow addBooking;           // the add button
    ScreenFlow compensationOverview; // the settlement button
    RowFlow openDocument;            // "Document"
    RowFlow editBooking;             // "Edit booking"; the screen reloads when it has ended
    RowFlow attachDocument;          // "Add receipt" / "Replace receipt"
    RowFlow deleteBooking;           // "Delete booking"
    RowFlow removeCompensation;      // "Remove assignment"
    RowFlow split;                   // a tap on a booking's amount line
    PendingFlow confirmPendingPayment;
    PendingFlow withdrawPendingPayment;
};

// The joins in use; the later flows assign their member at start-up, tests what they observe.
[[nodiscard]] ShipsCashScreenJoins &shipsCashScreenJoins();

// The ship's cash of one cruise as its crew sees it: every member's share and balance, the payments waiting
// for confirmation and the bookings newest first, with the row menus of what the user may do. It follows the
// other devices through the change streams: notices are folded into one reload half a second after the last.
//
// The screen owns its copy of the cruise; the change flows work on it through the local list operations
// below and hold the busy flag while the backend has not confirmed them, so that a reload meanwhile is only
// remembered and run when they end (finishBusy).
class ShipsCashScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kReloadDebounceMs = 500;

    explicit ShipsCashScreen(CruisesData cruise, ShipsCashScreenServices services = {}, QWidget *parent = nullptr);
    ~ShipsCashScreen() override;

    // ---- Loading ----

    // Reads the cash again and takes it over when it is this cash, then the pending payments. Nothing when
    // the screen is not shown or a reload runs (that one is followed by another when it ends); only noted
    // while a flow holds the busy flag.
    QCoro::Task<> _reload(bool showLoader = true);
    // The same, answering whether the cash was read and taken over: false when the read failed, brought
    // another cash, or did not run (screen not shown, a read already running, a flow busy).
    QCoro::Task<bool> _reloadCash(bool showLoader = true);
    QCoro::Task<> _loadPendingPayments();
    // (Re)starts the debounce of the change notices.
    void _scheduleReload();
    void _sortMovements();
    // The reload button: a reload with the overlay.
    QCoro::Task<> _refresh();
    // The receipt button: a reload without the overlay, then the settlement overview.
    QCoro::Task<> _showSettlementOverview();

    // ---- Local list operations of the change flows; each shows its result at once ----

    // Takes `removed` (by id) out of the cash, appends `added`, sorts newest first and recomputes the saldo.
    void replaceMovements(const QList<ShipsCashMovement> &removed, const QList<ShipsCashMovement> &added);
    // Takes the booking and `movements` (by id) out and recomputes the saldo.
    void removeBooking(const QString &bookingId, const QList<ShipsCashMovement> &movements);
    // Sets the busy flag, takes the movements with these ids out and recomputes the saldo.
    void removeMovementsWithIds(const QStringList &ids);
    void setExpanded(const QString &bookingId, bool expanded);
    void setPendingPayments(const QList<ShipsCashPendingPayment> &payments);

    // ---- The busy flag of the change flows ----

    void setBusy(bool busy);

    [[nodiscard]] bool busy() const { return m_busy; }

    [[nodiscard]] bool reloadPending() const { return m_reloadPending; }

    void clearReloadPending() { m_reloadPending = false; }

    void cancelScheduledReload();
    // Clears the busy flag and, when a reload was asked for meanwhile, starts it (without the overlay).
    void finishBusy();

    // ---- What the screen holds and shows ----

    [[nodiscard]] CruisesData &cruise() { return m_cruise; }

    [[nodiscard]] const CruisesData &cruise() const { return m_cruise; }

    [[nodiscard]] ShipsCashData &cash() { return m_cruise.shipsCash; }

    [[nodiscard]] const QList<ShipsCashPendingPayment> &pendingPayments() const { return m_pending; }

    [[nodiscard]] const QSet<QString> &expandedBookings() const { return m_expanded; }

    [[nodiscard]] bool reloading() const { return m_reloading; }

    [[nodiscard]] bool reloadScheduled() const;

    // Whether the screen hears the changes of the cash's bookings (the change stream was opened).
    [[nodiscard]] bool followsChanges() const { return m_cashSubscription.isActive(); }

    [[nodiscard]] ShipsCashMovementModel *movementModel() const { return m_model; }

    [[nodiscard]] QListView *movementList() const { return m_list; }

    [[nodiscard]] QToolButton *settlementButton() const { return m_settlementButton; }

    [[nodiscard]] QToolButton *overviewButton() const { return m_overviewButton; }

    [[nodiscard]] QToolButton *reloadButton() const { return m_reloadButton; }

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

    [[nodiscard]] QLabel *closedLabel() const { return m_closedLabel; }

    // One entry per balance row in crew order.
    struct BalanceCells {
        QLabel *name = nullptr;
        QLabel *share = nullptr;
        QLabel *balance = nullptr;
    };

    [[nodiscard]] const QList<BalanceCells> &balanceCells() const { return m_balanceCells; }

    // One entry per pending payment row; the buttons are null where the user is not receiver or payer.
    struct PendingRow {
        QLabel *text = nullptr;
        QToolButton *confirm = nullptr;
        QToolButton *withdraw = nullptr;
    };

    [[nodiscard]] const QList<PendingRow> &pendingRows() const { return m_pendingRows; }

    // The texts of the menu of the booking row `movementId`, in order (empty when it has none).
    [[nodiscard]] QStringList rowMenuTexts(const QString &movementId) const;
    // Opens the menu of that booking row below its menu square, as a click or the menu key does; null when
    // the row has no menu.
    QMenu *openRowMenu(const QString &movementId);

    [[nodiscard]] QMenu *shownRowMenu() const;

    // A tap on the amount line of that booking row: its split, or the notice that it cannot be split.
    void tapAmountLine(const QString &movementId);

Q_SIGNALS:
    // The screen shows its data anew (after a load, a notice or a local change).
    void rebuilt();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] bool shown() const;
    void subscribe();
    void onCashChange(const ShipsCashChange &change);
    QCoro::Task<> onCruiseChange(CruisesChange change);
    void runRowAction(ShipsCashRowAction action, const QString &movementId);
    void runFlow(QCoro::Task<> flow);
    [[nodiscard]] std::optional<ShipsCashMovement> movementWithId(const QString &id) const;
    [[nodiscard]] ShipsCashRights rights() const;
    void rebuild();
    void rebuildBalances();
    void rebuildPending();
    void rebuildList();
    void fitListHeight();
    void retranslate();
    void restyle();
    void writeBackToCruiseList();

    CruisesData m_cruise;
    ShipsCashScreenServices m_services;
    bool m_reloading = false;
    bool m_reloadAgain = false;
    bool m_busy = false;
    bool m_reloadPending = false;
    bool m_rebuildConnected = false;
    bool m_crewRead = false; // the crew was read again while the screen was open
    QSet<QString> m_expanded;
    QList<ShipsCashPendingPayment> m_pending;
    BroadcastSubscription m_cruiseSubscription;
    BroadcastSubscription m_cashSubscription;
    QTimer *m_debounce;

    AppBar *m_appBar;
    HelpButton *m_help;
    QLabel *m_title = nullptr;
    QScrollArea *m_scroll = nullptr;
    QToolButton *m_settlementButton = nullptr;
    QToolButton *m_overviewButton = nullptr;
    QToolButton *m_reloadButton = nullptr;
    QLabel *m_cashMovementLabel = nullptr;
    QLabel *m_sumLabel = nullptr;
    QGridLayout *m_balanceGrid = nullptr;
    QList<BalanceCells> m_balanceCells;
    QWidget *m_pendingSection = nullptr;
    QLabel *m_pendingLabel = nullptr;
    QVBoxLayout *m_pendingLayout = nullptr;
    QList<PendingRow> m_pendingRows;
    QToolButton *m_addButton = nullptr;
    QLabel *m_closedLabel = nullptr;
    QLabel *m_listLabel = nullptr;
    QListView *m_list = nullptr;
    ShipsCashMovementModel *m_model = nullptr;
    QPointer<QMenu> m_rowMenu;
};

// Pushes the cash screen of `cruise` over `context` and completes when it has closed (the cruise hub's
// join).
QCoro::Task<> openShipsCashScreen(QWidget *context, CruisesData cruise, std::function<void()> onChanged);

} // namespace velmar
