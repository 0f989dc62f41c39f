/*
 * Lends database connections to worker threads and takes them back in a clean state. A connection
 * goes from the idle list, or from a fresh open, to the leased list; the destructor of its Lease
 * calls release(), which makes it idle again or closes it. One mutex guards these lists and the
 * count of openings in progress, while connecting and rolling back run outside it. A Lease points
 * back at its pool, so the pool must outlive it.
 */
#include "localbackend/pg_pool.h"

#include "localbackend/pg.h"

#include <algorithm>

namespace velmar::localbackend
{

namespace
{

// Statements kept prepared per connection: the shapes of the application's queries, with room to spare.
constexpr int kStatementCacheSize = 256;

} // namespace

// A size below 1 becomes 1, since a pool without a slot would make acquire() wait forever.
PgPool::PgPool(QString connectionInfo, int size, int statementTimeoutMs, int lockTimeoutMs)
    : m_connectionInfo(std::move(connectionInfo))
    , m_size(std::max(1, size))
    , m_statementTimeoutMs(std::max(0, statementTimeoutMs))
    , m_lockTimeoutMs(std::max(0, lockTimeoutMs))
{
}

PgPool::PgPool(PgConnection &borrowed)
    : m_size(1)
    , m_statementTimeoutMs(0)
    , m_lockTimeoutMs(0)
    , m_borrowed(&borrowed)
{
    m_idle.push_back(&borrowed);
}

PgPool::~PgPool() = default;

PgPool::Lease::Lease(PgPool *pool, PgConnection *connection)
    : m_pool(pool)
    , m_connection(connection)
{
}

PgPool::Lease::Lease(Lease &&other) noexcept
    : m_pool(other.m_pool)
    , m_connection(other.m_connection)
{
    // With its pool cleared, the moved-from lease releases nothing; otherwise the connection would
    // come back twice.
    other.m_pool = nullptr;
    other.m_connection = nullptr;
}

PgPool::Lease::~Lease()
{
    if (m_pool)
        m_pool->release(m_connection);
}

bool PgPool::canTake() const
{
    // Openings in progress count as used slots: with size 4, 3 owned and 1 opening, 3 + 1 < 4 is
    // false and the caller waits.
    return !m_idle.empty() || (!m_borrowed && static_cast<int>(m_owned.size()) + m_opening < m_size);
}

PgPool::Lease PgPool::acquire()
{
    std::unique_lock lock(m_mutex);
    m_returned.wait(lock, [this] {
        return canTake();
    });
    return take(lock);
}

std::optional<PgPool::Lease> PgPool::acquire(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    if (!m_returned.wait_for(lock, wait, [this] {
            return canTake();
        }))
        return std::nullopt;
    return take(lock);
}

PgPool::Lease PgPool::take(std::unique_lock<std::mutex> &lock)
{
    if (!m_idle.empty()) {
        PgConnection *connection = m_idle.back();
        m_idle.pop_back();
        m_leased.push_back(connection);
        return Lease(this, connection);
    }
    // Reserves the slot before unlocking, so other threads can go on while this one connects,
    // without pushing the pool past its size.
    ++m_opening;
    lock.unlock();
    std::unique_ptr<PgConnection> opened;
    try {
        opened = std::make_unique<PgConnection>(m_connectionInfo);
        opened->setStatementCache(kStatementCacheSize);
        if (m_statementTimeoutMs > 0) {
            opened->exec(QStringLiteral("SELECT set_config('statement_timeout', $1, false)"),
                         {QString::number(m_statementTimeoutMs)});
            opened->setStatementTimeout(m_statementTimeoutMs);
        }
        if (m_lockTimeoutMs > 0) {
            opened->exec(QStringLiteral("SELECT set_config('lock_timeout', $1, false)"),
                         {QString::number(m_lockTimeoutMs)});
            opened->setLockTimeout(m_lockTimeoutMs);
        }
    } catch (...) {
        // A failed opening gives its slot back and wakes a waiter, which may then try to open one
        // itself.
        lock.lock();
        --m_opening;
        m_returned.notify_one();
        throw;
    }
    lock.lock();
    --m_opening;
    PgConnection *connection = opened.get();
    m_owned.push_back(std::move(opened));
    m_leased.push_back(connection);
    return Lease(this, connection);
}

void PgPool::release(PgConnection *connection)
{
    // A request that failed half-way may leave statements held back or its transaction open; the next one must
    // start clean.
    connection->discardQueued();
    if (connection->isHealthy() && connection->inTransaction()) {
        // This runs from the Lease destructor, where an escaping exception would end the program.
        try {
            connection->rollback();
        } catch (...) {
        }
    }
    connection->trimStatementCache();
    std::lock_guard lock(m_mutex);
    m_leased.erase(std::remove(m_leased.begin(), m_leased.end(), connection), m_leased.end());
    // A borrowed connection goes back even when broken, because the pool cannot open another in
    // its place.
    if (connection == m_borrowed || connection->isHealthy()) {
        m_idle.push_back(connection);
    } else {
        m_owned.erase(std::remove_if(m_owned.begin(),
                                     m_owned.end(),
                                     [connection](const std::unique_ptr<PgConnection> &owned) {
                                         return owned.get() == connection;
                                     }),
                      m_owned.end());
    }
    m_returned.notify_one();
}

void PgPool::cancelRunning()
{
    // The lock keeps release() from closing a connection while the loop uses it.
    std::lock_guard lock(m_mutex);
    for (PgConnection *connection : m_leased)
        connection->cancel();
}

} // namespace velmar::localbackend
