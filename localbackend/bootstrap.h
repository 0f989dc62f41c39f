#pragma once

#include <QString>
#include <QStringList>

namespace velmar::localbackend
{

class PgConnection;

// Runs the stand-in's own bootstrap SQL (roles, auth and storage schemas), then every `*.sql` file of
// migrationsDir in name order that has not been applied yet, each in its own transaction. Returns the names
// applied by this call. Raises PgError or AppError.
QStringList bootstrapDatabase(PgConnection &db, const QString &migrationsDir);

// The folder the migrations are read from when none is given: supabase/migrations of the source tree.
QString defaultMigrationsDir();

} // namespace velmar::localbackend
