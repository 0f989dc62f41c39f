/*
 * Tests a key-value store kept in a JSON file, using real files in temporary directories. The
 * helper below runs the asynchronous opening to its end, so a test holds either a ready store or
 * null plus the error text. The tests then look at the file a first opening leaves, at what a
 * second opening reads back, and at contents that must be refused.
 */
#include "auth/file_async_storage.h"

#include "platform/async/errors.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace velmar
{
namespace
{

std::unique_ptr<FileAsyncStorage> openAt(const QString &path, QString *error = nullptr)
{
    std::unique_ptr<FileAsyncStorage> store;
    // The lambda captures nothing and takes what it needs as parameters: a coroutine frame keeps
    // its own parameters, but not the captures of the lambda it came from.
    test::runTask([](QString p, std::unique_ptr<FileAsyncStorage> *out, QString *err) -> QCoro::Task<> {
        try {
            *out = co_await FileAsyncStorage::openAt(p);
        } catch (const AppError &e) {
            if (err != nullptr) {
                *err = e.text();
            }
        }
    }(path, &store, error));
    return store;
}

TEST(FileAsyncStorage, CreatesAnOwnerOnlyFileHoldingAnEmptyObject)
{
    QTemporaryDir dir;
    // The "nested" folder does not exist yet, so opening has to create it before the file.
    const QString path = dir.filePath(QStringLiteral("nested/supabase_pkce_storage.json"));
    auto store = openAt(path);
    ASSERT_TRUE(store);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().trimmed(), QByteArray("{}"));
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_TRUE(FileAsyncStorage::defaultFilePath().endsWith(QStringLiteral("/supabase_pkce_storage.json")));
}

TEST(FileAsyncStorage, KeepsTextValuesAcrossOpenings)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.json"));
    {
        auto store = openAt(path);
        ASSERT_TRUE(store);
        test::runTask([](FileAsyncStorage *s) -> QCoro::Task<> {
            co_await s->setItem(QStringLiteral("sb-code-verifier"), QStringLiteral("v1"));
            co_await s->setItem(QStringLiteral("other"), QStringLiteral("v2"));
            co_await s->removeItem(QStringLiteral("other"));
        }(store.get()));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared byte for byte: compact JSON without a line end, and no trace of the removed key.
    EXPECT_EQ(file.readAll(), QByteArray("{\"sb-code-verifier\":\"v1\"}"));
    auto reopened = openAt(path);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->getItem(QStringLiteral("sb-code-verifier")), QStringLiteral("v1"));
    EXPECT_FALSE(reopened->getItem(QStringLiteral("other")));
}

TEST(FileAsyncStorage, AFileThatIsNoJsonObjectIsAnError)
{
    QTemporaryDir dir;
    // The last entry is a JSON object, but its value is a number, so valid JSON alone is not
    // enough.
    const QList<QByteArray> contents{QByteArray("[1,2]"),
                                     QByteArray("{broken"),
                                     QByteArray(""),
                                     QByteArray("{\"supabase.auth.token-code-verifier\":42}")};
    for (const QByteArray &content : contents) {
        const QString path = dir.filePath(QStringLiteral("bad.json"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        QString error;
        EXPECT_FALSE(openAt(path, &error)) << content.constData();
        EXPECT_TRUE(error.startsWith(QStringLiteral("FileAsyncStorage:"))) << error.toStdString();
    }
}

} // namespace
} // namespace velmar
