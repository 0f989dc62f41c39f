/*
 * Draws two pill-shaped chips that share one layout helper and one paint helper. Each takes its
 * text from the application state when built and again on a language change, then resizes itself
 * to fit. The connection chip also switches icon, text and fill when its online flag changes,
 * while the offline chip has a fixed look, takes the focus and runs a callback on a click or an
 * activation key.
 */
#include "app/widgets/status_chips.h"

#include "app/app_state.h"
#include "app/widgets/cards.h"
#include "platform/ui/icon_font.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace velmar
{
namespace
{

const QColor kOnlineGreen(0xFF43A047);
const QColor kOfflineGrey(0xFF757575);
const QColor kOfflineRed(0xFFD32F2F);

// The row every chip shares: 10 px inside left and right, 4 px top and bottom, icon, 6 px, text. The text
// keeps its size whatever the UI scale.
void layOutChip(QWidget *chip, QLabel *icon, QLabel *text)
{
    // With a fixed policy a layout gives the chip exactly its size hint, so it is never stretched
    // beyond its icon and text.
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(text, 0, Qt::AlignVCenter);
    text->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 13px; font-weight: 600; }"));
}

void paintChip(QWidget *chip, const QColor &fill, bool focused)
{
    QPainter painter(chip);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Half the height gives fully round ends, up to 20: a chip 24 px high gets radius 12, one 50
    // px high gets 20.
    const qreal radius = qMin<qreal>(20.0, chip->height() / 2.0);
    painter.drawRoundedRect(QRectF(chip->rect()), radius, radius);
    if (focused) {
        painter.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The ring runs 1.5 px inside the edge, and its radius shrinks by the same amount so that
        // its corners stay parallel to the chip's.
        painter.drawRoundedRect(QRectF(chip->rect()).adjusted(1.5, 1.5, -1.5, -1.5), radius - 1.5, radius - 1.5);
    }
}

} // namespace

ConnectionStatusChip::ConnectionStatusChip(bool online, QWidget *parent)
    : QWidget(parent)
    , m_online(online)
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("connectionStatusChip"));
    layOutChip(this, m_icon, m_text);
    retranslate();
}

// An unchanged state returns early, without a new pixmap or layout. Otherwise the flag must be set
// before retranslate(), which reads it.
void ConnectionStatusChip::setOnline(bool online)
{
    if (online == m_online) {
        return;
    }
    m_online = online;
    retranslate();
    update();
}

QString ConnectionStatusChip::text() const
{
    return m_text->text();
}

// Sets the icon along with the text, as both depend on m_online; this is why setOnline() uses it
// too. The accessible name copies the label, and adjustSize() comes last because the new text may
// be wider or narrower.
void ConnectionStatusChip::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_icon->setPixmap(mdiPixmap(m_online ? u"wifi" : u"wifiOff", QColor(Qt::white), 16));
    m_text->setText(m_online ? texts.online : texts.offline);
    setAccessibleName(m_text->text());
    adjustSize();
}

void ConnectionStatusChip::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void ConnectionStatusChip::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    paintChip(this, m_online ? kOnlineGreen : kOfflineGrey, false);
}

OfflineChip::OfflineChip(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("offlineChip"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    layOutChip(this, m_icon, m_text);
    // Set once here and not in retranslate(), since this icon depends on neither language nor
    // state.
    m_icon->setPixmap(materialIconPixmap(u"warning_amber", QColor(Qt::white), 16));
    retranslate();
}

QString OfflineChip::text() const
{
    return m_text->text();
}

void OfflineChip::retranslate()
{
    m_text->setText(AppState::instance().texts.offline);
    setAccessibleName(m_text->text());
    adjustSize();
}

void OfflineChip::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void OfflineChip::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    // QWidget's own focus handlers request a repaint, so the ring comes and goes without a handler
    // here.
    paintChip(this, kOfflineRed, hasFocus());
}

// Acts on release, and only inside the chip, so dragging off before letting go cancels the tap. An
// empty callback is allowed: the click is still consumed.
void OfflineChip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        if (m_onTap) {
            m_onTap();
        }
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Other keys go to the base class, which leaves them for the parent.
void OfflineChip::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event)) {
        if (m_onTap) {
            m_onTap();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace velmar
