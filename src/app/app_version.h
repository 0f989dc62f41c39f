#pragma once

#include <QString>

#include <optional>

namespace velmar
{

// The version this build was made as (the project version in CMakeLists.txt); the entry point makes it the
// application's version.
[[nodiscard]] QString buildVersion();

// The build number given to the build (CMake cache variable VELMAR_BUILD_NUMBER, "0" when none was given).
[[nodiscard]] QString buildNumber();

// The installed application's version as reported to the backend: QCoreApplication's application version,
// "+" and the build number ("0.1.0+42").
[[nodiscard]] QString appVersionWithBuildNumber();

// What the platform tells about the installed application: its version and build number. None when the
// application has no version (QCoreApplication's application version is empty).
struct PackageInfo {
    QString version;
    QString buildNumber;
};

[[nodiscard]] std::optional<PackageInfo> packageInfo();

} // namespace velmar
