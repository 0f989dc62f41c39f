// Gallery pictures of the ship's cash.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "ships_cash/currency_exchange_rate.h"
#include "ships_cash/ships_cash_dialogs.h"
#include "ships_cash/ships_cash_screen.h"

namespace velmar::gallery
{
namespace
{

// Builds sample crews, bookings and pending payments in memory and registers the pictures of the
// cash dialogs and of the crew's cash screen. The settlement and compensation dialogs draw on
// sampleCrew and sampleCash, while the exchange rates bring their own short list. The two screen
// pictures go through showGalleryCash, which fills a whole cruise and hands the screen services
// that answer from prepared data. Some entries also write to AppState and to the shared screen
// joins before they build their widget, and nothing here sets those values back, so an entry must
// set what its own picture needs.
CrewData sampleMember(const char *userId, const char *name)
{
    CrewData member;
    member.id = QStringLiteral("crew-") + QString::fromLatin1(userId);
    member.userId = QString::fromLatin1(userId);
    member.name = QString::fromUtf8(name);
    return member;
}

// The order counts: sampleCash and the dialog entries pick people by position, with Anna at 0, Ben
// at 1, Clara at 2 and David at 3. Moving a member changes who paid and whose view is shown.
QList<CrewData> sampleCrew()
{
    return {sampleMember("anna", "Anna Berger"),
            sampleMember("ben", "Ben Okafor"),
            sampleMember("clara", "Clara Jensen"),
            sampleMember("david", "David Novak"),
            sampleMember("eva", "Eva Lindqvist")};
}

// A week's bookings: Anna and David paid for the crew, Ben has already settled part of his debt with Anna.
ShipsCashData sampleCash()
{
    const QList<CrewData> crew = sampleCrew();
    ShipsCashData cash;
    cash.id = QStringLiteral("gallery-cash");
    int next = 0;
    // Numbers the bookings through the captured counter, so the first becomes
    // "gallery-movement-1". Every booking starts out as paid to the cash itself; the settlement
    // pair below overwrites the receiver afterwards.
    const auto booking = [&](const CrewData &from, double amount, const QString &description) {
        ShipsCashMovement movement;
        movement.id = QStringLiteral("gallery-movement-%1").arg(++next);
        movement.shipsCashId = cash.id;
        movement.fromUserId = from.userId;
        movement.fromUserName = from.name;
        movement.toUserId = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
        movement.toUserName = movement.toUserId;
        movement.amount = amount;
        movement.description = description;
        return movement;
    };
    cash.movements.append(booking(crew.at(0), 412.60, QStringLiteral("Provisions")));
    cash.movements.append(booking(crew.at(3), 186.00, QStringLiteral("Harbour fees")));
    cash.movements.append(booking(crew.at(2), 54.90, QStringLiteral("Diesel")));
    // The counter booking takes the 40.00 back from Anna's side as -40.0 towards Ben, and the
    // payment books +40.0 from Ben to Anna. The pair cancels out, so the amounts still sum to
    // 653.50 (412.60 + 186.00 + 54.90).
    ShipsCashMovement counter = booking(crew.at(0), -40.0, QStringLiteral("compensation counter booking"));
    counter.toUserId = crew.at(1).userId;
    counter.toUserName = crew.at(1).name;
    counter.compensationBooking = true;
    // The counter booking names itself as its counter, and the payment gets the same id,
    // "gallery-movement-4", which ties the two together. The counter therefore has to be created
    // before the payment, though it is appended after it. The flag above is set on the counter
    // alone.
    counter.compensationBookingCounterId = counter.id;
    ShipsCashMovement payment = booking(crew.at(1), 40.0, QStringLiteral("to Anna Berger"));
    payment.toUserId = crew.at(0).userId;
    payment.toUserName = crew.at(0).name;
    payment.compensationBookingCounterId = counter.id;
    cash.movements.append(payment);
    cash.movements.append(counter);
    return cash;
}

VELMAR_GALLERY_ENTRY("dialog-settlement-overview", [](QWidget *root) -> QWidget * {
    const QList<CrewData> crew = sampleCrew();
    // Here Anna is the person passed in and the flag is true; the crew variant below passes Ben
    // and false over the same bookings, so the two pictures differ by these arguments only.
    auto *dialog = new SettlementOverviewDialog(root, crew, true, sampleCash(), QStringLiteral("€"), crew.at(0));
    dialog->open();
    return dialog;
});

VELMAR_GALLERY_ENTRY("dialog-settlement-overview-crew", [](QWidget *root) -> QWidget * {
    const QList<CrewData> crew = sampleCrew();
    auto *dialog = new SettlementOverviewDialog(root, crew, false, sampleCash(), QStringLiteral("€"), crew.at(1));
    dialog->open();
    return dialog;
});

VELMAR_GALLERY_ENTRY("dialog-compensation-payments", [](QWidget *root) -> QWidget * {
    // This constructor takes no currency symbol, unlike the settlement overview's, so the symbol
    // is put into AppState before the dialog is built.
    AppState::instance().currencySymbol = QStringLiteral("€");
    auto *dialog = new CompensationPaymentsDialog(root,
                                                  sampleCrew(),
                                                  true,
                                                  true,
                                                  QStringLiteral("anna"),
                                                  sampleCash(),
                                                  AppState::instance().texts.compensationPaymentsTitle);
    dialog->open();
    return dialog;
});

VELMAR_GALLERY_ENTRY("dialog-compensation-payments-all-paid", [](QWidget *root) -> QWidget * {
    AppState::instance().currencySymbol = QStringLiteral("€");
    ShipsCashData cash = sampleCash();
    // Only this entry's own copy is emptied, since sampleCash builds a new value on each call. The
    // crew stays complete, so the dialog has people but no booking that could leave a debt.
    cash.movements.clear();
    auto *dialog = new CompensationPaymentsDialog(root,
                                                  sampleCrew(),
                                                  false,
                                                  false,
                                                  QStringLiteral("ben"),
                                                  cash,
                                                  AppState::instance().texts.compensationPaymentsTitle);
    dialog->open();
    return dialog;
});

VELMAR_GALLERY_ENTRY("dialog-exchange-rates", [](QWidget *root) -> QWidget * {
    // The day counts within March 2025 and the time is local midnight. USD is given for the 7th
    // and the 6th, so the list holds two dates for one currency.
    const auto rate = [](const char *currency, int dayOfMonth, double value) {
        return CurrencyExchangeRate{
            QString::fromLatin1(currency), QDateTime(QDate(2025, 3, dayOfMonth), QTime(0, 0), Qt::LocalTime), value};
    };
    const QList<CurrencyExchangeRate> rates{rate("USD", 7, 1.0850),
                                            rate("USD", 6, 1.0812),
                                            rate("SEK", 7, 10.9875),
                                            rate("NOK", 7, 11.6540),
                                            rate("GBP", 7, 0.8401),
                                            rate("DKK", 7, 7.4593)};
    const AppTexts &texts = AppState::instance().texts;
    AppDialog *dialog =
        buildExchangeRatesDialog(root, rates, texts.dailyExchangeRatesDeutscheBundesbank, texts.exchangeRatesTitle);
    dialog->open();
    return dialog;
});

// ---- The crew's cash screen ----

QCoro::Task<std::optional<QList<ShipsCashPendingPayment>>> galleryPending(QList<ShipsCashPendingPayment> pending)
{
    // The list is a by-value parameter, so the coroutine frame owns its copy and does not depend
    // on the caller's list staying alive.
    co_return pending;
}

// Answers the load with an empty optional, so it brings no second set of bookings to compete with
// the ones already in the cruise.
QCoro::Task<std::optional<ShipsCashData>> galleryNoCash()
{
    co_return std::nullopt;
}

template <typename T>
QCoro::Task<BroadcastStream<T>> galleryStream(BroadcastController<T> *controller)
{
    // The stream is built on a bare pointer, so the controller has to outlive whoever listens;
    // showGalleryCash keeps its controllers static for that reason.
    co_return BroadcastStream<T>(controller);
}

QCoro::Task<> galleryFlow()
{
    co_return;
}

// Every flow joined (doing nothing here), so that the screen shows all its controls.
void joinGalleryCashFlows()
{
    // This is a reference to the shared joins, so the assignments stay in force after the picture
    // is done. The lambdas capture nothing and can therefore be kept for any length of time. Three
    // signatures cover all the joins set here: screen only, screen with a booking, and screen with
    // a pending payment.
    ShipsCashScreenJoins &joins = shipsCashScreenJoins();
    const auto row = [](ShipsCashScreen *, ShipsCashMovement) {
        return galleryFlow();
    };
    const auto screen = [](ShipsCashScreen *) {
        return galleryFlow();
    };
    const auto pending = [](ShipsCashScreen *, ShipsCashPendingPayment) {
        return galleryFlow();
    };
    joins.addBooking = screen;
    joins.compensationOverview = screen;
    joins.openDocument = row;
    joins.editBooking = row;
    joins.attachDocument = row;
    joins.deleteBooking = row;
    joins.removeCompensation = row;
    joins.split = row;
    joins.confirmPendingPayment = pending;
    joins.withdrawPendingPayment = pending;
}

// Starts from a filled user and replaces just the id, which the bookings use to refer to their
// payer. The creator flag decides both the role and the last argument, so the two cannot disagree.
CrewData galleryMember(const char *userId, const char *name, bool creator = false)
{
    UserData user = UserData::filled();
    user.id = QString::fromLatin1(userId);
    return CrewData::create(
        user, QString::fromUtf8(name), creator ? CruisesBoardRole::cruisesCreator : CruisesBoardRole::guest, creator);
}

// The day is an offset from 14 June 2025, and the minute is fixed at 15: day 6 with hour 20 gives
// 20 June, 20:15. An offset above 16 would run past the end of June and make the date invalid.
ShipsCashMovement galleryBooking(const CrewData &payer, double amount, const char *description, int day, int hour)
{
    const QString cashParty = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
    return ShipsCashMovement::share(QString::fromUtf8(description),
                                    QString(),
                                    QString(),
                                    payer.userId,
                                    payer.name,
                                    amount,
                                    cashParty,
                                    cashParty,
                                    QStringLiteral("gallery-cash"),
                                    QDateTime(QDate(2025, 6, 14 + day), QTime(hour, 15), Qt::LocalTime));
}

// A share row carries an amount of 0.0 and puts the person's part into the separate share
// argument, so it adds nothing to the money booked. For Ana's part of the dinner, the row runs
// from Marta to Ana with share 40.0, the dinner's time and the dinner's id as its link.
ShipsCashMovement galleryShare(const ShipsCashMovement &booking, const CrewData &person, double share)
{
    return ShipsCashMovement::share(QStringLiteral("Compensation ") + person.name,
                                    QString(),
                                    QString(),
                                    booking.fromUserId,
                                    booking.fromUserName,
                                    0.0,
                                    person.name,
                                    person.userId,
                                    booking.shipsCashId,
                                    booking.movementDate.dateTime,
                                    true,
                                    share,
                                    booking.id);
}

// The cruise of the pictures: four on board, Marta signed in; bookings of a week, one split by hand.
QWidget *showGalleryCash(QWidget *root, bool closed, bool withPending)
{
    // The joins and the signed-in user are set before the screen is constructed, so it finds both
    // in place from the start.
    joinGalleryCashFlows();
    const CrewData ana = galleryMember("gallery-ana", "Ana", true);
    const CrewData marta = galleryMember("gallery-marta", "Marta");
    const CrewData ivo = galleryMember("gallery-ivo", "Ivo");
    const CrewData lea = galleryMember("gallery-lea", "Léa");
    AppState::instance().user.id = marta.userId;

    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2025, 6, 14), QTime(9, 0), Qt::LocalTime));
    cruise.id = QStringLiteral("gallery-cruise");
    cruise.name = QStringLiteral("Kornati 2025");
    cruise.hasSkipperRights = false;
    cruise.crew = {ana, marta, ivo, lea};
    // A reference into the cruise, so everything done to the cash below reaches the screen through
    // the cruise. It has to be finished before the screen is constructed.
    ShipsCashData &cash = cruise.shipsCash;
    cash.id = QStringLiteral("gallery-cash");
    cash.shipsCashClosed = closed;

    ShipsCashMovement groceries = galleryBooking(ana, 186.40, "Groceries Konzum Vodice", 0, 10);
    groceries.documentPath = QStringLiteral("gallery-cash/groceries.jpg");
    groceries.documentName = QStringLiteral("groceries.jpg");
    ShipsCashMovement dinner = galleryBooking(marta, 142.00, "Dinner in Žut", 6, 20);
    dinner.documentPath = QStringLiteral("gallery-cash/dinner.jpg");
    ShipsCashMovement mooring = galleryBooking(ivo, 95.00, "Mooring fee Kornati national park", 2, 18);
    // The one booking here that is given a lock time. It was made on 16 June at 18:15, so the lock
    // falls after it.
    mooring.compensationLockedAt = PreciseDateTime{QDateTime(QDate(2025, 6, 20), QTime(9, 0)), 0};
    const ShipsCashMovement diesel = galleryBooking(lea, 78.35, "Diesel", 3, 11);
    const ShipsCashMovement ice = galleryBooking(marta, 12.60, "Ice and water", 4, 9);
    // The three shares add up to the dinner's 142.00 (40 + 52 + 50), and Léa gets no share row.
    // Change them together with the amount. The document fields are set above because the list
    // takes copies of the bookings.
    cash.movements = {groceries,
                      dinner,
                      galleryShare(dinner, ana, 40.0),
                      galleryShare(dinner, marta, 52.0),
                      galleryShare(dinner, ivo, 50.0),
                      mooring,
                      diesel,
                      ice};
    // A settlement payment of Ivo to Ana, booked with its counter booking.
    ShipsCashMovement counter = galleryBooking(ana, -20.0, "compensation counter booking", 5, 12);
    // Built like the pair in sampleCash: -20.0 from Ana and +20.0 from Ivo at the same moment, 19
    // June 12:15, both carrying the counter's id.
    counter.toUserId = ivo.userId;
    counter.toUserName = ivo.name;
    counter.compensationBooking = true;
    counter.compensationBookingCounterId = counter.id;
    ShipsCashMovement payment = galleryBooking(ivo, 20.0, "to Ana", 5, 12);
    payment.toUserId = ana.userId;
    payment.toUserName = ana.name;
    payment.compensationBookingCounterId = counter.id;
    cash.movements << counter << payment;
    // Both calls come after the last append, as the list above is not in date order (the dinner of
    // 20 June precedes the mooring of 16 June) and the balance has to take in the settlement pair
    // as well.
    cash.sortMovements();
    cash.recomputeSaldo();

    QList<ShipsCashPendingPayment> pending;
    if (withPending) {
        // Marta, who is signed in, is the second person of one payment and the first of the other,
        // so the picture has a pending payment on each side of her.
        pending << ShipsCashPendingPayment::create(cash.id, lea.userId, lea.name, marta.userId, marta.name, 23.75)
                << ShipsCashPendingPayment::create(cash.id, marta.userId, marta.name, ana.userId, ana.name, 8.10);
    }
    // Static because the streams point to them and the screen lives on after this function
    // returns. Both screen pictures share them, and no event is sent through them here.
    static BroadcastController<CruisesChange> cruises;
    static BroadcastController<ShipsCashChange> changes;
    ShipsCashScreenServices services;
    services.loadCash = [](QPointer<QWidget>, QString, bool) {
        return galleryNoCash();
    };
    // Captured by value, since the screen may call this after the local list is gone.
    services.loadPendingPayments = [pending](QString) {
        return galleryPending(pending);
    };
    services.cruisesStream = [] {
        return galleryStream(&cruises);
    };
    services.shipsCashStream = [] {
        return galleryStream(&changes);
    };
    services.showSettlementOverview =
        [](QWidget *, QList<CrewData>, bool, ShipsCashData, QString, std::optional<CrewData>) {
            return galleryFlow();
        };
    auto *screen = new ShipsCashScreen(cruise, services);
    // The dinner is the one booking with share rows, so it is the one opened up.
    screen->setExpanded(dinner.id, true);
    return showPage(root, new LoaderOverlayHost(screen));
}

VELMAR_GALLERY_ENTRY("ships-cash-open", [](QWidget *root) -> QWidget * {
    // An open cash together with the two pending payments.
    return showGalleryCash(root, false, true);
});

VELMAR_GALLERY_ENTRY("ships-cash-closed", [](QWidget *root) -> QWidget * {
    // A closed cash, with the pending list left empty.
    return showGalleryCash(root, true, false);
});

} // namespace
} // namespace velmar::gallery
