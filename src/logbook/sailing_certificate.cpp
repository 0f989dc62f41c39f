/*
 * Converts certificates between database rows and SailingCertificate values and hands loading,
 * saving and deleting to the database backend. Reading tolerates absent values but throws on
 * malformed ones, so a bad row is not silently turned into an empty certificate. The load, save
 * and delete coroutines add no error handling, so a backend exception reaches whoever awaits them.
 */
#include "logbook/sailing_certificate.h"

#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/async/errors.h"
#include "utils/time_utils.h"

#include <QUuid>

#include <algorithm>
#include <limits>

namespace velmar
{
namespace
{

// Folds a missing or null column into an empty string, so the fields need no separate "not set"
// state.
QString certificateText(const QJsonObject &row, const QString &column)
{
    return rows::textOrNull(row, column).value_or(QString());
}

// Absent text gives no date, while text that does not parse throws with the column's name, so a
// damaged date is not mistaken for one that was never set.
std::optional<QDateTime> certificateDate(const QJsonObject &row, const QString &column)
{
    const std::optional<QString> text = rows::textOrNull(row, column);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<PreciseDateTime> parsed = parseIsoDateTime(*text);
    if (!parsed) {
        throw AppError(QStringLiteral("column %1 is not an ISO-8601 date").arg(column));
    }
    return parsed->dateTime;
}

// An invalid QDateTime is written as null just like an unset one, because it has no instant to
// express in UTC.
QJsonValue certificateDateValue(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid()) {
        return QJsonValue();
    }
    return isoUtcText(PreciseDateTime{*date});
}

} // namespace

SailingCertificate SailingCertificate::empty(const QString &userId, int position)
{
    SailingCertificate certificate;
    certificate.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    certificate.userId = userId;
    certificate.position = position;
    return certificate;
}

SailingCertificate SailingCertificate::fromJson(const QJsonObject &row, int index)
{
    SailingCertificate certificate;
    certificate.id = certificateText(row, QStringLiteral("id"));
    certificate.userId = certificateText(row, QStringLiteral("userId"));
    certificate.name = certificateText(row, QStringLiteral("name"));
    certificate.number = certificateText(row, QStringLiteral("number"));
    certificate.issuingAuthority = certificateText(row, QStringLiteral("issuingAuthority"));
    certificate.issueDate = certificateDate(row, QStringLiteral("issueDate"));
    certificate.expiryDate = certificateDate(row, QStringLiteral("expiryDate"));
    // Splitting at commas cannot cut a picture apart, since the Base64 alphabet has no comma.
    // Empty parts are dropped, so "aa,,bb" gives two pictures and an empty column gives none.
    certificate.documentImages =
        certificateText(row, QStringLiteral("documentImageString")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const std::optional<qint64> position = rows::integerOrNull(row, QStringLiteral("position"));
    // The range is checked on the 64-bit value before the cast to int: 2147483648 throws here,
    // where the cast would turn it into a different position and sort the certificate wrongly.
    if (position && (*position < std::numeric_limits<int>::min() || *position > std::numeric_limits<int>::max())) {
        throw AppError(QStringLiteral("column position is out of range"));
    }
    certificate.position = position ? int(*position) : index;
    return certificate;
}

JsonFields SailingCertificate::row() const
{
    return JsonFields{
        {QStringLiteral("id"), id},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("name"), name},
        {QStringLiteral("number"), number},
        {QStringLiteral("issuingAuthority"), issuingAuthority},
        {QStringLiteral("issueDate"), certificateDateValue(issueDate)},
        {QStringLiteral("expiryDate"), certificateDateValue(expiryDate)},
        {QStringLiteral("documentImageString"), documentImages.join(QLatin1Char(','))},
        {QStringLiteral("position"), position},
    };
}

QCoro::Task<QList<SailingCertificate>> SailingCertificate::sailingCertificatesLoad(QPointer<QWidget> context,
                                                                                   QString userId)
{
    // The call and the by-value parameters live in the coroutine frame, so they stay valid until
    // the backend task has finished.
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().sailingCertificatesLoad(call, userId);
    co_return co_await std::move(task);
}

// The certificate is taken by value, so the save works on its own copy even if the caller changes
// or destroys the original meanwhile.
QCoro::Task<> SailingCertificate::sailingCertificateSaveAndChange(SailingCertificate certificate,
                                                                  QPointer<QWidget> context)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().sailingCertificateSaveAndChange(certificate, call);
    co_await std::move(task);
}

QCoro::Task<> SailingCertificate::sailingCertificateDelete(QPointer<QWidget> context, QString certificateId)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().sailingCertificateDelete(call, certificateId);
    co_await std::move(task);
}

// Works from the highest position whatever the list order: 0, 5, 2 gives 6, and a single -3 gives
// -2.
int nextCertificatePosition(const QList<SailingCertificate> &listed)
{
    // max_element returns the end iterator for an empty list, which must not be dereferenced
    // below.
    if (listed.isEmpty()) {
        return 0;
    }
    const auto highest =
        std::max_element(listed.cbegin(), listed.cend(), [](const SailingCertificate &a, const SailingCertificate &b) {
            return a.position < b.position;
        });
    // A list whose highest position is at the end of the range has no room above it.
    return highest->position == std::numeric_limits<int>::max() ? highest->position : highest->position + 1;
}

} // namespace velmar
