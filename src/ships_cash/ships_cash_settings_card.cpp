/*
 * Shows the newest exchange rate per currency as rows in a settings card, or a notice when there
 * are none. The constructor builds the fixed labels and an empty row container, then has
 * retranslate() fill in texts and rows and restyle() set the style sheets. Both retranslate() and
 * refresh() go through showRates(), which throws the old rows away and builds new ones. Rows and
 * style sheets are tied together by object names, which shownRates() also uses to read the rows
 * back, so a renamed label has to be changed in all three places.
 */
#include "ships_cash/ships_cash_settings_card.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "l10n/app_languages.h"
#include "ships_cash/currency_exchange_rate.h"
#include "utils/color_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// The language of the texts, not the widget's: the rows are made before the card has a parent.
QLocale textsLocale()
{
    return QLocale(appLanguageCode(AppState::instance().texts.language));
}

// Four fixed decimals with the locale's separator: 1.08 reads "1.0800" in English and "1,0800" in
// German.
QString rateText(const QLocale &locale, double rate)
{
    return locale.toString(rate, 'f', 4);
}

// Day, short month name and year ("13 Jun 2025"), the same in every language's order of reading.
QString dateText(const QLocale &locale, const QDate &date)
{
    return date.isValid() ? locale.toString(date, QStringLiteral("d MMM yyyy")) : QString();
}

} // namespace

ShipsCashSettingsCard::ShipsCashSettingsCard(QWidget *parent)
    : SettingsCard(AppState::instance().texts.shipsCash, parent)
    , m_heading(new QLabel())
    , m_source(new QLabel())
    , m_empty(new QLabel())
{
    setObjectName(QStringLiteral("shipsCashSettingsCard"));
    m_heading->setObjectName(QStringLiteral("exchangeRatesHeading"));
    m_source->setObjectName(QStringLiteral("exchangeRatesSource"));
    m_source->setWordWrap(true);
    m_empty->setObjectName(QStringLiteral("exchangeRatesEmpty"));
    m_empty->setWordWrap(true);
    // QLabel guesses the format by default; plain text keeps a translation that contains markup
    // characters from being rendered as rich text.
    for (QLabel *label : {m_heading, m_source, m_empty}) {
        label->setTextFormat(Qt::PlainText);
    }
    body()->addSpacing(15);
    body()->addWidget(m_heading);
    body()->addSpacing(4);
    body()->addWidget(m_source);
    body()->addSpacing(12);
    body()->addWidget(m_empty);
    // The container and its layout must exist before the retranslate() below, because showRates()
    // empties that layout first.
    m_rows = new QWidget();
    m_rows->setObjectName(QStringLiteral("exchangeRateRows"));
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    body()->addWidget(m_rows);
    body()->addStretch(1);
    retranslate();
    restyle();
}

void ShipsCashSettingsCard::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.shipsCash);
    m_heading->setText(texts.exchangeRatesTitle);
    m_source->setText(texts.dailyExchangeRatesDeutscheBundesbank);
    m_empty->setText(texts.noExchangeRatesStored);
    showRates();
}

QStringList ShipsCashSettingsCard::shownRates() const
{
    QStringList lines;
    // isHidden() reports only an explicit hide, so the rows can be read even while the card itself
    // is not on screen.
    if (m_rows->isHidden()) {
        return lines;
    }
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        const QWidget *row = m_rowsLayout->itemAt(i)->widget();
        if (row == nullptr) {
            continue;
        }
        const auto text = [row](const char *name) {
            // The label is found by the name showRates() gave it; an unknown name yields an empty
            // text instead of a crash.
            const auto *label = row->findChild<QLabel *>(QString::fromLatin1(name));
            return label != nullptr ? label->text() : QString();
        };
        lines << QStringLiteral("%1 %2 %3")
                     .arg(text("exchangeRateCode"), text("exchangeRateValue"), text("exchangeRateDate"));
    }
    return lines;
}

void ShipsCashSettingsCard::refresh()
{
    showRates();
    restyle();
}

void ShipsCashSettingsCard::showRates()
{
    // takeAt() only unlinks the item, so the widget and the item are deleted separately. It
    // returns null once the layout is empty, which ends the loop.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<CurrencyExchangeRate> rates = newestExchangeRates(exchangeRates());
    for (const CurrencyExchangeRate &rate : rates) {
        auto *row = new QWidget();
        row->setObjectName(QStringLiteral("exchangeRateRow"));
        // A plain QWidget paints the bottom border from the style sheet only with this attribute.
        row->setAttribute(Qt::WA_StyledBackground);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(12);
        auto *code = new QLabel(rate.currency.trimmed());
        code->setObjectName(QStringLiteral("exchangeRateCode"));
        code->setMinimumWidth(44);
        auto *date = new QLabel(dateText(textsLocale(), rate.rateDate.date()));
        date->setObjectName(QStringLiteral("exchangeRateDate"));
        auto *value = new QLabel(rateText(textsLocale(), rate.rate));
        value->setObjectName(QStringLiteral("exchangeRateValue"));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        for (QLabel *label : {code, date, value}) {
            label->setTextFormat(Qt::PlainText);
        }
        line->addWidget(code);
        // The stretch gives the date all spare width, which pushes the rate to the right edge.
        line->addWidget(date, 1);
        line->addWidget(value);
        m_rowsLayout->addWidget(row);
    }
    // Exactly one of the notice and the row container is shown, and shownRates() relies on the
    // container being hidden when there are no rates.
    m_empty->setVisible(rates.isEmpty());
    m_rows->setVisible(!rates.isEmpty());
}

void ShipsCashSettingsCard::restyle()
{
    SettingsCard::restyle();
    const QColor text = themeTextColor();
    const TextStyle body = textStyleBody();
    const TextStyle bold = textStyleBodyBold();
    // arg() writes the number with a decimal point in any language, as a style sheet needs: a
    // scale of 1.25 gives "20.0px".
    m_heading->setStyleSheet(QStringLiteral("QLabel { %1 font-size: %2px; background: transparent; }")
                                 .arg(bold.css())
                                 .arg(16 * fontScale(), 0, 'f', 1));
    const QString muted = QStringLiteral("QLabel { %1 color: %2; background: transparent; }")
                              .arg(body.css(), cssRgba(withAlpha(text, 170)));
    m_source->setStyleSheet(muted);
    m_empty->setStyleSheet(muted);
    if (m_rows != nullptr) {
        // The sheet sits on the container and selects by object name, so rows that showRates()
        // adds later are styled too.
        m_rows->setStyleSheet(
            QStringLiteral("QWidget#exchangeRateRow { border-bottom: 1px solid %1; background: transparent; }"
                           "QLabel#exchangeRateCode { %2 background: transparent; }"
                           "QLabel#exchangeRateValue { %3 font-family: monospace; background: transparent; }"
                           "QLabel#exchangeRateDate { %4 color: %5; background: transparent; }")
                .arg(cssRgba(withAlpha(text, 30)), bold.css(), body.css(), body.css(), cssRgba(withAlpha(text, 150))));
    }
}

} // namespace velmar
