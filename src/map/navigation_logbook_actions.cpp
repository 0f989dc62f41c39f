/*
 * Writes what happens on the navigation map into the cruise's logbook: emergencies, other events,
 * radio messages, engine hours and markers dragged to a new place. Each action is a coroutine that
 * checks a busy flag, waits for its turn in one queue, loads the day's entry, changes it and saves
 * it. The queue keeps these load-change-save runs from overlapping, so none overwrites what
 * another has just added. Data lives in the host's state, while loading, saving and dialogs go
 * through the store's functions. The screen may close during a wait, so runs test the object first
 * and then the host before going on.
 */
#include "map/navigation_logbook_actions.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "logbook/engine_hours_service.h"
#include "map/full_screen_navigation_map_screen.h"
#include "map/navigation_logbook_dialogs.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "utils/time_utils.h"

#include <QUuid>

#include <chrono>
#include <utility>

namespace velmar
{

namespace
{

// The method name and ": " are added in logFailure, so a line begins like
// "FullScreenNavigationMapScreen - _onMobPressed: ".
const QString kLogbookActionsLogPrefix = QStringLiteral("FullScreenNavigationMapScreen - ");

QString logbookActionsNewId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QColor logbookActionsRed()
{
    return swatches::red().shade(700);
}

QColor logbookActionsDarkRed()
{
    return swatches::red().shade(900);
}

} // namespace

// One turn in the queue: ends it when dropped, unless the actions object is gone by then.
class NavigationLogbookActions::QueueTurn
{
public:
    explicit QueueTurn(NavigationLogbookActions *owner)
        : m_owner(owner)
    {
    }

    ~QueueTurn()
    {
        // The guarded pointer is null once the owner has been destroyed, so a run that outlives it
        // ends without touching the queue.
        if (m_owner) {
            m_owner->leaveQueue();
        }
    }

    // A copy would leave the queue a second time and let two runs in at once; runs therefore hold
    // the turn through a shared pointer.
    QueueTurn(const QueueTurn &) = delete;
    QueueTurn &operator=(const QueueTurn &) = delete;

private:
    QPointer<NavigationLogbookActions> m_owner;
};

// Builds the store used in normal operation, where each function forwards to the logbook, the
// track search or a dialog. Passing another store to the constructor replaces these without a
// change to the actions.
NavigationLogbookStore NavigationLogbookStore::standard()
{
    NavigationLogbookStore store;
    store.loadForDate = [](QString cruiseId, QDateTime day) {
        return LogbookData::logbookDataLoadForDate(std::move(cruiseId), std::move(day));
    };
    store.loadForDateOrThrow = [](QString cruiseId, QDateTime day) {
        return LogbookData::logbookDataLoadForDateOrThrow(std::move(cruiseId), std::move(day));
    };
    store.saveAndChange = [](QPointer<QWidget> context, LogbookData entry) {
        return LogbookData::logbookDataSaveAndChange(std::move(context), std::move(entry));
    };
    store.nearestTrackPoint = [](QString cruiseId, GeoPosition position) {
        // The namespace is spelled out because inside this member function the plain name would
        // find the store's own member of the same name; chooseEventKind below needs it for the
        // same reason.
        return velmar::nearestTrackPoint(cruiseId, position);
    };
    store.askPlaceOnRoute = [](QWidget *context, NearestTrackPoint point) {
        return askPlaceOnRouteDialog(context, std::move(point));
    };
    store.chooseEventKind = [](QWidget *context, QList<CustomEventType> types) {
        return velmar::chooseEventKind(context, std::move(types));
    };
    return store;
}

NavigationLogbookActions::NavigationLogbookActions(NavigationLogbookHost *host,
                                                   NavigationLogbookStore store,
                                                   QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_store(std::move(store))
{
}

NavigationLogbookActions::~NavigationLogbookActions()
{
    // Waiting runs wake up, find this object gone and end.
    std::deque<std::shared_ptr<Completion<bool>>> waiting;
    // The list is emptied before anyone is woken, so the loop does not depend on m_waiting staying
    // unchanged. The value false matters as well: a QPointer to this object turns null only in the
    // QObject destructor, which runs after this body, so a run that resumed here could not tell
    // from its pointer alone.
    waiting.swap(m_waiting);
    for (const auto &turn : waiting) {
        turn->complete(false);
    }
}

// Gives the caller the right to load, change and save an entry. The turn lasts as long as the
// returned pointer, so callers keep it in a local variable of their try block and release it on
// each way out, exceptions included. A null result means that this object is going away.
QCoro::Task<std::shared_ptr<NavigationLogbookActions::QueueTurn>> NavigationLogbookActions::enterQueue()
{
    // There is no wait between the test and the setting of the flag, so two runs on the same
    // thread cannot both find the queue free.
    if (!m_queueBusy) {
        m_queueBusy = true;
        co_return std::make_shared<QueueTurn>(this);
    }
    QPointer<NavigationLogbookActions> self(this);
    auto turn = std::make_shared<Completion<bool>>();
    m_waiting.push_back(turn);
    // Waiters are served in the order in which they were added.
    const bool granted = co_await turn->wait();
    if (!granted || !self) {
        co_return std::shared_ptr<QueueTurn>();
    }
    co_return std::make_shared<QueueTurn>(this);
}

void NavigationLogbookActions::leaveQueue()
{
    // With someone waiting, m_queueBusy stays true and the turn passes straight on. Clearing it
    // first would let a new run slip in between the release and the waking of the next one. With A
    // running and B and C waiting, A's end wakes B and leaves C in the list.
    if (m_waiting.empty()) {
        m_queueBusy = false;
        return;
    }
    const std::shared_ptr<Completion<bool>> next = m_waiting.front();
    // Removed before it is woken, so the same waiter cannot be granted a second turn.
    m_waiting.pop_front();
    next->complete(true);
}

bool NavigationLogbookActions::alive() const
{
    // Reads the host through this object, so after a wait callers must test their guarded pointer
    // before calling it.
    return m_host->logbookMounted();
}

// Logs the message and the stack as two separate entries. If the error carries no stack, the stack
// of this call is logged instead.
void NavigationLogbookActions::logFailure(const QString &method, std::exception_ptr error)
{
    const QString prefix = kLogbookActionsLogPrefix + method + QStringLiteral(": ");
    Logger &log = AppState::instance().logger();
    log.error(prefix + errorText(error));
    QString stack = errorStackTrace(error);
    if (stack.isEmpty()) {
        stack = currentStackTrace();
    }
    log.error(prefix + stack);
}

// Finds the entry to add to, trying the store first (skipped in offline mode), then the host's
// cached entry, and last a new entry. A new entry is only built here; it is stored when the caller
// saves it.
QCoro::Task<LogbookData> NavigationLogbookActions::_logbookForDate(QDateTime at, GeoPosition position)
{
    const CruisesData &cruise = m_host->logbookCruise();
    const QString cruiseId = cruise.id;
    std::optional<LogbookData> entry;
    if (!AppState::instance().offlineMode) {
        entry = co_await m_store.loadForDate(cruiseId, at);
    }
    if (!entry) {
        entry = m_host->logbookCachedEntry(at);
    }
    if (entry) {
        co_return *entry;
    }
    // Heading and speed are the current ones, also when `at` lies on an earlier day, as it can for
    // engine hours. An unknown heading is entered as 0.
    const NavigationMapState &state = m_host->logbookState();
    co_return LogbookData::newEntry(cruiseId,
                                    at,
                                    state.lastHeading.value_or(0.0),
                                    state.speedMs * kMsToKnots,
                                    position.latitude,
                                    position.longitude,
                                    AppState::instance().texts.automaticLogbookEntry);
}

// ---- The four buttons ----

QCoro::Task<> NavigationLogbookActions::_onMobPressed()
{
    NavigationMapState &state = m_host->logbookState();
    // A second press during a running save is dropped, not queued, so one press gives one event.
    if (state.mobBusy) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    const std::optional<GeoPosition> position = state.positionForLogging();
    // Without a position nothing is saved, and the check comes before the busy flag is set, so
    // this way out has nothing to reset.
    if (!position) {
        m_host->logbookMessage(logbookActionsDarkRed(), texts.couldNotSaveMobEvent);
        co_return;
    }
    QPointer<NavigationLogbookActions> self(this);
    state.mobBusy = true;
    m_host->logbookRebuild();
    // Time and position are fixed at the moment of the press, before the queue. An event pressed
    // at 23:59:58 therefore goes to that day's entry even if its turn comes after midnight.
    const QDateTime now = m_host->logbookNow();
    LogbookSpecialEvent event;
    event.id = logbookActionsNewId();
    event.creationDateTime = PreciseDateTime{now};
    event.eventDateTime = PreciseDateTime{now};
    event.eventType = LogbookSpecialEventType::emergency;
    event.title = LogbookSpecialEvent::manOverboardTitle;
    event.latitude = position->latitude;
    event.longitude = position->longitude;
    try {
        const std::shared_ptr<QueueTurn> turn = co_await enterQueue();
        // These ways out leave the busy flag set, since they are taken only when this object or
        // its screen has gone.
        if (!self || !turn || !alive()) {
            co_return;
        }
        LogbookData entry = co_await _logbookForDate(now, *position);
        if (!self || !alive()) {
            co_return;
        }
        entry.specialEvents.append(event);
        co_await m_store.saveAndChange(QPointer<QWidget>(m_host->logbookContext()), entry);
        if (!self || !alive()) {
            co_return;
        }
        NavigationMapState &after = m_host->logbookState();
        // The marker joins the state only after the save has succeeded, so a failed save leaves no
        // event on the map that the logbook does not have.
        after.todayMobEvents.append(event);
        after.mobBusy = false;
        m_host->logbookRebuild();
        m_host->logbookMessage(logbookActionsRed(), AppState::instance().texts.mobEventLogged);
    } catch (...) {
        // A catch handler must not contain co_await, so the handling here is plain synchronous
        // code. The turn is already released at this point, because it belonged to the try block.
        const std::exception_ptr error = std::current_exception();
        if (!self) {
            co_return;
        }
        logFailure(QStringLiteral("_onMobPressed"), error);
        if (alive()) {
            m_host->logbookState().mobBusy = false;
            m_host->logbookRebuild();
            m_host->logbookMessage(logbookActionsDarkRed(), AppState::instance().texts.couldNotSaveMobEvent);
        }
    }
}

// Works like _onMobPressed, with a choice of event kind in front when the user has custom types.
// Without custom types there is no dialog and a plain event of type "other" is saved.
QCoro::Task<> NavigationLogbookActions::_onOtherEventPressed()
{
    if (m_host->logbookState().eventBusy) {
        co_return;
    }
    QPointer<NavigationLogbookActions> self(this);
    const QList<CustomEventType> types = AppState::instance().user.customEventTypes;
    std::optional<CustomEventType> customType;
    if (!types.isEmpty()) {
        // Two levels of optional: an empty outer value ends the action, while a set outer value
        // with an empty inner one goes on with a plain event.
        const std::optional<std::optional<CustomEventType>> choice =
            co_await m_store.chooseEventKind(m_host->logbookContext(), types);
        if (!self || !alive() || !choice) {
            co_return;
        }
        customType = *choice;
    }
    NavigationMapState &state = m_host->logbookState();
    // Tested again because the flag is not set while the dialog is open; another press may have
    // started its own save in the meantime.
    if (state.eventBusy) {
        co_return;
    }
    const std::optional<GeoPosition> position = state.positionForLogging();
    if (!position) {
        m_host->logbookMessage(logbookActionsDarkRed(), AppState::instance().texts.couldNotSaveEvent);
        co_return;
    }
    state.eventBusy = true;
    m_host->logbookRebuild();
    const QDateTime now = m_host->logbookNow();
    LogbookSpecialEvent event;
    event.id = logbookActionsNewId();
    event.creationDateTime = PreciseDateTime{now};
    event.eventDateTime = PreciseDateTime{now};
    event.eventType = LogbookSpecialEventType::other;
    event.latitude = position->latitude;
    event.longitude = position->longitude;
    if (customType) {
        event.applyCustomType(*customType);
    }
    try {
        const std::shared_ptr<QueueTurn> turn = co_await enterQueue();
        if (!self || !turn || !alive()) {
            co_return;
        }
        LogbookData entry = co_await _logbookForDate(now, *position);
        if (!self || !alive()) {
            co_return;
        }
        entry.specialEvents.append(event);
        co_await m_store.saveAndChange(QPointer<QWidget>(m_host->logbookContext()), entry);
        if (!self || !alive()) {
            co_return;
        }
        NavigationMapState &after = m_host->logbookState();
        after.todayEvents.append(event);
        after.eventBusy = false;
        m_host->logbookRebuild();
        m_host->logbookMessage(navigationBlueGrey700(), AppState::instance().texts.eventLogged);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self) {
            co_return;
        }
        logFailure(QStringLiteral("_onOtherEventPressed"), error);
        if (alive()) {
            m_host->logbookState().eventBusy = false;
            m_host->logbookRebuild();
            m_host->logbookMessage(logbookActionsDarkRed(), AppState::instance().texts.couldNotSaveEvent);
        }
    }
}

// Works like _onMobPressed but fills a radio message, whose message time is stored in UTC.
// Direction, type and category start at their placeholder values.
QCoro::Task<> NavigationLogbookActions::_onRadioMessagePressed()
{
    NavigationMapState &state = m_host->logbookState();
    if (state.radioBusy) {
        co_return;
    }
    const std::optional<GeoPosition> position = state.positionForLogging();
    if (!position) {
        m_host->logbookMessage(logbookActionsDarkRed(), AppState::instance().texts.couldNotSaveRadioMessage);
        co_return;
    }
    QPointer<NavigationLogbookActions> self(this);
    state.radioBusy = true;
    m_host->logbookRebuild();
    const QDateTime now = m_host->logbookNow();
    RadioMessage message;
    message.id = logbookActionsNewId();
    message.creationDateTime = PreciseDateTime{now};
    message.messageTimeUtc = PreciseDateTime{now.toUTC()};
    message.radioMessageDirection = RadioMessageDirection::unkown;
    message.radioMessageType = RadioMessageType::unkown;
    message.radioMessageCategory = RadioMessageCategory::unkown;
    message.latitude = position->latitude;
    message.longitude = position->longitude;
    try {
        const std::shared_ptr<QueueTurn> turn = co_await enterQueue();
        if (!self || !turn || !alive()) {
            co_return;
        }
        LogbookData entry = co_await _logbookForDate(now, *position);
        if (!self || !alive()) {
            co_return;
        }
        entry.radioMessages.append(message);
        co_await m_store.saveAndChange(QPointer<QWidget>(m_host->logbookContext()), entry);
        if (!self || !alive()) {
            co_return;
        }
        NavigationMapState &after = m_host->logbookState();
        after.todayRadioMessages.append(message);
        after.radioBusy = false;
        m_host->logbookRebuild();
        m_host->logbookMessage(navigationTeal700(), AppState::instance().texts.radioMessageLogged);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self) {
            co_return;
        }
        logFailure(QStringLiteral("_onRadioMessagePressed"), error);
        if (alive()) {
            m_host->logbookState().radioBusy = false;
            m_host->logbookRebuild();
            m_host->logbookMessage(logbookActionsDarkRed(), AppState::instance().texts.couldNotSaveRadioMessage);
        }
    }
}

QCoro::Task<> NavigationLogbookActions::_onEngineTogglePressed()
{
    EngineHoursService &engine = EngineHoursService::instance();
    // A copy, not a reference, because it is used again after waits during which the host's cruise
    // could change.
    const CruisesData cruise = m_host->logbookCruise();
    // The service's state decides what the button does. Starting touches no logbook entry, so it
    // needs neither the queue nor the busy flag.
    if (!engine.serviceStateValue().running) {
        co_await engine.start(cruise);
        co_return;
    }
    NavigationMapState &state = m_host->logbookState();
    if (state.engineBusy) {
        co_return;
    }
    QPointer<NavigationLogbookActions> self(this);
    state.engineBusy = true;
    m_host->logbookRebuild();
    // The guarded pointer is captured along with `this` and tested first, so the function can be
    // called after any wait.
    auto clearBusy = [this, self] {
        if (self && alive()) {
            m_host->logbookState().engineBusy = false;
            m_host->logbookRebuild();
        }
    };
    // The stop is committed only once the period is booked: a failed booking leaves the engine running, so
    // that the next press books the whole period.
    const std::optional<QDateTime> startedAt = engine.serviceStateValue().startedAt;
    std::chrono::milliseconds duration{0};
    if (startedAt) {
        // A start time later than now, for example after the clock was set back, counts as 0
        // rather than as negative hours.
        duration = std::chrono::milliseconds(std::max<qint64>(0, startedAt->msecsTo(m_host->logbookNow())));
    }
    // The integer division drops the part below a second: 5,400,999 ms gives 5,400 s and 1.5
    // hours, and 900 ms gives 0. With 0 the engine is stopped without touching the logbook.
    const double hours = double(duration.count() / 1000) / 3600.0;
    if (!startedAt || hours <= 0.0) {
        co_await engine.stop();
        clearBusy();
        co_return;
    }
    try {
        // Unlike the event buttons this one works without a position: the cruise's start place
        // steps in. The position matters only when a new entry has to be built.
        const GeoPosition position = state.positionForLogging().value_or(cruise.startPlace.location);
        const std::shared_ptr<QueueTurn> turn = co_await enterQueue();
        if (!self || !turn || !alive()) {
            co_return;
        }
        // The whole period goes to the day on which the engine was started. Running from 23:00 to
        // 01:30 adds 2.5 hours to the first day and nothing to the second.
        LogbookData entry = co_await _logbookForDate(*startedAt, position);
        if (!self || !alive()) {
            co_return;
        }
        entry.machineRunningTime += hours;
        co_await m_store.saveAndChange(QPointer<QWidget>(m_host->logbookContext()), entry);
        // Booked: now the stop counts, also when the screen went meanwhile.
        co_await engine.stop();
        if (!self || !alive()) {
            co_return;
        }
        m_host->logbookMessage(navigationOrange700(),
                               AppState::instance().texts.engineHoursLogged + QStringLiteral(": ")
                                   + formatDurationHms(duration));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self) {
            co_return;
        }
        logFailure(QStringLiteral("_onEngineTogglePressed"), error);
        if (alive()) {
            m_host->logbookMessage(logbookActionsDarkRed(), AppState::instance().texts.dataCouldNotSavedCheck);
        }
    }
    // Stands after the try block so that success and failure both reach it.
    clearBusy();
}

// ---- Markers ----

LogbookSpecialEvent *NavigationLogbookActions::findEvent(const QString &id)
{
    NavigationMapState &state = m_host->logbookState();
    for (QList<LogbookSpecialEvent> *list : {&state.todayMobEvents, &state.todayEvents}) {
        for (LogbookSpecialEvent &event : *list) {
            if (event.id == id) {
                return &event;
            }
        }
    }
    return nullptr;
}

RadioMessage *NavigationLogbookActions::findRadio(const QString &id)
{
    for (RadioMessage &message : m_host->logbookState().todayRadioMessages) {
        if (message.id == id) {
            return &message;
        }
    }
    return nullptr;
}

void NavigationLogbookActions::onEventDragStart(const QString &eventId)
{
    NavigationMapState &state = m_host->logbookState();
    const LogbookSpecialEvent *event = findEvent(eventId);
    // No new drag may begin while a moved marker is being saved, since a failed save puts the old
    // position back.
    if (state.movePersisting || !event) {
        return;
    }
    m_host->logbookHint(AppState::instance().texts.moveEventDragReleaseSave);
    state.draggedEventId = eventId;
    // Starting at the marker's own position means that a release without any movement compares
    // equal in _onEventDragEnd and saves nothing.
    state.dragPosition = GeoPosition{event->latitude, event->longitude};
    m_host->logbookRebuild();
}

void NavigationLogbookActions::onRadioDragStart(const QString &radioId)
{
    NavigationMapState &state = m_host->logbookState();
    const RadioMessage *message = findRadio(radioId);
    if (state.movePersisting || !message) {
        return;
    }
    m_host->logbookHint(AppState::instance().texts.moveEventDragReleaseSave);
    state.draggedRadioId = radioId;
    state.dragPosition = GeoPosition{message->latitude, message->longitude};
    m_host->logbookRebuild();
}

void NavigationLogbookActions::onEventDragMove(const QString &eventId, const QPointF &globalPoint)
{
    NavigationMapState &state = m_host->logbookState();
    // The empty id is refused separately because an empty draggedEventId stands for "no drag" and
    // would match it.
    if (eventId.isEmpty() || state.draggedEventId != eventId) {
        return;
    }
    const std::optional<GeoPosition> position = m_host->logbookScreenToMap(globalPoint);
    // A screen point that has no map position leaves the marker at the last valid one.
    if (position) {
        state.dragPosition = position;
        m_host->logbookRebuild();
    }
}

void NavigationLogbookActions::onRadioDragMove(const QString &radioId, const QPointF &globalPoint)
{
    NavigationMapState &state = m_host->logbookState();
    if (radioId.isEmpty() || state.draggedRadioId != radioId) {
        return;
    }
    const std::optional<GeoPosition> position = m_host->logbookScreenToMap(globalPoint);
    if (position) {
        state.dragPosition = position;
        m_host->logbookRebuild();
    }
}

void NavigationLogbookActions::onDragCancel()
{
    NavigationMapState &state = m_host->logbookState();
    if (state.draggedEventId.isEmpty() && state.draggedRadioId.isEmpty()) {
        return;
    }
    // Dragging changes only dragPosition and not the item itself, so clearing these fields puts
    // the marker back at its old place.
    state.draggedEventId.clear();
    state.draggedRadioId.clear();
    state.dragPosition.reset();
    m_host->logbookRebuild();
}

// Finishes a drag: offers the nearby track point, moves the marker at once, saves, and puts the
// old position and time back if the save failed. The move thus shows without waiting for storage.
QCoro::Task<> NavigationLogbookActions::_onEventDragEnd(QString eventId)
{
    NavigationMapState &state = m_host->logbookState();
    if (eventId.isEmpty() || state.draggedEventId != eventId) {
        co_return;
    }
    // Copied before the drag state is cleared. Clearing it before the first wait keeps a repeated
    // release of the same marker from running this twice.
    const std::optional<GeoPosition> drop = state.dragPosition;
    state.draggedEventId.clear();
    state.dragPosition.reset();
    m_host->logbookRebuild();
    const LogbookSpecialEvent *before = findEvent(eventId);
    if (!drop || !before || (drop->latitude == before->latitude && drop->longitude == before->longitude)) {
        co_return;
    }
    QPointer<NavigationLogbookActions> self(this);
    const std::optional<NearestTrackPoint> snap = co_await _askPlaceOnRoute(*drop);
    if (!self || !alive()) {
        co_return;
    }
    // Looked up again, since the list may have changed while the dialog was open; an event that
    // has gone ends the move without a message.
    LogbookSpecialEvent *event = findEvent(eventId);
    if (!event) {
        co_return;
    }
    const double oldLatitude = event->latitude;
    const double oldLongitude = event->longitude;
    const PreciseDateTime oldTime = event->eventDateTime;
    const GeoPosition target = snap ? snap->position : *drop;
    event->latitude = target.latitude;
    event->longitude = target.longitude;
    // Snapping to the track also takes over the time of the track point, if it has one. Without a
    // snap the event keeps its time and only the place changes.
    if (snap && snap->time) {
        event->eventDateTime = PreciseDateTime{*snap->time};
    }
    m_host->logbookRebuild();
    // The old time is passed along because it tells on which earlier day the entry holding this
    // event can be found.
    const bool saved = co_await _persistMovedEvent(*event, oldTime.dateTime);
    if (!self || !alive() || saved) {
        co_return;
    }
    // A fresh lookup is needed before undoing, because the earlier pointer may no longer be valid
    // after the save's waits.
    event = findEvent(eventId);
    if (event) {
        event->latitude = oldLatitude;
        event->longitude = oldLongitude;
        event->eventDateTime = oldTime;
    }
    m_host->logbookRebuild();
    m_host->logbookMessage(logbookActionsDarkRed(), AppState::instance().texts.couldNotSaveEvent);
}

// The counterpart of _onEventDragEnd for radio messages. The difference lies in the time, which is
// kept in UTC.
QCoro::Task<> NavigationLogbookActions::_onRadioDragEnd(QString radioId)
{
    NavigationMapState &state = m_host->logbookState();
    if (radioId.isEmpty() || state.draggedRadioId != radioId) {
        co_return;
    }
    const std::optional<GeoPosition> drop = state.dragPosition;
    state.draggedRadioId.clear();
    state.dragPosition.reset();
    m_host->logbookRebuild();
    const RadioMessage *before = findRadio(radioId);
    if (!drop || !before || (drop->latitude == before->latitude && drop->longitude == before->longitude)) {
        co_return;
    }
    QPointer<NavigationLogbookActions> self(this);
    const std::optional<NearestTrackPoint> snap = co_await _askPlaceOnRoute(*drop);
    if (!self || !alive()) {
        co_return;
    }
    RadioMessage *message = findRadio(radioId);
    if (!message) {
        co_return;
    }
    const double oldLatitude = message->latitude;
    const double oldLongitude = message->longitude;
    const PreciseDateTime oldTime = message->messageTimeUtc;
    const GeoPosition target = snap ? snap->position : *drop;
    message->latitude = target.latitude;
    message->longitude = target.longitude;
    if (snap && snap->time) {
        message->messageTimeUtc = PreciseDateTime{snap->time->toUTC()};
    }
    m_host->logbookRebuild();
    // The UTC time is turned into local time because entries are looked up by day: at UTC+2 a
    // message from 23:30 UTC belongs to the next day.
    const bool saved = co_await _persistMovedRadio(*message, oldTime.dateTime.toLocalTime());
    if (!self || !alive() || saved) {
        co_return;
    }
    message = findRadio(radioId);
    if (message) {
        message->latitude = oldLatitude;
        message->longitude = oldLongitude;
        message->messageTimeUtc = oldTime;
    }
    m_host->logbookRebuild();
    m_host->logbookMessage(logbookActionsDarkRed(), AppState::instance().texts.couldNotSaveRadioMessage);
}

QCoro::Task<std::optional<NearestTrackPoint>> NavigationLogbookActions::_askPlaceOnRoute(GeoPosition position)
{
    const std::optional<NearestTrackPoint> nearest = m_store.nearestTrackPoint(m_host->logbookCruise().id, position);
    // A point farther away than the limit is not offered; one exactly at the limit still is. An
    // empty result, also after a refusal, means that the marker stays where it was dropped.
    if (!nearest || nearest->distanceMeters > kSnapDistanceMeters) {
        co_return std::nullopt;
    }
    const bool take = co_await m_store.askPlaceOnRoute(m_host->logbookContext(), *nearest);
    if (!take) {
        co_return std::nullopt;
    }
    co_return nearest;
}

QCoro::Task<bool> NavigationLogbookActions::_persistMovedEvent(LogbookSpecialEvent event, QDateTime previousEventTime)
{
    // Read before the event is moved into the call below, whose arguments may be evaluated in any
    // order.
    const GeoPosition position{event.latitude, event.longitude};
    co_return co_await persistMovedItem(std::move(event),
                                        position,
                                        previousEventTime,
                                        &LogbookData::specialEvents,
                                        QStringLiteral("_persistMovedEvent"));
}

QCoro::Task<bool> NavigationLogbookActions::_persistMovedRadio(RadioMessage message, QDateTime previousMessageTime)
{
    const GeoPosition position{message.latitude, message.longitude};
    co_return co_await persistMovedItem(std::move(message),
                                        position,
                                        previousMessageTime,
                                        &LogbookData::radioMessages,
                                        QStringLiteral("_persistMovedRadio"));
}

// Saves a moved event or radio message. The pointer to member selects the list within the entry,
// so both kinds share one procedure. Errors are logged and reported as false, which makes the drag
// handlers restore the marker.
template <typename Item>
QCoro::Task<bool> NavigationLogbookActions::persistMovedItem(
    Item item, GeoPosition position, QDateTime previousTime, QList<Item> LogbookData::*list, QString method)
{
    QPointer<NavigationLogbookActions> self(this);
    // Set before the queue, so that waiting for a turn already blocks new drags.
    m_host->logbookState().movePersisting = true;
    try {
        const std::shared_ptr<QueueTurn> turn = co_await enterQueue();
        if (!self || !turn || !alive()) {
            if (self && alive()) {
                m_host->logbookState().movePersisting = false;
            }
            co_return false;
        }
        const QString id = item.id;
        // The search takes the id by value, so it does not depend on the item while the entries
        // are being loaded.
        auto holds = [id, list](const LogbookData &entry) {
            const QList<Item> &items = entry.*list;
            return std::any_of(items.cbegin(), items.cend(), [&id](const Item &held) {
                return held.id == id;
            });
        };
        std::pair<LogbookData, bool> holding = co_await _logbookHolding(holds, position, previousTime);
        if (!self || !alive()) {
            if (self) {
                m_host->logbookState().movePersisting = false;
            }
            co_return false;
        }
        QList<Item> &items = holding.first.*list;
        const auto held = std::find_if(items.begin(), items.end(), [&id](const Item &candidate) {
            return candidate.id == id;
        });
        // Replacing the item with the same id keeps a move from creating a duplicate. It is
        // appended only when neither day's entry holds it.
        if (held != items.end()) {
            *held = item;
        } else {
            items.append(item);
        }
        co_await m_store.saveAndChange(QPointer<QWidget>(m_host->logbookContext()), holding.first);
        if (self && alive()) {
            m_host->logbookState().movePersisting = false;
        }
        // The save has gone through, but with this object gone the answer is false; callers test
        // their own pointer first and do not undo anything then.
        co_return bool(self);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self) {
            logFailure(method, error);
            if (alive()) {
                m_host->logbookState().movePersisting = false;
            }
        }
    }
    co_return false;
}

// Looks for the entry that holds the item: first today's, then that of its previous day if this is
// a different one. If neither holds it, today's entry is used, and created when there is none.
QCoro::Task<std::pair<LogbookData, bool>> NavigationLogbookActions::_logbookHolding(
    std::function<bool(const LogbookData &)> holds, GeoPosition position, QDateTime previous)
{
    QPointer<NavigationLogbookActions> self(this);
    const QDateTime today = m_host->logbookNow();
    std::optional<LogbookData> todays = co_await _loadLogbookForDate(today);
    if (!self) {
        // With the object gone there is no entry to return, so the exception ends the run. It
        // arrives in persistMovedItem, which finds its own pointer null and neither logs nor shows
        // anything.
        throw AppError(QStringLiteral("the navigation map closed"));
    }
    if (todays && holds(*todays)) {
        co_return std::make_pair(*todays, true);
    }
    // An invalid time names no day, and the same day has already been searched above.
    if (previous.isValid() && !_isSameDay(previous, today)) {
        std::optional<LogbookData> earlier = co_await _loadLogbookForDate(previous);
        if (!self) {
            throw AppError(QStringLiteral("the navigation map closed"));
        }
        if (earlier && holds(*earlier)) {
            co_return std::make_pair(*earlier, true);
        }
    }
    if (!todays) {
        todays = co_await _logbookForDate(today, position);
    }
    co_return std::make_pair(*todays, false);
}

QCoro::Task<std::optional<LogbookData>> NavigationLogbookActions::_loadLogbookForDate(QDateTime day)
{
    const QString cruiseId = m_host->logbookCruise().id;
    QPointer<NavigationLogbookActions> self(this);
    if (!AppState::instance().offlineMode) {
        // An exception from this load is not caught here. It goes up to persistMovedItem, so the
        // move fails as a whole instead of continuing with the cached entry.
        std::optional<LogbookData> entry = co_await m_store.loadForDateOrThrow(cruiseId, day);
        if (entry) {
            co_return entry;
        }
        // Tested before the host is used again below. The empty result is not taken for a missing
        // entry, because _logbookHolding checks its own pointer right after the call.
        if (!self) {
            co_return std::nullopt;
        }
    }
    co_return m_host->logbookCachedEntry(day);
}

bool NavigationLogbookActions::_isSameDay(const QDateTime &a, const QDateTime &b)
{
    // Compares local calendar days, not elapsed time: 23:50 and 00:10 differ, while at UTC+2 22:30
    // UTC and 05:00 UTC of the following day fall on the same day.
    return a.toLocalTime().date() == b.toLocalTime().date();
}

} // namespace velmar
