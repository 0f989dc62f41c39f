/*
 * Keeps a small map of text values in memory and mirrors it to a JSON file. openAt() makes sure
 * the file exists, checks it and builds the store; from then on reads are served from memory and
 * each change rewrites the whole file through writeObject(). FileSignInStorage passes the backend
 * client's calls on to such a store, and one process-wide slot owns the store used for the
 * sign-in.
 */
#include "auth/file_async_storage.h"

#include "platform/async/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace velmar
{
namespace
{

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::unique_ptr<FileAsyncStorage> &storeSlot()
{
    static std::unique_ptr<FileAsyncStorage> store;
    return store;
}

// QSaveFile collects the output in a temporary file and puts it in place of the target on
// commit(). Leaving early by the throw keeps the old file untouched.
void writeObject(const QString &path, const QJsonObject &values)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw AppError(QStringLiteral("FileAsyncStorage: cannot write %1: %2").arg(path, file.errorString()));
    }
    // Set before the values are written, so they are not first stored under wider permissions.
    file.setPermissions(kOwnerOnly);
    file.write(QJsonDocument(values).toJson(QJsonDocument::Compact));
    // Also reports an error of the write() above, whose own result is therefore not tested.
    if (!file.commit()) {
        throw AppError(QStringLiteral("FileAsyncStorage: cannot write %1: %2").arg(path, file.errorString()));
    }
}

} // namespace

FileAsyncStorage::FileAsyncStorage(QString filePath, QJsonObject values)
    : m_filePath(std::move(filePath))
    , m_values(std::move(values))
{
}

QString FileAsyncStorage::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
           + QStringLiteral("/supabase_pkce_storage.json");
}

QCoro::Task<std::unique_ptr<FileAsyncStorage>> FileAsyncStorage::open()
{
    co_return co_await openAt(defaultFilePath());
}

QCoro::Task<std::unique_ptr<FileAsyncStorage>> FileAsyncStorage::openAt(QString filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw AppError(QStringLiteral("FileAsyncStorage: cannot create %1").arg(folder));
    }
    // On a first run an empty object is written, so the reading and checking below is the same for
    // new and existing files.
    if (!QFile::exists(filePath)) {
        writeObject(filePath, QJsonObject());
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("FileAsyncStorage: cannot read %1: %2").arg(filePath, file.errorString()));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Valid JSON is not enough: "[1]" parses without an error but is refused because it is no
    // object.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        throw AppError(QStringLiteral("FileAsyncStorage: %1 does not hold a JSON object").arg(filePath));
    }
    QJsonObject values = document.object();
    // A single wrong entry rejects the whole file: {"a":"x","b":1} raises the error for "b".
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!it.value().isString()) {
            throw AppError(
                QStringLiteral("FileAsyncStorage: the value of \"%1\" in %2 is not a text").arg(it.key(), filePath));
        }
    }
    // Narrows the permissions of a file that already existed with wider ones.
    file.setPermissions(kOwnerOnly);
    // The constructor is private, which std::make_unique could not call.
    co_return std::unique_ptr<FileAsyncStorage>(new FileAsyncStorage(std::move(filePath), std::move(values)));
}

std::optional<QString> FileAsyncStorage::getItem(const QString &key) const
{
    const QJsonValue value = m_values.value(key);
    // A missing key yields an undefined value and so nullopt; a stored empty text is still
    // returned as a text.
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

QCoro::Task<> FileAsyncStorage::setItem(QString key, QString value)
{
    m_values.insert(key, value);
    // Runs before the first suspension; a failed write reaches the caller as an AppError when the
    // task is awaited.
    write();
    co_return;
}

QCoro::Task<> FileAsyncStorage::removeItem(QString key)
{
    // An unknown key changes nothing in the map, yet the file is written again.
    m_values.remove(key);
    write();
    co_return;
}

void FileAsyncStorage::write() const
{
    writeObject(m_filePath, m_values);
}

QCoro::Task<std::optional<QString>> FileSignInStorage::getItem(QString key)
{
    co_return m_store->getItem(key);
}

QCoro::Task<> FileSignInStorage::setItem(QString key, QString value)
{
    co_await m_store->setItem(std::move(key), std::move(value));
}

QCoro::Task<> FileSignInStorage::removeItem(QString key)
{
    co_await m_store->removeItem(std::move(key));
}

FileAsyncStorage *signInStore()
{
    return storeSlot().get();
}

void setSignInStore(std::unique_ptr<FileAsyncStorage> store)
{
    // Destroys the store held before, so pointers handed out by signInStore(), including one kept
    // in a FileSignInStorage, must no longer be in use.
    storeSlot() = std::move(store);
}

} // namespace velmar
