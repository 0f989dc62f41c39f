// Gallery pictures of the ship's cash.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "gallery.h"
#include "ships_cash/currency_exchange_rate.h"

namespace velmar::gallery
{
namespace
{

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
