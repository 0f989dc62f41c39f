#pragma once

#include "app/widgets/dialogs.h"
#include "cruises/crew_data.h"
#include "cruises/cruises_data.h"
#include "cruises/pictures_data.h"
#include "ships_cash/ships_cash_data.h"
#include "ships_cash/ships_cash_settlement.h"

#include <QCoroTask>

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace velmar
{

class AppTextFormField;
class CashAmountField;
class CrewMemberDropdown;

// The storage bucket of the receipts of the ship's cash.
inline constexpr const char *kShipsCashDocumentsBucket = "shipsCashDocuments";

// An amount as typed into an amount field: blanks around it are ignored and a comma reads as a decimal
// point ("12,50" gives 12.5). None for a text that is no number, such as a lone sign or separator.
[[nodiscard]] std::optional<double> parseCashAmount(const QString &text);

// What the booking editor hands to its add or edit handler on saving. The amount and description are the
// texts exactly as typed. `payer` is set only for a user with skipper rights on the cruise (none books the
// signed-in user); `split` is the split chosen in the editor, if any.
struct ShipsCashMovementValues {
    QDateTime movementDate;
    QString documentPath;
    QString documentName;
    QString amountText;
    QString description;
    std::optional<CrewData> payer;
    std::optional<QList<ShareSpec>> split;
};

using ShipsCashAddHandler = std::function<QCoro::Task<>(ShipsCashMovementValues values)>;
using ShipsCashEditHandler = std::function<QCoro::Task<>(ShipsCashMovement booking, ShipsCashMovementValues values)>;

// Picks a receipt and uploads it into `bucket` for the cruise `storageId`; PicturesData::empty() when nothing
// was stored.
using ShipsCashReceiptPicker =
    std::function<QCoro::Task<PicturesData>(QPointer<QWidget> context, QString storageId, QString bucket)>;

// The booking editor of the ship's cash: date, amount, payer (with skipper rights), description, receipt and
// split of a new expense, or of `booking` when one is given. Saving checks only that amount and description
// are filled and the amount reads as a number, then calls the add or edit handler and closes once it has
// finished; an exception of the handler leaves the editor open and is passed on.
class ShipsCashMovementDialog : public AppDialog
{
    Q_OBJECT

public:
    static constexpr int kScrollWidth = 600;
    static constexpr int kScrollHeight = 470;
    static constexpr int kDescriptionWidth = 270;
    static constexpr int kSaveWidth = 500;

    ShipsCashMovementDialog(QWidget *context,
                            CruisesData cruise,
                            std::optional<ShipsCashMovement> booking,
                            ShipsCashAddHandler onAdd,
                            ShipsCashEditHandler onEdit,
                            ShipsCashReceiptPicker pickReceipt = {});

    // The text the amount field starts with for a booking of `amount`: the integer digits of a whole number,
    // else the shortest decimal text ("20", "12.5").
    [[nodiscard]] static QString initialAmountText(double amount);

    [[nodiscard]] bool editing() const { return m_booking.has_value(); }

    // The date as it would be saved now: the chosen one, else the current date and time.
    [[nodiscard]] QDateTime movementDate() const;

    [[nodiscard]] std::optional<QDateTime> chosenDate() const { return m_date; }

    [[nodiscard]] const std::optional<QList<ShareSpec>> &split() const { return m_split; }

    [[nodiscard]] std::optional<CrewData> payer() const { return m_payer; }

    [[nodiscard]] QString documentPath() const { return m_documentPath; }

    [[nodiscard]] QString documentName() const { return m_documentName; }

    [[nodiscard]] bool amountValid() const { return m_amountValid; }

    [[nodiscard]] bool descriptionValid() const { return m_descriptionValid; }

    [[nodiscard]] bool saving() const { return m_saving; }

    // The values the handler would get now.
    [[nodiscard]] ShipsCashMovementValues values() const;

    // ---- The controls ----

    // Null without skipper rights on the cruise.
    [[nodiscard]] CrewMemberDropdown *payerDropdown() const { return m_payerDropdown; }

    [[nodiscard]] QToolButton *dateButton() const { return m_dateButton; }

    [[nodiscard]] CashAmountField *amountField() const { return m_amountField; }

    [[nodiscard]] QToolButton *splitButton() const { return m_splitButton; }

    // "Split between people: n"; hidden without a split.
    [[nodiscard]] QLabel *splitLabel() const { return m_splitLabel; }

    [[nodiscard]] AppTextFormField *descriptionField() const { return m_descriptionField; }

    [[nodiscard]] QToolButton *attachButton() const { return m_attachButton; }

    // The receipt's name; hidden without a receipt. Pressing it renames the receipt.
    [[nodiscard]] QToolButton *receiptButton() const { return m_receiptButton; }

    [[nodiscard]] QPushButton *saveButton() const { return m_saveButton; }

    [[nodiscard]] QToolButton *closeButton() const { return m_closeButton; }

    // ---- What the controls start ----

    QCoro::Task<> pickDate();
    QCoro::Task<> openSplit();
    QCoro::Task<> pickReceipt();
    QCoro::Task<> renameReceipt();
    QCoro::Task<> save();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void amountEdited();
    void setAmountValid(bool valid);
    void setDescriptionValid(bool valid);
    void markField(AppTextFormField *field, const QString &label, bool valid);
    static void paintInvalidLabel(AppTextFormField *field, bool valid);
    void showDate();
    void showSplit();
    void showReceipt();
    void showSaving();
    void fitAmountWidth();

    CruisesData m_cruise;
    std::optional<ShipsCashMovement> m_booking;
    ShipsCashAddHandler m_onAdd;
    ShipsCashEditHandler m_onEdit;
    ShipsCashReceiptPicker m_pickReceipt;
    std::optional<QDateTime> m_date;
    QString m_documentPath;
    QString m_documentName;
    std::optional<CrewData> m_payer;
    std::optional<QList<ShareSpec>> m_split;
    bool m_amountValid = true;
    bool m_descriptionValid = true;
    bool m_saving = false;

    CrewMemberDropdown *m_payerDropdown = nullptr;
    QToolButton *m_dateButton = nullptr;
    CashAmountField *m_amountField = nullptr;
    QToolButton *m_splitButton = nullptr;
    QLabel *m_splitLabel = nullptr;
    AppTextFormField *m_descriptionField = nullptr;
    QToolButton *m_attachButton = nullptr;
    QToolButton *m_receiptButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QToolButton *m_closeButton = nullptr;
};

// Shows the booking editor over `context` for a new booking of `cruise` (no `booking`; saving calls `onAdd`)
// or for `booking` (saving calls `onEdit`) and completes when it has closed.
QCoro::Task<> openShipsCashMovementDialog(QWidget *context,
                                          CruisesData cruise,
                                          std::optional<ShipsCashMovement> booking,
                                          ShipsCashAddHandler onAdd,
                                          ShipsCashEditHandler onEdit);

} // namespace velmar
