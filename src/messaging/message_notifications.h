#pragma once

#include <QString>

#include <functional>

namespace velmar
{

// Desktop notifications of new in-app notifications, shown through the desktop notification service that
// the anchor alarm uses too. A tap on a message notification does nothing.
class MessageNotifications
{
public:
    // What every message notification is sent with. Desktops group by application rather than by channel,
    // so of these only the importance reaches them (as the urgency).
    struct Channel {
        QString id;
        QString name;
        QString description;
        bool highImportance = false;
    };

    [[nodiscard]] static const Channel &channel();

    // Sets the desktop notification service up for messages under the application name; later calls do
    // nothing.
    static void initialise();
    // initialise() unless that has been done.
    static void ensureInitialised();
    // The application name the desktop shows with every notification of the application (the anchor
    // alarm's too).
    [[nodiscard]] static QString desktopAppName();
    [[nodiscard]] static bool isInitialised();
    // Shows a notification, setting the service up first where needed. Its numeric id is the lower 31 bits
    // of the hash of `notificationId`, so the same notification shown twice replaces itself.
    static void show(const QString &notificationId, const QString &title, const QString &text);
    [[nodiscard]] static int numericId(const QString &notificationId);

    // Tests: what setting the service up does instead (an empty function restores it), and back to not set
    // up.
    static void setServiceSetUpForTests(std::function<void(const QString &appName)> setUp);
    static void resetForTests();
};

} // namespace velmar
