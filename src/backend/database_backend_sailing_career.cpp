// Data access for the sailing certificates of the signed-in user (`sailingCertificates`).
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "logbook/sailing_certificate.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"

#include <QJsonArray>

#include <memory>

namespace velmar
{
namespace
{

const QString kSailingCertificates = QStringLiteral("sailingCertificates");

} // namespace

// The outcome of the guarded run is not looked at: the caller gets whatever rows were collected. A
// request that fails before the first row therefore gives an empty list, just like a user without
// certificates, and the failure cannot be read from the result.
QCoro::Task<QList<SailingCertificate>> DatabaseBackendSupabase::sailingCertificatesLoad(DataAccessCall call,
                                                                                        QString userId)
{
    // The list is shared between this coroutine and the body, because the body itself answers only
    // a bool. The rows it appends are read here after the await.
    auto built = std::make_shared<QList<SailingCertificate>>();
    auto body = [this, userId, built]() -> QCoro::Task<bool> {
        PostgrestOrderOptions ascending;
        ascending.ascending = true;
        // Certificates without a position come after the numbered ones.
        ascending.nullsFirst = false;
        PostgrestQueryBuilder query = client().from(kSailingCertificates).select();
        query.eq(QStringLiteral("userId"), userId).order(QStringLiteral("position"), ascending);
        const PostgrestResponse response = co_await query.execute();
        const QJsonArray rows = rows::rowsOf(response);
        // One unreadable row is left out (with a line naming it); the others are the user's list all the same.
        for (qsizetype index = 0; index < rows.size(); ++index) {
            const QJsonValue row = rows.at(index);
            try {
                if (!row.isObject()) {
                    throw AppError(QStringLiteral("row is not an object"));
                }
                // The index counts the rows of the answer, not the certificates built so far. If
                // row 1 of three is unreadable, the other two are still built with 0 and 2.
                built->append(SailingCertificate::fromJson(row.toObject(), int(index)));
            } catch (...) {
                // A row that is not an object turns into an empty object here, so its id is logged
                // as empty text.
                const QString id = row.toObject().value(QStringLiteral("id")).toString();
                AppState::instance().logger().error(
                    QStringLiteral("DatabaseBackendSupabase - sailingCertificatesLoad: ")
                    + errorText(std::current_exception()) + QStringLiteral(" (row ") + id
                    + QStringLiteral(" skipped)"));
            }
        }
        co_return true;
    };
    // A coroutine lambda reads its captures from its closure object, so the closure has to outlive
    // the run. `body` is a local that lasts until the await below is over.
    auto task = guarded<bool>(QStringLiteral("sailingCertificatesLoad"), std::move(call), body, false);
    co_await std::move(task);
    co_return *built;
}

// The upsert matches on `id`: a new id inserts a row, a known one overwrites it. Unlike the load,
// this goes through `guardedOrThrow` and names no fallback value, as there is no result that could
// tell the caller about a failure.
QCoro::Task<> DatabaseBackendSupabase::sailingCertificateSaveAndChange(SailingCertificate certificate,
                                                                       DataAccessCall call)
{
    auto body = [this, certificate]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query =
            client().from(kSailingCertificates).upsert(certificate.toJson(), QStringLiteral("id"));
        co_await query.execute();
        co_return true;
    };
    auto task = guardedOrThrow<bool>(QStringLiteral("sailingCertificateSaveAndChange"), std::move(call), body);
    co_await std::move(task);
}

// The answer of the delete is not read, so an id that matches no row ends the same way as a real
// removal.
QCoro::Task<> DatabaseBackendSupabase::sailingCertificateDelete(DataAccessCall call, QString certificateId)
{
    auto body = [this, certificateId]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query =
            client().from(kSailingCertificates).delete_().eq(QStringLiteral("id"), certificateId);
        co_await query.execute();
        co_return true;
    };
    auto task = guardedOrThrow<bool>(QStringLiteral("sailingCertificateDelete"), std::move(call), body);
    co_await std::move(task);
}

} // namespace velmar
