/*
 * Fills the screen while the anchor alarm sounds and turns a button press into a call on the
 * anchor watch service. The constructor builds, styles and labels the widgets, then subscribes to
 * the service's state; each change runs refresh, which rewrites the two distance lines and
 * schedules the closing once the alarm is over. A button handler locks the buttons, awaits its
 * service call in a detached coroutine and then asks for the closing too. Both paths meet in
 * closeOnce, where m_closed lets only the first removal through.
 */
#include "map/anchor_alarm_screen.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/navigator.h"
#include "app/widgets/pulsing_anchor_icon.h"
#include "app/widgets/snack_bar.h"
#include "map/anchor_watch_notifications.h"
#include "map/anchor_watch_service.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

constexpr int kAlarmPageMargin = 24;
constexpr int kAlarmButtonHeight = 64;
constexpr int kAlarmButtonGap = 12;
constexpr int kAlarmButtonIconSize = 28;
constexpr int kAlarmButtonFontPx = 18;
constexpr int kAlarmHeadlinePx = 36;
constexpr int kAlarmMainLinePx = 24;
constexpr int kAlarmSecondaryLinePx = 16;
constexpr auto kAlarmResultNotice = 4s;

// The drift in whole metres, halves away from zero; "–" before the first fix.
QString alarmDriftText(double drift)
{
    // NaN needs its own test: it is not less than 0.0, and lround has no defined result for it.
    if (drift < 0.0 || std::isnan(drift)) {
        return QStringLiteral("–");
    }
    return QString::number(std::lround(drift));
}

QFont alarmFont(const QFont &base, int pixelSize, bool bold)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Each arg call fills the lowest-numbered places left, so the calls must keep their order: three
// colours, size, weight, then the hover and pressed backgrounds. A transparent background has no
// colour to lighten or darken, so it gets a white veil instead, at 40 of 255 for hover and 70 when
// pressed.
QString alarmButtonStyle(const QColor &background, const QColor &text, const QColor &border, bool bold)
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 2px solid %3; border-radius: 14px;"
                          " padding: 0 16px; font-size: %4px; font-weight: %5; }"
                          "QPushButton:hover { background: %6; }"
                          "QPushButton:pressed { background: %7; }")
        .arg(background.alpha() == 0 ? QStringLiteral("transparent") : background.name(QColor::HexArgb),
             text.name(),
             border.alpha() == 0 ? QStringLiteral("transparent") : border.name(QColor::HexArgb))
        .arg(kAlarmButtonFontPx)
        .arg(bold ? 700 : 500)
        .arg(background.alpha() == 0 ? QColor(255, 255, 255, 40).name(QColor::HexArgb)
                                     : background.lighter(108).name(QColor::HexArgb),
             background.alpha() == 0 ? QColor(255, 255, 255, 70).name(QColor::HexArgb)
                                     : background.darker(110).name(QColor::HexArgb));
}

QPushButton *alarmButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFixedHeight(kAlarmButtonHeight);
    button->setIconSize(QSize(kAlarmButtonIconSize, kAlarmButtonIconSize));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

AnchorAlarmScreen::AnchorAlarmScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("anchorAlarmScreen"));
    // paintEvent fills the whole page itself, so Qt need not paint a background first.
    setAutoFillBackground(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kAlarmPageMargin, kAlarmPageMargin, kAlarmPageMargin, kAlarmPageMargin);
    layout->setSpacing(0);

    auto *upper = new QVBoxLayout();
    upper->setSpacing(12);
    m_icon = new PulsingAnchorIcon(this);
    upper->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_headline = new QLabel(this);
    QFont headlineFont = alarmFont(font(), kAlarmHeadlinePx, true);
    headlineFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    m_headline->setFont(headlineFont);
    m_main = new QLabel(this);
    m_main->setFont(alarmFont(font(), kAlarmMainLinePx, false));
    m_secondary = new QLabel(this);
    m_secondary->setFont(alarmFont(font(), kAlarmSecondaryLinePx, false));
    for (QLabel *label : {m_headline, m_main, m_secondary}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        upper->addWidget(label);
    }

    m_snooze = alarmButton(this);
    m_stopAlarm = alarmButton(this);
    m_stopWatch = alarmButton(this);
    connect(m_snooze, &QPushButton::clicked, this, &AnchorAlarmScreen::onSnooze);
    connect(m_stopAlarm, &QPushButton::clicked, this, &AnchorAlarmScreen::onStopAlarm);
    connect(m_stopWatch, &QPushButton::clicked, this, &AnchorAlarmScreen::onStopWatch);

    // The equal stretches above and below centre the icon and texts in the space left over by the
    // buttons, which stay at the bottom.
    layout->addStretch(1);
    layout->addLayout(upper);
    layout->addStretch(1);
    layout->addSpacing(kAlarmPageMargin);
    layout->addWidget(m_snooze);
    layout->addSpacing(kAlarmButtonGap);
    layout->addWidget(m_stopAlarm);
    layout->addSpacing(kAlarmButtonGap);
    layout->addWidget(m_stopWatch);

    applyStyle();
    // Needs the labels and buttons built above. It also runs refresh, so a page made after the
    // alarm has ended schedules its closing without waiting for a state change.
    retranslate();
    connect(&AnchorWatchService::instance().state(), &ValueNotifierSignals::changed, this, &AnchorAlarmScreen::refresh);
}

QColor AnchorAlarmScreen::alarmColor()
{
    return swatches::red().shade(900);
}

QString AnchorAlarmScreen::mainLine(const AnchorWatchState &state)
{
    const AppTexts &texts = AppState::instance().texts;
    if (state.hasZones()) {
        return texts.boatInAlarmZone;
    }
    // A copy, because replace works in place and the shared text must keep its placeholder for the
    // next update.
    QString line = texts.outsideDistanceM;
    return line.replace(QStringLiteral("{distance}"), alarmDriftText(state.currentDrift));
}

QString AnchorAlarmScreen::secondaryLine(const AnchorWatchState &state)
{
    const QString radius = QString::number(state.radiusM) + QStringLiteral(" m");
    if (state.hasZones()) {
        // The main line carries no number in zone mode, so the drift goes here; before the first
        // fix this reads "– m / 30 m".
        return alarmDriftText(state.currentDrift) + QStringLiteral(" m / ") + radius;
    }
    return radius;
}

void AnchorAlarmScreen::install()
{
    // The page is made without a parent, so its ownership passes to the caller of the factory.
    setAnchorWatchAlarmScreenFactory([]() -> QWidget * {
        return new AnchorAlarmScreen();
    });
}

void AnchorAlarmScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The texts are read from AppState at this moment, so they must already be in the new
        // language when the event arrives.
        retranslate();
    }
    QWidget::changeEvent(event);
}

void AnchorAlarmScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), alarmColor());
}

void AnchorAlarmScreen::applyStyle()
{
    const QColor red = alarmColor();
    const QColor white(Qt::white);
    const QColor amber = swatches::amber().primary;
    QPalette labels = palette();
    labels.setColor(QPalette::WindowText, white);
    m_headline->setPalette(labels);
    m_main->setPalette(labels);
    QColor dimmed = white;
    dimmed.setAlpha(180);
    QPalette secondary = labels;
    secondary.setColor(QPalette::WindowText, dimmed);
    m_secondary->setPalette(secondary);

    m_snooze->setStyleSheet(alarmButtonStyle(Qt::transparent, white, white, false));
    // The style sheet's text colour does not tint the icon, so the icon is made in the matching
    // colour.
    m_snooze->setIcon(materialIcon(u"snooze", white, kAlarmButtonIconSize));
    m_stopAlarm->setStyleSheet(alarmButtonStyle(amber, red, amber, true));
    m_stopAlarm->setIcon(materialIcon(u"notifications_off", red, kAlarmButtonIconSize));
    m_stopWatch->setStyleSheet(alarmButtonStyle(white, red, white, true));
    m_stopWatch->setIcon(materialIcon(u"stop", red, kAlarmButtonIconSize));
}

void AnchorAlarmScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_headline->setText(texts.anchorDraggingBanner);
    m_snooze->setText(texts.snooze60s);
    m_stopAlarm->setText(texts.stopAlarm);
    m_stopWatch->setText(texts.stopAnchorWatch);
    // The two distance lines are built from translated texts as well, so they are rebuilt here.
    refresh();
}

void AnchorAlarmScreen::refresh()
{
    const AnchorWatchState &state = AnchorWatchService::instance().serviceStateValue();
    m_main->setText(mainLine(state));
    m_secondary->setText(secondaryLine(state));
    // Either flag going false is enough: a watch still active but no longer alarming closes the
    // page. Several changes in one turn can queue several calls, of which closeOnce lets one
    // through.
    if (!(state.active && state.alarming) && !m_closed) {
        // After the current turn of the event loop, so that whoever changed the state finishes first.
        QTimer::singleShot(0, this, &AnchorAlarmScreen::closeOnce);
    }
}

void AnchorAlarmScreen::closeOnce()
{
    if (m_closed) {
        return;
    }
    Navigator *navigator = Navigator::of(this);
    QWidget *page = Navigator::pageOf(this);
    // Leaves m_closed false, so a call that comes before the page lies on a navigator does not use
    // up the one closing.
    if (navigator == nullptr || page == nullptr) {
        return;
    }
    // Set before the removal, so that a call arriving during it returns at once.
    m_closed = true;
    navigator->remove(page);
}

void AnchorAlarmScreen::lockButtons()
{
    // A second press while the first service call is still awaited would start another action on
    // the same alarm.
    for (QPushButton *button : {m_snooze, m_stopAlarm, m_stopWatch}) {
        button->setEnabled(false);
    }
}

void AnchorAlarmScreen::onSnooze()
{
    lockButtons();
    // The page is passed as a parameter, not captured: parameters are copied into the coroutine
    // and survive its suspension, while captures would die with the temporary lambda. The QPointer
    // becomes null if the page is deleted during the wait.
    startDetached([](QPointer<AnchorAlarmScreen> self) -> QCoro::Task<> {
        co_await AnchorWatchService::instance().snoozeAlarm();
        if (self) {
            self->closeOnce();
        }
    }(QPointer<AnchorAlarmScreen>(this)));
}

void AnchorAlarmScreen::onStopAlarm()
{
    lockButtons();
    startDetached([](QPointer<AnchorAlarmScreen> self) -> QCoro::Task<> {
        co_await AnchorWatchService::instance().acknowledgeAlarm();
        if (self) {
            // The state change may have closed the page through refresh already; closeOnce then
            // does nothing.
            self->closeOnce();
        }
    }(QPointer<AnchorAlarmScreen>(this)));
}

void AnchorAlarmScreen::onStopWatch()
{
    lockButtons();
    // The page closes itself while the watch stops, so the notice goes to the window the page was shown in.
    QWidget *host = Navigator::of(this);
    // The host is found before the coroutine starts, while the page can still reach its navigator;
    // without one, the page's window takes the notice. It has its own QPointer because it can
    // outlive the page or go before it.
    startDetached([](QPointer<AnchorAlarmScreen> self, QPointer<QWidget> host) -> QCoro::Task<> {
        const bool logbookWritten = co_await AnchorWatchService::instance().stopAndReportAlarm();
        // The notice depends on the host alone, so it appears even when the page is already gone.
        if (logbookWritten && host) {
            SnackBar::show(host, AppState::instance().texts.logbookEntryCreated, kAlarmResultNotice);
        }
        if (self) {
            self->closeOnce();
        }
    }(QPointer<AnchorAlarmScreen>(this), QPointer<QWidget>(host != nullptr ? host : window())));
}

} // namespace velmar
