#pragma once

#include "app/page_navigation.h"
#include "map/mbtiles_map_data.h"

#include <QCoroTask>

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace velmar
{

class AppDialog;
struct CruisesData;

// The choice of a cruise's offline map, offered by the map menus of the navigation, cruise and
// route-planning maps.
class OfflineMapPicker
{
public:
    // Reads the cruise's current offline map and the imported maps, then shows the sheet over `mapScreen`.
    // A row chosen there is stored as the cruise's offline map (the "none" row clears it) and `onChosen`
    // runs; closing the sheet otherwise changes nothing. Stops when the map screen goes away meanwhile.
    static QCoro::Task<> choose(QWidget *mapScreen, CruisesData cruise, std::function<QCoro::Task<>()> onChosen);

    // The sheet, not yet opened: a title row with a close button, the row "(None — use online maps)" and one
    // row per map in the given order, the current one marked. It closes with the chosen map's id, with an
    // empty text for the "none" row, and without a value when it is dismissed.
    [[nodiscard]] static AppDialog *
    buildSheet(QWidget *context, const QList<MBTilesMapData> &maps, const std::optional<QString> &currentId);

    // The second line of a map's row: "5–12   ·   PNG", with "   ·   " and the attribution when it has one.
    [[nodiscard]] static QString rowSubtitle(const MBTilesMapData &map);
};

// The map-menu entry "Map" of a cruise's map: shown to the cruise's skippers only; it runs the picker and,
// after a choice, activates the cruise's offline map and calls `redraw` while the map screen is still there.
[[nodiscard]] AppBarAction
mapLayerMenuEntry(QWidget *mapScreen, const CruisesData &cruise, std::function<void()> redraw);

} // namespace velmar
