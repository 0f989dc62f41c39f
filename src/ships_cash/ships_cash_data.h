#pragma once

#include "platform/async/errors.h"
#include "utils/time_utils.h"

#include <QCoroTask>

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <optional>

namespace velmar
{

// The currency of a ship's cash; stored as its index, so the order is fixed.
enum class CashCurrency {
    unknown,
    euro,
    dollar,
    canadianDollar,
    britishPound,
    danishKrone,
    swedishKrona,
    norwegianKrone,
};

// The value at a stored index; none outside 0..7.
[[nodiscard]] std::optional<CashCurrency> cashCurrencyFromIndex(qint64 index);
[[nodiscard]] int cashCurrencyIndex(CashCurrency currency);
// "EUR", "USD", …; empty for unknown. The exchange rates are keyed by it.
[[nodiscard]] QString cashCurrencyIsoCode(CashCurrency currency);
// "€", "$", "C$", "£", "dkr", "skr", "nkr"; empty for unknown. Precedes every shown amount.
[[nodiscard]] QString cashCurrencySymbol(CashCurrency currency);
// "CashCurrency.euro".
[[nodiscard]] QString cashCurrencyText(CashCurrency currency);

// The kind of a realtime change of a booking row. `delete_` because `delete` is a keyword.
enum class ShipsCashChangeEvent { insert, update, delete_ };

// "ShipsCashChangeEvent.insert", "….update", "….delete".
[[nodiscard]] QString shipsCashChangeEventText(ShipsCashChangeEvent event);

// A money amount as the screens show it: two decimals, an exact half rounded away from zero (0.125 gives
// "0.13"), so that anything below 0.005 in absolute value shows as "0.00".
[[nodiscard]] QString formatMoney(double amount);
// The same after the currency symbol and a blank ("€ 12.50"); only the amount when the symbol is empty.
[[nodiscard]] QString formatMoney(const QString &currencySymbol, double amount);

// Raised when an amount column holds something that is not a decimal number (a decimal comma, a word, an
// object). Its text is "Invalid double"; `column` names the column, never the value.
class InvalidDoubleError : public AppError
{
public:
    explicit InvalidDoubleError(const QString &column);

    [[nodiscard]] QString column() const { return m_column; }

private:
    QString m_column;
};

// One booking of a ship's cash: a row of `shipsCashMovement`. Four kinds share these fields:
// - expense: paid by `fromUser` to the cash (`toUserId` and `toUserName` "shipsCash"), `amount` the sum;
// - share line: `amount` 0, `shareAmount` the share that `toUser` bears of the expense named by
//   `compensationBookingCounterId`, `fromUser` the expense's payer, `isManualSpec` true;
// - settlement payment: debtor (`fromUser`) to creditor (`toUser`), `amount` +x, `compensationBookingCounterId`
//   the id of its counter booking;
// - counter booking: creditor to debtor, `amount` −x, `compensationBooking` true, counter id its own id.
// Amounts are in the cash's currency.
struct ShipsCashMovement {
    QString id;
    QString shipsCashId;
    PreciseDateTime movementDate = {missingDateTime(), 0};
    double amount = 0.0;
    QString fromUserId;
    QString fromUserName;
    QString toUserId;
    QString toUserName;
    QString documentPath; // in the storage bucket `shipsCashDocuments`; empty when there is no receipt
    QString documentName;
    QString description;
    bool compensationBooking = false;
    QString compensationBookingCounterId;
    bool isManualSpec = false;
    double shareAmount = 0.0;
    // Stamped by the backend on every change; never written, only handed back as the expected value of a
    // checked update. `updatedAtText` is the stamp exactly as the backend sent it (empty when none was read),
    // so that the expected value matches the stored one to the microsecond.
    PreciseDateTime updated_at = {missingDateTime(), 0};
    QString updatedAtText;
    std::optional<PreciseDateTime> compensationLockedAt; // set by the backend once an applied settlement locks it

    static constexpr const char *shipsCashParty = "shipsCash"; // toUserId and toUserName of an expense
    static constexpr const char *counterBookingDescription = "compensation counter booking";

    // 1 January 1900, 00:00 local time: the stand-in for a date that was never set.
    [[nodiscard]] static QDateTime missingDateTime();

    // A new movement with a fresh id: expenses, share lines and settlement payments are made this way.
    [[nodiscard]] static ShipsCashMovement share(const QString &description,
                                                 const QString &documentName,
                                                 const QString &documentPath,
                                                 const QString &fromUserId,
                                                 const QString &fromUserName,
                                                 double amount,
                                                 const QString &toUserName,
                                                 const QString &toUserId,
                                                 const QString &shipsCashId,
                                                 const QDateTime &movementDate,
                                                 bool isManualSpec = false,
                                                 double shareAmount = 0.0,
                                                 const QString &compensationBookingCounterId = {});

    // A row of `shipsCashMovement`. Missing columns take their defaults (`shipsCashId` the given one);
    // `amount` and `shareAmount` may be numbers (54 or 54.0) or decimal texts. Raises InvalidDoubleError for
    // an amount that does not read and an AppError for a date that is not ISO-8601 or a column of the wrong
    // type.
    [[nodiscard]] static ShipsCashMovement fromJson(const QJsonObject &row, const QString &shipsCashId);

    // Reads every row; a row that does not read is skipped and logged as `logContext` + ": " + the error
    // (and the row's id), so that one broken booking does not hide the others.
    [[nodiscard]] static QList<ShipsCashMovement>
    listFromJson(const QJsonArray &rows,
                 const QString &shipsCashId,
                 const QString &logContext = QStringLiteral("ShipsCashMovement - listFromJson"));

    // The full form that upserts and the sync procedures carry: fifteen keys, amounts as JSON numbers,
    // `movementDate` as UTC text, "shipsCashId" the given cash's id (not the movement's own field).
    [[nodiscard]] QJsonObject toJson(const QString &shipsCashId) const;
    // The full form without "id": the columns of a checked update.
    [[nodiscard]] QJsonObject toUpdateJson(const QString &shipsCashId) const;
    // "documentPath" and "documentName" only: the columns of a checked receipt update.
    [[nodiscard]] QJsonObject toDocumentUpdateJson() const;
    // The value a checked update expects in `updated_at`: the stamp as read, else its UTC text.
    [[nodiscard]] QString expectedUpdatedAt() const;
    // Takes the stamp of a row the backend returned (after an upsert or a checked update); a row without
    // one leaves the stamp as it is.
    void takeUpdatedAt(const QJsonObject &row);

    [[nodiscard]] bool isLocked() const { return compensationLockedAt.has_value(); }

    // Forwarders to the data access; each answers the movement with the backend's new `updated_at`.
    static QCoro::Task<ShipsCashMovement> shipsCashMovementUpsert(ShipsCashMovement movement, QString shipsCashId);
    static QCoro::Task<ShipsCashMovement>
    shipsCashMovementUpdateChecked(QString expectedUpdatedAt, ShipsCashMovement movement, QString shipsCashId);
    static QCoro::Task<ShipsCashMovement> shipsCashMovementDocumentUpdateChecked(QString expectedUpdatedAt,
                                                                                 ShipsCashMovement movement);
    static QCoro::Task<>
    shipsCashMovementDeleteByIds(QPointer<QWidget> context, QStringList ids, bool showLoader = true);

    friend bool operator==(const ShipsCashMovement &, const ShipsCashMovement &) = default;
};

// A settlement payment that waits for its receiver's confirmation: a row of `shipsCashPendingPayment`.
struct ShipsCashPendingPayment {
    QString id;
    QString shipsCashId;
    QString fromUserId; // the payer
    QString fromUserName;
    QString toUserId; // the receiver
    QString toUserName;
    double amount = 0.0;

    [[nodiscard]] static ShipsCashPendingPayment create(const QString &shipsCashId,
                                                        const QString &fromUserId,
                                                        const QString &fromUserName,
                                                        const QString &toUserId,
                                                        const QString &toUserName,
                                                        double amount);

    // Texts default to empty, `amount` as for movements (InvalidDoubleError when it does not read).
    [[nodiscard]] static ShipsCashPendingPayment fromJson(const QJsonObject &row);
    // Skips and logs rows that do not read, as ShipsCashMovement::listFromJson does.
    [[nodiscard]] static QList<ShipsCashPendingPayment>
    listFromJson(const QJsonArray &rows,
                 const QString &logContext = QStringLiteral("ShipsCashPendingPayment - listFromJson"));
    // The insert form: the seven fields, `amount` as a JSON number.
    [[nodiscard]] QJsonObject toJson() const;

    // Forwarders to the data access.
    static QCoro::Task<> shipsCashPendingPaymentInsert(ShipsCashPendingPayment payment);
    // None when the read failed.
    static QCoro::Task<std::optional<QList<ShipsCashPendingPayment>>> shipsCashPendingPaymentsLoad(QString shipsCashId);
    static QCoro::Task<> shipsCashPendingPaymentDelete(QString pendingPaymentId);
    // Confirms as the receiver, with the booking text "to" (in the current language) and the receiver's name.
    static QCoro::Task<> shipsCashPendingPaymentConfirm(ShipsCashPendingPayment payment);

    friend bool operator==(const ShipsCashPendingPayment &, const ShipsCashPendingPayment &) = default;
};

// One payment of the settlement, only in memory: the debtor pays the creditor `amount` (positive, not
// rounded).
struct CompensationPayment {
    QString fromUserId;
    QString fromUserName;
    QString toUserId;
    QString toUserName;
    double amount = 0.0;

    friend bool operator==(const CompensationPayment &, const CompensationPayment &) = default;
};

// The ship's cash of one cruise: a row of `shipsCashData` and its bookings.
struct ShipsCashData {
    QString id;
    PreciseDateTime creationDateTime = {ShipsCashMovement::missingDateTime(), 0}; // 1900 stands for never set
    double saldo = 0.0; // the sum of the amounts of all movements, that is of the expenses
    bool shipsCashClosed = false;
    bool shipsCashCompensationOpen = false;
    bool shipsCashPaymentConfirmation = false;
    CashCurrency shipsCashCurrency = CashCurrency::euro;
    QList<ShipsCashMovement> movements; // newest first; not part of the record's JSON

    // A fresh id, never created, euro, no movements, every flag false.
    [[nodiscard]] static ShipsCashData newDefault();

    // The cash of that id with all its bookings (DatabaseBackendSupabase::shipsCashLoadWithId), with the
    // loading overlay over `context` while `showLoader` is set: a new cash with that id when there is no
    // row, none when the cash or a booking could not be read.
    static QCoro::Task<std::optional<ShipsCashData>>
    shipsCashLoadWithId(QPointer<QWidget> context, QString shipsCashId, bool showLoader = true);

    // The map under "shipsCash" of a cruise row: `id` (default empty), `saldo`, `creationDateTime`, the
    // currency index (default 0, unknown) and the flags; no movements. Raises InvalidDoubleError for a saldo
    // that does not read and an AppError for a currency index outside 0..7, a bad date or a wrong type.
    [[nodiscard]] static ShipsCashData fromJson(const QJsonObject &json);
    // A row of `shipsCashData` with the movements loaded for it: `saldo` is their sum, whatever the row says.
    [[nodiscard]] static ShipsCashData fromRow(const QJsonObject &row, QList<ShipsCashMovement> movements);

    // The payload `p_ships_cash` of `sync_cruises_data`: the record with "saldo" and "cruisesId".
    [[nodiscard]] QJsonObject toJson(const QString &cruisesId) const;
    // The upsert row of `shipsCashData`: as toJson, without "saldo".
    [[nodiscard]] QJsonObject toTableJson(const QString &cruisesId) const;
    // Every movement in its full form, for `p_ships_cash_movements` and `p_movements`.
    [[nodiscard]] QJsonArray movementsJson() const;

    // Writes the cash row and, with `saveMovements`, its whole booking list; raises on failure.
    static QCoro::Task<>
    shipsCashSaveAndChange(QPointer<QWidget> context, QString cruisesId, ShipsCashData cash, bool saveMovements = true);

    void recomputeSaldo();
    // Brings this record up to date with a freshly loaded one: everything but `id` is taken over; a movement
    // whose id the loaded list still has is updated in place, new ones are appended, vanished ones removed,
    // and the list ends newest first.
    void mergeFrom(const ShipsCashData &loaded);
    // Orders the movements newest first (equal dates keep their order).
    void sortMovements();
};

// Whether a failed ship's-cash write was refused because the cash is closed ("ships_cash_closed" in the
// message of a backend refusal), or because it touches settled bookings ("ships_cash_compensated"). Any
// other kind of failure gives false for both.
[[nodiscard]] bool isShipsCashClosedError(const std::exception_ptr &error);
[[nodiscard]] bool isShipsCashCompensatedError(const std::exception_ptr &error);

// True when `a` is earlier than `b`, to the microsecond.
[[nodiscard]] bool isEarlier(const PreciseDateTime &a, const PreciseDateTime &b);

// Each movement's id with its `updated_at` (as a checked update expects it): taken before and after a dialog
// that computes on the whole cash, to tell whether another device changed the cash meanwhile.
using ShipsCashStamps = QHash<QString, QString>;
[[nodiscard]] ShipsCashStamps shipsCashStamps(const QList<ShipsCashMovement> &movements);
// True when `later` holds as many movements as `earlier` and each of `earlier` with an equal `updated_at`.
[[nodiscard]] bool shipsCashUnchanged(const ShipsCashStamps &earlier, const ShipsCashStamps &later);

} // namespace velmar
