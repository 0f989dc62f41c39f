#include "app/app_version.h"

#include <QCoreApplication>

namespace velmar
{

QString buildVersion()
{
    return QStringLiteral(VELMAR_VERSION);
}

QString buildNumber()
{
    return QStringLiteral(VELMAR_BUILD_NUMBER);
}

QString appVersionWithBuildNumber()
{
    return QCoreApplication::applicationVersion() + QLatin1Char('+') + buildNumber();
}

} // namespace velmar
