#pragma once

#include "app/widgets/dialogs.h"
#include "cruises/crew_data.h"
#include "ships_cash/ships_cash_data.h"
#include "ships_cash/ships_cash_settlement.h"

#include <QCoroTask>

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class MenuDropdown;

// The crew drop-down of the ship's cash (also the payer chooser of the booking editor): one entry per
// member in list order, labelled with the member's stored name, in a menu kMenuWidth wide that opens at the
// selected member. Choosing a member keeps it as the selection and emits chosen(); setInputs() does not.
class CrewMemberDropdown : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMenuWidth = 240;

    explicit CrewMemberDropdown(QWidget *parent = nullptr);

    // Takes a new crew list and selects `initial`; a member that is not in the list (members are compared
    // by their crew row id), or none, gives the first member, and an empty list no selection.
    void setInputs(QList<CrewData> crew, std::optional<CrewData> initial);

    [[nodiscard]] std::optional<CrewData> selected() const;

    [[nodiscard]] const QList<CrewData> &crew() const { return m_crew; }

    // The box the user presses (and focuses); its menu while open is box()->openMenu().
    [[nodiscard]] MenuDropdown *box() const { return m_box; }

Q_SIGNALS:
    void chosen(const velmar::CrewData &member);

private:
    QList<CrewData> m_crew;
    std::optional<qsizetype> m_selected;
    MenuDropdown *m_box;
};

// Shows `text` over the window of `context` in a snack bar on the colour set's red for 4 seconds.
void showErrorSnackBar(QWidget *context, const QString &text);

// One side of a person's settlement ("To pay" or "To receive"): its heading and, with rows, a header row
// ("Still open" and the done column's heading), one row per settlement row with the name, the open and the
// done amount, a thin line and the bold sum row, whose open sum is in the section's colour. Without rows it
// shows "–".
class SettlementSection : public QWidget
{
    Q_OBJECT

public:
    struct RowLabels {
        QLabel *name = nullptr;
        QLabel *open = nullptr;
        QLabel *done = nullptr;
    };

    SettlementSection(QString heading, QString doneHeading, QColor openSumColor, QWidget *parent = nullptr);

    // Replaces the rows; amounts are shown after `currencySymbol`.
    void setRows(const QList<SettlementRow> &rows, const QString &currencySymbol);

    [[nodiscard]] QLabel *heading() const { return m_heading; }

    // The "–" of a section without rows, else null.
    [[nodiscard]] QLabel *emptyMark() const { return m_emptyMark; }

    [[nodiscard]] const QList<RowLabels> &rows() const { return m_rows; }

    // The sum row; none without rows.
    [[nodiscard]] std::optional<RowLabels> sum() const { return m_sum; }

    [[nodiscard]] QColor openSumColor() const { return m_openSumColor; }

private:
    QLabel *m_heading;
    QString m_doneHeading;
    QColor m_openSumColor;
    QWidget *m_body = nullptr;
    QLabel *m_emptyMark = nullptr;
    QList<RowLabels> m_rows;
    std::optional<RowLabels> m_sum;
};

// A person's final settlement: titled "Final settlement" with skipper rights, "My final settlement"
// otherwise. With skipper rights a crew drop-down, preset to `currentMember`, chooses the person shown;
// otherwise the person is `currentMember` (the signed-in user when none). The close button, Escape and a
// click beside the card close it.
class SettlementOverviewDialog : public AppDialog
{
    Q_OBJECT

public:
    SettlementOverviewDialog(QWidget *context,
                             QList<CrewData> crew,
                             bool skipperRights,
                             ShipsCashData cash,
                             QString currencySymbol,
                             std::optional<CrewData> currentMember);

    // Null without skipper rights.
    [[nodiscard]] CrewMemberDropdown *dropdown() const { return m_dropdown; }

    // The name of the person shown without the drop-down; null with it.
    [[nodiscard]] QLabel *personLabel() const { return m_personLabel; }

    [[nodiscard]] SettlementSection *toPaySection() const { return m_toPay; }

    [[nodiscard]] SettlementSection *toReceiveSection() const { return m_toReceive; }

    [[nodiscard]] QToolButton *closeButton() const { return m_closeButton; }

private:
    void showPerson(const QString &userId, const QString &name);

    QList<CrewData> m_crew;
    ShipsCashData m_cash;
    QString m_currencySymbol;
    CrewMemberDropdown *m_dropdown = nullptr;
    QLabel *m_personLabel = nullptr;
    SettlementSection *m_toPay;
    SettlementSection *m_toReceive;
    QToolButton *m_closeButton;
};

// Shows the settlement overview over `context` and completes when it is closed.
QCoro::Task<> openSettlementOverviewDialog(QWidget *context,
                                           QList<CrewData> crew,
                                           bool skipperRights,
                                           ShipsCashData cash,
                                           QString currencySymbol,
                                           std::optional<CrewData> currentMember);

// A settlement payment the user chose to book, and whether it is to be paid through the payment provider.
struct CompensationChoice {
    CompensationPayment payment;
    bool viaPaymentProvider = false;

    friend bool operator==(const CompensationChoice &, const CompensationChoice &) = default;
};

// The payments that square the cash, for one person: with `withDropdown` the crew member chosen in a crew
// drop-down (preset to the member of `userId`, the signed-in user when it is empty), otherwise `userId`
// itself; an empty person shows every payment. Each payment is a card "payer has to pay amount" (amount after
// AppState::currencySymbol) over "to receiver"; with `withPaymentButtons`, or on the payments the signed-in
// user makes, the card offers the payment provider's button and the cash button, which close the dialog
// with that payment and the provider flag set or cleared. Without payments it says "All paid.". The close
// button and every other dismissal close it without a choice.
class CompensationPaymentsDialog : public AppDialog
{
    Q_OBJECT

public:
    struct PaymentCard {
        CompensationPayment payment;
        QWidget *card = nullptr;
        QLabel *title = nullptr;
        QLabel *subtitle = nullptr;
        QToolButton *providerButton = nullptr; // both null when the user may not book the payment
        QToolButton *cashButton = nullptr;
    };

    CompensationPaymentsDialog(QWidget *context,
                               QList<CrewData> crew,
                               bool withDropdown,
                               bool withPaymentButtons,
                               QString userId,
                               ShipsCashData cash,
                               QString title);

    // Null without the drop-down.
    [[nodiscard]] CrewMemberDropdown *dropdown() const { return m_dropdown; }

    [[nodiscard]] const QList<PaymentCard> &cards() const { return m_cards; }

    // "All paid." while no payment is shown, else null.
    [[nodiscard]] QLabel *allPaidLabel() const { return m_allPaid; }

    [[nodiscard]] QToolButton *closeButton() const { return m_closeButton; }

private:
    // Shows the payments of the person with that user id (a member without an account: that name); all of
    // them when both are empty.
    void showPayments(const QString &personUserId, const QString &personName);

    QList<CompensationPayment> m_payments;
    bool m_withPaymentButtons;
    CrewMemberDropdown *m_dropdown = nullptr;
    QVBoxLayout *m_list;
    QList<PaymentCard> m_cards;
    QLabel *m_allPaid = nullptr;
    QToolButton *m_closeButton;
};

// Shows the compensation payments over `context` (an empty `userId` stands for the signed-in user) and
// completes with the payment chosen, or nothing when the dialog was closed without a choice.
QCoro::Task<std::optional<CompensationChoice>> openCompensationPaymentsDialog(QWidget *context,
                                                                              QList<CrewData> crew,
                                                                              bool withDropdown,
                                                                              bool withPaymentButtons,
                                                                              QString userId,
                                                                              ShipsCashData cash,
                                                                              QString title);

} // namespace velmar

Q_DECLARE_METATYPE(velmar::CompensationChoice)
