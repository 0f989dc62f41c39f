/*
 * Decides when a map's wind field is fetched and holds the field, the selected hour and the
 * loading state. Camera changes enter through scheduleRefresh, wait in the timer, and reach
 * refresh, which fetches only if the loaded field no longer serves the view. Nothing is fetched
 * until toggle has switched the controller on. A fetch suspends refresh, so the controller may be
 * switched off, disposed or destroyed in the meantime, and the state is checked again afterwards.
 */
#include "weather/wind/wind_field_controller.h"

#include "platform/async/async.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace velmar
{

namespace
{

class WindQtRefreshTimer : public WindRefreshTimer
{
public:
    WindQtRefreshTimer() { m_timer.setSingleShot(true); }

    void start(std::chrono::milliseconds delay, std::function<void()> fired) override
    {
        m_timer.stop();
        // Each start connects a new callback. If the old connection stayed, three starts would
        // make one timeout run three callbacks.
        QObject::disconnect(m_connection);
        m_connection = QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(fired));
        m_timer.start(delay);
    }

    void cancel() override
    {
        m_timer.stop();
        QObject::disconnect(m_connection);
    }

    [[nodiscard]] bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    QMetaObject::Connection m_connection;
};

} // namespace

// A view of latitudes 50 to 60 and longitudes 10 to 30 grows by 3° and 6° per side, to 47 to 63
// and 4 to 36.
LatLngBounds windFieldWidenedBounds(const LatLngBounds &visible)
{
    const double south = visible.southWest.latitude;
    const double north = visible.northEast.latitude;
    const double west = visible.southWest.longitude;
    const double east = visible.northEast.longitude;
    const double dLat = (north - south) * WindFieldController::kMargin;
    const double dLon = (east - west) * WindFieldController::kMargin;
    return {{std::clamp(south - dLat, -85.0, 85.0), west - dLon}, {std::clamp(north + dLat, -85.0, 85.0), east + dLon}};
}

WindFieldController::WindFieldController(CameraGetter cameraGetter, std::function<void()> onFailure, QObject *parent)
    : QObject(parent)
    , m_cameraGetter(std::move(cameraGetter))
    , m_onFailure(std::move(onFailure))
    , m_fetch(&WindFieldSourceOpenMeteo::fetchWindField)
    , m_refreshTimer(std::make_unique<WindQtRefreshTimer>())
    , m_clock([] {
        return QDateTime::currentDateTimeUtc();
    })
{
}

WindFieldController::~WindFieldController()
{
    dispose();
}

void WindFieldController::setFetch(Fetch fetch)
{
    m_fetch = std::move(fetch);
}

void WindFieldController::setRefreshTimer(std::unique_ptr<WindRefreshTimer> timer)
{
    // A refresh pending in the old timer is dropped, not carried over to the new one.
    if (m_refreshTimer) {
        m_refreshTimer->cancel();
    }
    m_refreshTimer = std::move(timer);
}

void WindFieldController::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

void WindFieldController::notify()
{
    if (!m_disposed) {
        emit changed();
    }
}

void WindFieldController::setHourIndex(int index)
{
    // No signal for an unchanged hour, so a listener that writes the same value back starts no
    // loop.
    if (index == m_hourIndex) {
        return;
    }
    m_hourIndex = index;
    notify();
}

void WindFieldController::scheduleRefresh()
{
    if (m_disposed || !m_enabled || !m_refreshTimer) {
        return;
    }
    m_refreshTimer->cancel();
    // The timer may be one supplied from outside, so the callback holds a guarded pointer rather
    // than trusting that the controller still exists.
    QPointer<WindFieldController> self(this);
    m_refreshTimer->start(kRefreshDelay, [self] {
        if (self) {
            self->refreshTimerFired();
        }
    });
}

void WindFieldController::refreshTimerFired()
{
    // The card follows the map at once, before the fetch decides whether anything is needed.
    try {
        if (const std::optional<WindFieldCamera> camera = m_cameraGetter ? m_cameraGetter() : std::nullopt) {
            m_lastCenter = camera->camera.center;
            notify();
        }
    } catch (...) {
        // The map may refuse its camera while it goes away; the refresh below stays quiet as well.
    }
    startDetached(refresh());
}

QCoro::Task<> WindFieldController::refresh(bool force)
{
    if (m_disposed || !m_enabled || m_loading) {
        co_return;
    }
    std::optional<WindFieldCamera> camera;
    try {
        if (m_cameraGetter) {
            camera = m_cameraGetter();
        }
    } catch (...) {
        camera.reset();
    }
    if (!camera) {
        co_return;
    }
    m_lastCenter = camera->camera.center;
    const LatLngBounds visible = camera->visibleBounds;
    const double zoom = camera->camera.zoom;
    // The view is compared with the widened bounds, so small moves need no fetch. With 4 to 36
    // loaded for a view of 10 to 30, panning to 16 to 36 is still covered; going from zoom 8 to 9
    // fetches anyway.
    if (!force && m_field) {
        const LatLngBounds &loaded = m_field->bounds;
        const bool inside = visible.southWest.latitude >= loaded.southWest.latitude
                            && visible.northEast.latitude <= loaded.northEast.latitude
                            && visible.southWest.longitude >= loaded.southWest.longitude
                            && visible.northEast.longitude <= loaded.northEast.longitude;
        if (inside && std::abs(zoom - m_field->zoom) < 1.0) {
            co_return;
        }
    }
    const LatLngBounds widened = windFieldWidenedBounds(visible);
    // The clock hour shown now stays selected in the new field.
    std::optional<QDateTime> keep;
    // Kept as an instant, not an index, because the new field's times may start at another hour.
    // The index is clamped first, as setHourIndex takes any number.
    if (m_field && !m_field->times.empty()) {
        const int last = int(m_field->times.size()) - 1;
        keep = m_field->times.at(std::size_t(std::clamp(m_hourIndex, 0, last)));
    }

    // Set before the suspension, so that a refresh arriving during the fetch returns at the top.
    m_loading = true;
    notify();
    QPointer<WindFieldController> self(this);
    // A copy in the coroutine frame keeps the callable and its captures alive if setFetch replaces
    // the member during the fetch.
    const Fetch fetch = m_fetch;
    std::shared_ptr<const WindField> result;
    if (fetch) {
        try {
            result = co_await fetch(widened, zoom);
        } catch (...) {
            result.reset();
        }
    }
    // Tested through the guarded pointer first: once the controller is destroyed, no member may be
    // touched.
    if (!self || self->m_disposed) {
        co_return;
    }
    m_loading = false;
    // Switched off during the fetch: the result is dropped, since toggle has already removed the
    // field.
    if (!m_enabled) {
        notify();
        co_return;
    }
    if (!result) {
        notify();
        if (m_onFailure) {
            m_onFailure();
        }
        co_return;
    }
    m_field = std::move(result);
    // The field and its matching hour are both set before the one signal, so listeners never see
    // the new field with the old index.
    m_hourIndex = m_field->nearestHourIndex(keep ? *keep : m_clock());
    notify();
}

// Switching on completes only when the fetch has ended; switching off completes at once. A fetch
// under way is not aborted then, and refresh discards its result if the controller is still off.
QCoro::Task<> WindFieldController::toggle()
{
    if (m_disposed) {
        co_return;
    }
    if (!m_enabled) {
        m_enabled = true;
        notify();
        co_await refresh(true);
        co_return;
    }
    if (m_refreshTimer) {
        m_refreshTimer->cancel();
    }
    m_enabled = false;
    m_loading = false;
    m_field.reset();
    notify();
}

// May run more than once; the destructor calls it again. The flag silences notify and makes a
// suspended refresh stop when it resumes.
void WindFieldController::dispose()
{
    if (m_refreshTimer) {
        m_refreshTimer->cancel();
    }
    m_disposed = true;
}

} // namespace velmar
