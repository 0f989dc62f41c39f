#pragma once

#include "messaging/notification_data.h"
#include "ships_cash/ships_cash_data.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace velmar
{

class ShipsCashScreen;

// What the settlement flows write. The defaults are the application's data access; tests replace members to
// script them.
struct ShipsCashSettlementServices {
    // Stores the bookings in one request, so that all of them are stored or none; answers them with their new
    // stamps.
    std::function<QCoro::Task<QList<ShipsCashMovement>>(QList<ShipsCashMovement> movements, QString cashId)>
        storeMovements;
    // Raises ShipsCashPendingExistsException when one between the same two is stored already.
    std::function<QCoro::Task<>(ShipsCashPendingPayment payment)> insertPendingPayment;
    // False when the notification was not stored.
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, NotificationData notification)> saveNotification;
    // As its receiver; raises ShipsCashPendingGoneException when it was withdrawn or confirmed meanwhile.
    std::function<QCoro::Task<>(ShipsCashPendingPayment payment)> confirmPendingPayment;
    std::function<QCoro::Task<>(QString pendingPaymentId)> deletePendingPayment;
    // Removes the notification from the backend and from the user's notification list.
    std::function<QCoro::Task<>(QPointer<QWidget> context, QString notificationId)> deleteNotification;

    [[nodiscard]] static ShipsCashSettlementServices defaults();
};

// The services in use.
[[nodiscard]] ShipsCashSettlementServices &shipsCashSettlementServices();

// The payment provider's page for sending money, without amount or receiver.
[[nodiscard]] QString paymentProviderPageUrl();
// Opens that page in the system's browser; when it cannot be opened, an error snack bar over `context`.
void openPaymentProviderPage(QWidget *context);

// The settlement button: the compensation payments of the cash as the screen holds it; the payment chosen is
// booked as a settlement payment with its counter booking, or entered as a pending payment when its receiver
// has to confirm it. Nothing is written when another device changed the cash while the payments were shown.
QCoro::Task<> compensationOverviewFlow(ShipsCashScreen *screen);
// Enters `payment` as pending and notifies its receiver; with `openProvider`, opens the provider's page after.
QCoro::Task<> requestPaymentConfirmation(ShipsCashScreen *screen, CompensationPayment payment, bool openProvider);
// The receiver confirms: the backend books the pair; the receiver's notifications of it go.
QCoro::Task<> confirmPendingPayment(ShipsCashScreen *screen, ShipsCashPendingPayment payment);
// The payer withdraws the payment after asking.
QCoro::Task<> withdrawPendingPayment(ShipsCashScreen *screen, ShipsCashPendingPayment payment);

// Joins the flows above to the cash screen's settlement button and pending payment rows.
void joinShipsCashSettlementFlows();

} // namespace velmar
