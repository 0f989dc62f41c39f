#pragma once

#include "cruises/crew_data.h"
#include "ships_cash/ships_cash_data.h"

#include <QHash>
#include <QList>
#include <QString>

namespace velmar
{

// A crew member as the ship's cash sees it; the caller builds the list from the cruise's crew, in crew
// order. Members without an account (empty `userId`) are told apart by their place in the list, and a
// booking that names a person by an empty id is theirs when it carries their name.
struct CashCrewMember {
    QString userId; // empty for a member without an account
    QString name;
    bool shipsCashExclude = false; // left out of equal splits; still pays and bears what share lines say

    friend bool operator==(const CashCrewMember &, const CashCrewMember &) = default;
};

// The cash's view of a cruise's crew: each member's user id, stored name and exclusion, in crew order.
[[nodiscard]] QList<CashCrewMember> cashCrewMembers(const QList<CrewData> &crew);

// One crew member's standing: `share` is what its shares of expenses add up to, `balance` what it paid
// minus that share (positive: it gets money back).
struct CrewBalance {
    CashCrewMember member;
    double share = 0.0;
    double balance = 0.0;
};

// One line of a person's settlement: `open` a payment still to be made, `done` the settlement payments
// already booked with that person.
struct SettlementRow {
    QString name;
    double open = 0.0;
    double done = 0.0;

    friend bool operator==(const SettlementRow &, const SettlementRow &) = default;
};

struct PersonalSettlement {
    QList<SettlementRow> toPay;
    QList<SettlementRow> toReceive;
};

// One person's part of a booking as the split editor edits it.
struct ShareSpec {
    QString userId;
    QString name;
    double amount = 0.0;

    friend bool operator==(const ShareSpec &, const ShareSpec &) = default;
};

// What each person paid and what its shares add up to. Keyed by user id; a crew member without an account
// is under ShipsCashSettlement::accountlessKey(its index in the crew list), and a booking person who is
// neither in the crew nor matched by name under its own id.
struct ShipsCashBalanceMaps {
    QHash<QString, double> paid;
    QHash<QString, double> share;
};

// The arithmetic of the ship's cash: which bookings are share lines, what each crew member paid and owes,
// the payments that square the balances, one person's view of them, and the conversion between a booking's
// share lines and the split editor's shares. Stateless; no operation changes its arguments.
class ShipsCashSettlement
{
public:
    using MovementIndex = QHash<QString, const ShipsCashMovement *>;

    // A sum of share amounts counts only above this in absolute value.
    static constexpr double shareSumThreshold = 0.001;
    // A share below this in absolute value makes no share line (and shows as zero).
    static constexpr double shareLineThreshold = 0.005;
    // Balances, payments and rests within this of zero are settled.
    static constexpr double settledThreshold = 0.01;

    // The movements by id; the pointers stay valid while the list is not changed.
    [[nodiscard]] static MovementIndex indexById(const QList<ShipsCashMovement> &movements);
    [[nodiscard]] static QString accountlessKey(qsizetype crewIndex);

    // True for a line written by a manual split, and for a movement that is no counter booking and names
    // by its counter id another movement that is no counter booking and has the same payer.
    [[nodiscard]] static bool isShareLine(const ShipsCashMovement &movement, const MovementIndex &movementsById);
    // Not a counter booking, and its counter id names an existing counter booking.
    [[nodiscard]] static bool isSettlementPayment(const ShipsCashMovement &movement,
                                                  const MovementIndex &movementsById);

    // Every crew member starts at 0 in both maps. Each movement that is no share line adds its amount to
    // its payer's `paid`; an expense is charged in proportion to the shares of its share lines, or equally
    // to the persons its lines name, or, without lines, equally to the members not excluded.
    [[nodiscard]] static ShipsCashBalanceMaps ShipsCashBalances(const QList<CashCrewMember> &crew,
                                                                const QList<ShipsCashMovement> &movements);
    // One entry per crew member, in crew order; empty for an empty crew.
    [[nodiscard]] static QList<CrewBalance> crewBalances(const QList<CashCrewMember> &crew,
                                                         const QList<ShipsCashMovement> &movements);
    // The greedy settlement: the largest debts are paid to the largest credits first. Empty when the crew is
    // empty or every member is excluded.
    [[nodiscard]] static QList<CompensationPayment> compensationPayments(const QList<CashCrewMember> &crew,
                                                                         const QList<ShipsCashMovement> &movements);
    // The payments the person named by `userId` (and, for a member without an account, `name`) still has to
    // make and receive, next to the settlement payments already booked, each list sorted by name.
    [[nodiscard]] static PersonalSettlement personalSettlement(const QList<CashCrewMember> &crew,
                                                               const QList<ShipsCashMovement> &movements,
                                                               const QString &userId,
                                                               const QString &name = {});
    // The split of an existing booking: one spec per share line, its share, or the equal part of the amount
    // when the shares add up to (almost) nothing. Empty when the booking has no share lines.
    [[nodiscard]] static QList<ShareSpec> shareSpecsForBooking(const ShipsCashMovement &booking,
                                                               const QList<ShipsCashMovement> &movements);
    // New share lines for `booking`, one per spec whose amount is at least 0.005 in absolute value, dated
    // now, described as "Compensation" and the person's name in the current language.
    [[nodiscard]] static QList<ShipsCashMovement>
    shareLinesFromSpecs(const ShipsCashMovement &booking, const QList<ShareSpec> &specs, const QString &shipsCashId);
};

} // namespace velmar
