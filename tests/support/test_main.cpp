#include "auth/secret_store_handle.h"
#include "support/leak_check.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

int main(int argc, char **argv)
{
    // Every settings file, database and keyring a test touches lives below this folder.
    QTemporaryDir home;
    velmar::test::prepareEnvironment(home.path());
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmar"));
    // Test programs run side by side on one keyring: each keeps its secrets under its own service.
    velmar::setSecretStoreServiceForTests(QStringLiteral("velmar-test-%1").arg(QApplication::applicationPid()));
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Idle pool threads expire on their own; one ending while the leak checker stops the world at exit
    // crashes the checker. Join them first.
    QThreadPool::globalInstance()->waitForDone();
    velmar::test::checkLeaksNow();
    return result;
}
