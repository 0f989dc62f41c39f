#pragma once

#include "app/widgets/dialogs.h"
#include "cruises/crew_data.h"
#include "ships_cash/ships_cash_settlement.h"

#include <QCoroTask>

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QToolButton;

namespace velmar
{

class CashAmountField;

// Shows a share in a member's amount field: two decimals and a decimal comma, whatever the language
// ("33,34", "-3,34").
[[nodiscard]] QString shareFieldText(double share);

// How much of one receipt each crew member carries. It starts from the stored split, or from an equal split
// between the members not excluded from the cash; a typed share fixes that member, and the rest of the
// amount is spread to the cent over the included members that are not fixed (the first of them takes the
// odd cents). It closes with the split only when the shares add up to the amount.
class ShipsCashSplitDialog : public AppDialog
{
    Q_OBJECT

public:
    static constexpr int kNameWidth = 160;
    static constexpr int kFieldWidth = 160;

    // One member's row, in crew order.
    struct MemberRow {
        QCheckBox *tick = nullptr;
        QLabel *name = nullptr;
        CashAmountField *field = nullptr;
        QToolButton *lock = nullptr; // pressable only while the member's share is fixed
    };

    ShipsCashSplitDialog(
        QWidget *context, QList<CrewData> crew, QString currencySymbol, QList<ShareSpec> initialSplit, double amount);

    [[nodiscard]] const QList<MemberRow> &rows() const { return m_rows; }

    [[nodiscard]] double share(qsizetype member) const { return m_members.at(member).share; }

    [[nodiscard]] bool included(qsizetype member) const { return m_members.at(member).included; }

    [[nodiscard]] bool fixed(qsizetype member) const { return m_members.at(member).fixed; }

    // The amount minus every member's share.
    [[nodiscard]] double rest() const;
    // The shares add up to the amount (to half a cent).
    [[nodiscard]] bool addsUp() const;
    // In crew order, every included member whose share is at least half a cent in absolute value.
    [[nodiscard]] QList<ShareSpec> split() const;

    [[nodiscard]] QLabel *amountLabel() const { return m_amountLabel; }

    [[nodiscard]] QLabel *restLabel() const { return m_restLabel; }

    [[nodiscard]] QToolButton *resetButton() const { return m_resetButton; }

    [[nodiscard]] QToolButton *confirmButton() const { return m_confirmButton; }

    [[nodiscard]] QToolButton *closeButton() const { return m_closeButton; }

private:
    struct MemberState {
        double share = 0.0;
        bool included = false;
        bool fixed = false;
    };

    void setIncluded(qsizetype member, bool included);
    void typed(qsizetype member, const QString &text);
    void unlock(qsizetype member);
    void reset();
    void spreadRest();
    void showShare(qsizetype member);
    void showState();
    QCoro::Task<> confirm();

    QList<CrewData> m_crew;
    QString m_currencySymbol;
    double m_amount;
    QList<MemberState> m_members;
    QList<MemberRow> m_rows;
    QLabel *m_amountLabel = nullptr;
    QLabel *m_restLabel = nullptr;
    QToolButton *m_resetButton = nullptr;
    QToolButton *m_confirmButton = nullptr;
    QToolButton *m_closeButton = nullptr;
    bool m_confirming = false;
};

// Shows the split editor over `context` for a receipt of `amount` and completes with the confirmed split, or
// nothing when it was closed otherwise.
QCoro::Task<std::optional<QList<ShareSpec>>> openShipsCashSplitDialog(
    QWidget *context, QList<CrewData> crew, QString currencySymbol, QList<ShareSpec> initialSplit, double amount);

} // namespace velmar
