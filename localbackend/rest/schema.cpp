/*
 * Keeps an in-memory picture of the public schema (relations, keys, functions), read from the
 * PostgreSQL catalog as JSON and shared as an immutable snapshot. reloadSchema() fills a new
 * SchemaCache in a fixed order: columns, then view rules, which need the oid and column-number
 * maps built from the columns, then constraints, then the keys inferred for views, then functions.
 * Only the finished object replaces g_cache. schema() and schemaKnowing() hold g_reloadMutex
 * around a load, and g_mutex is taken inside it just for the pointer, so the two locks must not be
 * taken in the opposite order.
 */
#include "localbackend/rest/schema.h"

#include "localbackend/pg.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <mutex>

namespace velmar::localbackend::rest
{

namespace
{

std::mutex g_mutex; // guards g_cache
std::shared_ptr<const SchemaCache> g_cache;
std::mutex g_reloadMutex; // one load from the catalog at a time

// Copies the pointer under the lock; the caller's copy keeps its snapshot alive when a reload
// replaces g_cache. Null until the first load has finished.
std::shared_ptr<const SchemaCache> currentCache()
{
    std::lock_guard lock(g_mutex);
    return g_cache;
}

// Overloads share a name, so one entry is enough to make a function known.
bool knows(const SchemaCache &cache, SchemaObject kind, const QString &name)
{
    if (kind == SchemaObject::Relation)
        return cache.tables.contains(name);
    return std::any_of(cache.functions.cbegin(), cache.functions.cend(), [&name](const FunctionInfo &fn) {
        return fn.name == name;
    });
}

// Whether the catalog holds `name` as the cache would load it (the same kinds, a relation with a column).
const char *const kRelationExistsSql = R"sql(
SELECT EXISTS (SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
               WHERE n.nspname = 'public' AND c.relname = $1 AND c.relkind IN ('r', 'v', 'm', 'p', 'f')
                 AND EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attnum > 0
                                                            AND NOT a.attisdropped))
)sql";

// The filter on prokind is the same as in kFunctionsSql. If the two differed, a name found here
// but not loaded there would cause a reload on every request for it.
const char *const kFunctionExistsSql = R"sql(
SELECT EXISTS (SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
               WHERE n.nspname = 'public' AND p.proname = $1 AND p.prokind = 'f')
)sql";

// Each catalog query yields one row with one JSON text. A missing value or text that does not
// parse gives an empty array, so callers loop over the result without a check.
QJsonArray queryJson(PgConnection &db, const QString &sql)
{
    const PgResult result = db.exec(sql);
    return QJsonDocument::fromJson(result.value(0, 0).value_or(QStringLiteral("[]")).toUtf8()).array();
}

// A JSON null, which json_agg gives for no rows, becomes an empty list. An element that is not a
// string becomes an empty string, so positions are kept.
QStringList toStringList(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray())
        out << v.toString();
    return out;
}

// The oid is cast to bigint because JSON would otherwise carry it as a string, which toInteger()
// does not read. An identity column has no pg_attrdef row, so its default is written as the
// nextval() call on its sequence. The attgenerated test in the join keeps out the expression of a
// generated column. Sorting by attnum gives each table's columns in their own order.
const char *const kColumnsSql = R"sql(
SELECT coalesce(json_agg(json_build_object(
    'table', c.relname, 'oid', c.oid::bigint, 'num', a.attnum, 'column', a.attname,
    'type', format_type(a.atttypid, a.atttypmod),
    'default', CASE WHEN a.attidentity <> ''
                    THEN format('nextval(%L::regclass)', pg_get_serial_sequence(format('%I.%I', n.nspname, c.relname), a.attname))
                    ELSE pg_get_expr(d.adbin, d.adrelid) END)
    ORDER BY c.relname, a.attnum), '[]')::text
FROM pg_class c
JOIN pg_namespace n ON n.oid = c.relnamespace
JOIN pg_attribute a ON a.attrelid = c.oid
LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum AND a.attgenerated = ''
WHERE n.nspname = 'public' AND c.relkind IN ('r', 'v', 'm', 'p', 'f') AND a.attnum > 0 AND NOT a.attisdropped
)sql";

// conkey and confkey list column numbers in matching positions. WITH ORDINALITY carries that order
// into both arrays, so columns[i] refers to refColumns[i] in a key over several columns. Primary
// and unique keys have no referenced table, hence the LEFT JOINs. A foreign key to a table outside
// public is left out.
const char *const kConstraintsSql = R"sql(
SELECT coalesce(json_agg(json_build_object(
    'name', con.conname, 'kind', con.contype, 'table', c1.relname, 'refTable', c2.relname,
    'columns', (SELECT json_agg(a.attname ORDER BY k.ord) FROM unnest(con.conkey) WITH ORDINALITY k(num, ord)
                JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.num),
    'refColumns', (SELECT json_agg(a.attname ORDER BY k.ord) FROM unnest(con.confkey) WITH ORDINALITY k(num, ord)
                   JOIN pg_attribute a ON a.attrelid = con.confrelid AND a.attnum = k.num))), '[]')::text
FROM pg_constraint con
JOIN pg_class c1 ON c1.oid = con.conrelid
JOIN pg_namespace n1 ON n1.oid = c1.relnamespace
LEFT JOIN pg_class c2 ON c2.oid = con.confrelid
LEFT JOIN pg_namespace n2 ON n2.oid = c2.relnamespace
WHERE n1.nspname = 'public' AND con.contype IN ('p', 'u', 'f') AND (con.contype <> 'f' OR n2.nspname = 'public')
)sql";

// proargnames is null when no argument has a name, and proargmodes is null when all are plain
// inputs; both then become empty arrays, which reloadSchema() interprets. A function with several
// OUT or TABLE columns has the return type record, so 'row' tests for that beside composite types.
// A provolatile other than 'v' (volatile) counts as read-only.
const char *const kFunctionsSql = R"sql(
SELECT coalesce(json_agg(json_build_object(
    'name', p.proname, 'names', coalesce(to_json(p.proargnames), '[]'), 'modes', coalesce(to_json(p.proargmodes), '[]'),
    'types', (SELECT coalesce(json_agg(format_type(x, NULL) ORDER BY ord), '[]')
              FROM unnest(p.proargtypes) WITH ORDINALITY u(x, ord)),
    'defaults', p.pronargdefaults, 'set', p.proretset, 'returnType', format_type(p.prorettype, NULL),
    'row', t.typtype = 'c' OR p.prorettype = 'record'::regtype, 'void', p.prorettype = 'void'::regtype,
    'readOnly', p.provolatile <> 'v')), '[]')::text
FROM pg_proc p
JOIN pg_namespace n ON n.oid = p.pronamespace
JOIN pg_type t ON t.oid = p.prorettype
WHERE n.nspname = 'public' AND p.prokind = 'f'
)sql";

// The rewrite rule of every view: its query tree in the server's node text.
const char *const kViewsSql = R"sql(
SELECT coalesce(json_agg(json_build_object('view', c.relname, 'action', r.ev_action::text)), '[]')::text
FROM pg_rewrite r
JOIN pg_class c ON c.oid = r.ev_class
JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = 'public' AND c.relkind IN ('v', 'm') AND r.rulename = '_RETURN'
)sql";

// One token of the node text: a bracket, or a word with its backslash escapes removed.
struct NodeToken {
    QChar bracket; // '{', '}', '(' or ')'; null for a word
    QString word;
};

QList<NodeToken> tokenizeNodeText(QStringView text)
{
    QList<NodeToken> tokens;
    QString word;
    bool inWord = false;
    const auto flush = [&] {
        if (inWord)
            tokens.append({QChar(), word});
        word.clear();
        inWord = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\' && i + 1 < text.size()) {
            word += text[++i];
            inWord = true;
        } else if (c == u'{' || c == u'}' || c == u'(' || c == u')') {
            flush();
            tokens.append({c, {}});
        } else if (c.isSpace()) {
            flush();
        } else {
            word += c;
            inWord = true;
        }
    }
    flush();
    return tokens;
}

// A column of a view and the column of a table or view that it shows unchanged.
struct ViewColumnSource {
    QString viewColumn;
    QString table;
    QString column;
};

// The pass-through columns of each view, in the view's column order.
using ViewSources = QHash<QString, QList<ViewColumnSource>>;

// A view that shows columns of a table unchanged takes part in the foreign keys of those columns, on either
// side, as the hosted REST service infers it: `crewData?select=*,userData:crewMateUserData(*)` embeds the view
// through the key from crewData to userData. The inferred keys keep the constraint's name.
void addViewRelationships(SchemaCache &cache, const ViewSources &viewSources)
{
    // The order of hash keys can differ between runs; sorting makes the order of the inferred keys
    // repeatable.
    QStringList views = viewSources.keys();
    views.sort();
    // The table column behind a view column, through views of views.
    const auto baseOf = [&viewSources](QString table, QString column) {
        // Each pass replaces a view column with the column it shows, so a view over a view over a
        // table takes two passes. A column that is not passed through stays at the view where the
        // trail ends. The limit of 8 guarantees that the walk ends.
        for (int hops = 0; hops < 8 && viewSources.contains(table); ++hops) {
            bool found = false;
            for (const ViewColumnSource &source : viewSources.value(table)) {
                if (source.viewColumn == column) {
                    table = source.table;
                    column = source.column;
                    found = true;
                    break;
                }
            }
            if (!found)
                break;
        }
        return qMakePair(table, column);
    };

    struct Side {
        QString relation;
        QStringList columns;
    };

    // The table itself and every view that shows all of the given columns.
    const auto sidesOf = [&](const QString &table, const QStringList &columns) {
        QList<Side> sides{{table, columns}};
        for (const QString &view : views) {
            // Follows the order of the key's columns and takes the first matching view column for
            // each. For a key over (a, b), a view that shows just b ends with one entry against
            // two and is not a side.
            QStringList shown;
            for (const QString &column : columns) {
                for (const ViewColumnSource &source : viewSources.value(view)) {
                    if (baseOf(source.table, source.column) == qMakePair(table, column)) {
                        shown << source.viewColumn;
                        break;
                    }
                }
            }
            if (shown.size() == columns.size())
                sides.append({view, shown});
        }
        return sides;
    };
    // A copy, because the loop appends to cache.foreignKeys. Walking the live list would break
    // when it grows, and would treat the inferred keys as constraints in their turn.
    const QList<ForeignKey> keys = cache.foreignKeys;
    for (const ForeignKey &fk : keys) {
        const QList<Side> from = sidesOf(fk.table, fk.columns);
        const QList<Side> to = sidesOf(fk.refTable, fk.refColumns);
        // Pairs each referencing side with each referenced side. With one matching view on either
        // side there are 2 x 2 pairs; the pair of the two tables is the constraint itself and is
        // skipped, so three keys are added.
        for (const Side &a : from) {
            for (const Side &b : to) {
                if (a.relation != fk.table || b.relation != fk.refTable)
                    cache.foreignKeys << ForeignKey{fk.name, a.relation, a.columns, b.relation, b.columns};
            }
        }
    }
}

} // namespace

// Walks the tokens with a depth counter in three steps: find the first QUERY node, find
// :targetList directly inside it, then read the entries of that list. Text without such a node or
// list gives an empty result, not an error.
QList<ViewColumnOrigin> viewColumnOrigins(QStringView ruleAction)
{
    const QList<NodeToken> tokens = tokenizeNodeText(ruleAction);
    const auto opens = [](const NodeToken &t) {
        return t.bracket == u'{' || t.bracket == u'(';
    };
    const auto closes = [](const NodeToken &t) {
        return t.bracket == u'}' || t.bracket == u')';
    };
    // The view's own query is the first QUERY node; its fields lie one level inside it.
    qsizetype i = 0;
    int depth = 0;
    int queryDepth = -1;
    for (; i + 1 < tokens.size(); ++i) {
        if (opens(tokens[i])) {
            ++depth;
            if (tokens[i].bracket == u'{' && tokens[i + 1].word == u"QUERY") {
                queryDepth = depth;
                break;
            }
        } else if (closes(tokens[i])) {
            --depth;
        }
    }
    if (queryDepth < 0)
        return {};
    // Its :targetList, not one of a sub-query deeper down.
    for (++i; i < tokens.size(); ++i) {
        // A depth below queryDepth means that the QUERY node has closed without a target list.
        if (opens(tokens[i]))
            ++depth;
        else if (closes(tokens[i]) && --depth < queryDepth)
            return {};
        else if (depth == queryDepth && tokens[i].word == u":targetList")
            break;
    }
    if (i + 1 >= tokens.size() || tokens[i + 1].bracket != u'(')
        return {};
    // Steps over the field name and the opening bracket. The loop does not see that bracket, so
    // depth is raised by hand; the matching closing bracket later brings it below listDepth and
    // ends the loop.
    i += 2;
    const int listDepth = ++depth;

    QList<ViewColumnOrigin> origins;
    QHash<QString, QString> fields;
    int entryDepth = -1;
    for (; i < tokens.size() && depth >= listDepth; ++i) {
        const NodeToken &t = tokens[i];
        if (opens(t)) {
            ++depth;
            // A brace directly in the list starts an entry. Nodes inside an entry's expression lie
            // deeper, and their fields are not collected.
            if (depth == listDepth + 1 && t.bracket == u'{') {
                entryDepth = depth;
                fields.clear();
            }
        } else if (closes(t)) {
            if (depth == entryDepth) {
                // An entry is judged when it closes, since its fields are complete then. A
                // computed column has origin 0, and a missing field also converts to 0, so both
                // are dropped. An entry with :resjunk true is not part of the view's output.
                const bool junk = fields.value(QStringLiteral(":resjunk")) == u"true";
                const qint64 table = fields.value(QStringLiteral(":resorigtbl")).toLongLong();
                const int column = fields.value(QStringLiteral(":resorigcol")).toInt();
                if (!junk && table > 0 && column > 0)
                    origins.append({fields.value(QStringLiteral(":resname")), table, column});
                entryDepth = -1;
            }
            --depth;
        } else if (depth == entryDepth && t.word.startsWith(u':') && i + 1 < tokens.size()
                   && tokens[i + 1].bracket.isNull()) {
            // A field followed by a bracket has a node or list as its value and is not stored. For
            // the others the value is consumed here, so a value that itself starts with a colon is
            // not taken for a field name.
            fields.insert(t.word, tokens[i + 1].word);
            ++i;
        }
    }
    return origins;
}

// The pointer leads into this object's column list, so the cache that holds the table must be kept
// alive while it is used. The comparison is case-sensitive.
const ColumnInfo *TableInfo::column(const QString &name) const
{
    for (const ColumnInfo &c : columns) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

// Does not take g_reloadMutex itself: schema() and schemaKnowing() call it with that mutex held,
// and it is not recursive. An exception on the way leaves the previous cache in place.
void reloadSchema(PgConnection &db)
{
    auto cache = std::make_shared<SchemaCache>();
    QHash<qint64, QString> relationNames;
    QHash<QPair<qint64, int>, QString> columnNames;
    for (const QJsonValue &v : queryJson(db, QString::fromUtf8(kColumnsSql))) {
        const QJsonObject o = v.toObject();
        // There is one row per column; operator[] creates the table at its first column and finds
        // it again for the others.
        TableInfo &table = cache->tables[o.value(u"table").toString()];
        table.name = o.value(u"table").toString();
        table.columns << ColumnInfo{
            o.value(u"column").toString(), o.value(u"type").toString(), o.value(u"default").toString()};
        const qint64 oid = o.value(u"oid").toInteger();
        relationNames.insert(oid, table.name);
        columnNames.insert({oid, o.value(u"num").toInt()}, o.value(u"column").toString());
    }
    ViewSources viewSources;
    for (const QJsonValue &v : queryJson(db, QString::fromUtf8(kViewsSql))) {
        const QJsonObject o = v.toObject();
        QList<ViewColumnSource> &sources = viewSources[o.value(u"view").toString()];
        for (const ViewColumnOrigin &origin : viewColumnOrigins(o.value(u"action").toString())) {
            // A relation outside public is not among the loaded columns, so both lookups come back
            // empty and the view column gets no source.
            const QString table = relationNames.value(origin.table);
            const QString column = columnNames.value({origin.table, origin.tableColumn});
            if (!table.isEmpty() && !column.isEmpty())
                sources.append({origin.column, table, column});
        }
    }
    for (const QJsonValue &v : queryJson(db, QString::fromUtf8(kConstraintsSql))) {
        const QJsonObject o = v.toObject();
        const QString kind = o.value(u"kind").toString();
        const QString tableName = o.value(u"table").toString();
        if (kind == u"f") {
            cache->foreignKeys << ForeignKey{o.value(u"name").toString(),
                                             tableName,
                                             toStringList(o.value(u"columns")),
                                             o.value(u"refTable").toString(),
                                             toStringList(o.value(u"refColumns"))};
            continue;
        }
        auto it = cache->tables.find(tableName);
        if (it == cache->tables.end())
            continue;
        const QStringList columns = toStringList(o.value(u"columns"));
        if (kind == u"p")
            it->primaryKey = columns;
        it->uniqueKeys << columns;
    }
    addViewRelationships(*cache, viewSources);
    for (const QJsonValue &v : queryJson(db, QString::fromUtf8(kFunctionsSql))) {
        const QJsonObject o = v.toObject();
        FunctionInfo fn;
        fn.name = o.value(u"name").toString();
        fn.returnType = o.value(u"returnType").toString();
        fn.returnsSet = o.value(u"set").toBool();
        fn.returnsRow = o.value(u"row").toBool();
        fn.returnsVoid = o.value(u"void").toBool();
        fn.readOnly = o.value(u"readOnly").toBool();
        const QStringList names = toStringList(o.value(u"names"));
        const QStringList modes = toStringList(o.value(u"modes"));
        const QStringList types = toStringList(o.value(u"types"));
        // proargnames covers every argument (OUT ones too when modes are given); proargtypes only the inputs
        qsizetype inputIndex = 0;
        // Without modes each argument is an input and the arrays line up. With modes i, o, i and
        // types integer, text, the first argument takes integer, the OUT one is skipped and the
        // third takes text, while names are still read at positions 0 and 2.
        const qsizetype total = modes.isEmpty() ? types.size() : modes.size();
        for (qsizetype i = 0; i < total; ++i) {
            const QString mode = modes.isEmpty() ? QStringLiteral("i") : modes.at(i);
            if (mode != u"i" && mode != u"b" && mode != u"v")
                continue;
            fn.args << FunctionArg{names.value(i), types.value(inputIndex++), false};
        }
        const int defaults = o.value(u"defaults").toInt();
        // Defaults belong to the last input arguments: with three arguments and one default, the
        // loop starts at index 2.
        for (qsizetype i = std::max<qsizetype>(0, fn.args.size() - defaults); i < fn.args.size(); ++i)
            fn.args[i].hasDefault = true;
        cache->functions << fn;
    }
    // The lock covers just the swap. The catalog queries ran without it, so readers could go on
    // using the old cache.
    std::lock_guard lock(g_mutex);
    g_cache = std::move(cache);
}

std::shared_ptr<const SchemaCache> schema(PgConnection &db)
{
    if (auto cache = currentCache())
        return cache;
    std::lock_guard reload(g_reloadMutex);
    // Checked again, because another thread may have finished the load while this one waited for
    // the mutex.
    if (auto cache = currentCache())
        return cache;
    reloadSchema(db);
    return currentCache();
}

std::shared_ptr<const SchemaCache> schemaKnowing(PgConnection &db, SchemaObject kind, const QString &name)
{
    std::shared_ptr<const SchemaCache> cache = schema(db);
    if (knows(*cache, kind, name))
        return cache;
    const QString probe = QString::fromUtf8(kind == SchemaObject::Relation ? kRelationExistsSql : kFunctionExistsSql);
    // PostgreSQL writes a true boolean as `t`.
    if (db.exec(probe, {name}).value(0, 0) != QStringLiteral("t"))
        return cache;
    std::lock_guard reload(g_reloadMutex);
    // The cache may have been replaced between the probe and the lock. It is not null here, since
    // schema() has loaded one above and nothing resets g_cache.
    cache = currentCache();
    if (knows(*cache, kind, name))
        return cache;
    reloadSchema(db);
    return currentCache();
}

} // namespace velmar::localbackend::rest
