/*
 * Draws one picture with zoom, pan and quarter turns, and slides a row of pages sideways by
 * animation or mouse drag. ZoomablePicture chooses its image afresh for each paint, and its
 * geometry follows from that image, the turn, the scale and the widget's size. PicturePager works
 * from one fractional position: setPosition() builds and drops pages around it, and a finished
 * move ends in settle(), which alone emits currentChanged. Mouse events that a picture ignores
 * travel up to its parent, so a zoomed picture keeps the drag while an unzoomed one leaves it to
 * the pager.
 */
#include "cruises/picture_pager.h"

#include "cruises/storage_image_view.h"
#include "platform/ui/icon_font.h"

#include <QApplication>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

constexpr int kPagerSpinnerSize = 32;
constexpr double kPagerSwipeShare = 0.2;
constexpr double kPagerWheelStep = 1.15; // zoom factor per wheel notch

QEasingCurve pagerEaseInOut()
{
    // The curve starts at (0, 0) by itself; the segment must end at (1, 1) for the animation to
    // reach its end value.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

// ------------------------------------------------------------------------------------------ ZoomablePicture

ZoomablePicture::ZoomablePicture(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(options)
{
    setObjectName(QStringLiteral("zoomablePicture"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The ring advances 30 degrees every 40 ms, so a full turn takes 12 ticks or 480 ms. The timer
    // is started only in loaderChanged().
    m_spin.setInterval(40);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_spinAngle = (m_spinAngle + 30) % 360;
        update();
    });
}

void ZoomablePicture::setLoader(StorageImageView *loader)
{
    m_loader = loader;
    if (loader == nullptr) {
        return;
    }
    loader->setParent(this);
    loader->hide();
    connect(loader, &StorageImageView::finished, this, &ZoomablePicture::loaderChanged);
    // The view may have finished before the connection was made, in which case no signal would
    // follow, so its present state is taken over at once.
    loaderChanged();
}

void ZoomablePicture::setPreview(StorageImageView *preview)
{
    m_preview = preview;
    if (preview != nullptr) {
        // The preview belongs to someone else and is neither reparented nor hidden here; m_preview
        // is a QPointer, so it turns null if the owner deletes the view.
        connect(preview, &StorageImageView::finished, this, qOverload<>(&QWidget::update));
    }
    update();
}

void ZoomablePicture::setImage(QImage image)
{
    m_image = std::move(image);
    // From here on the loader and the preview are no longer consulted for the image; nothing
    // resets this flag.
    m_fixedImage = true;
    m_spin.stop();
    update();
}

void ZoomablePicture::loaderChanged()
{
    if (m_loader && m_loader->state() == StorageImageView::State::loading) {
        m_spin.start();
    } else {
        m_spin.stop();
    }
    update();
}

void ZoomablePicture::setQuarterTurns(int turns)
{
    // Folds any number of turns into 0 … 3, negative ones too, since % keeps the sign in C++: -1
    // gives (-1 + 4) % 4 = 3, and 5 gives 1.
    m_turns = ((turns % 4) + 4) % 4;
    // An odd turn swaps the picture's sides, so the room for panning changes with it.
    clampPan();
    update();
}

void ZoomablePicture::setInteractive(bool interactive)
{
    m_interactive = interactive;
    // A pan under way ends here; otherwise the next mouse move would still shift the picture.
    m_panning = false;
}

void ZoomablePicture::resetZoom()
{
    m_scale = 1.0;
    m_pan = QPointF();
    update();
}

bool ZoomablePicture::isBroken() const
{
    if (m_fixedImage) {
        return m_image.isNull();
    }
    return m_loader && m_loader->state() == StorageImageView::State::failed;
}

// Order of preference: the fixed image, the loaded picture, then the loaded preview. A null image
// means there is nothing to draw yet or the load failed; isBroken() tells the two apart.
QImage ZoomablePicture::shownImage() const
{
    if (m_fixedImage) {
        return m_image;
    }
    if (m_loader && m_loader->state() == StorageImageView::State::loaded) {
        return m_loader->image();
    }
    if (m_preview && m_preview->state() == StorageImageView::State::loaded) {
        return m_preview->image();
    }
    return {};
}

// The size at scale 1 after turning. A 400 × 200 picture turned once counts as 200 × 400 and fits
// a 300 × 300 widget as 150 × 300. Without an image or a widget area the result is an invalid
// size, which clampPan() treats as no room to pan.
QSizeF ZoomablePicture::fittedSize(QSize imageSize) const
{
    if (imageSize.isEmpty() || width() <= 0 || height() <= 0) {
        return {};
    }
    const QSizeF turned = m_turns % 2 == 1 ? QSizeF(imageSize).transposed() : QSizeF(imageSize);
    return turned.scaled(QSizeF(size()), Qt::KeepAspectRatio);
}

QRectF ZoomablePicture::pictureRect() const
{
    const QSizeF fitted = fittedSize(shownImage().deviceIndependentSize().toSize());
    QRectF shown(QPointF(), fitted * m_scale);
    shown.moveCenter(QRectF(rect()).center() + m_pan);
    return shown;
}

// Allows a pan of half the overhang on each axis, so no gap opens at an edge: a picture 800 wide
// in a widget 400 wide may move by 200 either way. An axis on which the picture fits is held at
// the centre.
void ZoomablePicture::clampPan()
{
    const QSizeF fitted = fittedSize(shownImage().deviceIndependentSize().toSize()) * m_scale;
    const double freeX = std::max(0.0, (fitted.width() - width()) / 2.0);
    const double freeY = std::max(0.0, (fitted.height() - height()) / 2.0);
    m_pan.setX(std::clamp(m_pan.x(), -freeX, freeX));
    m_pan.setY(std::clamp(m_pan.y(), -freeY, freeY));
}

// The anchor's distance from the picture's centre grows by the ratio of new to old scale, and the
// pan makes up the difference. With the anchor 100 right of the centre, no pan and a zoom from 1
// to 2, the pan becomes 100 - 100 × 2 = -100. Options::maxScale must be at least 1, as std::clamp
// requires ordered bounds.
void ZoomablePicture::zoomBy(double factor, QPointF anchor)
{
    const double scale = std::clamp(m_scale * factor, 1.0, m_options.maxScale);
    const QPointF centre = QRectF(rect()).center();
    // The picture point under the anchor stays under it.
    m_pan = anchor - centre - (anchor - centre - m_pan) * (scale / m_scale);
    // Stored only after the ratio above has used the old scale, but before clampPan(), which reads
    // the new one. Near an edge the clamp wins over keeping the anchor in place.
    m_scale = scale;
    clampPan();
    update();
}

void ZoomablePicture::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    clampPan();
}

void ZoomablePicture::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage image = shownImage();
    if (image.isNull()) {
        const QPointF centre = QRectF(rect()).center();
        if (isBroken()) {
            const int size = m_options.brokenIconSize;
            const QPixmap icon = materialIconPixmap(u"broken_image", QColor(0xF4, 0x43, 0x36), size);
            painter.drawPixmap(
                QRectF(centre.x() - size / 2.0, centre.y() - size / 2.0, size, size), icon, QRectF(icon.rect()));
        } else {
            QPen pen(QColor(255, 255, 255, 200), 3);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            const QRectF ring(centre.x() - kPagerSpinnerSize / 2.0,
                              centre.y() - kPagerSpinnerSize / 2.0,
                              kPagerSpinnerSize,
                              kPagerSpinnerSize);
            // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the negative start
            // angle makes the ring turn clockwise. It covers three quarters of the circle.
            painter.drawArc(ring, -m_spinAngle * 16, 270 * 16);
        }
        return;
    }
    const QRectF shown = pictureRect();
    painter.translate(shown.center());
    painter.rotate(90.0 * m_turns);
    // pictureRect() gives the sides as seen after turning, while the painter is already rotated,
    // so an odd turn needs them swapped back: 150 × 300 on screen is drawn as 300 × 150.
    const QSizeF drawn = m_turns % 2 == 1 ? shown.size().transposed() : shown.size();
    painter.drawImage(QRectF(QPointF(-drawn.width() / 2.0, -drawn.height() / 2.0), drawn), image);
}

void ZoomablePicture::mousePressEvent(QMouseEvent *event)
{
    // Only a zoomed picture pans; otherwise the press belongs to the pager behind.
    if (m_interactive && m_scale > 1.0 && event->button() == Qt::LeftButton) {
        m_panning = true;
        m_lastMouse = event->position();
        event->accept();
        return;
    }
    event->ignore();
}

void ZoomablePicture::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_panning) {
        event->ignore();
        return;
    }
    m_pan += event->position() - m_lastMouse;
    m_lastMouse = event->position();
    clampPan();
    update();
}

void ZoomablePicture::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_panning) {
        event->ignore();
        return;
    }
    m_panning = false;
}

void ZoomablePicture::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        Q_EMIT doubleClicked();
    }
    // Accepted for every button, so that the pager behind does not take the second click of a
    // double click as a new press.
    event->accept();
}

void ZoomablePicture::wheelEvent(QWheelEvent *event)
{
    if (!m_interactive) {
        event->ignore();
        return;
    }
    // An angle delta of 120 is one notch. Using it as an exponent lets fine steps add up: two
    // deltas of 60 zoom by the same factor as one of 120.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0.0) {
        zoomBy(std::pow(kPagerWheelStep, notches), event->position());
    }
    event->accept();
}

// ------------------------------------------------------------------------------------------ PicturePager

PicturePager::PicturePager(PageFactory factory, QWidget *parent)
    : QWidget(parent)
    , m_factory(std::move(factory))
{
    setObjectName(QStringLiteral("picturePager"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

bool PicturePager::isAnimating() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

// Emits no currentChanged, even when the index differs. The index is clamped, so reset(5, 9) shows
// page 4; zero pages need their own case because std::clamp must not get an upper bound of -1.
void PicturePager::reset(int count, int index)
{
    if (m_animation) {
        m_animation->stop();
    }
    for (QWidget *page : std::as_const(m_pages)) {
        page->hide();
        page->deleteLater();
    }
    m_pages.clear();
    m_count = std::max(0, count);
    m_current = m_count == 0 ? 0 : std::clamp(index, 0, m_count - 1);
    setPosition(m_current);
}

void PicturePager::jumpTo(int index)
{
    if (m_count == 0) {
        return;
    }
    if (m_animation) {
        m_animation->stop();
    }
    settle(std::clamp(index, 0, m_count - 1));
}

void PicturePager::animateTo(int index)
{
    if (m_count == 0) {
        return;
    }
    // Clamping here lets a swipe at either end ask for page -1 or `count` and simply slide back.
    const int target = std::clamp(index, 0, m_count - 1);
    if (m_animation) {
        // Stopping an animation before its end does not emit finished, so the abandoned target
        // never settles and the new move starts from wherever the pages are now.
        m_animation->stop();
    }
    if (std::abs(m_position - target) < 1e-9) {
        settle(target);
        return;
    }
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(m_position);
    // Both ends must be of type double, as QVariantAnimation interpolates between values of the
    // same type.
    animation->setEndValue(double(target));
    animation->setDuration(kAnimationMillis);
    animation->setEasingCurve(pagerEaseInOut());
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        setPosition(value.toDouble());
    });
    connect(animation, &QVariantAnimation::finished, this, [this, target] {
        settle(target);
    });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PicturePager::settle(int index)
{
    const bool changed = index != m_current;
    m_current = index;
    setPosition(index);
    // Emitted last, when the index and the pages are already in their new state, so a slot may
    // query the pager or start another move.
    if (changed) {
        Q_EMIT currentChanged(index);
    }
}

void PicturePager::setPosition(double position)
{
    m_position = position;
    // The pages that can be seen now, and one on each side for the next move.
    const int first = std::max(0, int(std::floor(position)) - 1);
    // At position 2.3 of 10 pages this keeps 1 … 4, at rest on page 2 it keeps 1 … 3. With no
    // pages `last` is -1 and nothing is built.
    const int last = std::min(m_count - 1, int(std::ceil(position)) + 1);
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (it.key() < first || it.key() > last) {
            it.value()->hide();
            // Deleted later because a drag can bring us here while an event that came through this
            // very page is still being delivered; hiding it takes it off the screen at once.
            it.value()->deleteLater();
            it = m_pages.erase(it);
        } else {
            ++it;
        }
    }
    for (int index = first; index <= last; ++index) {
        if (!m_pages.contains(index)) {
            // The factory must return a widget, not null; the pager becomes its parent.
            QWidget *page = m_factory(index);
            page->setParent(this);
            m_pages.insert(index, page);
            // A child added to a parent that is already visible stays hidden until it is shown.
            page->show();
        }
    }
    layoutPages();
}

void PicturePager::layoutPages()
{
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        // Page 3 at position 2.25 in a widget 800 wide lies at 0.75 × 800 = 600.
        const int x = int(std::lround((it.key() - m_position) * width()));
        it.value()->setGeometry(x, 0, width(), height());
    }
}

void PicturePager::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPages();
}

void PicturePager::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_count == 0) {
        event->ignore();
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_pressPos = event->position();
    event->accept();
}

void PicturePager::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || !m_swipeEnabled || width() <= 0) {
        return;
    }
    const double dx = event->position().x() - m_pressPos.x();
    // Below the platform's drag distance the press still counts as a click and the pages stay put.
    if (!m_dragging && std::abs(dx) >= QApplication::startDragDistance()) {
        m_dragging = true;
        if (m_animation) {
            m_animation->stop();
        }
    }
    if (m_dragging) {
        // Measured from the settled page, which stays m_current throughout the drag; the clamp
        // stops the pages at the first and the last one.
        setPosition(std::clamp(m_current - dx / width(), 0.0, double(m_count - 1)));
    }
}

void PicturePager::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed) {
        return;
    }
    m_pressed = false;
    if (!m_dragging) {
        return;
    }
    m_dragging = false;
    const double dx = event->position().x() - m_pressPos.x();
    // A drag that is too short keeps this target, so the pages slide back and no currentChanged
    // follows. In a widget 1000 wide, -250 leads to the next page and -150 returns.
    int target = m_current;
    if (dx <= -width() * kPagerSwipeShare) {
        target = m_current + 1;
    } else if (dx >= width() * kPagerSwipeShare) {
        target = m_current - 1;
    }
    animateTo(target);
}

} // namespace velmar
