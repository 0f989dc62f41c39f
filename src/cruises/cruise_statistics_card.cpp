/*
 * Draws one cruise as a card in a list and turns input on it into two actions: opening the
 * cruise's hub, or switching the cruise between active and inactive. The constructor builds the
 * labels once from the cruise's data, restyle() puts theme colours into them, and paintEvent()
 * draws frame and background behind them. A short left click or an activation key leads through
 * startHub() to openHub(); a long press or a context menu event leads to toggleActive(). Both
 * actions run the change callback, which may replace the card, so afterwards they touch members
 * only through a guarded pointer.
 */
#include "cruises/cruise_statistics_card.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/widgets/cards.h"
#include "app/widgets/snack_bar.h"
#include "cruises/cruise_list.h"
#include "cruises/cruise_screen_joins.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QContextMenuEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPointer>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

const QColor kAmber(0xFFFFC107);
constexpr int kFigureIconSize = 15;

QString labelCss(const QColor &color, int size, int weight)
{
    return QStringLiteral("QLabel { color: %1; font-size: %2px; font-weight: %3; background: transparent; }")
        .arg(cssRgba(color))
        .arg(size)
        .arg(weight);
}

// The cover clipped to rounded corners, with anti-aliasing.
QPixmap roundedCover(const QImage &image, int size, int radius, qreal ratio)
{
    // The pixmap is sized in device pixels but painted in logical ones: size 50 at ratio 1.5 gives
    // 75 × 75 pixels, still addressed as 0 to 50.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    // Without a picture the result is a transparent square, so the painter below never works with
    // a null image.
    if (image.isNull()) {
        return pixmap;
    }
    QPainter painter(&pixmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    painter.setClipPath(clip);
    const QImage scaled =
        image.scaled(QSize(size, size) * ratio, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // The scaled image covers the square and may overhang on one axis; this takes its middle. With
    // size 50 and ratio 2, a 400 × 200 image becomes 200 × 100, and the source starts at x = (200
    // − 100) / 2 = 50, y = 0.
    const QRectF source(
        (scaled.width() - size * ratio) / 2.0, (scaled.height() - size * ratio) / 2.0, size * ratio, size * ratio);
    painter.drawImage(QRectF(0, 0, size, size), scaled, source);
    return pixmap;
}

// The card's cover, decoded and scaled once per picture and pixel ratio: the list redraws its cards on every
// keystroke of the search and every refresh.
QPixmap cachedCover(const CruisesData &cruise, qreal ratio)
{
    // Hash and length of the encoded picture are part of the key, so a changed cover misses the
    // old entry and is decoded anew without any explicit removal.
    const QString key = QStringLiteral("cruiseCover:%1:%2:%3:%4")
                            .arg(cruise.id)
                            .arg(qHash(cruise.cruisesImageUint8ListString))
                            .arg(cruise.cruisesImageUint8ListString.size())
                            .arg(ratio);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = roundedCover(cruise.coverImage(), CruiseStatisticsCard::kCoverSize, 10, ratio);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

} // namespace

CruiseStatisticsCard::CruiseStatisticsCard(CruisesData cruise, std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_onChanged(std::move(onChanged))
    , m_cover(new QLabel())
    , m_name(new ElidedLabel())
    , m_badge(new QLabel())
    , m_chevron(new QLabel())
{
    setObjectName(QStringLiteral("cruiseStatisticsCard"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_cruise.name);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kFrame + kPadding, kFrame + kPadding, kFrame + kPadding - 4, kFrame + kPadding);
    row->setSpacing(kPadding);
    m_cover->setFixedSize(kCoverSize, kCoverSize);
    row->addWidget(m_cover, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto *nameRow = new QHBoxLayout();
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(8);
    m_name->setObjectName(QStringLiteral("cruiseName"));
    m_name->setFullText(m_cruise.name);
    nameRow->addWidget(m_name, 1);
    m_badge->setObjectName(QStringLiteral("activeBadge"));
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setText(AppState::instance().texts.active);
    m_badge->setVisible(isActiveCard());
    nameRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    column->addLayout(nameRow);

    // Dates, description and figures get widgets only when there is something to show, so an
    // absent line takes no space. Code that uses the date and description labels later must test
    // them for null.
    if (const std::optional<QString> dates = cruiseCardDateRange(m_cruise)) {
        m_dates = new ElidedLabel();
        m_dates->setObjectName(QStringLiteral("cruiseDates"));
        m_dates->setFullText(*dates);
        column->addWidget(m_dates);
    }
    if (const QString description = m_cruise.description.trimmed(); !description.isEmpty()) {
        m_description = new ElidedLabel();
        m_description->setObjectName(QStringLiteral("cruiseDescription"));
        m_description->setMaxLines(4);
        m_description->setFullText(description);
        column->addWidget(m_description);
    }
    const QList<CruiseCardFigure> figures = cruiseCardFigures(m_cruise);
    if (!figures.isEmpty()) {
        m_figures = new QWidget();
        m_figures->setObjectName(QStringLiteral("cruiseFigures"));
        auto *figureRow = new QHBoxLayout(m_figures);
        figureRow->setContentsMargins(0, 2, 0, 0);
        figureRow->setSpacing(0);
        for (qsizetype i = 0; i < figures.size(); ++i) {
            auto *icon = new QLabel();
            icon->setFixedSize(kFigureIconSize, kFigureIconSize);
            // The name stays with the label because restyle() has to draw the icon again whenever
            // the text colour changes.
            icon->setProperty("iconName", figures.at(i).icon);
            auto *text = new QLabel(figures.at(i).text);
            text->setTextFormat(Qt::PlainText);
            figureRow->addWidget(icon);
            figureRow->addSpacing(3);
            figureRow->addWidget(text);
            // The gap goes between figures only: three figures get two gaps, and the stretch after
            // the loop keeps them to the left.
            if (i + 1 < figures.size()) {
                figureRow->addSpacing(10);
            }
            m_figureIcons << icon;
            m_figureTexts << text;
        }
        figureRow->addStretch(1);
        column->addWidget(m_figures);
    }
    row->addLayout(column, 1);
    m_chevron->setFixedSize(24, 24);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 55));
    setGraphicsEffect(shadow);

    m_longPressTimer.setSingleShot(true);
    m_longPressTimer.setInterval(kLongPress);
    // Fires while the button is still down. The flag is set before toggleActive(), since the
    // change callback run there may replace this card; mouseReleaseEvent() reads it and then
    // leaves the hub closed, even when toggleActive() did nothing for lack of skipper rights.
    connect(&m_longPressTimer, &QTimer::timeout, this, [this] {
        m_longPressed = true;
        toggleActive();
    });
    // Comes last because it styles the optional labels and the figure lists filled above.
    restyle();
}

// Asked afresh on every call instead of being stored, so frame and badge follow a toggle as soon
// as they are refreshed.
bool CruiseStatisticsCard::isActiveCard() const
{
    return isActiveCruise(m_cruise);
}

QStringList CruiseStatisticsCard::figureTexts() const
{
    QStringList texts;
    for (const QLabel *label : m_figureTexts) {
        texts << label->text();
    }
    return texts;
}

// An inactive card's frame has the surface colour and blends into an unhighlighted card; an active
// one shows as a ring darkened by 0.1.
QColor CruiseStatisticsCard::frameColor() const
{
    return isActiveCard() ? darkenColor(themeSurfaceColor(), 0.1) : themeSurfaceColor();
}

// Style sheets and icon pixmaps hold fixed colours, so this must run again after a theme change;
// update() alone would refresh only what paintEvent() draws. The badge keeps the same dark text on
// amber in any theme.
void CruiseStatisticsCard::restyle()
{
    const QColor text = themeTextColor();
    // An alpha of 170 out of 255 leaves about two thirds of the text colour's opacity.
    const QColor muted = withAlpha(text, 170);
    m_cover->setPixmap(cachedCover(m_cruise, devicePixelRatioF()));
    m_name->setStyleSheet(labelCss(text, 16, 700));
    m_badge->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: #1F1A05; border-radius: 8px; padding: 2px 8px;"
                       " font-size: 12px; font-weight: 700; }")
            .arg(kAmber.name()));
    if (m_dates != nullptr) {
        m_dates->setStyleSheet(labelCss(muted, 13, 600));
    }
    if (m_description != nullptr) {
        m_description->setStyleSheet(labelCss(text, 13, 400));
    }
    // The constructor appends to both lists in the same pass, so one index serves icon and text.
    for (qsizetype i = 0; i < m_figureIcons.size(); ++i) {
        m_figureIcons.at(i)->setPixmap(
            mdiPixmap(m_figureIcons.at(i)->property("iconName").toString(), muted, kFigureIconSize));
        m_figureTexts.at(i)->setStyleSheet(labelCss(text, 13, 600));
    }
    m_chevron->setPixmap(materialIconPixmap(u"chevron_right", text, 24));
    update();
}

void CruiseStatisticsCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The half-pixel inset keeps the smoothed edge inside the widget.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(frameColor());
    painter.drawRoundedRect(outer, 12, 12);
    QColor inside = themeSurfaceColor();
    // Keyboard focus looks the same as hovering. Qt's default focus handlers repaint the widget,
    // so no focus event is overridden for it. Dark themes highlight by lightening, others by
    // darkening.
    if (m_hovered || hasFocus()) {
        inside = AppState::instance().colors.brightness == Brightness::dark ? inside.lighter(112)
                                                                            : darkenColor(inside, 0.03);
    }
    painter.setBrush(inside);
    painter.drawRoundedRect(outer.adjusted(kFrame, kFrame, -kFrame, -kFrame), 7, 7);
}

// Starts the long-press timer and clears the flag left by an earlier press. What the press means
// is decided by the timer or by the release, whichever comes first.
void CruiseStatisticsCard::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_longPressed = false;
        m_longPressTimer.start();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CruiseStatisticsCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // A stopped timer means that it has fired or that leaveEvent() cancelled it; neither counts as
    // a tap. This must be read before stop(), after which the timer is always inactive.
    const bool wasLongPress = m_longPressed || !m_longPressTimer.isActive();
    m_longPressTimer.stop();
    event->accept();
    // Letting go outside the card abandons the tap.
    if (!wasLongPress && rect().contains(event->position().toPoint())) {
        startHub();
    }
}

// Does what a long press does, without the wait. Accepting the event keeps it from going on to the
// parent.
void CruiseStatisticsCard::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    toggleActive();
}

void CruiseStatisticsCard::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event)) {
        startHub();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CruiseStatisticsCard::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void CruiseStatisticsCard::leaveEvent(QEvent *event)
{
    m_hovered = false;
    // Leaving the card cancels a pending long press, so it cannot toggle the cruise afterwards.
    m_longPressTimer.stop();
    update();
    QWidget::leaveEvent(event);
}

// Ignores further taps and keys while the hub is open. openHub() sets the flag before its first
// wait, so a quick second tap already finds it set.
void CruiseStatisticsCard::startHub()
{
    if (m_hubOpen) {
        return;
    }
    startDetached(openHub());
}

// The coroutine may outlive the card. After the wait it uses only its locals and the guarded
// pointer, and it runs the callback whether or not the hub reported a change.
QCoro::Task<> CruiseStatisticsCard::openHub()
{
    QPointer<CruiseStatisticsCard> self(this);
    m_hubOpen = true;
    // A redraw of the list while the hub is open replaces this card: the window is the hub's context, and
    // the change callback is kept here, so that closing the hub still tells the list.
    const std::function<void()> onChanged = m_onChanged;
    auto open = cruiseScreenJoins().openCruiseHub(window(), m_cruise, onChanged);
    co_await std::move(open);
    if (self) {
        self->m_hubOpen = false;
    }
    if (onChanged) {
        onChanged();
    }
}

// Does nothing for users without skipper rights. The order matters: switch the cruise, compose the
// notice, run the callback, then refresh this card if it still exists and show the notice.
void CruiseStatisticsCard::toggleActive()
{
    if (!m_cruise.hasSkipperRights) {
        return;
    }
    // Read before the switch, because it selects both the direction and the wording: an inactive
    // cruise is activated and its notice is the name, a colon and the setAsActiveCruise text.
    const bool wasActive = isActiveCard();
    if (wasActive) {
        deactivateCruise(m_cruise);
    } else {
        activateCruise(m_cruise);
    }
    const AppTexts &texts = AppState::instance().texts;
    const QString notice =
        m_cruise.name + QStringLiteral(": ") + (wasActive ? texts.setAsInactive : texts.setAsActiveCruise);
    // The change callback redraws the list, which may replace this card: keep what the notice needs first.
    const QPointer<CruiseStatisticsCard> self(this);
    // The list's card area outlives the redraw; it places the notice as the screen wants it.
    const QPointer<QWidget> anchor = parentWidget() != nullptr ? parentWidget() : this->window();
    const std::function<void()> onChanged = m_onChanged;
    if (onChanged) {
        onChanged();
    }
    // If the card survived the callback, its badge and frame still show the old state and are
    // refreshed here.
    if (self) {
        m_badge->setVisible(isActiveCard());
        update();
    }
    if (anchor) {
        SnackBar::show(anchor, notice, kNoticeDuration);
    }
}

} // namespace velmar
