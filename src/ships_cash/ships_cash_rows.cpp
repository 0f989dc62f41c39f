/*
 * Turns the flat list of ship's cash movements into the rows of a list model. The movements are
 * first sorted by their counter ids into bookings, share lines and settlement payments; the row
 * rules then combine that grouping with the user's rights to decide which actions a row gets. The
 * model's rebuild runs both steps, formats the texts and replaces all rows in one reset. Its rows
 * are a snapshot, so a change to the movements, rights or expanded bookings shows only after
 * another rebuild.
 */
#include "ships_cash/ships_cash_rows.h"

#include "app/app_state.h"

namespace velmar
{

// Two passes, because a movement may name one that comes later in the list. For A, B naming A,
// compensation booking C, D naming C, and E naming an id not in the list, `displayed` holds the
// indexes of A, D and E, B becomes a share line of A, and D is marked as a settlement payment. The
// indexes point into `movements`, so they hold only for that same list.
ShipsCashRowGroups ShipsCashRowGroups::of(const QList<ShipsCashMovement> &movements)
{
    QHash<QString, int> indexById;
    indexById.reserve(movements.size());
    for (int i = 0; i < movements.size(); ++i) {
        indexById.insert(movements.at(i).id, i);
    }
    ShipsCashRowGroups groups;
    groups.displayed.reserve(movements.size());
    for (int i = 0; i < movements.size(); ++i) {
        const ShipsCashMovement &movement = movements.at(i);
        // The compensation booking gets no row of its own; it only marks the movements that name
        // it.
        if (movement.compensationBooking) {
            continue;
        }
        const QString &counterId = movement.compensationBookingCounterId;
        // A movement naming itself counts as naming none; otherwise it would become its own share
        // line and drop out of `displayed`.
        const auto named =
            counterId.isEmpty() || counterId == movement.id ? indexById.cend() : indexById.constFind(counterId);
        // A counter id that is not found still leaves the movement with a row, so its amount stays
        // visible.
        if (named == indexById.cend()) {
            groups.displayed.append(i);
        } else if (movements.at(named.value()).compensationBooking) {
            groups.settlementPaymentIds.insert(movement.id);
            groups.displayed.append(i);
        } else {
            groups.shareLines[counterId].append(i);
        }
    }
    return groups;
}

// A share of exactly 0 is read as no share stored, and the booking is divided equally: 90 over 3
// lines gives 30 each. With a `lineCount` of 0 the stored value is returned, which avoids a
// division by zero.
double shareLineAmount(const ShipsCashMovement &line, const ShipsCashMovement &booking, qsizetype lineCount)
{
    if (line.shareAmount == 0.0 && lineCount > 0) {
        return booking.amount / double(lineCount);
    }
    return line.shareAmount;
}

QString shipsCashRowActionValue(ShipsCashRowAction action)
{
    switch (action) {
    case ShipsCashRowAction::document:
        return QStringLiteral("document");
    case ShipsCashRowAction::edit:
        return QStringLiteral("edit");
    case ShipsCashRowAction::documentAttach:
        return QStringLiteral("documentAttach");
    case ShipsCashRowAction::delete_:
        return QStringLiteral("delete");
    case ShipsCashRowAction::removeCompensation:
        return QStringLiteral("removeCompensation");
    case ShipsCashRowAction::toggleExpand:
        return QStringLiteral("toggleExpand");
    }
    return QString();
}

// The order of the `add` calls is the order of the returned actions. An unlocked split booking
// with a receipt, seen by someone who may change it, gives document, documentAttach,
// removeCompensation and toggleExpand when nothing is filtered out.
QList<ShipsCashRowAction> shipsCashRowActions(const ShipsCashMovement &movement,
                                              const ShipsCashRowGroups &groups,
                                              const ShipsCashRights &rights,
                                              const std::function<bool(ShipsCashRowAction)> &offered)
{
    const bool shareLines = groups.hasShareLines(movement.id);
    const bool settlement = groups.settlementPaymentIds.contains(movement.id);
    const bool locked = movement.isLocked();
    const bool mayChange = rights.mayChange(movement);
    const bool editable = mayChange && !shareLines && !settlement && !locked;

    QList<ShipsCashRowAction> actions;
    const auto add = [&actions, &offered](ShipsCashRowAction action, bool applies) {
        // An empty `offered` lets every applicable action through; it has to be tested first,
        // since calling an empty std::function throws.
        if (applies && (!offered || offered(action))) {
            actions.append(action);
        }
    };
    add(ShipsCashRowAction::document, !movement.documentPath.isEmpty());
    add(ShipsCashRowAction::edit, editable);
    // The receipt of a booking that cannot be edited as a whole (split or settled) is still the payer's.
    add(ShipsCashRowAction::documentAttach, mayChange && !settlement && (shareLines || locked));
    // Unlike edit, delete stays available for a settlement payment. A split booking must lose its
    // split first, through removeCompensation.
    add(ShipsCashRowAction::delete_, mayChange && !shareLines && !locked);
    add(ShipsCashRowAction::removeCompensation, shareLines && mayChange && !locked);
    add(ShipsCashRowAction::toggleExpand, shareLines);
    return actions;
}

// Looks at the state of the booking and the cash only; whether the user may change the booking is
// not checked here.
bool shipsCashRowSplittable(const ShipsCashMovement &movement, const ShipsCashRowGroups &groups, bool cashClosed)
{
    return !cashClosed && !movement.compensationBooking && !groups.settlementPaymentIds.contains(movement.id)
           && !movement.isLocked();
}

ShipsCashMovementModel::ShipsCashMovementModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// `input.cash` must not be null. Share lines go directly below their booking, and only while its
// id is in `input.expanded`.
void ShipsCashMovementModel::rebuild(const Input &input)
{
    const AppTexts &texts = AppState::instance().texts;
    const QList<ShipsCashMovement> &movements = input.cash->movements;
    const ShipsCashRowGroups groups = ShipsCashRowGroups::of(movements);
    const QString oClock = QLatin1Char(' ') + texts.oClock;
    const QString dateFormat = QStringLiteral("dd.MM.yyyy HH:mm");

    QList<Row> rows;
    rows.reserve(groups.displayed.size());
    bool menuColumn = false;
    for (const int index : groups.displayed) {
        const ShipsCashMovement &movement = movements.at(index);
        Row row;
        row.kind = Kind::booking;
        row.movementId = movement.id;
        row.bookingId = movement.id;
        row.dateText = movement.movementDate.dateTime.toLocalTime().toString(dateFormat) + oClock;
        row.amount = movement.amount;
        row.amountText = formatMoney(input.currencySymbol, movement.amount);
        row.payerName = movement.fromUserName;
        row.description = movement.description;
        row.settlementPayment = groups.settlementPaymentIds.contains(movement.id);
        row.hasShareLines = groups.hasShareLines(movement.id);
        row.locked = movement.isLocked();
        row.splittable = shipsCashRowSplittable(movement, groups, input.rights.cashClosed);
        row.actions = shipsCashRowActions(movement, groups, input.rights, input.offered);
        // Becomes true once one booking has an action; share lines get none and so do not count.
        menuColumn = menuColumn || !row.actions.isEmpty();
        rows.append(row);
        if (!row.hasShareLines || !input.expanded.contains(movement.id)) {
            continue;
        }
        const QList<int> &lines = groups.shareLines.value(movement.id);
        for (const int lineIndex : lines) {
            const ShipsCashMovement &line = movements.at(lineIndex);
            Row share;
            share.kind = Kind::shareLine;
            share.movementId = line.id;
            share.bookingId = movement.id;
            share.dateText = line.movementDate.dateTime.toLocalTime().toString(dateFormat) + oClock;
            // The number of lines is that of the whole split, so an equal part is the same for
            // each line.
            share.amount = shareLineAmount(line, movement, lines.size());
            share.amountText = formatMoney(input.currencySymbol, share.amount);
            // A share line shows the payer of its booking, the person the share is owed to, not
            // the line's own `fromUserName`.
            share.payerName = movement.fromUserName;
            share.shareText =
                QStringList{line.toUserName, texts.hasToPay, share.amountText, texts.payTo, movement.fromUserName}.join(
                    QLatin1Char(' '));
            rows.append(share);
        }
    }

    // The rows are complete before the reset begins, so views never read a half-built list.
    beginResetModel();
    m_rows = std::move(rows);
    m_menuColumn = menuColumn;
    endResetModel();
}

int ShipsCashMovementModel::rowCount(const QModelIndex &parent) const
{
    // Share lines are rows of the same flat list, not children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ShipsCashMovementModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const Row &row = m_rows.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        if (row.kind == Kind::shareLine) {
            return row.shareText;
        }
        return QStringList{row.dateText, row.amountText, row.payerName, row.description}.join(QLatin1Char(' '));
    }
    return {};
}

// Returns the position among all rows, expanded share lines included, so it can change with each
// rebuild. The id of a share line, or one without a row, gives -1.
int ShipsCashMovementModel::bookingRow(const QString &movementId) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).kind == Kind::booking && m_rows.at(i).movementId == movementId) {
            return i;
        }
    }
    return -1;
}

} // namespace velmar
