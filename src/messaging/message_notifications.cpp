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

} // namespace

void MessageNotifications::initialise()
{
    initialisedFlag() = true;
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
    return static_cast<int>(qHash(notificationId, 0) & 0x7FFFFFFFu);
}

void MessageNotifications::show(const QString &notificationId, const QString &title, const QString &text)
{
    if (!initialisedFlag()) {
        return;
    }
    (void)DesktopNotifications::instance().show(numericId(notificationId), title, text);
}

void MessageNotifications::resetForTests()
{
    initialisedFlag() = false;
}

} // namespace velmar
