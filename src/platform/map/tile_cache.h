#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace velmar
{

namespace sqlite
{
class Database;
}

// The persistent map-tile cache: a root folder holding named stores, each one SQLite file of tiles keyed by
// their address. GUI thread only.
class TileCacheBackend
{
public:
    static TileCacheBackend &instance();

    ~TileCacheBackend();

    // Roots the cache in `rootDirectory` (created when missing). Raises an AppError when it cannot be used.
    QCoro::Task<> initialise(QString rootDirectory);

    [[nodiscard]] bool isInitialised() const { return !m_root.isEmpty(); }

    [[nodiscard]] QString rootDirectory() const { return m_root; }

    // Creates (or opens) the store `name`; `maxTiles` 0 means no limit. Raises when not initialised.
    QCoro::Task<> createStore(QString name, int maxTiles = 0);

    [[nodiscard]] bool hasStore(const QString &name) const { return m_stores.contains(name); }

    [[nodiscard]] std::optional<QByteArray> readTile(const QString &store, const QString &key);
    void writeTile(const QString &store, const QString &key, const QByteArray &bytes);
    [[nodiscard]] qint64 tileCount(const QString &store);

    // Tests only: close every store and forget the root.
    void resetForTests();

private:
    TileCacheBackend() = default;
    sqlite::Database *store(const QString &name);

    QString m_root;
    std::map<QString, std::unique_ptr<sqlite::Database>> m_stores;
};

} // namespace velmar
