/*
 * Holds the euro reference rates for the whole process and derives conversion factors and a dialog
 * from them. Rows enter the shared list from the database; freshly fetched ones are saved there
 * first and come back with the reload. To convert, a list becomes an ExchangeRateIndex, which
 * drops unusable rates, sorts by local calendar day and answers with the newest rate up to a given
 * day. The free lookup functions do this on the shared list, so they depend on an earlier load.
 */
#include "ships_cash/currency_exchange_rate.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/async/errors.h"
#include "ships_cash/dbb_api_exchange_service.h"
#include "utils/color_utils.h"

#include <QFrame>
#include <QLabel>
#include <QMap>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

// Reading and writing share this pattern, so a saved day parses back; its ten characters match the
// left(10) cut in fromJson.
const QString kRateDayPattern = QStringLiteral("yyyy-MM-dd");

// Local time rather than UTC, because the index reads the day back with toLocalTime(): a UTC
// midnight would slip to the day before in zones west of Greenwich.
QDateTime localMidnight(const QDate &day)
{
    return QDateTime(day, QTime(0, 0), Qt::LocalTime);
}

QLabel *rateLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Without this, QLabel guesses the format and would render a text that looks like markup as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return label;
}

} // namespace

QList<CurrencyExchangeRate> &exchangeRates()
{
    // Handed out by reference and assigned as a whole by the loads, so iterators and references to
    // its elements must not be kept across a load.
    static QList<CurrencyExchangeRate> rates;
    return rates;
}

// One pass keeps the best row per trimmed code; the key order of the QMap then gives the order of
// the result.
QList<CurrencyExchangeRate> newestExchangeRates(const QList<CurrencyExchangeRate> &rates)
{
    QMap<QString, CurrencyExchangeRate> newest;
    for (const CurrencyExchangeRate &rate : rates) {
        const QString code = rate.currency.trimmed();
        if (code.isEmpty()) {
            continue;
        }
        const auto found = newest.constFind(code);
        // The strict comparison lets the earlier listed of two rows with the same date stay.
        if (found == newest.cend() || rate.rateDate > found->rateDate) {
            newest.insert(code, rate);
        }
    }
    return newest.values();
}

CurrencyExchangeRate CurrencyExchangeRate::fromJson(const QJsonObject &row)
{
    CurrencyExchangeRate rate;
    rate.currency = rows::textOrNull(row, QStringLiteral("currency")).value_or(QString());
    const QString dayText = rows::textOrNull(row, QStringLiteral("rateDate")).value_or(QStringLiteral("1900-01-01"));
    // The column may come back as a full timestamp; its day is what counts.
    const QDate day = QDate::fromString(dayText.left(10), kRateDayPattern);
    // fromString reports a mismatch only through an invalid date, which would otherwise travel on
    // unnoticed.
    if (!day.isValid()) {
        throw AppError(QStringLiteral("column rateDate is not a day"));
    }
    rate.rateDate = localMidnight(day);
    // A missing rate becomes 0, which ExchangeRateIndex passes over: the row can be listed but
    // never converts an amount.
    rate.rate = rows::numberOrNumericTextOrNull(row, QStringLiteral("rate")).value_or(0.0);
    return rate;
}

JsonFields CurrencyExchangeRate::payload(const QDate &savedOn) const
{
    // The two day columns use different patterns, dashes for rateDate and dots for dateOfSaving,
    // so they cannot share kRateDayPattern.
    return JsonFields{
        {QStringLiteral("rate"), rate},
        {QStringLiteral("currency"), currency},
        {QStringLiteral("rateDate"), rateDate.date().toString(kRateDayPattern)},
        {QStringLiteral("dateOfSaving"), savedOn.toString(QStringLiteral("yyyy.MM.dd"))},
    };
}

QCoro::Task<> CurrencyExchangeRate::currencyExchangeRatesLoad(QPointer<QWidget> context, bool showLoader)
{
    DataAccessCall call{std::move(context), showLoader};
    auto task = DatabaseBackendSupabase::instance().currencyExchangeRatesLoad(std::move(call));
    std::optional<QList<CurrencyExchangeRate>> loaded = co_await std::move(task);
    // A failed read keeps the rates held so far: conversions go on with them.
    if (loaded) {
        // Assigned after the await, so code that runs while the read is pending still sees the old
        // rates.
        exchangeRates() = std::move(*loaded);
    }
}

QString cashCurrencyLabel(CashCurrency currency)
{
    const AppTexts &texts = AppState::instance().texts;
    // There is no default branch, so compilers can warn when an enumerator is added; the return
    // below covers values outside the enumeration.
    switch (currency) {
    case CashCurrency::unknown:
        return texts.unknownCash;
    case CashCurrency::euro:
        return texts.euro;
    case CashCurrency::dollar:
        return texts.dollar;
    case CashCurrency::canadianDollar:
        return texts.cdn;
    case CashCurrency::britishPound:
        return texts.britishPound;
    case CashCurrency::danishKrone:
        return texts.danishKrone;
    case CashCurrency::swedishKrona:
        return texts.swedishKrona;
    case CashCurrency::norwegianKrone:
        return texts.norwegianKrone;
    }
    return texts.unknownCash;
}

// Inverts cashCurrencyIsoCode by trying each candidate. The comparison is exact, so "usd" or "
// USD" matches nothing and ends at the euro fallback.
CashCurrency cashCurrencyFromIsoCode(const QString &code)
{
    if (code.isEmpty()) {
        return CashCurrency::unknown;
    }
    for (int index = 1; index <= 7; ++index) {
        // Dereferenced unchecked: the loop bounds must stay within the indexes that
        // cashCurrencyFromIndex knows.
        const CashCurrency currency = *cashCurrencyFromIndex(index);
        if (cashCurrencyIsoCode(currency) == code) {
            return currency;
        }
    }
    return CashCurrency::euro;
}

// Filters, sorts and then removes duplicate days, which leaves the strictly ascending days that
// the binary search needs. Tuesday 1.08, Monday 1.07, Tuesday 1.09 becomes Monday 1.07, Tuesday
// 1.08.
ExchangeRateIndex::ExchangeRateIndex(const QList<CurrencyExchangeRate> &rates)
{
    for (const CurrencyExchangeRate &row : rates) {
        // Written as a negated comparison so that NaN is dropped too; isfinite removes infinity.
        // What remains can be divided by in factor().
        if (!(row.rate > 0.0) || !std::isfinite(row.rate)) {
            continue;
        }
        // The code is used as it stands, so it must equal cashCurrencyIsoCode exactly for daysOf
        // to find it.
        m_byCurrency[row.currency].push_back(DayRate{row.rateDate.toLocalTime().date().toJulianDay(), row.rate});
    }
    for (std::vector<DayRate> &days : m_byCurrency) {
        // Stability matters: rates of one day keep their list order, and std::unique then retains
        // the first of them.
        std::stable_sort(days.begin(), days.end(), [](const DayRate &a, const DayRate &b) {
            return a.day < b.day;
        });
        // One rate per day: the first listed.
        days.erase(std::unique(days.begin(),
                               days.end(),
                               [](const DayRate &a, const DayRate &b) {
                                   return a.day == b.day;
                               }),
                   days.end());
    }
}

// The pointer leads into m_byCurrency and is valid only while this index lives. A vector that is
// found has at least one entry, since the constructor creates it by adding one.
const std::vector<ExchangeRateIndex::DayRate> *ExchangeRateIndex::daysOf(CashCurrency currency) const
{
    const auto found = m_byCurrency.constFind(cashCurrencyIsoCode(currency));
    return found == m_byCurrency.cend() ? nullptr : &*found;
}

// With days 10, 12 and 15, a search for 13 stops at 15 and steps back to 12. There is no limit on
// age, so weekends and longer gaps are bridged by the last earlier rate.
std::optional<double> ExchangeRateIndex::latestRateOnOrBefore(CashCurrency currency, const QDate &day) const
{
    const std::vector<DayRate> *days = daysOf(currency);
    if (days == nullptr) {
        return std::nullopt;
    }
    const qint64 wanted = day.toJulianDay();
    // The first day after the wanted one; the rate before it is the newest on or before that day.
    const auto after = std::upper_bound(days->begin(), days->end(), wanted, [](qint64 value, const DayRate &entry) {
        return value < entry.day;
    });
    // Each known day lies after the wanted one; stepping back from begin() would leave the vector.
    if (after == days->begin()) {
        return std::nullopt;
    }
    return std::prev(after)->rate;
}

// The euro is the base of the rates and needs no row; fetchRates does not request one either.
std::optional<double> ExchangeRateIndex::eurRateAt(CashCurrency currency, const QDate &day) const
{
    if (currency == CashCurrency::euro) {
        return 1.0;
    }
    return latestRateOnOrBefore(currency, day);
}

// Goes through the euro: with 1.25 USD and 0.80 GBP per euro the factor from USD to GBP is 0.80 /
// 1.25 = 0.64, so 100 USD become 64 GBP.
std::optional<double> ExchangeRateIndex::factor(CashCurrency currentCurrency,
                                                const QDateTime &bookingDate,
                                                CashCurrency newCurrency,
                                                const QDateTime &now) const
{
    if (currentCurrency == CashCurrency::unknown) {
        return 1.0;
    }
    // Both moments are brought to local time before their days are compared; 23:30 UTC already
    // belongs to the next day at UTC+2.
    QDate day = bookingDate.toLocalTime().date();
    // Today's rates are not final: a booking of today converts at the day before.
    if (day == now.toLocalTime().date()) {
        day = day.addDays(-1);
    }
    // The two lookups are independent, so the rates may stem from different days when one currency
    // lacks the wanted day.
    const std::optional<double> oldRate = eurRateAt(currentCurrency, day);
    const std::optional<double> newRate = eurRateAt(newCurrency, day);
    // This also applies when both currencies are the same: USD to USD gives 1 only if a USD rate
    // is found.
    if (!oldRate || !newRate) {
        return std::nullopt;
    }
    return *newRate / *oldRate;
}

std::optional<double> latestRateOnOrBefore(CashCurrency currency, const QDateTime &date)
{
    // Indexes the whole list for a single answer; a loop over bookings should hold one
    // ExchangeRateIndex instead.
    return ExchangeRateIndex(exchangeRates()).latestRateOnOrBefore(currency, date.toLocalTime().date());
}

std::optional<double> eurRateAt(CashCurrency currency, const QDateTime &date)
{
    return ExchangeRateIndex(exchangeRates()).eurRateAt(currency, date.toLocalTime().date());
}

std::optional<double> exchangeRateFactor(CashCurrency currentCurrency,
                                         const QDateTime &bookingDate,
                                         CashCurrency newCurrency,
                                         const QDateTime &now)
{
    // Works on the list as it is at this call, so a load between two calls can change the factor.
    return ExchangeRateIndex(exchangeRates()).factor(currentCurrency, bookingDate, newCurrency, now);
}

QCoro::Task<> fetchAndStoreExchangeRates(QPointer<QWidget> context, QDateTime lastDay, QDateTime firstDay)
{
    QStringList codes;
    // No filtering is needed here, because fetchRates drops empty codes and "EUR" itself.
    for (int index = 0; index <= 7; ++index) {
        codes.append(cashCurrencyIsoCode(*cashCurrencyFromIndex(index)));
    }
    DbbApiExchangeService service;
    // The later day comes first; both parameters have the same type, so swapped arguments would
    // still compile.
    auto fetch = service.fetchRates(codes, lastDay, firstDay);
    const QList<CurrencyExchangeRate> fetched = co_await std::move(fetch);
    DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
    DataAccessCall saveCall{context, true};
    // Must finish before the load starts, or the reload could miss the new rows. After a failed
    // fetch the list passed here is empty.
    co_await backend.currencyExchangeRatesSave(saveCall, fetched);
    DataAccessCall loadCall{context, true};
    auto load = backend.currencyExchangeRatesLoad(loadCall);
    std::optional<QList<CurrencyExchangeRate>> stored = co_await std::move(load);
    if (stored) {
        // The stored list is taken rather than the fetched one, which covers just the requested
        // days.
        exchangeRates() = std::move(*stored);
    }
}

AppDialog *buildExchangeRatesDialog(QWidget *context,
                                    const QList<CurrencyExchangeRate> &rates,
                                    const QString &text,
                                    const QString &title)
{
    const AppState &state = AppState::instance();
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("exchangeRatesDialog"));
    dialog->setTitle(title);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel *description = rateLabel(text, textStyleBody(), content);
    description->setObjectName(QStringLiteral("description"));
    description->setWordWrap(true);
    column->addWidget(description);
    column->addSpacing(4);

    // A colour that has not been set is invalid; the cards then use white and black.
    const QColor cardColor = state.colors.surface.isValid() ? state.colors.surface : QColor(0xFFFFFFFF);
    const QColor lineColor = state.colors.text.isValid() ? state.colors.text : QColor(0xFF000000);
    for (const CurrencyExchangeRate &rate : rates) {
        auto *card = new QFrame(content);
        card->setObjectName(QStringLiteral("rateCard"));
        // The selector names the card because QLabel derives from QFrame: a bare QFrame rule would
        // draw the border around the labels inside as well.
        card->setStyleSheet(QStringLiteral("QFrame#rateCard { background: %1; border: 1px solid %2;"
                                           " border-radius: 8px; }")
                                .arg(cssRgba(cardColor), cssRgba(withAlpha(lineColor, 28))));
        auto *lines = new QVBoxLayout(card);
        lines->setContentsMargins(14, 10, 14, 10);
        lines->setSpacing(2);
        const CashCurrency currency = cashCurrencyFromIsoCode(rate.currency);
        const QString heading = rate.rateDate.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(": ")
                                + cashCurrencyLabel(CashCurrency::euro) + QLatin1Char(' ') + state.texts.rateTo
                                + QLatin1Char(' ') + cashCurrencyLabel(currency);
        lines->addWidget(rateLabel(heading, textStyleBodyBold(), card));
        // QString::number ignores the locale, so 1.08 appears as "1.0800" with a point in any
        // language.
        const QString value = cashCurrencySymbol(currency) + QLatin1Char(' ') + QString::number(rate.rate, 'f', 4);
        lines->addWidget(rateLabel(value, textStyleBody(), card));
        column->addWidget(card);
    }
    // Takes up spare height, so that a few cards stay together at the top instead of being spread
    // out.
    column->addStretch(1);
    dialog->setContent(content);

    QToolButton *close = dialog->addIconAction(u"closeCircleOutline", state.texts.close);
    close->setObjectName(QStringLiteral("closeButton"));
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    // Button and default action both end in reject(), so the dialog's result does not tell them
    // apart.
    dialog->setDefaultAction([dialog] {
        dialog->reject();
    });
    close->setFocus();
    return dialog;
}

// Lists and texts are taken by value, so the coroutine owns them; the raw context pointer is used
// only to build the dialog, before the wait for its closing.
QCoro::Task<> showExchangeRatesDialog(QWidget *context, QList<CurrencyExchangeRate> rates, QString text, QString title)
{
    co_await openDialog(buildExchangeRatesDialog(context, rates, text, title));
}

} // namespace velmar
