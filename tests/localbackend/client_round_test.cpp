// Our backend client against a running stand-in: the sign-in rounds, the query language as the builder
// writes it, hostile input and the row rules, all over HTTP on loopback.
#include "auth/file_async_storage.h"
#include "backend_fixture.h"
#include "localbackend/bootstrap.h"
#include "platform/supabase/supabase_client.h"
#include "support/qt_printers.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>

#include <functional>
#include <memory>

namespace velmar
{
namespace
{

using test::LocalBackend;

const char *const kSchema = R"sql(
CREATE TABLE public."crewNotes" (
    id int PRIMARY KEY,
    "userId" uuid NOT NULL DEFAULT auth.uid(),
    body text
);
ALTER TABLE public."crewNotes" ENABLE ROW LEVEL SECURITY;
CREATE POLICY "own notes" ON public."crewNotes" FOR ALL TO authenticated
    USING ("userId" = auth.uid()) WITH CHECK ("userId" = auth.uid());
GRANT SELECT, INSERT, UPDATE, DELETE ON public."crewNotes" TO authenticated;

CREATE TABLE public.harbours (id int PRIMARY KEY, name text NOT NULL, tags text[], berths int);
CREATE TABLE public.moorings (id int PRIMARY KEY, "harbourId" int REFERENCES public.harbours (id), label text);
GRANT SELECT ON public.harbours, public.moorings TO authenticated;
INSERT INTO public.harbours VALUES
    (1, 'Port, (North)', '{fuel,water}', 120),
    (2, 'say "hi"', '{water}', NULL),
    (3, 'back\slash', '{}', 40),
    (4, 'dot.ted', NULL, 8),
    (5, '100%_sure', '{fuel}', 60);
INSERT INTO public.moorings VALUES (1, 1, 'A'), (2, 1, 'B'), (3, 3, 'C');

CREATE FUNCTION public.add_numbers(a int, b int DEFAULT 1) RETURNS int LANGUAGE sql IMMUTABLE AS 'SELECT a + b';
CREATE FUNCTION public.refuse(reason text) RETURNS void LANGUAGE plpgsql AS
    $$BEGIN RAISE EXCEPTION '%', reason USING HINT = 'ask the skipper'; END$$;
GRANT EXECUTE ON FUNCTION public.add_numbers(int, int), public.refuse(text) TO authenticated;
)sql";

const QString kRedirect = QStringLiteral("http://localhost:3000/welcome");

QString uniqueRoundEmail(const char *tag)
{
    return QStringLiteral("%1-%2@example.org")
        .arg(QLatin1String(tag), QUuid::createUuid().toString(QUuid::Id128).left(12));
}

class ClientAgainstStandIn : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_private = std::make_unique<test::PrivateBackend>(
            QStringLiteral("9999_client_round.sql"), kSchema, QStringList{QStringLiteral("--confirm-email")});
        s_backend = s_private->backend();
        s_startError = s_private->startError();
    }

    static void TearDownTestSuite()
    {
        s_backend = nullptr;
        s_private.reset();
    }

    void SetUp() override
    {
        if (!s_backend)
            GTEST_FAIL() << "the stand-in did not start: " << s_startError.toStdString();
    }

    static std::unique_ptr<SupabaseClient> newClient(std::shared_ptr<SignInStorage> storage = {})
    {
        if (!storage)
            storage = std::make_shared<MemorySignInStorage>();
        return std::make_unique<SupabaseClient>(
            QUrl(s_backend->baseUrl()), QString::fromLatin1(s_backend->publishableKey()), std::move(storage));
    }

    // The verify link of the last mail to `email`, opened as a browser would: the code it leads back with.
    static QString codeFromMailTo(const QString &email)
    {
        QUrl link;
        const QJsonArray mails =
            s_backend->request("GET", QStringLiteral("/__local/outbox"), {{"apikey", s_backend->secretKey()}})
                .json()
                .array();
        for (const QJsonValue &mail : mails) {
            if (mail[QStringLiteral("to")].toString() == email)
                link = QUrl(mail[QStringLiteral("links")].toArray().first().toString());
        }
        if (link.isEmpty())
            return {};
        const test::BackendReply opened =
            s_backend->request("GET", link.path() + QLatin1Char('?') + link.query(QUrl::FullyEncoded));
        return QUrlQuery(QUrl(QString::fromUtf8(opened.header("location")))).queryItemValue(QStringLiteral("code"));
    }

    // A confirmed, signed-in user on its own client.
    static std::unique_ptr<SupabaseClient> signedInUser(const char *tag)
    {
        auto client = newClient();
        const QString email = uniqueRoundEmail(tag);
        test::runTask([](SupabaseClient *client, QString email) -> QCoro::Task<> {
            co_await client->auth().signUp(email, QStringLiteral("Passw0rd-long"), {}, kRedirect);
            co_await client->auth().exchangeCodeForSession(codeFromMailTo(email));
        }(client.get(), email));
        EXPECT_TRUE(client->auth().currentSession().has_value());
        return client;
    }

    static inline std::unique_ptr<test::PrivateBackend> s_private;
    static inline LocalBackend *s_backend = nullptr;
    static inline QString s_startError;
};

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(ClientAgainstStandIn, SignUpConfirmSignInRefreshProtectedSelectAndSignOut)
{
    QTemporaryDir dir;
    const QString storePath = dir.filePath(QStringLiteral("supabase_pkce_storage.json"));
    std::unique_ptr<FileAsyncStorage> store;
    test::runTask([](QString path, std::unique_ptr<FileAsyncStorage> *store) -> QCoro::Task<> {
        *store = co_await FileAsyncStorage::openAt(path);
    }(storePath, &store));
    ASSERT_TRUE(store);
    auto client = newClient(std::make_shared<FileSignInStorage>(store.get()));

    test::runTask([](SupabaseClient *client, QString storePath) -> QCoro::Task<> {
        const QString email = uniqueRoundEmail("round");
        const QString password = QStringLiteral("Passw0rd-long");

        // With confirmation on, sign-up gives no session and leaves the verifier in the sign-in store.
        const AuthResponse signedUp = co_await client->auth().signUp(email, password, {}, kRedirect);
        EXPECT_FALSE(signedUp.session.has_value());
        CO_ASSERT_TRUE(signedUp.user.has_value());
        const QJsonObject pending = QJsonDocument::fromJson(fileContent(storePath)).object();
        EXPECT_EQ(pending.keys(), QStringList{SupabaseAuth::codeVerifierKey});
        try {
            co_await client->auth().signInWithPassword(email, password);
            ADD_FAILURE() << "an unconfirmed address must not sign in";
        } catch (const AuthException &error) {
            EXPECT_EQ(error.code(), QStringLiteral("email_not_confirmed"));
        }

        // The mailed link leads back with a code; the stored verifier turns it into a session once.
        const AuthSession confirmed = co_await client->auth().exchangeCodeForSession(codeFromMailTo(email));
        EXPECT_EQ(confirmed.user.email, email);
        EXPECT_EQ(fileContent(storePath), QByteArray("{}"));
        co_await client->auth().signOut();

        const AuthResponse signedIn = co_await client->auth().signInWithPassword(email, password);
        CO_ASSERT_TRUE(signedIn.session.has_value());
        const AuthSession refreshed = co_await client->auth().refreshSession();
        EXPECT_NE(refreshed.refreshToken, signedIn.session->refreshToken);

        // A protected read and write with the refreshed token.
        const QJsonObject note{{QStringLiteral("id"), 1}, {QStringLiteral("body"), QStringLiteral("first watch")}};
        co_await client->from(QStringLiteral("crewNotes")).insert(note).execute();
        const PostgrestResponse mine =
            co_await client->from(QStringLiteral("crewNotes")).select(QStringLiteral("id,body,userId")).execute();
        CO_ASSERT_EQ(mine.data.toArray().size(), 1);
        EXPECT_EQ(mine.data[0][QStringLiteral("userId")].toString(), confirmed.user.id);
        const PostgrestResponse harbours =
            co_await client->from(QStringLiteral("harbours")).select(QStringLiteral("id")).execute();
        EXPECT_EQ(harbours.data.toArray().size(), 5);

        // Signed out, the same read runs as anon and is refused.
        co_await client->auth().signOut();
        EXPECT_FALSE(client->auth().currentSession().has_value());
        try {
            co_await client->from(QStringLiteral("harbours")).select(QStringLiteral("id")).execute();
            ADD_FAILURE() << "anon must not read a table granted to signed-in users only";
        } catch (const PostgrestException &error) {
            EXPECT_EQ(error.code(), QStringLiteral("42501"));
            EXPECT_EQ(error.status(), 401);
        }
    }(client.get(), storePath));
}

TEST_F(ClientAgainstStandIn, AWrongVerifierIsRefusedAndTheRightOneStillWorks)
{
    auto storage = std::make_shared<MemorySignInStorage>();
    auto client = newClient(storage);
    test::runTask([](SupabaseClient *client, SignInStorage *storage) -> QCoro::Task<> {
        const QString email = uniqueRoundEmail("verifier");
        co_await client->auth().signUp(email, QStringLiteral("Passw0rd-long"), {}, kRedirect);
        const QString code = codeFromMailTo(email);
        const std::optional<QString> verifier = co_await storage->getItem(SupabaseAuth::codeVerifierKey);
        CO_ASSERT_TRUE(verifier.has_value());

        co_await storage->setItem(SupabaseAuth::codeVerifierKey, verifier->toUpper());
        try {
            co_await client->auth().exchangeCodeForSession(code);
            ADD_FAILURE() << "a wrong verifier must be refused";
        } catch (const AuthException &error) {
            EXPECT_EQ(error.code(), QStringLiteral("bad_code_verifier"));
        }
        EXPECT_FALSE(client->auth().currentSession().has_value());

        co_await storage->setItem(SupabaseAuth::codeVerifierKey, *verifier);
        const AuthSession session = co_await client->auth().exchangeCodeForSession(code);
        EXPECT_EQ(session.user.email, email);
    }(client.get(), storage.get()));
}

struct QueryCase {
    const char *name;
    std::function<PostgrestQueryBuilder(SupabaseClient &)> build;
    const char *expected;
};

QJsonValue parsed(const char *text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().first();
}

TEST_F(ClientAgainstStandIn, QueryLanguageAsTheBuilderWritesIt)
{
    auto client = signedInUser("query");
    const auto harbours = [](SupabaseClient &c) {
        return c.from(QStringLiteral("harbours"));
    };
    using Order = PostgrestOrderOptions;
    const QueryCase cases[] = {
        {"comma and parentheses in a value",
         [&](SupabaseClient &c) {
             return harbours(c)
                 .select(QStringLiteral("id"))
                 .eq(QStringLiteral("name"), QStringLiteral("Port, (North)"));
         },
         R"([{"id":1}])"},
        {"double quotes and backslash",
         [&](SupabaseClient &c) {
             return harbours(c)
                 .select(QStringLiteral("id"))
                 .in(QStringLiteral("name"), QVariantList{QStringLiteral("say \"hi\""), QStringLiteral("back\\slash")})
                 .order(QStringLiteral("id"));
         },
         R"([{"id":2},{"id":3}])"},
        {"dot in a value",
         [&](SupabaseClient &c) {
             return harbours(c).select(QStringLiteral("id")).eq(QStringLiteral("name"), QStringLiteral("dot.ted"));
         },
         R"([{"id":4}])"},
        {"quote that would end a literal",
         [&](SupabaseClient &c) {
             return harbours(c)
                 .select(QStringLiteral("id"))
                 .eq(QStringLiteral("name"), QStringLiteral("x'; drop table harbours; --"));
         },
         R"([])"},
        {"like with a user's text escaped",
         [&](SupabaseClient &c) {
             return harbours(c)
                 .select(QStringLiteral("id"))
                 .like(QStringLiteral("name"), PostgrestQueryBuilder::escapeLikePattern(QStringLiteral("100%_")) + "%");
         },
         R"([{"id":5}])"},
        {"nested or with quoted items",
         [&](SupabaseClient &c) {
             const QString tree = PostgrestQueryBuilder::condition(
                                      QStringLiteral("name"), QStringLiteral("eq"), QStringLiteral("Port, (North)"))
                                  + QStringLiteral(",and(berths.gt.10,berths.lt.50)");
             return harbours(c).select(QStringLiteral("id")).or_(tree).order(QStringLiteral("id"));
         },
         R"([{"id":1},{"id":3}])"},
        {"not in",
         [&](SupabaseClient &c) {
             return harbours(c)
                 .select(QStringLiteral("id"))
                 .not_(QStringLiteral("id"), QStringLiteral("in"), QVariantList{1, 2, 3})
                 .order(QStringLiteral("id"));
         },
         R"([{"id":4},{"id":5}])"},
        {"array contains",
         [&](SupabaseClient &c) {
             return harbours(c)
                 .select(QStringLiteral("id"))
                 .contains(QStringLiteral("tags"), QStringList{QStringLiteral("fuel")})
                 .order(QStringLiteral("id"));
         },
         R"([{"id":1},{"id":5}])"},
        {"is null",
         [&](SupabaseClient &c) {
             return harbours(c).select(QStringLiteral("id")).is(QStringLiteral("berths"), {});
         },
         R"([{"id":2}])"},
        {"order with nulls first, range",
         [&](SupabaseClient &c) {
             return harbours(c)
                 .select(QStringLiteral("id"))
                 .order(QStringLiteral("berths"), Order{.ascending = false, .nullsFirst = true, .referencedTable = {}})
                 .range(0, 2);
         },
         R"([{"id":2},{"id":1},{"id":5}])"},
        {"embed with its own order",
         [&](SupabaseClient &c) {
             return harbours(c)
                 .select(QStringLiteral("id,moorings(label)"))
                 .in(QStringLiteral("id"), QVariantList{1, 2})
                 .order(QStringLiteral("id"))
                 .order(QStringLiteral("label"),
                        Order{.ascending = false,
                              .nullsFirst = std::nullopt,
                              .referencedTable = QStringLiteral("moorings")});
         },
         R"([{"id":1,"moorings":[{"label":"B"},{"label":"A"}]},{"id":2,"moorings":[]}])"},
        {"inner embed filters the parents",
         [&](SupabaseClient &c) {
             return harbours(c)
                 .select(QStringLiteral("id,moorings!inner(label)"))
                 .eq(QStringLiteral("moorings.label"), QStringLiteral("C"));
         },
         R"([{"id":3,"moorings":[{"label":"C"}]}])"},
        {"maybe single of none",
         [&](SupabaseClient &c) {
             return harbours(c).select(QStringLiteral("id")).eq(QStringLiteral("id"), 99).maybeSingle();
         },
         "null"},
        {"procedure with named arguments",
         [&](SupabaseClient &c) {
             return c.rpc(QStringLiteral("add_numbers"),
                          QJsonObject{{QStringLiteral("a"), 40}, {QStringLiteral("b"), 2}});
         },
         "42"},
    };
    for (const QueryCase &c : cases) {
        SCOPED_TRACE(c.name);
        const PostgrestQueryBuilder builder = c.build(*client);
        test::runTask([](const PostgrestQueryBuilder *builder, const char *expected) -> QCoro::Task<> {
            const PostgrestResponse response = co_await builder->execute();
            EXPECT_EQ(response.data, parsed(expected));
        }(&builder, c.expected));
    }
}

struct RefusalCase {
    const char *name;
    std::function<PostgrestQueryBuilder(SupabaseClient &)> build;
    const char *code;
    int status;
};

TEST_F(ClientAgainstStandIn, HostileInputAndRefusalsChangeNothing)
{
    auto client = signedInUser("hostile");
    const QString hostile = QStringLiteral("id;drop table harbours");
    const RefusalCase cases[] = {
        {"select list",
         [&](SupabaseClient &c) {
             return c.from(QStringLiteral("harbours")).select(hostile);
         },
         "PGRST100",
         400},
        {"order column",
         [&](SupabaseClient &c) {
             return c.from(QStringLiteral("harbours")).select().order(hostile);
         },
         "PGRST100",
         400},
        {"filter column",
         [&](SupabaseClient &c) {
             return c.from(QStringLiteral("harbours")).select().eq(hostile, 1);
         },
         "PGRST100",
         400},
        {"delete with a hostile filter column",
         [&](SupabaseClient &c) {
             return c.from(QStringLiteral("crewNotes")).delete_().eq(hostile, 1);
         },
         "PGRST100",
         400},
        {"unknown table",
         [&](SupabaseClient &c) {
             return c.from(QStringLiteral("harbours; drop table harbours")).select();
         },
         "PGRST205",
         404},
        {"missing procedure",
         [&](SupabaseClient &c) {
             return c.rpc(QStringLiteral("no_such_function"));
         },
         "PGRST202",
         404},
        {"raised by a procedure",
         [&](SupabaseClient &c) {
             return c.rpc(QStringLiteral("refuse"),
                          QJsonObject{{QStringLiteral("reason"), QStringLiteral("no berth")}});
         },
         "P0001",
         400},
        {"not granted",
         [&](SupabaseClient &c) {
             return c.from(QStringLiteral("harbours"))
                 .insert(QJsonObject{{QStringLiteral("id"), 9}, {QStringLiteral("name"), QStringLiteral("new")}});
         },
         "42501",
         403},
        {"several rows for single",
         [&](SupabaseClient &c) {
             return c.from(QStringLiteral("harbours")).select(QStringLiteral("id")).single();
         },
         "PGRST116",
         406},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        const PostgrestQueryBuilder builder = c.build(*client);
        test::runTask([](const PostgrestQueryBuilder *builder, const RefusalCase *c) -> QCoro::Task<> {
            try {
                co_await builder->execute();
                ADD_FAILURE() << "the request must be refused";
            } catch (const PostgrestException &error) {
                EXPECT_EQ(error.code(), QString::fromLatin1(c->code));
                EXPECT_EQ(error.status(), c->status);
            }
        }(&builder, &c));
    }
    test::runTask([](SupabaseClient *client) -> QCoro::Task<> {
        const PostgrestResponse all = co_await client->from(QStringLiteral("harbours"))
                                          .select(QStringLiteral("id"), {.count = PostgrestCount::exact})
                                          .execute();
        EXPECT_EQ(all.count, 5);
    }(client.get()));
}

TEST_F(ClientAgainstStandIn, RowRulesKeepOneUsersNotesFromAnother)
{
    auto first = signedInUser("owner");
    auto second = signedInUser("other");
    test::runTask([](SupabaseClient *first, SupabaseClient *second) -> QCoro::Task<> {
        const QString firstId = first->auth().currentSession()->user.id;
        const QJsonObject note{{QStringLiteral("id"), 100}, {QStringLiteral("body"), QStringLiteral("anchor at 6")}};
        co_await first->from(QStringLiteral("crewNotes")).insert(note).execute();

        const PostgrestResponse seen = co_await second->from(QStringLiteral("crewNotes")).select().execute();
        EXPECT_EQ(seen.data, QJsonValue(QJsonArray()));
        const QJsonObject change{{QStringLiteral("body"), QStringLiteral("changed")}};
        const PostgrestResponse patched = co_await second->from(QStringLiteral("crewNotes"))
                                              .update(change)
                                              .eq(QStringLiteral("id"), 100)
                                              .select()
                                              .execute();
        EXPECT_EQ(patched.data, QJsonValue(QJsonArray())) << "another user's row is not even visible to change";
        co_await second->from(QStringLiteral("crewNotes")).delete_().eq(QStringLiteral("id"), 100).execute();

        const QJsonObject forged{{QStringLiteral("id"), 101},
                                 {QStringLiteral("userId"), firstId},
                                 {QStringLiteral("body"), QStringLiteral("in your name")}};
        try {
            co_await second->from(QStringLiteral("crewNotes")).insert(forged).execute();
            ADD_FAILURE() << "writing in another user's name must be refused";
        } catch (const PostgrestException &error) {
            EXPECT_EQ(error.code(), QStringLiteral("42501"));
            EXPECT_EQ(error.status(), 403);
        }

        const PostgrestResponse kept = co_await first->from(QStringLiteral("crewNotes"))
                                           .select(QStringLiteral("id,body"))
                                           .eq(QStringLiteral("id"), 100)
                                           .single()
                                           .execute();
        EXPECT_EQ(kept.data[QStringLiteral("body")].toString(), QStringLiteral("anchor at 6"));
    }(first.get(), second.get()));
}

} // namespace
} // namespace velmar
