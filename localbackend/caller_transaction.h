#pragma once

#include "localbackend/http_types.h"
#include "localbackend/pg.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <type_traits>

namespace velmar::localbackend
{

// Switches the open transaction to the caller's role and sets what policies and functions may read of the
// request: request.jwt.claims (and request.jwt.claim.sub / .role), request.method, request.path and the
// search path, and the connection's statement and lock time-outs (PgConnection::statementTimeout(),
// lockTimeout()) when it has them.
// `extra` adds further transaction-local settings (names are the stand-in's own constants).
// Everything is local to the transaction and ends with it. The settings travel with the transaction's next
// statement (PgConnection::queue()).
void actAsCaller(PgConnection &db,
                 const RequestContext &ctx,
                 const QByteArray &method,
                 const QString &path,
                 const QList<QPair<QString, QString>> &extra = {});

// Runs `body` inside BEGIN … COMMIT; any exception rolls back and propagates.
template <typename F>
auto inTransaction(PgConnection &db, F &&body) -> decltype(body())
{
    db.begin();
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            db.commit();
        } else {
            auto result = body();
            db.commit();
            return result;
        }
    } catch (...) {
        try {
            db.rollback();
        } catch (...) {
        }
        throw;
    }
}

} // namespace velmar::localbackend
