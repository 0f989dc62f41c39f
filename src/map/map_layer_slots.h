#pragma once

#include <QList>
#include <QPointer>

#include <cstddef>
#include <vector>

namespace velmar
{

class MapLayer;
class SlippyMapWidget;

// The layers of a map grouped into numbered slots stacked in their order (slot 0 at the bottom): replacing the
// layers of one slot puts the new ones between the slots below and above it. The map owns the layers.
class MapLayerSlots
{
public:
    MapLayerSlots(SlippyMapWidget *map, std::size_t slotCount);

    // The layers of `slot` still on the map, bottom first.
    [[nodiscard]] QList<MapLayer *> layers(std::size_t slot) const;
    // The map takes `layers` over into `slot` and deletes the slot's old layers that are not among them.
    void setLayers(std::size_t slot, const QList<MapLayer *> &layers);
    // Makes `layer` the only layer of `slot` (none while it is null); a slot that already is so stays untouched.
    void setSingleLayer(std::size_t slot, MapLayer *layer);

    // The charts of the map in two slots: the raster base layers and the active vector offline map; the zoom range
    // follows the base layers' limits.
    void rebuildChartLayers(std::size_t baseSlot, std::size_t vectorSlot);

private:
    SlippyMapWidget *m_map;
    std::vector<QList<QPointer<MapLayer>>> m_slots;
};

} // namespace velmar
