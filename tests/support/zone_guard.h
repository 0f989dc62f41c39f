#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace velmar::test
{

// Runs a test in a fixed time zone and restores the previous one afterwards.
class ZoneGuard
{
public:
    explicit ZoneGuard(const char *zone)
        : m_old(qgetenv("TZ"))
        , m_hadOld(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }

    ~ZoneGuard()
    {
        if (m_hadOld) {
            qputenv("TZ", m_old);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

    ZoneGuard(const ZoneGuard &) = delete;
    ZoneGuard &operator=(const ZoneGuard &) = delete;

private:
    QByteArray m_old;
    bool m_hadOld;
};

} // namespace velmar::test
