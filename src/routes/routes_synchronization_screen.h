#pragma once

#include "cruises/cruises_data.h"
#include "logbook/logbook_data.h"
#include "platform/sqlite/sqlite.h"
#include "routes/route_polyline.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;

// One recording session of a cruise that is still on the device: the rows of `recording_points` that share
// a session id, oldest first.
struct RecordingSession {
    QString id; // empty for rows written before recordings had sessions
    sqlite::Rows rows;

    // The `created_at` of the first and of the last row as written.
    [[nodiscard]] QString firstCreatedAt() const;
    [[nodiscard]] QString lastCreatedAt() const;
};

// Where the screen reaches its neighbours; empty members take the application's own.
struct RoutesSyncOptions {
    // The cruise's logbook entries (LogbookData::logbookDataLoadWithCruisesIdOrThrow's contract: raises when
    // the backend cannot be read).
    std::function<QCoro::Task<QList<LogbookData>>(QPointer<QWidget> context, QString cruisesId)> loadEntries;
};

// The recording sessions of one cruise that wait on the device, sent to the cruise one by one or all at
// once, or discarded. Sending a session makes it a recorded route of the cruise, fills the logbook entry of
// its day (made when the day has none) from the day's sailing routes, and deletes the session's rows. The
// cruise hub pushes it for its cruise; its back button closes it with the result true.
//
// Route ids: a session's own id names its route, so that sending it again replaces the route. A session
// without an id, or of an anchor swing ("anchor:…"), gets an id derived from the cruise, the session and its
// first row's time: a session whose rows stayed after a failure also replaces its route when sent again.
class RoutesSynchronizationScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 70;

    explicit RoutesSynchronizationScreen(CruisesData cruise, RoutesSyncOptions options = {}, QWidget *parent = nullptr);

    // The session ids of the cruise's rows, ordered by each session's oldest row; a null id reads as empty.
    // Raises when the local database fails.
    [[nodiscard]] static QStringList loadSessions(const QString &cruiseId);
    // The rows of one session, oldest first. Raises when the local database fails.
    [[nodiscard]] static sqlite::Rows loadSessionRows(const QString &cruiseId, const QString &sessionId);
    // Deletes the rows of one session. Raises when the local database fails.
    static void deleteSessionRows(const QString &cruiseId, const QString &sessionId);

    // The route a session becomes: id as described above, kind anchorSwing for "anchor:" sessions, one point
    // per row with its time. Raises an AppError for a session without rows, a `lat`/`lng` that is not a
    // floating-point number and a `created_at` that is no ISO-8601 date-time.
    [[nodiscard]] static RoutePolyline routeOfSession(const QString &cruiseId, const RecordingSession &session);
    // Fills course, speed and (unless typed by hand) distance of the day's entry from the sailing routes among
    // `dayRoutes`; with none of them, 0.
    static void refillFromRoutes(LogbookData &entry, const QList<RoutePolyline> &dayRoutes);
    // "01.06.2025 09:15 — 17:40  ·  212 points" (first and last time in local time).
    [[nodiscard]] static QString rowText(const RecordingSession &session);

    // Loads the cruise's logbook entries and its sessions, then shows the sessions. Entries that cannot be
    // read are not an empty logbook: a sync asks for them again before it fills a day's entry, and while
    // they stay unreadable it fails each session there (its rows stay), so that no day gets a second entry.
    QCoro::Task<> refresh();
    // Sends every listed session, oldest first, behind the loading overlay; then refreshes.
    QCoro::Task<> syncAll();
    // Sends one session. A failure is logged and reported; the session's rows then stay.
    QCoro::Task<> syncSession(RecordingSession session);
    // Discards one session without asking, then refreshes.
    QCoro::Task<> deleteSession(RecordingSession session);

    [[nodiscard]] const CruisesData &cruise() const { return m_cruise; }

    [[nodiscard]] const QList<LogbookData> &logbookEntries() const { return m_entries; }

    [[nodiscard]] const QList<RecordingSession> &sessions() const { return m_sessions; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    // Null while no session is listed.
    [[nodiscard]] QToolButton *syncAllButton() const { return m_syncAll; }

    // Null while sessions are listed.
    [[nodiscard]] QLabel *emptyLabel() const { return m_empty; }

    [[nodiscard]] QStringList rowTexts() const;
    [[nodiscard]] QToolButton *deleteButton(int index) const;

Q_SIGNALS:
    // After every refresh.
    void sessionsChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void rebuildList();
    void restyle();
    void updateActions();
    // Removes the route from the screen's cruise and from every copy of it.
    void takeBackRoute(const QString &routeId);
    // The day's entry after its save: replaces the listed entry with its id, or joins the list.
    void rememberEntry(const LogbookData &entry);
    // The cruise's logbook entries from the backend; raises when they cannot be read.
    [[nodiscard]] QCoro::Task<QList<LogbookData>> loadEntries();

    CruisesData m_cruise;
    RoutesSyncOptions m_options;
    QList<LogbookData> m_entries;
    bool m_entriesRead = false; // whether m_entries is what the backend holds (its last load succeeded)
    QList<RecordingSession> m_sessions;
    AppBar *m_appBar;
    HelpButton *m_help = nullptr;
    QToolButton *m_syncAll = nullptr;
    QWidget *m_innerCard;
    QLabel *m_heading;
    QWidget *m_divider;
    QLabel *m_empty = nullptr;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QList<QWidget *> m_rowWidgets;
    bool m_syncAllRunning = false;
    bool m_rebuildConnected = false;
};

// The hub's "Routes sync" tile: pushes the screen for the cruise and completes when it is closed.
QCoro::Task<> openRoutesSynchronization(QWidget *context, CruisesData cruise, std::function<void()> onChanged);

// Whether rows of the cruise wait in `recording_points`. A failure of the local database is logged as a
// warning and answers false.
[[nodiscard]] bool recordingPointsWaiting(const QString &cruiseId);

} // namespace velmar
