/*
 * Runs a real PostgreSQL server through one whole life in a temporary directory: configuration,
 * first start, bootstrap with two migrations, stop and restart. The steps share one data
 * directory, and each builds on the state left by the one before, so their order matters.
 * Connections are opened in inner blocks and closed before each stop. The last block reads what
 * the first one left behind, which shows what survives a restart and what the bootstrap puts
 * right.
 */
#include "localbackend/cluster.h"

#include "localbackend/bootstrap.h"
#include "localbackend/pg.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace velmar::localbackend;

namespace
{

// A failed open ends only this helper, not the calling test. The content is flushed when the QFile
// goes out of scope, so it is on disk before the bootstrap reads it.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The schemas that hold pgcrypto's functions, comma-separated.
QString pgcryptoSchemas(PgConnection &db)
{
    // A pg_depend entry of type 'e' ties a function to its extension. DISTINCT folds the many
    // functions into one name per schema; with no function at all the aggregate is NULL, which
    // becomes an empty string.
    return db
        .exec(QStringLiteral(
            "SELECT string_agg(DISTINCT n.nspname, ',' ORDER BY n.nspname) FROM pg_proc p "
            "JOIN pg_namespace n ON n.oid = p.pronamespace "
            "JOIN pg_depend d ON d.classid = 'pg_proc'::regclass AND d.objid = p.oid AND d.deptype = 'e' "
            "JOIN pg_extension e ON e.oid = d.refobjid WHERE e.extname = 'pgcrypto'"))
        .value(0, 0)
        .value_or(QString());
}

} // namespace

// One cluster for the whole life cycle: it keeps the test to a single initdb.
TEST(LocalClusterTest, StartsBootstrapsAppliesMigrationsOnceAndStops)
{
    // Declared before the cluster, so the directory is removed only after the cluster object is
    // destroyed.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/velmar-cluster-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    ::chmod(QFile::encodeName(root.path()).constData(), 0711); // the postgres user passes through when we are root
    const QString dir = root.path() + QStringLiteral("/data");
    QDir().mkpath(dir);
    const QString migrations = root.path() + QStringLiteral("/migrations");
    QDir().mkpath(migrations);
    // Written in reverse on purpose: 0002 needs the table that 0001 creates, so the bootstrap has
    // to go by file name.
    writeFile(migrations + QStringLiteral("/0002_second.sql"), "INSERT INTO public.counter VALUES (2);");
    writeFile(migrations + QStringLiteral("/0001_first.sql"), "CREATE TABLE public.counter (n int);");

    const LocalConfig config = LocalConfig::loadOrCreate(dir);
    EXPECT_GE(config.jwtSecret.size(), 32);
    EXPECT_TRUE(config.publishableKey.startsWith(QStringLiteral("sb_publishable_")));
    EXPECT_TRUE(config.secretKey.startsWith(QStringLiteral("sb_secret_")));

    struct stat info {
    };

    ASSERT_EQ(::stat(QFile::encodeName(dir + QStringLiteral("/config.json")).constData(), &info), 0);
    // The mask drops the file type bits: a regular file's 0100600 compares as 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(LocalConfig::loadOrCreate(dir).jwtSecret, config.jwtSecret) << "a second start reuses the keys";

    LocalCluster cluster(dir);
    cluster.start();
    ASSERT_TRUE(cluster.isRunning());
    // PostgreSQL names its socket file after the port, here 5432.
    EXPECT_TRUE(QFileInfo::exists(cluster.socketDir() + QStringLiteral("/.s.PGSQL.5432")));
    {
        PgConnection db(cluster.connectionInfo());
        EXPECT_EQ(bootstrapDatabase(db, migrations),
                  (QStringList{QStringLiteral("0001_first.sql"), QStringLiteral("0002_second.sql")}));
        EXPECT_TRUE(bootstrapDatabase(db, migrations).isEmpty()) << "applied migrations are remembered";
        // 0002 inserts one row, so 1 means it ran once; a repeat would give 2.
        const PgResult rows = db.exec(QStringLiteral("SELECT count(*) FROM public.counter"));
        EXPECT_EQ(rows.value(0, 0), QStringLiteral("1"));
        // Results arrive as text: 41 + 1 is "42", and the invalid QVariant is sent as NULL, so the
        // test for it yields "t".
        EXPECT_EQ(db.exec(QStringLiteral("SELECT $1::int + 1, $2::text IS NULL"), {41, QVariant()}).rows.value(0),
                  (QList<std::optional<QString>>{QStringLiteral("42"), QStringLiteral("t")}));
        try {
            db.exec(QStringLiteral("SELECT * FROM no_such_table"));
            ADD_FAILURE() << "expected a PgError";
        } catch (const PgError &error) {
            // 42P01 is PostgreSQL's code for an undefined table.
            EXPECT_EQ(error.sqlState(), QStringLiteral("42P01"));
        }
        // The API roles exist and the authenticator may become each of them.
        PgConnection api(cluster.connectionInfo(QStringLiteral("authenticator")));
        for (const QString &role :
             {QStringLiteral("anon"), QStringLiteral("authenticated"), QStringLiteral("service_role")}) {
            // The false makes both settings last for the session, so the next exec still sees
            // them; with true they would end with this statement's transaction.
            api.exec(
                QStringLiteral("SELECT set_config('role', $1, false), set_config('request.jwt.claims', $2, false)"),
                {role, QStringLiteral("{\"role\":\"%1\"}").arg(role)});
            EXPECT_EQ(api.exec(QStringLiteral("SELECT current_user, auth.role()")).rows.value(0),
                      (QList<std::optional<QString>>{role, role}));
            // Extensions are kept out of `public`, and the API roles reach them in `extensions`.
            EXPECT_EQ(api.exec(QStringLiteral("SELECT length(extensions.gen_random_bytes(4))")).value(0, 0),
                      QStringLiteral("4"));
        }
        EXPECT_EQ(pgcryptoSchemas(db), QStringLiteral("extensions"));
        // As a cluster made by an earlier stand-in has it: the next start moves it.
        db.exec(QStringLiteral("ALTER EXTENSION pgcrypto SET SCHEMA public"));
        // Without this precondition the check after the restart could pass with nothing having
        // been moved.
        ASSERT_EQ(pgcryptoSchemas(db), QStringLiteral("public"));
    }
    cluster.stop();
    EXPECT_FALSE(cluster.isRunning());
    EXPECT_FALSE(QFileInfo::exists(cluster.socketDir() + QStringLiteral("/.s.PGSQL.5432")));
    // The constructor itself connects, so a stopped server shows as an exception here.
    EXPECT_THROW(PgConnection(cluster.connectionInfo()), PgError);

    // A restart reuses the cluster and its data.
    cluster.start();
    {
        PgConnection db(cluster.connectionInfo());
        EXPECT_TRUE(bootstrapDatabase(db, migrations).isEmpty());
        // Still 1: the row survived the stop, and the insert was not repeated.
        EXPECT_EQ(db.exec(QStringLiteral("SELECT count(*) FROM public.counter")).value(0, 0), QStringLiteral("1"));
        EXPECT_EQ(pgcryptoSchemas(db), QStringLiteral("extensions"));
    }
    cluster.stop();
}
