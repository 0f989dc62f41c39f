#pragma once

#include "localbackend/realtime/filter.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace velmar::localbackend
{
class PgConnection;
}

namespace velmar::localbackend::realtime
{

// One change to a row of a table in the publication, as the capture trigger queued it.
struct Change {
    qint64 id = 0;
    QString tableOid;
    QString schema;
    QString table;
    QString type;         // INSERT, UPDATE or DELETE
    QByteArray record;    // JSON object; empty for DELETE
    QByteArray oldRecord; // JSON object of the replica identity; empty for INSERT
    QByteArray columns;   // JSON array of {"name","type"}
    QStringList primaryKey;
    QString commitTimestamp; // YYYY-MM-DDTHH:MI:SS.MSZ
};

// Who a change is checked for: the database role and the JWT claims its row rules see.
struct Principal {
    QString role;
    QJsonObject claims;
};

// What one principal may see of a change.
struct VisibleChange {
    QByteArray record;    // JSON object of the columns the role may read (INSERT, UPDATE)
    QByteArray oldRecord; // JSON object: the key and, where allowed, further columns (UPDATE, DELETE)
};

// The database side of the realtime service: the capture triggers, the queue of changes and the checks that run
// under each subscriber's role. `admin` runs as the cluster's superuser, `api` as `authenticator`; LISTEN has a
// connection of its own.
class ChangeFeed
{
public:
    ChangeFeed(const QString &adminConnectionInfo, const QString &apiConnectionInfo);
    ~ChangeFeed();
    ChangeFeed(const ChangeFeed &) = delete;
    ChangeFeed &operator=(const ChangeFeed &) = delete;

    // Capture triggers on every table of the publication; changes queued before this start are dropped.
    void prepare();
    void ensureTriggers();
    // Calls `onQueued` on the event loop whenever changes were committed to the queue.
    void listen(std::function<void()> onQueued);

    // Checks a subscription against the catalog; returns what is wrong with it, or an empty text.
    QString checkSubscription(const QString &schema, const QString &table, const std::optional<ChangeFilter> &filter);

    // Takes up to `limit` queued changes (oldest first) off the queue.
    QList<Change> takeChanges(int limit);
    // Whether the change's record (old record for DELETE) passes each filter.
    QList<bool> matchFilters(const Change &change, const QList<ChangeFilter> &filters);
    // INSERT and UPDATE: the row as each principal reads it, by index into `principals`; missing = not visible.
    QHash<int, VisibleChange> visibleRecords(const Change &change, const QList<Principal> &principals);
    // DELETE: the old record each role may see, by role; missing = the role may not read the table.
    QHash<QString, VisibleChange> deletedRecords(const Change &change, const QStringList &roles);

private:
    std::unique_ptr<PgConnection> m_admin;
    std::unique_ptr<PgConnection> m_api;
    std::unique_ptr<PgConnection> m_listener;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace velmar::localbackend::realtime
