/*
 * Shows one notice at a time over a top-level window. Both public entry points go through
 * create(), which finds the bottom inset, hides the notice already there, builds the new one as a
 * direct child of the window and places it before showing it. After that the single-shot timer or
 * a mouse press closes it, and closing deletes it. An event filter on the window places it again
 * whenever the window is resized.
 */
#include "app/widgets/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace velmar
{
namespace
{

constexpr int kBottomGap = 24;
constexpr int kSideGap = 16;
constexpr int kMaxWidth = 560;

SnackBar *shownOn(QWidget *window)
{
    if (window == nullptr) {
        return nullptr;
    }
    // A replaced notice stays a child of the window until its deferred deletion runs, so hidden
    // ones are passed over; otherwise a dying notice could be returned as the current one.
    for (SnackBar *bar : window->findChildren<SnackBar *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!bar->isHidden()) {
            return bar;
        }
    }
    return nullptr;
}

} // namespace

// Needs a window, as the event filter is installed on it. The time starts to run here, before the
// notice is placed and shown.
SnackBar::SnackBar(QWidget *window, const QString &text, std::chrono::milliseconds duration, int inset)
    : QWidget(window)
    , m_label(new QLabel(this))
    , m_duration(duration)
    , m_inset(inset)
    , m_background(QColor::fromRgba(0xEE323844))
{
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 12, 18, 12);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setText(text);
    m_label->setStyleSheet(QStringLiteral("QLabel { color: #F5F7FA; font-size: 14px; font-weight: 500; }"));
    row->addWidget(m_label);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::close);
    window->installEventFilter(this);
    m_timer.start(duration);
}

SnackBar *SnackBar::show(QWidget *context,
                         const QString &text,
                         std::chrono::milliseconds duration,
                         std::optional<QColor> background)
{
    SnackBar *bar = create(context, text, nullptr, duration);
    // create() has already shown the notice in the default colour, so a repaint is requested.
    if (bar != nullptr && background) {
        bar->m_background = *background;
        bar->update();
    }
    return bar;
}

SnackBar *SnackBar::showContent(QWidget *context, QWidget *content, std::chrono::milliseconds duration)
{
    // Ownership passes with the call even when nothing can be shown, so the content is deleted
    // here rather than leaked.
    if (context == nullptr) {
        delete content;
        return nullptr;
    }
    return create(context, QString(), content, duration);
}

SnackBar *SnackBar::create(QWidget *context, const QString &text, QWidget *content, std::chrono::milliseconds duration)
{
    if (context == nullptr) {
        return nullptr;
    }
    QWidget *window = context->window();
    int inset = 0;
    // The search starts at the context itself and stops at the first widget that has the property,
    // even if its value is 0.
    for (const QWidget *w = context; w != nullptr; w = w->parentWidget()) {
        const QVariant value = w->property("snackBarInset");
        if (value.isValid()) {
            inset = value.toInt();
            break;
        }
    }
    hideCurrent(window);
    auto *bar = new SnackBar(window, text, duration, inset);
    if (content != nullptr) {
        bar->m_label->hide();
        bar->m_content = content;
        content->setParent(bar);
        bar->layout()->addWidget(content);
    }
    bar->place();
    // Qualified because the static show() of this class hides the inherited one.
    bar->QWidget::show();
    bar->raise();
    return bar;
}

void SnackBar::hideCurrent(QWidget *context)
{
    if (context == nullptr) {
        return;
    }
    if (SnackBar *bar = shownOn(context->window())) {
        // Hiding takes the notice out of shownOn() at once, while the deletion waits for the event
        // loop.
        bar->hide();
        bar->deleteLater();
    }
}

SnackBar *SnackBar::current(QWidget *context)
{
    return context == nullptr ? nullptr : shownOn(context->window());
}

QString SnackBar::text() const
{
    return m_label->text();
}

void SnackBar::place()
{
    QWidget *window = parentWidget();
    // A window 400 px wide gives min(560, 368) = 368 and x = 16; one 800 px wide gives 560 and x =
    // 120.
    const int width = std::min(kMaxWidth, window->width() - 2 * kSideGap);
    int height = 0;
    if (m_content != nullptr) {
        const int inner = std::max(0, width - 36);
        m_content->setFixedWidth(inner);
        const int contentHeight =
            m_content->hasHeightForWidth() ? m_content->heightForWidth(inner) : m_content->sizeHint().height();
        // The 24 is the layout's top and bottom margins, as 36 is its side margins. The cap keeps
        // tall content 24 px below the window's top edge.
        height = std::min(contentHeight + 24, std::max(0, window->height() - m_inset - 2 * kBottomGap));
    } else {
        m_label->setFixedWidth(std::max(0, width - 36));
        height = sizeHint().height();
    }
    setGeometry((window->width() - width) / 2, window->height() - m_inset - kBottomGap - height, width, height);
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void SnackBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_background);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

void SnackBar::mousePressEvent(QMouseEvent *)
{
    close();
}

} // namespace velmar
