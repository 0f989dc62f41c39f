#pragma once

#include "platform/map/web_mercator.h"

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace velmar
{

class MapLayer;
class SlippyMapWidget;
struct WindField;

// The wind field of one map, as the map drives it: told of every camera change, and ended (destroyed) with the
// map.
class MapWindController
{
public:
    virtual ~MapWindController() = default;

    // The camera moved: the field is fetched again for the new view after a short pause.
    virtual void scheduleRefresh() = 0;

    // Whether the wind layer is shown, and switching it on or off.
    [[nodiscard]] virtual bool enabled() const { return false; }

    virtual void toggle() {}

    // The wind layer to show now, null while there is none (switched off, or no field loaded yet). The map
    // takes a given layer over; the host asks again on every change of the field.
    virtual MapLayer *layer() { return nullptr; }

    // What the hour card shows: the field (null while none is loaded), the selected hour (not clamped),
    // whether a fetch runs, and the map centre of the last refresh; choosing another hour.
    [[nodiscard]] virtual std::shared_ptr<const WindField> field() const { return nullptr; }

    [[nodiscard]] virtual int hourIndex() const { return 0; }

    [[nodiscard]] virtual bool loading() const { return false; }

    [[nodiscard]] virtual std::optional<LatLng> lastCenter() const { return std::nullopt; }

    virtual void setHourIndex(int index) { (void)index; }
};

// What the maps ask of weather, tides and wind, which are built elsewhere. A feature joins by assigning its
// member once, at start-up; tests replace what they observe. While a member is empty the maps go without it:
// no weather or tide source counts as chosen, no wind field is made and no tide panel is shown.
struct MapWeatherJoins {
    // Whether a weather source is chosen (weather is not switched off).
    std::function<bool()> weatherSourceChosen;
    // Whether a tide source is chosen (tides are not switched off).
    std::function<bool()> tideSourceChosen;
    // The wind field of `map`, made when the map opens; `changed` is called on every change of the field.
    std::function<std::unique_ptr<MapWindController>(SlippyMapWidget *map, std::function<void()> changed)>
        createWindController;
    // The tide summary panel laid over a map, its parent `parent`; null: none.
    std::function<QWidget *(QWidget *parent)> createTidePanel;
    // Opens the wind and weather map of `area` at `zoom` in the browser; false when no browser took it.
    std::function<bool(const LatLngBounds &area, double zoom)> openWindMapInBrowser;

    // The joins of the features built so far: the weather source setting and the external wind map.
    [[nodiscard]] static MapWeatherJoins defaults();
};

// The joins in use, made from defaults() on first use; tests replace what they observe.
[[nodiscard]] MapWeatherJoins &mapWeatherJoins();

} // namespace velmar
