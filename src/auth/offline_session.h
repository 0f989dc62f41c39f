#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace velmar
{

// The offline sign-in: a snapshot of the signed-in user's data and a slow salted hash of the password,
// kept in the secret store and the settings store, so that a user can sign in without internet.
class OfflineSession
{
public:
    // True when a snapshot was written.
    static QCoro::Task<bool> persistSnapshot(QString email, QString password);
    static QCoro::Task<bool> hasSnapshotFor(QString email);
    static QCoro::Task<bool> verifyPassword(QString email, QString password);
    // True when the snapshot was restored into the app state.
    static QCoro::Task<bool> restoreInto();
    // Deletes every stored item of the snapshot and the hash.
    static QCoro::Task<> clear();
};

[[nodiscard]] QByteArray pbkdf2HmacSha256(int iterations, const QString &password, const QByteArray &salt);
[[nodiscard]] QByteArray randomSalt16();
[[nodiscard]] bool isChangeableCruiseJson(const QJsonObject &row, const QString &userId);

} // namespace velmar
