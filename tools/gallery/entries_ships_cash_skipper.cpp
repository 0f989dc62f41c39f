// Gallery pictures of the skipper's ship's-cash page, open and closed.
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "ships_cash/ships_cash_skipper_screen.h"

namespace velmar::gallery
{
namespace
{

// Builds a cruise with two members and three bookings and shows it on the skipper's page, once
// with the cash open and once closed. One function makes both pictures, and its flag switches
// every setting in which they differ. The data goes to the screen through the cruise alone; no
// services are passed and no signed-in user is set here.
CrewData skipperGalleryMember(const char *userId, const char *name, bool creator = false)
{
    UserData user = UserData::filled();
    user.id = QString::fromLatin1(userId);
    return CrewData::create(
        user, QString::fromUtf8(name), creator ? CruisesBoardRole::cruisesCreator : CruisesBoardRole::guest, creator);
}

QWidget *showSkipperCash(QWidget *root, bool closed)
{
    const CrewData anna = skipperGalleryMember("anna", "Anna Berger", true);
    const CrewData ben = skipperGalleryMember("ben", "Ben Okafor");
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2025, 6, 14), QTime(10, 0), Qt::LocalTime));
    cruise.id = QStringLiteral("gallery-cruise");
    cruise.name = QStringLiteral("Kornati");
    cruise.hasSkipperRights = true;
    cruise.crew = {anna, ben};
    // A reference into the cruise: the fields and bookings set below become part of what the
    // screen is given. The id comes first because the bookings copy it.
    ShipsCashData &cash = cruise.shipsCash;
    cash.id = QStringLiteral("gallery-cash");
    // The flag also picks the currency, so the open picture shows euro and the closed one dollar,
    // the latter with compensation open too.
    cash.shipsCashCurrency = closed ? CashCurrency::dollar : CashCurrency::euro;
    cash.shipsCashClosed = closed;
    cash.shipsCashCompensationOpen = closed;
    cash.shipsCashPaymentConfirmation = true;
    const QString cashParty = QString::fromLatin1(ShipsCashMovement::shipsCashParty);
    // The day is an offset from 14 June 2025, so the diesel with day 2 falls on 16 June at 18:00.
    const auto booking = [&](const CrewData &payer, double amount, const char *description, int day) {
        return ShipsCashMovement::share(QString::fromUtf8(description),
                                        QString(),
                                        QString(),
                                        payer.userId,
                                        payer.name,
                                        amount,
                                        cashParty,
                                        cashParty,
                                        cash.id,
                                        QDateTime(QDate(2025, 6, 14 + day), QTime(18, 0), Qt::LocalTime));
    };
    cash.movements = {booking(anna, 412.60, "Provisions", 0),
                      booking(ben, 186.00, "Harbour fees", 1),
                      booking(anna, 54.90, "Diesel", 2)};
    // Runs after the list is filled, so that all three bookings count: 467.50 from Anna and 186.00
    // from Ben.
    cash.recomputeSaldo();
    return showPage(root, new LoaderOverlayHost(new ShipsCashSkipperScreen(cruise)));
}

VELMAR_GALLERY_ENTRY("ships-cash-skipper-open", [](QWidget *root) -> QWidget * {
    return showSkipperCash(root, false);
});

VELMAR_GALLERY_ENTRY("ships-cash-skipper-closed", [](QWidget *root) -> QWidget * {
    return showSkipperCash(root, true);
});

} // namespace
} // namespace velmar::gallery
