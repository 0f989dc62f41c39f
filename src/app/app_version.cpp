/*
 * Builds the version reports from two sources: macros compiled into the program and the version
 * QCoreApplication holds at run time.
 */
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

std::optional<PackageInfo> packageInfo()
{
    // Trimmed first, so blanks alone count as no version.
    const QString version = QCoreApplication::applicationVersion().trimmed();
    if (version.isEmpty()) {
        return std::nullopt;
    }
    return PackageInfo{version, buildNumber()};
}

} // namespace velmar
