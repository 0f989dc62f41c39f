/*
 * Takes one secret through a missing read, a write, a read back and two removals in the desktop
 * keyring, all in a single coroutine driven by test::runTask, and skips itself when there is no
 * session bus.
 */
#include "platform/secrets/secret_store.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QUuid>

namespace velmar
{
namespace
{

TEST(SecretStore, WritesReadsAndRemovesInTheDesktopKeyring)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "no session bus: run through scripts/test";
    }
    // The random part of the name keeps runs apart, so the first read can expect to find nothing.
    const SecretStore store(QStringLiteral("velmar-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    test::runTask([](const SecretStore *s) -> QCoro::Task<> {
        const QString key = QStringLiteral("user@example.org");
        QString error;
        CO_ASSERT_FALSE(co_await s->read(key, &error));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        CO_ASSERT_TRUE(co_await s->write(key, QStringLiteral("s3cr3t ünïcode")));
        const auto value = co_await s->read(key);
        CO_ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, QStringLiteral("s3cr3t ünïcode"));
        CO_ASSERT_TRUE(co_await s->remove(key));
        CO_ASSERT_FALSE(co_await s->read(key));
        // Removing a key that is already gone still counts as success.
        CO_ASSERT_TRUE(co_await s->remove(key));
    }(&store));
}

} // namespace
} // namespace velmar
