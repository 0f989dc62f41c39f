/*
 * Maps the app's languages to their two-letter codes, a text form and Qt locales, and fixes two
 * orders for listing them. One table serves both directions of the code lookup, while the locale
 * switch and the two lists are written out separately, so a new language has to be added in each
 * of these places.
 */
#include "l10n/app_languages.h"

#include <array>
#include <utility>

namespace velmar
{
namespace
{

constexpr std::array<std::pair<AppLanguages, const char *>, 6> kCodes{{
    {AppLanguages::de, "de"},
    {AppLanguages::hr, "hr"},
    {AppLanguages::it, "it"},
    {AppLanguages::es, "es"},
    {AppLanguages::fr, "fr"},
    {AppLanguages::en, "en"},
}};

} // namespace

QString appLanguageCode(AppLanguages language)
{
    for (const auto &[value, code] : kCodes) {
        if (value == language) {
            return QString::fromLatin1(code);
        }
    }
    return QStringLiteral("en");
}

QString appLanguageText(AppLanguages language)
{
    return QStringLiteral("AppLanguages.") + appLanguageCode(language);
}

// The match is exact and case-sensitive: "de" gives de, while "DE" and "de_DE" match no entry and
// give en. Callers therefore cannot tell an unknown code from English.
AppLanguages appLanguageFromCode(const QString &code)
{
    for (const auto &[value, text] : kCodes) {
        if (code == QLatin1String(text)) {
            return value;
        }
    }
    return AppLanguages::en;
}

QLocale localeOfLanguage(AppLanguages language)
{
    switch (language) {
    case AppLanguages::de:
        return QLocale(QLocale::German, QLocale::Germany);
    case AppLanguages::hr:
        return QLocale(QLocale::Croatian, QLocale::Croatia);
    case AppLanguages::it:
        return QLocale(QLocale::Italian, QLocale::Italy);
    case AppLanguages::es:
        return QLocale(QLocale::Spanish, QLocale::Spain);
    case AppLanguages::fr:
        return QLocale(QLocale::French, QLocale::France);
    // English leaves the switch and shares the return below with any value that has no case.
    case AppLanguages::en:
        break;
    }
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

QList<QLocale> supportedAppLocales()
{
    return {localeOfLanguage(AppLanguages::en),
            localeOfLanguage(AppLanguages::de),
            localeOfLanguage(AppLanguages::it),
            localeOfLanguage(AppLanguages::es),
            localeOfLanguage(AppLanguages::fr),
            localeOfLanguage(AppLanguages::hr)};
}

QList<AppLanguages> languageChoiceOrder()
{
    return {AppLanguages::en, AppLanguages::de, AppLanguages::hr, AppLanguages::it, AppLanguages::es, AppLanguages::fr};
}

} // namespace velmar
