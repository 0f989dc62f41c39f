#pragma once

#include "reference/int1/int1_catalog.h"

#include <QFrame>
#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace velmar
{

class ElidedLabel;

// Width at which the tiles decode their pictures: enough for the 60 px box on a dense screen, far less
// memory than the full picture.
inline constexpr int kInt1TileDecodeWidth = 360;

// Decodes a picture of the asset bundle; with `width` > 0 it is decoded straight to that width (height in
// proportion). A null image when the file is missing or unreadable.
[[nodiscard]] QImage decodeInt1Picture(const QString &path, int width = 0);

// The UI's broken-image placeholder, for a picture that is named but cannot be read.
[[nodiscard]] QImage int1BrokenPicture(int size);

// A picture drawn scaled to fit the widget's rectangle and centred, without ever growing beyond its own size
// times the device pixel ratio. Height follows the width when `heightForWidth` is asked.
class Int1FitPicture : public QWidget
{
public:
    explicit Int1FitPicture(QImage image, QWidget *parent = nullptr);

    [[nodiscard]] const QImage &image() const { return m_image; }

    [[nodiscard]] bool hasHeightForWidth() const override { return !m_image.isNull(); }

    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
};

// A rounded card of the chart-symbol screens. With a tap action it takes the focus and the pointing hand and
// runs the action on a left click or Space, Return or Enter; without one it ignores clicks and keys.
class Int1Card : public QFrame
{
    Q_OBJECT

public:
    // `white`: a white card (the pictures are drawn on white) instead of the theme's card colour.
    explicit Int1Card(std::function<void()> onTap, bool white = false, QWidget *parent = nullptr);

    [[nodiscard]] bool isTappable() const { return bool(m_onTap); }

    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void restyle();

    std::function<void()> m_onTap;
    bool m_white;
    bool m_hovered = false;
};

// The chevron at the end of a tappable row, in the theme's text colour.
[[nodiscard]] QLabel *int1Chevron();

// One symbol as a card row: the picture in a white 60 × 60 box (empty without a picture), the symbol's id in
// bold and its text below, a chevron; a tap runs `onTap`.
class Int1SymbolTile : public Int1Card
{
    Q_OBJECT

public:
    static constexpr int kBoxSize = 60;

    Int1SymbolTile(Int1Symbol symbol, std::function<void()> onTap, QWidget *parent = nullptr);

    [[nodiscard]] const Int1Symbol &symbol() const { return m_symbol; }

    // The white box and the picture in it (null without a picture).
    [[nodiscard]] QWidget *pictureBox() const { return m_box; }

    [[nodiscard]] Int1FitPicture *picture() const { return m_picture; }

    [[nodiscard]] QLabel *idLabel() const { return m_id; }

    [[nodiscard]] ElidedLabel *textLabel() const { return m_text; }

private:
    Int1Symbol m_symbol;
    QWidget *m_box;
    Int1FitPicture *m_picture = nullptr;
    QLabel *m_id;
    ElidedLabel *m_text;
};

// A plate as a white card: its caption above its picture; a tap pushes the plate viewer.
class Int1PlateCard : public Int1Card
{
    Q_OBJECT

public:
    explicit Int1PlateCard(Int1Plate plate, QWidget *parent = nullptr);

    [[nodiscard]] const Int1Plate &plate() const { return m_plate; }

    [[nodiscard]] QLabel *captionLabel() const { return m_caption; }

    [[nodiscard]] Int1FitPicture *picture() const { return m_picture; }

private:
    Int1Plate m_plate;
    QLabel *m_caption;
    Int1FitPicture *m_picture;
};

// One section of the list: the letter in a round badge, the title, the number of symbols and plates, a
// chevron.
class Int1SectionCard : public Int1Card
{
    Q_OBJECT

public:
    Int1SectionCard(const QString &letter, std::function<void()> onTap, QWidget *parent = nullptr);

    [[nodiscard]] QString letter() const { return m_letter; }

    [[nodiscard]] QLabel *badge() const { return m_badge; }

    [[nodiscard]] QLabel *titleLabel() const { return m_title; }

    [[nodiscard]] QLabel *countLabel() const { return m_count; }

private:
    QString m_letter;
    QLabel *m_badge;
    QLabel *m_title;
    QLabel *m_count;
};

// The sections that hold at least one symbol or plate, in catalogue order, one card each; a tap pushes the
// section's screen. Drawn from the loaded catalogue; the hub's chart-symbol tab places it.
class Int1SectionList : public QWidget
{
    Q_OBJECT

public:
    explicit Int1SectionList(QWidget *parent = nullptr);

    [[nodiscard]] QList<Int1SectionCard *> cards() const;

    // Builds the cards again from the catalogue (after a load, a language or theme change).
    void redraw();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QVBoxLayout *m_column;
    bool m_rebuildConnected = false;
};

// Pushes `page` over `context` and forgets it (the chart-symbol screens return nothing).
void pushInt1Page(QWidget *context, QWidget *page);

} // namespace velmar
