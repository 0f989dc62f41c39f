#pragma once

namespace velmar
{

// Lets the maps show weather: the weather markers and snack bar of the cruise map's tapped points, the
// weather dialog of a recorded route point, and the wind field's hour card on the planning map.
void joinWeatherDisplays();

class FullScreenMapScreen;

// The cruise map's weather markers: a tap shows the point's weather, or takes it away when it is shown;
// a long press removes the point (index into the screen's tapped points).
void cruiseMapWeatherMarkerTap(FullScreenMapScreen *screen, int index);
void cruiseMapWeatherMarkerRemove(FullScreenMapScreen *screen, int index);

} // namespace velmar
