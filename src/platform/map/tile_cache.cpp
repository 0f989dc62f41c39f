#include "platform/map/tile_cache.h"

#include "platform/async/errors.h"
#include "platform/sqlite/sqlite.h"

#include <QDir>
#include <QRegularExpression>

namespace velmar
{

TileCacheBackend &TileCacheBackend::instance()
{
    static TileCacheBackend backend;
    return backend;
}

TileCacheBackend::~TileCacheBackend() = default;

QCoro::Task<> TileCacheBackend::initialise(QString rootDirectory)
{
    if (!QDir().mkpath(rootDirectory)) {
        throw AppError(QStringLiteral("TileCacheBackend: cannot create %1").arg(rootDirectory));
    }
    m_root = QDir(rootDirectory).absolutePath();
    co_return;
}

QCoro::Task<> TileCacheBackend::createStore(QString name, int maxTiles)
{
    Q_UNUSED(maxTiles);
    if (m_root.isEmpty()) {
        throw AppError(QStringLiteral("TileCacheBackend: the cache is not initialised"));
    }
    static const QRegularExpression validName(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (!validName.match(name).hasMatch()) {
        throw AppError(QStringLiteral("TileCacheBackend: invalid store name %1").arg(name));
    }
    if (m_stores.contains(name)) {
        co_return;
    }
    auto db = std::make_unique<sqlite::Database>(m_root + QLatin1Char('/') + name + QStringLiteral(".sqlite"));
    db->exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS tiles (key TEXT PRIMARY KEY, data BLOB NOT NULL, stored_at TEXT NOT NULL)"));
    m_stores.emplace(name, std::move(db));
}

sqlite::Database *TileCacheBackend::store(const QString &name)
{
    const auto it = m_stores.find(name);
    return it == m_stores.end() ? nullptr : it->second.get();
}

std::optional<QByteArray> TileCacheBackend::readTile(const QString &storeName, const QString &key)
{
    sqlite::Database *db = store(storeName);
    if (db == nullptr) {
        return std::nullopt;
    }
    const auto rows = db->query(QStringLiteral("tiles"), {QStringLiteral("data")}, QStringLiteral("key = ?"), {key});
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    return rows.constFirst().value(QStringLiteral("data")).toByteArray();
}

void TileCacheBackend::writeTile(const QString &storeName, const QString &key, const QByteArray &bytes)
{
    sqlite::Database *db = store(storeName);
    if (db == nullptr) {
        return;
    }
    db->insert(QStringLiteral("tiles"),
               {{QStringLiteral("key"), key},
                {QStringLiteral("data"), bytes},
                {QStringLiteral("stored_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}},
               sqlite::OnConflict::Replace);
}

qint64 TileCacheBackend::tileCount(const QString &storeName)
{
    sqlite::Database *db = store(storeName);
    if (db == nullptr) {
        return 0;
    }
    const auto rows = db->rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM tiles"));
    return rows.isEmpty() ? 0 : rows.constFirst().value(QStringLiteral("n")).toLongLong();
}

void TileCacheBackend::resetForTests()
{
    m_stores.clear();
    m_root.clear();
}

} // namespace velmar
