#include "auth/secret_store_handle.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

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
    return RUN_ALL_TESTS();
}
