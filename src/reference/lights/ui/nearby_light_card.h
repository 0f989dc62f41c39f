#pragma once

#include "reference/lights/light_records.h"
#include "reference/lights/ui/reference_card.h"

#include <QString>

class QLabel;

namespace velmar
{

// The symbol of a light's kind: "recordCircleOutline" for a buoy, "towerBeach" for a beacon, "lighthouse"
// for anything else.
[[nodiscard]] QString nearbyLightIconName(const QString &seamarkType);
// The card's title: the name, or the first sector's display text without one; " · " and the reference when
// there is one.
[[nodiscard]] QString nearbyLightTitle(const NearbyLight &light);
// The display text of every sector, one per line.
[[nodiscard]] QString nearbyLightSectorLines(const NearbyLight &light);
// The notice under a list of lights: the data sources and that they do not replace the chart; centred, in
// italics, at 70 % of the text colour.
[[nodiscard]] QLabel *makeLightsDataNotice();

// One light near the boat: its symbol, title, sectors, and bearing and distance from `from`. The card is
// inert. The light identification lists matching lights with the lighthouse symbol and an amber border.
class NearbyLightCard : public ReferenceCard
{
    Q_OBJECT

public:
    struct Options {
        bool highlighted = false; // the lighthouse symbol for every kind and an amber border
    };

    static inline const QColor kHighlightBorder = QColor(0xFFFFC107);

    NearbyLightCard(const NearbyLight &light, const GeoPosition &from, Options options, QWidget *parent = nullptr);

    [[nodiscard]] const NearbyLight &light() const { return m_light; }

    [[nodiscard]] QString iconName() const { return m_iconName; }

    [[nodiscard]] QLabel *titleLabel() const { return m_title; }

    [[nodiscard]] QLabel *sectorsLabel() const { return m_sectors; }

    [[nodiscard]] QLabel *bearingLabel() const { return m_bearing; }

    [[nodiscard]] QLabel *distanceLabel() const { return m_distance; }

    // Reads the colour set and the font factor again.
    void restyle();

private:
    NearbyLight m_light;
    QString m_iconName;
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_sectors;
    QLabel *m_bearing;
    QLabel *m_distance;
};

} // namespace velmar
