/*
 * Places, opens, moves and stores special events, radio messages and pictures shown as markers on
 * a cruise's full-screen map. A marker's gestures run coroutines that open a dialog or follow a
 * drag; the result goes into the list passed in the screen's parameters or, for events without
 * such a list, through saveEventToLogbook into the entry of the event's day. Marker lists are then
 * built again from the screen's state, and the screen is told to redraw. Waiting for a dialog or a
 * save can outlast the screen, so coroutines hold it by QPointer and check it again before going
 * on.
 */
#include "routes/cruise_map_event_actions.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/toggle_switch.h"
#include "cruises/pdf_image_service.h"
#include "cruises/pictures_data.h"
#include "logbook/logbook_cache_lookup.h"
#include "logbook/radio_message_dialog.h"
#include "logbook/special_event_dialog.h"
#include "map/navigation_logbook_dialogs.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/map/marker_painting.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/cruise_map_events.h"
#include "routes/full_screen_map_screen.h"
#include "utils/color_utils.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar
{
namespace
{

const QString kEventActionsLogPrefix = QStringLiteral("FullScreenMapScreen - ");
const QString kEventKindSpecial = QStringLiteral("specialEvent");
// The prefix keeps user-defined names apart from the two fixed results: a custom type named
// "radioMessage" comes back as "customEvent:radioMessage" and is not taken for a radio message.
const QString kEventKindCustomPrefix = QStringLiteral("customEvent:");
const QString kEventKindRadio = QStringLiteral("radioMessage");
constexpr auto kEventMoveHint = std::chrono::seconds(3);
constexpr int kEventChooserWidth = 380;
constexpr double kPictureMarkerBox = 50.0;
constexpr double kPictureMarkerGlyph = 30.0;
constexpr double kPictureMarkerDarken = 0.1;

// Tells whether the screen object still exists and is still mounted. The coroutines ask this on
// entry and again after waiting, because the QPointer turns null when the screen is deleted in the
// meantime.
bool eventActionsShown(const QPointer<FullScreenMapScreen> &screen)
{
    return screen && screen->mounted();
}

// Options for the event and radio dialogs opened from the map. Position tools are off here, and
// readOnly is set by callers that may open an item for a crew member without skipper rights.
RecordDialogOptions eventActionsDialogOptions(bool readOnly)
{
    RecordDialogOptions options;
    options.positionTools = false;
    options.readOnly = readOnly;
    return options;
}

// The user's custom type of exactly that name, if there is one.
std::optional<CustomEventType> eventActionsCustomType(const QString &name)
{
    // std::as_const keeps the loop from detaching the implicitly shared Qt list. The first type
    // with the name wins if two share it, and the comparison is case-sensitive.
    for (const CustomEventType &type : std::as_const(AppState::instance().user.customEventTypes)) {
        if (type.name == name) {
            return type;
        }
    }
    return std::nullopt;
}

// Makes the event of the chooser's "customEvent:" result: the user's type of that name when there is one,
// else a custom event that carries only the name.
void eventActionsApplyKind(LogbookSpecialEvent &event, const QString &result)
{
    // The result for a plain special event has no prefix and leaves the event with its defaults,
    // so callers can pass a special or a custom result without telling them apart first.
    if (!result.startsWith(kEventKindCustomPrefix)) {
        return;
    }
    // "customEvent:" is 12 characters long, so "customEvent:Reefing" gives the name "Reefing".
    const QString name = result.mid(kEventKindCustomPrefix.size());
    if (const std::optional<CustomEventType> type = eventActionsCustomType(name)) {
        event.applyCustomType(*type);
    } else {
        event.eventType = LogbookSpecialEventType::custom;
        event.customTypeName = name;
    }
}

// Replaces the item with the same id in `list`; false when the list holds none.
template <typename Item>
bool eventActionsReplace(QList<Item> &list, const Item &item)
{
    // Iterates by mutable reference so that the assignment lands in the list itself. The item
    // keeps its place, and the search stops at the first match.
    for (Item &held : list) {
        if (held.id == item.id) {
            held = item;
            return true;
        }
    }
    return false;
}

// The event of that id as the screen holds it now: in its explicit list, else in the logbook's index.
std::optional<LogbookSpecialEvent> eventActionsCurrentEvent(const FullScreenMapScreen &screen, const QString &id)
{
    // An explicit list decides alone: if it lacks the id, the answer is empty even when the
    // logbook's index knows the event. The result is a copy, so a caller can edit it without
    // touching the screen's data.
    const std::optional<QList<LogbookSpecialEvent>> &explicitEvents = screen.parameters().specialEvents;
    if (explicitEvents) {
        for (const LogbookSpecialEvent &event : *explicitEvents) {
            if (event.id == id) {
                return event;
            }
        }
        return std::nullopt;
    }
    for (const LogbookEventPair &pair : screen.state().logbookEventPairs) {
        if (pair.event.id == id) {
            return pair.event;
        }
    }
    return std::nullopt;
}

// The radio message with that id as the screen's list holds it now, as a copy. Without a list the
// result is empty, since radio messages have no second source here as events do.
std::optional<RadioMessage> eventActionsCurrentRadio(const FullScreenMapScreen &screen, const QString &id)
{
    const std::optional<QList<RadioMessage>> &messages = screen.parameters().radioMessages;
    if (messages) {
        for (const RadioMessage &message : *messages) {
            if (message.id == id) {
                return message;
            }
        }
    }
    return std::nullopt;
}

// Looks up the route point nearest to the position, passing along whether routes are shown and
// which ones are selected. The distance is not limited here; callers compare it with
// kCruiseMapSnapMeters themselves.
std::optional<NearestTrackPoint> eventActionsNearest(const FullScreenMapScreen &screen, const GeoPosition &position)
{
    const FullScreenMapState &state = screen.state();
    return nearestRoutePoint(screen.currentRoutes(), state.showRoutes, state.selectedRouteIndices, position);
}

// Logs the error's text and then a stack trace under the same prefix. When the exception carries
// no trace, the current stack is logged instead, which shows where it was caught rather than where
// it was thrown.
void eventActionsLogFailure(const QString &method, const std::exception_ptr &error)
{
    const QString prefix = kEventActionsLogPrefix + method + QStringLiteral(": ");
    Logger &log = AppState::instance().logger();
    log.error(prefix + errorText(error));
    QString stack = errorStackTrace(error);
    if (stack.isEmpty()) {
        stack = currentStackTrace();
    }
    log.error(prefix + stack);
}

// Finds the stored logbook entry of a day; empty means the day has none yet. It is the standard
// loadForDate of the store and takes its arguments by value, because they must live on in the
// coroutine while the load is waited for.
QCoro::Task<std::optional<LogbookData>> eventActionsLoadDay(QString cruiseId, QDateTime day)
{
    // Offline the cache is the only source, and the loading call below is not made.
    if (AppState::instance().offlineMode) {
        co_return loadCachedTodayLogbook(cruiseId, day);
    }
    auto loading = LogbookData::logbookDataLoadForDateOrThrow(cruiseId, day);
    // An exception from the load is not caught here. It travels on to the caller, where
    // saveEventToLogbook stops the save instead of taking the failure for a day without an entry
    // and creating a new one.
    std::optional<LogbookData> entry = co_await std::move(loading);
    if (entry) {
        co_return entry;
    }
    // An entry saved offline and not sent yet is the day's entry too.
    co_return loadCachedTodayLogbook(cruiseId, day);
}

// The dialog of one picture of the map's list.
QCoro::Task<> eventActionsPreviewPicture(QPointer<FullScreenMapScreen> screen, PicturesData picture)
{
    if (!eventActionsShown(screen)) {
        co_return;
    }
    // A list of one makes the first thumbnail view the one for the tapped picture. With no view
    // built there is nothing to preview and the coroutine ends quietly.
    QList<PicturesData> one{picture};
    const QList<StorageImageView *> views = buildPictureThumbnails(one);
    if (views.isEmpty()) {
        co_return;
    }
    const QPointer<QWidget> context(screen.data());
    auto showing = showPicturePreviewDialog(context, views.first());
    co_await std::move(showing);
}

// How the markers of one kind of logbook item (events, radio messages) open their item and, where the crew may
// move them, carry it along a drag.
template <typename Item>
struct ItemMarkerHandlers {
    // Plain function pointers let one template serve both kinds of item. The two coroutines take a
    // QPointer because they may outlive the screen; the others run to their end at once and take a
    // raw pointer.
    QCoro::Task<> (*open)(QPointer<FullScreenMapScreen>, Item);
    void (*start)(FullScreenMapScreen *, const Item &);
    void (*moveTo)(FullScreenMapScreen *, const QString &, const QPointF &);
    QCoro::Task<> (*finish)(QPointer<FullScreenMapScreen>, QString);
    void (*cancel)(FullScreenMapScreen *);
};

// The initializers follow the order of the struct's fields: open, start, moveTo, finish, cancel.
const ItemMarkerHandlers<LogbookSpecialEvent> kEventMarkerHandlers{
    openEvent, startMovingEvent, moveEventTo, finishEventMove, cancelEventMove};
const ItemMarkerHandlers<RadioMessage> kRadioMarkerHandlers{
    openRadioMessage, startMovingRadioMessage, moveRadioMessageTo, finishRadioMessageMove, cancelRadioMessageMove};

// The actions of one item's marker; without `movable` the marker only opens the item.
template <typename Item>
EventMarkerActions itemMarkerActions(const QPointer<FullScreenMapScreen> &self,
                                     const Item &item,
                                     bool movable,
                                     const ItemMarkerHandlers<Item> &handlers)
{
    EventMarkerActions actions;
    // The lambda holds a copy of the item from the time the markers were built, so markers must be
    // rebuilt after an edit or a tap opens the old values. The QPointer makes a gesture that
    // arrives after the screen is gone do nothing.
    actions.open = [self, item, open = handlers.open] {
        if (self) {
            startDetached(open(self, item));
        }
    };
    if (movable) {
        // Update and end carry just the id: the position during a drag lives in the screen's
        // state, and finishing looks up the current item again rather than relying on this copy.
        const QString id = item.id;
        actions.start = [self, item, start = handlers.start] {
            if (self) {
                start(self.data(), item);
            }
        };
        actions.update = [self, id, moveTo = handlers.moveTo](QPointF globalPosition) {
            if (self) {
                moveTo(self.data(), id, globalPosition);
            }
        };
        actions.end = [self, id, finish = handlers.finish] {
            if (self) {
                startDetached(finish(self, id));
            }
        };
        actions.cancel = [self, cancel = handlers.cancel] {
            if (self) {
                cancel(self.data());
            }
        };
    }
    return actions;
}

} // namespace

// ---- Store and joins ----

CruiseMapLogbookStore CruiseMapLogbookStore::standard()
{
    // The functions that reach real storage. Event saves go through this pair instead of calling
    // LogbookData directly, so replacing the members changes where events are loaded from and
    // stored.
    CruiseMapLogbookStore store;
    store.loadForDate = &eventActionsLoadDay;
    store.saveAndChange = [](QPointer<QWidget> context, LogbookData entry) {
        return LogbookData::logbookDataSaveAndChange(std::move(context), std::move(entry));
    };
    return store;
}

CruiseMapLogbookStore &cruiseMapLogbookStore()
{
    // One store for the whole program, created on first use and returned by mutable reference. An
    // assignment through the reference applies to saves that begin afterwards, because a running
    // save works on its own copy.
    static CruiseMapLogbookStore store = CruiseMapLogbookStore::standard();
    return store;
}

// Enters the functions of this file into the joins, through which they can be called without
// naming them. Fields not listed here keep what they held.
void joinCruiseMapEvents(CruiseMapJoins &joins)
{
    joins.placeEvent = &velmar::addEventAt;
    joins.rebuildEventMarkers = &velmar::rebuildEventMarkers;
    joins.rebuildRadioMessageMarkers = &velmar::rebuildRadioMessageMarkers;
    joins.togglePictureMarkers = &velmar::togglePictureMarkers;
    joins.openAttachedEvent = &velmar::openAttachedEvent;
    joins.attachEventToRoute = &velmar::attachEventToRoute;
}

// ---- The kind chooser ----

QCoro::Task<CruiseMapKindChoice> chooseCruiseMapItemKind(QWidget *context, CruiseMapKindRequest request)
{
    // The chooser closes with a row's index, which is turned into that row's result text at the
    // end. The request is taken by value because its data must stay valid while the dialog is
    // open; the context pointer is not used again after the wait.
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("cruiseMapKindChooser"));
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // Shared between the switch's handler and this coroutine, which reads it after the dialog has
    // closed. It starts with the requested value, so a switch that is never touched, or not shown
    // at all, leaves that value standing.
    auto snap = std::make_shared<bool>(request.snap);

    QWidget *first = nullptr;
    if (request.nearest) {
        auto *toggle = new ToggleSwitch();
        toggle->setObjectName(QStringLiteral("cruiseMapSnapSwitch"));
        toggle->setChecked(request.snap);
        toggle->setAccessibleName(texts.placeOnTheRoute);
        QObject::connect(toggle, &ToggleSwitch::toggled, dialog, [snap](bool on) {
            *snap = on;
        });
        // A tap on the row flips the switch, and the switch's toggled signal then updates snap.
        // Row and switch thus take the same path and cannot disagree. The tile does not close the
        // dialog; that is left to the kind rows and Cancel.
        auto *tile = new EventKindRow(
            QStringLiteral("mapMarkerPath"), texts.placeOnTheRoute, nearestTrackPointLabel(*request.nearest), [toggle] {
                toggle->toggle();
            });
        tile->setObjectName(QStringLiteral("cruiseMapSnapTile"));
        tile->addTrailing(toggle);
        column->addWidget(tile);
        auto *divider = new QFrame();
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color: %1;").arg(cssRgba(withAlpha(themeTextColor(), 40))));
        column->addWidget(divider);
        first = tile;
    }
    QStringList results;
    // Appends the result and takes its index in one step, so row and result stay matched. With one
    // custom type and radio offered the indices are 0 for the special event, 1 for the type and 2
    // for radio. The row's own handler copies dialog and index because it runs long after this
    // lambda's references were used.
    auto addRow = [&](const QString &icon, const QString &name, const QString &result, const QString &objectName) {
        const int index = int(results.size());
        results.append(result);
        auto *row = new EventKindRow(icon, name, QString(), [dialog, index] {
            dialog->closeWith(index);
        });
        row->setObjectName(objectName);
        column->addWidget(row);
        if (first == nullptr) {
            first = row;
        }
    };
    addRow(
        QStringLiteral("alertCircle"), texts.specialEvent, kEventKindSpecial, QStringLiteral("cruiseMapKindSpecial"));
    for (int i = 0; i < request.types.size(); ++i) {
        const CustomEventType &type = request.types.at(i);
        addRow(type.iconName,
               type.name,
               kEventKindCustomPrefix + type.name,
               QStringLiteral("cruiseMapKindCustom_%1").arg(i));
    }
    if (request.offerRadio) {
        addRow(QStringLiteral("radio"), texts.radioMessage, kEventKindRadio, QStringLiteral("cruiseMapKindRadio"));
    }
    column->addStretch(1);

    dialog->setContentWidth(kEventChooserWidth);
    // At most 60 % of the window's height; the rows scroll beyond that.
    QWidget *window = context ? context->window() : nullptr;
    // Without a context window the primary screen's height is used, and 800 if there is no screen
    // either.
    const int available =
        window ? window->height()
               : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size().height() : 800);
    // For a window 800 high the limit is 480: rows needing 300 get 300, rows needing 700 get 480.
    // The lower bound of 60 applies last, so a window 90 high gives 60 rather than 54.
    const int natural = content->sizeHint().height();
    dialog->setContentHeight(std::max(60, std::min(natural, available * 6 / 10)));
    dialog->setContent(content);
    QPushButton *cancel = dialog->addTextAction(texts.cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Cancel closes with an invalid QVariant, which differs from row index 0 and leaves the result
    // empty.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] {
        dialog->closeWith(QVariant());
    });
    // The keyboard starts on the snap tile when there is one, otherwise on the special event row.
    if (first != nullptr) {
        first->setFocus();
    }
    const QVariant value = co_await openDialog(dialog);
    CruiseMapKindChoice choice;
    choice.snap = *snap;
    // An invalid value means that no kind was chosen. The range check keeps an unexpected number
    // from reading past the results; callers treat the empty result as cancelled.
    if (value.isValid()) {
        const int index = value.toInt();
        if (index >= 0 && index < results.size()) {
            choice.result = results.at(index);
        }
    }
    co_return choice;
}

// ---- Markers and moves ----

bool canMoveEvents(const FullScreenMapScreen &screen)
{
    // With an explicit event list skipper rights are enough, as moves stay in that list. Without
    // one a move is written to the logbook, and the screen must also allow editing routes.
    return screen.cruise().hasSkipperRights
           && (screen.parameters().specialEvents.has_value() || screen.canEditRoutes());
}

bool canMoveRadioMessages(const FullScreenMapScreen &screen)
{
    // Radio messages can be moved just where the screen was given a list of them, since
    // finishRadioMessageMove has no other place to put the new position.
    return screen.cruise().hasSkipperRights && screen.parameters().radioMessages.has_value();
}

// Converts a global pointer position to a map position. The result is empty while there is no
// rendered map or when the conversion throws; a drag then keeps the last position it had.
std::optional<GeoPosition> mapPositionAt(const FullScreenMapScreen &screen, const QPointF &globalPoint)
{
    SlippyMapWidget *map = screen.map();
    if (map == nullptr || !map->isRendered()) {
        return std::nullopt;
    }
    try {
        const LatLng position = map->globalToMap(globalPoint);
        return GeoPosition{position.latitude, position.longitude};
    } catch (...) {
        AppState::instance().logger().warning(kEventActionsLogPrefix + QStringLiteral("mapPositionAt: ")
                                              + errorText(std::current_exception()));
        return std::nullopt;
    }
}

namespace
{

// The moves of an item's marker; `movingId` is the state's field that names the item being moved and
// `rebuildMarkers` draws that kind of item's markers again.
using MovingItemId = QString FullScreenMapState::*;
using ItemMarkersRebuild = void (*)(FullScreenMapScreen *);

// Picks up the marker of the item `id` standing at `from`; a hint says how to place it.
void startMovingItem(FullScreenMapScreen *screen,
                     MovingItemId movingId,
                     const QString &id,
                     const GeoPosition &from,
                     ItemMarkersRebuild rebuildMarkers)
{
    // Id and position are set before the rebuild, because the marker builders draw an item at
    // movingPosition only if its id is the moving one. The id field differs by kind of item, while
    // movingPosition is shared by events and radio messages.
    FullScreenMapState &state = screen->state();
    state.*movingId = id;
    state.movingPosition = from;
    screen->showHint(AppState::instance().texts.moveEventDragReleaseSave, kEventMoveHint);
    rebuildMarkers(screen);
    screen->rebuild();
}

// The marker being moved follows the pointer to the map position under `globalPoint`.
void moveItemTo(FullScreenMapScreen *screen,
                MovingItemId movingId,
                const QString &id,
                const QPointF &globalPoint,
                ItemMarkersRebuild rebuildMarkers)
{
    // Updates for an item that is not being moved are dropped, such as one that arrives after the
    // move was finished or cancelled.
    if (screen == nullptr || id.isEmpty() || screen->state().*movingId != id) {
        return;
    }
    const std::optional<GeoPosition> position = mapPositionAt(*screen, globalPoint);
    if (!position) {
        return;
    }
    // During the drag just this state field changes. The item keeps its stored position until the
    // move is finished, which is why a cancel has nothing to restore.
    screen->state().movingPosition = position;
    rebuildMarkers(screen);
    screen->rebuild();
}

// Puts the marker being moved back where its item stands.
void cancelItemMove(FullScreenMapScreen *screen, MovingItemId movingId, ItemMarkersRebuild rebuildMarkers)
{
    // An empty id means that no move of this kind is under way, so a cancel after a finished move
    // changes nothing.
    if (screen == nullptr || (screen->state().*movingId).isEmpty()) {
        return;
    }
    (screen->state().*movingId).clear();
    screen->state().movingPosition.reset();
    rebuildMarkers(screen);
    screen->rebuild();
}

} // namespace

// Builds the event markers from the explicit list or the logbook's index, whichever the screen
// uses. It replaces the state's list but does not redraw; callers follow up with rebuild or
// rebuildRouteLayers.
void rebuildEventMarkers(FullScreenMapScreen *screen)
{
    if (screen == nullptr) {
        return;
    }
    FullScreenMapState &state = screen->state();
    const std::optional<QList<RoutePolyline>> &routes = screen->currentRoutes();
    const QColor base = cruiseMapRouteBaseColor();
    const QColor iconColor = themeTextColor();
    const QColor panel = themeSurfaceColor();
    const bool movable = canMoveEvents(*screen);
    QPointer<FullScreenMapScreen> self(screen);
    QList<MapMarker> markers;
    for (const LogbookSpecialEvent &event : shownEvents(screen->parameters().specialEvents, state.logbookEventPairs)) {
        // An event attached to a route end is the badge of that route's flag while the route exists.
        if (isAnchoredToRouteEnd(event) && routes) {
            // The route is matched by its id, not by its position. If the route is no longer among
            // the current ones, the event falls through and gets a marker of its own, so it does
            // not vanish from the map.
            const bool routeExists = std::any_of(routes->cbegin(), routes->cend(), [&event](const RoutePolyline &r) {
                return r.polylineId == event.anchorPolylineId;
            });
            if (routeExists) {
                continue;
            }
        }
        if (isNoPosition(event.latitude, event.longitude)) {
            continue;
        }
        // The check for an empty id matters: movingEventId is empty when nothing is moved and
        // would otherwise match an event without an id.
        const bool moving = !event.id.isEmpty() && state.movingEventId == event.id && state.movingPosition;
        const GeoPosition at = moving ? *state.movingPosition : GeoPosition{event.latitude, event.longitude};
        const EventMarkerLook look = eventMarkerLook(event, moving, base);
        markers.append(eventMapMarker(QStringLiteral("event_") + event.id,
                                      at,
                                      look,
                                      iconColor,
                                      panel,
                                      itemMarkerActions(self, event, movable, kEventMarkerHandlers)));
    }
    state.eventMarkers = std::move(markers);
}

void rebuildRadioMessageMarkers(FullScreenMapScreen *screen)
{
    if (screen == nullptr) {
        return;
    }
    FullScreenMapState &state = screen->state();
    QList<MapMarker> markers;
    const std::optional<QList<RadioMessage>> &messages = screen->parameters().radioMessages;
    // Without a list, markers left from before are removed.
    if (!messages) {
        state.radioMarkers.clear();
        return;
    }
    const QColor iconColor = themeTextColor();
    const QColor panel = themeSurfaceColor();
    const bool movable = canMoveRadioMessages(*screen);
    // The look does not depend on the message, so one is made for the whole loop; events get
    // theirs one by one because it varies with the event and with being moved.
    const EventMarkerLook look = radioMarkerLook();
    QPointer<FullScreenMapScreen> self(screen);
    for (const RadioMessage &message : *messages) {
        if (isNoPosition(message.latitude, message.longitude)) {
            continue;
        }
        const bool moving = !message.id.isEmpty() && state.movingRadioMessageId == message.id && state.movingPosition;
        const GeoPosition at = moving ? *state.movingPosition : GeoPosition{message.latitude, message.longitude};
        markers.append(eventMapMarker(QStringLiteral("radio_") + message.id,
                                      at,
                                      look,
                                      iconColor,
                                      panel,
                                      itemMarkerActions(self, message, movable, kRadioMarkerHandlers)));
    }
    state.radioMarkers = std::move(markers);
}

void startMovingEvent(FullScreenMapScreen *screen, const LogbookSpecialEvent &event)
{
    // Rights are checked again here, not just when the marker was built. An event attached to a
    // route end cannot be picked up, because its position belongs to the route.
    if (screen == nullptr || !canMoveEvents(*screen) || isAnchoredToRouteEnd(event)) {
        return;
    }
    const GeoPosition from{event.latitude, event.longitude};
    startMovingItem(screen, &FullScreenMapState::movingEventId, event.id, from, rebuildEventMarkers);
}

void moveEventTo(FullScreenMapScreen *screen, const QString &eventId, const QPointF &globalPoint)
{
    moveItemTo(screen, &FullScreenMapState::movingEventId, eventId, globalPoint, rebuildEventMarkers);
}

void cancelEventMove(FullScreenMapScreen *screen)
{
    cancelItemMove(screen, &FullScreenMapState::movingEventId, rebuildEventMarkers);
}

void startMovingRadioMessage(FullScreenMapScreen *screen, const RadioMessage &message)
{
    // Same entry check as for events, but without the route-end case, which exists only for
    // events.
    if (screen == nullptr || !canMoveRadioMessages(*screen)) {
        return;
    }
    const GeoPosition from{message.latitude, message.longitude};
    startMovingItem(screen, &FullScreenMapState::movingRadioMessageId, message.id, from, rebuildRadioMessageMarkers);
}

void moveRadioMessageTo(FullScreenMapScreen *screen, const QString &messageId, const QPointF &globalPoint)
{
    moveItemTo(screen, &FullScreenMapState::movingRadioMessageId, messageId, globalPoint, rebuildRadioMessageMarkers);
}

void cancelRadioMessageMove(FullScreenMapScreen *screen)
{
    cancelItemMove(screen, &FullScreenMapState::movingRadioMessageId, rebuildRadioMessageMarkers);
}

// Ends a drag: clears the moving state, offers to place the event on a nearby route and stores the
// new position. If storing fails, saveEventToLogbook itself keeps the edited event in the index,
// so the result needs no check here.
QCoro::Task<> finishEventMove(QPointer<FullScreenMapScreen> screen, QString eventId)
{
    if (!eventActionsShown(screen) || eventId.isEmpty() || screen->state().movingEventId != eventId) {
        co_return;
    }
    FullScreenMapState &state = screen->state();
    // The position is copied before the state is cleared, and the state is cleared before the
    // first wait. A second finish for the same id then stops at the check above, and a rebuild
    // during the dialog does not draw the event as still being moved.
    const std::optional<GeoPosition> dropped = state.movingPosition;
    state.movingEventId.clear();
    state.movingPosition.reset();
    // When the screen was opened to pick a position, the drop is the answer: the screen closes
    // with it and no event is changed.
    if (screen->parameters().pickPosition) {
        if (dropped) {
            screen->closeScreen(*dropped);
        }
        co_return;
    }
    std::optional<LogbookSpecialEvent> current = eventActionsCurrentEvent(*screen, eventId);
    // The move started from the event's own coordinates, so an event picked up and released
    // without a drag compares exactly equal. It is then neither asked about nor saved, just
    // redrawn.
    if (dropped && current && !(dropped->latitude == current->latitude && dropped->longitude == current->longitude)) {
        auto asking = askSnapToRoute(screen, *dropped);
        const std::optional<NearestTrackPoint> snap = co_await std::move(asking);
        if (!eventActionsShown(screen)) {
            co_return;
        }
        // Read again because the event may have been edited while the question was open. If it is
        // gone from the list or index by now, the copy from before the question is used.
        LogbookSpecialEvent event = eventActionsCurrentEvent(*screen, eventId).value_or(*current);
        const GeoPosition target = snap ? snap->position : *dropped;
        event.latitude = target.latitude;
        event.longitude = target.longitude;
        // Placing on the route also takes over the time at which the track passed that point. This
        // can change the day, and saveEventToLogbook then moves the event to the other day's
        // entry.
        if (snap && snap->time) {
            event.eventDateTime = PreciseDateTime{*snap->time};
        }
        if (screen->parameters().specialEvents) {
            eventActionsReplace(*screen->parameters().specialEvents, event);
        } else {
            // The entry that holds the event now is needed by the save: it is either updated or,
            // if the day has changed, relieved of the event.
            const std::optional<LogbookData> previous = entryOfEvent(screen->state().logbookEventPairs, eventId);
            auto saving = saveEventToLogbook(screen, event.eventDateTime.dateTime, event, target, previous);
            co_await std::move(saving);
        }
    }
    if (eventActionsShown(screen)) {
        rebuildEventMarkers(screen.data());
        screen->rebuild();
    }
}

// The counterpart of finishEventMove for radio messages. The outcome goes straight into the
// screen's list, with no logbook save in between.
QCoro::Task<> finishRadioMessageMove(QPointer<FullScreenMapScreen> screen, QString messageId)
{
    if (!eventActionsShown(screen) || messageId.isEmpty() || screen->state().movingRadioMessageId != messageId) {
        co_return;
    }
    FullScreenMapState &state = screen->state();
    const std::optional<GeoPosition> dropped = state.movingPosition;
    state.movingRadioMessageId.clear();
    state.movingPosition.reset();
    if (screen->parameters().pickPosition) {
        if (dropped) {
            screen->closeScreen(*dropped);
        }
        co_return;
    }
    if (dropped) {
        auto asking = askSnapToRoute(screen, *dropped);
        const std::optional<NearestTrackPoint> snap = co_await std::move(asking);
        if (!eventActionsShown(screen)) {
            co_return;
        }
        // Looked up after the question, so edits made meanwhile are kept and a message removed
        // meanwhile is not brought back.
        std::optional<RadioMessage> message = eventActionsCurrentRadio(*screen, messageId);
        if (message && screen->parameters().radioMessages) {
            const GeoPosition target = snap ? snap->position : *dropped;
            message->latitude = target.latitude;
            message->longitude = target.longitude;
            if (snap && snap->time) {
                // Message times are held in UTC, hence the conversion of the track's time.
                message->messageTimeUtc = PreciseDateTime{snap->time->toUTC()};
            }
            eventActionsReplace(*screen->parameters().radioMessages, *message);
        }
    }
    if (eventActionsShown(screen)) {
        rebuildRadioMessageMarkers(screen.data());
        screen->rebuild();
    }
}

// ---- Opening and placing ----

QCoro::Task<> addEventAt(QPointer<FullScreenMapScreen> screen, GeoPosition position)
{
    if (!eventActionsShown(screen) || !screen->cruise().hasSkipperRights) {
        co_return;
    }
    const std::optional<NearestTrackPoint> nearest = eventActionsNearest(*screen, position);
    CruiseMapKindRequest request;
    request.nearest = nearest;
    // The snap tile is offered whenever a nearest point exists, but it is switched on beforehand
    // only within kCruiseMapSnapMeters. Farther away the user has to switch it on.
    request.snap = nearest && nearest->distanceMeters <= kCruiseMapSnapMeters;
    request.types = AppState::instance().user.customEventTypes;
    request.offerRadio = screen->parameters().radioMessages.has_value();
    auto choosing = chooseCruiseMapItemKind(screen.data(), request);
    const CruiseMapKindChoice choice = co_await std::move(choosing);
    if (!eventActionsShown(screen) || choice.result.isEmpty()) {
        co_return;
    }
    GeoPosition at = position;
    std::optional<QDateTime> time;
    // Placing on the route replaces both position and time. If the track point has no time, the
    // item keeps the default time from its initializer.
    if (choice.snap && nearest) {
        at = nearest->position;
        time = nearest->time;
    }
    const CruisesData cruise = screen->cruise();

    if (choice.result == kEventKindRadio) {
        if (!screen->parameters().radioMessages) {
            co_return;
        }
        RadioMessage message = radioMessageInitDefaults();
        message.latitude = at.latitude;
        message.longitude = at.longitude;
        if (time) {
            message.messageTimeUtc = PreciseDateTime{time->toUTC()};
        }
        // The dialog gets a pointer to the local message, which lives in the coroutine while the
        // dialog is open. The code goes on with that local; the returned pointer just tells, by
        // being null, that the dialog was left without accepting.
        auto dialog = showRadioMessageDialog(screen.data(), cruise, &message, eventActionsDialogOptions(false));
        RadioMessage *edited = co_await std::move(dialog);
        if (!eventActionsShown(screen) || edited == nullptr || !screen->parameters().radioMessages) {
            co_return;
        }
        screen->parameters().radioMessages->append(message);
        rebuildRadioMessageMarkers(screen.data());
        // Switches the markers on before the redraw, so that a new message is visible even if
        // radio messages were hidden.
        screen->state().showRadioMessages = true;
        screen->rebuild();
        co_return;
    }
    if (choice.result != kEventKindSpecial && !choice.result.startsWith(kEventKindCustomPrefix)) {
        co_return;
    }
    LogbookSpecialEvent event = LogbookSpecialEvent::initDefaults();
    event.latitude = at.latitude;
    event.longitude = at.longitude;
    if (time) {
        event.eventDateTime = PreciseDateTime{*time};
    }
    // The kind is applied before the dialog opens, so the dialog starts with the chosen type.
    eventActionsApplyKind(event, choice.result);
    auto dialog = showSpecialEventDialog(screen.data(), cruise, &event, eventActionsDialogOptions(false));
    LogbookSpecialEvent *edited = co_await std::move(dialog);
    if (!eventActionsShown(screen) || edited == nullptr) {
        co_return;
    }
    if (!screen->parameters().specialEvents) {
        const GeoPosition where{event.latitude, event.longitude};
        // Day and position are read from the event after the dialog, which may have changed them.
        // A new event has no previous entry. If the save fails, the coroutine ends without showing
        // the event.
        auto saving = saveEventToLogbook(screen, event.eventDateTime.dateTime, event, where, std::nullopt);
        const bool saved = co_await std::move(saving);
        if (!saved || !eventActionsShown(screen)) {
            co_return;
        }
    } else {
        screen->parameters().specialEvents->append(event);
    }
    rebuildEventMarkers(screen.data());
    screen->state().showEvents = true;
    screen->rebuild();
}

// Creates an event tied to the start or end of a route. It carries the route's id and the name of
// the end, by which it is later found and drawn as part of that route's flag.
QCoro::Task<> attachEventToRoute(QPointer<FullScreenMapScreen> screen, int routeIndex, bool atStart)
{
    if (!eventActionsShown(screen)) {
        co_return;
    }
    const std::optional<QList<RoutePolyline>> &routes = screen->currentRoutes();
    // Rejects an index outside the list and a route without points, as the first or last point is
    // read further down.
    if (!routes || routeIndex < 0 || routeIndex >= routes->size() || routes->at(routeIndex).points.isEmpty()) {
        co_return;
    }
    // A copy, because the screen's routes may change while the dialogs are open and a reference
    // into the list could then dangle.
    const RoutePolyline route = routes->at(routeIndex);
    QString kind = kEventKindSpecial;
    const QList<CustomEventType> types = AppState::instance().user.customEventTypes;
    // With no custom types there is nothing to choose, so the chooser is skipped and a plain
    // special event is made.
    if (!types.isEmpty()) {
        CruiseMapKindRequest request;
        request.types = types;
        auto choosing = chooseCruiseMapItemKind(screen.data(), request);
        const CruiseMapKindChoice choice = co_await std::move(choosing);
        if (!eventActionsShown(screen) || choice.result.isEmpty()) {
            co_return;
        }
        kind = choice.result;
    }
    // The point and the time come from the same end: the first point with route.start, or the last
    // point with route.end.
    const GeoPosition point = atStart ? route.points.constFirst().position : route.points.constLast().position;
    const QDateTime time = (atStart ? route.start : route.end).toLocalTime();
    LogbookSpecialEvent event = LogbookSpecialEvent::initDefaults();
    event.latitude = point.latitude;
    event.longitude = point.longitude;
    event.eventDateTime = PreciseDateTime{time};
    event.anchorPolylineId = route.polylineId;
    event.anchorEnd = atStart ? QStringLiteral("start") : QStringLiteral("end");
    eventActionsApplyKind(event, kind);
    const CruisesData cruise = screen->cruise();
    auto dialog = showSpecialEventDialog(screen.data(), cruise, &event, eventActionsDialogOptions(false));
    LogbookSpecialEvent *edited = co_await std::move(dialog);
    if (!eventActionsShown(screen) || edited == nullptr) {
        co_return;
    }
    // The event stays on the route's end, whatever the dialog held.
    event.latitude = point.latitude;
    event.longitude = point.longitude;
    if (!screen->parameters().specialEvents) {
        auto saving = saveEventToLogbook(screen, time, event, point, std::nullopt);
        const bool saved = co_await std::move(saving);
        if (!saved || !eventActionsShown(screen)) {
            co_return;
        }
        // Hidden event markers stay hidden here. The new event shows through the route layers,
        // which are rebuilt below in either case.
        if (screen->state().showEvents) {
            rebuildEventMarkers(screen.data());
        }
    } else {
        screen->parameters().specialEvents->append(event);
        screen->state().showEvents = true;
        rebuildEventMarkers(screen.data());
    }
    // An event attached to an existing route has no marker of its own but is the badge of the
    // route's flag, so the route layers have to be built again.
    screen->rebuildRouteLayers();
}

QCoro::Task<> openAttachedEvent(QPointer<FullScreenMapScreen> screen, int routeIndex, bool atStart)
{
    if (!eventActionsShown(screen)) {
        co_return;
    }
    const std::optional<QList<RoutePolyline>> &routes = screen->currentRoutes();
    if (!routes || routeIndex < 0 || routeIndex >= routes->size() || routes->at(routeIndex).points.isEmpty()) {
        co_return;
    }
    const RoutePolyline route = routes->at(routeIndex);
    std::optional<LogbookSpecialEvent> attached = screen->attachedEventForRouteEnd(atStart, route.polylineId);
    if (!attached) {
        co_return;
    }
    // The dialog edits this copy, so leaving it without accepting changes nothing on the screen.
    LogbookSpecialEvent event = *attached;
    const GeoPosition point = atStart ? route.points.constFirst().position : route.points.constLast().position;
    const CruisesData cruise = screen->cruise();
    const bool readOnly = !cruise.hasSkipperRights;
    auto dialog = showSpecialEventDialog(screen.data(), cruise, &event, eventActionsDialogOptions(readOnly));
    LogbookSpecialEvent *edited = co_await std::move(dialog);
    // Without skipper rights the dialog just shows the event; the coroutine ends here whatever it
    // returned.
    if (!eventActionsShown(screen) || edited == nullptr || readOnly) {
        co_return;
    }
    // The position is put back on the route's end before saving, as when the event was first
    // attached.
    event.latitude = point.latitude;
    event.longitude = point.longitude;
    if (!screen->parameters().specialEvents) {
        const std::optional<LogbookData> previous = entryOfEvent(screen->state().logbookEventPairs, event.id);
        auto saving = saveEventToLogbook(screen, event.eventDateTime.dateTime, event, point, previous);
        const bool saved = co_await std::move(saving);
        if (saved && eventActionsShown(screen)) {
            screen->rebuildRouteLayers();
        }
    } else {
        eventActionsReplace(*screen->parameters().specialEvents, event);
        screen->rebuildRouteLayers();
    }
}

// Opens an event from its marker. The parameter is the coroutine's own copy, which the dialog
// edits; it reaches the list or the logbook after the dialog was accepted.
QCoro::Task<> openEvent(QPointer<FullScreenMapScreen> screen, LogbookSpecialEvent event)
{
    if (!eventActionsShown(screen)) {
        co_return;
    }
    const bool explicitList = screen->parameters().specialEvents.has_value();
    std::optional<LogbookData> previous;
    if (!explicitList) {
        // The entry is taken from the index before the dialog, while the event still has its old
        // day. The save needs it to remove the event there if the dialog moves it to another day.
        previous = entryOfEvent(screen->state().logbookEventPairs, event.id);
    }
    const CruisesData cruise = screen->cruise();
    const bool readOnly = !cruise.hasSkipperRights;
    auto dialog = showSpecialEventDialog(screen.data(), cruise, &event, eventActionsDialogOptions(readOnly));
    LogbookSpecialEvent *edited = co_await std::move(dialog);
    if (edited != nullptr && !readOnly && eventActionsShown(screen)) {
        // Both tests are needed: the first says where the event came from, the second that the
        // list is still there after the dialog. An event from a list is thus not written to the
        // logbook if the list has gone.
        if (explicitList && screen->parameters().specialEvents) {
            eventActionsReplace(*screen->parameters().specialEvents, event);
        } else if (!explicitList) {
            const GeoPosition where{event.latitude, event.longitude};
            auto saving = saveEventToLogbook(screen, event.eventDateTime.dateTime, event, where, previous);
            co_await std::move(saving);
        }
    }
    // The markers are rebuilt after a cancelled dialog too, at the cost of one extra redraw.
    if (eventActionsShown(screen)) {
        rebuildEventMarkers(screen.data());
        screen->rebuild();
    }
}

QCoro::Task<> openRadioMessage(QPointer<FullScreenMapScreen> screen, RadioMessage message)
{
    if (!eventActionsShown(screen)) {
        co_return;
    }
    const CruisesData cruise = screen->cruise();
    const bool readOnly = !cruise.hasSkipperRights;
    auto dialog = showRadioMessageDialog(screen.data(), cruise, &message, eventActionsDialogOptions(readOnly));
    RadioMessage *edited = co_await std::move(dialog);
    if (!eventActionsShown(screen)) {
        co_return;
    }
    // The edited message replaces the one with its id. If that id has left the list meanwhile,
    // nothing is replaced and the edit is dropped.
    if (edited != nullptr && !readOnly && screen->parameters().radioMessages) {
        eventActionsReplace(*screen->parameters().radioMessages, message);
    }
    rebuildRadioMessageMarkers(screen.data());
    screen->rebuild();
}

// Asks whether a dropped item should go onto the nearest route point. An empty answer stands for
// no route, one too far away, a refusal or a screen that is gone, so callers must check the screen
// themselves afterwards.
QCoro::Task<std::optional<NearestTrackPoint>> askSnapToRoute(QPointer<FullScreenMapScreen> screen, GeoPosition position)
{
    if (!eventActionsShown(screen)) {
        co_return std::nullopt;
    }
    const std::optional<NearestTrackPoint> nearest = eventActionsNearest(*screen, position);
    // A point exactly at the limit still counts as near, matching the "<=" in addEventAt.
    if (!nearest || nearest->distanceMeters > kCruiseMapSnapMeters) {
        co_return std::nullopt;
    }
    auto asking = askPlaceOnRouteDialog(screen.data(), *nearest);
    const bool onto = co_await std::move(asking);
    if (!onto) {
        co_return std::nullopt;
    }
    co_return nearest;
}

// Stores an event in the logbook entry of its day and removes it from its former entry if the day
// has changed. It returns true when everything was stored and the screen is still mounted.
// Exceptions are caught here, logged and shown to the user.
QCoro::Task<bool> saveEventToLogbook(QPointer<FullScreenMapScreen> screen,
                                     QDateTime day,
                                     LogbookSpecialEvent event,
                                     GeoPosition position,
                                     std::optional<LogbookData> previous)
{
    if (!eventActionsShown(screen)) {
        co_return false;
    }
    // A copy, so that load and both saves of one run use the same functions even if the shared
    // store is replaced during a wait.
    const CruiseMapLogbookStore store = cruiseMapLogbookStore();
    const QString cruiseId = screen->cruise().id;
    // Days are compared in local time. At two hours ahead of UTC an event at 23:30 UTC happens at
    // 01:30 of the next local day and belongs to that day's entry.
    const QDate date = day.toLocalTime().date();
    try {
        std::optional<LogbookData> target;
        bool leavesPrevious = false;
        // An entry of the same day is used again without loading. An event that moves from
        // Monday's entry to Tuesday sets leavesPrevious, and Tuesday's entry is loaded or created
        // below.
        if (previous) {
            if (previous->logbookDateTime.dateTime.toLocalTime().date() == date) {
                target = previous;
            } else {
                leavesPrevious = true;
            }
        }
        if (!target) {
            auto loading = store.loadForDate(cruiseId, day);
            target = co_await std::move(loading);
            if (!eventActionsShown(screen)) {
                co_return false;
            }
            // The day has no entry yet, so one is made with the event's position and the text for
            // automatic entries.
            if (!target) {
                target = LogbookData::newEntry(cruiseId,
                                               day.toLocalTime(),
                                               0.0,
                                               0.0,
                                               position.latitude,
                                               position.longitude,
                                               AppState::instance().texts.automaticLogbookEntry);
            }
        }
        // Removing by id and then appending replaces an event already held and adds a new one, so
        // repeating a save does not leave the event twice in the entry.
        const QString id = event.id;
        target->specialEvents.removeIf([&id](const LogbookSpecialEvent &held) {
            return held.id == id;
        });
        target->specialEvents.append(event);
        auto saving = store.saveAndChange(QPointer<QWidget>(screen.data()), *target);
        co_await std::move(saving);
        // Tests just for the object, not for being mounted: the entry is stored by now, and the
        // index should follow as long as the screen's state exists.
        if (!screen) {
            co_return false;
        }
        // Stored in its new day: the index follows at once, so that the map shows it there whatever comes.
        FullScreenMapState &state = screen->state();
        fileEventInIndex(state.logbookEventPairs, state.anchoredEventsByRouteEnd, *target, event);
        if (leavesPrevious) {
            // Only now does the event leave the entry of its old day: a failure before left it stored there.
            LogbookData old = *previous;
            old.specialEvents.removeIf([&id](const LogbookSpecialEvent &held) {
                return held.id == id;
            });
            auto clearing = store.saveAndChange(QPointer<QWidget>(screen.data()), old);
            co_await std::move(clearing);
            // The screen can be deleted during this second save as well, and its state must not be
            // touched then. The result is false although both entries were written.
            if (!screen) {
                co_return false;
            }
            // The index also holds the old entry, so it is given the version without the event.
            refreshEntryInIndex(screen->state().logbookEventPairs, screen->state().anchoredEventsByRouteEnd, old);
        }
        co_return screen->mounted();
    } catch (...) {
        // A failure in loading, saving or clearing ends up here. The exception is kept as a
        // pointer because its text is needed both for the log and for the dialog.
        const std::exception_ptr error = std::current_exception();
        eventActionsLogFailure(QStringLiteral("_saveEventToLogbook"), error);
        if (eventActionsShown(screen)) {
            // The event stays on the map as edited; its entry is the one that holds it in storage.
            FullScreenMapState &state = screen->state();
            // Just the event of a pair is replaced, and only where the index already has it. A new
            // event whose first save failed is not added.
            for (LogbookEventPair &pair : state.logbookEventPairs) {
                if (pair.event.id == event.id) {
                    pair.event = event;
                }
            }
            // This list holds its own copies of the pairs for events at route ends, so it has to
            // be updated separately.
            for (LogbookEventPair &pair : state.anchoredEventsByRouteEnd) {
                if (pair.event.id == event.id) {
                    pair.event = event;
                }
            }
            // The dialog is started detached because C++ does not allow co_await inside a catch
            // handler. The function therefore returns without waiting for it to be closed.
            startDetached(showInfoDialog(screen.data(), errorText(error), AppState::instance().texts.specialEvent));
        }
    }
    // Reached only after a failure, as the paths through the try block return on their own.
    co_return false;
}

// ---- Pictures ----

QCoro::Task<> togglePictureMarkers(QPointer<FullScreenMapScreen> screen)
{
    if (!eventActionsShown(screen)) {
        co_return;
    }
    FullScreenMapState &state = screen->state();
    state.showPictures = !state.showPictures;
    if (!state.showPictures) {
        state.pictureMarkers.clear();
        screen->rebuild();
        co_return;
    }
    // Redrawn before the load, so the switch shows its new position while the pictures are still
    // on their way.
    screen->rebuild();
    // A map opened for one logbook entry shows that entry's pictures, otherwise those of the
    // cruise.
    const QString storageId =
        screen->parameters().logbookEntryId.isEmpty() ? screen->cruise().id : screen->parameters().logbookEntryId;
    auto loading = PicturesData::picturesDataLoad(QPointer<QWidget>(screen.data()), storageId);
    const QList<PicturesData> pictures = co_await std::move(loading);
    // If the user switched the pictures off during the load, the late result is dropped; otherwise
    // the markers would come back while switched off.
    if (!eventActionsShown(screen) || !screen->state().showPictures) {
        co_return;
    }
    setPictureMarkers(screen.data(), pictures);
    screen->rebuild();
}

// Keeps the pictures in the state and builds a marker for those with a position. Like the other
// builders it leaves the redraw to the caller.
void setPictureMarkers(FullScreenMapScreen *screen, QList<PicturesData> pictures)
{
    if (screen == nullptr) {
        return;
    }
    FullScreenMapState &state = screen->state();
    state.pictures = std::move(pictures);
    const QColor iconColor = themeTextColor();
    const QColor background = darkenColor(themeSurfaceColor(), kPictureMarkerDarken);
    QPointer<FullScreenMapScreen> self(screen);
    QList<MapMarker> markers;
    for (int i = 0; i < state.pictures.size(); ++i) {
        const PicturesData &picture = state.pictures.at(i);
        // A latitude of exactly 0 stands for a picture without a position.
        if (picture.latitude == 0.0) {
            continue;
        }
        MapMarker marker;
        // The key uses the index in the full list, including skipped pictures: if the second of
        // three has no position, the keys are picture_0 and picture_2.
        marker.key = QStringLiteral("picture_%1").arg(i);
        marker.position = LatLng{picture.latitude, picture.longitude};
        marker.size = QSizeF(kPictureMarkerBox, kPictureMarkerBox);
        marker.alignment = MapMarkerAlignment::bottomCenter;
        // Painting happens later, so the colours are captured by value. They are fixed at this
        // call; a change of theme shows after the markers are built again.
        marker.paint = [iconColor, background](QPainter &painter, const QSizeF &size, qint64) {
            painter.setRenderHint(QPainter::Antialiasing);
            // The 3 pixels on each side leave room for the shadow. A 50 by 50 box gives a disc 44
            // wide with a radius of 22, centred at (25, 25), in which the glyph of size 30 fits.
            const QRectF disc = QRectF(QPointF(0.0, 0.0), size).adjusted(3.0, 3.0, -3.0, -3.0);
            mapPaintShadow(painter, disc, disc.width() / 2.0, QColor(0, 0, 0, 70), 2.0, QPointF(0.0, 1.0));
            mapPaintBox(painter, disc, disc.width() / 2.0, background, withAlpha(iconColor, 60), 1.0);
            mapPaintGlyph(painter, MapIconFont::mdi, u"image", iconColor, kPictureMarkerGlyph, disc.center());
        };
        // The picture is copied into the handler, so a tap does not depend on the state's list,
        // which the next load replaces.
        marker.gestures.tap = [self, picture] {
            if (self) {
                startDetached(eventActionsPreviewPicture(self, picture));
            }
        };
        markers.append(std::move(marker));
    }
    state.pictureMarkers = std::move(markers);
}

} // namespace velmar
