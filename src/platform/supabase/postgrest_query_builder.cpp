/*
 * Builds PostgREST requests through chained calls and runs them. The write methods set the mode
 * and body, while filters and modifiers collect key and value pairs in m_query; request() then
 * turns that state into method, path, encoded query and headers without touching the network.
 * execute() copies the builder into the run() coroutine, which fetches a token, sends the request
 * and maps the reply to a PostgrestResponse or a PostgrestException. Order matters in one place:
 * select() asks for the written rows back only if the write method was called before it.
 */
#include "platform/supabase/postgrest_query_builder.h"

#include "platform/supabase/supabase_client.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QUrl>

namespace velmar
{

namespace
{

// Characters left as they are in the query string; everything else outside the unreserved set is
// percent-encoded, so "+" travels as %2B (the service reads a bare "+" as a space), quotes as %22,
// backslashes as %5C.
QByteArray encode(const QString &text)
{
    // Keys and values both pass through here. The exempted characters are the ones the query
    // syntax itself uses, so a select of id,crew(name) keeps its commas and parentheses.
    return QUrl::toPercentEncoding(text, "*,():!");
}

// Decides about quoting: elementText and condition leave the types listed here bare, and
// elementText quotes every other non-null value.
bool isNumberOrBool(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// An element of an in-list or an array literal: text is always quoted, numbers and bools are not.
QString elementText(const QVariant &value)
{
    // A missing element must stay unquoted, since "null" in quotes would be the four-letter text.
    if (!value.isValid() || value.isNull()) {
        return QStringLiteral("null");
    }
    const QString text = PostgrestQueryBuilder::valueText(value);
    return isNumberOrBool(value) ? text : PostgrestQueryBuilder::quoted(text);
}

// The list 1, "a b", null becomes 1,"a b",null. An empty list gives an empty string, which the
// callers wrap into () or {}.
QString joinedElements(const QVariantList &values)
{
    QStringList parts;
    parts.reserve(values.size());
    for (const QVariant &value : values) {
        parts << elementText(value);
    }
    return parts.join(QLatin1Char(','));
}

// JSON objects and arrays become compact JSON, while Qt lists become a PostgreSQL array literal:
// the list "a", 2 gives {"a",2}. This function and valueText call each other; the recursion ends
// because each passes on only the types the other one handles itself.
QString containmentText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QJsonObject:
        return QString::fromUtf8(QJsonDocument(value.toJsonObject()).toJson(QJsonDocument::Compact));
    case QMetaType::QJsonArray:
        return QString::fromUtf8(QJsonDocument(value.toJsonArray()).toJson(QJsonDocument::Compact));
    case QMetaType::QVariantMap:
        return QString::fromUtf8(
            QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact));
    case QMetaType::QJsonValue: {
        const QJsonValue json = value.toJsonValue();
        if (json.isObject()) {
            return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
        }
        if (json.isArray()) {
            return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
        }
        // A JSON scalar cannot be the top level of a QJsonDocument, so it takes the plain text
        // form.
        return PostgrestQueryBuilder::valueText(value);
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return QLatin1Char('{') + joinedElements(value.toList()) + QLatin1Char('}');
    default:
        return PostgrestQueryBuilder::valueText(value);
    }
}

// Shapes the value by operator: a parenthesised list for in, a containment literal for cs, cd and
// ov, plain text for the rest. Nothing is added here to protect reserved characters in plain text;
// condition() does that where it matters.
QString operandText(const QString &op, const QVariant &value)
{
    if (op == QLatin1String("in")) {
        return QLatin1Char('(') + joinedElements(value.toList()) + QLatin1Char(')');
    }
    if (op == QLatin1String("cs") || op == QLatin1String("cd") || op == QLatin1String("ov")) {
        return containmentText(value);
    }
    return PostgrestQueryBuilder::valueText(value);
}

QString countName(PostgrestCount count)
{
    switch (count) {
    case PostgrestCount::exact:
        return QStringLiteral("exact");
    case PostgrestCount::planned:
        return QStringLiteral("planned");
    case PostgrestCount::estimated:
        return QStringLiteral("estimated");
    case PostgrestCount::none:
        break;
    }
    return QString();
}

// A modifier for an embedded table carries the table's name as prefix: crew and limit give
// crew.limit.
QString scopedKey(const QString &referencedTable, const QString &key)
{
    return referencedTable.isEmpty() ? key : referencedTable + QLatin1Char('.') + key;
}

// The payload's column names in order of first appearance, for bulk writes.
QString columnsOf(const QJsonArray &rows)
{
    // The union over all rows is needed because PostgREST ignores payload keys that the columns
    // parameter does not list. QJsonObject returns its keys sorted, so rows {"b":1,"a":2} and
    // {"c":3} give "a","b","c".
    QStringList columns;
    for (const QJsonValue &row : rows) {
        const QStringList keys = row.toObject().keys();
        for (const QString &key : keys) {
            if (!columns.contains(key)) {
                columns << key;
            }
        }
    }
    // Quoted after the duplicate check, which compares bare names. The quotes keep a comma inside
    // a name from splitting it.
    for (QString &column : columns) {
        column = PostgrestQueryBuilder::quoted(column);
    }
    return columns.join(QLatin1Char(','));
}

} // namespace

QByteArray PostgrestRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return QByteArray();
}

QByteArray PostgrestRequest::target() const
{
    // The query was already percent-encoded by request(), so it is joined on as it is, and an
    // empty one leaves no trailing question mark.
    return path.toUtf8() + (query.isEmpty() ? QByteArray() : '?' + query);
}

PostgrestQueryBuilder::PostgrestQueryBuilder(SupabaseClient *client, QString path)
    : m_client(client)
    , m_path(std::move(path))
{
}

QString PostgrestQueryBuilder::valueText(const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        return QStringLiteral("null");
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        // The shortest form that reads back as the same number: 0.1 stays 0.1. Large values may
        // take an exponent such as 1e+20, whose plus sign encode() turns into %2B.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDateTime:
        // Converting to UTC makes the text end in Z, so the server does not have to assume a time
        // zone: 12:30 at UTC+2 is sent as 10:30:00.000Z.
        return value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QJsonValue: {
        const QJsonValue json = value.toJsonValue();
        if (json.isString()) {
            return json.toString();
        }
        // Continues with the plain Qt value. An array held in a QJsonValue thus becomes a
        // QVariantList and is written as {1,2}, whereas containmentText writes the same value as
        // [1,2].
        return valueText(json.toVariant());
    }
    case QMetaType::QJsonObject:
    case QMetaType::QJsonArray:
    case QMetaType::QVariantMap:
        return containmentText(value);
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return containmentText(value);
    default:
        return value.toString();
    }
}

QString PostgrestQueryBuilder::quoted(const QString &text)
{
    QString escaped = text;
    // Backslashes go first; otherwise the ones added in front of quotes would be doubled again.
    // The text a"b\c becomes "a\"b\\c".
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Makes literal text usable inside a like or ilike pattern; the caller adds its own wildcards
// around the result. PostgREST reads * as %, so a star is replaced by _, which matches any single
// character: 5%*x becomes 5\%_x, which finds 5%*x but also 5%ax.
QString PostgrestQueryBuilder::escapeLikePattern(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) {
            escaped += QLatin1Char('\\');
            escaped += c;
        } else if (c == QLatin1Char('*')) {
            escaped += QLatin1Char('_');
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Writes one term for an or_ expression, where commas, dots and parentheses separate terms. Text
// containing them is therefore quoted: name, eq and "a,b" give name.eq."a,b". Filters added with
// filter() need no such quotes because each is a query item of its own.
QString PostgrestQueryBuilder::condition(const QString &column, const QString &op, const QVariant &value)
{
    QString text = operandText(op, value);
    // These forms carry their own syntax, and quotes around the whole would turn it into plain
    // text: id.in.(1,2) must keep its parentheses, and the dot in 1.5 belongs to the number. A
    // containment operand given as QString is still quoted when it needs it.
    const bool structured = op == QLatin1String("in") || op == QLatin1String("is")
                            || ((op == QLatin1String("cs") || op == QLatin1String("cd") || op == QLatin1String("ov"))
                                && value.typeId() != QMetaType::QString)
                            || isNumberOrBool(value);
    static const QString reserved = QStringLiteral(",.:()\"\\");
    // The empty test comes first because front() and back() require a non-empty string.
    bool needsQuotes = text.isEmpty() || text.front().isSpace() || text.back().isSpace();
    for (const QChar c : std::as_const(text)) {
        needsQuotes = needsQuotes || reserved.contains(c);
    }
    if (!structured && needsQuotes) {
        text = quoted(text);
    }
    return column + QLatin1Char('.') + op + QLatin1Char('.') + text;
}

// For parameters that may appear once, such as select or limit: a later call replaces the value
// and keeps its position.
void PostgrestQueryBuilder::setQueryItem(const QString &key, const QString &value)
{
    for (auto &item : m_query) {
        if (item.first == key) {
            item.second = value;
            return;
        }
    }
    m_query.append({key, value});
}

// Always appends, so several filters on one column all apply: age=gte.18&age=lt.65 describes a
// range.
void PostgrestQueryBuilder::addFilter(const QString &column, const QString &op, const QString &value)
{
    m_query.append({column, op + QLatin1Char('.') + value});
}

PostgrestQueryBuilder &PostgrestQueryBuilder::select(const QString &columns, SelectOptions options)
{
    // Whitespace outside double quotes is dropped so that lists can be written with spaces or line
    // breaks, while a quoted name keeps its own: id, "full name" becomes id,"full name".
    QString cleaned;
    bool inQuotes = false;
    for (const QChar c : columns) {
        if (c.isSpace() && !inQuotes) {
            continue;
        }
        if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
        }
        cleaned += c;
    }
    setQueryItem(QStringLiteral("select"), cleaned);
    // After a write the server returns rows only on request. The test reads the mode set so far,
    // so a select() placed before insert() or update() does not set the flag.
    if (m_mode != Mode::read && m_mode != Mode::rpc) {
        m_returnRepresentation = true;
    }
    // A select() without a count leaves the one chosen by an earlier write call in place.
    if (options.count != PostgrestCount::none) {
        m_count = options.count;
    }
    return *this;
}

PostgrestQueryBuilder &PostgrestQueryBuilder::select()
{
    return select(QString(QLatin1Char('*')));
}

PostgrestQueryBuilder &PostgrestQueryBuilder::insert(const QJsonValue &values, InsertOptions options)
{
    m_mode = Mode::insert;
    m_count = options.count;
    m_missingDefault = !options.defaultToNull;
    // Only a bulk payload needs the columns parameter, since its rows may have different keys. A
    // value that is neither array nor object is sent as {}.
    if (values.isArray()) {
        m_body = QJsonDocument(values.toArray()).toJson(QJsonDocument::Compact);
        setQueryItem(QStringLiteral("columns"), columnsOf(values.toArray()));
    } else {
        m_body = QJsonDocument(values.toObject()).toJson(QJsonDocument::Compact);
    }
    return *this;
}

PostgrestQueryBuilder &PostgrestQueryBuilder::upsert(const QJsonValue &values, UpsertOptions options)
{
    InsertOptions insertOptions;
    insertOptions.count = options.count;
    insertOptions.defaultToNull = options.defaultToNull;
    insert(values, insertOptions);
    // Must follow insert(), which sets the mode to insert. Body, columns, count and the handling
    // of missing values are taken over from that call.
    m_mode = Mode::upsert;
    m_resolution = options.ignoreDuplicates ? QStringLiteral("ignore-duplicates") : QStringLiteral("merge-duplicates");
    // Without on_conflict PostgREST compares rows by the primary key.
    if (!options.onConflict.isEmpty()) {
        setQueryItem(QStringLiteral("on_conflict"), options.onConflict);
    }
    return *this;
}

PostgrestQueryBuilder &PostgrestQueryBuilder::upsert(const QJsonValue &values, const QString &onConflict)
{
    UpsertOptions options;
    options.onConflict = onConflict;
    return upsert(values, options);
}

PostgrestQueryBuilder &PostgrestQueryBuilder::upsertObjectText(const QByteArray &objectJson, const QString &onConflict)
{
    // The empty object only serves to set mode, resolution and conflict target; its body is
    // replaced next. The given bytes go out unparsed and unchecked, and must be a single object
    // because no columns parameter is computed for them.
    upsert(QJsonObject(), onConflict);
    m_body = objectJson;
    return *this;
}

// The rows to change are picked by filters on the same chain; this call adds no condition of its
// own.
PostgrestQueryBuilder &PostgrestQueryBuilder::update(const QJsonObject &values, PostgrestCount count)
{
    m_mode = Mode::update;
    m_count = count;
    m_body = QJsonDocument(values).toJson(QJsonDocument::Compact);
    return *this;
}

PostgrestQueryBuilder &PostgrestQueryBuilder::delete_(PostgrestCount count)
{
    m_mode = Mode::remove;
    m_count = count;
    // Drops the payload of an earlier write call, so request() adds no Content-Type. As with
    // update(), the filters alone choose the rows.
    m_body.clear();
    return *this;
}

PostgrestQueryBuilder &PostgrestQueryBuilder::filter(const QString &column, const QString &op, const QVariant &value)
{
    // The column in with the list 1, 2 becomes the query item column=in.(1,2).
    addFilter(column, op, operandText(op, value));
    return *this;
}

PostgrestQueryBuilder &PostgrestQueryBuilder::eq(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("eq"), value);
}

PostgrestQueryBuilder &PostgrestQueryBuilder::neq(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("neq"), value);
}

PostgrestQueryBuilder &PostgrestQueryBuilder::gt(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("gt"), value);
}

PostgrestQueryBuilder &PostgrestQueryBuilder::gte(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("gte"), value);
}

PostgrestQueryBuilder &PostgrestQueryBuilder::lt(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("lt"), value);
}

PostgrestQueryBuilder &PostgrestQueryBuilder::lte(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("lte"), value);
}

// The pattern goes out unchanged, wildcards included. Text to be matched literally has to pass
// through escapeLikePattern() first.
PostgrestQueryBuilder &PostgrestQueryBuilder::like(const QString &column, const QString &pattern)
{
    addFilter(column, QStringLiteral("like"), pattern);
    return *this;
}

PostgrestQueryBuilder &PostgrestQueryBuilder::ilike(const QString &column, const QString &pattern)
{
    addFilter(column, QStringLiteral("ilike"), pattern);
    return *this;
}

PostgrestQueryBuilder &PostgrestQueryBuilder::is(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("is"), value);
}

PostgrestQueryBuilder &PostgrestQueryBuilder::in(const QString &column, const QVariantList &values)
{
    return filter(column, QStringLiteral("in"), values);
}

PostgrestQueryBuilder &PostgrestQueryBuilder::contains(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("cs"), value);
}

PostgrestQueryBuilder &PostgrestQueryBuilder::containedBy(const QString &column, const QVariant &value)
{
    return filter(column, QStringLiteral("cd"), value);
}

// Puts the negation in front of the operator, as in status=not.eq.done, and shapes the operand
// just as filter() does.
PostgrestQueryBuilder &PostgrestQueryBuilder::not_(const QString &column, const QString &op, const QVariant &value)
{
    addFilter(column, QStringLiteral("not.") + op, operandText(op, value));
    return *this;
}

PostgrestQueryBuilder &PostgrestQueryBuilder::or_(const QString &expression, const QString &referencedTable)
{
    // The expression is a comma-separated list of terms as condition() writes them, for example
    // or=(a.eq.1,b.is.null). Each call adds an item of its own, and PostgREST joins separate items
    // with AND.
    m_query.append(
        {scopedKey(referencedTable, QStringLiteral("or")), QLatin1Char('(') + expression + QLatin1Char(')')});
    return *this;
}

PostgrestQueryBuilder &PostgrestQueryBuilder::order(const QString &column, OrderOptions options)
{
    QString term = column + (options.ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
    // Tests whether a choice was made, not its value; without one the database's default placement
    // of nulls applies.
    if (options.nullsFirst) {
        term += *options.nullsFirst ? QStringLiteral(".nullsfirst") : QStringLiteral(".nullslast");
    }
    const QString key = scopedKey(options.referencedTable, QStringLiteral("order"));
    // PostgREST expects all sort terms in one parameter, so later calls extend it:
    // order=a.asc,b.desc sorts by a first and uses b for ties.
    for (auto &item : m_query) {
        if (item.first == key) {
            item.second += QLatin1Char(',') + term;
            return *this;
        }
    }
    m_query.append({key, term});
    return *this;
}

PostgrestQueryBuilder &PostgrestQueryBuilder::limit(int count, const QString &referencedTable)
{
    setQueryItem(scopedKey(referencedTable, QStringLiteral("limit")), QString::number(count));
    return *this;
}

PostgrestQueryBuilder &PostgrestQueryBuilder::range(int from, int to, const QString &referencedTable)
{
    setQueryItem(scopedKey(referencedTable, QStringLiteral("offset")), QString::number(from));
    // Both ends are included, so 10 to 19 gives offset=10 and limit=10. This shares its key with
    // limit(), and whichever is called last wins.
    setQueryItem(scopedKey(referencedTable, QStringLiteral("limit")), QString::number(to - from + 1));
    return *this;
}

// single() and maybeSingle() exclude each other. Here the server enforces the single row through
// the Accept header, whereas maybeSingle() requests an ordinary array that run() checks
// afterwards.
PostgrestQueryBuilder &PostgrestQueryBuilder::single()
{
    m_single = true;
    m_maybeSingle = false;
    return *this;
}

PostgrestQueryBuilder &PostgrestQueryBuilder::maybeSingle()
{
    m_maybeSingle = true;
    m_single = false;
    return *this;
}

PostgrestRequest PostgrestQueryBuilder::request() const
{
    PostgrestRequest request;
    switch (m_mode) {
    case Mode::read:
        request.method = "GET";
        break;
    case Mode::insert:
    case Mode::upsert:
    case Mode::rpc:
        request.method = "POST";
        break;
    case Mode::update:
        request.method = "PATCH";
        break;
    case Mode::remove:
        request.method = "DELETE";
        break;
    }
    request.path = m_path;
    QByteArrayList items;
    for (const auto &[key, value] : m_query) {
        // Encoding key and value separately keeps an & or = inside a value from being read as a
        // separator.
        items << encode(key) + '=' + encode(value);
    }
    request.query = items.join('&');
    request.body = m_body;

    // All wishes travel in one Prefer header, for example return=representation,count=exact.
    QStringList prefer;
    if (m_returnRepresentation) {
        prefer << QStringLiteral("return=representation");
    }
    if (!m_resolution.isEmpty()) {
        prefer << QStringLiteral("resolution=") + m_resolution;
    }
    if (m_count != PostgrestCount::none) {
        prefer << QStringLiteral("count=") + countName(m_count);
    }
    if (m_missingDefault) {
        prefer << QStringLiteral("missing=default");
    }
    request.headers.append(
        {QByteArrayLiteral("Accept"),
         m_single ? QByteArrayLiteral("application/vnd.pgrst.object+json") : QByteArrayLiteral("application/json")});
    if (!m_body.isEmpty()) {
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    }
    if (!prefer.isEmpty()) {
        request.headers.append({QByteArrayLiteral("Prefer"), prefer.join(QLatin1Char(',')).toUtf8()});
    }
    return request;
}

QCoro::Task<PostgrestResponse> PostgrestQueryBuilder::execute() const
{
    // Copies the builder into the coroutine's parameter, so a chain built on a temporary may end
    // before the answer arrives.
    return run(*this);
}

QCoro::Task<PostgrestResponse> PostgrestQueryBuilder::run(PostgrestQueryBuilder builder)
{
    const PostgrestRequest built = builder.request();
    SupabaseHttpRequest request;
    request.method = built.method;
    request.path = built.path;
    request.query = built.query;
    request.headers = built.headers;
    request.body = built.body;
    // The QPointer notices when the client is destroyed during a wait, which is why a check
    // follows each co_await before the client is used again.
    const QPointer<SupabaseClient> client(builder.m_client);
    request.bearer = co_await client->auth().accessTokenForRequest();
    requireClientOpen(client);
    const SupabaseHttpReply reply = co_await client->send(std::move(request));
    requireClientOpen(client);
    // Status 0 stands for a request that got no HTTP answer.
    if (reply.status == 0) {
        throw PostgrestException(QString(), client->redact(reply.errorText), QString(), QString(), 0);
    }

    // Stays null for an empty body, which is what a write that asked for no rows returns.
    QJsonValue data;
    if (!reply.body.trimmed().isEmpty()) {
        // Wrapped so that a bare scalar (a procedure's result) parses as well.
        const QJsonDocument document = QJsonDocument::fromJson('[' + reply.body + ']');
        data = document.isArray() ? document.array().at(0) : QJsonValue(QString::fromUtf8(reply.body));
    }
    if (reply.status < 200 || reply.status > 299) {
        const QJsonObject error = data.toObject();
        QString message = error.value(QLatin1String("message")).toString();
        // An error that is not a JSON object, such as a proxy's HTML page, has no message field;
        // the first 300 bytes of the body stand in for it.
        if (message.isEmpty() && !data.isObject()) {
            message = QString::fromUtf8(reply.body.left(300));
        }
        QString code = error.value(QLatin1String("code")).toString();
        // Some errors carry a numeric code, on which toString() gives an empty string.
        if (code.isEmpty() && error.value(QLatin1String("code")).isDouble()) {
            code = QString::number(error.value(QLatin1String("code")).toInt());
        }
        throw PostgrestException(code,
                                 client->redact(message),
                                 client->redact(error.value(QLatin1String("details")).toString()),
                                 client->redact(error.value(QLatin1String("hint")).toString()),
                                 reply.status);
    }

    PostgrestResponse response;
    response.status = reply.status;
    const QByteArray contentRange = reply.header("Content-Range");
    const qsizetype slash = contentRange.indexOf('/');
    if (slash >= 0) {
        bool ok = false;
        const int total = contentRange.mid(slash + 1).toInt(&ok);
        if (ok) {
            response.count = total;
        }
    }
    // No row becomes null and one row is unwrapped from its array. More rows raise the error
    // PostgREST itself reports for single(), with status 406 although the server answered with
    // success, so callers can handle both cases alike.
    if (builder.m_maybeSingle && data.isArray()) {
        const QJsonArray rows = data.toArray();
        if (rows.size() > 1) {
            throw PostgrestException(QStringLiteral("PGRST116"),
                                     QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                                     QStringLiteral("Results contain %1 rows, application/vnd.pgrst.object+json "
                                                    "requires 1 row")
                                         .arg(rows.size()),
                                     QString(),
                                     406);
        }
        data = rows.isEmpty() ? QJsonValue() : rows.at(0);
    }
    response.data = data;
    co_return response;
}

} // namespace velmar
