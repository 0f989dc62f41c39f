/*
 * Turns the query string of a REST request into pieces of PostgreSQL text. decodeQueryString()
 * yields key and value pairs, and parseQuery() sorts them into a ParsedQuery: the select tree, the
 * column lists and, for each embed path, a scope with filters, order and paging.
 * compileConditions() and compileOrder() then render a scope's parts as SQL. Filter operands are
 * bound through SqlParams or looked up in a fixed table, while column names are checked and quoted
 * before they enter the text. Malformed input leaves through the exception of throwParseError(),
 * so a caller does not get a half-parsed result.
 */
#include "localbackend/rest/query.h"

#include <QSet>

namespace velmar::localbackend::rest
{

namespace
{

// parseFilter() accepts only these names, and compileCondition() has a branch for each, so an
// operator added here needs one there too; otherwise it ends in the "Unknown operator" error.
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
    // Parentheses and braces share one depth counter, so the comma in {a,b} does not split:
    // 1,{a,b},"c,d" gives the three parts 1, {a,b} and "c,d". An empty text yields one empty part.
    QStringList parts;
    QString current;
    int depth = 0;
    bool inQuote = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inQuote) {
            current += c;
            // An escaped character is copied with its backslash, so \" does not end the quote;
            // unquote() removes the backslash later.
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

// Expects text that isQuoted() accepted. "a\"b" becomes a"b, while a bare quote inside, as in
// "a"b", is an error.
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

// An empty () is an empty list, which compileCondition() turns into a condition that matches
// nothing; splitList() would have made one empty value of it.
QStringList parseInList(const QString &value)
{
    if (!value.startsWith(u'(') || !value.endsWith(u')'))
        throwParseError(QStringLiteral("The in operator needs a list in parentheses"), value);
    const QString inner = value.mid(1, value.size() - 2);
    if (inner.isEmpty())
        return {};
    return splitList(inner);
}

// toLongLong() fails on empty text, on trailing characters and on overflow, so those end in the
// same error as a negative number. Zero is accepted.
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

[[noreturn]] void throwTooDeep(const QString &what, int limit)
{
    throwParseError(QStringLiteral("Too deeply nested"),
                    QStringLiteral("%1 may nest at most %2 levels").arg(what).arg(limit));
}

// Moves `pos` from an opening quote past its closing quote (a backslash escapes the next character).
void skipQuoted(const QString &text, qsizetype &pos)
{
    for (++pos; pos < text.size(); ++pos) {
        const QChar c = text.at(pos);
        if (c == u'\\')
            ++pos;
        else if (c == u'"') {
            ++pos;
            return;
        }
    }
    throwParseError(QStringLiteral("Unterminated quote"), text);
}

// The position of the first `:` of `alias:name` in a select head, not the `::` of a cast; -1 when none.
qsizetype aliasColon(const QString &head)
{
    // For total:price::text the result is 5; for price::text both colons are stepped over together
    // and it is -1.
    for (qsizetype i = 0; i < head.size(); ++i) {
        if (head.at(i) != u':')
            continue;
        if (i + 1 < head.size() && head.at(i + 1) == u':') {
            ++i;
            continue;
        }
        return i;
    }
    return -1;
}

// One pass over a select list with the whitespace outside quotes removed. Every name is validated before the
// children of its embed are parsed, and the embed depth is checked before descending, so recursion never goes
// deeper than kMaxEmbedDepth and the work stays linear in the input.
class SelectParser
{
public:
    explicit SelectParser(const QString &text)
        : m_text(text)
    {
    }

    QList<SelectItem> parse()
    {
        QList<SelectItem> items = parseList(0);
        // A stray closing parenthesis ends parseList() without being consumed, so this check
        // catches input such as a,b).
        if (m_pos != m_text.size())
            throwParseError(QStringLiteral("failed to parse select parameter"), m_text);
        return items;
    }

private:
    // Items separated by commas, up to a `)` or the end; `depth` embeds enclose them.
    QList<SelectItem> parseList(int depth)
    {
        QList<SelectItem> items;
        while (true) {
            items << parseItem(depth);
            if (m_pos >= m_text.size() || m_text.at(m_pos) != u',')
                return items;
            ++m_pos;
        }
    }

    // Reads the head first; only the character that stops it tells a plain column from an embed.
    // In a,b(c) the head a stops at the comma and is a column, while b stops at the parenthesis
    // and becomes an embed with the child c.
    SelectItem parseItem(int depth)
    {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c == u'"') {
                skipQuoted(m_text, m_pos);
                continue;
            }
            if (c == u'(' || c == u',' || c == u')')
                break;
            ++m_pos;
        }
        const QString head = m_text.mid(start, m_pos - start);
        if (head.isEmpty())
            throwParseError(QStringLiteral("failed to parse select parameter"), m_text);
        if (m_pos >= m_text.size() || m_text.at(m_pos) != u'(')
            return column(head);

        SelectItem item = embed(head);
        if (depth + 1 > kMaxEmbedDepth)
            throwTooDeep(QStringLiteral("Embedded resources"), kMaxEmbedDepth);
        ++m_pos;
        // An embed written as b() is marked hidden and gets no children. It has to be caught here,
        // because parseList() would reject the empty item.
        if (m_pos < m_text.size() && m_text.at(m_pos) == u')')
            item.hidden = true;
        else
            item.children = parseList(depth + 1);
        if (m_pos >= m_text.size() || m_text.at(m_pos) != u')')
            throwParseError(QStringLiteral("Unbalanced parentheses"), m_text);
        ++m_pos;
        return item;
    }

    // The alias is cut off before the cast is looked for, so total:price::text gives the alias
    // total, the cast text and the name price. Each piece has to be a plain identifier, so a
    // quoted name that got through the scan fails here.
    static SelectItem column(QString head)
    {
        SelectItem item;
        if (head == u'*') {
            item.kind = SelectItem::Kind::Star;
            return item;
        }
        if (const qsizetype colon = aliasColon(head); colon >= 0) {
            item.alias = validated(head.left(colon));
            head = head.mid(colon + 1);
        }
        if (const qsizetype cast = head.indexOf(QStringLiteral("::")); cast >= 0) {
            item.cast = validated(head.mid(cast + 2));
            head = head.left(cast);
        }
        item.name = validated(head);
        return item;
    }

    // `alias:name!hint!inner` before the parenthesis of an embed.
    static SelectItem embed(QString head)
    {
        SelectItem item;
        item.kind = SelectItem::Kind::Embed;
        if (const qsizetype colon = aliasColon(head); colon >= 0) {
            item.alias = validated(head.left(colon));
            head = head.mid(colon + 1);
        }
        // The first piece is the resource name. After it, inner and left set the inner flag and
        // anything else is a hint, in any order, with the last one winning: author!fk_author!inner
        // gives the hint fk_author and inner = true.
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
        return item;
    }

    const QString &m_text;
    qsizetype m_pos = 0;
};

// One pass over a logic tree `(item,item,…)` whose items are filters `column.op.value` (optionally `not.`) or
// nested `or(…)` / `and(…)`. The depth is checked before descending; a filter's value may hold balanced
// parentheses and braces (`in.(1,2)`, `cs.{a,b}`) and quoted text, which are skipped without recursion.
class TreeParser
{
public:
    explicit TreeParser(const QString &text)
        : m_text(text)
    {
    }

    // The outermost group counts as level 1. parseTree() has looked only at the first and last
    // character, so (a.eq.1)(b.eq.2) gets this far and fails because text is left over after the
    // first group.
    Condition parse(bool isOr, bool negate)
    {
        Condition tree = parseGroup(isOr, negate, 1);
        if (m_pos != m_text.size())
            fail();
        return tree;
    }

private:
    [[noreturn]] void fail() const { throwParseError(QStringLiteral("failed to parse logic tree (%1)").arg(m_text)); }

    bool startsWithAt(QStringView prefix) const { return QStringView(m_text).mid(m_pos).startsWith(prefix); }

    // At the `(` of a group of `depth` levels.
    Condition parseGroup(bool isOr, bool negate, int depth)
    {
        if (depth > kMaxLogicDepth)
            throwTooDeep(QStringLiteral("Logic trees"), kMaxLogicDepth);
        if (m_pos >= m_text.size() || m_text.at(m_pos) != u'(')
            fail();
        ++m_pos;
        Condition tree;
        tree.isTree = true;
        tree.isOr = isOr;
        tree.negate = negate;
        while (true) {
            tree.children << parseItem(depth);
            if (m_pos >= m_text.size())
                fail();
            // Steps over the separator in either case. After a comma parseItem() must find another
            // item, so (a.eq.1,) is an error.
            const QChar c = m_text.at(m_pos++);
            if (c == u')')
                return tree;
            if (c != u',')
                fail();
        }
    }

    Condition parseItem(int depth)
    {
        const qsizetype start = m_pos;
        bool negate = false;
        if (startsWithAt(u"not.")) {
            negate = true;
            m_pos += 4;
        }
        if (startsWithAt(u"or(")) {
            m_pos += 2;
            return parseGroup(true, negate, depth + 1);
        }
        if (startsWithAt(u"and(")) {
            m_pos += 3;
            return parseGroup(false, negate, depth + 1);
        }
        const qsizetype filterStart = m_pos;
        int balance = 0;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c == u'"') {
                skipQuoted(m_text, m_pos);
                continue;
            }
            if (c == u'(' || c == u'{') {
                ++balance;
            } else if (c == u')' || c == u'}') {
                // An unmatched closer belongs to the surrounding group and is left for
                // parseGroup(). In a.in.(1,2),b.eq.3 the comma between 1 and 2 is at balance 1 and
                // is skipped, while the next one, at balance 0, ends the filter.
                if (balance == 0)
                    break;
                --balance;
            } else if (c == u',' && balance == 0) {
                break;
            }
            ++m_pos;
        }
        const QString text = m_text.mid(filterStart, m_pos - filterStart);
        const qsizetype dot = text.indexOf(u'.');
        if (dot <= 0)
            throwParseError(QStringLiteral("failed to parse logic tree"), m_text.mid(start, m_pos - start));
        Condition condition = parseFilter(text.left(dot), text.mid(dot + 1));
        // Quotes protect commas and parentheses inside a tree, so they come off here; a filter
        // outside a tree keeps them as part of its value. For the in operator the list has already
        // been split and unquoted by parseInList().
        if (condition.op != u"in" && isQuoted(condition.value))
            condition.value = unquote(condition.value);
        // Two negations cancel: not.a.not.eq.1 arrives from parseFilter() with negate set and is
        // toggled back to false.
        if (negate)
            condition.negate = !condition.negate;
        return condition;
    }

    const QString &m_text;
    qsizetype m_pos = 0;
};

} // namespace

[[noreturn]] void throwParseError(const QString &message, const QString &details)
{
    throw RestError{400, QStringLiteral("PGRST100"), message, details, {}};
}

// Returns a shared empty Scope when no parameter addressed the top level, so callers need no check
// for that case. A reference to a stored scope should not be kept across changes to scopes.
const Scope &ParsedQuery::root() const
{
    static const Scope empty;
    const auto it = scopes.constFind(QString());
    return it == scopes.constEnd() ? empty : *it;
}

QList<QPair<QString, QString>> decodeQueryString(const QByteArray &rawQuery)
{
    QList<QPair<QString, QString>> pairs;
    // Splitting comes before percent-decoding, so %26 and %3D inside a value do not act as
    // separators.
    for (const QByteArray &part : rawQuery.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        QByteArray key = eq < 0 ? part : part.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        // A plus means a space and has to be replaced before decoding; otherwise an encoded plus
        // would turn into a space too. The value a+b%2Bc becomes "a b+c".
        key.replace('+', ' ');
        value.replace('+', ' ');
        pairs.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return pairs;
}

// The length counts UTF-16 units, and letters and digits of any script pass. Quotes and dots are
// refused, which quoteIdent() and the dotted scope paths in parseQuery() rely on.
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

// Space around a quoted part is dropped, but around an unquoted one it is kept as data: for the
// text a, b the second part is " b" with its space.
QStringList splitList(const QString &text)
{
    QStringList out;
    for (const QString &part : splitRaw(text)) {
        const QString trimmed = part.trimmed();
        out << (isQuoted(trimmed) ? unquote(trimmed) : part);
    }
    return out;
}

// Whitespace goes first, so that SelectParser need not deal with it; inside quotes it stays. Text
// made of spaces alone yields an empty list instead of an error.
QList<SelectItem> parseSelect(const QString &text)
{
    QString compact;
    compact.reserve(text.size());
    bool inQuote = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inQuote && c == u'\\' && i + 1 < text.size()) {
            compact += c;
            compact += text.at(++i);
            continue;
        }
        if (c == u'"')
            inQuote = !inQuote;
        if (!inQuote && c.isSpace())
            continue;
        compact += c;
    }
    if (compact.isEmpty())
        return {};
    return SelectParser(compact).parse();
}

// The value reads operator.operand, optionally after a leading not. Only the first dot after that
// splits, so eq.1.5 has the operand 1.5, and not.eq.1 sets negate with the operand 1.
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
        // Lower case is the form that both the set below and the table in compileCondition() hold.
        // The operand reaches the SQL through that table, not as a parameter.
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
    // Three characters are the least, since () holds no item.
    if (!value.startsWith(u'(') || !value.endsWith(u')') || value.size() < 3)
        throwParseError(QStringLiteral("failed to parse logic tree (%1)").arg(value));
    return TreeParser(value).parse(isOr, negate);
}

// The text a.desc.nullslast,b gives a descending with nullsFirst = false, and b with the defaults.
// Later modifiers override earlier ones, and an empty text fails because its one term has no
// column name.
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

// Repeated keys differ in effect: order terms, conditions, columns and on_conflict add up, while a
// later select, limit or offset replaces the earlier one. The special names are tested before
// filters, so a column called select or limit cannot be filtered by using its name as the key.
ParsedQuery parseQuery(const QList<QPair<QString, QString>> &pairs)
{
    ParsedQuery query;
    for (const auto &[key, value] : pairs) {
        if (key == u"apikey")
            continue;
        if (key == u"select") {
            query.select = parseSelect(value);
            // Tells an empty select from a missing one, as both leave the list empty.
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
        // All but the last segment form the embed path. posts.author.limit sets the limit in the
        // scope posts.author, posts.not.or adds a negated tree to the scope posts, and a plain id
        // filters the root scope.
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

// Placeholders count from 1 and follow the order of the calls, so all fragments of one statement
// must share one SqlParams.
QString SqlParams::add(const QVariant &value)
{
    m_values << value;
    return u'$' + QString::number(m_values.size());
}

// Works recursively: a tree compiles its children with the same params and joins them in
// parentheses. The or tree (a.eq.1,b.gt.2) with the alias t gives (t."a" = $1 OR t."b" > $2). The
// alias goes in as it is, so it must already be valid SQL text.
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
            // Only the star is translated; a % or _ already in the value still acts as a wildcard
            // in SQL.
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
                // PostgreSQL does not accept an empty IN (). Negated, this becomes NOT (false),
                // which holds for every row.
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
    // The parentheses make NOT cover the whole expression. In SQL, NOT (x = 1) is null when x is
    // null, so a negated eq leaves such rows out as well.
    return condition.negate ? QStringLiteral("NOT (") + sql + u')' : sql;
}

// The word true lets the result stand in a WHERE clause even without filters. The parts need no
// further parentheses, as OR appears only within a tree, which brings its own.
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
        // Without an explicit choice PostgreSQL puts nulls last for ASC and first for DESC.
        if (term.nullsFirst)
            part += *term.nullsFirst ? QStringLiteral(" NULLS FIRST") : QStringLiteral(" NULLS LAST");
        parts << part;
    }
    return QStringLiteral("ORDER BY ") + parts.join(QStringLiteral(", "));
}

} // namespace velmar::localbackend::rest
