#pragma once

#include "l10n/app_languages.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace velmar
{

class MenuDropdown;

// "Language" with a drop-down of the six UI languages, for the sign-in, password-recovery and account pages.
// A choice switches the texts at once, sets the signed-in user's language in memory, calls the owner's
// callback (which redraws the owner's page) and sets the locale of the root window.
class LanguageSelector : public QWidget
{
    Q_OBJECT

public:
    explicit LanguageSelector(std::function<void()> onChanged, QWidget *parent = nullptr);

    // Re-reads the texts and the current language.
    void refresh();

    [[nodiscard]] MenuDropdown *dropdown() const { return m_dropdown; }

    // What a choice in the drop-down does; `code` is the chosen language's code.
    void choose(const QString &code);

private:
    std::function<void()> m_onChanged;
    QLabel *m_icon;
    QLabel *m_label;
    MenuDropdown *m_dropdown;
};

// The crew-list language drop-down of a cruise: the same six languages; a choice goes to `onChosen`.
[[nodiscard]] MenuDropdown *
crewListLanguageDropdown(AppLanguages current, std::function<void(AppLanguages)> onChosen, QWidget *parent = nullptr);

} // namespace velmar
