#include "l10n/app_texts.h"

#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/settings/settings_store.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <array>

namespace velmar
{
namespace
{

struct TextRow {
    const char *key;
    std::array<const char *, 6> texts; // indexed by AppLanguages
};

// AppLanguages order is de, hr, it, es, fr, en; the table rows list en first.
constexpr TextRow kRows[] = {
#define VELMAR_TEXT(key, en, de, hr, it, es, fr) {#key, {de, hr, it, es, fr, en}},
#include "l10n/texts_all.inc"
#undef VELMAR_TEXT
    {nullptr, {}},
};

constexpr int kRowCount = static_cast<int>(sizeof(kRows) / sizeof(kRows[0])) - 1;

// The one way texts reach the screens after a switch: every window, and through it every widget, gets a
// LanguageChange event before fill() returns, and each widget sets its own texts anew from the text object.
void announceLanguageChange()
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    QList<QPointer<QWidget>> targets(windows.cbegin(), windows.cend());
    for (const QPointer<QWidget> &window : std::as_const(targets)) {
        if (window) {
            QEvent event(QEvent::LanguageChange);
            QCoreApplication::sendEvent(window, &event);
        }
    }
}

// The field of each row, from the same table, so that kFields[i] receives the texts of kRows[i]. fill() loops
// over it: one statement per text would make a function of a thousand statements that takes the optimiser
// most of a minute.
constexpr QString AppTexts::*kFields[] = {
#define VELMAR_TEXT(key, en, de, hr, it, es, fr) &AppTexts::key,
#include "l10n/texts_all.inc"
#undef VELMAR_TEXT
};
static_assert(sizeof(kFields) / sizeof(kFields[0]) == kRowCount);

} // namespace

void AppTexts::fill(AppLanguages lang)
{
    language = lang;
    const auto index = static_cast<std::size_t>(lang);
    for (int row = 0; row < kRowCount; ++row) {
        this->*kFields[row] = QString::fromUtf8(kRows[row].texts[index]);
    }
    if (this == &AppState::instance().texts) {
        announceLanguageChange();
    }
}

QCoro::Task<> AppTexts::setLanguage(AppLanguages lang)
{
    fill(lang);
    const bool written =
        co_await AppState::instance().preferences().setString(QStringLiteral("lastLanguage"), appLanguageCode(lang));
    if (!written) {
        throw AppError(QStringLiteral("AppTexts - setLanguage: the settings store could not be written"));
    }
}

int AppTexts::rowCount()
{
    return kRowCount;
}

QString AppTexts::rowKey(int row)
{
    if (row < 0 || row >= kRowCount) {
        return {};
    }
    return QString::fromLatin1(kRows[row].key);
}

QString AppTexts::rowText(int row, AppLanguages lang)
{
    if (row < 0 || row >= kRowCount) {
        return {};
    }
    return QString::fromUtf8(kRows[row].texts[static_cast<std::size_t>(lang)]);
}

QString languageDisplayName(const AppTexts &texts, AppLanguages language)
{
    switch (language) {
    case AppLanguages::en:
        return texts.english;
    case AppLanguages::fr:
        return texts.french;
    case AppLanguages::es:
        return texts.spanish;
    case AppLanguages::it:
        return texts.italian;
    case AppLanguages::hr:
        return texts.croatian;
    case AppLanguages::de:
        return texts.german;
    }
    return {};
}

} // namespace velmar
