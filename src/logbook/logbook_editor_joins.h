#pragma once

#include "cruises/cruises_data.h"
#include "logbook/logbook_special_events_data.h"
#include "logbook/radio_message.h"
#include "routes/route_polyline.h"

#include <QCoroTask>

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

namespace velmar
{

// What the full map of an entry's day shows and may change: the day's routes and the entry's events and
// radio messages.
struct LogbookDayContent {
    QList<RoutePolyline> routes;
    QList<LogbookSpecialEventsData> specialEvents;
    QList<RadioMessage> radioMessages;
};

// Where the logbook entry editor reaches the map and weather features that are built elsewhere. A feature
// joins by assigning its member once, at start-up; tests replace what they observe. While a member is empty
// the editor leaves out what it serves: a tap on the day map does nothing, the weather button is not shown,
// no offline map is activated and a cloud on the day map opens nothing.
struct LogbookEditorJoins {
    // The cruise map over `context` with the day's content, the entry's id (for its picture markers) and the
    // engine running hours; completes when that screen has closed, with the content as the screen left it.
    std::function<QCoro::Task<LogbookDayContent>(
        QWidget *context, CruisesData cruise, QString entryId, LogbookDayContent day, double engineRunningHours)>
        openDayMap;
    // The same routes in the same order, their track points given the hourly historical weather of their
    // time. Raises when the routes cannot be enriched.
    std::function<QCoro::Task<QList<RoutePolyline>>(QList<RoutePolyline> routes)> enrichRoutesWithWeather;
    // Makes the offline map chosen for the cruise the active one (none when none was chosen).
    std::function<QCoro::Task<>(QString cruiseId)> activateOfflineMap;
    // Ends the active offline map; the editor calls it when it closes.
    std::function<void()> clearOfflineMap;
    // The weather dialog of one track point over `context`; completes when it has closed.
    std::function<QCoro::Task<>(QWidget *context, TrackPoint point)> openTrackPointWeather;
};

// The joins in use; all members empty until their features join.
[[nodiscard]] LogbookEditorJoins &logbookEditorJoins();

} // namespace velmar
