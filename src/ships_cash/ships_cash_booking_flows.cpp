/*
 * Carries out what a user does to the cash on the screen: adding, editing, deleting and splitting
 * bookings, and attaching or opening receipts. The writing flows share one course: set busy,
 * change the shown list at once, send the request, then take over new stamps or put the old
 * movements back, and finish through endFlow. The screen can be closed during a co_await, so a
 * flow that needs it afterwards holds a QPointer and tests it again. Editors and backend calls are
 * reached through one shared, replaceable service table.
 */
#include "ships_cash/ships_cash_booking_flows.h"

#include "app/app_state.h"
#include "app/file_opening.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "backend/database_backend_supabase.h"
#include "cruises/pdf_image_service.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "ships_cash/ships_cash_exceptions.h"
#include "ships_cash/ships_cash_screen.h"
#include "ships_cash/ships_cash_split_dialog.h"

#include <QSet>

#include <chrono>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

constexpr auto kSnackBarDuration = 2s;

Logger &flowLog()
{
    return AppState::instance().logger();
}

// Stands for the cash itself as the receiving side of an expense. The add flow passes it both as
// user name and as user id.
const QString shipsCashParty()
{
    return QString::fromLatin1(ShipsCashMovement::shipsCashParty);
}

// How a change flow ended.
enum class Outcome { stored, conflict, closed, compensated, failure };

// A plain failure is no refusal: endFlow reloads after a refusal in any case, but after a failure
// only when its caller asks for it.
bool isRefusal(Outcome outcome)
{
    return outcome == Outcome::conflict || outcome == Outcome::closed || outcome == Outcome::compensated;
}

// Sorts the failure out and logs it under the flow's name: conflicts and refusals as warnings, anything
// else as an error.
Outcome classify(const QString &flow, const std::exception_ptr &failure)
{
    // Failure is the starting value, so an exception of a type not named below keeps it when it
    // lands in the empty catch-all.
    Outcome outcome = Outcome::failure;
    try {
        // An exception_ptr cannot be asked for its type; throwing it again lets the catch clauses
        // do the sorting.
        std::rethrow_exception(failure);
    } catch (const ShipsCashConflictException &) {
        outcome = Outcome::conflict;
    } catch (const ShipsCashClosedException &) {
        outcome = Outcome::closed;
    } catch (const ShipsCashCompensatedException &) {
        outcome = Outcome::compensated;
    } catch (...) {
    }
    const QString line = QStringLiteral("ShipsCashScreen - ") + flow + QStringLiteral(": ") + errorText(failure);
    if (outcome == Outcome::failure) {
        flowLog().error(line);
    } else {
        flowLog().warning(line);
    }
    return outcome;
}

// The pointer is taken by value because a coroutine keeps its parameters in its own frame; a
// reference could dangle once the caller has gone on. showOverlay and endBusy do not suspend and
// can take references.
QCoro::Task<> showSaveFailed(QPointer<ShipsCashScreen> screen)
{
    if (!screen) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    auto shown = showInfoDialog(screen.data(), texts.dataCouldNotSavedCheck, texts.saveFailed);
    co_await std::move(shown);
}

// The dialog after a conflict or a refusal, when the screen is still there.
QCoro::Task<> showRefusal(QPointer<ShipsCashScreen> screen, Outcome outcome)
{
    if (!screen) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    QString title;
    QString message;
    // The three refusals each have their own pair of texts. For a failure this returns without a
    // dialog, since endFlow has already shown "Save failed" through showSaveFailed.
    switch (outcome) {
    case Outcome::conflict:
        title = texts.entryWasModified;
        message = texts.bookingChangedMeantimeAnotherCrew;
        break;
    case Outcome::closed:
        title = texts.shipsCashClosedTitle;
        message = texts.shipsCashClosedMeantimeEntry;
        break;
    case Outcome::compensated:
        title = texts.entryAlreadyCompensated;
        message = texts.bookingAlreadyPartCompensationShips;
        break;
    case Outcome::stored:
    case Outcome::failure:
        co_return;
    }
    // The message comes before the title in this call, the reverse of the order in which they are
    // set above.
    auto shown = showInfoDialog(screen.data(), message, title);
    co_await std::move(shown);
}

void showOverlay(const QPointer<ShipsCashScreen> &screen)
{
    if (screen) {
        SafeLoaderOverlay::forContext(screen.data()).show();
    }
}

// Ends the backend part of a flow: overlay off, busy cleared, a reload asked for meanwhile started.
void endBusy(const QPointer<ShipsCashScreen> &screen, bool hideOverlay = true)
{
    if (!screen) {
        return;
    }
    // removeMovements passes false: it puts up no overlay of its own but asks deleteByIds for a
    // loader.
    if (hideOverlay) {
        SafeLoaderOverlay::forContext(screen.data()).hide();
    }
    screen->finishBusy();
}

// Does nothing when the screen has gone, so flows can call it at their end without a check of
// their own.
QCoro::Task<> reload(QPointer<ShipsCashScreen> screen, bool showLoader = false)
{
    if (screen) {
        auto reloading = screen->_reload(showLoader);
        co_await std::move(reloading);
    }
}

// The end of a flow's backend part: "Save failed" after a failure, the busy flag cleared, and after a refusal
// (or, with `reloadAfterFailure`, any failure) the cash read again and the refusal's dialog.
QCoro::Task<>
endFlow(QPointer<ShipsCashScreen> screen, Outcome outcome, bool reloadAfterFailure, bool hideOverlay = true)
{
    if (outcome == Outcome::failure) {
        // An exception from the dialog is swallowed here. If it got out, endBusy below would be
        // skipped and the screen would stay busy.
        try {
            auto failed = showSaveFailed(screen);
            co_await std::move(failed);
        } catch (...) {
        }
    }
    // Busy is cleared before the reload and the refusal dialog, so neither of them runs inside the
    // flow's busy time.
    endBusy(screen, hideOverlay);
    // A conflict reloads whatever the flag says. A failure with reloadAfterFailure true reloads
    // too, and with false the flow ends here, with the undone list left as it is.
    if (isRefusal(outcome) || (reloadAfterFailure && outcome == Outcome::failure)) {
        // The reload comes first, so that the list behind the dialog already shows the state the
        // dialog speaks of.
        auto reloading = reload(screen);
        co_await std::move(reloading);
        auto refusal = showRefusal(screen, outcome);
        co_await std::move(refusal);
    }
}

// Hands out a copy, which stays usable after the screen's list is replaced or reloaded. The result
// is empty when the id is no longer in the list, for instance after a reload dropped it.
std::optional<ShipsCashMovement> movementWithId(ShipsCashScreen *screen, const QString &id)
{
    for (const ShipsCashMovement &movement : std::as_const(screen->cash().movements)) {
        if (movement.id == id) {
            return movement;
        }
    }
    return std::nullopt;
}

// The share lines of a booking: the movements that name it and are no counter booking.
QList<ShipsCashMovement> shareLinesOf(const QString &bookingId, const QList<ShipsCashMovement> &movements)
{
    QList<ShipsCashMovement> lines;
    for (const ShipsCashMovement &movement : movements) {
        // Example: with booking A, lines L1 and L2 naming A, and a counter booking C also naming
        // A, the result is L1 and L2. The id test keeps out a booking that names itself.
        if (movement.compensationBookingCounterId == bookingId && movement.id != bookingId
            && !movement.compensationBooking) {
            lines.append(movement);
        }
    }
    return lines;
}

// Takes the backend's stamps of stored movements into the screen's copies, found by id.
void takeStamps(ShipsCashScreen *screen, const QList<ShipsCashMovement> &stored)
{
    for (const ShipsCashMovement &movement : stored) {
        // Only the stamps are copied, so other fields of the shown movement stay as they are. A
        // stored movement that is no longer shown is passed over.
        for (ShipsCashMovement &shown : screen->cash().movements) {
            if (shown.id == movement.id) {
                // Both forms of the stamp must move together. expectedUpdatedAt() prefers the
                // text, so an old text beside a new time would be sent with the next edit and no
                // longer match the stored row.
                shown.updated_at = movement.updated_at;
                shown.updatedAtText = movement.updatedAtText;
            }
        }
    }
}

// Who paid: the person chosen in the editor or, when none was chosen, the user of this app.
struct Payer {
    QString id;
    QString name;
};

Payer payerOf(const ShipsCashMovementValues &input)
{
    if (input.payer) {
        return {input.payer->userId, input.payer->name};
    }
    const UserData &user = AppState::instance().user;
    return {user.id, user.name};
}

QString currencySymbolOf(const ShipsCashData &cash)
{
    return cashCurrencySymbol(cash.shipsCashCurrency);
}

// Deleting a booking or its split: confirmation, local removal, one delete request, undo and dialogs.
QCoro::Task<> removeMovements(ShipsCashScreen *screen,
                              QString flow,
                              QString title,
                              QString message,
                              std::function<bool(const ShipsCashMovement &)> selects)
{
    // The raw pointer is good only until the first co_await; the screen may be closed while the
    // question is open.
    QPointer<ShipsCashScreen> self(screen);
    const AppTexts &texts = AppState::instance().texts;
    auto asking = showConfirmDialog(texts.cancel, texts.yes, message, screen, title);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self) {
        co_return;
    }
    // The selection is made after the answer, on the list as it is by then, because a reload may
    // have changed it while the dialog was open.
    QList<ShipsCashMovement> removed;
    for (const ShipsCashMovement &movement : std::as_const(self->cash().movements)) {
        // The predicate is held by value in this coroutine's frame, so it is still there after the
        // dialog although the caller built it as a temporary.
        if (selects(movement)) {
            removed.append(movement);
        }
    }
    // Nothing matches any more, for instance because the entry has meanwhile left the list. No
    // request is sent and busy is not set.
    if (removed.isEmpty()) {
        co_return;
    }
    QStringList ids;
    for (const ShipsCashMovement &movement : std::as_const(removed)) {
        ids.append(movement.id);
    }
    // Busy is set before the list changes, and endFlow clears it once the request has ended either
    // way.
    self->setBusy(true);
    self->removeBooking(QString(), removed);
    Outcome outcome = Outcome::stored;
    try {
        auto deleting = shipsCashBookingServices().deleteByIds(QPointer<QWidget>(self.data()), ids, true);
        co_await std::move(deleting);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        outcome = classify(flow, failure);
        if (self) {
            // The undo puts back exactly the copies taken before the removal.
            self->replaceMovements({}, removed);
        }
    }
    // No reload is asked for after a plain failure, because one follows below in any case, and the
    // overlay is left alone.
    auto ending = endFlow(self, outcome, false, false);
    co_await std::move(ending);
    // Runs after success and after failure alike, with a loader, so the list ends up as the
    // backend holds it and not as the local removal or its undo left it.
    auto reloading = reload(self, true);
    co_await std::move(reloading);
}

} // namespace

// Wires each member to the application's own editor or data access. Arguments come in by value and
// are moved on, so no reference to a caller's local has to outlive the call while the task is
// suspended.
ShipsCashBookingServices ShipsCashBookingServices::defaults()
{
    ShipsCashBookingServices services;
    services.upsert = [](QList<ShipsCashMovement> movements, QString cashId) {
        return DatabaseBackendSupabase::instance().shipsCashMovementsUpsert(std::move(movements), std::move(cashId));
    };
    services.updateChecked = [](QString expected, ShipsCashMovement movement, QString cashId) {
        return ShipsCashMovement::shipsCashMovementUpdateChecked(
            std::move(expected), std::move(movement), std::move(cashId));
    };
    services.documentUpdateChecked = [](QString expected, ShipsCashMovement movement) {
        return ShipsCashMovement::shipsCashMovementDocumentUpdateChecked(std::move(expected), std::move(movement));
    };
    services.deleteByIds = [](QPointer<QWidget> context, QStringList ids, bool showLoader) {
        return ShipsCashMovement::shipsCashMovementDeleteByIds(std::move(context), std::move(ids), showLoader);
    };
    services.replaceShareLines = [](QString bookingId, QList<ShipsCashMovement> lines, QString cashId) {
        return DatabaseBackendSupabase::instance().shipsCashShareLinesReplace(
            std::move(bookingId), std::move(lines), std::move(cashId));
    };
    services.openMovementDialog = &openShipsCashMovementDialog;
    services.openSplitDialog = &openShipsCashSplitDialog;
    services.pickAndUpload = [](QPointer<QWidget> context, QString cruiseId, QString bucket) {
        return PdfImageService::pickAndUploadPdfImage(std::move(context), std::move(cruiseId), std::move(bucket));
    };
    services.loadDocument = [](QPointer<QWidget> context, QString path, QString bucket) {
        DataAccessCall call{std::move(context), true};
        return DatabaseBackendSupabase::instance().documentLoadStorage(
            std::move(call), std::move(path), std::move(bucket));
    };
    services.openBytes = [](QByteArray bytes, QString fileName) {
        return openBytesAsTempFile(std::move(bytes), std::move(fileName));
    };
    return services;
}

// Built from the defaults on first use and handed out by non-const reference: a member replaced
// here takes effect for flows started afterwards, since they look it up when they run.
ShipsCashBookingServices &shipsCashBookingServices()
{
    static ShipsCashBookingServices services = ShipsCashBookingServices::defaults();
    return services;
}

// The joins for adding, editing and splitting are set only when their editor exists at this
// moment, otherwise they keep what they held. The remaining joins need no editor and are set
// without a test.
void joinShipsCashBookingFlows()
{
    ShipsCashScreenJoins &joins = shipsCashScreenJoins();
    const ShipsCashBookingServices &services = shipsCashBookingServices();
    if (services.openMovementDialog) {
        joins.addBooking = &shipsCashMovementAddInDialog;
        joins.editBooking = &shipsCashMovementEditInDialog;
    }
    if (services.openSplitDialog) {
        joins.split = &shipsCashMovementSplit;
    }
    joins.openDocument = &shipsCashMovementDocumentOpen;
    joins.attachDocument = &shipsCashMovementDocumentAttach;
    joins.deleteBooking = &shipsCashMovementDelete;
    joins.removeCompensation = &shipsCashRemoveCompensation;
}

// ---- Adding ----

QCoro::Task<> shipsCashMovementAddInDialog(ShipsCashScreen *screen)
{
    QPointer<ShipsCashScreen> self(screen);
    const auto &open = shipsCashBookingServices().openMovementDialog;
    if (!open) {
        co_return;
    }
    // The handler runs later, from within the editor, so it captures the guarded pointer. If the
    // screen has gone by then, the input is dropped without a request.
    ShipsCashAddHandler onAdd = [self](ShipsCashMovementValues input) -> QCoro::Task<> {
        if (self) {
            auto adding = shipsCashMovementAdd(self.data(), std::move(input));
            co_await std::move(adding);
        }
    };
    // No booking puts the editor into add mode, which is why the edit handler stays empty.
    auto dialog = open(screen, screen->cruise(), std::nullopt, std::move(onAdd), {});
    co_await std::move(dialog);
}

QCoro::Task<> shipsCashMovementAdd(ShipsCashScreen *screen, ShipsCashMovementValues input)
{
    // Parsed before anything is touched: on an unreadable amount neither the list nor the busy
    // flag has changed and nothing needs undoing.
    const std::optional<double> amount = parseCashAmount(input.amountText);
    if (!amount) {
        co_return;
    }
    QPointer<ShipsCashScreen> self(screen);
    const QString cashId = screen->cash().id;
    const Payer payer = payerOf(input);
    // share() takes the payer as id then name, but the receiver as name then id. All four are
    // strings, so a swap would compile without a word.
    const ShipsCashMovement expense = ShipsCashMovement::share(input.description,
                                                               input.documentName,
                                                               input.documentPath,
                                                               payer.id,
                                                               payer.name,
                                                               *amount,
                                                               shipsCashParty(),
                                                               shipsCashParty(),
                                                               cashId,
                                                               input.movementDate);
    // The expense already has its id from share() and does not wait for one from the backend, so
    // its share lines can be built now and go out in the same request. Without a chosen split the
    // list is empty.
    const QList<ShipsCashMovement> lines = input.split
                                               ? ShipsCashSettlement::shareLinesFromSpecs(expense, *input.split, cashId)
                                               : QList<ShipsCashMovement>();
    QList<ShipsCashMovement> added{expense};
    added.append(lines);

    // Busy comes before the list change, so that notices arriving while the request runs are held
    // back until endFlow and do not disturb movements that are not stored yet.
    screen->setBusy(true);
    screen->replaceMovements({}, added);
    showOverlay(self);
    Outcome outcome = Outcome::stored;
    try {
        auto storing = shipsCashBookingServices().upsert(added, cashId);
        const QList<ShipsCashMovement> stored = co_await std::move(storing);
        if (self) {
            // Movements made here carry no backend stamp yet. Without this step a later edit in
            // the same session would send a wrong expected stamp.
            takeStamps(self.data(), stored);
        }
    } catch (...) {
        // co_await is not allowed inside a catch handler. The handler therefore only undoes and
        // records the outcome, and the dialogs and the reload follow in endFlow.
        const std::exception_ptr failure = std::current_exception();
        if (self) {
            // There was no earlier version to restore, so undoing an add means taking the expense
            // and its lines out again.
            self->removeBooking(expense.id, lines);
        }
        outcome = classify(QStringLiteral("_shipsCashMovementAdd"), failure);
    }
    // A failure also reloads here: when only the answer was lost, the rows may be stored although
    // the local copies have been removed.
    auto ending = endFlow(self, outcome, true);
    co_await std::move(ending);
    // endFlow suspends as well, so the screen is tested once more before it is used as the parent
    // of the message.
    if (outcome == Outcome::stored && self) {
        SnackBar::show(self.data(), AppState::instance().texts.entrySaved, kSnackBarDuration);
    }
}

// ---- Editing ----

QCoro::Task<> shipsCashMovementEditInDialog(ShipsCashScreen *screen, ShipsCashMovement booking)
{
    QPointer<ShipsCashScreen> self(screen);
    const auto &open = shipsCashBookingServices().openMovementDialog;
    if (!open) {
        co_return;
    }
    // The stamp of the booking as the user chose to edit it: the edit is written only while it is unchanged.
    const QString expected = booking.expectedUpdatedAt();
    // The stamp is captured as text at opening time and stays fixed, however long the editor is
    // open and whatever reloads happen meanwhile.
    ShipsCashEditHandler onEdit = [self, expected](ShipsCashMovement edited,
                                                   ShipsCashMovementValues input) -> QCoro::Task<> {
        if (self) {
            auto editing = shipsCashMovementEdit(self.data(), std::move(edited), expected, std::move(input));
            co_await std::move(editing);
        }
    };
    // Passing a booking puts the editor into edit mode; here it is the add handler that stays
    // empty.
    auto dialog = open(screen, screen->cruise(), booking, {}, std::move(onEdit));
    co_await std::move(dialog);
    // The screen reloads when the edit has ended.
}

QCoro::Task<> shipsCashMovementEdit(ShipsCashScreen *screen,
                                    ShipsCashMovement booking,
                                    QString expectedUpdatedAt,
                                    ShipsCashMovementValues input)
{
    const std::optional<double> amount = parseCashAmount(input.amountText);
    if (!amount) {
        co_return;
    }
    QPointer<ShipsCashScreen> self(screen);
    const QString cashId = screen->cash().id;
    // The booking as shown now (a reload may have brought a newer copy); the checked update decides.
    const ShipsCashMovement before = movementWithId(screen, booking.id).value_or(booking);
    // Starting from a full copy keeps what the editor does not offer, such as the receiver, the
    // share amount and the link to another booking, because the update writes those columns too.
    ShipsCashMovement changed = before;
    const Payer payer = payerOf(input);
    changed.amount = *amount;
    changed.fromUserId = payer.id;
    changed.fromUserName = payer.name;
    // The editor's date has no microseconds, so the part left over from the old date is set to 0.
    changed.movementDate = {input.movementDate, 0};
    changed.documentPath = input.documentPath;
    changed.documentName = input.documentName;
    changed.description = input.description;

    screen->setBusy(true);
    screen->replaceMovements({before}, {changed});
    showOverlay(self);
    Outcome outcome = Outcome::stored;
    try {
        // Example: the editor opened at stamp T1 and a reload then brought T2. The shown copy
        // holds T2, but T1 is sent, so the other crew member's change is not overwritten
        // unnoticed.
        auto updating = shipsCashBookingServices().updateChecked(expectedUpdatedAt, changed, cashId);
        const ShipsCashMovement stored = co_await std::move(updating);
        changed.updated_at = stored.updated_at;
        changed.updatedAtText = stored.updatedAtText;
        if (self) {
            takeStamps(self.data(), {stored});
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self) {
            // The same swap as above with its sides exchanged, which puts the old values back
            // under the same id.
            self->replaceMovements({changed}, {before});
        }
        outcome = classify(QStringLiteral("_shipsCashMovementEdit"), failure);
    }
    auto ending = endFlow(self, outcome, false);
    co_await std::move(ending);
    // Share lines are touched only once the booking itself is stored. After a refused edit they
    // would be worked out for an amount the backend does not have.
    if (outcome != Outcome::stored || !self) {
        co_return;
    }
    // Only the id is passed: applyShareSpecs looks the booking up again and so splits the amount
    // just stored. It runs its own busy phase, and if it fails, its undo concerns the lines alone
    // while the edited booking stays stored.
    auto applying = applyShareSpecs(self.data(), changed.id, input.split.value_or(QList<ShareSpec>()));
    // The split chosen in the editor (none: no share lines) is part of the edit: "Entry updated" only once
    // it is stored too.
    const bool splitStored = co_await std::move(applying);
    if (splitStored && self) {
        SnackBar::show(self.data(), AppState::instance().texts.entryUpdated, kSnackBarDuration);
    }
}

// ---- Receipts ----

QCoro::Task<> shipsCashMovementDocumentAttach(ShipsCashScreen *screen, ShipsCashMovement booking)
{
    QPointer<ShipsCashScreen> self(screen);
    // Taken before the picker opens, so a change made by someone else while the user chooses a
    // file ends as a conflict.
    const QString expected = booking.expectedUpdatedAt();
    auto picking = shipsCashBookingServices().pickAndUpload(
        QPointer<QWidget>(screen), screen->cruise().id, QString::fromLatin1(kShipsCashDocumentsBucket));
    const PicturesData picked = co_await std::move(picking);
    // An empty stored name means that nothing was uploaded, for instance because the user
    // cancelled.
    if (!self || picked.nameUuid.isEmpty()) {
        co_return;
    }
    // Looked up only after the picker has closed, since the list may have been reloaded in
    // between. The caller's copy serves when the booking is no longer shown.
    const ShipsCashMovement before = movementWithId(self.data(), booking.id).value_or(booking);
    ShipsCashMovement changed = before;
    changed.documentPath = picked.nameUuid;
    changed.documentName = picked.name;

    self->setBusy(true);
    self->replaceMovements({before}, {changed});
    showOverlay(self);
    Outcome outcome = Outcome::stored;
    try {
        // Uses the update meant for receipts, which takes no cash id, instead of the one that
        // writes the whole booking.
        auto updating = shipsCashBookingServices().documentUpdateChecked(expected, changed);
        const ShipsCashMovement stored = co_await std::move(updating);
        if (self) {
            takeStamps(self.data(), {stored});
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self) {
            self->replaceMovements({changed}, {before});
        }
        outcome = classify(QStringLiteral("_shipsCashMovementDocumentAttach"), failure);
    }
    auto ending = endFlow(self, outcome, false);
    co_await std::move(ending);
}

QCoro::Task<> shipsCashMovementDocumentOpen(ShipsCashScreen *screen, ShipsCashMovement booking)
{
    // A booking without a receipt ends here, before any request.
    if (booking.documentPath.isEmpty()) {
        co_return;
    }
    auto loading = shipsCashBookingServices().loadDocument(
        QPointer<QWidget>(screen), booking.documentPath, QString::fromLatin1(kShipsCashDocumentsBucket));
    const QByteArray bytes = co_await std::move(loading);
    // A missing or unreadable file ends with a log line and opens nothing.
    if (bytes.isEmpty()) {
        flowLog().warning(QStringLiteral("ShipsCashScreen - _shipsCashMovementDocumentOpen: no receipt at ")
                          + booking.documentPath);
        co_return;
    }
    // Index -1 counts sections from the end: "a/b/c.pdf" gives "c.pdf", and a path without a slash
    // comes through whole.
    auto opening = shipsCashBookingServices().openBytes(bytes, booking.documentPath.section(QLatin1Char('/'), -1));
    // The path was written by some member's device: only its last segment names the file, and the opener
    // makes a safe name of it and hands only viewable types to the system.
    co_await std::move(opening);
}

// ---- Deleting ----

QCoro::Task<> shipsCashMovementDelete(ShipsCashScreen *screen, ShipsCashMovement booking)
{
    const AppTexts &texts = AppState::instance().texts;
    // The ids are copied out because the predicate runs only after the confirmation.
    const QString id = booking.id;
    const QString counterId = booking.compensationBookingCounterId;
    auto removing = removeMovements(screen,
                                    QStringLiteral("delete"),
                                    texts.deleteEntry,
                                    texts.wantDeleteEntry,
                                    [id, counterId](const ShipsCashMovement &movement) {
                                        // Deleting expense A takes A and every movement naming A.
                                        // Deleting a payment P that names K takes P and the
                                        // counter bookings naming K, but not K's share lines,
                                        // which lack the flag. The empty test matters: without it,
                                        // deleting a booking that names nothing would also take
                                        // each counter booking that names nothing.
                                        return movement.id == id || movement.compensationBookingCounterId == id
                                               || (movement.compensationBooking && !counterId.isEmpty()
                                                   && movement.compensationBookingCounterId == counterId);
                                    });
    co_await std::move(removing);
}

QCoro::Task<> shipsCashRemoveCompensation(ShipsCashScreen *screen, ShipsCashMovement booking)
{
    const AppTexts &texts = AppState::instance().texts;
    const QString id = booking.id;
    auto removing = removeMovements(screen,
                                    QStringLiteral("removeCompensation"),
                                    texts.removeAssignment,
                                    texts.wantRemoveAllCompensationBookings,
                                    [id](const ShipsCashMovement &movement) {
                                        // The same choice as in shareLinesOf: the booking itself
                                        // and counter bookings stay, only its share lines go.
                                        return movement.compensationBookingCounterId == id && movement.id != id
                                               && !movement.compensationBooking;
                                    });
    co_await std::move(removing);
}

// ---- The split ----

QCoro::Task<> shipsCashMovementSplit(ShipsCashScreen *screen, ShipsCashMovement booking)
{
    QPointer<ShipsCashScreen> self(screen);
    const AppTexts &texts = AppState::instance().texts;
    const auto &open = shipsCashBookingServices().openSplitDialog;
    if (!open) {
        co_return;
    }
    // Whether a booking is a settlement payment depends on other movements too, hence the index
    // over the whole cash.
    const ShipsCashSettlement::MovementIndex byId = ShipsCashSettlement::indexById(screen->cash().movements);
    const bool settlementPayment = ShipsCashSettlement::isSettlementPayment(booking, byId);
    // These bookings must not be split by hand, and a closed cash takes no split at all. The test
    // comes before the editor opens, so no work is entered that would then be refused.
    if (screen->cash().shipsCashClosed || booking.compensationBooking || settlementPayment || booking.isLocked()) {
        auto shown =
            showInfoDialog(screen, texts.unfortunatelyManualReconciliationNotPossible, texts.noManualCompensation);
        co_await std::move(shown);
        co_return;
    }
    // Taken before the editor opens. It is the reference for deciding later whether the chosen
    // shares still rest on the same bookings.
    const ShipsCashStamps earlier = shipsCashStamps(screen->cash().movements);
    // Notices of other devices are only remembered while the editor is open.
    screen->setBusy(true);
    std::optional<QList<ShareSpec>> chosen;
    std::exception_ptr failure;
    try {
        auto dialog = open(screen,
                           screen->cruise().crew,
                           currencySymbolOf(screen->cash()),
                           ShipsCashSettlement::shareSpecsForBooking(booking, screen->cash().movements),
                           booking.amount);
        chosen = co_await std::move(dialog);
    } catch (...) {
        // Kept for later instead of being let through, because busy must first be cleared and the
        // cash read again.
        failure = std::current_exception();
    }
    // setBusy(false) is used here, not finishBusy, which would start a remembered reload. The
    // waiting reloads are dropped as well, because the cash is read directly below and a second
    // read would follow for nothing.
    if (self) {
        self->setBusy(false);
        self->cancelScheduledReload();
        self->clearReloadPending();
    }
    // The comparison below needs the cash as it is now: a list that could not be read again is the one from
    // before the editor, and a split worked out on it is not written.
    bool read = false;
    // This also runs when the editor was cancelled or threw: the notices were just dropped, so
    // without this read the list could stay out of date.
    if (self) {
        try {
            auto reading = self->_reloadCash(false);
            read = co_await std::move(reading);
        } catch (...) {
            flowLog().warning(QStringLiteral("ShipsCashScreen - _shipsCashMovementSplit: reload failed: ")
                              + errorText(std::current_exception()));
        }
    }
    // Thrown on only now, with busy cleared and the list read again.
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!chosen || !self) {
        co_return;
    }
    if (!read) {
        flowLog().warning(QStringLiteral("ShipsCashScreen - _shipsCashMovementSplit: cash not read again, split "
                                         "not stored"));
        auto failed = showSaveFailed(self);
        co_await std::move(failed);
        co_return;
    }
    // Example: A at T1 before and A at T1 plus a new B now counts as changed. The user is told and
    // nothing is written, even though the split booking itself is the same.
    if (!shipsCashUnchanged(earlier, shipsCashStamps(self->cash().movements))) {
        auto shown = showInfoDialog(self.data(), texts.whileWereCalculatingCompensationShips, texts.dataHasChanged);
        co_await std::move(shown);
        co_return;
    }
    auto applying = applyShareSpecs(self.data(), booking.id, *chosen);
    co_await std::move(applying);
}

QCoro::Task<bool> applyShareSpecs(ShipsCashScreen *screen, QString bookingId, QList<ShareSpec> specs)
{
    QPointer<ShipsCashScreen> self(screen);
    const std::optional<ShipsCashMovement> booking = movementWithId(screen, bookingId);
    if (!booking) {
        // The booking has left the list. That counts as success only when no shares were wanted,
        // since then nothing is left to store.
        co_return specs.isEmpty();
    }
    const QString cashId = screen->cash().id;
    // Kept whole, because the undo below needs the old lines with their ids and stamps.
    const QList<ShipsCashMovement> oldLines = shareLinesOf(bookingId, screen->cash().movements);
    const QList<ShipsCashMovement> newLines = ShipsCashSettlement::shareLinesFromSpecs(*booking, specs, cashId);
    // Only when both sides are empty can the request be spared. Two old lines and no new ones
    // still need it, as that is how a split is taken away.
    if (oldLines.isEmpty() && newLines.isEmpty()) {
        co_return true;
    }
    screen->setBusy(true);
    screen->replaceMovements(oldLines, newLines);
    showOverlay(self);
    Outcome outcome = Outcome::stored;
    try {
        auto replacing = shipsCashBookingServices().replaceShareLines(bookingId, newLines, cashId);
        const QList<ShipsCashMovement> stored = co_await std::move(replacing);
        if (self) {
            takeStamps(self.data(), stored);
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self) {
            // Exchanges the two lists of the call above, so the old lines come back and the
            // unstored ones go.
            self->replaceMovements(newLines, oldLines);
        }
        outcome = classify(QStringLiteral("_applyShareSpecs"), failure);
    }
    auto ending = endFlow(self, outcome, true);
    co_await std::move(ending);
    // Returned after endFlow, so when the caller goes on, busy is cleared and any dialog has been
    // dealt with.
    co_return outcome == Outcome::stored;
}

} // namespace velmar
