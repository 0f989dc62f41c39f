/*
 * Posts and closes desktop notifications over D-Bus and reports clicks under the application's own
 * ids. The server numbers notifications itself, so show records both ids in two hashes: close
 * looks up one way, the click handler the other. A sink function, when set, takes the call before
 * bus and hashes.
 */
#include "platform/notify/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

namespace velmar
{
namespace
{

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

DesktopNotifications &DesktopNotifications::instance()
{
    static DesktopNotifications notifications;
    return notifications;
}

void DesktopNotifications::initialise(const QString &appName, std::function<void(int)> onTap)
{
    m_appName = appName;
    m_onTap = std::move(onTap);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A failed connection leaves m_connected false, so a later call tries again.
    if (!m_connected && bus.isConnected()) {
        m_connected = bus.connect(
            kService, kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    }
}

bool DesktopNotifications::show(int id, const QString &title, const QString &body, bool urgent)
{
    if (m_sink.show) {
        return m_sink.show(id, title, body);
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgent ? 2 : 1));
    // Server id 0 asks for a new notification; a known id replaces that one. Actions are pairs of
    // key and label, and -1 leaves the timeout to the server.
    message << m_appName << m_ownToServer.value(id, 0u) << QString() << title << body
            << QStringList{QStringLiteral("default"), title} << hints << -1;
    // Waits up to three seconds, since the reply carries the server's id.
    const QDBusMessage reply = bus.call(message, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    const uint serverId = reply.arguments().constFirst().toUInt();
    m_ownToServer.insert(id, serverId);
    m_serverToOwn.insert(serverId, id);
    return true;
}

void DesktopNotifications::close(int id)
{
    if (m_sink.close) {
        m_sink.close(id);
        return;
    }
    // An id that was not shown, or was already closed, gives 0 and ends here.
    const uint serverId = m_ownToServer.take(id);
    if (serverId == 0) {
        return;
    }
    m_serverToOwn.remove(serverId);
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
    message << serverId;
    QDBusConnection::sessionBus().asyncCall(message);
}

void DesktopNotifications::tapForTests(int id)
{
    if (m_onTap) {
        m_onTap(id);
    }
}

void DesktopNotifications::onActionInvoked(uint serverId, const QString &action)
{
    // The signal may concern another application's notification, whose id is not in the hash.
    if (action != QLatin1String("default") || !m_serverToOwn.contains(serverId)) {
        return;
    }
    if (m_onTap) {
        m_onTap(m_serverToOwn.value(serverId));
    }
}

} // namespace velmar
