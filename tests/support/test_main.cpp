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
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
