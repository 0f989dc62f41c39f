#include "app/app_state.h"
#include "auth/file_async_storage.h"
#include "backend/database_backend_supabase_logging.h"
#include "localbackend/backend_fixture.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QHostAddress>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace velmar
{
namespace
{

class RemoteLogAgainstTheStandIn : public test::AppFixture
{
};

// "main - start" travels through the remote log's own backend client into `logDataApp`, which the
// service role can read back; the application logger records no failure.
TEST_F(RemoteLogAgainstTheStandIn, StartLineReachesTheTable)
{
    test::LocalBackend &backend = test::LocalBackend::instance();
    AppState &state = AppState::instance();
    (void)state.preferences().setString(QStringLiteral("backend.url"), backend.baseUrl());
    (void)state.preferences().setString(QStringLiteral("backend.publishableKey"),
                                        QString::fromLatin1(backend.publishableKey()));
    QTemporaryDir dir;
    test::runTask([](QString path) -> QCoro::Task<> {
        setSignInStore(co_await FileAsyncStorage::openAt(path));
    }(dir.filePath(QStringLiteral("store.json"))));
    const QString marker = QStringLiteral("main - start %1").arg(QDateTime::currentMSecsSinceEpoch());
    test::runTask(DatabaseBackendSupabaseLogging::remoteLog().writeLogFile(marker, QDateTime::currentDateTime()));
    for (const LogEntry &entry : state.logger().history()) {
        EXPECT_NE(entry.level, LogLevel::Error) << entry.message.toStdString();
    }
    const QByteArray secret = backend.secretKey();
    const test::BackendReply reply = backend.request("GET",
                                                     QStringLiteral("/rest/v1/logDataApp?select=logData,platform"),
                                                     {{"apikey", secret}, {"Authorization", "Bearer " + secret}});
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    bool found = false;
    for (const QJsonValue &row : reply.json().array()) {
        if (row.toObject().value(QStringLiteral("logData")).toString() == marker) {
            found = true;
            EXPECT_EQ(row.toObject().value(QStringLiteral("platform")).toString(), QStringLiteral("windows"));
        }
    }
    EXPECT_TRUE(found) << reply.body.constData();
}

} // namespace
} // namespace velmar

namespace velmar
{
namespace
{

// Clients that keep their connections open (or stop half-way through a request) must not crash the
// stand-in when it shuts down; the fixture checks the clean exit and the stopped database.
TEST(StandInShutdown, OpenConnectionsDoNotCrashTheStop)
{
    test::LocalBackend backend(QStringList{});
    backend.start();
    const QUrl base(backend.baseUrl());
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(base.port()));
    ASSERT_TRUE(idle.waitForConnected(5000));
    QTcpSocket half;
    half.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(base.port()));
    ASSERT_TRUE(half.waitForConnected(5000));
    half.write("GET /rest/v1/logDataApp HTTP/1.1\r\nHost: x\r\n");
    ASSERT_TRUE(half.waitForBytesWritten(5000));
    QTest::qWait(100);
    backend.stop();
}

} // namespace
} // namespace velmar
