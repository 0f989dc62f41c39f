#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace velmar
{

class SupabaseClient;

enum class PostgrestCount { none, exact, planned, estimated };

struct PostgrestResponse {
    int status = 0;
    QJsonValue data;          // null for an empty answer (writes without representation, void procedures)
    std::optional<int> count; // the total when a count was asked for
};

struct PostgrestSelectOptions {
    PostgrestCount count = PostgrestCount::none;
};

struct PostgrestInsertOptions {
    PostgrestCount count = PostgrestCount::none;
    bool defaultToNull = true; // false: keys missing from some rows take the column default
};

struct PostgrestUpsertOptions {
    QString onConflict; // comma-separated conflict columns; empty: the primary key
    bool ignoreDuplicates = false;
    bool defaultToNull = true;
    PostgrestCount count = PostgrestCount::none;
};

struct PostgrestOrderOptions {
    bool ascending = true;
    std::optional<bool> nullsFirst; // unset: the server's default
    QString referencedTable;        // order inside an embedded resource
};

// A request as the builder composes it, before the client adds its key and authorisation headers.
struct PostgrestRequest {
    QByteArray method;
    QString path;     // "/rest/v1/<table>" or "/rest/v1/rpc/<fn>"
    QByteArray query; // percent-encoded, without "?"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body; // empty for GET and DELETE

    [[nodiscard]] QByteArray header(const QByteArray &name) const;
    [[nodiscard]] QByteArray target() const; // path and query as sent on the request line
};

// Composes one request of the table service's query language and runs it:
//   client.from("cruisesData").select("*").eq("id", id).maybeSingle().execute()
// Every value is encoded here: callers pass plain values, never pre-quoted or pre-encoded text.
// Methods return the builder itself; execute() copies what it needs, so a chain on a temporary is safe.
class PostgrestQueryBuilder
{
public:
    using SelectOptions = PostgrestSelectOptions;
    using InsertOptions = PostgrestInsertOptions;
    using UpsertOptions = PostgrestUpsertOptions;
    using OrderOptions = PostgrestOrderOptions;

    PostgrestQueryBuilder(SupabaseClient *client, QString path);

    // Reads (or, after a write, asks for the written rows back) with the given columns.
    PostgrestQueryBuilder &select(const QString &columns, SelectOptions options = {});
    PostgrestQueryBuilder &select(); // all columns
    PostgrestQueryBuilder &insert(const QJsonValue &values, InsertOptions options = {});
    PostgrestQueryBuilder &upsert(const QJsonValue &values, UpsertOptions options = {});
    PostgrestQueryBuilder &upsert(const QJsonValue &values, const QString &onConflict);
    // One row given as its JSON object text, sent as it stands (keys in the caller's order).
    PostgrestQueryBuilder &upsertObjectText(const QByteArray &objectJson, const QString &onConflict);
    PostgrestQueryBuilder &update(const QJsonObject &values, PostgrestCount count = PostgrestCount::none);
    PostgrestQueryBuilder &delete_(PostgrestCount count = PostgrestCount::none);

    // Filters. Values: text, numbers, bools, dates (written as UTC ISO-8601 with "Z"), null.
    PostgrestQueryBuilder &eq(const QString &column, const QVariant &value);
    PostgrestQueryBuilder &neq(const QString &column, const QVariant &value);
    PostgrestQueryBuilder &gt(const QString &column, const QVariant &value);
    PostgrestQueryBuilder &gte(const QString &column, const QVariant &value);
    PostgrestQueryBuilder &lt(const QString &column, const QVariant &value);
    PostgrestQueryBuilder &lte(const QString &column, const QVariant &value);
    // The pattern's "%" and "*" match any text and "_" one character; use escapeLikePattern() on a user's text.
    PostgrestQueryBuilder &like(const QString &column, const QString &pattern);
    PostgrestQueryBuilder &ilike(const QString &column, const QString &pattern);
    // null (an invalid or null QVariant), true or false.
    PostgrestQueryBuilder &is(const QString &column, const QVariant &value);
    PostgrestQueryBuilder &in(const QString &column, const QVariantList &values);
    // A list becomes an array literal, a JSON object or map a JSON document, a text is sent as it stands
    // (a range such as "[1,5)").
    PostgrestQueryBuilder &contains(const QString &column, const QVariant &value);
    PostgrestQueryBuilder &containedBy(const QString &column, const QVariant &value);
    // Negation of one operator: not_("status", "eq", "done"), not_("id", "in", QVariantList{1, 2}).
    PostgrestQueryBuilder &not_(const QString &column, const QString &op, const QVariant &value);
    // A logical tree, e.g. or_("age.lt.18,and(b.eq.2,c.eq.3)"); build its items with condition().
    PostgrestQueryBuilder &or_(const QString &expression, const QString &referencedTable = QString());
    // Any operator of the language with a value encoded like eq's.
    PostgrestQueryBuilder &filter(const QString &column, const QString &op, const QVariant &value);

    PostgrestQueryBuilder &order(const QString &column, OrderOptions options = {});
    PostgrestQueryBuilder &limit(int count, const QString &referencedTable = QString());
    PostgrestQueryBuilder &range(int from, int to, const QString &referencedTable = QString());
    // Exactly one row as an object; none or several fail with PGRST116.
    PostgrestQueryBuilder &single();
    // One row as an object, null for none; several fail with PGRST116.
    PostgrestQueryBuilder &maybeSingle();

    [[nodiscard]] PostgrestRequest request() const;

    // Sends the request; a refusal raises PostgrestException.
    [[nodiscard]] QCoro::Task<PostgrestResponse> execute() const;

    // One item of an or_()/and() tree: "column.op.value", the value quoted when the tree syntax needs it.
    [[nodiscard]] static QString condition(const QString &column, const QString &op, const QVariant &value);
    // Makes a user's text match itself under like/ilike: "\" "%" "_" are escaped. A "*" cannot travel
    // through the protocol (the server reads it as "%"), so it becomes "_", which matches that one character.
    [[nodiscard]] static QString escapeLikePattern(const QString &text);
    // The text form of a value in a plain filter.
    [[nodiscard]] static QString valueText(const QVariant &value);
    // A list element in double quotes, with "\" and "\"" escaped.
    [[nodiscard]] static QString quoted(const QString &text);

private:
    enum class Mode { read, insert, upsert, update, remove, rpc };
    friend class SupabaseClient;

    void addFilter(const QString &column, const QString &op, const QString &value);
    void setQueryItem(const QString &key, const QString &value);
    static QCoro::Task<PostgrestResponse> run(PostgrestQueryBuilder builder);

    SupabaseClient *m_client;
    QString m_path;
    Mode m_mode = Mode::read;
    QList<QPair<QString, QString>> m_query; // decoded; encoded in request()
    QByteArray m_body;
    PostgrestCount m_count = PostgrestCount::none;
    bool m_returnRepresentation = false;
    QString m_resolution;
    bool m_missingDefault = false;
    bool m_single = false;
    bool m_maybeSingle = false;
};

} // namespace velmar
