/*
 * Sends REST requests straight to handleRest, with no network in between, and checks the answers
 * against a PostgreSQL cluster started once for the suite. Each request goes through call(), which
 * builds an HttpRequest from a method and a target, picks the caller by RequestContext and turns
 * the response into an Answer with parsed JSON. Where the answer alone does not prove the effect,
 * count() asks the database directly over the same connection. Tables, rows and the schema cache
 * are shared by the tests and not reset between them, so a row or table added by one test stays
 * visible to those that run later.
 */
#include "localbackend/rest/rest_service.h"

#include "localbackend/bootstrap.h"
#include "localbackend/cluster.h"
#include "localbackend/pg.h"
#include "localbackend/rest/schema.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

using namespace velmar::localbackend;

namespace
{

// Valid UUIDs, because notes.userId and auth.uid() are compared as uuid. User A is the default
// caller in call(); user B exists to be kept away from A's rows.
const QString kUserA = QStringLiteral("00000000-0000-4000-8000-00000000000a");
const QString kUserB = QStringLiteral("00000000-0000-4000-8000-00000000000b");

// The rows are picked for their edge cases: titles holding a comma, parentheses, quotes or a
// backslash, a NULL rating, an author without books (3), a book without an author (4) and an empty
// shelf (2). Mixed-case names such as "authorId" work only when quoted in SQL. The grants matter
// too: anon may read the library tables but has no right on items or notes, so tests on those two
// need a signed-in user. Changing a row here shifts the expected results below.
const char *const kRestSchema = R"sql(
CREATE TABLE public.authors (id int PRIMARY KEY, name text NOT NULL);
CREATE TABLE public.books (id int PRIMARY KEY, title text, "authorId" int REFERENCES public.authors (id),
                           tags text[], meta jsonb, rating int);
CREATE TABLE public.items (id int PRIMARY KEY, label text UNIQUE, qty int DEFAULT 7);
CREATE TABLE public.notes (id uuid PRIMARY KEY DEFAULT gen_random_uuid(), "userId" uuid NOT NULL DEFAULT auth.uid(),
                           body text);
ALTER TABLE public.notes ENABLE ROW LEVEL SECURITY;
CREATE POLICY "own notes" ON public.notes FOR ALL TO authenticated
    USING ("userId" = auth.uid()) WITH CHECK ("userId" = auth.uid());
CREATE TABLE public.shelves (id int PRIMARY KEY, name text);
CREATE TABLE public."shelfBooks" ("shelfId" int REFERENCES public.shelves (id), "bookId" int REFERENCES public.books (id),
                                 PRIMARY KEY ("shelfId", "bookId"));
GRANT SELECT ON public.authors, public.books, public.shelves, public."shelfBooks" TO anon, authenticated;
GRANT SELECT, INSERT, UPDATE, DELETE ON public.items, public.notes TO authenticated;

INSERT INTO public.authors VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid');
INSERT INTO public.books VALUES
    (1, 'A, (one)', 1, '{sea,wind}', '{"lang":"en","pages":100}', 5),
    (2, 'say "hi"', 1, '{sea}', '{"lang":"de"}', NULL),
    (3, 'back\slash', 2, '{}', NULL, 3),
    (4, 'Zed', NULL, NULL, NULL, 1);
INSERT INTO public.shelves VALUES (1, 'top'), (2, 'empty');
INSERT INTO public."shelfBooks" VALUES (1, 2), (1, 4);

CREATE FUNCTION public.add(a int, b int DEFAULT 1) RETURNS int LANGUAGE sql IMMUTABLE AS 'SELECT a + b';
CREATE FUNCTION public.fail(msg text) RETURNS void LANGUAGE plpgsql AS
    $$BEGIN RAISE EXCEPTION '%', msg USING DETAIL = 'the detail', HINT = 'the hint'; END$$;
CREATE FUNCTION public.noop() RETURNS void LANGUAGE sql AS 'SELECT';
CREATE FUNCTION public.remember() RETURNS void LANGUAGE sql AS 'INSERT INTO public.items (id) VALUES (1000)';
CREATE FUNCTION public.books_by(author int) RETURNS SETOF public.books LANGUAGE sql STABLE AS
    'SELECT * FROM public.books WHERE "authorId" = author';
CREATE FUNCTION public.echo(payload jsonb, n int[] DEFAULT '{}') RETURNS jsonb LANGUAGE sql AS
    'SELECT jsonb_build_object(''payload'', payload, ''n'', n)';
GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA public TO anon, authenticated;
)sql";

// What the tests look at in a response: the raw body for emptiness checks and failure messages,
// and the parsed value for comparisons.
struct Answer {
    int status = 0;
    // Null when the body is empty or is not valid JSON, see call().
    QJsonValue json;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    // Header names are compared without regard to case, as HTTP demands. The first match wins, and
    // a header that is absent gives an empty array, the same as one with an empty value.
    [[nodiscard]] QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }

    // Gives an empty string when the body is not an object or has no "code", so a comparison with
    // an expected code fails cleanly instead of needing a check first.
    [[nodiscard]] QString code() const { return json.toObject().value(u"code").toString(); }
};

// The members are static because starting a cluster is too costly to repeat for each test. The
// price is that the tests share one database.
class RestServiceTest : public ::testing::Test
{
protected:
    // The order is fixed: the cluster needs the folder, the connection needs the running cluster,
    // and kRestSchema grants to anon and authenticated and calls auth.uid() without creating them,
    // so it has to run after bootstrapDatabase.
    static void SetUpTestSuite()
    {
        // Held for the whole suite, since the destructor of QTemporaryDir deletes the folder that
        // the cluster lives in.
        s_dir = std::make_unique<QTemporaryDir>();
        // the server runs as another user when we are root and must reach its folders
        QFile::setPermissions(s_dir->path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        s_cluster = std::make_unique<LocalCluster>(s_dir->path() + QStringLiteral("/backend"));
        s_cluster->start();
        s_db = std::make_unique<PgConnection>(s_cluster->connectionInfo());
        // An empty folder as the migrations path, so the test tables come from kRestSchema alone.
        QTemporaryDir noMigrations;
        bootstrapDatabase(*s_db, noMigrations.path());
        s_db->execScript(QString::fromUtf8(kRestSchema));
        // Loaded after the script, so that the cache starts out knowing the tables and functions
        // just created.
        rest::reloadSchema(*s_db);
    }

    // Reverse order of set-up: the connection closes while the server still runs, and the folder
    // goes last, when the cluster object no longer uses it.
    static void TearDownTestSuite()
    {
        s_db.reset();
        s_cluster.reset();
        s_dir.reset();
    }

    // s_db stays null if the suite set-up stops before connecting. A fatal failure here makes
    // GoogleTest skip the test body, which would otherwise dereference the null pointer in call()
    // or count().
    void SetUp() override
    {
        if (!s_db)
            GTEST_FAIL() << "no database";
    }

    // A default-constructed context stands for a caller who has not signed in.
    static RequestContext anon() { return {}; }

    // The id travels as the "sub" claim, and the tests on notes rely on auth.uid() returning it.
    // The role is set both in the context and in the claims, so the two agree.
    static RequestContext user(const QString &id)
    {
        RequestContext ctx;
        ctx.role = QStringLiteral("authenticated");
        ctx.claims = QJsonObject{{QStringLiteral("sub"), id}, {QStringLiteral("role"), ctx.role}};
        return ctx;
    }

    // Runs one request as user A unless told otherwise. Header names are handed over as written,
    // in a map whose keys are case-sensitive, which is why the tests spell them in lower case.
    static Answer call(const QByteArray &method,
                       const QByteArray &target,
                       const QByteArray &body = {},
                       const QMap<QByteArray, QByteArray> &headers = {},
                       const RequestContext &ctx = user(kUserA))
    {
        HttpRequest req;
        req.method = method;
        // Splits at the first question mark: "/rest/v1/books?select=id" gives the path
        // "/rest/v1/books" and the raw query "select=id". The query is passed on twice, still
        // percent-encoded in rawQuery and parsed in query.
        const qsizetype question = target.indexOf('?');
        req.path = QString::fromUtf8(question < 0 ? target : target.left(question));
        req.rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);
        req.query = QUrlQuery(QString::fromUtf8(req.rawQuery));
        req.headers = headers;
        req.body = body;
        const HttpResponse response = handleRest(*s_db, ctx, req);
        Answer answer;
        answer.status = response.status;
        answer.body = response.body;
        answer.headers = response.headers;
        // QJsonDocument may reject a bare scalar at the top level, so the body is wrapped in an
        // array and the first element taken out: 5 becomes [5] and then 5 again. An empty body
        // becomes [], which has no first element and yields null.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + response.body + "]");
        answer.json = doc.array().isEmpty() ? QJsonValue() : doc.array().first();
        return answer;
    }

    // Wraps the text as call() does, so scalars work here too. Comparing parsed values ignores
    // spacing and the order of object keys, but the order of array elements still counts. The text
    // must be one valid JSON value.
    static QJsonValue json(const char *text)
    {
        return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().first();
    }

    // Runs on the suite's own connection, not through handleRest. That user created the tables,
    // and PostgreSQL does not apply row policies to a table's owner by default, so hidden rows are
    // counted as well. A missing value becomes -1, which no count(*) can equal.
    static int count(const QString &sql) { return s_db->exec(sql).value(0, 0).value_or(QStringLiteral("-1")).toInt(); }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<LocalCluster> s_cluster;
    static inline std::unique_ptr<PgConnection> s_db;
};

// The target is percent-encoded as a client would send it; the expected JSON lists the rows in
// order, so cases with several rows sort them.
struct ReadCase {
    const char *target;
    const char *expected;
};

} // namespace

TEST_F(RestServiceTest, QueryLanguageSelectsTheExpectedRows)
{
    // The ratings of books 1 to 4 are 5, NULL, 3 and 1. So
    // or=(rating.gt.4,and(authorId.eq.2,rating.eq.3)) takes book 1 by its first branch and book 3
    // by its second. A filter on an embedded table only trims the nested list, unless !inner also
    // drops parents left without a match: books.rating=gte.3 keeps Ann with book 1 and Bob with
    // book 3, and drops Cid. Shelves reach books through "shelfBooks". The R"j(...)j" form is
    // needed where the JSON contains )" as in "A, (one)".
    const ReadCase cases[] = {
        {"/rest/v1/books?select=id&order=id", R"([{"id":1},{"id":2},{"id":3},{"id":4}])"},
        {"/rest/v1/books?select=id&title=eq.A,%20(one)", R"j([{"id":1}])j"},
        {"/rest/v1/books?select=id&title=in.(%22A,%20(one)%22,%22say%20%5C%22hi%5C%22%22)&order=id",
         R"j([{"id":1},{"id":2}])j"},
        {"/rest/v1/books?select=id&title=eq.back%5Cslash", R"([{"id":3}])"},
        {"/rest/v1/books?select=id&title=eq.x%27;drop%20table%20books;--", R"([])"},
        {"/rest/v1/books?select=id&or=(rating.gt.4,and(authorId.eq.2,rating.eq.3))&order=id", R"([{"id":1},{"id":3}])"},
        {"/rest/v1/books?select=id&or=(title.eq.%22A,%20(one)%22,title.eq.Zed)&order=id", R"j([{"id":1},{"id":4}])j"},
        {"/rest/v1/books?select=id&not.or=(id.eq.1,id.eq.2)&order=id", R"([{"id":3},{"id":4}])"},
        {"/rest/v1/books?select=id&order=rating.desc.nullslast,id", R"([{"id":1},{"id":3},{"id":4},{"id":2}])"},
        {"/rest/v1/books?select=id&order=rating.asc.nullsfirst", R"([{"id":2},{"id":4},{"id":3},{"id":1}])"},
        {"/rest/v1/books?select=id&tags=cs.%7Bsea%7D&order=id", R"([{"id":1},{"id":2}])"},
        {"/rest/v1/books?select=id&tags=cd.%7Bsea,wind,rain%7D&order=id", R"([{"id":1},{"id":2},{"id":3}])"},
        {"/rest/v1/books?select=id&meta=cs.%7B%22lang%22:%22en%22%7D", R"([{"id":1}])"},
        {"/rest/v1/books?select=id&rating=is.null", R"([{"id":2}])"},
        {"/rest/v1/books?select=id&rating=not.is.null&order=id", R"([{"id":1},{"id":3},{"id":4}])"},
        {"/rest/v1/books?select=id&title=ilike.*HI*", R"([{"id":2}])"},
        {"/rest/v1/books?select=id&title=like.Z*", R"([{"id":4}])"},
        {"/rest/v1/books?select=id&id=not.in.(1,2,3)", R"([{"id":4}])"},
        {"/rest/v1/books?select=id&order=id&limit=2&offset=1", R"([{"id":2},{"id":3}])"},
        {"/rest/v1/books?select=label:title&id=eq.2", R"([{"label":"say \"hi\""}])"},
        {"/rest/v1/books?select=id::text,r:rating::int&id=eq.1", R"([{"id":"1","r":5}])"},
        {"/rest/v1/authors?select=name,books(id)&order=id&books.order=id",
         R"([{"name":"Ann","books":[{"id":1},{"id":2}]},{"name":"Bob","books":[{"id":3}]},{"name":"Cid","books":[]}])"},
        {"/rest/v1/authors?select=name,books!inner(id)&order=id&books.rating=gte.3",
         R"([{"name":"Ann","books":[{"id":1}]},{"name":"Bob","books":[{"id":3}]}])"},
        {"/rest/v1/books?select=title,writer:authors(name)&id=in.(1,4)&order=id",
         R"j([{"title":"A, (one)","writer":{"name":"Ann"}},{"title":"Zed","writer":null}])j"},
        {"/rest/v1/books?select=id,authors!inner(name)&authors.name=eq.Bob", R"([{"id":3,"authors":{"name":"Bob"}}])"},
        {"/rest/v1/authors?select=id,books!inner()&books.title=eq.Zed", R"([])"},
        {"/rest/v1/authors?select=id,books()&books=is.null", R"([{"id":3}])"},
        {"/rest/v1/authors?select=id,books(id)&books.rating=eq.5&books=not.is.null",
         R"([{"id":1,"books":[{"id":1}]}])"},
        {"/rest/v1/books?select=id,authors(name)&authors=is.null", R"([{"id":4,"authors":null}])"},
        {"/rest/v1/authors?select=id,books!inner()&books.rating=eq.3", R"([{"id":2}])"},
        {"/rest/v1/books?select=id,writer:authorId(name)&id=eq.3", R"([{"id":3,"writer":{"name":"Bob"}}])"},
        {"/rest/v1/shelves?select=name,books(id)&order=id&books.order=id.desc",
         R"([{"name":"top","books":[{"id":4},{"id":2}]},{"name":"empty","books":[]}])"},
        {"/rest/v1/books?select=id,shelves!inner(name)&order=id",
         R"([{"id":2,"shelves":[{"name":"top"}]},{"id":4,"shelves":[{"name":"top"}]}])"},
    };
    for (const ReadCase &c : cases) {
        // Names the target in a failure message, since the checks below do not stop the loop.
        SCOPED_TRACE(c.target);
        const Answer answer = call("GET", c.target, {}, {}, anon());
        EXPECT_EQ(answer.status, 200) << answer.body.constData();
        EXPECT_EQ(answer.json, json(c.expected)) << answer.body.constData();
    }
}

TEST_F(RestServiceTest, HostileIdentifiersAreRefusedWithoutEffect)
{
    // Each target puts SQL where a name belongs: in the column list, an embedded list, the order,
    // a filter column, a nested condition and a quoted name with a doubled quote. The expected
    // PGRST100 shows that the request parser refused it; a name that reached PostgreSQL would give
    // an SQLSTATE, such as the 42703 for nosuchcolumn in the next test.
    const char *const targets[] = {
        "/rest/v1/books?select=id;drop%20table%20books",
        "/rest/v1/books?select=id,authors(name;drop%20table%20books)",
        "/rest/v1/books?order=id;drop%20table%20books",
        "/rest/v1/books?id;drop%20table%20books=eq.1",
        "/rest/v1/books?or=(id;drop%20table%20books.eq.1)",
        "/rest/v1/books?select=%22id%22%22;drop",
    };
    for (const char *target : targets) {
        SCOPED_TRACE(target);
        const Answer answer = call("GET", target, {}, {}, anon());
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.code(), QStringLiteral("PGRST100"));
    }
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM public.books")), 4);
    // Sent as user A, who may delete from items, so a missing grant cannot be the reason for the
    // refusal.
    const Answer deletion = call("DELETE", "/rest/v1/items?id;delete%20from%20items=eq.1");
    EXPECT_EQ(deletion.status, 400);
}

TEST_F(RestServiceTest, CountsSingularObjectsAndErrors)
{
    // Asks for the total, which appears after the slash in Content-Range; without it the total is
    // "*".
    const QMap<QByteArray, QByteArray> countExact{{"prefer", "count=exact"}};
    // Two of four rows are returned, hence 206 and "0-1/4": positions count from 0 and both ends
    // are included.
    Answer answer = call("GET", "/rest/v1/books?select=id&order=id&limit=2", {}, countExact, anon());
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.header("Content-Range"), QByteArray("0-1/4"));
    // The range header does the work of limit and offset: positions 1 to 2 are the second and
    // third rows, ids 2 and 3.
    answer = call("GET", "/rest/v1/books?select=id&order=id", {}, {{"range-unit", "items"}, {"range", "1-2"}}, anon());
    EXPECT_EQ(answer.json, json(R"([{"id":2},{"id":3}])"));
    EXPECT_EQ(answer.header("Content-Range"), QByteArray("1-2/*"));
    // With no rows there are no positions to give, so the range is "*", and the status stays 200
    // because nothing was left out.
    answer = call("GET", "/rest/v1/books?id=eq.99", {}, countExact, anon());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Range"), QByteArray("*/0"));
    answer = call("HEAD", "/rest/v1/books", {}, countExact, anon());
    EXPECT_EQ(answer.header("Content-Range"), QByteArray("0-3/4"));
    EXPECT_TRUE(answer.body.isEmpty());

    // Asks for a bare object in place of an array, which is possible only when exactly one row
    // results.
    const QMap<QByteArray, QByteArray> object{{"accept", "application/vnd.pgrst.object+json"}};
    answer = call("GET", "/rest/v1/books?select=id,title&id=eq.1", {}, object, anon());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.json, json(R"j({"id":1,"title":"A, (one)"})j"));
    // Books 2, 3 and 4 match, so the request fails and the details carry the number of rows.
    answer = call("GET", "/rest/v1/books?id=gt.1", {}, object, anon());
    EXPECT_EQ(answer.status, 406);
    EXPECT_EQ(answer.code(), QStringLiteral("PGRST116"));
    EXPECT_EQ(answer.json.toObject().value(u"details").toString(), QStringLiteral("The result contains 3 rows"));

    struct ErrorCase {
        const char *target;
        int status;
        const char *code;
    };

    // The PGRST codes come from resolving names: an unknown table, no foreign key between books
    // and items, and a filter on authors although select does not embed it. 22P02 and 42703 are
    // SQLSTATEs from PostgreSQL, passed through as the code.
    const ErrorCase errors[] = {
        {"/rest/v1/nothere", 404, "PGRST205"},
        {"/rest/v1/books?select=id,items(id)", 400, "PGRST200"},
        {"/rest/v1/books?authors.name=eq.Bob", 400, "PGRST108"},
        {"/rest/v1/books?id=eq.notanumber", 400, "22P02"},
        {"/rest/v1/books?nosuchcolumn=eq.1", 400, "42703"},
    };
    for (const ErrorCase &e : errors) {
        SCOPED_TRACE(e.target);
        answer = call("GET", e.target, {}, {}, anon());
        EXPECT_EQ(answer.status, e.status);
        EXPECT_EQ(answer.code(), QString::fromUtf8(e.code));
        // Only the presence of the key is checked; its value may be null.
        EXPECT_TRUE(answer.json.toObject().contains(u"hint"));
    }
}

// The steps build on each other: later ones expect the ids and labels that earlier ones left in
// items, so they cannot be reordered or removed singly.
TEST_F(RestServiceTest, InsertUpsertUpdateAndDelete)
{
    const QMap<QByteArray, QByteArray> representation{{"prefer", "return=representation"}};
    Answer answer = call("POST", "/rest/v1/items", R"({"id":1,"label":"a"})");
    EXPECT_EQ(answer.status, 201);
    EXPECT_TRUE(answer.body.isEmpty());
    answer = call(
        "POST", "/rest/v1/items?select=id,label", R"([{"id":2,"label":"b"},{"id":3,"label":"c"}])", representation);
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.json, json(R"([{"id":2,"label":"b"},{"id":3,"label":"c"}])"));

    // The objects have different keys and no columns= says which to use. The whole request is
    // refused, row 5 included, so ids 4 and 5 are still free for the insert further down.
    answer = call("POST", "/rest/v1/items", R"([{"id":4},{"id":5,"label":"e"}])");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.code(), QStringLiteral("PGRST102"));
    answer = call("POST", "/rest/v1/items", R"({"id":1,"label":"dup"})");
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.code(), QStringLiteral("23505"));
    answer = call("POST", "/rest/v1/items", R"({"id":6,"colour":"red"})");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.code(), QStringLiteral("PGRST204"));
    answer = call("POST", "/rest/v1/items", "{not json");
    EXPECT_EQ(answer.code(), QStringLiteral("PGRST102"));

    // columns=: keys outside are ignored, listed keys missing from an object become NULL
    answer = call("POST", "/rest/v1/items?columns=id,label", R"([{"id":4,"label":"d","qty":100},{"id":5}])");
    EXPECT_EQ(answer.status, 201);
    // With missing=default an absent key takes the column's default, while an explicit null stays
    // null: row 10 keeps qty null and row 11 gets 7.
    answer = call("POST",
                  "/rest/v1/items?columns=id,label,qty",
                  R"([{"id":10,"qty":null},{"id":11,"label":"k"}])",
                  {{"prefer", "missing=default"}});
    EXPECT_EQ(answer.status, 201);
    // Row 4 shows qty 7 although 100 was sent, because qty was not among the listed columns and
    // the table default applied.
    answer = call("GET", "/rest/v1/items?select=id,label,qty&id=in.(1,4,5,10,11)&order=id");
    EXPECT_EQ(answer.json,
              json(R"([{"id":1,"label":"a","qty":7},{"id":4,"label":"d","qty":7},{"id":5,"label":null,"qty":7},)"
                   R"({"id":10,"label":null,"qty":null},{"id":11,"label":"k","qty":7}])"));

    // Without on_conflict the primary key decides what counts as a duplicate.
    const QMap<QByteArray, QByteArray> merge{{"prefer", "resolution=merge-duplicates, return=representation"}};
    answer = call("POST", "/rest/v1/items?select=id,label", R"([{"id":1,"label":"a2"}])", merge);
    EXPECT_EQ(answer.status, 200); // only updated
    EXPECT_EQ(answer.json, json(R"([{"id":1,"label":"a2"}])"));
    // Row 1 is updated but row 7 is new, and one inserted row is enough to make the status 201.
    answer = call("POST", "/rest/v1/items?select=id", R"([{"id":1,"label":"a2"},{"id":7,"label":"g"}])", merge);
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.json, json(R"([{"id":1},{"id":7}])"));
    // The conflict is looked up by label, not id. Label "b" belongs to row 2, so that row is
    // updated and its id changes from 2 to 9.
    answer = call("POST", "/rest/v1/items?on_conflict=label&select=id,qty", R"({"id":9,"label":"b","qty":1})", merge);
    EXPECT_EQ(answer.json, json(R"([{"id":9,"qty":1}])"));
    // Id 9 exists since the step before, so the row is skipped without an error; the count shows
    // that nothing was stored under the new label.
    answer = call("POST", "/rest/v1/items", R"({"id":9,"label":"zzz"})", {{"prefer", "resolution=ignore-duplicates"}});
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM public.items WHERE label = 'zzz'")), 0);

    answer = call("PATCH", "/rest/v1/items?id=eq.3", R"({"qty":0})");
    EXPECT_EQ(answer.status, 204);
    answer = call("PATCH", "/rest/v1/items?id=in.(3,4)&select=id,qty", R"({"qty":2})", representation);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.json.toArray().size(), 2);
    answer = call("DELETE", "/rest/v1/items?id=eq.3&select=id", {}, representation);
    EXPECT_EQ(answer.json, json(R"([{"id":3}])"));
    // Row 3 is already gone. Deleting nothing is not an error, so the status is 204 again.
    answer = call("DELETE", "/rest/v1/items?id=eq.3");
    EXPECT_EQ(answer.status, 204);

    // a singular write that does not produce exactly one row is rolled back
    answer = call("POST",
                  "/rest/v1/items",
                  R"([{"id":20,"label":"x"},{"id":21,"label":"y"}])",
                  {{"accept", "application/vnd.pgrst.object+json"}, {"prefer", "return=representation"}});
    EXPECT_EQ(answer.status, 406);
    // Both rows would have been valid, so a count of 0 shows that the insert was undone and not
    // merely answered with an error.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM public.items WHERE id >= 20")), 0);
}

TEST_F(RestServiceTest, RowLevelSecurityKeepsUsersApart)
{
    // No userId is sent; the column default auth.uid() fills in user A, which also satisfies the
    // policy's check.
    Answer answer = call("POST", "/rest/v1/notes", R"({"body":"mine"})", {}, user(kUserA));
    EXPECT_EQ(answer.status, 201) << answer.body.constData();
    answer = call("GET", "/rest/v1/notes?select=body", {}, {}, user(kUserA));
    EXPECT_EQ(answer.json, json(R"([{"body":"mine"}])"));
    answer = call("GET", "/rest/v1/notes?select=body", {}, {}, user(kUserB));
    EXPECT_EQ(answer.json, json("[]"));

    // User B sends a row owned by user A. The WITH CHECK part of the policy rejects it, and the
    // SQLSTATE 42501 becomes 403 for a signed-in caller.
    const QByteArray forged = R"({"userId":")" + kUserA.toUtf8() + R"(","body":"forged"})";
    answer = call("POST", "/rest/v1/notes", forged, {}, user(kUserB));
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.code(), QStringLiteral("42501"));
    // There is no filter, so the update aims at the whole table, but the policy hides A's row from
    // B. Zero rows change and the status is still 204, so the count below is what proves that the
    // note survived both this and the delete.
    answer = call("PATCH", "/rest/v1/notes", R"({"body":"changed"})", {}, user(kUserB));
    EXPECT_EQ(answer.status, 204);
    answer = call("DELETE", "/rest/v1/notes", {}, {}, user(kUserB));
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM public.notes WHERE body = 'mine'")), 1);

    // anon has no grant on notes, so the table itself is refused. The code is 42501 as above, but
    // the status is 401 because this caller has not signed in.
    answer = call("GET", "/rest/v1/notes", {}, {}, anon());
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.code(), QStringLiteral("42501"));
}

TEST_F(RestServiceTest, RemoteProcedures)
{
    // A null expected value stands for an empty body.
    struct RpcCase {
        const char *method;
        const char *target;
        const char *body;
        int status;
        const char *expected; // JSON body, or the error code
    };

    // Arguments come from the body for POST and from the query for GET, where an array is written
    // as {3,4}. Leaving out b uses its default: 2 + 1 = 3. For a function returning rows, the
    // query of a POST shapes the result: of Ann's books only 1 passes rating=gt.1, since the
    // rating of book 2 is NULL. A GET runs read-only, so the insert in remember() fails with
    // 25006. Argument names are part of the lookup, so add with only x is not found.
    const RpcCase cases[] = {
        {"POST", "/rest/v1/rpc/add", R"({"a":2,"b":3})", 200, "5"},
        {"POST", "/rest/v1/rpc/add", R"({"a":2})", 200, "3"},
        {"GET", "/rest/v1/rpc/add?a=1&b=1", "", 200, "2"},
        {"POST", "/rest/v1/rpc/books_by?select=id&order=id.desc", R"({"author":1})", 200, R"([{"id":2},{"id":1}])"},
        {"POST", "/rest/v1/rpc/books_by?select=id&rating=gt.1", R"({"author":1})", 200, R"([{"id":1}])"},
        {"POST",
         "/rest/v1/rpc/echo",
         R"({"payload":{"x":[1,"two"]},"n":[1,2]})",
         200,
         R"({"payload":{"x":[1,"two"]},"n":[1,2]})"},
        {"GET", "/rest/v1/rpc/echo?payload=%7B%22x%22:1%7D&n=%7B3,4%7D", "", 200, R"({"payload":{"x":1},"n":[3,4]})"},
        {"GET", "/rest/v1/rpc/remember", "", 405, "25006"},
        {"POST", "/rest/v1/rpc/noop", "", 204, nullptr},
        {"POST", "/rest/v1/rpc/add", R"({"x":1})", 404, "PGRST202"},
        {"POST", "/rest/v1/rpc/nothere", "{}", 404, "PGRST202"},
        {"POST", "/rest/v1/rpc/fail", R"({"msg":"Quota exceeded"})", 400, "P0001"},
    };
    for (const RpcCase &c : cases) {
        SCOPED_TRACE(c.target);
        const Answer answer = call(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body.constData();
        // Tested first, because the other branches read the expected text.
        if (!c.expected)
            EXPECT_TRUE(answer.body.isEmpty());
        else if (c.status >= 400)
            EXPECT_EQ(answer.code(), QString::fromUtf8(c.expected));
        else
            EXPECT_EQ(answer.json, json(c.expected));
    }
    // The loop compares only the code of an error; here the DETAIL and HINT of the RAISE must
    // arrive in their own fields as well.
    const Answer failure = call("POST", "/rest/v1/rpc/fail", R"({"msg":"Quota exceeded"})");
    EXPECT_EQ(failure.json,
              json(R"({"code":"P0001","message":"Quota exceeded","details":"the detail","hint":"the hint"})"));
}

TEST_F(RestServiceTest, TablesCreatedLaterAreFoundWithoutARestart)
{
    // Created behind the cache's back: reloadSchema ran in the suite set-up, so the request below
    // succeeds only if the new table is noticed on lookup.
    s_db->execScript(
        QStringLiteral("CREATE TABLE public.later (id int PRIMARY KEY); GRANT SELECT ON public.later TO anon;"
                       "INSERT INTO public.later VALUES (1);"));
    const Answer answer = call("GET", "/rest/v1/later", {}, {}, anon());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.json, json(R"([{"id":1}])"));
}

TEST_F(RestServiceTest, UnknownNamesAnswerWithoutReloadingTheSchema)
{
    struct Case {
        const char *method;
        const char *target;
        int status;
        const char *code;
    };

    // Covers a table, a function and a name with a hyphen, each with a well-formed request, so
    // that only the name can be at fault.
    const Case unknown[] = {
        {"GET", "/rest/v1/no_such_table", 404, "PGRST205"},
        {"POST", "/rest/v1/rpc/no_such_function", 404, "PGRST202"},
        {"GET", "/rest/v1/bad-name", 404, "PGRST205"},
    };
    // Holding the pointer keeps this cache object alive, so a newly loaded one cannot get the same
    // address and comparing pointers reliably tells whether a reload took place.
    const std::shared_ptr<const rest::SchemaCache> before = rest::schema(*s_db);
    // Repeated, so that a reload caused only by asking again for the same unknown name would show
    // up too.
    for (int round = 0; round < 3; ++round) {
        for (const Case &c : unknown) {
            SCOPED_TRACE(c.target);
            const Answer answer = call(c.method, c.target, "{}", {}, anon());
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.code(), QLatin1String(c.code));
        }
    }
    EXPECT_EQ(rest::schema(*s_db), before) << "a name the catalog does not hold reloaded the schema";

    // A function created since the last load is found, and loading it once is enough.
    s_db->execScript(QStringLiteral("CREATE FUNCTION public.created_later() RETURNS int LANGUAGE sql AS 'SELECT 7';"
                                    "GRANT EXECUTE ON FUNCTION public.created_later() TO anon;"));
    EXPECT_EQ(call("POST", "/rest/v1/rpc/created_later", "{}", {}, anon()).json, json("7"));
    const std::shared_ptr<const rest::SchemaCache> reloaded = rest::schema(*s_db);
    // A different object proves that the lookup loaded the schema anew; the second call must then
    // be served from that same object.
    EXPECT_NE(reloaded, before);
    EXPECT_EQ(call("POST", "/rest/v1/rpc/created_later", "{}", {}, anon()).json, json("7"));
    EXPECT_EQ(rest::schema(*s_db), reloaded);
}
