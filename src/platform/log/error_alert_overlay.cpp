/*
 * Turns logger entries into a red box near the bottom of the host widget. The logger's entryAdded
 * signal leads to onEntry(), which filters the entry, fills the label, places and raises the box
 * and starts the hide timer. The host's resize events come in through an event filter and place a
 * visible box again.
 */
#include "platform/log/error_alert_overlay.h"

#include "platform/log/logger.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace velmar
{

ErrorAlertOverlay::ErrorAlertOverlay(Logger &logger, Options options, QWidget *host)
    : QFrame(host)
    , m_options(std::move(options))
    , m_title(new QLabel(this))
    , m_text(new QLabel(this))
    , m_hideTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("errorAlert"));
    setStyleSheet(QStringLiteral("#errorAlert { background: #B3261E; border-radius: 12px; }"
                                 "#errorAlert QLabel { color: white; background: transparent; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 12);
    layout->setSpacing(2);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setText(m_options.title);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    layout->addWidget(m_title);
    layout->addWidget(m_text);
    hide();
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
    connect(&logger, &Logger::entryAdded, this, &ErrorAlertOverlay::onEntry);
    // The host is used without a check here, so it must not be null.
    host->installEventFilter(this);
}

QString ErrorAlertOverlay::shownText() const
{
    return isVisible() ? m_text->text() : QString();
}

void ErrorAlertOverlay::onEntry(const LogEntry &entry)
{
    // An exception entry follows alertOnExceptions alone, whatever its level; another entry must
    // be exactly Error.
    const bool wanted =
        entry.isException ? m_options.alertOnExceptions : (m_options.alertOnErrors && entry.level == LogLevel::Error);
    if (!wanted) {
        return;
    }
    QString text = entry.message;
    if (text.size() > 300) {
        text = text.left(300) + QStringLiteral("…");
    }
    m_text->setText(text);
    place();
    show();
    raise();
    // Starting a running timer restarts it, so a newer entry gets its full time.
    m_hideTimer->start(m_options.visibleMs);
}

void ErrorAlertOverlay::place()
{
    auto *host = parentWidget();
    if (host == nullptr) {
        return;
    }
    // A host 1000 wide gives 560, one 500 wide gives 468, and one 200 wide gives 168, raised to
    // 200. The width is fixed before adjustSize() so that the height fits the wrapped text.
    const int width = qMin(560, host->width() - 32);
    setFixedWidth(qMax(200, width));
    adjustSize();
    move((host->width() - this->width()) / 2, host->height() - height() - 24);
}

bool ErrorAlertOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        place();
    }
    return QFrame::eventFilter(watched, event);
}

void ErrorAlertOverlay::mousePressEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    hide();
}

} // namespace velmar
