/*
 * Builds one parameterised SELECT of set_config calls from the request context and queues it, then
 * queues one more statement for each extra setting. As the extras come last, one that names a
 * setting already made here replaces it.
 */
#include "localbackend/caller_transaction.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velmar::localbackend
{

void actAsCaller(PgConnection &db,
                 const RequestContext &ctx,
                 const QByteArray &method,
                 const QString &path,
                 const QList<QPair<QString, QString>> &extra)
{
    QJsonObject claims = ctx.claims;
    // Policies find a role even without a token: for the role "anon" the claims become
    // {"role":"anon"}, and request.jwt.claim.sub is set to an empty string.
    if (claims.isEmpty())
        claims.insert(QStringLiteral("role"), ctx.role);
    QString sql =
        QStringLiteral("SELECT set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
                       "set_config('request.jwt.claim.sub', $3, true), set_config('request.jwt.claim.role', $1, true), "
                       "set_config('request.method', $4, true), set_config('request.path', $5, true), "
                       "set_config('search_path', 'public, extensions', true)");
    QVariantList params{ctx.role,
                        QString::fromUtf8(QJsonDocument(claims).toJson(QJsonDocument::Compact)),
                        claims.value(u"sub").toString(),
                        QString::fromUtf8(method),
                        path};
    // Transaction-local, so that whatever ran before on this pooled connection cannot lift the limits.
    if (db.statementTimeout() > 0) {
        params << QString::number(db.statementTimeout());
        // The size is read after the append, so it is the number of the new placeholder. Five
        // fixed parameters make the statement time-out $6; the lock time-out is then $7, or $6
        // when there is no statement time-out.
        sql += QStringLiteral(", set_config('statement_timeout', $%1, true)").arg(params.size());
    }
    // A request waiting on another's row or table lock gives up (55P03) rather than holding its worker.
    if (db.lockTimeout() > 0) {
        params << QString::number(db.lockTimeout());
        sql += QStringLiteral(", set_config('lock_timeout', $%1, true)").arg(params.size());
    }
    db.queue(sql, params);
    for (const auto &[name, value] : extra)
        db.queue(QStringLiteral("SELECT set_config($1, $2, true)"), {name, value});
}

} // namespace velmar::localbackend
