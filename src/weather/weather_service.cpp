/*
 * Translates the weather source between its enum value, stored name and visible label, reads and
 * writes it in the preferences, and builds the link to the external wind map. One name table
 * serves both directions, and whatever it does not know becomes `off`. The chosen mode is not
 * cached: each read goes to the preferences.
 */
#include "weather/weather_service.h"

#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "app/widgets/dialogs.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmar
{
namespace
{

// These names are what the preferences hold, so renaming one turns stored choices of it into off.
// A mode added to the enum needs a row here, or it is saved as "off".
constexpr std::pair<WeatherMode, const char *> kWeatherModeNames[] = {
    {WeatherMode::off, "off"},
    {WeatherMode::openMeteo, "openMeteo"},
    {WeatherMode::google, "google"},
};

constexpr double kWindMapMinScale = 200.0;
constexpr double kWindMapMaxScale = 50000.0;

} // namespace

QString weatherModeName(WeatherMode mode)
{
    for (const auto &[value, name] : kWeatherModeNames) {
        if (value == mode) {
            return QString::fromLatin1(name);
        }
    }
    return QStringLiteral("off");
}

QString weatherModeText(WeatherMode mode)
{
    return QStringLiteral("WeatherMode.") + weatherModeName(mode);
}

WeatherMode weatherModeFromName(const QString &name)
{
    for (const auto &[value, text] : kWeatherModeNames) {
        if (name == QLatin1String(text)) {
            return value;
        }
    }
    // Matching is exact: "OpenMeteo" with a capital letter ends here.
    return WeatherMode::off;
}

QString weatherModeLabel(WeatherMode mode)
{
    const AppTexts &texts = AppState::instance().texts;
    switch (mode) {
    case WeatherMode::off:
        return texts.weatherSourceOff;
    case WeatherMode::openMeteo:
        return texts.openMeteoFreeNoKey;
    case WeatherMode::google:
        return texts.googleWeatherSharedKey;
    }
    // Reached only by a value outside the enumerators, such as one cast from an unknown number.
    return texts.weatherSourceOff;
}

WeatherService &WeatherService::instance()
{
    static WeatherService service;
    return service;
}

WeatherMode WeatherService::mode() const
{
    const std::optional<QString> stored = AppState::instance().preferences().getString(QString::fromLatin1(kModeKey));
    // A missing setting becomes a text that equals none of the names, and so gives off.
    return weatherModeFromName(stored.value_or(QString()));
}

QCoro::Task<> WeatherService::setMode(WeatherMode mode)
{
    const QString key = QString::fromLatin1(kModeKey);
    const QString name = weatherModeName(mode);
    // Waits for the store's result, which requireSettingWritten turns into an exception if the
    // write failed.
    const bool written = co_await AppState::instance().preferences().setString(key, name);
    requireSettingWritten(written, key);
}

QString nullschoolUrl(const LatLngBounds &bounds, double zoom)
{
    const double longitude = (bounds.southWest.longitude + bounds.northEast.longitude) / 2.0;
    const double latitude = (bounds.southWest.latitude + bounds.northEast.latitude) / 2.0;
    // Zoom 5 gives 25 × 80 = 2000; zoom 1 gives 80 and is raised to 200; zoom 30 gives 72000 and
    // is cut to 50000.
    const double scale = std::clamp(std::round(zoom * zoom * 80.0), kWindMapMinScale, kWindMapMaxScale);
    // Longitude comes before latitude. QString::number writes a decimal point in every locale, so
    // the commas remain separators only.
    return deployment::value(deployment::weatherWindMapUrl)
           + QStringLiteral("#current/wind/surface/level/orthographic=%1,%2,%3")
                 .arg(QString::number(longitude, 'f', 2), QString::number(latitude, 'f', 2))
                 .arg(qint64(scale));
}

bool NullschoolUrl::openInBrowser(const LatLngBounds &bounds, double zoom)
{
    try {
        // An address the platform cannot open is left alone.
        return openExternalLink(nullschoolUrl(bounds, zoom));
    } catch (...) {
        // An exception from building or opening the address ends here and becomes false.
        AppState::instance().logger().warning(QStringLiteral("NullschoolUrl.openInBrowser: ")
                                              + errorText(std::current_exception()));
    }
    return false;
}

} // namespace velmar
