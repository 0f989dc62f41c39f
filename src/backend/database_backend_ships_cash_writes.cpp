// Writes of the ship's cash: bookings with and without the optimistic lock on `updated_at`, the cash with
// its whole booking list, and pending payments. The backend refuses writes into a closed cash and into
// settled bookings; those refusals become the domain exceptions, raised without a log line.
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "l10n/app_texts.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"
#include "platform/supabase/supabase_errors.h"
#include "ships_cash/ships_cash_data.h"
#include "ships_cash/ships_cash_exceptions.h"

#include <QJsonArray>

namespace velmar
{
namespace
{

const QString kMovements = QStringLiteral("shipsCashMovement");
const QString kCash = QStringLiteral("shipsCashData");
const QString kPending = QStringLiteral("shipsCashPendingPayment");
// Doubles as the selected column, the lock filter and the JSON key of the stamp, so every write in
// this group names the lock column the same way.
const QString kUpdatedAt = QStringLiteral("updated_at");

using rows::rowsOf;

// Runs `body`; a refusal that stands for a domain exception raises that exception, anything else is
// logged under `method` and raised again. A conflict raised by the body itself passes through untouched.
template <typename T>
QCoro::Task<T>
translated(QString method, ShipsCashOperation operation, std::function<QCoro::Task<T>()> body, DataAccessCall call = {})
{
    // With the default `call` the context is null, so showLoader and hideLoader do nothing; only
    // the methods that pass their own call can show an overlay.
    DatabaseBackendSupabase::showLoader(call);
    std::exception_ptr failure;
    try {
        // The result is stored before the overlay is hidden, so `T` cannot be void. Bodies without
        // an answer therefore run as `bool` and return a plain true.
        T result = co_await body();
        DatabaseBackendSupabase::hideLoader(call);
        co_return result;
    } catch (const ShipsCashConflictException &) {
        // Raised by updateMovementChecked when the stamp no longer matches. It has its own handler
        // so that it reaches neither the translation nor the log line below.
        failure = std::current_exception();
        DatabaseBackendSupabase::hideLoader(call);
        std::rethrow_exception(failure);
    } catch (const PostgrestException &error) {
        failure = std::current_exception();
        // A null pointer means the refusal has no domain meaning for this `operation`; control
        // then leaves the handler with the original error in `failure` and goes on to the logging.
        if (std::exception_ptr domain = shipsCashDomainError(operation, error.message(), error.code())) {
            failure = domain;
            DatabaseBackendSupabase::hideLoader(call);
            std::rethrow_exception(failure);
        }
    } catch (...) {
        // Catches whatever else the body raises, for example an answer that rowsOf cannot read, so
        // that the overlay is still hidden and the error logged before it travels on.
        failure = std::current_exception();
    }
    // Reached only after a failure, because the successful path has already returned. The
    // exception_ptr keeps the error alive after its handler has ended.
    DatabaseBackendSupabase::logFailure(method, failure, FailureLog::errorLine);
    DatabaseBackendSupabase::hideLoader(call);
    std::rethrow_exception(failure);
}

// An exception_ptr cannot be inspected directly, so the error is raised again here and caught by
// type. A null pointer, or an error other than a PostgrestException, gives false.
bool messageContains(const std::exception_ptr &error, const QString &marker)
{
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const PostgrestException &refusal) {
        return refusal.message().contains(marker);
    } catch (...) {
    }
    return false;
}

} // namespace

// Looks for the marker anywhere in the refusal's message, case-sensitively, so surrounding text
// does not matter. It serves callers of methods that raise the raw refusal, such as
// shipsCashMovementsSave, which does not go through `translated`.
bool isShipsCashClosedError(const std::exception_ptr &error)
{
    return messageContains(error, QStringLiteral("ships_cash_closed"));
}

bool isShipsCashCompensatedError(const std::exception_ptr &error)
{
    return messageContains(error, QStringLiteral("ships_cash_compensated"));
}

// Writes without looking at the stored stamp: a booking with this id is overwritten even if
// someone changed it meanwhile. Use shipsCashMovementUpdateChecked where such a change must not be
// lost.
QCoro::Task<ShipsCashMovement> DatabaseBackendSupabase::shipsCashMovementUpsert(ShipsCashMovement movement,
                                                                                QString shipsCashId)
{
    // The captures live in the closure, not in the coroutine's own frame. `translated` keeps its
    // copy of the closure as a parameter until the body has finished, so the captures stay valid
    // across the co_await. `mutable` lets the body put the new stamp on its copy of the booking.
    auto body = [this, movement, shipsCashId]() mutable -> QCoro::Task<ShipsCashMovement> {
        const PostgrestQueryBuilder query = client()
                                                .from(kMovements)
                                                .upsert(movement.toJson(shipsCashId), QStringLiteral("id"))
                                                .select(kUpdatedAt)
                                                .maybeSingle();
        const PostgrestResponse response = co_await query.execute();
        // When the answer holds no row object, the booking goes back with the stamp it came with.
        if (response.data.isObject()) {
            movement.takeUpdatedAt(response.data.toObject());
        }
        co_return movement;
    };
    co_return co_await translated<ShipsCashMovement>(
        QStringLiteral("shipsCashMovementUpsert"), ShipsCashOperation::change, body);
}

// Builds one array for a single request, then copies the answered stamps onto the captured
// bookings. A booking whose id is not in the answer keeps its old stamp.
QCoro::Task<QList<ShipsCashMovement>>
DatabaseBackendSupabase::shipsCashMovementsUpsert(QList<ShipsCashMovement> movements, QString shipsCashId)
{
    auto body = [this, movements, shipsCashId]() mutable -> QCoro::Task<QList<ShipsCashMovement>> {
        QJsonArray rows;
        for (const ShipsCashMovement &movement : std::as_const(movements)) {
            rows.append(movement.toJson(shipsCashId));
        }
        // The id is requested along with the stamp because the loop below needs it to find the
        // booking a row belongs to.
        const PostgrestQueryBuilder query =
            client().from(kMovements).upsert(rows, QStringLiteral("id")).select(QStringLiteral("id,") + kUpdatedAt);
        const PostgrestResponse response = co_await query.execute();
        // Each stored row answers its stamp; matched by id, not by position.
        for (const QJsonValue &value : rowsOf(response)) {
            const QJsonObject row = value.toObject();
            const QString id = row.value(QStringLiteral("id")).toString();
            // The loop does not stop at the first hit, so every entry carrying this id receives
            // the stamp.
            for (ShipsCashMovement &movement : movements) {
                if (movement.id == id) {
                    movement.takeUpdatedAt(row);
                }
            }
        }
        co_return movements;
    };
    co_return co_await translated<QList<ShipsCashMovement>>(
        QStringLiteral("shipsCashMovementsUpsert"), ShipsCashOperation::change, body);
}

QCoro::Task<ShipsCashMovement> DatabaseBackendSupabase::shipsCashMovementUpdateChecked(QString expectedUpdatedAt,
                                                                                       ShipsCashMovement movement,
                                                                                       QString shipsCashId)
{
    // Must be built before `movement` is moved into the call below; afterwards the booking may be
    // empty.
    const QJsonObject columns = movement.toUpdateJson(shipsCashId);
    const QString method = QStringLiteral("shipsCashMovementUpdateChecked");
    auto task = updateMovementChecked(method, columns, std::move(expectedUpdatedAt), std::move(movement));
    co_return co_await std::move(task);
}

QCoro::Task<ShipsCashMovement>
DatabaseBackendSupabase::shipsCashMovementDocumentUpdateChecked(QString expectedUpdatedAt, ShipsCashMovement movement)
{
    // Only the document columns are sent, so the booking's other columns are not overwritten. The
    // lock is the same as for the full update, and a stale stamp is refused here too.
    const QJsonObject columns = movement.toDocumentUpdateJson();
    const QString method = QStringLiteral("shipsCashMovementDocumentUpdateChecked");
    auto task = updateMovementChecked(method, columns, std::move(expectedUpdatedAt), std::move(movement));
    co_return co_await std::move(task);
}

// Puts the lock into the update's own filter, so comparing the stamp and writing happen in one
// statement and no other writer can get in between. Example: the caller read stamp A, another
// device saved and the row now holds B; the filter on A matches nothing, the answer is an empty
// list and the conflict is raised.
QCoro::Task<ShipsCashMovement> DatabaseBackendSupabase::updateMovementChecked(QString method,
                                                                              QJsonObject columns,
                                                                              QString expectedUpdatedAt,
                                                                              ShipsCashMovement movement)
{
    auto body = [this, columns, expectedUpdatedAt, movement]() mutable -> QCoro::Task<ShipsCashMovement> {
        const PostgrestQueryBuilder query = client()
                                                .from(kMovements)
                                                .update(columns)
                                                .eq(QStringLiteral("id"), movement.id)
                                                .eq(kUpdatedAt, expectedUpdatedAt)
                                                .select(kUpdatedAt);
        const PostgrestResponse response = co_await query.execute();
        // Only a readable answer without a row means the stamp no longer matched; an unreadable one is a failure.
        const QJsonArray changed = rowsOf(response);
        if (changed.isEmpty()) {
            // Covers a changed booking and a deleted one alike, since neither leaves a row for the
            // filter. `translated` passes it on without a log line.
            throw ShipsCashConflictException(movement.id);
        }
        // The filter on the id leaves one row to read. The caller has to continue with the
        // returned booking, because the stamp it sent is out of date after this write.
        movement.takeUpdatedAt(changed.first().toObject());
        co_return movement;
    };
    auto task = translated<ShipsCashMovement>(std::move(method), ShipsCashOperation::change, body);
    co_return co_await std::move(task);
}

// Deletes all ids with one request and does not read the answer, so an id that matches no row goes
// unnoticed. There is no stamp check either: a booking changed meanwhile is deleted as well.
QCoro::Task<> DatabaseBackendSupabase::shipsCashMovementDeleteByIds(DataAccessCall call, QStringList ids)
{
    auto body = [this, ids]() -> QCoro::Task<bool> {
        QVariantList values;
        for (const QString &id : ids) {
            values.append(id);
        }
        const PostgrestQueryBuilder query = client().from(kMovements).delete_().in(QStringLiteral("id"), values);
        co_await query.execute();
        co_return true;
    };
    co_await translated<bool>(
        QStringLiteral("shipsCashMovementDeleteByIds"), ShipsCashOperation::change, body, std::move(call));
}

// Sends the complete new set of lines, since the procedure replaces rather than merges. An empty
// list is sent as an empty array. The cash id has no argument of its own; it travels inside each
// row through toJson.
QCoro::Task<QList<ShipsCashMovement>> DatabaseBackendSupabase::shipsCashShareLinesReplace(
    QString bookingId, QList<ShipsCashMovement> lines, QString shipsCashId)
{
    auto body = [this, bookingId, lines, shipsCashId]() mutable -> QCoro::Task<QList<ShipsCashMovement>> {
        QJsonArray rows;
        for (const ShipsCashMovement &line : std::as_const(lines)) {
            rows.append(line.toJson(shipsCashId));
        }
        QJsonObject args;
        args.insert(QStringLiteral("p_booking_id"), bookingId);
        args.insert(QStringLiteral("p_lines"), rows);
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("replace_ships_cash_share_lines"), args);
        const PostgrestResponse response = co_await query.execute();
        for (const QJsonValue &value : rowsOf(response)) {
            const QJsonObject row = value.toObject();
            const QString id = row.value(QStringLiteral("id")).toString();
            // Stamps are matched by id, so the order in which the procedure answers does not
            // matter; a line without an answered row keeps the stamp it had.
            for (ShipsCashMovement &line : lines) {
                if (line.id == id) {
                    line.takeUpdatedAt(row);
                }
            }
        }
        co_return lines;
    };
    co_return co_await translated<QList<ShipsCashMovement>>(
        QStringLiteral("shipsCashShareLinesReplace"), ShipsCashOperation::change, body);
}

// Goes through guardedOrThrow, not `translated`: a refusal is logged and raised as the
// PostgrestException it is, which isShipsCashClosedError and isShipsCashCompensatedError can then
// recognise.
QCoro::Task<> DatabaseBackendSupabase::shipsCashMovementsSave(QString shipsCashId, QList<ShipsCashMovement> movements)
{
    auto body = [this, shipsCashId, movements]() -> QCoro::Task<bool> {
        QJsonArray rows;
        for (const ShipsCashMovement &movement : movements) {
            QJsonObject row = movement.toJson(shipsCashId);
            // The stamp the booking was read with: the procedure leaves a booking that changed since alone.
            if (!movement.updatedAtText.isEmpty()) {
                row.insert(kUpdatedAt, movement.updatedAtText);
            }
            rows.append(row);
        }
        QJsonObject args;
        args.insert(QStringLiteral("p_ships_cash_id"), shipsCashId);
        // Sent as false in every call, also when `movements` is empty.
        args.insert(QStringLiteral("p_allow_empty"), false);
        args.insert(QStringLiteral("p_movements"), rows);
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("sync_ships_cash_movements"), args);
        // The answer is not read, so no new stamps reach the caller; its bookings still carry the
        // old ones after this save.
        co_await query.execute();
        co_return true;
    };
    auto task = guardedOrThrow<bool>(QStringLiteral("shipsCashMovementsSave"), {}, body, FailureLog::errorLine);
    co_await std::move(task);
}

// Stores the cash row and then, on request, its bookings. These are two requests and not one
// transaction: when the second fails, the cash row stays stored although the method raises.
QCoro::Task<> DatabaseBackendSupabase::shipsCashSaveAndChange(DataAccessCall call,
                                                              QString cruisesId,
                                                              ShipsCashData cash,
                                                              bool saveMovements)
{
    auto body = [this, cruisesId, cash, saveMovements]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query =
            client().from(kCash).upsert(cash.toTableJson(cruisesId), QStringLiteral("id"));
        co_await query.execute();
        // The row goes first so that a new cash exists before its bookings arrive. The inner call
        // brings no overlay of its own, as the outer one covers both steps, and its failure is
        // logged under both method names.
        if (saveMovements) {
            co_await shipsCashMovementsSave(cash.id, cash.movements);
        }
        co_return true;
    };
    auto task =
        guardedOrThrow<bool>(QStringLiteral("shipsCashSaveAndChange"), std::move(call), body, FailureLog::errorLine);
    co_await std::move(task);
}

// A plain insert, not an upsert, so a stored payment is never overwritten. `pendingInsert` tells
// shipsCashDomainError which refusals to expect, so a refused second payment can become its own
// exception.
QCoro::Task<> DatabaseBackendSupabase::shipsCashPendingPaymentInsert(ShipsCashPendingPayment payment)
{
    auto body = [this, payment]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query = client().from(kPending).insert(payment.toJson());
        co_await query.execute();
        co_return true;
    };
    co_await translated<bool>(QStringLiteral("shipsCashPendingPaymentInsert"), ShipsCashOperation::pendingInsert, body);
}

// Has its own try block because a failure must be answered, not raised. An empty list means the
// read succeeded and found nothing; nullopt means it failed.
QCoro::Task<std::optional<QList<ShipsCashPendingPayment>>>
DatabaseBackendSupabase::shipsCashPendingPaymentsLoad(QString shipsCashId)
{
    QList<ShipsCashPendingPayment> payments;
    try {
        PostgrestOrderOptions oldestFirst;
        oldestFirst.ascending = true;
        // Payments without a `createdAt` come after all dated ones.
        oldestFirst.nullsFirst = false;
        const PostgrestQueryBuilder query = client()
                                                .from(kPending)
                                                .select()
                                                .eq(QStringLiteral("shipsCashId"), shipsCashId)
                                                .order(QStringLiteral("createdAt"), oldestFirst);
        const PostgrestResponse response = co_await query.execute();
        for (const QJsonValue &row : rowsOf(response)) {
            // If reading one row raises, the whole read counts as failed: the payments collected
            // so far are dropped and the handler answers nullopt.
            payments.append(ShipsCashPendingPayment::fromJson(row.toObject()));
        }
    } catch (...) {
        logFailure(QStringLiteral("shipsCashPendingPaymentsLoad"), std::current_exception(), FailureLog::errorLine);
        co_return std::nullopt;
    }
    co_return payments;
}

// Here nullopt has the opposite meaning to the one in shipsCashPendingPaymentsLoad: the read
// succeeded and there is no such payment. A failure is logged and raised.
QCoro::Task<std::optional<ShipsCashPendingPayment>>
DatabaseBackendSupabase::shipsCashPendingPaymentLoadWithId(QString pendingPaymentId)
{
    auto body = [this, pendingPaymentId]() -> QCoro::Task<std::optional<ShipsCashPendingPayment>> {
        const PostgrestQueryBuilder query = client().from(kPending).select().eq(QStringLiteral("id"), pendingPaymentId);
        const PostgrestResponse response = co_await query.execute();
        const QJsonArray rows = rowsOf(response);
        if (rows.isEmpty()) {
            co_return std::nullopt;
        }
        co_return ShipsCashPendingPayment::fromJson(rows.first().toObject());
    };
    auto task = guardedOrThrow<std::optional<ShipsCashPendingPayment>>(
        QStringLiteral("shipsCashPendingPaymentLoadWithId"), {}, body, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// The procedure does the confirming on the server; this method only passes the id and the finished
// description text. `pendingConfirm` selects the refusals that become domain exceptions.
QCoro::Task<> DatabaseBackendSupabase::shipsCashPendingPaymentConfirm(QString description, QString pendingPaymentId)
{
    auto body = [this, description, pendingPaymentId]() -> QCoro::Task<bool> {
        QJsonObject args;
        args.insert(QStringLiteral("p_pending_id"), pendingPaymentId);
        args.insert(QStringLiteral("p_description"), description);
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("confirm_ships_cash_pending_payment"), args);
        co_await query.execute();
        co_return true;
    };
    co_await translated<bool>(
        QStringLiteral("shipsCashPendingPaymentConfirm"), ShipsCashOperation::pendingConfirm, body);
}

// Deleting a payment that is already gone counts as success, because the answer is not examined.
// Failures are logged and raised without translation.
QCoro::Task<> DatabaseBackendSupabase::shipsCashPendingPaymentDelete(QString pendingPaymentId)
{
    auto body = [this, pendingPaymentId]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query =
            client().from(kPending).delete_().eq(QStringLiteral("id"), pendingPaymentId);
        co_await query.execute();
        co_return true;
    };
    auto task = guardedOrThrow<bool>(QStringLiteral("shipsCashPendingPaymentDelete"), {}, body, FailureLog::errorLine);
    co_await std::move(task);
}

// Does no conversion itself: the caller passes `movements` with the amounts already in the new
// currency. The list is captured by value, so the caller's own bookings keep their old stamps and
// the returned list has to take their place.
QCoro::Task<QList<ShipsCashMovement>> DatabaseBackendSupabase::shipsCashConvertCurrency(
    DataAccessCall call, QString shipsCashId, CashCurrency currency, QList<ShipsCashMovement> movements)
{
    auto body = [this, shipsCashId, currency, movements]() mutable -> QCoro::Task<QList<ShipsCashMovement>> {
        QJsonArray rows;
        for (const ShipsCashMovement &movement : std::as_const(movements)) {
            // Only the id, the new amount and the stamp are sent, so no other field of a possibly
            // outdated booking can reach the stored one.
            rows.append(QJsonObject{{QStringLiteral("id"), movement.id},
                                    {QStringLiteral("amount"), movement.amount},
                                    {kUpdatedAt, movement.expectedUpdatedAt()}});
        }
        QJsonObject args;
        args.insert(QStringLiteral("p_ships_cash_id"), shipsCashId);
        args.insert(QStringLiteral("p_currency"), cashCurrencyIndex(currency));
        args.insert(QStringLiteral("p_movements"), rows);
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("convert_ships_cash_currency"), args);
        const PostgrestResponse response = co_await query.execute();
        // The new stamps, by id: the next checked write of a booking expects them.
        QHash<QString, QJsonObject> stamps;
        for (const QJsonValue &row : rowsOf(response)) {
            stamps.insert(row[QStringLiteral("id")].toString(), row.toObject());
        }
        for (ShipsCashMovement &movement : movements) {
            const auto found = stamps.constFind(movement.id);
            // A booking missing from the answer is returned with its old stamp.
            if (found != stamps.cend()) {
                movement.takeUpdatedAt(*found);
            }
        }
        co_return movements;
    };
    auto task = translated<QList<ShipsCashMovement>>(
        QStringLiteral("shipsCashConvertCurrency"), ShipsCashOperation::convert, body, std::move(call));
    co_return co_await std::move(task);
}

// Forwarders on the records.

QCoro::Task<> ShipsCashData::shipsCashSaveAndChange(QPointer<QWidget> context,
                                                    QString cruisesId,
                                                    ShipsCashData cash,
                                                    bool saveMovements)
{
    // The overlay is always requested here; showLoader still skips it when `context` is null or
    // not visible.
    DataAccessCall call{std::move(context), true};
    co_await DatabaseBackendSupabase::instance().shipsCashSaveAndChange(
        std::move(call), std::move(cruisesId), std::move(cash), saveMovements);
}

QCoro::Task<ShipsCashMovement> ShipsCashMovement::shipsCashMovementUpsert(ShipsCashMovement movement,
                                                                          QString shipsCashId)
{
    co_return co_await DatabaseBackendSupabase::instance().shipsCashMovementUpsert(std::move(movement),
                                                                                   std::move(shipsCashId));
}

QCoro::Task<ShipsCashMovement> ShipsCashMovement::shipsCashMovementUpdateChecked(QString expectedUpdatedAt,
                                                                                 ShipsCashMovement movement,
                                                                                 QString shipsCashId)
{
    co_return co_await DatabaseBackendSupabase::instance().shipsCashMovementUpdateChecked(
        std::move(expectedUpdatedAt), std::move(movement), std::move(shipsCashId));
}

QCoro::Task<ShipsCashMovement> ShipsCashMovement::shipsCashMovementDocumentUpdateChecked(QString expectedUpdatedAt,
                                                                                         ShipsCashMovement movement)
{
    co_return co_await DatabaseBackendSupabase::instance().shipsCashMovementDocumentUpdateChecked(
        std::move(expectedUpdatedAt), std::move(movement));
}

// Unlike the cash save, this leaves the overlay to the caller, so a delete inside a larger step
// can run without one.
QCoro::Task<>
ShipsCashMovement::shipsCashMovementDeleteByIds(QPointer<QWidget> context, QStringList ids, bool showLoader)
{
    DataAccessCall call{std::move(context), showLoader};
    co_await DatabaseBackendSupabase::instance().shipsCashMovementDeleteByIds(std::move(call), std::move(ids));
}

QCoro::Task<> ShipsCashPendingPayment::shipsCashPendingPaymentInsert(ShipsCashPendingPayment payment)
{
    co_await DatabaseBackendSupabase::instance().shipsCashPendingPaymentInsert(std::move(payment));
}

QCoro::Task<std::optional<QList<ShipsCashPendingPayment>>>
ShipsCashPendingPayment::shipsCashPendingPaymentsLoad(QString shipsCashId)
{
    co_return co_await DatabaseBackendSupabase::instance().shipsCashPendingPaymentsLoad(std::move(shipsCashId));
}

QCoro::Task<> ShipsCashPendingPayment::shipsCashPendingPaymentDelete(QString pendingPaymentId)
{
    co_await DatabaseBackendSupabase::instance().shipsCashPendingPaymentDelete(std::move(pendingPaymentId));
}

// Takes the whole payment because the description is put together here, in the app's current
// texts: `payTo` "Paid to" and `toUserName` "Skipper" give "Paid to Skipper". The server receives
// the finished text, not a key to translate later.
QCoro::Task<> ShipsCashPendingPayment::shipsCashPendingPaymentConfirm(ShipsCashPendingPayment payment)
{
    const QString description = AppState::instance().texts.payTo + QLatin1Char(' ') + payment.toUserName;
    co_await DatabaseBackendSupabase::instance().shipsCashPendingPaymentConfirm(description, payment.id);
}

} // namespace velmar
