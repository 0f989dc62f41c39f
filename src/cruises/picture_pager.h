#pragma once

#include <QImage>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace velmar
{

class StorageImageView;

// One picture of a full-screen page: drawn whole inside the widget (scaled to fit, also enlarged), turned by
// quarter turns clockwise, and - while interactive - zoomed between 1× and the largest scale with the wheel
// and panned by dragging. The picture comes from a decoded image, or from a stored-image view that loads it
// (shown meanwhile by a preview view when one is given, else by a spinner; a failed load shows the red
// broken-image mark). Mouse presses that do not pan pass on to the widgets behind, so a pager can swipe.
class ZoomablePicture : public QWidget
{
    Q_OBJECT

public:
    struct Options {
        double maxScale = 4.0;
        int brokenIconSize = 32;
    };

    explicit ZoomablePicture(Options options, QWidget *parent = nullptr);

    // The view that loads the picture, taken over and kept hidden: it only feeds this widget.
    void setLoader(StorageImageView *loader);
    // A view of the same picture that someone else owns, drawn while the loader has nothing yet.
    void setPreview(StorageImageView *preview);
    // A decoded picture; a null image shows the broken-image mark.
    void setImage(QImage image);
    void setQuarterTurns(int turns);

    // Whether the wheel zooms and a drag pans; switching it off leaves the transformation as it is.
    void setInteractive(bool interactive);

    [[nodiscard]] bool isInteractive() const { return m_interactive; }

    // Back to 1× and no pan.
    void resetZoom();
    // Zooms by `factor` keeping the point `anchor` (widget coordinates) where it is; clamped to 1× … max.
    void zoomBy(double factor, QPointF anchor);

    [[nodiscard]] double scale() const { return m_scale; }

    [[nodiscard]] QPointF pan() const { return m_pan; }

    [[nodiscard]] bool isBroken() const;

    // Where the picture is drawn now (widget coordinates, after turning, zoom and pan).
    [[nodiscard]] QRectF pictureRect() const;

Q_SIGNALS:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] QImage shownImage() const;
    [[nodiscard]] QSizeF fittedSize(QSize imageSize) const;
    void clampPan();
    void loaderChanged();

    Options m_options;
    QPointer<StorageImageView> m_loader;
    QPointer<StorageImageView> m_preview;
    QImage m_image;
    bool m_fixedImage = false;
    int m_turns = 0;
    bool m_interactive = false;
    double m_scale = 1.0;
    QPointF m_pan;
    bool m_panning = false;
    QPointF m_lastMouse;
    QTimer m_spin;
    int m_spinAngle = 0;
};

// Pages side by side, one shown at a time: built on demand by a factory (the shown page and its neighbours
// only), changed by animation (300 ms, ease-in-out), at once, or by a horizontal mouse drag (a swipe) while
// swiping is on. A drag that goes a fifth of the width or more changes the page when the release comes.
class PicturePager : public QWidget
{
    Q_OBJECT

public:
    using PageFactory = std::function<QWidget *(int index)>;
    static constexpr int kAnimationMillis = 300;

    explicit PicturePager(PageFactory factory, QWidget *parent = nullptr);

    // Drops every page and shows `index` of `count` pages at once.
    void reset(int count, int index);
    // Moves to `index` (clamped) over 300 ms.
    void animateTo(int index);
    // Moves to `index` (clamped) at once.
    void jumpTo(int index);

    void setSwipeEnabled(bool enabled) { m_swipeEnabled = enabled; }

    [[nodiscard]] bool swipeEnabled() const { return m_swipeEnabled; }

    [[nodiscard]] int currentIndex() const { return m_current; }

    [[nodiscard]] int count() const { return m_count; }

    [[nodiscard]] bool isAnimating() const;

    // The page built for `index`, or null when it is not built now.
    [[nodiscard]] QWidget *pageAt(int index) const { return m_pages.value(index); }

Q_SIGNALS:
    // A page change has settled on `index`.
    void currentChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setPosition(double position);
    void layoutPages();
    void settle(int index);

    PageFactory m_factory;
    QMap<int, QWidget *> m_pages;
    int m_count = 0;
    int m_current = 0;
    double m_position = 0.0; // in pages; the page at m_position fills the widget
    bool m_swipeEnabled = true;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressPos;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace velmar
