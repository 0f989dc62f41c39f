#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/startup.h"
#include "auth/file_async_storage.h"
#include "backend/database_backend_supabase_logging.h"
#include "localbackend/backend_fixture.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

// The start-up's first remote line and a failing step's lines travel through the remote log's own backend
// client into `logDataApp`, which the service role can read back. The address and key come from the settings
// file, which start-up has not opened yet when the first line goes out.
TEST_F(RemoteLogAgainstTheStandIn, StartAndFailureLinesReachTheTable)
{
    test::LocalBackend &backend = test::LocalBackend::instance();
    QFile settings(SettingsStore::defaultFilePath());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).absolutePath()));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write(QJsonDocument(QJsonObject{{QStringLiteral("backend.url"), backend.baseUrl()},
                                             {QStringLiteral("backend.publishableKey"),
                                              QString::fromLatin1(backend.publishableKey())}})
                       .toJson());
    settings.close();

    initAssets();
    QTemporaryDir dir;
    StartupOptions options;
    options.showRootWidget = false;
    options.positionTimeout = std::chrono::milliseconds(1);
    options.openSignInStore = [path = dir.filePath(QStringLiteral("store.json"))] {
        return FileAsyncStorage::openAt(path);
    };
    const QString marker = QStringLiteral("step failed %1").arg(QDateTime::currentMSecsSinceEpoch());
    options.beforeStep = [marker](int step) {
        if (step == 12)
            throw AppError(marker);
    };
    std::unique_ptr<MainApp> root;
    test::runTask([](StartupOptions options, std::unique_ptr<MainApp> *root) -> QCoro::Task<> {
        *root = co_await runStartup(options);
    }(options, &root));

    const QByteArray secret = backend.secretKey();
    QStringList lines;
    for (int attempt = 0; attempt < 100 && !lines.contains(marker); ++attempt) {
        QTest::qWait(20);
        const test::BackendReply reply =
            backend.request("GET",
                            QStringLiteral("/rest/v1/logDataApp?select=logData,platform&order=id"),
                            {{"apikey", secret}, {"Authorization", "Bearer " + secret}});
        ASSERT_EQ(reply.status, 200) << reply.body.constData();
        lines.clear();
        for (const QJsonValue &row : reply.json().array()) {
            // the platform the remote log always reports
            if (row.toObject().value(QStringLiteral("platform")).toString() == QStringLiteral("windows"))
                lines << row.toObject().value(QStringLiteral("logData")).toString();
        }
    }
    EXPECT_TRUE(lines.contains(QStringLiteral("main - start"))) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.contains(marker)) << lines.join(u'|').toStdString();
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        EXPECT_FALSE(entry.message.contains(QStringLiteral("writeLogFile"))) << entry.message.toStdString();
    }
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
