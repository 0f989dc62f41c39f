#pragma once

#include "platform/map/map_viewport.h"
#include "weather/wind/wind_field.h"

#include <QCoroTask>

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmar
{

// What the wind field needs of its map's camera: where it looks and the area it shows.
struct WindFieldCamera {
    MapCameraState camera;
    LatLngBounds visibleBounds;
};

// The one-shot timer that collapses bursts of camera changes; tests drive their own.
class WindRefreshTimer
{
public:
    virtual ~WindRefreshTimer() = default;
    // Starts the timer anew: `fired` runs once after `delay` unless the timer is cancelled or started again.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fired) = 0;
    virtual void cancel() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;
};

// The wind field of one map: switched on and off by the map's windsock button, it fetches the field of the
// area the map shows and fetches again when the view leaves that area or the zoom changes by a level. It
// announces every change through `changed`.
class WindFieldController : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRefreshDelay{700};
    // Each side of the view is widened by this share of the view's extent before a fetch.
    static constexpr double kMargin = 0.3;

    // The map's camera; none while the map cannot say (it has never been shown).
    using CameraGetter = std::function<std::optional<WindFieldCamera>()>;
    using Fetch = std::function<QCoro::Task<std::shared_ptr<const WindField>>(LatLngBounds bounds, double zoom)>;

    // `onFailure` runs when a fetch brings no field (the previous field stays).
    WindFieldController(CameraGetter cameraGetter, std::function<void()> onFailure, QObject *parent = nullptr);
    ~WindFieldController() override;

    [[nodiscard]] bool enabled() const { return m_enabled; }

    [[nodiscard]] bool loading() const { return m_loading; }

    [[nodiscard]] const std::shared_ptr<const WindField> &field() const { return m_field; }

    // The selected hour of the field's times; not clamped (its users clamp it).
    [[nodiscard]] int hourIndex() const { return m_hourIndex; }

    // The map centre at the last refresh or debounce tick.
    [[nodiscard]] std::optional<LatLng> lastCenter() const { return m_lastCenter; }

    void setHourIndex(int index);

    // The map's camera changed: refreshes 700 ms after the last of a burst of changes, while switched on.
    void scheduleRefresh();
    // Fetches the field of the view unless (not forced) the current one covers the view at about the same
    // zoom. Dropped while switched off or while a fetch runs.
    QCoro::Task<> refresh(bool force = false);
    // Switches on (with a fetch for the view) or off (the field goes; the selected hour stays).
    QCoro::Task<> toggle();
    // Cancels the pending refresh; no further changes are announced.
    void dispose();

    // Replace where fields come from (by default the forecast service), the debounce timer and the clock.
    void setFetch(Fetch fetch);
    void setRefreshTimer(std::unique_ptr<WindRefreshTimer> timer);
    void setClock(std::function<QDateTime()> clock);

signals:
    void changed();

private:
    void notify();
    void refreshTimerFired();

    CameraGetter m_cameraGetter;
    std::function<void()> m_onFailure;
    Fetch m_fetch;
    std::unique_ptr<WindRefreshTimer> m_refreshTimer;
    std::function<QDateTime()> m_clock;
    bool m_enabled = false;
    bool m_loading = false;
    bool m_disposed = false;
    std::shared_ptr<const WindField> m_field;
    int m_hourIndex = 0;
    std::optional<LatLng> m_lastCenter;
};

// The visible area widened by 30 % of its extent on every side; latitudes kept within ±85°, longitudes left
// as they come (they may pass ±180° near the date line).
[[nodiscard]] LatLngBounds windFieldWidenedBounds(const LatLngBounds &visible);

} // namespace velmar
