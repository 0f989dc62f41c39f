#pragma once

#include "platform/async/errors.h"

#include <QString>

#include <exception>

namespace velmar
{

// The failures of the ship's-cash operations that the change flows tell apart by type. Each one's text()
// is its text form, e.g. "ShipsCashClosedException()".

// A checked update matched no row: the booking was changed or deleted since it was read.
class ShipsCashConflictException : public AppError
{
public:
    explicit ShipsCashConflictException(const QString &movementId);

    [[nodiscard]] QString movementId() const { return m_movementId; }

private:
    QString m_movementId;
};

// The backend refused a change because the cash is closed ("ships_cash_closed").
class ShipsCashClosedException : public AppError
{
public:
    ShipsCashClosedException();
};

// The backend refused a change that touches a booking of a settlement, or a cash that holds an applied
// settlement ("ships_cash_compensated").
class ShipsCashCompensatedException : public AppError
{
public:
    ShipsCashCompensatedException();
};

// The pending payment to confirm no longer exists ("ships_cash_pending_gone").
class ShipsCashPendingGoneException : public AppError
{
public:
    ShipsCashPendingGoneException();
};

// A pending payment for the same payment already exists (duplicate key, code "23505").
class ShipsCashPendingExistsException : public AppError
{
public:
    ShipsCashPendingExistsException();
};

// A conversion into another currency was refused because payments still wait for their receivers
// ("ships_cash_pending_open"): their amounts are in the old currency.
class ShipsCashPendingOpenException : public AppError
{
public:
    ShipsCashPendingOpenException();
};

// The ship's-cash operations whose backend failures map to the exceptions above.
enum class ShipsCashOperation {
    change,         // upsert, delete, both checked updates
    pendingConfirm, // confirming a pending payment
    pendingInsert,  // inserting a pending payment
    convert,        // converting the cash into another currency
};

// The domain exception that a backend failure of `operation` stands for, tested in this order: pending
// gone (confirmation only), conflict and pending payments open (conversion only), closed, compensated, from
// the error's message; a pending insert tests only the code "23505". Null when none applies: the caller logs the
// failure and raises it as it is. A conflict raised by a checked update itself never reaches this.
[[nodiscard]] std::exception_ptr
shipsCashDomainError(ShipsCashOperation operation, const QString &message, const QString &code);

} // namespace velmar
