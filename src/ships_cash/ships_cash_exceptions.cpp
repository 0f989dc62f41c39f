/*
 * Builds the texts of the ship's-cash exceptions and translates a backend failure into one of
 * them. The translation looks for marker words anywhere in the error message, or for a code when a
 * pending payment is inserted, and hands the result back as an exception_ptr instead of throwing
 * it. The operation decides which markers count, so the same message can give an exception for one
 * operation and null for another.
 */
#include "ships_cash/ships_cash_exceptions.h"

namespace velmar
{

ShipsCashConflictException::ShipsCashConflictException(const QString &movementId)
    : AppError(QStringLiteral("ShipsCashConflictException(movementId: ") + movementId + QLatin1Char(')'))
    , m_movementId(movementId)
{
}

ShipsCashClosedException::ShipsCashClosedException()
    : AppError(QStringLiteral("ShipsCashClosedException()"))
{
}

ShipsCashCompensatedException::ShipsCashCompensatedException()
    : AppError(QStringLiteral("ShipsCashCompensatedException()"))
{
}

ShipsCashPendingGoneException::ShipsCashPendingGoneException()
    : AppError(QStringLiteral("ShipsCashPendingGoneException()"))
{
}

ShipsCashPendingExistsException::ShipsCashPendingExistsException()
    : AppError(QStringLiteral("ShipsCashPendingExistsException()"))
{
}

ShipsCashPendingOpenException::ShipsCashPendingOpenException()
    : AppError(QStringLiteral("ShipsCashPendingOpenException()"))
{
}

std::exception_ptr shipsCashDomainError(ShipsCashOperation operation, const QString &message, const QString &code)
{
    // Returns on both paths, so a pending insert never reaches the message tests below, even if
    // its message holds "ships_cash_closed".
    if (operation == ShipsCashOperation::pendingInsert) {
        if (code == QStringLiteral("23505"))
            return std::make_exception_ptr(ShipsCashPendingExistsException());
        return nullptr;
    }
    if (operation == ShipsCashOperation::pendingConfirm && message.contains(QStringLiteral("ships_cash_pending_gone")))
        return std::make_exception_ptr(ShipsCashPendingGoneException());
    if (operation == ShipsCashOperation::convert) {
        // "ships_cash_conflict: <booking id>"
        const QString conflict = QStringLiteral("ships_cash_conflict");
        // Takes the text behind the marker, drops its colons and trims it: "ships_cash_conflict:
        // 42" leaves ": 42", then "42". A marker with nothing behind it gives an empty id.
        if (message.contains(conflict))
            return std::make_exception_ptr(ShipsCashConflictException(
                message.mid(message.indexOf(conflict) + conflict.size()).remove(QLatin1Char(':')).trimmed()));
        if (message.contains(QStringLiteral("ships_cash_pending_open")))
            return std::make_exception_ptr(ShipsCashPendingOpenException());
    }
    if (message.contains(QStringLiteral("ships_cash_closed")))
        return std::make_exception_ptr(ShipsCashClosedException());
    if (message.contains(QStringLiteral("ships_cash_compensated")))
        return std::make_exception_ptr(ShipsCashCompensatedException());
    return nullptr;
}

} // namespace velmar
