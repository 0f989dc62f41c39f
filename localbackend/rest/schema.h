#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>

namespace velmar::localbackend
{
class PgConnection;
}

namespace velmar::localbackend::rest
{

struct ColumnInfo {
    QString name;
    QString type;        // format_type() text, e.g. "uuid", "text[]"
    QString defaultExpr; // the column default as SQL (from the catalog), empty when none
};

struct TableInfo {
    QString name;
    QList<ColumnInfo> columns;
    QStringList primaryKey;
    QList<QStringList> uniqueKeys; // primary key included

    [[nodiscard]] const ColumnInfo *column(const QString &name) const;
};

struct ForeignKey {
    QString name;
    QString table;
    QStringList columns;
    QString refTable;
    QStringList refColumns;
};

struct FunctionArg {
    QString name; // empty when unnamed
    QString type;
    bool hasDefault = false;
};

struct FunctionInfo {
    QString name;
    QList<FunctionArg> args; // input arguments only
    QString returnType;
    bool returnsSet = false;
    bool returnsRow = false; // composite, record or table
    bool returnsVoid = false;
    bool readOnly = false; // STABLE or IMMUTABLE
};

// What the handler knows about the exposed schema (public): tables and views, their keys and foreign keys,
// and the functions.
struct SchemaCache {
    QHash<QString, TableInfo> tables;
    QList<ForeignKey> foreignKeys;
    QList<FunctionInfo> functions;
};

// A view column that shows a table's (or another view's) column unchanged: its name, the relation's oid and
// the column's number there.
struct ViewColumnOrigin {
    QString column;
    qint64 table = 0;
    int tableColumn = 0;
};

// The pass-through columns of a view, from the node text of its _RETURN rule (pg_rewrite.ev_action): the
// entries of the view query's own target list that name their origin. Computed columns, and the target lists
// of sub-queries, are left out.
[[nodiscard]] QList<ViewColumnOrigin> viewColumnOrigins(QStringView ruleAction);

// Reads the cache from pg_catalog (as the connection's own role) and makes it current.
void reloadSchema(PgConnection &db);
// The current cache; loads it on first use. Safe from any thread; a cache once returned never changes.
[[nodiscard]] std::shared_ptr<const SchemaCache> schema(PgConnection &db);

enum class SchemaObject { Relation, Function };

// The current cache, reloaded first when the catalog holds a table, view or function `name` that the cache
// does not know yet (one created since the last load). A name that the catalog does not hold either costs one
// small catalog query and never a reload; concurrent requests share one reload.
[[nodiscard]] std::shared_ptr<const SchemaCache>
schemaKnowing(PgConnection &db, SchemaObject kind, const QString &name);

} // namespace velmar::localbackend::rest
