/*
 * Checks how REST query strings become SQL text with bound parameters, and how malformed ones are
 * turned down. The helpers run the chain under test: raw bytes are decoded, parsed into a root
 * scope and one scope per embed, and then compiled, with the values gathered in SqlParams. Bad
 * input comes out as a thrown RestError, which parseError turns into an optional that tests can
 * compare. Tables of fixed cases pin down exact results and nesting limits, and the last test
 * feeds in randomly edited queries and measures the accepted ones with the two depth helpers.
 */
#include "localbackend/rest/query.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <random>

using namespace velmar::localbackend::rest;

namespace
{

// The order of params matters: the first entry belongs to $1, the second to $2 and so on.
struct Compiled {
    QString sql;
    QStringList params;
};

// Compiles the root scope only, so filters addressed to an embed do not show up in the result. A
// RestError is passed on to the caller.
Compiled compileWhere(const QByteArray &rawQuery)
{
    const ParsedQuery query = parseQuery(decodeQueryString(rawQuery));
    SqlParams params;
    Compiled out;
    // Compiling fills params as it writes the placeholders, so the values can only be read after
    // this call.
    out.sql = compileConditions(query.root().conditions, QStringLiteral("\"t0\""), params);
    for (const QVariant &v : params.values())
        out.params << v.toString();
    return out;
}

// Parses and compiles everything; the error raised, if any.
std::optional<RestError> parseError(const QByteArray &rawQuery)
{
    try {
        const ParsedQuery query = parseQuery(decodeQueryString(rawQuery));
        SqlParams params;
        // Embed scopes are compiled as well as the root, since an error may be raised at either
        // stage. The SQL is thrown away; only whether something throws counts.
        for (const Scope &scope : query.scopes) {
            (void)compileConditions(scope.conditions, QStringLiteral("\"t0\""), params);
            (void)compileOrder(scope.order, QStringLiteral("\"t0\""));
        }
    } catch (const RestError &error) {
        return error;
    }
    return std::nullopt;
}

// An empty string means the query was accepted.
QString errorCode(const QByteArray &rawQuery)
{
    const std::optional<RestError> error = parseError(rawQuery);
    return error ? error->code : QString();
}

// Counts embeds on the deepest path; columns and stars add nothing. For a(b(c)) the column c gives
// 0, b gives 1 and a gives 2.
int embedDepth(const QList<SelectItem> &items)
{
    int depth = 0;
    for (const SelectItem &item : items) {
        if (item.kind == SelectItem::Kind::Embed)
            depth = std::max(depth, 1 + embedDepth(item.children));
    }
    return depth;
}

// Counts the isTree nodes on the deepest path, so a plain comparison has depth 0. For
// or=(a.eq.1,and(b.eq.2,c.eq.3)) the inner group gives 1 and the outer one 2.
int treeDepth(const Condition &condition)
{
    int depth = 0;
    for (const Condition &child : condition.children)
        depth = std::max(depth, treeDepth(child));
    return condition.isTree ? depth + 1 : depth;
}

struct FilterCase {
    const char *query;
    const char *sql;
    QStringList params;
};

} // namespace

// Comparing the SQL and the parameters separately shows that compared values travel as parameters:
// the text with O'Brien and a semicolon arrives whole as $1. The exceptions are the keywords after
// "is", which are written into the SQL, and an empty "in" list, which becomes plain false.
TEST(RestQuery, FiltersCompileToBoundParameters)
{
    // Some near pairs differ on purpose: is.null tests for NULL, while eq.null compares with the
    // text "null". In a+b%2Bc the plus decodes to a space and %2B to a plus, giving "a b+c".
    // Commas and parentheses inside double quotes belong to the value, and the space in "(1, 2)"
    // is kept.
    const FilterCase cases[] = {
        {"id=eq.5", R"("t0"."id" = $1)", {"5"}},
        {"name=neq.a.b,c(d)", R"("t0"."name" <> $1)", {"a.b,c(d)"}},
        {"n=gt.1&n=lte.9", R"("t0"."n" > $1 AND "t0"."n" <= $2)", {"1", "9"}},
        {"n=gte.1&n=lt.9", R"("t0"."n" >= $1 AND "t0"."n" < $2)", {"1", "9"}},
        {"name=like.*ab*", R"("t0"."name" LIKE $1)", {"%ab%"}},
        {"name=ilike.A*", R"("t0"."name" ILIKE $1)", {"A%"}},
        {"x=is.null", R"("t0"."x" IS NULL)", {}},
        {"x=is.TRUE", R"("t0"."x" IS TRUE)", {}},
        {"x=is.unknown", R"("t0"."x" IS UNKNOWN)", {}},
        {"x=not.is.null", R"(NOT ("t0"."x" IS NULL))", {}},
        {"x=eq.null", R"("t0"."x" = $1)", {"null"}},
        {"id=in.(1,2,3)", R"("t0"."id" IN ($1, $2, $3))", {"1", "2", "3"}},
        {"id=in.()", "false", {}},
        {"name=in.(%22Hebdon,%20John%22,%22x)y%22,plain)",
         R"("t0"."name" IN ($1, $2, $3))",
         {"Hebdon, John", "x)y", "plain"}},
        {"name=in.(%22a%5C%22b%22,%22c%5C%5Cd%22)", R"("t0"."name" IN ($1, $2))", {"a\"b", "c\\d"}},
        {"id=in.(1,%202)", R"("t0"."id" IN ($1, $2))", {"1", " 2"}},
        {"id=not.in.(1,2)", R"(NOT ("t0"."id" IN ($1, $2)))", {"1", "2"}},
        {"tags=cs.%7Ba,b%7D", R"("t0"."tags" @> $1)", {"{a,b}"}},
        {"data=cd.%7B%22a%22:1%7D", R"("t0"."data" <@ $1)", {"{\"a\":1}"}},
        {"name=eq.O'Brien;drop table x", R"("t0"."name" = $1)", {"O'Brien;drop table x"}},
        {"name=eq.a+b%2Bc", R"("t0"."name" = $1)", {"a b+c"}},
        {"camelCase=eq.1", R"("t0"."camelCase" = $1)", {"1"}},
        {"or=(age.lt.18,age.gt.21)", R"(("t0"."age" < $1 OR "t0"."age" > $2))", {"18", "21"}},
        {"and=(a.gte.0,a.lte.100)", R"(("t0"."a" >= $1 AND "t0"."a" <= $2))", {"0", "100"}},
        {"or=(a.eq.1,and(b.eq.2,c.eq.3))", R"(("t0"."a" = $1 OR ("t0"."b" = $2 AND "t0"."c" = $3)))", {"1", "2", "3"}},
        {"not.or=(a.eq.1,a.eq.2)", R"(NOT (("t0"."a" = $1 OR "t0"."a" = $2)))", {"1", "2"}},
        {"or=(a.eq.1,not.and(b.eq.2,c.not.eq.3))",
         R"(("t0"."a" = $1 OR NOT (("t0"."b" = $2 AND NOT ("t0"."c" = $3)))))",
         {"1", "2", "3"}},
        {"or=(name.eq.%22a,b.c)%22,name.in.(%22x,y%22,z))",
         R"(("t0"."name" = $1 OR "t0"."name" IN ($2, $3)))",
         {"a,b.c)", "x,y", "z"}},
        {"or=(tags.cs.%7Ba,b%7D,x.is.null)", R"(("t0"."tags" @> $1 OR "t0"."x" IS NULL))", {"{a,b}"}},
        {"or=(name.eq.%22say%20%5C%22hi%5C%22%22)", R"(("t0"."name" = $1))", {"say \"hi\""}},
    };
    for (const FilterCase &c : cases) {
        SCOPED_TRACE(c.query);
        const Compiled compiled = compileWhere(c.query);
        EXPECT_EQ(compiled.sql, QString::fromUtf8(c.sql));
        EXPECT_EQ(compiled.params, c.params);
    }
}

// Each entry breaks one rule of the syntax, and all must give the same code. The columns and
// on_conflict entries have to be refused while parsing, because parseError compiles only
// conditions and orders.
TEST(RestQuery, MalformedOrHostileInputIsRefused)
{
    const char *const refused[] = {
        "select=id;drop table x",
        "select=id--x",
        "select=a%22b",
        "select=other(id;drop)",
        "select=x:y:z",
        "select=id,",
        "order=id;drop table x",
        "order=id.sideways",
        "id;drop table x=eq.1",
        "a%22b=eq.1",
        "id=eq",
        "id=foo.1",
        "id=is.maybe",
        "id=in.1,2",
        "id=in.(%22open)",
        "or=(a.eq.1",
        "or=a.eq.1",
        "or=(a.eq.1,b)",
        "or=(x;y.eq.1)",
        "limit=-1",
        "limit=ten",
        "offset=1e3",
        "columns=a,b%20c",
        "on_conflict=id)",
        "x%3By.order=id",
    };
    for (const char *query : refused) {
        SCOPED_TRACE(query);
        EXPECT_EQ(errorCode(query), QStringLiteral("PGRST100"));
    }
}

// The two long inputs are also never closed, so only the code is checked here, not which fault was
// reported. The last query is the counterpart that must pass, with three levels of embeds and
// three of groups.
TEST(RestQuery, DeepNestingIsRefused)
{
    QByteArray select = "select=";
    QByteArray tree = "or=(";
    for (int i = 0; i < 5000; ++i) {
        select += "a(";
        tree += "or(";
    }
    EXPECT_EQ(errorCode(select), QStringLiteral("PGRST100"));
    EXPECT_EQ(errorCode(tree), QStringLiteral("PGRST100"));
    EXPECT_EQ(errorCode("select=a(b(c(d)))&or=(a.eq.1,and(b.eq.2,or(c.eq.3,d.eq.4)))"), QString());
}

TEST(RestQuery, SelectParsesColumnsAliasesCastsAndEmbeds)
{
    // Commas inside parentheses do not split the outer list, which is why six items come out. An
    // alias stands before the colon and becomes the key, while the name stays that of the column
    // or table. After the exclamation mark, "inner" sets a flag and another word is kept as the
    // hint.
    const QList<SelectItem> items = parseSelect(
        QStringLiteral("id, label:name, n::text, author:users!author_fk(id,name), actors!inner(*, roles(title)), *"));
    ASSERT_EQ(items.size(), 6);
    EXPECT_EQ(items[0].kind, SelectItem::Kind::Column);
    EXPECT_EQ(items[0].key(), QStringLiteral("id"));
    EXPECT_EQ(items[1].name, QStringLiteral("name"));
    EXPECT_EQ(items[1].key(), QStringLiteral("label"));
    EXPECT_EQ(items[2].name, QStringLiteral("n"));
    EXPECT_EQ(items[2].cast, QStringLiteral("text"));
    EXPECT_EQ(items[3].kind, SelectItem::Kind::Embed);
    EXPECT_EQ(items[3].name, QStringLiteral("users"));
    EXPECT_EQ(items[3].key(), QStringLiteral("author"));
    EXPECT_EQ(items[3].hint, QStringLiteral("author_fk"));
    EXPECT_FALSE(items[3].inner);
    EXPECT_EQ(items[3].children.size(), 2);
    EXPECT_TRUE(items[4].inner);
    ASSERT_EQ(items[4].children.size(), 2);
    EXPECT_EQ(items[4].children[0].kind, SelectItem::Kind::Star);
    EXPECT_EQ(items[4].children[1].name, QStringLiteral("roles"));
    EXPECT_EQ(items[5].kind, SelectItem::Kind::Star);
}

TEST(RestQuery, OrderLimitOffsetAndEmbedScopes)
{
    // A prefix such as "actors." moves a parameter into that embed's scope. The name filter and
    // the or group therefore make two conditions there, and the root has none.
    const ParsedQuery query = parseQuery(decodeQueryString(
        "order=a.desc.nullslast,b,c.asc.nullsfirst&limit=10&offset=20&actors.order=name.desc&actors.limit=5"
        "&actors.name=eq.Tom&actors.or=(x.eq.1,x.eq.2)&columns=%22a%22,b&on_conflict=a,b"));
    // A direction is written out only where the query names one: b has none and gets no ASC, while
    // c does.
    EXPECT_EQ(compileOrder(query.root().order, QStringLiteral("\"t0\"")),
              QStringLiteral(R"(ORDER BY "t0"."a" DESC NULLS LAST, "t0"."b" ASC, "t0"."c" ASC NULLS FIRST)"));
    EXPECT_EQ(query.root().limit, 10);
    EXPECT_EQ(query.root().offset, 20);
    EXPECT_TRUE(query.root().conditions.isEmpty());
    const Scope actors = query.scopes.value(QStringLiteral("actors"));
    EXPECT_EQ(actors.limit, 5);
    EXPECT_EQ(actors.conditions.size(), 2);
    EXPECT_EQ(compileOrder(actors.order, QStringLiteral("\"t1\"")), QStringLiteral(R"(ORDER BY "t1"."name" DESC)"));
    EXPECT_EQ(query.columns, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(query.onConflict, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(RestQuery, NestingIsCountedOutsideQuotesAndLimitedAtOnce)
{
    const auto repeat = [](const char *text, int times) {
        return QByteArray(text).repeated(times);
    };
    // The cases are built from the parser's own limits, so they follow along when a limit changes.
    const int embeds = kMaxEmbedDepth;
    const int groups = kMaxLogicDepth;

    struct Case {
        const char *name;
        QByteArray query;
        const char *message; // the error's message; nullptr: accepted
    };

    // The opening "or=(" is itself a group, so groups - 1 inner ones reach the limit; were it 3,
    // that would be or=(and(and(a.eq.1))). In the quoted cases, a counter that took 15500 quoted
    // closing parentheses as real would stand at -15500 and miss the equally many openings that
    // follow.
    const Case cases[] = {
        {"embeds at the limit", "select=" + repeat("a(", embeds) + "b" + repeat(")", embeds), nullptr},
        {"embeds beyond the limit",
         "select=" + repeat("a(", embeds + 1) + "b" + repeat(")", embeds + 1),
         "Too deeply nested"},
        {"groups at the limit", "or=(" + repeat("and(", groups - 1) + "a.eq.1" + repeat(")", groups), nullptr},
        {"groups beyond the limit",
         "or=(" + repeat("and(", groups) + "a.eq.1" + repeat(")", groups + 1),
         "Too deeply nested"},
        {"negated groups beyond the limit",
         "not.and=(" + repeat("not.or(", groups) + "a.eq.1" + repeat(")", groups + 1),
         "Too deeply nested"},
        {"an embed's groups beyond the limit",
         "select=x(y)&x.or=(" + repeat("or(", groups) + "a.eq.1" + repeat(")", groups + 1),
         "Too deeply nested"},
        {"parentheses inside quoted values do not count",
         "or=(a.eq.%22" + repeat("(", 5000) + "%22,b.in.(%22" + repeat(")", 5000) + "%22,c))",
         nullptr},
        {"closing parentheses hidden in a quoted name, then deep embeds",
         "select=%22" + repeat(")", 15500) + "%22" + repeat("a(", 15500),
         "Invalid identifier"},
        {"a logic tree 12,000 levels deep behind a quoted value",
         "or=(a.eq.%22" + repeat(")", 12000) + "%22," + repeat("or(", 12000) + "b.eq.1" + repeat(")", 12001),
         "Too deeply nested"},
        {"plain deep embeds", "select=" + repeat("a(", 30000) + "b" + repeat(")", 30000), "Too deeply nested"},
        {"the name is checked before its children",
         "select=bad-name(" + repeat("a(", 30000) + "b" + repeat(")", 30001),
         "Invalid identifier"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        const std::optional<RestError> error = parseError(c.query);
        // The longest input is about 90,000 bytes, so rescanning the rest of the text at each
        // level would show up here.
        EXPECT_LT(timer.elapsed(), 500) << "parsing must stay linear in the input";
        if (!c.message) {
            // The streamed message is evaluated only when the expectation fails, that is, when
            // error holds a value.
            EXPECT_FALSE(error) << error->message.toStdString();
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->status, 400);
        EXPECT_EQ(error->code, QStringLiteral("PGRST100"));
        EXPECT_EQ(error->message, QLatin1String(c.message));
    }
}

// Random edits of valid queries: every result is a parsed query within the limits or a clean 400.
TEST(RestQuery, MutatedQueriesParseOrFailCleanly)
{
    const QByteArray seeds[] = {
        "select=id,label:name,n::text,author:users!author_fk(id,name),actors!inner(*,roles(title))",
        "or=(age.lt.18,and(a.eq.1,not.or(b.eq.2,c.in.(1,2))))",
        "name=in.(%22a,b%22,c)&order=a.desc.nullslast,b&limit=5&offset=2",
        "select=*,actors(*)&actors.or=(x.eq.1,x.eq.%22a)b%22)&actors.order=name",
        "not.and=(a.cs.%7B1,2%7D,b.is.null,c.not.like.*x*)",
        "select=a(b(c(d(e(f))))),g()&tags=ov.%7Bx%7D&columns=a,b&on_conflict=a",
    };
    // Mostly characters with a meaning in the syntax. Parentheses, commas, dots and quotes appear
    // twice and are drawn twice as often, and a lone percent sign can build broken escapes.
    const QByteArray alphabet = "()(),,..\"\"\\:!*{}%22ab_9 ";
    // The fixed seed repeats the same sequence on each run with the same standard library, so a
    // failing round can be reproduced.
    std::mt19937 random(20240611);
    // Gives 0 to n - 1, and 0 when n is 0, so a query that the edits have emptied still yields a
    // valid position.
    const auto below = [&random](qsizetype n) {
        return static_cast<qsizetype>(
            std::uniform_int_distribution<qsizetype>(0, std::max<qsizetype>(0, n - 1))(random));
    };
    for (int round = 0; round < 20000; ++round) {
        QByteArray query = seeds[below(std::size(seeds))];
        for (int edits = 1 + below(6); edits > 0; --edits) {
            // The position may equal the size, which lets an insertion append at the end.
            const qsizetype at = below(query.size() + 1);
            switch (below(4)) {
            case 0:
                query.insert(at, alphabet.at(below(alphabet.size())));
                break;
            case 1:
                query.remove(at, 1 + below(3));
                break;
            case 2: // repeats a slice, which also builds deeper nesting
                // Copies up to 12 bytes and inserts them up to 12 times, so one edit adds at most
                // 144 bytes.
                query.insert(at, query.mid(below(query.size()), 1 + below(12)).repeated(1 + below(12)));
                break;
            default:
                // At the very end there is no byte to replace, and the edit does nothing.
                if (at < query.size())
                    query[at] = alphabet.at(below(alphabet.size()));
            }
        }
        SCOPED_TRACE(query.constData());
        try {
            // The steps of parseError are repeated here because the parsed query itself is needed
            // to measure its depths.
            const ParsedQuery parsed = parseQuery(decodeQueryString(query));
            EXPECT_LE(embedDepth(parsed.select), kMaxEmbedDepth);
            SqlParams params;
            for (const Scope &scope : parsed.scopes) {
                for (const Condition &condition : scope.conditions)
                    EXPECT_LE(treeDepth(condition), kMaxLogicDepth);
                (void)compileConditions(scope.conditions, QStringLiteral("\"t0\""), params);
                (void)compileOrder(scope.order, QStringLiteral("\"t0\""));
            }
        } catch (const RestError &error) {
            // Only RestError is caught, so any other exception fails the test.
            EXPECT_EQ(error.status, 400);
            EXPECT_FALSE(error.code.isEmpty());
        }
    }
}
