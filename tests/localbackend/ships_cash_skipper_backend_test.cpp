// The skipper's settings of the ship's cash on the shared stand-in: the conversion into another currency in
// one step with its refusals, and who may convert, close or switch the cash, and read it.
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "ships_cash/ships_cash_data.h"
#include "ships_cash/ships_cash_exceptions.h"

#include <gtest/gtest.h>

namespace velmar::skipper_cash_backend_test
{
namespace
{

using namespace cruise_fixture;

// Names how a write ended, as text that can be compared with the tables below and is readable in a
// failed expectation. No exception means stored; each exception without a clause of its own ends
// as refused, so that word covers other failures too.
QString outcomeOf(const std::exception_ptr &error)
{
    if (!error) {
        return QStringLiteral("stored");
    }
    try {
        std::rethrow_exception(error);
    } catch (const ShipsCashConflictException &) {
        return QStringLiteral("conflict");
    } catch (const ShipsCashClosedException &) {
        return QStringLiteral("closed");
    } catch (const ShipsCashCompensatedException &) {
        return QStringLiteral("compensated");
    } catch (const ShipsCashPendingOpenException &) {
        return QStringLiteral("pending open");
    } catch (...) {
        return QStringLiteral("refused");
    }
}

// One cruise with a skipper and a crew member, and an account outside it. The helpers upsert,
// convert and saveCash all run through as(), which changes the acting account and gives back the
// outcome as a word; storedCash and storedAmounts then tell what the backend really holds.
class ShipsCashSkipperBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        skipper = signUp("cash-convert-skipper", QStringLiteral("Ana"));
        crew = signUp("cash-convert-crew", QStringLiteral("Bo"));
        outsider = signUp("cash-convert-outsider", QStringLiteral("Dan"));
        cruise = cruiseOf(skipper, QStringLiteral("Conversion cruise"), {&crew});
        save(skipper, cruise);
    }

    // Only builds the booking, shared by the whole party; it is in the cash once upsert() has sent
    // it.
    [[nodiscard]] ShipsCashMovement expenseOf(const Account &payer, double amount) const
    {
        return ShipsCashMovement::share(QStringLiteral("Diesel"),
                                        QString(),
                                        QString(),
                                        payer.id,
                                        payer.name,
                                        amount,
                                        QString::fromLatin1(ShipsCashMovement::shipsCashParty),
                                        QString::fromLatin1(ShipsCashMovement::shipsCashParty),
                                        cruise.shipsCash.id,
                                        QDateTime::currentDateTime().addDays(-3));
    }

    // Runs a write as the given account and returns its outcome. The account stays the acting one
    // afterwards, so a caller that needs another one has to say so, as each helper here does.
    template <typename Write>
    QString as(const Account &account, Write write)
    {
        actAs(account);
        std::exception_ptr failure;
        // The callable goes in by value: a coroutine lambda reads its captures from the lambda
        // object, and the copy in this frame keeps that object alive until the awaited write has
        // ended.
        test::runTask([](Write write, std::exception_ptr *failure) -> QCoro::Task<> {
            try {
                co_await write();
            } catch (...) {
                *failure = std::current_exception();
            }
        }(write, &failure));
        return outcomeOf(failure);
    }

    // Puts the answered booking, with its new stamp, in place of the one passed in. When the write
    // fails, the exception comes before the assignment and the booking stays as it was.
    QString upsert(const Account &account, ShipsCashMovement *movement)
    {
        const QString cashId = cruise.shipsCash.id;
        return as(account, [movement, cashId]() -> QCoro::Task<> {
            *movement = co_await ShipsCashMovement::shipsCashMovementUpsert(*movement, cashId);
        });
    }

    // Converts into `currency`, each booking's amount times `factor`; the answered bookings go to `out`.
    QString convert(const Account &account,
                    CashCurrency currency,
                    QList<ShipsCashMovement> movements,
                    double factor,
                    QList<ShipsCashMovement> *out = nullptr)
    {
        // The list is a copy, so the caller's bookings keep their old amounts. Only the amount
        // changes; the stamps go along as they were read, and the backend compares them with the
        // stored ones.
        for (ShipsCashMovement &movement : movements) {
            movement.amount *= factor;
        }
        const QString cashId = cruise.shipsCash.id;
        return as(account, [cashId, currency, movements, out]() -> QCoro::Task<> {
            const QList<ShipsCashMovement> answered =
                co_await DatabaseBackendSupabase::instance().shipsCashConvertCurrency({}, cashId, currency, movements);
            // Reached only after a conversion that went through; a refused one leaves the caller's
            // list alone.
            if (out != nullptr) {
                *out = answered;
            }
        });
    }

    // Sends the whole cash, so the caller starts from a copy of cruise.shipsCash and changes the
    // one switch it means.
    QString saveCash(const Account &account, const ShipsCashData &cash)
    {
        const QString cruiseId = cruise.id;
        return as(account, [cash, cruiseId]() -> QCoro::Task<> {
            co_await ShipsCashData::shipsCashSaveAndChange(nullptr, cruiseId, cash, false);
        });
    }

    // Read from the backend and not from the cruise in memory, which the writes of these tests do
    // not update. Empty if there is no such row.
    [[nodiscard]] QJsonObject storedCash() const
    {
        const QJsonArray rows = stored(QStringLiteral("shipsCashData"), QStringLiteral("id=eq.") + cruise.shipsCash.id);
        return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    }

    // Each stored booking's amount, by id.
    [[nodiscard]] QMap<QString, double> storedAmounts() const
    {
        // Keyed by id, so two readings can be compared whole: an added, a missing or a changed
        // booking makes them unequal.
        QMap<QString, double> amounts;
        for (const QJsonValue &row :
             stored(QStringLiteral("shipsCashMovement"), QStringLiteral("shipsCashId=eq.") + cruise.shipsCash.id)) {
            amounts.insert(row[QStringLiteral("id")].toString(), row[QStringLiteral("amount")].toDouble());
        }
        return amounts;
    }

    Account skipper;
    Account crew;
    Account outsider;
    CruisesData cruise;
};

TEST_F(ShipsCashSkipperBackend, TheSkipperConvertsCurrencyAndEveryAmountInOneStep)
{
    ShipsCashMovement diesel = expenseOf(crew, 40.0);
    ShipsCashMovement harbour = expenseOf(skipper, 25.0);
    // Both calls refresh the booking with its stored stamp. Without that the conversion below
    // would send stamps that the backend does not hold.
    ASSERT_EQ(upsert(crew, &diesel), QStringLiteral("stored"));
    ASSERT_EQ(upsert(skipper, &harbour), QStringLiteral("stored"));

    QList<ShipsCashMovement> answered;
    // The list names each booking of the cash; the next test shows that one left out is answered
    // with a conflict.
    ASSERT_EQ(convert(skipper, CashCurrency::dollar, {diesel, harbour}, 1.1, &answered), QStringLiteral("stored"));
    EXPECT_EQ(storedCash()[QStringLiteral("shipsCashCurrency")].toInt(), cashCurrencyIndex(CashCurrency::dollar));
    const QMap<QString, double> amounts = storedAmounts();
    // 40.00 * 1.1 = 44.00 and 25.00 * 1.1 = 27.50. The tolerance is for the factor 1.1, which a
    // double cannot hold exactly.
    EXPECT_NEAR(amounts.value(diesel.id), 44.0, 1e-9);
    EXPECT_NEAR(amounts.value(harbour.id), 27.5, 1e-9);

    // The answer carries the new stamps: the next checked change of a booking is accepted with them, and a
    // second conversion with the stamps read before the first is not.
    ASSERT_EQ(answered.size(), 2);
    // The two still carry the stamps of their upserts, as convert works on copies. The factor 1.0
    // does not matter, since the stamps are outdated.
    EXPECT_EQ(convert(skipper, CashCurrency::euro, {diesel, harbour}, 1.0), QStringLiteral("conflict"));
    ShipsCashMovement changed = answered.first();
    changed.amount = 50.0;
    // Expects the stamp from the answer of the conversion. The one in diesel would be outdated
    // here as well.
    const auto change = [changed, cashId = cruise.shipsCash.id]() -> QCoro::Task<> {
        co_await ShipsCashMovement::shipsCashMovementUpdateChecked(changed.expectedUpdatedAt(), changed, cashId);
    };
    // Sent by the crew member: after a conversion by the skipper, the others can go on working
    // with the new stamps.
    EXPECT_EQ(as(crew, change), QStringLiteral("stored"));
}

TEST_F(ShipsCashSkipperBackend, AConversionIsRefusedWholeWhileTheCashIsNotAsTheSkipperReadIt)
{
    // The first three cases change the bookings behind the skipper's back; in the last three his
    // list is up to date and the state of the cash itself stands in the way.
    const struct {
        const char *what;
        const char *outcome;
    } cases[] = {
        {"a booking added meanwhile", "conflict"},
        {"a booking changed meanwhile", "conflict"},
        {"a booking deleted meanwhile", "conflict"},
        {"a closed cash", "closed"},
        {"a settlement pair stands", "compensated"},
        {"a payment waits for confirmation", "pending open"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The label also chooses the branch below by a word in it, so rewording a case can send it
        // elsewhere. A label with none of these words ends in the last branch, the waiting
        // payment.
        const QString what = QString::fromLatin1(c.what);
        // A new cruise for each case, as a closed cash or a standing pair would spoil the next
        // one. It replaces the member, because the helpers take the cash id from there.
        cruise = cruiseOf(skipper, QStringLiteral("Conversion cruise"), {&crew});
        save(skipper, cruise);
        ShipsCashMovement diesel = expenseOf(crew, 40.0);
        ShipsCashMovement harbour = expenseOf(skipper, 25.0);
        ASSERT_EQ(upsert(crew, &diesel), QStringLiteral("stored"));
        ASSERT_EQ(upsert(skipper, &harbour), QStringLiteral("stored"));
        // What the skipper has on his screen: copies made before the change that follows, with the
        // stamps valid at this moment.
        QList<ShipsCashMovement> read{diesel, harbour};

        if (what.contains(QStringLiteral("added"))) {
            // Stored, but not in the skipper's list: he would convert two of three bookings and
            // leave 9.00 in the old currency.
            ShipsCashMovement late = expenseOf(crew, 9.0);
            ASSERT_EQ(upsert(crew, &late), QStringLiteral("stored"));
        } else if (what.contains(QStringLiteral("changed"))) {
            // The upsert renews the stamp of this copy only; the skipper's list keeps 40.00 with
            // the old stamp.
            ShipsCashMovement changed = diesel;
            changed.amount = 41.0;
            ASSERT_EQ(upsert(crew, &changed), QStringLiteral("stored"));
        } else if (what.contains(QStringLiteral("deleted"))) {
            // The deleted booking stays in the skipper's list, which now names one that is no
            // longer stored.
            const auto removeHarbour = [ids = QStringList{harbour.id}]() -> QCoro::Task<> {
                co_await ShipsCashMovement::shipsCashMovementDeleteByIds(nullptr, ids, false);
            };
            ASSERT_EQ(as(skipper, removeHarbour), QStringLiteral("stored"));
        } else if (what.contains(QStringLiteral("closed"))) {
            // The bookings are untouched, so their stamps still fit and the closed cash is the
            // only reason left to refuse.
            ShipsCashData closed = cruise.shipsCash;
            closed.shipsCashClosed = true;
            ASSERT_EQ(saveCash(skipper, closed), QStringLiteral("stored"));
        } else if (what.contains(QStringLiteral("pair"))) {
            // Bo pays Ana 5: a skipper books the pair.
            ShipsCashMovement counter =
                ShipsCashMovement::share(QString::fromLatin1(ShipsCashMovement::counterBookingDescription),
                                         QString(),
                                         QString(),
                                         skipper.id,
                                         skipper.name,
                                         -5.0,
                                         crew.name,
                                         crew.id,
                                         cruise.shipsCash.id,
                                         QDateTime::currentDateTime());
            // Marks the counter half; both halves then carry its id, the payment through its last
            // argument.
            counter.compensationBooking = true;
            counter.compensationBookingCounterId = counter.id;
            ShipsCashMovement payment = ShipsCashMovement::share(QStringLiteral("to Ana"),
                                                                 QString(),
                                                                 QString(),
                                                                 crew.id,
                                                                 crew.name,
                                                                 5.0,
                                                                 skipper.name,
                                                                 skipper.id,
                                                                 cruise.shipsCash.id,
                                                                 QDateTime::currentDateTime(),
                                                                 false,
                                                                 0.0,
                                                                 counter.id);
            // Two single writes by the skipper, payment first, where the debtor's own settlement
            // sends both in one request.
            ASSERT_EQ(upsert(skipper, &payment), QStringLiteral("stored"));
            ASSERT_EQ(upsert(skipper, &counter), QStringLiteral("stored"));
            // The skipper read the pair too; the lock stamped the expenses, so they are read again.
            read.clear();
            const QJsonArray rows =
                stored(QStringLiteral("shipsCashMovement"), QStringLiteral("shipsCashId=eq.") + cruise.shipsCash.id);
            // Now four bookings, the two expenses and the pair, all with current stamps. With the
            // older list the answer could be a conflict, and the case would not show the refusal
            // for the pair.
            read = ShipsCashMovement::listFromJson(rows, cruise.shipsCash.id);
        } else {
            // A request is no booking, so the skipper's list of two is still complete and up to
            // date.
            const ShipsCashPendingPayment pending =
                ShipsCashPendingPayment::create(cruise.shipsCash.id, crew.id, crew.name, skipper.id, skipper.name, 5.0);
            ASSERT_EQ(as(crew,
                         [pending]() -> QCoro::Task<> {
                             co_await ShipsCashPendingPayment::shipsCashPendingPaymentInsert(pending);
                         }),
                      QStringLiteral("stored"));
        }

        // Taken after the change of the case, so it holds the late 9.00 or the changed 41.00 as
        // well. The refused conversion has to leave exactly this.
        const QMap<QString, double> before = storedAmounts();
        EXPECT_EQ(convert(skipper, CashCurrency::dollar, read, 1.1), QString::fromLatin1(c.outcome));
        EXPECT_EQ(storedAmounts(), before);
        // Amounts and currency are checked together: either one changed alone would turn 40.00
        // euros into another sum.
        EXPECT_EQ(storedCash()[QStringLiteral("shipsCashCurrency")].toInt(), cashCurrencyIndex(CashCurrency::euro));
    }
}

TEST_F(ShipsCashSkipperBackend, ACrewMemberCannotConvertCloseOrSwitchAndAnOutsiderReadsNothing)
{
    ShipsCashMovement diesel = expenseOf(crew, 40.0);
    // The booking now has its current stamp, so the conversions below are not refused for an
    // outdated one.
    ASSERT_EQ(upsert(crew, &diesel), QStringLiteral("stored"));
    const QJsonObject cashBefore = storedCash();

    const struct {
        const char *what;
        // A pointer to the member, so one loop can try each switch by itself.
        bool ShipsCashData::*flag;
    } switches[] = {
        {"closing", &ShipsCashData::shipsCashClosed},
        {"opening the settlement", &ShipsCashData::shipsCashCompensationOpen},
        {"confirmation by the receiver", &ShipsCashData::shipsCashPaymentConfirmation},
    };

    for (const Account *account : {&crew, &outsider}) {
        SCOPED_TRACE(account->name.toStdString());
        EXPECT_EQ(convert(*account, CashCurrency::dollar, {diesel}, 1.1), QStringLiteral("refused"));
        for (const auto &s : switches) {
            SCOPED_TRACE(s.what);
            // A fresh copy each time, so an attempt turns on one switch only and a refusal belongs
            // to that switch.
            ShipsCashData cash = cruise.shipsCash;
            // The member access s.flag binds tighter than the .* operator, so this reads as
            // cash.*(s.flag).
            cash.*s.flag = true;
            EXPECT_EQ(saveCash(*account, cash), QStringLiteral("refused"));
        }
    }
    // Read again after all attempts of both accounts; a write that was answered as refused and
    // still got through would show here.
    const QJsonObject cashAfter = storedCash();
    for (const char *column :
         {"shipsCashCurrency", "shipsCashClosed", "shipsCashCompensationOpen", "shipsCashPaymentConfirmation"}) {
        EXPECT_EQ(cashAfter[QLatin1String(column)], cashBefore[QLatin1String(column)]) << column;
    }
    // One conversion that got through would have left 44.00.
    EXPECT_NEAR(storedAmounts().value(diesel.id), 40.0, 1e-9);

    // An outsider reads neither the cash nor its bookings; the skipper may do what the crew may not.
    EXPECT_TRUE(readAs(outsider, QStringLiteral("shipsCashData"), QStringLiteral("id"), cruise.shipsCash.id).isEmpty());
    EXPECT_TRUE(
        readAs(outsider, QStringLiteral("shipsCashMovement"), QStringLiteral("shipsCashId"), cruise.shipsCash.id)
            .isEmpty());
    ShipsCashData closed = cruise.shipsCash;
    closed.shipsCashClosed = true;
    // The counter-check: the very change refused to the crew member above goes through for the
    // skipper, so the refusal was due to the account and not to the data sent.
    EXPECT_EQ(saveCash(skipper, closed), QStringLiteral("stored"));
    EXPECT_TRUE(storedCash()[QStringLiteral("shipsCashClosed")].toBool());
}

} // namespace
} // namespace velmar::skipper_cash_backend_test
