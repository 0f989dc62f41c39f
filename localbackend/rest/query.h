#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The table query language of /rest/v1: parsing of the query string into a tree and compilation of the
// filter and order parts into SQL. Identifiers are validated and quoted; values only ever become bound
// parameters ($1, $2 …).
namespace velmar::localbackend::rest
{

// How deep `select` may nest embedded resources and a logic filter (`or=`, `and=`) its groups; deeper input is
// refused with 400 before anything is built. The application nests one embed and one group; every level of
// embedding adds a correlated subquery per row, and eight of them already make a heavy statement.
inline constexpr int kMaxEmbedDepth = 8;
inline constexpr int kMaxLogicDepth = 8;

// An error in the wire's error shape; `status` is the HTTP status.
struct RestError {
    int status = 400;
    QString code;
    QString message;
    QString details;
    QString hint;
};

[[noreturn]] void throwParseError(const QString &message, const QString &details = {});

// One entry of `select`.
struct SelectItem {
    enum class Kind { Star, Column, Embed };
    Kind kind = Kind::Column;
    QString name;  // column or related table
    QString alias; // output key; empty = name
    QString cast;  // column: `col::type`
    QString hint;  // embed: foreign key constraint or column that picks the relationship
    bool inner = false;
    bool hidden = false;        // embed written `name()`: only filters, no output
    QList<SelectItem> children; // embed: its own select

    [[nodiscard]] QString key() const { return alias.isEmpty() ? name : alias; }
};

// A filter (`col=op.value`) or a logical tree (`or=(…)`, `and=(…)`).
struct Condition {
    bool isTree = false;
    bool negate = false;
    // filter
    QString column;
    QString op; // eq neq gt gte lt lte like ilike match imatch is isdistinct in cs cd ov
    QString value;
    QStringList list; // in
    // tree
    bool isOr = false;
    QList<Condition> children;
};

struct OrderTerm {
    QString column;
    bool descending = false;
    std::optional<bool> nullsFirst;
};

// Filters, order and paging of the top level (path "") or of one embed (path "actors" or "a.b").
struct Scope {
    QList<Condition> conditions;
    QList<OrderTerm> order;
    std::optional<qint64> limit;
    std::optional<qint64> offset;
};

struct ParsedQuery {
    QList<SelectItem> select; // empty = `*`
    bool selectGiven = false;
    QMap<QString, Scope> scopes; // "" = top level
    QStringList columns;         // `columns=`
    QStringList onConflict;      // `on_conflict=`

    [[nodiscard]] const Scope &root() const;
};

// Splits a raw query string into decoded pairs ('+' is a space, then percent-decoding).
[[nodiscard]] QList<QPair<QString, QString>> decodeQueryString(const QByteArray &rawQuery);

// Parses the pairs; every key that is not reserved is a filter. Throws RestError (PGRST100) on malformed input.
[[nodiscard]] ParsedQuery parseQuery(const QList<QPair<QString, QString>> &pairs);

[[nodiscard]] QList<SelectItem> parseSelect(const QString &text);
[[nodiscard]] Condition parseFilter(const QString &column, const QString &value);
[[nodiscard]] Condition parseTree(bool isOr, bool negate, const QString &value);
[[nodiscard]] QList<OrderTerm> parseOrder(const QString &text);
// Splits `a,b,"c,d"` at top-level commas; quoted elements are unquoted ("\"" and "\\" escapes).
[[nodiscard]] QStringList splitList(const QString &text);

[[nodiscard]] bool isValidIdentifier(const QString &name);
// Validates (PGRST100 otherwise) and quotes.
[[nodiscard]] QString quoteIdent(const QString &name);

// Collects bound parameters; add() returns the placeholder.
class SqlParams
{
public:
    QString add(const QVariant &value);

    [[nodiscard]] const QVariantList &values() const { return m_values; }

private:
    QVariantList m_values;
};

// "t0"."col" = $1 …; `alias` is the already quoted table alias.
[[nodiscard]] QString compileCondition(const Condition &condition, const QString &alias, SqlParams &params);
// The conditions ANDed; "true" when empty.
[[nodiscard]] QString compileConditions(const QList<Condition> &conditions, const QString &alias, SqlParams &params);
// "ORDER BY …" or empty.
[[nodiscard]] QString compileOrder(const QList<OrderTerm> &order, const QString &alias);

} // namespace velmar::localbackend::rest
