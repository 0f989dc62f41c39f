#pragma once

#include "app/app_colors.h"

#include <QString>

namespace velmar
{

// The brand this build runs as. Start-up fixes it to velmar.
enum class AppBrand { velmar, tidewright };

// The folder of a brand's assets; its name is also the brand key sent to the backend.
struct BrandAssetFolder {
    QString name;

    // "assets/" + folder name + `pathInFolder` (which starts with "/").
    [[nodiscard]] QString assetPath(const QString &pathInFolder) const
    {
        return QStringLiteral("assets/") + name + pathInFolder;
    }

    // The same asset inside the compiled-in resources.
    [[nodiscard]] QString resourcePath(const QString &pathInFolder) const
    {
        return QStringLiteral(":/") + assetPath(pathInFolder);
    }
};

struct BrandConfig {
    AppBrand brand;
    QString assetFolderName;
    ThemeColors colorTable;
    QString documentationBaseUrl;
};

// The record of `brand`; the documentation base comes from the deployment settings.
[[nodiscard]] BrandConfig brandConfig(AppBrand brand);

} // namespace velmar
