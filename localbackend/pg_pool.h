#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmar::localbackend
{

class PgConnection;

// A bounded set of database connections for request work, shared by the server's worker threads.
// acquire() hands one connection to one thread for the lifetime of the lease and waits while every
// connection is leased. Connections open on first need, up to the bound; a connection that comes back broken
// is closed (and reopened on a later need), one that comes back inside a transaction is rolled back first.
class PgPool
{
public:
    // Opens connections with `connectionInfo`; each gets `statementTimeoutMs` and `lockTimeoutMs` (0: none) as
    // its session's statement_timeout and lock_timeout and as the limits actAsCaller() sets for each caller
    // transaction.
    PgPool(QString connectionInfo, int size, int statementTimeoutMs, int lockTimeoutMs = 0);
    // A pool of exactly one connection that the caller owns and keeps open (tests hand in their own).
    explicit PgPool(PgConnection &borrowed);
    ~PgPool();
    PgPool(const PgPool &) = delete;
    PgPool &operator=(const PgPool &) = delete;

    class Lease
    {
    public:
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&) = delete;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease();

        PgConnection &operator*() const { return *m_connection; }

        PgConnection *operator->() const { return m_connection; }

    private:
        friend class PgPool;
        Lease(PgPool *pool, PgConnection *connection);
        PgPool *m_pool;
        PgConnection *m_connection;
    };

    // Raises PgError when a new connection cannot be opened.
    [[nodiscard]] Lease acquire();
    // Like acquire(), but gives up (nullopt) when no connection is free within `wait`.
    [[nodiscard]] std::optional<Lease> acquire(std::chrono::milliseconds wait);

    [[nodiscard]] int size() const { return m_size; }

    // Cancels the statements running on leased connections (at shutdown).
    void cancelRunning();

private:
    void release(PgConnection *connection);
    // An idle connection is there, or another may be opened (m_mutex held).
    [[nodiscard]] bool canTake() const;
    // Takes an idle connection or opens one, once canTake() holds under `lock`.
    Lease take(std::unique_lock<std::mutex> &lock);

    const QString m_connectionInfo;
    const int m_size;
    const int m_statementTimeoutMs;
    const int m_lockTimeoutMs;
    PgConnection *const m_borrowed = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<PgConnection>> m_owned; // every open connection the pool owns
    std::vector<PgConnection *> m_idle;
    std::vector<PgConnection *> m_leased;
    int m_opening = 0; // connections being opened outside the lock
};

} // namespace velmar::localbackend
