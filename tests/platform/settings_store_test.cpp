/*
 * Checks that settings written by one store are read back by another from the same JSON file, that
 * a value read as another kind gives nothing, and that a damaged file raises an error. Each
 * asynchronous step runs to its end through test::runTask before the plain assertions follow. The
 * crash test forks a child that dies just before its write is committed, and the parent then reads
 * what is left.
 */
#include "platform/settings/settings_store.h"

#include "platform/async/errors.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

namespace velmar
{
namespace
{

std::unique_ptr<SettingsStore> openStore(const QString &path)
{
    std::unique_ptr<SettingsStore> store;
    // The path and the output pointer are passed as arguments, not captured: a coroutine keeps its
    // parameters in its own frame, while captures live in the lambda object.
    test::runTask([](QString p, std::unique_ptr<SettingsStore> *out) -> QCoro::Task<> {
        *out = co_await SettingsStore::open(p);
    }(path, &store));
    return store;
}

TEST(SettingsStore, ValuesSurviveARestart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        // This store is destroyed at the end of the inner scope, so the values checked later come
        // from the file and not from its memory.
        auto store = openStore(path);
        ASSERT_TRUE(store);
        test::runTask([](SettingsStore *s) -> QCoro::Task<> {
            CO_ASSERT_TRUE(co_await s->setString(QStringLiteral("lastLanguage"), QStringLiteral("hr")));
            CO_ASSERT_TRUE(co_await s->setBool(QStringLiteral("followSystemColors"), true));
            CO_ASSERT_TRUE(co_await s->setInt(QStringLiteral("anchorWatch.radiusM"), 45));
            CO_ASSERT_TRUE(co_await s->setDouble(QStringLiteral("anchorWatch.lat"), 43.5081));
            CO_ASSERT_TRUE(co_await s->setStringList(QStringLiteral("mapOverlays.enabled"),
                                                     QStringList() << QStringLiteral("osmsea")));
            // Written and then removed, to show that a removal reaches the file as well.
            CO_ASSERT_TRUE(co_await s->setString(QStringLiteral("gone"), QStringLiteral("x")));
            CO_ASSERT_TRUE(co_await s->remove(QStringLiteral("gone")));
        }(store.get()));
    }
    auto reopened = openStore(path);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->getString(QStringLiteral("lastLanguage")), QStringLiteral("hr"));
    EXPECT_EQ(reopened->getBool(QStringLiteral("followSystemColors")), true);
    EXPECT_EQ(reopened->getInt(QStringLiteral("anchorWatch.radiusM")), 45);
    // If the value is missing, value_or(0) makes the comparison fail instead of reading an empty
    // optional.
    EXPECT_DOUBLE_EQ(reopened->getDouble(QStringLiteral("anchorWatch.lat")).value_or(0), 43.5081);
    EXPECT_EQ(reopened->getStringList(QStringLiteral("mapOverlays.enabled")), QStringList{QStringLiteral("osmsea")});
    EXPECT_FALSE(reopened->containsKey(QStringLiteral("gone")));
}

TEST(SettingsStore, ReadsOfTheWrongKindGiveNothing)
{
    auto store = SettingsStore::inMemory();
    test::runTask([](SettingsStore *s) -> QCoro::Task<> {
        co_await s->setString(QStringLiteral("text"), QStringLiteral("12"));
        co_await s->setInt(QStringLiteral("number"), 12);
    }(store.get()));
    // Nothing is converted between kinds: the text "12" does not read as the number 12, nor the
    // number 12 as a bool or a text.
    EXPECT_FALSE(store->getInt(QStringLiteral("text")));
    EXPECT_FALSE(store->getBool(QStringLiteral("number")));
    EXPECT_FALSE(store->getString(QStringLiteral("number")));
    EXPECT_FALSE(store->getString(QStringLiteral("missing")));
    EXPECT_FALSE(store->isPersistent());
}

TEST(SettingsStore, ACorruptFileIsAnErrorNotAnEmptyStore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The closing brace is missing, so this is not valid JSON although its one entry is complete.
    file.write("{\"lastLanguage\": \"de\"");
    file.close();
    bool raised = false;
    test::runTask([](QString p, bool *r) -> QCoro::Task<> {
        try {
            co_await SettingsStore::open(p);
        } catch (const AppError &) {
            *r = true;
        }
    }(path, &raised));
    EXPECT_TRUE(raised);
}

// A process that dies in the middle of a write must leave the previous settings readable.
TEST(SettingsStore, ACrashDuringAWriteKeepsThePreviousFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        auto store = openStore(path);
        test::runTask([](SettingsStore *s) -> QCoro::Task<> {
            co_await s->setString(QStringLiteral("lastThemeMode"), QStringLiteral("dark"));
        }(store.get()));
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook is set in the child alone, so the parent's later calls are not affected. _exit
        // skips destructors and exit handlers; a normal exit could run cleanup that belongs to the
        // parent.
        SettingsStore::setBeforeCommitHookForTests([] {
            _exit(3);
        });
        auto store = openStore(path);
        (void)store->setString(QStringLiteral("lastThemeMode"), QStringLiteral("light"));
        // Reached only if the hook has not run by now; status 0 then fails the parent's check for
        // 3.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit status has a meaning only if the child ended by exiting, not by a signal, so this
    // is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 3) << "the write did not reach the moment before the file was replaced";
    auto reopened = openStore(path);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->getString(QStringLiteral("lastThemeMode")), QStringLiteral("dark"));
}

} // namespace
} // namespace velmar
