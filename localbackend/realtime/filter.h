#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velmar::localbackend::realtime
{

// The `filter` of one postgres_changes subscription: `<column>=<op>.<value>` with the operators eq, neq, lt,
// lte, gt, gte and in (`in.(a,b,"c,d")`). Values may be double-quoted with backslash escapes. The value is
// compared as the column's type: it is bound as a parameter and PostgreSQL casts it.
struct ChangeFilter {
    static constexpr int kMaxInValues = 100;

    QString column;
    QString op;
    QStringList values; // one value, or the list of `in`

    // The condition on `subject` (an already quoted column reference) against the parameter $`parameter`;
    // false when the column is NULL.
    [[nodiscard]] QString sqlCondition(const QString &subject, int parameter) const;
    // The parameter's text: the value, or an array literal for `in`.
    [[nodiscard]] QString parameterText() const;

    bool operator==(const ChangeFilter &) const = default;
};

struct FilterParse {
    std::optional<ChangeFilter> filter;
    QString error; // set when the text is not a filter
};

FilterParse parseFilter(const QString &text);

// A PostgreSQL array literal of texts: {"a","b \"c\""}.
QString textArrayLiteral(const QStringList &values);

} // namespace velmar::localbackend::realtime
