#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <functional>

class QPainter;
class QVariantAnimation;

namespace velmar
{

// The horizontal row of small pictures under a full-screen picture viewer: one tile per picture, the
// picture shown now framed in blue, marked pictures carrying a white check mark. When the shown picture
// changes, the strip scrolls so that its tile comes to the middle of the window.
//
// The strip does not own the pictures: each thumbnail is a painter that draws its picture into the tile's
// rounded inner rectangle (already clipped), so that a viewer can hand in pictures it shows elsewhere without
// giving up their widgets. Tiles are painted only while they are in view.
//
// Mouse: a click taps a tile, holding the button for half a second (or the context menu) presses it long.
// Keyboard: the strip takes the focus; Left and Right move the keyboard's tile, Enter or Space taps it, the
// Menu key or Shift+F10 presses it long.
class ThumbnailStrip : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // Draws one picture into `target` (device-independent pixels, in the strip's viewport).
    using Thumbnail = std::function<void(QPainter &painter, const QRectF &target)>;

    static constexpr int kBandHeight = 80;
    static constexpr int kBandMargin = 8;
    static constexpr int kEntryWidth = 80;
    static constexpr int kEntryHeight = 64;
    // The step the centring uses per thumbnail, wider than the entry: the row's spacing is counted as if
    // each tile had 4 px more on both sides.
    static constexpr int kCentringStep = 88;
    static constexpr int kScrollMillis = 300;

    explicit ThumbnailStrip(QWidget *parent = nullptr);

    // A new list of thumbnails, marks and the shown index, as the viewer rebuilds it. The strip scrolls when
    // `selectedIndex` differs from the one it had.
    void setThumbnails(QList<Thumbnail> thumbnails, QList<int> marked, int selectedIndex);

    [[nodiscard]] int count() const { return int(m_thumbnails.size()); }

    [[nodiscard]] int selectedIndex() const { return m_selected; }

    [[nodiscard]] const QList<int> &marked() const { return m_marked; }

    // The tile the keyboard stands on.
    [[nodiscard]] int keyboardIndex() const { return m_keyboard; }

    // The horizontal scroll position and its largest value.
    [[nodiscard]] int scrollOffset() const;
    [[nodiscard]] int maxScrollOffset() const;

    // Where the centring scroll for `index` ends: index × 88 − W / 2 + 44, W being the window's width,
    // clamped to 0 … maxScrollOffset().
    [[nodiscard]] int centringOffset(int index) const;

    // The rectangle of tile `index` in the viewport (the entry box, 80 × 64).
    [[nodiscard]] QRect entryRect(int index) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void tapped(int index);
    void longPressed(int index);
    // A centring scroll began towards `target`.
    void scrollStarted(int target);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void scrollToSelected(int index);
    void updateScrollRange();
    void paintTile(QPainter &painter, int index);
    [[nodiscard]] int indexAt(QPoint viewportPoint) const;

    QList<Thumbnail> m_thumbnails;
    QList<int> m_marked;
    int m_selected = 0;
    int m_keyboard = 0;
    bool m_firstFrameSeen = false;
    QPointer<QVariantAnimation> m_scroll;
    QTimer m_hold;
    int m_pressedIndex = -1;
    QPoint m_pressPos;
    int m_pressOffset = 0;
    bool m_dragging = false;
    bool m_longPressFired = false;
};

} // namespace velmar
