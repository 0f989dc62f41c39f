#pragma once

#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QByteArray>
#include <QPointer>

namespace velmar
{

class FullScreenMapScreen;
struct CruiseMapJoins;

// "Fetch weather data" of the cruise map. While a run is busy: nothing. While the route weather is shown: it
// is switched off. Otherwise the shown routes that carry no weather yet are enriched (RouteWeatherEnricher),
// put in place of their old selves in the screen's lists, saved as the cruise's changed routes, and the
// route weather is switched on; when every shown route already carries weather it is only switched on. The
// route menu stays usable while the archive answers: a route that is no longer in the list exactly as it was
// asked for (deleted, joined, cut, repaired, extended) keeps that change and is neither enriched nor saved. A
// failure is logged and leaves the route weather off.
QCoro::Task<> onRouteWeatherButtonPressed(QPointer<FullScreenMapScreen> screen);

// The 7-day forecast of a tapped position (radius 0) as the weather text of a tapped point. Never raises: a
// failed request gives a record without values. The screen bounds the wait.
QCoro::Task<QByteArray> cruiseMapTapForecast(GeoPosition position);

// Joins the route weather and the forecast of tapped positions to the cruise map.
void joinCruiseMapRouteWeather(CruiseMapJoins &joins);

} // namespace velmar
