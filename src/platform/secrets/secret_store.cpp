/*
 * Reads, writes and removes text secrets in the system keychain under one service name. Each
 * operation is a coroutine that sets up a keychain job, starts it, suspends until the job has
 * finished and then turns its error code into the result. The store itself holds nothing but the
 * service name.
 */
#include "platform/secrets/secret_store.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

namespace velmar
{
namespace
{

// Jobs are deleted by us once their result is read; the keychain library must not delete them under us.
template <typename T>
using JobPtr = std::unique_ptr<T, decltype([](T *job) {
                                   // Deferred, because the coroutine may resume while the job is
                                   // still emitting `finished`.
                                   job->deleteLater();
                               })>;

} // namespace

SecretStore::SecretStore(QString service)
    : m_service(std::move(service))
{
}

// An empty `*errorOut` together with nullopt means there is no such entry; a failure leaves the
// keychain's message. On success `*errorOut` is not touched. It is written after the suspension,
// so it must stay valid until the task ends.
QCoro::Task<std::optional<QString>> SecretStore::read(QString key, QString *errorOut) const
{
    const JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_service));
    job->setAutoDelete(false);
    job->setKey(key);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() == QKeychain::NoError) {
        co_return job->textData();
    }
    if (errorOut != nullptr) {
        *errorOut = job->error() == QKeychain::EntryNotFound ? QString() : job->errorString();
    }
    co_return std::nullopt;
}

// The strings are taken by value so that the coroutine has its own copies.
QCoro::Task<bool> SecretStore::write(QString key, QString value) const
{
    const JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_service));
    job->setAutoDelete(false);
    job->setKey(key);
    job->setTextData(value);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    co_return job->error() == QKeychain::NoError;
}

QCoro::Task<bool> SecretStore::remove(QString key) const
{
    const JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_service));
    job->setAutoDelete(false);
    job->setKey(key);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    // A missing entry counts as removed, so removing the same key twice succeeds both times.
    co_return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
}

} // namespace velmar
