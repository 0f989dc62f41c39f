/*
 * Lays out the settings page: an app bar with title, version line, log and help buttons, above a
 * horizontally scrolling row of cards. The cards come from a list of names and factories, and the
 * constructor makes one of each in list order and keeps them in m_cards. layOutCards() gives them
 * one common width, and it runs again on show, on resizes of the screen or the viewport and after
 * a rebuild. Refreshing and restyling go through m_cards and reach those that derive from
 * SettingsCard.
 */
#include "app/settings/settings_screen.h"

#include "ai/ai_settings_screen.h"
#include "app/app_state.h"
#include "app/app_version.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/settings/log_viewer_screen.h"
#include "app/settings/parameters_settings_card.h"
#include "app/settings/settings_card.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "auth/account_settings_card.h"
#include "logbook/sailing_career_settings_tile.h"
#include "map/ais_settings.h"
#include "map/map_settings_card.h"
#include "platform/ui/icon_font.h"
#include "provisioning/master_data_screen.h"
#include "ships_cash/ships_cash_settings_card.h"
#include "weather/tide_settings.h"
#include "weather/weather_settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

constexpr int kAppBarIconSize = 30;

} // namespace

// The width a card is meant to have, before layOutCards() fits it to the row. A window of 1000
// with a factor of 3 gives 333. A factor of 0 or less counts as 1, which avoids the division by
// zero and gives the full window width.
int settingsCardWidth(int windowWidth)
{
    const double factor = uiScaleSizedBoxWidth();
    return static_cast<int>(std::lround(windowWidth / (factor > 0.0 ? factor : 1.0)));
}

// Fills the placeholders of the translated pattern, so "{version} ({build})" with 2.1 and 7
// becomes "2.1 (7)". Without package info both placeholders become empty text, so no braces reach
// the user.
QString appVersionLineText()
{
    const std::optional<PackageInfo> info = packageInfo();
    // replace() changes the string it is called on, so it works on a copy and the shared text
    // keeps its placeholders.
    return QString(AppState::instance().texts.appVersionLine)
        .replace(QStringLiteral("{version}"), info ? info->version : QString())
        .replace(QStringLiteral("{build}"), info ? info->buildNumber : QString());
}

// Each entry holds a factory, so no card is built until make() is called, and each call builds a
// new one. The name becomes the card's object name in the screen.
QList<SettingsCardEntry> settingsCardEntries()
{
    // In the row's order. The sailing-career tile and the provisioning card come between the account card and
    // the parameters; the map and AIS cards between the parameters and the ship's cash; the weather, tide and
    // AI model cards after it.
    return {
        {QStringLiteral("accountSettingsCard"),
         [] {
             return new AccountSettingsCard();
         }},
        {QStringLiteral("sailingCareerSettingsTile"),
         [] {
             return new SailingCareerSettingsTile();
         }},
        {QStringLiteral("provisioningSettingsCard"),
         [] {
             return new ProvisioningSettingsCard();
         }},
        {QStringLiteral("parametersSettingsCard"),
         [] {
             return new ParametersSettingsCard();
         }},
        {QStringLiteral("mapSettingsCard"),
         [] {
             return new MapSettingsCard();
         }},
        {QStringLiteral("aisSettingsCard"),
         [] {
             return new AisSettingsCard();
         }},
        {QStringLiteral("shipsCashSettingsCard"),
         [] {
             return new ShipsCashSettingsCard();
         }},
        {QStringLiteral("weatherSettingsCard"),
         [] {
             return new WeatherSettingsCard();
         }},
        {QStringLiteral("tideSettingsCard"),
         [] {
             return new TideSettingsCard();
         }},
        {QStringLiteral("aiModelSettingsCard"),
         [] {
             return new AiModelSettingsCard();
         }},
    };
}

// Builds the page from the inside out: the app bar and the body go into a content widget, which is
// handed to the loader overlay host. Texts, styles and card widths are set at the end, when the
// widgets they touch exist.
SettingsScreen::SettingsScreen(QWidget *parent)
    : QWidget(parent)
    , m_appBar(new AppBar())
    , m_title(new QLabel())
    , m_version(new QLabel())
    , m_logButton(new QToolButton())
    , m_helpButton(new HelpButton(HelpTopic::settingsUser))
    , m_body(new PageBackground())
    , m_scroll(new QScrollArea())
    , m_row(new QHBoxLayout())
{
    setObjectName(QStringLiteral("settingsScreen"));

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    column->addWidget(m_body, 1);

    // The title: "Settings:" and, 5 points on, the version line, centred in the bar.
    auto *title = new QWidget();
    title->setObjectName(QStringLiteral("settingsTitle"));
    auto *titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(5);
    titleRow->addStretch(1);
    m_title->setObjectName(QStringLiteral("settingsTitleText"));
    m_title->setTextFormat(Qt::PlainText);
    titleRow->addWidget(m_title, 0, Qt::AlignVCenter);
    m_version->setObjectName(QStringLiteral("settingsVersion"));
    m_version->setTextFormat(Qt::PlainText);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titleRow->addWidget(m_version, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    m_appBar->setTitleWidget(title);

    m_logButton->setObjectName(QStringLiteral("logViewerButton"));
    m_logButton->setAutoRaise(true);
    m_logButton->setCursor(Qt::PointingHandCursor);
    m_logButton->setFixedSize(48, 48);
    m_logButton->setIconSize(QSize(kAppBarIconSize, kAppBarIconSize));
    connect(m_logButton, &QToolButton::clicked, this, [this] {
        openLogViewer(this);
    });
    m_appBar->setActions({m_logButton, m_helpButton});

    auto *bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_scroll->setObjectName(QStringLiteral("settingsCardRow"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The selector names this scroll area, so the rule does not reach the scroll areas inside the
    // cards.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#settingsCardRow { background: transparent; }"));
    auto *row = new QWidget();
    row->setObjectName(QStringLiteral("settingsCards"));
    row->setLayout(m_row);
    // Room for the cards' shadows at the top and bottom.
    m_row->setContentsMargins(kRowEndGap, 6, kRowEndGap, 12);
    m_row->setSpacing(kCardGap);
    for (const SettingsCardEntry &entry : settingsCardEntries()) {
        QWidget *card = entry.make();
        // Replaces a name the card may have given itself in its constructor, so the names in the
        // list are the ones that count.
        card->setObjectName(entry.name);
        card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        m_row->addWidget(card);
        // m_cards does not own the cards; they belong to the row widget through its layout.
        m_cards << card;
    }
    // Takes the pixels left over when the row does not divide evenly among the cards.
    m_row->addStretch(1);
    m_scroll->setWidget(row);
    // The viewport can change its size when the screen does not, so its resizes are watched as
    // well.
    m_scroll->viewport()->installEventFilter(this);
    // The scroll area fills its widget with the window colour; the card or page below shows through instead.
    row->setAutoFillBackground(false);
    bodyLayout->addWidget(m_scroll);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(new LoaderOverlayHost(content));
    retranslate();
    restyle();
    // The screen is not visible yet, so this sets the meant width; showEvent() fits the cards to
    // the row.
    layOutCards();
}

// Sets the bar's texts and leaves the cards out: Qt passes a language change on to child widgets,
// and each SettingsCard handles it in its own changeEvent().
void SettingsScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_title->setText(texts.settings + QStringLiteral(":"));
    // Built anew here because the pattern around the version number is translated too.
    m_version->setText(appVersionLineText());
    m_logButton->setToolTip(texts.applicationLog);
    m_logButton->setAccessibleName(texts.applicationLog);
}

void SettingsScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

QString SettingsScreen::versionText() const
{
    return m_version->text();
}

void SettingsScreen::refreshCards()
{
    for (QWidget *card : std::as_const(m_cards)) {
        // m_cards holds plain widgets; one that is not a SettingsCard gives null here and is
        // skipped.
        if (auto *settingsCard = qobject_cast<SettingsCard *>(card)) {
            settingsCard->refresh();
        }
    }
}

// From here on isVisible() is true, so this is the first layout that fits the cards to the real
// row.
void SettingsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    layOutCards();
    // The widths come last in the callback: they depend on the scale factor, and restyling a card
    // can replace its content.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        for (QWidget *card : std::as_const(m_cards)) {
            if (auto *settingsCard = qobject_cast<SettingsCard *>(card)) {
                settingsCard->restyle();
            }
        }
        layOutCards();
    });
}

// Only watches: the event goes on to the base class, so the viewport still handles its own resize.
bool SettingsScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        layOutCards();
    }
    return QWidget::eventFilter(watched, event);
}

// The meant card width follows the window's width, so it is worked out again here as well as on a
// viewport resize.
void SettingsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOutCards();
}

void SettingsScreen::restyle()
{
    // The bar's icon is white in every theme, unlike the scroll bar below, which follows the
    // theme's text colour.
    const QColor iconColor(Qt::white);
    m_appBar->restyle();
    m_title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleTitleAccent().css()));
    m_version->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(smallBoldTextStyle().css()));
    m_logButton->setIcon(materialIcon(u"notes", iconColor, kAppBarIconSize));
    m_logButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 255, 255, 40); }"));
    const QColor handle = themeTextColor();
    // Each arg() replaces every occurrence of its number, so the three colour parts fill both the
    // normal and the hover rule; the two differ in alpha, 70 against 120.
    m_scroll->horizontalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:horizontal { background: transparent; height: 10px; margin: 0 20px; }"
                       "QScrollBar::handle:horizontal { background: rgba(%1, %2, %3, 70); border-radius: 4px;"
                       " min-width: 40px; margin: 2px 0; }"
                       "QScrollBar::handle:horizontal:hover { background: rgba(%1, %2, %3, 120); }"
                       "QScrollBar::add-line, QScrollBar::sub-line { width: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(handle.red())
            .arg(handle.green())
            .arg(handle.blue()));
    m_body->update();
}

void SettingsScreen::layOutCards()
{
    // The cards fill the visible row: as many whole cards as come closest to the width they are meant to
    // have, with their gaps. No card stands cut at the row's end (where its right-hand column, the exchange
    // rates, would be cut off), and a window narrower than one card still shows the whole card.
    const int visible = m_scroll->viewport()->width() - 2 * kRowEndGap;
    // Taken from the window, not from this screen, which may be narrower.
    int width = settingsCardWidth(window()->width());
    // Until the screen is visible the viewport has no dependable width, so the meant width stays
    // as it is.
    if (visible > 0 && isVisible() && !m_cards.isEmpty()) {
        // n cards with n - 1 gaps take n * (width + gap) - gap, so adding one gap to the visible
        // width makes the division come out at n. With 1000 visible, a width of 300 and a gap of
        // 10, 1010 / 310 is 3.26 and rounds to 3. The cast to double keeps the fraction for the
        // rounding.
        const auto side = static_cast<int>(std::lround(double(visible + kCardGap) / (width + kCardGap)));
        // At least 1, as a very narrow row rounds to 0 and the next line divides by this; at most
        // the number of cards, so that a wide row is filled by those there are.
        const int shown = std::clamp(side, 1, static_cast<int>(m_cards.size()));
        // In the same example (1000 - 2 * 10) / 3 gives 326; the 2 px lost to integer division
        // stay at the end of the row.
        width = (visible - (shown - 1) * kCardGap) / shown;
    }
    for (QWidget *card : std::as_const(m_cards)) {
        // A card that already has this width and is fixed to it is left alone. Setting it again on
        // each pass would ask for needless layouts, and this method itself runs in answer to
        // resizes.
        if (card->width() != width || card->minimumWidth() != width) {
            card->setFixedWidth(width);
        }
    }
}

} // namespace velmar
