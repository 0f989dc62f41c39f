#pragma once

#include <QString>

namespace velmar
{

// Desktop notifications of new messages and notifications, on the desktop notification service that
// start-up has set up (with the anchor alarm's tap handler, which a message notification never triggers).
class MessageNotifications
{
public:
    // Marks the service as ready for message notifications; later calls do nothing.
    static void initialise();
    // The application name the desktop notification service shows with every notification of the
    // application (the anchor alarm's too).
    [[nodiscard]] static QString desktopAppName();
    [[nodiscard]] static bool isInitialised();
    // Shows a notification; its numeric id is the lower 31 bits of the hash of `notificationId`, so the same
    // notification shown twice replaces itself. Nothing when not initialised.
    static void show(const QString &notificationId, const QString &title, const QString &text);
    [[nodiscard]] static int numericId(const QString &notificationId);

    // Tests only.
    static void resetForTests();
};

} // namespace velmar
