/*
 * Sets the desktop notification service up once under the application's name and sends message
 * notifications through it. show() goes through ensureInitialised(), so callers need no order of
 * their own. The one-time flag and the test hook are process-wide statics shared by the functions
 * here.
 */
#include "messaging/message_notifications.h"

#include "platform/notify/desktop_notifications.h"

#include <QHash>

namespace velmar
{
namespace
{

bool &initialisedFlag()
{
    static bool initialised = false;
    return initialised;
}

std::function<void(const QString &)> &serviceSetUpForTests()
{
    static std::function<void(const QString &)> setUp;
    return setUp;
}

} // namespace

const MessageNotifications::Channel &MessageNotifications::channel()
{
    static const Channel channel{QStringLiteral("velmar_messages"),
                                 QStringLiteral("Messages"),
                                 QStringLiteral("In-app notifications (e.g. recipe changes / chat by crew members)"),
                                 false};
    return channel;
}

void MessageNotifications::initialise()
{
    if (initialisedFlag()) {
        return;
    }
    // The hook replaces only this step; show() still sends to DesktopNotifications when a hook is
    // set.
    if (serviceSetUpForTests()) {
        serviceSetUpForTests()(desktopAppName());
    } else {
        DesktopNotifications::instance().setAppName(desktopAppName());
    }
    // Set last, so a set-up that throws leaves the flag false and the next call tries again.
    initialisedFlag() = true;
}

void MessageNotifications::ensureInitialised()
{
    if (!initialisedFlag()) {
        initialise();
    }
}

QString MessageNotifications::desktopAppName()
{
    return QStringLiteral("Velmar");
}

bool MessageNotifications::isInitialised()
{
    return initialisedFlag();
}

int MessageNotifications::numericId(const QString &notificationId)
{
    // The mask clears the top bit, so the number is never negative: a hash of 0x80000005 gives 5.
    // The fixed seed 0 keeps the number independent of Qt's per-process hash seed.
    return static_cast<int>(qHash(notificationId, 0) & 0x7FFFFFFFu);
}

void MessageNotifications::show(const QString &notificationId, const QString &title, const QString &text)
{
    ensureInitialised();
    (void)DesktopNotifications::instance().show(numericId(notificationId), title, text, channel().highImportance);
}

void MessageNotifications::setServiceSetUpForTests(std::function<void(const QString &appName)> setUp)
{
    serviceSetUpForTests() = std::move(setUp);
}

void MessageNotifications::resetForTests()
{
    initialisedFlag() = false;
    serviceSetUpForTests() = {};
}

} // namespace velmar
