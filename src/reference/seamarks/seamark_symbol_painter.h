#pragma once

#include "reference/seamarks/seamark_catalog.h"

#include <QColor>
#include <QJsonValue>
#include <QList>
#include <QSizeF>
#include <QString>

#include <utility>

class QPainter;

namespace velmar
{

// The colour names a graphic may use and their colours.
[[nodiscard]] const QList<std::pair<QString, QColor>> &seamarkColors();
// The colour of a name from seamarkColors(); grey for any other value, a missing value or null.
[[nodiscard]] QColor seamarkColor(const QJsonValue &name);
// The grey of unknown colour names.
[[nodiscard]] QColor seamarkUnknownColor();

// The symbols of a sound sequence: "▬" for every "L", "●" for any other character, joined by blanks.
[[nodiscard]] QString soundSequenceSymbols(const QString &sequence);

// Draws an entry's graphic (a buoy or beacon, a light's rhythm, a vessel's lights or day shapes) on any
// painter. Holds nothing but the graphic; the drawing depends on the graphic and the size only.
class SeamarkSymbolPainter
{
public:
    explicit SeamarkSymbolPainter(SeamarkGraphicMap graphic);

    [[nodiscard]] const SeamarkGraphicMap &graphic() const { return m_graphic; }

    // Draws into the rectangle from (0, 0) to `size` of `painter`; restores the painter's state.
    void paint(QPainter &painter, const QSizeF &size) const;

    // True exactly when `oldPainter` holds another graphic object than this one.
    [[nodiscard]] bool shouldRepaint(const SeamarkSymbolPainter &oldPainter) const;

private:
    SeamarkGraphicMap m_graphic;
};

} // namespace velmar
