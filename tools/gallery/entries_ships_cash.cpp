// Gallery pictures of the ship's cash.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "gallery.h"
#include "ships_cash/currency_exchange_rate.h"
#include "ships_cash/ships_cash_dialogs.h"

namespace velmar::gallery
{
namespace
{

CrewData sampleMember(const char *userId, const char *name)
{
    CrewData member;
    member.id = QStringLiteral("crew-") + QString::fromLatin1(userId);
    member.userId = QString::fromLatin1(userId);
    member.name = QString::fromUtf8(name);
    return member;
}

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
    ShipsCashMovement counter = booking(crew.at(0), -40.0, QStringLiteral("compensation counter booking"));
    counter.toUserId = crew.at(1).userId;
    counter.toUserName = crew.at(1).name;
    counter.compensationBooking = true;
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

} // namespace
} // namespace velmar::gallery
