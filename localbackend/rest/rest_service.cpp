/*
 * Answers a request under /rest/v1/ by compiling it into SQL that returns ready-made JSON, run in
 * one transaction as the caller. handleRest() picks a schema cache for the requested name and
 * hands over to Handler, whose run() parses the query string, checks the embed paths and
 * dispatches by method, or sends rpc/ paths to overload matching. SelectBuilder compiles select
 * lists, embeds and filters for reads and for the rows a write returns; it shares one SqlParams
 * with the surrounding statement, so placeholders are numbered across the whole text. Failures
 * travel as RestError or PgError through inTransaction(), which rolls back, up to handleRest(),
 * which turns them into the JSON error body.
 */
#include "localbackend/rest/rest_service.h"

#include "localbackend/caller_transaction.h"
#include "localbackend/pg.h"
#include "localbackend/rest/query.h"
#include "localbackend/rest/schema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <functional>

namespace velmar::localbackend
{

using namespace rest;

namespace
{

// Its length is used to cut the path: mid(size()) turns "/rest/v1/films" into "films", and
// mid(size() - 1) keeps the slash and gives "/films". The trailing slash therefore has to stay.
const QString kPrefix = QStringLiteral("/rest/v1/");
const QByteArray kObjectMediaType = QByteArrayLiteral("application/vnd.pgrst.object+json");

// The understood parts of the Prefer header. `applied` keeps the accepted items as the client
// wrote them, so that they can be echoed in Preference-Applied.
struct Preferences {
    // The code below only tests for "representation"; the other two modes share the path without a
    // body.
    QString returnMode = QStringLiteral("minimal"); // minimal | representation | headers-only
    // Stays empty when the client asks for no conflict handling, and insert() then adds no ON
    // CONFLICT clause.
    QString resolution;                             // merge-duplicates | ignore-duplicates
    bool countExact = false;
    bool missingDefault = false;
    QStringList applied;
};

// Items without '=' and items with an unknown key or value are skipped without an error and do not
// reach `applied`. When a key is repeated, the last accepted value takes effect, though each
// accepted item is echoed.
Preferences parsePreferences(const HttpRequest &req)
{
    Preferences prefs;
    for (const QByteArray &raw : req.header("prefer").split(',')) {
        const QString item = QString::fromUtf8(raw).trimmed();
        const qsizetype eq = item.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = item.left(eq).trimmed();
        const QString value = item.mid(eq + 1).trimmed();
        if (key == u"return" && (value == u"minimal" || value == u"representation" || value == u"headers-only")) {
            prefs.returnMode = value;
            prefs.applied << item;
        } else if (key == u"resolution" && (value == u"merge-duplicates" || value == u"ignore-duplicates")) {
            prefs.resolution = value;
            prefs.applied << item;
        } else if (key == u"missing" && (value == u"default" || value == u"null")) {
            prefs.missingDefault = value == u"default";
            prefs.applied << item;
        } else if (key == u"count" && (value == u"exact" || value == u"planned" || value == u"estimated")) {
            // A planned or estimated count is answered with the exact one, so all three values set
            // the same flag.
            prefs.countExact = true;
            prefs.applied << item;
        }
    }
    return prefs;
}

// Error bodies carry `details` and `hint` even when there is nothing to say; an empty text becomes
// JSON null rather than "".
QJsonValue nullable(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

HttpResponse errorResponse(const RestError &error)
{
    const QJsonObject body{{QStringLiteral("code"), error.code},
                           {QStringLiteral("message"), error.message},
                           {QStringLiteral("details"), nullable(error.details)},
                           {QStringLiteral("hint"), nullable(error.hint)}};
    HttpResponse response = HttpResponse::json(error.status, QJsonDocument(body).toJson(QJsonDocument::Compact));
    response.headers.append({QByteArrayLiteral("Proxy-Status"), "PostgREST; error=" + error.code.toUtf8()});
    return response;
}

// Maps an SQLSTATE to an HTTP status. The exact codes have to be tested before the two-character
// classes: 25006 and P0001 would otherwise fall into classes 25 and P0 and come out as 500 instead
// of 405 and 400.
int statusForSqlState(const QString &state, const QString &role)
{
    // A denied anonymous caller gets 401, because signing in might help; a caller with another
    // role gets 403.
    if (state == u"42501")
        return role == u"anon" ? 401 : 403;
    if (state == u"23503" || state == u"23505")
        return 409;
    if (state == u"P0001")
        return 400;
    if (state == u"25006")
        return 405;
    if (state == u"42883" || state == u"42P01")
        return 404;
    // A function can choose the status itself by raising an SQLSTATE made of PT and three digits:
    // PT402 gives 402. If the rest is not a number, the code falls through and ends as 400.
    if (state.startsWith(u"PT") && state.size() == 5) {
        bool ok = false;
        const int status = state.mid(2).toInt(&ok);
        if (ok)
            return status;
    }
    static const QStringList serverClasses{QStringLiteral("08"),
                                           QStringLiteral("09"),
                                           QStringLiteral("25"),
                                           QStringLiteral("2D"),
                                           QStringLiteral("2F"),
                                           QStringLiteral("38"),
                                           QStringLiteral("39"),
                                           QStringLiteral("3B"),
                                           QStringLiteral("40"),
                                           QStringLiteral("53"),
                                           QStringLiteral("54"),
                                           QStringLiteral("55"),
                                           QStringLiteral("57"),
                                           QStringLiteral("58"),
                                           QStringLiteral("F0"),
                                           QStringLiteral("HV"),
                                           QStringLiteral("P0"),
                                           QStringLiteral("XX")};
    // Of the server-side classes, 08 and 53 answer 503 and the others 500.
    if (serverClasses.contains(state.left(2)))
        return state.startsWith(u"08") || state.startsWith(u"53") ? 503 : 500;
    if (state.startsWith(u"28") || state.startsWith(u"0L") || state.startsWith(u"0P"))
        return 403;
    // The default blames the request, for instance a value that cannot be cast to its column's
    // type.
    return 400;
}

// The database's own code, message, detail and hint go to the client unchanged; only the status is
// worked out here, and for that the caller's role is needed.
RestError fromPgError(const PgError &error, const QString &role)
{
    return RestError{
        statusForSqlState(error.sqlState(), role), error.sqlState(), error.message(), error.detail(), error.hint()};
}

// For names that come from the schema cache. Unlike quoteIdent() it refuses nothing and doubles
// embedded quotes, so a catalog column named a"b becomes "a""b".
QString quoteCatalogName(const QString &name)
{
    QString escaped = name;
    escaped.replace(u'"', QStringLiteral("\"\""));
    return u'"' + escaped + u'"';
}

// The schema is spelled out, so the table found does not depend on the connection's search_path.
// quoteIdent() throws for a table name it does not accept, which also applies to embedded and
// junction tables.
QString tableRef(const TableInfo &table)
{
    return QStringLiteral("\"public\".") + quoteIdent(table.name);
}

// QJsonDocument holds only an object or an array at its top level. Any other value is therefore
// wrapped in an array and the two brackets are cut off again: the string abc is written as ["abc"]
// and returned as "abc", with its quotes.
QByteArray compactJson(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Both values are qint64 by now, so they are written into the SQL as plain digits instead of being
// bound. The result is empty or starts with a space, so it can be appended directly.
QString limitClause(const Scope &scope)
{
    QString sql;
    if (scope.limit)
        sql += QStringLiteral(" LIMIT ") + QString::number(*scope.limit);
    if (scope.offset)
        sql += QStringLiteral(" OFFSET ") + QString::number(*scope.offset);
    return sql;
}

// The condition that an embed found something.
QString nonEmpty(bool toOne, const QString &embed)
{
    // embedExpression() gives SQL NULL for a to-one embed without a row, but '[]' for an empty
    // to-many embed. A NULL test on the latter would hold for every parent row, hence the length
    // test below.
    if (toOne)
        return embed + QStringLiteral(" IS NOT NULL");
    return QStringLiteral("json_array_length(") + embed + QStringLiteral(") > 0");
}

// How an embedded table hangs on its parent. The pointers refer to entries of the SchemaCache and
// own nothing, so a Relation must not outlive the cache it was resolved from.
struct Relation {
    const ForeignKey *fk = nullptr;
    const TableInfo *child = nullptr;
    // Tells which side of the join carries the key columns: true for films embedded in directors
    // through films.director_id, false for directors embedded in films through the same key.
    bool childHoldsKey = false;
    // At most one child row is expected, so the embed is written as an object or null instead of
    // an array.
    bool toOne = false;
    // many-to-many: `fk` goes from the junction to the parent, `junctionFk` from the junction to the child
    const TableInfo *junction = nullptr;
    // Set together with `junction`; both stay null for a direct relationship.
    const ForeignKey *junctionFk = nullptr;
};

// Builds SELECT lists with embedded resources as correlated subqueries.
class SelectBuilder
{
public:
    // Keeps references only. `params` may already hold values, such as a function's arguments or a
    // write's JSON body; the placeholders added here continue after them.
    SelectBuilder(const SchemaCache &cache, const ParsedQuery &query, SqlParams &params)
        : m_cache(cache)
        , m_query(query)
        , m_params(params)
    {
    }

    // The select list of `table` under `alias`.
    QString
    selectList(const TableInfo *table, const QString &alias, const QList<SelectItem> &items, const QString &path)
    {
        // No `select` at all means all columns, for an embed written without items as well as for
        // the top level.
        if (items.isEmpty())
            return alias + QStringLiteral(".*");
        QStringList parts;
        // With select=actors() there is nothing to output besides hidden embeds. The list would be
        // empty and the SQL invalid, so such a request gets all columns of the table, added after
        // the loop.
        const bool onlyHidden = std::all_of(items.cbegin(), items.cend(), [](const SelectItem &i) {
            return i.hidden;
        });
        for (const SelectItem &item : items) {
            switch (item.kind) {
            case SelectItem::Kind::Star:
                parts << alias + QStringLiteral(".*");
                break;
            case SelectItem::Kind::Column: {
                QString expr = alias + u'.' + quoteIdent(item.name);
                if (!item.cast.isEmpty())
                    expr += QStringLiteral("::")
                            + item.cast; // validated: letters, digits and '_' only, unquoted so that `int` works
                parts << expr + QStringLiteral(" AS ") + quoteIdent(item.key());
                break;
            }
            case SelectItem::Kind::Embed: {
                // `table` is null when the rows come from a set-returning function: there is no
                // cached table whose foreign keys could be followed. Hidden embeds are refused as
                // well.
                if (!table)
                    throw RestError{400,
                                    QStringLiteral("PGRST200"),
                                    QStringLiteral("Embedding is only possible on tables"),
                                    {},
                                    {}};
                // Paths are built from output keys, so an embed with an alias is addressed by that
                // alias: stars:actors(films(*)) has the scopes "stars" and "stars.films".
                // checkEmbedScopes() and where() must build them in the same way.
                const QString childPath = path.isEmpty() ? item.key() : path + u'.' + item.key();
                // A hidden embed adds no column here; it takes effect in where(), through a null
                // test or `!inner`.
                if (!item.hidden)
                    parts << embedExpression(*table, alias, item, childPath) + QStringLiteral(" AS ")
                                 + quoteIdent(item.key());
                break;
            }
            }
        }
        if (onlyHidden)
            parts.prepend(alias + QStringLiteral(".*"));
        return parts.join(QStringLiteral(", "));
    }

    // The conditions of `path`: its filters, `embed=is.null` / `embed=not.is.null` tests and its `!inner` embeds.
    QString where(const TableInfo *table, const QString &alias, const QList<SelectItem> &items, const QString &path)
    {
        QStringList parts;
        QList<Condition> plain;
        // value() returns an empty Scope for a path without filters. The loop binds to a member of
        // that temporary, which keeps the whole Scope alive until the loop ends; fetching the list
        // through a function returning a reference would not.
        for (const Condition &condition : m_query.scopes.value(path).conditions) {
            const SelectItem *embed = nullptr;
            // The name on the left of a filter may be an embed's output key instead of a column.
            // Only conditions at the top of the list are compared; an `or=` or `and=` group goes
            // to `plain` as a whole and its names are compiled as columns.
            for (const SelectItem &item : items) {
                if (item.kind == SelectItem::Kind::Embed && item.key() == condition.column)
                    embed = &item;
            }
            const bool nullTest = !condition.isTree && condition.op == u"is"
                                  && (condition.value == u"null" || condition.value == u"not_null");
            if (!embed || !nullTest || !table) {
                plain << condition;
                continue;
            }
            const QString childPath = path.isEmpty() ? embed->key() : path + u'.' + embed->key();
            const QString found =
                nonEmpty(resolve(*table, *embed).toOne, embedExpression(*table, alias, *embed, childPath));
            // Combines the tested value with the negation. is.null gives true != false, so the
            // embed must be empty; not.is.null gives true != true, so it must have rows;
            // is.not_null gives false != false, the same as not.is.null.
            const bool wantNull = (condition.value == u"null") != condition.negate;
            parts << (wantNull ? QStringLiteral("NOT (") + found + u')' : found);
        }
        // compileConditions() returns "true" for an empty list, so the result is a usable
        // condition even when there are no filters and callers can put it straight after WHERE or
        // AND.
        parts.prepend(compileConditions(plain, alias, m_params));
        // An `!inner` embed drops parent rows for which it finds nothing. The subquery is compiled
        // a second time here, apart from the one in the select list, with its own aliases and
        // bound values. Since embedExpression() calls where() for its child, a nested `!inner`
        // narrows its parent embed in the same way.
        for (const SelectItem &item : items) {
            if (item.kind == SelectItem::Kind::Embed && item.inner && table) {
                const QString childPath = path.isEmpty() ? item.key() : path + u'.' + item.key();
                parts << nonEmpty(resolve(*table, item).toOne, embedExpression(*table, alias, item, childPath));
            }
        }
        return parts.join(QStringLiteral(" AND "));
    }

    // Finds the one foreign key path between `parent` and the embed. Three forms are tried: the
    // embed named by the parent's key column, a direct key in either direction, and, if neither
    // fits, a junction table. No result is an error, and so is more than one; the code does not
    // choose between candidates.
    Relation resolve(const TableInfo &parent, const SelectItem &item) const
    {
        QList<Relation> candidates;
        const TableInfo *child = table(item.name);
        if (!child) {
            // An embed may be named after the key column instead of the table: director_id(*) on
            // films follows the single-column key on director_id to whatever table it references.
            // This is tried only when no table has that name.
            for (const ForeignKey &fk : m_cache.foreignKeys) {
                if (fk.table == parent.name && fk.columns == QStringList{item.name})
                    candidates << Relation{&fk, table(fk.refTable), false, true};
            }
        }
        // The hint may be the constraint's name or, for single-column keys, the column on either
        // side. A table that references itself passes both tests below and adds two candidates,
        // which ends in the 300 answer unless the embed is named by its key column.
        for (const ForeignKey &fk : m_cache.foreignKeys) {
            const bool matchesHint = item.hint.isEmpty() || fk.name == item.hint
                                     || (fk.columns.size() == 1 && fk.columns.first() == item.hint)
                                     || (fk.refColumns.size() == 1 && fk.refColumns.first() == item.hint);
            if (!matchesHint)
                continue;
            if (fk.table == parent.name && fk.refTable == item.name)
                candidates << Relation{&fk, child, false, true};
            if (fk.table == item.name && fk.refTable == parent.name) {
                // If the child's key columns are also one of its unique keys, a parent can have
                // one child row at most and the embed becomes a single object. Both lists are
                // sorted because column order does not matter: a key on (b, a) matches a unique
                // key on (a, b). `key` is a copy, so the cache stays unsorted.
                bool unique = false;
                if (child) {
                    QStringList sortedFk = fk.columns;
                    sortedFk.sort();
                    for (QStringList key : child->uniqueKeys) {
                        key.sort();
                        unique = unique || key == sortedFk;
                    }
                }
                candidates << Relation{&fk, child, true, unique};
            }
        }
        // Runs only if no direct key was accepted. A hint that names the junction table makes the
        // loop above reject direct keys not matching it too, which is how a client can pick the
        // many-to-many path between tables that are also linked directly.
        if (candidates.isEmpty() && child) {
            // a junction table whose primary key holds a foreign key to each side
            for (const ForeignKey &toParent : m_cache.foreignKeys) {
                if (toParent.refTable != parent.name)
                    continue;
                const TableInfo *junction = table(toParent.table);
                if (!junction || junction == child || junction->name == parent.name)
                    continue;
                for (const ForeignKey &toChild : m_cache.foreignKeys) {
                    // The identity check matters when a table is linked to itself through a
                    // junction: both keys then reference the same table, and one key could
                    // otherwise stand for both sides.
                    if (toChild.table != junction->name || toChild.refTable != item.name || &toChild == &toParent)
                        continue;
                    const QStringList &pk = junction->primaryKey;
                    // Requiring both keys inside the primary key keeps out ordinary tables that
                    // merely happen to reference both sides.
                    const bool inKey =
                        std::all_of(toParent.columns.cbegin(),
                                    toParent.columns.cend(),
                                    [&](const QString &c) {
                                        return pk.contains(c);
                                    })
                        && std::all_of(toChild.columns.cbegin(), toChild.columns.cend(), [&](const QString &c) {
                               return pk.contains(c);
                           });
                    const bool matchesHint = item.hint.isEmpty() || item.hint == junction->name;
                    if (inKey && matchesHint)
                        candidates << Relation{&toParent, child, false, false, junction, &toChild};
                }
            }
        }
        // A candidate can have a null child when a key leads to a table that the cache does not
        // hold. This check is what lets embedExpression() dereference `child` without testing it.
        if (candidates.isEmpty() || !candidates.first().child) {
            throw RestError{400,
                            QStringLiteral("PGRST200"),
                            QStringLiteral("Could not find a relationship between '%1' and '%2' in the schema cache")
                                .arg(parent.name, item.name),
                            {},
                            {}};
        }
        if (candidates.size() > 1) {
            QStringList names;
            for (const Relation &r : candidates)
                names << r.fk->name;
            throw RestError{
                300,
                QStringLiteral("PGRST201"),
                QStringLiteral("Could not embed because more than one relationship was found for '%1' and '%2'")
                    .arg(parent.name, item.name),
                names.join(QStringLiteral(", ")),
                QStringLiteral("Try changing '%1' to one of: %2").arg(item.name, names.join(QStringLiteral(", ")))};
        }
        return candidates.first();
    }

    // Returns null for unknown names. The pointer leads into the cache itself, not to a copy.
    const TableInfo *table(const QString &name) const
    {
        const auto it = m_cache.tables.constFind(name);
        return it == m_cache.tables.constEnd() ? nullptr : &*it;
    }

private:
    // Builds one embed as a scalar subquery that refers to the parent row through `parentAlias`.
    // It recurses through selectList() and where() for the embeds inside it, and each level gets
    // its filters, order and paging from the scope stored under `path`.
    QString
    embedExpression(const TableInfo &parent, const QString &parentAlias, const SelectItem &item, const QString &path)
    {
        const Relation relation = resolve(parent, item);
        const TableInfo &child = *relation.child;
        // The number is taken before descending, so nested embeds get higher ones and aliases stay
        // distinct over the whole statement: "t1", "j1" and _e1 belong together, the next embed
        // uses 2. "t0" is left for the top level.
        const int n = ++m_counter;
        const QString alias = QStringLiteral("\"t%1\"").arg(n);
        const QString rowAlias = QStringLiteral("_e%1").arg(n);
        QStringList join;
        const ForeignKey &fk = *relation.fk;
        if (relation.junction) {
            const QString junctionAlias = QStringLiteral("\"j%1\"").arg(n);
            QStringList links;
            // Columns pair up by position, so a two-column key gives two comparisons. For a
            // junction row to count, it must match the parent here and the child in the next loop.
            for (qsizetype i = 0; i < fk.columns.size(); ++i) {
                links << junctionAlias + u'.' + quoteCatalogName(fk.columns.at(i)) + QStringLiteral(" = ") + parentAlias
                             + u'.' + quoteCatalogName(fk.refColumns.value(i));
            }
            const ForeignKey &toChild = *relation.junctionFk;
            for (qsizetype i = 0; i < toChild.columns.size(); ++i) {
                links << junctionAlias + u'.' + quoteCatalogName(toChild.columns.at(i)) + QStringLiteral(" = ") + alias
                             + u'.' + quoteCatalogName(toChild.refColumns.value(i));
            }
            // The junction is tested with EXISTS and not joined. A child linked to the parent by
            // several junction rows therefore appears once, and the junction's columns stay out of
            // "t1".*.
            join << QStringLiteral("EXISTS (SELECT 1 FROM ") + tableRef(*relation.junction) + QStringLiteral(" AS ")
                        + junctionAlias + QStringLiteral(" WHERE ") + links.join(QStringLiteral(" AND ")) + u')';
        }
        // For films.director_id referencing directors.id, embedding directors in films gives
        // "t1"."id" = "t0"."director_id", and embedding films in directors gives
        // "t1"."director_id" = "t0"."id".
        for (qsizetype i = 0; !relation.junction && i < fk.columns.size(); ++i) {
            const QString fkColumn = quoteCatalogName(fk.columns.at(i));
            const QString refColumn = quoteCatalogName(fk.refColumns.value(i));
            if (relation.childHoldsKey)
                join << alias + u'.' + fkColumn + QStringLiteral(" = ") + parentAlias + u'.' + refColumn;
            else
                join << alias + u'.' + refColumn + QStringLiteral(" = ") + parentAlias + u'.' + fkColumn;
        }
        // Values bound by the list get lower numbers than those of the condition. Nothing depends
        // on that order, since each placeholder carries its own number, but they must all go into
        // the same SqlParams.
        const QString list = selectList(&child, alias, item.children, path);
        const Scope scope = m_query.scopes.value(path);
        const QString whereSql =
            join.join(QStringLiteral(" AND ")) + QStringLiteral(" AND ") + where(&child, alias, item.children, path);
        const QString inner = QStringLiteral("SELECT ") + list + QStringLiteral(" FROM ") + tableRef(child)
                              + QStringLiteral(" AS ") + alias + QStringLiteral(" WHERE ") + whereSql + u' '
                              + compileOrder(scope.order, alias) + limitClause(scope);
        if (relation.toOne)
            return QStringLiteral("(SELECT row_to_json(%1) FROM (%2 LIMIT 1) AS %1)").arg(rowAlias, inner);
        // json_agg over no rows is NULL; coalesce turns that into an empty array, which clients
        // can iterate and nonEmpty() can measure. arg() with two arguments fills both markers in
        // one pass, so a %1 inside `inner` is left alone.
        return QStringLiteral("coalesce((SELECT json_agg(%1) FROM (%2) AS %1), '[]')").arg(rowAlias, inner);
    }

    const SchemaCache &m_cache;
    const ParsedQuery &m_query;
    SqlParams &m_params;
    // Belongs to the builder and not to a single call, because selectList() and where() contribute
    // subqueries to the same statement.
    int m_counter = 0;
};

// Refuses filters, order or paging for an embed that `select` does not contain. The builder looks
// scopes up by the paths in `select`, so a misspelt path such as actor.name=eq.X would never be
// read and the client would get unfiltered rows.
void checkEmbedScopes(const ParsedQuery &query, const QList<SelectItem> &items)
{
    // The empty path is the top level, which exists in every request.
    QSet<QString> known{QString()};
    // A std::function because the lambda calls itself by name to descend into nested embeds.
    std::function<void(const QList<SelectItem> &, const QString &)> collect = [&](const QList<SelectItem> &list,
                                                                                  const QString &path) {
        for (const SelectItem &item : list) {
            if (item.kind != SelectItem::Kind::Embed)
                continue;
            const QString p = path.isEmpty() ? item.key() : path + u'.' + item.key();
            known.insert(p);
            collect(item.children, p);
        }
    };
    collect(items, {});
    for (auto it = query.scopes.constBegin(); it != query.scopes.constEnd(); ++it) {
        if (!known.contains(it.key())) {
            throw RestError{
                400,
                QStringLiteral("PGRST108"),
                QStringLiteral("'%1' is not an embedded resource in this request").arg(it.key()),
                {},
                QStringLiteral("Verify that '%1' is included in the 'select' query parameter.").arg(it.key())};
        }
    }
}

// A result in the form the response needs: the database has already built the JSON text, and the
// count comes separately so that the text need not be parsed.
struct Shaped {
    QByteArray json; // a JSON array
    qint64 rows = 0;
};

// The first row of a statement that yields (json, row count).
Shaped shapedFrom(const PgResult &result)
{
    // Database values arrive as optional texts. A NULL in the first column, which write() selects
    // when no rows are wanted back, becomes an empty array.
    return Shaped{result.value(0, 0).value_or(QStringLiteral("[]")).toUtf8(),
                  result.value(0, 1).value_or(QStringLiteral("0")).toLongLong()};
}

// Looks for the media type anywhere in Accept, so it is also found within a longer list.
bool wantsObject(const HttpRequest &req)
{
    return req.header("accept").contains(kObjectMediaType);
}

// The body for a shaped result: the array, or its single row for the singular media type.
HttpResponse shapedResponse(int status, const Shaped &shaped, bool singular)
{
    if (!singular)
        return HttpResponse::json(status, shaped.json);
    // Neither zero nor several rows can be shown as one object. For a write the exception comes
    // while the transaction is still open, because execLast() held back the commit, so
    // inTransaction() undoes the change.
    if (shaped.rows != 1) {
        throw RestError{406,
                        QStringLiteral("PGRST116"),
                        QStringLiteral("Cannot coerce the result to a single JSON object"),
                        QStringLiteral("The result contains %1 rows").arg(shaped.rows),
                        {}};
    }
    // Only here is the database's JSON parsed, to take the single row out of its array.
    const QJsonArray rows = QJsonDocument::fromJson(shaped.json).array();
    HttpResponse response{status, {}, compactJson(rows.first())};
    response.headers.append({QByteArrayLiteral("Content-Type"), kObjectMediaType + "; charset=utf-8"});
    return response;
}

// Serves one request. inTransaction() must surround each method that talks to the database,
// because it sets the caller's identity and the read-only flag that execLast() relies on.
class Handler
{
public:
    Handler(PgConnection &db, const RequestContext &ctx, const HttpRequest &req, const SchemaCache &cache)
        : m_db(db)
        , m_ctx(ctx)
        , m_req(req)
        , m_cache(cache)
        , m_prefs(parsePreferences(req))
    {
    }

    HttpResponse run()
    {
        const QString rest = m_req.path.mid(kPrefix.size());
        if (rest.startsWith(QStringLiteral("rpc/")))
            return rpc(rest.mid(4));
        // Checked before the lookup so that a malformed name gets the same 404 as an unknown
        // table.
        if (!isValidIdentifier(rest)) {
            throw RestError{404,
                            QStringLiteral("PGRST205"),
                            QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(rest),
                            {},
                            {}};
        }
        const auto it = m_cache.tables.constFind(rest);
        if (it == m_cache.tables.constEnd()) {
            throw RestError{404,
                            QStringLiteral("PGRST205"),
                            QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(rest),
                            {},
                            {}};
        }
        // Refers into the cache, which handleRest() keeps alive. The lambdas below capture it and
        // `query` by reference, which works because they are run before this method returns.
        const TableInfo &table = *it;
        ParsedQuery query = parseQuery(decodeQueryString(m_req.rawQuery));
        // Done before any transaction is opened, so a bad path is refused without running a
        // statement on the connection here.
        checkEmbedScopes(query, query.select);
        const QByteArray method = m_req.method;
        // The Range header pages a GET only; HEAD pays attention to `limit` and `offset` alone.
        if (method == "GET")
            applyRangeHeader(query);
        if (method == "GET" || method == "HEAD")
            return inTransaction(true, [&] {
                return read(table, query);
            });
        if (method == "POST")
            return inTransaction(false, [&] {
                return insert(table, query);
            });
        if (method == "PATCH")
            return inTransaction(false, [&] {
                return update(table, query);
            });
        if (method == "DELETE")
            return inTransaction(false, [&] {
                return remove(table, query);
            });
        throw RestError{405,
                        QStringLiteral("PGRST117"),
                        QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromUtf8(method)),
                        {},
                        {}};
    }

private:
    template <typename F>
    HttpResponse inTransaction(bool readOnly, F &&body)
    {
        // Has to be set before `body` runs, since execLast() reads it to decide about the early
        // commit.
        m_readOnly = readOnly;
        // BEGIN is queued instead of executed on its own. If `body` then runs no statement, as
        // with a PATCH of {}, no transaction has started and the queue is emptied below.
        m_db.queue(readOnly ? QStringLiteral("BEGIN READ ONLY") : QStringLiteral("BEGIN"));
        try {
            // Comes before `body`, so that the statements there run with the caller's rights. The
            // path is passed with its slash but without the prefix, such as /films.
            actAsCaller(m_db, m_ctx, m_req.method, m_req.path.mid(kPrefix.size() - 1));
            HttpResponse response = body();
            // The body may have ended the transaction with its last statement (execLast()) or run none at all.
            if (m_db.inTransaction())
                m_db.commit();
            else
                m_db.discardQueued();
            return response;
        } catch (...) {
            // A failing rollback, for example on a lost connection, must not replace the original
            // error. Its exception is swallowed, and the `throw` after it passes on the first one.
            try {
                m_db.rollback();
            } catch (...) {
            }
            throw;
        }
    }

    // Runs the transaction's last statement, with COMMIT in the same round trip when nothing that follows can
    // still undo the request: a read-only transaction, or an answer that is not the single-object form (whose
    // row-count check must be able to roll a write back).
    PgResult execLast(const QString &sql, const QVariantList &params)
    {
        if (m_readOnly || !wantsObject(m_req))
            return m_db.execAndCommit(sql, params);
        // The transaction stays open here; inTransaction() commits it once the response has been
        // built without an exception.
        return m_db.exec(sql, params);
    }

    // `Range: 0-24` (items) as offset and limit, unless the query sets them itself.
    void applyRangeHeader(ParsedQuery &query) const
    {
        const QByteArray range = m_req.header("range").trimmed();
        const qsizetype dash = range.indexOf('-');
        // A header without a dash, or one starting with it such as "-5", is ignored and not
        // refused; so is a first number that does not parse.
        if (range.isEmpty() || dash <= 0)
            return;
        Scope &root = query.scopes[QString()];
        // Either of the two in the query string switches the header off entirely, so the two
        // sources are never mixed.
        if (root.limit || root.offset)
            return;
        bool okFirst = false;
        const qint64 first = range.left(dash).toLongLong(&okFirst);
        if (!okFirst || first < 0)
            return;
        root.offset = first;
        bool okLast = false;
        const qint64 last = range.mid(dash + 1).toLongLong(&okLast);
        // Both ends are included, so 0-24 gives offset 0 and limit 25. An open range such as 10-
        // leaves the limit unset and returns everything from offset 10 on.
        if (okLast && last >= first)
            root.limit = last - first + 1;
    }

    void addPreferenceApplied(HttpResponse &response) const
    {
        if (!m_prefs.applied.isEmpty())
            response.headers.append(
                {QByteArrayLiteral("Preference-Applied"), m_prefs.applied.join(QStringLiteral(", ")).toUtf8()});
    }

    HttpResponse read(const TableInfo &table, const ParsedQuery &query)
    {
        return readFrom(&table, tableRef(table), query);
    }

    // GET on a table or on a set-returning function (`source` is the FROM item without alias).
    HttpResponse readFrom(const TableInfo *table,
                          const QString &source,
                          const ParsedQuery &query,
                          const QVariantList &sourceParams = {})
    {
        const QString alias = QStringLiteral("\"t0\"");
        const Scope &root = query.root();
        // A function's arguments go in first, because the call text in `source` already contains
        // $1, $2 and so on. Filter values have to be numbered after them.
        SqlParams params;
        for (const QVariant &p : sourceParams)
            params.add(p);
        SelectBuilder builder(m_cache, query, params);
        const QString list = builder.selectList(table, alias, query.select, {});
        const QString where = builder.where(table, alias, query.select, {});
        // The inner query filters, sorts and pages; the outer one folds its rows into a JSON array
        // and counts them. That count covers the page, not all matching rows. A single result row
        // comes back, whatever the page size.
        const QString sql = QStringLiteral("SELECT coalesce(json_agg(_r), '[]')::text, count(*) FROM (SELECT ") + list
                            + QStringLiteral(" FROM ") + source + QStringLiteral(" AS ") + alias
                            + QStringLiteral(" WHERE ") + where + u' ' + compileOrder(root.order, alias)
                            + limitClause(root) + QStringLiteral(") AS _r");
        // With an exact count another statement follows in the same transaction, so the first one
        // must not commit.
        const Shaped shaped =
            shapedFrom(m_prefs.countExact ? m_db.exec(sql, params.values()) : execLast(sql, params.values()));

        std::optional<qint64> total;
        if (m_prefs.countExact) {
            // Starts again with fresh parameters. The select list may have bound values for
            // filters inside embeds that the count query does not contain, and its placeholders
            // have to match its own value list. Limit and offset are left out on purpose, so the
            // count covers all matches. For a function source, the function is called a second
            // time.
            SqlParams countParams;
            for (const QVariant &p : sourceParams)
                countParams.add(p);
            SelectBuilder countBuilder(m_cache, query, countParams);
            const QString countWhere = countBuilder.where(table, alias, query.select, {});
            const PgResult count = m_db.exec(QStringLiteral("SELECT count(*) FROM ") + source + QStringLiteral(" AS ")
                                                 + alias + QStringLiteral(" WHERE ") + countWhere,
                                             countParams.values());
            total = count.value(0, 0).value_or(QStringLiteral("0")).toLongLong();
        }
        const qint64 offset = root.offset.value_or(0);
        const QString totalText = total ? QString::number(*total) : QStringLiteral("*");
        int status = 200;
        if (total && offset > 0 && offset >= *total && *total > 0) {
            throw RestError{
                416,
                QStringLiteral("PGRST103"),
                QStringLiteral("Requested range not satisfiable"),
                QStringLiteral("An offset of %1 was requested, but there are only %2 rows.").arg(offset).arg(*total),
                {}};
        }
        // With offset 10, limit 5 and 40 matches, the answer is 206 with the range 10-14/40.
        // Without a known total the status stays 200.
        if (total && shaped.rows < *total)
            status = 206;
        // The inner brackets are needed: u'*' + u'/' would add two character codes as integers
        // instead of joining text.
        const QString range = shaped.rows == 0
                                  ? u'*' + (u'/' + totalText)
                                  : QStringLiteral("%1-%2/%3").arg(offset).arg(offset + shaped.rows - 1).arg(totalText);
        HttpResponse response = shapedResponse(status, shaped, wantsObject(m_req));
        response.headers.append({QByteArrayLiteral("Content-Range"), range.toUtf8()});
        addPreferenceApplied(response);
        // HEAD runs the full query so that status and headers match its result, then drops the
        // body.
        if (m_req.method == "HEAD")
            response.body.clear();
        return response;
    }

    // Refuses columns the cached table does not have. insert() depends on this when it
    // dereferences the result of table.column() for the column defaults.
    static void checkColumns(const TableInfo &table, const QStringList &columns)
    {
        for (const QString &c : columns) {
            if (!isValidIdentifier(c) || !table.column(c)) {
                throw RestError{
                    400,
                    QStringLiteral("PGRST204"),
                    QStringLiteral("Could not find the '%1' column of '%2' in the schema cache").arg(c, table.name),
                    {},
                    {}};
            }
        }
    }

    // Returns either an array or an object, so callers have just two cases to tell apart. An empty
    // body is an error; rpc() tests for that beforehand, because a function may take no arguments.
    QJsonValue parseBody() const
    {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(m_req.body, &error);
        if (m_req.body.trimmed().isEmpty() || error.error != QJsonParseError::NoError) {
            throw RestError{400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"), {}, {}};
        }
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }

    // Runs a data-changing statement `dml` (without RETURNING) and shapes the answer.
    HttpResponse
    write(const TableInfo &table, const ParsedQuery &query, const QString &dml, SqlParams &params, int createdStatus)
    {
        // `dml` must name its target table "t0", as the RETURNING clause below refers to it, and
        // its values must already be in `params`, so that embeds in the select list are numbered
        // after them.
        const bool representation = m_prefs.returnMode == u"representation";
        Shaped shaped;
        if (representation) {
            const QString alias = QStringLiteral("\"t0\"");
            SelectBuilder builder(m_cache, query, params);
            const QString list = builder.selectList(&table, alias, query.select, {});
            // the rows as the table has them, plus whether each was inserted (xmax 0) or updated by an upsert
            const bool upsert = createdStatus == 201 && m_prefs.resolution == u"merge-duplicates";
            // PostgreSQL leaves xmax at 0 in a newly inserted row, while a row changed through DO
            // UPDATE has a non-zero one. Only a merging upsert needs the test.
            const QString insertedTest = upsert ? QStringLiteral("(\"t0\".xmax = 0)") : QStringLiteral("true");
            // Lists the table's own columns so that the helper column _inserted does not show up
            // in "t0".* and from there in the client's JSON.
            QStringList rowColumns;
            for (const ColumnInfo &c : table.columns)
                rowColumns << quoteCatalogName(c.name);
            // The rows are read from _w and not from the table: all parts of a WITH statement see
            // the same snapshot, so a plain SELECT beside the change would still find the old
            // state. The third result column counts the rows that were really inserted.
            const QString sql = QStringLiteral("WITH _w AS (") + dml + QStringLiteral(" RETURNING \"t0\".*, ")
                                + insertedTest + QStringLiteral(" AS _inserted) ")
                                + QStringLiteral("SELECT coalesce(json_agg(_r), '[]')::text, count(*), (SELECT "
                                                 "count(*) FROM _w WHERE _inserted) FROM (SELECT ")
                                + list + QStringLiteral(" FROM (SELECT ") + rowColumns.join(QStringLiteral(", "))
                                + QStringLiteral(" FROM _w) AS ") + alias + QStringLiteral(") AS _r");
            const PgResult result = execLast(sql, params.values());
            shaped = Shaped{result.value(0, 0).value_or(QStringLiteral("[]")).toUtf8(),
                            result.value(0, 1).value_or(QStringLiteral("0")).toLongLong()};
            // An upsert answers 200 only if it touched rows and inserted none. With three rows of
            // which one is new, it stays 201. The comparison is with a text because result values
            // arrive as text.
            if (upsert && shaped.rows > 0 && result.value(0, 2).value_or(QString()) == u"0")
                createdStatus = 200;
        } else {
            // RETURNING 1 names no column, so counting the rows does not itself ask for the right
            // to select them. The NULL fills the place of the JSON that shapedFrom() expects.
            const QString sql =
                QStringLiteral("WITH _w AS (") + dml + QStringLiteral(" RETURNING 1) SELECT NULL, count(*) FROM _w");
            shaped = shapedFrom(execLast(sql, params.values()));
        }
        HttpResponse response;
        const bool singular = wantsObject(m_req);
        if (representation) {
            response = shapedResponse(createdStatus, shaped, singular);
        } else {
            // The single-object form is enforced even when no body is sent back. The commit is
            // still pending, so a PATCH that hits two rows is rolled back.
            if (singular && shaped.rows != 1) {
                throw RestError{406,
                                QStringLiteral("PGRST116"),
                                QStringLiteral("Cannot coerce the result to a single JSON object"),
                                QStringLiteral("The result contains %1 rows").arg(shaped.rows),
                                {}};
            }
            // Without a body an insert answers 201, an upsert that merely updated rows included,
            // and an update or delete answers 204.
            response.status = createdStatus == 201 ? 201 : 204;
        }
        const QString total = m_prefs.countExact ? QString::number(shaped.rows) : QStringLiteral("*");
        const QString range = m_req.method == "PATCH" && shaped.rows > 0
                                  ? QStringLiteral("0-%1/%2").arg(shaped.rows - 1).arg(total)
                                  : QStringLiteral("*/") + total;
        response.headers.append({QByteArrayLiteral("Content-Range"), range.toUtf8()});
        addPreferenceApplied(response);
        return response;
    }

    // Builds one INSERT for all rows and hands it to write(). A single object is treated as an
    // array of one. The rows travel as one JSON parameter that the database unpacks, so the number
    // of placeholders does not grow with the number of rows.
    HttpResponse insert(const TableInfo &table, const ParsedQuery &query)
    {
        const QJsonValue body = parseBody();
        QJsonArray rows;
        if (body.isArray())
            rows = body.toArray();
        else if (body.isObject())
            rows.append(body);
        QStringList columns = query.columns;
        // Without `columns=`, the first object decides the column list and the others must have
        // the same keys. A key missing from a later row would otherwise be stored as NULL
        // unnoticed. With `columns=` the list is fixed by the client and keys outside it are
        // ignored.
        if (columns.isEmpty() && !rows.isEmpty()) {
            columns = rows.first().toObject().keys();
            QStringList sorted = columns;
            sorted.sort();
            for (const QJsonValue &row : rows) {
                if (!row.isObject()) {
                    throw RestError{
                        400, QStringLiteral("PGRST102"), QStringLiteral("All object keys must match"), {}, {}};
                }
                QStringList keys = row.toObject().keys();
                keys.sort();
                if (keys != sorted)
                    throw RestError{
                        400, QStringLiteral("PGRST102"), QStringLiteral("All object keys must match"), {}, {}};
            }
        }
        checkColumns(table, columns);
        SqlParams params;
        QString dml = QStringLiteral("INSERT INTO ") + tableRef(table) + QStringLiteral(" AS \"t0\"");
        QStringList quoted;
        for (const QString &c : columns)
            quoted << quoteIdent(c);
        // An empty array still produces a valid statement that inserts nothing, so the answer
        // takes the same way through write() as any other insert.
        if (rows.isEmpty()) {
            dml += QStringLiteral(" SELECT * FROM ") + tableRef(table) + QStringLiteral(" WHERE false");
        } else if (columns.isEmpty()) {
            // The body {} names no column and creates one row of defaults. DEFAULT VALUES cannot
            // create several, so [{},{}] is refused.
            if (rows.size() != 1)
                throw RestError{
                    400, QStringLiteral("PGRST102"), QStringLiteral("Rows without columns cannot be inserted"), {}, {}};
            dml += QStringLiteral(" DEFAULT VALUES");
        } else if (m_prefs.missingDefault && !query.columns.isEmpty()) {
            // keys an object leaves out take the column default instead of NULL
            QStringList values;
            // The test is for the key's presence, not its value: with columns=a,b the object
            // {"a":1} gets b's default, while {"a":1,"b":null} stores NULL. This branch requires
            // `columns=`, since otherwise all rows have equal keys and none can be missing.
            for (const QString &c : columns) {
                const ColumnInfo *column = table.column(c);
                // The default is an SQL expression from the catalog and is placed in the statement
                // as it is; binding it would insert its text instead of its result.
                const QString fallback = column->defaultExpr.isEmpty() ? QStringLiteral("NULL") : column->defaultExpr;
                // c is a validated identifier, so it can stand in a string literal
                values << QStringLiteral("CASE WHEN _j.v::jsonb ? '%1' THEN _b.%2 ELSE %3 END")
                              .arg(c, quoteIdent(c), fallback);
            }
            // Ordinality numbers the array's elements, so that the rows are inserted in the order
            // of the request. json_populate_record converts each object to the table's column
            // types.
            dml += QStringLiteral(" (") + quoted.join(QStringLiteral(", ")) + QStringLiteral(") SELECT ")
                   + values.join(QStringLiteral(", ")) + QStringLiteral(" FROM json_array_elements(")
                   + params.add(QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact)))
                   + QStringLiteral("::json) WITH ORDINALITY AS _j(v, n), LATERAL json_populate_record(NULL::")
                   + tableRef(table) + QStringLiteral(", _j.v) AS _b ORDER BY _j.n");
        } else {
            // The same list names the target columns and picks them from the converted records, so
            // the two sides line up.
            const QString list = quoted.join(QStringLiteral(", "));
            dml += QStringLiteral(" (") + list + QStringLiteral(") SELECT ") + list
                   + QStringLiteral(" FROM json_populate_recordset(NULL::") + tableRef(table) + u','
                   + params.add(QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact)))
                   + QStringLiteral("::json) AS _b");
        }
        if (!m_prefs.resolution.isEmpty() && !rows.isEmpty()) {
            // An explicit on_conflict replaces the primary key as the conflict target and is not
            // combined with it.
            const QStringList target = query.onConflict.isEmpty() ? table.primaryKey : query.onConflict;
            QStringList targetQuoted;
            for (const QString &c : target)
                targetQuoted << quoteIdent(c);
            QStringList sets;
            for (const QString &c : columns)
                sets << quoteIdent(c) + QStringLiteral(" = EXCLUDED.") + quoteIdent(c);
            // `sets` is empty for the body {}: there is nothing to overwrite, so a merge turns
            // into DO NOTHING. Without a target, DO NOTHING applies to a conflict on any unique
            // constraint.
            if (m_prefs.resolution == u"ignore-duplicates" || sets.isEmpty()) {
                dml += QStringLiteral(" ON CONFLICT ");
                if (!targetQuoted.isEmpty())
                    dml += u'(' + targetQuoted.join(QStringLiteral(", ")) + QStringLiteral(") ");
                dml += QStringLiteral("DO NOTHING");
            } else {
                // Unlike DO NOTHING, DO UPDATE needs a conflict target in PostgreSQL, so a table
                // without a primary key requires on_conflict.
                if (targetQuoted.isEmpty()) {
                    throw RestError{400,
                                    QStringLiteral("PGRST100"),
                                    QStringLiteral("An upsert needs a primary key or on_conflict"),
                                    {},
                                    {}};
                }
                dml += QStringLiteral(" ON CONFLICT (") + targetQuoted.join(QStringLiteral(", "))
                       + QStringLiteral(") DO UPDATE SET ") + sets.join(QStringLiteral(", "));
            }
        }
        return write(table, query, dml, params, 201);
    }

    // Changes the rows matching the top-level filters; only the keys present in the body are set,
    // so other columns keep their values. An array is refused, as there is one set of new values
    // for all rows.
    HttpResponse update(const TableInfo &table, const ParsedQuery &query)
    {
        const QJsonValue body = parseBody();
        if (!body.isObject())
            throw RestError{400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"), {}, {}};
        const QJsonObject object = body.toObject();
        const QStringList columns = object.keys();
        checkColumns(table, columns);
        SqlParams params;
        if (columns.isEmpty()) {
            // nothing to change: answered as if no row matched
            HttpResponse response =
                m_prefs.returnMode == u"representation" ? HttpResponse::json(200, "[]") : HttpResponse{204, {}, {}};
            return response;
        }
        QStringList sets;
        for (const QString &c : columns)
            sets << quoteIdent(c) + QStringLiteral(" = _b.") + quoteIdent(c);
        // The body is converted to a one-row record _b, which joins with every target row. Which
        // `params` call is evaluated first does not matter, because each returns its own number.
        // Without filters the condition is "true" and the update covers all rows the caller may
        // change.
        const QString dml = QStringLiteral("UPDATE ") + tableRef(table) + QStringLiteral(" AS \"t0\" SET ")
                            + sets.join(QStringLiteral(", ")) + QStringLiteral(" FROM json_populate_record(NULL::")
                            + tableRef(table) + u','
                            + params.add(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)))
                            + QStringLiteral("::json) AS _b WHERE ")
                            + compileConditions(query.root().conditions, QStringLiteral("\"t0\""), params);
        return write(table, query, dml, params, 200);
    }

    // As in update(), a request without filters compiles to WHERE true and so covers all rows the
    // caller may delete.
    HttpResponse remove(const TableInfo &table, const ParsedQuery &query)
    {
        SqlParams params;
        const QString dml = QStringLiteral("DELETE FROM ") + tableRef(table) + QStringLiteral(" AS \"t0\" WHERE ")
                            + compileConditions(query.root().conditions, QStringLiteral("\"t0\""), params);
        return write(table, query, dml, params, 200);
    }

    // --- functions ---

    HttpResponse rpc(const QString &name)
    {
        // Overloads share a name and are told apart later by their argument names. The pointers
        // refer to the cache.
        QList<const FunctionInfo *> overloads;
        for (const FunctionInfo &fn : m_cache.functions) {
            if (fn.name == name)
                overloads << &fn;
        }
        const bool isGet = m_req.method == "GET" || m_req.method == "HEAD";
        if (!isGet && m_req.method != "POST") {
            throw RestError{405,
                            QStringLiteral("PGRST101"),
                            QStringLiteral("Cannot use the %1 method on RPC").arg(QString::fromUtf8(m_req.method)),
                            {},
                            {}};
        }
        QJsonObject args;
        QJsonValue wholeBody;
        QList<QPair<QString, QString>> rest;
        if (isGet) {
            // A GET mixes arguments and filters in one query string. A key that is an argument of
            // any overload counts as an argument, because the matching overload is not known yet;
            // everything else is left for parseQuery().
            QSet<QString> argNames;
            for (const FunctionInfo *fn : overloads) {
                for (const FunctionArg &a : fn->args)
                    argNames.insert(a.name);
            }
            for (const auto &pair : decodeQueryString(m_req.rawQuery)) {
                if (argNames.contains(pair.first))
                    args.insert(pair.first, pair.second);
                else
                    rest << pair;
            }
        } else {
            rest = decodeQueryString(m_req.rawQuery);
            if (!m_req.body.trimmed().isEmpty()) {
                wholeBody = parseBody();
                // An array has no argument names, so it leaves `args` empty; `wholeBody` keeps it
                // for a function that takes the document as a whole.
                args = wholeBody.toObject();
            } else {
                wholeBody = QJsonObject();
            }
        }
        const QStringList keys = args.keys();
        const FunctionInfo *match = nullptr;
        bool passWholeBody = false;
        // An overload fits if every argument without a default is given and no unknown key is left
        // over. For f(a, b default 0), {a} and {a,b} fit, while {b} and {a,c} do not. The first
        // fit in cache order wins.
        for (const FunctionInfo *fn : overloads) {
            bool ok = true;
            QSet<QString> names;
            for (const FunctionArg &a : fn->args) {
                names.insert(a.name);
                if (!a.hasDefault && !args.contains(a.name))
                    ok = false;
            }
            for (const QString &k : keys)
                ok = ok && names.contains(k);
            if (ok) {
                match = fn;
                break;
            }
        }
        // Second chance for a request with a body: a function with one unnamed json or jsonb
        // parameter receives the whole document. Matching by name comes first, so it takes
        // precedence.
        if (!match && !isGet) {
            for (const FunctionInfo *fn : overloads) {
                if (fn->args.size() == 1 && fn->args.first().name.isEmpty()
                    && (fn->args.first().type == u"json" || fn->args.first().type == u"jsonb")) {
                    match = fn;
                    passWholeBody = true;
                }
            }
        }
        if (!match) {
            QStringList sortedKeys = keys;
            sortedKeys.sort();
            throw RestError{
                404,
                QStringLiteral("PGRST202"),
                QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
                    .arg(name, sortedKeys.join(QStringLiteral(", "))),
                QStringLiteral("Searched for the function public.%1 with parameters %2 or with a single unnamed "
                               "json/jsonb parameter, but no matches were found in the schema cache.")
                    .arg(name, sortedKeys.join(QStringLiteral(", "))),
                {}};
        }
        const ParsedQuery query = parseQuery(rest);
        // These values are numbered from $1 on their own. readFrom() copies them to the front of
        // its own parameters, which keeps the numbers in the call text right.
        QVariantList callParams;
        QStringList callArgs;
        auto placeholder = [&](const QVariant &v) -> QString {
            callParams << v;
            return u'$' + QString::number(callParams.size());
        };
        if (passWholeBody) {
            callArgs << placeholder(QString::fromUtf8(compactJson(wholeBody))) + QStringLiteral("::")
                            + match->args.first().type;
        } else {
            // Arguments are passed by name ("a" := $1::integer), so one that is left out can be
            // skipped in any position and takes its default.
            for (const FunctionArg &a : match->args) {
                if (!args.contains(a.name))
                    continue;
                const QJsonValue v = args.value(a.name);
                QString expr;
                const bool isJson = a.type == u"json" || a.type == u"jsonb";
                // JSON null becomes SQL NULL, for json parameters too. The cast gives it a type,
                // which PostgreSQL can use to choose between overloads.
                if (v.isNull() || v.isUndefined()) {
                    expr = QStringLiteral("NULL::") + a.type;
                } else if (isGet) {
                    // query-string arguments are PostgreSQL literals ({1,2} for arrays, JSON text for json)
                    expr = placeholder(v.toString()) + QStringLiteral("::") + a.type;
                } else if (isJson) {
                    // Tested before arrays and strings, because a json parameter needs the value
                    // as JSON text: the string abc has to arrive as "abc" with its quotes.
                    expr = placeholder(QString::fromUtf8(compactJson(v))) + QStringLiteral("::") + a.type;
                } else if (v.isArray() && a.type.endsWith(QStringLiteral("[]"))) {
                    // PostgreSQL does not read [1,2] as an array literal, so the database unpacks
                    // the JSON and collects the elements as text before casting them to the wanted
                    // array type.
                    expr = QStringLiteral("ARRAY(SELECT json_array_elements_text(")
                           + placeholder(QString::fromUtf8(compactJson(v))) + QStringLiteral("::json))::") + a.type;
                } else if (v.isString()) {
                    expr = placeholder(v.toString()) + QStringLiteral("::") + a.type;
                } else {
                    // Left for numbers and booleans, among others: their JSON text, such as 5 or
                    // true, is also what PostgreSQL accepts as input for the type.
                    expr = placeholder(QString::fromUtf8(compactJson(v))) + QStringLiteral("::") + a.type;
                }
                callArgs << quoteCatalogName(a.name) + QStringLiteral(" := ") + expr;
            }
        }
        const QString call = QStringLiteral("\"public\".") + quoteCatalogName(match->name) + u'('
                             + callArgs.join(QStringLiteral(", ")) + u')';
        // A GET runs read-only whatever the function is declared as. If it tries to write,
        // PostgreSQL raises 25006, which statusForSqlState() turns into 405. A function marked
        // read-only in the cache gets the same transaction for a POST.
        const bool readOnly = isGet || match->readOnly;
        return inTransaction(readOnly, [&]() -> HttpResponse {
            if (match->returnsVoid) {
                execLast(QStringLiteral("SELECT ") + call, callParams);
                return HttpResponse{204, {}, {}};
            }
            // Only functions returning a set of rows support select, filters, order and paging;
            // they go through readFrom() with a null table, so embeds are refused. The other kinds
            // below ignore the parsed query.
            if (match->returnsRow && match->returnsSet) {
                checkEmbedScopes(query, query.select);
                return readFrom(nullptr, call, query, callParams);
            }
            if (match->returnsRow) {
                const PgResult r = execLast(
                    QStringLiteral("SELECT to_json(_r)::text FROM ") + call + QStringLiteral(" AS _r"), callParams);
                return HttpResponse::json(200, r.value(0, 0).value_or(QStringLiteral("null")).toUtf8());
            }
            // A set of plain values: the alias _r(_v) names the single column, so the answer is an
            // array such as [1,2,3] and not an array of objects.
            if (match->returnsSet) {
                const PgResult r = execLast(QStringLiteral("SELECT coalesce(json_agg(_v), '[]')::text FROM ") + call
                                                + QStringLiteral(" AS _r(_v)"),
                                            callParams);
                return HttpResponse::json(200, r.value(0, 0).value_or(QStringLiteral("[]")).toUtf8());
            }
            const PgResult r =
                execLast(QStringLiteral("SELECT to_json(") + call + QStringLiteral(")::text"), callParams);
            // to_json of an SQL NULL is NULL again, which is sent as the JSON value null.
            return HttpResponse::json(200, r.value(0, 0).value_or(QStringLiteral("null")).toUtf8());
        });
    }

    PgConnection &m_db;
    const RequestContext &m_ctx;
    const HttpRequest &m_req;
    // Borrowed from handleRest(), whose shared pointer outlives this object; the table, key and
    // function pointers used above depend on it.
    const SchemaCache &m_cache;
    Preferences m_prefs;
    bool m_readOnly = false; // of the open transaction
};

} // namespace

// Entry point. RestError and PgError end here as JSON error responses; other exceptions pass on to
// the caller.
HttpResponse handleRest(PgConnection &db, const RequestContext &ctx, const HttpRequest &req)
{
    try {
        if (!req.path.startsWith(kPrefix))
            throw RestError{404, QStringLiteral("PGRST205"), QStringLiteral("Not found"), {}, {}};
        // A name the cache does not know may be a table or function created since the last load.
        const QString target = req.path.mid(kPrefix.size());
        const bool isRpc = target.startsWith(QStringLiteral("rpc/"));
        const QString name = isRpc ? target.mid(4) : target;
        // Only a valid identifier is worth asking about by name; other requests use the cache as
        // it is and are refused in run(). Holding the shared pointer here keeps this cache alive
        // until the response is complete.
        const std::shared_ptr<const SchemaCache> cache =
            isValidIdentifier(name) ? schemaKnowing(db, isRpc ? SchemaObject::Function : SchemaObject::Relation, name)
                                    : schema(db);
        Handler handler(db, ctx, req, *cache);
        return handler.run();
    } catch (const RestError &error) {
        return errorResponse(error);
    } catch (const PgError &error) {
        // The role goes along because a refused permission is answered differently for anonymous
        // callers.
        return errorResponse(fromPgError(error, ctx.role));
    }
}

} // namespace velmar::localbackend
