/*
 * Settings are one JSON object held in memory and written whole to a file after a change. open
 * fills the object from the file, the typed getters read it, and the setters go through put, which
 * changes memory, calls persist and then emits changed. A failed file write does not undo the
 * change in memory; it comes back as false, which a caller can hand to requireSettingWritten or
 * warnUnlessSettingWritten.
 */
#include "platform/settings/settings_store.h"

#include "platform/async/errors.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace velmar
{
namespace
{

// The hook is one static shared by the stores of the process, created on the first call; the
// returned reference lets the setter replace it and persist call it.
std::function<void()> &beforeCommitHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

void SettingsStore::setBeforeCommitHookForTests(std::function<void()> hook)
{
    beforeCommitHook() = std::move(hook);
}

SettingsStore::SettingsStore(QString filePath, QJsonObject values)
    : m_filePath(std::move(filePath))
    , m_values(std::move(values))
{
}

// An AppError thrown in this coroutine is kept in the task and reaches the caller when it awaits
// the result.
QCoro::Task<std::unique_ptr<SettingsStore>> SettingsStore::open(QString filePath)
{
    QJsonObject values;
    QFile file(filePath);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            throw AppError(
                QStringLiteral("SettingsStore - open: cannot read %1: %2").arg(filePath, file.errorString()));
        }
        const QByteArray bytes = file.readAll();
        // A file of zero bytes or whitespace gives an empty store; the JSON parser would report it
        // as an error.
        if (!bytes.trimmed().isEmpty()) {
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
            // Valid JSON is not enough: a file holding [1, 2] parses but has no keys, so it is
            // refused too.
            if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
                throw AppError(QStringLiteral("SettingsStore - open: %1 is not a JSON object").arg(filePath));
            }
            values = document.object();
        }
    }
    // The constructor is private, so std::make_unique could not call it.
    co_return std::unique_ptr<SettingsStore>(new SettingsStore(std::move(filePath), std::move(values)));
}

std::unique_ptr<SettingsStore> SettingsStore::inMemory()
{
    // The empty path marks a store without a file; persist and isPersistent test for it.
    return std::unique_ptr<SettingsStore>(new SettingsStore(QString(), QJsonObject()));
}

QString SettingsStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/settings.json");
}

std::optional<QString> SettingsStore::getString(const QString &key) const
{
    // A missing key yields an undefined value, which fails the type test just as a value of
    // another type does.
    const QJsonValue v = m_values.value(key);
    if (!v.isString()) {
        return std::nullopt;
    }
    return v.toString();
}

std::optional<bool> SettingsStore::getBool(const QString &key) const
{
    const QJsonValue v = m_values.value(key);
    if (!v.isBool()) {
        return std::nullopt;
    }
    return v.toBool();
}

std::optional<qint64> SettingsStore::getInt(const QString &key) const
{
    const QJsonValue v = m_values.value(key);
    // JSON has one number type, so isDouble also holds for whole numbers.
    if (!v.isDouble()) {
        return std::nullopt;
    }
    return v.toInteger();
}

std::optional<double> SettingsStore::getDouble(const QString &key) const
{
    const QJsonValue v = m_values.value(key);
    if (!v.isDouble()) {
        return std::nullopt;
    }
    return v.toDouble();
}

std::optional<QStringList> SettingsStore::getStringList(const QString &key) const
{
    const QJsonValue v = m_values.value(key);
    if (!v.isArray()) {
        return std::nullopt;
    }
    QStringList list;
    const QJsonArray array = v.toArray();
    for (const QJsonValue &item : array) {
        if (!item.isString()) {
            // One item of another type rejects the whole list: ["a", 1] gives nothing, not ["a"].
            return std::nullopt;
        }
        list << item.toString();
    }
    return list;
}

QCoro::Task<bool> SettingsStore::setString(QString key, QString value)
{
    return put(std::move(key), QJsonValue(value));
}

QCoro::Task<bool> SettingsStore::setBool(QString key, bool value)
{
    return put(std::move(key), QJsonValue(value));
}

QCoro::Task<bool> SettingsStore::setInt(QString key, qint64 value)
{
    return put(std::move(key), QJsonValue(value));
}

QCoro::Task<bool> SettingsStore::setDouble(QString key, double value)
{
    return put(std::move(key), QJsonValue(value));
}

QCoro::Task<bool> SettingsStore::setStringList(QString key, QStringList value)
{
    return put(std::move(key), QJsonValue(QJsonArray::fromStringList(value)));
}

QCoro::Task<bool> SettingsStore::remove(QString key)
{
    // An absent key leaves the file untouched and emits no signal.
    if (!m_values.contains(key)) {
        co_return true;
    }
    m_values.remove(key);
    const bool ok = persist();
    Q_EMIT changed(key);
    co_return ok;
}

QCoro::Task<bool> SettingsStore::put(QString key, QJsonValue value)
{
    m_values.insert(key, value);
    const bool ok = persist();
    // Emitted even when the write failed, because the value in memory has changed; slots run after
    // the write attempt.
    Q_EMIT changed(key);
    co_return ok;
}

bool SettingsStore::persist()
{
    if (m_filePath.isEmpty()) {
        return true;
    }
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place on commit; leaving without a
    // commit discards it.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // The store also holds the offline snapshot of the signed-in user's data: readable by its owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    if (beforeCommitHook()) {
        beforeCommitHook()();
    }
    // An earlier write error makes commit return false, so the result of write needs no check of
    // its own.
    return file.commit();
}

SettingsWriteError::SettingsWriteError(const QString &key)
    : AppError(QStringLiteral("The settings file could not be written (\"%1\")").arg(key))
    , m_key(key)
{
}

void requireSettingWritten(bool written, const QString &key)
{
    if (!written) {
        throw SettingsWriteError(key);
    }
}

void warnUnlessSettingWritten(Logger &log, bool written, const QString &key)
{
    if (!written) {
        log.warning(QStringLiteral("SettingsStore: \"%1\" could not be written to the settings file; it holds for "
                                   "this run only")
                        .arg(key));
    }
}

} // namespace velmar
