/*
 * Drains a queue table of row changes and works out which subscriptions and readers each change is
 * for. A notification on the listening connection triggers the callback given to listen();
 * takeChanges() then removes a batch from the queue, matchFilters() tests a change against
 * filters, and visibleRecords() or deletedRecords() asks the database what may be shown of it.
 * Triggers, queue and catalog work go through the admin connection, while the per-principal check
 * goes through the api connection. The queries block the calling thread.
 */
#include "localbackend/realtime/change_feed.h"

#include "localbackend/pg.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <cstdio>

namespace velmar::localbackend::realtime
{

namespace
{

const QString kChannel = QStringLiteral("realtime_changes");

QString relationOf(const QString &schema, const QString &table)
{
    return PgConnection::quoteIdentifier(schema) + u'.' + PgConnection::quoteIdentifier(table);
}

// SQL NULL and a cell outside the result both come back as empty bytes, which is how Change and
// VisibleChange mark an absent record.
QByteArray cell(const PgResult &result, int row, int column)
{
    const std::optional<QString> value = result.value(row, column);
    return value ? value->toUtf8() : QByteArray();
}

} // namespace

ChangeFeed::ChangeFeed(const QString &adminConnectionInfo, const QString &apiConnectionInfo)
    : m_admin(std::make_unique<PgConnection>(adminConnectionInfo))
    , m_api(std::make_unique<PgConnection>(apiConnectionInfo))
    , m_listener(std::make_unique<PgConnection>(adminConnectionInfo))
{
}

ChangeFeed::~ChangeFeed() = default;

void ChangeFeed::prepare()
{
    // Emptying the queue second also drops what the triggers captured while they were being set
    // up.
    ensureTriggers();
    m_admin->exec(QStringLiteral("DELETE FROM realtime.changes"));
}

void ChangeFeed::ensureTriggers()
{
    m_admin->exec(QStringLiteral("SELECT realtime.ensure_triggers()"));
}

void ChangeFeed::listen(std::function<void()> onQueued)
{
    // LISTEN accepts no bound parameters, so the channel name is quoted into the text.
    // Notifications sent before this point are not delivered, so rows already queued do not
    // trigger the callback by themselves.
    m_listener->exec(QStringLiteral("LISTEN ") + PgConnection::quoteIdentifier(kChannel));
    m_notifier = std::make_unique<QSocketNotifier>(m_listener->socketDescriptor(), QSocketNotifier::Read);
    QSocketNotifier *notifier = m_notifier.get();
    // The notifier is also the context object, so the connection ends with it. As the last
    // declared member it is destroyed first, before m_listener closes the socket it watches.
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, notifier, onQueued] {
        try {
            // Several notifications read together lead to a single call, so onQueued cannot take
            // one call to mean one change.
            if (!m_listener->takeNotifications().isEmpty())
                onQueued();
        } catch (const PgError &error) {
            // The socket of a lost connection stays readable and would fire again and again. The
            // catch also covers a PgError thrown by onQueued, and nothing here enables the
            // notifier again.
            notifier->setEnabled(false);
            std::fprintf(stderr, "velmar-localbackend: realtime stopped: %s\n", qPrintable(error.text()));
        }
    });
}

QString
ChangeFeed::checkSubscription(const QString &schema, const QString &table, const std::optional<ChangeFilter> &filter)
{
    if (schema != u"*") {
        const PgResult found =
            m_admin->exec(QStringLiteral("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1"), {schema});
        if (found.rows.isEmpty())
            return QStringLiteral("schema `%1` does not exist").arg(schema);
    }
    // A filter names a column, which has a type only within one particular table. Under schema "*"
    // a table name is accepted without a lookup.
    if (table == u"*" || schema == u"*") {
        if (filter)
            return QStringLiteral("a filter needs one table");
        return {};
    }
    // Only ordinary ('r') and partitioned ('p') tables count, so a view is reported as not
    // existing.
    const PgResult found = m_admin->exec(QStringLiteral("SELECT 1 FROM pg_catalog.pg_class c "
                                                        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                                        "WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN "
                                                        "('r', 'p')"),
                                         {schema, table});
    if (found.rows.isEmpty())
        return QStringLiteral("table `%1.%2` does not exist").arg(schema, table);
    if (!filter)
        return {};
    // A typed NULL row lets the server check the column, operator and value without reading the
    // table. For public.orders and column id the subject is (NULL::"public"."orders")."id".
    const QString subject =
        QStringLiteral("(NULL::%1).%2").arg(relationOf(schema, table), PgConnection::quoteIdentifier(filter->column));
    try {
        m_admin->exec(QStringLiteral("SELECT ") + filter->sqlCondition(subject, 1), {filter->parameterText()});
    } catch (const PgError &error) {
        return error.message();
    }
    return {};
}

QList<Change> ChangeFeed::takeChanges(int limit)
{
    // Deleting and reading in one statement means a change is handed out once and is gone from the
    // queue when the statement commits. RETURNING promises no order, hence the outer ORDER BY. The
    // CASE avoids calling pg_xact_commit_timestamp() while commit timestamps are not tracked, as
    // it would raise an error; captured_at is used then.
    const PgResult taken = m_admin->exec(
        QStringLiteral(
            "WITH taken AS (DELETE FROM realtime.changes WHERE id IN "
            "(SELECT id FROM realtime.changes ORDER BY id LIMIT $1) "
            "RETURNING id, table_oid, schema_name, table_name, type, record, old_record, columns, primary_key, "
            "coalesce(CASE WHEN current_setting('track_commit_timestamp')::bool "
            "THEN pg_xact_commit_timestamp(xmin) END, captured_at) AS committed) "
            "SELECT id, table_oid, schema_name, table_name, type, record::text, old_record::text, columns::text, "
            "array_to_json(primary_key)::text, "
            "to_char(committed AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') "
            "FROM taken ORDER BY id"),
        {limit});
    QList<Change> changes;
    changes.reserve(taken.rows.size());
    for (int row = 0; row < taken.rows.size(); ++row) {
        Change change;
        // The cell numbers follow the order of the outer SELECT list, so the two must change
        // together.
        change.id = cell(taken, row, 0).toLongLong();
        change.tableOid = QString::fromUtf8(cell(taken, row, 1));
        change.schema = QString::fromUtf8(cell(taken, row, 2));
        change.table = QString::fromUtf8(cell(taken, row, 3));
        change.type = QString::fromUtf8(cell(taken, row, 4));
        change.record = cell(taken, row, 5);
        change.oldRecord = cell(taken, row, 6);
        change.columns = cell(taken, row, 7);
        // JSON keeps key columns intact whatever characters their names hold; a NULL key parses to
        // an empty list.
        for (const QJsonValue &name : QJsonDocument::fromJson(cell(taken, row, 8)).array())
            change.primaryKey << name.toString();
        change.commitTimestamp = QString::fromUtf8(cell(taken, row, 9));
        changes.append(std::move(change));
    }
    return changes;
}

QList<bool> ChangeFeed::matchFilters(const Change &change, const QList<ChangeFilter> &filters)
{
    QList<bool> matches(filters.size(), false);
    if (filters.isEmpty())
        return matches;
    QStringList conditions;
    // The row takes $1, so filters start at $2: after the first one is added params.size() is 2,
    // after the second 3.
    QVariantList params{QString::fromUtf8(change.type == u"DELETE" ? change.oldRecord : change.record)};
    for (const ChangeFilter &filter : filters) {
        params << filter.parameterText();
        conditions << filter.sqlCondition(QStringLiteral("k.") + PgConnection::quoteIdentifier(filter.column),
                                          int(params.size()));
    }
    try {
        // jsonb_populate_record() turns the JSON into a row of the table's type, so values compare
        // as their column types do. The single result row has one column per filter. Both texts go
        // into one arg() call, so a "%2" inside a column name is not replaced.
        const PgResult result =
            m_admin->exec(QStringLiteral("SELECT %1 FROM jsonb_populate_record(NULL::%2, $1) AS k")
                              .arg(conditions.join(QStringLiteral(", ")), relationOf(change.schema, change.table)),
                          params);
        // Only a true condition reads "t"; a NULL one, such as a comparison with a NULL column,
        // counts as no match.
        for (int i = 0; i < filters.size(); ++i)
            matches[i] = result.value(0, i) == QStringLiteral("t");
    } catch (const PgError &) {
        // a table or column that changed since the subscription: nothing matches
    }
    return matches;
}

QHash<int, VisibleChange> ChangeFeed::visibleRecords(const Change &change, const QList<Principal> &principals)
{
    QHash<int, VisibleChange> visible;
    // A change to a table without a primary key is visible to nobody.
    if (principals.isEmpty() || change.primaryKey.isEmpty())
        return visible;
    // The entries keep the order of `principals`, because the caller reads the result by index
    // into that list.
    QJsonArray entries;
    for (const Principal &principal : principals) {
        entries.append(
            QJsonObject{{QStringLiteral("role"), principal.role}, {QStringLiteral("claims"), principal.claims}});
    }
    // A missing old record is sent as NULL, since empty text is not valid jsonb.
    const PgResult result = m_api->exec(
        QStringLiteral("SELECT principal, visible::text, visible_old::text "
                       "FROM realtime.visible_records($1::oid, $2::jsonb, $3::jsonb, $4::text[], $5::jsonb)"),
        {change.tableOid,
         QString::fromUtf8(change.record),
         change.oldRecord.isEmpty() ? QVariant() : QVariant(QString::fromUtf8(change.oldRecord)),
         textArrayLiteral(change.primaryKey),
         QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact))});
    for (int row = 0; row < result.rows.size(); ++row)
        visible.insert(cell(result, row, 0).toInt(), VisibleChange{cell(result, row, 1), cell(result, row, 2)});
    return visible;
}

QHash<QString, VisibleChange> ChangeFeed::deletedRecords(const Change &change, const QStringList &roles)
{
    QHash<QString, VisibleChange> visible;
    if (roles.isEmpty())
        return visible;
    // Access is asked for by role here, without claims, and over the admin connection. An empty
    // old record becomes "{}" so that the jsonb parameter still parses.
    const PgResult result = m_admin->exec(
        QStringLiteral(
            "SELECT role, visible_old::text FROM realtime.deleted_records($1::oid, $2::jsonb, $3::text[], $4::text[])"),
        {change.tableOid,
         QString::fromUtf8(change.oldRecord.isEmpty() ? QByteArrayLiteral("{}") : change.oldRecord),
         textArrayLiteral(change.primaryKey),
         textArrayLiteral(roles)});
    // The new record stays empty, as a deleted row has none; a role the query returns no row for
    // is left out of the hash.
    for (int row = 0; row < result.rows.size(); ++row)
        visible.insert(QString::fromUtf8(cell(result, row, 0)), VisibleChange{{}, cell(result, row, 1)});
    return visible;
}

} // namespace velmar::localbackend::realtime
