#include "auth/offline_session.h"

namespace velmar
{

QCoro::Task<bool> OfflineSession::persistSnapshot(QString, QString)
{
    co_return false;
}

QCoro::Task<bool> OfflineSession::hasSnapshotFor(QString)
{
    co_return false;
}

QCoro::Task<bool> OfflineSession::verifyPassword(QString, QString)
{
    co_return false;
}

QCoro::Task<bool> OfflineSession::restoreInto()
{
    co_return false;
}

QCoro::Task<> OfflineSession::clear()
{
    co_return;
}

QByteArray pbkdf2HmacSha256(int, const QString &, const QByteArray &)
{
    return {};
}

QByteArray randomSalt16()
{
    return {};
}

bool isChangeableCruiseJson(const QJsonObject &, const QString &)
{
    return false;
}

} // namespace velmar
