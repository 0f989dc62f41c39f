#pragma once

#include "cruises/crew_data.h"
#include "cruises/cruises_data.h"
#include "cruises/pictures_data.h"
#include "ships_cash/ships_cash_data.h"
#include "ships_cash/ships_cash_movement_dialog.h"
#include "ships_cash/ships_cash_settlement.h"

#include <QCoroTask>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmar
{

class ShipsCashScreen;

// What the booking flows reach outside the screen. The defaults are the application's editors and data
// access; tests replace members to script them.
struct ShipsCashBookingServices {
    // The booking editor over `context`: add mode without a booking. Completes when it has closed.
    std::function<QCoro::Task<>(QWidget *context,
                                CruisesData cruise,
                                std::optional<ShipsCashMovement> booking,
                                ShipsCashAddHandler onAdd,
                                ShipsCashEditHandler onEdit)>
        openMovementDialog;
    // The split editor: the confirmed shares, or none when it was closed otherwise.
    std::function<QCoro::Task<std::optional<QList<ShareSpec>>>(
        QWidget *context, QList<CrewData> crew, QString currencySymbol, QList<ShareSpec> initial, double amount)>
        openSplitDialog;
    // All bookings in one request (all stored or none), answered with their new stamps.
    std::function<QCoro::Task<QList<ShipsCashMovement>>(QList<ShipsCashMovement> movements, QString cashId)> upsert;
    std::function<QCoro::Task<ShipsCashMovement>(QString expectedUpdatedAt, ShipsCashMovement movement, QString cashId)>
        updateChecked;
    std::function<QCoro::Task<ShipsCashMovement>(QString expectedUpdatedAt, ShipsCashMovement movement)>
        documentUpdateChecked;
    std::function<QCoro::Task<>(QPointer<QWidget> context, QStringList ids, bool showLoader)> deleteByIds;
    // The booking's share lines replaced by `lines` in one transaction, answered with their new stamps.
    std::function<QCoro::Task<QList<ShipsCashMovement>>(
        QString bookingId, QList<ShipsCashMovement> lines, QString cashId)>
        replaceShareLines;
    // Picks a receipt and uploads it into `bucket`; an empty path when nothing was stored.
    std::function<QCoro::Task<PicturesData>(QPointer<QWidget> context, QString cruiseId, QString bucket)> pickAndUpload;
    // The stored file's bytes; empty when it is missing or could not be read.
    std::function<QCoro::Task<QByteArray>(QPointer<QWidget> context, QString path, QString bucket)> loadDocument;
    std::function<QCoro::Task<>(QByteArray bytes, QString fileName)> openBytes;

    [[nodiscard]] static ShipsCashBookingServices defaults();
};

// The services in use by the flows below.
[[nodiscard]] ShipsCashBookingServices &shipsCashBookingServices();

// Fills the booking members of the cash screen's joins with the flows below (at start-up).
void joinShipsCashBookingFlows();

// The change flows of the cash screen. Each changes the screen's list at once, holds the busy flag while the
// backend works, and on a refusal or failure undoes its change, reloads and tells why.

// A new expense, with its share lines when a split was chosen, stored in one request. An amount text that is
// no number changes nothing (the editor refuses it before).
QCoro::Task<> shipsCashMovementAdd(ShipsCashScreen *screen, ShipsCashMovementValues input);
// The editor's values written into `booking` with a checked update against `expectedUpdatedAt`; then the
// booking's split becomes the chosen one (none: no share lines), in one further request.
QCoro::Task<> shipsCashMovementEdit(ShipsCashScreen *screen,
                                    ShipsCashMovement booking,
                                    QString expectedUpdatedAt,
                                    ShipsCashMovementValues input);
// The row menu's "Edit booking": the editor for the booking as it is now.
QCoro::Task<> shipsCashMovementEditInDialog(ShipsCashScreen *screen, ShipsCashMovement booking);
QCoro::Task<> shipsCashMovementAddInDialog(ShipsCashScreen *screen);
QCoro::Task<> shipsCashMovementDocumentAttach(ShipsCashScreen *screen, ShipsCashMovement booking);
QCoro::Task<> shipsCashMovementDocumentOpen(ShipsCashScreen *screen, ShipsCashMovement booking);
// The booking with its share lines, or a settlement payment with its counter booking, in one request.
QCoro::Task<> shipsCashMovementDelete(ShipsCashScreen *screen, ShipsCashMovement booking);
// Exactly the booking's share lines.
QCoro::Task<> shipsCashRemoveCompensation(ShipsCashScreen *screen, ShipsCashMovement booking);
// The split editor for the booking; its result is stored only when no booking of the cash changed meanwhile.
QCoro::Task<> shipsCashMovementSplit(ShipsCashScreen *screen, ShipsCashMovement booking);
// Replaces the share lines of the booking with id `bookingId` by those of `specs`; true when stored (also
// when there was nothing to change).
QCoro::Task<bool> applyShareSpecs(ShipsCashScreen *screen, QString bookingId, QList<ShareSpec> specs);

} // namespace velmar
