#include "app/widgets/status_chips.h"

#include "app/app_state.h"
#include "platform/ui/icon_font.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace velmar
{
namespace
{

const QColor kOnlineGreen(0xFF43A047);
const QColor kOfflineGrey(0xFF757575);

} // namespace

ConnectionStatusChip::ConnectionStatusChip(bool online, QWidget *parent)
    : QWidget(parent)
    , m_online(online)
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("connectionStatusChip"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    m_text->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 13px; font-weight: 600; }"));
    retranslate();
}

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

void ConnectionStatusChip::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_icon->setPixmap(mdiPixmap(m_online ? u"wifi" : u"wifiOff", QColor(Qt::white), 16));
    m_text->setText(m_online ? texts.online : texts.offline);
    setAccessibleName(m_text->text());
    adjustSize();
}

void ConnectionStatusChip::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_online ? kOnlineGreen : kOfflineGrey);
    const qreal radius = qMin<qreal>(20.0, height() / 2.0);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

} // namespace velmar
