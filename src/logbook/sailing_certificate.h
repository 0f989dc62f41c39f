#pragma once

#include "utils/json_fields.h"

#include <QCoroTask>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace velmar
{

// One sailing certificate or licence of a user (a row of `sailingCertificates`).
struct SailingCertificate {
    QString id; // random UUID version 4, made when the certificate is created
    QString userId;
    QString name;
    QString number;
    QString issuingAuthority;
    std::optional<QDateTime> issueDate; // local time
    std::optional<QDateTime> expiryDate;
    QStringList documentImages; // each the Base64 text of one picture file
    int position = 0;           // sort key of the owner's list

    friend bool operator==(const SailingCertificate &, const SailingCertificate &) = default;

    // A new certificate of `userId` at `position`: a new id, empty texts, no dates, no pictures.
    [[nodiscard]] static SailingCertificate empty(const QString &userId, int position);

    // A row: missing or null texts are empty, a missing or null date none, `documentImageString` split at ","
    // without empty parts, a missing or null `position` is `index` (the row's place in the result). A value
    // of the wrong type or a date that is no ISO-8601 raises an AppError.
    [[nodiscard]] static SailingCertificate fromJson(const QJsonObject &row, int index);
    // The row the save writes, in this order: id, userId, name, number, issuingAuthority, issueDate and
    // expiryDate (UTC ISO-8601, or null when not set), documentImageString (the pictures joined by ","),
    // position.
    [[nodiscard]] JsonFields row() const;

    [[nodiscard]] QJsonObject toJson() const { return jsonObjectOf(row()); }

    // Forwarders to DatabaseBackendSupabase, each with the loading overlay over `context`.
    static QCoro::Task<QList<SailingCertificate>> sailingCertificatesLoad(QPointer<QWidget> context, QString userId);
    // Raise when the save or the delete failed.
    static QCoro::Task<> sailingCertificateSaveAndChange(SailingCertificate certificate, QPointer<QWidget> context);
    static QCoro::Task<> sailingCertificateDelete(QPointer<QWidget> context, QString certificateId);
};

// The position of a certificate added to `listed`: one more than the highest listed position, 0 for an empty
// list. (Counting the list would repeat a position left free by a deletion.)
[[nodiscard]] int nextCertificatePosition(const QList<SailingCertificate> &listed);

} // namespace velmar
