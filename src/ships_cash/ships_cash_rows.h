#pragma once

#include "ships_cash/ships_cash_data.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace velmar
{

// How the cash screen groups the bookings of a cash (newest first): share lines under their booking,
// settlement payments marked, counter bookings never shown.
struct ShipsCashRowGroups {
    // Indexes into the movement list, in list order: every movement that is no counter booking and belongs
    // to no booking's share lines.
    QList<int> displayed;
    // Booking id → indexes of its share lines, in list order.
    QHash<QString, QList<int>> shareLines;
    // Ids of the movements that are no counter booking and whose counter id names an existing counter
    // booking.
    QSet<QString> settlementPaymentIds;

    // A movement that is no counter booking belongs to the group of the movement its counter id names, when
    // that one exists and is no counter booking either.
    [[nodiscard]] static ShipsCashRowGroups of(const QList<ShipsCashMovement> &movements);

    [[nodiscard]] bool hasShareLines(const QString &bookingId) const { return shareLines.contains(bookingId); }
};

// The share a share line stands for: its own share, or, when that is exactly 0, the booking's amount divided
// by the number of the booking's share lines.
[[nodiscard]] double
shareLineAmount(const ShipsCashMovement &line, const ShipsCashMovement &booking, qsizetype lineCount);

// What the signed-in user may do with the rows of one cash.
struct ShipsCashRights {
    QString userId;
    bool skipperRights = false;
    bool cashClosed = false;

    // A row may be changed while the cash is open, by its payer or by somebody with skipper rights.
    [[nodiscard]] bool mayChange(const ShipsCashMovement &movement) const
    {
        return !cashClosed && (movement.fromUserId == userId || skipperRights);
    }
};

// The entries a row's menu may hold, in menu order.
enum class ShipsCashRowAction { document, edit, documentAttach, delete_, removeCompensation, toggleExpand };

// "document", "edit", "documentAttach", "delete", "removeCompensation", "toggleExpand".
[[nodiscard]] QString shipsCashRowActionValue(ShipsCashRowAction action);

// The actions of one displayed row, in menu order. `offered` says which actions have a flow behind them:
// an action without one is left out rather than shown and inert.
[[nodiscard]] QList<ShipsCashRowAction> shipsCashRowActions(const ShipsCashMovement &movement,
                                                            const ShipsCashRowGroups &groups,
                                                            const ShipsCashRights &rights,
                                                            const std::function<bool(ShipsCashRowAction)> &offered);

// Whether a tap on the row's amount line may start its split: the cash is open and the row is neither a
// counter booking, nor a settlement payment, nor locked. Any crew member may split; the rights govern
// only the menu.
[[nodiscard]] bool
shipsCashRowSplittable(const ShipsCashMovement &movement, const ShipsCashRowGroups &groups, bool cashClosed);

// The rows of the cash screen's movement list: one per displayed movement, followed by its share lines
// while it is expanded. The model holds a copy of what it shows; the screen hands it the cash again after
// every change, and it is rebuilt in one reset.
class ShipsCashMovementModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum class Kind { booking, shareLine };

    // Everything one row paints, worked out once per rebuild.
    struct Row {
        Kind kind = Kind::booking;
        QString movementId;
        QString bookingId; // the booking a share line belongs to; the movement's own id for a booking
        QString dateText;
        QString amountText;
        double amount = 0.0;
        QString payerName;
        QString description;
        QString shareText; // a share line's "X has to pay € n to Y"
        bool settlementPayment = false;
        bool hasShareLines = false;
        bool locked = false;
        bool splittable = false;
        QList<ShipsCashRowAction> actions;
    };

    explicit ShipsCashMovementModel(QObject *parent = nullptr);

    struct Input {
        const ShipsCashData *cash = nullptr;
        ShipsCashRights rights;
        QSet<QString> expanded;
        QString currencySymbol;
        std::function<bool(ShipsCashRowAction)> offered;
    };

    void rebuild(const Input &input);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

    [[nodiscard]] const Row &row(int index) const { return m_rows.at(index); }

    [[nodiscard]] const QList<Row> &rows() const { return m_rows; }

    // Whether the list shows a menu square in front of its booking rows: some booking row has a menu.
    [[nodiscard]] bool showsMenuColumn() const { return m_menuColumn; }

    // The row of a booking (not a share line), or -1.
    [[nodiscard]] int bookingRow(const QString &movementId) const;

private:
    QList<Row> m_rows;
    bool m_menuColumn = false;
};

} // namespace velmar
