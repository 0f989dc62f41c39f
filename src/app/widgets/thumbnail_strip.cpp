/*
 * Lays tiles out at fixed 80 px steps and keeps the horizontal position in a scroll bar that is
 * never visible. Dragging, the wheel, the keyboard and the centring animation all move the strip
 * by setting that bar's value, and each change repaints the viewport. New thumbnails update the
 * scroll range first, then start a centring scroll if the selection changed. A press records its
 * tile, position and offset; later events decide from these whether it becomes a tap, a long press
 * or a drag. The selected tile and the keyboard's tile are separate indexes.
 */
#include "app/widgets/thumbnail_strip.h"

#include "platform/ui/icon_font.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace velmar
{
namespace
{

// The gap applies on both sides, so an 80 px entry holds a 72 px box and neighbouring boxes stand
// 8 px apart.
constexpr int kTileSideGap = 4;
constexpr int kTileRadius = 4;
constexpr int kTileBorder = 3;
constexpr int kMarkSize = 24;
constexpr int kLongPressMillis = 500;
const QColor kSelectedBorder(0x21, 0x96, 0xF3);

// The ease-in-out curve cubic(0.42, 0, 0.58, 1).
QEasingCurve easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

ThumbnailStrip::ThumbnailStrip(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("thumbnailStrip"));
    setFrameShape(QFrame::NoFrame);
    // Hidden, yet the bar still holds the offset and clamps it to the range.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(0, kBandMargin, 0, kBandMargin);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // 80 + 2 × 8 = 96 px in all; the viewport margins take the 16, which leaves the viewport 80 px
    // high.
    setFixedHeight(kBandHeight + 2 * kBandMargin);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
    m_hold.setSingleShot(true);
    m_hold.setInterval(kLongPressMillis);
    connect(&m_hold, &QTimer::timeout, this, [this] {
        if (m_pressedIndex >= 0 && !m_dragging) {
            // Set before the signal, so that the release that follows is not taken for a tap as
            // well.
            m_longPressFired = true;
            Q_EMIT longPressed(m_pressedIndex);
        }
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

QSize ThumbnailStrip::sizeHint() const
{
    return {kEntryWidth * 4, kBandHeight + 2 * kBandMargin};
}

QSize ThumbnailStrip::minimumSizeHint() const
{
    return {kEntryWidth, kBandHeight + 2 * kBandMargin};
}

void ThumbnailStrip::setThumbnails(QList<Thumbnail> thumbnails, QList<int> marked, int selectedIndex)
{
    m_thumbnails = std::move(thumbnails);
    m_marked = std::move(marked);
    const bool changed = selectedIndex != m_selected;
    m_selected = selectedIndex;
    // The keyboard's tile jumps to a new selection but otherwise stays, clamped to the list: at 7
    // with five thumbnails left it becomes 4, and with none 0.
    m_keyboard = std::clamp(changed ? selectedIndex : m_keyboard, 0, std::max(0, count() - 1));
    // Must come before scrollToSelected(), whose target is clamped to the range set here.
    updateScrollRange();
    viewport()->update();
    if (changed) {
        scrollToSelected(selectedIndex);
    }
}

int ThumbnailStrip::scrollOffset() const
{
    return horizontalScrollBar()->value();
}

int ThumbnailStrip::maxScrollOffset() const
{
    return horizontalScrollBar()->maximum();
}

int ThumbnailStrip::centringOffset(int index) const
{
    // The window's width, not the strip's: the strip is centred under the whole screen.
    const int windowWidth = window()->width();
    // With a 1000 px window and a largest offset of 600, index 10 gives 880 − 500 + 44 = 424.
    // Index 2 gives −280, clamped to 0, and index 19 gives 1216, clamped to 600.
    const int target = index * kCentringStep - windowWidth / 2 + kCentringStep / 2;
    return std::clamp(target, 0, maxScrollOffset());
}

QRect ThumbnailStrip::entryRect(int index) const
{
    const int top = (viewport()->height() - kEntryHeight) / 2;
    return {index * kEntryWidth - scrollOffset(), top, kEntryWidth, kEntryHeight};
}

void ThumbnailStrip::scrollToSelected(int index)
{
    // Two animations would both write the scroll bar, so a running one is stopped and the new one
    // starts from the offset reached. The QPointer turns null once a finished animation has
    // deleted itself.
    if (m_scroll) {
        m_scroll->stop();
        m_scroll->deleteLater();
    }
    const int target = centringOffset(index);
    const int start = scrollOffset();
    // Sent even when the strip already stands at the target and no animation follows.
    Q_EMIT scrollStarted(target);
    if (target == start) {
        return;
    }
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(start);
    animation->setEndValue(target);
    animation->setDuration(kScrollMillis);
    animation->setEasingCurve(easeInOut());
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        horizontalScrollBar()->setValue(value.toInt());
    });
    m_scroll = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ThumbnailStrip::updateScrollRange()
{
    QScrollBar *bar = horizontalScrollBar();
    bar->setPageStep(viewport()->width());
    bar->setSingleStep(kEntryWidth);
    // Twenty tiles in a 1000 px viewport give 1600 − 1000 = 600; tiles that all fit give 0.
    // Narrowing the range also pulls the current offset back into it.
    bar->setRange(0, std::max(0, count() * kEntryWidth - viewport()->width()));
}

void ThumbnailStrip::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void ThumbnailStrip::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        viewport()->update();
    }
}

// Returns −1 above, below or beyond the tiles. The whole 80 px entry counts, gaps included, over
// the full height of the viewport.
int ThumbnailStrip::indexAt(QPoint viewportPoint) const
{
    if (viewportPoint.y() < 0 || viewportPoint.y() >= viewport()->height()) {
        return -1;
    }
    const int x = viewportPoint.x() + scrollOffset();
    const int index = x / kEntryWidth;
    // The sign of x needs its own test, because integer division turns −10 / 80 into 0, which
    // would pass for the first tile.
    return x >= 0 && index < count() ? index : -1;
}

void ThumbnailStrip::paintEvent(QPaintEvent *)
{
    if (!m_firstFrameSeen) {
        m_firstFrameSeen = true;
        // After the first frame: the layout has given the strip its width, so the scroll range is known.
        // The timer belongs to the strip and dies with it.
        QTimer::singleShot(0, this, [this] {
            // Reads the selection when the timer fires, so a change made in between is respected.
            scrollToSelected(m_selected);
        });
    }
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(viewport()->rect(), QColor(0, 0, 0, 128));
    if (count() == 0) {
        return;
    }
    // Partly visible tiles count: at offset 100 in a 290 px viewport, tiles 1 (100 / 80) to 4 (390
    // / 80) are painted.
    const int first = std::max(0, scrollOffset() / kEntryWidth);
    const int last = std::min(count() - 1, (scrollOffset() + viewport()->width()) / kEntryWidth);
    for (int index = first; index <= last; ++index) {
        paintTile(painter, index);
    }
}

void ThumbnailStrip::paintTile(QPainter &painter, int index)
{
    const QRectF entry = entryRect(index);
    const QRectF box = entry.adjusted(kTileSideGap, 0, -kTileSideGap, 0);
    const bool selected = index == m_selected;
    // The border: 3 px inside the box, rounded by 4.
    const QRectF inner = box.adjusted(kTileBorder, kTileBorder, -kTileBorder, -kTileBorder);
    // The restore drops the clip and whatever painter state the thumbnail changed, so the border,
    // mark and outline below can reach outside the inner rectangle.
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(inner, kTileRadius, kTileRadius);
    painter.setClipPath(clip);
    // An empty function leaves the tile without a picture.
    if (const Thumbnail &thumbnail = m_thumbnails.at(index)) {
        thumbnail(painter, inner);
    }
    painter.restore();
    if (selected) {
        QPen pen(kSelectedBorder, kTileBorder);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so moving in by 1.5 px keeps the 3 px stroke inside the
        // box and around the picture.
        const qreal half = kTileBorder / 2.0;
        painter.drawRoundedRect(box.adjusted(half, half, -half, -half), kTileRadius, kTileRadius);
    }
    if (m_marked.contains(index)) {
        const QPixmap mark = materialIconPixmap(u"check_circle", Qt::white, kMarkSize);
        QRectF target(QPointF(), QSizeF(kMarkSize, kMarkSize));
        target.moveCenter(inner.center());
        // Giving the pixmap's full rectangle as the source scales it to 24 px whatever its pixel
        // density.
        painter.drawPixmap(target, mark, QRectF(mark.rect()));
    }
    if (hasFocus() && index == m_keyboard) {
        // The keyboard's tile: a dashed white outline just outside the border.
        QPen pen(Qt::white, 1.5, Qt::DashLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // 2.5 px outwards plus half the pen is 3.25 px, which still fits the 4 px gap at the side.
        painter.drawRoundedRect(box.adjusted(-2.5, 1.5, 2.5, -1.5), kTileRadius + 2, kTileRadius + 2);
    }
}

void ThumbnailStrip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    m_pressedIndex = indexAt(event->position().toPoint());
    m_pressPos = event->position().toPoint();
    m_pressOffset = scrollOffset();
    m_dragging = false;
    m_longPressFired = false;
    // A press beside the tiles starts no long press but can still begin a drag.
    if (m_pressedIndex >= 0) {
        m_hold.start();
    }
    event->accept();
}

void ThumbnailStrip::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const int dx = event->position().toPoint().x() - m_pressPos.x();
    // Smaller movements still count as a click. Once past the threshold the press stays a drag,
    // even if the pointer comes back, and can no longer become a long press.
    if (!m_dragging && std::abs(dx) >= QApplication::startDragDistance()) {
        m_dragging = true;
        m_hold.stop();
    }
    if (m_dragging) {
        // Measured from the press, not from the last move: pressed at offset 200 and pulled 50 px
        // left, the strip goes to 250.
        horizontalScrollBar()->setValue(m_pressOffset - dx);
    }
}

void ThumbnailStrip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_hold.stop();
    const int released = indexAt(event->position().toPoint());
    // A tap must end on the tile where it began, with neither a drag nor a long press in between.
    if (!m_dragging && !m_longPressFired && released >= 0 && released == m_pressedIndex) {
        m_keyboard = released;
        Q_EMIT tapped(released);
    }
    m_pressedIndex = -1;
    m_dragging = false;
}

void ThumbnailStrip::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    // A usual wheel notch is 120 units, so it moves one tile, and a finer delta of 30 moves 20 px.
    // Turning away from the user lowers the offset.
    horizontalScrollBar()->setValue(scrollOffset() - step * kEntryWidth / 120);
    event->accept();
}

void ThumbnailStrip::keyPressEvent(QKeyEvent *event)
{
    if (count() == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // Scrolls just far enough to show the whole tile: in a 300 px viewport at offset 0, tile 5
    // needs 6 × 80 − 300 = 180. The repaint is requested in any case, as the outline moves even
    // without a scroll.
    const auto showKeyboardTile = [this] {
        const QRect entry = entryRect(m_keyboard);
        if (entry.left() < 0) {
            horizontalScrollBar()->setValue(m_keyboard * kEntryWidth);
        } else if (entry.right() >= viewport()->width()) {
            horizontalScrollBar()->setValue((m_keyboard + 1) * kEntryWidth - viewport()->width());
        }
        viewport()->update();
    };
    switch (event->key()) {
    case Qt::Key_Left:
        m_keyboard = std::max(0, m_keyboard - 1);
        showKeyboardTile();
        break;
    case Qt::Key_Right:
        m_keyboard = std::min(count() - 1, m_keyboard + 1);
        showKeyboardTile();
        break;
    case Qt::Key_Home:
        m_keyboard = 0;
        showKeyboardTile();
        break;
    case Qt::Key_End:
        m_keyboard = count() - 1;
        showKeyboardTile();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        Q_EMIT tapped(m_keyboard);
        break;
    case Qt::Key_Menu:
        Q_EMIT longPressed(m_keyboard);
        break;
    case Qt::Key_F10:
        if (event->modifiers() & Qt::ShiftModifier) {
            Q_EMIT longPressed(m_keyboard);
            break;
        }
        // F10 without Shift is left to the base class like any other key.
        [[fallthrough]];
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ThumbnailStrip::contextMenuEvent(QContextMenuEvent *event)
{
    // A right click presses the tile under it long; the keyboard's request (the Menu key, Shift+F10) was
    // handled as a key already.
    if (event->reason() == QContextMenuEvent::Mouse) {
        const int index = indexAt(event->pos());
        if (index >= 0) {
            m_keyboard = index;
            Q_EMIT longPressed(index);
        }
    }
    // Accepted even where no tile was hit, so that the request does not travel on to a parent
    // widget.
    event->accept();
}

} // namespace velmar
