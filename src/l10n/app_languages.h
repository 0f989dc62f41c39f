#pragma once

#include <QList>
#include <QLocale>
#include <QString>

namespace velmar
{

// The UI languages. The value names are the ISO 639-1 codes that are stored and sent; the order is fixed.
enum class AppLanguages { de, hr, it, es, fr, en };

// The stored code: "de", "hr", "it", "es", "fr" or "en".
[[nodiscard]] QString appLanguageCode(AppLanguages language);

// "AppLanguages." followed by the code.
[[nodiscard]] QString appLanguageText(AppLanguages language);

// Exact, case-sensitive match against the six codes; anything else gives English.
[[nodiscard]] AppLanguages appLanguageFromCode(const QString &code);

[[nodiscard]] QLocale localeOfLanguage(AppLanguages language);

// en_US, de_DE, it_IT, es_ES, fr_FR, hr_HR, in this order.
[[nodiscard]] QList<QLocale> supportedAppLocales();

// All six languages in the order the language choosers list them: en, de, hr, it, es, fr.
[[nodiscard]] QList<AppLanguages> languageChoiceOrder();

} // namespace velmar
