/*
 * Turns the rows and JSON of a cash, its movements and its pending payments into values and back,
 * and holds the rules for amounts, dates, currencies and balance. Reading goes through small
 * column helpers that give a missing value a fixed default but throw on an amount, date or
 * currency index they cannot read. Each movement carries its change stamp as time and as original
 * text, which checked updates and the comparison of two states of the cash rely on. mergeFrom
 * brings a fresh load into an existing cash and leaves its movements sorted newest first.
 */
#include "ships_cash/ships_cash_data.h"

#include "backend/strict_rows.h"
#include "utils/decimal_text.h"

#include <QHash>
#include <QJsonValue>
#include <QUuid>

#include <algorithm>
#include <array>

namespace velmar
{
namespace
{

struct CurrencyRow {
    const char *name;
    const char *isoCode;
    const char *symbol; // UTF-8
};

// The position in this table is the stored index: 1 is euro, 7 is norwegianKrone. The enum must
// have the same order, and moving or removing a row would change the currency of cashes already
// stored.
constexpr std::array<CurrencyRow, 8> kCurrencies{{
    {"unknown", "", ""},
    {"euro", "EUR", "€"},
    {"dollar", "USD", "$"},
    {"canadianDollar", "CAD", "C$"},
    {"britishPound", "GBP", "£"},
    {"danishKrone", "DKK", "dkr"},
    {"swedishKrona", "SEK", "skr"},
    {"norwegianKrone", "NOK", "nkr"},
}};

// at() checks the range and throws for a value beyond the table instead of reading past it.
const CurrencyRow &currencyRow(CashCurrency currency)
{
    return kCurrencies.at(static_cast<std::size_t>(currency));
}

// Ids are made on the device, so a record can be referred to before the backend has seen it.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A missing text becomes an empty one, so callers cannot tell the two apart.
QString textOf(const QJsonObject &row, const QString &column)
{
    return rows::textOrNull(row, column).value_or(QString());
}

bool flagOf(const QJsonObject &row, const QString &column)
{
    return rows::flagOrNull(row, column).value_or(false);
}

// The amount rule: a number (54 and 54.0 alike) or a decimal text; missing counts as 0.
double amountOf(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    // Missing and null both count as 0, while a text that is no number does not: it falls through
    // to the throw below, so a damaged amount cannot quietly lower the balance.
    if (value.isUndefined() || value.isNull())
        return 0.0;
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        if (const std::optional<double> number = parseDecimal(value.toString()))
            return *number;
    }
    // Also reached by values of other kinds, such as true or an object.
    throw InvalidDoubleError(column);
}

std::optional<PreciseDateTime> dateOrNull(const QJsonObject &row, const QString &column)
{
    const std::optional<QString> text = rows::textOrNull(row, column);
    // Only a missing date gives an empty result. A text that is there but cannot be parsed throws,
    // with the column named.
    if (!text)
        return std::nullopt;
    std::optional<PreciseDateTime> date = parseIsoDateTime(*text);
    if (!date)
        throw AppError(QStringLiteral("column %1 does not hold an ISO-8601 date").arg(column));
    return date;
}

PreciseDateTime dateOf(const QJsonObject &row, const QString &column)
{
    // A missing date becomes the marker date, so the field always holds a usable value; unreadable
    // text still throws.
    return dateOrNull(row, column).value_or(PreciseDateTime{ShipsCashMovement::missingDateTime(), 0});
}

CashCurrency currencyOf(const QJsonObject &row, const QString &column)
{
    // A missing index counts as 0, which is the "unknown" row. An index outside the table, such as
    // 8, throws instead of being taken for some currency.
    const qint64 index = rows::integerOrNull(row, column).value_or(0);
    const std::optional<CashCurrency> currency = cashCurrencyFromIndex(index);
    if (!currency)
        throw AppError(QStringLiteral("column %1 holds no currency index: %2").arg(column).arg(index));
    return *currency;
}

} // namespace

std::optional<CashCurrency> cashCurrencyFromIndex(qint64 index)
{
    // Compared at full 64-bit width before the cast, so a huge number is refused and not cut down
    // to a valid index. With eight rows, 0 to 7 pass.
    if (index < 0 || index >= static_cast<qint64>(kCurrencies.size()))
        return std::nullopt;
    return static_cast<CashCurrency>(index);
}

int cashCurrencyIndex(CashCurrency currency)
{
    return static_cast<int>(currency);
}

QString cashCurrencyIsoCode(CashCurrency currency)
{
    // The codes are plain ASCII, so Latin-1 is enough. The symbols below contain characters such
    // as the euro sign, which take several bytes, and must be read as UTF-8.
    return QString::fromLatin1(currencyRow(currency).isoCode);
}

QString cashCurrencySymbol(CashCurrency currency)
{
    return QString::fromUtf8(currencyRow(currency).symbol);
}

QString cashCurrencyText(CashCurrency currency)
{
    return QStringLiteral("CashCurrency.") + QLatin1String(currencyRow(currency).name);
}

QString shipsCashChangeEventText(ShipsCashChangeEvent event)
{
    // There is no default branch, so a compiler can warn when a new event is not handled. The text
    // for delete_ drops the underscore, which is there only because delete is a keyword.
    switch (event) {
    case ShipsCashChangeEvent::insert:
        return QStringLiteral("ShipsCashChangeEvent.insert");
    case ShipsCashChangeEvent::update:
        return QStringLiteral("ShipsCashChangeEvent.update");
    case ShipsCashChangeEvent::delete_:
        return QStringLiteral("ShipsCashChangeEvent.delete");
    }
    return {};
}

QString formatMoney(double amount)
{
    return roundedDecimalText(amount, 2);
}

QString formatMoney(const QString &currencySymbol, double amount)
{
    // The unknown currency has an empty symbol; without this case its amounts would start with a
    // stray space.
    if (currencySymbol.isEmpty())
        return formatMoney(amount);
    return currencySymbol + QLatin1Char(' ') + formatMoney(amount);
}

// The message is the same for every column; the column name is kept beside it, not worked into the
// text.
InvalidDoubleError::InvalidDoubleError(const QString &column)
    : AppError(QStringLiteral("Invalid double"))
    , m_column(column)
{
}

bool isEarlier(const PreciseDateTime &a, const PreciseDateTime &b)
{
    // The microseconds decide only between equal times. Two identical dates are not earlier either
    // way round, which sorting needs from its comparison.
    if (a.dateTime != b.dateTime)
        return a.dateTime < b.dateTime;
    return a.microseconds < b.microseconds;
}

ShipsCashStamps shipsCashStamps(const QList<ShipsCashMovement> &movements)
{
    // Maps each id to its stamp, so the result does not depend on the order of the list.
    ShipsCashStamps stamps;
    stamps.reserve(movements.size());
    for (const ShipsCashMovement &movement : movements) {
        stamps.insert(movement.id, movement.expectedUpdatedAt());
    }
    return stamps;
}

bool shipsCashUnchanged(const ShipsCashStamps &earlier, const ShipsCashStamps &later)
{
    // With equal sizes it is enough to look up the earlier ids. One removed and one added leave
    // the size alone, but then the removed id is not found.
    if (later.size() != earlier.size()) {
        return false;
    }
    for (auto it = earlier.constBegin(); it != earlier.constEnd(); ++it) {
        const auto found = later.constFind(it.key());
        if (found == later.constEnd() || *found != it.value()) {
            return false;
        }
    }
    return true;
}

// ------------------------------------------------------------------------------------------- movement

QDateTime ShipsCashMovement::missingDateTime()
{
    return QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
}

ShipsCashMovement ShipsCashMovement::share(const QString &description,
                                           const QString &documentName,
                                           const QString &documentPath,
                                           const QString &fromUserId,
                                           const QString &fromUserName,
                                           double amount,
                                           const QString &toUserName,
                                           const QString &toUserId,
                                           const QString &shipsCashId,
                                           const QDateTime &movementDate,
                                           bool isManualSpec,
                                           double shareAmount,
                                           const QString &compensationBookingCounterId)
{
    // Makes a new movement with an id of its own on each call. Stamp and lock date are not set
    // here: the stamp arrives with the backend's answer. The date's microseconds start at 0.
    ShipsCashMovement movement;
    movement.id = newId();
    movement.shipsCashId = shipsCashId;
    movement.movementDate = PreciseDateTime{movementDate, 0};
    movement.amount = amount;
    movement.fromUserId = fromUserId;
    movement.fromUserName = fromUserName;
    movement.toUserId = toUserId;
    movement.toUserName = toUserName;
    movement.documentPath = documentPath;
    movement.documentName = documentName;
    movement.description = description;
    movement.compensationBookingCounterId = compensationBookingCounterId;
    movement.isManualSpec = isManualSpec;
    movement.shareAmount = shareAmount;
    return movement;
}

ShipsCashMovement ShipsCashMovement::fromJson(const QJsonObject &row, const QString &shipsCashId)
{
    ShipsCashMovement movement;
    movement.id = textOf(row, QStringLiteral("id"));
    // The row's own cash id wins; the argument only fills in when the row has none.
    movement.shipsCashId = rows::textOrNull(row, QStringLiteral("shipsCashId")).value_or(shipsCashId);
    movement.movementDate = dateOf(row, QStringLiteral("movementDate"));
    movement.amount = amountOf(row, QStringLiteral("amount"));
    movement.fromUserId = textOf(row, QStringLiteral("fromUserId"));
    movement.fromUserName = textOf(row, QStringLiteral("fromUserName"));
    movement.toUserId = textOf(row, QStringLiteral("toUserId"));
    movement.toUserName = textOf(row, QStringLiteral("toUserName"));
    movement.documentPath = textOf(row, QStringLiteral("documentPath"));
    movement.documentName = textOf(row, QStringLiteral("documentName"));
    movement.description = textOf(row, QStringLiteral("description"));
    movement.compensationBooking = flagOf(row, QStringLiteral("compensationBooking"));
    movement.compensationBookingCounterId = textOf(row, QStringLiteral("compensationBookingCounterId"));
    movement.isManualSpec = flagOf(row, QStringLiteral("isManualSpec"));
    movement.shareAmount = amountOf(row, QStringLiteral("shareAmount"));
    // Sets the time and the text of the stamp together; see expectedUpdatedAt for why both are
    // kept.
    movement.takeUpdatedAt(row);
    // Stays empty for a movement that is not locked. It is read here but not written by
    // toUpdateJson.
    movement.compensationLockedAt = dateOrNull(row, QStringLiteral("compensationLockedAt"));
    return movement;
}

QList<ShipsCashMovement>
ShipsCashMovement::listFromJson(const QJsonArray &rows, const QString &shipsCashId, const QString &logContext)
{
    QList<ShipsCashMovement> movements;
    movements.reserve(rows.size());
    rows::readEachRow(rows, logContext, [&](const QJsonObject &row) {
        movements.append(fromJson(row, shipsCashId));
    });
    return movements;
}

QJsonObject ShipsCashMovement::toJson(const QString &shipsCashId) const
{
    // The update columns plus the id, so a column added to toUpdateJson appears in both forms.
    QJsonObject json = toUpdateJson(shipsCashId);
    json.insert(QStringLiteral("id"), id);
    return json;
}

QJsonObject ShipsCashMovement::toUpdateJson(const QString &shipsCashId) const
{
    // The cash id comes from the argument, not from the movement's own field. The id, the change
    // stamp and the lock date are left out, so an update sent with this cannot set them.
    return QJsonObject{
        {QStringLiteral("shipsCashId"), shipsCashId},
        {QStringLiteral("fromUserId"), fromUserId},
        {QStringLiteral("fromUserName"), fromUserName},
        {QStringLiteral("toUserId"), toUserId},
        {QStringLiteral("toUserName"), toUserName},
        {QStringLiteral("movementDate"), isoUtcText(movementDate)},
        {QStringLiteral("amount"), QJsonValue(amount)},
        {QStringLiteral("description"), description},
        {QStringLiteral("documentPath"), documentPath},
        {QStringLiteral("documentName"), documentName},
        {QStringLiteral("compensationBooking"), compensationBooking},
        {QStringLiteral("compensationBookingCounterId"), compensationBookingCounterId},
        {QStringLiteral("isManualSpec"), isManualSpec},
        {QStringLiteral("shareAmount"), QJsonValue(shareAmount)},
    };
}

QJsonObject ShipsCashMovement::toDocumentUpdateJson() const
{
    // Just the two receipt columns, so sending this cannot overwrite an amount or a text that
    // someone else has changed.
    return QJsonObject{
        {QStringLiteral("documentPath"), documentPath},
        {QStringLiteral("documentName"), documentName},
    };
}

QString ShipsCashMovement::expectedUpdatedAt() const
{
    // The text is preferred because it is the stamp just as it was received; writing the parsed
    // time out again may give another spelling of the same moment. The time serves only where no
    // text was taken over.
    return updatedAtText.isEmpty() ? isoUtcText(updated_at) : updatedAtText;
}

void ShipsCashMovement::takeUpdatedAt(const QJsonObject &row)
{
    // A row without a stamp leaves both fields as they were, so the last known stamp is not lost.
    if (const std::optional<PreciseDateTime> stamp = dateOrNull(row, QStringLiteral("updated_at"))) {
        updated_at = *stamp;
        // The untouched text of the column, not the parsed date written out again.
        updatedAtText = row.value(QStringLiteral("updated_at")).toString();
    }
}

// ----------------------------------------------------------------------------------- pending payment

ShipsCashPendingPayment ShipsCashPendingPayment::create(const QString &shipsCashId,
                                                        const QString &fromUserId,
                                                        const QString &fromUserName,
                                                        const QString &toUserId,
                                                        const QString &toUserName,
                                                        double amount)
{
    // Filled by position: six strings and then the amount. Changing the order of the members would
    // still compile but put the values into the wrong fields.
    return ShipsCashPendingPayment{newId(), shipsCashId, fromUserId, fromUserName, toUserId, toUserName, amount};
}

ShipsCashPendingPayment ShipsCashPendingPayment::fromJson(const QJsonObject &row)
{
    return ShipsCashPendingPayment{textOf(row, QStringLiteral("id")),
                                   textOf(row, QStringLiteral("shipsCashId")),
                                   textOf(row, QStringLiteral("fromUserId")),
                                   textOf(row, QStringLiteral("fromUserName")),
                                   textOf(row, QStringLiteral("toUserId")),
                                   textOf(row, QStringLiteral("toUserName")),
                                   amountOf(row, QStringLiteral("amount"))};
}

QList<ShipsCashPendingPayment> ShipsCashPendingPayment::listFromJson(const QJsonArray &rows, const QString &logContext)
{
    QList<ShipsCashPendingPayment> payments;
    rows::readEachRow(rows, logContext, [&payments](const QJsonObject &row) {
        payments.append(fromJson(row));
    });
    return payments;
}

QJsonObject ShipsCashPendingPayment::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("shipsCashId"), shipsCashId},
        {QStringLiteral("fromUserId"), fromUserId},
        {QStringLiteral("fromUserName"), fromUserName},
        {QStringLiteral("toUserId"), toUserId},
        {QStringLiteral("toUserName"), toUserName},
        {QStringLiteral("amount"), QJsonValue(amount)},
    };
}

// ------------------------------------------------------------------------------------------ the cash

ShipsCashData ShipsCashData::newDefault()
{
    ShipsCashData cash;
    cash.id = newId();
    return cash;
}

ShipsCashData ShipsCashData::fromJson(const QJsonObject &json)
{
    // There are no movements in this form, so fromRow arrives at a balance of 0. The stored
    // balance must therefore be set after it, not before.
    ShipsCashData cash = fromRow(json, {});
    cash.saldo = amountOf(json, QStringLiteral("saldo"));
    return cash;
}

ShipsCashData ShipsCashData::fromRow(const QJsonObject &row, QList<ShipsCashMovement> movements)
{
    ShipsCashData cash;
    cash.id = textOf(row, QStringLiteral("id"));
    cash.creationDateTime = dateOf(row, QStringLiteral("creationDateTime"));
    cash.shipsCashCurrency = currencyOf(row, QStringLiteral("shipsCashCurrency"));
    cash.shipsCashClosed = flagOf(row, QStringLiteral("shipsCashClosed"));
    cash.shipsCashCompensationOpen = flagOf(row, QStringLiteral("shipsCashCompensationOpen"));
    cash.shipsCashPaymentConfirmation = flagOf(row, QStringLiteral("shipsCashPaymentConfirmation"));
    cash.movements = std::move(movements);
    // The balance comes from the movements just taken over, not from the row, and so has to follow
    // the line above.
    cash.recomputeSaldo();
    return cash;
}

QJsonObject ShipsCashData::toJson(const QString &cruisesId) const
{
    QJsonObject json = toTableJson(cruisesId);
    // The balance is added only in this form, which fromJson reads back. The table form leaves it
    // out, since fromRow works it out again.
    json.insert(QStringLiteral("saldo"), QJsonValue(saldo));
    return json;
}

QJsonObject ShipsCashData::toTableJson(const QString &cruisesId) const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("creationDateTime"), isoUtcText(creationDateTime)},
        {QStringLiteral("shipsCashCurrency"), cashCurrencyIndex(shipsCashCurrency)},
        {QStringLiteral("shipsCashClosed"), shipsCashClosed},
        {QStringLiteral("shipsCashCompensationOpen"), shipsCashCompensationOpen},
        {QStringLiteral("shipsCashPaymentConfirmation"), shipsCashPaymentConfirmation},
        {QStringLiteral("cruisesId"), cruisesId},
    };
}

QJsonArray ShipsCashData::movementsJson() const
{
    QJsonArray array;
    for (const ShipsCashMovement &movement : movements)
        array.append(movement.toJson(id));
    return array;
}

void ShipsCashData::recomputeSaldo()
{
    // Every movement counts, whatever its kind, and a negative amount lowers the sum: 40, 12.5 and
    // -10 give 42.5. Starting from 0 each time means repeated calls cannot add up twice.
    double sum = 0.0;
    for (const ShipsCashMovement &movement : std::as_const(movements))
        sum += movement.amount;
    saldo = sum;
}

void ShipsCashData::mergeFrom(const ShipsCashData &loaded)
{
    // The fields of the cash are taken from the loaded copy, the balance included, so it is not
    // summed again here. The id stays as it is.
    saldo = loaded.saldo;
    shipsCashCurrency = loaded.shipsCashCurrency;
    shipsCashClosed = loaded.shipsCashClosed;
    shipsCashCompensationOpen = loaded.shipsCashCompensationOpen;
    shipsCashPaymentConfirmation = loaded.shipsCashPaymentConfirmation;
    creationDateTime = loaded.creationDateTime;

    // Used below only to ask whether an id was loaded; a hash saves searching the whole list for
    // each movement.
    QHash<QString, qsizetype> loadedIndex;
    for (qsizetype i = 0; i < loaded.movements.size(); ++i)
        loadedIndex.insert(loaded.movements.at(i).id, i);
    // Whatever the load no longer contains goes. Example: own A and B, loaded B and C: A is
    // dropped here, B is overwritten and C appended further down.
    movements.removeIf([&loadedIndex](const ShipsCashMovement &movement) {
        return !loadedIndex.contains(movement.id);
    });
    // Built only after the removal, because removing shifts the positions this index stores.
    QHash<QString, qsizetype> ownIndex;
    for (qsizetype i = 0; i < movements.size(); ++i)
        ownIndex.insert(movements.at(i).id, i);
    for (const ShipsCashMovement &fresh : loaded.movements) {
        const auto own = ownIndex.constFind(fresh.id);
        if (own != ownIndex.constEnd()) {
            // The loaded copy replaces the whole movement, so local changes not yet stored are
            // lost.
            movements[*own] = fresh;
        } else {
            // The position is noted before the append, when size() is still the index the new
            // element will get. Should the same id come twice in the load, the second replaces the
            // first instead of standing beside it.
            ownIndex.insert(fresh.id, movements.size());
            movements.append(fresh);
        }
    }
    // Needed at the end because a date may have changed in place and new movements were simply
    // appended.
    sortMovements();
}

void ShipsCashData::sortMovements()
{
    std::stable_sort(movements.begin(), movements.end(), [](const ShipsCashMovement &a, const ShipsCashMovement &b) {
        // The arguments are swapped to get the newest first. The sort is stable, so movements with
        // the same date keep their order and do not jump about on each reload.
        return isEarlier(b.movementDate, a.movementDate);
    });
}

} // namespace velmar
