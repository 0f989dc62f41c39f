/*
 * Brings a database up to the current schema in two stages: the embedded bootstrap SQL, which runs
 * on every call, then the migration files whose names are not yet in
 * localbackend.applied_migrations. A file's script and the row that records it share one
 * transaction, so a failed migration leaves no record and is tried again on the next call.
 * Transaction-level advisory locks make concurrent callers take turns.
 */
#include "localbackend/bootstrap.h"

#include "localbackend/pg.h"

#include <QDir>
#include <QFile>

// The resources of a static library must be registered by hand.
static void initBootstrapResource()
{
    Q_INIT_RESOURCE(bootstrap);
}

namespace velmar::localbackend
{

namespace
{

QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read %1").arg(path));
    return QString::fromUtf8(file.readAll());
}

// On success the transaction is left open and the caller must commit it. A PgError is rolled back
// and rethrown with the label in front of its message; SQLSTATE, detail and hint are kept for
// callers that branch on them.
void runInTransaction(PgConnection &db, const QString &script, const QString &label)
{
    db.begin();
    try {
        db.execScript(script);
    } catch (const PgError &error) {
        db.rollback();
        throw PgError(
            error.sqlState(), QStringLiteral("%1: %2").arg(label, error.message()), error.detail(), error.hint());
    }
}

} // namespace

QString defaultMigrationsDir()
{
    return QStringLiteral(VELMAR_SOURCE_DIR "/supabase/migrations");
}

QStringList bootstrapDatabase(PgConnection &db, const QString &migrationsDir)
{
    initBootstrapResource();
    // Serialises concurrent starts on the same cluster.
    runInTransaction(db,
                     QStringLiteral("SELECT pg_advisory_xact_lock(7310001);\n")
                         + readFile(QStringLiteral(":/localbackend/bootstrap.sql"))
                         + readFile(QStringLiteral(":/localbackend/realtime/realtime.sql")),
                     QStringLiteral("bootstrap"));
    db.commit();

    QStringList applied;
    const QDir dir(migrationsDir);
    if (!dir.exists())
        throw AppError(QStringLiteral("migrations folder %1 not found").arg(migrationsDir));
    // The name order is textual: 0002_b.sql runs before 0010_a.sql, but 10_x.sql would run before
    // 2_x.sql, so numeric prefixes need equal width.
    const QStringList files = dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        const QString script = readFile(dir.filePath(name));
        db.begin();
        try {
            db.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7310002)"));
            // Looked up only once the lock is held: a second process waits here until the first
            // commits, then finds its row and skips the file.
            const PgResult done =
                db.exec(QStringLiteral("SELECT 1 FROM localbackend.applied_migrations WHERE name = $1"), {name});
            if (!done.rows.isEmpty()) {
                db.rollback();
                continue;
            }
            db.execScript(script);
            db.exec(QStringLiteral("INSERT INTO localbackend.applied_migrations (name) VALUES ($1)"), {name});
            db.commit();
        } catch (const PgError &error) {
            db.rollback();
            throw PgError(error.sqlState(),
                          QStringLiteral("migration %1: %2").arg(name, error.message()),
                          error.detail(),
                          error.hint());
        }
        applied.append(name);
    }
    return applied;
}

} // namespace velmar::localbackend
