/*
 * Works out what each person paid into and owes the ship's cash, and which payments even that out.
 * The public operations first build a People table, which maps ids and names to slots, and an
 * index of movements by id; balancesOf() then adds up paid amounts and shares per slot. settle()
 * pairs members with positive and negative balances on top of those sums, and its payments feed
 * both compensationPayments() and personalSettlement(). The index points into the movement list,
 * so that list must stay unchanged and alive while the index is in use.
 */
#include "ships_cash/ships_cash_settlement.h"

#include "app/app_state.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmar
{
namespace
{

// Balance keys of the crew: the user id, or for a member without an account a key of its own, so that two
// such members never share one balance. A booking that names a person by an empty id belongs to the first
// member without an account who has that name. Each key gets a slot in the sums; people outside the crew
// get theirs when first met.
class People
{
public:
    // For a crew of "u1", Bo without an id and a second Bo without an id, the keys are "u1",
    // "#member:1" and "#member:2" in slots 0, 1 and 2. A booking with an empty id and the name Bo
    // goes to "#member:1".
    explicit People(const QList<CashCrewMember> &crew)
    {
        m_memberSlots.reserve(crew.size());
        for (qsizetype i = 0; i < crew.size(); ++i) {
            const CashCrewMember &member = crew.at(i);
            QString key = member.userId;
            if (key.isEmpty()) {
                key = ShipsCashSettlement::accountlessKey(i);
                // Only the first member of a name is entered; a plain insert would hand the name's
                // bookings to the last one.
                if (!m_accountlessByName.contains(member.name))
                    m_accountlessByName.insert(member.name, key);
            }
            m_memberSlots.append(slotOf(key));
        }
    }

    [[nodiscard]] int memberSlot(qsizetype index) const { return m_memberSlots.at(index); }

    [[nodiscard]] const QString &memberKey(qsizetype index) const { return m_keys.at(memberSlot(index)); }

    // A filled id is used as it is, whatever the name says. An empty id whose name matches no
    // member without an account stays empty, so such people share one key. Unlike slot(), this
    // creates no slot.
    [[nodiscard]] QString key(const QString &userId, const QString &name) const
    {
        if (!userId.isEmpty() || m_accountlessByName.isEmpty())
            return userId;
        return m_accountlessByName.value(name);
    }

    // The slot of the person a booking names.
    int slot(const QString &userId, const QString &name) { return slotOf(key(userId, name)); }

    [[nodiscard]] int slotCount() const { return static_cast<int>(m_keys.size()); }

    [[nodiscard]] const QString &slotKey(int slot) const { return m_keys.at(slot); }

private:
    // Slots are numbered from 0 in order of first use and are never given back, so m_keys at a
    // slot and m_slotByKey are each other's inverse.
    int slotOf(const QString &key)
    {
        const auto found = m_slotByKey.constFind(key);
        if (found != m_slotByKey.constEnd())
            return *found;
        const int slot = static_cast<int>(m_keys.size());
        m_slotByKey.insert(key, slot);
        m_keys.append(key);
        return slot;
    }

    QStringList m_keys;
    QHash<QString, int> m_slotByKey;
    QList<int> m_memberSlots;
    QHash<QString, QString> m_accountlessByName;
};

// What each slot paid and what its shares add up to.
struct Sums {
    std::vector<double> paid;
    std::vector<double> share;

    // Both vectors grow together and never shrink, since bookings can bring in people, and so
    // slots, after the sums were first sized.
    void grow(int count)
    {
        if (static_cast<std::size_t>(count) > paid.size()) {
            paid.resize(static_cast<std::size_t>(count), 0.0);
            share.resize(static_cast<std::size_t>(count), 0.0);
        }
    }

    void addPaid(int slot, double amount)
    {
        grow(slot + 1);
        paid[static_cast<std::size_t>(slot)] += amount;
    }

    void addShare(int slot, double amount)
    {
        grow(slot + 1);
        share[static_cast<std::size_t>(slot)] += amount;
    }

    // Does not grow the vectors, so the slot must already be covered. Crew slots are, because
    // balancesOf() sizes the sums for them before adding anything.
    [[nodiscard]] double balance(int slot) const
    {
        return paid[static_cast<std::size_t>(slot)] - share[static_cast<std::size_t>(slot)];
    }
};

// Runs over the movements twice: the first pass gathers share lines under the movement they name,
// the second books amounts and charges shares. `byId` must be built from this very list, because
// positions come from subtracting pointers. `people` gains slots for persons outside the crew.
Sums balancesOf(const QList<CashCrewMember> &crew,
                People &people,
                const QList<ShipsCashMovement> &movements,
                const ShipsCashSettlement::MovementIndex &byId)
{
    // The share lines of each movement, by the position of the movement they name.
    const ShipsCashMovement *first = movements.constData();
    std::vector<bool> shareLine(static_cast<std::size_t>(movements.size()));
    std::vector<std::vector<const ShipsCashMovement *>> lines(static_cast<std::size_t>(movements.size()));
    for (qsizetype i = 0; i < movements.size(); ++i) {
        const ShipsCashMovement &movement = movements.at(i);
        if (!ShipsCashSettlement::isShareLine(movement, byId))
            continue;
        shareLine[static_cast<std::size_t>(i)] = true;
        // A manual line whose counter id finds no movement is still marked as a share line, so it
        // is neither booked as a payment nor charged to anyone.
        if (const ShipsCashMovement *named = byId.value(movement.compensationBookingCounterId))
            lines[static_cast<std::size_t>(named - first)].push_back(&movement);
    }

    Sums sums;
    sums.grow(people.slotCount());
    std::vector<int> participants;
    for (qsizetype i = 0; i < crew.size(); ++i) {
        if (!crew.at(i).shipsCashExclude)
            participants.push_back(people.memberSlot(i));
    }

    for (qsizetype i = 0; i < movements.size(); ++i) {
        if (shareLine[static_cast<std::size_t>(i)])
            continue;
        const ShipsCashMovement &movement = movements.at(i);
        sums.addPaid(people.slot(movement.fromUserId, movement.fromUserName), movement.amount);
        // Counter bookings and settlement payments only raise the payer's paid sum; they are not
        // expenses, so nobody is charged a share of them.
        if (movement.compensationBooking || ShipsCashSettlement::isSettlementPayment(movement, byId))
            continue;

        // Lines name a movement by id; when two movements share an id, the one the index holds has them.
        const std::vector<const ShipsCashMovement *> &expenseLines =
            lines[static_cast<std::size_t>(byId.value(movement.id, &movement) - first)];
        double sum = 0.0;
        for (const ShipsCashMovement *line : expenseLines)
            sum += line->shareAmount;
        // The share amounts act as weights: 90 with lines of 1 and 2 charges 30 and 60. The
        // threshold keeps the division away from a sum near zero, and the absolute value lets
        // negative sums count as well.
        if (!expenseLines.empty() && std::fabs(sum) > ShipsCashSettlement::shareSumThreshold) {
            for (const ShipsCashMovement *line : expenseLines) {
                sums.addShare(people.slot(line->toUserId, line->toUserName), movement.amount / sum * line->shareAmount);
            }
        } else if (!expenseLines.empty()) {
            // The lines add up to nearly nothing, so only the persons they name matter: 90 with
            // three lines charges 30 per line. Someone named on two lines bears two parts.
            const double part = movement.amount / static_cast<double>(expenseLines.size());
            for (const ShipsCashMovement *line : expenseLines)
                sums.addShare(people.slot(line->toUserId, line->toUserName), part);
        } else if (!participants.empty()) {
            // Without lines the members not excluded split the amount, so 90 among two is 45 each.
            // With no such member the amount stays in the payer's paid sum and is charged to
            // nobody.
            const double part = movement.amount / static_cast<double>(participants.size());
            for (int slot : participants)
                sums.addShare(slot, part);
        }
    }
    return sums;
}

struct OpenBalance {
    qsizetype member = 0; // index in the crew list
    // Positive for a creditor and negative for a debtor; payments move it towards zero.
    double rest = 0.0;
};

// The keys travel with the payment because members without an account all have an empty user id
// there and could not be told apart by it.
struct KeyedPayment {
    CompensationPayment payment;
    QString fromKey;
    QString toKey;
};

// If one of three members paid 90 for all, the balances are +60, -30 and -30. The first round pays
// 30 and leaves the creditor 30 open, the second pays the other 30, and both sides are settled.
std::vector<KeyedPayment> settle(const QList<CashCrewMember> &crew,
                                 People &people,
                                 const QList<ShipsCashMovement> &movements,
                                 const ShipsCashSettlement::MovementIndex &byId)
{
    const bool anyParticipant = std::any_of(crew.cbegin(), crew.cend(), [](const CashCrewMember &member) {
        return !member.shipsCashExclude;
    });
    // Also covers an empty crew. With everyone excluded there are no payments, even if share lines
    // left balances open.
    if (!anyParticipant)
        return {};

    const Sums sums = balancesOf(crew, people, movements, byId);
    std::vector<OpenBalance> creditors;
    std::vector<OpenBalance> debtors;
    // Only crew members are paired. Balances of people outside the crew are passed over, so
    // credits and debts need not cancel out, and what remains when one side runs out stays open.
    for (qsizetype i = 0; i < crew.size(); ++i) {
        const double balance = sums.balance(people.memberSlot(i));
        // Not-a-number fails both tests and leaves the member out.
        if (balance > ShipsCashSettlement::settledThreshold)
            creditors.push_back(OpenBalance{i, balance});
        else if (balance < -ShipsCashSettlement::settledThreshold)
            debtors.push_back(OpenBalance{i, balance});
    }
    // The stable sort keeps crew order among equal balances, so the same input gives the same
    // payments.
    std::stable_sort(creditors.begin(), creditors.end(), [](const OpenBalance &a, const OpenBalance &b) {
        return a.rest > b.rest;
    });
    std::stable_sort(debtors.begin(), debtors.end(), [](const OpenBalance &a, const OpenBalance &b) {
        return a.rest < b.rest;
    });

    std::vector<KeyedPayment> payments;
    std::size_t c = 0;
    std::size_t d = 0;
    while (c < creditors.size() && d < debtors.size()) {
        OpenBalance &creditor = creditors[c];
        OpenBalance &debtor = debtors[d];
        const double amount = std::min(creditor.rest, std::fabs(debtor.rest));
        if (amount > ShipsCashSettlement::settledThreshold) {
            const CashCrewMember &from = crew.at(debtor.member);
            const CashCrewMember &to = crew.at(creditor.member);
            payments.push_back(KeyedPayment{CompensationPayment{from.userId, from.name, to.userId, to.name, amount},
                                            people.memberKey(debtor.member),
                                            people.memberKey(creditor.member)});
            creditor.rest -= amount;
            debtor.rest += amount;
        }
        // Taking the smaller of the two rests brings that side to zero. A rest within 0.01 counts
        // as settled, so both indexes can move on in one round.
        if (std::fabs(creditor.rest) <= ShipsCashSettlement::settledThreshold)
            ++c;
        if (std::fabs(debtor.rest) <= ShipsCashSettlement::settledThreshold)
            ++d;
    }
    return payments;
}

// Sums per person in the order the persons were first met.
class OrderedSums
{
public:
    void add(const QString &key, double amount)
    {
        // The test has to come before the addition, because operator[] creates the missing entry.
        if (!m_sums.contains(key))
            m_order.append(key);
        m_sums[key] += amount;
    }

    // The sum under `key` (0 when none); the key is gone afterwards.
    double take(const QString &key)
    {
        if (!m_sums.contains(key))
            return 0.0;
        m_order.removeOne(key);
        return m_sums.take(key);
    }

    [[nodiscard]] const QStringList &keys() const { return m_order; }

    [[nodiscard]] double value(const QString &key) const { return m_sums.value(key); }

private:
    // QHash has no dependable order, so the order of first use is kept here; both members hold the
    // same keys.
    QStringList m_order;
    QHash<QString, double> m_sums;
};

} // namespace

// When ids repeat, the later movement replaces the earlier one in the index.
ShipsCashSettlement::MovementIndex ShipsCashSettlement::indexById(const QList<ShipsCashMovement> &movements)
{
    MovementIndex index;
    index.reserve(movements.size());
    for (const ShipsCashMovement &movement : movements)
        index.insert(movement.id, &movement);
    return index;
}

// Keeps one entry per crew member in the same order, since the keys of members without an account
// are made from their index.
QList<CashCrewMember> cashCrewMembers(const QList<CrewData> &crew)
{
    QList<CashCrewMember> members;
    members.reserve(crew.size());
    for (const CrewData &member : crew)
        members.append(CashCrewMember{member.userId, member.name, member.shipsCashExclude});
    return members;
}

// The key depends on the place in the list, so keys can be compared only between results for the
// same crew order.
QString ShipsCashSettlement::accountlessKey(qsizetype crewIndex)
{
    // '#' never starts a user id (a UUID), so the key cannot meet a real one.
    return QStringLiteral("#member:") + QString::number(crewIndex);
}

bool ShipsCashSettlement::isShareLine(const ShipsCashMovement &movement, const MovementIndex &movementsById)
{
    if (movement.isManualSpec)
        return true;
    // An empty counter id names nothing; without this test it could match a movement that has an
    // empty id itself.
    if (movement.compensationBooking || movement.compensationBookingCounterId.isEmpty())
        return false;
    const ShipsCashMovement *target = movementsById.value(movement.compensationBookingCounterId);
    // The payer must match, so a movement that points at someone else's expense remains a payment
    // of its own.
    return target != nullptr && !target->compensationBooking && target->fromUserId == movement.fromUserId;
}

// Whether the named movement is a counter booking separates this from the counter id case of
// isShareLine(), so one movement cannot meet both. The manual flag is not looked at here.
bool ShipsCashSettlement::isSettlementPayment(const ShipsCashMovement &movement, const MovementIndex &movementsById)
{
    if (movement.compensationBooking || movement.compensationBookingCounterId.isEmpty())
        return false;
    const ShipsCashMovement *target = movementsById.value(movement.compensationBookingCounterId);
    return target != nullptr && target->compensationBooking;
}

ShipsCashBalanceMaps ShipsCashSettlement::ShipsCashBalances(const QList<CashCrewMember> &crew,
                                                            const QList<ShipsCashMovement> &movements)
{
    People people(crew);
    const Sums sums = balancesOf(crew, people, movements, indexById(movements));
    ShipsCashBalanceMaps maps;
    // Runs after balancesOf(), so the slots include people outside the crew. Each slot handed out
    // there is added to at once, which keeps the sums as long as the slot list.
    for (int slot = 0; slot < people.slotCount(); ++slot) {
        maps.paid.insert(people.slotKey(slot), sums.paid[static_cast<std::size_t>(slot)]);
        maps.share.insert(people.slotKey(slot), sums.share[static_cast<std::size_t>(slot)]);
    }
    return maps;
}

QList<CrewBalance> ShipsCashSettlement::crewBalances(const QList<CashCrewMember> &crew,
                                                     const QList<ShipsCashMovement> &movements)
{
    QList<CrewBalance> result;
    if (crew.isEmpty())
        return result;
    People people(crew);
    const Sums sums = balancesOf(crew, people, movements, indexById(movements));
    result.reserve(crew.size());
    for (qsizetype i = 0; i < crew.size(); ++i) {
        const int slot = people.memberSlot(i);
        // Crew slots only: what people outside the crew paid or bear does not appear in the
        // result.
        result.append(CrewBalance{crew.at(i), sums.share[static_cast<std::size_t>(slot)], sums.balance(slot)});
    }
    return result;
}

QList<CompensationPayment> ShipsCashSettlement::compensationPayments(const QList<CashCrewMember> &crew,
                                                                     const QList<ShipsCashMovement> &movements)
{
    QList<CompensationPayment> result;
    People people(crew);
    // The vector of payments lives until the loop ends, so its elements can be moved from.
    for (KeyedPayment &keyed : settle(crew, people, movements, indexById(movements)))
        result.append(std::move(keyed.payment));
    return result;
}

// Sums up the settlement payments already booked with each counterpart, then joins them by key
// with the payments settle() still proposes. If 20 is open to Bo and 30 was already paid to him,
// one row shows Bo with 20 open and 30 done.
PersonalSettlement ShipsCashSettlement::personalSettlement(const QList<CashCrewMember> &crew,
                                                           const QList<ShipsCashMovement> &movements,
                                                           const QString &userId,
                                                           const QString &name)
{
    People people(crew);
    const MovementIndex byId = indexById(movements);
    const QString person = people.key(userId, name);

    // Crew names go in first and are not replaced below, so a booking's name is used only for
    // someone outside the crew.
    QHash<QString, QString> names;
    for (qsizetype i = 0; i < crew.size(); ++i)
        names.insert(people.memberKey(i), crew.at(i).name);

    OrderedSums paidTo;
    OrderedSums receivedFrom;
    for (const ShipsCashMovement &movement : movements) {
        if (!isSettlementPayment(movement, byId))
            continue;
        const QString from = people.key(movement.fromUserId, movement.fromUserName);
        const QString to = people.key(movement.toUserId, movement.toUserName);
        // A payment from the person to themselves counts as paid and is not listed as received
        // too.
        if (from == person) {
            paidTo.add(to, movement.amount);
            if (!names.contains(to))
                names.insert(to, movement.toUserName);
        } else if (to == person) {
            receivedFrom.add(from, movement.amount);
            if (!names.contains(from))
                names.insert(from, movement.fromUserName);
        }
    }

    PersonalSettlement result;
    for (const KeyedPayment &keyed : settle(crew, people, movements, byId)) {
        if (keyed.fromKey == person) {
            // take() removes the sum it returns, so the loops further down do not list this
            // counterpart a second time.
            result.toPay.append(
                SettlementRow{keyed.payment.toUserName, keyed.payment.amount, paidTo.take(keyed.toKey)});
        } else if (keyed.toKey == person) {
            result.toReceive.append(
                SettlementRow{keyed.payment.fromUserName, keyed.payment.amount, receivedFrom.take(keyed.fromKey)});
        }
    }
    // What is left was booked with people to whom nothing is open any more, hence the zero.
    for (const QString &key : paidTo.keys())
        result.toPay.append(SettlementRow{names.value(key), 0.0, paidTo.value(key)});
    for (const QString &key : receivedFrom.keys())
        result.toReceive.append(SettlementRow{names.value(key), 0.0, receivedFrom.value(key)});

    // Compares character codes and not the language's alphabet, so "Z" comes before "a". Under
    // equal names the stable sort keeps rows with an open amount ahead of the purely booked ones.
    const auto byName = [](const SettlementRow &a, const SettlementRow &b) {
        return a.name < b.name;
    };
    std::stable_sort(result.toPay.begin(), result.toPay.end(), byName);
    std::stable_sort(result.toReceive.begin(), result.toReceive.end(), byName);
    return result;
}

QList<ShareSpec> ShipsCashSettlement::shareSpecsForBooking(const ShipsCashMovement &booking,
                                                           const QList<ShipsCashMovement> &movements)
{
    const MovementIndex byId = indexById(movements);
    QList<const ShipsCashMovement *> lines;
    double sum = 0.0;
    for (const ShipsCashMovement &movement : movements) {
        // The counter id alone is not enough: settlement payments name their counter booking in
        // the same way.
        if (movement.compensationBookingCounterId == booking.id && isShareLine(movement, byId)) {
            lines.append(&movement);
            sum += movement.shareAmount;
        }
    }
    QList<ShareSpec> specs;
    // Returning here also keeps the division below from dividing by zero.
    if (lines.isEmpty())
        return specs;
    const double equalPart = booking.amount / static_cast<double>(lines.size());
    // The same threshold as in balancesOf() decides, so equal parts show up here exactly when they
    // are charged there. Weighted shares are returned as stored and not scaled to the amount: 1
    // and 2 stay 1 and 2.
    const bool weighted = std::fabs(sum) > shareSumThreshold;
    specs.reserve(lines.size());
    for (const ShipsCashMovement *line : std::as_const(lines))
        specs.append(ShareSpec{line->toUserId, line->toUserName, weighted ? line->shareAmount : equalPart});
    return specs;
}

QList<ShipsCashMovement> ShipsCashSettlement::shareLinesFromSpecs(const ShipsCashMovement &booking,
                                                                  const QList<ShareSpec> &specs,
                                                                  const QString &shipsCashId)
{
    const QString label = AppState::instance().texts.compensationShareLine;
    // Read once, so the lines of one split carry the same time.
    const QDateTime now = QDateTime::currentDateTime();
    QList<ShipsCashMovement> lines;
    for (const ShareSpec &spec : specs) {
        // The size counts and not the sign: 0.004 is dropped, while 0.005 and -0.005 each make a
        // line.
        if (!(std::fabs(spec.amount) >= shareLineThreshold)) // also drops not-a-number
            continue;
        // Each line is given the booking's payer and id, because isShareLine() and the grouping in
        // balancesOf() tie lines to bookings by these.
        lines.append(ShipsCashMovement::share(label + QLatin1Char(' ') + spec.name,
                                              QString(),
                                              QString(),
                                              booking.fromUserId,
                                              booking.fromUserName,
                                              0.0,
                                              spec.name,
                                              spec.userId,
                                              shipsCashId,
                                              now,
                                              true,
                                              spec.amount,
                                              booking.id));
    }
    return lines;
}

} // namespace velmar
