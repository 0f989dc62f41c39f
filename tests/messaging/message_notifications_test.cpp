// The desktop notifications of new notifications: set up once under the application's name, and a
// non-negative desktop id that stays the same for a notification.
#include "messaging/message_notifications.h"

#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QHash>

namespace velmar
{
namespace
{

using MessageNotificationsTest = test::AppFixture;

TEST_F(MessageNotificationsTest, TheDesktopServiceIsSetUpOnceUnderTheApplicationsName)
{
    QStringList setUps;
    MessageNotifications::setServiceSetUpForTests([&setUps](const QString &appName) {
        setUps << appName;
    });
    EXPECT_FALSE(MessageNotifications::isInitialised());
    MessageNotifications::initialise();
    MessageNotifications::initialise();
    MessageNotifications::ensureInitialised();
    EXPECT_EQ(setUps, QStringList{QStringLiteral("Velmar")});
    EXPECT_TRUE(MessageNotifications::isInitialised());

    // Showing sets it up where nothing did before.
    MessageNotifications::resetForTests();
    setUps.clear();
    MessageNotifications::setServiceSetUpForTests([&setUps](const QString &appName) {
        setUps << appName;
    });
    MessageNotifications::ensureInitialised();
    MessageNotifications::ensureInitialised();
    EXPECT_EQ(setUps.size(), 1);
}

TEST_F(MessageNotificationsTest, AnIdWhoseHashIsNegativeStillGetsANonNegativeDesktopIdThatStaysTheSame)
{
    // An id whose hash reads as a negative number.
    QString id;
    for (int i = 0; id.isEmpty(); ++i) {
        const QString candidate = QStringLiteral("notification-%1").arg(i);
        if (static_cast<int>(static_cast<quint32>(qHash(candidate, 0))) < 0) {
            id = candidate;
        }
    }
    const int desktopId = MessageNotifications::numericId(id);
    EXPECT_GE(desktopId, 0);
    EXPECT_EQ(static_cast<quint32>(desktopId), static_cast<quint32>(qHash(id, 0)) & 0x7FFFFFFFu);
    EXPECT_EQ(MessageNotifications::numericId(id), desktopId);
}

} // namespace
} // namespace velmar
