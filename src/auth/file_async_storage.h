#pragma once

#include "platform/supabase/supabase_client.h"

#include <QCoroTask>

#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

namespace velmar
{

// The backend client's store for the pending state of the PKCE sign-in flow: one JSON object of text
// values in "supabase_pkce_storage.json" in the application-support directory. The file is readable by
// its owner only and replaced atomically on every write.
class FileAsyncStorage
{
public:
    // Binds the store to its file, creating the file with an empty JSON object when missing, and reads it.
    // Any failure (folder, file, decoding, a value that is not a text) raises an AppError.
    static QCoro::Task<std::unique_ptr<FileAsyncStorage>> open();
    static QCoro::Task<std::unique_ptr<FileAsyncStorage>> openAt(QString filePath);

    [[nodiscard]] static QString defaultFilePath();

    [[nodiscard]] QString filePath() const { return m_filePath; }

    [[nodiscard]] std::optional<QString> getItem(const QString &key) const;
    QCoro::Task<> setItem(QString key, QString value);
    QCoro::Task<> removeItem(QString key);

private:
    FileAsyncStorage(QString filePath, QJsonObject values);
    void write() const;

    QString m_filePath;
    QJsonObject m_values;
};

// The sign-in store as the backend client's PKCE storage. Does not own the store, which lives for the run.
class FileSignInStorage : public SignInStorage
{
public:
    explicit FileSignInStorage(FileAsyncStorage *store)
        : m_store(store)
    {
    }

    QCoro::Task<std::optional<QString>> getItem(QString key) override;
    QCoro::Task<> setItem(QString key, QString value) override;
    QCoro::Task<> removeItem(QString key) override;

private:
    FileAsyncStorage *m_store;
};

// The sign-in store opened at start-up, or null while it is not open. Start-up assigns it once.
FileAsyncStorage *signInStore();
void setSignInStore(std::unique_ptr<FileAsyncStorage> store);

} // namespace velmar
