#pragma once

#include <QString>

namespace velmar::deployment
{

// Settings that differ between deployments, with their keys in the settings store and their defaults.
// A value stored under the key wins over the default.
struct Setting {
    const char *key;
    const char *defaultValue;
};

// Backend project address; the default is the local stand-in server.
inline constexpr Setting backendUrl{"backend.url", "http://127.0.0.1:54321"};
// Backend publishable (anonymous) key.
inline constexpr Setting backendPublishableKey{"backend.publishableKey", ""};
// IP-geolocation service answering GET "/json/" with "lat" and "lon". Its free endpoint is plain HTTP only.
inline constexpr Setting geolocationUrl{"geolocation.url", "http://ip-api.com"};
// Place search service answering POST "/v1/places:searchNearby" and "/v1/places:searchText".
inline constexpr Setting googlePlacesUrl{"googlePlaces.url", "https://places.googleapis.com"};
// Anchorage guide answering GET "/api/map-search" with the harbours and anchorages around a position.
inline constexpr Setting navilyUrl{"navily.url", "https://www.navily.com"};
// Public web map whose search page ("/maps/search/" with "api" and "query") shows a waypoint's coordinates.
inline constexpr Setting mapsSearchUrl{"mapsSearch.url", "https://www.google.com"};
// Static map picture service answering GET "/maps/api/staticmap" (the logbook and mileage certificate maps).
inline constexpr Setting googleStaticMapsUrl{"googleStaticMaps.url", "https://maps.googleapis.com"};
// Host probed on TCP port 443 by the home screen's connection check.
inline constexpr Setting connectivityProbeHost{"connectivity.probeHost", "1.1.1.1"};
// The product web site.
inline constexpr Setting websiteBaseUrl{"website.baseUrl", "https://velmar.app"};
// The central bank's statistics service that publishes the daily euro reference rates (SDMX REST).
inline constexpr Setting exchangeRatesUrl{"exchangeRates.url", "https://api.statistiken.bundesbank.de"};
// The documentation root opened by the help buttons.
inline constexpr Setting documentationBaseUrl{"documentation.baseUrl", "https://velmar.app/documentation/"};

// The weather forecast service (GET "/v1/forecast"), also the source of the maps' wind field.
inline constexpr Setting weatherForecastUrl{"weather.forecastUrl", "https://api.open-meteo.com"};
// The sea-state service (GET "/v1/marine"), also the source of the free tide curves.
inline constexpr Setting weatherMarineUrl{"weather.marineUrl", "https://marine-api.open-meteo.com"};
// The weather history service (GET "/v1/archive").
inline constexpr Setting weatherArchiveUrl{"weather.archiveUrl", "https://archive-api.open-meteo.com"};
// The animated wind map opened in the browser for the visible area.
inline constexpr Setting weatherWindMapUrl{"weather.windMapUrl", "https://earth.nullschool.net/"};
// The station-based tide service (GET "/api/v3").
inline constexpr Setting tidesWorldTidesUrl{"tides.worldTidesUrl", "https://www.worldtides.info"};
// The NGA List of Lights (GET "/api/publications/ngalol/lights-buoys").
inline constexpr Setting lightsNgaUrl{"lights.ngaUrl", "https://msi.nga.mil"};
// The Overpass interpreter of OpenStreetMap data (form POST "/api/interpreter").
inline constexpr Setting lightsOverpassUrl{"lights.overpassUrl", "https://overpass-api.de"};
// The payment provider's web site; a settlement payment opens its send-money page ("/myaccount/transfer/send").
inline constexpr Setting paymentProviderUrl{"shipsCash.paymentProviderUrl", "https://www.paypal.com"};

// The AI providers: messages and model list ("/v1/messages", "/v1/models"), chat completions and model list
// ("/v1/chat/completions", "/v1/models"), content generation and model list ("/v1beta/models…").
inline constexpr Setting aiAnthropicUrl{"ai.anthropicUrl", "https://api.anthropic.com"};
inline constexpr Setting aiOpenaiUrl{"ai.openaiUrl", "https://api.openai.com"};
inline constexpr Setting aiGeminiUrl{"ai.geminiUrl", "https://generativelanguage.googleapis.com"};

// The stored value of `setting`, or its default when none (or an empty text) is stored.
[[nodiscard]] QString value(const Setting &setting);

} // namespace velmar::deployment
