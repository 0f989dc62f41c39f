// PgConnection's round-trip savings: statements held back for the next one, COMMIT sent with a transaction's
// last statement, and the cache of prepared statements, each with and without the cache.
#include "localbackend/cluster.h"
#include "localbackend/pg.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <sys/stat.h>

using namespace velmar::localbackend;

namespace
{

// Runs the connection tests against one real server shared by the suite, once for each cache
// capacity given at the end. Every test gets its own connection, set to that capacity, and a newly
// created empty table. A second, long-lived connection resets the table and counts its rows, so
// what a test did is judged from outside its own session.
class PgConnectionTest : public ::testing::TestWithParam<int>
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velmar-pg-XXXXXX"));
        // the postgres user passes through when we are root
        ::chmod(QFile::encodeName(s_dir->path()).constData(), 0711);
        s_cluster = std::make_unique<LocalCluster>(s_dir->path() + QStringLiteral("/data"));
        s_cluster->start();
        s_admin = std::make_unique<PgConnection>(s_cluster->connectionInfo());
    }

    // Reverse order of creation: the admin connection closes before its server goes, and the
    // directory holding the data is removed last.
    static void TearDownTestSuite()
    {
        s_admin.reset();
        s_cluster.reset();
        s_dir.reset();
    }

    void SetUp() override
    {
        s_admin->execScript(QStringLiteral("DROP TABLE IF EXISTS public.t; CREATE TABLE public.t (id int);"));
        m_db = std::make_unique<PgConnection>(s_cluster->connectionInfo());
        m_db->setStatementCache(GetParam());
    }

    // Counts through the admin connection, which sees committed rows only; an insert still inside
    // m_db's open transaction is not in the number.
    static int rows() { return s_admin->exec(QStringLiteral("SELECT count(*) FROM public.t")).value(0, 0)->toInt(); }

    // The SQLSTATE that `run` raised, or an empty text.
    template <typename F>
    static QString failure(F &&run)
    {
        try {
            run();
        } catch (const PgError &error) {
            // Only PgError is turned into a value. Any other exception leaves the helper and fails
            // the test, and the empty text of a run without error matches no expected code.
            return error.sqlState();
        }
        return {};
    }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<LocalCluster> s_cluster;
    static inline std::unique_ptr<PgConnection> s_admin;
    std::unique_ptr<PgConnection> m_db;
};

TEST_P(PgConnectionTest, HeldStatementsTravelWithTheNextAndTheFirstFailureStopsTheRest)
{
    PgConnection &db = *m_db;
    db.begin();
    // The third argument makes the setting local to the transaction, so the read below finds
    // "held" only if this ran before it and in the same transaction.
    db.queue(QStringLiteral("SELECT set_config('app.note', $1, true)"), {QStringLiteral("held")});
    EXPECT_EQ(db.exec(QStringLiteral("SELECT current_setting('app.note')")).value(0, 0), QStringLiteral("held"));
    EXPECT_TRUE(db.inTransaction());
    db.commit();

    db.begin();
    db.queue(QStringLiteral("SELECT 1 / 0"));
    // Queueing raised nothing; the division by zero (22012) surfaces in the call that carries the
    // held statement along.
    EXPECT_EQ(failure([&] {
                  db.exec(QStringLiteral("INSERT INTO public.t VALUES (1)"));
              }),
              QStringLiteral("22012"));
    db.rollback();
    EXPECT_EQ(rows(), 0) << "the statement after the failed one ran";

    db.queue(QStringLiteral("INSERT INTO public.t VALUES (2)"));
    db.discardQueued();
    // This is the round trip the held insert would have joined. No transaction is open, so an
    // insert that did go along would show in the count below.
    EXPECT_EQ(db.exec(QStringLiteral("SELECT 5")).value(0, 0), QStringLiteral("5"));
    EXPECT_EQ(rows(), 0) << "a discarded statement ran";
}

TEST_P(PgConnectionTest, CommitGoesWithTheLastStatementUnlessItFails)
{
    PgConnection &db = *m_db;
    db.begin();
    // The value 1 comes from RETURNING, so the caller gets the statement's own result although
    // COMMIT went with it.
    EXPECT_EQ(db.execAndCommit(QStringLiteral("INSERT INTO public.t VALUES (1) RETURNING id")).value(0, 0),
              QStringLiteral("1"));
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(rows(), 1);

    db.begin();
    db.exec(QStringLiteral("INSERT INTO public.t VALUES (2)"));
    // Row 2 goes in without error, then 'two' fails as an integer (22P02). After the rollback the
    // count is still 1, the row committed above.
    EXPECT_EQ(failure([&] {
                  db.execAndCommit(QStringLiteral("INSERT INTO public.t VALUES ('two')"));
              }),
              QStringLiteral("22P02"));
    EXPECT_TRUE(db.inTransaction()) << "the failed transaction is left for the caller to roll back";
    db.rollback();
    EXPECT_EQ(rows(), 1);
}

TEST_P(PgConnectionTest, FailedOrSkippedStatementsAreNotTakenForPrepared)
{
    PgConnection &db = *m_db;
    // The second pass matters: had the first one recorded either text as prepared, the repeat
    // would ask for a statement the server does not have and raise another code.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(failure([&] {
                      db.exec(QStringLiteral("SELEC 1"));
                  }),
                  QStringLiteral("42601"));
        db.queue(QStringLiteral("SELECT 1 / 0"));
        EXPECT_EQ(failure([&] {
                      db.exec(QStringLiteral("SELECT $1::int + 1"), {41});
                  }),
                  QStringLiteral("22012"));
    }
    // The text that was skipped twice now runs for the first time: 41 + 1 gives 42.
    EXPECT_EQ(db.exec(QStringLiteral("SELECT $1::int + 1"), {41}).value(0, 0), QStringLiteral("42"));
}

TEST_P(PgConnectionTest, AStatementBrokenByATableChangeWorksAgainAfterTheRequest)
{
    PgConnection &db = *m_db;
    const QString select = QStringLiteral("SELECT * FROM public.t");
    EXPECT_EQ(db.exec(select).columns, QStringList{QStringLiteral("id")});
    s_admin->execScript(QStringLiteral("ALTER TABLE public.t ADD COLUMN label text"));
    QStringList columns;
    try {
        columns = db.exec(select).columns;
    } catch (const PgError &error) {
        // a prepared statement cannot change its result's shape; the cache lets go of it between requests
        EXPECT_EQ(error.sqlState(), QStringLiteral("0A000"));
        // Without this the same text would meet the same stale statement again. When nothing was
        // thrown, the columns were already filled in the try block.
        db.trimStatementCache();
        columns = db.exec(select).columns;
    }
    EXPECT_EQ(columns, (QStringList{QStringLiteral("id"), QStringLiteral("label")}));
}

TEST_P(PgConnectionTest, TheCacheStaysWithinItsCapacityAndEmptiesWhenFull)
{
    PgConnection &db = *m_db;
    const QString count = QStringLiteral("SELECT count(*) FROM pg_prepared_statements");
    for (int i = 0; i < 6; ++i)
        db.exec(QStringLiteral("SELECT %1").arg(i));
    // Six different texts against a capacity of 4 leave 4 prepared, and a capacity of 0 leaves
    // none. The view lists the asking session's statements only, so the count has to go through
    // db.
    EXPECT_EQ(db.exec(count).value(0, 0)->toInt(), GetParam());
    db.trimStatementCache();
    // One is allowed because the counting query may itself be prepared in the emptied cache and
    // then list itself.
    EXPECT_LE(db.exec(count).value(0, 0)->toInt(), 1);
    // This text was the first one run in the loop, so it must still work after its prepared form
    // was dropped.
    EXPECT_EQ(db.exec(QStringLiteral("SELECT 0")).value(0, 0), QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(StatementCache, PgConnectionTest, ::testing::Values(0, 4), [](const auto &info) {
    return info.param == 0 ? std::string("Unprepared") : std::string("Prepared");
});

} // namespace
