#pragma once

#include "map/map_weather_joins.h"
#include "weather/wind/wind_field_controller.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace velmar
{

class SlippyMapWidget;
class WindParticleLayer;

// The wind field as a map hosts it: the controller reads the map's camera, a failed fetch reports "Wind
// field could not be loaded" over the map for 4 s, and while the field is on and loaded the map shows a
// particle layer of it at the selected hour. Works for any map; the host puts `layer()` into its wind slot
// whenever `changed` runs.
class WindFieldMapController : public MapWindController
{
public:
    static constexpr std::chrono::seconds kFailureNotice{4};

    WindFieldMapController(SlippyMapWidget *map, std::function<void()> changed);
    ~WindFieldMapController() override;

    void scheduleRefresh() override;
    [[nodiscard]] bool enabled() const override;
    void toggle() override;
    MapLayer *layer() override;
    [[nodiscard]] std::shared_ptr<const WindField> field() const override;
    [[nodiscard]] int hourIndex() const override;
    [[nodiscard]] bool loading() const override;
    [[nodiscard]] std::optional<LatLng> lastCenter() const override;
    void setHourIndex(int index) override;

    [[nodiscard]] WindFieldController &controller() { return *m_controller; }

private:
    QPointer<SlippyMapWidget> m_map;
    std::unique_ptr<WindFieldController> m_controller;
    QPointer<WindParticleLayer> m_layer;
};

// The camera of `map` for the wind field; none while the map has not been laid out.
[[nodiscard]] std::optional<WindFieldCamera> windFieldCameraOf(const SlippyMapWidget *map);

// Lets the maps make their wind field (the join of the map weather joins).
void joinWindFieldToMaps();

} // namespace velmar
