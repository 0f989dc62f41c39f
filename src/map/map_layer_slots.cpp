/*
 * Turns slot numbers into insert positions on one map, so that its layers keep their stacking
 * order. The slots hold QPointers: a layer deleted elsewhere becomes null there and is passed
 * over. Changes to a slot run through setLayers; rebuildChartLayers calls it for both chart slots
 * before it sets the zoom range.
 */
#include "map/map_layer_slots.h"

#include "map/base_map_layers.h"
#include "map/tile_layers.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/map/vector_tile_layer.h"
#include "platform/map/web_mercator.h"

#include <memory>

namespace velmar
{

MapLayerSlots::MapLayerSlots(SlippyMapWidget *map, std::size_t slotCount)
    : m_map(map)
    , m_slots(slotCount)
{
}

QList<MapLayer *> MapLayerSlots::layers(std::size_t slot) const
{
    QList<MapLayer *> shown;
    for (const QPointer<MapLayer> &layer : m_slots.at(slot)) {
        if (layer) {
            shown.append(layer.data());
        }
    }
    return shown;
}

void MapLayerSlots::setLayers(std::size_t slot, const QList<MapLayer *> &layers)
{
    for (const QPointer<MapLayer> &old : std::as_const(m_slots.at(slot))) {
        if (old && !layers.contains(old.data())) {
            m_map->removeLayer(old.data());
        }
    }
    m_slots.at(slot).clear();
    // The first position is the number of live layers in the slots below: with 2 in slot 0 and 1
    // in slot 1, slot 2 starts at 3. Entries turned null no longer take up a place.
    int position = 0;
    for (std::size_t below = 0; below < slot; ++below) {
        for (const QPointer<MapLayer> &layer : std::as_const(m_slots.at(below))) {
            position += layer ? 1 : 0;
        }
    }
    for (MapLayer *layer : layers) {
        if (layer == nullptr) {
            continue;
        }
        // A layer kept from before is taken out without being deleted, then inserted again at its
        // place in the new order.
        if (m_map->layers().contains(layer)) {
            (void)m_map->takeLayer(layer);
        }
        m_map->insertLayer(position++, layer);
        m_slots.at(slot).append(layer);
    }
}

void MapLayerSlots::setSingleLayer(std::size_t slot, MapLayer *layer)
{
    const QList<MapLayer *> current = layers(slot);
    if (layer == nullptr ? current.isEmpty() : (current.size() == 1 && current.front() == layer)) {
        return;
    }
    setLayers(slot, layer == nullptr ? QList<MapLayer *>() : QList<MapLayer *>{layer});
}

void MapLayerSlots::rebuildChartLayers(std::size_t baseSlot, std::size_t vectorSlot)
{
    setLayers(baseSlot, createBaseMapLayers());
    QList<MapLayer *> vector;
    if (std::unique_ptr<VectorTileLayer> layer = TileLayers::vectorMBTilesLayer()) {
        vector.append(layer.release());
    }
    setLayers(vectorSlot, vector);
    if (const std::optional<BaseMapZoomLimit> limit = baseMapZoomLimit()) {
        m_map->setZoomRange(limit->minZoom, limit->maxZoom);
    } else {
        m_map->setZoomRange(kMapMinZoom, kMapMaxZoom);
    }
}

} // namespace velmar
