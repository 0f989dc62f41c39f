/*
 * Tests how the ship's cash records are read from JSON rows, written back and compared, and how
 * money texts and backend errors are formed. The record tests mostly build a row from a literal,
 * pass it through fromJson and check the fields, then check the JSON that the record writes.
 * Amounts, dates and update stamps get the closest look, since a small change in their text or
 * rounding alters what is stored or compared. List reading is checked through the application log
 * as well, because a skipped row leaves its trace there. The money and error tests at the end are
 * tables of inputs with their expected results and run without the application fixture.
 */
#include "app/app_state.h"
#include "platform/log/logger.h"
#include "ships_cash/ships_cash_data.h"
#include "ships_cash/ships_cash_exceptions.h"
#include "support/app_fixture.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

namespace velmar
{
namespace
{

// Text that does not parse, or whose top level is not an object, gives an empty object here. A
// typo in a row literal therefore acts like a row with no fields, and not like a parse failure.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

QDateTime missing()
{
    return QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
}

using test::ZoneGuard;

// The fixture sets the group name for the record tests; one of them reads the log through
// AppState.
class ShipsCashRecords : public test::AppFixture
{
};

// An empty row must give a usable record, and a filled row must win over the fallback cash id
// passed beside it.
TEST_F(ShipsCashRecords, MovementRowsReadWithTheirDefaults)
{
    const ShipsCashMovement bare = ShipsCashMovement::fromJson(QJsonObject(), QStringLiteral("cash1"));
    EXPECT_EQ(bare.shipsCashId, QStringLiteral("cash1"));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(bare.movementDate, (PreciseDateTime{missing(), 0}));
    EXPECT_EQ(bare.updated_at, (PreciseDateTime{missing(), 0}));
    EXPECT_TRUE(bare.updatedAtText.isEmpty());
    EXPECT_FALSE(bare.isLocked());
    EXPECT_EQ(bare.amount, 0.0);
    EXPECT_FALSE(bare.isManualSpec);

    // The row names cash2 while the caller passes cash1. It also mixes a number for amount with a
    // text for shareAmount, and both forms must be accepted.
    const ShipsCashMovement full = ShipsCashMovement::fromJson(object(R"({
        "id":"m1","shipsCashId":"cash2","movementDate":"2026-07-01T08:00:00.000Z","amount":12.5,
        "fromUserId":"a","fromUserName":"Ann","toUserId":"shipsCash","toUserName":"shipsCash",
        "documentPath":"public/x.pdf","documentName":"x.pdf","description":"Diesel","compensationBooking":false,
        "compensationBookingCounterId":"","isManualSpec":false,"shareAmount":"0",
        "updated_at":"2026-07-01T08:00:01.123456+00:00","compensationLockedAt":"2026-07-02T00:00:00Z"})"),
                                                               QStringLiteral("cash1"));
    EXPECT_EQ(full.shipsCashId, QStringLiteral("cash2"));
    // QDateTime equality compares the moment and not the time spec, so the next check is needed to
    // show that the value was turned into local time.
    EXPECT_EQ(full.movementDate.dateTime, QDateTime(QDate(2026, 7, 1), QTime(8, 0), QTimeZone::utc()));
    EXPECT_EQ(full.movementDate.dateTime.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(full.amount, 12.5);
    EXPECT_EQ(full.description, QStringLiteral("Diesel"));
    // The fraction .123456 is split: 123 milliseconds stay in the QDateTime, which can hold no
    // finer part, and the remaining 456 microseconds are kept beside it.
    EXPECT_EQ(full.updated_at.microseconds, 456);
    // A fatal check, because the next line dereferences compensationLockedAt, which must hold a
    // value by then.
    ASSERT_TRUE(full.isLocked());
    EXPECT_EQ(full.compensationLockedAt->dateTime, QDateTime(QDate(2026, 7, 2), QTime(0, 0), QTimeZone::utc()));
}

TEST_F(ShipsCashRecords, AmountsReadFromNumbersAndDecimalTexts)
{
    // Number and text forms of the same amount must read alike. Spaces around a text are ignored,
    // an exponent is allowed (1e3 is 1000), and an explicit null counts as 0, the same as a
    // missing field.
    const struct {
        const char *row;
        double amount;
    } readable[] = {
        {R"({"amount":54})", 54.0},
        {R"({"amount":54.0})", 54.0},
        {R"({"amount":"54"})", 54.0},
        {R"({"amount":"54.0"})", 54.0},
        {R"({"amount":" -12.25 "})", -12.25},
        {R"({"amount":"1e3"})", 1000.0},
        {R"({"amount":null})", 0.0},
    };

    for (const auto &c : readable) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(ShipsCashMovement::fromJson(object(c.row), {}).amount, c.amount);
    }

    // A comma is not taken as a decimal point, a unit after the number is not dropped, and NaN is
    // refused although a plain double parser may accept it. A boolean or an object is refused too,
    // and shareAmount follows the same rule as amount.
    for (const char *row : {R"({"amount":"1,5"})",
                            R"({"amount":"12 EUR"})",
                            R"({"amount":"NaN"})",
                            R"({"amount":true})",
                            R"({"shareAmount":"1.000,00"})",
                            R"({"shareAmount":{}})"}) {
        SCOPED_TRACE(row);
        try {
            (void)ShipsCashMovement::fromJson(object(row), {});
            // Reached only when fromJson did not throw; without this line a wrongly accepted
            // amount would pass unnoticed.
            ADD_FAILURE() << "read an amount that is no decimal number";
        } catch (const InvalidDoubleError &error) {
            // This text matters beyond the exception, since the log line for a skipped row repeats
            // it.
            EXPECT_EQ(error.text(), QStringLiteral("Invalid double"));
        }
    }
    // The strictness is not limited to amounts: a date that cannot be parsed and a number where a
    // text id belongs also make the row fail.
    EXPECT_THROW((void)ShipsCashMovement::fromJson(object(R"({"movementDate":"yesterday"})"), {}), AppError);
    EXPECT_THROW((void)ShipsCashMovement::fromJson(object(R"({"fromUserId":7})"), {}), AppError);
}

TEST_F(ShipsCashRecords, UpdatedAtGoesBackExactlyAsTheBackendSentIt)
{
    // These forms would not survive parsing and formatting in one fixed style: one has an offset
    // of +02:00 and one has no fraction. Only handing back the received text reproduces them
    // exactly.
    const char *stamps[] = {
        "2026-07-01T08:00:01.123456+00:00",
        "2026-07-01T10:00:01.000001+02:00",
        "2026-07-01T08:00:01+00:00",
    };
    for (const char *stamp : stamps) {
        SCOPED_TRACE(stamp);
        QJsonObject row{{QStringLiteral("id"), QStringLiteral("m1")}, {QStringLiteral("updated_at"), stamp}};
        const ShipsCashMovement movement = ShipsCashMovement::fromJson(row, {});
        EXPECT_EQ(movement.expectedUpdatedAt(), QString::fromLatin1(stamp));
        // The stamp is never written back as a column.
        EXPECT_FALSE(movement.toJson(QStringLiteral("c")).contains(QStringLiteral("updated_at")));
        // The update form must leave the stamp out as well.
        EXPECT_FALSE(movement.toUpdateJson(QStringLiteral("c")).contains(QStringLiteral("updated_at")));
    }

    ShipsCashMovement movement = ShipsCashMovement::fromJson(object(R"({"updated_at":"2026-07-01T08:00:01Z"})"), {});
    // After a write, the stamp of the returned row replaces the old one, both as text and as
    // parsed time; .654321 leaves 321 microseconds beside the 654 milliseconds.
    movement.takeUpdatedAt(object(R"({"updated_at":"2026-07-01T08:00:02.654321+00:00"})"));
    EXPECT_EQ(movement.expectedUpdatedAt(), QStringLiteral("2026-07-01T08:00:02.654321+00:00"));
    EXPECT_EQ(movement.updated_at.microseconds, 321);
    movement.takeUpdatedAt(object(R"({"id":"m1"})"));
    EXPECT_EQ(movement.expectedUpdatedAt(), QStringLiteral("2026-07-01T08:00:02.654321+00:00"))
        << "a returned row without a stamp leaves it";

    // A movement never read from the backend expects the stand-in date in UTC.
    EXPECT_EQ(ShipsCashMovement().expectedUpdatedAt(), isoUtcText(PreciseDateTime{missing(), 0}));
}

TEST_F(ShipsCashRecords, StampsTellWhetherTheCashChangedMeanwhile)
{
    // Builds a movement with only an id and a stamp, the two things the cases below vary.
    const auto movement = [](const char *id, const char *stamp) {
        ShipsCashMovement m;
        m.id = QString::fromLatin1(id);
        m.takeUpdatedAt(QJsonObject{{QStringLiteral("updated_at"), QString::fromLatin1(stamp)}});
        return m;
    };
    // The second stamp has no fraction, so both stamp forms take part in the comparison.
    const QList<ShipsCashMovement> before{movement("a", "2025-06-01T10:00:00.123456+00:00"),
                                          movement("b", "2025-06-01T10:05:00+00:00")};

    // Order does not count, but ids, stamps and the number of movements do. The case 123456
    // against 123457 differs by one microsecond and would look equal if only milliseconds were
    // compared. The replaced movement keeps the stamp 10:05, so there only the id gives the change
    // away.
    const struct {
        const char *name;
        QList<ShipsCashMovement> after;
        bool unchanged;
    } cases[] = {
        {"the same, in another order", {before.at(1), before.at(0)}, true},
        {"one changed to the microsecond", {movement("a", "2025-06-01T10:00:00.123457+00:00"), before.at(1)}, false},
        {"one added", {before.at(0), before.at(1), movement("c", "2025-06-01T11:00:00+00:00")}, false},
        {"one removed", {before.at(0)}, false},
        {"one replaced by another id", {before.at(0), movement("c", "2025-06-01T10:05:00+00:00")}, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shipsCashUnchanged(shipsCashStamps(before), shipsCashStamps(c.after)), c.unchanged);
    }
}

TEST_F(ShipsCashRecords, MovementFormsCarryTheFullRecord)
{
    // The date is a whole second in local time, so the round trip at the end of this test loses
    // nothing.
    ShipsCashMovement movement = ShipsCashMovement::share(QStringLiteral("Diesel"),
                                                          QStringLiteral("r.pdf"),
                                                          QStringLiteral("public/r.pdf"),
                                                          QStringLiteral("a"),
                                                          QStringLiteral("Ann"),
                                                          54.0,
                                                          QStringLiteral("shipsCash"),
                                                          QStringLiteral("shipsCash"),
                                                          QStringLiteral("own-cash"),
                                                          QDateTime(QDate(2026, 7, 1), QTime(10, 0)),
                                                          false,
                                                          0.0,
                                                          QString());
    // 36 characters is the length of a UUID written with hyphens and without braces.
    EXPECT_EQ(movement.id.size(), 36);
    // Two calls must never share an id, even when the second gets nothing but empty values.
    EXPECT_NE(movement.id, ShipsCashMovement::share({}, {}, {}, {}, {}, 0, {}, {}, {}, QDateTime()).id);

    const QJsonObject full = movement.toJson(QStringLiteral("written-cash"));
    // QJsonObject returns its keys sorted, so this list must stay alphabetical. It is compared as
    // a whole: a column that is added or dropped fails the test, and compensationLockedAt is not
    // among those written.
    EXPECT_EQ(full.keys(),
              (QStringList{"amount",
                           "compensationBooking",
                           "compensationBookingCounterId",
                           "description",
                           "documentName",
                           "documentPath",
                           "fromUserId",
                           "fromUserName",
                           "id",
                           "isManualSpec",
                           "movementDate",
                           "shareAmount",
                           "shipsCashId",
                           "toUserId",
                           "toUserName"}));
    // The id passed to toJson is written, not the one the movement holds.
    EXPECT_EQ(full.value(u"shipsCashId").toString(), QStringLiteral("written-cash"));
    // The type is checked because amounts may be read from text but must be written as numbers.
    EXPECT_TRUE(full.value(u"amount").isDouble());
    EXPECT_TRUE(full.value(u"shareAmount").isDouble());

    QStringList updateKeys = full.keys();
    // The update form is the full form without the id, so a new column has to appear in both.
    updateKeys.removeOne(QStringLiteral("id"));
    EXPECT_EQ(movement.toUpdateJson(QStringLiteral("written-cash")).keys(), updateKeys);
    // Changing a document sends just these two columns, so the rest of the stored movement is not
    // overwritten.
    EXPECT_EQ(movement.toDocumentUpdateJson().keys(), (QStringList{"documentName", "documentPath"}));

    // The JSON carries written-cash, so the movement's own cash id is put back before the two
    // records are compared; the other fields must survive the trip unaided.
    ShipsCashMovement back = ShipsCashMovement::fromJson(full, {});
    back.shipsCashId = movement.shipsCashId;
    EXPECT_EQ(back, movement);
}

TEST_F(ShipsCashRecords, DatesTravelAsUtcAndComeBackInLocalTime)
{
    // POSIX zone texts count west of Greenwich as positive, so this one means two hours ahead of
    // UTC. The fixed zone makes 10:00 local equal 08:00 UTC on any machine.
    const ZoneGuard zone("<+02>-2");
    ShipsCashMovement movement;
    movement.movementDate = PreciseDateTime{QDateTime(QDate(2026, 7, 1), QTime(10, 0), Qt::LocalTime), 0};
    const QJsonObject json = movement.toJson(QStringLiteral("c"));
    EXPECT_EQ(json.value(u"movementDate").toString(), QStringLiteral("2026-07-01T08:00:00.000Z"));
    const ShipsCashMovement back = ShipsCashMovement::fromJson(json, {});
    EXPECT_EQ(back.movementDate.dateTime.time(), QTime(10, 0));
    EXPECT_EQ(back.movementDate.dateTime.timeSpec(), Qt::LocalTime);

    // Without microseconds the text has three decimals. With 250 of them it has six, .000250, so
    // the finer part is not lost on writing.
    movement.movementDate.microseconds = 250;
    EXPECT_EQ(movement.toJson(QStringLiteral("c")).value(u"movementDate").toString(),
              QStringLiteral("2026-07-01T08:00:00.000250Z"));
}

TEST_F(ShipsCashRecords, OneBrokenBookingDoesNotHideTheOthers)
{
    // Two rows are good and two fail in different ways: m2 has an amount that cannot be read, and
    // the third element is not an object at all.
    const QJsonArray rows = QJsonDocument::fromJson(R"([
        {"id":"m1","amount":10},
        {"id":"m2","amount":"1,5"},
        "not a row",
        {"id":"m3","amount":"2.5"}])")
                                .array();
    const QList<ShipsCashMovement> movements = ShipsCashMovement::listFromJson(
        rows, QStringLiteral("cash1"), QStringLiteral("DatabaseBackendSupabase - shipsCashMovementLoad"));
    // The size check is fatal because the lines below index into the list. The readable rows keep
    // their order, m1 before m3.
    ASSERT_EQ(movements.size(), 2);
    EXPECT_EQ(movements[0].id, QStringLiteral("m1"));
    EXPECT_EQ(movements[1].id, QStringLiteral("m3"));
    EXPECT_EQ(movements[1].amount, 2.5);

    QStringList skipped;
    // Other log entries are filtered out, so the count below covers skipped rows only.
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.message.contains(QStringLiteral("skipped")))
            skipped.append(entry.message);
    }
    ASSERT_EQ(skipped.size(), 2) << skipped.join(u'\n').toStdString();
    // The caller's context comes first, then the reason. The row id is named when there is one; an
    // element that is not an object has none to give.
    EXPECT_EQ(skipped[0],
              QStringLiteral("DatabaseBackendSupabase - shipsCashMovementLoad: Invalid double (row m2 skipped)"));
    EXPECT_EQ(skipped[1],
              QStringLiteral("DatabaseBackendSupabase - shipsCashMovementLoad: row is not an object (row skipped)"));

    // Pending payments follow the same rule: p1 is dropped and p2 remains.
    const QList<ShipsCashPendingPayment> pending = ShipsCashPendingPayment::listFromJson(
        QJsonDocument::fromJson(R"([{"id":"p1","amount":"x"},{"id":"p2","amount":"5"}])").array());
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].id, QStringLiteral("p2"));
}

TEST_F(ShipsCashRecords, CashReadsItsMapAndWritesTwoForms)
{
    // The balance may arrive as a number or as a text, like the amounts of a movement.
    const ShipsCashData fromNumber = ShipsCashData::fromJson(object(R"({"id":"c1","saldo":90})"));
    const ShipsCashData fromText = ShipsCashData::fromJson(object(R"({"id":"c1","saldo":"90.0"})"));
    EXPECT_EQ(fromNumber.saldo, 90.0);
    EXPECT_EQ(fromText.saldo, 90.0);
    EXPECT_EQ(fromNumber.shipsCashCurrency, CashCurrency::unknown) << "a missing index reads as 0";
    EXPECT_EQ(fromNumber.creationDateTime, (PreciseDateTime{missing(), 0}));
    EXPECT_THROW((void)ShipsCashData::fromJson(object(R"({"saldo":"90,0"})")), InvalidDoubleError);
    // Index 8 is one past the last currency, and 1.5 must not be cut down to 1. A bad index fails
    // the row instead of turning into unknown.
    for (const char *bad :
         {R"({"shipsCashCurrency":8})", R"({"shipsCashCurrency":-1})", R"({"shipsCashCurrency":1.5})"})
        EXPECT_THROW((void)ShipsCashData::fromJson(object(bad)), AppError) << bad;

    // fromJson keeps the saldo of the map even though there are no movements to add up; fromRow,
    // tested further down, does not.
    const ShipsCashData cash = ShipsCashData::fromJson(object(R"({
        "id":"c1","saldo":12,"creationDateTime":"2026-06-30T12:00:00Z","shipsCashCurrency":4,
        "shipsCashClosed":true,"shipsCashCompensationOpen":true,"shipsCashPaymentConfirmation":true})"));
    EXPECT_EQ(cash.shipsCashCurrency, CashCurrency::britishPound);
    EXPECT_TRUE(cash.shipsCashClosed && cash.shipsCashCompensationOpen && cash.shipsCashPaymentConfirmation);

    const QJsonObject payload = cash.toJson(QStringLiteral("cruise1"));
    // cruisesId comes from the argument of toJson, as the cash was read without one.
    EXPECT_EQ(payload.keys(),
              (QStringList{"creationDateTime",
                           "cruisesId",
                           "id",
                           "saldo",
                           "shipsCashClosed",
                           "shipsCashCompensationOpen",
                           "shipsCashCurrency",
                           "shipsCashPaymentConfirmation"}));
    EXPECT_EQ(payload.value(u"saldo").toDouble(), 12.0);
    EXPECT_EQ(payload.value(u"shipsCashCurrency").toInt(), 4);
    EXPECT_EQ(payload.value(u"creationDateTime").toString(), QStringLiteral("2026-06-30T12:00:00.000Z"));
    // The table form must equal the full form in everything but saldo, which is worked out from
    // the movements and not stored with the row.
    QJsonObject withoutSaldo = payload;
    withoutSaldo.remove(QStringLiteral("saldo"));
    EXPECT_EQ(cash.toTableJson(QStringLiteral("cruise1")), withoutSaldo);

    // A loaded row's saldo is the sum of its movements, whatever the row says.
    QList<ShipsCashMovement> movements(3);
    // The third movement keeps its default amount of 0, so the sum is 40 + 50 + 0 = 90 and the
    // row's saldo of 1 is ignored.
    movements[0].amount = 40.0;
    movements[1].amount = 50.0;
    const ShipsCashData loaded = ShipsCashData::fromRow(object(R"({"id":"c1","saldo":1})"), movements);
    EXPECT_EQ(loaded.saldo, 90.0);

    // A new cash starts in euro, whereas a row without a currency index reads as unknown.
    const ShipsCashData fresh = ShipsCashData::newDefault();
    EXPECT_EQ(fresh.id.size(), 36);
    EXPECT_EQ(fresh.shipsCashCurrency, CashCurrency::euro);
    EXPECT_EQ(fresh.creationDateTime.dateTime, missing());
    EXPECT_TRUE(fresh.movements.isEmpty());
}

TEST_F(ShipsCashRecords, MergeTakesTheLoadedStateAndOrdersNewestFirst)
{
    // Makes a movement at noon on the given day of July 2026, so the day alone decides the order.
    const auto at = [](int day, const char *id, double amount) {
        ShipsCashMovement movement;
        movement.id = QString::fromLatin1(id);
        movement.amount = amount;
        movement.movementDate = PreciseDateTime{QDateTime(QDate(2026, 7, day), QTime(12, 0)), 0};
        return movement;
    };
    ShipsCashData cash = ShipsCashData::newDefault();
    // newDefault creates a fresh id, so it has to be remembered before the merge to show that the
    // merge leaves it alone.
    const QString ownId = cash.id;
    cash.movements = {at(3, "kept", 10.0), at(2, "gone", 20.0)};

    ShipsCashData loaded;
    loaded.id = QStringLiteral("other");
    loaded.saldo = 45.0;
    loaded.shipsCashClosed = true;
    loaded.shipsCashCurrency = CashCurrency::dollar;
    // The loaded list is out of order on purpose. It shares one id with the current list, lacks
    // "gone" and brings two new ones.
    loaded.movements = {at(1, "new-old", 5.0), at(4, "new-newest", 10.0), at(3, "kept", 30.0)};
    loaded.movements[2].description = QStringLiteral("changed");

    cash.mergeFrom(loaded);
    // The cash keeps its identity, while balance, flags and currency come from the loaded state.
    EXPECT_EQ(cash.id, ownId);
    EXPECT_EQ(cash.saldo, 45.0);
    EXPECT_TRUE(cash.shipsCashClosed);
    EXPECT_EQ(cash.shipsCashCurrency, CashCurrency::dollar);
    QStringList ids;
    for (const ShipsCashMovement &movement : std::as_const(cash.movements))
        ids.append(movement.id);
    // By day the order is 4, 3, 1, newest first. The movement "gone" disappears, so the merge does
    // not keep movements that the loaded state lacks.
    EXPECT_EQ(ids, (QStringList{"new-newest", "kept", "new-old"}));
    // For the shared id the loaded version wins: 30 replaces 10, and the new description comes
    // with it.
    EXPECT_EQ(cash.movements[1].amount, 30.0);
    EXPECT_EQ(cash.movements[1].description, QStringLiteral("changed"));

    // The merged movements add up to 10 + 30 + 5 = 45, the same as the loaded saldo, so
    // recomputing must change nothing.
    cash.recomputeSaldo();
    EXPECT_EQ(cash.saldo, 45.0);
}

TEST_F(ShipsCashRecords, PendingPaymentsAndCurrencies)
{
    const ShipsCashPendingPayment payment = ShipsCashPendingPayment::create(QStringLiteral("c1"),
                                                                            QStringLiteral("b"),
                                                                            QStringLiteral("Bob"),
                                                                            QStringLiteral("a"),
                                                                            QStringLiteral("Ann"),
                                                                            45);
    EXPECT_EQ(payment.id.size(), 36);
    const QJsonObject insert = payment.toJson();
    EXPECT_EQ(insert.keys(),
              (QStringList{"amount", "fromUserId", "fromUserName", "id", "shipsCashId", "toUserId", "toUserName"}));
    // Comparing whole records covers the fields not checked one by one.
    EXPECT_EQ(ShipsCashPendingPayment::fromJson(insert), payment);
    EXPECT_EQ(ShipsCashPendingPayment::fromJson(object(R"({"amount":"45.50"})")).amount, 45.5);

    // The index is what a cash row stores for its currency, so it must stay tied to the same
    // currency in both directions; otherwise stored rows would read as another one.
    const struct {
        int index;
        CashCurrency currency;
        const char *iso;
        const char *symbol;
        const char *text;
    } currencies[] = {
        {0, CashCurrency::unknown, "", "", "CashCurrency.unknown"},
        {1, CashCurrency::euro, "EUR", "€", "CashCurrency.euro"},
        {2, CashCurrency::dollar, "USD", "$", "CashCurrency.dollar"},
        {3, CashCurrency::canadianDollar, "CAD", "C$", "CashCurrency.canadianDollar"},
        {4, CashCurrency::britishPound, "GBP", "£", "CashCurrency.britishPound"},
        {5, CashCurrency::danishKrone, "DKK", "dkr", "CashCurrency.danishKrone"},
        {6, CashCurrency::swedishKrona, "SEK", "skr", "CashCurrency.swedishKrona"},
        {7, CashCurrency::norwegianKrone, "NOK", "nkr", "CashCurrency.norwegianKrone"},
    };

    for (const auto &c : currencies) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cashCurrencyFromIndex(c.index), c.currency);
        EXPECT_EQ(cashCurrencyIndex(c.currency), c.index);
        // The expected texts are decoded as UTF-8 because some symbols, such as € and £, lie
        // outside ASCII.
        EXPECT_EQ(cashCurrencyIsoCode(c.currency), QString::fromUtf8(c.iso));
        EXPECT_EQ(cashCurrencySymbol(c.currency), QString::fromUtf8(c.symbol));
        EXPECT_EQ(cashCurrencyText(c.currency), QString::fromUtf8(c.text));
    }
    // The lookup answers an index out of range with an empty optional; turning that into an error
    // is left to the code that reads a row.
    EXPECT_FALSE(cashCurrencyFromIndex(8).has_value());
    // The enumerator ends in an underscore because delete is a C++ keyword, and the text must not
    // show it.
    EXPECT_EQ(shipsCashChangeEventText(ShipsCashChangeEvent::delete_), QStringLiteral("ShipsCashChangeEvent.delete"));
    EXPECT_EQ(shipsCashChangeEventText(ShipsCashChangeEvent::update), QStringLiteral("ShipsCashChangeEvent.update"));
}

TEST(ShipsCashMoney, ExactHalvesRoundAwayFromZeroInDecimal)
{
    // Halves are judged on the decimal digits, not on the binary value: 1.005 is stored slightly
    // below the half and would otherwise give 1.00. A half moves away from zero, so 0.125 gives
    // 0.13 and not the even 0.12. A negative amount that rounds to zero loses its sign, as -0.004
    // shows, and 99.995 carries through to 100.00.
    const struct {
        double amount;
        const char *text;
    } cases[] = {
        {0.125, "0.13"},
        {-0.125, "-0.13"},
        {1.005, "1.01"}, // 1.00499999999999989… in binary
        {2.675, "2.68"},
        {1.115, "1.12"},
        {0.008, "0.01"},
        {-0.008, "-0.01"},
        {0.004999, "0.00"},
        {-0.004, "0.00"},
        {45.0, "45.00"},
        {99.995, "100.00"},
        {1234567.891, "1234567.89"},
        {0.0, "0.00"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(formatMoney(c.amount), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(formatMoney(QStringLiteral("€"), 12.5), QStringLiteral("€ 12.50"));
    // An empty symbol must not leave its separating space behind.
    EXPECT_EQ(formatMoney(QString(), 12.5), QStringLiteral("12.50"));
}

TEST(ShipsCashExceptions, TextFormsAndBackendErrors)
{
    EXPECT_EQ(ShipsCashConflictException(QStringLiteral("m-1")).text(),
              QStringLiteral("ShipsCashConflictException(movementId: m-1)"));
    EXPECT_EQ(ShipsCashConflictException(QStringLiteral("m-1")).movementId(), QStringLiteral("m-1"));
    EXPECT_EQ(ShipsCashClosedException().text(), QStringLiteral("ShipsCashClosedException()"));
    EXPECT_EQ(ShipsCashCompensatedException().text(), QStringLiteral("ShipsCashCompensatedException()"));
    EXPECT_EQ(ShipsCashPendingGoneException().text(), QStringLiteral("ShipsCashPendingGoneException()"));
    EXPECT_EQ(ShipsCashPendingExistsException().text(), QStringLiteral("ShipsCashPendingExistsException()"));
    EXPECT_EQ(ShipsCashPendingOpenException().text(), QStringLiteral("ShipsCashPendingOpenException()"));

    // Stands for the exception type a case should produce, with none for an error that has no
    // domain meaning.
    enum class Kind { none, closed, compensated, gone, exists, conflict, pendingOpen };

    // The same message can mean different things per operation: 23505 is an existing payment for
    // pendingInsert but nothing special for change. The marker is found inside longer texts and
    // even without a code. When two markers appear, the order of checks decides: for
    // pendingConfirm, gone comes before closed, and closed before compensated.
    const struct {
        ShipsCashOperation operation;
        const char *message;
        const char *code;
        Kind kind;
    } cases[] = {
        {ShipsCashOperation::change, "P0001: ships_cash_closed", "P0001", Kind::closed},
        {ShipsCashOperation::change, "ships_cash_compensated", "P0001", Kind::compensated},
        {ShipsCashOperation::change, "ships_cash_pending_gone", "P0001", Kind::none},
        {ShipsCashOperation::change, "duplicate key", "23505", Kind::none},
        {ShipsCashOperation::pendingConfirm, "ships_cash_pending_gone; ships_cash_closed", "", Kind::gone},
        {ShipsCashOperation::pendingConfirm, "ships_cash_closed and ships_cash_compensated", "", Kind::closed},
        {ShipsCashOperation::pendingInsert, "duplicate key value", "23505", Kind::exists},
        {ShipsCashOperation::pendingInsert, "ships_cash_closed", "P0001", Kind::none},
        {ShipsCashOperation::change, "timeout", "", Kind::none},
        {ShipsCashOperation::change, "ships_cash_pending_open", "P0001", Kind::none},
        {ShipsCashOperation::convert, "ships_cash_conflict: m-7", "40001", Kind::conflict},
        {ShipsCashOperation::convert, "ships_cash_pending_open", "P0001", Kind::pendingOpen},
        {ShipsCashOperation::convert, "ships_cash_closed", "P0001", Kind::closed},
        {ShipsCashOperation::convert, "ships_cash_compensated", "P0001", Kind::compensated},
        {ShipsCashOperation::convert, "only a skipper converts the ship's cash", "42501", Kind::none},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const std::exception_ptr error =
            shipsCashDomainError(c.operation, QString::fromLatin1(c.message), QString::fromLatin1(c.code));
        // A null pointer from shipsCashDomainError means that no domain error applies, so the kind
        // stays none.
        Kind kind = Kind::none;
        if (error) {
            // An exception_ptr does not reveal its type, so it is thrown again and sorted by the
            // handlers. A type without a handler here would leave the test body and fail the test.
            try {
                std::rethrow_exception(error);
            } catch (const ShipsCashClosedException &) {
                kind = Kind::closed;
            } catch (const ShipsCashCompensatedException &) {
                kind = Kind::compensated;
            } catch (const ShipsCashPendingGoneException &) {
                kind = Kind::gone;
            } catch (const ShipsCashPendingExistsException &) {
                kind = Kind::exists;
            } catch (const ShipsCashConflictException &conflict) {
                kind = Kind::conflict;
                // The id after the colon in the message must reach the exception; m-7 comes from
                // the single conflict case in the table.
                EXPECT_EQ(conflict.movementId(), QStringLiteral("m-7"));
            } catch (const ShipsCashPendingOpenException &) {
                kind = Kind::pendingOpen;
            }
        }
        EXPECT_EQ(kind, c.kind);
    }
}

} // namespace
} // namespace velmar
