/*
 * Lets a skipper manage a ship's cash: exchange rates, currency, and switches for settlement,
 * payment confirmation and open or closed. The page owns a copy of the cruise, and the card edits
 * that copy through a pointer. An input starts a detached coroutine, which calls a replaceable
 * service, updates the copy and calls redraw to bring it to the widgets. After a successful save
 * the card emits changed, and the page copies the cash into the global cruise list. The currency
 * change and the switches share one busy flag, so an input during a running one is put back.
 */
#include "ships_cash/ships_cash_skipper_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/menu_dropdown.h"
#include "app/widgets/page_background.h"
#include "app/widgets/toggle_switch.h"
#include "backend/database_backend_supabase.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "ships_cash/ships_cash_exceptions.h"
#include "ships_cash/ships_cash_settlement.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar
{
namespace
{

constexpr int kSkipperCardMaxWidth = 640;
constexpr int kSkipperCardRadius = 10;
constexpr int kSkipperSwitchRowWidth = 450;
constexpr int kSkipperHeaderIconSize = 26;
const QString kSkipperCardClass = QStringLiteral("CruisesSkipperShipsCashWidget - ");

Logger &skipperCardLog()
{
    return AppState::instance().logger();
}

QColor skipperWarningColor()
{
    return colorOr(AppState::instance().colors.error, QColor(0xFFF44336));
}

// Made without a parent, so the caller has to put it into a layout or hand it to a widget that
// takes it over. Plain text keeps Qt from reading markup into translated texts and amounts.
QLabel *skipperLabel(const QString &objectName)
{
    auto *label = new QLabel();
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void styleSkipperLabel(QLabel *label, const TextStyle &style, std::optional<QColor> color = std::nullopt)
{
    // The colour is appended after the text style. In a style sheet the later declaration wins, so
    // it overrides a colour that the style brings along; without one the style's own stays.
    QString css = QStringLiteral("QLabel { %1 background: transparent; ").arg(style.css());
    if (color) {
        css += QStringLiteral("color: %1; ").arg(cssRgba(*color));
    }
    label->setStyleSheet(css + QLatin1Char('}'));
}

// A rounded card in the page's surface colour, read at every paint so that it follows the theme.
class SkipperCashCard : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeSurfaceColor());
        painter.drawRoundedRect(QRectF(rect()), kSkipperCardRadius, kSkipperCardRadius);
    }
};

// A line across the card in the text colour.
class SkipperCardDivider : public QWidget
{
public:
    SkipperCardDivider() { setFixedHeight(2); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), themeTextColor());
    }
};

QList<CashCurrency> cashCurrenciesInOrder()
{
    // cashCurrencyFromIndex has to know every index from 0 to 7, as its result is dereferenced
    // without a test. A currency with a higher index does not appear in the menu until this bound
    // is raised.
    QList<CashCurrency> currencies;
    for (int index = 0; index <= 7; ++index) {
        currencies.append(*cashCurrencyFromIndex(index));
    }
    return currencies;
}

} // namespace

// The card calls these members instead of the data access itself, which lets a caller script a
// load, a fetch, a save or a conversion.
ShipsCashSkipperServices ShipsCashSkipperServices::defaults()
{
    ShipsCashSkipperServices services;
    services.loadCash = [](QPointer<QWidget> context, QString cashId) {
        return ShipsCashData::shipsCashLoadWithId(std::move(context), std::move(cashId), true);
    };
    services.fetchRates = [](QPointer<QWidget> context, QDateTime lastDay, QDateTime firstDay) {
        return fetchAndStoreExchangeRates(std::move(context), std::move(lastDay), std::move(firstDay));
    };
    services.saveCash = [](QPointer<QWidget> context, QString cruiseId, ShipsCashData cash) {
        return ShipsCashData::shipsCashSaveAndChange(std::move(context), std::move(cruiseId), std::move(cash), false);
    };
    services.convert =
        [](QPointer<QWidget> context, QString cashId, CashCurrency currency, QList<ShipsCashMovement> movements) {
            DataAccessCall call{std::move(context), true};
            return DatabaseBackendSupabase::instance().shipsCashConvertCurrency(
                std::move(call), std::move(cashId), currency, std::move(movements));
        };
    services.showRates = &showExchangeRatesDialog;
    return services;
}

// ------------------------------------------------------------------------------------------------- card

CruisesSkipperShipsCashWidget::CruisesSkipperShipsCashWidget(CruisesData *cruise,
                                                             ShipsCashSkipperServices services,
                                                             QWidget *parent)
    : QWidget(parent)
    , m_cruise(cruise)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("skipperShipsCashCard"));
    // A caller may replace some services and leave the others empty. Empty members are filled from
    // the defaults, so the methods below call them without a test. The card does not own the
    // cruise: whoever passes the pointer has to keep it valid while the card is in use.
    const ShipsCashSkipperServices defaults = ShipsCashSkipperServices::defaults();
    if (!m_services.loadCash) {
        m_services.loadCash = defaults.loadCash;
    }
    if (!m_services.fetchRates) {
        m_services.fetchRates = defaults.fetchRates;
    }
    if (!m_services.saveCash) {
        m_services.saveCash = defaults.saveCash;
    }
    if (!m_services.convert) {
        m_services.convert = defaults.convert;
    }
    if (!m_services.showRates) {
        m_services.showRates = defaults.showRates;
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 16);
    column->setSpacing(10);

    // 1. The header: the rate list, the marks and the title.
    auto *header = new QHBoxLayout();
    header->setSpacing(6);
    header->addStretch(1);
    m_ratesButton = new QToolButton();
    m_ratesButton->setObjectName(QStringLiteral("skipperCashRatesButton"));
    m_ratesButton->setAutoRaise(true);
    m_ratesButton->setCursor(Qt::PointingHandCursor);
    m_ratesButton->setFocusPolicy(Qt::StrongFocus);
    m_ratesButton->setIconSize(QSize(kSkipperHeaderIconSize, kSkipperHeaderIconSize));
    m_ratesButton->setFixedSize(kSkipperHeaderIconSize + 18, kSkipperHeaderIconSize + 18);
    // A slot cannot await the coroutine, so it runs detached. The argument true asks for the list
    // of rates to be shown after the fetch.
    connect(m_ratesButton, &QToolButton::clicked, this, [this] {
        startDetached(_reloadExchangeRates(true));
    });
    m_starIcon = skipperLabel(QStringLiteral("skipperCashStar"));
    m_cashIcon = skipperLabel(QStringLiteral("skipperCashIcon"));
    m_title = skipperLabel(QStringLiteral("skipperCashTitle"));
    header->addWidget(m_ratesButton);
    header->addWidget(m_starIcon);
    header->addWidget(m_cashIcon);
    header->addWidget(m_title);
    header->addStretch(1);
    column->addLayout(header);
    column->addWidget(new SkipperCardDivider());

    // 2. The currency.
    auto *currencyRow = new QHBoxLayout();
    currencyRow->setSpacing(10);
    m_currencyLabel = skipperLabel(QStringLiteral("skipperCashCurrencyLabel"));
    m_currency = new MenuDropdown();
    m_currency->setObjectName(QStringLiteral("skipperCashCurrency"));
    // The value is the currency index that redraw put into the menu item, which is why the lookup
    // is dereferenced directly.
    m_currency->setOnChanged([this](const QVariant &value) {
        startDetached(_changeShipsCashCurrency(*cashCurrencyFromIndex(value.toInt())));
    });
    currencyRow->addWidget(m_currencyLabel);
    currencyRow->addWidget(m_currency);
    currencyRow->addStretch(1);
    column->addLayout(currencyRow);

    // 3. The balance.
    auto *expensesRow = new QHBoxLayout();
    expensesRow->setSpacing(10);
    m_expensesTitle = skipperLabel(QStringLiteral("skipperCashExpensesTitle"));
    m_expenses = skipperLabel(QStringLiteral("skipperCashExpenses"));
    expensesRow->addWidget(m_expensesTitle);
    expensesRow->addWidget(m_expenses);
    expensesRow->addStretch(1);
    column->addLayout(expensesRow);

    // 4. The switches: label, "O", the switch, "I".
    const auto switchRow = [this, column](const QString &name, QLabel *&label, ToggleSwitch *&toggle) {
        auto *box = new QWidget();
        box->setObjectName(name + QStringLiteral("Box"));
        box->setAttribute(Qt::WA_StyledBackground);
        box->setMaximumWidth(kSkipperSwitchRowWidth);
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *line = new QHBoxLayout(box);
        line->setContentsMargins(12, 6, 12, 6);
        line->setSpacing(8);
        label = skipperLabel(name + QStringLiteral("Label"));
        label->setWordWrap(true);
        toggle = new ToggleSwitch();
        toggle->setObjectName(name + QStringLiteral("Switch"));
        QLabel *off = skipperLabel(QStringLiteral("switchOff"));
        off->setText(QStringLiteral("O"));
        QLabel *on = skipperLabel(QStringLiteral("switchOn"));
        on->setText(QStringLiteral("I"));
        m_marks << off << on;
        line->addWidget(label, 1);
        line->addWidget(off);
        line->addWidget(toggle);
        line->addWidget(on);
        m_switchBoxes.append(box);
        // As wide as the rows allow, centred, up to their common width.
        auto *centred = new QHBoxLayout();
        centred->addStretch(1);
        // A stretch of 100 against 1 on either side gives the box nearly the whole row until it
        // reaches its maximum of 450. The width left over then goes to both sides alike.
        centred->addWidget(box, 100);
        centred->addStretch(1);
        column->addLayout(centred);
    };
    switchRow(QStringLiteral("skipperCashCompensation"), m_compensationLabel, m_compensation);
    switchRow(QStringLiteral("skipperCashConfirmation"), m_confirmationLabel, m_confirmation);
    switchRow(QStringLiteral("skipperCashOpen"), m_openLabel, m_open);
    // The handler receives the state the user asked for. Switch and cruise may disagree until it
    // has stored the flag or called redraw.
    connect(m_compensation, &ToggleSwitch::clicked, this, [this](bool checked) {
        startDetached(_onCompensationChanged(checked));
    });
    connect(m_confirmation, &ToggleSwitch::clicked, this, [this](bool checked) {
        startDetached(_onPaymentConfirmationChanged(checked));
    });
    connect(m_open, &ToggleSwitch::clicked, this, [this](bool checked) {
        startDetached(_onShipsCashOpenChanged(checked));
    });

    // Has to come after the rows are built, as these calls use the labels, switches and boxes
    // created above.
    retranslate();
    restyle();
    redraw();
}

// Asked after a suspension and before a dialog opens: a card that still exists may sit on a page
// that is hidden by then.
bool CruisesSkipperShipsCashWidget::shown() const
{
    return isVisible();
}

// Writes the cruise's cash into the widgets and changes no data. It therefore serves as the undo
// too: a refused input is put back by calling it.
void CruisesSkipperShipsCashWidget::redraw()
{
    const ShipsCashData &cash = m_cruise->shipsCash;
    QList<MenuDropdownItem> items;
    for (CashCurrency currency : cashCurrenciesInOrder()) {
        // Unknown is offered only while it is the cash's currency: nothing converts into it.
        if (currency == CashCurrency::unknown && cash.shipsCashCurrency != CashCurrency::unknown) {
            continue;
        }
        items.append(MenuDropdownItem{cashCurrencyIndex(currency), cashCurrencyLabel(currency)});
    }
    m_currency->setItems(items);
    // The items are replaced first so that this value finds its entry, including unknown when that
    // is the cash's currency.
    m_currency->setValue(cashCurrencyIndex(cash.shipsCashCurrency));
    m_expenses->setText(formatMoney(cashCurrencySymbol(cash.shipsCashCurrency), cash.saldo));
    // The third switch means open while the field stores closed, hence the negation: a closed cash
    // shows the switch off.
    for (const auto &[toggle, on] : {std::pair{m_compensation, cash.shipsCashCompensationOpen},
                                     std::pair{m_confirmation, cash.shipsCashPaymentConfirmation},
                                     std::pair{m_open, !cash.shipsCashClosed}}) {
        // Lives for one round of the loop. Without it, setChecked could emit signals as if the
        // user had switched, and a redraw could start a save.
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(on);
    }
    restyle();
}

void CruisesSkipperShipsCashWidget::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_ratesButton->setToolTip(texts.exchangeRatesTitle);
    m_ratesButton->setAccessibleName(texts.exchangeRatesTitle);
    m_title->setText(texts.shipsCash);
    m_currencyLabel->setText(texts.currencyShipsCash + QLatin1Char(':'));
    m_currency->setAccessibleName(texts.currencyShipsCash);
    m_expensesTitle->setText(texts.expenses + QLatin1Char(':'));
    m_compensationLabel->setText(texts.compensation);
    m_compensation->setAccessibleName(texts.compensation);
    m_confirmationLabel->setText(texts.paymentConfirmationByReceiver);
    m_confirmation->setAccessibleName(texts.paymentConfirmationByReceiver);
    m_openLabel->setText(texts.shipsCash);
    m_open->setAccessibleName(texts.shipsCash);
}

// Colours are written into icons and style sheets as fixed values, so a theme change shows on them
// after this has run again. redraw ends with this call, which keeps the warning colours in step
// with the flags.
void CruisesSkipperShipsCashWidget::restyle()
{
    const QColor text = themeTextColor();
    const ShipsCashData &cash = m_cruise->shipsCash;
    m_ratesButton->setIcon(materialIcon(u"currency_exchange", text, kSkipperHeaderIconSize));
    m_ratesButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 8px; background: transparent; }"
                       "QToolButton:hover { background: %1; }"
                       "QToolButton:focus { border: 2px solid %2; }")
            .arg(cssRgba(withAlpha(text, 28)), cssRgba(withAlpha(text, 140))));
    m_starIcon->setPixmap(mdiPixmap(u"starFourPointsSmall", text, 16));
    m_cashIcon->setPixmap(mdiPixmap(u"cash", text, 28));
    styleSkipperLabel(m_title, textStyleLarge());
    styleSkipperLabel(m_currencyLabel, textStyleBody());
    styleSkipperLabel(m_expensesTitle, textStyleBody());
    styleSkipperLabel(m_expenses, textStyleBodyBold());
    // The warning colour marks a state in which compensationOverviewFlow books nothing: settlement
    // switched off here, the cash closed further down.
    styleSkipperLabel(m_compensationLabel,
                      textStyleBody(),
                      cash.shipsCashCompensationOpen ? std::nullopt : std::optional<QColor>(skipperWarningColor()));
    styleSkipperLabel(m_confirmationLabel, textStyleBody());
    styleSkipperLabel(m_openLabel,
                      textStyleBody(),
                      cash.shipsCashClosed ? std::optional<QColor>(skipperWarningColor()) : std::nullopt);
    for (QLabel *mark : std::as_const(m_marks)) {
        styleSkipperLabel(mark, textStyleBodyBold());
    }
    for (QWidget *box : std::as_const(m_switchBoxes)) {
        // Selecting by object name keeps the border on the box itself. A plain QWidget rule would
        // also reach the labels and the switch inside it.
        box->setStyleSheet(QStringLiteral("QWidget#%1 { border: 1px solid %2; border-radius: 8px; background: "
                                          "transparent; }")
                               .arg(box->objectName(), cssRgba(withAlpha(text, 90))));
    }
    update();
}

void CruisesSkipperShipsCashWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // retranslate leaves the currency menu and the balance alone, so redraw follows to fill
        // them anew.
        retranslate();
        redraw();
    }
}

// Counts over the bookings held in the cruise, so _onShipsCashOpenChanged puts the freshly loaded
// ones there before it asks.
bool CruisesSkipperShipsCashWidget::_settlementHasNoPayments() const
{
    return ShipsCashSettlement::compensationPayments(cashCrewMembers(m_cruise->crew), m_cruise->shipsCash.movements)
        .isEmpty();
}

std::optional<double> CruisesSkipperShipsCashWidget::exchangeRateFactor(const QDateTime &bookingDate,
                                                                        CashCurrency newCurrency) const
{
    // The prefix is needed because the plain name would find this method, which hides the free
    // function. _changeShipsCashCurrency does not come through here; it builds one index for the
    // whole list.
    return velmar::exchangeRateFactor(m_cruise->shipsCash.shipsCashCurrency, bookingDate, newCurrency);
}

// Starts from the earlier of cruise start and now, so that the window does not begin in the future
// for a cruise still ahead. From there the bookings can only move the start back.
QDateTime CruisesSkipperShipsCashWidget::rateWindowStart(const QDateTime &now) const
{
    // A booking may be dated well before the cruise (the editor allows the previous year): its day needs a
    // rate too, and the week before covers weekends and holidays without one.
    QDateTime earliest = std::min(m_cruise->cruisesStartDateTime, now);
    for (const ShipsCashMovement &movement : std::as_const(m_cruise->shipsCash.movements)) {
        const QDateTime &booked = movement.movementDate.dateTime;
        // Invalid dates and the mark for a missing date are skipped, as they would set the start
        // by a day on which nothing was booked.
        if (booked.isValid() && booked != ShipsCashMovement::missingDateTime() && booked < earliest) {
            earliest = booked;
        }
    }
    // With the cruise starting on 10 June, today being 1 June and the oldest booking dated 20
    // March, the result is 13 March.
    return earliest.addDays(-7);
}

// Fetches the rates for the days the present bookings need. A missing rate is not reported here;
// _changeShipsCashCurrency notices it when a factor is absent. The method leaves m_busy alone, so
// it can run inside the currency change, which has set it.
QCoro::Task<> CruisesSkipperShipsCashWidget::_reloadExchangeRates(bool showList)
{
    QPointer<CruisesSkipperShipsCashWidget> self(this);
    const QDateTime now = QDateTime::currentDateTime();
    auto fetch = m_services.fetchRates(QPointer<QWidget>(this), now, rateWindowStart(now));
    co_await std::move(fetch);
    if (!self) {
        co_return;
    }
    redraw();
    if (showList && shown()) {
        const AppTexts &texts = AppState::instance().texts;
        auto dialog = m_services.showRates(
            this, exchangeRates(), texts.dailyExchangeRatesDeutscheBundesbank, texts.exchangeRatesTitle);
        co_await std::move(dialog);
    }
}

// Runs in the order load, fetch rates, compute, convert, and the steps build on each other: the
// rate window comes from the loaded bookings, the factors from the fetched rates. m_busy stays set
// from the load until the outcome is known, so a return with the card still alive has to clear it
// first.
QCoro::Task<> CruisesSkipperShipsCashWidget::_changeShipsCashCurrency(CashCurrency currency)
{
    QPointer<CruisesSkipperShipsCashWidget> self(this);
    const AppTexts &texts = AppState::instance().texts;
    // The menu may already show the new choice, so redraw brings it back to the cash's currency.
    if (m_busy || currency == m_cruise->shipsCash.shipsCashCurrency) {
        redraw();
        co_return;
    }
    // Tests the cash as held here, which spares a load. A close that this copy does not know of
    // can still come back from the conversion as ShipsCashClosedException.
    if (m_cruise->shipsCash.shipsCashClosed) {
        redraw();
        co_await showInfoDialog(this, texts.shipsCashClosedMeantimeEntry, texts.shipsCashClosedTitle);
        co_return;
    }
    m_busy = true;
    const QString method = kSkipperCardClass + QStringLiteral("_changeShipsCashCurrency: ");
    const QString cashId = m_cruise->shipsCash.id;

    // The bookings as stored now: the conversion must cover every one of them.
    auto load = m_services.loadCash(QPointer<QWidget>(this), cashId);
    const std::optional<ShipsCashData> loaded = co_await std::move(load);
    if (!self) {
        co_return;
    }
    // A cash with another id counts as unreadable, so that its bookings do not get converted under
    // this id.
    if (!loaded || loaded->id != cashId) {
        m_busy = false;
        skipperCardLog().warning(method + QStringLiteral("the ship's cash could not be read"));
        redraw();
        if (shown()) {
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        }
        co_return;
    }
    // The whole stored cash is taken over, and redraw shows its own currency and balance while the
    // conversion runs.
    m_cruise->shipsCash = *loaded;
    redraw();

    // Has to follow the takeover, because rateWindowStart reads the bookings from the cruise. A
    // booking from March that arrived with the load widens the window to its day.
    co_await _reloadExchangeRates(false);
    if (!self) {
        co_return;
    }

    // Every factor first: one missing rate converts nothing.
    const ShipsCashData &cash = m_cruise->shipsCash;
    // Built once for the whole list; the loop then asks it for the rate of each booking's own day.
    const ExchangeRateIndex rates(exchangeRates());
    const QDateTime now = QDateTime::currentDateTime();
    // A copy, so that leaving the loop at a missing rate keeps the cruise's amounts as loaded,
    // even when bookings before it have already been multiplied.
    QList<ShipsCashMovement> converted = cash.movements;
    for (ShipsCashMovement &movement : converted) {
        // The factor follows the booking's date, so equal amounts may part: 50 on a day with
        // factor 1.1 becomes 55, and 50 on a day with factor 1.2 becomes 60. Nothing is rounded
        // here.
        const std::optional<double> factor =
            rates.factor(cash.shipsCashCurrency, movement.movementDate.dateTime, currency, now);
        if (!factor) {
            m_busy = false;
            redraw();
            if (shown()) {
                co_await showInfoDialog(this, texts.noExchangeRateAvailableLeast, texts.exchangeRateMissing);
            }
            co_return;
        }
        // Share lines carry 0 and keep it; their shares stay as they are, so each part keeps its proportion.
        movement.amount *= *factor;
    }

    // Kept for later because the reload and the dialog after a failure are awaited, which C++ does
    // not allow inside a catch handler.
    std::exception_ptr failure;
    QList<ShipsCashMovement> stamped;
    try {
        auto convert = m_services.convert(QPointer<QWidget>(this), cashId, currency, converted);
        stamped = co_await std::move(convert);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (!failure) {
        m_busy = false;
        ShipsCashData &target = m_cruise->shipsCash;
        // The list the backend returned is taken, not the local copy. The balance is recomputed
        // after the assignment because it depends on the bookings, and changed comes last, since
        // the page copies the cash at that signal.
        target.movements = stamped;
        target.shipsCashCurrency = currency;
        target.recomputeSaldo();
        redraw();
        Q_EMIT changed();
        co_return;
    }

    // What the backend refused, and what the user is told.
    QString title = texts.saveFailed;
    QString message = texts.dataCouldNotSavedCheck;
    // The two texts above stand for a plain failure, and the last handler leaves them as they are.
    // The three known refusals replace both.
    try {
        std::rethrow_exception(failure);
    } catch (const ShipsCashClosedException &) {
        title = texts.shipsCashClosedTitle;
        message = texts.shipsCashClosedMeantimeEntry;
    } catch (const ShipsCashCompensatedException &) {
        title = texts.entryAlreadyCompensated;
        message = texts.bookingAlreadyPartCompensationShips;
    } catch (const ShipsCashPendingOpenException &) {
        title = texts.pendingPayments;
        message = texts.confirmOrWithdrawPendingPaymentsBeforeCurrency;
    } catch (...) {
    }
    // The title doubles as the mark of a plain failure, which is logged as an error; a refusal is
    // logged as a warning.
    if (title == texts.saveFailed) {
        skipperCardLog().error(method + errorText(failure));
    } else {
        skipperCardLog().warning(method + errorText(failure));
    }
    // Show what is stored: the converted amounts were never written.
    auto reload = m_services.loadCash(QPointer<QWidget>(this), cashId);
    const std::optional<ShipsCashData> stored = co_await std::move(reload);
    if (!self) {
        co_return;
    }
    m_busy = false;
    // When this load fails too, the cash loaded before the conversion stays. Its amounts are still
    // unconverted, since the loop multiplied a copy.
    if (stored && stored->id == cashId) {
        m_cruise->shipsCash = *stored;
    }
    redraw();
    if (shown()) {
        co_await showInfoDialog(this, message, title);
    }
}

// The flag is named by a pointer to member, so the three switches share one way of saving and
// undoing. m_busy is set here but not tested; the callers do that first. `method` is taken by
// value because the coroutine still uses it after the await.
QCoro::Task<> CruisesSkipperShipsCashWidget::saveFlag(bool ShipsCashData::*flag, bool value, QString method)
{
    QPointer<CruisesSkipperShipsCashWidget> self(this);
    ShipsCashData &cash = m_cruise->shipsCash;
    const bool before = cash.*flag;
    // Set ahead of the save because the service is given the whole cash, not a single flag.
    // `before` is what the undo needs.
    cash.*flag = value;
    m_busy = true;
    std::exception_ptr failure;
    try {
        auto save = m_services.saveCash(QPointer<QWidget>(this), m_cruise->id, cash);
        co_await std::move(save);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    m_busy = false;
    if (!failure) {
        redraw();
        Q_EMIT changed();
        co_return;
    }
    // Nothing was stored: the switch shows the flag as it is.
    skipperCardLog().error(kSkipperCardClass + method + QStringLiteral(": ") + errorText(failure));
    // Puts back this one field, so that the undo leaves the rest of the cash alone.
    m_cruise->shipsCash.*flag = before;
    redraw();
    if (shown()) {
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
    }
}

QCoro::Task<> CruisesSkipperShipsCashWidget::_onCompensationChanged(bool open)
{
    // A switch moved while a save or a currency change runs is not queued: redraw returns it to
    // the flag held in the cruise.
    if (m_busy) {
        redraw();
        co_return;
    }
    co_await saveFlag(&ShipsCashData::shipsCashCompensationOpen, open, QStringLiteral("_onCompensationChanged"));
}

QCoro::Task<> CruisesSkipperShipsCashWidget::_onPaymentConfirmationChanged(bool on)
{
    // Same rule as for the settlement switch. compensationOverviewFlow reads this flag to decide
    // whether a payer's own payment waits for its receiver or is booked at once.
    if (m_busy) {
        redraw();
        co_return;
    }
    co_await saveFlag(
        &ShipsCashData::shipsCashPaymentConfirmation, on, QStringLiteral("_onPaymentConfirmationChanged"));
}

// Takes the switch's sense, open, while the field stores closed, so both saves pass the opposite
// value. Opening is saved without a check; closing has to show first that no payment is left to
// make.
QCoro::Task<> CruisesSkipperShipsCashWidget::_onShipsCashOpenChanged(bool open)
{
    QPointer<CruisesSkipperShipsCashWidget> self(this);
    if (m_busy) {
        redraw();
        co_return;
    }
    const QString method = QStringLiteral("_onShipsCashOpenChanged");
    if (open) {
        co_await saveFlag(&ShipsCashData::shipsCashClosed, false, method);
        co_return;
    }

    // Closing: the settlement must need no payment, counted over the bookings as stored now.
    const AppTexts &texts = AppState::instance().texts;
    const QString cashId = m_cruise->shipsCash.id;
    // Busy during the load, so that no other switch or currency change slips in. It is cleared
    // afterwards and set again by saveFlag, with no suspension between the two on the way to the
    // save.
    m_busy = true;
    auto load = m_services.loadCash(QPointer<QWidget>(this), cashId);
    const std::optional<ShipsCashData> loaded = co_await std::move(load);
    if (!self) {
        co_return;
    }
    m_busy = false;
    if (!loaded || loaded->id != cashId) {
        // Without the bookings nobody can tell whether the cash is settled.
        skipperCardLog().warning(kSkipperCardClass + method + QStringLiteral(": the ship's cash could not be read"));
        redraw();
        if (shown()) {
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        }
        co_return;
    }
    // Only the bookings and the balance are taken over. The flags and the currency stay as held
    // here and go along with the save.
    m_cruise->shipsCash.movements = loaded->movements;
    m_cruise->shipsCash.recomputeSaldo();
    // If A still has to pay 12 to B, the list of payments is not empty and the cash stays open;
    // redraw then turns the switch back on.
    if (!_settlementHasNoPayments()) {
        redraw();
        if (shown()) {
            co_await showInfoDialog(this, texts.shipsCashAccountCannotClosed, texts.shipsCashError);
        }
        co_return;
    }
    co_await saveFlag(&ShipsCashData::shipsCashClosed, true, method);
}

// ------------------------------------------------------------------------------------------------- page

ShipsCashSkipperScreen::ShipsCashSkipperScreen(CruisesData cruise, ShipsCashSkipperServices services, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::shipsCashSkipper))
    , m_title(skipperLabel(QStringLiteral("skipperCashPageTitle")))
{
    // m_cruise is the page's own copy and the card below is given its address. What the card
    // stores is therefore visible to writeBackToCruiseList without being passed along.
    setObjectName(QStringLiteral("shipsCashSkipperScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);
    m_appBar->setBackVisible(true);
    m_appBar->setTitleWidget(m_title);
    m_appBar->setActions({m_help});

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("skipperCashScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content is resized with the viewport, so it fits itself to the width and scrolls
    // vertically alone.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The name selector keeps the transparent background from spreading to the widgets inside.
    scroll->setStyleSheet(QStringLiteral("QScrollArea#skipperCashScroll { background: transparent; }"));
    bodyLayout->addWidget(scroll);

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("skipperCashContent"));
    content->setStyleSheet(QStringLiteral("QWidget#skipperCashContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(8, 8, 8, 8);
    auto *row = new QHBoxLayout();
    auto *frame = new SkipperCashCard();
    frame->setObjectName(QStringLiteral("skipperCashFrame"));
    frame->setMaximumWidth(kSkipperCardMaxWidth);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    m_card = new CruisesSkipperShipsCashWidget(&m_cruise, std::move(services));
    frameLayout->addWidget(m_card);
    row->addStretch(1);
    row->addWidget(frame, 100);
    row->addStretch(1);
    contentLayout->addLayout(row);
    contentLayout->addStretch(1);
    connect(m_card, &CruisesSkipperShipsCashWidget::changed, this, [this] {
        writeBackToCruiseList();
    });

    m_title->setText(AppState::instance().texts.shipsCash);
    styleSkipperLabel(m_title, textStyleTitleAccent());
}

ShipsCashSkipperScreen::~ShipsCashSkipperScreen()
{
    // Some changes arrive without the changed signal, such as a cash reloaded after a failed
    // conversion or bookings taken over before a refused close. They reach the list here, while
    // m_cruise still exists.
    writeBackToCruiseList();
}

void ShipsCashSkipperScreen::writeBackToCruiseList()
{
    forEachCopyOf(m_cruise.id, [this](CruisesData &copy) {
        // The cruise id selects the copies and the cash id guards them: a copy that holds another
        // cash is left as it is.
        if (copy.shipsCash.id == m_cruise.shipsCash.id) {
            copy.shipsCash = m_cruise.shipsCash;
        }
    });
}

void ShipsCashSkipperScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The card is not called here, as it handles the same event in its own changeEvent.
        m_title->setText(AppState::instance().texts.shipsCash);
        m_help->retranslate();
    }
}

void ShipsCashSkipperScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // App bar, title and card are styled anew because their colours were set at an earlier time.
    // The frame and the divider read theirs at each paint and need no call.
    followRebuilds(this, m_rebuildConnected, [this] {
        m_appBar->restyle();
        styleSkipperLabel(m_title, textStyleTitleAccent());
        m_card->redraw();
    });
}

QCoro::Task<> openShipsCashSkipperScreen(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    Q_UNUSED(onChanged);
    // The page receives the cruise by value, so the caller's object stays as it was. Edits reach
    // the rest of the application through writeBackToCruiseList.
    auto *page = new LoaderOverlayHost(new ShipsCashSkipperScreen(std::move(cruise)));
    page->setObjectName(QStringLiteral("shipsCashSkipperPage"));
    co_await pushPage(context, page);
}

} // namespace velmar
