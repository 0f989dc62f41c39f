#pragma once

#include "platform/map/web_mercator.h"

#include <QCoroTask>

#include <QString>

namespace velmar
{

// The weather source the user chose. Every weather feature only asks whether it is `off`: with either other
// value the weather features are on and all weather comes from the one weather service the application uses.
enum class WeatherMode { off, openMeteo, google };

// The stored name of a mode: "off", "openMeteo" or "google".
[[nodiscard]] QString weatherModeName(WeatherMode mode);
// "WeatherMode." followed by the name.
[[nodiscard]] QString weatherModeText(WeatherMode mode);
// The mode whose name equals `name` exactly (letter case included); any other text gives off.
[[nodiscard]] WeatherMode weatherModeFromName(const QString &name);
// The label of a mode in the current language ("Off", "Open-Meteo (free, no key)", …).
[[nodiscard]] QString weatherModeLabel(WeatherMode mode);

// Access to the stored weather source (settings key "weather.mode", off when missing or unknown). The value
// is read afresh on every call.
class WeatherService
{
public:
    static constexpr const char *kModeKey = "weather.mode";

    [[nodiscard]] static WeatherService &instance();

    [[nodiscard]] WeatherMode mode() const;

    // Stores the mode; completes once the settings store has written it (raises SettingsWriteError when it
    // could not).
    QCoro::Task<> setMode(WeatherMode mode);
};

// The address of the external wind map showing `bounds` at map zoom `zoom`: the wind-map page (deployment
// setting "weather.windMapUrl") followed by "#current/wind/surface/level/orthographic=", the centre's
// longitude and latitude with two decimals and the globe's scale (zoom² × 80, rounded, kept within 200 to
// 50000), joined by commas.
[[nodiscard]] QString nullschoolUrl(const LatLngBounds &bounds, double zoom);

struct NullschoolUrl {
    // Opens nullschoolUrl(bounds, zoom) in the system browser through the application's link opener when the
    // platform can open it; a failure is logged as a warning. Whether a browser took the address.
    static bool openInBrowser(const LatLngBounds &bounds, double zoom);
};

} // namespace velmar
