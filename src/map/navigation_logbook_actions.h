#pragma once

#include "logbook/custom_event_type.h"
#include "logbook/logbook_data.h"
#include "routes/route_recorder.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace velmar
{

template <typename T>
class Completion;
struct CruisesData;
struct NavigationMapState;

// What the logbook quick actions and the movable markers need of the navigation map that owns them.
class NavigationLogbookHost
{
public:
    virtual ~NavigationLogbookHost() = default;

    // The screen: saves show their overlay over it, dialogs and messages open on it.
    [[nodiscard]] virtual QWidget *logbookContext() = 0;
    // False once the screen is closing: waiting work then ends without a word.
    [[nodiscard]] virtual bool logbookMounted() const = 0;
    [[nodiscard]] virtual const CruisesData &logbookCruise() const = 0;
    [[nodiscard]] virtual QDateTime logbookNow() const = 0;
    // The lists of today's items, the busy flags, the drag fields, the position and motion.
    [[nodiscard]] virtual NavigationMapState &logbookState() = 0;
    virtual void logbookRebuild() = 0;
    // A 4-second message on `color`.
    virtual void logbookMessage(const QColor &color, const QString &text) = 0;
    // Clears the messages shown and waiting, then shows `text` for 3 seconds.
    virtual void logbookHint(const QString &text) = 0;
    // A global screen point as a map position; none before the map is laid out.
    [[nodiscard]] virtual std::optional<GeoPosition> logbookScreenToMap(const QPointF &globalPoint) const = 0;
    // The cruise's oldest cached unsent entry of that day, or none (failures logged, giving none).
    [[nodiscard]] virtual std::optional<LogbookData> logbookCachedEntry(const QDateTime &day) = 0;
};

// Where the logbook entries come from and go to; the defaults are the logbook's own load and offline-aware
// save. Tests put stand-ins in.
struct NavigationLogbookStore {
    // The cruise's backend entry of the day of the date-time, or none; a failure counts as none.
    std::function<QCoro::Task<std::optional<LogbookData>>(QString, QDateTime)> loadForDate;
    // The same, but a failure raises, so that it is not taken for an empty day.
    std::function<QCoro::Task<std::optional<LogbookData>>(QString, QDateTime)> loadForDateOrThrow;
    // Saves the whole entry (offline or refused: into the local cache); raises only when that fails too.
    std::function<QCoro::Task<bool>(QPointer<QWidget>, LogbookData)> saveAndChange;
    // The point of the running recording nearest to a position; none without a recording.
    std::function<std::optional<NearestTrackPoint>(QString, GeoPosition)> nearestTrackPoint;
    // Asks whether the item goes onto the route at that track point (true: yes).
    std::function<QCoro::Task<bool>(QWidget *, NearestTrackPoint)> askPlaceOnRoute;
    // The event-kind chooser: none when cancelled; otherwise the chosen type, or an empty one for "other".
    std::function<QCoro::Task<std::optional<std::optional<CustomEventType>>>(QWidget *, QList<CustomEventType>)>
        chooseEventKind;

    [[nodiscard]] static NavigationLogbookStore standard();
};

// The quick actions of the navigation map (man overboard, event, radio message, engine hours) and the moves
// of its event, radio and man-overboard markers. Each of them loads the day's entry, changes it and saves it
// whole; they run one after another through one queue, so that no two of them overwrite each other's items or
// create two entries for one day.
//
// Owned by the screen (a child of it); work still waiting when it is destroyed ends without touching anything.
class NavigationLogbookActions : public QObject
{
    Q_OBJECT

public:
    explicit NavigationLogbookActions(NavigationLogbookHost *host,
                                      NavigationLogbookStore store = NavigationLogbookStore::standard(),
                                      QObject *parent = nullptr);
    ~NavigationLogbookActions() override;

    static constexpr double kMsToKnots = 1.94384;
    static constexpr double kSnapDistanceMeters = 500.0;

    // ---- The four buttons ----
    QCoro::Task<> _onMobPressed();
    QCoro::Task<> _onOtherEventPressed();
    QCoro::Task<> _onRadioMessagePressed();
    QCoro::Task<> _onEngineTogglePressed();

    // The cruise's entry of the day of `at`: the backend's (online), else the cached one, else a new
    // "Automatic logbook entry" at `position` (not saved). A backend failure counts as no entry.
    QCoro::Task<LogbookData> _logbookForDate(QDateTime at, GeoPosition position);

    // ---- Markers ----
    void onEventDragStart(const QString &eventId);
    void onRadioDragStart(const QString &radioId);
    void onEventDragMove(const QString &eventId, const QPointF &globalPoint);
    void onRadioDragMove(const QString &radioId, const QPointF &globalPoint);
    void onDragCancel();
    // The drops: the item is looked up by id in today's lists (MoB events and events alike).
    QCoro::Task<> _onEventDragEnd(QString eventId);
    QCoro::Task<> _onRadioDragEnd(QString radioId);

    // The nearest point of the running recording when it lies within 500 m and the user takes it; else none.
    QCoro::Task<std::optional<NearestTrackPoint>> _askPlaceOnRoute(GeoPosition position);
    QCoro::Task<bool> _persistMovedEvent(LogbookSpecialEvent event, QDateTime previousEventTime);
    QCoro::Task<bool> _persistMovedRadio(RadioMessage message, QDateTime previousMessageTime);
    // The entry that holds the item (today's, else that of its previous day), found true; else today's entry
    // (a new one at `position` when there is none), found false. A load that fails raises: it is no empty day.
    QCoro::Task<std::pair<LogbookData, bool>>
    _logbookHolding(std::function<bool(const LogbookData &)> holds, GeoPosition position, QDateTime previous);
    // The cruise's entry of that day (online: the backend's, else the cached one), or none. Raises when the
    // backend could not be asked.
    QCoro::Task<std::optional<LogbookData>> _loadLogbookForDate(QDateTime day);

    [[nodiscard]] static bool _isSameDay(const QDateTime &a, const QDateTime &b);

    // How many load-change-save runs are waiting for their turn or running (tests).
    [[nodiscard]] int queuedRuns() const { return m_queueBusy ? int(m_waiting.size()) + 1 : 0; }

private:
    class QueueTurn;
    // Waits for this object's turn in the queue; the turn ends when the returned guard goes.
    QCoro::Task<std::shared_ptr<QueueTurn>> enterQueue();
    // Saves a moved item into the entry that holds it (see _logbookHolding), replacing it there by id or adding
    // it; false when the screen went away or the save failed (logged under `method`).
    template <typename Item>
    QCoro::Task<bool> persistMovedItem(
        Item item, GeoPosition position, QDateTime previousTime, QList<Item> LogbookData::*list, QString method);
    void leaveQueue();
    [[nodiscard]] bool alive() const;
    void logFailure(const QString &method, std::exception_ptr error);
    [[nodiscard]] LogbookSpecialEvent *findEvent(const QString &id);
    [[nodiscard]] RadioMessage *findRadio(const QString &id);

    NavigationLogbookHost *m_host;
    NavigationLogbookStore m_store;
    bool m_queueBusy = false;
    std::deque<std::shared_ptr<Completion<bool>>> m_waiting;
};

} // namespace velmar
