/*
 * Books expenses, share lines and settlement payments into a small ledger and checks what the
 * settlement functions make of them. The ledger appends movements in call order, and its list goes
 * with a crew list to functions that work out balances, then the payments that even them out, and
 * one person's view of these. Balances come back in crew order. Share lines and payments refer to
 * other bookings by id, so an expense must be booked before its lines. The last test turns splits
 * into share lines and back and needs English texts in the application state.
 */
#include "app/app_state.h"
#include "ships_cash/ships_cash_settlement.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velmar
{

// GoogleTest finds this printer through the namespace of the argument's type. It must therefore
// stand in velmar itself and not in the unnamed namespace below.
void PrintTo(const CompensationPayment &payment, std::ostream *os)
{
    *os << payment.fromUserName.toStdString() << " -> " << payment.toUserName.toStdString() << ' ' << payment.amount;
}

void PrintTo(const SettlementRow &row, std::ostream *os)
{
    *os << '{' << row.name.toStdString() << ", open " << row.open << ", done " << row.done << '}';
}

namespace
{

// Bookings as the change flows write them, built by a small ledger.
class Ledger
{
public:
    // Tests pick bookings by position, so the order of appending matters: an expense or a share
    // line adds one entry, a settlement payment adds two, the payment and then its counter
    // booking.
    QList<ShipsCashMovement> movements;

    // An expense paid by `payer`; returns its id for share lines.
    QString expense(const CashCrewMember &payer, double amount)
    {
        ShipsCashMovement movement = base(payer, amount);
        // The receiver is a fixed id and no crew member, which sets an expense apart from a
        // payment between two people.
        movement.toUserId = QStringLiteral("shipsCash");
        movement.toUserName = QStringLiteral("shipsCash");
        movements.append(movement);
        return movement.id;
    }

    // Charges a person with part of an expense. The line repeats the expense's payer as sender,
    // names the charged person as receiver and points to the expense by id. The id must come from
    // expense() of the same ledger, because the lookup result is used unchecked.
    void shareLine(const QString &expenseId, const CashCrewMember &person, double share)
    {
        // Points into the movement list, so it may be used only before the append at the end,
        // which can move the entries.
        const ShipsCashMovement *expense = find(expenseId);
        // The amount is zero because the expense already holds the money. The weight goes into
        // shareAmount, so the payer is not credited twice.
        ShipsCashMovement line = base(CashCrewMember{expense->fromUserId, expense->fromUserName, false}, 0.0);
        line.toUserId = person.userId;
        line.toUserName = person.name;
        line.isManualSpec = true;
        line.shareAmount = share;
        line.compensationBookingCounterId = expenseId;
        movements.append(line);
    }

    // A settlement payment from `debtor` to `creditor` with its counter booking.
    void settlementPayment(const CashCrewMember &debtor, const CashCrewMember &creditor, double amount)
    {
        ShipsCashMovement payment = base(debtor, amount);
        payment.toUserId = creditor.userId;
        payment.toUserName = creditor.name;
        // The counter booking runs the other way with the negative amount. For Bob paying Ann 45
        // there is a payment of 45 from Bob to Ann and a counter of -45 from Ann to Bob.
        ShipsCashMovement counter = base(creditor, -amount);
        counter.toUserId = debtor.userId;
        counter.toUserName = debtor.name;
        counter.compensationBooking = true;
        // The counter booking names itself and the payment names the counter, so the pair shares
        // one id. The flag above tells which of the two is the counter.
        counter.compensationBookingCounterId = counter.id;
        payment.compensationBookingCounterId = counter.id;
        movements.append(payment);
        movements.append(counter);
    }

private:
    ShipsCashMovement base(const CashCrewMember &from, double amount)
    {
        ShipsCashMovement movement;
        // Counts from m1. Ids are unique within one ledger only, so bookings of two ledgers must
        // not be mixed.
        movement.id = QStringLiteral("m%1").arg(++m_next);
        movement.shipsCashId = QStringLiteral("cash");
        movement.fromUserId = from.userId;
        movement.fromUserName = from.name;
        movement.amount = amount;
        return movement;
    }

    const ShipsCashMovement *find(const QString &id) const
    {
        for (const ShipsCashMovement &movement : movements) {
            if (movement.id == id)
                return &movement;
        }
        return nullptr;
    }

    int m_next = 0;
};

const CashCrewMember ann{QStringLiteral("a"), QStringLiteral("Ann"), false};
const CashCrewMember bob{QStringLiteral("b"), QStringLiteral("Bob"), false};
const CashCrewMember cid{QStringLiteral("c"), QStringLiteral("Cid"), false};
const CashCrewMember dan{QStringLiteral("d"), QStringLiteral("Dan"), false};

// Takes the member by value, so the shared constants stay included for the other tests.
CashCrewMember excluded(CashCrewMember member)
{
    member.shipsCashExclude = true;
    return member;
}

CompensationPayment pay(const CashCrewMember &from, const CashCrewMember &to, double amount)
{
    return CompensationPayment{from.userId, from.name, to.userId, to.name, amount};
}

QList<double> shares(const QList<CrewBalance> &balances)
{
    QList<double> out;
    for (const CrewBalance &b : balances)
        out.append(b.share);
    return out;
}

QList<double> balancesOf(const QList<CrewBalance> &balances)
{
    QList<double> out;
    for (const CrewBalance &b : balances)
        out.append(b.balance);
    return out;
}

using S = ShipsCashSettlement;

TEST(ShipsCashSettlement, ExcludedMembersStayOutOfEqualSplits)
{
    // Cid is excluded, so the expense of 90 without share lines is split by two, 45 each. Ann paid
    // 90 and bears 45, which leaves her +45.
    const QList<CashCrewMember> crew{ann, bob, excluded(cid)};
    Ledger ledger;
    ledger.expense(ann, 90.0);

    const QList<CrewBalance> balances = S::crewBalances(crew, ledger.movements);
    EXPECT_EQ(shares(balances), (QList<double>{45.0, 45.0, 0.0}));
    EXPECT_EQ(balancesOf(balances), (QList<double>{45.0, -45.0, 0.0}));
    // An excluded member keeps a place in the result, so positions still match the crew list.
    EXPECT_EQ(balances[2].member, excluded(cid));
    EXPECT_EQ(S::compensationPayments(crew, ledger.movements), (QList<CompensationPayment>{pay(bob, ann, 45.0)}));

    // Once the payment is booked, nobody owes anything.
    ledger.settlementPayment(bob, ann, 45.0);
    EXPECT_EQ(balancesOf(S::crewBalances(crew, ledger.movements)), (QList<double>{0.0, 0.0, 0.0}));
    EXPECT_TRUE(S::compensationPayments(crew, ledger.movements).isEmpty());
    // Ann paid 90 and got 45 back, Bob paid 45. Both sums now equal their shares, which is why the
    // balances are zero.
    const ShipsCashBalanceMaps maps = S::ShipsCashBalances(crew, ledger.movements);
    EXPECT_EQ(maps.paid.value(QStringLiteral("a")), 45.0) << "the payment moves 45 from Bob's side to Ann's";
    EXPECT_EQ(maps.paid.value(QStringLiteral("b")), 45.0);

    // An excluded member still bears what share lines charge it.
    Ledger lines;
    const QString fuel = lines.expense(ann, 30.0);
    lines.shareLine(fuel, excluded(cid), 1.0);
    EXPECT_EQ(shares(S::crewBalances(crew, lines.movements)), (QList<double>{0.0, 0.0, 30.0}));
}

TEST(ShipsCashSettlement, ShareLinesWeighTheExpense)
{
    const QList<CashCrewMember> crew{ann, bob, cid};

    const struct {
        const char *name;
        // A share is the expense times the line's weight over the sum of weights: 1 and 3 on 100
        // give 25 and 75. A sum near zero, as 0.0005 here, would make that quotient meaningless,
        // so the lines then count equally.
        QList<double> weights; // Ann's and Bob's share lines
        QList<double> shares;  // Ann, Bob, Cid
    } cases[] = {
        {"weights 1:3", {1.0, 3.0}, {25.0, 75.0, 0.0}},
        {"amounts that add up", {40.0, 60.0}, {40.0, 60.0, 0.0}},
        {"weights that add up to almost nothing split equally", {0.0002, 0.0003}, {50.0, 50.0, 0.0}},
        {"zero weights split equally between the lines", {0.0, 0.0}, {50.0, 50.0, 0.0}},
        {"one line carries all", {0.0, 7.0}, {0.0, 100.0, 0.0}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Ledger ledger;
        // Cid pays but has no share line. Once an expense has lines, people without one bear
        // nothing, so his share stays 0.
        const QString dinner = ledger.expense(cid, 100.0);
        ledger.shareLine(dinner, ann, c.weights[0]);
        ledger.shareLine(dinner, bob, c.weights[1]);
        EXPECT_EQ(shares(S::crewBalances(crew, ledger.movements)), c.shares);
    }

    // A person named by two lines of an expense whose shares add up to nothing is charged twice.
    Ledger twice;
    const QString taxi = twice.expense(cid, 90.0);
    twice.shareLine(taxi, ann, 0.0);
    twice.shareLine(taxi, ann, 0.0);
    twice.shareLine(taxi, bob, 0.0);
    // The equal split goes by lines and not by people: 90 over three lines is 30 each, and Ann has
    // two of them.
    EXPECT_EQ(shares(S::crewBalances(crew, twice.movements)), (QList<double>{60.0, 30.0, 0.0}));
}

TEST(ShipsCashSettlement, GreedyPaymentsSettleTheLargestDebtsFirst)
{
    // Ann +30, Bob +10, Cid −25, Dan −15.
    const QList<CashCrewMember> crew{dan, cid, bob, ann};
    // The crew is listed from debtors to creditors, so the order of the payments below cannot
    // simply come from the crew list. The weights of each expense add up to its amount and so are
    // the charged sums.
    Ledger ledger;
    const QString first = ledger.expense(ann, 30.0);
    ledger.shareLine(first, cid, 25.0);
    ledger.shareLine(first, dan, 5.0);
    const QString second = ledger.expense(bob, 10.0);
    ledger.shareLine(second, dan, 10.0);

    // Cid, the largest debtor, pays his 25 to Ann, the largest creditor, which leaves her 5. Dan
    // fills these 5 and then pays his remaining 10 to Bob.
    EXPECT_EQ(S::compensationPayments(crew, ledger.movements),
              (QList<CompensationPayment>{pay(cid, ann, 25.0), pay(dan, ann, 5.0), pay(dan, bob, 10.0)}));
}

TEST(ShipsCashSettlement, AmountsWithinACentAreSettled)
{
    {
        SCOPED_TRACE("balances of ±0.008");
        const QList<CashCrewMember> crew{ann, bob};
        Ledger ledger;
        // Half of 0.016 is 0.008 for each, below the cent at which a payment would be due.
        ledger.expense(ann, 0.016);
        const QList<CrewBalance> balances = S::crewBalances(crew, ledger.movements);
        EXPECT_TRUE(S::compensationPayments(crew, ledger.movements).isEmpty());
        // The balance itself is not rounded to zero. It still shows as a cent although no payment
        // is proposed for it.
        EXPECT_EQ(formatMoney(balances[0].balance), QStringLiteral("0.01"));
        EXPECT_EQ(formatMoney(balances[1].balance), QStringLiteral("-0.01"));
    }
    {
        // Ann +10.01, Bob +5, Cid −10, Dan −5.01: after Cid pays Ann 10, Ann's remaining cent is settled and
        // no payment of a cent follows.
        SCOPED_TRACE("a rest of a cent");
        const QList<CashCrewMember> crew{ann, bob, cid, dan};
        Ledger ledger;
        const QString first = ledger.expense(ann, 10.01);
        ledger.shareLine(first, cid, 10.0);
        ledger.shareLine(first, dan, 0.01);
        const QString second = ledger.expense(bob, 5.0);
        ledger.shareLine(second, dan, 5.0);
        // Dan owes 5.01 and pays Bob 5, so his last cent is left over just like Ann's and the two
        // are not matched.
        const QList<CompensationPayment> payments = S::compensationPayments(crew, ledger.movements);
        ASSERT_EQ(payments.size(), 2);
        EXPECT_EQ(payments[0].toUserId, ann.userId);
        EXPECT_EQ(payments[0].fromUserId, cid.userId);
        EXPECT_DOUBLE_EQ(payments[0].amount, 10.0);
        EXPECT_EQ(payments[1].toUserId, bob.userId);
        EXPECT_EQ(payments[1].fromUserId, dan.userId);
        // The payment is the smaller of debt and credit, here Bob's 5 and not Dan's 5.01.
        EXPECT_DOUBLE_EQ(payments[1].amount, 5.0);
    }
}

TEST(ShipsCashSettlement, NoPaymentsWithoutParticipants)
{
    Ledger ledger;
    ledger.expense(ann, 90.0);
    // This expense has a share line, so Bob is charged 10 even though he is excluded, while the 90
    // above are charged to nobody. Ann's balance is therefore 100 and Bob's -10.
    const QString lined = ledger.expense(ann, 10.0);
    ledger.shareLine(lined, bob, 1.0);
    // The balances are far from zero, but excluded members take no part in the payments.
    EXPECT_TRUE(S::compensationPayments({excluded(ann), excluded(bob)}, ledger.movements).isEmpty());
    EXPECT_TRUE(S::compensationPayments({}, ledger.movements).isEmpty());
    EXPECT_TRUE(S::crewBalances({}, ledger.movements).isEmpty());
    // Nobody is charged for an expense without lines when everybody is excluded; the payer keeps the credit.
    EXPECT_EQ(balancesOf(S::crewBalances({excluded(ann), excluded(bob)}, ledger.movements)),
              (QList<double>{100.0, -10.0}));
}

TEST(ShipsCashSettlement, MembersWithoutAccountEachBearTheirOwnShare)
{
    // Tom and Uli both have an empty id. Matching by id alone would merge them into one person, so
    // the name has to tell them apart.
    const CashCrewMember tom{QString(), QStringLiteral("Tom"), false};
    const CashCrewMember uli{QString(), QStringLiteral("Uli"), false};
    const QList<CashCrewMember> crew{ann, tom, uli};
    Ledger ledger;
    ledger.expense(ann, 90.0);
    // The 90 are split by three. Each member without an account bears 30 on his own, and Ann keeps
    // 90 - 30 = 60.
    EXPECT_EQ(balancesOf(S::crewBalances(crew, ledger.movements)), (QList<double>{60.0, -30.0, -30.0}));
    EXPECT_EQ(S::compensationPayments(crew, ledger.movements),
              (QList<CompensationPayment>{pay(tom, ann, 30.0), pay(uli, ann, 30.0)}));

    // Bookings name such a member by an empty id and the name.
    Ledger named;
    const QString groceries = named.expense(uli, 40.0);
    named.shareLine(groceries, tom, 1.0);
    EXPECT_EQ(balancesOf(S::crewBalances(crew, named.movements)), (QList<double>{0.0, -40.0, 40.0}));

    named.settlementPayment(tom, uli, 15.0);
    const PersonalSettlement forTom = S::personalSettlement(crew, named.movements, QString(), QStringLiteral("Tom"));
    // Tom's debt of 40 less the 15 already paid leaves 25 open. The row holds the open amount
    // first and the done amount second.
    EXPECT_EQ(forTom.toPay, (QList<SettlementRow>{{QStringLiteral("Uli"), 25.0, 15.0}}));
    EXPECT_TRUE(forTom.toReceive.isEmpty());
    const PersonalSettlement forUli = S::personalSettlement(crew, named.movements, QString(), QStringLiteral("Uli"));
    EXPECT_EQ(forUli.toReceive, (QList<SettlementRow>{{QStringLiteral("Tom"), 25.0, 15.0}}));
}

TEST(ShipsCashSettlement, PersonalSettlementListsOpenAndDonePayments)
{
    const CashCrewMember eve{QStringLiteral("e"), QStringLiteral("eve"), false};
    const QList<CashCrewMember> crew{ann, bob, cid, eve};
    Ledger ledger;
    const QString boat = ledger.expense(ann, 60.0);
    ledger.shareLine(boat, bob, 30.0);
    // Equal weights of 30 on an expense of 60 charge Bob and eve 30 each, and Ann bears nothing.
    ledger.shareLine(boat, eve, 30.0);
    ledger.settlementPayment(bob, ann, 10.0);
    // Bob also paid Cid, who is owed nothing, and a former crew member who is gone from the list.
    ledger.settlementPayment(bob, cid, 5.0);
    const CashCrewMember gone{QStringLiteral("z"), QStringLiteral("Zed"), false};
    ledger.settlementPayment(bob, gone, 2.0);
    // Balances: Ann +50, Bob −13, Cid −5, eve −30.

    const PersonalSettlement forBob = S::personalSettlement(crew, ledger.movements, bob.userId);
    // Bob owed 30 and paid 10, 5 and 2, so 13 is open. People he has paid get a row even when
    // nothing is open towards them, and the name from the booking serves for somebody no longer in
    // the crew.
    EXPECT_EQ(forBob.toPay,
              (QList<SettlementRow>{{QStringLiteral("Ann"), 13.0, 10.0},
                                    {QStringLiteral("Cid"), 0.0, 5.0},
                                    {QStringLiteral("Zed"), 0.0, 2.0}}));
    EXPECT_TRUE(forBob.toReceive.isEmpty()) << "counter bookings are no payments received";

    // The open rows add up to 48 while Ann is owed 50. The missing 2 went to Zed, who is not in
    // the crew list and so cannot be a debtor here.
    const PersonalSettlement forAnn = S::personalSettlement(crew, ledger.movements, ann.userId);
    EXPECT_TRUE(forAnn.toPay.isEmpty());
    // Sorted by character code: upper case before lower case.
    EXPECT_EQ(forAnn.toReceive,
              (QList<SettlementRow>{{QStringLiteral("Bob"), 13.0, 10.0},
                                    {QStringLiteral("Cid"), 5.0, 0.0},
                                    {QStringLiteral("eve"), 30.0, 0.0}}));
}

TEST(ShipsCashSettlement, ShareLinesAreToldApartFromOtherBookings)
{
    Ledger ledger;
    const QString expense = ledger.expense(ann, 50.0);
    ledger.settlementPayment(bob, ann, 5.0);
    // An empty index, used at the end to show that a line naming an unknown booking is not taken
    // for a share line.
    const S::MovementIndex none;
    // Copies and not references, because the list grows further down and an append can move its
    // entries.
    const ShipsCashMovement payment = ledger.movements[1];
    const ShipsCashMovement counter = ledger.movements[2];

    ShipsCashMovement implicitLine; // an older line written without the manual flag
    implicitLine.fromUserId = ann.userId;
    implicitLine.compensationBookingCounterId = expense;
    // Differs from the line above in its payer alone. Without the manual flag the payer must match
    // that of the named expense, so this one is no share line.
    ShipsCashMovement otherPayer = implicitLine;
    otherPayer.fromUserId = bob.userId;
    // The manual flag is enough by itself, even with no expense named and with another payer.
    ShipsCashMovement manual = otherPayer;
    manual.isManualSpec = true;
    manual.compensationBookingCounterId.clear();
    // Naming a counter booking makes this a settlement payment, although it has the same payer as
    // an implicit share line. What kind of booking is named decides between the two.
    ShipsCashMovement namesCounter = implicitLine;
    namesCounter.fromUserId = ann.userId;
    namesCounter.compensationBookingCounterId = counter.id;

    ledger.movements << implicitLine << otherPayer << manual << namesCounter;
    // Built after the additions above, so that it covers the whole list.
    const S::MovementIndex byId = S::indexById(ledger.movements);

    const struct {
        const char *name;
        const ShipsCashMovement &movement;
        bool shareLine;
        bool settlementPayment;
    } cases[] = {
        {"expense", ledger.movements[0], false, false},
        {"settlement payment", payment, false, true},
        {"counter booking", counter, false, false},
        {"same payer, names an expense", implicitLine, true, false},
        {"another payer", otherPayer, false, false},
        {"manual split line", manual, true, false},
        {"names a counter booking", namesCounter, false, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(S::isShareLine(c.movement, byId), c.shareLine);
        EXPECT_EQ(S::isSettlementPayment(c.movement, byId), c.settlementPayment);
    }
    EXPECT_FALSE(S::isShareLine(implicitLine, none)) << "the named movement must exist";
}

// Generated share lines carry a description in the application's language, so these tests need the
// application state with its texts.
class ShareSpecs : public test::AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Fixes the language, because the test compares the description with "Compensation Dan".
        // It comes after the base set-up, which runs first.
        AppState::instance().texts.fill(AppLanguages::en);
    }
};

TEST_F(ShareSpecs, BookingsAndSplitsConvertBothWays)
{
    Ledger ledger;
    const QString dinner = ledger.expense(ann, 100.0);
    ledger.shareLine(dinner, bob, 1.0);
    ledger.shareLine(dinner, cid, 3.0);
    const QString taxi = ledger.expense(bob, 30.0);
    ledger.shareLine(taxi, ann, 0.0);
    ledger.shareLine(taxi, cid, 0.0);
    ledger.expense(cid, 12.0);

    EXPECT_EQ(S::shareSpecsForBooking(ledger.movements[0], ledger.movements),
              (QList<ShareSpec>{{bob.userId, bob.name, 1.0}, {cid.userId, cid.name, 3.0}}));
    // Stored weights are returned as they are, but zero weights come back as the amounts they
    // stand for: 30 over two lines is 15 each.
    EXPECT_EQ(S::shareSpecsForBooking(ledger.movements[3], ledger.movements),
              (QList<ShareSpec>{{ann.userId, ann.name, 15.0}, {cid.userId, cid.name, 15.0}}));
    EXPECT_TRUE(S::shareSpecsForBooking(ledger.movements[6], ledger.movements).isEmpty());

    // Entries are dropped by their size regardless of sign. 0.004 and 0.0 vanish, while -0.005 is
    // just large enough to be kept, so two of the four become lines.
    const QList<ShareSpec> specs{{ann.userId, ann.name, 0.004},
                                 {bob.userId, bob.name, -0.005},
                                 {cid.userId, cid.name, 0.0},
                                 {dan.userId, dan.name, 42.5}};
    // Taken before the call as a lower bound, since the new lines are dated with the moment of
    // their creation.
    const QDateTime before = QDateTime::currentDateTime();
    // The cash id is passed separately and wins over the expense's own id "cash".
    const QList<ShipsCashMovement> lines = S::shareLinesFromSpecs(ledger.movements[0], specs, QStringLiteral("cash9"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].toUserId, bob.userId);
    EXPECT_EQ(lines[0].shareAmount, -0.005);
    const ShipsCashMovement &line = lines[1];
    // A UUID in text form without braces has 36 characters.
    EXPECT_EQ(line.id.size(), 36);
    EXPECT_NE(line.id, lines[0].id);
    EXPECT_EQ(line.description, QStringLiteral("Compensation Dan"));
    EXPECT_EQ(line.fromUserId, ann.userId);
    EXPECT_EQ(line.fromUserName, ann.name);
    EXPECT_EQ(line.toUserId, dan.userId);
    EXPECT_EQ(line.toUserName, dan.name);
    EXPECT_EQ(line.amount, 0.0);
    EXPECT_EQ(line.shareAmount, 42.5);
    EXPECT_TRUE(line.isManualSpec);
    EXPECT_FALSE(line.compensationBooking);
    EXPECT_EQ(line.compensationBookingCounterId, ledger.movements[0].id);
    EXPECT_EQ(line.shipsCashId, QStringLiteral("cash9"));
    EXPECT_TRUE(line.documentName.isEmpty() && line.documentPath.isEmpty());
    EXPECT_GE(line.movementDate.dateTime, before);

    // The new lines read back as the split they came from.
    QList<ShipsCashMovement> rebooked{ledger.movements[0]};
    rebooked.append(lines);
    EXPECT_EQ(S::shareSpecsForBooking(ledger.movements[0], rebooked),
              (QList<ShareSpec>{{bob.userId, bob.name, -0.005}, {dan.userId, dan.name, 42.5}}));
}

} // namespace
} // namespace velmar
