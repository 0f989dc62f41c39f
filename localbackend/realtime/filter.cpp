/*
 * Turns the filter text of a subscription into a checked column, operator and value list, and
 * turns those back into a SQL condition and the text of its one parameter. parseFilter refuses
 * unknown operators, and sqlCondition relies on that when it looks one up. Values stay out of the
 * SQL: sqlCondition writes a placeholder and parameterText gives what is bound to it. Both branch
 * on `in`, so a change to how `in` is handled in one must be matched in the other.
 */
#include "localbackend/realtime/filter.h"

#include <QHash>

namespace velmar::localbackend::realtime
{

namespace
{

// Matched case-sensitively. Apart from `in`, an operator added here also needs an entry in the
// table of sqlCondition.
const QStringList kOperators{QStringLiteral("eq"),
                             QStringLiteral("neq"),
                             QStringLiteral("lt"),
                             QStringLiteral("lte"),
                             QStringLiteral("gt"),
                             QStringLiteral("gte"),
                             QStringLiteral("in")};

// Reads a double-quoted value starting at `pos` (on the opening quote); leaves `pos` after the closing quote.
std::optional<QString> readQuoted(const QString &text, qsizetype &pos)
{
    QString value;
    for (++pos; pos < text.size(); ++pos) {
        const QChar c = text.at(pos);
        // A backslash takes the next character literally, whichever it is: `\"` gives a quote and
        // `\n` gives the letter n, not a line break.
        if (c == u'\\') {
            if (++pos >= text.size())
                return std::nullopt;
            value += text.at(pos);
        } else if (c == u'"') {
            // For `"ab",c` read from 0 this returns ab with `pos` at 4, on the comma, so the
            // caller can judge what follows the value.
            ++pos;
            return value;
        } else {
            value += c;
        }
    }
    return std::nullopt;
}

} // namespace

QString ChangeFilter::sqlCondition(const QString &subject, int parameter) const
{
    static const QHash<QString, QString> comparisons{{QStringLiteral("eq"), QStringLiteral("=")},
                                                     {QStringLiteral("neq"), QStringLiteral("<>")},
                                                     {QStringLiteral("lt"), QStringLiteral("<")},
                                                     {QStringLiteral("lte"), QStringLiteral("<=")},
                                                     {QStringLiteral("gt"), QStringLiteral(">")},
                                                     {QStringLiteral("gte"), QStringLiteral(">=")}};
    const QString placeholder = QStringLiteral("$%1").arg(parameter);
    if (op == u"in")
        return QStringLiteral("coalesce(%1 = ANY (%2), false)").arg(subject, placeholder);
    // The three-argument arg() fills the places in one pass, so a `%2` inside a column name stays
    // as it is. `neq` on "a" with parameter 2 gives coalesce("a" <> $2, false).
    return QStringLiteral("coalesce(%1 %2 %3, false)").arg(subject, comparisons.value(op), placeholder);
}

QString ChangeFilter::parameterText() const
{
    return op == u"in" ? textArrayLiteral(values) : values.value(0);
}

QString textArrayLiteral(const QStringList &values)
{
    QStringList items;
    items.reserve(values.size());
    for (QString value : values) {
        // Backslashes are doubled before quotes are escaped; the other way round, the backslashes
        // added for the quotes would be doubled too. Quoting each item also keeps commas, braces
        // and the word NULL plain text.
        value.replace(u'\\', QStringLiteral("\\\\"));
        value.replace(u'"', QStringLiteral("\\\""));
        items << u'"' + value + u'"';
    }
    return u'{' + items.join(u',') + u'}';
}

FilterParse parseFilter(const QString &text)
{
    const qsizetype equals = text.indexOf(u'=');
    // Covers both a missing `=` and an empty column name. The split is at the first `=`, so a
    // value may contain more of them.
    if (equals <= 0)
        return {std::nullopt, QStringLiteral("expected <column>=<operator>.<value>, got `%1`").arg(text)};
    ChangeFilter filter;
    filter.column = text.left(equals);
    // Counted in UTF-8 bytes because PostgreSQL limits names by bytes, not characters.
    if (filter.column.toUtf8().size() > 63)
        return {std::nullopt, QStringLiteral("column name `%1` is too long").arg(filter.column)};
    const QString rest = text.mid(equals + 1);
    // The first dot ends the operator, so `price=gt.1.5` gives `gt` and the value 1.5.
    const qsizetype dot = rest.indexOf(u'.');
    filter.op = dot < 0 ? rest : rest.left(dot);
    if (!kOperators.contains(filter.op))
        return {std::nullopt,
                QStringLiteral("operator `%1` is not supported (eq, neq, lt, lte, gt, gte, in)").arg(filter.op)};
    if (dot < 0)
        return {std::nullopt, QStringLiteral("expected a value after `%1.`").arg(filter.op)};
    const QString value = rest.mid(dot + 1);

    if (filter.op != u"in") {
        if (!value.startsWith(u'"')) {
            // An unquoted value is taken whole, commas and inner quotes included; `name=eq.`
            // compares with the empty text.
            filter.values << value;
            return {filter, {}};
        }
        qsizetype pos = 0;
        const std::optional<QString> quoted = readQuoted(value, pos);
        // Text after the closing quote is refused too: `"a"b` leaves `pos` at 3 of 4.
        if (!quoted || pos != value.size())
            return {std::nullopt, QStringLiteral("unbalanced quotes in `%1`").arg(value)};
        filter.values << *quoted;
        return {filter, {}};
    }

    if (!value.startsWith(u'(') || !value.endsWith(u')') || value.size() < 2)
        return {std::nullopt, QStringLiteral("`in` expects a list in parentheses, got `%1`").arg(value)};
    const QString inner = value.mid(1, value.size() - 2);
    qsizetype pos = 0;
    // A pass reads one item, stops on the comma behind it or at the end, and then steps over the
    // comma. `()` makes no pass and leaves the list empty.
    while (pos < inner.size()) {
        if (inner.at(pos) == u'"') {
            const std::optional<QString> quoted = readQuoted(inner, pos);
            if (!quoted || (pos < inner.size() && inner.at(pos) != u','))
                return {std::nullopt, QStringLiteral("unbalanced quotes in `%1`").arg(value)};
            filter.values << *quoted;
        } else {
            const qsizetype comma = inner.indexOf(u',', pos);
            const QString item = comma < 0 ? inner.mid(pos) : inner.mid(pos, comma - pos);
            if (item.contains(u'"') || item.contains(u'(') || item.contains(u')'))
                return {std::nullopt, QStringLiteral("values with `\"`, `(` or `)` must be quoted in `%1`").arg(value)};
            filter.values << item;
            pos = comma < 0 ? inner.size() : comma;
        }
        if (pos < inner.size()) // on a comma
            ++pos;
        // A trailing comma stands for one more empty item, which the loop would end without
        // reading: `(a,)` gives a and the empty text.
        if (pos == inner.size() && inner.endsWith(u',') && !inner.isEmpty())
            filter.values << QString();
    }
    if (filter.values.size() > ChangeFilter::kMaxInValues)
        return {std::nullopt, QStringLiteral("`in` takes at most %1 values").arg(ChangeFilter::kMaxInValues)};
    return {filter, {}};
}

} // namespace velmar::localbackend::realtime
