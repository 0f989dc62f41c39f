#pragma once

#include "platform/async/errors.h"

#include <QCoroTask>

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velmar
{

class Logger;

// The key-value settings store. Values live in memory and persist as one JSON object in a file that is
// replaced atomically on every write, so a crash during a write leaves the previous file intact. The file is
// readable by its owner only.
// A store without a file keeps its values for the run only (used when the file store could not be opened).
// Lives on the GUI thread.
class SettingsStore : public QObject
{
    Q_OBJECT

public:
    // Opens (or creates on first write) the store backed by `filePath`. A file that is unreadable or not a
    // JSON object raises an AppError; a missing file gives an empty store.
    static QCoro::Task<std::unique_ptr<SettingsStore>> open(QString filePath);
    static std::unique_ptr<SettingsStore> inMemory();

    // The default file: "settings.json" in the application-support directory.
    [[nodiscard]] static QString defaultFilePath();

    [[nodiscard]] QString filePath() const { return m_filePath; }

    [[nodiscard]] bool isPersistent() const { return !m_filePath.isEmpty(); }

    [[nodiscard]] bool containsKey(const QString &key) const { return m_values.contains(key); }

    [[nodiscard]] QStringList keys() const { return m_values.keys(); }

    [[nodiscard]] std::optional<QString> getString(const QString &key) const;
    [[nodiscard]] std::optional<bool> getBool(const QString &key) const;
    [[nodiscard]] std::optional<qint64> getInt(const QString &key) const;
    [[nodiscard]] std::optional<double> getDouble(const QString &key) const;
    [[nodiscard]] std::optional<QStringList> getStringList(const QString &key) const;

    [[nodiscard]] QJsonValue value(const QString &key) const { return m_values.value(key); }

    // Each write changes the value in memory at once, then persists; the result tells whether the file
    // write succeeded (always true for an in-memory store).
    QCoro::Task<bool> setString(QString key, QString value);
    QCoro::Task<bool> setBool(QString key, bool value);
    QCoro::Task<bool> setInt(QString key, qint64 value);
    QCoro::Task<bool> setDouble(QString key, double value);
    QCoro::Task<bool> setStringList(QString key, QStringList value);
    QCoro::Task<bool> remove(QString key);

    // Tests only: called after the new content is written and before it replaces the file, the moment a
    // crash would do the most harm.
    static void setBeforeCommitHookForTests(std::function<void()> hook);

Q_SIGNALS:
    void changed(const QString &key);

private:
    explicit SettingsStore(QString filePath, QJsonObject values);
    QCoro::Task<bool> put(QString key, QJsonValue value);
    [[nodiscard]] bool persist();

    QString m_filePath;
    QJsonObject m_values;
};

// A write of the settings store whose file could not be written: the value holds for this run only.
class SettingsWriteError : public AppError
{
public:
    explicit SettingsWriteError(const QString &key);

    [[nodiscard]] QString key() const { return m_key; }

private:
    QString m_key;
};

// For callers that must not report a write as done when it was not: raises SettingsWriteError for `key`
// unless `written` (the result of the store's write).
void requireSettingWritten(bool written, const QString &key);

// For writes nobody waits on (remembered view choices, caches, background state): unless `written`, a warning
// on `log` that `key` holds for this run only.
void warnUnlessSettingWritten(Logger &log, bool written, const QString &key);

} // namespace velmar
