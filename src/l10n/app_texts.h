#pragma once

#include "l10n/app_languages.h"

#include <QCoroTask>

#include <QString>

namespace velmar
{

// The text object: one field per UI text, filled for one language at a time. The rows live in the
// texts_*.inc tables, one per feature area, each row holding the key and its text in the six languages
// (English, German, Croatian, Italian, Spanish, French), so a text can never lack a language.
struct AppTexts {
#define VELMAR_TEXT(key, en, de, hr, it, es, fr) QString key;
#include "l10n/texts_all.inc"
#undef VELMAR_TEXT

    // The language the fields were last filled for; English until the first fill.
    AppLanguages language = AppLanguages::en;

    // A text object with every text unset and language English.
    [[nodiscard]] static AppTexts create()
    {
        return AppTexts();
    }

    // Fills every field for `language` before it returns; the returned task completes once "lastLanguage"
    // holds the language's code in the settings store. A failed write raises from the task.
    QCoro::Task<> setLanguage(AppLanguages language);

    // Fills every field for `language` without touching the settings store. For the application's text
    // object (AppState::texts) every widget then gets a LanguageChange event, synchronously: screens set
    // their texts in their handler of that event, never only once at construction.
    void fill(AppLanguages language);

    // The number of text rows and a row's key, in table order (for checks over the whole table).
    [[nodiscard]] static int rowCount();
    [[nodiscard]] static QString rowKey(int row);
    // The text of `row` in `language`, straight from the table.
    [[nodiscard]] static QString rowText(int row, AppLanguages language);
};

// The name of a language in the current UI language.
[[nodiscard]] QString languageDisplayName(const AppTexts &texts, AppLanguages language);

} // namespace velmar
