#include "localbackend/rest/query.h"

#include <QSet>

namespace velmar::localbackend::rest
{

namespace
{

constexpr int kMaxNesting = 32;

const QSet<QString> &filterOperators()
{
    static const QSet<QString> ops{QStringLiteral("eq"),
                                   QStringLiteral("neq"),
                                   QStringLiteral("gt"),
                                   QStringLiteral("gte"),
                                   QStringLiteral("lt"),
                                   QStringLiteral("lte"),
                                   QStringLiteral("like"),
                                   QStringLiteral("ilike"),
                                   QStringLiteral("match"),
                                   QStringLiteral("imatch"),
                                   QStringLiteral("is"),
                                   QStringLiteral("isdistinct"),
                                   QStringLiteral("in"),
                                   QStringLiteral("cs"),
                                   QStringLiteral("cd"),
                                   QStringLiteral("ov")};
    return ops;
}

// Splits at top-level commas, keeping quotes and escapes as they are.
QStringList splitRaw(const QString &text)
{
    QStringList parts;
    QString current;
    int depth = 0;
    bool inQuote = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inQuote) {
            current += c;
            if (c == u'\\' && i + 1 < text.size()) {
                current += text.at(++i);
            } else if (c == u'"') {
                inQuote = false;
            }
            continue;
        }
        if (c == u'"') {
            inQuote = true;
        } else if (c == u'(' || c == u'{') {
            ++depth;
        } else if (c == u')' || c == u'}') {
            if (--depth < 0)
                throwParseError(QStringLiteral("Unbalanced parentheses"), text);
        } else if (c == u',' && depth == 0) {
            parts << current;
            current.clear();
            continue;
        }
        current += c;
    }
    if (inQuote)
        throwParseError(QStringLiteral("Unterminated quote"), text);
    if (depth != 0)
        throwParseError(QStringLiteral("Unbalanced parentheses"), text);
    parts << current;
    return parts;
}

bool isQuoted(const QString &text)
{
    return text.size() >= 2 && text.startsWith(u'"') && text.endsWith(u'"');
}

QString unquote(const QString &text)
{
    QString out;
    const QString inner = text.mid(1, text.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner.at(i);
        if (c == u'\\' && i + 1 < inner.size()) {
            out += inner.at(++i);
        } else if (c == u'"') {
            throwParseError(QStringLiteral("Unexpected quote"), text);
        } else {
            out += c;
        }
    }
    return out;
}

QStringList parseInList(const QString &value)
{
    if (!value.startsWith(u'(') || !value.endsWith(u')'))
        throwParseError(QStringLiteral("The in operator needs a list in parentheses"), value);
    const QString inner = value.mid(1, value.size() - 2);
    if (inner.isEmpty())
        return {};
    return splitList(inner);
}

qint64 parseCount(const QString &key, const QString &value)
{
    bool ok = false;
    const qint64 n = value.trimmed().toLongLong(&ok);
    if (!ok || n < 0)
        throwParseError(QStringLiteral("Invalid %1 value").arg(key), value);
    return n;
}

QString validated(const QString &name)
{
    if (!isValidIdentifier(name))
        throwParseError(QStringLiteral("Invalid identifier"), name);
    return name;
}

SelectItem parseSelectItem(const QString &raw)
{
    SelectItem item;
    if (raw == u'*') {
        item.kind = SelectItem::Kind::Star;
        return item;
    }
    QString head = raw;
    const qsizetype paren = raw.indexOf(u'(');
    if (paren >= 0) {
        if (!raw.endsWith(u')'))
            throwParseError(QStringLiteral("failed to parse select parameter"), raw);
        item.kind = SelectItem::Kind::Embed;
        head = raw.left(paren);
        const QString inner = raw.mid(paren + 1, raw.size() - paren - 2);
        if (inner.isEmpty())
            item.hidden = true;
        else
            item.children = parseSelect(inner);
    }
    // alias:name, but not the `::` of a cast
    qsizetype colon = -1;
    for (qsizetype i = 0; i < head.size(); ++i) {
        if (head.at(i) == u':') {
            if (i + 1 < head.size() && head.at(i + 1) == u':') {
                ++i;
                continue;
            }
            colon = i;
            break;
        }
    }
    if (colon >= 0) {
        item.alias = validated(head.left(colon));
        head = head.mid(colon + 1);
    }
    if (item.kind == SelectItem::Kind::Embed) {
        QStringList parts = head.split(u'!');
        item.name = validated(parts.takeFirst());
        for (const QString &part : parts) {
            if (part == u"inner")
                item.inner = true;
            else if (part == u"left")
                item.inner = false;
            else
                item.hint = validated(part);
        }
    } else {
        const qsizetype cast = head.indexOf(QStringLiteral("::"));
        if (cast >= 0) {
            item.cast = validated(head.mid(cast + 2));
            head = head.left(cast);
        }
        item.name = validated(head);
    }
    return item;
}

Condition parseTreeItem(const QString &raw)
{
    QString text = raw;
    bool negate = false;
    if (text.startsWith(QStringLiteral("not."))) {
        negate = true;
        text = text.mid(4);
    }
    for (const QString &kind : {QStringLiteral("or"), QStringLiteral("and")}) {
        if (text.startsWith(kind + u'('))
            return parseTree(kind == u"or", negate, text.mid(kind.size()));
    }
    const qsizetype dot = text.indexOf(u'.');
    if (dot <= 0)
        throwParseError(QStringLiteral("failed to parse logic tree"), raw);
    Condition condition = parseFilter(text.left(dot), text.mid(dot + 1));
    if (condition.op != u"in" && isQuoted(condition.value))
        condition.value = unquote(condition.value);
    if (negate)
        condition.negate = !condition.negate;
    return condition;
}

} // namespace

[[noreturn]] void throwParseError(const QString &message, const QString &details)
{
    throw RestError{400, QStringLiteral("PGRST100"), message, details, {}};
}

const Scope &ParsedQuery::root() const
{
    static const Scope empty;
    const auto it = scopes.constFind(QString());
    return it == scopes.constEnd() ? empty : *it;
}

QList<QPair<QString, QString>> decodeQueryString(const QByteArray &rawQuery)
{
    QList<QPair<QString, QString>> pairs;
    for (const QByteArray &part : rawQuery.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        QByteArray key = eq < 0 ? part : part.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        pairs.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return pairs;
}

bool isValidIdentifier(const QString &name)
{
    if (name.isEmpty() || name.size() > 63)
        return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() || c == u'_'))
            return false;
    }
    return true;
}

QString quoteIdent(const QString &name)
{
    validated(name);
    return u'"' + name + u'"'; // no quotes can remain after validation
}

QStringList splitList(const QString &text)
{
    QStringList out;
    for (const QString &part : splitRaw(text)) {
        const QString trimmed = part.trimmed();
        out << (isQuoted(trimmed) ? unquote(trimmed) : part);
    }
    return out;
}

QList<SelectItem> parseSelect(const QString &text)
{
    QString compact;
    bool inQuote = false;
    for (const QChar c : text) {
        if (c == u'"')
            inQuote = !inQuote;
        if (!inQuote && c.isSpace())
            continue;
        compact += c;
    }
    QList<SelectItem> items;
    if (compact.isEmpty())
        return items;
    for (const QString &raw : splitRaw(compact)) {
        if (raw.isEmpty())
            throwParseError(QStringLiteral("failed to parse select parameter"), text);
        items << parseSelectItem(raw);
    }
    return items;
}

Condition parseFilter(const QString &column, const QString &value)
{
    Condition condition;
    condition.column = validated(column);
    QString rest = value;
    if (rest.startsWith(QStringLiteral("not."))) {
        condition.negate = true;
        rest = rest.mid(4);
    }
    const qsizetype dot = rest.indexOf(u'.');
    condition.op = dot < 0 ? rest : rest.left(dot);
    if (dot < 0 || !filterOperators().contains(condition.op))
        throwParseError(QStringLiteral("failed to parse filter (%1)").arg(value), column);
    condition.value = rest.mid(dot + 1);
    if (condition.op == u"is") {
        condition.value = condition.value.toLower();
        static const QSet<QString> allowed{QStringLiteral("null"),
                                           QStringLiteral("not_null"),
                                           QStringLiteral("true"),
                                           QStringLiteral("false"),
                                           QStringLiteral("unknown")};
        if (!allowed.contains(condition.value))
            throwParseError(QStringLiteral("failed to parse filter (%1)").arg(value), column);
    } else if (condition.op == u"in") {
        condition.list = parseInList(condition.value);
    }
    return condition;
}

Condition parseTree(bool isOr, bool negate, const QString &value)
{
    if (!value.startsWith(u'(') || !value.endsWith(u')') || value.size() < 3)
        throwParseError(QStringLiteral("failed to parse logic tree (%1)").arg(value));
    Condition tree;
    tree.isTree = true;
    tree.isOr = isOr;
    tree.negate = negate;
    for (const QString &item : splitRaw(value.mid(1, value.size() - 2)))
        tree.children << parseTreeItem(item);
    return tree;
}

QList<OrderTerm> parseOrder(const QString &text)
{
    QList<OrderTerm> terms;
    for (const QString &raw : text.split(u',')) {
        const QStringList parts = raw.trimmed().split(u'.');
        OrderTerm term;
        term.column = validated(parts.first());
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QString &p = parts.at(i);
            if (p == u"asc")
                term.descending = false;
            else if (p == u"desc")
                term.descending = true;
            else if (p == u"nullsfirst")
                term.nullsFirst = true;
            else if (p == u"nullslast")
                term.nullsFirst = false;
            else
                throwParseError(QStringLiteral("failed to parse order (%1)").arg(text), p);
        }
        terms << term;
    }
    return terms;
}

ParsedQuery parseQuery(const QList<QPair<QString, QString>> &pairs)
{
    ParsedQuery query;
    for (const auto &[key, value] : pairs) {
        if (key == u"apikey")
            continue;
        // the parsers recurse per level of parentheses; a hostile query must not exhaust the stack
        int depth = 0;
        for (const QChar c : value) {
            if (c == u'(' && ++depth > kMaxNesting)
                throwParseError(QStringLiteral("Too deeply nested"), key);
            if (c == u')')
                --depth;
        }
        if (key == u"select") {
            query.select = parseSelect(value);
            query.selectGiven = true;
            continue;
        }
        if (key == u"columns") {
            for (const QString &c : splitList(value))
                query.columns << validated(c.trimmed());
            continue;
        }
        if (key == u"on_conflict") {
            for (const QString &c : value.split(u','))
                query.onConflict << validated(c.trimmed());
            continue;
        }
        QStringList path = key.split(u'.');
        const QString last = path.takeLast();
        bool negate = false;
        if ((last == u"or" || last == u"and") && !path.isEmpty() && path.last() == u"not") {
            negate = true;
            path.removeLast();
        }
        for (const QString &segment : path)
            validated(segment);
        Scope &scope = query.scopes[path.join(u'.')];
        if (last == u"order")
            scope.order << parseOrder(value);
        else if (last == u"limit")
            scope.limit = parseCount(last, value);
        else if (last == u"offset")
            scope.offset = parseCount(last, value);
        else if (last == u"or" || last == u"and")
            scope.conditions << parseTree(last == u"or", negate, value);
        else
            scope.conditions << parseFilter(last, value);
    }
    return query;
}

QString SqlParams::add(const QVariant &value)
{
    m_values << value;
    return u'$' + QString::number(m_values.size());
}

QString compileCondition(const Condition &condition, const QString &alias, SqlParams &params)
{
    QString sql;
    if (condition.isTree) {
        if (condition.children.isEmpty())
            throwParseError(QStringLiteral("Empty logic tree"));
        QStringList parts;
        for (const Condition &child : condition.children)
            parts << compileCondition(child, alias, params);
        sql = u'(' + parts.join(condition.isOr ? QStringLiteral(" OR ") : QStringLiteral(" AND ")) + u')';
    } else {
        const QString column = alias + u'.' + quoteIdent(condition.column);
        static const QMap<QString, QString> binary{{QStringLiteral("eq"), QStringLiteral("=")},
                                                   {QStringLiteral("neq"), QStringLiteral("<>")},
                                                   {QStringLiteral("gt"), QStringLiteral(">")},
                                                   {QStringLiteral("gte"), QStringLiteral(">=")},
                                                   {QStringLiteral("lt"), QStringLiteral("<")},
                                                   {QStringLiteral("lte"), QStringLiteral("<=")},
                                                   {QStringLiteral("match"), QStringLiteral("~")},
                                                   {QStringLiteral("imatch"), QStringLiteral("~*")},
                                                   {QStringLiteral("cs"), QStringLiteral("@>")},
                                                   {QStringLiteral("cd"), QStringLiteral("<@")},
                                                   {QStringLiteral("ov"), QStringLiteral("&&")},
                                                   {QStringLiteral("isdistinct"), QStringLiteral("IS DISTINCT FROM")}};
        const QString &op = condition.op;
        if (binary.contains(op)) {
            sql = column + u' ' + binary.value(op) + u' ' + params.add(condition.value);
        } else if (op == u"like" || op == u"ilike") {
            QString pattern = condition.value;
            pattern.replace(u'*', u'%');
            sql = column + (op == u"like" ? QStringLiteral(" LIKE ") : QStringLiteral(" ILIKE ")) + params.add(pattern);
        } else if (op == u"is") {
            static const QMap<QString, QString> tests{{QStringLiteral("null"), QStringLiteral("IS NULL")},
                                                      {QStringLiteral("not_null"), QStringLiteral("IS NOT NULL")},
                                                      {QStringLiteral("true"), QStringLiteral("IS TRUE")},
                                                      {QStringLiteral("false"), QStringLiteral("IS FALSE")},
                                                      {QStringLiteral("unknown"), QStringLiteral("IS UNKNOWN")}};
            if (!tests.contains(condition.value))
                throwParseError(QStringLiteral("failed to parse filter"), condition.value);
            sql = column + u' ' + tests.value(condition.value);
        } else if (op == u"in") {
            if (condition.list.isEmpty()) {
                sql = QStringLiteral("false");
            } else {
                QStringList placeholders;
                for (const QString &v : condition.list)
                    placeholders << params.add(v);
                sql = column + QStringLiteral(" IN (") + placeholders.join(QStringLiteral(", ")) + u')';
            }
        } else {
            throwParseError(QStringLiteral("Unknown operator"), op);
        }
    }
    return condition.negate ? QStringLiteral("NOT (") + sql + u')' : sql;
}

QString compileConditions(const QList<Condition> &conditions, const QString &alias, SqlParams &params)
{
    if (conditions.isEmpty())
        return QStringLiteral("true");
    QStringList parts;
    for (const Condition &c : conditions)
        parts << compileCondition(c, alias, params);
    return parts.join(QStringLiteral(" AND "));
}

QString compileOrder(const QList<OrderTerm> &order, const QString &alias)
{
    if (order.isEmpty())
        return {};
    QStringList parts;
    for (const OrderTerm &term : order) {
        QString part = alias + u'.' + quoteIdent(term.column)
                       + (term.descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
        if (term.nullsFirst)
            part += *term.nullsFirst ? QStringLiteral(" NULLS FIRST") : QStringLiteral(" NULLS LAST");
        parts << part;
    }
    return QStringLiteral("ORDER BY ") + parts.join(QStringLiteral(", "));
}

} // namespace velmar::localbackend::rest
