#pragma once

#include "cruises/pictures_data.h"
#include "logbook/custom_event_type.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_special_events_data.h"
#include "logbook/radio_message.h"
#include "routes/route_recorder.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace velmar
{

class FullScreenMapScreen;
struct CruiseMapJoins;

// Where the cruise map reads and writes the logbook entry of a day; tests put stand-ins in.
struct CruiseMapLogbookStore {
    // The cruise's entry of the day of the date-time, or none; raises when the backend could not be asked,
    // so that a failed load is not taken for an empty day.
    std::function<QCoro::Task<std::optional<LogbookData>>(QString cruiseId, QDateTime day)> loadForDate;
    // Saves the whole entry (offline or refused: into the local cache); raises only when that fails too.
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, LogbookData entry)> saveAndChange;

    // The backend's day load (the local cache's entry while offline) and the logbook's offline-aware save.
    [[nodiscard]] static CruiseMapLogbookStore standard();
};

[[nodiscard]] CruiseMapLogbookStore &cruiseMapLogbookStore();

// Joins the event, radio-message and picture features to the cruise map.
void joinCruiseMapEvents(CruiseMapJoins &joins);

// ---- The kind chooser ----

// What the chooser offers: the snap switch when a route point is near enough to name, the custom types, and
// the radio message when the screen holds a radio-message list.
struct CruiseMapKindRequest {
    std::optional<NearestTrackPoint> nearest; // the switch tile shows only with it
    bool snap = false;                        // the switch's starting state
    QList<CustomEventType> types;
    bool offerRadio = false;
};

// The choice: "specialEvent", "customEvent:" and a type name, "radioMessage", or empty when cancelled; and
// where the switch stood.
struct CruiseMapKindChoice {
    QString result;
    bool snap = false;
};

QCoro::Task<CruiseMapKindChoice> chooseCruiseMapItemKind(QWidget *context, CruiseMapKindRequest request);

// ---- Markers and moves ----

// The user has skipper rights and the screen holds an event list or may edit the cruise.
[[nodiscard]] bool canMoveEvents(const FullScreenMapScreen &screen);
// The user has skipper rights and the screen holds a radio-message list.
[[nodiscard]] bool canMoveRadioMessages(const FullScreenMapScreen &screen);

// A global screen point as a map position; none while the map has not been laid out.
[[nodiscard]] std::optional<GeoPosition> mapPositionAt(const FullScreenMapScreen &screen, const QPointF &globalPoint);

void rebuildEventMarkers(FullScreenMapScreen *screen);
void rebuildRadioMessageMarkers(FullScreenMapScreen *screen);

void startMovingEvent(FullScreenMapScreen *screen, const LogbookSpecialEvent &event);
void moveEventTo(FullScreenMapScreen *screen, const QString &eventId, const QPointF &globalPoint);
void cancelEventMove(FullScreenMapScreen *screen);
void startMovingRadioMessage(FullScreenMapScreen *screen, const RadioMessage &message);
void moveRadioMessageTo(FullScreenMapScreen *screen, const QString &messageId, const QPointF &globalPoint);
void cancelRadioMessageMove(FullScreenMapScreen *screen);

// The end of a marker's move: in pick mode the screen closes with the position; else, when the marker was
// put somewhere else, the item goes there (or, when the user takes it, onto the nearest route point with its
// time) and an event is filed into the logbook.
QCoro::Task<> finishEventMove(QPointer<FullScreenMapScreen> screen, QString eventId);
QCoro::Task<> finishRadioMessageMove(QPointer<FullScreenMapScreen> screen, QString messageId);

// ---- Opening and placing ----

// A tap or long press on the map: the kind chooser, then the dialog of the new item.
QCoro::Task<> addEventAt(QPointer<FullScreenMapScreen> screen, GeoPosition position);
// The route menu's entries: a new event attached to a route end, and the attached event opened.
QCoro::Task<> attachEventToRoute(QPointer<FullScreenMapScreen> screen, int routeIndex, bool atStart);
QCoro::Task<> openAttachedEvent(QPointer<FullScreenMapScreen> screen, int routeIndex, bool atStart);
// A tap on a marker: the item's dialog, read-only without skipper rights.
QCoro::Task<> openEvent(QPointer<FullScreenMapScreen> screen, LogbookSpecialEvent event);
QCoro::Task<> openRadioMessage(QPointer<FullScreenMapScreen> screen, RadioMessage message);

// The nearest route point when it lies within 500 m and the user takes it ("Place on the route"); else none.
QCoro::Task<std::optional<NearestTrackPoint>> askSnapToRoute(QPointer<FullScreenMapScreen> screen,
                                                             GeoPosition position);

// Files the event into the logbook entry of the local day of `day`: the entry `previous` when it is of that
// day, else the day's entry (a new "Automatic logbook entry" at `position` when the day has none). An event
// that moves to another day leaves `previous` only once the new day's entry is saved. True when stored;
// false when the screen went away or something failed (logged, and shown under "Special Event").
QCoro::Task<bool> saveEventToLogbook(QPointer<FullScreenMapScreen> screen,
                                     QDateTime day,
                                     LogbookSpecialEvent event,
                                     GeoPosition position,
                                     std::optional<LogbookData> previous);

// ---- Pictures ----

// Switches the picture markers: on, the pictures of the logbook entry the screen was opened for (else the
// cruise's) are loaded again and every one with a latitude gets a marker standing on its position.
QCoro::Task<> togglePictureMarkers(QPointer<FullScreenMapScreen> screen);
// Keeps `pictures` as the screen's loaded pictures and builds their markers (50 × 50, standing on the
// position; a tap shows the picture).
void setPictureMarkers(FullScreenMapScreen *screen, QList<PicturesData> pictures);

} // namespace velmar
