/*
 * Checks how the probe's target text is split into host and port, and that a probe tells an open
 * port from a refused one. The probe tests store the target in the preferences first, because the
 * probe reads it from there, and they use only local ports, so no network is needed.
 */
#include "app/connectivity_probe.h"

#include "app/app_state.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QTcpServer>

namespace velmar
{
namespace
{

TEST(ProbeTarget, HostAndOptionalPortAreRead)
{
    // A port that is not a number or exceeds 65535 falls back to 443 while the host is kept.
    // Several colons without brackets are read as a bare IPv6 address, not as a host with a port.
    const struct {
        const char *text;
        const char *host;
        quint16 port;
    } cases[] = {
        {"1.1.1.1", "1.1.1.1", 443},
        {" probe.example.org:8443 ", "probe.example.org", 8443},
        {"[2606:4700:4700::1111]", "2606:4700:4700::1111", 443},
        {"[::1]:5000", "::1", 5000},
        {"2606:4700:4700::1111", "2606:4700:4700::1111", 443},
        {"host:notaport", "host", 443},
        {"host:70000", "host", 443},
    };

    for (const auto &c : cases) {
        const ProbeTarget target = parseProbeTarget(QString::fromLatin1(c.text));
        EXPECT_EQ(target.host, QString::fromLatin1(c.host)) << c.text;
        EXPECT_EQ(target.port, c.port) << c.text;
    }
}

class ConnectivityProbe : public test::AppFixture
{
protected:
    static bool probe(const QString &target)
    {
        QCoro::waitFor(AppState::instance().preferences().setString(QStringLiteral("connectivity.probeHost"), target));
        return QCoro::waitFor(probeInternetConnection(std::chrono::milliseconds(2000)));
    }
};

TEST_F(ConnectivityProbe, AnOpenPortIsOnlineAndARefusedOneOffline)
{
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    EXPECT_TRUE(probe(QStringLiteral("127.0.0.1:%1").arg(listening.serverPort())));

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The port has to be read before `close`, after which the server reports 0. Having just been
    // released, it should refuse the connection.
    const quint16 freePort = closed.serverPort();
    closed.close();
    EXPECT_FALSE(probe(QStringLiteral("127.0.0.1:%1").arg(freePort)));
}

} // namespace
} // namespace velmar
