#include "localbackend/rest/schema.h"

#include "localbackend/pg.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace velmar::localbackend::rest
{

namespace
{

std::mutex g_mutex;
std::shared_ptr<const SchemaCache> g_cache;

QJsonArray queryJson(PgConnection &db, const QString &sql)
{
    const PgResult result = db.exec(sql);
    return QJsonDocument::fromJson(result.value(0, 0).value_or(QStringLiteral("[]")).toUtf8()).array();
}

QStringList toStringList(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray())
        out << v.toString();
    return out;
}

const char *const kColumnsSql = R"sql(
SELECT coalesce(json_agg(json_build_object(
    'table', c.relname, 'column', a.attname, 'type', format_type(a.atttypid, a.atttypmod),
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

} // namespace

const ColumnInfo *TableInfo::column(const QString &name) const
{
    for (const ColumnInfo &c : columns) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

void reloadSchema(PgConnection &db)
{
    auto cache = std::make_shared<SchemaCache>();
    for (const QJsonValue &v : queryJson(db, QString::fromUtf8(kColumnsSql))) {
        const QJsonObject o = v.toObject();
        TableInfo &table = cache->tables[o.value(u"table").toString()];
        table.name = o.value(u"table").toString();
        table.columns << ColumnInfo{
            o.value(u"column").toString(), o.value(u"type").toString(), o.value(u"default").toString()};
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
        const qsizetype total = modes.isEmpty() ? types.size() : modes.size();
        for (qsizetype i = 0; i < total; ++i) {
            const QString mode = modes.isEmpty() ? QStringLiteral("i") : modes.at(i);
            if (mode != u"i" && mode != u"b" && mode != u"v")
                continue;
            fn.args << FunctionArg{names.value(i), types.value(inputIndex++), false};
        }
        const int defaults = o.value(u"defaults").toInt();
        for (qsizetype i = std::max<qsizetype>(0, fn.args.size() - defaults); i < fn.args.size(); ++i)
            fn.args[i].hasDefault = true;
        cache->functions << fn;
    }
    std::lock_guard lock(g_mutex);
    g_cache = std::move(cache);
}

std::shared_ptr<const SchemaCache> schema(PgConnection &db)
{
    {
        std::lock_guard lock(g_mutex);
        if (g_cache)
            return g_cache;
    }
    reloadSchema(db);
    std::lock_guard lock(g_mutex);
    return g_cache;
}

} // namespace velmar::localbackend::rest
