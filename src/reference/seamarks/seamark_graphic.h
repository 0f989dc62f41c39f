#pragma once

#include "reference/seamarks/seamark_symbol_painter.h"

#include <QWidget>

namespace velmar
{

// An entry's picture on a square of side `size`: the painted symbol, or for a graphic of type "sound" its
// sequence as symbols ("bell" and "bell3" as the bell icon).
class SeamarkGraphic : public QWidget
{
    Q_OBJECT

public:
    SeamarkGraphic(SeamarkGraphicMap graphic, double size, QWidget *parent = nullptr);

    // Shows another graphic; repaints only when it is another graphic object.
    void setGraphic(SeamarkGraphicMap graphic);

    [[nodiscard]] const SeamarkGraphicMap &graphic() const { return m_painter.graphic(); }

    [[nodiscard]] double side() const { return m_size; }

    // What the sound view shows: the sequence's symbols, empty for the bell or a graphic of another type.
    [[nodiscard]] QString soundSymbols() const;
    // Whether the sound view shows the bell icon.
    [[nodiscard]] bool showsBell() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] bool isSound() const;
    [[nodiscard]] QString soundSequence() const;
    void paintSound(QPainter &painter) const;

    SeamarkSymbolPainter m_painter;
    double m_size;
};

} // namespace velmar
