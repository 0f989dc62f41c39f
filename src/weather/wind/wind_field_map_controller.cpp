/*
 * Connects one map to a WindFieldController, which gets two callbacks: one reads the map's camera,
 * the other shows a notice after a failure. The host's calls are forwarded to that controller, and
 * the particle layer is made on demand from its field. Maps obtain instances through the factory
 * that joinWindFieldToMaps installs.
 */
#include "weather/wind/wind_field_map_controller.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/widgets/snack_bar.h"
#include "platform/async/async.h"
#include "platform/map/slippy_map_widget.h"
#include "weather/wind/wind_particle_layer.h"

namespace velmar
{

std::optional<WindFieldCamera> windFieldCameraOf(const SlippyMapWidget *map)
{
    if (map == nullptr || !map->isRendered()) {
        return std::nullopt;
    }
    // Whatever is thrown while the viewport is read counts as having no camera, so callers have a
    // single case to handle.
    try {
        const MapViewport viewport = map->viewport();
        return WindFieldCamera{viewport.camera(), viewport.visibleBounds()};
    } catch (...) {
        return std::nullopt;
    }
}

WindFieldMapController::WindFieldMapController(SlippyMapWidget *map, std::function<void()> changed)
    : m_map(map)
{
    // The callbacks capture this guarded pointer by value; it turns null when the map is
    // destroyed, and windFieldCameraOf then yields no camera.
    QPointer<SlippyMapWidget> target(map);
    m_controller = std::make_unique<WindFieldController>(
        [target]() -> std::optional<WindFieldCamera> {
            return windFieldCameraOf(target.data());
        },
        [target] {
            // Only while the map is still shown; the notice replaces whatever notice is up.
            if (!target) {
                return;
            }
            SnackBar::hideCurrent(target);
            SnackBar::show(target,
                           AppState::instance().texts.windFieldCouldNotLoaded,
                           std::chrono::milliseconds(kFailureNotice),
                           swatches::red().shade(900));
        });
    // An empty function would throw when called, so it is never connected.
    if (changed) {
        QObject::connect(m_controller.get(), &WindFieldController::changed, m_controller.get(), std::move(changed));
    }
}

WindFieldMapController::~WindFieldMapController()
{
    // Disposal comes first, while controller and layer both still exist. If the map has already
    // destroyed the layer, m_layer is null and the delete does nothing.
    m_controller->dispose();
    // The map owns the layer; it leaves the map with its controller.
    delete m_layer.data();
}

void WindFieldMapController::scheduleRefresh()
{
    m_controller->scheduleRefresh();
}

bool WindFieldMapController::enabled() const
{
    return m_controller->enabled();
}

void WindFieldMapController::toggle()
{
    startDetached(m_controller->toggle());
}

MapLayer *WindFieldMapController::layer()
{
    if (!m_controller->enabled() || !m_controller->field()) {
        return nullptr;
    }
    // An existing layer is updated rather than replaced, so its particles live on; a destroyed one
    // reads as null and is made anew.
    if (!m_layer) {
        m_layer = new WindParticleLayer(m_controller->field(), m_controller->hourIndex());
    } else {
        m_layer->setField(m_controller->field(), m_controller->hourIndex());
    }
    return m_layer.data();
}

std::shared_ptr<const WindField> WindFieldMapController::field() const
{
    return m_controller->field();
}

int WindFieldMapController::hourIndex() const
{
    return m_controller->hourIndex();
}

bool WindFieldMapController::loading() const
{
    return m_controller->loading();
}

std::optional<LatLng> WindFieldMapController::lastCenter() const
{
    return m_controller->lastCenter();
}

void WindFieldMapController::setHourIndex(int index)
{
    m_controller->setHourIndex(index);
}

void joinWindFieldToMaps()
{
    mapWeatherJoins().createWindController = [](SlippyMapWidget *map, std::function<void()> changed) {
        return std::unique_ptr<MapWindController>(std::make_unique<WindFieldMapController>(map, std::move(changed)));
    };
}

} // namespace velmar
