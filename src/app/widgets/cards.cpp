#include "app/widgets/cards.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "platform/async/async.h"
#include "platform/async/busy_guard.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace velmar
{
namespace
{

const QColor kAmber(0xFFFFC107);

QPixmap glyph(const InputIcon &icon, const QColor &color, int size)
{
    if (icon.isNull()) {
        return {};
    }
    return icon.font == InputIcon::Font::mdi ? mdiPixmap(icon.name, color, size)
                                             : materialIconPixmap(icon.name, color, size);
}

// The material look of an elevated surface: a soft shadow that grows with the elevation.
void addElevation(QWidget *widget, int elevation)
{
    auto *shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(2.0 * elevation + 4);
    shadow->setOffset(0, elevation / 2.0 + 1);
    shadow->setColor(QColor(0, 0, 0, 60));
    widget->setGraphicsEffect(shadow);
}

QString labelCss(const QColor &color, double size, int weight, double letterSpacing = 0.0)
{
    QString css = QStringLiteral("QLabel { color: %1; font-size: %2px; font-weight: %3; background: transparent;")
                      .arg(cssRgba(color))
                      .arg(size, 0, 'f', 1)
                      .arg(weight);
    if (letterSpacing != 0.0) {
        css += QStringLiteral(" letter-spacing: %1px;").arg(letterSpacing, 0, 'f', 1);
    }
    return css + QStringLiteral(" }");
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// ElidedLabel

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    setToolTip(QString());
    relayout();
    updateGeometry();
}

void ElidedLabel::setMaxLines(int lines)
{
    m_maxLines = qMax(1, lines);
    setWordWrap(m_maxLines > 1);
    relayout();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int lines = m_maxLines == 1 ? 1 : qMax(1, QLabel::text().count(u'\n') + 1);
    return {metrics.horizontalAdvance(m_fullText), metrics.lineSpacing() * lines + 2};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        relayout();
    }
}

void ElidedLabel::relayout()
{
    const QFontMetrics metrics(font());
    const int width = qMax(1, contentsRect().width());
    QString shown;
    if (m_maxLines == 1) {
        shown = metrics.elidedText(m_fullText, Qt::ElideRight, width);
    } else {
        // Lays the text out in lines of the label's width; the last allowed line takes the rest, cut.
        QTextLayout layout(m_fullText, font());
        layout.beginLayout();
        QStringList lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (lines.size() == m_maxLines - 1) {
                lines << metrics.elidedText(m_fullText.mid(line.textStart()).simplified(), Qt::ElideRight, width);
                break;
            }
            lines << m_fullText.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        shown = lines.join(u'\n');
    }
    if (shown != QLabel::text()) {
        QLabel::setText(shown);
    }
    setToolTip(shown != m_fullText ? m_fullText : QString());
}

// ---------------------------------------------------------------------------------------------------------
// HubTile

HubTile::HubTile(HubTileOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_cardColor(darkenColor(m_options.background, 0.1))
    , m_title(new ElidedLabel())
{
    setObjectName(QStringLiteral("hubTile"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    addElevation(this, 5);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(0);
    auto *icon = new QLabel();
    icon->setObjectName(QStringLiteral("hubTileIcon"));
    icon->setPixmap(glyph(m_options.icon, m_options.foreground, 24));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addSpacing(12);

    auto *texts = new QVBoxLayout();
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    m_title->setObjectName(QStringLiteral("hubTileTitle"));
    m_title->setStyleSheet(labelCss(m_options.foreground, 18 * iconScale(), 400));
    m_title->setFullText(m_options.title);
    texts->addWidget(m_title);
    if (m_options.subtitle && !m_options.subtitle->isEmpty()) {
        m_subtitle = new ElidedLabel();
        m_subtitle->setObjectName(QStringLiteral("hubTileSubtitle"));
        m_subtitle->setStyleSheet(labelCss(darkenColor(m_options.foreground, 0.15), 13 * fontScale(), 400));
        m_subtitle->setFullText(*m_options.subtitle);
        texts->addWidget(m_subtitle);
    }
    row->addLayout(texts, 1);
    if (m_options.trailing != nullptr) {
        m_trailing = m_options.trailing;
        row->addSpacing(8);
        row->addWidget(m_trailing, 0, Qt::AlignVCenter);
    }
    setAccessibleName(m_options.title);
}

int HubTile::trailingGap() const
{
    if (m_trailing == nullptr) {
        return 0;
    }
    return m_trailing->geometry().left() - m_title->geometry().right() - 1;
}

void HubTile::tap()
{
    if (m_running || !m_options.onTap) {
        return;
    }
    QCoro::connect(runTap(), this, [] {});
}

QCoro::Task<> HubTile::runTap()
{
    const auto done = busyUntilDone(this, &HubTile::m_running);
    auto onTap = m_options.onTap;
    co_await onTap();
}

void HubTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = m_cardColor;
    if (m_hovered) {
        fill = darkenColor(fill, 0.04);
    }
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    if (hasFocus()) {
        painter.setPen(QPen(withAlpha(m_options.foreground, 140), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11, 11);
    }
}

void HubTile::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Taken here, so that the release comes back to the tile. A press on a control inside the tile
        // stays with the control, and so does its release: one the control leaves unhandled is no tap.
        m_pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void HubTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const bool pressed = std::exchange(m_pressed, false);
        if (pressed && rect().contains(event->position().toPoint())) {
            tap();
        }
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void HubTile::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event)) {
        tap();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HubTile::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void HubTile::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

// ---------------------------------------------------------------------------------------------------------
// DetailCard

DetailCard::DetailCard(QWidget *child, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_color(std::move(color))
    , m_scroll(new QScrollArea())
{
    setObjectName(QStringLiteral("detailCard"));
    addElevation(this, 5);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    m_scroll->setObjectName(QStringLiteral("detailCardScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    // The child keeps its own width; a wider child scrolls instead of being squeezed.
    auto *holder = new QWidget();
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(1);
    centre->addWidget(child);
    centre->addStretch(1);
    child->setMinimumWidth(child->sizeHint().width());
    m_scroll->setWidget(holder);
    // The scroll area fills its widget with the window colour; the card or page below shows through instead.
    holder->setAutoFillBackground(false);
    m_scroll->setFixedHeight(holder->sizeHint().height() + 2);
    outer->addWidget(m_scroll);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void DetailCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

// ---------------------------------------------------------------------------------------------------------
// IconActionTile

IconActionTile::IconActionTile(IconActionTileOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_icon(new QLabel())
    , m_spinner(new Spinner(24, 3, Qt::white))
    , m_label(new ElidedLabel())
{
    setObjectName(QStringLiteral("iconActionTile"));
    setFixedSize(kDiameter, kDiameter);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    addElevation(this, 6);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(6, 0, 6, 0);
    column->setSpacing(2);
    column->addStretch(1);
    m_icon->setObjectName(QStringLiteral("iconActionTileIcon"));
    m_icon->setPixmap(glyph(m_options.icon, QColor(Qt::white), 26));
    m_icon->setFixedSize(26, 26);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_spinner->setObjectName(QStringLiteral("iconActionTileSpinner"));
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_label->setObjectName(QStringLiteral("iconActionTileLabel"));
    m_label->setAlignment(Qt::AlignHCenter);
    // Fixed size: the label sits inside a fixed circle, so it must not grow with the UI scale.
    m_label->setStyleSheet(labelCss(QColor(Qt::white), 11, 700, 0.5));
    m_label->setFullText(m_options.label);
    column->addWidget(m_label);
    column->addStretch(1);
    setAccessibleName(m_options.label);
    setBusy(m_options.busy);
}

void IconActionTile::setBusy(bool busy)
{
    m_options.busy = busy;
    m_icon->setVisible(!busy);
    m_spinner->setVisible(busy);
    setCursor(busy ? Qt::BusyCursor : Qt::PointingHandCursor);
}

void IconActionTile::tap()
{
    if (!m_options.busy && m_options.onTap) {
        m_options.onTap();
    }
}

void IconActionTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_options.color);
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    if (hasFocus()) {
        painter.setPen(QPen(QColor(255, 255, 255, 170), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
}

void IconActionTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Only presses inside the circle count, as the ripple follows the circle.
        const QPointF centre = QRectF(rect()).center();
        const QPointF offset = event->position() - centre;
        if (QPointF::dotProduct(offset, offset) <= (kDiameter / 2.0) * (kDiameter / 2.0)) {
            tap();
        }
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void IconActionTile::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event)) {
        tap();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------------------
// SelectableListTile

SelectableListTile::SelectableListTile(SelectableListTileOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_icon(new QLabel())
    , m_title(new QLabel())
    , m_check(new QLabel())
{
    setObjectName(QStringLiteral("selectableListTile"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    m_icon->setObjectName(QStringLiteral("selectableListTileIcon"));
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout();
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    m_title->setObjectName(QStringLiteral("selectableListTileTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setText(m_options.title);
    texts->addWidget(m_title);
    if (m_options.subtitle) {
        m_subtitle = new ElidedLabel();
        m_subtitle->setObjectName(QStringLiteral("selectableListTileSubtitle"));
        m_subtitle->setMaxLines(2);
        m_subtitle->setFullText(*m_options.subtitle);
        texts->addWidget(m_subtitle);
    }
    row->addLayout(texts, 1);
    m_check->setObjectName(QStringLiteral("selectableListTileCheck"));
    m_check->setPixmap(mdiPixmap(u"checkCircle", kAmber, 24));
    row->addWidget(m_check, 0, Qt::AlignVCenter);
    setAccessibleName(m_options.title);
    restyle();
    setSelected(m_options.selected);
}

void SelectableListTile::setSelected(bool selected)
{
    m_options.selected = selected;
    m_check->setVisible(selected);
}

void SelectableListTile::restyle()
{
    const TextStyle body = textStyleBody();
    const TextStyle small = textStyleSmallBold();
    const QColor text = body.color.isValid() ? body.color : QColor(Qt::black);
    m_icon->setPixmap(glyph(m_options.icon, text, 24));
    m_title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(body.css()));
    if (m_subtitle != nullptr) {
        m_subtitle->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(small.css()));
    }
    update();
}

void SelectableListTile::paintEvent(QPaintEvent *)
{
    if (!m_hovered && !hasFocus()) {
        return;
    }
    const QColor text = themeTextColor();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(text, hasFocus() ? 28 : 16));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

void SelectableListTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        if (m_options.onTap) {
            m_options.onTap();
        }
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SelectableListTile::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event)) {
        if (m_options.onTap) {
            m_options.onTap();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SelectableListTile::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void SelectableListTile::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

bool isActivationKey(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

Spinner::Spinner(int size, int stroke, std::optional<QColor> color, QWidget *parent)
    : QWidget(parent)
    , m_stroke(stroke)
    , m_color(color)
    , m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color.value_or(themeAccentColor()), m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const qreal inset = m_stroke / 2.0;
    painter.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -m_angle * 16, 270 * 16);
}

} // namespace velmar
