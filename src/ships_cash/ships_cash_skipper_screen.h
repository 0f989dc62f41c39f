#pragma once

#include "cruises/cruises_data.h"
#include "ships_cash/currency_exchange_rate.h"
#include "ships_cash/ships_cash_data.h"

#include <QCoroTask>

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace velmar
{

class AppBar;
class HelpButton;
class MenuDropdown;
class ToggleSwitch;

// What the skipper's cash card reads and writes. The defaults are the application's own data access; tests
// replace members to script them.
struct ShipsCashSkipperServices {
    // The cash with its bookings, under the loading overlay of `context`; none when it could not be read.
    std::function<QCoro::Task<std::optional<ShipsCashData>>(QPointer<QWidget> context, QString cashId)> loadCash;
    // Fetches the central bank's rates of the days from `firstDay` to `lastDay`, stores them and reloads
    // exchangeRates(); reports no failure.
    std::function<QCoro::Task<>(QPointer<QWidget> context, QDateTime lastDay, QDateTime firstDay)> fetchRates;
    // Writes the cash row (currency and flags), not its bookings; raises on failure.
    std::function<QCoro::Task<>(QPointer<QWidget> context, QString cruiseId, ShipsCashData cash)> saveCash;
    // Converts the cash into `currency` with the given new amounts in one step; answers the bookings with
    // their new stamps. Raises the ship's-cash exceptions (conflict, closed, compensated, pending open).
    std::function<QCoro::Task<QList<ShipsCashMovement>>(
        QPointer<QWidget> context, QString cashId, CashCurrency currency, QList<ShipsCashMovement> movements)>
        convert;
    // The rate list dialog, completing when it has closed.
    std::function<QCoro::Task<>(QWidget *context, QList<CurrencyExchangeRate> rates, QString text, QString title)>
        showRates;

    [[nodiscard]] static ShipsCashSkipperServices defaults();
};

// The skipper's card of a cruise's ship's cash: the currency (choosing another converts every booking at
// the rate of its day), the balance, the rate list, and the three switches of the cash: the settlement
// phase, confirmation of payments by their receiver, and open or closed. It works on the cruise it is given,
// which must outlive it.
class CruisesSkipperShipsCashWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CruisesSkipperShipsCashWidget(CruisesData *cruise,
                                           ShipsCashSkipperServices services = {},
                                           QWidget *parent = nullptr);

    // Converts the cash into `currency`: nothing for the current one; a closed cash, a missing rate, a read
    // or a write that failed and the backend's refusals each show their dialog and leave the bookings as
    // they are stored.
    QCoro::Task<> _changeShipsCashCurrency(CashCurrency currency);
    // Fetches the rates from a week before the earliest of the cruise's start, its oldest booking and now up
    // to now; with `showList` then shows them.
    QCoro::Task<> _reloadExchangeRates(bool showList = false);
    // The factor that turns an amount of the cash's current currency, booked on `bookingDate`, into
    // `newCurrency`; none when a rate is missing.
    [[nodiscard]] std::optional<double> exchangeRateFactor(const QDateTime &bookingDate,
                                                           CashCurrency newCurrency) const;
    // The three switches, each given its new position. A save that fails puts the flag back.
    QCoro::Task<> _onShipsCashOpenChanged(bool open);
    QCoro::Task<> _onCompensationChanged(bool open);
    QCoro::Task<> _onPaymentConfirmationChanged(bool on);
    // True when the settlement of the crew and the cash's bookings needs no payment.
    [[nodiscard]] bool _settlementHasNoPayments() const;

    // The first day of the rate window for this cruise at `now`.
    [[nodiscard]] QDateTime rateWindowStart(const QDateTime &now) const;

    [[nodiscard]] MenuDropdown *currencyMenu() const { return m_currency; }

    [[nodiscard]] QLabel *expensesLabel() const { return m_expenses; }

    [[nodiscard]] QToolButton *ratesButton() const { return m_ratesButton; }

    [[nodiscard]] ToggleSwitch *compensationSwitch() const { return m_compensation; }

    [[nodiscard]] ToggleSwitch *paymentConfirmationSwitch() const { return m_confirmation; }

    [[nodiscard]] ToggleSwitch *openSwitch() const { return m_open; }

    [[nodiscard]] QLabel *compensationLabel() const { return m_compensationLabel; }

    [[nodiscard]] QLabel *openLabel() const { return m_openLabel; }

    // Whether a handler is waiting for the backend.
    [[nodiscard]] bool busy() const { return m_busy; }

    // Shows the cruise's cash as it is now.
    void redraw();

Q_SIGNALS:
    // A change was stored (a switch or a conversion).
    void changed();

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> saveFlag(bool ShipsCashData::*flag, bool value, QString method);
    [[nodiscard]] bool shown() const;
    void retranslate();
    void restyle();

    CruisesData *m_cruise;
    ShipsCashSkipperServices m_services;
    bool m_busy = false;
    bool m_rebuildConnected = false;

    QToolButton *m_ratesButton = nullptr;
    QLabel *m_starIcon = nullptr;
    QLabel *m_cashIcon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_currencyLabel = nullptr;
    MenuDropdown *m_currency = nullptr;
    QLabel *m_expensesTitle = nullptr;
    QLabel *m_expenses = nullptr;
    QLabel *m_compensationLabel = nullptr;
    QLabel *m_confirmationLabel = nullptr;
    QLabel *m_openLabel = nullptr;
    QList<QLabel *> m_marks;
    ToggleSwitch *m_compensation = nullptr;
    ToggleSwitch *m_confirmation = nullptr;
    ToggleSwitch *m_open = nullptr;
    QList<QWidget *> m_switchBoxes;
};

// The skipper's page of the ship's cash: an app bar with the help button over the card. It owns its copy of
// the cruise; everybody who holds the cruise sees the cash as the page left it.
class ShipsCashSkipperScreen : public QWidget
{
    Q_OBJECT

public:
    explicit ShipsCashSkipperScreen(CruisesData cruise,
                                    ShipsCashSkipperServices services = {},
                                    QWidget *parent = nullptr);
    ~ShipsCashSkipperScreen() override;

    [[nodiscard]] const CruisesData &cruise() const { return m_cruise; }

    [[nodiscard]] CruisesSkipperShipsCashWidget *card() const { return m_card; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void writeBackToCruiseList();

    CruisesData m_cruise;
    AppBar *m_appBar;
    HelpButton *m_help;
    QLabel *m_title;
    CruisesSkipperShipsCashWidget *m_card = nullptr;
    bool m_rebuildConnected = false;
};

// Pushes the skipper's cash page of `cruise` over `context` and completes when it has closed (the cruise
// hub's join; the hub reports the change itself once the page has closed).
QCoro::Task<> openShipsCashSkipperScreen(QWidget *context, CruisesData cruise, std::function<void()> onChanged);

} // namespace velmar
