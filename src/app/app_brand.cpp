/*
 * Builds a brand's record; each brand other than tidewright gets the velmar one, and both share
 * the same documentation address.
 */
#include "app/app_brand.h"

#include "app/deployment_settings.h"

namespace velmar
{

BrandConfig brandConfig(AppBrand brand)
{
    const QString docs = deployment::value(deployment::documentationBaseUrl);
    if (brand == AppBrand::tidewright) {
        return {AppBrand::tidewright, QStringLiteral("tidewright"), ThemeColors::tidewright, docs};
    }
    return {AppBrand::velmar, QStringLiteral("velmar"), ThemeColors::velmar, docs};
}

} // namespace velmar
