#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velmar
{

// Desktop notifications over the freedesktop notification service. Each notification carries our own
// integer id; a tap ("default" action) reports that id to the tap callback. Without the service nothing
// is shown and nothing fails. GUI thread only.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    static DesktopNotifications &instance();

    // Sets the application name and the tap callback. Repeated calls replace both.
    void initialise(const QString &appName, std::function<void(int)> onTap);

    // Sets only the application name; a tap callback set before stays.
    void setAppName(const QString &appName) { m_appName = appName; }

    // The notification id the application was launched from. Desktop sessions never launch the
    // application from a notification, so this is empty here unless a test said otherwise.
    [[nodiscard]] std::optional<int> launchNotificationId() const { return m_launchIdForTests; }

    // Shows (or replaces) notification `id`; returns false when no notification service answered.
    bool show(int id, const QString &title, const QString &body, bool urgent = false);
    void close(int id);

    // Tests: a stand-in for the notification service that hears every show and close instead of it (an
    // empty one restores the service), the launch the application pretends to come from, and a tap on a
    // shown notification.
    struct TestSink {
        std::function<bool(int id, const QString &title, const QString &body)> show;
        std::function<void(int id)> close;
    };

    void setSinkForTests(TestSink sink) { m_sink = std::move(sink); }

    void setLaunchNotificationIdForTests(std::optional<int> id) { m_launchIdForTests = id; }

    void tapForTests(int id);

private:
    DesktopNotifications() = default;
    Q_SLOT void onActionInvoked(uint serverId, const QString &action);

    QString m_appName;
    std::function<void(int)> m_onTap;
    QHash<uint, int> m_serverToOwn;
    QHash<int, uint> m_ownToServer;
    bool m_connected = false;
    TestSink m_sink;
    std::optional<int> m_launchIdForTests;
};

} // namespace velmar
