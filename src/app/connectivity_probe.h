#pragma once

#include <QCoroTask>

#include <QString>

#include <chrono>

namespace velmar
{

// Where the internet check connects to: a host name or address and a TCP port.
struct ProbeTarget {
    QString host;
    quint16 port = 443;
};

// Reads "host", "host:port", "[v6-address]" or "[v6-address]:port"; a bare IPv6 address keeps port 443.
// An unreadable port keeps 443 as well.
[[nodiscard]] ProbeTarget parseProbeTarget(const QString &text);

// The target of the deployment setting `connectivity.probeHost`.
[[nodiscard]] ProbeTarget connectivityProbeTarget();

// Opens a TCP connection to the probe target and closes it at once: true when it opened within `limit`.
// Any failure (refused, unreachable, no name, time-out) gives false; never throws.
QCoro::Task<bool> probeInternetConnection(std::chrono::milliseconds limit = std::chrono::seconds(3));

} // namespace velmar
