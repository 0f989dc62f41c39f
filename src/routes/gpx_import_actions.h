#pragma once

#include "routes/route_polyline.h"

#include <QCoroTask>

#include <QPointer>

namespace velmar
{

class FullScreenMapScreen;

// The cruise map's "GPX": the first track of a GPX file, after a confirmation, as a new recorded route of the
// cruise, with a logbook entry for its day when the cruise has none. The map then draws all routes.
QCoro::Task<> importGpx(QPointer<FullScreenMapScreen> screen);

// Creates the logbook entry "Imported route" on the day the route starts, unless the cruise has an entry on
// that day (or that could not be asked); true when it created one.
QCoro::Task<bool> _ensureLogbookEntryForImportedRoute(QPointer<FullScreenMapScreen> screen, RoutePolyline route);

} // namespace velmar
