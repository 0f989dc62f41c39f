/*
 * Turns a chosen compensation payment into stored bookings, or into a pending payment that its
 * receiver has to confirm. The settlement flow stamps the cash, shows the payments, reloads and
 * compares the stamps before it writes; then it books the pair directly or requests a
 * confirmation. Backend access runs through one shared, replaceable set of services. The flows are
 * coroutines on a cash screen that may be destroyed while they are suspended, so they hold it in a
 * QPointer and test it again before touching it. Failures are kept as exception pointers and
 * sorted into refusals and plain errors afterwards.
 */
#include "ships_cash/ships_cash_settlement_flows.h"

#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "backend/database_backend_supabase.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "ships_cash/ships_cash_dialogs.h"
#include "ships_cash/ships_cash_exceptions.h"
#include "ships_cash/ships_cash_screen.h"

#include <QDateTime>
#include <QUrl>

namespace velmar
{
namespace
{

Logger &flowLog()
{
    return AppState::instance().logger();
}

// The refusals of a settlement write that the user is told apart; anything else is a plain failure.
enum class Refusal { none, closed, compensated };

// Tries the typed exceptions first and then asks the two helper functions, so that a refusal
// arriving as another type can still be told apart. Closed is tested ahead of compensated and wins
// when both helpers would match. `error` must not be null, as std::rethrow_exception requires an
// exception to rethrow.
Refusal refusalOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ShipsCashClosedException &) {
        return Refusal::closed;
    } catch (const ShipsCashCompensatedException &) {
        return Refusal::compensated;
    } catch (...) {
    }
    if (isShipsCashClosedError(error)) {
        return Refusal::closed;
    }
    if (isShipsCashCompensatedError(error)) {
        return Refusal::compensated;
    }
    return Refusal::none;
}

// Catches by const reference, so classes derived from T match as well. A null pointer must not be
// passed; the callers here test `failure` first.
template <typename T>
bool isA(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const T &) {
        return true;
    } catch (...) {
    }
    return false;
}

// The settlement pair of `payment`: the counter booking (creditor to debtor, the negative amount, linked to
// itself) and the settlement payment that names it.
QList<ShipsCashMovement> settlementPair(const CompensationPayment &payment, const QString &cashId)
{
    // One timestamp serves both bookings, so the pair carries the same date. For a payment of 25
    // from A to B, the counter booking runs from B to A with -25 and the settlement from A to B
    // with 25, so the two amounts add up to zero.
    const QDateTime now = QDateTime::currentDateTime();
    ShipsCashMovement counter =
        ShipsCashMovement::share(QString::fromLatin1(ShipsCashMovement::counterBookingDescription),
                                 QString(),
                                 QString(),
                                 payment.toUserId,
                                 payment.toUserName,
                                 -payment.amount,
                                 payment.fromUserName,
                                 payment.fromUserId,
                                 cashId,
                                 now);
    counter.compensationBooking = true;
    // The link needs the id of a finished counter booking, which is why the counter is built
    // first: the settlement below takes the same id as its last argument.
    counter.compensationBookingCounterId = counter.id;
    const QString description = AppState::instance().texts.payTo + QLatin1Char(' ') + payment.toUserName;
    const ShipsCashMovement settlement = ShipsCashMovement::share(description,
                                                                  QString(),
                                                                  QString(),
                                                                  payment.fromUserId,
                                                                  payment.fromUserName,
                                                                  payment.amount,
                                                                  payment.toUserName,
                                                                  payment.toUserId,
                                                                  cashId,
                                                                  now,
                                                                  false,
                                                                  0.0,
                                                                  counter.id);
    // The order matters to bookPayment, which picks the two by position: 0 is the counter booking,
    // 1 the settlement.
    return {counter, settlement};
}

QCoro::Task<> showSaveFailed(QWidget *context)
{
    const AppTexts &texts = AppState::instance().texts;
    co_await showInfoDialog(context, texts.dataCouldNotSavedCheck, texts.saveFailed);
}

// Refusal::none shows nothing, so a caller has to report a plain failure itself through
// showSaveFailed.
QCoro::Task<> showRefusal(QWidget *context, Refusal refusal)
{
    const AppTexts &texts = AppState::instance().texts;
    if (refusal == Refusal::closed) {
        co_await showInfoDialog(context, texts.shipsCashClosedMeantimeEntry, texts.shipsCashClosedTitle);
    } else if (refusal == Refusal::compensated) {
        co_await showInfoDialog(context, texts.bookingAlreadyPartCompensationShips, texts.entryAlreadyCompensated);
    }
}

// Books the pair of `payment` on the screen at once and in the backend in one request; the screen's list is
// as before when the backend refuses.
QCoro::Task<> bookPayment(QPointer<ShipsCashScreen> screen, CompensationPayment payment, bool openProvider)
{
    // The screen must be alive on entry; it is first tested after the store below. The pair and
    // the request take the same id, so both name the same cash.
    const QString cashId = screen->cash().id;
    const QList<ShipsCashMovement> pair = settlementPair(payment, cashId);
    screen->setBusy(true);
    SafeLoaderOverlay::forContext(screen).show();
    // Nothing goes out and the pair comes in, so the user sees the payment before the backend has
    // answered. The same pair is used to take it out again on failure.
    screen->replaceMovements({}, pair);

    // C++ allows no co_await inside a catch handler, and the reload and the dialogs below are
    // awaited. The handler therefore just keeps the exception, and the sorting happens after it.
    std::exception_ptr failure;
    QList<ShipsCashMovement> stored;
    try {
        // The payment ahead of its counter booking: the backend takes a crew member's counter booking only
        // for a payment it holds.
        auto store = shipsCashSettlementServices().storeMovements({pair.at(1), pair.at(0)}, cashId);
        stored = co_await std::move(store);
    } catch (...) {
        failure = std::current_exception();
    }
    // The screen may have been closed while the request ran. Its list is then gone with it, so
    // there is nothing to put back.
    if (!screen) {
        co_return;
    }
    Refusal refusal = Refusal::none;
    if (failure) {
        // Takes out what was shown ahead of the answer before anything else, so that both kinds of
        // failure start from the earlier list.
        screen->replaceMovements(pair, {});
        refusal = refusalOf(failure);
        if (refusal == Refusal::closed) {
            flowLog().warning(
                QStringLiteral("ShipsCashScreen - _compensationOverviewFlow: ShipsCashClosedException()"));
        } else if (refusal == Refusal::compensated) {
            flowLog().warning(
                QStringLiteral("ShipsCashScreen - _compensationOverviewFlow: ShipsCashCompensatedException()"));
        } else {
            flowLog().error(QStringLiteral("ShipsCashScreen - _compensationOverviewFlow apply: ") + errorText(failure));
        }
    } else {
        // With the stamps the backend gave them, for the next comparison before and after a dialog.
        screen->replaceMovements(stored, stored);
    }
    screen->finishBusy();
    SafeLoaderOverlay::forContext(screen).hide();

    // A plain failure is reported without a reload: the pair is already out of the list, and
    // nothing points to a change on another device.
    if (failure && refusal == Refusal::none) {
        co_await showSaveFailed(screen);
        co_return;
    }
    if (failure) {
        // A refusal means that the stored cash has moved on from what the screen shows, so the
        // screen is reloaded before the user is told why. The reload suspends, hence the second
        // test of the pointer.
        co_await screen->_reload(false);
        if (screen) {
            co_await showRefusal(screen, refusal);
        }
        co_return;
    }
    // Reached only after a successful store, so the user is not sent to the provider for a payment
    // that was not booked.
    if (openProvider) {
        openPaymentProviderPage(screen);
    }
}

} // namespace

// The members forward to the data access and move their arguments on. The lambdas capture nothing,
// so a copy of the struct works like the original.
ShipsCashSettlementServices ShipsCashSettlementServices::defaults()
{
    ShipsCashSettlementServices services;
    services.storeMovements = [](QList<ShipsCashMovement> movements, QString cashId) {
        return DatabaseBackendSupabase::instance().shipsCashMovementsUpsert(std::move(movements), std::move(cashId));
    };
    services.insertPendingPayment = [](ShipsCashPendingPayment payment) {
        return ShipsCashPendingPayment::shipsCashPendingPaymentInsert(std::move(payment));
    };
    services.saveNotification = [](QPointer<QWidget> context, NotificationData notification) {
        return NotificationData::notificationSave(std::move(context), std::move(notification));
    };
    services.confirmPendingPayment = [](ShipsCashPendingPayment payment) {
        return ShipsCashPendingPayment::shipsCashPendingPaymentConfirm(std::move(payment));
    };
    services.deletePendingPayment = [](QString id) {
        return ShipsCashPendingPayment::shipsCashPendingPaymentDelete(std::move(id));
    };
    services.deleteNotification = [](QPointer<QWidget> context, QString id) {
        return NotificationData::deleteWithId(std::move(context), std::move(id));
    };
    return services;
}

ShipsCashSettlementServices &shipsCashSettlementServices()
{
    // Built from the defaults at the first call and kept from then on. The flows look a member up
    // at each use, so one that is replaced through the returned reference applies from the next
    // use, even in a flow already under way.
    static ShipsCashSettlementServices services = ShipsCashSettlementServices::defaults();
    return services;
}

QString paymentProviderPageUrl()
{
    QString base = deployment::value(deployment::paymentProviderUrl).trimmed();
    // Drops all trailing slashes so that the join below has exactly one: a base ending in "pay//"
    // ends in "pay/myaccount/transfer/send".
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base + QStringLiteral("/myaccount/transfer/send");
}

void openPaymentProviderPage(QWidget *context)
{
    QPointer<QWidget> target(context);
    const AppTexts &texts = AppState::instance().texts;
    // An exception from reading the setting or opening the browser ends in a snack bar too, with
    // the error text added, so callers need no handler for it.
    try {
        const QString address = paymentProviderPageUrl();
        // StrictMode turns a malformed address into an invalid QUrl instead of letting Qt repair
        // it. openExternalLink is not tried unless the check passes, and a failure of either one
        // falls through to the same snack bar.
        if (isOpenableLink(QUrl(address, QUrl::StrictMode)) && openExternalLink(address)) {
            return;
        }
        if (target) {
            showErrorSnackBar(target, texts.paymentPageNotOpened);
        }
    } catch (...) {
        if (target) {
            showErrorSnackBar(target,
                              texts.paymentPageNotOpened + QLatin1Char(' ') + errorText(std::current_exception()));
        }
    }
}

QCoro::Task<> compensationOverviewFlow(ShipsCashScreen *screenPointer)
{
    QPointer<ShipsCashScreen> screen(screenPointer);
    if (!screen) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    // Taken before the dialog opens, which is given this state of the cash. The same stamps taken
    // after the reload tell whether that state still holds.
    const ShipsCashStamps earlier = shipsCashStamps(screen->cash().movements);
    // Changes that arrive while the payments are shown are only noted; the comparison below tells.
    screen->setBusy(true);
    screen->cancelScheduledReload();
    screen->clearReloadPending();
    // A hidden screen gets no dialog. The busy state set above is taken back first, so that it
    // does not outlast the flow.
    if (!screen->isVisible()) {
        screen->setBusy(false);
        screen->clearReloadPending();
        co_return;
    }

    std::optional<CompensationChoice> choice;
    std::exception_ptr failure;
    try {
        const bool skipperRights = screen->cruise().hasSkipperRights;
        auto dialog = openCompensationPaymentsDialog(screen,
                                                     screen->cruise().crew,
                                                     skipperRights,
                                                     skipperRights,
                                                     AppState::instance().user.id,
                                                     screen->cash(),
                                                     texts.compensationPaymentsTitle);
        choice = co_await std::move(dialog);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!screen) {
        co_return;
    }
    // Reloads noted during the dialog are dropped because the direct reload right after covers
    // them. It also runs after a cancelled or failed dialog, since the changes held back meanwhile
    // would otherwise stay unseen.
    screen->setBusy(false);
    screen->cancelScheduledReload();
    screen->clearReloadPending();
    co_await screen->_reload(false);
    if (failure) {
        flowLog().error(QStringLiteral("ShipsCashScreen - _compensationOverviewFlow: ") + errorText(failure));
        co_return;
    }
    // An empty choice means that the dialog ended without a payment being picked. The screen is
    // tested again because the reload suspended.
    if (!screen || !choice) {
        co_return;
    }

    // Compares the bookings just reloaded with those the dialog worked on. If a booking was added
    // meanwhile, the chosen amount may no longer settle the cash, so the user has to start again.
    if (!shipsCashUnchanged(earlier, shipsCashStamps(screen->cash().movements))) {
        co_await showInfoDialog(screen, texts.whileWereCalculatingCompensationShips, texts.dataHasChanged);
        co_return;
    }
    const ShipsCashData &cash = screen->cash();
    // The stamps cover the bookings alone. A cash that was closed, or whose settlement was
    // switched off, during the dialog has to be caught by its flags.
    if (!cash.shipsCashCompensationOpen || cash.shipsCashClosed) {
        co_await showInfoDialog(screen, texts.cashRegisterClosedBalancingTour, texts.cashRegisterBalancingDeactivated);
        co_return;
    }
    // A skipper settling between two others books at once, whatever the cash asks for.
    const QString userId = AppState::instance().user.id;
    // The empty test keeps a user without an id from matching a payer without one. With
    // confirmation on, A paying A's own debt to B goes through the request, while skipper C
    // settling it for them books directly.
    if (cash.shipsCashPaymentConfirmation && !userId.isEmpty() && choice->payment.fromUserId == userId) {
        co_await requestPaymentConfirmation(screen, choice->payment, choice->viaPaymentProvider);
        co_return;
    }
    co_await bookPayment(screen, choice->payment, choice->viaPaymentProvider);
}

QCoro::Task<> requestPaymentConfirmation(ShipsCashScreen *screenPointer, CompensationPayment payment, bool openProvider)
{
    QPointer<ShipsCashScreen> screen(screenPointer);
    if (!screen) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    // The direction counts: a pending payment from A to B stops another from A to B, but not one
    // from B to A. The screen's list may be behind the backend, so the backend's own refusal is
    // handled below as well.
    for (const ShipsCashPendingPayment &pending : screen->pendingPayments()) {
        if (pending.fromUserId == payment.fromUserId && pending.toUserId == payment.toUserId) {
            co_await showInfoDialog(
                screen, texts.confirmationReceiverAlreadyPendingPayment, texts.paymentAlreadyPending);
            co_return;
        }
    }

    const ShipsCashData &cash = screen->cash();
    const ShipsCashPendingPayment pending = ShipsCashPendingPayment::create(
        cash.id, payment.fromUserId, payment.fromUserName, payment.toUserId, payment.toUserName, payment.amount);
    // `cash` refers into the screen, which may be gone after the insert, so the text for the
    // notification is made before that await.
    const QString amountText = formatMoney(cashCurrencySymbol(cash.shipsCashCurrency), payment.amount);
    std::exception_ptr failure;
    try {
        auto insert = shipsCashSettlementServices().insertPendingPayment(pending);
        co_await std::move(insert);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The payment was already stored without the screen knowing it. The rows are loaded so
        // that it can appear, and the message is the same as for the check above.
        if (isA<ShipsCashPendingExistsException>(failure)) {
            if (screen) {
                co_await screen->_loadPendingPayments();
            }
            if (screen) {
                co_await showInfoDialog(
                    screen, texts.confirmationReceiverAlreadyPendingPayment, texts.paymentAlreadyPending);
            }
            co_return;
        }
        flowLog().error(QStringLiteral("ShipsCashScreen - _requestPaymentConfirmation: ") + errorText(failure));
        if (screen) {
            co_await showSaveFailed(screen);
        }
        co_return;
    }

    // The pending payment stays even when its receiver cannot be told.
    const UserData &user = AppState::instance().user;
    // The payment's id travels with the notification. confirmPendingPayment compares it with
    // sharedDataId to find the requests that a confirmation answers.
    const NotificationData notification = NotificationData::create(NotificationClass::shipsCashPaymentConfirm,
                                                                   QDateTime::currentDateTime(),
                                                                   user.id,
                                                                   user.name,
                                                                   payment.toUserId,
                                                                   QString(),
                                                                   pending.id,
                                                                   amountText);
    try {
        // The screen is not tested before this: the payment is stored by now, so its receiver is
        // notified even when the payer has left. The context is then a null pointer.
        auto save = shipsCashSettlementServices().saveNotification(QPointer<QWidget>(screen.data()), notification);
        if (!co_await std::move(save)) {
            flowLog().warning(QStringLiteral("ShipsCashScreen - _requestPaymentConfirmation notification: not stored"));
        }
    } catch (...) {
        flowLog().warning(QStringLiteral("ShipsCashScreen - _requestPaymentConfirmation notification: ")
                          + errorText(std::current_exception()));
    }
    if (!screen) {
        co_return;
    }
    co_await screen->_loadPendingPayments();
    if (!screen) {
        co_return;
    }
    co_await showInfoDialog(screen, texts.paymentOnlyBookedAfterReceiver, texts.paymentEntered);
    if (openProvider && screen) {
        openPaymentProviderPage(screen);
    }
}

QCoro::Task<> confirmPendingPayment(ShipsCashScreen *screenPointer, ShipsCashPendingPayment payment)
{
    QPointer<ShipsCashScreen> screen(screenPointer);
    if (!screen) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    screen->setBusy(true);
    SafeLoaderOverlay::forContext(screen).show();
    std::exception_ptr failure;
    try {
        // The payment is confirmed before a notification is removed. When the backend refuses, the
        // exception skips the rest of the block and the receiver keeps the request.
        auto confirm = shipsCashSettlementServices().confirmPendingPayment(payment);
        co_await std::move(confirm);
        // The receiver's requests to confirm this payment are answered.
        QStringList answered;
        // The ids are collected first because deleteNotification changes the list walked here, and
        // other code may change it during the awaits. The contains test keeps an id that is listed
        // twice from being deleted twice.
        for (const NotificationData &notification : std::as_const(notificationList())) {
            if (notification.notificationClass == NotificationClass::shipsCashPaymentConfirm
                && notification.sharedDataId == payment.id && !answered.contains(notification.id)) {
                answered.append(notification.id);
            }
        }
        for (const QString &id : std::as_const(answered)) {
            auto remove = shipsCashSettlementServices().deleteNotification(QPointer<QWidget>(screen.data()), id);
            co_await std::move(remove);
        }
        // Recomputed after the removals, so that the unread mark matches the shortened list.
        AppState::instance().hasUnreadNotifications = NotificationData::hasUnread();
    } catch (...) {
        failure = std::current_exception();
    }
    // Carries the outcome across the reload: the message is chosen here but shown once the list is
    // current.
    enum class Shown { nothing, gone, closed, saveFailed } shown = Shown::nothing;
    if (failure) {
        // A payment withdrawn or confirmed meanwhile is an expected outcome, so it gets its own
        // message and no log line.
        if (isA<ShipsCashPendingGoneException>(failure)) {
            shown = Shown::gone;
        } else if (refusalOf(failure) == Refusal::closed) {
            flowLog().warning(QStringLiteral("ShipsCashScreen - _confirmPendingPayment: ShipsCashClosedException()"));
            shown = Shown::closed;
        } else {
            flowLog().error(QStringLiteral("ShipsCashScreen - _confirmPendingPayment: ") + errorText(failure));
            shown = Shown::saveFailed;
        }
    }
    if (!screen) {
        co_return;
    }
    // Noted changes can be dropped because the reload below runs after success and failure alike.
    screen->clearReloadPending();
    screen->setBusy(false);
    SafeLoaderOverlay::forContext(screen).hide();
    co_await screen->_reload(false);
    if (!screen) {
        co_return;
    }
    switch (shown) {
    case Shown::nothing:
        break;
    case Shown::gone:
        co_await showInfoDialog(screen, texts.paymentWasWithdrawnAlreadyConfirmed, texts.paymentNoLongerAvailable);
        break;
    case Shown::closed:
        co_await showInfoDialog(screen, texts.shipsCashClosedMeantimeEntry, texts.shipsCashClosedTitle);
        break;
    case Shown::saveFailed:
        co_await showSaveFailed(screen);
        break;
    }
}

QCoro::Task<> withdrawPendingPayment(ShipsCashScreen *screenPointer, ShipsCashPendingPayment payment)
{
    QPointer<ShipsCashScreen> screen(screenPointer);
    if (!screen) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    auto ask = showConfirmDialog(texts.cancel, texts.yes, texts.wantDeleteEntry, screen, texts.deleteEntry);
    const bool confirmed = co_await std::move(ask);
    // A yes that comes back after the screen has gone deletes nothing.
    if (!confirmed || !screen) {
        co_return;
    }
    try {
        auto remove = shipsCashSettlementServices().deletePendingPayment(payment.id);
        co_await std::move(remove);
    } catch (...) {
        flowLog().error(QStringLiteral("ShipsCashScreen - _withdrawPendingPayment: ")
                        + errorText(std::current_exception()));
    }
    // The rows are loaded after a failed delete as well, so that the list follows what is stored.
    // The error itself goes to the log and not to the user.
    if (screen) {
        co_await screen->_loadPendingPayments();
    }
}

void joinShipsCashSettlementFlows()
{
    // requestPaymentConfirmation is not joined, since compensationOverviewFlow calls it. These are
    // plain assignments to a shared object, so a second call leaves the same functions in place.
    ShipsCashScreenJoins &joins = shipsCashScreenJoins();
    joins.compensationOverview = [](ShipsCashScreen *screen) {
        return compensationOverviewFlow(screen);
    };
    joins.confirmPendingPayment = [](ShipsCashScreen *screen, ShipsCashPendingPayment payment) {
        return confirmPendingPayment(screen, std::move(payment));
    };
    joins.withdrawPendingPayment = [](ShipsCashScreen *screen, ShipsCashPendingPayment payment) {
        return withdrawPendingPayment(screen, std::move(payment));
    };
}

} // namespace velmar
